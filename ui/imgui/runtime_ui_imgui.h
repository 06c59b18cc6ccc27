// The runtime UI menu drawn with Dear ImGui: a dimmed backdrop, one centred settings window
// (section list and page, or one pane on narrow displays), a footer with key hints, the status
// line and a Resume button, and the toast, in the colours and metrics of the launcher theme of
// the menu's system key. Mouse and touch act directly (hover selects, click acts); keyboard
// and gamepad navigation stay the host's (vorel_runtime_ui_handle_input).
//
// Main thread, once per rendered frame between the host's ImGui new-frame and render calls.
#pragma once

#include "ui/vorel_runtime_ui.h"

// Draws the menu (a closed menu: only its toast when visible). Nothing without a menu or a
// current ImGui context, or when the display size is not positive. Changes the menu's
// section, row, in_page and text_active on pointer input and counts the status line down by
// the frame's time.
void vorel_runtime_ui_render_imgui(VorelRuntimeUi *ui);

// The geometry the renderer chooses for a display (pixels).
struct VorelRuntimeUiImguiLayout {
    float
        scale; // desktop: g (smaller side / 720 within 1..3; below 480: side / 480, at least 0.5); touch: metric scale
    float window_w;
    float window_h;
    int two_panes;    // section list beside the page
    float section_w;  // width of the section list in two panes
    float font_scale; // window font scale
};

// Fills out for a display of width x height with a global font scale (ImGui's FontGlobalScale)
// and the menu's layout flags. 0 (out zeroed) when a side is not positive.
int vorel_runtime_ui_imgui_layout(uint32_t layout_flags, float width, float height, float global_font_scale,
                                  VorelRuntimeUiImguiLayout *out);
