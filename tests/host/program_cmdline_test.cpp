// The program's command line as a user meets it: every refused option value, unknown words,
// missing values and the usage text, each with its exact line and exit code 2.
#include "program_run.h"

#include <string>
#include <vector>

namespace {

using program_test::run;

struct refused_case {
    std::vector<std::string> args; // after the cartridge path
    const char *line;              // the whole of standard error
};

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
    {{"--bogus"}, "unknown argument: --bogus\n"},
    {{"second.nes"}, "unknown argument: second.nes\n"},
    {{"--frames"}, "unknown argument: --frames\n"},
    {{"--spam", "1"}, "unknown argument: --spam\n"},
    {{"--desktop-shortcut"}, "This launcher build does not provide shortcut creation.\n"},
    {{"--steam-shortcut"}, "This launcher build does not provide shortcut creation.\n"},
};

TEST(ProgramCmdline, RefusedOptionsPrintTheirLineAndExit2)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("cmdline_refused");
    for (const refused_case &c : k_refused) {
        std::vector<std::string> args = {program_test::standin_path(), "--headless"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        program_test::run_result r = run(program_test::program_path("zorvan4"), args, dir);
        EXPECT_EQ(r.code, 2) << c.args[0];
        EXPECT_EQ(r.err, c.line) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0]; // nothing started
    }
}

TEST(ProgramCmdline, FirstErrorEndsTheParse)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("cmdline_first_error");
    program_test::run_result r =
        run(program_test::program_path("zorvan4"), {"--region", "moon", "--bogus", "--zapper-port", "9"}, dir);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "--region: ntsc or pal\n");
}

TEST(ProgramCmdline, AcceptedValuesAtTheirEdges)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("cmdline_accepted");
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
        {"--spam-seed", "junk"},
        {"--no-save"},
        {"--interp-only"},
    };
    for (const std::vector<std::string> &a : accepted) {
        std::vector<std::string> args = {program_test::standin_path(), "--frames", "0"};
        args.insert(args.end(), a.begin(), a.end());
        program_test::run_result r = run(program_test::program_path("zorvan4"), args, dir);
        // Parsing succeeded: the machine powered on and the summary reports zero frames.
        EXPECT_NE(r.out.find("frames=0 "), std::string::npos) << a[0] << "\n" << r.err;
        EXPECT_EQ(r.code, 0) << a[0] << "\n" << r.err;
    }
}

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

TEST(ProgramCmdline, UsageTextByteForByte)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("cmdline_usage");
    for (const char *name : {"zorvan4", "rez_interp"}) {
        const std::string program = program_test::program_path(name);
        program_test::run_result r = run(program, {"--headless", "--frames", "10"}, dir);
        char expected[4096];
        std::snprintf(expected, sizeof expected, k_usage, program.c_str());
        EXPECT_EQ(r.code, 2) << name;
        EXPECT_EQ(r.err, expected) << name;
    }
}

// --help and -h, alone or after other words, print the usage text to standard output and end
// the run with exit code 0 (a help request is not an error); the word as an option's value is
// that value.
TEST(ProgramCmdline, HelpPrintsTheUsageToStandardOutput)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("cmdline_help");
    const std::vector<std::vector<std::string>> asks = {
        {"--help"}, {"-h"}, {"--frames", "10", "--help"}, {program_test::standin_path(), "-h"}};
    for (const char *name : {"zorvan4", "rez_interp"}) {
        const std::string program = program_test::program_path(name);
        char expected[4096];
        std::snprintf(expected, sizeof expected, k_usage, program.c_str());
        for (const std::vector<std::string> &a : asks) {
            program_test::run_result r = run(program, a, dir);
            EXPECT_EQ(r.code, 0) << name << " " << a.back() << "\n" << r.err;
            EXPECT_EQ(r.out.substr(0, r.out.find("[path]")), expected) << name << " " << a.back();
            EXPECT_EQ(r.err, "") << name << " " << a.back();
        }
    }
    // As the value of --spam-seed, "-h" is that value: the run goes on (zero frames).
    program_test::run_result r = run(program_test::program_path("zorvan4"),
                                     {program_test::standin_path(), "--frames", "0", "--spam-seed", "-h"}, dir);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("frames=0 "), std::string::npos) << r.out;
}

} // namespace
