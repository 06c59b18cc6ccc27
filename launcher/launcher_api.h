// The launcher library's outward contract: the game description a host fills
// (`LauncherGameInfo`), the settings record it hands over for editing
// (`LauncherHostSettings`), the host tables the description points at, and the
// `vorel_launcher_*` entry points.
//
// A host fills a `LauncherGameInfo` and a `LauncherHostSettings`, then calls
// `vorel_launcher_run_window`. The launcher only reads the description; it edits a copy
// of the settings record and writes the copy back when the run commits. In the
// description a text is a pointer to zero-terminated UTF-8 (null allowed), a flag is a
// 32-bit integer where nonzero means yes, and a count is a 32-bit signed integer unless
// its comment says otherwise. Every callback receives the user data named beside it.
// Records and tables here are plain data laid out exactly as listed; hosts and the
// launcher compile against this one header.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mods/nes/mod_launcher_provider.h"
#include "netplay/netplay_launcher_types.h"

struct LauncherModel;
struct LauncherHostSettings;

// One row of the host's table of known dumps (read only).
struct LauncherKnownDump {
  const char *label;       // the dump's name
  const char *sha256_hex;  // hex texts compare without regard to ASCII case
  const char *sha1_hex;
  const char *crc32_hex;
  int32_t accepted;  // nonzero: the build runs from this dump
  const char *note;
};

// One disc of the description's disc set (read only).
struct LauncherDiscEntry {
  int32_t number;  // 0 or less: index + 1
  const char *label;
  const char *suggested_path;
};

// The host's record for a controller it fixes on one port.
struct VorelLauncherCFixedController {
  int32_t port;                // the controller port
  const char *device_name;     // the card's heading
  const char *note;            // a muted line, or null
  const char *description;     // a wrapped paragraph, or null
  const char *choice_caption;  // a muted line above the device choice, or null
  const char *const *choice_labels;
  int32_t choice_count;
  int32_t *choice;  // the host's chosen entry (written by the card)
  void *test_user;
  // operation 0 reads the state, 1 starts the microphone test, 2 stops it.
  int (*test)(void *user, int operation, int choice, int *status);
  int32_t *gain;  // microphone boost in dB 0..30, or null
};

// Filled by the host's card reader; zeroed by the caller (24 bytes).
struct LauncherMemcardInfo {
  int32_t verdict;  // nonzero: a usable card
  uint8_t unread[4];
  uint8_t block_used[15];  // flag n nonzero: block n+1 in use
  uint8_t unread_tail;
};
static_assert(sizeof(LauncherMemcardInfo) == 24);

// A host-managed card's status (172 bytes).
struct LauncherHostCardStatus {
  int32_t ok;  // stored as 0 or 1
  int32_t total_blocks;
  int32_t used_blocks;
  char message[160];  // shown under the card; its last byte is forced to 0
};
static_assert(sizeof(LauncherHostCardStatus) == 172);

// The host's table for host-managed memory cards.
struct LauncherHostCardService {
  const void *card_descriptors;  // one entry per card; must be non-null for the service to count
  int32_t card_count;            // 1 or 2; any other value offers no card
  void *user;
  // 0: the host accepts path as the card of slot; nonzero: refused, reason in message (256).
  int (*set_path)(void *user, int slot, const char *path, char *message, size_t message_size);
  int (*create)(void *user, int slot, const char *path, char *message, size_t message_size);
  int32_t switchable;  // nonzero: each card can be switched on and off
  int (*inspect)(void *user, int slot, const char *path, LauncherHostCardStatus *status);
};

// Filled by the host's Transfer Pak check; zeroed by the caller.
struct LauncherTpakInfo {
  int32_t cart_kind;
  char cart_title[96];
  char cart_code[32];
  char cart_region[16];
  int32_t cart_flags;
  int32_t cart_refused;  // nonzero: this cartridge cannot be used
  int32_t save_refused;  // nonzero: this save cannot be used with the cartridge
  char message[192];     // the reason shown to the player
};
static_assert(sizeof(LauncherTpakInfo) == 4 + 96 + 32 + 16 + 4 + 4 + 4 + 192);

// Filled by the description's disc check; zeroed by the launcher.
struct LauncherDiscCheck {
  char serial[16];
  char region[8];
  int32_t serial_known;
  int32_t status;
  int32_t host_value_a;  // kept in the model
  int32_t netplay_ready;
  char fingerprint[65];
  char netplay_note[163];
  int32_t host_value_b;  // kept in the model
  int32_t quit_request;  // nonzero: the whole program is to quit
  int32_t serial_check;
  char expected_serial[96];
};
static_assert(sizeof(LauncherDiscCheck) == 376);

// Filled by the description's BIOS check; zeroed by the launcher.
struct LauncherBiosCheck {
  int32_t ok;
  int32_t host_flag;
  char message[160];
  int32_t needs_regen;
  int32_t builtin;
};
static_assert(sizeof(LauncherBiosCheck) == 176);

// A host table for online rooms whose players share one cartridge library (and battery
// saves). Optional slots may be null.
struct LauncherRoomCartridges {
  void *user;  // passed to every callback
  int32_t cartridge_count;
  // Cartridge `index`: its name (96 bytes) and path (4096 bytes); nonzero when it exists.
  int (*get)(void *user, int index, char *name, size_t name_size, char *path, size_t path_size, int *verified);
  int (*set_path)(void *user, int index, const char *path);
  // Nonzero when the file at path is the room's cartridge `index`.
  int (*check)(void *user, int index, const char *path);
  int (*selected_index)(void *user);     // 1-based index of the player's own game, 0 none
  int (*select)(void *user, int index);  // 0 none
  const char *(*save_path)(void *user);
  int (*set_save_path)(void *user, const char *path);
  int (*ready)(void *user, int query);                        // nonzero when the cartridges are ready
  int (*launch_gate)(void *user, LauncherModel *model);       // nonzero: PLAY may go on in a room
  const char *(*status_text)(void *user);                     // optional
  const char *(*error_text)(void *user);                      // the sentence for a refused file
  int (*busy)(void *user);                                    // optional; disables the controls
  const char *note;                                           // optional
  int32_t tabbed;                                             // Transfer Pak mode: a tab of the room panel
  const char *(*summary)(void *user);                         // optional; one text for the game and save
  int (*import_save)(void *user, const char *path);           // battery-save import
  int (*import_game_and_save)(void *user, const char *path);  // combined entry, optional
  int32_t in_lobby_check;  // nonzero: set_view asks the lobby whether the player is in a room
};

// Progress callback handed to the host's prepare jobs (fraction below 0: indeterminate).
typedef void (*LauncherJobProgress)(void *job, float fraction, const char *text);

// The game description. Fields in record order.
struct LauncherGameInfo {
  const char *title;  // "Unknown Game" in the model when null
  const char *subtitle;
  uint32_t rom_crc32;
  int32_t has_rom_crc32;
  const uint8_t *rom_sha256;  // rom_sha256_count digests of 32 bytes, back to back
  uint64_t rom_sha256_count;
  const char *const *rom_sha1_hex;  // rom_sha1_count texts
  uint64_t rom_sha1_count;
  int32_t widescreen_offered;
  int32_t players;  // 0 means 2, else 1..8
  int32_t msu1_offered;
  const char *msu1_note;
  const char *msu1_patch_path;
  const char *native_save_path;
  const char *system_name;    // chooses the system profile
  const char *system_key;     // theme and binding-store key
  const char *settings_path;  // its folder is the model's user_dir
  const char *bindings_path;
  int32_t pad_modes_offered;
  int32_t analog_offered;
  int32_t default_pad_mode;   // 0..2
  int32_t fixed_controllers;  // no player tabs
  uint32_t aspect_mask;       // bit 1 16:9, bit 2 21:9
  int32_t window_size_offered;
  int32_t renderer_offered;
  int32_t supersampling_offered;
  int32_t anti_aliasing_offered;
  int32_t texture_filter_offered;
  int32_t screen_kind_offered;
  int32_t interp_offered;
  int32_t spu_hq_offered;
  int32_t skip_fmv_offered;
  int32_t turbo_loads_offered;
  int32_t bios_needed;
  int32_t deadzone_offered;
  const char *media_word;  // "ROM" when null
  const char *const *languages;
  int32_t language_count;
  int (*disc_verify_fn)(const char *image_path, LauncherDiscCheck *check);
  int (*card_reader_fn)(const char *card_path, LauncherMemcardInfo *info);
  const char *boxart_path;  // "assets/img/boxart.tga" when null or empty
  const char *const *view_modes;
  int32_t view_mode_count;
  int32_t aspect_experimental;
  const char *audio_note;
  uint32_t audio_flags;  // read by the audio panel
  const char *const *renderer_labels;
  int32_t renderer_count;  // 0: the two built-in renderers
  const char *const *renderer_ids;
  const char *renderer_note;
  int32_t pak_port_count;  // clamped to 0..4
  int (*tpak_inspect_fn)(const char *cart_path, const char *save_path, LauncherTpakInfo *info);
  int32_t controller_option_offered;  // read by the controller page
  int32_t mouse_options_offered;
  int32_t integer_scale_offered;
  int32_t hdpack_offered;
  const char *password_text_path;
  const char *password_sidecar_path;
  const char *password_label;  // read by the save row
  const char *password_hint;   // read by the save row
  int32_t password_file_size;
  int32_t password_offset;
  int32_t zapper_offered;
  int32_t solar_offered;
  int32_t adaptive_view_offered;
  int32_t lobby_available;  // both this and netplay_callbacks must be set
  const VorelLauncherCNetplayCallbacks *netplay_callbacks;
  int32_t return_to_lobby;      // reopen on the online screens
  const char *return_message;   // shown after an online match
  const char *resume_endpoint;  // LAN room endpoint to rejoin, when known
  int32_t setup_on_start;
  int (*bios_check_fn)(const char *bios_path, LauncherBiosCheck *check);
  int (*prepare_disc_fn)(const char *image_path, char *result, int result_size, char *error, int error_size);
  const char *prepare_disc_status;
  const char *prepare_disc_done;
  const char *rom_cache_path;  // "rom.cfg" when empty
  void (*remember_paths_fn)(void *user, const char *rom_path, const char *bios_path);
  void *remember_user;
  const VorelLauncherCModProvider *mod_provider;
  int32_t gyro_offered;
  int32_t sharp_filter_offered;
  int32_t affine_filter_offered;
  const char *const *display_layouts;
  int32_t display_layout_count;
  int32_t prepare_required;
  int32_t prepare_then_build;
  int32_t restart_after_build;
  int32_t toolchain_offered;
  int (*prepare_disc_progress_fn)(const char *image_path, char *result, int result_size, char *error, int error_size,
                                  LauncherJobProgress progress, void *job);
  int (*rebuild_fn)(const char *image_path, char *result, int result_size, char *error, int error_size,
                    LauncherJobProgress progress, void *job);
  int (*toolchain_ready_fn)(void);
  int (*toolchain_ensure_fn)(int mode, const char *arg, char *error, int error_size, LauncherJobProgress progress,
                             void *job);
  int (*pgo_optimize_fn)(const char *image_path, char *result, int result_size, char *error, int error_size,
                         LauncherJobProgress progress, void *job);
  int (*fmv_timing_fn)(const char *image_path, char *result, int result_size, char *error, int error_size,
                       LauncherJobProgress progress, void *job);
  const char *rebuild_status;
  const char *rebuild_done;
  const char *pgo_status;
  const char *pgo_done;
  const char *fmv_timing_status;
  const char *fmv_timing_done;
  int32_t rewind_offered;
  int32_t vsync_offered;
  int32_t setup_offered;
  int (*toolchain_update_fn)(char *installed, char *latest);  // two 64-byte buffers
  const char *(*toolchain_status_fn)(void);
  const char *aspect_note;               // the aspect row's label; "Aspect ratio" when empty
  const char *aspect_note_b;             // its tooltip
  const LauncherHostSettings *defaults;  // enables restoring defaults
  int32_t assist_tools;
  const char *assist_hint;
  const char *main_text;       // read by the screens' main draw
  int32_t host_owns_bindings;  // the host keeps bindings in the settings record
  const char *const *assist_action_names;
  int32_t assist_count;  // clamped 0..16
  int32_t identity_offered;
  const char *identity_text;
  int32_t shader_offered;
  int32_t fmv_filter_offered;
  const int32_t *assist_default_keys;  // assist_count codes
  const int32_t *assist_default_pads;  // assist_count codes
  int32_t min_visible_players;         // 0 or less: 2
  int32_t max_visible_players;         // 0 or less: 2
  int32_t rom_patch_offered;
  const char *rom_patch_label;
  const char *rom_patch_expected_name;
  const char *rom_patch_expected_sha1;
  const LauncherDiscEntry *discs;
  int32_t disc_count;
  const char *icon_path;
  void (*remember_discs_fn)(void *user, const char *const *paths, int count, const char *bios_path);
  int32_t virtual_stylus_offered;
  // (image path, SBI path, output path buffer of 512, error buffer of 640)
  int (*sbi_convert_fn)(const char *image_path, const char *sbi_path, char *out_path, char *error);
  int32_t frame_blend_offered;
  int32_t run_ahead_offered;
  int32_t display_aspect_offered;
  int32_t in_game;  // opened over a running game
  int32_t open_launcher_hotkey_offered;
  int32_t scanlines_offered;
  const char *const *lobby_titles;
  int32_t lobby_title_count;  // 0..16
  const char *const *rom_patterns;
  int32_t rom_pattern_count;
  const char *rom_file_label;
  const char *bios_label;
  const char *const *bios_patterns;
  int32_t bios_pattern_count;
  const char *bios_short_name;
  int (*bios_verify_fn)(void *user, const char *bios_path, const char *image_path, LauncherBiosCheck *check);
  void *bios_verify_user;
  int32_t paths_kept_by_host;  // no rom.cfg, disc.cfg, bios.cfg or ROM cache
  const char *const *internal_resolution_labels;
  const int32_t *internal_resolution_values;
  int32_t internal_resolution_count;
  const char *internal_resolution_note;
  int32_t render_pipeline_offered;
  void (*lobby_visibility_fn)(int visible);  // 1 entering the online views, 0 at the dashboard
  int (*bios_prepare_fn)(const char *bios_path, char *error, int error_size, LauncherJobProgress progress, void *job);
  const char *bios_prepare_title;
  const char *bios_prepare_note;
  const char *bios_prepare_button;
  const char *bios_prepare_status;
  const char *bios_prepare_done;
  void *bios_prepare_user;
  int32_t assist_chord_slot;  // 1-based action bound to a set of pad buttons
  const char *const *texture_filter_labels;
  const int32_t *texture_filter_values;
  int32_t texture_filter_count;
  const LauncherKnownDump *known_dumps;
  int32_t known_dump_count;
  const char *rom_note;
  int (*rom_describe_fn)(void *user, const uint8_t *data, size_t size, char *text, int text_size);
  void *rom_describe_user;
  int32_t assist_columns;  // 1..1000, else 1
  int32_t rom_path_fixed;
  const char *rom_path_fixed_note;
  int32_t save_import_locked;
  int32_t extra_display_flag;
  const void *card_api;       // memory-card manager of other consoles
  int32_t vsync_vrr_offered;  // vsync mode 4 allowed
  int32_t render_pipeline_offered_b;
  int32_t card_slot_limit;  // 0 or less: no limit
  const char *(*native_save_path_fn)(void *user, const char *rom_path);
  void *native_save_user;
  // (user, path, data out, size out, error buffer of 1024, its size)
  int (*rom_read_fn)(void *user, const char *path, uint8_t **data, size_t *size, char *error, int error_size);
  void (*rom_free_fn)(void *user, uint8_t *data);
  void *rom_read_user;
  int32_t ps1_mouse_offered;
  int32_t guncon_offered;
  int32_t negcon_offered;
  int32_t automatic_quality_offered;
  int32_t replay_recording_offered;
  const char *replay_recording_tooltip;
  const char *cover_url_template;  // https URL with a "{serial}" token
  int32_t assist_fixed_offered;    // every assist key is fixed
  int32_t screenshot_hotkey_offered;
  int (*rom_selected_fn)(const char *path);
  int32_t mouse_bindings_allowed;
  int32_t display_refresh_hz;  // 0 or less: unknown
  int32_t tpak_offered;
  uint8_t port_mask;  // bit n: controller port n gets a player tab
  const VorelLauncherCFixedController *fixed_controller_info;
  uint32_t assist_fixed_mask;
  LauncherRoomCartridges *room_cartridges;
  uint64_t native_save_size;  // bytes, 0 any
  LauncherHostCardService *host_card_service;
  // Reads a disc image's serial into serial (size bytes); nonzero when it found one. The cover
  // download asks it for the first disc's serial while a later disc is chosen.
  int (*serial_reader)(const char *image_path, char *serial, size_t size);
  // The controller page ends after the source, pak, mouse and motion boxes (the host edits its
  // bindings elsewhere).
  int32_t hide_binding_editor;
  // Why the launcher opened although the host was asked to start the game (null or "": none);
  // the game panel shows it while no cartridge that reads is chosen.
  const char *start_note;
};

// The settings record the launcher edits (32-bit signed integers unless stated).
struct LauncherHostSettings {
  int32_t output_method;  // 0 "SDL", 1 "SDL-Software", 2 "OpenGL"
  int32_t window_scale;   // 1..6
  int32_t fullscreen;     // 0 off, 1 borderless, 2 exclusive
  int32_t ignore_aspect;
  int32_t linear_filter;
  int32_t widescreen;
  int32_t audio_enabled;
  int32_t audio_rate;      // Hz
  int32_t volume;          // 0..100
  int32_t source_kind[8];  // 0 None, 1 Keyboard, 2 Gamepad, 3 PS1 Mouse, 4 GunCon
  int32_t deadzone[8];     // percent
  int32_t skip_launcher;
  int32_t msu1_enabled;
  char msu1_dir[512];
  int32_t pad_mode[8];
  int32_t aspect;  // aspect or view-mode index
  int32_t window_width;
  int32_t renderer_index;
  int32_t supersampling;
  int32_t anti_aliasing;
  int32_t texture_filter;
  int32_t screen_kind;
  int32_t frame_interp;
  int32_t interp_fps;
  int32_t spu_hq;
  int32_t skip_fmv;
  int32_t turbo_loads;
  int32_t language;
  char bios_path[512];
  char memcard_path[2][512];
  int32_t memcard_enabled[2];
  int32_t host_card_enabled[2];
  char audio_device[128];  // empty: the system default
  char tpak_rom_path[4][512];
  char tpak_save_path[4][512];
  int32_t tpak_state[4];   // 1 on, -1 off, 0 follows the cartridge path
  int32_t pointer_source;  // mouse input on
  float mouse_sensitivity;
  int32_t mouse_invert_x;
  int32_t mouse_invert_y;
  int32_t mouse_binds[3];  // game-button index per mouse button, -1 none
  int32_t integer_scale;
  int32_t hdpack_enabled;
  char hdpack_dir[512];
  int32_t ws_cells;
  int32_t adaptive_view;
  char netplay_name[64];
  VorelLauncherCNetplayLaunch launch_record;  // zeroed at init and after a run without play
  char source_pad_guid[8][40];
  float gyro_sensitivity;  // 0.25..4
  int32_t sharp_filter;
  int32_t affine_filter;
  char solar_zip[16];
  char solar_country[8];
  int32_t solar_source;       // 0 live reading, 1 fixed level
  int32_t solar_manual_step;  // 0..8
  int32_t solar_full_sun;     // 300..1200
  int32_t display_layout;
  int32_t multitap;
  int32_t multitap_analog;
  int32_t host_key_bindings[8][24];
  int32_t host_pad_bindings[8][24];
  int32_t visible_players;
  int32_t assist_keys[16];
  int32_t assist_pads[16];
  char online_name[64];
  int32_t rewind_depth;     // 50, 100, 150 or 200
  int32_t rewind_interval;  // 1, 4, 8, 12, 15 or 30
  char shader_path[512];
  int32_t fmv_filter;
  int32_t vsync;  // 1 on, 2 off, 3 adaptive, 4 VRR
  int32_t rom_patch_enabled;
  char rom_patch_path[512];
  char rom_patch_source[512];
  char rom_patch_sha1[41];
  char rom_patch_crc[9];
  int32_t rewind_enabled;
  int32_t disc_number;     // selected disc, 1-based
  int32_t virtual_stylus;  // negative off, 0 or more on
  int32_t frame_blend;
  int32_t run_ahead;  // 0..4
  char renderer_id[64];
  int32_t source_pad_slot[8];  // controller instance + 1
  int32_t scanlines;
  int32_t scanline_strength;  // 1..100
  int32_t lobby_title_index;
  int32_t internal_resolution;
  int32_t zapper_mouse_setting;      // 1 on, -1 off, 0 not set (read as on)
  int32_t zapper_crosshair_setting;  // 1 on, -1 off, 0 not set (read as on)
  int32_t render_pipeline;
  int32_t render_pipeline_opts[2];  // present thread, smooth motion
  int32_t controller_option;        // reduced to 0 or 1 at init
  int32_t automatic_quality;
  int32_t record_replay;  // the last field; kept when defaults are restored
};
static_assert(offsetof(LauncherHostSettings, launch_record) % 4 == 0);
static_assert(offsetof(LauncherHostSettings, rewind_enabled) == offsetof(LauncherHostSettings, rom_patch_crc) + 9 + 2,
              "the patch texts are followed by two bytes of padding");
static_assert(offsetof(LauncherHostSettings, record_replay) + 4 == sizeof(LauncherHostSettings),
              "record_replay is the last field");

// A registered file-path text option of a mod (see vorel_launcher_register_mod_text_path_v1).
struct VorelLauncherCModTextPath {
  char description[128];  // filter description for the picker
  int32_t pattern_count;  // 0..8
  char patterns[8][64];   // the first pattern_count entries non-empty
};
static_assert(sizeof(VorelLauncherCModTextPath) == 128 + 4 + 8 * 64);

// ---- Entry points ----

// Runs the launcher window until the player plays, quits or closes it. Returns 0 play, 1
// closed or quit, 2 window not opened (or the file-picker self-test ran), 3 play after
// restarting (see vorel_launcher_relaunch_exe), 4 exit requested by the host's disc check.
// settings is read at the start and overwritten on commit (may be null); game may be null;
// out_rom receives the ROM to play. One call at a time, on the host's main thread.
int vorel_launcher_run_window(const char *title, LauncherHostSettings *settings, const LauncherGameInfo *game,
                              const char *assets_base, const char *rom_path, char *out_rom, size_t out_rom_size);
// The loading screen's host callback, called once a frame: cancel is nonzero once the
// player asked to cancel or closed the window (it never clears); message is a zeroed buffer
// of message_size (256) bytes the host may fill with a status line. 0 keeps the screen up;
// any other value ends it and becomes vorel_launcher_run_loading's result.
typedef int (*VorelLauncherLoadingPoll)(void *user, int cancel, char *message, size_t message_size);
// Shows a small start-up window (760 x 540) while the host prepares the game: the game's
// box art, title as the headline (null: "Nintendo 64"), the host's status line ("Starting
// game..." when empty), an endless progress bar and a Cancel button. Only the host ends it,
// through poll. Returns poll's final value; -1 when poll is null (nothing is shown) or the
// window could not be opened (poll is then still called, with cancel set, every 16 ms until
// it answers). ZOD_LOADING_SCRIPT runs a UI script over it (its end or "quit" cancels).
// Opens and closes its own window, ImGui context and backends; main thread only.
int vorel_launcher_run_loading(const char *title, const LauncherGameInfo *game, const char *assets_dir,
                               VorelLauncherLoadingPoll poll, void *user);
// Nonzero keeps SDL initialised when the launcher window closes.
void vorel_launcher_set_preserve_sdl(int preserve);
void vorel_launcher_set_window_hidden(int hidden);
// 1 and the relaunch program's path in buf when one is stored; 0 otherwise.
int vorel_launcher_relaunch_exe(char *buf, size_t size);
// Removes --launcher (1), --no-launcher / --skip-launcher (2) from argv in place; 0 none.
int vorel_launcher_parse_cli_args(int *argc, char **argv);
int vorel_launcher_cli_should_skip(int mode, int skip_setting);
// The cartridge remembered in the remembered-path file `name` ("rom.cfg" or a path to one),
// looked up as the model's init does (the name itself, then beside the executable): 1 with its
// path in out when it opens; 2 with the path when it names a file that no longer opens; 0 when
// nothing is remembered (or the path does not fit out).
int vorel_launcher_remembered_rom(const char *name, char *out, size_t out_size);
void vorel_launcher_set_game_version(const char *text);
const char *vorel_launcher_get_game_version(void);

// Registers (record given) or unregisters (record null) a mod text option that holds a
// file path, keyed by (provider, package id, feature id or "" / null, option key). 1 on
// success (unregistering an absent key succeeds); 0 when an argument is refused, 128 keys
// are already registered, or memory runs out. UI thread only.
int vorel_launcher_register_mod_text_path_v1(const VorelLauncherCModProvider *provider, const char *package_id,
                                             const char *feature_id, const char *option_key,
                                             const VorelLauncherCModTextPath *record);
// Clears *out (when given), then 1 and a copy of the registered record when the key is
// registered; 0 otherwise.
int vorel_launcher_get_mod_text_path_v1(const VorelLauncherCModProvider *provider, const char *package_id,
                                        const char *feature_id, const char *option_key, VorelLauncherCModTextPath *out);
// Removes every registration of that provider.
void vorel_launcher_unregister_mod_text_paths(const VorelLauncherCModProvider *provider);
