// Hosting and automatch without a window: Create Lobby's port cases and player notes, the
// online port search and the LAN refusal on real UDP sockets of 127.0.0.1's host, the room's
// PLAY and its reasons, the browser footer's actions, the "Automatch" and "Match found"
// dialogs, and the "netplay:" script commands, all against a fake netplay table; the dialogs
// run in ImGui frames without a renderer.
#include <gtest/gtest.h>
#include <imgui.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_udp_port.h"
#include "launcher/screens/online/lobby_room.h"
#include "launcher/screens/online/online_host.h"
#include "launcher/screens/online/online_screens.h"
#include "online_fake.h"
#include "screens_fixture.h"

using online_test::Fake;
using screens_test::ImGuiHarness;
using screens_test::ModelCase;

namespace {

// The tests run in a folder of their own: a create writes the network settings file.
struct Folder {
  // Both strings stay empty until their step has worked, and the destructor reads an empty one as
  // nothing to undo.
  std::string old, dir;
  Folder() {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) old = cwd;
    // mkdtemp writes the chosen name over the X's in place, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/online_host_XXXXXX";
    if (mkdtemp(tmpl)) dir = tmpl;
    if (!dir.empty() && chdir(dir.c_str()) != 0) dir.clear();
  }
  ~Folder() {
    // The process goes back to its old folder before the delete. If it can't, the destructor stops
    // here, so the folder it still stands in is not removed under it.
    if (!old.empty() && chdir(old.c_str()) != 0) return;
    if (!dir.empty()) {
      // The single quotes keep the path one word for the shell that system() starts.
      std::string cmd = "rm -rf '" + dir + "'";
      if (system(cmd.c_str()) != 0) return;
    }
  }
};

// One test's launcher model, wired to a fake netplay table whose answers are the plain fields
// below. A test sets a field, calls the launcher function, then checks the model and the calls
// logged in the fake. The member order matters: the folder is entered before the model exists and
// is left only after the model and the fake are destroyed.
struct Host {
  Folder folder;
  Fake fake;
  ModelCase model;
  // The answer of the table's create: 0 is success, and the tests use -4 for a port in use and -1
  // for another failure.
  int create_result = 0;
  // The answers of create_max_slots, one for LAN rooms and one for online rooms.
  int max_lan = 2, max_online = 2;
  std::string created_endpoint;
  // -1 means that create has not been called yet, which differs from the real value 0 for an
  // online room.
  int created_lan = -1, created_seats = -1;
  int in_lobby = 0, is_host = 0;
  // The state as the tests use it: 0 idle, 1 queued, 2 a match is offered, 3 the offer is accepted
  // and the other player is awaited.
  int automatch_state = 0, automatch_pool = 0, rulesets = 0;
  VorelLauncherCNetplayMatchFound found{};
  // While this is 0, automatch_found_get reports no row and leaves the caller's record untouched.
  int found_ok = 0;
  VorelLauncherCNetplayRuleset ruleset{};
  // The create status and the network settings live outside the model, so both are reset here.
  // Otherwise a message or setting from an earlier test in the same process would show up in this
  // one.
  Host() {
    model->lobby_available = 1;
    // The model gets a pointer to the table, so the slots that rewire() replaces a few lines later
    // are the ones it calls.
    model->netplay_callbacks = &fake.t;
    model->online.status[0] = 0;
    np_host_create_status_clear();
    np_network_settings_reset();
    current() = this;
    rewire();
  }
  // Only one Host may be alive at a time, because all slots go through the single current()
  // pointer. Tests that loop over cases build the Host inside the loop, so each is gone before the
  // next one starts.
  ~Host() { current() = nullptr; }
  // The slots below keep the Fake as their user and reach this record through current().
  static Host *&current() {
    // The pointer is returned by reference so that the constructor and the destructor can assign
    // to it.
    static Host *host = nullptr;
    return host;
  }
  // The user argument is ignored. The slots are plain function pointers, so their lambdas can't
  // capture the Host and have to find it this way.
  static Host *me(void *) { return current(); }
  // Replaces the slots these tests depend on; a slot not assigned here stays as the Fake set it.
  // Slots that matter for order or count log their name, with the arguments after a colon, for
  // example "rollback_set:1", and the tests compare those strings.
  void rewire() {
    VorelLauncherCNetplayCallbacks &t = fake.t;
    t.pump = [](void *u) {
      me(u)->fake.log("pump");
      return 0;
    };
    t.connected = [](void *u) { return me(u)->fake.is_connected; };
    // Never in the middle of connecting, so is_connected alone decides what the launcher sees.
    t.connecting = [](void *) { return 0; };
    t.connect = [](void *u) {
      me(u)->fake.log("connect");
      return 0;
    };
    t.request_list = [](void *u) {
      me(u)->fake.log("request_list");
      return 0;
    };
    t.list_scope_set = [](void *u, int s) {
      me(u)->fake.log("list_scope_set:" + std::to_string(s));
      return 0;
    };
    t.set_player_name = [](void *, const char *) { return 0; };
    t.name_rejected = [](void *u, const char *) { return me(u)->fake.name_refused; };
    // The row getters share one rule: an index outside the list returns 0 and leaves the row
    // alone, a good one copies the row and returns 1.
    t.local_address_get = [](void *u, int i, VorelLauncherCNetplayAddress *row) {
      Fake &f = me(u)->fake;
      if (i < 0 || i >= (int)f.addresses.size()) return 0;
      *row = f.addresses[i];
      return 1;
    };
    t.local_ip = [](void *u, char *buf, int size) {
      snprintf(buf, (size_t)size, "%s", me(u)->fake.local_ip);
      return 0;
    };
    t.create_max_slots = [](void *u, int lan) { return lan ? me(u)->max_lan : me(u)->max_online; };
    // The call is logged before the result is returned, so refused creates appear in the log too.
    // The entry reads "create:name|endpoint|password" and ends in a bar when the password is
    // empty.
    t.create = [](void *u, const char *name, char *bind, const char *password, const void *, int lan, int seats) {
      Host *h = me(u);
      h->fake.log(std::string("create:") + name + "|" + bind + "|" + password);
      // The endpoint is copied into a string, since the argument is a buffer of the caller that
      // need not outlive the call.
      h->created_endpoint = bind;
      h->created_lan = lan;
      h->created_seats = seats;
      return h->create_result;
    };
    t.rollback_set = [](void *u, int v) {
      me(u)->fake.log("rollback_set:" + std::to_string(v));
      return 0;
    };
    t.prediction_set = [](void *u, int v) {
      me(u)->fake.log("prediction_set:" + std::to_string(v));
      return 0;
    };
    t.input_delay_set = [](void *u, int v) {
      me(u)->fake.log("input_delay_set:" + std::to_string(v));
      return 0;
    };
    // Logged as "join:id|password|bind"; the result comes from the fake, where a negative value is
    // a refusal.
    t.join = [](void *u, const char *id, const char *pw, const char *bind) {
      me(u)->fake.log(std::string("join:") + id + "|" + pw + "|" + bind);
      return me(u)->fake.join_result;
    };
    t.leave = [](void *u) {
      me(u)->fake.log("leave");
      return 0;
    };
    t.in_lobby = [](void *u) { return me(u)->in_lobby; };
    t.is_host = [](void *u) { return me(u)->is_host; };
    // Counts rows and not players: a row with an empty name is an open seat and is still included.
    t.member_count = [](void *u) { return (int)me(u)->fake.members.size(); };
    t.member_get = [](void *u, int i, VorelLauncherCNetplayMember *row) {
      Fake &f = me(u)->fake;
      if (i < 0 || i >= (int)f.members.size()) return 0;
      *row = f.members[i];
      return 1;
    };
    t.chat_send = [](void *u, const char *text) {
      me(u)->fake.log(std::string("chat_send:") + text);
      return 0;
    };
    t.chat_count = [](void *u) { return (int)me(u)->fake.chat.size(); };
    t.automatch_available = [](void *) { return 1; };
    t.automatch_state = [](void *u) { return me(u)->automatch_state; };
    t.automatch_pool = [](void *u) { return me(u)->automatch_pool; };
    t.automatch_queued_secs = [](void *) { return 75; };
    t.automatch_ruleset_count = [](void *u) { return me(u)->rulesets; };
    // Every valid index yields the same ruleset, so with rulesets = 2 the launcher sees two equal
    // queues.
    t.automatch_ruleset_get = [](void *u, int i, VorelLauncherCNetplayRuleset *row) {
      if (i < 0 || i >= me(u)->rulesets) return 0;
      *row = me(u)->ruleset;
      return 1;
    };
    t.automatch_queue = [](void *u, const char *id) {
      me(u)->fake.log(std::string("automatch_queue:") + id);
      return me(u)->fake.start_result;
    };
    t.automatch_cancel = [](void *u) {
      me(u)->fake.log("automatch_cancel");
      return 0;
    };
    t.automatch_error = [](void *u) { return me(u)->fake.automatch_text; };
    t.automatch_found_get = [](void *u, VorelLauncherCNetplayMatchFound *row) {
      if (!me(u)->found_ok) return 0;
      *row = me(u)->found;
      return 1;
    };
    t.automatch_accept = [](void *u, int a) {
      me(u)->fake.log("automatch_accept:" + std::to_string(a));
      return 0;
    };
  }
  LauncherModel *m() { return model.get(); }
  LauncherOnlineState &o() { return model->online; }
  // Adds one local address to the list that local_address_get serves. The record starts zeroed, so
  // its other fields are 0.
  void address(const char *ip) {
    VorelLauncherCNetplayAddress a{};
    snprintf(a.address, sizeof a.address, "%s", ip);
    fake.addresses.push_back(a);
  }
};

// Builds one room row. A latency of -1 means not known yet. The host flag stays 0, and a test that
// needs a host row sets it afterwards.
VorelLauncherCNetplayMember member(int slot, const char *name, int local, int latency) {
  VorelLauncherCNetplayMember r{};
  r.slot = slot;
  snprintf(r.member_name, sizeof r.member_name, "%s", name);
  r.is_local = local;
  r.latency_ms = latency;
  return r;
}

// A UDP socket that holds a port on all addresses until the test ends.
struct HeldPort {
  // The port stays 0 unless the bind worked, so a test can assert port == wanted and stop early
  // when something else already has it.
  int fd = -1, port = 0;
  explicit HeldPort(int wanted) {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)wanted);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd >= 0 && bind(fd, (sockaddr *)&a, sizeof a) == 0) port = wanted;
  }
  ~HeldPort() {
    if (fd >= 0) close(fd);
  }
};

// A port p with p and p + 1 free now (the OS picks p).
int free_pair() {
  // Up to 50 ports are tried, because the one after the OS's pick may be taken. The result is 0
  // when no pair was found, and the callers assert that it is above 0.
  for (int tries = 0; tries < 50; tries++) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // The zeroed address leaves the port at 0, which asks the OS to pick a free one; getsockname
    // then tells which it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    int p = 0;
    if (bind(fd, (sockaddr *)&a, sizeof a) == 0 && getsockname(fd, (sockaddr *)&a, &len) == 0) p = ntohs(a.sin_port);
    // The probe socket has to be closed before the check below, or it would itself make p look
    // taken.
    close(fd);
    // 65535 is left out because p + 1 would then be no valid port.
    if (p > 0 && p < 65535 && launcher_udp_port_available(p) && launcher_udp_port_available(p + 1)) return p;
  }
  return 0;
}

// ---- Host Lobby dialog ----

TEST(HostDialog, CreateLobbyPortCases) {
  Host h;
  // With a good address set first, the port is the only thing that can block the create in the
  // loop below.
  snprintf(h.o().host_ip, sizeof h.o().host_ip, "192.168.1.5");
  // A valid port is digits only with a value from 1 to 65535. Leading zeros are fine ("000065535"
  // is 65535), while signs, spaces and letters are not, and the twenty digit number must be
  // refused and not wrap round into the range.
  const struct {
    const char *port;
    bool valid;
  } cases[] = {{"0", false},
               {"65536", false},
               {"77a7", false},
               {"", false},
               {"65535", true},
               {"1", true},
               {"7777", true},
               {"-1", false},
               {" 7777", false},
               {"000065535", true},
               {"99999999999999999999", false}};
  for (const auto &c : cases) {
    EXPECT_EQ(np_host_port_valid(c.port), c.valid) << c.port;
    snprintf(h.o().host_port, sizeof h.o().host_port, "%s", c.port);
    EXPECT_EQ(np_host_create_enabled(h.m()), c.valid) << c.port;
    // A greyed button says why: the port's reason names the range (and the port typed).
    char why[160];
    // The reason may be put together in the caller's buffer, so that buffer has to live as long as
    // the returned text is used. A null result means the button is enabled.
    const char *blocker = np_host_create_blocker(h.m(), why, sizeof why);
    EXPECT_EQ(blocker == nullptr, c.valid) << c.port;
    if (blocker) {
      EXPECT_NE(strstr(blocker, "1 to 65535"), nullptr) << blocker;
      // An empty port has nothing to quote, and strstr finds an empty string in any text, so the
      // check would prove nothing.
      if (c.port[0]) {
        // Compared with the model's field and not with the case's text, since snprintf may have
        // cut a long port to the size of the field.
        EXPECT_NE(strstr(blocker, h.o().host_port), nullptr) << blocker;
      }
    }
  }
  EXPECT_FALSE(np_host_port_valid(nullptr));
  snprintf(h.o().host_port, sizeof h.o().host_port, "7777");
  // The two placeholder texts count as no address, just like an empty field. The port is valid
  // here, so the address is the only reason left.
  for (const char *ip : {"", "Unavailable", "Detecting..."}) {
    snprintf(h.o().host_ip, sizeof h.o().host_ip, "%s", ip);
    EXPECT_FALSE(np_host_create_enabled(h.m())) << ip;
    char why[160];
    EXPECT_STREQ(np_host_create_blocker(h.m(), why, sizeof why), "No network address to advertise yet.") << ip;
  }
}

TEST(HostDialog, MaxPlayerNotes) {
  // The room's limit is the LAN or the online maximum, and the seat count is pulled into 2 up to
  // that limit. With LAN, limit 4 and 6 seats it becomes 4, and the second note points to the 8
  // online seats; with 1 seat online it rises to 2. A limit of 2 leaves no choice, so the row is
  // disabled.
  const struct {
    int lan, max_lan, max_online, seats_before;
    bool disabled;
    int seats_after;
    const char *note, *note2;
  } cases[] = {
      {0, 2, 2, 5, true, 2, "(this game is 2-player)", ""},
      {1, 2, 2, 2, true, 2, "(this game is 2-player)", ""},
      {1, 2, 8, 6, true, 2, "(LAN / Direct IP rooms are 2-player)", "Host online for up to 8 players."},
      {1, 4, 8, 6, false, 4, "(LAN / Direct IP rooms are 4-player)", "Host online for up to 8 players."},
      {0, 4, 8, 1, false, 2, "", ""},
      {0, 4, 1000, 9, false, 8, "", ""},                     // a table answering 1000 still gives at most 8
      {0, 4, 0, 3, true, 2, "(this game is 2-player)", ""},  // 0 falls back to the game's players
  };
  for (const auto &c : cases) {
    // A new Host for each case, because working out the row changes the model's seat count.
    Host h;
    h.o().host_as_lan = (uint8_t)c.lan;
    h.max_lan = c.max_lan;
    h.max_online = c.max_online;
    h.o().seat_count = c.seats_before;
    HostPlayersRow row;
    // Fills the row and also writes the corrected seat count back to the model, which is checked
    // below.
    np_host_players_row(h.m(), &row);
    SCOPED_TRACE(std::to_string(c.lan) + " " + std::to_string(c.max_lan) + " " + std::to_string(c.max_online));
    EXPECT_EQ(row.disabled, c.disabled);
    EXPECT_EQ(h.o().seat_count, c.seats_after);
    EXPECT_STREQ(row.note, c.note);
    EXPECT_STREQ(row.note2, c.note2);
  }
}

TEST(HostDialog, OnlineMovesToTheNextFreePortLanRefuses) {
  int p = free_pair();
  ASSERT_GT(p, 0);
  // Declared outside both blocks, so port p stays taken for the online and for the LAN attempt.
  HeldPort held(p);
  ASSERT_EQ(held.port, p);
  {
    Host h;
    h.o().host_as_lan = 0;
    snprintf(h.o().host_ip, sizeof h.o().host_ip, "127.0.0.1");
    snprintf(h.o().host_port, sizeof h.o().host_port, "%d", p);
    h.o().host_dialog_open = 1;
    h.fake.is_connected = 1;
    // 1 means created and 0 refused; on a refusal the status text says why and is printed with the
    // failure.
    ASSERT_EQ(np_host_create(h.m()), 1) << np_host_create_status();
    EXPECT_EQ(h.created_endpoint, "127.0.0.1:" + std::to_string(p + 1));
    // The port field follows the port really used: p was held, so it now shows p + 1, and the
    // stored endpoint agrees with it.
    EXPECT_STREQ(h.o().host_port, std::to_string(p + 1).c_str());
    EXPECT_STREQ(h.o().lan_endpoint, h.created_endpoint.c_str());
    EXPECT_EQ(h.o().lan_room, 0);  // connected to the server: a server lobby
    EXPECT_EQ(h.o().host_dialog_open, 0);
    EXPECT_EQ(h.created_lan, 0);
    EXPECT_EQ(h.created_seats, 2);
    // The settings go before the create, in this order.
    std::vector<std::string> order;
    // Only the three settings and the create are picked from the log, each cut at its colon, so
    // the check is about their order and not their values.
    for (const auto &c : h.fake.calls)
      if (c.rfind("rollback_set", 0) == 0 || c.rfind("prediction_set", 0) == 0 || c.rfind("input_delay_set", 0) == 0 ||
          c.rfind("create:", 0) == 0)
        order.push_back(c.substr(0, c.find(':')));
    EXPECT_EQ(order, (std::vector<std::string>{"rollback_set", "prediction_set", "input_delay_set", "create"}));
  }
  {
    Host h;
    h.o().host_as_lan = 1;
    snprintf(h.o().host_ip, sizeof h.o().host_ip, "127.0.0.1");
    snprintf(h.o().host_port, sizeof h.o().host_port, "%d", p);
    h.o().host_dialog_open = 1;
    EXPECT_EQ(np_host_create(h.m()), 0);
    std::string want = "Port " + std::to_string(p) + " is already in use. Choose a different port for this LAN lobby.";
    EXPECT_EQ(std::string(np_host_create_status()), want);
    // The refusal comes from the launcher's own look at the port, before the table's create is
    // called. The dialog stays open and the typed port is kept.
    EXPECT_EQ(h.fake.count("create"), 0);
    EXPECT_EQ(h.o().host_dialog_open, 1);
    EXPECT_STREQ(h.o().host_port, std::to_string(p).c_str());
  }
}

TEST(HostDialog, RefusalsKeepTheDialogWithTheirMessage) {
  Host h;
  snprintf(h.o().host_ip, sizeof h.o().host_ip, "127.0.0.1");
  int p = free_pair();
  ASSERT_GT(p, 0);
  snprintf(h.o().host_port, sizeof h.o().host_port, "%d", p);
  h.o().host_as_lan = 1;
  h.o().host_dialog_open = 1;
  // The name is refused through the name_rejected slot, whose answer is name_refused whatever the
  // name is.
  snprintf(h.o().lobby_title, sizeof h.o().lobby_title, "Bad Name");
  h.fake.name_refused = 1;
  EXPECT_EQ(np_host_create(h.m()), 0);
  // A refused name is reported in the dialog's own error field, while the port and create failures
  // below go to the create status.
  EXPECT_STREQ(h.o().host_dialog_error, "That lobby name can't be used. Please rename the lobby.");
  h.fake.name_refused = 0;
  // Port p is free here, so the refusal comes from the table's result. -4 reads differently by
  // room kind: LAN names the port as taken, online says that none near it was free. Other failures
  // share one general sentence.
  const struct {
    int result;
    int lan;
    std::string status;
  } cases[] = {
      {-4, 1, "Port " + std::to_string(p) + " is already in use. Choose a different port for this LAN lobby."},
      {-4, 0, "No free UDP port near " + std::to_string(p) + ". Try again."},
      {-1, 1, "Could not create lobby."},
  };
  for (const auto &c : cases) {
    h.create_result = c.result;
    h.o().host_as_lan = (uint8_t)c.lan;
    // Written again for each case, since an online create may have changed the field to the port
    // it settled on.
    snprintf(h.o().host_port, sizeof h.o().host_port, "%d", p);
    EXPECT_EQ(np_host_create(h.m()), 0);
    EXPECT_EQ(std::string(np_host_create_status()), c.status);
    EXPECT_EQ(h.o().host_dialog_open, 1);
  }
  // An empty name becomes "Netplay Lobby"; a LAN room is a LAN room.
  h.create_result = 0;
  h.o().host_as_lan = 1;
  h.o().lobby_title[0] = 0;
  EXPECT_EQ(np_host_create(h.m()), 1);
  // rfind with position 0 tests for a prefix. What follows the last bar is the password, which
  // this check leaves open.
  EXPECT_EQ(h.fake.calls.back().rfind("create:Netplay Lobby|127.0.0.1:" + std::to_string(p) + "|", 0), 0u)
      << h.fake.calls.back();
  EXPECT_EQ(h.o().lan_room, 1);
  // A create that works also clears the status the refused ones left behind.
  EXPECT_STREQ(np_host_create_status(), "");
}

TEST(HostDialog, DrawnWithOneAddressReadOnlyAndCancelCloses) {
  ImGuiHarness ui;
  Host h;
  h.address("10.0.0.2");
  // With a single local address, the refresh puts that address into the host field.
  np_refresh_host_ip(h.m());
  snprintf(h.o().host_port, sizeof h.o().host_port, "7777");
  h.o().host_dialog_open = 1;
  ui.frame([&] { draw_netplay_host_modal(h.m(), &ui.theme); });
  EXPECT_TRUE(ui.has("np_host_dialog"));
  EXPECT_TRUE(ui.has("np_host_create"));
  EXPECT_STREQ(h.o().host_ip, "10.0.0.2");
  // Port 0 is outside the range, so the same button is now drawn under its disabled probe name.
  snprintf(h.o().host_port, sizeof h.o().host_port, "0");
  ui.frame([&] { draw_netplay_host_modal(h.m(), &ui.theme); });
  EXPECT_TRUE(ui.has("np_host_create_disabled"));
  // The dialog is drawn only while the flag is set. The probes belong to the latest frame, so its
  // name is gone after the next one.
  h.o().host_dialog_open = 0;
  ui.frame([&] { draw_netplay_host_modal(h.m(), &ui.theme); });
  EXPECT_FALSE(ui.has("np_host_dialog"));
}

// ---- Lobby footers ----

TEST(LobbyFooter, PlayEnableAndTheFirstReason) {
  // The reasons have a fixed order and the first that holds is shown. Each row down to the null
  // one removes the reason of the row before it: with two seated, cannot_launch still hides the
  // missing files and the waiting players. A null reason means PLAY can be pressed.
  const struct {
    int seated;
    bool cannot;
    int local_missing, waiting, files_waiting;
    const char *reason;
  } cases[] = {
      {1, true, 1, 1, 1, "Waiting for another player to join"},
      {2, true, 1, 1, 1, "Select your copy of the game first"},
      {2, false, 1, 1, 1, "Select the files this lobby's mods need first"},
      {2, false, 0, 1, 1, "Waiting for every player to be ready (their copy of the game, or this lobby's mods)"},
      {2, false, 0, 0, 1, "Waiting for every player to select the files this lobby's mods need"},
      {2, false, 0, 0, 0, nullptr},
      {4, false, 0, 0, 0, nullptr},
  };
  for (const auto &c : cases) {
    LobbySnapshot s{};
    s.players_seated = c.seated;
    s.cannot_launch = c.cannot;
    s.local_missing_count = c.local_missing;
    s.waiting_count = c.waiting;
    s.files_waiting_count = c.files_waiting;
    const char *got = lobby_play_blocker(&s);
    // EXPECT_STREQ takes two null pointers as equal, so the rows without a reason need no case of
    // their own.
    EXPECT_STREQ(got, c.reason);
  }
}

// A guest's room footer waits for the host's start only while one of the room's rows is its
// own; a guest that is not seated (re-joining after a match) waits for a seat instead, as the
// room's rows and message say. The script's status line says the same.
TEST(LobbyFooter, AGuestWithoutASeatWaitsForOne) {
  // is_host stays 0 in this Host, so the footer is drawn as a guest's until the last check turns
  // it on.
  Host h;
  h.in_lobby = 1;
  h.m()->view = LAUNCHER_VIEW_LOBBY;
  h.m()->rom_loaded = 1;  // a usable game image: no "Select ROM..." in the footer
  snprintf(h.m()->rom_path, sizeof h.m()->rom_path, "/roms/zorvan4.nes");
  snprintf(h.m()->rom_size_text, sizeof h.m()->rom_size_text, "0.25 MB (2 Mbit)");
  h.m()->rom_verdict = LAUNCHER_VERDICT_VERIFIED;
  // A seat is the guest's own only when its row is marked local. The second room has an open seat
  // with no name and the third has no second row; neither has a local row, so both wait for a
  // seat.
  const struct {
    std::vector<VorelLauncherCNetplayMember> rows;
    const char *probe, *note;
  } cases[] = {
      {{member(0, "Alice", 0, -1), member(1, "Bob", 1, -1)}, "np_footer_waiting", "Waiting for the host to start"},
      {{member(0, "Alice", 0, -1), member(1, "", 0, -1)}, "np_footer_waiting_seat", "Waiting for a seat in the room"},
      {{member(0, "Alice", 0, -1)}, "np_footer_waiting_seat", "Waiting for a seat in the room"},
  };
  for (const auto &c : cases) {
    h.fake.members = c.rows;
    h.fake.members[0].is_host = 1;
    ImGuiHarness ui(1100, 300);
    ui.frame([&] { draw_lobby_footer(h.m(), &ui.theme); });
    EXPECT_TRUE(ui.has(c.probe)) << c.note;
    // The two notes exclude each other, so the other probe must be absent from the same frame.
    EXPECT_FALSE(ui.has(strcmp(c.probe, "np_footer_waiting") == 0 ? "np_footer_waiting_seat" : "np_footer_waiting"))
        << c.note;
    // The status command prints its line to stderr, so the capture has to start before the command
    // runs.
    testing::internal::CaptureStderr();
    EXPECT_EQ(np_debug_lan_command(h.m(), "status"), 1);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind(std::string("[dbg] netplay-status note=") + c.note, 0), 0u) << said;
  }
  h.is_host = 1;  // the host has PLAY, no note
  testing::internal::CaptureStderr();
  EXPECT_EQ(np_debug_lan_command(h.m(), "status"), 1);
  // The space after the dash closes the field, so only a bare dash passes as no note.
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("[dbg] netplay-status note=- ", 0), 0u);
}

// Covers both ways through the Host Lobby press: without a player name the name dialog opens
// instead of the host dialog, and with one the host dialog opens with fresh fields. Mode 2 is
// online and mode 1 is LAN.
TEST(LobbyFooter, HostLobbyWithoutANameOpensThePlayerDialog) {
  Host h;
  h.o().player_name[0] = 0;
  h.o().netplay_mode = 2;
  lobby_footer_host_lobby(h.m());
  EXPECT_EQ(h.o().name_dialog_open, 1);
  EXPECT_EQ(h.o().host_dialog_open, 0);
  h.o().name_dialog_open = 0;
  snprintf(h.o().player_name, sizeof h.o().player_name, "Rin");
  h.o().lobby_title[0] = 0;
  // A password from an earlier lobby must not carry over into the new one, so the press has to
  // empty it.
  snprintf(h.o().lobby_password, sizeof h.o().lobby_password, "old");
  h.o().netplay_mode = 1;
  lobby_footer_host_lobby(h.m());
  EXPECT_EQ(h.o().host_dialog_open, 1);
  EXPECT_EQ(h.o().host_as_lan, 1);
  // The empty title is filled from the player's name, "Rin" giving "Rin's Lobby".
  EXPECT_STREQ(h.o().lobby_title, "Rin's Lobby");
  EXPECT_STREQ(h.o().lobby_password, "");
  EXPECT_EQ(h.fake.count("connect") + h.fake.count("request_list"), 0);  // LAN: no server
}

TEST(LobbyFooter, RefreshLeaveAndAutomatchTips) {
  Host h;
  h.o().netplay_mode = 1;
  // A chosen row that the refresh has to drop; -1 afterwards means that nothing is selected.
  h.o().lobby_selected = 3;
  snprintf(h.o().status, sizeof h.o().status, "old");
  lobby_footer_refresh(h.m());
  EXPECT_EQ(h.fake.count("list_scope_set:1"), 1);
  EXPECT_EQ(h.fake.count("request_list"), 1);
  EXPECT_EQ(h.o().lobby_selected, -1);
  EXPECT_STREQ(h.o().status, "");
  EXPECT_EQ(h.o().lobby_listed, 1);
  // Puts the model into a LAN room, so that each value the leave has to reset starts out different
  // from its reset value.
  h.o().lan_room = 1;
  h.o().room_max_players = 2;
  h.m()->view = LAUNCHER_VIEW_LOBBY;
  lobby_footer_leave(h.m());
  EXPECT_EQ(h.fake.count("leave"), 1);
  EXPECT_EQ(h.m()->view, LAUNCHER_VIEW_NETPLAY);
  EXPECT_EQ(h.o().lan_room, 0);
  EXPECT_EQ(h.o().room_max_players, 0);
  EXPECT_EQ(h.o().lobby_listed, 0);
  // The checks run in this order: support in the build, the server's offer, then the state. States
  // 2 and 3 block the button until the offer is settled. In state 1 the button stays enabled, as a
  // press leaves the queue, and the pool count only changes the tip.
  const struct {
    bool supported, offered;
    int state, pool;
    bool enabled;
    const char *tip;
  } cases[] = {
      {false, false, 0, 0, false, "This build has no automatch support yet"},
      {true, false, 0, 0, false, "This lobby server does not offer automatch"},
      {true, true, 2, 0, false, "Answer the match offer to continue"},
      {true, true, 3, 0, false, "Answer the match offer to continue"},
      {true, true, 1, 0, true, "Nobody else is waiting yet - click to leave"},
      {true, true, 1, 2, true, "Others are waiting in this queue - click to leave"},
      {true, true, 0, 0, true, "Queue for a match against anyone else waiting"},
  };
  for (const auto &c : cases) {
    AutomatchFooterState a{c.supported, c.offered, c.state, 0, c.pool};
    EXPECT_EQ(lobby_footer_automatch_enabled(a), c.enabled) << c.tip;
    EXPECT_STREQ(lobby_footer_automatch_tip(a), c.tip);
  }
  // The press: queued cancels, two queues open the choice, one joins the default queue.
  AutomatchFooterState queued{true, true, 1, 5, 0}, idle{true, true, 0, 0, 0};
  lobby_footer_automatch_press(h.m(), queued);
  EXPECT_EQ(h.fake.count("automatch_cancel"), 1);
  h.rulesets = 2;
  lobby_footer_automatch_press(h.m(), idle);
  EXPECT_EQ(h.o().automatch_dialog_open, 1);
  h.rulesets = 1;
  lobby_footer_automatch_press(h.m(), idle);
  EXPECT_EQ(h.fake.calls.back(), "automatch_queue:");
}

TEST(LobbyFooter, BrowserCollapsesIntoActionsBelow708Units) {
  Host h;
  h.m()->view = LAUNCHER_VIEW_NETPLAY;
  h.o().netplay_mode = 2;
  // 708 is the edge itself: the footer collapses only when the width is less than the full width,
  // so 700 shows the single actions button and 708 the full row.
  for (float width : {700.0f, 708.0f}) {
    // The window's padding (8 on each side) comes off the display width.
    ImGuiHarness ui(width + 16, 300);
    ui.frame([&] { draw_lobby_footer(h.m(), &ui.theme); });
    bool narrow = width < kLobbyFooterFullWidth;
    EXPECT_EQ(ui.has("np_footer_actions"), narrow) << width;
    EXPECT_EQ(ui.has("np_footer_host"), !narrow) << width;
    EXPECT_EQ(ui.has("np_footer_automatch"), !narrow) << width;
  }
}

// ---- Automatch ----

TEST(Automatch, MatchFoundOnceCountdownColoursAndAccept) {
  ImGuiHarness ui;
  Host h;
  h.automatch_state = 2;
  h.found_ok = 1;
  // The fill also overwrites the number fields, so those used below are set after it. Every text
  // has to be read within its array's size, because no zero byte ends it.
  memset(&h.found, 'A', sizeof h.found);  // texts without terminators
  h.found.rtt_ms = -1;
  // Six seconds still has the normal countdown and five the warning one, so the two frames sit on
  // either side of the change.
  h.found.accept_secs_left = 6;
  ui.frame([&] { draw_netplay_automatch_modal(h.m(), &ui.theme); });
  EXPECT_TRUE(ui.has("np_match_found"));
  EXPECT_TRUE(ui.has("np_match_countdown_text_6"));
  // Remembers that this offer's dialog has been opened. It has to fall back to 0 when the offer
  // ends, or the next offer would not open the dialog again.
  EXPECT_EQ(h.o().match_found_shown, 1);
  h.found.accept_secs_left = 5;
  ui.frame([&] { draw_netplay_automatch_modal(h.m(), &ui.theme); });
  EXPECT_TRUE(ui.has("np_match_countdown_warn_5"));
  // Accepted: waiting for the other player, no buttons.
  h.automatch_state = 3;
  ui.frame([&] { draw_netplay_automatch_modal(h.m(), &ui.theme); });
  EXPECT_TRUE(ui.has("np_match_found"));
  EXPECT_FALSE(ui.has("np_match_accept"));
  // The offer ends: the dialog closes and the next offer opens it again.
  h.automatch_state = 1;
  ui.frame([&] { draw_netplay_automatch_modal(h.m(), &ui.theme); });
  EXPECT_FALSE(ui.has("np_match_found"));
  EXPECT_EQ(h.o().match_found_shown, 0);
  h.automatch_state = 2;
  // State 2 alone opens the dialog. Without a row there are no seconds to show, so the countdown
  // is left out.
  h.found_ok = 0;  // no row: "An opponent is ready." and the buttons
  ui.frame([&] { draw_netplay_automatch_modal(h.m(), &ui.theme); });
  EXPECT_TRUE(ui.has("np_match_found"));
  EXPECT_TRUE(ui.has("np_match_accept"));
  EXPECT_FALSE(ui.has("np_match_countdown_text_6"));
}

// The offer names the opponent's "@handle" when the server gave one, and the queue by its label
// (its id when the server gave no label).
TEST(Automatch, MatchFoundShowsTheHandleAndTheQueueLabel) {
  // The label wins over the id: "Duel" is shown when there is one, "duel" when the label is empty,
  // and no queue line when both are. An empty handle draws no handle line.
  const struct {
    const char *handle, *label, *ruleset;
    const char *handle_probe, *queue_probe;  // null: not drawn
  } cases[] = {
      {"rival_7", "Duel", "duel", "np_match_handle_rival_7", "np_match_queue_Duel"},
      {"", "Duel", "duel", nullptr, "np_match_queue_Duel"},
      {"rival_7", "", "duel", "np_match_handle_rival_7", "np_match_queue_duel"},
      {"", "", "", nullptr, nullptr},
  };
  for (const auto &c : cases) {
    ImGuiHarness ui;
    Host h;
    h.automatch_state = 2;
    h.found_ok = 1;
    snprintf(h.found.opponent, sizeof h.found.opponent, "Mika");
    snprintf(h.found.opponent_handle, sizeof h.found.opponent_handle, "%s", c.handle);
    snprintf(h.found.queue_label, sizeof h.found.queue_label, "%s", c.label);
    snprintf(h.found.ruleset_id, sizeof h.found.ruleset_id, "%s", c.ruleset);
    h.found.rtt_ms = 40;
    h.found.accept_secs_left = 9;
    ui.frame([&] { draw_netplay_automatch_modal(h.m(), &ui.theme); });
    ASSERT_TRUE(ui.has("np_match_found"));
    bool any_handle = false, any_queue = false;
    // The probes are searched by prefix, so a line drawn with an unexpected or empty text is
    // caught too; asking for one exact name would miss it.
    for (const auto &probe : screens_test::probed()) {
      any_handle |= probe.first.rfind("np_match_handle_", 0) == 0;
      any_queue |= probe.first.rfind("np_match_queue_", 0) == 0;
    }
    EXPECT_EQ(any_handle, c.handle_probe != nullptr) << c.handle;
    EXPECT_EQ(any_queue, c.queue_probe != nullptr) << c.label;
    if (c.handle_probe) {
      EXPECT_TRUE(ui.has(c.handle_probe)) << c.handle_probe;
    }
    if (c.queue_probe) {
      EXPECT_TRUE(ui.has(c.queue_probe)) << c.queue_probe;
    }
  }
}

TEST(Automatch, QueueChoiceRowsAndJoinOutcomes) {
  ImGuiHarness ui;
  Host h;
  h.rulesets = 2;
  // The queue names have no zero byte at the end, so the rows must be drawn from length-limited
  // text.
  memset(&h.ruleset, 'B', sizeof h.ruleset);  // no terminators anywhere
  h.o().automatch_dialog_open = 1;
  ui.frame([&] { draw_netplay_automatch_modal(h.m(), &ui.theme); });
  EXPECT_TRUE(ui.has("np_automatch_dialog"));
  EXPECT_TRUE(ui.has("np_automatch_queue_1"));
  // Joining: success empties the status line; a refusal shows the server's text or ours.
  snprintf(h.o().status, sizeof h.o().status, "old");
  np_automatch_queue(h.m(), "duel");
  EXPECT_STREQ(h.o().status, "");
  h.fake.start_result = -1;
  // No server text is set yet, so the launcher's own sentence is shown; the next press has one and
  // shows that instead.
  np_automatch_queue(h.m(), "duel");
  EXPECT_STREQ(h.o().status, "Could not join the automatch queue.");
  h.fake.automatch_text = "Turn off sim-affecting mods to queue";
  np_automatch_queue(h.m(), "duel");
  EXPECT_STREQ(h.o().status, "Turn off sim-affecting mods to queue");
  // With no queues the dialog may stay open but has no rows to draw.
  h.rulesets = 0;
  ui.frame([&] { draw_netplay_automatch_modal(h.m(), &ui.theme); });
  EXPECT_FALSE(ui.has("np_automatch_queue_0"));
  h.o().automatch_dialog_open = 0;
  ui.frame([&] { draw_netplay_automatch_modal(h.m(), &ui.theme); });
  EXPECT_FALSE(ui.has("np_automatch_dialog"));
}

// ---- Script commands ----

TEST(ScriptCommands, RefusedCommands) {
  // A script command answers 1 when done, 0 when it has to be tried again later, and -1 when
  // refused. This test is about the -1 cases and about what they must leave unchanged.
  Host h;
  h.in_lobby = 1;
  // Numbers are refused just outside their range (1 and 5 players, 0 and 65 chat lines, 60001 ms),
  // when empty, and with trailing text. A join needs both the room's address and the bind address,
  // separated by a comma.
  const char *refused[] = {"wait-players=5",     "wait-players=1", "wait-players=3x", "wait-players=",
                           "wait-chat=0",        "wait-chat=65",   "wait-chat=",      "join=127.0.0.1:7777",
                           "join=,0.0.0.0:7790", "wait-rtt=60001", "wait-rtt=-1",     "bogus",
                           "panel=chat",         "play=1"};
  // After the loop no join may be in the log, so a badly formed one is refused before the table is
  // asked.
  for (const char *c : refused) EXPECT_EQ(np_debug_lan_command(h.m(), c), -1) << c;
  EXPECT_EQ(h.fake.count("join"), 0);
  // "chat=" only in a LAN / Direct IP room.
  h.o().lan_room = 0;
  EXPECT_EQ(np_debug_lan_command(h.m(), "chat=hi"), -1);
  h.o().lan_room = 1;
  EXPECT_EQ(np_debug_lan_command(h.m(), "chat=hi"), 1);
  EXPECT_EQ(h.fake.calls.back(), "chat_send:hi");
  // "leave" outside a room is refused and changes nothing.
  h.in_lobby = 0;
  // The view and the two flags are set so that a leave which went ahead would visibly reset them.
  h.m()->view = LAUNCHER_VIEW_NETPLAY;
  h.o().lobby_listed = 1;
  EXPECT_EQ(np_debug_lan_command(h.m(), "leave"), -1);
  EXPECT_EQ(h.fake.count("leave"), 0);
  EXPECT_EQ(h.o().lan_room, 1);
  EXPECT_EQ(h.o().lobby_listed, 1);
  // Without a table or a command everything is refused; every handled command pumps first.
  EXPECT_EQ(np_debug_lan_command(h.m(), nullptr), -1);
  // A lower bound is enough here: the commands above add up to well over ten, and the check need
  // not say which refused ones pump.
  EXPECT_GT(h.fake.count("pump"), 10);
  // The table is still in place, but with the lobby marked unavailable the command is refused all
  // the same. A null model is refused too.
  h.m()->lobby_available = 0;
  EXPECT_EQ(np_debug_lan_command(h.m(), "wait-start"), -1);
  EXPECT_EQ(np_debug_lan_command(nullptr, "wait-start"), -1);
}

TEST(ScriptCommands, WaitsAndNumbers) {
  Host h;
  h.in_lobby = 1;
  h.fake.members = {member(0, "Host", 1, -1), member(1, "Guest", 0, -1), member(2, "Third", 0, -1)};
  // The count has to match exactly, so three players do not satisfy a wait for two.
  EXPECT_EQ(np_debug_lan_command(h.m(), "wait-players=2"), 0);  // three present
  EXPECT_EQ(np_debug_lan_command(h.m(), "wait-players=3"), 1);
  h.fake.members[2].member_name[0] = 0;  // an open seat is no player
  EXPECT_EQ(np_debug_lan_command(h.m(), "wait-players=3"), 0);
  EXPECT_EQ(np_debug_lan_command(h.m(), "wait-players=2"), 1);
  h.fake.members[2] = member(2, "Third", 0, -1);
  EXPECT_EQ(np_debug_lan_command(h.m(), "wait-rtt=0"), 0);  // no latency known yet
  // A latency of 0 is a known value, unlike -1, so the wait for 0 is done while the wait for 10 is
  // not: the number is the least latency accepted. The third member is still at -1, so one remote
  // member is enough.
  h.fake.members[1].latency_ms = 0;
  EXPECT_EQ(np_debug_lan_command(h.m(), "wait-rtt=0"), 1);
  EXPECT_EQ(np_debug_lan_command(h.m(), "wait-rtt=10"), 0);
  h.fake.members = {member(0, "Host", 1, 50)};  // only the local member: never done
  EXPECT_EQ(np_debug_lan_command(h.m(), "wait-rtt=0"), 0);
  h.fake.chat.resize(2);
  EXPECT_EQ(np_debug_lan_command(h.m(), "wait-chat=3"), 0);
  EXPECT_EQ(np_debug_lan_command(h.m(), "wait-chat=2"), 1);
  EXPECT_EQ(np_debug_lan_command(h.m(), "wait-start"), 0);
  h.in_lobby = 0;
  // Outside a room this answers 0 and not -1, so a script may give the command before the room
  // exists.
  EXPECT_EQ(np_debug_lan_command(h.m(), "play"), 0);  // no room yet
  // Digits only, with both ends of the range included: 64 passes for 1 to 64 and 65 does not.
  // "007" is 7, "+3" is refused for its sign, and the twenty digit number must be refused and not
  // overflow.
  const struct {
    const char *text;
    int lo, hi, ok, value;
  } numbers[] = {{"3x", 2, 4, 0, 0},
                 {"", 1, 64, 0, 0},
                 {"65", 1, 64, 0, 0},
                 {"64", 1, 64, 1, 64},
                 {"007", 0, 10, 1, 7},
                 {"+3", 0, 10, 0, 0},
                 {"99999999999999999999", 0, 60000, 0, 0}};
  for (const auto &n : numbers) {
    // Starts at -1, so the check below also shows that a refused text leaves the result untouched.
    int v = -1;
    EXPECT_EQ(np_debug_number(n.text, n.lo, n.hi, &v), n.ok) << n.text;
    EXPECT_EQ(v, n.ok ? n.value : -1) << n.text;
  }
}

TEST(ScriptCommands, SettingsDialogAsThePlayerLeftIt) {
  ImGuiHarness ui(1100, 880);
  Host h;
  h.in_lobby = 1;
  h.is_host = 1;
  h.o().lan_room = 1;
  snprintf(h.o().lan_endpoint, sizeof h.o().lan_endpoint, "127.0.0.1:7777");
  h.m()->rom_loaded = 1;  // a usable game image: no "Game ROM needed" dialog first
  snprintf(h.m()->rom_path, sizeof h.m()->rom_path, "/roms/zorvan4.nes");
  snprintf(h.m()->rom_size_text, sizeof h.m()->rom_size_text, "0.25 MB (2 Mbit)");
  h.m()->rom_verdict = LAUNCHER_VERDICT_VERIFIED;
  // The room screen keeps state outside the model, so it is cleared before the first draw or an
  // earlier test's state would remain.
  lobby_room_reset();
  ui.frame([&] { draw_lobby(h.m(), &ui.theme); });
  // The settings command checks and does not wait: a dialog that is not in the state asked for
  // gives -1 at once and not 0.
  EXPECT_EQ(np_debug_lan_command(h.m(), "settings=open"), -1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(np_debug_lan_command(h.m(), "settings=closed"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[dbg] netplay-settings open=0 lan=1 address=127.0.0.1 port=7777 public=\n");
  // The flag alone is not enough: the dialog has to be drawn.
  h.o().lobby_settings_open = 1;
  EXPECT_EQ(np_debug_lan_command(h.m(), "settings=open"), -1);
  ui.frame([&] { draw_lobby(h.m(), &ui.theme); });
  testing::internal::CaptureStderr();
  EXPECT_EQ(np_debug_lan_command(h.m(), "settings=open"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[dbg] netplay-settings open=1 lan=1 address=127.0.0.1 port=7777 public=Unavailable\n");
  EXPECT_EQ(np_debug_lan_command(h.m(), "settings=closed"), -1);
  // The word must match exactly, so another case or a trailing space is refused.
  for (const char *bad : {"settings=", "settings=Open", "settings=open ", "settings=shut"})
    EXPECT_EQ(np_debug_lan_command(h.m(), bad), -1) << bad;
  // The dialog is still marked open and was drawn, so leaving the room is the only change that can
  // turn the answer to -1.
  h.in_lobby = 0;
  EXPECT_EQ(np_debug_lan_command(h.m(), "settings=open"), -1);  // outside a room
}

TEST(ScriptCommands, HostAndJoinLanRooms) {
  Host h;
  // The host command checks a real UDP port, so the test needs one that is free.
  int p = free_pair();
  ASSERT_GT(p, 0);
  std::string endpoint = "127.0.0.1:" + std::to_string(p);
  EXPECT_EQ(np_debug_lan_command(h.m(), ("host=" + endpoint).c_str()), 1);
  EXPECT_EQ(h.created_lan, 1);
  EXPECT_EQ(h.created_endpoint, endpoint);
  EXPECT_EQ(h.o().lan_room, 1);
  EXPECT_EQ(h.o().host_as_lan, 1);
  EXPECT_STREQ(h.o().lan_endpoint, endpoint.c_str());
  EXPECT_EQ(h.fake.count("create"), 1);
  // The script's room has a fixed title, and nothing follows the last bar because it has no
  // password.
  EXPECT_EQ(h.fake.calls.back(), "create:Native LAN check|" + endpoint + "|");
  {
    // Holds the port just for this block; the socket closes at its end. The same command that
    // worked above is now refused and does not move to p + 1.
    HeldPort held(p);
    ASSERT_EQ(held.port, p);
    EXPECT_EQ(np_debug_lan_command(h.m(), ("host=" + endpoint).c_str()), -1);  // no port search here
  }
  // An endpoint of 120 characters has to be refused as a whole and not cut to fit.
  std::string long_endpoint(120, '1');
  EXPECT_EQ(np_debug_lan_command(h.m(), ("host=" + long_endpoint).c_str()), -1);
  h.o().lan_room = 0;
  EXPECT_EQ(np_debug_lan_command(h.m(), "join=127.0.0.1:7777,0.0.0.0:7790"), 1);
  // The part before the comma becomes the lobby id with "lan:" in front, the password between the
  // bars is empty, and the part after the comma is the bind address.
  EXPECT_EQ(h.fake.calls.back(), "join:lan:127.0.0.1:7777||0.0.0.0:7790");
  EXPECT_EQ(h.o().lan_room, 1);
  EXPECT_STREQ(h.o().lan_endpoint, "127.0.0.1:7777");
  // A negative join result from the table makes the command answer -1, though its text is well
  // formed.
  h.fake.join_result = -3;
  EXPECT_EQ(np_debug_lan_command(h.m(), "join=127.0.0.1:7777,0.0.0.0:7790"), -1);
  std::string long_bind = "join=127.0.0.1:7777," + std::string(64, '9');
  EXPECT_EQ(np_debug_lan_command(h.m(), long_bind.c_str()), -1);
}

}  // namespace
