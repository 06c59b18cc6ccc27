// Mod features' switches, files, options and the Quick Mods list (see mod_options.h).
#include "launcher/screens/mods/mod_options.h"

#include <imgui.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "launcher/launcher_api.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_rom.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/pickers/launcher_directory.h"
#include "launcher/screens/pickers/launcher_pick.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/screens/settings/settings_rows.h"
#include "launcher/shell/launcher_background.h"
#include "launcher/shell/launcher_widgets.h"

namespace {

// Mod ids may arrive as null; this turns them into an empty string, so a provider call or a
// std::string built from one gets a readable pointer.
const char *safe(const char *text) { return text ? text : ""; }

// Keeps a provider's count usable as a loop bound: -1 becomes 0, 12 stays 12 and 5000 becomes
// 4096.
int clamp_count(int n) { return n < 0 ? 0 : (n > kModListMax ? kModListMax : n); }

void set_status(LauncherModel *model, const std::string &text) {
  if (model) launcher_text_copy(model->mod_status, sizeof model->mod_status, text.c_str());
}

// A caller without a theme gets the current frame's g_th. That pointer can be null too, which is
// why themed_text tests the result again.
const LauncherTheme *theme_or_frame(const LauncherTheme *theme) { return theme ? theme : g_th; }

// Mod text is passed as an argument of "%s" or drawn unformatted, so a percent sign in a label or
// status is shown and not read as a format. The colour push and pop must stay paired on both
// branches.
void colored_text(const ImVec4 &color, const char *text, bool wrap) {
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  if (wrap)
    ImGui::TextWrapped("%s", text);
  else
    ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

// The colour role is a pointer to a LauncherTheme member, so callers name a role such as
// &LauncherTheme::warn and the colour is looked up in whichever theme applies. With no theme at
// all the text keeps ImGui's current colour.
void themed_text(const LauncherTheme *theme, const ZodColor LauncherTheme::*role, const char *text, bool wrap) {
  theme = theme_or_frame(theme);
  if (theme)
    colored_text(screen_color(theme->*role), text, wrap);
  else if (wrap)
    ImGui::TextWrapped("%s", text);
  else
    ImGui::TextUnformatted(text);
}

bool is_managed(const VorelLauncherCModResource &r) { return strcmp(r.kind, "managed") == 0; }

// The file name of a path: the part after the last "/" or "\".
const char *file_name_of(const char *path) {
  // Both separators count whatever the platform: "C:\roms/a.bin" gives "a.bin", and a path without
  // a separator is returned whole. The result points into the argument, so it lives only as long
  // as that string, and the path must not be null.
  const char *name = path;
  for (const char *p = path; *p; p++)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

int default_folder_opener(const char *url, std::string *error) {
  // The URL opener reports only success or failure, so the reason stays empty here and
  // mod_open_resource_folder falls back to its general failure message.
  if (error) error->clear();
  return g_launcher_url_opener && g_launcher_url_opener(url) ? 1 : 0;
}

}  // namespace

ModFolderOpener g_mod_folder_opener = default_folder_opener;
// One edit buffer serves every text option drawn through draw_mod_text_option; the owner id tells
// which field's typing it currently holds. Zero-initialised, so no field owns it at the start.
ModTextControl vui_mod_text_control = {};

// ---- Guarded provider reads ----

int mod_feature_count(const VorelLauncherCModProvider *p) {
  if (!p || !p->feature_count) return 0;
  // The clamp is applied outside the guard, so a provider's answer and the fallback for an
  // exception both pass through it.
  return clamp_count(mod_guarded([&] { return p->feature_count(p->user); }, 0));
}

int mod_package_count(const VorelLauncherCModProvider *p) {
  if (!p || !p->package_count) return 0;
  return clamp_count(mod_guarded([&] { return p->package_count(p->user); }, 0));
}

int mod_resource_count(const VorelLauncherCModProvider *p, const char *package_id, const char *feature_id) {
  if (!p || !p->feature_resource_count) return 0;
  return clamp_count(
      mod_guarded([&] { return p->feature_resource_count(p->user, safe(package_id), safe(feature_id)); }, 0));
}

bool mod_read_feature(const VorelLauncherCModProvider *p, int index, VorelLauncherCModFeature *row) {
  if (!row) return false;
  // Cleared before the provider is even checked, so each failure path leaves a zero row and a
  // caller that reuses one variable never sees the previous row's data.
  memset(row, 0, sizeof *row);
  if (!p || !p->feature_get) return false;
  // A provider may fill part of the row and then refuse or throw, so the row is zeroed a second
  // time before false is returned.
  if (!mod_guarded([&] { return p->feature_get(p->user, index, row); }, 0)) {
    memset(row, 0, sizeof *row);
    return false;
  }
  // Sealing happens only after a successful get and before the row leaves this function, because
  // callers go on to read its char arrays as C strings with strcmp and ImGui.
  launcher_mod_seal_feature(row);
  return true;
}

bool mod_read_package(const VorelLauncherCModProvider *p, int index, VorelLauncherCModPackage *row) {
  if (!row) return false;
  memset(row, 0, sizeof *row);
  if (!p || !p->package_get) return false;
  if (!mod_guarded([&] { return p->package_get(p->user, index, row); }, 0)) {
    memset(row, 0, sizeof *row);
    return false;
  }
  launcher_mod_seal_package(row);
  return true;
}

bool mod_read_feature_option(const VorelLauncherCModProvider *p, const char *package_id, const char *feature_id,
                             int index, VorelLauncherCModOption *row) {
  if (!row) return false;
  memset(row, 0, sizeof *row);
  if (!p || !p->feature_option_get) return false;
  // Null ids are passed on as empty strings. The index counts options within this one feature, not
  // across the package.
  if (!mod_guarded([&] { return p->feature_option_get(p->user, safe(package_id), safe(feature_id), index, row); }, 0)) {
    memset(row, 0, sizeof *row);
    return false;
  }
  launcher_mod_seal_option(row);
  return true;
}

bool mod_read_resource(const VorelLauncherCModProvider *p, const char *package_id, const char *feature_id, int index,
                       VorelLauncherCModResource *row) {
  if (!row) return false;
  memset(row, 0, sizeof *row);
  if (!p || !p->feature_resource_get) return false;
  if (!mod_guarded([&] { return p->feature_resource_get(p->user, safe(package_id), safe(feature_id), index, row); },
                   0)) {
    memset(row, 0, sizeof *row);
    return false;
  }
  launcher_mod_seal_resource(row);
  return true;
}

std::string mod_error_text(const VorelLauncherCModProvider *p) {
  if (!p || !p->error) return std::string();
  // The cast gives the guard's fallback the same pointer type as the error slot's result, so a
  // throw ends up in the null case below.
  const char *text = mod_guarded([&] { return p->error(p->user); }, (const char *)nullptr);
  // At most 1024 bytes are read, so a text with no terminator within that range is cut there. The
  // copy keeps the message independent of the provider's own buffer.
  return text ? std::string(text, strnlen(text, 1024)) : std::string();
}

// Call this straight after the refused call: the reason is fetched from the provider now, not
// handed over by the caller. With no text to fetch, including when there is no provider, the
// general message is used.
void mod_fail(LauncherModel *model) {
  if (!model) return;
  std::string text = mod_error_text(model->mod_provider);
  if (text.empty()) {
    set_status(model, "The mod operation failed.");
    return;
  }
  launcher_mod_error_words(text.c_str(), model->mod_status, sizeof model->mod_status);
}

void mod_bios_recheck(LauncherModel *model) {
  // Mod settings can affect the BIOS status, so callers run this after changes. It does nothing
  // unless the game requires a BIOS and at least one of the two check functions is set.
  if (model && model->bios_required && (model->bios_verify_fn || model->bios_check_fn))
    launcher_model_refresh_bios_status(model);
}

bool mod_is_setting_package(const char *package_id) {
  static const char *const kSettingPackages[] = {
      "psx.enhancement.crt-filter", "psx.enhancement.image-filtering", "psx.enhancement.internal-resolution",
      "psx.enhancement.pgxp",       "psx.enhancement.enhanced-audio",  "psx.feature.rewind",
      "psx.runtime.settings",
  };
  if (!package_id) return false;
  // Only an exact, case-sensitive match of the whole id counts. mod_quick_items uses this to leave
  // out features that have their own settings pages.
  for (const char *id : kSettingPackages)
    if (strcmp(package_id, id) == 0) return true;
  return false;
}

// ---- Switching features and their files ----

void change_mod_feature(LauncherModel *model, const VorelLauncherCModFeature &feature_in, bool on) {
  if (!model) return;
  // Works on a sealed copy because the ids are compared and passed to the provider as C strings,
  // while the caller's row is const and may not have been sealed.
  VorelLauncherCModFeature feature = feature_in;
  launcher_mod_seal_feature(&feature);
  const VorelLauncherCModProvider *p = model->mod_provider;
  // The order matters: each test guards the ones after it, and feature_enable is reached only when
  // the provider exists, mods may be opened now and the feature is listed. A failure at any step
  // lands in mod_fail.
  bool done = p && p->feature_enable && launcher_model_can_open_mods(model) &&
              launcher_mod_feature_listed(p, &feature) &&
              mod_guarded([&] { return p->feature_enable(p->user, feature.package_id, feature.id, on ? 1 : 0); }, 0);
  if (!done)
    mod_fail(model);
  else if (on)
    prompt_missing_mod_resources(model, feature.package_id, feature.id, 0);
  mod_bios_recheck(model);
}

void prompt_missing_mod_resources(LauncherModel *model, const char *package_id, const char *feature_id, int first) {
  if (!model || !package_id || !feature_id) return;
  const VorelLauncherCModProvider *p = model->mod_provider;
  // Rows can be read only with both resource slots, and a choice can be kept only with a path
  // setter or an importer; without these there is no point in asking.
  if (!p || !p->feature_resource_count || !p->feature_resource_get ||
      (!p->feature_resource_set_path && !p->import_content))
    return;
  int n = mod_resource_count(p, package_id, feature_id);
  // A negative start is treated as 0. Only one picker is opened per call, and its callback resumes
  // the search. With resource 0 optional and 1 and 2 required but empty, the first call asks for
  // 1, and accepting it calls this again with first = 2.
  for (int i = std::max(first, 0); i < n; i++) {
    VorelLauncherCModResource r;
    if (!mod_read_resource(p, package_id, feature_id, i, &r)) continue;
    // A resource that already has a path is skipped even if it is not valid; the Files section
    // shows its status instead.
    if (!r.required || r.path[0] || is_managed(r)) continue;
    // The callback can run after this function has returned, so it captures strings of its own
    // instead of the caller's pointers and the local row.
    std::string package = package_id, feature = feature_id, label = r.label;
    pick_mod_feature_resource(model, package_id, feature_id, r,
                              [model, package, feature, label, i](const char *path, bool set) {
                                if (set) {
                                  prompt_missing_mod_resources(model, package.c_str(), feature.c_str(), i + 1);
                                } else if (!path) {
                                  // Reached only on a cancel, where path is null. A path that was
                                  // picked but not accepted adds no message here, and in both
                                  // cases the chain of questions stops.
                                  set_status(model, label + " not selected. Select it under Files before PLAY.");
                                }
                              });
    // Leave after the first missing resource; going on would request a second picker before the
    // first one is answered.
    return;
  }
}

void pick_mod_feature_resource(LauncherModel *model, const char *package_id, const char *feature_id,
                               const VorelLauncherCModResource &resource_in, const ModResourceDone &done) {
  if (!model) return;
  const VorelLauncherCModProvider *p = model->mod_provider;
  VorelLauncherCModResource r = resource_in;
  launcher_mod_seal_resource(&r);
  if (!p || is_managed(r)) return;
  // Importing needs both the resource's flag and the provider's slot. A resource marked for import
  // with a provider that cannot import falls back to storing the path, and if that slot is missing
  // too nothing is asked.
  bool import = r.import_as_content && p->import_content;
  if (!import && !p->feature_resource_set_path) return;
  std::string package = safe(package_id), feature = safe(feature_id), id = r.id, label = r.label;
  // Everything is captured by value, including the import decision and the caller's done, so the
  // answer is handled the way it was asked for even though this frame's row is gone. The model is
  // held as a plain pointer and must outlive the picker.
  PickCallback on_done = [model, package, feature, id, label, import, done](const char *path) {
    mod_resource_picked(model, package.c_str(), feature.c_str(), id.c_str(), label.c_str(), import, done, path);
  };
  if (mod_resource_is_directory(r))
    ui_pick_folder(model, r.label, on_done);
  else
    ui_pick_file(model, r.label, mod_split_patterns(r.filters), r.filter_label[0] ? r.filter_label : nullptr, on_done);
}

void mod_open_resource_folder(LauncherModel *model, const char *label, const char *path) {
  if (!model) return;
  std::string url, why;
  // The opener only ever receives a URL that launcher_directory_url has produced; a path it
  // rejects ends here with its reason.
  if (!launcher_directory_url(path, &url, &why)) {
    set_status(model, "Could not open folder: " + why);
    return;
  }
  std::string error;
  if (g_mod_folder_opener && g_mod_folder_opener(url.c_str(), &error)) {
    set_status(model, std::string(safe(label)) + " opened.");
    return;
  }
  set_status(model,
             error.empty() ? std::string("The system folder opener failed.") : "Could not open folder: " + error);
}

void draw_mod_feature_files(LauncherModel *model, const LauncherTheme *theme, const VorelLauncherCModFeature &feature) {
  if (!model) return;
  const VorelLauncherCModProvider *p = model->mod_provider;
  if (!p || !p->feature_resource_count || !p->feature_resource_get ||
      (!p->feature_resource_set_path && !p->import_content))
    return;
  int n = mod_resource_count(p, feature.package_id, feature.id);
  if (n <= 0) return;
  theme = theme_or_frame(theme);
  ImGui::Spacing();
  themed_text(theme, &LauncherTheme::accent, launcher_i18n_text("Files"), false);
  ImGui::Separator();
  for (int i = 0; i < n; i++) {
    VorelLauncherCModResource r;
    // Unreadable and managed rows are skipped before PushID, so the push and pop below stay
    // balanced.
    if (!mod_read_resource(p, feature.package_id, feature.id, i, &r) || is_managed(r)) continue;
    bool import = r.import_as_content && p->import_content;
    if (!p->feature_resource_set_path && !import) continue;
    // Each row repeats the same button labels; the index scope gives them separate ImGui ids, so a
    // click reaches the right resource.
    ImGui::PushID(i);
    bool folder = mod_resource_is_directory(r);
    // The texture pack treatment, meaning the green status and its own button text, hangs on this
    // exact filter label and not on the resource's kind.
    bool hd_pack = strcmp(r.filter_label, "HD texture pack") == 0;
    std::string label = r.label;
    if (!r.required) label += std::string(" ") + launcher_i18n_text("(optional)");
    ImGui::TextUnformatted(label.c_str());
    if (r.description[0]) themed_text(theme, &LauncherTheme::text_muted, r.description, true);
    if (!folder) themed_text(theme, &LauncherTheme::text_muted, mod_file_types_text(r.filters).c_str(), true);
    const char *status = r.status[0] ? r.status : launcher_i18n_text("Not selected");
    if (r.valid) {
      if (hd_pack)
        colored_text(ImVec4(0.25f, 0.8f, 0.35f, 1.0f), status, true);
      else
        themed_text(theme, &LauncherTheme::accent2, status, true);
    } else {
      bool quiet = strcmp(r.status, "Not installed") == 0 || strcmp(r.status, "No texture pack installed") == 0;
      // A status that is not valid is highlighted only if the file is required or a path has been
      // chosen. A required file with an empty status shows "Not selected" in the warning colour,
      // while an optional one without a path, or either of the two quiet statuses, stays muted.
      bool warn = !quiet && (r.required || r.path[0]);
      themed_text(theme, warn ? &LauncherTheme::warn : &LauncherTheme::text_muted, status, true);
    }
    screen_probe("files status %s", r.id);
    if (r.path[0]) {
      // Only the last part of the path is shown, to keep the row short; the full path is in the
      // tooltip.
      themed_text(theme, &LauncherTheme::text_muted, file_name_of(r.path), false);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r.path);
    }
    const char *button = hd_pack  ? "Select Texture Pack Folder"
                         : folder ? (r.path[0] ? "Change folder" : "Select folder")
                                  : (r.path[0] ? "Change file" : "Select file");
    std::string package = feature.package_id, feature_id = feature.id;
    if (ImGui::Button(launcher_i18n_text(button)))
      pick_mod_feature_resource(model, package.c_str(), feature_id.c_str(), r, nullptr);
    screen_probe("files pick %s", r.id);
    if (strcmp(r.kind, "file-or-directory") == 0) {
      ImGui::SameLine();
      if (ImGui::Button(launcher_i18n_text("Select folder##as_folder"))) {
        // Such a resource accepts either form, so a second button offers the folder picker.
        // Changing the kind in a copy is enough to make pick_mod_feature_resource take its folder
        // branch, and the row itself keeps its kind for the buttons that follow.
        VorelLauncherCModResource as_folder = r;
        launcher_text_copy(as_folder.kind, sizeof as_folder.kind, "directory");
        pick_mod_feature_resource(model, package.c_str(), feature_id.c_str(), as_folder, nullptr);
      }
      screen_probe("files folder %s", r.id);
    }
    // Clearing stores an empty path, so it needs the path setter even for resources that are
    // imported. Required resources get no such button because they cannot do without a file.
    if (!r.required && r.path[0] && p->feature_resource_set_path) {
      ImGui::SameLine();
      if (ImGui::Button(launcher_i18n_text("Clear selection"))) {
        // The local row is not updated after a clear, so the old path is still drawn for the rest
        // of this frame; the next draw reads the resource again.
        bool cleared = mod_guarded(
            [&] { return p->feature_resource_set_path(p->user, package.c_str(), feature_id.c_str(), r.id, ""); }, 0);
        if (cleared) {
          set_status(model, std::string(r.label) + " selection cleared. Changes apply on PLAY.");
          mod_bios_recheck(model);
        } else {
          mod_fail(model);
        }
      }
      screen_probe("files clear %s", r.id);
    }
    if (folder && r.path[0]) {
      ImGui::SameLine();
      if (ImGui::Button(launcher_i18n_text("Open folder"))) mod_open_resource_folder(model, r.label, r.path);
      screen_probe("files open %s", r.id);
    }
    ImGui::Spacing();
    ImGui::PopID();
  }
}

// ---- Options ----

namespace {

const char *choice_shown(const VorelLauncherCModChoice &c) { return c.label[0] ? c.label : c.value; }

bool draw_choice(const VorelLauncherCModProvider *p, const char *package_id, const char *feature_id,
                 const VorelLauncherCModOption &option, char value[128]) {
  mod_option_control(option.label);
  std::vector<VorelLauncherCModChoice> choices = mod_option_choices(p, package_id, feature_id, option);
  // A stored value that matches none of the choices is shown as it is, so the user still sees what
  // is set.
  const char *preview = value;
  for (const VorelLauncherCModChoice &c : choices)
    if (strcmp(c.value, value) == 0) preview = choice_shown(c);
  std::string shown = preview;  // value may change below
  bool changed = false;
  if (ImGui::BeginCombo("##choice", shown.c_str())) {
    for (size_t i = 0; i < choices.size(); i++) {
      // Scoped by index because two choices may have the same label, and ImGui would otherwise
      // give both entries the same id.
      ImGui::PushID((int)i);
      bool current = strcmp(choices[i].value, value) == 0;
      if (ImGui::Selectable(choice_shown(choices[i]), current)) {
        // The choice's value is stored, never its label. Picking the entry that is already current
        // also counts as a change and is stored again.
        launcher_text_copy(value, 128, choices[i].value);
        changed = true;
      }
      if (current) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return changed;
}

bool draw_boolean(const VorelLauncherCModOption &option, char value[128]) {
  // Only the exact text "true" counts as on; "1", "True" or an empty value shows an unticked box.
  // The buffer is rewritten only on a toggle, so such a value is kept until the user clicks.
  bool on = strcmp(value, "true") == 0;
  bool toggled = false;
  if (g_psx_compact_settings) {
    const char *label = launcher_i18n_text(option.label);
    // In the compact layout the label is drawn separately and the checkbox has only a hidden id.
    // That id is the same for each boolean, so it relies on the PushID of the option key in
    // mod_option_editor.
    row_label_right(label, g_th, ImGui::GetFrameHeight());
    toggled = ImGui::Checkbox("##boolean", &on);
  } else {
    toggled = ImGui::Checkbox(launcher_i18n_text(option.label), &on);
  }
  if (toggled) launcher_text_copy(value, 128, on ? "true" : "false");
  return toggled;
}

}  // namespace

std::vector<VorelLauncherCModChoice> mod_option_choices(const VorelLauncherCModProvider *p, const char *package_id,
                                                        const char *feature_id, const VorelLauncherCModOption &option) {
  std::vector<VorelLauncherCModChoice> out;
  bool of_feature = feature_id && *feature_id;
  // Only the slot that will be used is checked, so a provider without package-level choices can
  // still serve a feature's options.
  if (!p || (of_feature ? !p->feature_choice_get : !p->choice_get)) return out;
  int n = std::clamp(option.choice_count, 0, 256);
  for (int i = 0; i < n; i++) {
    VorelLauncherCModChoice c;
    memset(&c, 0, sizeof c);
    int got = mod_guarded(
        [&] {
          return of_feature ? p->feature_choice_get(p->user, safe(package_id), feature_id, option.key, i, &c)
                            : p->choice_get(p->user, safe(package_id), option.key, i, &c);
        },
        0);
    // A refused choice is left out and the rest are still read, so positions in the result need
    // not match the provider's indexes; callers should identify a choice by its value.
    if (!got) continue;
    launcher_mod_seal_choice(&c);
    out.push_back(c);
  }
  return out;
}

bool mod_option_editor(LauncherModel *model, const char *package_id, const char *feature_id,
                       const VorelLauncherCModOption &option, char value[128], bool low_latency) {
  // Without a model there is no provider: a choice option then has an empty list, while the
  // boolean editor still works on the value buffer alone.
  const VorelLauncherCModProvider *p = model ? model->mod_provider : nullptr;
  bool locked = option.locked != 0;
  ImGui::PushID(option.key);
  if (locked) ImGui::BeginDisabled();
  bool changed = false;
  switch (option.type) {
    case 0:
      changed = draw_boolean(option, value);
      break;
    case 1:
      changed = draw_choice(p, package_id, feature_id, option, value);
      break;
    case 4:
      changed = draw_mod_binding_option(option, value);
      break;
    case 3:
      changed = draw_mod_text_option(model, package_id, feature_id, option, value) != 0;
      break;
    default:
      changed = draw_mod_integer_option(option, value, low_latency);
      break;
  }
  if (locked) ImGui::EndDisabled();
  screen_probe("option %s", option.key);
  // This tests the last item the editor submitted. The extra flag is needed because ImGui does not
  // report hovering over a disabled item, and a locked option should still explain itself.
  if (option.description[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(420);
    ImGui::TextUnformatted(option.description);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  ImGui::PopID();
  // The lock is applied to the result as well as to the widgets, so a locked option never tells
  // the caller to store anything.
  return changed && !locked;
}

void draw_mod_feature_option(LauncherModel *model, const VorelLauncherCModFeature &feature_in,
                             const VorelLauncherCModOption &option_in) {
  if (!model) return;
  VorelLauncherCModFeature feature = feature_in;
  launcher_mod_seal_feature(&feature);
  VorelLauncherCModOption option = option_in;
  launcher_mod_seal_option(&option);
  const VorelLauncherCModProvider *p = model->mod_provider;
  char value[128];
  // The editor changes this copy, not the option row. If the provider refuses the new value, the
  // row still holds the old one, and nothing here has to be undone.
  launcher_text_copy(value, sizeof value, option.value);
  // The latency variant of the integer editor is meant for a single option, so package, feature
  // and key must all match.
  bool low_latency = strcmp(feature.package_id, "psx.audio.low-latency") == 0 &&
                     strcmp(feature.id, "low-latency-audio") == 0 && strcmp(option.key, "target_ms") == 0;
  if (!mod_option_editor(model, feature.package_id, feature.id, option, value, low_latency)) return;
  bool stored =
      p && p->feature_set_option &&
      mod_guarded([&] { return p->feature_set_option(p->user, feature.package_id, feature.id, option.key, value); }, 0);
  if (!stored) mod_fail(model);
  mod_bios_recheck(model);
}

int draw_mod_text_option(LauncherModel *model, const char *package_id, const char *feature_id,
                         const VorelLauncherCModOption &option, char value[128]) {
  mod_option_control(option.label);
  const VorelLauncherCModProvider *p = model ? model->mod_provider : nullptr;
  // The record is filled by the lookup and is not initialised here; in this function only the yes
  // or no answer is used, to decide whether Browse and Clear appear.
  VorelLauncherCModTextPath record;
  bool has_path = p && vorel_launcher_get_mod_text_path_v1(p, package_id, feature_id, option.key, &record);
  ModTextControl &control = vui_mod_text_control;
  ImGuiID id = ImGui::GetID("##text");
  // A field that does not own the shared buffer reloads it from the stored option before drawing.
  // The owner skips this, otherwise the stored text would overwrite what is being typed in each
  // frame.
  if (control.owner != id) launcher_text_copy(control.edit, sizeof control.edit, option.value);
  const ImGuiStyle &style = ImGui::GetStyle();
  float buttons_w = 0;
  if (has_path) {
    // Two buttons have padding on both sides, hence four paddings, and there is one gap before
    // each button. With texts 50 and 40 wide, padding 4 and spacing 8 this is 90 + 16 + 16 = 122.
    buttons_w = ImGui::CalcTextSize(launcher_i18n_text("Browse")).x +
                ImGui::CalcTextSize(launcher_i18n_text("Clear")).x + 4 * style.FramePadding.x + 2 * style.ItemSpacing.x;
  }
  float avail = ImGui::GetContentRegionAvail().x;
  // The field should keep at least 96 pixels beside the buttons. With buttons of 122 the limit is
  // 218: at 300 the field gets 178, at 200 the buttons move to the next line.
  bool wrap = has_path && avail < buttons_w + 96;
  if (has_path && !wrap) ImGui::SetNextItemWidth(std::max(avail - buttons_w, 1.0f));
  ImGui::InputText("##text", control.edit, sizeof control.edit);
  screen_probe("text %s", option.key);
  if (ImGui::IsItemActivated()) control.owner = id;
  int result = 0;
  bool edited = false;
  // A new value is reported once, when editing ends, so the provider is not called for each
  // keystroke.
  if (ImGui::IsItemDeactivatedAfterEdit()) {
    launcher_text_copy(value, 128, control.edit);
    result = 1;
    edited = true;
  }
  // Releasing the buffer only if this field still owns it keeps a field that was activated in the
  // meantime from losing its claim.
  if (ImGui::IsItemDeactivated() && control.owner == id) control.owner = 0;
  if (!has_path) return result;
  if (!wrap) ImGui::SameLine();
  if (ImGui::Button(launcher_i18n_text("Browse"))) {
    // An edit that ended in this same frame is handed over as pending, and the result is reset so
    // that the caller does not store it a second time.
    vui_mod_text_browse(p, package_id, feature_id, option.key, option.label, model, edited ? value : nullptr);
    result = 0;
  }
  screen_probe("text browse %s", option.key);
  ImGui::SameLine();
  if (ImGui::Button(launcher_i18n_text("Clear"))) {
    // An empty value is an ordinary change: the caller stores it like typed text, and it replaces
    // an edit finished in the same frame.
    value[0] = 0;
    result = 1;
  }
  screen_probe("text clear %s", option.key);
  return result;
}

void vui_mod_text_browse(const VorelLauncherCModProvider *provider, const char *package_id, const char *feature_id,
                         const char *option_key, const char *title, LauncherModel *model, const char *pending) {
  VorelLauncherCModTextPath record;
  if (!provider || !vorel_launcher_get_mod_text_path_v1(provider, package_id, feature_id, option_key, &record)) return;
  launcher_text_seal(record.description, sizeof record.description);
  // The typed text is stored before the picker opens, so cancelling the picker does not lose it. A
  // refusal is reported, but the picker still opens.
  if (pending) {
    bool stored = mod_guarded(
        [&] { return launcher_mod_text_path_set(provider, package_id, feature_id, option_key, pending); }, 0);
    if (stored)
      mod_bios_recheck(model);
    else
      mod_fail(model);
  }
  std::vector<std::string> patterns;
  // The record's count is limited to 8 before it is used as an index, and each pattern is sealed
  // before it is read. Empty ones are dropped.
  for (int i = 0; i < std::clamp(record.pattern_count, 0, 8); i++) {
    launcher_text_seal(record.patterns[i], sizeof record.patterns[i]);
    if (record.patterns[i][0]) patterns.push_back(record.patterns[i]);
  }
  std::string package = safe(package_id), feature = safe(feature_id), key = safe(option_key);
  ui_pick_file(model, title, patterns, record.description[0] ? record.description : nullptr,
               [model, package, feature, key](const char *path) {
                 // A cancelled or empty choice leaves the stored value as it was.
                 if (!path || !*path || !model) return;
                 bool stored = mod_guarded(
                     [&] {
                       // The provider is taken from the model when the answer arrives, not from
                       // the argument used to open the picker, so a provider replaced in between
                       // is respected.
                       return launcher_mod_text_path_set(model->mod_provider, package.c_str(), feature.c_str(),
                                                         key.c_str(), path);
                     },
                     0);
                 if (stored)
                   mod_bios_recheck(model);
                 else
                   mod_fail(model);
               });
}

// ---- Lists of other screens ----

std::vector<ModFeatureListItem> mod_quick_items(const LauncherModel *model) {
  std::vector<ModFeatureListItem> items;
  const VorelLauncherCModProvider *p = model ? model->mod_provider : nullptr;
  if (!p || !p->feature_count || !p->feature_get || !p->feature_enable) return items;
  int n = mod_feature_count(p);
  for (int i = 0; i < n; i++) {
    ModFeatureListItem item;
    // The provider's index stays with the item through the sort, and draw_quick_mods uses it as
    // the ImGui id, so a row keeps its identity when the order changes.
    item.index = i;
    if (!mod_read_feature(p, i, &item.feature) || !item.feature.quick_mod) continue;
    if (mod_is_setting_package(item.feature.package_id) || !launcher_mod_feature_listed(p, &item.feature)) continue;
    items.push_back(item);
  }
  // A stable sort keeps features that compare equal in the provider's order, so they do not swap
  // places between frames.
  std::stable_sort(items.begin(), items.end(), mod_feature_less);
  return items;
}

void draw_quick_mods(LauncherModel *model, const LauncherTheme *theme) {
  if (!model) return;
  theme = theme_or_frame(theme);
  eyebrow_tracked(launcher_i18n_text("Quick Mods"));
  const VorelLauncherCModProvider *p = model->mod_provider;
  if (!p || !p->feature_count || !p->feature_get || !p->feature_enable) return;
  // The list is a copy made for this frame, so switching a feature inside the loop does not
  // disturb the rows still to be drawn.
  std::vector<ModFeatureListItem> items = mod_quick_items(model);
  bool closed = !launcher_model_can_open_mods(model);
  ImGui::BeginChild("##quick_mod_list", ImVec2(0, 0));
  if (closed) ImGui::BeginDisabled();
  for (const ModFeatureListItem &item : items) {
    const VorelLauncherCModFeature &f = item.feature;
    ImGui::PushID(item.index);
    // Grouping the checkbox and the name makes them one item, so the tooltip below appears over
    // either of them.
    ImGui::BeginGroup();
    bool on = f.enabled != 0;
    bool toggled = ImGui::Checkbox("##enabled", &on);
    screen_probe("quick %s/%s", f.package_id, f.id);
    ImGui::SameLine();
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(f.name);
    ImGui::PopTextWrapPos();
    // The name is plain text and does not react by itself, so its click is read here, while it is
    // still the last item. The closed test keeps the name from switching a mod when the list is
    // disabled.
    bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left) && !closed;
    ImGui::EndGroup();
    if (ImGui::IsItemHovered()) {
      if (f.needs_attention && f.status[0])
        ImGui::SetTooltip("%s", f.status);
      else if (model->mod_status[0])
        ImGui::SetTooltip("%s", model->mod_status);
    }
    // The checkbox has already flipped its local flag, whereas a click on the name has not, so
    // that case passes the opposite of the stored state. The else keeps one frame from switching
    // twice.
    if (toggled)
      change_mod_feature(model, f, on);
    else if (clicked)
      change_mod_feature(model, f, f.enabled == 0);
    ImGui::PopID();
  }
  if (closed) ImGui::EndDisabled();
  ImGui::EndChild();
}

void psx_package_group(LauncherModel *model, const char *package_id) {
  if (!model || !package_id) return;
  const VorelLauncherCModProvider *p = model->mod_provider;
  if (!p || !p->feature_count || !p->feature_get || !p->feature_option_get) return;
  bool closed = !launcher_model_can_open_mods(model);
  int n = mod_feature_count(p);
  for (int i = 0; i < n; i++) {
    VorelLauncherCModFeature f;
    // Rows that cannot be read or belong to another package are skipped before PushID; the id
    // comparison is exact.
    if (!mod_read_feature(p, i, &f) || strcmp(f.package_id, package_id) != 0) continue;
    ImGui::PushID(i);
    if (ImGui::CollapsingHeader(f.name[0] ? f.name : f.id, ImGuiTreeNodeFlags_DefaultOpen)) {
      ImGui::BeginGroup();
      if (closed) ImGui::BeginDisabled();
      bool pgxp = strcmp(package_id, "psx.enhancement.pgxp") == 0;
      // For this package the switch controls only an add-on, as the tooltip explains, so it gets
      // its own label instead of "Enabled".
      row_label_right(launcher_i18n_text(pgxp ? "CPU/culling add-on" : "Enabled"), g_th, ImGui::GetFrameHeight());
      if (pgxp && ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "The visual vertex and texture corrections work independently. This add-on also enables its "
            "saved CPU propagation and precise-culling options. Precise culling can change game math.");
      bool on = f.enabled != 0;
      if (ImGui::Checkbox("##enabled", &on)) change_mod_feature(model, f, on);
      screen_probe("package group %s", f.id);
      // The options follow the state read at the start of this pass, not the checkbox's new value.
      // Since f is not changed in between, this test and the one at the matching EndDisabled
      // agree, even in the frame of a click.
      if (!f.enabled) ImGui::BeginDisabled();
      int options = std::clamp(f.option_count, 0, 256);
      for (int k = 0; k < options; k++) {
        VorelLauncherCModOption o;
        if (mod_read_feature_option(p, f.package_id, f.id, k, &o)) draw_mod_feature_option(model, f, o);
      }
      if (!f.enabled) ImGui::EndDisabled();
      if (closed) ImGui::EndDisabled();
      ImGui::EndGroup();
      // The closed group counts as one item, so the status appears over the switch and its options
      // alike, and the flag keeps it available while they are disabled.
      if (f.status[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", f.status);
    }
    ImGui::PopID();
  }
}
