// The four-seat LAN room adapter of the netplay host (lan_room_seats 2..4): the replaced
// slots act on the open four-seat room while one is in use and fall back to the host's own
// slots otherwise.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/lobby/vnet_chat_filter.h"
#include "net/link/vnet_platform.h"
#include "netplay/lan/vnet_lan_room.h"
#include "netplay/vorel_netplay_host_internal.h"
#include "platform/pl_file.h"

namespace {

// Puts a LAN room of up to four seats behind the same callback table as the base host.
// nph_room4_install writes the a_ slots into a table; they work on R while a room is active and
// pass most other calls to the base slots in B. Creating or joining fills R and opens the peer,
// a_pump drives steps to move it forward, and a_fill_launch turns the started room into launch
// data and closes the peer. R outlives the peer, so a rematch can open the same room again from
// its last known state.
const vorel_netplay_host_config &C = g_nph.cfg;
const VorelLauncherCNetplayCallbacks &B = g_callbacks; // the base slots

// All state of the one room. peer can be null while active is set: after the launch is built and
// while a rematch waits to reopen. last then answers for the room. The struct is cleared with
// memset, so its members must stay plain data.
struct room4_state {
    int active, host;
    vnet_lan_room *peer;
    vnet_lan_room_info last;
    char endpoint[64], bind[64], password[64];
    vnet_lan_beacon *beacon;
    uint32_t published;
    VorelLauncherCNetplayLaunch launch;
    int reopen;
    uint64_t reopen_deadline, reopen_next;
    int gate_ready;
    uint32_t gate_configuration;
    // Roster revision for which a start is being held, with 0 for none. steps completes or drops
    // it by start_deadline.
    uint32_t start_configuration;
    uint64_t start_deadline;
    VorelLauncherCNetplayChat chat[64];
    int chat_head, chat_count, chat_sequence;
    char host_set[512];
    char adopted_set[512];
    int adopt_failed;
};
room4_state R;

// Closes both handles before the memset, which would otherwise lose them. gate_ready starts at -1,
// which equals neither 0 nor 1, so the first gate value is always sent.
void clear_state(void)
{
    vnet_lan_room_close(&R.peer);
    vnet_lan_beacon_close(&R.beacon);
    memset(&R, 0, sizeof R);
    R.gate_ready = -1;
}

// The live room state while there is a peer, otherwise the last copy. The result is a reference,
// so what it shows can change when the room is pumped, and one taken from the live state must not
// be used after the peer is closed.
const vnet_lan_room_info &info(void)
{
    const vnet_lan_room_info *s = R.peer ? vnet_lan_room_state(R.peer) : nullptr;
    return s ? *s : R.last;
}

// Turns a room result code into the error word for the window. Codes without a word of their own
// become "lan_room_failed".
const char *code_word(int code)
{
    switch (code) {
    case VNET_LR_CLOSED:
        return "host_left";
    case VNET_LR_KICKED:
        return "kicked";
    case VNET_LR_TIMEOUT:
        return "lan_room_timeout";
    case VNET_LR_MISMATCH:
        return "version_mismatch";
    case VNET_LR_PASSWORD:
        return "bad_password";
    case VNET_LR_FULL:
        return "lobby_full";
    default:
        return "lan_room_failed";
    }
}

// Prefers the lobby display name, then the stored name, then the fallback. The result may point
// into buf, so buf has to live as long as the name is used.
const char *own_name(char *buf, size_t size, const char *fallback)
{
    const char *n = vnet_lobby_display_name();
    if (n && n[0])
        return n;
    if (C.load_name && C.load_name(C.user, buf, size) && buf[0])
        return buf;
    return fallback;
}

// Opens the peer for the role in R.host, which must be set beforehand. A host is opened from
// R.last, so the title, seats and settings have to be in place there. With report 0 a failure sets
// no error, which the rematch retries rely on.
int open_room(int report)
{
    int rc;
    if (R.host) {
        rc = vnet_lan_room_host_open(&R.peer, R.bind, &R.last, R.password);
    } else {
        char stored[64] = {0};
        rc = vnet_lan_room_guest_open(&R.peer, R.bind, R.endpoint, nph_game(), nph_version(), R.password,
                                      own_name(stored, sizeof stored, "Player"), C.lan_room_seats);
    }
    if (rc != 0 && report)
        nph_set_error(code_word(rc));
    return rc;
}

// The first six lines of the same-machine file; their count (0 when it cannot be read).
int file_lines(char lines[6][128])
{
    uint8_t *data = nullptr;
    size_t size = 0;
    if (pl_file_read_whole(nph_lan_path(), 0, 4096, &data, &size) != PL_FILE_READ_OK)
        return 0;
    int n = nph_room4_file_lines((const char *)data, size, lines);
    free(data);
    return n;
}

// The same-machine file holds this room.
int file_is_ours(void)
{
    char lines[6][128];
    // The endpoint is compared as well as the magic line, because another room on this machine may
    // have replaced the file; that room's entry must not be deleted.
    return file_lines(lines) >= 2 && strcmp(lines[0], NPH_ROOM4_FILE_MAGIC) == 0 && strcmp(lines[1], R.endpoint) == 0;
}

// Takes the room out of both listings. Zeroing published lets a later publish write the file
// again.
void unpublish(void)
{
    if (R.host && file_is_ours())
        pl_file_unlink(nph_lan_path());
    vnet_lan_beacon_close(&R.beacon);
    R.published = 0;
}

// Counts the seats with a nonzero id, bounded by both the array and the room's own seat count.
int occupied(const vnet_lan_room_info &s)
{
    int n = 0;
    for (int i = 0; i < VNET_LAN_ROOM_SEATS && i < s.seats; i++)
        n += s.members[i].id != 0;
    return n;
}

// Lists an unstarted room for others: the file serves players on this machine and the beacon
// serves the LAN. The file is rewritten only when the revision changes, while the beacon is ticked
// on every call.
void publish(void)
{
    if (!R.host || !R.peer)
        return;
    const vnet_lan_room_info &s = info();
    if (s.started)
        return;
    if (s.revision != R.published) {
        char text[600];
        // The last line holds players, seats and the password flag: "2 4 1" is two players in a
        // four-seat room with a password. The password itself is not written.
        int n = snprintf(text, sizeof text, "%s\n%s\n%s\n%s\n%s\n%d %d %d\n", NPH_ROOM4_FILE_MAGIC, R.endpoint,
                         nph_game(), nph_version(), s.title, occupied(s), s.seats, R.password[0] ? 1 : 0);
        // published moves on only after a complete text was written, so a failed write is tried
        // again on the next call.
        if (n > 0 && (size_t)n < sizeof text && pl_file_replace(nph_lan_path(), text, (size_t)n))
            R.published = s.revision;
    }
    if (!R.beacon && vnet_lan_beacon_publish_open(&R.beacon, VNET_LAN_BEACON_PORT) != 0)
        return;
    vnet_lan_beacon_room b;
    nph_beacon_room(&b, "lr4:", R.endpoint, s.title, R.password[0] != 0, occupied(s), s.seats, 0);
    vnet_lan_beacon_publish_set_room(R.beacon, &b);
    vnet_lan_beacon_publish_tick(R.beacon);
}

// Reads the same-machine four-seat entry; 1 with the room row.
int file_row(VorelLauncherCNetplayRoom *row)
{
    uint8_t *data = nullptr;
    size_t size = 0;
    if (pl_file_read_whole(nph_lan_path(), 0, 4096, &data, &size) != PL_FILE_READ_OK)
        return 0;
    int ok = nph_room4_file_row((const char *)data, size, nph_game(), nph_version(), row);
    free(data);
    return ok;
}

// The base count, and whether the file's four-seat entry adds a row.
int list_extra(int *base_count, VorelLauncherCNetplayRoom *entry)
{
    *base_count = B.list_count(nullptr);
    if (!file_row(entry))
        return 0;
    VorelLauncherCNetplayRoom row;
    for (int i = 0; i < *base_count; i++)
        if (B.list_get(nullptr, i, &row) && strcmp(row.id, entry->id) == 0)
            return 0;
    return 1;
}

// Keeps the newest 64 lines in a ring. While it is filling, the slot after the last line is used;
// when full, the oldest is overwritten. With head 0 and count 64 the new line lands in slot 0 and
// head becomes 1.
void chat_push(const vnet_lan_room_chat &c, const char *local_key)
{
    int idx;
    if (R.chat_count == 64) {
        idx = R.chat_head;
        R.chat_head = (R.chat_head + 1) % 64;
    } else {
        idx = (R.chat_head + R.chat_count++) % 64;
    }
    VorelLauncherCNetplayChat &row = R.chat[idx];
    memset(&row, 0, sizeof row);
    nph_copy(row.sender, sizeof row.sender, c.name);
    vnet_chat_filter_copy(c.text, row.text, sizeof row.text);
    row.own = strcmp(c.key, local_key) == 0;
    row.sequence = ++R.chat_sequence;
}

// The host publishes its own mod set to the room; a guest adopts the set the room carries. Nothing
// changes once the match has started.
void mod_set_sync(void)
{
    const vorel_netplay_mod_ops *m = g_nph.mods;
    if (!m || !R.peer || info().started)
        return;
    const vnet_lan_room_info &s = info();
    if (R.host) {
        if (!m->effective_set)
            return;
        char text[1024] = {0};
        int n = m->effective_set(m->user, text, (int)sizeof text);
        if (n < 1 || n > 1023)
            return;
        char wire[1024];
        nph_wire_join(text, wire, sizeof wire);
        // host_set has room for 511 characters, so longer sets are not published. Comparing with
        // it as well as the room's set avoids sending the same text again before the room state
        // shows it.
        if (strlen(wire) > 511 || strcmp(wire, s.mod_set) == 0 || strcmp(wire, R.host_set) == 0)
            return;
        nph_copy(R.host_set, sizeof R.host_set, wire);
        if (vnet_lan_room_set_caps(R.peer, s.delay, s.rollback, s.prediction, s.variant, wire) == 0)
            fprintf(stderr, "netplay: mod configuration changed - republishing to the LAN room\n");
        else
            R.host_set[0] = 0;
        return;
    }
    if (!s.mod_set[0] || strcmp(s.mod_set, R.adopted_set) == 0)
        return;
    // Remembered before trying, so each set from the host is handled once. adopt_failed keeps the
    // outcome for a_launch_gate_set, which shows the error to the player.
    nph_copy(R.adopted_set, sizeof R.adopted_set, s.mod_set);
    R.adopt_failed = 0;
    char lines[1024];
    if (vorel_netplay_mod_set_from_wire(s.mod_set, lines, sizeof lines) < 0) {
        R.adopt_failed = 1;
        return;
    }
    char reason[160] = {0};
    if (m->check_set && m->check_set(m->user, lines, reason, (int)sizeof reason) == 0)
        return;
    reason[0] = 0;
    if (m->adopt_set && m->adopt_set(m->user, lines, reason, (int)sizeof reason) == 0) {
        fprintf(stderr, "netplay: matched the host's mod configuration:\n%s", lines);
        return;
    }
    R.adopt_failed = 1;
    fprintf(stderr, "netplay: cannot match the host's mod set: %s\n", reason[0] ? reason : "(no reason given)");
}

// One frame of the room: reopen after a match, pump, publish, sync mods, finish a held start,
// collect chat. The order matters, since everything after the pump works on the copy it has just
// placed in R.last.
void steps(void)
{
    uint64_t now = nph_now();
    if (R.reopen && !R.peer) {
        if (now >= R.reopen_deadline) {
            R.reopen = 0;
            nph_set_error("lan_room_timeout");
        } else if (now >= R.reopen_next) {
            if (open_room(0) != 0)
                R.reopen_next = now + 250;
            else
                R.reopen = 0;
        }
    }
    if (!R.peer)
        return;
    int rc = vnet_lan_room_pump(R.peer);
    if (rc < 0) {
        nph_set_error(code_word(rc));
        return;
    }
    R.last = *vnet_lan_room_state(R.peer);
    publish();
    mod_set_sync();
    if (R.start_configuration) {
        // The held start belongs to one roster. A changed revision or a passed deadline ends it
        // with an error; otherwise the room starts as soon as all seats are ready.
        if (R.last.roster_revision != R.start_configuration || now >= R.start_deadline) {
            R.start_configuration = 0;
            nph_set_error("peer_not_ready");
        } else if (vnet_lan_room_all_ready(R.peer)) {
            R.start_configuration = 0;
            int s = vnet_lan_room_start(R.peer);
            if (s < 0)
                nph_set_error(code_word(s));
        }
    }
    int seat = vnet_lan_room_local_slot(R.peer);
    char key[16];
    // Builds this player's chat key from its member id, so id 0x1a gives "lan:0000001a". chat_push
    // marks a line as own when its key is equal.
    snprintf(key, sizeof key, "lan:%08x", seat >= 0 ? (unsigned)R.last.members[seat].id : 0u);
    vnet_lan_room_chat c;
    while (vnet_lan_room_take_chat(R.peer, &c))
        chat_push(c, key);
}

// ---- replaced slots ----

int a_pump(void *u)
{
    // The base host is pumped even while the room is active, and its result is the one returned.
    int rc = B.pump(u);
    if (R.active)
        steps();
    return rc;
}

int a_list_count(void *)
{
    int base = 0;
    VorelLauncherCNetplayRoom entry;
    int extra = list_extra(&base, &entry);
    return base + extra;
}

// Works out the base count and the extra row again on every call, so an index from an earlier
// count may now be past the end and gives 0.
int a_list_get(void *u, int index, VorelLauncherCNetplayRoom *row)
{
    int base = 0;
    VorelLauncherCNetplayRoom entry;
    int extra = list_extra(&base, &entry);
    if (index < base)
        return B.list_get(u, index, row);
    if (index == base && extra && row) {
        *row = entry;
        return 1;
    }
    return 0;
}

// Creates the room for a LAN request and leaves online ones to the base slot. The former room is
// left first, then R is filled before open_room, which reads the role, bind and description from
// it.
int a_create(void *u, const char *title, char *bind, const char *password, const void *arg, int lan, int seats)
{
    if (!lan)
        return B.create(u, title, bind, password, arg, lan, seats);
    vorel_netplay_host_leave();
    clear_state();
    vnet_match_caps caps;
    nph_default_caps(&caps, arg);
    if (!bind)
        return -1;
    const char *colon = strrchr(bind, ':');
    if (!colon)
        return -1;
    vnet_lan_room_info &t = R.last;
    nph_copy(t.title, sizeof t.title, title && title[0] ? title : "Lobby");
    nph_copy(t.game, sizeof t.game, nph_game());
    nph_copy(t.version, sizeof t.version, nph_version());
    nph_copy(t.endpoint, sizeof t.endpoint, bind);
    nph_copy(R.endpoint, sizeof R.endpoint, bind);
    nph_copy(R.password, sizeof R.password, password ? password : "");
    char stored[64] = {0};
    nph_copy(t.members[0].name, sizeof t.members[0].name, own_name(stored, sizeof stored, "Host"));
    t.host_seat = 0;
    // Requests are brought to at least 2 seats and at most lan_room_seats: with a limit of 4,
    // asking for 1 gives 2 and asking for 6 gives 4.
    int asked = seats < 2 ? 2 : seats;
    t.seats = asked < C.lan_room_seats ? asked : C.lan_room_seats;
    t.delay = caps.input_delay;
    t.rollback = caps.rollback ? 1 : 0;
    // A prediction under 2 is derived as delay plus 4, and the result is capped at 16: delay 3
    // gives 7, delay 14 gives 18 and is cut to 16.
    t.prediction = caps.input_prediction < 2 ? caps.input_delay + 4 : caps.input_prediction;
    if (t.prediction > 16)
        t.prediction = 16;
    t.variant = caps.session_variant;
    nph_copy(t.mod_set, sizeof t.mod_set, caps.mod_set);
    // The endpoint is what guests connect to; the socket itself listens on that port of all local
    // IPv4 addresses.
    snprintf(R.bind, sizeof R.bind, "0.0.0.0:%s", colon + 1);
    R.active = 1;
    R.host = 1;
    if (open_room(1) == 0) {
        nph_copy(g_nph.resume_endpoint, sizeof g_nph.resume_endpoint, R.endpoint);
        publish();
        return 0;
    }
    // Removes an entry that names this endpoint, since the room could not be opened. It must come
    // before clear_state, which wipes the endpoint used for the comparison.
    if (file_is_ours())
        pl_file_unlink(nph_lan_path());
    clear_state();
    return -4;
}

// The "lr4:" prefix marks a room of this kind and the rest of the id is its endpoint. Other ids go
// to the base slot.
int a_join(void *u, const char *id, const char *password, const char *bind)
{
    if (!id || strncmp(id, "lr4:", 4) != 0)
        return B.join(u, id, password, bind);
    vorel_netplay_host_leave();
    clear_state();
    nph_copy(R.endpoint, sizeof R.endpoint, id + 4);
    // Port 0 lets the system choose a free local port.
    nph_copy(R.bind, sizeof R.bind, bind && bind[0] ? bind : "0.0.0.0:0");
    nph_copy(R.password, sizeof R.password, password ? password : "");
    R.active = 1;
    R.host = 0;
    if (open_room(1) == 0) {
        nph_copy(g_nph.resume_endpoint, sizeof g_nph.resume_endpoint, R.endpoint);
        return 0;
    }
    unpublish();
    clear_state();
    return -1;
}

int a_in_lobby(void *u) { return R.active ? 1 : B.in_lobby(u); }
int a_is_host(void *u) { return R.active ? R.host : B.is_host(u); }
int a_member_count(void *u) { return R.active ? occupied(info()) : B.member_count(u); }

// The index counts occupied seats, not seat numbers: with seats 0 and 2 taken, index 1 returns
// seat 2.
int a_member_get(void *u, int index, VorelLauncherCNetplayMember *row)
{
    if (!R.active)
        return B.member_get(u, index, row);
    if (!row)
        return 0;
    const vnet_lan_room_info &s = info();
    int local = R.peer ? vnet_lan_room_local_slot(R.peer) : -1;
    for (int seat = 0, n = 0; seat < s.seats && seat < VNET_LAN_ROOM_SEATS; seat++) {
        // n is raised only for occupied seats, because the test for an empty seat ends the
        // condition first.
        if (!s.members[seat].id || n++ != index)
            continue;
        memset(row, 0, sizeof *row);
        row->slot = seat;
        nph_copy(row->member_name, sizeof row->member_name, s.members[seat].name);
        row->ready = (s.ready_mask >> seat) & 1;
        row->is_host = seat == s.host_seat;
        row->is_local = seat == local;
        row->latency_ms = R.peer ? vnet_lan_room_member_rtt(R.peer, seat) : -1;
        return 1;
    }
    return 0;
}

int a_move_member(void *u, int from, int to)
{
    return R.active ? vnet_lan_room_move(R.peer, from, to) : B.move_member(u, from, to);
}

int a_local_ready(void *u)
{
    if (!R.active)
        return B.local_ready(u);
    int seat = R.peer ? vnet_lan_room_local_slot(R.peer) : -1;
    return seat >= 0 ? (int)((info().ready_mask >> seat) & 1) : 0;
}

int a_all_ready(void *u) { return R.active ? vnet_lan_room_all_ready(R.peer) : B.all_ready(u); }
int a_set_ready(void *u, int ready)
{
    return R.active ? vnet_lan_room_set_ready(R.peer, ready) : B.set_ready(u, ready);
}

// Starts the room, or holds the start when this host was ready for an older roster and the gate
// has not yet confirmed the present one.
int a_request_start(void *u, const void *arg)
{
    if (!R.active)
        return B.request_start(u, arg);
    int rc = vnet_lan_room_start(R.peer);
    const vnet_lan_room_info &s = info();
    // With the gate confirmed at revision 5 and the roster now at 6, the request is kept for up to
    // 10 seconds and reported as accepted. steps starts the match once all are ready.
    if (rc == VNET_LR_NOT_READY && R.host && R.gate_ready == 1 && R.gate_configuration != s.roster_revision &&
        occupied(s) >= 2) {
        R.start_configuration = s.roster_revision;
        R.start_deadline = nph_now() + 10000;
        return 0;
    }
    return rc;
}

// Pumps the base and the room itself, so a caller that only polls this slot still moves the room
// forward. It stays true after the launch has been built.
int a_launch_pending(void *u)
{
    if (!R.active)
        return B.launch_pending(u);
    B.pump(u);
    steps();
    return R.launch.valid == 1 || (R.peer && vnet_lan_room_launch_ready(R.peer));
}

int a_clear_launch_pending(void *u) { return R.active ? 1 : B.clear_launch_pending(u); }

// The first successful call builds the launch, withdraws the listings and closes the peer. Later
// calls return the stored copy, so asking twice is harmless to the result.
int a_fill_launch(void *u, VorelLauncherCNetplayLaunch *out)
{
    if (!R.active)
        return B.fill_launch(u, out);
    if (!out)
        return 0;
    if (R.launch.valid != 1) {
        if (!R.peer || !vnet_lan_room_launch_ready(R.peer))
            return 0;
        const vnet_lan_room_info &s = *vnet_lan_room_state(R.peer);
        if (!nph_variant_known(s.variant))
            return 0;
        int local = vnet_lan_room_local_slot(R.peer);
        if (local < 0)
            return 0;
        int seats[VNET_LAN_ROOM_SEATS];
        int n = 0;
        // Packs the occupied seats in rising order: seats 0, 2 and 3 give n = 3 with 0, 2, 3 at
        // the front.
        for (int i = 0; i < s.seats && i < VNET_LAN_ROOM_SEATS; i++)
            if (s.members[i].id)
                seats[n++] = i;
        vorel_netplay_slot_plan plan;
        vorel_netplay_plan_session_slots(seats, n, s.host_seat, local, R.host, C.seats_are_slots, &plan);
        VorelLauncherCNetplayLaunch &l = R.launch;
        memset(&l, 0, sizeof l);
        l.valid = 1;
        l.local_slot = plan.local_slot;
        l.input_player = C.input_player;
        nph_copy(l.bind, sizeof l.bind, R.bind);
        if (!R.host)
            nph_copy(l.peer, sizeof l.peer, R.endpoint);
        l.session_id = (int32_t)s.launch_token;
        l.input_delay = s.delay;
        l.input_prediction = s.prediction;
        l.seats = s.seats;
        l.players = n;
        l.occupied_mask = plan.mask;
        for (int i = 0; i < 8; i++)
            l.seat_map[i] = plan.seats[i];
        l.seat_map_extra = plan.seats[8];
        l.seat_map_valid = 1;
        l.rollback = s.rollback;
        l.session_variant = s.variant;
        l.host_transport = 1;
        // s refers to state held by the peer, so it is copied before the close below. The peer is
        // closed before the launch goes out, because the launch carries the same bind address.
        R.last = s;
        if (R.host && file_is_ours())
            pl_file_unlink(nph_lan_path());
        vnet_lan_beacon_close(&R.beacon);
        R.published = 0;
        vnet_lan_room_close(&R.peer);
    }
    *out = R.launch;
    // Asked on every call and given the caller's copy, so a change made there does not reach the
    // stored launch.
    if (C.approve_launch)
        return C.approve_launch(C.user, out) ? 1 : 0;
    return 1;
}

int a_kick(void *u, int seat) { return R.active ? vnet_lan_room_kick(R.peer, seat) : B.kick(u, seat); }

// The room takes its settings as one group, so the setters pass the present values for whatever
// they do not change; the mod set is added here.
int set_caps(int delay, int rollback, int prediction, int variant)
{
    return vnet_lan_room_set_caps(R.peer, delay, rollback, prediction, variant, info().mod_set);
}

int a_delay_get(void *u) { return R.active ? info().delay : B.input_delay_get(u); }
int a_delay_set(void *u, int frames)
{
    if (!R.active)
        return B.input_delay_set(u, frames);
    const vnet_lan_room_info &s = info();
    return set_caps(nph_clamp_delay(frames), s.rollback, s.prediction, s.variant);
}
int a_max_slots(void *u) { return R.active ? info().seats : B.max_slots(u); }
int a_rollback_get(void *u) { return R.active ? info().rollback : B.rollback_get(u); }
int a_rollback_set(void *u, int on)
{
    if (!R.active)
        return B.rollback_set(u, on);
    const vnet_lan_room_info &s = info();
    return set_caps(s.delay, on ? 1 : 0, s.prediction, s.variant);
}
int a_prediction_get(void *u) { return R.active ? info().prediction : B.prediction_get(u); }
int a_prediction_set(void *u, int frames)
{
    if (!R.active)
        return B.prediction_set(u, frames);
    const vnet_lan_room_info &s = info();
    return set_caps(s.delay, s.rollback, nph_norm_prediction(frames), s.variant);
}

int a_seat_move_self(void *u, int to)
{
    if (!R.active)
        return B.seat_move_self(u, to);
    return vnet_lan_room_move(R.peer, R.peer ? vnet_lan_room_local_slot(R.peer) : -1, to);
}
// An active room offers no seat swaps: requests and answers fail with -1, and the queries report
// nothing pending.
int a_swap_request(void *u, int target) { return R.active ? -1 : B.seat_swap_request(u, target); }
int a_swap_incoming(void *u, char *b, int s, int *o) { return R.active ? 0 : B.seat_swap_incoming(u, b, s, o); }
int a_swap_respond(void *u, int accept) { return R.active ? -1 : B.seat_swap_respond(u, accept); }
int a_swap_outgoing(void *u) { return R.active ? 0 : B.seat_swap_outgoing(u); }
int a_swap_clear(void *u) { return R.active ? 1 : B.seat_swap_clear(u); }
int a_lobby_allow_spectators(void *u) { return R.active ? 0 : B.lobby_allow_spectators(u); }
int a_chat_send(void *u, const char *text)
{
    return R.active ? vnet_lan_room_send_chat(R.peer, text) : B.chat_send(u, text);
}
int a_chat_count(void *u) { return R.active ? R.chat_count : B.chat_count(u); }
int a_chat_get(void *u, int index, VorelLauncherCNetplayChat *row)
{
    if (!R.active)
        return B.chat_get(u, index, row);
    if (!row || index < 0 || index >= R.chat_count)
        return 0;
    *row = R.chat[(R.chat_head + index) % 64];
    return 1;
}
int a_host_may_spectate(void *u) { return R.active || !B.host_may_spectate ? 0 : B.host_may_spectate(u); }
int a_variant_get(void *u) { return R.active ? info().variant : B.session_variant_get(u); }
int a_variant_set(void *u, int id)
{
    if (!R.active || !nph_variant_known(id))
        return B.session_variant_set(u, id);
    const vnet_lan_room_info &s = info();
    return set_caps(s.delay, s.rollback, s.prediction, id);
}
int a_create_max_slots(void *u, int lan) { return lan ? C.lan_room_seats : B.create_max_slots(u, lan); }

// Turns the launch gate into this seat's ready mark. It is ready only when the gate is open and
// the local mods fit the room's set; without a check_set, a room with no mod set is the one that
// passes.
int a_launch_gate_set(void *u, int open)
{
    if (!R.active)
        return B.local_launch_gate_set(u, open);
    if (!R.peer || vnet_lan_room_local_slot(R.peer) < 0 || info().started)
        return 0;
    const vnet_lan_room_info &s = info();
    char lines[1024];
    int ok = 1;
    if (s.mod_set[0])
        ok = vorel_netplay_mod_set_from_wire(s.mod_set, lines, sizeof lines) >= 0;
    else
        nph_copy(lines, sizeof lines, "(none)\n");
    int ready = 0;
    const vorel_netplay_mod_ops *m = g_nph.mods;
    if (ok) {
        char reason[160] = {0};
        if (m && m->check_set)
            ready = open && m->check_set(m->user, lines, reason, (int)sizeof reason) == 0;
        else
            ready = open && !s.mod_set[0];
    }
    if (!ready && !R.host && R.adopt_failed)
        nph_set_error("mod_set_mismatch");
    // Sent again when the roster changes, even with the same value: ready at revision 5 is
    // repeated at 6. The pair is recorded only after a successful send, so a failed one is
    // repeated on the next call.
    if (ready == R.gate_ready && s.roster_revision == R.gate_configuration)
        return 0;
    if (vnet_lan_room_set_ready(R.peer, ready) == 0) {
        R.gate_ready = ready;
        R.gate_configuration = s.roster_revision;
    }
    return 0;
}

} // namespace

int nph_room4_active(void) { return R.active; }
int nph_room4_is_host(void) { return R.host; }

void nph_room4_reset(void) { clear_state(); }

// The listing goes first, because unpublish needs the role and endpoint that clear_state wipes.
void nph_room4_leave(void)
{
    unpublish();
    clear_state();
}

// Prepares the same room for another match, keeping role, endpoint, password and settings. The
// peer is closed here and steps opens it again, trying for up to 30 seconds.
void nph_room4_rematch(void)
{
    vnet_lan_room_close(&R.peer);
    R.reopen = 1;
    R.reopen_deadline = nph_now() + 30000;
    R.reopen_next = nph_now();
    memset(&R.launch, 0, sizeof R.launch);
    nph_set_error("");
    // The start, token and ready marks of the finished match are cleared because a host reopens
    // from R.last, and info reads it while there is no peer.
    R.last.started = 0;
    R.last.launch_token = 0;
    R.last.ready_mask = 0;
    R.published = 0;
    R.gate_ready = -1;
    R.gate_configuration = 0;
    R.start_configuration = 0;
    R.chat_head = R.chat_count = 0;
    R.adopted_set[0] = 0; // the match's end gave the player's own mod selection back
}

// Replaces the room slots of a table and leaves the others, such as connect and request_list, as
// they were. The table must not be g_callbacks itself, or the a_ functions would call themselves
// through B.
void nph_room4_install(VorelLauncherCNetplayCallbacks *t)
{
    t->pump = a_pump;
    t->list_count = a_list_count;
    t->list_get = a_list_get;
    t->create = a_create;
    t->join = a_join;
    t->in_lobby = a_in_lobby;
    t->is_host = a_is_host;
    t->member_count = a_member_count;
    t->member_get = a_member_get;
    t->move_member = a_move_member;
    t->local_ready = a_local_ready;
    t->all_ready = a_all_ready;
    t->set_ready = a_set_ready;
    t->request_start = a_request_start;
    t->launch_pending = a_launch_pending;
    t->clear_launch_pending = a_clear_launch_pending;
    t->fill_launch = a_fill_launch;
    t->kick = a_kick;
    t->input_delay_get = a_delay_get;
    t->input_delay_set = a_delay_set;
    t->max_slots = a_max_slots;
    t->rollback_get = a_rollback_get;
    t->rollback_set = a_rollback_set;
    t->prediction_get = a_prediction_get;
    t->prediction_set = a_prediction_set;
    t->seat_move_self = a_seat_move_self;
    // Decided at the time of installing: an active room leaves this slot null. The table has to be
    // installed again for a change of R.active to show here.
    t->seat_swap_request = R.active ? nullptr : a_swap_request;
    t->seat_swap_incoming = a_swap_incoming;
    t->seat_swap_respond = a_swap_respond;
    t->seat_swap_outgoing = a_swap_outgoing;
    t->seat_swap_clear = a_swap_clear;
    t->lobby_allow_spectators = a_lobby_allow_spectators;
    t->chat_send = a_chat_send;
    t->chat_count = a_chat_count;
    t->chat_get = a_chat_get;
    t->host_may_spectate = a_host_may_spectate;
    t->session_variant_get = a_variant_get;
    t->session_variant_set = a_variant_set;
    t->create_max_slots = a_create_max_slots;
    t->local_launch_gate_set = a_launch_gate_set;
}
