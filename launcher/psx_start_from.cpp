/*
 * Finds what a game can be started from, save states and recorded replays, and gathers both into
 * one list for the launcher. A scan first looks for the current codegen hash in files below root,
 * then checks each directory entry by its name and its leading bytes before turning it into a list
 * entry, comparing the hash the file carries with the current one. States and replays are each
 * sorted newest first and capped, and states go ahead of replays in the result. A file that fails
 * a check is passed over without a message. Nothing is kept between calls.
 */
#include "launcher/psx_start_from.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "launcher/launcher_model.h"  // LauncherStartEntry
#include "launcher/launcher_text.h"
#include "platform/pl_file.h"
#include "platform/pl_os.h"

namespace fs = std::filesystem;

namespace {

// Limits per scan and per replay: at most 24 states and 24 replays are listed, and a replay's
// chunk area may take up to 16 MiB.
enum { KEEP_EACH = 24, CHUNK_AREA_MAX = 16777216, FRAMES_MAX = 1000000 };

const uint32_t kStateMagic = 0x50535842u;  // "BXSP"
const uint32_t kThumbMagic = 0x48545350u;  // "PSTH"

// UTF-8 text <-> filesystem paths (a plain char path would mean the ANSI code page on Windows).
std::filesystem::path u8_path(const std::string &text) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t *>(text.data()), text.size()));
}
std::string u8_text(const std::filesystem::path &path) {
  std::u8string t = path.u8string();
  return std::string(reinterpret_cast<const char *>(t.data()), t.size());
}

// Builds the value byte by byte, so it works at unaligned addresses and on any host byte order.
// The caller must have checked that four bytes are there.
uint32_t le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The value of a hex digit, or -1 for any other character. The terminating zero gives -1 too,
// which is what stops the digit loops at the end of a text.
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 1..max_digits hex digits at *s into *out; advances *s.
bool read_hex(const char **s, int max_digits, uint32_t *out) {
  // Eight digits fill the 32 bits exactly; a larger max_digits would shift the first digits out.
  uint32_t v = 0;
  int n = 0;
  while (n < max_digits && hexval(**s) >= 0) v = v << 4 | static_cast<uint32_t>(hexval(*(*s)++)), ++n;
  *out = v;
  return n > 0;
}

// Reads 1..max_digits decimal digits.
bool read_dec(const char **s, int max_digits, int *out) {
  // There is no overflow test: callers pass at most 9 digits, and 999999999 still fits an int.
  int v = 0, n = 0;
  while (n < max_digits && **s >= '0' && **s <= '9') v = v * 10 + (*(*s)++ - '0'), ++n;
  *out = v;
  return n > 0;
}

// Steps over lit when the text at *s begins with it, and otherwise leaves *s where it was. A chain
// of calls that fails midway has still moved past the parts that matched, so a caller trying a
// second form must restore the pointer.
bool eat(const char **s, const char *lit) {
  size_t n = strlen(lit);
  if (strncmp(*s, lit, n) != 0) return false;
  *s += n;
  return true;
}

// Reads at most size bytes of the regular file at path; false when it cannot be opened.
bool read_head(const char *path, size_t size, std::vector<uint8_t> *out, uint64_t *file_size) {
  int fd = pl_file_open_read(path, 1);
  if (fd < 0) return false;
  uint64_t total = 0;
  bool ok = pl_file_size(fd, &total) != 0;
  if (ok) {
    // A short file gives a short buffer and still counts as success: a 10-byte file asked for 36
    // bytes yields 10. Callers therefore check the buffer's size before they index it, while
    // file_size reports the whole file.
    size_t want = total < size ? static_cast<size_t>(total) : size;
    out->resize(want);
    ok = want == 0 || pl_file_read_all(fd, out->data(), want);
  }
  pl_file_close(fd);
  if (file_size) *file_size = total;
  return ok;
}

// Last write time in whole seconds since the system clock's epoch, or 0 when it cannot be read.
int64_t mtime_of(const fs::directory_entry &e) {
  std::error_code ec;
  auto t = e.last_write_time(ec);
  if (ec) return 0;
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

// Sort order of both lists: later time first. Files written within the same second compare equal
// in time, so the path decides and the order does not depend on how the directory was walked.
bool newer(const LauncherStartEntry &a, const LauncherStartEntry &b) {
  if (a.time != b.time) return a.time > b.time;
  return strcmp(a.path, b.path) < 0;
}

// A state file that passed the name and header checks. Candidates are collected from both folders
// first, because which of them are shown depends on the newest of all.
struct StateCandidate {
  std::string folder;
  uint32_t hash;
  int disc, slot;
  int64_t time;
  std::string path;
  uint32_t codegen;
};

// Looks for a picture beside the state, with the same name but ending in ".thumb", and fills the
// thumbnail fields only when each check passes. A state without a usable picture is still listed.
bool thumbnail_of(const std::string &state_path, LauncherStartEntry *e) {
  std::string thumb = state_path;
  size_t dot = thumb.rfind('.');
  if (dot == std::string::npos) return false;
  thumb = thumb.substr(0, dot) + ".thumb";
  std::vector<uint8_t> head;
  uint64_t size = 0;
  if (!read_head(thumb.c_str(), 12, &head, &size) || head.size() < 12) return false;
  uint32_t w = le32(&head[4]), h = le32(&head[8]);
  if (le32(&head[0]) != kThumbMagic || w < 1 || w > 512 || h < 1 || h > 512) return false;
  // The 12-byte header is followed by four bytes per pixel, so 128 x 96 needs 12 + 49152 = 49164
  // bytes. The product is taken in 64 bits, and a longer file is accepted.
  if (size < 12 + static_cast<uint64_t>(w) * h * 4) return false;
  if (thumb.size() >= sizeof e->thumbnail_path) return false;
  launcher_text_copy(e->thumbnail_path, sizeof e->thumbnail_path, thumb.c_str());
  e->thumbnail_offset = 12;
  e->thumbnail_width = w;
  e->thumbnail_height = h;
  return true;
}

// Lists the states that share folder and name hash with the most recently written one; the others
// only add to hidden_states.
void scan_states(const std::string &saves, bool have_hash, uint32_t current, std::vector<LauncherStartEntry> *out,
                 PsxStartSummary *sum) {
  std::vector<StateCandidate> cands;
  for (const char *bios : {"scph1001", "openbios"}) {
    std::error_code ec;
    fs::directory_iterator it(u8_path(saves) / bios, ec), end;
    // A missing folder sets ec, so the loop does not run. Errors on a single file go to ec2 and do
    // not end the walk.
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code ec2;
      if (!it->is_regular_file(ec2)) continue;
      std::string name = u8_text(it->path().filename());
      StateCandidate c;
      // The name may carry slots 0..99, but only 0..11 are listed, shown as "Slot 1" to "Slot 12".
      if (!psx_start_state_name(name.c_str(), &c.hash, &c.disc, &c.slot) || c.slot < 0 || c.slot > 11) continue;
      std::string path = u8_text(it->path());
      std::vector<uint8_t> head;
      uint64_t size = 0;
      // The 36 leading bytes must be there; of these, the magic at 0 and the codegen hash at 16
      // are used.
      if (!read_head(path.c_str(), 36, &head, &size) || size < 1 || head.size() < 36) continue;
      if (le32(&head[0]) != kStateMagic) continue;
      c.folder = bios;
      c.time = mtime_of(*it);
      c.path = path;
      c.codegen = le32(&head[16]);
      cands.push_back(c);
    }
  }
  if (cands.empty()) return;
  size_t newest = 0;
  // The comparison is strict, so among equal times the first candidate found wins.
  for (size_t i = 1; i < cands.size(); ++i)
    if (cands[i].time > cands[newest].time) newest = i;
  std::vector<LauncherStartEntry> states;
  for (const StateCandidate &c : cands) {
    if (c.folder != cands[newest].folder || c.hash != cands[newest].hash) {
      ++sum->hidden_states;
      continue;
    }
    LauncherStartEntry e;
    memset(&e, 0, sizeof e);
    e.kind = 1;
    e.slot = c.slot;
    e.disc = c.disc;
    // 0 when there is no current hash to compare with, 1 when the hashes are equal, 2 when they
    // differ.
    e.codegen_match = have_hash ? (c.codegen == current ? 1 : 2) : 0;
    e.time = c.time;
    snprintf(e.label, sizeof e.label, "Slot %d", c.slot + 1);
    launcher_text_copy(e.path, sizeof e.path, c.path.c_str());
    thumbnail_of(c.path, &e);
    states.push_back(e);
  }
  std::sort(states.begin(), states.end(), newer);
  // Runs after the sort, so the oldest entries are the ones cut. With 30 states, 6 are counted as
  // dropped.
  if (states.size() > KEEP_EACH) {
    sum->states_dropped = static_cast<int32_t>(states.size() - KEEP_EACH);
    states.resize(KEEP_EACH);
  }
  out->insert(out->end(), states.begin(), states.end());
}

// Lists the replays in the "replays" folder below saves. Unlike states they are not narrowed to
// one group: each file that parses is a candidate, up to the cap.
void scan_replays(const std::string &saves, bool have_hash, uint32_t current, std::vector<LauncherStartEntry> *out,
                  PsxStartSummary *sum) {
  std::string folder = saves + "/replays";
  char full[1024];
  size_t need = pl_file_full_path(folder.c_str(), full, sizeof full);
  if (need > 0 && need <= sizeof full) folder = full;
  std::vector<LauncherStartEntry> replays;
  std::error_code ec;
  fs::directory_iterator it(u8_path(folder), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    if (!it->is_regular_file(ec2)) continue;
    std::string name = u8_text(it->path().filename());
    std::string path = u8_text(it->path());
    if (!psx_start_replay_name(name.c_str()) || path.size() >= 512) continue;
    std::vector<uint8_t> head;
    uint64_t size = 0;
    // Enough for the header and the largest chunk area allowed. The frame data behind it is not
    // needed, since its length is checked against the file size alone.
    if (!read_head(path.c_str(), 28 + CHUNK_AREA_MAX, &head, &size) || size < 1) continue;
    PsxReplayInfo info;
    if (!psx_start_read_replay(head.data(), head.size(), size, &info)) continue;
    LauncherStartEntry e;
    memset(&e, 0, sizeof e);
    e.kind = 2;
    e.slot = -1;
    e.frames = info.frames;
    e.from_power_on = info.from_power_on;
    e.codegen_match = info.has_codegen && have_hash ? (info.codegen == current ? 1 : 2) : 0;
    e.time = mtime_of(*it);
    launcher_text_copy(e.label, sizeof e.label,
                       info.title[0] ? info.title : (info.from_power_on ? "Replay from power-on" : "Replay"));
    launcher_text_copy(e.path, sizeof e.path, path.c_str());
    // The picture lies inside the replay itself, so the thumbnail path is the replay's own path
    // with an offset into it.
    if (info.thumb_offset) {
      launcher_text_copy(e.thumbnail_path, sizeof e.thumbnail_path, path.c_str());
      e.thumbnail_offset = info.thumb_offset;
      e.thumbnail_width = info.thumb_width;
      e.thumbnail_height = info.thumb_height;
    }
    replays.push_back(e);
  }
  std::sort(replays.begin(), replays.end(), newer);
  if (replays.size() > KEEP_EACH) {
    sum->replays_dropped = static_cast<int32_t>(replays.size() - KEEP_EACH);
    replays.resize(KEEP_EACH);
  }
  out->insert(out->end(), replays.begin(), replays.end());
}

// True for a chunk tag that makes the whole replay unusable. Without the top bit, a tag must be
// one of the five listed. With it, only the 0x800001xx group is strict: 0x80000106 is refused,
// while 0x80000400 passes and the reader steps over it.
bool tag_rejected(uint32_t tag) {
  if (tag & 0x80000000u) {
    if ((tag & 0xFFFFFF00u) == 0x80000100u) {
      bool known = (tag >= 0x80000101u && tag <= 0x80000105u) || tag == 0x80000110u || tag == 0x80000111u;
      return !known;
    }
    return false;
  }
  return !(tag == 0x301 || tag == 0x306 || tag == 0x302 || tag == 0x303 || tag == 0x307);
}

}  // namespace

// Searches the first 2047 bytes for the token followed by blanks or tabs and a hex number, with or
// without "0x". An occurrence that does not fit is passed over and the search goes on behind it.
// *out is written only on success.
bool psx_start_codegen_in_text(const char *text, size_t size, uint32_t *out) {
  if (!text || !out) return false;
  if (size > 2047) size = 2047;
  std::string t(text, size);
  static const char kToken[] = "PSX_OVERLAY_CODEGEN_HASH";
  size_t at = 0;
  while ((at = t.find(kToken, at)) != std::string::npos) {
    size_t p = at + sizeof kToken - 1;
    size_t start = p;
    while (p < t.size() && (t[p] == ' ' || t[p] == '\t')) ++p;
    at += 1;
    if (p == start) continue;  // at least one blank or tab
    size_t num = p;
    if (p + 1 < t.size() && t[p] == '0' && (t[p + 1] == 'x' || t[p + 1] == 'X')) p += 2;
    size_t digits = p;
    uint32_t v = 0;
    while (p < t.size() && hexval(t[p]) >= 0 && p - digits < 8) v = v << 4 | static_cast<uint32_t>(hexval(t[p++]));
    if (p == digits) continue;
    (void)num;
    // Counted from the end of the token: " 7" is 2 characters and refused, " 12" is 3 and
    // accepted.
    if (p - start <= 2) continue;  // separator and number take more than 2 characters
    *out = v;
    return true;
  }
  return false;
}

bool psx_start_codegen_hash(const char *root, uint32_t *out) {
  if (!root || !out) return false;
  const char *const kFiles[3] = {"overlay_toolchain/overlay_codegen_hash", "include/overlay_codegen_hash",
                                 "overlay_codegen_hash.h"};
  // The order is a preference: the first file that yields a hash wins, and one that is unreadable
  // or holds none leads on to the next.
  for (const char *f : kFiles) {
    std::string path = std::string(root) + "/" + f;
    std::vector<uint8_t> head;
    if (!read_head(path.c_str(), 2047, &head, nullptr)) continue;
    if (psx_start_codegen_in_text(reinterpret_cast<const char *>(head.data()), head.size(), out)) return true;
  }
  return false;
}

// Splits a name such as "state_1A_disc2_slot3.pst" into hash 0x1a, disc 2 and slot 3. Without the
// disc part, disc is 0. The outputs may be null and are written only when the whole name fits.
bool psx_start_state_name(const char *name, uint32_t *hash, int *disc, int *slot) {
  if (!name) return false;
  uint32_t h = 0;
  int d = 0, s = 0;
  const char *p = name;
  if (!eat(&p, "state_") || !read_hex(&p, 8, &h)) return false;
  const char *after_hash = p;
  if (eat(&p, "_disc") && read_dec(&p, 9, &d) && d >= 1 && eat(&p, "_slot") && read_dec(&p, 2, &s) && eat(&p, ".pst") &&
      *p == '\0') {
    // disc form
  } else {
    // The disc attempt may have moved p and set d before it failed, so both go back to their
    // values after the hash.
    p = after_hash;
    d = 0;
    if (!eat(&p, "_slot") || !read_dec(&p, 2, &s) || !eat(&p, ".pst") || *p != '\0') return false;
  }
  if (hash) *hash = h;
  if (disc) *disc = d;
  if (slot) *slot = s;
  return true;
}

// Accepts letters, digits or underscores, then "-boot-", eight digits, "-", six digits, "Z", an
// optional "-1" to "-99", and ".psxrpl". A name that ends early fails at its terminating zero, so
// nothing is read past it.
bool psx_start_replay_name(const char *name) {
  if (!name) return false;
  const char *boot = strstr(name, "-boot-");
  if (!boot || boot == name) return false;
  for (const char *c = name; c < boot; ++c)
    if (!(isalnum(static_cast<unsigned char>(*c)) && static_cast<unsigned char>(*c) < 0x80) && *c != '_') return false;
  const char *p = boot + 6;
  for (int i = 0; i < 8; ++i, ++p)
    if (*p < '0' || *p > '9') return false;
  if (*p++ != '-') return false;
  for (int i = 0; i < 6; ++i, ++p)
    if (*p < '0' || *p > '9') return false;
  if (*p++ != 'Z') return false;
  if (*p == '-') {
    ++p;
    if (*p < '1' || *p > '9') return false;
    ++p;
    if (*p >= '0' && *p <= '9') ++p;
  }
  return strcmp(p, ".psxrpl") == 0;
}

// Checks the 28-byte header, then walks the chunks behind it. The buffer must hold header and
// chunk area; file_size is the size of the whole file. Use info only when the answer is true, as a
// refusal midway can leave it partly filled.
bool psx_start_read_replay(const uint8_t *head, size_t head_size, uint64_t file_size, PsxReplayInfo *info) {
  if (!head || !info || head_size < 28) return false;
  memset(info, 0, sizeof *info);
  if (memcmp(head, "PSXRTI3\0", 8) != 0 || le32(head + 8) != 3 || le32(head + 12) != 12 || le32(head + 20) != 0)
    return false;
  uint32_t frames = le32(head + 16), area = le32(head + 24);
  if (frames < 1 || frames > FRAMES_MAX || area < 1 || area > CHUNK_AREA_MAX || area % 4 != 0) return false;
  // The size must match exactly, at 12 bytes per frame: an area of 16 with 100 frames needs 28 +
  // 16 + 1200 = 1244 bytes. A truncated or extended file fails here.
  if (file_size != 28 + static_cast<uint64_t>(area) + static_cast<uint64_t>(frames) * 12) return false;
  if (head_size < 28 + static_cast<size_t>(area)) return false;
  info->frames = static_cast<int32_t>(frames);
  int starts = 0;
  size_t pos = 28, end = 28 + area;
  while (pos < end) {
    if (end - pos < 8) return false;
    uint32_t tag = le32(head + pos), len = le32(head + pos + 4);
    // Data is padded to a multiple of 4, so length 5 takes 8 bytes. In 32 bits a length near the
    // maximum would wrap to 0 and pass the next test.
    uint64_t padded = (static_cast<uint64_t>(len) + 3) & ~static_cast<uint64_t>(3);
    if (padded > end - pos - 8) return false;
    const uint8_t *data = head + pos + 8;
    if (tag_rejected(tag)) return false;
    if (tag == 0x301 || tag == 0x306) {
      ++starts;
      info->from_power_on = tag == 0x306;
    } else if (tag == 0x80000304u && len >= 4) {
      uint32_t w = le16(data), h = le16(data + 2);
      if (w >= 1 && w <= 256 && h >= 1 && h <= 256 && len == w * h * 4 + 4) {
        // Skips the 8-byte chunk header and the two 16-bit sizes. The buffer begins at the start
        // of the file, so this is also the offset in the file.
        info->thumb_offset = static_cast<uint32_t>(pos + 12);
        info->thumb_width = w;
        info->thumb_height = h;
      }
    } else if (tag == 0x80000305u && len >= 1 && len <= 96) {
      bool clean = true;
      // Control characters make the title unusable, and the caller then falls back to a fixed
      // label. Bytes from 0x80 up are let through.
      for (uint32_t i = 0; i < len; ++i) clean = clean && data[i] >= 0x20 && data[i] != 0x7f;
      if (clean) {
        memcpy(info->title, data, len);
        info->title[len] = '\0';
      }
    } else if (tag == 0x80000308u) {
      size_t n = len < 1024 ? len : 1024;
      std::string meta(reinterpret_cast<const char *>(data), n);
      size_t line = 0;
      // Goes line by line through at most 1024 bytes and stops at the first "codegen=" line with a
      // hex number; later ones, in this chunk or another, are ignored.
      while (line < meta.size() && !info->has_codegen) {
        size_t nl = meta.find('\n', line);
        if (meta.compare(line, 8, "codegen=") == 0) {
          const char *s = meta.c_str() + line + 8;
          uint32_t v = 0;
          if (eat(&s, "0x") || eat(&s, "0X")) {
          }
          if (read_hex(&s, 8, &v)) info->has_codegen = 1, info->codegen = v;
        }
        if (nl == std::string::npos) break;
        line = nl + 1;
      }
    }
    pos += 8 + static_cast<size_t>(padded);
  }
  // Exactly one 0x301 or 0x306 chunk must be present; none or two make the replay unusable.
  return starts == 1;
}

int psx_start_scan(const char *saves, const char *root, LauncherStartEntry *entries, int max,
                   PsxStartSummary *summary) {
  PsxStartSummary sum = {};
  uint32_t current = 0;
  bool have_hash = psx_start_codegen_hash(root, &current);
  sum.codegen_found = have_hash ? 1 : 0;
  // The summary is filled even when there is nothing to scan, so codegen_found can be asked for
  // without a saves folder or a buffer.
  if (!saves || !*saves || !entries || max < 1) {
    if (summary) *summary = sum;
    return 0;
  }
  std::vector<LauncherStartEntry> all;
  scan_states(saves, have_hash, current, &all, &sum);
  scan_replays(saves, have_hash, current, &all, &sum);
  // States come first, so a small max cuts replays before states. Room for 48 entries holds the
  // most that two lists of 24 can give.
  int n = static_cast<int>(all.size()) < max ? static_cast<int>(all.size()) : max;
  for (int i = 0; i < n; ++i) entries[i] = all[static_cast<size_t>(i)];
  if (summary) *summary = sum;
  return n;
}
