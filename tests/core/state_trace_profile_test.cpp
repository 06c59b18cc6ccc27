// State hashes and dumps, the cycle trace and the run-time profile report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/hw_profile.h"
#include "core/rez_state_hash.h"
#include "core/rez_trace.h"
#include "hw/boards/hw_mapper.h"
#include "native_cart.h"
#include "support/machine_support.h"
#include "support/native_dispatch.h"

namespace {

using native_cart::Cart;

// Reset code: wait two vertical blanks, rendering on, NMI on, then a loop that keeps RAM busy.
Cart busy_cart(uint8_t timing = 0)
{
    Cart c;
    c.timing = timing;
    c.poke(0x8000, {0x78, 0xD8, 0xA2, 0xFF, 0x9A, 0x2C, 0x02, 0x20, 0x10, 0xFB, 0x2C, 0x02, 0x20, 0x10, 0xFB, 0xA9,
                    0x1E, 0x8D, 0x01, 0x20, 0xA9, 0x80, 0x8D, 0x00, 0x20,
                    // $8019: INC $20; LDA $20; PHA; PLA; JMP $8019
                    0xE6, 0x20, 0xA5, 0x20, 0x48, 0x68, 0x4C, 0x19, 0x80});
    c.poke(0x9000, {0xE6, 0x21, 0x40}); // NMI: INC $21; RTI
    return c;
}

void boot(const Cart &c)
{
    std::string error;
    ASSERT_TRUE(c.boot(&error)) << error;
}

// Reads a whole stream written by a dump.
std::string slurp(FILE *f)
{
    std::string text;
    std::fflush(f);
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    return text;
}

size_t count_prefix(const std::string &text, const std::string &prefix)
{
    size_t n = 0, pos = 0;
    while (pos < text.size()) {
        if (text.compare(pos, prefix.size(), prefix) == 0)
            n++;
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return n;
}

// --- State hashes ------------------------------------------------------------------------------

TEST(StateHash, PaletteTopBitsDoNotCount)
{
    boot(busy_cart());
    uint64_t h = rez_mem_state_hash();
    ppu.palette[5] ^= 0xC0;
    EXPECT_EQ(rez_mem_state_hash(), h);
    ppu.palette[5] ^= 0x01;
    EXPECT_NE(rez_mem_state_hash(), h);
}

TEST(StateHash, PhaseCountsOnlyOnPal)
{
    boot(busy_cart());
    uint64_t h = rez_hw_state_hash();
    hw_region_timing.phase = 3;
    EXPECT_EQ(rez_hw_state_hash(), h);
    hw_region_timing.phase = 0;
    boot(busy_cart(1));
    ASSERT_EQ(hw_region_timing.pal, 1);
    uint64_t p = rez_hw_state_hash();
    hw_region_timing.phase = (uint8_t)((hw_region_timing.phase + 1) % 5);
    EXPECT_NE(rez_hw_state_hash(), p);
    rez_set_region(0);
}

TEST(StateHash, AbsentMemoriesAreSkippedNotMixed)
{
    std::vector<uint8_t> ram(2048, 1), ciram(2048, 2), oam(256, 3), pal(32, 4);
    std::vector<uint16_t> frame(61440, 5);
    auto sum = [](const uint8_t *p, size_t n) {
        uint64_t h = 0;
        for (size_t i = 0; i < n; i++)
            h = h * 131 + p[i];
        return h;
    };
    uint64_t h = rez_trace_mix(77, sum(ram.data(), 2048));
    h = rez_trace_mix(h, sum(ciram.data(), 2048));
    uint64_t op = sum(oam.data(), 256);
    for (uint8_t b : pal)
        op = op * 131 + (b & 0x3F);
    h = rez_trace_mix(h, op);
    uint64_t f = 0;
    for (uint16_t v : frame)
        f = f * 131 + v;
    h = rez_trace_mix(h, f);
    EXPECT_EQ(
        rez_mem_hash(77, ram.data(), ciram.data(), 2048, oam.data(), pal.data(), nullptr, 0, nullptr, 0, frame.data()),
        h);
    std::vector<uint8_t> chr(16, 9);
    EXPECT_NE(rez_mem_hash(77, ram.data(), ciram.data(), 2048, oam.data(), pal.data(), chr.data(), chr.size(), nullptr,
                           0, frame.data()),
              h);
}

TEST(StateHash, DumpLinesOfAFourScreenNametable)
{
    std::vector<uint8_t> ram(2048, 0x11), ciram(4096, 0x22), oam(256, 0x33), pal(32, 0xFF), wram(40, 0x44);
    std::vector<uint16_t> frame(61440, 0x1AB);
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    rez_mem_dump(f, 1234, ram.data(), ciram.data(), 4096, oam.data(), pal.data(), nullptr, 0, wram.data(), wram.size(),
                 frame.data());
    std::string text = slurp(f);
    std::fclose(f);
    EXPECT_EQ(text.compare(0, 12, "cycles 1234\n"), 0) << text.substr(0, 20);
    EXPECT_EQ(count_prefix(text, "ram "), 64u);
    EXPECT_EQ(count_prefix(text, "ciram "), 128u);
    EXPECT_EQ(count_prefix(text, "oam "), 8u);
    EXPECT_EQ(count_prefix(text, "palette 0000: 3F 3F"), 1u);
    EXPECT_EQ(count_prefix(text, "chr_ram"), 0u);
    EXPECT_EQ(count_prefix(text, "wram "), 2u); // 40 bytes: one full line, one of 8
    EXPECT_NE(text.find("wram 0020: 44 44 44 44 44 44 44 44\n"), std::string::npos);
    EXPECT_EQ(count_prefix(text, "frame "), 240u);
    EXPECT_NE(text.find("frame   0: 1AB 1AB"), std::string::npos);
    rez_mem_dump(nullptr, 0, ram.data(), ciram.data(), 4096, oam.data(), pal.data(), nullptr, 0, nullptr, 0,
                 frame.data()); // no file: nothing
}

TEST(StateHash, MachineDumpsHaveTheirSections)
{
    boot(busy_cart());
    rez_test::run_frame(rez_test::RunMode::clocked);
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    rez_hw_state_dump(f);
    rez_mem_state_dump(f);
    std::string text = slurp(f);
    std::fclose(f);
    EXPECT_EQ(text.compare(0, 8, "hw.tick "), 0);
    EXPECT_NE(text.find("\nhw.align 00\n"), std::string::npos);
    EXPECT_NE(text.find("\nhw.cycles "), std::string::npos);
    EXPECT_EQ(count_prefix(text, "region."), 0u);
    EXPECT_EQ(count_prefix(text, "cart.prg_off["), 8u);
    EXPECT_NE(text.find("extra.scanlines 0\nextra.line 0\nextra.active 0\n"), std::string::npos);
    EXPECT_GT(count_prefix(text, "ppu."), 50u);
    EXPECT_GT(count_prefix(text, "apu."), 20u);
    EXPECT_EQ(count_prefix(text, "exram"), 0u);
    rez_hw_state_dump(nullptr);
    rez_mem_state_dump(nullptr);
}

TEST(StateHash, ObservingTwiceChangesNothing)
{
    boot(busy_cart());
    for (int i = 0; i < 5000; i++)
        cpu_interp_step();
    uint64_t m = rez_mem_state_hash(), h = rez_hw_state_hash();
    ppu_native_observe();
    EXPECT_EQ(rez_mem_state_hash(), m);
    EXPECT_EQ(rez_hw_state_hash(), h);
}

TEST(BoardHash, LatchAloneChangesTheHashOnEveryBoardAndBoard4HashesTheCommonPart)
{
    boot(busy_cart());
    const uint16_t boards[] = {0, 1, 4, 5, 9, 18, 19, 21, 24, 64, 69, 85, 157};
    for (uint16_t m : boards) {
        hw_cart.mapper = m;
        uint64_t h = hw_cart_state_hash(99);
        hw_cart.latch ^= 1;
        EXPECT_NE(hw_cart_state_hash(99), h) << m;
        hw_cart.latch ^= 1;
    }
    hw_cart.mapper = 4;
    uint64_t h4 = hw_cart_state_hash(5);
    hw_cart.vrc_chr[3] ^= 0x55; // not part of an MMC3 board's state
    hw_cart.mmc5_mul_a ^= 0x55;
    EXPECT_EQ(hw_cart_state_hash(5), h4);
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    hw_cart_state_dump(f);
    std::string text = slurp(f);
    std::fclose(f);
    EXPECT_EQ(count_prefix(text, "cart.prg_off[") + count_prefix(text, "cart.chr_off["), 16u);
    EXPECT_EQ(count_prefix(text, "cart."), 16u + 27u);
    hw_cart.mapper = 20;
    EXPECT_EQ(hw_cart_state_hash(1234), rez_trace_mix(1234, 0));
    hw_cart.mapper = 0;
}

// --- Cycle trace -------------------------------------------------------------------------------

uint64_t traced_run(FILE *file, std::string *text)
{
    boot(busy_cart());
    rez_trace_enabled = 1;
    rez_trace_file = file;
    for (int i = 0; i < 3000; i++)
        cpu_interp_step();
    rez_trace_enabled = 0;
    rez_trace_file = nullptr;
    if (file && text)
        *text = slurp(file);
    return rez_trace_hash;
}

TEST(CycleTrace, SameHashWithAndWithoutAFile)
{
    uint64_t bare = traced_run(nullptr, nullptr);
    uint32_t cycles = rez_trace_cycle;
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::string text;
    uint64_t with = traced_run(f, &text);
    std::fclose(f);
    EXPECT_EQ(bare, with);
    EXPECT_NE(bare, 0u);
    EXPECT_EQ(cycles, rez_trace_cycle);
    EXPECT_GT(cycles, 3000u);
    EXPECT_NE(text.find(" INSN PC=8005 A="), std::string::npos);
    EXPECT_NE(text.find(" done\n"), std::string::npos);
    EXPECT_NE(text.find(" R 8005 2C db=2C"), std::string::npos);
    // Tracing keeps native intervals off.
    EXPECT_STREQ(hr_r_names[0], "disabled");
}

struct Captured {
    static inline std::vector<rez_trace_record> records;
    static void hook(const rez_trace_record *r, uint8_t) { records.push_back(*r); }
};

TEST(CycleTrace, OnlyTheFirstAccessOfACycleAndTheHaltLine)
{
    Captured::records.clear();
    rez_trace_cycle_hook = Captured::hook;
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    rez_trace_file = f;
    uint32_t c0 = rez_trace_cycle;
    rez_trace_dma(0);
    rez_trace_access(0x4000, 0x12, 0);
    rez_trace_access(0x2004, 0x34, 1);
    rez_trace_cycle_end(0, 0x12);
    rez_trace_dma(1);
    rez_trace_access(0xC123, 0x56, 0);
    rez_trace_cycle_end(0, 0x56);
    rez_trace_cycle_end(1, 0x77);
    rez_trace_file = nullptr;
    rez_trace_cycle_hook = nullptr;
    std::string text = slurp(f);
    std::fclose(f);
    ASSERT_EQ(Captured::records.size(), 3u);
    EXPECT_EQ(Captured::records[0].addr, 0x4000);
    EXPECT_EQ(Captured::records[0].kind, 'R');
    EXPECT_EQ(Captured::records[0].dma, 1);
    EXPECT_EQ(Captured::records[2].kind, '-');
    EXPECT_EQ(Captured::records[2].done, 1);
    char want[128];
    std::snprintf(want, sizeof want, "%u r 4000 12 db=12\n%u H (C123)\n%u - 0000 00 db=77 done\n", c0, c0 + 1, c0 + 2);
    EXPECT_EQ(text, want);
    EXPECT_EQ(rez_trace_cycle, c0 + 3);
}

// --- Profile report ----------------------------------------------------------------------------

TEST(ProfileReport, NullOrEmptyBufferGivesZero)
{
    char buf[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(hr_report(nullptr, 100), 0u);
    EXPECT_EQ(hr_report(buf, 0), 0u);
    EXPECT_EQ(buf[0], 'x');
}

TEST(ProfileReport, SmallBufferIsTruncatedAndTerminated)
{
    char buf[10];
    std::memset(buf, 'z', sizeof buf);
    size_t n = hr_report(buf, sizeof buf);
    EXPECT_LE(n, 9u);
    EXPECT_EQ(buf[n], '\0');
    EXPECT_EQ(std::string(buf), std::string("HR_frames").substr(0, n));
}

TEST(ProfileReport, LinesComeInOrderWithTheirFormats)
{
    boot(busy_cart());
    for (int f = 0; f < 3; f++)
        rez_test::run_frame(rez_test::RunMode::native);
    static char buf[1 << 16];
    size_t n = hr_report(buf, sizeof buf);
    ASSERT_GT(n, 0u);
    std::string text(buf, n);
    const char *order[] = {
        "HR_frames frames=", "HR_guest instructions=", "HR_full cycles=",
        "HR_oam_dma native_cycles=0 native_spans=0 full_cycles=", "HR_board mapper=0 name=", "HR_full_site none=",
        "HR_full_reason disabled=", "HR_io_read 2002=", "HR_io_write w2000=", "HR_interval cycles=",
        "HR_interval_len_log2 b0=",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one text split over two lines
        "HR_reason_x_ppu (rows: primary reason; cols: ppu blank general unknown idle_end mmc3_a12 "
        "line_249 limit_nonzero)\n",
        "HR_ppu_frame calls=0 dots=0 rows=0\n",
        "HR_ppu_fullclock_dots unknown=", "HR_ppu_interval_dots calls=", "HR_ppu_native on=1 fallback=none ",
        "HR_apu apu_cycle_calls=", "HR_apu_operation built=1 eligible=1 active=1 decline=none board=0\n",
        "HR_unobserved audio_output_cycles=", "HR_wait built=1 active=", "HR_wait_jump attempts=",
        "HR_wait_poll attempts=", "HR_wait_copy attempts="};
    size_t at = 0;
    for (const char *line : order) {
        size_t p = text.find(line, at);
        ASSERT_NE(p, std::string::npos) << line;
        EXPECT_TRUE(p == 0 || text[p - 1] == '\n') << line;
        at = p;
    }
    EXPECT_NE(text.find("intervals=deadline decline=none region=ntsc extra_lines=0\n"), std::string::npos);
    EXPECT_NE(text.find(" b16="), std::string::npos);
    EXPECT_NE(text.find("\nHR_x "), std::string::npos);
    EXPECT_EQ(text.find("HR_fds"), std::string::npos);
}

TEST(ProfileReport, PalRunIsFullClockAndCountsUnderRegion)
{
    boot(busy_cart(1));
    uint64_t other = 0, region = 0;
    auto tally = [&](uint64_t &o, uint64_t &r) {
        o = r = 0;
        for (unsigned s = 1; s <= 5; s++)
            for (unsigned reason = 0; reason < HR_REASONS; reason++)
                for (unsigned p = 0; p < HR_PPU_REASONS; p++)
                    (reason == 20 ? r : o) += hr_full_joint[s][reason][p];
    };
    tally(other, region);
    for (int f = 0; f < 2; f++)
        rez_test::run_frame(rez_test::RunMode::native);
    uint64_t other2, region2;
    tally(other2, region2);
    EXPECT_EQ(other2, other);
    EXPECT_GT(region2, region);
    static char buf[1 << 16];
    std::string text(buf, hr_report(buf, sizeof buf));
    EXPECT_NE(text.find("intervals=full_clock decline=none region=pal_no_ppu_dot_schedule"), std::string::npos);
    EXPECT_NE(text.find("eligible=0 active=0 decline=region"), std::string::npos);
    rez_set_region(0);
}

TEST(ProfileReport, InterruptContextsNestAndTheStackHasSixteenEntries)
{
    hr_start();
    hr_int_enter(0xFFFE);
    EXPECT_EQ(hr_ctx, 2u);
    hr_int_enter(0xFFFA);
    EXPECT_EQ(hr_ctx, 1u);
    hr_int_leave();
    EXPECT_EQ(hr_ctx, 2u);
    hr_int_leave();
    EXPECT_EQ(hr_ctx, 0u);
    hr_int_leave(); // empty stack: main
    EXPECT_EQ(hr_ctx, 0u);

    hr_start();
    for (int i = 0; i < 16; i++)
        hr_int_enter(i % 2 ? 0xFFFA : 0xFFFE); // contexts pushed: 0, 2, 1, 2, ..., the last is 2
    EXPECT_EQ(hr_ctx, 1u);
    hr_int_enter(0xFFFE); // not pushed
    EXPECT_EQ(hr_ctx, 2u);
    hr_int_leave(); // restores the context saved by the sixteenth interrupt
    EXPECT_EQ(hr_ctx, 2u);
    hr_start();
}

TEST(ProfileReport, ClockReasonsAreSortedAndSummed)
{
    hr_reason_row rows[25];
    uint64_t total = 0, dma = 0;
    unsigned n = hr_clock_reasons(rows, 25, &total, &dma);
    uint64_t sum = 0;
    for (unsigned i = 0; i < n; i++) {
        EXPECT_GT(rows[i].cycles, 0u);
        if (i) {
            EXPECT_GE(rows[i - 1].cycles, rows[i].cycles);
        }
        sum += rows[i].cycles;
    }
    EXPECT_EQ(sum, total);
    EXPECT_EQ(dma, hr_dma_cycles);
    EXPECT_LE(hr_clock_reasons(rows, 1, nullptr, nullptr), 1u);
}

#ifdef REZ_DRIVE_PATH
// The PC histogram is written at exit to the file HR_PCHIST names; an unwritable path leaves
// nothing behind and does not disturb the run.
TEST(ProfileReport, HistogramFileAtExit)
{
    std::string dir = std::string(REZ_BINARY_DIR) + "/pchist_test";
    std::string mk = "mkdir -p '" + dir + "'";
    ASSERT_EQ(std::system(mk.c_str()), 0);
    std::string path = dir + "/hist.txt";
    std::remove(path.c_str());
    std::string fixture = rez_test::fixture_path("demo");
    std::string cmd = "HR_PCHIST='" + path + "' " + REZ_DRIVE_PATH + " '" + fixture + "' --frames 2 >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    FILE *f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[128];
    unsigned lines = 0, key = 0, ins = 0;
    unsigned long long cyc = 0;
    unsigned last = 0;
    while (std::fgets(line, sizeof line, f)) {
        ASSERT_EQ(std::sscanf(line, "%05X %llu %u", &key, &cyc, &ins), 3) << line;
        if (lines) {
            EXPECT_GT(key, last);
        }
        last = key;
        lines++;
    }
    std::fclose(f);
    EXPECT_GT(lines, 3u);
    EXPECT_GE(last, 0x8000u); // ROM keys are bank-qualified above $8000

    std::string bad = dir + "/missing/folder/hist.txt";
    cmd = "HR_PCHIST='" + bad + "' " + REZ_DRIVE_PATH + " '" + fixture + "' --frames 1 >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    FILE *g = std::fopen(bad.c_str(), "r");
    EXPECT_EQ(g, nullptr);
    if (g)
        std::fclose(g);
}
#endif

} // namespace
