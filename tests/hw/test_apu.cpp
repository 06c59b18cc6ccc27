// Sound unit: power-on state, frame sequencer, length counters, interrupts, controller ports,
// the record validator and the text dump.
#include "platform/pl_os.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "hw/apu/hw_apu.h"
#include "core/hw_machine.h"

namespace {

// Sets just the PAL flag of the global timing record, where 0 means NTSC; its other fields stay as
// they are.
void set_region(int pal) { hw_region_timing.pal = (uint8_t)pal; }

// The tests work on the one global apu record, so each starts from a fresh power-on with NTSC
// timing and audio off. TearDown puts region and audio back because other suites in the same
// process share them.
struct ApuTest : ::testing::Test {
    void SetUp() override
    {
        set_region(0);
        apu_audio_enable(false, 0);
        apu_power_on();
    }
    void TearDown() override
    {
        apu_audio_enable(false, 0);
        set_region(0);
    }
    // Steps the unit n CPU cycles with no CPU behind it, so register writes between calls take no
    // cycles of their own.
    static void run(int n)
    {
        for (int i = 0; i < n; i++)
            apu_cycle();
    }
};

// Collects the text dump in a string. The stream is closed before buf and len are read, since they
// are final only then, and the buffer is the caller's to free.
std::string dump_text(void)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = pl_os_memory_stream(&buf, &len);
    apu_state_dump(f);
    pl_os_memory_stream_close(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

// Multi-byte fields print low byte first, so AC01 is 0x01AC (428) and FE03 is 0x03FE (1022). FF
// for reset_delay is -1, the value that means no sequencer restart is pending.
TEST_F(ApuTest, PowerOnDumpShowsTheStartValues)
{
    std::string d = dump_text();
    for (const char *line : {"apu.put 01\n", "apu.reset_delay FF\n", "apu.dmc_rate AC01\n", "apu.dmc_timer FE03\n",
                             "apu.len 0000000000000000000000000000000000000000\n"})
        EXPECT_NE(d.find(line), std::string::npos) << line;
    int lines = 0;
    for (char c : d)
        lines += c == '\n';
    // Pins the number of dumped lines, so adding or removing a dump line has to be matched here.
    EXPECT_EQ(lines, 49);
    EXPECT_TRUE(apu_state_validate(&apu, nullptr, 0));
}

TEST_F(ApuTest, CounterDumpsLowByteFirst)
{
    // 7457 is 0x1D21, hence 21 before 1D in the dump.
    run(7457);
    EXPECT_NE(dump_text().find("apu.counter 211D\n"), std::string::npos);
}

struct frame_case {
    const char *name;
    int pal;
    int five_step;
    std::vector<int> quarters; // counter values of quarter-frame clocks
    std::vector<int> halves;   // counter values of half-frame clocks
    std::vector<int> flags;    // counter values at which frame_irq reads 1
    int wrap;                  // counter value after which the count restarts
};

void PrintTo(const frame_case &c, std::ostream *os) { *os << c.name; }

class FrameSequencer : public ::testing::TestWithParam<frame_case> {
protected:
    void TearDown() override
    {
        apu_audio_enable(false, 0);
        set_region(0);
        apu_power_on();
    }
};

// Finds the sequencer's clocks by their effects: a changed envelope level marks a quarter clock
// and a changed length counter a half clock. Divider period 0 moves the level on every quarter
// clock, and length 254 cannot run out within one sequence.
TEST_P(FrameSequencer, EventsFallOnTheirCycles)
{
    const frame_case &c = GetParam();
    set_region(c.pal);
    apu_audio_enable(true, 44100);
    apu_power_on();
    apu_audio_enable(true, 44100);
    apu_write(0x4015, 0x01);
    apu_write(0x4000, 0x00); // envelope, no halt, divider period 0
    apu_write(0x4003, 0x08); // length 254
    if (c.five_step) {
        apu_write(0x4017, 0x80);
        // Quarter and half clocks right away, then the restart with counter = 1.
        for (int i = 0; i < 8 && apu.counter != 1; i++)
            apu_cycle();
        ASSERT_EQ(apu.counter, 1);
    } else {
        apu_write(0x4017, 0x00);
        for (int i = 0; i < 8 && apu.counter != 1; i++)
            apu_cycle();
        ASSERT_EQ(apu.counter, 1);
    }
    std::vector<int> quarters, halves, flags;
    int wrap = -1;
    // The reference values are taken after the restart, so the immediate clocks of a five-step
    // write are not recorded as events.
    uint8_t decay = apu.pulse1_env_decay, len = apu.len[0].len_counter;
    // The bound lies above the longest sequence, 41566 cycles. If the counter never returns to 0,
    // wrap stays -1 and the last comparison fails.
    for (int i = 0; i < 45000 && wrap < 0; i++) {
        uint16_t before = apu.counter;
        apu_cycle();
        int now = apu.counter;
        if (apu.pulse1_env_decay != decay)
            quarters.push_back(now);
        if (apu.len[0].len_counter != len)
            halves.push_back(now);
        // On the wrapping cycle the counter already reads 0, so the event is noted as one past the
        // previous value: 29829 before the step gives 29830.
        if (apu.frame_irq)
            flags.push_back(now ? now : before + 1);
        decay = apu.pulse1_env_decay;
        len = apu.len[0].len_counter;
        if (now == 0)
            wrap = before + 1;
        apu_write(0x4000, 0x00);
        if (apu.frame_irq)
            apu.frame_irq = 0, apu.frame_irq_out = 0; // observe each set
    }
    EXPECT_EQ(quarters, c.quarters) << c.name;
    EXPECT_EQ(halves, c.halves) << c.name;
    EXPECT_EQ(flags, c.flags) << c.name;
    EXPECT_EQ(wrap, c.wrap) << c.name;
}

// Each four-step row expects the flag on three successive cycles, the last being the wrap itself.
// The five-step rows expect none, and their last quarter and half clocks coincide one cycle before
// the wrap.
INSTANTIATE_TEST_SUITE_P(
    Regions, FrameSequencer,
    ::testing::Values(
        frame_case{"ntsc4", 0, 0, {7457, 14913, 22371, 29829}, {14913, 29829}, {29828, 29829, 29830}, 29830},
        frame_case{"ntsc5", 0, 1, {7457, 14913, 22371, 37281}, {14913, 37281}, {}, 37282},
        frame_case{"pal4", 1, 0, {8313, 16627, 24939, 33253}, {16627, 33253}, {33252, 33253, 33254}, 33254},
        frame_case{"pal5", 1, 1, {8313, 16627, 24939, 41565}, {16627, 41565}, {}, 41566}),
    [](const ::testing::TestParamInfo<frame_case> &i) { return std::string(i.param.name); });

TEST_F(ApuTest, FrameIrqRaisesTheLineAndStatusReadClearsOnPutCycle)
{
    run(29827);
    EXPECT_EQ(apu.frame_irq, 0);
    run(1); // 29828: flag
    EXPECT_EQ(apu.frame_irq, 1);
    EXPECT_EQ(apu_sample_irq(), 0); // reaches the line at the next sampling
    run(1);
    EXPECT_EQ(apu_sample_irq(), 1);
    uint8_t s = apu_read_status();
    EXPECT_TRUE(s & 0x40);
    // put starts at 1 and alternates, so after 29829 cycles it is 0 and one more cycle runs here.
    // The clear requested by the status read then happens in the cycle that begins with put at 1.
    if (!apu.put)
        run(1);
    EXPECT_TRUE(apu_read_status() & 0x40); // a second read before the put cycle still sees it
    run(1);
    EXPECT_EQ(apu.frame_irq, 0);
    EXPECT_EQ(apu.frame_irq_out, 0);
}

// With the inhibit bit set the flag still shows at 29828 and 29829, but not on the wrapping cycle,
// and the interrupt line stays low throughout.
TEST_F(ApuTest, InhibitedFrameFlagReadsForTwoCyclesOnly)
{
    apu_write(0x4017, 0x40);
    run(8);
    // The $4017 write also restarts the counter after a delay. Waiting until no restart is pending
    // keeps it from upsetting the count to 29827.
    ASSERT_EQ(apu.reset_delay, -1);
    while (apu.counter != 29827)
        run(1);
    std::vector<int> seen;
    for (int i = 0; i < 4; i++) {
        run(1);
        seen.push_back(apu.frame_irq);
        EXPECT_EQ(apu_sample_irq(), 0);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 1, 0, 0}));
}

// The delay before the restart depends on the parity of the write: 4 cycles with put at 1, 5 with
// put at 0. Powering on for each row makes put_cycles alone decide that parity.
TEST_F(ApuTest, FrameCounterWriteTiming)
{
    struct row {
        int put_cycles; // cycles run before the write (sets the parity)
        int restart;    // cycles after the write until counter = 1
    };
    for (row r : {row{0, 4}, row{1, 5}}) {
        apu_power_on();
        apu_write(0x4015, 0x01);
        apu_write(0x4003, 0x18); // length 2
        run(2);                  // reload applied
        ASSERT_EQ(apu.len[0].len_counter, 2);
        run(r.put_cycles);
        ASSERT_EQ(apu.put, r.put_cycles ? 0 : 1);
        apu_write(0x4017, 0x80);
        run(1);
        EXPECT_EQ(apu.len[0].len_counter, 1) << "half clock on the very next cycle";
        // Starts at 1 because the cycle that showed the half clock already counts towards the
        // delay.
        int n = 1;
        while (apu.counter != 1 && n < 10)
            run(1), n++;
        EXPECT_EQ(n, r.restart);
    }
}

// The load is dropped, not kept for later: enabling the channel afterwards leaves the counter at
// 0.
TEST_F(ApuTest, LengthLoadWhileDisabledIsIgnored)
{
    apu_write(0x4003, 0xF8);
    run(2);
    EXPECT_EQ(apu.len[0].len_counter, 0);
    apu_write(0x4015, 0x01);
    run(2);
    EXPECT_EQ(apu.len[0].len_counter, 0);
    EXPECT_EQ(apu_read_status() & 1, 0);
}

// A load written just before a half clock depends on the old count. The second run(1) in each half
// lets the reload settle before the check. 14914 cycles have passed after the first half, so the
// next run stops at 29828, one short of the second half clock.
TEST_F(ApuTest, LengthLoadOnAHalfClock)
{
    // Counter at 0: the load lands and is not decremented.
    apu_write(0x4015, 0x01);
    run(14912);
    apu_write(0x4003, 0x18); // 2
    run(1);                  // cycle 14913: half clock
    run(1);
    EXPECT_EQ(apu.len[0].len_counter, 2);
    // Counter nonzero: the load is lost, the counter decrements normally.
    run(29829 - 14914 - 1);
    apu_write(0x4003, 0xF8); // 30
    run(1);                  // 29829: half clock
    run(1);
    EXPECT_EQ(apu.len[0].len_counter, 1);
}

// The first eight entries are the bits of 0xA5, 10100101; the last two show that further reads
// return 1.
TEST_F(ApuTest, ControllerShiftsEightButtonsThenOnes)
{
    hw_set_controller(0, 0xA5);
    apu_write(0x4016, 1);
    run(2);
    EXPECT_EQ(apu_read_controller(0), 1);
    run(2);
    EXPECT_EQ(apu_read_controller(0), 1) << "strobe high keeps the first button";
    apu_write(0x4016, 0);
    std::vector<int> bits;
    for (int i = 0; i < 10; i++) {
        bits.push_back(apu_read_controller(0));
        run(3);
    }
    EXPECT_EQ(bits, (std::vector<int>{1, 0, 1, 0, 0, 1, 0, 1, 1, 1}));
}

// 20000 cycles pass several quarter clocks, enough to load the linear counter. With period 0 the
// 32-step sequencer moves every cycle, so 1000 cycles leave it 8 steps on (1000 mod 32) and the
// step must differ while the output holds.
TEST_F(ApuTest, TriangleWithUltrasonicPeriodKeepsItsLevel)
{
    apu_audio_enable(true, 44100);
    apu_write(0x4015, 0x04);
    apu_write(0x4008, 0xFF);
    apu_write(0x400A, 0x00);
    apu_write(0x400B, 0x08);
    run(20000);
    uint8_t before = apu.tri_output;
    uint8_t step = apu.tri_step;
    run(1000);
    EXPECT_NE(apu.tri_step, step);
    EXPECT_EQ(apu.tri_output, before);
}

// A zero shift register would feed back only zeros and never recover. 0x80 selects the short mode
// at the fastest rate, giving the most shifts in the run.
TEST_F(ApuTest, NoiseRegisterNeverEmpties)
{
    apu_audio_enable(true, 44100);
    apu_write(0x400E, 0x80);
    for (int i = 0; i < 100000; i++) {
        apu_cycle();
        ASSERT_NE(apu.noise_lfsr, 0);
    }
}

// Each row spoils one field in a new copy of a valid state, so a refusal can come only from that
// field. Many values sit just past the limit, such as 128 for the 7-bit dmc_level or 0x800 for an
// 11-bit period.
TEST_F(ApuTest, ValidatorRefusesOutOfRangeFields)
{
    struct row {
        const char *what;
        void (*spoil)(apu_state &);
    };
    const row rows[] = {
        {"put", [](apu_state &s) { s.put = 2; }},
        {"reset_delay", [](apu_state &s) { s.reset_delay = 9; }},
        {"dmc_rate", [](apu_state &s) { s.dmc_rate = 0; }},
        {"dmc_bits", [](apu_state &s) { s.dmc_bits = 9; }},
        {"dmc_level", [](apu_state &s) { s.dmc_level = 128; }},
        {"dmc_sample_len", [](apu_state &s) { s.dmc_sample_len = 0; }},
        {"dmc_addr", [](apu_state &s) { s.dmc_addr = 0x1234; }},
        {"pulse1_step", [](apu_state &s) { s.pulse1_step = 8; }},
        {"pulse2_period", [](apu_state &s) { s.pulse2_period = 0x800; }},
        {"tri_step", [](apu_state &s) { s.tri_step = 32; }},
        {"tri_output", [](apu_state &s) { s.tri_output = 16; }},
        {"noise_period", [](apu_state &s) { s.noise_period = 5; }},
        {"envelope", [](apu_state &s) { s.noise_env_decay = 16; }},
        {"shift_delay", [](apu_state &s) { s.shift_delay[1] = 3; }},
        {"len_enabled", [](apu_state &s) { s.len[3].len_enabled = 2; }},
        {"reserved", [](apu_state &s) { s.reserved131 = 1; }},
    };
    run(50000);
    apu_state good = apu;
    char msg[128];
    ASSERT_EQ(apu_state_validate(&good, msg, sizeof msg), 1) << msg;
    for (const row &r : rows) {
        apu_state bad = good;
        r.spoil(bad);
        // Emptied so that a message left by an earlier row cannot satisfy the search.
        msg[0] = 0;
        EXPECT_EQ(apu_state_validate(&bad, msg, sizeof msg), 0) << r.what;
        EXPECT_NE(std::strstr(msg, "sound unit state"), nullptr) << r.what;
    }
    EXPECT_EQ(apu_state_validate(nullptr, msg, sizeof msg), 0);
}

// Validates after each of 40 x 15 x 997 = 598200 cycles. The added round * 7 varies the register
// values and wraps at 8 bits, so 0xFF becomes 0x06 in round 1. As 997 is odd, successive writes
// fall on alternate put parities.
TEST_F(ApuTest, ValidatorAcceptsEveryStateOfARunningUnit)
{
    apu_audio_enable(true, 48000);
    const uint8_t writes[][2] = {{0x15, 0x1F}, {0x00, 0xBF}, {0x01, 0xF9}, {0x02, 0x10}, {0x03, 0x00},
                                 {0x08, 0x81}, {0x0A, 0x01}, {0x0B, 0x00}, {0x0E, 0x0F}, {0x0F, 0x00},
                                 {0x10, 0x4F}, {0x13, 0xFF}, {0x17, 0xC0}, {0x15, 0x1F}, {0x17, 0x00}};
    char msg[128];
    for (int round = 0; round < 40; round++) {
        for (const auto &w : writes) {
            apu_write((uint16_t)(0x4000 + w[0]), (uint8_t)(w[1] + round * 7));
            for (int i = 0; i < 997; i++) {
                apu_cycle();
                // No CPU or DMA runs here, so the test completes the request itself: it drops both
                // request flags, fills the sample buffer and counts one byte off, stopping at 0 so
                // the count cannot wrap.
                if (apu.dmc_dma) { // stand in for the fetch
                    apu.dmc_dma = apu.dmc_dma_halt = 0;
                    apu.dmc_buffer = (uint8_t)i;
                    apu.dmc_have_buffer = 1;
                    if (apu.dmc_bytes)
                        apu.dmc_bytes--;
                }
                ASSERT_EQ(apu_state_validate(&apu, msg, sizeof msg), 1) << msg;
            }
        }
    }
}

// A change to pulse1_timer must leave the hash alone, while one to dmc_shifter must alter it. The
// size check pins the record at 132 bytes, so a layout change shows up here.
TEST_F(ApuTest, StateHashFollowsTheNamedFieldsOnly)
{
    uint64_t h0 = apu_state_hash(1);
    apu.pulse1_timer = 55; // outside the named fields
    EXPECT_EQ(apu_state_hash(1), h0);
    apu.dmc_shifter = 3;
    EXPECT_NE(apu_state_hash(1), h0);
    uint64_t size = 0;
    EXPECT_EQ(apu_state_ptr(&size), &apu);
    EXPECT_EQ(size, 132u);
}

} // namespace
