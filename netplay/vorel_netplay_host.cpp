// The netplay host: configuration, lifecycle, leave, rematch and soft return, the account
// sync and the self-test driver (see vorel_netplay_host.h).
#include "netplay/vorel_netplay_host.h"

#include <stdio.h>
#include <string.h>

#include "net/lobby/vnet_auth.h"
#include "net/link/vnet_platform.h"
#include "netplay/vorel_netplay_host_internal.h"

// Keeps the state of LAN and online play in one shared record, g_nph, which the functions here
// read and change. Init checks the configuration, resets the record and hands the settings to the
// lobby client; without it vorel_netplay_host_callbacks gives null. Leave ends whichever kind of
// room is open and clears the room flags, and both shut-down and disconnect go through it first.
// After a match, vorel_netplay_host_prepare_rematch keeps the room and reopens the host's seat or
// starts the guest's way back. The small helpers supply the defaults and limits these steps share.
nph_state g_nph;

// Copies at most cap - 1 characters and ends dst with a zero; a null src gives an empty string.
// With cap 8, a ten-letter text keeps its first 7. memmove lets src overlap dst.
void nph_copy(char *dst, size_t cap, const char *src)
{
    if (!dst || cap == 0)
        return;
    size_t n = src ? strnlen(src, cap - 1) : 0;
    if (n)
        memmove(dst, src, n);
    dst[n] = 0;
}

void nph_set_error(const char *code) { nph_copy(g_nph.runtime_error, sizeof g_nph.runtime_error, code); }

const char *nph_game(void) { return g_nph.cfg.game_name && g_nph.cfg.game_name[0] ? g_nph.cfg.game_name : "Game"; }

const char *nph_version(void)
{
    return g_nph.cfg.game_version && g_nph.cfg.game_version[0] ? g_nph.cfg.game_version : "0.0.0";
}

// Brings a seat count into 2..8: 1 gives 2, 12 gives 8.
static int limit_of(int limit)
{
    if (limit <= 1)
        return 2;
    return limit > 8 ? 8 : limit;
}

// An online limit of 0 or less falls back to max_players: with 0 and 4 the answer is 4.
int nph_online_limit(void)
{
    return limit_of(g_nph.cfg.online_max_players > 0 ? g_nph.cfg.online_max_players : g_nph.cfg.max_players);
}

int nph_clamp_delay(int frames) { return frames < 2 ? 2 : frames > 20 ? 20 : frames; }

// 0 or less gives 0; otherwise the result lies in 2..16, so 1 is raised to 2 and 20 is cut to 16.
int nph_norm_prediction(int frames)
{
    if (frames <= 0)
        return 0;
    if (frames == 1)
        return 2;
    return frames > 16 ? 16 : frames;
}

// Without a variant list only id 0 is known, which matches the check of the default variant in
// vorel_netplay_host_init.
int nph_variant_known(int id)
{
    const vorel_netplay_host_config &c = g_nph.cfg;
    if (!c.session_variants || c.session_variant_count <= 0)
        return id == 0;
    for (int i = 0; i < c.session_variant_count; i++)
        if (c.session_variants[i].id == id)
            return 1;
    return 0;
}

uint64_t nph_now(void) { return vnet_os_monotonic_ms(); }

int nph_lan_role(void) { return g_nph.hosting_lan || g_nph.joined_lan; }

const char *nph_display_name(const char *fallback)
{
    const char *n = vnet_lobby_display_name();
    return n && n[0] ? n : fallback;
}

// The LAN lobby file: an absolute name as it is, else resolved once through resolve_path.
const char *nph_lan_path(void)
{
    const char *name =
        g_nph.cfg.lan_lobby_file && g_nph.cfg.lan_lobby_file[0] ? g_nph.cfg.lan_lobby_file : VNET_LAN_LOBBY_FILE_NAME;
    // A leading slash or backslash, or a colon in second place as after a drive letter, marks an
    // absolute name; it is neither resolved nor cached.
    if (name[0] == '/' || name[0] == '\\' || (name[0] && name[1] == ':'))
        return name;
    if (g_nph.lan_path_resolved)
        return g_nph.lan_path;
    char out[1024];
    // Only a success is kept. When resolving fails the bare name is returned and the next call
    // tries again.
    if (g_nph.cfg.resolve_path && g_nph.cfg.resolve_path(g_nph.cfg.user, name, out, sizeof out) && out[0]) {
        nph_copy(g_nph.lan_path, sizeof g_nph.lan_path, out);
        g_nph.lan_path_resolved = 1;
        return g_nph.lan_path;
    }
    return name;
}

// Closes the direct connections and the published beacon and empties the chat ring. The flags
// hosting_lan, joined_lan and joined_direct and the listening beacon are left as they are, so
// callers deal with those themselves.
void nph_lan_teardown(void)
{
    vnet_lan_direct_host_close(&g_nph.dhost);
    vnet_lan_direct_guest_close(&g_nph.dguest);
    vnet_lan_beacon_close(&g_nph.beacon_pub);
    memset(&g_nph.beacon_last, 0, sizeof g_nph.beacon_last);
    g_nph.swap_incoming = 0;
    g_nph.swap_outgoing = 0;
    g_nph.chat_head = g_nph.chat_count = 0;
}

void nph_beacon_room(vnet_lan_beacon_room *b, const char *id_prefix, const char *endpoint, const char *title,
                     int password, int players, int seats, int started)
{
    // Clears the record before the texts are read, so none of them may point into b. The id takes
    // at most 35 characters of the endpoint after its prefix.
    memset(b, 0, sizeof *b);
    snprintf(b->id, sizeof b->id, "%s%.35s", id_prefix, endpoint);
    nph_copy(b->endpoint, sizeof b->endpoint, endpoint);
    nph_copy(b->game, sizeof b->game, nph_game());
    nph_copy(b->version, sizeof b->version, nph_version());
    nph_copy(b->name, sizeof b->name, title);
    b->password = password;
    b->players = players;
    b->seats = seats;
    b->started = started;
}

// Offers this player's installed packages (id and version) with their missing-file texts.
static int mod_offer_rows(vnet_mod_pkg *rows, int max, void *)
{
    const vorel_netplay_mod_ops *m = g_nph.mods;
    if (!rows || max <= 0 || !m || !m->installed_rows)
        return 0;
    static vnet_mod_pkg installed[16];
    memset(installed, 0, sizeof installed);
    int n = m->installed_rows(m->user, installed, 16);
    if (n <= 0)
        return 0;
    if (n > 16)
        n = 16;
    int out = 0;
    for (int i = 0; i < n && out < max; i++) {
        // Two installed packages with the same id give one row, the first: a, b, a yields a and b
        // and returns 2.
        int seen = 0;
        for (int j = 0; j < out; j++)
            if (strcmp(rows[j].id, installed[i].id) == 0)
                seen = 1;
        if (seen)
            continue;
        memset(&rows[out], 0, sizeof rows[out]);
        nph_copy(rows[out].id, sizeof rows[out].id, installed[i].id);
        nph_copy(rows[out].ver, sizeof rows[out].ver, installed[i].ver);
        if (m->missing_files)
            m->missing_files(m->user, &rows[out], rows[out].nf, (int)sizeof rows[out].nf);
        out++;
    }
    return out;
}

int nph_mod_offer_rows(vnet_mod_pkg *rows, int max) { return mod_offer_rows(rows, max, nullptr); }

int32_t vorel_netplay_host_init(const vorel_netplay_host_config *config)
{
    // All checks come before the first change, so a refused configuration leaves a running host as
    // it was.
    if (!config || !config->game_name || !config->game_name[0])
        return -1;
    // 0 selects the plain two-seat LAN rooms; any other value must be 2 to 4.
    if (config->lan_room_seats != 0 && (config->lan_room_seats < 2 || config->lan_room_seats > 4))
        return -1;
    bool has_list = config->session_variants && config->session_variant_count > 0;
    if (has_list) {
        bool found = false;
        for (int i = 0; i < config->session_variant_count; i++)
            found = found || config->session_variants[i].id == config->default_session_variant;
        if (!found)
            return -1;
    } else if (config->default_session_variant != 0) {
        return -1;
    }
    if (g_nph.initialised) // a second init replaces the first: drop its rooms
        vorel_netplay_host_leave();
    // Must follow the leave above, which still needs the old on_leave callback and file path. The
    // copy is shallow: the strings, the variant list and the mod table must stay alive as long as
    // the host uses them.
    g_nph.cfg = *config;
    g_nph.session_variant = config->default_session_variant;
    g_nph.mods = config->mods;
    g_nph.hosting_lan = g_nph.joined_lan = g_nph.joined_direct = 0;
    nph_lan_teardown();
    memset(&g_nph.lan_room, 0, sizeof g_nph.lan_room);
    g_nph.direct_peer[0] = g_nph.direct_password[0] = g_nph.direct_bind[0] = 0;
    g_nph.rejoin = g_nph.reopen = g_nph.guest_back_wait = 0;
    memset(&g_nph.lan_launch, 0, sizeof g_nph.lan_launch);
    g_nph.last_lan_session = 0;
    g_nph.lobby_url[0] = g_nph.resume_endpoint[0] = g_nph.runtime_error[0] = 0;
    g_nph.external_ip[0] = 0;
    g_nph.external_probed = 0;
    g_nph.addr_count = 0;
    g_nph.lan_path_resolved = 0;
    g_nph.pref_rollback = 1;
    g_nph.pref_prediction = 0;
    // The delay and the room size survive a second init: a delay of 9 stays 9, and only 0 becomes
    // 6. Rollback and prediction go back to their defaults each time.
    if (g_nph.pref_delay == 0)
        g_nph.pref_delay = 6;
    if (g_nph.last_room_size == 0)
        g_nph.last_room_size = 2;
    g_nph.lan_guest_rtt = -1;
    nph_room4_reset();

    vnet_lobby_set_relay_host_pref(1);
    vnet_lobby_set_relay_via_ice(1);
    int asked = config->online_max_players > 0 ? config->online_max_players : config->max_players;
    vnet_lobby_config lc{};
    lc.game_name = config->game_name;
    lc.game_version = nph_version();
    lc.platform = config->platform_key;
    lc.seat_limit = limit_of(asked);
    lc.automatch_slots = 2;
    lc.env_prefix = config->env_prefix;
    vnet_lobby_configure(&lc);
    if (config->caps_codec)
        vnet_lobby_set_caps_codec(config->caps_codec);
    if (config->rom_sha256 && config->rom_sha256[0])
        vnet_lobby_set_disc_fp(config->rom_sha256);
    vnet_lobby_set_mod_offer_supplier(mod_offer_rows, nullptr);
    const vorel_netplay_mod_ops *m = config->mods;
    // Both functions are needed; with just one of them the hooks are set to null, which also drops
    // those of an earlier init.
    if (m && m->export_package && m->install) {
        vnet_lobby_set_mod_transfer_hooks(m->export_package, m->free_blob, m->install, m->user);
        fprintf(stderr, "netplay: mod transfer hooks installed (this build can send and receive mods)\n");
    } else {
        vnet_lobby_set_mod_transfer_hooks(nullptr, nullptr, nullptr, nullptr);
        fprintf(stderr, "netplay: %s; this build cannot send or receive mods\n",
                m ? "the mod runtime supplied no transfer hooks" : "built without mod support");
    }
    if (asked > 2 && config->lan_room_seats == 0)
        fprintf(stderr, "netplay: %d-player rooms online; LAN / Direct IP rooms are two seats in this build\n",
                asked > 8 ? 8 : asked);
    // The name saved in the settings is the player's name from the start: every room, member
    // row and chat line reads it from the lobby client, not only after a name is typed again.
    const char *held = vnet_lobby_display_name();
    char saved[64] = "";
    // A name the lobby client already holds wins; the saved one is used only when the loader
    // succeeds with a non-empty text.
    if ((!held || !held[0]) && config->load_name && config->load_name(config->user, saved, sizeof saved) && saved[0]) {
        saved[sizeof saved - 1] = 0;
        vnet_lobby_set_display_name(saved);
    }
    g_nph.initialised = 1;
    return 0;
}

const VorelLauncherCNetplayCallbacks *vorel_netplay_host_callbacks(void)
{
    if (!g_nph.initialised)
        return nullptr;
    if (g_nph.cfg.lan_room_seats == 0)
        return &g_callbacks;
    static VorelLauncherCNetplayCallbacks copy;
    // Filled from the shared table again on each call before nph_room4_install works on it; the
    // returned address stays the same.
    copy = g_callbacks;
    nph_room4_install(&copy);
    return &copy;
}

int32_t vorel_netplay_host_leave(void)
{
    const vorel_netplay_host_config &c = g_nph.cfg;
    int was_host = g_nph.hosting_lan ? 1 : vnet_lobby_is_host();
    bool go_on = true;
    // The callback runs first, while nph_room4_is_host can still answer for the open room. After
    // that, the two-seat steps run only if hosting_lan is set.
    if (nph_room4_active()) {
        if (c.on_leave)
            c.on_leave(c.user, nph_room4_is_host());
        nph_room4_leave();
        go_on = g_nph.hosting_lan != 0;
    } else if (c.on_leave) {
        c.on_leave(c.user, was_host);
    }
    if (go_on) {
        if (g_nph.hosting_lan) {
            // The guest has to be told before nph_lan_teardown closes the connection that carries
            // the message.
            if (g_nph.dhost)
                vnet_lan_direct_host_notify_close(g_nph.dhost);
            nph_lan_teardown();
            vnet_lan_lobby_leave(nph_lan_path(), 1);
            nph_lan_disown();
        } else if (g_nph.joined_direct) {
            if (g_nph.dguest)
                vnet_lan_direct_guest_leave(g_nph.dguest);
            nph_lan_teardown();
        } else if (g_nph.joined_lan) {
            vnet_lan_lobby_leave(nph_lan_path(), 0);
        }
    }
    g_nph.hosting_lan = g_nph.joined_lan = g_nph.joined_direct = 0;
    memset(&g_nph.lan_room, 0, sizeof g_nph.lan_room);
    g_nph.rejoin = g_nph.reopen = g_nph.guest_back_wait = 0;
    g_nph.direct_peer[0] = 0;
    memset(&g_nph.lan_launch, 0, sizeof g_nph.lan_launch);
    vnet_lobby_leave();
    return 0;
}

void vorel_netplay_host_shutdown(void)
{
    // Leaving comes first, so that the room is given up before the lobby connection is dropped.
    // Clearing initialised makes the callbacks null until the next init.
    vorel_netplay_host_leave();
    vnet_lobby_disconnect();
    vnet_lan_beacon_close(&g_nph.beacon_listen);
    g_nph.initialised = 0;
}

// Unlike the shut-down, this keeps the host initialised and the listening beacon open.
void vorel_netplay_host_disconnect(void)
{
    vorel_netplay_host_leave();
    vnet_lobby_disconnect();
}

int32_t vorel_netplay_host_prepare_rematch(void)
{
    // This kind of room does its own rematch work, and none of the two-seat or lobby steps below
    // run for it.
    if (nph_room4_active()) {
        nph_room4_rematch();
        return 0;
    }
    g_nph.start_seen = 0;
    // The match's end gave the player's own mod selection back: the next match adopts the
    // host's set again.
    g_nph.adopted_set[0] = 0;
    if (g_nph.hosting_lan || g_nph.joined_lan) {
        g_nph.lan_room.started = 0;
        vnet_lan_lobby_set_started(nph_lan_path(), 0);
    }
    if (g_nph.hosting_lan && !g_nph.dhost && g_nph.lan_room.endpoint[0]) {
        g_nph.lan_room.guest_name[0] = 0;
        g_nph.lan_guest_rtt = -1;
        g_nph.reopen = 1;
        g_nph.reopen_next = nph_now();
        g_nph.reopen_failed_logged = 0;
        // The room says what it holds: the guest's seat is open until it comes back (a reason
        // the match ended for stands instead); no launcher text of before the match remains.
        g_nph.guest_back_wait = 1;
        if (!g_nph.runtime_error[0])
            nph_set_error("lan_seat_open");
        else if (strcmp(g_nph.runtime_error, "peer_disconnected") == 0)
            nph_set_error("lan_guest_gone"); // the host has no rejoin to make: its room waits
        // Tries at once; the room is published here only if the reopening is still pending after
        // that.
        nph_reopen_step();
        if (g_nph.reopen)
            nph_lan_publish();
    }
    if (g_nph.joined_direct && !g_nph.dguest && g_nph.direct_peer[0]) {
        const char *name = nph_display_name("Player");
        // The address used before is tried first; if that fails, the second attempt passes none
        // and takes an ephemeral port.
        const char *bind = g_nph.direct_bind[0] ? g_nph.direct_bind : nullptr;
        int rc = vnet_lan_direct_guest_join_begin(g_nph.direct_peer, nph_game(), nph_version(), g_nph.direct_password,
                                                  name, bind, &g_nph.dguest);
        if (rc != 0 && bind) {
            fprintf(stderr, "vorel_netplay: LAN rematch: bind %s unavailable (%d); re-joining from an ephemeral port\n",
                    bind, rc);
            rc = vnet_lan_direct_guest_join_begin(g_nph.direct_peer, nph_game(), nph_version(), g_nph.direct_password,
                                                  name, nullptr, &g_nph.dguest);
        }
        if (rc == 0) {
            g_nph.rejoin = 1;
            g_nph.rejoin_deadline = nph_now() + NPH_REJOIN_MS;
            // The room says what it does: the guest asks the host to take it back, by itself.
            if (!g_nph.runtime_error[0] || strcmp(g_nph.runtime_error, "peer_disconnected") == 0)
                nph_set_error("lan_rejoining");
            fprintf(stderr, "vorel_netplay: LAN rematch: re-joining the host at %s\n", g_nph.direct_peer);
        } else {
            fprintf(stderr, "vorel_netplay: LAN rematch: cannot open a socket to re-join %s (%d) -- leaving the room\n",
                    g_nph.direct_peer, rc);
            nph_set_error("lan_rejoin_failed");
            nph_clear_joiner();
        }
    }
    vnet_lobby_set_ready(g_nph.cfg.ready_on_rematch ? 1 : 0);
    // A launch left over from the finished match would otherwise still count as pending.
    vnet_lobby_clear_launch_pending();
    memset(&g_nph.lan_launch, 0, sizeof g_nph.lan_launch);
    return 0;
}

void vorel_netplay_host_begin_soft_return(VorelLauncherCNetplayReturn *game, int32_t flag)
{
    // Runs even with no game record or a zero flag; those only decide whether the return is
    // written into the record.
    vorel_netplay_host_prepare_rematch();
    if (game && flag) {
        game->return_to_lobby = 1;
        // The record gets a pointer into g_nph, not a copy, so later changes to the endpoint show
        // through it. An empty endpoint leaves the field untouched.
        if (g_nph.resume_endpoint[0])
            game->resume_endpoint = g_nph.resume_endpoint;
    }
}

const char *vorel_netplay_host_resume_endpoint(void) { return g_nph.resume_endpoint; }

int32_t vorel_netplay_host_in_lan(void) { return g_nph.hosting_lan || g_nph.joined_lan || nph_room4_active() ? 1 : 0; }

void vorel_netplay_host_set_runtime_error(const char *text) { nph_set_error(text ? text : ""); }

void vorel_netplay_account_sync(const char *url,
                                int32_t (*resolve_path)(void *user, const char *name, char *out, size_t out_size),
                                void *user)
{
    if (!url || !url[0] || strcmp(url, g_nph.account_url) == 0)
        return;
    // Tried only with the first address, and before vnet_account_init runs; a later change of
    // address keeps the secret's path as it is.
    if (!g_nph.account_url[0] && resolve_path) {
        char path[512];
        if (resolve_path(user, "netplay_secret", path, sizeof path) && path[0])
            vnet_account_set_secret_path(path);
    }
    nph_copy(g_nph.account_url, sizeof g_nph.account_url, url);
    vnet_account_init(url);
}

void vorel_netplay_host_reset_for_tests(void)
{
    nph_lan_teardown();
    vnet_lan_beacon_close(&g_nph.beacon_listen);
    nph_room4_reset();
    nph_lan_disown();
    // The connections have to be closed first, because zeroing the record loses their handles.
    // Unlike init, this also forgets the kept preferences.
    memset(&g_nph, 0, sizeof g_nph);
}
