// Deferred operation of the sound unit and the questions the native-interval machinery asks.
// Deferred batching is not offered in this build: every counted cycle runs at once, so the
// clock calls apu_cycle for every CPU cycle.
#include "hw/hw_apu_internal.h"

#include "core/hw_cart.h"
#include "core/hw_profile.h"

// Runs batches of sound-unit cycles and answers how far the CPU side can proceed without a sample
// fetch or interrupt change. With apu_operation_active clear, apu_native_interval_run executes its
// cycles at once; with it set they gather in apu_operation_pending until the deadline, and
// apu_operation_sync runs them. The apu record lags by the pending count, so printing and the
// debug accessors sync before they touch it. Power-on clears the eligibility that
// rez_apu_operation_select requires, which leaves the immediate path in use.
uint8_t apu_operation_active;
uint32_t apu_operation_pending;
// At 1, a single pending cycle is already due.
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
}  // namespace

bool rez_apu_operation_available(void) { return operation_eligible != 0; }

bool rez_apu_operation_select(bool on) {
    if (on && !operation_eligible) return false;
    apu_operation_sync();
    apu_operation_deadline = 1;
    apu_operation_active = on ? 1 : 0;
    return true;
}

void apu_operation_sync(void) {
    // A nested call during the loop below returns at once.
    if (operation_running || apu_operation_pending == 0) return;
    operation_running = 1;
    uint32_t n = apu_operation_pending;
    // Cleared before the loop, so cycles added while it runs stay pending for the next sync.
    apu_operation_pending = 0;
    for (uint32_t i = 0; i < n; i++) apu_cycle_run();
    hr_apu_calls += n;
    if (audio.enabled) hr_audio_cycles += n;
    operation_running = 0;
    apu_operation_deadline = 1;
}

void apu_operation_power_on(void) {
    // Pending cycles are dropped here, not run.
    apu_operation_pending = 0;
    apu_operation_deadline = 1;
    operation_running = 0;
    apu_native_event_cycles = 0;
    apu_native_event_spans = 0;
    // Batching needs the span search, which this build leaves out: run every cycle.
    operation_eligible = 0;
    apu_operation_active = 0;
    operation_decline = "session_policy";
}

void apu_native_interval_run(uint32_t n) {
    hr_apu_iv_cycles += n;
    if (apu_operation_active) {
        apu_operation_pending += n;
        // Both sides are widened to signed 64 bits; in a plain unsigned comparison a negative
        // deadline would look huge and the batch would not come due.
        if ((int64_t)apu_operation_pending >= (int64_t)apu_operation_deadline) apu_operation_sync();
        return;
    }
    for (uint32_t i = 0; i < n; i++) apu_cycle_run();
    hr_apu_calls += n;
    if (audio.enabled) hr_audio_cycles += n;
}

uint32_t apu_native_interval_limit(uint32_t n) {
    if (apu_operation_active && (int64_t)apu_operation_pending >= (int64_t)apu_operation_deadline)
        apu_operation_sync();
    if (apu.dmc_bytes == 0 || (apu.dmc_timer & 1)) return n;
    if (apu.dmc_bits == 0) return 0;
    uint64_t timer = apu.dmc_timer ? apu.dmc_timer : 65536;
    // Counts the cycles left before the sample unit needs its next byte. The timer is even and at
    // least 2 here, and dmc_bits is nonzero, so nothing underflows. With 3 bits, rate 428, put 0
    // and timer 100 the result is 2 * 428 + 100 - 2 = 954, so a request for 1000 is cut to 954.
    uint64_t e = (uint64_t)(apu.dmc_bits - 1) * apu.dmc_rate + apu.put + timer - 2;
    if (apu_operation_active) {
        if (apu_operation_pending >= e) return 0;
        // The apu fields describe the moment before the pending cycles, so those are taken off the
        // distance.
        e -= apu_operation_pending;
    }
    return e < n ? (uint32_t)e : n;
}

bool apu_native_transfer_ready(void) {
    if (apu_operation_active && (int64_t)apu_operation_pending >= (int64_t)apu_operation_deadline)
        apu_operation_sync();
    if (apu.dmc_dma || dmc_delay_counting() || apu.implicit_abort || apu.implicit_abort_armed ||
        apu.frame_irq_out || apu.dmc_irq)
        return false;
    // No frame interrupt can arise if it is inhibited, or if the five-step sequence runs with the
    // flag already clear.
    return apu.irq_inhibit || (apu.five_step && !apu.frame_irq);
}

bool apu_native_interval_ready(void) { return !apu.oam_dma && apu_native_transfer_ready(); }

// True when the frame interrupt is already raised and nothing under way could change that: no
// sample bytes, delays, transfers or pending clear.
bool apu_native_masked_irq_ready(void) {
    if (apu_operation_active && (int64_t)apu_operation_pending >= (int64_t)apu_operation_deadline)
        apu_operation_sync();
    return apu.frame_irq && apu.frame_irq_out && !apu.irq_inhibit && apu.reset_delay < 0 &&
           !apu.five_step && !apu.frame_irq_clear && !apu.dmc_irq && apu.dmc_bytes == 0 &&
           !dmc_delay_counting() && !apu.implicit_abort && !apu.implicit_abort_armed &&
           !apu.oam_dma && !apu.dmc_dma;
}

// The first match wins: 1 sprite transfer, 2 sample unit, 3 frame interrupt, 4 no obstacle here.
// Code 4 matches the conditions under which apu_native_interval_ready returns true.
int hr_apu_block_reason(void) {
    if (apu.oam_dma) return 1;
    if (apu.dmc_dma || dmc_delay_counting() || apu.implicit_abort || apu.implicit_abort_armed ||
        apu.dmc_irq)
        return 2;
    if (apu.frame_irq_out) return 3;
    if (apu.irq_inhibit) return 4;
    if (!apu.five_step) return 3;
    return apu.frame_irq ? 3 : 4;
}

void hr_apu_print(void) {
    apu_operation_sync();
    hr_print("HR_apu apu_cycle_calls=%llu interval_cycles=%llu constant_skipped_cycles=%llu "
                "constant_spans=%llu audio_on_cycles=%llu irq_inhibit=%u five_step=%u dmc_playing=%u\n",
                (unsigned long long)hr_apu_calls, (unsigned long long)hr_apu_iv_cycles,
                (unsigned long long)apu_native_event_cycles, (unsigned long long)apu_native_event_spans,
                (unsigned long long)hr_audio_cycles, apu.irq_inhibit, apu.five_step, apu.dmc_playing);
    const char *decline = !operation_eligible ? operation_decline
                          : apu_operation_active ? "none" : "session_policy";
    hr_print("HR_apu_operation built=1 eligible=%u active=%u decline=%s board=%u\n",
                operation_eligible, apu_operation_active, decline, (unsigned)hw_cart.mapper);
    hr_print("HR_unobserved audio_output_cycles=%llu spans=%llu now=%u picture=produced\n",
                (unsigned long long)unobserved_output_cycles, (unsigned long long)unobserved_spans,
                audio.unobserved);
}

void apu_debug_set_dmc_timer(uint16_t t) {
    apu_operation_sync();
    apu.dmc_timer = t;
    // The sync leaves the deadline alone when nothing was pending, so it is reset here as well.
    apu_operation_deadline = 1;
}

void apu_debug_set_noise(uint16_t lfsr, uint16_t timer) {
    apu_operation_sync();
    audio_mark_dirty();
    apu.noise_lfsr = lfsr;
    apu.noise_timer = timer;
}

void apu_debug_dmc(uint8_t out[14]) {
    apu_operation_sync();
    // 16-bit values go low byte first: address 0xC040 gives 0x40, then 0xC0.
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
