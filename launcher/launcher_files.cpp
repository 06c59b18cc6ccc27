// Path and file routines of the launcher model and the remembered-path files.
#include "launcher/launcher_files.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "platform/pl_file.h"
#include "platform/pl_os.h"

namespace {

// Derives keys, stems and candidate names from paths, and remembers the chosen ROM, disc and BIOS
// paths in small text files. To recall a path, a candidate file name is built, its first line read
// and the path there tried by opening it, first under the bare name and then beside the
// executable. To save, the setup files go to up to three folders and the host is told through a
// callback, while the cartridge cache has stricter conditions of its own. No state is kept here
// between calls; it lives in the model and the files.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// Offset of the extension's dot in the file name part, or the name's length.
size_t ext_start(const char *name) {
  const char *dot = strrchr(name, '.');
  // A leading dot belongs to the name, so ".cfg" has no extension; "a.b.bin" is cut at its last
  // dot.
  if (!dot || dot == name) return strlen(name);
  return (size_t)(dot - name);
}

// Directory part of path (up to the last separator, without it); 1 when it is 1..max chars.
int dir_part(const char *path, char *out, size_t size) {
  const char *name = lm_file_name_part(path);
  size_t n = (size_t)(name - path);
  // No separator means no folder part, and the caller then leaves that folder out.
  if (n == 0) return 0;
  n -= 1;             // drop the separator
  if (n == 0) n = 1;  // the root folder keeps its "/"
  if (n >= size) return 0;
  memcpy(out, path, n);
  out[n] = '\0';
  return 1;
}

}  // namespace

int lm_read_whole_file_ex(const char *path, uint8_t **data, size_t *size, int empty_ok) {
  // Cleared before any check, so every failure leaves the caller with null and 0 and nothing to
  // free.
  if (data) *data = nullptr;
  if (size) *size = 0;
  if (!path || !data || !size) return LM_READ_OPEN_FAILED;
  int fd = pl_file_open_read(path, 1);
  if (fd < 0) return LM_READ_OPEN_FAILED;
  uint64_t total = 0;
  if (!pl_file_size(fd, &total)) {
    pl_file_close(fd);
    return LM_READ_FAILED;
  }
  if (total == 0 && !empty_ok) {
    pl_file_close(fd);
    return LM_READ_EMPTY;
  }
  // Tested before the casts to size_t, which could otherwise drop high bits where size_t has 32
  // bits.
  if (total > LM_READ_LIMIT) {
    pl_file_close(fd);
    return LM_READ_FAILED;
  }
  // malloc(0) may return null, which would look like running out of memory, so an empty file gets
  // one byte.
  uint8_t *block = (uint8_t *)malloc(total ? (size_t)total : 1);
  if (!block) {
    pl_file_close(fd);
    return LM_READ_FAILED;
  }
  if (total && !pl_file_read_all(fd, block, (size_t)total)) {
    free(block);
    pl_file_close(fd);
    return LM_READ_FAILED;
  }
  pl_file_close(fd);
  *data = block;
  *size = (size_t)total;
  return LM_READ_OK;
}

// An empty file counts as success, so the caller has a block to free even when the size is 0.
int lm_read_whole_file(const char *path, uint8_t **data, size_t *size) {
  return lm_read_whole_file_ex(path, data, size, 1) == LM_READ_OK;
}

int lm_file_opens(const char *path) {
  if (!path || !path[0]) return 0;
  int fd = pl_file_open_read(path, 1);
  if (fd < 0) return 0;
  pl_file_close(fd);
  return 1;
}

int lm_file_size(const char *path, uint64_t *size) {
  if (!path || !path[0]) return 0;
  int fd = pl_file_open_read(path, 1);
  if (fd < 0) return 0;
  int ok = pl_file_size(fd, size);
  pl_file_close(fd);
  return ok;
}

int lm_write_file_atomic(const char *path, const void *data, size_t size) {
  if (!path || !path[0]) return 0;
  return pl_file_replace(path, data, size);
}

int lm_remove_utf8(const char *path) {
  if (!path || !pl_file_path_ok(path)) return 0;
  // A file that is already missing counts as removed, so deleting twice succeeds.
  return pl_file_unlink(path) || errno == ENOENT;
}

void safe_copy(char *destination, size_t size, const char *source) { launcher_text_copy(destination, size, source); }

int lps_streq_ci(const char *a, const char *b) {
  // Null counts as "" here, unlike in equal() of the launcher entry, where null matches only null.
  if (!a) a = "";
  if (!b) b = "";
  for (; *a && *b; a++, b++)
    if (lower(*a) != lower(*b)) return 0;
  return *a == *b;
}

// Points into path, so the result lives only as long as path does. A path ending in a separator
// gives "".
const char *lm_file_name_part(const char *path) {
  if (!path) return "";
  const char *name = path;
  for (const char *p = path; *p; p++)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

size_t lm_path_key(const char *path, char out[512]) {
  out[0] = '\0';
  if (!path) return 0;
  size_t len = strlen(path);
  // Refused rather than cut: two long paths with the same beginning would otherwise share one key.
  if (len == 0 || len > 511) return 0;
  const char *name = lm_file_name_part(path);
  // Only the name part is searched for a dot, so a folder such as "v1.2" stays whole.
  // "D:\Games\Foo.BIN" gives 9 + 3 = 12 characters, "d:/games/foo".
  size_t end = (size_t)(name - path) + ext_start(name);
  for (size_t i = 0; i < end; i++) out[i] = path[i] == '\\' ? '/' : lower(path[i]);
  out[end] = '\0';
  return end;
}

size_t lm_path_stem(const char *path, char out[128]) {
  out[0] = '\0';
  if (!path) return 0;
  const char *name = lm_file_name_part(path);
  size_t end = ext_start(name);
  // Unlike lm_path_key, a long name is cut here, so long names with the same first 127 characters
  // share a stem.
  if (end > 127) end = 127;
  for (size_t i = 0; i < end; i++) out[i] = lower(name[i]);
  out[end] = '\0';
  return end;
}

int lm_same_cache_name(const char *a, const char *b) {
  const char *na = lm_file_name_part(a), *nb = lm_file_name_part(b);
  // Without this test two paths that both lack a name would count as equal.
  if (!na[0] || !nb[0]) return 0;
  return lps_streq_ci(na, nb);
}

int lm_cache_candidate_path(const char *directory, const char *name, char *out, size_t size) {
  if (!name || !out || size == 0) return 0;
  size_t name_len = strlen(name);
  bool bare =
      strchr(name, '/') || strchr(name, '\\') || (name_len > 2 && name[1] == ':') || !directory || !directory[0];
  int n = bare ? snprintf(out, size, "%s", name) : snprintf(out, size, "%s/%s", directory, name);
  // A name that does not fit is emptied, since a cut one would point at another file.
  if (n < 0 || (size_t)n >= size) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}

namespace {

// Reads the first line of a remembered-path file into line; 1 when there is one (not empty).
// A line longer than 1023 characters is refused whole: a cut path names another file.
int read_cache_line(const char *file, char line[1024]) {
  uint8_t *data = nullptr;
  size_t size = 0;
  line[0] = '\0';
  if (lm_read_whole_file_ex(file, &data, &size, 0) != LM_READ_OK) return 0;
  size_t n = 0;
  while (n < size && data[n] != '\n' && data[n] != '\r' && data[n] != '\0') n++;
  int ok = 0;
  // 1023 characters and the zero byte fill the line buffer exactly.
  if (n > 0 && n <= 1023) {
    memcpy(line, data, n);
    line[n] = '\0';
    ok = 1;
  }
  free(data);
  return ok;
}

// 1 when the remembered-path file names a file that opens (its path in out).
int try_cache_file(const char *file, char out[1024]) {
  char line[1024];
  if (!read_cache_line(file, line) || !lm_file_opens(line)) return 0;
  memcpy(out, line, strlen(line) + 1);
  return 1;
}

}  // namespace

int lm_try_cached_rom_name(const char *name, char out[1024]) {
  out[0] = '\0';
  if (!name || !name[0]) return 0;
  char candidate[1100];
  // A null directory leaves the name as it is, so a relative name is looked up in the current
  // folder before the executable's.
  if (lm_cache_candidate_path(nullptr, name, candidate, sizeof candidate) && try_cache_file(candidate, out)) return 1;
  char exe_dir[1024];
  if (pl_os_exe_folder(exe_dir, sizeof exe_dir) &&
      lm_cache_candidate_path(exe_dir, name, candidate, sizeof candidate) && try_cache_file(candidate, out))
    return 1;
  out[0] = '\0';
  return 0;
}

// Returns 1 for a path that opens, 2 for a remembered path that no longer opens, and 0 for none or
// for one that does not fit in out.
int vorel_launcher_remembered_rom(const char *name, char *out, size_t out_size) {
  if (out && out_size) out[0] = '\0';
  if (!name || !name[0] || !out || out_size == 0) return 0;
  char found[1024];
  if (lm_try_cached_rom_name(name, found)) {
    if (strlen(found) >= out_size) return 0;
    memcpy(out, found, strlen(found) + 1);
    return 1;
  }
  // Nothing that opens: the first remembered line, if any, names a cartridge that is gone.
  char candidate[1100], exe_dir[1024], line[1024];
  bool named = lm_cache_candidate_path(nullptr, name, candidate, sizeof candidate) && read_cache_line(candidate, line);
  if (!named && pl_os_exe_folder(exe_dir, sizeof exe_dir) &&
      lm_cache_candidate_path(exe_dir, name, candidate, sizeof candidate))
    named = read_cache_line(candidate, line);
  // The order matters: line may be unset when named is false, and then strlen must not run.
  if (!named || strlen(line) >= out_size) return 0;
  memcpy(out, line, strlen(line) + 1);
  return 2;
}

void lm_write_sidecar_in_dir(const char *directory, const char *name, const char *value) {
  if (!name || !name[0]) return;
  char path[1100];
  int n;
  size_t dl = directory ? strlen(directory) : 0;
  if (dl == 0)
    n = snprintf(path, sizeof path, "%s", name);
  else if (directory[dl - 1] == '/' || directory[dl - 1] == '\\')
    n = snprintf(path, sizeof path, "%s%s", directory, name);
  else
    n = snprintf(path, sizeof path, "%s/%s", directory, name);
  if (n < 0 || (size_t)n >= sizeof path) return;  // too long: skipped
  // An empty value deletes the file, so that an older path is not picked up on a later run.
  if (!value || !value[0]) {
    lm_remove_utf8(path);
    return;
  }
  size_t vl = strlen(value);
  char *text = (char *)malloc(vl + 2);
  if (!text) return;
  memcpy(text, value, vl);
  text[vl] = '\n';
  // Writes the value and its line feed; no zero byte goes into the file.
  lm_write_file_atomic(path, text, vl + 1);
  free(text);
}

const char *lm_sidecar_disc_value(const LauncherModel *m, char out[LM_DISC_LIST_SIZE]) {
  // The result may be either out or the model's own rom_path, so both must outlive its use.
  if (m->disc_count <= 1 || launcher_model_discs_ready_count(m) == 0) return m->rom_path;
  size_t len = 0;
  out[0] = '\0';
  for (int i = 0; i < m->disc_count; i++) {
    const char *p = launcher_model_disc_path(m, i);
    size_t pl = strlen(p);
    // Keeps room for a line feed and the zero byte. A list that would not fit is dropped whole in
    // favour of rom_path, never stored in part.
    if (len + 2 + pl > LM_DISC_LIST_SIZE - 1) return m->rom_path;
    memcpy(out + len, p, pl);
    len += pl;
    // Line feeds go only between paths; lm_write_sidecar_in_dir adds the last one.
    if (i + 1 < m->disc_count) out[len++] = '\n';
    out[len] = '\0';
  }
  return out;
}

int lm_persist_setup_sidecars(LauncherModel *m) {
  if (!m) return 0;
  const char *rom = m->rom_path;
  // When no BIOS is required the value is empty, which makes the loop below delete any "bios.cfg".
  const char *bios = (m->bios_required && m->settings.bios_path[0]) ? m->settings.bios_path : "";
  char disc_list[LM_DISC_LIST_SIZE];
  const char *disc = lm_sidecar_disc_value(m, disc_list);
  if (!m->paths_kept_by_host) {
    char dirs[3][1024];
    int dir_count = 0;
    // The empty string stands for the current folder. dir_count grows only after a folder was
    // obtained, so a failed lookup leaves its slot for the next one.
    dirs[dir_count++][0] = '\0';
    if (pl_os_exe_folder(dirs[dir_count], sizeof dirs[0])) dir_count++;
    if (m->relaunch_exe[0] && dir_part(m->relaunch_exe, dirs[dir_count], sizeof dirs[0])) dir_count++;
    for (int d = 0; d < dir_count; d++) {
      lm_write_sidecar_in_dir(dirs[d], "rom.cfg", rom);
      lm_write_sidecar_in_dir(dirs[d], "disc.cfg", disc);
      lm_write_sidecar_in_dir(dirs[d], "bios.cfg", bios);
    }
  }
  // With several discs this callback replaces the single-path one below; it gets at most the first
  // 8 paths, the size of the array.
  if (m->disc_count > 1 && m->remember_discs_fn) {
    const char *paths[8];
    int count = m->disc_count > 8 ? 8 : m->disc_count;
    for (int i = 0; i < count; i++) paths[i] = launcher_model_disc_path(m, i);
    m->remember_discs_fn(m->remember_user, paths, count, bios);
    return 1;
  }
  if (m->remember_paths_fn) {
    m->remember_paths_fn(m->remember_user, rom, bios);
    return 1;
  }
  return 0;
}

int lm_persist_cart_rom(LauncherModel *m) {
  if (!m || m->paths_kept_by_host || m->setup_offered || m->disc_count > 1) return 0;
  if (m->system_profile && m->system_profile->disc_based) return 0;
  if (!m->rom_path[0] || m->rom_verdict == LAUNCHER_VERDICT_UNREADABLE || !lm_file_opens(m->rom_path)) return 0;
  // An image with a known fingerprint must match it; one without a fingerprint passes on having
  // opened.
  if (launcher_model_rom_has_fingerprint(m) && !launcher_model_rom_verified(m)) return 0;
  char full[1024];
  // The call without a buffer asks for the size needed. The full path is stored so that it still
  // holds when a later run starts in another folder.
  size_t need = pl_file_full_path(m->rom_path, nullptr, 0);
  if (need < 2 || need > sizeof full || !pl_file_full_path(m->rom_path, full, sizeof full)) return 0;
  const char *name = (m->rom_cache_path && m->rom_cache_path[0]) ? m->rom_cache_path : "rom.cfg";
  char candidate[1100];
  int written = 0;
  if (lm_cache_candidate_path(nullptr, name, candidate, sizeof candidate)) {
    lm_write_sidecar_in_dir(nullptr, candidate, full);
    written = 1;
  }
  char exe_dir[1024];
  char second[1100];
  // If the name holds a separator or drive letter, both candidates are the same text, and the
  // comparison avoids a second write.
  if (pl_os_exe_folder(exe_dir, sizeof exe_dir) && lm_cache_candidate_path(exe_dir, name, second, sizeof second) &&
      strcmp(second, candidate) != 0)
    lm_write_sidecar_in_dir(nullptr, second, full);
  return written;
}
