// The "Automatch" queue choice and the "Match found" offer (see online_host.h).
#include <imgui.h>
#include <stdio.h>
#include <string.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/widgets/emoji_display.h"
#include "launcher/screens/online/online_host.h"
#include "launcher/screens/online/online_screens.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"

namespace {

// Wraps at 28 times the font size, so a 16 px font breaks lines at 448 px. The limit matters
// because both dialogs size themselves to their content and a long sentence would otherwise
// stretch them. The text is drawn as given, so callers pass it through tr first.
void wrapped(const ZodColor &c, const char *text) {
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 28.0f);
  screen_text_as_is(c, text);
  ImGui::PopTextWrapPos();
}

// Passes each text buffer with its full size through launcher_text_seal. It has to run after the
// callback fills the row and before a field is read as a C string. A new text field that is drawn
// needs its own line here.
void seal(VorelLauncherCNetplayRuleset &r) {
  launcher_text_seal(r.id, sizeof r.id);
  launcher_text_seal(r.label, sizeof r.label);
  launcher_text_seal(r.caps_summary, sizeof r.caps_summary);
  launcher_text_seal(r.probe_target, sizeof r.probe_target);
}

// The same step for an offer, needed before the name, handle, queue and country are formatted or
// drawn.
void seal(VorelLauncherCNetplayMatchFound &f) {
  launcher_text_seal(f.opponent, sizeof f.opponent);
  launcher_text_seal(f.opponent_country, sizeof f.opponent_country);
  launcher_text_seal(f.ruleset_id, sizeof f.ruleset_id);
  launcher_text_seal(f.opponent_handle, sizeof f.opponent_handle);
  launcher_text_seal(f.queue_label, sizeof f.queue_label);
}

// Both titles are stored untranslated and go through tr at each use. The translated title is also
// the popup's ImGui id, so the open, query and begin calls of one frame must share one string.
const char *const kAutomatch = "Automatch";
const char *const kMatchFound = "Match found";

// The popup follows automatch_dialog_open: other code sets the flag, and this function opens,
// draws or closes the popup to match on the next call. Picking a queue hands its id to
// np_automatch_queue.
void draw_queue_dialog(LauncherModel *m, const LauncherTheme *th, const VorelLauncherCNetplayCallbacks *cb) {
  LauncherOnlineState &o = m->online;
  const char *title = tr(kAutomatch);
  // The IsPopupOpen test keeps OpenPopup from being called again on each frame while the dialog is
  // up.
  if (o.automatch_dialog_open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
    return;
  // Handles a flag that was cleared elsewhere while the popup was open. CloseCurrentPopup acts on
  // the popup being built, so it has to sit between begin and end.
  if (!o.automatch_dialog_open) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  screen_probe("np_automatch_dialog");
  wrapped(th->text, tr("Pick a queue. The server owns these settings for the whole match -- both players agreed to "
                       "them by queueing here, so neither side can change them once a pair is found."));
  ImGui::Spacing();
  // Without a count callback the count is 0. Larger answers are cut to 64 rows, so a reported 500
  // still draws no more than 64 buttons.
  int count = cb->automatch_ruleset_count ? cb->automatch_ruleset_count(cb->user) : 0;
  if (count > 64) count = 64;
  if (count >= 1 && cb->automatch_ruleset_get) {
    for (int i = 0; i < count; i++) {
      VorelLauncherCNetplayRuleset row;
      // Zeroed for each row, so a field the callback leaves alone reads as empty or 0 instead of
      // stack leftovers.
      memset(&row, 0, sizeof row);
      if (!cb->automatch_ruleset_get(cb->user, i, &row)) continue;
      seal(row);
      // The index goes into the id so that two queues with the same label remain separate buttons.
      ImGui::PushID(i);
      bool pressed = ImGui::Button(row.label[0] ? row.label : row.id, ImVec2(280, 34));
      screen_probe("np_automatch_queue_%d", i);
      ImGui::PopID();
      if (pressed) {
        char id[sizeof row.id];
        launcher_text_copy(id, sizeof id, row.id);
        // The flag must go down together with the popup, or the next frame would open it again.
        // The loop carries on, so the remaining rows are still drawn in this frame.
        o.automatch_dialog_open = 0;
        ImGui::CloseCurrentPopup();
        np_automatch_queue(m, id);
      }
      if (row.caps_summary[0]) screen_text_as_is(th->text_muted, row.caps_summary);
      if (row.probe_target[0]) {
        char line[96];
        // The translated format has to keep exactly one %s, since it is used directly as the
        // snprintf format.
        snprintf(line, sizeof line, tr("Release %s"), row.probe_target);
        screen_text_as_is(th->text_muted, line);
      }
      ImGui::Spacing();
    }
  } else if (count == 0 || !cb->automatch_ruleset_count) {
    screen_text_as_is(th->warn, tr("This server has no automatch queues."));
  }
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
    o.automatch_dialog_open = 0;
    ImGui::CloseCurrentPopup();
  }
  screen_probe("np_automatch_cancel");
  ImGui::EndPopup();
}

// Polls the state each frame. States 2 and 3 count as an offer: 2 shows the countdown with Accept
// and Decline, 3 shows the wait for the other player. In any other state the dialog is closed.
void draw_found_dialog(LauncherModel *m, const LauncherTheme *th, const VorelLauncherCNetplayCallbacks *cb) {
  if (!cb->automatch_state) return;
  LauncherOnlineState &o = m->online;
  const char *title = tr(kMatchFound);
  int state = cb->automatch_state(cb->user);
  bool offer = state == 2 || state == 3;
  if (!offer) {
    // Lowering the latch lets the next offer open the popup again.
    o.match_found_shown = 0;
    if (ImGui::IsPopupOpen(title) && ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
      ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    return;
  }
  // OpenPopup runs once per offer. A move from state 2 to 3 keeps the latch up, so the same popup
  // stays and just changes its content.
  if (!o.match_found_shown) {
    o.match_found_shown = 1;
    ImGui::OpenPopup(title);
  }
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
    return;
  screen_probe("np_match_found");
  VorelLauncherCNetplayMatchFound row;
  memset(&row, 0, sizeof row);
  // The details are optional: without the callback, or when it returns 0, the dialog still works
  // with a generic line.
  bool have = cb->automatch_found_get && cb->automatch_found_get(cb->user, &row);
  if (have) seal(row);
  char line[160];
  char name[96];
  // Built outside the branch below because the waiting line for state 3 uses the name too.
  emoji_display(row.opponent[0] ? row.opponent : tr("Opponent"), name, sizeof name);
  if (have) {
    np_draw_country_flag(th, row.opponent_country);
    ImGui::TextUnformatted(name);
    if (row.opponent_handle[0]) {
      snprintf(line, sizeof line, "@%s", row.opponent_handle);
      screen_text_as_is(th->text_muted, line);
      screen_probe("np_match_handle_%s", row.opponent_handle);
    }
    ImGui::Spacing();
    // The queue's label; a server that names only the queue's id shows that.
    const char *queue = row.queue_label[0] ? row.queue_label : row.ruleset_id;
    // With neither a label nor an id, the queue line is left out.
    if (queue[0]) {
      snprintf(line, sizeof line, tr("Queue: %s"), queue);
      ImGui::TextUnformatted(line);
      screen_probe("np_match_queue_%s", queue);
    }
    // A negative value means unknown, while 0 is a real reading and shows as ~0 ms.
    if (row.rtt_ms < 0)
      launcher_text_copy(line, sizeof line, tr("Estimated latency: unknown"));
    else
      snprintf(line, sizeof line, tr("Estimated latency: ~%d ms"), row.rtt_ms);
    ImGui::TextUnformatted(line);
    ImGui::Spacing();
  } else {
    ImGui::TextUnformatted(tr("An opponent is ready."));
    ImGui::Spacing();
  }
  // This path has no buttons or countdown and returns early, so it needs its own EndPopup.
  if (state == 3) {
    snprintf(line, sizeof line, tr("Waiting for %s to accept..."), row.opponent[0] ? name : tr("the other player"));
    screen_text_as_is(th->accent2, line);
    ImGui::Spacing();
    wrapped(th->text_muted, tr("If they decline you go back to the front of the queue, not the back."));
    ImGui::EndPopup();
    return;
  }
  if (have) {
    // The limit is inclusive: 5 seconds left uses the warning colour, 6 still the normal one. The
    // number comes from the callback, and nothing here declines when it runs out.
    bool warn = row.accept_secs_left <= 5;
    snprintf(line, sizeof line, tr("Auto-declines in %ds"), row.accept_secs_left);
    screen_text_as_is(warn ? th->warn : th->text, line);
    // The layout probe names the colour role, so tests can read which one was used.
    screen_probe("np_match_countdown_%s_%d", warn ? "warn" : "text", row.accept_secs_left);
  }
  ImGui::Spacing();
  // The button is the left operand, so it is drawn even when the callback is absent. Accept sends
  // 1 and Decline sends 0. Neither closes the popup; that happens once the polled state is no
  // longer 2 or 3.
  if (ImGui::Button(tr("Accept"), ImVec2(140, 34)) && cb->automatch_accept) cb->automatch_accept(cb->user, 1);
  screen_probe("np_match_accept");
  ImGui::SameLine();
  if (ImGui::Button(tr("Decline"), ImVec2(140, 34)) && cb->automatch_accept) cb->automatch_accept(cb->user, 0);
  screen_probe("np_match_decline");
  wrapped(th->text_muted, tr("Declining or letting this lapse puts you on a short queue cooldown."));
  ImGui::EndPopup();
}

}  // namespace

// Asks the callback to join a queue, where 0 means success. Success clears the status line and
// failure fills it. A null id is passed on as an empty string.
void np_automatch_queue(LauncherModel *m, const char *ruleset_id) {
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  if (!cb || !cb->automatch_queue) return;
  if (cb->automatch_queue(cb->user, ruleset_id ? ruleset_id : "") == 0) {
    m->online.status[0] = 0;
    return;
  }
  const char *error = cb->automatch_error ? cb->automatch_error(cb->user) : nullptr;
  char text[160];
  // A null or empty error text is replaced by the general message, so a failure leaves a reason on
  // screen.
  launcher_text_copy(text, sizeof text, error && error[0] ? error : tr("Could not join the automatch queue."));
  launcher_text_copy(m->online.status, sizeof m->online.status, text);
}

// Runs both dialogs on each call. The queue dialog comes first, so a queue joined by a click is
// already requested when the second one polls the state.
void draw_netplay_automatch_modal(LauncherModel *m, const LauncherTheme *th) {
  if (!m || !th) return;
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  if (!cb) return;
  draw_queue_dialog(m, th, cb);
  draw_found_dialog(m, th, cb);
}
