// One item of the in-game settings menu, as a host and the game's extras describe it. The
// record belongs to the runtime, below both: the game fills a table of them for its extras
// (runtime/rez_session.h) and the in-game menu (ui/vorel_runtime_ui.h) reads them.
#pragma once

#include <cstdint>

// Item kinds. Any other value is shown and adjusted like an integer.
enum : uint32_t {
    VOREL_RUNTIME_UI_TOGGLE = 0,
    VOREL_RUNTIME_UI_INT = 1,
    VOREL_RUNTIME_UI_CHOICE = 2,
    VOREL_RUNTIME_UI_ACTION = 3,
    VOREL_RUNTIME_UI_TEXT = 4,
};

// One menu item. The host's table of items is read-only to the menu and must outlive it.
struct VorelRuntimeUiItem {
    const char *key;              // stable identifier ("display.fullscreen"), compared by content
    const char *section_path;     // "Section/Folder/..."; null or empty: "Settings"; a path that
                                  // starts or ends with "/" or holds "//" is listed nowhere
    const char *label;            // row text; null shows as empty
    const char *help;             // help line for the renderers
    uint32_t kind;                // VOREL_RUNTIME_UI_*
    int32_t min;                  // integer lower bound; value of the first choice
    int32_t max;                  // integer upper bound
    int32_t step;                 // integer step; below 1 acts as 1
    const char *const *choices;   // choice labels
    uint64_t choice_count;        // number of choice labels (and of choice_values)
    const int32_t *choice_values; // value of each choice; null: choice i has value min + i
};
