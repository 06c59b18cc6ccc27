// The lobby room's mods: the "Lobby Mods" dialog, the files this machine still has to
// select for the room's mods with the "Mod files needed" prompt, the room's game-file
// request and the cartridge library (see lobby_room.h).
#include <imgui.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "launcher/launcher_api.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/pickers/launcher_pick.h"
#include "launcher/screens/online/lobby_room.h"
#include "launcher/screens/mods/mod_options.h"
#include "launcher/screens/mods/mod_pieces.h"
#include "launcher/screens/online/online_screens.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"

namespace {

// Built from the package, feature and resource id of each missing file, in list order. It is kept
// after the prompt closes, so "Later" holds until a different list yields a longer key.
std::string s_lobby_files_seen;   // key of the last missing-file list
// This is the wish to show the prompt, not proof that it is on screen: it can stay set while a
// picker or another popup is still in the way.
bool s_lobby_files_open = false;  // "Mod files needed" is open

constexpr int kMaxLobbyMods = 64;  // plan rows beyond this are a broken answer

// The row is zeroed first, so fields the callback leaves alone read as empty or 0. The result is
// false when there is no getter or the getter refuses the index, and callers then skip that row.
// The caller must pass a non-null cb.
bool read_lobby_mod(const VorelLauncherCNetplayCallbacks *cb, int index, VorelLauncherCNetplayLobbyMod *row) {
  memset(row, 0, sizeof *row);
  if (!cb->lobby_mods_get || !cb->lobby_mods_get(cb->user, index, row)) return false;
  // Text filled in by the callback goes through launcher_text_seal with its buffer size before
  // other code reads it as a C string.
  launcher_text_seal(row->package_id, sizeof row->package_id);
  launcher_text_seal(row->version, sizeof row->version);
  launcher_text_seal(row->name, sizeof row->name);
  launcher_text_seal(row->note, sizeof row->note);
  launcher_text_seal(row->sources, sizeof row->sources);
  launcher_text_seal(row->source_text, sizeof row->source_text);
  return true;
}

// A missing table or callback counts as no mods. The answer is clamped before it drives a loop: -3
// becomes 0, and 500 becomes 64.
int lobby_mod_count(const VorelLauncherCNetplayCallbacks *cb) {
  int n = cb && cb->lobby_mods_count ? cb->lobby_mods_count(cb->user) : 0;
  return n < 0 ? 0 : n > kMaxLobbyMods ? kMaxLobbyMods : n;
}

// The pieces of a separated list, empty ones skipped.
std::vector<std::string> split(const char *text, char separator) {
  std::vector<std::string> out;
  std::string item;
  // The loop has no end condition because the terminator must first flush the last piece and then
  // break. With ',' the text "a,,b" gives "a" and "b"; null or empty text gives an empty list.
  for (const char *c = text ? text : "";; c++) {
    if (*c == separator || *c == 0) {
      if (!item.empty()) out.push_back(item);
      item.clear();
      if (*c == 0) break;
    } else {
      item += *c;
    }
  }
  return out;
}

// The download arrow: a shaft and a triangle in the accent or muted colour.
void draw_arrow(const LauncherTheme *th, bool enabled) {
  // The arrow is placed on the last submitted ImGui item, so the call must come straight after the
  // button or dummy it decorates. Drawing adds no item of its own, which is why a hover test after
  // this call still refers to that button.
  ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImU32 col = ImGui::GetColorU32(screen_color(enabled ? th->accent : th->text_muted));
  float cx = (a.x + b.x) * 0.5f, h = b.y - a.y;
  ImDrawList *dl = ImGui::GetWindowDrawList();
  // All heights are fractions of the item. In a 20 pixel square the shaft runs from 4 to 11 and
  // the triangle from 10 to 15, overlapping by a pixel so no gap shows, with the base line at
  // 16.4.
  dl->AddLine(ImVec2(cx, a.y + h * 0.2f), ImVec2(cx, a.y + h * 0.55f), col, 2.0f);
  dl->AddTriangleFilled(ImVec2(cx - h * 0.22f, a.y + h * 0.5f), ImVec2(cx + h * 0.22f, a.y + h * 0.5f),
                        ImVec2(cx, a.y + h * 0.75f), col);
  dl->AddLine(ImVec2(a.x + h * 0.2f, a.y + h * 0.82f), ImVec2(b.x - h * 0.2f, a.y + h * 0.82f), col, 2.0f);
}

// Features are read afresh from the provider on each draw, so nothing is cached between frames. A
// change made here goes straight to the provider and is then announced to the room through
// push_match_caps.
void host_mods(LauncherModel *m, const LauncherTheme *th, const VorelLauncherCNetplayCallbacks *cb) {
  const VorelLauncherCModProvider *p = m->mod_provider;
  lobby_wrapped(th->text_muted, tr("Everyone in this lobby runs the mods you pick here."));
  ImGui::BeginChild("##lobby_mod_list", ImVec2(520, 300), true);
  int listed = 0;
  int n = mod_feature_count(p);
  for (int i = 0; i < n; i++) {
    VorelLauncherCModFeature f;
    // Unreadable and unlisted features are skipped before they are counted, so the "none" message
    // below also appears when every entry was filtered out.
    if (!mod_read_feature(p, i, &f) || !launcher_mod_feature_listed(p, &f)) continue;
    listed++;
    // Two ids are pushed because feature ids may repeat across packages; together they keep the
    // identical "##en" checkboxes apart. Both are popped at the end of the row.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    bool on = f.enabled != 0;
    if (ImGui::Checkbox("##en", &on)) {
      // A provider without feature_enable takes the same failure path as one that returns 0, so
      // the click is reported through mod_fail instead of being lost.
      bool done = p->feature_enable &&
                  mod_guarded([&] { return p->feature_enable(p->user, f.package_id, f.id, on ? 1 : 0); }, 0);
      if (done) {
        // The room hears about the change only after the provider accepted it, and the prompt for
        // needed files follows only when a feature was switched on.
        if (cb && cb->push_match_caps) cb->push_match_caps(cb->user);
        if (on) prompt_missing_mod_resources(m, f.package_id, f.id, 0);
      } else {
        mod_fail(m);
      }
    }
    screen_probe("lobby_mod_%s/%s", f.package_id, f.id);
    if (f.needs_attention) {
      ImGui::SameLine();
      screen_text(th->warn, "!");
      if (ImGui::IsItemHovered() && f.status[0]) ImGui::SetTooltip("%s", f.status);
    }
    ImGui::SameLine();
    ImGui::TextUnformatted(f.name[0] ? f.name : f.id);
    const char *package = f.package_name[0] ? f.package_name : f.package_id;
    if (package[0] || f.package_version[0]) {
      ImGui::SameLine();
      char text[200];
      snprintf(text, sizeof text, "(%s %s)", package, f.package_version);
      screen_text(th->text_muted, text);
    }
    // The test uses the checkbox value instead of f.enabled, which was read before the click, so
    // options appear or vanish in the same frame. At most 256 options are drawn.
    if (on && f.option_count > 0 && p->feature_option_get) {
      ImGui::Indent(24);
      for (int k = 0; k < f.option_count && k < 256; k++) {
        VorelLauncherCModOption o;
        if (!mod_read_feature_option(p, f.package_id, f.id, k, &o)) continue;
        ImGui::PushID(k);
        draw_mod_feature_option(m, f, o);
        ImGui::PopID();
      }
      ImGui::Unindent(24);
    }
    ImGui::Separator();
    ImGui::PopID();
    ImGui::PopID();
  }
  // The two texts separate "mods exist but none is listed here" from "nothing is installed", using
  // the provider's listed count.
  if (!listed)
    screen_text(th->text_muted, tr(launcher_mod_listed_feature_count(p) ? "No mods enabled \xe2\x80\x94 vanilla match."
                                                                        : "No mod features installed."));
  ImGui::EndChild();
}

}  // namespace

// Builds the grey line under a mod's name. A failed download (-2) outranks the row's note, which
// outranks the installed state. Version "1.2" without note or copy gives "1.2", a dash and "not
// installed"; an installed built-in gives "1.2  [built-in]". A null row leaves an empty string,
// and a zero size writes nothing.
void lobby_plan_line(const VorelLauncherCNetplayLobbyMod *row, int progress, char *out, size_t size) {
  if (!out || !size) return;
  out[0] = '\0';
  if (!row) return;
  const char *state = progress == -2   ? "download failed"
                      : row->note[0]   ? row->note
                      : row->installed ? ""
                                       : "not installed";
  snprintf(out, size, "%s%s%s%s", row->version, state[0] ? "  \xe2\x80\x94 " : "", state[0] ? tr(state) : "",
           row->built_in ? "  [built-in]" : "");
}

namespace {

// Shows the host's plan read-only, with per-row downloads and a summary below. Row index i is the
// plan index that the progress and download callbacks expect, so skipped rows must not renumber
// the rest.
void guest_mods(LauncherModel *m, const LauncherTheme *th, const VorelLauncherCNetplayCallbacks *cb) {
  lobby_wrapped(th->text_muted, tr("The host picks this lobby's mods. You will run this set when the match starts."));
  int count = lobby_mod_count(cb);
  // Absent callbacks become neutral values: nothing missing, no transfer (-1), no download.
  // Because missing stays 0 without cb, the block under "missing > 0" can use cb without testing
  // it again.
  int missing = cb && cb->lobby_mods_missing ? cb->lobby_mods_missing(cb->user) : 0;
  int transfer = cb && cb->mod_xfer_progress ? cb->mod_xfer_progress(cb->user) : -1;
  bool can_download = cb && cb->lobby_mods_can_download && cb->lobby_mods_can_download(cb->user) != 0;
  bool other_image = false;
  ImGui::BeginChild("##lobby_plan_list", ImVec2(520, 260), true);
  for (int i = 0; cb && i < count; i++) {
    VorelLauncherCNetplayLobbyMod row;
    if (!read_lobby_mod(cb, i, &row)) continue;
    // An installed package that the provider does not list is hidden here but still included in
    // count. Packages that are not installed stay visible, since the player has to act on them.
    if (row.installed && m->mod_provider && !launcher_mod_package_listed(m->mod_provider, row.package_id)) continue;
    // The word "image" in the note of a row that is not installed is taken as a disc image
    // mismatch. It adds the warning below that downloading will not help.
    if (!row.installed && strstr(row.note, "image")) other_image = true;
    ImGui::PushID(i);
    screen_text(row.installed ? th->good : th->warn, row.installed ? "OK" : "--");
    ImGui::SameLine();
    ImGui::TextUnformatted(row.name[0] ? row.name : row.package_id);
    int progress = cb->lobby_mods_progress_one ? cb->lobby_mods_progress_one(cb->user, i) : -1;
    char line[320];
    lobby_plan_line(&row, progress, line, sizeof line);
    screen_text(th->text_muted, line);
    // The download square, right-aligned.
    float side = ImGui::GetTextLineHeight() + 4;
    // SameLine moves the square onto the line just drawn, against the right edge of the content
    // region. The square is one text line plus 4 pixels high.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - side);
    // Only 0 to 99 counts as running. At 100, or at a negative value such as -1 or -2, the row
    // falls through to the button, so a failed download can be tried again.
    if (progress >= 0 && progress <= 99) {
      ImGui::ProgressBar(progress / 100.0f, ImVec2(side, side), "");
      if (ImGui::IsItemHovered()) ImGui::SetTooltip(tr("Downloading\xe2\x80\xa6 %d%%"), progress);
    } else if (can_download) {
      bool clicked = ImGui::InvisibleButton("##get", ImVec2(side, side));
      screen_probe("lobby_get_%d", i);
      draw_arrow(th, true);
      if (ImGui::IsItemHovered())
        ImGui::SetTooltip(row.installed ? tr("Get %s %s from the host again (replaces your copy \xe2\x80\x94 use this "
                                             "if the mod is not working)")
                                        : tr("Download %s %s from the host"),
                          row.name, row.version);
      if (clicked) {
        // A missing callback is treated as -1 and gives the "could not start" text. Result -2
        // means another download is running, and 0 leaves the text empty, which clears an older
        // message. The dialog prints mod_status after the list, so the outcome shows in the same
        // frame.
        int r = cb->lobby_mods_download_one ? cb->lobby_mods_download_one(cb->user, i) : -1;
        char text[256];
        if (r == -2)
          snprintf(text, sizeof text, tr("Already downloading \xe2\x80\x94 let it finish, then get %s."), row.name);
        else if (r != 0)
          snprintf(text, sizeof text, tr("Could not start the download for %s."), row.name);
        else
          text[0] = 0;
        launcher_text_copy(m->mod_status, sizeof m->mod_status, text);
      }
    } else {
      ImGui::Dummy(ImVec2(side, side));
      draw_arrow(th, false);
      if (ImGui::IsItemHovered())
        ImGui::SetTooltip(tr("%s %s cannot be downloaded from the host in this build"), row.name, row.version);
    }
    // The field holds one entry per line; empty lines are dropped by split, so a row without
    // sources adds nothing.
    for (const std::string &host_line : split(row.sources, '\n')) {
      ImGui::Indent(24);
      char text[256];
      snprintf(text, sizeof text, "host runs: %.*s", (int)host_line.size(), host_line.c_str());
      lobby_wrapped(th->text_muted, text, 460);
      ImGui::Unindent(24);
    }
    ImGui::Separator();
    ImGui::PopID();
  }
  if (count == 0) screen_text(th->text_muted, tr("The host has not enabled any mods \xe2\x80\x94 vanilla match."));
  ImGui::EndChild();
  // With no mods in the plan neither this line nor the warning appears; the vanilla message in the
  // list covers that case.
  if (missing <= 0 && count > 0) screen_text(th->good, tr("You have every mod this lobby needs."));
  if (missing > 0) {
    char text[400];
    snprintf(text, sizeof text, tr("%d mod(s) unavailable. The match cannot start until they are."), missing);
    lobby_wrapped(th->warn, text);
    if (other_image)
      lobby_wrapped(th->warn,
                    tr("One or more mods target a different dump of this game than yours. Downloading will not "
                       "help \xe2\x80\x94 the host and you need the same disc image."));
    if (can_download) {
      snprintf(text, sizeof text,
               tr("Download All fetches the %d missing mod(s) one after another; the arrow beside a row fetches just "
                  "that one. Downloading runs the host's code on your machine \xe2\x80\x94 only accept mods from a "
                  "host you trust."),
               missing);
      lobby_wrapped(th->text_muted, text);
      // A running transfer replaces the download button with a bar and Cancel, so a second bulk
      // download cannot be started from here meanwhile.
      if (transfer >= 0 && transfer <= 99) {
        ImGui::ProgressBar(transfer / 100.0f, ImVec2(320, 0));
        ImGui::SameLine();
        if (ImGui::Button(tr("Cancel"), ImVec2(100, 0)) && cb->mod_xfer_cancel) cb->mod_xfer_cancel(cb->user);
      } else {
        const char *label = missing == 1 ? "Download" : "Download All";
        bool clicked = ImGui::Button(tr(label), ImVec2(200, 0));
        screen_probe("lobby_download: %s", label);
        if (clicked) {
          // Any nonzero result, or no callback at all, counts as not started. Success clears
          // mod_status so an old error does not linger under the new transfer.
          if (!cb->lobby_mods_download || cb->lobby_mods_download(cb->user) != 0)
            launcher_text_copy(m->mod_status, sizeof m->mod_status,
                               tr("The download did not start. Leave and re-join to be offered these mods, or "
                                  "install them yourself."));
          else
            m->mod_status[0] = 0;
        }
      }
    } else {
      lobby_wrapped(th->text_muted,
                    tr("This build cannot download mods from the host yet. Install them yourself to play. "
                       "You can stay in the lobby \xe2\x80\x94 the match simply will not start until every "
                       "player has them."));
    }
    char failed[256] = "";
    // The reason for a failed transfer is asked for on each draw while mods are missing. The
    // buffer starts empty and is tested afterwards, so a callback that reports failure without a
    // text prints nothing.
    if (cb && cb->mod_xfer_failed && cb->mod_xfer_failed(cb->user, failed, (int)sizeof failed) && failed[0]) {
      launcher_text_seal(failed, sizeof failed);
      snprintf(text, sizeof text, tr("Transfer failed: %s"), failed);
      lobby_wrapped(th->warn, text);
    }
  }
}

}  // namespace

// Draws the body inside the popup that the room opens. Close only clears lobby_mods_open; the
// caller checks that flag after this returns and then closes the popup, so this function must not
// end it itself.
void draw_lobby_mods_dialog(LauncherModel *m, const LauncherTheme *th, const VorelLauncherCNetplayCallbacks *cb,
                            bool is_host) {
  if (!m || !th) return;
  if (is_host)
    host_mods(m, th, cb);
  else
    guest_mods(m, th, cb);
  launcher_text_seal(m->mod_status, sizeof m->mod_status);
  if (m->mod_status[0]) lobby_wrapped(th->warn, m->mod_status);
  ImGui::Spacing();
  bool close = ImGui::Button(tr("Close"), ImVec2(120, 0));
  screen_probe("lobby_mods_close");
  if (close) m->online.lobby_mods_open = 0;
}

// Walks plan rows, then the features named in each row's comma-separated source_text, then their
// resources, and keeps the required ones that are not valid. Rows that are not installed are
// passed over: their resources cannot be asked for yet. Any absent callback gives an empty list,
// which reads as nothing to select.
std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel *m, const VorelLauncherCNetplayCallbacks *cb) {
  std::vector<LobbyMissingFile> out;
  const VorelLauncherCModProvider *p = m ? m->mod_provider : nullptr;
  if (!p || !p->feature_resource_count || !p->feature_resource_get || !cb || !cb->lobby_mods_count ||
      !cb->lobby_mods_get)
    return out;
  int count = lobby_mod_count(cb);
  for (int i = 0; i < count; i++) {
    VorelLauncherCNetplayLobbyMod row;
    if (!read_lobby_mod(cb, i, &row) || !row.installed || !row.source_text[0]) continue;
    for (const std::string &feature : split(row.source_text, ',')) {
      int n = mod_resource_count(p, row.package_id, feature.c_str());
      for (int r = 0; r < n; r++) {
        LobbyMissingFile file;
        if (!mod_read_resource(p, row.package_id, feature.c_str(), r, &file.resource)) continue;
        if (!file.resource.required || file.resource.valid) continue;
        bool seen = false;
        // Files are matched by label, so one shared by two features is asked for once, under the
        // first feature found. If the second feature still lacks it after the first is satisfied,
        // it appears in the next list.
        for (const LobbyMissingFile &f : out) seen = seen || strcmp(f.resource.label, file.resource.label) == 0;
        if (seen) continue;
        // The ids are copied into strings because row lives only for this pass of the loop.
        file.package_id = row.package_id;
        file.feature_id = feature;
        file.package_name = row.name;
        out.push_back(file);
      }
    }
  }
  return out;
}

// Turns keys such as "a/x;b/y" into readable text. If x requires a file labelled "Disc 1" and y
// requires none, the result is "Disc 1, y". Validity is not checked here, so files already
// selected are named too.
std::string lobby_files_labels(LauncherModel *m, const char *keys) {
  std::vector<std::string> labels;
  auto add = [&](const std::string &label) {
    // A linear search keeps the labels in order of first appearance and drops repeats.
    for (const std::string &l : labels)
      if (l == label) return;
    labels.push_back(label);
  };
  const VorelLauncherCModProvider *p = m ? m->mod_provider : nullptr;
  for (const std::string &key : split(keys, ';')) {
    size_t slash = key.find('/');
    // A key without a slash names no feature and is ignored. Otherwise the first slash splits it,
    // and any later slash stays in the feature part.
    if (slash == std::string::npos) continue;
    std::string package = key.substr(0, slash), feature = key.substr(slash + 1);
    bool any = false;
    int n = p && p->feature_resource_get ? mod_resource_count(p, package.c_str(), feature.c_str()) : 0;
    for (int r = 0; r < n; r++) {
      VorelLauncherCModResource res;
      if (!mod_read_resource(p, package.c_str(), feature.c_str(), r, &res) || !res.required) continue;
      add(res.label);
      any = true;
    }
    // When no required resource could be read, for instance without a provider, the feature id
    // itself stands in, so the key is still represented in the text.
    if (!any) add(feature);
  }
  std::string out;
  for (const std::string &l : labels) out += (out.empty() ? "" : ", ") + l;
  return out;
}

// Rebuilds the missing list on each call and lets it drive the prompt, so a file selected
// elsewhere drops out without any notification.
void draw_lobby_mod_files_popup(LauncherModel *m, const LauncherTheme *th, const VorelLauncherCNetplayCallbacks *cb,
                                bool is_host) {
  if (!m || !th) return;
  std::vector<LobbyMissingFile> files = lobby_local_missing_files(m, cb);
  std::string key;
  for (const LobbyMissingFile &f : files) key += f.package_id + "/" + f.feature_id + "/" + f.resource.id + ";";
  if (key != s_lobby_files_seen) {
    // Growth is judged by key length. Going from "p/f/a;" (6 characters) to "p/f/a;p/f/b;" (12)
    // opens the prompt again even after "Later". Shrinking back to 6 records the new key without
    // opening anything.
    if (key.size() > s_lobby_files_seen.size()) s_lobby_files_open = true;
    s_lobby_files_seen = key;
  }
  if (files.empty()) s_lobby_files_open = false;
  const char *title = "Mod files needed";
  // Opening waits until the file picker and any other popup at this level are gone. The wish stays
  // set, so the prompt comes up on a later frame.
  if (s_lobby_files_open && !g_picker.open && !ImGui::IsPopupOpen(title) &&
      !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId))
    ImGui::OpenPopup(title);
  if (!ImGui::IsPopupOpen(title)) return;
  g_lobby_dialogs.files = true;
  bool open = true;
  // ImGui returns false when the title bar cross was used, and EndPopup must then not be called.
  // Clearing the flag keeps the popup from being reopened on the next frame.
  if (!ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
    if (!open) s_lobby_files_open = false;
    return;
  }
  // Reached when the flag was cleared while the popup was still up, as happens above once the last
  // file became valid. From inside the popup it has to be closed explicitly and still ended.
  if (!open || !s_lobby_files_open) {
    s_lobby_files_open = false;
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  lobby_wrapped(
      th->text,
      tr(is_host ? "Mods enabled for this lobby use files from your own copy of other games. Select them before "
                   "you start the match."
                 : "The host enabled mods that use files from your own copy of other games. Select them so the "
                   "match can start."));
  ImGui::Spacing();
  for (const LobbyMissingFile &f : files) {
    // The full id path keeps the equally labelled buttons of different files apart in ImGui.
    std::string id = f.package_id + "/" + f.feature_id + "/" + f.resource.id;
    ImGui::PushID(id.c_str());
    ImGui::Separator();
    ImGui::TextUnformatted(f.resource.label);
    ImGui::SameLine();
    char text[200];
    snprintf(text, sizeof text, "(%s)", f.package_name.c_str());
    screen_text(th->text_muted, text);
    if (f.resource.description[0]) lobby_wrapped(th->text_muted, f.resource.description);
    screen_text(th->warn, f.resource.status[0] ? f.resource.status : tr("Not selected"));
    // A path that is set although the file is listed here means a choice was made but is not
    // valid, hence "Change file".
    bool pick = ImGui::Button(tr(f.resource.path[0] ? "Change file" : "Select file"));
    screen_probe("lobby_files_select_%s", id.c_str());
    if (pick) pick_mod_feature_resource(m, f.package_id.c_str(), f.feature_id.c_str(), f.resource, ModResourceDone());
    ImGui::PopID();
  }
  ImGui::Separator();
  ImGui::Spacing();
  bool later = ImGui::Button(tr("Later"), ImVec2(120, 0));
  screen_probe("lobby_files_later");
  if (later) {
    // The seen key is left as it is, so the same list does not bring the prompt back on the next
    // frame.
    s_lobby_files_open = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// With the key emptied, the next non-empty list counts as growth and prompts again, even if it
// equals the one put off before.
void lobby_files_reset(void) {
  s_lobby_files_seen.clear();
  s_lobby_files_open = false;
}

bool lobby_files_prompt_open(void) { return s_lobby_files_open; }

// Opens the picker with the model's own file patterns if it has any, else those of the system
// profile, else none (null and 0). The label comes from the same source as the patterns, so the
// two stay matched.
void lobby_pick_game_rom(LauncherModel *m) {
  if (!m) return;
  const char *word = m->media_word && m->media_word[0] ? m->media_word : "ROM";
  char title[96];
  snprintf(title, sizeof title, tr("Select %s"), word);
  const char *const *patterns = nullptr;
  int count = 0;
  const char *label = nullptr;
  if (m->rom_patterns && m->rom_pattern_count > 0) {
    patterns = m->rom_patterns;
    count = m->rom_pattern_count;
    label = m->rom_file_label;
  } else if (m->system_profile && m->system_profile->rom_patterns && m->system_profile->rom_pattern_count > 0) {
    patterns = m->system_profile->rom_patterns;
    count = m->system_profile->rom_pattern_count;
    label = m->system_profile->rom_file_label;
  }
  request_rom_picker(m, title, patterns, count, label, false);
}

// Lists the cartridges, then either the summary supplied by the callbacks or a choice of own game
// and save. Embedded use leaves out the collapsing header, because the tab already serves as one.
void draw_cartridge_library(LauncherModel *m, bool embedded) {
  LauncherRoomCartridges *c = m ? m->room_cartridges : nullptr;
  if (!c) return;
  ImGui::PushID("room_cartridges");
  if (!embedded && !ImGui::CollapsingHeader(tr("Cartridges"), ImGuiTreeNodeFlags_DefaultOpen)) {
    // The early return has to pop the id pushed above, or the ID stack would be unbalanced.
    ImGui::PopID();
    return;
  }
  bool busy = c->busy && c->busy(c->user) != 0;
  // The controls stay visible but inert while busy. The matching EndDisabled near the end tests
  // the same local value, so the pair holds even if the callback's answer changes in between.
  if (busy) ImGui::BeginDisabled();
  int count = c->cartridge_count < 0 ? 0 : c->cartridge_count > 64 ? 64 : c->cartridge_count;
  // One slot per cartridge index. A slot whose read failed stays empty and is left out of the game
  // list below, without shifting the numbers of the others.
  std::vector<std::string> names((size_t)count);
  for (int i = 0; i < count && c->get; i++) {
    char name[96] = "";
    std::string path(4096, '\0');
    int verified = 0;
    if (!c->get(c->user, i, name, sizeof name, &path[0], path.size(), &verified)) continue;
    launcher_text_seal(name, sizeof name);
    names[(size_t)i] = name;
    ImGui::PushID(i);
    ImGui::Text("%s: %s", name, tr(verified ? "Verified" : "Select cartridge"));
    ImGui::SameLine();
    bool browse = ImGui::SmallButton(tr("Browse"));
    screen_probe("cart_browse_%d", i);
    if (browse) {
      // The callback holds copies of c and i, not references to this frame's locals. The object
      // behind c must still exist when the picker answers, and a null choice changes nothing.
      ui_pick_file(m, name, {"*.gb", "*.gbc"}, tr("Game Boy cartridge"), [c, i](const char *chosen) {
        if (chosen && c->set_path) c->set_path(c->user, i, chosen);
      });
    }
    ImGui::PopID();
  }
  if (c->summary) {
    ImGui::Spacing();
    ImGui::TextUnformatted(tr("My game and save"));
    const char *text = c->summary(c->user);
    ImGui::TextWrapped("%s", text ? text : "");
  } else {
    int selected = c->selected_index ? c->selected_index(c->user) : 0;
    // The selection is 1-based, with 0 for no cartridge: 2 refers to names[1]. Values outside 1 to
    // count show "No cartridge" and hide the save controls.
    bool valid = selected >= 1 && selected <= count;
    const char *preview =
        valid && !names[(size_t)selected - 1].empty() ? names[(size_t)selected - 1].c_str() : tr("No cartridge");
    ImGui::SetNextItemWidth(260);
    if (ImGui::BeginCombo(tr("My game"), preview)) {
      if (ImGui::Selectable(tr("No cartridge"), !valid) && c->select) c->select(c->user, 0);
      for (int i = 0; i < count; i++) {
        if (names[(size_t)i].empty()) continue;
        ImGui::PushID(i);
        // The loop index is turned back into the 1-based number that selected_index reports.
        if (ImGui::Selectable(names[(size_t)i].c_str(), selected == i + 1) && c->select) c->select(c->user, i + 1);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    screen_probe("cart_my_game");
    if (valid) {
      const char *save = c->save_path ? c->save_path(c->user) : nullptr;
      bool has_save = save && save[0];
      if (c->tabbed) {
        ImGui::TextUnformatted(tr("My Transfer Pak cartridge save"));
        ImGui::TextWrapped("%s", has_save ? save : tr("Select your Game Boy cartridge's battery save"));
      } else {
        ImGui::TextWrapped(tr("My save: %s"), has_save ? save : tr("Select a battery save"));
      }
      bool pick = ImGui::Button(tr(c->tabbed ? "Select Transfer Pak save" : "Select my save"));
      screen_probe("cart_pick_save");
      if (pick) {
        ui_pick_file(m, tr(c->tabbed ? "Select your Transfer Pak cartridge save" : "Select your battery save"),
                     {"*.sav", "*.srm"}, tr("Game Boy battery save"), [c](const char *chosen) {
                       if (chosen && c->set_save_path) c->set_save_path(c->user, chosen);
                     });
      }
    }
  }
  ImGui::TextWrapped("%s", tr("Cartridge saves are updated only when you disconnect."));
  if (c->note) ImGui::TextWrapped("%s", c->note);
  if (busy) ImGui::EndDisabled();
  // Status is drawn after EndDisabled, so progress text is not greyed out while the library is
  // busy.
  if (c->status_text) {
    const char *status = c->status_text(c->user);
    if (status && status[0]) ImGui::TextWrapped("%s", status);
  }
  ImGui::PopID();
}
