// The two things every launcher screen draws with: tr(), the translation of a visible text,
// and screen_color(), a theme colour as a Dear ImGui colour. Header only; any thread (neither
// touches Dear ImGui's state).
#pragma once

#include <imgui.h>

#include "launcher/launcher_text.h"
#include "launcher/launcher_theme.h"

// A visible text as the player reads it (launcher_i18n_text: "" for null).
inline const char *tr(const char *text) { return launcher_i18n_text(text); }

// A theme colour as a Dear ImGui colour (the same four components).
inline ImVec4 screen_color(const ZodColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }
