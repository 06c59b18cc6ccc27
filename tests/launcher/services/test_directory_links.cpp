// Folder links: folder texts checked and turned into file: URLs, compared with the examples
// and with Python's pathlib over random POSIX paths; opening goes only to checked folders.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/screens/pickers/launcher_directory.h"
#include "services/services_fixture.h"

namespace {

using namespace services_test;
namespace fs = std::filesystem;

// Takes the length from the string and goes through a u8string, so that on POSIX bytes that are no
// valid UTF-8, such as \x80\xff in the examples, reach the path unchanged and can be compared as
// %80%FF.
fs::path bytes_path(const std::string &text) {
  return fs::path(std::u8string((const char8_t *)text.data(), text.size()));
}

struct UrlCase {
  const char *path;
  const char *url;
};

TEST(LauncherDirectoryPathUrl, Examples) {
  // Both slash kinds separate, and two leading ones name a server. A drive letter keeps its colon
  // only when a separator follows: "C:\My Games" gives "C:/My%20Games", while "C:x" is taken as a
  // plain name and its colon becomes %3A. The path is normalised first, so "/a/./b/../c" ends as
  // "/a/c".
  const UrlCase cases[] = {
      {"C:\\My Games\\Saves", "file:///C:/My%20Games/Saves"},
      {"\\\\server\\share", "file://server/share"},
      {"//server/share", "file://server/share"},
      {"/home/user", "file:///home/user"},
      {"C:x", "file:///C%3Ax"},
      {"", "file:///"},
      {"/a b/100%/#1", "file:///a%20b/100%25/%231"},
      {"/\x80\xff/\x7f~", "file:///%80%FF/%7F~"},
      {"/a/./b/../c", "file:///a/c"},
  };
  for (const UrlCase &c : cases) EXPECT_EQ(launcher_directory_path_url(bytes_path(c.path)), c.url) << c.path;
}

TEST(LauncherDirectoryUrl, FoldersFilesAndBadTexts) {
  TempDir dir;
  write_text(dir.file("file.txt"), "x");
  std::string url, message;
  EXPECT_TRUE(launcher_directory_url(dir.path.c_str(), &url, &message));
  EXPECT_EQ(url, "file://" + dir.path);
  EXPECT_EQ(message, "");
  // POSIX treats a leading "//" as the root: the URL must not name a host.
  EXPECT_TRUE(launcher_directory_url(("//" + dir.path.substr(1)).c_str(), &url, &message));
  EXPECT_EQ(url, "file://" + dir.path);

  struct Bad {
    const char *text;
    const char *message;
  };
  // Named strings, because the table below keeps bare pointers into them.
  std::string file = dir.file("file.txt"), missing = dir.file("missing"), through_file = dir.file("file.txt/below");
  // A path below a regular file fails differently in the system (not a directory, rather than no
  // such entry), yet gives the same message as a missing folder.
  const Bad bad[] = {
      {nullptr, "No folder selected."},
      {"", "No folder selected."},
      {file.c_str(), "The selected folder does not exist."},
      {missing.c_str(), "The selected folder does not exist."},
      {through_file.c_str(), "The selected folder does not exist."},
  };
  for (const Bad &b : bad) {
    // Refilled for each row, so the last check shows that a refused folder clears the URL instead
    // of leaving the previous one.
    url = "stale";
    EXPECT_FALSE(launcher_directory_url(b.text, &url, &message)) << (b.text ? b.text : "(null)");
    EXPECT_EQ(message, b.message);
    EXPECT_EQ(url, "");
  }
  // Three ways to break UTF-8: a lead byte followed by "(" instead of a continuation byte, an
  // encoded surrogate (U+D800), and a byte that UTF-8 never uses.
  for (const char *text : {"/tmp/\xC3(", "/tmp/\xED\xA0\x80", "\xFF"}) {
    EXPECT_FALSE(launcher_directory_url(text, &url, &message));
    EXPECT_EQ(message.rfind("Invalid folder path: ", 0), 0u) << message;
    // Some detail must follow the prefix; its wording is left open.
    EXPECT_GT(message.size(), strlen("Invalid folder path: "));
    EXPECT_EQ(url, "");
  }
  EXPECT_FALSE(launcher_directory_url(nullptr, nullptr, nullptr));  // null outputs are skipped
}

TEST(LauncherDirectoryUrl, RelativeFolderIsMadeAbsolute) {
  TempDir dir;
  ASSERT_TRUE(make_dir(dir.file("sub dir")));
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  std::string url, message;
  // The result is held until the old working directory is back: the directory belongs to the whole
  // process, and later tests would otherwise run inside this temporary folder.
  bool ok = launcher_directory_url("sub dir", &url, &message);
  ASSERT_EQ(chdir(old), 0);
  EXPECT_TRUE(ok) << message;
  EXPECT_EQ(url, "file://" + dir.path + "/sub%20dir");
}

TEST(LauncherDirectoryUrl, UnreadableParentGivesTheSystemsMessage) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not hold for root";
  TempDir dir;
  ASSERT_TRUE(make_dir(dir.file("locked")));
  ASSERT_TRUE(make_dir(dir.file("locked/inner")));
  // Without search permission on the parent, looking up "inner" fails with "permission denied", so
  // the folder can be called neither present nor missing.
  chmod(dir.file("locked").c_str(), 0);
  std::string url, message;
  EXPECT_FALSE(launcher_directory_url(dir.file("locked/inner").c_str(), &url, &message));
  // Put back before the message is checked, so the tree can be entered again whatever the outcome.
  chmod(dir.file("locked").c_str(), 0755);
  EXPECT_EQ(message, std::make_error_code(std::errc::permission_denied).message());
}

// Random absolute POSIX paths against Python's PurePosixPath(...).as_uri(). Python keeps
// ".." where the lexical normalisation here resolves it, so both sides get normalised paths
// (posixpath.normpath on Python's side). Paths start with one "/" (two name a server), end in
// a name (normalisation keeps a trailing "/" here), and hold no backslash (a separator here).
TEST(LauncherDirectoryPathUrl, MatchesPythonPathlib) {
  // A fixed seed gives the same 3000 paths in each run, so a reported path number can be found
  // again. Plain remainders are used because the standard's distributions may differ between
  // libraries.
  std::mt19937 rng(20261217);
  const std::vector<std::string> pieces = {"a", "Zz", "09", " ", "%", "#", "~", "-_.", ":", "?", "&",
                                           "+", "=",  "@",  "!", "'", "(", ")", "[",   ";", ","};
  auto random_name = [&]() {
    // A name never starts with ":": after ".." steps "/:/x" would read as a drive letter.
    std::string name = pieces[rng() % 3];
    int parts = (int)(rng() % 4);
    for (int i = 0; i < parts; i++) {
      // About one part in four is a raw byte from 0x80 to 0xFF, so many names are not valid UTF-8
      // and must be escaped byte by byte.
      if (rng() % 4 == 0)
        name += (char)(0x80 + rng() % 0x80);
      else
        name += pieces[rng() % pieces.size()];
    }
    return name;
  };
  std::vector<std::string> paths;
  for (int i = 0; i < 3000; i++) {
    std::string p = "/" + random_name();
    int components = (int)(rng() % 6);
    for (int c = 0; c < components; c++) {
      // One to three slashes in a row, which normalisation has to fold into one.
      p += std::string(1 + rng() % 3, '/');
      switch (rng() % 6) {
        case 0:
          p += "..";
          break;
        case 1:
          p += ".";
          break;
        default:
          p += random_name();
      }
    }
    p += "/" + random_name();
    paths.push_back(p);
  }
  TempDir dir;
  std::string list;
  static const char kHex[] = "0123456789abcdef";
  for (const std::string &p : paths) {
    // Hex carries bytes of any value through a text file: "/a" becomes "2f61". The unsigned type
    // matters, since a negative char would index before the start of kHex.
    for (unsigned char c : p) {
      list += kHex[c >> 4];
      list += kHex[c & 15];
    }
    list += "\n";
  }
  write_text(dir.file("paths.txt"), list);
  // os.fsdecode keeps undecodable bytes as surrogate escapes, and as_uri turns them back into the
  // same bytes before quoting, so both sides escape identical input.
  std::string out = run_python(dir,
                               "import os, pathlib, posixpath, sys\n"
                               "for line in open(sys.argv[1]):\n"
                               "    p = os.fsdecode(bytes.fromhex(line.strip()))\n"
                               "    print(pathlib.PurePosixPath(posixpath.normpath(p)).as_uri())\n",
                               "'" + dir.file("paths.txt") + "'");
  std::istringstream lines(out);
  std::string want;
  size_t i = 0, mismatches = 0;
  while (std::getline(lines, want) && i < paths.size()) {
    std::string got = launcher_directory_path_url(bytes_path(paths[i]));
    // The counter moves only on a mismatch; the first five are printed and the rest are just
    // counted.
    if (got != want && ++mismatches <= 5) ADD_FAILURE() << "path " << i << ": " << got << " != " << want;
    i++;
  }
  // Catches a script that stopped early, which would otherwise pass with few or no comparisons;
  // the start of its output is shown as a hint.
  EXPECT_EQ(i, paths.size()) << out.substr(0, 400);
  EXPECT_EQ(mismatches, 0u);
}

// The opener is a plain function that receives only the URL, so the record has to live outside the
// test.
std::vector<std::string> g_opened;
int recording_opener(const char *url) {
  g_opened.push_back(url);
  return 1;
}
int failing_opener(const char *) { return 0; }

TEST(LauncherDirectoryOpen, OnlyCheckedFoldersReachTheOpener) {
  TempDir dir;
  write_text(dir.file("file.txt"), "x");
  LauncherUrlOpener saved = g_launcher_url_opener;
  g_launcher_url_opener = recording_opener;
  g_opened.clear();
  // Filled beforehand to show that success empties the message.
  std::string message = "stale";
  EXPECT_TRUE(launcher_directory_open(dir.path.c_str(), &message));
  EXPECT_EQ(message, "");
  EXPECT_FALSE(launcher_directory_open(dir.file("file.txt").c_str(), &message));
  EXPECT_EQ(message, "The selected folder does not exist.");
  EXPECT_FALSE(launcher_directory_open("-x\xC3", &message));
  EXPECT_FALSE(launcher_directory_open(nullptr, &message));
  // One accepted folder and three refused texts leave exactly one entry: the refusals never
  // reached the opener.
  ASSERT_EQ(g_opened.size(), 1u);
  EXPECT_EQ(g_opened[0], "file://" + dir.path);
  // The folder still passes the check here; the opener's 0 alone causes the failure and its
  // separate message.
  g_launcher_url_opener = failing_opener;
  EXPECT_FALSE(launcher_directory_open(dir.path.c_str(), &message));
  EXPECT_EQ(message, "The file manager could not be started.");
  g_launcher_url_opener = saved;
}

}  // namespace
