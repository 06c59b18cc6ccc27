// Small helpers of the screen-services tests: a scratch folder with files of given sizes,
// and running the system's Python 3 over a script as an independent reader.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "binds_fixture.h"

namespace services_test {

using binds_test::TempDir;
using binds_test::read_text;
using binds_test::write_text;

// Makes a file of size bytes without writing them (a sparse file); true when made.
inline bool sparse_file(const std::string &path, off_t size) {
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, size) == 0;
  close(fd);
  return ok;
}

inline bool make_dir(const std::string &path) { return mkdir(path.c_str(), 0755) == 0; }

// Runs REZ_PYTHON with the script text and arguments; its standard output.
inline std::string run_python(const TempDir &dir, const std::string &script, const std::string &args) {
  std::string script_path = dir.file("probe.py");
  write_text(script_path, script);
  return binds_test::command_output(std::string(REZ_PYTHON) + " '" + script_path + "' " + args + " 2>&1");
}

}  // namespace services_test
