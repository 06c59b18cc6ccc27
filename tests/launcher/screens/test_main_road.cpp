// The launcher's main road without a window: the view dispatcher's rules and dialogs, the
// footer's PLAY and its reasons, and the main loop's steps (the commit job's completion with
// a provider that commits with progress, the background preparation, the mod binding
// capture, the logical ratio, the close event and the smoke frame count).
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/screens/frame/footer.h"
#include "launcher/screens/library/launch_gate.h"
#include "launcher/screens/frame/launcher_main_loop.h"
#include "launcher/screens/mods/mod_commit_job.h"
#include "launcher/screens/mods/mod_pieces.h"
#include "launcher/screens/online/online_screens.h"
#include "launcher/screens/online/online_screens.h"
#include "launcher/screens/frame/view_dispatcher.h"
#include "screens_fixture.h"

namespace {

using screens_test::ImGuiHarness;
using screens_test::ModelCase;

// ---- A provider that prepares and commits with progress ----

struct FakeProvider {
  // Starts with every slot null; the constructor fills in just the callbacks these tests need.
  VorelLauncherCModProvider table{};
  // Atomic because the worker thread reads it while the test's thread owns the object. The same
  // goes for the other atomics here.
  std::atomic<int> commit_answer{1};
  std::atomic<bool> hold{false};        // the commit waits while set
  std::atomic<bool> saw_cancel{false};  // the report answered 0
  int prepare_answer = 0;               // 1 ready, 0 needs a commit, else failure
  uint64_t revision_value = 7;
  bool revision_throws = false;
  int prepare_calls = 0;
  // The error slot hands out a pointer into this string, so that pointer holds only as long as the
  // string is neither changed nor destroyed.
  std::string error_text = "provider says no";
  std::vector<VorelLauncherCModFeature> features;
  std::atomic<bool> install_hold{false};  // the install waits while set (2 s at most)
  std::atomic<bool> installing{false};    // an install has begun
  std::atomic<int> install_answer{1};
  // A plain field, as is install_path. The install writes both on the worker, and the test reads
  // them only after the job has finished.
  std::thread::id install_thread;  // where the install ran
  std::string install_path;

  // Wires the C callback table with lambdas that capture nothing, so they convert to plain
  // function pointers. Each one gets its object back from the user pointer through self(), so the
  // table is good only while this object lives at the same address.
  FakeProvider() {
    table.user = this;
    table.prepared_commit = 1;
    table.commit = [](void *u, const char *) { return self(u)->commit_answer.load(); };
    table.error = [](void *u) { return self(u)->error_text.c_str(); };
    table.prepare = [](void *u, const char *) {
      self(u)->prepare_calls++;
      return self(u)->prepare_answer;
    };
    table.revision = [](void *u) -> uint64_t {
      // Thrown before the value is returned, so a caller that asks for the revision first gets no
      // number to compare and has to deal with the exception.
      if (self(u)->revision_throws) throw std::runtime_error("revision exploded");
      return self(u)->revision_value;
    };
    // Reports once, then keeps reporting every millisecond while hold is set. A report that
    // answers 0 is only noted in saw_cancel; the commit still runs on and returns commit_answer.
    // That lets a test cancel a job whose provider succeeds anyway.
    table.commit_with_progress = [](void *u, const char *, VorelLauncherCModReport report, void *ctx) {
      FakeProvider *p = self(u);
      report(ctx, 0.5f, "half way");
      while (p->hold.load()) {
        if (!report(ctx, 0.5f, "waiting")) p->saw_cancel = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return p->commit_answer.load();
    };
    table.install = [](void *u, const char *path) {
      FakeProvider *p = self(u);
      // Thread and path are stored before installing is raised, so a test that sees the flag knows
      // that both have been written.
      p->install_thread = std::this_thread::get_id();
      p->install_path = path;
      p->installing = true;
      // The wait has a bound for the case where the install runs on the calling thread. Nobody
      // could clear the hold then, and the test is to fail at its check instead of hanging.
      for (int i = 0; i < 2000 && p->install_hold.load(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return p->install_answer.load();
    };
    table.feature_count = [](void *u) { return (int)self(u)->features.size(); };
    table.feature_get = [](void *u, int i, VorelLauncherCModFeature *row) {
      // An index outside the list answers 0 and leaves the caller's row untouched.
      if (i < 0 || i >= (int)self(u)->features.size()) return 0;
      *row = self(u)->features[i];
      return 1;
    };
  }
  static FakeProvider *self(void *u) { return static_cast<FakeProvider *>(u); }
  // Adds a row whose id and name are the same text, cut to fit their arrays. Everything else in
  // the row stays zero from the memset.
  void add_feature(const char *name, int enabled) {
    VorelLauncherCModFeature f;
    memset(&f, 0, sizeof f);
    snprintf(f.id, sizeof f.id, "%s", name);
    snprintf(f.name, sizeof f.name, "%s", name);
    f.enabled = enabled;
    features.push_back(f);
  }
};

// A model that can launch: an image loaded and verified.
void make_launchable(LauncherModel *m) {
  m->rom_loaded = 1;
  snprintf(m->rom_path, sizeof m->rom_path, "/roms/zorvan4.nes");
  // The size text counts for launching too: the footer's "size unknown" case puts "--" here and
  // PLAY is blocked.
  snprintf(m->rom_size_text, sizeof m->rom_size_text, "0.25 MB (2 Mbit)");
  m->rom_verdict = LAUNCHER_VERDICT_VERIFIED;
}

// Runs the job to its end: the worker finishes, then the completion check runs.
bool finish(LauncherModel *m, bool *quit, LauncherModPreparation *prep, bool closing) {
  // Waits at least 5 seconds, in steps of 1 ms, for the worker's finished flag. When the time runs
  // out the completion check still runs and sees an unfinished job, so the caller's expectations
  // fail instead of the test hanging.
  for (int i = 0; i < 5000 && !prep->finished.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return launcher_loop_finish_job(m, quit, prep, closing);
}

// ---- Dispatcher ----

TEST(Dispatcher, LobbyPresenceMovesToTheRoomAndBack) {
  // Drives the view from the netplay state alone: first the in_lobby answer, then the LAN room
  // flag, then no netplay at all. Each call returns the view the launcher should show.
  ModelCase c;
  c->view = LAUNCHER_VIEW_DASHBOARD;
  c.game.netplay.in_lobby_answer = 1;
  // Set by hand so that the check below can tell that entering the room cleared it. The same is
  // done again before leaving.
  g_lobby_settings_synced = true;
  EXPECT_EQ(dispatcher_lobby_presence(c.get()), LAUNCHER_VIEW_LOBBY);
  EXPECT_FALSE(g_lobby_settings_synced);
  // Fills in the state that belongs to a room. Leaving has to reset every one of these, or the
  // next room would start with the last one's dialogs and flags.
  c->online.lan_room = 1;
  c->online.lobby_settings_open = 1;
  c->online.lobby_mods_open = 1;
  c->online.lobby_listed = 1;
  g_lobby_settings_synced = true;
  c.game.netplay.in_lobby_answer = 0;
  EXPECT_EQ(dispatcher_lobby_presence(c.get()), LAUNCHER_VIEW_NETPLAY);
  EXPECT_EQ(c->online.lan_room, 0);
  EXPECT_EQ(c->online.lobby_settings_open, 0);
  EXPECT_EQ(c->online.lobby_mods_open, 0);
  EXPECT_EQ(c->online.lobby_listed, 0);
  EXPECT_FALSE(g_lobby_settings_synced);
  // Without an in_lobby slot the LAN room flag decides; without netplay nothing moves.
  c.game.netplay.table.in_lobby = nullptr;
  c->online.lan_room = 1;
  EXPECT_EQ(dispatcher_lobby_presence(c.get()), LAUNCHER_VIEW_LOBBY);
  // lan_room is still 1 from the step before, so only the missing lobby support can keep the view
  // on SETTINGS.
  c->lobby_available = 0;
  c->view = LAUNCHER_VIEW_SETTINGS;
  EXPECT_EQ(dispatcher_lobby_presence(c.get()), LAUNCHER_VIEW_SETTINGS);
}

// The port has to be a whole number from 1 to 65535 and the host must not be empty. The rows take
// both ends (1 and 65535), one step beyond each (0 and 65536), a number with other characters in
// it, and twenty digits that overflow a 64-bit integer.
TEST(Dispatcher, JoinDirectNeedsAHostAndAPort) {
  const struct {
    const char *host, *port;
    bool enabled;
  } cases[] = {{"192.168.1.5", "7777", true},
               {"192.168.1.5", "0", false},
               {"192.168.1.5", "65536", false},
               {"192.168.1.5", "77.7", false},
               {"", "7777", false},
               {"host", "", false},
               {"host", "65535", true},
               {"host", "1", true},
               {"host", "-1", false},
               {"host", "99999999999999999999", false}};
  for (const auto &c : cases)
    EXPECT_EQ(dispatcher_join_direct_enabled(c.host, c.port), c.enabled) << c.host << ":" << c.port;
}

// Stands in for the netplay join and list slots. The state is static because the slots are plain
// function pointers and these ignore their user argument. It outlives each test, so a test sets
// answer and rows itself before relying on them.
struct JoinRecorder {
  static inline std::string id, password, bind;
  static inline int answer = 0;
  static int join(void *, const char *i, const char *p, const char *b) {
    id = i;
    password = p;
    bind = b;
    return answer;
  }
  static inline int rows = 3;
  static int list_count(void *) { return rows; }
  // Knows one room, at index 2, and only while rows is at least 3. Lowering rows to 2 makes the
  // selected room vanish while the selection in the model stays.
  static int list_get(void *, int index, VorelLauncherCNetplayRoom *row) {
    if (index != 2 || rows < 3) return 0;
    snprintf(row->id, sizeof row->id, "lan:10.0.0.9:7000");
    row->seats = 4;
    return 1;
  }
};

// Runs the direct join once per provider answer, each on a fresh model. Of these answers only 0
// joins; -2, -3 and -4 have words of their own, and another negative answer gets the general
// refusal.
TEST(Dispatcher, JoinDirectAnswers) {
  const struct {
    int answer;
    int joined;
    const char *status;
  } cases[] = {{0, 1, ""},
               {-2, 0, "Incorrect password."},
               {-3, 0,
                "No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, and the "
                "firewall allows the game port."},
               {-4, 0,
                "The host answered, but runs a different build of the game: both players need the same version to "
                "play together."},
               {-9, 0, "Could not join (lobby full, already started, or game/version mismatch)."}};
  for (const auto &k : cases) {
    ModelCase c;
    c.game.netplay.table.join = JoinRecorder::join;
    JoinRecorder::answer = k.answer;
    c->online.join_direct_open = 1;
    snprintf(c->online.join_direct_host, sizeof c->online.join_direct_host, "192.168.1.5");
    snprintf(c->online.join_direct_port, sizeof c->online.join_direct_port, "7777");
    snprintf(c->online.join_password, sizeof c->online.join_password, "secret");
    ASSERT_EQ(dispatcher_join_direct(c.get()), k.joined) << k.answer;
    EXPECT_EQ(JoinRecorder::id, "lan:192.168.1.5:7777");
    EXPECT_EQ(JoinRecorder::password, "secret");
    // rfind with position 0 can match only at the start, so this is a prefix test. The port after
    // the colon is left open, and the streamed text shows it on failure.
    EXPECT_EQ(JoinRecorder::bind.rfind("0.0.0.0:", 0), 0u) << JoinRecorder::bind;
    EXPECT_STREQ(c->online.status, k.status);
    // The dialog closes only on success. After a refusal it stays open so the player can correct
    // the address or password.
    EXPECT_EQ(c->online.join_direct_open, k.joined ? 0 : 1);
    // The typed password is kept whatever the answer was.
    EXPECT_STREQ(c->online.join_password, "secret");
    if (k.joined) {
      EXPECT_EQ(c->online.lan_room, 1);
      EXPECT_STREQ(c->online.lan_endpoint, "192.168.1.5:7777");
      EXPECT_EQ(c->online.room_max_players, launcher_model_netplay_room_max_players(c.get(), 1));
    }
  }
}

// Joins the selected row through its password dialog: three refusals first, then a success, then a
// selection whose row has gone. One model runs through all of it, so each step starts from what
// the one before left.
TEST(Dispatcher, JoinLobbyAnswers) {
  ModelCase c;
  c.game.netplay.table.join = JoinRecorder::join;
  c.game.netplay.table.list_get = JoinRecorder::list_get;
  c.game.netplay.table.list_count = JoinRecorder::list_count;
  JoinRecorder::rows = 3;
  // Selects the row that list_get knows. The join below takes the lobby's id from this selection.
  np_select_lobby(c.get(), 2);
  c->online.join_password_open = 1;
  // The row with 5 shows that a positive answer is a refusal as well; success is 0 and not merely
  // "not negative".
  const struct {
    int answer;
    const char *status;
  } refusals[] = {
      {-2, "Incorrect password."}, {-3, "No LAN/Direct IP lobby at that address."}, {5, "Could not join lobby."}};
  for (const auto &r : refusals) {
    JoinRecorder::answer = r.answer;
    EXPECT_EQ(dispatcher_join_lobby(c.get()), 0);
    EXPECT_STREQ(c->online.status, r.status);
    EXPECT_EQ(c->online.join_password_open, 1);
  }
  JoinRecorder::answer = 0;
  EXPECT_EQ(dispatcher_join_lobby(c.get()), 1);
  EXPECT_EQ(JoinRecorder::id, "lan:10.0.0.9:7000");
  EXPECT_EQ(c->online.lan_room, 1);
  // The endpoint is the lobby id without its "lan:" prefix.
  EXPECT_STREQ(c->online.lan_endpoint, "10.0.0.9:7000");
  // The 4 is the seats value that list_get wrote into the row.
  EXPECT_EQ(c->online.room_max_players, 4);
  EXPECT_EQ(c->online.join_password_open, 0);
  // The selected row vanished: the typed password goes to no other lobby.
  JoinRecorder::id.clear();
  // With two rows left, index 2 is past the end and list_get answers 0 for it.
  JoinRecorder::rows = 2;
  EXPECT_EQ(dispatcher_join_lobby(c.get()), 0);
  EXPECT_STREQ(c->online.status, "Selected lobby is no longer available.");
  // The id was emptied before the call and is empty still, so the join slot was not called at all.
  EXPECT_EQ(JoinRecorder::id, "");
}

// Walks the line through its forms: no provider, a provider with nothing enabled, one enabled mod,
// several enabled mods.
TEST(Dispatcher, ModsLine) {
  ModelCase c;
  char line[192];
  c->mod_provider = nullptr;
  dispatcher_mods_line(c.get(), line, sizeof line);
  EXPECT_STREQ(line, "LOBBY");
  FakeProvider p;
  c->mod_provider = &p.table;
  dispatcher_mods_line(c.get(), line, sizeof line);
  EXPECT_STREQ(line, "Mods: vanilla match");
  p.add_feature("Turbo", 1);
  p.add_feature("Off", 0);
  dispatcher_mods_line(c.get(), line, sizeof line);
  EXPECT_STREQ(line, "Mods: Turbo");
  // Three mods are enabled now: Turbo, Hints and Palette. The first one is named and the other two
  // are counted, which gives "+2 more"; the disabled "Off" is neither named nor counted.
  p.add_feature("Hints", 1);
  p.add_feature("Palette", 1);
  dispatcher_mods_line(c.get(), line, sizeof line);
  EXPECT_STREQ(line, "Mods: Turbo +2 more");
}

TEST(Dispatcher, HomeButtonsSliderAndBack) {
  ModelCase c;
  // Four places are enough for every button this test can bring up, and the same number is passed
  // as the capacity.
  const char *labels[4] = {};
  c->mod_provider = nullptr;
  c->assist_tools = 0;
  c->credits = nullptr;
  // With no mod provider, no assist tools and no credits, Settings alone remains. Turning all
  // three on below adds their buttons after it in a fixed order.
  ASSERT_EQ(dispatcher_home_buttons(c.get(), labels, 4), 1);
  EXPECT_STREQ(labels[0], "Settings");
  FakeProvider p;
  c->mod_provider = &p.table;
  c->assist_tools = 1;
  c->credits = "Made by us";
  ASSERT_EQ(dispatcher_home_buttons(c.get(), labels, 4), 4);
  EXPECT_STREQ(labels[1], "Mods");
  EXPECT_STREQ(labels[2], "Assist Tools");
  EXPECT_STREQ(labels[3], "Credits");

  // With a range of 2 to 8, the slider shows for a scale of 1 and hides for a scale of 4.
  c->ff_min = 2;
  c->ff_max = 8;
  c->ff_scale = 1;
  EXPECT_TRUE(dispatcher_ff_slider_shown(c.get()));
  c->ff_scale = 4;
  EXPECT_FALSE(dispatcher_ff_slider_shown(c.get()));
  c->ff_scale = 0;
  // Minimum and maximum are both 2 now, so there is no range to slide over.
  c->ff_max = 2;
  EXPECT_FALSE(dispatcher_ff_slider_shown(c.get()));

  // Back goes one level up: the sign-in page and the lobby list return to the mode page, and the
  // mode page and Settings return to the dashboard.
  EXPECT_EQ(dispatcher_back_target(LAUNCHER_VIEW_SIGN_IN), LAUNCHER_VIEW_NETPLAY_MODE);
  EXPECT_EQ(dispatcher_back_target(LAUNCHER_VIEW_NETPLAY), LAUNCHER_VIEW_NETPLAY_MODE);
  EXPECT_EQ(dispatcher_back_target(LAUNCHER_VIEW_NETPLAY_MODE), LAUNCHER_VIEW_DASHBOARD);
  EXPECT_EQ(dispatcher_back_target(LAUNCHER_VIEW_SETTINGS), LAUNCHER_VIEW_DASHBOARD);
}

// The number of times text occurs in all.
int occurrences(const std::string &all, const std::string &text) {
  int n = 0;
  // Steps over each match by its full length, so overlapping matches count once: "aa" is found
  // twice in "aaaa". The text must not be empty, as the search would then stay at the same place
  // and never end.
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) n++;
  return n;
}

TEST(Dispatcher, TheSignInPageHasOneBackAndTheOtherViewsKeepTheTopBarOne) {
  ImGuiHarness h(1000, 700);
  ModelCase c;
  make_launchable(c.get());
  c->view = LAUNCHER_VIEW_SIGN_IN;
  // The page draws its own Back to the mode page; the top bar then has none.
  std::string page = drawn(h, [&] { draw_netplay_signin_page(c.get(), &h.theme); });
  EXPECT_EQ(occurrences(page, "Back"), 1) << page;
  EXPECT_FALSE(dispatcher_top_bar_back(LAUNCHER_VIEW_SIGN_IN));
  // These views rely on the top bar for their way back. The dashboard and the lobby, checked
  // below, have no Back there.
  for (int view : {LAUNCHER_VIEW_NETPLAY, LAUNCHER_VIEW_NETPLAY_MODE, LAUNCHER_VIEW_SETTINGS, LAUNCHER_VIEW_MODS})
    EXPECT_TRUE(dispatcher_top_bar_back(view)) << view;
  for (int view : {LAUNCHER_VIEW_DASHBOARD, LAUNCHER_VIEW_LOBBY}) EXPECT_FALSE(dispatcher_top_bar_back(view)) << view;
}

// Checks the help against the words on the screen: two words must be absent and three names must
// be present. A renamed card or button has to be renamed in the help as well.
TEST(Dispatcher, JoinDirectNamesWhatTheHostReallyPresses) {
  std::string help = dispatcher_join_direct_help();
  for (const char *gone : {"Only checked", "Jorv"}) EXPECT_EQ(help.find(gone), std::string::npos) << gone;
  // The names the launcher shows: the mode card, the footer's action and the online card.
  for (const char *named : {"LAN / Direct IP", "Host Lobby", "Online Netplay"})
    EXPECT_NE(help.find(named), std::string::npos) << named;
}

TEST(Dispatcher, DrawsEveryViewWithoutAWindow) {
  ImGuiHarness h(1000, 700);
  ModelCase c;
  make_launchable(c.get());
  // The bound is a plain number, so a view numbered above 9 is drawn here only once the bound is
  // raised.
  for (int view = 0; view <= 9; view++) {
    c->view = view;
    // The lobby answer has to fit the view. dispatcher_lobby_presence answers LOBBY for a player
    // in a lobby and NETPLAY for a lobby view without one, and a mismatch could move the view away
    // from the one being checked.
    c.game.netplay.in_lobby_answer = view == LAUNCHER_VIEW_LOBBY;
    h.frame([&] { draw_ui(c.get(), &h.theme, 1000); });
    EXPECT_EQ(c->view, view);
  }
  // A dialog's request flag opens its popup; the cleared flag closes it.
  c->view = LAUNCHER_VIEW_NETPLAY;
  c.game.netplay.in_lobby_answer = 0;
  // Filled in inside the frame, right after drawing, because ImGui's popup query belongs between
  // the start and the end of a frame.
  bool open = false;
  auto frame = [&] {
    draw_ui(c.get(), &h.theme, 1000);
    // With these two flags ImGui ignores the name and asks whether a popup of whatever id is open
    // at whatever level, so the test need not know the dialog's id.
    open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  };
  h.frame(frame);
  EXPECT_FALSE(open);
  c->online.join_direct_open = 1;
  h.frame(frame);
  EXPECT_TRUE(open);
  c->online.join_direct_open = 0;
  h.frame(frame);
  EXPECT_FALSE(open);
}

// ---- Footer ----

TEST(Footer, PlayRequestsAndTheLoopLaunchesTwoFramesLater) {
  // Covers the path from the click to the launch. The press only announces it, and the loop then
  // asks launch_due once a frame: the first call answers 0 and the second 1, which leaves time to
  // draw "Launching...".
  ModelCase c;
  make_launchable(c.get());
  ASSERT_TRUE(launcher_model_can_launch(c.get()));
  // The press answers 3 for an announced launch, 0 when it did nothing, and 1 when the BIOS prompt
  // was raised, as a later test shows.
  EXPECT_EQ(footer_press_play(c.get()), 3);
  EXPECT_TRUE(launcher_model_launch_announced(c.get()));
  EXPECT_EQ(footer_press_play(c.get()), 0);  // "Launching..." is disabled
  EXPECT_EQ(launcher_model_launch_due(c.get()), 0);
  EXPECT_EQ(launcher_model_launch_due(c.get()), 1);
  ImGuiHarness h(1000, 700);
  // A footer with a launch under way still has to draw its PLAY item, so that the button does not
  // vanish in the last frames.
  c->launch_state = 1;
  h.frame([&] { draw_ui(c.get(), &h.theme, 1000); }, 1);
  ASSERT_TRUE(h.has("footer.play"));
}

// Fixes which reason wins when PLAY is blocked. The setup functions change a fresh model, and the
// answer 1 means a reason without a ROM note. Neither BIOS case loads a ROM, so they also show
// that the BIOS words come before the ROM words.
TEST(Footer, TooltipOrder) {
  struct Case {
    const char *label;
    void (*setup)(LauncherModel *);
    const char *expected;
  };
  const Case cases[] = {
      {"nothing loaded", [](LauncherModel *) {}, "Select a valid ROM first"},
      {"media word", [](LauncherModel *m) { m->media_word = "Disk"; }, "Select a valid Disk first"},
      {"missing BIOS",
       [](LauncherModel *m) {
         m->bios_short_name = "FDS BIOS";
         m->bios_required = 1;
         m->bios_ok = 0;
       },
       "Select the FDS BIOS first"},
      {"unverified BIOS",
       [](LauncherModel *m) {
         m->bios_required = 1;
         m->bios_ok = 0;
         m->bios_builtin = 1;
       },
       "Select a valid BIOS first."},
      {"size unknown",
       [](LauncherModel *m) {
         // Runs first and the single change comes after it; the other way round make_launchable
         // would overwrite the size text again.
         make_launchable(m);
         snprintf(m->rom_size_text, sizeof m->rom_size_text, "--");
       },
       "Select a valid ROM first"},
      {"setup job",
       [](LauncherModel *m) {
         make_launchable(m);
         m->job_running = 1;
       },
       "Wait for the current setup job to finish"},
  };
  for (const Case &k : cases) {
    ModelCase c;
    // Without a media word the text falls back to "ROM"; the "Disk" case sets its own word
    // afterwards.
    c->media_word = nullptr;
    k.setup(c.get());
    char text[256];
    const char *note = nullptr;
    EXPECT_EQ(footer_play_blocker(c.get(), text, sizeof text, &note), 1) << k.label;
    std::string expected = k.expected;
    // Whether the bundled BIOS is offered depends on the model and the build, so the expected
    // words are picked by the same question the launcher can ask.
    if (expected == "Select a valid BIOS first." && launcher_model_bundled_bios_offered(c.get()))
      expected = "Select a valid BIOS first (or Use OpenBIOS when this build allows it).";
    EXPECT_EQ(text, expected) << k.label;
  }
  // The ROM note comes with the verdict headline above it.
  ModelCase noted;
  make_launchable(noted.get());
  // Makes a launchable model fail on its verdict alone, so the blocker has a ROM reason and a note
  // to go with it. It then answers 2 instead of 1.
  noted->rom_verdict = LAUNCHER_VERDICT_WRONG;
  noted->rom_note = "This dump is a beta.";
  ASSERT_FALSE(launcher_model_can_launch(noted.get()));
  char text[256];
  const char *note = nullptr;
  EXPECT_EQ(footer_play_blocker(noted.get(), text, sizeof text, &note), 2);
  EXPECT_STREQ(note, "This dump is a beta.");
  char headline[64];
  launcher_model_rom_headline(noted.get(), headline, sizeof headline);
  EXPECT_STREQ(text, headline);
  ModelCase ok;
  make_launchable(ok.get());
  // A model that can launch answers 0, and a caller with no use for the note may pass null for it.
  EXPECT_EQ(footer_play_blocker(ok.get(), text, sizeof text, nullptr), 0);
}

TEST(Footer, DisabledPlayClickOpensSetupAndBiosBlockRaisesPrompt) {
  ImGuiHarness h(1000, 700);
  ModelCase c;
  c->setup_offered = 1;
  ASSERT_FALSE(launcher_model_can_launch(c.get()));
  // The footer has to be drawn once before the harness can tell where its PLAY button sits.
  h.frame([&] { draw_ui(c.get(), &h.theme, 1000); }, 2);
  screens_test::Rect play = h.at("footer.play");
  ImGuiIO &io = ImGui::GetIO();
  // Points at the middle of the button, away from borders and rounding.
  io.MousePos = ImVec2((play.x0 + play.x1) / 2, (play.y0 + play.y1) / 2);
  io.MouseDown[0] = true;
  h.frame([&] { draw_ui(c.get(), &h.theme, 1000); }, 1);
  // Let go without drawing another frame: the frame drawn with the button down must already have
  // opened the setup.
  io.MouseDown[0] = false;
  EXPECT_EQ(c->setup_open, 1);

  ModelCase b;
  make_launchable(b.get());
  b->bios_required = 1;
  // The image is fine here and only the BIOS stands in the way. The press must then raise the
  // prompt and announce no launch.
  b->bios_needs_regen = 1;
  snprintf(b->settings.bios_path, sizeof b->settings.bios_path, "/bios/retail.bin");
  ASSERT_TRUE(launcher_model_bios_blocks_play(b.get()));
  EXPECT_EQ(footer_press_play(b.get()), 1);
  EXPECT_EQ(b->bios_play_prompt, 1);
  EXPECT_FALSE(launcher_model_launch_announced(b.get()));
}

// ---- Main loop steps ----

struct Loop : ::testing::Test {
  ModelCase c;
  FakeProvider p;
  LauncherModPreparation prep;
  bool quit = false;
  void SetUp() override {
    make_launchable(c.get());
    c->mod_provider = &p.table;
    s_launch_commit = &prep;
  }
  void TearDown() override {
    // The hold goes first: a worker waiting inside the commit leaves its loop only when the flag
    // drops, and the join after it would otherwise never return. This also covers a test that
    // stopped halfway at a failed ASSERT.
    p.hold = false;
    if (prep.thread.joinable()) prep.thread.join();
    s_launch_commit = nullptr;
  }
  // Queues a commit and starts its worker. A failed ASSERT in here leaves only this helper, not
  // the test that called it.
  void queue(bool launch) {
    ASSERT_TRUE(
        prep.queue(p.table.commit, p.table.error, p.table.user, "/roms/zorvan4.nes", p.table.commit_with_progress));
    // Set before the worker starts, so the job already knows what to do at its end however fast
    // the commit is.
    prep.launch_after = launch;
    ASSERT_TRUE(prep.start_worker());
  }
};

// Follows one install from the pick to its end, once with success and once with a failure. Both
// rounds use the same job object, so finishing has to leave it ready for the next pick.
TEST_F(Loop, APackageInstallsOnTheWorkerWhileTheWindowGoesOn) {
  c->view = LAUNCHER_VIEW_MODS;
  // Remembered because an install must leave the launch state as it was, whether it succeeds or
  // fails.
  const int launch_state = c->launch_state;
  struct Case {
    int answer;
    const char *status;
  } cases[] = {{1, "Package installed. Changes apply when you press PLAY."}, {0, "provider says no"}};
  for (const Case &k : cases) {
    p.install_answer = k.answer;
    // Keeps the install from ending before the checks on the running job are done.
    p.install_hold = true;
    p.installing = false;
    // The pick returns at once: the install is the job's, the status line names the package.
    mod_install_picked(c.get(), "/mods/big pack.nesmod", false);
    ASSERT_TRUE(prep.busy) << "the install ran on the UI thread";
    EXPECT_TRUE(prep.install_job);
    // The provider's install slot takes only a path and has no report function, so there is no way
    // to tell it to stop.
    EXPECT_FALSE(prep.cancellable());
    float fraction = 0;
    char status[128];
    prep.copy_progress(&fraction, status, sizeof status);
    // For want of reports there is no share to show either, and -1 stands for that. The status
    // line carries the file name without its folder.
    EXPECT_EQ(fraction, -1.0f);
    EXPECT_STREQ(status, "Installing big pack.nesmod");
    ASSERT_TRUE(prep.start_worker());  // the loop starts it after the frame
    for (int i = 0; i < 5000 && !p.installing.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(p.installing.load());
    EXPECT_FALSE(launcher_loop_finish_job(c.get(), &quit, &prep, false));  // still unpacking
    mod_install_picked(c.get(), "/mods/other.nesmod", false);              // one job at a time
    EXPECT_STREQ(c->mod_status, "Wait until the running mod job has finished.");
    // Only now can the worker end. Everything above saw a job that was certainly still running.
    p.install_hold = false;
    EXPECT_FALSE(finish(c.get(), &quit, &prep, false));
    EXPECT_STREQ(c->mod_status, k.status);
    // Still the first package: the pick that was refused has not replaced it.
    EXPECT_EQ(p.install_path, "/mods/big pack.nesmod");
    EXPECT_NE(p.install_thread, std::this_thread::get_id());
    EXPECT_FALSE(prep.busy);
    EXPECT_FALSE(prep.install_job);
    EXPECT_EQ(c->action, 0);  // an install launches nothing
    EXPECT_EQ(c->view, LAUNCHER_VIEW_MODS);
    EXPECT_EQ(c->launch_state, launch_state);
  }
  // Without the loop (no job) the pick installs at once, as before.
  s_launch_commit = nullptr;
  // The hold is already off at this point, so the install on the test's own thread returns without
  // waiting.
  p.install_answer = 1;
  mod_install_picked(c.get(), "/mods/small.nesmod", false);
  EXPECT_STREQ(c->mod_status, "Package installed. Changes apply when you press PLAY.");
  s_launch_commit = &prep;
}

TEST_F(Loop, LaunchCommitPlays) {
  queue(true);
  // True tells the loop to end. It comes back after a commit that launches and, in a later test,
  // after closing; the other endings here answer false.
  EXPECT_TRUE(finish(c.get(), &quit, &prep, false));
  EXPECT_EQ(c->action, 1);
  EXPECT_STREQ(c->mod_status, "");
  EXPECT_FALSE(prep.busy);
}

TEST_F(Loop, BackgroundCommitOnlyClearsTheStatus) {
  snprintf(c->mod_status, sizeof c->mod_status, "old words");
  // The same successful commit but without launch_after, so the window stays open and no action is
  // set.
  queue(false);
  EXPECT_FALSE(finish(c.get(), &quit, &prep, false));
  EXPECT_EQ(c->action, 0);
  EXPECT_STREQ(c->mod_status, "");
}

TEST_F(Loop, FailureShowsTheWordsOnTheModsView) {
  p.commit_answer = 0;
  // Starts at a value other than 0 so that the check below can see it being reset. Without the
  // reset the footer would go on announcing a launch that failed.
  c->launch_state = 3;
  queue(true);
  EXPECT_FALSE(finish(c.get(), &quit, &prep, false));
  EXPECT_STREQ(c->mod_status, "provider says no");
  EXPECT_EQ(c->view, LAUNCHER_VIEW_MODS);
  EXPECT_EQ(c->launch_state, 0);
  EXPECT_EQ(c->action, 0);
}

// The request to cancel decides the ending, not the provider's answer: commit_answer stays 1 and
// still nothing is launched.
TEST_F(Loop, CancelEndsInPreparationCanceled) {
  // Set before the job is queued; the worker could otherwise be done before the test asks it to
  // cancel.
  p.hold = true;
  queue(true);
  EXPECT_FALSE(launcher_loop_finish_job(c.get(), &quit, &prep, false));  // still running
  prep.cancel_requested = true;
  // Waits until a report has answered 0, so the cancel has reached the provider before the hold is
  // dropped.
  for (int i = 0; i < 5000 && !p.saw_cancel.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  p.hold = false;  // the provider succeeds all the same
  EXPECT_FALSE(finish(c.get(), &quit, &prep, false));
  EXPECT_STREQ(c->mod_status, "Preparation canceled.");
  EXPECT_EQ(c->view, LAUNCHER_VIEW_MODS);
  EXPECT_EQ(c->action, 0);
}

TEST_F(Loop, ClosingWaitsForTheWorkerAndShowsNothing) {
  p.hold = true;
  // A failing commit would normally put its words on the Mods view, as
  // FailureShowsTheWordsOnTheModsView checks. Here it must not, because the window is closing.
  p.commit_answer = 0;
  queue(true);
  prep.close_after = true;
  // Closing may not overtake the worker, which still uses the provider and the job. Quit is set
  // only once the commit has ended.
  EXPECT_FALSE(launcher_loop_finish_job(c.get(), &quit, &prep, true));  // the worker still runs
  EXPECT_FALSE(quit);
  p.hold = false;
  EXPECT_TRUE(finish(c.get(), &quit, &prep, true));
  EXPECT_TRUE(quit);
  EXPECT_EQ(c->view, LAUNCHER_VIEW_DASHBOARD);
  EXPECT_STREQ(c->mod_status, "");
}

TEST_F(Loop, BackgroundPreparationAsksOncePerRevision) {
  // An answer of 1 means ready, so no commit is queued and the old status is simply cleared.
  p.prepare_answer = 1;
  snprintf(c->mod_status, sizeof c->mod_status, "stale");
  launcher_loop_background_prepare(c.get(), &prep);
  EXPECT_EQ(p.prepare_calls, 1);
  EXPECT_STREQ(c->mod_status, "");
  launcher_loop_background_prepare(c.get(), &prep);
  EXPECT_EQ(p.prepare_calls, 1);  // same provider, path and revision
  // A new revision makes the remembered answer out of date, so the provider is asked again.
  p.revision_value = 8;
  launcher_loop_background_prepare(c.get(), &prep);
  EXPECT_EQ(p.prepare_calls, 2);
  // Online views never prepare.
  p.revision_value = 9;
  // The revision has just changed, which would call for another prepare on the dashboard. The
  // count stays at 2, so it is the view that holds it back.
  c->view = LAUNCHER_VIEW_LOBBY;
  launcher_loop_background_prepare(c.get(), &prep);
  EXPECT_EQ(p.prepare_calls, 2);
}

// The failure is remembered for the path. Asking again each frame would throw again each frame and
// pull the user back to the Mods view every time.
TEST_F(Loop, ThrowingRevisionIsShownOnceForThePath) {
  p.revision_throws = true;
  launcher_loop_background_prepare(c.get(), &prep);
  EXPECT_STREQ(c->mod_status, "revision exploded");
  EXPECT_EQ(c->view, LAUNCHER_VIEW_MODS);
  // Undoes what the first call showed, so a second showing would be noticed.
  c->view = LAUNCHER_VIEW_DASHBOARD;
  c->mod_status[0] = 0;
  launcher_loop_background_prepare(c.get(), &prep);
  EXPECT_STREQ(c->mod_status, "");  // not asked again for the same path
  // The revision is asked for before prepare, so a revision that throws means prepare is not
  // reached.
  EXPECT_EQ(p.prepare_calls, 0);
}

TEST(LoopEvents, ModBindingTokens) {
  // The capture is a global that outlives a test, so it starts from a known state here and is
  // disarmed again by the Escape at the end.
  mod_binding_capture_reset();
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = SDL_SCANCODE_Z;
  EXPECT_FALSE(mod_binding_capture_event(&e));  // nothing armed
  // An id other than 0 arms the capture. It stays armed after a token has been taken, which is why
  // the events below need no new arming.
  s_mod_binding_capture.id = 5;
  EXPECT_TRUE(mod_binding_capture_event(&e));
  // Keys are named by scancode, the key's place on the keyboard and not its letter in the current
  // layout: SDL_SCANCODE_Z is 29.
  EXPECT_STREQ(s_mod_binding_capture.token, "key:29");
  e.key.repeat = 1;
  EXPECT_FALSE(mod_binding_capture_event(&e));
  memset(&e, 0, sizeof e);
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = 3;
  EXPECT_TRUE(mod_binding_capture_event(&e));
  EXPECT_STREQ(s_mod_binding_capture.token, "mouse:3");
  memset(&e, 0, sizeof e);
  e.type = SDL_MOUSEWHEEL;
  // Only the sign counts: 2 steps up give the same "wheel:up" as one would.
  e.wheel.y = 2;
  // Emptied so the next check can tell an event that was swallowed without a token from one that
  // wrote a token.
  s_mod_binding_capture.token[0] = 0;
  EXPECT_TRUE(mod_binding_capture_event(&e));  // swallowed
  EXPECT_STREQ(s_mod_binding_capture.token, "");
  s_mod_binding_capture.allow_wheel = true;
  EXPECT_TRUE(mod_binding_capture_event(&e));
  EXPECT_STREQ(s_mod_binding_capture.token, "wheel:up");
  // SDL reports a flipped wheel with its sign reversed, so the same y of 2 now means down.
  e.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  EXPECT_TRUE(mod_binding_capture_event(&e));
  EXPECT_STREQ(s_mod_binding_capture.token, "wheel:down");
  memset(&e, 0, sizeof e);
  // Releases are swallowed while the capture is armed, so letting go of a captured key does not
  // reach the rest of the launcher. An event of another kind, such as a dropped file, passes
  // through.
  e.type = SDL_KEYUP;
  EXPECT_TRUE(mod_binding_capture_event(&e));
  e.type = SDL_DROPFILE;
  EXPECT_FALSE(mod_binding_capture_event(&e));
  memset(&e, 0, sizeof e);
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = SDLK_ESCAPE;
  e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
  // Escape is swallowed too, but it disarms the capture and empties the token instead of becoming
  // a binding.
  EXPECT_TRUE(mod_binding_capture_event(&e));
  EXPECT_EQ(s_mod_binding_capture.id, 0);
  EXPECT_STREQ(s_mod_binding_capture.token, "");
}

TEST(LoopEvents, LogicalRatioAndClosing) {
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.x = 400;
  e.button.y = 300;
  // Window points are divided by the ratio: 400 / 2 gives 200 and 300 / 2 gives 150.
  launcher_scale_mouse_event(&e, 2.0f);
  EXPECT_EQ(e.button.x, 200);
  EXPECT_EQ(e.button.y, 150);
  e.type = SDL_MOUSEMOTION;
  e.motion.x = 401;
  e.motion.y = -3;
  e.motion.xrel = 5;
  // Fractions are cut toward zero: 401 / 2 = 200.5 becomes 200, -3 / 2 = -1.5 becomes -1 and not
  // -2, and the relative step 5 / 2 = 2.5 becomes 2.
  launcher_scale_mouse_event(&e, 2.0f);
  EXPECT_EQ(e.motion.x, 200);
  EXPECT_EQ(e.motion.y, -1);
  EXPECT_EQ(e.motion.xrel, 2);
  e.motion.x = 400;
  // A ratio of 1 changes nothing, and a zero, negative, NaN or infinite ratio is ignored, since
  // dividing by it would give no usable position.
  for (float r : {1.0f, 0.0f, -2.0f, NAN, INFINITY}) {
    launcher_scale_mouse_event(&e, r);
    EXPECT_EQ(e.motion.x, 400) << r;
  }
  memset(&e, 0, sizeof e);
  e.type = LAUNCHER_CLOSE_EVENT;
  EXPECT_TRUE(launcher_event_closes(&e));
  e.type = SDL_QUIT;
  EXPECT_TRUE(launcher_event_closes(&e));
  e.type = SDL_KEYDOWN;
  EXPECT_FALSE(launcher_event_closes(&e));
}

// The pace: one frame while something moves or an event is fresh (time and frames both
// count), the resting wait otherwise.
TEST(LoopEvents, WaitFollowsWhatMoves) {
  // The rows sit on the edges: one millisecond or one frame short of the settle limits still gives
  // the short wait, and reaching both exactly gives the long one.
  const struct {
    bool moving;
    uint64_t ms;
    int frames;
    int wait;
  } cases[] = {
      {true, 100000, 100, LAUNCHER_LOOP_FRAME_MS},
      {false, 0, 0, LAUNCHER_LOOP_FRAME_MS},
      {false, LAUNCHER_LOOP_SETTLE_MS - 1, LAUNCHER_LOOP_SETTLE_FRAMES, LAUNCHER_LOOP_FRAME_MS},
      {false, LAUNCHER_LOOP_SETTLE_MS, LAUNCHER_LOOP_SETTLE_FRAMES - 1, LAUNCHER_LOOP_FRAME_MS},
      {false, LAUNCHER_LOOP_SETTLE_MS, LAUNCHER_LOOP_SETTLE_FRAMES, LAUNCHER_LOOP_REST_MS},
      {false, 100000, 100, LAUNCHER_LOOP_REST_MS},
  };
  for (const auto &c : cases)
    EXPECT_EQ(launcher_loop_wait_ms(c.moving, c.ms, c.frames), c.wait) << c.moving << " " << c.ms << " " << c.frames;
  // Guards the constants themselves: resting must wait more than ten times as long as a frame, or
  // it would save little.
  EXPECT_GT(LAUNCHER_LOOP_REST_MS, 10 * LAUNCHER_LOOP_FRAME_MS);
}

namespace {

// Builds a key event with everything but type and scancode zero, so it is not marked as a repeat
// and has no modifiers.
SDL_Event latch_key(Uint32 type, SDL_Scancode sc) {
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = type;
  e.key.keysym.scancode = sc;
  return e;
}

SDL_Event latch_text(const char *text) {
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = SDL_TEXTINPUT;
  // SDL keeps typed text in a small fixed array, so longer text would be cut here.
  snprintf(e.text.text, sizeof e.text.text, "%s", text);
  return e;
}

SDL_Event latch_click(Uint32 type) {
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = type;
  e.button.button = SDL_BUTTON_LEFT;
  return e;
}

// What ImGui was handed, one word an event: "+Backspace" a press, "-Backspace" a release,
// "'25'" typed text, "click" and "unclick" the left button.
void latch_collect(SDL_Event *e, void *context) {
  // An event that is neither a key, text nor a button press comes out as "unclick", so only keys,
  // text and left clicks may be passed in. The context has to be a vector of strings.
  std::string word;
  if (e->type == SDL_KEYDOWN || e->type == SDL_KEYUP)
    word = std::string(e->type == SDL_KEYDOWN ? "+" : "-") + SDL_GetScancodeName(e->key.keysym.scancode);
  else if (e->type == SDL_TEXTINPUT)
    word = std::string("'") + e->text.text + "'";
  else
    word = e->type == SDL_MOUSEBUTTONDOWN ? "click" : "unclick";
  ((std::vector<std::string> *)context)->push_back(word);
}

// A text field as a Dear ImGui frame reads one (the cursor at the end): the text typed in the
// batch first, then one edit key pressed since the last frame (End, then Backspace, then
// Return, as its chain of keys goes); a click ends the editing. Each batch of events goes
// through the latch as the launcher's loop sends it: the held events first, then the new ones.
struct LatchField {
  std::string text;
  bool editing = true, entered = false;
  // The state now and at the end of the last frame; a press is the difference between the two.
  bool down[SDL_NUM_SCANCODES] = {}, was_down[SDL_NUM_SCANCODES] = {};
  std::string typed;
  bool clicked = false;
  static void take(SDL_Event *e, void *context) {
    LatchField &f = *(LatchField *)context;
    // Keeps only the latest state. A press and release taken in one frame leave the key up as it
    // was before, and the tap is lost; this is the loss the latch has to prevent.
    if (e->type == SDL_KEYDOWN || e->type == SDL_KEYUP) f.down[e->key.keysym.scancode] = e->type == SDL_KEYDOWN;
    if (e->type == SDL_TEXTINPUT) f.typed += e->text.text;
    if (e->type == SDL_MOUSEBUTTONDOWN) f.clicked = true;
  }
  bool pressed(SDL_Scancode sc) const { return down[sc] && !was_down[sc]; }
  // Text goes in before the edit key is looked at. With "x" in the field, a Backspace and then "b"
  // in the same frame would give "xb" and then "x", where the typist meant "b". That is why the
  // latch has to keep text behind a press.
  void frame() {
    if (editing) {
      text += typed;
      // The cursor is already at the end, so End changes nothing, but it uses up the one edit key
      // of the frame: a Backspace pressed in the same frame would be skipped.
      if (pressed(SDL_SCANCODE_END)) {
      } else if (pressed(SDL_SCANCODE_BACKSPACE)) {
        if (!text.empty()) text.pop_back();
      } else if (pressed(SDL_SCANCODE_RETURN)) {
        entered = true;
        editing = false;
      }
      // Comes last, so text typed in the frame of the click still goes in and later text does not.
      if (clicked) editing = false;
    }
    typed.clear();
    clicked = false;
    // Has to come after the keys were read; copied earlier, no key would ever look newly pressed.
    memcpy(was_down, down, sizeof down);
  }
  void batch(const std::vector<SDL_Event> &events) {
    // Held events go before the new ones, or the new ones would overtake them. The call also
    // starts a new batch for the latch, even when nothing is held.
    launcher_key_latch_release(take, this);
    for (SDL_Event e : events)
      if (!launcher_key_latch_hold(&e)) take(&e, this);
    frame();
  }
};

}  // namespace

// A release that follows its press in one batch is held for the next batch; a release of a
// key pressed in an earlier batch and mouse motion are not held; a press again in the same
// batch is a tap of its own, handed over one batch later still (no tap is merged or lost); and
// behind a held event every key, text and click waits, so all keep their order.
TEST(LoopEvents, KeyLatchHoldsAReleaseOfTheSameBatch) {
  std::vector<std::string> handed;
  // The latch is global; with no receiver this drops what an earlier test may have left in it.
  launcher_key_latch_release(nullptr, nullptr);
  SDL_Event down = latch_key(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE), up = latch_key(SDL_KEYUP, SDL_SCANCODE_BACKSPACE);
  SDL_Event other_up = latch_key(SDL_KEYUP, SDL_SCANCODE_A), motion;
  memset(&motion, 0, sizeof motion);
  motion.type = SDL_MOUSEMOTION;
  EXPECT_FALSE(launcher_key_latch_hold(&down));
  EXPECT_FALSE(launcher_key_latch_hold(&other_up));  // pressed in an earlier batch
  EXPECT_FALSE(launcher_key_latch_hold(&motion));
  EXPECT_TRUE(launcher_key_latch_hold(&up));
  EXPECT_TRUE(launcher_key_latch_pending());
  // The return value is the number of events handed over.
  EXPECT_EQ(launcher_key_latch_release(latch_collect, &handed), 1);
  EXPECT_EQ(handed, (std::vector<std::string>{"-Backspace"}));
  EXPECT_FALSE(launcher_key_latch_pending());
  // The next batch: a release of a key that is up already passes at once.
  EXPECT_FALSE(launcher_key_latch_hold(&up));
  // Down, up, down in one batch: two taps; the release and then the second press follow in
  // the next two batches, and another key and typed text wait behind them; motion does not.
  EXPECT_EQ(launcher_key_latch_release(latch_collect, &handed), 0);
  EXPECT_FALSE(launcher_key_latch_hold(&down));
  EXPECT_TRUE(launcher_key_latch_hold(&up));
  // Passed on now, this would join the two taps into one long press, so it waits behind the
  // release.
  EXPECT_TRUE(launcher_key_latch_hold(&down));
  SDL_Event a_down = latch_key(SDL_KEYDOWN, SDL_SCANCODE_A), typed = latch_text("a");
  EXPECT_TRUE(launcher_key_latch_hold(&a_down));
  EXPECT_TRUE(launcher_key_latch_hold(&typed));
  EXPECT_FALSE(launcher_key_latch_hold(&motion));
  handed.clear();
  // Four events are waiting and only the release goes. The second press would undo it within the
  // same frame, so it has to wait for the next batch.
  EXPECT_EQ(launcher_key_latch_release(latch_collect, &handed), 1);
  EXPECT_EQ(handed, (std::vector<std::string>{"-Backspace"}));
  EXPECT_TRUE(launcher_key_latch_pending());
  // The second press, then (a press of its own) A, then the text A typed.
  handed.clear();
  EXPECT_EQ(launcher_key_latch_release(latch_collect, &handed), 1);
  EXPECT_EQ(handed, (std::vector<std::string>{"+Backspace"}));
  handed.clear();
  // Two presses do not share a batch, and text does not share one with a press before it, so A and
  // its text take a batch each.
  EXPECT_EQ(launcher_key_latch_release(latch_collect, &handed), 1);
  EXPECT_EQ(handed, (std::vector<std::string>{"+A"}));
  handed.clear();
  EXPECT_EQ(launcher_key_latch_release(latch_collect, &handed), 1);
  EXPECT_EQ(handed, (std::vector<std::string>{"'a'"}));
  EXPECT_FALSE(launcher_key_latch_pending());
  EXPECT_EQ(launcher_key_latch_release(latch_collect, &handed), 0);
  // A key repeat of a key that is down is no change: it passes.
  EXPECT_FALSE(launcher_key_latch_hold(&down));
  // The key was already handed over as down, so a further press does not change its state and
  // needs no batch of its own.
  EXPECT_FALSE(launcher_key_latch_hold(&down));
  EXPECT_FALSE(launcher_key_latch_hold(nullptr));
  EXPECT_EQ(launcher_key_latch_release(nullptr, nullptr), 0);
}

// What each batch hands ImGui when the events of one batch arrive together: the order they
// came in, never more than a frame reads right.
TEST(LoopEvents, KeyLatchHandsEachBatchWhatAFrameReadsInOrder) {
  SDL_Event bs_down = latch_key(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE),
            bs_up = latch_key(SDL_KEYUP, SDL_SCANCODE_BACKSPACE);
  SDL_Event shift_down = latch_key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT),
            shift_up = latch_key(SDL_KEYUP, SDL_SCANCODE_LSHIFT);
  SDL_Event w_down = latch_key(SDL_KEYDOWN, SDL_SCANCODE_W), w_up = latch_key(SDL_KEYUP, SDL_SCANCODE_W);
  SDL_Event ret_down = latch_key(SDL_KEYDOWN, SDL_SCANCODE_RETURN);
  SDL_Event click = latch_click(SDL_MOUSEBUTTONDOWN), unclick = latch_click(SDL_MOUSEBUTTONUP);
  SDL_Event typed = latch_text("W"), more = latch_text("xy");
  // Each row lists what arrives together and what each frame then gets. In the capital row Shift
  // does not count as a press, so it goes with W; the text comes after the press of W and waits,
  // and both releases wait behind it. The result is "+Left Shift", "+W" and then "'W'", "-W",
  // "-Left Shift".
  const struct {
    const char *name;
    std::vector<SDL_Event> events;
    std::vector<std::vector<std::string>> batches;  // what each batch hands over, the first one included
    std::vector<SDL_Event> before;                  // handed over in an earlier batch
  } cases[] = {
      {"a tap", {bs_down, bs_up}, {{"+Backspace"}, {"-Backspace"}}, {}},
      {"text after a press waits", {bs_down, more}, {{"+Backspace"}, {"'xy'"}}, {}},
      {"a press after text goes with it", {more, bs_down}, {{"'xy'", "+Backspace"}}, {}},
      {"typed text runs together", {typed, more}, {{"'W'", "'xy'"}}, {}},
      {"a capital: the modifier does not count as a press",
       {shift_down, w_down, typed, w_up, shift_up},
       {{"+Left Shift", "+W"}, {"'W'", "-W", "-Left Shift"}},
       {}},
      {"a second press waits", {bs_down, ret_down}, {{"+Backspace"}, {"+Return"}}, {}},
      {"a release behind a held one waits too",
       {bs_down, bs_up, w_up},
       {{"+Backspace"}, {"-Backspace", "-W"}},
       {w_down}},
      {"a click waits for a press", {bs_down, click, unclick}, {{"+Backspace"}, {"click", "unclick"}}, {}},
      {"a click waits for typed text", {more, click, unclick}, {{"'xy'"}, {"click", "unclick"}}, {}},
      {"text after a click waits", {click, more}, {{"click"}, {"'xy'"}}, {}},
  };
  for (const auto &c : cases) {
    launcher_key_latch_release(nullptr, nullptr);
    for (SDL_Event e : c.before) EXPECT_FALSE(launcher_key_latch_hold(&e)) << c.name;
    // Ends the batch that pressed the earlier keys. The null context is fine because those events
    // all passed, so nothing is held and the receiver is not called.
    launcher_key_latch_release(latch_collect, nullptr);
    // The first entry collects what passes straight through; each later one collects what a
    // release of the latch hands over.
    std::vector<std::vector<std::string>> got(1);
    for (SDL_Event e : c.events)
      if (!launcher_key_latch_hold(&e)) latch_collect(&e, &got[0]);
    // Ten rounds are more than any row needs. A latch that never ran empty would fail the
    // comparison instead of looping forever.
    for (int i = 0; i < 10 && launcher_key_latch_pending(); i++) {
      got.emplace_back();
      launcher_key_latch_release(latch_collect, &got.back());
    }
    EXPECT_EQ(got, c.batches) << c.name;
  }
  // Leaves nothing held for the test that runs next.
  launcher_key_latch_release(nullptr, nullptr);
}

// A text field under quick input gets every key and every typed character in the order they
// came: the field emptied and typed again as the launcher's script does it (one command a
// frame), ten Backspace taps in one batch, taps whose release and next press share a batch.
TEST(LoopEvents, KeyLatchKeepsATextFieldsInputInOrder) {
  auto tap = [](SDL_Scancode sc) {
    return std::vector<SDL_Event>{latch_key(SDL_KEYDOWN, sc), latch_key(SDL_KEYUP, sc)};
  };
  auto join = [](std::vector<std::vector<SDL_Event>> parts) {
    std::vector<SDL_Event> all;
    for (auto &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  SDL_Event bs_down = latch_key(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE),
            bs_up = latch_key(SDL_KEYUP, SDL_SCANCODE_BACKSPACE);
  std::vector<SDL_Event> ten_taps;
  // Ten presses take ten characters off the 16 of "WalkerABCDEFGHIJ" and leave the 6 of "Walker".
  for (int i = 0; i < 10; i++) ten_taps = join({ten_taps, tap(SDL_SCANCODE_BACKSPACE)});
  // In the shared-batch row, a release and the next press arriving together leave the key down as
  // before, which a frame reads as no press; the latch must split them so that three presses turn
  // "abcd" into "a". In the last row "x" becomes "xa", then "x" after the Backspace, then "xb".
  const struct {
    const char *name;
    std::string text;
    std::vector<std::vector<SDL_Event>> batches;
    std::string want;
    bool entered;
  } cases[] = {
      {"the script's End, three Backspaces, 25 and Return",
       "2",
       {tap(SDL_SCANCODE_END),
        tap(SDL_SCANCODE_BACKSPACE),
        tap(SDL_SCANCODE_BACKSPACE),
        tap(SDL_SCANCODE_BACKSPACE),
        {latch_text("25")},
        tap(SDL_SCANCODE_RETURN)},
       "25",
       true},
      {"all of it in one batch",
       "12",
       {join({tap(SDL_SCANCODE_END),
              tap(SDL_SCANCODE_BACKSPACE),
              tap(SDL_SCANCODE_BACKSPACE),
              {latch_text("25")},
              tap(SDL_SCANCODE_RETURN)})},
       "25",
       true},
      {"ten Backspace taps in one batch", "WalkerABCDEFGHIJ", {ten_taps}, "Walker", false},
      {"a tap's release with the next one's press",
       "abcd",
       {{bs_down}, {bs_up, bs_down}, {bs_up, bs_down}, {bs_up}},
       "a",
       false},
      {"typed, taken back, typed again in one batch",
       "x",
       {{latch_text("a"), bs_down, bs_up, latch_text("b")}},
       "xb",
       false},
  };
  for (const auto &c : cases) {
    launcher_key_latch_release(nullptr, nullptr);
    LatchField field;
    field.text = c.text;
    for (const auto &b : c.batches) field.batch(b);
    // Empty batches stand for frames without new input, in which the latch hands over what it
    // still holds. The limit keeps a latch that never empties from hanging the test.
    for (int i = 0; i < 100 && launcher_key_latch_pending(); i++) field.batch({});
    // One more frame with nothing held: it must not change the field any further.
    field.batch({});
    EXPECT_EQ(field.text, c.want) << c.name;
    EXPECT_EQ(field.entered, c.entered) << c.name;
  }
  launcher_key_latch_release(nullptr, nullptr);
}

// The digest of a frame changes with what it draws and with the drawable's size, and stays
// for the same drawing.
TEST(LoopEvents, DrawDigestFollowsTheDrawing) {
  // The test uses a context of its own and puts this one back at the end, so other tests find
  // ImGui as they left it.
  ImGuiContext *previous = ImGui::GetCurrentContext();
  ImGuiContext *ctx = ImGui::CreateContext();
  ImGui::SetCurrentContext(ctx);
  ImGuiIO &io = ImGui::GetIO();
  io.DisplaySize = ImVec2(400, 300);
  // Keeps ImGui from reading or writing its settings file, which could change the window's place
  // or size.
  io.IniFilename = nullptr;
  unsigned char *pixels = nullptr;
  int w = 0, h = 0;
  // The pixels are not used. The call builds the font atlas, which ImGui needs before a frame when
  // no renderer builds it.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  auto frame = [&](const char *text) {
    // A fixed time step keeps the frames alike, so the text is the only thing that differs between
    // them.
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::Begin("digest", nullptr, ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted(text);
    ImGui::End();
    ImGui::Render();
    return launcher_draw_data_digest(ImGui::GetDrawData(), 400, 300);
  };
  for (int i = 0; i < 3; i++) frame("first");  // the window's size settles over its first frames
  // The three frames are drawn from left to right. Equal digests for a and b show that drawing the
  // same thing again counts as no change.
  uint64_t a = frame("first"), b = frame("first"), c = frame("other");
  // Drawn and dropped, so that d is not the first frame after the change back from "other".
  frame("first");
  uint64_t d = frame("first");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(a, d);
  // The draw data is still that of the last frame, so only the height differs: 301 instead of 300.
  EXPECT_NE(launcher_draw_data_digest(ImGui::GetDrawData(), 400, 301), d);
  // Missing draw data must be accepted and give the same digest each time.
  EXPECT_EQ(launcher_draw_data_digest(nullptr, 400, 300), launcher_draw_data_digest(nullptr, 400, 300));
  // The context is destroyed while it is current, and the earlier one is made current only
  // afterwards.
  ImGui::DestroyContext(ctx);
  ImGui::SetCurrentContext(previous);
}

// The count is read from the leading digits, so "12x" gives 12. Text without a number, zero and
// negative numbers all give 0, the same as an unset variable.
TEST(LoopEvents, SmokeFrames) {
  const struct {
    const char *text;
    int frames;
  } cases[] = {{"3", 3}, {"abc", 0}, {"", 0}, {"-4", 0}, {"0", 0}, {"12x", 12}};
  for (const auto &c : cases) {
    // The last argument allows overwriting; without it the first row's "3" would stay for all the
    // others.
    setenv("ZOD_SMOKE_FRAMES", c.text, 1);
    EXPECT_EQ(launcher_smoke_frames(), c.frames) << c.text;
  }
  // Taken out again so that later tests in this process do not see it.
  unsetenv("ZOD_SMOKE_FRAMES");
  EXPECT_EQ(launcher_smoke_frames(), 0);
}

// The table slots these screens call sit where the netplay host and the mod runtime put them.
static_assert(offsetof(VorelLauncherCNetplayCallbacks, set_url) == 2 * 8);
// Offsets are counted in slots of 8 bytes, so list_get as slot 10 must start at byte 80. This
// holds only where pointers take 8 bytes. A slot added or removed further up shifts the ones after
// it, and the build stops here instead of a wrong function being called at run time.
static_assert(offsetof(VorelLauncherCNetplayCallbacks, list_get) == 10 * 8);
static_assert(offsetof(VorelLauncherCNetplayCallbacks, join) == 14 * 8);
static_assert(offsetof(VorelLauncherCNetplayCallbacks, member_count) == 18 * 8);
static_assert(offsetof(VorelLauncherCNetplayCallbacks, member_get) == 19 * 8);
static_assert(offsetof(VorelLauncherCNetplayCallbacks, account_state) == 92 * 8);
static_assert(offsetof(VorelLauncherCNetplayCallbacks, account_handle) == 93 * 8);
// The mod provider's table has its own numbering, starting again from 0.
static_assert(offsetof(VorelLauncherCModProvider, feature_count) == 14 * 8);
static_assert(offsetof(VorelLauncherCModProvider, feature_get) == 15 * 8);
static_assert(offsetof(VorelLauncherCModProvider, feature_enable) == 18 * 8);
static_assert(offsetof(VorelLauncherCModProvider, load_problem_count) == 28 * 8);
static_assert(offsetof(VorelLauncherCModProvider, load_problem_get) == 29 * 8);
static_assert(offsetof(VorelLauncherCModProvider, prepare) == 31 * 8);
static_assert(offsetof(VorelLauncherCModProvider, revision) == 32 * 8);
// Slot 34, byte 272, is the furthest one checked in this table; a slot added behind it does not
// trip these checks.
static_assert(offsetof(VorelLauncherCModProvider, commit_with_progress) == 34 * 8);

}  // namespace
