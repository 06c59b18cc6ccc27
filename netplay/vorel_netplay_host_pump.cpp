// The netplay host's per-frame steps (slot pump), the LAN rematch rejoin and reopen steps, the
// mod-set sync, the relay status sentences (slot relay_status) and the self-test driver.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "net/lobby/vnet_auth.h"
#include "net/link/vnet_host_ice.h"
#include "net/link/vnet_platform.h"
#include "netplay/vorel_netplay_host_internal.h"

namespace {

// Runs the netplay host one frame at a time. nph_pump moves the account and the lobby forward,
// then calls small steps that compare the present state with a copy in g_nph of what was last sent
// or tried, so unchanged mod data is not sent again. Those copies, and the flags that hold a
// message to one printing, are the state the steps share; several are cleared once the room is
// gone, so the next room starts afresh. The relay functions turn reports into sentences, and the
// self-test walks the callback table from connecting to a launch.
const vorel_netplay_host_config &C = g_nph.cfg;

// Republishes the match caps when the mod set changes while this player hosts, on the LAN or
// online. Outside a hosted room the remembered text is emptied, so the first usable set in the
// next room counts as a change and is pushed once.
void caps_watch(void)
{
    const vorel_netplay_mod_ops *m = g_nph.mods;
    if (!m || !m->effective_set)
        return;
    if (!g_nph.hosting_lan && !(nph_in_online_room() && vnet_lobby_is_host())) {
        g_nph.caps_watch[0] = 0;
        return;
    }
    char text[1024] = {0};
    int n = m->effective_set(m->user, text, (int)sizeof text);
    // A length below 1 or above 1023 is no usable text for the 1024-byte buffer, so the remembered
    // set stays as it was.
    if (n < 1 || n > 1023 || strcmp(text, g_nph.caps_watch) == 0)
        return;
    // Stored before the push, so an unchanged set is not pushed again on the next frame, whatever
    // the callback does.
    nph_copy(g_nph.caps_watch, sizeof g_nph.caps_watch, text);
    fprintf(stderr, "netplay: mod configuration changed - republishing to the lobby\n");
    if (g_callbacks.push_match_caps)
        g_callbacks.push_match_caps(nullptr);
}

// Tells the lobby at most once per connection that the two peers' states differed. fork_reported
// is released when the lobby connection is gone, so a second fork within one connection is not
// sent.
void fork_report(void)
{
    if (!vnet_lobby_connected()) {
        g_nph.fork_reported = 0;
        return;
    }
    if (g_nph.fork_reported || !C.last_fork)
        return;
    uint32_t tick = 0, local = 0, peer = 0;
    const char *label = nullptr;
    if (!C.last_fork(C.user, &tick, &label, &local, &peer))
        return;
    char exempt[512] = {0};
    const vorel_netplay_mod_ops *m = g_nph.mods;
    if (m && m->exemptions && m->exemptions(m->user, exempt, (int)sizeof exempt) > 0) {
        exempt[sizeof exempt - 1] = 0;
        // Folds the exemption lines into one: "a\nb\n" becomes "a;b;" and, with the last separator
        // cut, "a;b".
        for (char *p = exempt; *p; p++)
            if (*p == '\n')
                *p = ';';
        size_t len = strlen(exempt);
        if (len && exempt[len - 1] == ';')
            exempt[len - 1] = 0;
    } else {
        exempt[0] = 0;
    }
    // Set before sending, so a report that could not be sent is not tried again on every frame.
    g_nph.fork_reported = 1;
    vnet_desync_report r{};
    r.tick = tick;
    // The label may be null or empty. The "?" gives the report and the %s in the log line below a
    // real string in both cases.
    r.partition = label && label[0] ? label : "?";
    r.local_digest = local;
    r.peer_digest = peer;
    r.host = nph_in_online_room() && vnet_lobby_is_host();
    // The report borrows this local buffer, so it has to be sent before the function returns.
    r.detail = exempt;
    if (vnet_lobby_report_desync(&r) == 0)
        fprintf(stderr,
                "netplay: reported a state fork at tick %u (%s), local %08x vs peer %08x -- this records that the "
                "two peers DIFFERED, not who was wrong\n",
                tick, r.partition, local, peer);
}

// Tries to open the listening socket once. listener_tried is set before the attempt, so a port
// that is held elsewhere gives one message and not one per frame. The frame that opens the socket
// also pumps it.
void beacon_listener(void)
{
    if (g_nph.beacon_listen) {
        vnet_lan_beacon_listen_pump(g_nph.beacon_listen);
        return;
    }
    if (g_nph.listener_tried)
        return;
    g_nph.listener_tried = 1;
    if (vnet_lan_beacon_listen_open(&g_nph.beacon_listen, VNET_LAN_BEACON_PORT) == 0) {
        vnet_lan_beacon_listen_pump(g_nph.beacon_listen);
        return;
    }
    fprintf(stderr,
            "vorel_netplay: LAN discovery listener could not bind UDP %d; another program holds the port without "
            "sharing it (an older copy of the game, for one); rooms hosted on other machines will not be listed "
            "(Join Direct still works)\n",
            (int)VNET_LAN_BEACON_PORT);
}

// Announces the LAN room while its Direct IP host is open and an endpoint is known. The publishing
// socket is opened on first need; a failed open is tried again on each later call, with only the
// first failure logged.
void beacon_publish(void)
{
    const vnet_lan_lobby_room &r = g_nph.lan_room;
    if (!g_nph.hosting_lan || !g_nph.dhost || !r.endpoint[0])
        return;
    if (!g_nph.beacon_pub && vnet_lan_beacon_publish_open(&g_nph.beacon_pub, VNET_LAN_BEACON_PORT) != 0) {
        if (!g_nph.publisher_fail_logged)
            fprintf(stderr, "vorel_netplay: LAN discovery beacon could not open a UDP socket; other machines will "
                            "not list this room (Join Direct still works)\n");
        g_nph.publisher_fail_logged = 1;
        return;
    }
    vnet_lan_beacon_room b;
    // The row counts 1 of 2 players while guest_name is empty and 2 of 2 once it is filled. The
    // password is passed on as a yes or no, not as text.
    nph_beacon_room(&b, "lan:", r.endpoint, r.title, r.password[0] != 0, r.guest_name[0] ? 2 : 1, 2, r.started);
    // The room is handed over only when some byte of the row differs from the last one.
    // beacon_last is updated first, so a refused row is offered again only after the room's data
    // change.
    if (memcmp(&b, &g_nph.beacon_last, sizeof b) != 0) {
        g_nph.beacon_last = b;
        if (vnet_lan_beacon_publish_set_room(g_nph.beacon_pub, &b) != 0) {
            if (!g_nph.private_fail_logged)
                fprintf(stderr,
                        "vorel_netplay: LAN room endpoint %s is not a private IPv4 address; not announcing it to the "
                        "LAN\n",
                        r.endpoint);
            g_nph.private_fail_logged = 1;
            // The host's window says it too, once for each room: guests elsewhere will not see it listed.
            if (!g_nph.unannounced_said)
                nph_set_error("lan_not_announced");
            g_nph.unannounced_said = 1;
            return;
        }
        fprintf(stderr, "vorel_netplay: announcing LAN room %s on UDP %d\n", r.endpoint, (int)VNET_LAN_BEACON_PORT);
    }
    vnet_lan_beacon_publish_tick(g_nph.beacon_pub);
}

// Re-announces an online guest's mod offer by sending its present ready state again. Paths that
// send nothing return 0; otherwise the result of the ready call is passed on, and nph_pump returns
// it.
int reannounce(void)
{
    if (!nph_in_online_room()) {
        g_nph.offer_primed = 0;
        return 0;
    }
    const vorel_netplay_mod_ops *m = g_nph.mods;
    if (!m || !m->missing_files || vnet_lobby_is_host() || vnet_lobby_local_is_spectator())
        return 0;
    // Builds the offer on every 60th call that gets this far. The counter is not reset between
    // rooms, so the first check in a new room comes within 60 such calls.
    if (++g_nph.offer_ticks % 60 != 0)
        return 0;
    static vnet_mod_pkg rows[16];
    memset(rows, 0, sizeof rows);
    int n = nph_mod_offer_rows(rows, 16);
    static char text[4640];
    size_t o = 0;
    text[0] = 0;
    for (int i = 0; i < n; i++) {
        int w = snprintf(text + o, sizeof text - o, "%s:%s;", rows[i].id, rows[i].nf);
        // snprintf returns the length it wanted, so a value at or above the space left means the
        // row was cut. The text is still terminated and can be compared.
        if (w < 0 || (size_t)w >= sizeof text - o)
            break;
        o += (size_t)w;
    }
    // The first offer in a room is sent without comparing. Leaving the room clears offer_primed,
    // so a text kept from an earlier room cannot hold the new announcement back.
    if (g_nph.offer_primed) {
        if (strcmp(text, g_nph.offer_text) == 0)
            return 0;
        fprintf(stderr, "netplay: mod files changed; re-announcing the offer\n");
    }
    int rc = vnet_lobby_set_ready(vnet_lobby_local_ready());
    g_nph.offer_primed = 1;
    nph_copy(g_nph.offer_text, sizeof g_nph.offer_text, text);
    return rc;
}

// Appends formatted text at *used and keeps *used at size - 1 or below. With size 10 and *used 4,
// a text of 9 characters would reach 13, so *used becomes 9. Returns 0 when the buffer was already
// full or formatting failed, but 1 for a text that was cut.
int append(char *buf, int size, int *used, const char *fmt, ...)
{
    if (*used >= size - 1)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    int w = vsnprintf(buf + *used, (size_t)(size - *used), fmt, ap);
    va_end(ap);
    if (w < 0)
        return 0;
    *used = *used + w >= size ? size - 1 : *used + w;
    return 1;
}

// State 4 reads as connected, 5 as failed and any other as connecting. The result is the caller's
// own buffer, so it must be used before the next call with the same buffer.
const char *ice_word(const vnet_host_ice_peer_row &p, char *out, size_t size)
{
    if (p.ice_state == 4) {
        if (p.path[0])
            snprintf(out, size, "connected (%s)", p.path);
        else
            snprintf(out, size, "connected");
    } else {
        snprintf(out, size, "%s", p.ice_state == 5 ? "failed" : "connecting");
    }
    return out;
}

} // namespace

// Sends at most one queued mod request per call, since every path through the loop body returns.
// Result 0 moves to the next entry, -2 keeps the entry for a later call, and any other result
// drops the whole queue.
void nph_queue_step(void)
{
    while (g_nph.queue_next < g_nph.queue_count) {
        nph_queue_entry &q = g_nph.queue[g_nph.queue_next];
        int rc = vnet_lobby_mod_request(q.id, q.version[0] ? q.version : nullptr);
        if (rc == 0) {
            g_nph.queue_next++;
            fprintf(stderr, "netplay: download-all %d/%d: %s\n", g_nph.queue_next, g_nph.queue_count, q.id);
            return;
        }
        if (rc == -2)
            return;
        fprintf(stderr, "netplay: download-all stopped at %s\n", q.id);
        g_nph.queue_count = g_nph.queue_next = 0;
        return;
    }
    // Reached once every entry has been requested. Zeroing the count is what stops nph_pump from
    // calling this step.
    g_nph.queue_count = g_nph.queue_next = 0;
}

// Makes a guest follow the host's mod set in a LAN or online room. adopted_set holds the wire text
// last tried; a player who hosts, or is in no room, empties it so that the next room's set is
// looked at anew.
void nph_mod_set_sync(void)
{
    const vorel_netplay_mod_ops *m = g_nph.mods;
    if (!m)
        return;
    int online = nph_in_online_room();
    if (g_nph.hosting_lan || (!g_nph.joined_lan && (!online || vnet_lobby_is_host()))) {
        g_nph.adopted_set[0] = 0;
        // Outside an online room, a LAN host's included, the list is replaced by null. An online
        // host leaves it untouched here.
        if (!online && m->set_cosmetic_allow)
            m->set_cosmetic_allow(m->user, nullptr);
        return;
    }
    static vnet_match_caps caps;
    if (!nph_room_caps(&caps) || !caps.valid)
        return;
    if (m->set_cosmetic_allow)
        m->set_cosmetic_allow(m->user, caps.mod_cosmetic_allow);
    if (!caps.mod_set[0] || strcmp(caps.mod_set, g_nph.adopted_set) == 0)
        return;
    char lines[1024];
    if (vorel_netplay_mod_set_from_wire(caps.mod_set, lines, sizeof lines) < 0)
        return;
    char reason[160] = {0};
    // Zero from check_set means the local mods already fit. adopted_set is left alone in that
    // case, so the check runs again each frame and a later local change is still noticed.
    if (m->check_set && m->check_set(m->user, lines, reason, (int)sizeof reason) == 0)
        return;
    // Stored before adopting, so a set that cannot be adopted gets one attempt and one message
    // until the host publishes another or the guest leaves.
    nph_copy(g_nph.adopted_set, sizeof g_nph.adopted_set, caps.mod_set);
    reason[0] = 0;
    if (!m->adopt_set || m->adopt_set(m->user, lines, reason, (int)sizeof reason) != 0) {
        fprintf(stderr, "netplay: cannot match the host's mod set: %s\n", reason[0] ? reason : "(no reason given)");
        return;
    }
    fprintf(stderr, "netplay: matched the host's mod configuration:\n%s", lines);
    if (!g_nph.joined_lan)
        vnet_lobby_set_ready(1);
}

// Polls once per call for the host's answer after a LAN match. A result of 1 means still waiting,
// 0 means seated, and anything else is a refusal. Timeout and refusal both set an error and leave
// through nph_clear_joiner.
void nph_rejoin_step(void)
{
    if (!g_nph.rejoin)
        return;
    if (!g_nph.dguest) {
        g_nph.rejoin = 0;
        return;
    }
    // The poll fills a scratch room, so lan_room keeps its contents unless the answer is 0.
    vnet_lan_lobby_room copy;
    memset(&copy, 0, sizeof copy);
    int rc = vnet_lan_direct_guest_join_poll(g_nph.dguest, &copy);
    if (rc == 1) {
        // The deadline is looked at only after a poll that is still waiting, so an answer arriving
        // at the last moment wins over the timeout.
        if (nph_now() < g_nph.rejoin_deadline)
            return;
        fprintf(stderr,
                "vorel_netplay: LAN rematch: the host at %s did not take the guest back within %u ms -- leaving the "
                "room\n",
                g_nph.direct_peer, (unsigned)NPH_REJOIN_MS);
        nph_set_error("lan_rejoin_timeout");
        nph_clear_joiner();
        return;
    }
    g_nph.rejoin = 0;
    if (rc == 0) {
        g_nph.lan_room = copy;
        fprintf(stderr, "vorel_netplay: LAN rematch: re-seated with the host at %s\n", g_nph.direct_peer);
        // What the match's end said (the other player gone) no longer holds: both are in the room.
        nph_set_error("lan_rejoined");
        return;
    }
    fprintf(stderr, "vorel_netplay: LAN rematch: the host at %s refused the guest back (rc=%d%s) -- leaving the room\n",
            g_nph.direct_peer, rc, rc == -2 ? ": its seat is taken" : "");
    nph_set_error("lan_rejoin_refused");
    nph_clear_joiner();
}

// Opens the Direct IP listener again for a rematch. The request lapses when the player no longer
// hosts, a listener is already open or no endpoint is known; otherwise it is retried without a
// limit, NPH_REOPEN_RETRY_MS apart.
void nph_reopen_step(void)
{
    if (!g_nph.reopen)
        return;
    if (!g_nph.hosting_lan || g_nph.dhost || !g_nph.lan_room.endpoint[0]) {
        g_nph.reopen = 0;
        return;
    }
    uint64_t now = nph_now();
    if (now < g_nph.reopen_next)
        return;
    const char *colon = strrchr(g_nph.lan_room.endpoint, ':');
    char listen[80];
    // Keeps the room's port so the guest can find it where it was: an endpoint ending in ":7900"
    // listens on port 7900 of all local IPv4 addresses. Without a port, 7777 is used.
    snprintf(listen, sizeof listen, "0.0.0.0:%s", colon && colon[1] ? colon + 1 : "7777");
    if (vnet_lan_direct_host_open(&g_nph.dhost, listen, &g_nph.lan_room) == 0) {
        g_nph.reopen = 0;
        nph_lan_publish();
        fprintf(stderr,
                "vorel_netplay: LAN rematch: listening on %s again; the guest's seat is open for it to re-join\n",
                listen);
        return;
    }
    if (!g_nph.reopen_failed_logged)
        fprintf(stderr, "vorel_netplay: LAN rematch: Direct IP re-listen on %s failed (port still held?) -- retrying\n",
                listen);
    g_nph.reopen_failed_logged = 1;
    g_nph.reopen_next = now + NPH_REOPEN_RETRY_MS;
}

// The account goes first, so a handle that has just signed in is set as the display name before
// the lobby is pumped.
int nph_pump(void)
{
    const char *url = g_nph.lobby_url[0] ? g_nph.lobby_url : vnet_lobby_default_url();
    vorel_netplay_account_sync(url, C.resolve_path, C.user);
    vnet_account_pump();
    if (vnet_account_state() == VNET_ACCOUNT_SIGNED_IN) {
        const char *handle = vnet_account_handle();
        const char *name = vnet_lobby_display_name();
        if (handle && handle[0] && (!name || !name[0] || strcmp(handle, name) != 0))
            vnet_lobby_set_display_name(handle);
    }
    vnet_lobby_pump();
    // The next queued download waits until no mod is in flight, so downloads run one after
    // another.
    if (g_nph.queue_count > 0) {
        const char *flight = vnet_lobby_mod_in_flight();
        if (!flight || !flight[0])
            nph_queue_step();
    }
    caps_watch();
    nph_mod_set_sync();
    fork_report();
    nph_lan_drain_chat();
    beacon_listener();
    beacon_publish();
    if (g_nph.hosting_lan && g_nph.dhost) {
        // Stays at -1 unless the pump supplies a round trip time, so a frame without a measurement
        // keeps the last known value.
        int32_t rtt = -1;
        if (vnet_lan_direct_host_pump(g_nph.dhost, &g_nph.lan_room, &rtt))
            nph_lan_publish();
        // Whoever seated the guest again (a re-join, or a join of a new copy), the room holds it.
        if (g_nph.guest_back_wait && g_nph.lan_room.guest_name[0]) {
            g_nph.guest_back_wait = 0;
            nph_set_error("lan_guest_back");
        }
        if (rtt >= 0)
            g_nph.lan_guest_rtt = rtt;
        if (++g_nph.ping_host % 60 == 0)
            vnet_lan_direct_host_ping(g_nph.dhost);
    }
    // The counter stands last in the condition, so it advances only while a direct guest is
    // connected and not rejoining; every 60th such frame pings.
    if (g_nph.joined_direct && g_nph.dguest && !g_nph.rejoin && ++g_nph.ping_guest % 60 == 0)
        vnet_lan_direct_guest_ping(g_nph.dguest);
    nph_lan_sync_joiner();
    // Tested on every frame, so a guest with auto_ready is marked ready again if the mark is lost.
    if (C.auto_ready && nph_in_online_room() && !vnet_lobby_is_host() && !vnet_lobby_local_ready())
        vnet_lobby_set_ready(1);
    return reannounce();
}

// Builds the status sentence from the given reports alone. An ICE report with a nonzero mode wins
// and hr is then not read. Returns 1 when a report applied, even if the text was cut to fit, and 0
// with an empty buffer otherwise.
int nph_relay_text(const vnet_host_ice_report *ice, const vnet_host_relay_report *hr, int guests, int reach, char *buf,
                   int size)
{
    if (!buf || size <= 0)
        return 0;
    buf[0] = 0;
    int used = 0;
    if (ice && ice->mode != 0) {
        char word[64];
        int rows = ice->peer_rows < 0 ? 0 : ice->peer_rows > VNET_HOST_ICE_PEERS ? VNET_HOST_ICE_PEERS : ice->peer_rows;
        // Mode 2 is the guest's side, where row 0 stands for the host. Other nonzero modes list
        // the guests' seats.
        if (ice->mode == 2) {
            if (rows == 0)
                append(buf, size, &used, "Connecting to the host...");
            else if (ice->peers[0].ice_state == 5)
                append(buf, size, &used,
                       "Connection to the host failed. Check that your firewall allows the game, then rejoin.");
            else
                append(buf, size, &used, "Connection to the host: %s.", ice_word(ice->peers[0], word, sizeof word));
        } else if (rows == 0) {
            append(buf, size, &used, "Waiting for guests to connect through you...");
        } else {
            int connected = 0;
            for (int i = 0; i < rows; i++) {
                // Two rows with seat_slot 1 and 2, the first in state 4 by path "direct" and the
                // second in state 3, give "Seat 2: connected (direct)" and "Seat 3: connecting".
                // That is 1 of 2 connected, so the closing hint is added.
                connected += ice->peers[i].ice_state == 4;
                if (!append(buf, size, &used, "%sSeat %d: %s", i ? "\n" : "", ice->peers[i].seat_slot + 1,
                            ice_word(ice->peers[i], word, sizeof word)))
                    break;
            }
            if (connected < rows)
                append(buf, size, &used,
                       "\nPlay starts once every seat is connected. A seat that stays on failed can't reach you; "
                       "check its firewall.");
        }
        return 1;
    }
    if (!hr)
        return 0;
    if (hr->mode == 1) {
        const vnet_host_port_report &p = hr->port_status;
        // No endpoint and not done means the port is still being opened. An endpoint is shown as
        // soon as there is one. Done without an endpoint leaves the report's own message as the
        // whole sentence.
        if (!p.done && !p.endpoint[0])
            append(buf, size, &used, "You carry the match. Opening UDP port %u (%s)...", (unsigned)p.port,
                   p.message[0] ? p.message : "starting");
        else if (p.endpoint[0])
            append(buf, size, &used, "You carry the match at %s (%s). Guests who can reach you: %d of %d%s", p.endpoint,
                   p.method, reach, guests,
                   reach < guests ? ". Any guest who cannot sends the match through the lobby server's relay." : ".");
        else
            append(buf, size, &used, "%s", p.message);
        return 1;
    }
    if (hr->mode == 2) {
        const char *target = hr->probe_target[0] ? hr->probe_target : "the host";
        if (hr->probe_running || !hr->last_path_report[0])
            append(buf, size, &used, "The host carries the match. Checking you can reach %s...", target);
        else if (strcmp(hr->last_path_report, "direct") == 0)
            append(buf, size, &used, "The host carries the match; you reach it directly (%s).", target);
        else
            append(buf, size, &used,
                   "The host's port did not answer (%s): the lobby server will relay this match. Retrying.", target);
        return 1;
    }
    return 0;
}

// Chooses the report for nph_relay_text: ICE when it has a mode, otherwise the host relay. LAN
// roles and players outside a lobby get an empty text.
int nph_relay_status(char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    buf[0] = 0;
    if (nph_lan_role() || !vnet_lobby_in_lobby())
        return 0;
    static vnet_host_ice_report ice;
    memset(&ice, 0, sizeof ice);
    if (vnet_lobby_host_ice_status(&ice) && ice.mode != 0)
        return nph_relay_text(&ice, nullptr, 0, 0, buf, size);
    vnet_match_caps caps = vnet_lobby_match_caps();
    // The match is set to relay through ICE but no ICE report is active, so nothing is said rather
    // than a sentence about ports that would not apply.
    if (caps.valid && caps.relay_host && caps.relay_via_ice)
        return 0;
    static vnet_host_relay_report hr;
    memset(&hr, 0, sizeof hr);
    if (!vnet_lobby_host_relay_status(&hr))
        return 0;
    int guests = 0, reach = 0;
    int n = vnet_lobby_member_count();
    for (int i = 0; i < n; i++) {
        vnet_lobby_member m;
        // Four members of whom one hosts and one watches give guests = 2. A guest counts as
        // reached only while its path is "direct" and fresh, so an old reading does not raise the
        // number.
        if (!vnet_lobby_member_get(i, &m) || m.spectator || vnet_lobby_member_is_host(&m))
            continue;
        guests++;
        reach += strcmp(m.path, "direct") == 0 && m.path_fresh;
    }
    return nph_relay_text(nullptr, &hr, guests, reach, buf, size);
}

// ---- self-test driver ----

namespace {

void st_log(const char *role, const char *stage, const VorelLauncherCNetplayCallbacks *cb)
{
    int members = cb->member_count ? cb->member_count(cb->user) : 0;
    int ready = cb->all_ready ? cb->all_ready(cb->user) : 0;
    int in_lobby = cb->in_lobby ? cb->in_lobby(cb->user) : 0;
    const char *error = cb->last_error ? cb->last_error(cb->user) : "";
    fprintf(stderr, "[netplay selftest] role=%s stage=%s members=%d ready=%d in_lobby=%d error=%s\n", role, stage,
            members, ready, in_lobby, error ? error : "");
}

void st_sleep(void) { vnet_os_sleep_micros(10000); }

} // namespace

// Takes one role through an online two-player setup and blocks until launch or failure; one
// deadline covers all stages. Returns 0, or -1 for bad arguments, -2 connect, -3 and -4 handshake,
// -5 create, -6 lobby lost, -7 join, -8 ready, -9 start, -10 waiting for launch, -11 unusable
// launch data.
int32_t vorel_netplay_host_auto_launch(const char *role, const char *player_name, const char *room_name,
                                       int32_t timeout_ms, VorelLauncherCNetplayLaunch *out)
{
    const VorelLauncherCNetplayCallbacks *cb = vorel_netplay_host_callbacks();
    if (!cb || !role || !room_name || !room_name[0] || !out)
        return -1;
    int host = strcmp(role, "host") == 0;
    if (!host && strcmp(role, "guest") != 0)
        return -1;
    // Anything under a second, zero and negative values included, becomes 60 seconds: 500 turns
    // into 60000, while 1000 is kept.
    if (timeout_ms < 1000)
        timeout_ms = 60000;
    uint64_t deadline = nph_now() + (uint64_t)timeout_ms;
    auto expired = [&] { return nph_now() >= deadline; };
    cb->set_player_name(cb->user, player_name && player_name[0] ? player_name : host ? "HostTest" : "GuestTest");
    // Running out of time here is not an error in itself. The code goes on to connect, and a later
    // expiry check reports the timeout.
    while (vnet_account_state() == VNET_ACCOUNT_SIGNING_IN && !expired()) {
        cb->pump(cb->user);
        st_sleep();
    }
    if (cb->connect(cb->user) != 0) {
        st_log(role, "connect_failed", cb);
        return -2;
    }
    while (!vnet_lobby_ready()) {
        cb->pump(cb->user);
        if (!cb->connected(cb->user) && !(cb->connecting && cb->connecting(cb->user))) {
            st_log(role, "handshake_disconnected", cb);
            return -3;
        }
        if (expired()) {
            st_log(role, "welcome_timeout", cb);
            return -4;
        }
        st_sleep();
    }
    st_log(role, "welcome", cb);
    if (host) {
        char bind[64] = "";
        if (cb->create(cb->user, room_name, bind, "", nullptr, 0, 2) != 0) {
            st_log(role, "create_failed", cb);
            return -5;
        }
    } else {
        uint64_t next_list = 0;
        bool joined = false;
        while (!joined) {
            cb->pump(cb->user);
            if (!cb->connected(cb->user)) {
                st_log(role, "lobby_disconnected", cb);
                return -6;
            }
            if (expired()) {
                st_log(role, "join_failed", cb);
                return -7;
            }
            // Asks for a new list every 500 ms but searches the present rows on every pass, about
            // 10 ms apart.
            if (nph_now() >= next_list) {
                cb->request_list(cb->user);
                next_list = nph_now() + 500;
            }
            int n = cb->list_count(cb->user);
            for (int i = 0; i < n && !joined; i++) {
                VorelLauncherCNetplayRoom row;
                if (!cb->list_get(cb->user, i, &row) || strcmp(row.name, room_name) != 0 ||
                    strcmp(row.game, nph_game()) != 0)
                    continue;
                if (cb->join(cb->user, row.id, "", nullptr) != 0) {
                    st_log(role, "join_failed", cb);
                    return -7;
                }
                joined = true;
            }
            st_sleep();
        }
    }
    st_log(role, "in_room", cb);
    bool ready_sent = false, start_sent = false;
    while (!cb->launch_pending(cb->user)) {
        cb->pump(cb->user);
        if (!cb->connected(cb->user)) {
            st_log(role, "lobby_disconnected", cb);
            return -6;
        }
        if (expired()) {
            // The code names the furthest stage reached: -8 when ready was not sent, -9 for a host
            // whose start was not accepted, -10 when only the launch is outstanding.
            st_log(role, ready_sent ? (host && !start_sent ? "start_failed" : "launch_timeout") : "ready_failed", cb);
            return ready_sent ? (host && !start_sent ? -9 : -10) : -8;
        }
        // Both roles wait for a second member before marking themselves ready, and ready_sent
        // keeps it to one request.
        if (!ready_sent && cb->member_count(cb->user) >= 2) {
            if (cb->set_ready(cb->user, 1) != 0) {
                st_log(role, "ready_failed", cb);
                return -8;
            }
            ready_sent = true;
            st_log(role, "ready", cb);
        }
        if (host && ready_sent && !start_sent && cb->all_ready(cb->user)) {
            // A refused start leaves start_sent false, so the host asks again on the next pass.
            if (cb->request_start(cb->user, nullptr) == 0) {
                start_sent = true;
                st_log(role, "start", cb);
            }
        }
        st_sleep();
    }
    memset(out, 0, sizeof *out);
    if (!cb->fill_launch(cb->user, out) || out->valid != 1) {
        st_log(role, "invalid_launch", cb);
        return -11;
    }
    fprintf(stderr, "[netplay selftest] role=%s stage=launch slot=%d session=%u bind=%s peer=%s\n", role,
            out->local_slot, (unsigned)out->session_id, out->bind, out->peer);
    return 0;
}
