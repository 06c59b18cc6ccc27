// The moderation list: the file written byte for byte and read back by a fresh process, the
// reader's edge cases, ids and labels from other players that must not inject entries, the
// table limit, and saves that fail without losing the table or the old file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/vorel_moderation.h"
#include "platform/pl_file.h"
#include "platform/pl_process.h"

namespace {

struct Entry {
  std::string id, label;
  int level;
  bool operator==(const Entry &o) const { return id == o.id && label == o.label && level == o.level; }
};

// Reads the table by index, in table order. The buffers are larger than the longest id (39) and
// label (63) kept, so nothing is cut here.
std::vector<Entry> table() {
  std::vector<Entry> out;
  for (int i = 0; i < vorel_moderation_count(); i++) {
    char id[64], label[128];
    int level = -1;
    EXPECT_EQ(vorel_moderation_get(i, id, sizeof id, label, sizeof label, &level), 1);
    out.push_back({id, label, level});
  }
  return out;
}

// Joins the entries into one text, so a failed comparison prints both tables in readable form.
std::string describe(const std::vector<Entry> &entries) {
  std::string s;
  for (const Entry &e : entries) s += e.id + "|" + e.label + "|" + std::to_string(e.level) + "\n";
  return s;
}

// Compared byte for byte with what the writer puts out, so a change of wording there has to be
// repeated here.
const char k_header[] =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

// The moderation table belongs to the process and not to the fixture. Every test gets its own
// folder and must leave the table unloaded for the next one.
class VorelModeration : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/moderation_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // A test that stops early could leave a fault armed, which would then hit the saves of later
    // tests.
    pl_file_fault_clear();
    vorel_moderation_unload();
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string file() const { return dir + "/moderation.ini"; }
  // Binary mode keeps the bytes as they are. A missing file reads as an empty string.
  std::string read_file() const {
    std::ifstream f(file(), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // a load follows.
  void write_file(const std::string &text) const { std::ofstream(file(), std::ios::binary) << text; }
  // Counts everything but "." and "..", so a leftover temporary file raises the number.
  int files_in_dir() const {
    DIR *d = opendir(dir.c_str());
    if (!d) return -1;
    int n = 0;
    while (dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) n++;
    closedir(d);
    return n;
  }
};

// The writer's exact bytes; a fresh process then reads the same table back.
TEST_F(VorelModeration, FileIsWrittenExactlyAndReadBackByAFreshProcess) {
  // Loading also sets the folder that later changes are saved to, even when no file is there yet.
  vorel_moderation_load(dir.c_str());
  // The order of adding is mixed on purpose. The file groups by level, ignored first, and keeps
  // the table order within a section.
  EXPECT_EQ(vorel_moderation_set("acc-2", "Bob", VOREL_MODERATION_BLOCKED), 1);
  EXPECT_EQ(vorel_moderation_set("acc-1", "Alice", VOREL_MODERATION_IGNORED), 1);
  // A null label is stored as empty and written as "acc-3 = " with the blank kept.
  EXPECT_EQ(vorel_moderation_set("acc-3", nullptr, VOREL_MODERATION_IGNORED), 1);
  // Only the first equals sign separates id and label, so this label survives the round trip.
  EXPECT_EQ(vorel_moderation_set("acc-4", "Dana = the \xC3\xA9lite", VOREL_MODERATION_BLOCKED), 1);
  std::string expected = std::string(k_header) +
                         "\n[ignored]\nacc-1 = Alice\nacc-3 = \n"
                         "\n[blocked]\nacc-2 = Bob\nacc-4 = Dana = the \xC3\xA9lite\n";
  EXPECT_EQ(read_file(), expected);

  std::string out = dir + "/child.txt";
  // The child gets both paths through the environment it inherits.
  ASSERT_EQ(setenv("MODERATION_CHILD_DIR", dir.c_str(), 1), 0);
  ASSERT_EQ(setenv("MODERATION_CHILD_OUT", out.c_str(), 1), 0);
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  // readlink does not add a NUL, which is why one byte was kept free above.
  exe[n] = 0;
  const char *argv[] = {exe, "--gtest_filter=VorelModerationChild.ReadsTheFile", nullptr};
  int code = -1;
  int r = pl_process_run(exe, argv, nullptr, 60000, &code);
  // Removed before the checks that can end the test, so that ReadsTheFile still skips when it runs
  // in this process.
  unsetenv("MODERATION_CHILD_DIR");
  unsetenv("MODERATION_CHILD_OUT");
  ASSERT_EQ(r, PL_PROCESS_EXITED);
  EXPECT_EQ(code, 0);
  std::ifstream f(out, std::ios::binary);
  std::stringstream got;
  got << f.rdbuf();
  // Read back in file order: the sections group the levels.
  EXPECT_EQ(got.str(), "acc-1|Alice|1\nacc-3||1\nacc-2|Bob|2\nacc-4|Dana = the \xC3\xA9lite|2\n");
}

// Runs only as the child of the test above.
TEST(VorelModerationChild, ReadsTheFile) {
  const char *dir = getenv("MODERATION_CHILD_DIR");
  const char *out = getenv("MODERATION_CHILD_OUT");
  // In an ordinary run the variables are missing and there is nothing to read.
  if (!dir || !out) GTEST_SKIP() << "runs as the child of FileIsWrittenExactlyAndReadBackByAFreshProcess";
  vorel_moderation_load(dir);
  std::ofstream(out, std::ios::binary) << describe(table());
  vorel_moderation_unload();
}

TEST_F(VorelModeration, ReaderEdgeCases) {
  // An id may have 39 characters. The reader drops a longer one instead of cutting it, since a cut
  // id could match another player.
  std::string id39(39, 'k'), id40(40, 'm');
  std::string long_label(100, 'L');
  // "evil = 1" begins exactly at character 512. A reader that took long lines in pieces of 512
  // would see it as an entry of its own.
  std::string long_line = "long = " + std::string(505, 'a') + "evil = 1";  // 520 characters
  // The expected entries are in file order. A broken section line leaves no section open, so its
  // entries are ignored. The split-character row has 62 letters and a two-byte character: a cut at
  // 63 would leave half of it, so the label ends at 62. Control bytes make a key invalid but turn
  // into blanks in a label.
  struct Case {
    const char *name;
    std::string text;
    std::vector<Entry> expected;
  } cases[] = {
      {"capital section", "[Ignored]\na = x\n", {}},
      {"section with a comment", "[ignored] ; note\na = x\n", {}},
      {"section with trailing blanks", "[ignored] \t \na = x\n", {{"a", "x", 1}}},
      {"entries before any section", "a = x\n[blocked]\nb = y\n", {{"b", "y", 2}}},
      {"unknown section ends the last", "[blocked]\na = x\n[friends]\nb = y\n", {{"a", "x", 2}}},
      {"ids of 39 and 40 characters", "[ignored]\n" + id39 + " = x\n" + id40 + " = y\n", {{id39, "x", 1}}},
      {"no equals sign", "[ignored]\n  lonely  \n", {{"lonely", "", 1}}},
      {"blanks and CRLF", "[blocked]\r\n\t b \t=\t y y \r\n", {{"b", "y y", 2}}},
      {"label cut to 63", "[ignored]\nc = " + long_label + "\n", {{"c", std::string(63, 'L'), 1}}},
      {"label cut before a split UTF-8 character",
       "[ignored]\nu = " + std::string(62, 'e') + "\xC3\xA9\n",
       {{"u", std::string(62, 'e'), 1}}},
      {"comments and empty key", "[ignored]\n# a = 1\n; b = 2\n = 3\n\n", {}},
      {"duplicate id keeps the first", "[ignored]\nd = one\n[blocked]\nd = two\n", {{"d", "one", 1}}},
      {"control byte in a key", "[ignored]\na\x01z = x\n", {}},
      {"NUL and escape in a label",
       std::string("[ignored]\nn = a") + '\0' +
           "b\x1b"
           "c\n",
       {{"n", "a b c", 1}}},
      {"line longer than 511 characters is skipped whole", "[ignored]\n" + long_line + "\nok = 1\n", {{"ok", "1", 1}}},
      {"no final line end", "[blocked]\nlast = z", {{"last", "z", 2}}},
  };
  for (const Case &c : cases) {
    write_file(c.text);
    // Each load replaces the whole table, so nothing carries over from the previous row.
    vorel_moderation_load(dir.c_str());
    EXPECT_EQ(describe(table()), describe(c.expected)) << c.name;
  }
}

TEST_F(VorelModeration, SetEdgeCases) {
  vorel_moderation_load(dir.c_str());
  std::string id40(40, 'q');
  EXPECT_EQ(vorel_moderation_set(id40.c_str(), "long", VOREL_MODERATION_IGNORED), 1);
  // Setting an id cuts it to 39 characters, but a lookup does not, so the full 40 characters are
  // not found.
  EXPECT_EQ(vorel_moderation_level(std::string(39, 'q').c_str()), 1);
  EXPECT_EQ(vorel_moderation_level(id40.c_str()), 0);

  // Blocking an ignored id keeps its place and its label; the next save moves it.
  EXPECT_EQ(vorel_moderation_set("abc", "Ann", VOREL_MODERATION_IGNORED), 1);
  EXPECT_EQ(vorel_moderation_set("defgh", "Dee", VOREL_MODERATION_BLOCKED), 1);
  // An empty label does not erase the known one: "Ann" stays while the level changes to 2.
  EXPECT_EQ(vorel_moderation_set("abc", "", VOREL_MODERATION_BLOCKED), 1);
  std::vector<Entry> expected = {{std::string(39, 'q'), "long", 1}, {"abc", "Ann", 2}, {"defgh", "Dee", 2}};
  EXPECT_EQ(describe(table()), describe(expected));
  EXPECT_EQ(read_file(), std::string(k_header) + "\n[ignored]\n" + std::string(39, 'q') +
                             " = long\n\n[blocked]\nabc = Ann\ndefgh = Dee\n");
  // Blocked includes ignored, but not the other way round.
  EXPECT_EQ(vorel_moderation_is_ignored("abc"), 1);
  EXPECT_EQ(vorel_moderation_is_blocked("abc"), 1);
  EXPECT_EQ(vorel_moderation_is_blocked(std::string(39, 'q').c_str()), 0);

  char small[4] = "zzz";
  // The answer is the full length, 3 + 1 + 5 = 9, whatever fits. Four bytes hold "abc" and its
  // NUL, and the list is cut between ids.
  EXPECT_EQ(vorel_moderation_blocked_list(small, sizeof small), 9u);
  EXPECT_STREQ(small, "abc");
  char big[16];
  EXPECT_EQ(vorel_moderation_blocked_list(big, sizeof big), 9u);
  EXPECT_STREQ(big, "abc;defgh");
  EXPECT_EQ(vorel_moderation_blocked_list(nullptr, 0), 9u);
  // Three bytes cannot hold "abc" with its NUL. The list is then empty, because "ab" would name
  // someone else.
  char tiny[3] = "zz";
  EXPECT_EQ(vorel_moderation_blocked_list(tiny, sizeof tiny), 9u);
  EXPECT_STREQ(tiny, "");

  // Removing moves the last entry into the freed place; removing the unknown does nothing.
  EXPECT_EQ(vorel_moderation_set(std::string(39, 'q').c_str(), nullptr, 0), 1);
  // An index is therefore good only until the next removal: "defgh" was at 2 and is now at 0.
  expected = {{"defgh", "Dee", 2}, {"abc", "Ann", 2}};
  EXPECT_EQ(describe(table()), describe(expected));
  EXPECT_EQ(vorel_moderation_set("nobody", "x", 0), 0);
  // Levels outside 0..2 are refused.
  EXPECT_EQ(vorel_moderation_set("abc", "x", 3), 0);
  EXPECT_EQ(vorel_moderation_set("abc", "x", -1), 0);
  EXPECT_EQ(vorel_moderation_level(nullptr), 0);
  EXPECT_EQ(vorel_moderation_level(""), 0);
  EXPECT_EQ(vorel_moderation_level("ABC"), 0);  // ids compare exactly

  // The values set here must be gone after the failed call, which clears all its outputs when the
  // index is past the end.
  char id[8] = "x", label[8] = "x";
  int level = 9;
  EXPECT_EQ(vorel_moderation_get(2, id, sizeof id, label, sizeof label, &level), 0);
  EXPECT_STREQ(id, "");
  EXPECT_STREQ(label, "");
  EXPECT_EQ(level, 0);
  EXPECT_EQ(vorel_moderation_get(-1, nullptr, 0, nullptr, 0, nullptr), 0);
  // A short buffer gets a cut id, and the call still succeeds.
  EXPECT_EQ(vorel_moderation_get(0, id, 3, nullptr, 0, nullptr), 1);
  EXPECT_STREQ(id, "de");
}

// Names and ids come from other players: none of them may add or block anyone on the next load.
TEST_F(VorelModeration, OtherPlayersTextCannotInjectEntries) {
  vorel_moderation_load(dir.c_str());
  // Line ends in a label become blanks, and blanks at its ends are dropped. The would-be section
  // and entry stay on p1's own line.
  EXPECT_EQ(vorel_moderation_set("p1", "Mallory\n[blocked]\nx = y\r\n", VOREL_MODERATION_IGNORED), 1);
  EXPECT_EQ(vorel_moderation_set("p2", "\t =[ignored]= ", VOREL_MODERATION_IGNORED), 1);
  // Ids are refused and not cleaned, since a changed id would stand for another player. Written as
  // they are, "#a" would read back as a comment and "a=b" as the id "a".
  const char *refused[] = {"a\nb", "a\rb", "a=b", "[blocked]", "a[b", " a", "a ", "\ta", "#a", ";a", "a\x7f", "\n", ""};
  for (const char *id : refused) EXPECT_EQ(vorel_moderation_set(id, "x", VOREL_MODERATION_BLOCKED), 0) << id;
  EXPECT_EQ(vorel_moderation_set(nullptr, "x", VOREL_MODERATION_BLOCKED), 0);
  // The check has to come after the cut. The 39 characters kept are 38 letters and a blank, which
  // the reader would trim to a different id.
  std::string cut_to_blank = std::string(38, 'a') + "  tail";  // cut to 39 ends in a blank
  EXPECT_EQ(vorel_moderation_set(cut_to_blank.c_str(), "x", VOREL_MODERATION_BLOCKED), 0);

  // The table in memory proves little here; what matters is what the reader makes of the saved
  // file.
  vorel_moderation_load(dir.c_str());
  std::vector<Entry> expected = {{"p1", "Mallory [blocked] x = y", 1}, {"p2", "=[ignored]=", 1}};
  EXPECT_EQ(describe(table()), describe(expected));
  EXPECT_EQ(vorel_moderation_level("x"), 0);
  EXPECT_EQ(vorel_moderation_blocked_list(nullptr, 0), 0u);
}

TEST_F(VorelModeration, TableHoldsAtMost512Entries) {
  vorel_moderation_load(dir.c_str());
  for (int i = 0; i < 513; i++) {
    std::string id = "id" + std::to_string(i);
    // Entries 0 to 511 fill the table, and the one after that is refused with 0.
    EXPECT_EQ(vorel_moderation_set(id.c_str(), "n", VOREL_MODERATION_IGNORED), i < 512 ? 1 : 0);
  }
  EXPECT_EQ(vorel_moderation_count(), 512);
  EXPECT_EQ(vorel_moderation_level("id511"), 1);
  EXPECT_EQ(vorel_moderation_level("id512"), 0);
  // A known id needs no new place, so its level can still change in a full table.
  EXPECT_EQ(vorel_moderation_set("id0", "renamed", VOREL_MODERATION_BLOCKED), 1);  // changes still work

  // A file with 513 entries: the reader stops at 512.
  std::string text = "[blocked]\n";
  // The ids run from f0 to f512, so f511 is the last one that fits.
  for (int i = 0; i < 513; i++) text += "f" + std::to_string(i) + " = n\n";
  write_file(text);
  vorel_moderation_load(dir.c_str());
  EXPECT_EQ(vorel_moderation_count(), 512);
  EXPECT_EQ(vorel_moderation_level("f511"), 2);
  EXPECT_EQ(vorel_moderation_level("f512"), 0);
}

TEST_F(VorelModeration, SaveBeforeLoadWritesNothing) {
  // After an unload no folder is known, so there is nowhere to save to.
  vorel_moderation_unload();
  EXPECT_EQ(vorel_moderation_save(), -1);
  // The change still works in memory, and its answer does not report that nothing was saved.
  EXPECT_EQ(vorel_moderation_set("a", "x", VOREL_MODERATION_IGNORED), 1);
  EXPECT_EQ(vorel_moderation_level("a"), 1);
  EXPECT_EQ(files_in_dir(), 0);
}

// Failed saves keep the table and leave the old file whole, with no temporary file behind.
TEST_F(VorelModeration, FailedSavesKeepTheTableAndTheOldFile) {
  vorel_moderation_load(dir.c_str());
  ASSERT_EQ(vorel_moderation_set("keep", "K", VOREL_MODERATION_BLOCKED), 1);
  std::string before = read_file();
  // One fault for each step of a save: writing the new file, syncing it, and renaming it over the
  // old one.
  const int kinds[] = {PL_FILE_FAULT_WRITE, PL_FILE_FAULT_SYNC, PL_FILE_FAULT_RENAME};
  for (int kind : kinds) {
    pl_file_fault_set(kind, 0, 100);
    // The answer tells that the table changed, not that the save worked. The explicit save after
    // it is what reports the failure.
    EXPECT_EQ(vorel_moderation_set("new", "N", VOREL_MODERATION_IGNORED), 1) << kind;
    EXPECT_EQ(vorel_moderation_save(), -1) << kind;
    pl_file_fault_clear();
    EXPECT_EQ(read_file(), before) << kind;
    // The one file is moderation.ini itself.
    EXPECT_EQ(files_in_dir(), 1) << kind;
    EXPECT_EQ(vorel_moderation_level("new"), 1) << kind;
    // With the fault cleared this removal is saved, which brings the file back to the bytes in
    // "before" for the next round.
    EXPECT_EQ(vorel_moderation_set("new", nullptr, 0), 1);
  }
  // An ordinary save works again after the three failures.
  EXPECT_EQ(vorel_moderation_set("new", "N", VOREL_MODERATION_IGNORED), 1);
  EXPECT_NE(read_file(), before);
}

// A file that is there but cannot be read is never replaced by the (empty) table.
TEST_F(VorelModeration, UnreadableFileIsNeverOverwritten) {
  // A folder under the file's name exists but cannot be read as a file, whatever the user's
  // rights.
  ASSERT_EQ(mkdir(file().c_str(), 0700), 0);
  vorel_moderation_load(dir.c_str());
  EXPECT_EQ(vorel_moderation_set("a", "x", VOREL_MODERATION_IGNORED), 1);
  // The failed load must be remembered, or this save would replace contents that were never seen.
  EXPECT_EQ(vorel_moderation_save(), -1);
  struct stat st;
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // rmdir succeeds only on an empty folder, so nothing was written into it either.
  ASSERT_EQ(rmdir(file().c_str()), 0);

  // A small valid entry followed by 5 MiB of comment. The file is refused as a whole, so even the
  // entry at its front is not taken.
  std::string big = "[blocked]\nbig = 1\n" + std::string(5u << 20, '#');
  write_file(big);
  vorel_moderation_load(dir.c_str());
  EXPECT_EQ(vorel_moderation_count(), 0);
  EXPECT_EQ(vorel_moderation_set("a", "x", VOREL_MODERATION_IGNORED), 1);
  EXPECT_EQ(vorel_moderation_save(), -1);
  // The oversized file must keep its full length after both attempts to save.
  EXPECT_EQ(read_file().size(), big.size());
}

}  // namespace
