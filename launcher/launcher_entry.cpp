// Launcher entry: command-line options, game version, relaunch path, window-size file,
// boot-timing marks and the netplay launch-record hand-off.
#include "launcher/launcher_entry.h"

#include <SDL.h>
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/launcher_api.h"
#include "platform/pl_file.h"
#include "platform/pl_env.h"
#include "platform/pl_utf8.h"

namespace {

// Covers the work around a launcher run that needs no window. Option parsing yields a mode, which
// the skip decision weighs against the saved setting. The window size travels from settings path
// to size-file path to a range-checked pair. The hand-off passes a launch record through the
// game's callbacks and leaves its answer in a status file beside the record. The relaunch path,
// game version and timing clock sit in unguarded file-level variables, so calls must not overlap
// across threads.
char g_last_relaunch_exe[512];
char g_game_version[128];

enum { TIMING_UNDECIDED, TIMING_OFF, TIMING_ON };
// Leaves TIMING_UNDECIDED at the first mark and never returns to it, so later changes to the
// environment have no effect.
int g_timing_state = TIMING_UNDECIDED;
uint64_t g_timing_frequency, g_timing_start, g_timing_previous;

// Null text gives an empty string; longer text is cut to size - 1 bytes so that the zero byte
// fits.
void copy_text(char *out, size_t size, const char *text) {
  if (!out || size == 0) return;
  size_t n = text ? strlen(text) : 0;
  if (n >= size) n = size - 1;
  if (n) memcpy(out, text, n);
  out[n] = 0;
}

}  // namespace

bool equal(const char *a, const char *b) {
  if (!a || !b) return a == b;
  for (; *a && *b; a++, b++) {
    // The casts matter: tolower is undefined for a negative char other than EOF.
    if (tolower((unsigned char)*a) != tolower((unsigned char)*b)) return false;
  }
  // At least one text has ended here. "ab" against "abc" compares the zero byte with 'c' and is
  // unequal.
  return *a == *b;
}

int launcher_window_dimension(const char *text) {
  if (!text) return 0;
  const char *p = text;
  while (*p == ' ' || *p == '\t') p++;
  char *end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a stale value would reject
  // a good number.
  errno = 0;
  long value = strtol(p, &end, 10);
  if (errno != 0 || end == p) return 0;
  // strtol skips any white space itself, line feeds included. Checking each consumed character
  // refuses "\n800", while "+800" passes as 800 and "-800" passes here but fails the range test.
  for (const char *q = p; q < end; q++) {
    if (!(isdigit((unsigned char)*q) || (q == p && (*q == '+' || *q == '-')))) return 0;
  }
  for (const char *q = end; *q; q++) {
    if (*q != '\t' && *q != '\n' && *q != '\r' && *q != ' ') return 0;
  }
  // Compared as long, before the cast, so a large number cannot wrap into the range.
  if (value < LAUNCHER_WINDOW_MIN || value > LAUNCHER_WINDOW_MAX) return 0;
  return (int)value;
}

int launcher_window_size_path(const char *settings_path, char *out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  out[0] = 0;
  if (!settings_path || !*settings_path) return 0;
  const char *slash = nullptr;
  for (const char *p = settings_path; *p; p++) {
    if (*p == '/' || *p == '\\') slash = p;
  }
  // The length includes the separator: "cfg/a.ini" gives 4, and the result is
  // "cfg/launcher-window.ini".
  size_t dir_len = slash ? (size_t)(slash - settings_path) + 1 : 0;
  // The file name takes 19 characters and a zero byte, the 20 bytes copied below. With a 1024-byte
  // buffer both tests allow a folder part of up to 1003 bytes.
  if (dir_len + 21 > 1024 || dir_len + 20 >= out_size) return 0;
  memcpy(out, settings_path, dir_len);
  memcpy(out + dir_len, "launcher-window.ini", 20);
  return 1;
}

int launcher_window_size_parse(const char *text, size_t size, int *width, int *height) {
  int w = 0, h = 0;
  for (size_t pos = 0; text && pos < size;) {
    // Lines are read at most 255 bytes at a time: a longer line continues as another line.
    size_t len = 0;
    while (pos + len < size && len < 255 && text[pos + len] != '\n') len++;
    // The line feed joins its line, which makes sure pos moves past it; launcher_window_dimension
    // accepts it as trailing space. At most 255 bytes are taken, leaving room for the zero byte.
    if (pos + len < size && len < 255 && text[pos + len] == '\n') len++;
    char line[256];
    memcpy(line, text + pos, len);
    line[len] = 0;
    pos += len;
    if (strlen(line) != len) continue;  // a NUL byte inside: not a size line
    // A repeated key replaces the earlier value, even with the 0 of a bad number, and that 0 then
    // fails the whole parse.
    if (strncmp(line, "logical_width=", 14) == 0)
      w = launcher_window_dimension(line + 14);
    else if (strncmp(line, "logical_height=", 15) == 0)
      h = launcher_window_dimension(line + 15);
  }
  // 0 stands for both a missing and an unacceptable size. The outputs are set only past this test,
  // so a caller's defaults survive a half-valid file.
  if (!w || !h) return 0;
  if (width) *width = w;
  if (height) *height = h;
  return 1;
}

int launcher_window_size_read(const char *path, int *width, int *height) {
  enum { kLimit = 64 * 1024 };
  uint8_t *data = nullptr;
  size_t size = 0;
  if (!path || pl_file_read_whole(path, 1, kLimit, &data, &size) != PL_FILE_READ_OK) return 0;
  int ok = launcher_window_size_parse((const char *)data, size, width, height);
  free(data);
  return ok;
}

int launcher_window_size_write(const char *path, int width, int height) {
  if (!path || !*path) return 0;
  // The same range as launcher_window_dimension, so a size written here can be read back.
  if (width < LAUNCHER_WINDOW_MIN || width > LAUNCHER_WINDOW_MAX) return 0;
  if (height < LAUNCHER_WINDOW_MIN || height > LAUNCHER_WINDOW_MAX) return 0;
  char text[128];
  // The range limits each number to five digits, so the text is at most 84 characters and n is its
  // true length.
  int n = snprintf(text, sizeof text,
                   "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d\n", width, height);
  return pl_file_replace(path, text, (size_t)n);
}

void launcher_boot_timing_mark(const char *label) {
  if (g_timing_state == TIMING_UNDECIDED) {
    // PSX_LAUNCHER_BOOT_TIMING, else ZOD_BOOT_TIMING when that one is unset or empty.
    static const char *const names[] = {"PSX_LAUNCHER_BOOT_TIMING", "ZOD_BOOT_TIMING"};
    char value[2];
    bool given = pl_env_pick({names, 2, nullptr, PL_ENV_FIRST_VALUE}, value, sizeof value, nullptr, 0) >= 0;
    // Only the first character is tested: any value beginning with '0' leaves the marks off.
    g_timing_state = (given && value[0] != '0') ? TIMING_ON : TIMING_OFF;
    if (g_timing_state == TIMING_ON) {
      g_timing_frequency = SDL_GetPerformanceFrequency();
      // A zero frequency would be the divisor of the two times below.
      if (g_timing_frequency == 0) g_timing_state = TIMING_OFF;
    }
    if (g_timing_state == TIMING_ON) g_timing_start = g_timing_previous = SDL_GetPerformanceCounter();
  }
  if (g_timing_state != TIMING_ON) return;
  uint64_t now = SDL_GetPerformanceCounter();
  double step = (double)(now - g_timing_previous) * 1000.0 / (double)g_timing_frequency;
  double total = (double)(now - g_timing_start) * 1000.0 / (double)g_timing_frequency;
  // Only the previous mark moves; the start stays, so step counts from the last mark and total
  // from the first.
  g_timing_previous = now;
  fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", step, total, (label && *label) ? label : "?");
  fflush(stderr);
}

void launcher_entry_clear_relaunch(void) { g_last_relaunch_exe[0] = 0; }

void launcher_entry_store_relaunch(const char *path) {
  copy_text(g_last_relaunch_exe, sizeof g_last_relaunch_exe, path);
}

// With no stored path it returns 0 and leaves buf untouched.
int vorel_launcher_relaunch_exe(char *buf, size_t size) {
  if (!buf || size == 0 || !g_last_relaunch_exe[0]) return 0;
  copy_text(buf, size, g_last_relaunch_exe);
  return 1;
}

// Compacts argv in place: kept never passes i, so no unread entry is overwritten. {"app",
// "--launcher", "rom"} becomes {"app", "rom"} with *argc 2 and result 1. When launcher options
// conflict, the last one wins.
int vorel_launcher_parse_cli_args(int *argc, char **argv) {
  if (!argc || !argv || *argc <= 0) return 0;
  // Checked before anything moves, so a null entry leaves argv and *argc as they were.
  for (int i = 1; i < *argc; i++) {
    if (!argv[i]) return 0;
  }
  int result = 0, kept = 1, i = 1;
  for (; i < *argc; i++) {
    const char *arg = argv[i];
    // "--" ends the search; the loop below keeps it and everything after it, even a later
    // "--launcher".
    if (strcmp(arg, "--") == 0) break;
    if (strcmp(arg, "--launcher") == 0) {
      result = 1;
    } else if (strcmp(arg, "--no-launcher") == 0 || strcmp(arg, "--skip-launcher") == 0) {
      result = 2;
    } else {
      argv[kept++] = argv[i];
    }
  }
  for (; i < *argc; i++) argv[kept++] = argv[i];
  // When nothing was removed this writes argv[*argc], so the array needs that extra slot, as
  // main's argv has.
  argv[kept] = nullptr;
  *argc = kept;
  return result;
}

// An option on the command line outranks the setting: mode 2 skips, mode 1 shows, and other modes
// leave the choice to skip_setting.
int vorel_launcher_cli_should_skip(int mode, int skip_setting) {
  if (mode == 2) return 1;
  if (mode == 1) return 0;
  return skip_setting != 0;
}

void vorel_launcher_set_game_version(const char *text) { copy_text(g_game_version, sizeof g_game_version, text); }

// Hands out the shared buffer itself, so the text behind the pointer changes with the next set
// call. It is empty until one is made.
const char *vorel_launcher_get_game_version(void) { return g_game_version; }

size_t launcher_handoff_status_json(const char *reason, char *out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  out[0] = 0;
  if (!reason) {
    static const char ok[] = "{\"ok\":true}\n";
    if (sizeof ok > out_size) return 0;
    memcpy(out, ok, sizeof ok);
    return sizeof ok - 1;
  }
  // Malformed UTF-8 becomes U+FFFD first, so that the line is always valid JSON.
  size_t reason_len = strlen(reason);
  // One malformed byte can grow to the three bytes of U+FFFD; the extra byte is the terminator.
  size_t clean_size = reason_len * 3 + 1;
  char *clean = (char *)malloc(clean_size);
  if (!clean) return 0;
  pl_utf8_sanitize(reason, reason_len, clean, clean_size);
  size_t n = 0;
  // Counts every character but stores only those that fit, so one test at the end detects an
  // overflow.
  auto put = [&](char c) {
    if (n + 1 < out_size) out[n] = c;
    n++;
  };
  for (const char *p = "{\"ok\":false,\"why\":\""; *p; p++) put(*p);
  for (const unsigned char *p = (const unsigned char *)clean; *p; p++) {
    if (*p < 32) {
      put(' ');
    } else {
      // Working byte by byte is sound because the bytes of a multibyte UTF-8 character are 128 or
      // more and never equal a quote or backslash.
      if (*p == '"' || *p == '\\') put('\\');
      put((char)*p);
    }
  }
  for (const char *p = "\"}\n"; *p; p++) put(*p);
  free(clean);
  if (n + 1 > out_size) {
    out[0] = 0;
    return 0;
  }
  out[n] = 0;
  return n;
}

namespace {

// Best effort: a failure here is silent and does not change the hand-off's result.
void write_status(const char *record_path, const char *reason) {
  char status_path[1100];
  int n = snprintf(status_path, sizeof status_path, "%s.status", record_path);
  if (n < 0 || (size_t)n >= sizeof status_path) return;  // too long: never cut
  // 64 covers the fixed text, and six bytes per reason byte exceed the worst growth, so the
  // formatter does not run out of room.
  size_t size = 64 + (reason ? strlen(reason) * 6 : 0);
  char *line = (char *)malloc(size);
  if (!line) return;
  size_t len = launcher_handoff_status_json(reason, line, size);
  if (len) {
    int fd = pl_file_open_write(status_path, PL_FILE_TRUNCATE);
    if (fd >= 0) {
      (void)pl_file_write_all(fd, line, len);
      pl_file_close(fd);
    }
  }
  free(line);
}

// Returns 1, the hand-off's refusal code, so that callers can return it directly.
int handoff_fail(const char *record_path, const char *reason) {
  fprintf(stderr, "netplay handoff: %s\n", reason);
  write_status(record_path, reason);
  return 1;
}

}  // namespace

int launcher_netplay_handoff(const char *record_path, LauncherHostSettings *settings, const LauncherGameInfo *game,
                             const char *rom_path, char *out_rom, size_t out_rom_size) {
  char reason[1400];
  const char *path = record_path ? record_path : "";
  // The 7 is the length of ".status", and 1099 is what write_status can hold besides the zero
  // byte. This refusal leaves no status file.
  if (strlen(path) > 1023 || strlen(path) + 7 > 1099) {
    // The record and status paths are never cut: a shortened path would name another file.
    fprintf(stderr, "netplay handoff: the launch record path is too long\n");
    return 1;
  }
  const VorelLauncherCNetplayCallbacks *np = game ? game->netplay_callbacks : nullptr;
  if (!np || !np->apply_launch_record || !np->fill_launch)
    return handoff_fail(path,
                        "this build of the game cannot start a match it did not negotiate "
                        "itself; update the game");
  uint8_t *data = nullptr;
  size_t size = 0;
  int got = pl_file_read_whole(path, 1, LAUNCHER_LAUNCH_RECORD_MAX, &data, &size);
  if (got == PL_FILE_READ_TOO_LARGE || (got == PL_FILE_READ_OK && size == 0)) {
    free(data);
    snprintf(reason, sizeof reason, "the launch record %s is empty or too large", path);
    return handoff_fail(path, reason);
  }
  if (got != PL_FILE_READ_OK) {
    snprintf(reason, sizeof reason, "cannot read the launch record %s", path);
    return handoff_fail(path, reason);
  }
  char why[512] = {0};
  int refused = np->apply_launch_record(np->user, (const char *)data, why, (int)sizeof why);
  free(data);
  // Ends the text even if the callback filled the whole buffer without a zero byte.
  why[sizeof why - 1] = 0;
  if (refused != 0) return handoff_fail(path, why[0] ? why : "the game refused the launch record");
  VorelLauncherCNetplayLaunch launch;
  // Zeroed first, so a callback that writes nothing leaves valid at 0 and is refused below.
  memset(&launch, 0, sizeof launch);
  int filled = np->fill_launch(np->user, &launch);
  if (!filled || !launch.valid) {
    const char *last = np->last_error ? np->last_error(np->user) : nullptr;
    bool has = last && *last;
    snprintf(reason, sizeof reason, "the game could not settle the match%s%s", has ? ": " : "", has ? last : "");
    return handoff_fail(path, reason);
  }
  const VorelLauncherCModProvider *mods = game->mod_provider;
  // The last step that can refuse. settings and out_rom are written only after it, so every
  // refusal leaves them untouched.
  if (mods && mods->commit_netplay && !mods->commit_netplay(mods->user, rom_path ? rom_path : ""))
    return handoff_fail(path, "the game's mods could not be cleared for the match");
  if (np->clear_launch_pending) np->clear_launch_pending(np->user);
  if (settings) settings->launch_record = launch;
  if (out_rom && out_rom_size) copy_text(out_rom, out_rom_size, rom_path ? rom_path : "");
  fprintf(stderr, "netplay handoff: %s -> session %u, slot %d\n", path, (unsigned)launch.session_id,
          (int)launch.local_slot);
  // Written last, once the outputs are in place.
  write_status(path, nullptr);
  return 0;
}
