// The keyboard-profile library: folder rules, names, listing, save/load/rename/delete results,
// the generic file format and the in-use cache. A small fake adapter (two players, three keys,
// two slots) stands for a console.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "binds_fixture.h"
#include "launcher/binds/kb_profiles.h"
#include "platform/pl_digest.h"
#include "platform/pl_file.h"

using binds_test::TempDir;

namespace {

// Indexed by player, key and slot. The fake adapter's get and apply work on this one table, so a
// test changes "the console's keys" by writing here, and defaults() must put it back before the
// next test relies on it.
int g_keys[2][3][2];
// Never reset; a test takes the difference between two readings to learn how many cells the
// library asked for.
int g_gets = 0;
const char *const kNames[3] = {"up", "fire", "jump"};

int fake_get(const VuiKbpAdapter *, const char *, int player, int key, int slot) {
  ++g_gets;
  return g_keys[player][key][slot];
}
// Player 0 gets the codes 4, 5 and 6 for up, fire and jump, and player 1 gets 14, 15 and 16. The
// alternate slot starts unbound (0).
int fake_def(const VuiKbpAdapter *, int player, int key, int slot) {
  return slot ? 0 : 4 + player * 10 + key;  // A.., N..
}
// values is a flat array with the slots of one key side by side: with two slots, fire's alternate
// is values[1 * 2 + 1], that is values[3]. With one slot the index is just the key, and the second
// column of g_keys is set to 0 instead of being read past the row.
void fake_apply(const VuiKbpAdapter *a, const char *, int player, const int *values) {
  for (int k = 0; k < 3; ++k)
    for (int s = 0; s < 2; ++s) g_keys[player][k][s] = s < a->slots ? values[k * a->slots + s] : 0;
}

// The empty initialiser leaves the folder fields dir_env and dir_rel unset, so the shared folder
// rules apply until a test fills them. The slot count and system key can be varied: 3 slots makes
// an adapter the library refuses, and "snes" turns on the mouse key names.
VuiKbpAdapter fake(int slots = 2, const char *key = "fake") {
  VuiKbpAdapter a = {};
  a.system_key = key;
  a.players = 2;
  a.keys = 3;
  a.slots = slots;
  a.key_names = kNames;
  a.get = fake_get;
  a.def = fake_def;
  a.apply = fake_apply;
  return a;
}

void defaults() {
  for (int p = 0; p < 2; ++p)
    for (int k = 0; k < 3; ++k) g_keys[p][k][0] = fake_def(nullptr, p, k, 0), g_keys[p][k][1] = 0;
}

// Sends the library to a temporary folder and restores the default keys. folder ends in "fake"
// because the system key is appended to the variable's path. It is not created here: saving makes
// it, but a test that puts files there by hand must call mkdir first.
struct Env {
  TempDir dir;
  std::string folder;
  Env() {
    setenv("VOREL_UI_KEYBOARD_PROFILES_DIR", dir.path.c_str(), 1);
    folder = dir.path + "/fake";
    defaults();
  }
  // The environment belongs to the whole process, so the variable would otherwise still steer
  // later tests to this folder.
  ~Env() { unsetenv("VOREL_UI_KEYBOARD_PROFILES_DIR"); }
  // Room for 200 names is more than the 129 a listing can give, so the buffer never hides the
  // library's own limit.
  std::vector<std::string> list() {
    char names[200][VUI_KBP_NAME_SIZE];
    int n = vui_kbp_list(folder.c_str(), names, 200);
    return std::vector<std::string>(names, names + n);
  }
};

TEST(KbProfiles, NameTable) {
  // Result 0 is a usable name, 1 a refused one and 2 the built-in Default in any letter case.
  // Device names are refused with an extension too ("Con.txt"), but only as whole names with a
  // single digit: "com7" is refused, while "com" and "com10" pass.
  struct Case {
    const char *name;
    int result;
  } cases[] = {{"con", 1},
               {"Con.txt", 1},
               {"com7", 1},
               {"LPT0", 1},
               {"console", 0},
               {"com", 0},
               {"com10", 0},
               {"cons", 0},
               {" a", 1},
               {"a ", 1},
               {".a", 1},
               {"a.", 1},
               {"../x", 1},
               {"caf\xC3\xA9", 1},
               {"", 1},
               {"DEFAULT", 2},
               {"Arcade (2)+_-.x", 0},
               {"a/b", 1},
               {"a\\b", 1}};
  for (const auto &c : cases) EXPECT_EQ(vui_kbp_check_name(c.name), c.result) << c.name;
  // 32 characters is the longest name accepted.
  EXPECT_EQ(vui_kbp_check_name(std::string(32, 'a').c_str()), 0);
  EXPECT_EQ(vui_kbp_check_name(std::string(33, 'a').c_str()), 1);
  EXPECT_EQ(vui_kbp_check_name(nullptr), 1);
}

TEST(KbProfiles, FolderRules) {
  VuiKbpAdapter a = fake();
  char buf[1024];
  setenv("VOREL_UI_KEYBOARD_PROFILES_DIR", "/f", 1);
  ASSERT_EQ(vui_kbp_dir(&a, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "/f/fake");
  // "/f/fake" needs 8 bytes with its final zero. The buffer is emptied rather than left with a
  // shortened path, which would name another folder.
  EXPECT_EQ(vui_kbp_dir(&a, buf, 5), 0);  // does not fit
  EXPECT_STREQ(buf, "");
  // The adapter's own variable wins although the shared one is still set, and its path is used as
  // it stands, without the system key.
  a.dir_env = "BINDS_TEST_OWN_DIR";
  setenv("BINDS_TEST_OWN_DIR", "/own", 1);
  vui_kbp_dir(&a, buf, sizeof buf);
  EXPECT_STREQ(buf, "/own");
  unsetenv("BINDS_TEST_OWN_DIR");
  unsetenv("VOREL_UI_KEYBOARD_PROFILES_DIR");
  // Copied into a string because the pointer from getenv may not survive the setenv and unsetenv
  // calls below.
  std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
  setenv("XDG_CONFIG_HOME", "/x", 1);
  vui_kbp_dir(&a, buf, sizeof buf);
  EXPECT_STREQ(buf, "/x/vorel-ui/keyboard-profiles/fake");
  // dir_rel replaces the whole part below the configuration folder, system key included, and its
  // backslashes become slashes.
  a.dir_rel = "dunmar\\keyboard-profiles";
  vui_kbp_dir(&a, buf, sizeof buf);
  EXPECT_STREQ(buf, "/x/dunmar/keyboard-profiles");
  // With XDG_CONFIG_HOME gone, the next source is ".config" under HOME.
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/h", 1);
  vui_kbp_dir(&a, buf, sizeof buf);
  EXPECT_STREQ(buf, "/h/.config/dunmar/keyboard-profiles");
  // No source at all: no folder, and saving answers 6.
  unsetenv("HOME");
  EXPECT_EQ(vui_kbp_dir(&a, buf, sizeof buf), 0);
  defaults();
  EXPECT_EQ(vui_kbp_save_as(&a, buf, "Arcade", "ctx", 0, 0), VUI_KBP_IO);
  setenv("HOME", saved_home.c_str(), 1);
}

TEST(KbProfiles, SaveListLoadRenameDelete) {
  Env env;
  VuiKbpAdapter a = fake();
  const char *dir = env.folder.c_str();
  g_keys[0][1][1] = 44;  // fire's alternate Space
  ASSERT_EQ(vui_kbp_save_as(&a, dir, "Arcade", "ctx", 0, 0), VUI_KBP_OK);
  std::string text = binds_test::read_text(env.folder + "/Arcade.ini");
  EXPECT_EQ(text,
            "# fake keyboard profile: one player's keys. The file name is the\n"
            "# profile's name. Values are SDL key names, which name a key by its\n"
            "# place on the keyboard; \"None\" leaves an input unbound; a second name after a "
            "comma is the alternate key.\n\n[player1]\n"
            "up        = A\nfire      = B, Space\njump      = C\n");
  std::string view = binds_test::configparser_view(env.folder + "/Arcade.ini");
  EXPECT_NE(view.find("[player1] up fire jump"), std::string::npos) << view;
  // The last argument allows overwriting. Names are compared without regard to case, so "arcade"
  // meets Arcade.ini and is refused here, and the next call writes into that same file.
  EXPECT_EQ(vui_kbp_save_as(&a, dir, "arcade", "ctx", 0, 0), VUI_KBP_EXISTS);
  EXPECT_EQ(vui_kbp_save_as(&a, dir, "ARCADE", "ctx", 0, 1), VUI_KBP_OK);  // keeps Arcade.ini
  EXPECT_EQ(env.list(), (std::vector<std::string>{"Default", "Arcade"}));
  // Overwriting is allowed in this call, yet Default is still refused.
  EXPECT_EQ(vui_kbp_save_as(&a, dir, "default", "ctx", 0, 1), VUI_KBP_BUILT_IN);
  EXPECT_EQ(vui_kbp_save_as(&a, dir, "x", "ctx", 2, 0), VUI_KBP_IO);  // player 3 of two
  // Loaded onto player 2 from [player1].
  ASSERT_EQ(vui_kbp_load(&a, dir, "arcade", "ctx", 1), VUI_KBP_OK);
  EXPECT_EQ(g_keys[1][1][1], 44);
  EXPECT_EQ(g_keys[1][0][0], 4);
  EXPECT_EQ(vui_kbp_load(&a, dir, "gone", "ctx", 1), VUI_KBP_MISSING);
  EXPECT_EQ(vui_kbp_load(&a, dir, "../x", "ctx", 1), VUI_KBP_BAD_NAME);
  ASSERT_EQ(vui_kbp_load(&a, dir, "DEFAULT", "ctx", 1), VUI_KBP_OK);
  // Default is no file: its keys come from the adapter's def callback, here 4 + 1 * 10 + 0 = 14
  // for player 2's "up".
  EXPECT_EQ(g_keys[1][0][0], 14);
  // Renames: case only, nothing to do, onto an existing name, Default.
  EXPECT_EQ(vui_kbp_rename(dir, "arcade", "Arcade"), VUI_KBP_OK);
  EXPECT_EQ(vui_kbp_rename(dir, "Arcade", "arcade"), VUI_KBP_OK);
  EXPECT_EQ(env.dir.names(), std::vector<std::string>{"fake"});
  EXPECT_TRUE(binds_test::exists(env.folder + "/arcade.ini"));
  ASSERT_EQ(vui_kbp_save_as(&a, dir, "Other", "ctx", 0, 0), VUI_KBP_OK);
  EXPECT_EQ(vui_kbp_rename(dir, "other", "ARCADE"), VUI_KBP_EXISTS);
  EXPECT_EQ(vui_kbp_rename(dir, "Default", "x"), VUI_KBP_BUILT_IN);
  EXPECT_EQ(vui_kbp_rename(dir, "Other", "con"), VUI_KBP_BAD_NAME);
  EXPECT_EQ(vui_kbp_rename(dir, "nope", "x"), VUI_KBP_MISSING);
  EXPECT_EQ(vui_kbp_delete(dir, "DEFAULT"), VUI_KBP_BUILT_IN);
  EXPECT_EQ(vui_kbp_delete(dir, "OTHER"), VUI_KBP_OK);
  EXPECT_EQ(vui_kbp_delete(dir, "Other"), VUI_KBP_MISSING);
  EXPECT_EQ(vui_kbp_delete(dir, "a/b"), VUI_KBP_BAD_NAME);
}

TEST(KbProfiles, ReaderRules) {
  VuiKbpAdapter two = fake(2), one = fake(1);
  // Three keys of two slots each, the largest layout read in this test.
  int v[6];
  // A player's own section is used if there is one, and [player1] serves any player without one;
  // [player2] does not serve player 1. ok is 0 when no known key was read. A known key whose value
  // has no meaning still counts and reads as unbound, as the "mouse2" row shows.
  struct Case {
    const VuiKbpAdapter *a;
    const char *text;
    int player;
    int ok;
    int v0, v1;  // first two values on success
  } cases[] = {
      {&two, "[player1]\nUP = W, Up\n", 0, 1, 26, 82}, {&one, "[player1]\nup = W, Up\nfire = None\n", 0, 1, 26, 0},
      {&two, "[player2]\nup = W\n", 1, 1, 26, 0},      {&two, "[player2]\nup = W\n", 0, 0, 0, 0},
      {&two, "[player1]\nup = W\n", 1, 1, 26, 0},      {&two, "[player1]\nbogus = W\n# c\n", 0, 0, 0, 0},
      {&two, "; only\n# comments\n", 0, 0, 0, 0},      {&two, "[player9]\nup = W\n", 0, 0, 0, 0},
      {&two, "[player1\nup = W\n", 0, 0, 0, 0},        {&two, "[player1]\r\nup = lalt\r\n", 0, 1, 226, 0},
      {&two, "[player1]\nup = mouse2\n", 0, 1, 0, 0},  // mouse keys only on "snes"
  };
  for (const auto &c : cases) {
    int ok = vui_kbp_read_text(c.a, c.text, strlen(c.text), c.player, v);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (ok && c.ok) {
      EXPECT_EQ(v[0], c.v0) << c.text;
      // With one slot v[1] is the next key, "fire", and not an alternate, so it is compared for
      // two slots only.
      if (c.a->slots == 2) {
        EXPECT_EQ(v[1], c.v1) << c.text;
      }
    }
  }
  VuiKbpAdapter snes = fake(1, "snes");
  const char text[] = "[player1]\nup = Mouse2\n";
  ASSERT_EQ(vui_kbp_read_text(&snes, text, sizeof text - 1, 0, v), 1);
  // Mouse buttons are coded as 512 plus the button number: Mouse2 is 514, Mouse5 is 517.
  EXPECT_EQ(v[0], 514);
  g_keys[0][0][0] = 517;
  // 600 has no key name, so it is written as None, just like 0.
  const int values[3] = {517, 0, 600};
  EXPECT_NE(vui_kbp_profile_text(&snes, values)
                .find("up        = Mouse5\n"
                      "fire      = None\n"
                      "jump      = None\n"),
            std::string::npos);
}

TEST(KbProfiles, ListingLimitsAndOrder) {
  Env env;
  mkdir(env.folder.c_str(), 0755);
  // Two more files than the listing takes, so that the limit of 128 is really reached.
  for (int i = 0; i < 130; ++i) binds_test::write_text(env.folder + "/p" + std::to_string(i) + ".ini", "");
  // None of these four may be listed: the built-in name, a device name, another extension, and a
  // folder that is named like a profile.
  for (const char *n : {"Default.ini", "con.ini", "x.txt", "sub.ini"}) {
    if (std::string(n) == "sub.ini")
      mkdir((env.folder + "/" + n).c_str(), 0755);
    else
      binds_test::write_text(env.folder + "/" + n, "");
  }
  std::vector<std::string> names = env.list();
  EXPECT_EQ(names.size(), 129u);  // Default and 128 files
  EXPECT_EQ(names[0], "Default");
  for (const std::string &n : names) EXPECT_TRUE(n == "Default" || n[0] == 'p') << n;
  TempDir two;
  // Order ignores case first and then compares bytes, so "ABC" stands before "abc" and both before
  // "ABD". The extension may be in capitals. The test needs a file system that keeps abc.ini and
  // ABC.ini apart.
  for (const char *n : {"abc.ini", "ABD.INI", "ABC.ini"}) binds_test::write_text(two.file(n), "");
  char out[8][VUI_KBP_NAME_SIZE];
  ASSERT_EQ(vui_kbp_list(two.path.c_str(), out, 8), 4);
  EXPECT_STREQ(out[1], "ABC");
  EXPECT_STREQ(out[2], "abc");
  EXPECT_STREQ(out[3], "ABD");
  // A folder that does not exist still lists Default; with no room in the output even that is left
  // out.
  EXPECT_EQ(vui_kbp_list("/nonexistent/folder", out, 8), 1);
  EXPECT_EQ(vui_kbp_list(two.path.c_str(), out, 0), 0);
}

TEST(KbProfiles, InUseCacheAndKeyHash) {
  Env env;
  VuiKbpAdapter a = fake();
  const char *dir = env.folder.c_str();
  char name[VUI_KBP_NAME_SIZE];
  ASSERT_EQ(vui_kbp_in_use(&a, dir, "ctx", 0, name, sizeof name), 1);
  EXPECT_STREQ(name, "Default");
  // A single changed key is enough for the keys to match no longer Default but the profile saved
  // next.
  g_keys[0][2][0] = 30;
  ASSERT_EQ(vui_kbp_save_as(&a, dir, "Mine", "ctx", 0, 0), VUI_KBP_OK);
  ASSERT_EQ(vui_kbp_in_use(&a, dir, "ctx", 0, name, sizeof name), 1);
  EXPECT_STREQ(name, "Mine");
  // A repeated query is a hash of the keys only (no file read, same answer).
  int gets = g_gets;
  ASSERT_EQ(vui_kbp_in_use(&a, dir, "ctx", 0, name, sizeof name), 1);
  // 3 keys of 2 slots make 6 reads, one pass over the player's cells.
  EXPECT_EQ(g_gets - gets, 6);
  // Keys changed outside the library: caught by the hash.
  g_keys[0][2][0] = 31;
  EXPECT_EQ(vui_kbp_in_use(&a, dir, "ctx", 0, name, sizeof name), 0);
  EXPECT_STREQ(name, "");
  // The file changed on disk: seen only after a bump.
  g_keys[0][2][0] = 30;
  ASSERT_EQ(vui_kbp_in_use(&a, dir, "ctx", 0, name, sizeof name), 1);
  binds_test::write_text(env.folder + "/Mine.ini", "[player1]\nup = Q\n");
  EXPECT_EQ(vui_kbp_in_use(&a, dir, "ctx", 0, name, sizeof name), 1);
  vui_kbp_invalidate();
  // The rewritten file no longer describes the current keys, and no other profile does, so no name
  // is found.
  EXPECT_EQ(vui_kbp_in_use(&a, dir, "ctx", 0, name, sizeof name), 0);
  EXPECT_EQ(vui_kbp_load(&a, dir, "Mine", "ctx", 0), VUI_KBP_OK);
  EXPECT_EQ(g_keys[0][0][0], 20);
  binds_test::write_text(env.folder + "/Empty.ini", "# nothing\n");
  EXPECT_EQ(vui_kbp_load(&a, dir, "Empty", "ctx", 0), VUI_KBP_NO_KEYS);
  EXPECT_EQ(g_keys[0][0][0], 20);  // unchanged
  // All unbound: the hash is FNV-1a of 3 x 2 x 4 zero bytes, not 0.
  memset(g_keys, 0, sizeof g_keys);
  uint8_t zeros[24] = {};
  EXPECT_EQ(vui_kbp_keys_hash(&a, "ctx", 0), pl_fnv1a32(zeros, sizeof zeros));
  // An adapter with three slots is turned away both when asking for the profile in use and when
  // loading.
  VuiKbpAdapter bad = fake(3);
  EXPECT_EQ(vui_kbp_in_use(&bad, dir, "ctx", 0, name, sizeof name), 0);
  EXPECT_EQ(vui_kbp_load_file(&bad, "ctx", 0, "x"), 0);
}

TEST(KbProfiles, TwoCopiesSavingOneProfileAtOnceBothSucceed) {
  Env env;
  VuiKbpAdapter a = fake();
  mkdir(env.folder.c_str(), 0755);
  const std::string file = env.folder + "/Arcade.ini";
  // The two complete texts the file may hold, recorded one after the other before the writers
  // start. They differ only in the code for "up", 30 or 31.
  std::string texts[2];
  for (int w = 0; w < 2; w++) {
    g_keys[0][0][0] = 30 + w;
    ASSERT_EQ(vui_kbp_save_as(&a, env.folder.c_str(), "Arcade", "ctx", 0, 1), VUI_KBP_OK);
    texts[w] = binds_test::read_text(file);
  }
  ASSERT_NE(texts[0], texts[1]);
  pid_t writers[2];
  for (int w = 0; w < 2; w++) {
    // fork copies unwritten stdio buffers into the child, so they are emptied first to keep text
    // from being printed twice.
    fflush(nullptr);
    writers[w] = fork();
    if (writers[w] == 0) {
      // The child has its own copy of g_keys after fork, so the two writers do not disturb each
      // other's keys.
      g_keys[0][0][0] = 30 + w;
      int failed = 0;
      for (int i = 0; i < 300; i++)
        failed += vui_kbp_save_as(&a, env.folder.c_str(), "Arcade", "ctx", 0, 1) != VUI_KBP_OK;
      // An exit status keeps only 8 bits, so 256 failures would read as 0; the cap at 200 prevents
      // that. _exit also skips destructors, so a child does not run the clean-up of Env while the
      // other process still uses the folder.
      _exit(failed > 200 ? 200 : failed);
    }
  }
  int bad = 0, running = 2;
  while (running > 0) {
    for (pid_t &w : writers) {
      int status = 0;
      // WNOHANG keeps the parent reading the file while the writers run. A finished writer is
      // marked -1 and must be skipped, because waitpid(-1) would wait for any child.
      if (w > 0 && waitpid(w, &status, WNOHANG) == w) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status) << " of 300 saves failed";
        w = -1;
        running--;
      }
    }
    // The file exists before the writers start, so an empty or partly written text here means that
    // a replacement was not atomic.
    const std::string seen = binds_test::read_text(file);
    bad += seen != texts[0] && seen != texts[1];
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(env.list(), (std::vector<std::string>{"Default", "Arcade"}));
}

TEST(KbProfiles, FailedWriteLeavesNoTemporaryFile) {
  Env env;
  VuiKbpAdapter a = fake();
  // Made beforehand so that the armed fault is what makes the save fail, not a missing folder.
  mkdir(env.folder.c_str(), 0755);
  pl_file_fault_set(PL_FILE_FAULT_WRITE, 0, 1);
  EXPECT_EQ(vui_kbp_save_as(&a, env.folder.c_str(), "Arcade", "ctx", 0, 0), VUI_KBP_IO);
  pl_file_fault_clear();
  EXPECT_EQ(env.list(), std::vector<std::string>{"Default"});
  // Checked by path because the listing shows .ini names only and would hide a leftover .tmp file.
  EXPECT_FALSE(binds_test::exists(env.folder + "/Arcade.ini.tmp"));
  EXPECT_FALSE(binds_test::exists(env.folder + "/Arcade.ini"));
}

}  // namespace

namespace {

TEST(KbProfiles, FolderThatIsAFile) {
  Env env;
  VuiKbpAdapter a = fake();
  // A plain file takes the folder's place, so the folder can be neither opened nor made. Listing
  // and loading treat it as an empty library, and saving fails without touching the file.
  binds_test::write_text(env.folder, "not a folder");
  EXPECT_EQ(env.list(), std::vector<std::string>{"Default"});
  EXPECT_EQ(vui_kbp_save_as(&a, env.folder.c_str(), "Arcade", "ctx", 0, 0), VUI_KBP_IO);
  EXPECT_EQ(binds_test::read_text(env.folder), "not a folder");
  EXPECT_EQ(vui_kbp_load(&a, env.folder.c_str(), "Arcade", "ctx", 0), VUI_KBP_MISSING);
}

}  // namespace
