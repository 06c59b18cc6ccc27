// The picked image: identification and verdicts, loading, the disc set, the BIOS status
// and the PLAY test.
#include "launcher/launcher_model.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "launcher/launcher_digest.h"
#include "launcher/launcher_files.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_text.h"

namespace {

const char kNotOpened[] = "This file could not be opened. It may have been moved or deleted.";
const char kEmpty[] = "This file is empty.";
const char kNotRead[] = "This file could not be read.";
const char kNotReadAgain[] = "The selected file could not be read again.";
const char kSbi[] = "Select a supported disc first, then select its matching SBI file.";

// The word for the image in messages, such as "ROM verified". A null or empty host word falls back
// to "ROM".
const char *media(const LauncherModel *m) { return (m->media_word && m->media_word[0]) ? m->media_word : "ROM"; }
const char *text_or_empty(const char *s) { return s ? s : ""; }

bool ends_with_ci(const char *s, const char *suffix) {
  size_t n = strlen(s), k = strlen(suffix);
  // The strict comparison asks for at least one character before the suffix, so a path that is
  // just ".sbi" does not count.
  return n > k && lps_streq_ci(s + n - k, suffix);
}

// "P" "K" 3 4 | 5 6 | 7 8, 7-Zip, RAR, gzip; null when none.
const char *archive_kind(const uint8_t *d, size_t n) {
  if (n >= 4 && d[0] == 'P' && d[1] == 'K' &&
      ((d[2] == 3 && d[3] == 4) || (d[2] == 5 && d[3] == 6) || (d[2] == 7 && d[3] == 8)))
    return "ZIP";
  static const uint8_t z7[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
  if (n >= 6 && memcmp(d, z7, 6) == 0) return "7-Zip";
  static const uint8_t rar[6] = {'R', 'a', 'r', '!', 0x1A, 0x07};
  if (n >= 6 && memcmp(d, rar, 6) == 0) return "RAR";
  if (n >= 2 && d[0] == 0x1F && d[1] == 0x8B) return "gzip";
  return nullptr;
}

// An empty given hash matches nothing. need_len of 0 skips the length test.
bool hex_equal(const char *given, const char *ours, size_t need_len) {
  if (!given || !given[0]) return false;
  if (need_len && strlen(given) != need_len) return false;
  return lps_streq_ci(given, ours);
}

// True when the host named a hash directly, apart from the known_dumps table. Both sources
// together decide whether an image can be judged at all.
bool expected_given(const LauncherModel *m) { return m->has_rom_crc32 || m->rom_sha256_count || m->rom_sha1_count; }

bool any_accepted_row(const LauncherModel *m) {
  if (!m->known_dumps) return false;
  for (int i = 0; i < m->known_dump_count; i++)
    if (m->known_dumps[i].accepted) return true;
  return false;
}

// Each hash the row carries must agree, and a row without hashes matches nothing. The comparison
// uses the model's text fields, so lm_identify_rom must write those first.
bool row_matches(const LauncherModel *m, const LauncherKnownDump &row) {
  const char *sha256 = text_or_empty(row.sha256_hex), *sha1 = text_or_empty(row.sha1_hex),
             *crc = text_or_empty(row.crc32_hex);
  if (!sha256[0] && !sha1[0] && !crc[0]) return false;
  if (sha256[0] && !hex_equal(sha256, m->rom_sha256_text, 0)) return false;
  if (sha1[0] && !hex_equal(sha1, m->rom_sha1_text, 0)) return false;
  // The image's CRC text is written with %08X, so a row's CRC must keep its leading zeros to
  // match.
  if (crc[0] && !hex_equal(crc, m->rom_crc32_text, 8)) return false;
  return true;
}

}  // namespace

// Appends formatted text when at least two bytes are free; returns the formatter's result
// or the current length when the buffer is full.
int lm_appendf(char *buffer, size_t size, const char *format, ...) {
  // The buffer must already hold a terminated string, so callers clear the first byte before the
  // first append. An unterminated buffer gives len equal to size and is left untouched.
  size_t len = strnlen(buffer, size);
  if (len + 1 >= size) return (int)len;
  va_list ap;
  va_start(ap, format);
  // The result is the uncut length of this piece alone, not of the whole buffer. A cut append
  // fills the buffer, so later appends do nothing.
  int n = vsnprintf(buffer + len, size - len, format, ap);
  va_end(ap);
  return n;
}

// Describes what would be accepted, for use in "needs ..." sentences. Accepted table rows come
// first, joined by " or ", each with the first hash it has in the order SHA-256, SHA-1, CRC32.
// Without such rows the directly given hash is named, and with nothing to name the buffer stays
// empty.
void lm_rom_requirement(const LauncherModel *m, char buffer[640]) {
  buffer[0] = '\0';
  bool any = false;
  if (m->known_dumps) {
    for (int i = 0; i < m->known_dump_count; i++) {
      const LauncherKnownDump &row = m->known_dumps[i];
      if (!row.accepted) continue;
      if (any) lm_appendf(buffer, 640, " or ");
      lm_appendf(buffer, 640, "%s", (row.label && row.label[0]) ? row.label : "the supported ROM");
      if (row.sha256_hex && row.sha256_hex[0])
        lm_appendf(buffer, 640, " (SHA-256 %s)", row.sha256_hex);
      else if (row.sha1_hex && row.sha1_hex[0])
        lm_appendf(buffer, 640, " (SHA-1 %s)", row.sha1_hex);
      else if (row.crc32_hex && row.crc32_hex[0])
        lm_appendf(buffer, 640, " (CRC32 %s)", row.crc32_hex);
      any = true;
    }
  }
  if (any) return;
  if (m->rom_sha256 && m->rom_sha256_count) {
    char hex[65];
    // Each call writes two digits and a terminator that the next call overwrites. The last one
    // starts at 62 and puts its terminator at 64, the final byte of hex.
    for (int i = 0; i < 32; i++) snprintf(hex + 2 * i, 3, "%02x", m->rom_sha256[i]);
    snprintf(buffer, 640, "the ROM it was built from (SHA-256 %s)", hex);
  } else if (m->rom_sha1_hex && m->rom_sha1_count) {
    if (m->rom_sha1_hex[0]) snprintf(buffer, 640, "the ROM it was built from (SHA-1 %s)", m->rom_sha1_hex[0]);
  } else if (m->has_rom_crc32) {
    snprintf(buffer, 640, "the ROM it was built from (CRC32 %08X)", m->rom_crc32);
  }
}

// Hashes the image, compares it with the host's expectations and the dump table, then sets the
// verdict and its note. The caller must have cleared the match flags, dump name and verdict
// beforehand, as launcher_model_set_rom does.
void lm_identify_rom(LauncherModel *m, const uint8_t *data, size_t size) {
  const uint8_t *region = data;
  size_t region_size = size;
  if (!lm_profile_is(m, "3ds") && size > 16) {
    // Dump hashes are taken without the 16-byte iNES header, so it is skipped here.
    if (data[0] == 'N' && data[1] == 'E' && data[2] == 'S' && data[3] == 0x1A) {
      region += 16;
      region_size -= 16;
    } else if (size % 1024 == 512) {
      region += 512;
      region_size -= 512;
    }
  }
  uint8_t sha256[32], sha1[20];
  uint32_t crc = vorelui_crc32_compute(region, region_size);
  vorelui_sha256_compute(region, region_size, sha256);
  vorelui_sha1_compute(region, region_size, sha1);
  for (int i = 0; i < 32; i++) snprintf(m->rom_sha256_text + 2 * i, 3, "%02x", sha256[i]);
  snprintf(m->rom_crc32_text, sizeof m->rom_crc32_text, "%08X", crc);
  vorelui_sha1_hex(sha1, m->rom_sha1_text);

  m->rom_crc_match = (m->has_rom_crc32 && crc == m->rom_crc32) ? 1 : 0;
  if (m->rom_sha256) {
    // Accepted hashes lie end to end as raw 32-byte blocks, so number 2 starts at byte 64. The
    // flag is set but not cleared here.
    for (uint64_t i = 0; i < m->rom_sha256_count; i++)
      if (memcmp(m->rom_sha256 + 32 * i, sha256, 32) == 0) m->rom_sha256_match = 1;
  }
  if (m->rom_sha1_hex) {
    for (uint64_t i = 0; i < m->rom_sha1_count; i++)
      if (hex_equal(m->rom_sha1_hex[i], m->rom_sha1_text, 0)) m->rom_sha1_match = 1;
  }

  const LauncherKnownDump *chosen = nullptr;
  if (m->known_dumps) {
    for (int i = 0; i < m->known_dump_count; i++) {
      const LauncherKnownDump &row = m->known_dumps[i];
      if (!row_matches(m, row)) continue;
      // An accepted row ends the search and replaces an earlier unaccepted match. Without one, the
      // first unaccepted match is kept so the note can name the dump.
      if (row.accepted) {
        chosen = &row;
        break;
      }
      if (!chosen) chosen = &row;
    }
  }
  if (chosen) launcher_text_copy(m->rom_dump_name, sizeof m->rom_dump_name, chosen->label);

  bool given = expected_given(m);
  // Each kind of hash the host gave must match, and at least one kind must be given. With a CRC
  // and a SHA-1 list both present, the right CRC alone is not enough.
  bool met = given && (!m->has_rom_crc32 || m->rom_crc_match) && (!m->rom_sha256_count || m->rom_sha256_match) &&
             (!m->rom_sha1_count || m->rom_sha1_match);
  // The signature sits at the very start, so the test takes the whole file. Had the 512 bytes been
  // skipped, a ZIP whose size leaves that remainder would go unnoticed.
  const char *archive = archive_kind(data, size);
  // The order matters. Meeting the host's own hashes wins over a table row that is not accepted,
  // and a known dump wins over the archive test. An unaccepted row counts as wrong only when
  // something else is required; otherwise the image is just unchecked.
  if (met)
    m->rom_verdict = LAUNCHER_VERDICT_VERIFIED;
  else if (chosen && chosen->accepted)
    m->rom_verdict = LAUNCHER_VERDICT_VERIFIED;
  else if (chosen)
    m->rom_verdict = (given || any_accepted_row(m)) ? LAUNCHER_VERDICT_WRONG : LAUNCHER_VERDICT_UNCHECKED;
  else if (archive)
    m->rom_verdict = LAUNCHER_VERDICT_ARCHIVE;
  else if (given || any_accepted_row(m))
    m->rom_verdict = LAUNCHER_VERDICT_UNKNOWN;
  else
    m->rom_verdict = LAUNCHER_VERDICT_UNCHECKED;

  char need[640];
  lm_rom_requirement(m, need);
  const char *title = (m->title && m->title[0]) ? m->title : "This game";
  char *note = m->rom_verdict_note;
  const size_t note_size = sizeof m->rom_verdict_note;
  note[0] = '\0';
  if (m->rom_verdict == LAUNCHER_VERDICT_WRONG) {
    // The verdict WRONG is reached only with a chosen row, so chosen is not null here.
    lm_appendf(note, note_size, "This is %s. %s needs %s.",
               (chosen->label && chosen->label[0]) ? chosen->label : "a different ROM", title, need);
    if (chosen->note && chosen->note[0]) lm_appendf(note, note_size, " %s", chosen->note);
    if (m->rom_note && m->rom_note[0]) lm_appendf(note, note_size, " %s", m->rom_note);
  } else if (m->rom_verdict == LAUNCHER_VERDICT_UNKNOWN) {
    // The host may describe an unknown image from its bytes, header included. The general sentence
    // is used when it declines or leaves the text empty.
    char described[256] = {0};
    int said =
        m->rom_describe_fn ? m->rom_describe_fn(m->rom_describe_user, data, size, described, (int)sizeof described) : 0;
    launcher_text_seal(described, sizeof described);
    if (said && described[0])
      lm_appendf(note, note_size, "This file matches no known dump. %s %s needs %s.", described, title, need);
    else
      lm_appendf(note, note_size,
                 "This file matches no known dump: it may be another revision or region, a "
                 "hack, a translation or a bad dump. %s needs %s.",
                 title, need);
    if (m->rom_note && m->rom_note[0]) lm_appendf(note, note_size, " %s", m->rom_note);
  } else if (m->rom_verdict == LAUNCHER_VERDICT_ARCHIVE) {
    lm_appendf(note, note_size,
               "This is a %s archive, not a %s. Extract it first, then select the %s file that "
               "was inside.",
               archive, media(m), media(m));
  }
}

// Tells whether there is anything to judge an image by. When there is, launcher_model_can_launch
// demands the verdict VERIFIED for systems that are not disc based.
int launcher_model_rom_has_fingerprint(const LauncherModel *m) {
  if (!m) return 0;
  return (expected_given(m) || any_accepted_row(m)) ? 1 : 0;
}

// Returns snprintf's count, which is the uncut length and can exceed what the buffer holds.
int launcher_model_rom_headline(const LauncherModel *m, char *buffer, size_t size) {
  if (!m || !buffer || size == 0) return 0;
  const char *w = media(m);
  switch (m->rom_verdict) {
    case LAUNCHER_VERDICT_VERIFIED:
      return snprintf(buffer, size, "%s verified", w);
    case LAUNCHER_VERDICT_UNCHECKED:
      return snprintf(buffer, size, "%s not verified", w);
    case LAUNCHER_VERDICT_WRONG:
      return snprintf(buffer, size, "Wrong %s", w);
    case LAUNCHER_VERDICT_UNKNOWN:
      return snprintf(buffer, size, "%s not recognized", w);
    case LAUNCHER_VERDICT_ARCHIVE:
      return snprintf(buffer, size, "Archive, not a %s", w);
    case LAUNCHER_VERDICT_UNREADABLE:
      return snprintf(buffer, size, "%s unreadable", w);
    default:
      return m->rom_loaded ? snprintf(buffer, size, "%s not recognized", w) : snprintf(buffer, size, "No %s loaded", w);
  }
}

// Builds the report line by line with lm_appendf, so a small buffer cuts the end. Returns the
// length really stored, unlike the headline function.
int launcher_model_rom_report(const LauncherModel *m, char *buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  if (!m) return 0;
  char headline[64];
  launcher_model_rom_headline(m, headline, sizeof headline);
  lm_appendf(buffer, size, "%s: %s\n", text_or_empty(m->title), headline);
  lm_appendf(buffer, size, "File: %s\n", m->rom_loaded ? m->rom_path : "(none)");
  // The three hash texts are filled together by lm_identify_rom, so testing one covers them all.
  if (m->rom_sha256_text[0]) {
    lm_appendf(buffer, size, "SHA-256: %s\n", m->rom_sha256_text);
    lm_appendf(buffer, size, "SHA-1: %s\n", m->rom_sha1_text);
    lm_appendf(buffer, size, "CRC32: %s\n", m->rom_crc32_text);
  }
  if (m->rom_dump_name[0]) lm_appendf(buffer, size, "Identified as: %s\n", m->rom_dump_name);
  char need[640];
  lm_rom_requirement(m, need);
  if (need[0]) lm_appendf(buffer, size, "Required: %s\n", need);
  if (m->rom_verdict_note[0]) lm_appendf(buffer, size, "%s\n", m->rom_verdict_note);
  return (int)strnlen(buffer, size);
}

// ---- Loading ----

namespace {

void set_unreadable(LauncherModel *m, const char *sentence) {
  m->rom_verdict = LAUNCHER_VERDICT_UNREADABLE;
  launcher_text_copy(m->rom_verdict_note, sizeof m->rom_verdict_note, sentence);
}

void format_size(LauncherModel *m, uint64_t size) {
  // One Mbit is 131072 bytes: 4194304 bytes gives "4.00 MB (32 Mbit)". The division drops a
  // partial Mbit.
  snprintf(m->rom_size_text, sizeof m->rom_size_text, "%.2f MB (%llu Mbit)", (double)size / 1048576.0,
           (unsigned long long)(size / 131072));
}

// The disc's chosen path, else its suggested path, else "".
const char *disc_candidate(const LauncherModel *m, int i) {
  if (m->disc_paths[i][0]) return m->disc_paths[i];
  const char *s = m->discs ? m->discs[i].suggested_path : nullptr;
  return s ? s : "";
}

// Loads through the host's callbacks. The size text is set only on success, so after a failure it
// stays "--" and the image cannot be launched.
void read_with_host(LauncherModel *m) {
  uint8_t *data = nullptr;
  size_t size = 0;
  char error[1024] = {0};
  int ok = m->rom_read_fn(m->rom_read_user, m->rom_path, &data, &size, error, (int)sizeof error);
  launcher_text_seal(error, sizeof error);
  // Success with a null buffer or zero bytes is treated as a failure too, as there would be
  // nothing to hash.
  if (!ok || !data || size == 0) {
    set_unreadable(m, error[0] ? error : kNotRead);
  } else {
    format_size(m, size);
    lm_identify_rom(m, data, size);
  }
  // The buffer belongs to the host and goes back through its own free function, also after a
  // failed read. This must come after identification, which reads the bytes.
  if (data) m->rom_free_fn(m->rom_read_user, data);
}

// Measures the file first, so a missing or empty file gets its own sentence and the size is shown
// even if the read then fails.
void read_directly(LauncherModel *m) {
  uint8_t *data = nullptr;
  size_t size = 0;
  uint64_t file_size = 0;
  if (!lm_file_size(m->rom_path, &file_size)) {
    set_unreadable(m, kNotOpened);
    return;
  }
  if (file_size == 0) {
    set_unreadable(m, kEmpty);
    return;
  }
  format_size(m, file_size);
  int r = lm_read_whole_file_ex(m->rom_path, &data, &size, 0);
  if (r == LM_READ_OK) {
    lm_identify_rom(m, data, size);
  } else {
    // Changed between the size and the read, too large, out of memory or short.
    set_unreadable(m, r == LM_READ_OPEN_FAILED ? kNotOpened : r == LM_READ_EMPTY ? kEmpty : kNotRead);
  }
  // data may still be null after a failed read, which free accepts.
  free(data);
}

// Links a picked path to a disc of the set: first by the whole path, then by a file name that just
// one disc has. A match moves the selection only; an unmatched path is stored as the selected
// disc's own. An empty path keeps the selection.
void match_disc_set(LauncherModel *m, const char *path) {
  if (m->disc_count <= 0) return;
  if (m->disc_selected < 0 || m->disc_selected >= m->disc_count) m->disc_selected = 0;
  if (path[0]) {
    int found = -1;
    char key[512], other[512];
    if (lm_path_key(path, key)) {
      for (int i = 0; i < m->disc_count && found < 0; i++)
        if (lm_path_key(disc_candidate(m, i), other) && strcmp(key, other) == 0) found = i;
    }
    // The same file name in another folder: taken only when exactly one disc has it.
    if (found < 0) {
      char stem[128], s2[128];
      if (lm_path_stem(path, stem)) {
        int hits = 0;
        for (int i = 0; i < m->disc_count; i++)
          if (lm_path_stem(disc_candidate(m, i), s2) && strcmp(stem, s2) == 0) {
            hits++;
            found = i;
          }
        // With discs 1 and 2 both named alike in separate folders there are two hits, and guessing
        // could select the wrong one.
        if (hits != 1) found = -1;
      }
    }
    if (found >= 0)
      m->disc_selected = found;
    else if (strlen(path) < sizeof m->disc_paths[0])  // a cut path names another file
      memcpy(m->disc_paths[m->disc_selected], path, strlen(path) + 1);
  }
  // Settings hold the disc's number, not its index, as the host may number discs its own way.
  m->settings.disc_number = launcher_model_disc_number(m, m->disc_selected);
}

void clear_disc_check(LauncherModel *m) {
  m->disc_serial[0] = m->disc_region[0] = m->disc_fingerprint[0] = '\0';
  m->disc_netplay_note[0] = m->disc_expected_serial[0] = '\0';
  m->disc_serial_known = 0;
  m->disc_verdict = 0;
  m->disc_netplay_ready = 0;
  m->disc_serial_check = 0;
}

// Asks the host's verifier first, then the system profile's, and takes the first that returns
// nonzero. Old results are cleared beforehand so that one disc's serial is not shown for the next.
void run_disc_check(LauncherModel *m) {
  clear_disc_check(m);
  if (m->rom_loaded && m->disc_verify_fn) {
    LauncherDiscCheck rec;
    memset(&rec, 0, sizeof rec);
    if (m->disc_verify_fn(m->rom_path, &rec)) {
      // The record's text fields may fill their arrays without a terminator. strnlen bounds the
      // read, and the temporary string, which lives until the call ends, supplies the terminator.
      launcher_text_copy(m->disc_serial, sizeof m->disc_serial,
                         std::string(rec.serial, strnlen(rec.serial, sizeof rec.serial)).c_str());
      launcher_text_copy(m->disc_region, sizeof m->disc_region,
                         std::string(rec.region, strnlen(rec.region, sizeof rec.region)).c_str());
      m->disc_serial_known = rec.serial_known ? 1 : 0;
      m->disc_verdict = rec.status;
      m->disc_host_value_a = rec.host_value_a;
      m->disc_netplay_ready = rec.netplay_ready;
      launcher_text_copy(m->disc_fingerprint, sizeof m->disc_fingerprint,
                         std::string(rec.fingerprint, strnlen(rec.fingerprint, sizeof rec.fingerprint)).c_str());
      launcher_text_copy(m->disc_netplay_note, sizeof m->disc_netplay_note,
                         std::string(rec.netplay_note, strnlen(rec.netplay_note, sizeof rec.netplay_note)).c_str());
      m->disc_host_value_b = rec.host_value_b;
      m->disc_serial_check = rec.serial_check;
      launcher_text_copy(
          m->disc_expected_serial, sizeof m->disc_expected_serial,
          std::string(rec.expected_serial, strnlen(rec.expected_serial, sizeof rec.expected_serial)).c_str());
      if (rec.quit_request) {
        m->exit_requested = 1;
        m->action = 2;
      }
      return;
    }
  }
  if (m->system_profile && m->system_profile->disc_verifier) {
    LauncherDiscCheck rec;
    memset(&rec, 0, sizeof rec);
    // Only the return value is used here, not the record, so whatever the verifier has to report
    // must be put into the model it receives.
    if (m->system_profile->disc_verifier(m, &rec)) return;
  }
  if (!m->rom_loaded) return;
  // Reached when no verifier answered for a loaded disc. Verdict 1 lets it pass the disc test in
  // launcher_model_can_launch, which stops 0 and 3.
  launcher_text_copy(m->disc_serial, sizeof m->disc_serial, "SLUS-00000");
  launcher_text_copy(m->disc_region, sizeof m->disc_region, (m->subtitle && m->subtitle[0]) ? m->subtitle : "NTSC-U");
  m->disc_serial_known = 1;
  m->disc_verdict = 1;
}

}  // namespace

// The one path by which an image is loaded or, with an empty path, unloaded. It clears the old
// results, reads or measures the image, settles the disc set, runs the disc check and then tells
// the host. Later steps use the verdicts of earlier ones, so the order must be kept.
void launcher_model_set_rom(LauncherModel *m, const char *path) {
  if (!m) return;
  if (m->rom_path_fixed) {
    // A fixed image can be loaded again by its own path but not replaced or unloaded.
    if (!path || strcmp(path, m->rom_path) != 0) return;
  }
  if (!path) path = "";
  // An SBI file is not an image but an addition to the loaded disc. The host converts the pair and
  // the resulting path is loaded by a second call, which clears setup_error again.
  if (ends_with_ci(path, ".sbi")) {
    m->setup_error[0] = '\0';
    if (m->rom_loaded && m->sbi_convert_fn) {
      char out[512] = {0};
      if (m->sbi_convert_fn(m->rom_path, path, out, m->setup_error)) {
        launcher_text_seal(out, sizeof out);
        launcher_model_set_rom(m, out);
      }
      launcher_text_seal(m->setup_error, sizeof m->setup_error);
    } else {
      launcher_text_copy(m->setup_error, sizeof m->setup_error, kSbi);
    }
    return;
  }
  m->setup_error[0] = '\0';
  m->disc_note_seen[0] = '\0';
  m->disc_note_count = 0;
  // Must be worked out before rom_path is overwritten below, or the comparison would hold for
  // nearly any path.
  bool same_refused = m->setup_disc_refused && strcmp(path, m->rom_path) == 0;

  m->rom_loaded = path[0] ? 1 : 0;
  if (strlen(path) >= sizeof m->rom_path) {
    // A cut path names another file: keep the whole sentence, never open the cut one.
    launcher_text_copy(m->rom_path, sizeof m->rom_path, path);
  } else {
    memcpy(m->rom_path, path, strlen(path) + 1);
  }
  m->patched_rom_path[0] = m->patched_rom_sha1[0] = '\0';
  m->rom_sha1_text[0] = m->rom_sha256_text[0] = m->rom_crc32_text[0] = '\0';
  m->rom_dump_name[0] = m->rom_verdict_note[0] = '\0';
  // lm_identify_rom only ever raises the two SHA flags, so a match from the previous image would
  // survive without this reset.
  m->rom_crc_match = m->rom_sha256_match = m->rom_sha1_match = 0;
  m->rom_verdict = LAUNCHER_VERDICT_NONE;
  // "--" doubles as the sign that no size is known: launcher_model_can_launch and
  // launcher_model_bios_blocks_play compare against it.
  launcher_text_copy(m->rom_size_text, sizeof m->rom_size_text, "--");
  launcher_text_copy(m->rom_file_name, sizeof m->rom_file_name,
                     m->rom_loaded ? lm_file_name_part(m->rom_path) : "(none)");

  // Disc images are only measured, not read whole or hashed, so their verdict stays NONE and the
  // disc check judges them instead.
  bool disc = (m->system_profile && m->system_profile->disc_based) || lm_profile_is(m, "ps2");
  bool too_long = strlen(path) >= sizeof m->rom_path;
  if (m->rom_loaded) {
    if (disc) {
      uint64_t size = 0;
      if (!too_long && lm_file_size(m->rom_path, &size)) format_size(m, size);
    } else if (too_long) {
      set_unreadable(m, kNotOpened);
    } else if (m->rom_read_fn && m->rom_free_fn) {
      read_with_host(m);
    } else {
      read_directly(m);
    }
  }
  // The selection is settled before the disc check, because the profile's verifier is handed the
  // whole model.
  match_disc_set(m, path);
  if (m->system_profile && m->system_profile->disc_based) run_disc_check(m);
  // A refusal made during setup lasts only while the same path is set again and its verdict is
  // still 3. This function can keep or drop the mark but not raise it.
  m->setup_disc_refused = (same_refused && m->disc_verdict == 3) ? 1 : 0;
  if (m->rom_selected_fn) {
    if (m->rom_loaded && m->rom_verdict == LAUNCHER_VERDICT_VERIFIED) {
      // The host is given a path only for a verified image. If it then refuses the file, the
      // verdict becomes unreadable and a null call withdraws the selection, as for an image that
      // is not verified.
      if (!m->rom_selected_fn(m->rom_path)) {
        set_unreadable(m, kNotReadAgain);
        m->rom_selected_fn(nullptr);
      }
    } else {
      m->rom_selected_fn(nullptr);
    }
  }
  // The patch is offered only on a CRC match, so an image verified by SHA alone does not get the
  // offer.
  m->msu1_patch_offer = (m->msu1_offered && m->msu1_patch_path && m->msu1_patch_path[0] && m->rom_loaded &&
                         m->rom_crc_match && !m->msu1_patch_done)
                            ? 1
                            : 0;
  // bios_verify_fn is given the image path too, so its answer can change with the image.
  // bios_check_fn sees the BIOS path alone and needs no new run here.
  if (m->bios_required && m->bios_verify_fn) launcher_model_refresh_bios_status(m);
}

// ---- Disc set ----

int launcher_model_disc_count(const LauncherModel *m) { return m ? m->disc_count : 0; }

int launcher_model_disc_selected(const LauncherModel *m) {
  if (!m || m->disc_count <= 0) return -1;
  return lm_clamp(m->disc_selected, 0, m->disc_count - 1);
}

int launcher_model_disc_number(const LauncherModel *m, int i) {
  if (!m || i < 0 || i >= m->disc_count || !m->discs) return 0;
  // Without a positive number from the host, discs count from 1: index 0 is disc 1.
  return m->discs[i].number > 0 ? m->discs[i].number : i + 1;
}

const char *launcher_model_disc_label(LauncherModel *m, int i) {
  if (!m || i < 0 || i >= m->disc_count || !m->discs) return "";
  if (m->discs[i].label && m->discs[i].label[0]) return m->discs[i].label;
  // The made-up label goes into a buffer of its own per disc, so labels of several discs can be
  // held at the same time.
  snprintf(m->disc_labels[i], sizeof m->disc_labels[i], "Disc %d", launcher_model_disc_number(m, i));
  return m->disc_labels[i];
}

const char *launcher_model_disc_path(const LauncherModel *m, int i) {
  if (!m || i < 0 || i >= m->disc_count) return "";
  return disc_candidate(m, i);
}

int launcher_model_disc_ready(const LauncherModel *m, int i) {
  const char *p = launcher_model_disc_path(m, i);
  return lm_file_opens(p);
}

int launcher_model_discs_ready_count(const LauncherModel *m) {
  if (!m) return 0;
  int n = 0;
  for (int i = 0; i < m->disc_count; i++) n += launcher_model_disc_ready(m, i);
  return n;
}

// Selects a disc and loads its image. Choosing the current disc again does nothing, not even a
// reload.
void launcher_model_select_disc(LauncherModel *m, int i) {
  if (!m || i < 0 || i >= m->disc_count || i == m->disc_selected) return;
  if (m->start_selected >= 0 && m->start_selected < m->start_count) {
    const LauncherStartEntry &e = m->start_entries[m->start_selected];
    // A start entry of kind 1 belongs to one disc, so it is dropped when another disc is picked.
    if (e.kind == 1 && e.disc != launcher_model_disc_number(m, i)) m->start_selected = -1;
  }
  // Must precede the load: match_disc_set stores an unmatched path under the selected disc, which
  // would otherwise be the old one.
  m->disc_selected = i;
  char path[512];
  // A copy, because the candidate may point into disc_paths, which launcher_model_set_rom can
  // write while it still reads its argument.
  launcher_text_copy(path, sizeof path, disc_candidate(m, i));
  launcher_model_set_rom(m, path);
}

// Gives one disc its path, and loads the image as well if that disc is selected. An empty path
// removes the choice, so the suggested path applies again.
void launcher_model_set_disc_path(LauncherModel *m, int i, const char *path) {
  if (!m || i < 0 || i >= m->disc_count) return;
  if (!path) path = "";
  char converted[512] = {0};
  if (ends_with_ci(path, ".sbi")) {
    m->setup_error[0] = '\0';
    // The SBI file is paired with this disc's own image, not with the loaded one, which may be
    // another disc.
    const char *current = disc_candidate(m, i);
    if (!current[0] || !m->sbi_convert_fn) {
      launcher_text_copy(m->setup_error, sizeof m->setup_error, kSbi);
      return;
    }
    int ok = m->sbi_convert_fn(current, path, converted, m->setup_error);
    launcher_text_seal(m->setup_error, sizeof m->setup_error);
    launcher_text_seal(converted, sizeof converted);
    // On failure the disc keeps its former path and setup_error holds what the host reported.
    if (!ok) return;
    path = converted;
  }
  if (strlen(path) >= sizeof m->disc_paths[i]) return;  // a cut path names another file
  memcpy(m->disc_paths[i], path, strlen(path) + 1);
  if (i == m->disc_selected) {
    char copy[512];
    launcher_text_copy(copy, sizeof copy, disc_candidate(m, i));
    launcher_model_set_rom(m, copy);
  }
}

const char *launcher_model_disc_suggested_name(const LauncherModel *m, int i) {
  if (!m || i < 0 || i >= m->disc_count || !m->discs || !m->discs[i].suggested_path) return "";
  return lm_file_name_part(m->discs[i].suggested_path);
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// 1 when s starts with the lowercase word, ASCII letters compared ignoring case.
bool starts_with_word_ci(const char *s, const char *word) {
  // A short s ends the loop safely, since its terminator differs from the word's letter.
  for (; *word; s++, word++)
    if (ascii_lower(*s) != *word) return false;
  return true;
}

// Renumbers every "<word><sep><from>" of path (word ignoring ASCII case, not followed by a
// digit) as "<word as written><sep><to>". 1 when at least one place was replaced and the
// result fits out (fewer than 512 characters).
bool renumber_disc(const char *path, const char *word, const char *sep, int from, int to, char out[512]) {
  char pattern_tail[24], number[16];
  snprintf(pattern_tail, sizeof pattern_tail, "%s%d", sep, from);
  snprintf(number, sizeof number, "%d", to);
  size_t wl = strlen(word), tl = strlen(pattern_tail), nl = strlen(number);
  std::string result;
  int replaced = 0;
  for (size_t i = 0; path[i];) {
    // The tests run left to right, so the later offsets are looked at only once the earlier text
    // is known to be there. From 1 to 2, "Game (Disc 1).cue" becomes "Game (Disc 2).cue", while
    // "Disc 12" stays because a digit follows.
    bool hit = starts_with_word_ci(path + i, word) && strncmp(path + i + wl, pattern_tail, tl) == 0 &&
               !is_digit(path[i + wl + tl]);
    if (hit) {
      // Copies the word and separator from the path, so the spelling "DISC" is kept, which matters
      // where file names are case sensitive.
      result.append(path + i, wl + strlen(sep));
      result.append(number, nl);
      i += wl + tl;
      replaced++;
    } else {
      result.push_back(path[i++]);
    }
  }
  if (!replaced || result.size() >= 512) return false;
  memcpy(out, result.c_str(), result.size() + 1);
  return true;
}

}  // namespace

// Takes the first disc whose file opens as a pattern and looks for the others under the same name
// with their own number. Returns how many it filled, 0 when no disc opens.
int launcher_model_autofill_sibling_discs(LauncherModel *m) {
  if (!m || m->disc_count < 2) return 0;
  int anchor = -1;
  for (int i = 0; i < m->disc_count && anchor < 0; i++) {
    const char *c = disc_candidate(m, i);
    if (c[0] && lm_file_opens(c)) anchor = i;
  }
  if (anchor < 0) return 0;
  char anchor_path[512];
  launcher_text_copy(anchor_path, sizeof anchor_path, disc_candidate(m, anchor));
  int anchor_number = launcher_model_disc_number(m, anchor);
  static const char *const kWords[2] = {"disc", "cd"};
  static const char *const kSeps[2] = {" ", ""};
  int filled = 0;
  for (int i = 0; i < m->disc_count; i++) {
    int number = launcher_model_disc_number(m, i);
    // Discs that already open keep their path. One sharing the anchor's number is skipped too, as
    // renumbering would yield the anchor's own file.
    if (i == anchor || number == anchor_number || lm_file_opens(disc_candidate(m, i))) continue;
    bool done = false;
    for (int w = 0; w < 2 && !done; w++) {
      for (int s = 0; s < 2 && !done; s++) {
        char candidate[512];
        // Four spellings are tried in turn, for disc 1 "disc 1", "disc1", "cd 1" and "cd1". The
        // first whose renumbered file really opens is taken.
        if (!renumber_disc(anchor_path, kWords[w], kSeps[s], anchor_number, number, candidate)) continue;
        if (!lm_file_opens(candidate)) continue;
        // If this disc is the selected one, the call also loads it.
        launcher_model_set_disc_path(m, i, candidate);
        filled++;
        done = true;
      }
    }
  }
  return filled;
}

int launcher_model_disc_serial_ok(const LauncherModel *m) {
  return (m && m->disc_serial[0] && m->disc_serial_check != 2) ? 1 : 0;
}

int launcher_model_disc_serial_refused(const LauncherModel *m) {
  return (m && m->rom_loaded && m->disc_verdict == 3 && m->disc_serial_check == 2) ? 1 : 0;
}

int launcher_model_disc_refused_by_setup(const LauncherModel *m) {
  return (m && m->rom_loaded && m->setup_disc_refused && m->disc_verdict == 3) ? 1 : 0;
}

namespace {

// The serial-mismatch note into buffer; 0 (and "") when there is none.
bool mismatch_note(const LauncherModel *m, char *buffer, size_t size) {
  buffer[0] = '\0';
  if (!m->rom_loaded || m->disc_serial_check != 2) return false;
  bool serial = m->disc_serial[0] != '\0', expected = m->disc_expected_serial[0] != '\0';
  if (serial && expected)
    snprintf(buffer, size, "This disc is %s. This build needs %s.", m->disc_serial, m->disc_expected_serial);
  else if (serial)
    snprintf(buffer, size, "This disc is %s. This build is made for another disc.", m->disc_serial);
  else if (expected)
    snprintf(buffer, size, "No serial was found on this disc. This build needs %s.", m->disc_expected_serial);
  else
    return false;
  return true;
}

}  // namespace

// Fills in the one note to show. A serial mismatch comes first and is the only case that sets the
// warning; the netplay note appears only with a lobby present and a disc not ready for it.
const char *launcher_model_disc_note(const LauncherModel *m, char *buffer, size_t size, int *warning) {
  if (warning) *warning = 0;
  if (!buffer || size == 0) return "";
  buffer[0] = '\0';
  if (!m) return buffer;
  if (mismatch_note(m, buffer, size)) {
    if (warning) *warning = 1;
  } else if (m->lobby_available && m->disc_netplay_note[0] && !m->disc_netplay_ready) {
    launcher_text_copy(buffer, size, m->disc_netplay_note);
  }
  return buffer;
}

// Returns 1 for the first two calls with the same mismatch note and 0 after that. A new note
// stores a count of 1, the next call uses it up, and the third finds 0. Loading an image or losing
// the mismatch starts it over.
int launcher_model_disc_note_reveal(LauncherModel *m) {
  if (!m) return 0;
  char note[256];
  if (!mismatch_note(m, note, sizeof note)) {
    m->disc_note_seen[0] = '\0';
    m->disc_note_count = 0;
    return 0;
  }
  if (strcmp(note, m->disc_note_seen) == 0) {
    if (m->disc_note_count <= 0) return 0;
    m->disc_note_count--;
    return 1;
  }
  // Copies the full 256 bytes, so disc_note_seen must not be made smaller than note.
  memcpy(m->disc_note_seen, note, sizeof note);
  m->disc_note_count = 1;
  return 1;
}

// Returns the given index in each case. An entry that is absent or of a kind other than 1 or 2
// clears the start selection.
int launcher_model_select_start(LauncherModel *m, int index) {
  if (!m) return index;
  const LauncherStartEntry *e = launcher_model_start_entry(m, index);
  if (!e || (e->kind != 1 && e->kind != 2)) {
    m->start_selected = -1;
    return index;
  }
  if (e->kind == 1) {
    int disc = e->disc;
    // Switching discs reloads the image and may clear start_selected, so the new index is stored
    // only after this loop.
    for (int i = 0; i < m->disc_count; i++)
      if (launcher_model_disc_number(m, i) == disc) launcher_model_select_disc(m, i);
  }
  m->settings.record_replay = 0;
  m->start_selected = index;
  return index;
}

// ---- BIOS status ----

void launcher_model_refresh_bios_status(LauncherModel *m) {
  if (!m) return;
  m->bios_status[0] = '\0';
  m->bios_ok = m->bios_host_flag = m->bios_needs_regen = m->bios_builtin = 0;
  m->builtin_bios_ok = 1;
  if (!m->bios_required) {
    m->bios_ok = 1;
    return;
  }
  const char *bios = m->settings.bios_path;
  const char *image = m->rom_loaded ? m->rom_path : "";
  // Prefers the callback that also sees the image. At least one of the two must be set, which the
  // test below ensures. The record is zeroed on each call so the second check does not inherit the
  // first one's flags.
  auto check = [&](const char *path, LauncherBiosCheck *rec) {
    memset(rec, 0, sizeof *rec);
    int r = m->bios_verify_fn ? m->bios_verify_fn(m->bios_verify_user, path, image, rec) : m->bios_check_fn(path, rec);
    launcher_text_seal(rec->message, sizeof rec->message);
    return r;
  };
  if (m->bios_verify_fn || m->bios_check_fn) {
    LauncherBiosCheck rec;
    if (check("", &rec)) {
      m->builtin_bios_ok = (rec.ok || rec.builtin) ? 1 : 0;
    } else if (!bios[0]) {
      launcher_text_copy(m->bios_status, sizeof m->bios_status, "BIOS verification failed.");
      return;
    }
    // With no file chosen, the record from the empty-path check is the final answer. The fallback
    // sentence appears only if the host sent no message and gave no BIOS label.
    if (!bios[0]) {
      m->bios_ok = (rec.ok || rec.builtin) ? 1 : 0;
      m->bios_builtin = rec.builtin ? 1 : 0;
      m->bios_host_flag = rec.host_flag ? 1 : 0;
      if (rec.message[0])
        launcher_text_copy(m->bios_status, sizeof m->bios_status, rec.message);
      else if (m->bios_ok && !(m->bios_label && m->bios_label[0]))
        launcher_text_copy(m->bios_status, sizeof m->bios_status, "Using OpenBIOS.");
      return;
    }
    if (!check(bios, &rec)) {
      launcher_text_copy(m->bios_status, sizeof m->bios_status, "BIOS verification failed.");
      return;
    }
    m->bios_builtin = rec.builtin ? 1 : 0;
    m->bios_ok = (rec.ok || rec.builtin) ? 1 : 0;
    m->bios_host_flag = rec.host_flag ? 1 : 0;
    m->bios_needs_regen = rec.needs_regen ? 1 : 0;
    launcher_text_copy(m->bios_status, sizeof m->bios_status, rec.message);
    return;
  }
  // No checker exists here, so the built-in BIOS is taken as usable. A chosen file that opens
  // leaves the status text empty.
  if (!bios[0]) {
    m->bios_ok = 1;
    launcher_text_copy(m->bios_status, sizeof m->bios_status, "Using OpenBIOS.");
  } else if (lm_file_opens(bios)) {
    m->bios_ok = 1;
  } else {
    launcher_text_copy(m->bios_status, sizeof m->bios_status, "BIOS file not found.");
  }
}

int launcher_model_bios_missing(const LauncherModel *m) {
  return (m && m->bios_required && !m->bios_builtin && !m->bios_ok) ? 1 : 0;
}

// Says whether a chosen BIOS file is what holds PLAY back. It returns 0 while something else
// stands in the way, such as a running job, no image or a refused disc, so the BIOS is not blamed
// for those.
int launcher_model_bios_blocks_play(const LauncherModel *m) {
  if (!m || !m->bios_required || m->job_running || !m->rom_loaded) return 0;
  if (strcmp(m->rom_size_text, "--") == 0) return 0;
  if (m->system_profile && m->system_profile->disc_based && (m->disc_verdict == 0 || m->disc_verdict == 3)) return 0;
  if (!m->settings.bios_path[0]) return 0;
  // A BIOS awaiting regeneration blocks even if its check passed.
  if (m->bios_needs_regen) return 1;
  if (!(m->bios_label && m->bios_label[0])) return m->bios_ok ? 0 : 1;
  return 0;
}

// ---- Host cards and the PLAY test ----

int launcher_model_host_card_blocking_slot(const LauncherModel *m) {
  if (!m || m->in_game) return -1;
  int count = launcher_model_host_card_slot_count(m);
  if (count == 0) return -1;
  for (int slot = 0; slot < count; slot++) {
    bool takes_part = launcher_model_host_card_enabled(m, slot) && m->settings.memcard_path[slot][0] &&
                      m->host_card_status_valid[slot];
    if (takes_part && !m->host_card_status[slot].ok) return slot;
  }
  return -1;
}

// The full PLAY test: each early return is one condition that must be cleared first. Disc systems
// are judged by the disc verdict, others by the hash verdict, and the latter only if there is
// something to compare with.
int launcher_model_can_launch(const LauncherModel *m) {
  if (!m || !m->rom_loaded) return 0;
  if (strcmp(m->rom_size_text, "--") == 0) return 0;
  // A patch that is switched on but has no file stops the launch, so the game does not start
  // unpatched unnoticed.
  if (m->rom_patch_offered && m->settings.rom_patch_enabled && !m->settings.rom_patch_path[0]) return 0;
  if (m->system_profile && m->system_profile->disc_based) {
    if (m->disc_verdict == 0 || m->disc_verdict == 3) return 0;
  } else if (launcher_model_rom_has_fingerprint(m) && m->rom_verdict != LAUNCHER_VERDICT_VERIFIED) {
    return 0;
  }
  if (m->bios_required && !m->bios_ok) return 0;
  if (m->job_running) return 0;
  const VorelLauncherCNetplayCallbacks *cb = m->netplay_callbacks;
  // Inside a lobby with room cartridges the room's launch_gate takes the place of the tpak test.
  // The host card test applies either way.
  if (m->room_cartridges && cb && cb->in_lobby && cb->in_lobby(cb->user)) {
    if (m->room_cartridges->launch_gate &&
        !m->room_cartridges->launch_gate(m->room_cartridges->user, const_cast<LauncherModel *>(m)))
      return 0;
    return launcher_model_host_card_blocking_slot(m) == -1;
  }
  if (launcher_model_tpak_blocking_port(m) != -1) return 0;
  return launcher_model_host_card_blocking_slot(m) == -1;
}

// ---- Init ----

void lm_load_rom_at_init(LauncherModel *m, const char *rom_path) {
  if (!rom_path) rom_path = "";
  if (m->rom_path_fixed) {
    // The path is stored first because launcher_model_set_rom accepts just the stored path while
    // it is fixed.
    launcher_text_copy(m->rom_path, sizeof m->rom_path, rom_path);
    launcher_model_set_rom(m, m->rom_path);
    return;
  }
  // A cartridge the host names is shown as it is, also when it cannot be read (the game panel
  // then says why); it is never replaced by a remembered one in silence.
  if (rom_path[0] && strlen(rom_path) < sizeof m->rom_path) {
    launcher_model_set_rom(m, rom_path);
    return;
  }
  const char *first = (m->rom_cache_path && m->rom_cache_path[0]) ? m->rom_cache_path : "rom.cfg";
  // The caches are tried in this order and the first with a usable path wins. A name equal to the
  // first is skipped, so the default "rom.cfg" is not read twice.
  const char *names[3] = {first, "rom.cfg", "disc.cfg"};
  for (int i = 0; i < 3; i++) {
    if (i > 0 && lm_same_cache_name(names[i], first)) continue;
    // Read into a buffer of its own so the length can be tested before anything in the model
    // changes.
    char remembered[1024];
    if (!lm_try_cached_rom_name(names[i], remembered)) continue;
    if (strlen(remembered) >= sizeof m->rom_path) continue;  // a cut path names another file
    launcher_model_set_rom(m, remembered);
    return;
  }
  // Nothing was remembered. The empty path still has to go through, as it sets the "--" and
  // "(none)" texts and refreshes the dependent states.
  launcher_model_set_rom(m, "");
}
