// Presentation policy and frame pacing of the window program, and the in-between
// presentation that a game may ask for between frames.
//
// The window loop hands every pass's flags to the presentation decision, presents when told
// to, and then waits for the frame's deadline. Deadlines advance by exactly one period from
// the previous deadline; a frame more than 250 ms late restarts the schedule from the
// present. With vsync active a frame that is a whole period late is not presented, as long
// as the last presentation was less than six periods ago.
//
// Nothing here reads a clock or sleeps by itself: the caller hands a rez_pacing_clock (the
// window passes the performance counter and the system's sleeps; tests pass a fake clock).
// Main thread only.
#pragma once

#include <stdint.h>

// The time source and sleeps the pacing uses. Every callback gets user first.
struct rez_pacing_clock {
    void *user;
    uint64_t frequency;          // ticks per second, > 0
    uint64_t (*now)(void *user); // the counter now
    // Sleeps about `ticks` (a high-resolution timer). 0 when no such timer exists or it
    // failed; the caller then falls back to delay_ms. May be null (no timer).
    int (*timer_wait)(void *user, uint64_t ticks);
    void (*delay_ms)(void *user, uint32_t ms); // coarse sleep
};

// Pacing values kept for the loop's duration.
struct rez_pacing {
    uint64_t frequency;      // counter ticks per second
    uint64_t period;         // frame period in ticks (frame seconds x frequency, truncated)
    uint64_t period_4_5;     // four fifths of the period
    uint64_t period_less;    // the period less a five-thousandth of a second
    uint64_t last_deadline;  // ticks
    uint64_t last_present;   // ticks: the counter after the last present
    int64_t presented;       // frames that reached the presentation stage
    uint8_t vsync_active;    // the renderer synchronises presentation now
    uint8_t vsync_supported; // switching vsync on and off works
};

// Flags of one presentation stage.
struct rez_pacing_flags {
    uint8_t unlimited;    // fast-forward held offline, a disk fast load offline, or --uncapped
    uint8_t unpaced;      // a disk fast load (presentation throttled)
    uint8_t idle;         // a menu pass or an unfocused pass
    uint8_t vsync_wanted; // the VSync setting
};

// Sets the period from frame_seconds (> 0) and the frequency; last deadline = now.
void rez_pacing_init(rez_pacing *pacing, uint64_t frequency, double frame_seconds, uint64_t now);

// Switches vsync: user, wanted state; 1 when the renderer accepted it.
typedef int (*rez_pacing_set_vsync)(void *user, int on);

// Steps 1 and 2 of the presentation stage, and the throttle of unpaced frames: switches
// vsync as the flags ask (through set_vsync, which may be null when switching is
// unsupported) and tells whether this frame is presented (1) or skipped (0).
int rez_pacing_should_present(rez_pacing *pacing, const rez_pacing_flags *flags, uint64_t now,
                              rez_pacing_set_vsync set_vsync, void *vsync_user);

// Records a present that ended at `after` (the last presentation time).
void rez_pacing_presented(rez_pacing *pacing, uint64_t after);

// The deadline of a paced frame: the last deadline plus one period.
uint64_t rez_pacing_deadline(const rez_pacing *pacing);

// Waits until deadline (timer until 50 µs before it, then polling) and moves the last
// deadline: to the deadline, or to the counter's value when the frame was already more than
// a quarter of a second late.
void rez_pacing_wait(rez_pacing *pacing, const rez_pacing_clock *clock, uint64_t deadline);

// For unlimited and uncapped frames: the last deadline becomes now.
void rez_pacing_unpaced(rez_pacing *pacing, uint64_t now);

// Slack of the wait, in ticks: frequency / 20000 (50 µs).
uint64_t rez_pacing_slack(uint64_t frequency);

// --- resting ------------------------------------------------------------------------------

// A window that shows a still picture rests as the launcher does: while a menu or the
// save-state browser holds the game (or the window has no focus under --pause-unfocused), no
// frame runs and the picture changes only when something happens, so a pass draws and
// presents only while something happened within the settling time (REZ_REST_SETTLE_MS and at
// least REZ_REST_SETTLE_PASSES passes: hover, nav highlights and the menu's own motion
// settle meanwhile), and otherwise, while something shown ends by time (the menu's status
// line, a toast), once every REZ_REST_MS, so that it still ends on time. The passes
// themselves keep their pace, so the control port and the events are served as before.
inline constexpr uint64_t REZ_REST_SETTLE_MS = 300;
inline constexpr int REZ_REST_SETTLE_PASSES = 10;
inline constexpr uint64_t REZ_REST_MS = 250;

struct rez_rest {
    uint8_t resting;        // the last pass rested
    uint64_t last_activity; // ms of the last event, request or change
    int passes_since;       // passes since then
    uint64_t last_draw;     // ms of the last drawn pass
};

// Whether this pass draws. resting: the pass shows a still picture; activity: an event, a
// control-port request or a change of what is shown came in this pass; timed: something
// shown ends by time. A pass that is not resting always draws; the first resting pass counts
// as activity.
int rez_rest_should_draw(rez_rest *rest, int resting, int activity, int timed, uint64_t now_ms);

// --- in-between presentation --------------------------------------------------------------

// In-between presentation state, kept across frames.
struct rez_ib_state {
    uint8_t active;  // armed for the current period
    uint64_t start;  // the period's start (the last deadline or the last presentation), ticks
    uint64_t step;   // frequency / presentation rate
    uint64_t period; // frame period, ticks
    uint64_t slot;   // the next slot, counted from 1
    uint64_t cost;   // moving average of one in-between presentation, ticks; kept across periods
};

// What an in-between presentation calls. present draws and presents the picture prepared
// by prepare for a phase (the fraction 0..1 of the period elapsed). log, when not null,
// appends a note to the pacing log line.
struct rez_ib_calls {
    void *user;
    void (*prepare)(void *user, double phase);
    void (*present)(void *user);
    void (*log)(void *user, const char *text);
};

// Whether in-between presentation is armed for this period. has_callback: the game has an
// in-between callback; rate: its pictures per second (0 none). Arms the state and returns 1
// when the pass is neither idle nor unpaced, now is before the deadline, and either vsync is
// active or the last presentation came at or after the last deadline (start = the last
// presentation then, else the last deadline). The cost is kept. Otherwise 0, state cleared.
int rez_ib_arm(rez_ib_state *ib, const rez_pacing *pacing, int has_callback, int32_t rate, int idle, int unpaced,
               uint64_t now, uint64_t deadline);

// Presents the remaining in-between slots until deadline (UINT64_MAX: no deadline). A slot
// whose start falls at or after the deadline ends the call leaving the state active (the
// frame took the whole period); when every slot was used the state is cleared.
void rez_ib_present(rez_ib_state *ib, const rez_pacing_clock *clock, const rez_ib_calls *calls, uint64_t deadline);

// Held presentation of the emulation-thread mode: the time to wait for before presenting
// (0: present at once), from the held time pic_due, the last deadline and the period.
uint64_t rez_pacing_hold_until(const rez_pacing *pacing, uint64_t pic_due, uint64_t now);
