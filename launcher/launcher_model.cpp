// The launcher model record: init, commit, views and defaults.
#include "launcher/launcher_model.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "launcher/launcher_files.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_text.h"
#include "platform/pl_os.h"

namespace {

LauncherModelStoreHooks g_store_hooks = {};

uint8_t flag(int32_t v) { return v ? 1 : 0; }

// A list is taken only with a pointer and a count of at least 1; otherwise both are empty.
template <typename T>
void take_list(T *&dst, int32_t &dst_count, T *src, int64_t count, int64_t max_count) {
  if (src && count >= 1) {
    dst = src;
    dst_count = (int32_t)(count > max_count ? max_count : count);
  } else {
    dst = nullptr;
    dst_count = 0;
  }
}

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
int rewind_interval_ok(int v) {
  return v == 1 || v == 4 || v == 8 || v == 12 || v == 15 || v == 30;
}

void normalize_rewind(LauncherHostSettings &s) {
  if (!rewind_depth_ok(s.rewind_depth)) s.rewind_depth = 50;
  if (!rewind_interval_ok(s.rewind_interval)) s.rewind_interval = 15;
}

// The folder of the host's settings file, ending in a separator.
void fill_user_dir(LauncherModel *m, const char *settings_path) {
  m->user_dir[0] = '\0';
  if (!settings_path) return;
  const char *slash = nullptr;
  for (const char *p = settings_path; *p; p++)
    if (*p == '/' || *p == '\\') slash = p;
  if (slash) {
    size_t len = (size_t)(slash - settings_path) + 1;
    if (len <= sizeof m->user_dir - 1) {
      memcpy(m->user_dir, settings_path, len);
      m->user_dir[len] = '\0';
    }
    return;
  }
  char cwd[sizeof m->user_dir];
  if (!pl_os_current_dir(cwd, sizeof cwd)) return;
  size_t len = strlen(cwd);
  if (len > 0 && cwd[len - 1] != '/' && cwd[len - 1] != '\\') {
    if (len + 1 > sizeof cwd - 1) return;  // no room for the separator: leave it empty
    cwd[len++] = '/';
    cwd[len] = '\0';
  }
  memcpy(m->user_dir, cwd, len + 1);
}

void copy_description(LauncherModel *m, const LauncherGameInfo *g) {
  m->title = g->title ? g->title : "Unknown Game";
  m->subtitle = g->subtitle ? g->subtitle : "";
  m->system_name = g->system_name;
  m->rom_cache_path = g->rom_cache_path;
  m->widescreen_offered = flag(g->widescreen_offered);
  m->msu1_offered = flag(g->msu1_offered);
  m->msu1_note = g->msu1_note;
  m->msu1_patch_path = g->msu1_patch_path;
  m->has_native_save = (g->native_save_path && g->native_save_path[0]) || g->native_save_path_fn;
  m->native_save_path = g->native_save_path;
  m->native_save_path_fn = g->native_save_path_fn;
  m->native_save_user = g->native_save_user;
  m->native_save_size = g->native_save_size;

  m->solar_offered = flag(g->solar_offered);
  m->in_game = flag(g->in_game);
  m->mouse_bindings_allowed = flag(g->mouse_bindings_allowed);
  m->open_launcher_hotkey_offered = flag(g->open_launcher_hotkey_offered);
  m->screenshot_hotkey_offered = flag(g->screenshot_hotkey_offered);
  m->integer_scale_offered = flag(g->integer_scale_offered);
  m->hdpack_offered = flag(g->hdpack_offered);

  m->password_text_path = g->password_text_path;
  m->password_sidecar_path = g->password_sidecar_path;
  m->password_label = g->password_label;
  m->password_hint = g->password_hint;
  m->password_file_size = g->password_file_size;
  m->password_offset = g->password_offset;

  m->zapper_offered = flag(g->zapper_offered);
  m->host_card_service = g->host_card_service;
  m->card_reader_fn = g->card_reader_fn;

  m->bios_check_fn = g->bios_check_fn;
  m->bios_verify_fn = g->bios_verify_fn;
  m->bios_verify_user = g->bios_verify_user;
  m->boxart_path = g->boxart_path;

  m->cover_url_template = g->cover_url_template;
  m->room_cartridges = g->room_cartridges;
  m->card_api = (const VorelCardApi *)g->card_api;
  m->serial_reader = g->serial_reader;
  m->hide_binding_editor = flag(g->hide_binding_editor);

  m->pak_port_count = lm_clamp(g->pak_port_count, 0, 4);
  m->tpak_inspect_fn = g->tpak_inspect_fn;
  m->tpak_offered = flag(g->tpak_offered);

  m->renderer_ids = g->renderer_ids;
  m->renderer_labels = g->renderer_labels;
  m->renderer_list_count = g->renderer_count > 0 ? g->renderer_count : 0;
  m->renderer_note = g->renderer_note;
  m->audio_note = g->audio_note;
  m->audio_flags = g->audio_flags;
  if (g->internal_resolution_labels && g->internal_resolution_values &&
      g->internal_resolution_count >= 1) {
    m->internal_resolution_labels = g->internal_resolution_labels;
    m->internal_resolution_values = g->internal_resolution_values;
    m->internal_resolution_count = g->internal_resolution_count;
  }
  m->internal_resolution_note = g->internal_resolution_note;
  m->render_pipeline_offered = flag(g->render_pipeline_offered);
  m->render_pipeline_offered_b = flag(g->render_pipeline_offered_b);
  m->ps1_mouse_offered = flag(g->ps1_mouse_offered);
  m->guncon_offered = flag(g->guncon_offered);
  m->negcon_offered = flag(g->negcon_offered);
  m->mouse_options_offered = flag(g->mouse_options_offered);
  m->gyro_offered = flag(g->gyro_offered);
  m->shader_offered = flag(g->shader_offered);
  m->lobby_available = g->lobby_available && g->netplay_callbacks;
  m->lobby_visibility_fn = g->lobby_visibility_fn;
  if (m->lobby_available) {
    take_list(m->lobby_titles, m->lobby_title_count, g->lobby_titles, g->lobby_title_count, 16);
    m->netplay_callbacks = g->netplay_callbacks;
  }
  m->setup_offered = flag(g->setup_offered);
  m->mod_provider = g->mod_provider;
  m->rom_selected_fn = g->rom_selected_fn;

  m->rom_patch_offered = flag(g->rom_patch_offered);
  m->rom_patch_label = g->rom_patch_label;
  m->rom_patch_expected_name = g->rom_patch_expected_name;
  m->rom_patch_expected_sha1 = g->rom_patch_expected_sha1;

  take_list(m->view_modes, m->view_mode_count, g->view_modes, g->view_mode_count, INT32_MAX);
  m->aspect_experimental = flag(g->aspect_experimental);
  m->aspect_note = g->aspect_note;
  m->aspect_note_b = g->aspect_note_b;
  take_list(m->display_layouts, m->display_layout_count, g->display_layouts,
            g->display_layout_count, INT32_MAX);
  m->assist_count = lm_clamp(g->assist_count, 0, LAUNCHER_ASSIST_MAX);
  m->assist_action_names = g->assist_action_names;
  m->assist_all_fixed = flag(g->assist_fixed_offered);
  m->assist_fixed_mask = g->assist_fixed_mask;
  m->assist_chord_slot = (g->assist_chord_slot >= 1 && g->assist_chord_slot <= m->assist_count)
                             ? g->assist_chord_slot - 1
                             : -1;
  m->assist_tools = flag(g->assist_tools);
  m->assist_hint = g->assist_hint;
  m->assist_columns = (g->assist_columns >= 1 && g->assist_columns <= 1000) ? g->assist_columns : 1;

  m->players = g->players == 0 ? 2 : lm_clamp(g->players, 1, LAUNCHER_MAX_PLAYERS);
  m->port_mask = g->port_mask;
  m->fixed_controllers = flag(g->fixed_controllers);
  m->fixed_controller_info = g->fixed_controller_info;
  m->card_slot_limit = g->card_slot_limit;
  m->min_visible_players =
      g->min_visible_players <= 0 ? 2 : lm_clamp(g->min_visible_players, 1, LAUNCHER_MAX_PLAYERS);
  int max_visible =
      g->max_visible_players <= 0 ? 2 : lm_clamp(g->max_visible_players, 1, LAUNCHER_MAX_PLAYERS);
  m->max_visible_players = max_visible < m->min_visible_players ? m->min_visible_players : max_visible;
  m->virtual_stylus_offered = flag(g->virtual_stylus_offered);

  m->rom_crc32 = g->rom_crc32;
  m->has_rom_crc32 = flag(g->has_rom_crc32);
  if (g->rom_sha256 && g->rom_sha256_count >= 1) {
    m->rom_sha256 = g->rom_sha256;
    m->rom_sha256_count = g->rom_sha256_count;
  }
  if (g->rom_sha1_hex && g->rom_sha1_count >= 1) {
    m->rom_sha1_hex = g->rom_sha1_hex;
    m->rom_sha1_count = g->rom_sha1_count;
  }
  take_list(m->known_dumps, m->known_dump_count, g->known_dumps, g->known_dump_count, INT32_MAX);
  m->rom_note = g->rom_note;
  m->rom_describe_fn = g->rom_describe_fn;
  m->rom_describe_user = g->rom_describe_user;
  if (g->rom_read_fn && g->rom_free_fn) {
    m->rom_read_fn = g->rom_read_fn;
    m->rom_free_fn = g->rom_free_fn;
    m->rom_read_user = g->rom_read_user;
  }
  m->remember_paths_fn = g->remember_paths_fn;
  m->remember_discs_fn = g->remember_discs_fn;
  m->remember_user = g->remember_user;
  m->paths_kept_by_host = flag(g->paths_kept_by_host);

  m->pad_modes_offered = flag(g->pad_modes_offered);
  m->analog_offered = flag(g->analog_offered);
  m->default_pad_mode = lm_clamp(g->default_pad_mode, 0, 2);
  m->aspect_mask = g->aspect_mask;
  m->window_size_offered = flag(g->window_size_offered);
  m->renderer_offered = flag(g->renderer_offered);
  m->supersampling_offered = flag(g->supersampling_offered);
  m->anti_aliasing_offered = flag(g->anti_aliasing_offered);
  m->automatic_quality_offered = flag(g->automatic_quality_offered);
  m->texture_filter_offered = flag(g->texture_filter_offered);
  m->screen_kind_offered = flag(g->screen_kind_offered);
  m->scanlines_offered = flag(g->scanlines_offered);
  m->fmv_filter_offered = flag(g->fmv_filter_offered);
  m->interp_offered = flag(g->interp_offered);
  m->spu_hq_offered = flag(g->spu_hq_offered);
  m->skip_fmv_offered = flag(g->skip_fmv_offered);
  m->turbo_loads_offered = flag(g->turbo_loads_offered);
  m->rewind_offered = flag(g->rewind_offered);
  m->vsync_offered = flag(g->vsync_offered);
  m->vsync_vrr_offered = flag(g->vsync_vrr_offered);
  m->frame_blend_offered = flag(g->frame_blend_offered);
  m->run_ahead_offered = flag(g->run_ahead_offered);
  m->sharp_filter_offered = flag(g->sharp_filter_offered);
  m->affine_filter_offered = flag(g->affine_filter_offered);
  m->adaptive_view_offered = flag(g->adaptive_view_offered);
  m->display_aspect_offered = flag(g->display_aspect_offered);
  m->replay_recording_offered = flag(g->replay_recording_offered);
  m->replay_recording_tooltip = g->replay_recording_tooltip;
  m->host_owns_bindings = flag(g->host_owns_bindings);
  take_list(m->texture_filter_values, m->texture_filter_count, g->texture_filter_values,
            g->texture_filter_count, INT32_MAX);
  if (m->texture_filter_values) m->texture_filter_labels = g->texture_filter_labels;
  m->interp_rate_rows = interp_rows_for_refresh(g->display_refresh_hz);
  m->bios_needed = flag(g->bios_needed);
  m->bios_label = g->bios_label;
  take_list(m->bios_patterns, m->bios_pattern_count, g->bios_patterns, g->bios_pattern_count,
            INT32_MAX);
  m->bios_short_name = g->bios_short_name;
  m->deadzone_offered = flag(g->deadzone_offered);
  m->identity_offered = flag(g->identity_offered);
  m->identity_text = g->identity_text;
  m->media_word = g->media_word ? g->media_word : "ROM";
  take_list(m->languages, m->language_count, g->languages, g->language_count, INT32_MAX);
  take_list(m->rom_patterns, m->rom_pattern_count, g->rom_patterns, g->rom_pattern_count,
            INT32_MAX);
  m->rom_file_label = g->rom_file_label;
  // The disc set: rows counted from the first while each suggests a path, at most 8.
  if (g->discs && g->disc_count >= 1) {
    int n = 0;
    int limit = g->disc_count < 8 ? g->disc_count : 8;
    while (n < limit && g->discs[n].suggested_path && g->discs[n].suggested_path[0]) n++;
    if (n > 0) {
      m->discs = g->discs;
      m->disc_count = n;
    }
  }
  m->icon_path = g->icon_path;
  m->main_text = g->main_text;

  m->rom_path_fixed = flag(g->rom_path_fixed);
  m->disc_verify_fn = g->disc_verify_fn;
  m->prepare_disc_fn = g->prepare_disc_fn;
  m->prepare_disc_progress_fn = g->prepare_disc_progress_fn;
  m->rebuild_fn = g->rebuild_fn;
  m->toolchain_ensure_fn = g->toolchain_ensure_fn;
  m->pgo_optimize_fn = g->pgo_optimize_fn;
  m->fmv_timing_fn = g->fmv_timing_fn;
  m->bios_prepare_fn = g->bios_prepare_fn;
  m->prepare_disc_status = g->prepare_disc_status;
  m->prepare_disc_done = g->prepare_disc_done;
  m->rebuild_status = g->rebuild_status;
  m->rebuild_done = g->rebuild_done;
  m->pgo_status = g->pgo_status;
  m->pgo_done = g->pgo_done;
  m->fmv_timing_status = g->fmv_timing_status;
  m->fmv_timing_done = g->fmv_timing_done;
  m->bios_prepare_title = g->bios_prepare_title;
  m->bios_prepare_status = g->bios_prepare_status;
  m->bios_prepare_done = g->bios_prepare_done;
  m->prepare_required = flag(g->prepare_required);
  m->setup_on_start = flag(g->setup_on_start);
  m->toolchain_offered = flag(g->toolchain_offered);
  m->toolchain_ready_fn = g->toolchain_ready_fn;
  m->toolchain_update_fn = g->toolchain_update_fn;
  m->toolchain_status_fn = g->toolchain_status_fn;
  m->bios_prepare_note = g->bios_prepare_note;
  m->bios_prepare_button = g->bios_prepare_button;
  m->prepare_then_build = flag(g->prepare_then_build);
  m->restart_after_build = flag(g->restart_after_build);
  m->sbi_convert_fn = g->sbi_convert_fn;
  m->bios_required = flag(g->bios_needed);
  m->rom_path_fixed_note = g->rom_path_fixed_note;
  m->save_import_locked = flag(g->save_import_locked);
  m->extra_display_flag = flag(g->extra_display_flag);

  fill_user_dir(m, g->settings_path);
}

void normalize_settings(LauncherModel *m, const LauncherGameInfo *g) {
  LauncherHostSettings &s = m->settings;
  if (s.lobby_title_index < 0 || s.lobby_title_index >= m->lobby_title_count)
    s.lobby_title_index = 0;
  m->disc_selected =
      m->disc_count > 0 ? lm_clamp(s.disc_number - 1, 0, m->disc_count - 1) : -1;
  normalize_rewind(s);
  s.controller_option = s.controller_option ? 1 : 0;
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
      if (s.assist_keys[i] == 0) s.assist_keys[i] = g->assist_default_keys[i];
      if (s.assist_pads[i] == 0) s.assist_pads[i] = g->assist_default_pads[i];
    }
  } else {
    memcpy(m->assist_defaults, s.assist_keys, sizeof s.assist_keys);
    memcpy(m->assist_defaults + LAUNCHER_ASSIST_MAX, s.assist_pads, sizeof s.assist_pads);
  }
  if (!(m->replay_recording_offered && !m->in_game && s.record_replay > 0)) s.record_replay = 0;
  memset(&s.launch_record, 0, sizeof s.launch_record);
}

void take_player_name(LauncherModel *m) {
  LauncherHostSettings &s = m->settings;
  const VorelLauncherCNetplayCallbacks *cb = m->netplay_callbacks;
  if (!s.netplay_name[0] && cb && cb->player_name) {
    const char *name = cb->player_name(cb->user);
    if (name) launcher_text_copy(s.netplay_name, sizeof s.netplay_name, name);
  }
  launcher_text_copy(m->online.player_name, sizeof m->online.player_name, s.netplay_name);
  if (cb && cb->default_url) {
    const char *url = cb->default_url(cb->user);
    if (url) launcher_text_copy(m->online.server_url, sizeof m->online.server_url, url);
  }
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
  o.lobby_selected = -1;
  o.input_delay = 6;
  o.input_delay_b = 10;
  o.rollback = 1;
}

int host_card_service_usable(const LauncherModel *m) {
  const LauncherHostCardService *svc = m->host_card_service;
  return m->system_profile && m->system_profile->card_kind == LAUNCHER_CARD_HOST && svc &&
         svc->card_descriptors && svc->set_path;
}

void normalize_host_card_switches(LauncherHostSettings &s) {
  for (int i = 0; i < 2; i++) s.host_card_enabled[i] = s.host_card_enabled[i] >= 0 ? 1 : 0;
}

// The online room's seat count and the rollback default of a new room.
void room_defaults(LauncherModel *m) {
  const VorelLauncherCNetplayCallbacks *cb = m->netplay_callbacks;
  int seats = launcher_model_netplay_room_max_players(m, 0);
  m->online.seat_count = seats;
  if (cb && cb->create_default_rollback) {
    int rollback = cb->create_default_rollback(cb->user, seats);
    if (rollback >= 0) m->online.rollback = rollback ? 1 : 0;
  }
}

// The room-cartridge check: a host table that asks for it makes the lobby confirm the
// player is still in a room; otherwise the cached room entry is dropped.
void room_cartridge_check(LauncherModel *m) {
  const LauncherRoomCartridges *rc = m->room_cartridges;
  const VorelLauncherCNetplayCallbacks *cb = m->netplay_callbacks;
  if (rc && rc->in_lobby_check && cb && cb->in_lobby && cb->in_lobby(cb->user) == 0) {
    m->online.room_cache_valid = 0;
    memset(&m->online.room_cache, 0, sizeof m->online.room_cache);
  }
}

void report_online_views(LauncherModel *m) {
  if (m->lobby_available && !m->online_views_reported) {
    m->online_views_reported = 1;
    if (m->lobby_visibility_fn) m->lobby_visibility_fn(1);
  }
}

void return_to_lobby(LauncherModel *m, const LauncherGameInfo *g) {
  const VorelLauncherCNetplayCallbacks *cb = m->netplay_callbacks;
  if (!g->return_to_lobby || !m->lobby_available || !cb) return;
  int joined = cb->in_lobby ? cb->in_lobby(cb->user) != 0 : 0;
  room_cartridge_check(m);
  report_online_views(m);
  m->view = LAUNCHER_VIEW_NETPLAY;
  m->online.lobby_listed = 1;
  if (!joined) return;
  // Back in a room: the first listing's "Detecting..." belongs to the browser and would stand
  // over the room until another status replaced it.
  m->online.status[0] = '\0';
  if (g->return_message && g->return_message[0])
    launcher_text_copy(m->online.return_message, sizeof m->online.return_message,
                       g->return_message);
  else
    m->online.return_message[0] = '\0';
  if (cb->rollback_get) m->online.rollback = cb->rollback_get(cb->user) ? 1 : 0;
  if (cb->input_delay_get) {
    int delay = cb->input_delay_get(cb->user);
    m->online.input_delay = delay <= 1 ? 6 : delay;
  }
}

const char *const kDefaultKeyNames[12] = {"Up", "Down", "Left", "Right", "X",     "Z",
                                          "S",  "A",    "D",    "C",     "Enter", "RShift"};

void default_binding_rows(LauncherModel *m) {
  int buttons = 12;
  if (m->system_profile) buttons = lm_clamp(m->system_profile->button_count, 0, LAUNCHER_MAX_BUTTONS);
  for (int b = 0; b < buttons; b++) {
    launcher_text_copy(m->key_labels[0][b], LAUNCHER_LABEL_SIZE,
                       b < 12 ? kDefaultKeyNames[b] : "(unbound)");
    launcher_text_copy(m->alt_key_labels[0][b], LAUNCHER_LABEL_SIZE, "(unbound)");
    launcher_text_copy(m->pad_labels[0][b], LAUNCHER_LABEL_SIZE, "(unbound)");
    launcher_text_copy(m->alt_pad_labels[0][b], LAUNCHER_LABEL_SIZE, "(unbound)");
  }
  memset(m->hotkey_labels, 0, sizeof m->hotkey_labels);
}

}  // namespace

int lm_profile_is(const LauncherModel *model, const char *key) {
  return model && model->system_profile && model->system_profile->key &&
         strcmp(model->system_profile->key, key) == 0;
}

void launcher_model_set_store_hooks(const LauncherModelStoreHooks *hooks) {
  g_store_hooks = hooks ? *hooks : LauncherModelStoreHooks{};
}

void lm_store_set_zapper(int mouse_on, int crosshair_on) {
  if (g_store_hooks.set_zapper) g_store_hooks.set_zapper(mouse_on, crosshair_on);
}

void launcher_model_init(LauncherModel *model, const LauncherHostSettings *settings,
                         const LauncherGameInfo *game, const char *rom_path) {
  if (!model) return;
  memset(model, 0, sizeof *model);
  if (game) {
    copy_description(model, game);
  } else {
    model->title = "Unknown Game";
    model->subtitle = "";
    model->players = 2;
    model->media_word = "ROM";
    model->assist_chord_slot = -1;
    model->interp_rate_rows = interp_rows_for_refresh(0);
    model->min_visible_players = 2;
    model->max_visible_players = 2;
    model->assist_columns = 1;
  }
  if (settings) model->settings = *settings;
  normalize_settings(model, game);
  lm_normalize_rom_patch_at_init(model);
  take_player_name(model);
  online_defaults(model->online);
  if (game && game->defaults) {
    model->defaults = *game->defaults;
    model->defaults_available = 1;
  }
  LauncherHostSettings &s = model->settings;
  s.adaptive_view = model->adaptive_view_offered ? (s.adaptive_view ? 1 : 0) : 0;
  normalize_host_card_switches(s);
  model->system_profile = launcher_profile_choose(game);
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
  model->start_selected = -1;
  model->session_id = lm_next_session_id();
  lm_reset_launch_setup_at_init(model);
  if (game) return_to_lobby(model, game);
  lm_setup_at_init(model);
  default_binding_rows(model);
}

void launcher_model_commit(LauncherModel *model, LauncherHostSettings *settings) {
  if (!model) return;
  if (settings) *settings = model->settings;
  lm_persist_cart_rom(model);
}

void launcher_model_set_view(LauncherModel *model, int view) {
  if (!model || view < 0 || view > LAUNCHER_VIEW_SIGN_IN) return;
  room_cartridge_check(model);
  if (view == LAUNCHER_VIEW_NETPLAY || view == LAUNCHER_VIEW_LOBBY ||
      view == LAUNCHER_VIEW_NETPLAY_MODE || view == LAUNCHER_VIEW_SIGN_IN) {
    report_online_views(model);
  } else if (view == LAUNCHER_VIEW_DASHBOARD && model->online_views_reported) {
    model->online_views_reported = 0;
    if (model->lobby_visibility_fn) model->lobby_visibility_fn(0);
  }
  if (model->view == LAUNCHER_VIEW_NETPLAY && view != LAUNCHER_VIEW_NETPLAY)
    model->online.lobby_listed = 0;
  model->view = view;
}

void launcher_model_open_config(LauncherModel *model, int player) {
  if (!model) return;
  model->config_player = lm_clamp_player(player);
  launcher_model_set_view(model, LAUNCHER_VIEW_CONTROLLER);
}

int launcher_model_can_restore_defaults(const LauncherModel *model) {
  return model ? model->defaults_available : 0;
}

void launcher_model_request_restore_defaults(LauncherModel *model) {
  if (model && model->defaults_available) model->restore_defaults_prompt = 1;
}

void launcher_model_restore_defaults(LauncherModel *model) {
  if (!model || !model->defaults_available) return;
  int32_t record_replay = model->settings.record_replay;
  model->settings = model->defaults;
  model->settings.record_replay = record_replay;
  normalize_rewind(model->settings);
  model->settings.run_ahead = lm_clamp(model->settings.run_ahead, 0, 4);
  if (host_card_service_usable(model) && model->host_card_service->switchable)
    normalize_host_card_switches(model->settings);
  // The defaults may name other cards: what the card rows show follows them.
  lm_inspect_host_cards(model);
  model->restore_defaults_prompt = 0;
}

void launcher_model_cancel_restore_defaults(LauncherModel *model) {
  if (model) model->restore_defaults_prompt = 0;
}

const char *launcher_model_rom_path(const LauncherModel *model) {
  return model ? model->rom_path : "";
}

const char *launcher_model_effective_rom_path(const LauncherModel *model) {
  if (!model) return "";
  return model->patched_rom_path[0] ? model->patched_rom_path : model->rom_path;
}

int launcher_model_rom_verified(const LauncherModel *model) {
  return model && model->rom_loaded && model->rom_verdict == 1;
}

const char *launcher_model_user_dir(const LauncherModel *model) {
  return model ? model->user_dir : "";
}

float launcher_model_scroll_into_view(float item_top, float item_bottom, float view_top,
                                      float view_bottom, float margin) {
  float top = item_top - margin;
  float bottom = item_bottom + margin;
  if (bottom > view_bottom) {
    float down = bottom - view_bottom;
    float room = top - view_top;
    if (room <= 0.0f) return 0.0f;
    return down < room ? down : room;
  }
  if (top < view_top) return top - view_top;
  return 0.0f;
}
