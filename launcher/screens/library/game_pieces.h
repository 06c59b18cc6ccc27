// Pieces of the game panel, the setup wizard and the footer: the cover picture and its
// placeholder cartridge, the disc chooser, the disc verdict block with its checklist, the
// "Setup progress" modal, the callbacks that hand a picked file to the model, the action of
// the footer's host-lobby button and two case-insensitive text tests. UI thread only; the
// draw functions run inside an ImGui frame (the layout probe names: "hero_boxart",
// "disc_selector", "verdict_headline", "setup_message").
#pragma once

#include <stddef.h>

#include <string>

#include "launcher/shell/launcher_gl.h"

struct LauncherModel;
struct LauncherTheme;

// The cover file of the user directory ("<user dir>launcher-cover.jpg", empty without a user
// directory) and its texture (id 0: none).
extern std::string g_cover_path;
extern LauncherTexture g_boxart;
// Verdict icons, loaded by the main loop from "assets/img/verdict_*.tga" (id 0: absent).
extern LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none;
// Set when the verdict block drew its note in reveal mode: the note's screen top and bottom.
extern bool g_disc_note_reveal;
extern float g_disc_note_top, g_disc_note_bottom;

// (Re)loads the cover picture: only a file that passes the cover check and loads replaces the
// previous texture (a failed load keeps the old picture). Needs the window's GL context.
void cover_show(LauncherModel *model);

// The drawn size of a cover in a column max_w wide and max_h high: the texture scaled to the
// full height, or to the column's width when that is narrower; without a texture the
// placeholder's min(max_w, 0.72 max_h) by max_h. *indent is (max_w - width) / 2.
void hero_boxart_size(const LauncherTexture &texture, float max_h, float max_w, float *width, float *height,
                      float *indent);
// Draws the cover (rounded, outlined) or the placeholder cartridge centred in the column.
void hero_boxart_centered(const LauncherTexture &texture, float max_h, float max_w);

// The disc chooser (nothing for a fixed game file or fewer than two discs); boxed draws it
// in a "Disc to boot" box, else under "Disc Selection".
void draw_disc_selector(LauncherModel *model, const LauncherTheme *theme, float width, bool boxed);
// The disc verdict headline, the checklist and the note (disc profiles only).
void draw_verdict_block(LauncherModel *model, const LauncherTheme *theme, float width, bool with_selector,
                        bool reveal_note);

// The text a two-line area shows: the whole message when it fits width in two lines (plus
// one pixel), else its longest prefix ending on a character boundary whose "…" form fits.
std::string setup_message_fit(const char *message, float width);
// The "Setup progress" modal, opened again while the prepare job runs.
void draw_setup_progress_modal(LauncherModel *model, const LauncherTheme *theme);

// Picker callbacks (a null path does nothing).
void game_bios_picked(LauncherModel *model, const char *path);
void game_rom_picked(LauncherModel *model, const char *path);
void game_sram_picked(LauncherModel *model, const char *path);
void game_rom_patch_picked(LauncherModel *model, const char *path);
void wizard_prepare_disc_picked(LauncherModel *model, const char *path);
void wizard_disc_slot_picked(LauncherModel *model, int slot, const char *path);
// The wizard's path field: the path copied whole into path_text (512 bytes; a longer path is
// refused with a sentence in error_text) and the error text cleared.
void wizard_path_picked(char *path_text, char *error_text, size_t error_size, const char *path);

// The footer's host-lobby button: a disc that may not go online sets the online status; a
// player without an online name gets the name dialog; otherwise the lobby list is started
// (not on the LAN), the host addresses refreshed, an empty lobby title becomes "%s's Lobby",
// the password cleared and the Host Lobby dialog opened.
void host_lobby_action(LauncherModel *model);

// ASCII case-insensitive: equality, and whether word occurs in text (null never matches;
// an empty word always does).
bool setup_plat_contains_ci(const char *text, const char *word);
