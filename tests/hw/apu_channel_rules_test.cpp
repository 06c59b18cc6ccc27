// Sound unit channel rules a player hears at once when they go wrong: the pulse sweep (its
// shift-0 rule and the first pulse's negate quirk), the envelope loop flag of both pulses and
// the noise, and the triangle's linear counter reload. Each case drives the registers as a
// program does and runs the frame sequencer in its four-step mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "core/hw_machine.h"
#include "hw/apu/hw_apu.h"

namespace {

struct ApuChannelRules : ::testing::Test {
    void SetUp() override
    {
        hw_region_timing.pal = 0;
        apu_power_on();
        apu_audio_enable(true, 44100);
    }
    void TearDown() override
    {
        apu_audio_enable(false, 0);
        apu_power_on();
    }
    static void run(int n)
    {
        for (int i = 0; i < n; i++)
            apu_cycle();
    }
};

// One four-step frame: four quarter clocks, two half clocks.
const int frame_cycles = 29830;

struct sweep_case {
    const char *name;
    int pulse;       // 0 or 1
    uint8_t sweep;   // $4001 / $4005
    uint16_t period; // 11-bit period written before
    uint16_t after;  // period after the first half-frame clock
};

void PrintTo(const sweep_case &c, std::ostream *os) { *os << c.name; }

class PulseSweep : public ApuChannelRules, public ::testing::WithParamInterface<sweep_case> {};

uint16_t pulse_period(int n) { return n ? apu.pulse2_period : apu.pulse1_period; }

TEST_P(PulseSweep, FirstHalfClockSetsThePeriod)
{
    const sweep_case &c = GetParam();
    const uint16_t base = (uint16_t)(0x4000 + 4 * c.pulse);
    apu_write(0x4015, (uint8_t)(1 << c.pulse));
    apu_write((uint16_t)(base + 0), 0xBF);
    apu_write((uint16_t)(base + 1), c.sweep);
    apu_write((uint16_t)(base + 2), (uint8_t)c.period);
    apu_write((uint16_t)(base + 3), (uint8_t)(0xF8 | c.period >> 8));
    ASSERT_EQ(pulse_period(c.pulse), c.period);
    // The first half-frame clock comes at 14913 cycles, the second at 29829.
    run(20000);
    EXPECT_EQ(pulse_period(c.pulse), c.after) << "after one half-frame clock";
    // A period the sweep must leave alone stays as it is for good.
    if (c.after == c.period) {
        run(4 * frame_cycles);
        EXPECT_EQ(pulse_period(c.pulse), c.period) << "after nine half-frame clocks";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PulseSweep,
    ::testing::Values(
        // Enabled with shift 0: the target is computed (and may mute) but the period never moves.
        sweep_case{"Pulse1ShiftZeroUp", 0, 0x80, 0x200, 0x200}, sweep_case{"Pulse2ShiftZeroUp", 1, 0x80, 0x200, 0x200},
        sweep_case{"Pulse1ShiftZeroNegate", 0, 0x88, 0x200, 0x200},
        sweep_case{"Pulse2ShiftZeroNegate", 1, 0x88, 0x200, 0x200},
        // Disabled: nothing moves whatever the shift.
        sweep_case{"Pulse1Disabled", 0, 0x01, 0x100, 0x100}, sweep_case{"Pulse2Disabled", 1, 0x09, 0x100, 0x100},
        // Upward the two pulses agree.
        sweep_case{"Pulse1ShiftOneUp", 0, 0x81, 0x100, 0x180}, sweep_case{"Pulse2ShiftOneUp", 1, 0x81, 0x100, 0x180},
        // Negated, the first pulse subtracts one more (ones' complement), the second does not.
        sweep_case{"Pulse1ShiftOneNegate", 0, 0x89, 0x100, 0x07F},
        sweep_case{"Pulse2ShiftOneNegate", 1, 0x89, 0x100, 0x080},
        sweep_case{"Pulse1ShiftTwoNegate", 0, 0x8A, 0x200, 0x17F},
        sweep_case{"Pulse2ShiftTwoNegate", 1, 0x8A, 0x200, 0x180},
        // A target above $7FF leaves the period where it is (the channel is muted instead).
        sweep_case{"Pulse1TargetTooHigh", 0, 0x81, 0x600, 0x600}),
    [](const ::testing::TestParamInfo<sweep_case> &i) { return std::string(i.param.name); });

struct envelope_case {
    const char *name;
    uint16_t control; // $4000, $4004 or $400C
    uint16_t start;   // the write that restarts the envelope ($4003, $4007 or $400F)
    uint8_t value;    // control value: envelope period 0 throughout
    bool loops;       // bit 5 set
};

void PrintTo(const envelope_case &c, std::ostream *os) { *os << c.name; }

class EnvelopeLoop : public ApuChannelRules, public ::testing::WithParamInterface<envelope_case> {};

uint8_t envelope_decay(uint16_t control)
{
    if (control == 0x4000)
        return apu.pulse1_env_decay;
    if (control == 0x4004)
        return apu.pulse2_env_decay;
    return apu.noise_env_decay;
}

TEST_P(EnvelopeLoop, DecayRestartsOnlyWithTheLoopFlag)
{
    const envelope_case &c = GetParam();
    apu_write(0x4015, 0x0F);
    apu_write(c.control, c.value);
    apu_write(c.start, 0xF8);
    // Period 0: the first quarter clock sets 15, each further one takes one off, so the
    // decay level reaches 0 at the 16th and the 17th restarts it at 15 when it loops.
    bool started = false, reached_zero = false, restarted = false;
    uint8_t last = envelope_decay(c.control);
    for (int i = 0; i < 5 * frame_cycles; i++) {
        apu_cycle();
        const uint8_t d = envelope_decay(c.control);
        if (reached_zero && last == 0 && d == 15)
            restarted = true;
        if (started && d == 0)
            reached_zero = true;
        if (d == 15)
            started = true;
        last = d;
    }
    EXPECT_TRUE(started) << "the $4003/$4007/$400F write restarts the envelope at 15";
    EXPECT_TRUE(reached_zero);
    EXPECT_EQ(restarted, c.loops);
    if (c.loops)
        EXPECT_GT(last, 0) << "a looping envelope keeps decaying from 15";
    else
        EXPECT_EQ(last, 0) << "an envelope without the loop flag stays silent at 0";
}

INSTANTIATE_TEST_SUITE_P(Cases, EnvelopeLoop,
                         ::testing::Values(envelope_case{"Pulse1Loop", 0x4000, 0x4003, 0x20, true},
                                           envelope_case{"Pulse1EveryOtherBitSet", 0x4000, 0x4003, 0xD0, false},
                                           envelope_case{"Pulse1NoBits", 0x4000, 0x4003, 0x00, false},
                                           envelope_case{"Pulse2Loop", 0x4004, 0x4007, 0xE0, true},
                                           envelope_case{"Pulse2EveryOtherBitSet", 0x4004, 0x4007, 0xD0, false},
                                           envelope_case{"NoiseLoop", 0x400C, 0x400F, 0x20, true},
                                           envelope_case{"NoiseEveryOtherBitSet", 0x400C, 0x400F, 0xD0, false}),
                         [](const ::testing::TestParamInfo<envelope_case> &i) { return std::string(i.param.name); });

struct linear_case {
    const char *name;
    uint8_t control; // $4008: control flag (bit 7) and reload value
    int quarters;    // quarter clocks run after the $400B write
    uint8_t linear;  // counter then
};

void PrintTo(const linear_case &c, std::ostream *os) { *os << c.name; }

class TriangleLinear : public ApuChannelRules, public ::testing::WithParamInterface<linear_case> {};

// Cycles after power-on (and the $400B write at cycle 0) by which n quarter clocks have come:
// the sequencer's quarters fall at 7457, 14913, 22371 and 29829 of each 29830-cycle frame.
int cycles_for_quarters(int n)
{
    static const int in_frame[4] = {7457, 14913, 22371, 29829};
    return (n - 1) / 4 * frame_cycles + in_frame[(n - 1) % 4] + 2;
}

TEST_P(TriangleLinear, ReloadFlagClearsOnlyWithTheControlFlagClear)
{
    const linear_case &c = GetParam();
    apu_write(0x4015, 0x04);
    apu_write(0x4008, c.control);
    apu_write(0x400B, 0xF8);
    run(cycles_for_quarters(c.quarters));
    EXPECT_EQ(apu.tri_linear, c.linear);
    EXPECT_EQ(apu.tri_linear_reload, (c.control & 0x80) ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TriangleLinear,
                         ::testing::Values(
                             // Control clear: reloaded at the first quarter clock, then counted down to 0.
                             linear_case{"FreeFirstQuarterReloads", 0x05, 1, 5},
                             linear_case{"FreeSecondQuarterCounts", 0x05, 2, 4},
                             linear_case{"FreeReachesZero", 0x05, 6, 0}, linear_case{"FreeStaysAtZero", 0x05, 9, 0},
                             // Control set: the reload flag stays, so every quarter clock reloads.
                             linear_case{"HeldFirstQuarter", 0x85, 1, 5}, linear_case{"HeldStaysLoaded", 0x85, 9, 5}),
                         [](const ::testing::TestParamInfo<linear_case> &i) { return std::string(i.param.name); });

} // namespace
