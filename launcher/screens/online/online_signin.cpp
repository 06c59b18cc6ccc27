// The mode choice, the sign-in page and the "Player Name" dialog (see online_screens.h).
#include <imgui.h>
#include <stdio.h>
#include <string.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/widgets/emoji_display.h"
#include "launcher/shell/launcher_widgets.h"
#include "launcher/screens/online/online_name.h"
#include "launcher/screens/online/online_screens.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/screens/widgets/widgets_screens.h"

namespace {

// Draws the choice between LAN and online play, the sign-in page and the player name dialog, and
// carries out their buttons. The account state read from the callback table steers them: 2 is
// signed in, 1 is still waiting, 3 may bring an error text. Two file-wide timers, read through a
// replaceable clock, decide when a waiting text changes. np_online_card runs the first one, so the
// mode page calls it before reading that timer. The dialog edits its own copy of the name, which
// np_player_save alone puts to use.
double imgui_clock() { return ImGui::GetTime(); }

double s_quiet_signin_since = 0;    // the mode page first saw the saved sign-in being checked
double s_signin_waiting_since = 0;  // the sign-in page began waiting for the browser

const char *const kOnlineInfo =
    "Find players on the lobby server. Sign in with Discord so your name is yours across sessions.";
const char *const kNoSignIn = "Online play requires Discord sign-in. Sign-in is currently unavailable.";
const char *const kNotInBuild = "Online play is not available in this build.";
const char *const kChecking = "Checking your saved sign-in\xe2\x80\xa6";
const char *const kConnecting = "Connecting to lobby server\xe2\x80\xa6";
const char *const kNameRefused = "That name can't be used. Please pick another one.";

double now() {
  double t = g_np_ui_clock ? g_np_ui_clock() : 0;
  // A missing clock or a time of zero becomes a tiny positive value, so a timer started then still
  // counts as running.
  return t > 0 ? t : 1e-9;  // 0 means "unset" for the timers
}

void wrapped(const ZodColor &c, const char *text, float width) {
  // The wrap position is measured from the window's left edge, so the cursor's x is added to turn
  // a width into a position.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  screen_text_as_is(c, text);
  ImGui::PopTextWrapPos();
}

// Gives 0 when there is no table or no slot, which the callers treat as not signed in.
int account_state(const VorelLauncherCNetplayCallbacks *cb) {
  return cb && cb->account_state ? cb->account_state(cb->user) : 0;
}

// True only if account_login_begin exists too, so code behind this check may call that slot
// without testing it again.
bool signin_offered(const VorelLauncherCNetplayCallbacks *cb) {
  return cb && cb->account_available && cb->account_login_begin && cb->account_available(cb->user) != 0;
}

// Null becomes an empty string, so callers can test e[0] directly.
const char *account_error(const VorelLauncherCNetplayCallbacks *cb) {
  const char *e = cb && cb->account_error ? cb->account_error(cb->user) : nullptr;
  return e ? e : "";
}

// Shared by the mode page, when already signed in, and the sign-in page, once sign-in completes.
// It only changes the model and makes no netplay call itself.
void go_online(LauncherModel *m) {
  m->online.netplay_mode = 2;
  launcher_text_copy(m->online.status, sizeof m->online.status, tr(kConnecting));
  m->online.lobby_listed = 0;
  launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY);
}

bool mode_card(const LauncherTheme *th, const char *id, const char *title, const char *description, float width,
               bool online) {
  ImVec2 at = ImGui::GetCursorScreenPos();
  // The invisible button supplies the clicks, hover and keyboard focus; everything visible is
  // painted over its rectangle through the draw list, which moves no cursor.
  bool clicked = ImGui::InvisibleButton(id, ImVec2(width, 150));
  bool lit = ImGui::IsItemHovered() || ImGui::IsItemFocused();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  ImVec2 end(at.x + width, at.y + 150);
  dl->AddRectFilled(at, end, ImGui::GetColorU32(screen_color(lit ? th->panel_hovered : th->panel)), 10);
  const ZodColor &outline = lit ? (online ? th->accent : th->focus_ring) : th->border;
  dl->AddRect(at, end, ImGui::GetColorU32(screen_color(outline)), 10, 0, lit ? 2.0f : 1.0f);
  dl->AddText(ImVec2(at.x + 20, at.y + 18), ImGui::GetColorU32(screen_color(online ? th->accent2 : th->text)),
              tr(title));
  // Wraps at the card width less 48, leaving 20 on the left and 28 on the right.
  dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(at.x + 20, at.y + 50),
              ImGui::GetColorU32(screen_color(th->text_muted)), tr(description), nullptr, width - 48);
  screen_probe("np_card_%s", id);
  ImGui::SetCursorScreenPos(ImVec2(at.x, end.y + 14));
  // ImGui wants an item after a manual cursor move, so that the window's content size takes in the
  // new position.
  ImGui::Dummy(ImVec2(0, 0));
  return clicked;
}

}  // namespace

double (*g_np_ui_clock)(void) = imgui_clock;

void np_signin_reset(void) {
  s_quiet_signin_since = 0;
  s_signin_waiting_since = 0;
}

const char *np_online_card(LauncherModel *m, bool *enabled) {
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  bool checking = false;
  const char *text = kNotInBuild;
  bool on = false;
  if (cb) {
    bool connect = cb->connect != nullptr;
    bool offered = signin_offered(cb);
    if (!cb->account_state) {
      text = connect ? kNoSignIn : kNotInBuild;
      on = connect;
    } else {
      int st = account_state(cb);
      // A saved sign-in is being checked. The card stays disabled for the first five seconds, then
      // opens even without an answer, so a slow check can't block the player for good.
      if (st == 1 && offered) {
        checking = true;
        // Starts the timer only once per check; later frames measure from the same moment. Started
        // at 10.0, the card is still closed at 15.0 and open at 15.1.
        if (s_quiet_signin_since == 0) s_quiet_signin_since = now();
        bool waited = now() - s_quiet_signin_since > 5.0;
        if (!connect)
          text = kNotInBuild;
        else if (waited)
          text = kOnlineInfo, on = true;
        else
          text = kChecking;
      } else if (!connect) {
        text = kNotInBuild;
      } else {
        text = offered ? kOnlineInfo : kNoSignIn;
        on = true;
      }
    }
  }
  // Any other state ends the check, so the next one gets its full five seconds again.
  if (!checking) s_quiet_signin_since = 0;
  if (enabled) *enabled = on;
  return text;
}

void draw_netplay_mode_page(LauncherModel *m, const LauncherTheme *th) {
  if (!m || !th) return;
  np_view_combo(m);
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  // Pumped before the account state is read, so this frame draws from what the pump brought in.
  if (cb && cb->pump) cb->pump(cb->user);
  float w = ImGui::GetContentRegionAvail().x;
  // Two cards and the gap of 24 must fit side by side: a width of 800 gives 385 each, 794 in all.
  // Above 900 the cards stay at 420.
  float card_w = w > 900 ? 420 : (w - 30) * 0.5f;
  screen_text_as_is(th->accent2, tr("NETPLAY"));
  wrapped(th->text_muted, tr("How do you want to play? You can change this any time by coming back here."),
          w < 760 ? w : 760);
  ImGui::Dummy(ImVec2(0, 18));
  // Remembered because mode_card leaves the cursor below the card it drew; the second card and the
  // account line are placed from here.
  float top = ImGui::GetCursorPosY();
  float left = ImGui::GetCursorPosX();
  if (mode_card(th, "lan", "LAN / Direct IP",
                "Play with someone on your network, or connect straight to an address they give you. No account, no "
                "lobby server.",
                card_w, false)) {
    m->online.lobby_listed = 0;
    m->online.netplay_mode = 1;
    m->online.status[0] = 0;
    launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY);
  }
  ImGui::SetCursorPos(ImVec2(left + card_w + 24, top));
  bool enabled = false;
  const char *description = np_online_card(m, &enabled);
  // The flag doesn't change between the two checks, so each BeginDisabled gets its EndDisabled.
  if (!enabled) ImGui::BeginDisabled();
  bool online = mode_card(th, "online", "Online Netplay", description, card_w, true);
  if (!enabled) ImGui::EndDisabled();
  // An enabled card implies a table, since np_online_card enables it only when there is one.
  if (online && enabled) {
    // State 2 skips the sign-in page; every other state goes through it, including a saved sign-in
    // whose check is taking too long.
    if (account_state(cb) == 2)
      go_online(m);
    else
      launcher_model_set_view(m, LAUNCHER_VIEW_SIGN_IN);
  }
  // The cards are 150 high, so 190 leaves 40 between them and the account line.
  ImGui::SetCursorPos(ImVec2(left, top + 190));
  if (!cb || !signin_offered(cb) || !cb->account_state) return;
  int st = account_state(cb);
  if (st == 2) {
    screen_text_as_is(th->text_muted, tr("Signed in as"));
    ImGui::SameLine(0, 6);
    char handle[128];
    const char *h = cb->account_handle ? cb->account_handle(cb->user) : nullptr;
    emoji_display(h ? h : "", handle, sizeof handle);
    screen_text_as_is(th->good, handle);
  } else if (st == 1) {
    // Uses the timer np_online_card has just updated and the same five seconds, so this line
    // changes together with the card.
    bool waited = s_quiet_signin_since != 0 && now() - s_quiet_signin_since > 5.0;
    screen_text_as_is(th->text_muted,
                      waited ? tr("Still checking your saved sign-in. Online play requires sign-in.") : tr(kChecking));
  } else if (st == 3) {
    const char *e = account_error(cb);
    char line[320];
    // The first %s holds the dash and the second the reason; both are empty when no reason is
    // known. A translation must keep both, in this order.
    snprintf(line, sizeof line, tr("Not signed in%s%s"), e[0] ? " \xe2\x80\x94 " : "", e);
    wrapped(th->warn, line, 760);
  }
}

void draw_netplay_signin_page(LauncherModel *m, const LauncherTheme *th) {
  if (!m || !th) return;
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  if (cb && cb->pump) cb->pump(cb->user);
  int st = account_state(cb);
  // Checked before anything is drawn, so the page moves on by itself in the frame where the
  // sign-in is seen to be complete.
  if (st == 2) {
    go_online(m);
    return;
  }
  screen_text_as_is(th->accent2, tr("SIGN IN"));
  wrapped(th->text,
          tr("Signing in with Discord gives you a name that is yours across sessions and devices, on this server and "
             "any other that uses it."),
          640);
  wrapped(th->text_muted,
          tr("Online play on this server needs an account. LAN and Direct IP do not \xe2\x80\x94 go back and pick "
             "those to play without signing in."),
          640);
  ImGui::Dummy(ImVec2(0, 16));
  // The address is asked for only in state 1; null or empty leads to the plain waiting text below.
  const char *address = st == 1 && cb && cb->account_login_url ? cb->account_login_url(cb->user) : nullptr;
  if (address && address[0]) {
    // No browser could be opened: the address is shown to be opened by hand, with Retry.
    if (s_signin_waiting_since == 0) s_signin_waiting_since = now();
    screen_text_as_is(th->accent2, tr("Waiting for Discord\xe2\x80\xa6"));
    const char *e = account_error(cb);
    if (e[0]) wrapped(th->warn, e, 640);
    wrapped(th->text_muted, tr("Or open this address in any browser to sign in. This screen will move on by itself:"),
            640);
    static char shown[1024];
    // Refilled each frame, so the field follows a new address after a retry. It can show at most
    // 1023 bytes.
    launcher_text_copy(shown, sizeof shown, address);
    ImGui::SetNextItemWidth(640);
    ImGui::InputText("##signin_address", shown, sizeof shown, ImGuiInputTextFlags_ReadOnly);
    screen_probe("np_signin_address");
    // Copies the full address, not the field's text, which may be cut short.
    if (ImGui::Button(tr("Copy address"))) ImGui::SetClipboardText(address);
    screen_probe("np_signin_copy");
    ImGui::SameLine(0, 8);
    bool retry = ImGui::Button(tr("Retry"));
    screen_probe("np_signin_retry");
    if (retry && cb->account_login_begin) {
      // The wait is counted anew from each retry.
      s_signin_waiting_since = now();
      cb->account_login_begin(cb->user);
    }
  } else if (st == 1) {
    if (s_signin_waiting_since == 0) s_signin_waiting_since = now();
    screen_text_as_is(th->accent2, tr("Waiting for Discord\xe2\x80\xa6"));
    wrapped(th->text_muted,
            tr("Finish signing in on the page that opened in your browser. This screen will move on by itself."), 640);
    // Retry appears only after ten seconds of waiting, giving the browser time to open. Pressing
    // it restarts the timer, which hides the button again.
    if (now() - s_signin_waiting_since > 10.0) {
      wrapped(th->text_muted, tr("Still waiting. If the browser never opened, or you closed the page, start again:"),
              640);
      bool retry = ImGui::Button(tr("Retry Discord Sign In"));
      screen_probe("np_signin_retry");
      if (retry && cb && cb->account_login_begin) {
        s_signin_waiting_since = now();
        cb->account_login_begin(cb->user);
      }
    }
  } else {
    // No sign-in is running here, so the timer is cleared and the next wait starts from zero.
    s_signin_waiting_since = 0;
    if (ImGui::Button(tr("Sign in with Discord")) && cb && cb->account_login_begin) cb->account_login_begin(cb->user);
    screen_probe("np_signin_begin");
    if (st == 3) {
      const char *e = account_error(cb);
      if (e[0]) wrapped(th->warn, e, 640);
    }
  }
  ImGui::Dummy(ImVec2(0, 20));
  // Only the view changes; a sign-in already begun is not cancelled here.
  if (ImGui::Button(tr("Back"))) launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY_MODE);
}

// Checks the name, then stores it in one of two ways: as the account's handle when signed in, else
// as the typed player name. Each refusal returns before the dialog is closed, so the player can
// correct the text.
int np_player_save(LauncherModel *m) {
  if (!m) return 0;
  LauncherOnlineState &o = m->online;
  // Done first, because the lines below read the buffer as a string.
  launcher_text_seal(o.name_dialog_text, sizeof o.name_dialog_text);
  // An empty name is refused without an error text; the dialog disables Save in that case.
  if (!o.name_dialog_text[0]) return 0;
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  if (cb && cb->name_rejected && cb->name_rejected(cb->user, o.name_dialog_text)) {
    launcher_text_copy(o.player_dialog_error, 128, tr(kNameRefused));
    return 0;
  }
  bool signed_in =
      cb && cb->account_state && cb->account_available && cb->account_available(cb->user) && account_state(cb) == 2;
  if (signed_in) {
    // The account must accept the handle before set_player_name is called. The typed player name,
    // the lobby title and the saved setting stay as they are in this branch.
    if (cb->account_set_handle && cb->account_set_handle(cb->user, o.name_dialog_text) != 0) {
      launcher_text_copy(o.player_dialog_error, 128, tr(kNameRefused));
      return 0;
    }
    if (cb->set_player_name) cb->set_player_name(cb->user, o.name_dialog_text);
  } else {
    char old_default[sizeof o.lobby_title + 16];
    // Built from the old name, so this must happen before player_name is overwritten.
    snprintf(old_default, sizeof old_default, "%s's Lobby", o.player_name);
    // Only a title the player chose is kept. Going from Ann to Bob turns "Ann's Lobby" into "Bob's
    // Lobby", while "Friday games" stays; an empty title counts as not chosen.
    bool custom = o.lobby_title[0] && strcmp(o.lobby_title, old_default) != 0;
    launcher_text_copy(o.player_name, sizeof o.player_name, o.name_dialog_text);
    if (!custom) {
      char title[sizeof o.lobby_title + 16];
      // Reads the name through np_effective_name, so player_name must already hold the new text.
      snprintf(title, sizeof title, "%s's Lobby", np_effective_name(m));
      launcher_text_copy(o.lobby_title, sizeof o.lobby_title, title);
    }
    // Copied from player_name, not from the dialog, so the setting matches what the model now
    // holds.
    launcher_text_copy(m->settings.netplay_name, sizeof m->settings.netplay_name, o.player_name);
    if (cb && cb->set_player_name) cb->set_player_name(cb->user, o.player_name);
  }
  o.name_dialog_open = 0;
  o.player_dialog_error[0] = 0;
  return 1;
}

void np_player_cancel(LauncherModel *m) {
  if (!m) return;
  LauncherOnlineState &o = m->online;
  const char *name = np_effective_name(m);
  // Throws away the edit and puts the name in use back into the field.
  launcher_text_copy(o.name_dialog_text, sizeof o.name_dialog_text, name);
  o.player_dialog_error[0] = 0;
  o.name_dialog_open = 0;
  // Without any name the player is sent back to the dashboard, and the prompt flag is cleared so
  // that the dialog can be prompted again.
  if (!name[0]) {
    o.player_dialog_prompted = 0;
    launcher_model_set_view(m, LAUNCHER_VIEW_DASHBOARD);
  }
}

void draw_netplay_player_modal(LauncherModel *m, const LauncherTheme *th) {
  if (!m || !th) return;
  LauncherOnlineState &o = m->online;
  const char *title = "Player Name";
  // Opened only when not open yet; calling OpenPopup every frame would keep restarting the popup.
  if (o.name_dialog_open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  if (!ImGui::IsPopupOpen(title)) return;
  ImGuiViewport *vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  // EndPopup belongs only to a begin that returned true, so this path returns without it.
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
    return;
  // The flag may be cleared outside this function. The popup must then be closed between its own
  // begin and end calls.
  if (!o.name_dialog_open) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  const char *label = "Player name";
  if (cb && cb->account_state && signin_offered(cb)) {
    int st = account_state(cb);
    if (st == 2) {
      screen_text_as_is(th->text_muted, tr("Signed in as"));
      ImGui::SameLine();
      const char *h = cb->account_handle ? cb->account_handle(cb->user) : nullptr;
      char handle[128];
      emoji_display(h && h[0] ? h : tr("Signed in"), handle, sizeof handle);
      screen_text_as_is(th->good, handle);
      const char *user = cb->account_username ? cb->account_username(cb->user) : nullptr;
      if (user && user[0]) {
        char at[128];
        snprintf(at, sizeof at, "@%s", user);
        ImGui::SameLine();
        screen_text_as_is(th->text_muted, at);
      }
      // Signing out leaves the dialog open; it goes on to show whatever the account state then
      // calls for.
      if (ImGui::Button(tr("Sign out"), ImVec2(120, 0))) {
        if (cb->account_sign_out) cb->account_sign_out(cb->user);
        o.player_dialog_error[0] = 0;
      }
      label = "Display name (other players see this)";
    } else if (st == 1) {
      screen_text_as_is(th->accent2, tr("Waiting for Discord\xe2\x80\xa6"));
      wrapped(th->text_muted, tr("Finish signing in on the page that opened in your browser, then come back here."),
              360);
    } else {
      wrapped(th->text_muted,
              tr("Sign in with Discord so your name is yours across sessions. Online play requires sign-in; LAN does "
                 "not."),
              360);
      if (ImGui::Button(tr("Sign in with Discord"), ImVec2(200, 0))) {
        // The slot is known to exist because signin_offered was true. Zero means the sign-in has
        // begun; otherwise the account's own error is shown, or a general one if it is empty.
        if (cb->account_login_begin(cb->user) == 0) {
          o.player_dialog_error[0] = 0;
        } else {
          const char *e = account_error(cb);
          launcher_text_copy(o.player_dialog_error, 128, e[0] ? e : tr("Could not start the sign-in."));
        }
      }
      if (st == 3) {
        const char *e = account_error(cb);
        if (e[0]) wrapped(th->warn, e, 360);
      }
    }
    ImGui::Separator();
  }
  screen_text_as_is(th->text_muted, tr(label));
  ImGui::SetNextItemWidth(320);
  // The field shows emoji as their pictures while the name is typed (display form, as the
  // chat field); the dialog keeps the plain text that is saved. A display form is never
  // longer than its plain text; an edit whose plain text would not fit is not taken.
  char shown[sizeof o.name_dialog_text];
  emoji_display(o.name_dialog_text, shown, sizeof shown);
  // With EnterReturnsTrue the result reports the Enter key and not an edit, which is why edits are
  // detected separately below.
  bool enter =
      ImGui::InputText("##player_name", shown, sizeof shown,
                       ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit, emoji_input_callback);
  screen_probe("np_player_field");
  if (ImGui::IsItemEdited()) {
    char plain[1024];
    emoji_restore(shown, plain);
    if (strlen(plain) < sizeof o.name_dialog_text)
      launcher_text_copy(o.name_dialog_text, sizeof o.name_dialog_text, plain);
    // Typing clears the last refusal, even when the edit itself was too long to be taken.
    o.player_dialog_error[0] = 0;
  } else if (o.player_dialog_error[0])
    wrapped(th->warn, o.player_dialog_error, 320);
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) np_player_cancel(m);
  ImGui::SameLine();
  // Kept in a variable so that the disabled state begins and ends on the same answer. It is read
  // after Cancel, which may have refilled the text.
  bool empty = o.name_dialog_text[0] == 0;
  if (empty) ImGui::BeginDisabled();
  bool save = ImGui::Button(tr("Save"), ImVec2(120, 0));
  screen_probe("np_player_save");
  if (empty) ImGui::EndDisabled();
  // Enter in the field doesn't pass through the disabled button, so the empty check is needed here
  // as well.
  if ((save || enter) && !empty) np_player_save(m);
  // Covers both Cancel and a successful save; a refused save leaves the flag set and the dialog
  // open with its error.
  if (!o.name_dialog_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}
