// The "controller" panel of the home dashboard: a strip of player tabs and, for the chosen
// player, the host's fixed controller, a compact player card (tabbed dashboard) or a player
// panel: controller picture, controller type, input source chooser, Configure and the
// connection status. Also the optional host-controls table through which a host that owns
// its input devices reads and writes player 1's source, and the host's per-frame hook.
// UI thread only; the draw functions run inside an ImGui frame.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher/screens/controllers/controllers_screens.h"

struct LauncherModel;
struct LauncherTheme;

// One controller type choice (mode number and label).
struct PadModeOpt {
  int mode;
  const char *label;
};

// Player 1's input as a host that owns its devices sees it (zeroed whole before a read).
struct VorelLauncherCHostInput {
  int32_t kind;      // 1 keyboard, 3 none, 4 a gamepad; 0 and 2 are read as 1
  int32_t reserved;  // zeroed, not read
  char guid[33];     // 32 hex digits
  char path[1025];   // the controller's device path
  char name[256];    // the controller's name
};

// One system-file row of the host's table: an editable path the host reads back through its
// path callback (a row without a label or buffer, or with a size outside 2..65536, is skipped).
struct VorelLauncherCHostSystemRow {
  const char *label;        // also the folder dialog's title
  const char *description;  // wrapped above the field; may be null
  char *buffer;             // the edited text (the host's own storage)
  size_t size;              // bytes of buffer
  int32_t disabled;         // the field is shown greyed and cannot be edited
};

// A host's table for player 1's input (installed with vorel_launcher_set_host_controls).
struct VorelLauncherCHostControls {
  void *user;
  int32_t entry_count;  // entries the system panel shows (above 0: the panel is offered)
  void (*get_input)(void *user, VorelLauncherCHostInput *record);
  int (*set_input)(void *user, const VorelLauncherCHostInput *record);  // nonzero: done
  // The system panel's rows: entry_count of them (at most 16 drawn), under a title and a
  // description (either may be null). After Enter in row i's field, or a folder chosen for it,
  // path(user, i) names the game image to load (null or "": nothing is loaded).
  const char *system_title;
  const char *system_description;
  const VorelLauncherCHostSystemRow *system_rows;
  const char *(*system_path)(void *user, int row);
};

// Installs (null removes) the host-controls table; the table must outlive its use.
void vorel_launcher_set_host_controls(const VorelLauncherCHostControls *table);
const VorelLauncherCHostControls *launcher_host_controls(void);
// The host's per-frame hook is set with vorel_launcher_set_host_frame_hook
// (launcher/screens/frame/launcher_main_loop.h).

void panel_controller_draw(LauncherModel *model, const LauncherTheme *theme);
// Draws the player tabs; returns the controller port of the chosen tab.
int draw_player_strip(LauncherModel *model, const LauncherTheme *theme);
VuiPlayerTabsLook dash_tabs_look(const LauncherTheme *theme);
void draw_player_card(LauncherModel *model, const LauncherTheme *theme, int port, float width);
void draw_player_panel(LauncherModel *model, const LauncherTheme *theme, int port, float width);
// Fills up to 8 controller type choices; returns their count.
int pad_mode_options(const LauncherModel *model, PadModeOpt options[8]);
// One controller of a source list (other consoles than "nes" and "ps2").
struct ControllerSourceEntry {
  char guid[40];
  char label[64];  // shown name; a second pad of the same kind reads "Name (2)"
  int instance;    // SDL instance id, -1 for a remembered pad that is not connected
  bool connected;
};
// Fills the controller entries of a player's source list (at most 32, no GUID twice on
// "psx"); returns their count.
int controller_source_entries(const LauncherModel *model, int player, ControllerSourceEntry out[32]);
// The items of the source combo of a player (inside an open combo).
void draw_source_selectables(LauncherModel *model, int player);
VorelLauncherCHostInput host_input(void);
const char *host_source_label(void);
bool host_selected_pad_live(void);
void draw_host_sources(LauncherModel *model);

// Opens the shown player's source combo on the next draw (the UI script and galleries use
// it to show the list).
void controller_panel_open_source_combo(void);
