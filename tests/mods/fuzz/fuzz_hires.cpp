// Fuzz target: the hires.txt reader of Mesen HD-pack imports. The first input byte decides which
// declared patch names count as existing files; the rest is the file's text.
#include "mods/nes/mod_runtime_internal.h"

#include <cstdlib>

namespace {

bool patch_exists(const std::string &name, void *user)
{
    const uint8_t rule = *static_cast<const uint8_t *>(user);
    return (name.size() + rule) % 3 != 0;
}

bool lower_hex40(const std::string &text) { return pelnor::lower_hex(text, 40); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    uint8_t rule = data[0];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    pelnor::ImportedHdPack imported;
    imported.patch = "stale";
    imported.supported_rom_sha1.push_back("stale");
    std::string error;
    const bool ok = pelnor::read_hires(text, imported, patch_exists, &rule, error);
    if (ok != error.empty())
        std::abort(); // a refusal always carries its message, a success none
    if (ok) {
        for (const std::string &sha1 : imported.supported_rom_sha1)
            if (!lower_hex40(sha1))
                std::abort(); // only 40 lower-case hex digits are kept
        if (imported.patch.empty() != imported.patch_sha1.empty())
            std::abort();
        if (!imported.patch.empty() && (!pelnor::package_relative_path(imported.patch) ||
                                        !lower_hex40(imported.patch_sha1) || !patch_exists(imported.patch, &rule)))
            std::abort(); // an accepted patch passed every rule
    }
    return 0;
}
