// The mods view's two pages: features with their options and files, and installed packages
// with versions, removal and package options (see mods_view.h).
#include "launcher/screens/mods/mods_view.h"

#include <imgui.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_rom.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/pickers/launcher_pick.h"
#include "launcher/screens/mods/mod_options.h"
#include "launcher/screens/settings/psx_presets.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/screens/mods/mods_screens.h"
#include "launcher/screens/settings/settings_rows.h"
#include "launcher/shell/launcher_background.h"

namespace {

// Draws the two pages of the mods view and carries out what their controls ask of the provider.
// Each page handles its buttons and search field first, then builds a filtered list from the
// provider, draws it on the left and draws the selected row's details on the right, so a click or
// a typed letter already counts in the same frame. The model keeps what lasts between frames: the
// search text, the status line and one selection per page, held as a provider index and not as a
// position in the filtered list.
void set_status(LauncherModel *model, const char *text) {
  launcher_text_copy(model->mod_status, sizeof model->mod_status, text);
}

// Decides both whether everything can be switched off at once and whether the packages page leaves
// the enable box and package options out.
bool features_offered(const VorelLauncherCModProvider *p) {
  return p && p->feature_count && p->feature_get && p->feature_enable;
}

void colored(const ZodColor &color, const char *text, bool wrap = false) {
  ImGui::PushStyleColor(ImGuiCol_Text, screen_color(color));
  if (wrap)
    ImGui::TextWrapped("%s", text);
  else
    ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

const char *kExperimentalNote =
    "Works, but has not been validated on this game. Expect rough edges, and turn it off if something looks wrong.";
const char *kDeveloperNote =
    "A work-in-progress instrument rather than a player feature. Released builds do not include it -- you are "
    "seeing it because this is a local build.";

void source_link(const LauncherTheme *theme, const char *label, const char *url) {
  if (!url[0]) return;
  colored(theme->text_muted, tr("Source: "));
  ImGui::SameLine(0, 0);
  compat_text_link(label[0] ? label : tr("Project page"), url);
}

// Draws nothing on a PS2 host or without an install slot; draw_mod_features repeats that condition
// for its layout. The flag handed on is inverted: the features page asks for a translated
// completion message, the packages page for the plain one.
void install_button(LauncherModel *model, bool packages_page) {
  const VorelLauncherCModProvider *p = model->mod_provider;
  if (is_ps2_host(model) || !p || !p->install) return;
  char label[160];
  snprintf(label, sizeof label, "%s %s", packages_page ? tr("Install") : "Install", mod_package_extension(p));
  if (ImGui::Button(label)) mod_install_request(model, !packages_page);
  screen_probe("mods install");
}

// Both pages edit the same model field, so a query typed on one still filters the other.
void search_field(LauncherModel *model, const char *hint) {
  ImGui::SetNextItemWidth(300);
  ImGui::InputTextWithHint("##mod_search", tr(hint), model->mod_search, sizeof model->mod_search);
  screen_probe("mods search");
}

}  // namespace

// ---- Without drawing ----

const char *mod_package_extension(const VorelLauncherCModProvider *p) {
  return p && p->package_extension && p->package_extension[0] ? p->package_extension : ".dunpak";
}

const char *mod_package_filter_label(const VorelLauncherCModProvider *p) {
  return p && p->package_filter_label && p->package_filter_label[0] ? p->package_filter_label
                                                                    : "Dunmar mod package (.dunpak)";
}

// Opens the picker and returns; the install starts in the callback, and a null path means the pick
// was cancelled. The callback holds the bare model pointer, so the model must outlive the picker.
// Exceptions are turned into a status text there instead of passing into the picker's code.
void mod_install_request(LauncherModel *model, bool translated) {
  if (!model) return;
  const VorelLauncherCModProvider *p = model->mod_provider;
  std::string pattern = std::string("*") + mod_package_extension(p);
  ui_pick_file(model, "Install Mod Package", {pattern}, mod_package_filter_label(p),
               [model, translated](const char *path) {
                 if (!path) return;
                 try {
                   mod_install_picked(model, path, translated);
                 } catch (...) {
                   mod_fail(model);
                 }
               });
}

// Works as all or nothing: if the provider refuses one feature, those already switched off are
// switched on again and the result is false. With features A, B and C on and C refused, B is
// restored first and then A. The undo calls are best effort, as their results are not checked.
bool mod_disable_all(LauncherModel *model) {
  if (!model) return false;
  const VorelLauncherCModProvider *p = model->mod_provider;
  if (!features_offered(p)) return false;
  int n = mod_feature_count(p);
  std::vector<VorelLauncherCModFeature> switched;  // in the order they were switched off
  for (int i = 0; i < n; i++) {
    VorelLauncherCModFeature f;
    if (!mod_read_feature(p, i, &f) || !f.enabled) continue;
    // Setting packages and concealed features are not offered as rows on the page, so they are
    // left as they are.
    if (mod_is_setting_package(f.package_id) || launcher_mod_feature_concealed(p, &f)) continue;
    if (mod_guarded([&] { return p->feature_enable(p->user, f.package_id, f.id, 0); }, 0)) {
      switched.push_back(f);
      continue;
    }
    // Read before the undo calls, since those go to the same provider and could replace the reason
    // for the refusal.
    std::string reason = mod_error_text(p);
    for (auto it = switched.rbegin(); it != switched.rend(); ++it) {
      const VorelLauncherCModFeature &back = *it;
      mod_guarded([&] { return p->feature_enable(p->user, back.package_id, back.id, back.enabled ? 1 : 0); }, 0);
    }
    if (reason.empty())
      mod_fail(model);
    else
      set_status(model, reason.c_str());
    return false;
  }
  mod_bios_recheck(model);
  set_status(model, tr("All mod features disabled. Changes apply on PLAY."));
  return true;
}

// Reads the provider's features anew and returns the rows that pass the search, sorted for
// display. `listed` counts rows before the search, which lets the page tell an empty search result
// from having no features. It also repairs the model's selection, so it must run before the detail
// pane is drawn.
ModFeatureList mod_feature_list(LauncherModel *model) {
  ModFeatureList list;
  if (!model) return list;
  const VorelLauncherCModProvider *p = model->mod_provider;
  int n = mod_feature_count(p);
  if (n <= 0) {
    model->mod_feature_selected = 0;
    return list;
  }
  // The provider may now offer fewer features than when the selection was made.
  model->mod_feature_selected = std::clamp(model->mod_feature_selected, 0, n - 1);
  int first = -1;
  bool selected_listed = false;
  for (int i = 0; i < n; i++) {
    ModFeatureListItem item;
    item.index = i;
    if (!mod_read_feature(p, i, &item.feature)) continue;
    const VorelLauncherCModFeature &f = item.feature;
    if (!launcher_mod_feature_listed(p, &f) || mod_is_setting_package(f.package_id)) continue;
    // When a package has both "inputs" and "osd", the second gets no row of its own:
    // feature_detail offers it as the Input Display choice of the first.
    if (strcmp(f.id, "osd") == 0 && diagnostic_sibling(p, f, "inputs", nullptr)) continue;
    list.listed++;
    if (first < 0) first = i;
    if (i == model->mod_feature_selected) selected_listed = true;
    if (mod_feature_search_match(f, model->mod_search)) list.items.push_back(item);
  }
  std::stable_sort(list.items.begin(), list.items.end(), mod_feature_less);
  // The selection moves only when its row is no longer listed; a search that merely hides it
  // leaves the details open. If index 0 is concealed and the first row after sorting has index 3,
  // the selection becomes 3. With no search hits it falls to the first listed index.
  if (!selected_listed && list.listed > 0)
    model->mod_feature_selected = list.items.empty() ? first : list.items.front().index;
  return list;
}

// Keeps the provider's order, and `shown` holds provider indexes that the page reads again when it
// draws.
ModPackageList mod_package_list(LauncherModel *model) {
  ModPackageList list;
  if (!model) return list;
  const VorelLauncherCModProvider *p = model->mod_provider;
  int n = mod_package_count(p);
  int first = -1;
  bool selected_listed = false;
  for (int i = 0; i < n; i++) {
    VorelLauncherCModPackage row;
    if (!mod_read_package(p, i, &row)) continue;
    if (!mod_guarded([&] { return launcher_mod_package_listed(p, row.id); }, 0) || mod_is_setting_package(row.id))
      continue;
    list.listed++;
    if (first < 0) first = i;
    if (i == model->mod_package_selected) selected_listed = true;
    if (mod_text_matches(model->mod_search, row)) list.shown.push_back(i);
  }
  // Unlike the feature list, this falls to the first listed package even when the search hides it.
  // With nothing listed the selection stays, and package_detail checks it again.
  if (!selected_listed && first >= 0) model->mod_package_selected = first;
  return list;
}

// ---- Features page ----

namespace {

void maturity_badge(const LauncherTheme *theme, int maturity) {
  if (maturity != 1 && maturity != 2) return;
  ImGui::SameLine();
  colored(maturity == 1 ? theme->warn : theme->accent2, maturity == 1 ? "EXP" : "DEV");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s\n%s", maturity == 1 ? "EXPERIMENTAL" : "DEVELOPER",
                      maturity == 1 ? kExperimentalNote : kDeveloperNote);
}

void feature_row(LauncherModel *model, const LauncherTheme *theme, const ModFeatureListItem &item) {
  const VorelLauncherCModFeature &f = item.feature;
  ImGui::PushID(item.index);
  bool on = f.enabled != 0;
  // The box flips a local copy. The row goes on showing the state read from the provider, so a
  // refused change springs back on a following frame.
  if (ImGui::Checkbox("##enabled", &on)) change_mod_feature(model, f, on);
  screen_probe("feature check %s/%s", f.package_id, f.id);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s %s\n%s%s%s", f.enabled ? tr("Disable") : tr("Enable"), f.name, f.description,
                      f.status[0] ? "\n" : "", f.status);
  if (f.needs_attention) {
    ImGui::SameLine();
    colored(theme->warn, "!");
    if (ImGui::IsItemHovered() && f.status[0]) ImGui::SetTooltip("%s", f.status);
  }
  maturity_badge(theme, f.maturity);
  ImGui::SameLine();
  std::string label = f.name;
  // The package name becomes a second line only when it adds something; the fixed row height of 44
  // below leaves room for both.
  if (f.package_name[0] && strcmp(f.package_name, f.name) != 0) label += std::string("\n") + f.package_name;
  if (ImGui::Selectable(label.c_str(), item.index == model->mod_feature_selected, 0, ImVec2(0, 44)))
    model->mod_feature_selected = item.index;
  screen_probe("feature row %s/%s", f.package_id, f.id);
  ImGui::PopID();
}

void feature_list(LauncherModel *model, const LauncherTheme *theme, const ModFeatureList &list) {
  ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), true);
  bool searching = model->mod_search[0] != 0;
  size_t i = 0;
  // The list arrives sorted by group, so one group is one unbroken run from i to end and gets a
  // single header. Unsorted items would repeat headers with the same id.
  while (i < list.items.size()) {
    const char *group = list.items[i].feature.group;
    size_t end = i;
    while (end < list.items.size() && strcmp(list.items[end].feature.group, group) == 0) end++;
    // The part after ## is not shown but counts for the id. It keeps features without a group
    // ("General##group_") apart from a group really named General ("General##group_General").
    std::string header = std::string(group[0] ? group : tr("General")) + "##group_" + group;
    // Set on each frame of a search, so a group folded earlier cannot hide its matches.
    if (searching) ImGui::SetNextItemOpen(true);
    bool open = ImGui::CollapsingHeader(header.c_str(), ImGuiTreeNodeFlags_DefaultOpen);
    screen_probe("feature group %s", group[0] ? group : "General");
    if (open)
      for (size_t k = i; k < end; k++) feature_row(model, theme, list.items[k]);
    i = end;
  }
  if (list.items.empty()) {
    colored(theme->text_muted, list.listed > 0 ? tr("No matching features.") : tr("No mod features installed."));
    screen_probe(list.listed > 0 ? "feature list no match" : "feature list none");
  }
  ImGui::EndChild();
}

void feature_options(LauncherModel *model, const LauncherTheme *theme, const VorelLauncherCModFeature &f) {
  const VorelLauncherCModProvider *p = model->mod_provider;
  // The count comes from the provider, so it is bounded: negative counts as none, and at most 256
  // options are read per frame.
  int n = std::clamp(f.option_count, 0, 256);
  if (!p || !p->feature_option_get || n == 0) return;
  ImGui::Spacing();
  colored(theme->accent, tr("Options"));
  ImGui::Separator();
  // A start value that differs from an empty group, so the first option passes the change test
  // below. Headings follow the provider's order: a group that comes back after another one gets
  // its heading again.
  std::string group = "\x01";
  for (int i = 0; i < n; i++) {
    VorelLauncherCModOption o;
    if (!mod_read_feature_option(p, f.package_id, f.id, i, &o)) continue;
    if (group != o.group) {
      group = o.group;
      if (!group.empty()) colored(theme->text_muted, o.group);
    }
    ImGui::PushID(i);
    draw_mod_feature_option(model, f, o);
    ImGui::PopID();
  }
}

// Expects a non-null provider, which feature_detail has established by reading the feature. The
// section with its heading appears only when the provider reports at least one diagnostic for this
// feature.
void feature_validation(const LauncherTheme *theme, const VorelLauncherCModProvider *p,
                        const VorelLauncherCModFeature &f) {
  if (!p->diagnostic_count || !p->diagnostic_get) return;
  int n = mod_guarded([&] { return p->diagnostic_count(p->user, f.package_id, f.id); }, 0);
  n = std::clamp(n, 0, 256);
  if (n == 0) return;
  ImGui::Spacing();
  colored(theme->accent, tr("Validation"));
  ImGui::Separator();
  for (int i = 0; i < n; i++) {
    VorelLauncherCModDiagnostic d;
    memset(&d, 0, sizeof d);
    if (!mod_guarded([&] { return p->diagnostic_get(p->user, f.package_id, f.id, i, &d); }, 0)) continue;
    // Sealed after the provider has filled it and before its fixed text fields are used as C
    // strings.
    launcher_mod_seal_diagnostic(&d);
    colored(d.severity == 2 ? theme->warn : theme->text_muted, d.message, true);
    char line[512];
    if (d.subject[0]) {
      snprintf(line, sizeof line, tr("Resource: %s"), d.subject);
      colored(theme->text_muted, line, true);
    }
    if (d.related_package[0]) {
      // A translation must keep all three placeholders in this order. Package "base" with feature
      // "hud" reads "Also involved: base / hud"; without a feature the separator is left out too.
      snprintf(line, sizeof line, tr("Also involved: %s%s%s"), d.related_package, d.related_feature[0] ? " / " : "",
               d.related_feature);
      colored(theme->text_muted, line, true);
    }
  }
}

// Reads the selected feature again instead of taking it from the list, because a row drawn just
// before may have moved the selection or switched the feature, and a search may have filtered it
// out. The listing checks are repeated for the same reason.
void feature_detail(LauncherModel *model, const LauncherTheme *theme, const ModFeatureList &list) {
  ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), true);
  const VorelLauncherCModProvider *p = model->mod_provider;
  VorelLauncherCModFeature f;
  bool shown = list.listed > 0 && mod_read_feature(p, model->mod_feature_selected, &f) &&
               launcher_mod_feature_listed(p, &f) && !mod_is_setting_package(f.package_id);
  if (!shown) {
    colored(theme->text_muted, tr("Install or select a feature to configure it."));
    screen_probe("feature detail hint");
    // ImGui wants EndChild after each BeginChild, so this early way out needs its own.
    ImGui::EndChild();
    return;
  }
  colored(theme->accent2, f.name);
  screen_probe("feature detail name");
  // Shown only where the model offers Quick Mods and the provider can store the choice.
  if (model->quick_mods_offered && p->set_quick_mod) {
    ImGui::SameLine();
    bool quick = f.quick_mod != 0;
    if (ImGui::Checkbox(tr("Show in Quick Mods"), &quick)) {
      std::string package = f.package_id, id = f.id;
      if (!mod_guarded([&] { return p->set_quick_mod(p->user, package.c_str(), id.c_str(), quick ? 1 : 0); }, 0))
        mod_fail(model);
    }
  }
  if (f.maturity == 1 || f.maturity == 2) {
    ImGui::SameLine();
    colored(f.maturity == 1 ? theme->warn : theme->accent2, f.maturity == 1 ? "EXPERIMENTAL" : "DEVELOPER");
  }
  if (f.group[0]) {
    ImGui::SameLine();
    colored(theme->text_muted, f.group);
  }
  std::string from = std::string(tr("From")) + " " + (f.package_name[0] ? f.package_name : f.package_id);
  if (f.package_version[0]) from += std::string(" ") + f.package_version;
  colored(theme->text_muted, from.c_str());
  draw_linkified_mod_author(f.author, f.author_links, f.author_link_count, theme);
  source_link(theme, f.source_label, f.source_url);
  if (f.maturity == 1)
    colored(theme->warn, tr(kExperimentalNote), true);
  else if (f.maturity == 2)
    colored(theme->accent2, tr(kDeveloperNote), true);
  if (f.description[0]) ImGui::TextWrapped("%s", f.description);
  if (f.camera_controls) {
    ImGui::Spacing();
    colored(theme->accent2, tr("3D camera controls"));
    if (f.enabled) {
      ImGui::TextWrapped("%s",
                         tr("This mod adds live camera input. Review the current right-stick and keyboard bindings "
                            "before playing."));
      if (ImGui::Button(tr("Review Camera Bindings"))) launcher_model_open_config(model, 0);
    } else {
      colored(theme->text_muted, tr("Enable this feature to expose its camera bindings on the Controller page."), true);
    }
  }
  VorelLauncherCModFeature osd;
  // The other half of the rule in mod_feature_list that hides "osd" beside "inputs": without this
  // choice that feature could not be switched on this page. Picking the current entry again
  // changes nothing.
  if (strcmp(f.id, "inputs") == 0 && mod_guarded([&] { return diagnostic_sibling(p, f, "osd", &osd); }, false)) {
    launcher_mod_seal_feature(&osd);
    ImGui::TextUnformatted(tr("Input Display"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(220);
    int current = osd.enabled ? 1 : 0;
    const char *items[2] = {tr("Off"), tr("On")};
    if (ImGui::BeginCombo("##input_display", items[current])) {
      for (int i = 0; i < 2; i++)
        if (ImGui::Selectable(items[i], i == current) && i != current) change_mod_feature(model, osd, i == 1);
      ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered() && osd.description[0]) ImGui::SetTooltip("%s", osd.description);
  }
  feature_options(model, theme, f);
  draw_mod_feature_files(model, theme, f);
  if (f.status[0]) {
    ImGui::Spacing();
    colored(f.needs_attention ? theme->warn : theme->text_muted, f.status, true);
  }
  feature_validation(theme, p, f);
  ImGui::EndChild();
}

}  // namespace

// Draws nothing while a job runs or without a provider. The list is built after the buttons and
// the search field, so it reflects what they changed in this frame, and the details come last
// because a row click may move the selection.
void draw_mod_features(LauncherModel *model, const LauncherTheme *theme) {
  if (!model || model->job_running || !model->mod_provider) return;
  theme = theme ? theme : g_th;
  if (!theme) return;
  const VorelLauncherCModProvider *p = model->mod_provider;
  bool ps2 = is_ps2_host(model);
  install_button(model, false);
  // Must match the condition in install_button. Joining the line when that button was not drawn
  // would place "Disable all" beside whatever came before.
  if (!is_ps2_host(model) && p->install) ImGui::SameLine();
  if (ImGui::Button(tr("Disable all"))) mod_disable_all(model);
  screen_probe("mods disable all");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", tr(ps2 ? "Disable every mod feature" : "Disable every installed mod feature"));
  search_field(model, ps2 ? "Search mods..." : "Search features, groups, packages...");
  if (model->mod_status[0]) colored(theme->warn, model->mod_status, true);
  screen_probe("mods status");
  ModFeatureList list = mod_feature_list(model);
  feature_list(model, theme, list);
  ImGui::SameLine();
  feature_detail(model, theme, list);
}

// ---- Installed packages page ----

namespace {

// The combo of installed versions (at most 256 read).
void version_combo(LauncherModel *model, const VorelLauncherCModPackage &pkg) {
  const VorelLauncherCModProvider *p = model->mod_provider;
  if (!p->version_count || !p->version_get || !p->select) return;
  int n = std::clamp(mod_guarded([&] { return p->version_count(p->user, pkg.id); }, 0), 0, 256);
  // With a single version there is nothing to switch to, so the combo is left out.
  if (n <= 1) return;
  std::vector<VorelLauncherCModVersion> versions;
  for (int i = 0; i < n; i++) {
    VorelLauncherCModVersion v;
    memset(&v, 0, sizeof v);
    if (!mod_guarded([&] { return p->version_get(p->user, pkg.id, i, &v); }, 0)) continue;
    launcher_mod_seal_version(&v);
    versions.push_back(v);
  }
  ImGui::SetNextItemWidth(170);
  // The choice is copied and acted on after the combo has ended, so an early exit or a provider
  // call does not fall between BeginCombo and EndCombo.
  std::string picked;
  if (ImGui::BeginCombo("##mod_version", pkg.version)) {
    for (size_t i = 0; i < versions.size(); i++) {
      ImGui::PushID((int)i);
      if (ImGui::Selectable(versions[i].name, versions[i].selected != 0)) picked = versions[i].name;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  screen_probe("package version");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Select an installed version (rollback)"));
  if (!picked.empty() && !mod_guarded([&] { return p->select(p->user, pkg.id, picked.c_str()); }, 0)) mod_fail(model);
}

// The features of the shown version that are on: a removal turns them off first (the
// provider refuses to remove a version whose features are on).
std::vector<VorelLauncherCModFeature> features_on(const VorelLauncherCModProvider *p,
                                                  const VorelLauncherCModPackage &pkg) {
  std::vector<VorelLauncherCModFeature> on;
  if (!p->feature_count || !p->feature_get) return on;
  // Bounded like the other provider counts, here at 1024, since the scan runs on each frame the
  // removal dialog is open.
  int n = std::clamp(mod_guarded([&] { return p->feature_count(p->user); }, 0), 0, 1024);
  for (int i = 0; i < n; i++) {
    VorelLauncherCModFeature f;
    if (!mod_read_feature(p, i, &f) || !f.enabled || strcmp(f.package_id, pkg.id) != 0) continue;
    // A feature without a version counts as belonging to the shown one. With the package at 1.2, a
    // feature marked 1.1 is left alone.
    if (f.package_version[0] && strcmp(f.package_version, pkg.version) != 0) continue;
    on.push_back(f);
  }
  return on;
}

// Turns the features off and removes the version; false (the provider's words noted) when a
// step is refused.
bool disable_and_remove(LauncherModel *model, const VorelLauncherCModPackage &pkg,
                        const std::vector<VorelLauncherCModFeature> &on) {
  const VorelLauncherCModProvider *p = model->mod_provider;
  // Stops at the first refusal and leaves the features before it switched off; unlike
  // mod_disable_all there is no undo. The package itself is then not removed.
  for (const VorelLauncherCModFeature &f : on) {
    std::string id = f.id;
    if (!p->feature_enable || !mod_guarded([&] { return p->feature_enable(p->user, pkg.id, id.c_str(), 0); }, 0))
      return false;
  }
  return p->remove && mod_guarded([&] { return p->remove(p->user, pkg.id, pkg.version); }, 0);
}

void remove_button(LauncherModel *model, const VorelLauncherCModPackage &pkg) {
  const VorelLauncherCModProvider *p = model->mod_provider;
  if (!pkg.removable) return;
  // The popup's id comes from this text together with the ImGui id stack, so BeginPopupModal below
  // must use the same string at the same level. It is left untranslated for that reason to hold in
  // each language.
  if (ImGui::Button(tr("Remove"))) ImGui::OpenPopup("Remove mod package?");
  screen_probe("package remove");
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  char question[320];
  snprintf(question, sizeof question, tr("Remove %s %s from this installation?"), pkg.name, pkg.version);
  ImGui::TextUnformatted(question);
  // What would refuse the removal is said here, once, and the removal turns it off first.
  std::vector<VorelLauncherCModFeature> on = features_on(p, pkg);
  if (!on.empty()) {
    std::string names;
    for (size_t i = 0; i < on.size() && i < 4; i++)
      names += std::string(i ? ", " : "") + (on[i].name[0] ? on[i].name : on[i].id);
    // Four names at most are spelled out: with six features on, the note shows the first four and
    // then ", ...". All six are still turned off, as the removal works from the full list.
    if (on.size() > 4) names += ", ...";
    char note[640];
    snprintf(note, sizeof note,
             tr(on.size() == 1 ? "Its feature %s is on: it is turned off first."
                               : "Its features %s are on: they are turned off first."),
             names.c_str());
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
    if (g_th)
      screen_text_as_is(g_th->text_muted, note);
    else
      ImGui::TextUnformatted(note);
    ImGui::PopTextWrapPos();
    screen_probe("package remove blocked");
  }
  if (ImGui::Button(tr("Cancel"), ImVec2(110, 0))) ImGui::CloseCurrentPopup();
  screen_probe("package remove cancel");
  ImGui::SameLine();
  if (ImGui::Button(tr(on.empty() ? "Remove##confirm" : "Disable and Remove##confirm"),
                    ImVec2(on.empty() ? 110 : 170, 0))) {
    if (disable_and_remove(model, pkg, on)) {
      model->mod_status[0] = 0;  // an earlier refusal no longer stands
      // Indexes behind the removed row move down by one, so the selection steps to the row before
      // it: 3 becomes 2, and 0 stays. mod_package_list repairs it on the next draw if that row is
      // not listed.
      if (model->mod_package_selected > 0) model->mod_package_selected--;
    } else {
      mod_fail(model);
    }
    ImGui::CloseCurrentPopup();
  }
  screen_probe("package remove confirm");
  ImGui::EndPopup();
}

// The package-level options (providers without features).
void package_options(LauncherModel *model, const LauncherTheme *theme, const VorelLauncherCModPackage &pkg) {
  const VorelLauncherCModProvider *p = model->mod_provider;
  if (!p->option_get) return;
  int n = std::clamp(pkg.option_count, 0, 256);
  std::string group = "\x01";
  for (int i = 0; i < n; i++) {
    VorelLauncherCModOption o;
    memset(&o, 0, sizeof o);
    if (!mod_guarded([&] { return p->option_get(p->user, pkg.id, i, &o); }, 0)) continue;
    launcher_mod_seal_option(&o);
    // The query is tested against a copy of the package that carries the option's label and
    // description. Its id and author stay in place, so a query matching either keeps every option
    // visible, while a match on the package's own name alone does not.
    if (model->mod_search[0]) {
      VorelLauncherCModPackage probe = pkg;
      launcher_text_copy(probe.name, sizeof probe.name, o.label);
      launcher_text_copy(probe.description, sizeof probe.description, o.description);
      if (!mod_text_matches(model->mod_search, probe)) continue;
    }
    // Placed after the search test, so a group whose options are all filtered out leaves no bare
    // heading.
    if (group != o.group) {
      group = o.group;
      colored(theme->accent, group.empty() ? tr("General") : o.group);
    }
    ImGui::PushID(i);
    // The editor works on this copy; the option as read stays unchanged until the provider has
    // stored the new text.
    char value[128];
    launcher_text_copy(value, sizeof value, o.value);
    bool changed = mod_option_editor(model, pkg.id, "", o, value, false);
    ImGui::PopID();
    if (changed) {
      std::string key = o.key;
      // A provider without the set slot is treated like one that refused. The BIOS check
      // afterwards runs in either case.
      bool stored = p->set_option && mod_guarded([&] { return p->set_option(p->user, pkg.id, key.c_str(), value); }, 0);
      if (!stored) mod_fail(model);
      mod_bios_recheck(model);
    }
  }
}

// Whether features are offered decides the content: with them, enabling and options belong to the
// features page and are left out here; without them, the package has its own box and option list.
void package_detail(LauncherModel *model, const LauncherTheme *theme, bool with_features) {
  ImGui::BeginChild("##mod_detail", ImVec2(0, 0), true);
  const VorelLauncherCModProvider *p = model->mod_provider;
  VorelLauncherCModPackage pkg;
  bool shown = mod_read_package(p, model->mod_package_selected, &pkg) &&
               mod_guarded([&] { return launcher_mod_package_listed(p, pkg.id); }, 0) &&
               !mod_is_setting_package(pkg.id);
  if (!shown) {
    colored(theme->text_muted, tr("Install or select a package to configure it."));
    screen_probe("package detail hint");
    ImGui::EndChild();
    return;
  }
  colored(theme->accent2, pkg.name[0] ? pkg.name : pkg.id);
  screen_probe("package detail name");
  ImGui::SameLine();
  colored(theme->text_muted, pkg.version);
  draw_linkified_mod_author(pkg.author, pkg.author_links, pkg.author_link_count, theme);
  if (pkg.description[0]) ImGui::TextWrapped("%s", pkg.description);
  source_link(theme, pkg.source_label, pkg.source_url);
  if (pkg.license[0]) {
    char line[128];
    snprintf(line, sizeof line, tr("License: %s"), pkg.license);
    colored(theme->text_muted, line);
  }
  if (!with_features && p->enable) {
    bool on = pkg.enabled != 0;
    if (ImGui::Checkbox(tr("Enabled"), &on)) {
      if (!mod_guarded([&] { return p->enable(p->user, pkg.id, on ? 1 : 0); }, 0)) mod_fail(model);
      mod_bios_recheck(model);
    }
  }
  // The combo and the remove button both use the row read at the top, so after a version switch
  // the pane shows the new version from the next draw on.
  version_combo(model, pkg);
  remove_button(model, pkg);
  ImGui::Separator();
  if (!with_features) package_options(model, theme, pkg);
  ImGui::EndChild();
}

}  // namespace

// In these diagnostic rows the fields have a special use: `related_package` holds the id and
// `related_feature` the version passed to remove, while `subject` is the folder named in the
// question. A row without a package id gets no button, since there would be nothing to remove by.
void mod_problem_remove_button(LauncherModel *model, const VorelLauncherCModDiagnostic &row, int index) {
  const VorelLauncherCModProvider *p = model ? model->mod_provider : nullptr;
  if (!p || !p->remove || !row.related_package[0]) return;
  // Several problem rows share the same button and popup texts; the pushed index keeps their ids
  // apart, and it must stay pushed until the popup has been handled.
  ImGui::PushID(index);
  if (ImGui::Button(tr("Remove folder"))) ImGui::OpenPopup("Remove damaged mod folder?");
  screen_probe("mod problem remove");
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (ImGui::BeginPopupModal("Remove damaged mod folder?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    char question[320];
    snprintf(question, sizeof question, tr("Remove the folder %s and everything in it?"), row.subject);
    ImGui::TextUnformatted(question);
    if (ImGui::Button(tr("Cancel"), ImVec2(110, 0))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    if (ImGui::Button(tr("Remove##problem"), ImVec2(110, 0))) {
      std::string id = row.related_package, version = row.related_feature;
      if (mod_guarded([&] { return p->remove(p->user, id.c_str(), version.c_str()); }, 0))
        model->mod_status[0] = 0;
      else
        mod_fail(model);
      ImGui::CloseCurrentPopup();
    }
    screen_probe("mod problem remove confirm");
    ImGui::EndPopup();
  }
  ImGui::PopID();
}

// Follows the features page in its order of search, list and details. A provider that offers
// features still has its packages shown here, but without an on or off mark, because that state
// then belongs to the single features.
void draw_mod_packages(LauncherModel *model, const LauncherTheme *theme) {
  if (!model || model->job_running || !model->mod_provider) return;
  theme = theme ? theme : g_th;
  if (!theme) return;
  const VorelLauncherCModProvider *p = model->mod_provider;
  bool with_features = features_offered(p);
  install_button(model, true);
  search_field(model, "Search mods and options...");
  if (model->mod_status[0]) {
    ImGui::SameLine();
    colored(theme->warn, model->mod_status);
  }
  screen_probe("mods status");
  ModPackageList list = mod_package_list(model);
  ImGui::BeginChild("##mod_list", ImVec2(300, 0), true);
  // These are provider indexes, so a row's id and the selection do not change meaning when a
  // search shortens the list. A row that cannot be read this time is skipped.
  for (int index : list.shown) {
    VorelLauncherCModPackage pkg;
    if (!mod_read_package(p, index, &pkg)) continue;
    ImGui::PushID(index);
    char label[320];
    if (with_features)
      snprintf(label, sizeof label, "%s\n%s", pkg.name, pkg.version);
    else
      snprintf(label, sizeof label, "%s\n%s  %s", pkg.name, pkg.version, pkg.enabled ? "[enabled]" : "[disabled]");
    // The selection is written before package_detail runs below, so the right pane follows a click
    // in the same frame.
    if (ImGui::Selectable(label, index == model->mod_package_selected, 0, ImVec2(0, 52)))
      model->mod_package_selected = index;
    screen_probe("package row %s", pkg.id);
    if (pkg.needs_attention) colored(theme->warn, pkg.status, true);
    ImGui::PopID();
  }
  if (list.shown.empty()) {
    colored(theme->text_muted, tr("No matching packages."));
    screen_probe("package list empty");
  }
  ImGui::EndChild();
  ImGui::SameLine();
  package_detail(model, theme, with_features);
}
