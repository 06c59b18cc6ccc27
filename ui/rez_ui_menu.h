// The game's pause menu: a standard runtime-UI settings menu (Display, Graphics, Audio, System)
// plus the window's own rows (scaling filter, VSync, sound synthesis, the disk drive, the
// shortcut bindings, the game's rows, one row per mod feature switch and mod option, the light
// gun, and Quit, Save states and Rewind). It reads and writes the window's settings through
// the host links, asks the host to apply and save them, hands the game's rows to the game's
// menu callbacks and the mod rows to the mod provider.
//
// One menu per process, from rez_ui_menu_create to rez_ui_menu_destroy. Main thread only.
// Without a menu every call below does nothing and returns 0 or null.
#pragma once

#include "ui/vorel_runtime_ui.h"

#include <stddef.h>
#include <stdint.h>

struct rez_ui_host;

enum : int {
    REZ_UI_MENU_HOST_ROWS = 128,  // host rows kept (standard rows excluded)
    REZ_UI_MENU_MOD_ROWS = 48,    // mod rows kept
    REZ_UI_MENU_MOD_CHOICES = 16, // choices of one mod choice option
};

// One mod row: a feature switch or a feature's option.
struct rez_ui_mod_row {
    char key[24]; // item key "rez.mod.%d" (its index)
    char label[160];
    char help[512];
    char package[96];
    char feature[96];
    char option[96]; // empty for a feature switch
    int32_t kind;    // -1 feature switch, 0 boolean, 1 choice, 2 integer option
    char choice_values[REZ_UI_MENU_MOD_CHOICES][128];
    char choice_labels[REZ_UI_MENU_MOD_CHOICES][128];
    const char *choice_label_list[REZ_UI_MENU_MOD_CHOICES];
    int32_t choice_count; // 0..16
};

// Copies host, builds the rows and creates the menu (closed). Null when the standard menu
// builder fails. A second call destroys the first menu.
VorelRuntimeUi *rez_ui_menu_create(const rez_ui_host *host);
void rez_ui_menu_destroy(void);
// Rebuilds the shortcut and disk-drive texts (user unused).
void rez_ui_menu_refresh(void *user);
// Nonzero while the menu, the save-state browser or the game's own overlay is open.
int rez_ui_menu_open(void);
// Closes the save-state browser when it is open; else closes the menu when open, else opens it.
void rez_ui_toggle_menu(void);
// Opens the save-state browser on page 0 (slots) or 1 (rewind); when it opened, closes the
// menu. 1 when it opened (0 without a menu).
int rez_ui_open_states(int page);
// A navigation action (VOREL_RUNTIME_UI_INPUT_*) as a press, unless the game's overlay or the
// browser owns the input.
void rez_ui_nav(int action, int repeat);
// The menu's toast (nulls hide it).
void rez_ui_set_toast(const char *title, const char *body);
VorelRuntimeUi *rez_ui_runtime(void);

// ---- Views for tests ----------------------------------------------------------------------

// The item of the menu with this key, or null.
const VorelRuntimeUiItem *rez_ui_menu_item(const char *key);
// Host rows and mod rows built at creation.
int rez_ui_menu_host_row_count(void);
int rez_ui_menu_mod_row_count(void);
const rez_ui_mod_row *rez_ui_menu_mod_row(int index);
