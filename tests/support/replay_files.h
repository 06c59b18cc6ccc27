// Replay segment files as the tests look at them: the segments in a folder, and a header value.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace rez_test {

// The ".cycreplay" files in dir, sorted by path (none when the folder does not exist).
inline std::vector<std::string> replay_segments(const std::string &dir)
{
    std::vector<std::string> out;
    if (!std::filesystem::exists(dir))
        return out;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        std::string p = e.path().string();
        if (p.size() > 10 && p.compare(p.size() - 10, 10, ".cycreplay") == 0)
            out.push_back(p);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The value of a header line "key value" in a segment's text, or "<none>".
inline std::string replay_header_value(const std::string &text, const std::string &key)
{
    size_t at = text.find("\n" + key + " ");
    if (at == std::string::npos)
        return "<none>";
    at += key.size() + 2;
    return text.substr(at, text.find('\n', at) - at);
}

} // namespace rez_test
