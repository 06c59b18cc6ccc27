// The family's standard in-game settings menu: from flag bits, the common Display, Graphics,
// Audio and System items with fixed keys, labels, help texts, ranges and choices, followed by
// the game's own items, in one runtime UI menu. The keys are the contract with the host's get,
// set and action callbacks. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/vorel_runtime_ui.h"

// Bits of VorelRuntimeUiStandardDesc::flags (bits 22 to 63 add nothing).
enum : uint64_t {
    VOREL_RUNTIME_UI_STD_FULLSCREEN = 1ull << 0,          // "display.fullscreen"
    VOREL_RUNTIME_UI_STD_WINDOW_SCALE = 1ull << 1,        // "display.window_scale"
    VOREL_RUNTIME_UI_STD_VIEW_MODE = 1ull << 2,           // "display.view_mode"
    VOREL_RUNTIME_UI_STD_WIDESCREEN_HUD = 1ull << 3,      // "display.widescreen_hud"
    VOREL_RUNTIME_UI_STD_INTEGER_SCALE = 1ull << 4,       // "graphics.integer_scale"
    VOREL_RUNTIME_UI_STD_LINEAR_FILTER = 1ull << 5,       // "graphics.linear_filter"
    VOREL_RUNTIME_UI_STD_TEXTURE_FILTER = 1ull << 6,      // "graphics.texture_filter"
    VOREL_RUNTIME_UI_STD_RESOLUTION_SCALE = 1ull << 7,    // "graphics.resolution_scale"
    VOREL_RUNTIME_UI_STD_COLOR_CORRECTION = 1ull << 8,    // "graphics.color_correction"
    VOREL_RUNTIME_UI_STD_LCD_GHOSTING = 1ull << 9,        // "graphics.lcd_ghosting"
    VOREL_RUNTIME_UI_STD_AUDIO_ENABLED = 1ull << 10,      // "audio.enabled"
    VOREL_RUNTIME_UI_STD_VOLUME = 1ull << 11,             // "audio.volume"
    VOREL_RUNTIME_UI_STD_RESUME = 1ull << 12,             // "system.resume"
    VOREL_RUNTIME_UI_STD_SAVE_STATE = 1ull << 13,         // "system.save_state"
    VOREL_RUNTIME_UI_STD_LOAD_STATE = 1ull << 14,         // "system.load_state"
    VOREL_RUNTIME_UI_STD_RESET = 1ull << 15,              // "system.reset"
    VOREL_RUNTIME_UI_STD_FMV_FILTER = 1ull << 16,         // "graphics.fmv_filter"
    VOREL_RUNTIME_UI_STD_RETURN_TO_LAUNCHER = 1ull << 17, // "system.return_to_launcher" (press twice)
    VOREL_RUNTIME_UI_STD_QUIT = 1ull << 18,               // "system.quit" (press twice)
    VOREL_RUNTIME_UI_STD_MENU_BACKDROP = 1ull << 19,      // "display.menu_dim", "display.menu_opacity"
    VOREL_RUNTIME_UI_STD_PAUSE_IN_MENU = 1ull << 20,      // "system.pause_in_menu"
    VOREL_RUNTIME_UI_STD_STATE_SLOT = 1ull << 21,         // "system.state_slot"
};

// view_modes bits
enum : uint32_t {
    VOREL_RUNTIME_UI_VIEW_FIXED = 1u << 1,    // offer the fixed widescreen view (value 1)
    VOREL_RUNTIME_UI_VIEW_ADAPTIVE = 1u << 2, // offer the adaptive view (value 2)
};

// Every field has a zero default, so designated initialisers name only what they set.
struct VorelRuntimeUiStandardDesc {
    VorelRuntimeUiDesc base = {};                   // copied into the menu; items and item_count are replaced
    uint64_t flags = 0;                             // VOREL_RUNTIME_UI_STD_*
    uint32_t view_modes = 0;                        // VOREL_RUNTIME_UI_VIEW_*
    const char *native_label = nullptr;             // null: "Native"
    const char *fixed_label = nullptr;              // null: "16:9 fixed"
    const char *adaptive_label = nullptr;           // null: "Adaptive"
    int32_t window_scale_max = 0;                   // 0 or less: 8
    int32_t resolution_scale_max = 0;               // 0 or less: 8
    const VorelRuntimeUiItem *game_items = nullptr; // appended after the standard items (records copied,
    size_t game_item_count = 0;                     //   their texts stay the caller's)
    int32_t state_slot_max = 0;                     // 0 or less: 10
};

// The standard menu, owning its generated item table (freed by vorel_runtime_ui_destroy).
// Null when desc is null, no item would be generated, or memory runs out (nothing leaks).
VorelRuntimeUi *vorel_runtime_ui_create_standard(const VorelRuntimeUiStandardDesc *desc);
