// The lobby room without a window: the snapshot of seats and spectators, drops, the labels of
// missing mod files, the address split and the match values, and the room's dialogs ("Swap
// seats?", "Game ROM needed", "Lobby Settings", "Lobby Mods", "Mod files needed") and the
// cartridge library driven through ImGui frames against a fake netplay table, a fake mod
// provider and a fake cartridge table.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "binds_fixture.h"
#include "launcher/launcher_api.h"
#include "launcher/launcher_model.h"
#include "mods/nes/mod_launcher_provider.h"
#include "launcher/screens/pickers/builtin_picker.h"
#include "launcher/screens/pickers/launcher_pick.h"
#include "launcher/screens/online/lobby_room.h"
#include "launcher/screens/online/online_screens.h"
#include "online_fake.h"
#include "screens_fixture.h"

using online_test::Fake;
using screens_test::ImGuiHarness;
using screens_test::ModelCase;

namespace {

// Builds a member row for the fake's member list. The memset leaves everything not set here at
// zero, so a test switches on spectator, readiness_known or missing_files by hand. The defaults
// describe a ready guest on another machine.
VorelLauncherCNetplayMember member(int slot, const char *name, int host = 0, int local = 0, int ready = 1) {
  VorelLauncherCNetplayMember r;
  memset(&r, 0, sizeof r);
  r.slot = slot;
  snprintf(r.member_name, sizeof r.member_name, "%s", name);
  r.is_host = host;
  r.is_local = local;
  r.ready = ready;
  r.latency_ms = -1;
  return r;
}

// Builds one row of the room's mod plan. The display name is derived from the id, so "pack" is
// shown as "pack mod", and the comma-separated feature list goes into source_text. Fields such as
// sources and built_in stay zero until a test sets them.
VorelLauncherCNetplayLobbyMod lobby_mod(const char *id, const char *version, int installed, const char *features,
                                        const char *note = "") {
  VorelLauncherCNetplayLobbyMod r;
  memset(&r, 0, sizeof r);
  snprintf(r.package_id, sizeof r.package_id, "%s", id);
  snprintf(r.version, sizeof r.version, "%s", version);
  snprintf(r.name, sizeof r.name, "%s mod", id);
  r.installed = installed;
  snprintf(r.note, sizeof r.note, "%s", note);
  snprintf(r.source_text, sizeof r.source_text, "%s", features);
  return r;
}

// The netplay table of a room.
struct RoomFake : Fake {
  // The defaults describe a guest sitting in a two-seat room that takes no spectators. Tests
  // change these fields between calls, and the table functions read them afresh on each call.
  int host = 0, slots = 2, allow_spectators = 0, max_spectators = 0, first_spectator = 0, in_room = 1;
  // The odd default means "no override". It has to be a number no test uses, because 0 and -5 are
  // themselves counts that a test reports.
  int member_count_override = -12345;
  int swap_pending = 0, swap_slot = -1, outgoing = 0;
  std::string swap_name;
  int delay = 6, prediction = 8;
  std::vector<VorelLauncherCNetplayLobbyMod> mods;
  int xfer = -1, can_download = 1;
  // Casts in two steps: the user pointer is taken as a Fake first and then downcast to RoomFake.
  // Casting straight from void would be right only if the base sat at the same address as the
  // whole object.
  static RoomFake *me(void *u) { return static_cast<RoomFake *>(static_cast<Fake *>(u)); }
  // Fills the room's entries in the inherited table. The lambdas capture nothing, which is what
  // lets them become plain C function pointers; they reach the test's state through the user
  // pointer instead. A test may later set an entry to null to play a table without that function.
  RoomFake() {
    t.is_host = [](void *u) { return me(u)->host; };
    t.max_slots = [](void *u) { return me(u)->slots; };
    t.in_lobby = [](void *u) { return me(u)->in_room; };
    // Can report a count that disagrees with the rows, so that the reader's own bounds are put to
    // the test.
    t.member_count = [](void *u) {
      RoomFake *f = me(u);
      return f->member_count_override != -12345 ? f->member_count_override : (int)f->members.size();
    };
    t.lobby_allow_spectators = [](void *u) { return me(u)->allow_spectators; };
    t.lobby_max_spectators = [](void *u) { return me(u)->max_spectators; };
    // Spectator rows have consecutive slot numbers: with first_spectator at 64, row 1 is slot 65.
    t.spectator_slot = [](void *u, int i) { return me(u)->first_spectator + i; };
    // Only logs the request and leaves members as they were. Tests therefore check what was asked
    // for, such as "move_member:2>3", and not a changed seating.
    t.move_member = [](void *u, int from, int to) {
      me(u)->log("move_member:" + std::to_string(from) + ">" + std::to_string(to));
      return 0;
    };
    t.seat_move_self = [](void *u, int to) {
      me(u)->log("seat_move_self:" + std::to_string(to));
      return 0;
    };
    t.seat_swap_request = [](void *u, int to) {
      me(u)->log("seat_swap_request:" + std::to_string(to));
      return 0;
    };
    t.kick = [](void *u, int slot) {
      me(u)->log("kick:" + std::to_string(slot));
      return 0;
    };
    // Returns 0 and leaves name and slot untouched while no request is pending, so the caller may
    // use them only after a 1.
    t.seat_swap_incoming = [](void *u, char *name, int size, int *slot) {
      RoomFake *f = me(u);
      if (!f->swap_pending) return 0;
      snprintf(name, (size_t)size, "%s", f->swap_name.c_str());
      *slot = f->swap_slot;
      return 1;
    };
    // Any answer ends the pending request. A test that wants a second one has to set swap_pending
    // again.
    t.seat_swap_respond = [](void *u, int accept) {
      me(u)->log("seat_swap_respond:" + std::to_string(accept));
      me(u)->swap_pending = 0;
      return 0;
    };
    t.seat_swap_outgoing = [](void *u) { return me(u)->outgoing; };
    t.input_delay_get = [](void *u) { return me(u)->delay; };
    t.prediction_get = [](void *u) { return me(u)->prediction; };
    t.push_match_caps = [](void *u) {
      me(u)->log("push_match_caps");
      return 0;
    };
    t.lobby_mods_count = [](void *u) { return (int)me(u)->mods.size(); };
    t.lobby_mods_get = [](void *u, int i, VorelLauncherCNetplayLobbyMod *row) {
      RoomFake *f = me(u);
      if (i < 0 || i >= (int)f->mods.size()) return 0;
      *row = f->mods[i];
      return 1;
    };
    // Counts the plan rows whose installed field is 0, so the number follows the mods list without
    // being kept separately.
    t.lobby_mods_missing = [](void *u) {
      int n = 0;
      for (const auto &r : me(u)->mods) n += r.installed ? 0 : 1;
      return n;
    };
    t.lobby_mods_can_download = [](void *u) { return me(u)->can_download; };
    t.lobby_mods_download = [](void *u) {
      me(u)->log("lobby_mods_download");
      return 0;
    };
    t.mod_xfer_progress = [](void *u) { return me(u)->xfer; };
  }
};

// A mod provider of features with resources: key "package/feature" -> resources.
struct FakeMods {
  // Value-initialised, so provider functions that the constructor does not set are null.
  VorelLauncherCModProvider p{};
  std::vector<VorelLauncherCModFeature> features;
  std::map<std::string, std::vector<VorelLauncherCModResource>> resources;
  std::vector<std::string> calls;
  static FakeMods *me(void *u) { return static_cast<FakeMods *>(u); }
  FakeMods() {
    // The provider points back at this object, so a copy of FakeMods would still work on the
    // original's lists.
    p.user = this;
    p.feature_count = [](void *u) { return (int)me(u)->features.size(); };
    p.feature_get = [](void *u, int i, VorelLauncherCModFeature *row) {
      if (i < 0 || i >= (int)me(u)->features.size()) return 0;
      *row = me(u)->features[i];
      return 1;
    };
    // Logs the call before it looks for the feature, and returns 1 even if no row matches. The log
    // shows what was requested, while the enabled flag shows what took effect.
    p.feature_enable = [](void *u, const char *pkg, const char *feat, int on) {
      me(u)->calls.push_back(std::string("feature_enable:") + pkg + "/" + feat + "=" + std::to_string(on));
      for (auto &f : me(u)->features)
        if (strcmp(f.package_id, pkg) == 0 && strcmp(f.id, feat) == 0) f.enabled = on;
      return 1;
    };
    // A key that was never added counts as a feature without resources. The lookup uses find, so
    // asking does not create an entry.
    p.feature_resource_count = [](void *u, const char *pkg, const char *feat) {
      auto it = me(u)->resources.find(std::string(pkg) + "/" + feat);
      return it == me(u)->resources.end() ? 0 : (int)it->second.size();
    };
    p.feature_resource_get = [](void *u, const char *pkg, const char *feat, int i, VorelLauncherCModResource *row) {
      auto it = me(u)->resources.find(std::string(pkg) + "/" + feat);
      if (it == me(u)->resources.end() || i < 0 || i >= (int)it->second.size()) return 0;
      *row = it->second[i];
      return 1;
    };
  }
  void feature(const char *pkg, const char *id, int enabled) {
    VorelLauncherCModFeature f;
    memset(&f, 0, sizeof f);
    snprintf(f.package_id, sizeof f.package_id, "%s", pkg);
    snprintf(f.id, sizeof f.id, "%s", id);
    snprintf(f.name, sizeof f.name, "%s feature", id);
    f.enabled = enabled;
    features.push_back(f);
  }
  // Appends a resource under "package/feature", creating the key on first use. Order is kept and
  // duplicates are allowed: tests later change entries by index and add two resources with the
  // same label on purpose.
  void resource(const char *key, const char *id, const char *label, int required, int valid) {
    VorelLauncherCModResource r;
    memset(&r, 0, sizeof r);
    snprintf(r.id, sizeof r.id, "%s", id);
    snprintf(r.label, sizeof r.label, "%s", label);
    r.required = required;
    r.valid = valid;
    resources[key].push_back(r);
  }
};

// Gives the model a loaded and verified ROM, the state in which the room has no reason to open its
// "Game ROM needed" dialog.
void make_launchable(LauncherModel *m) {
  m->rom_loaded = 1;
  snprintf(m->rom_path, sizeof m->rom_path, "/roms/zorvan4.nes");
  snprintf(m->rom_size_text, sizeof m->rom_size_text, "0.25 MB (2 Mbit)");
  m->rom_verdict = LAUNCHER_VERDICT_VERIFIED;
}

// Time for the code under test, moved only by hand. Waiting periods can be crossed at once and do
// not depend on how fast the test runs.
double g_now = 0;
double fake_clock() { return g_now; }

// Connects the model to the fake netplay table and resets the globals that outlive a test. The
// fakes are declared before the model, so the model, which holds pointers into them, is destroyed
// first.
struct Room : ::testing::Test {
  RoomFake fake;
  FakeMods mods;
  ModelCase model;
  void SetUp() override {
    model->lobby_available = 1;
    model->netplay_callbacks = &fake.t;
    model->online.status[0] = 0;
    model->mod_status[0] = 0;
    // The dialog flags are global. Without a reset, a dialog left open by one test would still be
    // open in the next.
    lobby_room_reset();
    g_np_ui_clock = fake_clock;
    // Set again for each test, because g_now is a global and the swap test moves it forward.
    g_now = 100;
    builtin_picker_reset();
    g_native_picker_failed = true;  // no desktop dialog: picks go to the built-in browser
  }
  void TearDown() override {
    g_np_ui_clock = nullptr;
    g_native_picker_failed = false;
    builtin_picker_reset();
  }
  LauncherModel *m() { return model.get(); }
  // Takes a new snapshot from the fake's present state, so a test changes the fake and calls this
  // again. It can also write to the model: a reported seat count is stored in room_max_players.
  LobbySnapshot snap() {
    LobbySnapshot s;
    np_lobby_snapshot(m(), &fake.t, &s);
    return s;
  }
};

// ---- Snapshot ----

TEST_F(Room, SeatCountsFromTheRoomAndTheModel) {
  // A reported count above 1 wins; otherwise the stored one is used, and the result is held
  // between 2 and 8. So {1, 1} gives 2, {12, 0} gives 8 and {-3, 5} falls back to the stored 5.
  const struct {
    int reported, stored, seats;
  } cases[] = {{1, 1, 2}, {0, 1, 2}, {12, 0, 8}, {1000, 0, 8}, {4, 0, 4}, {-3, 5, 5}, {0, 1000, 8}};
  for (const auto &c : cases) {
    fake.slots = c.reported;
    // Set for each case, since the snapshot before it may have overwritten the stored count.
    model->online.room_max_players = c.stored;
    EXPECT_EQ(snap().seat_count, c.seats) << c.reported << " " << c.stored;
    if (c.reported > 1) {
      // The model keeps the number as reported, without the cap: 12 stays 12 here although the
      // snapshot has 8 seats.
      EXPECT_EQ(model->online.room_max_players, c.reported);
    }
  }
}

TEST_F(Room, MembersOutsideTheirTablesAreDroppedAndTextsSealed) {
  // The room has four seats but the snapshot has eight seat rows. Slot 6 is therefore outside the
  // room yet inside the table, while slot 8 is the first one outside both.
  fake.slots = 4;
  fake.allow_spectators = 1;
  fake.max_spectators = 9;  // capped at 4
  fake.first_spectator = 64;
  fake.members = {member(0, "Host", 1, 1), member(6, "Far"), member(-1, "Neg"), member(8, "Eight"),
                  member(99, "Ninety")};
  // Four spectator rows starting at slot 64 cover 64 to 67. Slots 63 and 68 are the nearest
  // numbers on either side, and 65 belongs in row 1.
  VorelLauncherCNetplayMember watcher = member(65, "Watcher"), below = member(63, "Below"),
                              beyond = member(68, "Beyond");
  watcher.spectator = below.spectator = beyond.spectator = 1;
  VorelLauncherCNetplayMember longname = member(1, "");
  memset(longname.member_name, 'x', sizeof longname.member_name);  // no terminator
  memset(longname.missing_file_keys, 'k', sizeof longname.missing_file_keys);
  fake.members.push_back(watcher);
  fake.members.push_back(below);
  fake.members.push_back(beyond);
  fake.members.push_back(longname);
  LobbySnapshot s = snap();
  EXPECT_EQ(s.seat_count, 4);
  EXPECT_EQ(s.spectator_limit, 4);
  EXPECT_EQ(s.first_spectator_slot, 64);
  EXPECT_STREQ(s.seats[6].member_name, "Far");  // kept, but outside the room's seats
  EXPECT_TRUE(s.seat_occupied[6]);
  EXPECT_EQ(s.players_seated, 2);  // seat 0 and the long name in seat 1
  // The snapshot ends each text inside its field, so a completely filled name loses its last
  // character to the terminator.
  EXPECT_EQ(strlen(s.seats[1].member_name), sizeof s.seats[1].member_name - 1);
  EXPECT_EQ(strlen(s.seats[1].missing_file_keys), sizeof s.seats[1].missing_file_keys - 1);
  EXPECT_STREQ(s.spectators[1].member_name, "Watcher");
  int shown = 0;
  for (int i = 0; i < 4; i++) shown += s.spectator_occupied[i];
  EXPECT_EQ(shown, 1);
  for (int i = 0; i < 8; i++)
    for (const char *gone : {"Neg", "Eight", "Ninety", "Below", "Beyond"}) EXPECT_STRNE(s.seats[i].member_name, gone);
  // Without a first spectator slot there is no spectator table.
  fake.first_spectator = 0;
  // The room still allows spectators at this point; the missing first slot alone brings the limit
  // down to 0.
  s = snap();
  EXPECT_EQ(s.spectator_limit, 0);
  EXPECT_FALSE(s.spectator_occupied[1]);
}

TEST_F(Room, BrokenCountsReadNothingBeyondTheRows) {
  fake.members = {member(0, "Host", 1)};
  // A billion reported members with one real row must still seat one player, and a negative count
  // must act like an empty room.
  for (int count : {-5, 0, 1000000000}) {
    fake.member_count_override = count;
    LobbySnapshot s = snap();
    EXPECT_EQ(s.players_seated, count > 0 ? 1 : 0) << count;
  }
  fake.allow_spectators = 1;
  fake.max_spectators = -7;
  fake.first_spectator = 64;
  EXPECT_EQ(snap().spectator_limit, 0);
}

TEST_F(Room, WaitingGuestsAndFilesOfOthers) {
  model->mod_provider = &mods.p;
  // Required and not valid, so it counts as a missing file. The optional one below must not show
  // up in the text.
  mods.resource("pack/bonus", "rom", "Other ROM", 1, 0);
  mods.resource("pack/bonus", "opt", "Optional", 0, 0);
  fake.slots = 4;
  VorelLauncherCNetplayMember host = member(0, "Host", 1, 0, 0);  // never waiting, even when not ready
  // Bob is ready and lacks only a file, so he goes into the files list and not among the waiting
  // names. The label in brackets comes from looking up his key in the local mod provider.
  VorelLauncherCNetplayMember files = member(1, "Bob");
  files.readiness_known = 1;
  files.missing_files = 1;
  snprintf(files.missing_file_keys, sizeof files.missing_file_keys, "pack/bonus");
  // Cy is marked ready but is known to lack a mod, and that alone makes him wait.
  VorelLauncherCNetplayMember lacks = member(2, "Cy");
  lacks.readiness_known = 1;
  lacks.missing_mods = 1;
  // The local member has the same missing file as Bob but must not appear, since this text is
  // about the others.
  VorelLauncherCNetplayMember me = member(3, "Me", 0, 1);
  me.readiness_known = 1;
  me.missing_files = 1;
  snprintf(me.missing_file_keys, sizeof me.missing_file_keys, "pack/bonus");
  fake.members = {host, files, lacks, me};
  LobbySnapshot s = snap();
  EXPECT_EQ(s.waiting_count, 1);
  EXPECT_STREQ(s.waiting_names, "Cy");
  EXPECT_EQ(s.files_waiting_count, 1);
  EXPECT_STREQ(s.files_waiting_text, "Bob (Other ROM)");
}

// ---- Drops ----

TEST_F(Room, DropsTakeOnlyOneSlotNumber) {
  fake.slots = 4;
  fake.allow_spectators = 1;
  fake.max_spectators = 2;
  fake.first_spectator = 64;
  fake.members = {member(0, "Host", 1), member(1, "Me", 0, 1), member(2, "Other")};
  LobbySnapshot s = snap();
  // A drop carries only a slot number, so both tables are passed along to find the member it came
  // from. The target is one of the same two views.
  LobbySeatView views[2] = {lobby_seat_view(s), lobby_spectator_view(s)};
  // Performs one drop and returns the last request it logged, or an empty string if nothing was
  // sent. It clears the log and the status first, so each check sees only its own drop.
  auto drop = [&](const LobbySeatView &target, int index, int32_t from, int size, bool host) {
    fake.calls.clear();
    model->online.status[0] = 0;
    // Eight bytes for a four-byte slot number, so a claimed size of 5 still lies within the
    // buffer.
    unsigned char bytes[8] = {0};
    memcpy(bytes, &from, sizeof from);
    lobby_seat_drop(m(), &fake.t, target, index, views, 2, host, bytes, size);
    return fake.calls.empty() ? std::string() : fake.calls.back();
  };
  // Onto itself: nothing.
  EXPECT_EQ(drop(views[0], 1, 1, 4, false), "");
  // A guest onto an occupied seat asks to swap, never moves.
  EXPECT_EQ(drop(views[0], 2, 1, 4, false), "seat_swap_request:2");
  // Onto an empty seat or spectator row: moves itself.
  EXPECT_EQ(drop(views[0], 3, 1, 4, false), "seat_move_self:3");
  // Row 0 of the spectator table is slot 64, and the request names the slot, not the row.
  EXPECT_EQ(drop(views[1], 0, 1, 4, false), "seat_move_self:64");
  // Only exactly four bytes count.
  EXPECT_EQ(drop(views[0], 3, 1, 3, false), "");
  EXPECT_EQ(drop(views[0], 3, 1, 5, false), "");
  EXPECT_EQ(drop(views[0], 3, 1, 0, false), "");
  // Another member's row: only the host moves it.
  EXPECT_EQ(drop(views[0], 3, 2, 4, false), "");
  // The host moves others with move_member, while a player changes their own place with
  // seat_move_self.
  EXPECT_EQ(drop(views[0], 3, 2, 4, true), "move_member:2>3");
  // A slot no table holds, and an empty row as source: nothing.
  EXPECT_EQ(drop(views[0], 3, 99, 4, true), "");
  // Slot 3 is a real seat, but nobody sits there, so there is no one to move.
  EXPECT_EQ(drop(views[0], 2, 3, 4, true), "");
  // The host itself into the spectator table without host_may_spectate.
  fake.members = {member(0, "Host", 1, 1), member(1, "Other")};
  // The views were made from the earlier snapshot, so a changed member list needs a new snapshot
  // and new views.
  s = snap();
  views[0] = lobby_seat_view(s);
  views[1] = lobby_spectator_view(s);
  EXPECT_EQ(drop(views[1], 0, 0, 4, true), "");
  EXPECT_STREQ(model->online.status, "This room cannot run the match with the host in the spectator table.");
  // Without the swap slot an occupied seat is just taken.
  fake.t.seat_swap_request = nullptr;
  fake.members = {member(0, "Host", 1), member(1, "Me", 0, 1)};
  s = snap();
  views[0] = lobby_seat_view(s);
  EXPECT_EQ(drop(views[0], 0, 1, 4, false), "");
  // Seats are numbered from 0 in the table but from P1 on screen, so index 0 is named P1.
  EXPECT_STREQ(model->online.status, "P1 is taken.");
}

// ---- Files, labels, addresses, match values ----

TEST_F(Room, FileLabelsOncePerLabel) {
  model->mod_provider = &mods.p;
  mods.resource("pack/bonus", "rom", "Other ROM", 1, 0);
  mods.resource("pack/bonus", "rom2", "Other ROM", 1, 0);
  mods.resource("pack/bonus", "opt", "Optional", 0, 0);
  // Already valid on this machine, yet its label is still listed below: the keys describe files
  // someone else is missing, so the local state does not matter.
  mods.resource("pack/extra", "disk", "Disk image", 1, 1);
  const struct {
    const char *keys, *labels;
  } cases[] = {
      {"", ""},
      {"pack/bonus;;pack/bonus", "Other ROM"},
      {"pack/bonus;pack/extra", "Other ROM, Disk image"},
      {"pack/none", "none"},
      {"noslash;pack/extra", "Disk image"},
      {";;;", ""},
  };
  // Keys are split at semicolons and empty pieces are skipped. "pack/bonus;;pack/bonus" meets four
  // required resources that share one label, so it is shown once. A feature without resources
  // falls back to its own id ("none"), and a key without a slash is left out.
  for (const auto &c : cases) EXPECT_EQ(lobby_files_labels(m(), c.keys), c.labels) << c.keys;
  model->mod_provider = nullptr;
  // Without a provider there are no labels to look up, so the part after the slash is shown.
  EXPECT_EQ(lobby_files_labels(m(), "pack/bonus"), "bonus");
  EXPECT_EQ(lobby_files_labels(m(), nullptr), "");
}

TEST_F(Room, LocalMissingFilesOfInstalledPlanRows) {
  model->mod_provider = &mods.p;
  mods.resource("pack/bonus", "rom", "Other ROM", 1, 0);
  mods.resource("pack/bonus", "rom2", "Other ROM", 1, 0);  // the same label: one entry
  mods.resource("pack/bonus", "done", "Chosen", 1, 1);
  mods.resource("gone/feat", "y", "Not installed", 1, 0);
  // The empty piece between the two commas must not be taken for a feature.
  fake.mods = {lobby_mod("pack", "1.0", 1, "bonus,,more"), lobby_mod("gone", "1.0", 0, "feat")};
  std::vector<LobbyMissingFile> files = lobby_local_missing_files(m(), &fake.t);
  ASSERT_EQ(files.size(), 1u);  // "more" has no resources yet; "gone" is not installed
  EXPECT_STREQ(files[0].resource.label, "Other ROM");
  // The package name is the display name from the plan row, not the package id.
  EXPECT_EQ(files[0].package_name, "pack mod");
  mods.resource("pack/more", "x", "More file", 1, 0);
  EXPECT_EQ(lobby_local_missing_files(m(), &fake.t).size(), 2u);
  // Unterminated plan rows are read within their fields.
  VorelLauncherCNetplayLobbyMod bad = lobby_mod("pack", "1", 1, "");
  // Each field is filled to its last byte. Read within their bounds, the texts form a key that
  // matches no resource, so the list is empty.
  memset(bad.package_id, 'p', sizeof bad.package_id);
  memset(bad.note, 'n', sizeof bad.note);
  memset(bad.source_text, 'f', sizeof bad.source_text);
  memset(bad.sources, 's', sizeof bad.sources);
  fake.mods = {bad};
  EXPECT_TRUE(lobby_local_missing_files(m(), &fake.t).empty());
  fake.t.lobby_mods_get = nullptr;
  EXPECT_TRUE(lobby_local_missing_files(m(), &fake.t).empty());
}

TEST_F(Room, EndpointSplit) {
  const struct {
    const char *endpoint, *address, *port;
  } cases[] = {
      {"", "", "7777"},
      {"192.168.1.5", "192.168.1.5", "7777"},
      {"192.168.1.5:7788", "192.168.1.5", "7788"},
      {"[fe80::1]:7790", "[fe80::1]", "7790"},
  };
  // A missing port becomes 7777. In the bracketed IPv6 case only the colon after the bracket
  // separates the port, and the address keeps its brackets.
  for (const auto &c : cases) {
    char address[64], port[16];
    lobby_split_endpoint(c.endpoint, address, port);
    EXPECT_STREQ(address, c.address);
    EXPECT_STREQ(port, c.port);
  }
}

TEST_F(Room, MatchValuesAreClampedBeforeTheyAreSent) {
  const struct { int typed, delay; } delays[] = {{25, 20}, {1, 2}, {9, 9}};
  for (const auto &c : delays) {
    fake.calls.clear();
    lobby_set_input_delay(m(), &fake.t, c.typed);
    EXPECT_EQ(model->online.input_delay, c.delay);
    // One change sends one message, and it carries the clamped value: 25 goes out as 20, the same
    // number the model now holds.
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0], "input_delay_set:" + std::to_string(c.delay));
  }
  fake.calls.clear();
  lobby_set_prediction(m(), &fake.t, 40);
  EXPECT_EQ(fake.calls.back(), "prediction_set:16");
  fake.delay = 99;
  fake.prediction = 0;
  // Values read back from the table are clamped too: a delay of 99 becomes 20 and a prediction of
  // 0 becomes 2.
  lobby_read_match_settings(m(), &fake.t);
  EXPECT_EQ(model->online.input_delay, 20);
  EXPECT_EQ(model->online.prediction, 2);
}

// ---- The room in ImGui frames ----

struct RoomFrames : Room {
  ImGuiHarness ui{1280, 800};
  void draw(int frames = 1) {
    ui.frame([&] { draw_lobby(m(), &ui.theme); }, frames);
  }
  void click(const char *probe) {
    ui.click(probe, [&] { draw_lobby(m(), &ui.theme); });
  }
  // The base SetUp has to run first, because it connects the model to the table. The local player
  // starts as a guest in slot 1, shown as P2, with a usable ROM so that no ROM dialog gets in the
  // way.
  void SetUp() override {
    Room::SetUp();
    fake.members = {member(0, "Host", 1), member(1, "Me", 0, 1)};
    make_launchable(m());
  }
};

TEST_F(RoomFrames, KeepMySeatDeclinesForThirtySeconds) {
  fake.swap_pending = 1;
  fake.swap_name = "Host";
  fake.swap_slot = 0;
  draw(2);
  EXPECT_TRUE(g_lobby_dialogs.swap);
  click("lobby_swap_keep");
  // Declined at time 100, so the period of automatic answers runs until 130.
  EXPECT_EQ(fake.count("seat_swap_respond:0"), 1);
  EXPECT_FALSE(g_lobby_dialogs.swap);
  EXPECT_TRUE(ui.has("lobby_declining"));
  // A second request within the 30 s is answered at once, without the dialog.
  g_now += 10;
  // Time is now 110. The fake cleared the first request when it was answered, so this is a new
  // one, and the count of 2 below is the click plus one automatic refusal.
  fake.swap_pending = 1;
  draw(2);
  EXPECT_EQ(fake.count("seat_swap_respond:0"), 2);
  EXPECT_FALSE(g_lobby_dialogs.swap);
  // After them the dialog asks again.
  g_now += 25;
  // Time is now 135, past the 130 at which the refusals end.
  fake.swap_pending = 1;
  draw(2);
  EXPECT_FALSE(ui.has("lobby_declining"));
  EXPECT_TRUE(g_lobby_dialogs.swap);
  click("lobby_swap_accept");
  EXPECT_EQ(fake.count("seat_swap_respond:1"), 1);
}

TEST_F(RoomFrames, GameRomNeededOnceUntilTheFileIsUsable) {
  // Undoes the usable ROM from SetUp.
  model->rom_verdict = 0;
  model->rom_loaded = 0;
  draw(2);
  EXPECT_TRUE(g_lobby_dialogs.rom);
  click("lobby_rom_later");
  // "Later" has to hold over further frames, although the ROM is still missing in each of them.
  for (int i = 0; i < 5; i++) {
    draw();
    EXPECT_FALSE(g_lobby_dialogs.rom);
  }
  // Frames drawn with a usable ROM arm the prompt again; without them the next loss would stay
  // silent.
  make_launchable(m());
  draw(2);
  model->rom_verdict = 0;
  model->rom_loaded = 0;
  draw(2);
  EXPECT_TRUE(g_lobby_dialogs.rom);  // usable in between: asked again
  click("lobby_rom_select");
  // The fixture marks the native picker as failed, so the choice opens the built-in one, whose
  // state can be checked.
  EXPECT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Select ROM");
}

TEST_F(RoomFrames, GuestSettingsAreReadOnlyAndFollowTheHost) {
  // The dialog is opened through this model flag, and closing it must clear both the flag and the
  // dialog's own state.
  model->online.lobby_settings_open = 1;
  model->online.lan_room = 1;
  snprintf(model->online.lan_endpoint, sizeof model->online.lan_endpoint, "192.168.1.5:7788");
  fake.delay = 9;
  draw(2);
  EXPECT_TRUE(g_lobby_dialogs.settings);
  EXPECT_TRUE(ui.has("lobby_set_by_host"));
  EXPECT_STREQ(model->online.public_ip, "Unavailable");  // no external_ip in this table
  EXPECT_EQ(model->online.input_delay, 9);
  fake.delay = 12;
  draw();
  // A guest's values are read again while the dialog is open, so the host's change from 9 to 12
  // appears on the next frame.
  EXPECT_EQ(model->online.input_delay, 12);
  click("lobby_settings_close");
  EXPECT_EQ(model->online.lobby_settings_open, 0);
  EXPECT_FALSE(g_lobby_dialogs.settings);
}

TEST_F(RoomFrames, HostSettingsAreReadOnceAndKicksGoOut) {
  fake.host = 1;
  fake.members = {member(0, "Me", 1, 1), member(1, "Guest")};
  model->online.lobby_settings_open = 1;
  fake.delay = 9;
  draw(2);
  EXPECT_FALSE(ui.has("lobby_set_by_host"));
  EXPECT_EQ(model->online.input_delay, 9);
  fake.delay = 12;
  draw();
  EXPECT_EQ(model->online.input_delay, 9);  // the host's own copy from now on
  // Closes the settings first, so that the click below goes to the room's rows.
  model->online.lobby_settings_open = 0;
  draw(2);
  EXPECT_FALSE(ui.has("lobby_kick_P1"));  // never the host's own row
  click("lobby_kick_P2");
  // P2 on screen is slot 1 in the request.
  EXPECT_EQ(fake.count("kick:1"), 1);
}

// The host's own row takes no kick even when the member list does not mark it as the host's
// (a server that has not named the host yet): the machine that hosts knows its own row.
TEST_F(RoomFrames, HostsOwnRowUnmarkedStillHasNoKick) {
  fake.host = 1;
  fake.members = {member(0, "Me", 0, 1), member(1, "Guest")};
  draw(2);
  EXPECT_FALSE(ui.has("lobby_kick_P1"));
  EXPECT_TRUE(ui.has("lobby_kick_P2"));
}

TEST_F(RoomFrames, SpectatorTableAndSeatedCount) {
  fake.allow_spectators = 1;
  fake.max_spectators = 2;
  fake.first_spectator = 64;
  VorelLauncherCNetplayMember w = member(64, "Watcher");
  w.spectator = 1;
  fake.members.push_back(w);
  draw(2);
  EXPECT_TRUE(ui.has("lobby_name_S1"));
  EXPECT_TRUE(ui.has("lobby_name_P2"));
  // The second spectator place exists but is empty, so it has no name to show.
  EXPECT_FALSE(ui.has("lobby_name_S2"));
  // The watcher is still in the member list; without a first spectator slot the table is not drawn
  // at all.
  fake.first_spectator = 0;
  draw(2);
  EXPECT_FALSE(ui.has("lobby_name_S1"));
}

TEST_F(RoomFrames, HostEnablingAFeatureSendsTheCapabilitiesAgain) {
  fake.host = 1;
  model->mod_provider = &mods.p;
  // Starts switched off, so the single click below must ask for 1.
  mods.feature("pack", "bonus", 0);
  model->online.lobby_mods_open = 1;
  draw(2);
  EXPECT_TRUE(g_lobby_dialogs.mods);
  click("lobby_mod_pack/bonus");
  ASSERT_EQ(mods.calls.size(), 1u);
  EXPECT_EQ(mods.calls[0], "feature_enable:pack/bonus=1");
  // One change to a feature leads to one push of the capabilities.
  EXPECT_EQ(fake.count("push_match_caps"), 1);
  click("lobby_mods_close");
  EXPECT_EQ(model->online.lobby_mods_open, 0);
}

TEST_F(RoomFrames, GuestDownloadsOneOrAll) {
  model->mod_provider = &mods.p;
  model->online.lobby_mods_open = 1;
  // Only "a" is missing, so the button offers a single download. Once "c" and the row after it are
  // added, three are missing and the label becomes "Download All".
  fake.mods = {lobby_mod("a", "1.0", 0, ""), lobby_mod("b", "1.0", 1, "")};
  draw(2);
  EXPECT_TRUE(ui.has("lobby_download: Download"));
  fake.mods.push_back(lobby_mod("c", "2.0", 0, "", "not installed"));
  // A row with unterminated texts is read within its fields.
  VorelLauncherCNetplayLobbyMod bad = lobby_mod("d", "1", 0, "");
  memset(bad.name, 'n', sizeof bad.name);
  memset(bad.note, 'o', sizeof bad.note);
  memset(bad.sources, 's', sizeof bad.sources);
  memset(bad.version, 'v', sizeof bad.version);
  fake.mods.push_back(bad);
  draw(2);
  EXPECT_TRUE(ui.has("lobby_download: Download All"));
  click("lobby_download: Download All");
  // A single request covers all missing mods; no row is requested by itself.
  EXPECT_EQ(fake.count("lobby_mods_download"), 1);
  EXPECT_STREQ(model->mod_status, "");
}

TEST_F(RoomFrames, ModFilesPromptReopensOnlyWhenAFileIsNewlyMissing) {
  model->mod_provider = &mods.p;
  mods.resource("pack/bonus", "rom", "Other ROM", 1, 0);
  // Two missing files are needed here, so that one can be supplied while the prompt still has
  // something to list.
  mods.resource("pack/bonus", "disk", "Other disk", 1, 0);
  fake.mods = {lobby_mod("pack", "1.0", 1, "bonus")};
  draw(2);
  EXPECT_TRUE(g_lobby_dialogs.files);
  click("lobby_files_later");
  EXPECT_FALSE(g_lobby_dialogs.files);
  // Index 0 is "Other ROM", the first resource added. The disk is still missing, but it was
  // already in the list that the user put off.
  mods.resources["pack/bonus"][0].valid = 1;  // one file chosen: the list shrinks
  draw(3);
  EXPECT_FALSE(g_lobby_dialogs.files);
  mods.resources["pack/bonus"][0].valid = 0;  // missing again: newly missing
  draw(2);
  EXPECT_TRUE(g_lobby_dialogs.files);
  // With both files valid nothing is left to ask for, so the prompt closes without a click.
  mods.resources["pack/bonus"][0].valid = 1;
  mods.resources["pack/bonus"][1].valid = 1;
  draw(2);
  EXPECT_FALSE(g_lobby_dialogs.files);
  EXPECT_FALSE(lobby_files_prompt_open());
}

TEST_F(RoomFrames, LeavingShowsOnlyTheNote) {
  fake.in_room = 0;
  draw(2);
  EXPECT_FALSE(ui.has("lobby_seats"));
  // Without this function the room cannot ask whether it is in a lobby, and the model's lan_room
  // flag is enough to draw the seats.
  fake.t.in_lobby = nullptr;
  model->online.lan_room = 1;
  draw(2);
  EXPECT_TRUE(ui.has("lobby_seats"));
}

TEST_F(RoomFrames, NarrowWindowStacksTheRegions) {
  draw(2);
  // Positions are read after drawing and have to be read again after the resize, since the regions
  // move.
  screens_test::Rect seats = ui.at("lobby_seats"), side = ui.at("lobby_side");
  EXPECT_LT(seats.x0 + 10, side.x0);  // side by side
  ui.set_size(900, 1000);
  draw(2);
  seats = ui.at("lobby_seats");
  side = ui.at("lobby_side");
  EXPECT_GT(side.y0, seats.y0 + 100);  // stacked
}

// ---- Cartridge library ----

struct FakeCarts {
  // A cartridge table with two entries. It starts zeroed, so summary is null until a test sets it,
  // and the library then shows its separate controls.
  LauncherRoomCartridges c{};
  std::vector<std::string> calls;
  int selected = 0, busy = 0;
  std::string save;
  static FakeCarts *me(void *u) { return static_cast<FakeCarts *>(u); }
  FakeCarts() {
    c.user = this;
    c.cartridge_count = 2;
    // Index 0 is the verified "Red" and index 1 the unverified "Blue". Other indices return 0 with
    // the outputs untouched.
    c.get = [](void *, int i, char *name, size_t ns, char *path, size_t ps, int *verified) {
      if (i < 0 || i > 1) return 0;
      snprintf(name, ns, "%s", i == 0 ? "Red" : "Blue");
      snprintf(path, ps, "/carts/%d.gb", i);
      *verified = i == 0;
      return 1;
    };
    // Only logs the choice; get goes on reporting the same path afterwards.
    c.set_path = [](void *u, int i, const char *p) {
      me(u)->calls.push_back("set_path:" + std::to_string(i) + ":" + p);
      return 0;
    };
    c.selected_index = [](void *u) { return me(u)->selected; };
    c.select = [](void *u, int i) {
      me(u)->calls.push_back("select:" + std::to_string(i));
      me(u)->selected = i;
      return 0;
    };
    // Returns a pointer into the save string, which holds only until that string is changed or
    // destroyed.
    c.save_path = [](void *u) { return me(u)->save.c_str(); };
    c.set_save_path = [](void *u, const char *p) {
      me(u)->calls.push_back(std::string("set_save_path:") + p);
      return 0;
    };
    c.busy = [](void *u) { return me(u)->busy; };
  }
};

TEST_F(RoomFrames, CartridgeLibraryPicksCartridgesAndSaves) {
  FakeCarts carts;
  model->room_cartridges = &carts.c;
  // Shared by the plain frames and the clicks, so that both draw the same library.
  auto body = [&] { draw_cartridge_library(m(), false); };
  auto library = [&](int frames) { ui.frame(body, frames); };
  library(2);
  ASSERT_TRUE(ui.has("cart_browse_1"));
  EXPECT_FALSE(ui.has("cart_pick_save"));  // nothing selected yet
  ui.click("cart_browse_1", body, 1);
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Blue");
  // Completes the pick as if the user had chosen this file. The picker must pass the path on to
  // the cartridge whose button opened it, index 1.
  builtin_picker_finish("/carts/blue.gbc");
  ASSERT_EQ(carts.calls.size(), 1u);
  EXPECT_EQ(carts.calls[0], "set_path:1:/carts/blue.gbc");
  // With selected at 0 the save button was absent; 2 brings it up.
  carts.selected = 2;
  library(2);
  ASSERT_TRUE(ui.has("cart_pick_save"));
  ui.click("cart_pick_save", body, 1);
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Select your battery save");
  builtin_picker_finish("/saves/blue.sav");
  EXPECT_EQ(carts.calls.back(), "set_save_path:/saves/blue.sav");
  // Busy: the controls do nothing.
  carts.busy = 1;
  // The log already holds the two earlier picks, so the check compares its size instead of
  // expecting it to be empty.
  size_t before = carts.calls.size();
  ui.click("cart_browse_0", body, 1);
  EXPECT_FALSE(g_picker.open);
  EXPECT_EQ(carts.calls.size(), before);
  // A summary replaces the game and save choice.
  carts.c.summary = [](void *) { return "Blue with its save"; };
  library(2);
  EXPECT_FALSE(ui.has("cart_my_game"));
}

}  // namespace

// The line under a planned mod: version, state and the built-in mark.
TEST(LobbyPlanLine, VersionStateAndBuiltInMark) {
  // The rows show which state wins. An empty note on a missing mod becomes "not installed", a
  // given note is shown as it is, and a progress of -2 replaces the note with "download failed".
  // Progress on an installed mod changes nothing. The escaped bytes are a UTF-8 dash.
  struct Case {
    int installed;
    const char *note;
    int built_in;
    int progress;
    const char *line;
  } cases[] = {
      {1, "", 0, -1, "1.2"},
      {1, "", 1, -1, "1.2  [built-in]"},
      {0, "", 1, -1, "1.2  \xe2\x80\x94 not installed  [built-in]"},
      {1, "host runs 1.3; you have another version", 1, -1,
       "1.2  \xe2\x80\x94 host runs 1.3; you have another version  [built-in]"},
      {0, "not installed", 0, -2, "1.2  \xe2\x80\x94 download failed"},
      {1, "", 1, 40, "1.2  [built-in]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    VorelLauncherCNetplayLobbyMod row = lobby_mod("pack", "1.2", c.installed, "", c.note);
    row.built_in = c.built_in;
    char line[320];
    lobby_plan_line(&row, c.progress, line, sizeof line);
    EXPECT_STREQ(line, c.line);
  }
  char small[8];
  VorelLauncherCNetplayLobbyMod row = lobby_mod("pack", "1.2.3.4.5", 1, "");
  row.built_in = 1;
  lobby_plan_line(&row, -1, small, sizeof small);
  EXPECT_STREQ(small, "1.2.3.4");
}
