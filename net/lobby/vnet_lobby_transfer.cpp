// Mod transfer between players: a guest that lacks a planned package asks the host for it
// (signal 110); the host packs it through the export hook and sends a description and the
// package over a direct blob channel (the vnet_ice_xfer interface, signalled through the
// lobby with types 121 to 126); the guest checks length and SHA-256 and hands the bytes to
// the install hook. The program carries no ICE agent, so the channel never opens and every
// transfer ends with "could not open a direct connection"; the protocol binds whatever
// channel stands behind the interface.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/link/vnet_ice_xfer.h"
#include "net/lobby/vnet_lobby_internal.h"
#include "net/lobby/vnet_log_text.h"
#include "net/link/vnet_sig_hold.h"
#include "net/link/vnet_stun.h"
#include "platform/pl_digest.h"

namespace {

// Age at which signals held for a player without an open channel are discarded.
constexpr uint64_t k_hold_ms = 30000;
// Counted from the moment the link first came up, not from the last byte received.
constexpr uint64_t k_stall_ms = 180000;
// Time from opening the channel within which the link must first come up.
constexpr uint64_t k_route_ms = 45000;
// How long the sender waits, once linked, for the channel to name its path.
constexpr uint64_t k_path_wait_ms = 2000;
constexpr uint64_t k_relay_cap_bytes = 5ull * 1024 * 1024;

// There is one such state, so one transfer runs at a time, in either direction. in_flight marks it
// as active. Hooks, progress, failure and path outlive a transfer; reset_transfer clears the rest.
// blob belongs to the exporter and goes back through free_fn.
struct xfer_state {
    vnet_ice_xfer *channel;
    int in_flight;
    int sending; // 1 on the host that sends, 0 on the guest that asks
    char peer[40];
    char id[96];
    char ver[32];
    char want_sha[65]; // from the description; empty until it arrived
    uint32_t want_len;
    int progress;   // 0..100, -1 unknown, -2 failed
    int link_state; // -1 unknown
    uint64_t open_ms, link_up_ms;
    uint8_t *blob; // the outgoing package as export made it
    size_t blob_len;
    char header[512];
    int queued;
    char failure[256];
    char path[32];
    vnet_sig_hold hold;
    vnet_lobby_mod_export_fn export_fn;
    vnet_lobby_mod_free_fn free_fn;
    vnet_lobby_mod_install_fn install_fn;
    void *context;
};

// Zero would read as a real percentage or link state, so both start at -1. The first pump then
// logs whatever state it finds.
xfer_state g_x = [] {
    xfer_state x{};
    x.progress = -1;
    x.link_state = -1;
    return x;
}();

vnet_lobby_client &C() { return *vnet_lobby_state(); }

// The buffer came from the export hook, so the matching hook must free it and not free(). Clearing
// the pointer makes a second call do nothing.
void release_blob()
{
    if (g_x.blob && g_x.free_fn)
        g_x.free_fn(g_x.blob);
    g_x.blob = nullptr;
    g_x.blob_len = 0;
}

// Ends the transfer without a failure: channel closed, state cleared, held signals dropped.
void reset_transfer()
{
    // Passed by address, because the pump takes a null channel afterwards as the sign that the
    // transfer has ended. progress and failure are not touched here; callers set them before the
    // reset.
    vnet_ice_xfer_close(&g_x.channel);
    g_x.peer[0] = '\0';
    g_x.in_flight = 0;
    g_x.sending = 0;
    g_x.id[0] = '\0';
    g_x.ver[0] = '\0';
    g_x.want_sha[0] = '\0';
    g_x.want_len = 0;
    g_x.queued = 0;
    g_x.link_state = -1;
    g_x.open_ms = 0;
    g_x.link_up_ms = 0;
    release_blob();
    g_x.header[0] = '\0';
    vnet_sig_hold_clear(&g_x.hold);
}

// Signal 111 carries the reason as plain text to the player who asked. It needs no open channel
// and changes no transfer state.
void answer_refusal(const char *to, const char *text) { vnet_lobby_send_signal_to(to, 111, 0, text); }

// Called by the channel to send its signals through the lobby. Adding 120 maps its types 1 to 6
// onto lobby signals 121 to 126. It returns -1 without a socket, a room or a peer.
int mod_xfer_emit(int type, int generation, const char *text, void *)
{
    const vnet_lobby_client &c = C();
    if (!lobby_socket_open() || !c.in_room || !g_x.peer[0])
        return -1;
    return vnet_lobby_send_signal_to(g_x.peer, type + 120, generation, text);
}

// Used by both host and guest. On success the transfer is in flight with progress 0, and the
// caller then fills in id, version and direction. On failure mod_xfer_fail has already recorded
// the reason and reset the state, so the caller only cleans up what it holds itself.
int mod_xfer_open(const char *player_id)
{
    vnet_ice_xfer_close(&g_x.channel);
    char stun_host[128] = "";
    vnet_ice_settings settings{};
    vnet_turn_credentials &held = C().turn;
    // Has to run before held is tested below, so that an expired TURN login is already gone and is
    // not put into the settings.
    vnet_turn_credentials t = vnet_lobby_turn_credentials(); // clears expired ones
    if (t.valid && t.stun_host[0]) {
        lobby_copy(stun_host, sizeof stun_host, t.stun_host);
        // 3478 is the standard port of STUN and TURN, used when the credentials name none.
        settings.stun_port = (unsigned short)(t.stun_port > 0 ? t.stun_port : 3478);
    } else {
        vnet_external_ipv4_config cfg;
        vnet_external_ipv4_config_init(&cfg);
        lobby_copy(stun_host, sizeof stun_host, cfg.server_host);
        settings.stun_port = VNET_STUN_DEFAULT_PORT;
    }
    settings.stun_host = stun_host[0] ? stun_host : nullptr;
    if (held.valid && held.turn_host[0]) {
        settings.turn_host = held.turn_host;
        settings.turn_port = (unsigned short)(held.turn_port > 0 ? held.turn_port : 3478);
        settings.turn_user = held.username;
        settings.turn_password = held.password;
    }
    if (vnet_ice_xfer_open(&g_x.channel, &settings, mod_xfer_emit, nullptr) != 0 || !g_x.channel) {
        g_x.channel = nullptr;
        mod_xfer_fail("could not open a direct connection");
        return -1;
    }
    uint64_t now = vnet_os_monotonic_ms();
    lobby_copy(g_x.peer, sizeof g_x.peer, player_id);
    g_x.failure[0] = '\0';
    g_x.in_flight = 1;
    g_x.progress = 0;
    g_x.link_state = -1;
    g_x.link_up_ms = 0;
    g_x.open_ms = now ? now : 1;
    g_x.queued = 0;
    // The other side may start signalling before our channel exists. lobby_xfer_on_channel_signal
    // keeps those signals, and they are replayed here in the order of their index.
    int held_count = vnet_sig_hold_count(&g_x.hold, player_id);
    if (held_count > 0)
        fprintf(stderr, "vnet_lobby: replaying %d held ICE signal(s)\n", held_count);
    for (int i = 0; i < held_count; ++i) {
        const vnet_sig_hold_item *item = vnet_sig_hold_get(&g_x.hold, player_id, i);
        if (item)
            vnet_ice_xfer_push_signal(g_x.channel, item->signal.kind, item->signal.generation, item->signal.text);
    }
    // Dropped after the replay so that a later channel to the same player does not get them again.
    // The next call then removes old signals held for anyone else.
    vnet_sig_hold_drop(&g_x.hold, player_id);
    vnet_sig_hold_expire(&g_x.hold, now, k_hold_ms);
    return 0;
}

// Accepts digits in either case; take_description lowers them afterwards.
int is_hex64(const char *s)
{
    if (strlen(s) != 64)
        return 0;
    for (const char *p = s; *p; ++p)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F')))
            return 0;
    return 1;
}

// The package description (the first blob on the guest's side); 0 when the transfer ended.
int take_description(const uint8_t *blob, size_t length)
{
    char text[600];
    // The blob has no terminator, so it is copied, at most 599 bytes, and terminated before it is
    // read as JSON.
    size_t n = length < sizeof text - 1 ? length : sizeof text - 1;
    memcpy(text, blob, n);
    text[n] = '\0';
    lj_span d = lj_text(text);
    char sha[65] = "", id[96] = "", ver[32] = "";
    lj_get_str(d, "sha256", sha, sizeof sha);
    lj_get_str(d, "id", id, sizeof id);
    lj_get_str(d, "ver", ver, sizeof ver);
    lj_span len_value;
    unsigned long long len = 0;
    // Read as digits and not through lj_get_int, since a length may exceed an int. At most 15
    // digits are accepted, which cannot overflow 64 bits; the range check below then takes
    // 4294967295 and refuses 4294967296.
    if (lj_member(d, "len", &len_value) && len_value.n < 16 && len_value.p[0] >= '0' && len_value.p[0] <= '9') {
        char digits[16];
        snprintf(digits, sizeof digits, "%.*s", (int)len_value.n, len_value.p);
        len = strtoull(digits, nullptr, 10);
    }
    // Only the id must match the request. The version is taken from the description and replaces
    // the one asked for.
    if (g_x.id[0] && strcmp(id, g_x.id) != 0) {
        mod_xfer_fail("the host offered a different mod than the one requested");
        return 0;
    }
    if (!is_hex64(sha) || len == 0 || len > 0xFFFFFFFFull) {
        mod_xfer_fail("the host described the mod in a way we cannot read");
        return 0;
    }
    char refusal[384];
    // The guest applies the relay size limit too and does not rely on the host for it. g_x.path is
    // current because the pump reads it before taking blobs.
    if (!vnet_lobby_mod_relay_size_allows(g_x.path, len, id, refusal, sizeof refusal)) {
        mod_xfer_fail(refusal);
        return 0;
    }
    // take_package compares with strcmp against lower-case hex, so an upper-case digest would
    // never match.
    for (char *p = sha; *p; ++p)
        if (*p >= 'A' && *p <= 'F')
            *p = (char)(*p - 'A' + 'a');
    // Setting want_sha makes the pump treat the next blob as the package, so it happens only after
    // every check has passed.
    lobby_copy(g_x.want_sha, sizeof g_x.want_sha, sha);
    lobby_copy(g_x.ver, sizeof g_x.ver, ver);
    g_x.want_len = (uint32_t)len;
    return 1;
}

// The package itself; 0 when the transfer ended (installed or failed).
int take_package(const uint8_t *blob, size_t length)
{
    // The length is compared first, which spares hashing data that cannot match.
    if (length != g_x.want_len) {
        mod_xfer_fail("the mod arrived a different size than the host said");
        return 0;
    }
    uint8_t digest[32];
    char hex[65];
    pl_sha256(blob, length, digest);
    pl_hex_lower(digest, sizeof digest, hex);
    if (strcmp(hex, g_x.want_sha) != 0) {
        mod_xfer_fail("the mod arrived damaged (its SHA-256 is not the one the host described)");
        return 0;
    }
    if (!g_x.install_fn) {
        mod_xfer_fail("this build cannot install mods");
        return 0;
    }
    char id[96] = "", ver[32] = "", error[192] = "";
    // Only a return of 1 means installed. The pump frees the blob after this function, so the hook
    // must copy whatever it wants to keep. The buffers are terminated again below because the hook
    // filled them.
    if (g_x.install_fn(blob, length, g_x.want_sha, id, ver, error, g_x.context) != 1) {
        error[sizeof error - 1] = '\0';
        mod_xfer_fail(error[0] ? error : "the mod could not be installed");
        return 0;
    }
    id[sizeof id - 1] = '\0';
    ver[sizeof ver - 1] = '\0';
    // Logged before the reset, which clears the g_x.id and g_x.ver used when the hook left its
    // names empty.
    fprintf(stderr, "vnet_lobby: installed %s@%s from the host\n", vnet_log_sealed(id[0] ? id : g_x.id),
            vnet_log_sealed(ver[0] ? ver : g_x.ver));
    g_x.progress = 100;
    reset_transfer();
    // Sends our ready flag again with its value unchanged. Pending messages are flushed only once
    // the handshake is done.
    if (lobby_socket_open() && C().in_room) {
        lobby_send_set_ready(C().local_ready);
        if (C().handshake_done)
            lobby_flush_pending();
    }
    return 0;
}

// The sender queues the description and the package once the path is known.
void queue_package(uint64_t now)
{
    vnet_ice_xfer_path(g_x.channel, g_x.path, sizeof g_x.path);
    const char *p = g_x.path;
    int known = !strcmp(p, "relay") || !strcmp(p, "host") || !strcmp(p, "srflx") || !strcmp(p, "prflx");
    // The pump calls again on each round until a path is named or the wait is over. With the link
    // up at 10000 ms, an unknown path returns at 11500 and goes ahead at 12000.
    if (!known && now - g_x.link_up_ms < k_path_wait_ms)
        return;
    if (!known)
        fprintf(stderr,
                "vnet_lobby: could not tell whether this link is relayed (path=\"%s\") - sending %s@%s uncapped\n",
                vnet_log_sealed(p), vnet_log_sealed(g_x.id), vnet_log_sealed(g_x.ver));
    char refusal[384];
    // The size limit applies to relayed links alone. The refusal must be sent before
    // reset_transfer clears the peer. Progress becomes -1 and not -2, so the host does not report
    // a failure of its own.
    if (!strcmp(p, "relay") &&
        !vnet_lobby_mod_relay_size_allows("relay", g_x.blob_len, g_x.id, refusal, sizeof refusal)) {
        fprintf(stderr, "vnet_lobby: refusing to relay %s@%s - %s\n", vnet_log_sealed(g_x.id), vnet_log_sealed(g_x.ver),
                vnet_log_sealed(refusal));
        if (lobby_socket_open() && C().in_room)
            answer_refusal(g_x.peer, refusal);
        g_x.progress = -1;
        reset_transfer();
        return;
    }
    size_t hlen = strlen(g_x.header);
    uint8_t *desc = (uint8_t *)malloc(hlen);
    // At least one byte is requested, since malloc(0) may return null and would look like running
    // out of memory.
    uint8_t *pkg = (uint8_t *)malloc(g_x.blob_len ? g_x.blob_len : 1);
    if (!desc || !pkg) {
        free(desc);
        free(pkg);
        mod_xfer_fail("out of memory");
        return;
    }
    memcpy(desc, g_x.header, hlen);
    memcpy(pkg, g_x.blob, g_x.blob_len);
    // Saved now because release_blob sets blob_len to 0.
    size_t pkg_len = g_x.blob_len;
    release_blob(); // the channel sends the copies
    // The description must be queued first, because the guest reads the first blob as such. A
    // buffer handed to the channel is no longer freed here, so on failure only pkg, not yet handed
    // over, is released.
    if (vnet_ice_xfer_queue_blob(g_x.channel, desc, hlen) != 0) {
        free(pkg);
        mod_xfer_fail("could not queue the mod for sending");
        return;
    }
    if (vnet_ice_xfer_queue_blob(g_x.channel, pkg, pkg_len) != 0) {
        mod_xfer_fail("could not queue the mod for sending");
        return;
    }
    fprintf(stderr, "vnet_lobby: sending %s@%s (%u bytes) over the %s path\n", vnet_log_sealed(g_x.id),
            vnet_log_sealed(g_x.ver), (unsigned)pkg_len, vnet_log_sealed(p));
    // Stops the pump from queuing the package twice, and lets it treat an idle channel as the end
    // of the transfer.
    g_x.queued = 1;
}

} // namespace

// Records the reason, marks progress -2 and resets. The channel is closed when this returns, so
// callers must leave at once or check g_x.channel again.
void mod_xfer_fail(const char *reason)
{
    lobby_copy(g_x.failure, sizeof g_x.failure, reason && reason[0] ? reason : "transfer failed");
    fprintf(stderr, "vnet_lobby: mod transfer failed - %s\n", vnet_log_sealed(g_x.failure));
    g_x.progress = -2;
    reset_transfer();
}

// Host side of signal 110, whose text is "id@version". The checks run from cheap to costly, so
// packing starts only for a seated player asking for a planned package while no transfer runs.
// Nothing is sent yet: the package waits in g_x.blob until the pump knows the path.
void lobby_xfer_on_request(const char *from, const char *text)
{
    const vnet_lobby_client &c = C();
    if (!from || !from[0])
        return;
    fprintf(stderr, "vnet_lobby: %s asked for \"%s\"\n", vnet_log_sealed(from), vnet_log_sealed(text));
    int i = lobby_member_index(from);
    // Someone without a seat gets no answer at all, while the refusals below for a seated player
    // are sent back.
    if (!c.hosting || !c.in_room || i < 0 || c.members[i].spectator || c.members[i].slot < 0) {
        fprintf(stderr, "vnet_lobby: ignoring the request of \"%s\" - not a seated player of this room\n",
                vnet_log_sealed(from));
        return;
    }
    if (g_x.in_flight) {
        fprintf(stderr, "vnet_lobby: refusing - already transferring\n");
        answer_refusal(from, "the host is already sending a mod; try again in a moment");
        return;
    }
    const char *at = strchr(text, '@');
    size_t id_len = at ? (size_t)(at - text) : 0;
    if (id_len < 1 || id_len > 95)
        return;
    char id[96];
    memcpy(id, text, id_len);
    id[id_len] = '\0';
    const vnet_mod_pkg *row = nullptr;
    for (int p = 0; p < c.caps.mod_plan_count && p < VNET_LOBBY_MAX_PKGS && !row; ++p)
        if (strcmp(c.caps.mod_plan[p].id, id) == 0)
            row = &c.caps.mod_plan[p];
    if (!row) {
        fprintf(stderr, "vnet_lobby: refusing - \"%s\" is not in this host's published plan (%d package(s))\n",
                vnet_log_sealed(id), c.caps.mod_plan_count);
        answer_refusal(from, "that mod is not part of this lobby's plan");
        return;
    }
    char ver[32];
    lobby_copy(ver, sizeof ver, row->ver);
    if (!g_x.export_fn) {
        fprintf(stderr, "vnet_lobby: refusing - no mod export hook is installed in this build\n");
        answer_refusal(from, "the host's build cannot send mods");
        return;
    }
    uint8_t *blob = nullptr;
    size_t length = 0;
    char sha[65] = "", error[192] = "";
    // Only 1 means success. Even a failed export may have left a buffer, which is therefore freed
    // below.
    if (g_x.export_fn(id, ver, &blob, &length, sha, error, g_x.context) != 1) {
        error[sizeof error - 1] = '\0';
        fprintf(stderr, "vnet_lobby: refusing - packing %s@%s failed: %s\n", vnet_log_sealed(id), vnet_log_sealed(ver),
                error[0] ? vnet_log_sealed(error) : "(the exporter gave no reason)");
        answer_refusal(from, error[0] ? error : "could not pack the mod");
        if (blob && g_x.free_fn)
            g_x.free_fn(blob);
        return;
    }
    sha[sizeof sha - 1] = '\0';
    // g_x.blob is not set until the channel is open, so the reset inside a failed open does not
    // free the buffer and it has to be freed here.
    if (mod_xfer_open(from) != 0) {
        if (blob && g_x.free_fn)
            g_x.free_fn(blob);
        return;
    }
    g_x.sending = 1;
    lobby_copy(g_x.id, sizeof g_x.id, id);
    lobby_copy(g_x.ver, sizeof g_x.ver, ver);
    g_x.blob = blob;
    g_x.blob_len = length;
    // Builds the JSON description with the keys id, ver, len and sha256, which take_description
    // reads on the guest's side. At 512 bytes the header fits the 599 that the guest reads.
    lj_writer w{g_x.header, sizeof g_x.header, 0, 1};
    lj_put(&w, "{");
    lj_put_member_str(&w, "id", id, 199, 0);
    lj_put_member_str(&w, "ver", ver, 71, 1);
    lj_putf(&w, ",\"len\":%u", (unsigned)length);
    lj_put_member_str(&w, "sha256", sha, 64, 1);
    lj_put(&w, "}");
    fprintf(stderr, "vnet_lobby: packed %s@%s (%u bytes) for %s - waiting for the path before sending\n", id, ver,
            (unsigned)length, from);
}

// type must be 121 to 126, as it indexes the table without a check. Signals from the current peer
// go straight to the channel; others are held until mod_xfer_open replays them.
void lobby_xfer_on_channel_signal(int type, int flag, const char *from, const char *text)
{
    // Two lobby types can mean the same channel kind: 121 and 122 both give 2, 123 and 124 both
    // give 4.
    static const int k_kind[] = {2, 2, 4, 4, 5, 6}; // 121..126
    if (!from || !from[0])
        return;
    int kind = k_kind[type - 121];
    uint8_t generation = (uint8_t)(flag & 0xFF);
    if (g_x.channel && strcmp(from, g_x.peer) == 0) {
        vnet_ice_xfer_push_signal(g_x.channel, kind, generation, text);
        return;
    }
    static vnet_ice_signal sig;
    memset(&sig, 0, sizeof sig);
    sig.kind = kind;
    sig.generation = generation;
    sig.sub_index = 255;
    lobby_copy(sig.text, sizeof sig.text, text);
    // When the hold buffer is full the signal is lost; that is logged, and no transfer fails
    // because of it.
    if (vnet_sig_hold_push(&g_x.hold, from, -1, &sig, vnet_os_monotonic_ms()) != 0)
        fprintf(stderr, "vnet_lobby: ICE hold buffer full; dropping a candidate\n");
}

// Signals may be held without a transfer running, so the hold is cleared in either case. A
// transfer cut off this way leaves no failure text, and progress reads -1 afterwards.
void lobby_xfer_disconnect(void)
{
    vnet_ice_xfer_close(&g_x.channel);
    vnet_sig_hold_clear(&g_x.hold);
    if (g_x.in_flight)
        reset_transfer();
}

// free_fn must match export_fn, since it releases the buffers that one returns. Without export_fn
// requests are refused, and without install_fn a received package ends as a failure.
void vnet_lobby_set_mod_transfer_hooks(vnet_lobby_mod_export_fn export_fn, vnet_lobby_mod_free_fn free_fn,
                                       vnet_lobby_mod_install_fn install_fn, void *context)
{
    g_x.export_fn = export_fn;
    g_x.free_fn = free_fn;
    g_x.install_fn = install_fn;
    g_x.context = context;
}

// Returns 0 once the request is sent, -2 when another transfer is running and -1 when asking is
// impossible or failed. The channel is opened before the request goes out, so it already exists
// when the host starts signalling.
int vnet_lobby_mod_request(const char *id, const char *version)
{
    const vnet_lobby_client &c = C();
    if (!lobby_socket_open() || !c.in_room || c.hosting || !c.host_player_id[0])
        return -1;
    if (g_x.in_flight) {
        fprintf(stderr, "vnet_lobby: not asking for %s - already transferring %s\n", id && id[0] ? id : "?", g_x.id);
        return -2;
    }
    if (!id || !id[0])
        return -1;
    char host[40];
    lobby_copy(host, sizeof host, c.host_player_id);
    if (mod_xfer_open(host) != 0)
        return -1;
    // These are set after the open, since a failed open resets them. The empty want_sha makes the
    // first blob count as the description.
    g_x.sending = 0;
    g_x.want_sha[0] = '\0';
    g_x.want_len = 0;
    lobby_copy(g_x.id, sizeof g_x.id, id);
    lobby_copy(g_x.ver, sizeof g_x.ver, version);
    char text[192];
    snprintf(text, sizeof text, "%s@%s", g_x.id, g_x.ver);
    if (vnet_lobby_send_signal_to(host, 110, 0, text) != 0) {
        mod_xfer_fail("could not reach the host");
        return -1;
    }
    fprintf(stderr, "vnet_lobby: asked the host for %s\n", g_x.id);
    return 0;
}

// Ends the transfer on this side and sends no signal of its own to the other player. Progress is
// set to -1, so a cancel does not read as a failure.
void vnet_lobby_mod_cancel(void)
{
    if (!g_x.in_flight)
        return;
    fprintf(stderr, "vnet_lobby: mod transfer cancelled\n");
    g_x.progress = -1;
    reset_transfer();
}

// 0..100 while a transfer runs. Afterwards it is -2 if the last one failed, until a new one opens,
// and otherwise -1. A finished install therefore reads as -1 and not 100.
int vnet_lobby_mod_progress(void)
{
    if (g_x.in_flight)
        return g_x.progress;
    return g_x.progress == -2 ? -2 : -1;
}

// The text outlives the failed transfer and is cleared when the next channel opens. A null buf
// asks only whether there was a failure.
int vnet_lobby_mod_failed(char *buf, size_t size)
{
    if (!g_x.failure[0])
        return 0;
    if (buf && size)
        lobby_copy(buf, size, g_x.failure);
    return 1;
}

// Points into the shared state: the text turns empty when the transfer ends, so copy it to keep
// it.
const char *vnet_lobby_mod_in_flight(void) { return g_x.in_flight ? g_x.id : ""; }

// Has to be called regularly, as timeouts, queuing and receiving all happen here. Several steps
// can end the transfer and close the channel, so g_x.channel is checked again after them.
void vnet_lobby_mod_xfer_pump(void)
{
    if (!g_x.channel)
        return;
    vnet_ice_xfer_pump(g_x.channel);
    int state = vnet_ice_xfer_state(g_x.channel);
    if (state != g_x.link_state) {
        fprintf(stderr, "vnet_lobby: mod transfer link is %s\n", vnet_ice_state_name(state));
        g_x.link_state = state;
    }
    uint64_t now = vnet_os_monotonic_ms();
    // Set once, when the link first comes up, and kept if the state changes later. 0 means not
    // yet, so a clock reading of 0 is stored as 1.
    if ((state == VNET_ICE_CONNECTED || state == VNET_ICE_COMPLETED) && !g_x.link_up_ms)
        g_x.link_up_ms = now ? now : 1;
    const char *failed = vnet_ice_xfer_failed(g_x.channel);
    if (failed) {
        char reason[256];
        lobby_copy(reason, sizeof reason, failed);
        mod_xfer_fail(reason);
        return;
    }
    if (g_x.link_up_ms) {
        if (now - g_x.link_up_ms > k_stall_ms) {
            mod_xfer_fail("the transfer stopped making progress");
            return;
        }
        // The guest needs the path before it takes the description, which is checked against the
        // relay limit. The sender reads it in queue_package.
        if (!g_x.sending)
            vnet_ice_xfer_path(g_x.channel, g_x.path, sizeof g_x.path);
        if (g_x.sending && !g_x.queued) {
            queue_package(now);
            if (!g_x.channel)
                return;
        }
    } else if (now - g_x.open_ms > k_route_ms) {
        mod_xfer_fail("could not open a direct connection to the other player (no route found)");
        return;
    }
    // A negative value leaves the last progress standing, and values over 100 are held at 100.
    int p = vnet_ice_xfer_progress(g_x.channel);
    if (p >= 0)
        g_x.progress = p > 100 ? 100 : p;
    // At most 16 blobs are taken per call. Description and package may both arrive in one call:
    // the first sets want_sha, so the second goes to take_package. That ends the transfer, and the
    // channel check stops the loop.
    for (int i = 0; i < 16 && g_x.channel; ++i) {
        uint8_t *blob = nullptr;
        size_t length = 0;
        if (!vnet_ice_xfer_take_blob(g_x.channel, &blob, &length) || !blob)
            break;
        fprintf(stderr, "vnet_lobby: received %u byte(s) over the direct link\n", (unsigned)length);
        if (!g_x.want_sha[0])
            take_description(blob, length);
        else
            take_package(blob, length);
        // The blob is ours once taken and is freed whether it was accepted or not.
        free(blob);
    }
    // Without the test of queued, a channel that is idle because nothing was queued yet would
    // count as finished. The log line comes before the reset, which clears id and version.
    if (g_x.channel && g_x.sending && g_x.queued && vnet_ice_xfer_send_idle(g_x.channel)) {
        fprintf(stderr, "vnet_lobby: %s@%s sent\n", g_x.id, g_x.ver);
        g_x.progress = -1;
        reset_transfer();
    }
}
