// Deferred operation of the sound unit and the questions the native-interval machinery asks.
// Deferred operation counts sound-unit cycles and runs them in one batch when somebody
// observes the unit; a batch advances stretches without audible change by closed formulas.
#include "hw/apu/hw_apu_internal.h"

#include <cfenv>

#include "core/hw_cart.h"
#include "core/hw_profile.h"
#include "hw/ppu/hw_ppu.h"

uint8_t apu_operation_active;
uint32_t apu_operation_pending;
int32_t apu_operation_deadline = 1;
uint64_t apu_native_event_cycles;
uint64_t apu_native_event_spans;
uint64_t hr_apu_calls;
uint64_t hr_audio_cycles;
uint64_t hr_apu_iv_cycles;

namespace {
uint8_t operation_running;
uint8_t operation_eligible;
const char *operation_decline = "not_powered";

bool dmc_delay_counting(void) { return apu.dmc_enable_delay || apu.dmc_start_delay; }

// Sweep target of a pulse (same rule as the channel's own).
uint16_t sweep_target(int n)
{
    uint8_t r = apu.reg[n ? 5 : 1];
    uint16_t period = n ? apu.pulse2_period : apu.pulse1_period;
    uint16_t delta = (uint16_t)(period >> (r & 7));
    if (r & 0x08) {
        if (n == 0)
            return period >= delta + 1 ? (uint16_t)(period - delta - 1) : 0;
        return (uint16_t)(period - delta);
    }
    return (uint16_t)(period + delta);
}

inline uint32_t min_u32(uint32_t a, uint64_t b) { return b < a ? (uint32_t)b : a; }

// Frame-sequencer cycle of the next event above `counter`.
uint32_t next_frame_event(void)
{
    const uint32_t c = apu.counter;
    static const uint16_t early[3] = {7457, 14913, 22371};
    for (uint16_t e : early)
        if (c < e)
            return e;
    if (!apu.five_step) {
        static const uint16_t late[3] = {29828, 29829, 29830};
        for (uint16_t e : late)
            if (c < e)
                return e;
        return 29830;
    }
    return c == 37281 ? 37282 : 37281;
}

// With output off nobody hears the channels: a cycle then runs only the controller ports, the
// put/get work of the frame flag and the DMC, the DMC enable delay and the frame sequencer (the
// channel timers stand still). Cycles (at most r) over which that work does nothing but count:
// no frame event, DMC output clock, delay, pending clock or controller shift falls inside.
// 0 when the next cycle must run on its own.
uint32_t quiet_span_search(uint32_t r)
{
    // The controller ports stand still with the strobe low and nothing latched, and with the
    // strobe held high once it has latched (until a read or the strobe's fall changes that).
    const bool ports_steady = (apu.strobe != 0) == (apu.strobed != 0);
    if (dmc_delay_counting() || !ports_steady || apu.implicit_abort || apu.implicit_abort_armed ||
        apu.reset_delay >= 0 || apu.shift_delay[0] || apu.shift_delay[1] || apu.quarter || apu.half ||
        apu.frame_irq_clear || apu.dmc_dma_cooldown)
        return 0;
    for (const apu_length &l : apu.len)
        if (l.len_reload)
            return 0;
    if (apu.counter >= (apu.five_step ? 37282 : 29830))
        return 0;
    const uint32_t e = next_frame_event();
    if (e <= (uint32_t)apu.counter + 1)
        return 0;
    uint32_t span = min_u32(r, e - apu.counter - 1);
    if (!(apu.dmc_timer & 1)) {
        uint32_t t = apu.dmc_timer ? (uint32_t)apu.dmc_timer - 2 : 65534;
        span = min_u32(span, (uint64_t)t + apu.put);
    }
    return span;
}

// Cycles (at most r) over which nothing audible or observable changes and no frame event, DMC
// output clock or audible timer step falls; 0 when the next cycle must run on its own.
uint32_t span_search(uint32_t r)
{
    if (apu.dmc_level != audio.last_dmc_level || audio.levels_dirty)
        return 0;
    // The band-limited output must already stand at the level the span keeps.
    if (!audio.unobserved && audio.synthesis == 1 && audio.band_last != audio.mix_level + hw_cart_audio_level())
        return 0;
    uint32_t span = quiet_span_search(r);
    if (span == 0)
        return 0;
    const uint32_t put = apu.put;
    for (int n = 0; n < 2; n++) {
        uint16_t period = n ? apu.pulse2_period : apu.pulse1_period;
        uint16_t timer = n ? apu.pulse2_timer : apu.pulse1_timer;
        if (apu.len[n].len_counter && period >= 8 && sweep_target(n) <= 0x7FF)
            span = min_u32(span, (uint64_t)put + 2ull * timer);
    }
    if (apu.tri_period >= 2) {
        uint8_t st = apu.tri_step & 31;
        uint8_t level = st < 16 ? (uint8_t)(15 - st) : (uint8_t)(st - 16);
        if (level != apu.tri_output)
            return 0;
        if (apu.len[2].len_counter && apu.tri_linear)
            span = min_u32(span, apu.tri_timer);
    }
    if (apu.len[3].len_counter)
        span = min_u32(span, apu.noise_timer);
    return span;
}

// What n cycles without a frame event, DMC output clock, delay or pending clock do to the
// sequencer and the DMC timer (k of them get cycles), and the halt latches every cycle takes.
void sequencer_count(uint32_t n, uint32_t k)
{
    apu.dmc_timer = (uint16_t)(apu.dmc_timer - 2 * k);
    apu.counter = (uint16_t)(apu.counter + n);
    apu.len[0].len_halt = (apu.reg[0] >> 5) & 1;
    apu.len[1].len_halt = (apu.reg[4] >> 5) & 1;
    apu.len[2].len_halt = (apu.reg[8] >> 7) & 1;
    apu.len[3].len_halt = (apu.reg[12] >> 5) & 1;
}

// Timer over `clocks` clocks: reload value `period` (count period + 1), step advanced per wrap.
template <class Step>
void timer_run(uint16_t &timer, uint32_t period, uint64_t clocks, Step advance)
{
    if (clocks == 0)
        return;
    if (timer < clocks) {
        uint64_t q = clocks - timer - 1;
        timer = (uint16_t)(period - (q % (period + 1)));
        advance(1 + q / (period + 1));
    } else {
        timer = (uint16_t)(timer - clocks);
    }
}

// One step of the noise shift register (mode: the short sequence, feedback from bit 6).
inline uint16_t noise_step(uint16_t r, bool mode)
{
    const uint16_t other = mode ? (uint16_t)((r >> 6) & 1) : (uint16_t)((r >> 1) & 1);
    const uint16_t fb = (uint16_t)((r & 1) ^ other);
    return (uint16_t)((r >> 1) | (fb << 14));
}

// The long noise sequence (feedback from bit 1) visits every nonzero 15-bit value in one cycle
// of 32,767 steps: its values in order from 1, and each value's place in it, so that any number
// of steps is one lookup.
enum : uint32_t { NOISE_PERIOD = 32767 };
struct noise_sequence {
    uint16_t value[NOISE_PERIOD];
    uint16_t place[NOISE_PERIOD + 1];
    noise_sequence() : value(), place()
    {
        uint16_t r = 1;
        for (uint32_t i = 0; i < NOISE_PERIOD; i++) {
            value[i] = r;
            place[r] = (uint16_t)i;
            r = noise_step(r, false);
        }
    }
};

void noise_steps(uint64_t steps)
{
    uint16_t r = apu.noise_lfsr;
    const bool mode = (apu.reg[14] & 0x80) != 0;
    if (steps == 0)
        return;
    // The first step leaves 15 bits; a register of 0 stays 0.
    r = noise_step(r, mode);
    steps--;
    if (!mode && r != 0 && steps >= 64) {
        static const noise_sequence sequence;
        r = sequence.value[(sequence.place[r] + steps % NOISE_PERIOD) % NOISE_PERIOD];
        steps = 0;
    }
    for (uint64_t i = 0; i < steps; i++)
        r = noise_step(r, mode);
    apu.noise_lfsr = r;
}

// Advances the unit by n cycles of constant output (see span_search).
void constant_output_run(uint32_t n)
{
    const uint64_t k = (n - apu.put + 1) / 2;
    timer_run(apu.pulse1_timer, apu.pulse1_period, k,
              [](uint64_t s) { apu.pulse1_step = (uint8_t)((apu.pulse1_step + s) & 7); });
    timer_run(apu.pulse2_timer, apu.pulse2_period, k,
              [](uint64_t s) { apu.pulse2_step = (uint8_t)((apu.pulse2_step + s) & 7); });
    const bool tri_runs = apu.len[2].len_counter && apu.tri_linear;
    timer_run(apu.tri_timer, apu.tri_period, n, [tri_runs](uint64_t s) {
        if (tri_runs)
            apu.tri_step = (uint8_t)((apu.tri_step + s) & 31);
    });
    {
        const uint32_t P = apu.noise_period ? apu.noise_period : 65536u;
        if (apu.noise_timer < n) {
            uint64_t q = (uint64_t)n - apu.noise_timer - 1;
            apu.noise_timer = (uint16_t)(P - 1 - (q % P));
            noise_steps(1 + q / P);
        } else {
            apu.noise_timer = (uint16_t)(apu.noise_timer - n);
        }
    }
    sequencer_count(n, (uint32_t)k);
    if (audio.unobserved) {
        unobserved_output_cycles += n;
    } else if (audio.synthesis == 1) {
        // No level changes inside the span: only the samples that fall due are emitted.
        audio.band_time += n;
        const double pos = (double)(audio.band_time - 1) / audio.cycles_per_sample;
        while ((double)(audio.band_next + 32) <= pos) {
            double &slot = audio.band_delta[audio.band_next & (AUDIO_BAND_HISTORY - 1)];
            audio.band_sum += slot;
            slot = 0.0;
            audio_emit(audio.band_sum);
            audio.band_next++;
        }
    } else {
        const double level = audio.mix_level + hw_cart_audio_level();
        for (uint32_t i = 0; i < n; i++)
            audio_output_cycle(level);
    }
    apu_native_event_spans += 1;
    apu_native_event_cycles += n;
    apu.put ^= (uint8_t)(n & 1);
}

// Advances the unit with output off by n cycles found by quiet_span_search: what n single
// cycles would do (the DMC timer on get cycles, the sequencer count, the halt latches).
void quiet_run(uint32_t n)
{
    const uint32_t k = (n - apu.put + 1) / 2;
    sequencer_count(n, k);
    apu_native_event_spans += 1;
    apu_native_event_cycles += n;
    apu.put ^= (uint8_t)(n & 1);
}

// Runs n cycles, by constant-output spans (output on) or quiet spans (output off) where
// possible; returns the cycles run one by one.
uint64_t run_cycles(uint32_t n)
{
    uint64_t single = 0;
    const bool quiet = !audio.enabled;
    while (n) {
        const uint32_t span = quiet ? quiet_span_search(n) : span_search(n);
        if (span == 0) {
            apu_cycle_run();
            single++;
            n--;
        } else if (quiet) {
            quiet_run(span);
            n -= span;
        } else {
            constant_output_run(span);
            n -= span;
        }
    }
    return single;
}

int32_t next_deadline(void)
{
    if (apu.implicit_abort_armed || apu.dmc_dma || dmc_delay_counting() || apu.dmc_dma_cooldown || apu.implicit_abort ||
        apu.oam_dma || apu.frame_irq_clear || apu.reset_delay >= 0)
        return 1;
    int64_t d = 32768;
    if (!apu.five_step && !apu.irq_inhibit)
        d = apu.counter <= 29827 ? 29828 - apu.counter : 1;
    if (apu.dmc_bytes != 0 && !(apu.dmc_timer & 1)) {
        int64_t c = 1;
        if (apu.dmc_bits != 0)
            c = (int64_t)(apu.dmc_bits - 1) * apu.dmc_rate + apu.put - 1 + (apu.dmc_timer ? apu.dmc_timer : 65536);
        if (c < d)
            d = c;
    }
    return d < 1 ? 1 : (int32_t)d;
}

// The batch over n cycles (sync steps 1-4).
void run_batch(uint32_t n)
{
    operation_running = 1;
    uint64_t single = run_cycles(n);
    hr_apu_calls += single;
    if (audio.enabled)
        hr_audio_cycles += single;
    operation_running = 0;
    apu_operation_deadline = next_deadline();
    apu_machine::clock_recheck();
}
} // namespace

bool rez_apu_operation_available(void) { return operation_eligible != 0; }

bool rez_apu_operation_select(bool on)
{
    if (on && !operation_eligible)
        return false;
    apu_operation_sync();
    apu_operation_deadline = 1;
    apu_operation_active = on ? 1 : 0;
    apu_machine::clock_recheck();
    return true;
}

void apu_operation_sync(void)
{
    if (operation_running || apu_operation_pending == 0)
        return;
    uint32_t n = apu_operation_pending;
    apu_operation_pending = 0;
    apu_machine::clock_recheck();
    apu_machine::inputs_changed();
    run_batch(n);
}

void apu_operation_power_on(void)
{
    apu_operation_pending = 0;
    apu_operation_deadline = 1;
    apu_machine::clock_recheck();
    operation_running = 0;
    apu_native_event_cycles = 0;
    apu_native_event_spans = 0;
    const char *why = nullptr;
    if (std::fegetround() != FE_TONEAREST)
        why = "rounding_mode";
    else if (hw_region_timing.pal)
        why = "region";
    else if (hw_cart.cpu_clocked || hw_cart.late_clock)
        why = "board";
    operation_eligible = why ? 0 : 1;
    apu_operation_active = operation_eligible;
    apu_machine::clock_recheck();
    operation_decline = why ? why : "none";
}

void apu_native_interval_run(uint32_t n)
{
    hr_apu_iv_cycles += n;
    if (apu_operation_active) {
        uint64_t total = (uint64_t)apu_operation_pending + n;
        if ((int64_t)total < (int64_t)apu_operation_deadline || operation_running || total == 0) {
            apu_operation_pending = (uint32_t)total;
            apu_machine::clock_recheck();
            return;
        }
        apu_operation_pending = 0;
        run_batch((uint32_t)total);
        return;
    }
    uint64_t single = 0;
    if (n >= 8 && !apu.strobe && !hw_cart.cpu_clocked)
        single = run_cycles(n);
    else {
        for (uint32_t i = 0; i < n; i++)
            apu_cycle_run();
        single = n;
    }
    hr_apu_calls += single;
    if (audio.enabled)
        hr_audio_cycles += single;
}

uint32_t apu_native_interval_limit(uint32_t n)
{
    if (apu_operation_active && (int64_t)apu_operation_pending >= (int64_t)apu_operation_deadline)
        apu_operation_sync();
    if (apu.dmc_bytes == 0 || (apu.dmc_timer & 1))
        return n;
    if (apu.dmc_bits == 0)
        return 0;
    uint64_t timer = apu.dmc_timer ? apu.dmc_timer : 65536;
    uint64_t e = (uint64_t)(apu.dmc_bits - 1) * apu.dmc_rate + apu.put + timer - 2;
    if (apu_operation_active) {
        if (apu_operation_pending >= e)
            return 0;
        e -= apu_operation_pending;
    }
    return e < n ? (uint32_t)e : n;
}

bool apu_native_transfer_ready(void)
{
    if (apu_operation_active && (int64_t)apu_operation_pending >= (int64_t)apu_operation_deadline)
        apu_operation_sync();
    if (apu.dmc_dma || dmc_delay_counting() || apu.implicit_abort || apu.implicit_abort_armed || apu.frame_irq_out ||
        apu.dmc_irq)
        return false;
    return apu.irq_inhibit || (apu.five_step && !apu.frame_irq);
}

bool apu_native_interval_ready(void) { return !apu.oam_dma && apu_native_transfer_ready(); }

bool apu_native_masked_irq_ready(void)
{
    if (apu_operation_active && (int64_t)apu_operation_pending >= (int64_t)apu_operation_deadline)
        apu_operation_sync();
    return apu.frame_irq && apu.frame_irq_out && !apu.irq_inhibit && apu.reset_delay < 0 && !apu.five_step &&
           !apu.frame_irq_clear && !apu.dmc_irq && apu.dmc_bytes == 0 && !dmc_delay_counting() && !apu.implicit_abort &&
           !apu.implicit_abort_armed && !apu.oam_dma && !apu.dmc_dma;
}

int hr_apu_block_reason(void)
{
    if (apu.oam_dma)
        return 1;
    if (apu.dmc_dma || dmc_delay_counting() || apu.implicit_abort || apu.implicit_abort_armed || apu.dmc_irq)
        return 2;
    if (apu.frame_irq_out)
        return 3;
    if (apu.irq_inhibit)
        return 4;
    if (!apu.five_step)
        return 3;
    return apu.frame_irq ? 3 : 4;
}

void hr_apu_print(void)
{
    apu_operation_sync();
    hr_print("HR_apu apu_cycle_calls=%llu interval_cycles=%llu constant_skipped_cycles=%llu "
             "constant_spans=%llu audio_on_cycles=%llu irq_inhibit=%u five_step=%u dmc_playing=%u\n",
             (unsigned long long)hr_apu_calls, (unsigned long long)hr_apu_iv_cycles,
             (unsigned long long)apu_native_event_cycles, (unsigned long long)apu_native_event_spans,
             (unsigned long long)hr_audio_cycles, apu.irq_inhibit, apu.five_step, apu.dmc_playing);
    const char *decline = !operation_eligible ? operation_decline : apu_operation_active ? "none" : "session_policy";
    hr_print("HR_apu_operation built=1 eligible=%u active=%u decline=%s board=%u\n", operation_eligible,
             apu_operation_active, decline, (unsigned)hw_cart.mapper);
    // The picture: every frame drawn, or left undrawn because nothing observed it (all of them
    // or some).
    const char *picture = pn_hr_frames_undrawn == 0 ? "produced"
                          : pn_hr_frames_drawn == 0 ? "undrawn"
                                                    : "partly_undrawn";
    hr_print("HR_unobserved audio_output_cycles=%llu spans=%llu now=%u picture=%s\n",
             (unsigned long long)unobserved_output_cycles, (unsigned long long)unobserved_spans, audio.unobserved,
             picture);
}

void apu_debug_set_dmc_timer(uint16_t t)
{
    apu_operation_sync();
    apu.dmc_timer = t;
    apu_operation_deadline = 1;
    apu_machine::clock_recheck();
}

void apu_debug_set_noise(uint16_t lfsr, uint16_t timer)
{
    apu_operation_sync();
    audio_mark_dirty();
    apu.noise_lfsr = lfsr;
    apu.noise_timer = timer;
}

void apu_debug_dmc(uint8_t out[14])
{
    apu_operation_sync();
    out[0] = (uint8_t)apu.dmc_addr;
    out[1] = (uint8_t)(apu.dmc_addr >> 8);
    out[2] = (uint8_t)apu.dmc_bytes;
    out[3] = (uint8_t)(apu.dmc_bytes >> 8);
    out[4] = (uint8_t)apu.dmc_timer;
    out[5] = (uint8_t)(apu.dmc_timer >> 8);
    out[6] = apu.dmc_buffer;
    out[7] = apu.dmc_have_buffer;
    out[8] = apu.dmc_shifter;
    out[9] = apu.dmc_bits;
    out[10] = apu.dmc_out_silent;
    out[11] = apu.dmc_playing;
    out[12] = apu.dmc_enable;
    out[13] = apu.dmc_dma;
}
