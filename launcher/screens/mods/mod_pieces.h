// Pieces of the mods screen: the status line of a failed provider call, the option row
// layout, the integer and key-binding option editors, the package search, the features'
// order, the author line with links, two small lookups and the completions of an install,
// a resource pick and a text-path browse. Every provider call goes through the model's
// `mod_provider` and checks its slot first. UI thread only; the draw functions run inside
// an ImGui frame, the others anywhere on the UI thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "mods/nes/mod_launcher_provider.h"

struct LauncherModel;
struct LauncherTheme;

// One row of a feature list: the feature's index for feature_get and the row itself.
struct ModFeatureListItem {
  int32_t index;
  VorelLauncherCModFeature feature;
};

// The binding editor that is capturing (one for the whole screen). The main loop fills
// `token` from input events while `id` is set and clears the record when Escape cancels or
// the launcher starts.
struct ModBindingCapture {
  uint32_t id;       // ImGui id of the capturing editor; 0 none
  int32_t slot;      // 0..2
  int32_t frame;     // frame number of the editor's last draw while capturing
  bool allow_wheel;  // the option also takes wheel motions
  char token[32];    // the captured token ("key:4", "mouse:1", "wheel:up"); empty none
};
extern ModBindingCapture s_mod_binding_capture;
// Clears the capture record.
void mod_binding_capture_reset(void);

// The provider's error text, or "The mod operation failed." (null model, provider, slot or
// an empty text), into the model's mod_status.
void mod_note_error(LauncherModel *model);

// Lays out an option row's label and sets the width of the control that follows.
void mod_option_control(const char *label);

// ---- Integer options ----

// The value an integer editor starts from: `text` as a whole base-10 signed 64-bit number
// (anything else, or an out-of-range number, gives min), clamped to [min, max]. A max below
// min counts as min.
int64_t mod_integer_parse(const char *text, int64_t min, int64_t max);
// A committed value: clamped to [min, max], then snapped down to the step grid from min
// (step below 1 counts as 1). The arithmetic is done on the unsigned difference, so bounds
// anywhere in the 64-bit range never overflow.
int64_t mod_integer_snap(int64_t value, int64_t min, int64_t max, int64_t step);
// Decimals a scaled slider shows: the number of decimal digits of scale (scale 10 -> 1,
// 100 -> 2, 1000 -> 3), at least 1, at most 9.
int mod_slider_decimals(int64_t scale);
// Draws an integer option (type 2 and unknown types); on a commit writes the new value as
// decimal text into out (128 bytes) and answers true.
bool draw_mod_integer_option(const VorelLauncherCModOption &option, char out[128], bool low_latency_audio);

// ---- Binding options ----

// The three slots of a binding value ("none" for missing ones; surplus tokens dropped).
void mod_binding_split(const char *value, std::string slots[3]);
// The value of three slots: slot 0, then each later slot after a comma up to the last slot
// that is not "none" (trailing "none" slots dropped, inner ones kept).
std::string mod_binding_join(const std::string slots[3]);
// A slot's button text: "Add..." for empty or "none", "Wheel up" / "Wheel down", the mouse
// button names for "mouse:1".."mouse:5", the key's name for "key:1".."key:511", anything
// else unchanged.
std::string mod_binding_label(const std::string &token);
// Draws a binding option (type 4); on a change writes the new value into out (128 bytes)
// and answers true.
bool draw_mod_binding_option(const VorelLauncherCModOption &option, char out[128]);

// ---- Lists ----

// The package search: an empty query matches; otherwise the ASCII-lowered query is a
// substring of the lowered "name id author description".
bool mod_text_matches(const char *query, const VorelLauncherCModPackage &package);
// Features order: group "Advanced" last, then by group, "debug-server" last in its group,
// then name, package id, feature id (byte-wise).
bool mod_feature_less(const ModFeatureListItem &a, const ModFeatureListItem &b);

// One piece of an author line: plain text (link -1) or the name of links[link].
struct ModAuthorPiece {
  std::string text;
  int link;
};
// Splits an author text at the earliest occurrence of any usable link name (name and url
// both non-empty; the earlier link wins a tie), left to right. count is clamped to 0..8.
std::vector<ModAuthorPiece> mod_author_pieces(const char *author, const VorelLauncherCModAuthorLink *links, int count);
// Draws "by: " and the author text with its links (nothing for an empty author).
void draw_linkified_mod_author(const char *author, const VorelLauncherCModAuthorLink *links, int count,
                               const LauncherTheme *theme);

// The resource's kind is "directory" or "folder".
bool mod_resource_is_directory(const VorelLauncherCModResource &resource);
// Finds the feature of the same package whose id is sibling_id; copies it into out (when not
// null). False without the provider, its count or get slot, or without a match.
bool diagnostic_sibling(const VorelLauncherCModProvider *provider, const VorelLauncherCModFeature &feature,
                        const char *sibling_id, VorelLauncherCModFeature *out);

// ---- Completions (path null: the picker was cancelled) ----

// Installs a package archive: "Package installed. Changes apply when you press PLAY." on
// success (translated when `translated`), else the mod_note_error text. Null does nothing.
void mod_install_picked(LauncherModel *model, const char *path, bool translated);

// Done callback of a resource pick: the path (or null) and whether it was accepted.
using ModResourceDone = std::function<void(const char *path, bool ok)>;
// A feature resource's chosen file or folder: imported as content (import set) or stored
// through feature_resource_set_path ("%s verified. Changes apply on PLAY." with the label).
void mod_resource_picked(LauncherModel *model, const char *package_id, const char *feature_id, const char *resource_id,
                         const char *label, bool import, const ModResourceDone &done, const char *path);
// A text option's browsed path: stored through launcher_mod_text_path_set; then the BIOS
// status is refreshed when the model needs a BIOS. Null or empty does nothing.
void mod_text_browse_picked(LauncherModel *model, const char *package_id, const char *feature_id,
                            const char *option_key, const char *path);
