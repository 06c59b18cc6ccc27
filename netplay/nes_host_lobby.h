// The game's glue into the netplay host: fills the host's configuration with this game's
// identity, names, limits, match-caps codec and mod operations; turns an agreed launch record
// into the netplay start configuration; brings the players back to their room after a match.
// The scripted lobby self-test is host/selftest/nes_host_lobby_selftest.h.
//
// Main thread only. The host program installs its player-name store once at start-up
// (nes_host_lobby_set_services); without it the name is kept for the process only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "netplay/netplay_launcher_types.h"
#include "netplay/rez_net.h"

struct vnet_match_caps;
struct vorel_netplay_mod_ops;
struct nes_netplay_mod_ops;

// Services of the host program (null members keep the defaults: a process-wide name).
struct nes_host_lobby_services {
    void (*name_store)(const char *name);     // persists the player name
    int (*name_load)(char *buffer, int size); // nonzero with a non-empty name
    const char *program;                      // per-user folder name ("zorvan4" when null)
};
void nes_host_lobby_set_services(const nes_host_lobby_services *services);

// Starts the netplay host once per process and returns the launcher's callback table, or null
// when the game options cannot be prepared or the host refuses its configuration. Later calls
// only refresh the ROM identity and the session keys and return the same table.
const VorelLauncherCNetplayCallbacks *nes_host_lobby_init(const char *game_name, const char *rom_path);
// Turns a launch record into the netplay start configuration: 1 filled, 0 for a null record,
// a record whose valid flag is 0, or a null configuration.
int nes_host_lobby_config_from_launch(const VorelLauncherCNetplayLaunch *launch, nes_netplay_config *cfg);
// After a match: a non-empty error text becomes the host's runtime error; with a return record
// (for the launcher's game description) the launcher reopens on its online screens (soft
// return), else a rematch is prepared. Nothing when the host was not started.
void nes_host_lobby_returned(VorelLauncherCNetplayReturn *settings, const char *error_text);
// Shuts the host down when it was started here.
void nes_host_lobby_shutdown(void);

// The mod operations this game gives the netplay host (over the mod runtime).
const struct vorel_netplay_mod_ops *nes_host_lobby_mod_ops(void);
// The mod services a match asks (over the mod runtime): the identities that the "mods"
// session key carries, the end of an adopted set, the local-only reason asked at boot and the
// seat point's feature queries. The host program installs them with nes_netplay_set_mod_ops.
const struct nes_netplay_mod_ops *nes_host_lobby_match_mod_ops(void);

// The per-user path of a bare file name (folder made 0700 on first use): 1 when it fits out.
int32_t nes_host_lobby_resolve_path(void *user, const char *name, char *out, size_t out_size);

// The game's match-caps codec parts: the session reference travels as "nes_session".
int nes_host_lobby_caps_write(const vnet_match_caps *caps, char *out, size_t capacity, void *context);
void nes_host_lobby_caps_parse(const char *object, vnet_match_caps *caps, void *context);
