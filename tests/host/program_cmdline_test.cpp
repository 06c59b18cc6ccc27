// The program's command line as a user meets it: every refused option value, unknown words,
// missing values and the usage text, each with its exact line and exit code 2.
#include "program_run.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

using program_test::run;

// The second line after a word the program does not know.
#define HELP_POINTER "Run \"zorvan4 --help\" to see what each option does.\n"

// One command line the program must refuse. The test puts the cartridge path and --headless before
// args, and compares line with standard error as a whole, so an extra message fails too.
struct refused_case {
    std::vector<std::string> args; // after the cartridge path
    const char *line;              // the whole of standard error
};

// Rows go by kind of refusal. Options with a fixed form print that form; number options quote the
// value they were given and name their range, as with 4294967296, one above the largest
// --spam-seed. --spam takes two values, so "--spam 1" lacks one. With --frames N the last frame is
// N - 1, so asking for frame 5 of 5 is already refused. In those rows --frames may come after the
// option it limits, so that check can only be made once the whole line is read.
const refused_case k_refused[] = {
    {{"--ram-init", "some"}, "--ram-init: zeros, ones or pattern\n"},
    {{"--zapper-port", "3"}, "--zapper-port: 0, 1 or 2\n"},
    {{"--zapper-port", "10"}, "--zapper-port: 0, 1 or 2\n"},
    {{"--region", "dendy"}, "--region: ntsc or pal\n"},
    {{"--extra-scanlines", "263"}, "--extra-scanlines: 0..262\n"},
    {{"--extra-scanlines", "-1"}, "--extra-scanlines: 0..262\n"},
    {{"--extra-scanlines", "12abc"}, "--extra-scanlines: 0..262\n"},
    {{"--console", "pc"}, "--console: nes, famicom or default\n"},
    {{"--ring-out", "ring.bin"},
     "--ring-out: this is a player build without the event ring; use a development build\n"},
    {{"--frame-log-at", "later"}, "--frame-log-at: vblank or mesen\n"},
    {{"--frame-log-frames", "5:4"}, "--frame-log-frames: expected FIRST:LAST\n"},
    {{"--frame-log-frames", "5:"}, "--frame-log-frames: expected FIRST:LAST\n"},
    {{"--frame-log-frames", "-1:4"}, "--frame-log-frames: expected FIRST:LAST\n"},
    {{"--ring-frames", "9:2"}, "--ring-frames: expected FIRST:LAST\n"},
    {{"--fds-boot-disk", "Z"}, "--fds-boot-disk: none or a side\n"},
    {{"--fds-event", "10:dance"}, "--fds-event: FRAME:eject, FRAME:insert[=SIDE] or FRAME:select=SIDE\n"},
    {{"--fds-event", "-3:eject"}, "--fds-event: FRAME:eject, FRAME:insert[=SIDE] or FRAME:select=SIDE\n"},
    {{"--fds-event", "4:select"}, "--fds-event: FRAME:eject, FRAME:insert[=SIDE] or FRAME:select=SIDE\n"},
    {{"--fds-profile", "fast"}, "--fds-profile: mesen, mesen2 or hardware\n"},
    {{"--fds-crc", "none"}, "--fds-crc: computed or mesen\n"},
    {{"--fds-write-at", "tail"}, "--fds-write-at: head or mesen\n"},
    {{"--present-size", "0x240"}, "--present-size: WxH\n"},
    {{"--present-size", "wide"}, "--present-size: WxH\n"},
    {{"--replay-video", "1,2,3"}, "--replay-video: MODE,WIDTH,DRAWABLE_W,DRAWABLE_H\n"},
    {{"--replay-video", "-1,2,3,4"}, "--replay-video: MODE,WIDTH,DRAWABLE_W,DRAWABLE_H\n"},
    {{"--replay-video", "1,2,3,4x"}, "--replay-video: MODE,WIDTH,DRAWABLE_W,DRAWABLE_H\n"},
    {{"--replay-view", "2a"}, "--replay-view: nonnegative view mode\n"},
    {{"--replay-view", "-2"}, "--replay-view: nonnegative view mode\n"},
    {{"--save-state", "ten:file"}, "--save-state: FRAME:FILE\n"},
    {{"--save-state", "10:"}, "--save-state: FRAME:FILE\n"},
    {{"--save-state", "-1:x.st"}, "--save-state: FRAME:FILE\n"},
    {{"--bogus"}, "unknown argument: --bogus\n" HELP_POINTER},
    {{"second.nes"}, "unknown argument: second.nes\n" HELP_POINTER},
    {{"--frames"}, "--frames needs a value\n" HELP_POINTER},
    {{"--spam", "1"}, "--spam needs a value\n" HELP_POINTER},
    {{"--state-out", "s.bin", "--state-frame"}, "--state-frame needs a value\n" HELP_POINTER},
    // Numbers: the whole value a number within the option's range.
    {{"--frames", "abc"}, "--frames: \"abc\" is not a whole number from 0 to 2147483647\n"},
    {{"--frames", "-5"}, "--frames: \"-5\" is not a whole number from 0 to 2147483647\n"},
    {{"--frames", "10x"}, "--frames: \"10x\" is not a whole number from 0 to 2147483647\n"},
    {{"--frames", " 10"}, "--frames: \" 10\" is not a whole number from 0 to 2147483647\n"},
    {{"--frames", "99999999999"}, "--frames: \"99999999999\" is not a whole number from 0 to 2147483647\n"},
    {{"--frames", ""}, "--frames: \"\" is not a whole number from 0 to 2147483647\n"},
    {{"--trace-frame", "-2"}, "--trace-frame: \"-2\" is not a whole number from 0 to 2147483647\n"},
    {{"--state-frame", "x"}, "--state-frame: \"x\" is not a whole number from 0 to 2147483647\n"},
    {{"--mem-frame", "1.5"}, "--mem-frame: \"1.5\" is not a whole number from 0 to 2147483647\n"},
    {{"--shot-every", "-1"}, "--shot-every: \"-1\" is not a whole number from 0 to 2147483647\n"},
    {{"--present-every", "often"}, "--present-every: \"often\" is not a whole number from 0 to 2147483647\n"},
    {{"--barcode-frame", "-1"}, "--barcode-frame: \"-1\" is not a whole number from 0 to 2147483647\n"},
    {{"--barcode-module-cycles", "0"}, "--barcode-module-cycles: \"0\" is not a whole number from 1 to 4294967295\n"},
    {{"--spam-seed", "junk"}, "--spam-seed: \"junk\" is not a whole number from 0 to 4294967295\n"},
    {{"--spam-seed", "4294967296"}, "--spam-seed: \"4294967296\" is not a whole number from 0 to 4294967295\n"},
    {{"--spam", "x", "1"}, "--spam: \"x\" is not a whole number from 0 to 2147483647\n"},
    {{"--spam", "1", "-1"}, "--spam: \"-1\" is not a whole number from 0 to 2147483647\n"},
    {{"--align", "9"}, "--align: \"9\" is not a whole number from 0 to 4\n"},
    {{"--align", "one"}, "--align: \"one\" is not a whole number from 0 to 4\n"},
    {{"--scale", "0"}, "--scale: \"0\" is not a whole number from 1 to 8\n"},
    {{"--scale", "2x"}, "--scale: \"2x\" is not a whole number from 1 to 8\n"},
    {{"--exit-after", "-3"}, "--exit-after: \"-3\" is not a whole number from 0 to 2147483647\n"},
    {{"--tcp", "port"}, "--tcp: \"port\" is not a whole number from -2147483648 to 65535\n"},
    {{"--tcp", "70000"}, "--tcp: \"70000\" is not a whole number from -2147483648 to 65535\n"},
    {{"--present-size", "640x480junk"}, "--present-size: WxH\n"},
    {{"--replay-view", "99999999999"}, "--replay-view: nonnegative view mode\n"},
    // Outputs at a frame the run never reaches (frames 0 to 9 with --frames 10).
    {{"--frames", "10", "--save-state", "10:F"},
     "--save-state 10:F: the run ends after frame 9 (--frames 10 runs frames 0 to 9), so frame 10 is never "
     "reached; ask for a frame below 10 or run more frames\n"},
    {{"--state-frame", "50", "--state-out", "s.bin", "--frames", "10"},
     "--state-frame 50: the run ends after frame 9 (--frames 10 runs frames 0 to 9), so frame 50 is never "
     "reached; ask for a frame below 10 or run more frames\n"},
    {{"--trace-frame", "50", "--trace-out", "t.txt", "--frames", "20"},
     "--trace-frame 50: the run ends after frame 19 (--frames 20 runs frames 0 to 19), so frame 50 is never "
     "reached; ask for a frame below 20 or run more frames\n"},
    {{"--mem-frame", "5", "--mem-out", "m.bin", "--frames", "5"},
     "--mem-frame 5: the run ends after frame 4 (--frames 5 runs frames 0 to 4), so frame 5 is never "
     "reached; ask for a frame below 5 or run more frames\n"},
    {{"--desktop-shortcut"}, "This launcher build does not provide shortcut creation.\n"},
    {{"--steam-shortcut"}, "This launcher build does not provide shortcut creation.\n"},
};

// Runs the program once for each row and checks the three things a caller sees: exit code,
// standard error and standard output. The checks do not stop the test, so one run shows every row
// that fails, named by its first argument.
TEST(ProgramCmdline, RefusedOptionsPrintTheirLineAndExit2)
{
    PROGRAM_REQUIRE_BUILT();
    // All rows share this directory. A file left by one row would also fail the rows after it, so
    // the first failure names the row that wrote it.
    const std::string dir = program_test::scratch_dir("cmdline_refused");
    for (const refused_case &c : k_refused) {
        // The cartridge path is there so that the row's own error is reached: with --headless and
        // no cartridge the program prints the usage text instead, as UsageTextByteForByte shows.
        std::vector<std::string> args = {program_test::standin_path(), "--headless"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        program_test::run_result r = run(program_test::program_path("zorvan4"), args, dir);
        EXPECT_EQ(r.code, 2) << c.args[0];
        EXPECT_EQ(r.err, c.line) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0]; // nothing started
        // Nothing was written for an output the run could not reach.
        for (const char *file : {"s.bin", "t.txt", "m.bin", "F"})
            EXPECT_FALSE(program_test::exists(dir + "/" + file)) << c.args[0] << " " << file;
    }
}

// The command line holds three mistakes, a bad region, an unknown word and a bad port, and only
// the first is reported. No cartridge is named either, yet neither the usage text nor the help
// pointer appears: a refused value ends the run before the program looks for a cartridge.
TEST(ProgramCmdline, FirstErrorEndsTheParse)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("cmdline_first_error");
    program_test::run_result r =
        run(program_test::program_path("zorvan4"), {"--region", "moon", "--bogus", "--zapper-port", "9"}, dir);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "--region: ntsc or pal\n");
}

// The counterpart of the refused table: values at or just inside the limits must pass. A limit
// moved by one in the program shows up here or there, as with 262 accepted and 263 refused for
// --extra-scanlines.
TEST(ProgramCmdline, AcceptedValuesAtTheirEdges)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("cmdline_accepted");
    // Edges taken from the ranges: 0 and 262, a frame range of a single frame (5:5 and 0:0),
    // 4294967295 as the largest seed, 1 as the smallest barcode module and 8 as the largest scale.
    // The --fds-hle text is no known mode and x.ips is not made by this test, so those rows show
    // that the parser takes such values as they are given.
    const std::vector<std::vector<std::string>> accepted = {
        {"--zapper-port", "0"},
        {"--extra-scanlines", "262"},
        {"--frame-log-frames", "5:5"},
        {"--fds-hle", "anything at all"},
        {"--fds-import-ips", "x.ips"},
        {"--ring-frames", "0:0"},
        {"--present-size", "640x480"},
        {"--console", "famicom"},
        {"--ram-init", "ones"},
        {"--fds-event", "3:insert=1B"},
        {"--fds-boot-disk", "none"},
        {"--spam-seed", "4294967295"},
        {"--barcode-module-cycles", "1"},
        {"--align", "0"},
        {"--scale", "8"},
        {"--tcp", "-1"},
        {"--exit-after", "0"},
        {"--no-save"},
        {"--interp-only"},
    };
    for (const std::vector<std::string> &a : accepted) {
        // Zero frames keep each run short while the program still goes through its start and its
        // summary. The row's options come last, after --frames has been given its value.
        std::vector<std::string> args = {program_test::standin_path(), "--frames", "0"};
        args.insert(args.end(), a.begin(), a.end());
        program_test::run_result r = run(program_test::program_path("zorvan4"), args, dir);
        // Parsing succeeded: the machine powered on and the summary reports zero frames.
        EXPECT_NE(r.out.find("frames=0 "), std::string::npos) << a[0] << "\n" << r.err;
        // Checked beside the summary text, because a run could print its summary and still end
        // with an error. Standard error is added to the message to show why a value was turned
        // down.
        EXPECT_EQ(r.code, 0) << a[0] << "\n" << r.err;
    }
}

// A printf format and not plain text: the single %s takes the program's path, and a percent sign
// added to the text would have to be doubled. Both programs print this same text, so a change to
// the usage has to be made here byte for byte, spaces and line ends included.
const char k_usage[] = "usage: %s <rom.nes | disk.fds> [--interp-only] [--align N] [--scale N]\n"
                       "       [--save-file FILE] (raw battery RAM/EEPROM, loaded and atomically saved)\n"
                       "       [--datach-save-file FILE] (shared internal EEPROM)\n"
                       "       [--barcode DIGITS --barcode-frame N --barcode-module-cycles N]\n"
                       "       headless: [--frames N] [--acccoin] [--hash-out FILE]\n"
                       "       [--spam PAGE ROW] [--spam-seed N] [--spam-no-dpad] [--input FILE]\n"
                       "       [--trace-frame N --trace-out FILE] [--state-frame N --state-out FILE]\n"
                       "       [--miss-log FILE] [--capture-log FILE] [--ram-view-list FILE]\n"
                       "       [--screenshot FILE [--shot-every N]] [--wav-out FILE]\n"
                       "       [--console nes|famicom|default]\n"
                       "       [--frame-log FILE [--frame-log-frames A:B]] [--ring-out FILE [--ring-frames A:B]]\n"
                       "       FDS: [--fds-bios FILE] [--fds-boot-disk none|SIDE] [--fds-event F:ACTION]\n"
                       "            [--fds-profile mesen|mesen2|hardware] [--fds-crc computed|mesen]\n"
                       "            [--fds-crc-check] [--fds-write-protect] [--fds-write-at head|mesen]\n"
                       "            [--save-file FILE | --no-save] [--fds-import-ips FILE] [--fds-export-ips FILE]\n"
                       "            [--fds-hle auto-swap,fast-load|all|off] [--realtime]\n"
                       "       [--save-state F:FILE] [--load-state FILE] [--mods-root DIR]\n"
                       "       [--region ntsc|pal] (game default, or NES 2.0 header)\n"
                       "       [--extra-scanlines N] MMC1/UxROM/MMC3 CPU budget enhancement, 0..262 (0: stock)\n"
                       "       [--zapper-port N] [--zapper-input FILE] FRAME X Y TRIGGER schedule\n"
                       "       window: [--pause-unfocused] [--tcp PORT] [--config FILE]\n"
                       "       [--present-out FILE [--present-every N] [--present-size WxH]]\n";

// Both programs are started without a cartridge. --headless matters here: without any arguments
// they open the launcher, as their help says, while a headless run has nothing to play and ends
// with the usage text and code 2.
TEST(ProgramCmdline, UsageTextByteForByte)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("cmdline_usage");
    for (const char *name : {"zorvan4", "rez_interp"}) {
        // The usage line names the program by this full path, while the line after it, which
        // points to the help, uses the bare name. So the path fills the format and name is added
        // separately below.
        const std::string program = program_test::program_path(name);
        program_test::run_result r = run(program, {"--headless", "--frames", "10"}, dir);
        // Must hold the whole usage text with the path put in. snprintf would cut a longer text,
        // and the comparison would then fail although the program printed the right thing.
        char expected[4096];
        std::snprintf(expected, sizeof expected, k_usage, program.c_str());
        EXPECT_EQ(r.code, 2) << name;
        // The usage text, then where a person reads more.
        EXPECT_EQ(r.err, std::string(expected) + "Run \"" + name + " --help\" to see what each option does.\n") << name;
    }
}

// Every option of the command line, as the help text must name it.
const char *const k_every_option[] = {
    "--spam",
    "--spam-seed",
    "--spam-no-dpad",
    "--input",
    "--window-input",
    "--datach-save-file",
    "--barcode",
    "--barcode-frame",
    "--barcode-module-cycles",
    "--save-file",
    "--align",
    "--ram-init",
    "--scale",
    "--headless",
    "--frames",
    "--zapper-port",
    "--zapper-input",
    "--region",
    "--extra-scanlines",
    "--acccoin",
    "--hash-out",
    "--trace-frame",
    "--trace-out",
    "--screenshot",
    "--shot-every",
    "--state-frame",
    "--state-out",
    "--wav-out",
    "--console",
    "--mem-frame",
    "--mem-out",
    "--interp-only",
    "--ring-out",
    "--frame-log",
    "--frame-log-at",
    "--ring-frames",
    "--frame-log-frames",
    "--fds-bios",
    "--fds-boot-disk",
    "--fds-event",
    "--fds-profile",
    "--fds-crc",
    "--fds-crc-check",
    "--fds-write-protect",
    "--fds-write-at",
    "--fds-import-ips",
    "--fds-export-ips",
    "--no-save",
    "--fds-hle",
    "--realtime",
    "--present-out",
    "--present-every",
    "--present-size",
    "--replay-video",
    "--replay-view",
    "--save-state",
    "--load-state",
    "--replay-exact",
    "--mods-root",
    "--virtual-pad",
    "--exit-after",
    "--config",
    "--tcp",
    "--hidden",
    "--uncapped",
    "--pause-unfocused",
    "--paused",
    "--miss-log",
    "--capture-log",
    "--ram-view-list",
    "--desktop-shortcut",
    "--steam-shortcut",
    "--launcher",
    "--no-launcher",
    "--skip-launcher",
    "--help",
};

// The help text names option as a word of its own (not as the start of a longer one).
bool names_option(const std::string &text, const std::string &option)
{
    // Tries each place where option occurs until one stands alone. For "--spam" in a text with
    // "--spam-seed" and then "--spam PAGE", the first place is followed by a hyphen and is passed
    // over, and the second is followed by a space and counts. The search goes on one character
    // after the last place, so no occurrence is skipped.
    for (size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
        const size_t end = at + option.size();
        // The end and the start of the text count as spaces, so an option there is accepted and no
        // character outside the text is read.
        const char after = end < text.size() ? text[end] : ' ';
        const char before = at > 0 ? text[at - 1] : ' ';
        // Before the option a space or an opening bracket is required, so one directly after a
        // newline does not count: the help has to indent its options. The cast is needed because
        // isalnum is undefined for negative values, which a plain char may hold.
        if ((before == ' ' || before == '[' || before == '(') && !std::isalnum((unsigned char)after) && after != '-')
            return true;
    }
    return false;
}

// --help and -h, alone or after other words, print the help text to standard output and end the
// run with exit code 0 (a help request is not an error): first what the program is, what it does
// without arguments and with a cartridge, and where its files go; then every option, in groups.
TEST(ProgramCmdline, HelpSaysWhatTheProgramIsThenEveryOptionInGroups)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("cmdline_help");
    // Help is asked for by either spelling, after other options and after a cartridge path. Each
    // form must give the same result, so a request late on the line still wins over starting a
    // run.
    const std::vector<std::vector<std::string>> asks = {
        {"--help"}, {"-h"}, {"--frames", "10", "--help"}, {program_test::standin_path(), "-h"}};
    const struct {
        const char *name;
        const char *first_line;
        const char *no_arguments;
    } programs[] = {
        {"zorvan4", "zorvan4 plays Stand-in cartridge, an NES game, in a window.\n",
         "opens the launcher: choose the cartridge"},
        {"rez_interp", "rez_interp plays any NES cartridge (.nes) or Famicom Disk System image (.fds) on the\n",
         "opens the launcher to choose a cartridge"},
    };
    // Keeps one help text for each program, for the comparison after the loops. Each way of asking
    // overwrites it, so the last one stays.
    std::string texts[2];
    int n = 0;
    for (const auto &p : programs) {
        const std::string program = program_test::program_path(p.name);
        for (const std::vector<std::string> &a : asks) {
            program_test::run_result r = run(program, a, dir);
            EXPECT_EQ(r.code, 0) << p.name << " " << a.back() << "\n" << r.err;
            EXPECT_EQ(r.err, "") << p.name << " " << a.back();
            // Path report lines can follow the help on standard output and are not part of it.
            // When there are none, find gives npos and substr keeps the whole output.
            const std::string help = r.out.substr(0, r.out.find("[path]"));
            // rfind with position 0 looks at the start only, so this is a test that the help
            // begins with the program's own first line.
            EXPECT_EQ(help.rfind(p.first_line, 0), 0u) << p.name << "\n" << help;
            // "NAME   opens the launcher ..." and "NAME CARTRIDGE.nes   plays that cartridge ...".
            bool bare = false, with_cartridge = false;
            // Looks for the two lines that show how to start the program. Both begin with two
            // spaces and the program's name, so the text after the name decides which one it is.
            // The flags gather over all lines, and the order of the two does not matter.
            for (const std::string &line : program_test::lines_of(help)) {
                const std::string head = "  " + std::string(p.name) + " ";
                if (line.rfind(head, 0) != 0)
                    continue;
                // Skips the spaces that line up the columns, so the width of the gap after the
                // name can change without failing the test. A line with nothing after the name is
                // passed over, since compare would throw for a position past the end.
                const size_t text = line.find_first_not_of(' ', head.size());
                if (text == std::string::npos)
                    continue;
                bare = bare || line.compare(text, std::strlen(p.no_arguments), p.no_arguments) == 0;
                // 13 is the length of "CARTRIDGE.nes". The description may stand anywhere after it
                // on the same line.
                with_cartridge = with_cartridge || (line.compare(text, 13, "CARTRIDGE.nes") == 0 &&
                                                    line.find("plays that cartridge") != std::string::npos);
            }
            EXPECT_TRUE(bare) << p.name << "\n" << help;
            EXPECT_TRUE(with_cartridge) << p.name << "\n" << help;
            // Where the files go: the program's own folder, by name.
            EXPECT_NE(help.find("kept in the program's folder, " + std::string(REZ_BINARY_DIR) + "/host/programs.\n"),
                      std::string::npos)
                << help;
            // Each heading is searched for from the place of the one before, so the four must come
            // in this order. When one is missing, at stays where it was and the later headings are
            // still checked, which keeps one gap from failing them all.
            size_t at = 0;
            for (const char *heading :
                 {"\nPlaying:\n", "\nFiles and outputs:\n", "\nOnline:\n", "\nDiagnostics and testing:\n"}) {
                const size_t found = help.find(heading, at);
                EXPECT_NE(found, std::string::npos) << p.name << " " << heading;
                at = found == std::string::npos ? at : found;
            }
            // Both programs must list every option in the table, so an option missing from either
            // help fails here with its name. The table is kept by hand: a new option is checked
            // only once it is added there.
            for (const char *option : k_every_option)
                EXPECT_TRUE(names_option(help, option)) << p.name << " does not list " << option;
            EXPECT_EQ(help.find("usage:"), std::string::npos) << "the developer's list is not the help";
            // Keeps the help within 100 characters a line. The failing line itself is printed, so
            // it can be found and wrapped.
            for (const std::string &line : program_test::lines_of(help))
                EXPECT_LE(line.size(), 100u) << line;
            texts[n] = help;
        }
        // Moves on once for each program, after all ways of asking, so texts[0] is zorvan4's help
        // and texts[1] is rez_interp's. The comparison below takes only the part up to the first
        // blank line, the introduction, because the option lists are largely alike.
        n++;
    }
    // rez_interp describes itself, not the game program.
    EXPECT_NE(texts[0].substr(0, texts[0].find("\n\n")), texts[1].substr(0, texts[1].find("\n\n")));
    // As the value of --fds-hle, "-h" is that value: the run goes on (zero frames).
    program_test::run_result r = run(program_test::program_path("zorvan4"),
                                     {program_test::standin_path(), "--frames", "0", "--fds-hle", "-h"}, dir);
    // The exit code cannot settle it, since a help request ends with 0 as well. The summary of
    // zero frames is what shows that the machine was started and that "-h" was taken as a value.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("frames=0 "), std::string::npos) << r.out;
}

} // namespace
