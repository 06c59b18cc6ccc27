// A folder under /tmp for the files of one test program, made on first use and removed with
// everything in it when the program ends (a function-local static: its destructor runs at
// exit). Each test case of a discovered suite is its own process, so a folder that is never
// removed would be left behind once per case.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {

struct ScratchFolder {
  std::string path;
  explicit ScratchFolder(const char *prefix) {
    std::string templ = std::string("/tmp/") + prefix + "_XXXXXX";
    if (const char *made = mkdtemp(templ.data())) path = made;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  ScratchFolder(const ScratchFolder &) = delete;
  ScratchFolder &operator=(const ScratchFolder &) = delete;
};

}  // namespace test_support
