// Audio output: synthesis, filters, the ring and the output-state blob.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "hw/apu/hw_apu.h"

namespace {

// Kept at namespace scope so the captureless lambdas in the malformed-blob table can use them; a
// lambda that captured a local would not convert to the plain function pointer stored there.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

struct ApuOutput : ::testing::Test {
    // The sound unit's state is global, so each test starts with output off, synthesis 1, console
    // 1, no mute and a fresh power-on, whatever ran before it.
    void SetUp() override
    {
        apu_audio_enable(false, 0);
        apu_set_audio_synthesis(1);
        apu_set_console(1);
        apu_set_audio_mute(0);
        apu_power_on();
    }
    // Puts the globals back for the tests that follow; the console goes back to 0, not to the 1
    // that SetUp chose for this fixture.
    void TearDown() override
    {
        apu_audio_enable(false, 0);
        apu_set_console(0);
        apu_set_audio_synthesis(1);
        apu_set_audio_mute(0);
    }
    // Two calls: with a null buffer the function only reports the size, which then sizes the
    // vector for the real save.
    static std::vector<uint8_t> save()
    {
        std::vector<uint8_t> b(apu_output_save(nullptr, 0));
        EXPECT_EQ(apu_output_save(b.data(), (uint32_t)b.size()), APU_OUTPUT_BLOB_SIZE);
        return b;
    }
    // The copy works at any alignment and in the host's byte order. The caller must keep off + 8
    // within the blob, since nothing checks it here.
    static void put_double(std::vector<uint8_t> &b, size_t off, double d) { std::memcpy(&b[off], &d, 8); }
    static void put_u32(std::vector<uint8_t> &b, size_t off, uint32_t v) { std::memcpy(&b[off], &v, 4); }
};

TEST_F(ApuOutput, SizeQueryAndRoundTrip)
{
    EXPECT_EQ(apu_output_save(nullptr, 0), 67728u);
    apu_audio_enable(true, 44100);
    // Starts pulse 1 at period 0x0FD = 253 with constant volume, so the ring holds a real waveform
    // and not silence. At about 40.58 cycles per sample, 40000 cycles give roughly 985 samples,
    // enough for the 100 read below.
    apu_write(0x4015, 0x01);
    apu_write(0x4000, 0xBF);
    apu_write(0x4002, 0xFD);
    apu_write(0x4003, 0x00);
    for (int i = 0; i < 40000; i++)
        apu_cycle();
    std::vector<uint8_t> blob = save();
    // Noted before the read below moves ring_read, so these values match the blob.
    uint32_t ring_write = audio.ring_write, ring_read = audio.ring_read;
    double hp1 = audio.hp1_out, band_sum = audio.band_sum;
    std::vector<int16_t> first(100);
    uint32_t got = apu_audio_read(first.data(), 100);
    ASSERT_EQ(got, 100u);
    // Moves the ring, filters and synthesis on, so that the load has something to undo.
    for (int i = 0; i < 5000; i++)
        apu_cycle();
    ASSERT_TRUE(apu_output_load(blob.data(), (uint32_t)blob.size(), true));
    EXPECT_EQ(audio.ring_write, ring_write);
    EXPECT_EQ(audio.ring_read, ring_read);
    EXPECT_EQ(audio.hp1_out, hp1);
    EXPECT_EQ(audio.band_sum, band_sum);
    std::vector<int16_t> again(100);
    ASSERT_EQ(apu_audio_read(again.data(), 100), 100u);
    EXPECT_EQ(first, again);
    // The second read moved ring_read by 100, so the new blob may differ from the old one only in
    // the four bytes at offset 20. The mask wraps the index in the 32768-slot ring: 32700 + 100
    // becomes 32.
    EXPECT_EQ(save(), [&] {
        std::vector<uint8_t> b = blob;
        uint32_t r = (ring_read + 100) & 32767;
        std::memcpy(&b[20], &r, 4);
        return b;
    }());
}

// Each row spoils one field of a valid blob. The load must refuse it for both values of the last
// argument and leave the state byte for byte as it was, which requires checking the fields before
// storing them.
TEST_F(ApuOutput, MalformedBlobsAreRefusedWithoutChange)
{
    apu_audio_enable(true, 48000);
    for (int i = 0; i < 30000; i++)
        apu_cycle();
    std::vector<uint8_t> good = save();
    struct row {
        const char *what;
        void (*spoil)(std::vector<uint8_t> &);
    };
    // The offsets are written out by hand, so a change of the blob layout must be followed here.
    // The ring_write row uses 32768, one past the last slot; the rate row holds a finite value for
    // 44100 Hz (about 40.58) while the output runs at 48000 (about 37.29).
    const row rows[] = {
        {"version", [](std::vector<uint8_t> &b) { put_u32(b, 0, 1); }},
        {"enabled", [](std::vector<uint8_t> &b) { put_u32(b, 4, 2); }},
        {"console", [](std::vector<uint8_t> &b) { put_u32(b, 8, 3); }},
        {"synthesis", [](std::vector<uint8_t> &b) { put_u32(b, 65640, 2); }},
        {"ring_write", [](std::vector<uint8_t> &b) { put_u32(b, 16, 32768); }},
        {"ring_read", [](std::vector<uint8_t> &b) { put_u32(b, 20, 0xFFFFFFFF); }},
        {"rate", [](std::vector<uint8_t> &b) { put_double(b, 24, 1789772.6666666667 / 44100); }},
        {"cps nan", [](std::vector<uint8_t> &b) { put_double(b, 24, nan); }},
        {"box_phase", [](std::vector<uint8_t> &b) { put_double(b, 32, 1000.0); }},
        {"box_sum inf", [](std::vector<uint8_t> &b) { put_double(b, 40, inf); }},
        {"filter nan", [](std::vector<uint8_t> &b) { put_double(b, 48 + 8 * 3, nan); }},
        {"filter huge", [](std::vector<uint8_t> &b) { put_double(b, 96, 2e6); }},
        {"band_last", [](std::vector<uint8_t> &b) { put_double(b, 65664, -inf); }},
        {"band delta", [](std::vector<uint8_t> &b) { put_double(b, 65680 + 8 * 200, nan); }},
        {"band position",
         [](std::vector<uint8_t> &b) {
             uint64_t t = 1ull << 50;
             std::memcpy(&b[65648], &t, 8);
         }},
    };
    for (const row &r : rows) {
        // A fresh copy per row keeps the spoiled fields from adding up.
        std::vector<uint8_t> bad = good;
        r.spoil(bad);
        EXPECT_FALSE(apu_output_load(bad.data(), (uint32_t)bad.size(), false)) << r.what;
        EXPECT_FALSE(apu_output_load(bad.data(), (uint32_t)bad.size(), true)) << r.what;
        // No cycle runs between the saves, so any difference comes from the refused load.
        EXPECT_EQ(save(), good) << r.what << ": state changed";
    }
    EXPECT_FALSE(apu_output_load(good.data(), (uint32_t)good.size() - 1, true));
    EXPECT_FALSE(apu_output_load(nullptr, APU_OUTPUT_BLOB_SIZE, true));
    EXPECT_TRUE(apu_output_load(good.data(), (uint32_t)good.size(), false));
    EXPECT_EQ(save(), good);
}

// A blob saved under synthesis 0 is accepted under synthesis 1, but its samples are not taken
// over: the ring ends up empty and the current synthesis stays.
TEST_F(ApuOutput, BlobFromAnotherModeResetsThePipeline)
{
    apu_set_audio_synthesis(0);
    apu_audio_enable(true, 48000);
    for (int i = 0; i < 30000; i++)
        apu_cycle();
    std::vector<uint8_t> box = save();
    apu_set_audio_synthesis(1);
    apu_audio_enable(true, 48000);
    for (int i = 0; i < 30000; i++)
        apu_cycle();
    // Without samples in the ring beforehand, the zero indexes below would prove nothing.
    ASSERT_NE(audio.ring_write, 0u);
    ASSERT_TRUE(apu_output_load(box.data(), (uint32_t)box.size(), true));
    EXPECT_EQ(audio.ring_write, 0u);
    EXPECT_EQ(audio.ring_read, 0u);
    EXPECT_EQ(audio.synthesis, 1);
}

// One of the 32768 slots stays free, because equal indexes are also what an empty ring has. After
// 32767 samples write is 32767 and read is 0; the next one wraps write to 0 and pushes read to 1,
// so 32767 samples remain.
TEST_F(ApuOutput, RingDropsTheOldestSample)
{
    apu_audio_enable(true, 44100);
    for (int i = 0; i < 32767; i++)
        apu_debug_emit(0.0);
    EXPECT_EQ(audio.ring_write, 32767u);
    EXPECT_EQ(audio.ring_read, 0u);
    apu_debug_emit(0.0);
    EXPECT_EQ(audio.ring_write, 0u);
    EXPECT_EQ(audio.ring_read, 1u);
}

TEST_F(ApuOutput, OffKeepsTheRingAndBoxModeGivesOneSamplePerCycleAboveTheClock)
{
    apu_set_audio_synthesis(0);
    // 4 MHz is above the CPU clock, about 0.45 cycles per sample, yet each cycle still yields a
    // single sample: 100 cycles, 100 samples.
    apu_audio_enable(true, 4000000);
    for (int i = 0; i < 100; i++)
        apu_cycle();
    EXPECT_EQ(audio.ring_write, 100u);
    apu_audio_enable(false, 0);
    for (int i = 0; i < 100; i++)
        apu_cycle();
    EXPECT_EQ(audio.ring_write, 100u);
    EXPECT_EQ(apu_audio_synthesis(), 0);
}

TEST_F(ApuOutput, BandLimitedOutputLagsBy32Samples)
{
    apu_audio_enable(true, 44100);
    double cps = audio.cycles_per_sample;
    // Constant zero, then a step at sample 100: nothing moves before sample 100 - 32.
    std::vector<int16_t> out;
    // With about 40.58 cycles per sample this feeds 8116 levels, and the step comes at cycle 4058.
    for (int i = 0; i < (int)(200 * cps); i++)
        apu_debug_synthesis_level(i < (int)(100 * cps) ? 0.0 : 0.5);
    std::vector<int16_t> buf(400);
    uint32_t n = apu_audio_read(buf.data(), 400);
    // 200 samples' worth goes in and the lag holds back about 32, so some 168 should come out.
    ASSERT_GT(n, 150u);
    // Checks samples 0 to 65; the extra 2 allow for rounding at the edge.
    for (uint32_t i = 0; i < 100 - 32 - 2; i++)
        EXPECT_EQ(buf[i], 0) << i;
    bool moved = false;
    for (uint32_t i = 100 - 32 - 2; i < n; i++)
        moved |= buf[i] != 0;
    EXPECT_TRUE(moved);
}

TEST_F(ApuOutput, ConsoleChoosesTheFilterChain)
{
    apu_set_console(2);
    apu_audio_enable(true, 44100);
    EXPECT_EQ(audio.console, 2);
    // A single sample is emitted, so fam_out still holds the value that sample was made from when
    // it is compared below. The cast there truncates toward zero.
    apu_debug_emit(0.5);
    int16_t s = 0;
    ASSERT_EQ(apu_audio_read(&s, 1), 1u);
    EXPECT_EQ(s, (int16_t)(audio.fam_out * 30000.0));
    apu_set_console(1);
    EXPECT_EQ(audio.console, 1);
    apu_set_console(7); // ignored
    EXPECT_EQ(apu_console(), 1);
}

// The call returns the mask as it was before the change: 0 on the first set, 4 on the repeat and 4
// again on the clear. Repeating a set bit must not count another span.
TEST_F(ApuOutput, UnobservedMaskSuppressesSamples)
{
    apu_audio_enable(true, 44100);
    EXPECT_EQ(rez_audio_output_unobserved(4, true), 0u);
    uint64_t spans = unobserved_spans;
    EXPECT_EQ(rez_audio_output_unobserved(4, true), 4u);
    EXPECT_EQ(unobserved_spans, spans);
    uint32_t w = audio.ring_write;
    // 5000 cycles are about 123 samples, too few to go round the ring, so an unchanged index does
    // mean that nothing was written.
    for (int i = 0; i < 5000; i++)
        apu_cycle();
    EXPECT_EQ(audio.ring_write, w);
    EXPECT_EQ(rez_audio_output_unobserved(4, false), 4u);
    for (int i = 0; i < 5000; i++)
        apu_cycle();
    EXPECT_NE(audio.ring_write, w);
}

TEST_F(ApuOutput, MuteMaskSilencesChannels)
{
    apu_audio_enable(true, 44100);
    apu_write(0x4011, 0x40);
    uint8_t l[5];
    apu_channel_levels(l);
    EXPECT_EQ(l[4], 0x40);
    // Mute bit 4 (0x10) matches index 4 of the levels, the DMC, whose level was set directly
    // through $4011.
    apu_set_audio_mute(0x10);
    apu_channel_levels(l);
    EXPECT_EQ(l[4], 0);
}

} // namespace
