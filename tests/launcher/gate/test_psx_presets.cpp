// PlayStation picture presets and page headings over a fake PlayStation mod provider.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"
#include "launcher/screens/settings/psx_presets.h"
#include "launcher_fixture.h"

namespace {

// Checks the picture presets and page headings against an in-memory mod provider. FakePsx holds
// features with their options and exposes them through a C callback table whose user pointer leads
// back to it. The preset code reads and writes through that table, so a test can apply a preset
// and then inspect the stored strings and enabled flags. psx_model joins the provider to an NES
// game description and starts the display settings at non-zero values, which makes a preset's
// clearing of them visible. The provider has to outlive the model, so each test declares it first.
struct FakeOption {
  std::string key, value, group;
  int type;  // 0 boolean, 1 choice, 3 text
  int locked;
  std::vector<std::string> choices;
};
struct FakeFeature {
  std::string package, id, name, group;
  int enabled;
  std::vector<FakeOption> options;
};

// A scripted PlayStation runtime: features with options; set_option and enable change them.
struct FakePsx {
  // Tests reach options by position, for example options[2] for fmv_filtering, so reordering the
  // lists in the constructor changes what they check.
  std::vector<FakeFeature> features;
  // When true, feature_set_option fails for each feature it finds, while reads and feature_enable
  // go on working.
  bool refuse_set = false;
  const char *error_text = "The option was refused.";
  VorelLauncherCModProvider table{};

  static FakePsx *self(void *u) { return static_cast<FakePsx *>(u); }
  // Both package and id must match. The pointer leads into the features vector and holds only
  // until that vector is resized; null means no such feature.
  FakeFeature *find(const char *package, const char *id) {
    for (FakeFeature &f : features)
      if (f.package == package && f.id == id) return &f;
    return nullptr;
  }

  FakePsx() {
    features = {
        {"psx.enhancement.image-filtering",
         "image-filtering",
         "Image filtering",
         "Video",
         0,
         {{"smoothing", "sharp", "Filtering", 1, 0, {"sharp", "smooth"}},
          {"texture_filtering", "nearest", "Filtering", 1, 0, {"nearest", "bilinear"}},
          {"fmv_filtering", "nearest", "Filtering", 1, 0, {"nearest", "bilinear"}}}},  // no "bicubic"
        {"psx.runtime.settings",
         "video",
         "Video",
         "Runtime",
         1,
         {{"video.geometry_correction", "false", "Geometry", 0, 0, {}},
          {"video.dithering", "on", "Colour", 1, 1, {"on", "fine"}},  // locked: never judged
          {"video.post_shader", "", "Video", 3, 0, {}},               // group equals the name
          {"video.bloom", "0", "Runtime", 3, 0, {}},                  // group equals the feature's group
          {"video.supersample", "1", "Geometry", 3, 0, {}}}},
        {"psx.enhancement.pgxp", "pgxp", "PGXP", "Video", 1, {}},
        {"psx.enhancement.internal-resolution",
         "internal-resolution",
         "Resolution",
         "Video",
         0,
         {{"resolution", "1x", "", 1, 0, {"1x", "2x", "4x"}}}},
    };
    // The callbacks recover the object from this address, so a copied or moved FakePsx would still
    // have a table pointing at the first object.
    table.user = this;
    table.error = [](void *u) { return self(u)->error_text; };
    table.feature_count = [](void *u) { return (int)self(u)->features.size(); };
    table.feature_get = [](void *u, int i, VorelLauncherCModFeature *row) {
      FakePsx *f = self(u);
      if (i < 0 || i >= (int)f->features.size()) return 0;
      const FakeFeature &x = f->features[(size_t)i];
      // snprintf bounds each copy by the row's own array, so a long string is cut but still
      // terminated.
      snprintf(row->package_id, sizeof row->package_id, "%s", x.package.c_str());
      snprintf(row->id, sizeof row->id, "%s", x.id.c_str());
      snprintf(row->name, sizeof row->name, "%s", x.name.c_str());
      snprintf(row->group, sizeof row->group, "%s", x.group.c_str());
      row->enabled = x.enabled;
      // This count is the upper bound for the index of feature_option_get, which returns 0 from
      // that index on.
      row->option_count = (int)x.options.size();
      return 1;
    };
    table.feature_option_get = [](void *u, const char *p, const char *id, int i, VorelLauncherCModOption *row) {
      FakeFeature *x = self(u)->find(p, id);
      if (!x || i < 0 || i >= (int)x->options.size()) return 0;
      const FakeOption &o = x->options[(size_t)i];
      snprintf(row->key, sizeof row->key, "%s", o.key.c_str());
      snprintf(row->value, sizeof row->value, "%s", o.value.c_str());
      snprintf(row->group, sizeof row->group, "%s", o.group.c_str());
      row->type = o.type;
      row->locked = o.locked;
      row->choice_count = (int)o.choices.size();
      return 1;
    };
    table.feature_choice_get = [](void *u, const char *p, const char *id, const char *key, int i,
                                  VorelLauncherCModChoice *row) {
      FakeFeature *x = self(u)->find(p, id);
      if (!x) return 0;
      for (const FakeOption &o : x->options) {
        // A different key and an index past the last choice both move on, so the loop ends in the
        // 0 below. For fmv_filtering, index 0 gives "nearest", 1 gives "bilinear" and 2 gives 0.
        if (o.key != key || i < 0 || i >= (int)o.choices.size()) continue;
        snprintf(row->value, sizeof row->value, "%s", o.choices[(size_t)i].c_str());
        return 1;
      }
      return 0;
    };
    // Stores the value without looking at locked or choices, so a preset that wrote to a locked
    // row would show up as a changed value in the tests.
    table.feature_set_option = [](void *u, const char *p, const char *id, const char *key, const char *value) {
      FakePsx *f = self(u);
      FakeFeature *x = f->find(p, id);
      if (!x || f->refuse_set) return 0;
      for (FakeOption &o : x->options)
        if (o.key == key) o.value = value;
      return 1;
    };
    table.feature_enable = [](void *u, const char *p, const char *id, int enabled) {
      FakeFeature *x = self(u)->find(p, id);
      if (!x) return 0;
      x->enabled = enabled;
      return 1;
    };
  }
};

std::unique_ptr<LauncherModel> psx_model(launcher_test::NesGame &game, FakePsx &psx) {
  game.info.mod_provider = &psx.table;
  LauncherHostSettings settings = launcher_test::nes_settings();
  settings.widescreen = 1;
  settings.frame_interp = 1;
  settings.aspect = 2;
  settings.render_pipeline_opts[1] = 1;
  auto model = launcher_test::init_model(&settings, &game.info);
  // These flags are set after init because init_model creates the model itself and the NES
  // description passes renderer_offered as 0.
  model->renderer_offered = 1;
  model->interp_offered = 1;
  return model;
}

TEST(PsxPresets, RowsThatApply) {
  launcher_test::NesGame game;
  FakePsx psx;
  auto model = psx_model(game, psx);
  std::vector<std::string> applying;
  // The result follows the order of kPsxPreset, not of the fixture: video.bloom comes before
  // video.post_shader here, though the fixture lists them the other way round.
  for (const PsxPresetValue &row : kPsxPreset)
    if (psx_preset_entry(model.get(), row, nullptr, nullptr)) applying.push_back(row.option);
  // fmv_filtering lacks "bicubic"; dithering is locked; options the runtime does not have
  // do not apply.
  EXPECT_EQ(applying, (std::vector<std::string>{"smoothing", "texture_filtering", "video.geometry_correction",
                                                "video.bloom", "video.post_shader", "video.supersample"}));
  // The resolution row is a constant apart from kPsxPreset, so the loop above does not cover it.
  EXPECT_TRUE(psx_preset_entry(model.get(), kPsxPresetModResolution, nullptr, nullptr));
  EXPECT_TRUE(psx_preset_available(model.get()));
  bool faithful = false, best = false;
  psx_current_preset(model.get(), &faithful, &best);
  EXPECT_FALSE(faithful);  // image filtering is off, the Faithful switch wants it on
  EXPECT_FALSE(best);
}

TEST(PsxPresets, ApplyBestThenFaithful) {
  launcher_test::NesGame game;
  FakePsx psx;
  auto model = psx_model(game, psx);
  psx_apply_preset(model.get(), true);
  EXPECT_EQ(psx.find("psx.enhancement.image-filtering", "image-filtering")->options[0].value, "smooth");
  // Still the starting value, since the option offers no "bicubic" choice; the rest of the
  // feature's preset is applied all the same.
  EXPECT_EQ(psx.find("psx.enhancement.image-filtering", "image-filtering")->options[2].value, "nearest");
  EXPECT_EQ(psx.find("psx.runtime.settings", "video")->options[0].value, "true");
  EXPECT_EQ(psx.find("psx.runtime.settings", "video")->options[1].value, "on");  // locked, untouched
  EXPECT_EQ(psx.find("psx.enhancement.internal-resolution", "internal-resolution")->options[0].value, "4x");
  EXPECT_EQ(psx.find("psx.enhancement.internal-resolution", "internal-resolution")->enabled, 1);
  EXPECT_EQ(psx.find("psx.enhancement.image-filtering", "image-filtering")->enabled, 1);
  // The fixture starts this feature enabled, so 0 shows that the preset also switches features
  // off.
  EXPECT_EQ(psx.find("psx.enhancement.pgxp", "pgxp")->enabled, 0);
  // Frame interpolation, widescreen and smooth motion off, renderer 1 chosen.
  EXPECT_EQ(model->settings.frame_interp, 0);
  EXPECT_EQ(model->settings.widescreen, 0);
  EXPECT_EQ(model->settings.aspect, 0);
  EXPECT_EQ(model->settings.render_pipeline_opts[1], 0);
  EXPECT_EQ(model->settings.renderer_index, 1);
  bool faithful = false, best = false;
  psx_current_preset(model.get(), &faithful, &best);
  EXPECT_TRUE(best);
  EXPECT_FALSE(faithful);
  // Applied on top of Best without a reset, so Faithful has to undo what Best wrote, such as "4x"
  // back to "1x".
  psx_apply_preset(model.get(), false);
  psx_current_preset(model.get(), &faithful, &best);
  EXPECT_TRUE(faithful);
  EXPECT_FALSE(best);
  EXPECT_EQ(psx.find("psx.enhancement.internal-resolution", "internal-resolution")->options[0].value, "1x");
}

TEST(PsxPresets, RefusalAndUnavailable) {
  launcher_test::NesGame game;
  FakePsx psx;
  auto model = psx_model(game, psx);
  psx.refuse_set = true;
  psx_apply_preset(model.get(), true);
  EXPECT_STREQ(model->mod_status, "The option was refused.");
  // psx_model set this to 1 and a completed Best preset would leave 0.
  EXPECT_EQ(model->settings.frame_interp, 1);  // stopped before the display settings
  // The provider and renderer_offered are unchanged here, so losing interpolation alone makes the
  // presets unavailable.
  model->interp_offered = 0;
  EXPECT_FALSE(psx_preset_available(model.get()));
  model->mod_provider = nullptr;
  EXPECT_FALSE(psx_preset_available(model.get()));
  EXPECT_TRUE(psx_page_headings(model.get(), "video").empty());
}

TEST(PsxPresets, HeadingsAndHostTest) {
  launcher_test::NesGame game;
  FakePsx psx;
  auto model = psx_model(game, psx);
  // The five options carry Geometry, Colour, Video, Runtime and Geometry. Video repeats the
  // feature's name, Runtime its group, and the second Geometry is a duplicate, which leaves two
  // headings in order of first appearance. The locked dithering row still supplies Colour.
  EXPECT_EQ(psx_page_headings(model.get(), "video"), (std::vector<std::string>{"Geometry", "Colour"}));
  // This feature exists and is enabled but has no options, so there is nothing to take a heading
  // from.
  EXPECT_TRUE(psx_page_headings(model.get(), "pgxp").empty());
  EXPECT_FALSE(psx_has_pgxp_page(model.get()));
  EXPECT_FALSE(is_ps2_host(model.get()));
  EXPECT_FALSE(is_ps2_host(nullptr));
  // A copy is changed, so the profile the model pointed at keeps its key. The model holds only a
  // pointer to the copy, which must therefore live until the last check.
  LauncherSystemProfile ps2 = *model->system_profile;
  ps2.key = "ps2";
  model->system_profile = &ps2;
  EXPECT_TRUE(is_ps2_host(model.get()));
}

}  // namespace
