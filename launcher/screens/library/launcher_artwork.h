// Cover and gallery artwork: the pictures of one disc's folder (named after its serial)
// under an artwork root, ordered so that the front cover comes first. UI thread or any
// thread (no shared state).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace launcher_artwork {

// The ordering class of a picture by its file name (ASCII case ignored): 0 when it contains
// "front", else 1 for "back", else 2 for "disc", else 3 (also for a path ending in a
// separator).
int rank(const std::filesystem::path &path);

// The picture files (.png, .jpg, .jpeg, .tga; regular files of at most 32 MiB, no symbolic
// links, no sub-folders) directly inside root / name, made absolute and normalised, sorted by
// rank and then by their UTF-8 texts in byte order. name must be 1..64 bytes of ASCII
// letters, digits, "-", "." and "_" not beginning with "."; any other name, a folder that
// cannot be opened or any failure gives an empty list. An error while walking keeps the
// files found before it.
std::vector<std::filesystem::path> scan(const std::filesystem::path &root, const std::string &name);

}  // namespace launcher_artwork
