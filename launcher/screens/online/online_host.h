// Hosting and automatch on the online screens: the "Host Lobby" dialog, the "Automatch" and
// "Match found" dialogs, the footers of the lobby browser (view 3) and the lobby room
// (view 7), and the "netplay:" commands of the UI script. The draw functions are declared in
// online_screens.h and run inside an ImGui frame; the rules below are apart from
// drawing so that tests can read them without a window. Every call into the netplay
// callback table checks the model's lobby_available flag, the table and the slot. UI thread
// only.
#pragma once

#include <stddef.h>

#include "netplay/netplay_launcher_types.h"

struct LauncherModel;
struct LobbySnapshot;

// ---- Host Lobby dialog ----

// A port text that Create Lobby accepts: non-empty, digits only, 1..65535 (checked digit by
// digit, so a long run of digits fails as soon as the value passes 65535).
bool np_host_port_valid(const char *port);
// Create Lobby may be pressed: a valid port, an advertised address that is neither empty,
// "Unavailable" nor "Detecting...", and a game image fit for netplay.
bool np_host_create_enabled(const LauncherModel *model);
// Why Create Lobby is greyed, in the player's words (written into out, always terminated), or
// null when it may be pressed: the port first, then the address, then the game image.
const char *np_host_create_blocker(const LauncherModel *model, char *out, size_t size);
// The player-count row of the dialog: the most seats for a room of this kind (F), the top of
// the list (min(F, 8)), whether the combo is disabled, and up to two note lines (empty when
// none). Also clamps the model's seat count to 2..8 and to F.
struct HostPlayersRow {
  int most;        // F
  int list_top;    // min(F, 8)
  bool disabled;   // F <= 2, or a lobby kind is offered
  char note[96];   // on the combo's line
  char note2[96];  // on the next line
};
void np_host_players_row(LauncherModel *model, HostPlayersRow *row);
// Create Lobby pressed: 1 created (dialog closed), 0 refused (the reason in the dialog's
// status or the name's error line; the values entered stay).
int np_host_create(LauncherModel *model);
// The dialog's status line (empty when none) and its reset (tests).
const char *np_host_create_status(void);
void np_host_create_status_clear(void);

// ---- Automatch ----

// Joins the queue with that id ("" the default queue); the outcome goes to the status line.
void np_automatch_queue(LauncherModel *model, const char *ruleset_id);

// ---- Lobby footers ----

// Why the room's PLAY is disabled for this snapshot (the first reason), or null when the
// host may start.
const char *lobby_play_blocker(const LobbySnapshot *snapshot);
// What a guest's room footer says while it waits (untranslated): for the host's start when one
// of the room's rows is this machine's, else for a seat (a guest that re-joins after a match is
// not seated until the host takes it back). Null for the host.
const char *lobby_guest_waiting_note(const LobbySnapshot *snapshot);
// The footer's actions, as the buttons carry them out.
void lobby_footer_leave(LauncherModel *model);
void lobby_footer_host_lobby(LauncherModel *model);
void lobby_footer_network_settings(LauncherModel *model);
void lobby_footer_refresh(LauncherModel *model);
// The automatch button: its state read from the table, its tooltip, and its press.
struct AutomatchFooterState {
  bool supported;  // the table offers automatch_available
  bool offered;    // the server offers automatch
  int state;       // 0 idle, 1 queued, 2 or 3 a found match awaiting answers
  int queued_secs;
  int pool;
};
AutomatchFooterState lobby_footer_automatch_state(const LauncherModel *model);
bool lobby_footer_automatch_enabled(const AutomatchFooterState &state);
const char *lobby_footer_automatch_tip(const AutomatchFooterState &state);
void lobby_footer_automatch_press(LauncherModel *model, const AutomatchFooterState &state);
// The footer of the browser collapses into "Actions" below this width (units).
constexpr float kLobbyFooterFullWidth = 708.0f;

// ---- Script commands ----

// Reads a whole base-10 number lo..hi with nothing after it, digit by digit (a long run of
// digits fails as soon as the value passes hi): 1 with *out set (out may be null), else 0.
int np_debug_number(const char *text, int lo, int hi, int *out);
