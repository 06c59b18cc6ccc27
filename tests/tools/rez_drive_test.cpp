// The headless driver as a program: its report lines, its option checks and its exit codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/machine_support.h"

namespace {

// Drops the run-time profile report ("HR_" lines) that every machine run prints at exit.
std::string without_profile(const std::string &text)
{
    std::string kept;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(pos, 3, "HR_") != 0)
            kept.append(text, pos, end - pos);
        pos = end;
    }
    return kept;
}

// Runs the driver with the given arguments; returns its exit status and standard output
// without the profile report.
int drive(const std::string &args, std::string *out)
{
    std::string cmd = std::string(REZ_DRIVE_PATH) + " " + args + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    char buf[4096];
    size_t n;
    out->clear();
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out->append(buf, n);
    int status = pclose(p);
    *out = without_profile(*out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RezDrive, InstructionsReportRegistersAndCycles)
{
    std::string out;
    ASSERT_EQ(drive(rez_test::fixture_path("demo") + " --instructions 3 --summary", &out), 0);
    // Power-on sequence (7 cycles), then SEI (2), CLD (2), LDX #$FF (2).
    EXPECT_NE(out.find("cpu pc=8004 a=00 x=FF y=00 s=FD p=A4 jammed=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("cycles=13\n"), std::string::npos) << out;
    EXPECT_NE(out.find("frames=0 frames_cut=0 instructions=3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("result6000=none\n"), std::string::npos) << out;
    EXPECT_NE(out.find("f8=0F\n"), std::string::npos) << out; // power-on RAM pattern
}

TEST(RezDrive, JamFixtureStaysHalted)
{
    std::string out;
    ASSERT_EQ(
        drive(rez_test::fixture_path("jam") + " --instructions 100 --report cpu --report cycles --report f8", &out), 0);
    // Power-on 7, LDA #$42 2, STA $F8 3, JAM 5, then 97 single halted cycles.
    EXPECT_EQ(out, "cpu pc=8004 a=42 x=00 y=00 s=FD p=24 jammed=1\ncycles=114\nf8=42\n");
    ASSERT_EQ(drive(rez_test::fixture_path("jam") + " --frames 2 --report cpu --report f8", &out), 0);
    EXPECT_EQ(out, "cpu pc=8004 a=42 x=00 y=00 s=FD p=24 jammed=1\nf8=42\n");
}

TEST(RezDrive, PrgRamGivesTheProtocolArea)
{
    std::string out;
    ASSERT_EQ(drive(rez_test::fixture_path("demo") + " --prg-ram --instructions 1 --report 6000", &out), 0);
    EXPECT_EQ(out, "result6000=none\n");
}

TEST(RezDrive, RefusesBadCommandLinesAndImages)
{
    std::string out;
    EXPECT_EQ(drive("", &out), 1);
    EXPECT_EQ(drive(rez_test::fixture_path("demo") + " --frames", &out), 1);
    EXPECT_EQ(drive(rez_test::fixture_path("demo") + " --frames -3", &out), 1);
    EXPECT_EQ(drive(rez_test::fixture_path("demo") + " --bogus", &out), 1);
    EXPECT_EQ(drive(rez_test::fixture_path("demo") + " --report nothing", &out), 1);
    EXPECT_EQ(drive(rez_test::fixture_path("demo") + " --region secam", &out), 1);
    EXPECT_EQ(drive("/nonexistent/cartridge.nes --frames 1", &out), 2);
    EXPECT_EQ(drive(std::string(REZ_SOURCE_DIR) + "/README.md --frames 1", &out), 2);
    EXPECT_TRUE(out.empty());
}

TEST(RezDrive, HelpListsOptionsAndReports)
{
    std::string out;
    ASSERT_EQ(drive("--help", &out), 0);
    EXPECT_NE(out.find("--frames N"), std::string::npos);
    EXPECT_NE(out.find("reports: cpu cycles frames 6000 f8"), std::string::npos);
}

} // namespace
