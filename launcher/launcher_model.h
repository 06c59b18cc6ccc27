// The launcher model: the launcher's whole state for one launcher run, and the
// operations the screens use to read and change it.
//
// vorel_launcher_run_window owns one LauncherModel for the length of a run:
// launcher_model_init builds it from the host's game description and settings record,
// the screens read the record directly and change it only through launcher_model_*
// operations, and launcher_model_commit copies the edited settings back to the host.
//
// Conventions of every launcher_model_* operation:
// - the model comes first; a null model answers the neutral value (0, -1, an empty text
//   or nothing);
// - an operation whose control the description does not offer does nothing;
// - cycle operations wrap; setters clamp numbers into their range and cut texts to their
//   field at a UTF-8 character boundary, always ending with a zero byte;
// - label operations return constant texts, or texts in small process-wide buffers that
//   stay valid until the same operation runs again.
// Everything runs on the launcher's UI thread; nothing here is guarded.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher_api.h"
#include "launcher/launcher_online_state.h"
#include "launcher/launcher_profiles.h"

// One start-from entry (a save state or a replay to start the game from).
struct LauncherStartEntry {
  int32_t kind;           // 1 save state, 2 replay
  int32_t slot;           // save-state slot 0..11; -1 for a replay
  int32_t disc;           // disc number of the state, 0 for a single disc or a replay
  int32_t codegen_match;  // 0 unknown, 1 current translated code, 2 different code
  int32_t from_power_on;  // replay only
  int32_t frames;         // replay only
  int64_t time;           // modification time, seconds since 1970
  char label[96];
  char path[512];
  char thumbnail_path[512];
  uint32_t thumbnail_offset;
  uint32_t thumbnail_width;
  uint32_t thumbnail_height;
  uint32_t unused;
};
static_assert(sizeof(LauncherStartEntry) == 1168);

enum { LAUNCHER_START_MAX = 48 };
enum {
  LAUNCHER_MAX_PLAYERS = 8,
  LAUNCHER_MAX_BUTTONS = 24,
  LAUNCHER_HOTKEY_COUNT = 21,
  LAUNCHER_CAMERA_KEYS = 12,
  LAUNCHER_ASSIST_MAX = 16,
  LAUNCHER_LABEL_SIZE = 32
};

// Views (LauncherModel::view).
enum {
  LAUNCHER_VIEW_DASHBOARD = 0,
  LAUNCHER_VIEW_SETTINGS = 1,
  LAUNCHER_VIEW_CONTROLLER = 2,
  LAUNCHER_VIEW_NETPLAY = 3,
  LAUNCHER_VIEW_MODS = 4,
  LAUNCHER_VIEW_ASSIST = 5,
  LAUNCHER_VIEW_CREDITS = 6,
  LAUNCHER_VIEW_LOBBY = 7,
  LAUNCHER_VIEW_NETPLAY_MODE = 8,
  LAUNCHER_VIEW_SIGN_IN = 9,
};

// Input source kinds (settings source_kind).
enum {
  LAUNCHER_SRC_NONE = 0,
  LAUNCHER_SRC_KEYBOARD = 1,
  LAUNCHER_SRC_GAMEPAD = 2,
  LAUNCHER_SRC_PS1_MOUSE = 3,
  LAUNCHER_SRC_GUNCON = 4
};

// The model is the game description (its base, the host's record taken whole at init) and the
// launcher's own state. launcher_model_init settles a few of the description's values once, and
// the screens read the settled ones:
// - title is "Unknown Game" and subtitle "" when null, media_word "ROM" when null;
// - players 1..8 (0 gives 2), then never above the system profile's limit;
// - min_visible_players and max_visible_players 1..8 (0 or less gives 2), max at least min;
// - pak_port_count 0..4, default_pad_mode 0..2, assist_count 0..16, assist_columns 1..1000
//   (else 1), renderer_count 0 or more;
// - assist_chord_slot is 0-based, -1 when none or outside the assist actions;
// - lobby_available needs netplay_callbacks; without the lobby, netplay_callbacks and the lobby
//   titles are null; lobby_title_count 0..16;
// - a list (view modes, display layouts, languages, ROM and BIOS patterns, known dumps, texture
//   filter values, lobby titles) with no pointer or a count below 1 is null with count 0;
//   texture_filter_labels is null without the values;
// - rom_sha256 and rom_sha1_hex are each null with count 0 unless given with a count of at
//   least 1; the internal resolution labels, values and count come all three or not at all;
//   rom_read_fn, rom_free_fn and rom_read_user only with both functions;
// - disc_count counts the discs from the first while each suggests a path, at most 8 (0 and
//   discs null when the first suggests none).
// - the switches (`*_offered`, in_game, host_owns_bindings, ...; kSwitches in
//   launcher_model.cpp) are 0 or 1.
// defaults below is the launcher's copy of the host's defaults record, not the
// description's pointer to it (LauncherGameInfo::defaults, read only at init).
struct LauncherModel : LauncherGameInfo {
  // 1. The MSU-1 patch offer and the native save.
  uint8_t msu1_patch_offer;
  uint8_t msu1_patch_done;
  uint8_t has_native_save;  // the description gives a native save path or callback
  char native_save_status[256];
  // 2. The game password read from its sidecar.
  char password_text[128];
  // 3. Zapper switches (1 on, 0 off).
  uint8_t zapper_mouse;
  uint8_t zapper_crosshair;
  // 4. Host memory cards.
  uint16_t memcard_used_mask[2];
  uint8_t memcard_fresh[2];
  uint8_t memcard_usable[2];
  uint8_t memcard_read[2];
  char card_message[2][256];
  LauncherHostCardStatus host_card_status[2];
  uint8_t host_card_status_valid[2];
  // 5. Quitting and restarting.
  uint8_t exit_requested;  // set with action 2 when the host's disc check quits
  char relaunch_exe[512];  // the program to start for a restart-and-play
  char user_dir[512];      // folder of the host's settings file, ending in a separator
  // 6. N64 accessory paks.
  uint8_t tpak_rom_readable[4];  // the port's cartridge file opens and yields a byte
  uint8_t tpak_save_readable[4];
  LauncherTpakInfo tpak_info[4];  // the host's last description of the port's files
  uint8_t tpak_info_valid[4];
  char tpak_message[4][192];  // why the last file choice was refused
  // 7. The online views reported to the host, the mods screen's status line.
  uint8_t online_views_reported;
  char mod_status[256];
  // 8. ROM patch.
  char rom_patch_status[256];
  char patched_rom_path[512];  // prepared patched ROM; empty when none
  char patched_rom_sha1[41];
  const char *rom_patch_cache_dir;  // the host's patched-ROM cache folder; null: none
  // 9. Assist defaults, interpolation rates, the system profile.
  int32_t assist_defaults[2 * LAUNCHER_ASSIST_MAX];  // sixteen keys, then sixteen pad inputs
  int32_t interp_rate_rows;                          // allowed interpolation rates, 1..7
  const LauncherSystemProfile *system_profile;
  // 10. ROM and disc state.
  uint8_t rom_loaded;
  char rom_path[512];
  char rom_sha1_text[41];
  int32_t rom_verdict;          // LAUNCHER_VERDICT_*
  char rom_file_name[256];      // file-name part of rom_path, "(none)" when unloaded
  char rom_size_text[64];       // "%.2f MB (%llu Mbit)", "--" when unknown
  uint8_t rom_crc_match;        // the CRC-32 equals rom_crc32
  uint8_t rom_sha256_match;     // the SHA-256 equals one expected digest
  uint8_t rom_sha1_match;       // the SHA-1 equals one expected text
  char rom_sha256_text[65];     // lowercase hex of the hashed region
  char rom_crc32_text[9];       // "%08X"
  char rom_dump_name[128];      // label of the matching known dump
  char rom_verdict_note[1024];  // the sentence under the verdict
  char setup_error[640];        // last setup or conversion failure sentence
  int32_t disc_selected;        // -1 without discs
  char disc_paths[8][512];      // the player's file per disc ("" = the suggested path)
  char disc_labels[8][32];      // formatted "Disc %d" labels
  char disc_serial[16];
  char disc_region[8];
  uint8_t disc_serial_known;
  int32_t disc_verdict;  // 0 not checked, 1 accepted, 3 refused
  int32_t disc_netplay_ready;
  char disc_fingerprint[65];
  char disc_netplay_note[160];
  int32_t disc_serial_check;  // 2: the serial belongs to another disc
  char disc_expected_serial[77];
  char disc_note_seen[256];
  int32_t disc_note_count;
  uint8_t setup_disc_refused;
  int32_t disc_host_value_a;  // kept from the host's disc check
  int32_t disc_host_value_b;
  // 11. The edited settings and the host's defaults.
  LauncherHostSettings settings;
  LauncherHostSettings defaults;
  // 12. Views and tabs.
  uint8_t defaults_available;
  uint8_t snes_settings;
  int32_t view;           // LAUNCHER_VIEW_*
  int32_t action;         // 0 none, 1 play, 2 quit, 3 restart and play
  int32_t config_player;  // 0..7
  int32_t player_tab;     // 0..7
  int32_t card_tab;       // 0..1
  // 13. Start-from list.
  uint8_t start_from_offered;  // cleared by init; nothing in this program sets it
  LauncherStartEntry start_entries[LAUNCHER_START_MAX];
  int32_t start_count;
  int32_t start_selected;  // -1 none
  uint8_t start_context[16];
  // 14. Launch and setup state.
  int32_t launch_state;  // 0 idle, 1 requested, 2 announced, 3 due or finished
  uint8_t job_running;   // a prepare job was started and its result not yet taken
  uint64_t session_id;   // this launcher session (process-wide counter, from 1)
  float job_anim;        // 0..1 phase of the indeterminate progress bar
  float job_progress;    // last progress fraction; -1 indeterminate
  char job_title[128];
  char job_status[256];
  char setup_error_seen[640];  // the last revealed setup error
  int32_t setup_error_seen_count;
  char relaunch_path[512];     // the rebuilt program to restart
  uint8_t disc_prepared;       // a prepare, rebuild or tuning job succeeded this run
  uint8_t pgo_confirm;         // the movie-optimisation confirmation is open
  uint8_t fmv_timing_confirm;  // the movie-timing confirmation is open
  uint8_t bios_required;       // the description says the game needs a BIOS
  uint8_t bios_ok;             // the last BIOS check accepted the BIOS
  uint8_t bios_builtin;        // the host's check settled on its built-in BIOS
  uint8_t builtin_bios_ok;     // the built-in BIOS passed; 1 until a check says otherwise
  uint8_t bios_host_flag;
  uint8_t bios_needs_regen;
  char bios_status[256];
  uint8_t bios_confirm_open;        // the confirmation of a BIOS change is shown
  char bios_pending_path[512];      // the path waiting for confirmation
  uint8_t bios_from_wizard;         // the regeneration was started from the setup wizard
  uint8_t bios_change_pending;      // a change is applied but not yet settled by a job
  char bios_previous_path[512];     // the path before that change, for rollback
  uint8_t bios_play_prompt;         // the PLAY-time BIOS prompt is shown
  uint8_t bios_rejected;            // the last requested file is not a usable BIOS
  uint8_t setup_open;               // the setup wizard is shown
  int32_t setup_step;               // 0 the toolchain step, 1 the BIOS-and-disc step
  uint8_t toolchain_auto_download;  // default on
  uint8_t toolchain_use_system;
  uint8_t toolchain_ready;
  uint8_t toolchain_update_available;
  uint8_t toolchain_update_skipped;
  char toolchain_zip_path[512];
  char toolchain_installed_version[64];
  char toolchain_latest_version[64];
  // 15. Online pages' state.
  LauncherOnlineState online;
  // 16. Prompts.
  uint8_t restore_defaults_prompt;
  uint8_t skip_prompt;  // the skip-launcher confirmation is open
  // 17. Binding display rows and capture state.
  char key_labels[LAUNCHER_MAX_PLAYERS][LAUNCHER_MAX_BUTTONS][LAUNCHER_LABEL_SIZE];
  char alt_key_labels[LAUNCHER_MAX_PLAYERS][LAUNCHER_MAX_BUTTONS][LAUNCHER_LABEL_SIZE];
  char pad_labels[LAUNCHER_MAX_PLAYERS][LAUNCHER_MAX_BUTTONS][LAUNCHER_LABEL_SIZE];
  char alt_pad_labels[LAUNCHER_MAX_PLAYERS][LAUNCHER_MAX_BUTTONS][LAUNCHER_LABEL_SIZE];
  char camera_labels[LAUNCHER_CAMERA_KEYS][LAUNCHER_LABEL_SIZE];
  uint8_t capture_active;
  int32_t capture_slot;    // button index or assist action being captured
  int32_t capture_column;  // 1 the alternate slot, 0 the primary
  uint8_t capture_pad;     // a pad input is wanted
  uint8_t capture_mouse;   // mouse buttons may be taken as keys
  uint8_t capture_assist;
  uint8_t capture_map_all;
  uint8_t capture_wait_release;
  int32_t map_all_step;  // 0..23
  uint8_t hk_capture_active;
  int32_t hk_capture_index;  // 0..20
  uint8_t camera_capture_active;
  int32_t camera_capture_action;  // 0..11
  int32_t source_pad_instance[LAUNCHER_MAX_PLAYERS];
  char source_pad_name[LAUNCHER_MAX_PLAYERS][64];
  char hotkey_labels[LAUNCHER_HOTKEY_COUNT][LAUNCHER_LABEL_SIZE];
  // 18. Mods screen.
  int32_t mod_feature_selected;  // index of the feature chosen on the mods screen
  int32_t mods_tab;              // 0 features, 1 installed packages
  int32_t mod_package_selected;  // provider index of the package chosen on the packages page
  char mod_search[96];           // the mods screen's search text (both pages)
  uint8_t quick_mods_offered;    // the game offers Quick Mods (none of this program's do: 0)
  // 19. Assist tools page and credits (no game description sets them yet: zero).
  uint8_t assist_enabled;    // the assist tools are switched on
  int32_t ff_min, ff_max;    // fast-forward speed range (x), slider when min < max
  int32_t ff_scale;          // above 1: the game fixes the speed (no slider)
  int32_t ff_speed;          // chosen fast-forward speed (x)
  const char *credits;       // the game's credits text, null for none
  uint8_t generate_project;  // a build tree to regenerate into was found
  uint8_t generate_sdk;      // a toolchain to regenerate with was found
  // 20. Setup switch (0 in this game).
  uint8_t setup_auto_finish;  // the setup wizard finishes by itself once it can
  // 21. The display size this player sees online ("Your display"). The host's settings record
  // has no room for it, so the choice lives here; no game of this program offers sizes
  // (names null, count 0), which hides the choice.
  const char *const *netplay_view_names;  // names of the display sizes offered online, or null
  int32_t netplay_view_count;             // entries of netplay_view_names; shown when above 1
  int32_t netplay_view;                   // index of the chosen size (only this player's view)
};

// ---- Record, init, commit, views and defaults ----

// Builds the model from the host's settings and game description (each may be null).
// Never fails: missing parts fall back to their defaults.
void launcher_model_init(LauncherModel *model, const LauncherHostSettings *settings, const LauncherGameInfo *game,
                         const char *rom_path);
// The line init prints once per process to standard error when the process code page is not
// UTF-8 (65001): 1 with the line (ending in a line feed) in out, or 0 and out emptied.
int launcher_model_code_page_note(unsigned code_page, char *out, size_t out_size);
// Copies the edited settings over `settings` when given.
void launcher_model_commit(LauncherModel *model, LauncherHostSettings *settings);
// Switches the view (0..9; other values are ignored), reporting the online views.
void launcher_model_set_view(LauncherModel *model, int view);
// View 2 with config_player = player clamped to 0..7.
void launcher_model_open_config(LauncherModel *model, int player);
int launcher_model_can_restore_defaults(const LauncherModel *model);
void launcher_model_request_restore_defaults(LauncherModel *model);
// Copies the defaults over the settings (keeping the replay choice); nothing without defaults.
void launcher_model_restore_defaults(LauncherModel *model);
void launcher_model_cancel_restore_defaults(LauncherModel *model);
const char *launcher_model_rom_path(const LauncherModel *model);
// The prepared patched ROM when there is one, else rom_path; "" for a null model.
const char *launcher_model_effective_rom_path(const LauncherModel *model);
const char *launcher_model_user_dir(const LauncherModel *model);
// 1 when a ROM is loaded and its verdict is 1 (verified).
int launcher_model_rom_verified(const LauncherModel *model);
// The amount to add to a scroll position so that [item_top, item_bottom] plus margin shows.
float launcher_model_scroll_into_view(float item_top, float item_bottom, float view_top, float view_bottom,
                                      float margin);

// Binding stores the model writes through when the host does not own the bindings. The
// bindings bridge installs them; until then (and for a null table) they do nothing.
struct LauncherModelStoreHooks {
  void (*set_zapper)(int mouse_on, int crosshair_on);  // writes both Zapper switches
};
void launcher_model_set_store_hooks(const LauncherModelStoreHooks *hooks);

// ---- Display, sound and rewind settings ----
void launcher_model_cycle_scale(LauncherModel *model);
void launcher_model_set_scale(LauncherModel *model, int scale);
int launcher_model_cycle_fullscreen(LauncherModel *model);
void launcher_model_set_fullscreen(LauncherModel *model, int mode);
int launcher_model_toggle_fullscreen(LauncherModel *model);
const char *launcher_model_fullscreen_label(const LauncherModel *model);
void launcher_model_toggle_filter(LauncherModel *model);
void launcher_model_cycle_scaling_filter(LauncherModel *model);
const char *launcher_model_scaling_filter_label(const LauncherModel *model);
void launcher_model_toggle_affine_filter(LauncherModel *model);
void launcher_model_toggle_frame_blend(LauncherModel *model);
void launcher_model_set_run_ahead(LauncherModel *model, int frames);
void launcher_model_toggle_widescreen(LauncherModel *model);
void launcher_model_toggle_adaptive_view(LauncherModel *model);
void launcher_model_cycle_view_mode(LauncherModel *model);
const char *launcher_model_view_mode_label(const LauncherModel *model);
int launcher_model_aspect_offered(const LauncherModel *model, int kind);
void launcher_model_cycle_aspect(LauncherModel *model);
const char *launcher_model_aspect_label(const LauncherModel *model);
void launcher_model_cycle_display_layout(LauncherModel *model);
const char *launcher_model_display_layout_label(const LauncherModel *model);
int launcher_model_ws_cells_delta(LauncherModel *model, int delta);
const char *launcher_model_ws_cells_label(const LauncherModel *model);
int launcher_model_cycle_freq(LauncherModel *model);
void launcher_model_volume_delta(LauncherModel *model, int delta);
int launcher_model_cycle_window_size(LauncherModel *model);
const char *launcher_model_window_size_label(const LauncherModel *model);
int launcher_model_renderer_count(const LauncherModel *model);
int launcher_model_renderer_offered(const LauncherModel *model);
const char *launcher_model_renderer_id(const LauncherModel *model);
void launcher_model_set_renderer_id(LauncherModel *model, const char *id);
void launcher_model_set_renderer(LauncherModel *model, int index);
void launcher_model_toggle_renderer(LauncherModel *model);
void launcher_model_apply_renderer_settings(LauncherModel *model);
const char *launcher_model_renderer_label_at(const LauncherModel *model, int index);
const char *launcher_model_renderer_label(const LauncherModel *model);
const char *launcher_model_renderer_note(const LauncherModel *model);
void launcher_model_set_vsync(LauncherModel *model, int mode);
void launcher_model_cycle_vsync(LauncherModel *model);
void launcher_model_toggle_vsync(LauncherModel *model);
const char *launcher_model_vsync_label(const LauncherModel *model);
// The display name (else the id) of the first enabled mod feature that forces vsync off,
// in a 128-byte process-wide buffer; null when there is none.
const char *launcher_model_vsync_forced_off_by(const LauncherModel *model);
void launcher_model_cycle_supersampling(LauncherModel *model);
const char *launcher_model_supersampling_label(const LauncherModel *model);
void launcher_model_toggle_automatic_quality(LauncherModel *model);
int launcher_model_render_pipeline_offered(const LauncherModel *model);
int launcher_model_render_pipeline_children_enabled(const LauncherModel *model);
int launcher_model_internal_resolution_offered(const LauncherModel *model);
int launcher_model_internal_resolution_count(const LauncherModel *model);
const char *launcher_model_internal_resolution_label_at(const LauncherModel *model, int index);
int launcher_model_internal_resolution_index(const LauncherModel *model);
const char *launcher_model_internal_resolution_label(const LauncherModel *model);
void launcher_model_set_internal_resolution(LauncherModel *model, int index);
const char *launcher_model_internal_resolution_note(const LauncherModel *model);
void launcher_model_apply_internal_resolution_settings(LauncherModel *model);
void launcher_model_cycle_aa(LauncherModel *model);
const char *launcher_model_aa_label(const LauncherModel *model);
int launcher_model_normalize_texture_filter(const LauncherModel *model, int value);
int launcher_model_toggle_texture_filter(LauncherModel *model);
const char *launcher_model_texture_filter_label(const LauncherModel *model);
void launcher_model_cycle_fmv_filter(LauncherModel *model);
const char *launcher_model_fmv_filter_label(const LauncherModel *model);
void launcher_model_set_shader_path(LauncherModel *model, const char *path);
void launcher_model_clear_shader_path(LauncherModel *model);
int launcher_model_screen_kind_count(const LauncherModel *model);
const char *launcher_model_screen_kind_name(const LauncherModel *model, int index);
int launcher_model_cycle_screen_kind(LauncherModel *model);
void launcher_model_set_screen_kind(LauncherModel *model, int kind);
const char *launcher_model_screen_kind_label(const LauncherModel *model);
void launcher_model_toggle_scanlines(LauncherModel *model);
void launcher_model_set_scanline_strength_pct(LauncherModel *model, int percent);
int launcher_model_scanline_strength_pct(const LauncherModel *model);
void launcher_model_toggle_frame_interp(LauncherModel *model);
void launcher_model_cycle_interp_fps(LauncherModel *model);
const char *launcher_model_interp_fps_label(const LauncherModel *model);
void launcher_model_toggle_spu_hq(LauncherModel *model);
void launcher_model_toggle_rewind_enabled(LauncherModel *model);
void launcher_model_cycle_rewind_depth(LauncherModel *model);
const char *launcher_model_rewind_depth_label(const LauncherModel *model);
void launcher_model_cycle_rewind_interval(LauncherModel *model);
const char *launcher_model_rewind_interval_label(const LauncherModel *model);
void launcher_model_toggle_skip_fmv(LauncherModel *model);
int launcher_model_toggle_turbo_loads(LauncherModel *model);
void launcher_model_cycle_language(LauncherModel *model);
const char *launcher_model_language_label(const LauncherModel *model);
int launcher_model_cycle_deadzone_pct(LauncherModel *model);
const char *launcher_model_deadzone_pct_label(const LauncherModel *model);
void launcher_model_toggle_zapper_mouse(LauncherModel *model);
void launcher_model_toggle_zapper_crosshair(LauncherModel *model);
int launcher_model_record_replay_available(const LauncherModel *model);
const char *launcher_model_record_replay_tooltip(const LauncherModel *model);
void launcher_model_toggle_record_replay(LauncherModel *model);

// Start-from list accessors.
int launcher_model_start_from_available(const LauncherModel *model);
void launcher_model_set_start_entries(LauncherModel *model, const LauncherStartEntry *entries, int count,
                                      const void *context16);
int launcher_model_start_count(const LauncherModel *model);
const LauncherStartEntry *launcher_model_start_entry(const LauncherModel *model, int index);
int launcher_model_start_selected(const LauncherModel *model);
void launcher_model_start_sync(LauncherModel *model);
int launcher_model_start_handover(const LauncherModel *model, int *out_slot, const char **out_path);

// Applies `cycle` to a process-wide scratch copy of the model until its label repeats (at
// most 64 labels) and calls visit with each distinct label; the real model never changes.
// Returns the number of labels visited (0 when any argument is null).
typedef void (*LauncherModelCycleFn)(LauncherModel *model);
typedef const char *(*LauncherModelLabelFn)(const LauncherModel *model);
int launcher_model_each_cycle_label(const LauncherModel *model, LauncherModelCycleFn cycle, LauncherModelLabelFn label,
                                    void (*visit)(const char *label, void *user), void *user);

// ---- Players, multitap, tabs and fixed controllers ----
int launcher_model_visible_player_count(const LauncherModel *model);
int launcher_model_player_tabs(const LauncherModel *model);
int launcher_model_controller_port(const LauncherModel *model, int tab);
int launcher_model_player_tab(const LauncherModel *model);
void launcher_model_set_player_tab(LauncherModel *model, int tab);
const VorelLauncherCFixedController *launcher_model_fixed_controller(const LauncherModel *model, int port);
int launcher_model_dashboard_tabbed(const LauncherModel *model);
int launcher_model_card_tabs(const LauncherModel *model);
int launcher_model_card_tab(const LauncherModel *model);
void launcher_model_set_card_tab(LauncherModel *model, int tab);
int launcher_model_multitap_available(const LauncherModel *model);
int launcher_model_multitap_enabled(const LauncherModel *model);
void launcher_model_toggle_multitap(LauncherModel *model);
int launcher_model_multitap_analog_available(const LauncherModel *model);
int launcher_model_multitap_analog_enabled(const LauncherModel *model);
void launcher_model_toggle_multitap_analog(LauncherModel *model);
int launcher_model_virtual_stylus_available(const LauncherModel *model);
int launcher_model_virtual_stylus_enabled(const LauncherModel *model);
void launcher_model_toggle_virtual_stylus(LauncherModel *model);
// Seats of a new online room (2..8); lan 1 for rooms on the local network.
int launcher_model_netplay_room_max_players(const LauncherModel *model, int lan);
// Exchanges every per-seat item of seats 0 and 1 (sources, pad modes, deadzones, pads).
void swap_seats_0_1(LauncherModel *model);

// ---- Player input sources and binding capture ----
void launcher_model_set_source(LauncherModel *model, int player, int kind, int pad_instance, const char *name,
                               const char *guid);
void launcher_model_set_primary_source(LauncherModel *model, int kind, int pad_instance, const char *name,
                                       const char *guid);
void launcher_model_cycle_player_src(LauncherModel *model, int player);
void launcher_model_set_pad_mode(LauncherModel *model, int player, int mode);
int launcher_model_negcon_mode_available(const LauncherModel *model);
int launcher_model_mouse_source_available(const LauncherModel *model);
int launcher_model_guncon_source_available(const LauncherModel *model);
int launcher_model_source_is_pointer(int kind);
// Bindable buttons of a player's controller type, 0..24 (12 without a profile).
int launcher_model_active_button_count(const LauncherModel *model, int player);
void launcher_model_deadzone_delta(LauncherModel *model, int player, int delta);
void launcher_model_set_deadzone(LauncherModel *model, int player, int percent);
int launcher_model_mouse_pair_available(const LauncherModel *model);
int launcher_model_mouse_pair_port(const LauncherModel *model);
int launcher_model_mouse_pair_pad_seat(const LauncherModel *model);
void launcher_model_set_mouse_pair_port(LauncherModel *model, int port);
void launcher_model_set_mouse_source(LauncherModel *model, int pointer_on);
void launcher_model_set_mouse_sensitivity(LauncherModel *model, float value);
void launcher_model_toggle_mouse_invert_x(LauncherModel *model);
void launcher_model_toggle_mouse_invert_y(LauncherModel *model);
void launcher_model_set_mouse_bind(LauncherModel *model, int mouse_button, int game_button);
void launcher_model_set_gyro_sensitivity(LauncherModel *model, float value);
void launcher_model_request_skip_toggle(LauncherModel *model);
void launcher_model_skip_confirm(LauncherModel *model);
void launcher_model_skip_cancel(LauncherModel *model);
void launcher_model_begin_capture(LauncherModel *model, int button);
void launcher_model_begin_capture_slot(LauncherModel *model, int button, int slot);
void launcher_model_begin_pad_capture(LauncherModel *model, int button);
void launcher_model_begin_map_all(LauncherModel *model);
void launcher_model_map_all_advance(LauncherModel *model);
// The button index that map-all step `step` (0..23) captures; -1 outside.
int launcher_model_map_all_button(int step);
void launcher_model_begin_assist_capture(LauncherModel *model, int action, int pad);
void launcher_model_set_captured_key(LauncherModel *model, int code);
void launcher_model_set_captured_pad(LauncherModel *model, int code);
int launcher_model_assist_pad_button_capture_binding(const LauncherModel *model, int action, int button);
void launcher_model_cancel_capture(LauncherModel *model);
void launcher_model_begin_hk_capture(LauncherModel *model, int hotkey);
void launcher_model_cancel_hk_capture(LauncherModel *model);
void launcher_model_begin_camera_capture(LauncherModel *model, int action);
void launcher_model_cancel_camera_capture(LauncherModel *model);
void launcher_model_reset_player_bindings(LauncherModel *model, int player);
void launcher_model_reset_assist_bindings(LauncherModel *model);

// Labels.
const char *launcher_model_player_src_label(const LauncherModel *model, int player);
const char *launcher_button_name(int index);
const char *launcher_hotkey_name(int index);
const char *launcher_view_name(int index);
const char *launcher_model_scale_label(const LauncherModel *model);
const char *launcher_model_freq_label(const LauncherModel *model);
// The message for a refused online start code, or null for unknown codes.
const char *launcher_model_relay_error_text(const char *code, int relay_via_ice);

// ---- The picked image: identification, loading, discs, BIOS and the PLAY test ----
#include "launcher/launcher_model_rom.h"
