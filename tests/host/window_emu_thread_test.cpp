// The emulation thread's conditions and its strictly alternating hand-off.
#include "host/window/rez_emu_thread.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A baseline in which the thread is wanted. The fields not set here, such as online and menu_open,
// stay zero, and that is the value they need.
rez_emu_thread_conditions all_hold()
{
    rez_emu_thread_conditions c{};
    c.ib_active = 1;
    c.has_present = 1;
    c.has_ib_callback = 1;
    c.ib_rate = 240;
    c.run_on_thread = 1;
    return c;
}

TEST(WindowEmuThread, EveryConditionIsNeeded)
{
    EXPECT_EQ(rez_emu_thread_wanted(nullptr), 0);
    rez_emu_thread_conditions base = all_hold();
    EXPECT_EQ(rez_emu_thread_wanted(&base), 1);
    // Each case changes a single field of a fresh baseline, so a refusal can be traced to that
    // condition. The thread byte is tested with 2 because a plain nonzero test would let it
    // through.
    struct Case {
        const char *name;
        void (*change)(rez_emu_thread_conditions &);
    } cases[] = {
        {"slots all used", [](rez_emu_thread_conditions &c) { c.ib_active = 0; }},
        {"no present", [](rez_emu_thread_conditions &c) { c.has_present = 0; }},
        {"no in-between callback", [](rez_emu_thread_conditions &c) { c.has_ib_callback = 0; }},
        {"rate 0", [](rez_emu_thread_conditions &c) { c.ib_rate = 0; }},
        {"thread byte 2", [](rez_emu_thread_conditions &c) { c.run_on_thread = 2; }},
        {"online", [](rez_emu_thread_conditions &c) { c.online = 1; }},
        {"menu", [](rez_emu_thread_conditions &c) { c.menu_open = 1; }},
        {"fast-forward", [](rez_emu_thread_conditions &c) { c.fast_forward = 1; }},
        {"uncapped", [](rez_emu_thread_conditions &c) { c.uncapped = 1; }},
        {"replayed", [](rez_emu_thread_conditions &c) { c.replayed = 1; }},
    };
    for (const Case &k : cases) {
        rez_emu_thread_conditions c = all_hold();
        k.change(c);
        EXPECT_EQ(rez_emu_thread_wanted(&c), 0) << k.name;
    }
}

// Written on the emulation thread and read by the test, hence atomic.
std::atomic<int> g_frames{0};
std::atomic<bool> g_on_other_thread{false};
std::thread::id g_main;

int fake_frame()
{
    if (std::this_thread::get_id() != g_main)
        g_on_other_thread = true;
    // The delay comes before the count, so a call that returned too early would be caught with the
    // old number of frames.
    SDL_Delay(2);
    g_frames++;
    return 1;
}

struct Presenter {
    int calls = 0;
    bool saw_active = true;
    static void run(void *user)
    {
        Presenter *p = (Presenter *)user;
        p->calls++;
        // Once false this stays false, so one call outside an active frame is enough to fail the
        // test. It starts as true, which is why the number of calls is checked as well.
        p->saw_active = p->saw_active && rez_emu_frame_active();
    }
};

TEST(WindowEmuThread, FramesAlternateWithTheMainThread)
{
    // No subsystem is needed; SDL's threads and delays work without video or audio.
    ASSERT_EQ(SDL_Init(0), 0) << SDL_GetError();
    // Has to be set before the first frame, which compares its own thread with it.
    g_main = std::this_thread::get_id();
    g_frames = 0;
    Presenter p;
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(rez_emu_thread_frame(fake_frame, Presenter::run, &p), 1);
        // Each call returns only after its frame has finished.
        EXPECT_EQ(g_frames.load(), i + 1);
        EXPECT_EQ(rez_emu_frame_active(), 0);
    }
    EXPECT_TRUE(g_on_other_thread.load());
    EXPECT_EQ(p.calls, 5);
    EXPECT_TRUE(p.saw_active);
    // The thread outlives its frames and waits for the next one until it is stopped.
    EXPECT_EQ(rez_emu_thread_running(), 1);
    rez_emu_thread_stop();
    EXPECT_EQ(rez_emu_thread_running(), 0);
    rez_emu_thread_stop(); // a second stop does nothing
    // A later start makes a new thread.
    EXPECT_EQ(rez_emu_thread_frame(fake_frame, nullptr, nullptr), 1);
    EXPECT_EQ(g_frames.load(), 6);
    rez_emu_thread_stop();
    SDL_Quit();
}

} // namespace
