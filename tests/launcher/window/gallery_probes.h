// The layout probe lines a gallery page of the test host prints ("[gallery] name x0 y0 x1 y1")
// read back by the window tests, and the text after a prefix in a run's output.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <sstream>
#include <string>

namespace window_test {

struct Box {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::string center() const {
    char text[64];
    snprintf(text, sizeof text, "%d,%d", (int)((x0 + x1) / 2), (int)((y0 + y1) / 2));
    return text;
  }
};

inline std::map<std::string, Box> probes(const std::string &err) {
  std::map<std::string, Box> out;
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("[gallery] ", 0) != 0) continue;
    // The name may hold blanks: the four numbers are the last four fields.
    float v[4];
    size_t end = line.size();
    for (int n = 3; n >= 0; n--) {
      size_t sp = line.rfind(' ', end - 1);
      v[n] = strtof(line.c_str() + sp + 1, nullptr);
      end = sp;
    }
    out[line.substr(10, end - 10)] = Box{v[0], v[1], v[2], v[3]};
  }
  return out;
}

inline std::string line_after(const std::string &text, const std::string &prefix) {
  size_t at = text.find(prefix);
  if (at == std::string::npos) return "(missing)";
  size_t end = text.find('\n', at);
  return text.substr(at + prefix.size(), end == std::string::npos ? std::string::npos : end - at - prefix.size());
}

}  // namespace window_test
