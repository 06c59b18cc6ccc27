// Headless runs of the built programs with a mods root: a package that switches the engine's
// widescreen plugin on widens the presented pictures and the selection is saved; a package for
// another image of the game stops the start with the commit's refusal; the interpreter-only
// program keeps the catalog closed.
#include "program_run.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/pl_digest.h"
#include "support/mods_root.h"
#include "support/png_writer.h"

namespace {

using program_test::run;
using program_test::run_result;

// The CRC-32 of the stand-in cartridge after its 16-byte header: the target its image names.
std::string standin_crc32()
{
    const std::vector<uint8_t> rom = program_test::read_bytes(program_test::standin_path());
    char text[16] = "";
    if (rom.size() > 16)
        std::snprintf(text, sizeof text, "%08x", pl_crc32(rom.data() + 16, rom.size() - 16));
    return text;
}

TEST(ProgramMods, WidescreenPackageWidensThePresentation)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("mods_widescreen");
    testmods::ModsRoot root;
    root.install("pelnor.widescreen", "1.0", testmods::widescreen_manifest("zorvan-4-usa", standin_crc32()));
    run_result r = run(program_test::program_path("zorvan4"),
                       {program_test::standin_path(), "--frames", "3", "--mods-root", root.text(), "--present-out",
                        "p.png", "--present-every", "1"},
                       dir);
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char *name : {"p_00000.png", "p_00002.png", "p.png"}) {
        std::vector<uint8_t> rgb;
        int w = 0, h = 0;
        char msg[256];
        ASSERT_TRUE(png_read_rgb((dir + "/" + name).c_str(), &rgb, &w, &h, msg, sizeof msg)) << name << msg;
        EXPECT_EQ(w, 560) << name;
        EXPECT_EQ(h, 240) << name;
    }
    const std::string state = program_test::read_text(root.text() + "/state.toml");
    EXPECT_NE(state.find("[[feature]]\npackage_id = \"pelnor.widescreen\"\nid = \"widescreen\"\nenabled = true\n"),
              std::string::npos)
        << state;
}

TEST(ProgramMods, PackageForAnotherImageStopsTheStart)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("mods_other_image");
    testmods::ModsRoot root;
    root.install("pelnor.widescreen", "1.0", testmods::widescreen_manifest("zorvan-4-usa", "2bc67aa8"));
    run_result r = run(program_test::program_path("zorvan4"),
                       {program_test::standin_path(), "--frames", "3", "--mods-root", root.text()}, dir);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("[Mods] pelnor.widescreen/widescreen: This feature does not support the selected stock ROM. "
                         "(target:zorvan-4-usa)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("mods: Resolve the highlighted mod conflicts before Play.\n"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(root.path / "state.toml"));
}

TEST(ProgramMods, HdPackFeatureNamesAPluginThisProgramLacks)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("mods_hd_pack");
    testmods::ModsRoot root;
    root.install("demo.hd", "1.0",
                 "format_version = 1\nid = \"demo.hd\"\nversion = \"1.0\"\nname = \"HD\"\n"
                 "\n[[target]]\ngame_id = \"zorvan-4-usa\"\nrom_crc32 = \"" +
                     standin_crc32() +
                     "\"\n"
                     "\n[[feature]]\nid = \"hd\"\nname = \"HD\"\ndefault_enabled = true\n"
                     "\n[[hd_pack]]\nfeature = \"hd\"\ndirectory = \"art\"\nlabel = \"Art\"\n"
                     "\n[[plugin]]\nfeature = \"hd\"\nid = \"pelnor.hd-pack\"\n");
    std::filesystem::create_directories(root.path / "packages" / "demo.hd" / "1.0" / "art");
    std::ofstream(root.path / "packages" / "demo.hd" / "1.0" / "art" / "hires.txt") << "<ver>106\n";
    run_result r = run(program_test::program_path("zorvan4"),
                       {program_test::standin_path(), "--frames", "3", "--mods-root", root.text()}, dir);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("[Mods] demo.hd/hd: The executable does not provide this trusted plugin. "
                         "(plugin:pelnor.hd-pack)\n"),
              std::string::npos)
        << r.err;
}

TEST(ProgramMods, InterpreterOnlyProgramKeepsTheCatalogClosed)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("mods_interp");
    testmods::ModsRoot root;
    root.install("pelnor.widescreen", "1.0", testmods::widescreen_manifest("zorvan-4-usa", standin_crc32()));
    run_result r =
        run(program_test::program_path("rez_interp"),
            {program_test::standin_path(), "--frames", "3", "--mods-root", root.text(), "--present-out", "p.png"}, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    char msg[256];
    ASSERT_TRUE(png_read_rgb((dir + "/p.png").c_str(), &rgb, &w, &h, msg, sizeof msg)) << msg;
    EXPECT_EQ(w, 256); // no game mod applies to an arbitrary cartridge
    EXPECT_FALSE(std::filesystem::exists(root.path / "state.toml"));
}

} // namespace
