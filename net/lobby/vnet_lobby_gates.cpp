// Launch gates: whether a match may start (every seated player ready, with the planned mod
// packages and their files), the start request, handing the launch description over, and the
// ICE agents a launch would hand over (none in a program without an ICE agent).
#include <stdio.h>
#include <string.h>

#include "net/lobby/vnet_lobby_internal.h"
#include "net/lobby/vnet_log_text.h"

namespace {

constexpr uint64_t k_relay_cap_bytes = 5ull * 1024 * 1024;

lobby_ice_handover g_ice;

vnet_lobby_client &C() { return *vnet_lobby_state(); }

// lobby_copy into an optional buffer (null or empty: nothing).
void copy_text(char *out, size_t size, const char *text)
{
    if (out && size)
        lobby_copy(out, size, text);
}

int is_self(const vnet_lobby_member &m) { return C().player_id[0] && strcmp(m.player_id, C().player_id) == 0; }

// Planned packages member i lacks (by id); the first one's index in the plan, or -1.
int missing_packages(int i, int *first)
{
    const vnet_lobby_client &c = C();
    int missing = 0;
    if (first)
        *first = -1;
    for (int p = 0; p < c.caps.mod_plan_count && p < VNET_LOBBY_MAX_PKGS; ++p) {
        int have = 0;
        for (int o = 0; o < c.offered_count[i] && o < VNET_LOBBY_MAX_PKGS && !have; ++o)
            have = strcmp(c.offered[i][o].id, c.caps.mod_plan[p].id) == 0;
        if (!have) {
            if (first && *first < 0)
                *first = p;
            ++missing;
        }
    }
    return missing;
}

int plan_present() { return C().in_room && C().caps.mod_plan_count > 0; }

} // namespace

// ---- ICE hand-over ----

lobby_ice_handover *lobby_ice_state(void) { return &g_ice; }

void ice_launch_discard(void)
{
    for (int i = 0; i < g_ice.seat_count && i < 8; ++i)
        if (g_ice.seats[i].agent)
            vnet_host_ice_destroy_agent(g_ice.seats[i].agent);
    if (g_ice.guest_agent)
        vnet_host_ice_destroy_agent(g_ice.guest_agent);
    memset(&g_ice, 0, sizeof g_ice);
}

int vnet_lobby_ice_take_hub(vnet_lobby_ice_seat *out, int capacity)
{
    if (!g_ice.active || !g_ice.hub) {
        if (!g_ice.error[0])
            copy_text(g_ice.error, sizeof g_ice.error, "no ICE hub handover is pending");
        return -1;
    }
    if (!out || capacity < g_ice.seat_count) {
        snprintf(g_ice.error, sizeof g_ice.error, "output array too small for %d seats", g_ice.seat_count);
        return -1;
    }
    int n = g_ice.seat_count;
    memcpy(out, g_ice.seats, sizeof(vnet_lobby_ice_seat) * (size_t)n);
    memset(&g_ice, 0, sizeof g_ice); // the agents belong to the taker now
    return n;
}

void *vnet_lobby_ice_take_guest_agent(void)
{
    if (!g_ice.active || g_ice.hub || !g_ice.guest_agent) {
        if (!g_ice.error[0])
            copy_text(g_ice.error, sizeof g_ice.error, "no ICE guest handover is pending");
        return nullptr;
    }
    void *agent = g_ice.guest_agent;
    memset(&g_ice, 0, sizeof g_ice);
    return agent;
}

const char *vnet_lobby_ice_launch_error(void) { return g_ice.error; }

void vnet_lobby_ice_discard(void) { ice_launch_discard(); }

// ---- Gates ----

void vnet_lobby_set_launch_blocked(int blocked)
{
    blocked = blocked ? 1 : 0;
    vnet_lobby_prefs &p = *vnet_lobby_prefs_state();
    if (p.launch_blocked == blocked)
        return;
    p.launch_blocked = blocked;
    fprintf(stderr, "vnet_lobby: %s\n",
            blocked ? "no bootable game image; announcing not ready" : "game image ready; announcing ready");
    const vnet_lobby_client &c = C();
    if (lobby_socket_open() && c.in_room && !c.join.local_spectator) {
        lobby_send_set_ready(!blocked);
        if (c.handshake_done)
            lobby_flush_pending();
    }
}

int vnet_lobby_match_blocked_by_unready(char *name, size_t name_size)
{
    const vnet_lobby_client &c = C();
    copy_text(name, name_size, "");
    if (!c.in_room)
        return 0;
    int count = 0;
    for (int i = 0; i < c.member_count; ++i) {
        const vnet_lobby_member &m = c.members[i];
        if (is_self(m) || m.spectator || m.ready)
            continue;
        if (count++ == 0)
            copy_text(name, name_size, m.display_name);
    }
    return count;
}

int vnet_lobby_match_blocked_by_mods(char *name, size_t name_size, char *mod, size_t mod_size)
{
    const vnet_lobby_client &c = C();
    copy_text(name, name_size, "");
    copy_text(mod, mod_size, "");
    if (!plan_present())
        return 0;
    int count = 0;
    for (int i = 0; i < c.member_count && i < VNET_LOBBY_MAX_MEMBERS; ++i) {
        if (is_self(c.members[i]))
            continue;
        int first = -1;
        int n = missing_packages(i, &first);
        if (n > 0 && count == 0) {
            copy_text(name, name_size, c.members[i].display_name);
            if (mod && mod_size)
                snprintf(mod, mod_size, "%s@%s", c.caps.mod_plan[first].id, c.caps.mod_plan[first].ver);
        }
        count += n;
    }
    return count;
}

int vnet_lobby_match_blocked_by_files(char *name, size_t name_size, char *file, size_t file_size)
{
    const vnet_lobby_client &c = C();
    copy_text(name, name_size, "");
    copy_text(file, file_size, "");
    if (!plan_present())
        return 0;
    int count = 0;
    for (int i = 0; i < c.member_count && i < VNET_LOBBY_MAX_MEMBERS; ++i) {
        const vnet_lobby_member &m = c.members[i];
        if (is_self(m) || m.spectator)
            continue;
        char list[1024];
        int n = member_files_missing_count(i, list, sizeof list);
        if (n > 0 && count == 0) {
            copy_text(name, name_size, m.display_name);
            if (file && file_size)
                snprintf(file, file_size, "%.*s", (int)strcspn(list, ";"), list);
        }
        count += n;
    }
    return count;
}

int vnet_lobby_local_missing_mods(void)
{
    const vnet_lobby_client &c = C();
    int i = lobby_member_index(c.player_id);
    if (!plan_present())
        return 0;
    if (i < 0)
        return c.caps.mod_plan_count;
    return missing_packages(i, nullptr);
}

int vnet_lobby_member_mod_readiness(int index, int *missing_pkgs, int *missing_files, char *files, size_t files_size)
{
    const vnet_lobby_client &c = C();
    copy_text(files, files_size, "");
    if (!plan_present() || index < 0 || index >= c.member_count || index >= VNET_LOBBY_MAX_MEMBERS)
        return 0;
    if (missing_pkgs)
        *missing_pkgs = missing_packages(index, nullptr);
    int n = member_files_missing_count(index, files, files_size);
    if (missing_files)
        *missing_files = n;
    return 1;
}

int vnet_lobby_request_start(const vnet_match_caps *caps)
{
    vnet_lobby_client &c = C();
    if (!lobby_socket_open() || !c.in_room || !c.hosting)
        return -1;
    char name[64], what[290];
    if (vnet_lobby_match_blocked_by_mods(name, sizeof name, what, sizeof what) > 0) {
        copy_text(c.join.last_error, sizeof c.join.last_error, "peer_needs_mods");
        fprintf(stderr,
                "vnet_lobby: not starting -- %s does not have %s (and possibly more). They can download it from you in "
                "the lobby.\n",
                name[0] ? vnet_log_sealed(name) : "a player", what[0] ? vnet_log_sealed(what) : "a required mod");
        return -1;
    }
    if (vnet_lobby_match_blocked_by_files(name, sizeof name, what, sizeof what) > 0) {
        copy_text(c.join.last_error, sizeof c.join.last_error, "peer_needs_files");
        fprintf(stderr, "vnet_lobby: not starting -- %s has not selected the files %s needs (and possibly more).\n",
                name[0] ? vnet_log_sealed(name) : "a player", what[0] ? vnet_log_sealed(what) : "a required mod");
        return -1;
    }
    if (vnet_lobby_prefs_state()->launch_blocked) {
        copy_text(c.join.last_error, sizeof c.join.last_error, "local_not_ready");
        fprintf(stderr, "vnet_lobby: not starting -- this peer has no bootable game image.\n");
        return -1;
    }
    if (vnet_lobby_match_blocked_by_unready(name, sizeof name) > 0) {
        copy_text(c.join.last_error, sizeof c.join.last_error, "peer_not_ready");
        fprintf(stderr, "vnet_lobby: not starting -- %s is not ready (no game image selected, or still settling).\n",
                name[0] ? vnet_log_sealed(name) : "a player");
        return -1;
    }
    static char msg[5120];
    lj_writer w{msg, sizeof msg, 0, 1};
    lj_put(&w, "{\"op\":\"start\"");
    if (caps && caps->valid) {
        c.caps = *caps;
        c.caps.relay_via_ice = caps->relay_host && vnet_lobby_prefs_state()->relay_via_ice && vnet_host_ice_available();
        static char object[4608];
        if (lobby_write_match_caps(caps, object, sizeof object) > 0) {
            lj_put(&w, ",\"match_caps\":");
            lj_put(&w, object);
        } else {
            fprintf(stderr, "vnet_lobby: match caps would not serialise for `start` -- sending it without them\n");
        }
    }
    lj_put(&w, "}");
    if (!w.ok)
        return -1;
    lobby_send_and_flush(msg);
    return 0;
}

int vnet_lobby_try_fill_launch(vnet_lobby_join_record *out)
{
    const vnet_lobby_client &c = C();
    if (!out || !c.launch_pending || !c.join.bind_endpoint[0])
        return 0;
    // A guest needs somewhere to send. (The host is told by the hosting flag, not by slot 0:
    // after a seat swap the host sits elsewhere.)
    if (!c.hosting && !c.join.peer_endpoint[0] && !c.join.ice_hub && !c.join.ice_named)
        return 0;
    *out = c.join;
    return 1;
}

int vnet_lobby_need_mods_count(void) { return C().need_mods_count; }

const vnet_mod_pkg *vnet_lobby_need_mods_get(int index)
{
    if (index < 0 || index >= C().need_mods_count)
        return nullptr;
    return &C().need_mods[index];
}

int vnet_lobby_need_mods_can_transfer(void) { return C().need_mods_can_transfer; }

int vnet_lobby_mod_relay_size_allows(const char *path, uint64_t size, const char *name, char *buf, size_t buf_size)
{
    copy_text(buf, buf_size, "");
    if (!path || strcmp(path, "relay") != 0 || size <= k_relay_cap_bytes)
        return 1;
    if (buf && buf_size)
        snprintf(buf, buf_size,
                 "%s is %.1f MB. This connection could not find a direct route between the two of you, so the file "
                 "would have to go through the relay server, which is capped at %u MB. Download the mod from its "
                 "original source instead.",
                 name && name[0] ? name : "that mod", (double)size / 1048576.0, 5u);
    return 0;
}
