// Audio output: mixes the five channel levels (plus the board's expansion sound) once per
// CPU cycle, converts to the host's sample rate (box average or band-limited steps), runs the
// console's filter chain and keeps the samples in a ring until the host reads them.
#include <cmath>
#include <cstring>

#include "hw/apu/hw_apu_internal.h"
#include "hw/apu/hw_voice.h"

// Turns channel levels into 16-bit host samples. Each cycle audio_mix_cycle looks up the mixed
// level and hands it to audio_output_cycle, which resamples by one of two methods and passes
// finished samples to audio_emit for filtering and storage in the ring. apu_audio_read drains that
// ring from the other end. Everything works on the one global state here, so entry points that
// change settings first call apu_operation_sync. apu_audio_enable has to run before cycles are fed
// in, because it sets the sample spacing, kernel, mixer tables and filter factors. The save and
// load pair copies the same state through a fixed little-endian layout.
audio_output_state audio;
uint8_t audio_mute_mask;
// Counts the times output went from observed to unobserved; unobserved_output_cycles counts the
// cycles skipped during those spans.
uint64_t unobserved_spans;
uint64_t unobserved_output_cycles;

namespace {

int console_request;       // 0 by cartridge, 1 NES, 2 Famicom
int synthesis_request = 1; // 1 band-limited, 0 box
// One row per 1/256 sample of step position. The stepper blends rows k and k + 1 with k up to 255,
// so row 256, the kernel shifted by a whole sample, has to exist too.
double audio_band_kernel[AUDIO_KERNEL_PHASES][AUDIO_KERNEL_TAPS];
bool audio_band_kernel_ready;

// The kRc values are filter time constants in seconds, RC = 1 / (2 * pi * f), with f in hertz in
// the name: 1 / (2 * pi * 90) = 0.001768.
const double kPi = 3.14159265358979323846;
const double kRc90 = 0.0017683882565766166;
const double kRc440 = 0.0003617157797543079;
const double kRc14000 = 1.1368210220849678e-05;
const double kRc37 = 0.004301484948429608;

// Fills each row with a sinc centred on tap 32 plus the row's fraction, shaped by a four-term
// Blackman-Harris window. Row 0 has its peak exactly on tap 32; row 128 has it halfway between
// taps 32 and 33.
void build_kernel(void)
{
    for (uint32_t r = 0; r < AUDIO_KERNEL_PHASES; r++) {
        double sum = 0.0;
        for (uint32_t j = 0; j < AUDIO_KERNEL_TAPS; j++) {
            double g = ((double)j - 32.0) - (double)r / 256.0;
            double v = 0.0;
            // The window ends at distance 32. Tap 0 has g = -32 - r/256, so it is zero in every
            // row; audio_output_cycle relies on this when it emits a sample as soon as the
            // position is 32 past it.
            if (std::fabs(g) < 32.0) {
                // The quotient is 0/0 at the centre, where the limit is 1.
                double sinc = std::fabs(g) < 1e-12 ? 1.0 : std::sin(kPi * g) / (kPi * g);
                double w = 0.35875 + 0.48829 * std::cos(kPi * g / 32.0) + 0.14128 * std::cos(2.0 * kPi * g / 32.0) +
                           0.01168 * std::cos(3.0 * kPi * g / 32.0);
                v = w * sinc;
            }
            audio_band_kernel[r][j] = v;
            sum += v;
        }
        // Scaling each row to a sum of 1 makes a step of height d add up to exactly d in the
        // running sum. Without it the level would drift a little with every step.
        for (uint32_t j = 0; j < AUDIO_KERNEL_TAPS; j++)
            audio_band_kernel[r][j] /= sum;
    }
    audio_band_kernel_ready = true;
}

void fill_mixer_tables(void)
{
    // Entry 0 is silence and is set directly because the formula divides by n. The largest index
    // is 15 + 15 = 30, which gives about 0.258.
    audio.pulse_mix[0] = 0.0f;
    for (int n = 1; n < 31; n++)
        audio.pulse_mix[n] = (float)(95.52 / (8128.0 / n + 100.0));
    // The index is 3 * triangle + 2 * noise + DMC, at most 45 + 30 + 127 = 202, which gives about
    // 0.742. Both tables at full scale therefore add up to about 1.0.
    audio.tnd_mix[0] = 0.0f;
    for (int n = 1; n < 203; n++)
        audio.tnd_mix[n] = (float)(163.67 / (24329.0 / n + 100.0));
}

int resolved_console(void)
{
    if (console_request)
        return console_request;
    return apu_machine::cart_famicom_only() ? 2 : 1;
}

// Empties ring, resamplers and filter memory but keeps the settings (rate, console, synthesis,
// filter factors), so output can go on at once from silence.
void reset_pipeline(void)
{
    audio.ring_write = audio.ring_read = 0;
    std::memset(audio.ring, 0, sizeof audio.ring);
    audio.box_phase = audio.box_sum = 0.0;
    audio.box_count = 0;
    audio.hp1_in = audio.hp1_out = audio.hp2_in = audio.hp2_out = audio.lp_out = 0.0;
    audio.fam_in = audio.fam_out = 0.0;
    audio.band_time = 0;
    audio.band_next = 0;
    audio.band_last = audio.band_sum = 0.0;
    std::memset(audio.band_delta, 0, sizeof audio.band_delta);
}

// Little-endian blob helpers.
void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}
void put64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}
void putd(uint8_t *p, double d)
{
    // Copies the bit pattern through an integer, so a double comes back bit for bit and its byte
    // order follows put64.
    uint64_t v;
    std::memcpy(&v, &d, 8);
    put64(p, v);
}
uint32_t get32(const uint8_t *p)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v |= (uint32_t)p[i] << (8 * i);
    return v;
}
uint64_t get64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; i++)
        v |= (uint64_t)p[i] << (8 * i);
    return v;
}
double getd(const uint8_t *p)
{
    uint64_t v = get64(p);
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

// Byte offsets of the saved block. Doubles and 64-bit values sit on multiples of 8, which leaves a
// 4-byte gap after OFF_SYNTHESIS; the seven filter doubles fill 48 to 103. OUT_ENABLED and OUT_CPS
// in voice.cpp repeat two of these offsets and must move with them.
enum : uint32_t {
    OFF_VERSION = 0,
    OFF_ENABLED = 4,
    OFF_CONSOLE = 8,
    OFF_BOX_COUNT = 12,
    OFF_RING_WRITE = 16,
    OFF_RING_READ = 20,
    OFF_CPS = 24,
    OFF_BOX_PHASE = 32,
    OFF_BOX_SUM = 40,
    OFF_FILTERS = 48,
    OFF_RING = 104,
    OFF_SYNTHESIS = 65640,
    OFF_BAND_TIME = 65648,
    OFF_BAND_NEXT = 65656,
    OFF_BAND_LAST = 65664,
    OFF_BAND_SUM = 65672,
    OFF_BAND_DELTA = 65680,
};
static_assert(OFF_BAND_DELTA + 8 * AUDIO_BAND_HISTORY == APU_OUTPUT_BLOB_SIZE, "blob layout");
static_assert(OFF_RING + 2 * AUDIO_RING_SIZE == OFF_SYNTHESIS, "blob layout");

// Fixes the order of the filter values in the blob. Save, check and restore all go through this
// index, so reordering the array changes the format.
double *filter_field(int i)
{
    double *f[7] = {&audio.hp1_in, &audio.hp1_out, &audio.hp2_in, &audio.hp2_out,
                    &audio.lp_out, &audio.fam_in,  &audio.fam_out};
    return f[i];
}

// The finite test also turns away NaN, which would otherwise stay in the recursive filters for
// good.
bool bounded(double v) { return std::isfinite(v) && std::fabs(v) <= 1000000.0; }

} // namespace

// Takes one resampled value through both consoles' filters, scales it and appends it to the ring.
// Both chains run on every sample, so switching console picks up a filter whose memory is already
// current.
void audio_emit(double x)
{
    // High-pass step: the old output plus the change in input, times a factor below 1. The
    // previous input is needed here, so hp1_in may only be overwritten afterwards; the same holds
    // for hp2 and fam.
    audio.hp1_out = audio.hp1_k * (audio.hp1_out + x - audio.hp1_in);
    audio.hp1_in = x;
    audio.hp2_out = audio.hp2_k * (audio.hp2_out + audio.hp1_out - audio.hp2_in);
    audio.hp2_in = audio.hp1_out;
    audio.lp_out = audio.lp_out + audio.lp_k * (audio.hp2_out - audio.lp_out);
    audio.fam_out = audio.fam_k * (audio.fam_out + x - audio.fam_in);
    audio.fam_in = x;
    double y = (audio.console == 2 ? audio.fam_out : audio.lp_out) * 30000.0;
    int16_t sample;
    // Clamping comes before the cast because converting an out-of-range double to int16_t is
    // undefined. The negated comparison also sends NaN to -32768.
    if (y > 32767.0)
        sample = 32767;
    else if (!(y >= -32768.0))
        sample = -32768;
    else
        sample = (int16_t)y;
    audio.ring[audio.ring_write] = sample;
    audio.ring_write = (audio.ring_write + 1) & (AUDIO_RING_SIZE - 1);
    // Equal indices mean empty, so a full ring must give up its oldest sample. It therefore holds
    // at most AUDIO_RING_SIZE - 1 samples, and a slow host loses old sound, not new.
    if (audio.ring_write == audio.ring_read)
        audio.ring_read = (audio.ring_read + 1) & (AUDIO_RING_SIZE - 1);
}

// Advances the resampler by one CPU cycle at the given level, emitting a sample whenever one is
// complete. cycles_per_sample must already be set, since the band-limited path divides by it.
void audio_output_cycle(double level)
{
    if (audio.synthesis == 0) {
        audio.box_sum += level;
        audio.box_count += 1;
        audio.box_phase += 1.0;
        if (audio.box_phase >= audio.cycles_per_sample) {
            // Subtracting, not zeroing, carries the fraction over so the average rate is exact.
            // With 40.5 cycles per sample the first sample takes 41 cycles and leaves 0.5, the
            // next takes 40.
            audio.box_phase -= audio.cycles_per_sample;
            audio_emit(audio.box_sum / audio.box_count);
            audio.box_sum = 0.0;
            audio.box_count = 0;
        }
        return;
    }
    // Position of this cycle measured in output samples. At 40 cycles per sample, cycle 50 is at
    // 1.25: ip = 1, u = 64, so row 64 with weight 0.
    double pos = (double)audio.band_time / audio.cycles_per_sample;
    double delta = level - audio.band_last;
    // Only changes of level cost kernel work; a constant level leaves the running sum as it is.
    if (delta != 0.0) {
        double ipf = std::floor(pos);
        int64_t ip = (int64_t)ipf;
        double u = (pos - ipf) * 256.0;
        int k = (int)u;
        double weight = u - k;
        if (k > 255) {
            k = 255;
            weight = 1.0;
        }
        const double *k0 = audio_band_kernel[k];
        const double *k1 = audio_band_kernel[k + 1];
        // Near the start the kernel reaches before sample 0. Those taps are skipped, as a negative
        // index would be masked onto slots of later samples.
        int64_t first = ip - 32 < 0 ? 0 : ip - 32;
        for (int64_t i = first; i <= ip + 32; i++) {
            // Tap 32 falls on sample ip. Blending two rows that each sum to 1 gives weights that
            // again sum to 1.
            int tap = (int)(i - ip + 32);
            double kv = k0[tap] + (k1[tap] - k0[tap]) * weight;
            audio.band_delta[i & (AUDIO_BAND_HISTORY - 1)] += kv * delta;
        }
    }
    audio.band_last = level;
    // Sample n is final once the position reaches n + 32, since later steps only meet it with the
    // zero tap. Output therefore runs 32 samples behind the input.
    while ((double)(audio.band_next + 32) <= pos) {
        double &slot = audio.band_delta[audio.band_next & (AUDIO_BAND_HISTORY - 1)];
        // The slots hold differences, so their running sum is the waveform. The slot is cleared
        // because a later sample reuses it after the index wraps.
        audio.band_sum += slot;
        slot = 0.0;
        audio_emit(audio.band_sum);
        audio.band_next++;
    }
    audio.band_time++;
}

void audio_mix_cycle(void)
{
    // The table lookup is repeated only when something changed. The DMC level is compared
    // separately, so a change in it is noticed even without the dirty flag.
    if (audio.levels_dirty || apu.dmc_level != audio.last_dmc_level) {
        uint8_t l[5];
        apu_channel_levels(l);
        // With levels in range the sums stay at or below 30 and 202 and the remainders change
        // nothing; they only keep the index inside the tables.
        float mix = audio.pulse_mix[(l[0] + l[1]) % 31] + audio.tnd_mix[(3 * l[2] + 2 * l[3] + l[4]) % 203];
        audio.mix_level = (double)mix;
        audio.levels_dirty = 0;
        audio.last_dmc_level = apu.dmc_level;
    }
    // A sound voice (hw_voice.h) hears only its own channels, never the board's expansion sound.
    double level = audio.mix_level + (voice_busy ? 0.0 : apu_machine::cart_audio_level());
    // The cached mix is refreshed before this exit, but the resampler stands still and no sample
    // is produced.
    if (audio.unobserved) {
        unobserved_output_cycles++;
        return;
    }
    audio_output_cycle(level);
}

// Starts or stops output. Disabling, or a rate of 0 or less, only clears the flag; enabling
// restarts the resampler and works out everything that depends on the rate. Samples still in the
// ring and the filter memory are kept.
void apu_audio_enable(bool enable, int rate)
{
    apu_operation_sync();
    audio_mark_dirty();
    audio.enabled = (enable && rate > 0) ? 1 : 0;
    if (!audio.enabled)
        return;
    audio.box_phase = audio.box_sum = 0.0;
    audio.box_count = 0;
    // The requested method is taken over only here, so a later apu_set_audio_synthesis has no
    // effect on running output until the next enable.
    audio.synthesis = synthesis_request;
    audio.cycles_per_sample = apu_machine::cpu_hz() / rate;
    if (audio.synthesis == 1) {
        if (!audio_band_kernel_ready)
            build_kernel();
        audio.band_time = 0;
        audio.band_next = 0;
        audio.band_last = audio.band_sum = 0.0;
        std::memset(audio.band_delta, 0, sizeof audio.band_delta);
    }
    audio.console = resolved_console();
    fill_mixer_tables();
    // Filter factors follow from the sample period. At 44100 Hz dt is 22.7 microseconds, so hp1_k
    // is about 0.987 and lp_k about 0.666.
    double dt = 1.0 / rate;
    audio.hp1_k = kRc90 / (kRc90 + dt);
    audio.hp2_k = kRc440 / (kRc440 + dt);
    audio.lp_k = dt / (kRc14000 + dt);
    audio.fam_k = kRc37 / (kRc37 + dt);
}

// Moves up to count samples to out, oldest first, and returns how many there were; an empty ring
// gives 0 without waiting. A null out consumes nothing.
uint32_t apu_audio_read(int16_t *out, uint32_t count)
{
    apu_operation_sync();
    if (!out)
        return 0;
    uint32_t n = 0;
    while (n < count && audio.ring_read != audio.ring_write) {
        out[n++] = audio.ring[audio.ring_read];
        audio.ring_read = (audio.ring_read + 1) & (AUDIO_RING_SIZE - 1);
    }
    return n;
}

bool apu_set_audio_synthesis(int mode)
{
    synthesis_request = mode == 1 ? 1 : 0;
    return synthesis_request == 1;
}

int apu_audio_synthesis(void) { return audio.enabled ? audio.synthesis : synthesis_request; }

// Values outside 0 to 2 are ignored. The sync comes first so that cycles already owed are still
// output with the old console's filter.
void apu_set_console(int variant)
{
    if (variant < 0 || variant > 2)
        return;
    apu_operation_sync();
    console_request = variant;
    if (audio.enabled)
        audio.console = resolved_console();
}

int apu_console(void) { return resolved_console(); }

void apu_set_audio_mute(unsigned mask)
{
    apu_operation_sync();
    // The mixed level is cached, so a new mask would go unheard until some other change unless the
    // cache is marked dirty.
    if ((mask & 31) != audio_mute_mask)
        audio_mark_dirty();
    audio_mute_mask = (uint8_t)(mask & 31);
}

// Sets or clears reasons for not producing output and returns the previous set. Output resumes
// only when no bit is left: with bits 1 and 2 set, clearing 1 still leaves it off.
uint32_t rez_audio_output_unobserved(uint32_t bits, bool set)
{
    uint32_t old = audio.unobserved;
    uint32_t now = set ? (old | bits) : (old & ~bits);
    if (now == old)
        return old;
    apu_operation_sync();
    if (old == 0)
        unobserved_spans++;
    audio.unobserved = now;
    // The partial box average dates from before the gap and is dropped. The band-limited state
    // stays: its time did not advance, so the new level simply enters as one step.
    if (now == 0) {
        audio.box_phase = audio.box_sum = 0.0;
        audio.box_count = 0;
    }
    return old;
}

uint32_t apu_output_save(void *dst, uint32_t size)
{
    // A null or too small buffer is left untouched and the needed size is returned, so a caller
    // can ask for the size first.
    if (!dst || size < APU_OUTPUT_BLOB_SIZE)
        return APU_OUTPUT_BLOB_SIZE;
    apu_operation_sync();
    uint8_t *p = static_cast<uint8_t *>(dst);
    std::memset(p, 0, APU_OUTPUT_BLOB_SIZE);
    put32(p + OFF_VERSION, APU_OUTPUT_BLOB_VERSION);
    put32(p + OFF_ENABLED, audio.enabled ? 1 : 0);
    put32(p + OFF_CONSOLE, (uint32_t)audio.console);
    put32(p + OFF_BOX_COUNT, audio.box_count);
    put32(p + OFF_RING_WRITE, audio.ring_write);
    put32(p + OFF_RING_READ, audio.ring_read);
    putd(p + OFF_CPS, audio.cycles_per_sample);
    putd(p + OFF_BOX_PHASE, audio.box_phase);
    putd(p + OFF_BOX_SUM, audio.box_sum);
    for (int i = 0; i < 7; i++)
        putd(p + OFF_FILTERS + 8 * i, *filter_field(i));
    for (uint32_t i = 0; i < AUDIO_RING_SIZE; i++) {
        uint16_t v = (uint16_t)audio.ring[i];
        p[OFF_RING + 2 * i] = (uint8_t)v;
        p[OFF_RING + 2 * i + 1] = (uint8_t)(v >> 8);
    }
    put32(p + OFF_SYNTHESIS, (uint32_t)audio.synthesis);
    put64(p + OFF_BAND_TIME, audio.band_time);
    put64(p + OFF_BAND_NEXT, (uint64_t)audio.band_next);
    putd(p + OFF_BAND_LAST, audio.band_last);
    putd(p + OFF_BAND_SUM, audio.band_sum);
    for (uint32_t i = 0; i < AUDIO_BAND_HISTORY; i++)
        putd(p + OFF_BAND_DELTA + 8 * i, audio.band_delta[i]);
    return APU_OUTPUT_BLOB_SIZE;
}

// Checks a saved block completely before changing anything; with apply false it stops after the
// checks. The checks still compare against the running output, so the result depends on the
// current rate.
bool apu_output_load(const void *src, uint32_t size, bool apply)
{
    if (!src || size != APU_OUTPUT_BLOB_SIZE)
        return false;
    const uint8_t *p = static_cast<const uint8_t *>(src);
    uint32_t enabled = get32(p + OFF_ENABLED);
    int32_t console = (int32_t)get32(p + OFF_CONSOLE);
    uint32_t synthesis = get32(p + OFF_SYNTHESIS);
    uint32_t box_count = get32(p + OFF_BOX_COUNT);
    uint32_t ring_write = get32(p + OFF_RING_WRITE), ring_read = get32(p + OFF_RING_READ);
    double cps = getd(p + OFF_CPS), box_phase = getd(p + OFF_BOX_PHASE), box_sum = getd(p + OFF_BOX_SUM);
    if (get32(p + OFF_VERSION) != APU_OUTPUT_BLOB_VERSION || enabled > 1)
        return false;
    if (synthesis > 1)
        return false;
    // Console 0 is accepted only with output disabled, the state before any enable has resolved
    // it.
    if (!(console == 1 || console == 2 || (console == 0 && enabled == 0)))
        return false;
    if (!std::isfinite(cps) || cps < 0.0 || (enabled && cps < 1.0))
        return false;
    if (!std::isfinite(box_phase) || box_phase < 0.0)
        return false;
    // A phase at or beyond one sample cannot be left behind by the box path, which subtracts as
    // soon as it gets there.
    if (cps == 0.0 ? box_phase != 0.0 : !(box_phase < cps))
        return false;
    if (!std::isfinite(box_sum) || std::fabs(box_sum) > (1.0 + box_count) * 1000000.0)
        return false;
    // One box never holds more cycles than a sample rounded up: at most 41 for 40.5 cycles per
    // sample.
    if ((double)box_count > std::ceil(cps))
        return false;
    if (ring_write >= AUDIO_RING_SIZE || ring_read >= AUDIO_RING_SIZE)
        return false;
    for (int i = 0; i < 7; i++)
        if (!bounded(getd(p + OFF_FILTERS + 8 * i)))
            return false;
    if (!bounded(getd(p + OFF_BAND_LAST)) || !bounded(getd(p + OFF_BAND_SUM)))
        return false;
    for (uint32_t i = 0; i < AUDIO_BAND_HISTORY; i++)
        if (!bounded(getd(p + OFF_BAND_DELTA + 8 * i)))
            return false;
    if (audio.enabled && enabled && cps != audio.cycles_per_sample)
        return false;
    if (enabled && synthesis == 1) {
        // The emitter catches up sample by sample: a position far from the next sample index
        // would stall the machine for as long as it takes to emit the gap.
        double pos = (double)get64(p + OFF_BAND_TIME) / cps;
        double next = (double)(int64_t)get64(p + OFF_BAND_NEXT);
        if (next < 0.0 || next > pos || pos - next > 2.0 * (double)AUDIO_BAND_HISTORY)
            return false;
    }
    if (!apply)
        return true;
    apu_operation_sync();
    // Saved positions only make sense with the same rate and method. Otherwise the pipeline
    // restarts empty and the load still counts as successful.
    if (enabled == audio.enabled && cps == audio.cycles_per_sample && (int32_t)synthesis == audio.synthesis) {
        audio.box_count = box_count;
        audio.box_phase = box_phase;
        audio.box_sum = box_sum;
        for (int i = 0; i < 7; i++)
            *filter_field(i) = getd(p + OFF_FILTERS + 8 * i);
        audio.ring_write = ring_write;
        audio.ring_read = ring_read;
        for (uint32_t i = 0; i < AUDIO_RING_SIZE; i++)
            audio.ring[i] = (int16_t)(uint16_t)(p[OFF_RING + 2 * i] | (p[OFF_RING + 2 * i + 1] << 8));
        audio.band_time = get64(p + OFF_BAND_TIME);
        audio.band_next = (int64_t)get64(p + OFF_BAND_NEXT);
        audio.band_last = getd(p + OFF_BAND_LAST);
        audio.band_sum = getd(p + OFF_BAND_SUM);
        for (uint32_t i = 0; i < AUDIO_BAND_HISTORY; i++)
            audio.band_delta[i] = getd(p + OFF_BAND_DELTA + 8 * i);
    } else {
        reset_pipeline();
    }
    audio_mark_dirty();
    return true;
}

// Feeds a level straight into the resampler, past the mixer. The enabled test matters because only
// enabling sets the sample spacing and builds the kernel.
void apu_debug_synthesis_level(double level)
{
    if (audio.enabled)
        audio_output_cycle(level);
}

// Skips the resampler as well, so one call gives exactly one filtered sample in the ring.
void apu_debug_emit(double value)
{
    apu_operation_sync();
    audio_emit(value);
}
