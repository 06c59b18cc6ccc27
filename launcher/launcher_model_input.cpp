// Player input sources, pad modes, mouse options and the binding capture state.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_text.h"

namespace {

// The PlayStation map-all walk: Up, Down, Left, Right, the left stick, Cross, Circle,
// Square, Triangle, the right stick, L1, L2, R1, R2, Start, Select, L3, R3.
const int kPsxGamepadBindOrder[24] = {0,  1,  2,  3,  16, 17, 18, 19, 6,  5,  7,  4,
                                      20, 21, 22, 23, 8,  9,  10, 11, 14, 15, 12, 13};

// Indexed by the numeric source kind, 0 to 4, in the order launcher_model_cycle_player_src steps
// through.
const char *const kSrcNames[5] = {"None", "Keyboard", "Gamepad", "PS1 Mouse", "GunCon"};
const char *const kButtonNames[12] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};
// The position is the hotkey index. A hotkey added to LAUNCHER_HOTKEY_COUNT without a name here
// leaves a null entry, which launcher_hotkey_name would return in place of its "?" fallback.
const char *const kHotkeyNames[LAUNCHER_HOTKEY_COUNT] = {"Fullscreen",
                                                         "Reset",
                                                         "Pause",
                                                         "Pause (dimmed)",
                                                         "Fast-forward",
                                                         "Window bigger",
                                                         "Window smaller",
                                                         "Volume up",
                                                         "Volume down",
                                                         "FPS readout",
                                                         "Toggle renderer",
                                                         "Solar level up",
                                                         "Solar level down",
                                                         "Resume live solar",
                                                         "Rewind",
                                                         "Save states menu",
                                                         "Open launcher",
                                                         "Fast-forward toggle",
                                                         "Quick save",
                                                         "Quick load",
                                                         "Screenshot"};
const char *const kViewNames[8] = {"Dashboard", "Settings",     "Controller", "Netplay",
                                   "Mods",      "Assist Tools", "Credits",    "Lobby"};

int is_psx(const LauncherModel *m) { return lm_profile_is(m, "psx"); }

// True only with a table pointer and at least one entry, which is why lm_normalize_input_at_init
// may read pad_modes[0] after this check.
int profile_has_pad_table(const LauncherModel *m) {
  return m->system_profile && m->system_profile->pad_modes && m->system_profile->pad_mode_count > 0;
}

// Also returns 0 when the profile has no table, so a caller that must tell "no table" from "not
// listed" checks profile_has_pad_table first.
int profile_lists_mode(const LauncherModel *m, int mode) {
  if (!profile_has_pad_table(m)) return 0;
  for (int i = 0; i < m->system_profile->pad_mode_count; i++)
    if (m->system_profile->pad_modes[i].mode == mode) return 1;
  return 0;
}

// The button range of captures: the profile's button count (at most 24), 12 without one.
int capture_button_count(const LauncherModel *m) {
  if (!m->system_profile) return 12;
  // A negative count becomes 0, and then the range checks of the begin functions refuse every
  // button.
  return lm_clamp(m->system_profile->button_count, 0, LAUNCHER_MAX_BUTTONS);
}

// Tells whether the key of an assist action is locked: either the host locks the keys as a whole
// or the action's bit is set. A mask of 5 locks actions 0 and 2. The range test keeps the shift
// within 32 bits, so actions from 32 on depend on the first flag alone.
int assist_fixed(const LauncherModel *m, int action) {
  return m->assist_fixed_offered || (action >= 0 && action < 32 && ((m->assist_fixed_mask >> action) & 1));
}

// Slot 0 means that no pad is assigned: slots are stored as instance + 1, so pad instance 0 has
// slot 1.
void clear_pad_fields(LauncherModel *m, int p) {
  m->source_pad_instance[p] = 0;
  m->settings.source_pad_slot[p] = 0;
  m->source_pad_name[p][0] = '\0';
  m->settings.source_pad_guid[p][0] = '\0';
}

// The pad mode follows the source where the host offers the analog/digital choice itself.
void pad_mode_follows_source(LauncherModel *m, int p) {
  LauncherHostSettings &s = m->settings;
  // Mode 3 and modes from a profile table are left alone. Otherwise a keyboard forces mode 2 and a
  // gamepad mode 1, while the remaining source kinds keep the mode the player had.
  if (!m->pad_modes_offered || !m->analog_offered || profile_has_pad_table(m) || s.pad_mode[p] == 3) return;
  if (s.source_kind[p] == LAUNCHER_SRC_KEYBOARD) s.pad_mode[p] = 2;
  if (s.source_kind[p] == LAUNCHER_SRC_GAMEPAD) s.pad_mode[p] = 1;
}

// Steps 1 to 3 of setting a source (kind check, one SNES controller per player, pad fields).
void store_source(LauncherModel *m, int p, int kind, int instance, const char *name, const char *guid) {
  LauncherHostSettings &s = m->settings;
  // An unavailable pointer source or an unknown kind turns into 0 (no source) before anything is
  // stored, so the caller's requested kind can differ from the one that ends up in the settings.
  if (kind == LAUNCHER_SRC_PS1_MOUSE && !launcher_model_mouse_source_available(m)) kind = 0;
  if (kind == LAUNCHER_SRC_GUNCON && !launcher_model_guncon_source_available(m)) kind = 0;
  if (kind < 0 || kind > LAUNCHER_SRC_GUNCON) kind = 0;
  if (kind == LAUNCHER_SRC_GAMEPAD && lm_profile_is(m, "snes")) {
    for (int other = 0; other < LAUNCHER_MAX_PLAYERS; other++) {
      // Slots hold instance + 1: choosing instance 2 for player 0 takes the pad from another
      // player whose slot is 3. The nested call sets the kind to none, so it does not enter this
      // loop again.
      if (other != p && s.source_kind[other] == LAUNCHER_SRC_GAMEPAD && s.source_pad_slot[other] == instance + 1)
        launcher_model_set_source(m, other, LAUNCHER_SRC_NONE, 0, nullptr, nullptr);
    }
  }
  s.source_kind[p] = kind;
  if (kind == LAUNCHER_SRC_GAMEPAD) {
    m->source_pad_instance[p] = instance;
    s.source_pad_slot[p] = instance + 1;
    // "Gamepad" is a placeholder as well as a name: launcher_model_player_src_label treats it as
    // "no real name" and prefers the guid. Changing the text here means changing it there too.
    launcher_text_copy(m->source_pad_name[p], sizeof m->source_pad_name[p], (name && name[0]) ? name : "Gamepad");
    launcher_text_copy(s.source_pad_guid[p], sizeof s.source_pad_guid[p], guid ? guid : "");
  } else {
    clear_pad_fields(m, p);
  }
}

// Switches off the camera, hotkey and assist captures before arming this one, because they share
// the same input. The button, column and device are stored for launcher_model_set_captured_key and
// launcher_model_set_captured_pad.
void start_button_capture(LauncherModel *m, int button, int column, int pad) {
  m->capture_mouse = 1;
  m->camera_capture_active = 0;
  m->hk_capture_active = 0;
  m->capture_assist = 0;
  m->capture_active = 1;
  m->capture_slot = button;
  m->capture_column = column;
  m->capture_pad = pad ? 1 : 0;
}

// PlayStation profiles qualify unconditionally; PS2 profiles need their own flag. The key test
// comes first, so system_profile is read only once a profile is known to match.
int map_all_offered(const LauncherModel *m) {
  if (is_psx(m)) return 1;
  return lm_profile_is(m, "ps2") && m->system_profile->map_all_order_offered;
}

// A gamepad without a guid does not count, and the walk then captures keyboard keys instead.
int map_all_pad_player(const LauncherModel *m) {
  int p = lm_clamp_player(m->config_player);
  return m->settings.source_kind[p] == LAUNCHER_SRC_GAMEPAD && m->settings.source_pad_guid[p][0];
}

// Arms the capture of the current map-all step.
void map_all_capture_step(LauncherModel *m, int first) {
  // The device is decided anew for each step, so a source changed during the walk takes effect at
  // the next one.
  int pad = map_all_pad_player(m);
  start_button_capture(m, kPsxGamepadBindOrder[m->map_all_step], 0, pad);
  m->capture_map_all = 1;
  // From the second step on, a pad capture asks for a release first, since the button pressed for
  // the previous step may still be down. Keyboard steps and the first step do not.
  m->capture_wait_release = (!first && pad) ? 1 : 0;
}

}  // namespace

// ---- Sources and pad modes ----

void launcher_model_set_source(LauncherModel *model, int player, int kind, int pad_instance, const char *name,
                               const char *guid) {
  if (!model) return;
  int p = lm_clamp_player(player);
  store_source(model, p, kind, pad_instance, name, guid);
  // Runs after the store because store_source may have replaced the requested kind; the mode has
  // to follow the kind that was really kept.
  pad_mode_follows_source(model, p);
}

// Sets the source of seat 0. In a one-player PlayStation game with the mouse offered, seats 0 and
// 1 together hold a mouse and its companion controller, so a change to seat 0 may also move or
// empty seat 1.
void launcher_model_set_primary_source(LauncherModel *model, int kind, int pad_instance, const char *name,
                                       const char *guid) {
  if (!model) return;
  LauncherHostSettings &s = model->settings;
  if (model->ps1_mouse_offered && is_psx(model) && model->players == 1) {
    if (s.source_kind[1] == LAUNCHER_SRC_PS1_MOUSE) {
      // The mouse is already paired in seat 1, so asking for it again changes nothing. A different
      // choice empties seat 1 first: with the mouse there, picking the keyboard leaves the
      // keyboard in seat 0 and nothing in seat 1.
      if (kind == LAUNCHER_SRC_PS1_MOUSE) return;
      launcher_model_set_source(model, 1, LAUNCHER_SRC_NONE, 0, nullptr, nullptr);
    }
    if (kind == LAUNCHER_SRC_PS1_MOUSE) {
      if (s.source_kind[0] == LAUNCHER_SRC_PS1_MOUSE) return;
      // With a gamepad in seat 0 and seat 1 empty, the swap moves the gamepad to seat 1 before the
      // mouse takes seat 0. If seat 1 is occupied there is no swap, and the mouse replaces the
      // source in seat 0.
      if (s.source_kind[1] == LAUNCHER_SRC_NONE && s.source_kind[0] != LAUNCHER_SRC_NONE) swap_seats_0_1(model);
      launcher_model_set_source(model, 0, LAUNCHER_SRC_PS1_MOUSE, 0, nullptr, nullptr);
      return;
    }
    launcher_model_set_source(model, 0, kind, pad_instance, name, guid);
    // One physical pad may not fill both seats. Pads are compared by guid, and an empty guid does
    // not count as a match.
    if (s.source_kind[0] == LAUNCHER_SRC_GAMEPAD && s.source_pad_guid[0][0] &&
        s.source_kind[1] == LAUNCHER_SRC_GAMEPAD && strcmp(s.source_pad_guid[0], s.source_pad_guid[1]) == 0)
      launcher_model_set_source(model, 1, LAUNCHER_SRC_NONE, 0, nullptr, nullptr);
    return;
  }
  // Without mouse pairing the PS1 mouse is a choice only for multi-player PlayStation games.
  if (kind == LAUNCHER_SRC_PS1_MOUSE && !(model->ps1_mouse_offered && is_psx(model))) kind = LAUNCHER_SRC_NONE;
  launcher_model_set_source(model, 0, kind, pad_instance, name, guid);
}

// Steps to the next source kind and wraps after the fifth. It writes the kind directly instead of
// going through store_source, so the pad slot, name and guid keep their previous values.
void launcher_model_cycle_player_src(LauncherModel *model, int player) {
  if (!model) return;
  int p = lm_clamp_player(player);
  int kind = model->settings.source_kind[p];
  // Negative kinds restart at 0, because the remainder of a negative number would itself be
  // negative in C++.
  int next = kind < 0 ? 0 : (kind + 1) % 5;
  // The order of these two tests matters: an unavailable mouse moves on to the GunCon, which the
  // next line can skip in turn. With neither offered, a gamepad goes straight to none.
  if (next == LAUNCHER_SRC_PS1_MOUSE && !launcher_model_mouse_source_available(model)) next = LAUNCHER_SRC_GUNCON;
  if (next == LAUNCHER_SRC_GUNCON && !launcher_model_guncon_source_available(model)) next = LAUNCHER_SRC_NONE;
  model->settings.source_kind[p] = next;
  pad_mode_follows_source(model, p);
}

void launcher_model_set_pad_mode(LauncherModel *model, int player, int mode) {
  if (!model || !model->pad_modes_offered || !model->analog_offered) return;
  int p = lm_clamp_player(player);
  LauncherHostSettings &s = model->settings;
  // Mode 3 has its own rule: it is accepted through the neGcon offer or through the profile's
  // table, and otherwise the current mode stays.
  if (mode == 3) {
    if ((model->negcon_offered && is_psx(model)) || profile_lists_mode(model, 3)) s.pad_mode[p] = 3;
    return;
  }
  if (profile_has_pad_table(model)) {
    // With a table, an unlisted mode is ignored rather than clamped to a neighbour.
    if (profile_lists_mode(model, mode)) s.pad_mode[p] = mode;
    return;
  }
  // Without a table the modes are 1 and 2, so 0 becomes 1 and 7 becomes 2. A keyboard accepts only
  // 2, which agrees with pad_mode_follows_source; a request for 1 is dropped.
  int m = lm_clamp(mode, 1, 2);
  if (s.source_kind[p] == LAUNCHER_SRC_KEYBOARD && m != 2) return;
  s.pad_mode[p] = m;
}

int launcher_model_negcon_mode_available(const LauncherModel *model) {
  return model && model->negcon_offered && is_psx(model);
}

int launcher_model_mouse_source_available(const LauncherModel *model) {
  return model && model->ps1_mouse_offered && is_psx(model);
}

int launcher_model_guncon_source_available(const LauncherModel *model) {
  return model && model->guncon_offered && is_psx(model);
}

int launcher_model_source_is_pointer(int kind) { return kind == LAUNCHER_SRC_PS1_MOUSE || kind == LAUNCHER_SRC_GUNCON; }

// Gives the button count for the player's current pad mode, or the profile's general count when
// the table does not list that mode. Captured codes are checked against this number, so a code for
// a button beyond it is not stored. If two entries carry the same mode, the later one wins.
int launcher_model_active_button_count(const LauncherModel *model, int player) {
  if (!model || !model->system_profile) return 12;
  const LauncherSystemProfile *prof = model->system_profile;
  int p = lm_clamp_player(player);
  long long n = prof->button_count;
  if (profile_has_pad_table(model)) {
    for (int i = 0; i < prof->pad_mode_count; i++)
      if (prof->pad_modes[i].mode == model->settings.pad_mode[p]) n = prof->pad_modes[i].button_count;
  }
  return n < 0 ? 0 : (n > LAUNCHER_MAX_BUTTONS ? LAUNCHER_MAX_BUTTONS : (int)n);
}

void launcher_model_deadzone_delta(LauncherModel *model, int player, int delta) {
  if (!model) return;
  int p = lm_clamp_player(player);
  // The sum is formed in 64 bits, so an extreme delta cannot overflow before the clamp. A deadzone
  // of 95 with a delta of 10 ends at 100.
  long long v = (long long)model->settings.deadzone[p] + delta;
  model->settings.deadzone[p] = v < 0 ? 0 : (v > 100 ? 100 : (int)v);
}

void launcher_model_set_deadzone(LauncherModel *model, int player, int percent) {
  if (model) model->settings.deadzone[lm_clamp_player(player)] = lm_clamp(percent, 0, 100);
}

// ---- Mouse pairing ----

int launcher_model_mouse_pair_available(const LauncherModel *model) {
  return model && model->ps1_mouse_offered && is_psx(model) && model->players == 1;
}

// Ports count from 1 and seats from 0; 0 means that there is no pairing or no mouse in it. Should
// both seats hold a mouse, port 1 is reported.
int launcher_model_mouse_pair_port(const LauncherModel *model) {
  if (!launcher_model_mouse_pair_available(model)) return 0;
  if (model->settings.source_kind[0] == LAUNCHER_SRC_PS1_MOUSE) return 1;
  if (model->settings.source_kind[1] == LAUNCHER_SRC_PS1_MOUSE) return 2;
  return 0;
}

// The controller sits opposite the mouse: mouse port 1 gives seat 1, port 2 gives seat 0, and no
// paired mouse gives -1.
int launcher_model_mouse_pair_pad_seat(const LauncherModel *model) {
  int port = launcher_model_mouse_pair_port(model);
  return port == 1 ? 1 : (port == 2 ? 0 : -1);
}

void launcher_model_set_mouse_pair_port(LauncherModel *model, int port) {
  int current = launcher_model_mouse_pair_port(model);
  // A null model is covered here too, since launcher_model_mouse_pair_port returns 0 for it.
  if (current == 0 || (port != 1 && port != 2) || port == current) return;
  swap_seats_0_1(model);
}

// ---- Mouse, gyro and launcher skip ----

void launcher_model_set_mouse_source(LauncherModel *model, int pointer_on) {
  if (!model || !model->mouse_options_offered) return;
  // The kind is written without store_source, so the pad fields have to be cleared and the pad
  // mode adjusted by hand. The pointer is a flag beside the keyboard source, not a source kind of
  // its own.
  model->settings.source_kind[0] = LAUNCHER_SRC_KEYBOARD;
  clear_pad_fields(model, 0);
  pad_mode_follows_source(model, 0);
  model->settings.pointer_source = pointer_on ? 1 : 0;
}

void launcher_model_set_mouse_sensitivity(LauncherModel *model, float value) {
  if (!model) return;
  // A value that is not a finite number counts as 0 or less.
  if (!isfinite(value) || value < 0.01f) value = 0.01f;
  // The stored range is 0.01 to 0.5, so 0.7 becomes 0.5. Positive infinity has already been turned
  // into the lower bound, not the upper one.
  model->settings.mouse_sensitivity = value > 0.5f ? 0.5f : value;
}

void launcher_model_toggle_mouse_invert_x(LauncherModel *model) {
  if (model) model->settings.mouse_invert_x = model->settings.mouse_invert_x ? 0 : 1;
}

void launcher_model_toggle_mouse_invert_y(LauncherModel *model) {
  if (model) model->settings.mouse_invert_y = model->settings.mouse_invert_y ? 0 : 1;
}

void launcher_model_set_mouse_bind(LauncherModel *model, int mouse_button, int game_button) {
  if (!model || mouse_button < 0 || mouse_button > 2) return;
  // All negative values are stored as -1, which leaves a single "no button" value to test for.
  model->settings.mouse_binds[mouse_button] = game_button < 0 ? -1 : game_button;
}

void launcher_model_set_gyro_sensitivity(LauncherModel *model, float value) {
  if (!model || !model->gyro_offered) return;
  // Infinity and NaN end at the lower bound of 0.25, while a large finite value such as 9 ends at
  // 4.
  if (!isfinite(value) || value < 0.25f) value = 0.25f;
  model->settings.gyro_sensitivity = value > 4.0f ? 4.0f : value;
}

// Turning the skip off takes effect at once. Turning it on only raises the prompt; the setting
// changes in launcher_model_skip_confirm, and a cancel leaves it off.
void launcher_model_request_skip_toggle(LauncherModel *model) {
  if (!model) return;
  if (model->settings.skip_launcher)
    model->settings.skip_launcher = 0;
  else
    model->skip_prompt = 1;
}

void launcher_model_skip_confirm(LauncherModel *model) {
  if (!model) return;
  model->settings.skip_launcher = 1;
  model->skip_prompt = 0;
}

void launcher_model_skip_cancel(LauncherModel *model) {
  if (model) model->skip_prompt = 0;
}

// ---- Capture ----

void launcher_model_begin_capture(LauncherModel *model, int button) {
  // A button out of range returns before any state is touched, so a capture already running goes
  // on.
  if (!model || button < 0 || button >= capture_button_count(model)) return;
  start_button_capture(model, button, 0, 0);
}

void launcher_model_begin_capture_slot(LauncherModel *model, int button, int slot) {
  if (!model || button < 0 || button >= capture_button_count(model)) return;
  // Column 1 needs exactly 1; other slot values fall back to column 0.
  start_button_capture(model, button, slot == 1 ? 1 : 0, 0);
}

void launcher_model_begin_pad_capture(LauncherModel *model, int button) {
  if (!model) return;
  // A valid button starts a new pad capture. An invalid one, such as -1, instead turns the running
  // capture into a pad capture and keeps its button.
  if (button >= 0 && button < capture_button_count(model)) {
    start_button_capture(model, button, 0, 1);
  } else if (model->capture_active) {
    model->capture_pad = 1;
  }
}

void launcher_model_begin_map_all(LauncherModel *model) {
  if (!model || !map_all_offered(model) || capture_button_count(model) <= 0) return;
  model->map_all_step = 0;
  map_all_capture_step(model, 1);
}

// Moves the walk on after a step, whether or not a code was stored. Steps run from 0 to 23; the
// advance past 23 clears the walk and the capture together, and the others arm the next button.
void launcher_model_map_all_advance(LauncherModel *model) {
  if (!model || !model->capture_map_all) return;
  model->map_all_step++;
  if (model->map_all_step > 23) {
    model->capture_map_all = 0;
    model->capture_wait_release = 0;
    model->capture_active = 0;
    model->capture_pad = 0;
    model->map_all_step = 0;
    return;
  }
  map_all_capture_step(model, 0);
}

// Translates a step into a button index: step 8 gives button 6. Steps outside the walk give -1.
int launcher_model_map_all_button(int step) { return (step >= 0 && step < 24) ? kPsxGamepadBindOrder[step] : -1; }

void launcher_model_begin_assist_capture(LauncherModel *model, int action, int pad) {
  if (!model || action < 0 || action >= model->assist_count) return;
  // A locked action refuses a new key but still accepts a pad binding.
  if (!pad && assist_fixed(model, action)) return;
  model->capture_mouse = 1;
  model->capture_active = 1;
  model->capture_assist = 1;
  model->capture_pad = pad ? 1 : 0;
  model->capture_slot = action;
  model->capture_column = 0;
}

// Stores a key for the armed slot and leaves the capture active; the caller ends it with
// launcher_model_cancel_capture or moves on with launcher_model_map_all_advance. Keys are ignored
// while a pad is expected.
void launcher_model_set_captured_key(LauncherModel *model, int code) {
  if (!model || !model->capture_active || model->capture_pad) return;
  int slot = model->capture_slot;
  if (model->capture_assist) {
    // The lock is tested again because it is read from the model at the time of storing, not at
    // the time the capture began.
    if (slot >= 0 && slot < model->assist_count && !assist_fixed(model, slot)) model->settings.assist_keys[slot] = code;
    return;
  }
  int p = lm_clamp_player(model->config_player);
  if (slot >= 0 && slot < launcher_model_active_button_count(model, p))
    model->settings.host_key_bindings[p][slot] = code;
}

void launcher_model_set_captured_pad(LauncherModel *model, int code) {
  if (!model || !model->capture_active || !model->capture_pad) return;
  int slot = model->capture_slot;
  if (model->capture_assist) {
    if (slot >= 0 && slot < model->assist_count)
      model->settings.assist_pads[slot] = (code == 0 && assist_fixed(model, slot)) ? -1 : code;
    return;
  }
  int p = lm_clamp_player(model->config_player);
  if (slot >= 0 && slot < launcher_model_active_button_count(model, p))
    model->settings.host_pad_bindings[p][slot] = code;
}

// Encodes a pad button for an assist action. An ordinary action gets button + 1, so button 0
// becomes 1 and 0 stays free for "none". The chord action gets 1000 plus a bit mask: button 3
// gives 1008. The action >= 0 test stops a negative chord slot from matching a negative action.
int launcher_model_assist_pad_button_capture_binding(const LauncherModel *model, int action, int button) {
  if (!model || button < 0 || button > 31) return 0;
  if (action == model->assist_chord_slot && action >= 0) {
    // The chord mask must stay inside a 32-bit code: button 31 cannot be part of a chord.
    if (button > 30) return 0;
    return 1000 + (1 << button);
  }
  return button + 1;
}

// Ends button and assist captures and abandons a map-all walk. Codes already stored stay, and
// hotkey and camera captures have their own cancel functions.
void launcher_model_cancel_capture(LauncherModel *model) {
  if (!model) return;
  model->capture_active = 0;
  model->capture_assist = 0;
  model->capture_pad = 0;
  model->capture_map_all = 0;
  model->capture_wait_release = 0;
  model->map_all_step = 0;
}

void launcher_model_begin_hk_capture(LauncherModel *model, int hotkey) {
  if (!model || hotkey < 0 || hotkey >= LAUNCHER_HOTKEY_COUNT) return;
  // Button and hotkey captures must not both listen, so the running one is switched off before
  // this one starts.
  model->capture_active = 0;
  model->camera_capture_active = 0;
  model->hk_capture_active = 1;
  model->hk_capture_index = hotkey;
}

void launcher_model_cancel_hk_capture(LauncherModel *model) {
  if (model) model->hk_capture_active = 0;
}

void launcher_model_begin_camera_capture(LauncherModel *model, int action) {
  if (!model || action < 0 || action >= LAUNCHER_CAMERA_KEYS) return;
  model->capture_active = 0;
  model->capture_pad = 0;
  model->hk_capture_active = 0;
  model->camera_capture_active = 1;
  model->camera_capture_action = action;
}

void launcher_model_cancel_camera_capture(LauncherModel *model) {
  if (model) model->camera_capture_active = 0;
}

void launcher_model_reset_player_bindings(LauncherModel *model, int player) {
  // Without captured defaults the copy would overwrite the player's bindings with unset values, so
  // the reset is refused.
  if (!model || !model->host_owns_bindings || !model->defaults_available) return;
  int p = lm_clamp_player(player);
  memcpy(model->settings.host_key_bindings[p], model->defaults.host_key_bindings[p],
         sizeof model->settings.host_key_bindings[p]);
  memcpy(model->settings.host_pad_bindings[p], model->defaults.host_pad_bindings[p],
         sizeof model->settings.host_pad_bindings[p]);
}

// Goes through the full LAUNCHER_ASSIST_MAX range rather than assist_count. The defaults array
// holds the keys in its first half and the pads in the second. Locked keys are skipped, but pads
// are restored for locked actions as well.
void launcher_model_reset_assist_bindings(LauncherModel *model) {
  if (!model) return;
  for (int i = 0; i < LAUNCHER_ASSIST_MAX; i++) {
    if (!model->assist_fixed_offered && !assist_fixed(model, i))
      model->settings.assist_keys[i] = model->assist_defaults[i];
    model->settings.assist_pads[i] = model->assist_defaults[LAUNCHER_ASSIST_MAX + i];
  }
}

// ---- Labels ----

const char *launcher_model_player_src_label(const LauncherModel *model, int player) {
  if (!model) return "None";
  int p = lm_clamp_player(player);
  const LauncherHostSettings &s = model->settings;
  switch (s.source_kind[p]) {
    case LAUNCHER_SRC_KEYBOARD:
      return (p == 0 && model->mouse_options_offered && s.pointer_source) ? "Keyboard + Mouse" : kSrcNames[1];
    case LAUNCHER_SRC_GAMEPAD: {
      const char *name = model->source_pad_name[p];
      // The pad's own name comes first, then the guid, then the generic word.
      if (name[0] && strcmp(name, "Gamepad") != 0) return name;
      if (s.source_pad_guid[p][0]) return s.source_pad_guid[p];
      return kSrcNames[2];
    }
    case LAUNCHER_SRC_PS1_MOUSE:
      // A stored pointer source that the current system does not offer is shown as "None", though
      // the setting itself is kept.
      return launcher_model_mouse_source_available(model) ? kSrcNames[3] : kSrcNames[0];
    case LAUNCHER_SRC_GUNCON:
      return launcher_model_guncon_source_available(model) ? kSrcNames[4] : kSrcNames[0];
    default:
      return kSrcNames[0];
  }
}

const char *launcher_button_name(int index) { return (index >= 0 && index < 12) ? kButtonNames[index] : "?"; }

const char *launcher_hotkey_name(int index) {
  return (index >= 0 && index < LAUNCHER_HOTKEY_COUNT) ? kHotkeyNames[index] : "?";
}

const char *launcher_view_name(int index) { return (index >= 0 && index < 8) ? kViewNames[index] : "?"; }

const char *launcher_model_scale_label(const LauncherModel *model) {
  // Shared by successive calls: the next call overwrites the text, so a caller that keeps it must
  // copy it.
  static char buf[16];
  if (!model) return "";
  int v = model->settings.window_scale < 1 ? 1 : model->settings.window_scale;
  snprintf(buf, sizeof buf, "%dx", v);
  return buf;
}

const char *launcher_model_freq_label(const LauncherModel *model) {
  static char buf[16];
  if (!model) return "";
  snprintf(buf, sizeof buf, "%d Hz", model->settings.audio_rate);
  return buf;
}

const char *launcher_model_relay_error_text(const char *code, int relay_via_ice) {
  // Null means that there is nothing to show, for an empty code as well as an unrecognised one.
  // The relay_via_ice flag changes only the "relay_unavailable" text.
  if (!code || !code[0]) return nullptr;
  if (strcmp(code, "ice_not_connected") == 0)
    return "Couldn't start: not every player has a connection to the host yet. Wait for each "
           "seat to show connected, remove anyone stuck, and press Play again. Spectators can't "
           "join a match carried by the host.";
  if (strcmp(code, "host_relay_unproven") == 0)
    return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for "
           "every seat to show connected, then press Play again.";
  if (strcmp(code, "host_relay_spectators") == 0)
    return "A match carried by the host can't include spectators. Remove them and press Play "
           "again.";
  if (strcmp(code, "relay_unavailable") == 0)
    return relay_via_ice ? "Couldn't start through the host. A guest has no connection to you yet. Wait for "
                           "each seat to show connected and remove any spectators."
                         : "Couldn't start through the host. A guest can't reach your port, or no public "
                           "endpoint was found. Check port forwarding/UPnP and remove any spectators.";
  return nullptr;
}

// ---- Normalisation at init ----

void lm_normalize_input_at_init(LauncherModel *model) {
  if (!model->pad_modes_offered || !model->analog_offered) return;
  LauncherHostSettings &s = model->settings;
  for (int p = 0; p < LAUNCHER_MAX_PLAYERS; p++) {
    int mode = s.pad_mode[p];
    // Has to come before the table test: a neGcon mode allowed by the host stays even if the table
    // does not list it.
    if (mode == 3 && launcher_model_negcon_mode_available(model)) continue;
    if (profile_has_pad_table(model)) {
      // A stored mode the table lacks is replaced by the table's first entry, which makes the
      // order of the table significant.
      if (!profile_lists_mode(model, mode)) s.pad_mode[p] = model->system_profile->pad_modes[0].mode;
    } else if (mode < 1 || mode > 2) {
      // The host's default is used only if it is itself 1 or 2. A stored 0 with a default of 2
      // gives 2; with a default of 5 it gives 1.
      s.pad_mode[p] = (model->default_pad_mode >= 1 && model->default_pad_mode <= 2) ? model->default_pad_mode : 1;
    }
  }
}
