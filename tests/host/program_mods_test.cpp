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
    // The CRC comes from the cartridge image the programs are started with, so manifests built
    // from it keep matching when the image is rebuilt with other contents.
    const std::vector<uint8_t> rom = program_test::read_bytes(program_test::standin_path());
    char text[16] = "";
    // An image of 16 bytes or fewer leaves the text empty. Without the test the unsigned
    // subtraction would wrap and the CRC would read far past the buffer. The format pads to eight
    // lower-case digits, so a CRC with leading zeros keeps its full length.
    if (rom.size() > 16)
        std::snprintf(text, sizeof text, "%08x", pl_crc32(rom.data() + 16, rom.size() - 16));
    return text;
}

TEST(ProgramMods, WidescreenPackageWidensThePresentation)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("mods_widescreen");
    testmods::ModsRoot root;
    // The target carries the CRC of the same image that is passed to the program below, which is
    // what lets the package apply.
    root.install("pelnor.widescreen", "1.0", testmods::widescreen_manifest("zorvan-4-usa", standin_crc32()));
    run_result r = run(program_test::program_path("zorvan4"),
                       {program_test::standin_path(), "--frames", "3", "--mods-root", root.text(), "--present-out",
                        "p.png", "--present-every", "1"},
                       dir);
    ASSERT_EQ(r.code, 0) << r.err;
    // Three frames with a picture for each one are numbered 00000 to 00002. The plain name given
    // to --present-out has to exist beside the numbered ones.
    for (const char *name : {"p_00000.png", "p_00002.png", "p.png"}) {
        std::vector<uint8_t> rgb;
        int w = 0, h = 0;
        char msg[256];
        // Stops here on an unreadable picture, since the sizes would still be 0 and the next two
        // checks would only add noise.
        ASSERT_TRUE(png_read_rgb((dir + "/" + name).c_str(), &rgb, &w, &h, msg, sizeof msg)) << name << msg;
        // 560 is the widened width; the tests below expect 256 when no package is in force. The
        // height stays at 240 either way.
        EXPECT_EQ(w, 560) << name;
        EXPECT_EQ(h, 240) << name;
    }
    const std::string state = program_test::read_text(root.text() + "/state.toml");
    // One search over four joined lines checks that they stand together in one table and in this
    // order. Separate searches would also accept an enabled line that belongs to another feature.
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
    // A refused start must not save a selection, or the next start would find a state that was
    // never in force.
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
    // The folder name has to agree with the directory value in the manifest. With the art folder
    // and its hires.txt present, a missing pack is not the reason for the refusal.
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
    // The manifest is the one that widens the picture in the first test, so the narrow width below
    // comes from the program started and not from a target that fails to match.
    run_result r =
        run(program_test::program_path("rez_interp"),
            {program_test::standin_path(), "--frames", "3", "--mods-root", root.text(), "--present-out", "p.png"}, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    char msg[256];
    ASSERT_TRUE(png_read_rgb((dir + "/p.png").c_str(), &rgb, &w, &h, msg, sizeof msg)) << msg;
    EXPECT_EQ(w, 256); // no game mod applies to an arbitrary cartridge
    // A closed catalog also writes nothing: the mods root is left without a saved selection
    // although the run succeeds.
    EXPECT_FALSE(std::filesystem::exists(root.path / "state.toml"));
}

} // namespace

namespace {

// A second package beside the widescreen one: the folder the hand changes below touch.
std::string demo_manifest(const std::string &id = "demo.pack", const std::string &version = "1.0")
{
    return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"Demo\"\n\n[[target]]\ngame_id = \"zorvan-4-usa\"\nrom_crc32 = \"" + standin_crc32() +
           "\"\n\n[[feature]]\nid = \"demo\"\nname = \"Demo\"\n";
}

// How many times `part` occurs in `text`.
size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    // The search resumes behind each hit, so hits do not overlap: "aa" is counted twice in "aaaa".
    // The part must not be empty, because an empty one is found at every position and the search
    // would not advance.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        n++;
    return n;
}

// The width of a PNG the run presented (0 when it cannot be read).
int presented_width(const std::string &path)
{
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    char msg[256];
    // The 0 differs from both widths the caller expects, so an unreadable picture fails the
    // comparison there.
    return png_read_rgb(path.c_str(), &rgb, &w, &h, msg, sizeof msg) ? w : 0;
}

} // namespace

// Fifteen things a person (or a file manager, a sync tool, a system) does to a package folder
// by hand. Each starts the program, headless and in the window: a damaged folder is skipped with
// one warning that names it, and the intact widescreen package still widens the picture.
TEST(ProgramMods, HandTouchedPackageFoldersNeverStopTheStart)
{
    PROGRAM_REQUIRE_BUILT();
    namespace fs = std::filesystem;
    using Change = void (*)(const fs::path &packages);
    // Each change is a lambda without captures, which is why it converts to a plain function
    // pointer. It runs after both packages are installed and gets the packages folder as its only
    // input.
    const struct {
        const char *what;
        Change change;
        const char *damaged; // the skipped folder below packages/ ("" none; "." packages itself)
        bool widened;        // the widescreen package is still in force
    } cases[] = {
        {"version folder copied by a file manager",
         [](const fs::path &p) { fs::copy(p / "demo.pack/1.0", p / "demo.pack/1.0 - Copy"); }, "demo.pack/1.0 - Copy",
         true},
        {"sync tool's conflict copy of a version folder",
         [](const fs::path &p) {
             // Without options fs::copy takes along the files directly in the folder, manifest
             // included. The copy therefore holds a readable manifest, and its version 1.0 no
             // longer equals the folder's name.
             fs::copy(p / "demo.pack/1.0", p / "demo.pack/1.0.sync-conflict-20261227-101500-ABCDEFG");
         },
         "demo.pack/1.0.sync-conflict-20261227-101500-ABCDEFG", true},
        {"sync tool's conflict copy of a manifest",
         [](const fs::path &p) {
             // The real manifest.toml stays in place beside the copy, so the package is intact and
             // no warning is expected.
             fs::copy(p / "demo.pack/1.0/manifest.toml",
                      p / "demo.pack/1.0/manifest (conflicted copy 2026-12-27).toml");
         },
         "", true},
        {"version folder renamed", [](const fs::path &p) { fs::rename(p / "demo.pack/1.0", p / "demo.pack/1.0-old"); },
         "demo.pack/1.0-old", true},
        {"package folder renamed", [](const fs::path &p) { fs::rename(p / "demo.pack", p / "demo.pack.bak"); },
         "demo.pack.bak/1.0", true},
        {"id edited in the manifest",
         [](const fs::path &p) {
             // The manifest itself is well formed; it now says demo.pack2 while its folder is
             // still demo.pack.
             std::ofstream(p / "demo.pack/1.0/manifest.toml", std::ios::binary) << demo_manifest("demo.pack2");
         },
         "demo.pack/1.0", true},
        {"version edited in the manifest",
         [](const fs::path &p) {
             // The same mismatch for the version: the manifest says 1.1 inside the folder 1.0.
             std::ofstream(p / "demo.pack/1.0/manifest.toml", std::ios::binary) << demo_manifest("demo.pack", "1.1");
         },
         "demo.pack/1.0", true},
        {"empty manifest.toml",
         [](const fs::path &p) { std::ofstream(p / "demo.pack/1.0/manifest.toml", std::ios::trunc); }, "demo.pack/1.0",
         true},
        {"manifest.toml overwritten with other bytes",
         [](const fs::path &p) {
             // The explicit length of 10 keeps the two zero bytes at the end, which a string built
             // from the literal alone would lose.
             std::ofstream(p / "demo.pack/1.0/manifest.toml", std::ios::binary)
                 << std::string("\x89PNG\r\n\x1a\n\0\0", 10);
         },
         "demo.pack/1.0", true},
        {"packages is a file",
         [](const fs::path &p) {
             // This takes the widescreen package away too, so the picture is expected at its
             // normal width. The folder has to go first, as a file cannot be created under the
             // name of an existing folder.
             fs::remove_all(p);
             std::ofstream(p) << "not a folder";
         },
         ".", false},
        {"stray files",
         [](const fs::path &p) {
             // Strays are placed on all three levels: beside the packages, beside the versions and
             // beside the manifest.
             std::ofstream(p / "README.txt") << "notes";
             std::ofstream(p / ".DS_Store") << "x";
             std::ofstream(p / "demo.pack/notes.txt") << "notes";
             std::ofstream(p / "demo.pack/1.0/todo.txt") << "todo";
         },
         "", true},
        {"desktop.ini and Thumbs.db",
         [](const fs::path &p) {
             for (const fs::path &dir : {p, p / "demo.pack", p / "demo.pack/1.0"}) {
                 std::ofstream(dir / "desktop.ini") << "[.ShellClassInfo]\r\nIconResource=x.ico,0\r\n";
                 std::ofstream(dir / "Thumbs.db") << "x";
             }
         },
         "", true},
        {"stray folders without a manifest",
         [](const fs::path &p) {
             // One folder stands where a package is expected and one where a version is expected.
             // A folder with no manifest is passed over silently, unlike one whose manifest is
             // empty or unreadable.
             fs::create_directories(p / "New folder");
             fs::create_directories(p / "demo.pack/New folder (2)");
         },
         "", true},
        {"a version folder linked from elsewhere",
         [](const fs::path &p) {
             // The real folder moves out of packages, next to it in the mods root. The link keeps
             // the name 1.0, so the manifest reached through it still agrees with its path.
             fs::rename(p / "demo.pack/1.0", p.parent_path() / "kept-1.0");
             fs::create_directory_symlink(p.parent_path() / "kept-1.0", p / "demo.pack/1.0");
         },
         "", true},
        {"a dangling link and a link that loops",
         [](const fs::path &p) {
             // The first link points to nothing and the second to itself, so resolving either one
             // fails. Neither may stop the start or cause a warning.
             fs::create_directory_symlink(p / "gone", p / "gone.pack");
             fs::create_directory_symlink(p / "demo.pack/loop", p / "demo.pack/loop");
         },
         "", true},
    };
    // Keeps the table in step with the count in the comment above; a new case has to change both.
    ASSERT_EQ(std::size(cases), 15u);
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gets its own scratch folder and mods root, so the damage done by one does not
        // reach the next.
        const std::string dir = program_test::scratch_dir("mods_hand_" + std::to_string(index++));
        testmods::ModsRoot root;
        root.install("pelnor.widescreen", "1.0", testmods::widescreen_manifest("zorvan-4-usa", standin_crc32()));
        root.install("demo.pack", "1.0", demo_manifest());
        c.change(root.path / "packages");
        // Turns the table entry into the path the warning prints: "." stands for packages itself,
        // "" for no path, and "demo.pack/1.0-old" becomes that folder below packages. The
        // comparison goes through std::string because comparing two character pointers would
        // compare addresses.
        const std::string damaged = std::string(c.damaged) == "." ? (root.path / "packages").string()
                                    : c.damaged[0]                ? (root.path / "packages" / c.damaged).string()
                                                                  : std::string();
        for (const bool window : {false, true}) {
            SCOPED_TRACE(window ? "window" : "headless");
            // The headless run can leave a saved selection, and the window run has to write its
            // own. Removing a file that does not exist is no error, so the first pass is fine as
            // well.
            fs::remove(root.path / "state.toml");
            std::vector<std::string> args = {program_test::standin_path(), "--mods-root", root.text(), "--present-out",
                                             "p.png"};
            if (window) {
                // The variables are set in this process so that the started program inherits them.
                // SDL's dummy drivers need neither a display nor a sound device.
                setenv("SDL_VIDEODRIVER", "dummy", 1);
                setenv("SDL_AUDIODRIVER", "dummy", 1);
                setenv("PELNOR_NO_LAUNCHER", "1", 1);
                // The option --config comes last because its value is the next word added.
                for (const char *a : {"--hidden", "--exit-after", "3", "--config"})
                    args.push_back(a);
                args.push_back(dir + "/config.ini");
            } else {
                for (const char *a : {"--frames", "3"})
                    args.push_back(a);
            }
            run_result r = program_test::run_bounded(program_test::program_path("zorvan4"), args, dir, 120);
            if (window) {
                // Taken back at once, so that the headless run of the next case starts without
                // them.
                unsetenv("SDL_VIDEODRIVER");
                unsetenv("SDL_AUDIODRIVER");
                unsetenv("PELNOR_NO_LAUNCHER");
            }
            EXPECT_EQ(r.code, 0) << r.err;
            // After a failed start the remaining checks would only repeat the failure; the other
            // runs still go on.
            if (r.code != 0)
                continue;
            // Exit code 0 alone does not show that the game was reached, so a line printed by the
            // start is looked for as well.
            EXPECT_NE(r.out.find("ppu: implementation"), std::string::npos) << "the game did not start\n" << r.err;
            EXPECT_EQ(presented_width(dir + "/p.png"), c.widened ? 560 : 256);
            if (damaged.empty()) {
                EXPECT_EQ(r.err.find("skipped the mod package folder"), std::string::npos) << r.err;
            } else {
                // The colon after the path keeps a longer name from matching: "demo.pack/1.0: "
                // does not occur in "demo.pack/1.0-old: ".
                EXPECT_EQ(count_of(r.err, "[Mods] skipped the mod package folder " + damaged + ": "), 1u) << r.err;
                // Counts the warning for any folder, so the test also fails when an intact folder
                // is skipped along with the damaged one.
                EXPECT_EQ(count_of(r.err, "skipped the mod package folder"), 1u) << r.err;
            }
            const std::string state = testmods::read_state(root);
            if (c.widened) {
                EXPECT_NE(state.find("id = \"widescreen\"\nenabled = true\n"), std::string::npos) << state;
            }
        }
    }
}
