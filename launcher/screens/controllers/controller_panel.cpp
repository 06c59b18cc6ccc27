// Controller configuration: player panel, player card, sources, player strip.
#include "launcher/screens/controllers/controller_panel.h"

#include <SDL.h>
#include <stdio.h>
#include <string.h>

#include "launcher/binds/launcher_binds.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/screens/controllers/input_panels.h"
#include "launcher/screens/online/online_name.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/shell/launcher_widgets.h"
#include "launcher/shell/screen_basics.h"

// Draws the dashboard's controller area and turns clicks in it into model changes. Each frame
// panel_controller_draw lets the tab strip pick a port, then shows a fixed controller, the wide
// card or the narrow panel for it. Card and panel share one source combo, whose list comes from
// the host's table for port 0 when that table is usable, and otherwise from the connected pads
// and, on PlayStation, the remembered ones. A pick goes to the model, and the following draws read
// it back from there. State kept between frames is the host table pointer, a pending request to
// open the combo and the last host record.
LauncherTexture g_pad, g_pad_digital, g_pad_analog, g_fixed_controller;

namespace {

// Only the pointer is kept, so the table has to stay alive for as long as it is set here. Null
// means that port 0 is handled like the other ports.
const VorelLauncherCHostControls *s_host_controls = nullptr;
// One-shot request. It is held until a source combo is drawn, because the popup can only be opened
// under the window and ID stack of that combo.
bool s_open_source_combo = false;

// A missing model, profile or key answers false, so callers fall through to their generic branch
// without checks of their own. Case is ignored.
bool profile_is(const LauncherModel *m, const char *key) {
  return m && m->system_profile && m->system_profile->key && launcher_text_equal_nocase(m->system_profile->key, key);
}

float item_gap(const LauncherTheme *theme) { return theme ? theme->spacing[1] : 8.0f; }
float column_gap(const LauncherTheme *theme) { return theme ? theme->spacing[2] : 16.0f; }

uint32_t pack(const ZodColor &c) { return ImGui::ColorConvertFloat4ToU32(screen_color(c)); }

// Ports index the per-player arrays of the settings, so an outside value is pulled to the nearest
// end: -1 becomes 0, and LAUNCHER_MAX_PLAYERS becomes the last player.
int clamp_port(int port) { return port < 0 ? 0 : (port >= LAUNCHER_MAX_PLAYERS ? LAUNCHER_MAX_PLAYERS - 1 : port); }

// Bounds loops over g_pads to its slots even if the count is negative or too large.
int pad_count() { return g_pad_count < 0 ? 0 : (g_pad_count > LAUNCHER_PAD_SLOTS ? LAUNCHER_PAD_SLOTS : g_pad_count); }

// Both callbacks are required. A table with only one of them is treated as if none were set, so
// later code calls either without testing it.
bool host_table_usable() { return s_host_controls && s_host_controls->get_input && s_host_controls->set_input; }

bool uses_host(int port) { return port == 0 && host_table_usable(); }

// The keyboard rule: a keyboard player on a profile without its own pad modes plays D-Pad.
bool keyboard_rule(const LauncherModel *m, int port) {
  // A profile has its own modes only with both a table pointer and a positive count;
  // pad_mode_options uses the same test, so the lock and the list agree.
  const LauncherSystemProfile *p = m->system_profile;
  bool table = p && p->pad_modes && p->pad_mode_count > 0;
  return m->settings.source_kind[port] == LAUNCHER_SRC_KEYBOARD && !table;
}

// Changes only what is displayed. A keyboard player with stored mode 1 is shown mode 2, while the
// stored 1 stays untouched and shows again once the rule no longer applies.
int shown_mode(const LauncherModel *m, int port) {
  int mode = m->settings.pad_mode[port];
  if (keyboard_rule(m, port) && mode == 1) return 2;
  return mode;
}

// Returns a reference to one of the global textures, never a copy. Keyboard players under the
// keyboard rule and mode 2 get the digital picture; the remaining modes, NeGcon's 3 included, get
// the analog one.
const LauncherTexture &controller_picture(const LauncherModel *m, int port) {
  const LauncherSystemProfile *p = m->system_profile;
  if (!p || !p->pad_picture) return g_pad;
  bool table = p->pad_modes && p->pad_mode_count > 0;
  const LauncherTexture &chosen =
      ((m->settings.source_kind[port] == LAUNCHER_SRC_KEYBOARD && !table) || m->settings.pad_mode[port] == 2)
          ? g_pad_digital
          : g_pad_analog;
  // Profiles that name only their one pad picture (the NES row) have no digital or analog
  // picture: their own picture, loaded as g_pad, stands for both.
  return chosen.texture ? chosen : g_pad;
}

// For the host's port this asks whether the chosen pad is live, so a host pad that is unplugged
// counts as no source and reads "not assigned", not "disconnected".
bool has_source(const LauncherModel *m, int port) {
  if (uses_host(port)) return host_selected_pad_live();
  return m->settings.source_kind[port] != LAUNCHER_SRC_NONE;
}

// The host label points into static storage that the next host_source_label call overwrites, so
// use the result at once and do not store it.
const char *source_preview(const LauncherModel *m, int port) {
  if (uses_host(port)) return host_source_label();
  return tr(launcher_model_player_src_label(m, port));
}

void source_combo(LauncherModel *m, int port, float width) {
  if (s_open_source_combo) {
    // BeginCombo derives its popup's ID from this same name, seeded with the combo's own ID.
    // Opening that ID just before BeginCombo makes the list appear as if the combo had been
    // clicked. The label must stay equal to the one passed to BeginCombo, or the IDs no longer
    // match.
    ImGui::OpenPopup(ImHashStr("##ComboPopup", 0, ImGui::GetID("##src")));
    s_open_source_combo = false;
  }
  // ImGui reads a width of 0 as the default width and a negative one as a distance from the right
  // edge, so very narrow layouts are held at 1.
  ImGui::SetNextItemWidth(width > 1 ? width : 1);
  if (ImGui::BeginCombo("##src", source_preview(m, port))) {
    draw_source_selectables(m, port);
    screen_probe("src.last%d", port);
    ImGui::EndCombo();
  }
  screen_probe("src%d", port);
}

// Whether a Gamepad player has a controller this frame (g_pads): the one its slot names, else
// the one with its remembered GUID, else one of the controllers no other player names, after
// those the Gamepad players before it without a slot take in order.
bool gamepad_live(const LauncherModel *m, int port) {
  // Three cases in strict order: a slot decides alone, then a GUID decides alone, and only a
  // player with neither is matched by counting.
  const LauncherHostSettings &s = m->settings;
  int slot = s.source_pad_slot[port];
  // A slot is the pad's instance id plus one, which leaves 0 free to mean "no slot": instance 0 is
  // stored as 1.
  if (slot != 0) {
    for (int i = 0; i < g_pad_count; i++)
      if ((int)g_pads[i].instance_id + 1 == slot) return true;
    return false;
  }
  if (s.source_pad_guid[port][0]) {  // a remembered controller: the one with its GUID
    for (int i = 0; i < g_pad_count; i++)
      if (strncmp(g_pads[i].guid, s.source_pad_guid[port], sizeof g_pads[i].guid) == 0) return true;
    return false;
  }
  int players = m->players < LAUNCHER_MAX_PLAYERS ? m->players : LAUNCHER_MAX_PLAYERS;
  int free = 0;
  // Counts the pads that no other Gamepad player claims by slot. Those are the ones left to share
  // among the players without a slot.
  for (int i = 0; i < g_pad_count; i++) {
    bool named = false;
    for (int q = 0; q < players && !named; q++)
      named = q != port && s.source_kind[q] == LAUNCHER_SRC_GAMEPAD &&
              s.source_pad_slot[q] == (int)g_pads[i].instance_id + 1;
    if (!named) free++;
  }
  int before = 0;
  for (int q = 0; q < port && q < players; q++)
    if (s.source_kind[q] == LAUNCHER_SRC_GAMEPAD && s.source_pad_slot[q] == 0) before++;
  // With two unclaimed pads and players 0 and 1 both without a slot, player 1 has one player
  // before it and 2 > 1 holds. With a single pad 1 > 1 fails, since player 0 takes it.
  return free > before;
}

// The status under a player's source: "not assigned" without one, "disconnected" for a Gamepad
// player without a controller (on the Sega Saturn: without the one its host assigned), else
// "connected".
const char *status_text(const LauncherModel *m, int port, bool saturn_rule, bool *connected) {
  *connected = has_source(m, port);
  // The flag is always written, and the text returned is the untranslated English one. The card
  // translates it to measure it, and the probe name uses it as it is.
  if (!*connected) return "not assigned";
  // The host's port skips this test because has_source has already checked its pad. Under the
  // Saturn rule an assigned instance of 0 counts as no controller.
  if (!uses_host(port) && m->settings.source_kind[port] == LAUNCHER_SRC_GAMEPAD &&
      (saturn_rule ? m->source_pad_instance[port] == 0 : !gamepad_live(m, port))) {
    *connected = false;
    return "disconnected";
  }
  return "connected";
}

void status_line(const LauncherModel *m, const LauncherTheme *theme, int port, bool saturn_rule) {
  bool connected = false;
  const char *text = status_text(m, port, saturn_rule, &connected);
  draw_dot(connected, theme->good, theme->text_muted);  // continues on its line
  screen_text(connected ? theme->good : theme->text_muted, text);
  screen_probe("status%d.%s", port, text);
}

// Moves the cursor so that one text line sits in the middle of a row_h high row (beside a
// button: the button's frame offset of the line's text is dropped).
void centre_in_row(float row_h) {
  // For a 32 high row and a 16 high text line the cursor moves down by 8. Call it after SameLine,
  // which brings back the text offset of the button before it and would undo the reset below.
  float h = ImGui::GetTextLineHeight();
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (row_h - h) / 2);
  ImGui::GetCurrentWindow()->DC.CurrLineTextBaseOffset = 0.0f;
}

// In a lobby the first local player is headed by its guessed seat, not its port: seat index 2
// reads as player 3. The other ports keep port + 1.
void heading(const LauncherModel *m, int port) {
  char text[64];
  if (port == 0 && m->lobby_available)
    snprintf(text, sizeof text, "%s %d / %s", tr("PLAYER"), np_guess_local_seat(m) + 1, tr("NETPLAY"));
  else
    snprintf(text, sizeof text, "%s %d", tr("PLAYER"), port + 1);
  eyebrow_tracked(text);
}

// Player 0 takes a separate model call while the keyboard and mouse pair is available. Generic
// picks should come through here so that this case is not missed; the pointer rows set their
// source directly.
void choose_source(LauncherModel *m, int player, int kind, int instance, const char *name, const char *guid) {
  if (player == 0 && launcher_model_mouse_pair_available(m))
    launcher_model_set_primary_source(m, kind, instance, name, guid);
  else
    launcher_model_set_source(m, player, kind, instance, name, guid);
}

bool entry_listed(const ControllerSourceEntry *entries, int n, const char *guid) {
  for (int i = 0; i < n; i++)
    if (strcmp(entries[i].guid, guid) == 0) return true;
  return false;
}

// Another visible player uses the entry (a gamepad source with that slot or GUID).
bool entry_used_elsewhere(const LauncherModel *m, int player, const ControllerSourceEntry &e) {
  // Hidden players do not block an entry, even if their settings still name it. The second limit
  // in the loop keeps the index inside the settings arrays.
  int visible = launcher_model_visible_player_count(m);
  for (int o = 0; o < visible && o < LAUNCHER_MAX_PLAYERS; o++) {
    if (o == player || m->settings.source_kind[o] != LAUNCHER_SRC_GAMEPAD) continue;
    // Slots are instance plus one, so instance 3 matches a stored 4. The test for 0 keeps players
    // without a slot out of the comparison.
    if (e.connected && m->settings.source_pad_slot[o] != 0 && m->settings.source_pad_slot[o] == e.instance + 1)
      return true;
    // Entries without a live instance can only match here. An empty GUID is excluded first, as it
    // would otherwise equal the empty GUID of each player that remembers none.
    if (e.guid[0] && strncmp(m->settings.source_pad_guid[o], e.guid, sizeof e.guid) == 0) return true;
  }
  return false;
}

// Lists the pointer devices the model offers, then the pads. The settings are read through a
// reference, so a pick made in an upper row is already seen by the rows below it in the same
// frame.
void other_profile_pads(LauncherModel *m, int player) {
  const LauncherHostSettings &s = m->settings;
  // Pointer devices.
  int visible = launcher_model_visible_player_count(m);
  // Only one visible player can hold a pointer device: while another one has it, both pointer rows
  // are greyed out for this player.
  bool pointer_elsewhere = false;
  for (int o = 0; o < visible && o < LAUNCHER_MAX_PLAYERS; o++)
    if (o != player && launcher_model_source_is_pointer(s.source_kind[o])) pointer_elsewhere = true;
  if (launcher_model_mouse_source_available(m)) {
    ImGui::BeginDisabled(pointer_elsewhere);
    if (ImGui::Selectable(tr("PS1 Mouse"), s.source_kind[player] == LAUNCHER_SRC_PS1_MOUSE)) {
      launcher_model_set_source(m, player, LAUNCHER_SRC_PS1_MOUSE, 0, nullptr, nullptr);
      launcher_binds_refresh(m);
    }
    ImGui::EndDisabled();
  }
  if (launcher_model_guncon_source_available(m)) {
    ImGui::BeginDisabled(pointer_elsewhere);
    if (ImGui::Selectable(tr("GunCon"), s.source_kind[player] == LAUNCHER_SRC_GUNCON)) {
      launcher_model_set_source(m, player, LAUNCHER_SRC_GUNCON, 0, nullptr, nullptr);
      launcher_binds_refresh(m);
    }
    ImGui::EndDisabled();
    // A disabled item normally reports no hover. The flag lets the explanation appear also while
    // another player's pointer device greys the row out.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", tr("Native pointer device. GunCon buttons use keybinds.ini [guncon]; W defaults "
                                 "to an off-screen shot."));
  }
  // The size matches the limit inside controller_source_entries, which stops at 32 entries; change
  // both together.
  ControllerSourceEntry entries[32];
  int n = controller_source_entries(m, player, entries);
  bool psx = profile_is(m, "psx");
  bool snes = profile_is(m, "snes");
  for (int i = 0; i < n; i++) {
    ControllerSourceEntry &e = entries[i];
    char row[96];
    // ImGui hides what follows "##" but uses it for the ID, so two pads with the same label remain
    // separate rows. Only the PlayStation list can hold disconnected entries.
    if (e.connected)
      snprintf(row, sizeof row, "%s##src%d", e.label, i);
    else
      snprintf(row, sizeof row, "%s %s##src%d", e.label, tr("(disconnected)"), i);
    bool selected = false;
    if (s.source_kind[player] == LAUNCHER_SRC_GAMEPAD) {
      // The slot tells two pads with the same GUID apart, so it is preferred where it can be used.
      // PlayStation entries are unique by GUID, and a player without a slot has nothing else to
      // compare.
      if (e.connected && s.source_pad_slot[player] != 0 && !psx)
        selected = s.source_pad_slot[player] == e.instance + 1;
      else
        selected = strncmp(s.source_pad_guid[player], e.guid, sizeof e.guid) == 0;
    }
    bool used = entry_used_elsewhere(m, player, e);
    // On SNES a pad used by another player stays selectable, and the tooltip below announces the
    // move. The other profiles grey such a pad out, while a remembered but disconnected one can
    // still be picked.
    bool disabled = snes ? !e.connected : used;
    ImGui::BeginDisabled(disabled);
    bool chosen = ImGui::Selectable(row, selected);
    ImGui::EndDisabled();
    if (snes && used && !disabled && ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr("Move this controller to this player. Its current player will be unassigned."));
    if (chosen) {
      // A disconnected entry carries instance -1, which is passed on as 0; its GUID then
      // identifies it.
      choose_source(m, player, LAUNCHER_SRC_GAMEPAD, e.instance < 0 ? 0 : e.instance, e.label, e.guid);
      // The pad profiles are applied after the source is set and before the bindings are
      // refreshed, so keep this order. The PlayStation call takes the 0-based player, the SNES
      // call the 1-based one.
      if (psx) launcher_binds_apply_psx_pad_profile(m, player);
      if (snes) launcher_binds_apply_snes_pad_profile(m, player + 1);
      if (psx || snes || profile_is(m, "n64")) launcher_binds_refresh(m);
    }
  }
  if (n == 0) {
    ImGui::BeginDisabled(true);
    ImGui::Selectable(tr("(no gamepad connected)"), false);
    ImGui::EndDisabled();
  }
}

}  // namespace

// Replaces the table at once, and null hands port 0 back to the model's own sources. The caller
// keeps ownership.
void vorel_launcher_set_host_controls(const VorelLauncherCHostControls *table) { s_host_controls = table; }
const VorelLauncherCHostControls *launcher_host_controls(void) { return s_host_controls; }

// The next source combo drawn takes the request, whichever port it belongs to. If none is drawn,
// the request stays pending into later frames.
void controller_panel_open_source_combo(void) { s_open_source_combo = true; }

// Clearing first gives each field not set here a defined zero. Without a theme only the height and
// gap are filled in, and the colours stay 0, which is fully transparent.
VuiPlayerTabsLook dash_tabs_look(const LauncherTheme *theme) {
  VuiPlayerTabsLook look;
  memset(&look, 0, sizeof look);
  look.height = 34;
  look.gap = 4;
  if (!theme) return look;
  look.tab = pack(theme->control);
  look.tab_hovered = pack(theme->control_hovered);
  look.strip = pack(theme->panel);
  look.border = pack(theme->border);
  look.text_muted = pack(theme->text_muted);
  look.text = pack(theme->text);
  look.selected = pack(theme->accent);
  look.dot = pack(theme->good);
  look.dot_off = pack(theme->text_muted);
  look.rounding = theme->frame_rounding;
  return look;
}

// Takes the profile's own table if it has one, else the two standard modes, then adds NeGcon as
// mode 3 if there is still room in the 8 entries. Zero comes back only for a null argument, so
// callers that passed valid pointers may divide by the count.
int pad_mode_options(const LauncherModel *model, PadModeOpt options[8]) {
  if (!model || !options) return 0;
  int n = 0;
  const LauncherSystemProfile *p = model->system_profile;
  if (p && p->pad_modes && p->pad_mode_count > 0) {
    for (int i = 0; i < p->pad_mode_count && n < 8; i++) options[n++] = {p->pad_modes[i].mode, p->pad_modes[i].label};
  } else {
    options[n++] = {1, "Analog"};
    options[n++] = {2, "D-Pad"};
  }
  if (launcher_model_negcon_mode_available(model) && n < 8) options[n++] = {3, "NeGcon"};
  return n;
}

// Tab index and port are different numbers: the model maps one to the other, and what is returned
// is the port. Without tabs it is the port of tab 0.
int draw_player_strip(LauncherModel *model, const LauncherTheme *theme) {
  int tabs = launcher_model_player_tabs(model);
  if (tabs <= 0) return launcher_model_controller_port(model, 0);
  // The label, pointer and dot arrays below hold 8 entries.
  if (tabs > 8) tabs = 8;
  char labels[8][48];
  const char *label_ptrs[8];
  bool dots[8];
  for (int i = 0; i < tabs; i++) {
    int port = launcher_model_controller_port(model, i);
    int p = clamp_port(port);
    // The dot means that something is assigned, not that it is connected: an unplugged pad still
    // lights it. The clamped port is for indexing the settings only.
    dots[i] = launcher_model_fixed_controller(model, port) != nullptr || model->settings.source_kind[p] != 0;
    snprintf(labels[i], sizeof labels[i], "%s %d", tr("Player"), port + 1);
    label_ptrs[i] = labels[i];
  }
  int step = 0;
  ImGuiIO &io = ImGui::GetIO();
  // The shoulder buttons change tabs only when nothing else wants them: no text entry, no active
  // item, no open popup. With the menu button held, ImGui uses the same buttons to switch windows.
  if (!io.WantTextInput && !ImGui::IsAnyItemActive() &&
      !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
      !ImGui::IsNavInputDown(ImGuiNavInput_Menu)) {
    bool r1 = ImGui::IsNavInputTest(ImGuiNavInput_FocusNext, ImGuiInputReadMode_Pressed);
    bool l1 = ImGui::IsNavInputTest(ImGuiNavInput_FocusPrev, ImGuiInputReadMode_Pressed);
    // Pressing both in one frame cancels out to 0.
    step = (r1 ? 1 : 0) - (l1 ? 1 : 0);
  }
  int current = launcher_model_player_tab(model);
  int chosen = vui_tab_rows("player_tabs", tabs, current, label_ptrs, dots, ImGui::GetContentRegionAvail().x,
                            dash_tabs_look(theme), 4, step, nullptr);
  if (chosen != current) launcher_model_set_player_tab(model, chosen);
  // The tab is read again after a possible change, so the panel below shows the newly chosen
  // player in this same frame.
  return launcher_model_controller_port(model, launcher_model_player_tab(model));
}

// Emits only the rows, so it has to run inside an open combo or list. On the host's port the
// host's list replaces all of the rows below.
void draw_source_selectables(LauncherModel *model, int player) {
  if (!model) return;
  int p = clamp_port(player);
  if (uses_host(p)) {
    draw_host_sources(model);
    return;
  }
  const LauncherHostSettings &s = model->settings;
  if (ImGui::Selectable(tr("None"), s.source_kind[p] == LAUNCHER_SRC_NONE)) {
    choose_source(model, p, LAUNCHER_SRC_NONE, 0, nullptr, nullptr);
    if (profile_is(model, "psx")) launcher_binds_refresh(model);
  }
  // Both rows stand for the same source kind and differ only in pointer_source, so that flag has
  // to take part in deciding which one is marked.
  if (p == 0 && model->mouse_options_offered) {
    if (ImGui::Selectable(tr("Keyboard + Mouse"), s.source_kind[0] == LAUNCHER_SRC_KEYBOARD && s.pointer_source))
      launcher_model_set_mouse_source(model, 1);
    if (ImGui::Selectable(tr("Keyboard"), s.source_kind[0] == LAUNCHER_SRC_KEYBOARD && !s.pointer_source))
      launcher_model_set_mouse_source(model, 0);
  } else if (ImGui::Selectable(tr("Keyboard"), s.source_kind[p] == LAUNCHER_SRC_KEYBOARD)) {
    choose_source(model, p, LAUNCHER_SRC_KEYBOARD, 0, nullptr, nullptr);
    if (profile_is(model, "psx")) launcher_binds_refresh(model);
  }
  bool nes = profile_is(model, "nes"), ps2 = profile_is(model, "ps2");
  if (!nes && !ps2) {
    other_profile_pads(model, p);
    return;
  }
  // NES and PS2 list the connected pads directly, without remembered ones.
  int count = pad_count();
  for (int i = 0; i < count; i++) {
    const LauncherPadInfo &pad = g_pads[i];
    int instance = (int)pad.instance_id;
    bool selected = false, disabled = false;
    if (nes) {
      // Another player's pad stays selectable here; the model settles shared pads.
      if (s.source_kind[p] == LAUNCHER_SRC_GAMEPAD)
        selected = s.source_pad_slot[p] ? s.source_pad_slot[p] == instance + 1
                                        : strncmp(s.source_pad_guid[p], pad.guid, sizeof pad.guid) == 0;
    } else {
      // PS2 compares with the live instance the model holds for the player, not with the stored
      // slot or GUID. A pad held by the other of the first two players is greyed out.
      selected = s.source_kind[p] == LAUNCHER_SRC_GAMEPAD && model->source_pad_instance[p] == instance;
      for (int o = 0; o < 2; o++) {
        if (o == p) continue;
        if (s.source_kind[o] == LAUNCHER_SRC_GAMEPAD && model->source_pad_instance[o] == instance) disabled = true;
      }
    }
    char row[96];
    // The index after "##" keeps pads of the same name from sharing an ImGui ID.
    snprintf(row, sizeof row, "%s##pad%d", pad.name, i);
    ImGui::BeginDisabled(disabled);
    bool chosen = ImGui::Selectable(row, selected);
    ImGui::EndDisabled();
    if (!chosen) continue;
    if (nes) {
      choose_source(model, p, LAUNCHER_SRC_GAMEPAD, instance, pad.name, pad.guid);
    } else {
      launcher_model_set_source(model, p, LAUNCHER_SRC_GAMEPAD, instance, pad.name, pad.guid);
      launcher_binds_refresh(model);
    }
  }
  if (count == 0) {
    ImGui::BeginDisabled(true);
    ImGui::Selectable(tr("(no gamepad connected)"), false);
    ImGui::EndDisabled();
  }
}

// Reads the host's current choice, where kind 1 is the keyboard, 3 is none and 4 is a controller.
// An unusable table gives an all-zero record. Reading can also write to the host, because kinds 0
// and 2 are converted below.
VorelLauncherCHostInput host_input(void) {
  VorelLauncherCHostInput record;
  memset(&record, 0, sizeof record);
  if (!host_table_usable()) return record;
  s_host_controls->get_input(s_host_controls->user, &record);
  // The host fills these buffers, so they are sealed before any comparison or label reads them as
  // strings.
  launcher_text_seal(record.guid, sizeof record.guid);
  launcher_text_seal(record.path, sizeof record.path);
  launcher_text_seal(record.name, sizeof record.name);
  // Kinds 0 and 2 become the keyboard, and the host is told so. The change is made on a copy and
  // taken over only if the host accepts it. After a refusal the record keeps its old kind: the
  // label still says Keyboard, but no row in the list is marked.
  if (record.kind == 0 || record.kind == 2) {
    VorelLauncherCHostInput copy = record;
    copy.kind = 1;
    if (s_host_controls->set_input(s_host_controls->user, &copy)) record = copy;
  }
  return record;
}

const char *host_source_label(void) {
  // Static because the returned name may point into the record. Each call overwrites it, so a
  // caller must not hold the pointer across calls.
  static VorelLauncherCHostInput s_record;
  s_record = host_input();
  if (s_record.kind == 4) return s_record.name[0] ? s_record.name : "Selected controller";
  if (s_record.kind == 3) return "None";
  return "Keyboard";
}

// Only a controller can be missing: kind 3 is never live, and kinds other than 3 and 4 count as
// live without a search.
bool host_selected_pad_live(void) {
  VorelLauncherCHostInput record = host_input();
  if (record.kind == 3) return false;
  if (record.kind != 4) return true;
  for (int i = 0; i < pad_count(); i++) {
    // SDL answers null for a controller that is not open. The path is then null as well, and the
    // pad cannot match.
    SDL_GameController *c = SDL_GameControllerFromInstanceID((SDL_JoystickID)g_pads[i].instance_id);
    const char *path = c ? SDL_GameControllerPath(c) : nullptr;
    // Pads of one model can share a GUID, so the path has to agree too. A GUID written as hex text
    // is 32 characters long.
    if (path && strcmp(path, record.path) == 0 && strncmp(g_pads[i].guid, record.guid, 32) == 0) return true;
  }
  return false;
}

// The host is asked first, and the model follows only if the host accepts. Turning that round
// would let the two disagree after a refusal.
void draw_host_sources(LauncherModel *model) {
  if (!host_table_usable()) return;
  VorelLauncherCHostInput record = host_input();
  const struct {
    const char *label;
    int kind, model_kind;
  } plain[] = {{"None", 3, LAUNCHER_SRC_NONE}, {"Keyboard", 1, LAUNCHER_SRC_KEYBOARD}};
  for (const auto &row : plain) {
    if (ImGui::Selectable(tr(row.label), record.kind == row.kind)) {
      // Starting from a cleared record keeps the GUID, path and name of an earlier controller out
      // of a None or Keyboard choice.
      VorelLauncherCHostInput fresh;
      memset(&fresh, 0, sizeof fresh);
      fresh.kind = row.kind;
      if (s_host_controls->set_input(s_host_controls->user, &fresh))
        launcher_model_set_source(model, 0, row.model_kind, 0, nullptr, nullptr);
    }
  }
  int listed = 0;
  for (int i = 0; i < pad_count(); i++) {
    SDL_GameController *c = SDL_GameControllerFromInstanceID((SDL_JoystickID)g_pads[i].instance_id);
    const char *path = c ? SDL_GameControllerPath(c) : nullptr;
    // Leaves out pads that are not open and those whose texts fall outside these lengths. A stored
    // choice is found again by its exact path and GUID, so a shortened copy would no longer match.
    if (!path || strlen(path) > 1024 || strlen(g_pads[i].guid) != 32 || strlen(g_pads[i].name) >= 256) continue;
    listed++;
    bool selected = record.kind == 4 && strcmp(record.path, path) == 0 && strcmp(record.guid, g_pads[i].guid) == 0;
    char row[128];
    // The name is cut to 63 characters so that the ID suffix always fits in the buffer; losing the
    // suffix could merge two rows.
    snprintf(row, sizeof row, "%.63s##host%d", g_pads[i].name, i);
    if (ImGui::Selectable(row, selected)) {
      VorelLauncherCHostInput fresh;
      memset(&fresh, 0, sizeof fresh);
      fresh.kind = 4;
      launcher_text_copy(fresh.guid, sizeof fresh.guid, g_pads[i].guid);
      launcher_text_copy(fresh.path, sizeof fresh.path, path);
      launcher_text_copy(fresh.name, sizeof fresh.name, g_pads[i].name);
      if (s_host_controls->set_input(s_host_controls->user, &fresh))
        launcher_model_set_source(model, 0, LAUNCHER_SRC_GAMEPAD, (int)g_pads[i].instance_id, g_pads[i].name,
                                  g_pads[i].guid);
    }
  }
  // Counts the rows drawn, not the pads, so the note also appears when pads exist but each was
  // left out above.
  if (!listed) ImGui::TextDisabled("%s", tr("(no gamepad connected)"));
}

namespace {

// The controller type combo of the card.
void pad_type_combo(LauncherModel *m, int port, float width) {
  PadModeOpt options[8];
  int n = pad_mode_options(m, options);
  int current = shown_mode(m, port);
  // This placeholder stays as the preview when the current mode is not among the options.
  const char *preview = "\xE2\x80\x94";
  for (int i = 0; i < n; i++)
    if (options[i].mode == current) preview = tr(options[i].label);
  // Without analog_offered the combo stays visible but cannot be opened, so the type can still be
  // read.
  ImGui::BeginDisabled(!m->analog_offered);
  ImGui::SetNextItemWidth(width > 1 ? width : 1);
  if (ImGui::BeginCombo("##padtype", preview)) {
    for (int i = 0; i < n; i++) {
      bool selected = options[i].mode == current;
      // Analog is locked for the same players whom shown_mode moves to D-Pad, so the marked row is
      // never the locked one.
      bool locked = options[i].mode == 1 && keyboard_rule(m, port);
      ImGui::BeginDisabled(locked);
      if (ImGui::Selectable(tr(options[i].label), selected)) launcher_model_set_pad_mode(m, port, options[i].mode);
      ImGui::EndDisabled();
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
}

}  // namespace

// The wide form of a player's controls. Below 480 the picture sits centred on top; from 480 on it
// stands at the left with the controls grouped beside it.
void draw_player_card(LauncherModel *model, const LauncherTheme *theme, int port, float width) {
  if (!model || !theme) return;
  int p = clamp_port(port);
  // Written as a negation so that a NaN width is replaced too.
  if (!(width > 0)) width = 1;
  float gap = item_gap(theme);
  char id[16];
  snprintf(id, sizeof id, "player%d", p);
  if (compat_begin_child_auto_height(id, width, true)) {
    heading(model, p);
    bool compact = width < 480;
    const LauncherTexture &picture = controller_picture(model, p);
    ImVec2 start = ImGui::GetCursorPos();
    float inner = ImGui::GetContentRegionAvail().x;
    float picture_h = 0;
    if (compact) {
      image_fit_centered(picture, 120, 78, inner);
      ImGui::Dummy(ImVec2(0, 6));
    } else {
      picture_h = image_fit_size(picture, 132, 86).y;
      image_fit(picture, 132, 86);
      // The column begins 150 from the left edge, which leaves 18 beside a picture at most 132
      // wide. The group makes each new line return to this column instead of the card's edge.
      ImGui::SetCursorPos(ImVec2(start.x + 150, start.y));
      ImGui::BeginGroup();
    }
    float column_w = ImGui::GetContentRegionAvail().x;
    if (model->pad_modes_offered) {
      // With a compact column of 408 and a gap of 8, the type combo gets 0.4 x 400 = 160 and the
      // source combo the other 240. The "Input" caption uses the same sum, so it lines up with its
      // combo.
      float type_w = compact ? 0.4f * (column_w - gap) : 150.0f;
      float x = ImGui::GetCursorPosX();
      screen_text(theme->text_muted, "Type");
      ImGui::SameLine();
      ImGui::SetCursorPosX(x + type_w + gap);
      screen_text(theme->text_muted, "Input");
      pad_type_combo(model, p, type_w);
      screen_probe("card.padtype%d", p);
      ImGui::SameLine(0, gap);
      source_combo(model, p, ImGui::GetContentRegionAvail().x);
    } else {
      source_combo(model, p, column_w);
    }
    ImGui::Dummy(ImVec2(0, 6));
    float button_w = compact ? (column_w - gap) / 2 : 150.0f;
    if (ImGui::Button(tr("Configure"), ImVec2(button_w > 1 ? button_w : 1, 32))) launcher_model_open_config(model, p);
    screen_probe("card.configure%d", p);
    ImGui::SameLine(0, gap);
    // Remembers the top of the button's row, as centring the status moves the cursor down and the
    // end of the row is computed from here.
    float y = ImGui::GetCursorPosY();
    if (compact) {
      bool live = false;
      // The width is estimated before drawing: the text, one line height for the dot and the item
      // spacing. Half of what is left over goes in front; if nothing is left, the status simply
      // starts at the left.
      float status_w = ImGui::CalcTextSize(tr(status_text(model, p, false, &live))).x + ImGui::GetTextLineHeight() +
                       ImGui::GetStyle().ItemSpacing.x;
      float room = ImGui::GetContentRegionAvail().x - status_w;
      if (room > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room / 2);
    }
    centre_in_row(32);
    status_line(model, theme, p, false);
    // The small status line can end above the bottom of the 32 high button. The cursor is moved at
    // least there, so that what follows does not overlap the button.
    ImGui::SetCursorPosY(y + 32 > ImGui::GetCursorPosY() ? y + 32 : ImGui::GetCursorPosY());
    if (p < launcher_model_pak_ports(model)) {
      ImGui::Dummy(ImVec2(0, 6));
      pak_kind_picker(model, p, column_w);
    }
    if (!compact) {
      ImGui::EndGroup();
      // If the controls are shorter than the picture, the cursor goes down to the picture's lower
      // edge so that the card encloses it.
      float bottom = start.y + picture_h;
      if (ImGui::GetCursorPosY() < bottom) ImGui::SetCursorPosY(bottom);
    }
  }
  // Runs even when the begin call answered false, so that begin and end stay paired.
  compat_end_child_auto_height(id);
  screen_probe("card%d", p);
}

// The narrow, stacked form of the controls. In place of the type combo it has one button per mode,
// and it adds the choice of mouse port.
void draw_player_panel(LauncherModel *model, const LauncherTheme *theme, int port, float width) {
  if (!model || !theme) return;
  int p = clamp_port(port);
  if (!(width > 0)) width = 1;
  float gap = item_gap(theme);
  char id[16];
  snprintf(id, sizeof id, "player%d", p);
  if (compat_begin_child_auto_height(id, width, true)) {
    heading(model, p);
    float inner = ImGui::GetContentRegionAvail().x;
    image_fit_centered(controller_picture(model, p), 120, 78, inner);
    ImGui::Dummy(ImVec2(0, 6));
    const LauncherHostSettings &s = model->settings;
    // Pointer devices have no pad mode, so the button row is left out for them.
    if (model->pad_modes_offered && model->analog_offered && !launcher_model_source_is_pointer(s.source_kind[p])) {
      PadModeOpt options[8];
      int n = pad_mode_options(model, options);
      // The buttons share the line with gaps of 4 between them: 308 wide with three modes gives
      // (308 - 8) / 3 = 100 each. The count is at least 1 here because the model is not null.
      float w = (inner - 4.0f * (float)(n - 1)) / (float)n;
      int current = shown_mode(model, p);
      for (int i = 0; i < n; i++) {
        if (i) ImGui::SameLine(0, 4);
        bool selected = options[i].mode == current;
        bool locked = options[i].mode == 1 && keyboard_rule(model, p);
        const ZodColor &button = selected ? theme->accent : theme->control;
        // A locked button keeps its plain colour when hovered or pressed, so it gives no sign of
        // reacting.
        const ZodColor &hovered = locked ? theme->control : selected ? theme->accent : theme->control_hovered;
        const ZodColor &active = locked ? theme->control : theme->accent;
        const ZodColor &text = locked ? theme->text_muted : selected ? theme->accent_text : theme->text;
        ImGui::PushStyleColor(ImGuiCol_Button, screen_color(button));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, screen_color(hovered));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, screen_color(active));
        ImGui::PushStyleColor(ImGuiCol_Text, screen_color(text));
        ImGui::BeginDisabled(locked);
        ImGui::PushID(i);
        if (ImGui::Button(tr(options[i].label), ImVec2(w > 1 ? w : 1, 28)))
          launcher_model_set_pad_mode(model, p, options[i].mode);
        ImGui::PopID();
        ImGui::EndDisabled();
        // Has to equal the number of colours pushed above; a mismatch would carry over into the
        // items that follow.
        ImGui::PopStyleColor(4);
        if (options[i].mode == 3 && ImGui::IsItemHovered())
          ImGui::SetTooltip("%s", tr("Namco neGcon for racing games. Twist: left stick. I / II: right / left "
                                     "trigger (or Cross / Square). A: Circle. B: Triangle. R: R1. L: L1."));
      }
      ImGui::Dummy(ImVec2(0, 6));
    }
    source_combo(model, p, inner);
    // Port 0 from the model means there is no keyboard and mouse pair, and the combo is hidden.
    // Otherwise the value is the mouse's port, 1 or 2.
    if (p == 0 && launcher_model_mouse_pair_port(model) != 0) {
      int mouse_port = launcher_model_mouse_pair_port(model);
      ImGui::SetNextItemWidth(inner);
      if (ImGui::BeginCombo("##mouse_port", tr(mouse_port == 2 ? "Mouse in port 2" : "Mouse in port 1"))) {
        if (ImGui::Selectable(tr("Mouse in port 1"), mouse_port == 1)) launcher_model_set_mouse_pair_port(model, 1);
        if (ImGui::Selectable(tr("Mouse in port 2"), mouse_port == 2)) launcher_model_set_mouse_pair_port(model, 2);
        ImGui::EndCombo();
      }
    }
    ImGui::Dummy(ImVec2(0, 4));
    float half = (inner - gap) / 2;
    if (ImGui::Button(tr("Configure"), ImVec2(half > 1 ? half : 1, 32))) launcher_model_open_config(model, p);
    screen_probe("panel.configure%d", p);
    ImGui::SameLine(0, gap);
    float y = ImGui::GetCursorPosY();
    bool saturn = profile_is(model, "saturn") || profile_is(model, "sega saturn");
    // Measured with one fixed text, unlike in the card, so the dot keeps its place when the status
    // changes.
    float status_w =
        ImGui::CalcTextSize(tr("not assigned")).x + ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.x;
    float room = half - status_w;
    if (room > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room / 2);
    centre_in_row(32);
    status_line(model, theme, p, saturn);
    if (ImGui::GetCursorPosY() < y + 32) ImGui::SetCursorPosY(y + 32);
    if (p < launcher_model_pak_ports(model)) {
      ImGui::Dummy(ImVec2(0, 6));
      pak_kind_picker(model, p, inner);
    }
  }
  compat_end_child_auto_height(id);
  screen_probe("panel%d", p);
}

// Entry point for the dashboard. The strip runs first because the port it returns, including a tab
// change made in this frame, decides everything drawn after it.
void panel_controller_draw(LauncherModel *model, const LauncherTheme *theme) {
  if (!model || !theme || model->fixed_controllers) return;
  int port = draw_player_strip(model, theme);
  float gap = item_gap(theme), col_gap = column_gap(theme);
  bool tabbed = launcher_model_dashboard_tabbed(model) != 0;
  bool pak = port < launcher_model_pak_ports(model);
  const VorelLauncherCFixedController *fixed = launcher_model_fixed_controller(model, port);
  if (fixed) {
    ImGui::Dummy(ImVec2(0, gap));
    float w = ImGui::GetContentRegionAvail().x;
    // Uses the same two-column limit as below. With a column gap of 16, an available width of 616
    // gives a column of (616 - 16) / 2 = 300.
    if (!tabbed && pak && w >= 600 + col_gap) w = (w - col_gap) / 2;
    draw_fixed_controller(fixed, theme, w);
    return;
  }
  if (tabbed) {
    if (begin_container("pc_tab", ImVec2(0, 0))) draw_player_card(model, theme, port, ImGui::GetContentRegionAvail().x);
    // ImGui wants EndChild after each BeginChild, also when the child is not visible, so this
    // stays outside the condition.
    ImGui::EndChild();
    return;
  }
  if (launcher_model_player_tabs(model) > 0) ImGui::Dummy(ImVec2(0, gap));
  float avail = ImGui::GetContentRegionAvail().x;
  // Two columns need 600 plus the gap; below that the panel takes the whole width and the pak card
  // goes underneath.
  bool two = avail >= 600 + col_gap;
  float column = two ? (avail - col_gap) / 2 : avail;
  if (column < 1) column = 1;
  if (compat_begin_child_auto_height("pc", column, false, ImGuiWindowFlags_NoBackground))
    draw_player_panel(model, theme, port, ImGui::GetContentRegionAvail().x);
  compat_end_child_auto_height("pc");
  // The pak card needs both a port that can hold a pak and pak kind 1. It gets the panel's column
  // width, so the two line up side by side or stacked.
  if (pak && launcher_model_n64_pak_kind(model, port) == 1) {
    if (two)
      ImGui::SameLine(0, col_gap);
    else
      ImGui::Dummy(ImVec2(0, col_gap));
    draw_pak_card(model, theme, port, column);
  }
}

// Fills the caller's array and returns the number of entries, at most 32. Other profiles get only
// the connected pads; PlayStation puts remembered controllers in front of them.
int controller_source_entries(const LauncherModel *m, int player, ControllerSourceEntry out[32]) {
  if (!m || !out) return 0;
  int p = clamp_port(player);
  const LauncherHostSettings &s = m->settings;
  bool psx = profile_is(m, "psx");
  int n = 0;
  // PlayStation: the remembered controllers first, connected ones under their live instance.
  for (int k = 0; psx && k < launcher_binds_psx_known_count() && n < 32; k++) {
    // The candidate is written straight into the next free place, and n grows only at the end of
    // the loop. A skipped one is therefore overwritten by the next.
    ControllerSourceEntry &e = out[n];
    char name[64];
    if (!launcher_binds_psx_known_at(k, e.guid, sizeof e.guid, name, sizeof name) || !e.guid[0] ||
        entry_listed(out, n, e.guid))
      continue;
    launcher_text_copy(e.label, sizeof e.label, name);
    // Instance -1 marks a controller that is remembered but not connected, until the search below
    // finds a pad with its GUID.
    e.instance = -1;
    e.connected = false;
    for (int i = 0; i < pad_count(); i++)
      if (strcmp(g_pads[i].guid, e.guid) == 0) {
        e.instance = (int)g_pads[i].instance_id;
        e.connected = true;
        // A custom name is kept over the one the pad reports, and the generic "Gamepad" never
        // replaces a remembered name.
        if (!launcher_binds_psx_name_is_custom(e.guid) && strcmp(g_pads[i].name, "Gamepad") != 0)
          launcher_text_copy(e.label, sizeof e.label, g_pads[i].name);
        break;
      }
    n++;
  }
  // Makes sure the player's current controller has a row even if it is not among the remembered
  // ones; otherwise the list would show no selection.
  if (psx && s.source_pad_guid[p][0] && !entry_listed(out, n, s.source_pad_guid[p]) && n < 32) {
    ControllerSourceEntry &e = out[n++];
    launcher_text_copy(e.guid, sizeof e.guid, s.source_pad_guid[p]);
    launcher_text_copy(e.label, sizeof e.label, m->source_pad_name[p]);
    e.instance = -1;
    e.connected = false;
    for (int i = 0; i < pad_count(); i++)
      if (strcmp(g_pads[i].guid, e.guid) == 0) {
        e.instance = (int)g_pads[i].instance_id;
        e.connected = true;
        if (strcmp(g_pads[i].name, "Gamepad") != 0) launcher_text_copy(e.label, sizeof e.label, g_pads[i].name);
        break;
      }
  }
  for (int i = 0; i < pad_count() && n < 32; i++) {
    if (!g_pads[i].guid[0]) continue;
    // On PlayStation a GUID has one row, so a pad already listed above is not repeated. Elsewhere
    // each connected pad with a GUID gets its own.
    if (psx && entry_listed(out, n, g_pads[i].guid)) continue;
    ControllerSourceEntry &e = out[n];
    launcher_text_copy(e.guid, sizeof e.guid, g_pads[i].guid);
    e.instance = (int)g_pads[i].instance_id;
    e.connected = true;
    // Numbers pads that share a GUID by counting the earlier ones: three alike are labelled with
    // the plain name, then (2), then (3).
    int same = 0;
    for (int j = 0; j < i; j++)
      if (strcmp(g_pads[j].guid, g_pads[i].guid) == 0) same++;
    const char *name = (g_pads[i].name[0] && strcmp(g_pads[i].name, "Gamepad") != 0) ? g_pads[i].name : "Controller";
    if (same)
      snprintf(e.label, sizeof e.label, "%.50s (%d)", name, same + 1);
    else
      launcher_text_copy(e.label, sizeof e.label, name);
    n++;
  }
  // Last pass for names taken from storage, which may be empty or the generic "Gamepad"; after it
  // no row is left without a readable label.
  for (int i = 0; i < n; i++)
    if (!out[i].label[0] || strcmp(out[i].label, "Gamepad") == 0)
      launcher_text_copy(out[i].label, sizeof out[i].label, "Controller");
  return n;
}
