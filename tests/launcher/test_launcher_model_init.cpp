// The launcher model record: init on the NES description and its variants, commit,
// views, restoring defaults and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher_fixture.h"

using namespace launcher_test;

namespace {

// The settings record compared field by field: it has padding, whose bytes a copy need not
// keep. Arrays and the launch record have none and are compared as bytes.
static_assert(sizeof(LauncherHostSettings) == 11248, "a field added to the record is compared here too");
// Holds only for a type whose equal values always have equal bytes. If padding or a floating-point
// field were added to the launch record, the build would stop here instead of memcmp giving false
// differences.
static_assert(std::has_unique_object_representations_v<VorelLauncherCNetplayLaunch>);
// Uses EXPECT rather than ASSERT, so one run reports every field that differs, each by its name.
// Plain numbers are compared by value and arrays by their bytes. A new field needs its own line
// here; the size assertion above stops the build as a reminder.
void expect_same_settings(const LauncherHostSettings &a, const LauncherHostSettings &b) {
  EXPECT_EQ(a.output_method, b.output_method) << "output_method";
  EXPECT_EQ(a.window_scale, b.window_scale) << "window_scale";
  EXPECT_EQ(a.fullscreen, b.fullscreen) << "fullscreen";
  EXPECT_EQ(a.ignore_aspect, b.ignore_aspect) << "ignore_aspect";
  EXPECT_EQ(a.linear_filter, b.linear_filter) << "linear_filter";
  EXPECT_EQ(a.widescreen, b.widescreen) << "widescreen";
  EXPECT_EQ(a.audio_enabled, b.audio_enabled) << "audio_enabled";
  EXPECT_EQ(a.audio_rate, b.audio_rate) << "audio_rate";
  EXPECT_EQ(a.volume, b.volume) << "volume";
  EXPECT_EQ(memcmp(&a.source_kind, &b.source_kind, sizeof a.source_kind), 0) << "source_kind";
  EXPECT_EQ(memcmp(&a.deadzone, &b.deadzone, sizeof a.deadzone), 0) << "deadzone";
  EXPECT_EQ(a.skip_launcher, b.skip_launcher) << "skip_launcher";
  EXPECT_EQ(a.msu1_enabled, b.msu1_enabled) << "msu1_enabled";
  EXPECT_EQ(memcmp(&a.msu1_dir, &b.msu1_dir, sizeof a.msu1_dir), 0) << "msu1_dir";
  EXPECT_EQ(memcmp(&a.pad_mode, &b.pad_mode, sizeof a.pad_mode), 0) << "pad_mode";
  EXPECT_EQ(a.aspect, b.aspect) << "aspect";
  EXPECT_EQ(a.window_width, b.window_width) << "window_width";
  EXPECT_EQ(a.renderer_index, b.renderer_index) << "renderer_index";
  EXPECT_EQ(a.supersampling, b.supersampling) << "supersampling";
  EXPECT_EQ(a.anti_aliasing, b.anti_aliasing) << "anti_aliasing";
  EXPECT_EQ(a.texture_filter, b.texture_filter) << "texture_filter";
  EXPECT_EQ(a.screen_kind, b.screen_kind) << "screen_kind";
  EXPECT_EQ(a.frame_interp, b.frame_interp) << "frame_interp";
  EXPECT_EQ(a.interp_fps, b.interp_fps) << "interp_fps";
  EXPECT_EQ(a.spu_hq, b.spu_hq) << "spu_hq";
  EXPECT_EQ(a.skip_fmv, b.skip_fmv) << "skip_fmv";
  EXPECT_EQ(a.turbo_loads, b.turbo_loads) << "turbo_loads";
  EXPECT_EQ(a.language, b.language) << "language";
  EXPECT_EQ(memcmp(&a.bios_path, &b.bios_path, sizeof a.bios_path), 0) << "bios_path";
  EXPECT_EQ(memcmp(&a.memcard_path, &b.memcard_path, sizeof a.memcard_path), 0) << "memcard_path";
  EXPECT_EQ(memcmp(&a.memcard_enabled, &b.memcard_enabled, sizeof a.memcard_enabled), 0) << "memcard_enabled";
  EXPECT_EQ(memcmp(&a.host_card_enabled, &b.host_card_enabled, sizeof a.host_card_enabled), 0) << "host_card_enabled";
  EXPECT_EQ(memcmp(&a.audio_device, &b.audio_device, sizeof a.audio_device), 0) << "audio_device";
  EXPECT_EQ(memcmp(&a.tpak_rom_path, &b.tpak_rom_path, sizeof a.tpak_rom_path), 0) << "tpak_rom_path";
  EXPECT_EQ(memcmp(&a.tpak_save_path, &b.tpak_save_path, sizeof a.tpak_save_path), 0) << "tpak_save_path";
  EXPECT_EQ(memcmp(&a.tpak_state, &b.tpak_state, sizeof a.tpak_state), 0) << "tpak_state";
  EXPECT_EQ(a.pointer_source, b.pointer_source) << "pointer_source";
  // Compared exactly, without a tolerance, because the tests expect an untouched copy and not a
  // recomputed value. A NaN would never compare equal, even to itself.
  EXPECT_EQ(a.mouse_sensitivity, b.mouse_sensitivity) << "mouse_sensitivity";
  EXPECT_EQ(a.mouse_invert_x, b.mouse_invert_x) << "mouse_invert_x";
  EXPECT_EQ(a.mouse_invert_y, b.mouse_invert_y) << "mouse_invert_y";
  EXPECT_EQ(memcmp(&a.mouse_binds, &b.mouse_binds, sizeof a.mouse_binds), 0) << "mouse_binds";
  EXPECT_EQ(a.integer_scale, b.integer_scale) << "integer_scale";
  EXPECT_EQ(a.hdpack_enabled, b.hdpack_enabled) << "hdpack_enabled";
  EXPECT_EQ(memcmp(&a.hdpack_dir, &b.hdpack_dir, sizeof a.hdpack_dir), 0) << "hdpack_dir";
  EXPECT_EQ(a.ws_cells, b.ws_cells) << "ws_cells";
  EXPECT_EQ(a.adaptive_view, b.adaptive_view) << "adaptive_view";
  // The whole array is compared, so bytes after the terminator count as well: two names that read
  // the same but have different leftovers behind them are reported as different.
  EXPECT_EQ(memcmp(&a.netplay_name, &b.netplay_name, sizeof a.netplay_name), 0) << "netplay_name";
  EXPECT_EQ(memcmp(&a.launch_record, &b.launch_record, sizeof a.launch_record), 0) << "launch_record";
  EXPECT_EQ(memcmp(&a.source_pad_guid, &b.source_pad_guid, sizeof a.source_pad_guid), 0) << "source_pad_guid";
  EXPECT_EQ(a.gyro_sensitivity, b.gyro_sensitivity) << "gyro_sensitivity";
  EXPECT_EQ(a.sharp_filter, b.sharp_filter) << "sharp_filter";
  EXPECT_EQ(a.affine_filter, b.affine_filter) << "affine_filter";
  EXPECT_EQ(memcmp(&a.solar_zip, &b.solar_zip, sizeof a.solar_zip), 0) << "solar_zip";
  EXPECT_EQ(memcmp(&a.solar_country, &b.solar_country, sizeof a.solar_country), 0) << "solar_country";
  EXPECT_EQ(a.solar_source, b.solar_source) << "solar_source";
  EXPECT_EQ(a.solar_manual_step, b.solar_manual_step) << "solar_manual_step";
  EXPECT_EQ(a.solar_full_sun, b.solar_full_sun) << "solar_full_sun";
  EXPECT_EQ(a.display_layout, b.display_layout) << "display_layout";
  EXPECT_EQ(a.multitap, b.multitap) << "multitap";
  EXPECT_EQ(a.multitap_analog, b.multitap_analog) << "multitap_analog";
  EXPECT_EQ(memcmp(&a.host_key_bindings, &b.host_key_bindings, sizeof a.host_key_bindings), 0) << "host_key_bindings";
  EXPECT_EQ(memcmp(&a.host_pad_bindings, &b.host_pad_bindings, sizeof a.host_pad_bindings), 0) << "host_pad_bindings";
  EXPECT_EQ(a.visible_players, b.visible_players) << "visible_players";
  EXPECT_EQ(memcmp(&a.assist_keys, &b.assist_keys, sizeof a.assist_keys), 0) << "assist_keys";
  EXPECT_EQ(memcmp(&a.assist_pads, &b.assist_pads, sizeof a.assist_pads), 0) << "assist_pads";
  EXPECT_EQ(memcmp(&a.online_name, &b.online_name, sizeof a.online_name), 0) << "online_name";
  EXPECT_EQ(a.rewind_depth, b.rewind_depth) << "rewind_depth";
  EXPECT_EQ(a.rewind_interval, b.rewind_interval) << "rewind_interval";
  EXPECT_EQ(memcmp(&a.shader_path, &b.shader_path, sizeof a.shader_path), 0) << "shader_path";
  EXPECT_EQ(a.fmv_filter, b.fmv_filter) << "fmv_filter";
  EXPECT_EQ(a.vsync, b.vsync) << "vsync";
  EXPECT_EQ(a.rom_patch_enabled, b.rom_patch_enabled) << "rom_patch_enabled";
  EXPECT_EQ(memcmp(&a.rom_patch_path, &b.rom_patch_path, sizeof a.rom_patch_path), 0) << "rom_patch_path";
  EXPECT_EQ(memcmp(&a.rom_patch_source, &b.rom_patch_source, sizeof a.rom_patch_source), 0) << "rom_patch_source";
  EXPECT_EQ(memcmp(&a.rom_patch_sha1, &b.rom_patch_sha1, sizeof a.rom_patch_sha1), 0) << "rom_patch_sha1";
  EXPECT_EQ(memcmp(&a.rom_patch_crc, &b.rom_patch_crc, sizeof a.rom_patch_crc), 0) << "rom_patch_crc";
  EXPECT_EQ(a.rewind_enabled, b.rewind_enabled) << "rewind_enabled";
  EXPECT_EQ(a.disc_number, b.disc_number) << "disc_number";
  EXPECT_EQ(a.virtual_stylus, b.virtual_stylus) << "virtual_stylus";
  EXPECT_EQ(a.frame_blend, b.frame_blend) << "frame_blend";
  EXPECT_EQ(a.run_ahead, b.run_ahead) << "run_ahead";
  EXPECT_EQ(memcmp(&a.renderer_id, &b.renderer_id, sizeof a.renderer_id), 0) << "renderer_id";
  EXPECT_EQ(memcmp(&a.source_pad_slot, &b.source_pad_slot, sizeof a.source_pad_slot), 0) << "source_pad_slot";
  EXPECT_EQ(a.scanlines, b.scanlines) << "scanlines";
  EXPECT_EQ(a.scanline_strength, b.scanline_strength) << "scanline_strength";
  EXPECT_EQ(a.lobby_title_index, b.lobby_title_index) << "lobby_title_index";
  EXPECT_EQ(a.internal_resolution, b.internal_resolution) << "internal_resolution";
  EXPECT_EQ(a.zapper_mouse_setting, b.zapper_mouse_setting) << "zapper_mouse_setting";
  EXPECT_EQ(a.zapper_crosshair_setting, b.zapper_crosshair_setting) << "zapper_crosshair_setting";
  EXPECT_EQ(a.render_pipeline, b.render_pipeline) << "render_pipeline";
  EXPECT_EQ(memcmp(&a.render_pipeline_opts, &b.render_pipeline_opts, sizeof a.render_pipeline_opts), 0)
      << "render_pipeline_opts";
  EXPECT_EQ(a.controller_option, b.controller_option) << "controller_option";
  EXPECT_EQ(a.automatic_quality, b.automatic_quality) << "automatic_quality";
  EXPECT_EQ(a.record_replay, b.record_replay) << "record_replay";
}

// Lives as long as the process, so a test clears it before the calls it wants to see.
std::vector<int> g_visibility_calls;
// The callback receives nothing but the visibility value, no context pointer, so the calls have to
// be collected in a global.
void record_visibility(int visible) { g_visibility_calls.push_back(visible); }

// The baseline for this file: it pins what init makes of the unchanged fixture. The Variants test
// below starts from the same description and settings and changes a few values per row.
TEST(LauncherModelInit, NesDescription) {
  NesGame nes;
  LauncherHostSettings s = nes_settings();
  auto m = init_model(&s, &nes.info);

  EXPECT_STREQ(m->title, "Zorvan 4");
  EXPECT_STREQ(m->subtitle, "");
  EXPECT_STREQ(m->media_word, "ROM");
  // Compared by address: the model points at the shared profile table entry and does not hold a
  // copy of it.
  EXPECT_EQ(m->system_profile, &kSystemProfileNes);
  EXPECT_EQ(m->players, 2);
  EXPECT_STREQ(m->user_dir, "/home/player/.zorvan4/");
  EXPECT_EQ(m->interp_rate_rows, 6);  // refresh rate unknown
  EXPECT_TRUE(m->lobby_available);
  // The model keeps a pointer into the fixture, so the NesGame must outlive the model. The tests
  // declare it first, which means that it is destroyed last.
  EXPECT_EQ(m->netplay_callbacks, &nes.netplay.table);
  EXPECT_EQ(m->zapper_offered, 0);
  EXPECT_EQ(m->host_owns_bindings, 1);
  EXPECT_EQ(m->view, 0);
  EXPECT_EQ(m->action, 0);
  EXPECT_EQ(m->disc_selected, -1);
  EXPECT_EQ(m->assist_count, 10);
  EXPECT_EQ(m->assist_chord_slot, -1);
  // One array holds both kinds of default: keys start at slot 0 and pads at slot 16, so the pad
  // default of assist 9 is found in slot 25.
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(m->assist_defaults[i], kNesAssistKeys[i]);
    EXPECT_EQ(m->assist_defaults[16 + i], kNesAssistPads[i]);
  }
  // Settings kept and normalised.
  EXPECT_EQ(m->settings.rewind_depth, 100);
  EXPECT_EQ(m->settings.rewind_interval, 30);
  // The two filters exclude each other. OutOfRangeSettingsNormalise shows the opposite outcome,
  // where linear filtering is set and switches sharp off.
  EXPECT_EQ(m->settings.sharp_filter, 1);
  EXPECT_EQ(m->settings.linear_filter, 0);
  EXPECT_EQ(m->settings.vsync, 1);
  EXPECT_EQ(m->settings.window_scale, 3);
  // Read as unsigned char, the type through which the bytes of any object may be inspected. Init
  // is expected to leave no byte of an earlier launch in the record.
  const auto *launch = reinterpret_cast<const unsigned char *>(&m->settings.launch_record);
  EXPECT_TRUE(std::all_of(launch, launch + sizeof m->settings.launch_record, [](unsigned char b) { return b == 0; }));
  // Defaults copied as given.
  EXPECT_TRUE(m->defaults_available);
  // The values are not brought into range at this stage. That happens on restoring, as the restore
  // test shows with a default rewind interval of 7 that becomes 15.
  expect_same_settings(m->defaults, nes.defaults);
  // Online pages: the lobby's player name is taken when the settings hold none.
  EXPECT_STREQ(m->settings.netplay_name, "Alice");
  EXPECT_STREQ(m->online.player_name, "Alice");
  EXPECT_STREQ(m->online.lobby_title, "Alice's Lobby");
  EXPECT_STREQ(m->online.server_url, "wss://lobby.example/ws");
  EXPECT_STREQ(m->online.host_port, "7777");
  EXPECT_STREQ(m->online.direct_port, "7777");
  EXPECT_STREQ(m->online.status, "Detecting...");
  EXPECT_STREQ(m->online.direct_address, "127.0.0.1");
  EXPECT_EQ(m->online.lobby_selected, -1);
  EXPECT_EQ(m->online.input_delay, 6);
  EXPECT_EQ(m->online.input_delay_b, 10);
  EXPECT_EQ(m->online.rollback, 1);
  EXPECT_EQ(m->online.seat_count, 2);
  EXPECT_EQ(nes.netplay.max_slots_lan_arg, 0);
  // Binding display rows of player 1.
  const char *keys[8] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A"};
  // The first index is the player and the second the button, in the order of the keys array. Each
  // button has a main and an alternative binding for both keyboard and pad, and an empty one reads
  // "(unbound)" and not "".
  for (int b = 0; b < 8; b++) {
    EXPECT_STREQ(m->key_labels[0][b], keys[b]);
    EXPECT_STREQ(m->alt_key_labels[0][b], "(unbound)");
    EXPECT_STREQ(m->pad_labels[0][b], "(unbound)");
    EXPECT_STREQ(m->alt_pad_labels[0][b], "(unbound)");
  }
  EXPECT_STREQ(m->key_labels[0][8], "");  // the NES pad has eight buttons
  EXPECT_STREQ(m->hotkey_labels[0], "");
}

// One row of the Variants table. setup edits a fresh fixture and fresh settings before init sees
// them, and check reads the finished model through a const reference.
struct InitCase {
  const char *name;
  std::function<void(NesGame &, LauncherHostSettings &)> setup;
  std::function<void(const LauncherModel &)> check;
};

// Each row differs from the NES baseline in just the values its setup touches, so a failing row
// points at the rule that its name describes.
TEST(LauncherModelInit, Variants) {
  const InitCase cases[] = {
      {"players 0 means 2", [](NesGame &g, LauncherHostSettings &) { g.info.players = 0; },
       [](const LauncherModel &m) { EXPECT_EQ(m.players, 2); }},
      {"players 12 limited by the NES profile", [](NesGame &g, LauncherHostSettings &) { g.info.players = 12; },
       [](const LauncherModel &m) { EXPECT_EQ(m.players, 4); }},
      {"players 12 on the SNES row",
       [](NesGame &g, LauncherHostSettings &) {
         g.info.players = 12;
         // The system name selects the profile, and the profile sets the limit: the same 12
         // players give 4 under the NES profile and 8 here.
         g.info.system_name = "SUPER NINTENDO";
       },
       [](const LauncherModel &m) { EXPECT_EQ(m.players, 8); }},
      {"negative players", [](NesGame &g, LauncherHostSettings &) { g.info.players = -5; },
       [](const LauncherModel &m) { EXPECT_EQ(m.players, 1); }},
      {"rewind interval 7", [](NesGame &, LauncherHostSettings &s) { s.rewind_interval = 7; },
       [](const LauncherModel &m) { EXPECT_EQ(m.settings.rewind_interval, 15); }},
      {"rewind depth 75", [](NesGame &, LauncherHostSettings &s) { s.rewind_depth = 75; },
       [](const LauncherModel &m) { EXPECT_EQ(m.settings.rewind_depth, 50); }},
      {"refresh 60 Hz", [](NesGame &g, LauncherHostSettings &) { g.info.display_refresh_hz = 60; },
       [](const LauncherModel &m) { EXPECT_EQ(m.interp_rate_rows, 1); }},
      {"refresh 144 Hz", [](NesGame &g, LauncherHostSettings &) { g.info.display_refresh_hz = 144; },
       [](const LauncherModel &m) { EXPECT_EQ(m.interp_rate_rows, 4); }},
      {"refresh 360 Hz", [](NesGame &g, LauncherHostSettings &) { g.info.display_refresh_hz = 360; },
       [](const LauncherModel &m) { EXPECT_EQ(m.interp_rate_rows, 7); }},
      {"refresh unknown", [](NesGame &g, LauncherHostSettings &) { g.info.display_refresh_hz = -1; },
       [](const LauncherModel &m) { EXPECT_EQ(m.interp_rate_rows, 6); }},
      {"settings path with a backslash",
       [](NesGame &g, LauncherHostSettings &) { g.info.settings_path = "C:\\games\\z4\\config.ini"; },
       [](const LauncherModel &m) { EXPECT_STREQ(m.user_dir, "C:\\games\\z4\\"); }},
      {"no settings path", [](NesGame &g, LauncherHostSettings &) { g.info.settings_path = nullptr; },
       [](const LauncherModel &m) { EXPECT_STREQ(m.user_dir, ""); }},
      {"a settings folder of 600 bytes does not fit",
       [](NesGame &g, LauncherHostSettings &) {
         // Static because the description stores a bare pointer that is read after this lambda has
         // returned. The folder with both slashes is 602 bytes long, and the model is expected to
         // leave the path empty rather than cut it short, since a shortened path would name
         // another folder.
         static std::string longp = "/" + std::string(600, 'd') + "/config.ini";
         g.info.settings_path = longp.c_str();
       },
       [](const LauncherModel &m) { EXPECT_STREQ(m.user_dir, ""); }},
      {"the settings' own player name wins", [](NesGame &, LauncherHostSettings &s) { strcpy(s.netplay_name, "Bob"); },
       [](const LauncherModel &m) {
         EXPECT_STREQ(m.settings.netplay_name, "Bob");
         EXPECT_STREQ(m.online.lobby_title, "Bob's Lobby");
       }},
      {"lobby not running: callbacks do not count",
       [](NesGame &g, LauncherHostSettings &) { g.info.lobby_available = 0; },
       [](const LauncherModel &m) {
         // The fixture still supplies its callback table, but with the lobby off the model must
         // not point at it, and so no player name or lobby title is derived from it either.
         EXPECT_FALSE(m.lobby_available);
         EXPECT_EQ(m.netplay_callbacks, nullptr);
         EXPECT_STREQ(m.settings.netplay_name, "");
         EXPECT_STREQ(m.online.lobby_title, "");
       }},
      {"room size from the lobby is capped at 8",
       [](NesGame &g, LauncherHostSettings &) { g.netplay.max_slots_answer = 12; },
       [](const LauncherModel &m) { EXPECT_EQ(m.online.seat_count, 8); }},
      {"rollback default for the room's seats",
       [](NesGame &g, LauncherHostSettings &) { g.netplay.default_rollback_answer = 0; },
       [](const LauncherModel &m) { EXPECT_EQ(m.online.rollback, 0); }},
      {"assist chord slot 3 of 10", [](NesGame &g, LauncherHostSettings &) { g.info.assist_chord_slot = 3; },
       [](const LauncherModel &m) { EXPECT_EQ(m.assist_chord_slot, 2); }},
      {"assist chord slot past the count", [](NesGame &g, LauncherHostSettings &) { g.info.assist_chord_slot = 11; },
       [](const LauncherModel &m) { EXPECT_EQ(m.assist_chord_slot, -1); }},
      {"unset assist bindings take the defaults",
       [](NesGame &, LauncherHostSettings &s) {
         // Zero stands for an unset binding, and it is replaced slot by slot: key slot 2 and pad
         // slot 0 take their own defaults.
         s.assist_keys[2] = 0;
         s.assist_pads[0] = 0;
       },
       [](const LauncherModel &m) {
         EXPECT_EQ(m.settings.assist_keys[2], kNesAssistKeys[2]);
         EXPECT_EQ(m.settings.assist_pads[0], kNesAssistPads[0]);
       }},
      {"no default arrays: the current bindings are the defaults",
       [](NesGame &g, LauncherHostSettings &s) {
         g.info.assist_default_keys = nullptr;
         // Slot 15 lies beyond the ten assists of this description, so the check shows that the
         // current bindings are taken over for the whole key half and not just for the counted
         // slots.
         s.assist_keys[15] = 99;
       },
       [](const LauncherModel &m) {
         EXPECT_EQ(m.assist_defaults[15], 99);
         EXPECT_EQ(m.assist_defaults[16], kNesAssistPads[0]);
       }},
      {"replay recording not offered", [](NesGame &, LauncherHostSettings &s) { s.record_replay = 1; },
       [](const LauncherModel &m) { EXPECT_EQ(m.settings.record_replay, 0); }},
      {"replay recording offered",
       [](NesGame &g, LauncherHostSettings &s) {
         g.info.replay_recording_offered = 1;
         s.record_replay = 1;
       },
       [](const LauncherModel &m) { EXPECT_EQ(m.settings.record_replay, 1); }},
      {"replay recording locked in game",
       [](NesGame &g, LauncherHostSettings &s) {
         g.info.replay_recording_offered = 1;
         // The stored choice and the offer are both on, as in the row before. Being in game is the
         // one difference, and it turns the result to 0.
         g.info.in_game = 1;
         s.record_replay = 1;
       },
       [](const LauncherModel &m) { EXPECT_EQ(m.settings.record_replay, 0); }},
      {"visible players within the description's range",
       [](NesGame &g, LauncherHostSettings &s) {
         g.info.min_visible_players = 1;
         g.info.max_visible_players = 4;
         // The range is 1 to 4, so a stored 7 comes down to 4.
         s.visible_players = 7;
       },
       [](const LauncherModel &m) { EXPECT_EQ(m.settings.visible_players, 4); }},
      {"visible players unset gives the minimum",
       [](NesGame &g, LauncherHostSettings &s) {
         // The row sets a minimum and no maximum. The model is expected to report 3 for the
         // maximum too, which leaves 3 as the single permitted value, and the unset 0 becomes 3.
         g.info.min_visible_players = 3;
         s.visible_players = 0;
       },
       [](const LauncherModel &m) {
         EXPECT_EQ(m.max_visible_players, 3);
         EXPECT_EQ(m.settings.visible_players, 3);
       }},
      {"adaptive view not offered", [](NesGame &, LauncherHostSettings &s) { s.adaptive_view = 5; },
       [](const LauncherModel &m) { EXPECT_EQ(m.settings.adaptive_view, 0); }},
      {"adaptive view offered",
       [](NesGame &g, LauncherHostSettings &s) {
         g.info.adaptive_view_offered = 1;
         // Any nonzero choice should read as plain on, so 5 becomes 1. In the row above the same 5
         // becomes 0 because the view is not offered.
         s.adaptive_view = 5;
       },
       [](const LauncherModel &m) { EXPECT_EQ(m.settings.adaptive_view, 1); }},
      {"host card switches",
       [](NesGame &, LauncherHostSettings &s) {
         // Three-way storage: a negative value means off and zero means never set, which reads as
         // on. So -4 becomes 0 while 0 becomes 1.
         s.host_card_enabled[0] = -4;
         s.host_card_enabled[1] = 0;
       },
       [](const LauncherModel &m) {
         EXPECT_EQ(m.settings.host_card_enabled[0], 0);
         EXPECT_EQ(m.settings.host_card_enabled[1], 1);
       }},
      {"controller switch reduced to 0 or 1", [](NesGame &, LauncherHostSettings &s) { s.controller_option = 9; },
       [](const LauncherModel &m) { EXPECT_EQ(m.settings.controller_option, 1); }},
      {"Zapper offered with host bindings: 0 reads as on",
       [](NesGame &g, LauncherHostSettings &s) {
         g.info.zapper_offered = 1;
         // The same convention as the host card switches: zero is unset and reads as on, a
         // negative value is an explicit off.
         s.zapper_mouse_setting = 0;
         s.zapper_crosshair_setting = -1;
       },
       [](const LauncherModel &m) {
         EXPECT_EQ(m.zapper_mouse, 1);
         EXPECT_EQ(m.zapper_crosshair, 0);
       }},
      {"disc set counted while paths are suggested",
       [](NesGame &g, LauncherHostSettings &s) {
         // Static for the same reason as the long path: the description keeps a pointer to the
         // array after the lambda returns. The third entry has an empty path and is not counted,
         // which gives 2 discs. The stored number 9 matches none of the entries.
         static const LauncherDiscEntry discs[3] = {{1, "Disc 1", "a.cue"}, {2, "Disc 2", "b.cue"}, {3, "Disc 3", ""}};
         g.info.discs = discs;
         g.info.disc_count = 3;
         s.disc_number = 9;
       },
       [](const LauncherModel &m) {
         EXPECT_EQ(m.disc_count, 2);
         EXPECT_EQ(m.disc_selected, 1);
       }},
  };
  for (const InitCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so an edit made by one setup cannot reach the next row.
    NesGame nes;
    LauncherHostSettings s = nes_settings();
    // Must run before init_model: the rows test what init derives from the description, and later
    // edits would not be normalised.
    c.setup(nes, s);
    auto m = init_model(&s, &nes.info);
    c.check(*m);
  }
}

TEST(LauncherModelInit, SettingsPathWithoutSeparatorUsesTheCurrentFolder) {
  NesGame nes;
  nes.info.settings_path = "config.ini";
  auto m = init_model(nullptr, &nes.info);
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The separator is added only where it is missing. In the root folder getcwd already returns
  // "/", and a second slash would make the comparison fail.
  std::string want = std::string(cwd) + (cwd[strlen(cwd) - 1] == '/' ? "" : "/");
  EXPECT_EQ(std::string(m->user_dir), want);
}

TEST(LauncherModelInit, WithoutDescriptionOrSettings) {
  auto m = init_model(nullptr, nullptr);
  EXPECT_STREQ(m->title, "Unknown Game");
  EXPECT_STREQ(m->subtitle, "");
  EXPECT_STREQ(m->media_word, "ROM");
  EXPECT_EQ(m->players, 2);
  EXPECT_EQ(m->assist_chord_slot, -1);
  // Without a description there is no system name to look up, and the SNES profile serves as the
  // fallback, although the other tests work with the NES one.
  EXPECT_EQ(m->system_profile, &kSystemProfileSnes);
  EXPECT_FALSE(m->defaults_available);
  // With neither settings nor a description, the rewind values are expected to come out as usable
  // choices and not as zeros.
  EXPECT_EQ(m->settings.rewind_depth, 50);
  EXPECT_EQ(m->settings.rewind_interval, 15);
  EXPECT_STREQ(m->user_dir, "");
  launcher_model_init(nullptr, nullptr, nullptr, nullptr);  // a null model is ignored
}

TEST(LauncherModelInit, BadListsAndCountsNormalise) {
  NesGame nes;
  LauncherHostSettings s = nes_settings();
  // Twenty entries are supplied while the count below claims 100. The limit of 16 has to be
  // applied before the list is read, or reading would run past the end of the array.
  static const char *const titles[20] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j",
                                         "k", "l", "m", "n", "o", "p", "q", "r", "s", "t"};
  nes.info.lobby_titles = titles;
  nes.info.lobby_title_count = 100;
  nes.info.assist_count = 99;
  nes.info.pak_port_count = 9;
  // A null list with a positive count, repeated below for patterns, languages, view modes and
  // filters. The count must become 0, because code that loops up to the count would otherwise read
  // through the null pointer.
  nes.info.known_dumps = nullptr;
  nes.info.known_dump_count = 3;
  nes.info.rom_patterns = nullptr;
  nes.info.rom_pattern_count = 2;
  nes.info.languages = nullptr;
  nes.info.language_count = 5;
  nes.info.view_modes = nullptr;
  nes.info.view_mode_count = 4;
  nes.info.texture_filter_values = nullptr;
  nes.info.texture_filter_count = 2;
  // Too many columns fall back to 1 and are not cut to some largest value. The pad mode of 7 on
  // the next line comes out as 2.
  nes.info.assist_columns = 5000;
  nes.info.default_pad_mode = 7;
  // Beyond the limited count of 16 as well as the real list, so the first title is used.
  s.lobby_title_index = 40;
  auto m = init_model(&s, &nes.info);
  EXPECT_EQ(m->lobby_title_count, 16);
  EXPECT_EQ(m->settings.lobby_title_index, 0);
  EXPECT_EQ(m->assist_count, 16);
  EXPECT_EQ(m->pak_port_count, 4);
  EXPECT_EQ(m->known_dumps, nullptr);
  EXPECT_EQ(m->known_dump_count, 0);
  EXPECT_EQ(m->rom_pattern_count, 0);
  EXPECT_EQ(m->language_count, 0);
  EXPECT_EQ(m->view_mode_count, 0);
  EXPECT_EQ(m->texture_filter_count, 0);
  EXPECT_EQ(m->assist_columns, 1);
  EXPECT_EQ(m->default_pad_mode, 2);

  // Second pass with the opposite mistakes: a null title list with a positive count, and negative
  // counts. Each must end at 0, not at a negative number that later loops or size sums would
  // misread.
  nes.info.lobby_titles = nullptr;
  nes.info.lobby_title_count = 3;
  nes.info.pak_port_count = -2;
  nes.info.assist_count = -1;
  m = init_model(&s, &nes.info);
  EXPECT_EQ(m->lobby_title_count, 0);
  EXPECT_EQ(m->pak_port_count, 0);
  EXPECT_EQ(m->assist_count, 0);
}

// A saved lobby title index is kept only when it names one of the titles: one past the last
// (the count itself) and below the first fall back to the first.
TEST(LauncherModelInit, LobbyTitleIndexWithinTheTitles) {
  static const char *const titles[3] = {"a", "b", "c"};
  const struct {
    int32_t saved;
    int32_t kept;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {4, 0}, {-1, 0}, {INT32_MAX, 0}, {INT32_MIN, 0}};
  // The extreme 32-bit values are in the table so that a bounds check relying on arithmetic that
  // overflows would show up.
  for (const auto &c : cases) {
    NesGame nes;
    nes.info.lobby_titles = titles;
    nes.info.lobby_title_count = 3;
    LauncherHostSettings s = nes_settings();
    s.lobby_title_index = c.saved;
    auto m = init_model(&s, &nes.info);
    // Checked first, and fatal on failure, because the expected indexes mean something only if the
    // model really has three titles.
    ASSERT_EQ(m->lobby_title_count, 3);
    EXPECT_EQ(m->settings.lobby_title_index, c.kept) << c.saved;
  }
}

// Every setting here is given a value outside its choices. The expected results show that the
// rules differ: some values go to the nearest limit, others to a fixed choice or to one that
// depends on the description.
TEST(LauncherModelInit, OutOfRangeSettingsNormalise) {
  NesGame nes;
  LauncherHostSettings s = nes_settings();
  static const char *const renderers[3] = {"Vulkan", "OpenGL 3.3", "Software"};
  // Bit 1 of the mask is set, and the aspect expected in place of 99 is 1.
  nes.info.aspect_mask = 0x2;
  nes.info.vsync_offered = 1;
  nes.info.window_size_offered = 1;
  nes.info.deadzone_offered = 1;
  nes.info.renderer_offered = 1;
  nes.info.renderer_labels = renderers;
  nes.info.renderer_count = 3;
  s.aspect = 99;
  s.vsync = 9;
  // Not one of the offered widths; 960 is expected in its place.
  s.window_width = 1000;
  // Both sticks end at 45, from 47 as well as from 3. A value as far off as 3 is therefore not
  // merely rounded to a close neighbour.
  s.deadzone[0] = 47;
  s.deadzone[1] = 3;
  // Past the three labels. The replacement is found by searching the label texts, so it follows
  // the order of the list: here "OpenGL 3.3" stands at index 1, not at 0.
  s.renderer_index = 50;
  s.run_ahead = 9;
  // Any nonzero value counts as on and becomes 1. That in turn clears the sharp filter, which the
  // baseline settings end up with switched on.
  s.linear_filter = 4;
  auto m = init_model(&s, &nes.info);
  EXPECT_EQ(m->settings.aspect, 1);  // 16:9 offered and the value was above 1
  EXPECT_EQ(m->settings.vsync, 1);
  EXPECT_EQ(m->settings.window_width, 960);
  EXPECT_EQ(m->settings.deadzone[0], 45);
  EXPECT_EQ(m->settings.deadzone[1], 45);
  EXPECT_EQ(m->settings.renderer_index, 1);  // the first label naming OpenGL
  EXPECT_EQ(m->settings.run_ahead, 4);
  EXPECT_EQ(m->settings.linear_filter, 1);
  EXPECT_EQ(m->settings.sharp_filter, 0);  // linear wins over sharp
}

// One row gives a stored mouse and gyro value, what init should make of them, and whether the
// other mouse settings are expected to return to their defaults as well.
struct SensitivityCase {
  float mouse;
  float gyro;
  float want_mouse;
  float want_gyro;
  int reset;
};

TEST(LauncherModelInit, MouseAndGyroSensitivity) {
  // NaN needs its own row because every ordered comparison with it is false: a clamp written as
  // "below the minimum" and "above the maximum" would let it through.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Small and large positive numbers are clamped: mouse 0.7 gives 0.5 and 0.001 gives 0.01, gyro 9
  // gives 4 and 0.1 gives 0.25. Zero, negative, NaN and infinite values are not clamped but
  // replaced by 0.06 and 1.0, so positive infinity does not end at the maximum.
  const SensitivityCase cases[] = {
      {0.2f, 2.0f, 0.2f, 2.0f, 0},  {0.7f, 9.0f, 0.5f, 4.0f, 0},    {0.001f, 0.1f, 0.01f, 0.25f, 0},
      {0.0f, 0.0f, 0.06f, 1.0f, 1}, {-1.0f, -3.0f, 0.06f, 1.0f, 1}, {nan, nan, 0.06f, 1.0f, 1},
      {inf, inf, 0.06f, 1.0f, 1},   {-inf, -inf, 0.06f, 1.0f, 1},
  };
  for (const SensitivityCase &c : cases) {
    SCOPED_TRACE(c.mouse);
    NesGame nes;
    nes.info.mouse_options_offered = 1;
    nes.info.gyro_offered = 1;
    LauncherHostSettings s = nes_settings();
    s.mouse_sensitivity = c.mouse;
    s.gyro_sensitivity = c.gyro;
    // Both values differ from the defaults checked below (source kind 1, first bind 0), so a reset
    // can be told apart from settings that were left alone.
    s.source_kind[0] = 2;
    s.mouse_binds[0] = 5;
    auto m = init_model(&s, &nes.info);
    EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, c.want_mouse);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, c.want_gyro);
    if (c.reset) {
      EXPECT_EQ(m->settings.source_kind[0], 1);
      EXPECT_EQ(m->settings.pointer_source, 1);
      EXPECT_EQ(m->settings.mouse_invert_x, 0);
      EXPECT_EQ(m->settings.mouse_invert_y, 1);
      EXPECT_EQ(m->settings.mouse_binds[0], 0);
      EXPECT_EQ(m->settings.mouse_binds[1], 2);
      EXPECT_EQ(m->settings.mouse_binds[2], -1);
    } else {
      // Clamping alone must not cost the player any bindings: the rows with 0.7 and 0.001 arrive
      // here too and keep their source and bind.
      EXPECT_EQ(m->settings.source_kind[0], 2);
      EXPECT_EQ(m->settings.mouse_binds[0], 5);
    }
  }
}

TEST(LauncherModelCommit, CopiesTheEditedSettings) {
  NesGame nes;
  LauncherHostSettings s = nes_settings();
  auto m = init_model(&s, &nes.info);
  launcher_model_volume_delta(m.get(), -30);
  // Starts from the unedited settings, so a volume of 50 can only have come through the commit.
  LauncherHostSettings out = nes_settings();
  launcher_model_commit(m.get(), &out);
  EXPECT_EQ(out.volume, 50);
  expect_same_settings(out, m->settings);
  // A null destination and a null model are both ignored, and the destination keeps what the first
  // commit wrote.
  launcher_model_commit(m.get(), nullptr);
  launcher_model_commit(nullptr, &out);
  EXPECT_EQ(out.volume, 50);
}

TEST(LauncherModelDefaults, RestoreKeepsTheReplayChoiceAndClearsThePrompt) {
  NesGame nes;
  nes.info.replay_recording_offered = 1;
  // Defaults partly out of range on purpose. Restoring has to normalise them like loaded settings:
  // interval 7 becomes 15 and run-ahead 12 becomes 4, while depth 150 is a valid choice and stays.
  nes.defaults.rewind_interval = 7;
  nes.defaults.rewind_depth = 150;
  nes.defaults.run_ahead = 12;
  // The opposite of the player's choice of 1 below, so the later check shows that restoring leaves
  // this one setting alone.
  nes.defaults.record_replay = 0;
  LauncherHostSettings s = nes_settings();
  s.record_replay = 1;
  auto m = init_model(&s, &nes.info);
  ASSERT_TRUE(launcher_model_can_restore_defaults(m.get()));
  // The request just raises the prompt. Settings change in the separate restore call, which also
  // lowers the prompt again.
  launcher_model_request_restore_defaults(m.get());
  EXPECT_EQ(m->restore_defaults_prompt, 1);
  // Far from the default of 100, so the restored value cannot be mistaken for the edited one.
  m->settings.volume = 3;
  launcher_model_restore_defaults(m.get());
  EXPECT_EQ(m->restore_defaults_prompt, 0);
  EXPECT_EQ(m->settings.record_replay, 1);
  EXPECT_EQ(m->settings.volume, 100);
  EXPECT_EQ(m->settings.window_scale, 2);
  EXPECT_EQ(m->settings.rewind_interval, 15);
  EXPECT_EQ(m->settings.rewind_depth, 150);
  EXPECT_EQ(m->settings.run_ahead, 4);

  // A valid interval now passes through unchanged, which shows that the 15 above came from
  // normalising and is not a fixed result. The new init is needed because the model works from its
  // own copy of the defaults.
  nes.defaults.rewind_interval = 30;
  m = init_model(&s, &nes.info);
  launcher_model_restore_defaults(m.get());
  EXPECT_EQ(m->settings.rewind_interval, 30);

  // Cancelling lowers the prompt in the same way, without going through a restore.
  launcher_model_request_restore_defaults(m.get());
  launcher_model_cancel_restore_defaults(m.get());
  EXPECT_EQ(m->restore_defaults_prompt, 0);
}

TEST(LauncherModelDefaults, NothingWithoutDefaults) {
  NesGame nes;
  nes.info.defaults = nullptr;
  LauncherHostSettings s = nes_settings();
  auto m = init_model(&s, &nes.info);
  EXPECT_FALSE(launcher_model_can_restore_defaults(m.get()));
  // Without defaults the prompt must not open, since confirming it could do nothing.
  launcher_model_request_restore_defaults(m.get());
  EXPECT_EQ(m->restore_defaults_prompt, 0);
  m->settings.volume = 3;
  // Called directly, without a prompt before it, so the restore call itself has to notice that
  // there are no defaults. Otherwise it could overwrite the settings with an empty record.
  launcher_model_restore_defaults(m.get());
  EXPECT_EQ(m->settings.volume, 3);
  EXPECT_EQ(launcher_model_can_restore_defaults(nullptr), 0);
}

TEST(LauncherModelView, OnlineViewsAreReportedOnce) {
  NesGame nes;
  nes.info.lobby_visibility_fn = record_visibility;
  auto m = init_model(nullptr, &nes.info);
  g_visibility_calls.clear();
  launcher_model_set_view(m.get(), 3);
  // Set by hand after entering view 3, so that the switch to view 7 has a flag to clear.
  m->online.lobby_listed = 1;
  EXPECT_EQ(g_visibility_calls, std::vector<int>{1});
  launcher_model_set_view(m.get(), 7);  // 3 to 7: already reported
  EXPECT_EQ(g_visibility_calls, std::vector<int>{1});
  EXPECT_EQ(m->online.lobby_listed, 0);  // leaving the lobby browser drops its listing flag
  launcher_model_set_view(m.get(), 0);   // 7 to 0
  // The extra parentheses keep the comma inside the braces from being taken as a separator between
  // macro arguments.
  EXPECT_EQ(g_visibility_calls, (std::vector<int>{1, 0}));
  // View 4 is not one of the reported views: going there and back adds no entry, so the list still
  // ends with the 0 from leaving view 7.
  launcher_model_set_view(m.get(), 4);
  launcher_model_set_view(m.get(), 0);
  EXPECT_EQ(g_visibility_calls, (std::vector<int>{1, 0}));
  // Numbers outside the known views, 10 and -1, are ignored and the current view stays as it was.
  launcher_model_set_view(m.get(), 10);
  EXPECT_EQ(m->view, 0);
  launcher_model_set_view(m.get(), -1);
  EXPECT_EQ(m->view, 0);
  launcher_model_set_view(nullptr, 3);
}

TEST(LauncherModelView, RoomCartridgeCheckDropsTheCachedRoom) {
  NesGame nes;
  LauncherRoomCartridges rc{};
  rc.in_lobby_check = 1;
  nes.info.room_cartridges = &rc;
  auto m = init_model(nullptr, &nes.info);
  m->online.room_cache_valid = 1;
  // While the lobby says that the player is still in a room, changing the view keeps the cached
  // room. Once the answer is 0, the next view change drops it.
  nes.netplay.in_lobby_answer = 1;
  launcher_model_set_view(m.get(), 1);
  EXPECT_EQ(m->online.room_cache_valid, 1);
  nes.netplay.in_lobby_answer = 0;
  launcher_model_set_view(m.get(), 1);
  EXPECT_EQ(m->online.room_cache_valid, 0);
  // Changed after init and still effective, so the model reads this record through its pointer at
  // each view change. The record must therefore stay alive as long as the model.
  rc.in_lobby_check = 0;
  // Earlier view changes have already raised the counter, so the check compares against its
  // present value: with the check switched off, the lobby must not be asked again.
  int calls = nes.netplay.in_lobby_calls;
  launcher_model_set_view(m.get(), 1);
  EXPECT_EQ(nes.netplay.in_lobby_calls, calls);
}

TEST(LauncherModelView, OpenConfigClampsThePlayer) {
  auto m = init_model(nullptr, nullptr);
  launcher_model_open_config(m.get(), 9);
  EXPECT_EQ(m->view, 2);
  // Without a description the model has 2 players, yet 9 gives 7. The clamp follows the highest
  // player index and not the number of players in the game.
  EXPECT_EQ(m->config_player, 7);
  launcher_model_open_config(m.get(), -2);
  EXPECT_EQ(m->config_player, 0);
}

TEST(LauncherModelView, ReturnToLobby) {
  for (int joined = 0; joined <= 1; joined++) {
    SCOPED_TRACE(joined);
    NesGame nes;
    nes.info.return_to_lobby = 1;
    nes.info.return_message = "Player 2 left the match.";
    nes.info.lobby_visibility_fn = record_visibility;
    nes.netplay.in_lobby_answer = joined;
    nes.netplay.rollback_answer = 0;
    nes.netplay.input_delay_answer = 1;
    // Cleared before init and not after it, because init itself opens the lobby view here and
    // reports it. Clearing later would erase the entry under test.
    g_visibility_calls.clear();
    auto m = init_model(nullptr, &nes.info);
    // Returning opens the lobby browser whether or not the player is still in a room; joined
    // decides only about the message and the room's netplay values.
    EXPECT_EQ(m->view, 3);
    EXPECT_EQ(m->online.lobby_listed, 1);
    EXPECT_EQ(g_visibility_calls, std::vector<int>{1});
    if (joined) {
      EXPECT_STREQ(m->online.return_message, "Player 2 left the match.");
      // Taken from the room's answer of 0; the baseline test expects 1 after a normal start.
      EXPECT_EQ(m->online.rollback, 0);
      EXPECT_EQ(m->online.input_delay, 6);  // an answer of 1 or less gives 6
    } else {
      // With no room to return to, the message about the match is dropped even though the
      // description supplies one.
      EXPECT_STREQ(m->online.return_message, "");
      EXPECT_EQ(m->online.input_delay, 6);
    }
  }
}

TEST(LauncherModelPaths, RomPathsAndUserDir) {
  auto m = init_model(nullptr, nullptr);
  strcpy(m->rom_path, "/roms/z4.nes");
  EXPECT_STREQ(launcher_model_rom_path(m.get()), "/roms/z4.nes");
  EXPECT_STREQ(launcher_model_effective_rom_path(m.get()), "/roms/z4.nes");
  // A patched copy takes precedence as soon as its path is not empty, while
  // launcher_model_rom_path is meant for the file the player chose.
  strcpy(m->patched_rom_path, "/cache/z4-patched.nes");
  EXPECT_STREQ(launcher_model_effective_rom_path(m.get()), "/cache/z4-patched.nes");
  EXPECT_STREQ(launcher_model_effective_rom_path(nullptr), "");
  EXPECT_STREQ(launcher_model_rom_path(nullptr), "");
  EXPECT_STREQ(launcher_model_user_dir(nullptr), "");
  EXPECT_FALSE(launcher_model_rom_verified(m.get()));
  // Two conditions must hold together: a ROM is loaded and its verdict is exactly 1. A verdict of
  // 2 counts as not verified although it is nonzero.
  m->rom_verdict = 1;
  EXPECT_FALSE(launcher_model_rom_verified(m.get()));  // nothing loaded
  m->rom_loaded = 1;
  EXPECT_TRUE(launcher_model_rom_verified(m.get()));
  m->rom_verdict = 2;
  EXPECT_FALSE(launcher_model_rom_verified(m.get()));
  EXPECT_FALSE(launcher_model_rom_verified(nullptr));
}

// An item and the visible area, both as top and bottom edges on one axis growing downwards. want
// is the distance to scroll: positive moves down, negative up, 0 leaves the view in place.
struct ScrollCase {
  float top, bottom, view_top, view_bottom, margin, want;
};

TEST(LauncherModelScroll, ScrollIntoView) {
  // Below: 230 - 200 + 4 = 34. Taller than the view: the overflow would be 200, but moving more
  // than 150 - 100 = 50 would push the item's top out of sight. Above: 20 - 50 - 5 = -35.
  const ScrollCase cases[] = {
      {100, 120, 0, 200, 4, 0},     // visible
      {190, 230, 0, 200, 4, 34},    // below: down by the overflow
      {150, 400, 100, 200, 0, 50},  // taller than the view: stop at its top
      {90, 400, 100, 200, 0, 0},    // already above the top: no move
      {20, 40, 50, 200, 5, -35},    // above: up
  };
  for (const ScrollCase &c : cases)
    EXPECT_FLOAT_EQ(launcher_model_scroll_into_view(c.top, c.bottom, c.view_top, c.view_bottom, c.margin), c.want);
}

}  // namespace

namespace {

// The code-page line: printed for a process whose code page is not UTF-8, never for UTF-8.
TEST(LauncherModelInit, CodePageNote) {
  // 65001 is the number Windows uses for UTF-8 and the one page without a note. Page 0 is reported
  // like any other.
  const struct {
    unsigned page;
    int noted;
  } cases[] = {{65001, 0}, {1252, 1}, {932, 1}, {0, 1}};
  for (const auto &c : cases) {
    // Filled beforehand so that the UTF-8 row proves the buffer is emptied, not just left
    // untouched.
    char note[160] = "left over";
    EXPECT_EQ(launcher_model_code_page_note(c.page, note, sizeof note), c.noted) << c.page;
    if (c.noted)
      EXPECT_EQ(std::string(note), "[launcher] process code page is " + std::to_string(c.page) +
                                       ", not UTF-8; paths with non-ASCII characters may not open\n");
    else
      EXPECT_STREQ(note, "");
  }
  // Page 1252 would earn a note, but without a buffer there is nowhere to write it, so the answer
  // is 0 whatever size is passed.
  EXPECT_EQ(launcher_model_code_page_note(1252, nullptr, 10), 0);
  // Here the process passes file names as their bytes: init says nothing about code pages.
  LauncherModel *m = new LauncherModel;
  // The capture surrounds init alone. Reading the captured text also ends the capture, so messages
  // from later tests reach the terminal again.
  testing::internal::CaptureStderr();
  launcher_model_init(m, nullptr, nullptr, nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  delete m;
  EXPECT_EQ(err.find("code page"), std::string::npos) << err;
}

}  // namespace
