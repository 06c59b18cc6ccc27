// The online pages' state inside the launcher model (LauncherModel::online).
//
// launcher_model_init zeroes it and gives it its starting values; the online screens
// keep their own state here and change it while they run. UI thread only.
#pragma once

#include <stdint.h>

#include "netplay/netplay_launcher_types.h"

struct LauncherOnlineState {
  char player_name[64];       // the typed player name (copied from the settings at init)
  char server_url[256];       // lobby server location (from default_url at init)
  char lobby_title[96];       // "%s's Lobby" with the player name at init
  char host_port[16];         // "7777": port text for hosting (network settings preferred_port)
  char direct_port[8];        // "7777": port text for the direct connection
  char direct_address[64];    // "127.0.0.1": direct-connection address
  char status[160];           // online status line; "Detecting..." at init
  char return_message[96];    // message shown after returning from a match
  char name_dialog_text[64];  // the player-name dialog's text
  char lobby_password[64];    // host-lobby password (cleared after use)
  int32_t lobby_selected;     // selected lobby row, -1 none
  int32_t input_delay;        // frames, 6 at init
  int32_t input_delay_b;      // the second delay field, 10 at init
  int32_t rollback;           // 1: rollback on (default of a new room)
  int32_t seat_count;         // seats of a new room (2..8)
  uint8_t lobby_listed;       // the lobby browser asked for its list
  uint8_t name_dialog_open;
  uint8_t lan_mode;                      // the online mode is LAN
  uint8_t host_dialog_open;              // the Host Lobby dialog is open
  uint8_t room_cache_valid;              // room_cache holds the room the lobby screens last showed
  VorelLauncherCNetplayRoom room_cache;  // the lobby room's cached entry
  // Requests and fields of the launcher-wide online dialogs (the view dispatcher's).
  uint8_t lan_room;                // the player is in a LAN or direct-address room
  uint8_t lobby_settings_open;     // the room's match-settings panel is open
  uint8_t lobby_mods_open;         // the room's mods panel is open
  uint8_t network_dialog_open;     // "Network Settings" is shown
  uint8_t join_password_open;      // "Join Lobby" (password) is shown
  uint8_t join_direct_open;        // "Join Direct" is shown
  uint8_t moderation_dialog_open;  // "Ignored & Blocked" is shown
  int32_t room_max_players;        // seats of the joined room
  // The lobby room's side panel, its room panel and its unread chat marker.
  int32_t lobby_side_tab;          // 0 Cartridges, 1 Chat
  int32_t lobby_chat_last_serial;  // serial of the last chat line the room read (smaller: a new room)
  uint8_t public_ip_asked;         // the public address was asked for (once per launcher run)
  char public_ip[64];              // public address shown for a LAN room; "Unavailable" when none
  char relay_status_text[200];     // the relay state shown under "Match Relay"
  char join_password[64];          // password typed for a join (masked)
  char join_direct_host[64];       // "Join Direct" host address
  char join_direct_port[16];       // "Join Direct" port text
  char lan_endpoint[96];           // "host:port" of the joined LAN room
  char player_dialog_error[160];   // the player-name dialog's error line
  // The online entry pages: mode choice, sign-in, lobby browser, chat and moderation.
  int32_t netplay_mode;                            // 0 none yet, 1 LAN / Direct IP, 2 online lobby server
  uint8_t player_dialog_prompted;                  // the browser opened the player dialog once for a missing name
  char lobby_selected_id[40];                      // lobby id of the selected row (the join looks it up again)
  char host_ip[64];                                // advertised address in use; "Unavailable" when none
  char preferred_ip[64];                           // advertised address the user chose
  int32_t host_address_count;                      // 0..8
  VorelLauncherCNetplayAddress host_addresses[8];  // addresses a host can advertise
  char host_dialog_error[128];                     // error line under the Host Lobby dialog's lobby name
  uint8_t report_dialog_open;                      // "Report Message" is shown
  char report_line_id[40];                         // server id of the reported chat line
  char report_name[64];                            // reported player's name ("Player" when unnamed)
  int32_t report_reason;                           // 0..6 into the report reasons
  char report_note[512];                           // optional note of the report
  char report_error[160];                          // the report dialog's error line
  char server_chat_input[256];                     // server chat text being typed
  int32_t server_chat_seen;                        // serial of the last server chat line scrolled to
  uint8_t server_chat_refocus;                     // the server chat input takes the focus next frame
  char lobby_chat_input[256];                      // lobby chat text being typed
  int32_t lobby_chat_seen;                         // serial of the last lobby chat line scrolled to
  uint8_t lobby_chat_refocus;                      // the lobby chat input takes the focus next frame
  // Hosting and automatch.
  uint8_t host_as_lan;            // the Host Lobby dialog creates a LAN / Direct IP room
  uint8_t automatch_dialog_open;  // request to show the "Automatch" queue choice
  uint8_t match_found_shown;      // "Match found" was opened for the current offer
  uint8_t input_delay_manual;     // the input delay was set by hand (no automatic delay at start)
  uint8_t prediction_manual;      // the prediction limit was set by hand
  int32_t prediction;             // rollback prediction limit in frames last sent
};
