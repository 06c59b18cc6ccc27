// PlayStation picture presets and page headings over the mod provider.
#include "launcher/screens/settings/psx_presets.h"

#include <string.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_rom.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_profiles.h"
#include "launcher/screens/mods/mod_pieces.h"

// Recognises and applies two picture presets, faithful and best, over the mod provider's options
// and the model's own settings. psx_preset_entry is the common gate: a table row counts only when
// its option exists, is unlocked and can take both values, so psx_current_preset and
// psx_apply_preset ignore the same rows. Resolution comes from the model's list when it has one,
// else from a mod option. Applying writes options first, then feature switches, then resolution
// and model settings. psx_page_headings separately collects the option groups of a settings page.
const PsxPresetValue kPsxPreset[14] = {
    {"psx.enhancement.image-filtering", "image-filtering", "smoothing", "sharp", "smooth"},
    {"psx.enhancement.image-filtering", "image-filtering", "texture_filtering", "nearest", "bilinear"},
    {"psx.enhancement.image-filtering", "image-filtering", "fmv_filtering", "nearest", "bicubic"},
    {"psx.runtime.settings", nullptr, "video.geometry_correction", "false", "true"},
    {"psx.runtime.settings", nullptr, "video.perspective_texturing", "false", "true"},
    {"psx.runtime.settings", nullptr, "video.antialiasing_mode", "off", "fxaa_hq"},
    {"psx.runtime.settings", nullptr, "video.dithering", "on", "fine"},
    {"psx.runtime.settings", nullptr, "video.texture_lod", "off", "mipmap"},
    {"psx.runtime.settings", nullptr, "video.anisotropic_filtering", "1", "16"},
    {"psx.runtime.settings", nullptr, "video.fmv_chroma_smoothing", "false", "true"},
    {"psx.runtime.settings", nullptr, "video.accurate_blending", "true", "true"},
    {"psx.runtime.settings", nullptr, "video.bloom", "0", "0"},
    {"psx.runtime.settings", nullptr, "video.post_shader", "", ""},
    {"psx.runtime.settings", nullptr, "video.supersample", "1", "1"},
};
// Kept out of kPsxPreset because it is used only when the model has no resolution list of its own.
// The last two columns are the faithful and the best value.
const PsxPresetValue kPsxPresetModResolution = {"psx.enhancement.internal-resolution", "internal-resolution",
                                                "resolution", "1x", "4x"};
// The number is the wanted enabled state and is the same for both presets: image filtering on, the
// other two off.
const PsxPresetSwitch kPsxPresetSwitches[3] = {
    {"psx.enhancement.image-filtering", "image-filtering", 1},
    {"psx.enhancement.pgxp", "pgxp", 0},
    {"psx.enhancement.crt-filter", "crt-filter", 0},
};
// On for both presets, since the difference between them lies in the option's value, "1x" or "4x".
const PsxPresetSwitch kPsxPresetModResolutionSwitch = {"psx.enhancement.internal-resolution", "internal-resolution", 1};

namespace {

constexpr int kOptionLimit = 4096;  // a provider that never ends its list is read this far

const VorelLauncherCModProvider *provider_of(const LauncherModel *model) {
  return model ? model->mod_provider : nullptr;
}

// False also marks the end of a feature's options, which is how the loops over them stop. The row
// is zeroed before reading and sealed before any caller compares its texts.
bool option_at(const VorelLauncherCModProvider *p, const VorelLauncherCModFeature &f, int index,
               VorelLauncherCModOption *row) {
  if (!p || !p->feature_option_get) return false;
  memset(row, 0, sizeof *row);
  if (!p->feature_option_get(p->user, f.package_id, f.id, index, row)) return false;
  launcher_mod_seal_option(row);
  return true;
}

// Asking for index 0 is enough to tell whether the list is empty.
bool has_options(const VorelLauncherCModProvider *p, const VorelLauncherCModFeature &f) {
  VorelLauncherCModOption row;
  return option_at(p, f, 0, &row);
}

// The feature of the package (and id) that has options.
bool feature_with_options(const LauncherModel *model, const char *package_id, const char *feature_id,
                          VorelLauncherCModFeature *out) {
  const VorelLauncherCModProvider *p = provider_of(model);
  if (!p || !p->feature_count || !p->feature_get || !p->feature_option_get) return false;
  int n = launcher_mod_feature_count(p);
  for (int i = 0; i < n; i++) {
    VorelLauncherCModFeature f;
    if (!launcher_mod_feature_read(p, i, &f)) continue;
    if (strcmp(f.package_id, package_id) != 0) continue;
    if (feature_id && strcmp(f.id, feature_id) != 0) continue;
    if (!has_options(p, f)) continue;
    *out = f;
    return true;
  }
  return false;
}

// The caller must have checked feature_choice_get. A failed read ends the search, even if
// choice_count promised more.
bool choice_offers(const VorelLauncherCModProvider *p, const VorelLauncherCModFeature &f,
                   const VorelLauncherCModOption &o, const char *value) {
  for (int i = 0; i < o.choice_count && i < kOptionLimit; i++) {
    VorelLauncherCModChoice c;
    memset(&c, 0, sizeof c);
    if (!p->feature_choice_get(p->user, f.package_id, f.id, o.key, i, &c)) break;
    launcher_mod_seal_choice(&c);
    if (strcmp(c.value, value) == 0) return true;
  }
  return false;
}

// The model's own internal-resolution list holds both native (1) and 1080.
int resolution_index(const LauncherModel *model, int32_t value) {
  if (!model || !model->internal_resolution_values) return -1;
  for (int i = 0; i < model->internal_resolution_count; i++)
    if (model->internal_resolution_values[i] == value) return i;
  return -1;
}

bool own_resolution(const LauncherModel *model) { return launcher_model_internal_resolution_offered(model) != 0; }

// Uses the provider and feature_set_option untested; psx_apply_preset may call it because
// psx_preset_available has already checked both.
bool set_option(LauncherModel *model, const VorelLauncherCModFeature &f, const char *key, const char *value) {
  const VorelLauncherCModProvider *p = provider_of(model);
  if (p->feature_set_option(p->user, f.package_id, f.id, key, value)) return true;
  mod_note_error(model);
  return false;
}

}  // namespace

// A null feature_id matches any feature of the package, and a null out only asks whether one
// exists. *out is left untouched on failure.
bool psx_feature(const LauncherModel *model, const char *package_id, const char *feature_id,
                 VorelLauncherCModFeature *out) {
  const VorelLauncherCModProvider *p = provider_of(model);
  if (!p || !p->feature_count || !p->feature_get || !package_id) return false;
  int n = launcher_mod_feature_count(p);
  for (int i = 0; i < n; i++) {
    VorelLauncherCModFeature f;
    if (!launcher_mod_feature_read(p, i, &f)) continue;
    if (strcmp(f.package_id, package_id) != 0 || (feature_id && strcmp(f.id, feature_id) != 0)) continue;
    if (out) *out = f;
    return true;
  }
  return false;
}

bool psx_has_pgxp_page(const LauncherModel *model) {
  return psx_feature(model, "psx.runtime.settings", "pgxp", nullptr);
}

bool psx_preset_entry(const LauncherModel *model, const PsxPresetValue &row, VorelLauncherCModFeature *feature_out,
                      VorelLauncherCModOption *option_out) {
  const VorelLauncherCModProvider *p = provider_of(model);
  VorelLauncherCModFeature f;
  if (!feature_with_options(model, row.package_id, row.feature_id, &f)) return false;
  for (int i = 0; i < kOptionLimit; i++) {
    VorelLauncherCModOption o;
    if (!option_at(p, f, i, &o)) break;
    if (strcmp(o.key, row.option) != 0) continue;
    // A locked option makes the whole row unavailable, so a preset neither judges nor writes it.
    if (o.locked) return false;
    // Options of type 1 must offer both values, so a row belongs to both presets or to neither:
    // "video.dithering" needs "on" as well as "fine".
    if (o.type == 1 &&
        (!p->feature_choice_get || !choice_offers(p, f, o, row.faithful) || !choice_offers(p, f, o, row.best)))
      return false;
    if (feature_out) *feature_out = f;
    if (option_out) *option_out = o;
    return true;
  }
  return false;
}

bool psx_preset_available(const LauncherModel *model) {
  const VorelLauncherCModProvider *p = provider_of(model);
  // psx_apply_preset relies on this test and calls these functions without checking them again.
  if (!p || !p->feature_option_get || !p->feature_enable || !p->feature_set_option) return false;
  if (!launcher_model_can_open_mods(model) || !model->renderer_offered || !model->interp_offered) return false;
  if (own_resolution(model)) {
    // Native and 1080 in the model's own list are enough by themselves; otherwise a single usable
    // row will do.
    if (resolution_index(model, 1) >= 0 && resolution_index(model, 1080) >= 0) return true;
  }
  for (const PsxPresetValue &row : kPsxPreset)
    if (psx_preset_entry(model, row, nullptr, nullptr)) return true;
  return !own_resolution(model) && psx_preset_entry(model, kPsxPresetModResolution, nullptr, nullptr);
}

void psx_current_preset(const LauncherModel *model, bool *is_faithful, bool *is_best) {
  // Both start true and each judged row can only clear them. A row with equal values, such as
  // "video.bloom" with "0" and "0", keeps or clears both together. With nothing to judge, both
  // stay true.
  bool faithful = true, best = true;
  auto judge = [&](const PsxPresetValue &row) {
    VorelLauncherCModOption o;
    // A row that is not offered is left out of the verdict instead of counting as a mismatch.
    if (!psx_preset_entry(model, row, nullptr, &o)) return;
    faithful = faithful && strcmp(o.value, row.faithful) == 0;
    best = best && strcmp(o.value, row.best) == 0;
  };
  for (const PsxPresetValue &row : kPsxPreset) judge(row);
  if (!own_resolution(model)) judge(kPsxPresetModResolution);
  for (const PsxPresetSwitch &s : kPsxPresetSwitches) {
    VorelLauncherCModFeature f;
    if (!psx_feature(model, s.package_id, s.feature_id, &f)) continue;
    bool on = f.enabled != 0;
    // The switches have one wanted state for both presets, so a wrong one rules out both.
    if (on != (s.enabled != 0)) faithful = best = false;
  }
  if (is_faithful) *is_faithful = faithful;
  if (is_best) *is_best = best;
}

void psx_apply_preset(LauncherModel *model, bool best) {
  if (!psx_preset_available(model)) return;
  const VorelLauncherCModProvider *p = provider_of(model);
  for (const PsxPresetValue &row : kPsxPreset) {
    VorelLauncherCModFeature f;
    if (!psx_preset_entry(model, row, &f, nullptr)) continue;
    // The first refused write ends the run: earlier writes stay in place, and the switches and
    // model settings below are not reached.
    if (!set_option(model, f, row.option, best ? row.best : row.faithful)) return;
  }
  bool own = own_resolution(model);
  if (!own) {
    VorelLauncherCModFeature f;
    // The short-circuit matters: f is filled only when the entry is found, and set_option must not
    // run without it.
    if (psx_preset_entry(model, kPsxPresetModResolution, &f, nullptr) &&
        !set_option(model, f, kPsxPresetModResolution.option, best ? "4x" : "1x"))
      return;
  }
  for (const PsxPresetSwitch &s : kPsxPresetSwitches) {
    VorelLauncherCModFeature f;
    // A feature the provider does not list is skipped; only a refused switch counts as an error.
    if (!psx_feature(model, s.package_id, s.feature_id, &f)) continue;
    if (!p->feature_enable(p->user, f.package_id, f.id, s.enabled)) {
      mod_note_error(model);
      return;
    }
  }
  if (!own) {
    VorelLauncherCModFeature f;
    const PsxPresetSwitch &s = kPsxPresetModResolutionSwitch;
    if (psx_feature(model, s.package_id, s.feature_id, &f) && !p->feature_enable(p->user, f.package_id, f.id, 1)) {
      mod_note_error(model);
      return;
    }
  } else {
    int high = resolution_index(model, 1080), native = resolution_index(model, 1);
    // The setter is given the list position, not the resolution. With a list of 1, 720 and 1080,
    // best passes 2 and faithful 0. Both entries must exist, or the resolution stays as it is.
    if (high >= 0 && native >= 0) launcher_model_set_internal_resolution(model, best ? high : native);
  }
  // From here on the values are the same for both presets, and this point is reached only when no
  // provider call above was refused.
  launcher_model_set_renderer(model, 1);
  model->settings.aspect = 0;
  model->settings.widescreen = 0;
  model->settings.frame_interp = 0;
  model->settings.render_pipeline_opts[1] = 0;
  if (model->bios_required && (model->bios_verify_fn || model->bios_check_fn))
    launcher_model_refresh_bios_status(model);
}

std::vector<std::string> psx_page_headings(const LauncherModel *model, const char *feature_id) {
  std::vector<std::string> headings;
  const VorelLauncherCModProvider *p = provider_of(model);
  VorelLauncherCModFeature f;
  if (!p || !p->feature_option_get || !feature_id) return headings;
  if (!feature_with_options(model, "psx.runtime.settings", feature_id, &f)) return headings;
  for (int i = 0; i < kOptionLimit; i++) {
    VorelLauncherCModOption o;
    if (!option_at(p, f, i, &o)) break;
    // Options without a group, or whose group merely repeats the feature's own group or name, add
    // no heading.
    if (!o.group[0] || strcmp(o.group, f.group) == 0 || strcmp(o.group, f.name) == 0) continue;
    bool seen = false;
    // A plain search keeps the headings in the order of first appearance: groups A, B, A give A,
    // B.
    for (const std::string &h : headings) seen = seen || h == o.group;
    if (!seen) headings.push_back(o.group);
  }
  return headings;
}

// False as well when the model, its profile or the key is missing.
bool is_ps2_host(const LauncherModel *model) {
  return model && model->system_profile && model->system_profile->key && strcmp(model->system_profile->key, "ps2") == 0;
}
