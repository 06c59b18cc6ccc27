// Private state of DiagnosticSession, shared by session.cpp, session_log.cpp and
// session_report.cpp. Not part of any interface.
#pragma once

#include "diagnostics/session.h"

#include <deque>
#include <mutex>

namespace vorel::diagnostics {

struct DiagnosticSession::Impl {
    struct Entry {
        std::filesystem::path path;               // replay or blob file
        uint64_t bytes = 0;                       // accounted size
        std::vector<std::filesystem::path> files; // every file that goes on eviction
        uint32_t number = 0;
    };

    struct Blob {
        std::vector<uint8_t> start_state;
        std::vector<uint8_t> inputs;
        uint64_t blob_epoch = 0;
        uint32_t frame_count = 0;
        uint64_t input_size = 0;
        bool in_frame = false;
        FinishFunction finish;
    };

    Options options;
    std::unique_ptr<ReplayWriter> writer;
    std::deque<Entry> history;
    uint64_t history_used = 0;
    uint64_t segment_checkpoint_bytes = 0;
    uint32_t current_segment = 0;
    uint32_t frames_in_segment = 0;
    uint64_t current_epoch = 0;
    uint64_t gap_count = 0;
    uint64_t report_count = 0;
    bool segment_is_open = false;
    bool segment_begun = false;
    bool gap_pending = false;
    bool gap_marker_owed = false;
    bool is_recording = false;
    std::string error_text;
    std::unique_ptr<Blob> blob;
    std::filesystem::path log_path;
    uint64_t log_bytes = 0; // writer thread only
    mutable std::mutex message_mutex;
    std::string message_text = "Local diagnostics ready.";
    mutable std::string error_copy; // storage behind error()

    explicit Impl(Options o);

    bool writer_failed() const;
    bool post(ReplayWriter::Callable job, uint64_t estimate, bool force);
    bool accepted(bool answer);
    bool evict(bool keep_one);
    void fail(const std::string &text);
    bool checkpoint(uint64_t size, const std::function<bool()> &call);
    std::filesystem::path path(uint32_t n) const;
    void close_blob(std::vector<uint8_t> end_state);
    void start_shared_folder(); // session_log.cpp
    void set_message(const std::string &text);
};

// File helpers of the session (session_log.cpp).
namespace session_files {

// The path's text in UTF-8 (never the Windows code page), unchecked.
std::string text(const std::filesystem::path &path);
// The path's text, checked to be UTF-8; throws std::system_error otherwise.
std::string utf8(const std::filesystem::path &path);
// The path of UTF-8 text (a plain std::string would be read in the Windows code page).
std::filesystem::path path_of(const std::string &utf8_text);
// Creates or truncates the file (never through a symbolic link) and writes all bytes;
// throws "diagnostics storage write failed".
void write(const std::filesystem::path &path, const std::string_view bytes);
// Reads a whole regular file through its opened descriptor. A symbolic link throws
// symlink_text; a missing or unreadable file "diagnostics report input unavailable"; more
// than 128 MiB "diagnostics report input too large"; a short read "diagnostics report read
// failed".
std::vector<uint8_t> read(const std::filesystem::path &path, const char *symlink_text);
// A regular file (not a link) whose name starts with prefix and ends with suffix.
bool owned(const std::filesystem::directory_entry &entry, std::string_view prefix, std::string_view suffix);
// Deletes the lowest-sorted owned files of the folder until at most keep remain; never
// deletes `protect` (the file just written), which still counts among those kept.
void prune_flat(const std::filesystem::path &folder, std::string_view prefix, std::string_view suffix, uint32_t keep,
                const std::filesystem::path &protect);
// Decimal digits of value, left-padded with "0" to width.
std::string number(uint64_t value, uint32_t width);

} // namespace session_files

} // namespace vorel::diagnostics
