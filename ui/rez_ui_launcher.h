// The launcher bridge: hands the NES game to the launcher library and takes the player's
// decisions back.
//
// The host calls rez_ui_launcher once before the cartridge is loaded (and again after an
// online match). The bridge describes the game in a LauncherGameInfo, converts the host's
// settings into the launcher's LauncherHostSettings (current values and a defaults copy),
// starts the netplay lobby host, runs the launcher window, copies the edited settings back
// with range clamps, turns an agreed online match into the pending netplay configuration and
// hands back the chosen cartridge path.
//
// The host's own settings record lives above this layer: the host copies the fields the
// launcher edits into a rez_ui_settings and back, and reaches its services through the
// rez_ui_launcher_host record. Every record the launcher points at is a file-level static of
// the bridge that lives for the whole process. Main thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher_api.h"

struct rez_controller_profile; // runtime/rez_session.h
struct rez_host_extras_table;  // runtime/rez_session.h
struct nes_netplay_config;     // netplay/nes_netplay_config.h

inline constexpr int REZ_UI_PLAYERS = 2;
inline constexpr int REZ_UI_PAD_BUTTONS = 8;  // a, b, select, start, up, down, left, right
inline constexpr int REZ_UI_SHORTCUTS = 7;    // 0 disk, 1 menu ... 6 rewind
inline constexpr int REZ_UI_GAME_BUTTONS = 2; // L, R
inline constexpr int REZ_UI_PATH = 1024;      // cartridge path buffers, terminator included

// The host settings the launcher edits, in the host's order and units ("config.ini" keys).
struct rez_ui_settings {
    int32_t window_scale;              // WindowScale: 1..8
    int32_t fullscreen;                // Fullscreen: 0 windowed, 1 desktop, 2 exclusive
    int32_t integer_scale;             // IntegerScale: flag
    int32_t linear_filter;             // LinearFilter: flag
    int32_t sharp_filter;              // SharpFilter: flag
    char shader[512];                  // Shader: "" none
    int32_t vsync;                     // VSync: flag
    int32_t audio_enabled;             // [Audio] Enabled: flag
    int32_t volume;                    // Volume: 0..100
    int32_t skip_launcher;             // SkipLauncher: flag
    int32_t rewind_enabled;            // [Rewind] Enabled: flag
    int32_t rewind_depth;              // [Rewind] Depth: 4..240
    int32_t rewind_interval;           // [Rewind] Interval: 1..60
    char player_name[64];              // [Netplay] PlayerName
    int32_t zapper_mouse;              // [Zapper] Mouse: flag
    int32_t zapper_crosshair;          // [Zapper] Crosshair: flag
    int32_t hd_pack_enabled;           // HdPackEnabled: flag
    char hd_pack_dir[512];             // HdPackDir
    char fds_bios[512];                // [FDS] Bios
    int32_t source[REZ_UI_PLAYERS];    // PlayerNSource: 0 none, 1 keyboard, 2 controller
    char device[REZ_UI_PLAYERS][40];   // PlayerNDevice: controller identity, "" any
    int32_t dead_zone[REZ_UI_PLAYERS]; // PlayerNDeadzone: 0..100
    // Binding codes (scancodes; controller codes of the host), host button order.
    int32_t button_key[REZ_UI_PLAYERS][REZ_UI_PAD_BUTTONS];
    int32_t button_pad[REZ_UI_PLAYERS][REZ_UI_PAD_BUTTONS];
    int32_t shortcut_key[REZ_UI_SHORTCUTS];
    int32_t shortcut_pad[REZ_UI_SHORTCUTS];
    int32_t game_key[REZ_UI_PLAYERS][REZ_UI_GAME_BUTTONS];
    int32_t game_pad[REZ_UI_PLAYERS][REZ_UI_GAME_BUTTONS];
};

// The disk-BIOS hand-off record the host passes (user data of rez_ui_bios_verify).
struct rez_ui_bios_lookup {
    const char *bios_path; // the BIOS path given for this run ("" or null: none)
    const char *candidate; // a candidate path; the bridge clears it in its copy
    uint32_t reserved;     // zero
    uint32_t expected_crc; // CRC-32 the BIOS must have; 0 when the game needs none
};

// The host's services. Null entries take the defaults named beside them.
struct rez_ui_launcher_host {
    // The default settings with the controller profile (may be null) applied. Default: zeros.
    void (*defaults)(rez_ui_settings *out, const rez_controller_profile *profile);
    const char *(*shortcut_label)(int index);    // default ""
    const char *(*game_button_label)(int index); // default "Game L", "Game R"
    int (*shader_available)(void);               // default 0
    // Wraps the mod provider for the diagnostics log. Default: the provider itself.
    const VorelLauncherCModProvider *(*wrap_provider)(const VorelLauncherCModProvider *provider);
    void (*note)(const char *text); // diagnostics note; default: nothing
    // The launcher window (vorel_launcher_run_window). Default: answers 2 (no window).
    int (*run_window)(const char *title, LauncherHostSettings *settings, const LauncherGameInfo *game,
                      const char *assets_base, const char *rom_path, char *out_rom, size_t out_rom_size);
    void (*preserve_sdl)(int preserve); // default: nothing
    // The program folder (a malloc'd text or null) and its release. Default: none, ".".
    char *(*base_path)(void);
    void (*free_text)(void *text);
    // The netplay lobby host and the pending configuration; the program names the netplay
    // library's (netplay/nes_host_lobby.h, nes_netplay_set_pending_config). Defaults: no lobby
    // (null table), nothing on return, no configuration from a launch (0), nothing stored.
    const VorelLauncherCNetplayCallbacks *(*lobby_init)(const char *game, const char *rom_path);
    void (*lobby_returned)(VorelLauncherCNetplayReturn *back, const char *message);
    int (*config_from_launch)(const VorelLauncherCNetplayLaunch *launch, nes_netplay_config *config);
    void (*set_pending_config)(const nes_netplay_config *config);
};

// Installs the host's services (copied; null restores every default).
void rez_ui_launcher_set_host(const rez_ui_launcher_host *host);

// The accepted SHA-256 of the cartridge image: 64 hexadecimal digits (either case). Anything
// else (null, another length, a non-hex digit) leaves the description without a digest.
// The text is copied; the program sets its build constant before the first run.
void rez_ui_launcher_set_accepted_sha256(const char *hex);

// Runs the launcher. settings is read, then overwritten with the edited values on every
// return (clamped to their ranges); settings_path may be null; extras may be null; *rom_path
// is the caller's cartridge path pointer, which may be replaced by a pointer into the
// bridge's own buffer (valid until the next run changes it); disk is 1 for a disk image;
// bios_lookup may be null. Returns 0 play, 1 the player closed the launcher, 2 any other end.
// A cartridge path that does not fit the launcher's 1,024-byte buffer is never cut: it is
// refused with a message on standard error, the launcher opens without a cartridge and the
// caller's path stays unless the player picks another one.
int rez_ui_launcher(rez_ui_settings *settings, const char *settings_path, const rez_host_extras_table *extras,
                    const char **rom_path, int disk, const rez_ui_bios_lookup *bios_lookup,
                    const VorelLauncherCModProvider *mod_provider);

// Why the next rez_ui_launcher opens although the game was to start without it (null or "":
// nothing to say); the game panel shows it while no cartridge that reads is chosen. Copied,
// and forgotten after that run.
void rez_ui_launcher_set_start_note(const char *text);

// The cartridge the launcher remembers beside the settings file (settings_path may be null):
// 1 with its path in out when it opens, 2 with the path when it no longer opens, 0 when none
// is remembered (vorel_launcher_remembered_rom over "rom.cfg" in that folder).
int rez_ui_launcher_remembered_rom(const char *settings_path, char *out, size_t out_size);

// An online match ended (message may be null): the next rez_ui_launcher asks the lobby host
// to return to the room with that message (at most 95 characters).
void rez_ui_net_returned(const char *message);

// Fills out (cleared first) from settings: the launcher's field table; order lists the count
// shortcut numbers of the assist order (at most 16 assist rows are kept).
void to_launcher(const rez_ui_settings *settings, LauncherHostSettings *out, const int *order, int count);
// Copies the launcher's edits back into settings with the clamps of each field.
void from_launcher(const LauncherHostSettings *in, rez_ui_settings *settings, const int *order, int count);

// The launcher's BIOS check: user is the bridge's lookup copy. Clears status; 0 when user is
// null, else 1 with status filled (ok or builtin nonzero: the BIOS is satisfied).
int rez_ui_bios_verify(void *user, const char *candidate, const char *rom_path, LauncherBiosCheck *status);

// What the last run described (tests and diagnostics read it; valid until the next run).
const LauncherGameInfo *rez_ui_launcher_game_info(void);
