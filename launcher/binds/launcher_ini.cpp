/*
 * Edits INI text one key at a time by splitting it into lines, changing or adding a single line
 * and joining the lines again. launcher_ini_kv_write reads the old file, passes its text through
 * launcher_ini_kv_edit and hands the result to pl_file_replace. The edit itself touches no file,
 * and the small matchers above it decide which line is a header, a live key or a commented-out
 * key. Nothing is kept between calls, so every write starts from what the file holds at that
 * moment.
 */
#include "launcher/binds/launcher_ini.h"

#include <errno.h>
#include <string.h>

#include <vector>

#include "launcher/launcher_text.h"
#include "platform/pl_file.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Copies src into a fixed buffer (UTF-8-safe cut) and turns CR and LF into blanks.
void copy_single_line(char *dst, size_t dst_size, const char *src) {
  launcher_text_copy(dst, dst_size, src);
  for (char *p = dst; *p; ++p)
    if (*p == '\r' || *p == '\n') *p = ' ';
}

// Returns line.size() when nothing but blanks is left, so callers must test the index before they
// use it.
size_t skip_blanks(const std::string &line, size_t i) {
  while (i < line.size() && is_blank(line[i])) ++i;
  return i;
}

bool line_is_blank(const std::string &line) { return skip_blanks(line, 0) == line.size(); }

bool is_header(const std::string &line) {
  size_t i = skip_blanks(line, 0);
  return i < line.size() && line[i] == '[';
}

// Blanks before the bracket are skipped, but those inside it count as part of the name. Without a
// closing bracket the name runs to the end of the line. The length test stops "Key" from matching
// "[KeyMap]".
bool header_names(const std::string &line, const char *section) {
  size_t i = skip_blanks(line, 0);
  if (i >= line.size() || line[i] != '[') return false;
  size_t end = line.find(']', i + 1);
  if (end == std::string::npos) end = line.size();
  size_t len = end - (i + 1);
  return len == strlen(section) && strncasecmp(line.c_str() + i + 1, section, len) == 0;
}

// After position i: the key (without case), optional blanks and "=".
bool key_at(const std::string &line, size_t i, const char *key) {
  size_t klen = strlen(key);
  if (line.size() - i < klen || strncasecmp(line.c_str() + i, key, klen) != 0) return false;
  size_t j = skip_blanks(line, i + klen);
  // Requiring "=" after the key keeps "Volume" from matching a line such as "VolumeUp = F1".
  return j < line.size() && line[j] == '=';
}

bool live_key(const std::string &line, const char *key) {
  size_t i = skip_blanks(line, 0);
  if (i < line.size() && line[i] == '#') return false;
  return key_at(line, i, key);
}

bool commented_key(const std::string &line, const char *key) {
  size_t i = skip_blanks(line, 0);
  // Steps over a single "#", so "# key = 1" matches and "## key = 1" does not. A live line would
  // match too, which is why the caller looks for live lines first.
  if (i < line.size() && line[i] == '#') i = skip_blanks(line, i + 1);
  return key_at(line, i, key);
}

}  // namespace

int launcher_ini_kv_edit(const char *text, size_t size, const char *section, const char *key, const char *value,
                         std::string *out) {
  if (!section || !key || !out) return 0;
  char key_text[LAUNCHER_INI_LINE_MAX + 1];
  char value_text[LAUNCHER_INI_LINE_MAX + 1];
  char section_text[LAUNCHER_INI_HEADER_MAX + 1];
  copy_single_line(key_text, sizeof key_text, key);
  copy_single_line(value_text, sizeof value_text, value ? value : "");
  // The two bytes held back are for the brackets: 96 - 2 leaves 93 characters and the terminator,
  // so the header is at most 95 long.
  copy_single_line(section_text, sizeof section_text - 2, section);
  std::string joined = std::string(key_text) + " = " + value_text;
  char new_line[LAUNCHER_INI_LINE_MAX + 1];
  launcher_text_copy(new_line, sizeof new_line, joined.c_str());
  std::string header = std::string("[") + section_text + "]";

  std::vector<std::string> lines;
  if (text) {
    size_t start = 0;
    // A final line feed starts no extra line: "a\n" gives one line. Repeated edits therefore don't
    // add blank lines at the end.
    while (start < size) {
      const char *nl = static_cast<const char *>(memchr(text + start, '\n', size - start));
      size_t end = nl ? static_cast<size_t>(nl - text) : size;
      size_t stop = end;
      if (nl && stop > start && text[stop - 1] == '\r') --stop;
      lines.emplace_back(text + start, stop - start);
      start = end + 1;
    }
  }

  size_t head = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (header_names(lines[i], section_text)) {
      head = i;
      break;
    }

  if (head == lines.size()) {
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.push_back(header);
    lines.emplace_back(new_line);
  } else {
    // The section's body ends before the next header of whatever name, or at the end of the text.
    // body_end also serves as the "not found" value of found.
    size_t body_end = head + 1;
    while (body_end < lines.size() && !is_header(lines[body_end])) ++body_end;
    size_t found = body_end;
    // Two passes, so that a live line wins even when a commented one stands above it: with "# x =
    // 1" followed by "x = 2", the second line is replaced.
    for (size_t i = head + 1; i < body_end && found == body_end; ++i)
      if (live_key(lines[i], key_text)) found = i;
    for (size_t i = head + 1; i < body_end && found == body_end; ++i)
      if (commented_key(lines[i], key_text)) found = i;
    if (found != body_end) {
      lines[found] = new_line;
    } else {
      // Keeps the blank lines that part this section from the next. With the header at 0, keys at
      // 1 and 2, a blank at 3 and a header at 4, the new line goes in at 3. An empty section gets
      // it right below its header.
      size_t at = head + 1;
      for (size_t i = head + 1; i < body_end; ++i)
        if (!line_is_blank(lines[i])) at = i + 1;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::string(new_line));
    }
  }

  out->clear();
  for (const std::string &line : lines) {
    out->append(line);
    out->push_back('\n');
  }
  return 1;
}

int launcher_ini_read_file(const char *path, std::string *out) {
  if (!path || !out) {
    errno = EINVAL;
    return 0;
  }
  int fd = pl_file_open_read(path, 1);
  if (fd < 0) return 0;
  out->clear();
  char buf[8192];
  for (;;) {
    long long got = pl_file_read(fd, buf, sizeof buf);
    if (got < 0) {
      // Closing may change errno, so it is saved first. EIO stands in for 0, because callers
      // choose their next step by errno.
      int saved = errno;
      pl_file_close(fd);
      errno = saved ? saved : EIO;
      return 0;
    }
    if (got == 0) break;
    out->append(buf, static_cast<size_t>(got));
  }
  pl_file_close(fd);
  return 1;
}

int launcher_ini_kv_write(const char *path, const char *section, const char *key, const char *value) {
  if (!path || !*path || !section || !key) return 0;
  std::string old;
  bool exists = launcher_ini_read_file(path, &old);
  if (!exists && errno != ENOENT) return 0;  // an existing file we cannot read stays as it is
  std::string text;
  if (!launcher_ini_kv_edit(exists ? old.data() : nullptr, old.size(), section, key, value, &text)) return 0;
  return pl_file_replace(path, text.data(), text.size());
}
