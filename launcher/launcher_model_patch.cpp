// The ROM patch choice, its preparation into the patched-ROM cache, and the MSU-1 patch.
#include "launcher/launcher_model.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/ips_patch.h"
#include "launcher/launcher_digest.h"
#include "launcher/launcher_files.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_text.h"
#include "platform/pl_file.h"

namespace {

// A prepared ROM is valid only for the choice it was made from, so each change of that choice ends
// here.
void forget_prepared(LauncherModel *m) {
  m->patched_rom_path[0] = '\0';
  m->patched_rom_sha1[0] = '\0';
  m->rom_patch_status[0] = '\0';
}

// Returns 0 so that a failing step can set its message and leave in one statement.
int fail(LauncherModel *m, const char *sentence) {
  launcher_text_copy(m->rom_patch_status, sizeof m->rom_patch_status, sentence);
  return 0;
}

void sha1_text(const uint8_t *data, size_t size, char text[41]) {
  uint8_t digest[20];
  vorelui_sha1_compute(data, size, digest);
  vorelui_sha1_hex(digest, text);
}

// The extension of the file name (with its dot) when shorter than 13 bytes, else ".rom".
const char *cache_extension(const char *path) {
  const char *name = lm_file_name_part(path);
  const char *dot = strrchr(name, '.');
  // The dot counts toward the length, so the longest extension kept has 12 characters with it.
  // "game.z64" gives ".z64"; a name without a dot gives ".rom".
  if (!dot || strlen(dot) >= 13) return ".rom";
  return dot;
}

// Writes data beside path under a temporary name of its own and renames it over path (the old
// cache file is replaced only when the new one is complete). 0 write failure, -1 publish failure.
int publish(const char *path, const uint8_t *data, size_t size) {
  switch (pl_file_store(path, data, size)) {
    case PL_FILE_STORE_OK:
      return 1;
    case PL_FILE_STORE_RENAME:
      return -1;
    default:
      return 0;
  }
}

}  // namespace

// Choosing a file also enables it, and an empty path disables the patch. A path that is too long
// changes nothing.
void launcher_model_set_rom_patch(LauncherModel *m, const char *path) {
  if (!m || !m->rom_patch_offered) return;
  if (!path) path = "";
  if (strlen(path) >= sizeof m->settings.rom_patch_path) return;  // a cut path names another file
  memcpy(m->settings.rom_patch_path, path, strlen(path) + 1);
  m->settings.rom_patch_enabled = path[0] ? 1 : 0;
  forget_prepared(m);
}

// Unlike the set and toggle calls, this works even when no patch is offered, so a leftover choice
// can still be removed.
void launcher_model_clear_rom_patch(LauncherModel *m) {
  if (!m) return;
  m->settings.rom_patch_enabled = 0;
  m->settings.rom_patch_path[0] = '\0';
  m->settings.rom_patch_source[0] = '\0';
  m->settings.rom_patch_sha1[0] = '\0';
  m->settings.rom_patch_crc[0] = '\0';
  forget_prepared(m);
}

void launcher_model_toggle_rom_patch(LauncherModel *m) {
  if (!m || !m->rom_patch_offered) return;
  if (!m->settings.rom_patch_path[0]) {
    m->settings.rom_patch_enabled = 0;
    launcher_text_copy(m->rom_patch_status, sizeof m->rom_patch_status, "Select a patch file first.");
    return;
  }
  m->settings.rom_patch_enabled = m->settings.rom_patch_enabled ? 0 : 1;
  forget_prepared(m);
}

// Both checksums go into the name, so another ROM or another patch gets its own cache file.
// Nothing is written to `out` on failure.
int launcher_rom_patch_cache_name(const char *dir, const char *source_path, const char *rom_sha1,
                                  const char *patch_sha1, char *out, size_t out_size) {
  if (!dir || !dir[0] || !out || out_size == 0) return 0;
  size_t dl = strlen(dir);
  const char *sep = (dir[dl - 1] == '/' || dir[dl - 1] == '\\') ? "" : "/";
  char name[1200];
  int n = snprintf(name, sizeof name, "%s%s%s-%s%s", dir, sep, rom_sha1, patch_sha1, cache_extension(source_path));
  // The 512 limit holds even for a larger `out`. The length excludes the terminator, so 511
  // characters is the longest name accepted.
  if (n < 0 || (size_t)n >= 512 || (size_t)n >= out_size) return 0;
  memcpy(out, name, (size_t)n + 1);
  return 1;
}

// Returns 1 when the launch may go on, which includes having no patch to apply, and 0 with the
// reason in the status. The patched path and its checksum are set only after the cache file is in
// place.
int launcher_model_prepare_rom_patch(LauncherModel *m) {
  if (!m) return 1;
  if (!m->rom_patch_offered || !m->settings.rom_patch_enabled) {
    forget_prepared(m);
    // Without a patch the source is still recorded, and the checksums of an earlier patched result
    // are removed.
    launcher_text_copy(m->settings.rom_patch_source, sizeof m->settings.rom_patch_source, m->rom_path);
    m->settings.rom_patch_sha1[0] = '\0';
    m->settings.rom_patch_crc[0] = '\0';
    return 1;
  }
  // A patch is made for one exact ROM, so an unverified source is turned away before any file is
  // read.
  if (!m->rom_loaded || m->rom_verdict != LAUNCHER_VERDICT_VERIFIED || !m->rom_sha1_text[0])
    return fail(m, "The source ROM must verify before applying a patch.");
  if (!m->settings.rom_patch_path[0] || !m->rom_patch_cache_dir || !m->rom_patch_cache_dir[0])
    return fail(m, "Patch file or cache directory is unavailable.");
  uint8_t *rom = nullptr, *patch = nullptr, *result = nullptr;
  size_t rom_size = 0, patch_size = 0, result_size = 0;
  if (!lm_read_whole_file(m->rom_path, &rom, &rom_size) ||
      !lm_read_whole_file(m->settings.rom_patch_path, &patch, &patch_size)) {
    // If the ROM fails to load, the patch is never read and its pointer is still null, which
    // `free` accepts.
    free(rom);
    free(patch);
    return fail(m, "Could not read the source ROM or patch file.");
  }
  int ok = rom_patch_apply(rom, rom_size, patch, patch_size, &result, &result_size);
  char patch_sha1[41];
  // Taken before the patch buffer is freed, since the cache name needs it later.
  sha1_text(patch, patch_size, patch_sha1);
  free(rom);
  free(patch);
  if (!ok) return fail(m, "Patch rejected: wrong source, invalid data, or checksum failure.");
  char result_sha1[41];
  sha1_text(result, result_size, result_sha1);
  // Compared only when the host names an expected checksum. A patch that applies without error can
  // still be another release, and this stops it before anything reaches the cache.
  if (m->rom_patch_expected_sha1 && m->rom_patch_expected_sha1[0] &&
      !lps_streq_ci(m->rom_patch_expected_sha1, result_sha1)) {
    free(result);
    return fail(m, "This executable was built for a different patch release.");
  }
  // Padded to eight digits: 0x1a2b is stored as "00001a2b".
  snprintf(m->settings.rom_patch_crc, sizeof m->settings.rom_patch_crc, "%08x",
           vorelui_crc32_compute(result, result_size));
  char cache[512];
  if (!launcher_rom_patch_cache_name(m->rom_patch_cache_dir, m->rom_path, m->rom_sha1_text, patch_sha1, cache,
                                     sizeof cache)) {
    free(result);
    return fail(m, "The patched-ROM cache path is too long.");
  }
  // The result buffer can go right after this, because later steps use only the path and the
  // checksum text.
  int published = publish(cache, result, result_size);
  free(result);
  if (published == 0) return fail(m, "Could not write the patched-ROM cache.");
  if (published < 0) return fail(m, "Could not publish the patched-ROM cache.");
  launcher_text_copy(m->patched_rom_path, sizeof m->patched_rom_path, cache);
  launcher_text_copy(m->patched_rom_sha1, sizeof m->patched_rom_sha1, result_sha1);
  launcher_text_copy(m->settings.rom_patch_source, sizeof m->settings.rom_patch_source, m->rom_path);
  launcher_text_copy(m->settings.rom_patch_sha1, sizeof m->settings.rom_patch_sha1, result_sha1);
  launcher_text_copy(m->rom_patch_status, sizeof m->rom_patch_status, "Patch prepared and checksum-verified.");
  return 1;
}

// Writes a patched copy beside the source ROM and makes it the current one. When any step fails,
// the current ROM and the offer stay as they are.
void launcher_model_apply_msu1_patch(LauncherModel *m) {
  if (!m || !m->msu1_patch_offer || !m->rom_loaded || !m->msu1_patch_path || !m->msu1_patch_path[0]) return;
  uint8_t *rom = nullptr, *patch = nullptr, *result = nullptr;
  size_t rom_size = 0, patch_size = 0, result_size = 0;
  if (!lm_read_whole_file(m->rom_path, &rom, &rom_size) ||
      !lm_read_whole_file(m->msu1_patch_path, &patch, &patch_size)) {
    free(rom);
    free(patch);
    return;
  }
  int ok = ips_apply(rom, rom_size, patch, patch_size, &result, &result_size);
  free(rom);
  free(patch);
  if (!ok) {
    fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch_path);
    return;
  }
  const char *name = lm_file_name_part(m->rom_path);
  const char *dot = strrchr(name, '.');
  // A name whose only dot comes first, such as ".sfc", has no extension, so the whole name becomes
  // the stem.
  if (dot == name) dot = nullptr;
  int dir_len = (int)(name - m->rom_path);
  int stem_len = dot ? (int)(dot - name) : (int)strlen(name);
  char out[600];
  // The marker goes before the extension, so the source file is not overwritten. "roms/game.sfc"
  // has a directory part of 5 and a stem of 4 characters and becomes "roms/game.msu1.sfc".
  int n = snprintf(out, sizeof out, "%.*s%.*s.msu1%s", dir_len, m->rom_path, stem_len, name, dot ? dot : "");
  if (n < 0 || (size_t)n >= sizeof out) {
    free(result);
    fprintf(stderr, "launcher: cannot write %s\n", m->rom_path);
    return;
  }
  int written = lm_write_file_atomic(out, result, result_size);
  free(result);
  if (!written) {
    fprintf(stderr, "launcher: cannot write %s\n", out);
    return;
  }
  fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", out);
  m->msu1_patch_done = 1;
  launcher_model_set_rom(m, out);
}

// Withdraws the offer and marks it as dealt with, without touching the ROM.
void launcher_model_skip_msu1_patch(LauncherModel *m) {
  if (!m || !m->msu1_patch_offer) return;
  m->msu1_patch_offer = 0;
  m->msu1_patch_done = 1;
}

// Brings loaded settings into a consistent state: a patch switched on without a path is turned
// off, and when patches are not offered the path goes too.
void lm_normalize_rom_patch_at_init(LauncherModel *m) {
  LauncherHostSettings &s = m->settings;
  if (m->rom_patch_offered) {
    s.rom_patch_enabled = (s.rom_patch_enabled && s.rom_patch_path[0]) ? 1 : 0;
  } else {
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = '\0';
  }
  // Results saved by an earlier run are dropped in either case; `launcher_model_prepare_rom_patch`
  // fills them in again.
  s.rom_patch_source[0] = '\0';
  s.rom_patch_sha1[0] = '\0';
  s.rom_patch_crc[0] = '\0';
  forget_prepared(m);
}
