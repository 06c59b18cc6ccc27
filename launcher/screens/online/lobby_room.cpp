// The lobby room, view 7: keeps the room alive, shows its seats, spectators and chat, and
// hosts the room's dialogs (see lobby_room.h).
#include <imgui.h>
#include <stdio.h>
#include <string.h>

#include "launcher/launcher_api.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_rom.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_theme.h"
#include "launcher/vorel_moderation.h"
#include "launcher/screens/pickers/builtin_picker.h"
#include "launcher/screens/controllers/controller_panel.h"
#include "launcher/screens/online/lobby_room.h"
#include "launcher/screens/online/online_screens.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/screens/controllers/controllers_screens.h"
#include "launcher/screens/frame/view_dispatcher.h"

// Says which dialogs are up in the current frame. draw_lobby clears it at its start and each
// dialog sets its own field while showing, so a reader sees the result of the latest draw.
LobbyRoomDialogs g_lobby_dialogs = {};

// A positive width wraps that far right of the cursor; 0 wraps at the window's edge. The text is
// printed unformatted, so percent signs in names or messages are harmless.
void lobby_wrapped(const ZodColor &c, const char *text, float width) {
  ImGui::PushStyleColor(ImGuiCol_Text, screen_color(c));
  ImGui::PushTextWrapPos(width > 0 ? ImGui::GetCursorPosX() + width : 0.0f);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

namespace {

// This is a point in time on the ui_now clock, not a duration; 0 means requests are let through.
double s_swap_decline_until = 0;     // incoming swap requests are declined until then
bool s_lobby_rom_dismissed = false;  // "Game ROM needed" was put off with "Later"

double ui_now() { return g_np_ui_clock ? g_np_ui_clock() : 0; }

// A model without a profile or key counts as not matching. The caller must pass a non-null model.
bool psx_profile(const LauncherModel *m) {
  return m->system_profile && m->system_profile->key && strcmp(m->system_profile->key, "psx") == 0;
}

// Opens a dialog while it is wanted and no other dialog is showing (two dialogs asking at once
// take turns instead of replacing each other every frame).
void want_popup(const char *title, bool wanted) {
  // When several dialogs are wanted, the one whose call comes first in the frame wins, and the
  // others ask again on later frames. The popup id depends on the ID stack, so this must run at
  // the same level as the matching BeginPopupModal.
  if (wanted && !ImGui::IsPopupOpen(title) && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId))
    ImGui::OpenPopup(title);
}

// These settings apply to the next window begun, so the call belongs directly before
// BeginPopupModal. The position is set only on appearing, which leaves the player free to move the
// dialog; width 0 leaves the size to its content.
void centred_modal(float width) {
  ImGuiViewport *vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  if (width > 0) ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Always);
}

void seat_table(LauncherModel *m, const LauncherTheme *th, const VorelLauncherCNetplayCallbacks *cb, const char *id,
                const LobbySeatView &view, int first, int end, const LobbySeatView *views, int view_count, bool host,
                const char *player_column) {
  // The range is half open, from first up to but not including end. An empty one draws no header
  // either, which callers rely on when a console has no seats.
  if (end <= first) return;
  ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingFixedFit;
  // The count of 6 has to match the column set-ups below, and EndTable may be called only when
  // BeginTable returned true.
  if (!ImGui::BeginTable(id, 6, flags)) return;
  ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
  ImGui::TableSetupColumn(tr("Slot"), ImGuiTableColumnFlags_WidthFixed, 40);
  ImGui::TableSetupColumn(tr(player_column), ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn(tr("Status"), ImGuiTableColumnFlags_WidthFixed, 100);
  ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 72);
  ImGui::TableSetupColumn(tr("Kick"), ImGuiTableColumnFlags_WidthFixed, 56);
  ImGui::TableHeadersRow();
  float line = ImGui::GetTextLineHeight();
  // Each row gets its own view and the array of views, so it also knows about the other table when
  // spectators are allowed.
  for (int i = first; i < end; i++) draw_lobby_seat_row(m, th, cb, view, i, views, view_count, host, line);
  ImGui::EndTable();
}

// Unread lines of the room's chat for the Chat tab's marker.
bool lobby_chat_unread(LauncherModel *m, const VorelLauncherCNetplayCallbacks *cb) {
  LauncherOnlineState &o = m->online;
  int count = cb->chat_count && cb->chat_get ? cb->chat_count(cb->user) : 0;
  // The cap bounds the work done per frame, since the whole history is scanned on each draw.
  if (count > 4096) count = 4096;
  // last follows every readable row, while candidate follows only rows that may raise the marker.
  // Both end on the newest such row, as rows are read in order.
  int last = 0, candidate = 0;
  bool any = false, counting = false;
  for (int i = 0; i < count; i++) {
    VorelLauncherCNetplayChat row;
    memset(&row, 0, sizeof row);
    if (!cb->chat_get(cb->user, i, &row)) continue;
    launcher_text_seal(row.sender_account, sizeof row.sender_account);
    any = true;
    last = row.sequence;
    // The player's own lines, entries with flags set and lines from ignored accounts do not count
    // as unread.
    if (row.own || row.entry_flags || (row.sender_account[0] && vorel_moderation_is_ignored(row.sender_account)))
      continue;
    counting = true;
    candidate = row.sequence;
  }
  bool unread = false;
  if (!any) {
    o.lobby_chat_seen = 0;
  } else if (last >= o.lobby_chat_last_serial) {
    // Normal case, with numbers not running backwards: if 10 was the last line seen and the newest
    // countable line is 12, the marker lights. Reading is not recorded here; this function only
    // ever resets lobby_chat_seen to 0.
    unread = counting && candidate - o.lobby_chat_seen > 0;
  } else {
    // The newest number dropped, for example from 40 to 3, so the numbering started over. The old
    // seen mark would hide new lines, so it is reset and any countable line with a positive number
    // is unread.
    unread = counting && candidate > 0;
    o.lobby_chat_seen = 0;
  }
  o.lobby_chat_last_serial = any ? last : 0;
  return unread;
}

// The two tabs of the side region: Cartridges and Chat.
void side_tabs(LauncherModel *m, const LauncherTheme *th, const VorelLauncherCNetplayCallbacks *cb) {
  VuiPlayerTabsLook look = dash_tabs_look(th);
  const char *labels[2] = {tr("Cartridges"), tr("Chat")};
  bool unread = lobby_chat_unread(m, cb);
  float width = ImGui::GetContentRegionAvail().x;
  float gap = look.gap;
  float wide = ImGui::CalcTextSize(labels[0]).x;
  // The 22 extra pixels are the speech bubble, 16 wide, and the 6 pixel space after it. The same
  // 22 is used again for centring and for shifting the label.
  float chat = ImGui::CalcTextSize(labels[1]).x + 22;
  if (chat > wide) wide = chat;
  wide += 16;
  // Tabs sit side by side only if the wider label fits half the row. At width 380 and gap 8 each
  // half is 186 pixels, so a need of 190 puts them on top of each other at full width.
  bool stacked = wide > (width - gap) * 0.5f;
  float tab_w = stacked ? width : (width - gap) * 0.5f;
  // A reference into the model, so a click is stored at once. Any value other than 0 or 1 falls
  // back to Chat.
  int &tab = m->online.lobby_side_tab;
  if (tab != 0 && tab != 1) tab = 1;
  for (int i = 0; i < 2; i++) {
    if (i == 1 && !stacked) ImGui::SameLine(0, gap);
    // The corner is taken before the button is submitted, because the cursor has moved on
    // afterwards and the drawing below needs the button's position.
    ImVec2 a = ImGui::GetCursorScreenPos();
    ImGui::PushID(i);
    bool clicked = ImGui::InvisibleButton("##side_tab", ImVec2(tab_w, look.height));
    screen_probe("lobby_side_tab_%d", i);
    bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    // Storing the click before sel is worked out highlights the new tab in the same frame.
    if (clicked) tab = i;
    ImVec2 b(a.x + tab_w, a.y + look.height);
    ImDrawList *dl = ImGui::GetWindowDrawList();
    bool sel = tab == i;
    dl->AddRectFilled(a, b, sel ? look.strip : hovered ? look.tab_hovered : look.tab, look.rounding);
    if (sel) {
      dl->AddRect(a, b, look.border, look.rounding);
      dl->AddRectFilled(ImVec2(a.x + 6, b.y - 3), ImVec2(b.x - 6, b.y), look.selected);
    }
    float text_w = ImGui::CalcTextSize(labels[i]).x + (i == 1 ? 22 : 0);
    float x = a.x + (tab_w - text_w) * 0.5f, y = a.y + (look.height - ImGui::GetTextLineHeight()) * 0.5f;
    if (i == 1) {
      // A speech bubble, blue while unread lines wait.
      ImU32 col = unread ? IM_COL32(64, 144, 255, 255) : look.text_muted;
      float h = ImGui::GetTextLineHeight();
      dl->AddRectFilled(ImVec2(x, y + 1), ImVec2(x + 16, y + h - 4), col, 3.0f);
      dl->AddTriangleFilled(ImVec2(x + 3, y + h - 5), ImVec2(x + 9, y + h - 5), ImVec2(x + 3, y + h), col);
      x += 22;
    }
    dl->AddText(ImVec2(x, y), sel ? look.text : look.text_muted, labels[i]);
  }
  ImGui::Spacing();
}

// Shows another player's request to trade seats. The request belongs to the callbacks and is asked
// for again on each draw; this code keeps only the time until which requests are refused.
void swap_dialog(const LauncherTheme *th, const VorelLauncherCNetplayCallbacks *cb, const LobbySnapshot &s) {
  const char *title = "Swap seats?";
  char name[64] = "";
  int slot = -1;
  bool pending = cb->seat_swap_incoming && cb->seat_swap_incoming(cb->user, name, (int)sizeof name, &slot) != 0;
  launcher_text_seal(name, sizeof name);
  // Inside the quiet period the request is answered with 0 right away and treated as absent, so
  // the dialog does not open.
  if (pending && ui_now() < s_swap_decline_until) {
    if (cb->seat_swap_respond) cb->seat_swap_respond(cb->user, 0);
    pending = false;
  }
  want_popup(title, pending);
  if (!ImGui::IsPopupOpen(title)) return;
  centred_modal(0);
  // EndPopup is called only after a true result from BeginPopupModal, so this return needs no
  // clean-up.
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
    return;
  if (!pending) {
    // The request went away (withdrawn, or the player left).
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  g_lobby_dialogs.swap = true;
  char text[200];
  snprintf(text, sizeof text, tr("%s wants to swap seats with you."), name[0] ? name : tr("Another player"));
  ImGui::TextUnformatted(text);
  if (slot >= 0) {
    int first = s.first_spectator_slot;
    // Slots count from 0 through seats and then spectators. With the first spectator slot at 4,
    // slot 1 reads as P2 and slot 5 as S2. A first slot of 0 or less means no spectator range, so
    // the slot is named as a seat.
    if (first <= 0 || slot < first)
      snprintf(text, sizeof text, tr("They are in P%d; you would move there."), slot + 1);
    else
      snprintf(text, sizeof text, tr("They are watching from S%d; you would move there and they would take your seat."),
               slot - first + 1);
    screen_text(th->text_muted, text);
  }
  ImGui::Spacing();
  bool swap = ImGui::Button(tr("Swap"), ImVec2(120, 0));
  screen_probe("lobby_swap_accept");
  ImGui::SameLine();
  bool keep = ImGui::Button(tr("Keep my seat"), ImVec2(140, 0));
  screen_probe("lobby_swap_keep");
  if (swap || keep) {
    if (cb->seat_swap_respond) cb->seat_swap_respond(cb->user, swap ? 1 : 0);
    // Refusing starts 30 seconds in which further requests are declined without asking; accepting
    // does not.
    if (keep) s_swap_decline_until = ui_now() + 30.0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void rom_dialog(LauncherModel *m, const LauncherTheme *th, const LobbySnapshot &s) {
  const char *title = "Game ROM needed";
  // Once a launch is possible the "Later" choice is forgotten, so losing the ROM again brings the
  // prompt back.
  if (!s.cannot_launch) s_lobby_rom_dismissed = false;
  bool wanted = s.cannot_launch && !s_lobby_rom_dismissed && !g_picker.open;
  want_popup(title, wanted);
  if (!ImGui::IsPopupOpen(title)) return;
  centred_modal(0);
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
    return;
  // The dialog may have been opened in an earlier frame, and the need can end while it is up, for
  // example after a ROM was selected. It then closes itself.
  if (!s.cannot_launch || s_lobby_rom_dismissed) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  g_lobby_dialogs.rom = true;
  const char *game = m->title && m->title[0] ? m->title : tr("this game");
  const char *word = m->media_word && m->media_word[0] ? m->media_word : "ROM";
  char text[400];
  snprintf(text, sizeof text,
           tr("Every player runs the match from their own copy of %s. Select your %s so the match "
              "can start."),
           game, word);
  lobby_wrapped(th->text, text, 520);
  // A file that is loaded while launching is still impossible is reported as unrecognised, so the
  // player knows why the prompt remains.
  if (m->rom_loaded && m->rom_file_name[0]) {
    launcher_text_seal(m->rom_file_name, sizeof m->rom_file_name);
    snprintf(text, sizeof text, tr("%s is not a recognized copy of %s."), m->rom_file_name, game);
    lobby_wrapped(th->warn, text, 520);
  }
  ImGui::Spacing();
  snprintf(text, sizeof text, tr("Select %s\xe2\x80\xa6"), word);
  bool pick = ImGui::Button(text, ImVec2(180, 0));
  screen_probe("lobby_rom_select");
  ImGui::SameLine();
  bool later = ImGui::Button(tr("Later"), ImVec2(120, 0));
  screen_probe("lobby_rom_later");
  if (later) {
    s_lobby_rom_dismissed = true;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
  // The click is remembered inside the modal and acted on after EndPopup, so the picker request is
  // made outside the popup's scope.
  if (pick) lobby_pick_game_rom(m);
}

void settings_dialog(LauncherModel *m, const LauncherTheme *th, const VorelLauncherCNetplayCallbacks *cb,
                     const LobbySnapshot &s) {
  LauncherOnlineState &o = m->online;
  const char *title = "Lobby Settings";
  // The flag in the model is the wish; the title bar cross and the Close button both clear it.
  // Closing the popup without clearing it would make want_popup open it again.
  want_popup(title, o.lobby_settings_open != 0);
  if (!ImGui::IsPopupOpen(title)) return;
  centred_modal(520);
  bool open = true;
  if (!ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
    if (!open) o.lobby_settings_open = 0;
    return;
  }
  if (!open) o.lobby_settings_open = 0;
  // Covers the flag being cleared while the popup is still open; the body is skipped and the popup
  // closed from inside.
  if (!o.lobby_settings_open) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  g_lobby_dialogs.settings = true;
  draw_lobby_room_panel(m, th, cb);
  ImGui::Dummy(ImVec2(0, 14));
  draw_lobby_match_settings(m, th, cb, s.is_host);
  ImGui::Spacing();
  bool close = ImGui::Button(tr("Close"), ImVec2(120, 0));
  screen_probe("lobby_settings_close");
  if (close) {
    o.lobby_settings_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// Returns true while the dialog stays open (nothing more is drawn this frame).
bool mods_dialog(LauncherModel *m, const LauncherTheme *th, const VorelLauncherCNetplayCallbacks *cb,
                 const LobbySnapshot &s) {
  LauncherOnlineState &o = m->online;
  const char *title = "Lobby Mods";
  // The file picker holds back only the opening. A dialog that is already up is not closed by this
  // condition.
  want_popup(title, o.lobby_mods_open && !g_picker.open);
  // Waiting for its turn also counts as open, so the caller holds back the prompt for mod files
  // until this dialog has been shown and closed.
  if (!ImGui::IsPopupOpen(title)) return o.lobby_mods_open != 0;
  centred_modal(0);
  bool open = true;
  if (!ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
    if (!open) o.lobby_mods_open = 0;
    return o.lobby_mods_open != 0;
  }
  if (!open) o.lobby_mods_open = 0;
  if (o.lobby_mods_open) {
    g_lobby_dialogs.mods = true;
    draw_lobby_mods_dialog(m, th, cb, s.is_host);
  }
  // Tested again because the body's Close button may just have cleared the flag; the popup then
  // goes away in the same frame.
  if (!o.lobby_mods_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  return o.lobby_mods_open != 0;
}

}  // namespace

void lobby_rom_dismissed_clear(void) { s_lobby_rom_dismissed = false; }

// Forgets the prompts, quiet period and settings state of one room so that they do not carry over
// into the next.
void lobby_room_reset(void) {
  s_swap_decline_until = 0;
  s_lobby_rom_dismissed = false;
  g_lobby_settings_synced = false;
  g_lobby_dialogs = LobbyRoomDialogs{};
  lobby_files_reset();
}

// Runs the room for one frame. It first feeds and reads the network state, then draws seats and
// the side region from one snapshot, and finally offers the dialogs their turn.
void draw_lobby(LauncherModel *m, const LauncherTheme *th) {
  // Cleared before the early returns, so dialogs of an earlier frame are not reported as showing
  // when nothing is drawn.
  g_lobby_dialogs = LobbyRoomDialogs{};
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  if (!cb || !th) return;
  LauncherOnlineState &o = m->online;
  if (np_view_combo(m)) ImGui::Spacing();
  // Runs before the error, launch state and snapshot are read, so the rest of the frame works from
  // what it brought in.
  if (cb->pump) cb->pump(cb->user);
  np_ingest_last_error(m, cb);
  LauncherRoomCartridges *carts = m->room_cartridges;
  if (psx_profile(m) && cb->p2_card_set) cb->p2_card_set(cb->user, lobby_p2_card_value(m), -1);
  if (cb->local_launch_gate_set) {
    // This machine reports ready when the game can launch and the cartridges, if they have a ready
    // check, agree. Without such a check they do not hold the match back.
    bool open = launcher_model_can_launch(m) && (!carts || !carts->ready || carts->ready(carts->user, 1) != 0);
    cb->local_launch_gate_set(cb->user, open ? 1 : 0);
  }
  // The gate was set just above, so a pending launch is tried only after this frame's readiness
  // was passed on.
  if (cb->launch_pending && cb->launch_pending(cb->user)) np_try_launch(m);
  // Without an in_lobby callback the model's lan_room flag decides. When the room is gone, only
  // the leaving text is drawn, and no seats or dialogs.
  bool current = cb->in_lobby ? cb->in_lobby(cb->user) != 0 : o.lan_room != 0;
  if (!current) {
    screen_text(th->text_muted, tr("Leaving lobby\xe2\x80\xa6"));
    return;
  }
  LobbySnapshot s;
  // The same snapshot serves tables, notes and dialogs, so they agree with each other within the
  // frame.
  np_lobby_snapshot(m, cb, &s);
  LobbySeatView views[2] = {lobby_seat_view(s), lobby_spectator_view(s)};
  int view_count = s.spectator_limit > 0 ? 2 : 1;
  bool tabs = carts && carts->tabbed;
  // Layout.
  float avail = ImGui::GetContentRegionAvail().x;
  bool columns = avail >= 920;
  // At 1000 pixels the seats get 600, the gap 20 and the side region 380. Below 920 the regions
  // are stacked, and width 0 means the full row.
  ImVec2 seats_size = columns ? ImVec2(avail - 400, 0) : ImVec2(0, 0);
  if (!columns) {
    // One column: the seats take what the side region leaves.
    float side_h = tabs ? 520.0f : 320.0f;
    // The seats get the remaining height, but at least 200. With 700 available and tabs, 700 - 520
    // - 12 leaves 168, so 200 is used. The side heights must match those of the "lobby_side" child
    // below.
    float h = ImGui::GetContentRegionAvail().y - side_h - 12;
    seats_size = ImVec2(0, h > 200 ? h : 200);
  }
  ImGui::BeginChild("lobby_seats", seats_size, false);
  screen_probe("lobby_seats");
  // A library without tabs sits above the seats; a tabbed one is drawn in the side region instead,
  // so it appears once.
  if (carts && !tabs) draw_cartridge_library(m, false);
  screen_text(th->accent2, tr("PLAYERS"));
  ImGui::SameLine(0, 0);
  char text[200];
  snprintf(text, sizeof text, tr("  %d / %d seated"), s.players_seated, s.seat_count);
  screen_text(th->text_muted, text);
  screen_probe("lobby_seated");
  launcher_text_seal(o.status, sizeof o.status);
  if (o.status[0]) lobby_wrapped(th->warn, o.status, 0);
  ImGui::Spacing();
  if (s.linked_consoles) {
    screen_text(th->accent, tr("VEZ-Adoz lobby"));
    ImGui::SameLine(0, 0);
    screen_text(th->text_muted, tr(" \xe2\x80\x94 two linked consoles, 2 players each"));
    screen_text(th->text_muted, tr("Console A \xe2\x80\x94 Players 1 & 2"));
    seat_table(m, th, cb, "lobby_players_a", views[0], 0, 2, views, view_count, s.is_host, "Player");
    ImGui::Spacing();
    screen_text(th->text_muted, tr("Console B \xe2\x80\x94 Players 3 & 4"));
    // Seats 2 and 3 form the second console. With two seats in the room the range is 2 to 2, and
    // seat_table draws nothing.
    int end = s.seat_count < 4 ? s.seat_count : 4;
    seat_table(m, th, cb, "lobby_players_b", views[0], 2, end, views, view_count, s.is_host, "Player");
    // Empty means there is no third seat, or the third is free and the fourth is free or does not
    // exist. The seat count is tested first so that a seat outside the room is not considered.
    if (s.seat_count < 3 || (!s.seat_occupied[2] && (s.seat_count == 3 || !s.seat_occupied[3])))
      screen_text(th->text_muted,
                  tr("Console B is empty \xe2\x80\x94 the match will start as a standard 2-player race."));
  } else {
    if (s.spectator_limit > 0) screen_text(th->text_muted, tr("Players"));
    seat_table(m, th, cb, "lobby_players", views[0], 0, s.seat_count, views, view_count, s.is_host, "Player");
  }
  if (psx_profile(m) && s.seat_count > 1 && s.seat_occupied[1] && cb->p2_card_set) {
    const VorelLauncherCNetplayMember &p2 = s.seats[1];
    // A missing guest_cards_allowed callback counts as permission. The note still needs the second
    // player to be able to use a card, to have one and to offer it.
    bool allowed = !cb->guest_cards_allowed || cb->guest_cards_allowed(cb->user) != 0;
    if (p2.card_capable && p2.has_card && p2.card_offered && allowed) {
      snprintf(text, sizeof text,
               tr("P2 (%s) brings their memory card \xe2\x80\x94 it is slot 2 for everyone this match."),
               p2.member_name);
      screen_text(th->text_muted, text);
    }
  }
  if (s.spectator_limit > 0) {
    ImGui::Spacing();
    screen_text(th->text_muted, tr("Spectators"));
    seat_table(m, th, cb, "lobby_spectators", views[1], 0, s.spectator_limit, views, view_count, s.is_host,
               "Spectator");
    for (int i = 0; i < s.spectator_limit; i++) {
      // Looks for the host among the spectators and prints one note, worded for the host or for
      // everyone else.
      if (!s.spectator_occupied[i] || !s.spectators[i].is_host) continue;
      lobby_wrapped(
          th->text_muted,
          tr(s.is_host ? "You are hosting from the spectator table: you keep save states and the host controls; "
                         "your controller is not in the game."
                       : "The host is spectating and still runs the match."),
          0);
      break;
    }
  }
  if (psx_profile(m) && s.seat_count > 0) {
    bool host_seated = false, host_openbios = false, agree = true;
    int occupied = 0;
    for (int i = 0; i < s.seat_count; i++) {
      if (!s.seat_occupied[i]) continue;
      const VorelLauncherCNetplayMember &r = s.seats[i];
      occupied++;
      // A player whose BIOS is not known counts as using OpenBIOS, and also breaks the agreement
      // below.
      bool openbios = !r.bios_known || r.uses_openbios;
      if (r.is_host) host_seated = true, host_openbios = openbios;
      if (!r.bios_known || !r.has_scph_dump) agree = false;
    }
    // The BIOS note depends on the host's seat data, so it is left out when the host is not in a
    // player seat.
    if (host_seated && occupied) {
      ImGui::Spacing();
      const char *note = "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
      std::string line;
      // The host's own choice is tested first. If the host did not choose OpenBIOS but one seated
      // player has no SCPH dump, agree is false and the fallback text appears in the warning
      // colour.
      if (host_openbios)
        line = std::string(tr("Host has selected OpenBIOS for this session.")) + tr(note);
      else if (agree)
        line = std::string(tr("All users agree on proprietary BIOS SCPH1001.bin for this session.")) + tr(note);
      else
        line = std::string(tr("1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.")) +
               tr(note);
      lobby_wrapped(host_openbios || agree ? th->good : th->warn, line.c_str(), 0);
    }
  }
  if (cb->seat_swap_outgoing) {
    int state = cb->seat_swap_outgoing(cb->user);
    // State 1 is still waiting and -1 was refused, which stays on screen until OK clears it. State
    // 2 is cleared at once without a message.
    if (state == 1) {
      screen_text(th->text_muted, tr("Waiting for the other player to accept the seat swap\xe2\x80\xa6"));
    } else if (state == -1) {
      screen_text(th->warn, tr("That player kept their seat."));
      ImGui::SameLine();
      if (ImGui::SmallButton(tr("OK##swapres")) && cb->seat_swap_clear) cb->seat_swap_clear(cb->user);
    } else if (state == 2 && cb->seat_swap_clear) {
      cb->seat_swap_clear(cb->user);
    }
  }
  double now = ui_now();
  if (now < s_swap_decline_until) {
    // Adding 1 after cutting the fraction keeps the countdown from showing 0: 29.4 seconds left
    // reads as 30, and 0.2 as 1.
    snprintf(text, sizeof text, tr("Declining seat requests for another %d s."), (int)(s_swap_decline_until - now) + 1);
    screen_text(th->text_muted, text);
    screen_probe("lobby_declining");
  }
  if (s.is_host && (cb->move_member || cb->kick)) {
    ImGui::Spacing();
    lobby_wrapped(th->text_muted,
                  tr(s.spectator_limit > 0 ? "Drag a row to move a player; drag between the tables to move "
                                             "somebody in or out of play."
                                           : "Drag a row to move a player to another seat."),
                  0);
  }
  ImGui::EndChild();
  // Side region: chat, or the tabs of a tabbed cartridge library.
  if (columns)
    ImGui::SameLine(0, 20);
  else
    ImGui::Dummy(ImVec2(0, 12));
  ImGui::BeginChild("lobby_side", columns ? ImVec2(380, 0) : ImVec2(0, tabs ? 520.0f : 320.0f), false);
  screen_probe("lobby_side");
  if (!tabs) {
    draw_lobby_chat(m, th, cb, false);
  } else {
    side_tabs(m, th, cb);
    if (o.lobby_side_tab == 1)
      draw_lobby_chat(m, th, cb, true);
    else
      draw_cartridge_library(m, true);
  }
  ImGui::EndChild();
  // Dialogs.
  settings_dialog(m, th, cb, s);
  // The dialogs run outside both child regions, on one ID level, so their popup checks can see
  // each other. Call order sets priority: settings, swap, ROM, mods, then mod files.
  swap_dialog(th, cb, s);
  rom_dialog(m, th, s);
  if (o.lobby_mods_open && !m->mod_provider) return;
  if (m->mod_provider && mods_dialog(m, th, cb, s)) return;
  // The game itself comes first: the prompt for mod files waits until the ROM no longer blocks the
  // launch.
  if (!s.cannot_launch) draw_lobby_mod_files_popup(m, th, cb, s.is_host);
}
