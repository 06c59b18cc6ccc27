// Dashboard and panel registry.
#include "launcher/screens/library/dashboard.h"

#include <string.h>

#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/screens/controllers/binding_editors.h"
#include "launcher/screens/controllers/controller_panel.h"
#include "launcher/screens/controllers/input_panels.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/screens/library/library_screens.h"
#include "launcher/screens/cards/cards_screens.h"
#include "launcher/screens/settings/settings_screens.h"
#include "launcher/shell/launcher_widgets.h"

// Lays out the home view from one static table of panels. draw_dashboard resolves each id of the
// profile's list through find_composed, which drops panels that are not available for the model,
// and then picks a layout by window width, by the presence of a save panel, by tabbing and by
// player count. The three globals carry layout facts to the panels, which take only a model and a
// theme. They are therefore written before the draw they apply to, and each fill flag is lowered
// right after it.
float g_game_visible_h = 0;
bool g_game_fill_h = false;
bool g_save_fill_h = false;

namespace {

// Rows are found by id, so their order does not affect the layout, but ids must stay unique
// because the first match wins. The last row's null id is what stops launcher_panel_find, so new
// rows go above it.
const LauncherPanel kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 1, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

float spacing_h(const LauncherTheme *theme) { return theme ? theme->spacing[2] : 16.0f; }

// Takes a null row, so a panel that find_composed rejected can be passed on without a check.
void draw_row(const LauncherPanel *row, LauncherModel *model, const LauncherTheme *theme) {
  if (row && row->draw) row->draw(model, theme);
}

// Draws the panels in order, each after a vertical gap of `gap` (the first too when lead).
void draw_stack(const LauncherPanel *const *rows, int count, LauncherModel *model, const LauncherTheme *theme,
                float gap, bool lead) {
  // Turns false only after a row is drawn, so skipped rows leave no gap behind: {null, tpak,
  // identity} without lead gives tpak, gap, identity.
  bool first = true;
  for (int i = 0; i < count; i++) {
    if (!rows[i]) continue;
    if (lead || !first) ImGui::Dummy(ImVec2(0, gap));
    draw_row(rows[i], model, theme);
    first = false;
  }
}

}  // namespace

const LauncherPanel *launcher_panels_all(void) { return kPanelRegistry; }

// A linear search that returns null for a null or unknown id. The loop ends on the terminator
// before strcmp could see its null id.
const LauncherPanel *launcher_panel_find(const char *id) {
  if (!id) return nullptr;
  for (const LauncherPanel *row = kPanelRegistry; row->id; row++)
    if (strcmp(row->id, id) == 0) return row;
  return nullptr;
}

// A null row counts as unavailable, which lets find_composed pass on a failed lookup unchecked.
int launcher_panel_available(const LauncherPanel *row, const LauncherModel *model) {
  if (!row) return 0;
  if (!row->available) return 1;
  return row->available(model) ? 1 : 0;
}

// Three conditions in turn: the profile lists the id, the registry knows it, and its availability
// check accepts the model. A null id list, as with a model that has no profile, yields null for
// each panel.
const LauncherPanel *find_composed(const char *const *ids, const char *id, const LauncherModel *model) {
  if (!ids || !id) return nullptr;
  bool listed = false;
  for (const char *const *p = ids; *p && !listed; p++) listed = strcmp(*p, id) == 0;
  if (!listed) return nullptr;
  const LauncherPanel *row = launcher_panel_find(id);
  return launcher_panel_available(row, model) ? row : nullptr;
}

bool avail_identity(const LauncherModel *model) { return model && model->identity_offered; }

// One host control entry is enough to offer the panel; the model is consulted only when there is
// none.
bool avail_system(const LauncherModel *model) {
  const VorelLauncherCHostControls *controls = launcher_host_controls();
  if (controls && controls->entry_count > 0) return true;
  return launcher_model_bios_applies(model) != 0;
}

// The answer depends on the profile's card kind: a native save must exist, file cards are offered
// unconditionally, host cards need at least one slot, and any other kind hides the panel.
bool avail_save(const LauncherModel *model) {
  if (!model || !model->system_profile) return false;
  switch (model->system_profile->card_kind) {
    case LAUNCHER_CARD_NATIVE_SAVE:
      return model->has_native_save != 0;
    case LAUNCHER_CARD_FILES:
      return true;
    case LAUNCHER_CARD_HOST:
      return launcher_model_host_card_slot_count(model) > 0;
    default:
      return false;
  }
}

void panel_identity_draw(LauncherModel *model, const LauncherTheme *theme) {
  if (!model || !theme) return;
  if (compat_begin_child_auto_height("identity", 0, true)) {
    eyebrow_tracked(tr("ONLINE"));
    ImGui::TextUnformatted(tr("Player name"));
    ImGui::SetNextItemWidth(-1);
    // The text field edits the settings buffer in place, so a typed name is in the model at once,
    // with no separate apply step. ImGui reads the buffer as a null-terminated string, hence the
    // launcher_text_seal call ahead of it.
    char *name = model->settings.online_name;
    launcher_text_seal(name, sizeof model->settings.online_name);
    ImGui::InputTextWithHint("##identity_name", tr("console default"), name, sizeof model->settings.online_name);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s",
                        tr("The name other players see online (the console nickname). Leave empty for the default."));
    if (model->identity_text && model->identity_text[0]) {
      ImGui::Dummy(ImVec2(0, 4));
      screen_text(theme->text_muted, model->identity_text, true);
    }
  }
  compat_end_child_auto_height("identity");
}

void draw_dashboard(LauncherModel *model, const LauncherTheme *theme, float width) {
  if (!model) return;
  // Read before any child opens, while the outer window is still current. Inside an auto-height
  // child the height would follow the content, and the game panel could not size its cover from
  // it.
  g_game_visible_h = ImGui::GetWindowHeight();
  g_game_fill_h = false;
  g_save_fill_h = false;
  const char *const *ids = model->system_profile ? model->system_profile->dashboard_panels : nullptr;
  const LauncherPanel *game = find_composed(ids, "game", model);
  const LauncherPanel *controller = find_composed(ids, "controller", model);
  const LauncherPanel *save = find_composed(ids, "save", model);
  const LauncherPanel *tpak = find_composed(ids, "tpak", model);
  const LauncherPanel *identity = find_composed(ids, "identity", model);
  float gap = spacing_h(theme);

  // Narrow windows get a single column in this fixed order, with neither fill flag raised.
  if (width < 820) {
    const LauncherPanel *rows[] = {game, controller, tpak, identity, save};
    bool first = true;
    for (const LauncherPanel *row : rows) {
      if (!row) continue;
      if (!first) ImGui::Spacing();
      draw_row(row, model, theme);
      first = false;
    }
    return;
  }
  // Without a save panel both columns take the full remaining height, so the game panel is told to
  // fill its container. The flag is raised for that one draw only.
  if (!save) {
    if (game) {
      g_game_fill_h = true;
      if (begin_container("dash_l", ImVec2(400, 0))) draw_row(game, model, theme);
      ImGui::EndChild();
      screen_probe("dash_l");
      g_game_fill_h = false;
      if (!controller) return;
      ImGui::SameLine(0, gap);
    } else if (!controller) {
      return;
    }
    if (begin_container("dash_r", ImVec2(0, 0))) {
      const LauncherPanel *rows[] = {controller, tpak, identity};
      // With lead set, the column starts with a gap, even above its first panel.
      draw_stack(rows, 3, model, theme, gap, true);
    }
    ImGui::EndChild();
    screen_probe("dash_r");
    return;
  }
  bool tabbed = launcher_model_dashboard_tabbed(model) != 0;
  if (game) {
    if (compat_begin_child_auto_height("dash_l", 400, false, ImGuiWindowFlags_NoBackground))
      draw_row(game, model, theme);
    compat_end_child_auto_height("dash_l");
    screen_probe("dash_l");
    if (!tabbed && !controller) return;
    ImGui::SameLine(0, gap);
  } else if (!tabbed && !controller) {
    return;
  }
  if (tabbed) {
    // The tabbed column takes the remaining width up to 608: 900 left gives 608, 500 left gives
    // 500.
    float w = ImGui::GetContentRegionAvail().x;
    if (w > 608) w = 608;
    if (compat_begin_child_auto_height("dash_r", w, false, ImGuiWindowFlags_NoBackground)) {
      // Fixed controllers leave nothing to assign here, so the slot becomes null and draw_stack
      // skips it without a gap.
      const LauncherPanel *rows[] = {model->fixed_controllers ? nullptr : controller, tpak, identity, save};
      draw_stack(rows, 4, model, theme, gap, false);
    }
    compat_end_child_auto_height("dash_r");
    screen_probe("dash_r");
    return;
  }
  int players = launcher_model_visible_player_count(model);
  // Up to two players the column simply grows with its content; from three on, the controller list
  // gets a box of its own so that it cannot push the save panel away.
  if (players < 3) {
    if (compat_begin_child_auto_height("dash_r", 0, false, ImGuiWindowFlags_NoBackground)) {
      const LauncherPanel *rows[] = {controller, tpak, identity, save};
      draw_stack(rows, 4, model, theme, gap, true);
    }
    compat_end_child_auto_height("dash_r");
    screen_probe("dash_r");
    return;
  }
  float remaining = ImGui::GetContentRegionAvail().y;
  float h = remaining < 80 ? 80 : remaining;
  if (begin_container("dash_r", ImVec2(0, h), 0, ImGuiWindowFlags_NoScrollbar)) {
    // Holds back 300 plus one gap below the controller box, which never gets less than 100. With
    // 700 available and a gap of 16 the box is 384 high; with 400 it would be 84 and becomes 100.
    float inner = ImGui::GetContentRegionAvail().y - 300 - gap;
    if (begin_container("dash_ctrl", ImVec2(0, inner < 100 ? 100 : inner))) draw_row(controller, model, theme);
    ImGui::EndChild();
    screen_probe("dash_ctrl");
    if (tpak) {
      ImGui::Dummy(ImVec2(0, gap));
      draw_row(tpak, model, theme);
    }
    if (identity) {
      ImGui::Dummy(ImVec2(0, gap));
      draw_row(identity, model, theme);
    }
    ImGui::Dummy(ImVec2(0, gap));
    // Tells the save panel to fill the rest of this fixed-height column. It is lowered again at
    // once, because the other layouts need the flag false.
    g_save_fill_h = true;
    draw_row(save, model, theme);
    g_save_fill_h = false;
  }
  ImGui::EndChild();
  screen_probe("dash_r");
}
