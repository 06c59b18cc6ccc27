// Expansion sound: per-chip levels (MMC5, VRC6, Namco 163, Sunsoft 5B, VRC7), the VRC7 register
// shadow and FM core (rebuild after a state load, snapshot restore checks, allocation failure,
// hash), and one fixture cartridge per chip rendered to WAV and checked for its pitch.
#include "board_test.h"

#include "hw/hw_expsound.h"
#include "hw/hw_opll.h"
#include "support/machine_support.h"
#include "support/wav_writer.h"

#include <cmath>
#include <cstring>

namespace {

using namespace board_test;

class ExpSound : public ::testing::Test {
protected:
    void TearDown() override
    {
        expsound_debug_fail_fm_alloc(0);
        rez_cart_unload();
    }
    void boot(unsigned mapper, unsigned sub = 0)
    {
        Cart c;
        c.mapper = mapper;
        c.submapper = sub;
        c.prg = 128 * KB;
        c.chr = 128 * KB;
        std::string error;
        ASSERT_TRUE(load(c, &error)) << error;
    }
    static void clock(unsigned n)
    {
        for (unsigned i = 0; i < n; i++) {
            hw.cycles++;
            hw_cart_cpu_clock();
        }
    }
    // Number of level changes over n cycles, a pitch proxy: two per period of a square wave.
    static unsigned edges(unsigned n)
    {
        unsigned e = 0;
        double last = hw_cart_audio_level();
        for (unsigned i = 0; i < n; i++) {
            hw.cycles++;
            hw_cart_cpu_clock();
            const double l = hw_cart_audio_level();
            if (l != last)
                e++;
            last = l;
        }
        return e;
    }
    static void vrc7(uint8_t reg, uint8_t value)
    {
        write(0x9010, reg);
        write(0x9030, value);
    }
};

TEST_F(ExpSound, Mmc5PulseLevelPitchAndPcm)
{
    boot(5);
    write(0x5015, 1);
    write(0x5000, 0xBF); // duty 50%, constant volume 15
    write(0x5002, 99);
    write(0x5003, 0);
    // PCM at its power-on value 255; the pulse adds 15 x 0.00992 while high.
    double lo = 0, hi = 0;
    for (int i = 0; i < 4000; i++) {
        clock(1);
        const double l = hw_cart_audio_level();
        lo = std::max(lo, -l);
        hi = std::min(hi == 0 ? -l : hi, -l);
    }
    EXPECT_NEAR(hi, 255 * 0.004420049150665695, 1e-9);
    EXPECT_NEAR(lo, 255 * 0.004420049150665695 + 15 * 0.00992, 1e-9);
    // Period 99: 16 x 100 cycles per wave, two level changes each.
    EXPECT_NEAR(edges(16000), 20u, 1u);
    // $5011 = 0 in write mode keeps the PCM value and raises the PCM IRQ flag.
    write(0x5010, 0x80);
    write(0x5011, 0x40);
    EXPECT_EQ(hw_cart.mmc5_pcm_value, 0x40);
    write(0x5011, 0);
    EXPECT_EQ(hw_cart.mmc5_pcm_value, 0x40);
    EXPECT_EQ(hw_cart.mmc5_pcm_irq, 1);
    EXPECT_TRUE(hw_cart_irq());
    uint8_t v = 0;
    hw_cart_cpu_read(0x5010, &v);
    EXPECT_EQ(v, 0x81);
    EXPECT_FALSE(hw_cart_irq());
    // Read mode takes the byte of a CPU read of $8000-$BFFF and ignores $5011.
    write(0x5010, 0x01);
    write(0x5011, 0x22);
    EXPECT_EQ(hw_cart.mmc5_pcm_value, 0x40);
    hw_cart_cpu_read_snoop(0x9000, 0x33);
    EXPECT_EQ(hw_cart.mmc5_pcm_value, 0x33);
    hw_cart_cpu_read_snoop(0xC000, 0x44);
    EXPECT_EQ(hw_cart.mmc5_pcm_value, 0x33);
    // $5015 reports the length counters; clearing a bit silences the pulse.
    hw_cart_cpu_read(0x5015, &v);
    EXPECT_EQ(v, 1);
    write(0x5015, 0);
    hw_cart_cpu_read(0x5015, &v);
    EXPECT_EQ(v, 0);
}

TEST_F(ExpSound, Vrc6HaltFreezesAllChannels)
{
    boot(24);
    write(0x9000, 0x7F);
    write(0x9001, 99);
    write(0x9002, 0x80);
    write(0xA000, 0x0F);
    write(0xA001, 50);
    write(0xA002, 0x80);
    write(0xB000, 0x20);
    write(0xB001, 20);
    write(0xB002, 0x80);
    EXPECT_GT(edges(20000), 100u);
    write(0x9003, 1); // halt
    const double frozen = hw_cart_audio_level();
    EXPECT_EQ(edges(20000), 0u);
    EXPECT_EQ(hw_cart_audio_level(), frozen);
    // Pulse 1 at period 99: 16 x 100 cycles per wave.
    write(0x9003, 0);
    write(0xA002, 0);
    write(0xB002, 0);
    EXPECT_NEAR(edges(16000), 20u, 1u);
    // A pulse with "ignore duty" holds its volume.
    write(0x9002, 0);
    write(0x9000, 0x8F);
    write(0x9002, 0x80);
    clock(10);
    EXPECT_NEAR(hw_cart_audio_level(), 15 * -0.00992, 1e-12);
}

TEST_F(ExpSound, Namco163ChannelOrderAndSubmapperLevels)
{
    boot(19);
    auto sound_ram = [](uint8_t addr, uint8_t v) {
        write(0xF800, addr);
        write(0x4800, v);
    };
    sound_ram(0x7F, 0x70); // eight channels in use
    std::vector<uint8_t> order;
    for (int i = 0; i < 8; i++) {
        order.push_back(hw_cart.n163_channel);
        clock(15);
    }
    EXPECT_EQ(order, (std::vector<uint8_t>{7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(hw_cart.n163_channel, 7);
    sound_ram(0x7F, 0x0F); // one channel: only channel 7
    for (int i = 0; i < 4; i++) {
        clock(15);
        EXPECT_EQ(hw_cart.n163_channel, 7);
    }
    // A sample of 15 at volume 15 on channel 7: (15 - 8) x 15 = 105.
    sound_ram(0x00, 0xFF);
    clock(15);
    EXPECT_EQ(hw_cart.n163_output, 105);
    EXPECT_NEAR(hw_cart_audio_level(), 105 * std::pow(10.0, 12 / 20.0) * 0.1488 / 225.0, 1e-12);
    struct Case {
        unsigned sub;
        double db;
    };
    for (const Case &k : {Case{4, 16.5}, Case{5, 18.75}, Case{2, -1}, Case{6, -1}}) {
        hw_cart.header.submapper = (uint8_t)k.sub;
        const double l = hw_cart_audio_level();
        if (k.db < 0)
            EXPECT_EQ(l, 0.0) << k.sub;
        else
            EXPECT_NEAR(l, 105 * std::pow(10.0, k.db / 20.0) * 0.1488 / 225.0, 1e-12) << k.sub;
    }
    hw_cart.header.submapper = 0;
    write(0xE000, 0x40); // sound disabled
    EXPECT_EQ(hw_cart_audio_level(), 0.0);
}

TEST_F(ExpSound, Sunsoft5bVolumeCurveAndEnvelope)
{
    boot(69);
    auto reg = [](uint8_t r, uint8_t v) {
        write(0xC000, r);
        write(0xE000, v);
    };
    reg(7, 0x3F); // tones and noise off: every channel sounds at its volume
    reg(8, 15);
    clock(1);
    EXPECT_NEAR(hw_cart_audio_level(), 1.0 * 0.1488, 1e-12);
    reg(8, 1);
    EXPECT_NEAR(hw_cart_audio_level(), std::pow(10.0, (3 - 31) * 1.5 / 20.0) * 0.1488, 1e-12);
    reg(8, 0);
    EXPECT_EQ(hw_cart_audio_level(), 0.0);
    // Envelope: shape 13 ($0D: continue, attack, hold) rises to 31 and holds.
    reg(11, 1);
    reg(12, 0);
    reg(13, 0x0D);
    EXPECT_EQ(hw_cart.s5b_env, 0);
    EXPECT_EQ(hw_cart.s5b_env_up, 1);
    reg(8, 0x10);
    clock(16 * 40);
    EXPECT_EQ(hw_cart.s5b_env, 31);
    EXPECT_EQ(hw_cart.s5b_env_hold, 1);
    EXPECT_NEAR(hw_cart_audio_level(), 0.1488, 1e-12);
    // Tone A at period 10: the output flips every 160 cycles.
    reg(8, 15);
    reg(0, 10);
    reg(7, 0x3E);
    EXPECT_NEAR(edges(16000), 100u, 1u);
}

TEST_F(ExpSound, Vrc7ShadowDropsUnusedRegisters)
{
    boot(85);
    ASSERT_NE(expsound_fm_core(), nullptr);
    EXPECT_EQ(hw_cart_sound_snapshot_size(), 3640u);
    vrc7(0x08, 0x12);
    vrc7(0x16, 0x34);
    vrc7(0x10, 0x56);
    vrc7(0x36, 0x78);
    EXPECT_EQ(hw_cart.vrc7_reg[0x08], 0);
    EXPECT_EQ(hw_cart.vrc7_reg[0x16], 0);
    EXPECT_EQ(hw_cart.vrc7_reg[0x36], 0);
    EXPECT_EQ(hw_cart.vrc7_reg[0x10], 0x56);
    EXPECT_EQ(expsound_fm_core()->reg[0x10], 0x56);
    EXPECT_EQ(expsound_fm_core()->reg[0x08], 0);
    // The sound-reset bit clears the chip and blocks writes while held.
    write(0xE000, 0x40);
    EXPECT_EQ(hw_cart.vrc7_reg[0x10], 0);
    vrc7(0x10, 0x11);
    EXPECT_EQ(hw_cart.vrc7_reg[0x10], 0);
    write(0xE000, 0x00);
    vrc7(0x10, 0x11);
    EXPECT_EQ(hw_cart.vrc7_reg[0x10], 0x11);
}

TEST_F(ExpSound, Vrc7SoundsAndRebuildsItsCoreFromTheShadowAfterALoad)
{
    boot(85);
    const uint8_t patch[8] = {0x21, 0x21, 0x3F, 0x00, 0xF0, 0xF0, 0x00, 0x00};
    for (uint8_t r = 0; r < 8; r++)
        vrc7(r, patch[r]);
    vrc7(0x30, 0x00);
    vrc7(0x10, 0x22);
    vrc7(0x20, 0x19);
    EXPECT_GT(edges(36 * 400), 50u); // a 440 Hz FM tone changes level every sample
    // Simulate a state load: the core is scrambled, the shadow registers stand.
    OPLL *core = const_cast<OPLL *>(expsound_fm_core());
    core->ch[0].fnum = 7;
    core->ch[0].key = 0;
    core->reg[0x10] = 0;
    const uint64_t phase = hw_cart.vrc7_phase;
    hw_cart_sound_reloaded();
    EXPECT_EQ(hw_cart.vrc7_phase, phase);
    EXPECT_EQ(hw_cart.vrc7_reg[0x20], 0x19);
    EXPECT_EQ(core->ch[0].fnum, 0x122);
    EXPECT_EQ(core->ch[0].key, 1);
    EXPECT_EQ(core->ch[0].block, 4);
    EXPECT_EQ(core->reg[0x10], 0x22);
    EXPECT_GT(edges(36 * 400), 50u);
    // Submapper 1 (no FM chip on the board) stays silent.
    boot(85, 1);
    const uint8_t keyed[][2] = {{0x10, 0x22}, {0x20, 0x19}};
    for (const auto &w : keyed) {
        write(0x9008, w[0]); // this wiring decodes the ports on address bit 3
        write(0x9028, w[1]);
    }
    EXPECT_EQ(hw_cart.vrc7_reg[0x20], 0x19);
    EXPECT_EQ(edges(36 * 100), 0u);
}

TEST_F(ExpSound, FmSnapshotRestoresOnlyCheckedRecordsOfTheExactSize)
{
    boot(85);
    vrc7(0x20, 0x19);
    clock(36 * 50);
    std::vector<uint8_t> snap(hw_cart_sound_snapshot_size());
    ASSERT_EQ(snap.size(), 3640u);
    EXPECT_EQ(hw_cart_sound_snapshot(snap.data(), snap.size() - 1), 0);
    ASSERT_EQ(hw_cart_sound_snapshot(snap.data(), snap.size()), 1);
    const uint64_t h0 = hw_cart_state_hash(1);
    const uint64_t phase0 = hw_cart.vrc7_phase;
    const int16_t out0 = hw_cart.vrc7_output;
    clock(36 * 50);
    EXPECT_NE(hw_cart_state_hash(1), h0);
    // Wrong sizes, wrong version, out-of-range fields: refused, core untouched.
    OPLL before;
    std::memcpy(&before, expsound_fm_core(), sizeof before);
    EXPECT_EQ(hw_cart_sound_restore(snap.data(), snap.size() - 1), 0);
    EXPECT_EQ(hw_cart_sound_restore(nullptr, snap.size()), 0);
    struct Bad {
        size_t offset;
        uint8_t value;
    };
    const Bad bad[] = {
        {offsetof(OPLL, version), 9},
        {offsetof(OPLL, ch) + offsetof(OPLL_CH, inst), 16},
        {offsetof(OPLL, slot) + offsetof(OPLL_SLOT, eg_state), 5},
        {offsetof(OPLL, slot) + offsetof(OPLL_SLOT, eg_out), 200},
        {offsetof(OPLL, lfo_am), 99},
    };
    for (const Bad &b : bad) {
        std::vector<uint8_t> x = snap;
        x[b.offset] = b.value;
        EXPECT_EQ(hw_cart_sound_restore(x.data(), x.size()), 0) << b.offset;
        EXPECT_EQ(std::memcmp(&before, expsound_fm_core(), sizeof before), 0) << b.offset;
    }
    // The good record restores the core; with the board registers back too the hash matches.
    ASSERT_EQ(hw_cart_sound_restore(snap.data(), snap.size()), 1);
    EXPECT_NE(hw_cart_state_hash(1), h0);
    hw_cart.vrc7_phase = phase0;
    hw_cart.vrc7_output = out0;
    EXPECT_EQ(hw_cart_state_hash(1), h0);
    // Without a core every snapshot operation does nothing.
    boot(4);
    EXPECT_EQ(hw_cart_sound_snapshot_size(), 0u);
    EXPECT_EQ(hw_cart_sound_snapshot(snap.data(), snap.size()), 0);
    EXPECT_EQ(hw_cart_sound_restore(snap.data(), snap.size()), 0);
}

TEST_F(ExpSound, FmCoreAllocationFailureLeavesTheBoardSilentAndRunning)
{
    expsound_debug_fail_fm_alloc(1);
    testing::internal::CaptureStderr();
    boot(85);
    boot(85);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Unable to allocate VRC7 sound core\n"); // once, and the program goes on
    EXPECT_EQ(expsound_fm_core(), nullptr);
    EXPECT_EQ(hw_cart_sound_snapshot_size(), 0u);
    vrc7(0x20, 0x19);
    EXPECT_EQ(hw_cart.vrc7_reg[0x20], 0x19);
    EXPECT_EQ(edges(36 * 100), 0u);
    hw_cart_sound_reloaded();
    write(0x8000, 3); // the board itself still banks
    EXPECT_EQ(prg_banks4()[0], 6u);
}

TEST_F(ExpSound, CoreStateIsPartOfTheBoardHash)
{
    boot(85);
    const uint64_t h = hw_cart_state_hash(7);
    OPLL *core = const_cast<OPLL *>(expsound_fm_core());
    core->eg_counter ^= 1;
    EXPECT_NE(hw_cart_state_hash(7), h);
    core->eg_counter ^= 1;
    EXPECT_EQ(hw_cart_state_hash(7), h);
}

// --- one fixture per chip, run on the whole machine and written as WAV --------------------------

struct chip_case {
    const char *fixture;
    double hz;
};

void PrintTo(const chip_case &c, std::ostream *os) { *os << c.fixture; }

class ChipFixture : public ::testing::TestWithParam<chip_case> {
protected:
    void TearDown() override { rez_cart_unload(); }
};

TEST_P(ChipFixture, RendersItsToneAtTheExpectedFrequency)
{
    const chip_case &c = GetParam();
    const std::string path = rez_test::fixture_path(c.fixture);
    if (!rez_test::file_readable(path))
        GTEST_SKIP() << "fixture not built: " << path;
    std::string error;
    ASSERT_TRUE(rez_test::boot_file(path, rez_test::BootOptions{}, &error)) << error;
    ASSERT_TRUE(rez_audio_enable(48000));
    std::vector<int16_t> out;
    int16_t buf[4096];
    const uint64_t start = rez_cycle_count();
    while (rez_cycle_count() - start < 1789773) { // one second
        rez_test::run_frames(1);
        unsigned n;
        while ((n = rez_audio_read(buf, 4096)) > 0)
            out.insert(out.end(), buf, buf + n);
    }
    rez_audio_enable(0);
    ASSERT_GT(out.size(), 45000u);
    const std::string wav = std::string(REZ_BINARY_DIR) + "/" + c.fixture + ".wav";
    char msg[256];
    ASSERT_EQ(wav_write_pcm16(wav.c_str(), out.data(), out.size(), 48000, msg, sizeof msg), 1) << msg;
    std::vector<int16_t> back;
    uint32_t rate = 0;
    ASSERT_EQ(wav_read_pcm16(wav.c_str(), &back, &rate, msg, sizeof msg), 1) << msg;
    std::remove(wav.c_str());
    int peak = 0;
    for (size_t i = 4800; i < back.size(); i++)
        peak = std::max(peak, std::abs((int)back[i]));
    EXPECT_GT(peak, 500) << "the chip is silent";
    const double f = wav_measure_frequency(back.data() + 4800, back.size() - 4800, rate);
    EXPECT_NEAR(f, c.hz, c.hz * 0.01) << c.fixture;
}

INSTANTIATE_TEST_SUITE_P(Chips, ChipFixture,
                         ::testing::Values(chip_case{"snd_mmc5", 1789772.6666666667 / (16.0 * 254.0)},
                                           chip_case{"snd_vrc6", 1789772.6666666667 / (16.0 * 254.0)},
                                           chip_case{"snd_vrc7", 290.0 * 49716.0 * 16.0 / 524288.0},
                                           chip_case{"snd_n163", 1789772.6666666667 / 15.0 * 7733.0 / (32.0 * 65536.0)},
                                           chip_case{"snd_5b", 1789772.6666666667 / (32.0 * 127.0)}),
                         [](const ::testing::TestParamInfo<chip_case> &i) { return std::string(i.param.fixture); });

} // namespace
