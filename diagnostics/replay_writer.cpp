// Replay writer: the producer side (job ring) and the writer thread (segment files).
#include "diagnostics/replay_writer.h"

#include "platform/pl_digest.h"
#include "platform/pl_env.h"
#include "platform/pl_file.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <errno.h>
#include <stdio.h>
#include <system_error>
#include <thread>

namespace vorel::diagnostics {

namespace {

// The kind is stored as a number in each ring record. Impl::perform maps it to a handler, so a new
// kind needs a row there as well; without one its job fails and the writer thread stops.
enum JobKind : uint32_t {
    kBegin = 1,
    kSnapshot = 2,
    kLine = 3,
    kFrame = 4,
    kRemove = 5,
    kEnd = 6,
    kSnapshotRaw = 7,
    kCall = 8,
};

const uint64_t kHeader = ReplayWriter::kHeaderBytes; // 136
// Tied to the record layout: the part sizes start at byte 32, and 32 + 8 * 12 = 128 is where the
// unchanged mask sits. A larger count would overwrite the mask and needs a new layout in encode
// and decode, and a larger header.
const uint32_t kMaxParts = 12;
const uint64_t kCallHandleBytes = 8;
const size_t kFileBuffer = 65536;
const uint64_t kSidecarLimit = 64ull << 20; // largest file a sidecar copies
const size_t kNameBuffer = 1500;
const char *const kInvalidText = "invalid or oversized replay write";
const char *const kFailedText = "replay file write failed";
const char *const kBehindText = "replay disk writer fell behind; bounded queue full";

// Job record header, in its in-ring little-endian layout.
struct JobHeader {
    // The size of an unchanged part stays 0 and its bit is set in unchanged_mask. payload_length
    // is what the record occupies after its header, which for a posted call is more than the bytes
    // really written.
    uint32_t kind = 0;
    uint32_t part_count = 0;
    uint64_t payload_length = 0;
    uint64_t frame_number = 0;
    uint8_t snapshot_kind = 0;
    uint64_t part_sizes[kMaxParts] = {};
    uint32_t unchanged_mask = 0;
};

void put_le(uint8_t *p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t get_le(const uint8_t *p, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++)
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

void encode(const JobHeader &h, uint8_t *out)
{
    // Clears the gaps between fields too, so no stale bytes reach the ring. The offsets below must
    // match decode exactly.
    memset(out, 0, kHeader);
    put_le(out + 0, h.kind, 4);
    put_le(out + 4, h.part_count, 4);
    put_le(out + 8, h.payload_length, 8);
    put_le(out + 16, h.frame_number, 8);
    out[24] = h.snapshot_kind;
    for (uint32_t i = 0; i < kMaxParts; i++)
        put_le(out + 32 + 8 * i, h.part_sizes[i], 8);
    put_le(out + 128, h.unchanged_mask, 4);
}

JobHeader decode(const uint8_t *in)
{
    JobHeader h;
    h.kind = static_cast<uint32_t>(get_le(in + 0, 4));
    h.part_count = static_cast<uint32_t>(get_le(in + 4, 4));
    h.payload_length = get_le(in + 8, 8);
    h.frame_number = get_le(in + 16, 8);
    h.snapshot_kind = in[24];
    for (uint32_t i = 0; i < kMaxParts; i++)
        h.part_sizes[i] = get_le(in + 32 + 8 * i, 8);
    h.unchanged_mask = static_cast<uint32_t>(get_le(in + 128, 4));
    return h;
}

struct Piece {
    const void *data;
    uint64_t size;
};

// Appends a u32 length and the bytes (the caller has checked the length fits).
void append_string(std::vector<uint8_t> &out, const std::string &s)
{
    uint8_t len[4];
    put_le(len, s.size(), 4);
    out.insert(out.end(), len, len + 4);
    out.insert(out.end(), s.begin(), s.end());
}

void append_u32(std::vector<uint8_t> &out, uint64_t v)
{
    uint8_t b[4];
    put_le(b, v, 4);
    out.insert(out.end(), b, b + 4);
}

// a + b into *sum; false when it would pass limit (or wrap).
bool add_within(uint64_t *sum, uint64_t b, uint64_t limit)
{
    // The limit is compared by subtraction, so the sum itself can never wrap. With *sum 90, b 20
    // and limit 100, 90 > 80 refuses and leaves *sum at 90.
    if (b > limit || *sum > limit - b)
        return false;
    *sum += b;
    return true;
}

uint64_t env_delay_us(const char *name)
{
    char v[64];
    if (pl_env_lookup(name, v, sizeof v) <= 0)
        return 0;
    char *end = nullptr;
    errno = 0;
    long long n = std::strtoll(v, &end, 10);
    // The whole value must be a positive decimal number that fits; otherwise there is no delay.
    if (errno != 0 || *end != '\0' || n <= 0)
        return 0;
    return static_cast<uint64_t>(n);
}

// A path held in a std::string must not hide a NUL (it would name another file).
bool c_path(const std::string &path) { return !path.empty() && path.find('\0') == std::string::npos; }

// What the writer thread keeps between jobs (defined with the writer thread below).
struct WriterSegment;

} // namespace

// A ring with one producer and one writer thread. The producer alone moves write_index and
// published_index, and read_index belongs to the writer thread until it has been joined. Equal
// read and published indexes mean an empty queue. No lock is used, so the producer calls must not
// run concurrently with each other.
struct ReplayWriter::Impl {
    Format format;
    uint64_t capacity;
    std::vector<uint8_t> ring;
    std::atomic<uint64_t> read_index{0};      // writer thread (and shutdown after the join)
    std::atomic<uint64_t> published_index{0}; // producer
    std::atomic<uint32_t> state{0};           // 0 running, 2 invalid, 3 failed; CAS from 0 only
    // The room wanted by the last request that was refused for space. status() reports behind
    // while free space is smaller than this; the next successful push clears it.
    std::atomic<uint64_t> need{0};            // written by the producer; read by status() anywhere
    bool open = false;                        // producer
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> write_index{0}; // written by the producer; read by status() anywhere
    std::thread thread;
    // Lets shutdown() run twice, as when the destructor follows an explicit call, without joining
    // again.
    bool done = false;

    Impl(Format f, uint64_t cap) : format(f), capacity(cap), ring(cap, 0) {}

    // ---- producer side ----
    void set_state(uint32_t value)
    {
        // Only the first failure is kept: once the state is 2, a later write error cannot turn it
        // into 3. The writer thread does not look at the state, so jobs queued before an invalid
        // call are still performed.
        uint32_t expected = 0;
        state.compare_exchange_strong(expected, value, std::memory_order_acq_rel);
    }
    // Writer thread: a failed write, with the cause of its errno value in the error text.
    char failed_text[160] = {}; // written before state 3 is set, read after it is seen
    void fail_write(int err)
    {
        // The text is completed before set_state publishes state 3, so a reader that sees 3 also
        // sees the whole text. It is written at most once, which lets error() hand out a pointer
        // to it.
        if (state.load(std::memory_order_acquire) == 0 && !failed_text[0])
            snprintf(failed_text, sizeof failed_text, "%s: %s", kFailedText, pl_file_error_cause(err));
        set_state(3);
    }
    // The extra 1 is the ring byte that always stays free. With a capacity of 1000 the largest
    // payload is 1000 - 136 - 1 = 863 bytes.
    bool payload_fits(uint64_t n) const { return capacity > kHeader && n <= capacity - kHeader - 1; }
    bool stopped() const { return stop.load(std::memory_order_acquire) || state.load(std::memory_order_acquire) != 0; }
    uint64_t free_space() const
    {
        if (capacity == 0)
            return 0;
        uint64_t r = read_index.load(std::memory_order_acquire);
        uint64_t w = write_index;
        // One byte is never handed out, because a completely full ring would have equal indexes
        // and look empty. With capacity 1000, r = 200 and w = 900 the result is 999 - 700 = 299;
        // with r = 900 and w = 200 it is 699.
        return r > w ? r - w - 1 : capacity - 1 - (w - r);
    }
    void put(uint64_t offset, const void *data, uint64_t n)
    {
        const uint8_t *p = static_cast<const uint8_t *>(data);
        // Copies up to the end of the ring and puts the rest at its start. The offset must lie
        // below capacity and n must not exceed it; the callers' room checks ensure that.
        uint64_t first = capacity - offset < n ? capacity - offset : n;
        memcpy(ring.data() + offset, p, first);
        if (n > first)
            memcpy(ring.data(), p + first, n - first);
    }
    // Steps 4-6 of an enqueue: room check, copy, publish. n = payload bytes written;
    // advance = bytes the record occupies (payload length may exceed what is written).
    bool push(const JobHeader &h, const Piece *pieces, size_t count, uint64_t advance)
    {
        // The producer never waits for space. The refusal leaves the ring unchanged, so the same
        // request can be repeated later.
        if (free_space() < advance) {
            need = advance;
            return false;
        }
        uint8_t hb[kHeader];
        encode(h, hb);
        put(write_index, hb, kHeader);
        uint64_t off = (write_index + kHeader) % capacity;
        for (size_t i = 0; i < count; i++) {
            if (pieces[i].size == 0)
                continue;
            put(off, pieces[i].data, pieces[i].size);
            off = (off + pieces[i].size) % capacity;
        }
        write_index = (write_index + advance) % capacity;
        need = 0;
        // Must come after the copies: the release store pairs with the writer thread's acquire
        // load, so a record that is visible there is also complete.
        published_index.store(write_index, std::memory_order_release);
        return true;
    }
    bool simple(uint32_t kind, bool needs_open, const void *data, uint64_t n, uint8_t snap_kind)
    {
        // Using a closed segment counts as invalid even on a stopped writer. The size is checked
        // only after stopped(), so an oversized request to a writer that is shutting down is
        // refused without changing the state.
        if (needs_open && !open) {
            set_state(2);
            return false;
        }
        if (stopped())
            return false;
        if (!payload_fits(n) || (n > 0 && !data)) {
            set_state(2);
            return false;
        }
        JobHeader h;
        h.kind = kind;
        h.payload_length = n;
        h.snapshot_kind = snap_kind;
        Piece piece{data, n};
        return push(h, &piece, 1, kHeader + n);
    }

    // ---- writer thread ----
    void run();
    // Performs one job; false fails it (errno may say why).
    bool perform(WriterSegment &w, const JobHeader &h, uint64_t payload);
    bool job_begin(WriterSegment &w, const JobHeader &h, uint64_t payload);
    bool job_snapshot(WriterSegment &w, const JobHeader &h, uint64_t payload);
    bool job_line(WriterSegment &w, const JobHeader &h, uint64_t payload);
    bool job_frame(WriterSegment &w, const JobHeader &h, uint64_t payload);
    bool job_remove(WriterSegment &w, const JobHeader &h, uint64_t payload);
    bool job_end(WriterSegment &w, const JobHeader &h, uint64_t payload);
    bool job_snapshot_raw(WriterSegment &w, const JobHeader &h, uint64_t payload);
    bool job_call(WriterSegment &w, const JobHeader &h, uint64_t payload);
    void copy_out(uint64_t offset, void *dst, uint64_t n) const
    {
        uint8_t *d = static_cast<uint8_t *>(dst);
        // The mirror of put. Records may straddle the end of the ring, so headers and strings are
        // copied out before they are read.
        uint64_t first = capacity - offset < n ? capacity - offset : n;
        memcpy(d, ring.data() + offset, first);
        if (n > first)
            memcpy(d + first, ring.data(), n - first);
    }
    // Writes n ring bytes from offset to a file; false when the write failed.
    bool write_ring(pl_file_out *out, uint64_t offset, uint64_t n) const
    {
        Piece ps[2];
        int count = spans(offset, n, ps);
        for (int i = 0; i < count; i++)
            if (!pl_file_out_write(out, ps[i].data, ps[i].size))
                return false;
        return true;
    }
    // The (up to two) spans of n ring bytes from offset.
    int spans(uint64_t offset, uint64_t n, Piece out[2]) const
    {
        // The second span is used only when the bytes wrap; n = 0 gives one empty span. The
        // pointers lead into the ring and hold only until read_index passes the record, after
        // which the producer may overwrite it.
        uint64_t first = capacity - offset < n ? capacity - offset : n;
        out[0] = Piece{ring.data() + offset, first};
        out[1] = Piece{ring.data(), n - first};
        return n > first ? 2 : 1;
    }
    void destroy_call(uint64_t payload_offset)
    {
        uint8_t handle[kCallHandleBytes];
        copy_out(payload_offset, handle, kCallHandleBytes);
        // The ring holds the callable's address, not an owner, so each call record must be either
        // run or destroyed here, exactly once. The callable is deleted without being called.
        uintptr_t raw = static_cast<uintptr_t>(get_le(handle, 8));
        delete reinterpret_cast<Callable *>(raw);
    }
    // Skips every record between read_index and published_index, destroying callables.
    void skip_queued()
    {
        uint64_t r = read_index.load(std::memory_order_relaxed);
        // published_index is loaded again on each turn, so records that arrive while skipping are
        // handled too. The writer thread runs this after a failure, and shutdown() runs it once
        // more after the join for whatever was queued later.
        while (r != published_index.load(std::memory_order_acquire)) {
            uint8_t hb[kHeader];
            copy_out(r, hb, kHeader);
            JobHeader h = decode(hb);
            if (h.payload_length > capacity - kHeader)
                break; // cannot happen: our own records
            uint64_t payload = (r + kHeader) % capacity;
            if (h.kind == kCall && h.payload_length >= kCallHandleBytes)
                destroy_call(payload);
            r = (r + kHeader + h.payload_length) % capacity;
            read_index.store(r, std::memory_order_release);
        }
    }
};

namespace {

// ---- hashing -------------------------------------------------------------------------

const uint64_t P1 = 0x9E3779B185EBCA87ull;
const uint64_t P2 = 0xC2B2AE3D27D4EB4Full;
const uint64_t P3 = 0x165667B19E3779F9ull;

inline uint64_t rotl64(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

} // namespace

void ReplayHash::update(const void *data, uint64_t length)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    if (length == 0)
        return;
    total_ += length;
    auto round = [this](const uint8_t *w) { acc_ = rotl64(acc_ + get_le(w, 8) * P2, 31) * P1; };
    // A word left incomplete by the previous call is filled first, so the result does not depend
    // on how the data was split. Pieces of 5 and 11 bytes give the same two rounds as one piece of
    // 16: three bytes complete the tail and eight form the next word. Snapshots that wrap in the
    // ring rely on this.
    while (tail_count_ > 0 && tail_count_ < 8 && length > 0) {
        tail_[tail_count_++] = *p++;
        length--;
        if (tail_count_ == 8) {
            round(tail_);
            tail_count_ = 0;
            break;
        }
    }
    while (length >= 8) {
        round(p);
        p += 8;
        length -= 8;
    }
    // Whenever bytes remain here the tail is empty, and fewer than eight of them are left to
    // store.
    while (length > 0) {
        tail_[tail_count_++] = *p++;
        length--;
    }
}

uint64_t ReplayHash::finish() const
{
    // Mixing in the total length and then the leftover bytes changes only a local copy, so hashing
    // may continue after finish().
    uint64_t h = acc_ ^ (total_ * P1);
    for (uint32_t i = 0; i < tail_count_; i++)
        h = rotl64(h ^ (tail_[i] * P3), 11) * P1;
    h ^= h >> 33;
    h *= P2;
    h ^= h >> 29;
    h *= P3;
    h ^= h >> 32;
    return h;
}

uint64_t replay_hash(const void *data, uint64_t length)
{
    ReplayHash h;
    h.update(data, length);
    return h.finish();
}

uint32_t fnv1a32(const void *data, uint64_t length, uint32_t seed)
{
    return pl_fnv1a32(data, static_cast<size_t>(length), seed);
}

// ---- writer thread -----------------------------------------------------------------------

namespace {

struct SegmentFiles {
    pl_file_out *segment = nullptr;
    pl_file_out *side = nullptr;

    // Closes side, then segment; false when a close failed. Both end up closed.
    bool close()
    {
        // A failed close of the side file does not keep the segment from being closed. Both
        // pointers are cleared in either case, so a second close has nothing to do and succeeds.
        bool ok = true;
        if (side && !pl_file_out_close(side))
            ok = false;
        side = nullptr;
        if (segment && !pl_file_out_close(segment))
            ok = false;
        segment = nullptr;
        return ok;
    }
    // Closes both without writing what is still buffered.
    void discard()
    {
        pl_file_out_discard(side);
        side = nullptr;
        pl_file_out_discard(segment);
        segment = nullptr;
    }
    bool flush()
    {
        bool ok = true;
        // Within a flush the snapshot bytes go out before the segment lines that refer to them by
        // offset. Both files are tried even when the first one fails.
        if (side && !pl_file_out_flush(side))
            ok = false;
        if (segment && !pl_file_out_flush(segment))
            ok = false;
        return ok;
    }
};

// Lives on the stack of run() and is touched by the writer thread alone, so it needs no locking.
struct WriterSegment {
    SegmentFiles files;
    uint64_t side_offset = 0;             // bytes in the side file so far
    uint64_t part_hashes[kMaxParts] = {}; // each part's last hash (a begin clears them)
    uint64_t frame_delay = 0;             // microseconds slept before each frame job (tests)
    const char *side_suffix = ".state";   // ".state" or ".sav"
    // The files the current segment's start made (segment, side file, sidecars); a segment
    // whose start never reached the disk whole is removed again when the writer fails.
    std::vector<std::string> made;
    bool has_content = false; // a checkpoint, line or frame has gone into the segment
    bool on_disk = false;     // a flush or close after it succeeded

    // A flush or close of the segment's files succeeded.
    void flushed()
    {
        // A flush that carried only the header does not count: the segment is still unfinished,
        // and a later failure removes it.
        if (has_content)
            on_disk = true;
    }
    // After a failure: a segment whose start is not on the disk whole (a torn checkpoint, an
    // empty segment and its sidecars) is closed unwritten and its files are removed.
    void drop_unfinished()
    {
        // Once some content has been flushed the files are kept after a failure, and run() closes
        // them on its way out.
        if (on_disk || made.empty())
            return;
        // The files are closed before they are unlinked, since some platforms refuse to delete an
        // open file. Discarding also keeps buffered bytes from being written to files that are
        // about to go.
        files.discard();
        for (const std::string &file : made)
            pl_file_unlink(file.c_str());
        made.clear();
    }
    // Forgets the finished segment's files.
    void finished()
    {
        made.clear();
        has_content = false;
        on_disk = false;
    }
};

// Reader over a begin payload held in memory.
struct PayloadReader {
    // The payload is the path, the header, two u32 counts, then source and target for each
    // sidecar; each string has a u32 length in front. pos never passes the size, so the
    // subtractions below cannot wrap.
    const std::vector<uint8_t> &bytes;
    size_t pos = 0;
    bool u32(uint32_t *v)
    {
        if (bytes.size() - pos < 4)
            return false;
        *v = static_cast<uint32_t>(get_le(bytes.data() + pos, 4));
        pos += 4;
        return true;
    }
    bool str(std::string *s)
    {
        uint32_t n;
        if (!u32(&n) || bytes.size() - pos < n)
            return false;
        s->assign(reinterpret_cast<const char *>(bytes.data() + pos), n);
        pos += n;
        return true;
    }
};

// Name "<a><b>" or "<a>.previous-<k><b>" into a fixed buffer; false when it would not fit.
bool rotation_name(char (&buf)[kNameBuffer], const std::string &path, int k, const char *suffix)
{
    // A negative k names the current file. For path a.rep, k = 1 with suffix .sav gives
    // a.rep.previous-1.sav, and k = -1 gives a.rep.sav.
    int n = k < 0 ? snprintf(buf, sizeof buf, "%s%s", path.c_str(), suffix)
                  : snprintf(buf, sizeof buf, "%s.previous-%d%s", path.c_str(), k, suffix);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf) {
        // The caller turns errno into the error text, so a name that is too long has to set it
        // itself.
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

// Reads the first line (at most 63 characters) of an open file.
std::string first_line(int fd)
{
    std::string line;
    char c;
    // The newline is kept in the result, so a file that ends without one does not match the line
    // rotate() expects. A read error simply ends the line early.
    while (line.size() < 63) {
        long long n = pl_file_read(fd, &c, 1);
        if (n <= 0)
            break;
        line.push_back(c);
        if (c == '\n')
            break;
    }
    return line;
}

// Shifts the generations of a rotating segment path. False fails the job.
bool rotate(const std::string &path)
{
    static const char *const kSuffixes[] = {"", ".sav", ".config.ini", ".mods.toml", ".mods.txt"};
    char check[kNameBuffer], from[kNameBuffer], to[kNameBuffer];
    // Goes from the oldest generation to the newest so that each target name is free in time:
    // previous-2 is deleted, previous-1 becomes previous-2, and the current file becomes
    // previous-1.
    for (int k = 2; k >= 0; k--) {
        if (!rotation_name(check, path, k == 0 ? -1 : k, ""))
            return false;
        int fd = pl_file_open_read(check, 0);
        if (fd < 0) {
            // A generation without its main file is skipped together with its sidecars.
            if (errno == ENOENT)
                continue;
            return false;
        }
        std::string line = first_line(fd);
        pl_file_close(fd);
        // A file that does not start with the expected line is neither moved nor deleted, and the
        // begin job fails before the path could be truncated.
        if (line != "GENESISREPLAY 1\n")
            return false;
        for (const char *suffix : kSuffixes) {
            bool ok;
            if (k == 2) {
                if (!rotation_name(from, path, 2, suffix))
                    return false;
                ok = pl_file_unlink(from);
            } else {
                if (!rotation_name(from, path, k == 1 ? 1 : -1, suffix) ||
                    !rotation_name(to, path, k == 1 ? 2 : 1, suffix))
                    return false;
                ok = pl_file_rename(from, to, 1);
            }
            // A sidecar that does not exist is normal; any other error stops the rotation.
            if (!ok && errno != ENOENT)
                return false;
        }
    }
    return true;
}

// Copies source to target (through a temporary name beside it, moved over the target once
// whole). *made tells whether target was written. A missing source is skipped.
bool copy_sidecar(const std::string &source, const std::string &target, bool *made)
{
    *made = false;
    if (source.empty())
        return true;
    if (!c_path(source) || !c_path(target))
        return false;
    uint8_t *data = nullptr;
    size_t size = 0;
    int read = pl_file_read_whole(source.c_str(), 1, kSidecarLimit, &data, &size);
    // Only a source that does not exist counts as success, with *made still false. One that is too
    // large or cannot be read fails the begin job.
    if (read != PL_FILE_READ_OK)
        return read == PL_FILE_READ_NO_FILE && errno == ENOENT;
    const bool ok = pl_file_store(target.c_str(), data, size) == PL_FILE_STORE_OK;
    free(data);
    *made = ok;
    return ok;
}

// Writes bytes to target through a temporary name, as copy_sidecar does.
bool write_text_sidecar(const std::string &bytes, const std::string &target, bool *made)
{
    *made = false;
    if (!c_path(target))
        return false;
    *made = pl_file_store(target.c_str(), bytes.data(), bytes.size()) == PL_FILE_STORE_OK;
    return *made;
}

void sleep_us(uint64_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

uint64_t now_ns()
{
    // A steady clock, because only differences between two readings are used.
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace

// Opens a segment (rotating its generations first) and its side file, writes the header and
// the side files the begin record lists.
bool ReplayWriter::Impl::job_begin(WriterSegment &w, const JobHeader &h, uint64_t payload)
{
    std::vector<uint8_t> bytes;
    // The length comes from the record and may be large. Running out of memory here fails the job,
    // since an exception leaving the thread would end the program.
    try {
        bytes.resize(h.payload_length);
    } catch (...) {
        return false;
    }
    copy_out(payload, bytes.data(), h.payload_length);
    PayloadReader rd{bytes};
    std::string path, header;
    bool fits = rd.str(&path) && rd.str(&header);
    // A begin also ends a segment that is still open. If this close fails, the list of made files
    // is kept, so an unfinished old segment can still be removed.
    if (!w.files.close())
        return false;
    // The old segment's files must be forgotten before anything below can fail, or that failure
    // would delete a finished segment.
    w.finished();
    memset(w.part_hashes, 0, sizeof w.part_hashes);
    if (!fits || !c_path(path))
        return false;
    // Rotation has to come before the open below, which truncates whatever is at the path.
    if (format == Format::rotating && !rotate(path))
        return false;
    std::string side_path = path + w.side_suffix;
    w.files.segment = pl_file_out_open(path.c_str(), PL_FILE_TRUNCATE, kFileBuffer);
    if (w.files.segment) {
        // Each file is noted as soon as it exists, so a failure in any later step of the start
        // removes it again.
        w.made.push_back(path);
        w.files.side = pl_file_out_open(side_path.c_str(), PL_FILE_TRUNCATE, kFileBuffer);
    }
    if (!w.files.segment || !w.files.side)
        return false;
    w.made.push_back(side_path);
    // The header is written only up to its first NUL, if it has one.
    size_t header_len = strnlen(header.c_str(), header.size());
    if (!pl_file_out_write(w.files.segment, header.data(), header_len))
        return false;
    uint32_t file_count, text_count;
    if (!rd.u32(&file_count) || !rd.u32(&text_count))
        return false;
    for (uint32_t i = 0; i < file_count; i++) {
        std::string source, target;
        if (!rd.str(&source) || !rd.str(&target))
            return false;
        bool made = false;
        const bool ok = copy_sidecar(source, target, &made);
        if (made)
            w.made.push_back(target);
        if (!ok)
            return false;
    }
    for (uint32_t i = 0; i < text_count; i++) {
        // For a text sidecar, source holds the content to write, not a path.
        std::string source, target;
        if (!rd.str(&source) || !rd.str(&target))
            return false;
        bool made = false;
        const bool ok = write_text_sidecar(source, target, &made);
        if (made)
            w.made.push_back(target);
        if (!ok)
            return false;
    }
    w.side_offset = 0;
    return true;
}

// A snapshot into the side file, with its line ("S offset size hash kind") in the segment.
bool ReplayWriter::Impl::job_snapshot(WriterSegment &w, const JobHeader &h, uint64_t payload)
{
    Piece ps[2];
    if (!w.files.segment || !w.files.side)
        return false;
    int n = spans(payload, h.payload_length, ps);
    ReplayHash rh;
    uint32_t fnv = PL_FNV1A32_BASIS;
    for (int i = 0; i < n; i++) {
        if (!pl_file_out_write(w.files.side, ps[i].data, ps[i].size))
            return false;
        rh.update(ps[i].data, ps[i].size);
        // The running value is the seed for the next span, so a snapshot that wraps in the ring
        // hashes like one contiguous block.
        fnv = fnv1a32(ps[i].data, ps[i].size, fnv);
    }
    bool ok;
    // The standard format gets the 64-bit hash and the kind character; the other two formats get
    // the 32-bit FNV value alone.
    if (format == Format::standard)
        ok = pl_file_out_printf(w.files.segment, "S %llu %llu %016llx %c\n",
                                static_cast<unsigned long long>(w.side_offset),
                                static_cast<unsigned long long>(h.payload_length),
                                static_cast<unsigned long long>(rh.finish()), h.snapshot_kind);
    else
        ok = pl_file_out_printf(w.files.segment, "S %llu %llu %08x\n", static_cast<unsigned long long>(w.side_offset),
                                static_cast<unsigned long long>(h.payload_length), fnv);
    // Advanced after the line is printed, because the line gives where the snapshot starts. Two
    // snapshots of 4096 bytes are listed at offsets 0 and 4096.
    w.side_offset += h.payload_length;
    return ok;
}

// A text line into the segment.
bool ReplayWriter::Impl::job_line(WriterSegment &w, const JobHeader &h, uint64_t payload)
{
    // The bytes go out as given, so the caller supplies the newline.
    return w.files.segment && write_ring(w.files.segment, payload, h.payload_length);
}

// A frame line: "H frame" and the hash of every part (an unchanged part keeps its last hash).
bool ReplayWriter::Impl::job_frame(WriterSegment &w, const JobHeader &h, uint64_t payload)
{
    Piece ps[2];
    if (w.frame_delay)
        sleep_us(w.frame_delay);
    if (!w.files.segment || h.part_count > kMaxParts)
        return false;
    if (!pl_file_out_printf(w.files.segment, "H %llu", static_cast<unsigned long long>(h.frame_number)))
        return false;
    uint64_t offset = 0;
    for (uint32_t i = 0; i < h.part_count; i++) {
        // An unchanged part has no bytes in the payload and prints its stored hash again, which is
        // 0 if it was never sent since the begin.
        if (!(h.unchanged_mask & (1u << i))) {
            uint64_t size = h.part_sizes[i];
            // offset never exceeds the payload length, so the subtraction cannot wrap. With parts
            // of 10 bytes, unchanged, and 6 bytes, the payload is 16 and the third part is read at
            // offset 10.
            if (size > h.payload_length - offset)
                return false;
            int n = spans((payload + offset) % capacity, size, ps);
            // Here the rotating format uses the 64-bit hash, unlike its snapshot lines, which
            // carry the 32-bit one.
            if (format == Format::short_hash) {
                uint32_t fnv = PL_FNV1A32_BASIS;
                for (int k = 0; k < n; k++)
                    fnv = fnv1a32(ps[k].data, ps[k].size, fnv);
                w.part_hashes[i] = fnv;
            } else {
                ReplayHash rh;
                for (int k = 0; k < n; k++)
                    rh.update(ps[k].data, ps[k].size);
                w.part_hashes[i] = rh.finish();
            }
            offset += size;
        }
        bool ok =
            format == Format::short_hash
                ? pl_file_out_printf(w.files.segment, " %08x", static_cast<unsigned>(w.part_hashes[i] & 0xFFFFFFFFu))
                : pl_file_out_printf(w.files.segment, " %016llx", static_cast<unsigned long long>(w.part_hashes[i]));
        if (!ok)
            return false;
    }
    return pl_file_out_write(w.files.segment, "\n", 1) != 0;
}

// Removes a file (one that is not there counts as removed).
bool ReplayWriter::Impl::job_remove(WriterSegment &, const JobHeader &h, uint64_t payload)
{
    std::string path;
    try {
        path.resize(h.payload_length);
    } catch (...) {
        return false;
    }
    copy_out(payload, path.data(), h.payload_length);
    if (!c_path(path))
        return false;
    return pl_file_unlink(path.c_str()) || errno == ENOENT;
}

// Closes the segment and its side file.
bool ReplayWriter::Impl::job_end(WriterSegment &w, const JobHeader &, uint64_t)
{
    // The bookkeeping is cleared only after a successful close; otherwise drop_unfinished still
    // needs the list of files.
    if (!w.files.close())
        return false;
    w.finished();
    return true;
}

// Snapshot bytes into the side file with no line of their own.
bool ReplayWriter::Impl::job_snapshot_raw(WriterSegment &w, const JobHeader &h, uint64_t payload)
{
    if (!w.files.side || !write_ring(w.files.side, payload, h.payload_length))
        return false;
    // The next S line must give an offset beyond these bytes: 100 raw bytes at the start of a side
    // file put the first listed snapshot at offset 100.
    w.side_offset += h.payload_length;
    return true;
}

// Runs a queued call after flushing both files.
bool ReplayWriter::Impl::job_call(WriterSegment &w, const JobHeader &h, uint64_t payload)
{
    if (h.payload_length < kCallHandleBytes)
        return false;
    uint8_t handle[kCallHandleBytes];
    copy_out(payload, handle, kCallHandleBytes);
    // Takes ownership before the flush, so the callable is freed on every path from here,
    // including when it is never called. The run loop then steps past this record, which keeps
    // skip_queued from deleting it again.
    std::unique_ptr<Callable> call(reinterpret_cast<Callable *>(static_cast<uintptr_t>(get_le(handle, 8))));
    // What was queued before the call is handed to the system first, so the callable can read it
    // from the files.
    if (!w.files.flush())
        return false;
    w.flushed();
    try {
        (*call)();
    } catch (...) {
        return false;
    }
    return true;
}

bool ReplayWriter::Impl::perform(WriterSegment &w, const JobHeader &h, uint64_t payload)
{
    using Handler = bool (Impl::*)(WriterSegment &, const JobHeader &, uint64_t);
    // The job handlers by record kind; a kind not listed fails its job.
    static constexpr struct {
        uint32_t kind;
        Handler handler;
    } kJobs[] = {
        {kBegin, &Impl::job_begin},
        {kSnapshot, &Impl::job_snapshot},
        {kLine, &Impl::job_line},
        {kFrame, &Impl::job_frame},
        {kRemove, &Impl::job_remove},
        {kEnd, &Impl::job_end},
        {kSnapshotRaw, &Impl::job_snapshot_raw},
        {kCall, &Impl::job_call},
    };
    for (const auto &job : kJobs)
        if (job.kind == h.kind)
            return (this->*job.handler)(w, h, payload);
    return false;
}

void ReplayWriter::Impl::run()
{
    const uint64_t start_delay = env_delay_us("VOREL_DIAGNOSTICS_TEST_WRITER_START_DELAY_US");
    const uint64_t frame_delay = env_delay_us("VOREL_DIAGNOSTICS_TEST_WRITER_DELAY_US");
    if (start_delay)
        sleep_us(start_delay);

    WriterSegment w;
    w.frame_delay = frame_delay;
    w.side_suffix = format == Format::standard ? ".state" : ".sav";
    bool dirty = false;
    uint64_t last_flush = now_ns();

    for (;;) {
        uint64_t r = read_index.load(std::memory_order_relaxed);
        // stop must be read before published_index. In the other order the ring could look empty,
        // then a last record and the stop could arrive, and the thread would leave with that
        // record unperformed.
        bool stopping = stop.load(std::memory_order_acquire);
        uint64_t p = published_index.load(std::memory_order_acquire);
        if (r == p) {
            if (stopping)
                break;
            sleep_us(2000);
        } else {
            uint8_t hb[kHeader];
            copy_out(r, hb, kHeader);
            JobHeader h = decode(hb);
            uint64_t payload = (r + kHeader) % capacity;
            bool ok = h.payload_length <= capacity - kHeader - 1;
            int err = EIO;
            if (ok) {
                // Cleared so that an old error is not reported as the cause; a job that fails
                // without setting errno is reported as EIO.
                errno = 0;
                ok = perform(w, h, payload);
                err = errno ? errno : EIO;
            } else {
                // The length cannot be used, so the step below passes over the header only.
                h.payload_length = 0;
            }
            if (!ok) {
                // The debris goes before the failure is published: a producer that sees it finds
                // the folder as the failure left it.
                w.drop_unfinished();
                fail_write(err);
                // The failed record is passed before skip_queued starts. A failed call has already
                // freed its callable, and visiting it again would delete it twice.
                read_index.store((r + kHeader + h.payload_length) % capacity, std::memory_order_release);
                skip_queued();
                break;
            }
            // Moved only after the job is done, because handlers read directly from the ring; the
            // release store gives the space back to the producer. drain() also takes this as the
            // sign that the job has finished.
            read_index.store((r + kHeader + h.payload_length) % capacity, std::memory_order_release);
            dirty = w.files.segment != nullptr;
            // A begin alone leaves has_content false, so a segment holding only its header is
            // still treated as unfinished.
            if (dirty && (h.kind == kSnapshot || h.kind == kSnapshotRaw || h.kind == kLine || h.kind == kFrame))
                w.has_content = true;
        }
        // Flushes about every tenth of a second while something may be unwritten. The idle loop
        // passes here every 2 ms or so, so the last lines reach the file even when no new job
        // arrives.
        if (dirty && now_ns() - last_flush > 99999999ull) {
            errno = 0;
            if (!w.files.flush()) {
                // Saved before the cleanup, whose own file calls may change errno.
                const int err = errno ? errno : EIO;
                w.drop_unfinished();
                fail_write(err);
                skip_queued();
                break;
            }
            w.flushed();
            last_flush = now_ns();
            dirty = false;
        }
    }
    errno = 0;
    // Reached after a normal stop and after a failure. It closes a segment that had no end job, or
    // keeps what a failed one had already written; after a discard there is nothing left to close.
    if (w.files.close()) {
        w.flushed();
    } else {
        const int err = errno ? errno : EIO;
        w.drop_unfinished();
        fail_write(err);
    }
}

// ---- public producer interface ------------------------------------------------------------

ReplayWriter::ReplayWriter(Format format, uint64_t capacity)
{
    // Zero selects the default: the full maximum for the standard format and half of it for the
    // other two.
    if (capacity == 0)
        capacity = format == Format::standard ? kMaxCapacity : kMaxCapacity / 2;
    impl_ = std::make_unique<Impl>(format, capacity);
}

ReplayWriter::~ReplayWriter()
{
    if (impl_)
        shutdown();
}

std::unique_ptr<ReplayWriter> ReplayWriter::create(Format format) { return create_with_capacity(format, 0); }

std::unique_ptr<ReplayWriter> ReplayWriter::create_with_capacity(Format format, uint64_t capacity)
{
    // At least one byte more than a header, so that capacity - kHeader - 1 never wraps. At that
    // minimum only records without payload fit.
    if (capacity != 0 && (capacity < kHeader + 1 || capacity > kMaxCapacity))
        return nullptr;
    if (static_cast<uint32_t>(format) > 2)
        return nullptr;
    std::unique_ptr<ReplayWriter> writer;
    try {
        writer = std::make_unique<ReplayWriter>(format, capacity);
    } catch (...) {
        return nullptr;
    }
    Impl *impl = writer->impl_.get();
    try {
        // The thread uses the raw Impl pointer, which stays valid because the destructor joins the
        // thread before Impl is released.
        impl->thread = std::thread([impl] { impl->run(); });
    } catch (...) {
        writer->shutdown();
        return nullptr;
    }
    return writer;
}

bool ReplayWriter::begin(const std::string &path, const std::string &header, const std::vector<Sidecar> &file_sidecars,
                         const std::vector<Sidecar> &text_sidecars)
{
    Impl &m = *impl_;
    // Size checks first: an invalid request is invalid even on a stopping writer.
    uint64_t limit = m.capacity > kHeader ? m.capacity - kHeader - 1 : 0;
    bool fits = m.capacity > kHeader && file_sidecars.size() <= 0xFFFFFFFFull && text_sidecars.size() <= 0xFFFFFFFFull;
    uint64_t n = 0;
    auto add_string = [&](const std::string &s) {
        if (s.size() > 0xFFFFFFFFull)
            fits = false;
        // Each string costs 4 + its length, and the two counts cost 8. A 5-byte path and a 16-byte
        // header need 9 + 20 + 8 = 37 bytes; a sidecar with names of 3 and 4 bytes makes it 52.
        if (fits && !(add_within(&n, 4, limit) && add_within(&n, s.size(), limit)))
            fits = false;
    };
    add_string(path);
    add_string(header);
    if (fits && !add_within(&n, 8, limit))
        fits = false;
    for (const auto *list : {&file_sidecars, &text_sidecars})
        for (const Sidecar &s : *list) {
            if (!fits)
                break;
            add_string(s.source);
            add_string(s.target);
        }
    if (!fits) {
        m.set_state(2);
        return false;
    }
    if (m.stopped())
        return false;
    // Checked before the payload is built, to spare the work when the queue is full. The push
    // below repeats the check, and room can only have grown since, as only this side uses it up.
    if (m.free_space() < kHeader + n) {
        m.need = kHeader + n;
        return false;
    }
    std::vector<uint8_t> payload;
    payload.reserve(n);
    append_string(payload, path);
    append_string(payload, header);
    append_u32(payload, file_sidecars.size());
    append_u32(payload, text_sidecars.size());
    for (const auto *list : {&file_sidecars, &text_sidecars})
        for (const Sidecar &s : *list) {
            append_string(payload, s.source);
            append_string(payload, s.target);
        }
    JobHeader h;
    h.kind = kBegin;
    h.payload_length = n;
    Piece piece{payload.data(), payload.size()};
    if (!m.push(h, &piece, 1, kHeader + n))
        return false;
    // Set only once the record is in the queue; a refused begin leaves the previous setting.
    m.open = true;
    return true;
}

// True means queued, not written. A disk error shows up later through status().
bool ReplayWriter::line(const std::string &text) { return impl_->simple(kLine, true, text.data(), text.size(), 0); }

bool ReplayWriter::snapshot(const void *data, uint64_t size, char kind)
{
    return impl_->simple(kSnapshot, true, data, size, static_cast<uint8_t>(kind));
}

bool ReplayWriter::snapshot_raw(const void *data, uint64_t size)
{
    return impl_->simple(kSnapshotRaw, true, data, size, 0);
}

bool ReplayWriter::end()
{
    // When the queue is full the segment stays open, so end() can be called again.
    if (!impl_->simple(kEnd, true, nullptr, 0, 0))
        return false;
    impl_->open = false;
    return true;
}

bool ReplayWriter::remove(const std::string &path)
{
    // Needs no open segment. The removal is queued, so it happens after all jobs placed before it.
    return impl_->simple(kRemove, false, path.data(), path.size(), 0);
}

bool ReplayWriter::frame(uint64_t number, const Part *parts, uint32_t count)
{
    Impl &m = *impl_;
    if (!m.open || count > kMaxParts || (count > 0 && !parts)) {
        m.set_state(2);
        return false;
    }
    JobHeader h;
    h.kind = kFrame;
    h.part_count = count;
    h.frame_number = number;
    uint64_t limit = m.capacity > kHeader ? m.capacity - kHeader - 1 : 0;
    uint64_t total = 0;
    Piece pieces[kMaxParts];
    size_t np = 0;
    for (uint32_t i = 0; i < count; i++) {
        // The size and data of an unchanged part are ignored; the writer thread repeats the hash
        // it holds for that index.
        if (parts[i].unchanged) {
            h.unchanged_mask |= 1u << i;
            continue;
        }
        h.part_sizes[i] = parts[i].size;
        if (m.capacity <= kHeader || !add_within(&total, parts[i].size, limit)) {
            m.set_state(2);
            return false;
        }
        pieces[np++] = Piece{parts[i].data, parts[i].size};
    }
    if (m.stopped())
        return false;
    for (size_t i = 0; i < np; i++)
        if (pieces[i].size > 0 && !pieces[i].data) {
            m.set_state(2);
            return false;
        }
    h.payload_length = total;
    return m.push(h, pieces, np, kHeader + total);
}

bool ReplayWriter::post(Callable callable, uint64_t reserve)
{
    Impl &m = *impl_;
    const uint64_t record = kHeader + kCallHandleBytes; // 144
    if (!callable || m.capacity <= record || reserve > m.capacity - record - 1) {
        // Such a request can never fit. Free space is at most capacity - 1, so this makes status()
        // report behind, without ending the writer, until a later push succeeds.
        m.need = m.capacity;
        return false;
    }
    if (m.stopped())
        return false;
    if (m.free_space() < reserve + record) {
        m.need = reserve + record;
        return false;
    }
    // Ownership goes through the ring as a plain address. The room was checked just above and
    // cannot have shrunk, so push does not refuse here and the holder is not lost.
    Callable *holder = new Callable(std::move(callable));
    uint8_t handle[kCallHandleBytes];
    put_le(handle, reinterpret_cast<uintptr_t>(holder), 8);
    JobHeader h;
    h.kind = kCall;
    // The reserve is counted but never written: it holds ring space until the callable has run. A
    // reserve of 1000 occupies 1144 bytes.
    h.payload_length = reserve + kCallHandleBytes;
    Piece piece{handle, kCallHandleBytes};
    return m.push(h, &piece, 1, reserve + record);
}

void ReplayWriter::drain()
{
    Impl &m = *impl_;
    // Waits until the queued jobs have been performed, not until their bytes are flushed, and
    // gives up on any error state. It must not be called from a posted callable: read_index does
    // not move while that runs, so the wait would not end.
    while (m.read_index.load(std::memory_order_acquire) != m.published_index.load(std::memory_order_acquire) &&
           m.state.load(std::memory_order_acquire) == 0 && m.thread.joinable())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ReplayWriter::Status ReplayWriter::status() const
{
    uint32_t s = impl_->state.load(std::memory_order_acquire);
    if (s == 2)
        return Status::invalid;
    if (s == 3)
        return Status::failed;
    // Behind is not lasting: if 500 bytes were refused, the status returns to ok by itself once
    // 500 are free.
    return impl_->free_space() < impl_->need ? Status::behind : Status::ok;
}

const char *ReplayWriter::error() const
{
    switch (status()) {
    case Status::invalid:
        return kInvalidText;
    case Status::failed:
        // The text lives inside the writer, so the pointer ends with it.
        return impl_->failed_text[0] ? impl_->failed_text : kFailedText;
    case Status::behind:
        return kBehindText;
    default:
        return nullptr;
    }
}

uint64_t ReplayWriter::free_bytes() const { return impl_->free_space(); }

const char *ReplayWriter::shutdown()
{
    Impl &m = *impl_;
    if (!m.done) {
        m.stop.store(true, std::memory_order_release);
        // The thread performs everything already queued before it leaves, so this can take as long
        // as those writes do. After the join its data may be read here.
        if (m.thread.joinable())
            m.thread.join();
        // A writer that failed leaves the loop early, and calls queued after that still own memory
        // that has to be released.
        m.skip_queued();
        m.done = true;
    }
    uint32_t s = m.state.load(std::memory_order_acquire);
    // Being behind is not reported here; null means that no invalid request and no write failure
    // was recorded.
    return s == 2 ? kInvalidText : s == 3 ? (m.failed_text[0] ? m.failed_text : kFailedText) : nullptr;
}

} // namespace vorel::diagnostics
