// Public CPU test ROMs that report through the $6000 protocol: each must end with result 0.
// Skipped with a message when the test-ROM folder is absent.
#include <gtest/gtest.h>

#include <string>

#include "support/machine_support.h"

namespace {

// Boots each listed ROM on the whole machine, lets it run until its $6000 report is done, and
// compares the reported status with 0. The ROM path is the test parameter, so every ROM is a
// separate test case that boots afresh. The report is read back only after the run, and its text
// becomes the failure message.
class CpuTestRom : public ::testing::TestWithParam<const char *> {};

TEST_P(CpuTestRom, Passes)
{
    const std::string rom = GetParam();
    REZ_REQUIRE_TESTROM(rom);
    rez_test::BootOptions options;
    // The report is written to cartridge RAM at $6000; without that RAM the address reads as open
    // bus and no result could be found.
    options.prg_ram = true;
    std::string error;
    ASSERT_TRUE(rez_test::boot_file(rez_test::testrom_path(rom), options, &error)) << error;
    rez_test::run_until_6000_done(3000);
    rez_test::Result6000 r = rez_test::read_6000();
    // Checked first because the status means nothing until a report is present.
    ASSERT_TRUE(r.present) << "the ROM never started its report";
    EXPECT_EQ(r.status, 0) << r.text;
}

INSTANTIATE_TEST_SUITE_P(
    Roms, CpuTestRom,
    ::testing::Values("instr_test-v5/rom_singles/01-basics.nes", "instr_test-v5/rom_singles/02-implied.nes",
                      "instr_test-v5/rom_singles/03-immediate.nes", "instr_test-v5/rom_singles/04-zero_page.nes",
                      "instr_test-v5/rom_singles/05-zp_xy.nes", "instr_test-v5/rom_singles/06-absolute.nes",
                      "instr_test-v5/rom_singles/07-abs_xy.nes", "instr_test-v5/rom_singles/08-ind_x.nes",
                      "instr_test-v5/rom_singles/09-ind_y.nes", "instr_test-v5/rom_singles/10-branches.nes",
                      "instr_test-v5/rom_singles/11-stack.nes", "instr_test-v5/rom_singles/12-jmp_jsr.nes",
                      "instr_test-v5/rom_singles/13-rts.nes", "instr_test-v5/rom_singles/14-rti.nes",
                      "instr_test-v5/rom_singles/15-brk.nes", "instr_test-v5/rom_singles/16-special.nes",
                      "instr_misc/rom_singles/01-abs_x_wrap.nes", "instr_misc/rom_singles/02-branch_wrap.nes",
                      "instr_misc/rom_singles/04-dummy_reads_apu.nes", "instr_timing/rom_singles/1-instr_timing.nes",
                      "instr_timing/rom_singles/2-branch_timing.nes", "cpu_interrupts_v2/rom_singles/1-cli_latency.nes",
                      "cpu_interrupts_v2/rom_singles/2-nmi_and_brk.nes",
                      "cpu_interrupts_v2/rom_singles/3-nmi_and_irq.nes", "instr_misc/rom_singles/03-dummy_reads.nes",
                      "cpu_interrupts_v2/rom_singles/4-irq_and_dma.nes",
                      "cpu_interrupts_v2/rom_singles/5-branch_delays_irq.nes"),
    [](const ::testing::TestParamInfo<const char *> &info) {
        std::string name = info.param;
        // GoogleTest accepts only letters, digits and underscores in these names and needs them
        // unique. "instr_test-v5/rom_singles/01-basics.nes" becomes "01-basics.nes", then
        // "01-basics", then "rom_01_basics". The folder is dropped, so two ROMs with the same file
        // name would clash.
        name = name.substr(name.rfind('/') + 1);
        name = name.substr(0, name.find('.'));
        for (char &c : name)
            if (!isalnum((unsigned char)c))
                c = '_';
        return "rom_" + name;
    });

} // namespace
