// The bridge's PlayStation and N64 controller operations: the model's per-player controller
// fields kept in step with the "input.ini" controller store.
#include <stdio.h>
#include <string.h>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/launcher_binds_internal.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/binds/psx_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_pad_info.h"

namespace {

// Both systems share one controller store and its operations, but the sync and launch functions
// below accept "psx" alone.
bool is_psx(const LauncherModel *m) { return binds_key_is(m, "psx") || binds_key_is(m, "ps2"); }

// The 0-based index of a 1-based player with a controller GUID on Gamepad, else -1.
int pad_player(const LauncherModel *m, int player) {
  if (!m || player < 1 || player > LAUNCHER_MAX_PLAYERS) return -1;
  int p = player - 1;
  // Tests the GUID and not the source kind. save_gamepad checks the kind itself; rename and delete
  // also work for a player who keeps a GUID while set to another source.
  if (!m->settings.source_pad_guid[p][0]) return -1;
  return p;
}

// Expects a 0-based player already known to be in range.
bool on_gamepad(const LauncherModel *m, int p) { return m->settings.source_kind[p] == LAUNCHER_SRC_GAMEPAD; }

int clamp_pct(int v) { return v < 0 ? 0 : (v > 100 ? 100 : v); }

// Null clears the shown name.
void set_name(LauncherModel *m, int p, const char *name) {
  launcher_text_copy(m->source_pad_name[p], sizeof m->source_pad_name[p], name ? name : "");
}

// Another player than p holds the controller guid (on Gamepad with that GUID).
bool held_elsewhere(const LauncherModel *m, int p, const char *guid) {
  // The kind is tested as well, because a GUID left over from an earlier choice does not occupy
  // the controller. All player rows are searched, including ones not visible.
  for (int o = 0; o < LAUNCHER_MAX_PLAYERS; ++o)
    if (o != p && on_gamepad(m, o) && strcmp(m->settings.source_pad_guid[o], guid) == 0) return true;
  return false;
}

// Which of the two controller stores: the PlayStation's or the N64's.
struct PadStoreOps {
  // A function and not a path, as the path depends on the bindings file given at load.
  const char *(*file)(void);
  // Arguments are file, GUID, name, custom flag and deadzone in percent.
  void (*save_profile)(const char *, const char *, const char *, int, int);
  void (*rename)(const char *, const char *, const char *);
  void (*remove)(const char *, const char *);
  int (*name_is_custom)(const char *, const char *);
};
const PadStoreOps kPsxOps = {.file = binds_psx_pad_file,
                             .save_profile = vui_psx_pad_binds_save_profile,
                             .rename = vui_psx_pad_binds_rename,
                             .remove = vui_psx_pad_binds_delete,
                             .name_is_custom = vui_psx_pad_binds_name_is_custom};
const PadStoreOps kN64Ops = {.file = binds_n64_pad_file,
                             .save_profile = vui_n64_pad_binds_save_profile,
                             .rename = vui_n64_pad_binds_rename,
                             .remove = vui_n64_pad_binds_delete,
                             .name_is_custom = vui_n64_pad_binds_name_is_custom};

// Writes the player's name and deadzone to the store under the controller's GUID, then shows the
// name that was written. False means nothing was saved, and callers then skip their refresh.
bool save_gamepad(LauncherModel *m, int player, const PadStoreOps &ops) {
  int p = pad_player(m, player);
  if (p < 0 || !on_gamepad(m, p)) return false;
  const char *guid = m->settings.source_pad_guid[p];
  char name[64];
  if (binds_usable_pad_name(m->source_pad_name[p]))
    launcher_text_copy(name, sizeof name, m->source_pad_name[p]);
  else
    launcher_binds_pad_fallback_name(guid, name);
  // Read before the save and passed back, so that saving keeps a name marked as chosen by the user
  // marked that way.
  int custom = ops.name_is_custom(ops.file(), guid);
  ops.save_profile(ops.file(), guid, name, custom, clamp_pct(m->settings.deadzone[p]));
  set_name(m, p, name);
  return true;
}

// Store and model are changed together, so no refresh is needed. A null or empty name is ignored.
void rename_gamepad(LauncherModel *m, int player, const char *name, const PadStoreOps &ops) {
  int p = pad_player(m, player);
  if (p < 0 || !name || !*name) return;
  ops.rename(ops.file(), m->settings.source_pad_guid[p], name);
  set_name(m, p, name);
}

// Removes the profile and moves all players on that controller to the keyboard, not just the one
// asked for: if players 1 and 3 share a GUID, deleting it for player 1 switches both.
void delete_gamepad(LauncherModel *m, int player, const PadStoreOps &ops) {
  int p = pad_player(m, player);
  if (p < 0) return;
  char guid[40];  // taken first: the players holding it change below
  launcher_text_copy(guid, sizeof guid, m->settings.source_pad_guid[p]);
  ops.remove(ops.file(), guid);
  for (int o = 0; o < LAUNCHER_MAX_PLAYERS; ++o)
    if (on_gamepad(m, o) && strcmp(m->settings.source_pad_guid[o], guid) == 0)
      launcher_model_set_source(m, o, LAUNCHER_SRC_KEYBOARD, 0, nullptr, nullptr);
  // Once, after the last player has been switched.
  launcher_binds_refresh(m);
}

// The stored name of guid when usable, else the fallback name.
void stored_or_fallback(const char *guid, char out[64]) {
  vui_psx_pad_binds_name(binds_psx_pad_file(), guid, out, 64);
  if (!binds_usable_pad_name(out)) launcher_binds_pad_fallback_name(guid, out);
}

// Gives a count for which pads[0] to pads[count - 1] may be read: 0 for a null list or a negative
// count, at most LAUNCHER_PAD_SLOTS.
int pads_in_range(const LauncherPadInfo *pads, int count) {
  if (!pads || count < 0) return 0;
  return count > LAUNCHER_PAD_SLOTS ? LAUNCHER_PAD_SLOTS : count;
}

}  // namespace

// Builds a name from the GUID's tail: "0123456789abcdef" gives "Controller …89abcdef". Shorter
// GUIDs of up to 7 characters are shown whole, and a null or empty one gives plain "Controller".
void launcher_binds_pad_fallback_name(const char *guid, char out[64]) {
  size_t n = guid ? strlen(guid) : 0;
  if (n == 0)
    launcher_text_copy(out, 64, "Controller");
  else if (n < 8)
    snprintf(out, 64, "Controller %s", guid);
  else
    snprintf(out, 64, "Controller \xE2\x80\xA6%s", guid + n - 8);
}

void launcher_binds_save_n64_gamepad(LauncherModel *model, int player) {
  if (!binds_key_is(model, "n64")) return;
  // The N64 refreshes the whole model, where the PlayStation version reloads a single row.
  if (save_gamepad(model, player, kN64Ops)) launcher_binds_refresh(model);
}

void launcher_binds_save_psx_gamepad(LauncherModel *model, int player) {
  if (!is_psx(model)) return;
  // save_gamepad takes the 1-based player and the row is 0-based. Its success also proves the
  // player in range.
  if (save_gamepad(model, player, kPsxOps)) binds_reload_player(model, player - 1);
}

void launcher_binds_rename_n64_gamepad(LauncherModel *model, int player, const char *name) {
  if (binds_key_is(model, "n64")) rename_gamepad(model, player, name, kN64Ops);
}

void launcher_binds_rename_psx_gamepad(LauncherModel *model, int player, const char *name) {
  if (is_psx(model)) rename_gamepad(model, player, name, kPsxOps);
}

void launcher_binds_delete_n64_gamepad(LauncherModel *model, int player) {
  if (binds_key_is(model, "n64")) delete_gamepad(model, player, kN64Ops);
}

void launcher_binds_delete_psx_gamepad(LauncherModel *model, int player) {
  if (is_psx(model)) delete_gamepad(model, player, kPsxOps);
}

// Takes a 0-based player, unlike save, rename and delete, which count from 1. Values out of range
// are clamped, so -1 means the first player.
void launcher_binds_apply_psx_pad_profile(LauncherModel *model, int player) {
  if (!is_psx(model)) return;
  int p = player < 0 ? 0 : (player > LAUNCHER_MAX_PLAYERS - 1 ? LAUNCHER_MAX_PLAYERS - 1 : player);
  const char *guid = model->settings.source_pad_guid[p];
  if (!on_gamepad(model, p) || !guid[0]) return;
  char name[64];
  vui_psx_pad_binds_name(binds_psx_pad_file(), guid, name, sizeof name);
  // An unusable stored name leaves the shown one alone, while the deadzone is taken from the store
  // either way.
  if (binds_usable_pad_name(name)) set_name(model, p, name);
  model->settings.deadzone[p] = vui_psx_pad_binds_deadzone(binds_psx_pad_file(), guid);
  binds_reload_player(model, p);
}

void launcher_binds_save_psx_keyboard(LauncherModel *model, int player) {
  if (!is_psx(model) || player < 1 || player > LAUNCHER_MAX_PLAYERS) return;
  // Saves first, so that the row reloaded next reflects the stored keys.
  vui_psx_binds_save(binds_bindings_file("keybinds.ini"));
  binds_reload_player(model, player - 1);
}

// Fills gaps only: a player who already shows a usable name keeps it, and the others get the
// stored or the fallback name.
void launcher_binds_hydrate_psx_pad_names(LauncherModel *model) {
  if (!is_psx(model)) return;
  for (int p = 0; p < LAUNCHER_MAX_PLAYERS; ++p) {
    const char *guid = model->settings.source_pad_guid[p];
    if (!on_gamepad(model, p) || !guid[0] || binds_usable_pad_name(model->source_pad_name[p])) continue;
    char name[64];
    stored_or_fallback(guid, name);
    set_name(model, p, name);
  }
}

// Matches the visible gamepad players with the connected controllers. A player without a GUID is
// given a controller, or a remembered one if none is connected; a player with a GUID gets its name
// and instance brought up to date.
void launcher_binds_sync_psx_pad_sources(LauncherModel *model, const LauncherPadInfo *pads, int count) {
  if (!binds_key_is(model, "psx")) return;
  count = pads_in_range(pads, count);
  const char *file = binds_psx_pad_file();
  int visible = launcher_model_visible_player_count(model);
  // The per-player arrays end at LAUNCHER_MAX_PLAYERS.
  if (visible > LAUNCHER_MAX_PLAYERS) visible = LAUNCHER_MAX_PLAYERS;
  for (int p = 0; p < visible; ++p) {
    if (!on_gamepad(model, p)) continue;
    LauncherHostSettings &s = model->settings;
    if (!s.source_pad_guid[p][0]) {
      if (count > 0) {
        // Stays the choice when no controller is free, so players may share. With controllers A
        // and B connected and player 1 on A, player 2 gets B and player 3 gets A again.
        const LauncherPadInfo *pick = &pads[0];
        for (int i = 0; i < count; ++i)
          if (pads[i].guid[0] && !held_elsewhere(model, p, pads[i].guid)) {
            pick = &pads[i];
            break;
          }
        launcher_model_set_source(model, p, LAUNCHER_SRC_GAMEPAD, static_cast<int>(pick->instance_id), pick->name,
                                  pick->guid);
      } else {
        char guid[40], ignored[64];
        // Nothing is connected: takes the first known controller no other player holds. The walk
        // ends when known_at returns 0, and the instance is 0 because no device backs it.
        for (int i = 0; vui_psx_pad_binds_known_at(file, i, guid, sizeof guid, ignored, sizeof ignored); ++i) {
          if (held_elsewhere(model, p, guid)) continue;
          char name[64];
          stored_or_fallback(guid, name);
          launcher_model_set_source(model, p, LAUNCHER_SRC_GAMEPAD, 0, name, guid);
          break;
        }
      }
      // The source was just set with its name and GUID, so the update below can wait for the next
      // sync.
      continue;
    }
    const char *guid = s.source_pad_guid[p];
    const LauncherPadInfo *live = nullptr;
    // Stops at the first match, so of two controllers with the same GUID the earlier in the list
    // counts.
    for (int i = 0; i < count && !live; ++i)
      if (strcmp(pads[i].guid, guid) == 0) live = &pads[i];
    char stored[64];
    vui_psx_pad_binds_name(file, guid, stored, sizeof stored);
    if (live) {
      model->source_pad_instance[p] = static_cast<int32_t>(live->instance_id);
      // A name chosen by the user wins over the one the device reports.
      if (vui_psx_pad_binds_name_is_custom(file, guid)) {
        if (stored[0]) set_name(model, p, stored);
      } else if (binds_usable_pad_name(live->name)) {
        // Compared before set_name overwrites the old name. Syncing again with the same
        // controllers then leaves the store unwritten.
        bool changed = strcmp(model->source_pad_name[p], live->name) != 0;
        set_name(model, p, live->name);
        if (changed) vui_psx_pad_binds_remember(file, guid, live->name, -1);
      }
    } else {
      // For an absent controller the stored name comes first, then the name already shown, then
      // the fallback.
      if (binds_usable_pad_name(stored)) {
        set_name(model, p, stored);
      } else if (!binds_usable_pad_name(model->source_pad_name[p])) {
        char name[64];
        launcher_binds_pad_fallback_name(guid, name);
        set_name(model, p, name);
      }
      model->source_pad_instance[p] = 0;
    }
  }
}

// Run before a launch: gives each gamepad player lacking a GUID a connected controller and saves a
// profile for those who have one. Unlike the sync it covers all player rows, not just the visible
// ones.
void launcher_binds_prepare_psx_launch(LauncherModel *model, const LauncherPadInfo *pads, int count) {
  if (!binds_key_is(model, "psx")) return;
  count = pads_in_range(pads, count);
  const char *file = binds_psx_pad_file();
  LauncherHostSettings &s = model->settings;
  for (int p = 0; p < LAUNCHER_MAX_PLAYERS; ++p) {
    if (!on_gamepad(model, p)) continue;
    if (!s.source_pad_guid[p][0]) {
      // Without a connected controller there is no GUID to save under, so the player is left as
      // is.
      if (count == 0) continue;
      const LauncherPadInfo *pick = &pads[0];
      // The first player takes pads[0] outright. Later ones take the first controller no earlier
      // player holds, or pads[0] when all are held.
      for (int i = 0; p > 0 && i < count; ++i) {
        bool held = false;
        for (int o = 0; o < p && !held; ++o)
          held = on_gamepad(model, o) && strcmp(s.source_pad_guid[o], pads[i].guid) == 0;
        if (!held) {
          pick = &pads[i];
          break;
        }
      }
      launcher_model_set_source(model, p, LAUNCHER_SRC_GAMEPAD, static_cast<int>(pick->instance_id), pick->name,
                                pick->guid);
      if (!s.source_pad_guid[p][0]) continue;  // a controller without a GUID has no profile
    }
    const char *guid = s.source_pad_guid[p];
    int custom = vui_psx_pad_binds_name_is_custom(file, guid);
    char name[64];
    // A custom name is read from the store and never replaced by the device's. Otherwise the
    // connected device's name wins, then the shown one, then the fallback.
    if (custom) {
      vui_psx_pad_binds_name(file, guid, name, sizeof name);
      if (!name[0]) launcher_binds_pad_fallback_name(guid, name);
    } else {
      if (binds_usable_pad_name(model->source_pad_name[p]))
        launcher_text_copy(name, sizeof name, model->source_pad_name[p]);
      else
        launcher_binds_pad_fallback_name(guid, name);
      for (int i = 0; i < count; ++i)
        if (strcmp(pads[i].guid, guid) == 0 && pads[i].name[0]) {
          launcher_text_copy(name, sizeof name, pads[i].name);
          model->source_pad_instance[p] = static_cast<int32_t>(pads[i].instance_id);
          break;
        }
    }
    set_name(model, p, name);
    // The custom flag is written back unchanged, and the deadzone is limited to 0 to 100.
    vui_psx_pad_binds_save_profile(file, guid, name, custom, clamp_pct(s.deadzone[p]));
  }
}

int launcher_binds_psx_known_count(void) { return vui_psx_pad_binds_known_count(binds_psx_pad_file()); }

// Returns 0 once index is past the last known controller, which ends a walk that starts at 0.
int launcher_binds_psx_known_at(int index, char *guid, size_t guid_size, char *name, size_t name_size) {
  return vui_psx_pad_binds_known_at(binds_psx_pad_file(), index, guid, guid_size, name, name_size);
}

// A null or empty GUID is answered here without asking the store.
int launcher_binds_psx_name_is_custom(const char *guid) {
  if (!guid || !*guid) return 0;
  return vui_psx_pad_binds_name_is_custom(binds_psx_pad_file(), guid);
}
