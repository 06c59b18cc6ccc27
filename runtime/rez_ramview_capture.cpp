// Capture of the RAM code the interpreter runs, and the capture log merged across runs.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <new>
#include <unordered_map>
#include <vector>

#include "core/cpu6502.h"
#include "core/hw_machine.h"
#include "diagnostics/atomic_file.h"
#include "platform/pl_digest.h"
#include "platform/pl_file.h"
#include "runtime/rez_ramview.h"
#include "runtime/rez_ramview_internal.h"

namespace {

// Records the RAM code the interpreter runs and folds it into a text log that grows over runs.
// rez_ramview_interp takes one program counter at a time: add_insn stores the instruction, then
// add_pc ties it to a picture of its chunk. Volatile stores arrive through
// rez_ramview_capture_volatile. Both share s_capture, and nothing is recorded until
// rez_ramview_capture_start has made it. rez_ramview_capture_write merges the old log into a copy
// through the same add functions and renders that copy, so the live capture holds only what was
// recorded directly.
enum : uint32_t {
    CHUNK_BYTES = 1024,
    SNAP_BYTES = CHUNK_BYTES + 2, // the chunk plus two spill bytes
    SNAPS_MAX = 256,              // snapshots per chunk
    INSNS_MAX = 32768,            // instructions per index
    LOG_LIMIT = 256u << 20,       // largest log merged
};

// One distinct instruction at one index. Two entries of a list differ in length or in their first
// length bytes.
struct insn {
    uint8_t length; // 1..3
    uint8_t bytes[3];
    uint32_t count; // saturating
};

struct snapshot {
    uint8_t bytes[SNAP_BYTES];
    uint8_t ran[CHUNK_BYTES / 8]; // instruction starts seen in this snapshot
    uint32_t count;               // saturating
};

struct volatile_key {
    uint32_t image;
    uint16_t address;
    uint8_t value;
    bool operator==(const volatile_key &o) const
    {
        return image == o.image && address == o.address && value == o.value;
    }
};
struct volatile_hash {
    size_t operator()(const volatile_key &k) const
    {
        // The address moves up 8 bits so the value fills the low byte without overlap: address
        // 0x6001 and value 0x20 give 0x600120. Keys that collide are still told apart by
        // operator==.
        return (size_t)k.image * 0x9E3779B97F4A7C15ull ^ ((size_t)k.address << 8 | k.value);
    }
};

// Everything captured; the log writer merges a file into a copy of it.
struct capture {
    std::vector<std::vector<insn>> insns;                     // per index
    std::vector<std::vector<snapshot>> chunks;                // per chunk
    // volatile_at holds positions in this vector, so entries are appended and both containers are
    // cleared together. Removing or sorting entries here alone would leave the map pointing at the
    // wrong ones.
    std::vector<std::pair<volatile_key, uint32_t>> volatiles; // in first-seen order
    std::unordered_map<volatile_key, size_t, volatile_hash> volatile_at;
    uint32_t dropped = 0;
};

capture *s_capture = nullptr;

// Tests before adding, since the sum itself would wrap. With a = 0xFFFFFFFE and b = 3 the limit is
// 0xFFFFFFFC, a is above it, and the result stays at 0xFFFFFFFF.
uint32_t add_sat(uint32_t a, uint32_t b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

void drop(capture &c) { c.dropped = add_sat(c.dropped, 1); }

// Adds an instruction to an index's list; false when the list is full.
bool add_insn(capture &c, uint32_t index, uint8_t length, const uint8_t *bytes, uint32_t count)
{
    std::vector<insn> &list = c.insns[index];
    for (insn &entry : list) {
        if (entry.length == length && std::memcmp(entry.bytes, bytes, length) == 0) {
            entry.count = add_sat(entry.count, count);
            return true;
        }
    }
    // Tested after the search, so a full list still counts the instructions it already holds.
    if (list.size() >= INSNS_MAX)
        return false;
    // Capacity starts at two entries and doubles, which keeps the very many short lists small.
    if (list.capacity() == list.size())
        list.reserve(list.empty() ? 2 : list.size() * 2);
    insn entry{length, {0, 0, 0}, count};
    std::memcpy(entry.bytes, bytes, length);
    list.push_back(entry);
    return true;
}

// Whether the index's list holds two different instructions with this opcode (the program
// rewrites the operands there).
bool opcode_varies(const capture &c, uint32_t index, uint8_t opcode)
{
    int seen = 0;
    for (const insn &entry : c.insns[index])
        if (entry.bytes[0] == opcode && ++seen >= 2)
            return true;
    return false;
}

// Records that the instruction at index ran in its chunk. memory: the chunk's 1026 bytes for a
// new snapshot.
void add_pc(capture &c, uint32_t index, uint8_t length, const uint8_t *bytes, uint32_t count, const uint8_t *memory)
{
    std::vector<snapshot> &list = c.chunks[index / CHUNK_BYTES];
    const uint32_t offset = index % CHUNK_BYTES;
    // Where operands are rewritten, comparing them would cost a whole snapshot per operand value.
    // With A9 01 and A9 02 both listed at one index, a snapshot holding A9 there serves both. This
    // depends on add_insn having listed the instruction first.
    const bool opcode_only = opcode_varies(c, index, bytes[0]);
    // Newest first, so an instruction that looks the same in several snapshots is credited to the
    // latest one.
    for (size_t i = list.size(); i-- > 0;) {
        snapshot &snap = list[i];
        const bool same =
            opcode_only ? snap.bytes[offset] == bytes[0] : std::memcmp(snap.bytes + offset, bytes, length) == 0;
        if (same) {
            // One bit per chunk offset: offset 19 is bit 3 of byte 2. render reads the same
            // layout.
            snap.ran[offset / 8] |= (uint8_t)(1u << (offset % 8));
            snap.count = add_sat(snap.count, count);
            return;
        }
    }
    // The instruction itself is already in insns; only its link to a snapshot is lost and counted.
    if (list.size() >= SNAPS_MAX) {
        drop(c);
        return;
    }
    if (list.capacity() == list.size())
        list.reserve(list.empty() ? 2 : list.size() * 2);
    list.emplace_back();
    snapshot &snap = list.back();
    std::memcpy(snap.bytes, memory, SNAP_BYTES);
    std::memset(snap.ran, 0, sizeof snap.ran);
    snap.ran[offset / 8] = (uint8_t)(1u << (offset % 8));
    snap.count = count;
}

void add_volatile(capture &c, const volatile_key &key, uint32_t count)
{
    auto found = c.volatile_at.find(key);
    if (found != c.volatile_at.end()) {
        c.volatiles[found->second].second = add_sat(c.volatiles[found->second].second, count);
        return;
    }
    c.volatile_at.emplace(key, c.volatiles.size());
    c.volatiles.emplace_back(key, count);
}

// The static mapping of a log address into the index space (any board).
int64_t log_index(uint32_t address)
{
    if (address <= 0x7FF)
        return address;
    if (address >= 0x6000 && address <= 0xDFFF)
        return address - 0x5800;
    return -1;
}

// Hex text of 2 to 7 digits to 1..3 bytes; 0 when malformed.
unsigned parse_bytes(const char *text, uint8_t *out)
{
    const size_t n = std::strlen(text);
    if (n < 2 || n > 7)
        return 0;
    // All digits are checked before the first byte is written, so a malformed text leaves out
    // untouched.
    for (size_t i = 0; i < n; i++)
        if (pl_hex_digit(text[i]) < 0)
            return 0;
    const unsigned count = (unsigned)(n / 2);
    for (unsigned i = 0; i < count; i++)
        out[i] = (uint8_t)(pl_hex_digit(text[i * 2]) << 4 | pl_hex_digit(text[i * 2 + 1]));
    return count;
}

bool read_file(const char *path, std::string &out)
{
    out.clear();
    uint8_t *bytes = nullptr;
    size_t size = 0;
    if (pl_file_read_whole(path, 1, LOG_LIMIT, &bytes, &size) != PL_FILE_READ_OK)
        return false;
    out.assign(reinterpret_cast<const char *>(bytes), size);
    // The buffer belongs to this function after a successful read and is released once the string
    // has its copy.
    free(bytes);
    return true;
}

// One "code" line and its "data" line.
void merge_code(capture &c, const std::string &line, const std::string &next)
{
    unsigned address = 0, count = 0;
    char hash[16];
    int used = 0;
    // %n stores the column where the pc list begins and is not part of the result, hence 3. The
    // hash is only stepped over, as render computes it anew from the bytes.
    if (std::sscanf(line.c_str(), "code %x %15s %u%n", &address, hash, &count, &used) != 3)
        return;
    // Five characters of prefix and two digits for each of the 1026 bytes make exactly 2057
    // characters.
    if (next.size() != 5 + 2 * SNAP_BYTES || next.compare(0, 5, "data ") != 0)
        return;
    const int64_t base = log_index(address);
    // The address must be the start of a chunk, because the pcs below become offsets from it.
    if (base < 0 || base % CHUNK_BYTES != 0 || address > 0xFFFF)
        return;
    uint8_t memory[SNAP_BYTES];
    for (uint32_t i = 0; i < SNAP_BYTES; i++) {
        const int hi = pl_hex_digit(next[5 + i * 2]), lo = pl_hex_digit(next[6 + i * 2]);
        if (hi < 0 || lo < 0)
            return;
        memory[i] = (uint8_t)(hi << 4 | lo);
    }
    const char *p = line.c_str() + used;
    bool first = true;
    while (*p) {
        while (*p == ' ' || *p == ',')
            p++;
        if (!*p)
            break;
        char *end = nullptr;
        const unsigned long pc = std::strtoul(p, &end, 16);
        if (end == p)
            return;
        p = end;
        if (pc < address || pc - address >= CHUNK_BYTES)
            continue;
        const uint32_t offset = (uint32_t)(pc - address);
        // The length comes from the snapshot's own opcode byte, so add_pc compares the bytes that
        // were in memory at that time.
        const uint8_t length = cpu6502_op_length[memory[offset]];
        if (length == 0 || length > 3)
            continue;
        // Only the first accepted pc carries the count. A line with count 40 and three pcs must
        // add 40, not 120.
        add_pc(c, (uint32_t)base + offset, length, memory + offset, first ? count : 0, memory);
        first = false;
    }
}

void merge_file(capture &c, const char *path)
{
    std::string text;
    if (!read_file(path, text))
        return;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // Carriage returns are removed because the length test on data lines is exact.
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        lines.push_back(std::move(line));
        start = end + 1;
    }
    // Order matters: render writes insn lines before code lines, so opcode_varies already knows
    // the rewritten operands when merge_code calls add_pc. Data lines and # lines match no prefix
    // here and are passed over.
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &line = lines[i];
        if (line.compare(0, 5, "insn ") == 0) {
            unsigned address = 0, count = 0;
            char hex[16];
            if (std::sscanf(line.c_str(), "insn %x %15s %u", &address, hex, &count) != 3)
                continue;
            uint8_t bytes[3];
            const unsigned length = parse_bytes(hex, bytes);
            const int64_t index = address <= 0xFFFF ? log_index(address) : -1;
            if (!length || index < 0)
                continue;
            if (!add_insn(c, (uint32_t)index, (uint8_t)length, bytes, count))
                drop(c);
        } else if (line.compare(0, 9, "volatile ") == 0) {
            unsigned address = 0, value = 0, image = 0, count = 0;
            if (std::sscanf(line.c_str(), "volatile %x %x %x %u", &address, &value, &image, &count) != 4 ||
                address > 0xFFFF || value > 0xFF)
                continue;
            add_volatile(c, volatile_key{image, (uint16_t)address, (uint8_t)value}, count);
        } else if (line.compare(0, 5, "code ") == 0 && i + 1 < lines.size()) {
            merge_code(c, line, lines[i + 1]);
        }
    }
}

uint32_t fnv1a(const uint8_t *bytes, size_t length) { return pl_fnv1a32(bytes, length); }

void append(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string &out, const char *format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf reports the full length even when it cut the text, so the append is limited to the
    // 255 characters the buffer holds.
    if (n > 0)
        out.append(buffer, (size_t)n < sizeof buffer ? (size_t)n : sizeof buffer - 1);
}

// The log text of c; *insn_lines receives the number of "insn" lines.
std::string render(const capture &c, const char *program, uint32_t *insn_lines)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    append(out, "# RAM code that ran on the interpreter with no compiled view (cycle backend).\n");
    append(out,
           "# Written by %s --capture-log (merged across runs); game.toml [game] "
           "cycle_capture_file.\n",
           program ? program : "rez_interp");
    append(out, "# insn ADDR BYTES COUNT | code ADDR HASH COUNT PCS + data HEX (1026 bytes) | "
                "volatile ADDR VALUE IMAGE COUNT\n");
    uint32_t lines = 0;
    for (uint32_t index = 0; index < REZ_RAMVIEW_INDEX_SIZE; index++) {
        for (const insn &entry : c.insns[index]) {
            append(out, "insn %04X ", rez_ramview_index_address(index));
            for (unsigned i = 0; i < entry.length; i++)
                append(out, "%02X", entry.bytes[i]);
            append(out, " %u\n", entry.count);
            lines++;
        }
    }
    for (uint32_t chunk = 0; chunk < REZ_RAMVIEW_CHUNKS; chunk++) {
        const uint16_t first = rez_ramview_index_address(chunk * CHUNK_BYTES);
        for (const snapshot &snap : c.chunks[chunk]) {
            append(out, "code %04X %08X %u ", first, fnv1a(snap.bytes, SNAP_BYTES), snap.count);
            bool comma = false;
            for (uint32_t offset = 0; offset < CHUNK_BYTES; offset++) {
                if (!(snap.ran[offset / 8] & (1u << (offset % 8))))
                    continue;
                append(out, comma ? ",%04X" : "%04X", (unsigned)(first + offset));
                comma = true;
            }
            out += "\ndata ";
            for (uint32_t i = 0; i < SNAP_BYTES; i++) {
                out += hex[snap.bytes[i] >> 4];
                out += hex[snap.bytes[i] & 15];
            }
            out += '\n';
        }
    }
    for (const auto &entry : c.volatiles)
        append(out, "volatile %04X %02X %08X %u\n", entry.first.address, entry.first.value, entry.first.image,
               entry.second);
    // A # line, so the next merge does not read it back and drop counts do not add up across runs.
    if (c.dropped)
        append(out, "# %u captures dropped (too many snapshots of one chunk)\n", c.dropped);
    *insn_lines = lines;
    return out;
}

} // namespace

int rez_ramview_capture_start()
{
    // A second start keeps what has been captured so far.
    if (s_capture)
        return 1;
    capture *c = new (std::nothrow) capture;
    if (!c)
        return 0;
    try {
        c->insns.resize(REZ_RAMVIEW_INDEX_SIZE);
        c->chunks.resize(REZ_RAMVIEW_CHUNKS);
    } catch (...) {
        delete c;
        return 0;
    }
    // Published only once both vectors have their full size, since the add functions index them
    // without a bounds check.
    s_capture = c;
    return 1;
}

int rez_ramview_capturing() { return s_capture != nullptr; }

void rez_ramview_capture_clear()
{
    if (!s_capture)
        return;
    // Swapping with an empty vector gives the memory back, which clear() would not promise. The
    // outer vectors keep their size, so capture goes on at once.
    for (auto &list : s_capture->insns)
        std::vector<insn>().swap(list);
    for (auto &list : s_capture->chunks)
        std::vector<snapshot>().swap(list);
    s_capture->volatiles.clear();
    s_capture->volatile_at.clear();
    s_capture->dropped = 0;
}

uint32_t rez_ramview_capture_dropped() { return s_capture ? s_capture->dropped : 0; }

void rez_ramview_capture_volatile(uint32_t image_hash, uint16_t address, uint8_t value)
{
    if (!s_capture)
        return;
    try {
        add_volatile(*s_capture, volatile_key{image_hash, address, value}, 1);
    } catch (...) {
        drop(*s_capture);
    }
}

void rez_ramview_interp(uint16_t pc)
{
    // Counted whether or not capture is on.
    rez_ramview_stats[6]++;
    if (!s_capture)
        return;
    // Leaves out the 6502 stack page and the range between the internal RAM and 0x1FFF.
    if ((pc >= 0x100 && pc <= 0x1FF) || (pc >= 0x800 && pc <= 0x1FFF))
        return;
    const int64_t index = rez_ramview_capture_index(pc);
    if (index < 0)
        return;
    uint8_t bytes[3] = {0, 0, 0};
    if (!rez_debug_peek(pc, &bytes[0]))
        return;
    const uint8_t length = cpu6502_op_length[bytes[0]];
    if (length == 0 || length > 3)
        return;
    // The cast wraps the operand address, so an instruction at 0xFFFF continues at 0x0000.
    for (unsigned i = 1; i < length; i++)
        if (!rez_debug_peek((uint16_t)(pc + i), &bytes[i]))
            return;
    capture &c = *s_capture;
    try {
        // Has to come before add_pc, which asks opcode_varies about the list this call updates.
        if (!add_insn(c, (uint32_t)index, length, bytes, 1)) {
            drop(c);
            return;
        }
        // Rounds down to the start of the chunk: index 0xC05 gives 0xC00.
        const uint32_t chunk_index = (uint32_t)index / CHUNK_BYTES * CHUNK_BYTES;
        const uint16_t first = rez_ramview_index_address(chunk_index);
        uint8_t memory[SNAP_BYTES];
        // The two extra bytes let a three-byte instruction at offset 1023 be compared whole, as it
        // ends at offset 1025. Bytes that cannot be read are stored as zero.
        for (uint32_t i = 0; i < SNAP_BYTES; i++)
            if (!rez_debug_peek((uint16_t)(first + i), &memory[i]))
                memory[i] = 0;
        add_pc(c, (uint32_t)index, length, bytes, 1, memory);
    } catch (...) {
        drop(c);
    }
}

uint32_t rez_ramview_capture_write(const char *path, const char *program)
{
    if (!s_capture || !path || !*path)
        return 0xFFFFFFFFu;
    try {
        // A deep copy, so the counts read from the file do not flow back into the live capture.
        // Each write adds this run's counts to the log, so a second write to the same path counts
        // them again unless the capture was cleared between.
        capture merged = *s_capture;
        merge_file(merged, path);
        uint32_t lines = 0;
        const std::string text = render(merged, program, &lines);
        if (!vorel_atomic_file_store(path, text.data(), text.size()))
            return 0xFFFFFFFFu;
        return lines;
    } catch (...) {
        return 0xFFFFFFFFu;
    }
}
