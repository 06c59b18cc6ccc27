// The diagnostics log's crash path on Windows, run under Wine: a null dereference in a child
// process ends it with the access-violation code after the unhandled-exception filter wrote
// the CRASH line, the crash file and the dump line.
#include "diagnostics/rez_diagnostics.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void crash_with_null_write()
{
    rez_diagnostics_enable();
    rez_diagnostics_frame(600, 12345, 0xC123);
    volatile int *volatile nothing = nullptr;
    *nothing = 1;
}

} // namespace

TEST(RezDiagnosticsWindowsDeathTest, NullDereferenceWritesCrashLineFileAndReport)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process runs this body again up to the crash: the folder's name must not
    // depend on the process.
    fs::path folder = fs::temp_directory_path() / "rez-diagnostics-crash-test";
    fs::remove_all(folder);
    fs::create_directories(folder);
    ASSERT_EQ(_putenv_s("PELNOR_DIAGNOSTICS_DIR", folder.string().c_str()), 0);

    EXPECT_EXIT(crash_with_null_write(), ::testing::ExitedWithCode((int)0xC0000005u), "");
    _putenv_s("PELNOR_DIAGNOSTICS_DIR", "");

    fs::path log, dump;
    for (const auto &entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".log")
            log = entry.path();
        if (entry.path().extension() == ".dmp")
            dump = entry.path();
    }
    ASSERT_FALSE(log.empty());
    ASSERT_FALSE(dump.empty());
    std::string log_text = read_all(log);
    size_t crash = log_text.find("[diagnostics] CRASH exception=0xC0000005 address=");
    size_t report = log_text.find("[diagnostics] minidump=written win32_error=0\n");
    ASSERT_NE(crash, std::string::npos) << log_text;
    ASSERT_NE(report, std::string::npos) << log_text;
    EXPECT_LT(crash, report); // the CRASH line comes first
    EXPECT_NE(log_text.find(" frame=600 cycles=12345 pc=C123\n"), std::string::npos) << log_text;

    std::string dump_text = read_all(dump);
    EXPECT_EQ(dump_text.rfind("PELNOR CRASH 1\n", 0), 0u) << dump_text;
    EXPECT_NE(dump_text.find("signal=11 name=SIGSEGV code=1 exception=0xC0000005\n"), std::string::npos) << dump_text;
    EXPECT_NE(dump_text.find("fault_address=0x0000000000000000\n"), std::string::npos) << dump_text;
    EXPECT_NE(dump_text.find("reg rip=0x"), std::string::npos) << dump_text;
    fs::remove_all(folder);
}
