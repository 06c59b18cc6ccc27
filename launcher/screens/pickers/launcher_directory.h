// Folder links of the launcher screens: a folder path typed or chosen by the user is checked
// and turned into a "file:" URL, which the desktop's link opener shows in the file manager
// (the mods screen opens a mod's folder this way). Texts are UTF-8. UI thread only.
#pragma once

#include <filesystem>
#include <string>

// Checks a folder text and builds its URL. True with *url filled and *message empty; false
// with *url empty and *message one of "No folder selected.", "Invalid folder path: <why>",
// "The selected folder does not exist." or the operating system's own error text. The path
// is made absolute first (against the current folder). Never throws; null outputs are
// skipped.
bool launcher_directory_url(const char *folder, std::string *url, std::string *message);

// The "file:" URL of any path, made from its lexically normalised text: backslashes become
// "/", a network path ("\\server\share", "//server/share") becomes "file://server/share",
// every byte outside letters, digits, "-._~/" (and a drive letter's ":") is written as %XX.
std::string launcher_directory_path_url(const std::filesystem::path &path);

// The path's text as UTF-8 bytes ("" for an empty path). Throws the path library's
// conversion error where the text cannot be converted.
std::string launcher_directory_utf8_bytes(const std::filesystem::path &path);

// The opener a folder link hands its URL to: 1 when started. Default pl_os_open_url (the
// desktop's handler, started with the URL as its one argument, no shell); tests replace it.
using LauncherUrlOpener = int (*)(const char *url);
extern LauncherUrlOpener g_launcher_url_opener;

// Opens a folder in the desktop's file manager: checks it with launcher_directory_url and
// hands only the URL built from the checked path to g_launcher_url_opener. True when the
// opener started; false with *message filled ("The file manager could not be started." when
// the opener failed).
bool launcher_directory_open(const char *folder, std::string *message);
