// The start record, the match state, the start and the shut-down (see netplay/nes_netplay.h).
#include "netplay/nes_netplay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/rollback/rbe_mono_ms.h"
#include "net/link/vnet_protocol.h"
#include "net/link/vnet_session.h"
#include "netplay/nes_netplay_identity.h"
#include "netplay/nes_netplay_internal.h"
#include "netplay/nes_netplay_rb.h"
#include "netplay/rez_rb_state.h"
#include "platform/pl_number.h"
#include "platform/pl_os.h"
#include "runtime/rez_session_keys.h"

// Carries one online match from its start record to its close. rez_net_prepare takes the pending
// record, or the defaults when there is none, and lays the environment over it; nes_netplay_start
// then checks the record, applies the session text on the host, opens the peer session and binds
// the rollback driver. The driver reports back through hooks that publish inputs or ask for the
// return to the lobby. g_netplay holds the current match and is replaced whole at start and at
// shut-down, so only what is copied out by hand survives; the settings, the pending record and the
// mod services live outside it.
nes_netplay_state g_netplay;
// Kept apart from g_netplay because the settings are made before a match and must survive its
// start and shut-down. nes_netplay_reset_for_tests repeats these initial values, so change both
// together.
nes_netplay_settings g_netplay_settings = {1, -1, 0, 0, 0};

namespace {

// A single hand-over slot: a second record set before the first is taken replaces it. The contents
// mean something only while s_pending_valid is 1.
nes_netplay_config s_pending;
int s_pending_valid = 0;
// The guest answer of the latest rez_net_prepare; starting or closing a match does not change it.
int s_guest = 0;
// Forces nes_netplay_active alone to 1. The other queries still need a real session, so they keep
// their idle answers.
int s_active_for_tests = 0;

// ---- Mod runtime services: a runtime without a catalog until one is installed ----

void no_identity(char *buffer, size_t size)
{
    if (buffer && size)
        buffer[0] = 0;
}
void no_end_temporary() {}
const char *no_local_only() { return nullptr; }
int no_feature(const char *, const char *) { return 0; }
int no_option(const char *, const char *, const char *, char *out, size_t size)
{
    if (out && size)
        out[0] = 0;
    return 0;
}
const nes_netplay_mod_ops k_no_mods = {no_identity,   no_identity, no_end_temporary,
                                       no_local_only, no_feature,  no_option};
// Starts from the defaults and is only ever overwritten slot by slot with non-null pointers, so
// callers may call any slot without testing it.
nes_netplay_mod_ops s_mods = k_no_mods;

// ---- Environment ----

// An integer with the usual prefixes, the whole value within [lo, hi]; anything else keeps the
// field and says so once (the variable, its value and the value kept).
template <typename T>
int env_int(const char *name, long long lo, long long hi, T *out)
{
    // Works in long long so that one parser serves signed fields and a session id up to
    // UINT32_MAX. The caller's lo..hi must fit T, since the cast back is not checked.
    long long n = (long long)*out;
    if (!pl_number_env(name, 0, lo, hi, &n))
        return 0;
    *out = (T)n;
    return 1;
}

void env_text(const char *name, char *field, size_t size)
{
    // At most 63 characters are taken, however large the field is; without a value from the
    // environment the field keeps its text.
    char v[1024];
    if (pl_os_env(name, v, sizeof v))
        std::snprintf(field, size, "%.63s", v);
}

// ---- Start helpers ----

void publish_hook(uint32_t tick, const uint16_t *values, int count, int replay)
{
    // The tick and both flags are set before the values are handed on, so anything reading the
    // state from there already sees this tick.
    g_netplay.tick_published = 1;
    g_netplay.published_any = 1;
    g_netplay.current_tick = tick;
    nes_netplay_publish_values(tick, values, count, replay);
}

void resim_hook(int) {}

// The driver calls this when it refuses the match. It only records the request and does not close
// the session, so nothing is destroyed underneath the driver that is calling.
void refused_hook(const char *reason)
{
    std::fprintf(stderr, "nes_netplay: match refused (%s) — returning to the lobby\n", reason ? reason : "?");
    // An empty reason becomes "refused" here, because the request itself would otherwise fall back
    // to "match_ended".
    nes_netplay_request_return_to_lobby(reason && reason[0] ? reason : "refused");
}

// A value of the start record outside what a match uses: the nearest usable one, said once.
int clamped(const char *what, int value, int lo, int hi)
{
    if (value >= lo && value <= hi)
        return value;
    // With limits 0..20, a value of 25 becomes 20 and -3 becomes 0.
    const int used = value < lo ? lo : hi;
    std::fprintf(stderr, "nes_netplay: %s %d is outside %d..%d; the match uses %d\n", what, value, lo, hi, used);
    return used;
}

// Hands the code straight back, so a failing check can store its token and return in one
// statement.
int fail(int code, const char *token)
{
    nes_netplay_set_error(token);
    return code;
}

} // namespace

// ---- Mod services ----

void nes_netplay_set_mod_ops(const nes_netplay_mod_ops *ops)
{
    // Going back to the defaults first keeps slots of an earlier table from surviving when the new
    // one leaves them null.
    s_mods = k_no_mods;
    if (!ops)
        return;
    if (ops->committed_identity)
        s_mods.committed_identity = ops->committed_identity;
    if (ops->offer_identity)
        s_mods.offer_identity = ops->offer_identity;
    if (ops->end_temporary)
        s_mods.end_temporary = ops->end_temporary;
    if (ops->local_only_reason)
        s_mods.local_only_reason = ops->local_only_reason;
    if (ops->feature_selected)
        s_mods.feature_selected = ops->feature_selected;
    if (ops->option_value)
        s_mods.option_value = ops->option_value;
}

// The address never changes; a later nes_netplay_set_mod_ops changes the contents behind a pointer
// a caller has kept.
const nes_netplay_mod_ops *nes_netplay_mod_services() { return &s_mods; }

// ---- Configuration ----

void nes_netplay_config_defaults(nes_netplay_config *cfg)
{
    if (!cfg)
        return;
    // The zeroes are defaults too: netplay disabled, no peer, direct datagrams, and an empty
    // session text, which makes a host describe its own offer.
    std::memset(cfg, 0, sizeof *cfg);
    cfg->seats = 2;
    cfg->delay = 2;
    cfg->rollback = 1;
    cfg->session_id = 1;
    std::snprintf(cfg->bind, sizeof cfg->bind, "0.0.0.0:7777");
}

void nes_netplay_config_apply_env(nes_netplay_config *cfg)
{
    if (!cfg)
        return;
    char v[1024];
    // Parsed over the full 32-bit range and then reduced, so any nonzero number, -1 included,
    // enables netplay.
    long long enabled = cfg->enabled;
    if (pl_number_env("NES_NETPLAY", 10, INT32_MIN, INT32_MAX, &enabled))
        cfg->enabled = enabled != 0 ? 1 : 0;
    // The ranges a match can use (two seats, up to three players on one peer, delay 0..20,
    // prediction 0..32, relay slots 2..255 for spectators, up to four spectators).
    env_int("NES_NET_SLOT", 0, 1, &cfg->slot);
    env_int("NES_NET_LOCAL_PLAYERS", 0, 3, &cfg->local_players);
    env_int("NES_NET_SLOTS", 1, 2, &cfg->seats);
    env_int("NES_NET_INPUT_PLAYER", 0, 3, &cfg->input_player);
    env_int("NES_NET_DELAY", 0, 20, &cfg->delay);
    env_int("NES_NET_PREDICTION", 0, 32, &cfg->prediction);
    env_int("NES_NET_SESSION_ID", 1, UINT32_MAX, &cfg->session_id);
    // A bit mask of the seats in use: 1 is seat 0, 2 is seat 1, 3 is both. With 0,
    // nes_netplay_seat_mask derives the mask from the seat count.
    env_int("NES_NET_OCCUPIED", 0, 3, &cfg->occupied);
    env_int("NES_NET_SPECTATOR", 0, 1, &cfg->spectator);
    env_int("NES_NET_SPECTATOR_SLOT", 2, 255, &cfg->spectator_slot);
    env_int("NES_NET_RELAY", 0, 1, &cfg->relay);
    env_int("NES_NET_SPECTATORS", 0, 4, &cfg->spectators);
    if (pl_os_env("NES_NET_MODE", v, sizeof v)) {
        if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb"))
            cfg->rollback = 1;
        else if (!std::strcmp(v, "delay"))
            cfg->rollback = 0;
        else
            std::fprintf(stderr, "NES_NET_MODE=%s is not rollback, rb or delay; using %s\n", v,
                         cfg->rollback ? "rollback" : "delay");
    }
    env_text("NES_NET_BIND", cfg->bind, sizeof cfg->bind);
    env_text("NES_NET_PEER", cfg->peer, sizeof cfg->peer);
    if (pl_os_env("NES_NET_TRANSPORT", v, sizeof v)) {
        if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE"))
            cfg->transport = 1;
        else if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN"))
            cfg->transport = 2;
        else
            std::fprintf(stderr, "NES_NET_TRANSPORT=%s is not ice or lan; using %s\n", v,
                         cfg->transport == 1   ? "ice"
                         : cfg->transport == 2 ? "lan"
                                               : "direct datagrams");
    }
    // The variable holds the wire form; it is turned back into session text before it reaches the
    // record, which is the form nes_netplay_start expects.
    if (pl_os_env("NES_NET_SESSION_CONFIG", v, sizeof v))
        nes_netplay_session_from_wire(v, cfg->session_config, sizeof cfg->session_config);
}

void nes_netplay_set_pending_config(const nes_netplay_config *cfg)
{
    if (!cfg) {
        std::memset(&s_pending, 0, sizeof s_pending);
        s_pending_valid = 0;
        return;
    }
    // A full copy, so the caller's record need not outlive this call.
    s_pending = *cfg;
    s_pending_valid = 1;
}

int nes_netplay_take_pending_config(nes_netplay_config *cfg)
{
    if (!cfg || !s_pending_valid)
        return 0;
    *cfg = s_pending;
    // Taking is one-shot: a second take without a new record returns 0.
    s_pending_valid = 0;
    return 1;
}

int nes_netplay_pending() { return s_pending_valid; }

int rez_net_prepare(nes_netplay_config *cfg)
{
    nes_netplay_config local;
    // A null cfg still works out the guest answer on a scratch record, but it uses up the pending
    // record all the same.
    nes_netplay_config *c = cfg ? cfg : &local;
    // Order decides precedence: a pending record replaces the defaults entirely, and the
    // environment applied afterwards overrides either one.
    if (!nes_netplay_take_pending_config(c))
        nes_netplay_config_defaults(c);
    nes_netplay_config_apply_env(c);
    // A spectator counts as a guest even when its record names slot 0.
    s_guest = c->enabled && (c->slot != 0 || c->spectator) ? 1 : 0;
    return s_guest;
}

int rez_net_guest() { return s_guest; }

// ---- Match state ----

void nes_netplay_set_error(const char *token)
{
    std::snprintf(g_netplay.last_error, sizeof g_netplay.last_error, "%s", token ? token : "");
}

const char *nes_netplay_last_error() { return g_netplay.last_error; }

// The cut to 32 bits wraps after about 49.7 days, so compare times by unsigned difference and not
// by size.
uint32_t nes_netplay_now_ms() { return (uint32_t)rbe_mono_ms(); }

uint32_t nes_netplay_seat_mask()
{
    // An explicit mask wins over the seat count. Otherwise the low bits are filled, two seats
    // giving (1 << 2) - 1 = 3, and a count outside 1..4 is treated as two.
    if (g_netplay.occupied)
        return (uint32_t)g_netplay.occupied;
    const int seats = g_netplay.seats >= 1 && g_netplay.seats <= 4 ? g_netplay.seats : 2;
    return (1u << seats) - 1;
}

void nes_netplay_request_return_to_lobby(const char *reason)
{
    // Later requests are dropped so that follow-on trouble cannot hide the first cause. The flag
    // stays up until the next start or shut-down replaces g_netplay.
    if (g_netplay.return_requested)
        return;
    g_netplay.return_requested = 1;
    std::snprintf(g_netplay.return_reason, sizeof g_netplay.return_reason, "%s",
                  reason && reason[0] ? reason : "match_ended");
    nes_netplay_set_error(g_netplay.return_reason);
}

int nes_netplay_return_to_lobby_requested(char *out_reason)
{
    // Read this before nes_netplay_shutdown, which clears the flag and the reason and keeps only
    // the last error.
    if (out_reason)
        std::snprintf(out_reason, 96, "%s", g_netplay.return_reason);
    return g_netplay.return_requested;
}

int nes_netplay_active() { return s_active_for_tests || (g_netplay.active && g_netplay.session) ? 1 : 0; }
void nes_netplay_set_active_for_tests(int active) { s_active_for_tests = active ? 1 : 0; }
// The common test behind the queries below: both the flag and the session must be there, so the
// session pointer can be used once this is true.
static int open_match() { return g_netplay.active && g_netplay.session; }
int nes_netplay_is_running() { return open_match() && vnet_session_is_running(g_netplay.session); }
int nes_netplay_rollback_active() { return open_match() && g_netplay.rollback; }
int nes_netplay_local_slot() { return open_match() ? g_netplay.slot : -1; }
int nes_netplay_slot_count() { return open_match() ? g_netplay.seats : 2; }
int nes_netplay_is_spectator() { return open_match() && g_netplay.spectator; }
int nes_netplay_is_host() { return open_match() && g_netplay.slot == 0 && !g_netplay.spectator; }
int nes_netplay_input_player() { return open_match() ? g_netplay.input_player : 0; }
uint32_t nes_netplay_current_tick() { return open_match() ? g_netplay.current_tick : 0; }
uint32_t nes_netplay_sim_tick() { return open_match() ? nes_netplay_rb_sim_tick() : 0; }
vnet_session *nes_netplay_session() { return g_netplay.active ? g_netplay.session : nullptr; }

const char *nes_netplay_transport_name()
{
    if (!open_match())
        return "none";
    // Names the route the record asked for; it is not measured from the connection.
    return g_netplay.relay ? "relay" : "lan";
}

void nes_netplay_request_quiesce()
{
    if (open_match())
        nes_netplay_rb_request_quiesce();
}

int nes_netplay_quiesced() { return open_match() && nes_netplay_rb_quiesced(); }
int nes_netplay_draining() { return open_match() && nes_netplay_rb_draining(); }

void nes_netplay_log_summary()
{
    if (open_match())
        nes_netplay_rb_log_summary();
}

// ---- Start ----

int nes_netplay_start(const nes_netplay_config *cfg)
{
    if (!cfg || !cfg->enabled)
        return -1;
    // Done before anything is torn down, so unusable test input leaves a match that is already
    // open running.
    if (!nes_netplay_load_test_input())
        return fail(-1, "test_input_invalid");
    if (g_netplay.active || g_netplay.session)
        nes_netplay_shutdown();
    // Must come before the assignment below, which would lose the pointer. Freeing null does
    // nothing, so it does not matter whether a record was held.
    std::free(g_netplay.boot_record);
    // Also clears the last error and any return request of the previous match; the transport
    // failure path below relies on the error starting out empty.
    g_netplay = nes_netplay_state{};
    g_netplay.battery_sync = -1;

    if (cfg->seats > 2) {
        std::fprintf(stderr, "nes_netplay: %d seats requested but this build routes %d — refusing to start\n",
                     cfg->seats, 2);
        return fail(-1, "seats_unsupported");
    }
    if (cfg->transport == 1) {
        std::fputs("nes_netplay: direct ICE startup requires a connected native lobby handover — refusing this legacy "
                   "startup route\n",
                   stderr);
        return fail(-4, "ice_not_built");
    }
    // Zero in the record means "use the local setting"; the range check then applies to whichever
    // value was chosen.
    const int local_players = cfg->local_players ? cfg->local_players : g_netplay_settings.local_players;
    if (local_players < 1 || local_players > 3)
        return fail(-1, "local_players_unsupported");
    // The match is laid out for two seats even when the record asks for one; the record's count
    // only serves the upper-limit check above.
    g_netplay.seats = 2;
    g_netplay.local_players = local_players;

    // The session configuration.
    const int host = !cfg->spectator && cfg->slot == 0;
    const char *sc = cfg->session_config;
    const char *host_text = nullptr; // the host's text to apply; null = its own offer
    // The record's field has three forms. A "sha256:" reference can be compared but not applied,
    // full text yields both a reference and something to apply, and an empty field sets no
    // expectation. Only a host goes on to use host_text.
    if (std::strncmp(sc, "sha256:", 7) == 0) {
        if (std::strlen(sc) != NES_NET_REFERENCE_LENGTH)
            return fail(-6, "session_reference_invalid");
        std::snprintf(g_netplay.expected_reference, sizeof g_netplay.expected_reference, "%s", sc);
    } else if (sc[0]) {
        nes_netplay_session_reference(sc, g_netplay.expected_reference);
        host_text = sc;
    }
    if (host) {
        char offer[512];
        if (!host_text) {
            const size_t n = nes_netplay_session_describe_offer(offer, sizeof offer);
            // 511 characters plus the terminator make 512, the boot record's text limit; one
            // character plus the terminator makes its minimum of 2.
            if (n < 1 || n > 511)
                return fail(-6, "session_config_size");
            host_text = offer;
        }
        char msg[160] = "";
        if (!nes_netplay_session_apply(host_text, msg, sizeof msg)) {
            std::fprintf(stderr, "nes_netplay: cannot apply session: %s\n", msg);
            return fail(-6, "session_config_refused");
        }
        // Described again after applying, so session_text holds what is really in force and not
        // merely what was asked for. The reference check below then catches a host whose
        // configuration differs from the agreed one.
        const size_t n = nes_netplay_session_describe(g_netplay.session_text, sizeof g_netplay.session_text);
        if (n < 1 || n > 511)
            return fail(-6, "session_config_size");
        if (g_netplay.expected_reference[0]) {
            char actual[NES_NET_REFERENCE_SIZE];
            nes_netplay_session_reference(g_netplay.session_text, actual);
            if (std::strcmp(actual, g_netplay.expected_reference) != 0) {
                char wire[512];
                nes_netplay_session_to_wire(g_netplay.session_text, wire, sizeof wire);
                std::fprintf(stderr, "nes_netplay: session offer changed expected=%s actual=%s config=\"%s\"\n",
                             g_netplay.expected_reference, actual, wire);
                return fail(-6, "session_reference_changed");
            }
        }
    }

    // The seat point's player count.
    if (cfg->slot == 0 && g_netplay_settings.required_players) {
        const int need = g_netplay_settings.required_players;
        // With one player per seat, two seats can satisfy only a need of exactly 2. Shared seats
        // carry more, so a need of 3 passes only with bundled inputs.
        const bool ok_count = nes_netplay_bundled_inputs() ? need >= 2 : need == 2;
        if (!ok_count || (cfg->occupied != 0 && cfg->occupied != 3))
            return fail(-6, "profile_player_count");
    }

    // The peer session.
    vnet_session_config sc_cfg{};
    sc_cfg.seat_count = 2;
    // Clamping to 0..20 also makes the narrowing to uint8_t on the next line lossless.
    const int delay = clamped("input delay", cfg->delay, 0, 20);
    sc_cfg.input_delay = (uint8_t)delay;
    sc_cfg.input_redundancy = 3;
    sc_cfg.session_id = cfg->session_id ? cfg->session_id : 1;
    sc_cfg.magic = 0x564E4554u;
    sc_cfg.seat_mask = (uint32_t)cfg->occupied;
    int slot = 0;
    if (cfg->spectator) {
        if (cfg->spectator_slot < 2 || cfg->spectator_slot > 255) {
            std::fprintf(stderr,
                         "nes_netplay: spectator without a usable relay slot (%d, seats=%d) — refusing to start\n",
                         cfg->spectator_slot, 2);
            return fail(-1, "spectator_slot");
        }
        if (!cfg->relay) {
            std::fputs("nes_netplay: spectating needs the lobby server's UDP input relay — refusing to start\n",
                       stderr);
            return fail(-5, "spectator_needs_relay");
        }
        // Players hold seats 0 and 1, so a spectator sits locally at 2, just past them, while its
        // real relay slot (2..255) travels in wire_slot_override.
        slot = 2;
        sc_cfg.local_slot = 2;
        sc_cfg.wire_slot_override = (uint8_t)cfg->spectator_slot;
    } else {
        slot = clamped("seat", cfg->slot, 0, 1);
        sc_cfg.local_slot = (uint8_t)slot;
        sc_cfg.wire_slot_override = 0;
    }
    vnet_session_host sh{};
    sh.sample_local = nes_netplay_sample_local;
    // Deliberately empty: inputs reach the game through publish_hook on the driver binding, and
    // publishing here as well would give them a second path.
    sh.publish = [](uint32_t, const vnet_input_row *, int, void *) {};
    sh.now_ms = nullptr;
    sh.context = &g_netplay;
    vnet_session *session = vnet_session_create(&sc_cfg, &sh);
    if (!session)
        return fail(-2, "session_create");
    g_netplay.relay = cfg->relay ? 1 : 0;
    if (cfg->transport == 3) {
        vnet_session_destroy(session);
        return fail(-3, "ice_not_built");
    }
    // An empty peer is passed as null, which the start line logs as "(hub)".
    if (vnet_session_start_lan(session, cfg->bind, cfg->peer[0] ? cfg->peer : nullptr) != 0) {
        vnet_session_destroy(session);
        // A token already set during this start is kept, as it is more specific than the general
        // one.
        if (!g_netplay.last_error[0])
            nes_netplay_set_error("transport_start");
        return -3;
    }

    // The match state.
    g_netplay.session = session;
    g_netplay.active = 1;
    g_netplay.seats = 2;
    g_netplay.slot = slot;
    g_netplay.rb_slot = (uint32_t)slot;
    g_netplay.spectator = cfg->spectator ? 1 : 0;
    // Only the host expects spectators; on other peers the count stays 0 whatever the record says.
    g_netplay.expect_spectators = host && cfg->spectators > 0 ? clamped("spectator count", cfg->spectators, 0, 4) : 0;
    g_netplay.input_player =
        g_netplay_settings.input_player_override >= 0 ? g_netplay_settings.input_player_override : cfg->input_player;
    g_netplay.delay = delay;
    // Zero is let through as its own value; other values are held to 2..32, so 1 becomes 2 and 40
    // becomes 32.
    g_netplay.prediction = cfg->prediction == 0 ? 0 : clamped("prediction window", cfg->prediction, 2, 32);
    g_netplay.rollback = cfg->rollback ? 1 : 0;
    g_netplay.occupied = cfg->occupied;
    g_netplay.session_id = sc_cfg.session_id;
    g_netplay.start_ms = nes_netplay_now_ms();
    g_netplay.force_turn = cfg->force_turn;
    {
        // -1 stands when the variable gives no usable value, the same value set at the top for
        // starts that fail earlier.
        long long sync = -1;
        pl_number_env("NES_NET_SRAM_SYNC", 0, -1, 1, &sync);
        g_netplay.battery_sync = (int32_t)sync;
    }

    // The rollback driver reads NES_RB_LOCKSTEP; an empty variable would change its fallback.
    pl_os_set_env("NES_RB_LOCKSTEP", g_netplay.rollback ? nullptr : "1");

    // The driver gets addresses inside g_netplay for the session, slot, seats, delay and
    // prediction, but plain values for the seat mask and force_turn. A later change to
    // g_netplay.occupied therefore does not reach this binding.
    nes_netplay_rb_binding binding{};
    binding.session = &g_netplay.session;
    binding.slot = &g_netplay.rb_slot;
    binding.seats = &g_netplay.seats;
    binding.delay = &g_netplay.delay;
    binding.prediction = &g_netplay.prediction;
    binding.occupied = (uint32_t)g_netplay.occupied;
    binding.force_turn = cfg->force_turn;
    binding.publish = publish_hook;
    binding.resim = resim_hook;
    binding.refused = refused_hook;
    nes_netplay_rb_bind(&binding);
    nes_netplay_rb_set_identity(nes_netplay_identity_build_fp(), nes_netplay_identity_content_fp());

    // Stays empty in a guest's log line, because session_text is filled only on the host.
    char wire[512] = "";
    if (host)
        nes_netplay_session_to_wire(g_netplay.session_text, wire, sizeof wire);
    std::fprintf(stderr,
                 "nes_netplay: started transport=%s slot=%d slots=%d spectator=%d session=%u delay=%u prediction=%d "
                 "mode=%s bind=%s peer=%s identity=%s rom=%.16s session_config=\"%s\"\n",
                 nes_netplay_transport_name(), g_netplay.slot, g_netplay.seats, g_netplay.spectator,
                 g_netplay.session_id, (unsigned)g_netplay.delay, g_netplay.prediction,
                 g_netplay.rollback ? "rollback" : "lockstep", cfg->bind, cfg->peer[0] ? cfg->peer : "(hub)",
                 nes_netplay_identity_game_version(), nes_netplay_identity_rom_sha256(), wire);
    return 0;
}

void nes_netplay_shutdown()
{
    // The driver goes first and is unbound while the session still exists, since its binding
    // points at g_netplay.session. The BYE in turn needs the session before it is destroyed.
    nes_netplay_rb_shutdown();
    nes_netplay_rb_bind(nullptr);
    if (g_netplay.session) {
        vnet_session_send_bye(g_netplay.session);
        vnet_session_destroy(g_netplay.session);
        g_netplay.session = nullptr;
    }
    g_netplay.active = 0;
    // Runs even when no session is open, so a shut-down after a failed start also puts the session
    // keys back.
    nes_netplay_session_restore();
    std::free(g_netplay.boot_record);
    char error[96];
    // The error is carried across the reset so the lobby can still show why the match ended. The
    // copy is a fixed 96 bytes, so last_error must not become smaller than this buffer.
    std::memcpy(error, g_netplay.last_error, sizeof error);
    g_netplay = nes_netplay_state{};
    std::memcpy(g_netplay.last_error, error, sizeof error);
}

void nes_netplay_reset_for_tests()
{
    nes_netplay_shutdown();
    // A second reset is needed because the shut-down keeps the last error. Installed mod services
    // are not touched here.
    g_netplay = nes_netplay_state{};
    g_netplay_settings = nes_netplay_settings{1, -1, 0, 0, 0};
    nes_netplay_set_pending_config(nullptr);
    s_guest = 0;
    s_active_for_tests = 0;
    nes_netplay_clear_published();
}
