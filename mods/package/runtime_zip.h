// ZIP reader and extraction of the mod-package library. Archives are held whole in memory;
// only stored and deflated entries are read. Nothing here throws to the caller.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorel::mods {

// One entry of a parsed ZIP central directory.
struct ZipEntry {
    std::string name;                 // "\" turned into "/"; a directory keeps its trailing "/"
    uint16_t method = 0;              // 0 stored, 8 deflate
    uint32_t crc32 = 0;               // CRC-32 of the uncompressed data
    uint32_t compressed_size = 0;     // bytes
    uint32_t uncompressed_size = 0;   // bytes
    uint32_t local_header_offset = 0; // from the archive start
    bool directory = false;           // the name ended with "/"
};

constexpr size_t k_zip_max_entries = 4096;
constexpr uint64_t k_zip_max_expanded = 268435456; // 256 MiB
constexpr size_t k_zip_max_name = 512;             // bytes

// Reads the central directory of `archive`, appending its entries to `entries`. Refuses
// encryption, methods other than stored/deflate, unsafe or non-UTF-8 names, links, duplicate
// names (case-insensitive and normalisation-insensitive: name_key), more than 4096 entries and
// more than 256 MiB expanded. Names in its messages are sealed (sealed_name).
// On failure returns false, sets `error` (when given) and leaves the entries appended before
// the failing one. An archive with zero entries is valid.
bool parse_zip(const std::vector<uint8_t> &archive, std::vector<ZipEntry> &entries, std::string *error);

// Whether `name` is a safe relative archive path: 1..512 bytes of valid UTF-8, no leading
// "/" or "\", no drive, no control (C0, DEL, C1), bidirectional-control or " * : < > ? \ |
// characters, no empty, ".", ".." components, none ending in a blank or a point, and no reserved
// device stem.
bool safe_archive_name(const std::string &name);

// Whether text holds a character that changes how a name shows rather than what it says: a
// control character (U+0000..U+001F, DEL, U+0080..U+009F) or a bidirectional mark, embedding,
// override or isolate (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069). Bytes that are
// not UTF-8 are not looked at here.
bool hidden_name_character(const std::string &text);

// A name as it may stand in a message: printable characters as they are; control and
// bidirectional characters as <U+XXXX>, bytes that are not UTF-8 as <xNN>; cut to about 160
// bytes ("..." then follows). Never throws.
std::string sealed_name(const std::string &name);

// The key of the duplicate check: two names with one key are one file on some system (case
// folded and Unicode-normalised, pl_text_name_key); ASCII-lowered text when no key is made.
std::string name_key(const std::string &name);

// Whether an archive path component names a Windows device: its part before the first ".",
// lowercased, is con, prn, aux, nul, or com/lpt followed by one digit 1-9.
bool reserved_device_stem(const std::string &component);

// Whether `path` lies strictly below `root` after resolving both (root must exist; `path` may
// not exist yet). Root itself is not inside root. Never throws.
bool inside(const std::filesystem::path &root, const std::filesystem::path &path);

// Writes the entries from parse_zip of `archive` below `folder` (created with its parents):
// directories created, stored entries copied, deflated entries decoded, each checked against
// its CRC-32 before its file is written. Never writes through an existing link or outside
// `folder`. The first problem stops it with false and a message in `error` (when given);
// files written before stay where they are (the caller's business).
bool extract_zip(const std::vector<uint8_t> &archive, const std::vector<ZipEntry> &entries,
                 const std::filesystem::path &folder, std::string *error);

} // namespace vorel::mods
