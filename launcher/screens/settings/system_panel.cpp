// System (BIOS) panel.
#include <imgui.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_rom.h"
#include "launcher/launcher_text.h"
#include "launcher/screens/controllers/controller_panel.h"
#include "launcher/screens/pickers/launcher_pick.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/screens/settings/settings_screens.h"
#include "launcher/screens/settings/settings_panels.h"
#include "launcher/screens/settings/settings_rows.h"
#include "launcher/shell/launcher_widgets.h"

namespace {

// Draws the system panel in one of three forms: rows supplied by the host, a BIOS row for a model
// that has a short BIOS name, or the general BIOS row with console-specific buttons. Host rows win
// whenever they are offered. BIOS edits go to the model as requests, with an empty path meaning
// that the choice is dropped. Host rows are edited in the host's own buffers, after which the host
// is asked whether the row names a new game image.
bool profile_is(const LauncherModel *m, const char *key) {
  return m && m->system_profile && m->system_profile->key && strcmp(m->system_profile->key, key) == 0;
}

float spacing_of(const LauncherTheme *theme, int i, float fallback) { return theme ? theme->spacing[i] : fallback; }

// A null colour keeps the current text colour, and the same test guards push and pop so that the
// style stack stays balanced. Wrapped text goes through %s, so percent signs in it are shown as
// they are.
void colored_text(const ZodColor *color, const char *text, bool wrap) {
  if (color) ImGui::PushStyleColor(ImGuiCol_Text, screen_color(*color));
  if (wrap)
    ImGui::TextWrapped("%s", text);
  else
    ImGui::TextUnformatted(text);
  if (color) ImGui::PopStyleColor();
}

// The BIOS verified: the check passed (or settled on the built-in one).
bool bios_verified(const LauncherModel *m) { return m->bios_ok || m->bios_builtin; }

// Applies to the item submitted last and expects text that is already translated.
void tooltip(const char *text, bool when_disabled) {
  if (ImGui::IsItemHovered(when_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0)) ImGui::SetTooltip("%s", text);
}

}  // namespace

void draw_named_system_file(LauncherModel *m, const LauncherTheme *theme) {
  if (!m) return;
  const char *name = m->bios_short_name ? m->bios_short_name : "";
  const char *path = m->settings.bios_path;
  ImGui::AlignTextToFramePadding();
  colored_text(theme ? &theme->text_muted : nullptr, tr("BIOS"), false);
  ImGui::SameLine();
  // Space left for the file name once the 120-wide button and one gap are taken off, but at least
  // 50: 400 available with a gap of 8 leaves 272.
  float room = ImGui::GetContentRegionAvail().x - 120 - spacing_of(theme, 1, 8);
  if (room < 50) room = 50;
  char shown[512];
  const char *file = path[0] ? path : tr(bios_verified(m) ? "Found automatically" : "Not selected");
  elide_left(file, room, shown, sizeof shown);
  colored_text(path[0] || !theme ? nullptr : &theme->text_muted, shown, false);
  screen_probe("system.file");
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 120);
  char title[160];
  // The translated string is itself the format, so a translation has to keep its single %s.
  snprintf(title, sizeof title, tr("Select %s"), name);
  if (ImGui::Button(tr("Select BIOS..."), ImVec2(120, 34))) request_bios_picker(m, title, false);
  screen_probe("system.select");
  char status[320];
  // A status set in the model wins; otherwise one is put together from the BIOS name and the
  // check.
  if (m->bios_status[0])
    launcher_text_copy(status, sizeof status, m->bios_status);
  else
    snprintf(status, sizeof status, "%s %s", name, tr(bios_verified(m) ? "OK" : "required"));
  // The host flag keeps the status in the warning colour even for a verified BIOS.
  bool good = bios_verified(m) && !m->bios_host_flag;
  colored_text(theme ? (good ? &theme->good : &theme->warn) : nullptr, status, true);
  screen_probe("system.status");
  if (path[0]) {
    if (ImGui::Button(tr("Clear##bios"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
    screen_probe("system.clear");
    char tip[320];
    snprintf(tip, sizeof tip, tr("Forget this file and look for %s automatically (beside the game, then in bios/)."),
             name);
    tooltip(tip, false);
  }
}

void draw_system_controls(LauncherModel *m, const LauncherTheme *theme) {
  if (!m) return;
  // Popped at the end of the function, so a return added in between would unbalance the style
  // stack.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(14, 8));
  bool gba = profile_is(m, "gba");
  const char *path = m->settings.bios_path;
  row_label("BIOS", theme);
  // A chosen path is shown first; without one the text names what applies instead: a required GBA
  // BIOS, the bundled OpenBIOS, or nothing selected.
  const char *text = path[0] ? path
                     : gba   ? tr("Retail GBA BIOS required")
                             : (launcher_model_bundled_bios_offered(m) ? "OpenBIOS" : tr("(none selected)"));
  float room = ImGui::GetContentRegionAvail().x - 96 - 14;
  if (room < 50) room = 50;
  char shown[512];
  elide_left(text, room, shown, sizeof shown);
  colored_text(path[0] || !theme ? nullptr : &theme->text_muted, shown, false);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 96);
  if (ImGui::Button(tr("Browse##bios"), ImVec2(96, 34)))
    request_bios_picker(m, gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file", false);
  float indent = ImGui::CalcTextSize(tr("BIOS")).x + spacing_of(theme, 2, 16);
  if (profile_is(m, "psx")) {
    if (launcher_model_bundled_bios_offered(m)) {
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
      // An empty path already means OpenBIOS here, so the button has nothing to switch; the
      // tooltip is allowed on the disabled button to say so.
      ImGui::BeginDisabled(!path[0]);
      if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
      ImGui::EndDisabled();
      tooltip(tr(path[0] ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected."), true);
    }
    if (m->pgo_optimize_fn) {
      ImGui::Dummy(ImVec2(0, 14));
      colored_text(theme ? &theme->text_muted : nullptr,
                   tr("Train this PC on the intro FMV, then rebuild with profile-guided optimization. Safe for "
                      "rollback netplay \xE2\x80\x94 each peer may optimize independently."),
                   true);
      ImGui::Dummy(ImVec2(0, 8));
      // A serial of -- counts as no disc, like an empty one.
      bool no_image = !m->rom_loaded || !m->rom_path[0] || !m->disc_serial[0] || strcmp(m->disc_serial, "--") == 0;
      bool busy = m->job_running != 0;
      ImGui::BeginDisabled(no_image || busy);
      if (ImGui::Button(tr("Optimize FMV Playback"), ImVec2(0, 34))) launcher_model_request_pgo_optimize(m);
      ImGui::EndDisabled();
      if (busy)
        tooltip(tr("A build job is already running."), true);
      else if (no_image)
        tooltip(tr("Select a disc image first."), true);
      else
        tooltip(tr("Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild with PGO. Uses existing "
                   "generated C (no setup wizard)."),
                false);
    }
  } else if (path[0]) {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
    if (ImGui::Button(tr("Clear##bios_other"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
    tooltip(tr(gba ? "Remove this selection. A retail GBA BIOS is required before the game can launch."
                   : "Stop using this BIOS and go back to the one included with this build."),
            false);
  }
  ImGui::PopStyleVar();
}

namespace {

// Gives null unless the host has at least one row and a row array, so callers need a single
// pointer test before they index the rows.
const VorelLauncherCHostControls *host_system_table() {
  const VorelLauncherCHostControls *hc = launcher_host_controls();
  return hc && hc->entry_count > 0 && hc->system_rows ? hc : nullptr;
}

// The row's path callback after an edit: the path it names becomes the game image.
void host_system_path_changed(LauncherModel *m, int row) {
  const VorelLauncherCHostControls *hc = host_system_table();
  if (!hc || !hc->system_path) return;
  const char *path = hc->system_path(hc->user, row);
  if (path && path[0]) launcher_model_set_rom(m, path);
}

}  // namespace

bool host_system_rows_offered(void) { return host_system_table() != nullptr; }

void draw_host_system(LauncherModel *m) {
  const VorelLauncherCHostControls *hc = host_system_table();
  if (!m || !hc) return;
  if (hc->system_title && hc->system_title[0]) screen_caption(hc->system_title);
  if (hc->system_description && hc->system_description[0]) ImGui::TextWrapped("%s", tr(hc->system_description));
  int rows = hc->entry_count < 16 ? hc->entry_count : 16;
  for (int i = 0; i < rows; i++) {
    const VorelLauncherCHostSystemRow &row = hc->system_rows[i];
    // A buffer below 2 bytes cannot hold one character and its terminator; rows with a size
    // outside 2 to 65536 are skipped.
    if (!row.label || !row.buffer || row.size < 2 || row.size > 65536) continue;
    ImGui::PushID(i);
    ImGui::TextUnformatted(tr(row.label));
    if (row.description && row.description[0]) ImGui::TextWrapped("%s", tr(row.description));
    float button = ImGui::CalcTextSize(tr("Choose folder")).x + ImGui::GetStyle().FramePadding.x * 2;
    ImGui::BeginDisabled(row.disabled != 0);
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - button - ImGui::GetStyle().ItemSpacing.x);
    // ImGui edits the host's buffer while the user types, but the call returns true on Enter,
    // which is when the new path is passed on.
    bool entered = ImGui::InputText("##host_path", row.buffer, row.size, ImGuiInputTextFlags_EnterReturnsTrue);
    screen_probe("system.host_field.%d", i);
    ImGui::SameLine();
    bool choose = ImGui::Button(tr("Choose folder"));
    screen_probe("system.host_folder.%d", i);
    ImGui::EndDisabled();
    if (entered) host_system_path_changed(m, i);
    if (choose) {
      PickRequest request;
      request.kind = 2;
      request.title = row.label;
      // The length is capped at the buffer size, so a buffer without a terminator is not read past
      // its end.
      request.start_path = std::string(row.buffer, strnlen(row.buffer, row.size));
      // Keeps the row number rather than a reference and looks the table up again when it runs,
      // since the rows may have changed by then. The model pointer is kept as it is and has to
      // outlive the callback.
      request.on_done = [m, i](const char *path) {
        const VorelLauncherCHostControls *now = host_system_table();
        if (!path || !now || i >= now->entry_count) return;
        const VorelLauncherCHostSystemRow &r = now->system_rows[i];
        size_t n = strlen(path);
        if (!r.buffer || n + 1 > r.size) return;  // a path that does not fit is ignored
        // The extra byte copies the terminator; a buffer of 260 takes paths of up to 259 bytes.
        memcpy(r.buffer, path, n + 1);
        host_system_path_changed(m, i);
      };
      ui_pick(m, request);
    }
    ImGui::PopID();
  }
}

void panel_system_draw(LauncherModel *model, const LauncherTheme *theme) {
  if (!model) return;
  compat_begin_child_auto_height("system", 0, true);
  // This branch returns early, so it closes the child window itself.
  if (host_system_rows_offered()) {
    draw_host_system(model);
    compat_end_child_auto_height("system");
    return;
  }
  screen_caption("SYSTEM");
  if (model->bios_short_name) {
    // draw_named_system_file uses the current spacing, while draw_system_controls sets the same
    // spacing on its own.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(14, 8));
    draw_named_system_file(model, theme);
    ImGui::PopStyleVar();
  } else {
    draw_system_controls(model, theme);
  }
  compat_end_child_auto_height("system");
}
