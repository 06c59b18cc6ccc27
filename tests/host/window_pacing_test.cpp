// Frame pacing, the presentation policy and in-between slots on a fake clock.
#include "host/window/rez_pacing.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string>
#include <vector>

namespace {

// A counter of 1 MHz that moves only when the pacing sleeps or polls.
struct FakeClock {
    uint64_t t = 0;
    uint64_t poll_step = 1;            // ticks each read of the counter advances
    std::vector<uint64_t> timer_waits; // ticks asked of the timer
    std::vector<uint32_t> delays;      // ms asked of the coarse sleep
    bool has_timer = true;
    bool timer_fails = false;

    static uint64_t now(void *user)
    {
        FakeClock *c = (FakeClock *)user;
        uint64_t v = c->t;
        c->t += c->poll_step;
        return v;
    }
    static int timer(void *user, uint64_t ticks)
    {
        FakeClock *c = (FakeClock *)user;
        if (!c->has_timer || c->timer_fails)
            return 0;
        c->timer_waits.push_back(ticks);
        c->t += ticks;
        return 1;
    }
    static void delay(void *user, uint32_t ms)
    {
        FakeClock *c = (FakeClock *)user;
        c->delays.push_back(ms);
        c->t += (uint64_t)ms * 1000;
    }
    rez_pacing_clock clock()
    {
        return rez_pacing_clock{.user = this, .frequency = 1000000, .now = now, .timer_wait = timer, .delay_ms = delay};
    }
};

constexpr uint64_t kFreq = 1000000;
constexpr double kFrame = 1.0 / 60.0;

struct VsyncSwitch {
    int calls = 0;
    bool accept = true;
    int last = -1;
    static int set(void *user, int on)
    {
        VsyncSwitch *v = (VsyncSwitch *)user;
        v->calls++;
        if (!v->accept)
            return 0;
        v->last = on;
        return 1;
    }
};

TEST(WindowPacing, PeriodAndDerivedValues)
{
    rez_pacing p;
    rez_pacing_init(&p, kFreq, kFrame, 500);
    EXPECT_EQ(p.period, 16666u);
    EXPECT_EQ(p.period_4_5, 16666u * 4 / 5);
    EXPECT_EQ(p.period_less, 16666u - 200u);
    EXPECT_EQ(p.last_deadline, 500u);
    EXPECT_EQ(rez_pacing_deadline(&p), 500u + 16666u);
    EXPECT_EQ(rez_pacing_slack(kFreq), 50u);
}

TEST(WindowPacing, DeadlinesAdvanceByOnePeriodFromTheSchedule)
{
    FakeClock fc;
    rez_pacing_clock clock = fc.clock();
    rez_pacing p;
    rez_pacing_init(&p, kFreq, kFrame, 0);
    // Frame work takes a varying amount of time; the deadlines stay on the grid.
    const uint64_t work[] = {3000, 12000, 1000, 16000, 200};
    for (int i = 0; i < 5; i++) {
        fc.t += work[i];
        uint64_t deadline = rez_pacing_deadline(&p);
        rez_pacing_wait(&p, &clock, deadline);
        EXPECT_EQ(p.last_deadline, (uint64_t)(i + 1) * 16666u);
        EXPECT_GE(fc.t, deadline);
        EXPECT_LT(fc.t, deadline + 60); // lands within the slack plus a poll
    }
    // The timer sleeps to 50 µs before the deadline; the rest is polled.
    ASSERT_FALSE(fc.timer_waits.empty());
    EXPECT_EQ(fc.timer_waits[0], 16666u - 3000u - 50u);
    EXPECT_TRUE(fc.delays.empty());
}

TEST(WindowPacing, WithoutTimerFallsBackToMillisecondSleeps)
{
    FakeClock fc;
    fc.has_timer = false;
    rez_pacing_clock clock = fc.clock();
    rez_pacing p;
    rez_pacing_init(&p, kFreq, kFrame, 0);
    rez_pacing_wait(&p, &clock, rez_pacing_deadline(&p));
    ASSERT_FALSE(fc.delays.empty());
    EXPECT_EQ(fc.delays[0], 16u); // 16666 ticks remaining -> 16 ms
    EXPECT_EQ(p.last_deadline, 16666u);
    EXPECT_GE(fc.t, 16666u);
}

TEST(WindowPacing, LatenessUpToAQuarterSecondKeepsTheSchedule)
{
    struct Case {
        uint64_t late;
        bool restart;
    } cases[] = {{1000, false}, {250000, false}, {250001, true}, {250000 + 16666 * 3, true}};
    for (const Case &c : cases) {
        FakeClock fc;
        rez_pacing_clock clock = fc.clock();
        rez_pacing p;
        rez_pacing_init(&p, kFreq, kFrame, 0);
        uint64_t deadline = rez_pacing_deadline(&p);
        fc.t = deadline + c.late;
        rez_pacing_wait(&p, &clock, deadline);
        if (c.restart)
            EXPECT_EQ(p.last_deadline, deadline + c.late) << c.late; // from the present
        else
            EXPECT_EQ(p.last_deadline, deadline) << c.late;
        EXPECT_TRUE(fc.timer_waits.empty());
        EXPECT_TRUE(fc.delays.empty());
    }
}

TEST(WindowPacing, ResyncAfterAStallCountsFromThePresent)
{
    FakeClock fc;
    rez_pacing_clock clock = fc.clock();
    rez_pacing p;
    rez_pacing_init(&p, kFreq, kFrame, 0);
    rez_pacing_wait(&p, &clock, rez_pacing_deadline(&p));
    fc.t += 400000; // the window was dragged for 0.4 s
    uint64_t stalled_at = fc.t;
    rez_pacing_wait(&p, &clock, rez_pacing_deadline(&p));
    EXPECT_EQ(p.last_deadline, stalled_at);
    // The next frame is one period after the present, not a burst of catch-up frames.
    uint64_t next = rez_pacing_deadline(&p);
    EXPECT_EQ(next, stalled_at + 16666u);
    rez_pacing_wait(&p, &clock, next);
    EXPECT_EQ(p.last_deadline, next);
}

TEST(WindowPacing, UnpacedFramesRestartTheScheduleEachFrame)
{
    rez_pacing p;
    rez_pacing_init(&p, kFreq, kFrame, 0);
    rez_pacing_unpaced(&p, 123456);
    EXPECT_EQ(p.last_deadline, 123456u);
}

TEST(WindowPacing, VsyncLateFrameRule)
{
    struct Case {
        const char *name;
        uint64_t now_after_deadline; // now - last deadline
        uint64_t since_present;      // now - last present
        uint8_t idle;
        int presented;
    } cases[] = {
        {"on time", 100, 16000, 0, 1},
        {"just under a period late", 16665, 30000, 0, 1},
        {"a period late, recent picture", 16666, 5 * 16666, 0, 0},
        {"a period late, six periods without picture", 16666, 6 * 16666, 0, 1},
        {"late in a menu pass", 40000, 16666, 1, 1},
    };
    for (const Case &c : cases) {
        rez_pacing p;
        rez_pacing_init(&p, kFreq, kFrame, 1000000);
        p.vsync_active = 1;
        p.vsync_supported = 1;
        uint64_t now = 1000000 + c.now_after_deadline;
        p.last_present = now - c.since_present;
        rez_pacing_flags f{.unlimited = 0, .unpaced = 0, .idle = c.idle, .vsync_wanted = 1};
        VsyncSwitch v;
        EXPECT_EQ(rez_pacing_should_present(&p, &f, now, VsyncSwitch::set, &v), c.presented) << c.name;
        EXPECT_EQ(v.calls, 0) << c.name;
    }
}

TEST(WindowPacing, SlowMachineDropsAtMostFiveFramesInARow)
{
    FakeClock fc;
    rez_pacing_clock clock = fc.clock();
    rez_pacing p;
    rez_pacing_init(&p, kFreq, kFrame, 0);
    p.vsync_active = 1;
    p.vsync_supported = 1;
    p.last_present = 0;
    int run = 0, longest = 0, shown = 0;
    for (int frame = 0; frame < 60; frame++) {
        fc.t += 2 * 16666 + 10; // every frame takes two periods' work
        rez_pacing_flags f{.unlimited = 0, .unpaced = 0, .idle = 0, .vsync_wanted = 1};
        if (rez_pacing_should_present(&p, &f, fc.t, nullptr, nullptr)) {
            rez_pacing_presented(&p, fc.t);
            shown++;
            run = 0;
        } else if (++run > longest)
            longest = run;
        rez_pacing_wait(&p, &clock, rez_pacing_deadline(&p));
    }
    EXPECT_GT(shown, 0);
    EXPECT_GT(longest, 0);
    EXPECT_LE(longest, 5);
}

TEST(WindowPacing, FastForwardSwitchesVsyncOffAndBackOn)
{
    rez_pacing p;
    rez_pacing_init(&p, kFreq, kFrame, 0);
    p.vsync_active = 1;
    p.vsync_supported = 1;
    VsyncSwitch v;
    rez_pacing_flags ff{.unlimited = 1, .unpaced = 0, .idle = 0, .vsync_wanted = 1};
    // Every fast-forwarded frame is presented, however late.
    EXPECT_EQ(rez_pacing_should_present(&p, &ff, 10 * 16666, VsyncSwitch::set, &v), 1);
    EXPECT_EQ(p.vsync_active, 0);
    EXPECT_EQ(v.last, 0);
    EXPECT_EQ(rez_pacing_should_present(&p, &ff, 11 * 16666, VsyncSwitch::set, &v), 1);
    EXPECT_EQ(v.calls, 1);
    // Released: the next paced frame restores vsync.
    rez_pacing_flags paced{.unlimited = 0, .unpaced = 0, .idle = 0, .vsync_wanted = 1};
    p.last_deadline = 12 * 16666;
    EXPECT_EQ(rez_pacing_should_present(&p, &paced, 12 * 16666 + 10, VsyncSwitch::set, &v), 1);
    EXPECT_EQ(p.vsync_active, 1);
    EXPECT_EQ(v.last, 1);
    EXPECT_EQ(v.calls, 2);
}

TEST(WindowPacing, FastForwardFrameSkippedWhenVsyncCannotBeSwitchedOff)
{
    rez_pacing p;
    rez_pacing_init(&p, kFreq, kFrame, 0);
    p.vsync_active = 1;
    p.vsync_supported = 1;
    VsyncSwitch v;
    v.accept = false;
    rez_pacing_flags ff{.unlimited = 1, .unpaced = 0, .idle = 0, .vsync_wanted = 1};
    EXPECT_EQ(rez_pacing_should_present(&p, &ff, 100, VsyncSwitch::set, &v), 0);
    EXPECT_EQ(p.vsync_active, 1);
}

TEST(WindowPacing, VsyncNeverProbedWhenUnsupportedOrOff)
{
    rez_pacing p;
    rez_pacing_init(&p, kFreq, kFrame, 0);
    VsyncSwitch v;
    rez_pacing_flags on{.unlimited = 0, .unpaced = 0, .idle = 0, .vsync_wanted = 1};
    p.vsync_supported = 0;
    EXPECT_EQ(rez_pacing_should_present(&p, &on, 10, VsyncSwitch::set, &v), 1);
    rez_pacing_flags off{.unlimited = 1, .unpaced = 0, .idle = 0, .vsync_wanted = 0};
    EXPECT_EQ(rez_pacing_should_present(&p, &off, 20, VsyncSwitch::set, &v), 1);
    EXPECT_EQ(v.calls, 0);
}

TEST(WindowPacing, UnpacedFramesPresentAtMostOncePerPeriod)
{
    rez_pacing p;
    rez_pacing_init(&p, kFreq, kFrame, 0);
    p.last_present = 100000;
    rez_pacing_flags f{.unlimited = 1, .unpaced = 1, .idle = 0, .vsync_wanted = 0};
    EXPECT_EQ(rez_pacing_should_present(&p, &f, 100000 + 16665, nullptr, nullptr), 0);
    EXPECT_EQ(rez_pacing_should_present(&p, &f, 100000 + 16666, nullptr, nullptr), 1);
}

TEST(WindowPacing, HeldPresentationInThreadMode)
{
    rez_pacing p;
    rez_pacing_init(&p, kFreq, kFrame, 100000);
    // No held time: present at once.
    EXPECT_EQ(rez_pacing_hold_until(&p, 0, 100100), 0u);
    // Held time earlier than four fifths of the period, counter close before it: wait.
    EXPECT_EQ(rez_pacing_hold_until(&p, 105000, 100100), 105000u);
    // Held time later than four fifths: clipped to the four fifths.
    EXPECT_EQ(rez_pacing_hold_until(&p, 130000, 106000), 100000u + p.period_4_5);
    // Counter more than half a period before it: no wait.
    EXPECT_EQ(rez_pacing_hold_until(&p, 113000, 100000 + 1000), 0u);
    // Already past it: no wait.
    EXPECT_EQ(rez_pacing_hold_until(&p, 105000, 106000), 0u);
}

// --- in-between slots ------------------------------------------------------------------------

struct IbLog {
    std::vector<double> phases;
    std::vector<uint64_t> shown_at;
    std::string log;
    FakeClock *clock = nullptr;
    uint64_t present_cost = 0;
    static void prepare(void *user, double phase) { ((IbLog *)user)->phases.push_back(phase); }
    static void present(void *user)
    {
        IbLog *l = (IbLog *)user;
        l->shown_at.push_back(l->clock->t);
        l->clock->t += l->present_cost;
    }
    static void note(void *user, const char *text) { ((IbLog *)user)->log += text; }
};

TEST(WindowInBetween, RateOf240GivesThreeSlotsPerSixtiethSecond)
{
    FakeClock fc;
    rez_pacing_clock clock = fc.clock();
    rez_pacing p;
    rez_pacing_init(&p, kFreq, kFrame, 0);
    p.vsync_active = 1;
    rez_ib_state ib{};
    uint64_t deadline = rez_pacing_deadline(&p);
    fc.t = 2000;
    ASSERT_EQ(rez_ib_arm(&ib, &p, 1, 240, 0, 0, fc.t, deadline), 1);
    EXPECT_EQ(ib.step, 4166u);
    EXPECT_EQ(ib.start, 0u);
    IbLog log;
    log.clock = &fc;
    rez_ib_calls calls{.user = &log, .prepare = IbLog::prepare, .present = IbLog::present, .log = IbLog::note};
    rez_ib_present(&ib, &clock, &calls, deadline);
    ASSERT_EQ(log.phases.size(), 3u);
    EXPECT_NEAR(log.phases[0], 4166.0 / 16666.0, 1e-9);
    EXPECT_NEAR(log.phases[2], 3 * 4166.0 / 16666.0, 1e-9);
    EXPECT_EQ(ib.active, 0); // every slot used
    EXPECT_EQ(ib.slot, 4u);
    for (size_t i = 0; i < 3; i++)
        EXPECT_GE(log.shown_at[i], (i + 1) * 4166u);
    EXPECT_NE(log.log.find(" [1 at +"), std::string::npos);
}

TEST(WindowInBetween, SlotAtOrPastTheDeadlineIsSkippedAndStateStaysActive)
{
    FakeClock fc;
    rez_pacing_clock clock = fc.clock();
    rez_pacing p;
    rez_pacing_init(&p, kFreq, kFrame, 0);
    p.vsync_active = 1;
    rez_ib_state ib{};
    uint64_t deadline = rez_pacing_deadline(&p);
    ASSERT_EQ(rez_ib_arm(&ib, &p, 1, 240, 0, 0, 10, deadline), 1);
    fc.t = 16666; // the presentation ran into the deadline
    IbLog log;
    log.clock = &fc;
    rez_ib_calls calls{.user = &log, .prepare = IbLog::prepare, .present = IbLog::present, .log = IbLog::note};
    rez_ib_present(&ib, &clock, &calls, deadline);
    EXPECT_TRUE(log.phases.empty());
    EXPECT_EQ(ib.active, 1);
    EXPECT_EQ(log.log, " [1 later]");
}

TEST(WindowInBetween, CostIsSmoothedAndCappedAtHalfAStep)
{
    FakeClock fc;
    rez_pacing_clock clock = fc.clock();
    rez_pacing p;
    rez_pacing_init(&p, kFreq, kFrame, 0);
    p.vsync_active = 1;
    rez_ib_state ib{};
    ASSERT_EQ(rez_ib_arm(&ib, &p, 1, 240, 0, 0, 0, UINT64_MAX), 1);
    IbLog log;
    log.clock = &fc;
    log.present_cost = 100000; // far above half a step
    rez_ib_calls calls{.user = &log, .prepare = IbLog::prepare, .present = IbLog::present, .log = nullptr};
    rez_ib_present(&ib, &clock, &calls, UINT64_MAX);
    EXPECT_EQ(ib.cost, 4166u / 2);
    // Next period: the cost is kept and measured at 16 ticks, 1/8 weight.
    ASSERT_EQ(rez_ib_arm(&ib, &p, 1, 240, 0, 0, 0, UINT64_MAX), 1);
    EXPECT_EQ(ib.cost, 4166u / 2);
    log.present_cost = 16;
    log.phases.clear();
    fc.t = 0;
    rez_ib_present(&ib, &clock, &calls, UINT64_MAX);
    EXPECT_EQ(log.phases.size(), 3u);
    EXPECT_LT(ib.cost, 4166u / 2);
    EXPECT_GT(ib.cost, 16u);
}

TEST(WindowInBetween, ArmingRules)
{
    rez_pacing p;
    rez_pacing_init(&p, kFreq, kFrame, 50000);
    rez_ib_state ib{};
    uint64_t deadline = rez_pacing_deadline(&p);
    // No callback or no rate: nothing (this game's case).
    EXPECT_EQ(rez_ib_arm(&ib, &p, 0, 240, 0, 0, 50100, deadline), 0);
    EXPECT_EQ(rez_ib_arm(&ib, &p, 1, 0, 0, 0, 50100, deadline), 0);
    // Menu pass, unpaced frame, counter past the deadline: nothing.
    EXPECT_EQ(rez_ib_arm(&ib, &p, 1, 240, 1, 0, 50100, deadline), 0);
    EXPECT_EQ(rez_ib_arm(&ib, &p, 1, 240, 0, 1, 50100, deadline), 0);
    EXPECT_EQ(rez_ib_arm(&ib, &p, 1, 240, 0, 0, deadline, deadline), 0);
    // Vsync off: only when the last presentation came at or after the last deadline,
    // and the period then starts at that presentation.
    p.last_present = 40000;
    EXPECT_EQ(rez_ib_arm(&ib, &p, 1, 240, 0, 0, 50100, deadline), 0);
    EXPECT_EQ(ib.active, 0);
    p.last_present = 51000;
    EXPECT_EQ(rez_ib_arm(&ib, &p, 1, 240, 0, 0, 51100, deadline), 1);
    EXPECT_EQ(ib.start, 51000u);
    p.vsync_active = 1;
    EXPECT_EQ(rez_ib_arm(&ib, &p, 1, 240, 0, 0, 51100, deadline), 1);
    EXPECT_EQ(ib.start, 50000u);
}

TEST(WindowInBetween, InactiveStateNeverCallsTheGame)
{
    FakeClock fc;
    rez_pacing_clock clock = fc.clock();
    rez_ib_state ib{};
    IbLog log;
    log.clock = &fc;
    rez_ib_calls calls{.user = &log, .prepare = IbLog::prepare, .present = IbLog::present, .log = IbLog::note};
    rez_ib_present(&ib, &clock, &calls, UINT64_MAX);
    EXPECT_TRUE(log.phases.empty());
    EXPECT_TRUE(log.log.empty());
}

} // namespace

namespace {

// A still picture is drawn while something happened within the settling time (300 ms and ten
// passes), then only while something shown ends by time, once every 250 ms.
TEST(WindowRest, AStillPictureIsDrawnOnlyWhileSomethingHappens)
{
    struct Pass {
        uint64_t ms;
        int resting, activity, timed;
        int draws;
    } passes[] = {
        {1000, 0, 0, 0, 1}, // playing: every pass draws
        {1016, 1, 0, 0, 1}, // the menu opens: the first resting pass counts as activity
        {1100, 1, 0, 0, 1}, // settling (time and passes)
        {1200, 1, 0, 0, 1}, {1250, 1, 0, 0, 1}, {1260, 1, 0, 0, 1}, {1270, 1, 0, 0, 1},
        {1280, 1, 0, 0, 1}, {1290, 1, 0, 0, 1}, {1300, 1, 0, 0, 1}, {1310, 1, 0, 0, 1}, // ten passes since the opening
        {1320, 1, 0, 0, 0},                     // 304 ms and ten passes: resting
        {1900, 1, 0, 0, 0},                     // nothing ends by time: never drawn
        {1910, 1, 0, 1, 1},                     // a status line: drawn (250 ms since)
        {2000, 1, 0, 1, 0},                     // ... not again before 250 ms
        {2160, 1, 0, 1, 1},                     // ... then again
        {2170, 1, 1, 0, 1},                     // a key: drawn, settling again
        {2400, 1, 0, 0, 1}, {2480, 1, 0, 0, 0}, // 310 ms, and ten passes? no: two passes since the key...
    };
    rez_rest rest{};
    for (const Pass &p : passes) {
        if (p.ms == 2480) {
            // ... so the passes rule still holds it until ten have passed.
            EXPECT_EQ(rez_rest_should_draw(&rest, p.resting, p.activity, p.timed, p.ms), 1) << p.ms;
            for (int i = 0; i < 7; i++)
                rez_rest_should_draw(&rest, 1, 0, 0, p.ms + 1 + (uint64_t)i);
            EXPECT_EQ(rez_rest_should_draw(&rest, 1, 0, 0, p.ms + 10), 0) << "ten passes after the key";
            continue;
        }
        EXPECT_EQ(rez_rest_should_draw(&rest, p.resting, p.activity, p.timed, p.ms), p.draws) << p.ms;
    }
    // Playing again draws every pass; the next menu settles anew.
    EXPECT_EQ(rez_rest_should_draw(&rest, 0, 0, 0, 3000), 1);
    EXPECT_EQ(rez_rest_should_draw(&rest, 1, 0, 0, 3016), 1);
    EXPECT_EQ(rez_rest_should_draw(nullptr, 1, 0, 0, 3016), 1);
}

} // namespace
