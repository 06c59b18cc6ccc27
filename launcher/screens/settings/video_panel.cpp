// Display panel and the shader preset list.
#include <imgui.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/screens/pickers/launcher_directory.h"
#include "launcher/screens/pickers/launcher_pick.h"
#include "launcher/screens/mods/mod_options.h"
#include "launcher/screens/settings/psx_presets.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/screens/settings/settings_screens.h"
#include "launcher/screens/settings/settings_panels.h"
#include "launcher/screens/settings/settings_rows.h"
#include "launcher/shell/launcher_backend.h"
#include "launcher/shell/launcher_widgets.h"

namespace fs = std::filesystem;

// Draws the display settings and keeps the shader preset list. draw_display_controls picks a long
// or a short layout from what the model offers; both read the current values from the model and
// hand changes back to it, so no setting is stored here. Cycle buttons and menus get their width
// before they are drawn, because their labels are right-aligned against it. The preset list is
// rebuilt from the shader folder when the shader row is drawn, and the preview and the menu both
// read it, so the refresh has to come first.
std::vector<ShaderPresetEntry> g_shader_presets;

namespace {

std::string s_shader_root;  // resolved once; empty until first use
bool s_shader_root_set = false;

// The rewind cycle buttons say what their numbers count.
const char *rewind_depth_text(const LauncherModel *m) {
  // The buffer is static, so the returned text is valid until the next call changes it.
  static char text[48];
  snprintf(text, sizeof text, tr("%s snapshots"), launcher_model_rewind_depth_label(m));
  return text;
}

// A label of 1 gives "every frame", a label of 4 gives "every 4 frames". The text sits in a static
// buffer that the next call overwrites.
const char *rewind_interval_text(const LauncherModel *m) {
  static char text[48];
  const char *frames = launcher_model_rewind_interval_label(m);
  if (strcmp(frames, "1") == 0)
    snprintf(text, sizeof text, "%s", tr("every frame"));
  else
    snprintf(text, sizeof text, tr("every %s frames"), frames);
  return text;
}

float spacing_of(const LauncherTheme *theme, int i, float fallback) { return theme ? theme->spacing[i] : fallback; }

bool profile_is(const LauncherModel *m, const char *key) {
  return m && m->system_profile && m->system_profile->key && strcmp(m->system_profile->key, key) == 0;
}

// Translates the text itself, so callers pass it untranslated. when_disabled lets it show on a
// greyed-out item.
void tooltip(const char *text, bool when_disabled = false) {
  if (ImGui::IsItemHovered(when_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0)) ImGui::SetTooltip("%s", tr(text));
}

// A right-aligned cycle button whose width fits every label the cycle reaches.
void cycle_row(LauncherModel *m, const LauncherTheme *theme, const char *label, SettingsCycleFn cycle,
               SettingsLabelFn text, const char *tip = nullptr) {
  float w = settings_cycle_w(m, label, theme, cycle, text);
  row_label_right(label, theme, w);
  char id[160];
  // The part after ### is the id, so the button stays the same item while its text changes with
  // the setting.
  snprintf(id, sizeof id, "%s###cyc_%s", tr(text(m)), label);
  if (ImGui::Button(id, ImVec2(w, 0))) cycle(m);
  if (tip) tooltip(tip);
}

// A checkbox row: the label on the left, the box at the right edge.
bool check_row(const LauncherTheme *theme, const char *label, int value, const char *tip = nullptr) {
  float w = ImGui::GetFrameHeight();
  row_label_right(label, theme, w);
  // The checkbox flips this local copy; a true result tells the caller to toggle the setting in
  // the model.
  bool on = value != 0;
  char id[128];
  snprintf(id, sizeof id, "##chk_%s", label);
  bool changed = ImGui::Checkbox(id, &on);
  if (tip) tooltip(tip);
  return changed;
}

// Generic-form path text of p.
std::string generic(const fs::path &p) { return p.generic_string(); }

// Tests folders as well as the file name, so _old/blur.glsl and crt/.draft.glsl are both left out.
bool bad_component(const fs::path &relative) {
  for (const fs::path &part : relative) {
    std::string s = part.string();
    if (!s.empty() && (s[0] == '.' || s[0] == '_')) return true;
  }
  return false;
}

const std::string &shader_root() {
  if (!s_shader_root_set) {
    s_shader_root = asset("assets/shaders");
    s_shader_root_set = true;
  }
  return s_shader_root;
}

void shader_picked(LauncherModel *m, const char *path) {
  if (path) launcher_model_set_shader_path(m, path);
}

// The folder row of the HD pack: checkbox, the folder elided, "Browse".
void hd_pack_short_row(LauncherModel *m, const LauncherTheme *theme) {
  bool on = m->settings.hdpack_enabled != 0;
  if (ImGui::Checkbox(tr("HD texture pack"), &on)) launcher_model_toggle_hdpack(m);
  ImGui::SameLine();
  float room = ImGui::GetContentRegionAvail().x - 78 - spacing_of(theme, 2, 16);
  if (room < 50) room = 50;
  char shown[512];
  elide_left(m->settings.hdpack_dir[0] ? m->settings.hdpack_dir : tr("(not set)"), room, shown, sizeof shown);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(shown);
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 78);
  if (ImGui::Button(tr("Browse##hdpack"), ImVec2(78, 30)))
    ui_pick_folder(m, "Select HD pack folder (contains hires.txt)",
                   [m](const char *path) { settings_hdpack_dir_picked(m, path); });
}

void vsync_combo(LauncherModel *m, const LauncherTheme *theme) {
  // A true result means the overridden row stands in for the menu.
  if (draw_vsync_overridden_row(m, theme)) return;
  struct Mode {
    const char *label;
    int mode;
  };
  // The mode numbers are the stored values and do not follow the menu order. VRR comes last so
  // that a count of 3 leaves it out.
  const Mode modes[4] = {{"Off", 2}, {"On", 1}, {"Adaptive", 3}, {"VRR", 4}};
  int count = m->vsync_vrr_offered ? 4 : 3;
  float content = 0;
  for (int i = 0; i < count; i++) settings_measure_label(modes[i].label, &content);
  float w = settings_fit_w("VSync", theme, content, true);
  row_label_right("VSync", theme, w);
  // A stored mode that is not in the menu, such as 4 while VRR is not offered, is shown as On.
  const char *preview = "On";
  for (int i = 0; i < count; i++)
    if (modes[i].mode == m->settings.vsync) preview = modes[i].label;
  ImGui::SetNextItemWidth(w);
  if (ImGui::BeginCombo("##vsync", tr(preview))) {
    for (int i = 0; i < count; i++) {
      bool selected = modes[i].mode == m->settings.vsync;
      if (ImGui::Selectable(tr(modes[i].label), selected)) launcher_model_set_vsync(m, modes[i].mode);
      screen_probe("video.vsync.%s", modes[i].label);
    }
    ImGui::EndCombo();
  }
  screen_probe("video.vsync");
  tooltip(
      "VRR: software-paced presentation for variable-refresh displays.\nOn: the swap waits for the panel "
      "\xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest display latency, may tear.\n"
      "Adaptive: vsync while the game keeps up, immediate when it drops below the refresh rate.\n\nThe "
      "runtime still paces frames to the console's own rate either way, so Off does not run the game "
      "fast.");
}

// Shows one filter row: the scaling filter if offered, else the texture filter, else a plain
// linear switch.
void filter_rows(LauncherModel *m, const LauncherTheme *theme) {
  if (m->sharp_filter_offered) {
    cycle_row(m, theme, "Scaling filter", launcher_model_cycle_scaling_filter, launcher_model_scaling_filter_label);
  } else if (m->texture_filter_offered) {
    cycle_row(
        m, theme, "Texture filtering", [](LauncherModel *x) { launcher_model_toggle_texture_filter(x); },
        launcher_model_texture_filter_label);
  } else if (check_row(theme, "Linear filtering", m->settings.linear_filter)) {
    launcher_model_toggle_filter(m);
  }
}

void frame_blend_row(LauncherModel *m, const LauncherTheme *theme) {
  // The && stops at a missing offer, so the row is neither drawn nor able to change the setting.
  // Many optional rows in the two layouts below rely on the same pattern.
  if (m->frame_blend_offered &&
      check_row(theme, "Frame blending", m->settings.frame_blend,
                "Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n"
                "(thrusters, explosions) as a CRT would; costs a\nlittle motion ghosting."))
    launcher_model_toggle_frame_blend(m);
}

bool aspect_offered(const LauncherModel *m) { return m->view_mode_count > 0 || m->aspect_mask != 0; }

// One of these offers is enough to switch to the long layout. Each of them also makes
// video_panel_tall true, so the long layout is not squeezed into the fixed-height panel; an offer
// added here belongs there too.
bool full_layout(const LauncherModel *m) {
  return m->window_size_offered || launcher_model_renderer_offered(m) || m->supersampling_offered ||
         m->automatic_quality_offered || m->anti_aliasing_offered || m->texture_filter_offered ||
         m->screen_kind_offered || m->scanlines_offered || m->fmv_filter_offered || m->interp_offered ||
         m->skip_fmv_offered || m->rewind_offered;
}

void draw_short_layout(LauncherModel *m, const LauncherTheme *theme) {
  row_window_scale(m, theme);
  draw_render_pipeline_controls(m, theme);
  row_fullscreen(m, theme);
  if (m->display_layout_count > 0)
    cycle_row(m, theme, "Screen layout", launcher_model_cycle_display_layout, launcher_model_display_layout_label);
  if (aspect_offered(m)) draw_aspect_row(m, theme);
  if (m->integer_scale_offered && check_row(theme, "Integer scaling", m->settings.integer_scale))
    launcher_model_toggle_integer_scale(m);
  filter_rows(m, theme);
  if (m->affine_filter_offered && check_row(theme, "Affine background smoothing", m->settings.affine_filter))
    launcher_model_toggle_affine_filter(m);
  frame_blend_row(m, theme);
  if (m->run_ahead_offered) row_run_ahead(m, theme);
  // Mode 2 is off and other modes count as on, so a stored Adaptive (3) shows a ticked box. The
  // long layout offers the modes by name instead.
  if (m->vsync_offered &&
      check_row(theme, "VSync", m->settings.vsync != 2,
                "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 "
                "lowest display latency, may tear.\n\nThe runtime still paces frames to the console's own "
                "rate either way, so Off does not run the game fast."))
    launcher_model_toggle_vsync(m);
  if (m->shader_offered) draw_shader_row(m, theme);
  if (m->hdpack_offered) hd_pack_short_row(m, theme);
}

// Takes the rows in a fixed order and skips what the model does not offer. Some offers exclude
// each other: the window size replaces the scale row, and internal resolution replaces
// supersampling.
void draw_full_layout(LauncherModel *m, const LauncherTheme *theme) {
  if (m->window_size_offered)
    cycle_row(
        m, theme, "Window size", [](LauncherModel *x) { launcher_model_cycle_window_size(x); },
        launcher_model_window_size_label);
  else
    row_window_scale(m, theme);
  if (m->integer_scale_offered && check_row(theme, "Integer scaling", m->settings.integer_scale))
    launcher_model_toggle_integer_scale(m);
  if (launcher_model_renderer_offered(m)) {
    float content = 0;
    int count = launcher_model_renderer_count(m);
    // Finds the widest label first, because the menu's width must be known before its
    // right-aligned label is drawn.
    for (int i = 0; i < count; i++) settings_measure_label(launcher_model_renderer_label_at(m, i), &content);
    float w = settings_fit_w("Renderer", theme, content, true);
    row_label_right("Renderer", theme, w);
    ImGui::SetNextItemWidth(w);
    const char *current = launcher_model_renderer_label(m);
    if (ImGui::BeginCombo("##renderer", tr(current ? current : ""))) {
      for (int i = 0; i < count; i++) {
        const char *label = launcher_model_renderer_label_at(m, i);
        // Unnamed renderers are skipped without renumbering, so i is still the model's own index
        // when it is passed on.
        if (!label || !label[0]) continue;
        ImGui::PushID(i);
        if (ImGui::Selectable(tr(label), i == m->settings.renderer_index)) launcher_model_set_renderer(m, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    if (current) tooltip(current);
    const char *note = launcher_model_renderer_note(m);
    // Notes need the theme's muted colour and are left out without a theme.
    if (note && note[0] && theme) screen_text(theme->text_muted, note, true);
  }
  draw_render_pipeline_controls(m, theme);
  if (m->automatic_quality_offered) {
    if (check_row(theme, "Automatic quality", m->settings.automatic_quality))
      launcher_model_toggle_automatic_quality(m);
    if (theme)
      screen_text(theme->text_muted,
                  "When enabled, resolution and SSAA are targets. The game may lower them to keep "
                  "up. Gameplay Graphics settings show the current quality.",
                  true);
  }
  if (launcher_model_internal_resolution_offered(m)) {
    float content = 0;
    int count = launcher_model_internal_resolution_count(m);
    for (int i = 0; i < count; i++) settings_measure_label(launcher_model_internal_resolution_label_at(m, i), &content);
    float w = settings_fit_w("Internal resolution", theme, content, true);
    row_label_right("Internal resolution", theme, w);
    ImGui::SetNextItemWidth(w);
    int current = launcher_model_internal_resolution_index(m);
    if (ImGui::BeginCombo("##internal_res", tr(launcher_model_internal_resolution_label(m)))) {
      for (int i = 0; i < count; i++) {
        ImGui::PushID(i);
        if (ImGui::Selectable(tr(launcher_model_internal_resolution_label_at(m, i)), i == current))
          launcher_model_set_internal_resolution(m, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    tooltip(
        "Renders the game at this height, not an upscale.\nCost grows with the square of the scale.\nMatch "
        "display uses your monitor's full resolution.\nApplies when the game starts.\nAuto renders at your "
        "monitor's resolution and steps down\nwhen the game would miss frames, then back up.\nNetplay: your "
        "view only; other players are unaffected.");
    const char *note = launcher_model_internal_resolution_note(m);
    if (note && note[0] && theme) screen_text(theme->text_muted, note, true);
  } else if (m->supersampling_offered) {
    cycle_row(m, theme, "Supersampling", launcher_model_cycle_supersampling, launcher_model_supersampling_label,
              "Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present "
              "quality via GPU FBO;\nCPU VRAM authority stays at 1x for snaps/digests.");
  }
  row_fullscreen(m, theme);
  if (m->display_layout_count > 0)
    cycle_row(m, theme, "Screen layout", launcher_model_cycle_display_layout, launcher_model_display_layout_label);
  if (aspect_offered(m)) draw_aspect_row(m, theme);
  filter_rows(m, theme);
  frame_blend_row(m, theme);
  if (m->anti_aliasing_offered) cycle_row(m, theme, "Antialiasing", launcher_model_cycle_aa, launcher_model_aa_label);
  if (m->fmv_filter_offered) {
    // With antialiasing at 0 the live button gives way to a greyed-out one that reads Nearest. Its
    // width is measured as for the live row, so the row does not shift, and the stored filter is
    // not touched.
    if (m->anti_aliasing_offered && m->settings.anti_aliasing == 0) {
      float w =
          settings_cycle_w(m, "FMV filtering", theme, launcher_model_cycle_fmv_filter, launcher_model_fmv_filter_label);
      row_label_right("FMV filtering", theme, w);
      ImGui::BeginDisabled(true);
      ImGui::Button(tr("Nearest"), ImVec2(w, 0));
      ImGui::EndDisabled();
      screen_probe("video.fmv_disabled");
      tooltip("Antialiasing is off, so video is presented with hard pixels.", true);
    } else {
      cycle_row(m, theme, "FMV filtering", launcher_model_cycle_fmv_filter, launcher_model_fmv_filter_label);
    }
  }
  if (m->affine_filter_offered && check_row(theme, "Affine background smoothing", m->settings.affine_filter))
    launcher_model_toggle_affine_filter(m);
  if (m->shader_offered) draw_shader_row(m, theme);
  if (m->screen_kind_offered)
    cycle_row(
        m, theme, "Screen model", [](LauncherModel *x) { launcher_model_cycle_screen_kind(x); },
        launcher_model_screen_kind_label);
  if (m->scanlines_offered) {
    if (check_row(theme, "Scanlines", m->settings.scanlines,
                  "Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline "
                  "pitch; cleanest when the\nwindow is at least twice the console's line count tall."))
      launcher_model_toggle_scanlines(m);
    if (m->settings.scanlines) {
      row_label_right("Scanline strength", theme, 150);
      int pct = launcher_model_scanline_strength_pct(m);
      ImGui::SetNextItemWidth(150);
      // AlwaysClamp also holds typed values to 1 to 100, which a slider's limits alone do not.
      if (ImGui::SliderInt("##scan_strength", &pct, 1, 100, "%d%%", ImGuiSliderFlags_AlwaysClamp))
        launcher_model_set_scanline_strength_pct(m, pct);
    }
  }
  // Hidden when a renderer can be chosen and index 0 is in use; a model without a renderer choice
  // shows it whatever the index says.
  if (m->interp_offered && (!launcher_model_renderer_offered(m) || m->settings.renderer_index != 0)) {
    if (check_row(theme, "Frame interpolation", m->settings.frame_interp)) launcher_model_toggle_frame_interp(m);
    if (m->settings.frame_interp)
      cycle_row(m, theme, "Presentation target", launcher_model_cycle_interp_fps, launcher_model_interp_fps_label);
  }
  if (m->vsync_offered) vsync_combo(m, theme);
  if (m->skip_fmv_offered && check_row(theme, "Skip FMVs", m->settings.skip_fmv)) launcher_model_toggle_skip_fmv(m);
  if (m->rewind_offered) {
    screen_caption("REWIND");
    if (check_row(theme, "Rewind", m->settings.rewind_enabled,
                  "Preview earlier moments and continue from one (F8, or Select+R3).\nTurning rewind off clears "
                  "the stored history."))
      launcher_model_toggle_rewind_enabled(m);
    screen_probe("video.rewind");
    // Greys out both cycle rows while rewind is off; their tooltips are told to show even then,
    // which cycle_row does not do.
    ImGui::BeginDisabled(!m->settings.rewind_enabled);
    float w = settings_cycle_w(m, "Rewind buffer", theme, launcher_model_cycle_rewind_depth, rewind_depth_text);
    row_label_right("Rewind buffer", theme, w);
    char id[96];
    snprintf(id, sizeof id, "%s###rewind_depth", rewind_depth_text(m));
    if (ImGui::Button(id, ImVec2(w, 0))) launcher_model_cycle_rewind_depth(m);
    tooltip(
        "How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nKeeping more history uses more "
        "memory.\nTakes effect on the next launch.",
        true);
    w = settings_cycle_w(m, "Rewind interval", theme, launcher_model_cycle_rewind_interval, rewind_interval_text);
    row_label_right("Rewind interval", theme, w);
    snprintf(id, sizeof id, "%s###rewind_interval", rewind_interval_text(m));
    if (ImGui::Button(id, ImVec2(w, 0))) launcher_model_cycle_rewind_interval(m);
    tooltip(
        "Frames between rewind snapshots (1 / 4 / 8 / 12 / 15 / 30).\nSmaller intervals give finer control "
        "when choosing a moment.\nTakes effect on the next launch.",
        true);
    ImGui::EndDisabled();
    screen_probe("video.rewind_interval");
  }
  if (m->run_ahead_offered) row_run_ahead(m, theme);
  if (m->hdpack_offered) {
    bool on = m->settings.hdpack_enabled != 0;
    if (ImGui::Checkbox(tr("HD textures"), &on)) launcher_model_toggle_hdpack(m);
    ImGui::SameLine();
    const char *dir = m->settings.hdpack_dir;
    // Ends up just past the last separator of either kind: C:/packs/hd gives hd. A path without
    // separators is shown whole.
    const char *last = dir;
    for (const char *c = dir; *c; c++)
      if (*c == '/' || *c == '\\') last = c + 1;
    char shown[512];
    elide_left(dir[0] ? last : tr("(none selected)"), ImGui::GetContentRegionAvail().x, shown, sizeof shown);
    ImGui::TextUnformatted(shown);
    if (dir[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", dir);
  }
}

}  // namespace

// Turns a path inside the shader folder into a menu name. crt/crt-lottes_fast.glsl loses its
// extension, gets spaces for the slash, dash and underscore, and comes out as Crt Crt Lottes Fast.
std::string shader_preset_name(const std::string &relative) {
  std::string name = relative;
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  // A dot before the last slash belongs to a folder, so v1.2/blur keeps its full text.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.erase(dot);
  for (char &c : name)
    if (c == '-' || c == '/' || c == '_') c = ' ';
  bool start = true;
  for (char &c : name) {
    if (start && c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    start = c == ' ' || c == '\t';
  }
  return name;
}

// Walks the folder tree and returns the .glsl and .glslp files sorted by name. A missing folder or
// an empty root gives an empty list, and an error during the walk ends it with the entries found
// so far. The walk and the file tests report through error codes instead of throwing.
std::vector<ShaderPresetEntry> shader_presets_scan(const std::string &root) {
  std::vector<ShaderPresetEntry> out;
  std::error_code ec;
  if (root.empty() || !fs::is_directory(root, ec)) return out;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // A separate code, so trouble with one file skips that file and does not stop the loop through
    // ec.
    std::error_code fe;
    // is_regular_file follows links, so a link to a file passes it and needs a test of its own.
    if (!it->is_regular_file(fe) || fe || it->is_symlink(fe)) continue;
    std::string ext = it->path().extension().string();
    for (char &c : ext) c = (char)((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    if (ext != ".glsl" && ext != ".glslp") continue;
    fs::path relative = it->path().lexically_relative(root);
    if (relative.empty() || bad_component(relative)) continue;
    out.push_back({shader_preset_name(generic(relative)), generic(it->path())});
  }
  // Directory order is unspecified, so the sort is what gives the menu its order. Names compare by
  // byte, which puts capitals before lower case.
  std::sort(out.begin(), out.end(),
            [](const ShaderPresetEntry &a, const ShaderPresetEntry &b) { return a.name < b.name; });
  return out;
}

// Null or an empty string drops the override: the next use looks the default folder up again.
void shader_presets_set_root(const char *root) {
  s_shader_root = root ? root : "";
  s_shader_root_set = root && root[0];
}

void refresh_shader_presets() { g_shader_presets = shader_presets_scan(shader_root()); }

// Gives the form in which a chosen preset is saved. For NES and for a system named SUPER NINTENDO
// it is the path below the shader root behind a fixed assets/shaders/ prefix, so crt/a.glsl in the
// root is saved as assets/shaders/crt/a.glsl wherever the root lies. Others get a path relative to
// the working directory: from /app/bin, /app/assets/shaders/crt/a.glsl becomes
// ../assets/shaders/crt/a.glsl.
std::string shader_stored_path(const LauncherModel *m, const std::string &preset_path) {
  std::error_code ec;
  bool nes_like = profile_is(m, "nes") || (m && m->system_name && strcmp(m->system_name, "SUPER NINTENDO") == 0);
  if (nes_like) {
    fs::path relative = fs::path(preset_path).lexically_relative(shader_root());
    // A leading .. means the file lies outside the shader root, where the prefix would be wrong;
    // the path is then kept as given.
    if (!relative.empty() && generic(relative).rfind("..", 0) != 0) return "assets/shaders/" + generic(relative);
    return preset_path;
  }
  fs::path relative = fs::relative(preset_path, fs::current_path(ec), ec);
  if (ec || relative.empty()) return preset_path;
  return generic(relative);
}

// Names the stored shader by its entry in g_shader_presets, so the list must be loaded before. A
// stored path that matches no entry gives Custom, an empty one gives None. draw_shader_row
// compares the result with the word Custom, so the two must stay the same.
std::string shader_preview(const LauncherModel *m) {
  const char *stored = m ? m->settings.shader_path : "";
  for (const ShaderPresetEntry &e : g_shader_presets)
    if (stored[0] && shader_path_matches(e.path.c_str(), stored)) return e.name;
  return stored[0] ? "Custom" : "None";
}

// Tells the page whether the panel needs to grow with its content. The list holds the offers of
// full_layout and the optional rows of the short layout, so an optional row added to either
// belongs here too; otherwise a 240-high panel without a scrollbar could cut it off.
bool video_panel_tall(const LauncherModel *m) {
  if (!m) return false;
  return m->window_size_offered || launcher_model_renderer_offered(m) || m->supersampling_offered ||
         m->automatic_quality_offered || m->anti_aliasing_offered || m->texture_filter_offered ||
         m->screen_kind_offered || m->scanlines_offered || m->fmv_filter_offered || m->interp_offered ||
         m->skip_fmv_offered || m->rewind_offered || m->view_mode_count > 0 || m->aspect_mask != 0 ||
         m->shader_offered || m->sharp_filter_offered || m->affine_filter_offered || m->frame_blend_offered ||
         m->vsync_offered || m->run_ahead_offered || m->display_layout_count > 0 || m->integer_scale_offered ||
         m->hdpack_offered;
}

void draw_shader_row(LauncherModel *m, const LauncherTheme *theme) {
  if (!m || !m->shader_offered) return;
  // Rescans the folder so that files added while the launcher runs show up, and so that
  // shader_preview below reads a current list.
  refresh_shader_presets();
  float sp = spacing_of(theme, 0, 4);
  ImGui::AlignTextToFramePadding();
  if (theme)
    screen_text(theme->text_muted, "Shader");
  else
    ImGui::TextUnformatted(tr("Shader"));
  ImGui::SameLine(0, spacing_of(theme, 2, 16));
  std::string preview = shader_preview(m);
  // The menu gets what the three fixed-width buttons and their gaps leave: 600 available and a gap
  // of 4 give 600 - 214 - 12 = 374, never less than 120.
  float w = ImGui::GetContentRegionAvail().x - 78 - 72 - 64 - 3 * sp;
  if (w < 120) w = 120;
  const char *stored = m->settings.shader_path;
  ImGui::SetNextItemWidth(w);
  if (ImGui::BeginCombo("##shader", tr(preview.c_str()))) {
    refresh_shader_presets();
    if (ImGui::Selectable(tr("None"), !stored[0])) launcher_model_clear_shader_path(m);
    for (size_t i = 0; i < g_shader_presets.size(); i++) {
      const ShaderPresetEntry &e = g_shader_presets[i];
      ImGui::PushID((int)i);
      bool selected = stored[0] && shader_path_matches(e.path.c_str(), stored);
      // List entries are saved through shader_stored_path, while a browsed file is passed to the
      // model as picked.
      if (ImGui::Selectable(e.name.c_str(), selected))
        launcher_model_set_shader_path(m, shader_stored_path(m, e.path).c_str());
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", e.path.c_str());
      ImGui::PopID();
    }
    // Shows a stored path that matches no preset as a selected entry that cannot be clicked.
    if (stored[0] && preview == "Custom") ImGui::Selectable(tr("Custom"), true, ImGuiSelectableFlags_Disabled);
    ImGui::EndCombo();
  }
  screen_probe("video.shader");
  if (stored[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", stored);
  ImGui::SameLine(0, sp);
  if (ImGui::Button(tr("Browse##shader"), ImVec2(78, 30)))
    ui_pick_file(m, "Select GLSL shader", {"*.glsl", "*.glslp"}, "GLSL shader (.glsl .glslp)",
                 [m](const char *path) { shader_picked(m, path); });
  ImGui::SameLine(0, sp);
  if (ImGui::Button(tr("Folder"), ImVec2(72, 30))) {
    std::error_code ec;
    // Creates the folder first, so that there is one to open even before a preset was added.
    fs::create_directories(shader_root(), ec);
    std::string message;
    launcher_directory_open(shader_root().c_str(), &message);
  }
  tooltip("Open assets/shaders to add presets.");
  ImGui::SameLine(0, sp);
  ImGui::BeginDisabled(!stored[0]);
  if (ImGui::Button(tr("Clear##shader"), ImVec2(64, 30))) launcher_model_clear_shader_path(m);
  ImGui::EndDisabled();
}

void draw_display_controls(LauncherModel *m, const LauncherTheme *theme) {
  if (!m) return;
  screen_caption("DISPLAY");
  // This profile gets the fullscreen row alone, whatever else the model offers.
  if (profile_is(m, "ps2")) {
    row_fullscreen(m, theme);
    return;
  }
  // Set while a PlayStation settings page is being drawn. The package groups fill in for what is
  // not shown elsewhere: internal resolution when the model has no menu for it, and PGXP when it
  // has no page of its own.
  if (g_psx_compact_settings) {
    if (!launcher_model_internal_resolution_offered(m)) psx_package_group(m, "psx.enhancement.internal-resolution");
    psx_runtime_rows(m, "display", "Picture", nullptr, true);
    if (!psx_has_pgxp_page(m)) psx_package_group(m, "psx.enhancement.pgxp");
  }
  if (full_layout(m))
    draw_full_layout(m, theme);
  else
    draw_short_layout(m, theme);
}

void panel_video_draw(LauncherModel *model, const LauncherTheme *theme) {
  if (!model) return;
  // Repeats the test draw_settings uses for its fixed-height container: a short panel in two
  // columns fills the 240 it is given, while other cases size themselves to their content. If the
  // two tests differ, the inner panel no longer suits its container.
  bool fill = !video_panel_tall(model) && g_settings_two_col;
  if (fill) {
    ImGui::BeginChild("video", ImVec2(0, 0), true, ImGuiWindowFlags_NoScrollbar);
    draw_display_controls(model, theme);
    ImGui::EndChild();
    return;
  }
  compat_begin_child_auto_height("video", 0, true);
  draw_display_controls(model, theme);
  compat_end_child_auto_height("video");
}
