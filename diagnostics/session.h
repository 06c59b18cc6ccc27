// Diagnostics session: records a running game as a chain of numbered replay segments in
// one folder, so a bug report can carry the last minutes of play.
//
// After start the session never writes a file on the caller's thread: every write is a
// job of one background ReplayWriter with a bounded queue. A write the queue cannot take is
// not waited for: it becomes a gap (the segment closes, a "G" marker line is owed, a new
// segment may begin once half the queue is free) or, with stop_on_overflow, stops the
// session. The history of segments (and input blobs) is trimmed to max_segments entries and
// history_bytes accounted bytes (checkpoint bytes; blob sizes; file sizes of adopted ones),
// oldest first, through the writer. Once stopped, the session records nothing more and
// keeps its reason as error text; message() then reads "Diagnostics stopped: " + reason,
// which is also printed on standard error.
//
// Threads: one owning thread calls everything; message() may be called from any thread.
// Posted jobs (file writes, log lines, bug reports, blob files) run on the writer thread.
#pragma once

#include "diagnostics/replay_writer.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <stdint.h>
#include <string>
#include <string_view>
#include <vector>

namespace vorel::diagnostics {

class DiagnosticSession {
public:
    struct Options {
        std::filesystem::path folder;       // created with its parents at start
        std::string name;                   // bare file name; part of every file name
        uint32_t number_digits = 6;         // least digits of a segment number in file names
        uint32_t first_segment = 1;         // number of the first segment
        uint32_t segment_frames = 600;      // frames per segment and per blob, clamped to 1..600
        uint32_t max_segments = 360;        // history entries kept
        uint32_t report_segments = 6;       // newest history entries put into a bug report
        uint64_t queue_bytes = 33554432;    // writer queue size (at least 1024) and largest job
        uint64_t history_bytes = 268435456; // accounted bytes kept in the history
        uint64_t segment_bytes = 16777216;  // checkpoint byte budget of one segment
        uint32_t stop_on_overflow = 0;      // nonzero: a refused write stops the session (no gap)
        bool shared_folder = false;         // folder shared by successive sessions: adoption, log
        bool start_recording = true;        // recording once the writer has started
        uint64_t blob_overhead = 0;         // bytes added to each blob's accounted size
        std::string log_header;             // first content of the session log (shared folder)
        std::string extension = ".replay";  // segment extension when the folder is not shared
    };

    // Profiles: defaults, except streaming (queue 16 MiB, stop_on_overflow 1) and gb (shared
    // folder, 12 digits, first segment 0, stop_on_overflow 1, queue 16 MiB, history 64 MiB).
    static Options gba_profile(std::filesystem::path folder, std::string name);
    static Options streaming_profile(std::filesystem::path folder, std::string name);
    static Options gb_profile(std::filesystem::path folder, std::string name);

    // Starts the session. Never throws for a bad name or folder: such a session starts
    // stopped ("invalid diagnostic session name", "diagnostic storage worker unavailable" or
    // the filesystem's own text).
    explicit DiagnosticSession(Options options);
    // shutdown("") and release.
    ~DiagnosticSession();
    DiagnosticSession(const DiagnosticSession &) = delete;
    DiagnosticSession &operator=(const DiagnosticSession &) = delete;

    using HeaderFunction = std::function<std::string(uint32_t segment)>;
    using Sidecars = std::vector<ReplayWriter::Sidecar>;

    // Begins the next segment (ending a begun one first). Sidecar targets hold suffixes:
    // each becomes the segment file's path plus that suffix. False when not ready or refused.
    bool begin_segment(const HeaderFunction &header, const Sidecars &file_sidecars, const Sidecars &text_sidecars);
    bool line(const std::string &text); // caller supplies "\n"
    bool frame(uint64_t number, const ReplayWriter::Part *parts, uint32_t count);
    bool end();                                                // true when none begun
    bool snapshot(const void *data, uint64_t size, char kind); // size < queue_bytes/2
    bool snapshot_raw(const void *data, uint64_t size);

    // True when a new segment should begin: none open, segment_frames reached, or after an
    // epoch change when the next checkpoint would pass min(segment_bytes, history_bytes).
    bool needs_segment(uint64_t epoch, uint64_t next_checkpoint) const;
    bool discontinuity(uint64_t epoch) const;
    void accept_epoch(uint64_t epoch);
    uint64_t epoch() const;
    void completed_frame();
    bool segment_open() const;
    uint32_t segment() const;        // current segment number (first_segment - 1 before any)
    uint32_t oldest_segment() const; // of the oldest history entry (adopted ones are 0)
    uint64_t gaps() const;
    bool has_gap() const;
    std::string segment_path() const; // UTF-8 path of the current segment's replay file
    // Whether a new segment may begin; resolves a pending gap once half the queue is free
    // (writing the owed "G" line into the segment that was begun).
    bool ready();
    bool recording() const;
    int status() const;        // 3 when stopped or without writer, else the writer status
    const char *error() const; // null while all is well; valid until the next call
    uint64_t free_bytes() const;
    void drain();                // waits until the writer has run every queued job
    std::string message() const; // any thread
    void stop(const std::string &reason);
    // Ends a begun segment (owed "G" line, then `last` when not empty, then the end), stops
    // the writer and returns its final error text (null when it ended well).
    const char *shutdown(const std::string &last);

    // Session log line (shared folder only): "YYYYmmdd-HHMMSS-<microseconds> <text>\n" with at
    // most 4,096 bytes of text, appended by the writer thread (at most about 1 MiB per session).
    void log(std::string_view text);

    // Bounded input blobs: a frame is bracketed by capture_begin (with its input bytes) and
    // capture_end. After segment_frames frames, an epoch change or finish_blob, the blob is
    // written whole by `finish` on the writer thread under the next segment's file name.
    using StateFunction = std::function<std::vector<uint8_t>()>;
    using FinishFunction = std::function<std::vector<uint8_t>(
        const std::vector<uint8_t> &start_state, const std::vector<uint8_t> &inputs, uint64_t epoch,
        uint32_t frame_count, const std::vector<uint8_t> &end_state)>;
    void capture_begin(uint64_t epoch, std::vector<uint8_t> input, const StateFunction &state,
                       const FinishFunction &finish);
    void capture_end(const StateFunction &state);
    void finish_blob(const StateFunction &state);

    // Bug report: posts a job that writes "bug-report-<name>-<12-digit number>.zip" (stored
    // ZIP: report.txt, current.state, screenshot.ppm, session.log, replays/...) into the
    // folder, keeping the two newest archives; with a target path the archive is written there
    // instead (through a ".partial" name beside it) and no archive is pruned. pixels are 32-bit
    // ARGB, width x height (each 1..4096) or no screenshot. Returns the archive's path, or an
    // empty path when no job was posted.
    std::filesystem::path report(std::vector<uint8_t> state, const uint32_t *pixels, uint64_t pixel_count,
                                 uint32_t width, uint32_t height, const std::string &text,
                                 const std::filesystem::path &target = {});

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace vorel::diagnostics
