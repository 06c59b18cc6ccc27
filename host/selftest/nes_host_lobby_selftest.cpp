// The scripted lobby self-test (see host/selftest/nes_host_lobby_selftest.h).
#include "host/selftest/nes_host_lobby_selftest.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/launcher_api.h"
#include "net/link/vnet_host_ice.h"
#include "net/lobby/vnet_lobby_client.h"
#include "net/link/vnet_platform.h"
#include "netplay/nes_host_lobby.h"
#include "netplay/vorel_netplay_host.h"
#include "platform/pl_os.h"

namespace {

// It starts at 0, so the first pass of the first wait logs at once. It lives outside the room
// function, so the pacing carries on from one round to the next.
uint64_t s_next_status; // when the next waiting line is logged (monotonic ms)

// Copies at most cap - 1 bytes and always ends the text: with cap 4, "abcdef" becomes "abc". A
// null src gives an empty string. cap must be at least 1, since cap - 1 would wrap at 0.
void copy(char *dst, size_t cap, const char *src)
{
    size_t n = src ? strnlen(src, cap - 1) : 0;
    memmove(dst, src ? src : "", n);
    dst[n] = 0;
}

// A variable that is set but empty counts as not set.
int env_text(const char *name, char *out, size_t size) { return pl_os_env(name, out, size) && out[0]; }

// The whole text must be a decimal number: "12" gives 12, while "12x" gives the fallback, because
// the parse stops before the end of the string.
int env_int(const char *name, int fallback)
{
    char v[32];
    if (!env_text(name, v, sizeof v))
        return fallback;
    char *end = nullptr;
    long x = strtol(v, &end, 10);
    return end && *end == 0 ? (int)x : fallback;
}

// Only presence counts, not the value, so setting a switch to "0" turns it on as well.
int env_set(const char *name)
{
    char v[8];
    return env_text(name, v, sizeof v);
}

} // namespace

// Returns 1 for the host, 2 for the guest and 0 when the test is off. An unknown role word also
// gives 0.
int nes_host_lobby_selftest_role(void)
{
    char v[16];
    if (!env_text("NES_LOBBY_SELFTEST", v, sizeof v))
        return 0;
    if (strcmp(v, "host") == 0)
        return 1;
    return strcmp(v, "guest") == 0 ? 2 : 0;
}

namespace {

// The value is widened before the multiplication. ms must not be negative, as it would turn into
// an enormous unsigned wait.
void st_sleep(int ms) { vnet_os_sleep_micros((uint64_t)ms * 1000); }

// Returns the seated players and puts the watchers in *spectators: three members with one
// spectator give 2 and 1. On a LAN every member counts as a player. A member whose record cannot
// be read is left out of both counts.
int st_players(const VorelLauncherCNetplayCallbacks *cb, int lan, int *spectators)
{
    *spectators = 0;
    if (lan)
        return cb->member_count(cb->user);
    int players = 0;
    int n = cb->member_count(cb->user);
    for (int i = 0; i < n; i++) {
        VorelLauncherCNetplayMember m{};
        if (!cb->member_get(cb->user, i, &m))
            continue;
        if (m.spectator)
            (*spectators)++;
        else
            players++;
    }
    return players;
}

} // namespace

// Takes one side of the test from its settings to a launch. Round 1 opens or enters the room;
// later rounds skip that and go straight to the waiting loop, so they rely on the room still being
// held. Returns 0 with cfg filled, or a negative number that tells which step failed.
int nes_host_lobby_selftest_room(int round, nes_netplay_config *cfg)
{
    int role = nes_host_lobby_selftest_role();
    const VorelLauncherCNetplayCallbacks *cb = vorel_netplay_host_callbacks();
    if (!role || !cb)
        return -1;
    const bool host = role == 1;
    const char *who = host ? "host" : "guest";
    char room[64] = "nes-selftest", name[64], password[64] = "", guest_bind[64] = "", url[256] = "";
    env_text("NES_LOBBY_SELFTEST_LOBBY", room, sizeof room);
    if (!room[0])
        copy(room, sizeof room, "nes-selftest");
    if (!env_text("NES_LOBBY_SELFTEST_NAME", name, sizeof name))
        copy(name, sizeof name, host ? "HostTest" : "GuestTest");
    env_text("NES_LOBBY_SELFTEST_PASSWORD", password, sizeof password);
    env_text("NES_LOBBY_SELFTEST_GUEST_BIND", guest_bind, sizeof guest_bind);
    int seats = env_int("NES_LOBBY_SELFTEST_SEATS", 2);
    int expect_spectators = env_int("NES_LOBBY_SELFTEST_EXPECT_SPECTATORS", 0);
    int settle = env_int("NES_LOBBY_SELFTEST_SETTLE_MS", 0);
    // Kept within 0 to 10000 ms: -5 becomes 0 and 15000 becomes 10000. The lower bound also keeps
    // a negative value away from st_sleep.
    settle = settle < 0 ? 0 : settle > 10000 ? 10000 : settle;
    const bool spectate = env_set("NES_LOBBY_SELFTEST_SPECTATE");
    // The environment decides only in round 1. Later rounds ask the host module which kind of room
    // it is actually in.
    const bool lan = round == 1 ? env_set("NES_LOBBY_SELFTEST_LAN") : vorel_netplay_host_in_lan() != 0;
    int port = env_int("NES_LOBBY_SELFTEST_LAN_PORT", 17790);
    // Every wait of a round is bounded (default two minutes).
    const uint64_t deadline = vnet_os_monotonic_ms() + (uint64_t)env_int("NES_LOBBY_SELFTEST_TIMEOUT_MS", 120000);

    if (round == 1 && lan) {
        cb->set_player_name(cb->user, name);
        if (host) {
            char bind[64];
            // The room listens on loopback only, so both sides of a LAN run must be on one
            // machine.
            snprintf(bind, sizeof bind, "127.0.0.1:%d", port);
            int rc = cb->create(cb->user, room, bind, password, nullptr, 1, 2);
            fprintf(stderr, "[lobby-selftest] %s round=1 lan %s rc=%d\n", "host", "create", rc);
            if (rc != 0)
                return -5;
        } else {
            char bind[64], id[80];
            // The guest binds the next port up, 17791 by default, because the host already holds
            // 17790 on the same machine.
            snprintf(bind, sizeof bind, "0.0.0.0:%d", port + 1);
            snprintf(id, sizeof id, "lan:127.0.0.1:%d", port);
            if (env_set("NES_LOBBY_SELFTEST_BAD_JOIN")) {
                // An id without an address has to be refused with a negative result and must not
                // leave the guest in a room.
                int rc = cb->join(cb->user, "lan:", "", bind);
                int in_lobby = cb->in_lobby(cb->user);
                fprintf(stderr, "[lobby-selftest] malformed direct join rc=%d in_lobby=%d\n", rc, in_lobby);
                if (rc >= 0 || in_lobby)
                    return -13;
                // The refusal was expected, so its error is removed before the real join and
                // cannot be mistaken for a later one.
                cb->clear_last_error(cb->user);
            }
            // The two processes start in no fixed order, so the guest keeps trying until the
            // host's room answers. The deadline is tested after a failed try, so at least one join
            // is made.
            while (cb->join(cb->user, id, password, bind) != 0) {
                if (vnet_os_monotonic_ms() >= deadline) {
                    fprintf(stderr, "[lobby-selftest] guest round=1 lan join timed out\n");
                    return -7;
                }
                st_sleep(250);
            }
            fprintf(stderr, "[lobby-selftest] %s round=1 lan %s rc=%d\n", "guest", "join", 0);
        }
    } else if (round == 1) {
        cb->set_player_name(cb->user, name);
        if (url[0] || env_text("VNET_LOBBY_URL", url, sizeof url))
            cb->set_url(cb->user, url);
        int rc = cb->connect(cb->user);
        if (rc != 0 && strcmp(cb->last_error(cb->user), "login_required") == 0) {
            // Sign in first (the server's consent page opens in the browser), then connect again.
            fprintf(stderr, "[lobby-selftest] %s connect refused: login_required; signing in\n", who);
            cb->pump(cb->user); // hands the lobby address to the account module
            if (cb->account_login_begin(cb->user) == 0) {
                // State 1 keeps the loop going, and pumping lets the sign-in move on. Whether the
                // wait ends by a new state or by the deadline, connect is tried once more and its
                // result decides.
                while (cb->account_state(cb->user) == 1 && vnet_os_monotonic_ms() < deadline) {
                    cb->pump(cb->user);
                    st_sleep(10);
                }
            }
            fprintf(stderr, "[lobby-selftest] %s account state=%d\n", who, cb->account_state(cb->user));
            rc = cb->connect(cb->user);
        }
        if (rc != 0) {
            fprintf(stderr, "[lobby-selftest] connect failed\n");
            return -2;
        }
        // A successful connect is not enough: the loop goes on until the lobby has given this
        // player an id.
        for (;;) {
            cb->pump(cb->user);
            const char *id = vnet_lobby_player_id();
            if (id && id[0])
                break;
            // A connection still being set up is not lost. The connecting callback is optional;
            // without it, anything but connected counts as lost.
            bool lost = !cb->connected(cb->user) && !(cb->connecting && cb->connecting(cb->user));
            if (lost || vnet_os_monotonic_ms() >= deadline) {
                fprintf(stderr, "[lobby-selftest] disconnected before identity: %s\n", cb->last_error(cb->user));
                return -3;
            }
            st_sleep(10);
        }
        // Only the host acts here. The guest finds the room by name in the loop below.
        if (host) {
            if (env_set("NES_LOBBY_SELFTEST_ALLOW_SPECTATORS"))
                cb->allow_spectators_set(cb->user, 1);
            char bind[64] = "0.0.0.0:7777";
            if (cb->create(cb->user, room, bind, password, nullptr, 0, seats) != 0) {
                fprintf(stderr, "[lobby-selftest] create failed\n");
                return -5;
            }
        }
    }

    // These flags belong to one round, so each side announces itself ready again for every match.
    bool ready_sent = false, start_requested = false, settled = false, spectating = false;
    uint64_t next_list = 0, next_move = 0;
    // Each pass pumps the lobby, then looks at errors, time, membership, readiness and start, in
    // that order. A pending launch is the only way out that leads to success.
    for (;;) {
        cb->pump(cb->user);
        const char *err = cb->last_error(cb->user);
        // Waiting longer is pointless after this error, so the round ends now and not at the
        // deadline.
        if (err && strcmp(err, "ice_not_connected") == 0)
            return -15;
        uint64_t now = vnet_os_monotonic_ms();
        if (now >= deadline) {
            fprintf(stderr, "[lobby-selftest] %s round=%d timed out waiting for the launch\n", who, round);
            return -10;
        }
        int in_lobby = cb->in_lobby(cb->user);
        // Online guests only get here while outside the room. The list is asked for at most every
        // 400 ms, and a room not yet listed is looked for again next time.
        if (!host && !in_lobby && now >= next_list) {
            next_list = now + 400;
            cb->request_list(cb->user);
            int n = cb->list_count(cb->user);
            for (int i = 0; i < n; i++) {
                VorelLauncherCNetplayRoom row{};
                if (!cb->list_get(cb->user, i, &row) || strcmp(row.name, room) != 0)
                    continue;
                if (cb->join(cb->user, row.id, password, guest_bind) == 0) {
                    fprintf(stderr, "[lobby-selftest] guest joined %s\n", row.id);
                    // Set by hand so that the rest of this pass already treats the guest as a
                    // member.
                    in_lobby = 1;
                }
                // Only the first room with the wanted name is tried, even if joining it fails; the
                // next try comes with the next list.
                break;
            }
        }
        int spectators = 0;
        int players = in_lobby ? st_players(cb, lan, &spectators) : 0;
        if (in_lobby && spectate) {
            // The move is repeated every 500 ms until the lobby reports the seat as a spectator's.
            // A spectator takes this branch on each pass and so never sends ready.
            if (!cb->local_is_spectator(cb->user) && now >= next_move) {
                next_move = now + 500;
                vnet_lobby_seat_move_self(vnet_lobby_spectator_slot(0));
            }
            // A guest is ready as soon as it is in, but the host holds back until the seats are
            // filled. With 2 seats, a host alone counts 1 player and waits.
            spectating = cb->local_is_spectator(cb->user) != 0;
        } else if (in_lobby && !ready_sent && (!host || players >= seats)) {
            cb->set_ready(cb->user, 1);
            ready_sent = true;
        }
        bool ice_ok = true;
        if (!lan) {
            vnet_match_caps caps = vnet_lobby_match_caps();
            // ICE matters only if the host relays and does so over ICE. In all other cases ice_ok
            // stays true and does not hold up the start.
            if (caps.valid && caps.relay_host && caps.relay_via_ice) {
                if (!vnet_host_ice_available())
                    return -14;
                vnet_host_ice_report report{};
                // At least one row is required, since an empty report would otherwise pass the
                // loop below unchecked. The loop is also bounded by VNET_HOST_ICE_PEERS, so a
                // larger row count cannot read past the array.
                ice_ok = vnet_lobby_host_ice_status(&report) && report.peer_rows > 0;
                for (int i = 0; ice_ok && i < report.peer_rows && i < VNET_HOST_ICE_PEERS; i++)
                    ice_ok = report.peers[i].ice_state == 4;
            }
        }
        if (host && ready_sent && ice_ok && !start_requested && players >= seats && spectators >= expect_spectators &&
            cb->all_ready(cb->user)) {
            // The pause comes once per round, before the first start request; repeated requests go
            // out without it.
            if (!settled && settle > 0)
                st_sleep(settle);
            settled = true;
            int rc = cb->request_start(cb->user, nullptr);
            fprintf(stderr, "[lobby-selftest] host round=%d start=%d members=%d\n", round, rc,
                    cb->member_count(cb->user));
            // A refused request leaves the flag false, so the next pass that meets the conditions
            // asks again.
            start_requested = rc == 0;
            const char *e = cb->last_error(cb->user);
            // A missing relay is treated as passing: the error is cleared and the request
            // reopened, even if the call itself returned 0.
            if (e && strcmp(e, "relay_unavailable") == 0) {
                cb->clear_last_error(cb->user);
                start_requested = false;
            }
        }
        // One status line at most every two seconds, although the loop turns about every 10 ms.
        if (now >= s_next_status) {
            s_next_status = now + 2000;
            const char *e = cb->last_error(cb->user);
            fprintf(stderr,
                    "[lobby-selftest] %s round=%d in_lobby=%d members=%d players=%d spectators=%d local_ready=%d "
                    "all_ready=%d ready_sent=%d last_error=%s\n",
                    who, round, in_lobby, cb->member_count(cb->user), players, spectators, cb->local_ready(cb->user),
                    cb->all_ready(cb->user), ready_sent || spectating ? 1 : 0, e ? e : "");
        }
        if (cb->launch_pending(cb->user))
            break;
        st_sleep(10);
    }
    VorelLauncherCNetplayLaunch launch{};
    int filled = cb->fill_launch(cb->user, &launch);
    // Logged before the result is checked, so a failed fill shows up in the log too.
    fprintf(stderr,
            "[lobby-selftest] %s round=%d fill_launch=%d slot=%d players=%d session=%u relay=%d bind=%s peer=%s\n", who,
            round, filled, launch.local_slot, launch.players, (unsigned)launch.session_id, launch.server_relay,
            launch.bind, launch.peer);
    if (!filled)
        return -11;
    // Without this the next round would see the old launch still pending and leave its loop at
    // once. It comes after fill_launch, which reads that launch.
    cb->clear_launch_pending(cb->user);
    if (launch.valid == 0 || !cfg)
        return -12;
    nes_host_lobby_config_from_launch(&launch, cfg);
    return 0;
}

// Pumps for about 200 ms first (20 passes of 10 ms), so that lobby messages held up during the
// match are handled before the room state is printed.
void nes_host_lobby_selftest_report(int round)
{
    const VorelLauncherCNetplayCallbacks *cb = vorel_netplay_host_callbacks();
    if (!cb)
        return;
    for (int i = 0; i < 20; i++) {
        cb->pump(cb->user);
        st_sleep(10);
    }
    const char *e = cb->last_error(cb->user);
    fprintf(
        stderr,
        "[lobby-selftest] %s after match %d back in the room: in_lobby=%d is_host=%d members=%d last_error=\"%s\"\n",
        nes_host_lobby_selftest_role() == 1 ? "host" : "guest", round, cb->in_lobby(cb->user), cb->is_host(cb->user),
        cb->member_count(cb->user), e ? e : "");
}

// Keeps the lobby served for the given time, so the other side can finish its own exchange. Zero
// or a negative time returns without a single pump.
void nes_host_lobby_selftest_linger(int milliseconds)
{
    const VorelLauncherCNetplayCallbacks *cb = vorel_netplay_host_callbacks();
    if (!cb)
        return;
    uint64_t end = vnet_os_monotonic_ms() + (uint64_t)(milliseconds > 0 ? milliseconds : 0);
    while (vnet_os_monotonic_ms() < end) {
        cb->pump(cb->user);
        st_sleep(10);
    }
}
