// The lobby room's picture of the room, taken once per UI frame: every member sorted into
// seats and spectator slots, who is seated, who keeps the match from starting and which
// files this machine still lacks. The room, its footer and the "netplay:" script commands
// read the same record. UI thread only.
#pragma once

#include <stdint.h>

#include "launcher/launcher_netplay_types.h"

struct LauncherModel;

// Zeroed at the start of every snapshot; texts always terminated.
struct LobbySnapshot {
  VorelLauncherCNetplayMember seats[8];        // indexed by seat number
  uint8_t seat_occupied[8];                    // the seat's row has a name
  VorelLauncherCNetplayMember spectators[4];   // indexed by slot - first_spectator_slot
  uint8_t spectator_occupied[4];
  int32_t seat_count;                          // seats of the room, 2..8
  int32_t spectator_limit;                     // spectator rows shown, 0..4
  int32_t first_spectator_slot;                // slot number of the first spectator row
  int32_t players_seated;                      // occupied seats below seat_count
  int32_t waiting_count;                       // seated players (not the host) the match waits for
  char waiting_names[160];                     // their names, joined by ", "
  int32_t files_waiting_count;                 // seated players who still have to select files
  char files_waiting_text[256];                // "name (label, label), ..."
  int32_t local_missing_count;                 // files this machine has not selected
  char local_missing_labels[160];              // their labels, joined by ", "
  bool cannot_launch;                          // this machine has no usable game image
  bool is_host;                                // this machine hosts the room
  bool linked_consoles;                        // two consoles of two players each
};

// Fills snapshot from the table's members (callbacks may be null: an empty room).
void np_lobby_snapshot(LauncherModel *model, const VorelLauncherCNetplayCallbacks *callbacks,
                       LobbySnapshot *snapshot);

// Asks for this player's game file (the room's "Select ROM…").
void lobby_pick_game_rom(LauncherModel *model);
