// Expansion sound chips of the cartridge boards (see hw_expsound.h).
#include "hw/hw_expsound.h"

#include "core/hw_cart.h"
#include "hw/boards/hw_mapper.h"
#include "hw/boards/hw_mapper_internal.h"
#include "hw/hw_opll.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Emulates the extra sound chips: expsound_clock advances the one the current board carries, and
// hw_cart_audio_level turns its state into a mixing level. Register writes and counters live in
// hw_cart, while the FM core and the 5B volume table are held here. The core must first be made by
// vrc7_sound_reset with create set, and the table filled by expsound_s5b_table_init, or those two
// chips stay silent. Because the FM core lies outside hw_cart, it has its own snapshot and restore
// calls, and hw_cart_sound_reloaded can rebuild it from the shadowed registers.
OPLL *vrc7_opll;          // the VRC7's FM core; null on every other board
double s5b_amplitude[32]; // Sunsoft 5B volume curve
int fm_alloc_fail;        // test hook
bool fm_alloc_reported;   // the allocation failure message was printed

enum : uint32_t { FM_CLOCK = 3579545, FM_RATE = 49716 };
// The step is just over 1/36 of the wrap, so the FM core yields about one sample per 36 clocks.
enum : uint64_t { VRC7_PHASE_STEP = 39374995ull, VRC7_PHASE_WRAP = 1417500000ull };

// Writes and the replay after a load share this filter, so the shadow holds exactly what the
// replay sends: the patch, register 0x0F and three registers for each of six channels.
bool vrc7_reg_shadowed(unsigned r)
{
    return r <= 0x07 || r == 0x0F || (r >= 0x10 && r <= 0x15) || (r >= 0x20 && r <= 0x25) || (r >= 0x30 && r <= 0x35);
}

// --- MMC5 ------------------------------------------------------------------------------------

const uint8_t mmc5_duty[4] = {2, 6, 30, 249};
// The NES length-counter load values.
const uint8_t mmc5_length[32] = {10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
                                 12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30};

void mmc5_sound_clock(void)
{
    hw_cart_state &c = hw_cart;
    bool quarter = false;
    // Counting 0 to 7456 gives one envelope and length tick every 7457 clocks, whatever the pulse
    // registers hold.
    if (c.mmc5_frame_div == 7456) {
        c.mmc5_frame_div = 0;
        quarter = true;
    } else {
        c.mmc5_frame_div++;
    }
    for (hw_mmc5_pulse &p : c.mmc5_pulse) {
        if (p.timer == 0) {
            const unsigned period = ((unsigned)(p.regs[3] & 7) << 8) | p.regs[2];
            // The reload plus the zero count makes 2 * (period + 1) clocks per step: period 253
            // reloads 507, so a step lasts 508 clocks and the eight-step wave 4064.
            p.timer = (uint16_t)(2 * (period + 1) - 1);
            p.step = (p.step + 1) & 7;
        } else {
            p.timer--;
        }
        if (!quarter)
            continue;
        // Bit 5 of register 0 both freezes the length counter and makes the envelope loop below.
        if (p.length && !(p.regs[0] & 0x20))
            p.length--;
        // A restart takes the place of this tick's envelope step; afterwards the decay falls once
        // every (low four bits + 1) ticks.
        if (p.start) {
            p.start = 0;
            p.decay = 15;
            p.divider = p.regs[0] & 15;
        } else if (p.divider) {
            p.divider--;
        } else {
            p.divider = p.regs[0] & 15;
            if (p.decay)
                p.decay--;
            else if (p.regs[0] & 0x20)
                p.decay = 15;
        }
    }
}

unsigned mmc5_pulse_out(const hw_mmc5_pulse &p)
{
    if (!p.length || !((mmc5_duty[p.regs[0] >> 6] >> p.step) & 1))
        return 0;
    // Bit 4 selects a fixed volume; otherwise the envelope's decay level is used.
    return (p.regs[0] & 0x10) ? (p.regs[0] & 15u) : p.decay;
}

double mmc5_level(void)
{
    const hw_cart_state &c = hw_cart;
    const unsigned pulses = mmc5_pulse_out(c.mmc5_pulse[0]) + mmc5_pulse_out(c.mmc5_pulse[1]);
    // Two pulses at 15 give 30 * 0.00992 = 0.2976, negated like the VRC6 and VRC7 levels.
    return -(c.mmc5_pcm_value * 0.004420049150665695 + pulses * 0.00992);
}

void mmc5_pcm_value(uint8_t v)
{
    hw_cart_state &c = hw_cart;
    // Zero is not stored as a sample: the previous level stays and the interrupt flag is raised. A
    // nonzero value clears the flag.
    if (v)
        c.mmc5_pcm_value = v;
    c.mmc5_pcm_irq = (v == 0) ? 1 : 0;
}

// --- VRC6 ------------------------------------------------------------------------------------

void vrc6_sound_clock(void)
{
    hw_cart_state &c = hw_cart;
    if (c.vrc6_control & 1)
        return;
    // Bit 2 outranks bit 1. A period of 0xABC becomes 0xAB with a shift of 4 and 0xA with a shift
    // of 8.
    const unsigned shift = (c.vrc6_control & 4) ? 8 : (c.vrc6_control & 2) ? 4 : 0;
    for (unsigned ch = 0; ch < 3; ch++) {
        if (c.vrc6_timer[ch]) {
            c.vrc6_timer[ch]--;
            continue;
        }
        const uint8_t *r = &c.vrc6_regs[ch * 3];
        const unsigned period = ((unsigned)(r[2] & 15) << 8) | r[1];
        c.vrc6_timer[ch] = (uint16_t)(period >> shift);
        // A disabled channel goes on reloading its timer, but its step stands still.
        if (!(r[2] & 0x80))
            continue;
        if (ch < 2) {
            c.vrc6_step[ch] = (c.vrc6_step[ch] - 1) & 15;
        } else {
            c.vrc6_step[2]++;
            // The saw adds its rate on steps 2, 4, 6, 8, 10 and 12 and clears on 14. A rate of 42
            // peaks at 252; 43 would reach 258 and wrap to 2 in the 8-bit accumulator.
            if (c.vrc6_step[2] == 14) {
                c.vrc6_step[2] = 0;
                c.vrc6_accumulator = 0;
            } else if (!(c.vrc6_step[2] & 1)) {
                c.vrc6_accumulator = (uint8_t)(c.vrc6_accumulator + (r[0] & 0x3F));
            }
        }
    }
}

double vrc6_level(void)
{
    const hw_cart_state &c = hw_cart;
    // The top five bits of the saw accumulator count, so 252 contributes 31.
    unsigned sum = c.vrc6_accumulator >> 3;
    for (unsigned ch = 0; ch < 2; ch++) {
        const uint8_t *r = &c.vrc6_regs[ch * 3];
        if (!(r[2] & 0x80))
            continue;
        // Bit 7 forces the output high. Otherwise a duty of 3 is high on steps 0 to 3, which is 4
        // of 16.
        if ((r[0] & 0x80) || c.vrc6_step[ch] <= ((r[0] >> 4) & 7))
            sum += r[0] & 15;
    }
    return sum * -0.00992;
}

// --- VRC7 ------------------------------------------------------------------------------------

void vrc7_sound_clock(void)
{
    hw_cart_state &c = hw_cart;
    if (!hw_cart_vrc7_fm_fitted() || !vrc7_opll)
        return;
    const uint64_t sum = c.vrc7_phase + VRC7_PHASE_STEP;
    if (sum <= VRC7_PHASE_WRAP - 1) {
        c.vrc7_phase = sum;
        return;
    }
    // Keeping the remainder instead of clearing to zero holds the average sample rate exact.
    c.vrc7_phase = sum - VRC7_PHASE_WRAP;
    const bool held = c.ctrl & 0x40;
    if (held) {
        vrc7_opll->am_phase = 0;
        vrc7_opll->lfo_am = 0;
    }
    // While held or with bit 2 of register 0x0F set, OPLL_calc is not called, so the core stands
    // still as well as being silent.
    c.vrc7_output = (held || (c.vrc7_reg[0x0F] & 4)) ? 0 : OPLL_calc(vrc7_opll);
}

// --- Namco 163 -------------------------------------------------------------------------------

void n163_sound_clock(void)
{
    hw_cart_state &c = hw_cart;
    if (c.n163_reg[12] & 0x40)
        return;
    // One channel is updated every 15 clocks; the others wait their turn.
    if (c.n163_divider < 14) {
        c.n163_divider++;
        return;
    }
    c.n163_divider = 0;
    uint8_t *ram = c.exram;
    const unsigned ch = c.n163_channel & 7;
    uint8_t *b = &ram[0x40 + 8 * ch];
    const uint32_t freq = ((uint32_t)(b[4] & 3) << 16) | ((uint32_t)b[2] << 8) | b[0];
    uint32_t phase = ((uint32_t)b[5] << 16) | ((uint32_t)b[3] << 8) | b[1];
    // Wave length runs from 4 to 256 samples in steps of 4. The phase keeps the sample index in
    // its top eight bits, hence the shift by 16 in the modulo.
    const uint32_t length = 256u - (b[4] & 0xFCu);
    phase = (phase + freq) % (length << 16);
    // The phase is written back to the sound RAM, between the frequency bytes, so the RAM alone
    // carries the channel's position.
    b[1] = (uint8_t)phase;
    b[3] = (uint8_t)(phase >> 8);
    b[5] = (uint8_t)(phase >> 16);
    const unsigned pos = (b[6] + (phase >> 16)) & 255;
    // Samples are packed two to a byte, low half first: position 5 is the high half of byte 2.
    const unsigned sample = (ram[pos >> 1] >> ((pos & 1) * 4)) & 15;
    // Centring on 8 gives -120 to 105 at full volume.
    c.n163_output = (int16_t)(((int)sample - 8) * (b[7] & 15));
    const unsigned used = (ram[0x7F] >> 4) & 7;
    // Channels run from 7 down to 7 - used. With used = 3 the order is 7, 6, 5, 4, then 7 again,
    // so each is updated every 4 * 15 = 60 clocks.
    c.n163_channel = (uint8_t)((7 - used) < ch ? ch - 1 : 7);
}

double n163_level(void)
{
    const hw_cart_state &c = hw_cart;
    double db;
    if (!hw_cart_sound_is(HW_SOUND_N163) || (c.n163_reg[12] & 0x40) || !hw_cart_n163_mix_db(&db))
        return 0.0;
    // 225 is 15 * 15. At 0 dB an output of -120 gives -120 * 0.1488 / 225 = -0.07936.
    return c.n163_output * std::pow(10.0, db / 20.0) * 0.1488 / 225.0;
}

// --- Sunsoft 5B --------------------------------------------------------------------------------

void s5b_sound_clock(void)
{
    hw_cart_state &c = hw_cart;
    // Everything below advances once per 16 clocks.
    if (++c.s5b_prescale < 16)
        return;
    c.s5b_prescale = 0;
    for (unsigned n = 0; n < 3; n++) {
        unsigned period = ((unsigned)(c.s5b_reg[2 * n + 1] & 15) << 8) | c.s5b_reg[2 * n];
        if (!period)
            period = 1;
        // The output flips once per period, so a full wave takes 32 * period clocks: 3200 for a
        // period of 100. Comparing with >= lets a shortened period take effect at the next tick
        // even if the count has passed it.
        if (++c.s5b_tone_count[n] >= period) {
            c.s5b_tone_count[n] = 0;
            c.s5b_tone_out ^= (uint8_t)(1u << n);
        }
    }
    unsigned env_period = ((unsigned)c.s5b_reg[12] << 8) | c.s5b_reg[11];
    if (!env_period)
        env_period = 1;
    if (++c.s5b_env_count >= env_period) {
        c.s5b_env_count = 0;
        if (!c.s5b_env_hold) {
            const uint8_t shape = c.s5b_reg[13];
            // The level moves one step at a time until it reaches its end, 31 rising or 0 falling;
            // the shape bits then decide. Without bit 3 it drops to 0 and holds.
            if (c.s5b_env_up && c.s5b_env <= 30) {
                c.s5b_env++;
            } else if (!c.s5b_env_up && c.s5b_env) {
                c.s5b_env--;
            } else if (!(shape & 8)) {
                c.s5b_env = 0;
                c.s5b_env_hold = 1;
            } else if (shape & 1) {
                c.s5b_env_hold = 1;
                // Bit 1 flips the level that is held: shape 13 rises and stays at 31, shape 15
                // rises and then stays at 0, shape 11 falls and then stays at 31.
                c.s5b_env = (c.s5b_env_up ^ ((shape >> 1) & 1)) ? 31 : 0;
            } else if (shape & 2) {
                // The direction turns but the level does not move on this tick, so each end of the
                // triangle lasts two ticks.
                c.s5b_env_up ^= 1;
            } else {
                // Restarts the ramp from its beginning, giving a sawtooth.
                c.s5b_env = c.s5b_env_up ? 0 : 31;
            }
        }
    }
    // Noise runs at half the tone rate, so each unit of its period is 32 clocks.
    c.s5b_half ^= 1;
    if (c.s5b_half) {
        unsigned np = c.s5b_reg[6] & 31;
        if (!np)
            np = 1;
        if (++c.s5b_noise_count >= np) {
            c.s5b_noise_count = 0;
            const uint32_t l = c.s5b_lfsr;
            // A 17-bit shift register: bit 0 xor bit 3 enters at bit 16. An all-zero value would
            // stay zero.
            c.s5b_lfsr = (((l ^ (l >> 3)) & 1) << 16) | (l >> 1);
        }
    }
}

double s5b_level(void)
{
    const hw_cart_state &c = hw_cart;
    double sum = 0.0;
    for (unsigned n = 0; n < 3; n++) {
        // A set mixer bit switches that source off by making it count as high. With both sources
        // off the channel gives a steady level set by its volume.
        const bool tone = (c.s5b_reg[7] >> n & 1) || (c.s5b_tone_out >> n & 1);
        const bool noise = (c.s5b_reg[7] >> (n + 3) & 1) || (c.s5b_lfsr & 1);
        if (!tone || !noise)
            continue;
        const uint8_t vol = c.s5b_reg[8 + n];
        // The 4-bit volume is spread over the 32-entry curve: 15 maps to 31, 1 to 3, and 0 stays
        // silent.
        const unsigned v = (vol & 0x10) ? c.s5b_env : ((vol & 15) ? 2u * (vol & 15) + 1 : 0u);
        sum += s5b_amplitude[v & 31];
    }
    return sum * 0.1488;
}

} // namespace

// --- per-cycle step and level ---------------------------------------------------------------------

void expsound_clock(void)
{
    hw_board_now();
    switch (hw_board_sound) {
    case HW_SOUND_MMC5:
        mmc5_sound_clock();
        break;
    case HW_SOUND_VRC6:
        vrc6_sound_clock();
        break;
    case HW_SOUND_VRC7:
        vrc7_sound_clock();
        break;
    case HW_SOUND_N163:
        n163_sound_clock();
        break;
    case HW_SOUND_5B:
        s5b_sound_clock();
        break;
    default:
        break;
    }
}

double hw_cart_audio_level(void)
{
    hw_board_now();
    switch (hw_board_sound) {
    case HW_SOUND_MMC5:
        return mmc5_level();
    case HW_SOUND_VRC6:
        return vrc6_level();
    case HW_SOUND_VRC7:
        return hw_cart.vrc7_output * (-1.0 / 32768.0);
    case HW_SOUND_N163:
        return n163_level();
    case HW_SOUND_5B:
        return s5b_level();
    default:
        return 0.0; // board 20 would add the disk system's level, which is 0 in this build
    }
}

// --- register writes ------------------------------------------------------------------------------

void expsound_mmc5_write(uint16_t addr, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    if (addr <= 0x5007) {
        // Address 0x5006 selects channel 1, register 2. There is no lower bound here, so callers
        // must pass 0x5000 or above.
        const unsigned ch = (addr >> 2) & 1, r = addr & 3;
        if (r == 1)
            return; // no sweep unit
        hw_mmc5_pulse &p = c.mmc5_pulse[ch];
        p.regs[r] = v;
        if (r == 3) {
            // A disabled channel loads no length, yet its step and envelope still restart.
            if (c.mmc5_sound_enable & (1u << ch))
                p.length = mmc5_length[v >> 3];
            p.step = 0;
            p.start = 1;
        }
    } else if (addr == 0x5010) {
        c.mmc5_pcm_ctrl = v;
    } else if (addr == 0x5011) {
        if (!(c.mmc5_pcm_ctrl & 1))
            mmc5_pcm_value(v);
    } else if (addr == 0x5015) {
        c.mmc5_sound_enable = v & 3;
        for (unsigned ch = 0; ch < 2; ch++)
            if (!(v & (1u << ch)))
                c.mmc5_pulse[ch].length = 0;
    }
}

void expsound_mmc5_pcm_read(uint16_t addr, uint8_t value)
{
    // In this mode samples come from CPU reads of 0x8000 to 0xBFFF; with the mode bit clear they
    // come from writes to 0x5011.
    if ((hw_cart.mmc5_pcm_ctrl & 1) && addr >= 0x8000 && addr <= 0xBFFF)
        mmc5_pcm_value(value);
}

void expsound_s5b_write(uint8_t reg, uint8_t v)
{
    hw_cart_state &c = hw_cart;
    if (reg > 15)
        return;
    c.s5b_reg[reg] = v;
    // Any write to register 13 restarts the envelope, even with an unchanged value.
    if (reg == 13) {
        c.s5b_env_hold = 0;
        c.s5b_env_count = 0;
        c.s5b_env_up = (v >> 2) & 1;
        c.s5b_env = c.s5b_env_up ? 0 : 31;
    }
}

void expsound_vrc7_write(uint8_t reg, uint8_t v)
{
    if (reg >= 64 || !vrc7_reg_shadowed(reg))
        return;
    // The shadow is kept even when there is no FM core to receive the write.
    hw_cart.vrc7_reg[reg] = v;
    if (vrc7_opll)
        OPLL_writeReg(vrc7_opll, reg, v);
}

void expsound_s5b_table_init(void)
{
    // The last entry is 1.0 once the table is built, so it serves as the done flag.
    if (s5b_amplitude[31] != 0.0)
        return;
    s5b_amplitude[0] = s5b_amplitude[1] = 0.0;
    // Each step is 1.5 dB: entry 31 is 1.0 and entry 29, 3 dB lower, about 0.708.
    for (int i = 2; i < 32; i++)
        s5b_amplitude[i] = std::pow(10.0, (i - 31) * 1.5 / 20.0);
}

// --- the FM core -------------------------------------------------------------------------------------

void vrc7_sound_reset(int create)
{
    hw_cart_state &c = hw_cart;
    bool fresh = false;
    if (create) {
        // The old core goes before the board check, so changing to a board without FM leaves the
        // pointer null.
        OPLL_delete(vrc7_opll);
        vrc7_opll = nullptr;
        if (!hw_cart_sound_is(HW_SOUND_VRC7))
            return;
        vrc7_opll = fm_alloc_fail ? nullptr : OPLL_new(FM_CLOCK, FM_RATE);
        if (!vrc7_opll) {
            // The board runs on without FM sound; say so once per run.
            if (!fm_alloc_reported)
                std::fputs("Unable to allocate VRC7 sound core\n", stderr);
            fm_alloc_reported = true;
            return;
        }
        fresh = true;
    }
    if (!vrc7_opll)
        return;
    // A reset of an existing core keeps its vibrato phase running; a new core starts at 0.
    const uint32_t lfo = fresh ? 0 : vrc7_opll->pm_phase;
    OPLL_setChipType(vrc7_opll, 1);
    OPLL_reset(vrc7_opll);
    OPLL_resetPatch(vrc7_opll, 1);
    // Bits 0 to 5 stay clear, leaving the six channels audible and muting the rest.
    OPLL_setMask(vrc7_opll, 0x3FC0);
    vrc7_opll->pm_phase = lfo;
    // Equal steps make each OPLL_calc advance the core by one native sample, since
    // vrc7_sound_clock already sets the pace.
    vrc7_opll->inp_step = vrc7_opll->out_step;
    c.vrc7_address = 0;
    c.vrc7_output = 0;
    std::memset(c.vrc7_reg, 0, sizeof c.vrc7_reg);
}

uint64_t expsound_vrc7_hash(uint64_t h)
{
    const OPLL *o = vrc7_opll;
    if (!o || !hw_cart_sound_is(HW_SOUND_VRC7))
        return h;
    // Order matters in this running hash, so adding or moving a field changes the result for the
    // same state.
    auto add = [&h](uint64_t x) { h = h * 131 + x; };
    add(o->pm_phase);
    add((uint64_t)(int64_t)o->am_phase);
    add(o->eg_counter);
    add(o->noise);
    for (const OPLL_SLOT &s : o->slot) {
        add(s.phase);
        add(s.eg_out);
        add(s.eg_state);
        add((uint64_t)(int64_t)s.output[0]);
        add((uint64_t)(int64_t)s.output[1]);
        add(s.key);
        add(s.update);
    }
    return h;
}

size_t hw_cart_sound_snapshot_size(void)
{
    // Zero tells the caller that there is no FM state to save.
    return (vrc7_opll && hw_cart_sound_is(HW_SOUND_VRC7)) ? (size_t)OPLL_RECORD_SIZE : 0;
}

int hw_cart_sound_snapshot(void *buffer, size_t size)
{
    if (!buffer || !vrc7_opll || !hw_cart_sound_is(HW_SOUND_VRC7) || size != OPLL_RECORD_SIZE)
        return 0;
    std::memcpy(buffer, vrc7_opll, OPLL_RECORD_SIZE);
    return 1;
}

int hw_cart_sound_restore(const void *buffer, size_t size)
{
    if (!vrc7_opll || !hw_cart_sound_is(HW_SOUND_VRC7))
        return 0;
    return OPLL_restore(vrc7_opll, buffer, size);
}

void hw_cart_sound_reloaded(void)
{
    if (!vrc7_opll || !hw_cart_sound_is(HW_SOUND_VRC7))
        return;
    hw_cart_state &c = hw_cart;
    uint8_t regs[64];
    // vrc7_sound_reset clears the shadow registers, address and output in hw_cart, so the loaded
    // values are set aside first and put back afterwards.
    std::memcpy(regs, c.vrc7_reg, sizeof regs);
    const uint8_t address = c.vrc7_address;
    const uint64_t phase = c.vrc7_phase;
    const int16_t output = c.vrc7_output;
    vrc7_sound_reset(0);
    std::memcpy(c.vrc7_reg, regs, sizeof regs);
    c.vrc7_address = address;
    c.vrc7_phase = phase;
    c.vrc7_output = output;
    // Replaying restores the register settings; envelopes and tone phases start afresh, as they
    // are not in the shadow.
    for (unsigned r = 0; r < 64; r++)
        if (vrc7_reg_shadowed(r))
            OPLL_writeReg(vrc7_opll, r, regs[r]);
}

void expsound_debug_fail_fm_alloc(int fail)
{
    fm_alloc_fail = fail ? 1 : 0;
    // Rearms the message, so the next failed creation reports again.
    fm_alloc_reported = false;
}

// The core stays owned here: the pointer may be null, and one obtained earlier is stale after
// vrc7_sound_reset with create set.
const OPLL *expsound_fm_core(void) { return vrc7_opll; }
