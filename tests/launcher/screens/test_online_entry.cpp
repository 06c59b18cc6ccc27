// The online entry screens without a window: lobby error messages, the network settings
// file, connecting and joining, host addresses, the match start and launch, the sign-in
// timers and the player dialog, chat, reports, the block list and flags, all against a fake
// netplay table; the drawn pages run in ImGui frames without a renderer.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "binds_fixture.h"
#include "launcher/launcher_model.h"
#include "mods/nes/mod_launcher_provider.h"
#include "launcher/vorel_moderation.h"
#include "launcher/imgui_compat.h"
#include "launcher/screens/online/online_screens.h"
#include "launcher/screens/widgets/emoji_display.h"
#include "launcher/shell/launcher_backend.h"
#include "online_fake.h"
#include "platform/pl_file.h"
#include "screens_fixture.h"

using online_test::Fake;
using online_test::line;
using online_test::room;
using screens_test::ImGuiHarness;
using screens_test::ModelCase;

namespace {

// Fixture of the tests below: a model wired to its own fake netplay table. A test sets the fake's
// fields (error, is_connected, rooms) or nulls a slot in fake.t to play a table without it, calls
// an np_ function, then reads the online state and the recorded calls. The fake is declared before
// the model so that it is destroyed after it, since the model holds a pointer into it.
struct Online {
  Fake fake;
  ModelCase model;
  Online() {
    model->lobby_available = 1;
    // Only the address is stored, so a slot that a test sets to null later is missing from the
    // very next call.
    model->netplay_callbacks = &fake.t;
    model->online.status[0] = 0;
    // These resets take no model: what they clear lives outside it and would pass from one test to
    // the next, such as a running sign-in timer, a block list already sent or settings already
    // loaded.
    np_push_blocks_reset();
    np_signin_reset();
    np_network_settings_reset();
  }
  LauncherModel *m() { return model.get(); }
  // A reference, so tests write straight into the state the screens read.
  LauncherOnlineState &o() { return model->online; }
};

// Fills in the ROM fields that np_try_launch wants to see. Without them a pending launch is
// dropped with the "select your ROM first" status, as the FourOutcomes test shows.
void make_launchable(LauncherModel *m) {
  m->rom_loaded = 1;
  snprintf(m->rom_path, sizeof m->rom_path, "/roms/zorvan4.nes");
  snprintf(m->rom_size_text, sizeof m->rom_size_text, "0.25 MB (2 Mbit)");
  m->rom_verdict = LAUNCHER_VERDICT_VERIFIED;
}

// ---- Lobby error messages ----

TEST(OnlineErrors, EveryCodeOnceInItsPlace) {
  // Server code on the left, full sentence on the right. The last three rows are codes without a
  // sentence: percent signs must come through as plain text, and the lookup is case-sensitive, so
  // NEED_PLAYERS does not find need_players.
  const struct {
    const char *code;
    const char *status;
  } cases[] = {
      {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
      {"need_players", "Need two players before starting."},
      {"missing_endpoints", "Peer connection info missing \xe2\x80\x94 have guests rejoin, then retry Play."},
      {"ice_not_connected",
       "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show connected, "
       "remove anyone stuck, and press Play again. Spectators can't join a match carried by the host."},
      {"host_relay_unproven",
       "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to show "
       "connected, then press Play again."},
      {"host_relay_spectators",
       "A match carried by the host can't include spectators. Remove them and press Play again."},
      {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
      {"not_host", "Only the host can start the match."},
      {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy vorel-net-server main."},
      {"connect_timeout_ice",
       "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
      {"connect_timeout_lan",
       "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
      {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
      {"lan_rejoined", "The match ended. You are back in the room with the host."},
      {"lan_seat_open", "The match ended. The other player's seat is open for them to come back."},
      {"lan_guest_back", "The match ended. The other player is back in the room."},
      {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
      {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
      {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
      {"version_mismatch", "Game version does not match the lobby."},
      {"game_mismatch", "This lobby is for a different game."},
      {"peer_needs_mods",
       "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
      {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
      {"local_not_ready", "Cannot start yet: select your copy of the game first."},
      {"peer_needs_files",
       "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
      {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
      {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
      {"login_required", "Sign in first: on the NETPLAY page choose Online Netplay, then Sign in with Discord."},
      // Codes without a sentence keep the server's code for a report, after what to do.
      {"x", "The lobby server refused this (Lobby error: x). Try again in a moment."},
      {"%n%s%x", "The lobby server refused this (Lobby error: %n%s%x). Try again in a moment."},
      {"NEED_PLAYERS", "The lobby server refused this (Lobby error: NEED_PLAYERS). Try again in a moment."},
  };
  // A fresh fixture for each code, so that the call counts start at zero and no earlier status can
  // pass for the new one.
  for (const auto &c : cases) {
    Online t;
    t.fake.error = c.code;
    np_ingest_last_error(t.m(), &t.fake.t);
    // Every text is cut to the 160-byte status line.
    EXPECT_EQ(std::string(t.o().status), std::string(c.status).substr(0, 159)) << c.code;
    EXPECT_EQ(t.fake.count("clear_last_error"), 1) << c.code;
    t.o().status[0] = 0;
    // The status was emptied by hand just before, so any text found now could only come from this
    // second call.
    np_ingest_last_error(t.m(), &t.fake.t);  // consumed: written once
    EXPECT_STREQ(t.o().status, "") << c.code;
  }
}

// One code can lead to different texts: relay_unavailable depends on relay_via_ice, cooldown on
// the matchmaking text, and the two name refusals go to their dialogs instead of the status line.
TEST(OnlineErrors, RelayCooldownAndDialogRows) {
  Online t;
  t.fake.error = "relay_unavailable";
  t.fake.relay_via_ice = 1;
  np_ingest_last_error(t.m(), &t.fake.t);
  EXPECT_STREQ(t.o().status,
               "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to show "
               "connected and remove any spectators.");
  // Set anew because the ingest above has consumed the error.
  t.fake.error = "relay_unavailable";
  t.fake.relay_via_ice = 0;
  np_ingest_last_error(t.m(), &t.fake.t);
  EXPECT_STREQ(t.o().status,
               "Couldn't start through the host. A guest can't reach your port, or no public endpoint was found. "
               "Check port forwarding/UPnP and remove any spectators.");
  t.fake.error = "cooldown";
  t.fake.automatch_text = "27 Second Cooldown For Declining";
  np_ingest_last_error(t.m(), &t.fake.t);
  EXPECT_STREQ(t.o().status, "Matchmaking: 27 Second Cooldown For Declining");
  // An empty matchmaking text and, further down, a missing automatch_error slot must both end in
  // the same general cooldown sentence.
  t.fake.error = "cooldown";
  t.fake.automatch_text = "";
  np_ingest_last_error(t.m(), &t.fake.t);
  EXPECT_STREQ(t.o().status, "Matchmaking: Cooldown For Declining");
  t.fake.t.automatch_error = nullptr;
  t.fake.error = "cooldown";
  np_ingest_last_error(t.m(), &t.fake.t);
  EXPECT_STREQ(t.o().status, "Matchmaking: Cooldown For Declining");

  // Emptied so that the checks below can tell that a name refusal leaves the status line alone.
  t.o().status[0] = 0;
  snprintf(t.o().player_name, sizeof t.o().player_name, "Rin");
  t.fake.error = "name_rejected";
  np_ingest_last_error(t.m(), &t.fake.t);
  EXPECT_STREQ(t.o().player_dialog_error, "That name can't be used. Please pick another one.");
  // The refused name is dropped and the dialog opened again. player_dialog_prompted is set as
  // well, the mark that np_browser_upkeep uses to ask only once.
  EXPECT_STREQ(t.o().player_name, "");
  EXPECT_EQ(t.o().name_dialog_open, 1);
  EXPECT_EQ(t.o().player_dialog_prompted, 1);
  EXPECT_STREQ(t.o().status, "");  // untouched
  // A refused lobby name opens the host dialog with its own error field; the player dialog has no
  // part in it.
  t.fake.error = "lobby_name_rejected";
  np_ingest_last_error(t.m(), &t.fake.t);
  EXPECT_STREQ(t.o().host_dialog_error, "That lobby name can't be used. Please rename the lobby.");
  EXPECT_EQ(t.o().host_dialog_open, 1);
  EXPECT_STREQ(t.o().status, "");
}

// The table's slots are optional. Without clear_last_error the code stays in place, so each ingest
// writes the sentence again; without last_error there is nothing to read and the status stays
// empty.
TEST(OnlineErrors, WithoutClearTheMessageRepeatsAndWithoutLastErrorNothing) {
  Online t;
  t.fake.t.clear_last_error = nullptr;
  t.fake.error = "need_players";
  np_ingest_last_error(t.m(), &t.fake.t);
  EXPECT_STREQ(t.o().status, "Need two players before starting.");
  t.o().status[0] = 0;
  np_ingest_last_error(t.m(), &t.fake.t);
  EXPECT_STREQ(t.o().status, "Need two players before starting.");
  t.fake.t.last_error = nullptr;
  t.o().status[0] = 0;
  np_ingest_last_error(t.m(), &t.fake.t);
  EXPECT_STREQ(t.o().status, "");
  // A null model has to be accepted; the check is simply that the call returns.
  np_ingest_last_error(nullptr, &t.fake.t);
  // A code longer than the status line is cut, never read past.
  t.fake.t.last_error = [](void *) { return "\x01y"; };
  np_ingest_last_error(t.m(), &t.fake.t);
  EXPECT_STREQ(t.o().status, "The lobby server refused this (Lobby error: \x01y). Try again in a moment.");
}

// ---- Network settings file ----

struct SettingsCase {
  const char *name;
  // The file's raw bytes, followed by the four values the model must hold after reading them.
  const char *file;
  const char *url, *preferred, *host_ip, *port;
};

TEST(NetworkSettings, ReaderCases) {
  // An array, not a pointer, so that sizeof gives the full length: the second byte is zero and
  // strlen would stop at 1. In its second line lobby_url stands behind another equals sign and
  // must not count as the key.
  static const char kJunk[] = "\xff\x00\x01=\x02\n\x80\x81=lobby_url=\n";
  const char *long_line = nullptr;
  std::string over = std::string(400, 'a') + "lobby_url=ws://hidden\n";
  long_line = over.c_str();
  const SettingsCase cases[] = {
      {"crlf", "lobby_url=ws://a\r\npreferred_ip=10.0.0.2\r\npreferred_port=7790\r\n", "ws://a", "10.0.0.2", "10.0.0.2",
       "7790"},
      {"empty value", "lobby_url=\npreferred_port=\n", "ws://start", "", "", "7777"},
      {"longer key", "lobby_urlx=ws://x\n", "ws://start", "", "", "7777"},
      {"other case", "LOBBY_URL=ws://x\n", "ws://start", "", "", "7777"},
      {"no equals", "lobby_url\n", "ws://start", "", "", "7777"},
      {"only preferred_ip", "preferred_ip=192.168.1.9", "ws://start", "192.168.1.9", "192.168.1.9", "7777"},
      {"over-long line", long_line, "ws://start", "", "", "7777"},
      {"binary junk", kJunk, "ws://start", "", "", "7777"},
      {"long port", "preferred_port=12345678901234567890\n", "ws://start", "", "", "123456789012345"},
  };
  binds_test::TempDir dir;
  for (const auto &c : cases) {
    Online t;
    snprintf(t.o().server_url, sizeof t.o().server_url, "ws://start");
    t.o().host_ip[0] = t.o().preferred_ip[0] = 0;
    std::string path = dir.file("settings");
    FILE *f = fopen(path.c_str(), "wb");
    // The pointer comparison picks out the junk case, whose length cannot come from strlen; the -1
    // leaves out the literal's terminating zero.
    size_t len = c.file == kJunk ? sizeof kJunk - 1 : strlen(c.file);
    fwrite(c.file, 1, len, f);
    fclose(f);
    // 1 means that the file could be read, not that it held a known key: the junk case returns 1
    // as well.
    EXPECT_EQ(np_read_network_settings(t.m(), path.c_str()), 1) << c.name;
    EXPECT_STREQ(t.o().server_url, c.url) << c.name;
    EXPECT_STREQ(t.o().preferred_ip, c.preferred) << c.name;
    EXPECT_STREQ(t.o().host_ip, c.host_ip) << c.name;
    // In the "long port" case the 20 digits are cut to the first 15.
    EXPECT_STREQ(t.o().host_port, c.port) << c.name;
  }
}

TEST(NetworkSettings, MissingFileOrFolderKeepsDefaults) {
  binds_test::TempDir dir;
  Online t;
  snprintf(t.o().server_url, sizeof t.o().server_url, "ws://start");
  EXPECT_EQ(np_read_network_settings(t.m(), dir.file("none/settings").c_str()), 0);
  // On Linux fopen can open a folder for reading and the error comes only with the first read, so
  // a successful open alone does not prove there is a file.
  mkdir(dir.file("folder").c_str(), 0700);
  EXPECT_EQ(np_read_network_settings(t.m(), dir.file("folder").c_str()), 0);  // a directory reads nothing
  EXPECT_STREQ(t.o().server_url, "ws://start");
  EXPECT_STREQ(t.o().host_port, "7777");
}

// What may sit under the settings file's name and must neither block the Online page nor be
// read without end: a FIFO no one writes, a link to an endless device, a file far larger than
// any settings file. Each read runs in a child process given 20 s; the reader must come back
// with 0 and change nothing.
TEST(NetworkSettings, FifoDeviceLinkAndOversizedFileAreRefusedAtOnce) {
  binds_test::TempDir dir;
  const std::string fifo = dir.file("fifo"), zero = dir.file("zero"), big = dir.file("big");
  // Nobody opens this FIFO for writing, so a plain blocking open for reading would wait forever.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  {
    std::string text = "lobby_url=ws://big\n";
    text += std::string(kNpNetworkSettingsMax, '#');
    FILE *f = fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  for (const std::string &path : {fifo, zero, big}) {
    pid_t child = fork();
    // Must stop here on -1: as a process id in the calls below, -1 stands for any child in waitpid
    // and for every reachable process in kill.
    ASSERT_GE(child, 0);
    if (child == 0) {
      Online t;
      snprintf(t.o().server_url, sizeof t.o().server_url, "ws://start");
      int read = np_read_network_settings(t.m(), path.c_str());
      // The child reports only through its exit code, 0 for a refused file and unchanged settings.
      // _exit skips destructors and exit handlers, so the folder object and the test runner's
      // state copied by fork stay the parent's business.
      _exit(read == 0 && strcmp(t.o().server_url, "ws://start") == 0 ? 0 : 1);
    }
    int status = 0;
    bool done = false;
    // 2000 polls with 10 ms between them make the 20 seconds. WNOHANG returns 0 while the child is
    // still running, so the loop ends early as soon as the reader is back.
    for (int i = 0; i < 2000 && !done; i++) {
      done = waitpid(child, &status, WNOHANG) == child;
      if (!done) usleep(10000);
    }
    // SIGKILL also ends a child blocked in an open or read. The second waitpid collects it, so no
    // zombie stays behind and the next path starts with no child left over.
    if (!done) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    EXPECT_TRUE(done) << path << ": the reader did not come back";
    // A killed or crashed child fails WIFEXITED, one that read something fails the exit code; both
    // count as failures here.
    EXPECT_TRUE(done && WIFEXITED(status) && WEXITSTATUS(status) == 0) << path;
  }
}

// Walks one settings file through its life: written with empty fields, kept when the rename fails,
// replaced, blocked by a folder of the same name, then loaded. The steps build on each other, so
// their order matters.
TEST(NetworkSettings, WriterThreeLinesAtomicallyAndAFailedRenameKeepsTheOldFile) {
  binds_test::TempDir dir;
  Online t;
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The temporary folder becomes both the working folder and user_dir. That way the relative paths
  // in the shell commands below and the file saved under user_dir are the same place.
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  snprintf(t.m()->user_dir, sizeof t.m()->user_dir, "%s/", dir.path.c_str());
  t.o().server_url[0] = 0;
  t.o().preferred_ip[0] = 0;
  t.o().host_ip[0] = 0;
  t.o().host_port[0] = 0;
  // With all fields empty the three keys are still written, each with nothing after its equals
  // sign. The saves/netplay folders did not exist before this call.
  np_save_network_settings(t.m());
  std::string text = binds_test::read_text(dir.file("saves/netplay/network settings"));
  EXPECT_EQ(text, "lobby_url=\npreferred_ip=\npreferred_port=\n");
  snprintf(t.o().server_url, sizeof t.o().server_url, "ws://127.0.0.1:9/x");
  snprintf(t.o().host_ip, sizeof t.o().host_ip, "10.1.1.1");
  snprintf(t.o().host_port, sizeof t.o().host_port, "7790");
  // Makes the rename fail. The new text reaches the real name only through that step, so the write
  // returns 0 and the file keeps its earlier content. The fault has to be cleared before the next
  // save.
  pl_file_fault_set(PL_FILE_FAULT_RENAME, 0, 1);
  EXPECT_EQ(np_write_network_settings(t.m(), kNpNetworkSettingsPath), 0);
  pl_file_fault_clear();
  EXPECT_EQ(binds_test::read_text(dir.file("saves/netplay/network settings")), text);
  EXPECT_EQ(binds_test::TempDir{}.names().size(), 0u);
  np_save_network_settings(t.m());
  EXPECT_EQ(binds_test::read_text(dir.file("saves/netplay/network settings")),
            "lobby_url=ws://127.0.0.1:9/x\npreferred_ip=10.1.1.1\npreferred_port=7790\n");
  // Only the settings file is left in its folder (no temporary).
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.file("saves/netplay").c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  EXPECT_EQ(names, std::vector<std::string>{"network settings"});
  // A directory where the file belongs: nothing written, nothing crashes.
  ASSERT_EQ(system("rm -rf saves && mkdir -p 'saves/netplay/network settings'"), 0);
  // A folder cannot be replaced by a file, so the write reports 0.
  EXPECT_EQ(np_write_network_settings(t.m(), kNpNetworkSettingsPath), 0);
  // The browser's first frame reads the file once and hands the URL and the relay choices on.
  ASSERT_EQ(system("rm -rf saves && mkdir -p saves/netplay && printf 'lobby_url=ws://127.0.0.1:5/l\\n' > "
                   "'saves/netplay/network settings'"),
            0);
  // Lets the next np_load_network_settings_once read the file; without a reset that function does
  // its work only once.
  np_network_settings_reset();
  np_load_network_settings_once(t.m());
  // The second call must do nothing, which the counts of 1 below prove.
  np_load_network_settings_once(t.m());
  EXPECT_EQ(t.fake.count("set_url"), 1);
  // Index 0 is the first call the fake recorded, so none of the saves above has called the table.
  EXPECT_EQ(t.fake.calls[0], "set_url:ws://127.0.0.1:5/l");
  EXPECT_EQ(t.fake.count("relay_via_ice_set:1"), 1);
  EXPECT_EQ(t.fake.count("relay_host_set:1"), 1);
  // The working folder belongs to the whole process, so later tests need the old one back.
  ASSERT_EQ(chdir(cwd), 0);
}

// The working folder and user_dir are two different folders here, so a path built relative to the
// wrong one would leave a trace in work.
TEST(NetworkSettings, LiveBesideTheSettingsFileNeverInTheWorkingFolder) {
  binds_test::TempDir work, program;
  Online t;
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(work.path.c_str()), 0);
  snprintf(t.m()->user_dir, sizeof t.m()->user_dir, "%s/", program.path.c_str());
  snprintf(t.o().server_url, sizeof t.o().server_url, "ws://127.0.0.1:9/x");
  np_save_network_settings(t.m());
  // rfind with position 0 is a "starts with" test: it gives 0 only if the text begins with this
  // line.
  EXPECT_EQ(
      binds_test::read_text(program.file("saves/netplay/network settings")).rfind("lobby_url=ws://127.0.0.1:9/x\n", 0),
      0u);
  // The message is built only when the check fails, so names()[0] is not read from an empty list.
  EXPECT_EQ(work.names().size(), 0u) << "the working folder got " << work.names()[0];
  char path[1100];
  ASSERT_EQ(np_network_settings_path(t.m(), path, sizeof path), 1);
  EXPECT_EQ(std::string(path), program.file("saves/netplay/network settings"));
  // Without a settings folder the program's own folder is used, never the working folder.
  t.m()->user_dir[0] = 0;
  // The program's own folder depends on where the test runs, so only two things are checked: the
  // path is absolute and it contains the usual subfolders.
  ASSERT_EQ(np_network_settings_path(t.m(), path, sizeof path), 1);
  EXPECT_EQ(path[0], '/') << path;
  EXPECT_NE(std::string(path).find("/saves/netplay/network settings"), std::string::npos) << path;
  ASSERT_EQ(chdir(cwd), 0);
}

TEST(NetworkSettings, TheRunsEnvironmentWinsOverTheSavedLobbyUrl) {
  binds_test::TempDir program;
  // Written once and used by both cases, since loading must not change the file.
  ASSERT_EQ(
      system(("mkdir -p '" + program.file("saves/netplay") + "' && printf 'lobby_url=ws://127.0.0.1:5/saved\\n' > '" +
              program.file("saves/netplay/network settings") + "'")
                 .c_str()),
      0);
  const struct {
    const char *env;  // VNET_LOBBY_URL, null: unset
    const char *used;
    // 0 for the environment's URL, as it is the one already in use; only a URL taken from the file
    // has to be passed on to the table.
    int set_url_calls;
  } cases[] = {{nullptr, "ws://127.0.0.1:5/saved", 1}, {"ws://127.0.0.1:6/env", "ws://127.0.0.1:6/env", 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.env ? c.env : "unset");
    if (c.env)
      setenv("VNET_LOBBY_URL", c.env, 1);
    else
      unsetenv("VNET_LOBBY_URL");
    Online t;
    snprintf(t.m()->user_dir, sizeof t.m()->user_dir, "%s/", program.path.c_str());
    // What the table's default gave at start: the environment's URL when one is set.
    snprintf(t.o().server_url, sizeof t.o().server_url, "%s", c.env ? c.env : "ws://127.0.0.1:7/default");
    np_network_settings_reset();
    np_load_network_settings_once(t.m());
    EXPECT_STREQ(t.o().server_url, c.used);
    EXPECT_EQ(t.fake.count("set_url"), c.set_url_calls);
    // The environment's URL must not be saved: it holds for this run only, and a later run without
    // the variable goes back to the saved one.
    EXPECT_EQ(binds_test::read_text(program.file("saves/netplay/network settings")),
              "lobby_url=ws://127.0.0.1:5/saved\n");
  }
  // The environment is shared by all tests of the process, so the variable must not stay set.
  unsetenv("VNET_LOBBY_URL");
}

// ---- Host addresses ----

VorelLauncherCNetplayAddress address(const char *a, const char *label) {
  VorelLauncherCNetplayAddress r;
  // Gives the bytes after each text, and any field not filled in here, a defined value.
  memset(&r, 0, sizeof r);
  snprintf(r.address, sizeof r.address, "%s", a);
  snprintf(r.label, sizeof r.label, "%s", label);
  return r;
}

TEST(HostAddresses, PreferredFirstMatchOrFirstEntryAndUnavailable) {
  Online t;
  t.fake.addresses = {address("10.0.0.5", "eth0"), address("", "x"), address("10.0.0.5", "dup"),
                      address("192.168.1.4", "wlan0")};
  snprintf(t.o().preferred_ip, sizeof t.o().preferred_ip, "192.168.1.4");
  np_refresh_host_ip(t.m());
  EXPECT_EQ(t.o().host_address_count, 2);
  EXPECT_STREQ(t.o().host_ip, "192.168.1.4");
  snprintf(t.o().preferred_ip, sizeof t.o().preferred_ip, "172.16.0.1");  // not ours: the first
  np_refresh_host_ip(t.m());
  EXPECT_STREQ(t.o().host_ip, "10.0.0.5");
  // When the preference matches no row, the address chosen in its place is written back as the new
  // preference.
  EXPECT_STREQ(t.o().preferred_ip, "10.0.0.5");
  t.fake.addresses.clear();
  // With an empty list the single local_ip is used instead and becomes the only entry, under a
  // general label.
  t.fake.local_ip = "127.0.0.2";
  np_refresh_host_ip(t.m());
  EXPECT_EQ(t.o().host_address_count, 1);
  EXPECT_STREQ(t.o().host_addresses[0].label, "Local network");
  t.fake.local_ip = "";
  snprintf(t.o().preferred_ip, sizeof t.o().preferred_ip, "10.9.9.9");
  np_refresh_host_ip(t.m());
  EXPECT_STREQ(t.o().host_ip, "Unavailable");
  // With no address at all the preference is left alone, unlike above, so it can still match once
  // that address is back.
  EXPECT_STREQ(t.o().preferred_ip, "10.9.9.9");
  // Unterminated rows are cut inside their fields.
  VorelLauncherCNetplayAddress junk;
  // No zero byte anywhere, so a plain string copy would run past the field. The 63 characters
  // below are a 64-byte field less its terminator.
  memset(&junk, 'A', sizeof junk);
  t.fake.addresses = {junk};
  np_refresh_host_ip(t.m());
  EXPECT_EQ(strlen(t.o().host_ip), 63u);
}

// ---- Connecting and joining ----

TEST(ConnectAndList, States) {
  // Only a connected table keeps the old status; the other rows show the connecting text, and only
  // the idle one calls connect. A null connecting slot is allowed. In each state the name is sent
  // and the list requested once.
  const struct {
    const char *name;
    int connected, connecting;
    bool has_connecting, has_connect;
    bool connects;
    const char *status;
  } cases[] = {
      {"connected, no connecting slot", 1, 0, false, true, false, "kept"},
      {"connected", 1, 0, true, true, false, "kept"},
      {"attempt running", 0, 1, true, true, false, "Connecting to lobby server\xe2\x80\xa6"},
      {"no connect slot", 0, 0, true, false, false, "Connecting to lobby server\xe2\x80\xa6"},
      {"idle", 0, 0, true, true, true, "Connecting to lobby server\xe2\x80\xa6"},
  };
  for (const auto &c : cases) {
    Online t;
    snprintf(t.o().status, sizeof t.o().status, "kept");
    snprintf(t.o().player_name, sizeof t.o().player_name, "Rin");
    t.fake.is_connected = c.connected;
    t.fake.is_connecting = c.connecting;
    if (!c.has_connecting) t.fake.t.connecting = nullptr;
    if (!c.has_connect) t.fake.t.connect = nullptr;
    t.o().lobby_listed = 0;
    np_connect_and_list(t.m());
    EXPECT_EQ(t.fake.count("connect"), c.connects ? 1 : 0) << c.name;
    EXPECT_EQ(t.fake.count("request_list"), 1) << c.name;
    EXPECT_EQ(t.fake.count("set_player_name:Rin"), 1) << c.name;
    EXPECT_EQ(t.o().lobby_listed, 1) << c.name;
    EXPECT_STREQ(t.o().status, c.status) << c.name;
  }
}

// The choice is remembered by room id and not by row, because the list can change between the
// click and the join. The steps share one fixture, so the join count carries over from step to
// step.
TEST(JoinSelected, States) {
  Online t;
  np_join_selected(t.m());
  EXPECT_STREQ(t.o().status, "Select a lobby from the server list.");
  t.fake.rooms = {room("room-1", "A", 1, 2), room("room-2", "B", 1, 2), room("lan:192.168.1.4:7777", "L", 1, 0)};
  // Picks room-2, which the next list has moved from row 1 to row 0.
  np_select_lobby(t.m(), 1);
  // The row moved: the join follows the remembered id.
  t.fake.rooms = {room("room-2", "B", 1, 2), room("room-3", "C", 1, 4)};
  np_join_selected(t.m());
  ASSERT_EQ(t.fake.count("join"), 1);
  // Compares only the beginning; the port after the colon is left open.
  EXPECT_EQ(t.fake.calls.back().rfind("join:room-2||0.0.0.0:", 0), 0u) << t.fake.calls.back();
  EXPECT_EQ(t.o().lobby_selected, 0);
  EXPECT_EQ(t.o().room_max_players, 2);
  EXPECT_EQ(t.o().lan_room, 0);
  // The row vanished: no join with another lobby.
  t.fake.rooms = {room("room-3", "C", 1, 4)};
  // Row 0 now holds room-3. Joining by row number would enter the wrong room, so the join count
  // must stay at 1.
  np_join_selected(t.m());
  EXPECT_STREQ(t.o().status, "Selected lobby is no longer available.");
  EXPECT_EQ(t.fake.count("join"), 1);
  // A locked row opens the password dialog; the dispatcher's join looks the id up again.
  t.fake.rooms = {room("room-9", "Locked", 1, 2, 1)};
  np_select_lobby(t.m(), 0);
  // A password left from an earlier try, which must be gone when the dialog opens.
  snprintf(t.o().join_password, sizeof t.o().join_password, "old");
  np_join_selected(t.m());
  EXPECT_EQ(t.o().join_password_open, 1);
  EXPECT_STREQ(t.o().join_password, "");
  EXPECT_EQ(t.fake.count("join"), 1);
  // A LAN row with too few seats takes the game's rule; refusals give their texts.
  t.fake.rooms = {room("lan:192.168.1.4:7777", "L", 1, 1)};
  // The "lan:" at the start of the id marks a LAN room and the rest is its address. The row's
  // single seat is too few for a match, so the room size comes from
  // launcher_model_netplay_room_max_players.
  np_select_lobby(t.m(), 0);
  np_join_selected(t.m());
  EXPECT_EQ(t.o().lan_room, 1);
  EXPECT_STREQ(t.o().lan_endpoint, "192.168.1.4:7777");
  EXPECT_EQ(t.o().room_max_players, launcher_model_netplay_room_max_players(t.m(), 1));
  // -3 has a text of its own for an address without a lobby; -1 gives the general one.
  t.fake.join_result = -3;
  np_join_selected(t.m());
  EXPECT_STREQ(t.o().status,
               "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
  t.fake.join_result = -1;
  np_join_selected(t.m());
  EXPECT_STREQ(t.o().status, "Could not join lobby.");
  // A join slot missing: nothing happens.
  t.fake.t.join = nullptr;
  t.o().status[0] = 0;
  np_join_selected(t.m());
  EXPECT_STREQ(t.o().status, "");
}

TEST(JoinSelected, BadRowsAndCounts) {
  Online t;
  VorelLauncherCNetplayRoom junk;
  memset(&junk, 'Z', sizeof junk);
  // Cleared because a non-zero value would open the password dialog and no join would be recorded.
  junk.has_password = 0;
  t.fake.rooms = {junk};
  np_select_lobby(t.m(), 0);
  // The id has no terminator in the row; 39 characters are what fits into 40 bytes.
  EXPECT_EQ(strlen(t.o().lobby_selected_id), 39u);
  np_join_selected(t.m());
  EXPECT_EQ(t.fake.count("join"), 1);
  // A negative count reads as an empty list, so the room is not found. With a hugely overstated
  // count the room is still found at row 0.
  for (int n : {-5, 1 << 30}) {
    t.fake.list_count_override = n;
    np_select_lobby(t.m(), 0);
    VorelLauncherCNetplayRoom row;
    EXPECT_EQ(np_find_selected_lobby(t.m(), &row), n < 0 ? -1 : 0) << n;
  }
}

// ---- Match start and launch ----

TEST(MatchStart, AutomaticDelayAndPredictionTables) {
  // Expected values for automatic delay. With rollback on, the prediction here is the delay plus
  // 4: 80 ms gives delay 7 and prediction 11. With rollback off, -1 means that no prediction may
  // be sent, and the delay ends at 20 even for 70000 ms.
  const struct {
    int rtt, rollback, delay, prediction;
  } cases[] = {
      {49, 1, 4, 8}, {50, 1, 5, 9},   {80, 1, 7, 11},   {199, 1, 9, 13}, {250, 1, 10, 14},   {0, 1, 4, 8},
      {1, 0, 4, -1}, {100, 0, 9, -1}, {290, 0, 20, -1}, {0, 0, 4, -1},   {70000, 0, 20, -1},
  };
  for (const auto &c : cases) {
    Online t;
    VorelLauncherCNetplayMember peer{}, me{}, unknown{};
    peer.latency_ms = c.rtt;
    // The local player's own value and the unknown -1 must both be left out of the maximum. If the
    // 999 counted, each row would come out as 999 instead of its rtt.
    me.latency_ms = 999;
    me.is_local = 1;
    unknown.latency_ms = -1;
    t.fake.members = {me, peer, unknown};
    t.o().rollback = c.rollback;
    EXPECT_EQ(np_lobby_max_peer_rtt_ms(t.m(), &t.fake.t), c.rtt);
    EXPECT_EQ(np_lobby_start(t.m(), &t.fake.t), 1);
    EXPECT_EQ(t.fake.count("input_delay_set:" + std::to_string(c.delay)), 1) << c.rtt;
    if (c.prediction > 0)
      EXPECT_EQ(t.fake.count("prediction_set:" + std::to_string(c.prediction)), 1) << c.rtt;
    else
      EXPECT_EQ(t.fake.count("prediction_set"), 0) << c.rtt;
    EXPECT_STREQ(t.o().status, "Starting match\xe2\x80\xa6");
  }
  // A delay set by hand is not sent again, but the prediction still follows from it within limits:
  // 1 + 4 would be 5 and becomes 6, 14 + 4 would be 18 and becomes 16.
  for (auto [delay, prediction] : {std::pair{1, 6}, std::pair{14, 16}}) {
    Online t;
    t.o().rollback = 1;
    t.o().input_delay_manual = 1;
    t.o().input_delay = delay;
    np_lobby_start(t.m(), &t.fake.t);
    EXPECT_EQ(t.fake.count("input_delay_set"), 0);
    EXPECT_EQ(t.fake.count("prediction_set:" + std::to_string(prediction)), 1) << delay;
  }
}

TEST(MatchStart, RollbackReadBackReadyAndRefusal) {
  Online t;
  t.o().rollback = 1;
  // The room's setting wins over the local one: after the start call the model's rollback must
  // have changed from 1 to 0.
  t.fake.rollback = 0;  // the room says delay-based
  // With mods missing the player is reported as not ready, hence set_ready:0.
  t.fake.mods_missing = 2;
  t.fake.start_result = -1;
  EXPECT_EQ(np_lobby_start(t.m(), &t.fake.t), 0);
  EXPECT_EQ(t.o().rollback, 0);
  EXPECT_EQ(t.fake.count("set_ready:0"), 1);
  EXPECT_STREQ(t.o().status, "Could not start lobby (need at least two players, or server rejected start).");
  // Start accepted with the launch already pending: launched at once, no "Starting match…".
  Online u;
  make_launchable(u.m());
  // The launch is already waiting when the start is accepted, so the same call goes on to launch
  // it. That needs the ROM fields set above.
  u.fake.pending = 1;
  u.fake.launch.valid = 1;
  EXPECT_EQ(np_lobby_start(u.m(), &u.fake.t), 1);
  EXPECT_EQ(u.m()->action, 1);
  EXPECT_STREQ(u.o().status, "");
}

struct Provider {
  VorelLauncherCModProvider p{};
  int ok = 0, calls = 0;
  const char *error = "";
  Provider() {
    p.user = this;
    // A lambda without captures turns into the plain function pointer the table needs; the object
    // comes back through the user argument.
    p.commit_netplay = [](void *u, const char *) {
      auto *self = (Provider *)u;
      self->calls++;
      return self->ok;
    };
    p.error = [](void *u) { return ((Provider *)u)->error; };
  }
};

// Follows one waiting launch through each result. The fake's pending shows whether it was used up,
// the model's action whether the launcher really starts the game.
TEST(MatchLaunch, FourOutcomes) {
  // No record, or not valid: nothing changes.
  Online t;
  make_launchable(t.m());
  t.fake.pending = 1;
  t.fake.launch.valid = 0;
  np_try_launch(t.m());
  EXPECT_EQ(t.m()->action, 0);
  EXPECT_EQ(t.fake.pending, 1);
  t.fake.launch.valid = 1;
  // Now the record says valid but cannot be filled in, which must not start anything either.
  t.fake.fill_result = 0;
  np_try_launch(t.m());
  EXPECT_EQ(t.m()->action, 0);

  // No verified ROM: dropped, told on stderr and in the status line.
  Online refuse;
  refuse.fake.pending = 1;
  refuse.fake.launch.valid = 1;
  testing::internal::CaptureStderr();
  np_try_launch(refuse.m());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("netplay: launch refused: no verified ROM selected\n"), std::string::npos) << err;
  EXPECT_STREQ(refuse.o().status, "Cannot start: select your ROM first.");
  // Dropped and not kept, so the refusal is not repeated on each later call.
  EXPECT_EQ(refuse.fake.pending, 0);
  EXPECT_EQ(refuse.m()->action, 0);

  // A failed mod commit: kept pending, tried again next frame.
  Online mods;
  make_launchable(mods.m());
  Provider provider;
  mods.m()->mod_provider = &provider.p;
  mods.fake.pending = 1;
  mods.fake.launch.valid = 1;
  np_try_launch(mods.m());
  EXPECT_STREQ(mods.o().status, "Cannot start: this lobby's mods could not be applied on this machine.");
  EXPECT_EQ(mods.fake.pending, 1);
  // The provider's text replaces the general sentence and also goes to mod_status. Its %s must
  // appear as it stands, so the text may not be used as a format string.
  provider.error = "Package %s missing";
  np_try_launch(mods.m());
  EXPECT_STREQ(mods.o().status, "Cannot start: Package %s missing");
  EXPECT_STREQ(mods.m()->mod_status, "Package %s missing");
  provider.ok = 1;
  mods.fake.launch.input_delay = 5;
  mods.fake.launch.local_slot = 1;
  // An unusual value deep in the record. The memcmp below compares all its bytes, so a copy that
  // leaves out a field is noticed.
  mods.fake.launch.seat_map[7] = 42;
  np_try_launch(mods.m());
  // Two failed commits and one that worked: each np_try_launch asks the provider again.
  EXPECT_EQ(provider.calls, 3);
  EXPECT_EQ(mods.m()->action, 1);
  EXPECT_EQ(mods.fake.pending, 0);
  EXPECT_EQ(memcmp(&mods.m()->settings.launch_record, &mods.fake.launch, sizeof mods.fake.launch), 0);
}

// ---- Mode choice, sign-in and the player dialog ----

double g_clock = 0;
// Takes the place of the interface clock through g_np_ui_clock, so the tests can move time forward
// by setting g_clock and need no waiting. Tests that install it set the pointer back to null at
// their end.
double fake_clock() { return g_clock; }

// np_online_card returns the card's text and writes to the pointer whether the card can be chosen.
// Sign-in not being offered changes only the text; a missing connect slot or lobby also disables
// the card.
TEST(ModeChoice, OnlineCardTable) {
  Online t;
  bool on = true;
  t.m()->lobby_available = 0;
  EXPECT_STREQ(np_online_card(t.m(), &on), "Online play is not available in this build.");
  EXPECT_FALSE(on);
  t.m()->lobby_available = 1;
  t.fake.state = 0;
  EXPECT_STREQ(np_online_card(t.m(), &on),
               "Find players on the lobby server. Sign in with Discord so your name is yours across sessions.");
  EXPECT_TRUE(on);
  t.fake.offered = 0;
  EXPECT_STREQ(np_online_card(t.m(), &on), "Online play requires Discord sign-in. Sign-in is currently unavailable.");
  EXPECT_TRUE(on);
  t.fake.t.connect = nullptr;
  EXPECT_STREQ(np_online_card(t.m(), &on), "Online play is not available in this build.");
  EXPECT_FALSE(on);
  t.fake.t.account_state = nullptr;
  // The comma makes the call run first, and only then is the flag it wrote read.
  EXPECT_FALSE((np_online_card(t.m(), &on), on));
  // A new fixture because t has lost its connect slot. Here only account_state is missing, and the
  // card stays enabled.
  Online u;
  u.fake.t.account_state = nullptr;
  EXPECT_STREQ(np_online_card(u.m(), &on), "Online play requires Discord sign-in. Sign-in is currently unavailable.");
  EXPECT_TRUE(on);
}

// The wait starts with the first call in state 1, here at 100, and the card opens only after more
// than 5 seconds: not at 105, but at 105.02.
TEST(ModeChoice, SavedSignInCheckEnablesAfterFiveSeconds) {
  Online t;
  g_np_ui_clock = fake_clock;
  t.fake.state = 1;
  g_clock = 100;
  EXPECT_STREQ(np_online_card(t.m(), nullptr), "Checking your saved sign-in\xe2\x80\xa6");
  g_clock = 105;  // exactly 5 s: still disabled
  bool on = true;
  np_online_card(t.m(), &on);
  EXPECT_FALSE(on);
  g_clock = 105.02;
  np_online_card(t.m(), &on);
  EXPECT_TRUE(on);
  // Leaving state 1 must forget the start time. Otherwise the call at 204 would count 104 seconds
  // from the first start and enable the card, while only 4 have passed since 200.
  t.fake.state = 0;  // outside the situation: the timer resets
  np_online_card(t.m(), &on);
  t.fake.state = 1;
  g_clock = 200;
  np_online_card(t.m(), &on);
  g_clock = 204;
  np_online_card(t.m(), &on);
  EXPECT_FALSE(on);
  g_np_ui_clock = nullptr;
}

// The page's first frame, at 50, starts the wait, and the retry button needs more than 10 seconds:
// missing at 60, there at 60.02. One frame is drawn per step so that each step sees a single clock
// value.
TEST(SignInPage, RetryAfterTenSecondsAndMovesOnWhenSignedIn) {
  Online t;
  ImGuiHarness ui;
  g_np_ui_clock = fake_clock;
  t.fake.state = 1;
  g_clock = 50;
  ui.frame([&] { draw_netplay_signin_page(t.m(), &ui.theme); }, 1);
  g_clock = 60;
  ui.frame([&] { draw_netplay_signin_page(t.m(), &ui.theme); }, 1);
  EXPECT_FALSE(ui.has("np_signin_retry"));
  g_clock = 60.02;
  ui.frame([&] { draw_netplay_signin_page(t.m(), &ui.theme); }, 1);
  EXPECT_TRUE(ui.has("np_signin_retry"));
  t.fake.state = 0;
  ui.frame([&] { draw_netplay_signin_page(t.m(), &ui.theme); }, 1);
  EXPECT_TRUE(ui.has("np_signin_begin"));
  t.fake.state = 2;
  // Set so that the page's own change to the netplay view can be seen.
  t.m()->view = LAUNCHER_VIEW_SIGN_IN;
  ui.frame([&] { draw_netplay_signin_page(t.m(), &ui.theme); }, 1);
  EXPECT_EQ(t.m()->view, LAUNCHER_VIEW_NETPLAY);
  EXPECT_EQ(t.o().netplay_mode, 2);
  EXPECT_STREQ(t.o().status, "Connecting to lobby server\xe2\x80\xa6");
  g_np_ui_clock = nullptr;
}

TEST(PlayerDialog, SaveRules) {
  // A default lobby name follows the player name; a custom one stays.
  Online t;
  snprintf(t.o().player_name, sizeof t.o().player_name, "Rin");
  // This title is the default for the old name, so saving "Kai" turns it into "Kai's Lobby".
  // "Speedruns" below does not fit that pattern and is left as it is.
  snprintf(t.o().lobby_title, sizeof t.o().lobby_title, "Rin's Lobby");
  snprintf(t.o().name_dialog_text, sizeof t.o().name_dialog_text, "Kai");
  t.o().name_dialog_open = 1;
  EXPECT_EQ(np_player_save(t.m()), 1);
  EXPECT_STREQ(t.o().player_name, "Kai");
  EXPECT_STREQ(t.o().lobby_title, "Kai's Lobby");
  EXPECT_EQ(t.o().name_dialog_open, 0);
  EXPECT_EQ(t.fake.count("set_player_name:Kai"), 1);
  snprintf(t.o().lobby_title, sizeof t.o().lobby_title, "Speedruns");
  snprintf(t.o().name_dialog_text, sizeof t.o().name_dialog_text, "Mo");
  np_player_save(t.m());
  EXPECT_STREQ(t.o().player_name, "Mo");
  EXPECT_STREQ(t.o().lobby_title, "Speedruns");
  // Refused names keep the dialog open.
  t.fake.name_refused = 1;
  t.o().name_dialog_open = 1;
  EXPECT_EQ(np_player_save(t.m()), 0);
  EXPECT_STREQ(t.o().player_dialog_error, "That name can't be used. Please pick another one.");
  EXPECT_EQ(t.o().name_dialog_open, 1);
  // Signed in: the handle changes, the typed name never does.
  t.fake.name_refused = 0;
  t.fake.state = 2;
  t.fake.handle = "kai_handle";
  // When signed in, the same text field goes to set_handle instead of set_player_name, so
  // player_name stays "Mo" whether the server takes the handle or not.
  snprintf(t.o().name_dialog_text, sizeof t.o().name_dialog_text, "NewHandle");
  EXPECT_EQ(np_player_save(t.m()), 1);
  EXPECT_STREQ(t.o().player_name, "Mo");
  EXPECT_EQ(t.fake.count("set_handle:NewHandle"), 1);
  t.fake.set_handle_result = -1;
  t.o().name_dialog_open = 1;
  EXPECT_EQ(np_player_save(t.m()), 0);
  EXPECT_EQ(t.o().name_dialog_open, 1);
  EXPECT_STREQ(t.o().player_name, "Mo");
}

// A solid square for every sequence (the dialog test's sprite pictures).
int square_render(const char *, size_t, int px, EmojiBitmap *out) {
  // Emptied before the size check, so a refused size leaves a bitmap without pixels that can still
  // be released.
  memset(out, 0, sizeof *out);
  if (px <= 0) return 0;
  // Four bytes per pixel, with the sides widened to size_t so that the product is not computed in
  // int. The caller owns the memory until square_release frees it.
  out->pixels = (unsigned char *)calloc((size_t)px * (size_t)px, 4);
  out->width = out->height = px;
  return out->pixels != nullptr;
}
void square_release(EmojiBitmap *bitmap) {
  free(bitmap->pixels);
  // Clears the pointer as well, so a second release would only free null.
  memset(bitmap, 0, sizeof *bitmap);
}

// A name typed with an emoji: the field shows the emoji as its picture's code (display form)
// while it is typed, and the dialog keeps and saves the emoji's own four bytes.
TEST(PlayerDialog, AnEmojiTypedShowsAsItsPictureAndIsSavedWhole) {
  const char kTyped[] = "Zorvan \xF0\x9F\x98\x80";  // U+1F600
  Online t;
  // Starts with no pictures, so the emoji typed below is the first one and gets the code
  // LAUNCHER_EMOJI_CODEPOINT_BASE itself.
  launcher_emoji_sprites_clear();
  const EmojiRenderer squares = {.render = square_render, .release = square_release};
  emoji_display_set_renderer(&squares);
  const int px_before = g_emoji_px;
  g_emoji_px = 16;
  {
    // Lives in an inner block so that the ImGui context is gone before the picture size, the
    // renderer and the pictures are put back.
    ImGuiHarness ui;
    t.o().name_dialog_open = 1;
    t.o().name_dialog_text[0] = 0;
    auto body = [&] { draw_netplay_player_modal(t.m(), &ui.theme); };
    ui.frame(body, 2);
    ui.click("np_player_field", body);
    // Only queues the characters; the frames drawn next hand them to the field that the click has
    // made active.
    ImGui::GetIO().AddInputCharactersUTF8(kTyped);
    ui.frame(body, 2);
    EXPECT_STREQ(t.o().name_dialog_text, kTyped);
    // ImGui keeps the text being edited in this internal state, and it belongs to our field only
    // while that field is active, hence the ID check first.
    const ImGuiInputTextState &field = GImGui->InputTextState;
    ASSERT_EQ(field.ID, GImGui->ActiveId) << "the name field has the keyboard";
    std::vector<uint32_t> shown(field.TextW.Data, field.TextW.Data + field.CurLenW);
    // Eight characters on screen for eleven typed bytes: seven plain ones and a single code for
    // the four-byte emoji.
    const std::vector<uint32_t> want = {'Z', 'o', 'r', 'v', 'a', 'n', ' ', LAUNCHER_EMOJI_CODEPOINT_BASE};
    EXPECT_EQ(shown, want) << "the field shows the emoji's picture, not the character the font lacks";
    ui.click("np_player_save", body);
    EXPECT_EQ(t.o().name_dialog_open, 0);
    EXPECT_STREQ(t.o().player_name, kTyped);
    EXPECT_EQ(t.fake.count(std::string("set_player_name:") + kTyped), 1);
  }
  g_emoji_px = px_before;
  emoji_display_set_renderer(nullptr);
  launcher_emoji_sprites_clear();
}

TEST(PlayerDialog, CancelWithoutAnyNameGoesHomeAndTheBrowserAsksAgain) {
  Online t;
  t.o().player_name[0] = 0;
  t.fake.is_connected = 1;
  t.o().netplay_mode = 1;
  np_browser_upkeep(t.m());
  EXPECT_EQ(t.o().name_dialog_open, 1);
  EXPECT_EQ(t.o().player_dialog_prompted, 1);
  // Cancel also takes back the prompted mark, which is why the next upkeep asks again. Closing the
  // dialog by hand, as done further down, leaves the mark set and no new question comes.
  np_player_cancel(t.m());
  EXPECT_EQ(t.o().name_dialog_open, 0);
  EXPECT_EQ(t.o().player_dialog_prompted, 0);
  EXPECT_EQ(t.m()->view, LAUNCHER_VIEW_DASHBOARD);
  np_browser_upkeep(t.m());
  EXPECT_EQ(t.o().name_dialog_open, 1);  // once more
  t.o().name_dialog_open = 0;
  np_browser_upkeep(t.m());
  EXPECT_EQ(t.o().name_dialog_open, 0);  // but only once
}

// The first upkeep tries to connect. The fake is neither connected nor connecting afterwards, so
// the status reports a failure. A connecting text stays while the attempt runs and is removed once
// the connection is there.
TEST(Browser, StatusUpkeep) {
  Online t;
  snprintf(t.o().player_name, sizeof t.o().player_name, "Rin");
  t.o().netplay_mode = 2;
  np_browser_upkeep(t.m());
  EXPECT_EQ(t.fake.count("connect"), 1);
  EXPECT_EQ(t.fake.count("pump"), 1);
  EXPECT_STREQ(t.o().status, "Could not reach lobby server.");
  snprintf(t.o().status, sizeof t.o().status, "Connecting to lobby server\xe2\x80\xa6");
  t.fake.is_connecting = 1;
  np_browser_upkeep(t.m());
  EXPECT_STREQ(t.o().status, "Connecting to lobby server\xe2\x80\xa6");
  t.fake.is_connected = 1;
  np_browser_upkeep(t.m());
  EXPECT_STREQ(t.o().status, "");
  EXPECT_EQ(t.fake.count("connect"), 1);  // only the first frame connects
}

TEST(Browser, LanModeShowsOnlyTheTableAndOnlineModeNeedsSignIn) {
  ImGuiHarness ui(1100, 800);
  Online t;
  snprintf(t.o().player_name, sizeof t.o().player_name, "Rin");
  t.fake.is_connected = 1;
  t.fake.state = 2;
  t.fake.online = {};
  t.o().netplay_mode = 1;
  ui.frame([&] { draw_netplay(t.m(), &ui.theme); });
  EXPECT_TRUE(ui.has("np_lobby_table"));
  EXPECT_FALSE(ui.has("np_players_online"));
  EXPECT_FALSE(ui.has("np_server_chat"));
  EXPECT_EQ(t.fake.count("list_scope_set:1"), 4);
  t.o().netplay_mode = 2;
  ui.frame([&] { draw_netplay(t.m(), &ui.theme); });
  EXPECT_TRUE(ui.has("np_players_online"));
  EXPECT_TRUE(ui.has("np_server_chat"));
  ui.set_size(860, 800);  // below 880: no side panel
  ui.frame([&] { draw_netplay(t.m(), &ui.theme); });
  EXPECT_FALSE(ui.has("np_players_online"));
  // Signed out while in online mode: a single drawn frame must be enough to move to the sign-in
  // view.
  t.fake.state = 0;
  t.m()->view = LAUNCHER_VIEW_NETPLAY;
  ui.frame([&] { draw_netplay(t.m(), &ui.theme); }, 1);
  EXPECT_EQ(t.m()->view, LAUNCHER_VIEW_SIGN_IN);
}

TEST(Browser, LobbyRowsWithBadTextsAndCounts) {
  ImGuiHarness ui(1100, 800);
  Online t;
  snprintf(t.o().player_name, sizeof t.o().player_name, "Rin");
  t.o().netplay_mode = 1;
  VorelLauncherCNetplayRoom junk;
  // Texts made of percent signs without a terminator, with impossible player and seat numbers on
  // top. The row must still be drawn, with the texts neither used as a format nor read past their
  // fields.
  memset(&junk, '%', sizeof junk);
  junk.players = -4;
  junk.seats = 1 << 30;
  junk.latency_ms = 12;
  t.fake.rooms = {room("room-1", "%n%s%x", 1, 2), junk};
  // A negative count draws no rows. With 1 << 30 claimed, the two real rows appear and the frame
  // still has to end.
  for (int n : {-3, 2, 1 << 30}) {
    t.fake.list_count_override = n;
    ui.frame([&] { draw_netplay(t.m(), &ui.theme); });
    EXPECT_EQ(ui.has("np_join_0"), n > 0) << n;
    EXPECT_EQ(ui.has("np_join_1"), n > 0) << n;
  }
}

// A row's name carries the tag of its link kind and its lock.
TEST(Browser, LobbyRowTagsForLinkKindAndLock) {
  ImGuiHarness ui(1100, 800);
  Online t;
  snprintf(t.o().player_name, sizeof t.o().player_name, "Rin");
  t.o().netplay_mode = 1;
  // The bars are part of the expected text, so a tag too many fails as well as one missing. Kind 7
  // is unknown and gets no tag, but its lock is still shown.
  const struct {
    int32_t link_kind, locked;
    const char *shown;
  } cases[] = {
      {0, 0, "| Room A |"},
      {0, 1, "| Room A  [locked] |"},
      {1, 0, "| Room A  [VEZ-Adoz] |"},
      {1, 1, "| Room A  [VEZ-Adoz] [locked] |"},
      {7, 1, "| Room A  [locked] |"},
  };
  for (const auto &c : cases) {
    VorelLauncherCNetplayRoom r = room("room-1", "Room A", 1, 2);
    r.link_kind = c.link_kind;
    r.has_password = c.locked;
    t.fake.rooms = {r};
    std::string text = drawn(ui, [&] { draw_netplay(t.m(), &ui.theme); });
    EXPECT_NE(text.find(c.shown), std::string::npos) << c.link_kind << " " << c.locked << ": " << text;
  }
}

// ---- Chat, reports, blocks and flags ----

TEST(Chat, SubmitTrimsAndFailsKeepingTheInput) {
  Online t;
  // Sends through the fake's own chat_send. The two reading slots stay null because submitting a
  // line does not need them.
  ChatPanelIo io{&t.fake, [](void *u, const char *s) { return Fake::self(u)->t.chat_send(u, s); }, nullptr, nullptr};
  char input[256] = "   ";
  EXPECT_EQ(np_chat_submit(t.m(), io, input, sizeof input, "n/a"), 0);
  EXPECT_STREQ(input, "");  // trailing spaces removed, nothing left, nothing sent
  EXPECT_EQ(t.fake.count("chat_send"), 0);
  snprintf(input, sizeof input, "  hello  ");
  EXPECT_EQ(np_chat_submit(t.m(), io, input, sizeof input, "n/a"), 1);
  EXPECT_EQ(t.fake.calls.back(), "chat_send:hello");
  EXPECT_STREQ(input, "");
  // The result is -1 for a refused line, against 1 for a sent one and 0 for nothing to send. The
  // input is kept so that the player can try again.
  t.fake.send_result = -1;
  snprintf(input, sizeof input, "again");
  EXPECT_EQ(np_chat_submit(t.m(), io, input, sizeof input, "Server chat is not available right now."), -1);
  EXPECT_STREQ(input, "again");
  EXPECT_STREQ(t.o().status, "Server chat is not available right now.");
}

TEST(Chat, IgnoredLinesHiddenButScrollOwnAndSystemShown) {
  binds_test::TempDir dir;
  vorel_moderation_load(dir.path.c_str());
  vorel_moderation_set("acct-bad", "Bad", VOREL_MODERATION_IGNORED);
  // The player's own account is put on the list on purpose: the line's own flag must count for
  // more than the entry.
  vorel_moderation_set("acct-me", "Me", VOREL_MODERATION_BLOCKED);
  ImGuiHarness ui(900, 600);
  Online t;
  t.o().netplay_mode = 2;
  ChatPanelIo io{&t.fake, nullptr, t.fake.t.chat_count, t.fake.t.chat_get};
  t.fake.chat = {line("Ann", "acct-ann", "hi %n%s%x", 1), line("", "", "Server restarting", 2, 0, 1),
                 line("Me", "acct-me", "mine", 3, 1)};
  char input[256] = "";
  // Carried from frame to frame by the draw lambda. It ends up as the number of the newest line,
  // including hidden ones, and goes back to 0 when the log is empty.
  int32_t seen = 0;
  uint8_t refocus = 0;
  auto draw = [&] {
    draw_chat_panel(t.m(), &ui.theme, io, "c", "SERVER CHAT", "empty", "hint", "n/a", input, sizeof input, &seen,
                    &refocus);
  };
  ui.frame(draw);
  EXPECT_TRUE(ui.has("np_chat_c_1"));
  EXPECT_TRUE(ui.has("np_chat_c_2"));
  EXPECT_TRUE(ui.has("np_chat_c_3"));  // own line shown though the own account is listed
  EXPECT_EQ(seen, 3);
  t.fake.chat.push_back(line("Bad", "acct-bad", "spam", 4, 0, 0, "m4"));
  ui.frame(draw);
  EXPECT_FALSE(ui.has("np_chat_c_4"));
  EXPECT_EQ(seen, 4);  // the hidden line still moves the log
  VorelLauncherCNetplayChat junk;
  memset(&junk, 'q', sizeof junk);
  // These two are set back to 0 so that the junk counts as an ordinary line from another player,
  // with only its texts unterminated.
  junk.entry_flags = 0;
  junk.own = 0;
  junk.sequence = 5;
  t.fake.chat.push_back(junk);
  ui.frame(draw);
  EXPECT_TRUE(ui.has("np_chat_c_5"));
  t.fake.chat.clear();
  ui.frame(draw);
  EXPECT_EQ(seen, 0);
  // The moderation list is global, so its entries would otherwise reach later tests.
  vorel_moderation_unload();
}

TEST(Report, SendsTheChosenReasonCodeOrKeepsTheDialog) {
  Online t;
  np_open_report(t.m(), "m17", "");
  EXPECT_EQ(t.o().report_dialog_open, 1);
  EXPECT_STREQ(t.o().report_name, "Player");
  EXPECT_EQ(t.o().report_reason, 0);
  // The order is fixed: report_reason is an index into this list, so 4 sends "spam".
  const char *codes[] = {"harassment", "hate_speech", "threats", "sexual_content", "spam", "cheating_claim", "other"};
  for (int i = 0; i < 7; i++) EXPECT_STREQ(np_report_reason_code(i), codes[i]);
  EXPECT_STREQ(np_report_reason_label(6), "Something else");
  t.o().report_reason = 4;
  // The doubled percent sign is for snprintf only. The note holds "%n note" and must arrive at the
  // server exactly so.
  snprintf(t.o().report_note, sizeof t.o().report_note, "%%n note");
  t.fake.report_result = -1;
  EXPECT_EQ(np_send_report(t.m()), 0);
  EXPECT_STREQ(t.o().report_error, "Could not send the report. Are you still connected?");
  EXPECT_EQ(t.o().report_dialog_open, 1);
  t.fake.report_result = 0;
  EXPECT_EQ(np_send_report(t.m()), 1);
  EXPECT_EQ(t.fake.report_reason, "spam");
  EXPECT_EQ(t.fake.report_id, "m17");
  EXPECT_EQ(t.fake.report_note, "%n note");
  EXPECT_EQ(t.o().report_dialog_open, 0);
  EXPECT_STREQ(t.o().status, "Report sent to the moderation queue.");
  t.o().report_reason = 99;  // out of range reads as 0
  t.o().report_dialog_open = 1;
  np_send_report(t.m());
  EXPECT_EQ(t.fake.report_reason, "harassment");
}

TEST(Blocks, SentOncePerConnectionAndOnChangeEmptyToo) {
  binds_test::TempDir dir;
  vorel_moderation_load(dir.path.c_str());
  Online t;
  np_push_blocks(t.m());
  EXPECT_EQ(t.fake.blocks_sends, 0);  // not connected
  t.fake.is_connected = 1;
  // Two calls on one connection give one send, and the empty list is sent too.
  np_push_blocks(t.m());
  np_push_blocks(t.m());
  EXPECT_EQ(t.fake.blocks_sends, 1);
  EXPECT_EQ(t.fake.blocks_sent, "");
  vorel_moderation_set("acct-7", "Seven", VOREL_MODERATION_BLOCKED);
  np_push_blocks(t.m());
  EXPECT_EQ(t.fake.blocks_sends, 2);
  EXPECT_EQ(t.fake.blocks_sent, "acct-7");
  t.fake.is_connected = 0;  // the connection dropped
  // This call sends nothing but must happen: it is how np_push_blocks learns that the connection
  // was lost, so that it sends the unchanged list again after the reconnect.
  np_push_blocks(t.m());
  t.fake.is_connected = 1;
  np_push_blocks(t.m());
  EXPECT_EQ(t.fake.blocks_sends, 3);  // an unchanged list again after the reconnect
  // A full store: every one of 512 ids of 39 characters reaches the server.
  for (int i = 0; i < 511; i++) {
    char id[40];
    // 39 digits and the terminator fill the 40 bytes exactly. The 511 different ids and the
    // earlier acct-7 make 512.
    snprintf(id, sizeof id, "%039d", i);
    vorel_moderation_set(id, "x", VOREL_MODERATION_BLOCKED);
  }
  ASSERT_EQ(vorel_moderation_count(), 512);
  np_push_blocks(t.m());
  EXPECT_EQ(t.fake.blocks_sends, 4);
  // 511 separators stand between 512 ids, so none was cut off.
  EXPECT_EQ(std::count(t.fake.blocks_sent.begin(), t.fake.blocks_sent.end(), ';'), 511);
  vorel_moderation_unload();
}

// Takes exactly the letters of a country code and gives them back in upper case. A digit, a single
// letter, an empty text and null are all refused.
TEST(Flags, Letters) {
  char a = 0, b = 0;
  EXPECT_TRUE(np_country_letters("US", &a, &b));
  EXPECT_EQ(a, 'U');
  EXPECT_EQ(b, 'S');
  EXPECT_TRUE(np_country_letters("de", &a, &b));
  EXPECT_EQ(a, 'D');
  EXPECT_FALSE(np_country_letters("1A", &a, &b));
  EXPECT_FALSE(np_country_letters("a", &a, &b));
  EXPECT_FALSE(np_country_letters("", &a, &b));
  EXPECT_FALSE(np_country_letters(nullptr, &a, &b));
}

}  // namespace
