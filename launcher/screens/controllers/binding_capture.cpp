// Binding capture from input events.
#include "launcher/screens/controllers/binding_capture.h"

#include <string.h>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/screens/controllers/binding_editors.h"
#include "launcher/screens/controllers/controller_config.h"
#include "launcher/screens/controllers/controllers_screens.h"
#include "launcher/shell/launcher_input.h"

// Turns SDL events into key, mouse, controller, hotkey and camera bindings while a capture is
// active. try_capture picks a handler from the model's capture flags; true means the event was
// consumed, even if it bound nothing. A handler writes to the binding store or, when staging,
// leaves the captured value in the model; finish then ends the capture or moves a map-all pass on.
// g_pads lists the controllers against which a player's saved choice is matched. A release wait
// holds back ordinary button captures until a controller event or capture_release_wait_tick clears
// it.
LauncherPadInfo g_pads[LAUNCHER_PAD_SLOTS];
// The readers here clamp it to 0..LAUNCHER_PAD_SLOTS before looping over g_pads.
int g_pad_count = 0;

namespace {

const char *profile_key(const LauncherModel *m) {
  return (m->system_profile && m->system_profile->key) ? m->system_profile->key : "";
}

bool profile_is(const LauncherModel *m, const char *key) { return strcmp(profile_key(m), key) == 0; }

int binding_slots(const LauncherModel *m) { return m->system_profile ? m->system_profile->binding_slots : 0; }

// Clamps the player to an array index, so -1 becomes 0. The store calls take p + 1, as they count
// players from 1.
int capture_player(const LauncherModel *m) {
  int p = m->config_player;
  return p < 0 ? 0 : (p >= LAUNCHER_MAX_PLAYERS ? LAUNCHER_MAX_PLAYERS - 1 : p);
}

// Consoles whose pad captures listen to the player's chosen controller only.
bool needs_selected_pad(const LauncherModel *m) {
  return profile_is(m, "psx") || profile_is(m, "n64") || profile_is(m, "gba");
}

bool is_modifier_scancode(int sc) { return sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI; }

void cancel_all(LauncherModel *m) {
  launcher_model_cancel_capture(m);
  launcher_model_cancel_hk_capture(m);
  launcher_model_cancel_camera_capture(m);
}

// A successful button binding: the next map-all step, or the end of the capture.
void finish(LauncherModel *m) {
  if (m->capture_map_all)
    launcher_model_map_all_advance(m);
  else
    launcher_model_cancel_capture(m);
}

// Binds a key (or mouse) value of a key capture.
void bind_key_value(LauncherModel *m, bool staging, int value, bool mouse) {
  int p = capture_player(m), slot = m->capture_slot, column = m->capture_column;
  // An assist key goes to both the model and the store. This test comes before the staging one
  // because try_capture sets staging for assist captures too.
  if (m->capture_assist) {
    launcher_model_set_captured_key(m, value);
    launcher_binds_set_assist_key(m, slot, value);
    return;
  }
  if (staging) {
    // Host-owned bindings: the host reads only its settings record, so a mouse button is
    // staged like a key rather than written to a store file it never reads.
    launcher_model_set_captured_key(m, value);
    return;
  }
  // Profiles with more than one binding slot also address a column. For n64, keys go through the
  // field call with type 1, while mouse buttons use the general one.
  if (binding_slots(m) > 1) {
    if (!mouse && profile_is(m, "n64"))
      launcher_binds_set_field(m, p + 1, slot, column, 1, value);
    else
      launcher_binds_set_button_slot(m, p + 1, slot, column, value);
  } else {
    launcher_binds_set_button(m, p + 1, slot, value);
  }
}

void clear_key_binding(LauncherModel *m, bool staging) {
  int p = capture_player(m), slot = m->capture_slot, column = m->capture_column;
  if (staging || m->capture_assist) {
    launcher_model_set_captured_key(m, 0);
    if (m->capture_assist) launcher_binds_set_assist_key(m, slot, 0);
    return;
  }
  if (binding_slots(m) > 1) {
    if (profile_is(m, "n64"))
      launcher_binds_set_field(m, p + 1, slot, column, 0, -1);
    else
      launcher_binds_set_button_slot(m, p + 1, slot, column, 0);
  } else {
    launcher_binds_set_button(m, p + 1, slot, 0);
  }
}

bool handle_key(LauncherModel *m, const SDL_KeyboardEvent &key, bool staging) {
  int sc = key.keysym.scancode;
  if (key.keysym.sym == SDLK_ESCAPE) {
    cancel_all(m);
    s_automap_i = -1;  // Escape also ends an auto-map pass of the configuration page
    s_automap_player = -1;
    return true;
  }
  // Backspace clears the binding instead of being bound. Repeats are left out, so holding it
  // during a map-all pass clears one step and not the following ones.
  if (key.keysym.sym == SDLK_BACKSPACE && !key.repeat) {
    if (m->camera_capture_active) {
      launcher_binds_set_camera(m, m->camera_capture_action, 0);
      launcher_model_cancel_camera_capture(m);
    } else if (m->hk_capture_active) {
      launcher_binds_set_hotkey(m, m->hk_capture_index, 0, 0);
      launcher_model_cancel_hk_capture(m);
    } else if (m->capture_active) {
      if (m->capture_pad) {
        if (staging)
          launcher_model_set_captured_pad(m, 0);
        else
          launcher_binds_set_pad_button_slot(m, capture_player(m) + 1, m->capture_slot, m->capture_column, 0, 0, 0);
      } else {
        clear_key_binding(m, staging);
      }
      finish(m);
    }
    return true;
  }
  // Values from 512 up are kept for mouse buttons, so a scancode must stay below that.
  if (sc <= SDL_SCANCODE_UNKNOWN || sc >= 512) return true;  // no key binding for it
  if (m->camera_capture_active) {
    launcher_binds_set_camera(m, m->camera_capture_action, sc);
    launcher_model_cancel_camera_capture(m);
    return true;
  }
  if (m->hk_capture_active && !m->capture_active) {
    if (is_modifier_scancode(sc)) return true;  // Ctrl alone keeps waiting for its key
    // Keeps Ctrl, Shift, Alt and GUI and drops the lock states, so Caps Lock or Num Lock does not
    // become part of the hotkey.
    int mods = key.keysym.mod & (KMOD_CTRL | KMOD_SHIFT | KMOD_ALT | KMOD_GUI);
    launcher_binds_set_hotkey(m, m->hk_capture_index, key.keysym.sym, mods);
    launcher_model_cancel_hk_capture(m);
    return true;
  }
  if (!m->capture_active || m->capture_pad) return true;
  if (key.repeat && m->capture_map_all) return true;
  bind_key_value(m, staging, sc, false);
  finish(m);
  return true;
}

bool handle_mouse(LauncherModel *m, const SDL_MouseButtonEvent &button, bool staging) {
  if (button.type != SDL_MOUSEBUTTONDOWN) return true;
  if (!m->capture_mouse) return true;
  if (binding_slots(m) <= 1 && !m->mouse_bindings_allowed) return true;
  if (button.which == SDL_TOUCH_MOUSEID) return true;  // a finger, not a mouse button
  if (button.button < 1 || button.button > 5) return true;
  // Mouse button n becomes 512 + n, above the scancodes: the left button, 1, gives 513.
  bind_key_value(m, staging, 512 + button.button, true);
  finish(m);
  return true;
}

bool handle_assist_pad(LauncherModel *m, const SDL_Event &e) {
  int slot = m->capture_slot;
  if (e.type == SDL_CONTROLLERBUTTONDOWN) {
    int b = e.cbutton.button;
    if (b > 30) return true;  // outside what a chord code can hold
    // The pressed button is added in case the polled mask does not hold it yet. The loop below
    // drops the lowest set bit on each pass to count the held buttons: 0 and 4 give mask 17, two
    // held, and the chord code 1017.
    uint32_t mask = launcher_input_gamepad_button_mask((uint32_t)e.cbutton.which) | (1u << b);
    mask &= 0x7fffffffu;
    int held = 0;
    for (uint32_t v = mask; v; v &= v - 1) held++;
    if (held >= 2) {
      // Keeps 1000 + mask from overflowing a signed 32-bit int.
      if (mask > 0x7fffffffu - 1000u) return true;
      launcher_model_set_captured_pad(m, 1000 + (int)mask);
      launcher_model_cancel_capture(m);
      return true;
    }
    // Select alone is ignored outside the chord slot, which leaves it free to be held as the first
    // part of a chord.
    if (strcmp(settings_pad_button_label(b), "select") == 0 && slot != m->assist_chord_slot) return true;
    int code = launcher_model_assist_pad_button_capture_binding(m, slot, b);
    if (code <= 0) return true;
    launcher_model_set_captured_pad(m, code);
    launcher_model_cancel_capture(m);
    return true;
  }
  if (e.type == SDL_CONTROLLERAXISMOTION) {
    int v = e.caxis.value, axis = e.caxis.axis;
    if (axis >= SDL_CONTROLLER_AXIS_MAX) return true;
    if (v > -CAPTURE_AXIS_THRESHOLD && v < CAPTURE_AXIS_THRESHOLD) return true;
    launcher_model_set_captured_pad(m, 100 + 2 * axis + (v > 0 ? 1 : 0));
    launcher_model_cancel_capture(m);
  }
  return true;
}

// The release wait step for controller `which`.
void release_wait_step(LauncherModel *m, int which) {
  if (!m->capture_wait_release) return;
  int selected = selected_capture_pad_instance(m);
  // Without a chosen controller, whichever one sent the event may end the wait, except on profiles
  // that insist on a chosen one. The + 1 matches selected_capture_pad_instance, where 0 means
  // none.
  bool mine = selected ? selected == which + 1 : !needs_selected_pad(m);
  if (mine && launcher_input_gamepad_at_rest((uint32_t)which)) m->capture_wait_release = 0;
}

bool handle_button_pad(LauncherModel *m, const SDL_Event &e, bool staging) {
  int which;
  if (e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_CONTROLLERBUTTONUP)
    which = e.cbutton.which;
  else if (e.type == SDL_CONTROLLERAXISMOTION)
    which = e.caxis.which;
  else
    return true;
  int selected = selected_capture_pad_instance(m);
  bool psx = profile_is(m, "psx");
  if (needs_selected_pad(m) && !selected) return true;
  if (selected && selected != which + 1) return true;
  int p = capture_player(m), slot = m->capture_slot, column = m->capture_column;
  if (e.type == SDL_CONTROLLERBUTTONUP) {
    release_wait_step(m, which);
    return true;
  }
  // A press or axis move during the wait is consumed without binding, even the one that ends it,
  // so an input still held from before does not bind itself.
  if (m->capture_wait_release) {
    release_wait_step(m, which);
    return true;
  }
  if (e.type == SDL_CONTROLLERBUTTONDOWN) {
    int b = e.cbutton.button;
    if (b >= 32) return true;
    if (psx) {
      bool dpad = b >= SDL_CONTROLLER_BUTTON_DPAD_UP && b <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
      // Slots 0 to 3 take only their own d-pad button, in SDL's order up, down, left, right: slot
      // 2 takes left alone. Other slots refuse the d-pad.
      if (slot >= 0 && slot <= 3 ? b != SDL_CONTROLLER_BUTTON_DPAD_UP + slot : dpad) return true;
    }
    // Staged button codes start at 1 because 0 means cleared. The store takes type 1 and the
    // button number instead.
    if (staging)
      launcher_model_set_captured_pad(m, b + 1);
    else
      launcher_binds_set_pad_button_slot(m, p + 1, slot, column, 1, b, 0);
    finish(m);
    return true;
  }
  int v = e.caxis.value, axis = e.caxis.axis;
  if (axis >= SDL_CONTROLLER_AXIS_MAX) return true;
  if (v > -CAPTURE_AXIS_THRESHOLD && v < CAPTURE_AXIS_THRESHOLD) return true;
  // Stick axes bind only to slots 16 to 23. The triggers follow RIGHTY in SDL's axis order, so
  // they pass for other slots.
  if (psx && axis <= SDL_CONTROLLER_AXIS_RIGHTY && !(slot >= 16 && slot <= 23)) return true;
  // Axis 4 in the positive direction is staged as 100 + 8 + 1 = 109; the store gets type 2, the
  // axis and its sign.
  if (staging)
    launcher_model_set_captured_pad(m, 100 + 2 * axis + (v > 0 ? 1 : 0));
  else
    launcher_binds_set_pad_button_slot(m, p + 1, slot, column, 2, axis, v > 0 ? 1 : -1);
  finish(m);
  return true;
}

}  // namespace

// Returns an instance id plus one, or 0 for none. A nonzero source_pad_instance wins. Otherwise,
// for a gamepad source, the saved slot counts if that controller is listed, and last comes the
// first controller with the saved GUID, so of two equal GUIDs the earlier entry is taken.
int selected_capture_pad_instance(const LauncherModel *model) {
  if (!model) return 0;
  int p = capture_player(model);
  if (model->source_pad_instance[p] != 0) return model->source_pad_instance[p] + 1;
  if (model->settings.source_kind[p] != LAUNCHER_SRC_GAMEPAD) return 0;
  int slot = model->settings.source_pad_slot[p];
  int count = g_pad_count < 0 ? 0 : (g_pad_count > LAUNCHER_PAD_SLOTS ? LAUNCHER_PAD_SLOTS : g_pad_count);
  if (slot != 0)
    for (int i = 0; i < count; i++)
      if ((int)g_pads[i].instance_id + 1 == slot) return slot;
  const char *guid = model->settings.source_pad_guid[p];
  if (guid[0])
    for (int i = 0; i < count; i++)
      if (strncmp(g_pads[i].guid, guid, sizeof g_pads[i].guid) == 0) return (int)g_pads[i].instance_id + 1;
  return 0;
}

bool try_capture(LauncherModel *model, const SDL_Event *event) {
  if (!model || !event) return false;
  if (!model->capture_active && !model->hk_capture_active && !model->camera_capture_active) return false;
  const SDL_Event &e = *event;
  // psx writes to the store even when the host owns the bindings; assist captures are staged
  // whatever the profile.
  bool staging =
      (model->host_owns_bindings && !profile_is(model, "psx")) || (model->capture_active && model->capture_assist);
  if (e.type == SDL_KEYDOWN) return handle_key(model, e.key, staging);
  // Camera and hotkey captures take keys only, so other events are consumed here without effect.
  if (model->camera_capture_active || !model->capture_active) return true;
  if (!model->capture_pad) {
    if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) return handle_mouse(model, e.button, staging);
    return true;
  }
  if (model->capture_assist) return handle_assist_pad(model, e);
  return handle_button_pad(model, e, staging);
}

// Ends the wait by polling, without needing an event. With a chosen controller only that one must
// be at rest; without one, each listed controller must be, and an empty list ends the wait at
// once.
void capture_release_wait_tick(LauncherModel *model) {
  if (!model || !model->capture_wait_release) return;
  int selected = selected_capture_pad_instance(model);
  if (selected) {
    if (launcher_input_gamepad_at_rest((uint32_t)(selected - 1))) model->capture_wait_release = 0;
    return;
  }
  int count = g_pad_count < 0 ? 0 : (g_pad_count > LAUNCHER_PAD_SLOTS ? LAUNCHER_PAD_SLOTS : g_pad_count);
  for (int i = 0; i < count; i++)
    if (!launcher_input_gamepad_at_rest(g_pads[i].instance_id)) return;
  model->capture_wait_release = 0;
}
