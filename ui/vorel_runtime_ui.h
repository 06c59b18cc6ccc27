// The in-game settings menu (runtime UI): the menu model `VorelRuntimeUi` that derives
// sections and folders from the items' paths, keeps the navigation state, and reads and
// changes values only through the host's callbacks; and its software renderer with pointer
// input for hosts without Dear ImGui.
//
// Everything runs on one thread (the window loop's main thread); nothing here locks. The menu
// allocates only in vorel_runtime_ui_create; every later call works in the record's fixed
// buffers. Every function treats a null menu as doing nothing and returns 0 or null.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/rez_menu_item.h"

// layout_flags
enum : uint32_t { VOREL_RUNTIME_UI_TOUCH_LAYOUT = 1u << 0 };
// nav_flags
enum : uint32_t { VOREL_RUNTIME_UI_SKIP_DISABLED = 1u << 0 };

// Navigation actions of vorel_runtime_ui_handle_input.
enum : int {
    VOREL_RUNTIME_UI_INPUT_MENU = 0,
    VOREL_RUNTIME_UI_INPUT_BACK = 1,
    VOREL_RUNTIME_UI_INPUT_UP = 2,
    VOREL_RUNTIME_UI_INPUT_DOWN = 3,
    VOREL_RUNTIME_UI_INPUT_LEFT = 4,
    VOREL_RUNTIME_UI_INPUT_RIGHT = 5,
    VOREL_RUNTIME_UI_INPUT_ACCEPT = 6,
};

// Status line times, in sixtieths of a second (one software render call is one sixtieth).
enum : uint32_t {
    VOREL_RUNTIME_UI_STATUS_TIME = 180, // vorel_runtime_ui_set_status, confirmation prompts
    VOREL_RUNTIME_UI_SAVED_TIME = 90,   // "Saved" and "Done"
};

// What a host gives vorel_runtime_ui_create; copied whole into the menu. Every callback may be
// null; `user` is the first argument of each.
struct VorelRuntimeUiDesc {
    const char *title;               // menu title; null shows "Settings"
    const char *subtitle;            // second header line ("NES")
    const VorelRuntimeUiItem *items; // not copied: the host keeps the table alive
    size_t item_count;
    void *user;
    int (*get)(void *user, const VorelRuntimeUiItem *item, int *value); // nonzero: value valid
    int (*set)(void *user, const VorelRuntimeUiItem *item, int value);  // nonzero: accepted
    int (*action)(void *user, const VorelRuntimeUiItem *item);          // nonzero: done
    int (*enabled)(void *user, const VorelRuntimeUiItem *item);         // zero disables; null: all enabled
    void (*save)(void *user);                                           // after every accepted change
    void (*visibility)(void *user, int open);                           // 1 on open, 0 on close
    // The text of a text item; for an action item, the value text shown instead of the
    // renderers' action mark (nonzero; an empty text shows none). Zero: none.
    int (*get_text)(void *user, const VorelRuntimeUiItem *item, char *buffer, size_t size);
    int (*set_text)(void *user, const VorelRuntimeUiItem *item, const char *text); // nonzero: accepted
    const char *system;                                                            // console key for the theme ("nes")
    const char *accept_hint;                                                       // "Enter / A"
    const char *back_hint;                                                         // "Backspace / B"
    uint32_t layout_flags;                                                         // VOREL_RUNTIME_UI_TOUCH_LAYOUT
    uint32_t nav_flags;                                                            // VOREL_RUNTIME_UI_SKIP_DISABLED
};

enum {
    VOREL_RUNTIME_UI_MAX_DEPTH = 8,     // nested folders
    VOREL_RUNTIME_UI_FOLDER_SIZE = 192, // folder path: at most 191 characters
    VOREL_RUNTIME_UI_STATUS_SIZE = 48,
    VOREL_RUNTIME_UI_TEXT_SIZE = 128,
    VOREL_RUNTIME_UI_TOAST_TITLE_SIZE = 96,
    VOREL_RUNTIME_UI_TOAST_BODY_SIZE = 320,
    VOREL_RUNTIME_UI_ROW_TEXT_SIZE = 96,
};

// The menu. Hosts use only the functions below; the renderers of this module (and the Dear
// ImGui renderer) read and write `row`, `in_page`, `section`, `text_active`, `text`,
// `status_time`, `status_carry`, `dim`, `opacity` and the toast texts directly.
// Nothing of it belongs in a save state.
struct VorelRuntimeUi {
    VorelRuntimeUiDesc desc;
    char **sections; // owned names in order of first appearance; capacity one per item
    uint64_t section_count;
    uint64_t section;                                 // selected section; kept across closing and opening
    uint64_t row;                                     // selected row of the current page
    uint32_t open;                                    // 1 while shown
    uint32_t in_page;                                 // 0 section list, 1 a section's page
    uint32_t pointer_armed;                           // a pointer press is pending
    uint32_t pointer_target;                          // its target (renderer's codes)
    uint64_t pointer_row;                             // its row
    char folder[VOREL_RUNTIME_UI_FOLDER_SIZE];        // folder path inside the section, "" at the top
    uint64_t folder_depth;                            // entered folders, 0..8
    uint64_t folder_rows[VOREL_RUNTIME_UI_MAX_DEPTH]; // row of the folder entry per level
    uint32_t status_time;                             // sixtieths left for the status line; 0 hides it
    float status_carry;                               // fraction of a sixtieth carried between renderer frames
    char status[VOREL_RUNTIME_UI_STATUS_SIZE];
    VorelRuntimeUiItem *owned_items; // standard menu storage, freed on destroy
    const char **owned_choice_labels;
    int32_t *owned_choice_values;
    const char **confirm_texts;                // per item index: confirmation prompt or null
    const VorelRuntimeUiItem *pending_confirm; // action awaiting its second press
    uint32_t text_active;                      // 1 while a text item is edited
    char text[VOREL_RUNTIME_UI_TEXT_SIZE];     // edit buffer; last byte always 0
    float dim;                                 // 0..1, default 150/255: darkness of the game behind the menu
    float opacity;                             // 0..1, default 1: opacity of the menu's panels
    char toast_title[VOREL_RUNTIME_UI_TOAST_TITLE_SIZE];
    char toast_body[VOREL_RUNTIME_UI_TOAST_BODY_SIZE]; // lines separated by "\n"
};

// One row of the current view, for renderers.
struct VorelRuntimeUiRow {
    const VorelRuntimeUiItem *item; // null for a section or folder row
    char label[VOREL_RUNTIME_UI_ROW_TEXT_SIZE];
    char value[VOREL_RUNTIME_UI_ROW_TEXT_SIZE];
    int enabled;
};

// ---- Creation and lifetime -----------------------------------------------------------------

// A new closed menu over desc (copied). Null when desc or its item table is null, the item
// count is 0, or memory runs out (nothing stays allocated). The caller destroys it.
VorelRuntimeUi *vorel_runtime_ui_create(const VorelRuntimeUiDesc *desc);
// Calls visibility(user, 0) first when open; frees the menu and what it owns.
void vorel_runtime_ui_destroy(VorelRuntimeUi *ui);
int vorel_runtime_ui_is_open(const VorelRuntimeUi *ui);
int vorel_runtime_ui_wants_text_input(const VorelRuntimeUi *ui); // open and editing a text
int vorel_runtime_ui_toast_visible(const VorelRuntimeUi *ui);    // toast title or body set

// ---- Opening and closing ---------------------------------------------------------------------

// To the section list (section kept); when closed also opens and calls visibility(user, 1).
void vorel_runtime_ui_open(VorelRuntimeUi *ui);
// Ends text entry, drops a pending confirmation with its status; when open, closes and calls
// visibility(user, 0). Any other status line is kept.
void vorel_runtime_ui_close(VorelRuntimeUi *ui);
// Opens the menu (as vorel_runtime_ui_open) on the page of the section named name. 0 when no
// section has that name.
int vorel_runtime_ui_open_section(VorelRuntimeUi *ui, const char *name);
// Enters section index's page at its top, first row selected; does not open. 0 for a bad index.
int vorel_runtime_ui_enter_section(VorelRuntimeUi *ui, uint64_t index);
void vorel_runtime_ui_leave_section(VorelRuntimeUi *ui);

// ---- Pages and folders (0 or null when the selected section is out of range) ---------------

uint64_t vorel_runtime_ui_page_entry_count(const VorelRuntimeUi *ui);
// The item of entry index, or null for a folder entry (whose name is copied into name, cut to
// size - 1 characters) or an index out of range. name (when given) is cleared first.
const VorelRuntimeUiItem *vorel_runtime_ui_page_entry(const VorelRuntimeUi *ui, uint64_t index, char *name,
                                                      size_t size);
// Enters the folder of entry index. 0 when it is no folder, at depth 8, or when the folder
// path would pass 191 characters.
int vorel_runtime_ui_enter_folder(VorelRuntimeUi *ui, uint64_t index);
// Leaves the innermost folder, selecting its entry again. 0 at the section's top.
int vorel_runtime_ui_leave_folder(VorelRuntimeUi *ui);
// "Section > Folder > ..." into out (always terminated when size > 0).
void vorel_runtime_ui_page_title(const VorelRuntimeUi *ui, char *out, size_t size);
// Items whose path is exactly section index's name (folders excluded).
uint64_t vorel_runtime_ui_section_item_count(const VorelRuntimeUi *ui, uint64_t index);
const VorelRuntimeUiItem *vorel_runtime_ui_section_item(const VorelRuntimeUi *ui, uint64_t index, uint64_t n);

// ---- Rows for renderers -------------------------------------------------------------------------

uint64_t vorel_runtime_ui_view_row_count(const VorelRuntimeUi *ui);    // sections or page entries
uint64_t vorel_runtime_ui_view_selected_row(const VorelRuntimeUi *ui); // row on a page, else section
// Fills row for view row index (label, value text, enabled). 0 for an index out of range.
int vorel_runtime_ui_view_row(const VorelRuntimeUi *ui, uint64_t index, VorelRuntimeUiRow *row);
// 0 or 1. "display.window_scale" is disabled while "display.fullscreen" reads nonzero.
int vorel_runtime_ui_item_enabled(const VorelRuntimeUi *ui, const VorelRuntimeUiItem *item);

// ---- Values and text ------------------------------------------------------------------------------

int vorel_runtime_ui_current_value(const VorelRuntimeUi *ui, const VorelRuntimeUiItem *item, int *value);
// One step on the selected row: direction -1 or +1; accept for Enter/A; repeat for key repeats.
void vorel_runtime_ui_adjust_current(VorelRuntimeUi *ui, int direction, int accept, int repeat);
// The item's text through get_text (empty when none); buffer always terminated.
void vorel_runtime_ui_current_text(const VorelRuntimeUi *ui, const VorelRuntimeUiItem *item, char *buffer, size_t size);
// The value text the host gives an action item through get_text: 1 and buffer filled (maybe
// empty), else 0 (the renderer shows its action mark) with buffer emptied.
int vorel_runtime_ui_action_text(const VorelRuntimeUi *ui, const VorelRuntimeUiItem *item, char *buffer, size_t size);
// Stores an edited text through set_text; on success shows "Saved", calls save and returns 1.
int vorel_runtime_ui_commit_text(VorelRuntimeUi *ui, const VorelRuntimeUiItem *item, const char *text);

// ---- Status line, confirmation, toast and backdrop -------------------------------------------

// Shows text (at most 47 characters) for 180 sixtieths (empty: hides); drops a pending confirmation.
void vorel_runtime_ui_set_status(VorelRuntimeUi *ui, const char *text);
// Two-press check for hosts: 1 on the second call for the same key while the prompt shows;
// otherwise shows prompt (null: "Press again to confirm") and returns 0.
int vorel_runtime_ui_confirm(VorelRuntimeUi *ui, const VorelRuntimeUiItem *item, const char *prompt);
// Title (95 characters) and body (319, lines split at "\n"); both empty hide the toast.
void vorel_runtime_ui_set_toast(VorelRuntimeUi *ui, const char *title, const char *body);
void vorel_runtime_ui_set_backdrop(VorelRuntimeUi *ui, float dim, float opacity); // each clamped to 0..1

// ---- Navigation -----------------------------------------------------------------------------------

// Applies a navigation action (VOREL_RUNTIME_UI_INPUT_*); pressed 0 is a release and changes
// nothing. Returns 1 when the menu consumed the input (always while open; a menu press that
// opened it), else 0. Cancels a pending pointer press.
int vorel_runtime_ui_handle_input(VorelRuntimeUi *ui, int action, int pressed, int repeat);

// ---- Software renderer and pointer --------------------------------------------------------------

// Draws the open menu and its toast (a closed menu: only the toast) into rows of 0xAARRGGBB
// pixels with a row pitch in bytes, in the colours of the theme of desc.system; counts the
// status line down by one. Draws nothing for a null buffer, a width or height below 1, a pitch
// below 4 x width or a picture whose byte size does not fit the address space. Allocates nothing.
void vorel_runtime_ui_render_argb8888(VorelRuntimeUi *ui, uint32_t *pixels, int width, int height, int pitch);
// Pointer on the picture drawn by the renderer at width x height: phase > 0 press, 0 release,
// < 0 cancel. A release on the pressed target acts. Returns 0 for a null or closed menu
// (cancelling a pending press), else 1.
int vorel_runtime_ui_handle_pointer(VorelRuntimeUi *ui, int width, int height, int x, int y, int phase);

// ---- Tests --------------------------------------------------------------------------------------

// Replaces the allocator of the menus (and the standard menu builder); nulls restore calloc
// and free. For tests that fail allocations; call only while no menu exists.
void vorel_runtime_ui_set_allocator(void *(*calloc_fn)(size_t count, size_t size), void (*free_fn)(void *p));
