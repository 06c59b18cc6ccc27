// The moderation list: the table, its reader and its writer.
#include "launcher/vorel_moderation.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/pl_file.h"

namespace {

// Holds the ignored and blocked accounts in a fixed array whose first g_count slots are live, and
// mirrors it to a text file. Loading sets the path, parses the lines into the array and raises
// g_loaded; saving is refused until that has happened. vorel_moderation_set changes the array and
// then rewrites the whole file, while the level queries look ids up through find. Both ways into
// the array pass ids through id_storable and labels through clean_label, so what is written can be
// parsed back.
struct ModerationEntry {
  char id[VOREL_MODERATION_ID_SIZE];        // exact account id
  char label[VOREL_MODERATION_LABEL_SIZE];  // last known name, display only
  int level;                                // 1 ignored, 2 blocked
};

const size_t k_line_max = 511;         // longer lines are skipped whole
const uint64_t k_file_max = 4u << 20;  // larger files are not read
const size_t k_path_max = 1023;

ModerationEntry g_entries[VOREL_MODERATION_MAX];
int g_count = 0;
char g_path[k_path_max + 1] = "";
// 1 once the file was parsed or found to be absent; while 0, vorel_moderation_save writes nothing.
int g_loaded = 0;

const char k_header[] =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

bool blank(char c) { return c == ' ' || c == '\t'; }
// Takes an unsigned char so that UTF-8 bytes from 0x80 up do not turn negative and count as
// control bytes.
bool control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Trims leading blanks and trailing blanks, CR and LF of [*begin, *end).
void trim(const char **begin, const char **end) {
  while (*begin < *end && blank(**begin)) (*begin)++;
  while (*end > *begin && (blank((*end)[-1]) || (*end)[-1] == '\r' || (*end)[-1] == '\n')) (*end)--;
}

// Copies at most max bytes into out (max + 1 bytes), stepping back over a UTF-8 sequence
// that the cut would split.
void copy_cut_utf8(char *out, const char *text, size_t length, size_t max) {
  // text[length] is the first byte dropped; if it is a continuation byte, the cut lies inside a
  // character. With max 63 and a 3-byte character starting at byte 62, length steps from 63 back
  // to 62 and the whole character goes.
  if (length > max) {
    length = max;
    for (int step = 0; step < 3 && length > 0 && ((unsigned char)text[length] & 0xC0) == 0x80; step++) length--;
  }
  memcpy(out, text, length);
  out[length] = 0;
}

// Copies a text cut to size - 1 bytes (size > 0).
void copy_cut(char *out, size_t size, const char *text) {
  size_t n = strnlen(text, size - 1);
  memcpy(out, text, n);
  out[n] = 0;
}

// Linear scan over the live slots. The index it returns holds only until an entry is removed.
int find(const char *id) {
  if (!id || !id[0]) return -1;
  for (int i = 0; i < g_count; i++)
    if (strcmp(g_entries[i].id, id) == 0) return i;
  return -1;
}

// Whether an id reads back from the file as itself.
bool id_storable(const char *id) {
  size_t n = strlen(id);
  // Each refused form would change meaning in the file: outer blanks are trimmed, "#" or ";"
  // starts a comment, "=" ends the key and a leading "[" opens a section.
  if (n == 0 || blank(id[0]) || blank(id[n - 1]) || id[0] == '#' || id[0] == ';') return false;
  for (size_t i = 0; i < n; i++)
    if (control((unsigned char)id[i]) || id[i] == '=' || id[i] == '[') return false;
  return true;
}

// The label as stored: control bytes become blanks, blanks are trimmed, cut to 63 bytes.
void clean_label(char *out, const char *label, size_t length) {
  // Works on a copy by length, so a NUL inside the range becomes a blank instead of ending the
  // label early.
  std::string text(label, length);
  for (char &c : text)
    if (control((unsigned char)c)) c = ' ';
  const char *b = text.c_str(), *e = b + text.size();
  trim(&b, &e);
  copy_cut_utf8(out, b, (size_t)(e - b), VOREL_MODERATION_LABEL_SIZE - 1);
  // The cut may leave a blank at the end.
  size_t n = strlen(out);
  while (n > 0 && blank(out[n - 1])) out[--n] = 0;
}

// One line of the file inside a section of the given level.
void read_entry(const char *b, const char *e, int level) {
  // Level 0 means no section has been opened yet, or the current one is unknown.
  if (level == 0 || g_count >= VOREL_MODERATION_MAX) return;
  // Only the first "=" splits, so "abc = x=y" gives id "abc" and label "x=y". A line without one
  // is an id with an empty label.
  const char *eq = (const char *)memchr(b, '=', (size_t)(e - b));
  const char *kb = b, *ke = eq ? eq : e;
  trim(&kb, &ke);
  size_t key_length = (size_t)(ke - kb);
  // An overlong key is dropped, not cut: its first 39 characters could be another account's id.
  if (key_length == 0 || key_length > VOREL_MODERATION_ID_SIZE - 1) return;
  char id[VOREL_MODERATION_ID_SIZE];
  memcpy(id, kb, key_length);
  id[key_length] = 0;
  if (!id_storable(id) || find(id) >= 0) return;  // the first line of an id holds
  ModerationEntry &entry = g_entries[g_count++];
  memcpy(entry.id, id, key_length + 1);
  entry.label[0] = 0;
  if (eq) clean_label(entry.label, eq + 1, (size_t)(e - eq - 1));
  entry.level = level;
}

void parse(const char *data, size_t size) {
  int level = 0;
  size_t pos = 0;
  while (pos < size && g_count < VOREL_MODERATION_MAX) {
    const char *nl = (const char *)memchr(data + pos, '\n', size - pos);
    // A last line without a line feed ends at size; pos then becomes size + 1, which ends the
    // loop.
    size_t end = nl ? (size_t)(nl - data) : size;
    const char *b = data + pos, *e = data + end;
    pos = end + 1;
    if ((size_t)(e - b) > k_line_max) continue;  // never read the rest as lines of their own
    trim(&b, &e);
    if (b == e || *b == '#' || *b == ';') continue;
    if (*b == '[') {
      std::string section(b, e);
      // An unknown section resets the level to 0, so its lines do not fall into the section before
      // it.
      level = section == "[ignored]" ? VOREL_MODERATION_IGNORED : section == "[blocked]" ? VOREL_MODERATION_BLOCKED : 0;
      continue;
    }
    read_entry(b, e, level);
  }
}

}  // namespace

void vorel_moderation_load(const char *dir) {
  // Reset before anything can fail, so an early return leaves an empty table that cannot be saved
  // over a file.
  g_count = 0;
  g_loaded = 0;
  g_path[0] = 0;
  std::string path = (dir && dir[0]) ? dir : ".";
  path += "/moderation.ini";
  if (path.size() > k_path_max) return;
  memcpy(g_path, path.c_str(), path.size() + 1);
  uint8_t *data = nullptr;
  size_t size = 0;
  int r = pl_file_read_whole(g_path, 1, k_file_max, &data, &size);
  if (r == PL_FILE_READ_OK) {
    parse((const char *)data, size);
    free(data);
    g_loaded = 1;
  } else if (r == PL_FILE_READ_NO_FILE && errno == ENOENT) {
    g_loaded = 1;
  }
  // Anything else is there but unreadable: it is left alone and no save replaces it.
}

void vorel_moderation_unload(void) {
  g_count = 0;
  g_loaded = 0;
  g_path[0] = 0;
}

int vorel_moderation_save(void) {
  if (!g_loaded || !g_path[0]) return -1;
  std::string text = k_header;
  static const struct {
    int level;
    const char *section;
  } k_sections[] = {{VOREL_MODERATION_IGNORED, "[ignored]"}, {VOREL_MODERATION_BLOCKED, "[blocked]"}};
  // One pass per level, so a reload groups the table: A blocked then B ignored comes back as B, A.
  // Order within a level is kept.
  for (const auto &s : k_sections) {
    bool any = false;
    for (int i = 0; i < g_count; i++) {
      if (g_entries[i].level != s.level) continue;
      if (!any) {
        text += "\n";
        text += s.section;
        text += "\n";
        any = true;
      }
      // Nothing is escaped here; this relies on stored ids and labels holding no line feed, and
      // ids no "=".
      text += g_entries[i].id;
      text += " = ";
      text += g_entries[i].label;
      text += "\n";
    }
  }
  return pl_file_replace(g_path, text.data(), text.size()) ? 0 : -1;
}

int vorel_moderation_level(const char *account_id) {
  int i = find(account_id);
  return i < 0 ? 0 : g_entries[i].level;
}

int vorel_moderation_is_ignored(const char *account_id) {
  // Relies on blocked being the higher value, so blocked accounts count as ignored too.
  return vorel_moderation_level(account_id) >= VOREL_MODERATION_IGNORED ? 1 : 0;
}

int vorel_moderation_is_blocked(const char *account_id) {
  return vorel_moderation_level(account_id) == VOREL_MODERATION_BLOCKED ? 1 : 0;
}

int vorel_moderation_set(const char *account_id, const char *label, int level) {
  if (!account_id || !account_id[0] || level < 0 || level > VOREL_MODERATION_BLOCKED) return 0;
  char id[VOREL_MODERATION_ID_SIZE];
  // Cut before the check and the lookup, so both see the id as it would be stored. A cut that
  // leaves a blank at the end gets the id refused.
  copy_cut(id, sizeof id, account_id);
  size_t n = strlen(id);
  if (!id_storable(id)) return 0;
  char clean[VOREL_MODERATION_LABEL_SIZE];
  clean_label(clean, label ? label : "", label ? strlen(label) : 0);
  int i = find(id);
  if (i >= 0) {
    if (level == 0) {
      // When i is the last entry this copies it onto itself, and the smaller count alone removes
      // it.
      g_entries[i] = g_entries[g_count - 1];
      g_count--;
    } else {
      g_entries[i].level = level;
      if (clean[0]) memcpy(g_entries[i].label, clean, sizeof clean);
    }
  } else {
    if (level == 0 || g_count >= VOREL_MODERATION_MAX) return 0;
    ModerationEntry &entry = g_entries[g_count++];
    memcpy(entry.id, id, n + 1);
    memcpy(entry.label, clean, sizeof clean);
    entry.level = level;
  }
  vorel_moderation_save();
  return 1;
}

int vorel_moderation_count(void) { return g_count; }

int vorel_moderation_get(int index, char *id, size_t id_size, char *label, size_t label_size, int *out_level) {
  // Outputs are emptied before the range check, so a caller that ignores the 0 still reads defined
  // values.
  if (id && id_size) id[0] = 0;
  if (label && label_size) label[0] = 0;
  if (out_level) *out_level = 0;
  if (index < 0 || index >= g_count) return 0;
  const ModerationEntry &entry = g_entries[index];
  if (id && id_size) copy_cut(id, id_size, entry.id);
  if (label && label_size) copy_cut_utf8(label, entry.label, strlen(entry.label), label_size - 1);
  if (out_level) *out_level = entry.level;
  return 1;
}

size_t vorel_moderation_blocked_list(char *buffer, size_t size) {
  if (buffer && size) buffer[0] = 0;
  size_t total = 0, written = 0;
  bool writing = buffer && size;
  for (int i = 0; i < g_count; i++) {
    if (g_entries[i].level != VOREL_MODERATION_BLOCKED) continue;
    size_t n = strlen(g_entries[i].id);
    // Stored ids are never empty, so a total above 0 means an earlier blocked id was counted.
    size_t separator = total > 0 ? 1 : 0;
    // Counted even when nothing is written, so a call with a null buffer measures the text; a
    // buffer of the result plus 1 holds it all.
    total += separator + n;
    if (!writing) continue;
    // With ids "ab", "cde", "f" and size 6, "cde" needs 2 + 1 + 3 + 1 = 7 and stops the writing.
    // "f" would fit but is left out, so the buffer stays a prefix of the list; 8 is returned.
    if (written + separator + n + 1 > size) {
      writing = false;
      continue;
    }
    if (separator) buffer[written++] = ';';
    // Copies the terminator too; the next separator overwrites it.
    memcpy(buffer + written, g_entries[i].id, n + 1);
    written += n;
  }
  return total;
}
