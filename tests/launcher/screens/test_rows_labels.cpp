// Pad and key labels, settings rows and their widths, the audio buffer steps, and the vsync
// row locked by a mod feature (ImGui frames without a window).
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "launcher/launcher_model.h"
#include "launcher/screens/controllers/binding_editors.h"
#include "launcher/screens/settings/settings_rows.h"
#include "mods/nes/mod_launcher_provider.h"
#include "screens/screens_fixture.h"

namespace {

using screens_test::ImGuiHarness;
using screens_test::ModelCase;

// From 1000 on the value is a mask of buttons: 1003 has bits 0 and 1, "a + b", and 1000 has none.
// From 100 on it is an axis, two values each: 111 is 5 x 2 + 1, the plus side of axis 5. Below
// that it is the button's number plus one, as 0 means unbound: 5 names button 4, the same "select"
// as bit 4 of a mask.
TEST(ScreenLabels, PadLabels) {
  const struct {
    int value;
    const char *label;
  } cases[] = {
      {1003, "a + b"},   {1000, "(unbound)"},
      {101, "leftx+"},   {100, "leftx-"},
      {0, "(unbound)"},  {518, "(unbound)"},
      {-1, "(unbound)"}, {-1000, "(unbound)"},
      {5, "select"},     {10, "l1"},
      {11, "r1"},        {8, "l3"},
      {9, "r3"},         {111, "righttrigger+"},
      {99, "button"},    {1000 + (1 << 4) + (1 << 6), "select + start"},
  };
  for (const auto &c : cases) {
    char out[96];
    settings_pad_label(c.value, out, sizeof out);
    EXPECT_STREQ(out, c.label) << c.value;
  }
  // Four bytes hold three characters and the terminator, so "a + b" is cut to "a +" and still ends
  // properly.
  char tiny[4];
  settings_pad_label(1003, tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "a +");
  settings_pad_label(1003, nullptr, 10);  // nothing happens
}

// Values 513 to 517 are the mouse buttons, numbered from 512, so 513 is Mouse1 and 518 is already
// out of range. Smaller positive values are SDL scancodes, where 4 is A.
TEST(ScreenLabels, KeyLabels) {
  EXPECT_STREQ(settings_key_label(0), "(unbound)");
  EXPECT_STREQ(settings_key_label(-5), "(unbound)");
  EXPECT_STREQ(settings_key_label(518), "(unbound)");
  EXPECT_STREQ(settings_key_label(100000), "(unbound)");
  EXPECT_STREQ(settings_key_label(513), "Mouse1");
  EXPECT_STREQ(settings_key_label(517), "Mouse5");
  EXPECT_STREQ(settings_key_label(4), "A");
  EXPECT_STREQ(settings_key_label(511), "(unbound)");  // SDL has no name for it
}

// The steps fit (ms - 20) / 5, held between 0 and 32: 45 gives 5, 72 gives 10 and 500 gives 32.
// The word follows the milliseconds and not the step: 70 and 72 share step 10 but not the word.
TEST(ScreenRows, AudioBufferSteps) {
  const struct {
    int ms, step;
    const char *word;
  } cases[] = {{0, 0, "Experimental"},    {20, 0, "Experimental / Unstable"},
               {45, 5, "Experimental"},   {70, 10, "Recommended"},
               {72, 10, "More reserve"},  {180, 32, "More reserve"},
               {500, 32, "More reserve"}, {-40, 0, "Experimental"}};
  for (const auto &c : cases) {
    // Reset for each case, so a call that sets no word cannot pass with the one from the case
    // before.
    const char *word = nullptr;
    EXPECT_EQ(audio_buffer_step(c.ms, &word), c.step) << c.ms;
    EXPECT_STREQ(word, c.word) << c.ms;
  }
}

TEST(ScreenRows, SettingsGroups) {
  EXPECT_STREQ(launcher_settings_group("psx.runtime.settings"), "Runtime");
  EXPECT_STREQ(launcher_settings_group("psx.feature.rewind"), "General");
  EXPECT_STREQ(launcher_settings_group("psx.enhancement.pgxp"), "Display");
  // The same feature name has a group under psx and none under nes, so the whole id counts, prefix
  // included.
  EXPECT_EQ(launcher_settings_group("nes.feature.rewind"), nullptr);
  EXPECT_EQ(launcher_settings_group(nullptr), nullptr);
}

TEST(ScreenRows, ControlWidths) {
  ImGuiHarness ui(400, 300);
  float long_w = 0, short_w = 0, compact_w = 0, arrow_w = 0;
  ui.frame([&] {
    // 120 wide letters are far wider than the window of 400, which leaves no room for the control
    // and forces the minimum.
    std::string label(120, 'W');
    long_w = settings_fit_w(label.c_str(), &ui.theme, 90, true);
    short_w = settings_fit_w("Volume", &ui.theme, 10, false);
    arrow_w = settings_fit_w("Volume", &ui.theme, 180, true);
    // The flag is global and is read while measuring, so it is set for this one call and cleared
    // again before other rows or tests depend on it.
    g_psx_compact_settings = true;
    compact_w = settings_fit_w("Volume", &ui.theme, 10, false);
    g_psx_compact_settings = false;
  });
  EXPECT_EQ(long_w, 150.0f);   // a label wider than the row leaves exactly 150
  EXPECT_EQ(short_w, 150.0f);  // never below 150
  ImGuiStyle &style = ImGui::GetStyle();
  (void)style;
  // The arrow's room is added on top of the 180 asked for, so the result has to be larger.
  EXPECT_GT(arrow_w, 180.0f);
  // Compact: available - min(0.48 x available, 190), at most 230.
  EXPECT_LE(compact_w, 230.0f);
  // With 384 available, for example, 0.48 x 384 is about 184, below 190, which leaves about 200
  // for the control.
  EXPECT_GT(compact_w, 150.0f);
}

TEST(ScreenRows, AudioSliderStoresMultiplesOfFive) {
  ImGuiHarness ui(500, 200);
  // 72 lies between two steps: storing the slider's own position would turn it into 70, so an
  // unwanted write would show.
  int value = 72;
  int changed = 1;
  ui.frame([&] { changed = draw_audio_buffer_slider("buffer", &value); });
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(value, 72);  // drawing alone keeps the stored value
  EXPECT_EQ(draw_audio_buffer_slider("x", nullptr), 0);
}

// A provider whose one feature forces vsync off while enabled; its texts fill their fields
// without a terminator.
struct FakeProvider {
  VorelLauncherCModProvider table{};
  bool enabled = true;
  FakeProvider() {
    // The callbacks reach the object through this address, so the provider must not be copied
    // while a model uses its table.
    table.user = this;
    table.feature_count = [](void *) { return 1; };
    table.feature_get = [](void *u, int, VorelLauncherCModFeature *row) {
      // The fill runs over the whole row, numbers included, so the two flags must be set after it;
      // set before, they would be overwritten with a non-zero pattern.
      memset(row, 'x', sizeof *row);
      memset(row->name, 'N', sizeof row->name);
      row->enabled = static_cast<FakeProvider *>(u)->enabled ? 1 : 0;
      row->forces_vsync_off = 1;
      return 1;
    };
  }
};

TEST(ScreenRows, VsyncRowLockedByAFeature) {
  ImGuiHarness ui(700, 300);
  ModelCase m;
  FakeProvider provider;
  m->mod_provider = &provider.table;
  int drew = 0;
  ui.frame([&] { drew = draw_vsync_overridden_row(m.get(), &ui.theme); });
  EXPECT_EQ(drew, 1);
  // The table stays in place and only its answer changes, so the row has to ask the provider again
  // in each frame.
  provider.enabled = false;
  ui.frame([&] { drew = draw_vsync_overridden_row(m.get(), &ui.theme); });
  EXPECT_EQ(drew, 0);
  m->mod_provider = nullptr;
  ui.frame([&] { drew = draw_vsync_overridden_row(m.get(), &ui.theme); });
  EXPECT_EQ(drew, 0);
}

// Drawing a row also corrects its stored value: a run-ahead of 9 comes back as 4. A window scale
// of 0 is corrected to 1 only once fullscreen is off.
TEST(ScreenRows, RowsDrawAndKeepValuesInRange) {
  ImGuiHarness ui(700, 500);
  ModelCase m;
  m->run_ahead_offered = 1;
  m->settings.run_ahead = 9;
  m->settings.window_scale = 0;
  m->settings.fullscreen = 1;
  ui.frame([&] {
    row_fullscreen(m.get(), &ui.theme);
    row_run_ahead(m.get(), &ui.theme);
    row_window_scale(m.get(), &ui.theme);
    draw_aspect_row(m.get(), &ui.theme);
    draw_render_pipeline_controls(m.get(), &ui.theme);
  });
  EXPECT_EQ(m->settings.run_ahead, 4);
  EXPECT_EQ(m->settings.window_scale, 0);  // fullscreen: the model leaves the scale alone
  m->settings.fullscreen = 0;
  ui.frame([&] { row_window_scale(m.get(), &ui.theme); });
  EXPECT_EQ(m->settings.window_scale, 1);
}

}  // namespace
