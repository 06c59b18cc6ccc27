// Diagnostics session: segments, gaps, checkpoints, eviction and input blobs.
#include "diagnostics/session_impl.h"

#include "platform/pl_os.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace vorel::diagnostics {

namespace fs = std::filesystem;
using session_files::utf8;

namespace {

// Also the fallback text when the writer failed without giving a reason.
const char *const kNoWorker = "storage worker unavailable";
const char *const kBadBoundary = "invalid diagnostic input boundary";

// A bare file name: not empty, not "." or "..", no folder separator of either system, no
// drive prefix, valid UTF-8.
bool bare_name(const std::string &name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // The explicit length 4 makes the null character part of the searched set; without it the
    // string would end after the colon.
    if (name.find_first_of(std::string("/\\:\0", 4)) != std::string::npos)
        return false;
    if (!pl_os_utf8_valid(name.data(), name.size()))
        return false;
    return session_files::path_of(name).filename() == session_files::path_of(name);
}

// Stops at UINT64_MAX instead of wrapping: UINT64_MAX - 1 plus 5 gives UINT64_MAX. A wrapped
// estimate would look small and slip past the queue limit in post.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

} // namespace

// ---- Impl -------------------------------------------------------------------------------

DiagnosticSession::Impl::Impl(Options o) : options(std::move(o))
{
    // Segment length is held between 1 and 600 frames; 0 becomes 1, so a blob still closes after
    // its first frame.
    if (options.segment_frames < 1)
        options.segment_frames = 1;
    if (options.segment_frames > 600)
        options.segment_frames = 600;
    // Holds the number before the first one, since a new segment takes current_segment + 1. With
    // first_segment 0 the step back is undone by that addition.
    current_segment = options.first_segment - 1;
    // A failed setup does not throw to the owner: the object exists but does not record, and
    // status and error tell why.
    try {
        if (!bare_name(options.name))
            throw std::runtime_error("invalid diagnostic session name");
        fs::create_directories(options.folder);
        if (options.shared_folder)
            start_shared_folder();
        writer = ReplayWriter::create_with_capacity(ReplayWriter::Format::standard,
                                                    std::max<uint64_t>(options.queue_bytes, 1024));
        if (!writer)
            throw std::runtime_error("diagnostic storage worker unavailable");
        // Switched on last, when folder and writer both exist.
        is_recording = options.start_recording;
    } catch (const std::exception &e) {
        fail(e.what());
    }
}

bool DiagnosticSession::Impl::writer_failed() const
{
    // A missing writer is not counted as a failed one; callers test for it separately.
    if (!writer)
        return false;
    ReplayWriter::Status s = writer->status();
    return s == ReplayWriter::Status::invalid || s == ReplayWriter::Status::failed;
}

void DiagnosticSession::Impl::set_message(const std::string &text)
{
    std::lock_guard<std::mutex> lock(message_mutex);
    message_text = text;
}

// Stops recording and keeps the reason. segment_begun and the writer are left alone so that
// shutdown can still end the segment in progress. A later failure replaces the earlier text.
void DiagnosticSession::Impl::fail(const std::string &text)
{
    is_recording = false;
    segment_is_open = false;
    gap_pending = false;
    error_text = text;
    std::lock_guard<std::mutex> lock(message_mutex);
    message_text = "Diagnostics stopped: " + text;
    fprintf(stderr, "%s\n", message_text.c_str());
}

// Judges the answer of writer calls made while recording. A refusal has four outcomes, tested in
// this order: no writer, a failed writer, and a full queue with stop_on_overflow all end
// recording; otherwise the refusal becomes a gap and recording can resume with a new segment.
bool DiagnosticSession::Impl::accepted(bool answer)
{
    if (answer)
        return true;
    if (!writer) {
        fail(kNoWorker);
        return false;
    }
    if (writer_failed()) {
        const char *e = writer->error();
        fail(e ? e : kNoWorker);
        return false;
    }
    if (options.stop_on_overflow) {
        fail("background writer queue is full.");
        return false;
    }
    gap_count++;
    gap_pending = true;
    // The marker line can only go into a segment that was begun, so without one nothing is owed.
    if (segment_begun)
        gap_marker_owed = true;
    // Blocks further lines and frames until begin_segment succeeds; segment_begun stays set
    // because the old segment still has to be ended.
    segment_is_open = false;
    return false;
}

bool DiagnosticSession::Impl::post(ReplayWriter::Callable job, uint64_t estimate, bool force)
{
    if (!writer)
        return false;
    // force lets a job through after recording has stopped.
    if (!force && !is_recording)
        return false;
    // A job larger than the whole queue could never fit, so it is handled as a refusal without
    // asking the writer.
    if (estimate > options.queue_bytes)
        return accepted(false);
    return accepted(writer->post(std::move(job), estimate));
}

// Drops segments from the oldest on until both the count and the byte limit hold. keep_one
// protects the newest, which may still be being written, even when it alone exceeds the limit.
bool DiagnosticSession::Impl::evict(bool keep_one)
{
    const size_t keep = keep_one ? 1 : 0;
    while (history.size() > keep && (history.size() > options.max_segments || history_used > options.history_bytes)) {
        Entry &oldest = history.front();
        // The entry leaves the history only after each of its files was accepted for removal. On a
        // refusal it stays counted, and the next eviction starts again with its first file.
        for (const fs::path &file : oldest.files)
            if (!accepted(writer && writer->remove(utf8(file))))
                return false;
        history_used -= oldest.bytes;
        history.pop_front();
    }
    return true;
}

// Adds a machine state to the open segment, making room in the history first. call runs only after
// the checks, so it may use the writer without testing it.
bool DiagnosticSession::Impl::checkpoint(uint64_t size, const std::function<bool()> &call)
{
    if (!writer || !is_recording || !segment_is_open || history.empty())
        return false;
    // A state of half the queue or more ends recording instead of causing a gap: with a queue of
    // 16777216 bytes, 8388608 is already too much.
    if (size >= options.queue_bytes / 2) {
        fail("machine checkpoint exceeds the replay queue");
        return false;
    }
    // Charged before eviction, so that evict frees enough for the new state as well.
    history.back().bytes += size;
    history_used += size;
    if (evict(true)) {
        if (!accepted(call()))
            return false;
        segment_checkpoint_bytes += size;
        return true;
    }
    // Eviction was refused and the state is not written, so its charge is taken back.
    history.back().bytes -= size;
    history_used -= size;
    return false;
}

fs::path DiagnosticSession::Impl::path(uint32_t n) const
{
    std::string digits = session_files::number(n, options.number_digits);
    // The shared layout has a fixed prefix and extension; options.extension applies only to the
    // other one.
    if (options.shared_folder)
        return options.folder / session_files::path_of("segment-" + options.name + "-" + digits + ".replay");
    return options.folder / session_files::path_of(options.name + "-" + digits + options.extension);
}

// Turns the collected inputs into one file, written by a job on the writer's queue. The blob is
// moved out of the member first, so whatever happens next, capture_begin starts a new one.
void DiagnosticSession::Impl::close_blob(std::vector<uint8_t> end_state)
{
    std::unique_ptr<Blob> b = std::move(blob);
    // A blob without a finished frame is dropped and uses no segment number.
    if (!b || b->frame_count == 0)
        return;
    // The last frame was begun but not ended, so the given state does not belong to the end of the
    // counted frames.
    if (b->in_frame)
        end_state.clear();
    uint32_t n = ++current_segment;
    fs::path p = path(n);
    // This figure is charged to the queue while the job waits; bytes below is what the history
    // limit counts.
    uint64_t estimate = saturating_add(saturating_add(saturating_add(options.blob_overhead, b->start_state.size()),
                                                      saturating_add(b->inputs.size(), end_state.size())),
                                       1024);
    // Cuts off the input of an unfinished frame: three finished frames of 2 bytes plus a fourth
    // begun leave 6 of 8 bytes.
    b->inputs.resize(static_cast<size_t>(b->frame_count) * b->input_size);
    uint64_t bytes = saturating_add(saturating_add(options.blob_overhead, b->start_state.size()),
                                    static_cast<uint64_t>(b->frame_count) * b->input_size);
    struct Job {
        std::unique_ptr<Blob> blob;
        std::vector<uint8_t> end_state;
        fs::path path;
    };
    // The shared pointer makes the lambda copyable although Job holds a unique_ptr, and keeps the
    // data alive until the job has run.
    auto job = std::make_shared<Job>(Job{std::move(b), std::move(end_state), p});
    bool taken = post(
        [job] {
            Blob &bl = *job->blob;
            std::vector<uint8_t> out =
                bl.finish(bl.start_state, bl.inputs, bl.blob_epoch, bl.frame_count, job->end_state);
            session_files::write(job->path, std::string_view(reinterpret_cast<const char *>(out.data()), out.size()));
        },
        estimate, false);
    // post has already recorded the gap or failure; no file will appear, so the history gets no
    // entry.
    if (!taken)
        return;
    history.push_back(Entry{p, bytes, {p}, n});
    history_used += bytes;
    // The blob is complete, so even this newest one may be dropped if it exceeds the history
    // limits by itself.
    evict(false);
    segment_is_open = false;
    frames_in_segment = 0;
}

// ---- DiagnosticSession ---------------------------------------------------------------------

DiagnosticSession::Options DiagnosticSession::gba_profile(fs::path folder, std::string name)
{
    Options o;
    o.folder = std::move(folder);
    o.name = std::move(name);
    return o;
}

DiagnosticSession::Options DiagnosticSession::streaming_profile(fs::path folder, std::string name)
{
    Options o = gba_profile(std::move(folder), std::move(name));
    o.queue_bytes = 16777216;
    // A full queue ends the recording instead of leaving a gap in it.
    o.stop_on_overflow = 1;
    return o;
}

DiagnosticSession::Options DiagnosticSession::gb_profile(fs::path folder, std::string name)
{
    Options o = gba_profile(std::move(folder), std::move(name));
    o.shared_folder = true;
    o.number_digits = 12;
    o.first_segment = 0;
    o.stop_on_overflow = 1;
    // 16 MiB for waiting data, and 64 MiB for the history below.
    o.queue_bytes = 16777216;
    o.history_bytes = 67108864;
    return o;
}

DiagnosticSession::DiagnosticSession(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

DiagnosticSession::~DiagnosticSession()
{
    // An exception leaving a destructor would end the process.
    try {
        shutdown("");
    } catch (...) {
    }
}

// Tells whether a segment may begin, and settles a pending gap on the way, so it can write to the
// log and change state.
bool DiagnosticSession::ready()
{
    Impl &m = *impl_;
    if (!m.is_recording || !m.writer || m.writer_failed())
        return false;
    if (!m.gap_pending)
        return true;
    // After an overflow, recording resumes only with half the queue free; starting earlier could
    // overflow again at once.
    if (m.writer->free_bytes() < m.options.queue_bytes / 2)
        return false;
    // The marker goes into the old segment, which must not be ended yet. If it is refused it stays
    // owed for the next call.
    if (m.gap_marker_owed) {
        if (!m.accepted(m.writer->line("G\n")))
            return false;
        m.gap_marker_owed = false;
    }
    m.gap_pending = false;
    return true;
}

// Ends the previous segment, then starts the next with its header and side files. The new number
// and the open flags are set only after the writer accepts, so a refused start uses the same
// number again.
bool DiagnosticSession::begin_segment(const HeaderFunction &header, const Sidecars &file_sidecars,
                                      const Sidecars &text_sidecars)
{
    Impl &m = *impl_;
    if (!ready())
        return false;
    if (m.segment_begun && !end())
        return false;
    uint32_t n = m.current_segment + 1;
    fs::path p = m.path(n);
    std::string u = utf8(p);
    Impl::Entry entry;
    entry.path = p;
    entry.number = n;
    // Lists the files belonging to the segment, since evict deletes exactly these.
    entry.files = {p, session_files::path_of(u + ".state")};
    Sidecars files, texts;
    for (const ReplayWriter::Sidecar &s : file_sidecars) {
        // A side file's target is a suffix to the segment's path: ".sav" gives the replay's full
        // name followed by ".sav".
        files.push_back({s.source, u + s.target});
        entry.files.push_back(session_files::path_of(u + s.target));
    }
    for (const ReplayWriter::Sidecar &s : text_sidecars) {
        texts.push_back({s.source, u + s.target});
        entry.files.push_back(session_files::path_of(u + s.target));
    }
    std::string text = header(n);
    if (!m.accepted(m.writer->begin(u, text, files, texts)))
        return false;
    m.segment_checkpoint_bytes = 0;
    m.segment_is_open = true;
    m.segment_begun = true;
    m.current_segment = n;
    m.frames_in_segment = 0;
    m.history.push_back(std::move(entry));
    // False here comes from a refused removal of an old segment, after the new one was begun.
    return m.evict(true);
}

bool DiagnosticSession::line(const std::string &text)
{
    Impl &m = *impl_;
    if (!m.writer || !m.is_recording || !m.segment_is_open)
        return false;
    // A refusal is not only returned: it opens a gap or stops recording, and later lines fail
    // until a new segment begins.
    return m.accepted(m.writer->line(text));
}

bool DiagnosticSession::frame(uint64_t number, const ReplayWriter::Part *parts, uint32_t count)
{
    Impl &m = *impl_;
    if (!m.writer || !m.is_recording || !m.segment_is_open)
        return false;
    return m.accepted(m.writer->frame(number, parts, count));
}

// Succeeds when nothing was begun. A refused end leaves segment_begun set, so the call can be
// repeated.
bool DiagnosticSession::end()
{
    Impl &m = *impl_;
    if (!m.segment_begun)
        return true;
    if (!m.accepted(m.writer && m.writer->end()))
        return false;
    m.segment_is_open = false;
    m.segment_begun = false;
    m.gap_marker_owed = false;
    return true;
}

bool DiagnosticSession::snapshot(const void *data, uint64_t size, char kind)
{
    Impl &m = *impl_;
    return m.checkpoint(size, [&] { return m.writer->snapshot(data, size, kind); });
}

bool DiagnosticSession::snapshot_raw(const void *data, uint64_t size)
{
    Impl &m = *impl_;
    return m.checkpoint(size, [&] { return m.writer->snapshot_raw(data, size); });
}

// Decides whether the coming frame must start a new segment: none is open, the open one is full,
// or the epoch changed and another checkpoint of next bytes would not fit.
bool DiagnosticSession::needs_segment(uint64_t epoch, uint64_t next) const
{
    const Impl &m = *impl_;
    if (!m.segment_is_open)
        return true;
    if (m.frames_in_segment >= m.options.segment_frames)
        return true;
    if (epoch == m.current_epoch)
        return false;
    uint64_t limit = std::min(m.options.segment_bytes, m.options.history_bytes);
    // Tested first so that the subtraction below cannot wrap. With limit 100 and next 30, 70
    // checkpoint bytes still fit and 71 need a new segment.
    if (next > limit)
        return true;
    return m.segment_checkpoint_bytes > limit - next;
}

bool DiagnosticSession::discontinuity(uint64_t epoch) const
{
    return impl_->segment_is_open && epoch != impl_->current_epoch;
}
void DiagnosticSession::accept_epoch(uint64_t epoch) { impl_->current_epoch = epoch; }
uint64_t DiagnosticSession::epoch() const { return impl_->current_epoch; }
// For segments written through frame, where the caller reports finished frames; capture_end counts
// its own.
void DiagnosticSession::completed_frame() { impl_->frames_in_segment++; }
bool DiagnosticSession::segment_open() const { return impl_->segment_is_open; }
uint32_t DiagnosticSession::segment() const { return impl_->current_segment; }
uint32_t DiagnosticSession::oldest_segment() const
{
    return impl_->history.empty() ? impl_->current_segment : impl_->history.front().number;
}
uint64_t DiagnosticSession::gaps() const { return impl_->gap_count; }
bool DiagnosticSession::has_gap() const { return impl_->gap_pending; }
std::string DiagnosticSession::segment_path() const { return utf8(impl_->path(impl_->current_segment)); }

bool DiagnosticSession::recording() const { return impl_->is_recording && impl_->writer && !impl_->writer_failed(); }

int DiagnosticSession::status() const
{
    // 3 covers failures of the session itself and a missing writer; otherwise the writer's own
    // status is passed on.
    if (!impl_->error_text.empty() || !impl_->writer)
        return 3;
    return static_cast<int>(impl_->writer->status());
}

const char *DiagnosticSession::error() const
{
    const Impl &m = *impl_;
    // This pointer is valid only until the next failure replaces the text.
    if (!m.error_text.empty())
        return m.error_text.c_str();
    if (!m.writer)
        return kNoWorker;
    return m.writer->error();
}

uint64_t DiagnosticSession::free_bytes() const { return impl_->writer ? impl_->writer->free_bytes() : 0; }

void DiagnosticSession::drain()
{
    if (impl_->writer)
        impl_->writer->drain();
}

std::string DiagnosticSession::message() const
{
    const Impl &m = *impl_;
    // The writer is asked first because it may have failed in the background, before any call
    // passed that on to fail.
    if (m.writer && m.writer_failed()) {
        const char *e = m.writer->error();
        return std::string("Diagnostics stopped: ") + (e ? e : kNoWorker);
    }
    std::lock_guard<std::mutex> lock(m.message_mutex);
    return m.message_text;
}

void DiagnosticSession::stop(const std::string &reason)
{
    // Set outside the try so that recording ends even if storing the reason throws.
    impl_->is_recording = false;
    try {
        impl_->fail(reason);
    } catch (...) {
    }
}

// Ends the segment and shuts the writer down. A blob still being collected is not written here, so
// finish_blob has to run earlier, while recording is on.
const char *DiagnosticSession::shutdown(const std::string &last)
{
    Impl &m = *impl_;
    if (!m.writer)
        return m.error_text.empty() ? kNoWorker : m.error_text.c_str();
    if (m.segment_begun) {
        // Waits for queue space instead of recording a gap, as accepted would. Any status other
        // than behind ends the loop, so a failed writer cannot hold it forever.
        auto until_taken = [&](const std::function<bool()> &call) {
            while (!call() && m.writer->status() == ReplayWriter::Status::behind)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        // The order counts: the marker, then the last line, then the end, all within the segment
        // still begun.
        if (m.gap_marker_owed) {
            until_taken([&] { return m.writer->line("G\n"); });
            m.gap_marker_owed = false;
        }
        if (!last.empty())
            until_taken([&] { return m.writer->line(last); });
        until_taken([&] { return m.writer->end(); });
        m.segment_is_open = false;
        m.segment_begun = false;
    }
    m.is_recording = false;
    return m.writer->shutdown();
}

// ---- bounded input blobs ---------------------------------------------------------------------

void DiagnosticSession::capture_begin(uint64_t epoch, std::vector<uint8_t> input, const StateFunction &state,
                                      const FinishFunction &finish)
{
    Impl &m = *impl_;
    if (!recording())
        return;
    try {
        // Inputs of two epochs cannot share a start state, so the old blob is closed, without an
        // end state.
        if (m.blob && m.blob->blob_epoch != epoch)
            m.close_blob({});
        // Closing the old blob may have stopped the recording.
        if (!recording())
            return;
        if (!m.blob) {
            auto b = std::make_unique<Impl::Blob>();
            // Taken before the first input is stored, so the inputs replay from this state.
            b->start_state = state();
            b->blob_epoch = epoch;
            b->finish = finish;
            b->input_size = input.size();
            m.blob = std::move(b);
            m.frames_in_segment = 0;
            // Marks the blob as the open segment without touching segment_begun, because the
            // writer has no segment to end for it.
            m.segment_is_open = true;
        } else if (input.size() != m.blob->input_size) {
            // Inputs are stored end to end without lengths, so each frame must have the size of
            // the first.
            throw std::runtime_error(kBadBoundary);
        }
        // A second begin without capture_end between them ends the recording.
        if (m.blob->in_frame)
            throw std::runtime_error(kBadBoundary);
        m.blob->in_frame = true;
        m.blob->inputs.insert(m.blob->inputs.end(), input.begin(), input.end());
        m.current_epoch = epoch;
    } catch (const std::exception &e) {
        m.fail(e.what());
    }
}

void DiagnosticSession::capture_end(const StateFunction &state)
{
    Impl &m = *impl_;
    if (!m.blob || !recording())
        return;
    m.blob->frame_count++;
    m.blob->in_frame = false;
    m.frames_in_segment++;
    // state is called only once the blob is full, so ordinary frames avoid the cost of saving one.
    if (m.blob->frame_count < m.options.segment_frames)
        return;
    try {
        m.close_blob(state());
    } catch (const std::exception &e) {
        m.fail(e.what());
    }
}

// Closes a blob before it is full. Once recording has stopped, post refuses the job and the
// collected inputs are dropped.
void DiagnosticSession::finish_blob(const StateFunction &state)
{
    Impl &m = *impl_;
    if (!m.blob)
        return;
    try {
        m.close_blob(state());
    } catch (const std::exception &e) {
        m.fail(e.what());
    }
}

} // namespace vorel::diagnostics
