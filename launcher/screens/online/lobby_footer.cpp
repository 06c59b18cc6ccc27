// The footers of the lobby browser (view 3) and the lobby room (view 7) (see online_host.h).
#include <imgui.h>
#include <stdio.h>
#include <string.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_rom.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/widgets/emoji_display.h"
#include "launcher/screens/online/lobby_room.h"
#include "launcher/screens/online/online_host.h"
#include "launcher/screens/online/online_name.h"
#include "launcher/screens/online/online_screens.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/screens/frame/view_dispatcher.h"
#include "launcher/shell/launcher_widgets.h"

namespace {

// Gives the untranslated word; the caller passes it through tr. A null or empty media_word falls
// back to "ROM".
const char *media_word(const LauncherModel *m) { return m->media_word && m->media_word[0] ? m->media_word : "ROM"; }

// Applies to the item submitted last, so it must be called right after its button. The hover flag
// lets a disabled item explain itself too.
void tooltip(const char *text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tr(text));
}

void set_status(LauncherModel *m, const char *text) {
  launcher_text_copy(m->online.status, sizeof m->online.status, text);
}

// Both footers share this size: the width is subtracted from the right edge to place the main
// button, and the height keeps the row even.
const float kPlayW = 210, kPlayH = 46;

// Reads one snapshot and draws host or guest controls from it. Without a callback table nothing is
// drawn, not even Leave Lobby.
void room_footer(LauncherModel *m, const LauncherTheme *th) {
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  if (!cb) return;
  // Static storage keeps it off the stack, but every call shares it, so this function must not be
  // entered twice at once.
  static LobbySnapshot snap;  // large; one per frame
  np_lobby_snapshot(m, cb, &snap);
  // Window-local x, which is what SameLine expects: with a right edge of 900, the PLAY button
  // starts at 690.
  float right = ImGui::GetWindowContentRegionMax().x;
  // 1. Leave Lobby, in the warning colours.
  ImGui::PushStyleColor(ImGuiCol_Button, screen_color(th->warn));
  ImVec4 hover = screen_color(th->warn);
  hover.w *= 0.8f;
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hover);
  ImGui::PushStyleColor(ImGuiCol_Text, screen_color(th->background));
  // The press is only remembered here and acted on at the end, so the rest of the row is still
  // drawn before the room state is cleared and the view changes.
  bool leave = ImGui::Button(tr("Leave Lobby"), ImVec2(0, kPlayH));
  // The count must match the three pushes above, or the warning colours would leak into the
  // following buttons.
  ImGui::PopStyleColor(3);
  screen_probe("np_footer_leave");
  // 2. Settings or Room Info.
  ImGui::SameLine();
  if (ImGui::Button(tr(snap.is_host ? "Settings" : "Room Info"), ImVec2(0, kPlayH))) {
    // Cleared on every press, so the flag is false each time this button opens the settings,
    // whatever an earlier opening left in it.
    g_lobby_settings_synced = false;
    m->online.lobby_settings_open = 1;
  }
  screen_probe("np_footer_settings");
  tooltip(snap.is_host ? "Room address, match settings, and the mod plan"
                       : "Room address and the settings the host chose");
  // 3. Mods.
  if (m->mod_provider) {
    ImGui::SameLine();
    if (ImGui::Button(tr(snap.is_host ? "Mods" : "View Mods"), ImVec2(0, kPlayH))) m->online.lobby_mods_open = 1;
    screen_probe("np_footer_mods");
    tooltip(snap.is_host ? "Pick the mods everyone in this lobby will run"
                         : "See the mods the host has enabled for this lobby");
  }
  // 4.-5. PLAY for the host; the game-file request or the waiting note for a guest.
  if (snap.is_host) {
    ImGui::SameLine(right - kPlayW);
    // One result drives the button state, the probe name and the tooltip, so a disabled PLAY
    // always has its reason at hand.
    const char *blocker = lobby_play_blocker(&snap);
    bool enabled = blocker == nullptr;
    bool play = neon_cta("##lobby_play", tr("PLAY"), ImVec2(kPlayW, kPlayH), enabled, true);
    screen_probe(enabled ? "np_footer_play" : "np_footer_play_disabled");
    if (blocker && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tr(blocker));
    if (play && enabled) np_lobby_start(m, cb);
  } else if (snap.cannot_launch) {
    char label[64];
    // The translated format must keep exactly one %s. With no media word set, the English label
    // reads "Select ROM…".
    snprintf(label, sizeof label, tr("Select %s\xe2\x80\xa6"), tr(media_word(m)));
    ImGui::SameLine(right - kPlayW);
    bool pick = neon_cta("##lobby_select_rom", label, ImVec2(kPlayW, kPlayH), true, true);
    screen_probe("np_footer_select_rom");
    tooltip("The match cannot start until you select your copy of the game.");
    if (pick) lobby_pick_game_rom(m);
  } else {
    // Never null here: this branch runs only for a guest, and the snapshot address is valid.
    const char *text = tr(lobby_guest_waiting_note(&snap));
    ImGui::SameLine(right - ImGui::CalcTextSize(text).x);
    // Centres the text on the button row: a 16 pixel line moves down (46 - 16) / 2 = 15 pixels.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (kPlayH - ImGui::GetTextLineHeight()) * 0.5f);
    screen_text_as_is(th->text_muted, text);
    screen_probe(snap.local_in_room ? "np_footer_waiting" : "np_footer_waiting_seat");
  }
  if (leave) lobby_footer_leave(m);
}

void automatch_label(const AutomatchFooterState &a, char *out, size_t size) {
  char text[96];
  if (a.state == 1) {
    // A negative time counts as zero. Minutes are not split into hours: 125 seconds shows 2:05 and
    // 3700 shows 61:40.
    int secs = a.queued_secs < 0 ? 0 : a.queued_secs;
    snprintf(text, sizeof text, "\xe2\x9a\xa1 %s %d:%02d", tr("Queued"), secs / 60, secs % 60);
  } else {
    snprintf(text, sizeof text, "\xe2\x9a\xa1 %s", tr("Automatch"));
  }
  char shown[80];
  emoji_display(text, shown, sizeof shown);
  launcher_text_copy(out, size, shown);
}

// The automatch state is read once per frame, so label, enabled state, tooltip and press all
// agree. The wide row and the narrow popup menu call the same lobby_footer_ handlers.
void browser_footer(LauncherModel *m, const LauncherTheme *th) {
  AutomatchFooterState a = lobby_footer_automatch_state(m);
  bool lan = m->online.netplay_mode == 1;
  bool am_enabled = lobby_footer_automatch_enabled(a);
  char am_label[96];
  automatch_label(a, am_label, sizeof am_label);
  float width = ImGui::GetContentRegionAvail().x;
  if (width >= kLobbyFooterFullWidth) {
    if (neon_cta("##np_host", tr("Host Lobby"), ImVec2(170, kPlayH), true, false)) lobby_footer_host_lobby(m);
    screen_probe("np_footer_host");
    ImGui::SameLine();
    if (ImGui::Button(tr("Network Settings"), ImVec2(0, kPlayH))) lobby_footer_network_settings(m);
    screen_probe("np_footer_network");
    ImGui::SameLine();
    if (ImGui::Button(tr("Refresh"), ImVec2(0, kPlayH))) lobby_footer_refresh(m);
    screen_probe("np_footer_refresh");
    tooltip("Reload server lobbies and rescan LAN/Direct IP");
    float right = ImGui::GetWindowContentRegionMax().x;
    ImGui::SameLine(right - kPlayW);
    if (lan) {
      if (neon_cta("##np_join_direct", tr("Join Direct"), ImVec2(kPlayW, kPlayH), true, false))
        m->online.join_direct_open = 1;
      screen_probe("np_footer_join_direct");
    } else {
      bool pressed = neon_cta("##np_automatch", am_label, ImVec2(kPlayW, kPlayH), am_enabled, false);
      screen_probe("np_footer_automatch");
      // Taken before another item is submitted, because the waiting count below is positioned from
      // this button's top left corner.
      ImVec2 below = ImGui::GetItemRectMin();
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", tr(lobby_footer_automatch_tip(a)));
      if (pressed && am_enabled) lobby_footer_automatch_press(m, a);
      if (a.state == 1) {
        char pool[32];
        snprintf(pool, sizeof pool, tr("%d waiting"), a.pool);
        float w = ImGui::CalcTextSize(pool).x;
        // Centres the count under the button: a 70 pixel text starts (210 - 70) / 2 = 70 pixels
        // in, with a 2 pixel gap below the button.
        ImGui::SetCursorScreenPos(ImVec2(below.x + (kPlayW - w) * 0.5f, below.y + kPlayH + 2));
        screen_text_as_is(th->text_muted, pool);
      }
    }
    return;
  }
  // ImGui hides the part after ## and uses it only for the item's ID.
  if (ImGui::Button(tr("Actions##np_footer"), ImVec2(0, kPlayH))) ImGui::OpenPopup("##netplay_footer_menu");
  screen_probe("np_footer_actions");
  // EndPopup belongs inside this block, since ImGui allows it only when BeginPopup returned true;
  // EndChild is needed whatever BeginChild returned.
  if (ImGui::BeginPopup("##netplay_footer_menu")) {
    ImGui::BeginChild("##netplay_footer_list", ImVec2(240, 160), false);
    if (ImGui::Selectable(tr("Host Lobby"))) lobby_footer_host_lobby(m);
    if (ImGui::Selectable(tr("Network Settings"))) lobby_footer_network_settings(m);
    if (ImGui::Selectable(tr("Refresh"))) lobby_footer_refresh(m);
    tooltip("Reload server lobbies and rescan LAN/Direct IP");
    if (lan) {
      if (ImGui::Selectable(tr("Join Direct"))) m->online.join_direct_open = 1;
    } else {
      bool pressed = ImGui::Selectable(am_label, false, am_enabled ? 0 : ImGuiSelectableFlags_Disabled);
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", tr(lobby_footer_automatch_tip(a)));
      if (pressed && am_enabled) lobby_footer_automatch_press(m, a);
    }
    ImGui::EndChild();
    ImGui::EndPopup();
  }
}

}  // namespace

// The first matching reason wins, so the host's own tasks come before waiting for others. With two
// players seated, cannot_launch set and waiting_count 1, the host is told to select the game. Null
// means PLAY may start; the text is returned untranslated.
const char *lobby_play_blocker(const LobbySnapshot *s) {
  if (!s) return "Waiting for another player to join";
  if (s->players_seated < 2) return "Waiting for another player to join";
  if (s->cannot_launch) return "Select your copy of the game first";
  if (s->local_missing_count > 0) return "Select the files this lobby's mods need first";
  if (s->waiting_count > 0)
    return "Waiting for every player to be ready (their copy of the game, or this lobby's mods)";
  if (s->files_waiting_count > 0) return "Waiting for every player to select the files this lobby's mods need";
  return nullptr;
}

// Null for a host or a missing snapshot, so a caller must rule those out before using the text.
const char *lobby_guest_waiting_note(const LobbySnapshot *s) {
  if (!s || s->is_host) return nullptr;
  return s->local_in_room ? "Waiting for the host to start\xe2\x80\xa6" : "Waiting for a seat in the room\xe2\x80\xa6";
}

// Resets the local room state first, then tells the provider, then returns to the browser. The
// view changes even when there is no callback table or leave slot.
void lobby_footer_leave(LauncherModel *m) {
  if (!m) return;
  LauncherOnlineState &o = m->online;
  lobby_rom_dismissed_clear();
  o.lan_room = 0;
  o.lobby_settings_open = 0;
  o.lobby_mods_open = 0;
  o.room_max_players = 0;
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  if (cb && cb->leave) cb->leave(cb->user);
  launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY);
  // Set after the view switch, so the browser starts with its list marked as not yet requested.
  o.lobby_listed = 0;
}

// Checks the disc, then the player name, and only then prepares and opens the host dialog. A
// failed check stops there, leaving a status text or opening the name dialog.
void lobby_footer_host_lobby(LauncherModel *m) {
  if (!m) return;
  LauncherOnlineState &o = m->online;
  if (!launcher_model_netplay_disc_ok(m)) {
    // The disc's own note takes precedence; the general text is used only when that note is empty.
    set_status(m, m->disc_netplay_note[0] ? m->disc_netplay_note : tr("Mount the supported .cue dump before hosting."));
    return;
  }
  char name[64];
  launcher_text_copy(name, sizeof name, np_effective_name(m));
  // Hosting does not resume from here once a name is entered; the player has to press the button
  // again.
  if (!name[0]) {
    launcher_text_copy(o.name_dialog_text, sizeof o.name_dialog_text, name);
    o.player_dialog_error[0] = 0;
    o.name_dialog_open = 1;
    return;
  }
  o.host_as_lan = o.netplay_mode == 1 ? 1 : 0;
  // Only a server lobby needs the connection; LAN hosting skips it.
  if (!o.host_as_lan) np_connect_and_list(m);
  np_refresh_host_ip(m);
  // An existing title is kept; otherwise a player named Ann gets "Ann's Lobby". The password, by
  // contrast, is cleared on every opening.
  if (!o.lobby_title[0]) {
    char title[96];
    snprintf(title, sizeof title, tr("%s's Lobby"), name);
    launcher_text_copy(o.lobby_title, sizeof o.lobby_title, title);
  }
  o.lobby_password[0] = 0;
  o.host_dialog_open = 1;
}

void lobby_footer_network_settings(LauncherModel *m) {
  if (!m) return;
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  // The provider's default replaces whatever server_url held, so each opening starts from it; a
  // missing slot or null result leaves the field empty.
  const char *url = cb && cb->default_url ? cb->default_url(cb->user) : nullptr;
  char copy[256];
  launcher_text_copy(copy, sizeof copy, url ? url : "");
  launcher_text_copy(m->online.server_url, sizeof m->online.server_url, copy);
  m->online.network_dialog_open = 1;
}

void lobby_footer_refresh(LauncherModel *m) {
  if (!m) return;
  LauncherOnlineState &o = m->online;
  if (o.netplay_mode == 1) {
    const VorelLauncherCNetplayCallbacks *cb = np_table(m);
    // The LAN scope has to be set before the request that should use it.
    if (cb && cb->list_scope_set) cb->list_scope_set(cb->user, 1);
    if (cb && cb->request_list) cb->request_list(cb->user);
    o.lobby_listed = 1;
    o.status[0] = 0;
  } else {
    np_connect_and_list(m);
  }
  // The selection is an index, which could point at a different lobby once the list changes, so it
  // is dropped; -1 means none.
  o.lobby_selected = -1;
}

// Without a table or the automatch_available slot, everything stays zero and supported is false.
// The other slots are optional and count as 0 when absent.
AutomatchFooterState lobby_footer_automatch_state(const LauncherModel *m) {
  AutomatchFooterState a{};
  const VorelLauncherCNetplayCallbacks *cb = m ? np_table(m) : nullptr;
  if (!cb || !cb->automatch_available) return a;
  a.supported = true;
  a.offered = cb->automatch_available(cb->user) != 0;
  a.state = cb->automatch_state ? cb->automatch_state(cb->user) : 0;
  a.queued_secs = cb->automatch_queued_secs ? cb->automatch_queued_secs(cb->user) : 0;
  a.pool = cb->automatch_pool ? cb->automatch_pool(cb->user) : 0;
  return a;
}

// States 2 and 3 are a match offer awaiting an answer, so the button is blocked. State 1, queued,
// stays enabled because a press then leaves the queue.
bool lobby_footer_automatch_enabled(const AutomatchFooterState &a) {
  return a.supported && a.offered && a.state != 2 && a.state != 3;
}

// Tests in order of what blocks first, so an unsupported build is reported before a server that
// lacks automatch.
const char *lobby_footer_automatch_tip(const AutomatchFooterState &a) {
  if (!a.supported) return "This build has no automatch support yet";
  if (!a.offered) return "This lobby server does not offer automatch";
  if (a.state == 2 || a.state == 3) return "Answer the match offer to continue";
  if (a.state == 1)
    return a.pool < 1 ? "Nobody else is waiting yet - click to leave"
                      : "Others are waiting in this queue - click to leave";
  return "Queue for a match against anyone else waiting";
}

// Works as a toggle: queued means cancel, otherwise join. It checks the enabled rule itself, so a
// caller cannot bypass it.
void lobby_footer_automatch_press(LauncherModel *m, const AutomatchFooterState &a) {
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  if (!cb || !lobby_footer_automatch_enabled(a)) return;
  if (a.state == 1) {
    if (cb->automatch_cancel) cb->automatch_cancel(cb->user);
    return;
  }
  // The dialog opens only when there is a choice of two or more rulesets; with one, none or no
  // count slot, queueing starts at once.
  if (cb->automatch_ruleset_count && cb->automatch_ruleset_count(cb->user) > 1)
    m->online.automatch_dialog_open = 1;
  else
    np_automatch_queue(m, "");
}

// Draws nothing for any view other than the lobby room and the browser.
void draw_lobby_footer(LauncherModel *m, const LauncherTheme *th) {
  if (!m || !th) return;
  if (m->view == LAUNCHER_VIEW_LOBBY)
    room_footer(m, th);
  else if (m->view == LAUNCHER_VIEW_NETPLAY)
    browser_footer(m, th);
}
