// The netplay host's launch record (slot fill_launch), the default match caps it publishes,
// the session slot plan and the mod-set checks before a launch.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "netplay/vorel_netplay_host_internal.h"

namespace {

// Turns agreed match settings into the record a session starts from, and builds the settings a
// host publishes beforehand. nph_fill_launch picks the LAN or the online path; both test the
// room's variant and mods before they touch the record. The online path then sizes the table,
// collects the seated members and has the slot planner number them. Preferences, hooks and the
// last logged refusal live in the shared g_nph, and a zero return means there is no launch to
// read.
const vorel_netplay_host_config &C = g_nph.cfg;

// Logs a refusal once per session id.
void refuse(int session, const char *why)
{
    // The stored value is the id plus one in 64 bits, so session 0 is kept as 1 and a zero field
    // matches no session.
    if (g_nph.refusal_logged_session == (int64_t)(uint32_t)session + 1)
        return;
    g_nph.refusal_logged_session = (int64_t)(uint32_t)session + 1;
    fprintf(stderr, "netplay: refusing to launch session %u - %s\n", (unsigned)session, why);
}

// Drops the pending launch besides reporting the reason; the constant 0 lets fill_online return
// this call directly as its failure.
int refuse_clear(int session, const char *why, const char *code)
{
    refuse(session, why);
    nph_set_error(code);
    vnet_lobby_clear_launch_pending();
    return 0;
}

int fill_lan(VorelLauncherCNetplayLaunch *out)
{
    nph_mod_set_sync();
    if (!nph_room_mods_ready())
        return 0;
    // A refusal here leaves out untouched and the stored LAN launch in place.
    if (!nph_variant_known(g_nph.lan_launch.session_variant)) {
        nph_set_error("unsupported_session_variant");
        return 0;
    }
    *out = g_nph.lan_launch;
    out->seats = 2;
    out->players = 2;
    out->server_relay = 0;
    return 1;
}

int fill_online(VorelLauncherCNetplayLaunch *out)
{
    vnet_lobby_join_record info;
    if (!vnet_lobby_try_fill_launch(&info))
        return 0;
    vnet_match_caps caps = vnet_lobby_match_caps();
    if (!caps.valid)
        return 0;
    int session = info.session_id;
    if (!nph_variant_known(caps.session_variant))
        return refuse_clear(session, "the host selected a connection type this build cannot run",
                            "unsupported_session_variant");
    // Either a plan or a mod set is enough to refuse, since without mod operations neither can be
    // checked.
    if (!g_nph.mods && (caps.mod_plan_count > 0 || caps.mod_set[0]))
        return refuse_clear(session, "the host requires mods and this build has no mod support", "mods_unsupported");
    nph_mod_set_sync();
    if (!nph_room_mods_ready())
        return refuse_clear(session, "the host's mod configuration could not be matched", "mod_set_mismatch");

    // The checks above leave out as it was. Refusals below can leave it partly filled, so the
    // return value decides whether it may be read.
    memset(out, 0, sizeof *out);
    out->valid = 1;
    out->session_id = session;
    out->local_slot = info.local_slot;
    out->input_player = C.input_player;
    out->input_delay = nph_clamp_delay(caps.input_delay);
    out->input_prediction = nph_norm_prediction(caps.input_prediction);
    out->rollback = caps.rollback ? 1 : 0;
    out->force_turn = caps.force_turn ? 1 : 0;
    out->session_variant = caps.session_variant;
    out->server_relay = info.server_relay ? 1 : 0;
    out->host_transport = info.host_relay ? 1 : 0;
    out->host_relay_ice = info.ice_hub ? 1 : 0;
    out->spectator = info.local_spectator ? 1 : 0;
    out->host_spectates = info.host_spectates ? 1 : 0;

    // The first size above 1 wins: the join record, the remembered room size, then 2. With
    // max_slots 0, last_room_size 6 and a limit of 4, seats becomes 4.
    int seats = info.max_slots > 1 ? info.max_slots : g_nph.last_room_size > 1 ? g_nph.last_room_size : 2;
    int limit = nph_online_limit();
    if (seats > limit)
        seats = limit;
    int players = info.player_count > 0 ? info.player_count : seats;
    int is_host = vnet_lobby_is_host();
    // A watching host adds a seat after the limit was applied, so 4 seats become 5. On the host's
    // own machine the spectator flag is dropped and slot 0 taken, so the code below handles it as
    // a seated peer.
    if (out->host_spectates) {
        if (C.seats_are_slots == 1)
            return refuse_clear(session, "the host is in the gallery and this engine maps session slots to seats",
                                "host_spectates_unsupported");
        seats++;
        if (is_host) {
            out->local_slot = 0;
            out->spectator = 0;
        }
    }
    if (out->spectator && !is_host) {
        out->spectator_slot = vnet_lobby_local_wire_slot();
        if (out->spectator_slot < 1) {
            fprintf(stderr,
                    "netplay: refusing to launch as a spectator - the host published no spectator relay slot "
                    "(lobby seat %d)\n",
                    info.local_slot);
            return 0;
        }
    }
    int collected[8];
    int count = 0;
    int host_seat = -1;
    // Starts from the record's slot; a member row with this player's id replaces it below. A
    // spectator keeps -1, which equals no seat.
    int local_seat = out->spectator ? -1 : info.local_slot;
    const char *host_id = vnet_lobby_host_player_id();
    const char *me = vnet_lobby_player_id();
    int members = vnet_lobby_member_count();
    for (int i = 0; i < members; i++) {
        vnet_lobby_member m;
        // Spectators are skipped before the id tests, so a host listed as one leaves host_seat at
        // -1, and the compact plan then holds -1 in entry 0.
        if (!vnet_lobby_member_get(i, &m) || m.spectator || m.slot < 0 || m.slot > 7)
            continue;
        if (count < 8)
            collected[count++] = m.slot;
        if (host_id && host_id[0] && strcmp(m.player_id, host_id) == 0)
            host_seat = m.slot;
        if (!out->spectator && me && me[0] && strcmp(m.player_id, me) == 0)
            local_seat = m.slot;
    }
    vorel_netplay_slot_plan plan;
    vorel_netplay_plan_session_slots(collected, count, host_seat, local_seat,
                                     is_host && out->local_slot >= 0 && !out->spectator, C.seats_are_slots, &plan);
    if (!out->spectator) {
        if (plan.local_slot < 0)
            return refuse_clear(session, "this peer is not in the start's seat table", "not_in_seat_table");
        out->local_slot = plan.local_slot;
    }
    // When seats are slots, gaps count: players in seats 0 and 3 give plan.count 4, so players is
    // at least 4. The compact plan has no gaps and its count is taken as it is.
    players = C.seats_are_slots == 1 ? (players > plan.count ? players : plan.count) : plan.count;
    if (seats < players)
        seats = players;
    out->seats = seats;
    out->players = players;
    out->seat_map_valid = 1;
    for (int i = 0; i < 8; i++)
        out->seat_map[i] = plan.seats[i];
    // The planner can fill nine entries: the host's, plus eight distinct seats when the host's
    // seat is not among them.
    out->seat_map_extra = plan.seats[8];
    out->occupied_mask = plan.mask;
    nph_copy(out->bind, sizeof out->bind, info.bind_endpoint);
    nph_copy(out->peer, sizeof out->peer, info.peer_endpoint);
    // Runs last, so the hook gets the finished record and can still change its fields.
    if (C.adjust_launch)
        C.adjust_launch(C.user, &caps, out);
    return 1;
}

} // namespace

// With seats_are_slots 1 each seat keeps its number. Otherwise the host is slot 0 and the others
// follow in ascending seat order, so the order of the input does not matter. Seats 5, 0, 3 with
// host 3 and a non-host local seat 5 give entries 3, 0, 5, local_slot 2, count 3 and mask 7.
void vorel_netplay_plan_session_slots(const int32_t *seats, int32_t count, int32_t host_seat, int32_t local_seat,
                                      int32_t local_is_host, int32_t seats_are_slots, vorel_netplay_slot_plan *out)
{
    if (!out)
        return;
    out->local_slot = -1;
    out->count = 0;
    out->mask = 0;
    for (int i = 0; i < 9; i++)
        out->seats[i] = -1;
    int distinct[8];
    int n = 0;
    for (int i = 0; seats && i < count && n < 8; i++) {
        int s = seats[i];
        if (s < 0 || s > 7)
            continue;
        bool seen = false;
        for (int j = 0; j < n; j++)
            seen = seen || distinct[j] == s;
        if (!seen)
            distinct[n++] = s;
    }
    for (int i = 1; i < n; i++) // insertion sort, at most eight
        for (int j = i; j > 0 && distinct[j - 1] > distinct[j]; j--) {
            int t = distinct[j];
            distinct[j] = distinct[j - 1];
            distinct[j - 1] = t;
        }
    if (seats_are_slots == 1) {
        int highest = -1;
        for (int i = 0; i < n; i++) {
            out->seats[distinct[i]] = distinct[i];
            // Seats 0, 3 and 5 set bits 1, 8 and 32, so the mask is 41, while the count is 6.
            out->mask |= 1 << distinct[i];
            if (distinct[i] > highest)
                highest = distinct[i];
        }
        out->count = highest + 1;
        out->local_slot = local_seat;
    } else {
        out->seats[0] = host_seat;
        out->count = 1;
        if (local_is_host)
            out->local_slot = 0;
        for (int i = 0; i < n; i++) {
            if (distinct[i] == host_seat)
                continue;
            int slot = out->count++;
            out->seats[slot] = distinct[i];
            if (distinct[i] == local_seat && !local_is_host)
                out->local_slot = slot;
        }
        out->mask = n == 0 ? 1 : (1 << out->count) - 1;
    }
    // Raised after the mask was made, so a lone host in seat 0 has count 2 but mask 1.
    if (out->count < 2)
        out->count = 2;
}

void nph_default_caps(vnet_match_caps *caps, const void *arg)
{
    memset(caps, 0, sizeof *caps);
    caps->valid = 1;
    caps->rollback = g_nph.pref_rollback;
    caps->session_variant = g_nph.session_variant;
    caps->input_delay = nph_clamp_delay(g_nph.pref_delay);
    caps->input_prediction = nph_norm_prediction(g_nph.pref_prediction);
    // The hook may change what was set above, so both clamped values are clamped again afterwards.
    if (C.fill_caps) {
        C.fill_caps(C.user, arg, caps);
        caps->input_delay = nph_clamp_delay(caps->input_delay);
        caps->input_prediction = nph_norm_prediction(caps->input_prediction);
    }
    // Written after the hook, so the player's relay and TURN choices replace whatever it stored.
    caps->force_turn = g_nph.pref_force_turn;
    caps->force_input_relay = g_nph.pref_force_relay;
    caps->relay_host = vnet_lobby_relay_host_pref();
    caps->relay_via_ice = vnet_lobby_relay_via_ice();
    const vorel_netplay_mod_ops *m = g_nph.mods;
    if (!m) {
        fprintf(stderr, "netplay: publishing mod plan (none) - this build has no mod support\n");
        return;
    }
    nph_copy(caps->mod_cosmetic_allow, sizeof caps->mod_cosmetic_allow, C.cosmetic_allow ? C.cosmetic_allow : "");
    if (m->set_cosmetic_allow)
        m->set_cosmetic_allow(m->user, caps->mod_cosmetic_allow);
    int n = m->plan_rows ? m->plan_rows(m->user, caps->mod_plan, VNET_LOBBY_MAX_PKGS) : 0;
    // The count is bounded to the array, and a negative result from plan_rows counts as no
    // packages.
    caps->mod_plan_count = n > 0 ? (n > VNET_LOBBY_MAX_PKGS ? VNET_LOBBY_MAX_PKGS : n) : 0;
    if (m->effective_set) {
        char text[1024] = {0};
        int len = m->effective_set(m->user, text, (int)sizeof text);
        if (len >= 1 && len <= 1023 && strcmp(text, "(none)\n") != 0) {
            char wire[1024];
            nph_wire_join(text, wire, sizeof wire);
            // A set over 511 characters is left out whole, because a cut one would name the wrong
            // mods.
            if (strlen(wire) > 511)
                fprintf(stderr, "netplay: mod set too long to publish; guests will be asked to match it at launch "
                                "instead\n");
            else
                nph_copy(caps->mod_set, sizeof caps->mod_set, wire);
        }
    }
    if (caps->mod_plan_count == 0) {
        fprintf(stderr, "netplay: publishing mod plan (none) - vanilla match\n");
        return;
    }
    fprintf(stderr,
            "netplay: publishing mod plan (%d package(s)) - peers may join without these, but the match will not "
            "start until they have them\n",
            caps->mod_plan_count);
    for (int i = 0; i < caps->mod_plan_count; i++)
        fprintf(stderr, "netplay:   requires %s@%s [%s]\n", caps->mod_plan[i].id, caps->mod_plan[i].ver,
                caps->mod_plan[i].f);
}

// A room without caps or without a mod set counts as ready. Otherwise the wire text must convert
// to lines and check_set must return 0 for them.
int nph_room_mods_ready(void)
{
    static vnet_match_caps caps;
    if (!nph_room_caps(&caps) || !caps.mod_set[0])
        return 1;
    const vorel_netplay_mod_ops *m = g_nph.mods;
    if (!m || !m->check_set) {
        nph_set_error("mods_unsupported");
        return 0;
    }
    char lines[1024];
    char reason[160] = {0};
    if (vorel_netplay_mod_set_from_wire(caps.mod_set, lines, sizeof lines) >= 0 &&
        m->check_set(m->user, lines, reason, (int)sizeof reason) == 0)
        return 1;
    nph_set_error("mod_set_mismatch");
    return 0;
}

int nph_fill_launch(VorelLauncherCNetplayLaunch *out)
{
    if (!out)
        return 0;
    int ok = g_nph.lan_launch.valid == 1 ? fill_lan(out) : fill_online(out);
    if (!ok)
        return 0;
    // The game's hook has the final say on both paths, after the record is complete.
    if (C.approve_launch)
        return C.approve_launch(C.user, out) ? 1 : 0;
    return 1;
}
