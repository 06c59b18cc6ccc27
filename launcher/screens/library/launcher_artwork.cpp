// Finding and ordering the cover pictures of a disc's artwork folder.
#include "launcher/screens/library/launcher_artwork.h"

#include <stdint.h>

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Lists the picture files of one folder, front covers first, without letting an error escape to
// the caller. scan checks the folder name, walks the folder once and filters each entry with
// take_entry, then sorts by rank and path text. Names and extensions are compared in ASCII lower
// case, and paths pass through UTF-8 text on the way to the sort and back.
constexpr size_t kNameMax = 64;
constexpr uintmax_t kPictureBytesMax = 33554432;  // 32 MiB

std::string utf8_of(const fs::path &path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string ascii_lower(std::string text) {
  for (char &c : text) {
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  }
  return text;
}

// Separators are outside the accepted set and a leading dot is refused, so root / name stays one
// level below root: "AB-12.3" passes, while ".." and "a/b" do not.
bool name_allowed(const std::string &name) {
  if (name.empty() || name.size() > kNameMax || name[0] == '.') return false;
  for (char c : name) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool picture_extension(const fs::path &path) {
  std::string ext = ascii_lower(utf8_of(path.extension()));
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".tga";
}

// A regular file (not a link) with a picture extension and a readable size within the limit.
bool take_entry(const fs::directory_entry &entry) {
  std::error_code ec;
  // Links are tested first because is_regular_file follows them and would accept a link to a
  // picture.
  if (entry.is_symlink(ec) || ec) return false;
  if (!entry.is_regular_file(ec) || ec) return false;
  if (!picture_extension(entry.path())) return false;
  uintmax_t size = entry.file_size(ec);
  return !ec && size <= kPictureBytesMax;
}

}  // namespace

namespace launcher_artwork {

// The first match wins, so "Back_Front.png" gives 0 and "disc-back.jpg" gives 1.
int rank(const fs::path &path) {
  std::string name = ascii_lower(utf8_of(path.filename()));
  if (name.find("front") != std::string::npos) return 0;
  if (name.find("back") != std::string::npos) return 1;
  if (name.find("disc") != std::string::npos) return 2;
  return 3;
}

std::vector<fs::path> scan(const fs::path &root, const std::string &name) {
  std::vector<fs::path> found;
  try {
    if (!name_allowed(name)) return found;
    std::error_code ec;
    fs::path folder = fs::absolute(root / name, ec);
    if (ec) return found;
    folder = folder.lexically_normal();
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      // An error from increment ends the walk but keeps what was found; take_entry has its own
      // error code and merely skips its entry.
      if (ec) break;
      if (take_entry(*it)) found.push_back(it->path());
    }
    std::vector<std::pair<int, std::string>> keys;
    keys.reserve(found.size());
    for (const fs::path &p : found) keys.emplace_back(rank(p), utf8_of(p));
    // Pairs compare by rank, then by text: (2, "/a/disc.png"), (0, "/a/front.jpg") and (1,
    // "/a/back.png") end up as front, back, disc.
    std::sort(keys.begin(), keys.end());
    found.clear();
    for (const auto &k : keys) found.emplace_back(std::u8string((const char8_t *)k.second.data(), k.second.size()));
    return found;
  } catch (...) {
    return std::vector<fs::path>();
  }
}

}  // namespace launcher_artwork
