// The built programs' readers and option values under careless use: scripts that are folders,
// FIFOs, endless devices or far too large are refused (exit 2) and never hang the run; the
// merged miss log is replaced in one step; --tcp values that name no port say so.
#include "program_signal_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

TEST(ProgramReaders, ScriptsMustBeRegularFilesOfSaneSize)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("readers_scripts");
    ::mkdir((dir + "/folder").c_str(), 0777);
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    {
        int fd = ::open((dir + "/huge.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, (off_t)65 << 20), 0); // sparse: no disk space used
        ::close(fd);
    }
    const struct {
        const char *option;
        std::vector<std::string> extra;
        const char *message; // followed by the path
    } readers[] = {
        {"--input", {}, "cannot read "},
        {"--zapper-input", {"--zapper-port", "2"}, "cannot read Zapper input "},
    };
    const struct {
        const char *name;
        const char *why; // after the name
    } targets[] = {
        {"folder", ": not a regular file (a folder, a device or a pipe)\n"},
        {"fifo", ": not a regular file (a folder, a device or a pipe)\n"},
        {"/dev/zero", ": not a regular file (a folder, a device or a pipe)\n"},
        {"huge.txt", ": larger than 64 MiB, too large for a script\n"},
    };
    for (const auto &reader : readers) {
        for (const auto &t : targets) {
            const char *target = t.name;
            std::vector<std::string> args = {program_test::standin_path(), "--frames", "2", reader.option, target};
            args.insert(args.end(), reader.extra.begin(), reader.extra.end());
            program_test::background b = program_test::start(program_test::program_path("zorvan4"), args, dir);
            ASSERT_GT(b.pid, 0);
            program_test::run_result r = program_test::finish(b, 60); // a hang is killed and fails below
            EXPECT_EQ(r.code, 2) << reader.option << " " << target << ": " << r.err;
            EXPECT_NE(r.err.find(std::string(reader.message) + target + t.why), std::string::npos)
                << reader.option << " " << target << ": " << r.err;
        }
    }
}

TEST(ProgramReaders, MissLogIsReplacedNotRewrittenInPlace)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("readers_miss_log");
    const std::string earlier = "# earlier runs\n4k:00:8000 5\n";
    std::ofstream(dir + "/miss.txt", std::ios::binary) << earlier;
    // A second name of the same file shows whether the file was written in place.
    ASSERT_EQ(::link((dir + "/miss.txt").c_str(), (dir + "/other-name.txt").c_str()), 0);
    program_test::run_result r =
        program_test::run(program_test::program_path("zorvan4"),
                          {program_test::standin_path(), "--frames", "2", "--miss-log", "miss.txt"}, dir);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(program_test::read_text(dir + "/other-name.txt"), earlier);
    const std::string merged = program_test::read_text(dir + "/miss.txt");
    EXPECT_NE(merged.find("4k:00:8000 "), std::string::npos) << merged;
}

TEST(ProgramReaders, TcpValuesThatNameNoPortSaySo)
{
    PROGRAM_REQUIRE_BUILT();
    const std::string dir = program_test::scratch_dir("readers_tcp");
    // A value that is no number, or past the last port, is refused before anything starts;
    // 0 and a negative number have their meanings and are said.
    const struct {
        const char *value;
        int code;
        const char *line;
    } cases[] = {
        {"abc", 2, "--tcp: \"abc\" is not a whole number from -2147483648 to 65535\n"},
        {"70000", 2, "--tcp: \"70000\" is not a whole number from -2147483648 to 65535\n"},
        {"12x", 2, "--tcp: \"12x\" is not a whole number from -2147483648 to 65535\n"},
        {"0", 0, "--tcp 0: no port; the control port opens only through PELNOR_REZ_TCP or debug.ini\n"},
        {"-1", 0, "--tcp -1: the control port stays closed\n"},
    };
    for (const auto &c : cases) {
        program_test::run_result r =
            program_test::run(program_test::program_path("zorvan4"),
                              {program_test::standin_path(), "--frames", "1", "--tcp", c.value}, dir);
        EXPECT_EQ(r.code, c.code) << c.value << ": " << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << c.value << ": " << r.err;
    }
    program_test::run_result fine = program_test::run(
        program_test::program_path("zorvan4"), {program_test::standin_path(), "--frames", "1", "--tcp", "4370"}, dir);
    EXPECT_EQ(fine.err.find("--tcp"), std::string::npos) << fine.err;
}

} // namespace
