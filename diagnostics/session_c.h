// Flat diagnostics interface: plain functions over one diagnostics session (session.h),
// exchanging only pointers, integers and UTF-8 strings. No exception crosses it: a failure
// inside a call becomes a kept error text plus a stop of the session, and the call returns
// false. Every function that takes a handle returns 0, false or null (doing nothing) for a
// null handle. Paths handed back are UTF-8 with "/" separators.
//
// Threads: no locking is added; calls on one handle come from one thread at a time.
//
// Calling order of the replay recorder: vorel_diag_getenv / vorel_diag_prepare_folder;
// vorel_diag_session_streaming_profile, adjust, vorel_diag_session_create, check
// vorel_diag_session_recording (else vorel_diag_session_error, vorel_diag_session_destroy);
// per segment end / next_segment / begin / snapshot_raw / oldest_segment / segment_path;
// per frame needs_segment / line... / completed_frame; report; end; destroy.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct vorel_diag_session vorel_diag_session;

struct vorel_diag_session_options {
    const char *folder;        // folder of the session's files; null means empty
    const char *name;          // session name (a bare file name); null means empty
    const char *extension;     // replay segment extension; null keeps ".replay"
    uint32_t number_digits;    // default 6
    uint32_t first_segment;    // default 1
    uint32_t segment_frames;   // default 600 (clamped to 1..600)
    uint32_t max_segments;     // default 360
    uint64_t queue_bytes;      // writer queue; default 33,554,432 (streaming 16,777,216)
    uint64_t history_bytes;    // default 268,435,456
    uint64_t segment_bytes;    // default 16,777,216
    uint32_t stop_on_overflow; // only 1 stops the session on a refused write; default 0
};

struct VorelReplaySidecar {
    const char *source; // file to copy (file sidecars) or the text to write (text sidecars)
    const char *suffix; // appended to the segment file's path to name the sidecar
};

struct VorelReplayPart {
    const void *data;
    uint64_t size;
    bool unchanged; // repeats the part's previous hash, contributes no bytes
};

// Fills the record with the streaming profile (folder and name as given, extension null,
// queue 16 MiB, stop_on_overflow 1). Null record: nothing.
void vorel_diag_session_streaming_profile(vorel_diag_session_options *options, const char *folder, const char *name);
// Creates a session (null record: the defaults, whose empty name starts it stopped). A
// session that cannot start is returned stopped; null only when the handle or the session
// cannot be built (invalid UTF-8 folder, no memory). Free with vorel_diag_session_destroy.
vorel_diag_session *vorel_diag_session_create(const vorel_diag_session_options *options);
// Shuts down and frees. Returns the final error text (per calling thread, valid until its
// next destroy call) or null when the session ended cleanly.
const char *vorel_diag_session_destroy(vorel_diag_session *session);

// Begins the next segment with this header text. Sidecars with a null or empty source or
// a null suffix are dropped; the rest are kept.
bool vorel_diag_session_begin(vorel_diag_session *session, const char *header, const VorelReplaySidecar *files,
                              size_t file_count, const VorelReplaySidecar *texts, size_t text_count);
bool vorel_diag_session_line(vorel_diag_session *session, const char *text);
bool vorel_diag_session_frame(vorel_diag_session *session, uint64_t frame, const VorelReplayPart *parts,
                              uint32_t count);
bool vorel_diag_session_snapshot(vorel_diag_session *session, const void *data, uint64_t size, char kind);
bool vorel_diag_session_snapshot_raw(vorel_diag_session *session, const void *data, uint64_t size);
bool vorel_diag_session_end(vorel_diag_session *session);
void vorel_diag_session_completed_frame(vorel_diag_session *session);
bool vorel_diag_session_needs_segment(vorel_diag_session *session, uint64_t epoch, uint64_t next_checkpoint);
void vorel_diag_session_accept_epoch(vorel_diag_session *session, uint64_t epoch);
bool vorel_diag_session_ready(vorel_diag_session *session);
// False also once a call on this handle has failed with an exception.
bool vorel_diag_session_recording(vorel_diag_session *session);
bool vorel_diag_session_segment_open(vorel_diag_session *session);
uint32_t vorel_diag_session_segment(vorel_diag_session *session);
uint32_t vorel_diag_session_next_segment(vorel_diag_session *session);
uint32_t vorel_diag_session_oldest_segment(vorel_diag_session *session);
uint64_t vorel_diag_session_gaps(vorel_diag_session *session);
// Copies the current segment's path when it fits with its terminator (length < capacity).
bool vorel_diag_session_segment_path(vorel_diag_session *session, char *buffer, size_t capacity);
// Null while recording; else the reason ("no diagnostics session" for a null handle,
// "recording stopped" when none is known). Valid until the next call on the handle.
const char *vorel_diag_session_error(vorel_diag_session *session);
// Stops recording with the reason (null: "stopped").
void vorel_diag_session_stop(vorel_diag_session *session, const char *reason);
// Posts a bug report (see DiagnosticSession::report). pixels: width x height 32-bit ARGB.
// The archive path is copied into out when it fits (a null out gives true without copy).
bool vorel_diag_session_report(vorel_diag_session *session, const void *state, uint64_t state_size,
                               const uint32_t *pixels, uint32_t width, uint32_t height, const char *text, char *out,
                               size_t capacity);
// The same with the archive written at target (UTF-8; null or empty: the session's folder).
bool vorel_diag_session_report_to(vorel_diag_session *session, const void *state, uint64_t state_size,
                                  const uint32_t *pixels, uint32_t width, uint32_t height, const char *text,
                                  const char *target, char *out, size_t capacity);

// Reads an environment variable: true when it is set, not empty, valid UTF-8 and fits the
// buffer with its terminator; otherwise false and the buffer is untouched.
bool vorel_diag_getenv(const char *name, char *buffer, size_t capacity);
// Creates the folder (with parents), checks it is a writable directory (with a probe file
// that is removed again) and copies its absolute, normal form without trailing "/".
bool vorel_diag_prepare_folder(const char *folder, char *out, size_t capacity);
