// Lobby error codes as the player's messages (see online_screens.h).
#include <stdio.h>
#include <string.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/screens/online/online_screens.h"
#include "launcher/shell/screen_basics.h"

namespace {

// Where a code's message goes.
enum Target { kStatus, kPlayerDialog, kHostDialog };

// One known code and where np_ingest_last_error puts its message. A row with a null text must have
// its own branch there or be a code that launcher_model_relay_error_text knows, since nothing else
// supplies its words.
struct ErrorRow {
  const char *code;
  Target target;
  const char *text;  // null: the text is computed (relay and cooldown rows)
};

// The relay rows take launcher_model_relay_error_text's texts; "cooldown" the automatch's.
const ErrorRow kErrors[] = {
    {"name_rejected", kPlayerDialog, "That name can't be used. Please pick another one."},
    {"lobby_name_rejected", kHostDialog, "That lobby name can't be used. Please rename the lobby."},
    {"password_invalid", kStatus, "That password can't be used. Use a shorter one without control characters."},
    {"need_players", kStatus, "Need two players before starting."},
    {"missing_endpoints", kStatus, "Peer connection info missing \xe2\x80\x94 have guests rejoin, then retry Play."},
    {"ice_not_connected", kStatus, nullptr},
    {"host_relay_unproven", kStatus, nullptr},
    {"host_relay_spectators", kStatus, nullptr},
    {"relay_unavailable", kStatus, nullptr},
    {"host_slot_fixed", kStatus, "Host stays in seat 1. Rearrange guests among the other seats."},
    {"not_host", kStatus, "Only the host can start the match."},
    {"not_all_ready", kStatus, "Lobby server is outdated (ready gate). Retry Play, or redeploy vorel-net-server main."},
    {"connect_timeout_ice", kStatus,
     "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
    {"connect_timeout_lan", kStatus,
     "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
    {"peer_disconnected", kStatus, "The other player stopped responding. Rejoin to retry."},
    {"lan_rejoined", kStatus, "The match ended. You are back in the room with the host."},
    {"lan_seat_open", kStatus, "The match ended. The other player's seat is open for them to come back."},
    {"lan_guest_back", kStatus, "The match ended. The other player is back in the room."},
    {"lan_guest_gone", kStatus, "The other player stopped responding. Their seat is open for them to come back."},
    {"lan_rejoining", kStatus, "The match ended. Waiting for the host to take you back into the room\xe2\x80\xa6"},
    {"lan_rejoin_timeout", kStatus, "The host's room did not answer and is closed."},
    {"lan_rejoin_refused", kStatus, "The host's room did not take you back: its seat is taken or a match started."},
    {"lan_rejoin_failed", kStatus, "Could not get back into the host's room."},
    {"lan_not_announced", kStatus,
     "This room is not announced on the LAN: its address is not a private network address. Others can still "
     "join it with Join Direct and the address."},
    {"transport_unavailable", kStatus, "Online transport could not start. This build must include ICE/NAT traversal."},
    {"netplay_start_failed", kStatus, "Netplay could not start. Check the log and retry."},
    {"disc_mismatch", kStatus, "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
    {"version_mismatch", kStatus, "Game version does not match the lobby."},
    {"game_mismatch", kStatus, "This lobby is for a different game."},
    {"peer_needs_mods", kStatus,
     "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
    {"peer_not_ready", kStatus, "Cannot start yet: a player has not selected their copy of the game."},
    {"local_not_ready", kStatus, "Cannot start yet: select your copy of the game first."},
    {"peer_needs_files", kStatus,
     "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
    {"need_mods", kStatus,
     "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
    {"mod_offer_too_large", kStatus, "Too many mods installed to announce to the lobby. Remove some and try again."},
    {"cooldown", kStatus, nullptr},
    // The server's refusal of a locked room's password: the join dialog's own wording.
    {"bad_password", kStatus, "Incorrect password."},
    {"login_required", kStatus, "Sign in first: on the NETPLAY page choose Online Netplay, then Sign in with Discord."},
};

// Null becomes an empty text, so a row without words clears the field instead of leaving an older
// message in it.
void put(char *field, size_t size, const char *text) { launcher_text_copy(field, size, text ? text : ""); }

}  // namespace

// Gives null for a null model, for a lobby that is not available and for a missing table, so
// callers test one pointer and then the slot they want to call.
const VorelLauncherCNetplayCallbacks *np_table(const LauncherModel *model) {
  return model && model->lobby_available ? model->netplay_callbacks : nullptr;
}

// Takes at most one pending code per call and turns it into a status line or a reopened dialog.
// With no code pending it returns early and leaves the texts shown so far untouched.
void np_ingest_last_error(LauncherModel *m, const VorelLauncherCNetplayCallbacks *cb) {
  if (!m || !cb || !cb->last_error) return;
  const char *pending = cb->last_error(cb->user);
  if (!pending || !pending[0]) return;
  // The code is the table's text: copy it before any other call can change it.
  char code[64];
  // The lookup below compares this copy, so a code has to fit in 63 characters to match its row;
  // those in the table are far shorter.
  launcher_text_copy(code, sizeof code, pending);
  LauncherOnlineState &o = m->online;
  const ErrorRow *row = nullptr;
  // The loop has no early exit, so if a code were listed twice the later row would win. Keep the
  // codes distinct.
  for (const ErrorRow &r : kErrors)
    if (strcmp(r.code, code) == 0) row = &r;
  if (!row) {
    // The server's own code stays readable for a report, after what a person can do.
    snprintf(o.status, sizeof o.status, tr("The lobby server refused this (Lobby error: %s). Try again in a moment."),
             code);
  } else if (row->target == kPlayerDialog) {
    put(o.player_dialog_error, 128, tr(row->text));
    // The refused name is cleared and the name dialog opened with the error in it, so the player
    // has to enter another one. The status line is not touched.
    o.player_name[0] = 0;
    o.name_dialog_open = 1;
    o.player_dialog_prompted = 1;
  } else if (row->target == kHostDialog) {
    put(o.host_dialog_error, sizeof o.host_dialog_error, tr(row->text));
    // Brings the Host Lobby dialog back with the error at its name field. Unlike the player's
    // name, the lobby title is kept, ready to be edited.
    o.host_dialog_open = 1;
  } else if (strcmp(code, "cooldown") == 0) {
    // This branch has to come before the test for a null text: the cooldown row has none either
    // and would otherwise be looked up as a relay error. Without a reason from automatch_error the
    // status reads "Matchmaking: Cooldown For Declining".
    const char *why = cb->automatch_error ? cb->automatch_error(cb->user) : nullptr;
    char reason[128];
    launcher_text_copy(reason, sizeof reason, why && why[0] ? why : tr("Cooldown For Declining"));
    snprintf(o.status, sizeof o.status, tr("Matchmaking: %s"), reason);
  } else if (!row->text) {
    // What remains with a null text are the relay rows, such as "relay_unavailable". Their wording
    // can depend on the relay setting, which counts as 0 when the table has no slot for it.
    int via_ice = cb->relay_via_ice_get ? cb->relay_via_ice_get(cb->user) : 0;
    const char *text = launcher_model_relay_error_text(code, via_ice);
    put(o.status, sizeof o.status, text ? tr(text) : "");
  } else {
    put(o.status, sizeof o.status, tr(row->text));
  }
  // Runs for unknown codes too. Without it the same code would be taken up again on the next call,
  // and would reopen a dialog the player had just closed.
  if (cb->clear_last_error) cb->clear_last_error(cb->user);
}
