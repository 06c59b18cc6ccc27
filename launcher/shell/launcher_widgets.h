// Common widgets shared by the launcher's panels: check and cross marks, key/value rows,
// panel headings, status dots, the glowing main action button, transparent child regions,
// left-elided text, aspect-preserving images and the reverse of the emoji display form.
// They draw with Dear ImGui into the current window in the colours of the frame's theme
// (g_th, launcher_background.h). Sizes are logical pixels. UI thread only.
#pragma once

#include <imgui.h>
#include <stddef.h>

#include "launcher/launcher_theme.h"
#include "launcher/shell/launcher_gl.h"

void state_mark(bool ok, const LauncherTheme *theme, const ZodColor *color = nullptr);
// One table row (three columns): key in text_muted, value, and a mark when show_mark.
void kv_row(const char *key, const char *value, const LauncherTheme *theme, bool show_mark, bool ok,
            const ZodColor *color = nullptr);
void eyebrow_tracked(const char *text);
void draw_dot(bool filled, const ZodColor &fill, const ZodColor &ring);
// The glowing main action button; true when enabled and clicked.
bool neon_cta(const char *id, const char *label, const ImVec2 &size, bool enabled, bool with_arrow);
bool begin_container(const char *name, const ImVec2 &size = ImVec2(0, 0), ImGuiWindowFlags child_flags = 0,
                     ImGuiWindowFlags window_flags = 0);
// The text, or its shortest-cut tail behind "…", that fits width (cut at whole UTF-8
// characters); the output always terminated.
void elide_left(const char *text, float width, char *out, size_t out_size);
// The same with a caller-given text measure (tests): width of a zero-terminated text.
void elide_left_measured(const char *text, float width, char *out, size_t out_size, float (*measure)(const char *text));
void image_fit(const LauncherTexture &texture, float box_w, float box_h);
void image_fit_centered(const LauncherTexture &texture, float box_w, float box_h, float row_w);
// The drawn size of image_fit (0 x 0 for a missing texture).
ImVec2 image_fit_size(const LauncherTexture &texture, float box_w, float box_h);
// Turns emoji glyph codes of a display text back into their UTF-8 sequences (1024 bytes).
void emoji_restore(const char *display, char out[1024]);
