// Diagnostics session: file helpers, the session log and the housekeeping of a folder
// shared by successive sessions.
#include "diagnostics/session_impl.h"

#include "platform/pl_file.h"
#include "platform/pl_os.h"

#include <algorithm>
#include <chrono>
#include <errno.h>
#include <stdexcept>
#include <system_error>

namespace vorel::diagnostics {

namespace fs = std::filesystem;

namespace session_files {

// Gives the session its file primitives and uses them to run a log in a folder that earlier
// sessions have also written to. The helpers turn paths into checked UTF-8 for the platform calls
// and report trouble by throwing. start_shared_folder() takes over the replays already there,
// trims them to the limits and creates the log; its exceptions reach the caller. log() formats a
// line on the calling thread and posts a job that appends it on the writer thread. It stays idle
// until log_path is set, and its own exceptions end in fail().
std::string text(const fs::path &path)
{
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

fs::path path_of(const std::string &utf8_text) { return fs::path(std::u8string(utf8_text.begin(), utf8_text.end())); }

std::string utf8(const fs::path &path)
{
    std::string s = text(path);
    // Callers hand the result on as a C string, so an embedded NUL would silently cut the path
    // short; it is refused along with malformed UTF-8.
    if (!pl_os_utf8_valid(s.data(), s.size()) || s.find('\0') != std::string::npos)
        throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence), "path is not valid UTF-8");
    return s;
}

void write(const fs::path &path, const std::string_view bytes)
{
    int fd = pl_file_open_write(utf8(path).c_str(), PL_FILE_TRUNCATE);
    bool ok = fd >= 0 && pl_file_write_all(fd, bytes.data(), bytes.size());
    // A failed close also counts as a failed write, because some storage errors surface only
    // there.
    if (fd >= 0 && !pl_file_close(fd))
        ok = false;
    if (!ok)
        throw std::runtime_error("diagnostics storage write failed");
}

std::vector<uint8_t> read(const fs::path &path, const char *symlink_text)
{
    uint8_t *data = nullptr;
    size_t size = 0;
    switch (pl_file_read_whole(utf8(path).c_str(), 0, 134217728, &data, &size)) {
    case PL_FILE_READ_OK:
        break;
    case PL_FILE_READ_NO_FILE:
        if (errno == ELOOP)
            throw std::runtime_error(symlink_text);
        throw std::runtime_error("diagnostics report input unavailable");
    case PL_FILE_READ_TOO_LARGE:
        throw std::runtime_error("diagnostics report input too large");
    default:
        throw std::runtime_error("diagnostics report read failed");
    }
    std::vector<uint8_t> bytes(data, data + size);
    free(data);
    return bytes;
}

bool owned(const fs::directory_entry &entry, std::string_view prefix, std::string_view suffix)
{
    std::error_code ec;
    // symlink_status() looks at the link itself, so a link to a regular file does not qualify. An
    // entry that can't be examined is skipped, not thrown on.
    fs::file_status st = entry.symlink_status(ec);
    if (ec || !fs::is_regular_file(st))
        return false;
    std::string name = text(entry.path().filename());
    // The length test comes first so that prefix and suffix can't overlap and the subtraction
    // below can't wrap. With "session-" and ".log" a name needs at least 12 characters.
    return name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void prune_flat(const fs::path &folder, std::string_view prefix, std::string_view suffix, uint32_t keep,
                const fs::path &protect)
{
    // The names are collected before anything is deleted, so the folder doesn't change under the
    // iterator.
    std::vector<fs::path> files;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder))
        if (owned(entry, prefix, suffix))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    size_t remaining = files.size();
    for (const fs::path &file : files) {
        if (remaining <= keep)
            break;
        // The protected file is passed over without lowering the count. With files A, B, C, D,
        // keep 2 and A protected, B and C go, and A and D stay. The comparison is by path text, so
        // protect must be spelled as folder plus file name.
        if (file == protect)
            continue; // the file just written always stays
        // A file that has already disappeared counts as deleted.
        if (!pl_file_unlink(utf8(file).c_str()) && errno != ENOENT)
            throw std::system_error(errno, std::generic_category(), "cannot delete " + text(file));
        remaining--;
    }
}

std::string number(uint64_t value, uint32_t width)
{
    std::string digits = std::to_string(value);
    // 7 at width 12 gives "000000000007", so names sort in numeric order. A value longer than
    // width is kept whole.
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    return digits;
}

} // namespace session_files

void DiagnosticSession::Impl::start_shared_folder()
{
    for (const fs::directory_entry &entry : fs::directory_iterator(options.folder)) {
        if (!session_files::owned(entry, "segment-", ".replay"))
            continue;
        Entry e;
        e.path = entry.path();
        e.bytes = fs::file_size(entry.path());
        e.files = {entry.path()};
        e.number = 0;
        history.push_back(std::move(e));
    }
    // Directory order is unspecified. Eviction takes from the front, so the lowest name has to
    // stand there.
    std::sort(history.begin(), history.end(), [](const Entry &a, const Entry &b) { return a.path < b.path; });
    history_used = 0;
    for (const Entry &e : history)
        history_used += e.bytes;
    // Both limits must hold. With sizes 5, 3 and 4, max_segments 2 and history_bytes 6, the total
    // falls from 12 to 7 to 4 and one file remains. A last file that is too big by itself goes
    // too.
    while (!history.empty() && (history.size() > options.max_segments || history_used > options.history_bytes)) {
        const Entry &oldest = history.front();
        history_used -= oldest.bytes;
        if (!pl_file_unlink(session_files::utf8(oldest.path).c_str()) && errno != ENOENT)
            throw std::system_error(errno, std::generic_category(),
                                    "cannot delete " + session_files::text(oldest.path));
        // Popped last, because oldest refers to this element and the unlink and its error text
        // still use it.
        history.pop_front();
    }
    log_path = options.folder / session_files::path_of("session-" + options.name + ".log");
    session_files::write(log_path, options.log_header);
    session_files::prune_flat(options.folder, "session-", ".log", 8, log_path);
}

void DiagnosticSession::log(std::string_view text)
{
    Impl &m = *impl_;
    if (m.log_path.empty())
        return;
    try {
        using namespace std::chrono;
        system_clock::time_point now = system_clock::now();
        long long micros = duration_cast<microseconds>(now.time_since_epoch()).count();
        sys_days day = floor<days>(now);
        year_month_day ymd{day};
        hh_mm_ss<seconds> hms{duration_cast<seconds>(now - day)};
        char stamp[64];
        // The stamp is UTC date and time followed by all microseconds since the epoch, not just
        // the fraction: one day, 3 h, 4 min and 5 s after the epoch reads
        // "19700102-030405-97445000000 ".
        snprintf(stamp, sizeof stamp, "%04d%02u%02u-%02d%02d%02d-%lld ", static_cast<int>(ymd.year()),
                 static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                 static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                 static_cast<int>(hms.seconds().count()), micros);
        std::string line = stamp;
        line.append(text.substr(0, 4096));
        line += '\n';
        Impl *self = &m;
        uint64_t estimate = line.size();
        // The job owns a copy of the line, since the caller's text may be gone when it runs. It
        // holds the Impl by plain pointer, so the Impl must outlive it.
        m.post(
            [self, line] {
                // Tested before the write, so the last line may carry the log past 1 MiB; later
                // lines are dropped silently.
                if (self->log_bytes > 1048576)
                    return;
                int fd = pl_file_open_write(session_files::text(self->log_path).c_str(), PL_FILE_APPEND);
                bool ok = fd >= 0 && pl_file_write_all(fd, line.data(), line.size());
                if (fd >= 0 && !pl_file_close(fd))
                    ok = false;
                if (!ok)
                    throw std::runtime_error("session log write failed");
                self->log_bytes += line.size();
            },
            estimate, true);
    } catch (const std::exception &e) {
        m.fail(e.what());
    }
}

} // namespace vorel::diagnostics
