// Runs the built programs (zorvan4, rez_interp) as child processes for the program tests: the
// exit code, standard output and standard error of one run, in a scratch folder per test.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace program_test {

struct run_result {
    int code = -1;   // exit code; -1 when the program did not exit normally
    std::string out; // standard output
    std::string err; // standard error
};

inline std::string program_path(const char *name) { return std::string(REZ_BINARY_DIR) + "/host/programs/" + name; }

inline std::string standin_path() { return std::string(REZ_BINARY_DIR) + "/standin/standin.nes"; }

inline std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::vector<uint8_t> read_bytes(const std::string &path)
{
    std::string s = read_text(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

inline void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

inline bool exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Starts program with args in folder dir, its standard output and error going to the files
// ".stdout" and ".stderr" there and its diagnostics logs to ".diagnostics". A file_limit above 0
// sets the child's file-size limit in bytes (as "ulimit -f" does). The child's id, or -1.
inline pid_t spawn(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
                   long file_limit = 0)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0)
            _exit(126);
        FILE *o = std::freopen((dir + "/.stdout").c_str(), "w", stdout);
        FILE *e = std::freopen((dir + "/.stderr").c_str(), "w", stderr);
        if (!o || !e)
            _exit(126);
        if (file_limit > 0) {
            struct rlimit limit = {(rlim_t)file_limit, (rlim_t)file_limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
        }
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::mkdir((dir + "/.diagnostics").c_str(), 0777);
        ::setenv("PELNOR_DIAGNOSTICS_DIR", (dir + "/.diagnostics").c_str(), 1);
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// Runs program with args in folder dir (stdout and stderr captured through files there).
inline run_result run(const std::string &program, const std::vector<std::string> &args, const std::string &dir)
{
    run_result result;
    pid_t pid = spawn(program, args, dir);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.code = WEXITSTATUS(status);
    result.out = read_text(dir + "/.stdout");
    result.err = read_text(dir + "/.stderr");
    return result;
}

// The stand-in cartridge with battery-backed PRG RAM (8 KiB; the interpreter-only host runs it).
inline std::vector<uint8_t> battery_standin()
{
    std::vector<uint8_t> image = read_bytes(standin_path());
    if (image.size() > 6)
        image[6] |= 0x02;
    return image;
}

// The lines of a text, without their newlines.
inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A little-endian 32-bit value at a byte offset.
inline uint32_t le32(const std::vector<uint8_t> &b, size_t at)
{
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// A fresh scratch folder for one test under the build folder.
inline std::string scratch_dir(const std::string &name)
{
    std::string dir = std::string(REZ_BINARY_DIR) + "/program_tests";
    ::mkdir(dir.c_str(), 0777);
    dir += "/" + name;
    std::string command = "rm -rf '" + dir + "'";
    if (std::system(command.c_str()) != 0)
        return dir;
    ::mkdir(dir.c_str(), 0777);
    return dir;
}

// Runs program with args in folder dir like run(), but kills a child still running after
// `seconds` (exit code -1 then).
inline run_result run_bounded(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
                              int seconds)
{
    run_result result;
    pid_t pid = spawn(program, args, dir);
    int status = 0;
    for (int waited = 0; pid > 0; waited += 20) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            if (WIFEXITED(status))
                result.code = WEXITSTATUS(status);
            break;
        }
        if (waited > seconds * 1000) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        ::usleep(20 * 1000);
    }
    result.out = read_text(dir + "/.stdout");
    result.err = read_text(dir + "/.stderr");
    return result;
}

// Skips the test when the programs or the stand-in cartridge were not built.
#define PROGRAM_REQUIRE_BUILT()                                                                                        \
    do {                                                                                                               \
        if (!program_test::exists(program_test::program_path("zorvan4")) ||                                            \
            !program_test::exists(program_test::standin_path()))                                                       \
            GTEST_SKIP() << "zorvan4 or the stand-in cartridge was not built";                                         \
    } while (0)

} // namespace program_test
