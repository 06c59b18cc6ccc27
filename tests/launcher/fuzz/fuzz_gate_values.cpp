// libFuzzer harness over the texts the mods screen and the file browser read from outside:
// integer option values and bounds, binding tokens, author lines with their links, package
// search texts, feature searches over unterminated rows, file-name patterns with the files
// section's "File types" line, and folder entry names. Input: a selector byte, then
// fields separated by 0 bytes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher/screens/pickers/builtin_picker.h"
#include "launcher/screens/mods/mod_options.h"
#include "launcher/screens/mods/mods_view.h"

namespace {

std::vector<std::string> fields(const uint8_t *data, size_t size) {
  std::vector<std::string> out(1);
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0)
      out.emplace_back();
    else
      out.back() += (char)data[i];
  }
  while (out.size() < 6) out.emplace_back();
  return out;
}

int64_t number(const std::string &text) {
  int64_t v = 0;
  memcpy(&v, text.data(), std::min(text.size(), sizeof v));
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  std::vector<std::string> f = fields(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {  // integer option: value text, min, max, step as raw bytes
      int64_t lo = number(f[1]), hi = number(f[2]), step = number(f[3]);
      int64_t v = mod_integer_parse(f[0].c_str(), lo, hi);
      int64_t top = hi < lo ? lo : hi;
      if (v < lo || v > top) __builtin_trap();
      int64_t s = mod_integer_snap(v, lo, hi, step);
      if (s < lo || s > top || s > v) __builtin_trap();
      if (mod_slider_decimals(step) < 1) __builtin_trap();
      break;
    }
    case 1: {  // binding value: split, label, join
      std::string slots[3];
      mod_binding_split(f[0].c_str(), slots);
      for (const std::string &s : slots) (void)mod_binding_label(s);
      std::string joined = mod_binding_join(slots);
      std::string again[3];
      mod_binding_split(joined.c_str(), again);
      if (mod_binding_join(again) != joined) __builtin_trap();
      break;
    }
    case 2: {  // author line with two links whose fields may be full to the end
      VorelLauncherCModAuthorLink links[2];
      for (int i = 0; i < 2; i++) {
        memset(&links[i], 0, sizeof links[i]);
        memcpy(links[i].name, f[1 + 2 * i].data(), std::min(f[1 + 2 * i].size(), sizeof links[i].name));
        memcpy(links[i].url, f[2 + 2 * i].data(), std::min(f[2 + 2 * i].size(), sizeof links[i].url));
      }
      std::string joined;
      for (const ModAuthorPiece &p : mod_author_pieces(f[0].c_str(), links, 2)) joined += p.text;
      if (joined != f[0]) __builtin_trap();
      VorelLauncherCModPackage package;
      memset(&package, 0, sizeof package);
      memcpy(package.name, f[1].data(), std::min(f[1].size(), sizeof package.name - 1));
      (void)mod_text_matches(f[0].c_str(), package);
      VorelLauncherCModFeature feature;
      memset(&feature, 'x', sizeof feature);  // no terminator in any field
      memcpy(feature.name, f[2].data(), std::min(f[2].size(), sizeof feature.name));
      feature.maturity = (int32_t)number(f[3]);
      if (!mod_feature_search_match(feature, "") || !mod_feature_search_match(feature, "x")) __builtin_trap();
      (void)mod_feature_search_match(feature, f[0].c_str());
      std::string line = mod_file_types_text(f[0].c_str());
      if (line.rfind("File types: ", 0) != 0) __builtin_trap();
      break;
    }
    default: {  // file-name patterns and two entry names
      g_picker.patterns.clear();
      size_t start = 0;
      for (size_t i = 0; i <= f[0].size(); i++) {
        if (i == f[0].size() || f[0][i] == '|') {
          g_picker.patterns.push_back(f[0].substr(start, i - start));
          start = i + 1;
        }
      }
      (void)builtin_picker_matches(f[1].c_str());
      PickerEntry a{f[1], (data[0] & 4) != 0}, b{f[2], (data[0] & 8) != 0};
      if (picker_entry_less(a, b) && picker_entry_less(b, a)) __builtin_trap();
      g_picker.patterns.clear();
      break;
    }
  }
  return 0;
}
