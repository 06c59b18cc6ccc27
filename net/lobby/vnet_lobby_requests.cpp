// Lobby requests: configuration and identity, every client-to-server message, and the
// read-only accessors over what the server told the client.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/link/vnet_address.h"
#include "net/lobby/vnet_chat_report.h"
#include "net/lobby/vnet_lobby_internal.h"
#include "platform/pl_os.h"
#include "platform/pl_utf8.h"

namespace {

// Byte budgets for the outgoing JSON. The create, join, ready, caps and desync buffers are
// declared one byte larger, for the terminator, so a message that does not fit fails in the
// writer. The blocks, caps object, plan and offer limits are instead compared with the length
// written, in buffers that have some slack.
constexpr size_t k_create_limit = 5119;
constexpr size_t k_join_limit = 5887;
constexpr size_t k_ready_limit = 4351;
constexpr size_t k_caps_limit = 4351;
constexpr size_t k_desync_limit = 1023;
constexpr size_t k_blocks_limit = 10495;
constexpr size_t k_caps_object_limit = 4000;
constexpr size_t k_plan_array_limit = 4111;
constexpr size_t k_offer_array_limit = 4144;
constexpr size_t k_offer_object_limit = 2000;

// C() is the live client state (room, members, chat, signals) and P() the preferences set by the
// program. Both return references to shared objects, and several functions below also build their
// text in static buffers, so calls must not overlap.
vnet_lobby_client &C() { return *vnet_lobby_state(); }
vnet_lobby_prefs &P() { return *vnet_lobby_prefs_state(); }

// Copies text cut to size - 1 bytes at a character boundary (malformed bytes become U+FFFD).
void copy_utf8(char *out, size_t size, const char *text)
{
    // A null text is stored as an empty string, which lets callers pass optional settings such as
    // the environment prefix or session token straight through.
    pl_utf8_sanitize(text ? text : "", text ? strlen(text) : 0, out, size);
}

// An open socket is enough for most requests: what is handed over before the handshake can wait in
// a queue. vnet_lobby_ready() is the stricter test.
int connected() { return lobby_socket_open(); }

// Sends a finished message and flushes the pre-handshake queue when the handshake is done.
int hand_over(const lj_writer &w)
{
    // A writer that ran out of room holds cut-off JSON, so nothing is sent and the caller gets -1.
    // A 0 means only that the text was handed over, since the outcome of the send is not looked
    // at.
    if (!w.ok)
        return -1;
    lobby_send_and_flush(w.out);
    return 0;
}

// The mod offer object ("{"pkgs":[...]}") into out; its length, 0 when no supplier is
// installed, -1 when it cannot be built or is over the server's limit.
int build_mod_offer(char *out, size_t size)
{
    if (!P().offer_fn)
        return 0;
    static vnet_mod_pkg rows[VNET_LOBBY_MAX_PKGS];
    // The rows are static and keep the last call's contents. Zeroing them means a row the supplier
    // counts but does not fill has an empty id, and the rows writer skips it.
    memset(rows, 0, sizeof rows);
    int n = P().offer_fn(rows, VNET_LOBBY_MAX_PKGS, P().offer_context);
    // The supplier's count is clamped to the table, so a negative result becomes an empty offer
    // and a larger one cannot read past the rows.
    n = n < 0 ? 0 : n > VNET_LOBBY_MAX_PKGS ? VNET_LOBBY_MAX_PKGS : n;
    char array[k_offer_array_limit + 16];
    lj_writer a{array, sizeof array, 0, 1};
    if (!lobby_write_mod_rows(&a, "pkgs", rows, n) || a.len >= k_offer_array_limit)
        return -1;
    lj_writer w{out, size, 0, 1};
    lj_put(&w, "{");
    lj_put(&w, array + 1); // the rows writer leads with a comma
    lj_put(&w, "}");
    if (!w.ok)
        return -1;
    // The cut-off is 2000 bytes, 48 below the figure in the message, so an object of 2001 to 2048
    // bytes is refused as well.
    if (w.len > k_offer_object_limit) {
        fprintf(stderr,
                "vnet_lobby: the installed mod set is %zu bytes, over the lobby server's 2048-byte limit; it was not "
                "announced\n",
                w.len);
        return -1;
    }
    return (int)w.len;
}

int spectator_base() { return lobby_spectator_base(); }

// Spectators hold four consecutive slots starting at the base: with a base of 12 these would be 12
// to 15.
int is_spectator_slot(int slot)
{
    int base = spectator_base();
    return slot >= base && slot <= base + 3;
}

// Adds the caps as one more member of an open object, leading comma included. Null or invalid caps
// add nothing, and caps that fail to serialise are logged and left out, so the surrounding request
// still goes out.
void put_caps_member(lj_writer *w, const vnet_match_caps *caps, const char *op)
{
    static char object[k_caps_object_limit + 1024];
    if (caps && caps->valid && lobby_write_match_caps(caps, object, sizeof object) > 0) {
        lj_put(w, ",\"match_caps\":");
        lj_put(w, object);
    } else if (caps && caps->valid) {
        fprintf(stderr, "vnet_lobby: match caps would not serialise for `%s` -- sending it without them\n", op);
    }
}

} // namespace

// ---- Environment ----

const char *lobby_env(const char *fixed, const char *key, char *out, size_t out_size)
{
    // The fixed name wins. The prefixed name, which is the configured prefix joined to key, is
    // used only when the fixed one is not set; the result is null when neither is, and out is then
    // left untouched.
    char fixed_value[512], prefixed_value[512], prefixed_name[64];
    int has_fixed = pl_os_env(fixed, fixed_value, sizeof fixed_value);
    const char *prefix = P().env_prefix;
    if (prefix[0]) {
        snprintf(prefixed_name, sizeof prefixed_name, "%s%s", prefix, key);
        if (pl_os_env(prefixed_name, prefixed_value, sizeof prefixed_value)) {
            if (!has_fixed) {
                snprintf(out, out_size, "%s", prefixed_value);
                return out;
            }
            // Two different values are reported a single time through a flag in the preferences.
            // The flag is shared by all variables, so a disagreement over a second variable stays
            // silent.
            if (strcmp(fixed_value, prefixed_value) != 0 && !P().disagree_logged) {
                P().disagree_logged = 1;
                fprintf(stderr, "vnet_lobby: %s=\"%s\" and %s=\"%s\" disagree; using %s\n", fixed, fixed_value,
                        prefixed_name, prefixed_value, fixed);
            }
        }
    }
    if (!has_fixed)
        return nullptr;
    snprintf(out, out_size, "%s", fixed_value);
    return out;
}

int lobby_version_override(char *out, size_t out_size)
{
    return lobby_env("VNET_LOBBY_GAME_VERSION", "GAME_VERSION", out, out_size) != nullptr;
}

// ---- Configuration and identity ----

void vnet_lobby_configure(const vnet_lobby_config *config)
{
    if (!config)
        return;
    copy_utf8(P().platform, sizeof P().platform,
              config->platform && config->platform[0] ? config->platform : "unknown");
    int seats = config->seat_limit;
    // Zero or less means the default of 4, 1 is raised to 2 and anything above 8 becomes 8, so the
    // stored limit is always from 2 to 8. vnet_lobby_create() caps its seat count with it.
    P().seat_limit = seats <= 0 ? 4 : seats == 1 ? 2 : seats > 8 ? 8 : seats;
    P().automatch_slots = config->automatch_slots < 2 ? 2 : config->automatch_slots;
    // The prefix has to be stored before the identity is set below, because
    // vnet_lobby_set_game_identity() looks up the version override under this prefix.
    copy_utf8(P().env_prefix, sizeof P().env_prefix, config->env_prefix);
    // A version given without a name keeps the current name, and a config with neither leaves the
    // identity as it was.
    if (config->game_name)
        vnet_lobby_set_game_identity(config->game_name, config->game_version);
    else if (config->game_version)
        vnet_lobby_set_game_identity(C().game_name, config->game_version);
}

void vnet_lobby_set_game_identity(const char *name, const char *version)
{
    vnet_lobby_client &c = C();
    // The name may point into c.game_name itself, as it does when vnet_lobby_configure() changes
    // only the version. Going through a local copy keeps source and destination from overlapping.
    char given_name[64];
    copy_utf8(given_name, sizeof given_name, name);
    copy_utf8(c.game_name, sizeof c.game_name, given_name);
    char forced[32];
    // An override from the environment replaces the caller's version, which then appears only in
    // the log line. Without one, a null or empty version becomes "dev".
    if (lobby_version_override(forced, sizeof forced)) {
        copy_utf8(c.game_version, sizeof c.game_version, forced);
        const char *prefix = P().env_prefix;
        fprintf(stderr,
                "vnet_lobby: game_version FORCED to \"%s\" by VNET_LOBBY_GAME_VERSION%s%s%s (this build is really "
                "\"%s\"). Testing override -- both peers must be the same build.\n",
                c.game_version, prefix[0] ? " / " : "", prefix, prefix[0] ? "GAME_VERSION" : "",
                version && version[0] ? version : "dev");
        return;
    }
    copy_utf8(c.game_version, sizeof c.game_version, version && version[0] ? version : "dev");
}

const char *vnet_lobby_game_version(void) { return C().game_version[0] ? C().game_version : "dev"; }

// Tells whether room lists should be narrowed to the exact version. A forced version or one with a
// '+' turns this off: "1.4.0" gives 1, "1.4.0+local" gives 0. The environment is read again on
// each call.
int vnet_lobby_version_filter_strict(void)
{
    char forced[32];
    if (lobby_version_override(forced, sizeof forced))
        return 0;
    return strchr(C().game_version, '+') ? 0 : 1;
}

void vnet_lobby_set_display_name(const char *name)
{
    if (!name)
        return;
    char before[64];
    snprintf(before, sizeof before, "%s", C().display_name);
    copy_utf8(C().display_name, sizeof C().display_name, name);
    // The comparison uses the stored form, after cleaning and cutting, so a new hello goes out
    // only when the name others would see has changed. While the socket is closed the name is just
    // kept.
    if (strcmp(before, C().display_name) != 0 && connected())
        lobby_queue_hello();
}

const char *vnet_lobby_display_name(void) { return C().display_name; }
const char *vnet_lobby_player_id(void) { return C().player_id; }

// Ready takes an open socket, a finished handshake and a player id, so it can still be 0 while
// requests are already being accepted.
int vnet_lobby_ready(void) { return connected() && C().handshake_done && C().player_id[0] ? 1 : 0; }

void vnet_lobby_set_disc_fp(const char *fp)
{
    // The old fingerprint is cleared first, so a null, a wrong length or a bad character leaves an
    // empty one and not a stale one.
    P().disc_fp[0] = '\0';
    if (!fp || strlen(fp) != 64)
        return;
    // Accepts exactly 64 hex digits and lowers them, so "AB12..." is stored as "ab12...". The
    // digits are collected aside and copied only once all have passed, so a half-checked value is
    // never stored.
    char lower[65];
    for (int i = 0; i < 64; ++i) {
        char ch = fp[i];
        if (ch >= 'A' && ch <= 'F')
            ch = (char)(ch - 'A' + 'a');
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')))
            return;
        lower[i] = ch;
    }
    lower[64] = '\0';
    memcpy(P().disc_fp, lower, sizeof lower);
    fprintf(stderr, "vnet_lobby: rom fingerprint %.16s... (disc_fp)\n", P().disc_fp);
}

const char *vnet_lobby_disc_fp(void) { return P().disc_fp; }

// The codec struct is copied, but the context pointer in it is not owned here and must stay valid
// while the codec is installed. Null removes the codec, and match caps are then written without
// engine keys.
void vnet_lobby_set_caps_codec(const vnet_lobby_caps_codec *codec)
{
    if (codec)
        P().codec = *codec;
    else
        memset(&P().codec, 0, sizeof P().codec);
}

// The supplier is called each time a join or ready message is built, so context must outlive the
// registration. Passing a null fn also drops the context.
void vnet_lobby_set_mod_offer_supplier(vnet_lobby_mod_offer_fn fn, void *context)
{
    P().offer_fn = fn;
    P().offer_context = fn ? context : nullptr;
}

void vnet_lobby_set_relay_host_pref(int flag) { P().relay_host_pref = flag ? 1 : 0; }
int vnet_lobby_relay_host_pref(void) { return P().relay_host_pref; }
void vnet_lobby_set_relay_via_ice(int flag) { P().relay_via_ice = flag ? 1 : 0; }
int vnet_lobby_relay_via_ice(void) { return P().relay_via_ice; }
void vnet_lobby_set_allow_spectators(int flag) { P().allow_spectators = flag ? 1 : 0; }
int vnet_lobby_allow_spectators_pref(void) { return P().allow_spectators; }

// Setting the token sends nothing by itself; it is read when the next hello is built, and an empty
// token leaves the session member out.
void vnet_lobby_set_session_token(const char *token) { copy_utf8(P().session_token, sizeof P().session_token, token); }

// ---- Writing structures ----

int lobby_write_mod_rows(lj_writer *w, const char *name, const vnet_mod_pkg *rows, int count)
{
    // The array starts with a comma so that it can be appended after another member. A caller who
    // needs it first in an object skips that byte, as build_mod_offer() does.
    lj_putf(w, ",\"%s\":[", name);
    int written = 0;
    for (int i = 0; i < count; ++i) {
        const vnet_mod_pkg &r = rows[i];
        // Rows lacking an id or version are dropped. The separator therefore depends on the rows
        // written and not on i: if row 0 is skipped, row 1 still opens with "{" and not ",{".
        if (!r.id[0] || !r.ver[0])
            continue;
        lj_put(w, written ? ",{" : "{");
        lj_put_member_str(w, "id", r.id, 199, 0);
        lj_put_member_str(w, "ver", r.ver, 71, 1);
        lj_put_member_str(w, "n", r.n, 131, 1);
        lj_put_member_str(w, "f", r.f, 387, 1);
        // The nf member is left out when empty, while n and f are written even if they are empty.
        if (r.nf[0])
            lj_put_member_str(w, "nf", r.nf, 387, 1);
        lj_put(w, "}");
        ++written;
    }
    lj_put(w, "]");
    return w->ok;
}

int lobby_write_match_caps(const vnet_match_caps *caps, char *out, size_t size)
{
    // Returns the length of the object, or -1 if it cannot be published whole. The mod plan and
    // the engine keys are built in buffers of their own first, so either can fail before anything
    // is written to out.
    if (!caps || !caps->valid || !out || size == 0)
        return -1;
    char plan[k_plan_array_limit + 64];
    lj_writer pw{plan, sizeof plan, 0, 1};
    // The count is clamped to 0 to 16 before the rows are read. With no rows the result still
    // carries an empty mod_plan array.
    int rows = caps->mod_plan_count < 0 ? 0 : caps->mod_plan_count > 16 ? 16 : caps->mod_plan_count;
    if (!lobby_write_mod_rows(&pw, "mod_plan", caps->mod_plan, rows) || pw.len > k_plan_array_limit)
        return -1;
    char keys[1025] = "";
    if (P().codec.caps_write) {
        char scratch[4096];
        scratch[0] = '\0';
        int n = P().codec.caps_write(caps, scratch, sizeof scratch, P().codec.context);
        // At most 1023 bytes of engine keys are kept, although the scratch buffer is larger. The
        // codec reports failure with a negative count, and both cases abandon the whole object,
        // because a cut-off key list would break the JSON.
        if (n > 1023 || n < 0) {
            fprintf(stderr, "vnet_lobby: the engine's match caps keys did not fit; nothing was published\n");
            return -1;
        }
        memcpy(keys, scratch, (size_t)n);
        keys[n] = '\0';
    }
    lj_writer w{out, size, 0, 1};
    lj_putf(&w, "{\"v\":1,\"input_delay\":%d", caps->input_delay);
    // A prediction of zero or less and a variant of zero are expressed by leaving the member out.
    if (caps->input_prediction > 0)
        lj_putf(&w, ",\"input_prediction\":%d", caps->input_prediction);
    if (caps->session_variant != 0)
        lj_putf(&w, ",\"session_variant\":%d", caps->session_variant);
    lj_putf(&w, ",\"force_turn\":%s,\"force_input_relay\":%s", caps->force_turn ? "true" : "false",
            caps->force_input_relay ? "true" : "false");
    if (caps->relay_host) {
        lj_put(&w, ",\"relay\":\"host\"");
        // The ICE route is named only together with host relay, and only when the preference is on
        // and ICE is available at this moment.
        if (P().relay_via_ice && vnet_host_ice_available())
            lj_put(&w, ",\"relay_via\":\"ice\"");
    }
    lj_putf(&w, ",\"rollback\":%s", caps->rollback ? "true" : "false");
    // The engine keys go in verbatim after the rollback member, so a non-empty list from the codec
    // must begin with a comma and must not end with one; the plan that follows brings its own.
    lj_put(&w, keys);
    lj_put(&w, plan);
    lj_put_member_str(&w, "mod_set", caps->mod_set, 1027, 1);
    lj_put_member_str(&w, "mod_cosmetic_allow", caps->mod_cosmetic_allow, 1027, 1);
    lj_put(&w, "}");
    // The length is checked against 4000, below the 4096 named in the message, so the object is
    // refused here before it reaches the server's limit.
    if (!w.ok || w.len > k_caps_object_limit) {
        fprintf(stderr,
                "vnet_lobby: match caps are %d bytes with %d mod(s); the lobby server discards anything over 4096, so "
                "nothing was published -- reduce the enabled mod set\n",
                (int)w.len, rows);
        return -1;
    }
    return (int)w.len;
}

// ---- Requests sent by the client itself ----

void lobby_queue_hello(void)
{
    static char msg[2560];
    lj_writer w{msg, sizeof msg, 0, 1};
    lj_put(&w, "{\"op\":\"hello\"");
    lj_put_member_str(&w, "display_name", C().display_name, 135, 1);
    lj_put_member_str(&w, "game_name", C().game_name, 135, 1);
    if (P().session_token[0])
        lj_put_member_str(&w, "session", P().session_token, 2047, 1);
    lj_put(&w, "}");
    hand_over(w);
}

// A strict version filter asks for rooms with this game name and version. Otherwise only the name
// is sent, and with no name known the request carries no filter at all.
void lobby_queue_list_request(void)
{
    char msg[512];
    lj_writer w{msg, sizeof msg, 0, 1};
    lj_put(&w, "{\"op\":\"list\"");
    if (vnet_lobby_version_filter_strict()) {
        lj_put_member_str(&w, "game_name", C().game_name, 135, 1);
        lj_put_member_str(&w, "game_version", vnet_lobby_game_version(), 71, 1);
    } else if (C().game_name[0]) {
        lj_put_member_str(&w, "game_name", C().game_name, 135, 1);
    }
    lj_put(&w, "}");
    hand_over(w);
}

void lobby_send_set_ready(int flag)
{
    static char msg[k_ready_limit + 1];
    static char offer[4200];
    // While launching is blocked a request to be ready is sent as not ready, and the caller is not
    // told.
    int ready = flag && !P().launch_blocked;
    lj_writer w{msg, sizeof msg, 0, 1};
    lj_putf(&w, "{\"op\":\"set_ready\",\"ready\":%s", ready ? "true" : "false");
    int offer_len = build_mod_offer(offer, sizeof offer);
    // An offer that cannot be built does not hold back the ready state; it is logged and the plain
    // message follows. vnet_lobby_join() treats the same failure as fatal.
    if (offer_len < 0) {
        fprintf(stderr, "vnet_lobby: could not announce the installed mod set (too large); the host will see this peer "
                        "as having none\n");
    } else if (offer_len > 0) {
        // Remembers where the offer starts so that it can be taken back. For ready=true the text
        // so far is 30 bytes, and on overflow the length returns to 30, the terminator is put back
        // there and only the closing brace is added.
        size_t before = w.len;
        lj_put(&w, ",\"mod_offer\":");
        lj_put(&w, offer);
        lj_put(&w, "}");
        if (w.ok) {
            hand_over(w);
            return;
        }
        w.ok = 1; // too long with the offer: the plain form
        w.len = before;
        msg[before] = '\0';
    }
    lj_put(&w, "}");
    hand_over(w);
}

int lobby_signal_write(const char *to_player_id, int type, int flag, const char *text)
{
    static char msg[4400];
    lj_writer w{msg, sizeof msg, 0, 1};
    lj_put(&w, "{\"op\":\"signal\"");
    lj_put_member_str(&w, "lobby_id", C().in_room ? C().join.lobby_id : "", 87, 1);
    lj_put_member_str(&w, "to_player_id", to_player_id, 87, 1);
    lj_putf(&w, ",\"type\":%d,\"flag\":%d", type, flag);
    lj_put_member_str(&w, "text", text, 4095, 1);
    lj_put(&w, "}");
    if (!w.ok)
        return -1;
    // After the handshake the signal goes straight to the socket and a failed send is reported as
    // -1. Before it, the text is queued and 0 means only that it was passed to the queue.
    if (C().handshake_done && connected())
        return lobby_ws_send(msg) == 0 ? 0 : -1;
    lobby_queue_send(msg);
    return 0;
}

// ---- Rooms ----

void vnet_lobby_request_list(void)
{
    lobby_queue_list_request();
    lobby_latency_arm();
}

int vnet_lobby_list_count(void) { return C().room_count; }

// Hands out a copy of the room, so the caller's record does not change when the list is refreshed.
// A bad index or a null out returns 0 and writes nothing.
int vnet_lobby_list_get(int index, vnet_lobby_room *out)
{
    if (!out || index < 0 || index >= C().room_count)
        return 0;
    *out = C().rooms[index];
    return 1;
}

int vnet_lobby_online_count(void) { return C().user_count; }

int vnet_lobby_online_get(int index, vnet_lobby_online_user *out)
{
    if (!out || index < 0 || index >= C().user_count)
        return 0;
    *out = C().users[index];
    return 1;
}

int vnet_lobby_create(const char *name, const char *game, const char *version, const char *password,
                      const char *host_bind, const vnet_match_caps *caps, int seats)
{
    if (!connected())
        return -1;
    vnet_lobby_client &c = C();
    char game_version[32], game_name[64];
    // Picks the caller's version, then the stored one, then "dev". The name below follows the same
    // pattern and ends at "Game".
    copy_utf8(game_version, sizeof game_version,
              version && version[0] ? version
              : c.game_version[0]   ? c.game_version
                                    : "dev");
    copy_utf8(game_name, sizeof game_name, game && game[0] ? game : c.game_name[0] ? c.game_name : "Game");
    // Naming a game here also changes the client's own identity, which later list, join and chat
    // requests use.
    if (game && game[0])
        vnet_lobby_set_game_identity(game, version);
    copy_utf8(c.bind_endpoint, sizeof c.bind_endpoint, host_bind && host_bind[0] ? host_bind : "0.0.0.0:7777");
    c.join.last_error[0] = '\0';
    // The host's caps are stored locally before the server has answered. The relay_via_ice field
    // is worked out again here and not taken from the caller: it needs host relay, the preference
    // and ICE being available.
    if (caps && caps->valid) {
        c.caps = *caps;
        c.caps.relay_via_ice = caps->relay_host && P().relay_via_ice && vnet_host_ice_available();
    }
    // At least two seats, then at most the configured limit: with a limit of 8, a request for 0
    // gives 2 and one for 12 gives 8.
    int max_slots = seats < 2 ? 2 : seats;
    if (max_slots > P().seat_limit)
        max_slots = P().seat_limit;
    static char msg[k_create_limit + 1];
    lj_writer w{msg, sizeof msg, 0, 1};
    lj_put(&w, "{\"op\":\"create\"");
    lj_put_member_str(&w, "name", name && name[0] ? name : "Lobby", 263, 1);
    lj_put_member_str(&w, "game_name", game_name, 135, 1);
    lj_put_member_str(&w, "game_version", game_version, 71, 1);
    lj_put_member_str(&w, "password", password, 263, 1);
    lj_putf(&w, ",\"max_slots\":%d,\"allow_spectators\":%s", max_slots, P().allow_spectators ? "true" : "false");
    lj_put_member_str(&w, "host_bind", c.bind_endpoint, 135, 1);
    lj_put_member_str(&w, "display_name", c.display_name[0] ? c.display_name : "Host", 135, 1);
    put_caps_member(&w, caps, "create");
    lj_put(&w, "}");
    return hand_over(w);
}

int vnet_lobby_join(const char *room_id, const char *password, const char *guest_bind)
{
    if (!connected() || !room_id || !room_id[0])
        return -1;
    vnet_lobby_client &c = C();
    c.bind_endpoint[0] = '\0';
    // The caller's endpoint is used only if a port can be read from it. Otherwise a free UDP port
    // is looked for starting at 7778, and 7778 itself is used when none is found.
    if (guest_bind && guest_bind[0] && lobby_endpoint_port(guest_bind)) {
        copy_utf8(c.bind_endpoint, sizeof c.bind_endpoint, guest_bind);
    } else {
        int port = vnet_udp_find_free_port(7778, 32);
        snprintf(c.bind_endpoint, sizeof c.bind_endpoint, "0.0.0.0:%d", port > 0 ? port : 7778);
    }
    c.join.last_error[0] = '\0';
    static char offer[4200];
    int offer_len = build_mod_offer(offer, sizeof offer);
    // Joining stops here, before anything is sent, and last_error gives the reason.
    if (offer_len < 0) {
        snprintf(c.join.last_error, sizeof c.join.last_error, "mod_offer_too_large");
        return -1;
    }
    static char msg[k_join_limit + 1];
    lj_writer w{msg, sizeof msg, 0, 1};
    lj_put(&w, "{\"op\":\"join\"");
    lj_put_member_str(&w, "lobby_id", room_id, 87, 1);
    lj_put_member_str(&w, "password", password, 263, 1);
    lj_put_member_str(&w, "guest_bind", c.bind_endpoint, 135, 1);
    lj_put_member_str(&w, "display_name", c.display_name[0] ? c.display_name : "Guest", 135, 1);
    lj_put_member_str(&w, "game_name", c.game_name, 135, 1);
    lj_put_member_str(&w, "game_version", vnet_lobby_game_version(), 71, 1);
    if (offer_len > 0) {
        lj_put(&w, ",\"mod_offer\":");
        lj_put(&w, offer);
    }
    lj_put(&w, "}");
    // hand_over() would also refuse a cut-off message, but checking first lets the reason be
    // recorded in last_error.
    if (!w.ok) {
        snprintf(c.join.last_error, sizeof c.join.last_error, "join_too_large");
        return -1;
    }
    return hand_over(w);
}

void vnet_lobby_leave(void)
{
    vnet_lobby_client &c = C();
    // Leaving does not depend on the connection or on a reply: the match flag is cleared, a
    // running host relay is told, the message is handed over and the local room is dropped at
    // once.
    c.match_active = 0;
    if (lobby_host_relay())
        vnet_host_relay_leave(lobby_host_relay());
    lobby_send_and_flush("{\"op\":\"leave\"}");
    lobby_forget_room();
}

// Checks the number only: 0 to 11 for players, or one of the four spectator slots. It does not say
// whether the room has that seat or whether it is taken.
int vnet_lobby_seat_valid(int slot) { return (slot >= 0 && slot <= 11) || is_spectator_slot(slot); }

namespace {

// op and member are inserted without escaping, so they must be plain literals. A kick of seat 3
// becomes {"op":"kick","slot":3}.
int send_slot_op(const char *op, const char *member, int slot)
{
    char msg[128];
    lj_writer w{msg, sizeof msg, 0, 1};
    lj_putf(&w, "{\"op\":\"%s\",\"%s\":%d}", op, member, slot);
    return hand_over(w);
}

} // namespace

int vnet_lobby_kick(int slot)
{
    if (!connected() || !C().in_room || !C().hosting || !vnet_lobby_seat_valid(slot))
        return -1;
    return send_slot_op("kick", "slot", slot);
}

// Host only. Both ends must be valid seats and must differ. vnet_lobby_seat_move_self() is the
// counterpart for one's own seat and needs no host role.
int vnet_lobby_move(int from_slot, int to_slot)
{
    if (!connected() || !C().in_room || !C().hosting)
        return -1;
    if (from_slot < 0 || !vnet_lobby_seat_valid(from_slot))
        return -1;
    if ((to_slot < 0 || to_slot > 11) && !is_spectator_slot(to_slot))
        return -1;
    if (from_slot == to_slot)
        return -1;
    char msg[128];
    lj_writer w{msg, sizeof msg, 0, 1};
    lj_putf(&w, "{\"op\":\"move\",\"from_slot\":%d,\"to_slot\":%d}", from_slot, to_slot);
    return hand_over(w);
}

int vnet_lobby_seat_move_self(int slot)
{
    if (!connected() || !C().in_room || !vnet_lobby_seat_valid(slot))
        return -1;
    return send_slot_op("seat_move", "to_slot", slot);
}

int vnet_lobby_seat_swap_request(int target_slot)
{
    // A swap_own of 1 means a request is still open, and a second one is refused until that
    // changes.
    if (!connected() || !C().in_room || !vnet_lobby_seat_valid(target_slot) || C().swap_own == 1)
        return -1;
    if (send_slot_op("seat_swap_request", "target_slot", target_slot) != 0)
        return -1;
    // Marked as open only after the message was handed over, so a failed attempt can be repeated.
    C().swap_own = 1;
    return 0;
}

// Only looks at the waiting request, so it can be called repeatedly;
// vnet_lobby_seat_swap_respond() is what consumes it. Either output may be null.
int vnet_lobby_seat_swap_incoming(char *name, size_t name_size, int *slot)
{
    if (!C().swap_pending)
        return 0;
    if (name && name_size)
        snprintf(name, name_size, "%s", C().swap_asker_name);
    if (slot)
        *slot = C().swap_asker_slot;
    return 1;
}

int vnet_lobby_seat_swap_respond(int accept)
{
    vnet_lobby_client &c = C();
    if (!c.swap_pending)
        return -1;
    // The request is consumed before the connection is checked, so an answer that cannot be sent
    // returns -1 and cannot be tried again. The asker's id is left in place and is used below.
    c.swap_pending = 0;
    if (!connected() || !c.in_room)
        return -1;
    char msg[256];
    lj_writer w{msg, sizeof msg, 0, 1};
    lj_putf(&w, "{\"op\":\"seat_swap_answer\",\"accept\":%s", accept ? "true" : "false");
    lj_put_member_str(&w, "asker_player_id", c.swap_asker_id, 87, 1);
    lj_put(&w, "}");
    return hand_over(w);
}

int vnet_lobby_seat_swap_outgoing(void) { return C().swap_own; }

void vnet_lobby_seat_swap_clear(void)
{
    // Clears a finished result but keeps an open request, since dropping the 1 would let a second
    // request out.
    if (C().swap_own != 1)
        C().swap_own = 0;
}

int vnet_lobby_in_lobby(void) { return C().in_room; }
int vnet_lobby_is_host(void) { return C().hosting; }
const char *vnet_lobby_host_player_id(void) { return C().host_player_id; }
// Returned by value: the caller gets a snapshot and must ask again to see later changes.
vnet_lobby_join_record vnet_lobby_join_info(void) { return C().join; }
vnet_match_caps vnet_lobby_match_caps(void) { return C().caps; }

// Host only, with valid caps required. It sends them without storing them in C().caps itself, so
// vnet_lobby_match_caps() is not changed by this code.
int vnet_lobby_set_match_caps(const vnet_match_caps *caps)
{
    if (!connected() || !C().in_room || !C().hosting || !caps || !caps->valid)
        return -1;
    static char msg[k_caps_limit + 1];
    lj_writer w{msg, sizeof msg, 0, 1};
    lj_put(&w, "{\"op\":\"set_match_caps\"");
    put_caps_member(&w, caps, "set_match_caps");
    lj_put(&w, "}");
    return hand_over(w);
}

int vnet_lobby_member_count(void) { return C().member_count; }

int vnet_lobby_member_get(int index, vnet_lobby_member *out)
{
    if (!out || index < 0 || index >= C().member_count)
        return 0;
    *out = C().members[index];
    return 1;
}

int vnet_lobby_member_is_host(const vnet_lobby_member *member)
{
    // The id must not be empty, otherwise a member without an id would match while the host's id
    // is still unknown.
    return member && member->player_id[0] && strcmp(member->player_id, C().host_player_id) == 0;
}

int vnet_lobby_member_latency_ms(int slot)
{
    const vnet_lobby_client &c = C();
    // -1 means no figure: the slot has no entry in the table, it is the local seat, or nothing was
    // measured. The entry is checked first because the table is indexed with it further down.
    if (lobby_rtt_entry(slot) < 0)
        return -1;
    int own = -1;
    for (int i = 0; c.player_id[0] && i < c.member_count; ++i)
        if (strcmp(c.members[i].player_id, c.player_id) == 0)
            own = c.members[i].slot;
    if (own >= 0 && own == slot)
        return -1;
    // A round trip measured by ICE with that peer is preferred; the figures in the table are the
    // fallback.
    int ice = lobby_host_ice() ? vnet_host_ice_peer_rtt_ms(lobby_host_ice(), slot) : -1;
    if (ice >= 0)
        return ice;
    int host_slot = -1;
    for (int i = 0; c.host_player_id[0] && i < c.member_count; ++i)
        if (strcmp(c.members[i].player_id, c.host_player_id) == 0)
            host_slot = c.members[i].slot;
    // With the local guest in slot 2 and the host in slot 0, a query for slot 0 reads the entry of
    // slot 2. If the local seat is unknown the answer is -1.
    if (host_slot >= 0 && slot == host_slot) // the host's distance is measured at the guest's entry
        return own >= 0 && lobby_rtt_entry(own) >= 0 ? c.member_rtt[lobby_rtt_entry(own)] : -1;
    return c.member_rtt[lobby_rtt_entry(slot)];
}

int vnet_lobby_local_ready(void) { return C().local_ready; }

int vnet_lobby_all_ready(void)
{
    // Spectators are not counted and at least two players are needed, so a host alone, or a host
    // with one spectator, is not all ready even when the server's flag is set.
    int seated = 0;
    for (int i = 0; i < C().member_count; ++i)
        seated += !C().members[i].spectator;
    return C().all_ready && C().in_room && seated > 1;
}

int vnet_lobby_set_ready(int flag)
{
    if (!connected() || !C().in_room)
        return -1;
    lobby_send_set_ready(flag);
    return 0;
}

int vnet_lobby_allow_spectators(void) { return C().join.allow_spectators; }
int vnet_lobby_max_spectators(void) { return C().join.max_spectators; }
int vnet_lobby_spectator_count(void) { return C().join.spectator_count; }
int vnet_lobby_local_is_spectator(void) { return C().join.local_spectator; }
int vnet_lobby_spectator_slot_base(void) { return spectator_base(); }

int vnet_lobby_spectator_slot(int place) { return place >= 0 && place <= 3 ? spectator_base() + place : -1; }

int vnet_lobby_local_wire_slot(void)
{
    const vnet_lobby_join_record &j = C().join;
    if (!j.local_spectator || j.spectator_relay_base <= 0)
        return -1;
    // Maps the local spectator seat to its place among the relay's slots. With a spectator base of
    // 12 and a relay base of 8, local slot 13 is place 1 and gives 9. Players, and spectators
    // without a relay base, get -1.
    int place = j.local_slot - spectator_base();
    return place >= 0 && place <= 3 ? j.spectator_relay_base + place : -1;
}

// ---- Chat, blocks, signals, reports ----

int vnet_lobby_send_chat(const char *text)
{
    if (!connected() || !C().in_room || !text || !text[0])
        return -1;
    char msg[640];
    lj_writer w{msg, sizeof msg, 0, 1};
    lj_put(&w, "{\"op\":\"chat\"");
    lj_put_member_str(&w, "text", text, 519, 1);
    lj_put(&w, "}");
    return hand_over(w);
}

// Unlike room chat this needs no room, and it carries the game name.
int vnet_lobby_send_server_chat(const char *text)
{
    if (!connected() || !text || !text[0])
        return -1;
    char msg[800];
    lj_writer w{msg, sizeof msg, 0, 1};
    lj_put(&w, "{\"op\":\"server_chat\"");
    lj_put_member_str(&w, "game_name", C().game_name, 135, 1);
    lj_put_member_str(&w, "text", text, 519, 1);
    lj_put(&w, "}");
    return hand_over(w);
}

namespace {

// Index 0 is the line at head, and the modulo wraps past the end of the array: with head on the
// last cell, index 1 reads cell 0. Room and server chat share this lookup.
int ring_get(const vnet_lobby_chat_line *ring, int head, int count, int index, vnet_lobby_chat_line *out)
{
    if (!out || index < 0 || index >= count)
        return 0;
    *out = ring[(head + index) % VNET_LOBBY_CHAT_LINES];
    return 1;
}

} // namespace

int vnet_lobby_chat_count(void) { return C().chat_count; }

int vnet_lobby_chat_get(int index, vnet_lobby_chat_line *out)
{
    return ring_get(C().chat, C().chat_head, C().chat_count, index, out);
}

// Resetting head and count is enough to empty the room chat; the old lines stay in memory but
// cannot be reached. Server chat is kept.
void vnet_lobby_chat_clear(void)
{
    C().chat_head = 0;
    C().chat_count = 0;
}

int vnet_lobby_server_chat_count(void) { return C().server_chat_count; }

int vnet_lobby_server_chat_get(int index, vnet_lobby_chat_line *out)
{
    return ring_get(C().server_chat, C().server_chat_head, C().server_chat_count, index, out);
}

int vnet_lobby_report_chat(const char *const *message_ids, int count, const char *reason, const char *note)
{
    if (!connected())
        return -1;
    // Outside a room the report is marked "server" and has an empty lobby id. The context only
    // points at existing strings, so it is good just for the build call below.
    vnet_chat_report_context ctx{C().game_name,
                                 vnet_lobby_game_version(),
                                 P().platform,
                                 vnet_lobby_url(),
                                 C().in_room ? C().join.lobby_id : "",
                                 C().in_room ? "lobby" : "server"};
    static char msg[VNET_LOBBY_PENDING_BYTES];
    if (vnet_chat_report_build(msg, sizeof msg, message_ids, count, reason, note, &ctx) == 0)
        return -1;
    lobby_send_and_flush(msg);
    return 0;
}

int vnet_lobby_set_blocks(const char *list)
{
    if (!C().connected)
        return -1;
    static char msg[k_blocks_limit + 64];
    lj_writer w{msg, sizeof msg, 0, 1};
    lj_put(&w, "{\"op\":\"set_blocks\",\"accounts\":[");
    int written = 0;
    // Splits at ';' and takes entries of 1 to 39 bytes, so "a;;b" gives two accounts. A null or
    // empty list still sends an empty array.
    for (const char *p = list; p && *p;) {
        const char *semi = strchr(p, ';');
        size_t n = semi ? (size_t)(semi - p) : strlen(p);
        if (n >= 1 && n <= 39) {
            char part[40];
            memcpy(part, p, n);
            part[n] = '\0';
            char escaped[96];
            size_t e = vnet_lobby_json_escape(part, escaped, sizeof escaped);
            // The 8 spare bytes cover the comma, two quotes and the closing "]}". An entry that
            // does not fit is skipped and the loop goes on, so a shorter one later may still get
            // in and the JSON is always closed.
            if (w.len + e + 8 <= k_blocks_limit) {
                lj_put(&w, written ? ",\"" : "\"");
                lj_put(&w, escaped);
                lj_put(&w, "\"");
                ++written;
            }
        }
        if (!semi)
            break;
        p = semi + 1;
    }
    lj_put(&w, "]}");
    return hand_over(w);
}

int vnet_lobby_send_signal_to(const char *player_id, int type, int flag, const char *text)
{
    if (!connected() || !C().in_room)
        return -1;
    int r = lobby_signal_write(player_id ? player_id : "", type, flag, text ? text : "");
    // A signal sent directly does not pass through the queue, so whatever is still waiting there
    // is flushed after it.
    if (C().handshake_done)
        lobby_flush_pending();
    return r;
}

int vnet_lobby_send_signal(int type, int flag, const char *text)
{
    return vnet_lobby_send_signal_to("", type, flag, text);
}

// Takes one signal per call, in ring order, and returns 0 when none is left. Outputs may be null,
// but the signal is consumed all the same, and text longer than size is cut.
int vnet_lobby_poll_signal(int *type, int *flag, char *text, size_t size)
{
    vnet_lobby_client &c = C();
    if (c.signal_count <= 0)
        return 0;
    const vnet_lobby_signal_entry &e = c.signals[c.signal_read];
    if (type)
        *type = e.type;
    if (flag)
        *flag = e.flag;
    if (text && size)
        snprintf(text, size, "%s", e.text);
    c.signal_read = (c.signal_read + 1) % VNET_LOBBY_SIGNAL_RING;
    c.signal_count--;
    return 1;
}

namespace {

// Times are in seconds. Received at 1000 with a lifetime of 600, credentials expire at 1600, or at
// 1540 with a margin of 60. A clock set back before the receipt also counts as expired. Those
// without a receipt time or lifetime are never reported as expired.
int turn_expired(const vnet_turn_credentials &t, int64_t now, int margin)
{
    if (!t.valid || t.received_at <= 0 || t.ttl_secs <= 0)
        return 0;
    return now < t.received_at || now + margin >= t.received_at + t.ttl_secs;
}

} // namespace

int vnet_lobby_request_turn_credentials(void)
{
    if (!connected())
        return -1;
    vnet_turn_credentials &t = C().turn;
    int64_t now = vnet_os_wall_ms() / 1000;
    // Credentials good for more than another minute are kept and nothing is sent. The lifetime
    // fields are tested here too, because turn_expired() also returns 0 when they are missing.
    if (t.valid && t.received_at > 0 && t.ttl_secs > 0 && !turn_expired(t, now, 60))
        return 0;
    lobby_send_and_flush("{\"op\":\"get_turn_credentials\"}");
    t.requested = 1;
    return 0;
}

vnet_turn_credentials vnet_lobby_turn_credentials(void)
{
    vnet_turn_credentials &t = C().turn;
    // No margin here, so the old credentials are still handed out during the last minute, while a
    // new request is already allowed. Once expired, the whole record is zeroed, including the
    // requested flag.
    if (turn_expired(t, vnet_os_wall_ms() / 1000, 0))
        memset(&t, 0, sizeof t);
    return t;
}

int vnet_lobby_report_desync(const vnet_desync_report *r)
{
    if (!connected() || !r)
        return -1;
    // The report is sent in one piece or not at all: if it outgrows this buffer, hand_over()
    // returns -1.
    char msg[k_desync_limit + 1];
    lj_writer w{msg, sizeof msg, 0, 1};
    lj_put(&w, "{\"op\":\"desync_report\",\"v\":1");
    lj_put_member_str(&w, "lobby_id", C().in_room ? C().join.lobby_id : "", 87, 1);
    lj_put_member_str(&w, "game_version", vnet_lobby_game_version(), 67, 1);
    lj_putf(&w, ",\"tick\":%u", (unsigned)r->tick);
    lj_put_member_str(&w, "partition", r->partition ? r->partition : "?", 95, 1);
    // The digests are written as eight hex digits with leading zeros, so 0xAB becomes "000000ab"
    // and both sides can be compared as text.
    lj_putf(&w, ",\"mine\":\"%08x\",\"theirs\":\"%08x\",\"role\":\"%s\"", (unsigned)r->local_digest,
            (unsigned)r->peer_digest, r->host ? "host" : "guest");
    lj_put_member_str(&w, "disc_fp", P().disc_fp, 64, 1);
    lj_put_member_str(&w, "mod_exempt", r->detail ? r->detail : "", 511, 1);
    lj_put(&w, "}");
    return hand_over(w);
}

int vnet_lobby_launch_pending(void) { return C().launch_pending; }
void vnet_lobby_clear_launch_pending(void) { C().launch_pending = 0; }
void vnet_lobby_set_match_active(int flag) { C().match_active = flag ? 1 : 0; }
void vnet_lobby_clear_last_error(void) { C().join.last_error[0] = '\0'; }
