// The mods screen's values and lists without drawing: integer option values, binding
// tokens, the package search, the features' order and the author line's pieces.
#include <SDL.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher/screens/mods/mod_options.h"
#include "launcher/screens/mods/mods_view.h"

namespace {

// Converts between the texts a provider hands out and the numbers, slots, labels and pieces the
// mods screen works with, without drawing and without state kept between calls. Bad input yields a
// usable value rather than an error: an unreadable integer becomes min, a missing binding slot
// becomes "none", an unknown token is its own label. Both searches lower their two sides through
// this helper, which changes A..Z alone, so other letters must match byte for byte.
std::string lowered(const char *text) {
  std::string out = text ? text : "";
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return out;
}

}  // namespace

// With bounds 0..255, "300" gives 255, while "12x", an empty text and a number too large for 64
// bits all give 0: text that fails to parse falls back to min, and a number out of bounds is
// clamped.
int64_t mod_integer_parse(const char *text, int64_t min, int64_t max) {
  if (max < min) max = min;
  int64_t value = min;
  if (text && *text) {
    // strtoll sets errno on overflow but does not clear it on success, so a stale value would make
    // a good number look bad.
    errno = 0;
    char *end = nullptr;
    long long parsed = strtoll(text, &end, 10);
    if (errno == 0 && end != text && *end == 0) value = parsed;
  }
  return std::clamp(value, min, max);
}

// The grid starts at min, not at zero: with min 2 and step 10, 37 has offset 35 and rest 5, giving
// 32. A max off the grid cannot be reached: 0..10 in steps of 4 ends at 8.
int64_t mod_integer_snap(int64_t value, int64_t min, int64_t max, int64_t step) {
  if (max < min) max = min;
  if (step < 1) step = 1;
  value = std::clamp(value, min, max);
  uint64_t offset = (uint64_t)value - (uint64_t)min;  // exact: value >= min
  uint64_t rest = offset % (uint64_t)step;
  return (int64_t)((uint64_t)value - rest);
}

// Counts how often scale can be divided by ten, rounding up, until it reaches 1: 25 goes to 3 and
// then 1, giving two decimals, enough to tell neighbouring steps of 1/25 apart. Adding the
// remainder test avoids the overflow that s + 9 could cause near the top of the range.
int mod_slider_decimals(int64_t scale) {
  int decimals = 0;
  for (int64_t s = scale; s > 1 && decimals < 9; s = s / 10 + (s % 10 != 0)) decimals++;  // ceil(s / 10)
  return std::max(decimals, 1);
}

// An empty token between commas keeps its place: "key:4,,mouse:1" gives "key:4", "none",
// "mouse:1". Spaces are not trimmed.
void mod_binding_split(const char *value, std::string slots[3]) {
  for (int i = 0; i < 3; i++) slots[i] = "none";
  const char *p = value ? value : "";
  for (int i = 0; i < 3 && *p; i++) {
    const char *comma = strchr(p, ',');
    size_t n = comma ? (size_t)(comma - p) : strlen(p);
    slots[i].assign(p, n);
    if (slots[i].empty()) slots[i] = "none";
    if (!comma) break;
    p = comma + 1;
  }
}

// Inner gaps must be written out, or later slots would move forward when split again: "none",
// "key:5", "none" becomes "none,key:5". Three unused slots give "none".
std::string mod_binding_join(const std::string slots[3]) {
  int last = 0;
  for (int i = 0; i < 3; i++)
    if (!slots[i].empty() && slots[i] != "none") last = i;
  std::string out = slots[0].empty() ? "none" : slots[0];
  for (int i = 1; i <= last; i++) out += "," + (slots[i].empty() ? std::string("none") : slots[i]);
  return out;
}

namespace {

// The number after a token's prefix when the rest is all digits, else -1.
long token_number(const std::string &token, const char *prefix) {
  size_t n = strlen(prefix);
  // At least one and at most six digits may follow the prefix; the upper limit keeps the sum below
  // from overflowing a long.
  if (token.compare(0, n, prefix) != 0 || token.size() == n || token.size() > n + 6) return -1;
  long v = 0;
  for (size_t i = n; i < token.size(); i++) {
    if (token[i] < '0' || token[i] > '9') return -1;
    v = v * 10 + (token[i] - '0');
  }
  return v;
}

}  // namespace

std::string mod_binding_label(const std::string &token) {
  if (token.empty() || token == "none") return "Add...";
  if (token == "wheel:up") return "Wheel up";
  if (token == "wheel:down") return "Wheel down";
  static const char *const kMouse[5] = {"Left mouse", "Middle mouse", "Right mouse", "Mouse X1", "Mouse X2"};
  long mouse = token_number(token, "mouse:");
  if (mouse >= 1 && mouse <= 5) return kMouse[mouse - 1];
  long key = token_number(token, "key:");
  // SDL has scancodes without a name; those fall through and show the raw token, as numbers
  // outside 1..511 do.
  if (key >= 1 && key <= 511) {
    const char *name = SDL_GetScancodeName((SDL_Scancode)key);
    if (name && *name) return name;
  }
  return token;
}

bool mod_text_matches(const char *query, const VorelLauncherCModPackage &package) {
  if (!query || !*query) return true;
  std::string hay = std::string(package.name) + " " + package.id + " " + package.author + " " + package.description;
  return lowered(hay.c_str()).find(lowered(query)) != std::string::npos;
}

// A strict ordering, as the sort needs: each test decides only when the two sides differ, and
// equal items give false. Returning ya or yd puts the item that lacks the special mark first.
bool mod_feature_less(const ModFeatureListItem &a, const ModFeatureListItem &b) {
  const VorelLauncherCModFeature &x = a.feature, &y = b.feature;
  bool xa = strcmp(x.group, "Advanced") == 0, ya = strcmp(y.group, "Advanced") == 0;
  if (xa != ya) return ya;
  if (int c = strcmp(x.group, y.group)) return c < 0;
  bool xd = strcmp(x.id, "debug-server") == 0, yd = strcmp(y.id, "debug-server") == 0;
  if (xd != yd) return yd;
  if (int c = strcmp(x.name, y.name)) return c < 0;
  if (int c = strcmp(x.package_id, y.package_id)) return c < 0;
  return strcmp(x.id, y.id) < 0;
}

std::vector<ModAuthorPiece> mod_author_pieces(const char *author, const VorelLauncherCModAuthorLink *links, int count) {
  std::vector<ModAuthorPiece> pieces;
  std::string text = author ? author : "";
  if (text.empty()) return pieces;
  count = links ? std::clamp(count, 0, 8) : 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t best = std::string::npos;
    int best_link = -1;
    for (int i = 0; i < count; i++) {
      // Fixed fields: read at most their size even when a provider left no terminator.
      std::string name(links[i].name, strnlen(links[i].name, sizeof links[i].name));
      if (name.empty() || !strnlen(links[i].url, sizeof links[i].url)) continue;
      size_t pos = text.find(name, at);
      // The strict comparison lets the lower link index win when two names start at the same
      // place.
      if (pos != std::string::npos && pos < best) {
        best = pos;
        best_link = i;
      }
    }
    if (best_link < 0) {
      pieces.push_back({text.substr(at), -1});
      break;
    }
    if (best > at) pieces.push_back({text.substr(at, best - at), -1});
    size_t len = strnlen(links[best_link].name, sizeof links[best_link].name);
    pieces.push_back({text.substr(best, len), best_link});
    // Names are non-empty here, so `at` moves forward each round and the loop ends. "Core and
    // Extra" with link 0 named "Extra" gives the plain piece "Core and " and then "Extra" with
    // link 0.
    at = best + len;
  }
  return pieces;
}

bool mod_resource_is_directory(const VorelLauncherCModResource &resource) {
  return strcmp(resource.kind, "directory") == 0 || strcmp(resource.kind, "folder") == 0;
}

std::vector<std::string> mod_split_patterns(const char *patterns) {
  std::vector<std::string> out;
  std::string all = patterns ? patterns : "";
  size_t at = 0;
  while (at <= all.size()) {
    size_t comma = all.find(',', at);
    if (comma == std::string::npos) comma = all.size();
    std::string piece = all.substr(at, comma - at);
    size_t b = piece.find_first_not_of(" \t"), e = piece.find_last_not_of(" \t");
    piece = b == std::string::npos ? std::string() : piece.substr(b, e - b + 1);
    if (!piece.empty()) out.push_back(piece);
    // For the last piece comma equals the size, so this steps past the end and stops the loop. "
    // *.bin, ,*.cue" yields "*.bin" and "*.cue".
    at = comma + 1;
  }
  return out;
}

// "*.bin,*.BIN,*.cue,*" becomes "File types: .bin, .cue (other filenames also shown)": duplicates
// are found without regard to case and the first spelling is kept. A list of bare wildcards reads
// as any file.
std::string mod_file_types_text(const char *patterns) {
  std::vector<std::string> shown, seen;
  bool any = false;
  for (std::string piece : mod_split_patterns(patterns)) {
    if (piece == "*" || piece == "*.*") {
      any = true;
      continue;
    }
    if (piece.size() > 1 && piece[0] == '*' && piece[1] == '.') piece.erase(0, 1);
    std::string key = lowered(piece.c_str());
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    shown.push_back(piece);
  }
  if (shown.empty()) return "File types: Any file";
  std::string text = "File types: ";
  for (size_t i = 0; i < shown.size(); i++) text += (i ? ", " : "") + shown[i];
  if (any) text += " (other filenames also shown)";
  return text;
}

bool mod_feature_search_match(const VorelLauncherCModFeature &f, const char *search) {
  if (!search || !*search) return true;
  // Fixed fields: read at most their size even when a row was not sealed.
  auto field = [](const auto &text) { return std::string(text, strnlen(text, sizeof text)); };
  std::string hay = field(f.name) + " " + field(f.id) + " " + field(f.group) + " " + field(f.author) + " " +
                    field(f.description) + " " + field(f.package_name) + " " + field(f.package_id) + " " +
                    field(f.status);
  // The maturity is stored as a number, so its badge word is added to make a search for
  // "experimental" or "developer" find the row.
  if (f.maturity == 1)
    hay += " EXPERIMENTAL";
  else if (f.maturity == 2)
    hay += " DEVELOPER";
  return lowered(hay.c_str()).find(lowered(search)) != std::string::npos;
}
