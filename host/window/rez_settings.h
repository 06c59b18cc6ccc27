// The window program's settings record and its file, config.ini.
//
// One process-wide RezSettings lives for the whole window run; the launcher, the in-game
// menu and the window change it and ask for it to be saved. The file is the only persistent
// copy: a tolerant line reader (one message per unreadable value, the field keeps what it
// had) and a writer that always writes the complete file under a temporary name of its own
// and moves it over the old one, so a failed save never leaves a half-written settings file
// and two copies of the program saving at once never share a temporary file.
//
// File format: section lines "[Name]" and key lines "Key = Value"; lines of at most 1023
// characters (longer ones are read in pieces), blanks around lines, keys and values
// removed; empty lines and lines beginning with '#' or ';' are comments; there are no
// comments behind values. Sections and keys compare without regard to case, except the
// prefixes "Keyboard." / "Gamepad." with the word "Player" after them and the "Player1" /
// "Player2" prefix of the [Input] keys. Unknown sections and keys are ignored silently.
//
// All functions run on the main thread.
#pragma once

#include "host/window/rez_input.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

struct rez_controller_profile; // runtime/rez_session.h

inline constexpr int REZ_SETTINGS_PATH_MAX = 1024;

// Bits of RezSettings.zapper_keys.
inline constexpr uint32_t REZ_ZAPPER_KEY_MOUSE = 1u;
inline constexpr uint32_t REZ_ZAPPER_KEY_CROSSHAIR = 2u;

struct RezSettings {
    int32_t window_scale;     // [Display] WindowScale: multiple of the picture, 1..8, default 3
    int32_t fullscreen;       // [Display] Fullscreen: 0 windowed, 1 desktop, 2 exclusive; default 0
    int32_t integer_scale;    // [Display] IntegerScale: flag, default 1
    int32_t linear_filter;    // [Display] LinearFilter: flag, default 0
    int32_t sharp_filter;     // [Display] SharpFilter: flag, default 0 (wins over LinearFilter)
    char shader[512];         // [Display] Shader: preset or shader file, "" none (default)
    int32_t vsync;            // [Display] VSync: flag, default 1
    int32_t audio_enabled;    // [Audio] Enabled: flag, default 1
    int32_t volume;           // [Audio] Volume: percent 0..100, default 100
    int32_t skip_launcher;    // [Launcher] SkipLauncher: flag, default 0
    int32_t rewind_enabled;   // [Rewind] Enabled: flag, default 1
    int32_t rewind_depth;     // [Rewind] Depth: snapshots kept, 4..240, default 100
    int32_t rewind_interval;  // [Rewind] Interval: frames between snapshots, 1..60, default 4
    char player_name[64];     // [Netplay] PlayerName: default ""
    int32_t view_mode;        // [Game] ViewMode: 0..2, default 0
    int32_t zapper_mouse;     // [Zapper] Mouse: flag, default 1
    int32_t zapper_crosshair; // [Zapper] Crosshair: flag, default 1
    uint32_t zapper_keys;     // set by the reader: REZ_ZAPPER_KEY_* of the keys the file held; default 0
    int32_t hd_pack_enabled;  // [Display] HdPackEnabled: flag, default 1
    char hd_pack_dir[512];    // [Display] HdPackDir: default ""
    int16_t fds_mode;         // disk-system mode: -1 the game's own, 0 off, 1 on; default -1 (no key)
    char fds_bios[512];       // [FDS] Bios: default "" (the launcher asks)
    rez_bindings bindings;    // [Input], [Keyboard.*], [Gamepad.*]: rez_bindings_default
    char game_profile[64];    // [Input] GameProfile: id of the profile already applied; default ""
    int32_t synthesis;        // [Audio] Synthesis: 0 legacy (default), 1 band-limited
};

// Lets the game keep its own keys in [Game]. Either callback may be null.
struct rez_settings_extension {
    void *context;
    // Every [Game] key other than ViewMode, as read (both texts trimmed).
    void (*load)(void *context, const char *key, const char *value);
    // Called once after the [Game] section's ViewMode line; appends key lines to file.
    void (*save)(void *context, FILE *file);
};

// Zero-fills the record and sets every default (bindings by rez_bindings_default).
void rez_settings_default(RezSettings *settings);

// "config.ini" in the executable's folder ("./config.ini" when that folder is unknown), in
// a static buffer that the next call overwrites.
const char *rez_settings_default_path(void);

// Writes into out the path of a file named name in the folder of settings_path (the text
// up to its last '/' or '\', or the working folder when it has none). 1, or 0 when it does
// not fit (out emptied) or an argument is null.
int rez_settings_beside(const char *settings_path, const char *name, char *out, size_t out_size);

// Reads the file into the record, changing only the fields whose keys it meets with
// readable values. Returns 0 when the file cannot be opened (the record untouched), else 1
// whatever it held. messages (may be null) receives one line per unreadable value:
// "<path>:<line>: cannot read <key> = <value> (kept the default)". extension may be null.
int rez_settings_load(RezSettings *settings, const char *path, FILE *messages, const rez_settings_extension *extension);

// What rez_settings_foreign found at a settings path.
enum rez_settings_foreign_kind {
    REZ_SETTINGS_USABLE = 0,     // missing, or a settings file
    REZ_SETTINGS_FOREIGN = 1,    // not empty (blank and comment lines aside), names no known section
    REZ_SETTINGS_TOO_LARGE = 2,  // larger than REZ_SETTINGS_FILE_MAX bytes, whatever it holds
    REZ_SETTINGS_UNREADABLE = 3, // there, but its size or bytes could not be read
};

// The largest settings file read (bytes); the program writes a few KB.
inline constexpr uint64_t REZ_SETTINGS_FILE_MAX = 4u << 20;

// Whether path may be read and written as the settings file: a rez_settings_foreign_kind,
// REZ_SETTINGS_USABLE (0) when it may; anything else is never written over.
int rez_settings_foreign(const char *path);

// Writes the whole record (and the extension's keys) to path through a fresh temporary name
// beside it ("<path>.tmp-<process>-<n>", pl_file_store), synced
// and moved over the old file. 1 on success; 0 on failure, with the old file unchanged and
// no temporary file left.
int rez_settings_save(const RezSettings *settings, const char *path, const rez_settings_extension *extension);

// Brings a game's controller profile into loaded settings: shortcut controller bindings
// still at the plain default take the profile's default; the profile id is stored as
// game_profile. Nothing for a null profile, one without id, or an id already stored.
void rez_settings_profile(RezSettings *settings, const rez_controller_profile *profile);

// The light-gun switches of the launcher's bindings file: reads path (keybinds.ini) into a
// scratch record and takes its [Zapper] Mouse and Crosshair values into settings, each only
// when the file gave it and settings->zapper_keys says config.ini did not. 1 when the file
// was read, 0 when it could not be opened (settings untouched).
int rez_settings_zapper_from_keybinds(RezSettings *settings, const char *path);
