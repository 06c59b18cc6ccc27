// Mod feature switches, their file prompts and files section, the option editors by kind,
// the text option's Browse and Clear, the folder opener and the Quick Mods list.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_api.h"
#include "launcher/launcher_model_rom.h"
#include "launcher/screens/pickers/launcher_directory.h"
#include "mods_fixture.h"

namespace {

using mods_test::FakeMods;
using mods_test::Feature;
using mods_test::ModsCase;
using mods_test::Option;
using mods_test::Resource;

// Apart from the pattern table, the tests script a FakeMods provider, hand its table to a ModsCase
// that supplies the launcher model and a drawable UI, and then call the mods code directly or
// through simulated clicks. What reached the provider is read back from fake.log, and what the
// user is told from mod_status. File prompts go through the global g_picker: a test checks its
// title, kind and patterns, then ends it with builtin_picker_finish, passing a path to choose or
// null to cancel. The fake is declared before the case, so the table outlives the model that
// points to it.
VorelLauncherCModFeature row_of(FakeMods &fake, int index) {
  VorelLauncherCModFeature row;
  EXPECT_TRUE(mod_read_feature(&fake.table, index, &row));
  return row;
}

// Blank entries are dropped, repeats are merged without regard to case, and a catch-all turns into
// the suffix. So ",,*.nes, ,*.NES,*.fds" loses two empty entries, one blank and the second .nes,
// leaving ".nes, .fds". A list with nothing but a catch-all, or with nothing at all, reads "Any
// file".
TEST(ModFileTypes, PatternLine) {
  struct Case {
    const char *patterns, *line;
  } cases[] = {
      {"*.png,*.PNG,*", "File types: .png (other filenames also shown)"},
      {"*.zip,hires.txt", "File types: .zip, hires.txt"},
      {"*.*", "File types: Any file"},
      {"", "File types: Any file"},
      {",,*.nes, ,*.NES,*.fds", "File types: .nes, .fds"},
      {"*.z64,*.v64,*.n64,*.*", "File types: .z64, .v64, .n64 (other filenames also shown)"},
  };
  for (const Case &c : cases) EXPECT_EQ(mod_file_types_text(c.patterns), c.line) << c.patterns;
  EXPECT_EQ(mod_file_types_text(nullptr), "File types: Any file");
}

// The order of the resources matters, because prompts follow it. The managed entry comes first and
// the optional one (the trailing 0) sits between the two required files, so a chain that stopped
// at a skipped entry, instead of passing over it, would miss "rom2".
Feature feature_with_files() {
  Feature f{"p", "hd", "HD sprites", "Visual"};
  f.resources = {
      {"managed", "Managed cache", "", "", "", "managed"},
      {"rom1", "Owner ROM", "", "*.nes", "NES ROM images", "file"},
      {"extra", "Extra sheet", "", "*.png", "", "file", 0},
      {"rom2", "Second ROM", "", "*.nes", "", "file"},
  };
  return f;
}

TEST(ModFeatureSwitch, PromptsForRequiredFilesInOrder) {
  FakeMods fake;
  fake.features = {feature_with_files()};
  ModsCase c(&fake.table);
  // Switching off never prompts.
  change_mod_feature(c.m(), row_of(fake, 0), false);
  // The feature has unfilled required files at this point, so an open picker here would mean the
  // prompt ignores the direction of the switch.
  EXPECT_FALSE(g_picker.open);
  EXPECT_EQ(fake.log, (std::vector<std::string>{"enable p/hd 0"}));
  // On: the managed one is skipped, the two required ones are asked for in order, the
  // optional one never.
  change_mod_feature(c.m(), row_of(fake, 0), true);
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Owner ROM");
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.nes"}));
  // Finishing the picker runs the completion before it returns: the path is stored, the status is
  // set, and the picker opens again for the next required file. That is why g_picker.open is still
  // true two lines below.
  builtin_picker_finish("/x/owner.nes");
  EXPECT_STREQ(c.m()->mod_status, "Owner ROM verified. Changes apply on PLAY.");
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Second ROM");
  builtin_picker_finish("/x/second.nes");
  EXPECT_FALSE(g_picker.open);
  // The switch is sent before any path, so the feature is already on in the provider while its
  // files are being chosen.
  EXPECT_EQ(fake.log, (std::vector<std::string>{"enable p/hd 0", "enable p/hd 1", "path p/hd rom1=/x/owner.nes",
                                                "path p/hd rom2=/x/second.nes"}));
  EXPECT_STREQ(c.m()->mod_status, "Second ROM verified. Changes apply on PLAY.");
}

// The chain can end early in three ways, taken in turn here: a cancelled picker, a path the
// provider refuses, and a switch the provider refuses. A running job is the fourth case and stops
// the call before the provider hears of it.
TEST(ModFeatureSwitch, CancelStopsTheChainAndRefusalsStop) {
  FakeMods fake;
  fake.features = {feature_with_files()};
  ModsCase c(&fake.table);
  change_mod_feature(c.m(), row_of(fake, 0), true);
  ASSERT_TRUE(g_picker.open);
  // Cancelling the first prompt must not move on to "Second ROM"; the status instead tells the
  // user where the file can still be selected.
  builtin_picker_finish(nullptr);
  EXPECT_FALSE(g_picker.open);
  EXPECT_STREQ(c.m()->mod_status, "Owner ROM not selected. Select it under Files before PLAY.");
  // A refused file keeps the provider's reason and asks for nothing more.
  fake.set_path_answer = 0;
  // An answer of 0 from the provider means refusal, and its error text is then shown unchanged in
  // the status.
  fake.error = "Owner ROM: Wrong size";
  change_mod_feature(c.m(), row_of(fake, 0), true);
  builtin_picker_finish("/x/bad.nes");
  EXPECT_FALSE(g_picker.open);
  EXPECT_STREQ(c.m()->mod_status, "Owner ROM: Wrong size");
  // A refused switch asks for nothing; mods that cannot be opened now refuse too.
  fake.refuse_enable_call = fake.enable_calls + 1;
  fake.error = "Select and verify this feature's required owner ROM.";
  change_mod_feature(c.m(), row_of(fake, 0), true);
  EXPECT_FALSE(g_picker.open);
  EXPECT_STREQ(c.m()->mod_status, "Select and verify this feature's required owner ROM.");
  // The log is measured first because the refused switch above may itself have been logged; only
  // growth after job_running is set would be wrong.
  size_t calls = fake.log.size();
  c.m()->job_running = 1;
  change_mod_feature(c.m(), row_of(fake, 0), true);
  EXPECT_EQ(fake.log.size(), calls);
}

TEST(ModFeatureSwitch, ImportResourceQueuesTheImportJob) {
  FakeMods fake;
  Feature f{"p", "pack", "Texture pack", ""};
  f.resources = {{"tex", "Texture folder", "", "", "HD texture pack", "directory", 1, 0, 1}};
  fake.features = {f};
  // The lambda below must convert to a plain function pointer and so cannot capture. A static
  // vector is reachable without a capture, but it survives a repeated run of the test and
  // therefore has to be cleared.
  static std::vector<std::string> imports;
  imports.clear();
  fake.table.import_content = [](void *, const char *p, const char *feat, const char *r, const char *src, const char *,
                                 VorelLauncherCModProgress, void *, char *, size_t) {
    imports.push_back(std::string(p) + "/" + feat + " " + r + " " + src);
    return 1;
  };
  // mkdtemp writes the generated name over the X characters, so this must be a writable array.
  // Afterwards it holds the real folder path used in the rest of the test.
  char dir_template[] = "/tmp/mods_import_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string rom = std::string(dir_template) + "/game.nes";
  // The temporary stream closes at the end of this statement, so the header bytes are on disk
  // before the model is given the ROM path.
  std::ofstream(rom) << "NES\x1a";
  ModsCase c(&fake.table);
  launcher_model_set_rom(c.m(), rom.c_str());
  change_mod_feature(c.m(), row_of(fake, 0), true);
  ASSERT_TRUE(g_picker.open);
  EXPECT_EQ(g_picker.kind, 2);  // a folder
  builtin_picker_finish(dir_template);
  EXPECT_EQ(fake.log, (std::vector<std::string>{"enable p/pack 1"}));  // never stored as a path
  // Picking the folder only queues the import; the job starts with this call.
  launcher_model_start_pending_mod_import(c.m());
  // The job is polled until it ends, with a limit so that a stuck job cannot hang the run: 20000
  // rounds of at least 100 microseconds give it no less than two seconds.
  for (int i = 0; i < 20000 && c.m()->job_running; i++) {
    launcher_model_poll_prepare_disc(c.m());
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  EXPECT_EQ(imports, (std::vector<std::string>{"p/pack tex " + std::string(dir_template)}));
  std::filesystem::remove_all(dir_template);
}

// ---- The files section ----

std::string g_opened;
// An opener returns 1 for success and 0 for failure, and may fill in the error text. This one
// keeps the URL so the test can see what would have been opened.
int fake_opener_ok(const char *url, std::string *) {
  g_opened = url;
  return 1;
}
int fake_opener_fails(const char *, std::string *error) {
  *error = "No application is registered for folders.";
  return 0;
}
// Fails without giving a reason, which forces the caller to fall back to its own sentence.
int fake_opener_silent(const char *, std::string *) { return 0; }

TEST(ModFiles, SectionButtonsAndFolderOpening) {
  char dir_template[] = "/tmp/mods_folder_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  FakeMods fake;
  Feature f{"p", "hd", "HD", ""};
  f.resources = {{"shots", "Screenshot folder", dir_template, "", "", "folder", 0, 1},
                 {"sheet", "Sheet", "", "*.png,*.PNG,*", "", "file-or-directory"},
                 {"managed", "Cache", "", "", "", "managed"}};
  fake.features = {f};
  ModsCase c(&fake.table);
  VorelLauncherCModFeature row = row_of(fake, 0);
  // The row is read once and captured by reference, so later draws still show the selections from
  // before the clicks, even after "shots" has been cleared.
  auto body = [&] { draw_mod_feature_files(c.m(), &c.ui.theme, row); };
  c.draw(body);
  EXPECT_TRUE(c.ui.has("files open shots"));
  EXPECT_TRUE(c.ui.has("files clear shots"));
  EXPECT_TRUE(c.ui.has("files folder sheet"));
  EXPECT_FALSE(c.ui.has("files pick managed"));

  // The opener is a process-wide pointer, so it is saved here and put back below; otherwise later
  // tests would call a fake.
  ModFolderOpener saved = g_mod_folder_opener;
  g_mod_folder_opener = fake_opener_ok;
  c.click("files open shots", body);
  EXPECT_STREQ(c.m()->mod_status, "Screenshot folder opened.");
  EXPECT_EQ(g_opened, std::string("file://") + dir_template);
  g_mod_folder_opener = fake_opener_fails;
  c.click("files open shots", body);
  EXPECT_STREQ(c.m()->mod_status, "Could not open folder: No application is registered for folders.");
  g_mod_folder_opener = fake_opener_silent;
  c.click("files open shots", body);
  EXPECT_STREQ(c.m()->mod_status, "The system folder opener failed.");
  // The bytes ff and fe never occur in UTF-8. The silent opener is still installed and would have
  // produced "The system folder opener failed.", so the different message shows that the path is
  // checked before the opener runs.
  mod_open_resource_folder(c.m(), "Bad", "/tmp/\xff\xfe");
  // rfind with position 0 tests for a prefix; the rest of the message depends on how the invalid
  // bytes are shown.
  EXPECT_EQ(std::string(c.m()->mod_status).rfind("Could not open folder: Invalid folder path: ", 0), 0u)
      << c.m()->mod_status;
  g_mod_folder_opener = saved;
  // The desktop's own opener where none is installed (CI): its failure is what shows.
  if (system("command -v xdg-open >/dev/null 2>&1") != 0) {
    mod_open_resource_folder(c.m(), "Screenshot folder", dir_template);
    EXPECT_STREQ(c.m()->mod_status, "The system folder opener failed.");
  }

  // Clear selection stores an empty path; the second button of a file-or-folder asks for a
  // folder.
  c.click("files clear shots", body);
  EXPECT_EQ(fake.log.back(), "path p/hd shots=");
  EXPECT_STREQ(c.m()->mod_status, "Screenshot folder selection cleared. Changes apply on PLAY.");
  c.click("files folder sheet", body);
  ASSERT_TRUE(g_picker.open);
  EXPECT_EQ(g_picker.kind, 2);
  // The picker is a single global, so it is cancelled before the next button asks for it again.
  builtin_picker_finish(nullptr);
  c.click("files pick sheet", body);
  ASSERT_TRUE(g_picker.open);
  EXPECT_EQ(g_picker.kind, 0);
  // The picker gets the raw patterns, with both spellings and the catch-all, unlike the "File
  // types" line, which merges them for display.
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.png", "*.PNG", "*"}));
  builtin_picker_finish(nullptr);
  std::filesystem::remove_all(dir_template);
}

// ---- Options ----

TEST(ModOptionEditors, LockedAndUpperCaseBoolean) {
  FakeMods fake;
  Feature f{"p", "wide", "Wide", ""};
  // The number after the two empty texts picks the editor: 0 is a checkbox, 1 a choice, and 3 in
  // the text option test a text field. The number after that locks the option.
  f.options = {{"locked", "Locked", "true", "", "", 0, 1},
               {"upper", "Upper", "TRUE", "", "", 0, 0},
               {"mode", "Mode", "b", "", "Pick a mode", 1, 0, {{"a", "Alpha"}, {"b", ""}}}};
  fake.features = {f};
  ModsCase c(&fake.table);
  VorelLauncherCModFeature row = row_of(fake, 0);
  auto body = [&] {
    for (int i = 0; i < 3; i++) {
      VorelLauncherCModOption o;
      // The option is read again on each draw, so a value the provider accepted shows in the next
      // one. That is what makes the second click on "upper" send false. The ASSERT leaves only
      // this lambda, not the test.
      ASSERT_TRUE(mod_read_feature_option(&fake.table, "p", "wide", i, &o));
      draw_mod_feature_option(c.m(), row, o);
    }
  };
  c.click("option locked", body);
  EXPECT_TRUE(fake.log.empty());  // drawn, never sent
  // "TRUE" is not "true": shown unchecked, so a click checks it.
  c.click("option upper", body);
  EXPECT_EQ(fake.log, (std::vector<std::string>{"set p/wide upper=true"}));
  c.click("option upper", body);
  EXPECT_EQ(fake.log.back(), "set p/wide upper=false");
  // A refused change leaves the provider's text.
  fake.error = "Upper cannot change now.";
  fake.set_option_answer = 0;
  c.click("option upper", body);
  EXPECT_STREQ(c.m()->mod_status, "Upper cannot change now.");
}

TEST(ModTextOption, BrowseStoresPendingThenPathAndClearEmpties) {
  FakeMods fake;
  Feature f{"p", "music", "Music", ""};
  f.options = {{"track", "Track file", "old.ogg", "", "", 3, 0}};
  fake.features = {f};
  ModsCase c(&fake.table);
  VorelLauncherCModTextPath record{};
  snprintf(record.description, sizeof record.description, "Music files");
  record.pattern_count = 2;
  snprintf(record.patterns[0], sizeof record.patterns[0], "*.ogg");
  snprintf(record.patterns[1], sizeof record.patterns[1], "*.wav");
  // The record is filed under the provider table and the three ids, so a lookup with the same four
  // values finds it when the editor is drawn.
  ASSERT_EQ(vorel_launcher_register_mod_text_path_v1(&fake.table, "p", "music", "track", &record), 1);
  // Browse first stores the text as typed and only then opens the picker, so cancelling the picker
  // does not lose the typing.
  vui_mod_text_browse(&fake.table, "p", "music", "track", "Track file", c.m(), "typed.ogg");
  EXPECT_EQ(fake.log, (std::vector<std::string>{"set p/music track=typed.ogg"}));
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Track file");
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.ogg", "*.wav"}));
  builtin_picker_finish("/music/theme.ogg");
  EXPECT_EQ(fake.log.back(), "set p/music track=/music/theme.ogg");
  // In the editor: Browse opens the picker, Clear stores an empty value.
  VorelLauncherCModFeature row = row_of(fake, 0);
  auto body = [&] {
    VorelLauncherCModOption o;
    ASSERT_TRUE(mod_read_feature_option(&fake.table, "p", "music", 0, &o));
    draw_mod_feature_option(c.m(), row, o);
  };
  c.click("text browse track", body);
  ASSERT_TRUE(g_picker.open);
  builtin_picker_finish(nullptr);
  c.click("text clear track", body);
  EXPECT_EQ(fake.log.back(), "set p/music track=");
  // Without a path record there are no buttons.
  vorel_launcher_unregister_mod_text_paths(&fake.table);
  c.draw(body);
  EXPECT_TRUE(c.ui.has("text track"));
  EXPECT_FALSE(c.ui.has("text browse track"));
}

// ---- Quick Mods ----

TEST(ModQuickMods, SortedListAndClosedWhileBusy) {
  FakeMods fake;
  fake.features = {{"p", "z", "Zoom", "Visual"},
                   {"p", "a", "Aim", "Advanced"},
                   {"p", "n", "Not quick", ""},
                   {"psx.feature.rewind", "r", "Rewind", ""},
                   {"p", "b", "Boost", ""}};
  // The initialisers above do not set quick, so it is set here for all but "n".
  for (Feature &f : fake.features) f.quick = f.id != "n";
  ModsCase c(&fake.table);
  std::vector<std::string> names;
  for (const ModFeatureListItem &i : mod_quick_items(c.m())) names.push_back(i.feature.name);
  // "Boost" has no group and comes first, "Zoom" follows under Visual, and "Aim" is last because
  // Advanced sorts to the end. "Rewind" is marked quick and still left out, because of its
  // package.
  EXPECT_EQ(names, (std::vector<std::string>{"Boost", "Zoom", "Aim"}));
  auto body = [&] { draw_quick_mods(c.m(), &c.ui.theme); };
  c.click("quick p/z", body);
  EXPECT_EQ(fake.log, (std::vector<std::string>{"enable p/z 1"}));
  c.m()->job_running = 1;  // mods cannot be opened: the list is disabled
  c.click("quick p/b", body);
  EXPECT_EQ(fake.log.size(), 1u);
}

// ---- A settings panel's package group ----

TEST(ModPackageGroup, OneHeaderPerFeatureOfThePackage) {
  FakeMods fake;
  fake.features = {{"psx.enhancement.pgxp", "pgxp", "PGXP", ""},
                   {"other", "x", "Other", ""},
                   {"psx.enhancement.pgxp", "cpu", "CPU add-on", ""}};
  // Only "pgxp" is on; "cpu" stays off, so one draw covers both an enabled and a disabled set of
  // options.
  fake.features[0].enabled = 1;
  fake.features[0].options = {{"precise", "Precise culling", "false", "", "", 0, 0}};
  fake.features[2].options = {{"mode", "Mode", "false", "", "", 0, 0}};
  ModsCase c(&fake.table);
  auto body = [&] { psx_package_group(c.m(), "psx.enhancement.pgxp"); };
  c.draw(body);
  EXPECT_TRUE(c.ui.has("package group pgxp"));
  EXPECT_TRUE(c.ui.has("package group cpu"));
  EXPECT_FALSE(c.ui.has("package group x"));
  // The options of a switched-off feature are drawn disabled: a click sends nothing.
  c.click("option mode", body);
  EXPECT_TRUE(fake.log.empty());
  c.click("option precise", body);
  EXPECT_EQ(fake.log, (std::vector<std::string>{"set psx.enhancement.pgxp/pgxp precise=true"}));
  // The header of a switched-off feature still takes clicks although its options do not; otherwise
  // the feature could not be turned on from here.
  c.click("package group cpu", body);
  EXPECT_EQ(fake.log.back(), "enable psx.enhancement.pgxp/cpu 1");
}

}  // namespace
