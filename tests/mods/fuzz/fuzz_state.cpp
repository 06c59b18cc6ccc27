// Fuzz target: the state.toml reader. Whatever it reads must survive a write and a second read
// unchanged (the writer's quoting round-trips every value the reader accepts).
#include "mods/nes/mod_runtime_internal.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::map<std::string, pelnor::PackageSelection> first;
    pelnor::read_state_text(text, first);
    const std::string written = pelnor::state_text(first);
    std::map<std::string, pelnor::PackageSelection> second;
    pelnor::read_state_text(written, second);
    for (const auto &[id, selection] : first) {
        auto again = second.find(id);
        if (again == second.end() || again->second.version != selection.version)
            std::abort();
        for (const auto &[feature_id, feature] : selection.features) {
            auto f = again->second.features.find(feature_id);
            if (f == again->second.features.end() || f->second.enabled != feature.enabled ||
                f->second.values != feature.values)
                std::abort();
        }
    }
    if (pelnor::state_text(second) != written)
        std::abort(); // writing is stable after one round
    return 0;
}
