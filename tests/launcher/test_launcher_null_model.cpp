// Every model operation accepts a null model and answers its neutral value.
#include <gtest/gtest.h>

#include <string>

#include "launcher/launcher_model.h"

namespace {

// Actions on a null model must simply return (the sanitized run catches any dereference).
void run_actions_on_null_model() {
  // Nothing is asserted in this function: a call passes by coming back. The order of the calls is
  // free, because there is no model in which one call could leave state for the next. The pointer
  // is non-const because these operations change a model.
  LauncherModel *m = nullptr;
  // The second argument is null as well, so the call has to return without reading or writing
  // through either pointer.
  launcher_model_commit(m, nullptr);
  launcher_model_set_view(m, 1);
  launcher_model_open_config(m, 1);
  launcher_model_request_restore_defaults(m);
  launcher_model_restore_defaults(m);
  launcher_model_cancel_restore_defaults(m);
  launcher_model_cycle_scale(m);
  launcher_model_set_scale(m, 2);
  launcher_model_set_fullscreen(m, 1);
  launcher_model_toggle_filter(m);
  launcher_model_cycle_scaling_filter(m);
  launcher_model_toggle_affine_filter(m);
  launcher_model_toggle_frame_blend(m);
  launcher_model_set_run_ahead(m, 1);
  launcher_model_toggle_widescreen(m);
  launcher_model_toggle_adaptive_view(m);
  launcher_model_cycle_view_mode(m);
  launcher_model_cycle_aspect(m);
  launcher_model_cycle_display_layout(m);
  launcher_model_volume_delta(m, 1);
  // The string is real, so the model is the only null here. With a null string too, an early
  // return on the string could hide a missing check on the model.
  launcher_model_set_renderer_id(m, "x");
  launcher_model_set_renderer(m, 1);
  launcher_model_toggle_renderer(m);
  launcher_model_apply_renderer_settings(m);
  launcher_model_set_vsync(m, 1);
  launcher_model_cycle_vsync(m);
  launcher_model_toggle_vsync(m);
  launcher_model_cycle_supersampling(m);
  launcher_model_toggle_automatic_quality(m);
  launcher_model_set_internal_resolution(m, 0);
  launcher_model_apply_internal_resolution_settings(m);
  launcher_model_cycle_aa(m);
  launcher_model_cycle_fmv_filter(m);
  launcher_model_set_shader_path(m, "x");
  launcher_model_clear_shader_path(m);
  launcher_model_set_screen_kind(m, 1);
  launcher_model_toggle_scanlines(m);
  launcher_model_set_scanline_strength_pct(m, 5);
  launcher_model_toggle_frame_interp(m);
  launcher_model_cycle_interp_fps(m);
  launcher_model_toggle_spu_hq(m);
  launcher_model_toggle_rewind_enabled(m);
  launcher_model_cycle_rewind_depth(m);
  launcher_model_cycle_rewind_interval(m);
  launcher_model_toggle_skip_fmv(m);
  launcher_model_cycle_language(m);
  launcher_model_toggle_zapper_mouse(m);
  launcher_model_toggle_zapper_crosshair(m);
  launcher_model_toggle_record_replay(m);
  // A count of 3 goes with a null array, so looping over the entries before testing the model
  // would read through the array pointer.
  launcher_model_set_start_entries(m, nullptr, 3, nullptr);
  launcher_model_start_sync(m);
  launcher_model_set_player_tab(m, 1);
  launcher_model_set_card_tab(m, 1);
  launcher_model_toggle_multitap(m);
  launcher_model_toggle_multitap_analog(m);
  launcher_model_toggle_virtual_stylus(m);
  launcher_model_set_source(m, 0, 1, 0, "n", "g");
  launcher_model_set_primary_source(m, 1, 0, "n", "g");
  // Index 0 is the lowest one, so a range check on the index cannot be what ends the call early.
  launcher_model_cycle_player_src(m, 0);
  launcher_model_set_pad_mode(m, 0, 1);
  launcher_model_deadzone_delta(m, 0, 5);
  launcher_model_set_deadzone(m, 0, 5);
  launcher_model_set_mouse_pair_port(m, 2);
  launcher_model_set_mouse_source(m, 1);
  launcher_model_set_mouse_sensitivity(m, 0.2f);
  launcher_model_toggle_mouse_invert_x(m);
  launcher_model_toggle_mouse_invert_y(m);
  launcher_model_set_mouse_bind(m, 0, 1);
  launcher_model_set_gyro_sensitivity(m, 1.0f);
  launcher_model_request_skip_toggle(m);
  launcher_model_skip_confirm(m);
  launcher_model_skip_cancel(m);
  launcher_model_begin_capture(m, 0);
  launcher_model_begin_capture_slot(m, 0, 1);
  launcher_model_begin_pad_capture(m, 0);
  launcher_model_begin_map_all(m);
  launcher_model_map_all_advance(m);
  launcher_model_begin_assist_capture(m, 0, 0);
  // No capture is in progress here, and the captured key still has to be dropped quietly.
  launcher_model_set_captured_key(m, 4);
  launcher_model_set_captured_pad(m, 4);
  launcher_model_cancel_capture(m);
  launcher_model_begin_hk_capture(m, 0);
  launcher_model_cancel_hk_capture(m);
  launcher_model_begin_camera_capture(m, 0);
  launcher_model_cancel_camera_capture(m);
  launcher_model_reset_player_bindings(m, 0);
  launcher_model_reset_assist_bindings(m);
}

// Actions run first and queries second. The answers below therefore also show that the values
// passed to the setters were not kept anywhere outside a model.
TEST(LauncherNullModel, ActionsReturnAndQueriesAnswerNeutralValues) {
  run_actions_on_null_model();
  // Plain queries take this const pointer. Operations that change the model and also return a
  // value need the mutable one below.
  const LauncherModel *m = nullptr;
  LauncherModel *w = nullptr;
  // The whole list is built before the first comparison, so a crash in one call shows up here and
  // not as a failed expectation. launcher_model_normalize_texture_filter is handed 3 and must
  // still answer 0, so its argument may not simply pass through.
  const int zeros[] = {
      launcher_model_can_restore_defaults(m),
      launcher_model_cycle_fullscreen(w),
      launcher_model_toggle_fullscreen(w),
      launcher_model_aspect_offered(m, 0),
      launcher_model_ws_cells_delta(w, 1),
      launcher_model_cycle_freq(w),
      launcher_model_cycle_window_size(w),
      launcher_model_renderer_count(m),
      launcher_model_renderer_offered(m),
      launcher_model_render_pipeline_offered(m),
      launcher_model_render_pipeline_children_enabled(m),
      launcher_model_internal_resolution_offered(m),
      launcher_model_internal_resolution_count(m),
      launcher_model_normalize_texture_filter(m, 3),
      launcher_model_toggle_texture_filter(w),
      launcher_model_cycle_screen_kind(w),
      launcher_model_toggle_turbo_loads(w),
      launcher_model_cycle_deadzone_pct(w),
      launcher_model_record_replay_available(m),
      launcher_model_start_from_available(m),
      launcher_model_start_count(m),
      launcher_model_start_handover(m, nullptr, nullptr),
      launcher_model_player_tabs(m),
      launcher_model_player_tab(m),
      launcher_model_dashboard_tabbed(m),
      launcher_model_card_tabs(m),
      launcher_model_card_tab(m),
      launcher_model_multitap_available(m),
      launcher_model_multitap_enabled(m),
      launcher_model_multitap_analog_available(m),
      launcher_model_multitap_analog_enabled(m),
      launcher_model_virtual_stylus_available(m),
      launcher_model_virtual_stylus_enabled(m),
      launcher_model_negcon_mode_available(m),
      launcher_model_mouse_source_available(m),
      launcher_model_guncon_source_available(m),
      launcher_model_mouse_pair_available(m),
      launcher_model_mouse_pair_port(m),
      launcher_model_assist_pad_button_capture_binding(m, 0, 1),
  };
  // The index in the message is the only clue to the failing call. It counts from 0 in the list
  // above: 3 is launcher_model_aspect_offered and 7 is launcher_model_renderer_count. EXPECT lets
  // the loop go on, so one run reports every wrong entry.
  for (size_t i = 0; i < sizeof zeros / sizeof zeros[0]; i++) EXPECT_EQ(zeros[i], 0) << i;
  // Answers that name a position or a port use -1 for "none", because 0 would name a real one.
  const int minus_ones[] = {launcher_model_internal_resolution_index(m), launcher_model_start_selected(m),
                            launcher_model_controller_port(m, 5), launcher_model_mouse_pair_pad_seat(m)};
  for (int v : minus_ones) EXPECT_EQ(v, -1);
  // From here the neutral value is a usable default instead of zero. Each call has its own
  // fallback, so changing one in the model means changing its number here as well.
  EXPECT_EQ(launcher_model_visible_player_count(m), 1);
  EXPECT_EQ(launcher_model_netplay_room_max_players(m, 0), 2);
  EXPECT_EQ(launcher_model_active_button_count(m, 0), 12);
  EXPECT_EQ(launcher_model_screen_kind_count(m), 4);
  // The setter was called with 5 earlier and the answer is still 50, the fallback used without a
  // model.
  EXPECT_EQ(launcher_model_scanline_strength_pct(m), 50);
  // These four queries answer a null pointer for "nothing there", so a caller must test the result
  // before using it. The label queries further down answer an empty string instead.
  EXPECT_EQ(launcher_model_start_entry(m, 0), nullptr);
  EXPECT_EQ(launcher_model_fixed_controller(m, 0), nullptr);
  EXPECT_EQ(launcher_model_record_replay_tooltip(m), nullptr);
  EXPECT_EQ(launcher_model_vsync_forced_off_by(m), nullptr);
  // A caller can print or compare these strings without a null test, which is why they are checked
  // apart from the pointer answers above.
  const char *empties[] = {
      launcher_model_rom_path(m),
      launcher_model_effective_rom_path(m),
      launcher_model_user_dir(m),
      launcher_model_fullscreen_label(m),
      launcher_model_scaling_filter_label(m),
      launcher_model_aspect_label(m),
      launcher_model_display_layout_label(m),
      launcher_model_ws_cells_label(m),
      launcher_model_window_size_label(m),
      launcher_model_renderer_id(m),
      launcher_model_renderer_label_at(m, 0),
      launcher_model_renderer_label(m),
      launcher_model_renderer_note(m),
      launcher_model_supersampling_label(m),
      launcher_model_internal_resolution_label_at(m, 0),
      launcher_model_internal_resolution_label(m),
      launcher_model_internal_resolution_note(m),
      launcher_model_aa_label(m),
      launcher_model_texture_filter_label(m),
      launcher_model_fmv_filter_label(m),
      launcher_model_screen_kind_label(m),
      launcher_model_interp_fps_label(m),
      launcher_model_rewind_depth_label(m),
      launcher_model_rewind_interval_label(m),
      launcher_model_language_label(m),
      launcher_model_deadzone_pct_label(m),
      launcher_model_scale_label(m),
      launcher_model_freq_label(m),
  };
  // EXPECT_STREQ treats a null pointer and an empty string as different, so a query that starts
  // returning null fails here.
  for (size_t i = 0; i < sizeof empties / sizeof empties[0]; i++) EXPECT_STREQ(empties[i], "") << i;
  // Some labels describe a default state even without a model, so they are not in the list of
  // empty strings.
  EXPECT_STREQ(launcher_model_vsync_label(m), "On");
  EXPECT_STREQ(launcher_model_view_mode_label(m), "Native");
  EXPECT_STREQ(launcher_model_player_src_label(m, 0), "None");
  // The name of a given kind does not depend on a model, while launcher_model_screen_kind_label
  // asks for the current choice and is empty without one.
  EXPECT_STREQ(launcher_model_screen_kind_name(m, 1), "CRT");
}

}  // namespace
