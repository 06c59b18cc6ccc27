// Small pieces the card, saves, Transfer Pak and setup screens share. UI thread only, inside
// an ImGui frame.
#pragma once

#include <imgui.h>

// A (translated) button, drawn disabled when not enabled and reported to the layout probe as
// "<prefix>.<label>" or "<prefix>.off.<label>"; true when enabled and clicked.
bool probed_button(const char *prefix, const char *label, bool enabled, const ImVec2 &size = ImVec2(0, 0));
// The last component of a path: the text after its last "/" or "\" (all of it without one).
const char *path_last_component(const char *path);
