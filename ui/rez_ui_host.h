// The record of services the window program hands to the in-game overlays (pause menu,
// save-state browser, rewind), and the links through which the overlays reach the window's
// settings, bindings and disk drive without including the window program.
//
// The window fills both records once at start-up and keeps them alive until rez_ui_shutdown;
// the overlays keep copies of rez_ui_host. Every function pointer may be null: a null service
// counts as "not offered" (the overlays check each before use). Main thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct RezSettings;               // the window's settings record (opaque here)
struct rez_host_extras_table;     // the game's extras (runtime/rez_session.h)
struct VorelLauncherCModProvider; // the mod runtime's provider table (mods/nes/mod_launcher_provider.h)
struct rez_disk_action;           // hw/hw_fds.h
struct rez_ui_host_links;

// Services of the window program for the in-game overlays.
struct rez_ui_host {
    RezSettings *settings;                   // the window's settings; the menus may change them
    const rez_host_extras_table *extras;     // the game's extras, or null
    uint8_t disk_program;                    // the program is a disk-system program
    void (*apply_settings)(void);            // applies changed settings to the window
    void (*save_settings)(void);             // writes the settings file when a path is set
    void (*request_quit)(void);              // ends the frame loop after this pass
    int32_t (*frames_done)(void);            // the window's frame counter
    uint64_t (*now_ms)(void);                // SDL ticks in ms
    const char *title;                       // the window title
    int (*save_quick_slot)(void);            // 1 saved
    int (*load_quick_slot)(void);            // 1 loaded
    VorelLauncherCModProvider *mod_provider; // null without a mod catalog
    const char *image_path;                  // the cartridge image path
    int (*mods_changed)(void);               // after the menus changed the mod selection
    const char *quick_slot_path;             // full path of the quick-save slot file; also the
                                             // base path of the twelve browser slots
    int (*save_state)(uint8_t **image, size_t *size, char *msg, size_t msg_size); // to memory (malloc)
    int (*restore_state)(const uint8_t *image, size_t size, char *msg, size_t msg_size);
    int (*states_available)(void);  // 0 during online play
    double frame_seconds;           // duration of one frame
    const rez_ui_host_links *links; // settings fields, bindings and drive; may be null
};

// The settings fields the pause menu reads and writes in place (each may be null: the row
// then has no value and refuses changes).
struct rez_ui_settings_fields {
    int32_t *fullscreen;       // 0 windowed, 1 desktop, 2 exclusive
    int32_t *window_scale;     // 1..8
    int32_t *integer_scale;    // flag
    int32_t *linear_filter;    // flag
    int32_t *sharp_filter;     // flag (wins over linear_filter)
    int32_t *vsync;            // flag
    int32_t *audio_enabled;    // flag
    int32_t *volume;           // 0..100
    int32_t *synthesis;        // 0 legacy, 1 band-limited
    int32_t *zapper_mouse;     // flag
    int32_t *zapper_crosshair; // flag
    int32_t *view_mode;        // 0..2
};

// What the overlays reach of the window program beyond rez_ui_host.
struct rez_ui_host_links {
    rez_ui_settings_fields settings;
    // Label of shortcut 0..6 ("" otherwise).
    const char *(*shortcut_label)(int index);
    // The binding hint of shortcut index into hint; 0 when neither a key nor a controller
    // binding is set (hint then untouched), else 1.
    int (*shortcut_hint)(int index, char *hint, size_t size);
    // Label of a player's button: 0..7 the NES buttons (A, B, Select, Start, Up, Down, Left,
    // Right), 8 and 9 the game's buttons L and R ("" otherwise).
    const char *(*button_label)(int index);
    // The binding of player 0 or 1's button index (as above) into hint, in the launcher's
    // words; 0 when neither a key nor a controller binding is set (hint then untouched).
    int (*button_hint)(int player, int index, char *hint, size_t size);
    // 1 when a sound device is open (name: its driver), 0 when the game runs silent.
    int (*sound_device)(char *name, size_t size);
    // The disk drive (disk-system programs).
    rez_disk_action *(*disk_action)(void);
    int (*disk_press)(double now_ms, long frame);
    int (*disk_choose)(double now_ms, long frame, int side);
    int (*disk_eject)(long frame);
    int (*disk_insert)(long frame, int side);
    int (*disk_selected)(void);
    const char *(*disk_save_status)(void);
    // 1 while an online match runs (the menus then refuse what would change the game); null:
    // never online.
    int (*online)(void);
};
