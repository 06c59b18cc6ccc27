// The level each sound channel gives, step by step, against the sequences the 2A03 is documented
// to produce: the pulse duty patterns and the constant-volume flag against the envelope, the
// triangle's 32-step ramp, the noise generator's two feedback taps with the period each must
// have, and the DMC's delta steps with their clamps. The expected sequences are built here from
// the documented rules, never from the unit's own output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/hw_machine.h"
#include "hw/apu/hw_apu.h"
#include "tests/support/cart_image.h"
#include "tests/support/machine_support.h"

namespace {

enum channel { PULSE1 = 0, PULSE2 = 1, TRIANGLE = 2, NOISE = 3, DMC = 4 };

uint8_t level(channel ch)
{
    uint8_t levels[5];
    apu_channel_levels(levels);
    return levels[ch];
}

struct ApuChannelOutput : ::testing::Test {
    void SetUp() override
    {
        hw_region_timing.pal = 0;
        apu_power_on();
        apu_audio_enable(true, 44100); // the channels' timers run while their output is heard
        hw.cpu_reading = 1;
        hw.cpu_addr = 0x0000;
    }
    void TearDown() override
    {
        apu_audio_enable(false, 0);
        apu_power_on();
    }
    // One CPU cycle as the clock runs it: a cycle the DMA unit takes, or an ordinary one.
    static void tick()
    {
        if (dma_wants_cycle())
            dma_cycle();
        dma_end_of_cycle();
        apu_cycle();
    }
    static void run(int n)
    {
        for (int i = 0; i < n; i++)
            tick();
    }
    // One level every `every` cycles, `count` times.
    static std::vector<uint8_t> sample(channel ch, int every, int count)
    {
        std::vector<uint8_t> out;
        for (int i = 0; i < count; i++) {
            run(every);
            out.push_back(level(ch));
        }
        return out;
    }
};

// True when `seen` (at least one period long) is `period` repeated from some rotation.
bool is_rotation_of(const std::vector<uint8_t> &seen, const std::vector<uint8_t> &period)
{
    std::vector<uint8_t> twice(period);
    twice.insert(twice.end(), period.begin(), period.end());
    std::vector<uint8_t> window(seen.begin(), seen.begin() + (long)period.size());
    auto at = std::search(twice.begin(), twice.end(),
                          std::boyer_moore_searcher<std::vector<uint8_t>::iterator>(window.begin(), window.end()));
    if (at == twice.end())
        return false;
    size_t offset = (size_t)(at - twice.begin());
    for (size_t i = 0; i < seen.size(); i++)
        if (seen[i] != period[(offset + i) % period.size()])
            return false;
    return true;
}

std::string show(const std::vector<uint8_t> &v, size_t n = 40)
{
    std::string s;
    for (size_t i = 0; i < v.size() && i < n; i++)
        s += std::to_string(v[i]) + " ";
    return s;
}

// --- Pulse duty ---------------------------------------------------------------------------

struct duty_case {
    int pulse;
    int duty;
    const char *pattern; // the documented 8-step waveform, 1 = high
};

void PrintTo(const duty_case &c, std::ostream *os) { *os << "pulse" << c.pulse + 1 << "_duty" << c.duty; }

class PulseDuty : public ApuChannelOutput, public ::testing::WithParamInterface<duty_case> {};

TEST_P(PulseDuty, EachStepGivesTheDocumentedWaveform)
{
    const duty_case &c = GetParam();
    const uint16_t base = (uint16_t)(0x4000 + 4 * c.pulse);
    const uint16_t period = 0x40; // one step each 2 * (period + 1) CPU cycles
    apu_write(0x4015, (uint8_t)(1 << c.pulse));
    apu_write(base, (uint8_t)(c.duty << 6 | 0x30 | 9)); // length halted, constant volume 9
    apu_write((uint16_t)(base + 1), 0x00);
    apu_write((uint16_t)(base + 2), (uint8_t)period);
    apu_write((uint16_t)(base + 3), (uint8_t)(0x08 | period >> 8));
    run(16);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 8; i++)
        expected.push_back(c.pattern[i] == '1' ? 9 : 0);
    std::vector<uint8_t> seen = sample(c.pulse == 0 ? PULSE1 : PULSE2, 2 * (period + 1), 40);
    EXPECT_TRUE(is_rotation_of(seen, expected)) << "seen " << show(seen);
}

INSTANTIATE_TEST_SUITE_P(Cases, PulseDuty,
                         ::testing::Values(duty_case{0, 0, "01000000"}, duty_case{0, 1, "01100000"},
                                           duty_case{0, 2, "01111000"}, duty_case{0, 3, "10011111"},
                                           duty_case{1, 0, "01000000"}, duty_case{1, 1, "01100000"},
                                           duty_case{1, 2, "01111000"}, duty_case{1, 3, "10011111"}));

// --- Pulse volume: the constant-volume flag against the envelope ---------------------------

struct volume_case {
    const char *name;
    int pulse;
    uint8_t reg0;                  // $4000 / $4004 (duty 2, length counting: bit 5 clear)
    std::vector<uint8_t> loudness; // the loudest level between two quarter-frame clocks
};

void PrintTo(const volume_case &c, std::ostream *os) { *os << c.name; }

class PulseVolume : public ApuChannelOutput, public ::testing::WithParamInterface<volume_case> {};

// With the flag set the level is the register's volume for as long as the note sounds; with it
// clear the envelope starts at 15 on the first quarter-frame clock and falls by one each
// (volume + 1) clocks, holding at 0 (no loop).
TEST_P(PulseVolume, ConstantNotesHoldAndEnvelopedNotesDecay)
{
    const volume_case &c = GetParam();
    const uint16_t base = (uint16_t)(0x4000 + 4 * c.pulse);
    apu_write(0x4015, (uint8_t)(1 << c.pulse));
    apu_write(base, c.reg0);
    apu_write((uint16_t)(base + 1), 0x00);
    apu_write((uint16_t)(base + 2), 0x40);
    apu_write((uint16_t)(base + 3), 0x08); // length 254: the note outlasts the test
    // Four-step mode: quarter-frame clocks near cycles 7457, 14913, 22371 and 29829, then every
    // 29830 cycles again. Each window keeps 400 cycles clear of a clock.
    const int quarter[] = {7457, 14913, 22371, 29829, 37287, 44743, 52201, 59659, 67117, 74573};
    int now = 0;
    std::vector<uint8_t> loudest;
    for (size_t w = 0; w < c.loudness.size(); w++) {
        int from = w == 0 ? 0 : quarter[w - 1] + 400;
        int to = quarter[w] - 400;
        run(from - now);
        uint8_t top = 0;
        for (int i = from; i < to; i++) {
            tick();
            top = std::max(top, level(c.pulse == 0 ? PULSE1 : PULSE2));
        }
        now = to;
        loudest.push_back(top);
    }
    EXPECT_EQ(loudest, c.loudness) << "seen " << show(loudest);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PulseVolume,
    ::testing::Values(volume_case{"pulse1_constant_7", 0, 0x80 | 0x10 | 7, {7, 7, 7, 7, 7, 7, 7, 7}},
                      volume_case{"pulse2_constant_12", 1, 0x80 | 0x10 | 12, {12, 12, 12, 12, 12, 12, 12, 12}},
                      volume_case{"pulse1_envelope_period_1", 0, 0x80 | 0, {0, 15, 14, 13, 12, 11, 10, 9}},
                      volume_case{"pulse2_envelope_period_1", 1, 0x80 | 0, {0, 15, 14, 13, 12, 11, 10, 9}},
                      volume_case{"pulse1_envelope_period_2", 0, 0x80 | 1, {0, 15, 15, 14, 14, 13, 13, 12}},
                      volume_case{"pulse2_envelope_period_3", 1, 0x80 | 2, {0, 15, 15, 15, 14, 14, 14, 13}}),
    [](const ::testing::TestParamInfo<volume_case> &info) { return std::string(info.param.name); });

// --- Triangle ------------------------------------------------------------------------------

TEST_F(ApuChannelOutput, TriangleStepsThroughItsThirtyTwoLevelRamp)
{
    const uint16_t period = 100; // one step each period + 1 CPU cycles
    apu_write(0x4015, 0x04);
    apu_write(0x4008, 0xFF); // control flag: the linear counter reloads and never runs out
    apu_write(0x400A, (uint8_t)period);
    apu_write(0x400B, (uint8_t)(0x08 | period >> 8));
    run(8000); // the linear counter loads on the first quarter-frame clock
    std::vector<uint8_t> ramp;
    for (int i = 15; i >= 0; i--)
        ramp.push_back((uint8_t)i);
    for (int i = 0; i <= 15; i++)
        ramp.push_back((uint8_t)i);
    std::vector<uint8_t> seen = sample(TRIANGLE, period + 1, 96);
    EXPECT_TRUE(is_rotation_of(seen, ramp)) << "seen " << show(seen, 96);
}

// --- Noise ---------------------------------------------------------------------------------

// The documented generator: 15 bits, starting at 1; each clock the feedback is bit 0 XOR bit 1
// (long mode) or bit 0 XOR bit 6 (short mode), the register shifts right and the feedback
// enters at bit 14; the channel is silent while bit 0 is set.
std::vector<uint8_t> documented_noise(bool short_mode, size_t steps, uint8_t volume)
{
    std::vector<uint8_t> out;
    uint16_t r = 1;
    for (size_t i = 0; i < steps; i++) {
        uint16_t fb = (uint16_t)((r ^ (r >> (short_mode ? 6 : 1))) & 1);
        r = (uint16_t)((r >> 1) | (fb << 14));
        out.push_back((r & 1) ? 0 : volume);
    }
    return out;
}

struct noise_case {
    const char *name;
    bool short_mode;
    size_t period;               // steps before the level sequence repeats
    std::vector<size_t> shorter; // the period's largest proper divisors: no repeat there
};

void PrintTo(const noise_case &c, std::ostream *os) { *os << c.name; }

class NoiseOutput : public ApuChannelOutput, public ::testing::WithParamInterface<noise_case> {};

TEST_P(NoiseOutput, LevelsFollowTheGeneratorWithItsPeriod)
{
    const noise_case &c = GetParam();
    apu_write(0x4015, 0x08);
    apu_write(0x400C, 0x30 | 10);                             // length halted, constant volume 10
    apu_write(0x400E, (uint8_t)(c.short_mode ? 0x80 : 0x00)); // period index 0: a step every 4 cycles
    apu_write(0x400F, 0x08);
    run(2);
    std::vector<uint8_t> seen = sample(NOISE, 4, (int)(2 * c.period + 8));
    size_t repeats = 0;
    for (size_t i = 0; i + c.period < seen.size(); i++)
        repeats += seen[i] == seen[i + c.period];
    EXPECT_EQ(repeats, seen.size() - c.period) << "the sequence does not repeat every " << c.period << " steps";
    for (size_t d : c.shorter) {
        bool differs = false;
        for (size_t i = 0; i + d < seen.size() && !differs; i++)
            differs = seen[i] != seen[i + d];
        EXPECT_TRUE(differs) << "the sequence already repeats every " << d << " steps";
    }
    std::vector<uint8_t> period = documented_noise(c.short_mode, c.period, 10);
    EXPECT_TRUE(is_rotation_of(seen, period)) << "seen " << show(seen) << "\nexpected " << show(period);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoiseOutput,
                         ::testing::Values(noise_case{"long", false, 32767, {32767 / 7, 32767 / 31, 32767 / 151}},
                                           noise_case{"short", true, 93, {31, 3}}),
                         [](const ::testing::TestParamInfo<noise_case> &info) { return std::string(info.param.name); });

// --- DMC -----------------------------------------------------------------------------------

struct dmc_case {
    const char *name;
    uint8_t start;              // $4011 direct load
    std::vector<uint8_t> bytes; // the sample at $C000
};

void PrintTo(const dmc_case &c, std::ostream *os) { *os << c.name; }

class DmcOutput : public ApuChannelOutput, public ::testing::WithParamInterface<dmc_case> {};

// Documented: the sample's bits go out from bit 0 up; a 1 adds 2 unless the level is above 125,
// a 0 subtracts 2 unless it is below 2.
std::vector<uint8_t> documented_dmc(uint8_t start, const std::vector<uint8_t> &bytes)
{
    std::vector<uint8_t> out;
    int level = start;
    for (uint8_t b : bytes)
        for (int bit = 0; bit < 8; bit++) {
            if ((b >> bit) & 1) {
                if (level <= 125)
                    level += 2;
            } else if (level >= 2) {
                level -= 2;
            }
            out.push_back((uint8_t)level);
        }
    return out;
}

TEST_P(DmcOutput, SampleBitsMoveTheLevelByTwoWithinItsRange)
{
    const dmc_case &c = GetParam();
    ASSERT_EQ(c.bytes.size() % 16, 1u); // a sample is 16 * n + 1 bytes long
    cart_image_spec spec;
    std::vector<uint8_t> image = make_cart_image(spec);
    std::copy(c.bytes.begin(), c.bytes.end(), image.begin() + 16 + 0x4000); // $C000 of a 32 KB NROM
    std::string error;
    ASSERT_TRUE(rez_test::boot_image(image, rez_test::BootOptions{}, &error)) << error;
    ASSERT_EQ(hw_bus_read(0xC000), c.bytes[0]);
    SetUp();
    apu_write(0x4011, c.start);
    ASSERT_EQ(level(DMC), c.start);
    apu_write(0x4010, 0x0F); // rate 15: an output bit each 54 CPU cycles, no loop, no interrupt
    apu_write(0x4012, 0x00);
    apu_write(0x4013, (uint8_t)(c.bytes.size() / 16));
    apu_write(0x4015, 0x10);
    // The output unit first finishes the silent byte it is in (the timer still runs down the
    // power-on period), then plays the sample; afterwards the level rests.
    std::vector<uint8_t> seen = sample(DMC, 54, (int)(8 * c.bytes.size() + 64));
    std::vector<uint8_t> expected = documented_dmc(c.start, c.bytes);
    size_t first = 0;
    while (first < 40 && first < seen.size() && seen[first] == c.start)
        first++;
    ASSERT_LT(first + expected.size(), seen.size());
    std::vector<uint8_t> played(seen.begin() + (long)first, seen.begin() + (long)(first + expected.size()));
    EXPECT_EQ(played, expected) << "seen " << show(seen, 200) << "\nexpected " << show(expected, 200);
    for (size_t i = first + expected.size(); i < seen.size(); i++)
        ASSERT_EQ(seen[i], expected.back()) << "the level moved after the sample ended, at bit " << i;
}

std::vector<uint8_t> repeat(std::vector<uint8_t> head, uint8_t fill, size_t size)
{
    head.resize(size, fill);
    return head;
}

INSTANTIATE_TEST_SUITE_P(Cases, DmcOutput,
                         ::testing::Values(dmc_case{"mixed_bits_from_the_middle", 64,
                                                    repeat({0x01, 0x80, 0xF0, 0x0F, 0xAA}, 0x55, 17)},
                                           dmc_case{"ones_clamp_at_the_top", 120, repeat({0xFF, 0xFF}, 0xFF, 17)},
                                           dmc_case{"zeros_clamp_at_the_bottom", 9, repeat({0x00}, 0x00, 17)},
                                           dmc_case{"odd_level_stops_at_1", 7, repeat({0xFE}, 0x00, 17)}),
                         [](const ::testing::TestParamInfo<dmc_case> &info) { return std::string(info.param.name); });

} // namespace
