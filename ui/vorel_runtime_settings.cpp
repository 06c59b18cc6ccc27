// The standard settings menu: one table row per standard item, filled in table order for the
// set flag bits, then the game's own items.
#include "ui/vorel_runtime_settings.h"

#include <bit>
#include <cstring>

#include "ui/vorel_runtime_ui_internal.h"

namespace {

// Labels are looked up by the item's value, so 0 shows "Windowed" and 2 shows "Exclusive". The
// table rows repeat the array's length as choice_count, and the two must change together.
const char *const kFullscreen[3] = {"Windowed", "Borderless", "Exclusive"};
const char *const kTextureFilter[2] = {"Nearest", "Linear"};
const char *const kFmvFilter[4] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

// Tells the fill loop which row takes its maximum or its choices from the descriptor instead of
// from the table.
enum Range { FIXED, WINDOW_SCALE, RESOLUTION_SCALE, STATE_SLOT, VIEW_MODES };

// One generated item. bit is the position of the flag that switches it on, and rows may share a
// bit: 19 yields both the dimming and the opacity item.
struct StandardRow {
    int bit;
    const char *key, *section, *label, *help;
    uint32_t kind;
    int32_t min, max, step;
    Range range; // FIXED: min..max as given; otherwise from the descriptor
    const char *const *choices;
    uint64_t choice_count;
    const char *confirm; // confirmation prompt
};

constexpr uint32_t TOGGLE = VOREL_RUNTIME_UI_TOGGLE, INT = VOREL_RUNTIME_UI_INT, CHOICE = VOREL_RUNTIME_UI_CHOICE,
                   ACTION = VOREL_RUNTIME_UI_ACTION;

// The standard items in the order they are generated.
const StandardRow kRows[] = {
    {0, "display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.", CHOICE, 0, 2, 1, FIXED,
     kFullscreen, 3, nullptr},
    {1, "display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.", INT, 1, 8, 1,
     WINDOW_SCALE, nullptr, 0, nullptr},
    {2, "display.view_mode", "Display", "View mode", "Native, fixed widescreen, or live window aspect.", CHOICE, 0, 2,
     1, VIEW_MODES, nullptr, 0, nullptr},
    {3, "display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges.", TOGGLE, 0, 1, 1,
     FIXED, nullptr, 0, nullptr},
    {19, "display.menu_dim", "Display", "Game dimming", "How dark the game gets behind a menu.", INT, 0, 100, 10, FIXED,
     nullptr, 0, nullptr},
    {19, "display.menu_opacity", "Display", "Menu opacity", "How solid the menus' backgrounds are.", INT, 0, 100, 10,
     FIXED, nullptr, 0, nullptr},
    {4, "graphics.integer_scale", "Graphics", "Integer scaling", "Snap output to whole native-pixel multiples.", TOGGLE,
     0, 1, 1, FIXED, nullptr, 0, nullptr},
    {5, "graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image.", TOGGLE, 0, 1, 1, FIXED,
     nullptr, 0, nullptr},
    {6, "graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.", CHOICE, 0, 1,
     1, FIXED, kTextureFilter, 2, nullptr},
    {16, "graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.", CHOICE, 0, 3,
     1, FIXED, kFmvFilter, 4, nullptr},
    {7, "graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.", INT, 1,
     8, 1, RESOLUTION_SCALE, nullptr, 0, nullptr},
    {8, "graphics.color_correction", "Graphics", "Color correction", "Use display-aware handheld color correction.",
     TOGGLE, 0, 1, 1, FIXED, nullptr, 0, nullptr},
    {9, "graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response.", TOGGLE, 0, 1, 1,
     FIXED, nullptr, 0, nullptr},
    {10, "audio.enabled", "Audio", "Audio", "Enable or mute game audio output.", TOGGLE, 0, 1, 1, FIXED, nullptr, 0,
     nullptr},
    {11, "audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", INT, 0, 100, 5, FIXED, nullptr, 0,
     nullptr},
    {12, "system.resume", "System", "Resume game", "Close settings and return to the game.", ACTION, 0, 0, 0, FIXED,
     nullptr, 0, nullptr},
    {21, "system.state_slot", "System", "State slot", "The slot Save state and Load state use.", INT, 1, 10, 1,
     STATE_SLOT, nullptr, 0, nullptr},
    {13, "system.save_state", "System", "Save state", "Save the current state.", ACTION, 0, 0, 0, FIXED, nullptr, 0,
     nullptr},
    {14, "system.load_state", "System", "Load state", "Load the current state slot.", ACTION, 0, 0, 0, FIXED, nullptr,
     0, nullptr},
    {20, "system.pause_in_menu", "System", "Pause in menu", "Hold the game while a menu is open.", TOGGLE, 0, 1, 1,
     FIXED, nullptr, 0, nullptr},
    {15, "system.reset", "System", "Reset game", "Reset the emulated machine.", ACTION, 0, 0, 0, FIXED, nullptr, 0,
     nullptr},
    {17, "system.return_to_launcher", "System", "Return to launcher", "Close the game, open the launcher. Press twice.",
     ACTION, 0, 0, 0, FIXED, nullptr, 0, "Press again for the launcher"},
    {18, "system.quit", "System", "Quit game", "Close the game. Press twice.", ACTION, 0, 0, 0, FIXED, nullptr, 0,
     "Press again to quit"},
};

// Holds the arrays until the menu takes them over, so the error paths after the first allocation
// free them with one call. Once the menu owns the pointers, release must not run.
struct Owned {
    VorelRuntimeUiItem *items = nullptr;
    const char **labels = nullptr;
    int32_t *values = nullptr;
    const char **confirm = nullptr;

    void release()
    {
        vrui_free(items);
        vrui_free((void *)labels);
        vrui_free(values);
        vrui_free((void *)confirm);
    }
};

// Zero and negative limits mean "not set": with a fallback of 8, 0 gives 8 and 4 stays 4.
int32_t or_default(int32_t value, int32_t fallback) { return value > 0 ? value : fallback; }

} // namespace

VorelRuntimeUi *vorel_runtime_ui_create_standard(const VorelRuntimeUiStandardDesc *desc)
{
    if (!desc)
        return nullptr;
    uint64_t flags = desc->flags;
    // A count without an array is ignored.
    size_t game_count = desc->game_items ? desc->game_item_count : 0;
    // Upper bound on the generated rows: one per set bit, plus one because bit 19 has two rows.
    // Bits 18 and 19 together give 2 + 1 = 3. Bits above 21 raise the bound without matching a
    // row, which only leaves spare entries at the end.
    size_t standard = (size_t)std::popcount(flags) + ((flags >> 19) & 1);
    // Tested by subtraction, because the sum itself could wrap around.
    if (game_count > SIZE_MAX - standard)
        return nullptr;
    size_t total = standard + game_count;
    if (total == 0)
        return nullptr;

    Owned owned;
    // The zeroed memory matters: the fill loop sets choice_values only for the view mode, and null
    // elsewhere means that choices count up from min.
    owned.items = (VorelRuntimeUiItem *)vrui_calloc(total, sizeof *owned.items);
    // The confirm array runs parallel to items and is needed only for the two press-twice rows,
    // bits 17 and 18.
    bool confirms = flags & (VOREL_RUNTIME_UI_STD_RETURN_TO_LAUNCHER | VOREL_RUNTIME_UI_STD_QUIT);
    if (confirms)
        owned.confirm = (const char **)vrui_calloc(total, sizeof *owned.confirm);
    if (!owned.items || (confirms && !owned.confirm)) {
        owned.release();
        return nullptr;
    }
    uint64_t view_count = 0;
    if (flags & VOREL_RUNTIME_UI_STD_VIEW_MODE) {
        // The native view is always offered, so the count is 1 to 3. With view_modes 4 it is 1 + 0
        // + 1 = 2, for the values 0 and 2.
        view_count = 1 + ((desc->view_modes >> 1) & 1) + ((desc->view_modes >> 2) & 1);
        owned.labels = (const char **)vrui_calloc(view_count, sizeof *owned.labels);
        owned.values = (int32_t *)vrui_calloc(view_count, sizeof *owned.values);
        if (!owned.labels || !owned.values) {
            owned.release();
            return nullptr;
        }
        // Labels and values are written in step. The values must be explicit because a position is
        // not a value: without the fixed view, the adaptive one sits at position 1 but still has
        // the value 2.
        size_t v = 0;
        owned.labels[v] = desc->native_label ? desc->native_label : "Native";
        owned.values[v++] = 0;
        if (desc->view_modes & VOREL_RUNTIME_UI_VIEW_FIXED) {
            owned.labels[v] = desc->fixed_label ? desc->fixed_label : "16:9 fixed";
            owned.values[v++] = 1;
        }
        if (desc->view_modes & VOREL_RUNTIME_UI_VIEW_ADAPTIVE) {
            owned.labels[v] = desc->adaptive_label ? desc->adaptive_label : "Adaptive";
            owned.values[v++] = 2;
        }
    }

    // Advances only for rows that are switched on, so the same index serves items and confirm.
    size_t filled = 0;
    for (const StandardRow &row : kRows) {
        if (!((flags >> row.bit) & 1))
            continue;
        VorelRuntimeUiItem &item = owned.items[filled];
        item.key = row.key;
        item.section_path = row.section;
        item.label = row.label;
        item.help = row.help;
        item.kind = row.kind;
        item.min = row.min;
        item.max = row.max;
        item.step = row.step;
        item.choices = row.choices;
        item.choice_count = row.choice_count;
        switch (row.range) {
        case WINDOW_SCALE:
            item.max = or_default(desc->window_scale_max, 8);
            break;
        case RESOLUTION_SCALE:
            item.max = or_default(desc->resolution_scale_max, 8);
            break;
        case STATE_SLOT:
            item.max = or_default(desc->state_slot_max, 10);
            break;
        // Both arrays exist here, since the flag that selects this row is the one that had them
        // allocated.
        case VIEW_MODES:
            item.choices = owned.labels;
            item.choice_values = owned.values;
            item.choice_count = view_count;
            break;
        case FIXED:
            break;
        }
        // Entries left null, those of the game's items included, run without a prompt.
        if (row.confirm && owned.confirm)
            owned.confirm[filled] = row.confirm;
        filled++;
    }
    if (game_count) {
        // Copies the records only; the strings and arrays they point to must outlive the menu.
        memcpy(owned.items + filled, desc->game_items, game_count * sizeof *owned.items);
        filled += game_count;
    }

    // Changes a copy, so the caller's descriptor keeps its own item fields.
    VorelRuntimeUiDesc base = desc->base;
    base.items = owned.items;
    // Uses filled, not total, because flag bits without a row leave unused entries. If only such
    // bits were set, filled is 0 and the create call returns null.
    base.item_count = filled;
    VorelRuntimeUi *ui = vorel_runtime_ui_create(&base);
    // The menu has not been given the arrays yet, so a failed create cannot have freed them.
    if (!ui) {
        owned.release();
        return nullptr;
    }
    // Ownership passes here: from now on vorel_runtime_ui_destroy frees these four arrays.
    ui->owned_items = owned.items;
    ui->owned_choice_labels = owned.labels;
    ui->owned_choice_values = owned.values;
    ui->confirm_texts = owned.confirm;
    return ui;
}
