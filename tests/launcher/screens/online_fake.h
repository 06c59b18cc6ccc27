// A fake netplay callback table for the online screen tests: every answer is a field, every
// call is recorded by name with its arguments.
#pragma once

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "netplay/netplay_launcher_types.h"

namespace online_test {

// Answers a netplay callback table from fields the test sets, and keeps a list of the actions the
// screens request. The constructor fills t and stores the Fake's own address in t.user; the
// callbacks get that pointer back and recover the object through self. A test scripts the fields,
// passes t to the code under test, then reads calls, count or the captured values. Plain getters
// leave no entry in calls, so polling does not crowd the list. Because t.user holds an address, a
// copied Fake would still report to the original.
struct Fake {
  VorelLauncherCNetplayCallbacks t{};
  std::vector<std::string> calls;  // "name" or "name:argument"
  std::string error;               // last_error's code
  const char *automatch_text = nullptr;
  int relay_via_ice = 0;
  int is_connected = 0, is_connecting = 0;
  int state = 0, offered = 1;
  // Bare pointers handed out as they are, so the text must outlive the Fake's use; string literals
  // do.
  const char *handle = "", *username = "", *account_error = "";
  int login_result = 0, set_handle_result = 0, name_refused = 0;
  std::vector<VorelLauncherCNetplayRoom> rooms;
  // The default is a value no test would want as a count, which leaves 0 and -1 free to be
  // scripted.
  int list_count_override = -12345;
  std::vector<VorelLauncherCNetplayMember> members;
  std::vector<VorelLauncherCNetplayAddress> addresses;
  const char *local_ip = "";
  std::vector<VorelLauncherCNetplayChat> chat;
  std::vector<VorelLauncherCNetplayOnlineUser> online;
  int join_result = 0, send_result = 0, report_result = 0, start_result = 0;
  int rollback = -1;  // rollback_get's answer (-1: the set value)
  int rollback_sent = 0;
  int pending = 0, fill_result = 1;
  VorelLauncherCNetplayLaunch launch{};
  int mods_missing = 0;
  // Copies of the last arguments received, made because the caller's pointers need not outlive the
  // call.
  std::string blocks_sent, report_reason, report_note, report_id;
  // Counts the pushes, so sending an unchanged list twice can be told from sending it once.
  int blocks_sends = 0;

  static Fake *self(void *u) { return static_cast<Fake *>(u); }
  void log(const std::string &s) { calls.push_back(s); }
  // Matches the bare name or the name followed by a colon. count("set_ready") finds "set_ready:1"
  // and "set_ready:0", while count("set_ready:1") finds only the former; a longer callback name
  // sharing the prefix does not match.
  int count(const std::string &name) const {
    int n = 0;
    for (const auto &c : calls) n += c == name || c.rfind(name + ":", 0) == 0;
    return n;
  }

  // t is value-initialised first, so a callback that is not assigned below stays null.
  Fake() {
    t.user = this;
    // The pointer refers to the field's own buffer and is good only until error changes, for
    // instance through clear_last_error.
    t.last_error = [](void *u) { return self(u)->error.c_str(); };
    t.clear_last_error = [](void *u) {
      self(u)->error.clear();
      self(u)->log("clear_last_error");
      return 0;
    };
    t.relay_via_ice_get = [](void *u) { return self(u)->relay_via_ice; };
    t.automatch_error = [](void *u) { return self(u)->automatch_text; };
    t.connected = [](void *u) { return self(u)->is_connected; };
    t.connecting = [](void *u) { return self(u)->is_connecting; };
    t.connect = [](void *u) {
      self(u)->log("connect");
      return 0;
    };
    t.pump = [](void *u) {
      self(u)->log("pump");
      return 0;
    };
    t.request_list = [](void *u) {
      self(u)->log("request_list");
      return 0;
    };
    // The name is appended to a std::string and must not be null.
    t.set_player_name = [](void *u, const char *n) {
      self(u)->log(std::string("set_player_name:") + n);
      return 0;
    };
    t.set_url = [](void *u, const char *n) {
      self(u)->log(std::string("set_url:") + n);
      return 0;
    };
    t.list_scope_set = [](void *u, int s) {
      self(u)->log("list_scope_set:" + std::to_string(s));
      return 0;
    };
    // Independent of list_get: with an override of 5 and two rooms, rows 2 to 4 are announced but
    // list_get answers 0 for them.
    t.list_count = [](void *u) {
      Fake *f = self(u);
      return f->list_count_override != -12345 ? f->list_count_override : (int)f->rooms.size();
    };
    // An index out of range returns 0 and leaves the caller's row untouched.
    t.list_get = [](void *u, int i, VorelLauncherCNetplayRoom *row) {
      Fake *f = self(u);
      if (i < 0 || i >= (int)f->rooms.size()) return 0;
      *row = f->rooms[i];
      return 1;
    };
    // Only bind may be null, and it is then logged as "(null)". Joining room r1 with an empty
    // password and no bind address gives "join:r1||(null)".
    t.join = [](void *u, const char *id, const char *pw, const char *bind) {
      self(u)->log(std::string("join:") + id + "|" + pw + "|" + (bind ? bind : "(null)"));
      return self(u)->join_result;
    };
    t.account_state = [](void *u) { return self(u)->state; };
    t.account_available = [](void *u) { return self(u)->offered; };
    // Does not move state; a test changes that field itself to play the steps of a login.
    t.account_login_begin = [](void *u) {
      self(u)->log("login_begin");
      return self(u)->login_result;
    };
    t.account_handle = [](void *u) { return self(u)->handle; };
    t.account_username = [](void *u) { return self(u)->username; };
    t.account_error = [](void *u) { return self(u)->account_error; };
    t.account_sign_out = [](void *u) {
      self(u)->log("sign_out");
      return 0;
    };
    // Logs the request but leaves handle as it was, so a screen sees a new handle only once the
    // test sets it.
    t.account_set_handle = [](void *u, const char *h) {
      self(u)->log(std::string("set_handle:") + h);
      return self(u)->set_handle_result;
    };
    // Ignores the name: the field refuses every name or none.
    t.name_rejected = [](void *u, const char *) { return self(u)->name_refused; };
    t.local_address_get = [](void *u, int i, VorelLauncherCNetplayAddress *row) {
      Fake *f = self(u);
      if (i < 0 || i >= (int)f->addresses.size()) return 0;
      *row = f->addresses[i];
      return 1;
    };
    // snprintf cuts the address to the caller's buffer and terminates it.
    t.local_ip = [](void *u, char *buf, int size) {
      snprintf(buf, (size_t)size, "%s", self(u)->local_ip);
      return 0;
    };
    t.relay_host_set = [](void *u, int on) {
      self(u)->log("relay_host_set:" + std::to_string(on));
      return 0;
    };
    t.relay_via_ice_set = [](void *u, int on) {
      self(u)->log("relay_via_ice_set:" + std::to_string(on));
      return 0;
    };
    t.member_count = [](void *u) { return (int)self(u)->members.size(); };
    t.member_get = [](void *u, int i, VorelLauncherCNetplayMember *row) {
      Fake *f = self(u);
      if (i < 0 || i >= (int)f->members.size()) return 0;
      *row = f->members[i];
      return 1;
    };
    t.rollback_set = [](void *u, int on) {
      self(u)->log("rollback_set:" + std::to_string(on));
      self(u)->rollback_sent = on;
      return 0;
    };
    // By default this echoes the last value given to rollback_set. Setting rollback to 0 or 1
    // makes the answer disagree with what the screen sent.
    t.rollback_get = [](void *u) { return self(u)->rollback >= 0 ? self(u)->rollback : self(u)->rollback_sent; };
    t.input_delay_set = [](void *u, int v) {
      self(u)->log("input_delay_set:" + std::to_string(v));
      return 0;
    };
    t.prediction_set = [](void *u, int v) {
      self(u)->log("prediction_set:" + std::to_string(v));
      return 0;
    };
    t.lobby_mods_missing = [](void *u) { return self(u)->mods_missing; };
    t.set_ready = [](void *u, int r) {
      self(u)->log("set_ready:" + std::to_string(r));
      return 0;
    };
    t.request_start = [](void *u, const void *) {
      self(u)->log("request_start");
      return self(u)->start_result;
    };
    t.launch_pending = [](void *u) { return self(u)->pending; };
    // The launch is copied before the result is returned, so a scripted failure still fills the
    // caller's struct.
    t.fill_launch = [](void *u, VorelLauncherCNetplayLaunch *l) {
      *l = self(u)->launch;
      return self(u)->fill_result;
    };
    // Drops pending, so the next launch_pending answers 0 until a test raises it again.
    t.clear_launch_pending = [](void *u) {
      self(u)->pending = 0;
      self(u)->log("clear_launch_pending");
      return 0;
    };
    // The text is only logged; it does not appear in chat, so an echo has to be added by the test.
    t.chat_send = [](void *u, const char *text) {
      self(u)->log(std::string("chat_send:") + text);
      return self(u)->send_result;
    };
    t.chat_count = [](void *u) { return (int)self(u)->chat.size(); };
    t.chat_get = [](void *u, int i, VorelLauncherCNetplayChat *row) {
      Fake *f = self(u);
      if (i < 0 || i >= (int)f->chat.size()) return 0;
      *row = f->chat[i];
      return 1;
    };
    // These copy the pointers as they stand now, so they must follow the chat_* assignments. Both
    // chats then share one list, and server messages are logged under "chat_send" as well.
    t.server_chat_send = t.chat_send;
    t.server_chat_count = t.chat_count;
    t.server_chat_get = t.chat_get;
    t.online_count = [](void *u) { return (int)self(u)->online.size(); };
    t.online_get = [](void *u, int i, VorelLauncherCNetplayOnlineUser *row) {
      Fake *f = self(u);
      if (i < 0 || i >= (int)f->online.size()) return 0;
      *row = f->online[i];
      return 1;
    };
    // Keeps the first id only, or an empty text when n is 0; a null reason or note becomes empty
    // too.
    t.chat_report = [](void *u, const char *const *ids, int n, const char *reason, const char *note) {
      Fake *f = self(u);
      f->log("chat_report");
      f->report_id = n > 0 ? ids[0] : "";
      f->report_reason = reason ? reason : "";
      f->report_note = note ? note : "";
      return f->report_result;
    };
    // Recorded in its own two fields and not in calls, so count does not find it.
    t.set_blocks = [](void *u, const char *list) {
      self(u)->blocks_sent = list;
      self(u)->blocks_sends++;
      return 0;
    };
  }
};

// Zeroing the whole struct first gives the fields not set here a known value, and snprintf cuts
// long texts to their arrays. latency_ms is the exception to zero and starts at -1.
inline VorelLauncherCNetplayRoom room(const char *id, const char *name, int players, int seats, int locked = 0) {
  VorelLauncherCNetplayRoom r;
  memset(&r, 0, sizeof r);
  snprintf(r.id, sizeof r.id, "%s", id);
  snprintf(r.name, sizeof r.name, "%s", name);
  r.players = players;
  r.seats = seats;
  r.has_password = locked;
  r.latency_ms = -1;
  return r;
}

// The default id is the same for each line, so tests that tell messages apart by id must pass
// their own. system is stored whole in entry_flags.
inline VorelLauncherCNetplayChat line(const char *sender, const char *account, const char *text, int seq, int own = 0,
                                      int system = 0, const char *id = "m1") {
  VorelLauncherCNetplayChat c;
  memset(&c, 0, sizeof c);
  snprintf(c.sender, sizeof c.sender, "%s", sender);
  snprintf(c.sender_account, sizeof c.sender_account, "%s", account);
  snprintf(c.text, sizeof c.text, "%s", text);
  snprintf(c.message_id, sizeof c.message_id, "%s", id);
  c.own = own;
  c.entry_flags = system;
  c.sequence = seq;
  return c;
}

}  // namespace online_test
