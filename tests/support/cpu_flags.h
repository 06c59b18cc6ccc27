// The processor's instruction-set features as the system's own processor report names them
// (/proc/cpuinfo), for checking what the program reads through other means.
#pragma once

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace cpu_flags {

// The words of the first "flags" (x86) or "Features" (ARM) line; empty when there is none.
inline std::set<std::string> reported()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.pop_back();
        if (key != "flags" && key != "Features")
            continue;
        std::set<std::string> words;
        std::istringstream rest(line.substr(colon + 1));
        for (std::string w; rest >> w;)
            words.insert(w);
        return words;
    }
    return {};
}

// The capability record's bit set of the reported features: 1 SSE2, 2 SSE3 ("pni"), 4 SSE4.1,
// 8 SSE4.2, 16 AVX, 32 AVX2, 64 NEON ("asimd").
inline unsigned bits(const std::set<std::string> &words)
{
    static const struct {
        const char *name;
        unsigned bit;
    } table[] = {{"sse2", 1}, {"pni", 2}, {"sse4_1", 4}, {"sse4_2", 8}, {"avx", 16}, {"avx2", 32}, {"asimd", 64}};
    unsigned out = 0;
    for (const auto &row : table)
        if (words.count(row.name))
            out |= row.bit;
    return out;
}

} // namespace cpu_flags
