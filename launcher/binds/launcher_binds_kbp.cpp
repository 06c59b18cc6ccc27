// The keyboard-profile adapters of the consoles and the bridge's profile operations.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "launcher/binds/gb_binds.h"
#include "launcher/binds/genesis_binds.h"
#include "launcher/binds/kb_profiles.h"
#include "launcher/binds/keybinds.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/launcher_binds_internal.h"
#include "launcher/binds/n64_binds.h"
#include "launcher/binds/nes_binds.h"
#include "launcher/binds/psx_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_text.h"

namespace {

// Entry k goes with key number k of the adapter's get, def and apply, so reordering a list would
// attach its names to other keys.
const char *const kb_nes_ids[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const char *const kb_gen_ids[12] = {"up", "down", "left", "right", "a", "b", "c", "start", "x", "y", "z", "mode"};
const char *const kb_gb_ids[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};

// Profile key position to button index of the generic keybinds store: position 0 is store button
// 8, position 4 is store button 0. The limit set in kb_adapter must equal the length of the map it
// picks.
const int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// Leaves out store button 3, so from position 7 on it runs one ahead of the SNES map: position 7
// is button 4.
const int k3doKbIndex[11] = {8, 9, 10, 11, 0, 1, 2, 4, 5, 6, 7};
// Leaves out store buttons 2 and 3: position 6 is button 4.
const int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

// ---- NES ----
int nes_get(const VuiKbpAdapter *, const char *ctx, int p, int k, int) { return vui_nes_binds_get(ctx, p, k); }
int nes_def(const VuiKbpAdapter *, int p, int k, int) { return vui_nes_binds_default(p, k); }
// With one slot per key, v[k] is the value of key k. The player is 0-based here, since the bridge
// functions below pass player - 1.
void nes_apply(const VuiKbpAdapter *a, const char *ctx, int p, const int *v) {
  for (int k = 0; k < a->keys; ++k) vui_nes_binds_set(ctx, p, k, v[k]);
}

// ---- Genesis ----
int gen_get(const VuiKbpAdapter *, const char *ctx, int p, int k, int) { return vui_genesis_binds_get_key(ctx, p, k); }
int gen_def(const VuiKbpAdapter *, int p, int k, int) { return vui_genesis_binds_default_key(p, k); }
void gen_apply(const VuiKbpAdapter *a, const char *ctx, int p, const int *v) {
  for (int k = 0; k < a->keys; ++k) vui_genesis_binds_set_key(ctx, p, k, v[k]);
}

// ---- Game Boy ----
int gb_get(const VuiKbpAdapter *, const char *ctx, int, int k, int s) { return vui_gb_binds_get_slot(ctx, k, s); }
int gb_def(const VuiKbpAdapter *, int, int k, int s) { return vui_gb_binds_default(k, s); }
// v is flat with two values per key: key k, slot s is v[k * 2 + s], so key 3, slot 1 is v[7]. The
// player is ignored because the adapter has one.
void gb_apply(const VuiKbpAdapter *a, const char *ctx, int, const int *v) {
  for (int k = 0; k < a->keys; ++k)
    for (int s = 0; s < 2; ++s) vui_gb_binds_set_slot(ctx, k, s, 0);
  // A separate pass after all slots were emptied, so no new key is written while one of the old
  // layout is still in place. Values of 0 or below leave their slot empty.
  for (int k = 0; k < a->keys; ++k)
    for (int s = 0; s < 2; ++s)
      if (v[k * 2 + s] > 0) vui_gb_binds_set_slot(ctx, k, s, v[k * 2 + s]);
}

// ---- N64 (the keyboard device, shared by all players) ----
int n64_get(const VuiKbpAdapter *, const char *ctx, int, int k, int s) {
  // Start values that read as "no key", so the result is 0 if the call leaves them untouched.
  int kind = 0, value = -1;
  vui_n64_binds_get(ctx, 0, k, s, &kind, &value);
  // Kind 1 with a value of 0 or more is passed on as a key; any other binding reads as 0, the same
  // value n64_apply takes for an empty slot.
  return kind == 1 && value >= 0 ? value : 0;
}
// Filters the defaults as n64_get filters the stored bindings, so the two can be compared value by
// value.
int n64_def(const VuiKbpAdapter *, int, int k, int s) {
  int kind = 0, value = -1;
  vui_n64_binds_default(0, k, s, &kind, &value);
  return kind == 1 && value >= 0 ? value : 0;
}
// Writes to player 0 whatever player was asked for, matching n64_get, so a profile loaded for one
// player changes the keys of all.
void n64_apply(const VuiKbpAdapter *a, const char *ctx, int, const int *v) {
  for (int k = 0; k < a->keys; ++k)
    for (int s = 0; s < 2; ++s) {
      // An empty slot is written too, as kind 0 with value -1; skipping it would leave the former
      // key bound.
      int value = v[k * 2 + s];
      if (value > 0)
        vui_n64_binds_set(ctx, 0, k, s, 1, value);
      else
        vui_n64_binds_set(ctx, 0, k, s, 0, -1);
    }
}

// ---- Generic keybinds store ----
int generic_get(const VuiKbpAdapter *a, const char *, int p, int k, int) {
  // The store counts players from 1, the adapter from 0.
  return vorelui_keybinds_get_button(p + 1, a->key_index[k]);
}
int generic_def(const VuiKbpAdapter *a, int p, int k, int) {
  return vorelui_keybinds_default_button(p + 1, a->key_index[k]);
}
// The context is unused: this store is addressed by player and button alone. One save after the
// loop covers all the keys.
void generic_apply(const VuiKbpAdapter *a, const char *, int p, const int *v) {
  for (int k = 0; k < a->keys; ++k) vorelui_keybinds_set_button(p + 1, a->key_index[k], v[k]);
  vorelui_keybinds_save();
}

// No key_index here, because the callbacks hand k to the store unchanged.
const VuiKbpAdapter kKbNes = {.system_key = "nes",
                              .players = 4,
                              .keys = 8,
                              .slots = 1,
                              .key_names = kb_nes_ids,
                              .get = nes_get,
                              .def = nes_def,
                              .apply = nes_apply};
const VuiKbpAdapter kKbGenesis = {.system_key = "genesis",
                                  .players = 2,
                                  .keys = 12,
                                  .slots = 1,
                                  .key_names = kb_gen_ids,
                                  .get = gen_get,
                                  .def = gen_def,
                                  .apply = gen_apply};
const VuiKbpAdapter kKbGb = {.system_key = "gb",
                             .players = 1,
                             .keys = 8,
                             .slots = 2,
                             .key_names = kb_gb_ids,
                             .get = gb_get,
                             .def = gb_def,
                             .apply = gb_apply};
// Differs from kKbGb in system_key alone.
const VuiKbpAdapter kKbGbc = {.system_key = "gbc",
                              .players = 1,
                              .keys = 8,
                              .slots = 2,
                              .key_names = kb_gb_ids,
                              .get = gb_get,
                              .def = gb_def,
                              .apply = gb_apply};

// Label ids of a profile's buttons, cached per adapter kind and rebuilt when the profile changes.
struct LabelIds {
  // Compared by address, so the labels must stay the same for as long as a profile lives at that
  // address. Null makes the first call build the ids.
  const LauncherSystemProfile *profile = nullptr;
  char ids[24][24];
  // Points into ids of the same object, so a copied LabelIds would still refer to the original's
  // text.
  const char *ptrs[24];
};
// Separate caches, so that building the generic names does not overwrite the ones s_n64 points to.
LabelIds s_n64_ids, s_generic_ids;
VuiKbpAdapter s_n64, s_generic;
// Backs the strings returned by folder and launcher_binds_kb_profiles_dir; the next call of either
// overwrites it.
char s_dir[1024];

// Turns labels into lower-case ids, so "D-Pad Up" becomes "d_pad_up". All 24 entries are filled,
// also past the profile's button count, and a missing or empty label at index 5 gives "button5".
const char *const *kb_label_ids(LabelIds *cache, const LauncherSystemProfile *p) {
  if (cache->profile != p) {
    cache->profile = p;
    for (int i = 0; i < 24; ++i) {
      const char *name = i < p->button_count && p->buttons ? p->buttons[i].label : nullptr;
      if (name && *name) {
        size_t n = 0;
        for (; name[n] && n < 23; ++n) {
          unsigned char c = static_cast<unsigned char>(name[n]);
          // The unsigned byte keeps isalnum and tolower within their defined range; each byte of
          // 0x80 or more becomes an underscore.
          cache->ids[i][n] = isalnum(c) && c < 0x80 ? static_cast<char>(tolower(c)) : '_';
        }
        cache->ids[i][n] = '\0';
      } else {
        snprintf(cache->ids[i], sizeof cache->ids[i], "button%d", i);
      }
      cache->ptrs[i] = cache->ids[i];
    }
  }
  return cache->ptrs;
}

// Picks the adapter by system key and, when asked, the file it works on. Null means no keyboard
// profiles: no model, profile or key, a host that owns the bindings, or no buttons to bind. The
// N64 and generic adapters are static objects refilled here, so a result should not be kept across
// a call for another system.
const VuiKbpAdapter *kb_adapter(const LauncherModel *m, const char **context) {
  if (context) *context = nullptr;
  if (!m || !m->system_profile || !m->system_profile->key || m->host_owns_bindings) return nullptr;
  const LauncherSystemProfile *p = m->system_profile;
  const char *key = p->key;
  const VuiKbpAdapter *a = nullptr;
  // The fallback name, replaced below for systems that keep their keys in another file.
  const char *file = "keybinds.ini";
  if (!strcmp(key, "psx") || !strcmp(key, "ps2")) {
    a = vui_psx_kb_adapter(key);
  } else if (!strcmp(key, "nes")) {
    a = &kKbNes;
  } else if (!strcmp(key, "genesis")) {
    a = &kKbGenesis, file = "settings.ini";
  } else if (!strcmp(key, "gb") || !strcmp(key, "gbc")) {
    a = !strcmp(key, "gb") ? &kKbGb : &kKbGbc, file = "runtime_prefs.ini";
  } else if (!strcmp(key, "n64")) {
    s_n64 = {.system_key = "n64",
             .players = 4,
             .keys = N64_INPUTS,
             .slots = 2,
             .key_names = kb_label_ids(&s_n64_ids, p),
             .get = n64_get,
             .def = n64_def,
             .apply = n64_apply};
    a = &s_n64, file = "input.cfg";
  } else {
    const int *index = kKbIndexSnes;
    int limit = 12;
    if (!strcmp(key, "3do")) index = k3doKbIndex, limit = 11;
    if (!strcmp(key, "gba")) index = kGbaKbIndex, limit = 10;
    // Capped by the map's length so that key_index[k] stays in bounds: a GBA profile with 12
    // buttons gets 10 keys, a 3DO one with 8 gets 8.
    int keys = p->button_count < limit ? p->button_count : limit;
    if (keys <= 0) return nullptr;
    s_generic = {.system_key = key,
                 .key_index = index,
                 .players = 8,
                 .keys = keys,
                 .slots = 1,
                 .key_names = kb_label_ids(&s_generic_ids, p),
                 .get = generic_get,
                 .def = generic_def,
                 .apply = generic_apply};
    a = &s_generic;
  }
  // Without an adapter the context stays null, as set at the top.
  if (a && context) *context = binds_bindings_file(file);
  return a;
}

// Takes a 1-based player and accepts it up to the adapter's own count, at most 8; player 2 is
// refused on the Game Boy. The adapter may be set even when the result is false, so test the
// result first.
bool supported(const LauncherModel *m, int player, const VuiKbpAdapter **a, const char **ctx) {
  *a = kb_adapter(m, ctx);
  if (!*a || player < 1) return false;
  int players = (*a)->players < 8 ? (*a)->players : 8;
  return player <= players;
}

// A failed lookup gives an empty string instead of the folder of an earlier call.
const char *folder(const VuiKbpAdapter *a) {
  if (!vui_kbp_dir(a, s_dir, sizeof s_dir)) s_dir[0] = '\0';
  return s_dir;
}

}  // namespace

const VuiKbpAdapter *launcher_binds_kb_adapter(const LauncherModel *model, const char **context) {
  return kb_adapter(model, context);
}

int launcher_binds_kb_profiles_supported(const LauncherModel *model, int player) {
  const VuiKbpAdapter *a;
  const char *ctx;
  return supported(model, player, &a, &ctx) ? 1 : 0;
}

// The result is empty, not null, when the system has no adapter.
const char *launcher_binds_kb_profiles_dir(const LauncherModel *model) {
  const VuiKbpAdapter *a = kb_adapter(model, nullptr);
  if (!a) {
    s_dir[0] = '\0';
    return s_dir;
  }
  return folder(a);
}

// Profiles belong to the system's folder and not to a player, so no player is asked for.
int launcher_binds_kb_profile_list(const LauncherModel *model, char (*names)[33], int capacity) {
  const VuiKbpAdapter *a = kb_adapter(model, nullptr);
  if (!a || a->players < 1) return 0;
  return vui_kbp_list(folder(a), names, capacity);
}

// The name is cleared first, so an unsupported player leaves a valid empty string.
int launcher_binds_kb_profile_in_use(const LauncherModel *model, int player, char *out, int out_size) {
  if (out && out_size > 0) out[0] = '\0';
  const VuiKbpAdapter *a;
  const char *ctx;
  if (!supported(model, player, &a, &ctx)) return 0;
  return vui_kbp_in_use(a, folder(a), ctx, player - 1, out, out_size);
}

// A hash of the player's current keys, to be compared with an earlier one; 0 is also the answer
// for an unsupported player.
uint32_t launcher_binds_kb_keys_stamp(const LauncherModel *model, int player) {
  const VuiKbpAdapter *a;
  const char *ctx;
  if (!supported(model, player, &a, &ctx)) return 0;
  return vui_kbp_keys_hash(a, ctx, player - 1);
}

// Reads the bindings without changing them, so no refresh follows, unlike after a load. An
// unsupported player is reported as VUI_KBP_IO.
int launcher_binds_kb_profile_save_as(LauncherModel *model, int player, const char *name, int overwrite) {
  const VuiKbpAdapter *a;
  const char *ctx;
  if (!supported(model, player, &a, &ctx)) return VUI_KBP_IO;
  return vui_kbp_save_as(a, folder(a), name, ctx, player - 1, overwrite);
}

int launcher_binds_kb_profile_load(LauncherModel *model, int player, const char *name) {
  const VuiKbpAdapter *a;
  const char *ctx;
  if (!supported(model, player, &a, &ctx)) return VUI_KBP_IO;
  int r = vui_kbp_load(a, folder(a), name, ctx, player - 1);
  // Runs whatever the result, so the model shows what the store holds after a failed load as well.
  launcher_binds_refresh(model);
  return r;
}

int launcher_binds_kb_profile_rename(LauncherModel *model, const char *old_name, const char *new_name) {
  const VuiKbpAdapter *a = kb_adapter(model, nullptr);
  if (!a || a->players < 1) return VUI_KBP_IO;
  return vui_kbp_rename(folder(a), old_name, new_name);
}

int launcher_binds_kb_profile_delete(LauncherModel *model, const char *name) {
  const VuiKbpAdapter *a = kb_adapter(model, nullptr);
  if (!a || a->players < 1) return VUI_KBP_IO;
  return vui_kbp_delete(folder(a), name);
}

// Reads the given path directly, not a name in the profile folder. Here 0 stands for an
// unsupported player, where the profile calls return VUI_KBP_IO.
int launcher_binds_load_keyboard_file(LauncherModel *model, int player, const char *path) {
  const VuiKbpAdapter *a;
  const char *ctx;
  if (!supported(model, player, &a, &ctx)) return 0;
  int ok = vui_kbp_load_file(a, ctx, player - 1, path);
  launcher_binds_refresh(model);
  return ok;
}
