// What the widgets folder offers the other screens: texts in a theme colour, the layout probe
// through which tests and galleries read where the named pieces were drawn, and a probed
// button (the emoji display has its own header, emoji_display.h).
// UI thread only, inside an ImGui frame.
#pragma once

#include <imgui.h>

#include "launcher/launcher_theme.h"

// Draws a (translated) text in a theme colour; wrapped when wrap is set.
void screen_text(const ZodColor &color, const char *text, bool wrap = false);
// Draws a text as it is (already translated, or a name) in a theme colour.
void screen_text_as_is(const ZodColor &color, const char *text);

// ---- Layout probe ----

// Called with a name and the rectangle of the last drawn item for the named pieces of the
// screens (player card controls, pak cards, hotkey buttons, dashboard regions); null (the
// default) reports nothing. Tests and galleries read layouts through it.
typedef void (*ScreenItemProbe)(const char *name, const ImVec2 &min, const ImVec2 &max);
extern ScreenItemProbe g_screen_item_probe;
// Reports the last item's rectangle under name (printf-style) when a probe is installed.
void screen_probe(const char *fmt, ...);

// A (translated) button, drawn disabled when not enabled and reported to the layout probe as
// "<prefix>.<label>" or "<prefix>.off.<label>"; true when enabled and clicked.
bool probed_button(const char *prefix, const char *label, bool enabled, const ImVec2 &size = ImVec2(0, 0));
