// The launcher model record: init, commit, views and defaults.
#include "launcher/launcher_model.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <limits>

#include "launcher/launcher_files.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_text.h"
#include "platform/pl_os.h"

namespace {

// Builds and settles the launcher's single state record. Init zeroes the record, copies the host's
// description and settles it, then copies the settings and normalizes them against the settled
// counts; the online defaults, profile, ROM, cards and a possible return to a lobby follow, each
// relying on values set before it. Afterwards view changes keep the host told when the online
// pages open and close, restoring swaps in the copied defaults, and commit hands the settings
// back. The store hooks here are process-wide and live outside the record, so a new init leaves
// them in place.
LauncherModelStoreHooks g_store_hooks = {};

// A rate equal to a limit falls in the higher bracket: 60 gives 1 row, 120 gives 3, 144 gives 4
// and 240 gives 6. An unknown rate (0 or less) gets 6 rows instead of the fewest.
int interp_rows_for_refresh(int hz) {
  if (hz <= 0) return 6;
  if (hz < 90) return 1;
  if (hz < 120) return 2;
  if (hz < 144) return 3;
  if (hz < 165) return 4;
  if (hz < 240) return 5;
  if (hz < 360) return 6;
  return 7;
}

int rewind_depth_ok(int v) { return v == 50 || v == 100 || v == 150 || v == 200; }
int rewind_interval_ok(int v) { return v == 1 || v == 4 || v == 8 || v == 12 || v == 15 || v == 30; }

// A value outside the allowed set is replaced by the default, not rounded to a neighbour: a depth
// of 120 becomes 50, not 100.
void normalize_rewind(LauncherHostSettings &s) {
  if (!rewind_depth_ok(s.rewind_depth)) s.rewind_depth = 50;
  if (!rewind_interval_ok(s.rewind_interval)) s.rewind_interval = 15;
}

// The folder of the host's settings file, ending in a separator.
void fill_user_dir(LauncherModel *m, const char *settings_path) {
  m->user_dir[0] = '\0';
  if (!settings_path) return;
  const char *slash = nullptr;
  // Both separators count and the last one wins, so "C:\games/cfg.ini" gives "C:\games/".
  for (const char *p = settings_path; *p; p++)
    if (*p == '/' || *p == '\\') slash = p;
  if (slash) {
    size_t len = (size_t)(slash - settings_path) + 1;
    // A folder too long for the field leaves it empty, since a cut path would name a different
    // folder.
    if (len <= sizeof m->user_dir - 1) {
      memcpy(m->user_dir, settings_path, len);
      m->user_dir[len] = '\0';
    }
    return;
  }
  // Only a bare file name gets here; it is relative to the current folder, so that folder is used.
  char cwd[sizeof m->user_dir];
  if (!pl_os_current_dir(cwd, sizeof cwd)) return;
  size_t len = strlen(cwd);
  if (len > 0 && cwd[len - 1] != '/' && cwd[len - 1] != '\\') {
    if (len + 1 > sizeof cwd - 1) return;  // no room for the separator: leave it empty
    cwd[len++] = '/';
    cwd[len] = '\0';
  }
  // The extra byte copies the terminator; both buffers have the same size, so it fits.
  memcpy(m->user_dir, cwd, len + 1);
}

// A list is kept only with a pointer and a count of at least 1 (at most max_count entries);
// otherwise both are empty.
template <typename T, typename N>
void settle_list(T *&list, N &count, N max_count = std::numeric_limits<N>::max()) {
  if (list && count >= 1) {
    if (count > max_count) count = max_count;
  } else {
    list = nullptr;
    count = 0;
  }
}

// The description's switches (in its order), which the model holds as 0 or 1.
constexpr int32_t LauncherGameInfo::*kSwitches[] = {
    &LauncherGameInfo::has_rom_crc32,
    &LauncherGameInfo::widescreen_offered,
    &LauncherGameInfo::msu1_offered,
    &LauncherGameInfo::pad_modes_offered,
    &LauncherGameInfo::analog_offered,
    &LauncherGameInfo::fixed_controllers,
    &LauncherGameInfo::window_size_offered,
    &LauncherGameInfo::renderer_offered,
    &LauncherGameInfo::supersampling_offered,
    &LauncherGameInfo::anti_aliasing_offered,
    &LauncherGameInfo::texture_filter_offered,
    &LauncherGameInfo::screen_kind_offered,
    &LauncherGameInfo::interp_offered,
    &LauncherGameInfo::spu_hq_offered,
    &LauncherGameInfo::skip_fmv_offered,
    &LauncherGameInfo::turbo_loads_offered,
    &LauncherGameInfo::bios_needed,
    &LauncherGameInfo::deadzone_offered,
    &LauncherGameInfo::aspect_experimental,
    &LauncherGameInfo::mouse_options_offered,
    &LauncherGameInfo::integer_scale_offered,
    &LauncherGameInfo::hdpack_offered,
    &LauncherGameInfo::zapper_offered,
    &LauncherGameInfo::solar_offered,
    &LauncherGameInfo::adaptive_view_offered,
    &LauncherGameInfo::setup_on_start,
    &LauncherGameInfo::gyro_offered,
    &LauncherGameInfo::sharp_filter_offered,
    &LauncherGameInfo::affine_filter_offered,
    &LauncherGameInfo::prepare_required,
    &LauncherGameInfo::prepare_then_build,
    &LauncherGameInfo::restart_after_build,
    &LauncherGameInfo::toolchain_offered,
    &LauncherGameInfo::rewind_offered,
    &LauncherGameInfo::vsync_offered,
    &LauncherGameInfo::setup_offered,
    &LauncherGameInfo::assist_tools,
    &LauncherGameInfo::host_owns_bindings,
    &LauncherGameInfo::identity_offered,
    &LauncherGameInfo::shader_offered,
    &LauncherGameInfo::fmv_filter_offered,
    &LauncherGameInfo::rom_patch_offered,
    &LauncherGameInfo::virtual_stylus_offered,
    &LauncherGameInfo::frame_blend_offered,
    &LauncherGameInfo::run_ahead_offered,
    &LauncherGameInfo::display_aspect_offered,
    &LauncherGameInfo::in_game,
    &LauncherGameInfo::open_launcher_hotkey_offered,
    &LauncherGameInfo::scanlines_offered,
    &LauncherGameInfo::paths_kept_by_host,
    &LauncherGameInfo::render_pipeline_offered,
    &LauncherGameInfo::rom_path_fixed,
    &LauncherGameInfo::save_import_locked,
    &LauncherGameInfo::extra_display_flag,
    &LauncherGameInfo::vsync_vrr_offered,
    &LauncherGameInfo::render_pipeline_offered_b,
    &LauncherGameInfo::ps1_mouse_offered,
    &LauncherGameInfo::guncon_offered,
    &LauncherGameInfo::negcon_offered,
    &LauncherGameInfo::automatic_quality_offered,
    &LauncherGameInfo::replay_recording_offered,
    &LauncherGameInfo::assist_fixed_offered,
    &LauncherGameInfo::screenshot_hotkey_offered,
    &LauncherGameInfo::mouse_bindings_allowed,
    &LauncherGameInfo::tpak_offered,
    &LauncherGameInfo::hide_binding_editor,
};

// Settles the description the model holds (see LauncherModel) and fills the model's values
// drawn from it. A zeroed description gives the values of a model without one.
void settle_description(LauncherModel *m) {
  LauncherGameInfo &d = *m;
  // Hosts may give any nonzero number for on. Only members listed in the table are settled, so a
  // switch left out of it keeps the host's raw number.
  for (int32_t LauncherGameInfo::*on : kSwitches) d.*on = d.*on ? 1 : 0;
  if (!d.title) d.title = "Unknown Game";
  if (!d.subtitle) d.subtitle = "";
  if (!d.media_word) d.media_word = "ROM";
  // A path must be non-empty to count, while a callback counts by being set; its answer is not
  // asked for here.
  m->has_native_save = (d.native_save_path && d.native_save_path[0]) || d.native_save_path_fn;

  d.pak_port_count = lm_clamp(d.pak_port_count, 0, 4);
  if (d.renderer_count < 0) d.renderer_count = 0;
  if (!(d.internal_resolution_labels && d.internal_resolution_values && d.internal_resolution_count >= 1)) {
    d.internal_resolution_labels = nullptr;
    d.internal_resolution_values = nullptr;
    d.internal_resolution_count = 0;
  }
  // The && also reduces the value to 0 or 1. Without the lobby the callbacks are cleared below, so
  // later code that tests only netplay_callbacks stays off as well.
  d.lobby_available = d.lobby_available && d.netplay_callbacks;
  if (d.lobby_available) {
    settle_list(d.lobby_titles, d.lobby_title_count, 16);
  } else {
    d.lobby_titles = nullptr;
    d.lobby_title_count = 0;
    d.netplay_callbacks = nullptr;
  }

  settle_list(d.view_modes, d.view_mode_count);
  settle_list(d.display_layouts, d.display_layout_count);
  // The count is settled before the chord slot because the slot is checked against it.
  d.assist_count = lm_clamp(d.assist_count, 0, LAUNCHER_ASSIST_MAX);
  // The host counts from 1 and the model from 0: with 4 actions, 3 becomes 2, while 0 and 5 become
  // -1. The shift makes this a one-time step; settling the same record again would move the slot
  // once more.
  d.assist_chord_slot =
      (d.assist_chord_slot >= 1 && d.assist_chord_slot <= d.assist_count) ? d.assist_chord_slot - 1 : -1;
  // Out-of-range values fall back to 1 and are not clamped, so 5000 gives 1 column, not 1000.
  if (d.assist_columns < 1 || d.assist_columns > 1000) d.assist_columns = 1;

  // Only 0 means "not given" here and yields 2; a negative count is clamped to 1. The two visible
  // limits below treat negative values as not given.
  d.players = d.players == 0 ? 2 : lm_clamp(d.players, 1, LAUNCHER_MAX_PLAYERS);
  d.min_visible_players = d.min_visible_players <= 0 ? 2 : lm_clamp(d.min_visible_players, 1, LAUNCHER_MAX_PLAYERS);
  int max_visible = d.max_visible_players <= 0 ? 2 : lm_clamp(d.max_visible_players, 1, LAUNCHER_MAX_PLAYERS);
  // The minimum wins a conflict: a minimum of 4 with no maximum given first yields 2, then is
  // raised to 4. The later clamp of visible_players needs this order of limits.
  d.max_visible_players = max_visible < d.min_visible_players ? d.min_visible_players : max_visible;

  settle_list(d.rom_sha256, d.rom_sha256_count);
  settle_list(d.rom_sha1_hex, d.rom_sha1_count);
  settle_list(d.known_dumps, d.known_dump_count);
  if (!(d.rom_read_fn && d.rom_free_fn)) {
    d.rom_read_fn = nullptr;
    d.rom_free_fn = nullptr;
    d.rom_read_user = nullptr;
  }

  d.default_pad_mode = lm_clamp(d.default_pad_mode, 0, 2);
  settle_list(d.texture_filter_values, d.texture_filter_count);
  // The labels have no count of their own and share the values' count, so they are dropped with
  // them.
  if (!d.texture_filter_values) d.texture_filter_labels = nullptr;
  m->interp_rate_rows = interp_rows_for_refresh(d.display_refresh_hz);
  settle_list(d.bios_patterns, d.bios_pattern_count);
  settle_list(d.languages, d.language_count);
  settle_list(d.rom_patterns, d.rom_pattern_count);
  // The disc set: rows counted from the first while each suggests a path, at most 8.
  int discs = 0;
  // Counting stops at the first gap: with paths for discs 1 and 3 but none for disc 2, the set has
  // one disc. Every index below disc_count therefore has a suggested path.
  if (d.discs && d.disc_count >= 1) {
    int limit = d.disc_count < 8 ? d.disc_count : 8;
    while (discs < limit && d.discs[discs].suggested_path && d.discs[discs].suggested_path[0]) discs++;
  }
  if (discs == 0) d.discs = nullptr;
  d.disc_count = discs;
  // The switch is already 0 or 1 here; narrowing a raw 256 to eight bits would have given 0.
  m->bios_required = (uint8_t)d.bios_needed;

  fill_user_dir(m, d.settings_path);
}

void normalize_settings(LauncherModel *m, const LauncherGameInfo *g) {
  LauncherHostSettings &s = m->settings;
  // The limits used in this function are the model's settled ones, not those in g, so the
  // description must be settled first.
  if (s.lobby_title_index < 0 || s.lobby_title_index >= m->lobby_title_count) s.lobby_title_index = 0;
  // The stored number counts from 1: with 3 discs, 2 selects index 1, 0 selects index 0 and 9
  // selects index 2.
  m->disc_selected = m->disc_count > 0 ? lm_clamp(s.disc_number - 1, 0, m->disc_count - 1) : -1;
  normalize_rewind(s);
  s.controller_option = s.controller_option ? 1 : 0;
  // 0 or less means no choice was stored and takes the minimum; other values are clamped between
  // the two settled limits.
  if (s.visible_players <= 0)
    s.visible_players = m->min_visible_players;
  else
    s.visible_players = lm_clamp(s.visible_players, m->min_visible_players, m->max_visible_players);
  // Assist defaults: the host's defaults fill the unset bindings; without them the current
  // bindings are the defaults.
  if (g && g->assist_default_keys && g->assist_default_pads) {
    for (int i = 0; i < m->assist_count; i++) {
      m->assist_defaults[i] = g->assist_default_keys[i];
      m->assist_defaults[LAUNCHER_ASSIST_MAX + i] = g->assist_default_pads[i];
      // 0 means unset, so a stored negative value is kept and not replaced by the default.
      if (s.assist_keys[i] == 0) s.assist_keys[i] = g->assist_default_keys[i];
      if (s.assist_pads[i] == 0) s.assist_pads[i] = g->assist_default_pads[i];
    }
  } else {
    memcpy(m->assist_defaults, s.assist_keys, sizeof s.assist_keys);
    memcpy(m->assist_defaults + LAUNCHER_ASSIST_MAX, s.assist_pads, sizeof s.assist_pads);
  }
  // A recording request survives only where recording is offered and the launcher is not open in a
  // running game.
  if (!(m->replay_recording_offered && !m->in_game && s.record_replay > 0)) s.record_replay = 0;
  memset(&s.launch_record, 0, sizeof s.launch_record);
}

void take_player_name(LauncherModel *m) {
  LauncherHostSettings &s = m->settings;
  const VorelLauncherCNetplayCallbacks *cb = m->netplay_callbacks;
  // A name already in the settings wins; the host is asked only when it is empty, and its answer
  // is stored in the settings too, so commit hands it back.
  if (!s.netplay_name[0] && cb && cb->player_name) {
    const char *name = cb->player_name(cb->user);
    if (name) launcher_text_copy(s.netplay_name, sizeof s.netplay_name, name);
  }
  launcher_text_copy(m->online.player_name, sizeof m->online.player_name, s.netplay_name);
  if (cb && cb->default_url) {
    const char *url = cb->default_url(cb->user);
    if (url) launcher_text_copy(m->online.server_url, sizeof m->online.server_url, url);
  }
  // Without a name the title stays as it was, so no lobby is called "'s Lobby".
  if (m->online.player_name[0]) {
    char title[sizeof m->online.lobby_title + 16];
    snprintf(title, sizeof title, "%s's Lobby", m->online.player_name);
    launcher_text_copy(m->online.lobby_title, sizeof m->online.lobby_title, title);
  }
}

void online_defaults(LauncherOnlineState &o) {
  launcher_text_copy(o.host_port, sizeof o.host_port, "7777");
  launcher_text_copy(o.direct_port, sizeof o.direct_port, "7777");
  launcher_text_copy(o.status, sizeof o.status, "Detecting...");
  launcher_text_copy(o.direct_address, sizeof o.direct_address, "127.0.0.1");
  // The record was zeroed, and 0 would mean the first lobby in the list.
  o.lobby_selected = -1;
  o.input_delay = 6;
  o.input_delay_b = 10;
  o.rollback = 1;
}

// This reads system_profile, so it answers 0 until init has chosen the profile.
int host_card_service_usable(const LauncherModel *m) {
  const LauncherHostCardService *svc = m->host_card_service;
  return m->system_profile && m->system_profile->card_kind == LAUNCHER_CARD_HOST && svc && svc->card_descriptors &&
         svc->set_path;
}

void normalize_host_card_switches(LauncherHostSettings &s) {
  // In the host's form a negative value means off, and 0 or more means on, so a zeroed record has
  // both cards enabled. Apply it once to host values: a switch already settled to 0 would come out
  // as 1.
  for (int i = 0; i < 2; i++) s.host_card_enabled[i] = s.host_card_enabled[i] >= 0 ? 1 : 0;
}

// The online room's seat count and the rollback default of a new room.
void room_defaults(LauncherModel *m) {
  const VorelLauncherCNetplayCallbacks *cb = m->netplay_callbacks;
  int seats = launcher_model_netplay_room_max_players(m, 0);
  m->online.seat_count = seats;
  if (cb && cb->create_default_rollback) {
    int rollback = cb->create_default_rollback(cb->user, seats);
    // A negative answer means no preference and keeps the rollback value set by online_defaults,
    // which must therefore run earlier.
    if (rollback >= 0) m->online.rollback = rollback ? 1 : 0;
  }
}

// The room-cartridge check: a host table that asks for it makes the lobby confirm the
// player is still in a room; otherwise the cached room entry is dropped.
void room_cartridge_check(LauncherModel *m) {
  const LauncherRoomCartridges *rc = m->room_cartridges;
  const VorelLauncherCNetplayCallbacks *cb = m->netplay_callbacks;
  // The cache is dropped only on a definite "not in a room"; when the table does not ask or the
  // callback is absent, it stays.
  if (rc && rc->in_lobby_check && cb && cb->in_lobby && cb->in_lobby(cb->user) == 0) {
    m->online.room_cache_valid = 0;
    memset(&m->online.room_cache, 0, sizeof m->online.room_cache);
  }
}

void report_online_views(LauncherModel *m) {
  // The flag makes this a one-time report: moving between online views does not repeat it, and it
  // is rearmed when the dashboard is shown.
  if (m->lobby_available && !m->online_views_reported) {
    m->online_views_reported = 1;
    if (m->lobby_visibility_fn) m->lobby_visibility_fn(1);
  }
}

void return_to_lobby(LauncherModel *m, const LauncherGameInfo *g) {
  const VorelLauncherCNetplayCallbacks *cb = m->netplay_callbacks;
  if (!g->return_to_lobby || !m->lobby_available || !cb) return;
  // Without the callback the player counts as not joined, and the return ends at the lobby
  // browser.
  int joined = cb->in_lobby ? cb->in_lobby(cb->user) != 0 : 0;
  room_cartridge_check(m);
  report_online_views(m);
  // The view is set directly, so the cartridge check and the report that launcher_model_set_view
  // would make are done just above.
  m->view = LAUNCHER_VIEW_NETPLAY;
  m->online.lobby_listed = 1;
  // A LAN room's match came from the LAN list: the room, and the way out of it, are LAN ones.
  if (g->resume_endpoint && g->resume_endpoint[0]) {
    m->online.netplay_mode = 1;
    m->online.lan_room = joined ? 1 : 0;
    launcher_text_copy(m->online.lan_endpoint, sizeof m->online.lan_endpoint, g->resume_endpoint);
    m->online.room_max_players = launcher_model_netplay_room_max_players(m, 1);
  }
  // What follows describes a live room. Without one, the browser keeps its "Detecting..." status
  // and the default rollback and delay.
  if (!joined) return;
  // Back in a room: the first listing's "Detecting..." belongs to the browser and would stand
  // over the room until another status replaced it.
  m->online.status[0] = '\0';
  if (g->return_message && g->return_message[0])
    launcher_text_copy(m->online.return_message, sizeof m->online.return_message, g->return_message);
  else
    m->online.return_message[0] = '\0';
  // The running room's values replace the defaults for new rooms, which is why init calls this
  // after those are set.
  if (cb->rollback_get) m->online.rollback = cb->rollback_get(cb->user) ? 1 : 0;
  if (cb->input_delay_get) {
    int delay = cb->input_delay_get(cb->user);
    // 0 and 1 are taken as no usable delay and give the default 6; 2 and above are kept.
    m->online.input_delay = delay <= 1 ? 6 : delay;
  }
}

const char *const kDefaultKeyNames[12] = {"Up", "Down", "Left", "Right", "X",     "Z",
                                          "S",  "A",    "D",    "C",     "Enter", "RShift"};

void default_binding_rows(LauncherModel *m) {
  int buttons = 12;
  // Init has chosen a profile by the time it calls this; 12 is the count for a model without one.
  // The upper clamp keeps b inside the label arrays.
  if (m->system_profile) buttons = lm_clamp(m->system_profile->button_count, 0, LAUNCHER_MAX_BUTTONS);
  for (int b = 0; b < buttons; b++) {
    // Only the first player's rows are filled. The name table has 12 entries, so a profile with 16
    // buttons shows "(unbound)" for rows 12 to 15.
    launcher_text_copy(m->key_labels[0][b], LAUNCHER_LABEL_SIZE, b < 12 ? kDefaultKeyNames[b] : "(unbound)");
    launcher_text_copy(m->alt_key_labels[0][b], LAUNCHER_LABEL_SIZE, "(unbound)");
    launcher_text_copy(m->pad_labels[0][b], LAUNCHER_LABEL_SIZE, "(unbound)");
    launcher_text_copy(m->alt_pad_labels[0][b], LAUNCHER_LABEL_SIZE, "(unbound)");
  }
  memset(m->hotkey_labels, 0, sizeof m->hotkey_labels);
}

}  // namespace

int launcher_model_code_page_note(unsigned code_page, char *out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  // The text is emptied before the code page is tested, so a caller may print it even when the
  // answer is 0.
  out[0] = 0;
  if (code_page == 65001) return 0;
  snprintf(out, out_size,
           "[launcher] process code page is %u, not UTF-8; paths with non-ASCII characters may not open\n", code_page);
  return 1;
}

int lm_profile_is(const LauncherModel *model, const char *key) {
  return model && model->system_profile && model->system_profile->key && strcmp(model->system_profile->key, key) == 0;
}

void launcher_model_set_store_hooks(const LauncherModelStoreHooks *hooks) {
  // The table is copied, so the caller's need not outlive the call, but later changes to it have
  // no effect until it is installed again. Null clears the hooks.
  g_store_hooks = hooks ? *hooks : LauncherModelStoreHooks{};
}

void lm_store_set_zapper(int mouse_on, int crosshair_on) {
  if (g_store_hooks.set_zapper) g_store_hooks.set_zapper(mouse_on, crosshair_on);
}

void launcher_model_init(LauncherModel *model, const LauncherHostSettings *settings, const LauncherGameInfo *game,
                         const char *rom_path) {
  if (!model) return;
  // Later steps rely on zero as the starting value and set only what differs, such as the -1
  // selections. Nothing is released first, so a model in use loses all its state.
  memset(model, 0, sizeof *model);
  static bool code_page_noted;  // once per process
  if (!code_page_noted) {
    code_page_noted = true;
    char note[160];
    if (launcher_model_code_page_note(pl_os_code_page(), note, sizeof note)) fputs(note, stderr);
  }
  // Only the base part is assigned. Texts and lists are still the host's own memory and must stay
  // valid as long as the model uses them.
  if (game) static_cast<LauncherGameInfo &>(*model) = *game;
  settle_description(model);
  if (settings) model->settings = *settings;
  normalize_settings(model, game);
  lm_normalize_rom_patch_at_init(model);
  take_player_name(model);
  online_defaults(model->online);
  if (game && game->defaults) {
    // The defaults are kept as the host gave them, without normalizing;
    // launcher_model_restore_defaults does that after copying them.
    model->defaults = *game->defaults;
    model->defaults_available = 1;
  }
  LauncherHostSettings &s = model->settings;
  s.adaptive_view = model->adaptive_view_offered ? (s.adaptive_view ? 1 : 0) : 0;
  normalize_host_card_switches(s);
  model->system_profile = launcher_profile_choose(game);
  // This second limit needs the chosen profile: 4 players on a profile for 2 become 2, and a limit
  // below 1 counts as 1.
  if (model->players > model->system_profile->player_limit)
    model->players = model->system_profile->player_limit < 1 ? 1 : model->system_profile->player_limit;
  room_defaults(model);
  lm_normalize_input_at_init(model);
  lm_inspect_paks_at_init(model);
  int tabs = launcher_model_card_tabs(model);
  model->card_tab = tabs > 0 ? lm_clamp(model->card_tab, 0, tabs - 1) : 0;
  lm_normalize_display_at_init(model);
  lm_load_rom_at_init(model, rom_path);
  launcher_model_password_reload(model);
  lm_load_cards_at_init(model);
  // 0 would select the first start entry; -1 starts with none selected.
  model->start_selected = -1;
  model->session_id = lm_next_session_id();
  lm_reset_launch_setup_at_init(model);
  // This runs late because it overwrites the view, status, rollback and delay set by the earlier
  // defaults.
  if (game) return_to_lobby(model, game);
  lm_setup_at_init(model);
  default_binding_rows(model);
}

void launcher_model_commit(LauncherModel *model, LauncherHostSettings *settings) {
  if (!model) return;
  if (settings) *settings = model->settings;
  // The cartridge ROM step runs even when no settings record is passed, so a null settings still
  // has an effect.
  lm_persist_cart_rom(model);
}

void launcher_model_set_view(LauncherModel *model, int view) {
  if (!model || view < 0 || view > LAUNCHER_VIEW_SIGN_IN) return;
  // The check comes before any change of view, so a room entry that is no longer valid is gone
  // before the new page shows.
  room_cartridge_check(model);
  if (view == LAUNCHER_VIEW_NETPLAY || view == LAUNCHER_VIEW_LOBBY || view == LAUNCHER_VIEW_NETPLAY_MODE ||
      view == LAUNCHER_VIEW_SIGN_IN) {
    // Going from netplay to the lobby and then to the dashboard reports 1 once and then 0. Other
    // views, such as settings, report nothing and leave the flag set, so coming back from them is
    // silent too.
    report_online_views(model);
  } else if (view == LAUNCHER_VIEW_DASHBOARD && model->online_views_reported) {
    model->online_views_reported = 0;
    if (model->lobby_visibility_fn) model->lobby_visibility_fn(0);
  }
  // This compares with the old view and so must precede the assignment. Choosing the netplay view
  // again keeps the listing mark; leaving it clears the mark.
  if (model->view == LAUNCHER_VIEW_NETPLAY && view != LAUNCHER_VIEW_NETPLAY) model->online.lobby_listed = 0;
  model->view = view;
}

void launcher_model_open_config(LauncherModel *model, int player) {
  if (!model) return;
  model->config_player = lm_clamp_player(player);
  launcher_model_set_view(model, LAUNCHER_VIEW_CONTROLLER);
}

int launcher_model_can_restore_defaults(const LauncherModel *model) { return model ? model->defaults_available : 0; }

void launcher_model_request_restore_defaults(LauncherModel *model) {
  // This only opens the question; the settings change when launcher_model_restore_defaults is
  // called.
  if (model && model->defaults_available) model->restore_defaults_prompt = 1;
}

void launcher_model_restore_defaults(LauncherModel *model) {
  if (!model || !model->defaults_available) return;
  // The replay choice belongs to this run, so it is carried across the copy that would overwrite
  // it.
  int32_t record_replay = model->settings.record_replay;
  model->settings = model->defaults;
  model->settings.record_replay = record_replay;
  normalize_rewind(model->settings);
  model->settings.run_ahead = lm_clamp(model->settings.run_ahead, 0, 4);
  // The switches are converted only when a usable, switchable card service exists; the copied
  // values are still in the host's form, where 0 means on.
  if (host_card_service_usable(model) && model->host_card_service->switchable)
    normalize_host_card_switches(model->settings);
  // The defaults may name other cards: what the card rows show follows them.
  lm_inspect_host_cards(model);
  model->restore_defaults_prompt = 0;
}

void launcher_model_cancel_restore_defaults(LauncherModel *model) {
  if (model) model->restore_defaults_prompt = 0;
}

const char *launcher_model_rom_path(const LauncherModel *model) { return model ? model->rom_path : ""; }

const char *launcher_model_effective_rom_path(const LauncherModel *model) {
  if (!model) return "";
  // Callers that open the game should use this path; launcher_model_rom_path keeps naming the file
  // the player chose.
  return model->patched_rom_path[0] ? model->patched_rom_path : model->rom_path;
}

int launcher_model_rom_verified(const LauncherModel *model) {
  return model && model->rom_loaded && model->rom_verdict == 1;
}

const char *launcher_model_user_dir(const LauncherModel *model) { return model ? model->user_dir : ""; }

float launcher_model_scroll_into_view(float item_top, float item_bottom, float view_top, float view_bottom,
                                      float margin) {
  float top = item_top - margin;
  float bottom = item_bottom + margin;
  // A positive result scrolls down. With a view of 0 to 100, an item at 90 to 120 and margin 5,
  // the bottom edge is 125 and the answer is 25.
  if (bottom > view_bottom) {
    float down = bottom - view_bottom;
    float room = top - view_top;
    // The move is limited so the item's top never leaves the view: an item from 10 to 200 in a
    // view of 0 to 100 without margin moves 10, not 100. If its top is already at or above the
    // view's top, it stays put.
    if (room <= 0.0f) return 0.0f;
    return down < room ? down : room;
  }
  // A negative result scrolls up: an item top of 10 with margin 5 and a view top of 50 gives -45.
  if (top < view_top) return top - view_top;
  return 0.0f;
}
