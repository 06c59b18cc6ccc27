// Players, multitap, player and card tabs, fixed controllers and room seats.
#include <string.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

namespace {

// Counts bits 0 to 7 and ignores higher ones: 0x05 gives 2, 0x100 gives 0.
int popcount8(int mask) {
  int n = 0;
  for (int bit = 0; bit < 8; bit++) n += (mask >> bit) & 1;
  return n;
}

// Both callbacks must be set. With either one absent, launcher_model_card_tabs shows no host card
// tabs.
int host_card_service_usable(const LauncherModel *m) {
  const LauncherHostCardService *svc = m->host_card_service;
  return svc && svc->card_descriptors && svc->set_path;
}

template <typename T>
void swap_values(T &a, T &b) {
  T t = a;
  a = b;
  b = t;
}

}  // namespace

// A one-player game still counts two seats when the PS1 mouse is offered and chosen on either of
// the first two. A null model counts as one player.
int launcher_model_visible_player_count(const LauncherModel *model) {
  if (!model) return 1;
  const LauncherHostSettings &s = model->settings;
  if (model->players <= 1) {
    if (model->ps1_mouse_offered &&
        (s.source_kind[0] == LAUNCHER_SRC_PS1_MOUSE || s.source_kind[1] == LAUNCHER_SRC_PS1_MOUSE))
      return 2;
    return 1;
  }
  if (model->players == 2) return 2;
  int n = lm_clamp(model->players, 1, LAUNCHER_MAX_PLAYERS);
  // Without a multitap a PS1 has two ports, so a four-player psx game shows 2 players with
  // multitap at 0 and 4 with it on.
  if (lm_profile_is(model, "psx") && s.multitap == 0) return 2;
  return n;
}

int launcher_model_player_tabs(const LauncherModel *model) {
  if (!model || model->fixed_controllers) return 0;
  // A port mask with a bit set in its low byte overrides the player count: 0x0A gives two tabs
  // whatever the number of players.
  int count = (model->port_mask & 0xFF) ? popcount8(model->port_mask) : launcher_model_visible_player_count(model);
  // One tab would leave nothing to switch between, so a count of 1 is reported as 0.
  return count == 1 ? 0 : count;
}

// Maps a tab to the port of the mask's tab-th set bit. With mask 0x0A, tab 0 is port 1, tab 1 is
// port 3 and tab 2 gives -1. Without a mask, tab and port are the same number.
int launcher_model_controller_port(const LauncherModel *model, int tab) {
  if (tab < 0) return -1;
  if (model && (model->port_mask & 0xFF)) {
    int seen = 0;
    for (int bit = 0; bit < 8; bit++) {
      if (!((model->port_mask >> bit) & 1)) continue;
      if (seen == tab) return bit;
      seen++;
    }
    return -1;
  }
  return tab < launcher_model_visible_player_count(model) ? tab : -1;
}

int launcher_model_player_tab(const LauncherModel *model) {
  if (!model || model->fixed_controllers) return 0;
  int tabs = launcher_model_player_tabs(model);
  if (tabs <= 0) return 0;
  // The stored tab can exceed the present tab count, because the setter clamps only to the fixed
  // maximum and the multitap changes the count. Clamping on read leaves the stored choice intact.
  return lm_clamp(model->player_tab, 0, tabs - 1);
}

void launcher_model_set_player_tab(LauncherModel *model, int tab) {
  if (model) model->player_tab = lm_clamp(tab, 0, LAUNCHER_MAX_PLAYERS - 1);
}

const VorelLauncherCFixedController *launcher_model_fixed_controller(const LauncherModel *model, int port) {
  if (!model || !model->fixed_controller_info) return nullptr;
  const VorelLauncherCFixedController *fc = model->fixed_controller_info;
  if (fc->port != port || !fc->device_name || !fc->device_name[0]) return nullptr;
  return fc;
}

int launcher_model_dashboard_tabbed(const LauncherModel *model) {
  return model && model->system_profile && model->system_profile->dashboard_tabbed ? 1 : 0;
}

int launcher_model_card_tabs(const LauncherModel *model) {
  if (!launcher_model_dashboard_tabbed(model)) return 0;
  const LauncherSystemProfile *p = model->system_profile;
  if (p->card_kind == LAUNCHER_CARD_HOST) {
    if (!host_card_service_usable(model)) return 0;
    int n = model->host_card_service->card_count;
    // A host count other than 1 or 2 hides the tabs, whereas for file cards below an odd slot
    // number falls back to 2.
    return (n == 1 || n == 2) ? n : 0;
  }
  if (p->card_kind == LAUNCHER_CARD_FILES) {
    int n = (p->card_slots == 1 || p->card_slots == 2) ? p->card_slots : 2;
    // The limit can lower the count but not raise it, and 0 or less means no limit.
    if (model->card_slot_limit > 0 && model->card_slot_limit < n) n = model->card_slot_limit;
    return n;
  }
  return 0;
}

int launcher_model_card_tab(const LauncherModel *model) {
  int tabs = launcher_model_card_tabs(model);
  if (tabs <= 0) return 0;
  return lm_clamp(model->card_tab, 0, tabs - 1);
}

void launcher_model_set_card_tab(LauncherModel *model, int tab) {
  if (model) model->card_tab = lm_clamp(tab, 0, 1);
}

int launcher_model_multitap_available(const LauncherModel *model) {
  return model && model->players > 2 && lm_profile_is(model, "psx");
}

int launcher_model_multitap_enabled(const LauncherModel *model) {
  return launcher_model_multitap_available(model) && model->settings.multitap != 0;
}

// Turning the multitap off leaves two ports, so a config_player of 3 drops to 1 and does not point
// at a hidden seat.
void launcher_model_toggle_multitap(LauncherModel *model) {
  if (!model || model->players < 3 || !lm_profile_is(model, "psx")) return;
  int was_on = model->settings.multitap != 0;
  model->settings.multitap = was_on ? 0 : 1;
  int ports = was_on ? 2 : lm_clamp(model->players, 1, LAUNCHER_MAX_PLAYERS);
  if (model->config_player >= ports) model->config_player = ports - 1;
}

int launcher_model_multitap_analog_available(const LauncherModel *model) {
  // The last term rules out one case: analog is not offered and the default pad mode is 2.
  return model && model->players > 2 && lm_profile_is(model, "psx") &&
         !(!model->analog_offered && model->default_pad_mode == 2);
}

int launcher_model_multitap_analog_enabled(const LauncherModel *model) {
  return launcher_model_multitap_analog_available(model) && model->settings.multitap_analog != 0;
}

void launcher_model_toggle_multitap_analog(LauncherModel *model) {
  if (!launcher_model_multitap_analog_available(model)) return;
  model->settings.multitap_analog = model->settings.multitap_analog == 0 ? 1 : 0;
}

int launcher_model_virtual_stylus_available(const LauncherModel *model) {
  return model ? model->virtual_stylus_offered : 0;
}

int launcher_model_virtual_stylus_enabled(const LauncherModel *model) {
  // Zero counts as on; a negative value means off. The toggle therefore takes 0 to -1 and -1 to 1.
  return launcher_model_virtual_stylus_available(model) && model->settings.virtual_stylus >= 0;
}

void launcher_model_toggle_virtual_stylus(LauncherModel *model) {
  if (!launcher_model_virtual_stylus_available(model)) return;
  model->settings.virtual_stylus = model->settings.virtual_stylus < 0 ? 1 : -1;
}

int launcher_model_netplay_room_max_players(const LauncherModel *model, int lan) {
  if (!model) return 2;
  const VorelLauncherCNetplayCallbacks *cb = model->netplay_callbacks;
  if (model->lobby_available && cb && cb->create_max_slots) {
    int answer = cb->create_max_slots(cb->user, lan ? 1 : 0);
    // A host answer of 0 or 1 is no usable room size and falls through to the game's player count.
    // Larger answers are capped at 8.
    if (answer > 1) return answer > 8 ? 8 : answer;
  }
  return model->players == 1 ? 2 : lm_clamp(model->players, 2, 8);
}

// Everything that ties a pad to a seat must move together, in the settings and in the model, or a
// seat would keep the other's mode, dead zone or name. The guid and name are char arrays, which
// cannot be assigned, so they go through memcpy and not swap_values.
void swap_seats_0_1(LauncherModel *model) {
  LauncherHostSettings &s = model->settings;
  swap_values(s.source_kind[0], s.source_kind[1]);
  swap_values(s.pad_mode[0], s.pad_mode[1]);
  swap_values(s.deadzone[0], s.deadzone[1]);
  swap_values(s.source_pad_slot[0], s.source_pad_slot[1]);
  swap_values(model->source_pad_instance[0], model->source_pad_instance[1]);
  char guid[sizeof s.source_pad_guid[0]];
  memcpy(guid, s.source_pad_guid[0], sizeof guid);
  memcpy(s.source_pad_guid[0], s.source_pad_guid[1], sizeof guid);
  memcpy(s.source_pad_guid[1], guid, sizeof guid);
  char name[sizeof model->source_pad_name[0]];
  memcpy(name, model->source_pad_name[0], sizeof name);
  memcpy(model->source_pad_name[0], model->source_pad_name[1], sizeof name);
  memcpy(model->source_pad_name[1], name, sizeof name);
}
