// The home view's game panel: the cover (or the gallery of a disc's pictures, with the
// cover download of the PlayStation profile), the verdict on the game file and its facts,
// the game-file buttons with the built-in browser's fallback, and the BIOS, setup and MSU-1
// notices. UI thread only; the draw functions run inside an ImGui frame (layout probe names:
// "game.cover", "game.headline", "game.fact.<label>", "game.browse", "game.builtin",
// "game.picker_note", "game.locked", "game.bios").
#pragma once

#include <stddef.h>

#include "launcher/launcher_cover.h"
#include "launcher/screens/library/library_screens.h"

struct LauncherModel;
struct LauncherTheme;

// What the panel estimates besides the cover.
struct GamePanelBudget {
  bool gallery;  // a gallery profile
  bool tabbed;   // the dashboard is tabbed
  bool has_profile;
  int discs;          // disc count
  bool sram_import;   // a save import is offered
  bool password;      // a game-password entry is set
  bool bios_missing;  // a named BIOS is missing
  bool msu1_offer;
  bool picker_notice;     // the desktop dialog failed or is missing
  float setup_message_h;  // wrapped height of the setup message plus one item spacing (0: none)
  float rom_note_h;       // wrapped height of the verdict note (0: none)
};
// The cover height for the visible height less the window's vertical padding: the estimate
// of the rest is taken off, the result held at 368; below 96 answers 0 (no cover).
float game_cover_height(float visible_h, float padding_y, const GamePanelBudget &budget);
// The game-file button's text ("Browse For ROM", "Browse For Disk 2", "... / SBI"; at most
// 47 characters) and the built-in browser's ("Browse For ROM (built-in)"; at most 63).
void game_browse_label(const LauncherModel *model, char *out, size_t size);
void game_builtin_label(const LauncherModel *model, char *out, size_t size);

// Whether the cover download's tool exists: -1 asks the system again at the next draw (the
// start value), 0 no, 1 yes. Tests set it.
void game_panel_set_cover_tool(int available);
// The fetch the cover download hands its job (null, the start value: the system's curl).
// Tests give one that never leaves the machine.
void game_panel_set_cover_fetch(LauncherCoverFetchFn fetch, void *user);
// The cover download's status line while it is shown, else "".
const char *game_panel_cover_line(void);

// The note under the game-file button when picks go to the built-in browser: the desktop
// dialog failed, desktop dialogs are switched off for this run, or none was found.
const char *game_picker_note(bool failed, bool switched_off);
// Frees every gallery texture and forgets the serial the gallery was built for (its paths,
// index and window too), so the next launcher run builds it afresh in its own GL context.
void game_panel_release_gallery(void);
// The serial the gallery was last built for ("" before the first build and after a release)
// and the number of its loaded pictures.
const char *game_panel_gallery_serial(void);
size_t game_panel_gallery_size(void);

void draw_game_panel(LauncherModel *model, const LauncherTheme &theme, bool fill);
