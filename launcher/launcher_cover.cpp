// Cover-art download: serial and template rules, the curl fetch, the picture check, the
// fetch sequence and the background job.
#include "launcher/launcher_cover.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/pl_file.h"
#include "platform/pl_process.h"

namespace {

// Turns a disc serial and an https template into a URL, has a fetch function write it to a ".part"
// file, and renames that file over the destination only after its PNG or JPEG structure has been
// checked. The synchronous fetch holds this whole sequence. The job functions copy its inputs into
// one static record and run it on a detached thread. That record passes through the states idle,
// running and finished, and its mutex guards each change, so a caller starts a job, polls it and
// takes the finished flag without waiting for the transfer.
const char k_scheme[] = "https://";
const size_t k_scheme_length = sizeof k_scheme - 1;
const char k_token[] = "{serial}";
const size_t k_token_length = sizeof k_token - 1;
const size_t k_url_body_max = 439;     // characters after the scheme of a URL given to curl
// A destination of 1024 characters plus ".part" is 1029, so a path from launcher_cover_fetch_sync
// stays within this limit.
const size_t k_fetch_path_max = 1039;  // characters of the file path given to curl
const int k_poll_ms = 50;              // how often a running curl's download is measured

// Plain ASCII ranges keep the answer independent of the locale, and bytes above 127 are refused.
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool url_char(char c) { return letter(c) || digit(c) || c == '-' || c == '.' || c == '/' || c == '_'; }

void remove_file(const std::string &path) { pl_file_unlink(path.c_str()); }

// The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a
// signed int.
uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
uint32_t be16(const uint8_t *p) { return (uint32_t)p[0] << 8 | p[1]; }

// Sets w and h only on success, so a caller can go on to try jpeg_size with its values untouched.
// Checksums are not compared.
bool png_size(const uint8_t *d, size_t size, uint32_t *w, uint32_t *h) {
  static const uint8_t k_head[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // 24 bytes cover the 8-byte signature, the length and type of IHDR, and its width and height at
  // offsets 16 and 20.
  if (size < 24 || memcmp(d, k_head, sizeof k_head) != 0) return false;
  // The chunks must reach IEND inside the file: a cut download is no picture.
  size_t pos = 8;
  while (pos + 12 <= size) {
    uint32_t length = be32(d + pos);
    // The loop condition keeps size - pos - 12 from wrapping below zero. Comparing this way round
    // also avoids adding a huge length from the file to pos.
    if (length > size - pos - 12) return false;
    if (memcmp(d + pos + 4, "IEND", 4) == 0) {
      *w = be32(d + 16);
      *h = be32(d + 20);
      return true;
    }
    // A chunk is its data plus 12 bytes: length, type and checksum. The 13-byte IHDR at 8
    // therefore leads to 8 + 12 + 13 = 33.
    pos += 12 + (size_t)length;
  }
  return false;
}

// Walks the JPEG markers up to the first start-of-frame of a baseline, extended or
// progressive picture.
bool jpeg_size(const uint8_t *d, size_t size, uint32_t *w, uint32_t *h) {
  if (size < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  size_t pos = 2;
  // Fill bytes count as steps too, so a long run of 0xFF ends in refusal after 4096 rounds.
  for (int step = 0; step < 4096; step++) {
    if (pos + 1 >= size || d[pos] != 0xFF) return false;
    uint8_t marker = d[pos + 1];
    if (marker == 0xFF) {  // fill byte
      pos += 1;
      continue;
    }
    // Scan data or the end of the image before a frame header means there is no size to find.
    if (marker == 0x00 || marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return false;
    // These markers stand alone without a length field, so only their two bytes are skipped.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (pos + 3 >= size) return false;
    size_t length = be16(d + pos + 2);
    // The length counts its own two bytes, so less than 2 is invalid. The whole segment must lie
    // inside the file before its contents are read.
    if (length < 2 || pos + 2 + length > size) return false;
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      if (length < 8) return false;
      const uint8_t *f = d + pos + 4;  // precision, height, width, components
      unsigned components = f[5];
      // The 8 fixed bytes are length, precision, height, width and component count, and each
      // component adds 3: a three-component picture needs exactly 17.
      if (components < 1 || components > 4 || length != 8 + 3 * components) return false;
      *h = be16(f + 1);
      *w = be16(f + 3);
      return true;
    }
    // C4, C8 and CC lie in the frame range but are not frame headers, so the walk steps over them
    // like other segments.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return false;  // a frame type no cover decoder reads
    pos += 2 + length;
  }
  return false;
}

// The one job of the process, guarded by g_cover_lock.
std::mutex g_cover_lock;
// Static storage starts zeroed, so state is 0 (idle) before the first start.
LauncherCoverJob g_cover_job;

// Copies at most 15 characters and then the terminator, so a 16-byte out is enough.
void copy_serial(char *out, const char *serial) {
  if (!out) return;
  size_t n = strnlen(serial, LAUNCHER_COVER_SERIAL_SIZE - 1);
  memcpy(out, serial, n);
  out[n] = 0;
}

// The fetch runs without the lock, so polling never waits for the network. The results and the
// state change are then stored under one hold, and a poll that sees state 2 also sees the matching
// result and serial.
void cover_thread_main() {
  // The inputs are fixed while the job runs: no lock needed to read them.
  const char *serials[LAUNCHER_COVER_MAX_SERIALS];
  for (int i = 0; i < LAUNCHER_COVER_MAX_SERIALS; i++) serials[i] = g_cover_job.serials[i];
  char serial[LAUNCHER_COVER_SERIAL_SIZE];
  int result = launcher_cover_fetch_sync(g_cover_job.template_url, serials, g_cover_job.serial_count,
                                         g_cover_job.destination, g_cover_job.fetch, g_cover_job.user, serial);
  std::lock_guard<std::mutex> hold(g_cover_lock);
  g_cover_job.result = result;
  copy_serial(g_cover_job.result_serial, serial);
  g_cover_job.state = 2;
  g_cover_job.finished = 1;
}

}  // namespace

// Builds the form locally and copies it out only when the whole serial fits: "abcd_123.45" becomes
// "ABCD-12345". out must not be the serial's own buffer, because it is emptied before the serial
// is read.
int launcher_cover_serial(const char *serial, char *out) {
  if (out) out[0] = 0;
  if (!serial) return 0;
  const char *s = serial;
  char form[11];
  for (int i = 0; i < 4; i++, s++) {
    if (!letter(*s)) return 0;
    form[i] = (*s >= 'a' && *s <= 'z') ? (char)(*s - 'a' + 'A') : *s;
  }
  form[4] = '-';
  if (*s == '-' || *s == '_') s++;
  for (int i = 0; i < 5; i++, s++) {
    if (!digit(*s)) return 0;
    form[5 + i] = *s;
    // Steps onto the dot so that the loop's own increment passes it. Reading s[1] is in bounds
    // because *s is a digit, not the terminator.
    if (i == 2 && s[1] == '.') s++;
  }
  if (*s) return 0;
  form[10] = 0;
  if (out) memcpy(out, form, sizeof form);
  return 1;
}

int launcher_cover_template_ok(const char *template_url) {
  if (!template_url || strncmp(template_url, k_scheme, k_scheme_length) != 0) return 0;
  size_t length = strlen(template_url);
  if (length >= LAUNCHER_COVER_TEMPLATE_SIZE) return 0;
  const char *s = template_url + k_scheme_length;
  if (!letter(*s) && !digit(*s)) return 0;
  int tokens = 0;
  while (*s) {
    // Braces are not URL characters, so any spelling other than the exact token, such as
    // "{Serial}", ends in refusal.
    if (strncmp(s, k_token, k_token_length) == 0) {
      tokens++;
      s += k_token_length;
    } else if (url_char(*s)) {
      s++;
    } else {
      return 0;
    }
  }
  return tokens > 0 ? 1 : 0;
}

int launcher_cover_fetch_offered(const char *template_url, int cover_present) {
  return cover_present ? 0 : launcher_cover_template_ok(template_url);
}

// Each token grows the text by 2 characters (8 become 10), so an accepted template with many
// tokens can still give a URL too long for the buffer.
int launcher_cover_url(const char *template_url, const char *serial, char *buffer, size_t size) {
  if (buffer && size) buffer[0] = 0;
  char form[11];
  if (!buffer || !size || !launcher_cover_template_ok(template_url) || !launcher_cover_serial(serial, form)) return 0;
  std::string url;
  for (const char *s = template_url; *s;) {
    if (strncmp(s, k_token, k_token_length) == 0) {
      url += form;
      s += k_token_length;
    } else {
      url += *s++;
    }
  }
  if (url.size() + 1 > size) return 0;
  memcpy(buffer, url.c_str(), url.size() + 1);
  return 1;
}

int launcher_cover_tool_available(void) {
  char tool[1024];
  return pl_process_system_tool("curl", tool, sizeof tool) && pl_process_executable(tool) ? 1 : 0;
}

int launcher_cover_fetch_curl(void *, const char *url, const char *path) {
  char tool[1024];
  if (!pl_process_system_tool("curl", tool, sizeof tool) || !pl_process_executable(tool))
    return LAUNCHER_COVER_FETCH_NO_TOOL;
  if (!url || strncmp(url, k_scheme, k_scheme_length) != 0) return LAUNCHER_COVER_FETCH_FAILED;
  const char *body = url + k_scheme_length;
  size_t body_length = strlen(body);
  // The limits and characters are checked again here because a caller can pass a URL that
  // launcher_cover_url did not build.
  if (body_length < 1 || body_length > k_url_body_max) return LAUNCHER_COVER_FETCH_FAILED;
  for (const char *c = body; *c; c++)
    if (!url_char(*c)) return LAUNCHER_COVER_FETCH_FAILED;
  if (!path || !path[0] || strlen(path) > k_fetch_path_max) return LAUNCHER_COVER_FETCH_FAILED;
  std::string code_file = std::string(path) + ".code";
  // A file left from an earlier run must not be measured or kept as this download.
  remove_file(path);

  // "-q" must come first: no configuration file of the user adds options.
  const char *argv[] = {tool,           "-q",
                        "-s",           "-S",
                        "-L",           "--max-time",
                        "20",           "--proto",
                        "=https",       "--proto-redir",
                        "=https",       "--max-filesize",
                        "8388608",      "-o",
                        path,           "-w",
                        "%{http_code}", url,
                        nullptr};
  bool succeeded = false;
  pl_process child;
  if (pl_process_start(&child, tool, argv, code_file.c_str())) {
    // A body of unknown length is not stopped by --max-filesize: measure it while it comes.
    int waited = 0, code = -1, r = PL_PROCESS_RUNNING;
    // Time is counted in poll steps, not by a clock: 30000 / 50 gives at most 600 rounds. Running
    // out leaves r at RUNNING, which counts as a failure below.
    while (r == PL_PROCESS_RUNNING && waited < LAUNCHER_COVER_WAIT_MS) {
      r = pl_process_wait(&child, k_poll_ms, &code);
      waited += k_poll_ms;
      int fd = pl_file_open_read(path, 0);
      uint64_t bytes = 0;
      // Exactly 8 MiB still passes. The file may not exist yet in early rounds, and then the size
      // test is skipped.
      if (fd >= 0 && pl_file_size(fd, &bytes) && bytes > LAUNCHER_COVER_MAX_BYTES) r = PL_PROCESS_FAILED;
      pl_file_close(fd);
    }
    // Both the time limit and the size limit can leave the loop while curl is still running.
    if (child.id) pl_process_kill(&child);
    succeeded = r == PL_PROCESS_EXITED && code == 0;
  }

  // One byte more than is read, so the text stays terminated.
  char answer[9] = {0};
  long long got = -1;
  int fd = pl_file_open_read(code_file.c_str(), 0);
  if (fd >= 0) got = pl_file_read(fd, answer, 8);
  pl_file_close(fd);
  // Exactly three leading digits are wanted: a short or unreadable answer fails, and so does a
  // fourth digit, as in "2000".
  if (got < 3 || (got >= 4 && digit(answer[3]))) {
    remove_file(code_file);
    remove_file(path);
    return LAUNCHER_COVER_FETCH_FAILED;
  }
  // "404" gives 4 * 100 + 0 * 10 + 4. Anything but digits gives 0, which matches neither status
  // tested below.
  int status = digit(answer[0]) && digit(answer[1]) && digit(answer[2])
                   ? (answer[0] - '0') * 100 + (answer[1] - '0') * 10 + (answer[2] - '0')
                   : 0;
  remove_file(code_file);
  // Status 200 alone is not enough, since curl can report it for a transfer that broke off in the
  // body.
  if (succeeded && status == 200) return LAUNCHER_COVER_FETCH_SAVED;
  remove_file(path);
  // Without its fail option curl exits with 0 on a 404, so a clean exit is required here too.
  return succeeded && status == 404 ? LAUNCHER_COVER_FETCH_NOT_FOUND : LAUNCHER_COVER_FETCH_FAILED;
}

int launcher_cover_check_file(const char *path, int *width, int *height) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (!path || !path[0]) return 0;
  uint8_t *data = nullptr;
  size_t size = 0;
  if (pl_file_read_whole(path, 1, LAUNCHER_COVER_MAX_BYTES, &data, &size) != PL_FILE_READ_OK) return 0;
  uint32_t w = 0, h = 0;
  bool ok = size >= LAUNCHER_COVER_MIN_BYTES && (png_size(data, size, &w, &h) || jpeg_size(data, size, &w, &h));
  free(data);
  // The range test also refuses a zero height or width, and it keeps the casts to int below exact.
  if (!ok || w < LAUNCHER_COVER_MIN_SIDE || w > LAUNCHER_COVER_MAX_SIDE || h < LAUNCHER_COVER_MIN_SIDE ||
      h > LAUNCHER_COVER_MAX_SIDE)
    return 0;
  if (width) *width = (int)w;
  if (height) *height = (int)h;
  return 1;
}

// The checks run in a fixed order, so a bad destination is reported before a bad template, and
// that before missing serials.
int launcher_cover_fetch_sync(const char *template_url, const char *const *serials, int count, const char *destination,
                              LauncherCoverFetchFn fetch, void *user, char *out_serial) {
  if (out_serial) out_serial[0] = 0;
  if (!destination || !destination[0] || strlen(destination) > LAUNCHER_COVER_DEST_MAX) return LAUNCHER_COVER_NOT_SAVED;
  if (!launcher_cover_template_ok(template_url)) return LAUNCHER_COVER_NO_SOURCE;
  // The work file sits beside the destination, so the final move is a rename within one folder and
  // an unchecked download never touches the existing cover.
  std::string work = std::string(destination) + ".part";
  if (!serials || count <= 0) return LAUNCHER_COVER_NO_SERIAL;
  if (!fetch) fetch = launcher_cover_fetch_curl;

  // Room for 16 forms. Later serials are still tried, but no longer remembered for the duplicate
  // test.
  char seen[LAUNCHER_COVER_MAX_SERIALS * 4][11];
  int seen_count = 0;
  bool fetched = false, not_picture = false, failed = false;
  for (int i = 0; i < count; i++) {
    char form[11];
    if (!launcher_cover_serial(serials[i], form)) continue;
    bool repeated = false;
    for (int j = 0; j < seen_count; j++) repeated = repeated || strcmp(seen[j], form) == 0;
    if (repeated) continue;
    if (seen_count < (int)(sizeof seen / sizeof seen[0])) memcpy(seen[seen_count++], form, sizeof form);
    char url[LAUNCHER_COVER_URL_SIZE];
    if (!launcher_cover_url(template_url, form, url, sizeof url)) continue;
    // Without this, a fetch function that reports success but writes nothing could pass off an old
    // ".part" file as its download.
    remove_file(work);
    fetched = true;
    int r = fetch(user, url, work.c_str());
    if (r == LAUNCHER_COVER_FETCH_SAVED) {
      if (launcher_cover_check_file(work.c_str(), nullptr, nullptr)) {
        // When the rename fails, the destination is unlinked and the rename tried once more. A
        // second failure ends the run, as another serial would meet the same destination.
        if (!pl_file_rename(work.c_str(), destination, 1)) {
          pl_file_unlink(destination);
          if (!pl_file_rename(work.c_str(), destination, 1)) {
            remove_file(work);
            return LAUNCHER_COVER_NOT_SAVED;
          }
        }
        copy_serial(out_serial, form);
        return LAUNCHER_COVER_SAVED;
      }
      remove_file(work);
      if (i + 1 >= count) return LAUNCHER_COVER_NOT_PICTURE;
      not_picture = true;
      continue;
    }
    remove_file(work);
    // Further serials would lack the tool as well, so the loop ends here, but what earlier serials
    // met takes precedence in the answer.
    if (r == LAUNCHER_COVER_FETCH_NO_TOOL)
      return not_picture ? LAUNCHER_COVER_NOT_PICTURE : failed ? LAUNCHER_COVER_NO_NETWORK : LAUNCHER_COVER_NO_TOOL;
    // Any unknown result of a caller's fetch function counts as a failure too.
    if (r != LAUNCHER_COVER_FETCH_NOT_FOUND) failed = true;
  }
  if (!fetched) return LAUNCHER_COVER_NO_SERIAL;
  // The strongest finding wins over the order of serials: a 404 followed by a failed transfer
  // gives NO_NETWORK, and a non-picture followed by either gives NOT_PICTURE.
  return not_picture ? LAUNCHER_COVER_NOT_PICTURE : failed ? LAUNCHER_COVER_NO_NETWORK : LAUNCHER_COVER_NOT_FOUND;
}

int launcher_cover_job_start(const char *template_url, const char *const *serials, int count, const char *destination,
                             LauncherCoverFetchFn fetch, void *user) {
  if (!destination || !destination[0] || strlen(destination) > LAUNCHER_COVER_DEST_MAX) return 0;
  {
    std::lock_guard<std::mutex> hold(g_cover_lock);
    // Testing and setting the state under one hold lets only one of two callers start a job.
    if (g_cover_job.state == 1) return 0;
    LauncherCoverJob &job = g_cover_job;
    job.serial_count = 0;
    // Invalid and repeated serials take no slot. If none remains the job still starts, and a valid
    // template then ends in NO_SERIAL.
    for (int i = 0; serials && i < count && job.serial_count < LAUNCHER_COVER_MAX_SERIALS; i++) {
      char form[11];
      if (!launcher_cover_serial(serials[i], form)) continue;
      bool repeated = false;
      for (int j = 0; j < job.serial_count; j++) repeated = repeated || strcmp(job.serials[j], form) == 0;
      if (!repeated) memcpy(job.serials[job.serial_count++], form, sizeof form);
    }
    // A null or overlong template is stored as "" and still starts a job, which then finishes with
    // NO_SOURCE, so the caller learns of it by polling.
    size_t template_length = template_url ? strlen(template_url) : 0;
    if (template_length < LAUNCHER_COVER_TEMPLATE_SIZE)
      memcpy(job.template_url, template_url ? template_url : "", template_length + 1);
    else
      job.template_url[0] = 0;
    memcpy(job.destination, destination, strlen(destination) + 1);
    job.fetch = fetch ? fetch : launcher_cover_fetch_curl;
    // Only the pointer is kept, so what it points to must stay valid until the job has finished.
    job.user = user;
    job.result_serial[0] = 0;
    // A finished flag nobody took from the previous job is dropped here.
    job.finished = 0;
    job.result = LAUNCHER_COVER_NO_NETWORK;
    job.state = 1;
  }
  // The lock must be released before this point: the handler locks the same mutex, which is not
  // recursive.
  try {
    std::thread(cover_thread_main).detach();
  } catch (const std::system_error &) {
    std::lock_guard<std::mutex> hold(g_cover_lock);
    // Back to idle, so that a later start is not refused because of a worker that never ran.
    g_cover_job.state = 0;
    return 0;
  }
  return 1;
}

// A finished result is 2 or higher, so it cannot be confused with 1 for running or 0 for idle.
// out_serial is written only in the finished state.
int launcher_cover_job_poll(char *out_serial) {
  std::lock_guard<std::mutex> hold(g_cover_lock);
  if (g_cover_job.state == 1) return 1;
  if (g_cover_job.state == 2) {
    copy_serial(out_serial, g_cover_job.result_serial);
    return g_cover_job.result;
  }
  return 0;
}

// Reads and clears under one hold, so each job's end is reported once. The state stays as it is,
// and launcher_cover_job_poll still gives the result.
int launcher_cover_job_take_finished(void) {
  std::lock_guard<std::mutex> hold(g_cover_lock);
  int finished = g_cover_job.finished;
  g_cover_job.finished = 0;
  return finished;
}

const char *launcher_cover_state_text(int code) {
  // Indexed by state code, so the order must follow the enum.
  static const char *const k_texts[] = {
      "",
      "Fetching the cover...",
      "Cover saved.",
      "No cover for this disc at the source.",
      "The cover could not be fetched (no network?).",
      "The file that came back is not a picture.",
      "This disc has no serial to look up.",
      "This system has no curl to fetch the cover with.",
      "The cover could not be saved in the game folder.",
      "This game does not name a place to fetch covers from.",
  };
  // The upper bound is the last code: a code added after it needs both a text above and a new
  // bound here.
  if (code < 1 || code > LAUNCHER_COVER_NO_SOURCE) return "";
  return k_texts[code];
}
