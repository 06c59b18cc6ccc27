// Diagnostics session: bug-report archives (stored ZIP files written by the writer thread).
#include "diagnostics/session_impl.h"

#include "platform/pl_digest.h"
#include "platform/pl_file.h"
#include "platform/pl_os.h"
#include "platform/pl_zip_write.h"

#include <errno.h>
#include <stdio.h>
#include <stdexcept>
#include <system_error>

namespace vorel::diagnostics {

namespace fs = std::filesystem;

namespace {

// Packs a bug report into a ZIP archive in two stages. report() runs on the caller's thread and
// gathers the state, the text, the screenshot as a PPM picture and the paths of the newest replays
// into a shared ReportJob, which it posts to the writer. When the job runs, it reads the log and
// replay files, streams everything through Zip into a temporary file, renames that to the final
// name and then prunes older reports. Errors before posting end in fail() and an empty path;
// errors in the job are rethrown to the writer.
const uint64_t kMaxEntry = 134217728; // 128 MiB

// Stored-only ZIP writer over an output stream.
class Zip {
public:
    // The stream is borrowed: whoever opened it must close or discard it. Offsets count from 0, so
    // the stream must be empty at this point.
    explicit Zip(pl_file_out *stream) : stream_(stream) {}

    void put(std::string_view name, const std::vector<uint8_t> &data)
    {
        // Keeps every value within its ZIP field: 16 bits for name length and entry count, 32 bits
        // for offsets. 30 is the fixed part of a local header, so a 10-byte name with 100 data
        // bytes at offset 0 ends at 140. The check precedes the first write of the entry.
        if (data.size() > kMaxEntry || name.size() > 65535 || count_ == 65535 ||
            static_cast<uint64_t>(offset_) + data.size() + name.size() + 30 > 0xFFFFFFFFull)
            throw std::runtime_error("diagnostic entry too large");
        uint32_t crc = pl_crc32(data.data(), data.size());
        uint32_t size = static_cast<uint32_t>(data.size());
        std::vector<uint8_t> local;
        pl_zip_put_local_header(local, name, crc, size);
        if (!pl_file_out_write(stream_, local.data(), local.size()) ||
            !pl_file_out_write(stream_, data.data(), data.size()))
            throw std::runtime_error("diagnostic ZIP write failed");
        // Records where this entry's local header starts, so it must run before offset_ moves on.
        pl_zip_put_central_entry(central_, name, crc, size, offset_);
        count_++;
        offset_ += static_cast<uint32_t>(local.size()) + size;
    }

    void finish()
    {
        // The directory goes right behind the last entry, so its end must still fit in 32 bits.
        // Call finish() once, after the last put().
        if (static_cast<uint64_t>(offset_) + central_.size() > 0xFFFFFFFFull)
            throw std::runtime_error("diagnostic entry too large");
        std::vector<uint8_t> end;
        pl_zip_put_end_record(end, static_cast<uint16_t>(count_), static_cast<uint32_t>(central_.size()), offset_);
        if (!pl_file_out_write(stream_, central_.data(), central_.size()) ||
            !pl_file_out_write(stream_, end.data(), end.size()))
            throw std::runtime_error("diagnostic ZIP write failed");
    }

private:
    pl_file_out *stream_;
    std::vector<uint8_t> central_;
    uint32_t offset_ = 0;
    uint32_t count_ = 0;
};

std::vector<uint8_t> bytes_of(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

struct ReportJob {
    DiagnosticSession::Impl *session;
    fs::path archive;
    std::vector<uint8_t> state;
    std::vector<uint8_t> screenshot;
    std::string text;
    std::vector<fs::path> history_files;
    bool own_folder = true; // the archive is one of the session's: the older ones are pruned

    void write_archive(const fs::path &partial)
    {
        pl_file_out *out = pl_file_out_open(session_files::utf8(partial).c_str(), PL_FILE_TRUNCATE, 65536);
        if (!out)
            throw std::runtime_error("cannot create diagnostic report");
        try {
            Zip zip(out);
            zip.put("report.txt", bytes_of(text));
            if (!state.empty())
                zip.put("current.state", state);
            if (!screenshot.empty())
                zip.put("screenshot.ppm", screenshot);
            // The log and the replays are read now, not when report() was called. If one can't be
            // read, read() throws and the whole report fails.
            if (!session->log_path.empty())
                zip.put("session.log", session_files::read(session->log_path, "diagnostic log is a symlink"));
            for (const fs::path &file : history_files)
                zip.put("replays/" + session_files::utf8(file.filename()),
                        session_files::read(file, "diagnostic history is a symlink"));
            zip.finish();
        } catch (...) {
            // Discard here and close below are alternatives, so the stream is ended exactly once
            // on either path.
            pl_file_out_discard(out);
            throw;
        }
        // Synced before the caller renames the file, so the final name isn't given to data still
        // waiting to be stored. Close stands first in its expression so that it runs even after a
        // failed sync.
        bool ok = pl_file_out_sync(out);
        ok = pl_file_out_close(out) && ok;
        if (!ok)
            throw std::runtime_error("diagnostic ZIP finalization failed");
    }

    // Reports of a killed writer leave their temporary file ("<report>.tmp-<process id>-report"):
    // those beside this archive whose process no longer runs are removed before it is written.
    void remove_stale_reports() const
    {
        std::error_code ec;
        // A bare file name has an empty parent path, which can't be listed; "." stands in for it.
        const fs::path folder = archive.parent_path().empty() ? fs::path(".") : archive.parent_path();
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = session_files::utf8(it->path().filename());
            // The cut keeps ".zip" and drops the rest: in "a.zip.tmp-42-report" the match is at 1,
            // and the first 5 characters give "a.zip", the report the temporary belongs to.
            const size_t at = name.find(".zip.tmp-");
            if (at != std::string::npos)
                pl_file_remove_stale_temporaries(
                    session_files::utf8(folder / session_files::path_of(name.substr(0, at + 4))).c_str());
        }
    }

    void operator()()
    {
        remove_stale_reports();
        fs::path partial = archive;
        // The temporary sits beside the archive, so the rename stays within one folder, and its
        // name has the form remove_stale_reports() looks for.
        partial += ".tmp-" + std::to_string(pl_os_pid()) + "-report";
        try {
            write_archive(partial);
            if (!pl_file_rename(session_files::utf8(partial).c_str(), session_files::utf8(archive).c_str(), 1))
                throw std::system_error(errno, std::generic_category(), "cannot rename diagnostic report");
            // Older reports are pruned only once the new one has its final name. The new one
            // counts as one of the two kept.
            if (own_folder)
                session_files::prune_flat(archive.parent_path(), "bug-report-", ".zip", 2, archive);
            session->set_message("Saved bug report: " + session_files::text(archive.filename()));
        } catch (const std::exception &e) {
            // The writer only records that a job failed: say here which report and why.
            fprintf(stderr, "Diagnostics bug report failed: %s\n", e.what());
            // Uses text() because utf8() can throw, which would replace the error being handled.
            // The result is ignored, as the temporary may never have been created or may already
            // be renamed.
            pl_file_unlink(session_files::text(partial).c_str());
            throw;
        } catch (...) {
            pl_file_unlink(session_files::text(partial).c_str());
            throw;
        }
    }
};

} // namespace

fs::path DiagnosticSession::report(std::vector<uint8_t> state, const uint32_t *pixels, uint64_t pixel_count,
                                   uint32_t width, uint32_t height, const std::string &text, const fs::path &target)
{
    Impl &m = *impl_;
    try {
        auto job = std::make_shared<ReportJob>();
        job->session = &m;
        // A picture with bad dimensions or the wrong pixel count is left out; the report is still
        // made.
        if (width >= 1 && width <= 4096 && height >= 1 && height <= 4096 && pixels &&
            pixel_count == static_cast<uint64_t>(width) * height) {
            std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
            job->screenshot.reserve(head.size() + pixel_count * 3);
            job->screenshot.assign(head.begin(), head.end());
            for (uint64_t i = 0; i < pixel_count; i++) {
                uint32_t p = pixels[i];
                // Writes red, green and blue and drops the top byte: 0xFF102030 becomes 10 20 30
                // in hex. A 2 x 1 picture takes 11 header bytes plus 6.
                job->screenshot.push_back(static_cast<uint8_t>(p >> 16));
                job->screenshot.push_back(static_cast<uint8_t>(p >> 8));
                job->screenshot.push_back(static_cast<uint8_t>(p));
            }
        }
        m.report_count++;
        job->archive = m.options.folder / session_files::path_of("bug-report-" + m.options.name + "-" +
                                                                 session_files::number(m.report_count, 12) + ".zip");
        if (!target.empty()) {
            job->archive = target;
            // Prevents pruning in a folder the caller chose.
            job->own_folder = false;
        }
        // Takes the newest entries from the back: with 5 in history and report_segments 3, indices
        // 2 to 4. The min keeps the subtraction from wrapping when history is shorter.
        size_t take = std::min<size_t>(m.options.report_segments, m.history.size());
        for (size_t i = m.history.size() - take; i < m.history.size(); i++) {
            const fs::path &p = m.history[i].path;
            job->history_files.push_back(p);
            if (!m.options.shared_folder)
                job->history_files.push_back(session_files::path_of(session_files::utf8(p) + ".state"));
        }
        // Must be computed before state is moved from below. The log and replay files aren't
        // included.
        uint64_t estimate = state.size() + text.size() + job->screenshot.size() + 4096;
        job->state = std::move(state);
        job->text = text;
        fs::path archive = job->archive;
        // The shared pointer lets the callable be copied without copying the buffers. The path
        // returned below names a file that appears only when the job has succeeded.
        if (!m.post([job] { (*job)(); }, estimate, true))
            return fs::path();
        return archive;
    } catch (const std::exception &e) {
        m.fail(e.what());
        return fs::path();
    }
}

} // namespace vorel::diagnostics
