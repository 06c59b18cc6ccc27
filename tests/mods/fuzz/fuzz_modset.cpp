// Fuzz target: the reader of a host's mod-set text (peer input). A readable text's canonical
// form must read back to the same lines.
#include "mods/nes/mod_runtime_internal.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<pelnor::SetLine> lines;
    if (!pelnor::parse_set(text, lines))
        return 0;
    std::string canonical;
    for (const pelnor::SetLine &line : lines) {
        if (line.package_id.empty() || line.feature_id.empty())
            std::abort(); // a readable line names a package and a feature
        canonical += line.package_id + "@" + line.version + "/" + line.feature_id;
        for (const auto &[id, value] : line.options) {
            if (id.empty())
                std::abort();
            canonical += " " + id + "=" + value;
        }
        canonical += "\n";
    }
    std::vector<pelnor::SetLine> again;
    if (!pelnor::parse_set(canonical, again) || again.size() != lines.size())
        std::abort();
    for (size_t i = 0; i < lines.size(); i++)
        if (again[i].package_id != lines[i].package_id || again[i].version != lines[i].version ||
            again[i].feature_id != lines[i].feature_id || again[i].options != lines[i].options)
            std::abort();
    return 0;
}
