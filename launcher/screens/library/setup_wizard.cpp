// The "First-run setup" wizard.
#include "launcher/screens/library/setup_wizard.h"

#include <imgui.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/screens/pickers/builtin_picker.h"
#include "launcher/screens/library/game_pieces.h"
#include "launcher/screens/pickers/launcher_pick.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/screens/library/library_screens.h"
#include "launcher/shell/launcher_widgets.h"

namespace {

// Draws a modal dialog that leads the player from missing tools, BIOS or game image to a launcher
// that can start the game. draw_setup_wizard_modal runs once per frame and chooses between the
// progress modal, the built-in file browser, the toolchain page and the setup page. The pages keep
// no state of their own: they read the model, write choices back into it and report through a
// closing flag that the dialog should go away. File choices come back later through callbacks that
// hold the model pointer, so the model must outlive a pending pick. The link texts here are shared
// by the pages and replaced through setup_wizard_set_links.
std::string s_source_label = "cmake-clang toolchain (source)";
std::string s_source_url;
std::string s_releases_url;
std::string s_dump_tool_url;

// The lengths of these three lists are repeated as plain numbers where they are used: 6 in
// discs_section, 7 and 3 in prepare_section. Adding or removing a pattern needs the matching
// number changed too.
const char *const kDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
const char *const kRawPatterns[] = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
const char *const kPsxPreparePatterns[] = {"*.cue", "*.bin", "*.car"};

// " (<address>)" after the dump tool's name, or nothing when no address is set.
std::string dump_tool_mention() { return s_dump_tool_url.empty() ? std::string() : " (" + s_dump_tool_url + ")"; }

// The model's names for what the wizard reads.
bool bios_step(const LauncherModel *m) { return m->bios_required != 0; }
bool gallery(const LauncherModel *m) { return m->system_profile && m->system_profile->disc_based; }
// Falls back to "ROM" for a null or empty word, so the callers can format the result without a
// check.
const char *media(const LauncherModel *m) { return m->media_word && m->media_word[0] ? m->media_word : "ROM"; }
// The title "Unknown Game" is treated like an absent one, so sentences read "this game needs a
// ..." instead.
const char *title_of(const LauncherModel *m) {
  return m->title && m->title[0] && strcmp(m->title, "Unknown Game") != 0 ? m->title : "this game";
}
// A path alone is not enough: the image also counts as missing while it is not loaded or its size
// text is still "--".
bool image_missing(const LauncherModel *m) {
  return !m->rom_loaded || !m->rom_path[0] || strcmp(m->rom_size_text, "--") == 0;
}

// The tooltip is allowed on a disabled button as well, which is how the pages explain why a step
// cannot be taken yet. A null hover gives no tooltip.
bool button(const char *label, bool enabled, const char *hover = nullptr) {
  bool hit = probed_button("setup", label, enabled);
  if (hover && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tr(hover));
  return hit;
}

void text(const ZodColor &c, const char *t) { screen_text(c, t, true); }

// Without an address the label is drawn as disabled text, so the page keeps its layout but offers
// nothing to click.
void link(const char *label, const std::string &url) {
  if (url.empty()) {
    ImGui::TextDisabled("%s", tr(label));
    return;
  }
  compat_text_link(tr(label), url.c_str());
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", url.c_str());
}

void shortened(const ZodColor &c, const char *t, float w) {
  char out[1024];
  elide_left(t, w, out, sizeof out);
  screen_text(c, out);
}

// Ends with SameLine, so the caller must draw the text belonging to the mark straight after it.
void status_mark(const LauncherTheme *th, bool ok) {
  screen_text(ok ? th->good : th->warn, ok ? "OK" : "Needed");
  ImGui::SameLine();
}

// One page serves both the first installation and an update; the update flag switches the wording
// and adds the skip button. closing is set only when a job has really started.
void toolchain_page(LauncherModel *m, const LauncherTheme *th, bool *closing) {
  // An update is shown only over a toolchain that is ready, and a skipped update turns the page
  // back to its installation wording.
  bool update = m->toolchain_ready && m->toolchain_update_available && !m->toolchain_update_skipped;
  char line[512];
  screen_text(th->accent, update ? "Toolchain update" : "Build tools");
  screen_probe("setup.heading.%s", update ? "Toolchain update" : "Build tools");
  snprintf(line, sizeof line,
           tr(update ? "%s found a newer portable cmake/clang pack. Update now (recommended), keep your current "
                       "install for this session, or install from an offline zip."
                     : "%s builds game sources on your machine. Install the portable cmake/clang pack "
                       "(cmake-clang-v1), or provide a matching zip for offline setup."),
           title_of(m));
  text(th->text_muted, line);
  screen_text(th->accent, "1. Portable toolchain");
  text(th->text_muted,
       "Automatic download pulls the latest cmake-clang-v1 release and caches it for reuse across titles (no per-game "
       "version pin). Uncheck to browse a local zip instead (for offline machines, grab a release asset from the repo "
       "below).");
  if (update || m->toolchain_installed_version[0] || m->toolchain_latest_version[0]) {
    snprintf(line, sizeof line, tr("Installed: %s   Latest: %s"),
             m->toolchain_installed_version[0] ? m->toolchain_installed_version : "\xE2\x80\x94",
             m->toolchain_latest_version[0] ? m->toolchain_latest_version : "\xE2\x80\x94");
    screen_text(update ? th->warn : th->good, line);
  }
  screen_text(th->text_muted, "Source / manual download:");
  ImGui::SameLine();
  link(s_source_label.c_str(), s_source_url);
  // ImGui needs a bool to edit while the model stores an int, so a copy is edited and written back
  // only in the frame in which the box is clicked.
  bool auto_dl = m->toolchain_auto_download != 0;
  if (ImGui::Checkbox(tr(update ? "Download toolchain update##tc" : "Download latest portable toolchain##tc"),
                      &auto_dl)) {
    m->toolchain_auto_download = auto_dl ? 1 : 0;
    // Turning the download on drops the last error, which may have been about the zip that is no
    // longer needed. Turning it off leaves the error standing.
    if (auto_dl) m->setup_error[0] = '\0';
  }
  if (!m->toolchain_auto_download) {
    screen_text(th->accent, "Toolchain zip");
    text(th->text_muted, "Select a cmake-clang-v1-*.zip from the toolchain project's releases:");
    link("Toolchain releases", s_releases_url);
    status_mark(th, m->toolchain_zip_path[0] != 0);
    shortened(th->text, m->toolchain_zip_path[0] ? m->toolchain_zip_path : tr("(none selected)"), 320);
    if (button("Browse zip\xE2\x80\xA6##tc", true)) {
      PickRequest r;
      r.kind = 0;
      r.title = "Select cmake-clang-v1 toolchain zip";
      r.filters = {"*.zip"};
      r.filter_label = "Toolchain zip archives";
      r.start_path = m->toolchain_zip_path;
      r.in_wizard = true;
      // A null path means that nothing was chosen, so both the earlier zip path and the shown
      // error stay as they are.
      r.on_done = [m](const char *p) {
        if (!p) return;
        launcher_text_copy(m->toolchain_zip_path, sizeof m->toolchain_zip_path, p);
        m->setup_error[0] = '\0';
      };
      ui_pick(m, r);
    }
  }
  if (m->job_status[0]) text(th->good, m->job_status);
  if (m->setup_error[0]) text(th->warn, m->setup_error);
  ImGui::Separator();
  if (button(
          update ? "Update##tc_next" : "Next##tc_next", launcher_model_can_advance_toolchain(m) != 0,
          launcher_model_can_advance_toolchain(m) ? nullptr : "Enable automatic download or select a toolchain zip")) {
    launcher_model_start_ensure_toolchain(m);
    // If the start did not lead to a running job, the page stays open so that setup_error can be
    // read on it.
    if (m->job_running) *closing = true;
  }
  if (update) {
    ImGui::SameLine();
    if (button("Skip for now##tc_skip", true, "Keep the installed toolchain for this session."))
      launcher_model_skip_toolchain_update(m);
  }
  ImGui::SameLine();
  // Quit only sets the action to 2; closing is left alone, so the dialog stays until the action is
  // acted on.
  if (button("Quit", true)) m->action = 2;
}

// The cases are tried in order of urgency: a BIOS that needs a rebuild hides the confirm-only
// text, which in turn hides the first-setup text. Exactly one heading with its explanation is
// drawn per call.
void setup_heading(LauncherModel *m, const LauncherTheme *th, int kind, bool confirm_only, bool needs_regen) {
  char line[640];
  const char *T = title_of(m), *M = media(m);
  bool bios = bios_step(m);
  bool bundled = launcher_model_bundled_bios_offered(m) != 0;
  if (needs_regen) {
    // When the model can prepare the BIOS itself, its own title and note replace the rebuild
    // wording, and setup_page uses the matching button text.
    if (launcher_model_bios_prepare_available(m)) {
      screen_text(th->accent, launcher_model_bios_prepare_title(m));
      screen_probe("setup.heading.%s", launcher_model_bios_prepare_title(m));
      text(th->text_muted, launcher_model_bios_prepare_note(m));
      return;
    }
    screen_text(th->accent, "Rebuild required for this BIOS");
    screen_probe("setup.heading.%s", "Rebuild required for this BIOS");
    snprintf(line, sizeof line,
             tr(bundled ? "%s was built against a different BIOS. Keep your selection below and choose Generate & "
                          "rebuild to compile this one in (you need a disc image for that), or switch back to "
                          "OpenBIOS to play now."
                        : "%s was built against a different BIOS. Keep your selection below and choose Generate & "
                          "rebuild to compile this one in (you need a disc image for that)."),
             T);
    text(th->text_muted, line);
    return;
  }
  if (confirm_only) {
    // The buffer serves twice: the heading must be drawn and probed before the explanation is
    // formatted over it.
    snprintf(line, sizeof line, tr(bios ? "Confirm BIOS and %s" : "Confirm %s"), M);
    screen_text(th->accent, line);
    screen_probe("setup.heading.%s", line);
    if (kind == SETUP_PLAYSTATION && bios)
      snprintf(line, sizeof line,
               tr(bundled ? "This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a "
                            "Redump-style .cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS "
                            "picks were cleared from settings."
                          : "This build is already generated. Select a PlayStation BIOS and a Redump-style .cue with "
                            "sibling .bin tracks so %s can launch. Your previous disc/BIOS picks were cleared from "
                            "settings."),
               T);
    else if (bios)
      snprintf(line, sizeof line,
               tr("This build is already ready. Confirm a BIOS image and a playable %s below \xE2\x80\x94 previous "
                  "picks were cleared from settings."),
               M);
    else
      snprintf(line, sizeof line,
               tr("This build is already ready. Confirm a playable %s below \xE2\x80\x94 the previous pick was "
                  "cleared from settings."),
               M);
    text(th->text_muted, line);
    return;
  }
  screen_text(th->accent, "Setup required");
  screen_probe("setup.heading.%s", "Setup required");
  // This test comes first, so a PlayStation or GBA game that needs no BIOS gets the sentence about
  // a single file instead of its platform text. SNES is left out of it to keep its own wording.
  if (!bios && kind != SETUP_SNES)
    snprintf(line, sizeof line,
             tr("%s needs a playable %s before you can launch. Pick your file below (you must legally own this dump)."),
             T, M);
  else if (kind == SETUP_PLAYSTATION)
    snprintf(line, sizeof line, tr("%s needs a %s to launch. You must legally own the dumps."), T, M);
  else if (kind == SETUP_GBA)
    snprintf(line, sizeof line,
             tr("%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both below (you "
                "must legally own these dumps)."),
             T, M);
  else if (kind == SETUP_SNES)
    snprintf(line, sizeof line,
             tr("%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must legally "
                "own this dump)."),
             T, M);
  else
    snprintf(line, sizeof line,
             tr("%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must legally own "
                "these dumps)."),
             T, M);
  text(th->text_muted, line);
}

// The row of texts depends on the platform and, for PlayStation, on whether OpenBIOS is offered.
// The mark and the status line below come from the model's last BIOS check.
void bios_section(LauncherModel *m, const LauncherTheme *th, int kind) {
  bool bundled = launcher_model_bundled_bios_offered(m) != 0;
  struct Row {
    const char *heading, *explanation, *picker, *empty;
  };
  // The order matters because the rows are chosen by index below: PlayStation with OpenBIOS,
  // PlayStation without it, GBA, everything else.
  static const Row kRows[] = {
      {"1. PlayStation BIOS (optional)",
       "Optional \xE2\x80\x94 OpenBIOS is used unless you browse for a retail dump (exactly 512 KB).",
       "Select PlayStation BIOS", "OpenBIOS"},
      {"1. PlayStation BIOS", "This build needs a PlayStation BIOS image (exactly 512 KB). Select your own dump.",
       "Select PlayStation BIOS", "(none selected)"},
      {"1. GBA BIOS (required)",
       "Browse for your gba_bios.bin dump (16 KB, SHA-1 300c20df\xE2\x80\xA6 \xE2\x80\x94 dumped from a Game Boy "
       "Advance). Setup packages do not ship a redistributable GBA BIOS.",
       "Select GBA BIOS (gba_bios.bin)", "(none selected)"},
      {"1. BIOS", "Browse for a BIOS image required by this console.", "Select BIOS file", "(none selected)"},
  };
  const Row &r = kind == SETUP_PLAYSTATION ? kRows[bundled ? 0 : 1] : kind == SETUP_GBA ? kRows[2] : kRows[3];
  screen_text(th->accent, r.heading);
  text(th->text_muted, r.explanation);
  // The mark follows bios_ok and not the path, so the row can read "OK" with no file chosen, for
  // example while OpenBIOS is in use.
  status_mark(th, m->bios_ok != 0);
  if (m->settings.bios_path[0])
    shortened(th->text, m->settings.bios_path, 300);
  else
    shortened(th->text_muted, tr(r.empty), 300);
  if (button("Browse BIOS##setup", true)) request_bios_picker(m, r.picker, true);
  if (bundled) {
    ImGui::SameLine();
    // Switching back makes sense only while a BIOS file is set; without one the button is disabled
    // and its tooltip says that OpenBIOS is already selected.
    bool has = m->settings.bios_path[0] != 0;
    if (button("Use OpenBIOS##setup", has,
               has ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected."))
      launcher_model_request_bios_path(m, "");
  }
  // A rejected BIOS and one that needs a rebuild are both shown as warnings; other status texts
  // stay muted.
  if (m->bios_status[0]) text(m->bios_rejected || m->bios_needs_regen ? th->warn : th->text_muted, m->bios_status);
}

// Draws one row per disc and a button that looks for the missing ones. Every row writes to its own
// slot through wizard_disc_slot_picked, and the counts are read again each frame, so a pick shows
// up without further work here.
void discs_section(LauncherModel *m, const LauncherTheme *th, int step) {
  int count = launcher_model_disc_count(m);
  int ready = launcher_model_discs_ready_count(m);
  char line[256];
  snprintf(line, sizeof line, tr("%d. Disc images (%d)"), step, count);
  screen_text(th->accent, line);
  snprintf(line, sizeof line, tr("%d of %d located"), ready, count);
  screen_text(ready < count ? th->warn : th->good, line);
  ImGui::SameLine();
  screen_text(th->text_muted, "- all discs are required.");
  ImGui::SameLine();
  ImGui::TextDisabled("(?)");
  if (ImGui::IsItemHovered()) {
    std::string help =
        std::string(
            "dunmar games require a .cue + .bin dump of the disc, a .chd compressed dump, or an official "
            "re-release image (.car, e.g. from the Steam Special Edition).\n\nA single-track .bin or .iso "
            "cannot be converted to multitrack. Redump-style dumps are the usual source; you can make your own "
            "from the original disc with redumper") +
        dump_tool_mention() + ".\n\nAlways point Generate at the .cue when one exists.";
    ImGui::BeginTooltip();
    // The wrap width follows the font: at a font size of 16 the help text breaks at 512 pixels.
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32);
    ImGui::TextUnformatted(help.c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  float row_h = ImGui::GetFrameHeightWithSpacing();
  // The box is sized to hold all rows without scrolling: with 4 discs, a row height of 24 and a
  // padding of 8 it is 4 * 24 + 2 * 8 = 112 high.
  ImGui::BeginChild("##setup_discs", ImVec2(0, count * row_h + 2 * ImGui::GetStyle().WindowPadding.y), true);
  for (int i = 0; i < count; i++) {
    // The "Browse" buttons share one label, so the row number is pushed to give each its own ImGui
    // identity; without it a click could not be told apart between rows. It needs the PopID at the
    // end of the row.
    ImGui::PushID(i);
    ImGui::TextUnformatted(launcher_model_disc_label(m, i));
    ImGui::SameLine(110);
    // Leaves space for the 88 pixel button and one gap: 400 pixels available with a spacing of 8
    // give the path 304.
    float room = ImGui::GetContentRegionAvail().x - 88 - ImGui::GetStyle().ItemSpacing.x;
    if (launcher_model_disc_ready(m, i)) {
      shortened(th->text, launcher_model_disc_path(m, i), room);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_model_disc_path(m, i));
    } else {
      // An empty slot shows the file name to look for when the model knows one, in the muted
      // colour so that it is not taken for a chosen file.
      const char *suggested = launcher_model_disc_suggested_name(m, i);
      if (suggested && suggested[0]) {
        shortened(th->text_muted, suggested, room);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip(tr("Look for a file named:\n%s"), suggested);
      } else {
        screen_text(th->text_muted, "(not selected)");
      }
    }
    // Lines the buttons up at the right edge but not left of the path column: a content edge at
    // 600 puts the button at 512, while an edge at 150 would give 62 and is raised to 110.
    ImGui::SameLine(fmaxf(110, ImGui::GetWindowContentRegionMax().x - 88));
    if (ImGui::Button(tr("Browse"), ImVec2(88, 0))) {
      char title[160];
      snprintf(title, sizeof title, tr("Select %s (.cue/.bin/.car/.chd)"), launcher_model_disc_label(m, i));
      PickRequest r = rom_pick_request(m, title, kDiscPatterns, 6, "Disc image (.cue .bin .img .iso .car .chd)", true);
      // The slot number is captured by value because the callback may run long after this loop has
      // ended.
      r.on_done = [m, i](const char *p) { wizard_disc_slot_picked(m, i, p); };
      ui_pick(m, r);
    }
    ImGui::PopID();
  }
  ImGui::EndChild();
  bool enabled = setup_find_discs_enabled(m);
  // The tooltip covers only the case with no disc chosen; when all discs are located the button is
  // disabled without an explanation.
  if (button("Find other discs", enabled,
             ready == 0 ? "Pick one disc first, then this looks for the rest." : nullptr)) {
    // The search result goes into job_status, which setup_page draws further down in the same
    // frame. A result of zero or less asks the player to browse by hand.
    int found = launcher_model_autofill_sibling_discs(m);
    if (found > 0)
      snprintf(m->job_status, sizeof m->job_status, tr("Located %d more disc image(s)."), found);
    else
      launcher_text_copy(m->job_status, sizeof m->job_status,
                         tr("No sibling disc images found next to the one you picked -- browse for them."));
  }
}

// Used when there is at most one disc, or for cartridge games. It shows the chosen image, opens
// the picker with the most specific filter list known and, for disc profiles, adds the verdict
// block.
void image_section(LauncherModel *m, const LauncherTheme *th, int kind, int step, float width) {
  char line[640];
  const char *M = media(m);
  snprintf(line, sizeof line, tr("%d. %s image"), step, M);
  screen_text(th->accent, line);
  if (kind == SETUP_PLAYSTATION) {
    std::string note =
        std::string(
            "NOTE: dunmar games require a .cue + .bin dump of the disc, a .chd compressed dump, or an official "
            "re-release image (.car, e.g. from the Steam Special Edition). Note the number of tracks required "
            "by this project; multitrack discs are often Redump-formatted dumps. You can generate your own "
            "from the original disc with redumper") +
        dump_tool_mention() + ". You cannot convert a single-track .bin or .iso to multitrack.";
    text(th->text_muted, note.c_str());
    link("Open redumper", s_dump_tool_url);
  } else {
    text(th->text_muted, kind == SETUP_GBA    ? "Select your verified Game Boy Advance ROM (.gba)."
                         : kind == SETUP_SNES ? "Select your Super Nintendo ROM (.sfc / .smc)."
                                              : "Select your game ROM file.");
  }
  // On a disc profile a loaded image is still marked "Needed" while its verdict is 0 or 3. For
  // other systems the verdict is ignored and a loaded image is enough.
  bool needed = image_missing(m) || (gallery(m) && (m->disc_verdict == 0 || m->disc_verdict == 3));
  status_mark(th, !needed);
  shortened(th->text, m->rom_path[0] ? m->rom_path : tr("(none selected)"), 360);
  char label[96], title[160];
  snprintf(label, sizeof label, "Browse %s##setup", M);
  if (button(label, true)) {
    snprintf(title, sizeof title, kind == SETUP_PLAYSTATION ? tr("Select %s (.cue/.bin/.car/.chd)") : tr("Select %s"),
             M);
    // The model's own patterns come first, then those of the system profile, then no filter at
    // all. The profile's list is cut at 64 entries, so 80 patterns pass on the first 64.
    const LauncherSystemProfile *p = m->system_profile;
    if (m->rom_patterns && m->rom_pattern_count > 0)
      request_rom_picker(m, title, m->rom_patterns, m->rom_pattern_count, m->rom_file_label, true);
    else if (p && p->rom_patterns && p->rom_pattern_count > 0)
      request_rom_picker(m, title, p->rom_patterns, (int)(p->rom_pattern_count > 64 ? 64 : p->rom_pattern_count),
                         p->rom_file_label, true);
    else
      request_rom_picker(m, title, nullptr, 0, nullptr, true);
  }
  if (gallery(m)) draw_verdict_block(m, th, width, true, false);
  // A warning only: the track image stays selected and the player may go on with it.
  if (kind == SETUP_PLAYSTATION && m->rom_path[0] && setup_track_image(m->rom_path)) {
    // The extension is shown as it was picked, so "Game.BIN" gives ".BIN" although the test above
    // ignores case.
    const char *dot = strrchr(m->rom_path, '.');
    snprintf(line, sizeof line,
             tr("You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack discs are "
                "handled correctly."),
             dot ? dot : "");
    text(th->warn, line);
    screen_probe("setup.track_warning");
  }
}

// Disc profiles convert the image already chosen above, so the button starts the job directly.
// Other systems open a picker first, and wizard_prepare_disc_picked takes over from there.
void prepare_section(LauncherModel *m, const LauncherTheme *th, int kind, bool *closing) {
  bool psx = kind == SETUP_PLAYSTATION;
  // Continues the numbering of setup_page: with a BIOS step the image is number 2 and this section
  // 3, without one they are 1 and 2.
  int step = bios_step(m) ? 3 : 2;
  char line[256];
  snprintf(line, sizeof line, "%d. %s", step, tr(psx ? "Generate from disc" : "Convert raw dump (optional)"));
  screen_text(th->accent, line);
  text(th->text_muted, psx ? "Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) with "
                             "the local SDK, then verifies digests against the game identity. Always point Generate "
                             "at the .cue when one exists."
                           : "If your disc image is a raw dump that this game cannot boot directly, convert it here. "
                             "Output is written next to the game.");
  // The rebuild wording needs both the prepare_then_build setting and a rebuild function; with one
  // of them missing, the label names just the preparation.
  const char *label = m->prepare_then_build && m->rebuild_fn ? "Generate & rebuild\xE2\x80\xA6"
                      : psx                                  ? "Prepare disc\xE2\x80\xA6"
                                                             : "Convert raw dump\xE2\x80\xA6";
  if (gallery(m)) {
    const char *hover = setup_prepare_hover(m);
    // One pointer does two jobs: null enables the button, and a reason both disables it and
    // becomes its tooltip.
    if (button(label, hover == nullptr, hover)) {
      char image[512];
      // A local copy is passed, so the start function does not get a path pointing into the model
      // it is working on.
      launcher_text_copy(image, sizeof image, m->rom_path);
      launcher_model_start_prepare_disc(m, image);
      if (m->job_running) *closing = true;
    }
  } else if (button(label, true)) {
    PickRequest r;
    r.kind = 0;
    r.in_wizard = true;
    if (psx) {
      r.title = "Select disc (.cue/.bin/.car)";
      r.filters.assign(kPsxPreparePatterns, kPsxPreparePatterns + 3);
      r.filter_label = "PlayStation disc (.cue/.bin/.car)";
    } else {
      r.title = "Select raw disc dump to convert";
      r.filters.assign(kRawPatterns, kRawPatterns + 7);
      r.filter_label = "Disc dump";
    }
    r.on_done = [m](const char *p) { wizard_prepare_disc_picked(m, p); };
    ui_pick(m, r);
  }
}

// Puts the sections in the order of their step numbers and closes with a row of buttons that
// depends on the state: rebuild for another BIOS, automatic finishing, or a button to confirm.
// Quit is offered in every case.
void setup_page(LauncherModel *m, const LauncherTheme *th, bool *closing) {
  int kind = setup_platform_kind(m->system_name);
  bool confirm_only = launcher_model_setup_media_confirm_only(m) != 0;
  bool needs_regen = launcher_model_setup_needs_bios_regen(m) != 0;
  float width = ImGui::GetContentRegionAvail().x;
  setup_heading(m, th, kind, confirm_only, needs_regen);
  ImGui::Separator();
  if (bios_step(m)) bios_section(m, th, kind);
  // The image is step 1 unless a BIOS section was drawn above it as step 1.
  int step = bios_step(m) ? 2 : 1;
  if (launcher_model_disc_count(m) > 1)
    discs_section(m, th, step);
  else
    image_section(m, th, kind, step, width);
  // Hidden when the media only need confirming, since that build is already generated, and when
  // neither a project nor an SDK is set for generating.
  if (!confirm_only && (m->generate_project || m->generate_sdk)) prepare_section(m, th, kind, closing);
  if (m->job_status[0]) text(th->good, m->job_status);
  if (m->setup_error[0]) text(th->warn, m->setup_error);
  ImGui::Separator();
  if (m->toolchain_offered) {
    if (button("Back", true)) {
      // Step 0 brings the toolchain page back on the next frame. The skip is undone so that a
      // skipped update is offered again, and both messages are cleared because the two pages share
      // them.
      m->setup_step = 0;
      m->toolchain_update_skipped = 0;
      m->setup_error[0] = '\0';
      m->job_status[0] = '\0';
    }
    ImGui::SameLine();
  }
  bool bundled = launcher_model_bundled_bios_offered(m) != 0;
  // While the BIOS needs a rebuild there is no button to finish: the ways on are to rebuild or,
  // where offered, to return to OpenBIOS.
  if (needs_regen) {
    const char *blocker = launcher_model_setup_bios_regen_blocker(m);
    const char *label =
        launcher_model_bios_prepare_available(m) ? launcher_model_bios_prepare_button(m) : "Generate & rebuild";
    if (button(label, blocker == nullptr, blocker)) launcher_model_setup_start_bios_regen(m);
    if (bundled) {
      ImGui::SameLine();
      if (button("Use OpenBIOS", true, "Play now with the bundled OpenBIOS (no rebuild)."))
        launcher_model_request_bios_path(m, "");
    }
    ImGui::SameLine();
  } else if (m->setup_auto_finish) {
    // Finishes without a click in the first frame that allows it. An action of 3 holds this back.
    if (launcher_model_can_finish_setup(m) && m->action != 3) {
      launcher_model_finish_setup(m);
      *closing = true;
    }
  } else {
    char label[96];
    if (confirm_only)
      snprintf(label, sizeof label, tr(bios_step(m) ? "Confirm BIOS and %s" : "Confirm %s"), media(m));
    else
      launcher_text_copy(label, sizeof label, tr("Continue to launcher"));
    bool can = launcher_model_can_finish_setup(m) != 0;
    // The tooltip is asked for only when finishing is not possible, so an enabled button has none.
    if (button(label, can, can ? nullptr : setup_finish_hover(m))) {
      launcher_model_finish_setup(m);
      *closing = true;
    }
    ImGui::SameLine();
  }
  if (button("Quit", true)) m->action = 2;
  // Comes after the last widget on purpose: a value of 1.0 brings the item just drawn to the
  // bottom edge, so the error text and the buttons above it scroll into view.
  if (launcher_model_setup_error_reveal(m)) ImGui::SetScrollHereY(1.0f);
}

}  // namespace

// Looks for platform words anywhere in the label, ignoring case, and the first entry that matches
// decides. "Sony PlayStation" becomes SETUP_PLAYSTATION; a null label or one without a known word
// is SETUP_GENERIC.
int setup_platform_kind(const char *label) {
  if (!label) return SETUP_GENERIC;
  static const struct {
    const char *word;
    int kind;
  } kWords[] = {{"PLAYSTATION", SETUP_PLAYSTATION},
                {"PSX", SETUP_PLAYSTATION},
                {"PS1", SETUP_PLAYSTATION},
                {"GAME BOY ADVANCE", SETUP_GBA},
                {"GBA", SETUP_GBA},
                {"SUPER NINTENDO", SETUP_SNES},
                {"SNES", SETUP_SNES}};
  for (const auto &w : kWords)
    if (setup_plat_contains_ci(label, w.word)) return w.kind;
  return SETUP_GENERIC;
}

// True for a path ending in .bin or .img in either case, the kinds that usually hold tracks
// described by a .cue. "disc/GAME.BIN" is true, while "disc/game.cue" and a name without a dot are
// false.
bool setup_track_image(const char *path) {
  if (!path) return false;
  const char *dot = strrchr(path, '.');
  if (!dot) return false;
  const char *sep = strrchr(path, '/');
  const char *bsep = strrchr(path, '\\');
  // A dot before the last separator belongs to a folder: in "dump.bin/track" it is no extension.
  // Both separator styles are checked.
  if ((sep && sep > dot) || (bsep && bsep > dot)) return false;
  char ext[8] = "";
  size_t n = strlen(dot);
  // Longer extensions cannot match and would not fit. With n at most 7, the loop below can copy n
  // + 1 bytes, terminator included, into the 8 byte buffer.
  if (n >= sizeof ext) return false;
  for (size_t i = 0; i <= n; i++) ext[i] = (char)((dot[i] >= 'A' && dot[i] <= 'Z') ? dot[i] - 'A' + 'a' : dot[i]);
  return strcmp(ext, ".bin") == 0 || strcmp(ext, ".img") == 0;
}

// The search needs one located disc to start from and at least one still missing: of 3 discs, 1 or
// 2 located enable it, 0 or 3 do not.
bool setup_find_discs_enabled(const LauncherModel *m) {
  if (!m) return false;
  int ready = launcher_model_discs_ready_count(m);
  return ready >= 1 && ready < launcher_model_disc_count(m);
}

// Gives the first reason that applies, from the missing image down to the disc layout, or null
// when none of them does. The formatted reason lives in a static buffer that the next call
// overwrites, so it must be used at once and not kept.
const char *setup_finish_hover(const LauncherModel *m) {
  static char buf[128];
  if (!m) return nullptr;
  if (!m->rom_loaded || !m->rom_path[0]) {
    snprintf(buf, sizeof buf, tr("Select a %s first"), media(m));
    return buf;
  }
  if (m->job_running) return "Wait for the current job to finish";
  bool bundled = launcher_model_bundled_bios_offered(m) != 0;
  bool prepare_job = m->bios_prepare_fn != nullptr;
  // The rebuild case is tested before the general BIOS check, so the player reads what to do about
  // the BIOS and not just that a check is required.
  if (bios_step(m) && m->bios_needs_regen) {
    if (bundled)
      return prepare_job ? "Prepare this BIOS first, or switch to OpenBIOS"
                         : "Generate & rebuild with this BIOS first, or switch to OpenBIOS";
    return prepare_job ? "Prepare this BIOS first" : "Generate & rebuild with this BIOS first";
  }
  if (bios_step(m) && !m->bios_ok) return "BIOS check required";
  // Applies only to disc games with a lobby; elsewhere a disc that is not ready for netplay is no
  // reason here.
  if (m->lobby_available && gallery(m) && !m->disc_netplay_ready) return "Disc mount / track layout not accepted";
  return nullptr;
}

// Null means that preparing may start, which prepare_section uses directly as the button's enabled
// state. A blocking BIOS is named before a missing image, and the formatted text shares the static
// buffer rule of setup_finish_hover.
const char *setup_prepare_hover(const LauncherModel *m) {
  static char buf[128];
  if (!m) return nullptr;
  bool blocks = launcher_model_setup_bios_blocks_generate(m) != 0;
  if (!image_missing(m) && !blocks) return nullptr;
  if (blocks) return "Select a PlayStation BIOS first";
  snprintf(buf, sizeof buf, tr("Select a verified %s first"), media(m));
  return buf;
}

// A null argument keeps the present value, while an empty address replaces it and makes link draw
// plain text. The strings are copied, so the caller need not keep them.
void setup_wizard_set_links(const char *source_label, const char *source_url, const char *releases_url,
                            const char *dump_tool_url) {
  if (source_label) s_source_label = source_label;
  if (source_url) s_source_url = source_url;
  if (releases_url) s_releases_url = releases_url;
  if (dump_tool_url) s_dump_tool_url = dump_tool_url;
}

// Does nothing unless the offered wizard is open or a job runs. A running job is shown even with
// the wizard closed, which lets jobs started elsewhere use the same progress display.
void draw_setup_wizard_modal(LauncherModel *m, const LauncherTheme *th) {
  if (!m || !th) return;
  if (!((m->setup_offered && m->setup_open) || m->job_running)) return;
  // Polled before job_running is read again, because this call may be the one that ends the job;
  // the wizard can then return in the same frame.
  launcher_model_poll_prepare_disc(m);
  if (m->job_running) {
    draw_setup_progress_modal(m, th);
    return;
  }
  // Reached when the poll has just ended a job that ran without the wizard being open.
  if (!m->setup_open) return;
  ImGuiViewport *vp = ImGui::GetMainViewport();
  // The built-in browser is drawn inside this dialog when the pick came from the wizard, and the
  // dialog is made wider for it.
  bool browser = g_picker.open && g_picker.in_wizard;
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  float w = browser ? 720.0f : 640.0f;
  // On a wide screen both limits are equal and fix the width at 640, or 720 for the browser. At
  // 600 pixels the width may range from 600 to 640, and on narrower screens it does not go below
  // 520. The height may reach 92 percent of the viewport.
  ImGui::SetNextWindowSizeConstraints(ImVec2(fminf(w, fmaxf(520, vp->Size.x)), 0),
                                      ImVec2(fmaxf(520, w), vp->Size.y * 0.92f));
  // Opened whenever it is not open yet, so the dialog returns by itself after a job has closed it
  // while setup_open is still set.
  if (!ImGui::IsPopupOpen("First-run setup")) ImGui::OpenPopup("First-run setup");
  if (!ImGui::BeginPopupModal(
          "First-run setup", nullptr,
          ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
    return;
  bool closing = false;
  if (browser)
    draw_builtin_rom_picker_contents(m, th, false);
  else if (m->toolchain_offered && m->setup_step == 0)
    toolchain_page(m, th, &closing);
  else
    setup_page(m, th, &closing);
  // Must run between BeginPopupModal and EndPopup, which is why the pages only set a flag. The two
  // model tests catch a page or picker that closed the setup or started a job without setting it.
  if (closing || !m->setup_open || m->job_running) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}
