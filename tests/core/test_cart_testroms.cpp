// The public test ROMs through the loader, the boards and the headless driver: every image
// loads and runs, and NROM, MMC1-sized and MMC3 images get far enough to start their tests.
#include "core/hw_cart.h"
#include "hw/boards/hw_mapper.h"

#include "support/machine_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// Walks the tree depth-first and appends to out without clearing it. A folder that cannot be
// opened adds nothing, so a missing root gives the same empty list as a root without images. Paths
// come in readdir order, which is not sorted.
void find_images(const std::string &dir, std::vector<std::string> &out)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = dir + "/" + name;
        if (e->d_type == DT_DIR) {
            find_images(path, out);
        } else if (name.size() > 4) {
            // The length test above keeps size() - 4 from wrapping below zero and also leaves out
            // a file called just ".nes". For "a.nes" ext is ".nes".
            std::string ext = name.substr(name.size() - 4);
            if (ext == ".nes" || ext == ".NES")
                out.push_back(path);
        }
    }
    closedir(d);
}

TEST(CartTestRoms, EveryImageLoadsAndRuns)
{
    std::vector<std::string> images;
    find_images(REZ_TESTROMS_DIR, images);
    if (images.empty())
        REZ_TESTROM_MISSING("no public test ROMs found");
    for (const std::string &path : images) {
        SCOPED_TRACE(path);
        std::vector<uint8_t> data;
        std::string error;
        ASSERT_TRUE(rez_test::read_file(path, data, &error)) << error;
        char msg[200];
        // Loading directly first fills hw_cart for the record check below and keeps the loader's
        // own reason in msg. boot_image then takes the same bytes again through the boot helper.
        ASSERT_EQ(rez_load_ines_msg(data.data(), data.size(), msg, sizeof(msg)), 1) << msg;
        char record_msg[200];
        EXPECT_EQ(hw_cart_validate(&hw_cart, record_msg, sizeof(record_msg)), 1) << record_msg;
        rez_test::BootOptions options;
        ASSERT_TRUE(rez_test::boot_image(data, options, &error)) << error;
        EXPECT_EQ(rez_test::run_frames(2), 2u);
    }
    rez_cart_unload();
}

// One image to start, with its path relative to the test ROM folder and the mapper number its
// header must give. The driver test reuses it, turning prg_ram into a command-line switch.
struct start_case {
    const char *image;
    unsigned mapper;
    bool prg_ram;
    unsigned frames;
};

TEST(CartTestRoms, NromMmc1AndMmc3ImagesStart)
{
    const start_case cases[] = {
        {"ppu_open_bus/ppu_open_bus.nes", 0, true, 30},
        {"instr_timing/instr_timing.nes", 1, false, 30}, // 32 KB MMC1: the NROM layout fits
        {"instr_test-v5/all_instrs.nes", 1, false, 30},  // 256 KB MMC1 on the NROM fallback
        {"mmc3_test_2/rom_singles/1-clocking.nes", 4, false, 30},
    };
    for (const start_case &c : cases) {
        SCOPED_TRACE(c.image);
        const std::string path = rez_test::testrom_path(c.image);
        if (!rez_test::file_readable(path))
            REZ_TESTROM_MISSING("public test ROM " << c.image << " not found");
        rez_test::BootOptions options;
        options.prg_ram = c.prg_ram;
        std::string error;
        ASSERT_TRUE(rez_test::boot_file(path, options, &error)) << error;
        EXPECT_EQ(hw_cart.mapper, c.mapper);
        // The ROM need not finish in these frames: only the signature it writes when its tests
        // begin is checked, not a result.
        rez_test::run_frames(c.frames);
        rez_test::Result6000 r = rez_test::read_6000();
        EXPECT_TRUE(r.present) << "the test never started";
    }
    rez_cart_unload();
}

TEST(CartTestRoms, Mmc3TestsPassOnTheBoard)
{
    // The revision-B MMC3 this board models passes these; 6-MMC3_alt checks the other revision.
    const char *images[] = {"mmc3_test_2/rom_singles/1-clocking.nes", "mmc3_test_2/rom_singles/2-details.nes",
                            "mmc3_test_2/rom_singles/3-A12_clocking.nes", "mmc3_test_2/rom_singles/5-MMC3.nes"};
    for (const char *image : images) {
        SCOPED_TRACE(image);
        const std::string path = rez_test::testrom_path(image);
        if (!rez_test::file_readable(path))
            REZ_TESTROM_MISSING("public test ROM " << image << " not found");
        std::string error;
        ASSERT_TRUE(rez_test::boot_file(path, rez_test::BootOptions{}, &error)) << error;
        rez_test::run_until_6000_done(600);
        rez_test::Result6000 r = rez_test::read_6000();
        // The status byte is a verdict only once the ROM has finished, so this check stops the
        // test before status is read. A ROM still running after the bounded wait fails here.
        ASSERT_TRUE(r.done());
        EXPECT_EQ(r.status, 0) << r.text;
    }
    rez_cart_unload();
}

#ifdef REZ_DRIVE_PATH
// Runs the driver through the shell and returns its exit code, or -1 if the pipe could not be
// opened or the process did not exit normally. stderr is merged into out so that failure messages
// show it. The shell parses args, so callers quote paths themselves.
int drive(const std::string &args, std::string *out)
{
    std::string cmd = std::string(REZ_DRIVE_PATH) + " " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    char buf[4096];
    size_t n;
    out->clear();
    // Read to end of file before pclose, so the driver cannot block on a full pipe or lose output.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out->append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CartTestRoms, DriverStartsEachBoardKind)
{
    const start_case cases[] = {
        {"ppu_open_bus/ppu_open_bus.nes", 0, true, 30},
        {"instr_timing/instr_timing.nes", 1, false, 30},
        {"mmc3_test_2/rom_singles/1-clocking.nes", 4, false, 30},
    };
    for (const start_case &c : cases) {
        SCOPED_TRACE(c.image);
        const std::string path = rez_test::testrom_path(c.image);
        if (!rez_test::file_readable(path))
            REZ_TESTROM_MISSING("public test ROM " << c.image << " not found");
        std::string out;
        // The first case gives '<path>' --frames 30 --prg-ram --report frames --report 6000. The
        // conditional needs its parentheses because + binds tighter than ?:.
        std::string args = "'" + path + "' --frames " + std::to_string(c.frames) + (c.prg_ram ? " --prg-ram" : "") +
                           " --report frames --report 6000";
        ASSERT_EQ(drive(args, &out), 0) << out;
        EXPECT_NE(out.find("frames=" + std::to_string(c.frames) + " frames_cut=0"), std::string::npos) << out;
        EXPECT_EQ(out.find("result6000=none"), std::string::npos) << out; // DE B0 61 is there
    }
    std::string out;
    // The iNES magic is right, but six bytes are fewer than the 16-byte header, so the image must
    // be refused. Exit code 2 differs from the -1 that drive gives when the driver could not be
    // run.
    std::vector<uint8_t> junk = {'N', 'E', 'S', 0x1A, 0, 0};
    const std::string bad = std::string(REZ_BINARY_DIR) + "/cart_bad_image.nes";
    FILE *f = fopen(bad.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(junk.data(), 1, junk.size(), f);
    fclose(f);
    EXPECT_EQ(drive("'" + bad + "' --frames 1", &out), 2) << out;
}
#endif

} // namespace
