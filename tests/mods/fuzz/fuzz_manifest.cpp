// Fuzz target: the NES mod runtime's manifest.toml reader, fed in pieces whose size the first
// input byte picks, and the path and archive-name rules on the same bytes.
#include "mods/nes/mod_runtime_internal.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = 1 + data[0] % 64;
    const char *text = reinterpret_cast<const char *>(data + 1);
    const size_t length = size - 1;

    pelnor::Package package;
    pelnor::ManifestReader reader(package);
    for (size_t at = 0; at < length; at += piece)
        reader.feed(text + at, length - at < piece ? length - at : piece);
    const bool ok = reader.finish();
    if (!ok && reader.error.empty())
        std::abort(); // a refusal always carries its message
    if (ok && (package.format_version != 1 || !pelnor::valid_id(package.id) || package.targets.empty() ||
               package.features.empty() || !reader.error.empty()))
        std::abort(); // an accepted manifest passed the package checks
    if (ok) {
        for (const pelnor::Option &option : package.options)
            if (!pelnor::validate_option_value(option, option.default_value, nullptr))
                std::abort(); // every accepted default is a valid value
        for (const pelnor::HdPack &pack : package.hd_packs)
            if (pack.source.empty() && !pelnor::package_relative_path(pack.directory))
                std::abort();
    }

    const std::string bytes(text, length);
    (void)pelnor::package_relative_path(bytes);
    (void)pelnor::safe_archive_name(bytes);
    std::vector<std::string> list;
    (void)pelnor::parse_string_array(bytes, list);
    (void)pelnor::reference_parts(bytes, 2);
    return 0;
}
