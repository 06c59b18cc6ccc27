// The view dispatcher and the launcher-wide dialogs (see view_dispatcher.h).
#include "launcher/screens/frame/view_dispatcher.h"

#include <imgui.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_udp_port.h"
#include "launcher/vorel_moderation.h"
#include "launcher/screens/cards/card_manager.h"
#include "launcher/screens/controllers/binding_capture.h"
#include "launcher/screens/controllers/binding_editors.h"
#include "launcher/screens/pickers/builtin_picker.h"
#include "launcher/screens/library/dashboard.h"
#include "launcher/screens/widgets/emoji_display.h"
#include "launcher/screens/frame/footer.h"
#include "launcher/screens/library/game_pieces.h"
#include "launcher/screens/library/launch_gate.h"
#include "launcher/screens/frame/launcher_main_loop.h"
#include "launcher/screens/mods/mod_commit_job.h"
#include "launcher/screens/mods/mods_view.h"
#include "launcher/screens/online/online_name.h"
#include "launcher/screens/online/online_host.h"
#include "launcher/screens/online/online_screens.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/screens/library/library_screens.h"
#include "launcher/screens/cards/cards_screens.h"
#include "launcher/screens/settings/settings_screens.h"
#include "launcher/screens/mods/mods_screens.h"
#include "launcher/shell/launcher_background.h"
#include "launcher/shell/launcher_widgets.h"

// Builds each frame of the main launcher window from the model. draw_ui first lets lobby
// membership correct the current view, then draws the header, top bar, one body chosen by that
// view, the footer and the dialogs. Dialogs are steered by flags in the model: a button or a
// successful join clears a flag, and the popup closes when a later frame finds it clear. The
// dispatcher functions hold the rules for navigation, labels and joining apart from the drawing
// code that calls them. Joins go through the host's netplay callbacks and report failure in the
// shared online status text. This flag is reset whenever lobby presence moves the launcher into or
// out of the room.
bool g_lobby_settings_synced = false;

namespace {

// Gives null both when the lobby is unavailable and when the host supplied no callbacks, so
// callers need one check before testing the single function pointers.
const VorelLauncherCNetplayCallbacks *netplay(const LauncherModel *m) {
  return m->lobby_available ? m->netplay_callbacks : nullptr;
}

// A missing profile or a profile without a key matches nothing.
bool is_profile(const LauncherModel *m, const char *key) {
  return m->system_profile && m->system_profile->key && strcmp(m->system_profile->key, key) == 0;
}

// Translates here, so callers pass the English source text. The copy is bounded by the size of the
// status field.
void set_status(LauncherModel *m, const char *text) {
  launcher_text_copy(m->online.status, sizeof m->online.status, tr(text));
}

// A modal popup that is open while its flag is set: opened every frame, centred when it
// appears, closed in the frame that finds the flag cleared. True while it draws.
bool begin_prompt(const char *title, bool wanted, float width = 0) {
  // Opening is skipped while the popup is already up, so a flag that stays set does not restart it
  // every frame.
  if (wanted && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  if (!ImGui::IsPopupOpen(title)) return false;
  ImGuiViewport *vp = ImGui::GetMainViewport();
  // The position is applied only on appearing, so the user can drag the prompt afterwards.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  // A given width is fixed at the start with the height fitted to the content; without one the
  // popup resizes itself around its widgets.
  if (width > 0) ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Appearing);
  if (!ImGui::BeginPopupModal(title, nullptr,
                              width > 0 ? ImGuiWindowFlags_NoSavedSettings
                                        : ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
    return false;
  // BeginPopupModal has succeeded by now, so the popup must be ended here even though nothing is
  // drawn. The contract for callers follows from this: call EndPopup after true, and never after
  // false.
  if (!wanted) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return false;
  }
  return true;
}

void wrapped(const ZodColor *color, const char *text, float width) {
  // The wrap position is measured from the window's left edge, not from the cursor, so the
  // cursor's offset is added to get a column of the wanted width. A null colour keeps the current
  // text colour.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  if (color) ImGui::PushStyleColor(ImGuiCol_Text, screen_color(*color));
  ImGui::TextUnformatted(tr(text));
  if (color) ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
}

// ---- Header and top bar ----

void draw_header(LauncherModel *m, const LauncherTheme *th) {
  ImGui::BeginGroup();
  if (g_brand.texture) {
    // A profile with its own brand picture gets a wide 130x32 box; otherwise the picture is fitted
    // into a nearly square 44x33 one.
    bool named = m->system_profile && m->system_profile->brand_picture && m->system_profile->brand_picture[0];
    image_fit(g_brand, named ? 130.0f : 44.0f, named ? 32.0f : 33.0f);
    ImGui::SameLine();
  }
  ImGui::BeginGroup();
  // The font scale belongs to the window and would enlarge everything drawn later, so it is put
  // back right after the title.
  ImGui::SetWindowFontScale(1.55f);
  ImGui::TextUnformatted(m->title ? m->title : "(null)");
  ImGui::SetWindowFontScale(1.0f);
  // The wordmark picture takes the place of the subtitle, so the two are never shown together.
  if (g_wordmark.texture) {
    image_fit(g_wordmark, 240, 20);
  } else if (m->subtitle && m->subtitle[0]) {
    screen_text(th->text_muted, m->subtitle);
  }
  const char *version = vorel_launcher_get_game_version();
  if (version && version[0]) {
    // A long version string is cut to fit the 96 bytes, terminator included.
    char line[96];
    snprintf(line, sizeof line, tr("Version %s"), version);
    screen_text(th->text_muted, line);
  }
  ImGui::EndGroup();
  ImGui::EndGroup();
}

void open_player_dialog(LauncherModel *m) {
  const VorelLauncherCNetplayCallbacks *cb = netplay(m);
  const char *name = m->online.player_name;
  // The account's handle replaces the saved player name only when the account state is 2 and the
  // handle is not empty; in the other cases the dialog starts from the saved name.
  if (cb && cb->account_state && cb->account_handle && cb->account_state(cb->user) == 2) {
    const char *handle = cb->account_handle(cb->user);
    if (handle && handle[0]) name = handle;
  }
  // The dialog gets its own copy of the name, and an error left from an earlier attempt is cleared
  // before it opens.
  launcher_text_copy(m->online.name_dialog_text, sizeof m->online.name_dialog_text, name);
  m->online.player_dialog_error[0] = 0;
  m->online.name_dialog_open = 1;
}

// The top bar: the home view's buttons, the online name, the room's mods line or "< Back".
void draw_top_bar(LauncherModel *m, const LauncherTheme *th) {
  const float button_w = 130, gap = 8;
  float right = ImGui::GetWindowContentRegionMax().x;
  int view = m->view;
  if (view == LAUNCHER_VIEW_DASHBOARD) {
    const char *labels[4];
    int count = dispatcher_home_buttons(m, labels, 4);
    // Right-aligns the whole row. Three buttons take 3 * 138 - 8 = 406 units, so the first starts
    // 406 left of the content edge; the added gap accounts for the last button having none after
    // it.
    ImGui::SameLine(right - count * (button_w + gap) + gap);
    for (int i = 0; i < count; i++) {
      if (i) ImGui::SameLine(0, gap);
      // The labels are still the English source strings here and serve as keys. They are
      // translated only for display, so changing one in dispatcher_home_buttons means changing the
      // comparisons here too.
      bool mods = strcmp(labels[i], "Mods") == 0;
      bool enabled = !mods || launcher_model_can_open_mods(m);
      if (!enabled) ImGui::BeginDisabled();
      bool pressed = ImGui::Button(tr(labels[i]), ImVec2(button_w, 0));
      if (!enabled) ImGui::EndDisabled();
      // A disabled item reports no hover by default, so the flag is needed for the explanation to
      // appear.
      if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", tr("Please select a valid game disc first."));
      if (!pressed) continue;
      // Credits is the fallback of this chain: a new home button without a branch of its own would
      // open the credits.
      int target = strcmp(labels[i], "Settings") == 0       ? LAUNCHER_VIEW_SETTINGS
                   : mods                                   ? LAUNCHER_VIEW_MODS
                   : strcmp(labels[i], "Assist Tools") == 0 ? LAUNCHER_VIEW_ASSIST
                                                            : LAUNCHER_VIEW_CREDITS;
      launcher_model_set_view(m, target);
    }
    return;
  }
  // Holds the width to reserve for right-aligning the Back button. It becomes 0 when the name
  // button has already been placed so that Back fits beside it.
  float used = button_w;
  // The room has no Back button here. Its view is left when dispatcher_lobby_presence finds that
  // the player is no longer in the room.
  if (view == LAUNCHER_VIEW_LOBBY) {
    char line[192];
    dispatcher_mods_line(m, line, sizeof line);
    float w = ImGui::CalcTextSize(line).x;
    ImGui::SameLine(right - w);
    screen_text(th->accent, line);
    return;
  }
  if (!dispatcher_top_bar_back(view)) return;
  if ((view == LAUNCHER_VIEW_NETPLAY || view == LAUNCHER_VIEW_NETPLAY_MODE) && netplay(m)) {
    char shown[96];
    emoji_display(np_effective_name(m), shown, sizeof shown);
    const char *label = shown[0] ? shown : tr("Set player name");
    float w = ImGui::CalcTextSize(label).x + 2 * ImGui::GetStyle().FramePadding.x;
    // Counts back from the right edge past the Back button, the gap and the name's own width, so
    // the two buttons together end at the edge.
    ImGui::SameLine(right - button_w - gap - w);
    // The ID scope keeps a player name that equals another button's text, such as \"< Back\", from
    // sharing that button's ImGui ID.
    ImGui::PushID("player_name");
    if (ImGui::Button(label)) open_player_dialog(m);
    ImGui::PopID();
    used = 0;
  }
  if (used > 0)
    ImGui::SameLine(right - button_w);
  else
    ImGui::SameLine(0, gap);
  if (ImGui::Button(tr("< Back"), ImVec2(button_w, 0))) launcher_model_set_view(m, dispatcher_back_target(view));
}

// ---- Bodies drawn here ----

void draw_mods_view(LauncherModel *m, const LauncherTheme *th) {
  const VorelLauncherCModProvider *p = m->mod_provider;
  // Comes before the provider check because a ROM patch can be offered without any mod provider.
  if (m->rom_patch_offered) draw_rom_patch(m, th);
  if (!p) return;
  // The callbacks are optional, so the problem list is left out unless the host supplies both the
  // count and the getter.
  if (p->load_problem_count && p->load_problem_get) {
    int problems = p->load_problem_count(p->user);
    if (problems > 0) {
      char head[96];
      snprintf(head, sizeof head,
               problems == 1 ? tr("%d mod package could not be loaded") : tr("%d mod packages could not be loaded"),
               problems);
      if (ImGui::CollapsingHeader(head, ImGuiTreeNodeFlags_DefaultOpen)) {
        screen_text(th->text_muted,
                    "These folders were skipped; the other packages are loaded. Repair a folder and restart, or "
                    "remove it.",
                    true);
        for (int i = 0; i < problems; i++) {
          VorelLauncherCModDiagnostic row;
          // The row is cleared before the host fills it, and its strings are sealed afterwards, so
          // a short or unterminated answer does not carry old text or run past the buffer.
          memset(&row, 0, sizeof row);
          if (!p->load_problem_get(p->user, i, &row)) continue;
          launcher_text_seal(row.message, sizeof row.message);
          launcher_text_seal(row.subject, sizeof row.subject);
          screen_text(th->warn, row.message, true);
          if (row.subject[0]) {
            // A wrap position of 0 wraps at the window's edge, which keeps a long subject
            // readable.
            ImGui::PushTextWrapPos(0);
            ImGui::TextUnformatted(row.subject);
            ImGui::PopTextWrapPos();
          }
          mod_problem_remove_button(m, row, i);
        }
      }
      ImGui::Separator();
    }
  }
  // The feature tab needs counting, reading and enabling; if one of them is missing, only the
  // package list is offered.
  if (p->feature_count && p->feature_get && p->feature_enable) {
    // This profile gets no tab buttons, so the tab is forced to the features in case the model
    // still holds 1.
    if (is_profile(m, "ps2")) {
      m->mods_tab = 0;
    } else {
      if (ImGui::RadioButton(tr("Features"), m->mods_tab == 0)) m->mods_tab = 0;
      ImGui::SameLine();
      if (ImGui::RadioButton(tr("Installed packages"), m->mods_tab == 1)) m->mods_tab = 1;
    }
    if (m->mods_tab == 0)
      draw_mod_features(m, th);
    else
      draw_mod_packages(m, th);
  } else {
    // Keeps the stored tab in step with what is drawn when there is no choice to make.
    m->mods_tab = 1;
    draw_mod_packages(m, th);
  }
}

void draw_assist_view(LauncherModel *m, const LauncherTheme *th) {
  // ImGui requires EndChild whatever BeginChild returns, which is why the result is not tested.
  ImGui::BeginChild("assist_scroll");
  screen_text(th->accent2, "ASSIST TOOLS / CHEATS");
  // The checkbox needs a bool to write to while the model stores an int, so the value passes
  // through a local and is written back only on a change.
  bool on = m->assist_enabled != 0;
  if (ImGui::Checkbox(tr("Enable Assist Tools / Cheats"), &on)) m->assist_enabled = on ? 1 : 0;
  const char *text = m->assist_hint && m->assist_hint[0]
                         ? m->assist_hint
                         : "This optional host mode enables game-specific convenience features. The game window should "
                           "disclose when it is active.";
  screen_text(th->text_muted, text, true);
  if (dispatcher_ff_slider_shown(m)) {
    screen_text(th->accent2, "FAST-FORWARD SPEED");
    ImGui::TextUnformatted(tr("Target emulation speed while Fast-forward is held or latched."));
    // The slider works on a copy, so the model's speed is written only in a frame where the user
    // moves it.
    int speed = m->ff_speed;
    if (ImGui::SliderInt("##assist_fast_forward_speed", &speed, m->ff_min, m->ff_max, "%dx")) m->ff_speed = speed;
  }
  // The editor is shown only if the host handles the bindings and there are named assist actions
  // to bind.
  if (m->host_owns_bindings && m->assist_count > 0 && m->assist_action_names)
    draw_assist_binding_editor(m, th, "assist_binds");
  ImGui::EndChild();
}

void draw_credits_view(LauncherModel *m, const LauncherTheme *th) {
  ImGui::BeginChild("credits_scroll");
  screen_text(th->accent2, "CREDITS");
  // Only the fallback sentence is translated; the host's credits are shown as supplied.
  const char *text = m->credits && m->credits[0] ? m->credits : tr("Credits have not been supplied for this title.");
  ImGui::PushTextWrapPos(0);
  ImGui::PushStyleColor(ImGuiCol_Text, screen_color(th->text));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
  ImGui::EndChild();
}

void draw_body(LauncherModel *m, const LauncherTheme *th, float width) {
  // Exactly one body is drawn. The width is passed on to the dashboard alone.
  switch (m->view) {
    case LAUNCHER_VIEW_DASHBOARD:
      draw_dashboard(m, th, width);
      break;
    case LAUNCHER_VIEW_SETTINGS:
      draw_settings(m, th);
      break;
    case LAUNCHER_VIEW_CONTROLLER: {
      // The controller page belongs to the system profile. Without a profile, a matching panel or
      // a draw function the body stays empty.
      const LauncherPanel *panel =
          m->system_profile ? find_composed(m->system_profile->controller_panels, "controller_config", m) : nullptr;
      if (panel && panel->draw) panel->draw(m, th);
      break;
    }
    case LAUNCHER_VIEW_NETPLAY:
      draw_netplay(m, th);
      break;
    case LAUNCHER_VIEW_MODS:
      draw_mods_view(m, th);
      break;
    case LAUNCHER_VIEW_ASSIST:
      draw_assist_view(m, th);
      break;
    case LAUNCHER_VIEW_CREDITS:
      draw_credits_view(m, th);
      break;
    case LAUNCHER_VIEW_LOBBY:
      draw_lobby(m, th);
      break;
    case LAUNCHER_VIEW_NETPLAY_MODE:
      draw_netplay_mode_page(m, th);
      break;
    case LAUNCHER_VIEW_SIGN_IN:
      draw_netplay_signin_page(m, th);
      break;
    // An unknown view number draws an empty body; the top bar still offers Back for it.
    default:
      break;
  }
}

// ---- Dialogs ----

void generate_buttons(LauncherModel *m, bool play_time) {
  // Both BIOS prompts share this row, and play_time picks which family of model calls the buttons
  // make. When the model can prepare the BIOS itself, its Prepare button replaces the rebuild
  // button and skips the disc and project checks below.
  if (launcher_model_bios_prepare_available(m)) {
    const char *label = launcher_model_bios_prepare_button(m);
    if (ImGui::Button(label && label[0] ? label : tr("Prepare"))) {
      if (play_time)
        launcher_model_bios_play_generate(m);
      else
        launcher_model_bios_confirm_accept(m);
    }
  } else {
    // A rebuild needs a loaded disc image with a path, plus either the project or the SDK.
    bool enabled = m->rom_loaded && m->rom_path[0] && (m->generate_project || m->generate_sdk);
    if (!enabled) ImGui::BeginDisabled();
    bool pressed = ImGui::Button(tr("Generate & rebuild…"));
    if (!enabled) ImGui::EndDisabled();
    if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      // The reasons are tested in order, so with both the toolchain and the disc missing the user
      // is told about the toolchain first.
      const char *why = !m->generate_project && !m->generate_sdk
                            ? "Generate is unavailable (project/SDK not found).\nLaunch from Tavel Launcher, or run "
                              "the game from its source tree (src/current)."
                        : !m->rom_loaded || !m->rom_path[0] ? "Select a disc image first"
                                                            : "Generate is unavailable.";
      ImGui::SetTooltip("%s", tr(why));
    }
    if (pressed) {
      if (play_time)
        launcher_model_bios_play_generate(m);
      else
        launcher_model_bios_confirm_accept(m);
    }
  }
  // The button is offered under the same condition that lets the prompt texts mention OpenBIOS as
  // a way out, so text and buttons agree.
  if (launcher_model_bundled_bios_offered(m)) {
    ImGui::SameLine();
    if (ImGui::Button(tr("Use OpenBIOS"))) {
      if (play_time) {
        launcher_model_bios_play_use_openbios(m);
      } else {
        // The pending switch is dropped first, so the new BIOS request does not start while the
        // old one is still waiting for an answer.
        launcher_model_bios_confirm_cancel(m);
        launcher_model_request_bios_path(m, "");
      }
    }
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Cancel"))) {
    if (play_time)
      launcher_model_bios_play_cancel(m);
    else
      launcher_model_bios_confirm_cancel(m);
  }
}

void draw_bios_prompts(LauncherModel *m, const LauncherTheme *th) {
  if (begin_prompt("Switch BIOS?", m->bios_confirm_open)) {
    const char *text;
    // The model's own note comes first if it can prepare the BIOS. Otherwise the text names
    // OpenBIOS only when that button will be there as well.
    if (launcher_model_bios_prepare_available(m))
      text = launcher_model_bios_prepare_note(m);
    else if (launcher_model_bundled_bios_offered(m))
      text =
          "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its BIOS C and "
          "rebuild the game binary with your current disc and toolchain. OpenBIOS switches never need this — use "
          "Use OpenBIOS instead.";
    else
      text =
          "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its BIOS C and "
          "rebuild the game binary with your current disc and toolchain.";
    // The model may have no note to give, so a null is replaced before it reaches the drawing
    // code.
    wrapped(nullptr, text ? text : "", 420);
    char line[600];
    // An unset pending path is displayed as OpenBIOS.
    snprintf(line, sizeof line, "%s %s", tr("Selected:"), m->bios_pending_path[0] ? m->bios_pending_path : "OpenBIOS");
    screen_text(th->text_muted, line);
    if (m->bios_status[0]) screen_text(th->warn, m->bios_status, true);
    generate_buttons(m, false);
    ImGui::EndPopup();
  }
  // Tested separately from the switch prompt, with its own flag. It shows the BIOS stored in the
  // settings, while the prompt above shows the one waiting to be confirmed.
  if (begin_prompt("BIOS not ready to Play", m->bios_play_prompt)) {
    const char *text;
    if (launcher_model_bios_prepare_available(m))
      text = launcher_model_bios_prepare_note(m);
    else if (launcher_model_bundled_bios_offered(m))
      text =
          "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc and "
          "toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the current selection.";
    else
      text =
          "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc and "
          "toolchain), or cancel and keep the current selection.";
    wrapped(nullptr, text ? text : "", 440);
    char line[600];
    snprintf(line, sizeof line, "%s %s", tr("Current selection:"),
             m->settings.bios_path[0] ? m->settings.bios_path : "OpenBIOS");
    screen_text(th->text_muted, line);
    if (m->bios_status[0]) screen_text(th->warn, m->bios_status, true);
    generate_buttons(m, true);
    ImGui::EndPopup();
  }
}

void draw_optimise_prompts(LauncherModel *m, const LauncherTheme *th) {
  // The buttons here only report the choice to the model. The popup goes away when begin_prompt
  // finds the flag cleared, not when a button is pressed.
  if (begin_prompt("Optimize FMV Playback?", m->pgo_confirm)) {
    wrapped(nullptr,
            "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window open — do "
            "not close or interact with it), then rebuild the game with those profiles. Existing generated C is "
            "reused; the setup wizard is not run.",
            460);
    wrapped(&th->warn,
            "Expect several minutes. Keep this launcher open until training finishes, then the optimized binary "
            "relaunches.",
            460);
    wrapped(&th->text_muted, "Each peer may run this independently for rollback netplay. Digests must still match.",
            460);
    if (ImGui::Button(tr("Start training"))) launcher_model_pgo_confirm_accept(m);
    ImGui::SameLine();
    if (ImGui::Button(tr("Cancel"))) launcher_model_pgo_confirm_cancel(m);
    ImGui::EndPopup();
  }
  if (begin_prompt("Apply FMV Timing Opt?", m->fmv_timing_confirm)) {
    wrapped(nullptr,
            "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then rebuilds. It "
            "does not disable load-delay and does not run PGO training.",
            460);
    wrapped(&th->warn,
            "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when done.", 460);
    wrapped(&th->text_muted, "Both peers need the same load_charge_batch setting for matching rollback digests.", 460);
    if (ImGui::Button(tr("Generate & rebuild"))) launcher_model_fmv_timing_confirm_accept(m);
    ImGui::SameLine();
    if (ImGui::Button(tr("Cancel"))) launcher_model_fmv_timing_confirm_cancel(m);
    ImGui::EndPopup();
  }
}

void draw_picker_modal(LauncherModel *m, const LauncherTheme *th) {
  // While the Memory Card Manager is open the browser is drawn inside its window.
  bool wanted = g_picker.open && !g_picker.in_wizard && !card_manager_ui::open;
  const char *id = "##builtin_picker_modal";
  // Follows the pattern of begin_prompt but stays separate, since this popup has no title bar,
  // cannot be moved and is centred anew every frame.
  if (wanted && !ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  if (!ImGui::IsPopupOpen(id)) return;
  ImGuiViewport *vp = ImGui::GetMainViewport();
  // Centring every frame keeps the browser in the middle while its height changes with the listed
  // content.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(720, 0));
  if (!ImGui::BeginPopupModal(id, nullptr,
                              ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                  ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings))
    return;
  // Reached when the picker was closed or moved to another window while the popup was still up.
  // Both branches share the EndPopup below.
  if (!wanted) {
    ImGui::CloseCurrentPopup();
  } else {
    draw_builtin_rom_picker_contents(m, th, true);
  }
  ImGui::EndPopup();
}

void draw_skip_prompt(LauncherModel *m) {
  // The early return is valid because begin_prompt has already ended the popup in the cases where
  // it gives false.
  if (!begin_prompt("Skip the launcher on boot?", m->skip_prompt)) return;
  ImGui::TextUnformatted(
      tr("The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" to bring it back."));
  if (ImGui::Button(tr("Cancel"))) launcher_model_skip_cancel(m);
  ImGui::SameLine();
  if (ImGui::Button(tr("Skip on Boot"))) launcher_model_skip_confirm(m);
  ImGui::EndPopup();
}

void save_network(LauncherModel *m) {
  const VorelLauncherCNetplayCallbacks *cb = netplay(m);
  // The host learns the new address before the launcher connects, so the room list requested below
  // can come from the new server. The callback is optional; the settings are saved without it too.
  if (cb && cb->set_url) cb->set_url(cb->user, m->online.server_url);
  np_save_network_settings(m);
  np_connect_and_list(m);
  m->online.network_dialog_open = 0;
}

void draw_network_dialog(LauncherModel *m) {
  if (!begin_prompt("Network Settings", m->online.network_dialog_open, 520)) return;
  ImGui::TextUnformatted(tr("Lobby server URL"));
  ImGui::SetNextItemWidth(-1);
  bool enter = ImGui::InputText("##lobby_server_url", m->online.server_url, sizeof m->online.server_url,
                                ImGuiInputTextFlags_EnterReturnsTrue);
  // Read once, before the buttons: Cancel may replace the URL in between, and BeginDisabled and
  // EndDisabled must act on the same answer to stay paired.
  bool empty = m->online.server_url[0] == 0;
  if (ImGui::Button(tr("Cancel"))) {
    const VorelLauncherCNetplayCallbacks *cb = netplay(m);
    const char *url = cb && cb->default_url ? cb->default_url(cb->user) : nullptr;
    launcher_text_copy(m->online.server_url, sizeof m->online.server_url, url ? url : "");
    m->online.network_dialog_open = 0;
  }
  ImGui::SameLine();
  if (empty) ImGui::BeginDisabled();
  bool save = ImGui::Button(tr("Save"));
  if (empty) ImGui::EndDisabled();
  // Disabling covers only the button, so the Enter key needs the empty check as well.
  if ((save || enter) && !empty) save_network(m);
  ImGui::EndPopup();
}

void status_line(LauncherModel *m, const LauncherTheme *th) {
  // The online dialogs share one status text. A failed join leaves its message there and the
  // dialog open, so the user can read it and try again.
  if (m->online.status[0]) screen_text(th->warn, m->online.status, true);
}

void draw_join_password(LauncherModel *m, const LauncherTheme *th) {
  if (!begin_prompt("Join Lobby", m->online.join_password_open)) return;
  ImGui::InputText(tr("Password"), m->online.join_password, sizeof m->online.join_password,
                   ImGuiInputTextFlags_Password);
  screen_probe("np_join_password_field");
  status_line(m, th);
  if (ImGui::Button(tr("Cancel"))) m->online.join_password_open = 0;
  ImGui::SameLine();
  // The press is kept in a variable so that the probe directly follows its button and runs before
  // the join changes the model.
  bool join = ImGui::Button(tr("Join"));
  screen_probe("np_join_password_join");
  // The result is not needed here: success clears the flag that keeps this prompt open, and a
  // refusal leaves a status message for the next frame.
  if (join) dispatcher_join_lobby(m);
  ImGui::EndPopup();
}

int port_chars(ImGuiInputTextCallbackData *data) {
  // Returning 1 makes ImGui drop the typed character. Digits and the signs . + - * / pass, so the
  // filter does not prove that the text is a port; np_host_port_valid settles that.
  ImWchar c = data->EventChar;
  return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == '*' || c == '/' ? 0 : 1;
}

void draw_join_direct(LauncherModel *m, const LauncherTheme *th) {
  if (!begin_prompt("Join Direct", m->online.join_direct_open)) return;
  wrapped(nullptr, dispatcher_join_direct_help(), 480);
  ImGui::InputText(tr("Host IP"), m->online.join_direct_host, sizeof m->online.join_direct_host);
  ImGui::InputText(tr("Port"), m->online.join_direct_port, sizeof m->online.join_direct_port,
                   ImGuiInputTextFlags_CallbackCharFilter, port_chars);
  // This is the same password buffer that the Join Lobby prompt edits.
  ImGui::InputText(tr("Password (optional)"), m->online.join_password, sizeof m->online.join_password,
                   ImGuiInputTextFlags_Password);
  status_line(m, th);
  if (ImGui::Button(tr("Cancel"))) m->online.join_direct_open = 0;
  ImGui::SameLine();
  // Worked out after the fields are drawn, so an edit made in this frame already counts. The value
  // is fixed before the button, which keeps the disabled pair balanced.
  bool enabled = dispatcher_join_direct_enabled(m->online.join_direct_host, m->online.join_direct_port);
  if (!enabled) ImGui::BeginDisabled();
  if (ImGui::Button(tr("Join Direct"))) dispatcher_join_direct(m);
  if (!enabled) ImGui::EndDisabled();
  ImGui::EndPopup();
}

void draw_moderation(LauncherModel *m, const LauncherTheme *th) {
  if (!begin_prompt("Ignored & Blocked", m->online.moderation_dialog_open, 520)) return;
  // The count is taken again each frame, so a removal shows up in the next one.
  int count = vorel_moderation_count();
  if (count <= 0) {
    ImGui::TextUnformatted(tr("Nobody is ignored or blocked."));
    screen_text(th->text_muted, "Right-click a player's name to add one.");
  } else {
    screen_text(th->text_muted,
                "Names are only labels -- the list follows the account, so renaming does not escape it.", true);
    if (ImGui::BeginTable("##mod_list", 3)) {
      ImGui::TableSetupColumn(tr("Player"), ImGuiTableColumnFlags_WidthStretch);
      ImGui::TableSetupColumn(tr("State"), ImGuiTableColumnFlags_WidthFixed, 90);
      ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90);
      ImGui::TableHeadersRow();
      for (int i = 0; i < count; i++) {
        char id[40], label[64];
        int level = 0;
        // An entry that cannot be read is skipped without leaving an empty table row.
        if (!vorel_moderation_get(i, id, sizeof id, label, sizeof label, &level)) continue;
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        char shown[128];
        emoji_display(label, shown, sizeof shown);
        // The stored label decides, not its display form, so an entry without a name reads as
        // unknown.
        ImGui::TextUnformatted(label[0] ? shown : tr("(unknown)"));
        ImGui::TableNextColumn();
        // Level 2 is a block; the other levels are listed as ignored.
        if (level == 2)
          screen_text(th->warn, "Blocked");
        else
          screen_text(th->text_muted, "Ignored");
        ImGui::TableNextColumn();
        // Each row's button has the same text, so the row number is needed to give it an ID of its
        // own.
        ImGui::PushID(i);
        bool removed = ImGui::Button(tr("Remove"));
        ImGui::PopID();
        if (removed) {
          vorel_moderation_set(id, label, 0);
          // Setting the level to 0 may shift the entries and makes the count stale, so the loop
          // stops here. Only the loop is left; EndTable still runs.
          break;
        }
      }
      ImGui::EndTable();
    }
  }
  if (ImGui::Button(tr("Close"))) m->online.moderation_dialog_open = 0;
  ImGui::EndPopup();
}

void draw_restore_defaults(LauncherModel *m) {
  if (!begin_prompt("Restore default settings?", m->restore_defaults_prompt)) return;
  ImGui::TextUnformatted(
      tr("This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, and "
         "save states are not changed."));
  if (ImGui::Button(tr("Cancel"))) launcher_model_cancel_restore_defaults(m);
  ImGui::SameLine();
  if (ImGui::Button(tr("Restore Defaults"))) launcher_model_restore_defaults(m);
  ImGui::EndPopup();
}

void draw_dialogs(LauncherModel *m, const LauncherTheme *th) {
  // The dialogs are called every frame, not only when wanted. A prompt whose flag was cleared
  // needs one more call to close its popup.
  draw_setup_wizard_modal(m, th);
  draw_bios_prompts(m, th);
  draw_optimise_prompts(m, th);
  draw_picker_modal(m, th);
  draw_skip_prompt(m);
  draw_netplay_player_modal(m, th);
  draw_network_dialog(m);
  draw_netplay_host_modal(m, th);
  draw_join_password(m, th);
  draw_join_direct(m, th);
  draw_netplay_automatch_modal(m, th);
  draw_moderation(m, th);
  draw_netplay_report_modal(m, th);
  draw_restore_defaults(m);
}

// The join's answer as the status line and the room fields (-4: the host runs another build).
// 1 joined, 0 refused.
int join_outcome(LauncherModel *m, int result, const char *wrong_password, const char *not_found, const char *other) {
  // Zero is the only success. Codes -2, -3 and -4 have messages of their own, and other values get
  // the caller's general text. Success leaves the old status in place, so the callers clear it
  // themselves.
  if (result == -2)
    set_status(m, wrong_password);
  else if (result == -3)
    set_status(m, not_found);
  else if (result == -4)
    set_status(m,
               "The host answered, but runs a different build of the game: both players need the same "
               "version to play together.");
  else if (result != 0)
    set_status(m, other);
  return result == 0 ? 1 : 0;
}

}  // namespace

// ---- Rules ----

int dispatcher_lobby_presence(LauncherModel *m) {
  if (!m) return 0;
  // Without lobby support the view is left exactly as it is.
  if (!m->lobby_available) return m->view;
  const VorelLauncherCNetplayCallbacks *cb = m->netplay_callbacks;
  // The host's own answer wins if it offers one. Otherwise the lan_room flag set by a successful
  // join decides, so that flag must be kept right for hosts without the callback.
  bool in_lobby = cb && (cb->in_lobby ? cb->in_lobby(cb->user) != 0 : m->online.lan_room != 0);
  // Acts only on a mismatch between membership and view, so a steady state changes nothing. A view
  // other than the lobby is overridden for as long as the player is in a room.
  if (in_lobby && m->view != LAUNCHER_VIEW_LOBBY) {
    launcher_model_set_view(m, LAUNCHER_VIEW_LOBBY);
    g_lobby_settings_synced = false;
    // The browser's status line ("Detecting...", a list count) is not the room's.
    m->online.status[0] = 0;
  } else if (!in_lobby && m->view == LAUNCHER_VIEW_LOBBY) {
    // The room has ended, so its LAN flag and open panels are reset here; otherwise they would
    // carry over into the next room.
    m->online.lan_room = 0;
    m->online.lobby_settings_open = 0;
    m->online.lobby_mods_open = 0;
    g_lobby_settings_synced = false;
    launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY);
    m->online.lobby_listed = 0;
  }
  return m->view;
}

const char *dispatcher_join_direct_help(void) {
  return "Join a LAN / Direct IP room by its address (or pick a LAN row from the lobby list after Refresh: hosts "
         "announce their rooms on the local network). The host picks LAN / Direct IP on the NETPLAY page, presses "
         "Host Lobby and keeps the room open. Use the host's LAN address on the same network, or their public "
         "address with the UDP port forwarded to the host's computer. Online Netplay rooms on the lobby server are "
         "joined from the lobby list instead.";
}

bool dispatcher_top_bar_back(int view) {
  // The sign-in page has its own Back to the same place.
  return view != LAUNCHER_VIEW_DASHBOARD && view != LAUNCHER_VIEW_LOBBY && view != LAUNCHER_VIEW_SIGN_IN;
}

// Back climbs one level at a time: the netplay and sign-in pages lead to the mode page, and the
// mode page, like the remaining views, leads to the dashboard.
int dispatcher_back_target(int view) {
  return view == LAUNCHER_VIEW_NETPLAY || view == LAUNCHER_VIEW_SIGN_IN ? LAUNCHER_VIEW_NETPLAY_MODE
                                                                        : LAUNCHER_VIEW_DASHBOARD;
}

int dispatcher_home_buttons(const LauncherModel *m, const char **labels, int max) {
  const char *all[4];
  int n = 0;
  all[n++] = "Settings";
  if (m && m->mod_provider) all[n++] = "Mods";
  if (m && m->assist_tools) all[n++] = "Assist Tools";
  if (m && m->credits && m->credits[0]) all[n++] = "Credits";
  // Writes at most max labels, yet the return value is the full number. With four buttons and max
  // 2 it fills two entries and returns 4, so a caller must size its array for four or limit its
  // own loop.
  for (int i = 0; i < n && i < max; i++) labels[i] = all[i];
  return n;
}

void dispatcher_mods_line(const LauncherModel *m, char *out, size_t size) {
  if (!out || !size) return;
  const VorelLauncherCModProvider *p = m ? m->mod_provider : nullptr;
  // Without a mod provider there is nothing to count, and the line just reads LOBBY.
  if (!p) {
    launcher_text_copy(out, size, tr("LOBBY"));
    return;
  }
  int listed = 0;
  char first[128] = "";
  int count = p->feature_count && p->feature_get ? p->feature_count(p->user) : 0;
  for (int i = 0; i < count; i++) {
    // One static row serves every call instead of taking stack space, so this function must stay
    // on a single thread.
    static VorelLauncherCModFeature row;
    memset(&row, 0, sizeof row);
    // A feature counts only if it can be read, is enabled and belongs in the visible list.
    if (!p->feature_get(p->user, i, &row) || !row.enabled || !launcher_mod_feature_listed(p, &row)) continue;
    // Only the first counted feature gives its name, or its id if the name is empty. With three
    // enabled features and the first called A, the line reads \"Mods: A +2 more\".
    if (listed++ == 0) {
      launcher_text_seal(row.name, sizeof row.name);
      launcher_text_seal(row.id, sizeof row.id);
      launcher_text_copy(first, sizeof first, row.name[0] ? row.name : row.id);
    }
  }
  char line[192];
  if (listed == 0)
    snprintf(line, sizeof line, "%s", tr("Mods: vanilla match"));
  else if (listed == 1)
    snprintf(line, sizeof line, tr("Mods: %s"), first);
  else
    snprintf(line, sizeof line, tr("Mods: %s +%d more"), first, listed - 1);
  // The smaller of the two sizes bounds the copy, so a short output buffer gets a shortened line.
  launcher_text_copy(out, size < sizeof line ? size : sizeof line, line);
}

// The slider needs a real range and a scale of at most 1. Limits 2 to 8 with scale 1 show it;
// equal limits or scale 2 hide it.
bool dispatcher_ff_slider_shown(const LauncherModel *m) { return m && m->ff_scale <= 1 && m->ff_min < m->ff_max; }

bool dispatcher_join_direct_enabled(const char *host, const char *port) {
  // The host text is only checked for being present, while the port has to pass the full check.
  return host && host[0] && np_host_port_valid(port);
}

int dispatcher_join_direct(LauncherModel *m) {
  const VorelLauncherCNetplayCallbacks *cb = m ? netplay(m) : nullptr;
  // Here and in dispatcher_join_lobby, -1 means the join could not be attempted, 0 that it failed
  // with a status message, and 1 that the player is in the room.
  if (!cb || !cb->join) return -1;
  // Repeats the button's condition, so a call that does not come from the dialog is held to the
  // same rule.
  if (!dispatcher_join_direct_enabled(m->online.join_direct_host, m->online.join_direct_port)) return -1;
  char id[128];
  // Builds the same \"lan:\" form of id that dispatcher_join_lobby recognises in listed rows: host
  // H and port 7000 give \"lan:H:7000\".
  snprintf(id, sizeof id, "lan:%s:%s", m->online.join_direct_host, m->online.join_direct_port);
  char bind[64];
  // The local UDP address is needed as an argument of the join, so a failure here ends the attempt
  // before the host is contacted.
  if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
    set_status(m, "No free UDP port near 7778. Try again.");
    return 0;
  }
  int result = cb->join(cb->user, id, m->online.join_password, bind);
  if (!join_outcome(m, result, "Incorrect password.",
                    "No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, and "
                    "the firewall allows the game port.",
                    "Could not join (lobby full, already started, or game/version mismatch)."))
    return 0;
  // Model fields change only after the join succeeded. For a host without an in_lobby callback,
  // this flag is what makes the next presence check open the room.
  m->online.lan_room = 1;
  snprintf(m->online.lan_endpoint, sizeof m->online.lan_endpoint, "%s:%s", m->online.join_direct_host,
           m->online.join_direct_port);
  m->online.room_max_players = launcher_model_netplay_room_max_players(m, 1);
  m->online.status[0] = 0;
  // Clearing the flag closes the dialog when the next frame finds it unset.
  m->online.join_direct_open = 0;
  return 1;
}

int dispatcher_join_lobby(LauncherModel *m) {
  const VorelLauncherCNetplayCallbacks *cb = m ? netplay(m) : nullptr;
  if (!cb || !cb->list_get || !cb->join) return -1;
  // The lobby chosen when the row was selected, looked up again: a row that vanished or
  // moved must not take the typed password to another lobby.
  VorelLauncherCNetplayRoom row;
  memset(&row, 0, sizeof row);
  if (np_find_selected_lobby(m, &row) < 0) {
    set_status(m, "Selected lobby is no longer available.");
    return 0;
  }
  char bind[64];
  if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
    set_status(m, "No free UDP port near 7778. Try again.");
    return 0;
  }
  // Uses the id of the row just looked up, not a list position that a refresh could have changed.
  int result = cb->join(cb->user, row.id, m->online.join_password, bind);
  if (!join_outcome(m, result, "Incorrect password.", "No LAN/Direct IP lobby at that address.",
                    "Could not join lobby."))
    return 0;
  // The prefix tells direct rooms from those on the server. For \"lan:H:7000\" the endpoint is the
  // part after the four prefix characters, \"H:7000\"; a server room clears the endpoint left by
  // an earlier join.
  bool lan = strncmp(row.id, "lan:", 4) == 0;
  m->online.lan_room = lan ? 1 : 0;
  if (lan)
    launcher_text_copy(m->online.lan_endpoint, sizeof m->online.lan_endpoint, row.id + 4);
  else
    m->online.lan_endpoint[0] = 0;
  // A row's seat count is believed only above 1: 4 seats give 4, while 0 or 1 falls back to the
  // model's limit for that kind of room.
  m->online.room_max_players = row.seats > 1 ? row.seats : launcher_model_netplay_room_max_players(m, lan);
  m->online.join_password_open = 0;
  m->online.status[0] = 0;
  return 1;
}

// ---- The frame ----

void draw_ui(LauncherModel *m, const LauncherTheme *th, float width) {
  if (!m || !th) return;
  ImGuiViewport *vp = ImGui::GetMainViewport();
  draw_crt_background(vp->Pos, vp->Size);
  // The window covers the whole viewport and has no background of its own, so the backdrop drawn
  // just before stays visible.
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                           ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                           ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings;
  ImGui::Begin("##launcher", nullptr, flags);
  // Runs before the view is read for drawing, so the top bar and body of this frame already match
  // the room's state.
  dispatcher_lobby_presence(m);
  draw_header(m, th);
  draw_top_bar(m, th);
  // The accent strip under the header.
  ImVec2 at = ImGui::GetCursorScreenPos();
  float strip_w = ImGui::GetContentRegionAvail().x;
  ImDrawList *dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(ImVec2(at.x, at.y + 3), ImVec2(at.x + strip_w, at.y + 6), IM_COL32(0, 0, 0, 60));
  dl->AddRectFilled(at, ImVec2(at.x + strip_w, at.y + 2), ImGui::GetColorU32(screen_color(th->accent)));
  ImGui::Dummy(ImVec2(strip_w, 8));
  // Keeps 92 units for the footer. With 600 left the body gets 508; with 150 it would get 58 and
  // is raised to 80, which pushes the footer down instead of losing the body.
  float body_h = ImGui::GetContentRegionAvail().y - 92.0f;
  if (body_h < 80.0f) body_h = 80.0f;
  ImGui::BeginChild("body", ImVec2(0, body_h), false);
  draw_body(m, th, width);
  if (g_disc_note_reveal) {
    // The request is good for one frame. Left set, it would pull the body back whenever the user
    // scrolled away.
    g_disc_note_reveal = false;
    // This has to happen before EndChild, because the window position and scroll calls refer to
    // the current window, which must still be the body.
    float top = ImGui::GetWindowPos().y, bottom = top + ImGui::GetWindowHeight();
    float delta = launcher_model_scroll_into_view(g_disc_note_top, g_disc_note_bottom, top, bottom, 10.0f);
    if (delta != 0.0f) ImGui::SetScrollY(ImGui::GetScrollY() + delta);
  }
  ImGui::EndChild();
  draw_footer(m, th);
  // No dialog is drawn while a mod commit is running, so none of them can change the model during
  // it.
  if (!launcher_main_loop_commit_busy()) draw_dialogs(m, th);
  ImGui::End();
}
