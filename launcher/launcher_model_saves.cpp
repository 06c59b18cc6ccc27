// The game's native save file (import, move aside, size) and the small per-console options.
#include "launcher/launcher_model.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "launcher/launcher_files.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_text.h"
#include "platform/pl_file.h"

namespace {

// The attribute lets the compiler check the arguments from the third on against the format string
// in the second.
void status(LauncherModel *m, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Each call replaces the previous sentence; vsnprintf cuts a text that is too long for the field
// and still terminates it. The model must not be null.
void status(LauncherModel *m, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vsnprintf(m->native_save_status, sizeof m->native_save_status, format, ap);
  va_end(ap);
}

// Strips blanks and tabs from both ends only, so "  12 345\t" is stored as "12 345". A null or
// all-blank text ends up as the empty string.
void set_trimmed(char *field, size_t size, const char *text) {
  if (!text) text = "";
  while (*text == ' ' || *text == '\t') text++;
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) n--;
  // The trimmed range has no terminator of its own in the caller's text, hence the temporary
  // string.
  std::string trimmed(text, n);
  launcher_text_copy(field, size, trimmed.c_str());
}

}  // namespace

int launcher_native_save_size(const char *path) {
  uint64_t size = 0;
  if (!path || !path[0] || !lm_file_size(path, &size)) return -1;
  // A size above 2147483647 does not fit an int and is reported as -1, like an unreadable file. An
  // empty file gives 0.
  return size > 0x7fffffffull ? -1 : (int)size;
}

const char *launcher_model_native_save_path(const LauncherModel *m) {
  if (!m) return nullptr;
  // A callback's answer is final: when it returns null, the fixed path is not tried. Because the
  // result can depend on the current ROM path, the operations below ask again on each call.
  if (m->native_save_path_fn) return m->native_save_path_fn(m->native_save_user, m->rom_path);
  return m->native_save_path;
}

void launcher_model_import_sram(LauncherModel *m, const char *source) {
  if (!m || !source || !source[0]) return;
  const char *target = launcher_model_native_save_path(m);
  if (!target || !target[0]) return;
  // Stops before the import, which would otherwise replace the existing ".bak" with a copy of the
  // current save.
  if (strcmp(source, target) == 0) {
    status(m, "That file is already the current save.");
    return;
  }
  long size = launcher_native_save_size(source);
  size_t expected = (size_t)m->native_save_size;
  // An expected size of 0 means no size is demanded, so any non-empty file passes; with 32768
  // expected, an 8192-byte file is rejected. Testing size <= 0 first keeps -1 from being cast to a
  // huge unsigned value.
  if (size <= 0 || (expected && (size_t)size != expected)) {
    if (expected)
      status(m, "Save import rejected: %ld bytes; expected %zu native save bytes.", size, expected);
    else
      status(m, "Save import rejected: the file is empty or unreadable.");
    fprintf(stderr, "[launcher:save-import] rejected source=\"%s\" target=\"%s\" bytes=%ld expected=%zu\n", source,
            target, size, expected);
    return;
  }
  if (lm_import_file_atomic(source, target)) {
    status(m, "Imported %ld native save bytes.", size);
    fprintf(stderr, "[launcher:save-import] imported source=\"%s\" target=\"%s\" bytes=%ld\n", source, target, size);
  } else {
    status(m, "Could not import the save; the existing save was kept.");
    fprintf(stderr, "[launcher:save-import] failed source=\"%s\" target=\"%s\"\n", source, target);
  }
}

void launcher_model_clear_sram(LauncherModel *m) {
  if (!m) return;
  const char *save = launcher_model_native_save_path(m);
  if (!save || !save[0]) return;
  char bak[600];
  int n = snprintf(bak, sizeof bak, "%s.bak", save);
  // A cut name would point at a different file, so nothing is touched. With ".bak" and the
  // terminator, the longest save path that fits is 595 characters.
  if (n < 0 || (size_t)n >= sizeof bak) return;
  uint8_t *data = nullptr;
  size_t size = 0;
  // When the save cannot be read, the function ends here and an earlier backup stays as it is.
  if (!lm_read_whole_file(save, &data, &size)) return;
  // The backup is replaced in one step, so a failed copy never spoils an older good ".bak".
  int ok = pl_file_replace(bak, data, size);
  free(data);
  if (ok) pl_file_unlink(save);
}

void launcher_model_set_audio_device(LauncherModel *m, const char *name) {
  if (m) launcher_text_copy(m->settings.audio_device, sizeof m->settings.audio_device, name);
}

// The returned pointer is either a literal or the model's own field, so its text changes with the
// next device choice.
const char *launcher_model_audio_device_label(const LauncherModel *m) {
  if (!m || !m->settings.audio_device[0]) return "(system default)";
  return m->settings.audio_device;
}

void launcher_model_toggle_msu1(LauncherModel *m) {
  // Any nonzero stored value counts as on and flips to 0.
  if (m && m->msu1_offered) m->settings.msu1_enabled = m->settings.msu1_enabled == 0 ? 1 : 0;
}

void launcher_model_set_msu1_dir(LauncherModel *m, const char *dir) {
  // Unlike the switch, the folder is stored even when the option is not offered.
  if (m) launcher_text_copy(m->settings.msu1_dir, sizeof m->settings.msu1_dir, dir);
}

void launcher_model_set_solar_zip(LauncherModel *m, const char *text) {
  if (m && m->solar_offered) set_trimmed(m->settings.solar_zip, sizeof m->settings.solar_zip, text);
}

void launcher_model_set_solar_country(LauncherModel *m, const char *text) {
  if (m && m->solar_offered) set_trimmed(m->settings.solar_country, sizeof m->settings.solar_country, text);
}

void launcher_model_set_solar_source(LauncherModel *m, int source) {
  if (m && m->solar_offered) m->settings.solar_source = source ? 1 : 0;
}

void launcher_model_set_solar_manual_step(LauncherModel *m, int step) {
  // Out-of-range steps are pulled to the nearest end: -1 becomes 0 and 9 becomes 8.
  if (m && m->solar_offered) m->settings.solar_manual_step = lm_clamp(step, 0, 8);
}

void launcher_model_set_solar_full_sun(LauncherModel *m, int level) {
  // The level is held within 300..1200, so 0 is stored as 300.
  if (m && m->solar_offered) m->settings.solar_full_sun = lm_clamp(level, 300, 1200);
}

void launcher_model_toggle_integer_scale(LauncherModel *m) {
  if (m && m->integer_scale_offered) m->settings.integer_scale = m->settings.integer_scale == 0 ? 1 : 0;
}

void launcher_model_toggle_hdpack(LauncherModel *m) {
  if (m && m->hdpack_offered) m->settings.hdpack_enabled = m->settings.hdpack_enabled == 0 ? 1 : 0;
}

void launcher_model_set_hdpack_dir(LauncherModel *m, const char *dir) {
  if (m) launcher_text_copy(m->settings.hdpack_dir, sizeof m->settings.hdpack_dir, dir);
}
