// The launcher's look: `LauncherTheme` (sixteen named colours, an overlay colour, metrics
// and two style words), built per console family by `launcher_theme_for_game`, with the
// game's own colour overrides from an optional "theme_game.ini" laid over it, and
// `launcher_assets_dir_resolve`, which finds the launcher's assets folder.
//
// Every screen and the in-game menus draw with a theme; none changes it. The override record
// and the assets-folder cache are process-wide and unguarded: UI thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One colour: red, green, blue, alpha in 0..1.
struct ZodColor {
  float r, g, b, a;
};

enum { LAUNCHER_THEME_COLOR_COUNT = 16 };

struct LauncherTheme {
  // The sixteen colours, in the order of the override keys (LAUNCHER_THEME_COLOR_NAMES).
  ZodColor background;
  ZodColor background2;
  ZodColor panel;
  ZodColor panel_hovered;
  ZodColor control;
  ZodColor control_hovered;
  ZodColor border;
  ZodColor accent;
  ZodColor accent_dim;
  ZodColor accent_text;
  ZodColor accent2;
  ZodColor text;
  ZodColor text_muted;
  ZodColor good;
  ZodColor warn;
  ZodColor focus_ring;
  ZodColor overlay;              // (0, 0, 0, 0.18): the scanline colour of the background
  float spacing[4];              // 4 small gap, 8 vertical spacing, 16 horizontal spacing, 24 window padding
  float frame_rounding;          // 6; also the tabs' corner rounding
  float window_rounding;         // 14 (16 for the PSP and Dreamcast families)
  float row_height;              // 44
  float font_size;               // 18: base size of the launcher's fonts, in pixels
  float button_height;           // 34
  float button_inset;            // 13
  float focus_ring_width;        // 2.5: thickness of the navigation focus ring
  int32_t background_style;      // 0 plain gradient, 1 PS2 scene, 2 waves, 3 spirals
  int32_t background_scanlines;  // nonzero: scanlines over the background
};
static_assert(sizeof(LauncherTheme) == 17 * 16 + 4 * 4 + 4 * 4 + 2 * 4 + 4 + 2 * 4);

// The game's colour overrides: bit i of mask set when colour i is overridden.
struct LauncherThemeOverrides {
  uint32_t mask;
  ZodColor colors[LAUNCHER_THEME_COLOR_COUNT];
};

// The sixteen colour names, in field order ("background" .. "focus_ring").
extern const char *const LAUNCHER_THEME_COLOR_NAMES[LAUNCHER_THEME_COLOR_COUNT];

// Colour i (0..15) of a theme, in field order; null for another index or a null theme.
ZodColor *launcher_theme_color(LauncherTheme *theme, int index);
const ZodColor *launcher_theme_color(const LauncherTheme *theme, int index);

// Fills theme for the console key (null allowed: the default family) and lays the
// process-wide game overrides over its colours. Returns theme (null stays null).
LauncherTheme *launcher_theme_for_game(LauncherTheme *theme, const char *key);

// Reads "theme_game.ini" at path (a missing or unreadable file counts as empty; at most the
// first 65,536 bytes), replaces the process-wide override record with it and sets the loaded
// flag. Returns the number of accepted colour lines.
int launcher_theme_load_game_overrides(const char *path);
int launcher_theme_game_overrides_loaded(void);
const LauncherThemeOverrides *launcher_theme_game_overrides(void);
// Copies each overridden colour of the process-wide record into theme; returns the mask.
uint32_t launcher_theme_apply_game_overrides(LauncherTheme *theme);

// Parses "theme_game.ini" text (length bytes; NUL bytes end a line's text) into record,
// cleared first. Refused lines are reported on standard error and skipped. Returns the
// number of accepted lines.
int launcher_theme_overrides_parse(const char *text, size_t length, LauncherThemeOverrides *record);
// Zero-terminated form of the above (null text leaves the record empty).
int launcher_theme_overrides_parse(const char *text, LauncherThemeOverrides *record);
uint32_t launcher_theme_overrides_apply(const LauncherThemeOverrides *record, LauncherTheme *theme);

// Writes the assets folder for base into out: base without trailing slashes, plus "/assets"
// when that folder exists. Returns its length; 0 when out is null, out_size is 0, base is
// null or empty or 4096 bytes or longer, or the answer does not fit. The last answer is kept.
size_t launcher_assets_dir_resolve(const char *base, char *out, size_t out_size);
