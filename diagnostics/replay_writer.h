// Replay writer: takes all replay file output off the thread that produces it.
//
// The producer turns each request into a job record in a bounded byte ring and returns at
// once; one writer thread takes the records in order and performs them on disk. The
// producer never blocks and takes no lock. A full ring makes the call return false and
// records how many bytes the refused job needed (status `behind`), so a caller can tell a
// writer that is behind from one that is broken (`invalid`, `failed`: final).
//
// Threads: exactly one producer thread calls every member (one call at a time); the writer
// thread runs the jobs, including posted callables, in queue order.
//
// Files per segment (path = the begin job's path): the segment file (the header, the
// caller's lines and the writer's "S" checkpoint and "H" frame-hash lines) and the side
// file (checkpoint bytes back to back; path + ".state" for `standard`, path + ".sav"
// otherwise). `rotating` keeps two earlier generations (".previous-1", ".previous-2") of
// replays whose first line is "GENESISREPLAY 1". Outputs never follow symbolic links.
//
// Test hooks (environment, read when the thread starts, decimal microseconds):
// "VOREL_DIAGNOSTICS_TEST_WRITER_START_DELAY_US" delays the first job,
// "VOREL_DIAGNOSTICS_TEST_WRITER_DELAY_US" delays every frame job.
#pragma once

#include <functional>
#include <memory>
#include <stdint.h>
#include <string>
#include <vector>

namespace vorel::diagnostics {

class ReplayWriter {
public:
    enum class Status : uint32_t { ok = 0, behind = 1, invalid = 2, failed = 3 };
    enum class Format : uint32_t { standard = 0, rotating = 1, short_hash = 2 };

    // One region of a frame job. An unchanged part repeats the hash it had in the previous
    // frame job of the segment and contributes no bytes.
    struct Part {
        const void *data;
        uint64_t size;
        bool unchanged;
    };

    // File sidecars: source is a file to copy, target the copy's path (a missing source is
    // skipped). Text sidecars: source holds the bytes, target the file that receives them.
    struct Sidecar {
        std::string source;
        std::string target;
    };

    using Callable = std::function<void()>;

    // Size of a job record's header in the ring.
    static constexpr uint64_t kHeaderBytes = 136;
    // Largest accepted capacity; 0 means the default (32 MiB standard, 16 MiB otherwise).
    static constexpr uint64_t kMaxCapacity = 33554432;

    // Builds a running writer (ring plus thread). Capacity 0 or 137..kMaxCapacity; null
    // for any other capacity or when the thread cannot start.
    static std::unique_ptr<ReplayWriter> create(Format format);
    static std::unique_ptr<ReplayWriter> create_with_capacity(Format format, uint64_t capacity);

    // Builds the state without a thread (create_with_capacity starts it). A capacity below
    // 137 makes every job invalid.
    ReplayWriter(Format format, uint64_t capacity);
    // Shuts down (queued jobs are finished first) and frees everything.
    ~ReplayWriter();
    ReplayWriter(const ReplayWriter &) = delete;
    ReplayWriter &operator=(const ReplayWriter &) = delete;

    // Producer operations: true when queued. A request that is malformed or too large for
    // the ring, or a data request without an open segment, makes the writer `invalid`; a
    // full ring returns false and makes the status `behind` until the room is there.
    bool begin(const std::string &path, const std::string &header, const std::vector<Sidecar> &file_sidecars,
               const std::vector<Sidecar> &text_sidecars);
    bool line(const std::string &text);                             // written as given
    bool snapshot(const void *data, uint64_t size, char kind);      // side file + "S" line
    bool snapshot_raw(const void *data, uint64_t size);             // side file only
    bool frame(uint64_t number, const Part *parts, uint32_t count); // "H" line, count <= 12
    bool end();                                                     // closes the segment's files
    bool remove(const std::string &path);                           // a missing file is fine
    // Runs callable on the writer thread after every earlier job, with the segment files
    // flushed so it sees their bytes on disk. reserve bytes of ring space are held with it.
    // An exception from the callable fails the writer. A callable that is never run (writer
    // failed or shut down first) is destroyed on the writer or the shutting-down thread.
    bool post(Callable callable, uint64_t reserve);

    // Waits until every queued job has run or the writer has stopped.
    void drain();
    Status status() const;
    // Text for the current status, null while `ok`.
    const char *error() const;
    uint64_t free_bytes() const;
    // Stops the thread after it has run the queue; returns the final error text or null.
    // May be called any number of times.
    const char *shutdown();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The replay hash: one-accumulator 64-bit hash over bytes fed in any pieces.
class ReplayHash {
public:
    void update(const void *data, uint64_t length);
    uint64_t finish() const;

private:
    uint64_t acc_ = 0x9E3779B185EBCA87ull;
    uint64_t total_ = 0;
    uint8_t tail_[8] = {};
    uint32_t tail_count_ = 0;
};

uint64_t replay_hash(const void *data, uint64_t length);

// FNV-1a, 32 bits (offset basis 0x811C9DC5, prime 0x01000193); seed chains pieces.
uint32_t fnv1a32(const void *data, uint64_t length, uint32_t seed = 0x811C9DC5u);

} // namespace vorel::diagnostics
