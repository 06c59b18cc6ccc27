// The screens' side of the launcher window: the main loop's entry (defined by the screens),
// where asset files are found, and how the font atlas and the Dear ImGui style are built from
// the theme for a UI scale. UI thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

struct LauncherPlatform;
struct LauncherModel;
struct LauncherTheme;
struct EmojiBitmap;

// Runs the screens' main loop on an open platform until the user plays, quits or closes the
// window: 1 play, 2 quit, 3 restart and play, anything else closed. Defined by the screens.
int launcher_backend_run(LauncherPlatform *platform, LauncherModel *model, const LauncherTheme *theme);
// Replaces the screens' main loop in vorel_launcher_run_window (a test program's galleries);
// null, the default, runs launcher_backend_run.
using LauncherBackendRun = int (*)(LauncherPlatform *platform, LauncherModel *model, const LauncherTheme *theme);
void launcher_backend_set_replacement(LauncherBackendRun run);

// The folder the launcher's assets are looked up from (null: none).
void launcher_backend_set_assets_directory(const char *dir);
const char *launcher_backend_assets_directory(void);  // "" when none
const char *launcher_backend_name(void);              // "Dear ImGui"
// The path of an asset file: absolute names unchanged (backslashes as slashes); with an
// assets folder "assets/x" is found in it and other names beside it; without one, names
// are found beside the program.
std::string asset(const char *name);
// True when candidate and configured (or asset(configured)) name the same file on disk.
bool shader_path_matches(const char *candidate, const char *configured);

// Colour emoji sprites placed in the font atlas (filled by the emoji display routine).
struct LauncherEmojiSprite {
  char sequence[64];      // UTF-8 emoji sequence
  uint32_t code_point;    // the private code point standing for it in display text
  int32_t width, height;  // rendered size
  unsigned char *pixels;  // RGBA, null when none
  int32_t rect_index;     // custom glyph rectangle in the atlas, -1 none
};
enum { LAUNCHER_EMOJI_SPRITE_BYTES_LIMIT = 8388607 };
extern LauncherEmojiSprite g_emoji_sprites[];
extern int g_emoji_sprite_count;
extern int g_emoji_px;
extern size_t g_emoji_sprite_bytes;
extern bool g_emoji_atlas_dirty;
// Adds a sprite for a sequence (or finds its existing one); its index, -1 when the list is
// full or the sequence too long. Sets g_emoji_atlas_dirty for a new sprite.
int launcher_emoji_sprite_add(const char *sequence, size_t length);
// Drops every sprite and its pixels.
void launcher_emoji_sprites_clear(void);
// Keeps a copy of a rendered bitmap as the sprite's picture (its pixels must be null) and
// adds its bytes to g_emoji_sprite_bytes; false when the bitmap is empty or memory runs out.
// The bitmap stays the caller's.
bool launcher_emoji_sprite_keep(LauncherEmojiSprite *sprite, const EmojiBitmap *bitmap);

// Rebuilds the font atlas and the ImGui style for the theme at a scale (not above 0: 1).
// Font paths that are empty or do not open are skipped (the main font falls back to ImGui's
// built-in font). Needs a current ImGui context; recreates the OpenGL font texture when the
// OpenGL backend is running.
void apply_scale(const LauncherTheme *theme, float scale, const char *main_font, const char *japanese_font,
                 const char *symbol_font, const char *emoji_font);
