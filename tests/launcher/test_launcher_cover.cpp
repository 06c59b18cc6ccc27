// Cover art: serial and template rules, the picture check on PNG and JPEG headers, every state
// code of the fetch sequence through a scripted fetch function, and the background job.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/launcher_cover.h"
#include "platform/pl_clock.h"

namespace {

// Passes the template rules, and puts the serial right after the last slash, which Script::fetch
// depends on when it cuts the serial out of a URL.
const char k_template[] = "https://covers.example/v1/{serial}.png";

// Appends the value most significant byte first, as PNG stores its integers: 200 becomes 00 00 00
// C8.
void put32(std::string &s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += (char)(v >> shift);
}

// A PNG of the given size: signature, IHDR, a filler chunk and IEND (CRCs are not read).
std::string png(uint32_t w, uint32_t h, size_t filler = 1200, bool iend = true) {
  // The finished file is filler + 57 bytes long: 8 for the signature, 25 for IHDR, 12 around the
  // filler and 12 for IEND. The default gives 1,257 bytes, while a filler of 400 gives 457 and
  // falls under the size the check accepts.
  std::string s("\x89PNG\r\n\x1a\n", 8);
  put32(s, 13);
  s += "IHDR";
  put32(s, w);
  put32(s, h);
  // The explicit length keeps the zero bytes; built from the literal alone, the string would stop
  // after two characters and IHDR would be shorter than its declared 13.
  s += std::string("\x08\x02\0\0\0", 5);
  put32(s, 0);
  put32(s, (uint32_t)filler);
  s += "IDAT" + std::string(filler, 'p');
  put32(s, 0);
  // Without IEND the file still ends exactly on a chunk border, so the missing end chunk is the
  // only thing wrong with it.
  if (iend) {
    put32(s, 0);
    s += "IEND";
    put32(s, 0);
  }
  return s;
}

// Builds one marker segment. The length field counts its own two bytes but not the marker, so
// empty data gives FF E1 00 02 for marker E1, and 1,104 bytes of data give a length of 1,106,
// stored as 04 52.
std::string segment(uint8_t marker, const std::string &data) {
  std::string s = {'\xFF', (char)marker};
  size_t length = data.size() + 2;
  s += (char)(length >> 8);
  s += (char)length;
  return s + data;
}

// Frame data for a SOF segment. Height comes before width here, the reverse of png(), so swapped
// arguments would show up as swapped sizes in the picture check.
std::string sof_data(uint16_t h, uint16_t w, int components) {
  std::string d = {8, (char)(h >> 8), (char)h, (char)(w >> 8), (char)w, (char)components};
  // Three bytes for each component, with an explicit length because the last one is zero. The data
  // is thus 6 + 3 * components long and agrees with the component count, even for 0 or 5.
  for (int i = 0; i < components; i++) d += std::string("\x01\x11\x00", 3);
  return d;
}

// A JPEG: SOI, an APP0 padding the file past 1 KiB, the given middle, then SOF (optional).
std::string jpeg(const std::string &middle, uint8_t sof = 0xC0, uint16_t h = 80, uint16_t w = 100, int comps = 3) {
  std::string s = "\xFF\xD8";
  s += segment(0xE0, "JFIF" + std::string(1100, 'j'));
  s += middle;
  // Passing 0 as the marker leaves the frame out, so the scan that follows is reached with no size
  // known.
  if (sof) s += segment(sof, sof_data(h, w, comps));
  s += segment(0xDA, std::string(10, 's'));
  return s + "\xFF\xD9";
}

// Gives each test its own empty folder, so that files() shows exactly what the code under test
// left behind, including a forgotten partial download.
class LauncherCover : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    // Has to be a writable array: mkdtemp replaces the six X characters in place.
    char tmpl[] = "/tmp/cover_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // Recursive, because a test may leave a folder in here, as the refusal test does with
    // cover.png.
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // Replaces a file of the same name completely, so a short case keeps no tail of a longer one.
  // The temporary stream closes at the end of its statement, so the bytes are in the file before
  // the path is returned.
  std::string put(const std::string &name, const std::string &bytes) const {
    std::string p = dir + "/" + name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // A file that cannot be opened reads as an empty string, which equals neither the old nor the
  // new cover in the comparisons below.
  static std::string slurp(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
    // readdir gives no fixed order, so the names are sorted to make them comparable with a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The accepted spellings differ in letter case, in the separator (dash, underscore or none) and in
// a dot after the third digit, and all lead to the same form. A dot elsewhere, a doubled
// separator, surrounding blanks, path characters and bytes outside ASCII are refused.
TEST(LauncherCoverRules, SerialNormalForm) {
  struct Case {
    const char *text;
    const char *form;  // null: refused
  } cases[] = {
      {"SLUS-01234", "SLUS-01234"},
      {"slus_012.34", "SLUS-01234"},
      {"SlUs01234", "SLUS-01234"},
      {"SLUS_012.34", "SLUS-01234"},
      {"slus-01234", "SLUS-01234"},
      {"SCES-99999", "SCES-99999"},
      {"SLUS-0123", nullptr},
      {"SLUS-012345", nullptr},
      {"SLUS-01.234", nullptr},
      {"SLUS-0123.4", nullptr},
      {"SLUS-012..34", nullptr},
      {"SLUS-01234.", nullptr},
      {"SLUS--01234", nullptr},
      {"SLU-01234", nullptr},
      {"SLUS/01234", nullptr},
      {"../01234", nullptr},
      {"SLUS-01234/..", nullptr},
      {"1234567890", nullptr},
      {"\xC3\x84LUS-01234", nullptr},
      {"SLUS-0123\xD9\xA1", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
      {" SLUS-01234", nullptr},
      {"SLUS-01234 ", nullptr},
      {"SLUS.01234", nullptr},
  };
  for (const Case &c : cases) {
    // Filled beforehand so that a refusal has to clear the buffer; an untouched "junk" would fail
    // the comparison with the empty string.
    char out[16] = "junk";
    EXPECT_EQ(launcher_cover_serial(c.text, out), c.form ? 1 : 0) << (c.text ? c.text : "(null)");
    EXPECT_STREQ(out, c.form ? c.form : "") << (c.text ? c.text : "(null)");
  }
}

TEST(LauncherCoverRules, TemplateRules) {
  // 10 characters of scheme, host and slash, 381 of filler and 8 of token make 399, the longest
  // template accepted; one more character is refused.
  std::string long399 = "https://a/" + std::string(381, 'b') + "{serial}";  // 399 characters
  std::string long400 = long399 + "c";
  ASSERT_EQ(long399.size(), 399u);
  struct Case {
    std::string text;
    int ok;
  } cases[] = {
      {"https://covers.example/{serial}.jpg", 1},
      {"https://a.b/x_y-z/{serial}/{serial}.png", 1},
      {long399, 1},
      {long400, 0},
      {"https://covers.example:8443/{serial}.jpg", 0},
      {"https://covers.example/{serial}.jpg?size=big", 0},
      {"https://covers.example/a=b/{serial}", 0},
      {"https://covers.example/a&b/{serial}", 0},
      {"https://covers.example/%2e%2e/{serial}", 0},
      {"http://covers.example/{serial}.jpg", 0},
      {"HTTPS://covers.example/{serial}.jpg", 0},
      {"https://covers.example/cover.jpg", 0},  // no token
      {"https:///{serial}", 0},                 // no host letter after the scheme
      {"https://-x/{serial}", 0},
      {"https://x/{serial", 0},
      {"https://x/{SERIAL}", 0},
      {"https://x/ {serial}", 0},
      {"https://x/\"{serial}", 0},
      {"https://x/{serial}\n-o/tmp/x", 0},
      {"https://user@x/{serial}", 0},
      {"", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(launcher_cover_template_ok(c.text.c_str()), c.ok) << c.text;
  EXPECT_EQ(launcher_cover_template_ok(nullptr), 0);
  EXPECT_EQ(launcher_cover_fetch_offered(k_template, 0), 1);
  // A second argument of 1 withdraws the offer even though the template is good.
  EXPECT_EQ(launcher_cover_fetch_offered(k_template, 1), 0);
  EXPECT_EQ(launcher_cover_fetch_offered("https://x:1/{serial}", 0), 0);
}

TEST(LauncherCoverRules, UrlBuilding) {
  char url[64] = "junk";
  // Both tokens are replaced, and the serial is brought to its normal form first.
  EXPECT_EQ(launcher_cover_url("https://c.example/{serial}/{serial}.png", "slus_012.34", url, sizeof url), 1);
  EXPECT_STREQ(url, "https://c.example/SLUS-01234/SLUS-01234.png");
  // sizeof counts the terminator, so this holds the 32 characters of the URL and nothing more.
  char exact[sizeof "https://c.example/SLUS-01234.png"];
  EXPECT_EQ(launcher_cover_url("https://c.example/{serial}.png", "SLUS-01234", exact, sizeof exact), 1);
  // 32 bytes have room for the characters but not for the terminator. The call must refuse and
  // leave an empty string, not a cut URL.
  char short_by_one[sizeof exact - 1] = "junk";
  EXPECT_EQ(launcher_cover_url("https://c.example/{serial}.png", "SLUS-01234", short_by_one, sizeof short_by_one), 0);
  EXPECT_STREQ(short_by_one, "");
  strcpy(url, "junk");
  EXPECT_EQ(launcher_cover_url("https://c.example:1/{serial}", "SLUS-01234", url, sizeof url), 0);
  EXPECT_STREQ(url, "");
  // The refusal before this already emptied the buffer, so without a refill the next check would
  // pass even if the call wrote nothing.
  strcpy(url, "junk");
  EXPECT_EQ(launcher_cover_url(k_template, "../../etc", url, sizeof url), 0);
  EXPECT_STREQ(url, "");
}

TEST(LauncherCoverRules, StateTexts) {
  // The index is the state code used by the fetch and job tests below: 1 is running, 2 is saved, 3
  // to 9 are the ways to end without a cover. Codes 0 and 10 both have an empty text.
  const char *texts[] = {"",
                         "Fetching the cover...",
                         "Cover saved.",
                         "No cover for this disc at the source.",
                         "The cover could not be fetched (no network?).",
                         "The file that came back is not a picture.",
                         "This disc has no serial to look up.",
                         "This system has no curl to fetch the cover with.",
                         "The cover could not be saved in the game folder.",
                         "This game does not name a place to fetch covers from.",
                         ""};
  for (int code = 0; code <= 10; code++) EXPECT_STREQ(launcher_cover_state_text(code), texts[code]) << code;
  EXPECT_STREQ(launcher_cover_state_text(-1), "");
}

// The sizes probe both limits: 64 and 4096 pass, 32 and 4097 do not. Of the JPEG frame markers C0,
// C1 and C2 pass, C3 and C9 do not. The progressive case also puts markers without a length field
// (D0 and 01) and fill bytes before its frame, which a walk that expects a length after each
// marker would misread.
TEST_F(LauncherCover, PictureCheck) {
  std::string fill_loop;
  for (int i = 0; i < 5000; i++) fill_loop += "\xFF";
  // 4,100 empty but well-formed segments. jpeg() adds a good frame after them, so the refusal
  // comes from the limit on steps and not from a missing frame.
  std::string app_loop;
  for (int i = 0; i < 4100; i++) app_loop += segment(0xE1, "");
  // 3,045 bytes with an allowed size in the header and whole chunks; only the end chunk is
  // missing, so a check that trusted the header alone would accept it.
  std::string png_big_truncated = png(4096, 4096, 3000, false);
  struct Case {
    const char *name;
    std::string bytes;
    int ok, w, h;
  } cases[] = {
      {"PNG 200 x 300", png(200, 300), 1, 200, 300},
      {"PNG 64 x 4096", png(64, 4096), 1, 64, 4096},
      {"PNG 32 x 32", png(32, 32), 0, 0, 0},
      {"PNG 4097 wide", png(4097, 100), 0, 0, 0},
      {"PNG claiming 4096 x 4096, cut off", png_big_truncated, 0, 0, 0},
      {"PNG whose chunk runs past the end", png(100, 100).substr(0, 1100), 0, 0, 0},
      {"PNG of 500 bytes", png(100, 100, 400), 0, 0, 0},
      {"JPEG baseline", jpeg(""), 1, 100, 80},
      {"JPEG progressive after tables and restarts",
       jpeg(segment(0xC4, "huff") + segment(0xDB, "quant") + "\xFF\xD0\xFF\x01\xFF\xFF", 0xC2, 300, 200), 1, 200, 300},
      {"JPEG extended grey", jpeg("", 0xC1, 64, 64, 1), 1, 64, 64},
      {"JPEG lossless frame", jpeg("", 0xC3), 0, 0, 0},
      {"JPEG arithmetic frame", jpeg("", 0xC9), 0, 0, 0},
      {"JPEG with 5 components", jpeg("", 0xC0, 80, 100, 5), 0, 0, 0},
      {"JPEG with 0 components", jpeg("", 0xC0, 80, 100, 0), 0, 0, 0},
      {"JPEG zero-length segment", jpeg(std::string("\xFF\xE2\x00\x00", 4)), 0, 0, 0},
      {"JPEG one-byte length", jpeg(std::string("\xFF\xE2\x00\x01", 4)), 0, 0, 0},
      {"JPEG segment past the end", "\xFF\xD8" + segment(0xE0, std::string(1100, 'j')) + "\xFF\xE1\xFF\xFF", 0, 0, 0},
      {"JPEG endless fill bytes", "\xFF\xD8" + segment(0xE0, std::string(1100, 'j')) + fill_loop, 0, 0, 0},
      {"JPEG marker loop past 4096 steps", jpeg(app_loop), 0, 0, 0},
      {"JPEG scan before a frame", jpeg(segment(0xDA, "x"), 0), 0, 0, 0},
      {"JPEG end before a frame", jpeg("\xFF\xD9", 0xC0), 0, 0, 0},
      {"JPEG stuffed zero as marker", jpeg(std::string("\xFF\x00", 2)), 0, 0, 0},
      {"JPEG garbage between segments", jpeg("xx"), 0, 0, 0},
      {"JPEG height 0", jpeg("", 0xC0, 0, 100), 0, 0, 0},
      {"HTML page", "<html>" + std::string(2000, ' ') + "</html>", 0, 0, 0},
      {"empty", "", 0, 0, 0},
  };
  for (const Case &c : cases) {
    std::string p = put("pic", c.bytes);
    // Starting at -1 shows that a refusal sets both sizes to 0 and does not leave them untouched.
    int w = -1, h = -1;
    EXPECT_EQ(launcher_cover_check_file(p.c_str(), &w, &h), c.ok) << c.name;
    EXPECT_EQ(w, c.w) << c.name;
    EXPECT_EQ(h, c.h) << c.name;
  }
  // Over 8 MiB, a folder, a missing file.
  std::string big = png(200, 300, 8u << 20);
  // The file is 8 MiB + 57 bytes and otherwise well formed, so its length alone refuses it. The
  // size pointers may be null.
  EXPECT_EQ(launcher_cover_check_file(put("big", big).c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(launcher_cover_check_file(dir.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(launcher_cover_check_file((dir + "/none").c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(launcher_cover_check_file(nullptr, nullptr, nullptr), 0);
}

// A scripted source: per serial, the fetch result and the bytes it writes.
struct Script {
  struct Answer {
    // As used below: 0 is a delivered file, 1 not found, 2 a failure, 3 no tool. The bytes are
    // written whatever the result, so a failure can leave a partial file behind.
    int result;
    std::string bytes;  // written to the path when not empty
  };
  std::map<std::string, Answer> answers;  // by normal form
  std::vector<std::string> urls;          // every URL asked for, in order
  std::vector<std::string> paths;

  // Static so that it fits the plain callback type; the script travels in the user pointer. It
  // takes no lock, so when a job's worker calls it, the test may read the script only after the
  // job has ended.
  static int fetch(void *user, const char *url, const char *path) {
    Script *s = static_cast<Script *>(user);
    s->urls.push_back(url);
    s->paths.push_back(path);
    std::string u = url;
    // Ten characters after the last slash: ".../v1/SLUS-01234.png" gives "SLUS-01234".
    std::string serial = u.substr(u.rfind('/') + 1, 10);
    auto it = s->answers.find(serial);
    // A serial without a scripted answer counts as a 404, so the cases list only the serials that
    // behave differently.
    if (it == s->answers.end()) return LAUNCHER_COVER_FETCH_NOT_FOUND;
    if (!it->second.bytes.empty()) std::ofstream(path, std::ios::binary) << it->second.bytes;
    return it->second.result;
  }
};

// Serials are tried in order until a picture is saved (2) or the tool is missing. A failure (4) or
// a file that is no picture (5) is kept over a later 404 or missing tool, while a missing tool (7)
// replaces an earlier 404 (3). An unknown result such as 42 counts as a failure.
TEST_F(LauncherCover, FetchSequenceStateCodes) {
  const std::string good = png(200, 300), tiny(500, 'x'), small = png(32, 32), old = "old cover";
  const Script::Answer saved{0, good}, not_found{1, ""}, failed{2, ""}, no_tool{3, ""}, failed_with_file{2, "partial"},
      too_small{0, tiny}, too_few_pixels{0, small}, odd{42, ""};
  struct Case {
    const char *name;
    std::map<std::string, Script::Answer> answers;
    std::vector<const char *> serials;
    int state;
    const char *serial;  // saved serial
    // Calls expected of the fetch function. Invalid serials and repeats of the same normal form
    // cause none, so "SLUS_012.34" followed by "slus-01234" gives 1.
    size_t fetches;
  } cases[] = {
      {"picture", {{"SLUS-00001", saved}}, {"SLUS-00001"}, 2, "SLUS-00001", 1},
      {"same serial twice fetches once", {{"SLUS-01234", not_found}}, {"SLUS_012.34", "slus-01234"}, 3, "", 1},
      {"404 for every serial", {}, {"SLUS-00001", "SLUS-00002"}, 3, "", 2},
      {"failure then 404", {{"SLUS-00001", failed}}, {"SLUS-00001", "SLUS-00002"}, 4, "", 2},
      {"failure leaving a file", {{"SLUS-00001", failed_with_file}}, {"SLUS-00001"}, 4, "", 1},
      {"500 bytes", {{"SLUS-00001", too_small}}, {"SLUS-00001"}, 5, "", 1},
      {"32 x 32", {{"SLUS-00001", too_few_pixels}}, {"SLUS-00001"}, 5, "", 1},
      {"no picture then a picture",
       {{"SLUS-00001", too_small}, {"SLUS-00002", saved}},
       {"SLUS-00001", "SLUS-00002"},
       2,
       "SLUS-00002",
       2},
      {"no picture then 404", {{"SLUS-00001", too_small}}, {"SLUS-00001", "SLUS-00002"}, 5, "", 2},
      {"no picture then an invalid serial", {{"SLUS-00001", too_small}}, {"SLUS-00001", "bad"}, 5, "", 1},
      {"no tool", {{"SLUS-00001", no_tool}}, {"SLUS-00001", "SLUS-00002"}, 7, "", 1},
      {"failure then no tool",
       {{"SLUS-00001", failed}, {"SLUS-00002", no_tool}},
       {"SLUS-00001", "SLUS-00002"},
       4,
       "",
       2},
      {"no picture then no tool",
       {{"SLUS-00001", too_small}, {"SLUS-00002", no_tool}},
       {"SLUS-00001", "SLUS-00002"},
       5,
       "",
       2},
      {"404 then no tool", {{"SLUS-00002", no_tool}}, {"SLUS-00001", "SLUS-00002"}, 7, "", 2},
      {"unknown fetch result", {{"SLUS-00001", odd}}, {"SLUS-00001"}, 4, "", 1},
      {"only invalid serials",
       {},
       {"", "AB/12345", "../12345", "1234567890", "\xC3\x84LUS-01234", "SLUS-1234"},
       6,
       "",
       0},
      {"invalid serials are skipped", {{"SCES-00002", saved}}, {"../../x", "sces_000.02"}, 2, "SCES-00002", 1},
  };
  std::string dest = dir + "/cover.png";
  for (const Case &c : cases) {
    // Written again for each case, because a successful one replaces it; each failing case then
    // has to leave this old cover as it was.
    put("cover.png", old);
    Script script;
    script.answers = c.answers;
    char serial[16] = "junk";
    EXPECT_EQ(launcher_cover_fetch_sync(k_template, c.serials.data(), (int)c.serials.size(), dest.c_str(),
                                        Script::fetch, &script, serial),
              c.state)
        << c.name;
    EXPECT_STREQ(serial, c.serial) << c.name;
    EXPECT_EQ(script.urls.size(), c.fetches) << c.name;
    // Downloads go to a neighbouring name and not to the cover itself, which is how a failed or
    // refused download leaves the old cover whole.
    for (const std::string &p : script.paths) EXPECT_EQ(p, dest + ".part") << c.name;
    EXPECT_EQ(slurp(dest), c.state == 2 ? good : old) << c.name;
    // No ".part" file may remain, whether the download was taken over as the cover or thrown away.
    EXPECT_EQ(files(), std::vector<std::string>{"cover.png"}) << c.name;
  }
}

TEST_F(LauncherCover, FetchSequenceRefusals) {
  Script script;
  script.answers["SLUS-00001"] = {0, png(200, 300)};
  const char *serials[] = {"SLUS-00001"};
  std::string dest = dir + "/cover.png";
  // The folder, a slash and the filler add up to 1,025 characters whatever the length of the
  // temporary folder's name.
  std::string long_dest = dir + "/" + std::string(1024 - dir.size(), 'd');  // 1,025 characters
  ASSERT_EQ(long_dest.size(), 1025u);
  struct Case {
    const char *name;
    const char *template_url;
    const char *const *serials;
    int count;
    const char *dest;
    int state;
  } cases[] = {
      {"empty destination", k_template, serials, 1, "", 8},
      {"null destination", k_template, serials, 1, nullptr, 8},
      {"destination of 1,025 characters", k_template, serials, 1, long_dest.c_str(), 8},
      {"template with a port", "https://c.example:443/{serial}", serials, 1, dest.c_str(), 9},
      {"template with a query", "https://c.example/x?s={serial}", serials, 1, dest.c_str(), 9},
      {"plain http", "http://c.example/{serial}", serials, 1, dest.c_str(), 9},
      {"no template", nullptr, serials, 1, dest.c_str(), 9},
      {"no serial list", k_template, nullptr, 1, dest.c_str(), 6},
      {"count 0", k_template, serials, 0, dest.c_str(), 6},
      {"negative count", k_template, serials, -3, dest.c_str(), 6},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(launcher_cover_fetch_sync(c.template_url, c.serials, c.count, c.dest, Script::fetch, &script, nullptr),
              c.state)
        << c.name;
  }
  // One script is shared by all the rows, so this single check shows that none of the refusals
  // reached the fetch function.
  EXPECT_TRUE(script.urls.empty());
  EXPECT_EQ(files(), std::vector<std::string>{});

  // A destination that cannot be replaced (a folder): 8, and the download is not left behind.
  ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
  // Unlike the rows above, the arguments are good and the scripted picture is valid, so the
  // failure comes when the cover is to be put in place.
  EXPECT_EQ(launcher_cover_fetch_sync(k_template, serials, 1, dest.c_str(), Script::fetch, &script, nullptr), 8);
  EXPECT_EQ(files(), std::vector<std::string>{"cover.png"});
  struct stat st;
  ASSERT_EQ(stat(dest.c_str(), &st), 0);
  // files() lists names only, so the type is checked separately: the folder must not have been
  // replaced by a file.
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// The curl fetch refuses what its rules do not allow before any process starts.
TEST_F(LauncherCover, CurlFetchRefusesBadArguments) {
  if (!launcher_cover_tool_available()) GTEST_SKIP() << "no /usr/bin/curl (scripts/setup installs it)";
  // Present beforehand so that the listing at the end also shows that a refusal does not remove an
  // existing file.
  std::string path = put("work.part", "stale");
  std::string long_path = dir + "/" + std::string(1040 - dir.size() - 1, 'p');
  ASSERT_EQ(long_path.size(), 1040u);
  // 448 characters, all of them allowed ones, so only the length can be the reason to refuse it.
  std::string long_url = "https://" + std::string(440, 'u');
  struct Case {
    const char *url;
    const char *path;
  } cases[] = {
      {"http://127.0.0.1/x", path.c_str()},
      {"https://", path.c_str()},
      {"https://x/a?b", path.c_str()},
      {"https://x:1/a", path.c_str()},
      {"https://x/a b", path.c_str()},
      {"https://x/\"a", path.c_str()},
      {long_url.c_str(), path.c_str()},
      {"https://x/a", ""},
      {"https://x/a", long_path.c_str()},
      {nullptr, path.c_str()},
      {"https://x/a", nullptr},
  };
  // Each row spoils one argument and leaves the other good, so each refusal has a single cause.
  // All of them report 2, the general failure, including the null arguments.
  for (const Case &c : cases) EXPECT_EQ(launcher_cover_fetch_curl(nullptr, c.url, c.path), 2) << (c.url ? c.url : "");
  EXPECT_EQ(files(), std::vector<std::string>{"work.part"});  // nothing started, nothing written
}

// The job tests: the job is process-wide, so each waits for its job to end.
class LauncherCoverJob : public LauncherCover {};

// A scripted fetch that holds the worker until the test lets it go.
struct Gate {
  // Guards the three fields below, which the worker and the test both use.
  std::mutex lock;
  // Serves both directions: the worker announces that it has entered, and the test announces that
  // the gate is open. Each side therefore waits on its own flag and not on the wake-up alone.
  std::condition_variable changed;
  bool entered = false, open = false;
  int calls = 0;
  static int fetch(void *user, const char *, const char *path) {
    Gate *g = static_cast<Gate *>(user);
    std::unique_lock<std::mutex> hold(g->lock);
    g->calls++;
    g->entered = true;
    g->changed.notify_all();
    // The wait gives up the lock while it blocks, so the test can take it to open the gate. If the
    // gate is already open, it returns at once.
    g->changed.wait(hold, [g] { return g->open; });
    std::ofstream(path, std::ios::binary) << png(128, 128);
    return 0;
  }
};

// Returns the final state, or 1 when the time runs out, which then fails the caller's comparison.
// The serial pointer may be null.
int wait_for_job(char *serial) {
  int state = 1;
  for (int i = 0; i < 2000 && state == 1; i++) {  // at most 20 s
    state = launcher_cover_job_poll(serial);
    if (state == 1) pl_clock_sleep_ms(10);
  }
  return state;
}

TEST_F(LauncherCoverJob, RunsOnceAtATimeAndReportsOnce) {
  std::string dest = dir + "/cover.png";
  // Lives on the test's stack while the worker uses it, so the test must not return before the job
  // has ended.
  Gate gate;
  const char *serials[] = {"slus_012.34", "SLUS-01234", "sces-00001", "bad", "SLPS-00001", "SLPM-00001", "SLES-00001"};
  ASSERT_EQ(launcher_cover_job_start(k_template, serials, 7, dest.c_str(), Gate::fetch, &gate), 1);
  {
    std::unique_lock<std::mutex> hold(gate.lock);
    // Waits until the worker is inside the fetch; only then is the job certain to be still running
    // for the checks that follow.
    gate.changed.wait(hold, [&] { return gate.entered; });
  }
  // From here until the gate opens the checks are EXPECT and not ASSERT: a fatal failure would
  // return and destroy the gate under the waiting worker.
  EXPECT_EQ(launcher_cover_job_poll(nullptr), 1);
  EXPECT_EQ(launcher_cover_job_take_finished(), 0);
  // A second start while one runs is refused and changes nothing.
  Script other;
  const char *other_serials[] = {"SCUS-99999"};
  EXPECT_EQ(launcher_cover_job_start(k_template, other_serials, 1, (dir + "/other.png").c_str(), Script::fetch, &other),
            0);
  {
    std::lock_guard<std::mutex> hold(gate.lock);
    // Set under the lock, so the change cannot fall between the worker's test of the flag and its
    // going to sleep, where the wake-up would be lost.
    gate.open = true;
    gate.changed.notify_all();
  }
  char serial[16] = "junk";
  EXPECT_EQ(wait_for_job(serial), 2);
  EXPECT_STREQ(serial, "SLUS-01234");
  // The first serial already brings a picture, so the other valid ones are not asked for.
  EXPECT_EQ(gate.calls, 1);
  EXPECT_TRUE(other.urls.empty());
  // The finished report is handed out once and then gone, while the state itself can be polled
  // again and again.
  EXPECT_EQ(launcher_cover_job_take_finished(), 1);
  EXPECT_EQ(launcher_cover_job_take_finished(), 0);
  EXPECT_EQ(launcher_cover_job_poll(serial), 2);  // stays finished until the next start
  EXPECT_EQ(files(), std::vector<std::string>{"cover.png"});
}

TEST_F(LauncherCoverJob, CollectsFourDistinctSerials) {
  Script script;
  // Seven entries hold five distinct valid serials: the second repeats the first and "bad" is
  // refused.
  const char *serials[] = {"slus_012.34", "SLUS-01234", "sces-00001", "bad", "SLPS-00001", "SLPM-00001", "SLES-00001"};
  ASSERT_EQ(launcher_cover_job_start(k_template, serials, 7, (dir + "/c.png").c_str(), Script::fetch, &script), 1);
  // The script has no answers, so each serial gets a 404 and the job works through its whole list.
  EXPECT_EQ(wait_for_job(nullptr), 3);
  // The repeat and the invalid entry use up no place in the list of four; the fifth valid serial,
  // SLES-00001, is dropped.
  std::vector<std::string> expected = {
      "https://covers.example/v1/SLUS-01234.png", "https://covers.example/v1/SCES-00001.png",
      "https://covers.example/v1/SLPS-00001.png", "https://covers.example/v1/SLPM-00001.png"};
  EXPECT_EQ(script.urls, expected);
  EXPECT_EQ(launcher_cover_job_take_finished(), 1);
}

// A bad destination stops the job from starting at all. A bad template or an empty serial list
// still starts one, which then ends with the matching state code, so the caller learns of it by
// polling.
TEST_F(LauncherCoverJob, RefusalsAndStateCodes) {
  Script script;
  const char *serials[] = {"SLUS-00001"};
  std::string long_dest(1025, 'd');
  EXPECT_EQ(launcher_cover_job_start(k_template, serials, 1, nullptr, Script::fetch, &script), 0);
  EXPECT_EQ(launcher_cover_job_start(k_template, serials, 1, "", Script::fetch, &script), 0);
  EXPECT_EQ(launcher_cover_job_start(k_template, serials, 1, long_dest.c_str(), Script::fetch, &script), 0);

  // 10 + 390 + 8 characters, past the 399 a template may have, though its form is otherwise right.
  std::string long_template = "https://a/" + std::string(390, 'b') + "{serial}";  // 408 characters
  struct Case {
    const char *name;
    const char *template_url;
    int count;
    int state;
  } cases[] = {
      {"template with a port", "https://c.example:8443/{serial}", 1, 9},
      {"template of 408 characters", long_template.c_str(), 1, 9},
      {"no serials", k_template, 0, 6},
      {"404", k_template, 1, 3},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(
        launcher_cover_job_start(c.template_url, serials, c.count, (dir + "/c.png").c_str(), Script::fetch, &script), 1)
        << c.name;
    char serial[16] = "junk";
    EXPECT_EQ(wait_for_job(serial), c.state) << c.name;
    EXPECT_STREQ(serial, "") << c.name;
    // Takes each job's report before the next start, so that one job's report cannot be counted
    // for another.
    EXPECT_EQ(launcher_cover_job_take_finished(), 1) << c.name;
  }
  // Only the 404 row reaches the fetch function; the refused starts and the jobs ending in 9 or 6
  // never call it.
  EXPECT_EQ(script.urls.size(), 1u);
}

}  // namespace
