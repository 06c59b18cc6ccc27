// Emoji display form of the launcher's texts. Dear ImGui draws no colour emoji, so every
// emoji sequence of a text to be drawn (one emoji, a flag pair or a joined sequence) is
// replaced by one private-use code point, LAUNCHER_EMOJI_CODEPOINT_BASE + its sprite's index
// (launcher/imgui_compat.h), whose glyph the font builder (apply_scale) puts into the atlas
// from the sprite's picture. emoji_restore (launcher/shell/launcher_widgets.h) turns display
// text back into the sequences before it is sent or stored. The sprite cache is the shell's
// g_emoji_sprites; it only grows during a run, so a code keeps its meaning. UI thread only.
#pragma once

#include <stddef.h>

#include "launcher/shell/vorel_emoji.h"

struct ImGuiInputTextCallbackData;

// Writes the display form of text (UTF-8; null = empty) into out: at most size - 1 bytes and
// a terminating 0, never cutting a character. A sequence becomes its code when g_emoji_px is
// above 0 and its sprite is rendered; a new sequence is rendered at g_emoji_px, added to the
// cache and g_emoji_atlas_dirty set, while the cache holds fewer than
// LAUNCHER_EMOJI_SPRITE_MAX sprites and at most LAUNCHER_EMOJI_SPRITE_BYTES_LIMIT pixel bytes;
// otherwise (or when rendering fails) the sequence stays as text. Output ends before a code
// when fewer than 5 bytes are left. Returns the terminating 0 (out itself when size is 0).
char *emoji_display(const char *text, char *out, size_t size);

// The edit callback of a text field kept in display form (flag ImGuiInputTextFlags_CallbackEdit):
// on an edit it rewrites the buffer into display form with the cursor after the converted
// part. A result that does not fit the buffer, that would lose text beyond 1023 bytes, or
// that holds characters above U+FFFF (which the field cannot keep) leaves it unchanged.
// Returns 0.
int emoji_input_callback(ImGuiInputTextCallbackData *data);

// The renderer that makes a sequence's picture; default vorel_emoji_render and
// vorel_emoji_free. Tests install a fake one; null entries restore the default.
struct EmojiRenderer {
  int (*render)(const char *sequence, size_t length, int px, EmojiBitmap *out);  // 1 or 0
  void (*release)(EmojiBitmap *bitmap);
};
void emoji_display_set_renderer(const EmojiRenderer *renderer);
