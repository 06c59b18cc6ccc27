// Cover art for disc games: a background job fetches a cover picture by the disc's serial
// from an https URL template that the host names ("https://covers.example/{serial}.jpg"),
// checks that the download is a PNG or JPEG of sensible size and only then moves it over the
// destination file.
//
// The transfer is done by the system's curl, run as a child process with an argument vector
// (never a command line or a shell), or by a fetch function the caller gives in its place.
// The template, the serials and the URL are checked against narrow character rules before
// curl sees them, so no text from a disc or a setting can add an option, a port or a query.
//
// Threads: the job functions are called from the UI thread; the fetch runs on the job's
// worker thread. The other functions may be called from any thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum {
  LAUNCHER_COVER_SERIAL_SIZE = 16,     // serial fields; the normal form is 10 characters
  LAUNCHER_COVER_MAX_SERIALS = 4,      // distinct serials a job tries
  LAUNCHER_COVER_TEMPLATE_SIZE = 400,  // templates are shorter than this
  LAUNCHER_COVER_DEST_MAX = 1024,      // characters of a destination path
  LAUNCHER_COVER_URL_SIZE = 448,       // URL buffer of a fetch
  LAUNCHER_COVER_MIN_BYTES = 1024,     // picture files are 1 KiB ..
  LAUNCHER_COVER_MAX_BYTES = 8388608,  // .. 8 MiB
  LAUNCHER_COVER_MIN_SIDE = 64,        // pictures are 64 .. 4096 pixels each way
  LAUNCHER_COVER_MAX_SIDE = 4096,
  LAUNCHER_COVER_WAIT_MS = 30000,  // the curl run is killed after this
};

// Results of a fetch function.
enum {
  LAUNCHER_COVER_FETCH_SAVED = 0,      // the file was written (status 200)
  LAUNCHER_COVER_FETCH_NOT_FOUND = 1,  // the source answered 404
  LAUNCHER_COVER_FETCH_FAILED = 2,     // anything else went wrong
  LAUNCHER_COVER_FETCH_NO_TOOL = 3,    // there is no tool to fetch with
};

// State codes of a fetch or a job; launcher_cover_state_text gives their texts.
enum {
  LAUNCHER_COVER_IDLE = 0,
  LAUNCHER_COVER_RUNNING = 1,      // "Fetching the cover..."
  LAUNCHER_COVER_SAVED = 2,        // "Cover saved."
  LAUNCHER_COVER_NOT_FOUND = 3,    // "No cover for this disc at the source."
  LAUNCHER_COVER_NO_NETWORK = 4,   // "The cover could not be fetched (no network?)."
  LAUNCHER_COVER_NOT_PICTURE = 5,  // "The file that came back is not a picture."
  LAUNCHER_COVER_NO_SERIAL = 6,    // "This disc has no serial to look up."
  LAUNCHER_COVER_NO_TOOL = 7,      // "This system has no curl to fetch the cover with."
  LAUNCHER_COVER_NOT_SAVED = 8,    // "The cover could not be saved in the game folder."
  LAUNCHER_COVER_NO_SOURCE = 9,    // "This game does not name a place to fetch covers from."
};

// Fetches url into the file path; returns a LAUNCHER_COVER_FETCH_* result. Runs on the job's
// worker thread.
typedef int (*LauncherCoverFetchFn)(void *user, const char *url, const char *path);

// The job record: inputs written by launcher_cover_job_start while no job runs, outputs
// written by the worker under the job's lock.
struct LauncherCoverJob {
  char template_url[LAUNCHER_COVER_TEMPLATE_SIZE];                       // "" when too long
  char serials[LAUNCHER_COVER_MAX_SERIALS][LAUNCHER_COVER_SERIAL_SIZE];  // normal forms
  int32_t serial_count;                                                  // 0..4
  char destination[LAUNCHER_COVER_DEST_MAX + 1];                         // cover file path
  LauncherCoverFetchFn fetch;                                            // default curl
  void *user;                                                            // fetch's first argument
  char result_serial[LAUNCHER_COVER_SERIAL_SIZE];                        // serial of the saved cover
  int32_t result;                                                        // state code; 4 at start
  int32_t state;                                                         // 0 idle, 1 running, 2 finished
  int32_t finished;                                                      // 1 until taken
};

// 1 and the normal form ("ABCD-12345") in out (at least 11 bytes) when serial is four
// letters, an optional "-" or "_", and five digits with at most one "." right after the third;
// else 0 (out emptied when not null).
int launcher_cover_serial(const char *serial, char *out);

// 1 when the template starts with "https://", is shorter than 400 characters, has a letter or
// digit right after the scheme, only letters, digits, "-", ".", "/", "_" and "{serial}" tokens
// after it, and at least one token. Else 0 (no port, query, escape or other scheme).
int launcher_cover_template_ok(const char *template_url);

// 0 when a cover is already present, else launcher_cover_template_ok.
int launcher_cover_fetch_offered(const char *template_url, int cover_present);

// 1 with the URL (every "{serial}" replaced by the serial's normal form) in buffer; 0 with
// buffer "" when the template or serial is refused or the URL does not fit with its terminator.
int launcher_cover_url(const char *template_url, const char *serial, char *buffer, size_t size);

// 1 when the system's curl ("/usr/bin/curl"; the system folder's curl.exe on Windows) is an
// executable file.
int launcher_cover_tool_available(void);

// The default fetch: runs the system's curl on url (https only, also across redirects, at
// most 20 seconds and 8 MiB) writing path, with the status code going to "<path>.code".
// Returns a LAUNCHER_COVER_FETCH_* result; path and its ".code" file are removed on every
// result but 0 (path kept). user is ignored.
int launcher_cover_fetch_curl(void *user, const char *url, const char *path);

// 1 with the picture's size when the file is 1 KiB .. 8 MiB and a PNG (whose chunks reach
// IEND within the file) or a JPEG (baseline, extended or progressive) whose header names
// 64 .. 4096 pixels each way; else 0. The outs (either may be null) are set to 0 first.
// Only the structure is read; nothing is decoded.
int launcher_cover_check_file(const char *path, int *width, int *height);

// Fetches the cover now, on the calling thread: tries each distinct valid serial in order
// through fetch (null: launcher_cover_fetch_curl) into "<destination>.part", and moves the
// first download that is a picture over destination. Returns a state code 2..9; out_serial
// (16 bytes, may be null) gets the normal form of the serial whose cover was saved, else "".
// No ".part" or ".code" file is left behind.
int launcher_cover_fetch_sync(const char *template_url, const char *const *serials, int count, const char *destination,
                              LauncherCoverFetchFn fetch, void *user, char *out_serial);

// Starts a background job as launcher_cover_fetch_sync would run (up to four distinct valid
// serials). 1 when the worker started; 0 when destination is null, empty or longer than 1024
// characters, a job is running, or the worker cannot start.
int launcher_cover_job_start(const char *template_url, const char *const *serials, int count, const char *destination,
                             LauncherCoverFetchFn fetch, void *user);

// 1 while the job runs; its state code once finished (the serial copied into out_serial, 16
// bytes, when not null), until the next start; 0 when no job ran.
int launcher_cover_job_poll(char *out_serial);

// The finished flag (1 once after a job ended), which this clears.
int launcher_cover_job_take_finished(void);

// The text of a state code; "" for any other code.
const char *launcher_cover_state_text(int code);
