// Public test ROMs run through the interpreter and the reference picture unit. Each reports in
// one of three ways (see the test-ROM folder's README): the $6000 protocol, a result byte at
// $00F8, or text on the screen.
#include "core/cpu6502.h"
#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "hw/ppu/hw_ppu.h"
#include "support/machine_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum report_kind { REPORT_6000, REPORT_F8, REPORT_SCREEN };

struct rom_case {
    const char *path; // below the test-ROM folder
    report_kind report;
    int frames;         // budget
    int expect = 0;     // 0 passed, else the failure code the ROM must report
    unsigned align = 0; // CPU/PPU alignment at power-on
};

std::string rom_root(void) { return REZ_TESTROMS_DIR; }

bool read_file(const std::string &path, std::vector<uint8_t> *out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t chunk[65536];
    size_t n;
    out->clear();
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        out->insert(out->end(), chunk, chunk + n);
    fclose(f);
    return true;
}

// Gives an NROM/CNROM copy 8 KB of PRG RAM by rewriting its header as NES 2.0.
void add_prg_ram(std::vector<uint8_t> &img)
{
    if (img.size() < 16)
        return;
    const unsigned mapper = (img[6] >> 4) | (img[7] & 0xF0);
    if ((mapper != 0 && mapper != 3) || img[8] != 0)
        return;
    img[7] = (uint8_t)((img[7] & 0xF0) | 0x08);
    img[8] = img[9] = 0;
    img[10] = 0x07;
    img[11] = img[5] == 0 ? 0x07 : 0;
    img[12] = img[13] = img[14] = img[15] = 0;
}

// The nametable text (tiles taken as ASCII), for screen reports and failure messages.
std::string screen_text(void)
{
    std::string s;
    for (unsigned row = 0; row < 30; row++) {
        std::string line;
        for (unsigned col = 0; col < 32; col++) {
            const uint8_t c = ppu.nametable[row * 32 + col];
            line += (c >= 0x20 && c < 0x7F) ? (char)c : ' ';
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        if (!line.empty())
            s += line + "\n";
    }
    return s;
}

// Plain iNES NROM images by hand, for builds whose cartridge loader is not in yet: the same
// record the loader fills (PRG, CHR or 8 KB CHR-RAM, mirroring, PRG RAM from an NES 2.0 header).
bool load_nrom_by_hand(const std::vector<uint8_t> &img)
{
    if (img.size() < 16 || memcmp(img.data(), "NES\x1A", 4) != 0)
        return false;
    const unsigned mapper = (img[6] >> 4) | (img[7] & 0xF0);
    const size_t prg = (size_t)img[4] * 16384, chr = (size_t)img[5] * 8192;
    const size_t offset = 16 + ((img[6] & 4) ? 512 : 0);
    if (mapper != 0 || prg == 0 || prg > 32768 || img.size() < offset + prg + chr)
        return false;
    rez_cart_unload();
    hw_cart.prg_rom = (uint8_t *)calloc(32768, 1);
    memcpy(hw_cart.prg_rom, &img[offset], prg);
    if (prg == 16384)
        memcpy(hw_cart.prg_rom + 16384, &img[offset], prg);
    hw_cart.prg_len = (uint32_t)prg;
    hw_cart.prg_banks4 = (uint32_t)(prg / 4096);
    hw_cart.chr = (uint8_t *)calloc(8192, 1);
    if (chr)
        memcpy(hw_cart.chr, &img[offset + prg], 8192);
    hw_cart.chr_len = 8192;
    hw_cart.chr_banks1 = 8;
    hw_cart.chr_is_ram = chr == 0;
    hw_cart.chr_ram_len = chr == 0 ? 8192 : 0;
    hw_cart.header.prg_size = (uint32_t)prg;
    hw_cart.header.chr_size = (uint32_t)chr;
    hw_cart.header.vertical = img[6] & 1;
    hw_cart.header.four_screen = (img[6] >> 3) & 1;
    hw_cart.header.data_offset = offset;
    hw_cart.vertical = img[6] & 1;
    const bool nes2 = (img[7] & 0x0C) == 0x08;
    hw_cart.ram_size = (nes2 && (img[10] & 0x0F)) ? 64u << (img[10] & 0x0F) : 0;
    hw_cart.header.prg_ram = hw_cart.ram_size;
    hw_cart.header.nes2 = nes2;
    return true;
}

// A result code printed as "$NN" on the screen, or 0 when none is shown.
int screen_code(void)
{
    for (unsigned i = 0; i + 2 < 30 * 32; i++) {
        if (ppu.nametable[i] != '$' || !isxdigit(ppu.nametable[i + 1]) || !isxdigit(ppu.nametable[i + 2]))
            continue;
        const char hex[3] = {(char)ppu.nametable[i + 1], (char)ppu.nametable[i + 2], 0};
        return (int)strtol(hex, nullptr, 16);
    }
    return 0;
}

class TestRom : public ::testing::TestWithParam<rom_case> {
protected:
    void TearDown() override { rez_cart_unload(); }
};

TEST_P(TestRom, Passes)
{
    const rom_case &c = GetParam();
    const std::string path = rom_root() + "/" + c.path;
    std::vector<uint8_t> img;
    if (!read_file(path, &img))
        REZ_TESTROM_MISSING("test ROM not found: " << path);
    if (c.report == REPORT_6000)
        add_prg_ram(img);
    char msg[256];
    if (!rez_load_ines_msg(img.data(), img.size(), msg, sizeof msg) && !load_nrom_by_hand(img))
        GTEST_SKIP() << "cannot load " << c.path << ": " << msg;
    ppu_native_enabled = 0; // the reference unit; ppu_native_diff compares the span renderer with it
    rez_power_on(c.align);
    ppu_native_enabled = 1;
    rez_test::runner.power_on();

    int result = -1;
    std::string text;
    int last_f8 = 0;
    int stable = 0;
    for (int frame = 0; frame < c.frames && result < 0; frame++) {
        rez_test::runner.frame();
        if (c.report == REPORT_6000) {
            uint32_t size = 0;
            const uint8_t *ram = rez_cart_ram(&size);
            if (!ram || size < 0x100)
                continue;
            if (ram[1] == 0xDE && ram[2] == 0xB0 && ram[3] == 0x61 && ram[0] < 0x80) {
                result = ram[0];
                text.assign((const char *)ram + 4, strnlen((const char *)ram + 4, 250));
            }
        } else if (c.report == REPORT_F8) {
            // These print their verdict ("PASSED", "FAILED: #n" or a result code "$NN", 1 =
            // passed) and keep the code at $00F8; the byte alone also holds sub-test numbers
            // while running, so the screen decides once it has been steady for 30 frames.
            const std::string s = screen_text();
            int v = screen_code();
            if (s.find("PASSED") != std::string::npos)
                v = 1;
            else if (s.find("FAIL") != std::string::npos)
                v = hw.ram[0xF8] > 1 ? hw.ram[0xF8] : 2;
            stable = (v > 0 && v == last_f8) ? stable + 1 : 0;
            last_f8 = v;
            if (stable >= 30)
                result = v == 1 ? 0 : v;
        } else {
            const std::string s = screen_text();
            if (s.find("PASSED") != std::string::npos || s.find("Passed") != std::string::npos)
                result = 0;
            else if (s.find("FAIL") != std::string::npos || s.find("Fail") != std::string::npos)
                result = 1;
        }
    }
    if (text.empty())
        text = screen_text();
    EXPECT_EQ(result, c.expect) << c.path << " (-1: no result within " << c.frames << " frames)\n" << text;
}

const rom_case cpu_cases[] = {
    {"instr_test-v5/rom_singles/01-basics.nes", REPORT_6000, 2400},
    {"instr_test-v5/rom_singles/02-implied.nes", REPORT_6000, 2400},
    {"instr_test-v5/rom_singles/03-immediate.nes", REPORT_6000, 2400},
    {"instr_test-v5/rom_singles/04-zero_page.nes", REPORT_6000, 2400},
    {"instr_test-v5/rom_singles/05-zp_xy.nes", REPORT_6000, 2400},
    {"instr_test-v5/rom_singles/06-absolute.nes", REPORT_6000, 2400},
    {"instr_test-v5/rom_singles/07-abs_xy.nes", REPORT_6000, 2400},
    {"instr_test-v5/rom_singles/08-ind_x.nes", REPORT_6000, 2400},
    {"instr_test-v5/rom_singles/09-ind_y.nes", REPORT_6000, 2400},
    {"instr_test-v5/rom_singles/10-branches.nes", REPORT_6000, 2400},
    {"instr_test-v5/rom_singles/11-stack.nes", REPORT_6000, 2400},
    {"instr_test-v5/rom_singles/12-jmp_jsr.nes", REPORT_6000, 2400},
    {"instr_test-v5/rom_singles/13-rts.nes", REPORT_6000, 2400},
    {"instr_test-v5/rom_singles/14-rti.nes", REPORT_6000, 2400},
    {"instr_test-v5/rom_singles/15-brk.nes", REPORT_6000, 2400},
    {"instr_test-v5/rom_singles/16-special.nes", REPORT_6000, 2400},
    {"instr_misc/rom_singles/01-abs_x_wrap.nes", REPORT_6000, 600},
    {"instr_misc/rom_singles/02-branch_wrap.nes", REPORT_6000, 600},
    {"instr_misc/rom_singles/03-dummy_reads.nes", REPORT_6000, 600},
    {"instr_misc/rom_singles/04-dummy_reads_apu.nes", REPORT_6000, 600},
    {"instr_timing/rom_singles/1-instr_timing.nes", REPORT_6000, 1200},
    {"instr_timing/rom_singles/2-branch_timing.nes", REPORT_6000, 600},
    {"cpu_timing_test6/cpu_timing_test.nes", REPORT_SCREEN, 1500},
    {"branch_timing_tests/1.Branch_Basics.nes", REPORT_F8, 600},
    {"branch_timing_tests/2.Backward_Branch.nes", REPORT_F8, 600},
    {"branch_timing_tests/3.Forward_Branch.nes", REPORT_F8, 600},
};

const rom_case ppu_cases[] = {
    {"ppu_vbl_nmi/rom_singles/01-vbl_basics.nes", REPORT_6000, 600},
    {"ppu_vbl_nmi/rom_singles/02-vbl_set_time.nes", REPORT_6000, 600},
    {"ppu_vbl_nmi/rom_singles/03-vbl_clear_time.nes", REPORT_6000, 600},
    {"ppu_vbl_nmi/rom_singles/04-nmi_control.nes", REPORT_6000, 600},
    {"ppu_vbl_nmi/rom_singles/05-nmi_timing.nes", REPORT_6000, 600},
    {"ppu_vbl_nmi/rom_singles/06-suppression.nes", REPORT_6000, 600},
    {"ppu_vbl_nmi/rom_singles/07-nmi_on_timing.nes", REPORT_6000, 600},
    {"ppu_vbl_nmi/rom_singles/08-nmi_off_timing.nes", REPORT_6000, 600},
    {"ppu_vbl_nmi/rom_singles/09-even_odd_frames.nes", REPORT_6000, 600},
    {"ppu_vbl_nmi/rom_singles/10-even_odd_timing.nes", REPORT_6000, 600},
    {"vbl_nmi_timing/1.frame_basics.nes", REPORT_F8, 600},
    {"vbl_nmi_timing/2.vbl_timing.nes", REPORT_F8, 600},
    {"vbl_nmi_timing/3.even_odd_frames.nes", REPORT_F8, 600},
    {"vbl_nmi_timing/4.vbl_clear_timing.nes", REPORT_F8, 600},
    {"vbl_nmi_timing/5.nmi_suppression.nes", REPORT_F8, 600},
    {"vbl_nmi_timing/6.nmi_disable.nes", REPORT_F8, 600},
    {"vbl_nmi_timing/7.nmi_timing.nes", REPORT_F8, 600},
    {"sprite_hit_tests_2005.10.05/01.basics.nes", REPORT_F8, 600},
    {"sprite_hit_tests_2005.10.05/02.alignment.nes", REPORT_F8, 600},
    {"sprite_hit_tests_2005.10.05/03.corners.nes", REPORT_F8, 600},
    {"sprite_hit_tests_2005.10.05/04.flip.nes", REPORT_F8, 600},
    {"sprite_hit_tests_2005.10.05/05.left_clip.nes", REPORT_F8, 600},
    {"sprite_hit_tests_2005.10.05/06.right_edge.nes", REPORT_F8, 600},
    {"sprite_hit_tests_2005.10.05/07.screen_bottom.nes", REPORT_F8, 600},
    {"sprite_hit_tests_2005.10.05/08.double_height.nes", REPORT_F8, 600},
    {"sprite_hit_tests_2005.10.05/09.timing_basics.nes", REPORT_F8, 600},
    {"sprite_hit_tests_2005.10.05/10.timing_order.nes", REPORT_F8, 600},
    {"sprite_hit_tests_2005.10.05/11.edge_timing.nes", REPORT_F8, 600},
    {"sprite_overflow_tests/1.Basics.nes", REPORT_F8, 600},
    {"sprite_overflow_tests/2.Details.nes", REPORT_F8, 600},
    {"sprite_overflow_tests/3.Timing.nes", REPORT_F8, 600},
    {"sprite_overflow_tests/4.Obscure.nes", REPORT_F8, 600},
    // Sub-tests 3 and 4 switch rendering off in the middle of the picture and on again a few
    // lines later, which must not copy an OAM row over the sprites they count on: at every
    // alignment.
    {"sprite_overflow_tests/5.Emulator.nes", REPORT_F8, 600, 0, 0},
    {"sprite_overflow_tests/5.Emulator.nes", REPORT_F8, 600, 0, 1},
    {"sprite_overflow_tests/5.Emulator.nes", REPORT_F8, 600, 0, 2},
    {"sprite_overflow_tests/5.Emulator.nes", REPORT_F8, 600, 0, 3},
    {"ppu_open_bus/ppu_open_bus.nes", REPORT_6000, 600},
    {"oam_read/oam_read.nes", REPORT_6000, 600},
    {"oam_stress/oam_stress.nes", REPORT_6000, 1800},
    {"blargg_ppu_tests_2005.09.15b/palette_ram.nes", REPORT_F8, 600},
    // The power-on palette is this machine's own table, not the one of the ROM author's
    // console, so the ROM reports code 2 ("palette differs from table").
    {"blargg_ppu_tests_2005.09.15b/power_up_palette.nes", REPORT_F8, 600, 2},
    {"blargg_ppu_tests_2005.09.15b/sprite_ram.nes", REPORT_F8, 600},
    {"blargg_ppu_tests_2005.09.15b/vbl_clear_time.nes", REPORT_F8, 600},
    {"blargg_ppu_tests_2005.09.15b/vram_access.nes", REPORT_F8, 600},
};

std::string case_name(const ::testing::TestParamInfo<rom_case> &info)
{
    std::string s = info.param.path;
    if (info.param.align)
        s += "_align" + std::to_string(info.param.align);
    for (char &ch : s)
        if (!isalnum((unsigned char)ch))
            ch = '_';
    return s;
}

// 5.Emulator's sub-test 3 in detail, on both picture units at every alignment. It fills OAM
// with nine sprites at Y $7F (0-8) and nine at Y $E6 (9-17), switches rendering off at line
// 126 (before the evaluation of line 127 would set the overflow flag) and on again at line
// 138, then reads $2002 at line 230 (the flag must be clear: switching rendering off
// recalculated it) and at line 234 (set by the nine sprites at $E6). The switch-off lands in
// the secondary-OAM clear when its address is 8 or 9 and arms the OAM row copy; rendering back
// on line 138 calls the copy off. Before, at alignments 0 and 3 the re-enabling write let the
// copy put sprites 0 and 1 over sprites 16 and 17, leaving seven sprites at $E6 and the second
// read clear (the ROM's code 3).
struct emulator3_case {
    bool span_renderer;
    unsigned align;
};

class SpriteOverflowSwitchOff : public ::testing::TestWithParam<emulator3_case> {
protected:
    void TearDown() override { rez_cart_unload(); }
};

TEST_P(SpriteOverflowSwitchOff, FlagFollowsTheEvaluationsThatRan)
{
    const emulator3_case &c = GetParam();
    const char *rel = "sprite_overflow_tests/5.Emulator.nes";
    REZ_REQUIRE_TESTROM(rel);
    rez_test::BootOptions options;
    options.align = c.align;
    std::string error;
    ppu_native_enabled = c.span_renderer ? 1 : 0;
    const bool booted = rez_test::boot_file(rez_test::testrom_path(rel), options, &error);
    ppu_native_enabled = 1;
    ASSERT_TRUE(booted) << error;
    ASSERT_EQ(ppu_native_on, c.span_renderer ? 1 : 0);
    // The sub-test's two reads: LDA $2002 at $E1B7, LDX $2002 at $E1C0 (while $00F8 holds 3).
    int first = -1, second = -1;
    for (uint64_t i = 0; i < 2000000 && second < 0; i++) {
        const uint16_t pc = cpu.pc;
        const bool in_test = hw.ram[0xF8] == 3;
        rez_test::run_instructions(1);
        if (in_test && pc == 0xE1B7)
            first = cpu.a;
        if (in_test && pc == 0xE1C0 && first >= 0)
            second = cpu.x;
    }
    ASSERT_GE(first, 0) << "sub-test 3 never read $2002";
    ASSERT_GE(second, 0) << "sub-test 3 never made its second read";
    EXPECT_EQ(first & 0x20, 0) << "overflow set although line 127's evaluation did not run";
    EXPECT_EQ(second & 0x20, 0x20) << "overflow of the sprites at Y $E6";
    for (unsigned i = 9; i < 18; i++)
        EXPECT_EQ(ppu.oam[i * 4], 0xE6) << "sprite " << i << "'s Y after the re-enabling write";
    EXPECT_EQ(ppu.oamc_pending, 0) << "a row copy is still pending";
}

INSTANTIATE_TEST_SUITE_P(Units, SpriteOverflowSwitchOff,
                         ::testing::Values(emulator3_case{false, 0}, emulator3_case{false, 1}, emulator3_case{false, 2},
                                           emulator3_case{false, 3}, emulator3_case{true, 0}, emulator3_case{true, 1},
                                           emulator3_case{true, 2}, emulator3_case{true, 3}),
                         [](const ::testing::TestParamInfo<emulator3_case> &i) {
                             return std::string(i.param.span_renderer ? "SpanRenderer" : "Reference") + "_align" +
                                    std::to_string(i.param.align);
                         });

INSTANTIATE_TEST_SUITE_P(Cpu, TestRom, ::testing::ValuesIn(cpu_cases), case_name);
INSTANTIATE_TEST_SUITE_P(Picture, TestRom, ::testing::ValuesIn(ppu_cases), case_name);

} // namespace
