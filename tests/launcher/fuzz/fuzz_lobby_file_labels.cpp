// libFuzzer target over the labels of the files other players still have to select: the
// "package/feature" keys a peer sends (separated by ';') turned into the labels of the
// required files through a mod provider, each label once. Byte 0 chooses the provider's
// behaviour, the rest is the key text. Checks: the same text gives the same labels; without a
// provider (or without a model) the labels are the distinct feature names in order; with a
// provider every label stays within the provider's label size or is a feature name of the text.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/screens/online/lobby_room.h"
#include "mods/nes/mod_launcher_provider.h"

namespace {

uint8_t g_mode;  // byte 0 of the input

uint32_t hash(const char *a, const char *b) {
  uint32_t h = 2166136261u;
  for (const char *p : {a, "/", b})
    for (; *p; p++) h = (h ^ (uint8_t)*p) * 16777619u;
  return h;
}

// Resources per key: 0..3 from the key's hash; mode bit 0 makes some answers negative (read
// as none), bit 1 some large.
int resource_count(void *, const char *package, const char *feature) {
  uint32_t h = hash(package, feature);
  if ((g_mode & 1) && h % 7 == 0) return -5;
  if ((g_mode & 2) && h % 11 == 0) return 300;
  return (int)(h % 4);
}

// A resource: refused for some indices, a throw for others (mode bit 2), required or not, its
// label made from the feature name (cut, so that keys share labels) and the index; with mode
// bit 3 the label fills its whole field without a terminator.
int resource_get(void *, const char *package, const char *feature, int index, VorelLauncherCModResource *row) {
  uint32_t h = hash(package, feature) + (uint32_t)index * 2654435761u;
  if (index > 64 && h % 2) return 0;  // a large count is mostly refused rows
  if (h % 13 == 5) return 0;
  if ((g_mode & 4) && h % 17 == 3) throw std::runtime_error("provider failed");
  row->required = (h >> 3) % 3 != 0;
  if ((g_mode & 8) && h % 5 == 0) {
    memset(row->label, 'L', sizeof row->label);
    memset(row->id, 'I', sizeof row->id);
    return 1;
  }
  std::string label = std::string(feature).substr(0, (h >> 5) % 4) + "#" + std::to_string(index % 3);
  strncpy(row->label, label.c_str(), sizeof row->label - 1);
  return 1;
}

std::vector<std::string> split_keys(const std::string &text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The labels without a provider: each key's text after its first '/', once, in order.
std::string feature_names(const std::string &text) {
  std::vector<std::string> seen;
  std::string out;
  for (const std::string &key : split_keys(text)) {
    size_t slash = key.find('/');
    if (slash == std::string::npos) continue;
    std::string feature = key.substr(slash + 1);
    bool again = false;
    for (const std::string &s : seen) again = again || s == feature;
    if (again) continue;
    seen.push_back(feature);
    out += (out.empty() ? "" : ", ") + feature;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  g_mode = data[0];
  std::string text((const char *)data + 1, size - 1);
  text = text.c_str();  // the keys are a C string: cut at the first NUL

  auto model = std::make_unique<LauncherModel>();
  memset(model.get(), 0, sizeof *model);
  std::string expected = feature_names(text);
  if (lobby_files_labels(model.get(), text.c_str()) != expected) abort();
  if (lobby_files_labels(nullptr, text.c_str()) != expected) abort();

  VorelLauncherCModProvider provider;
  memset(&provider, 0, sizeof provider);
  provider.feature_resource_count = resource_count;
  provider.feature_resource_get = resource_get;
  model->mod_provider = &provider;
  std::string first = lobby_files_labels(model.get(), text.c_str());
  if (lobby_files_labels(model.get(), text.c_str()) != first) abort();
  // Every label is a provider label (cut to its field; at most 13 different ones per key, see
  // resource_get) or a feature name of the text, each followed by at most ", ".
  size_t keys = split_keys(text).size();
  if (first.size() > keys * 13 * (sizeof(VorelLauncherCModResource::label) + 1) + text.size() + 2 * keys) abort();
  if (first.find('\0') != std::string::npos) abort();
  return 0;
}
