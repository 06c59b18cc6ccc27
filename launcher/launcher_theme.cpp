// Launcher theme: built-in colour sets per console family, the game colour overrides of
// "theme_game.ini" and the assets-folder lookup.
#include "launcher/launcher_theme.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/pl_file.h"
#include "platform/pl_os.h"
#include "platform/pl_digest.h"

// The position in this list is the colour index used throughout: by the rows of kFamilyColors, the
// mask bits of an override record and launcher_theme_color. It must follow the order of the colour
// fields in LauncherTheme. The names are also the exact keys accepted in "theme_game.ini".
const char *const LAUNCHER_THEME_COLOR_NAMES[LAUNCHER_THEME_COLOR_COUNT] = {
    "background", "background2", "panel",      "panel_hovered", "control", "control_hovered",
    "border",     "accent",      "accent_dim", "accent_text",   "accent2", "text",
    "text_muted", "good",        "warn",       "focus_ring"};

namespace {

// Indexes both kFamilyColors and kFamilyStyles. A new family goes before FAM_COUNT and needs a row
// at the same position in both tables; rows missing at the end would be filled with zeros, which
// means fully transparent black.
enum Family {
  FAM_SATURN,
  FAM_VB,
  FAM_PSP,
  FAM_PS2,
  FAM_CDI,
  FAM_DREAMCAST,
  FAM_PSX,
  FAM_GBA,
  FAM_GBC,
  FAM_GB,
  FAM_GENESIS,
  FAM_N64,
  FAM_NDS,
  FAM_NES,
  FAM_DEFAULT,
  FAM_COUNT
};

// One family's colours in the order of LAUNCHER_THEME_COLOR_NAMES, so entry 7 is the accent
// colour.
struct FamilyColors {
  ZodColor colors[LAUNCHER_THEME_COLOR_COUNT];
};

// Each channel is the published #RRGGBB(AA) value divided by 255, kept to three decimals.
const FamilyColors kFamilyColors[FAM_COUNT] = {
    // Saturn
    {{{0.031f, 0.051f, 0.106f, 1.000f},
      {0.078f, 0.110f, 0.220f, 1.000f},
      {0.067f, 0.090f, 0.165f, 1.000f},
      {0.118f, 0.153f, 0.255f, 1.000f},
      {0.094f, 0.125f, 0.208f, 1.000f},
      {0.145f, 0.192f, 0.306f, 1.000f},
      {0.204f, 0.263f, 0.408f, 1.000f},
      {0.396f, 0.702f, 1.000f, 1.000f},
      {0.220f, 0.482f, 0.871f, 1.000f},
      {0.020f, 0.071f, 0.145f, 1.000f},
      {0.745f, 0.663f, 1.000f, 1.000f},
      {0.925f, 0.949f, 0.984f, 1.000f},
      {0.612f, 0.671f, 0.788f, 1.000f},
      {0.275f, 0.890f, 0.608f, 1.000f},
      {0.961f, 0.698f, 0.235f, 1.000f},
      {0.745f, 0.663f, 1.000f, 1.000f}}},
    // Virtual Boy
    {{{0.024f, 0.020f, 0.024f, 1.000f},
      {0.075f, 0.027f, 0.035f, 1.000f},
      {0.078f, 0.067f, 0.075f, 1.000f},
      {0.145f, 0.098f, 0.110f, 1.000f},
      {0.137f, 0.110f, 0.122f, 1.000f},
      {0.204f, 0.137f, 0.153f, 1.000f},
      {0.290f, 0.153f, 0.173f, 1.000f},
      {0.918f, 0.114f, 0.153f, 1.000f},
      {0.584f, 0.059f, 0.086f, 1.000f},
      {1.000f, 0.965f, 0.969f, 1.000f},
      {1.000f, 0.267f, 0.294f, 1.000f},
      {0.957f, 0.929f, 0.937f, 1.000f},
      {0.663f, 0.588f, 0.608f, 1.000f},
      {0.275f, 0.890f, 0.608f, 1.000f},
      {0.961f, 0.698f, 0.235f, 1.000f},
      {1.000f, 0.443f, 0.471f, 1.000f}}},
    // PSP
    {{{0.024f, 0.043f, 0.086f, 1.000f},
      {0.110f, 0.200f, 0.302f, 1.000f},
      {0.122f, 0.188f, 0.271f, 0.722f},
      {0.188f, 0.278f, 0.369f, 0.851f},
      {0.200f, 0.278f, 0.361f, 0.820f},
      {0.271f, 0.369f, 0.459f, 0.949f},
      {0.651f, 0.820f, 0.949f, 0.278f},
      {0.722f, 0.898f, 1.000f, 1.000f},
      {0.322f, 0.600f, 0.769f, 1.000f},
      {0.035f, 0.078f, 0.122f, 1.000f},
      {0.722f, 0.898f, 1.000f, 1.000f},
      {0.925f, 0.933f, 0.965f, 1.000f},
      {0.529f, 0.565f, 0.659f, 1.000f},
      {0.275f, 0.890f, 0.608f, 1.000f},
      {0.961f, 0.698f, 0.235f, 1.000f},
      {0.651f, 0.922f, 1.000f, 1.000f}}},
    // PlayStation 2
    {{{0.012f, 0.027f, 0.075f, 1.000f},
      {0.024f, 0.090f, 0.212f, 1.000f},
      {0.024f, 0.055f, 0.114f, 0.941f},
      {0.039f, 0.090f, 0.180f, 0.969f},
      {0.055f, 0.106f, 0.188f, 1.000f},
      {0.078f, 0.161f, 0.290f, 1.000f},
      {0.161f, 0.302f, 0.490f, 0.722f},
      {0.259f, 0.580f, 1.000f, 1.000f},
      {0.122f, 0.322f, 0.698f, 1.000f},
      {1.000f, 1.000f, 1.000f, 1.000f},
      {0.180f, 0.490f, 1.000f, 1.000f},
      {0.941f, 0.961f, 1.000f, 1.000f},
      {0.659f, 0.761f, 0.898f, 1.000f},
      {0.275f, 0.890f, 0.608f, 1.000f},
      {0.961f, 0.698f, 0.235f, 1.000f},
      {0.220f, 0.882f, 0.902f, 1.000f}}},
    // CD-i
    {{{0.024f, 0.043f, 0.059f, 1.000f},
      {0.043f, 0.086f, 0.106f, 1.000f},
      {0.055f, 0.098f, 0.122f, 1.000f},
      {0.075f, 0.149f, 0.176f, 1.000f},
      {0.075f, 0.133f, 0.157f, 1.000f},
      {0.102f, 0.192f, 0.220f, 1.000f},
      {0.153f, 0.267f, 0.298f, 1.000f},
      {0.290f, 0.855f, 0.784f, 1.000f},
      {0.161f, 0.647f, 0.592f, 1.000f},
      {0.020f, 0.082f, 0.086f, 1.000f},
      {0.941f, 0.757f, 0.388f, 1.000f},
      {0.937f, 0.957f, 0.949f, 1.000f},
      {0.580f, 0.694f, 0.706f, 1.000f},
      {0.275f, 0.890f, 0.608f, 1.000f},
      {0.961f, 0.698f, 0.235f, 1.000f},
      {0.941f, 0.757f, 0.388f, 1.000f}}},
    // Dreamcast
    {{{0.055f, 0.063f, 0.078f, 1.000f},
      {0.145f, 0.157f, 0.180f, 1.000f},
      {0.114f, 0.129f, 0.157f, 0.910f},
      {0.188f, 0.212f, 0.243f, 0.961f},
      {0.196f, 0.216f, 0.251f, 0.949f},
      {0.267f, 0.286f, 0.325f, 1.000f},
      {0.522f, 0.557f, 0.612f, 0.431f},
      {1.000f, 0.365f, 0.145f, 1.000f},
      {0.898f, 0.290f, 0.078f, 1.000f},
      {0.075f, 0.024f, 0.016f, 1.000f},
      {1.000f, 0.690f, 0.478f, 1.000f},
      {0.961f, 0.965f, 0.980f, 1.000f},
      {0.678f, 0.722f, 0.784f, 1.000f},
      {0.275f, 0.890f, 0.608f, 1.000f},
      {0.961f, 0.698f, 0.235f, 1.000f},
      {0.502f, 0.800f, 1.000f, 1.000f}}},
    // PlayStation
    {{{0.039f, 0.047f, 0.078f, 1.000f},
      {0.063f, 0.078f, 0.122f, 1.000f},
      {0.071f, 0.094f, 0.149f, 1.000f},
      {0.110f, 0.153f, 0.251f, 1.000f},
      {0.086f, 0.114f, 0.180f, 1.000f},
      {0.129f, 0.176f, 0.271f, 1.000f},
      {0.157f, 0.196f, 0.282f, 1.000f},
      {0.180f, 0.490f, 1.000f, 1.000f},
      {0.102f, 0.353f, 0.839f, 1.000f},
      {1.000f, 1.000f, 1.000f, 1.000f},
      {0.180f, 0.490f, 1.000f, 1.000f},
      {0.910f, 0.925f, 0.961f, 1.000f},
      {0.494f, 0.541f, 0.639f, 1.000f},
      {0.275f, 0.890f, 0.608f, 1.000f},
      {0.961f, 0.698f, 0.235f, 1.000f},
      {0.220f, 0.882f, 0.902f, 1.000f}}},
    // Game Boy Advance
    {{{0.047f, 0.043f, 0.090f, 1.000f},
      {0.082f, 0.075f, 0.145f, 1.000f},
      {0.094f, 0.086f, 0.165f, 1.000f},
      {0.145f, 0.133f, 0.247f, 1.000f},
      {0.118f, 0.110f, 0.200f, 1.000f},
      {0.161f, 0.149f, 0.271f, 1.000f},
      {0.204f, 0.188f, 0.325f, 1.000f},
      {0.463f, 0.427f, 0.945f, 1.000f},
      {0.325f, 0.290f, 0.741f, 1.000f},
      {1.000f, 1.000f, 1.000f, 1.000f},
      {0.463f, 0.427f, 0.945f, 1.000f},
      {0.922f, 0.918f, 0.957f, 1.000f},
      {0.525f, 0.510f, 0.647f, 1.000f},
      {0.275f, 0.890f, 0.608f, 1.000f},
      {0.961f, 0.698f, 0.235f, 1.000f},
      {0.220f, 0.882f, 0.902f, 1.000f}}},
    // Game Boy Color
    {{{0.055f, 0.039f, 0.063f, 1.000f},
      {0.090f, 0.063f, 0.102f, 1.000f},
      {0.102f, 0.071f, 0.114f, 1.000f},
      {0.157f, 0.106f, 0.176f, 1.000f},
      {0.129f, 0.090f, 0.145f, 1.000f},
      {0.180f, 0.125f, 0.204f, 1.000f},
      {0.235f, 0.161f, 0.263f, 1.000f},
      {0.859f, 0.239f, 0.616f, 1.000f},
      {0.643f, 0.157f, 0.451f, 1.000f},
      {1.000f, 1.000f, 1.000f, 1.000f},
      {0.604f, 0.361f, 1.000f, 1.000f},
      {0.937f, 0.918f, 0.945f, 1.000f},
      {0.596f, 0.541f, 0.620f, 1.000f},
      {0.275f, 0.890f, 0.608f, 1.000f},
      {0.961f, 0.698f, 0.235f, 1.000f},
      {0.220f, 0.882f, 0.902f, 1.000f}}},
    // Game Boy
    {{{0.043f, 0.055f, 0.031f, 1.000f},
      {0.071f, 0.090f, 0.051f, 1.000f},
      {0.082f, 0.102f, 0.059f, 1.000f},
      {0.122f, 0.153f, 0.086f, 1.000f},
      {0.098f, 0.125f, 0.071f, 1.000f},
      {0.141f, 0.176f, 0.098f, 1.000f},
      {0.180f, 0.220f, 0.125f, 1.000f},
      {0.545f, 0.675f, 0.059f, 1.000f},
      {0.376f, 0.510f, 0.098f, 1.000f},
      {0.043f, 0.055f, 0.031f, 1.000f},
      {0.604f, 0.361f, 1.000f, 1.000f},
      {0.914f, 0.929f, 0.878f, 1.000f},
      {0.545f, 0.573f, 0.475f, 1.000f},
      {0.275f, 0.890f, 0.608f, 1.000f},
      {0.961f, 0.698f, 0.235f, 1.000f},
      {0.220f, 0.882f, 0.902f, 1.000f}}},
    // Genesis
    {{{0.035f, 0.047f, 0.075f, 1.000f},
      {0.059f, 0.082f, 0.129f, 1.000f},
      {0.067f, 0.094f, 0.149f, 1.000f},
      {0.106f, 0.153f, 0.235f, 1.000f},
      {0.082f, 0.114f, 0.176f, 1.000f},
      {0.122f, 0.173f, 0.263f, 1.000f},
      {0.149f, 0.204f, 0.298f, 1.000f},
      {0.090f, 0.635f, 0.902f, 1.000f},
      {0.055f, 0.451f, 0.702f, 1.000f},
      {1.000f, 1.000f, 1.000f, 1.000f},
      {0.090f, 0.635f, 0.902f, 1.000f},
      {0.914f, 0.929f, 0.961f, 1.000f},
      {0.498f, 0.545f, 0.643f, 1.000f},
      {0.275f, 0.890f, 0.608f, 1.000f},
      {0.961f, 0.698f, 0.235f, 1.000f},
      {0.220f, 0.882f, 0.902f, 1.000f}}},
    // N64
    {{{0.075f, 0.078f, 0.086f, 1.000f},
      {0.106f, 0.110f, 0.122f, 1.000f},
      {0.098f, 0.102f, 0.114f, 1.000f},
      {0.145f, 0.153f, 0.169f, 1.000f},
      {0.125f, 0.129f, 0.145f, 1.000f},
      {0.176f, 0.184f, 0.204f, 1.000f},
      {0.204f, 0.212f, 0.235f, 1.000f},
      {0.878f, 0.227f, 0.184f, 1.000f},
      {0.686f, 0.145f, 0.114f, 1.000f},
      {1.000f, 1.000f, 1.000f, 1.000f},
      {0.204f, 0.451f, 0.878f, 1.000f},
      {0.929f, 0.933f, 0.945f, 1.000f},
      {0.541f, 0.557f, 0.596f, 1.000f},
      {0.275f, 0.890f, 0.608f, 1.000f},
      {0.961f, 0.698f, 0.235f, 1.000f},
      {0.220f, 0.882f, 0.902f, 1.000f}}},
    // NDS
    {{{0.035f, 0.043f, 0.055f, 1.000f},
      {0.059f, 0.071f, 0.086f, 1.000f},
      {0.075f, 0.086f, 0.102f, 1.000f},
      {0.114f, 0.133f, 0.157f, 1.000f},
      {0.094f, 0.110f, 0.129f, 1.000f},
      {0.133f, 0.165f, 0.192f, 1.000f},
      {0.204f, 0.235f, 0.267f, 1.000f},
      {0.078f, 0.788f, 0.886f, 1.000f},
      {0.047f, 0.553f, 0.667f, 1.000f},
      {0.020f, 0.043f, 0.055f, 1.000f},
      {0.329f, 0.573f, 0.929f, 1.000f},
      {0.925f, 0.941f, 0.957f, 1.000f},
      {0.557f, 0.596f, 0.639f, 1.000f},
      {0.275f, 0.890f, 0.608f, 1.000f},
      {0.961f, 0.698f, 0.235f, 1.000f},
      {0.220f, 0.882f, 0.902f, 1.000f}}},
    // NES
    {{{0.051f, 0.055f, 0.063f, 1.000f},
      {0.086f, 0.094f, 0.106f, 1.000f},
      {0.098f, 0.106f, 0.118f, 1.000f},
      {0.149f, 0.161f, 0.180f, 1.000f},
      {0.125f, 0.137f, 0.153f, 1.000f},
      {0.173f, 0.188f, 0.212f, 1.000f},
      {0.200f, 0.216f, 0.239f, 1.000f},
      {0.898f, 0.196f, 0.153f, 1.000f},
      {0.659f, 0.118f, 0.090f, 1.000f},
      {1.000f, 1.000f, 1.000f, 1.000f},
      {0.898f, 0.196f, 0.153f, 1.000f},
      {0.925f, 0.925f, 0.933f, 1.000f},
      {0.541f, 0.557f, 0.588f, 1.000f},
      {0.275f, 0.890f, 0.608f, 1.000f},
      {0.961f, 0.698f, 0.235f, 1.000f},
      {0.220f, 0.882f, 0.902f, 1.000f}}},
    // default
    {{{0.039f, 0.051f, 0.086f, 1.000f},
      {0.071f, 0.090f, 0.145f, 1.000f},
      {0.078f, 0.102f, 0.157f, 1.000f},
      {0.125f, 0.165f, 0.243f, 1.000f},
      {0.106f, 0.137f, 0.208f, 1.000f},
      {0.145f, 0.188f, 0.278f, 1.000f},
      {0.169f, 0.208f, 0.314f, 1.000f},
      {0.604f, 0.361f, 1.000f, 1.000f},
      {0.431f, 0.247f, 0.812f, 1.000f},
      {1.000f, 1.000f, 1.000f, 1.000f},
      {0.604f, 0.361f, 1.000f, 1.000f},
      {0.925f, 0.933f, 0.965f, 1.000f},
      {0.529f, 0.565f, 0.659f, 1.000f},
      {0.275f, 0.890f, 0.608f, 1.000f},
      {0.961f, 0.698f, 0.235f, 1.000f},
      {0.220f, 0.882f, 0.902f, 1.000f}}},
};

// Background settings copied unchanged into the theme. The game's override file cannot alter them,
// since it carries colours only.
struct FamilyStyle {
  int32_t background_style;
  int32_t background_scanlines;
};

// Rows follow the Family order: PSP has style 2, PlayStation 2 style 1 and Dreamcast style 3,
// while Genesis, NES and the default turn scanlines on.
const FamilyStyle kFamilyStyles[FAM_COUNT] = {{0, 0}, {0, 0}, {2, 0}, {1, 0}, {0, 0}, {3, 0}, {0, 0}, {0, 0},
                                              {0, 0}, {0, 0}, {0, 1}, {0, 0}, {0, 0}, {0, 1}, {0, 1}};

// The one record of game overrides. It starts zeroed, so its mask is 0 and applying it before a
// load changes nothing.
LauncherThemeOverrides g_overrides;
// Becomes 1 after the first load attempt, whether or not a file could be read.
int g_overrides_loaded;

// The base text of the last lookup exactly as passed, trailing separators included. Together with
// the two variables below it forms a cache of one entry.
char g_assets_base[4096];
// The eight extra bytes hold "/assets" and its terminator.
char g_assets_answer[4096 + 8];
int g_assets_cached;

// Maps ASCII letters only, so the result does not depend on the C locale.
int lower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// True when key equals word (lower case) without regard to ASCII case.
bool equal_ci(const char *key, const char *word) {
  // If key is the shorter text, its zero byte differs from the next letter of word and ends the
  // loop before anything past it is read.
  for (; *word; key++, word++) {
    if (lower((unsigned char)*key) != *word) return false;
  }
  // key has to end together with word, so "pspx" does not equal "psp".
  return *key == 0;
}

// Like equal_ci but lets key go on after word: "gba-sp" begins with "gba". word must be given in
// lower case.
bool prefix_ci(const char *key, const char *word) {
  for (; *word; key++, word++) {
    if (lower((unsigned char)*key) != *word) return false;
  }
  return true;
}

// Maps a console key to its colour family, with narrower tests placed before wider ones. Some keys
// must match exactly, some match without regard to case and some by prefix. Anything unmatched,
// such as "snes", gets the default family.
Family family_for(const char *key) {
  if (!key || !*key) return FAM_DEFAULT;
  if (strcmp(key, "saturn") == 0) return FAM_SATURN;
  int c0 = lower((unsigned char)key[0]);
  if (c0 == 'v' && equal_ci(key, "vb")) return FAM_VB;
  // Both tests must precede the "ps" prefix test below, which would otherwise turn "psp" and "ps2"
  // into PlayStation.
  if (c0 == 'p') {
    if (equal_ci(key, "psp")) return FAM_PSP;
    if (strcmp(key, "ps2") == 0) return FAM_PS2;
  }
  if (c0 == 'c' && equal_ci(key, "cdi")) return FAM_CDI;
  if (strcmp(key, "dreamcast") == 0 || strcmp(key, "DREAMCAST") == 0 || strcmp(key, "dc") == 0) return FAM_DREAMCAST;
  // Takes the remaining keys that start with "ps", such as "psx". Reading key[1] is within the
  // text, because key[0] is not the terminator.
  if (c0 == 'p' && lower((unsigned char)key[1]) == 's') return FAM_PSX;
  if (c0 == 'g') {
    // "gba" and "gbc" also begin with "gb", so the plain Game Boy test has to come after them.
    if (prefix_ci(key, "gba")) return FAM_GBA;
    if (prefix_ci(key, "gbc")) return FAM_GBC;
    if (prefix_ci(key, "gb")) return FAM_GB;
    if (prefix_ci(key, "ge")) return FAM_GENESIS;
  }
  if (c0 == 'n') {
    if (prefix_ci(key, "nds")) return FAM_NDS;
    // key[2] is read only once key[1] is known to be '6', so a one-letter key is not read past its
    // end.
    if (key[1] == '6' && key[2] == '4') return FAM_N64;
    if (prefix_ci(key, "nes")) return FAM_NES;
  }
  return FAM_DEFAULT;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Trims [*b, *e) of white space at both ends.
void trim(const char **b, const char **e) {
  while (*b < *e && is_space(**b)) (*b)++;
  while (*e > *b && is_space((*e)[-1])) (*e)--;
}

// Reads #RRGGBB or #RRGGBBAA from a range that need not be zero-terminated. out is written only
// after all digits have passed, so a failure leaves it alone.
bool parse_hex_color(const char *b, const char *e, ZodColor *out) {
  size_t n = (size_t)(e - b);
  // The length is tested first, so an empty range is rejected before b[0] is read.
  if ((n != 7 && n != 9) || b[0] != '#') return false;
  // Alpha starts at 1, which a six-digit colour keeps.
  float channel[4] = {0, 0, 0, 1.0f};
  // Seven characters give three rounds and nine give four. "#FF8000" yields 255, 128 and 0, stored
  // as 1.0, about 0.502 and 0.0.
  for (size_t i = 0; i < (n - 1) / 2; i++) {
    int hi = pl_hex_digit(b[1 + 2 * i]), lo = pl_hex_digit(b[2 + 2 * i]);
    if (hi < 0 || lo < 0) return false;
    channel[i] = (float)(hi * 16 + lo) / 255.0f;
  }
  *out = {channel[0], channel[1], channel[2], channel[3]};
  return true;
}

// One line of the colour section; true when accepted.
bool parse_color_line(const char *b, const char *e, LauncherThemeOverrides *record) {
  const char *eq = (const char *)memchr(b, '=', (size_t)(e - b));
  if (!eq) return true;  // not a key line: ignored without a message
  const char *kb = b, *ke = eq;
  trim(&kb, &ke);
  const char *vb = eq + 1, *ve = e;
  trim(&vb, &ve);
  // Finds a trailing comment. ';' starts one anywhere, but '#' also opens the colour itself, so it
  // counts only after white space and not as the first character. "#FF0000 # red" is therefore cut
  // at the second '#'.
  for (const char *p = vb; p < ve; p++) {
    if (*p == ';' || (*p == '#' && p > vb && is_space(p[-1]))) {
      ve = p;
      break;
    }
  }
  // Removes the white space left in front of the comment; "#FF0000 " with its blank would be eight
  // characters long and fail the length test.
  trim(&vb, &ve);
  int index = -1;
  // The key must match a name in full and in lower case. Comparing the length first keeps "accent"
  // from matching "accent_dim" or "accent2".
  for (int i = 0; i < LAUNCHER_THEME_COLOR_COUNT; i++) {
    size_t len = strlen(LAUNCHER_THEME_COLOR_NAMES[i]);
    if ((size_t)(ke - kb) == len && memcmp(kb, LAUNCHER_THEME_COLOR_NAMES[i], len) == 0) index = i;
  }
  ZodColor color;
  // The record is touched only after both key and colour prove valid, so a bad line does not
  // disturb an earlier good one.
  if (index < 0 || !parse_hex_color(vb, ve, &color)) return false;
  record->colors[index] = color;
  // The bit marks the colour as overridden. A repeated key replaces the colour and leaves the bit
  // set, so the last valid line wins.
  record->mask |= 1u << index;
  return true;
}

}  // namespace

// Reaches a colour by stepping from background, which requires the colour fields of LauncherTheme
// to lie next to each other in name order. Inserting another field between them would shift every
// later colour.
ZodColor *launcher_theme_color(LauncherTheme *theme, int index) {
  if (!theme || index < 0 || index >= LAUNCHER_THEME_COLOR_COUNT) return nullptr;
  return &theme->background + index;
}

// Shares the bounds check of the other overload; the cast stays internal, since the result is
// const again.
const ZodColor *launcher_theme_color(const LauncherTheme *theme, int index) {
  return launcher_theme_color(const_cast<LauncherTheme *>(theme), index);
}

// Fills the whole theme from the key's family and then lays the game overrides on top.
// launcher_theme_load_game_overrides has to run earlier for them to appear; a theme built before
// that needs launcher_theme_apply_game_overrides afterwards.
LauncherTheme *launcher_theme_for_game(LauncherTheme *theme, const char *key) {
  if (!theme) return nullptr;
  Family family = family_for(key);
  // Clears whatever the caller's theme held, so a field not set below is zero rather than left
  // over from another console.
  memset(theme, 0, sizeof(*theme));
  for (int i = 0; i < LAUNCHER_THEME_COLOR_COUNT; i++)
    *launcher_theme_color(theme, i) = kFamilyColors[family].colors[i];
  // Black at 18 percent opacity. It has no entry among the colour names, so an override file
  // cannot change it.
  theme->overlay = {0.0f, 0.0f, 0.0f, 0.18f};
  theme->spacing[0] = 4.0f;
  theme->spacing[1] = 8.0f;
  theme->spacing[2] = 16.0f;
  theme->spacing[3] = 24.0f;
  theme->frame_rounding = 6.0f;
  theme->window_rounding = (family == FAM_PSP || family == FAM_DREAMCAST) ? 16.0f : 14.0f;
  theme->row_height = 44.0f;
  theme->font_size = 18.0f;
  theme->button_height = 34.0f;
  theme->button_inset = 13.0f;
  theme->focus_ring_width = 2.5f;
  theme->background_style = kFamilyStyles[family].background_style;
  theme->background_scanlines = kFamilyStyles[family].background_scanlines;
  // Must come after the family colours are copied, or they would overwrite the overrides.
  launcher_theme_apply_game_overrides(theme);
  return theme;
}

// Fills record from text of the given length, which needs no terminator. Only the colour section
// counts; a faulty line is reported and skipped without stopping the rest. Returns the number of
// accepted assignments.
int launcher_theme_overrides_parse(const char *text, size_t length, LauncherThemeOverrides *record) {
  if (!record) return 0;
  // Cleared before the text is checked, so null text leaves an empty record instead of the
  // previous overrides.
  memset(record, 0, sizeof(*record));
  if (!text) return 0;
  int accepted = 0;
  bool in_colors = false;
  const char *end = text + length;
  for (const char *line = text; line < end;) {
    const char *nl = (const char *)memchr(line, '\n', (size_t)(end - line));
    const char *le = nl ? nl : end;
    const char *b = line, *e = le;
    // Advances before any of the continue statements below; the loop header has no step of its
    // own, so moving this line down could make the loop endless.
    line = nl ? nl + 1 : end;
    trim(&b, &e);
    if (b == e) continue;
    if (*b == '[') {
      // The name is compared case-sensitively and without inner blanks: "[ colors ]" is ten bytes
      // long and switches the section off, as does any other header of a different length.
      in_colors = (e - b) == 8 && memcmp(b + 1, "colors", 6) == 0;
      continue;
    }
    if (*b == ';' || !in_colors) continue;
    if (parse_color_line(b, e, record)) {
      // parse_color_line also returns true for a line without '=', which sets no colour and must
      // not be counted.
      if (memchr(b, '=', (size_t)(e - b))) accepted++;
    } else {
      // The precision limits the output to this line, because the text is not zero-terminated
      // here.
      fprintf(stderr, "vorel-ui: theme_game.ini: skipped \"%.*s\"\n", (int)(e - b), b);
    }
  }
  // Counts lines, not colours, so a colour assigned twice adds two.
  return accepted;
}

int launcher_theme_overrides_parse(const char *text, LauncherThemeOverrides *record) {
  return launcher_theme_overrides_parse(text, text ? strlen(text) : 0, record);
}

// Writes only the colours whose mask bit is set and keeps the rest of the theme. The returned mask
// tells the caller which ones were overridden.
uint32_t launcher_theme_overrides_apply(const LauncherThemeOverrides *record, LauncherTheme *theme) {
  if (!record || !theme) return 0;
  for (int i = 0; i < LAUNCHER_THEME_COLOR_COUNT; i++) {
    if (record->mask & (1u << i)) *launcher_theme_color(theme, i) = record->colors[i];
  }
  return record->mask;
}

// Replaces the shared record with the contents of the file, reading at most 64 KiB. A null, empty
// or unreadable path ends as an empty record and a result of 0, so overrides from an earlier load
// do not linger. Themes already built are not changed.
int launcher_theme_load_game_overrides(const char *path) {
  enum { kLimit = 65536 };
  uint8_t *data = nullptr;
  uint64_t size = 0;
  int count;
  int fd = (path && *path) ? pl_file_open_read(path, 1) : -1;
  if (fd >= 0) {
    data = (uint8_t *)malloc(kLimit);
    // If the allocation fails, size stays 0 and data null, which the parser treats as no text.
    long long got = data ? pl_file_read(fd, data, kLimit) : -1;
    size = got > 0 ? (uint64_t)got : 0;
    // A short first read of a regular file is the whole of it; read on up to the limit.
    while (data && got > 0 && size < kLimit) {
      // Reading ends at the end of the file, on an error or at the limit; bytes received up to
      // then are still parsed.
      got = pl_file_read(fd, data + size, kLimit - size);
      if (got > 0) size += (uint64_t)got;
    }
    pl_file_close(fd);
  }
  // The buffer has no terminator, so the overload with an explicit length is required.
  count = launcher_theme_overrides_parse((const char *)data, (size_t)size, &g_overrides);
  // The record holds colour values and no pointers into the text, so the buffer can go at once.
  free(data);
  g_overrides_loaded = 1;
  return count;
}

int launcher_theme_game_overrides_loaded(void) { return g_overrides_loaded; }

// Points at the shared record itself, so a later load changes what the caller sees through it.
const LauncherThemeOverrides *launcher_theme_game_overrides(void) { return &g_overrides; }

uint32_t launcher_theme_apply_game_overrides(LauncherTheme *theme) {
  return launcher_theme_overrides_apply(&g_overrides, theme);
}

// Writes the "assets" folder inside base when it exists, otherwise base without trailing
// separators, and returns the length. For "/opt/game/" that is "/opt/game/assets" or "/opt/game".
// A result of 0 means that out was not written.
size_t launcher_assets_dir_resolve(const char *base, char *out, size_t out_size) {
  if (!out || out_size == 0 || !base || !*base) return 0;
  size_t base_len = strlen(base);
  if (base_len >= sizeof(g_assets_base)) return 0;
  // The raw text is the cache key, so "/opt/game" and "/opt/game/" count as different bases. While
  // the base stays the same the folder is not looked up again, even if it appears later.
  if (!g_assets_cached || strcmp(g_assets_base, base) != 0) {
    char trimmed[4096];
    memcpy(trimmed, base, base_len + 1);
    size_t n = base_len;
    while (n > 1 && (trimmed[n - 1] == '/' || trimmed[n - 1] == '\\')) trimmed[--n] = 0;
    // The trimmed base is the fallback answer, replaced below only when the assets folder is
    // found.
    memcpy(g_assets_answer, trimmed, n + 1);
    // With a base longer than 4087 characters the folder is not looked for and the trimmed base
    // stands.
    if (n + 8 <= 4095) {
      char candidate[4096 + 8];
      snprintf(candidate, sizeof(candidate), "%s/assets", trimmed);
      if (pl_os_is_dir(candidate)) memcpy(g_assets_answer, candidate, strlen(candidate) + 1);
    }
    memcpy(g_assets_base, base, base_len + 1);
    g_assets_cached = 1;
  }
  size_t len = strlen(g_assets_answer);
  // A buffer that is too small gets nothing rather than a cut path. The cached answer remains, so
  // a second call with a larger buffer can succeed.
  if (len >= out_size) return 0;
  memcpy(out, g_assets_answer, len + 1);
  return len;
}
