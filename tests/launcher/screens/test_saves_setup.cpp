// Memory-card slot rows, the saves panel, the Transfer Pak body and the setup wizard, drawn in
// ImGui frames over fake game descriptions (PlayStation, N64, GBA, SNES and host-managed card
// profiles), fake host card tables and a fake cartridge library.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/screens/pickers/builtin_picker.h"
#include "launcher/screens/cards/card_manager.h"
#include "launcher/screens/library/dashboard.h"
#include "launcher/screens/cards/memcard_rows.h"
#include "launcher/screens/cards/saves_panel.h"
#include "launcher/screens/controllers/controllers_screens.h"
#include "launcher/screens/library/library_screens.h"
#include "launcher/screens/cards/cards_screens.h"
#include "launcher/screens/library/setup_wizard.h"
#include "launcher/screens/controllers/tpak_panel.h"
#include "screens/screens_fixture.h"
#include "tests/support/scratch_folder.h"

namespace {

using screens_test::ImGuiHarness;
using screens_test::ModelCase;
using screens_test::Rect;
using screens_test::click;
using screens_test::drawn;

bool has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

// Gives an empty string when the folder can't be made, which callers must test before building
// paths on it. mkdtemp writes the final name over the X's, so the template has to be a writable
// array. The caller removes the folder.
std::string temp_dir() {
  char t[] = "/tmp/launcher_saves_XXXXXX";
  return mkdtemp(t) ? std::string(t) : std::string();
}

// A host-managed card table with two descriptors.
struct HostCards {
  // The null in the middle lies inside the count of 3, so a reader has to skip it rather than stop
  // there or pass it on: the browser should get only "*.mcr" and "*.mcd".
  const char *const patterns[3] = {"*.mcr", nullptr, "*.mcd"};
  // The second descriptor has no texts and claims 4 patterns with a null list. Slot 1 must
  // therefore fall back to its own wording ("Card 2", "No card"), and the list pointer has to be
  // tested before the count.
  LauncherHostCardDescriptor desc[2] = {{"Slot A", "Insert a card", patterns, 3, "Card images"},
                                        {nullptr, nullptr, nullptr, 4, nullptr}};
  LauncherHostCardService svc{};
  LauncherSystemProfile profile;
  // Leaves the model pointing at this object's own profile and service, and the service at its
  // descriptors. The object must therefore stay where it is and outlive each draw. A later
  // HostCards on the same model copies the earlier one's profile and takes over both pointers.
  HostCards(LauncherModel *m, int count, bool switchable, bool create) {
    svc.card_descriptors = desc;
    svc.card_count = count;
    svc.user = this;
    svc.set_path = [](void *, int, const char *, char *, size_t) { return 0; };
    // svc starts zeroed, so without the flag create stays null, and the slot row is then expected
    // to have no New button.
    if (create) svc.create = [](void *, int, const char *, char *, size_t) { return 0; };
    svc.switchable = switchable ? 1 : 0;
    // Works on a copy, so the profile the model came with is not changed by the card settings
    // below.
    profile = *m->system_profile;
    profile.card_kind = LAUNCHER_CARD_HOST;
    profile.card_slots = count;
    profile.dashboard_tabbed = 0;
    m->system_profile = &profile;
    m->host_card_service = &svc;
  }
};

}  // namespace

// ---- Memory-card slot rows ----

TEST(CardRows, DisplayNamesAndBoxSides) {
  // An empty path, or one ending in either kind of slash, gives "Memory Card" and slot + 1.
  // Otherwise the name is what follows the last separator, cut to at most 39 bytes. The 40 digits
  // lose their last one, while 38 letters before a two-byte character stay at 38, because that
  // character would end at byte 40.
  struct Name {
    const char *path;
    int slot;
    const char *expect;
  } names[] = {
      {"/cards/", 0, "Memory Card 1"},
      {"C:\\cards\\", 1, "Memory Card 2"},
      {"", 1, "Memory Card 2"},
      {"/cards/my card.mcd", 0, "my card.mcd"},
      // 38 ASCII bytes then a two-byte character: cut before it, never inside.
      {"/c/abcdefghijklmnopqrstuvwxyzABCDEFGHIJKL\xC3\xA9xyz.mcd", 0, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKL"},
      {"/c/0123456789012345678901234567890123456789.mcd", 0, "012345678901234567890123456789012345678"},
  };
  for (const Name &n : names) EXPECT_EQ(memcard_display_name(n.path, n.slot), n.expect) << n.path;
  // The expected sides fit (width - 56) / 15 held between 1 and 18: 206 gives 150 / 15 = 10, 326
  // gives 270 / 15 = 18, and 56 gives 0, which is raised to 1. Zero and negative widths end at the
  // same floor.
  struct Side {
    float width, expect;
  } sides[] = {{20, 1}, {56, 1}, {0, 1}, {-100, 1}, {326, 18}, {1000, 18}, {206, 10}};
  for (const Side &s : sides) EXPECT_FLOAT_EQ(memcard_box_side(s.width), s.expect) << s.width;
  // Bits 0 to 14 count and bit 15 does not, so 0x8001 is one used block and 0xFFFF is fifteen.
  struct Mask {
    uint16_t mask;
    int used;
  } masks[] = {{0, 0}, {0x7FFF, 15}, {0xFFFF, 15}, {0x8001, 1}};
  for (const Mask &k : masks) EXPECT_EQ(memcard_used_count(k.mask), k.used) << k.mask;
}

// A strip 20 wide is below the width at which the computed side reaches zero, so the boxes depend
// on the floor of 1 to stay visible. The mask has bit 15 set as well, which must not produce a
// sixteenth box.
TEST(CardRows, NarrowStripKeepsVisibleBoxes) {
  ImGuiHarness ui;
  ModelCase mc("PLAYSTATION");
  ui.frame([&] {
    ImGui::BeginChild("narrow", ImVec2(20, 100));
    memcard_block_strip(&ui.theme, 0xFFFF);
    ImGui::EndChild();
  });
  for (int i = 0; i < 15; i++) {
    char name[32];
    snprintf(name, sizeof name, "memcard.box%d.used", i);
    // Stops the test at a missing box, before at() is asked for its rectangle.
    ASSERT_TRUE(ui.has(name)) << name;
    EXPECT_GE(ui.at(name).w(), 1.0f);
  }
  EXPECT_FALSE(ui.has("memcard.box15.used"));
}

TEST(CardRows, HostSlotStates) {
  // Each row sets up one slot and lists the probes that must and must not be recorded, plus pieces
  // of text that must be drawn. A probe with "off." in its name is the disabled form of that
  // control, so "memcard.off.Eject" means Eject is shown but can't be pressed.
  struct Case {
    const char *name;
    int slot;
    bool switchable, enabled, in_game, create;
    const char *path;
    std::vector<const char *> probes, absent, texts;
  } cases[] = {
      {"no file, descriptor text",
       0,
       false,
       true,
       false,
       true,
       "",
       {"memcard.off.Eject", "memcard.Browse", "memcard.New"},
       {"memcard.Enabled"},
       {"Slot A", "Insert a card"}},
      {"no file, no texts",
       1,
       false,
       true,
       false,
       false,
       "",
       {"memcard.off.Eject"},
       {"memcard.New"},
       {"Card 2", "No card"}},
      {"path ends in a separator", 0, false, true, false, false, "/cards/", {"memcard.Eject"}, {}, {"Memory Card 1"}},
      {"switched off",
       0,
       true,
       false,
       false,
       false,
       "/cards/a.mcr",
       {"memcard.Enabled", "memcard.name0.muted"},
       {},
       {"a.mcr"}},
      {"switched on", 0, true, true, false, false, "/cards/a.mcr", {"memcard.name0"}, {"memcard.name0.muted"}, {}},
      {"in game",
       0,
       true,
       true,
       true,
       true,
       "/cards/a.mcr",
       {"memcard.off.Browse", "memcard.off.New", "memcard.off.Eject", "memcard.off.Enabled"},
       {},
       {"Close the game before changing memory cards."}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // The harness, model and host table are new for each row, so probes and settings from one row
    // can't satisfy the next.
    ImGuiHarness ui;
    ModelCase mc("PLAYSTATION");
    // Two slots are set up even for rows about slot 0, because the "no texts" row needs slot 1
    // with its null descriptor.
    HostCards host(mc.get(), 2, k.switchable, k.create);
    mc->settings.host_card_enabled[k.slot] = k.enabled ? 1 : 0;
    mc->in_game = k.in_game ? 1 : 0;
    snprintf(mc->settings.memcard_path[k.slot], 512, "%s", k.path);
    std::string text = drawn(ui, [&] { draw_host_card_slot(mc.get(), &ui.theme, k.slot); });
    for (const char *p : k.probes) EXPECT_TRUE(ui.has(p)) << p;
    for (const char *p : k.absent) EXPECT_FALSE(ui.has(p)) << p;
    for (const char *t : k.texts) EXPECT_TRUE(has(text, t)) << t << "\n" << text;
  }
}

// The count is trusted only as far as the list allows: null entries inside it are dropped, a null
// list gives no patterns whatever its count, and a count of -2 gives none rather than a huge loop.
TEST(CardRows, DescriptorPatternListsWithNullsAndNegativeCounts) {
  struct Case {
    const char *const *patterns;
    int32_t count;
    std::vector<std::string> expect;
  };
  const char *const list[] = {"*.mcr", nullptr, "*.mcd"};
  Case cases[] = {{list, 3, {"*.mcr", "*.mcd"}}, {nullptr, 3, {}}, {list, -2, {}}};
  for (const Case &k : cases) {
    ImGuiHarness ui;
    ModelCase mc("PLAYSTATION");
    HostCards host(mc.get(), 1, false, false);
    // The service holds a pointer to host.desc, so changing the descriptor after construction
    // still reaches the slot row.
    host.desc[0].patterns = k.patterns;
    host.desc[0].pattern_count = k.count;
    auto body = [&] { draw_host_card_slot(mc.get(), &ui.theme, 0); };
    click(ui, body, "memcard.Browse");
    ASSERT_TRUE(g_picker.open);  // no desktop dialog here: the built-in browser
    EXPECT_EQ(g_picker.patterns, k.expect);
    // The picker is one global object. Without the reset the next row would find it already open,
    // and its check for an open picker would pass without the click doing anything.
    builtin_picker_reset();
  }
}

TEST(CardRows, HostCardRefusalShowsItsReason) {
  ImGuiHarness ui;
  ModelCase mc("PLAYSTATION");
  HostCards host(mc.get(), 1, false, false);
  // The memset leaves no terminator in the field, so drawing has to stop at the field's size by
  // itself. At least 255 of the letters must still appear.
  memset(mc->card_message[0], 'r', sizeof mc->card_message[0]);  // a host that filled the field
  std::string text = drawn(ui, [&] { draw_host_card_slot(mc.get(), &ui.theme, 0); });
  EXPECT_TRUE(has(text, std::string(255, 'r').c_str()));
}

// ---- The saves panel ----

TEST(SavesPanel, BatteryRowWithAndWithoutAFile) {
  std::string dir = temp_dir();
  ASSERT_FALSE(dir.empty());
  // A name of 94 bytes, too long for the space left of the buttons in a window 600 wide, so the
  // row has to shorten it.
  std::string long_name = std::string(90, 'n') + ".srm";
  std::string path = dir + "/" + long_name;
  ImGuiHarness ui(600, 400);
  ModelCase mc;
  mc->has_native_save = 1;
  // The model is handed a bare pointer into path, so path must stay alive and unchanged through
  // both draws.
  mc->native_save_path = path.c_str();
  mc->native_save_path_fn = nullptr;
  std::string text = drawn(ui, [&] { draw_save_row(mc.get(), &ui.theme); });
  EXPECT_TRUE(has(text, "no save yet")) << text;
  EXPECT_TRUE(ui.has("save.off.Clear"));
  EXPECT_TRUE(ui.has("save.Import"));
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // row is drawn again. Its presence is what turns Clear on and removes "no save yet".
  std::ofstream(path) << std::string(8192, '\0');
  text = drawn(ui, [&] { draw_save_row(mc.get(), &ui.theme); });
  EXPECT_TRUE(ui.has("save.Clear"));
  // The full name must be gone while its first ten letters and an ellipsis remain, which shows
  // that the end of the name was cut and not its start.
  EXPECT_FALSE(has(text, long_name.c_str()));
  EXPECT_TRUE(has(text, (std::string(10, 'n') + "").c_str()));
  EXPECT_TRUE(has(text, "\xE2\x80\xA6")) << text;
  // The shortened text has to end at or before the left edge of Import, or the two would overlap.
  EXPECT_LE(ui.at("save.file").x1, ui.at("save.Import").x0);
  // The cut itself: whole characters, ending in the ellipsis.
  auto measure = [](const char *t) { return (float)strlen(t); };
  EXPECT_EQ(save_row_file_text("abcdef.srm", 10, measure), "abcdef.srm");
  // With strlen as the measure the ellipsis costs 3. A width of 8 leaves 5 for the name, hence
  // "abcde", while the ten-byte name above fits a width of 10 uncut.
  EXPECT_EQ(save_row_file_text("abcdef.srm", 8, measure), "abcde\xE2\x80\xA6");
  EXPECT_EQ(save_row_file_text("ab\xC3\xA9\xC3\xA9.srm", 7, measure), "ab\xC3\xA9\xE2\x80\xA6");
  // A width of 6 leaves 3 bytes after the ellipsis. "ab" takes two and the next character needs
  // two more, so it is dropped whole. At width 7 there are 4 bytes left and it fits.
  EXPECT_EQ(save_row_file_text("ab\xC3\xA9\xC3\xA9.srm", 6, measure), "ab\xE2\x80\xA6");
  // rmdir removes only an empty folder, so the file has to go first.
  unlink(path.c_str());
  rmdir(dir.c_str());
}

// A patch path keeps its end, unlike the save name, which keeps its start: the file name at the
// end must stay readable while the leading folders give way to an ellipsis.
TEST(SavesPanel, PatchPathIsCutAtItsStart) {
  ImGuiHarness ui(500, 400);
  ModelCase mc;
  mc->rom_patch_offered = 1;
  std::string path = "/very/long/folder/" + std::string(200, 'd') + "/fix-translation.ips";
  snprintf(mc->settings.rom_patch_path, sizeof mc->settings.rom_patch_path, "%s", path.c_str());
  std::string text = drawn(ui, [&] { draw_rom_patch(mc.get(), &ui.theme); });
  EXPECT_TRUE(has(text, "\xE2\x80\xA6")) << text;
  EXPECT_TRUE(has(text, "fix-translation.ips"));
  EXPECT_FALSE(has(text, "/very/long"));
  EXPECT_TRUE(ui.has("save.Clear"));
  // An empty path means no patch is chosen. The row then shows its placeholder text and disables
  // Clear.
  mc->settings.rom_patch_path[0] = '\0';
  text = drawn(ui, [&] { draw_rom_patch(mc.get(), &ui.theme); });
  EXPECT_TRUE(has(text, "No patch selected"));
  EXPECT_TRUE(ui.has("save.off.Clear"));
}

// The number of boxes follows the service's card count. With two cards the second box must start
// at least one spacing[1] below the end of the first.
TEST(SavesPanel, OneHostCardDrawsOneBox) {
  ImGuiHarness ui;
  ModelCase mc("PLAYSTATION");
  HostCards host(mc.get(), 1, false, false);
  ui.frame([&] { panel_save_draw(mc.get(), &ui.theme); });
  EXPECT_TRUE(ui.has("save.host_box0"));
  EXPECT_FALSE(ui.has("save.host_box1"));
  // Built while the first table is still alive, because its constructor copies the profile that
  // the model currently takes from that table.
  HostCards two(mc.get(), 2, false, false);
  ui.frame([&] { panel_save_draw(mc.get(), &ui.theme); });
  ASSERT_TRUE(ui.has("save.host_box1"));
  EXPECT_GE(ui.at("save.host_box1").y0 - ui.at("save.host_box0").y1, ui.theme.spacing[1]);
}

TEST(SavesPanel, FullCardReadsFifteen) {
  // Both dashboard layouts have to give the same count, so the panel is drawn once with tabs and
  // once as a grid.
  for (bool tabs : {true, false}) {
    SCOPED_TRACE(tabs ? "tabs" : "grid");
    ImGuiHarness ui;
    ModelCase mc("PLAYSTATION");
    // The tab setting is changed on a local copy, which must stay in scope until the frame is
    // drawn because the model keeps its address.
    LauncherSystemProfile profile = *mc->system_profile;
    profile.dashboard_tabbed = tabs ? 1 : 0;
    mc->system_profile = &profile;
    mc->memcard_read[0] = 1;
    mc->memcard_used_mask[0] = 0xFFFF;  // bit 15 too: ignored
    mc->settings.memcard_enabled[0] = 1;
    ui.frame([&] { panel_save_draw(mc.get(), &ui.theme); });
    // The probe name carries the slot and the count, so this reads as slot 0 with 15 used. Box 14
    // is the last of the fifteen, counted from zero.
    EXPECT_TRUE(ui.has("memcard.used0.15"));
    EXPECT_TRUE(ui.has("memcard.box14.used"));
  }
}

// The button appears only for a card service whose version is 1. A service of version 2 is treated
// like none at all, and a running game leaves the button visible but disabled.
TEST(SavesPanel, ManagerButtonFollowsTheService) {
  VorelCardApi v1{}, v2{};
  v1.version = 1;
  v2.version = 2;
  struct Case {
    const VorelCardApi *api;
    bool in_game;
    const char *probe;
  } cases[] = {{&v1, false, "save.Open Memory Card Manager"},
               {&v1, true, "save.off.Open Memory Card Manager"},
               {&v2, false, nullptr},
               {nullptr, false, nullptr}};
  for (const Case &k : cases) {
    ImGuiHarness ui;
    ModelCase mc("PLAYSTATION");
    mc->card_api = k.api;
    mc->in_game = k.in_game ? 1 : 0;
    ui.frame([&] { panel_save_draw(mc.get(), &ui.theme); });
    // Only whether probe is null matters here, together with in_game. The two checks allow the
    // enabled form, the disabled form or neither, but never both.
    EXPECT_EQ(ui.has("save.Open Memory Card Manager"), k.probe && !k.in_game);
    EXPECT_EQ(ui.has("save.off.Open Memory Card Manager"), k.probe && k.in_game);
  }
}

// ---- The Transfer Pak body ----

namespace {

// A fake cartridge table whose answers a test sets through accept and why. The table's user
// pointer leads back to this object, so it must not be copied or moved once a model uses it.
struct Library {
  LauncherRoomCartridges table{};
  int accept = 0;
  const char *why = nullptr;
  int checks = 0;
  Library() {
    table.user = this;
    table.cartridge_count = 2;
    // Entry 0 has a file and counts as verified. Entry 1 has an empty path and is not verified,
    // which makes it the one the tests try to locate.
    table.get = [](void *, int i, char *name, size_t ns, char *path, size_t ps, int *verified) {
      snprintf(name, ns, "%s", i == 0 ? "POCKET MONSTERS RED" : "TRADING CARDS");
      snprintf(path, ps, "%s", i == 0 ? "/lib/red.gb" : "");
      *verified = i == 0;
      return 1;
    };
    // Ignores both the entry and the path and answers with accept, so no real cartridge file is
    // needed.
    table.check = [](void *u, int, const char *) {
      Library *l = (Library *)u;
      l->checks++;
      return l->accept;
    };
    table.error_text = [](void *u) { return ((Library *)u)->why; };
  }
};

// A global, because the inspect callback has no user pointer to carry it. A test that changes it
// must put 2 back for the tests that follow.
int g_kind = 2;
// Reports the same title and code for whatever file it is given and never opens it, so tests can
// use files with any content.
int tpak_identify(const char *, const char *, LauncherTpakInfo *info) {
  info->cart_kind = g_kind;
  snprintf(info->cart_title, sizeof info->cart_title, "POCKET MONSTERS");
  snprintf(info->cart_code, sizeof info->cart_code, "APSJ");
  return 1;
}

// The model is built from the addresses of game.info and settings, so those members are declared
// first. Members are destroyed in reverse order, which means the model goes before the data it was
// built from.
struct N64Case {
  launcher_test::NesGame game;
  LauncherHostSettings settings = launcher_test::nes_settings();
  std::unique_ptr<LauncherModel> model;
  N64Case() {
    game.info.system_name = "NINTENDO 64";
    game.info.system_key = "n64";
    game.info.rom_sha256 = nullptr;
    game.info.rom_sha256_count = 0;
    game.info.players = 2;
    game.info.min_visible_players = 2;
    game.info.max_visible_players = 2;
    // Two ports, so that tests can also work on port index 1.
    game.info.pak_port_count = 2;
    game.info.tpak_offered = 1;
    game.info.tpak_inspect_fn = tpak_identify;
    model = launcher_test::init_model(&settings, &game.info);
  }
  LauncherModel *operator->() { return model.get(); }
};

}  // namespace

TEST(TransferPak, LocatingTheWrongFileClearsThePort) {
  // The service's own text is shown when it has one, and the general sentence replaces a null or
  // empty text. Cancelling, which arrives as a null path, gives no message but still leaves the
  // port without a cartridge.
  struct Case {
    const char *why;
    const char *path;
    int accept;
    const char *message;
    bool cart;
  } cases[] = {
      {nullptr, "/tmp/wrong.gb", 0, "That file is not this cartridge.", false},
      {"Not the Trading Cards cartridge.", "/tmp/wrong.gb", 0, "Not the Trading Cards cartridge.", false},
      {"", "/tmp/wrong.gb", 0, "That file is not this cartridge.", false},
      {nullptr, nullptr, 0, "", false},  // cancelled
      {nullptr, "/lib/cards.gb", 1, "", true},
  };
  for (const Case &k : cases) {
    N64Case n;
    Library lib;
    lib.why = k.why;
    lib.accept = k.accept;
    n->room_cartridges = &lib.table;
    // Both paths start filled, so an empty one afterwards must have been cleared by the call.
    snprintf(n->settings.tpak_rom_path[0], 512, "/lib/old.gb");
    snprintf(n->settings.tpak_save_path[0], 512, "/lib/old.sav");
    tpak_locate_picked(n.model.get(), 0, 1, k.path);
    EXPECT_STREQ(n->tpak_message[0], k.message) << (k.path ? k.path : "null");
    EXPECT_EQ(n->settings.tpak_rom_path[0][0] != 0, k.cart);
    // The save path is emptied even when the new cartridge is accepted, since the old save was
    // chosen for the previous cartridge.
    EXPECT_EQ(n->settings.tpak_save_path[0][0], '\0');
    // Clearing the cartridge doesn't take the pak out of the port: its kind is 1 in each row.
    EXPECT_EQ(launcher_model_n64_pak_kind(n.model.get(), 0), 1);
  }
}

// The fake library refuses by default and gives no reason, so the general message is expected.
// With no cartridge set, the save's Browse button is not drawn at all, not even disabled.
TEST(TransferPak, RefusedLocateShowsTheMessageUnderNoCartridge) {
  ImGuiHarness ui;
  N64Case n;
  Library lib;
  n->room_cartridges = &lib.table;
  tpak_locate_picked(n.model.get(), 0, 1, "/tmp/wrong.gb");
  std::string text = drawn(ui, [&] { pak_body_transfer(n.model.get(), &ui.theme, 0); });
  EXPECT_TRUE(has(text, "That file is not this cartridge.")) << text;
  EXPECT_TRUE(ui.has("tpak.picture0"));
  EXPECT_FALSE(ui.has("tpak.Browse##save"));
}

TEST(TransferPak, MissingCartridgeFileDisablesTheSaveBrowse) {
  ImGuiHarness ui;
  N64Case n;
  // With no inspector the path is stored although the file doesn't exist. That gives the state
  // wanted here: a cartridge is chosen but its file is gone. Clear stays usable so the dead path
  // can be dropped.
  n->tpak_inspect_fn = nullptr;
  launcher_model_set_tpak_rom(n.model.get(), 0, "/nonexistent/folder/game.gbc");
  ASSERT_STREQ(n->settings.tpak_rom_path[0], "/nonexistent/folder/game.gbc");
  std::string text = drawn(ui, [&] { pak_body_transfer(n.model.get(), &ui.theme, 0); });
  EXPECT_TRUE(has(text, "Cartridge file unavailable")) << text;
  EXPECT_TRUE(ui.has("tpak.off.Browse##save"));
  EXPECT_TRUE(ui.has("tpak.Clear"));
  EXPECT_TRUE(has(text, "No save selected"));
}

TEST(TransferPak, PictureKindIsHeldToFour) {
  // The kind is held to 0 to 4, so 7 becomes 4 and -2 becomes 0. When the port's information is
  // not valid the result is 0 whatever kind is stored, as in the row with kind 3.
  struct Case {
    int valid, kind, expect;
  } cases[] = {{1, 7, 4}, {1, -2, 0}, {1, 3, 3}, {0, 3, 0}, {1, 4, 4}};
  for (const Case &k : cases) {
    N64Case n;
    n->tpak_info_valid[1] = (uint8_t)k.valid;
    n->tpak_info[1].cart_kind = k.kind;
    EXPECT_EQ(tpak_picture_kind(n.model.get(), 1), k.expect) << k.kind;
  }
  ImGuiHarness ui;
  N64Case n;
  // The same limit is now tested through the whole path: the inspector reports 7 and the panel
  // must draw picture 4.
  g_kind = 7;
  char dir[] = "/tmp/tpak_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string cart = std::string(dir) + "/red.gb";
  // The content is never looked at, but the file has to exist or the save's Browse button would be
  // disabled.
  std::ofstream(cart) << "cartridge";
  launcher_model_set_tpak_rom(n.model.get(), 0, cart.c_str());
  std::string text = drawn(ui, [&] { pak_body_transfer(n.model.get(), &ui.theme, 0); });
  EXPECT_TRUE(ui.has("tpak.picture4"));
  EXPECT_TRUE(has(text, "POCKET MONSTERS  \xC2\xB7  ID APSJ")) << text;
  EXPECT_TRUE(ui.has("tpak.Browse##save"));
  g_kind = 2;
  unlink(cart.c_str());
  rmdir(dir);
}

// ---- The setup wizard ----

TEST(SetupWizard, PlatformKinds) {
  // Labels match in long and short forms, in either case and with extra text around them. A null,
  // empty or unknown label is generic. "Nintendo" alone decides nothing, since it occurs in both a
  // GBA and an SNES label.
  struct Case {
    const char *label;
    int kind;
  } cases[] = {{"Sony PlayStation", SETUP_PLAYSTATION},
               {"psx", SETUP_PLAYSTATION},
               {"PS1 (NTSC-U)", SETUP_PLAYSTATION},
               {"gba", SETUP_GBA},
               {"Nintendo Game Boy Advance", SETUP_GBA},
               {"Super Nintendo", SETUP_SNES},
               {"snes", SETUP_SNES},
               {"Sega Saturn", SETUP_GENERIC},
               {nullptr, SETUP_GENERIC},
               {"", SETUP_GENERIC}};
  for (const Case &k : cases) EXPECT_EQ(setup_platform_kind(k.label), k.kind) << (k.label ? k.label : "null");
  // Only the extension of the last path part counts, in any letter case. "/d/x.bin/game" gives no
  // warning because its ".bin" belongs to a folder.
  struct Track {
    const char *path;
    bool warn;
  } tracks[] = {{"/d/game.BIN", true}, {"/d/game.cue", false}, {"game.Img", true}, {"/d/x.bin/game", false},
                {"", false},           {nullptr, false}};
  for (const Track &t : tracks) EXPECT_EQ(setup_track_image(t.path), t.warn) << (t.path ? t.path : "null");
}

namespace {

// A model whose setup wizard is due: a fake description of another console.
// The wizard's finish writes the remembered paths (rom.cfg, disc.cfg, bios.cfg) into the
// working directory: each case runs in a scratch folder of its own.
struct SetupCase {
  // Declared before the model, so the scratch folder is entered before the model is built and left
  // only after it is destroyed.
  test_support::ScratchCwd cwd{"setup_wizard"};
  ModelCase mc;
  explicit SetupCase(const char *platform) : mc(platform) {
    mc->system_name = platform;
    mc->setup_offered = 1;
    mc->setup_open = 1;
    // Step 1 is the page for choosing files. Step 0 is the toolchain page, which tests select
    // themselves.
    mc->setup_step = 1;
  }
  LauncherModel *operator->() { return mc.get(); }
};

}  // namespace

TEST(SetupWizard, ToolchainPageOffersUpdateAndSkip) {
  ImGuiHarness ui(1000, 800);
  SetupCase s("Sony PlayStation");
  s->toolchain_offered = 1;
  s->setup_step = 0;
  s->toolchain_ready = 1;
  s->toolchain_update_available = 1;
  auto body = [&] { draw_setup_wizard_modal(s.mc.get(), &ui.theme); };
  ui.frame(body);
  EXPECT_TRUE(ui.has("setup.heading.Toolchain update"));
  EXPECT_TRUE(ui.has("setup.Update##tc_next"));
  EXPECT_TRUE(ui.has("setup.Skip for now##tc_skip"));
  // The skip is remembered in the model. On returning to step 0 the page is the plain "Build
  // tools" one with Next, although toolchain_update_available is still 1.
  click(ui, body, "setup.Skip for now##tc_skip");
  EXPECT_EQ(s->toolchain_update_skipped, 1);
  EXPECT_EQ(s->setup_step, 1);
  s->setup_step = 0;  // back on the toolchain page
  ui.frame(body);
  EXPECT_TRUE(ui.has("setup.heading.Build tools"));
  EXPECT_TRUE(ui.has("setup.Next##tc_next"));
  EXPECT_FALSE(ui.has("setup.Skip for now##tc_skip"));
  // No download and no zip: Next is off.
  s->toolchain_update_skipped = 0;
  s->toolchain_ready = 0;
  s->toolchain_auto_download = 0;
  ui.frame(body);
  EXPECT_TRUE(ui.has("setup.off.Next##tc_next"));
}

TEST(SetupWizard, FindOtherDiscsNeedsSomeButNotAllDiscs) {
  char dir[] = "/tmp/setup_discs_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string files[3];
  // These listed paths lead to no files, so a disc can count as ready only through the paths put
  // in disc_paths below.
  LauncherDiscEntry entries[3] = {
      {1, "Disc 1", "/none/d1.cue"}, {2, "Disc 2", "/none/d2.cue"}, {3, "Disc 3", "/none/d3.cue"}};
  for (int i = 0; i < 3; i++) {
    files[i] = std::string(dir) + "/game (Disc " + std::to_string(i + 1) + ").cue";
    std::ofstream(files[i]) << "FILE";
  }
  // With no disc chosen the search stays off, and with all three there is nothing left to find.
  // Only the middle case, one of three, enables it.
  for (int ready : {0, 1, 3}) {
    ImGuiHarness ui(1000, 900);
    SetupCase s("Sony PlayStation");
    s->discs = entries;
    s->disc_count = 3;
    for (int i = 0; i < 3; i++) snprintf(s->disc_paths[i], 512, "%s", i < ready ? files[i].c_str() : "");
    // The rule is checked directly and then through the drawn button, so the two can't drift
    // apart.
    EXPECT_EQ(setup_find_discs_enabled(s.mc.get()), ready == 1) << ready;
    ui.frame([&] { draw_setup_wizard_modal(s.mc.get(), &ui.theme); });
    EXPECT_TRUE(ui.has(ready == 1 ? "setup.Find other discs" : "setup.off.Find other discs")) << ready;
  }
  for (const std::string &f : files) unlink(f.c_str());
  rmdir(dir);
}

// The same kind of file that brings the warning on a PlayStation is accepted silently on another
// platform, so the check depends on the platform as well as the extension.
TEST(SetupWizard, TrackImageWarningForPlayStationOnly) {
  struct Case {
    const char *platform, *path;
    bool warn;
  } cases[] = {{"Sony PlayStation", "/d/game.BIN", true},
               {"Sony PlayStation", "/d/game.cue", false},
               {"Game Boy Advance", "/d/game.bin", false}};
  for (const Case &k : cases) {
    ImGuiHarness ui(1000, 900);
    SetupCase s(k.platform);
    snprintf(s->rom_path, sizeof s->rom_path, "%s", k.path);
    ui.frame([&] { draw_setup_wizard_modal(s.mc.get(), &ui.theme); });
    EXPECT_EQ(ui.has("setup.track_warning"), k.warn) << k.path;
    EXPECT_TRUE(ui.has("setup.heading.Setup required"));
  }
}

TEST(SetupWizard, AutoFinishClosesUnlessRestarting) {
  // Action 3 is the restart case: the wizard must stay open then, while action 0 lets it close
  // within the frame. Neither draws the finish button.
  for (int action : {0, 3}) {
    ImGuiHarness ui(1000, 800);
    SetupCase s("Super Nintendo");
    s->rom_loaded = 1;
    snprintf(s->rom_path, sizeof s->rom_path, "/roms/game.sfc");
    s->setup_auto_finish = 1;
    s->action = action;
    // Automatic finishing needs a setup that can be finished. Without this check a wrongly
    // prepared model would make the open or closed state below meaningless.
    ASSERT_TRUE(launcher_model_can_finish_setup(s.mc.get()));
    ui.frame([&] { draw_setup_wizard_modal(s.mc.get(), &ui.theme); });
    EXPECT_EQ(s->setup_open, action == 3 ? 1 : 0) << action;
    EXPECT_FALSE(ui.has("setup.Continue to launcher"));
  }
  // Without the switch the finish button is drawn and the wizard stays.
  ImGuiHarness ui(1000, 800);
  SetupCase s("Super Nintendo");
  s->rom_loaded = 1;
  snprintf(s->rom_path, sizeof s->rom_path, "/roms/game.sfc");
  ui.frame([&] { draw_setup_wizard_modal(s.mc.get(), &ui.theme); });
  EXPECT_EQ(s->setup_open, 1);
  EXPECT_TRUE(ui.has("setup.Continue to launcher"));
}

TEST(SetupWizard, DisabledButtonsExplainThemselvesInOrder) {
  // Never run here. Only its being set matters, because that changes the wording from "Generate &
  // rebuild" to "Prepare".
  int (*prepare)(const char *, char *, int, LauncherJobProgress,
                 void *) = [](const char *, char *, int, LauncherJobProgress, void *) { return 0; };
  // Several reasons can hold at once and the first in order is shown: with no image and a job
  // running, the missing ROM wins. For a BIOS that needs work, bios_prepare_fn picks the verb and
  // builtin_bios_ok adds the offer to switch to OpenBIOS.
  struct Case {
    const char *name;
    void (*set)(LauncherModel *);
    bool prepare_job;
    const char *expect;
  } cases[] = {
      {"no image, job running", [](LauncherModel *m) { m->rom_loaded = 0, m->job_running = 1; }, false,
       "Select a ROM first"},
      {"job running", [](LauncherModel *m) { m->job_running = 1; }, false, "Wait for the current job to finish"},
      {"bundled, prepare job",
       [](LauncherModel *m) { m->bios_required = 1, m->bios_needs_regen = 1, m->builtin_bios_ok = 1; }, true,
       "Prepare this BIOS first, or switch to OpenBIOS"},
      {"bundled, rebuild",
       [](LauncherModel *m) { m->bios_required = 1, m->bios_needs_regen = 1, m->builtin_bios_ok = 1; }, false,
       "Generate & rebuild with this BIOS first, or switch to OpenBIOS"},
      {"own BIOS, prepare job",
       [](LauncherModel *m) { m->bios_required = 1, m->bios_needs_regen = 1, m->builtin_bios_ok = 0; }, true,
       "Prepare this BIOS first"},
      {"own BIOS, rebuild",
       [](LauncherModel *m) { m->bios_required = 1, m->bios_needs_regen = 1, m->builtin_bios_ok = 0; }, false,
       "Generate & rebuild with this BIOS first"},
      {"BIOS unchecked", [](LauncherModel *m) { m->bios_required = 1, m->bios_ok = 0; }, false, "BIOS check required"},
      {"disc layout", [](LauncherModel *m) { m->lobby_available = 1, m->disc_netplay_ready = 0; }, false,
       "Disc mount / track layout not accepted"},
      {"nothing", [](LauncherModel *) {}, false, nullptr},
  };
  for (const Case &k : cases) {
    SetupCase s("PLAYSTATION");
    // Starts from a model with nothing to complain about, so the text comes from what the row's
    // set function changes. That function has to run last, as it may undo these values. The
    // "nothing" row proves that the starting state gives null.
    s->rom_loaded = 1;
    snprintf(s->rom_path, sizeof s->rom_path, "/d/game.cue");
    s->bios_required = 0;
    s->lobby_available = 0;
    s->bios_prepare_fn = k.prepare_job ? prepare : nullptr;
    k.set(s.mc.get());
    const char *got = setup_finish_hover(s.mc.get());
    if (k.expect)
      EXPECT_STREQ(got, k.expect) << k.name;
    else
      EXPECT_EQ(got, nullptr) << k.name;
  }
  SetupCase s("PLAYSTATION");
  // The second half walks one model through the prepare button's reasons in order: first the ROM,
  // then the BIOS, then none once both are in place.
  EXPECT_STREQ(setup_prepare_hover(s.mc.get()), "Select a verified ROM first");
  s->rom_loaded = 1;
  snprintf(s->rom_path, sizeof s->rom_path, "/d/game.cue");
  snprintf(s->rom_size_text, sizeof s->rom_size_text, "700 MB");
  s->bios_required = 1;
  s->bios_ok = 0;
  s->builtin_bios_ok = 0;
  s->bios_needs_regen = 0;
  EXPECT_STREQ(setup_prepare_hover(s.mc.get()), "Select a PlayStation BIOS first");
  s->bios_ok = 1;
  EXPECT_EQ(setup_prepare_hover(s.mc.get()), nullptr);
}

TEST(SetupWizard, ProfilePatternCountsAreGuarded) {
  // A description whose profile lists a negative pattern count draws and browses without patterns.
  ImGuiHarness ui(1000, 900);
  SetupCase s("Generic Console");
  LauncherSystemProfile profile = *s->system_profile;
  // Both sources of patterns are broken in different ways: the profile has a count of -5 and the
  // model has a count of 3 with a null list. Neither may be read as an array.
  profile.rom_patterns = nullptr;
  profile.rom_pattern_count = -5;
  s->system_profile = &profile;
  s->rom_patterns = nullptr;
  s->rom_pattern_count = 3;
  auto body = [&] { draw_setup_wizard_modal(s.mc.get(), &ui.theme); };
  click(ui, body, "setup.Browse ROM##setup");
  EXPECT_TRUE(g_picker.open);
  EXPECT_TRUE(g_picker.patterns.empty());
  builtin_picker_reset();
}

TEST(SetupWizard, ToolchainNotOfferedNoInstallerAndFailure) {
  // Not offered: the setup page, no toolchain buttons.
  {
    ImGuiHarness ui(1000, 800);
    SetupCase s("Game Boy Advance");
    s->toolchain_offered = 0;
    // Step 0 would be the toolchain page, but with no toolchain offered the wizard must show the
    // setup page instead.
    s->setup_step = 0;
    ui.frame([&] { draw_setup_wizard_modal(s.mc.get(), &ui.theme); });
    EXPECT_TRUE(ui.has("setup.heading.Setup required"));
    EXPECT_FALSE(ui.has("setup.Next##tc_next"));
  }
  // No installer in this build: Next says so and stays on the page.
  {
    ImGuiHarness ui(1000, 800);
    SetupCase s("Game Boy Advance");
    s->toolchain_offered = 1;
    s->toolchain_ready = 0;
    s->setup_step = 0;
    // With no installer to call, Next must start no job. The message appears and the step stays at
    // 0.
    s->toolchain_ensure_fn = nullptr;
    auto body = [&] { draw_setup_wizard_modal(s.mc.get(), &ui.theme); };
    click(ui, body, "setup.Next##tc_next");
    EXPECT_STREQ(s->setup_error, "Toolchain install is not available in this build.");
    EXPECT_EQ(s->job_running, 0);
    EXPECT_EQ(s->setup_step, 0);
  }
  // An installer that fails (no network here): its text comes back on the toolchain page.
  {
    ImGuiHarness ui(1000, 800);
    SetupCase s("Game Boy Advance");
    s->toolchain_offered = 1;
    s->toolchain_ready = 0;
    s->setup_step = 0;
    // Returning 0 reports failure, and the text goes into the caller's buffer within the size
    // given.
    s->toolchain_ensure_fn = [](int, const char *, char *error, int size, LauncherJobProgress, void *) {
      snprintf(error, (size_t)size, "Download failed: offline");
      return 0;
    };
    auto body = [&] { draw_setup_wizard_modal(s.mc.get(), &ui.theme); };
    click(ui, body, "setup.Next##tc_next");
    // The job's result is picked up while frames are drawn, so each wait of 2 ms is followed by
    // one frame. The limit of 500 rounds, about a second of waiting, keeps a stuck job from
    // hanging the test.
    for (int i = 0; i < 500 && s->job_running; i++) {
      usleep(2000);
      ui.frame(body, 1);
    }
    ASSERT_EQ(s->job_running, 0);
    EXPECT_STREQ(s->setup_error, "Download failed: offline");
    ui.frame(body);
    EXPECT_TRUE(ui.has("setup.heading.Build tools"));
  }
}
