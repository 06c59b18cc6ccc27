// Public test ROMs of the sound unit, DMA and interrupt timing, run on the whole machine, and
// the AccuracyCoin figure. The ROMs are read from the shared folder and never copied.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/cpu6502.h"
#include "core/hw_machine.h"
#include "hw/apu/hw_apu.h"
#include "hw/ppu/hw_ppu.h"
#include "support/machine_support.h"

namespace {

// The reset button: the CPU takes its reset entry at the next instruction boundary and the
// sound unit does what the reset line does to it.
void press_reset(void)
{
    cpu.reset_entry = 1;
    apu_reset();
}

// Boots a public ROM; skips when it is absent or when the machine cannot run whole frames yet
// (a picture unit that never ends a frame).
#define BOOT_OR_SKIP(rel, with_ram)                                                                                    \
    do {                                                                                                               \
        REZ_REQUIRE_TESTROM(rel);                                                                                      \
        rez_test::BootOptions options_;                                                                                \
        options_.prg_ram = (with_ram);                                                                                 \
        std::string error_;                                                                                            \
        if (!rez_test::boot_file(rez_test::testrom_path(rel), options_, &error_))                                      \
            GTEST_SKIP() << "machine cannot load " << (rel) << ": " << error_;                                         \
        if (rez_test::run_frames(2) != 2)                                                                              \
            GTEST_SKIP() << "the picture unit does not end frames yet";                                                \
    } while (0)

// Runs a test of the $6000 protocol to its end, pressing reset when it asks (8 frames after
// the request, more than the 100 ms it needs).
rez_test::Result6000 run_protocol(int max_frames)
{
    int reset_wait = -1;
    for (int f = 0; f < max_frames; f++) {
        rez_test::runner.frame();
        rez_test::Result6000 r = rez_test::read_6000();
        if (!r.present)
            continue;
        if (r.status == 0x81) {
            if (reset_wait < 0)
                reset_wait = 8;
            if (--reset_wait == 0) {
                press_reset();
                reset_wait = -1;
            }
            continue;
        }
        reset_wait = -1;
        if (r.done())
            return r;
    }
    return rez_test::read_6000();
}

std::string test_name(const char *path)
{
    std::string s = path;
    for (char &c : s)
        if (!isalnum((unsigned char)c))
            c = '_';
    return s;
}

class ProtocolRom : public ::testing::TestWithParam<const char *> {};

TEST_P(ProtocolRom, Passes)
{
    BOOT_OR_SKIP(std::string(GetParam()), true);
    rez_test::Result6000 r = run_protocol(3000);
    ASSERT_TRUE(r.present) << "the ROM never started its report";
    EXPECT_EQ(r.status, 0) << GetParam() << "\n" << r.text;
}

INSTANTIATE_TEST_SUITE_P(
    Roms, ProtocolRom,
    ::testing::Values("apu_test/rom_singles/1-len_ctr.nes", "apu_test/rom_singles/2-len_table.nes",
                      "apu_test/rom_singles/3-irq_flag.nes", "apu_test/rom_singles/4-jitter.nes",
                      "apu_test/rom_singles/5-len_timing.nes", "apu_test/rom_singles/6-irq_flag_timing.nes",
                      "apu_test/rom_singles/7-dmc_basics.nes", "apu_test/rom_singles/8-dmc_rates.nes",
                      "cpu_interrupts_v2/rom_singles/2-nmi_and_brk.nes",
                      "cpu_interrupts_v2/rom_singles/3-nmi_and_irq.nes", "cpu_reset/ram_after_reset.nes",
                      "cpu_reset/registers.nes", "apu_reset/4015_cleared.nes", "apu_reset/4017_timing.nes",
                      "apu_reset/4017_written.nes", "apu_reset/irq_flag_cleared.nes", "apu_reset/len_ctrs_enabled.nes",
                      "apu_reset/works_immediately.nes"),
    [](const ::testing::TestParamInfo<const char *> &i) { return test_name(i.param); });

// Tests that report only on screen: the text console writes ASCII tile numbers into the
// nametable, and the last line holds "Passed" or the failure.
std::string screen_text(void)
{
    uint32_t size = 0;
    const uint8_t *nt = rez_ppu_ciram(&size);
    std::string text;
    for (int row = 0; row < 30; row++) {
        std::string line;
        for (int col = 0; col < 32; col++) {
            uint8_t t = nt[row * 32 + col];
            line += (t >= 0x20 && t < 0x7F) ? (char)t : ' ';
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        if (!line.empty())
            text += line + "\n";
    }
    return text;
}

class ScreenRom : public ::testing::TestWithParam<const char *> {};

TEST_P(ScreenRom, Passes)
{
    BOOT_OR_SKIP(std::string(GetParam()), false);
    std::string text;
    for (int f = 0; f < 600; f += 10) {
        rez_test::run_frames(10);
        text = screen_text();
        if (text.find("Passed") != std::string::npos || text.find("Failed") != std::string::npos ||
            text.find("Error") != std::string::npos)
            break;
    }
    EXPECT_NE(text.find(" Passed\n"), std::string::npos) << GetParam() << "\n" << text;
}

INSTANTIATE_TEST_SUITE_P(Roms, ScreenRom,
                         ::testing::Values("cpu_dummy_reads/cpu_dummy_reads.nes",
                                           "dmc_dma_during_read4/dma_2007_write.nes",
                                           "dmc_dma_during_read4/dma_4016_read.nes",
                                           "dmc_dma_during_read4/read_write_2007.nes"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return test_name(i.param); });

// Two of the DMC DMA tests print what they read and a checksum and judge nothing themselves;
// the rows below are the console's. Every frame must end (a halted $2007 read once stalled
// the clock), and every read of $2007 on consecutive cycles must advance the address. Both
// picture units give the same rows: the span renderer takes reads on consecutive cycles as the
// reference unit's access sequencer does.
std::vector<std::string> printed_rows(const char *rel, bool span_renderer, unsigned *frames_ended)
{
    rez_test::BootOptions options;
    std::string error;
    *frames_ended = 0;
    std::vector<std::string> rows;
    ppu_native_enabled = span_renderer ? 1 : 0;
    const bool booted = rez_test::boot_file(rez_test::testrom_path(rel), options, &error);
    ppu_native_enabled = 1;
    if (!booted)
        return rows;
    EXPECT_EQ(ppu_native_on, span_renderer ? 1 : 0);
    *frames_ended = rez_test::run_frames(120);
    std::string text = screen_text(), line;
    for (char c : text) {
        if (c != '\n') {
            line += c;
            continue;
        }
        size_t b = line.find_first_not_of(' ');
        rows.push_back(b == std::string::npos ? std::string() : line.substr(b));
        line.clear();
    }
    return rows;
}

class DmcDmaDuringRead : public ::testing::TestWithParam<bool> {};

TEST_P(DmcDmaDuringRead, DmaDuringA2007ReadAddsReads)
{
    const char *rel = "dmc_dma_during_read4/dma_2007_read.nes";
    REZ_REQUIRE_TESTROM(rel);
    unsigned ended = 0;
    std::vector<std::string> rows = printed_rows(rel, GetParam(), &ended);
    EXPECT_EQ(ended, 120u) << "frames stopped ending";
    ASSERT_EQ(rows.size(), 6u);
    for (int i : {0, 1, 3, 4})
        EXPECT_EQ(rows[i], "11 22") << "row " << i;
    // The DMA lands on the LDX $2007: its halt and two alignment reads each read the port.
    EXPECT_EQ(rows[2], "44 55");
    EXPECT_EQ(rows[5], "5E3DF9C4");
}

TEST_P(DmcDmaDuringRead, DoubleReadOfTheDataPort)
{
    const char *rel = "dmc_dma_during_read4/double_2007_read.nes";
    REZ_REQUIRE_TESTROM(rel);
    unsigned ended = 0;
    std::vector<std::string> rows = printed_rows(rel, GetParam(), &ended);
    EXPECT_EQ(ended, 120u) << "frames stopped ending";
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], "22 33 44 55 66");
    // LDA $20F7,X crossing a page reads $2007 twice on consecutive cycles: the second read
    // still returns the buffer as it stood before the first, and both advance the address.
    EXPECT_EQ(rows[1], "22 44 55 66 77");
    EXPECT_EQ(rows[2], "85CFD627");
}

INSTANTIATE_TEST_SUITE_P(Units, DmcDmaDuringRead, ::testing::Bool(), [](const ::testing::TestParamInfo<bool> &i) {
    return std::string(i.param ? "SpanRenderer" : "Reference");
});

class ZeroPageRom : public ::testing::TestWithParam<const char *> {};

// The 2005 frame-counter tests keep their current test number at $00F0 and leave 1 there once
// every test passed (other values name the failing test); the program then idles.
TEST_P(ZeroPageRom, Passes)
{
    const std::string rel = std::string("blargg_apu_2005.07.30/") + GetParam();
    BOOT_OR_SKIP(rel, false);
    const uint8_t *ram = rez_cpu_ram();
    int stable = 0;
    uint8_t last = 0;
    for (int f = 0; f < 900 && stable < 30; f++) {
        rez_test::runner.frame();
        stable = (ram[0xF0] == last) ? stable + 1 : 0;
        last = ram[0xF0];
    }
    EXPECT_EQ(ram[0xF0], 1) << rel;
}

INSTANTIATE_TEST_SUITE_P(Roms, ZeroPageRom,
                         ::testing::Values("01.len_ctr.nes", "02.len_table.nes", "03.irq_flag.nes",
                                           "04.clock_jitter.nes", "05.len_timing_mode0.nes", "06.len_timing_mode1.nes",
                                           "07.irq_flag_timing.nes", "08.irq_timing.nes", "09.reset_timing.nes",
                                           "10.len_halt_timing.nes", "11.len_reload_timing.nes"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return test_name(i.param); });

// AccuracyCoin: the page table at $8100 lists 20 pages; each page is a title and rows of
// name, result address and routine, each text ended by $FF. Rows whose result lives at $03FF
// only draw and are not counted.
struct coin_test {
    std::string name;
    uint16_t result;
};

std::vector<coin_test> coin_tests(const std::vector<uint8_t> &image)
{
    std::vector<coin_test> out;
    auto rd = [&](uint32_t addr) -> uint8_t {
        size_t off = 16 + (addr - 0x8000);
        return off < image.size() ? image[off] : 0xFF;
    };
    for (int page = 0; page < 20; page++) {
        uint32_t a = rd(0x8100 + 2 * page) | rd(0x8101 + 2 * page) << 8;
        if (a < 0x8000)
            break;
        while (rd(a) != 0xFF && a < 0x10000)
            a++;
        a++;
        while (rd(a) != 0xFF && a < 0x10000) {
            std::string name;
            while (rd(a) != 0xFF && a < 0x10000)
                name += (char)rd(a++);
            a++;
            uint16_t result = (uint16_t)(rd(a) | rd(a + 1) << 8);
            a += 4;
            if (result != 0x03FF)
                out.push_back({name, result});
        }
    }
    return out;
}

// The pass count the machine has reached; a change that loses a test fails here, a change
// that gains one raises this floor.
constexpr int kCoinPassFloor = 141;

TEST(AccuracyCoin, RunsAllTestsAndReportsThePassCount)
{
    const std::string rel = "AccuracyCoin/AccuracyCoin.nes";
    // The accuracy figure is the reference picture unit's.
    ppu_native_enabled = 0;
    BOOT_OR_SKIP(rel, false);
    ppu_native_enabled = 1;
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(rez_test::read_file(rez_test::testrom_path(rel), image, &error)) << error;
    std::vector<coin_test> tests = coin_tests(image);
    ASSERT_EQ(tests.size(), 141u);
    const uint8_t *ram = rez_cpu_ram();
    // Boot progress lives at $EC; power-on RAM may already hold a large value there, so the
    // menu is trusted only after the boot has had a second.
    int f = 0;
    for (; f < 600 && (f < 60 || ram[0xEC] <= 9); f++)
        rez_test::run_frames(1);
    ASSERT_GT(ram[0xEC], 9) << "menu never came up";
    rez_set_controller(0, 0x10); // Start on the first page: run every test
    rez_test::run_frames(3);
    rez_set_controller(0, 0x00);
    bool running_seen = false;
    for (f = 0; f < 20000; f++) {
        rez_test::run_frames(1);
        if (ram[0x35])
            running_seen = true;
        if (running_seen && !ram[0x35])
            break;
    }
    rez_test::run_frames(30);
    int passed = 0, not_run = 0;
    std::string failing;
    for (const coin_test &t : tests) {
        uint8_t v = ram[t.result];
        if ((v & 3) == 1 && v != 0xFF) {
            passed++;
        } else {
            if (v == 0)
                not_run++;
            char code[32];
            std::snprintf(code, sizeof code, " (%02X)", v);
            failing += "  " + t.name + code + "\n";
        }
    }
    std::printf("AccuracyCoin: %d of %zu tests pass (%d frames)\n", passed, tests.size(), f);
    if (!failing.empty())
        std::printf("AccuracyCoin failing:\n%s", failing.c_str());
    RecordProperty("AccuracyCoinPassed", passed);
    EXPECT_TRUE(running_seen) << "the run-all mode never started";
    EXPECT_EQ(not_run, 0) << "tests left unrun";
    EXPECT_GE(passed, kCoinPassFloor) << "AccuracyCoin lost tests:\n" << failing;
}

} // namespace
