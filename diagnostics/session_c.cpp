// Flat diagnostics interface over DiagnosticSession.
#include "diagnostics/session_c.h"

#include "diagnostics/session.h"
#include "diagnostics/session_impl.h"
#include "platform/pl_file.h"
#include "platform/pl_os.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

using vorel::diagnostics::DiagnosticSession;
using vorel::diagnostics::ReplayWriter;
namespace fs = std::filesystem;
namespace session_files = vorel::diagnostics::session_files;

// Wraps a DiagnosticSession in a heap handle and translates plain pointers and integers to it and
// back. Calls that record or report run through guarded, which turns an exception into false,
// stores the first text in kept_error and stops the session. From then on that text outranks the
// session's own state, both in vorel_diag_session_recording and in vorel_diag_session_error. Null
// arguments are refused before guarded is entered, so such a call returns false and leaves the
// recording running. vorel_diag_getenv and vorel_diag_prepare_folder need no handle and keep no
// error.
struct vorel_diag_session {
    // Set before vorel_diag_session_create hands out the handle and not reset afterwards, so the
    // other functions use it without a null check.
    std::unique_ptr<DiagnosticSession> session;
    std::string kept_error; // first exception text of a guarded call; never cleared
    std::string message;    // storage behind vorel_diag_session_error
};

namespace {

// Null becomes an empty string. Invalid UTF-8 throws, so in vorel_diag_session_create it ends in a
// null handle, but for a report target it stops the running session.
std::string checked_utf8(const char *text)
{
    if (!text)
        return std::string();
    size_t len = strlen(text);
    if (!pl_os_utf8_valid(text, len))
        throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence), "text is not valid UTF-8");
    return std::string(text, len);
}

// Edits its own copy, so a path keeps its native form until it is handed back: C:\logs\a becomes
// C:/logs/a.
std::string slashes(std::string s)
{
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Copies text with its terminator when it fits.
bool copy_out(const std::string &text, char *out, size_t capacity)
{
    // A size equal to the capacity is refused because the terminator needs one more byte: 5
    // characters need a capacity of 6. The output stays untouched on refusal.
    if (!out || capacity == 0 || text.size() >= capacity)
        return false;
    memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// Called from guarded's catch blocks. A later failure leaves kept_error alone but still passes its
// own text to stop.
void keep(vorel_diag_session *h, const char *text)
{
    if (h->kept_error.empty())
        h->kept_error = text;
    h->session->stop(text);
}

// The call's own false passes through without a kept error, so a refused write and an exception
// look alike to the caller until vorel_diag_session_error is asked.
template <typename F>
bool guarded(vorel_diag_session *h, F call)
{
    try {
        return call();
    } catch (const std::exception &e) {
        keep(h, e.what());
    } catch (...) {
        keep(h, "diagnostics session failure");
    }
    return false;
}

DiagnosticSession::Sidecars sidecars(const VorelReplaySidecar *list, size_t count)
{
    DiagnosticSession::Sidecars out;
    for (size_t i = 0; i < count; i++) {
        // An empty suffix is let through; only a null one drops the entry.
        if (!list[i].source || !list[i].source[0] || !list[i].suffix)
            continue;
        out.push_back(ReplayWriter::Sidecar{list[i].source, list[i].suffix});
    }
    return out;
}

} // namespace

void vorel_diag_session_streaming_profile(vorel_diag_session_options *options, const char *folder, const char *name)
{
    if (!options)
        return;
    DiagnosticSession::Options o = DiagnosticSession::streaming_profile(fs::path(), std::string());
    // Only the pointers are stored, so both strings must stay alive until
    // vorel_diag_session_create has read the record.
    options->folder = folder;
    options->name = name;
    options->extension = nullptr;
    options->number_digits = o.number_digits;
    options->first_segment = o.first_segment;
    options->segment_frames = o.segment_frames;
    options->max_segments = o.max_segments;
    options->queue_bytes = o.queue_bytes;
    options->history_bytes = o.history_bytes;
    options->segment_bytes = o.segment_bytes;
    options->stop_on_overflow = o.stop_on_overflow;
}

vorel_diag_session *vorel_diag_session_create(const vorel_diag_session_options *options)
{
    vorel_diag_session *h = new (std::nothrow) vorel_diag_session;
    if (!h)
        return nullptr;
    try {
        // Options that the flat record lacks, such as shared_folder and start_recording, keep the
        // defaults of session.h.
        DiagnosticSession::Options o;
        if (options) {
            o.folder = session_files::path_of(checked_utf8(options->folder));
            o.name = checked_utf8(options->name);
            if (options->extension)
                o.extension = checked_utf8(options->extension);
            // Numbers are taken as they stand: a zero-filled record passes zeros, not the
            // defaults, so callers fill it with the streaming profile first and then adjust it.
            o.number_digits = options->number_digits;
            o.first_segment = options->first_segment;
            o.segment_frames = options->segment_frames;
            o.max_segments = options->max_segments;
            o.queue_bytes = options->queue_bytes;
            o.history_bytes = options->history_bytes;
            o.segment_bytes = options->segment_bytes;
            // Only exactly 1 switches this on; a value of 2 becomes 0, although the option itself
            // treats any nonzero value as on.
            o.stop_on_overflow = options->stop_on_overflow == 1 ? 1 : 0;
        }
        h->session = std::make_unique<DiagnosticSession>(std::move(o));
    } catch (...) {
        delete h;
        return nullptr;
    }
    return h;
}

const char *vorel_diag_session_destroy(vorel_diag_session *h)
{
    // Outlives the handle, so the returned pointer stays usable after the delete. The next destroy
    // of a non-null handle on this thread overwrites it.
    static thread_local std::string result;
    if (!h)
        return nullptr;
    // Kept apart from the text so that an error with empty text still returns a non-null pointer.
    bool have = false;
    std::string text;
    try {
        const char *t = h->session->shutdown("");
        if (t)
            text = t, have = true;
    } catch (...) {
        text = "diagnostics session shutdown failed";
        have = true;
    }
    // Sources are tried in order: shutdown's text, then the first kept exception, then the
    // session's error when its status is neither 0 nor 1.
    if (!have && !h->kept_error.empty())
        text = h->kept_error, have = true;
    if (!have) {
        int st = h->session->status();
        const char *e = h->session->error();
        if (st != 0 && st != 1 && e)
            text = e, have = true;
    }
    result = text;
    delete h;
    return have ? result.c_str() : nullptr;
}

bool vorel_diag_session_begin(vorel_diag_session *h, const char *header, const VorelReplaySidecar *files,
                              size_t file_count, const VorelReplaySidecar *texts, size_t text_count)
{
    if (!h || !header || (file_count > 0 && !files) || (text_count > 0 && !texts))
        return false;
    return guarded(h, [&] {
        std::string text = header;
        // The lambda owns a copy of the header and ignores the segment number, so the text cannot
        // vary with the number the session assigns.
        return h->session->begin_segment([text](uint32_t) { return text; }, sidecars(files, file_count),
                                         sidecars(texts, text_count));
    });
}

bool vorel_diag_session_line(vorel_diag_session *h, const char *text)
{
    if (!h || !text)
        return false;
    return guarded(h, [&] { return h->session->line(std::string(text)); });
}

bool vorel_diag_session_frame(vorel_diag_session *h, uint64_t frame, const VorelReplayPart *parts, uint32_t count)
{
    // The limit matches the fixed array below. A count of 13 returns false without stopping the
    // session.
    if (!h || count > 12 || (count > 0 && !parts))
        return false;
    return guarded(h, [&] {
        ReplayWriter::Part copy[12];
        // Copies the descriptors, not the bytes, so the data pointers must stay valid for the
        // duration of the call.
        for (uint32_t i = 0; i < count; i++)
            copy[i] = ReplayWriter::Part{parts[i].data, parts[i].size, parts[i].unchanged};
        return h->session->frame(frame, copy, count);
    });
}

bool vorel_diag_session_snapshot(vorel_diag_session *h, const void *data, uint64_t size, char kind)
{
    if (!h)
        return false;
    return guarded(h, [&] { return h->session->snapshot(data, size, kind); });
}

bool vorel_diag_session_snapshot_raw(vorel_diag_session *h, const void *data, uint64_t size)
{
    if (!h)
        return false;
    return guarded(h, [&] { return h->session->snapshot_raw(data, size); });
}

bool vorel_diag_session_end(vorel_diag_session *h)
{
    if (!h)
        return false;
    return guarded(h, [&] { return h->session->end(); });
}

void vorel_diag_session_completed_frame(vorel_diag_session *h)
{
    if (h)
        h->session->completed_frame();
}

bool vorel_diag_session_needs_segment(vorel_diag_session *h, uint64_t epoch, uint64_t next_checkpoint)
{
    return h && h->session->needs_segment(epoch, next_checkpoint);
}

void vorel_diag_session_accept_epoch(vorel_diag_session *h, uint64_t epoch)
{
    if (h)
        h->session->accept_epoch(epoch);
}

bool vorel_diag_session_ready(vorel_diag_session *h)
{
    if (!h)
        return false;
    // Not a plain query: settling a pending gap can write a line, hence the guard.
    return guarded(h, [&] { return h->session->ready(); });
}

bool vorel_diag_session_recording(vorel_diag_session *h)
{
    return h && h->kept_error.empty() && h->session->recording();
}

bool vorel_diag_session_segment_open(vorel_diag_session *h) { return h && h->session->segment_open(); }
uint32_t vorel_diag_session_segment(vorel_diag_session *h) { return h ? h->session->segment() : 0; }
// Before any segment this gives first_segment. With first_segment 0 the current number is
// 4294967295, and adding 1 wraps to 0.
uint32_t vorel_diag_session_next_segment(vorel_diag_session *h) { return h ? h->session->segment() + 1 : 0; }
uint32_t vorel_diag_session_oldest_segment(vorel_diag_session *h) { return h ? h->session->oldest_segment() : 0; }
uint64_t vorel_diag_session_gaps(vorel_diag_session *h) { return h ? h->session->gaps() : 0; }

bool vorel_diag_session_segment_path(vorel_diag_session *h, char *buffer, size_t capacity)
{
    if (!h)
        return false;
    // Handled here and not by guarded, so a failure to build the path returns false without
    // stopping the recording.
    try {
        return copy_out(slashes(h->session->segment_path()), buffer, capacity);
    } catch (...) {
        return false;
    }
}

const char *vorel_diag_session_error(vorel_diag_session *h)
{
    if (!h)
        return "no diagnostics session";
    if (!h->kept_error.empty())
        return h->kept_error.c_str();
    if (h->session->recording())
        return nullptr;
    const char *e = h->session->error();
    // Copied into the handle so that the result does not depend on the session's own text storage.
    // Only this function rewrites the copy.
    h->message = e ? e : "recording stopped";
    return h->message.c_str();
}

void vorel_diag_session_stop(vorel_diag_session *h, const char *reason)
{
    if (!h)
        return;
    try {
        // The reason goes to the session and not to kept_error, so an earlier exception text is
        // still the one reported.
        h->session->stop(reason ? reason : "stopped");
    } catch (...) {
    }
}

bool vorel_diag_session_report(vorel_diag_session *h, const void *state, uint64_t state_size, const uint32_t *pixels,
                               uint32_t width, uint32_t height, const char *text, char *out, size_t capacity)
{
    return vorel_diag_session_report_to(h, state, state_size, pixels, width, height, text, nullptr, out, capacity);
}

bool vorel_diag_session_report_to(vorel_diag_session *h, const void *state, uint64_t state_size, const uint32_t *pixels,
                                  uint32_t width, uint32_t height, const char *text, const char *target, char *out,
                                  size_t capacity)
{
    if (!h || (state_size > 0 && !state))
        return false;
    std::string path;
    bool ok = guarded(h, [&] {
        const uint8_t *bytes = static_cast<const uint8_t *>(state);
        // The report job runs later on the writer thread, so it gets its own copy of the state and
        // the caller may reuse the buffer.
        std::vector<uint8_t> copy(bytes, bytes + state_size);
        const fs::path to = target && target[0] ? session_files::path_of(checked_utf8(target)) : fs::path();
        // The product is widened first: 65536 x 65536 would wrap to 0 in 32 bits. The pixel count
        // comes from the dimensions alone, so a non-null pixels must really hold that many
        // entries.
        fs::path archive = h->session->report(std::move(copy), pixels, static_cast<uint64_t>(width) * height, width,
                                              height, text ? std::string(text) : std::string(), to);
        path = slashes(session_files::utf8(archive));
        // An empty path means no job was posted; this returns false but does not stop the session.
        return !path.empty();
    });
    if (!ok)
        return false;
    if (!out)
        return true;
    // False here only means that the path did not fit: the report job has already been posted.
    return copy_out(path, out, capacity);
}

bool vorel_diag_getenv(const char *name, char *buffer, size_t capacity)
{
    if (!name || !buffer || capacity == 0)
        return false;
    if (!pl_os_utf8_valid(name, strlen(name)))
        return false;
    // The caller's buffer is left as it was unless the value is taken.
    std::string value(capacity, '\0');
    if (!pl_os_env(name, value.data(), capacity))
        return false;
    // Going through c_str() cuts the zero padding. With capacity 8 and the value abc the size
    // becomes 3; the unshortened string of size 8 would be refused by copy_out.
    return copy_out(value.c_str(), buffer, capacity);
}

bool vorel_diag_prepare_folder(const char *folder, char *out, size_t capacity)
{
    if (!folder || !folder[0])
        return false;
    try {
        fs::path p = session_files::path_of(checked_utf8(folder));
        std::error_code ec;
        fs::create_directories(p, ec); // not final: the checks below decide
        if (!fs::is_directory(p))
            return false;
        p = fs::absolute(p).lexically_normal();
        // The process id keeps two processes that prepare the same folder from sharing a probe
        // file.
        fs::path probe = p / (".vorel-diag-probe-" + std::to_string(pl_os_pid()));
        int fd = pl_file_open_write(session_files::utf8(probe).c_str(), PL_FILE_TRUNCATE);
        if (fd < 0)
            return false;
        pl_file_close(fd);
        pl_file_unlink(session_files::utf8(probe).c_str());
        std::string text = slashes(session_files::utf8(p));
        // Roots keep their slash: "/" is too short for the loop and "C:/" has a colon before it,
        // while "/data/logs/" becomes "/data/logs".
        while (text.size() >= 2 && text.back() == '/' && text[text.size() - 2] != ':')
            text.pop_back();
        // A null or too small buffer gives false even though the folder now exists and passed the
        // probe.
        return copy_out(text, out, capacity);
    } catch (...) {
        return false;
    }
}
