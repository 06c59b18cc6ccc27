// Settings page: panel placement and the PlayStation settings tabs and cards.
#include <imgui.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/screens/controllers/binding_editors.h"
#include "launcher/screens/library/dashboard.h"
#include "launcher/screens/controllers/input_panels.h"
#include "launcher/screens/mods/mod_options.h"
#include "launcher/screens/settings/psx_presets.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/screens/settings/settings_screens.h"
#include "launcher/screens/settings/settings_panels.h"
#include "launcher/screens/settings/settings_rows.h"
#include "launcher/shell/launcher_widgets.h"

// Draws the settings page. The psx profile gets a tab bar whose pages lay cards out in a table;
// other profiles get the panels listed in their settings_panels, placed in one or two columns by
// moving the cursor by hand. A PlayStation card collects its option rows in two steps: an option's
// key is mapped to a card title, and the row function draws or just counts the options whose title
// matches. The column choice is kept in this flag, because the display panel reads it to pick its
// own height.
bool g_settings_two_col = false;

namespace {

// The start value of -10 makes even the first drawn frame differ by more than 1, so it counts as a
// fresh opening.
int s_last_settings_frame = -10;  // the frame in which the PlayStation tabs were last drawn

bool profile_is(const LauncherModel *m, const char *key) {
  return m && m->system_profile && m->system_profile->key && strcmp(m->system_profile->key, key) == 0;
}

float gap_of(const LauncherTheme *theme) { return theme ? theme->spacing[2] : 16.0f; }

bool starts(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

bool listed(const char *const *ids, const char *id) {
  for (int i = 0; ids && ids[i]; i++)
    if (strcmp(ids[i], id) == 0) return true;
  return false;
}

void caption(const char *text) { screen_caption(text); }

// The right column's container below the previous one.
struct Column {
  float x, y;
};

}  // namespace

void screen_caption(const char *text) {
  eyebrow_tracked(tr(text));
  screen_probe("caption.%s", text);
}

// Two columns are used when half the width left after the gap holds the affine label plus 150 and
// three gaps. With 1016 available, a gap of 16 and a label of 200, half is 500 and the need is
// 398, so the page splits; at 800 half is 392 and it stays single.
bool settings_two_columns(float available, float gap, float affine_label_w) {
  float half = (available - gap) / 2;
  float need = affine_label_w + 150 + 3 * gap;
  return half >= need;
}

// Maps an option key to the title of the card that shows it. The first test that hits wins, so
// their order is part of the result: video.pgxp_ keys go to PGXP tuning when a PGXP page exists
// and fall through to Display when it does not. A null key is treated as empty and ends in
// Effects, unless the PGXP feature claims it first.
const char *psx_runtime_card(const char *key, bool pgxp_feature, bool key_placed, bool pgxp_exists) {
  if (!key) key = "";
  if (pgxp_feature && !key_placed) return "PGXP";
  if (starts(key, "video.pgxp_") && pgxp_exists) return "PGXP tuning";
  if (starts(key, "audio.")) return "Audio";
  if (starts(key, "controller.")) return "Input";
  if (strcmp(key, "video.geometry_correction") == 0 || strcmp(key, "video.perspective_texturing") == 0)
    return "Picture";
  if (starts(key, "video.pgxp_")) return "Display";
  static const char *const kSystem[] = {"video.fast_boot", "video.bios_hle", "video.low_latency_input"};
  for (const char *k : kSystem)
    if (strcmp(key, k) == 0) return "System";
  if (starts(key, "runtime.") || starts(key, "memcard.")) return "System";
  static const char *const kImage[] = {
      "video.fov_scale",         "video.texture_lod", "video.anisotropic_filtering", "video.fmv_chroma_smoothing",
      "video.accurate_blending", "video.dithering"};
  for (const char *k : kImage)
    if (strcmp(key, k) == 0) return "Image";
  return "Effects";
}

// Goes over the options of one runtime feature and returns how many match, drawing them as well
// when draw is set. With a group, it takes the options of that group and ignores card; without
// one, it takes ungrouped options whose key maps to card. A run with draw off tells a caller
// whether a header would have rows under it.
int psx_runtime_rows(LauncherModel *m, const char *feature, const char *card, const char *group, bool draw) {
  if (!m || !feature) return 0;
  const VorelLauncherCModProvider *mp = m->mod_provider;
  VorelLauncherCModFeature f;
  memset(&f, 0, sizeof f);
  if (!mp || !mp->feature_option_get || !psx_feature(m, "psx.runtime.settings", feature, &f)) return 0;
  bool pgxp_exists = psx_has_pgxp_page(m);
  int count = 0;
  if (draw) ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
  for (int i = 0; i < f.option_count; i++) {
    VorelLauncherCModOption o;
    memset(&o, 0, sizeof o);
    if (!mp->feature_option_get(mp->user, f.package_id, f.id, i, &o)) continue;
    // An option that repeats its feature's own group name counts as ungrouped and is sorted by key
    // instead.
    bool own_group = o.group[0] && strcmp(o.group, f.group) != 0;
    bool match = false;
    if (group)
      match = own_group && strcmp(o.group, group) == 0;
    else if (!own_group && card)
      match = strcmp(psx_runtime_card(o.key, strcmp(feature, "pgxp") == 0, false, pgxp_exists), card) == 0;
    if (!match) continue;
    count++;
    if (draw) draw_mod_feature_option(m, f, o);
  }
  if (draw) ImGui::EndDisabled();
  return count;
}

// The untranslated title selects the branch and also serves as the child window's id, which keeps
// the id the same in every language.
void psx_settings_card(LauncherModel *m, const LauncherTheme *theme, const char *card) {
  if (!m || !card) return;
  compat_begin_child_auto_height(card, 0, true);
  if (strcmp(card, "Display") == 0) {
    draw_display_controls(m, theme);
    // Keys map to Display just when there is no PGXP page, so this header and the one on the PGXP
    // card do not both have rows. The counting call keeps an empty header off the card.
    if (psx_runtime_rows(m, "display", "Display", nullptr, false) &&
        ImGui::CollapsingHeader(tr("PGXP tuning"), ImGuiTreeNodeFlags_DefaultOpen))
      psx_runtime_rows(m, "display", "Display", nullptr, true);
  } else if (strcmp(card, "Image") == 0) {
    caption("IMAGE QUALITY");
    psx_package_group(m, "psx.enhancement.image-filtering");
    psx_runtime_rows(m, "display", "Image", nullptr, true);
  } else if (strcmp(card, "Effects") == 0) {
    caption("EFFECTS AND PRESENTATION");
    psx_runtime_rows(m, "display", "Effects", nullptr, true);
    psx_package_group(m, "psx.enhancement.crt-filter");
  } else if (strcmp(card, "PGXP") == 0) {
    caption("PGXP");
    psx_runtime_rows(m, "pgxp", "PGXP", nullptr, true);
    // The rows come from the display feature, because options of the pgxp feature are given the
    // title PGXP whatever their key.
    if (psx_runtime_rows(m, "display", "PGXP tuning", nullptr, false) &&
        ImGui::CollapsingHeader(tr("PGXP tuning"), ImGuiTreeNodeFlags_DefaultOpen))
      psx_runtime_rows(m, "display", "PGXP tuning", nullptr, true);
  } else if (strcmp(card, "PGXP CPU") == 0) {
    caption("PGXP CPU AND CULLING");
    psx_package_group(m, "psx.enhancement.pgxp");
  } else if (strcmp(card, "System") == 0) {
    if (host_system_rows_offered()) {
      draw_host_system(m);
    } else {
      caption("SYSTEM");
      if (m->bios_short_name)
        draw_named_system_file(m, theme);
      else
        draw_system_controls(m, theme);
    }
    psx_runtime_rows(m, "general", "System", nullptr, true);
    psx_package_group(m, "psx.feature.rewind");
  } else if (strcmp(card, "Audio") == 0) {
    draw_audio_controls(m, theme);
    psx_runtime_rows(m, "general", "Audio", nullptr, true);
    psx_package_group(m, "psx.enhancement.enhanced-audio");
  } else if (strcmp(card, "Input") == 0) {
    draw_input_controls(m, theme);
    psx_runtime_rows(m, "general", "Input", nullptr, true);
  }
  compat_end_child_auto_height(card);
}

void draw_psx_settings_page(LauncherModel *m, const LauncherTheme *theme, int page) {
  if (!m || page < 0 || page > 2) return;
  static const char *const kFeature[3] = {"general", "display", "pgxp"};
  static const char *const kCards[3][3] = {
      {"System", "Audio", "Input"}, {"Display", "Image", "Effects"}, {"PGXP", "PGXP CPU", nullptr}};
  // Makes draw_display_controls add its PlayStation rows. It must be cleared again at the end, so
  // a return added in between would leave it on for panels drawn later.
  g_psx_compact_settings = true;
  if (page == 1) {
    bool available = psx_preset_available(m);
    bool faithful = false, best = false;
    psx_current_preset(m, &faithful, &best);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tr("Picture preset"));
    ImGui::SameLine();
    ImGui::TextDisabled("%s", tr(faithful ? "Faithful" : (best ? "Best" : "Custom")));
    ImGui::SameLine();
    ImGui::BeginDisabled(!available);
    if (ImGui::Button(tr("Faithful"))) psx_apply_preset(m, false);
    ImGui::SameLine();
    if (ImGui::Button(tr("Best"))) psx_apply_preset(m, true);
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      ImGui::BeginTooltip();
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 360);
      ImGui::TextUnformatted(
          tr("Faithful: native resolution, 4:3, original geometry, nearest filtering and PS1 dithering.\nBest: high "
             "resolution, corrected geometry/textures and higher-quality filtering. More GPU work; hardware may "
             "limit resolution.\nBoth use 4:3 and keep original game timing and motion. A preset sets only the "
             "settings this game offers. Audio, bindings, cards and game-specific tuning are retained. Applies next "
             "launch; explicit command-line and environment overrides still win."));
      ImGui::PopTextWrapPos();
      ImGui::EndTooltip();
    }
  }
  float avail = ImGui::GetContentRegionAvail().x;
  // A width of 1500 gives three columns, 1499 gives two and 839 gives one.
  int columns = avail >= 1500 ? 3 : (avail >= 840 ? 2 : 1);
  std::vector<std::string> cards;
  for (const char *c : kCards[page])
    if (c) cards.push_back(c);
  std::vector<std::string> headings = psx_page_headings(m, kFeature[page]);
  if (ImGui::BeginTable("psx_cards", columns, ImGuiTableFlags_SizingStretchSame)) {
    size_t total = cards.size() + headings.size();
    for (size_t i = 0; i < total; i++) {
      // Cards come first and option groups follow in the same grid. With three cards, one group
      // and two columns, item 3 starts no row (3 % 2 is 1) and sits in the second column of the
      // second row.
      if (i % columns == 0) ImGui::TableNextRow();
      ImGui::TableSetColumnIndex((int)(i % columns));
      if (i < cards.size()) {
        psx_settings_card(m, theme, cards[i].c_str());
      } else {
        const std::string &h = headings[i - cards.size()];
        std::string upper = tr(h.c_str());
        for (char &c : upper) c = (char)((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
        compat_begin_child_auto_height(h.c_str(), 0, true);
        caption(upper.c_str());
        // The group is matched by its raw name, not by the translated capitals shown above the
        // rows.
        psx_runtime_rows(m, kFeature[page], nullptr, h.c_str(), true);
        compat_end_child_auto_height(h.c_str());
      }
    }
    ImGui::EndTable();
  }
  g_psx_compact_settings = false;
}

void draw_settings(LauncherModel *m, const LauncherTheme *theme) {
  if (!m || !m->system_profile) return;
  const char *const *ids = m->system_profile->settings_panels;
  if (profile_is(m, "psx")) {
    int frame = ImGui::GetFrameCount();
    // The page counts as newly opened when at least one frame went by without it: frames 10 and 11
    // differ by 1, while 10 and 50 differ by 40.
    bool fresh = frame - s_last_settings_frame > 1;
    s_last_settings_frame = frame;
    if (ImGui::BeginTabBar("psx_settings_tabs")) {
      // A missing PGXP page leaves a null in its slot, so Hotkeys keeps index 3 and the page
      // numbers do not shift.
      const char *tabs[4] = {"General", "Display", psx_has_pgxp_page(m) ? "PGXP" : nullptr, "Hotkeys"};
      for (int t = 0; t < 4; t++) {
        if (!tabs[t]) continue;
        char label[64];
        // ImGui takes the id from the part after ###, so a tab keeps its identity when its
        // translated title changes.
        snprintf(label, sizeof label, "%s###psx_tab%d", tr(tabs[t]), t);
        // Selecting General on later frames too would pull the user back from whatever tab they
        // click.
        ImGuiTabItemFlags flags = (fresh && t == 0) ? ImGuiTabItemFlags_SetSelected : 0;
        if (ImGui::BeginTabItem(label, nullptr, flags)) {
          if (t == 3)
            panel_hotkeys_draw(m, theme);
          else
            draw_psx_settings_page(m, theme, t);
          ImGui::EndTabItem();
        }
      }
      ImGui::EndTabBar();
    }
    return;
  }
  float g = gap_of(theme);
  float avail = ImGui::GetContentRegionAvail().x;
  g_settings_two_col = settings_two_columns(avail, g, ImGui::CalcTextSize("Affine background smoothing").x);
  float col_w = g_settings_two_col ? (avail - g) / 2 : avail;
  const LauncherPanel *video = find_composed(ids, "video", m);
  const LauncherPanel *audio = find_composed(ids, "audio", m);
  ImVec2 origin = ImGui::GetCursorPos();
  float left_bottom = origin.y, right_bottom = origin.y;
  if (video) {
    // A short panel gets a fixed height of 240 in a two-column page; a tall one or a single column
    // grows with its content. The begin and end calls must follow the same flag.
    bool fixed = g_settings_two_col && !video_panel_tall(m);
    if (fixed)
      ImGui::BeginChild("set_video", ImVec2(col_w, 240), false, ImGuiWindowFlags_NoScrollbar);
    else
      compat_begin_child_auto_height("set_video", col_w);
    video->draw(m, theme);
    if (fixed)
      ImGui::EndChild();
    else
      compat_end_child_auto_height("set_video");
    screen_probe("settings.video");
    // Turns the panel's screen-space bottom into a cursor position: with a bottom at 700, the
    // window at 100 and a scroll of 50, the result is 650.
    left_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
  }
  // Sound goes below display by default, beside it with two columns, and to the page origin when
  // there is no display panel.
  Column right{origin.x, left_bottom + g};
  if (video && g_settings_two_col) right = Column{origin.x + col_w + g, origin.y};
  if (!video) right = Column{origin.x, origin.y};
  if (audio) {
    ImGui::SetCursorPos(ImVec2(right.x, right.y));
    bool fixed = g_settings_two_col && !audio_panel_tall(m);
    if (fixed)
      ImGui::BeginChild("set_audio", ImVec2(col_w, 240), false, ImGuiWindowFlags_NoScrollbar);
    else
      compat_begin_child_auto_height("set_audio", col_w);
    audio->draw(m, theme);
    if (fixed)
      ImGui::EndChild();
    else
      compat_end_child_auto_height("set_audio");
    screen_probe("settings.audio");
    right_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
  }
  // Remaining panels of size 1 are stacked in list order; display, sound and hotkeys have places
  // of their own.
  for (int i = 0; ids && ids[i]; i++) {
    const char *id = ids[i];
    if (strcmp(id, "video") == 0 || strcmp(id, "audio") == 0 || strcmp(id, "hotkeys") == 0) continue;
    const LauncherPanel *row = find_composed(ids, id, m);
    if (!row || row->size != 1) continue;
    char name[64];
    snprintf(name, sizeof name, "set_r_%s", id);
    if (audio) {
      ImGui::SetCursorPos(ImVec2(right.x, right_bottom + g));
      compat_begin_child_auto_height(name, col_w);
      row->draw(m, theme);
      compat_end_child_auto_height(name);
      right_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
    } else {
      row->draw(m, theme);
      right_bottom = ImGui::GetCursorPosY();
    }
    screen_probe("settings.%s", id);
  }
  float bottom = left_bottom > right_bottom ? left_bottom : right_bottom;
  ImGui::SetCursorPos(ImVec2(origin.x, bottom + g));
  if (listed(ids, "hotkeys")) {
    const LauncherPanel *hotkeys = find_composed(ids, "hotkeys", m);
    if (hotkeys) hotkeys->draw(m, theme);
  }
  // Moving the cursor alone does not extend an ImGui window; an item after it does.
  ImGui::Dummy(ImVec2(0, 0));
}
