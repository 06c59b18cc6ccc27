// The game-password sidecar: a 22-byte record inside a binary file, or a line of a text file.
#include "launcher/launcher_model.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "launcher/launcher_files.h"
#include "launcher/launcher_text.h"
#include "platform/pl_os.h"

namespace {

const uint8_t kLmQorPassMagic[8] = {'Q', 'O', 'R', 'P', 'A', 'S', 'S', 0};
// The record is 8 magic bytes, one byte that must be 1, 12 digits and one check byte: 8 + 1 + 12 +
// 1 = 22.
enum { kRecordSize = 22, kDigits = 12 };

// Each step multiplies before mixing in the next digit, so the order of the digits counts too. For
// digits 1, 2 it starts with 0x9A ^ 1 = 0x9B, then 0x9B * 33 = 0x13FB, and ^ 2 gives 0x13F9. Only
// the low byte is kept. Reading and writing share this function, so a change makes existing
// records unreadable.
uint8_t check_byte(const uint8_t digits[kDigits]) {
  uint32_t h = 0x9Au ^ digits[0];
  for (int i = 1; i < kDigits; i++) h = (h * 33u) ^ digits[i];
  return (uint8_t)h;
}

// The dashes are for display only; the commit skips them, so this text can be entered again
// unchanged.
void show(LauncherModel *m, const uint8_t d[kDigits]) {
  snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3], d[4], d[5],
           d[6], d[7], d[8], d[9], d[10], d[11]);
}

}  // namespace

// The text is emptied first, so a missing file or a bad record shows as no password. A sidecar
// path takes precedence, and the text file is then not tried even if the record fails.
void launcher_model_password_reload(LauncherModel *m) {
  if (!m) return;
  m->password_text[0] = '\0';
  uint8_t *data = nullptr;
  size_t size = 0;
  if (m->password_sidecar_path && m->password_sidecar_path[0]) {
    if (!lm_read_whole_file(m->password_sidecar_path, &data, &size)) return;
    size_t at = m->password_offset > 0 ? (size_t)m->password_offset : 0;
    // Testing `size >= at` first keeps the unsigned subtraction from wrapping. With offset 2030 in
    // a 2048-byte file only 18 bytes remain, so no record is read.
    if (size >= at && size - at >= kRecordSize) {
      const uint8_t *r = data + at;
      bool ok = memcmp(r, kLmQorPassMagic, 8) == 0 && r[8] == 1;
      // Digits are stored as the numbers 1 to 8, not as characters.
      for (int i = 0; ok && i < kDigits; i++) ok = r[9 + i] >= 1 && r[9 + i] <= 8;
      if (ok && check_byte(r + 9) == r[21]) show(m, r + 9);
    }
    free(data);
    return;
  }
  if (m->password_text_path && m->password_text_path[0]) {
    if (!lm_read_whole_file(m->password_text_path, &data, &size)) return;
    // Takes the first line only, cut to what the text field holds, then drops a trailing carriage
    // return: "abc\r\n" stops at 4 and ends as 3.
    size_t n = 0;
    while (n < size && n < sizeof m->password_text - 1 && data[n] != '\n' && data[n] != '\0') n++;
    while (n > 0 && (data[n - 1] == '\r' || data[n - 1] == '\n')) n--;
    std::string line((const char *)data, n);
    launcher_text_copy(m->password_text, sizeof m->password_text, line.c_str());
    free(data);
  }
}

void launcher_model_password_commit(LauncherModel *m, const char *text) {
  if (!m) return;
  if (!m->password_sidecar_path || !m->password_sidecar_path[0]) {
    if (!m->password_text_path || !m->password_text_path[0]) return;
    std::string line = text ? text : "";
    line += '\n';
    lm_write_file_atomic(m->password_text_path, line.data(), line.size());
    launcher_model_password_reload(m);
    return;
  }
  if (!text || !text[0]) return;
  uint8_t digits[kDigits];
  int count = 0;
  for (const char *p = text; *p; p++) {
    char c = *p;
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '-') continue;
    // The count is tested before the store, so a thirteenth digit rejects the whole entry instead
    // of running past the array.
    if (c < '1' || c > '8' || count == kDigits) return;
    digits[count++] = (uint8_t)(c - '0');
  }
  if (count != kDigits) return;
  // The new file is built in memory and replaces the old one in one step.
  std::vector<uint8_t> file;
  uint8_t *old = nullptr;
  size_t old_size = 0;
  // The old content is needed because the record is only a part of the file. A file that does not
  // exist yet starts out empty.
  int read = lm_read_whole_file_ex(m->password_sidecar_path, &old, &old_size, 1);
  if (read == LM_READ_OK) {
    file.assign(old, old + old_size);
    free(old);
  } else if (read != LM_READ_OPEN_FAILED || pl_os_exists(m->password_sidecar_path)) {
    return;  // too large, unreadable, or not a regular file: leave it alone
  }
  size_t at = m->password_offset > 0 ? (size_t)m->password_offset : 0;
  size_t need = m->password_file_size > 0 ? (size_t)m->password_file_size : 2048;
  // The record must fit even past the configured size: offset 2040 with the default 2048 needs
  // 2040 + 22 = 2062 bytes. A longer existing file is never shortened.
  if (at + kRecordSize > need) need = at + kRecordSize;
  if (file.size() < need) file.resize(need, 0);
  uint8_t *r = file.data() + at;
  memcpy(r, kLmQorPassMagic, 8);
  r[8] = 1;
  memcpy(r + 9, digits, kDigits);
  r[21] = check_byte(digits);
  lm_write_file_atomic(m->password_sidecar_path, file.data(), file.size());
  // Reading back shows what is really on disk, so after a failed write the old password appears.
  launcher_model_password_reload(m);
}
