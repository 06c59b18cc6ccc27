// Display, sound and rewind settings operations: one table per group.
#include <gtest/gtest.h>

#include <dirent.h>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher_fixture.h"

using namespace launcher_test;

namespace {

// One cycle or step: the field read after each call, starting from a value.
struct StepCase {
  // Goes into SCOPED_TRACE, so a failing row is named in the output even though every row shares
  // one EXPECT_EQ.
  const char *name;
  std::function<void(LauncherGameInfo &)> offer;  // may be empty
  // A pointer to member names a whole int32 field and cannot point at one element of an array.
  // That is why deadzone[0], for example, is checked outside the tables.
  int32_t LauncherHostSettings::*field;
  int start;
  std::function<void(LauncherModel *)> op;
  std::vector<int> want;  // the field after each call
};

// Runs each row on a fresh game description and model, so no row sees what an earlier one left
// behind. The order is fixed: offers go into the description, the model is built from it, the
// start value is written, then the operation runs.
void run_steps(const std::vector<StepCase> &cases) {
  for (const StepCase &c : cases) {
    SCOPED_TRACE(c.name);
    NesGame nes;
    // Calling an empty std::function throws, so rows that keep the fixture's own offers pass
    // nullptr and are skipped here.
    if (c.offer) c.offer(nes.info);
    auto m = init_model(nullptr, &nes.info);
    // Written after init on purpose. Init corrects some values itself (a supersampling of 8
    // becomes 4 in the Quality test), so an odd start such as 9 or -3 must bypass it to reach the
    // operation.
    m->settings.*c.field = c.start;
    std::vector<int> got;
    // The length of want sets the number of calls: {5, 6, 1, 2} means four calls on the same
    // model, each starting from the previous result.
    for (size_t i = 0; i < c.want.size(); i++) {
      c.op(m.get());
      got.push_back(m->settings.*c.field);
    }
    // Comparing the whole vectors prints the full sequence on failure, which shows at which call
    // the cycle went wrong.
    EXPECT_EQ(got, c.want);
  }
}

using S = LauncherHostSettings;

// The scale runs from 1 to 6 and wraps, so 4 gives 5, 6, 1, 2, while 0 and 9 both lead to 1.
// Fullscreen cycles through 0, 1, 2, with -3 counted as 0 and 5 as 2 before the step. The toggle
// differs from the cycle: 2 goes straight to 0, and from 0 it goes only to 1.
TEST(LauncherSettingsOps, WindowAndFullscreen) {
  run_steps({
      {"cycle scale", nullptr, &S::window_scale, 4, launcher_model_cycle_scale, {5, 6, 1, 2}},
      {"cycle scale from 0", nullptr, &S::window_scale, 0, launcher_model_cycle_scale, {1}},
      {"cycle scale from 9", nullptr, &S::window_scale, 9, launcher_model_cycle_scale, {1}},
      {"set scale clamps",
       nullptr,
       &S::window_scale,
       3,
       [](LauncherModel *m) { launcher_model_set_scale(m, 40); },
       {6}},
      {"cycle fullscreen",
       nullptr,
       &S::fullscreen,
       0,
       [](LauncherModel *m) { launcher_model_cycle_fullscreen(m); },
       {1, 2, 0, 1}},
      {"cycle fullscreen from -3",
       nullptr,
       &S::fullscreen,
       -3,
       [](LauncherModel *m) { launcher_model_cycle_fullscreen(m); },
       {1}},
      {"cycle fullscreen from 5",
       nullptr,
       &S::fullscreen,
       5,
       [](LauncherModel *m) { launcher_model_cycle_fullscreen(m); },
       {0}},
      {"toggle fullscreen",
       nullptr,
       &S::fullscreen,
       2,
       [](LauncherModel *m) { launcher_model_toggle_fullscreen(m); },
       {0, 1, 0}},
      {"set fullscreen clamps",
       nullptr,
       &S::fullscreen,
       0,
       [](LauncherModel *m) { launcher_model_set_fullscreen(m, -9); },
       {0}},
  });
  // In fullscreen the scale stays as it is.
  auto m = init_model(nullptr, nullptr);
  // Both calls below would change the scale in a window: the cycle would give 4 and the set 5.
  // With fullscreen at 1 each is ignored and 3 stays.
  m->settings.fullscreen = 1;
  m->settings.window_scale = 3;
  launcher_model_cycle_scale(m.get());
  launcher_model_set_scale(m.get(), 5);
  EXPECT_EQ(m->settings.window_scale, 3);
  EXPECT_STREQ(launcher_model_fullscreen_label(m.get()), "Borderless");
  // Labels must cope with values that no operation would store. A fullscreen of 7 reads like 2 and
  // a scale of -2 reads like 1, the nearest valid ends.
  m->settings.fullscreen = 7;
  EXPECT_STREQ(launcher_model_fullscreen_label(m.get()), "Exclusive");
  m->settings.window_scale = -2;
  EXPECT_STREQ(launcher_model_scale_label(m.get()), "1x");
}

// Two flags hold one three-way choice, so the cycle has to move both together: neither set is
// Nearest, then Linear, then Sharp fractional. The rows after it check that an option the host
// does not offer keeps its value.
TEST(LauncherSettingsOps, Filters) {
  NesGame nes;  // sharp filter offered
  auto m = init_model(nullptr, &nes.info);
  m->settings.linear_filter = 0;
  m->settings.sharp_filter = 0;
  std::vector<std::string> labels;
  // The label is read before each cycle call, so the list starts with the initial state and the
  // fourth entry proves the return to it.
  for (int i = 0; i < 4; i++) {
    labels.push_back(launcher_model_scaling_filter_label(m.get()));
    launcher_model_cycle_scaling_filter(m.get());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Nearest", "Linear", "Sharp fractional", "Nearest"}));
  // Starts from the sharp state, so that the toggle has a sharp flag to clear and the two flags
  // cannot end up set together.
  m->settings.linear_filter = 0;
  m->settings.sharp_filter = 1;
  launcher_model_toggle_filter(m.get());  // linear on clears sharp where offered
  EXPECT_EQ(m->settings.linear_filter, 1);
  EXPECT_EQ(m->settings.sharp_filter, 0);

  // Each pair of rows differs by the offer. Run ahead shows both rules: 3 is refused and stays 0
  // when not offered, while 9 is cut to the maximum of 4 when it is.
  run_steps({
      {"affine filter not offered", nullptr, &S::affine_filter, 0, launcher_model_toggle_affine_filter, {0}},
      {"affine filter",
       [](LauncherGameInfo &g) { g.affine_filter_offered = 1; },
       &S::affine_filter,
       0,
       launcher_model_toggle_affine_filter,
       {1, 0}},
      {"frame blend",
       [](LauncherGameInfo &g) { g.frame_blend_offered = 1; },
       &S::frame_blend,
       0,
       launcher_model_toggle_frame_blend,
       {1, 0}},
      {"run ahead not offered",
       nullptr,
       &S::run_ahead,
       0,
       [](LauncherModel *m) { launcher_model_set_run_ahead(m, 3); },
       {0}},
      {"run ahead",
       [](LauncherGameInfo &g) { g.run_ahead_offered = 1; },
       &S::run_ahead,
       0,
       [](LauncherModel *m) { launcher_model_set_run_ahead(m, 9); },
       {4}},
      {"widescreen not offered", nullptr, &S::widescreen, 0, launcher_model_toggle_widescreen, {0}},
      {"adaptive view",
       [](LauncherGameInfo &g) { g.adaptive_view_offered = 1; },
       &S::adaptive_view,
       0,
       launcher_model_toggle_adaptive_view,
       {1, 0}},
  });
}

// In aspect_mask, bit n offers aspect n, and aspect 0 (4:3) takes part even when its bit is clear.
// Mask 4 is binary 100, so from 0 the cycle skips 1, lands on 2 and then wraps to 0. Mask 6 is
// binary 110 and gives 1, 2, 0.
TEST(LauncherSettingsOps, ViewModeAndAspect) {
  // Static storage lets the lambdas below use the array without capturing it, and keeps the
  // pointers in the game description valid for as long as any model may read them.
  static const char *const modes[3] = {"Full", "Wide", "Cinema"};
  run_steps({
      {"aspect mask 4: 4:3, 21:9, 4:3",
       [](LauncherGameInfo &g) { g.aspect_mask = 4; },
       &S::aspect,
       0,
       launcher_model_cycle_aspect,
       {2, 0, 2}},
      {"aspect mask 6",
       [](LauncherGameInfo &g) { g.aspect_mask = 6; },
       &S::aspect,
       0,
       launcher_model_cycle_aspect,
       {1, 2, 0}},
      {"aspect mask 2 from a negative index",
       [](LauncherGameInfo &g) { g.aspect_mask = 2; },
       &S::aspect,
       -4,
       launcher_model_cycle_aspect,
       {1, 0}},
      {"aspect without a mask", nullptr, &S::aspect, 0, launcher_model_cycle_aspect, {0}},
      {"aspect through a host list",
       [](LauncherGameInfo &g) {
         // A host list takes the place of the mask: with three names the index simply runs 0 to 2,
         // so 1 gives 2, 0, 1 although no mask bit is set.
         g.view_modes = modes;
         g.view_mode_count = 3;
       },
       &S::aspect,
       1,
       launcher_model_cycle_aspect,
       {2, 0, 1}},
      {"host list from a negative index",
       [](LauncherGameInfo &g) {
         // The index -1 counts as 0 before the step, so the result is 1 and not 0.
         g.view_modes = modes;
         g.view_mode_count = 3;
       },
       &S::aspect,
       -1,
       launcher_model_cycle_aspect,
       {1}},
      {"view mode through a list then adaptive",
       [](LauncherGameInfo &g) {
         // The row reads only adaptive_view. The first two calls move through the three listed
         // modes and leave it at 0, the third passes the end of the list and sets it, and the
         // fourth clears it again.
         g.view_modes = modes;
         g.view_mode_count = 3;
         g.adaptive_view_offered = 1;
       },
       &S::adaptive_view,
       0,
       launcher_model_cycle_view_mode,
       {0, 0, 1, 0}},
  });
  // Labels along the view-mode cycle without a list or mask.
  NesGame nes;
  // With no list and no mask the cycle has three states, made from the widescreen and adaptive
  // offers; both must be set for the full round.
  nes.info.widescreen_offered = 1;
  nes.info.adaptive_view_offered = 1;
  auto m = init_model(nullptr, &nes.info);
  std::vector<std::string> labels;
  // Four reads for three states: the last one shows that the cycle closes. The label is taken
  // before the step, as in the filter test.
  for (int i = 0; i < 4; i++) {
    labels.push_back(launcher_model_view_mode_label(m.get()));
    launcher_model_cycle_view_mode(m.get());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Native", "16:9 fixed", "Adaptive", "Native"}));
  // With a mask: 4:3 -> 16:9 -> 21:9 -> adaptive -> 4:3.
  nes.info.aspect_mask = 6;
  // A new model is built after the mask is added, with both earlier offers still in place. The
  // mask changes the wording of the labels and adds the 21:9 step, so the round now takes four
  // calls and five reads.
  m = init_model(nullptr, &nes.info);
  labels.clear();
  for (int i = 0; i < 5; i++) {
    labels.push_back(launcher_model_view_mode_label(m.get()));
    launcher_model_cycle_view_mode(m.get());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)", "Adaptive",
                                              "4:3 (Native)"}));
  // The adaptive view in fullscreen locks the aspect.
  m->settings.adaptive_view = 1;
  // All three values are set by hand because the lock needs the adaptive view and fullscreen
  // together. Aspect 0 would otherwise move to 1 under mask 6.
  m->settings.fullscreen = 1;
  m->settings.aspect = 0;
  launcher_model_cycle_aspect(m.get());
  EXPECT_EQ(m->settings.aspect, 0);
  // The lock stops the cycle but does not change the answers about what is offered. Under mask 6
  // aspects 0 and 2 are offered, and 3 is outside the range.
  EXPECT_EQ(launcher_model_aspect_offered(m.get(), 0), 1);
  EXPECT_EQ(launcher_model_aspect_offered(m.get(), 2), 1);
  EXPECT_EQ(launcher_model_aspect_offered(m.get(), 3), 0);
  // An aspect past the end takes the last label, and a null model still gets a usable label.
  m->settings.aspect = 9;
  EXPECT_STREQ(launcher_model_aspect_label(m.get()), "21:9 (Ultrawide)");
  EXPECT_STREQ(launcher_model_view_mode_label(nullptr), "Native");
}

// Layouts wrap over the host's list, and a negative index counts as 0, so -3 gives 1. Without a
// list the cycle leaves the field alone and the label falls back to "Default".
TEST(LauncherSettingsOps, LayoutsAndWidescreenCells) {
  // Static for the same two reasons as the mode names: the lambdas use it without a capture and
  // the description keeps only pointers.
  static const char *const layouts[2] = {"Stacked", "Side by side"};
  run_steps({
      {"layouts wrap",
       [](LauncherGameInfo &g) {
         g.display_layouts = layouts;
         g.display_layout_count = 2;
       },
       &S::display_layout,
       0,
       launcher_model_cycle_display_layout,
       {1, 0}},
      {"negative layout gives the second",
       [](LauncherGameInfo &g) {
         g.display_layouts = layouts;
         g.display_layout_count = 2;
       },
       &S::display_layout,
       -3,
       launcher_model_cycle_display_layout,
       {1}},
      {"no layouts", nullptr, &S::display_layout, 0, launcher_model_cycle_display_layout, {0}},
  });
  auto m = init_model(nullptr, nullptr);
  EXPECT_STREQ(launcher_model_display_layout_label(m.get()), "Default");
  EXPECT_EQ(launcher_model_ws_cells_delta(m.get(), 2), 0);  // SNES row: not offered
  // The profile is swapped on the finished model, which is enough to turn the cell setting on, so
  // the delta consults the profile at each call.
  m->system_profile = &kSystemProfileGenesis;
  // A stored 0 stands for the default of 8 cells, so a delta of 2 gives 8 + 2 = 10 and not 2.
  m->settings.ws_cells = 0;
  EXPECT_EQ(launcher_model_ws_cells_delta(m.get(), 2), 10);
  // The result is held between 1 and 16, so a step of 100 in either direction stops at the end and
  // does not wrap.
  EXPECT_EQ(launcher_model_ws_cells_delta(m.get(), 100), 16);
  EXPECT_EQ(launcher_model_ws_cells_delta(m.get(), -100), 1);
  // The label applies the same rules as the delta: 0 shows the default of 8, and 40 shows the
  // upper limit of 16.
  m->settings.ws_cells = 0;
  EXPECT_STREQ(launcher_model_ws_cells_label(m.get()), "8 cells");
  m->settings.ws_cells = 40;
  EXPECT_STREQ(launcher_model_ws_cells_label(m.get()), "16 cells");
}

// The rate cycle is 32000, 44100, 48000, 32040 and round again. A rate outside it, here 22050,
// enters at 32000 and is not returned to. Volume stops at 0 and 100 instead of wrapping: 95 + 10
// gives 100 and 5 - 10 gives 0.
TEST(LauncherSettingsOps, SoundAndWindowSize) {
  run_steps({
      {"audio rate from 22050",
       nullptr,
       &S::audio_rate,
       22050,
       [](LauncherModel *m) { launcher_model_cycle_freq(m); },
       {32000, 44100, 48000, 32040, 32000}},
      {"volume up", nullptr, &S::volume, 95, [](LauncherModel *m) { launcher_model_volume_delta(m, 10); }, {100}},
      {"volume down", nullptr, &S::volume, 5, [](LauncherModel *m) { launcher_model_volume_delta(m, -10); }, {0}},
      {"window widths",
       nullptr,
       &S::window_width,
       1600,
       [](LauncherModel *m) { launcher_model_cycle_window_size(m); },
       {1920, 960, 1280}},
      {"odd width gives 1280",
       nullptr,
       &S::window_width,
       1000,
       [](LauncherModel *m) { launcher_model_cycle_window_size(m); },
       {1280}},
  });
  auto m = init_model(nullptr, nullptr);
  // The label works out the height from the width and aspect. For 1280 that is 1280 * 3 / 4 = 960,
  // 1280 * 9 / 16 = 720 and 1280 * 9 / 21 = 548.57, cut to 548.
  m->settings.window_width = 1280;
  // The two escaped bytes are the UTF-8 multiplication sign. The space after them also ends the
  // second escape, which would otherwise swallow the digits that follow.
  const char *want[3] = {"1280 \xC3\x97 960", "1280 \xC3\x97 720", "1280 \xC3\x97 548"};
  for (int a = 0; a < 3; a++) {
    m->settings.aspect = a;
    EXPECT_STREQ(launcher_model_window_size_label(m.get()), want[a]);
  }
  // A width of 0 is shown as 960 and an aspect of -1 as 4:3, so the height is 960 * 3 / 4 = 720.
  m->settings.window_width = 0;
  m->settings.aspect = -1;
  EXPECT_STREQ(launcher_model_window_size_label(m.get()), "960 \xC3\x97 720");
  m->settings.audio_rate = 48000;
  EXPECT_STREQ(launcher_model_freq_label(m.get()), "48000 Hz");
}

// The index and the id describe the same choice and must stay in step: whichever one an operation
// sets, the other is checked after it. The test covers a host list first, then the labels of a
// system profile, then an empty list.
TEST(LauncherSettingsOps, Renderers) {
  static const char *const ids[3] = {"vk", "gl", "sw"};
  static const char *const labels[3] = {"Vulkan", "", "Software"};
  NesGame nes;
  nes.info.renderer_offered = 1;
  // Ids and labels are parallel arrays that share renderer_count, so entry n of one belongs to
  // entry n of the other.
  nes.info.renderer_ids = ids;
  nes.info.renderer_labels = labels;
  nes.info.renderer_count = 3;
  LauncherHostSettings s = nes_settings();
  // The id is copied into the settings before init, because init is what turns the saved id into
  // an index.
  strcpy(s.renderer_id, "sw");
  auto m = init_model(&s, &nes.info);
  EXPECT_EQ(m->settings.renderer_index, 2);  // found by id at init
  EXPECT_EQ(launcher_model_renderer_count(m.get()), 3);
  EXPECT_TRUE(launcher_model_renderer_offered(m.get()));
  EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 0), "Vulkan");
  EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 1), "gl");  // empty label: the id
  EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 3), "");
  // From the last entry, 2, the toggle wraps to 0, so with three renderers it acts as a cycle.
  launcher_model_toggle_renderer(m.get());
  EXPECT_EQ(m->settings.renderer_index, 0);
  EXPECT_STREQ(launcher_model_renderer_id(m.get()), "vk");
  // An index past the end is cut to the last entry, 2, and the id is rewritten to match it.
  launcher_model_set_renderer(m.get(), 40);
  EXPECT_EQ(m->settings.renderer_index, 2);
  EXPECT_STREQ(m->settings.renderer_id, "sw");
  launcher_model_set_renderer_id(m.get(), "gl");
  EXPECT_EQ(m->settings.renderer_index, 1);
  // An id that is not in the list changes nothing: the index stays at 1 from the call before.
  launcher_model_set_renderer_id(m.get(), "none");
  EXPECT_EQ(m->settings.renderer_index, 1);
  // Init treats an unknown id differently from the setter. There is no earlier choice to keep, so
  // it takes the first entry and replaces the id with "vk".
  strcpy(s.renderer_id, "missing");
  m = init_model(&s, &nes.info);
  EXPECT_EQ(m->settings.renderer_index, 0);
  EXPECT_STREQ(m->settings.renderer_id, "vk");

  // The NES profile's own labels when the host lists none.
  NesGame plain;
  m = init_model(nullptr, &plain.info);
  EXPECT_EQ(launcher_model_renderer_count(m.get()), 2);
  EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 0), "Accelerated");
  EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 1), "Software");
  // The setter obeys the offer flag and leaves 0 in place, while the toggle below it still moves
  // between the profile's two labels.
  launcher_model_set_renderer(m.get(), 1);  // not offered
  EXPECT_EQ(m->settings.renderer_index, 0);
  launcher_model_toggle_renderer(m.get());
  EXPECT_EQ(m->settings.renderer_index, 1);
  EXPECT_STREQ(launcher_model_renderer_label(m.get()), "Software");
  m = init_model(nullptr, nullptr);  // SNES row: built-in labels
  EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 0), "Software");
  // With built-in labels an index past the end gives the last label, whereas the host list above
  // gave an empty string for index 3.
  EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 5), "OpenGL");
  // Ids given with a zero count: no renderer choice.
  nes.info.renderer_count = 0;
  // The offer flag and the id array are still set here, so the zero count alone withdraws the
  // choice and empties the saved id.
  m = init_model(&s, &nes.info);
  EXPECT_FALSE(launcher_model_renderer_offered(m.get()));
  EXPECT_EQ(launcher_model_renderer_count(m.get()), 0);
  EXPECT_STREQ(m->settings.renderer_id, "");
}

// The stored values are 1 on, 2 off, 3 adaptive and 4 VRR. The cycle wraps after 3, or after 4
// when VRR is offered. Without that offer a stored 4 counts as 1, so the next value is 2. The
// toggle only produces 1 and 2, and takes adaptive to off first.
TEST(LauncherSettingsOps, Vsync) {
  // Named because two rows share it; the rows without it show how the same calls behave when value
  // 4 is not allowed.
  auto vrr = [](LauncherGameInfo &g) { g.vsync_vrr_offered = 1; };
  run_steps({
      {"cycle", nullptr, &S::vsync, 1, launcher_model_cycle_vsync, {2, 3, 1}},
      {"cycle with VRR", vrr, &S::vsync, 3, launcher_model_cycle_vsync, {4, 1}},
      {"outside gives 2", nullptr, &S::vsync, 4, launcher_model_cycle_vsync, {2}},
      {"toggle", nullptr, &S::vsync, 3, launcher_model_toggle_vsync, {2, 1, 2}},
      {"set 4 without VRR", nullptr, &S::vsync, 1, [](LauncherModel *m) { launcher_model_set_vsync(m, 4); }, {1}},
      {"set 4 with VRR", vrr, &S::vsync, 1, [](LauncherModel *m) { launcher_model_set_vsync(m, 4); }, {4}},
      {"not offered", [](LauncherGameInfo &g) { g.vsync_offered = 0; }, &S::vsync, 1, launcher_model_cycle_vsync, {1}},
  });
  auto m = init_model(nullptr, nullptr);
  // Indexed by the stored value. The extra first entry is there because 0 also reads as "On", just
  // as a null model does.
  const char *want[5] = {"On", "On", "Off", "Adaptive", "VRR"};
  for (int v = 0; v <= 4; v++) {
    m->settings.vsync = v;
    EXPECT_STREQ(launcher_model_vsync_label(m.get()), want[v]);
  }
  EXPECT_STREQ(launcher_model_vsync_label(nullptr), "On");
}

// Some of these fields hold a plain number with limits, others a value picked from a host list.
// Values outside the limits go to the nearest end, while values missing from a list fall back to
// its first entry.
TEST(LauncherSettingsOps, Quality) {
  static const char *const res_labels[3] = {"Native", "2x", "4x"};
  // Values pair with labels by position. The third value is 4 while its index is 2, so mixing up
  // index and value would show in the results.
  static const int32_t res_values[3] = {1, 2, 4};
  static const char *const tf_labels[3] = {"Point", "Bilinear", "Trilinear"};
  // Gaps between the values make the toggle prove that it moves by position in the list: 3 goes to
  // 7, then 0, then 3, and never to 4.
  static const int32_t tf_values[3] = {0, 3, 7};
  // Kept as a named lambda because it serves twice, as the offer of the table rows and directly on
  // the description built later in this test.
  auto res = [](LauncherGameInfo &g) {
    g.supersampling_offered = 1;
    g.internal_resolution_labels = res_labels;
    g.internal_resolution_values = res_values;
    g.internal_resolution_count = 3;
  };
  auto tf = [](LauncherGameInfo &g) {
    g.texture_filter_offered = 1;
    g.texture_filter_labels = tf_labels;
    g.texture_filter_values = tf_values;
    g.texture_filter_count = 3;
  };
  // Supersampling runs 1 to 4, so 0 counts as 1 and gives 2, while 7 counts as 4 and wraps to 1.
  // Anti-aliasing knows only 0, 2, 4 and 8, and an unlisted 3 restarts at 0. The internal
  // resolution setter takes an index and stores a value: index 2 stores 4, and index 3 is ignored.
  run_steps({
      {"supersampling", nullptr, &S::supersampling, 1, launcher_model_cycle_supersampling, {2, 3, 4, 1}},
      {"supersampling from 0", nullptr, &S::supersampling, 0, launcher_model_cycle_supersampling, {2}},
      {"supersampling from 7", nullptr, &S::supersampling, 7, launcher_model_cycle_supersampling, {1}},
      {"anti-aliasing", nullptr, &S::anti_aliasing, 0, launcher_model_cycle_aa, {2, 4, 8, 0}},
      {"anti-aliasing from 3", nullptr, &S::anti_aliasing, 3, launcher_model_cycle_aa, {0}},
      {"texture filter list",
       tf,
       &S::texture_filter,
       3,
       [](LauncherModel *m) { launcher_model_toggle_texture_filter(m); },
       {7, 0, 3}},
      {"texture filter unlisted",
       tf,
       &S::texture_filter,
       5,
       [](LauncherModel *m) { launcher_model_toggle_texture_filter(m); },
       {0}},
      {"texture filter without a list",
       nullptr,
       &S::texture_filter,
       0,
       [](LauncherModel *m) { launcher_model_toggle_texture_filter(m); },
       {1, 0}},
      {"movie filter",
       [](LauncherGameInfo &g) { g.fmv_filter_offered = 1; },
       &S::fmv_filter,
       3,
       launcher_model_cycle_fmv_filter,
       {4, 1}},
      {"movie filter from 9",
       [](LauncherGameInfo &g) { g.fmv_filter_offered = 1; },
       &S::fmv_filter,
       9,
       launcher_model_cycle_fmv_filter,
       {1}},
      {"internal resolution",
       res,
       &S::internal_resolution,
       1,
       [](LauncherModel *m) { launcher_model_set_internal_resolution(m, 2); },
       {4}},
      {"internal resolution out of range",
       res,
       &S::internal_resolution,
       1,
       [](LauncherModel *m) { launcher_model_set_internal_resolution(m, 3); },
       {1}},
  });
  NesGame nes;
  res(nes.info);
  tf(nes.info);
  LauncherHostSettings s = nes_settings();
  // Three saved values that init has to repair. 3 is not among 1, 2, 4 and becomes 1; 9 is not
  // among 0, 3, 7 and becomes 0; 8 is over the limit and becomes 4.
  s.internal_resolution = 3;
  s.texture_filter = 9;
  s.supersampling = 8;
  auto m = init_model(&s, &nes.info);
  EXPECT_EQ(m->settings.internal_resolution, 1);  // not listed: the first value
  EXPECT_EQ(m->settings.texture_filter, 0);
  EXPECT_EQ(m->settings.supersampling, 4);
  EXPECT_STREQ(launcher_model_supersampling_label(m.get()), "4x");
  EXPECT_EQ(launcher_model_internal_resolution_index(m.get()), 0);
  EXPECT_STREQ(launcher_model_internal_resolution_label(m.get()), "Native");
  EXPECT_STREQ(launcher_model_internal_resolution_label_at(m.get(), -1), "");
  // A listed value passes through unchanged, and an unlisted one becomes the first value of the
  // list.
  EXPECT_EQ(launcher_model_normalize_texture_filter(m.get(), 7), 7);
  EXPECT_EQ(launcher_model_normalize_texture_filter(m.get(), 8), 0);
  // Written after init, so no repair has run and the label function itself must fall back to the
  // first entry.
  m->settings.texture_filter = 99;
  EXPECT_STREQ(launcher_model_texture_filter_label(m.get()), "Point");
  // 6 is none of the known sample counts, so the label says only that anti-aliasing is on.
  m->settings.anti_aliasing = 6;
  EXPECT_STREQ(launcher_model_aa_label(m.get()), "On");
  m->settings.fmv_filter = 0;
  EXPECT_STREQ(launcher_model_fmv_filter_label(m.get()), "Bicubic");
  m->settings.supersampling = 1;
  EXPECT_STREQ(launcher_model_supersampling_label(m.get()), "1x");

  // Render pipeline rows follow the second renderer.
  nes.info.render_pipeline_offered = 1;
  m = init_model(&s, &nes.info);
  EXPECT_FALSE(launcher_model_render_pipeline_offered(m.get()));
  // The index is moved directly, without a setter, and the answer changes at once: the offer is
  // worked out from the current renderer at each call.
  m->settings.renderer_index = 1;
  EXPECT_TRUE(launcher_model_render_pipeline_offered(m.get()));
  EXPECT_FALSE(launcher_model_render_pipeline_children_enabled(m.get()));
  // The child rows need both conditions, the second renderer and a pipeline value that is not 0,
  // so they were still disabled one step earlier.
  m->settings.render_pipeline = 1;
  EXPECT_TRUE(launcher_model_render_pipeline_children_enabled(m.get()));
}

// Choosing a shader has side effects: the output method becomes 2 and the renderer moves to the
// one whose id is "gl", which is why the list must contain that id.
TEST(LauncherSettingsOps, ShaderPath) {
  static const char *const ids[2] = {"sdl", "gl"};
  NesGame nes;  // shaders offered
  nes.info.renderer_ids = ids;
  nes.info.renderer_count = 2;
  auto m = init_model(nullptr, &nes.info);
  launcher_model_set_shader_path(m.get(), "shaders/crt.glslp");
  EXPECT_STREQ(m->settings.shader_path, "shaders/crt.glslp");
  // The renderer changes here even though this test leaves renderer_offered alone, so the shader
  // path does not depend on the user being able to pick a renderer.
  EXPECT_EQ(m->settings.output_method, 2);
  EXPECT_EQ(m->settings.renderer_index, 1);
  EXPECT_STREQ(m->settings.renderer_id, "gl");
  launcher_model_clear_shader_path(m.get());
  EXPECT_STREQ(m->settings.shader_path, "");
  // Longer than the field, to show that the path is cut to 511 bytes plus the terminator and not
  // rejected.
  std::string longp(700, 'p');
  launcher_model_set_shader_path(m.get(), longp.c_str());
  EXPECT_EQ(strlen(m->settings.shader_path), 511u);
  // The accented letter takes two bytes, so the text is 512 bytes long. A cut at 511 would keep
  // half a character and leave invalid UTF-8, so both bytes are dropped and 510 remain.
  std::string accented = std::string(510, 'p') + "\xC3\xA9";  // the last character does not fit
  launcher_model_set_shader_path(m.get(), accented.c_str());
  EXPECT_EQ(std::string(m->settings.shader_path), std::string(510, 'p'));
  // The field still holds the 510 characters from before, so the empty result shows that null
  // clears the path.
  launcher_model_set_shader_path(m.get(), nullptr);
  EXPECT_STREQ(m->settings.shader_path, "");
  nes.info.shader_offered = 0;
  m = init_model(nullptr, &nes.info);
  launcher_model_set_shader_path(m.get(), "x.glslp");
  EXPECT_STREQ(m->settings.shader_path, "");
}

// Built-in screen kinds run 0 to 3 and wrap. Interpolation rates are limited by the display: at
// 144 Hz the cycle is 90, 120, 144 and back to 0, a stored 240 restarts at 90, and 60 Hz leaves no
// rate to choose. A second scanline toggle does not take the strength back to 0, and the lowest
// strength that can be set is 1.
TEST(LauncherSettingsOps, ScreenKindsScanlinesAndInterpolation) {
  auto hz144 = [](LauncherGameInfo &g) { g.display_refresh_hz = 144; };
  run_steps({
      {"screen kinds built in",
       nullptr,
       &S::screen_kind,
       2,
       [](LauncherModel *m) { launcher_model_cycle_screen_kind(m); },
       {3, 0, 1}},
      {"screen kind negative",
       nullptr,
       &S::screen_kind,
       -2,
       [](LauncherModel *m) { launcher_model_cycle_screen_kind(m); },
       {1}},
      {"interp at 144 Hz", hz144, &S::interp_fps, 0, launcher_model_cycle_interp_fps, {90, 120, 144, 0}},
      {"interp 240 not allowed at 144 Hz", hz144, &S::interp_fps, 240, launcher_model_cycle_interp_fps, {90}},
      {"interp at 60 Hz does nothing",
       [](LauncherGameInfo &g) { g.display_refresh_hz = 60; },
       &S::interp_fps,
       0,
       launcher_model_cycle_interp_fps,
       {0}},
      {"scanlines",
       [](LauncherGameInfo &g) { g.scanlines_offered = 1; },
       &S::scanline_strength,
       0,
       launcher_model_toggle_scanlines,
       {50, 50}},
      {"scanline strength",
       [](LauncherGameInfo &g) { g.scanlines_offered = 1; },
       &S::scanline_strength,
       5,
       [](LauncherModel *m) { launcher_model_set_scanline_strength_pct(m, 0); },
       {1}},
  });
  auto m = init_model(nullptr, nullptr);
  EXPECT_EQ(launcher_model_screen_kind_count(m.get()), 4);
  // Starts at the last of the four kinds so that a single call has to wrap; the function's return
  // value reports the change to the caller.
  m->settings.screen_kind = 3;
  EXPECT_EQ(launcher_model_cycle_screen_kind(m.get()), 1);  // wrapped to 0
  EXPECT_STREQ(launcher_model_screen_kind_label(m.get()), "Raw");
  // An index past the end still gives a name and not an empty string.
  EXPECT_STREQ(launcher_model_screen_kind_name(m.get(), 9), "Trinitron");
  // Swapping the profile on the live model changes the count from 4 to 5, so names and count are
  // looked up at each call.
  m->system_profile = &kSystemProfileGba;
  EXPECT_EQ(launcher_model_screen_kind_count(m.get()), 5);
  EXPECT_STREQ(launcher_model_screen_kind_name(m.get(), 4), "Classic");
  // A stored 0 means no strength was chosen and reads as 50, the same answer a null model gives.
  m->settings.scanline_strength = 0;
  EXPECT_EQ(launcher_model_scanline_strength_pct(m.get()), 50);
  EXPECT_EQ(launcher_model_scanline_strength_pct(nullptr), 50);
  // The label prints whatever rate is stored, without checking it against the display; only 0 has
  // a text of its own.
  m->settings.interp_fps = 165;
  EXPECT_STREQ(launcher_model_interp_fps_label(m.get()), "165 fps");
  m->settings.interp_fps = 0;
  EXPECT_STREQ(launcher_model_interp_fps_label(m.get()), "Display refresh");
  // At init a rate outside the allowed rows becomes the display refresh.
  NesGame nes;
  nes.info.interp_offered = 1;
  nes.info.display_refresh_hz = 120;
  LauncherHostSettings s = nes_settings();
  // 144 is above the 120 Hz display and is reset to 0, while 120, equal to the display rate, is
  // kept below.
  s.interp_fps = 144;
  m = init_model(&s, &nes.info);
  EXPECT_EQ(m->settings.interp_fps, 0);
  s.interp_fps = 120;
  m = init_model(&s, &nes.info);
  EXPECT_EQ(m->settings.interp_fps, 120);
}

// Unlisted numbers count as a default entry before the step. A depth of 75 counts as 50 and gives
// 100. An interval of 7 counts as 15, not as its neighbour 8, and so gives 30.
TEST(LauncherSettingsOps, RewindAndSwitches) {
  auto off = [](LauncherGameInfo &g) { g.rewind_offered = 0; };
  run_steps({
      {"depth", nullptr, &S::rewind_depth, 50, launcher_model_cycle_rewind_depth, {100, 150, 200, 50}},
      {"depth from 75", nullptr, &S::rewind_depth, 75, launcher_model_cycle_rewind_depth, {100}},
      {"interval", nullptr, &S::rewind_interval, 1, launcher_model_cycle_rewind_interval, {4, 8, 12, 15, 30, 1}},
      {"interval from 7", nullptr, &S::rewind_interval, 7, launcher_model_cycle_rewind_interval, {30}},
      {"rewind not offered", off, &S::rewind_enabled, 0, launcher_model_toggle_rewind_enabled, {0}},
      {"rewind", nullptr, &S::rewind_enabled, 0, launcher_model_toggle_rewind_enabled, {1, 0}},
      {"spu", nullptr, &S::spu_hq, 0, launcher_model_toggle_spu_hq, {1, 0}},
      {"skip movies", nullptr, &S::skip_fmv, 0, launcher_model_toggle_skip_fmv, {1}},
      {"turbo loads", nullptr, &S::turbo_loads, 1, [](LauncherModel *m) { launcher_model_toggle_turbo_loads(m); }, {0}},
      {"frame interpolation", nullptr, &S::frame_interp, 0, launcher_model_toggle_frame_interp, {1}},
  });
  auto m = init_model(nullptr, nullptr);
  // The labels use the same defaults as the cycles above: 75 reads as 50 and 7 reads as 15.
  m->settings.rewind_depth = 75;
  m->settings.rewind_interval = 7;
  EXPECT_STREQ(launcher_model_rewind_depth_label(m.get()), "50");
  EXPECT_STREQ(launcher_model_rewind_interval_label(m.get()), "15");
  m->settings.deadzone[0] = 47;
  std::vector<int> dz;
  // From 47 the cycle goes to the limit of 50, wraps to 0 and then moves on by 5.
  for (int i = 0; i < 3; i++) dz.push_back(launcher_model_cycle_deadzone_pct(m.get()));
  EXPECT_EQ(dz, (std::vector<int>{50, 0, 5}));
  // Only the first entry was written by this test, so a 5 here shows that the cycle sets both
  // entries together.
  EXPECT_EQ(m->settings.deadzone[1], 5);
  m->settings.deadzone[0] = 80;
  EXPECT_STREQ(launcher_model_deadzone_pct_label(m.get()), "50%");
  static const char *const langs[2] = {"English", "Deutsch"};
  NesGame nes;
  nes.info.languages = langs;
  nes.info.language_count = 2;
  LauncherHostSettings s = nes_settings();
  // The index 7 is past a list of two and init cuts it to the last entry, 1; the cycle then wraps
  // to the first language.
  s.language = 7;
  m = init_model(&s, &nes.info);
  EXPECT_EQ(m->settings.language, 1);
  launcher_model_cycle_language(m.get());
  EXPECT_STREQ(launcher_model_language_label(m.get()), "English");
}

// Returns the names in a folder as a set, so two listings compare equal whatever order readdir
// gives them in. A folder that cannot be opened gives an empty set. Each name is copied into a
// string, because the entry from readdir may be overwritten by the next call.
std::set<std::string> folder_entries(const char *path) {
  std::set<std::string> names;
  DIR *d = opendir(path);
  if (!d) return names;
  while (dirent *e = readdir(d)) names.insert(e->d_name);
  closedir(d);
  return names;
}

// When the host keeps the bindings, a toggle changes the live flag and records the choice in the
// settings as 1 for on and -1 for off. Nothing may be written to disk.
TEST(LauncherSettingsOps, ZapperWithHostBindingsStoresTheSettingAndNoFile) {
  NesGame nes;
  nes.info.zapper_offered = 1;
  LauncherHostSettings s = nes_settings();
  s.zapper_mouse_setting = 1;
  s.zapper_crosshair_setting = 1;
  auto m = init_model(&s, &nes.info);
  ASSERT_EQ(m->zapper_mouse, 1);
  // Taken after init, so that only files created by the toggles would show up as a difference.
  auto before = folder_entries(".");
  launcher_model_toggle_zapper_mouse(m.get());
  EXPECT_EQ(m->zapper_mouse, 0);
  EXPECT_EQ(m->settings.zapper_mouse_setting, -1);
  // The mouse toggle must not touch the crosshair setting; the two are stored apart.
  EXPECT_EQ(m->settings.zapper_crosshair_setting, 1);
  launcher_model_toggle_zapper_crosshair(m.get());
  EXPECT_EQ(m->settings.zapper_crosshair_setting, -1);
  launcher_model_toggle_zapper_mouse(m.get());
  EXPECT_EQ(m->settings.zapper_mouse_setting, 1);
  EXPECT_EQ(folder_entries("."), before);
  // Not offered (the NES bridge's own description): nothing changes.
  nes.info.zapper_offered = 0;
  // The settings still ask for the mouse with 1, but without the offer the live flag starts at 0
  // and the toggle leaves both as they are.
  m = init_model(&s, &nes.info);
  launcher_model_toggle_zapper_mouse(m.get());
  EXPECT_EQ(m->zapper_mouse, 0);
  EXPECT_EQ(m->settings.zapper_mouse_setting, 1);
}

int g_zapper_writes = 0;
// The hook captures nothing, so its results come out through these globals. The start value -9
// differs from both 0 and 1, so a matching result can only come from a call.
int g_zapper_mouse = -9, g_zapper_crosshair = -9;

// With host_owns_bindings at 0 the same toggle takes the other route: it calls the set_zapper hook
// and leaves the settings record alone.
TEST(LauncherSettingsOps, ZapperWithoutHostBindingsGoesToTheBindingStore) {
  LauncherModelStoreHooks hooks{};
  hooks.set_zapper = [](int mouse, int crosshair) {
    g_zapper_writes++;
    g_zapper_mouse = mouse;
    g_zapper_crosshair = crosshair;
  };
  launcher_model_set_store_hooks(&hooks);
  NesGame nes;
  nes.info.zapper_offered = 1;
  nes.info.host_owns_bindings = 0;
  LauncherHostSettings s = nes_settings();
  auto m = init_model(&s, &nes.info);
  // Both flags are set by hand to a known state. The hook receives both values on each write, so
  // the untouched mouse flag must arrive as 1 next to the new crosshair value 0.
  m->zapper_mouse = 1;
  m->zapper_crosshair = 1;
  launcher_model_toggle_zapper_crosshair(m.get());
  EXPECT_EQ(g_zapper_writes, 1);
  EXPECT_EQ(g_zapper_mouse, 1);
  EXPECT_EQ(g_zapper_crosshair, 0);
  EXPECT_EQ(m->settings.zapper_crosshair_setting, s.zapper_crosshair_setting);
  // The hooks belong to the program and not to a model, so they must be removed here or later
  // tests would still reach this one's counter.
  launcher_model_set_store_hooks(nullptr);
  launcher_model_toggle_zapper_crosshair(m.get());  // no store installed: nothing written
  EXPECT_EQ(g_zapper_writes, 1);
}

// Without the offer the toggle is ignored and there is no tooltip; with it the toggle works and
// the host's text is passed on.
TEST(LauncherSettingsOps, ReplayRecording) {
  NesGame nes;
  auto m = init_model(nullptr, &nes.info);
  EXPECT_FALSE(launcher_model_record_replay_available(m.get()));
  launcher_model_toggle_record_replay(m.get());
  EXPECT_EQ(m->settings.record_replay, 0);
  EXPECT_EQ(launcher_model_record_replay_tooltip(m.get()), nullptr);
  nes.info.replay_recording_offered = 1;
  nes.info.replay_recording_tooltip = "Saves a replay";
  m = init_model(nullptr, &nes.info);
  launcher_model_toggle_record_replay(m.get());
  EXPECT_EQ(m->settings.record_replay, 1);
  EXPECT_STREQ(launcher_model_record_replay_tooltip(m.get()), "Saves a replay");
}

// Follows the list of saved starting points from the host's array to the final handover. The model
// keeps its own limited copy, hides it until it is offered, and turns the selected entry into
// either a slot or a path.
TEST(LauncherSettingsOps, StartFromList) {
  auto m = init_model(nullptr, nullptr);
  // More entries than the 48 the model keeps, so the cut can be checked.
  std::vector<LauncherStartEntry> entries(60);
  for (size_t i = 0; i < entries.size(); i++) {
    memset(&entries[i], 0, sizeof entries[i]);
    // Even entries are kind 1 and carry a slot number equal to their index; odd entries are kind
    // 2, have slot -1 and are found by path.
    entries[i].kind = i % 2 ? 2 : 1;
    entries[i].slot = i % 2 ? -1 : (int)i;
    snprintf(entries[i].path, sizeof entries[i].path, "/states/%zu", i);
  }
  memset(entries[1].label, 'x', sizeof entries[1].label);  // no terminator
  const uint8_t ctx[16] = {1, 0, 0, 0, 2};
  launcher_model_set_start_entries(m.get(), entries.data(), 60, ctx);
  EXPECT_EQ(m->start_count, 48);
  // The source label filled its array completely, so the copy has to put the terminator in the
  // last byte itself.
  EXPECT_EQ(m->start_entries[1].label[95], 0);
  EXPECT_EQ(m->start_context[4], 2);
  EXPECT_EQ(launcher_model_start_count(m.get()), 0);  // not offered in this program
  EXPECT_EQ(launcher_model_start_entry(m.get(), 0), nullptr);
  // Setting the flag alone reveals all 48 entries: they were stored earlier and only hidden while
  // not offered.
  m->start_from_offered = 1;
  EXPECT_EQ(launcher_model_start_count(m.get()), 48);
  // Filled with values that are not the expected answers, to show that the handover resets both
  // outputs when nothing is selected.
  int slot = 7;
  const char *path = "x";
  EXPECT_EQ(launcher_model_start_handover(m.get(), &slot, &path), 0);
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(path, nullptr);
  // Entry 2 is even, so the handover returns kind 1 and slot 2. Entry 3 below is odd and gives
  // kind 2 and its path.
  m->start_selected = 2;
  EXPECT_EQ(launcher_model_start_handover(m.get(), &slot, &path), 1);
  EXPECT_EQ(slot, 2);
  m->start_selected = 3;
  EXPECT_EQ(launcher_model_start_handover(m.get(), &slot, &path), 2);
  EXPECT_STREQ(path, "/states/3");
  // Recording a replay rules out starting from a saved point, so the sync drops the selection, 3
  // at this moment, to -1.
  m->settings.record_replay = 1;
  launcher_model_start_sync(m.get());
  EXPECT_EQ(launcher_model_start_selected(m.get()), -1);
  // A null array empties the list whatever the count says, and a negative count empties it
  // whatever the array says. A null context sets the stored context back to zero.
  launcher_model_set_start_entries(m.get(), nullptr, 5, nullptr);
  EXPECT_EQ(m->start_count, 0);
  launcher_model_set_start_entries(m.get(), entries.data(), -1, nullptr);
  EXPECT_EQ(m->start_count, 0);
  EXPECT_EQ(m->start_context[4], 0);
}

// The callback gets its vector through the untyped user pointer, so callers must pass a vector of
// strings. Storing a std::string copies the text, which keeps it intact if the label's buffer is
// used again.
void collect(const char *label, void *user) { static_cast<std::vector<std::string> *>(user)->push_back(label); }

// Listing the labels means running the real cycle function until it comes round, so the test must
// prove that this happens without changing the caller's model.
TEST(LauncherSettingsOps, EachCycleLabelLeavesTheModelAlone) {
  NesGame nes;
  auto m = init_model(nullptr, &nes.info);
  m->settings.audio_rate = 48000;
  m->settings.fullscreen = 0;
  auto before = new_model();
  // A byte copy takes the padding along too, which the memcmp below relies on.
  memcpy(before.get(), m.get(), sizeof *m);
  std::vector<std::string> labels;
  int n = launcher_model_each_cycle_label(
      m.get(), [](LauncherModel *x) { launcher_model_cycle_freq(x); }, launcher_model_freq_label, collect, &labels);
  EXPECT_EQ(n, 4);
  // The list starts at the current value and stops before it would repeat: 48000, 32040, 32000,
  // 44100.
  EXPECT_EQ(labels, (std::vector<std::string>{"48000 Hz", "32040 Hz", "32000 Hz", "44100 Hz"}));
  // The callback only appends, so old labels must be removed before the next run.
  labels.clear();
  n = launcher_model_each_cycle_label(
      m.get(), [](LauncherModel *x) { launcher_model_cycle_fullscreen(x); }, launcher_model_fullscreen_label, collect,
      &labels);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(labels, (std::vector<std::string>{"Off", "Borderless", "Exclusive"}));
  // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): a byte copy of this same record
  EXPECT_EQ(memcmp(before.get(), m.get(), sizeof *m), 0);
  // With a null model or a null cycle function the result is 0.
  EXPECT_EQ(launcher_model_each_cycle_label(nullptr, launcher_model_cycle_vsync, launcher_model_vsync_label, collect,
                                            &labels),
            0);
  EXPECT_EQ(launcher_model_each_cycle_label(m.get(), nullptr, launcher_model_vsync_label, collect, &labels), 0);
}

}  // namespace
