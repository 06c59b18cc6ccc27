// Small helpers of the binding-store tests: a scratch folder, whole-file reads and writes,
// and Python's configparser as an independent reader of the INI files we write.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace binds_test {

struct TempDir {
  std::string path;
  TempDir() {
    char templ[] = "/tmp/binds_test_XXXXXX";
    const char *made = mkdtemp(templ);
    path = made ? made : "/tmp";
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path + "'";
    (void)!system(cmd.c_str());
  }
  std::string file(const char *name) const { return path + "/" + name; }
  // Names in the folder, sorted (temporary files left behind show up here).
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    if (DIR *d = opendir(path.c_str())) {
      while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
      closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

inline std::string read_text(const std::string &path) {
  std::string out;
  if (FILE *f = fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
  }
  return out;
}

inline void write_text(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// This test program's own path (a child run of it rereads files in a fresh process).
inline std::string self_exe() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

inline bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// The standard output of a shell command (read to its end).
inline std::string command_output(const std::string &cmd) {
  std::string out;
  if (FILE *f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
  }
  return out;
}

// Python's configparser (no interpolation, not strict) over the file: one line per
// section, "[name] key1 key2 ...", or "ERROR <type>" when it refuses the file.
inline std::string configparser_view(const std::string &path) {
  std::string cmd =
      "/usr/bin/python3 -c \"import configparser,sys\n"
      "p=configparser.ConfigParser(interpolation=None,strict=False)\n"
      "try:\n"
      "  p.read(sys.argv[1], encoding='utf-8')\n"
      "except Exception as e:\n"
      "  print('ERROR', type(e).__name__); sys.exit(0)\n"
      "for s in p.sections(): print('['+s+']', ' '.join(p[s].keys()))\" '" +
      path + "'";
  return command_output(cmd);
}

}  // namespace binds_test
