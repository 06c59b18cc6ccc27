// The program's mods screen under the virtual X server with the NES mod runtime and a mods
// root in a temporary folder: packages written by Python's zipfile are installed through the
// built-in file browser (names typed with the script's "text:"), a feature whose required file
// is missing is refused until the file is chosen under Files, the version combo switches the
// version in use, Remove removes one, removing the package whose feature is on says so and
// turns it off first, and PLAY commits the selection into the runtime's state.toml.
// Screenshots of both pages are kept in the folder. Without a display they skip.
#include "host/program_run.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/pl_digest.h"
#include "tests/support/stb_png_read.h"

namespace {

namespace fs = std::filesystem;

// Window positions of the mods view at 1100 x 880 with a status line shown (the layout is
// fixed: the footer, the tab row, the Install button, the list and the detail panes).
constexpr const char *kInstall = "click:89,141";
constexpr const char *kBrowserConfirm = "click:303,689"; // "Use selected file"
constexpr const char *kSpritesCheckbox = "click:65,419";
constexpr const char *kOwnerSelect = "click:442,499";
constexpr const char *kPackagesTab = "click:153,99";
constexpr const char *kSecondPackage = "click:99,310";
constexpr const char *kVersionCombo = "click:449,327";
constexpr const char *kFirstVersion = "click:390,377";
constexpr const char *kRemove = "click:407,369";
constexpr const char *kRemoveConfirm = "click:566,470";
constexpr const char *kFirstPackage = "click:99,250";
constexpr const char *kRemoveOnly = "click:407,327"; // a package with one version has no combo
constexpr const char *kDisableAndRemove = "click:600,483";
constexpr const char *kPlay = "click:971,811";

struct ModsScreen : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no display";
        PROGRAM_REQUIRE_BUILT();
        char tmpl[] = "/tmp/rez_mods_screen_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        fs::create_directories(dir + "/mods");
        std::string command = std::string(REZ_PYTHON) + " " + REZ_SOURCE_DIR + "/tests/host/window/mod_packages.py " +
                              dir + " " + standin_crc32();
        ASSERT_EQ(system(command.c_str()), 0) << command;
    }
    void TearDown() override
    {
        if (!dir.empty() && !HasFailure())
            fs::remove_all(dir);
    }
    static std::string standin_crc32()
    {
        const std::vector<uint8_t> rom = program_test::read_bytes(program_test::standin_path());
        char text[16] = "";
        if (rom.size() > 16)
            snprintf(text, sizeof text, "%08x", pl_crc32(rom.data() + 16, rom.size() - 16));
        return text;
    }
    // Runs the program with the launcher and a UI script (killed after 300 s: the script counts
    // frames, which a loaded machine draws several times slower).
    program_test::run_result start(const std::string &script)
    {
        setenv("PELNOR_NO_LAUNCHER", "0", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("ZOD_SCRIPT", script.c_str(), 1);
        program_test::run_result r =
            program_test::run_bounded(program_test::program_path("zorvan4"),
                                      {program_test::standin_path(), "--config", dir + "/config.ini", "--mods-root",
                                       dir + "/mods", "--hidden", "--exit-after", "30"},
                                      dir, 300);
        unsetenv("ZOD_SCRIPT");
        setenv("PELNOR_NO_LAUNCHER", "1", 1);
        return r;
    }
    // The diagnostics logs of the runs so far, joined.
    std::string diagnostics() const
    {
        std::string all;
        for (const auto &entry : fs::recursive_directory_iterator(dir + "/.diagnostics"))
            if (entry.is_regular_file())
                all += program_test::read_text(entry.path().string());
        return all;
    }
    // The RGB pixel of a screenshot (the shot is checked for the window's size).
    static std::vector<int> pixel(const std::string &png, int x, int y)
    {
        int w = 0, h = 0, n = 0;
        unsigned char *rgb = stbi_load(png.c_str(), &w, &h, &n, 3);
        if (!rgb)
            return {};
        std::vector<int> out;
        if (w == 1100 && h == 880)
            out = {rgb[(y * w + x) * 3], rgb[(y * w + x) * 3 + 1], rgb[(y * w + x) * 3 + 2]};
        stbi_image_free(rgb);
        return out;
    }
    // Pixels of the warning colour (a yellow) on the status line beside the search field.
    static int status_warning_pixels(const std::string &png)
    {
        int w = 0, h = 0, n = 0;
        unsigned char *rgb = stbi_load(png.c_str(), &w, &h, &n, 3);
        if (!rgb)
            return -1;
        int count = 0;
        for (int y = 170; y < 198 && y < h; y++)
            for (int x = 336; x < 1070 && x < w; x++) {
                const unsigned char *p = rgb + (y * w + x) * 3;
                count += p[0] > 180 && p[1] > 130 && p[2] < 100;
            }
        stbi_image_free(rgb);
        return count;
    }
};

// Picks a package in the file browser; the script goes on once its install job has ended.
std::string install(const char *name)
{
    return std::string(kInstall) + ";wait:5;text:" + name + ";wait:2;" + kBrowserConfirm + ";wait:5;wait-ready;";
}

TEST_F(ModsScreen, InstallFilesVersionsRemoveAndPlay)
{
    // Features page: four installs (the broken one refused), the feature refused without its
    // required file, the file chosen under Files, the feature switched on, PLAY.
    std::string script = "wait:10;view:mods;wait:5;" + install("a.nesmod") + install("b1.nesmod") +
                         install("b2.nesmod") + install("broken.nesmod") + kSpritesCheckbox + ";wait:3;" +
                         kOwnerSelect + ";wait:5;text:owner.bin;wait:2;" + kBrowserConfirm + ";wait:5;shot:" + dir +
                         "/features_file.png;" + kSpritesCheckbox + ";wait:3;click:700,740;wait:2;shot:" + dir +
                         "/features.png;" + kPlay + ";wait:30";
    program_test::run_result r = start(script);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("ppu: implementation"), std::string::npos) << "the game did not start\n" << r.err;
    const fs::path packages = dir + "/mods/packages";
    EXPECT_TRUE(fs::exists(packages / "test.sprites" / "1.0" / "manifest.toml"));
    EXPECT_TRUE(fs::exists(packages / "test.versions" / "1.0" / "manifest.toml"));
    EXPECT_TRUE(fs::exists(packages / "test.versions" / "2.0" / "manifest.toml"));
    size_t installed = 0;
    for (const auto &entry : fs::directory_iterator(packages)) {
        (void)entry;
        installed++;
    }
    EXPECT_EQ(installed, 2u); // the broken archive installed nothing
    std::string log = diagnostics();
    EXPECT_NE(log.find("launcher feature package=test.sprites feature=sprites enabled=1 result=0"), std::string::npos)
        << log;
    EXPECT_NE(log.find("launcher feature package=test.sprites feature=sprites enabled=1 result=1"), std::string::npos)
        << log;
    std::string state = program_test::read_text(dir + "/mods/state.toml");
    EXPECT_NE(state.find("[[feature]]\npackage_id = \"test.sprites\"\nid = \"sprites\"\nenabled = true\n"),
              std::string::npos)
        << state;
    EXPECT_NE(state.find("[[resource]]\npackage_id = \"test.sprites\"\nid = \"owner\"\npath = \"owner.bin\"\n"),
              std::string::npos)
        << state;
    EXPECT_NE(state.find("id = \"test.versions\"\nversion = \"2.0\"\n"), std::string::npos) << state;
    // The feature's checkbox: empty before the switch, ticked in the accent red after it.
    std::vector<int> before = pixel(dir + "/features_file.png", 65, 419);
    std::vector<int> after = pixel(dir + "/features.png", 65, 419);
    ASSERT_EQ(before.size(), 3u);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_LT(before[0], 90) << "unticked box";
    EXPECT_GT(after[0], 150) << "ticked box";
    EXPECT_LT(after[1], 100);

    // Installed packages page: the version combo picks 1.0, PLAY commits it.
    script = std::string("wait:10;view:mods;wait:5;") + kPackagesTab + ";wait:3;" + kSecondPackage + ";wait:3;" +
             kVersionCombo + ";wait:3;" + kFirstVersion + ";wait:3;shot:" + dir + "/packages.png;" + kPlay + ";wait:30";
    r = start(script);
    ASSERT_EQ(r.code, 0) << r.err;
    state = program_test::read_text(dir + "/mods/state.toml");
    EXPECT_NE(state.find("id = \"test.versions\"\nversion = \"1.0\"\n"), std::string::npos) << state;

    // Remove asks first, then removes the version in use; quitting keeps the rest.
    script = std::string("wait:10;view:mods;wait:5;") + kPackagesTab + ";wait:3;" + kSecondPackage + ";wait:3;" +
             kRemove + ";wait:3;shot:" + dir + "/remove.png;" + kRemoveConfirm + ";wait:3;quit";
    r = start(script);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(fs::exists(packages / "test.versions" / "1.0"));
    EXPECT_TRUE(fs::exists(packages / "test.versions" / "2.0" / "manifest.toml"));
    EXPECT_TRUE(fs::exists(packages / "test.sprites" / "1.0" / "manifest.toml"));

    // Removing the package whose feature is on: the confirmation says so once and offers to
    // turn it off and remove; the removal leaves no folder of the package and no warning behind.
    script = std::string("wait:10;view:mods;wait:5;") + kPackagesTab + ";wait:3;" + kFirstPackage + ";wait:3;" +
             kRemoveOnly + ";wait:3;shot:" + dir + "/remove_feature_on.png;" + kDisableAndRemove +
             ";wait:5;shot:" + dir + "/removed.png;quit";
    r = start(script);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(packages / "test.sprites"))) << "the package's folder is left";
    EXPECT_TRUE(fs::exists(packages / "test.versions" / "2.0" / "manifest.toml"));
    log = diagnostics();
    EXPECT_NE(log.find("launcher feature package=test.sprites feature=sprites enabled=0 result=1"), std::string::npos)
        << log;
    EXPECT_EQ(status_warning_pixels(dir + "/removed.png"), 0) << "a warning is left on the page";
    // Both confirmations have the launcher's title bar: the theme's red, not Dear ImGui's blue.
    for (const char *shot : {"remove.png", "remove_feature_on.png"}) {
        std::vector<int> title = pixel(dir + "/" + shot, 700, 380);
        ASSERT_EQ(title.size(), 3u) << shot;
        EXPECT_GT(title[0], title[1] + 60) << shot;
        EXPECT_GT(title[0], title[2] + 60) << shot;
    }
    for (const char *shot : {"features.png", "packages.png", "remove.png", "remove_feature_on.png", "removed.png"})
        EXPECT_EQ(pixel(dir + "/" + shot, 0, 0).size(), 3u) << shot;
    if (const char *keep = getenv("REZ_KEEP_SHOTS")) {
        for (const char *shot : {"features_file.png", "features.png", "packages.png", "remove.png",
                                 "remove_feature_on.png", "removed.png"})
            fs::copy_file(dir + "/" + shot, std::string(keep) + "/" + shot, fs::copy_options::overwrite_existing);
    }
}

TEST_F(ModsScreen, ABigPackageInstallsWhileTheWindowShowsItsProgress)
{
    // A package that unpacks to 64 MiB: the window draws the install modal while the worker
    // unpacks (a shot taken then shows it), and the mods view tells the outcome after.
    const std::string script = std::string("wait:10;view:mods;wait:5;") + kInstall + ";wait:5;text:big.nesmod;wait:2;" +
                               kBrowserConfirm + ";wait:2;shot:" + dir +
                               "/installing.png;wait-ready;wait:5;shot:" + dir + "/installed.png;quit";
    program_test::run_result r = start(script);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir + "/mods/packages/test.big/1.0/data/big.bin"));
    // The modal's panel (the theme's background, opaque) stands over the mods view's centre while
    // installing, and is gone after.
    const std::vector<int> during = pixel(dir + "/installing.png", 550, 440);
    const std::vector<int> after = pixel(dir + "/installed.png", 550, 440);
    ASSERT_EQ(during.size(), 3u) << r.err;
    ASSERT_EQ(after.size(), 3u);
    EXPECT_NE(during, after) << "no install modal was drawn while the package unpacked";
    if (const char *keep = getenv("REZ_KEEP_SHOTS")) {
        for (const char *shot : {"installing.png", "installed.png"})
            fs::copy_file(dir + "/" + shot, std::string(keep) + "/" + shot, fs::copy_options::overwrite_existing);
    }
}

TEST_F(ModsScreen, DamagedPackageFoldersAreListedAndCanBeRemoved)
{
    // An installed package, a file manager's copy of its version folder and a package whose
    // manifest was emptied: the page lists both damaged folders with their reasons and a Remove
    // button; removing the copy asks first, and PLAY starts the game with the rest.
    const fs::path packages = dir + "/mods/packages";
    const std::string manifest = "format_version = 1\nid = \"demo.pack\"\nversion = \"1.0\"\nname = \"Demo\"\n"
                                 "\n[[target]]\ngame_id = \"zorvan-4-usa\"\nrom_crc32 = \"" +
                                 standin_crc32() + "\"\n\n[[feature]]\nid = \"demo\"\nname = \"Demo feature\"\n";
    for (const char *version : {"1.0", "1.0 - Copy"}) {
        fs::create_directories(packages / "demo.pack" / version);
        std::ofstream(packages / "demo.pack" / version / "manifest.toml", std::ios::binary) << manifest;
    }
    fs::create_directories(packages / "other.pack" / "2.0");
    std::ofstream(packages / "other.pack" / "2.0" / "manifest.toml", std::ios::trunc);
    // Scan order is the file system's: the copy's row is first when it is listed first.
    std::vector<std::string> order;
    for (const auto &entry : fs::directory_iterator(packages))
        order.push_back(entry.path().filename().string());
    const bool copy_first = !order.empty() && order[0] == "demo.pack";
    const std::string remove_copy = copy_first ? "click:88,219" : "click:88,313";
    const std::string script = "wait:10;view:mods;wait:5;shot:" + dir + "/damaged.png;" + remove_copy +
                               ";wait:3;shot:" + dir + "/damaged_confirm.png;click:491,470;wait:5;shot:" + dir +
                               "/damaged_removed.png;" + kPlay + ";wait:30";
    program_test::run_result r = start(script);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("ppu: implementation"), std::string::npos) << "the game did not start\n" << r.err;
    const std::string copy_line = "[Mods] skipped the mod package folder " +
                                  (packages / "demo.pack" / "1.0 - Copy").string() +
                                  ": its manifest names version \"1.0\", not \"1.0 - Copy\"";
    EXPECT_NE(r.err.find(copy_line), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[Mods] skipped the mod package folder " + (packages / "other.pack" / "2.0").string() +
                         ": manifest is missing required package fields"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(packages / "demo.pack" / "1.0 - Copy"));
    EXPECT_TRUE(fs::exists(packages / "demo.pack" / "1.0" / "manifest.toml"));
    EXPECT_TRUE(fs::exists(packages / "other.pack" / "2.0" / "manifest.toml")); // only the one asked for
    EXPECT_NE(program_test::read_text(dir + "/mods/state.toml").find("id = \"demo.pack\"\nversion = \"1.0\"\n"),
              std::string::npos);
    // The reasons are drawn in the warning colour under the header; the confirmation's title bar
    // is the theme's red over the page.
    auto warning_pixels = [](const std::string &png, int y0, int y1) {
        int w = 0, h = 0, n = 0;
        unsigned char *rgb = stbi_load(png.c_str(), &w, &h, &n, 3);
        if (!rgb)
            return -1;
        int count = 0;
        for (int y = y0; y < y1 && y < h; y++)
            for (int x = 20; x < 700 && x < w; x++) {
                const unsigned char *q = rgb + (y * w + x) * 3;
                count += q[0] > 180 && q[1] > 130 && q[2] < 100;
            }
        stbi_image_free(rgb);
        return count;
    };
    EXPECT_GT(warning_pixels(dir + "/damaged.png", 150, 170), 0) << "no first reason";
    EXPECT_GT(warning_pixels(dir + "/damaged.png", 244, 264), 0) << "no second reason";
    EXPECT_EQ(warning_pixels(dir + "/damaged_removed.png", 244, 264), 0) << "the removed row is still listed";
    std::vector<int> title = pixel(dir + "/damaged_confirm.png", 550, 386);
    ASSERT_EQ(title.size(), 3u);
    EXPECT_GT(title[0], title[1] + 60);
    if (const char *keep = getenv("REZ_KEEP_SHOTS")) {
        for (const char *shot : {"damaged.png", "damaged_confirm.png", "damaged_removed.png"})
            fs::copy_file(dir + "/" + shot, std::string(keep) + "/" + shot, fs::copy_options::overwrite_existing);
    }
}

} // namespace
