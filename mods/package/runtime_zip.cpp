// ZIP central-directory reader, archive name rule and containment test.
#include "mods/package/runtime_zip.h"
#include "platform/pl_text.h"
#include "platform/pl_utf8.h"

#include <cstdio>

#include <set>

namespace vorel::mods {

namespace {

// Returns false so that a caller can set the message and leave in one statement; error may be
// null.
bool fail(std::string *error, const std::string &message)
{
    if (error)
        *error = message;
    return false;
}

uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t *p)
{
    // The bytes are widened before shifting, because a top byte of 0x80 or more shifted by 24
    // would not fit a signed int.
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

bool valid_utf8(const std::string &s)
{
    size_t i = 0, n = s.size();
    while (i < n) {
        uint8_t c = (uint8_t)s[i];
        if (c < 0x80) {
            i++;
            continue;
        }
        int more = 0;
        uint32_t cp = 0, min = 0;
        // The lead byte gives the number of continuation bytes, its own payload bits and the
        // smallest code point that needs this length. C3 A9 starts with cp = 3 and ends as 3 << 6
        // | 0x29 = 0xE9.
        if ((c & 0xE0) == 0xC0) {
            more = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // The last continuation byte sits at i + more, which has to be below n; the loop below
        // relies on it.
        if (i + (size_t)more >= n)
            return false;
        for (int k = 1; k <= more; k++) {
            uint8_t t = (uint8_t)s[i + k];
            if ((t & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (t & 0x3F);
        }
        // Refuses overlong forms, values past the Unicode range and surrogates. C0 AF would decode
        // to 0x2F, a "/" that a search for that byte misses.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += (size_t)more + 1;
    }
    return true;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// A negative value would count as hidden here, so both callers sort out decoding failures first.
bool hidden_code_point(int32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

} // namespace

bool hidden_name_character(const std::string &text)
{
    for (size_t i = 0; i < text.size();) {
        size_t used = 0;
        int32_t cp = pl_utf8_decode(text.data() + i, text.size() - i, &used);
        if (cp >= 0 && hidden_code_point(cp))
            return true;
        // Moves on by one byte when the decoder reports no length, so the loop ends on malformed
        // text too.
        i += used ? used : 1;
    }
    return false;
}

std::string sealed_name(const std::string &name)
{
    std::string out;
    for (size_t i = 0; i < name.size();) {
        // Tested before a piece is added, so the text can pass 160 by up to seven bytes before the
        // dots. Pieces are not split.
        if (out.size() >= 160) {
            out += "...";
            break;
        }
        size_t used = 0;
        int32_t cp = pl_utf8_decode(name.data() + i, name.size() - i, &used);
        char code[16];
        if (cp < 0) {
            // The cast to uint8_t stops a signed char from being extended, so byte 0xFF prints as
            // <xFF>.
            snprintf(code, sizeof code, "<x%02X>", (unsigned)(uint8_t)name[i]);
            out += code;
            i += 1;
            continue;
        }
        if (hidden_code_point(cp)) {
            snprintf(code, sizeof code, "<U+%04X>", (unsigned)cp);
            out += code;
        } else {
            out.append(name, i, used);
        }
        i += used;
    }
    return out;
}

std::string name_key(const std::string &name)
{
    // Sized from the archive name limit; parse_zip calls this after safe_archive_name has enforced
    // that limit.
    char key[k_zip_max_name * 4 + 16];
    if (pl_text_name_key(name.data(), name.size(), key, sizeof key) > 0)
        return key;
    std::string lowered = name;
    for (char &c : lowered)
        c = lower(c);
    return lowered;
}

// Takes a single component, not a path: "NUL.tar.gz" is reserved, "com10" is not.
bool reserved_device_stem(const std::string &component)
{
    std::string stem = component.substr(0, component.find('.'));
    for (char &c : stem)
        c = lower(c);
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul")
        return true;
    if (stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) && stem[3] >= '1' &&
        stem[3] <= '9')
        return true;
    return false;
}

// Judges the text alone and does not look at the disk, so links have to be dealt with separately,
// as op_asset does with canonical.
bool safe_archive_name(const std::string &name)
{
    if (name.empty() || name.size() > k_zip_max_name)
        return false;
    if (name[0] == '/' || name[0] == '\\')
        return false;
    if (name.size() >= 2 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')) &&
        name[1] == ':')
        return false;
    for (char ch : name) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the control test,
        // which would refuse UTF-8 names beyond ASCII.
        uint8_t c = (uint8_t)ch;
        if (c < 0x20 || c == 0x7F)
            return false;
        switch (c) {
        case '"':
        case '*':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
            return false;
        default:
            break;
        }
    }
    if (!valid_utf8(name) || hidden_name_character(name))
        return false;
    std::string rest = name;
    // One trailing slash marks a directory and is dropped. In "a//" a slash remains, so the last
    // component is empty and the name is refused.
    if (rest.back() == '/')
        rest.pop_back();
    size_t start = 0;
    for (;;) {
        // For "a/../b" the first pass takes "a" and sets start to 2; the second takes ".." and
        // refuses.
        size_t slash = rest.find('/', start);
        std::string comp = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (comp.empty() || comp == "." || comp == "..")
            return false;
        // Windows drops trailing blanks and points, so "a." and "a" would be the same file there.
        if (comp.back() == ' ' || comp.back() == '.')
            return false;
        if (reserved_device_stem(comp))
            return false;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return true;
}

// Reads the central directory without decompressing data, so the sizes and CRCs recorded here are
// what the archive declares.
bool parse_zip(const std::vector<uint8_t> &archive, std::vector<ZipEntry> &entries, std::string *error)
{
    const size_t size = archive.size();
    if (size < 22)
        return fail(error, "not a ZIP archive");
    const uint8_t *data = archive.data();
    // The end record is 22 bytes plus a comment of up to 65535, so it cannot start more than 65557
    // bytes before the end.
    size_t lowest = size >= 65557 ? size - 65557 : 0;
    size_t eocd = SIZE_MAX;
    for (size_t at = size - 22;; at--) {
        if (le32(data + at) == 0x06054B50u) {
            eocd = at;
            break;
        }
        // Leaves before the decrement; with lowest at 0, at would wrap round to a huge offset.
        if (at == lowest)
            break;
    }
    if (eocd == SIZE_MAX)
        return fail(error, "ZIP end record is missing");
    uint32_t count = le16(data + eocd + 10);
    uint64_t cd_size = le32(data + eocd + 12);
    uint64_t cd_offset = le32(data + eocd + 16);
    // Both values are held in 64 bits, so their sum cannot wrap and slip under size.
    if (count > k_zip_max_entries || cd_offset + cd_size > size)
        return fail(error, "ZIP central directory is invalid");
    std::set<std::string> seen;
    uint64_t total = 0;
    uint64_t at = cd_offset;
    for (uint32_t i = 0; i < count; i++) {
        // The fixed part of a record is 46 bytes and has to be inside the archive before its
        // fields are read; the three variable lengths are checked once known.
        if (at + 46 > size || le32(data + at) != 0x02014B50u)
            return fail(error, "ZIP entry record is invalid");
        const uint8_t *h = data + at;
        uint16_t flags = le16(h + 8);
        uint16_t method = le16(h + 10);
        if (flags & 1)
            return fail(error, "encrypted ZIP entries are not supported");
        if (method != 0 && method != 8)
            return fail(error, "ZIP compression method is not supported");
        uint64_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
        if (at + 46 + name_len + extra_len + comment_len > size)
            return fail(error, "ZIP entry name is truncated");
        ZipEntry entry;
        entry.name.assign(reinterpret_cast<const char *>(h + 46), (size_t)name_len);
        // Done before the tests below: safe_archive_name refuses a backslash, and a name ending in
        // one has to be recognised as a directory.
        for (char &c : entry.name)
            if (c == '\\')
                c = '/';
        entry.method = method;
        entry.crc32 = le32(h + 16);
        entry.compressed_size = le32(h + 20);
        entry.uncompressed_size = le32(h + 24);
        entry.local_header_offset = le32(h + 42);
        // Tested without the slash, so a directory "a/" and a file "a" get the same key and count
        // as duplicates.
        std::string tested = entry.name;
        if (!tested.empty() && tested.back() == '/') {
            entry.directory = true;
            tested.pop_back();
        }
        uint32_t attributes = le32(h + 38);
        // The upper 16 bits carry the Unix mode when the archive was made there: a link with mode
        // 0xA1FF gives 0xA1FF0000, whose top digit matches. The next test covers the Windows
        // reparse attribute.
        bool unix_link = (attributes & 0xF0000000u) == 0xA0000000u;
        bool reparse = (attributes & 0x400u) != 0;
        if (!safe_archive_name(tested) || unix_link || reparse)
            return fail(error, "unsafe ZIP path: " + sealed_name(entry.name));
        // One file on a system that ignores case or the form of accents ("é", "É", "e" + U+0301).
        if (!seen.insert(name_key(tested)).second)
            return fail(error, "duplicate ZIP path: " + sealed_name(tested));
        // Summed in 64 bits: 4096 entries of nearly 4 GiB stay far below overflow.
        total += entry.uncompressed_size;
        if (total > k_zip_max_expanded)
            return fail(error, "expanded archive exceeds the size limit");
        entries.push_back(std::move(entry));
        at += 46 + name_len + extra_len + comment_len;
    }
    return true;
}

bool inside(const std::filesystem::path &root, const std::filesystem::path &path)
{
    std::error_code ec;
    std::filesystem::path r = std::filesystem::canonical(root, ec);
    if (ec)
        return false;
    // Resolves the part that exists and normalises the rest, so a target can be tested before it
    // is created.
    std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
    if (ec)
        return false;
    std::filesystem::path rel = p.lexically_relative(r);
    if (rel.empty() || rel == ".")
        return false;
    // Below root /m, /m/a/b gives "a/b" and passes, while /n/x gives "../n/x" and fails. Comparing
    // components rather than text prefixes keeps /mods from passing as part of /m.
    return *rel.begin() != "..";
}

} // namespace vorel::mods
