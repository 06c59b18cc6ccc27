// The netplay lobby host as the launcher bridge reaches it: start it for the launcher's
// online screens, tell it that a match ended, and turn an agreed match into the netplay
// configuration of the next session start. Main thread.
#pragma once

#include "launcher/launcher_api.h"

struct nes_netplay_config;  // runtime/rez_session_netplay.h

// Prepares the game's netplay options and session keys, notes the cartridge file and starts
// the lobby host once (game null: "NES Game"). Returns the callback table the launcher's
// online screens use (the same table on later calls), or null when it could not start.
const VorelLauncherCNetplayCallbacks *nes_host_lobby_init(const char *game, const char *rom_path);

// After a match: when the lobby host runs, records a non-empty message as the runtime error
// and arranges the return to the room through the game description; nothing otherwise.
void nes_host_lobby_returned(LauncherGameInfo *game, const char *message);

// Converts the launcher's launch record into a netplay start configuration. Nonzero when it
// did; 0 leaves config unspecified (the start goes on offline).
int nes_host_lobby_config_from_launch(const VorelLauncherCNetplayLaunch *launch,
                                      nes_netplay_config *config);
