// The mods view (launcher view 4): the Features page (draw_mod_features, when the provider
// offers features) and the Installed packages page (draw_mod_packages), declared in
// mods_screens.h and drawn by the view dispatcher. Here: the parts of those pages
// that work without drawing, for the pages and their tests. Nothing is applied to the game
// here; the provider stores the changes and the launch commits them. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "launcher/screens/mods/mod_pieces.h"
#include "launcher/screens/mods/mods_screens.h"

struct LauncherModel;

// The package file of the Install button: the provider's extension and picker caption, or
// ".dunpak" and "Dunmar mod package (.dunpak)" when it names none.
const char *mod_package_extension(const VorelLauncherCModProvider *p);
const char *mod_package_filter_label(const VorelLauncherCModProvider *p);
// Opens the package picker ("Install Mod Package", one pattern "*<extension>"); a chosen
// file is installed through mod_install_picked.
void mod_install_request(LauncherModel *model, bool translated);

// The Remove button of a folder the mod catalog skipped (a load problem row whose related
// package names it; nothing without the provider's remove slot): asks first, then hands the
// row's folder names to the remove slot; a refusal leaves the provider's text in mod_status.
void mod_problem_remove_button(LauncherModel *model, const VorelLauncherCModDiagnostic &row, int index);

// Switches off every enabled, listable feature that is not a setting package. One refusal
// switches the ones already switched off back on, last first, and leaves the provider's
// text (or the mod_note_error text) in mod_status; false then. All done: "All mod
// features disabled. Changes apply on PLAY." and the BIOS re-check.
bool mod_disable_all(LauncherModel *model);

// The search of the Features page: an empty text matches; otherwise the lowered text occurs
// in the lowered "name key group author description package-name package-id status", with
// "EXPERIMENTAL" or "DEVELOPER" for maturity 1 or 2.
bool mod_feature_search_match(const VorelLauncherCModFeature &feature, const char *search);

// The Features page's list of one frame: the listed features (listing rules, no setting
// package, no "osd" beside an "inputs" feature), those the search keeps, sorted stably with
// mod_feature_less. Corrects model->mod_feature_selected (clamped; moved to the first kept
// or first listed feature when it is not listed).
struct ModFeatureList {
  std::vector<ModFeatureListItem> items;  // kept by the search, sorted
  int listed = 0;                         // features listed before the search
};
ModFeatureList mod_feature_list(LauncherModel *model);

// The Installed packages page's list of one frame: listed packages shown by the search (their
// provider indices); corrects model->mod_package_selected to the first listed package when it
// is not listed.
struct ModPackageList {
  std::vector<int> shown;  // provider indices shown by the search
  int listed = 0;          // packages listed before the search
};
ModPackageList mod_package_list(LauncherModel *model);
