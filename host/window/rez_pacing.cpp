// Presentation policy, frame pacing and in-between presentation (see rez_pacing.h).
#include "host/window/rez_pacing.h"

#include <stdio.h>

// Everything not assigned here becomes zero, the two vsync bytes included, so vsync_supported has
// to be set after this call for switching to work.
void rez_pacing_init(rez_pacing *pacing, uint64_t frequency, double frame_seconds, uint64_t now)
{
    if (!pacing)
        return;
    *pacing = rez_pacing{};
    pacing->frequency = frequency ? frequency : 1;
    // At 10,000,000 ticks per second and a sixtieth of a second the period truncates to 166,666
    // ticks and its four fifths to 133,332. A zero or negative frame time gives a period of one
    // tick.
    double period = frame_seconds > 0.0 ? frame_seconds * (double)pacing->frequency : 0.0;
    pacing->period = period >= 1.0 ? (uint64_t)period : 1;
    pacing->period_4_5 = pacing->period * 4 / 5;
    uint64_t fifth_ms = pacing->frequency / 5000;
    pacing->period_less = pacing->period > fifth_ms ? pacing->period - fifth_ms : 0;
    pacing->last_deadline = now;
    pacing->last_present = 0;
}

uint64_t rez_pacing_slack(uint64_t frequency) { return frequency / 20000; }

int rez_pacing_should_present(rez_pacing *pacing, const rez_pacing_flags *flags, uint64_t now,
                              rez_pacing_set_vsync set_vsync, void *vsync_user)
{
    if (!pacing || !flags)
        return 0;
    if (flags->unlimited) {
        // An unlimited frame is shown only once vsync is off. If the switch cannot be made the
        // frame is skipped, and the next pass tries again because vsync_active stays set.
        if (pacing->vsync_active) {
            if (!set_vsync || !set_vsync(vsync_user, 0))
                return 0;
            pacing->vsync_active = 0;
        }
    } else {
        uint8_t wanted = flags->vsync_wanted ? 1 : 0;
        // vsync_active changes only when the renderer accepts, so a refused switch is tried again
        // on every later limited pass.
        if (wanted != pacing->vsync_active && pacing->vsync_supported && set_vsync && set_vsync(vsync_user, wanted))
            pacing->vsync_active = wanted;
        if (pacing->vsync_active && !flags->idle) {
            // A frame a whole period late is dropped while pictures still came recently.
            uint64_t late = now >= pacing->last_deadline ? now - pacing->last_deadline : 0;
            // The counter is compared before subtracting, since an unsigned difference would wrap
            // to a huge value. The six-period limit keeps a steadily late program from dropping
            // every picture.
            uint64_t since = now >= pacing->last_present ? now - pacing->last_present : 0;
            if (now >= pacing->last_deadline && late >= pacing->period && since < 6 * pacing->period)
                return 0;
        }
    }
    if (flags->unpaced) {
        uint64_t since = now >= pacing->last_present ? now - pacing->last_present : 0;
        if (since < pacing->period)
            return 0;
    }
    return 1;
}

void rez_pacing_presented(rez_pacing *pacing, uint64_t after)
{
    if (pacing)
        pacing->last_present = after;
}

uint64_t rez_pacing_deadline(const rez_pacing *pacing) { return pacing ? pacing->last_deadline + pacing->period : 0; }

void rez_pacing_wait(rez_pacing *pacing, const rez_pacing_clock *clock, uint64_t deadline)
{
    if (!pacing || !clock || !clock->now)
        return;
    uint64_t freq = clock->frequency ? clock->frequency : pacing->frequency;
    uint64_t slack = rez_pacing_slack(freq);
    uint64_t t = clock->now(clock->user);
    // Keeping the missed deadline lets later frames catch up: 20,000 ticks late at 10 MHz still
    // leaves the next deadline one period after this one. Beyond a quarter second the lost time is
    // given up instead.
    if (t >= deadline) {
        pacing->last_deadline = (t - deadline) <= freq / 4 ? deadline : t;
        return;
    }
    while (t < deadline) {
        uint64_t remaining = deadline - t;
        if (remaining > slack) {
            // The sleep ends one slack early and the loop then polls the counter up to the
            // deadline, so a slightly late wake-up does not overshoot it.
            uint64_t due = remaining - slack;
            bool slept = false;
            if (due > 0 && clock->timer_wait)
                slept = clock->timer_wait(clock->user, due) != 0;
            if (!slept && clock->delay_ms) {
                // Whole milliseconds are rounded down, so the coarse sleep asks for no more than
                // what remains. Under one millisecond there is no sleep and the loop polls.
                uint64_t ms = remaining * 1000 / freq;
                if (ms >= 1)
                    clock->delay_ms(clock->user, (uint32_t)(ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : ms));
            }
        }
        t = clock->now(clock->user);
    }
    pacing->last_deadline = deadline;
}

void rez_pacing_unpaced(rez_pacing *pacing, uint64_t now)
{
    if (pacing)
        pacing->last_deadline = now;
}

uint64_t rez_pacing_hold_until(const rez_pacing *pacing, uint64_t pic_due, uint64_t now)
{
    if (!pacing || !pic_due)
        return 0;
    // The wait ends at the earlier of the picture's own time and the four-fifths mark, which
    // leaves the last fifth of the period for presenting.
    uint64_t due = pacing->last_deadline + pacing->period_4_5;
    if (pic_due < due)
        due = pic_due;
    if (due == 0 || due >= pacing->last_deadline + pacing->period)
        return 0;
    // Only a short wait is worth holding for. With a period of 166,666 ticks, a due time 83,333 or
    // more ticks ahead presents at once, as does one already past.
    if (now >= due || due - now >= pacing->period / 2)
        return 0;
    return due;
}

// --- resting ------------------------------------------------------------------------------

int rez_rest_should_draw(rez_rest *rest, int resting, int activity, int timed, uint64_t now_ms)
{
    if (!rest)
        return 1;
    if (!resting) {
        rest->resting = 0;
        rest->last_draw = now_ms;
        return 1;
    }
    if (!rest->resting || activity) {
        rest->resting = 1;
        rest->last_activity = now_ms;
        rest->passes_since = 0;
    } else if (rest->passes_since < REZ_REST_SETTLE_PASSES) {
        rest->passes_since++;
    }
    // A clock that went backwards counts as no quiet time, and as a full interval since the last
    // draw, so both cases lean towards drawing.
    uint64_t quiet = now_ms >= rest->last_activity ? now_ms - rest->last_activity : 0;
    uint64_t since_draw = now_ms >= rest->last_draw ? now_ms - rest->last_draw : REZ_REST_MS;
    bool draw = quiet < REZ_REST_SETTLE_MS || rest->passes_since < REZ_REST_SETTLE_PASSES ||
                (timed && since_draw >= REZ_REST_MS);
    if (draw)
        rest->last_draw = now_ms;
    return draw ? 1 : 0;
}

// --- in-between presentation --------------------------------------------------------------

int rez_ib_arm(rez_ib_state *ib, const rez_pacing *pacing, int has_callback, int32_t rate, int idle, int unpaced,
               uint64_t now, uint64_t deadline)
{
    if (!ib || !pacing)
        return 0;
    ib->active = 0;
    if (!has_callback || rate <= 0 || idle || unpaced || now >= deadline)
        return 0;
    uint64_t start;
    if (pacing->vsync_active)
        start = pacing->last_deadline;
    else if (pacing->last_present >= pacing->last_deadline)
        start = pacing->last_present;
    else
        return 0;
    ib->active = 1;
    ib->start = start;
    // At 10 MHz and 120 pictures per second the step is 83,333 ticks. A rate above the frequency
    // gives 0, which rez_ib_present treats as no slots left.
    ib->step = pacing->frequency / (uint64_t)rate;
    ib->period = pacing->period;
    ib->slot = 1;
    return 1;
}

void rez_ib_present(rez_ib_state *ib, const rez_pacing_clock *clock, const rez_ib_calls *calls, uint64_t deadline)
{
    if (!ib)
        return;
    if (!ib->active || !clock || !clock->now) {
        ib->active = 0;
        return;
    }
    uint64_t freq = clock->frequency ? clock->frequency : 1;
    char text[96];
    while (ib->active) {
        // A slot less than half a step before the period's end is dropped, as the next real frame
        // takes its place. With step 83,333 and period 166,666, slot 1 is used and slot 2 ends the
        // run.
        uint64_t k = ib->slot, step = ib->step;
        if (step == 0 || k * step + step / 2 >= ib->period) {
            ib->active = 0;
            return;
        }
        // Starting earlier by the average cost makes the picture appear near its slot rather than
        // after it. The comparison keeps the subtraction from wrapping.
        uint64_t target = ib->start + k * step;
        if (ib->cost < target)
            target -= ib->cost;
        uint64_t t = clock->now(clock->user);
        if ((t > target ? t : target) >= deadline) {
            if (calls && calls->log) {
                snprintf(text, sizeof text, " [%llu later]", (unsigned long long)k);
                calls->log(calls->user, text);
            }
            return;
        }
        if (target > t) {
            // The sleep stays one millisecond short, and the loop below polls the rest.
            uint64_t ms = (target - t) * 1000 / freq;
            if (ms > 1 && clock->delay_ms)
                clock->delay_ms(clock->user, (uint32_t)(ms - 1));
            while (clock->now(clock->user) < target) {
            }
        }
        t = clock->now(clock->user);
        if (calls && calls->prepare)
            calls->prepare(calls->user, (double)(k * step) / (double)ib->period);
        if (calls && calls->present)
            calls->present(calls->user);
        uint64_t t2 = clock->now(clock->user);
        if (calls && calls->log) {
            double at = (double)(int64_t)(t - ib->start) * 1000.0 / (double)freq;
            double shown = (double)(int64_t)(t2 - ib->start) * 1000.0 / (double)freq;
            snprintf(text, sizeof text, " [%llu at %+.2f shown %+.2f]", (unsigned long long)k, at, shown);
            calls->log(calls->user, text);
        }
        // The cost is capped at half a step so one stall cannot pull later slots far forward. The
        // first measurement is taken whole, later ones weigh an eighth: 800 followed by 1,600
        // gives 900.
        uint64_t c = t2 - t;
        if (c > step / 2)
            c = step / 2;
        ib->cost = ib->cost == 0 ? c : (c + 7 * ib->cost) / 8;
        ib->slot = k + 1;
    }
}
