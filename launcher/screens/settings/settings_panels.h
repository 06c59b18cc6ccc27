// The settings page (view 1) and its panels: the display panel with the shader presets found
// under "assets/shaders", the sound panel, the system (BIOS) panel, their placement in one or
// two columns, and the PlayStation page's tabs and cards. Every change goes through a
// launcher_model_* operation on the settings copy. UI thread only; the draw functions run
// inside an ImGui frame.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "launcher/screens/settings/settings_screens.h"

struct LauncherModel;
struct LauncherTheme;

// Set on every frame the settings page is drawn: it is wide enough for two columns.
extern bool g_settings_two_col;

// A section caption (eyebrow_tracked of the translated text), reported to the layout probe
// as "caption.<text>".
void screen_caption(const char *text);

// ---- Settings page ----

// The two-column test: (available - gap) / 2 >= need, where need is the width of
// "Affine background smoothing" + 150 + 3 x gap.
bool settings_two_columns(float available, float gap, float affine_label_w);
// The PlayStation card of a runtime option by key (pgxp_feature: the option belongs to the
// feature "pgxp"; key_placed: such an option is placed by its key; pgxp_exists: the package
// has the feature "pgxp").
const char *psx_runtime_card(const char *key, bool pgxp_feature, bool key_placed, bool pgxp_exists);
// Counts (and, with draw, draws read-only) the options of a runtime-settings feature that
// belong to card (or, when group is given, to that heading).
int psx_runtime_rows(LauncherModel *model, const char *feature, const char *card, const char *group, bool draw);
void draw_psx_settings_page(LauncherModel *model, const LauncherTheme *theme, int page);
void psx_settings_card(LauncherModel *model, const LauncherTheme *theme, const char *card);

// ---- Display panel ----

struct ShaderPresetEntry {
  std::string name;  // "Crt Crt Easy Mode"
  std::string path;  // full path, generic form
};
extern std::vector<ShaderPresetEntry> g_shader_presets;

// The display name of a preset from its path relative to the scan root (generic form).
std::string shader_preset_name(const std::string &relative);
// Lists the presets under root (".glsl" / ".glslp", any case; no component starting with "."
// or "_"; no symbolic links followed; an error ends the walk) sorted by name in byte order.
std::vector<ShaderPresetEntry> shader_presets_scan(const std::string &root);
// Rebuilds g_shader_presets from "assets/shaders" (resolved once per process).
void refresh_shader_presets();
// Overrides the scan root (tests); an empty text goes back to "assets/shaders".
void shader_presets_set_root(const char *root);
// The path a chosen preset is stored as: "assets/shaders/<relative>" on the NES and Super NES
// profiles, else relative to the current folder, else the preset's path.
std::string shader_stored_path(const LauncherModel *model, const std::string &preset_path);
// The Shader combo's preview: the matching preset's name, "Custom" or "None".
std::string shader_preview(const LauncherModel *model);
// The display panel is tall (any optional row offered).
bool video_panel_tall(const LauncherModel *model);
void draw_display_controls(LauncherModel *model, const LauncherTheme *theme);
void draw_shader_row(LauncherModel *model, const LauncherTheme *theme);

// ---- Sound panel ----

// The host's output device names (count entries; the list must outlive its use; null or a
// count below 1: no device row). Nothing in this program sets one.
void audio_panel_set_devices(const char *const *names, int count);
bool audio_panel_tall(const LauncherModel *model);
void draw_audio_controls(LauncherModel *model, const LauncherTheme *theme);
void draw_audio_buffer_setting(LauncherModel *model, const LauncherTheme *theme);

// ---- System panel ----

void draw_named_system_file(LauncherModel *model, const LauncherTheme *theme);
void draw_system_controls(LauncherModel *model, const LauncherTheme *theme);
// The host's system rows (the host-controls table's title, description and path rows, each
// with "Choose folder"); the system panel draws them instead of its own rows when a table
// with at least one row is installed. Layout probe names: "system.host_field.<i>",
// "system.host_folder.<i>".
void draw_host_system(LauncherModel *model);
// A host-controls table with system rows is installed.
bool host_system_rows_offered(void);
