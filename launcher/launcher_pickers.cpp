// File pickers over the desktop dialog layer, with the extension check and the self-test.
#include "launcher/launcher_pickers.h"

#include <SDL.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "launcher/launcher_text.h"
#include "platform/pl_dialog.h"
#include "platform/pl_env.h"

namespace {

// Compares the whole text: "*.*" is recognised as a literal, not evaluated as a wildcard, so
// "*.b*" is not an any-file pattern and is handled like an ordinary extension.
bool any_pattern(const char *p) { return strcmp(p, "*") == 0 || strcmp(p, "*.*") == 0; }

// The extension list ".nes, .zip" (at most 511 characters); sets *any for "*" and "*.*".
void extension_list(const char *const *patterns, int count, char out[512], bool *any) {
  out[0] = 0;
  *any = false;
  size_t len = 0;
  for (int i = 0; patterns && i < count; i++) {
    const char *p = patterns[i];
    // Null and empty entries are skipped rather than ending the list, so the patterns after them
    // still count.
    if (!p || !*p) continue;
    if (any_pattern(p)) {
      *any = true;
      // A wildcard sets the flag but adds no text: {"*.nes", "*"} gives ".nes" with *any true, and
      // {"*"} alone gives an empty list.
      continue;
    }
    bool seen = false;
    // Looks back over the earlier patterns without regard to case, so {"*.bin", "*.BIN"} lists
    // ".bin" once, in the spelling that came first.
    for (int j = 0; j < i && !seen; j++) seen = patterns[j] && strcasecmp(patterns[j], p) == 0;
    if (seen) continue;
    const char *shown = (p[0] == '*' && p[1] == '.') ? p + 1 : p;
    int n = snprintf(out + len, 512 - len, "%s%s", len ? ", " : "", shown);
    // snprintf returns the length it wanted to write, so this also catches a cut entry. With len
    // 505, ", .chd" (6) ends at 511 and fits beside the terminator; with len 506 it does not.
    if (n < 0 || len + (size_t)n >= 512) {
      out[len] = 0;  // the entry does not fit: the list stops before it
      break;
    }
    len += (size_t)n;
  }
}

// Copies a chosen path into the buffer; 0 (buffer cleared) when it does not fit.
int take_path(const char *path, char *buffer, size_t size) {
  size_t n = strlen(path);
  // Equality is refused too, because the terminator needs a byte: a 4096-byte buffer takes a path
  // of at most 4095 characters.
  if (n >= size) {
    buffer[0] = 0;
    return 0;
  }
  memcpy(buffer, path, n + 1);
  return 1;
}

// 1 when the description already names every listed extension (".nes" in "NES ROM (.nes)"),
// each as a whole word, ignoring case; 0 when it names none of them or there are none.
bool names_every_extension(const char *description, const char *const *patterns, int count) {
  int listed = 0;
  for (int i = 0; patterns && i < count; i++) {
    const char *p = patterns[i];
    if (!p || !*p || any_pattern(p)) continue;
    // A pattern not of the form "*.ext" cannot be looked for in the description, so the answer is
    // no and the caller appends the list.
    if (p[0] != '*' || p[1] != '.' || !p[2]) return false;
    const char *ext = p + 1;
    size_t n = strlen(ext);
    bool found = false;
    for (const char *d = description; *d && !found; d++) {
      if (strncasecmp(d, ext, n) != 0) continue;
      unsigned char after = (unsigned char)d[n];
      // The next character must not be a letter or digit. For ".gb" in "(.gbc/.gb)" the first hit
      // is followed by 'c' and rejected; the search goes on and accepts the second, followed by
      // ')'.
      found = !((after >= 'a' && after <= 'z') || (after >= 'A' && after <= 'Z') || (after >= '0' && after <= '9'));
    }
    if (!found) return false;
    listed++;
  }
  return listed > 0;
}

}  // namespace

void launcher_picker_filter_text(const char *const *patterns, int count, const char *filter_description, char *out,
                                 size_t out_size) {
  if (!out || out_size == 0) return;
  // The extra 32 bytes hold the note appended below: 511 characters of list, 29 of note and the
  // terminator make 541, within 544.
  char list[512 + 32];
  bool any = false;
  extension_list(patterns, count, list, &any);
  // Reached with no patterns and also with wildcards alone, which leave the list empty.
  if (!list[0]) {
    snprintf(list, sizeof list, "Any file");
  } else if (any || !patterns || count <= 0) {
    strcat(list, " (other filenames also shown)");
  }
  // The shown label holds at most 767 bytes, cut at a character boundary.
  char text[1024 + sizeof list];
  // A description that already names its extensions is shown alone (never "NES ROM (.nes)
  // (.nes)"), with the note on other file names when any file is accepted.
  if (filter_description && *filter_description && names_every_extension(filter_description, patterns, count))
    snprintf(text, sizeof text, "%.1000s%s", filter_description, any ? " (other filenames also shown)" : "");
  else if (filter_description && *filter_description)
    snprintf(text, sizeof text, "%.1000s (%s)", filter_description, list);
  else
    snprintf(text, sizeof text, "%s", list);
  char shown[768];
  launcher_text_copy(shown, sizeof shown, text);
  launcher_text_copy(out, out_size, shown);
}

int launcher_picker_extension_ok(const char *path, const char *const *patterns, int count) {
  if (!path) return 0;
  const char *name = path;
  for (const char *p = path; *p; p++) {
    // Both separators count, so a dot in a folder name is not taken for the extension:
    // "roms.old/game" has none.
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  const char *dot = strrchr(name, '.');
  for (int i = 0; patterns && i < count; i++) {
    const char *p = patterns[i];
    if (!p) continue;
    if (any_pattern(p)) return 1;
    // The pattern's text from its dot must equal the whole extension. As dot is the last one in
    // the name, "*.tar.gz" cannot match "a.tar.gz", whose extension is ".gz".
    if (dot && p[0] == '*' && p[1] == '.' && p[2] && strcasecmp(p + 1, dot) == 0) return 1;
  }
  return 0;
}

int launcher_try_pick_file(const char *title, const char *const *patterns, int count, const char *filter_description,
                           char *buffer, size_t size) {
  if (!buffer || size == 0) return -1;
  buffer[0] = 0;
  if (count < 0) count = 0;
  // A count of zero or less drops the pattern pointer as well, which later also skips the
  // extension check.
  const char *const *given = count > 0 ? patterns : nullptr;
  char filter[768];
  launcher_picker_filter_text(given, count, filter_description, filter, sizeof filter);
  const char *chosen = pl_dialog_open_file(title ? title : "Select file", "", count, given, filter, 0);
  // A null or empty answer means either a cancel or a failure; pl_dialog_last_failed tells them
  // apart, so callers can fall back on -1 only.
  if (!chosen || !*chosen) return pl_dialog_last_failed() ? -1 : 0;
  if (!take_path(chosen, buffer, size)) return 0;
  if (!given) return 1;
  if (launcher_picker_extension_ok(buffer, given, count)) return 1;
  char list[512];
  bool any = false;
  extension_list(given, count, list, &any);
  char message[640];
  snprintf(message, sizeof message,
           "This file type is not supported here.\nChoose a file with one of these extensions: %s", list);
  pl_dialog_message_box((title && *title) ? title : "Select file", message, "ok", "warning", 1);
  // The refused path was already copied, so it is cleared again: callers see an empty buffer with
  // every 0 result.
  buffer[0] = 0;
  return 0;
}

int launcher_pick_file(const char *title, const char *const *patterns, int count, const char *filter_description,
                       char *buffer, size_t size) {
  return launcher_try_pick_file(title, patterns, count, filter_description, buffer, size) == 1;
}

// Unlike the open pick, this passes the description on as given and does not check the extension
// of the chosen path.
int launcher_try_pick_save_file(const char *title, const char *const *patterns, int count,
                                const char *filter_description, char *buffer, size_t size) {
  if (!buffer || size == 0) return -1;
  buffer[0] = 0;
  if (count < 0) count = 0;
  const char *chosen =
      pl_dialog_save_file(title ? title : "Save file", "", count, count > 0 ? patterns : nullptr, filter_description);
  if (!chosen || !*chosen) return pl_dialog_last_failed() ? -1 : 0;
  return take_path(chosen, buffer, size);
}

int launcher_pick_save_file(const char *title, const char *const *patterns, int count, const char *filter_description,
                            char *buffer, size_t size) {
  return launcher_try_pick_save_file(title, patterns, count, filter_description, buffer, size) == 1;
}

int launcher_try_pick_folder_in(const char *title, const char *start, char *buffer, size_t size) {
  if (!buffer || size == 0) return -1;
  buffer[0] = 0;
  const char *chosen = pl_dialog_select_folder(title ? title : "Select folder", start ? start : "");
  if (!chosen || !*chosen) return pl_dialog_last_failed() ? -1 : 0;
  return take_path(chosen, buffer, size);
}

int launcher_try_pick_folder(const char *title, char *buffer, size_t size) {
  return launcher_try_pick_folder_in(title, "", buffer, size);
}

int launcher_pick_folder(const char *title, char *buffer, size_t size) {
  return launcher_try_pick_folder(title, buffer, size) == 1;
}

int launcher_pick_rom(char *buffer, size_t size) {
  return launcher_pick_file("Select game file", nullptr, 0, nullptr, buffer, size);
}

namespace {
// Stays 0 until launcher_pickers_use_desktop has run and found the dialogs switched off.
int s_switched_off = 0;
}  // namespace

int launcher_desktop_dialogs_switched_off(void) { return s_switched_off; }

int launcher_desktop_dialogs_off(const char *choice, const char *script) {
  bool off = choice && (strcmp(choice, "0") == 0 || strcmp(choice, "false") == 0 || strcmp(choice, "off") == 0);
  // Only the exact text "1" overrides a script: with a script set, "1" gives 0 but "yes" or an
  // unset choice gives 1. An explicit off wins without a script too.
  bool forced = choice && strcmp(choice, "1") == 0;
  return off || (script && *script && !forced) ? 1 : 0;
}

int launcher_pickers_use_desktop(void) {
  static int done = 0;
  // Later calls skip the environment and the installation and report the present state, so
  // changing the variables after the first call has no effect.
  if (done) return pl_dialog_available();
  done = 1;
  char choice[8], script[2];
  bool chosen = pl_env_lookup("VOREL_UI_DESKTOP_DIALOGS", choice, sizeof choice) >= 0;
  bool scripted = pl_env_lookup("ZOD_SCRIPT", script, sizeof script) >= 0;
  if (launcher_desktop_dialogs_off(chosen ? choice : nullptr, scripted ? script : nullptr)) {
    s_switched_off = 1;
    return pl_dialog_available();
  }
  pl_dialog_backend desktop;
  if (pl_dialog_desktop_backend(&desktop)) {
    pl_dialog_set_backend(&desktop);
    fprintf(stderr, "[launcher] desktop dialogs: %s\n", pl_dialog_desktop_name());
  }
  return pl_dialog_available();
}

int launcher_native_file_picker_available(void) { return pl_dialog_available(); }

int launcher_file_picker_selftest(void) {
  char value[8];
  if (pl_env_lookup("VOREL_UI_PICKER_SELFTEST", value, sizeof value) <= 0 || strcmp(value, "0") == 0 ||
      strcmp(value, "false") == 0)
    return 0;
  int native = launcher_native_file_picker_available();
  printf("[picker-selftest] native_available=%d\n", native);
  // Static storage keeps the 4096-byte path off the stack.
  static char path[4096];
  int result = launcher_try_pick_file("Select game file", nullptr, 0, nullptr, path, sizeof path);
  printf("[picker-selftest] result=%d path=[%s]\n", result, path);
  printf("[picker-selftest] builtin_fallback=%s\n", native ? "no" : "yes");
  fflush(stdout);
  return 1;
}
