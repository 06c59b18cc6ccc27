// Child processes on Windows, run under Wine: the quoted command line gives the child back
// exactly the arguments it was given, exit codes, time-outs that terminate the child, only the
// standard handles inherited, and refusals that leave no file behind.
//
// The child is this test program itself: started with PL_PROCESS_CHILD in its environment, it
// does the named job before any test runs and ends.
#include "platform/pl_os.h"
#include "platform/pl_process.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string narrow(const wchar_t *text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    return out;
}

// The child's jobs, chosen by PL_PROCESS_CHILD:
//   "args"         prints every argument after argv[0] as "[arg]\n" in UTF-8 and exits 0;
//   "exit:N"       exits with code N;
//   "sleep"        sleeps a minute (the parent's time-out must end it);
//   "handle:H"     prints the name of the file behind handle value H in the child, or "closed".
struct ChildJob {
    ChildJob()
    {
        wchar_t job[64];
        DWORD n = GetEnvironmentVariableW(L"PL_PROCESS_CHILD", job, 64);
        if (n == 0 || n >= 64)
            return;
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        auto write = [out](const std::string &text) {
            DWORD written = 0;
            WriteFile(out, text.data(), (DWORD)text.size(), &written, nullptr);
        };
        if (wcscmp(job, L"args") == 0) {
            int argc = 0;
            wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
            for (int i = 1; argv && i < argc; i++)
                write("[" + narrow(argv[i]) + "]\n");
            ExitProcess(0);
        }
        if (wcsncmp(job, L"exit:", 5) == 0)
            ExitProcess((UINT)_wtoi(job + 5));
        if (wcscmp(job, L"sleep") == 0) {
            Sleep(60000);
            ExitProcess(0);
        }
        if (wcsncmp(job, L"handle:", 7) == 0) {
            // A handle value that is valid in the child may be one of its own handles: the
            // name of the file behind it tells.
            HANDLE h = (HANDLE)(intptr_t)_wtoi64(job + 7);
            wchar_t name[MAX_PATH];
            DWORD n = GetFinalPathNameByHandleW(h, name, MAX_PATH, FILE_NAME_NORMALIZED);
            write(n > 0 && n < MAX_PATH ? narrow(name) : std::string("closed"));
            ExitProcess(0);
        }
        ExitProcess(99);
    }
} child_job;

std::string self_path()
{
    wchar_t buffer[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return n > 0 && n < MAX_PATH ? narrow(buffer) : std::string();
}

std::string utf8_of(const fs::path &path)
{
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path path_of(const std::string &utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

class PlProcessWin : public ::testing::Test {
protected:
    fs::path dir;
    std::string self;
    void SetUp() override
    {
        self = self_path();
        ASSERT_FALSE(self.empty());
        // A folder of its own per test: a child that has just ended may hold its output file
        // for a moment under Wine, which keeps the folder from being removed at once.
        dir = fs::temp_directory_path() / ("pl-process-win-" + std::to_string(pl_os_pid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        pl_os_set_env("PL_PROCESS_CHILD", nullptr);
        for (int attempt = 0; attempt < 30; attempt++) {
            std::error_code failed;
            fs::remove_all(dir, failed);
            if (!failed)
                break;
            Sleep(100);
        }
    }
    std::string file(const std::string &name) const { return utf8_of(dir / path_of(name)); }
    static std::string slurp(const std::string &p)
    {
        std::ifstream f(path_of(p), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    void job(const char *what) { ASSERT_EQ(pl_os_set_env("PL_PROCESS_CHILD", what), 1); }
};

// Spaces, quotes, backslashes before quotes and at the end, empty arguments, shell and
// command-interpreter characters and non-ASCII text all arrive as they were given.
TEST_F(PlProcessWin, ArgumentsReachTheChildExactly)
{
    job("args");
    std::vector<std::string> args = {"plain",
                                     "a b\tc",
                                     "",
                                     "quote\"inside",
                                     "\"",
                                     "back\\slash",
                                     "trailing\\",
                                     "two\\\\\"",
                                     "\\\\server\\share\\",
                                     "& echo injected | more > x %PATH% ^",
                                     "$(touch x); `y`",
                                     "Z\xC3\xB6rvan \xE2\x9C\x93"};
    std::vector<const char *> argv = {self.c_str()};
    std::string expected;
    for (const std::string &a : args) {
        argv.push_back(a.c_str());
        expected += "[" + a + "]\n";
    }
    argv.push_back(nullptr);
    std::string out = file("args.txt");
    int code = -1;
    ASSERT_EQ(pl_process_run(self.c_str(), argv.data(), out.c_str(), 30000, &code), PL_PROCESS_EXITED);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(slurp(out), expected);
    EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST_F(PlProcessWin, ExitCodesAndAnOutputFileMadeAnew)
{
    std::string out = file("out \xC3\xA4.txt");
    {
        std::ofstream old(path_of(out), std::ios::binary);
        old << "an older and much longer content that must not survive";
    }
    for (int wanted : {0, 7, 255, 1000}) {
        std::string what = "exit:" + std::to_string(wanted);
        job(what.c_str());
        int code = -1;
        errno = 0;
        EXPECT_EQ(pl_process_run(self.c_str(), nullptr, out.c_str(), 30000, &code), PL_PROCESS_EXITED)
            << wanted << " errno " << errno << " last error " << GetLastError();
        EXPECT_EQ(code, wanted);
        EXPECT_EQ(slurp(out), "") << wanted;
    }
}

TEST_F(PlProcessWin, TimeOutsLeaveItRunningOrTerminateIt)
{
    job("sleep");
    pl_process p{};
    ASSERT_EQ(pl_process_start(&p, self.c_str(), nullptr, nullptr), 1);
    ASSERT_NE(p.id, 0);
    EXPECT_EQ(pl_process_wait(&p, 0, nullptr), PL_PROCESS_RUNNING);
    EXPECT_EQ(pl_process_wait(&p, 100, nullptr), PL_PROCESS_RUNNING);
    EXPECT_NE(p.id, 0);
    pl_process_kill(&p);
    EXPECT_EQ(p.id, 0);
    EXPECT_EQ(pl_process_wait(&p, 0, nullptr), PL_PROCESS_FAILED);
    pl_process_kill(&p); // a reset record: nothing happens

    DWORD start = GetTickCount();
    int code = -1;
    EXPECT_EQ(pl_process_run(self.c_str(), nullptr, nullptr, 300, &code), PL_PROCESS_RUNNING);
    EXPECT_LT(GetTickCount() - start, 30000u); // ended by the time-out, not by the child's minute
}

// A handle this process made inheritable does not reach the child: only the three standard
// handles are passed.
TEST_F(PlProcessWin, OnlyTheStandardHandlesAreInherited)
{
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    std::wstring held = (dir / "held.txt").wstring();
    HANDLE h = CreateFileW(held.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(h, &flags));
    ASSERT_TRUE(flags & HANDLE_FLAG_INHERIT);
    std::string what = "handle:" + std::to_string((long long)(intptr_t)h);
    job(what.c_str());
    std::string out = file("handle.txt");
    int code = -1;
    int r = pl_process_run(self.c_str(), nullptr, out.c_str(), 30000, &code);
    CloseHandle(h);
    ASSERT_EQ(r, PL_PROCESS_EXITED);
    EXPECT_EQ(code, 0);
    std::string seen = slurp(out);
    EXPECT_EQ(seen.find("held.txt"), std::string::npos) << seen;
}

TEST_F(PlProcessWin, RefusalsLeaveNoFileBehind)
{
    job("exit:0");
    std::string out = file("never.txt");
    pl_process p{};
    struct Case {
        std::string program;
        const char *why;
    } cases[] = {
        {"relative\\program.exe", "relative"},
        {"", "empty"},
        {utf8_of(dir / "missing.exe"), "missing"},
        {utf8_of(dir), "a folder"},
        {std::string("C:\\bad\xC0\xAF.exe"), "invalid UTF-8"},
    };
    for (const Case &c : cases) {
        errno = 0;
        EXPECT_EQ(pl_process_start(&p, c.program.c_str(), nullptr, out.c_str()), 0) << c.why;
        EXPECT_EQ(p.id, 0) << c.why;
        EXPECT_NE(errno, 0) << c.why;
        EXPECT_FALSE(fs::exists(path_of(out))) << c.why;
    }
    EXPECT_EQ(pl_process_start(&p, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(pl_process_start(nullptr, self.c_str(), nullptr, nullptr), 0);
    int code = -1;
    EXPECT_EQ(pl_process_run(utf8_of(dir / "missing.exe").c_str(), nullptr, nullptr, 1000, &code), PL_PROCESS_FAILED);

    // An argument list too long for a command line is refused before anything starts.
    std::string huge(40000, 'a');
    const char *argv[] = {self.c_str(), huge.c_str(), nullptr};
    errno = 0;
    EXPECT_EQ(pl_process_start(&p, self.c_str(), argv, out.c_str()), 0);
    EXPECT_EQ(errno, E2BIG);
    EXPECT_FALSE(fs::exists(path_of(out)));
}

TEST_F(PlProcessWin, ExecutablesAndSystemTools)
{
    EXPECT_EQ(pl_process_executable(self.c_str()), 1);
    EXPECT_EQ(pl_process_executable(utf8_of(dir).c_str()), 0);
    EXPECT_EQ(pl_process_executable("relative.exe"), 0);
    EXPECT_EQ(pl_process_executable(nullptr), 0);

    wchar_t system[MAX_PATH];
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(n, 0u);
    char out[MAX_PATH * 3];
    ASSERT_EQ(pl_process_system_tool("curl", out, sizeof out), 1);
    EXPECT_EQ(std::string(out), narrow(system) + "\\curl.exe");
    for (const char *bad : {"..\\curl", "c:curl", "curl.exe", "", "a b"}) {
        EXPECT_EQ(pl_process_system_tool(bad, out, sizeof out), 0) << bad;
        EXPECT_EQ(out[0], '\0') << bad;
    }
    char tiny[4];
    EXPECT_EQ(pl_process_system_tool("curl", tiny, sizeof tiny), 0);
}

} // namespace
