// Fuzz target: the ZIP central-directory reader and the inflation of every entry it accepts.
#include "mods/package/runtime_inflate.h"
#include "mods/package/runtime_zip.h"
#include "mods/package/vmod_crc32.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> archive(data, data + size);
    std::vector<vorel::mods::ZipEntry> entries;
    std::string error;
    bool ok = vorel::mods::parse_zip(archive, entries, &error);
    if (!ok && error.empty())
        std::abort(); // a refusal always carries its message
    for (const auto &entry : entries) {
        if (!vorel::mods::safe_archive_name(entry.directory ? entry.name.substr(0, entry.name.size() - 1) : entry.name))
            std::abort(); // the reader never hands out an unsafe name
        // Inflate the entry's bytes wherever its central record points, bounded in size.
        uint64_t start = entry.local_header_offset + 30ull;
        if (entry.method != 8 || start > size || entry.uncompressed_size > (1u << 20))
            continue;
        size_t available = size - (size_t)start;
        size_t n = entry.compressed_size < available ? entry.compressed_size : available;
        std::vector<uint8_t> out;
        if (vorel::mods::inflate_deflate(data + start, n, entry.uncompressed_size, out) &&
            out.size() != entry.uncompressed_size)
            std::abort();
        (void)vmod_crc32_compute(out.data(), out.size());
    }
    return 0;
}
