// Audio bridge: ring, windowed-sinc resampler, fill control, fades and concealment.
#include "diagnostics/audio_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Positions count frames since the last reset and do not wrap; only frame_at and the push
// functions reduce them modulo ring_frames. Push and pull both change this state without a lock,
// so the caller must keep them from overlapping.
struct vorel_audio {
    audio_bridge_config config;
    int32_t half; // taps / 2
    float *table; // phases x taps filter coefficients
    float *ring;  // ring_frames x channels samples
    int64_t ring_frames;
    int64_t write_pos; // frames pushed since the last reset
    double read_pos;   // reader position, input frames
    double step;       // input frames consumed per output frame
    // Low-passed relative fill error: 0.2 means 20 percent above the target.
    double error_smoothed;
    double adjust; // current relative ratio adjustment
    double fade;   // output gain 0..1
    int32_t started;
    double start_ms;     // max(prefill_ms, target_ms)
    float last_frame[2]; // last output frame before gain
    int32_t concealing;
    // The loop fields hold absolute input positions and mean something only while concealing is
    // set.
    double loop_start; // input frames
    double loop_period;
    double loop_pos;
    int64_t conceal_run; // frames concealed in the current episode
    audio_bridge_stats stats;
};

namespace {

const double kPi = 3.14159265358979323846;
const double kMaxPosition = 9007199254740992.0; // 2^53: positions stay exact in a double

// Ring length in frames, or -1 when it cannot be represented. The defaults give max(40, 90, 150) =
// 150 ms, so 7200 frames at 48000 Hz, plus 32 taps and 2, which is 7234.
int64_t ring_size(const audio_bridge_config &c, double *exact)
{
    double ms = std::max({c.prefill_ms + 40.0, c.target_ms + 40.0, c.limit_ms});
    double frames = std::floor(ms * c.input_rate / 1000.0) + c.taps + 2.0;
    *exact = frames;
    // Tested while still a double, because converting an out-of-range double to an integer is
    // undefined.
    if (!std::isfinite(frames) || frames >= kMaxPosition || frames < 1)
        return -1;
    return static_cast<int64_t>(frames);
}

int check(const audio_bridge_config *c)
{
    if (!c)
        return AUDIO_BRIDGE_NULL;
    if (c->mode < 0 || c->mode > 2)
        return AUDIO_BRIDGE_MODE;
    const double values[] = {c->input_rate,     c->output_rate,    c->target_ms,        c->limit_ms,
                             c->gain,           c->max_adjust,     c->smoothing_ms,     c->slew,
                             c->deadband_ms,    c->spare_a,        c->spare_b,          c->prefill_ms,
                             c->conceal_min_ms, c->conceal_max_ms, c->conceal_limit_ms, c->crossfade_ms};
    // Must precede the range tests: comparisons with NaN are false, so a NaN would slip through
    // them.
    for (double v : values)
        if (!std::isfinite(v))
            return AUDIO_BRIDGE_VALUE;
    // A positive target is needed because the rate control divides by it, and max_adjust below 1
    // keeps the read step positive.
    if (c->target_ms <= 0 || c->limit_ms < 0 || c->prefill_ms < 0 || c->smoothing_ms < 0 || c->gain < 0 ||
        c->slew < 0 || c->deadband_ms < 0 || c->conceal_min_ms < 0 || c->crossfade_ms < 0 || c->max_adjust < 0 ||
        c->max_adjust >= 1 || c->conceal_min_ms > c->conceal_max_ms)
        return AUDIO_BRIDGE_VALUE;
    if (c->channels != 1 && c->channels != 2)
        return AUDIO_BRIDGE_CHANNELS;
    // An even count lets the filter window reach equally far, taps / 2 frames, around the read
    // position.
    if (c->taps < 4 || (c->taps & 1))
        return AUDIO_BRIDGE_TAPS;
    if (c->phases < 16)
        return AUDIO_BRIDGE_PHASES;
    if (c->input_rate <= 0 || c->output_rate <= 0)
        return AUDIO_BRIDGE_RATE;
    double exact;
    int64_t frames = ring_size(*c, &exact);
    if (frames < 0)
        return AUDIO_BRIDGE_SIZE;
    // The division by 2 allows for two channels, so the byte size cannot overflow in either
    // layout.
    if (static_cast<uint64_t>(frames) > SIZE_MAX / sizeof(float) / 2)
        return AUDIO_BRIDGE_SIZE;
    if (static_cast<uint64_t>(c->phases) * static_cast<uint64_t>(c->taps) > SIZE_MAX / sizeof(float))
        return AUDIO_BRIDGE_SIZE;
    if (c->input_rate * c->conceal_max_ms / 1000.0 >= 2147483647.0)
        return AUDIO_BRIDGE_SIZE;
    return AUDIO_BRIDGE_OK;
}

// Builds one row of windowed-sinc coefficients for each fractional read position k / phases.
// read_at picks a row by the fraction of its position.
void build_table(vorel_audio *a)
{
    const audio_bridge_config &c = a->config;
    const double half = a->half;
    // Cut-off relative to half the input rate, lowered when the output is slower to limit
    // aliasing. 48000 to 44100 gives 0.92 * 0.91875 = 0.845.
    const double fc = 0.92 * std::min(1.0, c.output_rate / c.input_rate);
    for (int32_t k = 0; k < c.phases; k++) {
        float *row = a->table + static_cast<size_t>(k) * c.taps;
        double sum = 0;
        for (int32_t j = 0; j < c.taps; j++) {
            // Distance in input frames from the read position to tap j. With 32 taps and k = 0 it
            // runs from -15 to 16 and is 0 at j = 15.
            double x = (j + 1 - half) - static_cast<double>(k) / c.phases;
            double r = x / half;
            double w = 0;
            // Blackman window: 1 at the centre, falling to 0 at both ends, and left at 0 from
            // there outwards.
            if (r > -1 && r < 1)
                w = 0.42 - 0.5 * std::cos(kPi * (r + 1)) + 0.08 * std::cos(2 * kPi * (r + 1));
            // Near x = 0 the quotient would be 0 / 0, so its limit fc is used.
            double h = std::fabs(fc * x) < 1e-9 ? fc : fc * std::sin(kPi * fc * x) / (kPi * fc * x);
            row[j] = static_cast<float>(w * h);
            sum += row[j];
        }
        // Scaling each row to a sum of 1 keeps a steady signal at the same level whatever the
        // phase; a sum near zero is left alone rather than divided by.
        if (sum > 1e-12)
            for (int32_t j = 0; j < c.taps; j++)
                row[j] = static_cast<float>(row[j] / sum);
    }
}

inline const float *frame_at(const vorel_audio *a, int64_t index)
{
    // A negative index would give a negative remainder and point before the ring, so it reads slot
    // 0 instead.
    if (index < 0)
        index = 0;
    return a->ring + static_cast<size_t>(index % a->ring_frames) * a->config.channels;
}

// Interpolated read at pos (input frames) into out[channels].
void read_at(const vorel_audio *a, double pos, float *out)
{
    const audio_bridge_config &c = a->config;
    double base_d = std::floor(pos);
    int64_t base = static_cast<int64_t>(base_d);
    // The fraction is rounded down to a table row: position 100.25 with 512 phases uses base 100
    // and row 128.
    int32_t phase = static_cast<int32_t>((pos - base_d) * c.phases);
    if (phase > c.phases - 1)
        phase = c.phases - 1;
    if (phase < 0)
        phase = 0;
    const float *row = a->table + static_cast<size_t>(phase) * c.taps;
    // The window covers base - half + 1 to base + half, for example 85 to 116 for base 100 and 32
    // taps. Callers must make sure that the last of these has been pushed.
    int64_t first = base - a->half + 1;
    for (int32_t ch = 0; ch < c.channels; ch++) {
        if (c.mode == 2) {
            // Four separate sums replace one running sum; float rounding may therefore differ
            // slightly from the plain loop below.
            float acc[4] = {0, 0, 0, 0};
            int32_t j = 0;
            for (; j + 4 <= c.taps; j += 4)
                for (int32_t q = 0; q < 4; q++)
                    acc[q] += row[j + q] * frame_at(a, first + j + q)[ch];
            float sum = (acc[0] + acc[1]) + (acc[2] + acc[3]);
            // Picks up the taps left when the count is not a multiple of 4, such as the last two
            // of 6.
            for (; j < c.taps; j++)
                sum += row[j] * frame_at(a, first + j)[ch];
            out[ch] = sum;
        } else {
            float sum = 0;
            for (int32_t j = 0; j < c.taps; j++)
                sum += row[j] * frame_at(a, first + j)[ch];
            out[ch] = sum;
        }
    }
}

// Normalised correlation, on the first channel only, between the len frames ending at w and those
// ending p frames earlier, sampled every s frames. Identical stretches give about 1; silence gives
// 0 thanks to the small term in the divisor.
double similarity(const vorel_audio *a, int64_t w, int64_t p, int64_t len, int64_t s)
{
    double ab = 0, aa = 0, bb = 0;
    for (int64_t m = 0; m < len; m += s) {
        double x = frame_at(a, w - m)[0];
        double y = frame_at(a, w - p - m)[0];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return ab / (std::sqrt(aa * bb) + 1e-9);
}

// Picks the stretch of recent sound to repeat during a shortage: the lag at which the signal best
// matches itself becomes the loop length.
void choose_loop(vorel_audio *a)
{
    const audio_bridge_config &c = a->config;
    // Shortest and longest lag in frames; the defaults give 240 and 1200 at 48000 Hz. The shortest
    // is held at 1 so that the loop cannot be empty.
    int64_t L = std::max<int64_t>(1, static_cast<int64_t>(c.conceal_min_ms * c.input_rate / 1000.0));
    int64_t P = static_cast<int64_t>(c.conceal_max_ms * c.input_rate / 1000.0);
    int64_t top = std::max(L, P);
    // Last position whose filter window ends within the pushed frames, once enough have arrived.
    int64_t W = std::max<int64_t>(a->write_pos - a->half - 1, a->half + 2);
    // Earliest usable position: the filter must not reach frames the ring has already overwritten.
    int64_t oldest = std::max<int64_t>(a->half, a->write_pos + a->half + 2 - a->ring_frames);
    // The comparison reaches back by the lag plus L frames, so the longest lag shrinks until that
    // fits the history. If even L does not fit, the search is skipped and the loop is L frames
    // long.
    while (top > L && W - L - top < oldest)
        top--;
    int64_t best = L;
    if (W - L - top >= oldest) {
        if (c.mode == 0) {
            // Mode 0 searches coarsely first: at 48000 Hz it tries every second lag on every
            // second frame.
            int64_t s = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(c.input_rate / 24000.0)));
            double best_c = -INFINITY;
            for (int64_t p = L; p <= top; p += s) {
                double v = similarity(a, W, p, L, s);
                if (v > best_c)
                    best_c = v, best = p;
            }
            // Then each lag within one coarse stride of the winner is compared on all frames.
            int64_t lo = std::max(L, best - s), hi = std::min(top, best + s);
            if (lo <= hi) {
                double fine_c = -INFINITY;
                int64_t fine = lo;
                for (int64_t p = lo; p <= hi; p++) {
                    double v = similarity(a, W, p, L, 1);
                    if (v > fine_c)
                        fine_c = v, fine = p;
                }
                best = fine;
            }
        } else {
            double best_c = -INFINITY;
            for (int64_t p = L; p <= top; p++) {
                double v = similarity(a, W, p, L, 1);
                // The strict comparison keeps the shortest lag when several score the same.
                if (v > best_c)
                    best_c = v, best = p;
            }
        }
    }
    a->loop_period = static_cast<double>(best);
    // The loop ends at W, the newest usable sound, unless the lower bound moves its start later.
    a->loop_start = static_cast<double>(std::max<int64_t>(a->half, W - best));
}

inline double fill_frames(const vorel_audio *a)
{
    // The reader can stand ahead of the writer, as it does right after a reset, and that counts as
    // empty.
    return std::max(0.0, static_cast<double>(a->write_pos) - a->read_pos);
}

} // namespace

void audio_bridge_config_defaults(audio_bridge_config *c)
{
    if (!c)
        return;
    *c = audio_bridge_config{};
    c->mode = 0;
    c->channels = 2;
    c->input_rate = 48000;
    c->output_rate = 48000;
    c->taps = 32;
    c->phases = 512;
    c->target_ms = 50;
    c->limit_ms = 150;
    c->gain = 0.02;
    c->max_adjust = 0.005;
    c->smoothing_ms = 75;
    c->slew = 0.75;
    c->deadband_ms = 1;
    c->spare_a = 12;
    c->spare_b = 105;
    c->prefill_ms = 0;
    c->conceal = 1;
    c->conceal_min_ms = 5;
    c->conceal_max_ms = 25;
    c->conceal_limit_ms = 80;
    c->crossfade_ms = 4;
}

int audio_bridge_check_config(const audio_bridge_config *config) { return check(config); }

vorel_audio *vorel_audio_create(const audio_bridge_config *config)
{
    if (check(config) != AUDIO_BRIDGE_OK)
        return nullptr;
    // Zeroed memory leaves both buffer pointers null, so vorel_audio_destroy can release a
    // half-built object.
    vorel_audio *a = static_cast<vorel_audio *>(calloc(1, sizeof(vorel_audio)));
    if (!a)
        return nullptr;
    a->config = *config;
    a->half = config->taps / 2;
    double exact;
    a->ring_frames = ring_size(a->config, &exact);
    a->table = static_cast<float *>(calloc(static_cast<size_t>(config->phases) * config->taps, sizeof(float)));
    if (a->table)
        a->ring = static_cast<float *>(calloc(static_cast<size_t>(a->ring_frames) * config->channels, sizeof(float)));
    if (!a->table || !a->ring) {
        vorel_audio_destroy(a);
        return nullptr;
    }
    build_table(a);
    // Needs the ring in place, since it clears it, and sets the starting positions and step.
    vorel_audio_reset(a);
    return a;
}

void vorel_audio_destroy(vorel_audio *a)
{
    if (!a)
        return;
    free(a->table);
    free(a->ring);
    free(a);
}

// Returns to the state before the first push but keeps the configuration, the buffers and the
// filter table.
void vorel_audio_reset(vorel_audio *a)
{
    if (!a)
        return;
    const audio_bridge_config &c = a->config;
    memset(a->ring, 0, static_cast<size_t>(a->ring_frames) * c.channels * sizeof(float));
    a->write_pos = 0;
    // The first filter window then starts exactly at frame 0.
    a->read_pos = a->half - 1;
    a->step = c.input_rate / c.output_rate;
    a->error_smoothed = a->adjust = a->fade = 0;
    a->started = 0;
    a->start_ms = std::max(c.prefill_ms, c.target_ms);
    a->last_frame[0] = a->last_frame[1] = 0;
    a->concealing = 0;
    a->loop_start = a->loop_period = a->loop_pos = 0;
    a->conceal_run = 0;
    a->stats = audio_bridge_stats{};
}

// Always takes the new frames, short of the position limit; when the ring is full the oldest
// unread ones are given up.
void vorel_audio_push(vorel_audio *a, const int16_t *samples, int64_t frames)
{
    if (!a || !samples || frames <= 0)
        return;
    if (static_cast<double>(a->write_pos) + static_cast<double>(frames) >= kMaxPosition)
        return;
    const int32_t ch = a->config.channels;
    for (int64_t k = 0; k < frames; k++) {
        int64_t i = a->write_pos + k;
        // Moving the reader forward before the write keeps the unread span below the ring length.
        // Each frame skipped this way is counted as overflow.
        if (static_cast<double>(i) - a->read_pos >= static_cast<double>(a->ring_frames - 1)) {
            a->stats.overflow_frames++;
            a->read_pos += 1;
        }
        float *dst = a->ring + static_cast<size_t>(i % a->ring_frames) * ch;
        for (int32_t c = 0; c < ch; c++)
            dst[c] = samples[k * ch + c] * (1.0f / 32768.0f);
    }
    a->write_pos += frames;
    a->stats.frames_pushed += static_cast<uint64_t>(frames);
}

// All or nothing: unlike vorel_audio_push it never moves the reader, and a refusal changes
// nothing. The samples are stored unscaled, so they must already be in the ring's range, where
// full scale is 1.0.
int audio_bridge_try_push_prepared(vorel_audio *a, const float *frames, int64_t count)
{
    if (!a || !frames || count <= 0 || count > a->ring_frames)
        return 0;
    double last = static_cast<double>(a->write_pos) + static_cast<double>(count) - 1.0;
    // The same fullness limit as in vorel_audio_push, tested once for the last frame of the block.
    if (!(last - a->read_pos < static_cast<double>(a->ring_frames - 1)))
        return 0;
    if (last + 1.0 >= kMaxPosition)
        return 0;
    const int32_t ch = a->config.channels;
    for (int64_t k = 0; k < count; k++) {
        float *dst = a->ring + static_cast<size_t>((a->write_pos + k) % a->ring_frames) * ch;
        for (int32_t c = 0; c < ch; c++)
            dst[c] = frames[k * ch + c];
    }
    a->write_pos += count;
    a->stats.frames_pushed += static_cast<uint64_t>(count);
    return 1;
}

// With valid arguments the whole request is filled and n returned; missing input is covered by
// concealment or by the held last frame fading out.
int64_t vorel_audio_pull(vorel_audio *a, int16_t *out, int64_t n)
{
    if (!a || !out || n <= 0)
        return 0;
    const audio_bridge_config &c = a->config;
    const int32_t ch = c.channels;

    double fill_ms = fill_frames(a) * 1000.0 / c.input_rate;
    a->stats.fill_ms = fill_ms;
    // Stays set until the next reset, so a later shortage does not bring back the prefill wait.
    if (!a->started && fill_ms >= a->start_ms)
        a->started = 1;

    // Rate control: a fuller ring reads faster until the fill is back at the target.
    double err = 0;
    // Inside the dead band, 49 to 51 ms by default, the error counts as zero.
    if (!(fill_ms > c.target_ms - c.deadband_ms && fill_ms < c.target_ms + c.deadband_ms))
        err = (fill_ms - c.target_ms) / c.target_ms;
    // Applied once per call whatever n is, so the smoothing speed depends on how often the caller
    // pulls. The default weight is 12 / 87, about 0.14.
    a->error_smoothed += 12.0 / (c.smoothing_ms + 12.0) * (err - a->error_smoothed);
    // A steady fill of 60 ms against a target of 50 is an error of 0.2, which with gain 0.02 asks
    // for 0.4 percent faster reading, under the 0.5 percent cap.
    double desired = std::clamp(c.gain * a->error_smoothed, -c.max_adjust, c.max_adjust);
    // Largest change of the ratio per call, 0.00009 by default, so that the pitch glides instead
    // of jumping.
    double slew = c.slew / 100.0 * 0.012;
    a->adjust += std::clamp(desired - a->adjust, -slew, slew);
    a->step = c.input_rate / c.output_rate * (1.0 + a->adjust);
    a->stats.rate_adjust = a->adjust;

    // Gain change per output frame: a full fade takes 3 ms, or 144 frames at 48000 Hz.
    const double d = 1.0 / (0.003 * c.output_rate);
    const double x = std::max(1.0, c.crossfade_ms * c.input_rate / 1000.0);
    const double target_frames = c.target_ms * c.input_rate / 1000.0;
    const double conceal_limit = c.conceal_limit_ms * c.output_rate / 1000.0;

    for (int64_t i = 0; i < n; i++) {
        float frame[2] = {0, 0};
        double fade_to;
        int64_t base = static_cast<int64_t>(std::floor(a->read_pos));
        // In mode 0, concealment goes on until the fill is back at the target; otherwise playback
        // could flip in and out of the loop on each small push.
        bool holding = c.mode == 0 && a->concealing && fill_frames(a) < target_frames;
        // Only mode 2 with a positive limit caps the length of an episode.
        bool limit_left =
            !(c.mode == 2 && c.conceal_limit_ms > 0) || static_cast<double>(a->conceal_run) < conceal_limit;
        if (!a->started) {
            frame[0] = a->last_frame[0];
            frame[1] = a->last_frame[1];
            fade_to = 0;
        } else if (!holding && base + a->half < a->write_pos && base - a->half >= -1) {
            // Normal playback: the whole filter window lies within pushed frames. The reader stood
            // still during concealment, so it resumes at the first sound not yet played.
            a->concealing = 0;
            a->conceal_run = 0;
            read_at(a, a->read_pos, frame);
            a->read_pos += a->step;
            a->last_frame[0] = frame[0];
            a->last_frame[1] = frame[1];
            fade_to = 1;
        } else if (c.conceal && limit_left && a->write_pos > 2 * static_cast<int64_t>(a->half) + 4) {
            // The loop is chosen once per episode and then kept, even as new frames arrive.
            if (!a->concealing) {
                choose_loop(a);
                a->stats.conceal_events++;
                a->concealing = 1;
                a->loop_pos = a->loop_start;
            }
            read_at(a, a->loop_pos, frame);
            // The crossfade covers the last x frames of the loop: with a period of 1200 and x =
            // 192 it begins 1008 frames in. A period no longer than x gets none.
            double seam = a->loop_start + a->loop_period - x;
            if (a->loop_pos > seam && a->loop_period > x) {
                float early[2] = {0, 0};
                read_at(a, a->loop_pos - a->loop_period, early);
                // The weight nears 1 at the loop's end, where the output matches the sound one
                // period earlier, just where the wrap lands, so the jump is not heard as a click.
                double w = std::min(1.0, (a->loop_pos - seam) / x);
                for (int32_t k = 0; k < ch; k++)
                    frame[k] = static_cast<float>((1.0 - w) * frame[k] + w * early[k]);
            }
            // Only the loop position advances here, so pushed frames build up the fill again.
            a->loop_pos += a->step;
            // Subtracting the period rather than returning to the start keeps the fractional
            // position.
            if (a->loop_pos >= a->loop_start + a->loop_period)
                a->loop_pos -= a->loop_period;
            a->stats.concealed_frames++;
            a->conceal_run++;
            a->last_frame[0] = frame[0];
            a->last_frame[1] = frame[1];
            fade_to = 1;
        } else {
            // Nothing to play or loop: the last frame is held while the gain falls, which avoids
            // an abrupt stop.
            frame[0] = a->last_frame[0];
            frame[1] = a->last_frame[1];
            fade_to = 0;
            // Counted only when the newest end is short of frames, not when the window starts too
            // early.
            if (base + a->half >= a->write_pos)
                a->stats.underrun_frames++;
        }
        // The gain moves by at most d per frame and stops exactly at its goal.
        if (a->fade < fade_to)
            a->fade = std::min(fade_to, a->fade + d);
        else if (a->fade > fade_to)
            a->fade = std::max(fade_to, a->fade - d);
        for (int32_t k = 0; k < ch; k++) {
            // Clamping comes before the conversion, as a full-scale 1.0 would give 32768, one more
            // than int16_t holds.
            double v = std::clamp(frame[k] * a->fade * 32768.0, -32768.0, 32767.0);
            out[i * ch + k] = static_cast<int16_t>(std::lround(v));
        }
    }
    // Includes concealed, held and silent frames.
    a->stats.frames_pulled += static_cast<uint64_t>(n);
    return n;
}

double vorel_audio_fill_ms(const vorel_audio *a)
{
    if (!a)
        return 0;
    // Computed from the current positions, whereas the fill in the stats dates from the start of
    // the last pull.
    return fill_frames(a) * 1000.0 / a->config.input_rate;
}

void vorel_audio_stats(const vorel_audio *a, audio_bridge_stats *out)
{
    if (!out)
        return;
    if (!a) {
        *out = audio_bridge_stats{};
        return;
    }
    *out = a->stats;
}
