// The netplay host's two-seat LAN rooms: the merged room list, create and join over Direct IP
// or the same-machine lobby file, members, seats, kick, match settings, start and launch
// arming, and LAN chat.
#include <stdio.h>
#include <string.h>

#include "net/lobby/vnet_chat_filter.h"
#include "net/link/vnet_platform.h"
#include "platform/pl_os.h"
#include "netplay/vorel_netplay_host_internal.h"

namespace {

// A reference, not a copy, so the code below sees the configuration as it stands at the time of
// each call.
const vorel_netplay_host_config &C = g_nph.cfg;

// The row is zeroed before the fetch, so an index the lobby does not know leaves an empty row
// rather than the previous one's text.
void room_row_lobby(int index, VorelLauncherCNetplayRoom *row)
{
    vnet_lobby_room r;
    memset(row, 0, sizeof *row);
    if (!vnet_lobby_list_get(index, &r))
        return;
    nph_copy(row->id, sizeof row->id, r.lobby_id);
    nph_copy(row->name, sizeof row->name, r.name);
    nph_copy(row->game, sizeof row->game, r.game_name);
    nph_copy(row->version, sizeof row->version, r.game_version);
    row->players = r.player_count;
    row->seats = r.max_slots;
    row->has_password = r.has_password;
    // A latency counts as estimated only when there is a value (0 or more) and the lobby says it
    // was not probed.
    int probed = 0;
    row->latency_ms = vnet_lobby_list_latency_ms(index, &probed);
    row->latency_estimated = row->latency_ms >= 0 && !probed;
    nph_copy(row->country, sizeof row->country, r.host_country);
    row->spectators_allowed = r.allow_spectators;
    row->spectator_limit = r.max_spectators;
    row->spectators = r.spectator_count;
}

// The same-machine room: the host's own, or the file's when it reads for this game and the
// program that wrote it is still running.
int local_room(vnet_lan_lobby_room *out)
{
    // While hosting, the room in memory is the answer, so the file is neither read nor checked for
    // a dead owner.
    if (g_nph.hosting_lan) {
        *out = g_nph.lan_room;
        return 1;
    }
    // Runs before the read so that a room left by an ended program is gone by then. The check
    // limits itself to once a second, which matters because the list is rebuilt for every count
    // and every row.
    nph_lan_drop_dead_room(0);
    return vnet_lan_lobby_read(nph_lan_path(), nph_game(), nph_version(), out) == 0;
}

// The id is four characters of prefix plus at most 35 of endpoint, 39 in all; nph_lan_join skips
// those four to get the endpoint back. The name is 6 plus at most 57 characters, 63 in all. A
// negative latency means none is known.
void local_row(const vnet_lan_lobby_room &r, VorelLauncherCNetplayRoom *row)
{
    memset(row, 0, sizeof *row);
    snprintf(row->id, sizeof row->id, "lan:%.35s", r.endpoint);
    snprintf(row->name, sizeof row->name, "LAN - %.57s", r.title[0] ? r.title : "Lobby");
    nph_copy(row->game, sizeof row->game, r.game);
    nph_copy(row->version, sizeof row->version, r.version);
    row->seats = 2;
    row->players = r.guest_name[0] ? 2 : 1;
    row->has_password = r.password[0] != 0;
    row->latency_ms = -1;
}

// Beacon entry n passes the filters.
int beacon_listed(int n, const char *local_endpoint, vnet_lan_beacon_room *out)
{
    if (!g_nph.beacon_listen || !vnet_lan_beacon_get(g_nph.beacon_listen, n, out))
        return 0;
    if (strcmp(out->game, nph_game()) != 0)
        return 0;
    // Versions matter only under the strict filter, and a beacon that names no version passes even
    // then.
    if (vnet_lobby_version_filter_strict() && out->version[0] && strcmp(out->version, nph_version()) != 0)
        return 0;
    if (out->started)
        return 0;
    // The player's own room comes back through the listener and must not be offered for joining.
    if (g_nph.hosting_lan && strcmp(out->endpoint, g_nph.lan_room.endpoint) == 0)
        return 0;
    // The same-machine room may be announced by beacon too; it already has its own row, so the
    // beacon with that endpoint is dropped.
    if (local_endpoint && local_endpoint[0] && strcmp(out->endpoint, local_endpoint) == 0)
        return 0;
    return 1;
}

// One snapshot of the merged list. Rows run in a fixed order: lobby rooms, then the same-machine
// room (0 or 1), then beacons that pass the filters. With server 3, local 1 and beacons 2, index 3
// is the local room and indexes 4 and 5 are beacons.
struct list_view {
    int server, local, beacons;
    vnet_lan_lobby_room room;
};

// Scope 1 leaves out the lobby's rooms and scope 2 leaves out both LAN sources; other values take
// all three. The local room is found before the beacons are counted, because its endpoint is what
// filters its duplicate. The room member is meaningful only when local is nonzero.
void list_view_build(list_view *v)
{
    int scope = g_nph.list_scope;
    v->server = scope == 1 ? 0 : vnet_lobby_list_count();
    if (v->server < 0)
        v->server = 0;
    v->local = scope == 2 ? 0 : local_room(&v->room);
    v->beacons = 0;
    if (scope != 2 && g_nph.beacon_listen) {
        int n = vnet_lan_beacon_count(g_nph.beacon_listen);
        vnet_lan_beacon_room b;
        for (int i = 0; i < n; i++)
            v->beacons += beacon_listed(i, v->local ? v->room.endpoint : nullptr, &b);
    }
}

// Tells a Direct IP guest about the room as it now stands in g_nph.lan_room, so change the room
// first. It does not write the same-machine file; callers follow it with nph_lan_publish, which a
// guest who joined through the file depends on.
void notify_room_caps(void)
{
    if (g_nph.dhost) {
        vnet_lan_direct_host_notify_room(g_nph.dhost, &g_nph.lan_room);
        vnet_lan_direct_host_notify_caps(g_nph.dhost, &g_nph.lan_room);
    }
}

// Adds a line to the ring. Once 64 entries are held, the oldest is overwritten and the head moves
// on: with head 0 and count 64 the new line lands in slot 0 and the head becomes 1. The text is
// filtered after it is stored, and own is decided by comparing names, not sender ids.
void chat_push(const char *sender_id, const char *name, const char *text)
{
    int idx;
    if (g_nph.chat_count == NPH_CHAT_RING) {
        idx = g_nph.chat_head;
        g_nph.chat_head = (g_nph.chat_head + 1) % NPH_CHAT_RING;
    } else {
        idx = (g_nph.chat_head + g_nph.chat_count) % NPH_CHAT_RING;
        g_nph.chat_count++;
    }
    nph_chat_entry &e = g_nph.chat[idx];
    memset(&e, 0, sizeof e);
    nph_copy(e.sender_id, sizeof e.sender_id, sender_id);
    nph_copy(e.name, sizeof e.name, name);
    nph_copy(e.text, sizeof e.text, text);
    vnet_chat_filter_apply(e.text, sizeof e.text);
    const char *me = vnet_lobby_display_name();
    e.own = me && me[0] && strcmp(e.name, me) == 0;
    e.sequence = ++g_nph.chat_sequence;
}

// LAN chat needs a live Direct IP link, so a guest who joined through the file has none, and a
// guest waiting to rejoin has it closed until the rejoin is over.
int chat_open(void)
{
    return (g_nph.hosting_lan && g_nph.dhost) || (g_nph.joined_direct && g_nph.dguest && !g_nph.rejoin);
}

// "0.0.0.0:" followed by the port of an endpoint ("7777" without one).
void any_bind(const char *endpoint, char *out, size_t size)
{
    const char *colon = strrchr(endpoint, ':');
    snprintf(out, size, "0.0.0.0:%s", colon && colon[1] ? colon + 1 : "7777");
}

} // namespace

// A guest who joined through the file has no link to bring changes, so the file is read again at
// each call. If that read fails, the last known copy of the room is used.
void nph_lan_caps(vnet_match_caps *out)
{
    if (g_nph.joined_lan && !g_nph.joined_direct) {
        vnet_lan_lobby_room r;
        if (vnet_lan_lobby_read(nph_lan_path(), nph_game(), nph_version(), &r) == 0) {
            nph_caps_from_lan_room(r, out);
            return;
        }
    }
    nph_caps_from_lan_room(g_nph.lan_room, out);
}

// Rebuilds the room's mod-set text from the mod runtime. It stays empty without mod support or
// without mods; otherwise it is the runtime's lines joined into the ";" form. The field holds 511
// characters and a terminator.
void nph_lan_fill_mod_set(void)
{
    char *set = g_nph.lan_room.mod_set;
    set[0] = 0;
    const vorel_netplay_mod_ops *m = g_nph.mods;
    if (!m)
        return;
    // Clears any cosmetic allowance before the set is asked for.
    if (m->set_cosmetic_allow)
        m->set_cosmetic_allow(m->user, nullptr);
    if (!m->effective_set)
        return;
    char text[1024] = {0};
    int n = m->effective_set(m->user, text, (int)sizeof text);
    // The buffer holds 1023 characters and a terminator, so a length outside 0..1023 cannot be a
    // whole text. A marker is stored instead of a cut list, because a cut list would name a
    // different set of mods.
    if (n < 0 || n > 1023) {
        nph_copy(set, 512, "(plan-too-large)");
        return;
    }
    if (n == 0)
        return;
    char wire[1024];
    nph_wire_join(text, wire, sizeof wire);
    if (strlen(wire) > 511)
        nph_copy(set, 512, "(plan-too-large)");
    else
        nph_copy(set, 512, wire);
}

// Takes the lock once; a second call while it is held does nothing. Failure is logged but does not
// stop the hosting.
void nph_lan_own(void)
{
    if (g_nph.lan_owner)
        return;
    int fd = vnet_lan_lobby_own(nph_lan_path());
    if (fd < 0)
        fprintf(stderr,
                "vorel_netplay: cannot hold the owner lock of %s; other copies of the game may list this room "
                "after this program ends\n",
                nph_lan_path());
    // Shifted by one because descriptor 0 is valid, while 0 in this field means that no lock is
    // held.
    g_nph.lan_owner = fd >= 0 ? fd + 1 : 0;
}

void nph_lan_disown(void)
{
    if (g_nph.lan_owner)
        vnet_lan_lobby_disown(g_nph.lan_owner - 1);
    g_nph.lan_owner = 0;
}

// A host never removes its own room here. Otherwise the throttle applies: after a check at 5000
// ms, calls up to 5999 return 0 without asking and the one at 6000 asks again. A nonzero now skips
// the wait but still restarts it.
int nph_lan_drop_dead_room(int now)
{
    if (g_nph.hosting_lan)
        return 0;
    uint64_t t = nph_now();
    if (!now && g_nph.owner_checked_ms && t - g_nph.owner_checked_ms < 1000)
        return 0;
    // Zero stands for never asked, so a clock reading of 0 is stored as 1.
    g_nph.owner_checked_ms = t ? t : 1;
    if (vnet_lan_lobby_drop_ownerless(nph_lan_path()) != 1)
        return 0;
    fprintf(stderr, "vorel_netplay: removed the same-machine LAN room of a program that has ended (%s)\n",
            nph_lan_path());
    return 1;
}

// Returns 1 when the same-machine file was written and 0 when not, unlike the 0 and -1 used by
// most functions here. The results of sending to a Direct IP guest are not part of the answer.
int nph_lan_publish(void)
{
    if (g_nph.dhost) {
        vnet_lan_direct_host_notify_room(g_nph.dhost, &g_nph.lan_room);
        vnet_lan_direct_host_notify_caps(g_nph.dhost, &g_nph.lan_room);
    }
    return vnet_lan_lobby_publish(nph_lan_path(), &g_nph.lan_room) == 0;
}

int nph_lan_list_count(void)
{
    // The environment is read on the first call only. The second name is tried when the first is
    // unset or empty, and a value beginning with 0 leaves the log off. Setting the last scope to
    // -1 makes the first list differ, so it gets logged.
    if (!g_nph.list_debug_read) {
        g_nph.list_debug_read = 1;
        char v[32] = {0};
        if (!pl_os_env("VOREL_NETPLAY_LIST_DEBUG", v, sizeof v) || !v[0])
            pl_os_env("HALVIK_LOBBY_LIST_DEBUG", v, sizeof v);
        g_nph.list_debug = v[0] && v[0] != '0';
        g_nph.list_last_scope = -1;
    }
    list_view v;
    list_view_build(&v);
    // Logs only when a count or the scope has changed, since the list may be polled continually.
    if (g_nph.list_debug && (v.server != g_nph.list_last_server || v.local != g_nph.list_last_local ||
                             v.beacons != g_nph.list_last_beacons || g_nph.list_scope != g_nph.list_last_scope)) {
        static const char *const scopes[] = {"ANY", "LAN", "ONLINE"};
        int s = g_nph.list_scope >= 0 && g_nph.list_scope <= 2 ? g_nph.list_scope : 0;
        fprintf(stderr,
                "[lobby-list] scope=%s server_rows=%d local_registry=%d lan_beacons=%d version=\"%s\" strict=%d\n",
                scopes[s], v.server, v.local, v.beacons, nph_version(), vnet_lobby_version_filter_strict());
        g_nph.list_last_server = v.server;
        g_nph.list_last_local = v.local;
        g_nph.list_last_beacons = v.beacons;
        g_nph.list_last_scope = g_nph.list_scope;
    }
    return v.server + v.local + v.beacons;
}

// Builds its own view and walks it in the order described at list_view, subtracting each group's
// size from the index. A list that shrank since the count was taken therefore ends in 0 for an
// index past its end.
int nph_lan_list_get(int index, VorelLauncherCNetplayRoom *row)
{
    if (!row || index < 0)
        return 0;
    list_view v;
    list_view_build(&v);
    if (index < v.server) {
        room_row_lobby(index, row);
        return 1;
    }
    index -= v.server;
    if (v.local) {
        if (index == 0) {
            local_row(v.room, row);
            return 1;
        }
        index--;
    }
    if (!g_nph.beacon_listen || g_nph.list_scope == 2)
        return 0;
    int n = vnet_lan_beacon_count(g_nph.beacon_listen);
    vnet_lan_beacon_room b;
    for (int i = 0; i < n; i++) {
        if (!beacon_listed(i, v.local ? v.room.endpoint : nullptr, &b))
            continue;
        // Skips as many listed beacons as the index still says. With index 1 the first one is
        // passed over and index drops to 0, so the second fills the row.
        if (index-- > 0)
            continue;
        memset(row, 0, sizeof *row);
        nph_copy(row->id, sizeof row->id, b.id);
        if (b.name[0])
            snprintf(row->name, sizeof row->name, "LAN - %.57s", b.name);
        else
            nph_copy(row->name, sizeof row->name, b.endpoint);
        nph_copy(row->game, sizeof row->game, b.game);
        // Gaps in a beacon are filled with plausible values: this copy's version when none was
        // sent, at least one player and at least two seats.
        nph_copy(row->version, sizeof row->version, b.version[0] ? b.version : nph_version());
        row->players = b.players < 1 ? 1 : b.players;
        row->seats = b.seats < 2 ? 2 : b.seats;
        row->has_password = b.password;
        row->latency_ms = -1;
        return 1;
    }
    return 0;
}

// Hosts a two-seat room: fills g_nph.lan_room, writes the same-machine file, then opens the Direct
// IP listener. Returns 0, or -1 for a null bind or when the file cannot be written. A listener
// that fails to open is not fatal, as joining through the file still works.
int nph_lan_create(const char *title, char *bind, const char *password, const void *arg, int seats)
{
    vnet_match_caps caps;
    nph_default_caps(&caps, arg);
    if (!bind)
        return -1;
    // Writes the default into the caller's buffer, which therefore needs room for 15 bytes: 14
    // characters and the terminator.
    if (!bind[0])
        memcpy(bind, "127.0.0.1:7777", 15);
    // Too many seats is reported but not refused; the error code stays for the launcher and a
    // two-seat room is still made.
    if (seats > 2) {
        fprintf(stderr,
                "netplay: LAN / Direct IP rooms are TWO seats in this build (vorel-net lan_lobby / lan_direct carry "
                "one joiner); asked for %d, creating a two-seat room. Host online for more players.\n",
                seats);
        nph_set_error("lan_two_seats_only");
    }
    memset(&g_nph.lan_room, 0, sizeof g_nph.lan_room);
    // Closes an earlier room's link first, as the new listener may need the same port.
    nph_lan_teardown();
    vnet_lan_lobby_room &r = g_nph.lan_room;
    const char *t = title && title[0]                                 ? title
                    : C.default_room_title && C.default_room_title[0] ? C.default_room_title
                                                                      : "LAN Lobby";
    nph_copy(r.title, sizeof r.title, t);
    nph_copy(r.game, sizeof r.game, nph_game());
    nph_copy(r.version, sizeof r.version, nph_version());
    if (strncmp(bind, "0.0.0.0:", 8) == 0) {
        if (!g_nph.addr_count) {
            char ip[64];
            // Called to get g_nph.addrs filled; the text it writes to ip is not used.
            if (g_callbacks.local_ip)
                g_callbacks.local_ip(nullptr, ip, sizeof ip);
        }
        if (g_nph.addr_count && g_nph.addrs[0].address[0])
            snprintf(r.endpoint, sizeof r.endpoint, "%s:%s", g_nph.addrs[0].address, bind + 8);
        else
            nph_copy(r.endpoint, sizeof r.endpoint, bind);
    } else {
        nph_copy(r.endpoint, sizeof r.endpoint, bind);
    }
    nph_copy(r.host_name, sizeof r.host_name, nph_display_name("Host"));
    nph_copy(r.password, sizeof r.password, password ? password : "");
    r.host_slot = 0;
    r.session_variant = g_nph.session_variant;
    r.input_delay = nph_clamp_delay(g_nph.pref_delay);
    r.rollback = g_nph.pref_rollback;
    r.input_prediction = nph_norm_prediction(g_nph.pref_prediction);
    nph_lan_fill_mod_set();
    g_nph.unannounced_said = 0;
    // The lock is taken before the file appears. The other way round, another copy of the game
    // could find the file without an owner and remove it.
    nph_lan_own();
    if (!nph_lan_publish()) {
        nph_lan_disown();
        memset(&g_nph.lan_room, 0, sizeof g_nph.lan_room);
        return -1;
    }
    char listen[80];
    any_bind(r.endpoint, listen, sizeof listen);
    if (vnet_lan_direct_host_open(&g_nph.dhost, listen, &g_nph.lan_room) != 0)
        fprintf(stderr,
                "vorel_netplay: Direct IP listen failed on %s — same-machine file join still works; remote Join "
                "Direct will time out\n",
                listen);
    memset(&g_nph.lan_launch, 0, sizeof g_nph.lan_launch);
    // The role is set only after the room is published. Rejoin and reopen are cleared so that
    // steps left from an earlier room do not act on this one, and a last session of 0 makes the
    // next start draw a fresh id.
    g_nph.hosting_lan = 1;
    g_nph.joined_lan = g_nph.joined_direct = 0;
    g_nph.direct_peer[0] = 0;
    g_nph.lan_guest_rtt = -1;
    g_nph.rejoin = g_nph.reopen = g_nph.guest_back_wait = 0;
    g_nph.last_lan_session = 0;
    nph_copy(g_nph.resume_endpoint, sizeof g_nph.resume_endpoint, r.endpoint);
    return 0;
}

// Tries Direct IP first and the same-machine file second. The id must begin with a four-character
// prefix followed by host:port. Returns 0 when joined, -1 for a malformed id or another file
// error, -2 for a wrong password, -3 when the room is gone or the file join failed, and -4 when
// the host runs another build.
int nph_lan_join(const char *id, const char *password, const char *bind)
{
    const char *endpoint = id + 4;
    if (!endpoint[0] || !strchr(endpoint, ':'))
        return -1; // a malformed id joins nothing (not even the same-machine room)
    nph_lan_teardown();
    nph_lan_disown(); // a room this program hosted is no longer its own
    // From here the earlier room is given up even if the join fails. hosting_lan has to be cleared
    // before the dead-room check below, which does nothing for a host.
    g_nph.hosting_lan = g_nph.joined_lan = g_nph.joined_direct = 0;
    g_nph.rejoin = g_nph.reopen = g_nph.guest_back_wait = 0;
    g_nph.direct_peer[0] = 0;
    nph_copy(g_nph.direct_password, sizeof g_nph.direct_password, password ? password : "");
    nph_copy(g_nph.direct_bind, sizeof g_nph.direct_bind, bind ? bind : "");
    const char *name = nph_display_name("Player");
    vnet_lan_lobby_room room;
    int rc = vnet_lan_direct_guest_join(endpoint, nph_game(), nph_version(), g_nph.direct_password, name,
                                        g_nph.direct_bind[0] ? g_nph.direct_bind : nullptr, 2500, &room, &g_nph.dguest);
    if (rc == 0) {
        g_nph.lan_room = room;
        g_nph.joined_lan = g_nph.joined_direct = 1;
        nph_copy(g_nph.direct_peer, sizeof g_nph.direct_peer, endpoint);
        nph_copy(g_nph.resume_endpoint, sizeof g_nph.resume_endpoint, endpoint);
        return 0;
    }
    if (rc == VNET_LAN_DIRECT_PASSWORD)
        return -2;
    // The host answered that the game or its version differs: another build, not a lost reply.
    if (rc == VNET_LAN_DIRECT_IDENTITY) {
        fprintf(stderr, "vorel_netplay: the room at %s runs another build (game or version differs from %s %s)\n",
                endpoint, nph_game(), nph_version());
        return -4;
    }
    // A room whose host's program has ended is removed, not joined (nor listed again).
    if (nph_lan_drop_dead_room(1))
        return -3;
    rc = vnet_lan_lobby_join(nph_lan_path(), nph_game(), nph_version(), g_nph.direct_password, name, &room);
    if (rc == VNET_LAN_LOBBY_PASSWORD)
        return -2;
    if (rc == VNET_LAN_LOBBY_FAILED)
        return -3;
    if (rc != 0)
        return -1;
    g_nph.lan_room = room;
    // joined_direct stays 0, and that is how the other functions know to follow the file instead
    // of a link.
    g_nph.joined_lan = 1;
    nph_copy(g_nph.resume_endpoint, sizeof g_nph.resume_endpoint, room.endpoint);
    nph_copy(g_nph.direct_peer, sizeof g_nph.direct_peer, endpoint[0] ? endpoint : room.endpoint);
    return 0;
}

// Counts seats, not people: a host alone still gets 2, and the second row then shows an open seat
// with no name.
int nph_lan_member_count(void)
{
    if (g_nph.hosting_lan || g_nph.joined_direct)
        return 2;
    if (g_nph.joined_lan) {
        vnet_lan_lobby_room r;
        if (vnet_lan_lobby_read(nph_lan_path(), nph_game(), nph_version(), &r) == 0)
            return 2;
    }
    return -1;
}

// Row 0 is the host, row 1 the other seat, whatever slots they hold. With host_slot 1 the host's
// row says slot 1 and the guest's says 0. The guest counts as ready as soon as it has a name.
// Returns 0 for other indexes or when a file guest cannot read the room.
int nph_lan_member_get(int index, VorelLauncherCNetplayMember *row)
{
    vnet_lan_lobby_room r = g_nph.lan_room;
    if (g_nph.joined_lan && !g_nph.joined_direct &&
        vnet_lan_lobby_read(nph_lan_path(), nph_game(), nph_version(), &r) != 0)
        return 0;
    memset(row, 0, sizeof *row);
    row->latency_ms = -1;
    if (index == 0) {
        row->slot = r.host_slot;
        nph_copy(row->member_name, sizeof row->member_name, r.host_name);
        row->ready = 1;
        row->is_host = 1;
        row->is_local = g_nph.hosting_lan;
        return 1;
    }
    if (index == 1) {
        row->slot = 1 - r.host_slot;
        // A guest re-joining after a match is not seated until the host takes it back: its seat
        // shows open, as the host's list shows it.
        if (g_nph.rejoin && !g_nph.hosting_lan)
            return 1;
        nph_copy(row->member_name, sizeof row->member_name, r.guest_name);
        row->ready = r.guest_name[0] != 0;
        row->is_local = !g_nph.hosting_lan;
        if (g_nph.lan_guest_rtt >= 0 && r.guest_name[0])
            row->latency_ms = g_nph.lan_guest_rtt;
        return 1;
    }
    return 0;
}

// Only host_slot is stored and the guest's seat is derived as 1 minus it, so one change moves both
// players. -1 means the file was not written; the room in memory has changed by then.
int nph_lan_swap(const char *reason)
{
    int from = g_nph.lan_room.host_slot;
    fprintf(stderr, "netplay: LAN seat swap (%s): host_slot %d -> %d\n", reason, from, 1 - from);
    g_nph.lan_room.started = 0;
    g_nph.lan_room.host_slot = 1 - from;
    notify_room_caps();
    return nph_lan_publish() ? 0 : -1;
}

// Works only towards the empty other seat; with a guest there, the move goes through
// nph_lan_swap_request.
int nph_lan_move_self(int to)
{
    if (to == 1 - g_nph.lan_room.host_slot && !g_nph.lan_room.guest_name[0])
        return nph_lan_swap("host move_self");
    return -1;
}

// The host swaps at once, without asking the guest, while a guest must ask and wait. swap_outgoing
// is 1 while a guest's request is pending, 2 when the swap was made and -1 when it was refused;
// nph_lan_drain_chat sets the answer. A second request is refused while one is pending.
int nph_lan_swap_request(int target)
{
    if (g_nph.hosting_lan) {
        if (target != 1 - g_nph.lan_room.host_slot || !g_nph.lan_room.guest_name[0])
            return -1;
        if (nph_lan_swap("host swap_request") != 0)
            return -1;
        g_nph.swap_outgoing = 2;
        return 0;
    }
    if (g_nph.joined_direct && g_nph.dguest && target == g_nph.lan_room.host_slot && g_nph.swap_outgoing != 1) {
        if (vnet_lan_direct_guest_send_swap_request(g_nph.dguest) != 0)
            return -1;
        g_nph.swap_outgoing = 1;
        return 0;
    }
    return -1;
}

// Reports the request without clearing it, so it can be polled until nph_lan_swap_respond is
// called. The seat given is the one the guest holds now.
int nph_lan_swap_incoming(char *buf, int size, int *out)
{
    if (!g_nph.swap_incoming)
        return 0;
    if (buf && size > 0)
        nph_copy(buf, (size_t)size, g_nph.lan_room.guest_name[0] ? g_nph.lan_room.guest_name : "Player");
    if (out)
        *out = 1 - g_nph.lan_room.host_slot;
    return 1;
}

// The guest may have left since asking, so its name is checked again. The result is sent for a
// refusal too; otherwise the guest's swap_outgoing would stay at 1 and block further requests.
int nph_lan_swap_respond(int accept)
{
    g_nph.swap_incoming = 0;
    int made = 0;
    if (accept && g_nph.lan_room.guest_name[0])
        made = nph_lan_swap("host accepted") == 0;
    if (g_nph.dhost)
        vnet_lan_direct_host_send_swap_result(g_nph.dhost, made);
    return 0;
}

// Accepts only the guest's seat, and only while it is taken. A Direct IP guest is told over the
// link; a file guest finds its name gone at the next nph_lan_sync_joiner and drops out by itself.
int nph_lan_kick(int slot)
{
    int guest_seat = 1 - g_nph.lan_room.host_slot;
    if (slot != guest_seat || (guest_seat != 0 && guest_seat != 1) || !g_nph.lan_room.guest_name[0])
        return -1;
    if (g_nph.dhost)
        vnet_lan_direct_host_notify_kick(g_nph.dhost);
    g_nph.lan_room.guest_name[0] = 0;
    g_nph.lan_room.started = 0;
    notify_room_caps();
    nph_lan_publish();
    return 0;
}

int nph_lan_set_delay(void)
{
    g_nph.lan_room.input_delay = nph_clamp_delay(g_nph.pref_delay);
    notify_room_caps();
    nph_lan_publish();
    if (g_nph.dhost && g_nph.lan_room.guest_name[0])
        vnet_lan_direct_host_notify_caps(g_nph.dhost, &g_nph.lan_room);
    return 0;
}

int nph_lan_set_rollback_prediction(void)
{
    g_nph.lan_room.rollback = g_nph.pref_rollback;
    g_nph.lan_room.input_prediction = nph_norm_prediction(g_nph.pref_prediction);
    nph_lan_fill_mod_set();
    nph_lan_publish();
    if (g_nph.dhost)
        vnet_lan_direct_host_notify_caps(g_nph.dhost, &g_nph.lan_room);
    return 0;
}

// With a link, the guest having received the settings decides the result: one successful send of
// the two gives 0, and if the last fails the first one's code is returned. Without a link, the
// file write decides.
int nph_lan_push_caps(void)
{
    g_nph.lan_room.rollback = g_nph.pref_rollback;
    g_nph.lan_room.input_prediction = nph_norm_prediction(g_nph.pref_prediction);
    nph_lan_fill_mod_set();
    int rc = 0;
    if (g_nph.dhost) {
        vnet_lan_direct_host_notify_room(g_nph.dhost, &g_nph.lan_room);
        rc = vnet_lan_direct_host_notify_caps(g_nph.dhost, &g_nph.lan_room);
    }
    int written = vnet_lan_lobby_publish(nph_lan_path(), &g_nph.lan_room) == 0;
    if (!g_nph.dhost)
        return written ? 0 : -1;
    return vnet_lan_direct_host_notify_caps(g_nph.dhost, &g_nph.lan_room) == 0 ? 0 : rc;
}

int nph_lan_set_variant(int id)
{
    g_nph.lan_room.session_variant = id;
    notify_room_caps();
    return nph_lan_publish() ? 0 : -1;
}

// The mask and the plus one keep the id within 1..0x40000000: 0 gives 1 and 0xFFFFFFFF gives
// 0x40000000. So it is never 0 and fits a positive int32_t, as the launch record needs. The clocks
// are mixed only when the system gives no random bytes.
uint32_t nph_lan_first_session_id(void)
{
    uint32_t x = 0;
    if (vnet_os_random_bytes(&x, sizeof x) != 0)
        x = (uint32_t)vnet_os_wall_ms() ^ (uint32_t)(nph_now() * 0x9E3779B1u);
    return (x & 0x3FFFFFFFu) + 1;
}

// Needs a guest. Session ids follow on within a room, so after 41 comes 42. A last id of -1 is
// handled apart because adding one to it would give 0. The id and settings must be in lan_room
// before the notices go out, as the guest builds its launch from them.
int nph_lan_start(const vnet_match_caps *caps)
{
    if (!g_nph.lan_room.guest_name[0])
        return -1;
    g_nph.lan_room.started = 1;
    uint32_t id;
    if (g_nph.last_lan_session == 0)
        id = nph_lan_first_session_id();
    else if (g_nph.last_lan_session == -1)
        id = 1;
    else
        id = (uint32_t)g_nph.last_lan_session + 1;
    g_nph.last_lan_session = id;
    g_nph.lan_room.session_id = id;
    g_nph.lan_room.session_variant = caps->session_variant;
    g_nph.lan_room.input_delay = nph_clamp_delay(g_nph.pref_delay);
    notify_room_caps();
    nph_lan_publish();
    nph_lan_arm_launch();
    return 0;
}

// Turns g_nph.lan_room into the launch record, on the host and on the guest alike. The start
// notice has to go out before the teardown, which closes the link it travels on. The room itself
// outlives the teardown and is read below.
void nph_lan_arm_launch(void)
{
    if (g_nph.hosting_lan && g_nph.dhost)
        vnet_lan_direct_host_notify_start(g_nph.dhost, &g_nph.lan_room);
    nph_lan_teardown();
    memset(&g_nph.lan_launch, 0, sizeof g_nph.lan_launch);
    // The start has now been used up; left set, it could arm a later launch.
    g_nph.start_seen = 0;
    const vnet_lan_lobby_room &r = g_nph.lan_room;
    int host_slot = r.host_slot == 1 ? 1 : 0;
    int seats[2] = {host_slot, 1 - host_slot};
    vorel_netplay_slot_plan plan;
    // The host's seat is listed first and the local seat depends on the role. With host_slot 1, a
    // guest passes seats 1 and 0 with local seat 0, and a compact plan still puts the host in
    // session slot 0.
    vorel_netplay_plan_session_slots(seats, 2, host_slot, g_nph.hosting_lan ? host_slot : 1 - host_slot,
                                     g_nph.hosting_lan, C.seats_are_slots, &plan);
    VorelLauncherCNetplayLaunch &l = g_nph.lan_launch;
    l.valid = 1;
    l.local_slot = plan.local_slot;
    l.occupied_mask = plan.mask;
    // The plan has nine session slots but seat_map takes eight; the ninth goes into its own field.
    for (int i = 0; i < 8; i++)
        l.seat_map[i] = plan.seats[i];
    l.seat_map_extra = plan.seats[8];
    l.seat_map_valid = 1;
    l.input_player = C.input_player;
    // Zero would mean no session, so 1 replaces it.
    l.session_id = r.session_id ? (int32_t)r.session_id : 1;
    l.rollback = r.rollback;
    l.session_variant = r.session_variant;
    // A room delay below 2 is not taken; the local preference is used instead, clamped in the same
    // way.
    l.input_delay = nph_clamp_delay(r.input_delay >= 2 ? r.input_delay : g_nph.pref_delay);
    // The value the guest was sent (JOIN_OK, CAPS and START carry it normalised), so that host
    // and guest play with one prediction.
    l.input_prediction = vnet_lan_write_prediction(r.input_prediction);
    l.seats = 2;
    l.players = 2;
    if (g_nph.hosting_lan) {
        any_bind(r.endpoint, l.bind, sizeof l.bind);
    } else {
        // Port 0 lets the system pick a free port, so a guest on the host's machine does not
        // collide with the host's. The peer is the address the player joined by, or the room's
        // endpoint without one.
        nph_copy(l.bind, sizeof l.bind, "0.0.0.0:0");
        nph_copy(l.peer, sizeof l.peer, g_nph.direct_peer[0] ? g_nph.direct_peer : r.endpoint);
    }
}

// Polled by the launcher; returns 1 once a launch record is ready. Each role learns of the start
// differently: a direct guest from the link, a file guest from the started mark in the file, the
// host from its own room. Without a LAN launch, the lobby's answer is returned.
int nph_lan_launch_pending(void)
{
    nph_reopen_step();
    nph_rejoin_step();
    if (g_nph.joined_direct && g_nph.dguest) {
        if (g_nph.lan_launch.valid != 1) {
            int32_t rtt = -1;
            int rc = vnet_lan_direct_guest_pump(g_nph.dguest, &g_nph.lan_room, &rtt);
            if (rc == 1) {
                g_nph.start_seen = 1;
                nph_lan_arm_launch();
            } else {
                if (rc == 3 && rtt >= 0)
                    g_nph.lan_guest_rtt = rtt;
                // nph_lan_sync_joiner pumps the same link and may have taken the start message
                // already; the flag it leaves is picked up here.
                if (g_nph.start_seen)
                    nph_lan_arm_launch();
            }
        }
    } else if (g_nph.joined_lan && !g_nph.joined_direct) {
        if (g_nph.lan_launch.valid != 1) {
            vnet_lan_lobby_room r;
            if (vnet_lan_lobby_read(nph_lan_path(), nph_game(), nph_version(), &r) == 0 && r.started) {
                // Takes the file's version first, so that the session id and settings are those
                // the host started with.
                g_nph.lan_room = r;
                nph_lan_arm_launch();
            }
        }
    } else if (g_nph.hosting_lan && g_nph.lan_launch.valid != 1 && g_nph.lan_room.started) {
        nph_lan_arm_launch();
    }
    if (g_nph.lan_launch.valid == 1)
        return 1;
    return vnet_lobby_launch_pending();
}

// Puts a guest back outside of any LAN room. The leave message must be sent before the teardown
// closes the link.
void nph_clear_joiner(void)
{
    if (g_nph.joined_direct && g_nph.dguest)
        vnet_lan_direct_guest_leave(g_nph.dguest);
    nph_lan_teardown();
    memset(&g_nph.lan_room, 0, sizeof g_nph.lan_room);
    g_nph.joined_lan = g_nph.joined_direct = 0;
    g_nph.rejoin = 0;
    g_nph.direct_peer[0] = 0;
    memset(&g_nph.lan_launch, 0, sizeof g_nph.lan_launch);
    g_nph.lan_guest_rtt = -1;
}

// Keeps a guest's view of the room current and notices when the room is lost. It only records that
// a start was seen; nph_lan_launch_pending builds the launch.
void nph_lan_sync_joiner(void)
{
    nph_reopen_step();
    nph_rejoin_step();
    if (!g_nph.joined_lan)
        return;
    g_nph.joiner_synced = 1;
    if (g_nph.joined_direct) {
        if (!g_nph.dguest || g_nph.rejoin)
            return;
        int32_t rtt = -1;
        int rc = vnet_lan_direct_guest_pump(g_nph.dguest, &g_nph.lan_room, &rtt);
        if (rc == 1)
            g_nph.start_seen = 1;
        else if (rc == 2)
            nph_clear_joiner();
        else if (rc == 3 && rtt >= 0)
            g_nph.lan_guest_rtt = rtt;
        return;
    }
    vnet_lan_lobby_room r;
    const char *me = vnet_lobby_display_name();
    // Runs before the read, so that the room of an ended host is missing there and the guest is
    // released.
    nph_lan_drop_dead_room(0);
    // A missing room, an empty guest seat or another player's name in it all mean that this player
    // is no longer in the room. The name is not compared when the player has none.
    if (vnet_lan_lobby_read(nph_lan_path(), nph_game(), nph_version(), &r) != 0 || !r.guest_name[0] ||
        (me && me[0] && strcmp(r.guest_name, me) != 0)) {
        nph_clear_joiner();
        return;
    }
    // Once a launch is armed, the copy it was built from is left alone.
    if (g_nph.lan_launch.valid != 1)
        g_nph.lan_room = r;
}

// Only sends, returning -1 without an open link; the line is not put in the local ring here.
int nph_lan_chat_send(const char *text)
{
    if (g_nph.hosting_lan && g_nph.dhost)
        return vnet_lan_direct_host_send_chat(g_nph.dhost, nph_display_name(""), nph_display_name("Host"), text) == 0
                   ? 0
                   : -1;
    if (g_nph.joined_direct && g_nph.dguest && !g_nph.rejoin)
        return vnet_lan_direct_guest_send_chat(g_nph.dguest, nph_display_name(""), text) == 0 ? 0 : -1;
    return -1;
}

int nph_lan_chat_count(void) { return chat_open() ? g_nph.chat_count : 0; }

int nph_lan_chat_get(int index, VorelLauncherCNetplayChat *row)
{
    if (!chat_open() || index < 0 || index >= g_nph.chat_count)
        return 0;
    // Index 0 is the oldest line. After one overwrite the head is 1, so index 63 wraps to slot 0,
    // where the newest line is.
    const nph_chat_entry &e = g_nph.chat[(g_nph.chat_head + index) % NPH_CHAT_RING];
    memset(row, 0, sizeof *row);
    nph_copy(row->sender, sizeof row->sender, e.name);
    nph_copy(row->text, sizeof row->text, e.text);
    row->own = e.own;
    row->sequence = e.sequence;
    return 1;
}

// Moves what the link has received into the ring and drops empty lines. It also collects the
// seat-swap messages: a request on the host's side, the answer to one on the guest's.
void nph_lan_drain_chat(void)
{
    vnet_lan_direct_chat_line line;
    if (g_nph.hosting_lan && g_nph.dhost) {
        while (vnet_lan_direct_host_take_chat(g_nph.dhost, &line))
            if (line.text[0])
                chat_push(line.sender_id, line.sender_name, line.text);
        if (vnet_lan_direct_host_take_swap_request(g_nph.dhost))
            g_nph.swap_incoming = 1;
    } else if (g_nph.joined_direct && g_nph.dguest) {
        while (vnet_lan_direct_guest_take_chat(g_nph.dguest, &line))
            if (line.text[0])
                chat_push(line.sender_id, line.sender_name, line.text);
        int accepted = 0;
        if (vnet_lan_direct_guest_take_swap_result(g_nph.dguest, &accepted))
            g_nph.swap_outgoing = accepted ? 2 : -1;
    }
}

// Tests: pushes one chat line into the LAN ring as the drain would.
void vorel_netplay_host_chat_push_for_tests(const char *sender_id, const char *name, const char *text)
{
    chat_push(sender_id, name, text);
}
