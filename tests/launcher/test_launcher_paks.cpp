// N64 accessory paks: port counts, pak kinds with and without the host's table, the
// Transfer Pak's cartridge and save choices with the host's refusals, and the PLAY test.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/scratch_folder.h"
#include "launcher_fixture.h"

using namespace launcher_test;

namespace {

// The folder is created on the first call and shared by the tests in this program, so a repeated
// name overwrites the earlier file. The temporary stream closes at the end of its statement, which
// puts the bytes on disk before the path is returned. Empty bytes still create a file, of size 0.
std::string pak_file(const std::string &name, const std::string &bytes) {
  static test_support::ScratchFolder folder("launcher_paks");
  const std::string &dir = folder.path;
  std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The host's Transfer Pak check: refuses what the test names; the message may be left
// without a terminator to show it is cut.
struct TpakHost {
  // Each holds the whole path to refuse, compared as text.
  std::string refuse_cart, refuse_save;
  // Only the pointer is kept, so the text must outlive the calls. String literals do.
  const char *message = "";
  bool unterminated = false;
  int calls = 0;
};
// The check is a plain function with no argument for test data, so its settings have to be global.
// They outlast a test, so tests that rely on its answers assign a fresh TpakHost{} first.
TpakHost g_host;

// A refusal travels in the two flags and the message. The return value is 1 in both cases.
int tpak_check(const char *cart, const char *save, LauncherTpakInfo *info) {
  g_host.calls++;
  info->cart_refused = g_host.refuse_cart == cart;
  // The save may be null when only a cartridge is chosen, and comparing a std::string with a null
  // pointer is undefined.
  info->save_refused = save && g_host.refuse_save == save;
  // This fills the array to its last byte with no zero, so a reader that does not stop at the
  // array's size runs past it.
  if (g_host.unterminated)
    memset(info->message, 'm', sizeof info->message);
  else
    snprintf(info->message, sizeof info->message, "%s", g_host.message);
  return 1;
}

// Reuses the NES game setup and turns it into an N64 game. The visible player limits both equal
// the player count, which leaves no other number of visible players.
struct N64Game {
  NesGame base;
  N64Game(int players, int pak_ports) {
    base.info.system_name = "NINTENDO 64";
    base.info.system_key = "n64";
    base.info.rom_sha256 = nullptr;
    base.info.rom_sha256_count = 0;
    base.info.players = players;
    base.info.min_visible_players = players;
    base.info.max_visible_players = players;
    base.info.pak_port_count = pak_ports;
    base.info.tpak_offered = 1;
    base.info.tpak_inspect_fn = tpak_check;
  }
};

// The launcher keeps the pointer to the host's table, and the tests pass a local array. Without
// this reset a later test would reach an array whose function has returned. A destructor also
// covers a test that an ASSERT ends early.
struct ResetPakTable {
  ~ResetPakTable() { vorel_launcher_set_n64_pak_options(0, nullptr); }
};

}  // namespace

TEST(LauncherPaks, PortCounts) {
  ResetPakTable reset;
  struct Case {
    const char *name;
    const char *system;
    int players, pak_ports;
    bool table;
    int options;
    int want;
  };
  // The number of ports comes from the player count: a pak count of 1 with 4 players gives 4
  // ports. A table also turns paks on, so 3 players with a pak count of 0 give 3. Its mask wins
  // over the count, since mask 0 gives none even with a count of 1.
  const Case cases[] = {
      {"NES: no paks", "NINTENDO ENTERTAINMENT SYSTEM", 2, 0, false, 1, 0},
      {"N64 without table: the host's count only switches paks on", "NINTENDO 64", 4, 1, false, 1, 4},
      {"N64 without table, no pak ports", "NINTENDO 64", 4, 0, false, 1, 0},
      {"N64 with table, mask 0", "NINTENDO 64", 4, 1, true, 0, 0},
      {"N64 with table, 3 players", "NINTENDO 64", 3, 0, true, 3, 3},
  };
  int32_t table[4] = {0, 0, 0, 0};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The table belongs to the launcher and not to a model, so each row sets it again. Otherwise
    // the row before would still apply.
    vorel_launcher_set_n64_pak_options(c.options, c.table ? table : nullptr);
    N64Game g(c.players, c.pak_ports);
    g.base.info.system_name = c.system;
    auto m = init_model(nullptr, &g.base.info);
    EXPECT_EQ(launcher_model_pak_ports(m.get()), c.want);
    EXPECT_EQ(launcher_model_n64_pak_options(), c.table ? c.options : 1);
    // Without ports, no pak may hold up PLAY.
    if (c.want == 0) {
      EXPECT_EQ(launcher_model_n64_pak_kind(m.get(), 0), 0);
      EXPECT_EQ(launcher_model_tpak_blocking_port(m.get()), -1);
    }
  }
  EXPECT_EQ(launcher_model_pak_ports(nullptr), 0);
}

// State 1 is on, -1 is off by choice, and 0 follows the cartridge: on if a path is stored, off if
// not. That is why state 0 with a cartridge stays 0 when kind 1 is asked for, but becomes -1 for
// kind 0.
TEST(LauncherPaks, KindTransitionsWithoutTable) {
  ResetPakTable reset;
  vorel_launcher_set_n64_pak_options(0, nullptr);
  struct Case {
    int32_t state;
    bool cart;
    int kind;
    int32_t want_state;
  };
  const Case cases[] = {
      {1, false, 1, 1}, {1, false, 0, -1}, {1, false, 2, 1}, {-1, false, 0, -1}, {-1, false, 1, 1}, {-1, true, 2, 1},
      {0, true, 1, 0},  {0, true, 0, -1},  {0, false, 0, 0}, {0, false, 1, 1},   {0, false, 2, 1},
  };
  std::string cart = pak_file("kinds.gb", "GB");
  N64Game g(4, 1);
  // With no host check, the outcome depends on the state and the path alone.
  g.base.info.tpak_inspect_fn = nullptr;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " cart " << c.cart << " kind " << c.kind);
    auto m = init_model(nullptr, &g.base.info);
    m->settings.tpak_state[1] = c.state;
    strcpy(m->settings.tpak_rom_path[1], c.cart ? cart.c_str() : "");
    launcher_model_set_n64_pak_kind(m.get(), 1, c.kind);
    EXPECT_EQ(m->settings.tpak_state[1], c.want_state);
    // Without a table a port can only have the Transfer Pak or nothing, so the kind and the switch
    // are the same number.
    EXPECT_EQ(launcher_model_n64_pak_kind(m.get(), 1), launcher_model_tpak_enabled(m.get(), 1));
  }
  // A port at or above the limit, or a negative one, is left alone.
  auto m = init_model(nullptr, &g.base.info);
  launcher_model_set_n64_pak_kind(m.get(), 4, 1);
  launcher_model_set_n64_pak_kind(m.get(), -1, 1);
  launcher_model_toggle_tpak(m.get(), 4);
  // Port 3 is the one a clamped 4 would have changed.
  EXPECT_EQ(m->settings.tpak_state[3], 0);
  launcher_model_toggle_tpak(m.get(), 0);
  // This also covers the call with port -1. Had it been clamped to 0, the port would already be on
  // and this toggle would give -1.
  EXPECT_EQ(m->settings.tpak_state[0], 1);
  launcher_model_toggle_tpak(m.get(), 0);
  EXPECT_EQ(m->settings.tpak_state[0], -1);
}

TEST(LauncherPaks, KindsWithTheHostTable) {
  ResetPakTable reset;
  // One kind for each port: 0 is empty, 1 is the Transfer Pak and 2 is another pak, which does not
  // count as an enabled Transfer Pak.
  int32_t table[4] = {0, 2, 1, 0};
  vorel_launcher_set_n64_pak_options(3, table);
  N64Game g(4, 0);
  auto m = init_model(nullptr, &g.base.info);
  EXPECT_EQ(launcher_model_n64_pak_kind(m.get(), 1), 2);
  EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 2), 1);
  launcher_model_set_n64_pak_kind(m.get(), 0, 2);
  EXPECT_EQ(table[0], 2);  // changed in place
  // With a table the kind lives only there, and the state in the settings stays unset.
  EXPECT_EQ(m->settings.tpak_state[0], 0);
  // Port 2 has a Transfer Pak but no files: it blocks PLAY.
  EXPECT_EQ(launcher_model_tpak_blocking_port(m.get()), 2);
  launcher_model_set_n64_pak_kind(m.get(), 2, 0);
  EXPECT_EQ(launcher_model_tpak_blocking_port(m.get()), -1);
}

TEST(LauncherPaks, CartridgeAndSaveChoices) {
  ResetPakTable reset;
  vorel_launcher_set_n64_pak_options(0, nullptr);
  N64Game g(4, 1);
  auto m = init_model(nullptr, &g.base.info);
  std::string a = pak_file("a.gb", "A"), b = pak_file("b.gb", "B");
  std::string save = pak_file("a.sav", "S"), empty = pak_file("empty.sav", "");
  g_host = TpakHost{};

  launcher_model_set_tpak_rom(m.get(), 0, a.c_str());
  EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 0), 1);
  EXPECT_EQ(m->tpak_info_valid[0], 1);
  EXPECT_EQ(launcher_model_tpak_blocking_port(m.get()), 0);  // no save yet
  launcher_model_set_tpak_save(m.get(), 0, save.c_str());
  EXPECT_EQ(launcher_model_tpak_blocking_port(m.get()), -1);
  // The same cartridge again keeps the save; another one drops it.
  launcher_model_set_tpak_rom(m.get(), 0, a.c_str());
  EXPECT_EQ(std::string(m->settings.tpak_save_path[0]), save);
  // The save belongs to the cartridge it was chosen for, so it must not carry over to another one.
  launcher_model_set_tpak_rom(m.get(), 0, b.c_str());
  EXPECT_STREQ(m->settings.tpak_save_path[0], "");

  struct Refusal {
    const char *name;
    bool save;  // refuse a save choice instead of a cartridge
    const char *message;
    bool unterminated;
    std::string path;
    const char *want;
  };
  const Refusal refusals[] = {
      {"cartridge, host's words", false, "Not a Game Boy cartridge.", false, a, "Not a Game Boy cartridge."},
      {"cartridge, no words", false, "", false, a, "This file cannot be used here."},
      {"save, host's words", true, "Wrong save size.", false, save, "Wrong save size."},
      {"cartridge, unterminated words", false, "", true, a, nullptr},
      {"cartridge path too long", false, "", false, "/" + std::string(600, 'c') + ".gb",
       "This file cannot be used here."},
      {"save path too long", true, "", false, "/" + std::string(600, 's') + ".sav", "This file cannot be used here."},
  };
  // The rows share one model. Since a refusal changes nothing, each row starts with b.gb and no
  // save, which is why refusing a.gb can show whether the stored path moved.
  for (const Refusal &r : refusals) {
    SCOPED_TRACE(r.name);
    std::string cart_before = m->settings.tpak_rom_path[0], save_before = m->settings.tpak_save_path[0];
    g_host.refuse_cart = r.save ? "" : r.path;
    g_host.refuse_save = r.save ? r.path : "";
    g_host.message = r.message;
    g_host.unterminated = r.unterminated;
    if (r.save)
      launcher_model_set_tpak_save(m.get(), 0, r.path.c_str());
    else
      launcher_model_set_tpak_rom(m.get(), 0, r.path.c_str());
    EXPECT_EQ(cart_before, m->settings.tpak_rom_path[0]);
    EXPECT_EQ(save_before, m->settings.tpak_save_path[0]);
    // A null expectation stands for the unterminated text. It must be cut to one byte less than
    // the buffer, leaving room for the terminator.
    if (r.want)
      EXPECT_STREQ(m->tpak_message[0], r.want);
    else
      EXPECT_EQ(strlen(m->tpak_message[0]), sizeof m->tpak_message[0] - 1);
  }
  // The next accepted choice clears the sentence; an empty save is stored but blocks.
  g_host = TpakHost{};
  launcher_model_set_tpak_save(m.get(), 0, empty.c_str());
  EXPECT_STREQ(m->tpak_message[0], "");
  EXPECT_EQ(std::string(m->settings.tpak_save_path[0]), empty);
  EXPECT_EQ(launcher_model_tpak_blocking_port(m.get()), 0);
  EXPECT_FALSE(launcher_model_can_launch(m.get()));
  // Clearing the port forgets both files and the switch.
  launcher_model_clear_tpak(m.get(), 0);
  EXPECT_STREQ(m->settings.tpak_rom_path[0], "");
  // Clearing goes back to 0 and not to -1, so a cartridge stored later can turn the port on again.
  EXPECT_EQ(m->settings.tpak_state[0], 0);
  EXPECT_EQ(launcher_model_tpak_blocking_port(m.get()), -1);
}

TEST(LauncherPaks, FilesAreInspectedAtInitAndRefreshed) {
  ResetPakTable reset;
  vorel_launcher_set_n64_pak_options(0, nullptr);
  std::string cart = pak_file("init.gb", "C"), save = pak_file("init.sav", "S");
  LauncherHostSettings s = nes_settings();
  // The paths are stored before the model exists and no setter is called, so the flags checked
  // below can only come from init_model.
  strcpy(s.tpak_rom_path[1], cart.c_str());
  strcpy(s.tpak_save_path[1], save.c_str());
  N64Game g(4, 1);
  g_host = TpakHost{};
  auto m = init_model(&s, &g.base.info);
  EXPECT_EQ(m->tpak_rom_readable[1], 1);
  EXPECT_EQ(m->tpak_save_readable[1], 1);
  EXPECT_EQ(m->tpak_info_valid[1], 1);
  EXPECT_EQ(launcher_model_tpak_blocking_port(m.get()), -1);
  unlink(save.c_str());
  // The deletion is picked up by this call, which looks at the files again and updates the stored
  // flags.
  launcher_model_refresh_tpak_files(m.get());
  EXPECT_EQ(m->tpak_save_readable[1], 0);
  EXPECT_EQ(launcher_model_tpak_blocking_port(m.get()), 1);
  // A FIFO or a folder is not a readable pak file (and never blocks the UI thread).
  std::string fifo = cart + ".fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading waits until there is a writer. None exists here, so a plain open
  // would hang the test instead of failing it.
  EXPECT_EQ(launcher_model_tpak_file_readable(fifo.c_str()), 0);
  EXPECT_EQ(launcher_model_tpak_file_readable("/tmp"), 0);
  EXPECT_EQ(launcher_model_tpak_file_readable(""), 0);
  EXPECT_EQ(launcher_model_tpak_file_readable(nullptr), 0);
  EXPECT_EQ(launcher_model_tpak_file_readable(cart.c_str()), 1);
}
