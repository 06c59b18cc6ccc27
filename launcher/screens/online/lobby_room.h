// The lobby room (view 7): its per-frame picture of the room's members, the seat and
// spectator rows with drag-and-drop, the room panel and match settings of "Lobby Settings",
// the "Lobby Mods" dialog, the files this machine still has to select for the room's mods
// with the "Mod files needed" prompt, the room's game-file request and the cartridge library
// of games that carry one. Every call into the netplay callback table goes through np_table
// (lobby_available, the table) and checks its slot; a missing slot hides what needs it.
// UI thread only; the draw functions run inside an ImGui frame.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "mods/nes/mod_launcher_provider.h"
#include "netplay/netplay_launcher_types.h"

struct LauncherModel;
struct LauncherTheme;
struct ZodColor;

// A text in a theme colour wrapped at width pixels from the cursor (0: the region's edge).
void lobby_wrapped(const ZodColor &color, const char *text, float width = 520);

// ---- Seats and members ----

// The room as one frame sees it (zeroed at the start of every snapshot).
struct LobbySnapshot {
  VorelLauncherCNetplayMember seats[8];       // by seat number
  uint8_t seat_occupied[8];                   // the seat's row has a name
  VorelLauncherCNetplayMember spectators[4];  // by spectator slot minus first_spectator_slot
  uint8_t spectator_occupied[4];
  int32_t seat_count;              // 2..8
  int32_t spectator_limit;         // rows of the spectator table, 0..4
  int32_t first_spectator_slot;    // slot number of spectator row 0
  int32_t players_seated;          // occupied seats below seat_count
  int32_t waiting_count;           // seated guests the match waits for
  char waiting_names[160];         // their names, joined by ", "
  int32_t files_waiting_count;     // seated guests that still have to select files
  char files_waiting_text[256];    // "name (labels)" per such guest, joined by ", "
  int32_t local_missing_count;     // files this machine has not selected
  char local_missing_labels[160];  // their labels, joined by ", "
  bool cannot_launch;              // this machine has no usable game image
  bool is_host;                    // this machine hosts the room
  bool local_in_room;              // a seat or spectator row holds this machine's member
  bool linked_consoles;            // two linked consoles of two players each
};

// One table of rows as the room hands it to the row drawer.
struct LobbySeatView {
  const VorelLauncherCNetplayMember *rows;
  const uint8_t *occupied;
  int32_t count;
  int32_t first_slot;  // slot number of row 0
  bool spectator_table;
  const char *prefix;  // "P" seats, "S" spectators
};

// The drag-and-drop payload of a member row: its slot number as one int32.
#define LOBBY_MEMBER_PAYLOAD "NETPLAY_MEMBER_SLOT"

void np_lobby_snapshot(LauncherModel *model, const VorelLauncherCNetplayCallbacks *callbacks, LobbySnapshot *snapshot);
// The two views of a snapshot: seats and (possibly empty) spectators.
LobbySeatView lobby_seat_view(const LobbySnapshot &snapshot);
LobbySeatView lobby_spectator_view(const LobbySnapshot &snapshot);
// Draws row `index` of `view` into the current six-column table.
void draw_lobby_seat_row(LauncherModel *model, const LauncherTheme *theme,
                         const VorelLauncherCNetplayCallbacks *callbacks, const LobbySeatView &view, int index,
                         const LobbySeatView *views, int view_count, bool host_flag, float line_height);
// A drop onto row `target_index` of `target`: the payload's bytes as ImGui hands them over.
// Only a payload of exactly one int32 slot number is taken; anything else does nothing.
// Returns 1 when something was asked of the callbacks, else 0 (messages in the status line).
int lobby_seat_drop(LauncherModel *model, const VorelLauncherCNetplayCallbacks *callbacks, const LobbySeatView &target,
                    int target_index, const LobbySeatView *views, int view_count, bool host_flag, const void *payload,
                    int payload_size);

// PlayStation profile: the value of this machine's slot-1 card that the room offers as P2's
// card (0 off, 1 on and usable or not checked yet, else the check's verdict).
int lobby_p2_card_value(const LauncherModel *model);

// ---- Room panel and match settings ----

// The host's panel reads the room's values once after "Lobby Settings" opens
// (g_lobby_settings_synced, view_dispatcher.h; the footer's Settings button clears it).
void draw_lobby_room_panel(LauncherModel *model, const LauncherTheme *theme,
                           const VorelLauncherCNetplayCallbacks *callbacks);
void draw_lobby_match_settings(LauncherModel *model, const LauncherTheme *theme,
                               const VorelLauncherCNetplayCallbacks *callbacks, bool is_host);
// Splits a room endpoint into address (64 bytes) and port (16 bytes): no colon keeps the whole
// text and "7777"; otherwise the port follows the last colon.
void lobby_split_endpoint(const char *endpoint, char address[64], char port[16]);
// The room's values as the panel reads them (every frame on a guest, once on the host).
void lobby_read_match_settings(LauncherModel *model, const VorelLauncherCNetplayCallbacks *callbacks);
// A typed input delay or prediction: clamped, stored and sent.
void lobby_set_input_delay(LauncherModel *model, const VorelLauncherCNetplayCallbacks *callbacks, int frames);
void lobby_set_prediction(LauncherModel *model, const VorelLauncherCNetplayCallbacks *callbacks, int frames);

// ---- Mods, files and cartridges ----

// One file this machine lacks for the room's mods.
struct LobbyMissingFile {
  std::string package_id;
  std::string feature_id;
  std::string package_name;
  VorelLauncherCModResource resource;
};

std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel *model,
                                                        const VorelLauncherCNetplayCallbacks *callbacks);
// The labels of a member row's missing_file_keys ("package/feature" keys joined by ";").
std::string lobby_files_labels(LauncherModel *model, const char *keys);
// The muted line under a planned mod of the guest's "Lobby Mods" list: the version, "  — "
// and its state ("download failed" for a progress of -2, else the row's note, else nothing for
// an installed package, else "not installed"), then "  [built-in]" for a built-in package.
void lobby_plan_line(const VorelLauncherCNetplayLobbyMod *row, int progress, char *out, size_t size);
// "Mod files needed": opens when the list of missing files grows.
void draw_lobby_mod_files_popup(LauncherModel *model, const LauncherTheme *theme,
                                const VorelLauncherCNetplayCallbacks *callbacks, bool is_host);
// The prompt's key and open flag back to their starting values; whether it is open.
void lobby_files_reset(void);
bool lobby_files_prompt_open(void);
// The "Lobby Mods" dialog's content (the room opens the modal).
void draw_lobby_mods_dialog(LauncherModel *model, const LauncherTheme *theme,
                            const VorelLauncherCNetplayCallbacks *callbacks, bool is_host);
// Asks for this player's game file.
void lobby_pick_game_rom(LauncherModel *model);
// The cartridge library of games that carry one (nothing without the model's room_cartridges).
void draw_cartridge_library(LauncherModel *model, bool embedded);

// ---- The room (drawn by draw_lobby, online_screens.h) ----

// Leaving the room forgets that "Game ROM needed" was put off (the footer's Leave).
void lobby_rom_dismissed_clear(void);
// Puts the room's file-level state back to its starting values (tests).
void lobby_room_reset(void);
// What the room's dialogs are showing this frame (tests and the script commands read them).
struct LobbyRoomDialogs {
  bool settings, swap, rom, mods, files;
};
extern LobbyRoomDialogs g_lobby_dialogs;
