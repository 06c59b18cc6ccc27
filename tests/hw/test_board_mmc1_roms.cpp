// The combined public test images on MMC1 boards: each must report result 0 through the
// $6000 protocol (the board gives them their cartridge RAM). Skipped when the folder is absent.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "core/hw_cart.h"
#include "support/machine_support.h"

namespace {

// Boots each listed ROM image, runs it until it reports completion or its frame limit is reached,
// then checks the report it left in cartridge memory. The limit travels with the path because the
// images need different running times, and it keeps a hung ROM from blocking the run.
struct Mmc1Rom {
    const char *path;
    unsigned max_frames;
};

class Mmc1CombinedRom : public ::testing::TestWithParam<Mmc1Rom> {};

TEST_P(Mmc1CombinedRom, Passes)
{
    const Mmc1Rom rom = GetParam();
    REZ_REQUIRE_TESTROM(rom.path);
    rez_test::BootOptions options;
    std::string error;
    ASSERT_TRUE(rez_test::boot_file(rez_test::testrom_path(rom.path), options, &error)) << error;
    // Confirms that the image really exercises MMC1 before its result is counted for that board.
    ASSERT_EQ(hw_cart.mapper, 1);
    rez_test::run_until_6000_done(rom.max_frames);
    const rez_test::Result6000 r = rez_test::read_6000();
    // Checked first and fatally, since without a report the status and text below carry no
    // meaning.
    ASSERT_TRUE(r.present) << "the ROM never started its report";
    EXPECT_TRUE(r.done()) << "still running after " << rom.max_frames << " frames: " << r.text;
    EXPECT_EQ(r.status, 0) << r.text;
}

INSTANTIATE_TEST_SUITE_P(Roms, Mmc1CombinedRom,
                         ::testing::Values(Mmc1Rom{"instr_test-v5/all_instrs.nes", 20000},
                                           Mmc1Rom{"instr_test-v5/official_only.nes", 20000},
                                           Mmc1Rom{"ppu_vbl_nmi/ppu_vbl_nmi.nes", 20000},
                                           Mmc1Rom{"cpu_interrupts_v2/cpu_interrupts.nes", 3000},
                                           Mmc1Rom{"apu_test/apu_test.nes", 20000}),
                         [](const ::testing::TestParamInfo<Mmc1Rom> &info) {
                             std::string name = info.param.path;
                             // Keeps the file name alone: "apu_test/apu_test.nes" gives
                             // "apu_test". Without a slash, rfind returns npos, and npos + 1 wraps
                             // to 0, keeping the whole string.
                             name = name.substr(name.rfind('/') + 1);
                             name = name.substr(0, name.find('.'));
                             for (char &c : name)
                                 if (!isalnum((unsigned char)c))
                                     c = '_';
                             return name;
                         });

} // namespace
