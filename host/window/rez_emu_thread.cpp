// The emulation thread and its hand-off (see rez_emu_thread.h).
#include "host/window/rez_emu_thread.h"

#include <SDL.h>

namespace {

SDL_Thread *s_emu_thread;
SDL_sem *s_emu_go;
SDL_sem *s_emu_done;
SDL_atomic_t s_emu_quit;
uint8_t s_emu_frame_active;
int (*s_emu_run)(void);

int emu_main(void *)
{
    rez_affinity_pin(1);
    for (;;) {
        SDL_SemWait(s_emu_go);
        // Tested after waking and before running, so the post from rez_emu_thread_stop ends the
        // thread without another frame and without a "done".
        if (SDL_AtomicGet(&s_emu_quit))
            return 0;
        if (s_emu_run)
            s_emu_run();
        SDL_SemPost(s_emu_done);
    }
}

} // namespace

void rez_affinity_pin(int role) { (void)role; }

int rez_emu_thread_wanted(const rez_emu_thread_conditions *c)
{
    return c && c->ib_active && c->has_present && c->has_ib_callback && c->ib_rate != 0 && c->run_on_thread == 1 &&
           !c->online && !c->menu_open && !c->fast_forward && !c->uncapped && !c->replayed;
}

int rez_emu_thread_frame(int (*run)(void), void (*while_running)(void *user), void *user)
{
    if (!run)
        return 0;
    // Both semaphores start at 0, so either side blocks until the other posts.
    if (!s_emu_go)
        s_emu_go = SDL_CreateSemaphore(0);
    if (!s_emu_done)
        s_emu_done = SDL_CreateSemaphore(0);
    if (!s_emu_go || !s_emu_done) {
        run();
        return 0;
    }
    // Has to be set before "go" is posted; the semaphore then makes the pointer visible to the
    // thread.
    s_emu_run = run;
    if (!s_emu_thread) {
        // rez_emu_thread_stop leaves the flag at 1, and a restarted thread would quit at its first
        // "go".
        SDL_AtomicSet(&s_emu_quit, 0);
        rez_affinity_pin(0);
        s_emu_thread = SDL_CreateThread(emu_main, "nes-emulation", nullptr);
        // "go" has not been posted yet, so running the frame here leaves both semaphores balanced.
        if (!s_emu_thread) {
            run();
            return 0;
        }
    }
    SDL_SemPost(s_emu_go);
    s_emu_frame_active = 1;
    if (while_running)
        while_running(user);
    SDL_SemWait(s_emu_done);
    s_emu_frame_active = 0;
    return 1;
}

int rez_emu_frame_active(void) { return s_emu_frame_active; }

int rez_emu_thread_running(void) { return s_emu_thread != nullptr; }

void rez_emu_thread_stop(void)
{
    if (!s_emu_thread)
        return;
    // The flag goes up before the post, or the woken thread would run a frame instead of quitting.
    SDL_AtomicSet(&s_emu_quit, 1);
    SDL_SemPost(s_emu_go);
    SDL_WaitThread(s_emu_thread, nullptr);
    s_emu_thread = nullptr;
}
