// libFuzzer target over the launcher's readers of text from outside: the first byte chooses
// 0 the cover picture check (the input is the downloaded file), 1 the moderation list reader
// (the input is moderation.ini), 2 the endpoint texts. Each result is checked for what the
// reader promises; the moderation list must also survive a save and a reload unchanged.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "launcher/launcher_cover.h"
#include "launcher/launcher_udp_port.h"
#include "launcher/vorel_moderation.h"

namespace {

std::string g_dir;

void remove_work_dir() {
  for (const char *name : {"/cover", "/moderation.ini"}) unlink((g_dir + name).c_str());
  rmdir(g_dir.c_str());
}

// A folder of this run, in memory where the system offers it (the list is saved on every
// input), removed at exit.
const std::string &work_dir() {
  if (g_dir.empty()) {
    char shm[] = "/dev/shm/fuzz_outside_XXXXXX", tmp[] = "/tmp/fuzz_outside_XXXXXX";
    const char *made = mkdtemp(shm);
    if (!made) made = mkdtemp(tmp);
    if (!made) abort();
    g_dir = made;
    atexit(remove_work_dir);
  }
  return g_dir;
}

void write_file(const std::string &path, const uint8_t *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

struct Entry {
  std::string id, label;
  int level;
};

std::vector<Entry> moderation_table() {
  std::vector<Entry> out;
  for (int i = 0; i < vorel_moderation_count(); i++) {
    char id[VOREL_MODERATION_ID_SIZE], label[VOREL_MODERATION_LABEL_SIZE];
    int level = 0;
    if (!vorel_moderation_get(i, id, sizeof id, label, sizeof label, &level)) abort();
    if (!id[0] || strlen(id) > 39 || strlen(label) > 63 || (level != 1 && level != 2)) abort();
    out.push_back({id, label, level});
  }
  return out;
}

// The same entries level by level (a save groups them by section).
bool same_by_level(const std::vector<Entry> &a, const std::vector<Entry> &b) {
  for (int level = 1; level <= 2; level++) {
    std::vector<const Entry *> x, y;
    for (const Entry &e : a)
      if (e.level == level) x.push_back(&e);
    for (const Entry &e : b)
      if (e.level == level) y.push_back(&e);
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); i++)
      if (x[i]->id != y[i]->id || x[i]->label != y[i]->label) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t *body = data + 1;
  size_t n = size - 1;
  switch (data[0] % 3) {
    case 0: {
      std::string path = work_dir() + "/cover";
      write_file(path, body, n);
      int w = -1, h = -1;
      int ok = launcher_cover_check_file(path.c_str(), &w, &h);
      if (ok && (w < 64 || w > 4096 || h < 64 || h > 4096 || n < 1024)) abort();
      if (!ok && (w != 0 || h != 0)) abort();
      break;
    }
    case 1: {
      std::string path = work_dir() + "/moderation.ini";
      write_file(path, body, n);
      vorel_moderation_load(work_dir().c_str());
      std::vector<Entry> first = moderation_table();
      if (first.size() > VOREL_MODERATION_MAX) abort();
      for (size_t i = 0; i < first.size(); i++)
        for (size_t j = i + 1; j < first.size(); j++)
          if (first[i].id == first[j].id) abort();
      size_t blocked = vorel_moderation_blocked_list(nullptr, 0);
      std::vector<char> list(blocked + 1);
      if (vorel_moderation_blocked_list(list.data(), list.size()) != blocked || strlen(list.data()) != blocked) abort();
      if (vorel_moderation_save() != 0) abort();
      vorel_moderation_load(work_dir().c_str());
      if (!same_by_level(first, moderation_table())) abort();
      break;
    }
    case 2: {
      std::string text(reinterpret_cast<const char *>(body), n);
      int port = launcher_endpoint_port(text.c_str());
      if (port < 1 || port > 65535) abort();
      char buffer[96];
      size_t cut = strnlen(text.c_str(), sizeof buffer - 1);
      memcpy(buffer, text.c_str(), cut);
      buffer[cut] = 0;
      std::string before = buffer;
      int set = launcher_endpoint_set_port(buffer, sizeof buffer, port);
      if (set == 0 && launcher_endpoint_port(buffer) != port) abort();
      if (set != 0 && before != buffer) abort();
      break;
    }
  }
  return 0;
}
