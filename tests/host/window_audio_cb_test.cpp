// The audio callback and the frame loop's sound pushes, on a fake clock and without a device.
#include "host/window/rez_audio_cb.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <vector>

namespace {

// Fake time in ticks. With frequency set to 1000000 a tick is one microsecond, so adding 20000 to
// it lets 20 ms pass. Nothing advances it but the tests themselves, which makes each stall exact
// and repeatable.
uint64_t g_now = 0;
uint64_t fake_now() { return g_now; }

// GoogleTest builds a new fixture object per test, so audio starts zeroed and SetUp gives it a
// mono 48 kHz bridge and the fake clock. TearDown destroys that bridge; a test that creates
// another one has to destroy it itself.
struct AudioFixture : ::testing::Test {
    rez_audio_state audio{};
    void SetUp() override
    {
        audio_bridge_config config;
        audio_bridge_config_defaults(&config);
        config.mode = 0;
        config.channels = 1;
        config.input_rate = 48000;
        config.output_rate = 48000;
        audio.bridge = vorel_audio_create(&config);
        ASSERT_NE(audio.bridge, nullptr);
        audio.rate = 48000;
        audio.device_rate = 48000;
        audio.frequency = 1000000;
        audio.now = fake_now;
        g_now = 1000000;
    }
    void TearDown() override { vorel_audio_destroy(audio.bridge); }

    // Pushes n samples of a steady tone.
    void push_tone(int n, int16_t level)
    {
        std::vector<int16_t> s(n);
        // A square wave that changes sign after 20 samples: a period of 40, or 1200 Hz at 48 kHz.
        // The phase restarts with each push, but 800 is a multiple of 40, so consecutive pushes of
        // 800 join without a break.
        for (int i = 0; i < n; i++)
            s[i] = (i / 20) % 2 ? level : (int16_t)-level;
        rez_audio_push(&audio, s.data(), n);
    }
};

TEST_F(AudioFixture, SilenceBeforeTheFirstPushWithoutPulling)
{
    // The nonzero fill proves that the callback wrote the zeros itself.
    std::vector<uint8_t> block(2048, 0xAB);
    rez_audio_callback(&audio, block.data(), (int)block.size());
    for (uint8_t b : block)
        ASSERT_EQ(b, 0);
    audio_bridge_stats stats;
    vorel_audio_stats(audio.bridge, &stats);
    // Silence alone would not tell the two paths apart, as an empty bridge could give zeros too.
    // The zero count shows that the bridge was left alone.
    EXPECT_EQ(stats.frames_pulled, 0u);
}

TEST_F(AudioFixture, WithoutBridgeTheCallbackOutputsSilence)
{
    rez_audio_state none{};
    // Marked as fed, so the missing bridge is the one thing left that can cause the silence. The
    // state has no clock function either.
    none.fed = 1;
    std::vector<uint8_t> block(64, 0x55);
    rez_audio_callback(&none, block.data(), (int)block.size());
    for (uint8_t b : block)
        ASSERT_EQ(b, 0);
}

TEST_F(AudioFixture, FedBridgeIsPulledAtTheDeviceRate)
{
    // 10 x 800 = 8000 samples are queued, well above the 1024 that one block takes.
    for (int i = 0; i < 10; i++)
        push_tone(800, 8000);
    EXPECT_EQ(audio.fed, 1);
    EXPECT_EQ(audio.last_push, g_now);
    std::vector<int16_t> block(1024);
    g_now += 20000; // 20 ms later: no stall
    // The callback's length is in bytes: 2048 bytes are 1024 mono 16-bit samples, hence 1024
    // frames pulled.
    rez_audio_callback(&audio, (uint8_t *)block.data(), 2048);
    audio_bridge_stats stats;
    vorel_audio_stats(audio.bridge, &stats);
    EXPECT_EQ(stats.frames_pulled, 1024u);
    EXPECT_EQ(audio.stall_silences, 0u);
    int nonzero = 0;
    for (int16_t s : block)
        nonzero += s != 0;
    EXPECT_GT(nonzero, 100);
}

TEST_F(AudioFixture, StallFadesTheBlockResetsAndCounts)
{
    for (int i = 0; i < 10; i++)
        push_tone(800, 8000);
    std::vector<int16_t> warm(1024);
    g_now += 10000;
    // A normal block 10 ms after the last push. It takes the first 1024 frames and counts no
    // stall.
    rez_audio_callback(&audio, (uint8_t *)warm.data(), 2048);
    // The frame loop blocks for 0.2 s.
    g_now += 200000;
    std::vector<int16_t> block(1024);
    // The last push is now 210 ms old. The callback still fills this block from the bridge, fades
    // it, and then resets.
    rez_audio_callback(&audio, (uint8_t *)block.data(), 2048);
    EXPECT_EQ(audio.stall_silences, 1u);
    EXPECT_EQ(audio.fed, 0);
    EXPECT_EQ(block[1023], 0);
    // The fade: |sample i| <= full level x (n - 1 - i) / n.
    for (int i = 0; i < 1024; i++)
        ASSERT_LE(std::abs((int)block[i]), 32767 * (1023 - i) / 1024 + 1) << i;
    // The bridge's counters went into the past counters; the bridge itself starts afresh.
    EXPECT_EQ(audio.past[0], 8000u);
    // 1024 warm frames plus the 1024 of the faded block, so the stalled block is pulled before the
    // counters are saved.
    EXPECT_EQ(audio.past[1], 2048u);
    audio_bridge_stats stats;
    vorel_audio_stats(audio.bridge, &stats);
    EXPECT_EQ(stats.frames_pushed, 0u);
    // Silence again until the next push; the push resumes the sound.
    std::vector<uint8_t> quiet(2048, 0x11);
    g_now += 1000;
    rez_audio_callback(&audio, quiet.data(), 2048);
    for (uint8_t b : quiet)
        ASSERT_EQ(b, 0);
    push_tone(4000, 8000);
    EXPECT_EQ(audio.fed, 1);
    uint64_t totals[REZ_AUDIO_PAST_COUNTERS];
    rez_audio_totals(&audio, totals);
    // Totals add the saved counters to those of the running bridge: 8000 + 4000 = 12000 pushed.
    // Pulled stays at 2048, because the quiet block took nothing from the bridge.
    EXPECT_EQ(totals[0], 12000u);
    EXPECT_EQ(totals[1], 2048u);
}

TEST_F(AudioFixture, FadeOfAFullLevelBlock)
{
    // A block at full level fades from full at sample 0 to 0 at sample 1023.
    rez_audio_state a{};
    audio_bridge_config config;
    audio_bridge_config_defaults(&config);
    config.channels = 1;
    config.target_ms = 1;
    config.limit_ms = 2000;
    a.bridge = vorel_audio_create(&config);
    ASSERT_NE(a.bridge, nullptr);
    a.frequency = 1000000;
    a.now = fake_now;
    // A constant level makes the fade's shape directly readable from the samples. One push has to
    // last for nine blocks, or 9216 samples.
    std::vector<int16_t> dc(48000, 20000);
    rez_audio_push(&a, dc.data(), (int64_t)dc.size());
    std::vector<int16_t> block(1024);
    // The clock stands still during these calls, so none of them counts as a stall.
    for (int i = 0; i < 8; i++) // past the bridge's fade-in
        rez_audio_callback(&a, (uint8_t *)block.data(), 2048);
    ASSERT_EQ(a.stall_silences, 0u);
    // The expected fade is measured against what the bridge really puts out, which need not be
    // exactly the 20000 pushed.
    int16_t level = block[512];
    ASSERT_GT(level, 15000);
    g_now += 150000;
    rez_audio_callback(&a, (uint8_t *)block.data(), 2048);
    EXPECT_EQ(a.stall_silences, 1u);
    EXPECT_NEAR(block[0], level, 600);
    // The gain at sample 512 is (1024 - 1 - 512) / 1024 = 511/1024, so a level of 20000 would come
    // out near 9980.
    EXPECT_NEAR(block[512], level * 511 / 1024.0, 600);
    EXPECT_EQ(block[1023], 0);
    vorel_audio_destroy(a.bridge);
}

TEST_F(AudioFixture, ResetIfFedKeepsCounters)
{
    rez_audio_reset_if_fed(&audio); // not fed: nothing
    EXPECT_EQ(audio.past[0], 0u);
    push_tone(500, 100);
    rez_audio_reset_if_fed(&audio);
    EXPECT_EQ(audio.fed, 0);
    EXPECT_EQ(audio.past[0], 500u);
    // The first reset cleared fed, so this one returns without adding the 500 samples a second
    // time.
    rez_audio_reset_if_fed(&audio);
    EXPECT_EQ(audio.past[0], 500u);
}

TEST(WindowAudio, VolumeScalingTruncatesTowardZero)
{
    struct Case {
        int32_t volume;
        // -3 x 50 / 100 is -1.5 and has to give -1; a right shift or a floor would give -2. The
        // last row's product, -1638400, does not fit 16 bits, so the multiplication needs a wider
        // type.
        int16_t in, out;
    } cases[] = {{50, -3, -1}, {50, 3, 1}, {100, -3, -3}, {99, 100, 99}, {0, 32767, 0}, {50, -32768, -16384}};
    for (const Case &c : cases) {
        int16_t s = c.in;
        rez_audio_scale(&s, 1, c.volume);
        EXPECT_EQ(s, c.out) << c.volume << " " << c.in;
    }
}

TEST(WindowAudio, PushWithoutBridgeChangesNothing)
{
    rez_audio_state none{};
    int16_t s[4] = {1, 2, 3, 4};
    // fed has to stay 0 here, or a later callback would take the state for one with sound queued.
    rez_audio_push(&none, s, 4);
    EXPECT_EQ(none.fed, 0);
    uint64_t totals[REZ_AUDIO_PAST_COUNTERS];
    rez_audio_totals(&none, totals);
    for (uint64_t t : totals)
        EXPECT_EQ(t, 0u);
}

} // namespace
