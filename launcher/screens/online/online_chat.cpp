// Chat panels, the player menu, the report dialog, the block list upkeep and country flags
// (see online_screens.h).
#include <imgui.h>
#include <stdio.h>
#include <string.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_theme.h"
#include "launcher/vorel_moderation.h"
#include "launcher/screens/widgets/emoji_display.h"
#include "launcher/screens/online/online_screens.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/shell/launcher_widgets.h"
#include "launcher/shell/vorel_emoji.h"

namespace {

// The model's report_reason is an index into kReasons, so the row order decides what a stored
// index means, and row 0 stands in for an index out of range. code goes to the server through
// chat_report; label is what the player sees, after tr().
struct Reason {
  const char *code;
  const char *label;
};
const Reason kReasons[] = {
    {"harassment", "Harassment"},
    {"hate_speech", "Hate speech"},
    {"threats", "Threats"},
    {"sexual_content", "Sexual content"},
    {"spam", "Spam"},
    {"cheating_claim", "Cheating claim"},
    {"other", "Something else"},
};
constexpr int kReasonCount = (int)(sizeof kReasons / sizeof kReasons[0]);

// The block list: every entry the moderation store holds (512 ids of at most 39
// characters) with its separator.
constexpr size_t kBlockListSize = (size_t)VOREL_MODERATION_MAX * VOREL_MODERATION_ID_SIZE;
// The list np_push_blocks last handed to set_blocks. It is compared only while s_was_connected is
// true, so a new connection gets the list even if the text is unchanged.
char s_last[kBlockListSize];
bool s_was_connected = false;

// A positive width wraps that many units right of the cursor; width 0 passes 0.0f, which ImGui
// takes as the right edge of the window.
void wrapped(const ZodColor &c, const char *text, float width) {
  ImGui::PushTextWrapPos(width > 0 ? ImGui::GetCursorPosX() + width : 0.0f);
  screen_text_as_is(c, text);
  ImGui::PopTextWrapPos();
}

// A chat row from the table with its texts terminated inside their fields.
void seal_chat(VorelLauncherCNetplayChat &row) {
  launcher_text_seal(row.sender, sizeof row.sender);
  launcher_text_seal(row.message_id, sizeof row.message_id);
  launcher_text_seal(row.sender_account, sizeof row.sender_account);
  launcher_text_seal(row.text, sizeof row.text);
}

// The lobby adapters get the callback table itself as user and pass on the table's own cb->user.
// They call their slots without a null check, so draw_lobby_chat has to test all three slots
// before it builds a ChatPanelIo.
int lobby_send(void *user, const char *text) {
  const auto *cb = (const VorelLauncherCNetplayCallbacks *)user;
  return cb->chat_send(cb->user, text);
}
int lobby_count(void *user) {
  const auto *cb = (const VorelLauncherCNetplayCallbacks *)user;
  return cb->chat_count(cb->user);
}
int lobby_get(void *user, int index, VorelLauncherCNetplayChat *row) {
  const auto *cb = (const VorelLauncherCNetplayCallbacks *)user;
  return cb->chat_get(cb->user, index, row);
}

}  // namespace

const char *np_report_reason_code(int index) {
  return index >= 0 && index < kReasonCount ? kReasons[index].code : kReasons[0].code;
}
const char *np_report_reason_label(int index) {
  return index >= 0 && index < kReasonCount ? kReasons[index].label : kReasons[0].label;
}

// Returns 1 when sent, 0 when the field is blank and -1 when sending failed. Trailing spaces are
// cut in input itself while leading ones are just skipped: "  hi  " becomes "  hi" in the field
// and "hi" goes on to send. The field is emptied only on success, so a refused line stays for
// another try.
int np_chat_submit(LauncherModel *m, const ChatPanelIo &io, char *input, size_t input_size,
                   const char *unavailable_text) {
  if (!input || !input_size) return 0;
  input[input_size - 1] = 0;
  size_t len = strlen(input);
  while (len > 0 && input[len - 1] == ' ') input[--len] = 0;
  const char *start = input;
  while (*start == ' ') start++;
  if (!*start) return 0;
  char plain[1024];
  emoji_restore(start, plain);
  if (!io.send || io.send(io.user, plain) != 0) {
    if (m) launcher_text_copy(m->online.status, sizeof m->online.status, tr(unavailable_text));
    return -1;
  }
  input[0] = 0;
  return 1;
}

// Draws the log and the input row under it. seen keeps the sequence number the log last scrolled
// to, and refocus asks for keyboard focus on the next frame; either may be null, which turns that
// behaviour off. PushID(id) keeps the fixed widget names apart between panels.
void draw_chat_panel(LauncherModel *m, const LauncherTheme *th, const ChatPanelIo &io, const char *id,
                     const char *title, const char *empty_note, const char *input_hint, const char *unavailable_text,
                     char *input, size_t input_size, int32_t *seen, uint8_t *refocus) {
  ImGui::PushID(id);
  if (title && title[0]) screen_text_as_is(th->accent2, tr(title));
  // Leaves room for the input row: one frame height plus 10 for the spacing. In a very short
  // window the log still gets 80 units.
  float height = ImGui::GetContentRegionAvail().y - (10 + ImGui::GetFrameHeight());
  if (height < 80) height = 80;
  ImGui::BeginChild("##chat_log", ImVec2(0, height), true);
  ImGui::PushTextWrapPos(0.0f);
  int n = io.count ? io.count(io.user) : 0;
  int last = 0;
  if (n <= 0) {
    screen_text_as_is(th->text_muted, tr(empty_note));
  } else {
    if (n > 100000) n = 100000;
    for (int i = 0; i < n; i++) {
      VorelLauncherCNetplayChat row;
      memset(&row, 0, sizeof row);
      if (!io.get || !io.get(io.user, i, &row)) continue;
      seal_chat(row);
      // Taken before the ignore test, so a hidden player's line also counts as the newest row and
      // scrolls the log once.
      last = row.sequence;
      char text[640];
      if (row.entry_flags) {
        emoji_display(row.text, text, sizeof text);
        screen_text_as_is(th->text_muted, text);
        screen_probe("np_chat_%s_%d", id, row.sequence);
        continue;
      }
      if (!row.own && vorel_moderation_is_ignored(row.sender_account)) continue;
      char name[128];
      emoji_display(row.sender[0] ? row.sender : "?", name, sizeof name);
      // The player menu uses a fixed popup name, so the row index keeps one row's menu apart from
      // another's.
      ImGui::PushID(i);
      screen_text_as_is(row.own ? th->good : th->accent, name);
      screen_probe("np_chat_%s_%d", id, row.sequence);
      // The context popup attaches to the last item drawn, so no other widget may come between the
      // name and this call.
      if (!row.own) np_player_menu(m, th, row.sender_account, row.sender, row.message_id);
      ImGui::PopID();
      ImGui::SameLine(0, 6);
      emoji_display(row.text, text, sizeof text);
      ImGui::TextUnformatted(text);
    }
  }
  // Scrolls only when the newest sequence has changed, so a player reading further up is not
  // pulled down on every frame. It must run before EndChild, while the log is the current window
  // and the cursor is below the last row.
  if (seen && last != *seen) {
    ImGui::SetScrollHereY(1.0f);
    *seen = last;
  }
  ImGui::PopTextWrapPos();
  ImGui::EndChild();
  // 80 is the 72-wide Send button plus the gap of 8 in front of it.
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 80);
  if (refocus && *refocus) {
    ImGui::SetKeyboardFocusHere();
    *refocus = 0;
  }
  bool enter = ImGui::InputTextWithHint("##chat_edit", tr(input_hint), input, input_size,
                                        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit,
                                        emoji_input_callback);
  // Enter ends the edit, so the flag gives the field its focus back on the next frame. The Send
  // button does not set it.
  if (enter && refocus) *refocus = 1;
  ImGui::SameLine(0, 8);
  bool send = ImGui::Button(tr("Send"), ImVec2(72, 0));
  if (enter || send) np_chat_submit(m, io, input, input_size, unavailable_text);
  ImGui::PopID();
}

void draw_lobby_chat(LauncherModel *m, const LauncherTheme *th, const VorelLauncherCNetplayCallbacks *cb,
                     bool compact) {
  if (cb && cb->chat_send && cb->chat_count && cb->chat_get) {
    ChatPanelIo io{(void *)cb, lobby_send, lobby_count, lobby_get};
    draw_chat_panel(m, th, io, "lobby_chat", compact ? nullptr : "CHAT",
                    "Say hello \xe2\x80\x94 everyone in the room sees this.", "Message the lobby\xe2\x80\xa6",
                    "Chat is not available in this room.", m->online.lobby_chat_input,
                    sizeof m->online.lobby_chat_input, &m->online.lobby_chat_seen, &m->online.lobby_chat_refocus);
    return;
  }
  screen_text_as_is(th->accent2, tr("CHAT"));
  wrapped(th->text_muted, tr("This build does not have lobby chat."), 0);
}

// Copies both texts into the model, because a caller such as the chat panel passes fields of a row
// on its stack. It only raises the flag: OpenPopup has to run in the same ID scope as
// BeginPopupModal, so draw_netplay_report_modal does that itself.
void np_open_report(LauncherModel *m, const char *line_id, const char *name) {
  if (!m) return;
  LauncherOnlineState &o = m->online;
  launcher_text_copy(o.report_line_id, sizeof o.report_line_id, line_id ? line_id : "");
  launcher_text_copy(o.report_name, sizeof o.report_name, name && name[0] ? name : tr("Player"));
  o.report_note[0] = 0;
  o.report_error[0] = 0;
  o.report_reason = 0;
  o.report_dialog_open = 1;
}

void np_player_menu(LauncherModel *m, const LauncherTheme *th, const char *account_id, const char *name,
                    const char *line_id) {
  if (!m || m->online.netplay_mode != 2) return;
  if (!ImGui::BeginPopupContextItem("##player_menu")) return;
  char shown[96];
  emoji_display(name && name[0] ? name : tr("Player"), shown, sizeof shown);
  screen_text_as_is(th->text_muted, shown);
  ImGui::Separator();
  // Ignoring and blocking are keyed by account id, so without one there is nothing to set.
  // EndPopup is still due, because BeginPopupContextItem returned true.
  if (!account_id || !account_id[0]) {
    screen_text_as_is(th->text_muted, tr("Signed-out players cannot be ignored:"));
    screen_text_as_is(th->text_muted, tr("there is no account to remember."));
    ImGui::EndPopup();
    return;
  }
  // 0 is neither, 1 ignored, 2 blocked. Ignore switches between 0 and 1 and is greyed at 2. Block
  // goes to 2 from either and back to 0, so lifting a block does not restore an earlier ignore.
  int level = vorel_moderation_level(account_id);
  if (ImGui::MenuItem(tr("Ignore Player"), nullptr, level != 0, level != 2))
    vorel_moderation_set(account_id, name ? name : "", level == 0 ? 1 : 0);
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", level == 2 ? tr("Already blocked, which includes this")
                                       : tr("Hide their chat. They can still be in your lobby."));
  if (ImGui::MenuItem(tr("Block Player"), nullptr, level == 2))
    vorel_moderation_set(account_id, name ? name : "", level == 2 ? 0 : 2);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", tr("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you."));
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  if (cb && line_id && line_id[0] && cb->chat_report) {
    ImGui::Separator();
    bool report = ImGui::MenuItem(tr("Report Message..."));
    screen_probe("np_menu_report");
    if (report) np_open_report(m, line_id, name);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr("Send this line to the server's moderation queue. The server records what IT "
                                 "relayed, not text from here."));
  }
  ImGui::Separator();
  if (ImGui::MenuItem(tr("Moderation list..."))) m->online.moderation_dialog_open = 1;
  ImGui::EndPopup();
}

// Returns 1 when sent, 0 when chat_report refused and -1 without a slot or a line id. After a
// refusal the dialog stays open with the reason and note kept for a retry; after success the
// cleared flag lets the modal close.
int np_send_report(LauncherModel *m) {
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  if (!cb || !cb->chat_report || !m->online.report_line_id[0]) return -1;
  LauncherOnlineState &o = m->online;
  if (o.report_reason < 0 || o.report_reason >= kReasonCount) o.report_reason = 0;
  launcher_text_seal(o.report_line_id, sizeof o.report_line_id);
  launcher_text_seal(o.report_note, sizeof o.report_note);
  const char *ids[1] = {o.report_line_id};
  if (cb->chat_report(cb->user, ids, 1, kReasons[o.report_reason].code, o.report_note) != 0) {
    launcher_text_copy(o.report_error, sizeof o.report_error,
                       tr("Could not send the report. Are you still connected?"));
    return 0;
  }
  o.report_dialog_open = 0;
  launcher_text_copy(o.status, sizeof o.status, tr("Report sent to the moderation queue."));
  return 1;
}

void draw_netplay_report_modal(LauncherModel *m, const LauncherTheme *th) {
  if (!m || !th) return;
  LauncherOnlineState &o = m->online;
  const char *title = "Report Message";
  if (o.report_dialog_open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  if (!ImGui::IsPopupOpen(title)) return;
  ImGuiViewport *vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Appearing);
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_NoSavedSettings)) return;
  // The flag is the master state: when code outside the modal has cleared it, the popup still open
  // in ImGui is closed here.
  if (!o.report_dialog_open) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  screen_text_as_is(th->text_muted, tr("Reporting a message from"));
  ImGui::SameLine(0, 5);
  char shown[96];
  launcher_text_seal(o.report_name, sizeof o.report_name);
  emoji_display(o.report_name, shown, sizeof shown);
  ImGui::TextUnformatted(shown);
  if (o.report_reason < 0 || o.report_reason >= kReasonCount) o.report_reason = 0;
  ImGui::TextUnformatted(tr("Reason"));
  ImGui::SetNextItemWidth(260);
  bool open = ImGui::BeginCombo("##report_reason", tr(kReasons[o.report_reason].label));
  screen_probe("np_report_reason");
  if (open) {
    for (int i = 0; i < kReasonCount; i++) {
      if (ImGui::Selectable(tr(kReasons[i].label), i == o.report_reason)) o.report_reason = i;
      screen_probe("np_report_reason_%d", i);
    }
    ImGui::EndCombo();
  }
  ImGui::TextUnformatted(tr("Anything to add (optional)"));
  ImGui::SetNextItemWidth(460);
  ImGui::InputTextWithHint("##report_note", tr("What happened, in a sentence"), o.report_note, sizeof o.report_note);
  wrapped(th->text_muted,
          tr("The server already has the message and records its own copy, along with a little of the conversation "
             "around it. Nothing is sent from here except the reason and your note."),
          460);
  if (o.report_error[0]) screen_text_as_is(th->warn, o.report_error);
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) o.report_dialog_open = 0;
  ImGui::SameLine();
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  // The same conditions under which np_send_report returns -1. A disabled button reports no press,
  // so that result does not arise from this dialog.
  bool enabled = cb && cb->chat_report && o.report_line_id[0];
  if (!enabled) ImGui::BeginDisabled();
  bool send = ImGui::Button(tr("Send Report"), ImVec2(150, 0));
  screen_probe("np_report_send");
  if (send) np_send_report(m);
  if (!enabled) ImGui::EndDisabled();
  // Cancel and a successful send both clear the flag, so this one test closes the popup in the
  // same frame.
  if (!o.report_dialog_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// Meant to be called repeatedly: set_blocks runs on the first call that finds a connection and
// afterwards only when the list differs from the last one pushed. A missing connected slot counts
// as not connected, so nothing is pushed.
void np_push_blocks(LauncherModel *m) {
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  if (!cb || !cb->set_blocks) return;
  static char list[kBlockListSize];
  list[0] = 0;
  vorel_moderation_blocked_list(list, sizeof list);
  list[sizeof list - 1] = 0;
  if (!cb->connected || !cb->connected(cb->user)) {
    s_was_connected = false;
    return;
  }
  if (s_was_connected && strcmp(list, s_last) == 0) return;
  s_was_connected = true;
  memcpy(s_last, list, sizeof s_last);
  cb->set_blocks(cb->user, list);
}

void np_push_blocks_reset(void) {
  s_was_connected = false;
  s_last[0] = 0;
}

// Looks at the first two characters and ignores the rest: "us" gives 'U' and 'S' ('u' is 117, less
// 32 is 85), and so does "USA". a and b are written only when the result is true.
bool np_country_letters(const char *code, char *a, char *b) {
  if (!code || !code[0] || !code[1]) return false;
  char x = code[0], y = code[1];
  if (x >= 'a' && x <= 'z') x = (char)(x - 32);
  if (y >= 'a' && y <= 'z') y = (char)(y - 32);
  if (x < 'A' || x > 'Z' || y < 'A' || y > 'Z') return false;
  *a = x;
  *b = y;
  return true;
}

void np_draw_country_flag(const LauncherTheme *th, const char *code) {
  char a = 0, b = 0;
  if (!th || !np_country_letters(code, &a, &b)) return;
  const char *backend = vorel_emoji_backend_name();
  // A null backend name counts as something other than directwrite. With directwrite, or without a
  // backend, the flag is drawn only if vorel_emoji_flags_has accepts the pair; otherwise the
  // letters appear, as in "[US]".
  bool emoji_always = vorel_emoji_backend_available() && !(backend && strcmp(backend, "directwrite") == 0);
  if (!emoji_always && !vorel_emoji_flags_has(a, b)) {
    char text[8];
    snprintf(text, sizeof text, "[%c%c]", a, b);
    screen_text_as_is(th->text_muted, text);
    ImGui::SameLine(0, 6);
    return;
  }
  // Regional indicator symbols U+1F1E6 + (letter - 'A'): F0 9F 87 A6+.
  char flag[9] = {(char)0xF0, (char)0x9F, (char)0x87, (char)(0xA6 + (a - 'A')),
                  (char)0xF0, (char)0x9F, (char)0x87, (char)(0xA6 + (b - 'A')),
                  0};
  // For "US" the varying bytes are A6 + 20 = BA and A6 + 18 = B8. 'Z' gives A6 + 25 = BF, the
  // highest UTF-8 continuation byte, so the third byte stays 87 for the whole alphabet.
  char shown[32];
  emoji_display(flag, shown, sizeof shown);
  ImGui::TextUnformatted(shown);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%c%c", a, b);
  // Keeps the caller's next item on the flag's line. An invalid code returns earlier and leaves
  // the cursor alone.
  ImGui::SameLine(0, 6);
}
