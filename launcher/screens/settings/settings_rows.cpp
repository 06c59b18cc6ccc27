// Settings rows and label measuring.
#include "launcher/screens/settings/settings_rows.h"

#include <SDL.h>
#include <stdio.h>
#include <string.h>

#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/shell/launcher_platform.h"

// Draws settings rows and carries their changes into the model's settings or the caller's value. A
// row first asks settings_fit_w for a control width, then lets row_label_right draw the label and
// move the cursor, then draws the control there; the width has to come first because it is worked
// out from the space left before the label. Both helpers read this flag, so it must keep one value
// from the first call to the second. Labels travel untranslated and go through tr where they are
// measured or drawn, so table lookups work in any language. Apart from the rows, one per-frame
// function feeds window size and mouse position to ImGui.
bool g_psx_compact_settings = false;

namespace {

// Pairs a stored setting value with its untranslated label; the value need not equal the table
// index, as the scale table starts at 1.
struct Choice {
  int value;
  const char *label;
};

// The rows below pass the lengths of these tables as literal counts (3, 5 and 6), so adding or
// removing an entry means changing those calls too.
const Choice kFullscreenChoices[] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
const Choice kRunAheadChoices[] = {{0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};
const Choice kScaleChoices[] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};

struct Tooltip {
  const char *label;
  const char *text;
};

// Keyed by the exact untranslated row label. Rewording a label at its row without changing it here
// silently drops the tooltip.
const Tooltip kRowTooltips[] = {
    {"Volume", "Adjust output volume without changing game speed."},
    {"Sample rate", "Choose the host audio output sample rate; game speed is unchanged."},
    {"High-quality SPU", "Enhanced audio processing where supported; audible differences can be subtle."},
    {"VSync",
     "Synchronize presentation with the display to reduce tearing. This does not increase game simulation speed."},
    {"Renderer", "Choose the graphics backend. OpenGL is needed for external texture replacements."},
    {"Internal resolution", "Choose the resolution used to draw the game; higher settings require more GPU work."},
    {"Dynamic resolution", "Allow internal resolution to decrease when the GPU cannot keep up."},
    {"Lowest resolution", "Lowest resolution permitted by dynamic resolution."},
    {"Antialiasing", "Smooth polygon edges; higher quality can require more GPU work."},
    {"FMV filtering", "Choose how original video frames are scaled. This does not add video detail."},
    {"Language", "Select the launcher interface language. The game's own language may be selected separately."},
};

struct Group {
  const char *id;
  const char *group;
};

// Matched by the whole package id, so a package that is not listed gets no group.
const Group kSettingsGroups[] = {
    {"psx.enhancement.crt-filter", "Display"},
    {"psx.enhancement.image-filtering", "Display"},
    {"psx.enhancement.internal-resolution", "Display"},
    {"psx.enhancement.pgxp", "Display"},
    {"psx.enhancement.enhanced-audio", "General"},
    {"psx.feature.rewind", "General"},
    {"psx.runtime.settings", "Runtime"},
};

// Measures the translated labels, so the result changes with the language and needs the current
// ImGui font.
float widest(const Choice *choices, int count) {
  float w = 0;
  for (int i = 0; i < count; i++) {
    float t = ImGui::CalcTextSize(tr(choices[i].label)).x;
    if (t > w) w = t;
  }
  return w;
}

// A value missing from the table gives an empty text, so the combo shows a blank preview instead
// of a wrong choice.
const char *choice_label(const Choice *choices, int count, int value) {
  for (int i = 0; i < count; i++)
    if (choices[i].value == value) return tr(choices[i].label);
  return "";
}

// A combo over a choice table; the picked value, or -1 when nothing was picked.
int choice_combo(const char *id, const Choice *choices, int count, int current, float width) {
  int picked = -1;
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo(id, choice_label(choices, count, current))) {
    for (int i = 0; i < count; i++) {
      bool selected = choices[i].value == current;
      if (ImGui::Selectable(tr(choices[i].label), selected)) picked = choices[i].value;
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  return picked;
}

// Without a theme the text keeps ImGui's current colour; push and pop test the same pointer so the
// style stack stays balanced. The text is drawn unformatted, so a percent sign in a translation is
// harmless.
void muted(const LauncherTheme *theme, const char *text) {
  if (theme) ImGui::PushStyleColor(ImGuiCol_Text, screen_color(theme->text_muted));
  ImGui::TextUnformatted(text);
  if (theme) ImGui::PopStyleColor();
}

// The fallback keeps rows laid out when no theme is given; the index is not checked against the
// theme's array.
float spacing(const LauncherTheme *theme, int index, float fallback) {
  return theme ? theme->spacing[index] : fallback;
}

}  // namespace

// Expects the untranslated label; a linear search by exact text, with null for a null or unknown
// label.
const char *settings_row_tooltip(const char *label) {
  if (!label) return nullptr;
  for (const Tooltip &t : kRowTooltips)
    if (strcmp(t.label, label) == 0) return t.text;
  return nullptr;
}

void row_label(const char *label, const LauncherTheme *theme) {
  ImGui::AlignTextToFramePadding();
  muted(theme, tr(label));
  ImGui::SameLine(0, spacing(theme, 2, 16));
}

// Call it right before drawing the control, with the same width the control will use. It leaves
// the cursor at the control's position, on the label's line.
void row_label_right(const char *label, const LauncherTheme *theme, float control_w) {
  if (!g_psx_compact_settings) {
    ImGui::AlignTextToFramePadding();
    muted(theme, tr(label));
    const char *tip = settings_row_tooltip(label);
    if (tip && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr(tip));
    ImGui::SameLine(0, 0);
    // The space left after the label, less the control, is the shift that right-aligns it: with
    // 400 left and a control of 150 the cursor moves 250. When that is less than the theme gap,
    // the gap is used instead, so label and control never touch, even if the control then passes
    // the right edge.
    float room = ImGui::GetContentRegionAvail().x - control_w;
    float h = spacing(theme, 2, 16);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (room > h ? room : h));
    return;
  }
  ImVec2 start = ImGui::GetCursorPos();
  float avail = ImGui::GetContentRegionAvail().x;
  // The label column takes 48% of the row, up to 190: a row of 300 gives 144, a row of 500 gives
  // 190. settings_fit_w repeats this formula, and the two must stay equal or the control will no
  // longer end inside the row.
  float column = 0.48f * avail < 190 ? 0.48f * avail : 190;
  ImGui::AlignTextToFramePadding();
  ImGui::PushTextWrapPos(start.x + column - spacing(theme, 1, 8));
  if (theme) ImGui::PushStyleColor(ImGuiCol_Text, screen_color(theme->text_muted));
  ImGui::TextWrapped("%s", tr(label));
  if (theme) ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
  // Goes back to the row's starting height, so the control sits beside the first line of a label
  // that wrapped onto several.
  ImGui::SetCursorPos(ImVec2(start.x + column, start.y));
}

// Only ever raises the stored width, so the caller must set the float to 0 before the first label.
// The untyped pointer lets it serve as the visitor of launcher_model_each_cycle_label.
void settings_measure_label(const char *text, void *max_w) {
  if (!max_w) return;
  float *w = static_cast<float *>(max_w);
  float t = ImGui::CalcTextSize(tr(text)).x;
  if (t > *w) *w = t;
}

// Call it while the cursor is still at the start of the row, since it subtracts the label's width
// from the available space itself.
float settings_fit_w(const char *label, const LauncherTheme *theme, float content_w, bool with_arrow) {
  float avail = ImGui::GetContentRegionAvail().x;
  if (avail < 0) avail = 0;
  if (g_psx_compact_settings) {
    // Takes what the label column leaves, up to 230: a row of 300 gives 300 - 144 = 156, while a
    // row of 500 leaves 310 and is cut to 230. The content width plays no part in this mode.
    float w = avail - (0.48f * avail < 190 ? 0.48f * avail : 190);
    return w < 230 ? w : 230;
  }
  // Adds the frame padding on both sides and, for a combo, a square of frame height for its arrow
  // button.
  float want = content_w + 2 * ImGui::GetStyle().FramePadding.x + (with_arrow ? ImGui::GetFrameHeight() : 0.0f);
  if (want < 150) want = 150;
  float room = avail - ImGui::CalcTextSize(tr(label ? label : "")).x - spacing(theme, 2, 16);
  if (want <= room) return want;
  // When the wanted width does not fit, the control shrinks to the room left but not below 150, so
  // a long label in a narrow row can still push it past the edge.
  return room > 150 ? room : 150;
}

// Sizes a button that steps through labels: the model reports each label to
// settings_measure_label, so the width stays the same while the user cycles. No arrow space is
// added because the control is a plain button.
float settings_cycle_w(const LauncherModel *model, const char *label, const LauncherTheme *theme,
                       SettingsCycleFn cycle_fn, SettingsLabelFn label_fn) {
  float widest_label = 0;
  launcher_model_each_cycle_label(model, cycle_fn, label_fn, settings_measure_label, &widest_label);
  return settings_fit_w(label, theme, widest_label, false);
}

const char *launcher_settings_group(const char *package_id) {
  if (!package_id) return nullptr;
  for (const Group &g : kSettingsGroups)
    if (strcmp(g.id, package_id) == 0) return g.group;
  return nullptr;
}

// The model is changed only when an entry is picked, unlike the run-ahead and window scale rows,
// which call their setter on each drawn frame.
void row_fullscreen(LauncherModel *model, const LauncherTheme *theme) {
  if (!model) return;
  float w = settings_fit_w("Fullscreen", theme, widest(kFullscreenChoices, 3), true);
  row_label_right("Fullscreen", theme, w);
  ImGui::SetNextItemWidth(w);
  if (ImGui::BeginCombo("##fullscreen", tr(launcher_model_fullscreen_label(model)))) {
    for (const Choice &c : kFullscreenChoices) {
      bool selected = c.value == model->settings.fullscreen;
      if (ImGui::Selectable(tr(c.label), selected)) launcher_model_set_fullscreen(model, c.value);
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
}

void row_run_ahead(LauncherModel *model, const LauncherTheme *theme) {
  if (!model) return;
  float w = settings_fit_w("Run-ahead", theme, widest(kRunAheadChoices, 5), true);
  row_label_right("Run-ahead", theme, w);
  int value = model->settings.run_ahead;
  int picked = choice_combo("##run_ahead", kRunAheadChoices, 5, value, w);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", tr("Emulate ahead and show a frame from the future, so\nthe game's own input "
                               "lag is hidden. Each frame of depth\ncosts one extra emulated frame -- "
                               "start at 1.\n\nLocal only: the runtime turns it off during netplay,\n"
                               "where a peer's input cannot be predicted."));
  // Runs on each drawn frame; without a pick it hands the stored value back to the setter.
  launcher_model_set_run_ahead(model, picked >= 0 ? picked : value);
}

// Disabled while fullscreen is on, label included, but the setter at the end still runs then. A
// stored scale below 1 is raised to 1 first, so drawing the row also passes that corrected value
// to the model.
void row_window_scale(LauncherModel *model, const LauncherTheme *theme) {
  if (!model) return;
  bool disabled = model->settings.fullscreen != 0;
  float w = settings_fit_w("Window scale", theme, widest(kScaleChoices, 6), true);
  ImGui::BeginDisabled(disabled);
  row_label_right("Window scale", theme, w);
  int value = model->settings.window_scale;
  if (value < 1) value = 1;
  int shown = value < 2 ? 1 : value;
  int picked = choice_combo("##window_scale", kScaleChoices, 6, shown, w);
  ImGui::EndDisabled();
  // The flag is needed because ImGui reports a disabled item as not hovered by default, and the
  // explanation matters most while the row is disabled.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", tr("Window scale applies to windowed mode only."));
  launcher_model_set_scale(model, picked >= 0 ? picked : value);
}

int draw_vsync_overridden_row(LauncherModel *model, const LauncherTheme *theme) {
  const char *feature = launcher_model_vsync_forced_off_by(model);
  if (!feature) return 0;
  char name[128];
  launcher_text_copy(name, sizeof name, feature);
  float content = 0;
  const char *options[] = {"Off", "On", "Adaptive", "VRR"};
  // Measures the full list of choices although only "Off" is shown, so the locked combo is as wide
  // as one offering them would be.
  int option_count = model->vsync_vrr_offered ? 4 : 3;
  for (int i = 0; i < option_count; i++) settings_measure_label(options[i], &content);
  float w = settings_fit_w("VSync", theme, content, true);
  row_label_right("VSync", theme, w);
  ImGui::BeginDisabled(true);
  ImGui::SetNextItemWidth(w);
  if (ImGui::BeginCombo("##vsync_overridden", tr("Off"))) ImGui::EndCombo();
  ImGui::EndDisabled();
  char line[320];
  snprintf(line, sizeof line, "%s %s", tr("Off while this mod is on:"), name);
  if (theme) ImGui::PushStyleColor(ImGuiCol_Text, screen_color(theme->text_muted));
  ImGui::TextWrapped("%s", line);
  if (theme) ImGui::PopStyleColor();
  return 1;
}

// Draws nothing when there is neither a list of view modes nor a nonzero aspect mask. A non-empty
// aspect_note replaces the row's label, and a non-empty aspect_note_b becomes the button's
// tooltip.
void draw_aspect_row(LauncherModel *model, const LauncherTheme *theme) {
  if (!model) return;
  bool listed = model->view_modes && model->view_mode_count > 0;
  if (!listed && model->aspect_mask == 0) return;
  ImGui::PushID("aspect_ratio");
  const char *label = (model->aspect_note && model->aspect_note[0]) ? model->aspect_note : "Aspect ratio";
  float widest_label = 0;
  launcher_model_each_cycle_label(model, launcher_model_cycle_aspect, launcher_model_aspect_label,
                                  settings_measure_label, &widest_label);
  // Width of the badge plus the 8 pixel gap used by SameLine below. It is added to the content
  // before fitting and taken off again, so button and badge together fill the fitted width: a fit
  // of 250 with a badge of 90 leaves a button of 160.
  float badge = model->aspect_experimental ? ImGui::CalcTextSize(tr("EXPERIMENTAL")).x + 8 : 0.0f;
  float w = settings_fit_w(label, theme, widest_label + badge, false) - badge;
  // ImGui reads a button width of 0 as automatic and a negative one as relative to the right edge,
  // so a wide badge in a narrow row must not bring it there.
  if (w < 1) w = 1;
  row_label_right(label, theme, w + badge);
  if (ImGui::Button(tr(launcher_model_aspect_label(model)), ImVec2(w, 30))) launcher_model_cycle_aspect(model);
  if (model->aspect_note_b && model->aspect_note_b[0] && ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", tr(model->aspect_note_b));
  if (model->aspect_experimental) {
    ImGui::SameLine(0, 8);
    ImGui::AlignTextToFramePadding();
    if (theme)
      screen_text(theme->warn, "EXPERIMENTAL");
    else
      ImGui::TextUnformatted(tr("EXPERIMENTAL"));
  }
  ImGui::PopID();
}

namespace {

// One checkbox row; the value is stored as 0 or 1.
void pipeline_row(const char *label, const char *id, int32_t *value, const char *tip, const LauncherTheme *theme) {
  float w = ImGui::GetFrameHeight();
  row_label_right(label, theme, w);
  bool on = *value != 0;
  if (ImGui::Checkbox(id, &on)) *value = on ? 1 : 0;
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tr(tip));
}

}  // namespace

void draw_render_pipeline_controls(LauncherModel *model, const LauncherTheme *theme) {
  if (!launcher_model_render_pipeline_offered(model)) return;
  LauncherHostSettings &s = model->settings;
  pipeline_row("Render thread", "##render_thread", &s.render_pipeline,
               "Draws on a separate thread so the game keeps running while a frame renders.\n"
               "Turn off if you see stutter or glitches. Applies at next launch.",
               theme);
  // Evaluated after the Render thread row, so a click there already counts for the two rows below
  // in the same frame. Disabling them leaves their stored values untouched.
  ImGui::BeginDisabled(!launcher_model_render_pipeline_children_enabled(model));
  pipeline_row("Present thread", "##present_thread", &s.render_pipeline_opts[0],
               "Shows finished frames from another thread so waiting for the display never stalls drawing.\n"
               "Needs Render thread. Applies at next launch.",
               theme);
  pipeline_row("Smooth motion", "##frame_generation", &s.render_pipeline_opts[1],
               "Adds extra in-between frames up to your display's refresh rate, made from the camera.\n"
               "Adds up to one frame of delay. Needs Render thread. Applies at next launch.",
               theme);
  ImGui::EndDisabled();
}

// Maps 20 to 180 ms onto steps 0 to 32, the inverse of 20 + 5 * step in the slider. Lengths
// outside the range go to the nearest end.
int audio_buffer_step(int value_ms, const char **word) {
  const char *w;
  int step;
  if (value_ms < 20) {
    step = 0;
    w = "Experimental";
  } else if (value_ms > 180) {
    step = 32;
    w = "More reserve";
  } else {
    // Integer division rounds down to the step below: 70 gives 14 - 4 = 10, and so does 73. The
    // word is chosen from the milliseconds, not the step, so 73 reads "More reserve" while the
    // handle stands at the step of 70.
    step = value_ms / 5 - 4;
    w = value_ms == 20   ? "Experimental / Unstable"
        : value_ms < 70  ? "Experimental"
        : value_ms == 70 ? "Recommended"
                         : "More reserve";
  }
  if (word) *word = w;
  return step;
}

// A length between two steps is shown as stored and is rewritten only when the user moves the
// slider or resets it. The caption is built before the slider runs, so a new value appears in it
// on the next frame.
int draw_audio_buffer_slider(const char *id, int *value_ms) {
  if (!value_ms) return 0;
  ImGui::PushID(id ? id : "audio_buffer");
  const char *word = "";
  int step = audio_buffer_step(*value_ms, &word);
  char format[96];
  snprintf(format, sizeof format, "%d ms - %s", *value_ms, tr(word));
  // The format shows the stored value, not the step: escape it for ImGui's printf.
  char escaped[192];
  size_t o = 0;
  // Each percent sign is doubled so that ImGui prints it as text. The bound keeps room for two
  // characters and the terminator; the source holds at most 95 characters, which doubled make 190
  // and fit the 192 bytes.
  for (const char *p = format; *p && o + 2 < sizeof escaped; p++) {
    if (*p == '%') escaped[o++] = '%';
    escaped[o++] = *p;
  }
  escaped[o] = 0;
  int changed = 0;
  if (ImGui::SliderInt("##buffer", &step, 0, 32, escaped, ImGuiSliderFlags_NoInput | ImGuiSliderFlags_AlwaysClamp)) {
    *value_ms = 20 + 5 * step;
    changed = 1;
  }
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", tr("20-180 ms target in 5 ms steps. Next game start only. 70 ms: "
                               "Recommended/default. Below 70 ms: Experimental; 20 ms: unstable. "
                               "Above 70 ms: more buffer reserve. This is not measured speaker latency."));
  if (ImGui::SmallButton(tr("Reset to Defaults"))) {
    *value_ms = 70;
    changed = 1;
  }
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", tr("Reset Audio Buffer to 70 ms. Applies at the next game start; other "
                               "settings are unchanged."));
  ImGui::PopID();
  return changed;
}

// Does nothing without a platform or an ImGui context. Size and scale are set first; the mouse
// position is replaced only when the later checks on driver and focus pass.
void apply_logical_display(LauncherPlatform *platform) {
  if (!platform || !ImGui::GetCurrentContext()) return;
  ImGuiIO &io = ImGui::GetIO();
  if (platform->window && (SDL_GetWindowFlags(platform->window) & SDL_WINDOW_MINIMIZED)) {
    // A minimized window gets an empty display size, and the scale and mouse position keep their
    // earlier values.
    io.DisplaySize = ImVec2(0, 0);
    return;
  }
  io.DisplaySize = ImVec2((float)platform->logical_width, (float)platform->logical_height);
  io.DisplayFramebufferScale = ImVec2(platform->ui_scale, platform->ui_scale);
  const char *driver = SDL_GetCurrentVideoDriver();
  if (!driver || !platform->window) return;
  static const char *const kGlobalMouseDrivers[] = {"windows", "cocoa", "x11", "DIVE", "VMAN"};
  bool global = false;
  // Compares only the leading characters, so a driver name that merely begins with a listed entry
  // also counts.
  for (const char *d : kGlobalMouseDrivers) global = global || strncmp(driver, d, strlen(d)) == 0;
  // Without keyboard focus the position ImGui already has is kept, so the pointer over another
  // window does not steer the launcher.
  if (!global || SDL_GetKeyboardFocus() != platform->window) return;
  int mx = 0, my = 0, wx = 0, wy = 0;
  SDL_GetGlobalMouseState(&mx, &my);
  SDL_GetWindowPosition(platform->window, &wx, &wy);
  // The fallback of 1 avoids dividing by zero. The pointer is made relative to the window and then
  // scaled: a global x of 700 with the window at 100 and a factor of 2 gives a logical x of 300.
  float scale = platform->window_to_logical > 0 ? platform->window_to_logical : 1.0f;
  io.MousePos = ImVec2((float)(mx - wx) / scale, (float)(my - wy) / scale);
}

// As in the two callbacks below, only a null path is ignored; an empty text is passed on to the
// model.
void settings_msu1_dir_picked(LauncherModel *model, const char *path) {
  if (path) launcher_model_set_msu1_dir(model, path);
}

void settings_hdpack_dir_picked(LauncherModel *model, const char *path) {
  if (path) launcher_model_set_hdpack_dir(model, path);
}

void settings_shader_picked(LauncherModel *model, const char *path) {
  if (path) launcher_model_set_shader_path(model, path);
}
