// The PlayStation profile's picture presets ("Faithful" and "Best"; "Custom" when the options
// match neither) and the headings of its settings page, all through the model's mod provider
// (the runtime's settings live in the package "psx.runtime.settings"), and the PlayStation 2
// profile test. With the NES profile nothing here is reached. UI thread only.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "mods/nes/mod_launcher_provider.h"

struct LauncherModel;

// One option a preset sets: package, feature (null: any feature of the package), option key
// and the values of the Faithful and Best presets.
struct PsxPresetValue {
  const char *package_id;
  const char *feature_id;
  const char *option;
  const char *faithful;
  const char *best;
};
// A feature switch a preset sets (the same for both presets).
struct PsxPresetSwitch {
  const char *package_id;
  const char *feature_id;
  int32_t enabled;
};

extern const PsxPresetValue kPsxPreset[14];
extern const PsxPresetValue kPsxPresetModResolution;
extern const PsxPresetSwitch kPsxPresetSwitches[3];
extern const PsxPresetSwitch kPsxPresetModResolutionSwitch;

// The first feature of the package (and id; a null id matches any) through the provider;
// false without the provider or its count and get slots, or without a match.
bool psx_feature(const LauncherModel *model, const char *package_id, const char *feature_id,
                 VorelLauncherCModFeature *out);
bool psx_has_pgxp_page(const LauncherModel *model);
// Whether a preset row applies: a feature of its package (and id) with options, holding the
// row's option unlocked; a choice option must offer both preset values. Fills the outputs
// (either may be null) when it applies.
bool psx_preset_entry(const LauncherModel *model, const PsxPresetValue &row, VorelLauncherCModFeature *feature_out,
                      VorelLauncherCModOption *option_out);
bool psx_preset_available(const LauncherModel *model);
// Which presets the current options match (both false: "Custom").
void psx_current_preset(const LauncherModel *model, bool *is_faithful, bool *is_best);
// Applies a preset (only when available); a refusal stops with the provider's error in the
// mods status line.
void psx_apply_preset(LauncherModel *model, bool best);
// The option groups of the runtime settings feature that make headings of its page, in
// first-seen order (empty without the feature or its option slot).
std::vector<std::string> psx_page_headings(const LauncherModel *model, const char *feature_id);
// The model's system profile key is "ps2".
bool is_ps2_host(const LauncherModel *model);
