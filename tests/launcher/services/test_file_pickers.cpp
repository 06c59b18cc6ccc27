// File pickers: requests through a scripted desktop dialog backend and into the built-in
// browser's state, with start folders from temporary trees and the environment.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/screens/pickers/launcher_pick.h"
#include "launcher_fixture.h"
#include "platform/pl_dialog.h"
#include "services/services_fixture.h"

namespace {

using namespace services_test;

// One scripted answer of the desktop dialog: a path, a cancel, or an error.
struct Answer {
  enum Kind { kPath, kCancel, kError } kind;
  // Read only for kPath; the other kinds answer with null.
  std::string path;
};

// What one backend function was asked. Null texts are stored as "", so a test cannot tell a
// missing text from an empty one.
struct DialogCall {
  std::string what, title, default_path, filter;
  int pattern_count;
};

// Plays the desktop's dialogs from a queue: each request is logged in calls, then takes the next
// answer. The installed backend points at this object, so it must stay alive for as long as
// requests can reach it.
struct ScriptedDialog {
  std::deque<Answer> answers;
  std::vector<DialogCall> calls;
  std::vector<std::string> boxes;
  bool failed = false;
  // Backs the pointer that answer() returns. The next path answer overwrites it, which is what the
  // nested pick test depends on.
  std::string held;

  const char *answer() {
    // An exhausted script cancels, so one request too many shows up as a "(null)" and not as a
    // crash.
    Answer a = answers.empty() ? Answer{Answer::kCancel, ""} : answers.front();
    if (!answers.empty()) answers.pop_front();
    // Cancel and error both return null; this flag, read through last_failed, is the only
    // difference between them. It is set anew with each answer.
    failed = a.kind == Answer::kError;
    if (a.kind != Answer::kPath) return nullptr;
    held = a.path;
    return held.c_str();
  }
  static ScriptedDialog *self(void *u) { return static_cast<ScriptedDialog *>(u); }

  void install() {
    pl_dialog_backend b{};
    b.user = this;
    b.available = 1;
    // The lambdas capture nothing and find their object through the user pointer. Of the patterns
    // only the count is logged.
    b.open_file = [](void *u, const char *title, const char *def, int n, const char *const *, const char *filter, int) {
      self(u)->calls.push_back({"open", title ? title : "", def ? def : "", filter ? filter : "", n});
      return self(u)->answer();
    };
    b.save_file = [](void *u, const char *title, const char *def, int n, const char *const *, const char *filter) {
      self(u)->calls.push_back({"save", title ? title : "", def ? def : "", filter ? filter : "", n});
      return self(u)->answer();
    };
    b.select_folder = [](void *u, const char *title, const char *def) {
      self(u)->calls.push_back({"folder", title ? title : "", def ? def : "", "", 0});
      return self(u)->answer();
    };
    b.message_box = [](void *u, const char *, const char *message, const char *, const char *, int) {
      // Logs the text and answers 1 at once, so a warning never waits for a person.
      self(u)->boxes.push_back(message);
      return 1;
    };
    b.last_failed = [](void *u) { return self(u)->failed ? 1 : 0; };
    pl_dialog_set_backend(&b);
  }
};

// Sets or removes environment variables for one test and puts them back afterwards.
class EnvGuard {
 public:
  // Only the first call for a name saves the old value. When SetUp removes HOME and a test then
  // sets it, the destructor still restores the HOME from before SetUp.
  void set(const char *name, const char *value) {
    if (!saved_.count(name)) {
      const char *old = getenv(name);
      // Copied, because a later setenv may invalidate the pointer from getenv. An unset variable
      // is stored as nullopt, which keeps it apart from one set to an empty text.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvGuard() {
    for (auto &kv : saved_) {
      if (kv.second)
        setenv(kv.first.c_str(), kv.second->c_str(), 1);
      else
        unsetenv(kv.first.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// A callback that records each answer ("(null)" for a cancel).
struct Recorder {
  std::vector<std::string> got;
  PickCallback callback() {
    // Captures this, so the recorder must outlive any request that still holds the callback.
    return [this](const char *path) { got.push_back(path ? path : "(null)"); };
  }
};

std::string cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : "";
}

class LauncherPickers : public ::testing::Test {
 protected:
  // Starts from a closed browser and an environment without ROM hint, AppImage path or HOME, so
  // the developer's own settings cannot change the start folders. The failure flag is cleared as
  // well, because it otherwise stays set once a dialog has failed.
  void SetUp() override {
    builtin_picker_reset();
    g_native_picker_failed = false;
    env.set("VOREL_APPIMAGE_PATH", nullptr);
    env.set("VOREL_DISC_HINT", nullptr);
    env.set("HOME", nullptr);
  }
  void TearDown() override {
    // Scripted dialogs are locals of the tests and already gone here, so the backend pointing at
    // them is removed first.
    pl_dialog_set_backend(nullptr);
    builtin_picker_reset();
    g_native_picker_failed = false;
  }
  EnvGuard env;
  TempDir dir;
};

TEST_F(LauncherPickers, FilterLabels) {
  struct Case {
    std::vector<std::string> patterns;
    const char *label;
    const char *shown;
  };
  // Extensions are compared without case and the first spelling is kept: "*.ROM" and "*.rom" show
  // one ".ROM". Empty patterns are dropped, and "*nes", which has no dot after the star, is shown
  // as written. A "*" or "*.*" beside other patterns adds the note on other filenames; alone it
  // means "Any file".
  const Case cases[] = {
      {{"*.bin", "*.ROM", "*.rom", "*"}, "BIOS image", "BIOS image (.bin, .ROM (other filenames also shown))"},
      {{"*"}, "", "Any file"},
      {{"*.*"}, "", "Any file"},
      {{}, "", "Any file"},
      {{}, "Games", "Games (Any file)"},
      {{"*.nes", "*.NES", "*.Nes"}, "", ".nes"},
      {{"", "*nes", "*.zip"}, "", "*nes, .zip"},
      {{"*.nes", "*.*"}, "NES ROM", "NES ROM (.nes (other filenames also shown))"},
      // A label that already names its extensions is not followed by them again.
      {{"*.nes"}, "NES ROM (.nes)", "NES ROM (.nes)"},
      {{"*.nesmod"}, "Pelnor mod package (.nesmod)", "Pelnor mod package (.nesmod)"},
      {{"*.glsl", "*.glslp"}, "GLSL shader (.glsl .GLSLP)", "GLSL shader (.glsl .GLSLP)"},
      {{"*.nes", "*"}, "NES ROM (.nes)", "NES ROM (.nes) (other filenames also shown)"},
      // ".mc" is no word of "(.mcd)": the list follows.
      {{"*.mcd", "*.mc"}, "PS1 memory card (.mcd)", "PS1 memory card (.mcd) (.mcd, .mc)"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(launcher_pick_filter_label(c.patterns, c.label), c.shown);
    PickRequest r;
    r.filters = c.patterns;
    r.filter_label = c.label;
    // The browser must show the same label as the direct call, while its pattern list stays as
    // given, duplicates and empty entries included.
    open_builtin_picker(nullptr, std::move(r));
    EXPECT_EQ(g_picker.filter_label, c.shown);
    EXPECT_EQ(g_picker.patterns, c.patterns);
  }
  // A long label is cut to 767 bytes at a character boundary.
  std::string wide;
  // 500 two-byte characters make 1000 bytes. The limit of 767 is odd, so a cut at exactly that
  // length would split a character; the even size checked below shows that none was split.
  for (int i = 0; i < 500; i++) wide += "\xC3\xA9";
  std::string shown = launcher_pick_filter_label({"*.nes"}, wide);
  EXPECT_LE(shown.size(), 767u);
  EXPECT_EQ(shown.size() % 2, 0u);
  EXPECT_EQ(shown.compare(0, 4, "\xC3\xA9\xC3\xA9"), 0);
}

TEST_F(LauncherPickers, DesktopDialogAnswers) {
  ScriptedDialog d;
  d.install();
  Recorder rec;
  // Two answers for two requests: the first returns a path, the second a cancel, which reaches the
  // callback as null.
  d.answers = {{Answer::kPath, "/games/zorvan4.nes"}, {Answer::kCancel, ""}};
  ui_pick_file(nullptr, "Pick a game", {"*.nes"}, "NES ROM", rec.callback());
  ui_pick_file(nullptr, "Pick a game", {"*.nes"}, "NES ROM", rec.callback());
  EXPECT_EQ(rec.got, (std::vector<std::string>{"/games/zorvan4.nes", "(null)"}));
  ASSERT_EQ(d.calls.size(), 2u);
  EXPECT_EQ(d.calls[0].what, "open");
  EXPECT_EQ(d.calls[0].filter, "NES ROM (.nes)");
  EXPECT_EQ(d.calls[0].default_path, "");  // file dialogs open at the desktop's own place
  EXPECT_FALSE(g_native_picker_failed);
  EXPECT_FALSE(g_picker.open);

  // A file whose type matches none of the patterns is refused with a warning: a cancel.
  d.answers = {{Answer::kPath, "/games/readme.txt"}};
  ui_pick_file(nullptr, "Pick a game", {"*.nes"}, nullptr, rec.callback());
  EXPECT_EQ(rec.got.back(), "(null)");
  ASSERT_EQ(d.boxes.size(), 1u);

  // Save and folder requests; only the folder request passes its start path.
  d.answers = {{Answer::kPath, "/saves/a.sav"}, {Answer::kPath, "/mods"}};
  ui_pick_save_file(nullptr, "Save as", {"*.sav"}, nullptr, rec.callback());
  PickRequest folder;
  // Kind 2 asks for a folder; 0 opens a file and 1 saves one.
  folder.kind = 2;
  folder.title = "Mods folder";
  folder.start_path = "/start/here";
  folder.on_done = rec.callback();
  ui_pick(nullptr, std::move(folder));
  EXPECT_EQ(d.calls[d.calls.size() - 2].what, "save");
  EXPECT_EQ(d.calls.back().what, "folder");
  EXPECT_EQ(d.calls.back().default_path, "/start/here");
  EXPECT_EQ(rec.got[rec.got.size() - 2], "/saves/a.sav");
  EXPECT_EQ(rec.got.back(), "/mods");

  // Without a callback nothing is called on either answer.
  d.answers = {{Answer::kPath, "/x.nes"}, {Answer::kCancel, ""}};
  // The dialogs are still shown without a callback, hence seven calls in the end: two opens, the
  // refused file, a save, a folder and these two.
  size_t before = rec.got.size();
  ui_pick_file(nullptr, nullptr, {"*.nes"}, nullptr, PickCallback());
  ui_pick_file(nullptr, nullptr, {"*.nes"}, nullptr, PickCallback());
  EXPECT_EQ(rec.got.size(), before);
  EXPECT_EQ(d.calls.size(), 7u);
}

TEST_F(LauncherPickers, DialogErrorOpensTheBuiltInBrowserWithTheSameRequest) {
  ScriptedDialog d;
  d.install();
  // Gives the built-in browser a known start folder, since the request itself names none.
  env.set("HOME", dir.path.c_str());
  Recorder rec;
  d.answers = {{Answer::kError, ""}};
  ui_pick_save_file(nullptr, "Export", {"*.sav", "*.srm"}, "Saves", rec.callback());
  EXPECT_TRUE(g_native_picker_failed);
  // The error is not reported as a cancel: the callback stays pending and moves to the browser
  // with the request.
  EXPECT_TRUE(rec.got.empty());
  ASSERT_TRUE(g_picker.open);
  EXPECT_EQ(g_picker.kind, 1);
  EXPECT_STREQ(g_picker.title, "Export");
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.sav", "*.srm"}));
  EXPECT_EQ(g_picker.filter_label, "Saves (.sav, .srm)");
  EXPECT_STREQ(g_picker.folder, dir.path.c_str());
  // Finishing closes the browser that owns this text, so the path has to survive until the
  // callback has read it.
  builtin_picker_finish(g_picker.folder);  // a path inside g_picker itself
  EXPECT_EQ(rec.got, (std::vector<std::string>{dir.path}));
  EXPECT_FALSE(g_picker.open);

  // An unknown kind counts as an error; a request without callback still opens the browser.
  PickRequest odd;
  odd.kind = 7;
  ui_pick(nullptr, std::move(odd));
  EXPECT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Select file");
  builtin_picker_finish(nullptr);
  EXPECT_TRUE(g_native_picker_failed);  // stays set for the run
}

TEST_F(LauncherPickers, PickStartedInsideTheCallbackLeavesTheOuterPath) {
  ScriptedDialog d;
  d.install();
  // The outer request takes the first answer and the one inside its callback the second. That
  // second answer overwrites the dialog's held text, so outer_after matches only if the outer
  // callback was given a path of its own.
  d.answers = {{Answer::kPath, "/first/mod.pak"}, {Answer::kPath, "/second/resource.bin"}};
  std::string outer_before, outer_after, inner;
  ui_pick_file(nullptr, "Mod", {"*.pak"}, nullptr, [&](const char *path) {
    outer_before = path;
    // The scripted dialog answers at once, so this inner pick is complete before outer_after is
    // read.
    ui_pick_file(nullptr, "Resource", {"*.bin"}, nullptr, [&](const char *p) { inner = p; });
    outer_after = path;
  });
  EXPECT_EQ(outer_before, "/first/mod.pak");
  EXPECT_EQ(outer_after, "/first/mod.pak");
  EXPECT_EQ(inner, "/second/resource.bin");
}

TEST_F(LauncherPickers, BuiltInBrowserTitlesAndReplacement) {
  struct Case {
    int kind;
    std::string title;
    std::string shown;
  };
  // Titles hold at most 95 bytes and are cut between characters. After 94 letters the two-byte
  // character would end at byte 96 and is dropped whole; after 93 it ends at byte 95 and fits, and
  // only the "x" is lost.
  const Case cases[] = {
      {0, "", "Select file"},
      {1, "", "Save file"},
      {2, "", "Select folder"},
      {9, "", "Select file"},
      {0, std::string(100, 't'), std::string(95, 't')},
      {0, std::string(94, 't') + "\xC3\xA9" + "x", std::string(94, 't')},
      {0, std::string(93, 't') + "\xC3\xA9" + "x", std::string(93, 't') + "\xC3\xA9"},
  };
  for (const Case &c : cases) {
    PickRequest r;
    r.kind = c.kind;
    r.title = c.title;
    r.in_wizard = c.kind == 2;
    open_builtin_picker(nullptr, std::move(r));
    EXPECT_TRUE(g_picker.open);
    // An unknown kind is stored as given, even though its title falls back to that of an open
    // request.
    EXPECT_EQ(g_picker.kind, c.kind);
    EXPECT_EQ(g_picker.in_wizard, c.kind == 2);
    EXPECT_TRUE(g_picker.focus_name);
    EXPECT_EQ(std::string(g_picker.title), c.shown);
  }
  // Opening another request drops the pending callback without calling it.
  Recorder first, second;
  // Both requests are open in turn, with no finish between them; the single finish must reach the
  // second callback only.
  PickRequest a, b;
  a.on_done = first.callback();
  b.on_done = second.callback();
  open_builtin_picker(nullptr, std::move(a));
  open_builtin_picker(nullptr, std::move(b));
  builtin_picker_finish("/chosen");
  EXPECT_TRUE(first.got.empty());
  EXPECT_EQ(second.got, (std::vector<std::string>{"/chosen"}));
}

TEST_F(LauncherPickers, StartFolderOfTheBuiltInBrowser) {
  std::string games = dir.file("games"), home = dir.file("home"), app = dir.file("app");
  ASSERT_TRUE(make_dir(games) && make_dir(home) && make_dir(app));
  std::string rom = games + "/zorvan4.nes", other = home + "/start.sav";
  write_text(rom, "rom");
  write_text(other, "sav");
  // Two special starts: a pipe exists but is neither file nor folder, while a link to nothing
  // counts as missing. The table expects different folders for them.
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
  ASSERT_EQ(symlink(dir.file("gone").c_str(), dir.file("dangling").c_str()), 0);
  auto model = launcher_test::new_model();
  struct Case {
    const char *what;
    int kind;
    std::string start;
    bool with_rom;
    const char *appimage;  // null: unset
    const char *home;      // null: unset
    std::string folder, name;
  };
  // The expected folder when no other candidate can be used.
  const std::string here = cwd();
  const std::string app_file = app + "/Zorvan4.AppImage";
  // Candidates are tried in this order: start path, ROM, the AppImage's folder, HOME, working
  // directory. A file gives its folder and fills the name with its full path, except in a folder
  // request. A missing candidate passes to the next, so the dangling link ends at HOME; the pipe
  // exists and goes straight to the working directory, although HOME is set.
  const Case cases[] = {
      {"start file, open", 0, other, true, nullptr, nullptr, home, other},
      {"start file, save", 1, other, false, nullptr, nullptr, home, other},
      {"start file, folder request", 2, other, false, nullptr, nullptr, home, ""},
      {"start folder", 0, games, true, nullptr, nullptr, games, ""},
      {"missing start, the ROM", 0, dir.file("missing.nes"), true, nullptr, home.c_str(), games, rom},
      {"AppImage folder", 0, "", false, app_file.c_str(), home.c_str(), app, ""},
      {"AppImage in a missing folder, HOME", 0, "", false, "/nonexistent/x/app", home.c_str(), home, ""},
      {"HOME missing", 0, "", false, nullptr, "/nonexistent/home", here, ""},
      {"HOME unset", 0, "", false, nullptr, nullptr, here, ""},
      {"HOME empty", 0, "", false, nullptr, "", here, ""},
      {"start is a FIFO", 0, dir.file("pipe"), false, nullptr, home.c_str(), here, ""},
      {"start is a dangling link", 0, dir.file("dangling"), false, nullptr, home.c_str(), home, ""},
      {"HOME names a file", 0, "", false, nullptr, other.c_str(), home, other},
  };
  for (const Case &c : cases) {
    // Every row sets the ROM and both variables again, so nothing carries over from the row
    // before.
    strcpy(model->rom_path, c.with_rom ? rom.c_str() : "");
    env.set("VOREL_APPIMAGE_PATH", c.appimage);
    env.set("HOME", c.home);
    PickRequest r;
    r.kind = c.kind;
    r.start_path = c.start;
    open_builtin_picker(model.get(), std::move(r));
    EXPECT_STREQ(g_picker.folder, c.folder.c_str()) << c.what;
    EXPECT_STREQ(g_picker.name, c.name.c_str()) << c.what;
  }
}

// The ROM is proposed in the File field only to a browser whose filters take it: the shader
// and mod-package browsers start in the ROM's folder with the field empty.
TEST_F(LauncherPickers, TheRomFillsOnlyABrowserThatTakesIt) {
  std::string games = dir.file("games");
  ASSERT_TRUE(make_dir(games));
  std::string rom = games + "/zorvan4.nes";
  write_text(rom, "rom");
  auto model = launcher_test::new_model();
  strcpy(model->rom_path, rom.c_str());
  struct Case {
    std::vector<std::string> filters;
    // Matching ignores case, so "*.NES" takes zorvan4.nes. An empty list takes any file, and "*"
    // does so even next to "*.txt".
    std::string name;
  } cases[] = {
      {{"*.glsl", "*.glslp"}, ""}, {{"*.nesmod"}, ""}, {{"*.NES"}, rom}, {{}, rom}, {{"*.txt", "*"}, rom},
  };
  for (const Case &c : cases) {
    PickRequest r;
    r.filters = c.filters;
    open_builtin_picker(model.get(), std::move(r));
    // The folder is the ROM's in every row; only the name depends on the filters.
    EXPECT_STREQ(g_picker.folder, games.c_str());
    EXPECT_STREQ(g_picker.name, c.name.c_str()) << (c.filters.empty() ? "" : c.filters[0]);
  }
  builtin_picker_finish(nullptr);
}

TEST_F(LauncherPickers, GameFileRequest) {
  auto model = launcher_test::new_model();
  std::string rom = dir.file("zorvan4.nes"), hint = dir.file("disc.cue");
  write_text(rom, "rom");
  write_text(hint, "cue");
  // The null entry in the middle must be skipped without ending the list: a count of 3 yields two
  // filters.
  const char *patterns[] = {"*.nes", nullptr, "*.zip"};
  struct Case {
    bool with_rom;
    const char *hint;
    std::string start;
  };
  // An existing ROM wins over the hint. The hint counts only if it names an existing file;
  // otherwise the start path stays empty and the browser picks its own folder.
  const Case cases[] = {
      {true, hint.c_str(), rom},     {false, hint.c_str(), hint}, {false, "/nonexistent/disc.cue", ""},
      {false, dir.path.c_str(), ""},  // a folder is not a file
      {false, nullptr, ""},
  };
  for (const Case &c : cases) {
    // Without a ROM the model still names one, but a missing file, so the existence check is
    // exercised and not just an empty text.
    strcpy(model->rom_path, c.with_rom ? rom.c_str() : dir.file("gone.nes").c_str());
    env.set("VOREL_DISC_HINT", c.hint);
    PickRequest r = rom_pick_request(model.get(), nullptr, patterns, 3, "NES ROM", true);
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.title, "Select game file");
    EXPECT_EQ(r.filters, (std::vector<std::string>{"*.nes", "*.zip"}));
    EXPECT_EQ(r.filter_label, "NES ROM");
    EXPECT_TRUE(r.in_wizard);
    // This function only describes the request; request_rom_picker is what connects the answer to
    // the model.
    EXPECT_FALSE(r.on_done);
    EXPECT_EQ(r.start_path, c.start);
  }
  // A null list with a positive count and a negative count with a real list both give no filters.
  EXPECT_TRUE(rom_pick_request(nullptr, "Choose", nullptr, 3, nullptr, false).filters.empty());
  EXPECT_TRUE(rom_pick_request(nullptr, "Choose", patterns, -1, nullptr, false).filters.empty());
  EXPECT_EQ(rom_pick_request(nullptr, "Choose", patterns, 1, nullptr, false).title, "Choose");

  // The chosen file reaches the model; a cancel changes nothing.
  env.set("VOREL_DISC_HINT", nullptr);
  strcpy(model->rom_path, "");
  // No desktop backend is installed in this test, so the request lands in the built-in browser and
  // can be finished by hand.
  request_rom_picker(model.get(), nullptr, patterns, 3, "NES ROM", false);
  ASSERT_TRUE(g_picker.open);
  builtin_picker_finish(nullptr);
  EXPECT_STREQ(model->rom_path, "");
  request_rom_picker(model.get(), nullptr, patterns, 3, "NES ROM", false);
  builtin_picker_finish(rom.c_str());
  EXPECT_STREQ(model->rom_path, rom.c_str());
}

TEST_F(LauncherPickers, BiosRequest) {
  auto model = launcher_test::new_model();
  // The model brings no patterns or label of its own here, so the defaults apply. The default
  // label already names both extensions, and they are not appended again.
  request_bios_picker(model.get(), nullptr, true);
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Select BIOS file");
  EXPECT_TRUE(g_picker.in_wizard);
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.bin", "*.rom"}));
  EXPECT_EQ(g_picker.filter_label, "BIOS image (.bin .rom)");
  builtin_picker_finish(nullptr);
  EXPECT_STREQ(model->settings.bios_path, "");

  // The model keeps a pointer to this array, so it must outlive the requests below. The null entry
  // is skipped, as it is for game files.
  const char *patterns[] = {"*.fds", nullptr, "*.bin"};
  model->bios_patterns = patterns;
  model->bios_pattern_count = 3;
  // This name matches neither pattern, yet it is proposed below: the current BIOS is the request's
  // start file, and unlike the ROM fallback a start file is not held against the filters.
  std::string bios = dir.file("disksys.rom");
  write_text(bios, "bios");
  strcpy(model->settings.bios_path, bios.c_str());
  request_bios_picker(model.get(), "Disk BIOS", false);
  EXPECT_STREQ(g_picker.title, "Disk BIOS");
  EXPECT_EQ(g_picker.filter_label, "BIOS image (.fds, .bin)");
  EXPECT_STREQ(g_picker.name, bios.c_str());  // starts at the current BIOS file
  model->bios_label = "Famicom Disk System BIOS";
  // Replaces the request still open from above, whose callback is dropped. The empty title is
  // passed on purpose; only the model's own label is checked.
  request_bios_picker(model.get(), "", false);
  EXPECT_EQ(g_picker.filter_label, "Famicom Disk System BIOS (.fds, .bin)");
  std::string other = dir.file("other.bin");
  write_text(other, "bios2");
  // Completes the latest request, and the chosen file replaces the earlier BIOS path in the
  // settings.
  builtin_picker_finish(other.c_str());
  EXPECT_STREQ(model->settings.bios_path, other.c_str());
}

}  // namespace
