// FM synthesis core for the VRC7 board (see hw_opll.h).
//
// Levels are kept as attenuations: operator envelopes, total levels, key scaling and tremolo in
// 0.375 dB units (0..127), the waveform in 1/256 of an octave (a log-sine table), and the sum is
// turned back into a linear value through an exponent table, as the chip itself does it.
#include "hw/hw_opll.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

// The VRC7's fifteen built-in instruments (instrument 0 is the user instrument, $00-$07).
// Bytes: modulator and carrier AM/PM/EG/KSR/MULT, modulator KSL/TL, carrier KSL + waveform
// bits + feedback, modulator and carrier AR/DR, modulator and carrier SL/RR.
const uint8_t vrc7_patches[15][8] = {
    {0x03, 0x21, 0x05, 0x06, 0xE8, 0x81, 0x42, 0x27}, {0x13, 0x41, 0x14, 0x0D, 0xD8, 0xF6, 0x23, 0x12},
    {0x11, 0x11, 0x08, 0x08, 0xFA, 0xB2, 0x20, 0x12}, {0x31, 0x61, 0x0C, 0x07, 0xA8, 0x64, 0x61, 0x27},
    {0x32, 0x21, 0x1E, 0x06, 0xE1, 0x76, 0x01, 0x28}, {0x02, 0x01, 0x06, 0x00, 0xA3, 0xE2, 0xF4, 0xF4},
    {0x21, 0x61, 0x1D, 0x07, 0x82, 0x81, 0x11, 0x07}, {0x23, 0x21, 0x22, 0x17, 0xA2, 0x72, 0x01, 0x17},
    {0x35, 0x11, 0x25, 0x00, 0x40, 0x73, 0x72, 0x01}, {0xB5, 0x01, 0x0F, 0x0F, 0xA8, 0xA5, 0x51, 0x02},
    {0x17, 0xC1, 0x24, 0x07, 0xF8, 0xF8, 0x22, 0x12}, {0x71, 0x23, 0x11, 0x06, 0x65, 0x74, 0x18, 0x16},
    {0x01, 0x02, 0xD3, 0x05, 0xC9, 0x95, 0x03, 0x02}, {0x61, 0x63, 0x0C, 0x00, 0x94, 0xC0, 0x33, 0xF6},
    {0x21, 0x72, 0x0D, 0x00, 0xC1, 0xD5, 0x56, 0x06},
};

// Frequency multiplier times two (0.5, 1, 2, ... 15).
const uint8_t mult_x2[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
// Key-scale level at block 7 by the top four F-number bits, in 0.75 dB units.
const uint8_t ksl_base[16] = {0, 24, 32, 37, 40, 43, 45, 47, 48, 50, 51, 52, 53, 54, 55, 56};
// Envelope increments per eighth of an update cycle, by the low two bits of the rate.
const uint8_t eg_pattern[4][8] = {
    {0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 1, 1, 0, 1}, {0, 1, 1, 1, 0, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 1}};
// Vibrato shape over eight steps (magnitude; steps 5-7 are negative).
const uint8_t pm_shape[8] = {0, 1, 2, 1, 0, 1, 2, 1};

// The tremolo counter runs through 210 steps of 64 samples each. The phase keeps 19 bits, so
// dropping the low 9 leaves a 10-bit position within one wave period.
enum : uint32_t { AM_PERIOD = 210 * 64, PHASE_MASK = 0x7FFFF };

struct tables {
    uint16_t logsin[256]; // -log2(sin) of a quarter wave, 1/256 octave units
    uint16_t exp[256];    // 4095 * 2^(-i/256)
    tables()
    {
        for (int i = 0; i < 256; i++) {
            // Sampling at half steps keeps the sine above 0, so the logarithm stays finite: entry
            // 0 is 2137, the largest. It also lets the quarter wave be mirrored as 255 - q.
            const double s = std::sin((i + 0.5) * M_PI / 512.0);
            logsin[i] = (uint16_t)std::lround(-std::log2(s) * 256.0);
            // Covers a single octave, from 4095 down to 2053; slot_output gets the lower octaves
            // by shifting right.
            exp[i] = (uint16_t)std::lround(4095.0 * std::pow(2.0, -i / 256.0));
        }
    }
};

// The tables are built on the first call and shared by all cores from then on.
const tables &tab(void)
{
    static const tables t;
    return t;
}

// Instrument 0 points at the live user registers. The others are shifted down by one because the
// built-in table has no entry for 0, so instrument 15 reads index 14.
const uint8_t *patch_of(const OPLL *o, unsigned ch)
{
    const unsigned inst = o->ch[ch].inst;
    return inst == 0 ? o->user_patch : vrc7_patches[inst - 1];
}

// Recomputes the cached phase step, total level and envelope rate of one operator.
void refresh_slot(OPLL *o, unsigned s)
{
    OPLL_SLOT &sl = o->slot[s];
    // Operators are stored in pairs: slot 2c is the modulator of channel c and slot 2c + 1 its
    // carrier.
    const unsigned c = s >> 1;
    const bool car = s & 1;
    const OPLL_CH &ch = o->ch[c];
    const uint8_t *p = patch_of(o, c);
    const uint8_t flags = p[car ? 1 : 0];
    // The final shift undoes the doubled multiplier. F-number 256, block 4 and multiplier 1 give
    // 4096 * 2 / 2 = 4096 per sample, or 128 samples per period.
    sl.phase_step = (uint32_t)(((uint32_t)ch.fnum << ch.block) * mult_x2[flags & 15]) >> 1;

    const unsigned ksl_bits = car ? (p[3] >> 6) : (p[2] >> 6);
    // Each block below 7 takes off 8 units (6 dB). F-number 256 at block 4 gives 48 - 24 = 24,
    // which becomes 12 with ksl_bits 1 and 48 with ksl_bits 3.
    int ksl = (int)ksl_base[ch.fnum >> 5] - 8 * (7 - ch.block);
    if (ksl < 0 || ksl_bits == 0)
        ksl = 0;
    else
        ksl = (ksl * 2) >> (3 - ksl_bits); // 0.375 dB units; 1.5, 3 or 6 dB per octave
    // The carrier's level comes from the channel volume in 3 dB steps, the modulator's from the
    // instrument in 0.75 dB steps.
    const int base = car ? ch.volume * 8 : (p[2] & 0x3F) * 2;
    const int tll = base + ksl;
    sl.tll = (uint8_t)(tll > 255 ? 255 : tll);

    // Higher notes get faster envelopes. Block 5 with the top F-number bit set gives 11, or 2 when
    // the instrument's key-scale flag is clear.
    unsigned rks = (unsigned)((ch.block << 1) | (ch.fnum >> 8));
    if (!(flags & 0x10))
        rks >>= 2;
    const uint8_t ardr = p[car ? 5 : 4];
    const uint8_t slrr = p[car ? 7 : 6];
    const bool sustained = flags & 0x20;
    unsigned r = 0;
    switch (sl.eg_state) {
    case OPLL_EG_ATTACK:
        r = ardr >> 4;
        break;
    case OPLL_EG_DECAY:
        r = ardr & 15;
        break;
    // A sustained instrument holds its level until key-off; otherwise the level goes on falling at
    // the release rate while the key is down.
    case OPLL_EG_SUSTAIN:
        r = sustained ? 0 : (slrr & 15);
        break;
    case OPLL_EG_RELEASE:
        if (ch.sus)
            r = 5;
        else
            r = sustained ? (slrr & 15) : 7;
        break;
    default:
        r = 0;
        break;
    }
    // A zero register rate stays 0 whatever the key scaling, which freezes the envelope. Rate 15
    // with rks 11 would be 71 and is held at 63.
    unsigned rate = r ? r * 4 + rks : 0;
    sl.eg_rate = (uint8_t)(rate > 63 ? 63 : rate);
    sl.update = 0;
}

// Only flags the operators; the next envelope_step recomputes them, so several register writes
// between two samples cost one refresh.
void mark_channel(OPLL *o, unsigned ch)
{
    o->slot[ch * 2].update |= 3;
    o->slot[ch * 2 + 1].update |= 3;
}

// Acts on key edges only, so a repeated key-on does not restart the note. The phase restarts at
// key-on but eg_out does not, so the attack begins from whatever level is left.
void key_change(OPLL *o, unsigned ch, bool on)
{
    for (unsigned k = 0; k < 2; k++) {
        OPLL_SLOT &sl = o->slot[ch * 2 + k];
        if (on && !sl.key) {
            sl.phase = 0;
            sl.eg_state = OPLL_EG_ATTACK;
        } else if (!on && sl.key && sl.eg_state != OPLL_EG_OFF) {
            sl.eg_state = OPLL_EG_RELEASE;
        }
        sl.key = on ? 1 : 0;
        sl.update |= 3;
    }
}

// Returns how far an envelope moves on this sample. Rate 40 has rm 10 and shift 3, so it is looked
// at every 8th sample and pattern row 0 adds 1 on every other look: one unit per 16 samples.
unsigned eg_increment(uint32_t counter, unsigned rate)
{
    if (rate < 4)
        return 0;
    const unsigned rm = rate >> 2, rl = rate & 3;
    if (rm < 13) {
        const unsigned shift = 13 - rm;
        if (counter & ((1u << shift) - 1))
            return 0;
        return eg_pattern[rl][(counter >> shift) & 7];
    }
    // From rate 52 up the envelope moves on every sample: by 1 or 2, then by 2 or 4, and from rate
    // 60 by 4.
    const unsigned inc = 1u + eg_pattern[rl][counter & 7];
    return rm == 13 ? inc : (rm == 14 ? inc * 2 : 4);
}

// Moves one operator's envelope by one sample. eg_out is an attenuation, so attack counts down to
// 0 (loudest) and the other stages count up to 127 (silent).
void envelope_step(OPLL *o, unsigned s)
{
    OPLL_SLOT &sl = o->slot[s];
    // Must come before eg_rate is read, as a register write or key change may have made the cached
    // rate stale.
    if (sl.update)
        refresh_slot(o, s);
    const unsigned inc = eg_increment(o->eg_counter, sl.eg_rate);
    const uint8_t *p = patch_of(o, s >> 1);
    switch (sl.eg_state) {
    case OPLL_EG_ATTACK:
        if (sl.eg_rate >= 60) {
            sl.eg_out = 0;
        } else if (inc) {
            // The step shrinks with the remaining attenuation, which curves the attack: 127 with
            // inc 1 drops by 16 to 111. The added 1 guarantees that 0 is reached.
            const unsigned d = ((sl.eg_out * inc) >> 3) + 1;
            sl.eg_out = (uint8_t)(sl.eg_out > d ? sl.eg_out - d : 0);
        }
        if (sl.eg_out == 0) {
            sl.eg_state = OPLL_EG_DECAY;
            // The cached rate belongs to the old state and update is clear, so without this call
            // decay would run at the attack rate.
            refresh_slot(o, s);
        }
        break;
    case OPLL_EG_DECAY: {
        // Sustain level counts in 3 dB steps of 8 units. The test below uses >= because an
        // increment of up to 4 can step past the level.
        const unsigned level = (p[(s & 1) ? 7 : 6] >> 4) * 8u;
        sl.eg_out = (uint8_t)(sl.eg_out + inc > 127 ? 127 : sl.eg_out + inc);
        if (sl.eg_out >= level) {
            sl.eg_state = OPLL_EG_SUSTAIN;
            refresh_slot(o, s);
        }
        break;
    }
    case OPLL_EG_SUSTAIN:
    case OPLL_EG_RELEASE:
        sl.eg_out = (uint8_t)(sl.eg_out + inc > 127 ? 127 : sl.eg_out + inc);
        if (sl.eg_out >= 127 && sl.eg_state == OPLL_EG_RELEASE)
            sl.eg_state = OPLL_EG_OFF;
        break;
    default:
        sl.eg_out = 127;
        break;
    }
}

// One operator's output for a phase offset (in 1/1024 of a period).
int slot_output(const OPLL *o, unsigned s, int phase_mod)
{
    const OPLL_SLOT &sl = o->slot[s];
    const uint8_t *p = patch_of(o, s >> 1);
    const bool car = s & 1;
    // A negative offset works through unsigned wrap-around and the mask: position 3 with offset -5
    // gives 1022.
    const unsigned idx = ((sl.phase >> 9) + (unsigned)phase_mod) & 1023;
    const bool negative = idx & 512;
    const bool rectified = car ? (p[3] & 0x10) : (p[3] & 0x08);
    if (negative && rectified)
        return 0;
    // Bit 9 is the sign and bit 8 mirrors the quarter wave, so index 256 reads entry 255 and index
    // 511 reads entry 0.
    unsigned q = idx & 255;
    if (idx & 256)
        q = 255 - q;
    unsigned total = sl.eg_out + sl.tll;
    if (p[car ? 1 : 0] & 0x80)
        total += o->lfo_am;
    // One 0.375 dB unit is a sixteenth of an octave, or 16 table steps, so 16 units halve the
    // amplitude.
    const unsigned att = tab().logsin[q] + (total << 4);
    // Twelve octaves down, 4095 has been shifted to 0 anyway; the cut-off also keeps the shift
    // below in range.
    if (att >= 12 * 256)
        return 0;
    // The low 8 bits pick the place within an octave and the rest the octave: 512 gives 4095 >> 2
    // = 1023.
    const int v = tab().exp[att & 255] >> (att >> 8);
    return negative ? -v : v;
}

// Operators without vibrato use the cached step. With vibrato the pitch moves with pm_phase, so
// the step is worked out anew for each sample.
uint32_t slot_step(const OPLL *o, unsigned s)
{
    const OPLL_SLOT &sl = o->slot[s];
    const uint8_t *p = patch_of(o, s >> 1);
    if (!(p[(s & 1) ? 1 : 0] & 0x40))
        return sl.phase_step;
    const OPLL_CH &ch = o->ch[s >> 1];
    const unsigned step = (o->pm_phase >> 10) & 7;
    // F-number 256 swings by at most 4 * 2 / 4 = 2, between 254 and 258. Below 64 the swing is 0,
    // so fnum cannot go negative.
    const int mag = (int)(((ch.fnum >> 6) * pm_shape[step]) >> 2);
    const int fnum = (int)ch.fnum + (step >= 5 ? -mag : mag);
    return (uint32_t)(((uint32_t)fnum << ch.block) * mult_x2[p[(s & 1) ? 1 : 0] & 15]) >> 1;
}

// One sample at the chip's own rate.
int chip_sample(OPLL *o)
{
    // Oscillators.
    o->pm_phase = (o->pm_phase + 1) & 0x1FFF;
    o->am_phase = (int32_t)(((uint32_t)o->am_phase + 1) % AM_PERIOD);
    const unsigned p = (unsigned)o->am_phase >> 6;
    // Folds 0..209 into a triangle, giving attenuations of 0 up to 13 and back.
    o->lfo_am = (p < 105 ? p : 209 - p) >> 3;
    // The XOR sets bit 23 and the shift moves it to bit 22, so the value stays within the 23 bits
    // that OPLL_record_valid accepts.
    if (o->noise & 1)
        o->noise ^= 0x800302;
    o->noise >>= 1;
    o->eg_counter++;

    int mix = 0;
    for (unsigned c = 0; c < OPLL_CHANNELS; c++) {
        const unsigned m = c * 2, k = m + 1;
        // Both envelopes run before either output, because they also refresh the cached levels and
        // phase steps used below.
        envelope_step(o, m);
        envelope_step(o, k);
        const uint8_t *pt = patch_of(o, c);
        const unsigned fb = pt[3] & 7;
        OPLL_SLOT &mod = o->slot[m];
        OPLL_SLOT &car = o->slot[k];
        // Feedback uses the sum of the modulator's last two outputs. Two outputs of 2048 shift its
        // phase by 1024 (a whole period) at feedback 7 and by 16 at feedback 1.
        const int fbv = fb ? ((int)mod.output[0] + mod.output[1]) >> (9 - fb) : 0;
        const int mo = slot_output(o, m, fbv);
        mod.output[1] = mod.output[0];
        mod.output[0] = (int16_t)mo;
        const int co = slot_output(o, k, mo >> 1);
        car.output[1] = car.output[0];
        car.output[0] = (int16_t)co;
        // Phases advance after the outputs are taken, so the first sample of a new note is read at
        // phase 0.
        mod.phase = (mod.phase + slot_step(o, m)) & PHASE_MASK;
        car.phase = (car.phase + slot_step(o, k)) & PHASE_MASK;
        // A muted channel still runs and is only left out of the sum, so unmuting picks it up in
        // mid-note.
        if (!(o->mask & (1u << c)))
            mix += co;
    }
    return mix;
}

} // namespace

// Returns null for a zero clock or rate or when memory runs out, so callers must check. The caller
// owns the core and frees it with OPLL_delete.
OPLL *OPLL_new(uint32_t clk, uint32_t rate)
{
    if (clk == 0 || rate == 0)
        return nullptr;
    OPLL *o = new (std::nothrow) OPLL;
    if (!o)
        return nullptr;
    std::memset(o, 0, sizeof *o);
    o->size = OPLL_RECORD_SIZE;
    o->version = OPLL_RECORD_VERSION;
    o->clk = clk;
    o->rate = rate;
    o->chip_type = 1;
    // The chip makes one sample every 72 clocks, rounded down: 3579545 gives 49715 per second.
    o->inp_step = clk / 72;
    o->out_step = rate;
    OPLL_reset(o);
    return o;
}

void OPLL_delete(OPLL *opll) { delete opll; }

// Returns registers, channels, operators and oscillators to power-on but keeps the clock, the
// rates, the chip type and the channel mask.
void OPLL_reset(OPLL *o)
{
    if (!o)
        return;
    std::memset(o->reg, 0, sizeof o->reg);
    std::memset(o->user_patch, 0, sizeof o->user_patch);
    std::memset(o->ch, 0, sizeof o->ch);
    std::memset(o->slot, 0, sizeof o->slot);
    for (OPLL_SLOT &s : o->slot) {
        // An eg_out left at 0 would mean full volume, so silence has to be set explicitly.
        s.eg_out = 127;
        s.eg_state = OPLL_EG_OFF;
        s.update = 3;
    }
    o->pm_phase = 0;
    o->am_phase = 0;
    o->lfo_am = 0;
    o->eg_counter = 0;
    // The shift register needs a non-zero seed, since from 0 it would stay at 0.
    o->noise = 1;
    o->last_out = 0;
    o->out_time = 0;
}

void OPLL_setChipType(OPLL *o, uint32_t type)
{
    if (o)
        o->chip_type = type;
}

void OPLL_resetPatch(OPLL *o, uint32_t type)
{
    (void)type; // the VRC7 set is the only one built in
    if (!o)
        return;
    for (unsigned c = 0; c < OPLL_CHANNELS; c++)
        mark_channel(o, c);
}

// Bit c silences channel c: a mask of 5 mutes channels 0 and 2.
void OPLL_setMask(OPLL *o, uint32_t mask)
{
    if (o)
        o->mask = mask;
}

void OPLL_writeReg(OPLL *o, uint32_t reg, uint8_t v)
{
    if (!o || reg >= 64)
        return;
    o->reg[reg] = v;
    if (reg < 8) {
        o->user_patch[reg] = v;
        // Channels on built-in instruments do not read these registers, so their cached values
        // stay good.
        for (unsigned c = 0; c < OPLL_CHANNELS; c++)
            if (o->ch[c].inst == 0)
                mark_channel(o, c);
        return;
    }
    const unsigned c = reg & 15;
    if (c >= OPLL_CHANNELS)
        return;
    OPLL_CH &ch = o->ch[c];
    switch (reg & 0xF0) {
    case 0x10:
        ch.fnum = (uint16_t)((ch.fnum & 0x100) | v);
        mark_channel(o, c);
        break;
    case 0x20: {
        // This register packs several fields: 0x15 sets the ninth F-number bit, block 2 and the
        // key, with sus clear.
        ch.fnum = (uint16_t)((ch.fnum & 0xFF) | ((v & 1) << 8));
        ch.block = (v >> 1) & 7;
        ch.sus = (v >> 5) & 1;
        const bool key = (v >> 4) & 1;
        // Compared with the stored key bit, so rewriting the pitch while the key is held does not
        // retrigger the note.
        if (key != (bool)ch.key)
            key_change(o, c, key);
        ch.key = key ? 1 : 0;
        mark_channel(o, c);
        break;
    }
    case 0x30:
        ch.inst = v >> 4;
        ch.volume = v & 15;
        mark_channel(o, c);
        break;
    default:
        break;
    }
}

int16_t OPLL_calc(OPLL *o)
{
    if (!o)
        return 0;
    if (o->inp_step == o->out_step || o->out_step == 0) {
        o->last_out = chip_sample(o);
    } else {
        // Hold the latest chip sample between output samples (plain rate conversion).
        o->out_time += o->inp_step;
        // From 49715 to 44100, the first call makes one sample and carries 5615 over; by the
        // eighth call the carry is enough for two. With a higher output rate, some calls make none
        // and repeat last_out.
        while (o->out_time >= o->out_step) {
            o->out_time -= o->out_step;
            o->last_out = chip_sample(o);
        }
    }
    int v = o->last_out;
    if (v > 32767)
        v = 32767;
    if (v < -32768)
        v = -32768;
    return (int16_t)v;
}

// Accepts a saved record only if its header matches and the checked fields lie in the ranges this
// core itself produces.
int OPLL_record_valid(const void *src, size_t size)
{
    if (!src || size != OPLL_RECORD_SIZE)
        return 0;
    OPLL r;
    // Works on a local copy, so src needs no particular alignment.
    std::memcpy(&r, src, sizeof r);
    if (r.size != OPLL_RECORD_SIZE || r.version != OPLL_RECORD_VERSION)
        return 0;
    if (r.inp_step == 0 || r.out_step == 0 || r.clk == 0 || r.rate == 0)
        return 0;
    // OPLL_calc leaves out_time below out_step; a larger value would make its next call run a
    // burst of samples.
    if (r.inp_step != r.out_step && r.out_time >= r.out_step)
        return 0;
    if (r.pm_phase > 0x1FFF || r.am_phase < 0 || (uint32_t)r.am_phase >= AM_PERIOD || r.lfo_am > 13)
        return 0;
    if (r.noise > 0x7FFFFF)
        return 0;
    // These limits also keep table lookups in bounds: fnum >> 5 indexes 16 key-scale entries and
    // inst - 1 indexes 15 instruments.
    for (const OPLL_CH &c : r.ch)
        if (c.fnum > 511 || c.block > 7 || c.sus > 1 || c.key > 1 || c.inst > 15 || c.volume > 15)
            return 0;
    for (const OPLL_SLOT &s : r.slot)
        if (s.phase > PHASE_MASK || s.eg_out > 127 || s.eg_state > OPLL_EG_OFF || s.key > 1 || s.update > 3 ||
            s.eg_rate > 63)
            return 0;
    return 1;
}

// Validates before copying, so a rejected record leaves the core as it was. Success replaces
// everything, including the rates and the mask.
int OPLL_restore(OPLL *o, const void *src, size_t size)
{
    if (!o || !OPLL_record_valid(src, size))
        return 0;
    std::memcpy(o, src, sizeof *o);
    return 1;
}
