// The outputs of the built programs never destroy what they would replace: every output option
// given a FIFO, socket, device node, folder or symbolic link, or a name of the ROM image itself,
// is refused with exit code 2 before anything is opened, and the thing at that name is left as
// it was.
#include "program_run.h"
#include "support/special_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using program_test::run;
using program_test::run_result;

// Every option that writes a file, with the words that make it write `target`.
struct output_option {
    // Used in failure messages only; the words passed to the program come from args.
    const char *name;
    std::vector<std::string> (*args)(const std::string &target);
};

// The first entry has a second use: the last test runs it with a fresh name to show that an
// ordinary output is accepted. Whatever stands first must work without further preparation.
const output_option k_outputs[] = {
    {"--hash-out",
     [](const std::string &t) {
         return std::vector<std::string>{"--hash-out", t};
     }},
    {"--trace-out",
     [](const std::string &t) {
         // The trace needs a frame as well as a file. Frame 1 lies within the three frames that
         // run_with asks for, so an output that was not refused would fall due during the run.
         return std::vector<std::string>{"--trace-frame", "1", "--trace-out", t};
     }},
    {"--screenshot",
     [](const std::string &t) {
         return std::vector<std::string>{"--screenshot", t};
     }},
    {"--state-out",
     [](const std::string &t) {
         return std::vector<std::string>{"--state-frame", "1", "--state-out", t};
     }},
    {"--wav-out",
     [](const std::string &t) {
         return std::vector<std::string>{"--wav-out", t};
     }},
    {"--mem-out",
     [](const std::string &t) {
         return std::vector<std::string>{"--mem-frame", "1", "--mem-out", t};
     }},
    {"--frame-log",
     [](const std::string &t) {
         return std::vector<std::string>{"--frame-log", t};
     }},
    {"--miss-log",
     [](const std::string &t) {
         return std::vector<std::string>{"--miss-log", t};
     }},
    {"--capture-log",
     [](const std::string &t) {
         return std::vector<std::string>{"--capture-log", t};
     }},
    {"--ram-view-list",
     [](const std::string &t) {
         return std::vector<std::string>{"--ram-view-list", t};
     }},
    {"--present-out",
     [](const std::string &t) {
         return std::vector<std::string>{"--present-out", t};
     }},
    {"--save-state",
     [](const std::string &t) {
         // Frame and path share one word here, so a target named fifo is passed as "1:fifo". The
         // check has to look at the part behind the colon.
         return std::vector<std::string>{"--save-state", "1:" + t};
     }},
    {"--config",
     [](const std::string &t) {
         return std::vector<std::string>{"--config", t};
     }},
    {"--save-file",
     [](const std::string &t) {
         return std::vector<std::string>{"--save-file", t};
     }},
};

run_result run_with(const std::string &dir, const output_option &o, const std::string &target)
{
    // The names are relative: the program runs in dir and finds both the cartridge and the target
    // there.
    std::vector<std::string> args = {"battery.nes", "--frames", "3"};
    for (const std::string &a : o.args(target))
        args.push_back(a);
    return run(program_test::program_path("rez_interp"), args, dir);
}

TEST(ProgramOutputs, SpecialFilesAreNeverReplaced)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("outputs_special");
    program_test::write_bytes(dir + "/battery.nes", program_test::battery_standin());
    program_test::write_bytes(dir + "/victim.txt", {'k', 'e', 'e', 'p'});
    for (special::kind k : special::all_kinds()) {
        // The test looks at the full path while the program gets the bare name; both mean the same
        // entry because the program runs in dir.
        const std::string target = dir + "/" + special::kind_name(k);
        special::made m;
        special::make(k, target, dir + "/victim.txt", &m);
        // Not every system can make every kind. The reason is printed so that a gap in the
        // coverage can be seen in the log.
        if (!m.skip.empty()) {
            std::printf("[ skipped ] %s: %s\n", special::kind_name(k), m.skip.c_str());
            continue;
        }
        // One special file serves all options in turn without being made again, so the check after
        // each run names the option that replaced it.
        for (const output_option &o : k_outputs) {
            run_result r = run_with(dir, o, special::kind_name(k));
            EXPECT_EQ(r.code, 2) << o.name << " onto " << special::kind_name(k) << ": " << r.err;
            EXPECT_NE(r.err, "") << o.name << " onto " << special::kind_name(k);
            EXPECT_EQ(r.out, "") << o.name << " onto " << special::kind_name(k) << ": refused before power-on";
            EXPECT_EQ(special::what_is(target), special::expected(k)) << o.name;
        }
        // Writing through a symbolic link would leave the link itself as it was and change the
        // file behind it, so the contents are compared too.
        EXPECT_EQ(program_test::read_text(dir + "/victim.txt"), "keep");
    }
}

TEST(ProgramOutputs, NoOutputNamesTheRom)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("outputs_rom");
    program_test::write_bytes(dir + "/battery.nes", program_test::battery_standin());
    ::mkdir((dir + "/sub").c_str(), 0777);
    // A hard link is a second name for the same file, which comparing path texts cannot reveal.
    ASSERT_EQ(::link((dir + "/battery.nes").c_str(), (dir + "/hard.nes").c_str()), 0);
    const std::vector<uint8_t> rom = program_test::read_bytes(dir + "/battery.nes");
    for (const output_option &o : k_outputs) {
        // The aliases are the plain name, a detour through an existing folder, another letter case
        // and the hard link. Where case matters, BATTERY.NES names no existing file, and it has to
        // be refused all the same.
        for (const char *alias : {"battery.nes", "./sub/../battery.nes", "BATTERY.NES", "hard.nes"}) {
            run_result r = run_with(dir, o, alias);
            EXPECT_EQ(r.code, 2) << o.name << " " << alias << ": " << r.err;
            EXPECT_NE(r.err, "") << o.name << " " << alias;
            EXPECT_EQ(r.out, "") << o.name << " " << alias;
        }
        // The bytes are compared after each option, so a damaged cartridge is reported with the
        // option that caused it.
        EXPECT_EQ(program_test::read_bytes(dir + "/battery.nes"), rom) << o.name;
    }
    // The same options are accepted with a fresh name (the check refuses nothing else).
    run_result ok = run_with(dir, k_outputs[0], "fresh.txt");
    // Without this run, a program that refused every output would pass the test.
    EXPECT_EQ(ok.code, 0) << ok.err;
}

} // namespace
