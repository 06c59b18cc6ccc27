// The lobby host while this build has none: it never starts, so the launcher offers no
// online play, an ended match leaves nothing to return to, and no launch record converts.
#include "netplay/nes_host_lobby.h"

const VorelLauncherCNetplayCallbacks *nes_host_lobby_init(const char *, const char *) { return nullptr; }

int nes_host_lobby_config_from_launch(const VorelLauncherCNetplayLaunch *, nes_netplay_config *) { return 0; }

void nes_host_lobby_returned(LauncherGameInfo *, const char *) {}
