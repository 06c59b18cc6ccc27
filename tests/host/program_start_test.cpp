// The start sequence of the built programs: the cartridge checks against the translated image,
// bad cartridge files, battery-save rules.
#include "program_run.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Another game's cartridge (or another header of it): the fixed words, then what a person does.
const char k_metadata_differs[] =
    "Cartridge metadata differs from the compiled program; regenerate native code\n"
    "This cartridge is not the one this program was made for (another game, or another revision or header of it): "
    "start the program with the original cartridge image.\n";

using program_test::run;
using program_test::run_result;

// The refusal line of a cartridge file, with its reason.
std::string load_failure(const std::string &reason)
{
    // Callers compare the whole standard error with this text, so an additional line or a missing
    // newline fails them as well.
    return "cannot load selected ROM (invalid or unsupported cartridge): " + reason + "\n";
}

std::vector<uint8_t> standin() { return program_test::read_bytes(program_test::standin_path()); }

TEST(ProgramStart, TheCompiledImageStarts)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("start_ok");
    run_result r = run(program_test::program_path("zorvan4"), {program_test::standin_path(), "--frames", "2"}, dir);
    EXPECT_EQ(r.code, 0) << r.err;
    // rfind at position 0 demands that standard output begins with this text, so nothing may be
    // printed before it.
    EXPECT_EQ(r.out.rfind("ppu: implementation=", 0), 0u) << r.out;
}

TEST(ProgramStart, ChangedProgramBytesEndWithThePrgMismatch)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("start_prg");
    std::vector<uint8_t> image = standin();
    // The offset skips the 16-byte header and lands in the PRG ROM. Flipping a bit is sure to
    // change the byte, whatever it holds, and the untouched header keeps the metadata check from
    // refusing the file first.
    image[16 + 0x1234] ^= 0x01;
    program_test::write_bytes(dir + "/changed.nes", image);
    run_result r = run(program_test::program_path("zorvan4"), {"changed.nes", "--frames", "2"}, dir);
    EXPECT_EQ(r.code, 2);
    // The beginning alone is compared, because the hash values that follow depend on the build.
    EXPECT_EQ(r.err.rfind("PRG ROM does not match the ROM 'standin' was recompiled from (hash ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, ""); // refused before power-on
    // The interpreter-only host runs any cartridge.
    run_result any = run(program_test::program_path("rez_interp"), {"changed.nes", "--frames", "2"}, dir);
    EXPECT_EQ(any.code, 0) << any.err;
}

TEST(ProgramStart, ChangedHeaderEndsWithTheMetadataMessage)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("start_header");
    // The PRG bytes stay as they are, so the header is the one thing left to refuse.
    std::vector<uint8_t> image = standin();
    image[6] |= 0x01; // vertical mirroring
    program_test::write_bytes(dir + "/header.nes", image);
    run_result r = run(program_test::program_path("zorvan4"), {"header.nes", "--frames", "2"}, dir);
    EXPECT_EQ(r.code, 2);
    // Comparing the whole text also shows that no PRG mismatch is reported on top.
    EXPECT_EQ(r.err, k_metadata_differs);
}

TEST(ProgramStart, PalHeaderStartsOnlyWithRegionPal)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("start_pal");
    std::vector<uint8_t> image = standin();
    // The same description as an NES 2.0 header that says PAL timing.
    image[7] = 0x08;
    // In an NES 2.0 header bytes 8 and 9 extend the mapper number and the ROM sizes; zero leaves
    // the sizes as bytes 4 and 5 give them.
    image[8] = 0;
    image[9] = 0;
    // The RAM sizes are shift counts: 64 << 7 = 8192 bytes.
    image[10] = 0x07; // 8 KB PRG RAM
    image[11] = 0x07; // 8 KB CHR RAM
    image[12] = 0x01; // PAL
    program_test::write_bytes(dir + "/pal.nes", image);
    run_result ntsc = run(program_test::program_path("zorvan4"), {"pal.nes", "--frames", "2"}, dir);
    EXPECT_EQ(ntsc.code, 2);
    EXPECT_EQ(ntsc.err, k_metadata_differs);
    // The same file passes once the region is named, so the refusal above came from the timing and
    // not from the rewritten header as such.
    run_result pal = run(program_test::program_path("zorvan4"), {"pal.nes", "--frames", "2", "--region", "pal"}, dir);
    EXPECT_EQ(pal.code, 0) << pal.err;
    // The iNES stand-in itself runs either way.
    run_result both = run(program_test::program_path("zorvan4"),
                          {program_test::standin_path(), "--frames", "2", "--region", "pal", "--align", "4"}, dir);
    EXPECT_EQ(both.code, 0) << both.err;
    // The value 4 was accepted just above together with --region pal; without it the range ends at
    // 3, so the limit depends on the region.
    run_result align = run(program_test::program_path("zorvan4"),
                           {program_test::standin_path(), "--frames", "2", "--align", "4"}, dir);
    EXPECT_EQ(align.code, 2);
    EXPECT_EQ(align.err, "--align: 0..3 for this region\n");
}

TEST(ProgramStart, BadCartridgeFilesAreRefused)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("start_bad");
    std::vector<uint8_t> image = standin();
    // The header alone: it has a valid magic and declares ROM data of which not one byte follows.
    std::vector<uint8_t> magic_only(image.begin(), image.begin() + 16);
    std::vector<uint8_t> truncated(image.begin(), image.begin() + 16 + 0x20000);
    std::vector<uint8_t> unsupported = image;
    // The mapper number is split over two bytes: the upper half of byte 6 holds its low four bits
    // and the upper half of byte 7 its high four, so F in both gives 255. The lower halves carry
    // other flags and are kept.
    unsupported[6] = (uint8_t)((unsupported[6] & 0x0F) | 0xF0); // board 255
    unsupported[7] = (uint8_t)(unsupported[7] | 0xF0);
    const std::string text = "this is not a cartridge image at all, just some text\n";
    std::vector<uint8_t> no_banks = image;
    // Byte 4 is the number of PRG ROM banks.
    no_banks[4] = 0;
    std::vector<uint8_t> trainer_flag = image;
    // The flag announces 512 more bytes between header and PRG ROM, but the file keeps its length,
    // so what it declares no longer fits.
    trainer_flag[6] |= 4;
    const std::string total = std::to_string(image.size());
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
        std::string reason;
    } cases[] = {
        {"text.nes", std::vector<uint8_t>(text.begin(), text.end()),
         "not an iNES image (bad magic): the file is not an NES cartridge image (those begin with \"NES\"); choose "
         "the .nes file itself, not a picture, an archive or another file"},
        {"magic16.nes", magic_only,
         "cartridge data shorter than its header declares (16 of " + total + " bytes; the file is cut short)"},
        {"truncated.nes", truncated,
         "cartridge data shorter than its header declares (131088 of " + total + " bytes; the file is cut short)"},
        {"board255.nes", unsupported, "mapper 255 is unsupported"},
        {"empty.nes", {}, "cartridge image too short (0 bytes)"},
        {"nobanks.nes", no_banks, "PRG ROM size is 0 (the header declares no PRG ROM banks)"},
        {"trainer.nes", trainer_flag,
         "cartridge data shorter than its header declares: the trainer flag is set but the file holds no 512-byte "
         "trainer"},
    };
    // Both programs have to refuse each file with the same words, although only zorvan4 compares a
    // cartridge with a compiled image.
    for (const auto &c : cases) {
        program_test::write_bytes(dir + "/" + c.name, c.bytes);
        for (const char *program : {"zorvan4", "rez_interp"}) {
            run_result r = run(program_test::program_path(program), {c.name, "--frames", "2"}, dir);
            EXPECT_EQ(r.code, 2) << c.name << " " << program;
            EXPECT_EQ(r.err, load_failure(c.reason)) << c.name << " " << program;
        }
    }
    // A path that does not exist and a path that is a folder each have their own reason, so
    // neither is mistaken for an empty cartridge.
    run_result missing = run(program_test::program_path("rez_interp"), {"missing.nes", "--frames", "2"}, dir);
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(missing.err, load_failure("no such file"));
    ::mkdir((dir + "/folder.nes").c_str(), 0777);
    run_result folder = run(program_test::program_path("rez_interp"), {"folder.nes", "--frames", "2"}, dir);
    EXPECT_EQ(folder.code, 2);
    EXPECT_EQ(folder.err, load_failure("not a readable regular file"));
}

TEST(ProgramStart, BatterySaveIsLoadedAndWrittenWhole)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("start_battery");
    program_test::write_bytes(dir + "/battery.nes", program_test::battery_standin());
    // A missing save: fresh battery RAM, and the file exists afterwards with the region's size.
    run_result first = run(program_test::program_path("rez_interp"),
                           {"battery.nes", "--frames", "30", "--save-file", "game.sav"}, dir);
    // The later steps build on the file this run leaves, so a failure ends the test.
    ASSERT_EQ(first.code, 0) << first.err;
    std::vector<uint8_t> saved = program_test::read_bytes(dir + "/game.sav");
    ASSERT_EQ(saved.size(), 8192u);
    // The next run loads it (a file of the right size is accepted) and writes it again.
    run_result second = run(program_test::program_path("rez_interp"),
                            {"battery.nes", "--frames", "30", "--save-file", "game.sav"}, dir);
    EXPECT_EQ(second.code, 0) << second.err;
    // Only the size is compared, since the game may change its battery RAM while it runs.
    EXPECT_EQ(program_test::read_bytes(dir + "/game.sav").size(), 8192u);
    // --no-save neither reads nor writes.
    run_result none = run(program_test::program_path("rez_interp"),
                          {"battery.nes", "--frames", "3", "--save-file", "other.sav", "--no-save"}, dir);
    EXPECT_EQ(none.code, 0) << none.err;
    // --no-save wins over the --save-file given with it: no file appears at that path.
    EXPECT_FALSE(program_test::exists(dir + "/other.sav"));
}

TEST(ProgramStart, WrongSizedSavesAreRefusedBeforePowerOn)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("start_battery_size");
    program_test::write_bytes(dir + "/battery.nes", program_test::battery_standin());
    // One byte too few, one too many, and none. The empty file matters because it must not pass
    // for a missing save, which would start with fresh RAM.
    for (size_t size : {8191u, 8193u, 0u}) {
        std::vector<uint8_t> bytes(size, 0x5A);
        program_test::write_bytes(dir + "/bad.sav", bytes);
        run_result r = run(program_test::program_path("rez_interp"),
                           {"battery.nes", "--frames", "3", "--save-file", "bad.sav"}, dir);
        EXPECT_EQ(r.code, 2) << size;
        EXPECT_EQ(r.err, "invalid save bad.sav: expected exactly 8192 bytes\n") << size;
        EXPECT_EQ(r.out, "") << size; // the machine never powered on
        // The 0x5A filling makes it visible if the run wrote its own RAM over the file or cut it
        // to size.
        EXPECT_EQ(program_test::read_bytes(dir + "/bad.sav"), bytes) << "the refused file is left alone";
    }
    // A cartridge without battery storage refuses a save file.
    run_result plain = run(program_test::program_path("zorvan4"),
                           {program_test::standin_path(), "--frames", "3", "--save-file", "plain.sav"}, dir);
    EXPECT_EQ(plain.code, 2);
    EXPECT_EQ(plain.err, "save region 0 has no nonvolatile storage\n");
}

TEST(ProgramStart, SavePathThatIsTheRomIsRefused)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("start_battery_alias");
    program_test::write_bytes(dir + "/battery.nes", program_test::battery_standin());
    ::mkdir((dir + "/sub").c_str(), 0777);
    // The symbolic link is another path to the ROM, which resolving the path uncovers. The hard
    // link is an equal second name of the same file, so only the file's identity, not its path,
    // gives it away.
    ASSERT_EQ(::symlink((dir + "/battery.nes").c_str(), (dir + "/link.sav").c_str()), 0);
    ASSERT_EQ(::link((dir + "/battery.nes").c_str(), (dir + "/hard.sav").c_str()), 0);
    const std::vector<uint8_t> rom = program_test::read_bytes(dir + "/battery.nes");
    // The second alias needs the folder "sub" to exist, or the path would not resolve. On a
    // case-sensitive file system BATTERY.NES names no file at all, so its refusal means that names
    // differing only in case count as the same.
    for (const char *alias : {"battery.nes", "./sub/../battery.nes", "BATTERY.NES", "link.sav", "hard.sav"}) {
        run_result r =
            run(program_test::program_path("rez_interp"), {"battery.nes", "--frames", "3", "--save-file", alias}, dir);
        EXPECT_EQ(r.code, 2) << alias;
        EXPECT_EQ(r.err, "save files must be different from the ROM image\n") << alias;
    }
    // The ROM was read before the runs, so this shows that none of the five wrote to it.
    EXPECT_EQ(program_test::read_bytes(dir + "/battery.nes"), rom);
}

TEST(ProgramStart, UnwritableSaveFolderEndsWithExitCode2)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("start_battery_unwritable");
    program_test::write_bytes(dir + "/battery.nes", program_test::battery_standin());
    // /proc takes no new files, whoever runs the test.
    run_result r = run(program_test::program_path("rez_interp"),
                       {"battery.nes", "--frames", "3", "--save-file", "/proc/rez-battery-test.sav"}, dir);
    EXPECT_EQ(r.code, 2);
    // The program promises that an earlier save is kept when the new one cannot be written.
    EXPECT_EQ(r.err, "cannot write save /proc/rez-battery-test.sav; previous file retained\n");
    // The summary shows that the failure came at the save and not before the frames ran. The space
    // after the 3 keeps a number such as 30 from matching.
    EXPECT_NE(r.out.find("frames=3 "), std::string::npos) << "the run itself went on";
}

} // namespace

namespace {

// A display number no X server serves here: neither its socket nor its lock file exists.
std::string dead_display()
{
    // Tries the hundred numbers from 917 to 1016 and takes the first that has neither file. When
    // all are in use the result is empty, which the caller must check: an empty DISPLAY stands for
    // "none" in its table.
    for (int n = 917; n < 1017; n++) {
        const std::string number = std::to_string(n);
        if (!program_test::exists("/tmp/.X11-unix/X" + number) && !program_test::exists("/tmp/.X" + number + "-lock"))
            return ":" + number;
    }
    return "";
}

// A window run started where no display is, or where the display named cannot be opened (a
// server that has gone: SDL would fall back to drawing off screen): every program and start
// path says so in one line and exits with code 2 within seconds, small in memory (it never
// builds the launcher or a window on a surface nobody sees); a headless run needs no display.
TEST(ProgramStart, NoDisplayIsSaidAtOnce)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("start_no_display");
    const std::string dead = dead_display();
    ASSERT_FALSE(dead.empty()) << "every display number from :917 to :1016 is served";
    // The children inherit this process's environment, so a display or driver set on the test
    // machine would change what they do. Each variable is cleared first and then set case by case.
    const char *const cleared[] = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "PELNOR_NO_LAUNCHER"};
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char *name : cleared) {
        // The value is copied before unsetenv, after which the pointer from getenv may no longer
        // be used. A variable that was not set is not recorded and so stays unset at the end.
        if (const char *v = getenv(name))
            saved.emplace_back(name, v);
        unsetenv(name);
    }
    const std::string unset = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    const std::string gone = "no display: DISPLAY=" + dead + " cannot be opened";
    // Eight cases: two programs, each with and without the launcher, each with no display and with
    // one that cannot be opened. rez_interp gets no cartridge when the launcher comes first, and a
    // cartridge with --hidden when it does not.
    const struct {
        const char *program;
        std::vector<std::string> args;
        const char *launcher; // PELNOR_NO_LAUNCHER, or null for the default (the launcher first)
        std::string display;  // DISPLAY, or empty for none
        std::string why;
    } cases[] = {
        {"zorvan4", {program_test::standin_path()}, nullptr, "", unset},
        {"zorvan4", {program_test::standin_path()}, "1", "", unset},
        {"rez_interp", {}, nullptr, "", unset},
        {"rez_interp", {program_test::standin_path(), "--hidden"}, "1", "", unset},
        {"zorvan4", {program_test::standin_path()}, nullptr, dead, gone},
        {"zorvan4", {program_test::standin_path()}, "1", dead, gone},
        {"rez_interp", {}, nullptr, dead, gone},
        {"rez_interp", {program_test::standin_path(), "--hidden"}, "1", dead, gone},
    };
    for (const auto &c : cases) {
        // Settings stay in this process from one case to the next, so a case without a value has
        // to remove what the case before it set.
        if (c.launcher)
            setenv("PELNOR_NO_LAUNCHER", c.launcher, 1);
        else
            unsetenv("PELNOR_NO_LAUNCHER");
        if (c.display.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", c.display.c_str(), 1);
        // spawn is used instead of run because wait4 below also returns the child's resource
        // usage, which the memory check needs.
        pid_t pid = program_test::spawn(program_test::program_path(c.program), c.args, dir);
        ASSERT_GT(pid, 0);
        int status = 0;
        struct rusage usage {};
        bool ended = false;
        for (int i = 0; i < 1000 && !ended; i++) { // 20 s at most
            // With WNOHANG wait4 returns 0 while the child runs, and fills in status and usage
            // once it has ended. 1000 rounds of 20 ms make the 20 seconds.
            ended = ::wait4(pid, &status, WNOHANG, &usage) == pid;
            if (!ended)
                ::usleep(20000);
        }
        // A child that hangs is killed and then waited for, so that it is not left behind and does
        // not write into the folder during the next case. Its status is then a signal, so the exit
        // code check fails too.
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
        }
        const std::string err = program_test::read_text(dir + "/.stderr");
        const std::string what = std::string(c.program) + " DISPLAY=" + c.display;
        EXPECT_TRUE(ended) << what << ": still running after 20 s without a display; " << err;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << what << ": " << err;
        // Linux gives ru_maxrss in KiB, so the limit is 100 * 1024 KiB = 100 MiB.
        EXPECT_LT(usage.ru_maxrss, 100 * 1024) << what << ": peak memory in KiB";
        const std::string said =
            "cannot show a window (" + c.why + "); to run without one, give a headless option such as --frames N\n";
        // With no display named, the program's line must be all there is on standard error.
        if (c.display.empty()) {
            EXPECT_EQ(err, said) << what;
        } else {
            // The display libraries may say what they tried before (libwayland without
            // XDG_RUNTIME_DIR does): the program's own line is the last, and said once.
            EXPECT_TRUE(err.size() >= said.size() && err.compare(err.size() - said.size(), said.size(), said) == 0 &&
                        (err.size() == said.size() || err[err.size() - said.size() - 1] == '\n'))
                << what << ": " << err;
            EXPECT_EQ(err.find("cannot show a window"), err.rfind("cannot show a window")) << what << ": " << err;
        }
    }
    // The last case leaves both variables set, and the headless run has to start with no display
    // at all. WAYLAND_DISPLAY and SDL_VIDEODRIVER are still cleared from the beginning.
    unsetenv("DISPLAY");
    unsetenv("PELNOR_NO_LAUNCHER");
    run_result headless =
        run(program_test::program_path("zorvan4"), {program_test::standin_path(), "--frames", "3"}, dir);
    EXPECT_EQ(headless.code, 0) << headless.err;
    // Tests of one binary can share a process, so the variables found at the start are put back
    // for those that follow.
    for (const auto &v : saved)
        setenv(v.first.c_str(), v.second.c_str(), 1);
}

} // namespace
