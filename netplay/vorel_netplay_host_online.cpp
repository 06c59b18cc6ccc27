// The netplay host's callback table and its online branches: each slot goes to the lobby
// client, or to the LAN branch (vorel_netplay_host_lan.cpp) while a LAN role is active.
#include <stdio.h>
#include <string.h>

#include "net/link/vnet_address.h"
#include "net/lobby/vnet_auth.h"
#include "net/lobby/vnet_chat_filter.h"
#include "net/link/vnet_host_ice.h"
#include "net/link/vnet_stun.h"
#include "netplay/vorel_netplay_host_internal.h"

namespace {

// Implements the launcher's netplay callbacks on top of the lobby client. Most handlers first look
// at the LAN role, because a LAN room keeps its state in g_nph while an online room is asked
// through the vnet_lobby calls. Settings are stored as preferences, and an online host then
// rebuilds and publishes the whole caps record, so members read the room's caps rather than their
// own preferences. The mod handlers read the same caps to list, count and fetch packages. The
// table at the end ties the handlers to the launcher's slots, and their user pointer is ignored in
// favour of the shared g_nph.
const vorel_netplay_host_config &C = g_nph.cfg;

// A LAN role wins here, so a lobby room that is still open does not count while one is active.
int in_online_room(void) { return !nph_lan_role() && vnet_lobby_in_lobby(); }

// Publishes the default caps with one preference written over what the game's hook set.
enum { REPUB_NONE, REPUB_DELAY, REPUB_RELAY, REPUB_TURN, REPUB_ROLLBACK, REPUB_PREDICTION };
// Rebuilds the full caps with a null argument, which runs the game's fill_caps hook again. The one
// named field is then written once more so the player's change beats the hook: if the hook sets
// rollback to 1 and the player has just turned it off, REPUB_ROLLBACK sends 0, while REPUB_DELAY
// would leave the hook's 1. REPUB_NONE sends the caps as built.
int republish(int field)
{
    vnet_match_caps caps;
    nph_default_caps(&caps, nullptr);
    switch (field) {
    case REPUB_DELAY:
        caps.input_delay = nph_clamp_delay(g_nph.pref_delay);
        break;
    case REPUB_RELAY:
        caps.force_input_relay = g_nph.pref_force_relay;
        break;
    case REPUB_TURN:
        caps.force_turn = g_nph.pref_force_turn;
        break;
    case REPUB_ROLLBACK:
        caps.rollback = g_nph.pref_rollback;
        break;
    case REPUB_PREDICTION:
        caps.input_prediction = nph_norm_prediction(g_nph.pref_prediction);
        break;
    default:
        break;
    }
    return vnet_lobby_set_match_caps(&caps);
}

int lobby_caps(vnet_match_caps *out)
{
    *out = vnet_lobby_match_caps();
    // The record is copied out even when it is not valid, so callers must test the result before
    // using a field and fall back to their preference.
    return out->valid != 0;
}

// Refreshes the cached address list. Entries past addr_count may be left over from a longer
// earlier list, so readers must stay below the count.
int enumerate_addresses(void)
{
    vnet_ipv4_address_row rows[NPH_LOCAL_ADDRS];
    int n = vnet_ipv4_enumerate(rows, NPH_LOCAL_ADDRS);
    // A negative result is treated as an empty list, and the upper bound keeps the loop inside
    // both arrays.
    if (n < 0)
        n = 0;
    if (n > NPH_LOCAL_ADDRS)
        n = NPH_LOCAL_ADDRS;
    for (int i = 0; i < n; i++) {
        memset(&g_nph.addrs[i], 0, sizeof g_nph.addrs[i]);
        nph_copy(g_nph.addrs[i].address, sizeof g_nph.addrs[i].address, rows[i].address);
        nph_copy(g_nph.addrs[i].name, sizeof g_nph.addrs[i].name, rows[i].name);
    }
    g_nph.addr_count = n;
    return n;
}

// ---- slots ----

const char *s_default_url(void *) { return g_nph.lobby_url[0] ? g_nph.lobby_url : vnet_lobby_default_url(); }

// A null or empty address stores the lobby client's default, so this also works as a reset.
int s_set_url(void *, const char *url)
{
    nph_copy(g_nph.lobby_url, sizeof g_nph.lobby_url, url && url[0] ? url : vnet_lobby_default_url());
    return 0;
}

int s_connect(void *)
{
    // Without a signed-in account no connection is tried; the caller gets -1 and the
    // login_required error.
    if (vnet_account_state() != VNET_ACCOUNT_SIGNED_IN) {
        nph_set_error("login_required");
        return -1;
    }
    // Removes just the error this function sets itself, so another pending message survives a
    // successful sign-in.
    if (strcmp(g_nph.runtime_error, "login_required") == 0)
        g_nph.runtime_error[0] = 0;
    vnet_lobby_set_game_identity(nph_game(), nph_version());
    // The lobby's hello carries the signed-in account's session.
    vnet_lobby_set_session_token(vnet_account_session());
    int rc = vnet_lobby_connect(s_default_url(nullptr));
    vnet_lobby_set_game_identity(nph_game(), nph_version());
    return rc;
}

int s_connected(void *) { return vnet_lobby_connected(); }
int s_pump(void *) { return nph_pump(); }

int s_set_player_name(void *, const char *name)
{
    // The placeholder name goes to the lobby but not to store_name, so clearing the field does not
    // overwrite the saved name.
    if (!name || !name[0]) {
        vnet_lobby_set_display_name("Player");
        return 0;
    }
    vnet_lobby_set_display_name(name);
    if (C.store_name)
        C.store_name(C.user, name);
    return 0;
}

// Prefers the lobby's current name and asks the game's load_name hook when that is empty. The
// loaded name is copied into g_nph because the returned pointer must outlive the local buffer.
const char *s_player_name(void *)
{
    const char *n = vnet_lobby_display_name();
    if (n && n[0])
        return n;
    char buf[64] = {0};
    if (C.load_name && C.load_name(C.user, buf, sizeof buf) && buf[0]) {
        nph_copy(g_nph.stored_name, sizeof g_nph.stored_name, buf);
        return g_nph.stored_name;
    }
    return n ? n : "";
}

int s_request_list(void *)
{
    vnet_lobby_request_list();
    return 0;
}

int s_list_count(void *) { return nph_lan_list_count(); }
int s_list_get(void *, int index, VorelLauncherCNetplayRoom *row) { return nph_lan_list_get(index, row); }

// Lists the addresses again on each call and reports the first. With none found, buf becomes an
// empty string and the result is 0.
int s_local_ip(void *, char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    enumerate_addresses();
    nph_copy(buf, (size_t)size, g_nph.addr_count ? g_nph.addrs[0].address : "");
    return buf[0] != 0;
}

int s_external_ip(void *, char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    // The flag is set before the attempt, so a failed lookup is not repeated here and later calls
    // return at once instead of waiting for the 900 ms timeout again.
    if (!g_nph.external_ip[0] && !g_nph.external_probed) {
        g_nph.external_probed = 1;
        vnet_external_ipv4_config sc;
        vnet_external_ipv4_config_init(&sc);
        sc.timeout_ms = 900;
        char out[16] = {0};
        if (vnet_external_ipv4_discover(&sc, out, sizeof out) == 0)
            nph_copy(g_nph.external_ip, sizeof g_nph.external_ip, out);
    }
    if (!g_nph.external_ip[0]) {
        // buf still gets displayable text on failure, so callers must use the return value to tell
        // it from an address.
        nph_copy(buf, (size_t)size, "Unavailable");
        return 0;
    }
    nph_copy(buf, (size_t)size, g_nph.external_ip);
    return 1;
}

// Opens a LAN or an online room. For an online room, all caps are built first, then the size is
// settled, and LAN state is cleared before the lobby is asked to create it. bind is both input and
// output: an empty string is replaced in place.
int s_create(void *, const char *title, char *bind, const char *password, const void *arg, int lan, int seats)
{
    if (lan)
        return nph_lan_create(title, bind, password, arg, seats);
    vnet_match_caps caps;
    nph_default_caps(&caps, arg);
    int size = seats < 2 ? 2 : seats;
    // The first positive limit is used, else 2, and the result is held between 2 and 8. A request
    // for 6 seats with online_max_players 4 gives a room of 4; a request for 0 or 1 gives 2.
    int limit = C.online_max_players > 0 ? C.online_max_players : C.max_players > 0 ? C.max_players : 2;
    if (limit == 1)
        limit = 2;
    if (limit > 8)
        limit = 8;
    if (seats >= 2 && limit < size)
        size = limit;
    // Remembered because s_max_slots and the launch code fall back to it when the join record has
    // no size above 1.
    g_nph.last_room_size = size;
    if (!bind)
        return -1;
    // The text is 12 characters plus its terminator, so the caller's buffer must hold at least 13
    // bytes.
    if (!bind[0])
        memcpy(bind, "0.0.0.0:7777", 13);
    // Leave any LAN state first.
    nph_lan_teardown();
    // Must run while hosting_lan is still set, since the flags are cleared a few lines below.
    if (g_nph.hosting_lan) {
        vnet_lan_lobby_leave(nph_lan_path(), 1);
        nph_lan_disown();
    }
    // Clearing the record also clears its valid field; if it stayed 1, nph_fill_launch would take
    // the LAN path for an online match.
    memset(&g_nph.lan_launch, 0, sizeof g_nph.lan_launch);
    g_nph.hosting_lan = g_nph.joined_lan = g_nph.joined_direct = 0;
    g_nph.rejoin = g_nph.reopen = g_nph.guest_back_wait = 0;
    // Title order: the caller's text, the game's default, then a fixed name. Empty strings count
    // as missing.
    const char *t = title && title[0]                                 ? title
                    : C.default_room_title && C.default_room_title[0] ? C.default_room_title
                                                                      : "Netplay Lobby";
    return vnet_lobby_create(t, nph_game(), nph_version(), password ? password : "", bind, &caps, size);
}

int s_join(void *, const char *id, const char *password, const char *bind)
{
    // Cleared before the branch, so neither kind of join can start from a launch record left by an
    // earlier LAN room.
    memset(&g_nph.lan_launch, 0, sizeof g_nph.lan_launch);
    // The id prefix decides the kind of room: ids starting with lan: go to the LAN branch, and a
    // null id goes on to the lobby client.
    if (id && strncmp(id, "lan:", 4) == 0)
        return nph_lan_join(id, password, bind);
    nph_lan_disown();
    g_nph.hosting_lan = g_nph.joined_lan = g_nph.joined_direct = 0;
    return vnet_lobby_join(id, password ? password : "", bind);
}

int s_leave(void *) { return vorel_netplay_host_leave(); }

// The joiner state is synced before the role is read, so the answer reflects the LAN room as of
// this call.
int s_in_lobby(void *)
{
    nph_lan_sync_joiner();
    return nph_lan_role() ? 1 : vnet_lobby_in_lobby();
}

int s_is_host(void *) { return nph_lan_role() ? g_nph.hosting_lan : vnet_lobby_is_host(); }

int s_member_count(void *)
{
    nph_lan_sync_joiner();
    int n = nph_lan_member_count();
    // A negative LAN count means the LAN branch has no answer, so the lobby is asked; zero is a
    // real LAN count.
    return n >= 0 ? n : vnet_lobby_member_count();
}

// Fills one row from the LAN room or the lobby. The row is zeroed only once the lobby has returned
// a member, so on that failure the caller's row is unchanged.
int s_member_get(void *, int index, VorelLauncherCNetplayMember *row)
{
    nph_lan_sync_joiner();
    if (!row)
        return 0;
    if (nph_lan_role())
        return nph_lan_member_get(index, row);
    vnet_lobby_member m;
    if (!vnet_lobby_member_get(index, &m))
        return 0;
    memset(row, 0, sizeof *row);
    row->slot = m.slot;
    nph_copy(row->member_name, sizeof row->member_name, m.display_name);
    row->ready = m.ready;
    row->spectator = m.spectator;
    row->is_host = vnet_lobby_member_is_host(&m);
    nph_copy(row->country, sizeof row->country, m.country);
    // Identity is compared by player id, because display names need not be unique.
    row->is_local = strcmp(m.player_id, vnet_lobby_player_id()) == 0;
    row->latency_ms = vnet_lobby_member_latency_ms(m.slot);
    // The call writes the missing counts and keys straight into the row, and its result says
    // whether they mean anything.
    row->readiness_known = vnet_lobby_member_mod_readiness(index, &row->missing_mods, &row->missing_files,
                                                           row->missing_file_keys, sizeof row->missing_file_keys);
    return 1;
}

int s_move_member(void *, int from, int to)
{
    // A LAN room has just seats 0 and 1, so a move between them in either direction is a swap. A
    // LAN joiner may not move members.
    if (g_nph.hosting_lan && from != to && (from == 0 || from == 1) && (to == 0 || to == 1))
        return nph_lan_swap("host move_member");
    if (g_nph.joined_lan)
        return -1;
    return vnet_lobby_move(from, to);
}

int s_local_ready(void *) { return nph_lan_role() ? 1 : vnet_lobby_local_ready(); }

int s_all_ready(void *)
{
    nph_lan_sync_joiner();
    // A LAN room has no ready flags here: a guest with a name is enough to count as all ready.
    if (nph_lan_role())
        return g_nph.lan_room.guest_name[0] != 0;
    return vnet_lobby_all_ready();
}

// On LAN this does nothing and reports success, matching s_local_ready, which is 1 there.
int s_set_ready(void *, int ready) { return nph_lan_role() ? 0 : vnet_lobby_set_ready(ready); }

// Caps are rebuilt from the current preferences and the caller's argument, so the start carries
// the latest settings. A LAN host starts the match itself; otherwise the request goes to the
// lobby.
int s_request_start(void *, const void *arg)
{
    vnet_match_caps caps;
    nph_default_caps(&caps, arg);
    if (g_nph.hosting_lan)
        return nph_lan_start(&caps);
    return vnet_lobby_request_start(&caps);
}

int s_launch_pending(void *) { return nph_lan_launch_pending(); }

// Clears both possible sources of a launch. Leaving the LAN record valid would make
// nph_fill_launch hand it out again.
int s_clear_launch_pending(void *)
{
    memset(&g_nph.lan_launch, 0, sizeof g_nph.lan_launch);
    vnet_lobby_clear_launch_pending();
    return 0;
}

int s_fill_launch(void *, VorelLauncherCNetplayLaunch *launch) { return nph_fill_launch(launch); }

int s_local_address_get(void *, int index, VorelLauncherCNetplayAddress *row)
{
    if (!row || index < 0)
        return 0;
    // Index 0 refreshes the list and higher indexes read that snapshot, so a caller should walk
    // upwards from 0 to get one consistent list.
    if (index == 0)
        enumerate_addresses();
    if (index >= g_nph.addr_count)
        return 0;
    memset(row, 0, sizeof *row);
    nph_copy(row->address, sizeof row->address, g_nph.addrs[index].address);
    nph_copy(row->label, sizeof row->label, g_nph.addrs[index].name);
    return 1;
}

// A LAN host removes the guest through the LAN branch, a LAN joiner is refused, and the lobby
// client handles the rest.
int s_kick(void *, int slot)
{
    if (g_nph.hosting_lan)
        return nph_lan_kick(slot);
    if (g_nph.joined_lan)
        return -1;
    return vnet_lobby_kick(slot);
}

// The host's own runtime error comes before the lobby's. The lobby text is copied to a static
// buffer because the join record is a local; the next such call overwrites it.
const char *s_last_error(void *)
{
    if (g_nph.runtime_error[0])
        return g_nph.runtime_error;
    static char join_error[64];
    vnet_lobby_join_record j = vnet_lobby_join_info();
    nph_copy(join_error, sizeof join_error, j.last_error);
    return join_error;
}

// Both sources are cleared, otherwise s_last_error would go on to show the lobby's text.
int s_clear_last_error(void *)
{
    g_nph.runtime_error[0] = 0;
    vnet_lobby_clear_last_error();
    return 0;
}

int s_input_delay_get(void *)
{
    if (nph_lan_role()) {
        nph_lan_sync_joiner();
        int d = g_nph.lan_room.input_delay;
        // A LAN room delay of 0 or 1 is treated as not set and the preference is used. Larger
        // values are capped, so 25 is returned as 20 and 7 as 7.
        if (d > 1)
            return d > 20 ? 20 : d;
        return nph_clamp_delay(g_nph.pref_delay);
    }
    vnet_match_caps caps;
    if (lobby_caps(&caps))
        return nph_clamp_delay(caps.input_delay);
    return nph_clamp_delay(g_nph.pref_delay);
}

int s_input_delay_set(void *, int frames)
{
    // Stored before the role checks, so a guest who gets -1 still keeps the value for a room of
    // their own.
    g_nph.pref_delay = nph_clamp_delay(frames);
    if (g_nph.hosting_lan)
        return nph_lan_set_delay();
    // A LAN joiner gets 0: the preference is kept, but the room's delay stays the host's.
    if (g_nph.joined_lan)
        return 0;
    if (!in_online_room())
        return 0;
    if (!vnet_lobby_is_host())
        return -1;
    return republish(REPUB_DELAY);
}

// Setters of a flag preference: LAN 0, non-host in a room -1, host republishes.
int flag_set(int *pref, int on, int field)
{
    if (nph_lan_role())
        return 0;
    *pref = on ? 1 : 0;
    // Outside a room the stored flag is enough, since nph_default_caps reads it when a room is
    // created.
    if (!vnet_lobby_in_lobby())
        return 0;
    if (!vnet_lobby_is_host())
        return -1;
    return republish(field);
}

// Shows the room's value while valid caps exist, so a guest sees the host's choice and not their
// own preference.
int s_force_relay_get(void *)
{
    if (nph_lan_role())
        return 0;
    vnet_match_caps caps;
    return lobby_caps(&caps) ? caps.force_input_relay != 0 : g_nph.pref_force_relay;
}

int s_force_relay_set(void *, int on) { return flag_set(&g_nph.pref_force_relay, on, REPUB_RELAY); }

// The number of seats to show: 2 on LAN, 0 outside a room, otherwise the room's size capped by the
// online limit. A record size of 8 with a limit of 4 gives 4.
int s_max_slots(void *)
{
    nph_lan_sync_joiner();
    if (nph_lan_role())
        return 2;
    if (!vnet_lobby_in_lobby())
        return 0;
    vnet_lobby_join_record j = vnet_lobby_join_info();
    // Sizes of 0 or 1 in the join record count as unknown; the remembered size is used then, with
    // 2 as the floor.
    int size = j.max_slots > 1 ? j.max_slots : g_nph.last_room_size < 2 ? 2 : g_nph.last_room_size;
    int limit = nph_online_limit();
    return size < limit ? size : limit;
}

int s_force_turn_get(void *)
{
    if (nph_lan_role())
        return 0;
    vnet_match_caps caps;
    return lobby_caps(&caps) ? caps.force_turn != 0 : g_nph.pref_force_turn;
}

int s_force_turn_set(void *, int on) { return flag_set(&g_nph.pref_force_turn, on, REPUB_TURN); }

int s_rollback_get(void *)
{
    if (nph_lan_role())
        return g_nph.lan_room.rollback != 0;
    vnet_match_caps caps;
    // Valid caps are not enough here: they count only inside an online room, otherwise the
    // preference is shown.
    if (in_online_room() && lobby_caps(&caps))
        return caps.rollback != 0;
    return g_nph.pref_rollback;
}

int s_rollback_set(void *, int on)
{
    // Unlike the delay setter, a LAN joiner is turned away before the preference changes.
    if (g_nph.joined_lan)
        return -1;
    g_nph.pref_rollback = on ? 1 : 0;
    // On LAN one call handles rollback and prediction together, and s_prediction_set uses it too.
    if (g_nph.hosting_lan)
        return nph_lan_set_rollback_prediction();
    if (!vnet_lobby_in_lobby())
        return 0;
    if (!vnet_lobby_is_host())
        return -1;
    return republish(REPUB_ROLLBACK);
}

int s_prediction_get(void *)
{
    if (nph_lan_role())
        return g_nph.lan_room.input_prediction;
    vnet_match_caps caps;
    if (in_online_room() && lobby_caps(&caps))
        return caps.input_prediction;
    return nph_norm_prediction(g_nph.pref_prediction);
}

int s_prediction_set(void *, int frames)
{
    if (g_nph.joined_lan)
        return -1;
    // Normalised on the way in, so the stored preference is already in the form that gets
    // published.
    g_nph.pref_prediction = nph_norm_prediction(frames);
    if (g_nph.hosting_lan)
        return nph_lan_set_rollback_prediction();
    // The preference is kept even when a guest gets -1; only the host's change reaches the room.
    if (in_online_room())
        return vnet_lobby_is_host() ? republish(REPUB_PREDICTION) : -1;
    return 0;
}

// Covers the gap in which the link is up but the lobby has not yet reported itself ready.
int s_connecting(void *) { return vnet_lobby_connected() && !vnet_lobby_ready(); }
int s_need_mods_count(void *) { return vnet_lobby_need_mods_count(); }

int s_need_mods_get(void *, int index, VorelLauncherCNetplayNeedMod *row)
{
    const vnet_mod_pkg *p = vnet_lobby_need_mods_get(index);
    // The entry is checked together with the row, so a bad index or a null row gives 0 with
    // nothing written.
    if (!p || !row)
        return 0;
    memset(row, 0, sizeof *row);
    nph_copy(row->package_id, sizeof row->package_id, p->id);
    nph_copy(row->version, sizeof row->version, p->ver);
    // The package id stands in for a missing display name, so the label is not left blank.
    nph_copy(row->label, sizeof row->label, p->n[0] ? p->n : p->id);
    return 1;
}

int s_need_mods_can_transfer(void *) { return 0; }

int s_mod_xfer_cancel(void *)
{
    vnet_lobby_mod_cancel();
    return 0;
}

int s_mod_xfer_progress(void *) { return vnet_lobby_mod_progress(); }

int s_mod_xfer_failed(void *, char *buf, int size)
{
    // The size is tested before the cast, since a negative int would become a huge size_t.
    return buf && size > 0 ? vnet_lobby_mod_failed(buf, (size_t)size) : 0;
}

// Publishes the caps again when something the game's hook reads has changed. Guests and players
// outside a room get 0 and nothing is sent.
int s_push_match_caps(void *)
{
    if (g_nph.hosting_lan)
        return nph_lan_push_caps();
    if (in_online_room() && vnet_lobby_is_host())
        return republish(REPUB_NONE);
    return 0;
}

// ---- lobby mods (slots 57 to 63) ----

int plan_count(const vnet_match_caps &caps)
{
    // The count is used to index mod_plan, so it is bounded on both sides before a loop or index
    // check relies on it.
    int n = caps.mod_plan_count;
    return n < 0 ? 0 : n > VNET_LOBBY_MAX_PKGS ? VNET_LOBBY_MAX_PKGS : n;
}

int s_lobby_mods_count(void *)
{
    static vnet_match_caps caps;
    return nph_room_caps(&caps) ? plan_count(caps) : 0;
}

int lobby_mod_row(const vnet_match_caps &caps, int index, VorelLauncherCNetplayLobbyMod *row)
{
    if (index < 0 || index >= plan_count(caps))
        return 0;
    const vnet_mod_pkg &p = caps.mod_plan[index];
    memset(row, 0, sizeof *row);
    nph_copy(row->package_id, sizeof row->package_id, p.id);
    nph_copy(row->version, sizeof row->version, p.ver);
    nph_copy(row->name, sizeof row->name, p.n[0] ? p.n : p.id);
    nph_copy(row->source_text, sizeof row->source_text, p.f);
    // Every source of this id in the room's mod-set text, one per line.
    char set[512];
    // strtok_r writes into the text it splits, so it works on a copy and the caps stay intact for
    // the next row.
    nph_copy(set, sizeof set, caps.mod_set);
    size_t used = 0;
    for (char *save = nullptr, *e = strtok_r(set, ";", &save); e; e = strtok_r(nullptr, ";", &save)) {
        const char *at = strchr(e, '@');
        const char *slash = at ? strchr(at, '/') : nullptr;
        // The lengths must match as well as the characters, otherwise an id that is a prefix of
        // another would match it.
        if (!at || !slash || (size_t)(at - e) != strlen(p.id) || strncmp(e, p.id, (size_t)(at - e)) != 0)
            continue;
        const char *src = slash + 1;
        size_t len = strlen(src);
        // One byte stays reserved for the terminator. With a 10-byte field and 4 used, room is 5;
        // the newline takes one and at most 4 characters follow, which puts the terminator at
        // index 9.
        size_t room = sizeof row->sources - 1 - used;
        if (used && room > 0) {
            row->sources[used++] = '\n';
            room--;
        }
        if (len > room)
            len = room;
        memcpy(row->sources + used, src, len);
        used += len;
        row->sources[used] = 0;
    }
    const vorel_netplay_mod_ops *m = g_nph.mods;
    if (m && m->have_package) {
        char name[64] = {0};
        // A null version asks for the package in any version and also fetches its local name,
        // which replaces the host's name for it.
        int have = m->have_package(m->user, p.id, nullptr, name, (int)sizeof name);
        if (have > 0 && name[0])
            nph_copy(row->name, sizeof row->name, name);
        if (have <= 0) {
            row->installed = 0;
            nph_copy(row->note, sizeof row->note, "not installed");
        } else {
            row->installed = 1;
            // A second query with the exact version tells a different version apart from a missing
            // package. The row stays installed, so it is not counted as missing or queued.
            if (p.ver[0] && m->have_package(m->user, p.id, p.ver, nullptr, 0) <= 0)
                snprintf(row->note, sizeof row->note, "host runs %s; you have another version", p.ver);
        }
    } else {
        nph_copy(row->note, sizeof row->note, "this build has no mod support");
    }
    return 1;
}

int s_lobby_mods_get(void *, int index, VorelLauncherCNetplayLobbyMod *row)
{
    static vnet_match_caps caps;
    if (!row || !nph_room_caps(&caps))
        return 0;
    return lobby_mod_row(caps, index, row);
}

int s_lobby_mods_missing(void *)
{
    static vnet_match_caps caps;
    if (!nph_room_caps(&caps))
        return 0;
    int missing = 0;
    VorelLauncherCNetplayLobbyMod row;
    // A row counts as missing when installed is 0. That includes rows built without package
    // support, where the flag keeps its zeroed value.
    for (int i = 0; i < plan_count(caps); i++)
        if (lobby_mod_row(caps, i, &row) && !row.installed)
            missing++;
    return missing;
}

// Downloads need an install hook, an online room, a known host id and a local player who is not
// that host, because the packages come from the host.
int can_download(void)
{
    const vorel_netplay_mod_ops *m = g_nph.mods;
    const char *host = vnet_lobby_host_player_id();
    return m && m->install && in_online_room() && !vnet_lobby_is_host() && host && host[0];
}

int s_lobby_mods_download(void *)
{
    if (!can_download())
        return -1;
    // The old queue is dropped before the new one is built, so repeated calls do not add the same
    // packages twice.
    g_nph.queue_count = g_nph.queue_next = 0;
    static vnet_match_caps caps;
    if (!nph_room_caps(&caps))
        return -1;
    VorelLauncherCNetplayLobbyMod row;
    // Stops when the queue is full; further missing packages are left for another call. Installed
    // ones take up no entry.
    for (int i = 0; i < plan_count(caps) && g_nph.queue_count < NPH_QUEUE; i++) {
        if (!lobby_mod_row(caps, i, &row) || row.installed)
            continue;
        // Id and version are copied because the static caps are filled again by later calls.
        nph_queue_entry &q = g_nph.queue[g_nph.queue_count++];
        nph_copy(q.id, sizeof q.id, caps.mod_plan[i].id);
        nph_copy(q.version, sizeof q.version, caps.mod_plan[i].ver);
    }
    // Nothing to fetch is reported as -1, the same value as when downloading is not possible.
    if (g_nph.queue_count == 0)
        return -1;
    fprintf(stderr, "netplay: downloading all %d missing mod(s) from the host\n", g_nph.queue_count);
    const char *flight = vnet_lobby_mod_in_flight();
    // A transfer already running is left alone; the first queue step is taken here only when none
    // is in flight.
    if (!flight || !flight[0])
        nph_queue_step();
    return 0;
}

int s_lobby_mods_can_download(void *) { return can_download(); }

// Asks for the package directly and leaves the queue as it is. It does not check whether the
// package is installed already.
int s_lobby_mods_download_one(void *, int index)
{
    static vnet_match_caps caps;
    if (!can_download() || !nph_room_caps(&caps) || index < 0 || index >= plan_count(caps))
        return -1;
    return vnet_lobby_mod_request(caps.mod_plan[index].id, caps.mod_plan[index].ver);
}

int s_lobby_mods_progress_one(void *, int index)
{
    static vnet_match_caps caps;
    if (!nph_room_caps(&caps) || index < 0 || index >= plan_count(caps))
        return -1;
    const char *flight = vnet_lobby_mod_in_flight();
    // Progress belongs to the single transfer in flight, so every other row gets -1. The match is
    // by id alone.
    if (flight && flight[0] && strcmp(flight, caps.mod_plan[index].id) == 0)
        return vnet_lobby_mod_progress();
    return -1;
}

// ---- seats ----

int s_seat_move_self(void *, int to)
{
    // A LAN host moves through the LAN branch, a LAN joiner cannot move, and the lobby client
    // decides online.
    if (g_nph.hosting_lan)
        return nph_lan_move_self(to);
    if (g_nph.joined_lan)
        return -1;
    return vnet_lobby_seat_move_self(to);
}

int s_seat_swap_request(void *, int target)
{
    if (nph_lan_role())
        return nph_lan_swap_request(target);
    return vnet_lobby_seat_swap_request(target);
}

int s_seat_swap_incoming(void *, char *buf, int size, int *out)
{
    if (g_nph.hosting_lan)
        return nph_lan_swap_incoming(buf, size, out);
    if (g_nph.joined_lan)
        return 0;
    // A null buffer or a size of 0 or less is passed on as length 0, which avoids turning a
    // negative size into a large one.
    return vnet_lobby_seat_swap_incoming(buf, buf && size > 0 ? (size_t)size : 0, out);
}

int s_seat_swap_respond(void *, int accept)
{
    // A LAN answer needs a host with a request waiting. Other LAN cases get -1 rather than falling
    // through to the lobby's swap.
    if (g_nph.hosting_lan && g_nph.swap_incoming)
        return nph_lan_swap_respond(accept);
    if (nph_lan_role())
        return -1;
    return vnet_lobby_seat_swap_respond(accept);
}

int s_seat_swap_outgoing(void *) { return nph_lan_role() ? g_nph.swap_outgoing : vnet_lobby_seat_swap_outgoing(); }

int s_seat_swap_clear(void *)
{
    if (nph_lan_role()) {
        // An outgoing state of 1 is kept; other values go back to 0. The LAN branch returns 1
        // either way, the online branch 0.
        if (g_nph.swap_outgoing != 1)
            g_nph.swap_outgoing = 0;
        return 1;
    }
    vnet_lobby_seat_swap_clear();
    return 0;
}

// ---- spectators ----

int s_allow_spectators_get(void *) { return vnet_lobby_allow_spectators_pref(); }

int s_allow_spectators_set(void *, int on)
{
    // Spectators exist only in online rooms here, so the setter is refused on LAN and the room
    // queries below answer 0 there, or -1 for a slot.
    if (nph_lan_role())
        return -1;
    vnet_lobby_set_allow_spectators(on);
    return 0;
}

int s_lobby_allow_spectators(void *) { return nph_lan_role() ? 0 : vnet_lobby_allow_spectators(); }
int s_lobby_max_spectators(void *) { return nph_lan_role() ? 0 : vnet_lobby_max_spectators(); }
int s_lobby_spectator_count(void *) { return nph_lan_role() ? 0 : vnet_lobby_spectator_count(); }
int s_local_is_spectator(void *) { return nph_lan_role() ? 0 : vnet_lobby_local_is_spectator(); }
int s_spectator_slot(void *, int index) { return nph_lan_role() ? -1 : vnet_lobby_spectator_slot(index); }

// ---- chat ----

void chat_row(const vnet_lobby_chat_line &l, VorelLauncherCNetplayChat *row)
{
    // Room chat and server chat both use this conversion. Zeroing first means fields without a
    // source do not keep data from the caller's previous row.
    memset(row, 0, sizeof *row);
    nph_copy(row->sender, sizeof row->sender, l.from);
    nph_copy(row->message_id, sizeof row->message_id, l.mid);
    nph_copy(row->sender_account, sizeof row->sender_account, l.from_account);
    nph_copy(row->text, sizeof row->text, l.text);
    row->own = l.is_self;
    row->entry_flags = l.system;
    row->sequence = l.sequence;
}

int s_chat_send(void *, const char *text)
{
    if (nph_lan_role())
        return nph_lan_chat_send(text);
    return vnet_lobby_send_chat(text);
}

int s_chat_count(void *) { return nph_lan_role() ? nph_lan_chat_count() : vnet_lobby_chat_count(); }

int s_chat_get(void *, int index, VorelLauncherCNetplayChat *row)
{
    if (!row)
        return 0;
    // LAN chat keeps its own history, so the index must come from a count taken under the same
    // role.
    if (nph_lan_role())
        return nph_lan_chat_get(index, row);
    vnet_lobby_chat_line l;
    if (!vnet_lobby_chat_get(index, &l))
        return 0;
    chat_row(l, row);
    return 1;
}

// Reports 0 while disconnected, so a list left from an earlier connection is not shown.
int s_online_count(void *) { return vnet_lobby_connected() ? vnet_lobby_online_count() : 0; }

int s_online_get(void *, int index, VorelLauncherCNetplayOnlineUser *row)
{
    vnet_lobby_online_user u;
    if (!row || !vnet_lobby_online_get(index, &u))
        return 0;
    memset(row, 0, sizeof *row);
    nph_copy(row->name, sizeof row->name, u.display_name);
    nph_copy(row->account, sizeof row->account, u.account);
    nph_copy(row->country, sizeof row->country, u.country);
    nph_copy(row->room_name, sizeof row->room_name, u.lobby_name);
    // Either a room id or a room name marks the user as being in a room.
    row->in_room = u.lobby_id[0] != 0 || u.lobby_name[0] != 0;
    row->hosting = u.hosting;
    const char *me = vnet_lobby_player_id();
    // The tag is compared as a prefix of the local player id: tag ab12 matches id ab12cd. An empty
    // tag is ruled out first, since it would match everyone.
    row->is_self = u.tag[0] && me && strncmp(me, u.tag, strlen(u.tag)) == 0;
    return 1;
}

int s_server_chat_send(void *, const char *text)
{
    // Server-wide chat needs a lobby connection and is closed during a LAN role, even if a
    // connection is still up.
    if (nph_lan_role() || !vnet_lobby_connected())
        return -1;
    return vnet_lobby_send_server_chat(text);
}

int s_server_chat_count(void *) { return nph_lan_role() ? 0 : vnet_lobby_server_chat_count(); }

int s_server_chat_get(void *, int index, VorelLauncherCNetplayChat *row)
{
    vnet_lobby_chat_line l;
    if (!row || !vnet_lobby_server_chat_get(index, &l))
        return 0;
    chat_row(l, row);
    return 1;
}

// Runs the chat filter on the name and reports whether it returned a positive result; the filtered
// copy is thrown away. An empty name is not rejected.
int s_name_rejected(void *, const char *name)
{
    if (!name || !name[0])
        return 0;
    char out[256];
    return vnet_chat_filter_copy(name, out, sizeof out) > 0;
}

// ---- accounts ----

int s_account_available(void *) { return vnet_account_available(); }
int s_account_login_begin(void *) { return vnet_account_login_begin(); }
int s_account_state(void *) { return vnet_account_state(); }
const char *s_account_handle(void *) { return vnet_account_handle(); }
const char *s_account_username(void *) { return vnet_account_username(); }
const char *s_account_error(void *) { return vnet_account_error(); }
const char *s_account_login_url(void *) { return vnet_account_login_url(); }
int s_account_sign_out(void *) { return vnet_account_sign_out(); }
int s_account_set_handle(void *, const char *handle) { return vnet_account_set_handle(handle); }

int s_chat_report(void *, const char *const *ids, int count, const char *reason, const char *note)
{
    return vnet_lobby_report_chat(ids, count, reason, note);
}

int s_set_blocks(void *, const char *text) { return vnet_lobby_set_blocks(text); }

int s_list_scope_set(void *, int scope)
{
    g_nph.list_scope = scope;
    return 0;
}

// ---- automatch ----

int s_automatch_available(void *)
{
    // Asks for the rulesets when connected and none are available yet. The callback can be polled:
    // it returns the state at that moment, and a later call picks up the answer.
    if (vnet_lobby_connected() && !vnet_lobby_automatch_available())
        vnet_lobby_automatch_request_rulesets();
    return vnet_lobby_automatch_available();
}

int s_automatch_ruleset_count(void *) { return vnet_lobby_automatch_ruleset_count(); }

int s_automatch_ruleset_get(void *, int index, VorelLauncherCNetplayRuleset *row)
{
    // The ruleset lives in a static, so each call overwrites the last one; the row gets its own
    // copies.
    static vnet_automatch_ruleset r;
    if (!row || !vnet_lobby_automatch_ruleset_get(index, &r))
        return 0;
    memset(row, 0, sizeof *row);
    nph_copy(row->id, sizeof row->id, r.id);
    nph_copy(row->label, sizeof row->label, r.label);
    nph_copy(row->caps_summary, sizeof row->caps_summary, r.caps_summary);
    // The seat count is fixed at 2 and does not come from the ruleset.
    row->seats = 2;
    return 1;
}

// Runs the local checks before joining the queue: unapproved mods, the game's own check, then the
// length of the exemption text. Each refusal hands a message to the lobby client and returns -1
// without queueing. A null or empty id makes the first readable ruleset supply the cosmetic allow
// list, while the id itself is passed on unchanged.
int s_automatch_queue(void *, const char *id)
{
    static vnet_automatch_ruleset r;
    int found = 0;
    int n = vnet_lobby_automatch_ruleset_count();
    for (int i = 0; i < n && !found; i++) {
        if (!vnet_lobby_automatch_ruleset_get(i, &r))
            continue;
        if (!id || !id[0] || strcmp(r.id, id) == 0)
            found = 1;
        if (id && !id[0] && !found)
            break;
    }
    char allow[512] = {0};
    if (found)
        nph_copy(allow, sizeof allow, r.caps.mod_cosmetic_allow);
    const vorel_netplay_mod_ops *m = g_nph.mods;
    if (m) {
        // The allow list has to be set before unapproved is asked, because it belongs to the
        // chosen queue. When no ruleset was found an empty list is set, so an older one does not
        // linger.
        if (m->set_cosmetic_allow)
            m->set_cosmetic_allow(m->user, allow);
        char name[256] = {0};
        if (m->unapproved && m->unapproved(m->user, name, (int)sizeof name) > 0) {
            // Cuts the text at the first line break, so the message names a single mod.
            name[strcspn(name, "\r\n")] = 0;
            char msg[320];
            snprintf(msg, sizeof msg, "%s is not on this queue's approved list", name);
            vnet_lobby_automatch_refuse_local(msg);
            return -1;
        }
    }
    char msg[160] = {0};
    // A nonzero result means refusal. The hook may supply its own text, and the general message is
    // used when it leaves msg empty.
    if (C.automatch_check && C.automatch_check(C.user, id, msg, sizeof msg)) {
        vnet_lobby_automatch_refuse_local(msg[0] ? msg : "Turn off sim-affecting mods to queue");
        return -1;
    }
    char exempt[1024] = {0};
    if (m && m->exemptions) {
        int len = m->exemptions(m->user, exempt, (int)sizeof exempt);
        // Text over 767 characters is refused instead of shortened, because a cut list would
        // declare fewer exemptions than are in use.
        if (len > 767) {
            vnet_lobby_automatch_refuse_local("too many mod exemptions to declare to the server");
            return -1;
        }
        if (len <= 0)
            exempt[0] = 0;
    }
    // Folds the lobby client's result codes into 0 or -1.
    return vnet_lobby_automatch_queue(id, 0, exempt) == 0 ? 0 : -1;
}

int s_automatch_cancel(void *) { return vnet_lobby_automatch_cancel(); }
int s_automatch_state(void *) { return vnet_lobby_automatch_state(); }
int s_automatch_queued_secs(void *) { return vnet_lobby_automatch_queued_secs(); }
int s_automatch_pool(void *) { return vnet_lobby_automatch_pool(); }

int s_automatch_found_get(void *, VorelLauncherCNetplayMatchFound *row)
{
    vnet_automatch_found f;
    if (!row || !vnet_lobby_automatch_found_get(&f))
        return 0;
    memset(row, 0, sizeof *row);
    nph_copy(row->opponent, sizeof row->opponent, f.opponent);
    nph_copy(row->opponent_country, sizeof row->opponent_country, f.opponent_country);
    nph_copy(row->ruleset_id, sizeof row->ruleset_id, f.ruleset_id);
    nph_copy(row->queue_label, sizeof row->queue_label, f.label);
    nph_copy(row->opponent_handle, sizeof row->opponent_handle, f.opponent_handle);
    // An estimate of 0 or less becomes -1, so an unknown time is not shown as a perfect
    // connection.
    row->rtt_ms = f.est_rtt_ms > 0 ? f.est_rtt_ms : -1;
    row->accept_secs_left = f.accept_secs;
    return 1;
}

int s_automatch_accept(void *, int accept) { return vnet_lobby_automatch_accept(accept); }
const char *s_automatch_error(void *) { return vnet_lobby_automatch_error(); }

// ---- session variants ----

int s_session_variant_count(void *)
{
    // Both the table and a positive count are needed; otherwise the count is 0 and every label
    // lookup returns null.
    return C.session_variants && C.session_variant_count > 0 ? C.session_variant_count : 0;
}

const char *s_session_variant_label(void *, int index, int *id_out)
{
    if (index < 0 || index >= s_session_variant_count(nullptr))
        return nullptr;
    // The id is separate from the index: menus count by index, while s_session_variant_set expects
    // this id.
    if (id_out)
        *id_out = C.session_variants[index].id;
    return C.session_variants[index].label;
}

int s_session_variant_get(void *)
{
    if (nph_lan_role()) {
        nph_lan_sync_joiner();
        return g_nph.lan_room.session_variant;
    }
    vnet_match_caps caps;
    if (in_online_room() && lobby_caps(&caps))
        return caps.session_variant;
    return g_nph.session_variant;
}

// Checks come before the store, so a refused change leaves the preference alone. The variant is
// fixed once a LAN launch is ready or the LAN room has started, and a guest cannot change it in
// either kind of room.
int s_session_variant_set(void *, int id)
{
    if (!nph_variant_known(id))
        return -1;
    if (g_nph.joined_lan || g_nph.lan_launch.valid == 1 || (nph_lan_role() && g_nph.lan_room.started))
        return -1;
    if (in_online_room() && !vnet_lobby_is_host())
        return -1;
    g_nph.session_variant = id;
    if (g_nph.hosting_lan)
        return nph_lan_set_variant(id);
    // No field needs writing over: the new variant was stored just above and nph_default_caps
    // reads it from there.
    if (in_online_room())
        return republish(REPUB_NONE);
    return 0;
}

// A LAN room has 2 seats, and 0 means the game set no online limit. Otherwise the limit is kept
// between 2 and 8, so 1 gives 2 and 12 gives 8.
int s_create_max_slots(void *, int lan)
{
    if (lan)
        return 2;
    if (C.online_max_players <= 0)
        return 0;
    return C.online_max_players == 1 ? 2 : C.online_max_players > 8 ? 8 : C.online_max_players;
}

// The threshold is exclusive: with default_rollback_below 4, 3 seats give 1 and 4 seats give 0.
// Without a threshold, -1 tells the caller there is no default.
int s_create_default_rollback(void *, int seats)
{
    if (C.default_rollback_below <= 0)
        return -1;
    return seats < C.default_rollback_below ? 1 : 0;
}

// ---- relay ----

int s_relay_host_get(void *)
{
    if (nph_lan_role())
        return 0;
    vnet_match_caps caps;
    // Inside a room the host's published choice is shown; the local preference applies when there
    // are no valid caps.
    if (lobby_caps(&caps))
        return caps.relay_host != 0;
    return vnet_lobby_relay_host_pref();
}

// The preference is saved for everyone, but only an online host sends it out. The result is 0 even
// when publishing fails.
int s_relay_host_set(void *, int on)
{
    vnet_lobby_set_relay_host_pref(on);
    if (in_online_room() && vnet_lobby_is_host())
        republish(REPUB_NONE);
    return 0;
}

int s_relay_status(void *, char *buf, int size) { return nph_relay_status(buf, size); }

int s_local_launch_gate_set(void *, int open)
{
    // The launcher speaks of an open gate and the lobby of a blocked launch, so the value is
    // inverted: open 0 blocks, anything else unblocks.
    vnet_lobby_set_launch_blocked(open == 0);
    return 0;
}

int s_relay_via_ice_get(void *)
{
    if (nph_lan_role() || !vnet_host_ice_available())
        return 0;
    vnet_match_caps caps;
    // Relaying through ICE has meaning only when the host relays, so the caps must have both flags
    // set.
    if (lobby_caps(&caps))
        return caps.relay_host && caps.relay_via_ice;
    return vnet_lobby_relay_via_ice();
}

int s_relay_via_ice_set(void *, int on)
{
    // Stored first, because the caps built by republish read this preference back from the lobby
    // client.
    vnet_lobby_set_relay_via_ice(on);
    if (in_online_room() && vnet_lobby_is_host())
        republish(REPUB_NONE);
    return 0;
}

const char *s_session_variant_title(void *) { return C.session_variant_title; }

} // namespace

int nph_in_online_room(void) { return in_online_room(); }

// Gives the caps of whichever room is active. A LAN role always yields a record, built by the LAN
// branch; online the result is 0 until the lobby's caps are valid, and out should not be used
// then.
int nph_room_caps(vnet_match_caps *out)
{
    if (nph_lan_role()) {
        nph_lan_caps(out);
        return 1;
    }
    return lobby_caps(out);
}

// C++ requires designated initialisers in the order the struct declares its fields, so a new
// handler goes at its field's place and not at the end. Entries set to nullptr have no handler in
// this host, so a caller must test a slot before calling it.
VorelLauncherCNetplayCallbacks g_callbacks = {
    .user = nullptr,
    .default_url = s_default_url,
    .set_url = s_set_url,
    .connect = s_connect,
    .connected = s_connected,
    .pump = s_pump,
    .set_player_name = s_set_player_name,
    .player_name = s_player_name,
    .request_list = s_request_list,
    .list_count = s_list_count,
    .list_get = s_list_get,
    .local_ip = s_local_ip,
    .external_ip = s_external_ip,
    .create = s_create,
    .join = s_join,
    .leave = s_leave,
    .in_lobby = s_in_lobby,
    .is_host = s_is_host,
    .member_count = s_member_count,
    .member_get = s_member_get,
    .move_member = s_move_member,
    .local_ready = s_local_ready,
    .all_ready = s_all_ready,
    .set_ready = s_set_ready,
    .request_start = s_request_start,
    .launch_pending = s_launch_pending,
    .clear_launch_pending = s_clear_launch_pending,
    .fill_launch = s_fill_launch,
    .local_address_get = s_local_address_get,
    .kick = s_kick,
    .last_error = s_last_error,
    .clear_last_error = s_clear_last_error,
    .input_delay_get = s_input_delay_get,
    .input_delay_set = s_input_delay_set,
    .force_input_relay_get = s_force_relay_get,
    .force_input_relay_set = s_force_relay_set,
    .max_slots = s_max_slots,
    .force_turn_get = s_force_turn_get,
    .force_turn_set = s_force_turn_set,
    .rollback_get = s_rollback_get,
    .rollback_set = s_rollback_set,
    .prediction_get = s_prediction_get,
    .prediction_set = s_prediction_set,
    .multitap_analog_get = nullptr,
    .multitap_analog_set = nullptr,
    .connecting = s_connecting,
    .need_mods_count = s_need_mods_count,
    .need_mods_get = s_need_mods_get,
    .need_mods_can_transfer = s_need_mods_can_transfer,
    .reserved_49 = nullptr,
    .mod_xfer_cancel = s_mod_xfer_cancel,
    .mod_xfer_progress = s_mod_xfer_progress,
    .mod_xfer_failed = s_mod_xfer_failed,
    .lobby_kind_offered = nullptr,
    .lobby_kind_get = nullptr,
    .lobby_kind_set = nullptr,
    .push_match_caps = s_push_match_caps,
    .lobby_mods_count = s_lobby_mods_count,
    .lobby_mods_get = s_lobby_mods_get,
    .lobby_mods_missing = s_lobby_mods_missing,
    .lobby_mods_download = s_lobby_mods_download,
    .lobby_mods_can_download = s_lobby_mods_can_download,
    .lobby_mods_download_one = s_lobby_mods_download_one,
    .lobby_mods_progress_one = s_lobby_mods_progress_one,
    .seat_move_self = s_seat_move_self,
    .seat_swap_request = s_seat_swap_request,
    .seat_swap_incoming = s_seat_swap_incoming,
    .seat_swap_respond = s_seat_swap_respond,
    .seat_swap_outgoing = s_seat_swap_outgoing,
    .seat_swap_clear = s_seat_swap_clear,
    .allow_spectators_get = s_allow_spectators_get,
    .allow_spectators_set = s_allow_spectators_set,
    .lobby_allow_spectators = s_lobby_allow_spectators,
    .lobby_max_spectators = s_lobby_max_spectators,
    .lobby_spectator_count = s_lobby_spectator_count,
    .local_is_spectator = s_local_is_spectator,
    .spectator_slot = s_spectator_slot,
    .p2_card_set = nullptr,
    .guest_cards_allowed = nullptr,
    .guest_cards_set = nullptr,
    .chat_send = s_chat_send,
    .chat_count = s_chat_count,
    .chat_get = s_chat_get,
    .host_may_spectate = nullptr,
    .online_count = s_online_count,
    .online_get = s_online_get,
    .server_chat_send = s_server_chat_send,
    .server_chat_count = s_server_chat_count,
    .server_chat_get = s_server_chat_get,
    .name_rejected = s_name_rejected,
    .account_available = s_account_available,
    .account_login_begin = s_account_login_begin,
    .account_state = s_account_state,
    .account_handle = s_account_handle,
    .account_username = s_account_username,
    .account_error = s_account_error,
    .account_sign_out = s_account_sign_out,
    .account_set_handle = s_account_set_handle,
    .chat_report = s_chat_report,
    .set_blocks = s_set_blocks,
    .list_scope_set = s_list_scope_set,
    .automatch_available = s_automatch_available,
    .automatch_ruleset_count = s_automatch_ruleset_count,
    .automatch_ruleset_get = s_automatch_ruleset_get,
    .automatch_queue = s_automatch_queue,
    .automatch_cancel = s_automatch_cancel,
    .automatch_state = s_automatch_state,
    .automatch_queued_secs = s_automatch_queued_secs,
    .automatch_pool = s_automatch_pool,
    .automatch_found_get = s_automatch_found_get,
    .automatch_accept = s_automatch_accept,
    .automatch_error = s_automatch_error,
    .session_variant_count = s_session_variant_count,
    .session_variant_label = s_session_variant_label,
    .session_variant_get = s_session_variant_get,
    .session_variant_set = s_session_variant_set,
    .create_max_slots = s_create_max_slots,
    .create_default_rollback = s_create_default_rollback,
    .apply_launch_record = nullptr,
    .relay_host_get = s_relay_host_get,
    .relay_host_set = s_relay_host_set,
    .relay_status = s_relay_status,
    .local_launch_gate_set = s_local_launch_gate_set,
    .relay_via_ice_get = s_relay_via_ice_get,
    .relay_via_ice_set = s_relay_via_ice_set,
    .session_variant_title = s_session_variant_title,
    .account_login_url = s_account_login_url,
};
