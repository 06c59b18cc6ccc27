// Disc sets: matching a picked image to its disc, sibling discs found by name, the disc
// check's notes, the start-from choice and the launch and setup state a new session starts with.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"
#include "launcher/launcher_files.h"
#include "launcher/launcher_model_internal.h"
#include "launcher_fixture.h"

using namespace launcher_test;

namespace {

std::string disc_dir() {
  static test_support::ScratchFolder folder("launcher_discs");
  const std::string &dir = folder.path;
  return dir;
}

// A fresh folder per case, so that files of one case never satisfy another.
std::string case_dir(const std::string &name) {
  std::string d = disc_dir() + "/" + name;
  mkdir(d.c_str(), 0700);
  return d;
}

std::string touch(const std::string &path) {
  std::ofstream(path, std::ios::binary) << "disc";
  return path;
}

// A PlayStation description with a disc set whose rows the test fills.
struct DiscGame {
  NesGame base;
  std::vector<std::string> suggested;
  std::vector<LauncherDiscEntry> rows;
  explicit DiscGame(const std::vector<std::string> &paths, std::vector<int> numbers = {}) : suggested(paths) {
    base.info.system_name = "PLAYSTATION";
    base.info.system_key = "psx";
    base.info.media_word = "Disc";
    base.info.rom_sha256 = nullptr;
    base.info.rom_sha256_count = 0;
    base.info.paths_kept_by_host = 1;
    for (size_t i = 0; i < suggested.size(); i++)
      rows.push_back({i < numbers.size() ? numbers[i] : 0, nullptr, suggested[i].c_str()});
    base.info.discs = rows.data();
    base.info.disc_count = (int32_t)rows.size();
  }
  LauncherGameInfo &info() { return base.info; }
};

// The disc check the host answers with; the test sets it before each load.
LauncherDiscCheck g_check;
int g_check_answer = 1;
int fake_disc_verify(const char *, LauncherDiscCheck *rec) {
  *rec = g_check;
  return g_check_answer;
}

}  // namespace

TEST(LauncherDiscs, AccessorsAndMatchingAPickedImage) {
  std::string d = case_dir("match");
  std::string d1 = touch(d + "/Game (Disc 1).cue");
  std::string d2 = d + "/Game (Disc 2).cue";  // suggested, not there yet
  DiscGame g({d1, d2}, {0, 7});
  auto m = init_model(nullptr, &g.info());
  EXPECT_EQ(launcher_model_disc_count(m.get()), 2);
  EXPECT_STREQ(launcher_model_disc_label(m.get(), 0), "Disc 1");
  EXPECT_STREQ(launcher_model_disc_label(m.get(), 1), "Disc 7");
  EXPECT_STREQ(launcher_model_disc_label(m.get(), 2), "");
  EXPECT_EQ(launcher_model_disc_number(m.get(), 1), 7);
  EXPECT_EQ(launcher_model_disc_number(m.get(), -1), 0);
  EXPECT_STREQ(launcher_model_disc_suggested_name(m.get(), 1), "Game (Disc 2).cue");
  EXPECT_STREQ(launcher_model_disc_suggested_name(m.get(), 2), "");
  EXPECT_STREQ(launcher_model_disc_suggested_name(nullptr, 0), "");
  EXPECT_EQ(launcher_model_disc_ready(m.get(), 0), 1);
  EXPECT_EQ(launcher_model_disc_ready(m.get(), 1), 0);
  EXPECT_EQ(launcher_model_discs_ready_count(m.get()), 1);

  // "Game (Disc 2).bin" from another folder selects disc 2 through the stem rule; the
  // settings get its number; the suggested path stays.
  mkdir((d + "/elsewhere").c_str(), 0700);
  std::string bin2 = touch(d + "/elsewhere/Game (Disc 2).bin");
  launcher_model_set_rom(m.get(), bin2.c_str());
  EXPECT_EQ(launcher_model_disc_selected(m.get()), 1);
  EXPECT_EQ(m->settings.disc_number, 7);
  EXPECT_STREQ(m->disc_paths[1], "");
  // The same name beside disc 1's file selects disc 1 through the whole-path key.
  std::string bin1 = touch(d + "/GAME (DISC 1).bin");
  launcher_model_set_rom(m.get(), bin1.c_str());
  EXPECT_EQ(launcher_model_disc_selected(m.get()), 0);
  EXPECT_EQ(m->settings.disc_number, 1);
  // An unmatched image becomes the selected disc's file; a path too long for the field
  // is never stored cut.
  std::string loose = touch(d + "/loose.bin");
  launcher_model_set_rom(m.get(), loose.c_str());
  EXPECT_EQ(std::string(m->disc_paths[0]), loose);
  launcher_model_set_rom(m.get(), (d + "/" + std::string(600, 'p')).c_str());
  EXPECT_EQ(std::string(m->disc_paths[0]), loose);

  // A name that two discs share only by stem is stored as the selected disc's file.
  DiscGame twins({d + "/a/Same.cue", d + "/b/Same.cue"});
  auto t = init_model(nullptr, &twins.info());
  std::string same = touch(d + "/Same.bin");
  launcher_model_set_rom(t.get(), same.c_str());
  EXPECT_EQ(launcher_model_disc_selected(t.get()), 0);
  EXPECT_EQ(std::string(t->disc_paths[0]), same);
  EXPECT_STREQ(t->disc_paths[1], "");

  // A disc-based profile never gets a verdict from an unreadable file, only "--".
  launcher_model_set_rom(t.get(), (d + "/missing.bin").c_str());
  EXPECT_EQ(t->rom_verdict, 0);
  EXPECT_STREQ(t->rom_size_text, "--");
}

TEST(LauncherDiscs, AutofillSiblingDiscs) {
  struct Case {
    const char *name;
    const char *anchor;   // file of disc 1 (created)
    const char *sibling;  // the file a sibling would be (created unless null)
    int sibling_number;   // disc number of the second row
    int want;             // discs filled
  };
  const Case cases[] = {
      {"blank", "Game (Disc 1).cue", "Game (Disc 2).cue", 2, 1},
      {"no blank, cd", "game_cd1.bin", "game_cd2.bin", 2, 1},
      {"case kept as written", "GAME DISC1.iso", "GAME DISC3.iso", 3, 1},
      {"every place renumbered", "Disc 1/Game Disc 1.cue", "Disc 2/Game Disc 2.cue", 2, 1},
      {"Disc 10 is not disc 1", "Game (Disc 10).cue", "Game (Disc 20).cue", 2, 0},
      {"sibling missing", "Game (Disc 1).cue", nullptr, 2, 0},
      {"no disc word", "Game.cue", "Game2.cue", 2, 0},
      {"same number as the anchor", "Game (Disc 1).cue", "Game (Disc 1).bin", 1, 0},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string d = case_dir("auto" + std::to_string(n++));
    mkdir((d + "/Disc 1").c_str(), 0700);
    mkdir((d + "/Disc 2").c_str(), 0700);
    std::string anchor = touch(d + "/" + c.anchor);
    std::string sibling = c.sibling ? touch(d + "/" + c.sibling) : std::string();
    DiscGame g({anchor, d + "/suggested-missing.cue"}, {1, c.sibling_number});
    auto m = init_model(nullptr, &g.info());
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), c.want);
    if (c.want) {
      EXPECT_EQ(std::string(launcher_model_disc_path(m.get(), 1)), sibling);
      EXPECT_EQ(launcher_model_discs_ready_count(m.get()), 2);
    } else {
      EXPECT_STREQ(m->disc_paths[1], "");
    }
  }

  // A disc whose file is already there is left alone; with one disc or no ready anchor
  // nothing is filled.
  std::string d = case_dir("auto_keep");
  std::string a = touch(d + "/Game (Disc 1).cue"), b = touch(d + "/Other.cue");
  touch(d + "/Game (Disc 2).cue");
  DiscGame both({a, b});
  auto m = init_model(nullptr, &both.info());
  EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 0);
  EXPECT_EQ(std::string(launcher_model_disc_path(m.get(), 1)), b);
  DiscGame one({a});
  auto o = init_model(nullptr, &one.info());
  EXPECT_EQ(launcher_model_autofill_sibling_discs(o.get()), 0);
  DiscGame none({d + "/gone (Disc 1).cue", d + "/gone (Disc 2).cue"});
  auto z = init_model(nullptr, &none.info());
  EXPECT_EQ(launcher_model_autofill_sibling_discs(z.get()), 0);
  EXPECT_EQ(launcher_model_autofill_sibling_discs(nullptr), 0);

  // A renumbered path of 512 characters or more is never cut and set.
  std::string deep = case_dir("auto_long");
  std::string folder = deep + "/" + std::string(200, 'f');
  mkdir(folder.c_str(), 0700);
  folder += "/" + std::string(200, 'g');
  mkdir(folder.c_str(), 0700);
  size_t fill = 511 - (folder.size() + 1 + strlen("Disc 1.cue"));
  std::string anchor = touch(folder + "/" + std::string(fill, 'h') + "Disc 1.cue");
  ASSERT_EQ(anchor.size(), 511u);
  touch(folder + "/" + std::string(fill, 'h') + "Disc 100.cue");  // 513 characters: too long
  DiscGame longer({anchor, deep + "/x.cue"}, {1, 100});
  auto l = init_model(nullptr, &longer.info());
  EXPECT_EQ(launcher_model_autofill_sibling_discs(l.get()), 0);
  EXPECT_STREQ(l->disc_paths[1], "");
}

TEST(LauncherDiscs, DiscCheckNotesAndReveal) {
  std::string d = case_dir("notes");
  std::string img = touch(d + "/Game.cue");
  DiscGame g({img});
  g.info().disc_verify_fn = fake_disc_verify;
  struct Case {
    const char *name;
    const char *serial, *expected;
    int serial_check, status, netplay_ready;
    const char *want;
    int warning;
  };
  const Case cases[] = {
      {"both serials", "SLUS-01111", "SLUS-02222", 2, 3, 0, "This disc is SLUS-01111. This build needs SLUS-02222.", 1},
      {"only the disc's serial", "SLUS-01111", "", 2, 3, 0,
       "This disc is SLUS-01111. This build is made for another disc.", 1},
      {"only the expected serial", "", "SLUS-02222", 2, 3, 0,
       "No serial was found on this disc. This build needs SLUS-02222.", 1},
      {"no serial at all: the online note", "", "", 2, 3, 0, "Offline only.", 0},
      {"right disc, not ready online", "SLUS-02222", "SLUS-02222", 1, 1, 0, "Offline only.", 0},
      {"right disc, ready online", "SLUS-02222", "", 1, 1, 1, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    memset(&g_check, 0, sizeof g_check);
    strcpy(g_check.serial, c.serial);
    strcpy(g_check.expected_serial, c.expected);
    strcpy(g_check.netplay_note, "Offline only.");
    g_check.serial_check = c.serial_check;
    g_check.status = c.status;
    g_check.netplay_ready = c.netplay_ready;
    auto m = init_model(nullptr, &g.info());
    launcher_model_set_rom(m.get(), img.c_str());
    char buf[256];
    int warning = -1;
    EXPECT_STREQ(launcher_model_disc_note(m.get(), buf, sizeof buf, &warning), c.want);
    EXPECT_EQ(warning, c.warning);
    EXPECT_EQ(launcher_model_disc_serial_refused(m.get()), c.serial_check == 2 && c.status == 3 ? 1 : 0);
    EXPECT_EQ(launcher_model_disc_serial_ok(m.get()), c.serial[0] && c.serial_check != 2 ? 1 : 0);
    // The mismatch note is revealed twice, then no more until it changes.
    int want_reveal = c.warning;
    EXPECT_EQ(launcher_model_disc_note_reveal(m.get()), want_reveal);
    EXPECT_EQ(launcher_model_disc_note_reveal(m.get()), want_reveal);
    EXPECT_EQ(launcher_model_disc_note_reveal(m.get()), 0);
  }

  // Without online play the host's online note is not shown; a short buffer gets a cut note.
  memset(&g_check, 0, sizeof g_check);
  strcpy(g_check.netplay_note, "Offline only.");
  g_check.status = 1;
  g.info().lobby_available = 0;
  auto off = init_model(nullptr, &g.info());
  launcher_model_set_rom(off.get(), img.c_str());
  char buf[8];
  EXPECT_STREQ(launcher_model_disc_note(off.get(), buf, sizeof buf, nullptr), "");
  EXPECT_STREQ(launcher_model_disc_note(off.get(), nullptr, 0, nullptr), "");
  g.info().lobby_available = 1;
  auto on = init_model(nullptr, &g.info());
  launcher_model_set_rom(on.get(), img.c_str());
  EXPECT_STREQ(launcher_model_disc_note(on.get(), buf, sizeof buf, nullptr), "Offline");

  // A new mismatch text is revealed again; loading a good disc forgets it.
  memset(&g_check, 0, sizeof g_check);
  strcpy(g_check.serial, "SLUS-01111");
  g_check.serial_check = 2;
  g_check.status = 3;
  auto m = init_model(nullptr, &g.info());
  launcher_model_set_rom(m.get(), img.c_str());
  EXPECT_EQ(launcher_model_disc_note_reveal(m.get()), 1);
  EXPECT_EQ(launcher_model_disc_note_reveal(m.get()), 1);
  strcpy(m->disc_serial, "SLUS-03333");
  EXPECT_EQ(launcher_model_disc_note_reveal(m.get()), 1);
  g_check.serial_check = 1;
  g_check.status = 1;
  launcher_model_set_rom(m.get(), img.c_str());
  EXPECT_EQ(launcher_model_disc_note_reveal(m.get()), 0);
  EXPECT_STREQ(m->disc_note_seen, "");
}

TEST(LauncherDiscs, HostCheckFieldsWithoutTerminatorAreCut) {
  std::string img = touch(case_dir("unterminated") + "/Game.cue");
  DiscGame g({img});
  g.info().disc_verify_fn = fake_disc_verify;
  memset(&g_check, 'A', sizeof g_check);  // every text field forced full, no terminator
  g_check.status = 1;
  g_check.serial_check = 2;
  g_check.quit_request = 0;
  auto m = init_model(nullptr, &g.info());
  launcher_model_set_rom(m.get(), img.c_str());
  EXPECT_EQ(strlen(m->disc_serial), sizeof m->disc_serial - 1);
  EXPECT_EQ(strlen(m->disc_region), sizeof m->disc_region - 1);
  EXPECT_EQ(strlen(m->disc_fingerprint), sizeof m->disc_fingerprint - 1);
  EXPECT_EQ(strlen(m->disc_netplay_note), sizeof m->disc_netplay_note - 1);
  EXPECT_EQ(strlen(m->disc_expected_serial), sizeof m->disc_expected_serial - 1);
  char buf[256];
  int warning = 0;
  launcher_model_disc_note(m.get(), buf, sizeof buf, &warning);
  EXPECT_EQ(warning, 1);
  EXPECT_EQ(launcher_model_disc_note_reveal(m.get()), 1);
  // A quit request from the check ends the launcher.
  memset(&g_check, 0, sizeof g_check);
  g_check.status = 1;
  g_check.quit_request = 1;
  launcher_model_set_rom(m.get(), img.c_str());
  EXPECT_EQ(m->exit_requested, 1);
  EXPECT_EQ(m->action, 2);
  EXPECT_EQ(launcher_model_can_open_mods(m.get()), 0);
}

TEST(LauncherDiscs, DiscRefusedBySetupOnlyForTheSamePathAgain) {
  std::string d = case_dir("setup_refused");
  std::string img = touch(d + "/Game.cue"), other = touch(d + "/Other.cue");
  DiscGame g({img});
  g.info().disc_verify_fn = fake_disc_verify;
  memset(&g_check, 0, sizeof g_check);
  g_check.status = 3;
  auto m = init_model(nullptr, &g.info());
  launcher_model_set_rom(m.get(), img.c_str());
  EXPECT_EQ(launcher_model_disc_refused_by_setup(m.get()), 0);
  m->setup_disc_refused = 1;  // the setup's disc prepare ran for this image
  launcher_model_set_rom(m.get(), img.c_str());
  EXPECT_EQ(launcher_model_disc_refused_by_setup(m.get()), 1);
  launcher_model_set_rom(m.get(), other.c_str());
  EXPECT_EQ(launcher_model_disc_refused_by_setup(m.get()), 0);
  EXPECT_EQ(launcher_model_disc_refused_by_setup(nullptr), 0);
}

TEST(LauncherDiscs, SelectStartEntry) {
  std::string d = case_dir("start");
  std::string d1 = touch(d + "/Game (Disc 1).cue"), d2 = touch(d + "/Game (Disc 2).cue");
  DiscGame g({d1, d2});
  auto m = init_model(nullptr, &g.info());
  LauncherStartEntry entries[3];
  memset(entries, 0, sizeof entries);
  entries[0].kind = 1;  // a save state on disc 2
  entries[0].slot = 4;
  entries[0].disc = 2;
  entries[1].kind = 2;  // a replay
  strcpy(entries[1].path, "/r.psxrpl");
  entries[2].kind = 0;  // not a start kind
  // Without the offer nothing is selected.
  launcher_model_set_start_entries(m.get(), entries, 3, nullptr);
  m->settings.record_replay = 1;
  EXPECT_EQ(launcher_model_select_start(m.get(), 0), 0);
  EXPECT_EQ(m->start_selected, -1);
  EXPECT_EQ(m->settings.record_replay, 1);

  m->start_from_offered = 1;
  EXPECT_EQ(launcher_model_select_start(m.get(), 0), 0);
  EXPECT_EQ(m->start_selected, 0);
  EXPECT_EQ(launcher_model_disc_selected(m.get()), 1);  // its disc came with it
  EXPECT_EQ(std::string(m->rom_path), d2);
  EXPECT_EQ(m->settings.record_replay, 0);
  // Another disc drops a save state of a different disc.
  launcher_model_select_disc(m.get(), 0);
  EXPECT_EQ(m->start_selected, -1);
  EXPECT_EQ(launcher_model_select_start(m.get(), 1), 1);
  EXPECT_EQ(m->start_selected, 1);
  EXPECT_EQ(launcher_model_disc_selected(m.get()), 0);  // a replay keeps the disc
  for (int bad : {2, 3, -1}) {
    m->start_selected = 1;
    EXPECT_EQ(launcher_model_select_start(m.get(), bad), bad);
    EXPECT_EQ(m->start_selected, -1);
  }
  EXPECT_EQ(launcher_model_select_start(nullptr, 4), 4);
}

namespace {

int import_ok(void *, const char *, const char *, const char *, const char *, const char *, VorelLauncherCModProgress,
              void *, char *, size_t) {
  return 1;
}
int rebuild_ok(const char *image, char *result, int result_size, char *, int, LauncherJobProgress, void *) {
  snprintf(result, (size_t)result_size, "%s.rebuilt", image);
  return 1;
}

}  // namespace

TEST(LauncherSessionStart, LaunchAndSetupStateStartClean) {
  std::string d = case_dir("session");
  std::string rom = touch(d + "/game.nes");
  std::string sbi = touch(d + "/game.sbi");
  NesGame game;
  game.info.rom_sha256 = nullptr;
  game.info.rom_sha256_count = 0;
  game.info.paths_kept_by_host = 1;
  game.info.rebuild_fn = rebuild_ok;
  VorelLauncherCModProvider provider;
  memset(&provider, 0, sizeof provider);
  provider.import_content = import_ok;
  game.info.mod_provider = &provider;

  // A session queues a content import and ends before the main loop starts it.
  auto first = init_model(nullptr, &game.info);
  launcher_model_set_rom(first.get(), rom.c_str());
  launcher_model_import_mod_resource(first.get(), "mod", "opt", "res", rom.c_str());
  ASSERT_EQ(first->job_running, 1);
  first.reset();

  // The next session's host names an SBI file: its refusal sentence is set while the ROM
  // loads, then the launch and setup state is reset.
  auto m = new_model();
  launcher_model_init(m.get(), nullptr, &game.info, sbi.c_str());
  EXPECT_STREQ(m->setup_error, "");
  EXPECT_EQ(m->view, 0);
  EXPECT_EQ(m->action, 0);
  EXPECT_EQ(m->launch_state, 0);
  EXPECT_EQ(m->setup_open, 0);
  EXPECT_EQ(m->setup_step, 1);
  EXPECT_EQ(m->toolchain_auto_download, 1);
  EXPECT_EQ(m->toolchain_ready, 1);  // no toolchain step
  EXPECT_FLOAT_EQ(m->job_progress, -1.0f);
  EXPECT_EQ(m->bios_ok, 1);  // checked: no BIOS needed
  // The earlier session's queued import never ran and no longer holds the job slot.
  launcher_model_set_rom(m.get(), rom.c_str());
  launcher_model_start_rebuild(m.get());
  ASSERT_EQ(m->job_running, 1);
  EXPECT_STREQ(m->setup_error, "");
  for (int i = 0; i < 200000 && m->job_running; i++) {
    launcher_model_poll_prepare_disc(m.get());
    usleep(50);
  }
  ASSERT_EQ(m->job_running, 0);
  EXPECT_EQ(std::string(m->relaunch_path), rom + ".rebuilt");
}

TEST(LauncherDiscs, DiscSidecarValue) {
  std::string d = case_dir("sidecar");
  std::string one = touch(d + "/Game (Disc 1).cue");
  std::string rom = touch(d + "/picked.bin");
  // Second disc paths sized so the list is exactly at, or one past, the 4159 limit:
  // len(one) + 1 (line end) + 2 + len(second) <= 4159.
  size_t room = 4159 - 2 - (one.size() + 1);
  struct Case {
    const char *name;
    std::vector<std::string> discs;
    bool list;
  };
  const Case cases[] = {
      {"two discs, one ready", {one, d + "/Game (Disc 2).cue"}, true},
      {"no disc ready", {d + "/gone1.cue", d + "/gone2.cue"}, false},
      {"a single disc", {one}, false},
      {"at the limit", {one, "/" + std::string(room - 1, 'x')}, true},
      {"one past the limit", {one, "/" + std::string(room, 'x')}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DiscGame g(c.discs);
    auto m = init_model(nullptr, &g.info());
    strcpy(m->rom_path, rom.c_str());
    char out[LM_DISC_LIST_SIZE];
    std::string value = lm_sidecar_disc_value(m.get(), out);
    if (c.list) {
      std::string want = c.discs[0];
      for (size_t i = 1; i < c.discs.size(); i++) want += "\n" + c.discs[i];
      EXPECT_EQ(value, want);
    } else {
      EXPECT_EQ(value, rom);
    }
  }
}

namespace {

// The host's toolchain answers for the setup-at-start table.
int g_tools_ready = 0;
int g_tools_update = 0;
int g_bios_ok = 1;
int tools_ready() { return g_tools_ready; }
int tools_update(char *installed, char *latest) {
  strcpy(installed, "1.0");
  memset(latest, 'v', 64);  // forced full, no terminator
  return g_tools_update;
}
const char *tools_status() { return "Build tools are missing."; }
int bios_check(const char *, LauncherBiosCheck *rec) {
  rec->ok = g_bios_ok;
  return 1;
}

}  // namespace

TEST(LauncherSessionStart, SetupWizardAndToolchainAtStart) {
  std::string d = case_dir("setup_start");
  std::string rom = touch(d + "/game.bin");
  struct Case {
    const char *name;
    bool image, readable, on_start, bios_bad, toolchain, prepare_required;
    int ready, update;
    int want_open, want_step, want_ready, want_update;
    const char *want_status;
  };
  const Case cases[] = {
      {"image loaded, nothing missing", true, true, false, false, false, false, 0, 0, 0, 1, 1, 0, ""},
      {"no image", false, true, false, false, false, false, 0, 0, 1, 1, 1, 0, ""},
      {"image unreadable", true, false, false, false, false, false, 0, 0, 1, 1, 1, 0, ""},
      {"BIOS missing", true, true, false, true, false, false, 0, 0, 1, 1, 1, 0, ""},
      {"asked to open at start", true, true, true, false, false, false, 0, 0, 1, 1, 1, 0, ""},
      {"tools missing, prepare required", false, true, false, false, true, true, 0, 0, 1, 0, 0, 0,
       "Build tools are missing."},
      {"tools missing, prepare optional", false, true, false, false, true, false, 0, 0, 1, 1, 0, 0,
       "Build tools are missing."},
      {"tools ready, update offered", false, true, false, false, true, true, 1, 1, 1, 0, 1, 1, ""},
      {"tools ready, current", false, true, false, false, true, true, 1, 0, 1, 1, 1, 0, ""},
      {"tools missing, wizard closed", true, true, false, false, true, true, 0, 0, 0, 1, 0, 0,
       "Build tools are missing."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NesGame game;
    game.info.system_name = "GAME BOY ADVANCE";
    game.info.rom_sha256 = nullptr;
    game.info.rom_sha256_count = 0;
    game.info.paths_kept_by_host = 1;
    game.info.rom_cache_path = nullptr;
    game.info.setup_offered = 1;
    game.info.setup_on_start = c.on_start;
    game.info.prepare_required = c.prepare_required;
    game.info.bios_needed = c.bios_bad;
    game.info.bios_check_fn = bios_check;
    g_bios_ok = c.bios_bad ? 0 : 1;
    game.info.toolchain_offered = c.toolchain;
    game.info.toolchain_ready_fn = tools_ready;
    game.info.toolchain_update_fn = tools_update;
    game.info.toolchain_status_fn = tools_status;
    g_tools_ready = c.ready;
    g_tools_update = c.update;
    std::string path = c.image ? (c.readable ? rom : d + "/gone.bin") : "";
    game.info.rom_path_fixed = c.image && !c.readable;  // a fixed path loads even when missing
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &game.info, path.c_str());
    EXPECT_EQ(m->setup_open, c.want_open);
    EXPECT_EQ(m->setup_step, c.want_step);
    EXPECT_EQ(m->toolchain_ready, c.want_ready);
    EXPECT_EQ(m->toolchain_update_available, c.want_update);
    EXPECT_STREQ(m->job_status, c.want_status);
    EXPECT_EQ(m->toolchain_auto_download, 1);
    if (c.toolchain && c.ready) {
      EXPECT_STREQ(m->toolchain_installed_version, "1.0");
      EXPECT_EQ(strlen(m->toolchain_latest_version), 63u);
    }
    if (!c.toolchain) {
      EXPECT_EQ(m->toolchain_ready_fn, nullptr);  // forgotten without a toolchain step
      EXPECT_EQ(m->toolchain_update_fn, nullptr);
    }
  }
}
