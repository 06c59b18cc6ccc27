// What the mods view, the settings panels and the lobby room share around mod features:
// switching one feature on or off and then asking for the files it still needs, choosing a
// feature's file or folder, the editor of one feature option by kind, the text option with
// its optional Browse, the files section of a feature, the package group of a settings
// panel and the Quick Mods list. Every provider call goes through the model's
// `mod_provider`, checks its slot first and treats an exception as a refusal; rows are
// zero-filled before and sealed after each get, and counts are read as 0..kModListMax.
// Refusals land in the model's mod_status (the provider's text or "The mod operation
// failed."). UI thread only; the draw functions run inside an ImGui frame.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "launcher/screens/mods/mod_pieces.h"
#include "mods/nes/mod_launcher_provider.h"

struct LauncherModel;
struct LauncherTheme;

// The most rows read from one provider list (a larger count is read as this many).
constexpr int kModListMax = 4096;

// ---- Guarded provider reads ----

// Runs one provider call; an exception counts as a refusal and gives the fallback.
template <class F, class R>
R mod_guarded(F &&call, R fallback) {
  try {
    return call();
  } catch (...) {
    return fallback;
  }
}

// The provider's counts: 0 without the provider or slot, for a negative answer or when the
// call throws; at most kModListMax.
int mod_feature_count(const VorelLauncherCModProvider *p);
int mod_package_count(const VorelLauncherCModProvider *p);
int mod_resource_count(const VorelLauncherCModProvider *p, const char *package_id, const char *feature_id);
// One row (zero-filled, sealed); false when the slot is missing, refused or threw (the row
// is then zero).
bool mod_read_feature(const VorelLauncherCModProvider *p, int index, VorelLauncherCModFeature *row);
bool mod_read_package(const VorelLauncherCModProvider *p, int index, VorelLauncherCModPackage *row);
bool mod_read_feature_option(const VorelLauncherCModProvider *p, const char *package_id, const char *feature_id,
                             int index, VorelLauncherCModOption *row);
bool mod_read_resource(const VorelLauncherCModProvider *p, const char *package_id, const char *feature_id, int index,
                       VorelLauncherCModResource *row);
// The provider's error text, or "" (null, missing slot or a throw).
std::string mod_error_text(const VorelLauncherCModProvider *p);
// mod_note_error that survives a throwing error slot.
void mod_fail(LauncherModel *model);
// The BIOS status check again, when the game tracks one (after a change that succeeded).
void mod_bios_recheck(LauncherModel *model);
// The PlayStation setting packages, which the settings pages own (never listed as mods).
bool mod_is_setting_package(const char *package_id);

// ---- Switching features and their files ----

// Switches a feature on or off through feature_enable; refusals (no provider or slot, mods
// cannot be opened now, a feature that is not listed, the provider's refusal) go to
// mod_status. Switching on then asks for the required files still missing. The BIOS
// re-check follows in every case.
void change_mod_feature(LauncherModel *model, const VorelLauncherCModFeature &feature, bool on);
// Asks for the first required resource from index `first` on that has no path and is not
// "managed"; when it is accepted the next one follows; a cancelled choice leaves "%s not
// selected. Select it under Files before PLAY." with its label.
void prompt_missing_mod_resources(LauncherModel *model, const char *package_id, const char *feature_id, int first);
// Asks for a resource's file (or folder for kinds "directory" and "folder"): imported
// through the content-import job when it must be imported and content_import exists, else
// stored through feature_resource_set_path. done (may be empty) receives the path (null:
// cancelled) and whether the provider accepted it. "managed" resources are never asked for.
void pick_mod_feature_resource(LauncherModel *model, const char *package_id, const char *feature_id,
                               const VorelLauncherCModResource &resource, const ModResourceDone &done);

// The pieces of a comma-separated pattern list, trimmed of spaces and tabs; empty pieces
// dropped.
std::vector<std::string> mod_split_patterns(const char *patterns);
// The "File types: ..." line of a resource's comma-separated patterns: "*" and "*.*" are not
// listed and add " (other filenames also shown)"; empty pieces and repeats (ASCII case
// ignored) are skipped; "*." loses its star; "Any file" when nothing is left.
std::string mod_file_types_text(const char *patterns);
// Opens a resource's folder with the desktop: "%s opened." with the label; otherwise "Could
// not open folder: %s" with the reason, or "The system folder opener failed." when the
// opener gives none. The folder is checked and turned into a file URL first
// (launcher_directory_url).
void mod_open_resource_folder(LauncherModel *model, const char *label, const char *path);
// The desktop opener of a folder URL: 1 when started, else 0 with the system's reason in
// *error (may stay empty). Default: the platform's URL handler (pl_os_open_url), which
// fails when the desktop has none. Tests replace it.
using ModFolderOpener = int (*)(const char *url, std::string *error);
extern ModFolderOpener g_mod_folder_opener;

// Draws the "Files" section of a feature (nothing without resources or the slots).
void draw_mod_feature_files(LauncherModel *model, const LauncherTheme *theme, const VorelLauncherCModFeature &feature);

// ---- Options ----

// The choices of a choice option (at most 256): through feature_choice_get for a feature's
// option (feature_id not empty), else choice_get (a package-level option).
std::vector<VorelLauncherCModChoice> mod_option_choices(const VorelLauncherCModProvider *p, const char *package_id,
                                                        const char *feature_id, const VorelLauncherCModOption &option);
// Draws one option's editor by kind (0 boolean, 1 choice, 3 text, 4 binding, else integer),
// disabled when locked, with its description as tooltip. True when `value` (128 bytes) holds
// a new value to store (never for a locked option).
bool mod_option_editor(LauncherModel *model, const char *package_id, const char *feature_id,
                       const VorelLauncherCModOption &option, char value[128], bool low_latency);
// Draws one feature option by kind and stores a change through feature_set_option (never
// for a locked option); refusals go to mod_status, a stored change is followed by the BIOS
// re-check.
void draw_mod_feature_option(LauncherModel *model, const VorelLauncherCModFeature &feature,
                             const VorelLauncherCModOption &option);
// The text option (with Browse and Clear when a path record is registered for it). Returns
// 1 when `value` (128 bytes) holds a new value to store, else 0.
int draw_mod_text_option(LauncherModel *model, const char *package_id, const char *feature_id,
                         const VorelLauncherCModOption &option, char value[128]);
// Browse of a text option: stores a pending value first (when given), then asks for a file
// with the option's path record and stores the chosen path.
void vui_mod_text_browse(const VorelLauncherCModProvider *provider, const char *package_id, const char *feature_id,
                         const char *option_key, const char *title, LauncherModel *model, const char *pending);
// The field of the text control being edited (0: none) and its edit buffer.
struct ModTextControl {
  char edit[128];
  uint32_t owner;
};
extern ModTextControl vui_mod_text_control;

// ---- Lists of other screens ----

// The Quick Mods list's features: marked for Quick Mods, listed, not a setting package,
// sorted with mod_feature_less.
std::vector<ModFeatureListItem> mod_quick_items(const LauncherModel *model);
// The Quick Mods box of the saves panel.
void draw_quick_mods(LauncherModel *model, const LauncherTheme *theme);
// The features of one package as collapsing groups with an Enabled switch and their options
// (the settings panels' package groups).
void psx_package_group(LauncherModel *model, const char *package_id);
