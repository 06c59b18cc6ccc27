/*
 * Feeds known signals through the audio bridge and compares the samples and counters that come out
 * with worked-out frame counts. Pushed frames enter a ring, playback begins once the fill reaches
 * the prefill, and a resampling filter reads them while its rate is nudged towards the target
 * fill. When the ring runs dry, looped audio or a fade to silence covers the gap until it has
 * refilled. Most expected numbers rest on the default 48 kHz, 32 taps and 50 ms target, so a
 * changed default means working them out again.
 */
#include "diagnostics/audio_bridge.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Lets unique_ptr own a bridge, so it is destroyed also when an ASSERT leaves the test early.
struct BridgeDeleter {
    void operator()(vorel_audio *a) const { vorel_audio_destroy(a); }
};
using Bridge = std::unique_ptr<vorel_audio, BridgeDeleter>;

// With one channel a frame is one sample, which keeps the counts in the tests simple. The defaults
// must be filled in first, since they would overwrite the two fields set here.
audio_bridge_config mono(int mode = 0)
{
    audio_bridge_config c;
    audio_bridge_config_defaults(&c);
    c.channels = 1;
    c.mode = mode;
    return c;
}

// A sine tone generator that keeps its phase across pushes.
struct Tone {
    // freq and rate are in Hz and amp is a fraction of full scale, so 0.5 peaks near 16384. phase
    // is in radians and carries over, so consecutive chunks join without a jump.
    double freq, rate, amp, phase = 0;
    std::vector<int16_t> next(int frames)
    {
        std::vector<int16_t> out(static_cast<size_t>(frames));
        for (int i = 0; i < frames; i++) {
            out[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(amp * 32767 * std::sin(phase)));
            phase += 2 * M_PI * freq / rate;
        }
        return out;
    }
};

std::vector<int16_t> pull(vorel_audio *a, int frames, int channels = 1)
{
    // The filler 12345 makes a sample that the bridge did not write stand out, where zero would
    // pass for silence.
    std::vector<int16_t> out(static_cast<size_t>(frames * channels), 12345);
    // A live bridge always delivers the full count here: what the ring lacks is made up with
    // concealment or silence, and only the counters tell which.
    EXPECT_EQ(frames, vorel_audio_pull(a, out.data(), frames));
    return out;
}

audio_bridge_stats stats_of(const vorel_audio *a)
{
    audio_bridge_stats s;
    vorel_audio_stats(a, &s);
    return s;
}

// from must be below v.size(), or the division has no samples to average.
double rms(const std::vector<int16_t> &v, size_t from = 0)
{
    double sum = 0;
    for (size_t i = from; i < v.size(); i++)
        sum += static_cast<double>(v[i]) * v[i];
    return std::sqrt(sum / static_cast<double>(v.size() - from));
}

TEST(AudioBridge, DefaultsAreThoseDocumented)
{
    audio_bridge_config c;
    audio_bridge_config_defaults(&c);
    EXPECT_EQ(0, c.mode);
    EXPECT_EQ(2, c.channels);
    EXPECT_EQ(48000, c.input_rate);
    EXPECT_EQ(32, c.taps);
    EXPECT_EQ(512, c.phases);
    EXPECT_EQ(50, c.target_ms);
    EXPECT_EQ(150, c.limit_ms);
    EXPECT_EQ(0.005, c.max_adjust);
    EXPECT_EQ(1, c.conceal);
    EXPECT_EQ(80, c.conceal_limit_ms);
    EXPECT_EQ(AUDIO_BRIDGE_OK, audio_bridge_check_config(&c));
}

// Each case spoils one field of a configuration that is valid by default, so the expected code can
// only come from that field. Creation must refuse the same configurations that the check does.
TEST(AudioBridge, InvalidConfigurationsAreRefused)
{
    struct Case {
        const char *what;
        void (*change)(audio_bridge_config &);
        int code;
    } cases[] = {
        {"taps 5", [](audio_bridge_config &c) { c.taps = 5; }, AUDIO_BRIDGE_TAPS},
        {"taps 2", [](audio_bridge_config &c) { c.taps = 2; }, AUDIO_BRIDGE_TAPS},
        {"phases 8", [](audio_bridge_config &c) { c.phases = 8; }, AUDIO_BRIDGE_PHASES},
        {"channels 3", [](audio_bridge_config &c) { c.channels = 3; }, AUDIO_BRIDGE_CHANNELS},
        {"max_adjust 1", [](audio_bridge_config &c) { c.max_adjust = 1; }, AUDIO_BRIDGE_VALUE},
        {"mode 3", [](audio_bridge_config &c) { c.mode = 3; }, AUDIO_BRIDGE_MODE},
        {"target 0", [](audio_bridge_config &c) { c.target_ms = 0; }, AUDIO_BRIDGE_VALUE},
        {"gain nan", [](audio_bridge_config &c) { c.gain = NAN; }, AUDIO_BRIDGE_VALUE},
        {"spare inf", [](audio_bridge_config &c) { c.spare_b = INFINITY; }, AUDIO_BRIDGE_VALUE},
        {"conceal min above max", [](audio_bridge_config &c) { c.conceal_min_ms = 30; }, AUDIO_BRIDGE_VALUE},
        {"rate 0", [](audio_bridge_config &c) { c.output_rate = 0; }, AUDIO_BRIDGE_RATE},
        {"huge ring", [](audio_bridge_config &c) { c.limit_ms = 1e300; }, AUDIO_BRIDGE_SIZE},
        {"huge loop", [](audio_bridge_config &c) { c.conceal_max_ms = 1e9; }, AUDIO_BRIDGE_SIZE},
    };
    for (const Case &k : cases) {
        audio_bridge_config c;
        audio_bridge_config_defaults(&c);
        k.change(c);
        EXPECT_EQ(k.code, audio_bridge_check_config(&c)) << k.what;
        EXPECT_EQ(nullptr, vorel_audio_create(&c)) << k.what;
    }
    EXPECT_EQ(nullptr, vorel_audio_create(nullptr));
    EXPECT_EQ(AUDIO_BRIDGE_NULL, audio_bridge_check_config(nullptr));
}

TEST(AudioBridge, NullInstanceIsANoOp)
{
    int16_t buf[4] = {1, 2, 3, 4};
    vorel_audio_push(nullptr, buf, 2);
    EXPECT_EQ(0, vorel_audio_pull(nullptr, buf, 2));
    // The null pull must leave the caller's buffer as it was.
    EXPECT_EQ(1, buf[0]);
    vorel_audio_reset(nullptr);
    vorel_audio_destroy(nullptr);
    EXPECT_EQ(0.0, vorel_audio_fill_ms(nullptr));
    audio_bridge_stats s;
    // Filled with junk so that the zeros below must have been written by the call.
    memset(&s, 0xAB, sizeof s);
    vorel_audio_stats(nullptr, &s);
    EXPECT_EQ(0u, s.frames_pushed);
    EXPECT_EQ(0u, s.overflow_frames);
    EXPECT_EQ(0.0, s.fill_ms);
    vorel_audio_stats(nullptr, nullptr);
    audio_bridge_config c = mono();
    Bridge a(vorel_audio_create(&c));
    // From here the instance is real and the arguments are bad: a null buffer, zero frames and a
    // negative count are all ignored and counted nowhere.
    EXPECT_EQ(0, vorel_audio_pull(a.get(), nullptr, 4));
    EXPECT_EQ(0, vorel_audio_pull(a.get(), buf, 0));
    vorel_audio_push(a.get(), nullptr, 4);
    vorel_audio_push(a.get(), buf, -1);
    EXPECT_EQ(0u, stats_of(a.get()).frames_pushed);
}

TEST(AudioBridge, PrefillThenFadeIn)
{
    audio_bridge_config c = mono();
    Bridge a(vorel_audio_create(&c));
    // The reader starts half a filter (15 frames) in, so a fill of 50 ms (2400 frames)
    // needs 2415 frames pushed.
    std::vector<int16_t> dc(2415, 16384);
    // 2414 - 15 = 2399 frames of fill, one short of the 2400 needed to start.
    vorel_audio_push(a.get(), dc.data(), 2414);
    std::vector<int16_t> out = pull(a.get(), 200);
    for (int16_t v : out)
        ASSERT_EQ(0, v); // below 50 ms: silence
    EXPECT_EQ(200u, stats_of(a.get()).frames_pulled);
    // Reset drops the queued frames and the counters, so the next push starts from an empty ring.
    vorel_audio_reset(a.get());
    EXPECT_EQ(0u, stats_of(a.get()).frames_pulled);
    vorel_audio_push(a.get(), dc.data(), 2415);
    out = pull(a.get(), 300);
    // Frame i of the fade-in has gain (i + 1) / 144: about 114 at frame 0, 16270 at frame 142 and
    // the full 16384 at frame 143.
    EXPECT_NEAR(16384.0 / 144, out[0], 2);
    for (int i = 1; i < 144; i++)
        ASSERT_GT(out[static_cast<size_t>(i)], out[static_cast<size_t>(i - 1)]) << i;
    EXPECT_NEAR(16384, out[143], 2); // full gain after 144 frames (3 ms at 48 kHz)
    EXPECT_NEAR(16384, out[299], 2);
    EXPECT_NEAR(16384 * 143.0 / 144, out[142], 2);
}

TEST(AudioBridge, PrefillLongerThanTarget)
{
    audio_bridge_config c = mono();
    // A prefill above the 50 ms target decides alone when playback starts: 2415 frames would no
    // longer do.
    c.prefill_ms = 80;
    Bridge a(vorel_audio_create(&c));
    std::vector<int16_t> dc(3855, 8000);
    vorel_audio_push(a.get(), dc.data(), 3854); // 80 ms need 3840 + 15 frames
    EXPECT_EQ(0, pull(a.get(), 10)[9]);
    vorel_audio_push(a.get(), dc.data(), 1);
    // The single added frame completes the prefill. The tenth frame is still fading in, at about
    // 8000 * 10 / 144 = 555, so the check asks only for a nonzero value.
    EXPECT_NE(0, pull(a.get(), 10)[9]);
}

TEST(AudioBridge, OverflowDropsTheOldestFrames)
{
    audio_bridge_config c = mono();
    Bridge a(vorel_audio_create(&c));
    // Default ring: floor(150 ms * 48 kHz) + 32 + 2 = 7234 frames; the reader starts at 15.
    std::vector<int16_t> in(10000, 100);
    vorel_audio_push(a.get(), in.data(), 10000);
    audio_bridge_stats s = stats_of(a.get());
    EXPECT_EQ(10000u, s.frames_pushed);
    // The ring can hold 7233 frames ahead of the reader, which starts at 15, so 7233 + 15 = 7248
    // frames go in before the first is dropped. Of 10000 pushed, 2752 are lost.
    EXPECT_EQ(10000u - 7248u, s.overflow_frames);
    EXPECT_NEAR(7233.0, vorel_audio_fill_ms(a.get()) * 48, 1e-6); // ring_frames - 1
    // The ring is now full, so one more frame pushes out exactly one old one.
    vorel_audio_push(a.get(), in.data(), 1);
    EXPECT_EQ(10001u - 7248u, stats_of(a.get()).overflow_frames);
}

TEST(AudioBridge, PreparedPushOnlyWhenEverythingFits)
{
    audio_bridge_config c = mono();
    Bridge a(vorel_audio_create(&c));
    std::vector<float> f(8000, 0.25f);
    EXPECT_EQ(0, audio_bridge_try_push_prepared(a.get(), f.data(), 8000)); // more than the ring
    EXPECT_EQ(0u, stats_of(a.get()).frames_pushed);
    EXPECT_EQ(1, audio_bridge_try_push_prepared(a.get(), f.data(), 7000));
    // 7000 + 300 is more than the 7248 that fit, while 7000 + 200 is not. A refused push takes
    // nothing at all, so the total ends at 7200.
    EXPECT_EQ(0, audio_bridge_try_push_prepared(a.get(), f.data(), 300)); // would drop frames
    EXPECT_EQ(1, audio_bridge_try_push_prepared(a.get(), f.data(), 200));
    EXPECT_EQ(7200u, stats_of(a.get()).frames_pushed);
    EXPECT_EQ(0u, stats_of(a.get()).overflow_frames);
    EXPECT_EQ(0, audio_bridge_try_push_prepared(nullptr, f.data(), 1));
}

TEST(AudioBridge, RateControlSpeedsUpAFullRingWithinItsSlew)
{
    audio_bridge_config c = mono();
    Bridge a(vorel_audio_create(&c));
    std::vector<int16_t> in(4800, 0);
    vorel_audio_push(a.get(), in.data(), 4800); // 100 ms: twice the target
    double last = 0;
    for (int call = 0; call < 50; call++) {
        pull(a.get(), 10);
        double adj = stats_of(a.get()).rate_adjust;
        EXPECT_GT(adj, 0) << call;
        // The adjustment may rise by at most 0.00009 per call, so that pitch changes stay gradual;
        // 1e-12 allows for rounding.
        EXPECT_LE(adj - last, 0.00009 + 1e-12) << call;
        EXPECT_LE(adj, 0.005);
        last = adj;
    }
    // An empty ring pulls the other way.
    Bridge b(vorel_audio_create(&c));
    vorel_audio_push(b.get(), in.data(), 2415);
    // Leaves 2415 - 15 - 2300 = 100 frames, about 2 ms, far below the 50 ms target, so the reader
    // has to slow down.
    pull(b.get(), 2300);
    pull(b.get(), 10);
    EXPECT_LT(stats_of(b.get()).rate_adjust, 0);
}

TEST(AudioBridge, DeadbandRelaxesTheAdjustment)
{
    audio_bridge_config c = mono();
    c.gain = 1; // reach the cap quickly
    Bridge a(vorel_audio_create(&c));
    std::vector<int16_t> in(7000, 0);
    vorel_audio_push(a.get(), in.data(), 7000);
    // Pulling one frame at a time gives the controller 100 steps but uses only about 100 frames.
    // The fill stays near 143 ms, well above the target.
    for (int i = 0; i < 100; i++)
        pull(a.get(), 1);
    double high = stats_of(a.get()).rate_adjust;
    EXPECT_GT(high, 0.003);
    // Bring the fill to the target (50 ms = 2400 frames) and keep it there.
    vorel_audio_reset(a.get());
    vorel_audio_push(a.get(), in.data(), 2400);
    pull(a.get(), 1);
    EXPECT_EQ(0.0, stats_of(a.get()).rate_adjust); // inside target +- 1 ms: no correction
    EXPECT_NEAR(50.0, stats_of(a.get()).fill_ms, 1.0);
}

// Real-time loop: push in 10 ms chunks, pull in 10 ms chunks.
struct Stream {
    // Not owned: the Bridge that supplied the pointer must outlive the Stream.
    vorel_audio *a;
    Tone tone;
    void push_ms(int ms)
    {
        // 48 frames make one millisecond at 48 kHz, so 10 ms is 480 frames.
        auto v = tone.next(48 * ms);
        vorel_audio_push(a, v.data(), static_cast<int64_t>(v.size()));
    }
};

// Pushes a tone until playback has started and runs the ring dry; returns the bridge
// with its last input fully played.
void start_and_drain(vorel_audio *a, Tone &tone)
{
    auto first = tone.next(2415);
    vorel_audio_push(a, first.data(), 2415);
    // The 32-tap window reaches 16 frames past the reader, so the last usable position is 2414 -
    // 16 = 2398. Starting at 15, that gives 2384 frames and leaves a fill of 16.
    pull(a, 2384); // every frame whose filter window is complete
}

TEST(AudioBridge, StallIsConcealedThenHeldUntilTheRingRefills)
{
    audio_bridge_config c = mono(0);
    Bridge a(vorel_audio_create(&c));
    Stream s{a.get(), Tone{440, 48000, 0.5}};
    start_and_drain(a.get(), s.tone);
    EXPECT_EQ(0u, stats_of(a.get()).conceal_events);
    // A 10 ms stall with nothing pushed right when the ring is dry.
    std::vector<int16_t> stall = pull(a.get(), 480);
    audio_bridge_stats st = stats_of(a.get());
    EXPECT_EQ(0u, st.underrun_frames);
    EXPECT_EQ(1u, st.conceal_events);
    EXPECT_EQ(480u, st.concealed_frames);
    // A sine of amplitude 0.5 has an RMS of about 11585. Four fifths of that, about 9268, leaves
    // room for the loop's joins but not for silence.
    EXPECT_GT(rms(stall), 0.5 * 32767 * 0.7071 * 0.8); // looped tone, not silence
    // Pushing again: playback stays concealed until the fill is back at 50 ms.
    uint64_t concealed = st.concealed_frames;
    // Each push adds 480 frames to the 16 left by the drain, and concealment takes none of them.
    // After four chunks the fill is 1936 frames, about 40 ms, still short of the target.
    for (int chunk = 1; chunk <= 4; chunk++) {
        s.push_ms(10);
        pull(a.get(), 480);
        uint64_t now = stats_of(a.get()).concealed_frames;
        EXPECT_EQ(concealed + 480, now) << "chunk " << chunk;
        concealed = now;
        EXPECT_LT(stats_of(a.get()).fill_ms, 50.0);
    }
    // The fifth chunk brings the fill to 2416 frames, above the 2400 needed, so real input plays
    // again. The stall and the refill count as a single concealment event.
    s.push_ms(10);
    pull(a.get(), 480);
    st = stats_of(a.get());
    EXPECT_EQ(concealed, st.concealed_frames); // normal playback again
    EXPECT_EQ(1u, st.conceal_events);
    EXPECT_EQ(0u, st.underrun_frames);
}

TEST(AudioBridge, WithoutConcealmentAStallFadesToSilence)
{
    audio_bridge_config c = mono(0);
    c.conceal = 0;
    Bridge a(vorel_audio_create(&c));
    std::vector<int16_t> dc(2415, 16384);
    vorel_audio_push(a.get(), dc.data(), 2415);
    std::vector<int16_t> played = pull(a.get(), 2384);
    EXPECT_NEAR(16384, played.back(), 2);
    std::vector<int16_t> out = pull(a.get(), 300);
    audio_bridge_stats st = stats_of(a.get());
    // The fading frames count as underrun too, not only the silent ones after them.
    EXPECT_EQ(300u, st.underrun_frames);
    EXPECT_EQ(0u, st.concealed_frames);
    // The held frame fades out over 3 ms (144 frames): strictly falling, then zero.
    EXPECT_NEAR(16384 * 143.0 / 144, out[0], 2);
    for (int i = 1; i < 144; i++)
        ASSERT_LT(out[static_cast<size_t>(i)], out[static_cast<size_t>(i - 1)]) << i;
    // Frame i of the fade-out has gain (143 - i) / 144, so frame 142 is still about 114 and frame
    // 143 is exactly zero.
    EXPECT_EQ(0, out[143]);
    EXPECT_EQ(0, out[299]);
}

TEST(AudioBridge, ModeTwoLimitsTheConcealmentEpisode)
{
    audio_bridge_config c = mono(2);
    Bridge a(vorel_audio_create(&c));
    Tone tone{300, 48000, 0.5};
    start_and_drain(a.get(), tone);
    std::vector<int16_t> out = pull(a.get(), 6000); // 125 ms stall
    audio_bridge_stats st = stats_of(a.get());
    // The default limit of 80 ms at 48 frames per millisecond is 3840 frames; the remaining 2160
    // of the stall count as underrun.
    EXPECT_EQ(3840u, st.concealed_frames); // 80 ms of output
    EXPECT_EQ(1u, st.conceal_events);
    EXPECT_EQ(6000u - 3840u, st.underrun_frames);
    EXPECT_EQ(0, out[5999]);
    // Only the first 3000 frames are measured, which stays clear of the point where concealment
    // ends.
    EXPECT_GT(rms(std::vector<int16_t>(out.begin(), out.begin() + 3000)), 0.5 * 32767 * 0.7071 * 0.8);
}

TEST(AudioBridge, ModeOneConcealsWithAFullSearch)
{
    audio_bridge_config c = mono(1);
    Bridge a(vorel_audio_create(&c));
    Tone tone{500, 48000, 0.5};
    start_and_drain(a.get(), tone);
    std::vector<int16_t> out = pull(a.get(), 4800);
    audio_bridge_stats st = stats_of(a.get());
    EXPECT_EQ(4800u, st.concealed_frames); // modes 0 and 1 have no episode limit
    EXPECT_EQ(0u, st.underrun_frames);
    // A 500 Hz tone has a 96-frame period: the loop keeps the tone's pitch.
    int crossings = 0;
    for (size_t i = 1; i < out.size(); i++)
        if (out[i - 1] < 0 && out[i] >= 0)
            crossings++;
    // 4800 frames hold 4800 / 96 = 50 periods, each with one rising crossing; the tolerance covers
    // the ends and the loop's joins.
    EXPECT_NEAR(50, crossings, 2);
}

// Frequency of a tone from its rising zero crossings, interpolated between samples.
double measure_frequency(const std::vector<int16_t> &v, double rate)
{
    double first = -1, last = -1;
    int count = 0;
    for (size_t i = 1; i < v.size(); i++) {
        if (v[i - 1] < 0 && v[i] >= 0) {
            // Places the crossing on the straight line between the two samples: from -100 to 300
            // it lies 100 / 400 = 0.25 of a sample after the first.
            double t = static_cast<double>(i - 1) + static_cast<double>(-v[i - 1]) / (v[i] - v[i - 1]);
            if (first < 0)
                first = t;
            else
                count++;
            last = t;
        }
    }
    // count holds the periods between the first and last crossing, one fewer than the crossings.
    // With fewer than two crossings the result is 0, which also avoids dividing by zero.
    return count > 0 ? count * rate / (last - first) : 0;
}

TEST(AudioBridge, ToneAt48000PulledAt44100KeepsItsFrequency)
{
    audio_bridge_config c = mono(0);
    c.output_rate = 44100;
    Bridge a(vorel_audio_create(&c));
    Tone tone{1000, 48000, 0.5};
    std::vector<int16_t> heard;
    auto first = tone.next(2415);
    vorel_audio_push(a.get(), first.data(), 2415);
    // Each tick takes 441 frames at 44.1 kHz and adds 480 at 48 kHz, both 10 ms, so the fill
    // should settle instead of drifting.
    for (int tick = 0; tick < 400; tick++) { // 4 s of 10 ms ticks: the device pulls, the game pushes
        auto out = pull(a.get(), 441);
        // The first second is left out, so the fade-in and the settling of the rate control do not
        // disturb the measurement.
        if (tick >= 100)
            heard.insert(heard.end(), out.begin(), out.end());
        auto in = tone.next(480);
        vorel_audio_push(a.get(), in.data(), 480);
    }
    audio_bridge_stats st = stats_of(a.get());
    EXPECT_EQ(0u, st.underrun_frames);
    EXPECT_EQ(0u, st.overflow_frames);
    EXPECT_EQ(0u, st.conceal_events);
    EXPECT_NEAR(50.0, st.fill_ms, 2.0);
    // Read without resampling the tone would sound at 1000 * 48000 / 44100 = 1088 Hz.
    double f = measure_frequency(heard, 44100);
    // The rate control may shift the pitch by up to 0.5 percent, or 5 Hz here, so a tolerance of
    // 0.5 Hz also requires the adjustment to have settled close to zero.
    EXPECT_NEAR(1000.0, f, 0.5);
    // The pass band keeps the level: amplitude 0.5 gives an RMS of 0.5 / sqrt(2).
    EXPECT_NEAR(0.5 * 32767 / std::sqrt(2.0), rms(heard), 0.02 * 32767 * 0.5);
}

TEST(AudioBridge, StereoChannelsStaySeparate)
{
    audio_bridge_config c;
    audio_bridge_config_defaults(&c);
    Bridge a(vorel_audio_create(&c));
    std::vector<int16_t> in(2 * 3000);
    for (size_t i = 0; i < 3000; i++) {
        // Samples are interleaved, left then right. The levels differ in sign and size, so swapped
        // or mixed channels would show.
        in[2 * i] = 10000;
        in[2 * i + 1] = -20000;
    }
    vorel_audio_push(a.get(), in.data(), 3000);
    std::vector<int16_t> out = pull(a.get(), 400, 2);
    // Frame 399 lies well past the 144-frame fade-in, so both channels are at full level.
    EXPECT_NEAR(10000, out[2 * 399], 2);
    EXPECT_NEAR(-20000, out[2 * 399 + 1], 2);
}

} // namespace
