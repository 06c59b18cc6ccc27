// A folder under /tmp for the files of one test program, made on first use and removed with
// everything in it when the program ends (a function-local static: its destructor runs at
// exit). Each test case of a discovered suite is its own process, so a folder that is never
// removed would be left behind once per case.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {

struct ScratchFolder {
    std::string path;
    explicit ScratchFolder(const char *prefix)
    {
        std::string templ = std::string("/tmp/") + prefix + "_XXXXXX";
        if (const char *made = mkdtemp(templ.data()))
            path = made;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
};

// A scratch folder that is the working directory while the record lives: for code under test
// that writes beside itself (remembered paths, caches) into the working directory, so that a
// test run from the checkout leaves nothing there. The old working directory comes back first.
struct ScratchCwd {
    ScratchFolder folder;
    std::string old;
    explicit ScratchCwd(const char *prefix) : folder(prefix)
    {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd))
            old = cwd;
        if (folder.path.empty() || chdir(folder.path.c_str()) != 0)
            old.clear();
    }
    ~ScratchCwd()
    {
        if (!old.empty() && chdir(old.c_str()) != 0)
            return;
    }
    ScratchCwd(const ScratchCwd &) = delete;
    ScratchCwd &operator=(const ScratchCwd &) = delete;
};

} // namespace test_support
