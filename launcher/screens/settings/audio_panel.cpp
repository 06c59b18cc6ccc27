// Sound panel.
#include <imgui.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_text.h"
#include "launcher/screens/pickers/launcher_pick.h"
#include "launcher/screens/mods/mod_options.h"
#include "launcher/screens/mods/mod_pieces.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/screens/settings/settings_screens.h"
#include "launcher/screens/settings/settings_panels.h"
#include "launcher/screens/settings/settings_rows.h"
#include "launcher/shell/launcher_widgets.h"

namespace {

// Draws the sound settings and sends each change straight back to the model. panel_audio_draw
// chooses the child window, draw_audio_controls lays out the rows the model offers, and
// draw_audio_buffer_setting ends the panel with options read from the mod provider. The rows are
// rebuilt from the model on every draw, so the local copies handed to ImGui are thrown away. The
// device list is the one piece of state kept here and is set from outside through
// audio_panel_set_devices.
const char *const *s_device_names = nullptr;  // the host's output devices (none in this program)
int s_device_count = 0;

// A missing model, profile or key counts as no match.
bool profile_is(const LauncherModel *m, const char *key) {
  return m && m->system_profile && m->system_profile->key && strcmp(m->system_profile->key, key) == 0;
}

// Profiles whose sound runs at a rate of their own (every profile but these six).
bool audio_rate_fixed(const LauncherModel *m) {
  // "snes" is in the list and gives false; "psx", or a model without a profile, gives true, and
  // then the sample rate row is not drawn.
  static const char *const kFree[] = {"gb", "gbc", "gba", "genesis", "n64", "snes"};
  for (const char *key : kFree)
    if (profile_is(m, key)) return false;
  return true;
}

void muted(const LauncherTheme *theme, const char *text, bool wrap = false) {
  if (theme)
    screen_text(theme->text_muted, text, wrap);
  else
    ImGui::TextUnformatted(tr(text));
}

// The first listed low-latency audio feature, or false.
bool low_latency_feature(const VorelLauncherCModProvider *mp, VorelLauncherCModFeature *out) {
  // feature_count and feature_get are called untested, so the caller must check them first. After
  // a false result *out may hold some other feature and must not be used.
  int n = mp->feature_count(mp->user);
  for (int i = 0; i < n; i++) {
    // Zeroed on each round, so nothing from the previous feature remains in fields the provider
    // leaves unwritten.
    memset(out, 0, sizeof *out);
    if (!mp->feature_get(mp->user, i, out)) continue;
    if (strcmp(out->package_id, "psx.audio.low-latency") == 0 && strcmp(out->id, "low-latency-audio") == 0 &&
        launcher_mod_feature_listed(mp, out))
      return true;
  }
  return false;
}

}  // namespace

void audio_panel_set_devices(const char *const *names, int count) {
  // The pointer is kept and nothing is copied: the array and its strings must stay alive as long
  // as the panel is drawn. A null array or a negative count is stored as zero devices.
  s_device_names = names;
  s_device_count = names && count > 0 ? count : 0;
}

bool audio_panel_tall(const LauncherModel *m) {
  return m && (m->spu_hq_offered || m->language_count > 0 || s_device_count > 0);
}

void draw_audio_buffer_setting(LauncherModel *m, const LauncherTheme *theme) {
  const VorelLauncherCModProvider *mp = m ? m->mod_provider : nullptr;
  // A provider lacking any of these functions shows no buffer row at all, so the calls below need
  // no further tests.
  if (!mp || !mp->feature_count || !mp->feature_get || !mp->feature_option_get || !mp->feature_set_option) return;
  VorelLauncherCModFeature f;
  if (!low_latency_feature(mp, &f)) return;
  bool any = false;
  // Greys the rows out unless mods can be opened and the feature is on. It is closed after the
  // loop, so the loop body must not return early; the inner pair for locked options closes within
  // its own branch.
  ImGui::BeginDisabled(!(launcher_model_can_open_mods(m) && f.enabled));
  for (int i = 0; i < f.option_count; i++) {
    VorelLauncherCModOption o;
    memset(&o, 0, sizeof o);
    if (!mp->feature_option_get(mp->user, f.package_id, f.id, i, &o)) continue;
    // The slider call is given no range, so the option must have exactly the expected one, 20 to
    // 180 in steps of 5. One with another range is not drawn.
    if (strcmp(o.key, "target_ms") == 0 && o.min == 20 && o.max == 180 && o.step == 5) {
      ImGui::BeginDisabled(o.locked != 0);
      row_label_right("Audio Buffer", theme, 150);
      // Option values travel as text: "60" is read as 60 here and written back as "60" below. Text
      // that is not a number reads as 0.
      int value = atoi(o.value);
      ImGui::PushID(i);
      int changed = draw_audio_buffer_slider("##audio_buffer", &value);
      screen_probe("audio.buffer");
      ImGui::PopID();
      ImGui::EndDisabled();
      any = true;
      if (changed && !o.locked) {
        char text[32];
        snprintf(text, sizeof text, "%d", value);
        if (!mp->feature_set_option(mp->user, f.package_id, f.id, o.key, text)) mod_note_error(m);
      }
    } else if (strcmp(o.key, "diagnostics") == 0) {
      ImGui::PushID(i);
      draw_mod_feature_option(m, f, o);
      ImGui::PopID();
      any = true;
    }
  }
  ImGui::EndDisabled();
  if (any) muted(theme, "Applies at next game start.");
}

void draw_audio_controls(LauncherModel *m, const LauncherTheme *theme) {
  if (!m) return;
  screen_caption("AUDIO");
  // Shown only when a rate is set and the profile is one of those without a rate of its own.
  if (m->settings.audio_rate > 0 && !audio_rate_fixed(m)) {
    float w = settings_cycle_w(
        m, "Sample rate", theme, [](LauncherModel *x) { launcher_model_cycle_freq(x); }, launcher_model_freq_label);
    row_label_right("Sample rate", theme, w);
    char id[64];
    // ImGui takes the ID from "###" onwards, so the button keeps its identity when a click changes
    // the visible label.
    snprintf(id, sizeof id, "%s###sample_rate", launcher_model_freq_label(m));
    if (ImGui::Button(id, ImVec2(w, 0))) launcher_model_cycle_freq(m);
    screen_probe("audio.rate");
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr("Choose the host audio output sample rate. Game and music speed stay unchanged."));
  }
  // Volume: "-", the value in a 74-wide field, "+".
  float controls = 32 + 74 + 32 + 2 * ImGui::GetStyle().ItemSpacing.x;
  // Two 32-wide buttons, the 74-wide field and two gaps: with a spacing of 8 that makes 154.
  row_label_right("Volume", theme, controls);
  if (ImGui::Button("-##vol", ImVec2(32, 30))) launcher_model_volume_delta(m, -5);
  screen_probe("audio.vol_down");
  ImGui::SameLine();
  char value[16];
  // Clamped for display only; a stored 130 shows as 100% and is not written back.
  int volume = m->settings.volume < 0 ? 0 : (m->settings.volume > 100 ? 100 : m->settings.volume);
  snprintf(value, sizeof value, "%d%s", volume, "%");
  ImVec2 at = ImGui::GetCursorPos();
  float tw = ImGui::CalcTextSize(value).x;
  // Centres the text in the 74 by 30 field: text 34 wide starts (74 - 34) / 2 = 20 from the left
  // edge.
  ImGui::SetCursorPos(ImVec2(at.x + (74 - tw) * 0.5f, at.y + (30 - ImGui::GetTextLineHeight()) * 0.5f));
  ImGui::TextUnformatted(value);
  ImGui::SameLine();
  // Continues from the field's fixed right edge, not from the end of the text, so "+" stays in
  // place when "5%" becomes "100%".
  ImGui::SetCursorPos(ImVec2(at.x + 74 + ImGui::GetStyle().ItemSpacing.x, at.y));
  if (ImGui::Button("+##vol", ImVec2(32, 30))) launcher_model_volume_delta(m, 5);
  screen_probe("audio.vol_up");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Adjust the game's output volume."));

  if (s_device_count > 0 && s_device_names) {
    row_label("Output device", theme);
    ImGui::SetNextItemWidth(-1);
    if (ImGui::BeginCombo("##audio_device", launcher_model_audio_device_label(m))) {
      // An empty stored name stands for the system default and is marked as such; choosing it
      // passes null.
      if (ImGui::Selectable(tr("(system default)"), !m->settings.audio_device[0]))
        launcher_model_set_audio_device(m, nullptr);
      screen_probe("audio.device.default");
      for (int i = 0; i < s_device_count; i++) {
        const char *name = s_device_names[i];
        if (!name || !name[0]) continue;
        // The index serves as ID so that two devices with the same name stay separate entries.
        // Skipped empty names still use up their index.
        ImGui::PushID(i);
        bool marked = strcmp(name, m->settings.audio_device) == 0;
        if (marked) screen_probe("audio.device_marked");
        if (ImGui::Selectable(name, marked)) launcher_model_set_audio_device(m, name);
        screen_probe("audio.device.%d", i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    screen_probe("audio.device");
  }
  if (m->spu_hq_offered) {
    // The checkbox flips only this copy; the toggle call is what changes the model.
    bool on = m->settings.spu_hq != 0;
    row_label_right("High-quality SPU", theme, ImGui::GetFrameHeight());
    if (ImGui::Checkbox("##spu_hq", &on)) launcher_model_toggle_spu_hq(m);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr("Enhance supported SPU voices after verification. CD/XA movie audio immediately "
                                 "uses the full original mix; other unsupported mixes fall back after "
                                 "verification. No extra delay is added."));
  }
  if (m->msu1_offered) {
    bool on = m->settings.msu1_enabled != 0;
    if (ImGui::Checkbox(tr("Enable MSU-1 music"), &on)) launcher_model_toggle_msu1(m);
    if (m->msu1_note && m->msu1_note[0]) {
      ImGui::SameLine();
      if (theme)
        ImGui::TextColored(screen_color(theme->accent), "(?)");
      else
        ImGui::TextUnformatted("(?)");
      if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 360);
        ImGui::TextUnformatted(m->msu1_note);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
      }
    }
    // Leaves space for the 78-wide button and one gap: 400 available with a spacing of 8 leaves
    // 314 for the path. In a narrow panel the result is held at 50 at least.
    float room = ImGui::GetContentRegionAvail().x - 78 - ImGui::GetStyle().ItemSpacing.x;
    if (room < 50) room = 50;
    char shown[512];
    elide_left(m->settings.msu1_dir[0] ? m->settings.msu1_dir : tr("(not set)"), room, shown, sizeof shown);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(shown);
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 78);
    // The answer may arrive long after this draw when the built-in browser is used, so the lambda
    // captures the model pointer and not the locals of this frame.
    if (ImGui::Button(tr("Browse##msu1"), ImVec2(78, 30)))
      ui_pick_folder(m, "Select MSU-1 music folder", [m](const char *path) { settings_msu1_dir_picked(m, path); });
  }
  if (m->language_count > 0) {
    ImGui::Dummy(ImVec2(0, 6));
    screen_caption("LOCALIZATION");
    float w = settings_cycle_w(m, "Language", theme, launcher_model_cycle_language, launcher_model_language_label);
    row_label_right("Language", theme, w);
    char id[96];
    // The part after "###" keeps the button's ID fixed while the language name before it changes.
    snprintf(id, sizeof id, "%s###language", tr(launcher_model_language_label(m)));
    if (ImGui::Button(id, ImVec2(w, 0))) launcher_model_cycle_language(m);
  }
  draw_audio_buffer_setting(m, theme);
}

void panel_audio_draw(LauncherModel *model, const LauncherTheme *theme) {
  if (!model) return;
  // Optional rows or a one-column layout call for a child that grows with its content; otherwise
  // the child fills the space that is left and has no scrollbar.
  if (audio_panel_tall(model) || !g_settings_two_col) {
    compat_begin_child_auto_height("audio", 0, true);
    draw_audio_controls(model, theme);
    compat_end_child_auto_height("audio");
    return;
  }
  ImGui::BeginChild("audio", ImVec2(0, 0), true, ImGuiWindowFlags_NoScrollbar);
  draw_audio_controls(model, theme);
  ImGui::EndChild();
}
