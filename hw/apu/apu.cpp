// Sound unit: registers, channels, frame sequencer, controller ports.
// Every CPU cycle advances it by one sound-unit cycle (apu_cycle_run); the CPU bus reaches its
// registers through apu_write, apu_read_status and apu_read_controller.
#include "hw/apu/hw_apu_internal.h"

#include <cstring>

// The single record that this unit works on. The hash and the dump read it as raw bytes at the
// offsets in apu_fields, so moving a member means changing its row there too.
apu_state apu;

// Each row holds a name, a byte offset and a size in bytes. Row order matters because
// apu_state_hash folds the bytes in this order, which is not strictly by offset. The generator
// fields of the pulse, triangle and noise channels have no row, so a difference in them alone
// changes neither hash nor dump.
const state_field apu_fields[APU_FIELD_COUNT] = {
    {"put", 0, 1},
    {"five_step", 1, 1},
    {"irq_inhibit", 2, 1},
    {"reset_delay", 3, 1},
    {"counter", 4, 2},
    {"quarter", 6, 1},
    {"half", 7, 1},
    {"frame_irq", 8, 1},
    {"frame_irq_clear", 9, 1},
    {"frame_irq_out", 10, 1},
    {"len", 11, 20},
    {"reg", 31, 16},
    {"dmc_irq_enable", 47, 1},
    {"dmc_loop", 48, 1},
    {"dmc_irq", 49, 1},
    {"dmc_rate", 50, 2},
    {"dmc_timer", 52, 2},
    {"dmc_level", 54, 1},
    {"dmc_sample_addr", 56, 2},
    {"dmc_sample_len", 58, 2},
    {"dmc_bytes", 60, 2},
    {"dmc_addr", 62, 2},
    {"dmc_buffer", 64, 1},
    {"dmc_shifter", 68, 1},
    {"dmc_have_buffer", 67, 1},
    {"dmc_out_silent", 69, 1},
    {"dmc_bits", 65, 1},
    {"dmc_silent", 66, 1},
    {"dmc_playing", 70, 1},
    {"dmc_enable", 71, 1},
    {"dmc_enable_delay", 72, 1},
    {"dmc_start_delay", 73, 1},
    {"dmc_dma_cooldown", 74, 1},
    {"implicit_abort", 75, 1},
    {"implicit_abort_armed", 76, 1},
    {"dmc_dma", 77, 1},
    {"dmc_dma_halt", 78, 1},
    {"oam_dma", 79, 1},
    {"oam_dma_first", 80, 1},
    {"oam_dma_halt", 81, 1},
    {"oam_dma_aligned", 82, 1},
    {"oam_dma_page", 83, 1},
    {"oam_dma_index", 84, 1},
    {"oam_dma_value", 85, 1},
    {"strobe", 86, 1},
    {"strobed", 87, 1},
    {"shift", 88, 2},
    {"shift_delay", 90, 2},
    {"buttons", 92, 2},
};

// Indexed by the upper five bits of the written value: 0x08 selects entry 1, a length of 254.
const uint8_t length_table[32] = {10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
                                  12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30};
const uint16_t noise_period_table[16] = {4, 8, 16, 32, 64, 96, 128, 160, 202, 254, 380, 508, 762, 1016, 2034, 4068};
const uint16_t noise_period_table_pal[16] = {4, 8, 14, 30, 60, 88, 118, 148, 188, 236, 354, 472, 708, 944, 1890, 3778};
// Every rate is even because the DMC timer drops by 2 on each get cycle and must land exactly on
// 0.
const uint16_t dmc_rate_table[16] = {428, 380, 340, 320, 286, 254, 226, 214, 190, 160, 142, 128, 106, 84, 72, 54};
const uint16_t dmc_rate_table_pal[16] = {398, 354, 316, 298, 276, 236, 210, 198, 176, 148, 132, 118, 98, 78, 66, 50};

namespace {

// The ten bytes of one pulse channel, seen through references so both pulses share code.
struct pulse_ref {
    uint16_t &period;
    uint16_t &timer;
    uint8_t &step;
    uint8_t &env_start;
    uint8_t &env_divider;
    uint8_t &env_decay;
    uint8_t &sweep_divider;
    uint8_t &sweep_reload;
    uint8_t &reg0; // $4000 / $4004
    uint8_t &reg1; // $4001 / $4005
    int index;     // 0 pulse 1, 1 pulse 2
};

// The result holds references, so passing it by value, as sweep_clock does, still changes the
// fields of apu.
pulse_ref pulse(int n)
{
    if (n == 0)
        return {apu.pulse1_period,
                apu.pulse1_timer,
                apu.pulse1_step,
                apu.pulse1_env_start,
                apu.pulse1_env_divider,
                apu.pulse1_env_decay,
                apu.pulse1_sweep_divider,
                apu.pulse1_sweep_reload,
                apu.reg[0],
                apu.reg[1],
                0};
    return {apu.pulse2_period,
            apu.pulse2_timer,
            apu.pulse2_step,
            apu.pulse2_env_start,
            apu.pulse2_env_divider,
            apu.pulse2_env_decay,
            apu.pulse2_sweep_divider,
            apu.pulse2_sweep_reload,
            apu.reg[4],
            apu.reg[5],
            1};
}

// One bit per step, with step 0 in bit 7. 0x40 is high for one step of eight, 0x60 for two, 0x78
// for four and 0x9F for six.
const uint8_t duty_patterns[4] = {0x40, 0x60, 0x78, 0x9F};

enum { LEN_PULSE1 = 0, LEN_PULSE2 = 1, LEN_TRI = 2, LEN_NOISE = 3 };

// Frame-sequencer timing of one region.
struct frame_timing {
    uint16_t q1, h1, q2;       // first quarter, first half, second quarter
    uint16_t flag, last, wrap; // four-step: frame flag, half + flag + raise, wrap
    uint16_t h5, wrap5;        // five-step: last half, wrap
};
// Values of apu.counter, compared for equality in frame_sequencer. The largest, 41566, is also the
// highest counter apu_state_validate accepts, so the two must change together.
const frame_timing frame_ntsc = {7457, 14913, 22371, 29828, 29829, 29830, 37281, 37282};
const frame_timing frame_pal = {8313, 16627, 24939, 33252, 33253, 33254, 41565, 41566};

// When subtracting, pulse 1 goes one lower than pulse 2. With period 0x100 and shift 2 the change
// is 0x40, giving 0xBF for pulse 1, 0xC0 for pulse 2 and 0x140 when adding. Pulse 1 stops at 0
// instead of wrapping below it.
uint16_t sweep_target(const pulse_ref &p)
{
    uint8_t r = p.reg1;
    uint16_t period = p.period;
    uint16_t delta = (uint16_t)(period >> (r & 7));
    if (r & 0x08) {
        if (p.index == 0)
            return period >= delta + 1 ? (uint16_t)(period - delta - 1) : 0;
        return (uint16_t)(period - delta);
    }
    return (uint16_t)(period + delta);
}

// A start request waits for the next quarter clock, which sets the decay to 15. Otherwise the
// divider counts down and the decay drops once per reg low bits plus one clocks: a value of 3
// gives one step every four clocks. Bit 0x20 makes the decay wrap from 0 to 15.
void envelope_clock(uint8_t reg, uint8_t &start, uint8_t &divider, uint8_t &decay)
{
    if (start) {
        start = 0;
        decay = 15;
        divider = reg & 15;
    } else if (divider == 0) {
        divider = reg & 15;
        if (decay)
            decay--;
        else if (reg & 0x20)
            decay = 15;
    } else {
        divider--;
    }
}

void quarter_clock(void)
{
    // Cleared before the audio test so that a request from $4017 is used up even while sound is
    // off.
    apu.quarter = 0;
    if (!audio.enabled)
        return;
    audio_mark_dirty();
    for (int n = 0; n < 2; n++) {
        pulse_ref p = pulse(n);
        envelope_clock(p.reg0, p.env_start, p.env_divider, p.env_decay);
    }
    envelope_clock(apu.reg[12], apu.noise_env_start, apu.noise_env_divider, apu.noise_env_decay);
    // The reload flag is tested before it is cleared, so a write to $400B always gets one reload.
    // While bit 7 of reg[8] is set the flag stays, and the counter is reloaded at every quarter
    // clock.
    if (apu.tri_linear_reload)
        apu.tri_linear = apu.reg[8] & 0x7F;
    else if (apu.tri_linear)
        apu.tri_linear--;
    if (!(apu.reg[8] & 0x80))
        apu.tri_linear_reload = 0;
}

// The period changes only on a clock that finds the divider at 0, and only with sweep enabled, a
// nonzero shift, a period of at least 8 and a target that fits 11 bits. A reload request that
// arrives while the divider is running restarts it without touching the period.
void sweep_clock(pulse_ref p)
{
    uint8_t r = p.reg1;
    if (p.sweep_divider == 0) {
        uint16_t target = sweep_target(p);
        if ((r & 0x80) && (r & 7) && p.period >= 8 && target <= 0x7FF)
            p.period = target;
        p.sweep_reload = 0;
        p.sweep_divider = (r >> 4) & 7;
    } else {
        p.sweep_divider--;
        if (p.sweep_reload) {
            p.sweep_reload = 0;
            p.sweep_divider = (r >> 4) & 7;
        }
    }
}

void half_clock(void)
{
    // Only the sweeps depend on sound being on. The length counters below must run regardless,
    // because apu_read_status reports them.
    if (audio.enabled) {
        sweep_clock(pulse(0));
        sweep_clock(pulse(1));
    }
    for (apu_length &l : apu.len) {
        // A load that meets a half clock counts only if the counter is 0. With a load of 10
        // pending, a counter of 0 becomes 10 and the flag, still set, blocks the decrement below;
        // a counter of 5 drops the load and goes to 4.
        if (l.len_reload) {
            if (l.len_counter == 0)
                l.len_counter = l.len_reload_value;
            else
                l.len_reload = 0;
        }
        if (!l.len_enabled)
            l.len_counter = 0;
        else if (l.len_counter && !l.len_reload && !l.len_halt)
            l.len_counter--;
    }
    audio_mark_dirty();
}

// DMC output unit, clocked when its timer reaches 0 on a get cycle. cooldown is
// dmc_dma_cooldown as it was at the start of the cycle.
void dmc_output_clock(uint8_t cooldown)
{
    // The level moves by 2 and stays within 0 to 127: 125 becomes 127, 126 does not rise and 1
    // does not fall.
    if (!apu.dmc_out_silent) {
        if (apu.dmc_shifter & 1) {
            if (apu.dmc_level <= 125)
                apu.dmc_level += 2;
        } else if (apu.dmc_level >= 2) {
            apu.dmc_level -= 2;
        }
    }
    apu.dmc_shifter >>= 1;
    // A count of 0, which apu_state_validate accepts, starts a new byte here instead of wrapping
    // to 255.
    if (apu.dmc_bits)
        apu.dmc_bits--;
    if (apu.dmc_bits != 0)
        return;
    apu.dmc_bits = 8;
    // At a byte boundary the buffer moves to the shifter and becomes free for the next fetch. With
    // no byte waiting, the level is held for the next eight output clocks.
    if (!apu.dmc_have_buffer) {
        apu.dmc_out_silent = 1;
    } else {
        apu.dmc_out_silent = 0;
        apu.dmc_shifter = apu.dmc_buffer;
        apu.dmc_have_buffer = 0;
    }
    // No request is made while one is outstanding, nor when the cooldown stood at 2 as the cycle
    // began.
    bool may_request = !apu.dmc_dma && cooldown != 2;
    if (apu.dmc_bytes == 0) {
        if (!apu.implicit_abort_armed) {
            // Tells write_status that the channel has run dry, so that a restart schedules its own
            // first fetch.
            apu.dmc_silent = 1;
            return;
        }
        // An armed abort still raises a request although no bytes are left, and is used up at this
        // boundary.
        if (may_request) {
            apu.dmc_dma = 1;
            apu_machine::clock_recheck();
            apu.dmc_dma_halt = 1;
        }
        apu.implicit_abort = 1;
        apu_machine::clock_recheck();
        apu.implicit_abort_armed = 0;
        apu.dmc_silent = 0;
        return;
    }
    if (may_request) {
        apu.dmc_dma = 1;
        apu_machine::clock_recheck();
        apu.dmc_dma_halt = 1;
    }
    if (apu.implicit_abort_armed) {
        apu.implicit_abort = 1;
        apu_machine::clock_recheck();
        apu.implicit_abort_armed = 0;
    }
    apu.dmc_silent = 0;
}

// Only latches the value. frame_sequencer applies it in the next cycle it runs, once it is known
// whether a half clock falls in that cycle. A disabled channel ignores the load.
void length_load(int ch, uint8_t v)
{
    apu_length &l = apu.len[ch];
    if (!l.len_enabled)
        return;
    l.len_reload = 1;
    l.len_reload_value = length_table[v >> 3];
}

// The length bits act at once, but the DMC bit goes through dmc_enable_delay: dmc_playing follows,
// and the remaining bytes are dropped, only when apu_cycle_run has counted the delay down.
void write_status(uint8_t v)
{
    apu.dmc_enable = (v >> 4) & 1;
    for (int ch = 0; ch < 4; ch++) {
        apu.len[ch].len_enabled = (v >> ch) & 1;
        if (!apu.len[ch].len_enabled)
            apu.len[ch].len_counter = 0;
    }
    uint16_t t = apu.dmc_timer;
    bool put = apu.put != 0;
    // apu.put already holds the phase of the next cycle to run, so the delay is chosen by the
    // phase that cycle will have.
    apu.dmc_enable_delay = put ? 3 : 4;
    bool abort_phase = (!put && t == 10) || (put && t == 8);
    // Disabling takes longer in two timer positions: 5 when the timer holds a full rate before a
    // put cycle, and 6 when a get cycle is about to bring it from 2 to 0.
    if (!(v & 0x10)) {
        apu.dmc_irq = 0;
        if (put && apu.dmc_rate == t)
            apu.dmc_enable_delay = 5;
        if (!put && t == 2)
            apu.dmc_enable_delay = 6;
    } else if (apu.dmc_bytes != 0) {
        apu.dmc_irq = 0;
        if (abort_phase)
            apu.implicit_abort_armed = 1;
    } else {
        // The sample restarts only when no bytes are left; enabling the channel while it plays
        // keeps its position.
        apu.dmc_bytes = apu.dmc_sample_len;
        apu.dmc_addr = apu.dmc_sample_addr;
        // The first fetch then comes on the second put cycle instead of waiting for the next byte
        // boundary.
        if (apu.dmc_silent)
            apu.dmc_start_delay = 2;
        apu.dmc_irq = 0;
        if (abort_phase)
            apu.implicit_abort_armed = 1;
    }
}

void write_frame_counter(uint8_t v)
{
    apu.five_step = (v >> 7) & 1;
    apu.irq_inhibit = (v >> 6) & 1;
    if (v & 0x80) {
        // These are requests that frame_sequencer serves in the next cycle, well before the
        // delayed restart of the counter.
        apu.quarter = 1;
        apu.half = 1;
    }
    if (v & 0x40) {
        apu.frame_irq = 0;
        apu.frame_irq_out = 0;
    }
    // The restart happens when the delay passes 0, so 3 takes four cycles and 4 takes five. From a
    // put or a get cycle alike, the counter therefore restarts in a get cycle.
    apu.reset_delay = apu.put ? 3 : 4;
}

// Runs once per cycle in a fixed order: pending restart, counter events, envelope and length
// clocks, length loads, halt flags. Later steps rely on what the earlier ones did in the same
// cycle.
void frame_sequencer(void)
{
    bool skip = false;
    if (apu.reset_delay >= 0) {
        apu.reset_delay--;
        // -1 means no restart is pending. The restart cycle itself counts as 1 and skips the
        // comparisons.
        if (apu.reset_delay == -1) {
            apu.counter = 1;
            skip = true;
        }
    }
    int event = 0; // 0 none, 1 quarter, 2 half (with quarter)
    if (!skip) {
        const frame_timing &ft = apu_machine::pal() ? frame_pal : frame_ntsc;
        uint16_t c = ++apu.counter;
        if (c == ft.q1 || c == ft.q2) {
            event = 1;
        } else if (c == ft.h1) {
            event = 2;
        } else if (!apu.five_step) {
            // In four-step mode the frame flag is set on three cycles in a row, 29828 to 29830 for
            // NTSC. With the interrupt inhibited it is still readable on the first two and is
            // cleared at the wrap.
            if (c == ft.flag) {
                apu.frame_irq = 1;
            } else if (c == ft.last) {
                event = 2;
                apu.frame_irq = 1;
                if (!apu.irq_inhibit)
                    apu.frame_irq_out = 1;
            } else if (c == ft.wrap) {
                apu.frame_irq = apu.irq_inhibit ? 0 : 1;
                if (!apu.irq_inhibit)
                    apu.frame_irq_out = 1;
                apu.counter = 0;
            }
        } else {
            if (c == ft.h5)
                event = 2;
            else if (c == ft.wrap5)
                apu.counter = 0;
        }
    }
    bool half_ran = false;
    if (event == 1) {
        quarter_clock();
    } else if (event == 2) {
        quarter_clock();
        half_clock();
        half_ran = true;
    } else if (apu.quarter) {
        quarter_clock();
        if (apu.half) {
            half_clock();
            half_ran = true;
        }
    } else if (apu.half) {
        half_clock();
        half_ran = true;
    }
    // Without a half clock a pending load simply takes effect; with one, half_clock has already
    // decided its fate.
    if (!half_ran) {
        for (apu_length &l : apu.len) {
            if (l.len_reload) {
                l.len_counter = l.len_reload_value;
                l.len_reload = 0;
            }
        }
    }
    // Copied after the half clock, so a changed halt bit affects the next half clock and not the
    // one in this cycle.
    apu.len[LEN_PULSE1].len_halt = (apu.reg[0] >> 5) & 1;
    apu.len[LEN_PULSE2].len_halt = (apu.reg[4] >> 5) & 1;
    apu.len[LEN_TRI].len_halt = (apu.reg[8] >> 7) & 1;
    apu.len[LEN_NOISE].len_halt = (apu.reg[12] >> 5) & 1;
    apu.half = 0;
}

// Shifts a 15-bit register right and feeds bit 0 xor bit 1, or bit 6 in the short mode, into bit
// 14. From 1 the next value is 0x4000. A value of 0 would never change, which is why power-on
// starts it at 1.
void noise_step(void)
{
    uint16_t r = apu.noise_lfsr;
    uint16_t other = (apu.reg[14] & 0x80) ? (uint16_t)((r >> 6) & 1) : (uint16_t)((r >> 1) & 1);
    uint16_t fb = (uint16_t)((r & 1) ^ other);
    apu.noise_lfsr = (uint16_t)((r >> 1) | (fb << 14));
}

void channel_timers(bool get)
{
    // The pulse timers run every other cycle, so one step lasts 2 * (period + 1) cycles. Noise and
    // triangle count every cycle.
    if (get) {
        for (int n = 0; n < 2; n++) {
            pulse_ref p = pulse(n);
            if (p.timer == 0) {
                p.timer = p.period;
                p.step = (p.step + 1) & 7;
                if (apu.len[n].len_counter && p.period >= 8)
                    audio_mark_dirty();
            } else {
                p.timer--;
            }
        }
    }
    if (apu.noise_timer == 0) {
        if (apu.len[LEN_NOISE].len_counter)
            audio_mark_dirty();
        noise_step();
        // One less than the period because the cycle that finds 0 also counts: a period of 4 runs
        // 3, 2, 1, 0.
        apu.noise_timer = (uint16_t)(apu.noise_period - 1);
    } else {
        apu.noise_timer--;
    }
    if (apu.tri_timer == 0) {
        apu.tri_timer = apu.tri_period;
        // A stopped triangle keeps its step, so its output holds the last level instead of jumping
        // to 0.
        if (apu.len[LEN_TRI].len_counter && apu.tri_linear)
            apu.tri_step = (apu.tri_step + 1) & 31;
    } else {
        apu.tri_timer--;
    }
    // Below a period of 2 the step still advances but the output is held. The 32 steps go down
    // from 15 to 0 and back up to 15.
    if (apu.tri_period >= 2) {
        uint8_t s = apu.tri_step & 31;
        uint8_t level = s < 16 ? (uint8_t)(15 - s) : (uint8_t)(s - 16);
        if (level != apu.tri_output) {
            apu.tri_output = level;
            audio_mark_dirty();
        }
    }
}

} // namespace

void apu_cycle(void)
{
    hr_apu_calls++;
    if (audio.enabled)
        hr_audio_cycles++;
    apu_machine::inputs_changed();
    apu_cycle_run();
}

// Every step sees the same put/get phase, since apu.put is flipped only at the end, on both ways
// out.
void apu_cycle_run(void)
{
    const uint8_t put = apu.put;
    // Controller ports.
    if (apu.strobe) {
        apu.shift_delay[0] = apu.shift_delay[1] = 0;
        // The buttons are latched once, on a get cycle. A read clears strobed, so with the strobe
        // held high the next get cycle latches them afresh.
        if (!put && !apu.strobed) {
            apu.shift[0] = apu.buttons[0];
            apu.shift[1] = apu.buttons[1];
            apu.strobed = 1;
        }
    } else {
        for (int port = 0; port < 2; port++) {
            // The shift comes two cycles after a read, and a further read before then restarts the
            // wait, so reads in adjacent cycles see the same bit and shift once. Ones enter from
            // the right, so after eight shifts every read gives 1.
            if (apu.shift_delay[port] && --apu.shift_delay[port] == 0)
                apu.shift[port] = (uint8_t)((apu.shift[port] << 1) | 1);
        }
        if (!put)
            apu.strobed = 0;
    }
    // Put/get work: frame-flag clear and DMC start on put cycles, the DMC timer on get cycles.
    const uint8_t cooldown = apu.dmc_dma_cooldown;
    if (put) {
        // Completes the clear that apu_read_status asked for, which waits for a put cycle.
        if (apu.frame_irq_clear) {
            apu.frame_irq = 0;
            apu.frame_irq_clear = 0;
            apu.frame_irq_out = 0;
        }
        if (apu.dmc_start_delay && --apu.dmc_start_delay == 0 && !apu.dmc_dma) {
            apu.dmc_silent = 0;
            apu.dmc_dma = 1;
            apu_machine::clock_recheck();
            apu.dmc_dma_halt = 1;
        }
    } else {
        apu.dmc_timer = (uint16_t)(apu.dmc_timer - 2);
        if (apu.dmc_timer == 0) {
            apu.dmc_timer = apu.dmc_rate;
            dmc_output_clock(cooldown);
        }
        if (cooldown)
            apu.dmc_dma_cooldown = apu.dmc_dma_cooldown >= 2 ? apu.dmc_dma_cooldown - 2 : 0;
    }
    if (apu.dmc_enable_delay && --apu.dmc_enable_delay == 0) {
        apu.dmc_playing = apu.dmc_enable;
        if (!apu.dmc_playing)
            apu.dmc_bytes = 0;
    }
    // Runs with sound off too, because the CPU can see the length counters and the frame
    // interrupt. Only the channel timers and the mixer are skipped below.
    frame_sequencer();
    if (!audio.enabled) {
        apu.put ^= 1;
        return;
    }
    channel_timers(!put);
    audio_mix_cycle();
    apu.put ^= 1;
}

// The synchronising and invalidating calls come before the first change to apu, as in apu_reset
// and apu_state_ptr. A new register belongs in the switch, after them.
void apu_write(uint16_t addr, uint8_t v)
{
    apu_operation_sync();
    apu_machine::inputs_changed();
    audio_mark_dirty();
    apu_operation_deadline = 1;
    apu_machine::clock_recheck();
    // The raw bytes are kept because envelopes, sweep, halt flags and volumes read them later;
    // registers from $4010 up are decoded straight into fields.
    if (addr >= 0x4000 && addr <= 0x400F)
        apu.reg[addr & 15] = v;
    switch (addr) {
    case 0x4001:
        apu.pulse1_sweep_reload = 1;
        break;
    case 0x4005:
        apu.pulse2_sweep_reload = 1;
        break;
    case 0x4002:
    case 0x4006: {
        pulse_ref p = pulse(addr == 0x4006);
        p.period = (uint16_t)((p.period & 0x700) | v);
        break;
    }
    case 0x4003:
    // Writing 0xFD to $4002 and then 0x08 to $4003 gives period 0x0FD and a length of 254. The
    // running timer is left alone, so the new period counts from its next reload.
    case 0x4007: {
        int n = addr == 0x4007;
        pulse_ref p = pulse(n);
        length_load(n, v);
        p.period = (uint16_t)((p.period & 0xFF) | ((v & 7) << 8));
        p.step = 0;
        p.env_start = 1;
        break;
    }
    case 0x400A:
        apu.tri_period = (uint16_t)((apu.tri_period & 0x700) | v);
        break;
    case 0x400B:
        length_load(LEN_TRI, v);
        apu.tri_linear_reload = 1;
        apu.tri_period = (uint16_t)((apu.tri_period & 0xFF) | ((v & 7) << 8));
        break;
    case 0x400E:
        apu.noise_period = (apu_machine::pal() ? noise_period_table_pal : noise_period_table)[v & 15];
        break;
    case 0x400F:
        length_load(LEN_NOISE, v);
        apu.noise_env_start = 1;
        break;
    case 0x4010:
        apu.dmc_irq_enable = (v >> 7) & 1;
        apu.dmc_loop = (v >> 6) & 1;
        apu.dmc_rate = (apu_machine::pal() ? dmc_rate_table_pal : dmc_rate_table)[v & 15];
        // Turning the DMC interrupt off also withdraws one that is already pending.
        if (!(v & 0x80))
            apu.dmc_irq = 0;
        break;
    case 0x4011:
        apu.dmc_level = v & 0x7F;
        break;
    case 0x4012:
        // Gives 0xC000 to 0xFFC0 in steps of 64; the length below gives 1 to 4081 in steps of 16.
        // apu_state_validate checks for exactly these values.
        apu.dmc_sample_addr = (uint16_t)(0xC000 + 64 * v);
        break;
    case 0x4013:
        apu.dmc_sample_len = (uint16_t)(16 * v + 1);
        break;
    case 0x4014:
        // Only records the request and its page; no byte is moved here.
        apu.oam_dma = 1;
        apu_machine::clock_recheck();
        apu.oam_dma_first = 1;
        apu.oam_dma_page = v;
        apu.oam_dma_index = 0;
        break;
    case 0x4015:
        write_status(v);
        break;
    case 0x4016:
        apu.strobe = v & 1;
        // Clearing strobed lets the next strobe latch the buttons again.
        if (!apu.strobe)
            apu.strobed = 0;
        break;
    case 0x4017:
        write_frame_counter(v);
        break;
    default:
        break;
    }
}

uint8_t apu_read_status(void)
{
    apu_operation_sync();
    apu_machine::inputs_changed();
    apu_operation_deadline = 1;
    apu_machine::clock_recheck();
    // Bit 5 is not driven by this unit and keeps its value from the internal bus.
    uint8_t v = apu_machine::internal_bus() & 0x20;
    if (apu.dmc_irq)
        v |= 0x80;
    if (apu.frame_irq)
        v |= 0x40;
    // Both are tested because bytes remain after a disabling write until its delay has run out.
    if (apu.dmc_bytes && apu.dmc_enable)
        v |= 0x10;
    for (int ch = 0; ch < 4; ch++)
        if (apu.len[ch].len_counter)
            v |= (uint8_t)(1 << ch);
    apu_machine::set_internal_bus(v);
    // The flag itself stays until the next put cycle, so a second read before then still reports
    // it. The DMC interrupt is not cleared by reading.
    apu.frame_irq_clear = 1;
    return v;
}

int apu_read_controller(int port)
{
    apu_operation_sync();
    port &= 1;
    apu.strobed = 0;
    int bit = (apu.shift[port] >> 7) & 1;
    // The register is shifted later, by apu_cycle_run, so this read returns the bit as it stands.
    apu.shift_delay[port] = 2;
    return bit;
}

void hw_set_controller(unsigned port, uint8_t buttons)
{
    apu_operation_sync();
    // Takes effect only when a strobe next latches it into shift.
    apu.buttons[port & 1] = buttons;
}

uint8_t apu_sample_irq(void)
{
    if (apu_operation_active && (int64_t)apu_operation_pending >= (int64_t)apu_operation_deadline)
        apu_operation_sync();
    uint8_t line = (apu.frame_irq_out || apu.dmc_irq || apu_machine::cart_irq()) ? 1 : 0;
    apu_machine::set_irq_line(line);
    // Done after the line was computed, so a frame flag whose output is not yet raised reaches the
    // line one sample later.
    if (apu.frame_irq && !apu.irq_inhibit)
        apu.frame_irq_out = 1;
    return line;
}

bool apu_irq_output(void)
{
    apu_operation_sync();
    // Leaves out the cartridge's interrupt, which apu_sample_irq includes.
    return apu.frame_irq_out || apu.dmc_irq;
}

uint16_t apu_noise_lfsr(void)
{
    apu_operation_sync();
    return apu.noise_lfsr;
}

// Fills pulse 1, pulse 2, triangle, noise (0 to 15 each) and DMC (0 to 127). These are also the
// bit positions of audio_mute_mask.
void apu_channel_levels(uint8_t levels[5])
{
    apu_operation_sync();
    for (int n = 0; n < 2; n++) {
        pulse_ref p = pulse(n);
        uint8_t duty = duty_patterns[(p.reg0 >> 6) & 3];
        // A sweep target of 0x800 or more silences the pulse even when its sweep is switched off.
        bool on =
            ((duty >> (7 - (p.step & 7))) & 1) && apu.len[n].len_counter && p.period >= 8 && sweep_target(p) < 0x800;
        levels[n] = on ? (uint8_t)((p.reg0 & 0x10) ? (p.reg0 & 15) : p.env_decay) : 0;
    }
    levels[2] = apu.tri_output;
    bool noise_on = apu.len[LEN_NOISE].len_counter && !(apu.noise_lfsr & 1);
    levels[3] = noise_on ? (uint8_t)((apu.reg[12] & 0x10) ? (apu.reg[12] & 15) : apu.noise_env_decay) : 0;
    levels[4] = apu.dmc_level;
    for (int i = 0; i < 5; i++)
        if (audio_mute_mask & (1 << i))
            levels[i] = 0;
}

void apu_record_power_on(void)
{
    std::memset(&apu, 0, sizeof apu);
    bool pal = apu_machine::pal() != 0;
    apu.put = 1;
    // 0 would count as a restart about to happen and set the counter to 1 in the first cycle.
    apu.reset_delay = -1;
    apu.dmc_rate = pal ? 398 : 428;
    apu.dmc_timer = 1022;
    // The same address and length as after writing 0 to $4012 and $4013.
    apu.dmc_sample_addr = 0xC000;
    apu.dmc_sample_len = 1;
    apu.dmc_addr = 0xC000;
    apu.dmc_bits = 8;
    apu.dmc_silent = 1;
    apu.dmc_out_silent = 1;
    apu.noise_lfsr = 1;
    apu.noise_period = 4;
    // Matches triangle step 0, whose level is 15.
    apu.tri_output = 15;
}

void apu_power_on(void)
{
    // The only audio field carried across the clearing.
    uint32_t unobserved = audio.unobserved;
    std::memset(&audio, 0, sizeof audio);
    audio.unobserved = unobserved;
    apu_operation_power_on();
    apu_record_power_on();
    audio_mark_dirty();
    apu_machine::inputs_changed();
}

void apu_reset(void)
{
    apu_operation_sync();
    apu_machine::inputs_changed();
    apu_operation_deadline = 1;
    apu_machine::clock_recheck();
    audio_mark_dirty();
    // Silences the length counters at once and stops the DMC after its usual delay. The other
    // registers and periods survive a reset.
    write_status(0);
    apu.frame_irq = 0;
    apu.frame_irq_out = 0;
    apu.frame_irq_clear = 0;
    apu.dmc_irq = 0;
    // The frame counter restarts as at power-on, with the mode last written to $4017.
    apu.counter = 0;
    apu.reset_delay = -1;
    // In five-step mode the first cycle clocks the units at once, as a $4017 write with bit 7
    // does.
    apu.quarter = apu.half = apu.five_step;
}

// The caller can change the record through the pointer, so this invalidates as much as a register
// write does, while the hash and the dump only synchronise.
apu_state *apu_state_ptr(uint64_t *size)
{
    apu_operation_sync();
    apu_machine::inputs_changed();
    audio_mark_dirty();
    apu_operation_deadline = 1;
    apu_machine::clock_recheck();
    if (size)
        *size = APU_STATE_SIZE;
    return &apu;
}

uint64_t apu_state_hash(uint64_t h)
{
    apu_operation_sync();
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&apu);
    uint64_t b = 0;
    for (const state_field &f : apu_fields)
        for (uint64_t i = 0; i < f.size; i++)
            b = b * 131 + bytes[f.offset + i];
    // Mixes in the previous hash, so several units can be chained and their order counts. Overflow
    // wraps, as unsigned arithmetic does.
    return h ^ ((h << 6) + (h >> 2) + 0x9E3779B97F4A7C15ull + b);
}

void apu_state_dump(FILE *file)
{
    if (!file)
        return;
    apu_operation_sync();
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&apu);
    for (const state_field &f : apu_fields) {
        std::fprintf(file, "apu.%s", f.name);
        // Bytes appear in memory order, so on a little-endian host a counter of 0x1234 prints as
        // 3412. A space precedes every group of 32 bytes.
        for (uint64_t i = 0; i < f.size; i++)
            std::fprintf(file, "%s%02X", (i % 32) == 0 ? " " : "", bytes[f.offset + i]);
        std::fputc('\n', file);
    }
}

namespace {
// Returns 0 so that a check can report and fail in one statement. The message is optional and is
// cut to fit the buffer.
int validate_fail(char *msg, size_t msg_size, const char *field, unsigned value)
{
    if (msg && msg_size)
        std::snprintf(msg, msg_size, "sound unit state: %s out of range (%u)", field, value);
    return 0;
}
// Accepts the rates of both regions, so the result does not depend on the region in use.
bool is_rate(uint16_t rate)
{
    for (int i = 0; i < 16; i++)
        if (dmc_rate_table[i] == rate || dmc_rate_table_pal[i] == rate)
            return true;
    return false;
}
} // namespace

// Stops at the first bad field and changes nothing in the record. The limits mirror what the code
// above can produce, so a new delay or table value there needs its limit adjusted here.
int apu_state_validate(const apu_state *s, char *msg, size_t msg_size)
{
    if (!s) {
        if (msg && msg_size)
            std::snprintf(msg, msg_size, "sound unit state: missing record");
        return 0;
    }
    struct flag_row {
        const char *name;
        uint8_t value;
    };
    const flag_row flags[] = {
        {"put", s->put},
        {"five_step", s->five_step},
        {"irq_inhibit", s->irq_inhibit},
        {"quarter", s->quarter},
        {"half", s->half},
        {"frame_irq", s->frame_irq},
        {"frame_irq_clear", s->frame_irq_clear},
        {"frame_irq_out", s->frame_irq_out},
        {"dmc_irq_enable", s->dmc_irq_enable},
        {"dmc_loop", s->dmc_loop},
        {"dmc_irq", s->dmc_irq},
        {"dmc_silent", s->dmc_silent},
        {"dmc_have_buffer", s->dmc_have_buffer},
        {"dmc_out_silent", s->dmc_out_silent},
        {"dmc_playing", s->dmc_playing},
        {"dmc_enable", s->dmc_enable},
        {"implicit_abort", s->implicit_abort},
        {"implicit_abort_armed", s->implicit_abort_armed},
        {"dmc_dma", s->dmc_dma},
        {"dmc_dma_halt", s->dmc_dma_halt},
        {"oam_dma", s->oam_dma},
        {"oam_dma_first", s->oam_dma_first},
        {"oam_dma_halt", s->oam_dma_halt},
        {"oam_dma_aligned", s->oam_dma_aligned},
        {"strobe", s->strobe},
        {"strobed", s->strobed},
        {"pulse1_env_start", s->pulse1_env_start},
        {"pulse1_sweep_reload", s->pulse1_sweep_reload},
        {"pulse2_env_start", s->pulse2_env_start},
        {"pulse2_sweep_reload", s->pulse2_sweep_reload},
        {"tri_linear_reload", s->tri_linear_reload},
        {"noise_env_start", s->noise_env_start},
    };
    for (const flag_row &f : flags)
        if (f.value > 1)
            return validate_fail(msg, msg_size, f.name, f.value);
    for (const apu_length &l : s->len) {
        if (l.len_halt > 1)
            return validate_fail(msg, msg_size, "len_halt", l.len_halt);
        if (l.len_reload > 1)
            return validate_fail(msg, msg_size, "len_reload", l.len_reload);
        if (l.len_enabled > 1)
            return validate_fail(msg, msg_size, "len_enabled", l.len_enabled);
    }
    // -1 is the idle value and 4 the longest delay written. The cast prints a negative value as a
    // large unsigned number.
    if (s->reset_delay < -1 || s->reset_delay > 4)
        return validate_fail(msg, msg_size, "reset_delay", (unsigned)(int)s->reset_delay);
    if (s->counter > 41566)
        return validate_fail(msg, msg_size, "counter", s->counter);
    if (!is_rate(s->dmc_rate))
        return validate_fail(msg, msg_size, "dmc_rate", s->dmc_rate);
    // An odd timer would step from 1 to 65535 and miss 0, and a timer of 0 would wrap to 65534.
    // 1022 is the power-on value.
    if ((s->dmc_timer & 1) || s->dmc_timer < 2 || s->dmc_timer > 1022)
        return validate_fail(msg, msg_size, "dmc_timer", s->dmc_timer);
    if (s->dmc_level > 127)
        return validate_fail(msg, msg_size, "dmc_level", s->dmc_level);
    if (s->dmc_sample_addr < 0xC000 || (s->dmc_sample_addr & 63))
        return validate_fail(msg, msg_size, "dmc_sample_addr", s->dmc_sample_addr);
    if (s->dmc_sample_len < 1 || s->dmc_sample_len > 4081 || ((s->dmc_sample_len - 1) & 15))
        return validate_fail(msg, msg_size, "dmc_sample_len", s->dmc_sample_len);
    if (s->dmc_bytes > 4081)
        return validate_fail(msg, msg_size, "dmc_bytes", s->dmc_bytes);
    if (s->dmc_addr < 0x8000)
        return validate_fail(msg, msg_size, "dmc_addr", s->dmc_addr);
    if (s->dmc_bits > 8)
        return validate_fail(msg, msg_size, "dmc_bits", s->dmc_bits);
    if (s->dmc_enable_delay > 6)
        return validate_fail(msg, msg_size, "dmc_enable_delay", s->dmc_enable_delay);
    if (s->dmc_start_delay > 2)
        return validate_fail(msg, msg_size, "dmc_start_delay", s->dmc_start_delay);
    if (s->dmc_dma_cooldown > 2)
        return validate_fail(msg, msg_size, "dmc_dma_cooldown", s->dmc_dma_cooldown);
    for (int port = 0; port < 2; port++)
        if (s->shift_delay[port] > 2)
            return validate_fail(msg, msg_size, "shift_delay", s->shift_delay[port]);
    if (s->pulse1_period > 0x7FF)
        return validate_fail(msg, msg_size, "pulse1_period", s->pulse1_period);
    if (s->pulse2_period > 0x7FF)
        return validate_fail(msg, msg_size, "pulse2_period", s->pulse2_period);
    if (s->pulse1_timer > 0x7FF)
        return validate_fail(msg, msg_size, "pulse1_timer", s->pulse1_timer);
    if (s->pulse2_timer > 0x7FF)
        return validate_fail(msg, msg_size, "pulse2_timer", s->pulse2_timer);
    if (s->pulse1_step > 7)
        return validate_fail(msg, msg_size, "pulse1_step", s->pulse1_step);
    if (s->pulse2_step > 7)
        return validate_fail(msg, msg_size, "pulse2_step", s->pulse2_step);
    // All six share one name in the message, so it does not tell which channel failed.
    const uint8_t env[] = {s->pulse1_env_divider, s->pulse1_env_decay,  s->pulse2_env_divider,
                           s->pulse2_env_decay,   s->noise_env_divider, s->noise_env_decay};
    for (uint8_t e : env)
        if (e > 15)
            return validate_fail(msg, msg_size, "envelope", e);
    if (s->pulse1_sweep_divider > 7 || s->pulse2_sweep_divider > 7)
        return validate_fail(msg, msg_size, "sweep_divider",
                             s->pulse1_sweep_divider > 7 ? s->pulse1_sweep_divider : s->pulse2_sweep_divider);
    if (s->tri_period > 0x7FF)
        return validate_fail(msg, msg_size, "tri_period", s->tri_period);
    if (s->tri_timer > 0x7FF)
        return validate_fail(msg, msg_size, "tri_timer", s->tri_timer);
    if (s->tri_step > 31)
        return validate_fail(msg, msg_size, "tri_step", s->tri_step);
    if (s->tri_linear > 127)
        return validate_fail(msg, msg_size, "tri_linear", s->tri_linear);
    if (s->tri_output > 15)
        return validate_fail(msg, msg_size, "tri_output", s->tri_output);
    bool known_noise = false;
    for (int i = 0; i < 16; i++)
        if (noise_period_table[i] == s->noise_period || noise_period_table_pal[i] == s->noise_period)
            known_noise = true;
    if (!known_noise)
        return validate_fail(msg, msg_size, "noise_period", s->noise_period);
    // The longest period is 4068, and the timer is loaded with one less.
    if (s->noise_timer >= 4068)
        return validate_fail(msg, msg_size, "noise_timer", s->noise_timer);
    if (s->noise_lfsr > 0x7FFF)
        return validate_fail(msg, msg_size, "noise_lfsr", s->noise_lfsr);
    if (s->reserved55 || s->reserved131)
        return validate_fail(msg, msg_size, "reserved byte", 1);
    return 1;
}
