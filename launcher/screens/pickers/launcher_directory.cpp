// Folder texts to "file:" URLs, and opening a checked folder through the platform's opener.
#include "launcher/screens/pickers/launcher_directory.h"

#include <string.h>

#include <system_error>

#include "platform/pl_os.h"

namespace fs = std::filesystem;

// Turns a folder text into a percent-encoded "file:" URL and hands it to a replaceable opener.
// launcher_directory_open first calls launcher_directory_url, which validates the text, makes it
// absolute and confirms it is a directory, and then has launcher_directory_path_url do the
// encoding. The opener is reached only after all those checks pass. Failures inside the URL step
// go through fail, which empties the URL so a caller cannot pick up a stale one.
LauncherUrlOpener g_launcher_url_opener = pl_os_open_url;

namespace {

bool fail(std::string *url, std::string *message, const std::string &text) {
  if (url) url->clear();
  if (message) *message = text;
  return false;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool url_safe(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string launcher_directory_utf8_bytes(const fs::path &path) {
  if (path.empty()) return std::string();
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string launcher_directory_path_url(const fs::path &path) {
  std::string t = launcher_directory_utf8_bytes(path.lexically_normal());
  // The unnormalised text is kept too, because normalising may fold two leading separators into
  // one and lose the sign of a network path.
  std::string o = launcher_directory_utf8_bytes(path);
  for (char &c : t) {
    if (c == '\\') c = '/';
  }
  if (o.size() >= 2 && is_separator(o[0]) && is_separator(o[1])) {
    // A network path keeps its two leading slashes whatever normalisation made of them.
    if (t.compare(0, 2, "//") != 0) t.insert(0, (!t.empty() && t[0] == '/') ? "/" : "//");
  }
  std::string url;
  if (t.empty()) return "file:///";
  if (t.compare(0, 2, "//") == 0)
    url = "file:";
  else if (t[0] == '/')
    url = "file://";
  else
    url = "file:///";
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < t.size(); i++) {
    // Unsigned, so that bytes from 0x80 up index kHex correctly: "é" is C3 A9 in UTF-8 and becomes
    // "%C3%A9".
    unsigned char c = (unsigned char)t[i];
    // Only a colon at index 1 with a slash after it stays: "C:/Games" keeps its colon, while "a:b"
    // becomes "a%3Ab".
    bool drive_colon = c == ':' && i == 1 && t.size() > 2 && t[2] == '/';
    if (url_safe(c) || drive_colon) {
      url += (char)c;
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

bool launcher_directory_url(const char *folder, std::string *url, std::string *message) {
  if (url) url->clear();
  if (message) message->clear();
  try {
    if (!folder || !*folder) return fail(url, message, "No folder selected.");
    size_t length = strlen(folder);
    // Must come before the cast to char8_t below, which declares the bytes to be UTF-8.
    if (!pl_os_utf8_valid(folder, length)) {
      std::error_code bad = std::make_error_code(std::errc::illegal_byte_sequence);
      return fail(url, message, "Invalid folder path: " + bad.message());
    }
    fs::path given(std::u8string((const char8_t *)folder, length));
    std::error_code ec;
    fs::path absolute = fs::absolute(given, ec);
    if (ec) return fail(url, message, ec.message());
    fs::file_status status = fs::status(absolute, ec);
    // A missing path, or one that runs through a plain file, falls to the simpler message below;
    // other errors, such as denied access, keep the system's text.
    if (ec && status.type() != fs::file_type::not_found && ec != std::errc::not_a_directory)
      return fail(url, message, ec.message());
    if (!fs::is_directory(status)) return fail(url, message, "The selected folder does not exist.");
    // Without a root name (POSIX paths) leading "//" is the root itself, not a server: the
    // URL is made from the normalised path so that "//home/x" does not name a host "home".
    fs::path shown = absolute;
    if (absolute.root_name().empty()) {
      std::string text = launcher_directory_utf8_bytes(absolute.lexically_normal());
      size_t slashes = 0;
      while (slashes < text.size() && text[slashes] == '/') slashes++;
      // Leaves exactly one leading slash: "//home/x" has two, so one is erased and "/home/x"
      // remains.
      if (slashes > 1) text.erase(0, slashes - 1);
      shown = fs::path(std::u8string((const char8_t *)text.data(), text.size()));
    }
    std::string made = launcher_directory_path_url(shown);
    if (url) *url = made;
    return true;
  } catch (const std::exception &e) {
    // Path construction and text conversion can throw; the exception becomes an ordinary failed
    // result here.
    return fail(url, message, e.what());
  } catch (...) {
    return fail(url, message, "The selected folder does not exist.");
  }
}

bool launcher_directory_open(const char *folder, std::string *message) {
  std::string url, why;
  if (!launcher_directory_url(folder, &url, &why)) {
    if (message) *message = why;
    return false;
  }
  // A null opener counts as one that failed to start.
  if (!g_launcher_url_opener || !g_launcher_url_opener(url.c_str())) {
    if (message) *message = "The file manager could not be started.";
    return false;
  }
  if (message) message->clear();
  return true;
}
