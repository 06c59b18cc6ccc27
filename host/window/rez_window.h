// The window program: the interactive side of the host.
//
// host_main forwards the window options of the command line (rez_sdl_option), calls the
// prelaunch before the cartridge is read (settings file, light-gun flags of keybinds.ini,
// mod catalog, launcher hand-off), and calls rez_sdl_main once the machine is powered on.
// rez_sdl_main opens SDL, the window, the renderer, the sound device and the control port,
// runs the frame loop until the player quits, a frame limit is reached or an online match
// ends, releases everything it made and returns the program's result.
//
// One window per process; everything here runs on the main thread.
#pragma once

#include <stdint.h>
#include <stddef.h>

// Set by host_main when an online match ended or a start was refused: the next prelaunch
// opens the launcher whatever the settings and the environment say. Cleared when it opens.
extern uint8_t rez_sdl_force_launcher;

// The launcher option of the command line, set by host_main: 0 none, 1 --launcher (the
// launcher opens whatever SkipLauncher and PELNOR_NO_LAUNCHER say), 2 --no-launcher or
// --skip-launcher (the game boots straight in). A forced launcher still opens.
extern uint8_t rez_sdl_launcher_option;

// Records one window option; unknown names are ignored. Values of options without one are
// "". Recognised: --virtual-pad FILE, --mods-root DIR (both kept by reference), --exit-after N,
// --config FILE (copied), --tcp PORT, --hidden, --uncapped, --pause-unfocused, --paused.
void rez_sdl_option(const char *name, const char *value);

// Forgets every window option and the presentation-picture request (a fresh start; tests).
void rez_sdl_reset_options(void);

// Presentation pictures: every `every` frames the renderer's output is written as PNG
// under the numbered name "<path without extension>_NNNNN<extension or .png>". path is kept
// by reference; null or every <= 0 turns them off.
void rez_sdl_present_out(const char *path, int32_t every);

// Copies the cartridge image path (at most 1023 characters; null gives "").
void rez_sdl_image_path(const char *path);

// Notes "error title=... text=..." in the diagnostics log and shows an SDL message box,
// unless --hidden is set or SDL_VIDEODRIVER is "dummy" or "offscreen". 1 when a box was shown.
int rez_sdl_error_box(const char *title, const char *text);

// Whether a window can really be shown: SDL's video subsystem is started and stopped once, and
// when it could open no display and fell back to a driver that draws off screen ("offscreen",
// "dummy") the answer is 0 with one line saying why (no line end) in why. 1 when a display was
// opened, or when SDL_VIDEODRIVER names the driver (the person chose it, an off-screen one too).
int rez_sdl_display_usable(char *why, size_t why_size);

// Before the cartridge is read: loads the settings (writing the defaults when the file
// cannot be read), the light-gun flags of keybinds.ini, opens the mod catalog and runs the
// launcher unless it is skipped. *rom_path may be replaced by the launcher. disk_mode_out
// receives the settings' disk-system mode (-1 the game's own, 0 off, 1 on), bios_out the
// settings' disk-BIOS path or null (owned by the window program). Either output may be null.
// Returns 0 to go on, 2 when the mod catalog cannot be opened, or the launcher's nonzero
// result (1 closed, 2 any other outcome than playing).
int32_t rez_sdl_prelaunch(const char **rom_path, const char *disk_bios_path, int16_t *disk_mode_out,
                          const char **bios_out);

// Runs the window program on the powered-on machine. title names the window (a path is cut
// to its file name without extension); scale > 0 replaces the WindowScale setting.
// Returns 0 the loop ended normally; 1 SDL, the window, the renderer or the picture texture
// could not be started; 2 --uncapped without a positive --exit-after; 3 the loop ended while
// a netplay session was still active.
int32_t rez_sdl_main(const char *title, int32_t scale);
// 1 when the last rez_sdl_main was ended by a quit asked from outside the window (SIGINT,
// SIGTERM, a closed terminal, the desktop session ending) rather than by closing it or by
// leaving a match: such a quit ends the program, from a match too.
int rez_sdl_quit_asked(void);

// The netplay player name kept in the settings: stores name ("Player" when null or empty,
// cut to 63 characters); loads it into buffer (cut to size) and tells whether it is not empty.
void rez_sdl_net_name_store(const char *name);
int rez_sdl_net_name_load(char *buffer, int size);

// Makes the window title from a title source: the text after the last '/' or '\', at most
// 255 characters; when the source held a separator, the extension (from the last '.' that
// is not the first character) is removed too.
void rez_window_title(const char *source, char *out, int out_size);
