/*
 * Splits and trims the text of binding files, translates between key names and numeric codes, and
 * reads and replaces whole files. SDL scancodes fill 1 to 511 and mouse buttons sit above them, so
 * one integer can hold either. A parser calls binds_next_piece with its own position until it gets
 * 0; nothing is remembered between calls.
 */
#include "launcher/binds/binds_text.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <SDL2/SDL_scancode.h>
#include <SDL2/SDL_keyboard.h>

#include "launcher/launcher_text.h"
#include "platform/pl_file.h"

int binds_next_piece(const char *text, size_t size, size_t *pos, char out[256]) {
  if (!text || !pos || *pos >= size) return 0;
  size_t i = *pos, n = 0;
  // Stopping at 255 leaves a byte for the terminator. A 300-byte line comes back as 255 bytes and
  // then 45.
  while (i < size && n < 255) {
    char c = text[i++];
    out[n++] = c;
    if (c == '\n') break;
  }
  out[n] = '\0';
  *pos = i;
  return 1;
}

char *binds_trim(char *s) {
  while (*s && isspace(static_cast<unsigned char>(*s))) ++s;
  size_t n = strlen(s);
  while (n && isspace(static_cast<unsigned char>(s[n - 1]))) s[--n] = '\0';
  return s;
}

void binds_lower(char *s) {
  for (; *s; ++s)
    if (*s >= 'A' && *s <= 'Z') *s = static_cast<char>(*s - 'A' + 'a');
}

const char *binds_scancode_name(int32_t code) {
  if (code <= 0 || code >= SDL_NUM_SCANCODES) return "None";
  const char *name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
  return name && *name ? name : "None";
}

void binds_code_label(int32_t code, char out[32]) {
  if (code >= 513 && code <= 517) {
    snprintf(out, 32, "Mouse%d", static_cast<int>(code - 512));
    return;
  }
  const char *name = nullptr;
  if (code > 0 && code < SDL_NUM_SCANCODES) name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
  launcher_text_copy(out, 32, name && *name ? name : "(unbound)");
}

int32_t binds_name_to_code(const char *name, int names) {
  if (!name || !*name) return 0;
  // SDL is asked first, so the aliases below decide just the spellings it does not know.
  SDL_Scancode sc = SDL_GetScancodeFromName(name);
  if (sc != SDL_SCANCODE_UNKNOWN) return static_cast<int32_t>(sc);
  char low[32];
  snprintf(low, sizeof low, "%s", name);
  binds_lower(low);
  static const struct {
    const char *name;
    int32_t code;
  } kAliases[] = {
      {"enter", 40},  {"return", 40}, {"tab", 43},       {"space", 44},  {"lshift", 225}, {"rshift", 229},
      {"lctrl", 224}, {"rctrl", 228}, {"backslash", 49}, {"escape", 41}, {"esc", 41},     {"backspace", 42},
  };
  for (const auto &alias : kAliases)
    if (strcmp(low, alias.name) == 0) return alias.code;
  if ((names & BINDS_NAMES_ALT) && strcmp(low, "lalt") == 0) return 226;
  if ((names & BINDS_NAMES_ALT) && strcmp(low, "ralt") == 0) return 230;
  if (names & BINDS_NAMES_CLICKS) {
    if (strcmp(low, "lmb") == 0) return 513;
    if (strcmp(low, "mmb") == 0) return 514;
    if (strcmp(low, "rmb") == 0) return 515;
  }
  // The test for the end after the digit refuses "mouse12"; "mouse3" gives 512 + 3 = 515.
  if ((names & BINDS_NAMES_MOUSE) && strncmp(low, "mouse", 5) == 0 && low[5] >= '1' && low[5] <= '5' && low[6] == '\0')
    return 512 + (low[5] - '0');
  return 0;
}

int binds_read_file(const char *path, std::string *out) {
  if (!path || !*path || !out) return -1;
  uint8_t *data = nullptr;
  size_t size = 0;
  int r = pl_file_read_whole(path, 1, BINDS_FILE_LIMIT, &data, &size);
  if (r == PL_FILE_READ_OK) {
    out->assign(reinterpret_cast<const char *>(data), size);
    // The reader's buffer is ours to free once its bytes are copied into out.
    free(data);
    return 1;
  }
  out->clear();
  // errno must still be the one left by the read, so put no call that could change it in between.
  return r == PL_FILE_READ_NO_FILE && errno == ENOENT ? 0 : -1;
}

int binds_write_file(const char *path, const std::string &text) {
  std::string old;
  // The read is made for its state alone: an absent file gives 0 and may be created.
  if (binds_read_file(path, &old) < 0) return 0;
  return pl_file_replace(path, text.data(), text.size());
}
