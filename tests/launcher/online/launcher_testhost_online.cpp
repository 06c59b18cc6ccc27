// The launcher test host with the real netplay host and lobby client, run against the test
// lobby server on 127.0.0.1 (its port is the second argument). The sign-in page "opens" by a
// GET of the consent page the server names, made when the director says so. A director on the
// host frame hook walks the online entry screens like a player would: it clicks where the
// screens' layout probe says a control is (through the UI script's "click:" and "text:"
// commands), asks the server's control API to inject chat lines and error codes or to drop
// the connection, takes screenshots into the folder (first argument), and writes one
// "[online] ..." line per observation to standard error. Every step has a deadline; a step
// that runs out writes "[online] FAIL <step>" and closes the launcher. The third argument picks
// the walk: "tour" (the default), "signin" (sign in and stop), "saved" (a saved sign-in that
// the server answers slowly), "nobrowser" (a sign-in without a browser, then Retry), "room" (a guest and then a host in
// a lobby room), "hosting" (hosting and automatch; the fourth argument is the port the test holds), or "modhost" and
// "modguest" (the two sides of a room's mods, each with the real mod runtime).
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <SDL.h>

#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/launcher_api.h"
#include "launcher/launcher_model.h"
#include "launcher/vorel_moderation.h"
#include "launcher/launcher_udp_port.h"
#include "launcher/screens/frame/launcher_main_loop.h"
#include "launcher/screens/online/online_host.h"
#include "launcher/screens/online/lobby_room.h"
#include "launcher/screens/online/online_screens.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/shell/launcher_debug.h"
#include "launcher_fixture.h"
#include "mods/nes/mod_runtime.h"
#include "online/online_host_setup.h"
#include "net/lobby/vnet_lobby_client.h"
#include "net/link/vnet_platform.h"
#include "netplay/nes_host_lobby.h"
#include "netplay/vorel_netplay_host.h"
#include "platform/pl_digest.h"
#include "support/netpeer_http.h"

namespace {

std::string g_dir;
int g_port = 0;
std::mutex g_url_lock;
std::string g_consent_path;  // path of the consent page the sign-in asked to open

// The browser: remembers the page; the director fetches it. Only the test server's own
// address is accepted.
bool g_browser_broken = false;  // the "nobrowser" walk: no browser can be launched until Retry
int open_url(const char *url, void *) {
  if (g_browser_broken) return 0;
  std::string page = online_setup::server_page(url, g_port);
  if (page.empty()) return 0;
  std::lock_guard<std::mutex> lock(g_url_lock);
  g_consent_path = page;
  return 1;
}

struct Box {
  float x0, y0, x1, y1;
};
std::map<std::string, Box> g_probes;  // this frame's layout probes
// Every probe some frame has shown since the walk began: a state that lasts about a second
// (a countdown's number) may fall between the steps' frames on a loaded machine, where frames
// come slowly and several pass while a step waits out its quiet frames.
std::set<std::string> g_ever_shown;

void record_probe(const char *name, const ImVec2 &a, const ImVec2 &b) { g_probes[name] = Box{a.x, a.y, b.x, b.y}; }

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fputs("[online] ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
  fflush(stderr);
}

std::string json_string(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// One step of the walk: run() is called every frame after drawing until it returns true.
struct Step {
  const char *name;
  double seconds;  // deadline on an unloaded machine (kDeadlineScale times that is allowed)
  std::function<bool(LauncherModel *)> run;
};

// A step's deadline only says when to give up: a loaded machine, several times slower than
// an idle one, gets this many times the time of each step.
constexpr double kDeadlineScale = 6.0;

struct Director {
  std::vector<Step> steps;
  size_t at = 0;
  double started = 0;
  int frames_in_step = 0;
  int quiet = 0;  // frames to let pass before the next step runs
  std::string last_status;
  const VorelLauncherCNetplayCallbacks *cb = nullptr;

  // One command of the UI script; the long wait behind it keeps the script (and so the
  // launcher) from ending until the next command replaces it.
  void script(const std::string &text) { launcher_debug_init_script((text + ";wait:1000000").c_str()); }
  bool click(const char *probe, int button = 1, float dx = -1) {
    auto it = g_probes.find(probe);
    if (it == g_probes.end()) return false;
    const Box &b = it->second;
    float x = dx >= 0 ? b.x0 + dx : (b.x0 + b.x1) * 0.5f;
    char cmd[96];
    snprintf(cmd, sizeof cmd, "click:%d,%d,%d", (int)x, (int)((b.y0 + b.y1) * 0.5f), button);
    script(cmd);
    quiet = 3;
    return true;
  }
  void shot(const char *name) {
    script("shot:" + g_dir + "/" + name);
    quiet = 2;
  }
  void frame(LauncherModel *m) {
    if (m->online.status != last_status) {
      last_status = m->online.status;
      say("status: %s", last_status.c_str());
    }
    if (at >= steps.size()) return;
    double now = vnet_os_monotonic_ms() / 1000.0;
    if (frames_in_step == 0) started = now;
    frames_in_step++;
    if (quiet > 0) {
      quiet--;
      return;
    }
    if (steps[at].run(m)) {
      at++;
      frames_in_step = 0;
      if (at == steps.size()) {
        say("done");
        m->action = 2;
      }
    } else if (now - started > steps[at].seconds * kDeadlineScale) {
      say("FAIL %s (view %d)", steps[at].name, m->view);
      at = steps.size();
      m->action = 2;
    }
  }
};

Director g_director;

void inject(const std::string &json) {
  const char *pid = vnet_lobby_player_id();
  std::string body = "{\"player_id\":" + json_string(pid ? pid : "") + ",\"json\":" + json + "}";
  int status = 0;
  netpeer_http(g_port, "POST", "/test/inject", body, &status);
  say("inject %d", status);
}

int g_list_requests = 0;  // the launcher's calls of request_list

int find_row(const VorelLauncherCNetplayCallbacks *cb, const char *name) {
  int n = cb->list_count(cb->user);
  for (int i = 0; i < n; i++) {
    VorelLauncherCNetplayRoom row{};
    if (cb->list_get(cb->user, i, &row) && strcmp(row.name, name) == 0) return i;
  }
  return -1;
}

int server_chat_line_seq(const VorelLauncherCNetplayCallbacks *cb, const char *mid) {
  int n = cb->server_chat_count(cb->user);
  for (int i = 0; i < n; i++) {
    VorelLauncherCNetplayChat row{};
    if (cb->server_chat_get(cb->user, i, &row) && strcmp(row.message_id, mid) == 0) return row.sequence;
  }
  return -1;
}

void build_tour(Director &d) {
  auto &s = d.steps;
  auto *cb = &d.cb;
  static int waited = 0;
  s.push_back({"mode page", 10, [&d](LauncherModel *m) {
                 vorel_moderation_load(g_dir.c_str());
                 vorel_moderation_set("acct-ignored", "Spammer", VOREL_MODERATION_IGNORED);
                 launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY_MODE);
                 d.quiet = 10;
                 return true;
               }});
  s.push_back({"mode shot", 10, [&d](LauncherModel *m) {
                 bool on = false;
                 const char *text = np_online_card(m, &on);
                 say("mode: view=%d online card enabled=%d text=%s", m->view, on ? 1 : 0, text);
                 d.shot("mode.png");
                 return true;
               }});
  s.push_back({"click lan", 10, [&d](LauncherModel *) { return d.click("np_card_lan"); }});
  s.push_back({"lan browser", 10, [](LauncherModel *m) {
                 if (m->view != LAUNCHER_VIEW_NETPLAY || !m->online.name_dialog_open) return false;
                 say("lan: view=%d mode=%d dialog=%d prompted=%d", m->view, m->online.netplay_mode,
                     m->online.name_dialog_open, m->online.player_dialog_prompted);
                 return true;
               }});
  s.push_back({"name field", 10, [&d](LauncherModel *) { return d.click("np_player_field"); }});
  s.push_back({"type name", 10, [&d](LauncherModel *) {
                 d.script("text:Rin");
                 d.quiet = 3;
                 return true;
               }});
  s.push_back({"save name", 10, [&d](LauncherModel *) { return d.click("np_player_save"); }});
  s.push_back({"name saved", 10, [](LauncherModel *m) {
                 if (m->online.name_dialog_open || strcmp(m->online.player_name, "Rin") != 0) return false;
                 say("name: %s lobby=%s", m->online.player_name, m->online.lobby_title);
                 waited = 0;
                 return true;
               }});
  s.push_back({"dialog stays closed", 10, [](LauncherModel *m) {
                 if (m->online.name_dialog_open) say("dialog reopened");
                 if (++waited < 20) return false;
                 say("dialog closed after 20 frames: %d", m->online.name_dialog_open ? 0 : 1);
                 return true;
               }});
  s.push_back({"back to mode", 10, [&d](LauncherModel *m) {
                 launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY_MODE);
                 d.quiet = 5;
                 return true;
               }});
  s.push_back({"click online", 10, [&d](LauncherModel *) { return d.click("np_card_online"); }});
  s.push_back({"sign-in page", 10, [](LauncherModel *m) {
                 if (m->view != LAUNCHER_VIEW_SIGN_IN) return false;
                 say("sign-in page: view=%d", m->view);
                 return true;
               }});
  s.push_back({"begin sign-in", 10, [&d](LauncherModel *) { return d.click("np_signin_begin"); }});
  s.push_back({"waiting", 15, [&d, cb](LauncherModel *) {
                 std::lock_guard<std::mutex> lock(g_url_lock);
                 if (g_consent_path.empty() || (*cb)->account_state((*cb)->user) != 1) return false;
                 say("sign-in waiting: state=1 consent=%s", g_consent_path.substr(0, 20).c_str());
                 d.quiet = 10;
                 return true;
               }});
  s.push_back({"waiting shot", 10, [&d](LauncherModel *) {
                 d.shot("signin_waiting.png");
                 return true;
               }});
  s.push_back({"consent", 10, [](LauncherModel *) {
                 std::string path;
                 {
                   std::lock_guard<std::mutex> lock(g_url_lock);
                   path = g_consent_path;
                 }
                 int status = 0;
                 netpeer_http(g_port, "GET", path, "", &status);
                 say("consent page: %d", status);
                 return true;
               }});
  s.push_back({"browser", 20, [](LauncherModel *m) {
                 if (m->view != LAUNCHER_VIEW_NETPLAY) return false;
                 say("browser: mode=%d status=%s", m->online.netplay_mode, m->online.status);
                 return true;
               }});
  s.push_back({"connected", 20, [cb](LauncherModel *m) {
                 if (!(*cb)->connected((*cb)->user) || m->online.status[0]) return false;
                 say("connected: status cleared");
                 return true;
               }});
  s.push_back({"lobbies", 20, [cb](LauncherModel *m) {
                 int friends = find_row(*cb, "Friends Room"), locked = find_row(*cb, "Locked Room");
                 if (friends < 0 || locked < 0 || (*cb)->online_count((*cb)->user) < 3) return false;
                 for (int i : {friends, locked}) {
                   VorelLauncherCNetplayRoom row{};
                   (*cb)->list_get((*cb)->user, i, &row);
                   say("lobby: %s players=%d/%d locked=%d country=%s latency=%d", row.name, row.players, row.seats,
                       row.has_password, row.country, row.latency_ms);
                 }
                 say("players online: %d", (*cb)->online_count((*cb)->user));
                 (void)m;
                 return true;
               }});
  // The browser stays shown: a room another player opens now appears by itself (the server's
  // lobby_list), with no list asked for meanwhile.
  s.push_back({"late lobby", 30, [cb](LauncherModel *) {
                 static bool flagged = false;
                 static int lists_before = -1;
                 if (!flagged) {
                   lists_before = g_list_requests;
                   if (FILE *f = fopen((g_dir + "/browser_listed").c_str(), "wb")) fclose(f);
                   flagged = true;
                 }
                 int late = find_row(*cb, "Late Room");
                 if (late < 0) return false;
                 VorelLauncherCNetplayRoom row{};
                 (*cb)->list_get((*cb)->user, late, &row);
                 say("lobby pushed: %s players=%d/%d list requests=%d", row.name, row.players, row.seats,
                     g_list_requests - lists_before);
                 return true;
               }});
  s.push_back({"inject chat", 10, [](LauncherModel *) {
                 inject(
                     "{\"op\":\"server_chat\",\"text\":\"hello %n%s%x everyone\",\"from_player_id\":\"p0090\","
                     "\"from_account\":\"acct-ann\",\"from\":\"Ann\",\"mid\":\"m900\"}");
                 inject(
                     "{\"op\":\"server_chat\",\"text\":\"buy gold\",\"from_player_id\":\"p0091\","
                     "\"from_account\":\"acct-ignored\",\"from\":\"Spammer\",\"mid\":\"m901\"}");
                 return true;
               }});
  s.push_back({"chat lines", 10, [cb](LauncherModel *m) {
                 int ann = server_chat_line_seq(*cb, "m900"), spam = server_chat_line_seq(*cb, "m901");
                 if (ann < 0 || spam < 0) return false;
                 char shown[64], hidden[64];
                 snprintf(shown, sizeof shown, "np_chat_server_chat_%d", ann);
                 snprintf(hidden, sizeof hidden, "np_chat_server_chat_%d", spam);
                 if (!g_probes.count(shown) || m->online.server_chat_seen != spam) return false;
                 say("chat: ann shown=%d spammer shown=%d seen=%d last=%d", (int)g_probes.count(shown),
                     (int)g_probes.count(hidden), m->online.server_chat_seen, spam);
                 return true;
               }});
  s.push_back({"inject errors", 10, [](LauncherModel *) {
                 inject("{\"op\":\"error\",\"code\":\"need_players\",\"detail\":\"\"}");
                 return true;
               }});
  s.push_back({"first error", 10,
               [](LauncherModel *m) { return strcmp(m->online.status, "Need two players before starting.") == 0; }});
  s.push_back({"second error", 10, [](LauncherModel *) {
                 inject("{\"op\":\"error\",\"code\":\"x\",\"detail\":\"\"}");
                 return true;
               }});
  s.push_back(
      {"second shown", 10, [&d](LauncherModel *m) {
         if (strcmp(m->online.status, "The lobby server refused this (Lobby error: x). Try again in a moment.") != 0)
           return false;
         d.quiet = 10;
         return true;
       }});
  s.push_back({"browser shot", 10, [&d](LauncherModel *) {
                 d.shot("browser.png");
                 return true;
               }});
  s.push_back({"right-click name", 10, [&d, cb](LauncherModel *) {
                 char probe[64];
                 snprintf(probe, sizeof probe, "np_chat_server_chat_%d", server_chat_line_seq(*cb, "m900"));
                 return d.click(probe, 3, 8);
               }});
  s.push_back({"report item", 10, [&d](LauncherModel *) { return d.click("np_menu_report"); }});
  s.push_back({"report dialog", 10, [&d](LauncherModel *m) {
                 if (!m->online.report_dialog_open) return false;
                 say("report dialog: name=%s line=%s", m->online.report_name, m->online.report_line_id);
                 return d.click("np_report_reason");
               }});
  s.push_back({"choose spam", 10, [&d](LauncherModel *) { return d.click("np_report_reason_4"); }});
  s.push_back({"reason chosen", 10, [&d](LauncherModel *m) {
                 if (m->online.report_reason != 4) return false;
                 d.quiet = 5;
                 return true;
               }});
  s.push_back({"report shot", 10, [&d](LauncherModel *) {
                 d.shot("report.png");
                 return true;
               }});
  s.push_back({"send report", 10, [&d](LauncherModel *) { return d.click("np_report_send"); }});
  s.push_back({"report sent", 10, [](LauncherModel *m) {
                 return !m->online.report_dialog_open &&
                        strcmp(m->online.status, "Report sent to the moderation queue.") == 0;
               }});
  s.push_back({"block", 10, [&d](LauncherModel *) {
                 vorel_moderation_set("acct-ann", "Ann", VOREL_MODERATION_BLOCKED);
                 d.quiet = 10;
                 return true;
               }});
  s.push_back({"drop", 10, [](LauncherModel *) {
                 const char *pid = vnet_lobby_player_id();
                 int status = 0;
                 netpeer_http(g_port, "POST", "/test/drop", "{\"player_id\":" + json_string(pid ? pid : "") + "}",
                              &status);
                 say("drop %d", status);
                 return true;
               }});
  s.push_back({"dropped", 20, [cb](LauncherModel *) { return !(*cb)->connected((*cb)->user); }});
  s.push_back({"refresh", 10, [&d](LauncherModel *m) {
                 np_connect_and_list(m);  // what the footer's Refresh does
                 d.quiet = 5;
                 return true;
               }});
  s.push_back({"reconnected", 20, [cb](LauncherModel *m) {
                 if (!(*cb)->connected((*cb)->user) || !vnet_lobby_ready() || find_row(*cb, "Locked Room") < 0)
                   return false;
                 say("reconnected: status=%s", m->online.status);
                 return true;
               }});
  s.push_back({"join locked", 10, [&d, cb](LauncherModel *) {
                 char probe[32];
                 snprintf(probe, sizeof probe, "np_join_%d", find_row(*cb, "Locked Room"));
                 return d.click(probe);
               }});
  s.push_back({"password field", 10, [&d](LauncherModel *m) {
                 if (!m->online.join_password_open) return false;
                 return d.click("np_join_password_field");
               }});
  s.push_back({"type password", 10, [&d](LauncherModel *) {
                 d.script("text:wrong");
                 d.quiet = 3;
                 return true;
               }});
  s.push_back({"press join", 10, [&d](LauncherModel *) { return d.click("np_join_password_join"); }});
  s.push_back({"wrong password", 15, [](LauncherModel *m) {
                 if (strcmp(m->online.status, "Incorrect password.") != 0) return false;
                 say("locked: view=%d", m->view);
                 return true;
               }});
  s.push_back({"join friends", 10, [&d, cb](LauncherModel *) {
                 char probe[32];
                 snprintf(probe, sizeof probe, "np_join_%d", find_row(*cb, "Friends Room"));
                 return d.click(probe);
               }});
  s.push_back({"in room", 20, [cb](LauncherModel *m) {
                 if (m->view != LAUNCHER_VIEW_LOBBY || (*cb)->member_count((*cb)->user) < 2) return false;
                 say("joined: view=%d members=%d", m->view, (*cb)->member_count((*cb)->user));
                 return true;
               }});
}

// The player consents in the browser: a GET of the page the sign-in opened, said as
// "<what>: <status>".
Step consent_step(const char *what) {
  return {"consent", 15, [what](LauncherModel *) {
            std::string path;
            {
              std::lock_guard<std::mutex> lock(g_url_lock);
              path = g_consent_path;
            }
            if (path.empty()) return false;
            int status = 0;
            netpeer_http(g_port, "GET", path, "", &status);
            say("%s: %d", what, status);
            return true;
          }};
}

// From the mode page to a sign-in begun: the online card, then "Sign in with Discord" (with no
// browser to open when broken is set).
void open_signin(Director &d, bool broken) {
  auto &s = d.steps;
  s.push_back({"mode page", 10, [&d, broken](LauncherModel *m) {
                 g_browser_broken = broken;
                 launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY_MODE);
                 d.quiet = 5;
                 return true;
               }});
  s.push_back({"click online", 10, [&d](LauncherModel *) { return d.click("np_card_online"); }});
  s.push_back({"begin sign-in", 10,
               [&d](LauncherModel *m) { return m->view == LAUNCHER_VIEW_SIGN_IN && d.click("np_signin_begin"); }});
}

// The lobby browser connected once signed in, said as "<what>: handle=<handle>".
Step connected_step(Director &d, const char *what) {
  auto *cb = &d.cb;
  return {"connected", 20, [cb, what](LauncherModel *m) {
            if (m->view != LAUNCHER_VIEW_NETPLAY || !(*cb)->connected((*cb)->user)) return false;
            say("%s: handle=%s", what, (*cb)->account_handle((*cb)->user));
            return true;
          }};
}

// Signs in through the sign-in page and closes once the browser is connected (the sign-in is
// saved where a secret store answers).
void build_signin(Director &d) {
  open_signin(d, false);
  d.steps.push_back(consent_step("consent page"));
  d.steps.push_back(connected_step(d, "signed in"));
}

// Signing in without a browser: the sign-in page shows the error, the address with "Copy
// address" (the clipboard then holds the address) and "Retry"; once the browser works, Retry
// signs in.
void build_nobrowser(Director &d) {
  auto &s = d.steps;
  auto *cb = &d.cb;
  open_signin(d, true);
  s.push_back({"address shown", 15, [&d, cb](LauncherModel *m) {
                 if (m->view != LAUNCHER_VIEW_SIGN_IN || !g_probes.count("np_signin_address") ||
                     !g_probes.count("np_signin_copy") || !g_probes.count("np_signin_retry"))
                   return false;
                 const char *address = (*cb)->account_login_url((*cb)->user);
                 say("no browser: state=%d error=%s address=%s", (*cb)->account_state((*cb)->user),
                     (*cb)->account_error((*cb)->user),
                     online_setup::server_page(address, g_port).empty() ? "foreign" : "the server's");
                 d.shot("signin_nobrowser.png");
                 return true;
               }});
  s.push_back({"copy", 10, [&d](LauncherModel *) { return d.click("np_signin_copy"); }});
  s.push_back({"clipboard", 10, [cb](LauncherModel *) {
                 if (!SDL_HasClipboardText()) return false;
                 char *text = SDL_GetClipboardText();
                 std::string copied = text ? text : "";
                 SDL_free(text);
                 std::string address = (*cb)->account_login_url((*cb)->user);
                 if (copied.empty()) return false;
                 say("clipboard: %s", copied == address ? "the address" : "something else");
                 return true;
               }});
  s.push_back({"retry", 10, [&d](LauncherModel *) {
                 g_browser_broken = false;
                 {
                   std::lock_guard<std::mutex> lock(g_url_lock);
                   g_consent_path.clear();
                 }
                 return d.click("np_signin_retry");
               }});
  s.push_back(consent_step("consent page after retry"));
  s.push_back(connected_step(d, "signed in after retry"));
}

// With a saved sign-in that the server answers slowly: the online card waits for it, then
// lets the player on after five seconds while the check still runs; the check itself ends
// when the account client gives up on the slow answer.
void build_saved(Director &d) {
  auto &s = d.steps;
  auto *cb = &d.cb;
  static double checking_since = 0;
  s.push_back({"mode page", 10, [&d](LauncherModel *m) {
                 launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY_MODE);
                 d.quiet = 2;
                 return true;
               }});
  s.push_back({"checking", 10, [&d, cb](LauncherModel *m) {
                 bool on = true;
                 const char *text = np_online_card(m, &on);
                 if ((*cb)->account_state((*cb)->user) != 1 || on) return false;
                 checking_since = vnet_os_monotonic_ms() / 1000.0;
                 say("saved: state=1 enabled=0 text=%s", text);
                 d.quiet = 30;
                 return true;
               }});
  s.push_back({"checking shot", 10, [&d](LauncherModel *) {
                 d.shot("saved_checking.png");
                 return true;
               }});
  s.push_back({"enabled", 10, [cb](LauncherModel *m) {
                 bool on = false;
                 const char *text = np_online_card(m, &on);
                 if (!on) return false;
                 say("saved: state=%d enabled=1 after=%.1f text=%s", (*cb)->account_state((*cb)->user),
                     vnet_os_monotonic_ms() / 1000.0 - checking_since, text);
                 return true;
               }});
  s.push_back({"check ends", 20, [cb](LauncherModel *) {
                 int st = (*cb)->account_state((*cb)->user);
                 if (st == 1) return false;
                 say("saved: check ended state=%d error=%s", st, (*cb)->account_error((*cb)->user));
                 return true;
               }});
}

// Hosting and automatch: the footer's Host Lobby without a name, a LAN room refused on the
// port the test holds, the sign-in, a server lobby moved to the next free port, then two
// automatch queues, an injected offer with its countdown, and Accept. g_held_port is the port
// the test holds (the fourth argument).
int g_held_port = 0;
int g_found_opened = 0;  // times "Match found" was opened
bool g_found_was = false;

void build_hosting(Director &d) {
  auto &s = d.steps;
  auto *cb = &d.cb;
  s.push_back({"mode page", 10, [&d](LauncherModel *m) {
                 launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY_MODE);
                 d.quiet = 5;
                 return true;
               }});
  s.push_back({"click lan", 10, [&d](LauncherModel *) { return d.click("np_card_lan"); }});
  s.push_back({"lan browser", 10, [&d](LauncherModel *m) {
                 if (m->view != LAUNCHER_VIEW_NETPLAY || !m->online.name_dialog_open) return false;
                 m->online.name_dialog_open = 0;  // put off, as Cancel would not leave the page
                 d.quiet = 5;
                 return true;
               }});
  s.push_back({"host without a name", 10, [&d](LauncherModel *) { return d.click("np_footer_host"); }});
  s.push_back({"player dialog", 10, [](LauncherModel *m) {
                 if (!m->online.name_dialog_open) return false;
                 say("host without a name: player dialog=%d host dialog=%d", m->online.name_dialog_open,
                     m->online.host_dialog_open);
                 m->online.name_dialog_open = 0;
                 snprintf(m->online.player_name, sizeof m->online.player_name, "Rin");
                 return true;
               }});
  s.push_back({"lan host dialog", 10, [&d](LauncherModel *) { return d.click("np_footer_host"); }});
  s.push_back({"lan port", 10, [&d](LauncherModel *m) {
                 if (!m->online.host_dialog_open || !g_probes.count("np_host_dialog")) return false;
                 snprintf(m->online.host_port, sizeof m->online.host_port, "%d", g_held_port);
                 snprintf(m->online.host_ip, sizeof m->online.host_ip, "127.0.0.1");  // loopback only
                 say("lan dialog: lan=%d", m->online.host_as_lan);
                 d.quiet = 3;
                 return true;
               }});
  s.push_back({"lan create", 10, [&d](LauncherModel *) { return d.click("np_host_create"); }});
  s.push_back({"lan refused", 10, [&d](LauncherModel *m) {
                 if (!np_host_create_status()[0]) return false;
                 say("lan refused: %s open=%d", np_host_create_status(), m->online.host_dialog_open);
                 d.quiet = 5;
                 return true;
               }});
  s.push_back({"host dialog shot", 10, [&d](LauncherModel *) {
                 d.shot("host_dialog.png");
                 return true;
               }});
  s.push_back({"lan cancel", 10, [&d](LauncherModel *) { return d.click("np_host_cancel"); }});
  s.push_back({"signed out browser", 10, [&d](LauncherModel *m) {
                 if (m->online.host_dialog_open || g_probes.count("np_host_dialog")) return false;
                 d.quiet = 10;
                 return true;
               }});
  build_signin(d);
  s.push_back({"online host dialog", 10, [&d](LauncherModel *) { return d.click("np_footer_host"); }});
  s.push_back({"online port", 10, [&d](LauncherModel *m) {
                 if (!m->online.host_dialog_open || !g_probes.count("np_host_dialog")) return false;
                 snprintf(m->online.host_port, sizeof m->online.host_port, "%d", g_held_port);
                 snprintf(m->online.host_ip, sizeof m->online.host_ip, "127.0.0.1");  // loopback only
                 say("online dialog: lan=%d", m->online.host_as_lan);
                 d.quiet = 3;
                 return true;
               }});
  s.push_back({"online create", 10, [&d](LauncherModel *) { return d.click("np_host_create"); }});
  s.push_back({"server room", 20, [&d, cb](LauncherModel *m) {
                 if (m->view != LAUNCHER_VIEW_LOBBY || !(*cb)->in_lobby((*cb)->user)) return false;
                 say("online host: port=%s endpoint=%s lan_room=%d", m->online.host_port, m->online.lan_endpoint,
                     m->online.lan_room);
                 d.quiet = 20;
                 return true;
               }});
  s.push_back({"server room shot", 10, [&d](LauncherModel *) {
                 d.shot("server_room.png");
                 return true;
               }});
  // The room asks for a game image this host lacks (a modal over the footer): the footer's
  // Leave is carried out directly.
  s.push_back({"leave", 10, [&d](LauncherModel *m) {
                 if (!g_probes.count("np_footer_leave")) return false;
                 lobby_footer_leave(m);
                 d.quiet = 5;
                 return true;
               }});
  s.push_back({"browser again", 20, [&d, cb](LauncherModel *m) {
                 int available = (*cb)->automatch_available((*cb)->user);
                 int queues = (*cb)->automatch_ruleset_count((*cb)->user);
                 bool footer = g_probes.count("np_footer_automatch") != 0;
                 if (d.frames_in_step % 300 == 299)
                   say("browser again: view=%d footer=%d available=%d queues=%d", m->view, footer ? 1 : 0, available,
                       queues);
                 return m->view == LAUNCHER_VIEW_NETPLAY && footer && available && queues == 2;
               }});
  s.push_back({"automatch", 10, [&d](LauncherModel *) { return d.click("np_footer_automatch"); }});
  s.push_back({"queue choice", 10, [](LauncherModel *m) {
                 if (!m->online.automatch_dialog_open || !g_probes.count("np_automatch_queue_1")) return false;
                 say("automatch dialog: open=%d", m->online.automatch_dialog_open);
                 return true;
               }});
  s.push_back({"pick duel", 10, [&d](LauncherModel *) { return d.click("np_automatch_queue_0"); }});
  s.push_back({"queued", 15, [cb](LauncherModel *m) {
                 if ((*cb)->automatch_state((*cb)->user) != 1) return false;
                 say("queued: dialog=%d status=%s", m->online.automatch_dialog_open, m->online.status);
                 return true;
               }});
  s.push_back({"offer", 10, [](LauncherModel *) {
                 inject(
                     "{\"op\":\"automatch_found\",\"ticket_id\":\"t1\",\"opponent\":\"Ann\","
                     "\"opponent_country\":\"SE\",\"ruleset_id\":\"duel\",\"label\":\"Duel\",\"est_rtt_ms\":0,"
                     "\"accept_secs\":10}");
                 return true;
               }});
  // The picture is taken once the dialog has been drawn for a few frames (a modal that sizes
  // itself stays hidden in its first frame).
  // The frames are counted from the first that shows the countdown at 6, so that slow frames on
  // a loaded machine (the 6 may last fewer than five of them) still count. The offer lasts 10 s:
  // after the 5 in warn there are still seconds left for Accept when frames come slowly.
  static int countdown_frames = 0;
  static bool countdown_6 = false;
  s.push_back({"countdown 6", 10, [&d](LauncherModel *) {
                 if (g_ever_shown.count("np_match_countdown_text_6")) countdown_6 = true;
                 if (!countdown_6 || ++countdown_frames < 5) return false;
                 say("match found: countdown 6 in text");
                 d.shot("match_found.png");
                 return true;
               }});
  // Shown by some frame since the offer came, also one that passed while the picture was taken.
  s.push_back({"countdown 5", 10, [](LauncherModel *) {
                 if (!g_ever_shown.count("np_match_countdown_warn_5")) return false;
                 say("match found: countdown 5 in warn");
                 return true;
               }});
  s.push_back({"accept", 10, [&d](LauncherModel *) { return d.click("np_match_accept"); }});
  s.push_back({"accepted", 10, [&d, cb](LauncherModel *) {
                 int st = (*cb)->automatch_state((*cb)->user);
                 if (st == 2) return false;
                 say("accepted: state=%d match found opened %d time(s)", st, g_found_opened);
                 d.quiet = 10;
                 return true;
               }});
}

// A member row of an injected room update.
std::string seat_json(int slot, const char *id, const char *name) {
  return "{\"slot\":" + std::to_string(slot) + ",\"player_id\":" + json_string(id ? id : "") +
         ",\"display_name\":" + json_string(name) +
         ",\"ready\":true,\"country\":\"SE\",\"path\":\"\",\"path_fresh\":false}";
}

// Signs in, joins "Friends Room" as its guest without a game image, then walks the room:
// "Game ROM needed" once, the read-only Room Info, an injected spectator, two injected swap
// requests; then leaves, hosts a room of its own and walks the host's side: an injected guest
// who is kicked and a manual input delay typed as 25.
void build_room(Director &d) {
  build_signin(d);
  auto &s = d.steps;
  auto *cb = &d.cb;
  static int frames = 0, rom_shown = 0, swap_shown = 0;
  static bool rom_was_open = false, swap_was_open = false;
  // Counts each opening of the two dialogs across the whole walk.
  auto watch = [](LauncherModel *) {
    if (g_lobby_dialogs.rom && !rom_was_open) rom_shown++;
    if (g_lobby_dialogs.swap && !swap_was_open) swap_shown++;
    rom_was_open = g_lobby_dialogs.rom;
    swap_was_open = g_lobby_dialogs.swap;
  };
  s.push_back({"join friends", 20, [&d, cb](LauncherModel *) {
                 int row = find_row(*cb, "Friends Room");
                 if (row < 0) return false;
                 char probe[32];
                 snprintf(probe, sizeof probe, "np_join_%d", row);
                 return d.click(probe);
               }});
  s.push_back({"in room", 20, [cb, watch](LauncherModel *m) {
                 watch(m);
                 if (m->view != LAUNCHER_VIEW_LOBBY || (*cb)->member_count((*cb)->user) < 2) return false;
                 say("joined: view=%d members=%d", m->view, (*cb)->member_count((*cb)->user));
                 return true;
               }});
  s.push_back({"rom dialog", 10, [&d, watch](LauncherModel *m) {
                 watch(m);
                 if (!g_lobby_dialogs.rom) return false;
                 say("rom dialog: shown");
                 d.shot("guest_rom.png");
                 return true;
               }});
  s.push_back({"rom later", 10, [&d, watch](LauncherModel *m) {
                 watch(m);
                 frames = 0;
                 return d.click("lobby_rom_later");
               }});
  s.push_back({"rom stays closed", 10, [watch](LauncherModel *m) {
                 watch(m);
                 if (++frames < 90) return false;
                 say("rom dialog: shown %d time(s), open=%d", rom_shown, g_lobby_dialogs.rom ? 1 : 0);
                 m->online.lobby_settings_open = 1;
                 return true;
               }});
  s.push_back({"room info", 10, [&d, watch](LauncherModel *m) {
                 watch(m);
                 if (!g_lobby_dialogs.settings || g_probes.find("lobby_set_by_host") == g_probes.end()) return false;
                 say("room info: set by the host=1");
                 return d.click("lobby_manual_delay");
               }});
  s.push_back({"room info shot", 10, [&d, watch](LauncherModel *m) {
                 watch(m);
                 say("room info: manual after click=%d", m->online.input_delay_manual);
                 d.shot("guest_room_info.png");
                 return true;
               }});
  s.push_back({"room info close", 10, [&d, watch](LauncherModel *m) {
                 watch(m);
                 frames = 0;
                 return d.click("lobby_settings_close");
               }});
  s.push_back({"settle", 10, [watch](LauncherModel *m) {
                 watch(m);
                 return ++frames > 60 && !g_lobby_dialogs.settings;
               }});
  s.push_back({"inject spectator", 10, [watch](LauncherModel *m) {
                 watch(m);
                 // The room as it is, with a spectator added.
                 std::string host = vnet_lobby_host_player_id(), seats;
                 const VorelLauncherCNetplayCallbacks *t = g_director.cb;
                 for (int i = 0; i < t->member_count(t->user); i++) {
                   VorelLauncherCNetplayMember row{};
                   if (!t->member_get(t->user, i, &row)) continue;
                   seats += (seats.empty() ? "" : ",") +
                            seat_json(row.slot, row.is_local ? vnet_lobby_player_id() : host.c_str(), row.member_name);
                 }
                 std::string update =
                     "{\"op\":\"lobby_update\",\"host_player_id\":" + json_string(host) +
                     ",\"player_count\":2,\"max_slots\":2,\"allow_spectators\":true,\"max_spectators\":4,"
                     "\"spectator_count\":1,\"spectator_slot_base\":64,\"slots\":[" +
                     seats + "],\"spectators\":[" + seat_json(64, "p-watcher", "Watcher") + "]}";
                 inject(update);
                 return true;
               }});
  s.push_back({"spectator row", 10, [&d, watch](LauncherModel *m) {
                 watch(m);
                 if (g_probes.find("lobby_name_S1") == g_probes.end()) return false;
                 say("spectator table: S1 filled");
                 d.shot("server_room.png");
                 return true;
               }});
  s.push_back({"inject swap", 10, [watch](LauncherModel *m) {
                 watch(m);
                 inject("{\"op\":\"seat_swap_ask\",\"asker_player_id\":" + json_string(vnet_lobby_host_player_id()) +
                        ",\"asker_name\":\"Friend\",\"from_slot\":0}");
                 return true;
               }});
  s.push_back({"swap dialog", 10, [&d, watch](LauncherModel *m) {
                 watch(m);
                 if (!g_lobby_dialogs.swap) return false;
                 say("swap dialog: shown");
                 d.shot("guest_swap.png");
                 return true;
               }});
  s.push_back({"keep my seat", 10, [&d, watch](LauncherModel *m) {
                 watch(m);
                 return d.click("lobby_swap_keep");
               }});
  s.push_back({"declining", 10, [watch](LauncherModel *m) {
                 watch(m);
                 if (g_lobby_dialogs.swap || g_probes.find("lobby_declining") == g_probes.end()) return false;
                 say("declining line: shown");
                 inject("{\"op\":\"seat_swap_ask\",\"asker_player_id\":" + json_string(vnet_lobby_host_player_id()) +
                        ",\"asker_name\":\"Friend\",\"from_slot\":0}");
                 frames = 0;
                 return true;
               }});
  s.push_back({"second swap", 10, [cb, watch](LauncherModel *m) {
                 watch(m);
                 if (++frames < 90) return false;
                 char name[64] = "";
                 int slot = -1;
                 int pending = (*cb)->seat_swap_incoming((*cb)->user, name, sizeof name, &slot);
                 say("swap: dialogs shown=%d pending=%d", swap_shown, pending);
                 (*cb)->leave((*cb)->user);
                 return true;
               }});
  // The host's side.
  s.push_back({"left", 20, [](LauncherModel *m) {
                 if (m->view == LAUNCHER_VIEW_LOBBY) return false;
                 lobby_rom_dismissed_clear();
                 return true;
               }});
  s.push_back({"create", 20, [cb](LauncherModel *m) {
                 char bind[64];
                 int port = launcher_udp_find_free_port(30000 + (int)(getpid() % 20000), 200);
                 snprintf(bind, sizeof bind, "0.0.0.0:%d", port);
                 int r = (*cb)->create((*cb)->user, "Rin's Room", bind, "", &m->settings, 0, 2);
                 say("create: %d", r);
                 return r == 0;
               }});
  s.push_back({"hosting", 20, [cb](LauncherModel *m) {
                 if (m->view != LAUNCHER_VIEW_LOBBY || !(*cb)->is_host((*cb)->user)) return false;
                 say("hosting: view=%d", m->view);
                 return true;
               }});
  // Leaving forgot the "Later": the host without a game image is asked again.
  s.push_back({"host rom dialog", 10, [](LauncherModel *) { return g_lobby_dialogs.rom; }});
  s.push_back({"host rom later", 10, [&d](LauncherModel *) {
                 frames = 0;
                 return d.click("lobby_rom_later");
               }});
  s.push_back({"inject guest", 10, [](LauncherModel *) {
                 if (++frames < 30) return false;
                 inject("{\"op\":\"lobby_update\",\"host_player_id\":" + json_string(vnet_lobby_player_id()) +
                        ",\"player_count\":2,\"max_slots\":2,\"slots\":[" +
                        seat_json(0, vnet_lobby_player_id(), "player2") + "," + seat_json(1, "p-guest", "Guest") +
                        "]}");
                 return true;
               }});
  s.push_back({"host room shot", 10, [&d](LauncherModel *) {
                 if (g_probes.find("lobby_kick_P2") == g_probes.end()) return false;
                 d.shot("host_room.png");
                 return true;
               }});
  s.push_back({"kick", 10, [&d](LauncherModel *) { return d.click("lobby_kick_P2"); }});
  s.push_back({"kicked", 10, [](LauncherModel *m) {
                 say("kick: clicked");
                 m->online.lobby_settings_open = 1;
                 frames = 0;
                 return true;
               }});
  s.push_back({"manual delay", 10, [&d](LauncherModel *m) {
                 if (!g_lobby_dialogs.settings || g_probes.find("lobby_manual_delay") == g_probes.end()) return false;
                 if (m->online.input_delay_manual) return true;
                 return d.click("lobby_manual_delay") && false;
               }});
  s.push_back({"delay field", 10, [&d](LauncherModel *) { return d.click("lobby_input_delay", 1, 10); }});
  s.push_back({"type delay", 10, [&d](LauncherModel *) {
                 // Clear the field's text, then type 25 and press Enter.
                 d.script("key:End;key:Backspace;key:Backspace;key:Backspace;text:25;key:Return");
                 d.quiet = 10;
                 return true;
               }});
  s.push_back({"delay sent", 10, [&d, cb](LauncherModel *m) {
                 if (m->online.input_delay != 20) return false;
                 say("input delay: typed 25 stored %d room %d", m->online.input_delay,
                     (*cb)->input_delay_get((*cb)->user));
                 d.shot("host_room_settings.png");
                 frames = 0;
                 return true;
               }});
  s.push_back({"last shot written", 10, [](LauncherModel *) { return ++frames > 5; }});
}

int g_files_opened = 0;  // times "Mod files needed" was opened
int g_files_frames = 0;  // frames it has been open in a row

// ---- Lobby mods: a host and a guest, each with the real mod runtime over its own mods root ----
// The two processes run side by side; they pace each other with empty files in the folder
// "flags" beside their own folders (the host waits for the guest's and the other way round).

std::string flag_path(const char *name) { return g_dir + "/../flags/" + name; }
void flag_set(const char *name) {
  if (FILE *f = fopen(flag_path(name).c_str(), "wb")) fclose(f);
  say("flag %s", name);
}
bool flag_seen(const char *name) { return access(flag_path(name).c_str(), F_OK) == 0; }

// The labels of the files this machine still has to select for the room's mods.
std::string missing_labels(LauncherModel *m) {
  std::string out;
  for (const LobbyMissingFile &f : lobby_local_missing_files(m, g_director.cb))
    out += (out.empty() ? "" : ", ") + std::string(f.resource.label);
  return out;
}

// The feature ids of a package in the room's plan ("" when it is not planned).
std::string planned_features(const VorelLauncherCNetplayCallbacks *cb, const char *package) {
  int n = cb->lobby_mods_count(cb->user);
  for (int i = 0; i < n; i++) {
    VorelLauncherCNetplayLobbyMod row{};
    if (cb->lobby_mods_get(cb->user, i, &row) && strcmp(row.package_id, package) == 0) return row.source_text;
  }
  return "";
}

// The host opens "Lobby Mods" from the footer, ticks one feature, waits until the room's plan
// carries it, and closes the dialog (with a picture of it first when shot is given).
void host_tick(Director &d, const char *package, const char *feature, const char *shot = nullptr) {
  auto &s = d.steps;
  auto *cb = &d.cb;
  std::string probe = std::string("lobby_mod_") + package + "/" + feature;
  s.push_back({"open mods", 10, [&d](LauncherModel *) {
                 return g_lobby_dialogs.mods || (d.frames_in_step > 5 && d.click("np_footer_mods"));
               }});
  s.push_back({"tick feature", 10, [&d, probe](LauncherModel *) {
                 // A modal that sizes itself is hidden in its first frame: click once it stood.
                 return g_lobby_dialogs.mods && d.frames_in_step > 10 && d.click(probe.c_str());
               }});
  s.push_back({"in the plan", 20, [&d, cb, package, feature, shot](LauncherModel *) {
                 std::string features = planned_features(*cb, package);
                 if (("," + features + ",").find(std::string(",") + feature + ",") == std::string::npos) return false;
                 say("mods host: %s/%s on, plan rows=%d %s=%s", package, feature, (*cb)->lobby_mods_count((*cb)->user),
                     package, features.c_str());
                 if (shot) d.shot(shot);
                 return true;
               }});
  s.push_back(
      {"close mods", 10, [&d](LauncherModel *) { return d.frames_in_step > 5 && d.click("lobby_mods_close"); }});
  s.push_back({"mods closed", 10, [](LauncherModel *) { return !g_lobby_dialogs.mods; }});
}

void build_mods_host(Director &d) {
  build_signin(d);
  auto &s = d.steps;
  auto *cb = &d.cb;
  s.push_back({"create", 20, [cb](LauncherModel *m) {
                 char bind[64];
                 int port = launcher_udp_find_free_port(30000 + (int)(getpid() % 20000), 200);
                 snprintf(bind, sizeof bind, "0.0.0.0:%d", port);
                 return (*cb)->create((*cb)->user, "Mods Room", bind, "", &m->settings, 0, 2) == 0;
               }});
  s.push_back({"hosting", 20, [cb](LauncherModel *m) {
                 if (m->view != LAUNCHER_VIEW_LOBBY || !(*cb)->is_host((*cb)->user)) return false;
                 // The host has its own copies of the other games' files chosen already.
                 const VorelLauncherCModProvider *p = m->mod_provider;
                 const char *files[][3] = {{"duet", "other_rom", "other.bin"},
                                           {"duet", "bonus_disk", "bonus.bin"},
                                           {"trio", "third_cart", "third.bin"}};
                 int chosen = 0;
                 for (auto &f : files)
                   chosen += p->feature_resource_set_path(p->user, "gamma.pack", f[0], f[1],
                                                          (g_dir + "/owner/" + f[2]).c_str());
                 say("mods host: hosting, files chosen=%d can launch=%d", chosen, launcher_model_can_launch(m));
                 return true;
               }});
  // The server refuses a join that lacks planned packages: the guest comes in first.
  s.push_back({"guest in the room", 120, [cb](LauncherModel *) {
                 if ((*cb)->member_count((*cb)->user) < 2) return false;
                 say("mods host: guest joined, members=%d", (*cb)->member_count((*cb)->user));
                 return true;
               }});
  host_tick(d, "alpha.pack", "shine");
  host_tick(d, "beta.pack", "echo", "host_mods.png");
  s.push_back({"plan for the guest", 10, [](LauncherModel *) {
                 flag_set("plan_ab");
                 return true;
               }});
  s.push_back({"guest saw the downloads", 120, [](LauncherModel *) { return flag_seen("guest_ab"); }});
  host_tick(d, "gamma.pack", "duet");
  s.push_back({"duet for the guest", 10, [](LauncherModel *) {
                 flag_set("plan_duet");
                 return true;
               }});
  s.push_back({"guest put the files off", 120, [](LauncherModel *) { return flag_seen("guest_duet"); }});
  host_tick(d, "gamma.pack", "trio");
  s.push_back({"trio for the guest", 10, [](LauncherModel *) {
                 flag_set("plan_trio");
                 return true;
               }});
  s.push_back({"guest done", 120, [](LauncherModel *) { return flag_seen("guest_done"); }});
}

void build_mods_guest(Director &d) {
  build_signin(d);
  auto &s = d.steps;
  auto *cb = &d.cb;
  static int frames = 0;
  s.push_back({"join", 60, [&d, cb](LauncherModel *) {
                 int row = find_row(*cb, "Mods Room");
                 if (row < 0) {
                   if (d.frames_in_step % 120 == 0) (*cb)->request_list((*cb)->user);
                   return false;
                 }
                 char probe[32];
                 snprintf(probe, sizeof probe, "np_join_%d", row);
                 return d.click(probe);
               }});
  s.push_back({"in room", 20, [cb](LauncherModel *m) {
                 if (m->view != LAUNCHER_VIEW_LOBBY || (*cb)->member_count((*cb)->user) < 2) return false;
                 say("mods guest: joined, can launch=%d", launcher_model_can_launch(m));
                 return true;
               }});
  s.push_back({"plan of two", 120,
               [cb](LauncherModel *) { return flag_seen("plan_ab") && (*cb)->lobby_mods_count((*cb)->user) == 2; }});
  s.push_back({"view mods", 10, [&d](LauncherModel *) { return d.frames_in_step > 5 && d.click("np_footer_mods"); }});
  s.push_back({"download all", 10, [&d, cb](LauncherModel *) {
                 if (!g_lobby_dialogs.mods || d.frames_in_step < 10 || !g_probes.count("lobby_download: Download All"))
                   return false;
                 say("mods guest: rows=%d missing=%d can download=%d button=Download All",
                     (*cb)->lobby_mods_count((*cb)->user), (*cb)->lobby_mods_missing((*cb)->user),
                     (*cb)->lobby_mods_can_download((*cb)->user));
                 d.shot("guest_download_all.png");
                 return true;
               }});
  s.push_back({"press download all", 10, [&d](LauncherModel *) { return d.click("lobby_download: Download All"); }});
  s.push_back({"transfer", 60, [&d, cb](LauncherModel *) {
                 char failed[256] = "";
                 if (!(*cb)->mod_xfer_failed((*cb)->user, failed, (int)sizeof failed) || !failed[0]) return false;
                 say("mods guest: transfer failed: %s (progress %d, missing %d)", failed,
                     (*cb)->mod_xfer_progress((*cb)->user), (*cb)->lobby_mods_missing((*cb)->user));
                 d.quiet = 5;
                 return true;
               }});
  s.push_back({"failure shot", 10, [&d](LauncherModel *) {
                 d.shot("guest_transfer_failed.png");
                 return true;
               }});
  // The player installs the first package from a file of their own, as the dialog suggests.
  s.push_back({"install alpha", 10, [](LauncherModel *m) {
                 const VorelLauncherCModProvider *p = m->mod_provider;
                 int ok = p->install(p->user, (g_dir + "/alpha.nesmod").c_str());
                 say("mods guest: installed alpha.pack from a file=%d", ok);
                 return true;
               }});
  s.push_back({"download one", 10, [&d, cb](LauncherModel *) {
                 if (!g_probes.count("lobby_download: Download") || d.frames_in_step < 5) return false;
                 say("mods guest: rows=%d missing=%d button=Download", (*cb)->lobby_mods_count((*cb)->user),
                     (*cb)->lobby_mods_missing((*cb)->user));
                 d.shot("guest_download.png");
                 return true;
               }});
  s.push_back({"arrow of beta", 10, [&d](LauncherModel *) { return d.click("lobby_get_1"); }});
  s.push_back({"beta refused", 20, [&d, cb](LauncherModel *m) {
                 if (!m->mod_status[0]) return false;
                 char failed[256] = "";
                 (*cb)->mod_xfer_failed((*cb)->user, failed, (int)sizeof failed);
                 say("mods guest: beta arrow: status=\"%s\" row progress=%d transfer=%s", m->mod_status,
                     (*cb)->lobby_mods_progress_one((*cb)->user, 1), failed);
                 return d.click("lobby_mods_close");
               }});
  s.push_back({"guest closed the dialog", 10, [](LauncherModel *) {
                 if (g_lobby_dialogs.mods) return false;
                 say("files prompt: open=%d before the host's files", g_lobby_dialogs.files ? 1 : 0);
                 flag_set("guest_ab");
                 return true;
               }});
  s.push_back({"files prompt", 120, [&d](LauncherModel *m) {
                 if (g_files_frames < 10 || !g_probes.count("lobby_files_later")) return false;
                 say("files prompt: open with %s", missing_labels(m).c_str());
                 d.shot("guest_files.png");
                 return true;
               }});
  s.push_back({"later", 10, [&d](LauncherModel *) {
                 frames = 0;
                 return d.click("lobby_files_later");
               }});
  s.push_back({"put off", 10, [](LauncherModel *m) {
                 if (g_lobby_dialogs.files || ++frames < 30) return false;
                 // One file is selected: the list shrinks and the prompt stays closed.
                 const VorelLauncherCModProvider *p = m->mod_provider;
                 int ok = p->feature_resource_set_path(p->user, "gamma.pack", "duet", "other_rom",
                                                       (g_dir + "/owner/other.bin").c_str());
                 say("files prompt: after Later open=0; selected Other Game ROM=%d", ok);
                 frames = 0;
                 return true;
               }});
  s.push_back({"stays closed", 10, [](LauncherModel *m) {
                 if (++frames < 90) return false;
                 say("files prompt: list shrank to %s, shown %d time(s), open=%d", missing_labels(m).c_str(),
                     g_files_opened, g_lobby_dialogs.files ? 1 : 0);
                 flag_set("guest_duet");
                 return true;
               }});
  s.push_back({"reopened", 120, [&d](LauncherModel *m) {
                 if (g_files_frames < 10 || !g_probes.count("lobby_files_later")) return false;
                 say("files prompt: reopened with %s, shown %d time(s)", missing_labels(m).c_str(), g_files_opened);
                 d.shot("guest_files_again.png");
                 frames = 0;
                 return true;
               }});
  s.push_back({"last shot written", 10, [](LauncherModel *) {
                 if (++frames < 5) return false;
                 flag_set("guest_done");
                 return true;
               }});
}

void frame_hook(void *, LauncherModel *model, LauncherPlatform *, int phase) {
  if (phase == 0) {
    g_probes.clear();
    return;
  }
  bool shown = model->online.match_found_shown != 0;
  if (shown && !g_found_was) g_found_opened++;
  g_found_was = shown;
  if (g_lobby_dialogs.files && g_files_frames == 0) g_files_opened++;
  g_files_frames = g_lobby_dialogs.files ? g_files_frames + 1 : 0;
  for (const auto &probe : g_probes) g_ever_shown.insert(probe.first);
  g_director.frame(model);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr,
            "usage: launcher_testhost_online FOLDER PORT [tour|signin|saved|nobrowser|room|hosting "
            "PORT|modhost|modguest]\n");
    return 2;
  }
  g_dir = argv[1];
  g_port = atoi(argv[2]);
  const char *walk = argc > 3 ? argv[3] : "tour";
  // Automatch queues only a game image the lobby can name: the hosting walk gives one.
  static const char kFingerprint[] = "5e0c7a1d5e0c7a1d5e0c7a1d5e0c7a1d5e0c7a1d5e0c7a1d5e0c7a1d5e0c7a1d";
  // The lobby-mods walks run the mod runtime over the folder's "mods" and the game's own mod
  // operations, with the folder's game image (zorvan4.nes, remembered in rom.cfg) usable.
  const bool mods = strcmp(walk, "modhost") == 0 || strcmp(walk, "modguest") == 0;
  if (mods && nes_mod_runtime_initialize_c((g_dir + "/mods").c_str(), "zorvan-4-usa", "2bc67aa8") != 1) {
    fprintf(stderr, "[online] FAIL mod runtime: %s\n", nes_mod_runtime_last_error_c());
    return 3;
  }
  const VorelLauncherCNetplayCallbacks *cb =
      online_setup::start_host(g_dir, g_port, open_url, strcmp(walk, "hosting") == 0 ? kFingerprint : nullptr,
                               mods ? nes_host_lobby_mod_ops() : nullptr);
  if (!cb) return 3;
  // The launcher's list requests are counted (the tour checks a list that follows the server
  // without one).
  static VorelLauncherCNetplayCallbacks counted;
  counted = *cb;
  static int (*request_list)(void *) = cb->request_list;
  if (request_list)
    counted.request_list = [](void *user) {
      g_list_requests++;
      return request_list(user);
    };
  cb = &counted;
  g_director.cb = cb;
  if (strcmp(walk, "signin") == 0)
    build_signin(g_director);
  else if (strcmp(walk, "saved") == 0)
    build_saved(g_director);
  else if (strcmp(walk, "nobrowser") == 0)
    build_nobrowser(g_director);
  else if (strcmp(walk, "hosting") == 0) {
    g_held_port = argc > 4 ? atoi(argv[4]) : 7777;
    build_hosting(g_director);
  } else if (strcmp(walk, "room") == 0)
    build_room(g_director);
  else if (strcmp(walk, "modhost") == 0)
    build_mods_host(g_director);
  else if (strcmp(walk, "modguest") == 0)
    build_mods_guest(g_director);
  else
    build_tour(g_director);
  g_screen_item_probe = record_probe;
  vorel_launcher_set_host_frame_hook(frame_hook, nullptr);

  launcher_test::NesGame game;
  game.settings_path = g_dir + "/config.ini";
  game.rom_cache = g_dir + "/rom.cfg";
  game.info.settings_path = game.settings_path.c_str();
  game.info.rom_cache_path = game.rom_cache.c_str();
  std::string bindings = g_dir + "/keybinds.ini";
  game.info.bindings_path = bindings.c_str();
  game.info.netplay_callbacks = cb;
  game.info.lobby_available = 1;
  uint8_t image_sha256[32];
  if (mods) {
    game.info.mod_provider = nes_mod_runtime_launcher_provider_c();
    FILE *f = fopen((g_dir + "/zorvan4.nes").c_str(), "rb");
    std::string image;
    char buf[4096];
    size_t n;
    while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) image.append(buf, n);
    if (f) fclose(f);
    // The game's digest covers the image after its 16-byte header.
    size_t skip = image.size() > 16 && image.compare(0, 4, "NES\x1a", 4) == 0 ? 16 : 0;
    pl_sha256(image.data() + skip, image.size() - skip, image_sha256);
    game.info.rom_sha256 = image_sha256;
  }
  LauncherHostSettings settings = launcher_test::nes_settings();
  char rom[1024] = "";
  vorel_launcher_set_preserve_sdl(1);
  int result = vorel_launcher_run_window("Zorvan 4 Launcher", &settings, &game.info, REZ_LAUNCHER_ASSETS_DIR, nullptr,
                                         rom, sizeof rom);
  vorel_netplay_host_shutdown();
  printf("{\"result\":%d}\n", result);
  fflush(stdout);
  return 0;
}
