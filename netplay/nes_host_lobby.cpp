// The game's glue into the netplay host (see nes_host_lobby.h).
#include "netplay/nes_host_lobby.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mods/nes/mod_runtime.h"
#include "net/link/vnet_host_ice.h"
#include "net/lobby/vnet_lobby_client.h"
#include "net/link/vnet_platform.h"
#include "netplay/nes_netplay.h"
#include "netplay/nes_netplay_identity.h"
#include "netplay/nes_netplay_rb.h"
#include "netplay/vorel_netplay_host.h"
#include "platform/pl_os.h"
#include "platform/pl_secret.h"
#include "runtime/rez_session.h"
#include "runtime/rez_session_keys.h"

namespace {

// Static storage, because the host configuration is given a pointer to this text and not a buffer
// of its own.
char g_game_name[96];
// Set to 1 only after the netplay host has initialised and back to 0 at shutdown. While it is 1, a
// repeated init hands back the callbacks without configuring the host again.
int g_started;
// Holds the player name when no store service is installed, so it lasts only as long as the
// process.
char g_process_name[64];
nes_host_lobby_services g_services;

// Copies at most cap - 1 bytes and then terminates, so a 64-byte field keeps the first 63 bytes of
// a longer text. A null src gives an empty string. cap must be at least 1, since cap - 1 would
// wrap for 0.
void copy(char *dst, size_t cap, const char *src)
{
    size_t n = src ? strnlen(src, cap - 1) : 0;
    memmove(dst, src ? src : "", n);
    dst[n] = 0;
}

// ---- configuration callbacks ----

void store_name(void *, const char *name)
{
    if (g_services.name_store)
        g_services.name_store(name);
    else
        copy(g_process_name, sizeof g_process_name, name);
}

int32_t load_name(void *, char *buf, size_t size)
{
    if (!buf || size == 0)
        return 0;
    // An installed service decides the result alone; the process-wide name is consulted only
    // without one, and then an empty name counts as no name.
    if (g_services.name_load)
        return g_services.name_load(buf, (int)size);
    copy(buf, size, g_process_name);
    return buf[0] != 0;
}

// Publishes the reference computed from the session offer in engine_ext, which
// nes_host_lobby_caps_write later puts into the lobby's JSON. The wire form is built only for the
// log line.
void fill_caps(void *, const void *, vnet_match_caps *caps)
{
    caps->relay_host = 1;
    memset(caps->engine_ext, 0, sizeof caps->engine_ext);
    char offer[512];
    size_t n = nes_netplay_session_describe_offer(offer, sizeof offer);
    // 511 is the longest offer that leaves room for the terminator in the 512-byte buffer; a
    // length of 0 or above 511 takes the refusal path.
    if (n >= 1 && n <= 511) {
        char reference[64];
        nes_netplay_session_reference(offer, reference);
        char wire[512];
        nes_netplay_session_to_wire(offer, wire, sizeof wire);
        fprintf(stderr, "nes_lobby: session offer=\"%s\" reference=%s\n", wire, reference);
        copy(caps->engine_ext, sizeof caps->engine_ext, reference);
    } else {
        // No terminator: caps_write refuses it, so no reference is published.
        memset(caps->engine_ext, 'x', sizeof caps->engine_ext);
    }
}

int32_t last_fork(void *, uint32_t *tick, const char **label, uint32_t *local, uint32_t *peer)
{
    // The digests are fetched only once a fork is reported; without one, local and peer are left
    // unwritten.
    if (!nes_netplay_rb_last_fork(tick, label))
        return 0;
    nes_netplay_rb_fork_digests(local, peer);
    return 1;
}

// ---- mod operations over the mod runtime ----

int rows_from(int (*fill)(nes_mod_row *, int), vnet_mod_pkg *rows, int max)
{
    if (!rows || max <= 0)
        return 0;
    // One static buffer serves both row listings, so calls must not overlap. Its contents are
    // copied out before the return, and one call can deliver at most 16 rows.
    static nes_mod_row own[16];
    memset(own, 0, sizeof own);
    int n = fill(own, 16);
    if (n < 0)
        n = 0;
    // The count is limited by the buffer first and by the caller's array second: a reported 20
    // with max 8 becomes 16, then 8.
    if (n > 16)
        n = 16;
    if (n > max)
        n = max;
    for (int i = 0; i < n; i++) {
        // Clears the row first so that fields not filled below read as zero; longer texts are cut
        // to the field sizes.
        memset(&rows[i], 0, sizeof rows[i]);
        copy(rows[i].id, sizeof rows[i].id, own[i].id);
        copy(rows[i].ver, sizeof rows[i].ver, own[i].version);
        copy(rows[i].n, sizeof rows[i].n, own[i].name);
        copy(rows[i].f, sizeof rows[i].f, own[i].features);
    }
    return n;
}

int m_plan_rows(void *, vnet_mod_pkg *rows, int max) { return rows_from(nes_mod_runtime_plan_rows_c, rows, max); }
int m_installed_rows(void *, vnet_mod_pkg *rows, int max)
{
    return rows_from(nes_mod_runtime_installed_rows_c, rows, max);
}
// size must not be negative, because the cast would turn it into a huge capacity.
int m_effective_set(void *, char *buf, int size) { return (int)nes_mod_runtime_effective_set_c(buf, (uint32_t)size); }
int m_check_set(void *, const char *set, char *reason, int size)
{
    return nes_mod_runtime_check_set_c(set, reason, (uint32_t)size);
}
int m_adopt_set(void *, const char *set, char *reason, int size)
{
    return nes_mod_runtime_adopt_set_c(set, reason, (uint32_t)size);
}
// Callers that want only a yes or no may pass no name buffer; the name then goes to the scratch
// array. Zero and negative runtime results both become 0.
int m_have_package(void *, const char *id, const char *version, char *name, int size)
{
    char scratch[64];
    int rc = nes_mod_runtime_have_package_c(id, version, name && size > 0 ? name : scratch,
                                            name && size > 0 ? (uint32_t)size : sizeof scratch);
    return rc > 0 ? 1 : 0;
}
void m_free_blob(uint8_t *blob) { nes_mod_runtime_free_blob_c(blob); }

// The lobby's transfer hooks speak in uint8_t/size_t with fixed buffers (digest 65, id 96,
// version 32, error 192 bytes); the runtime speaks in void/int/unsigned with sized buffers.
// Every buffer is the hook's fixed size; a length that the other side cannot represent is
// refused with a reason and nothing is handed over or installed.
int m_export(const char *id, const char *version, uint8_t **blob, size_t *length, char sha256_hex[65], char error[192],
             void *context)
{
    // Each output is reset before the arguments are judged, so a refused call still leaves empty
    // results in whichever pointers were given.
    if (blob)
        *blob = nullptr;
    if (length)
        *length = 0;
    if (sha256_hex)
        sha256_hex[0] = 0;
    if (error)
        error[0] = 0;
    if (!blob || !length || !sha256_hex || !error)
        return 0;
    void *data = nullptr;
    int size = 0;
    int rc = nes_mod_runtime_export_package_c(id, version, &data, &size, sha256_hex, 65, error, 192, context);
    // Success needs all three: result 1, a non-null blob and a length that survives the cast to
    // size_t. Otherwise the blob is released here, because the caller receives no pointer to it,
    // and a reason from the runtime is kept in preference to the general one.
    if (rc != 1 || !data || size < 0) {
        nes_mod_runtime_free_blob_c(data);
        sha256_hex[0] = 0;
        if (!error[0])
            copy(error, 192, "could not pack the mod");
        return 0;
    }
    *blob = (uint8_t *)data;
    *length = (size_t)size;
    // From here the blob belongs to the caller, which gives it back through the free_blob entry of
    // the same table.
    return 1;
}

int m_install(const uint8_t *blob, size_t length, const char *sha256_hex, char id[96], char version[32],
              char error[192], void *context)
{
    if (id)
        id[0] = 0;
    if (version)
        version[0] = 0;
    if (error)
        error[0] = 0;
    if (!id || !version || !error)
        return 0;
    if (!blob || length == 0) {
        copy(error, 192, "nothing was received");
        return 0;
    }
    // The runtime takes an unsigned length, so without this test 4294967297 bytes would be passed
    // on as 1.
    if (length > (size_t)UINT32_MAX) {
        copy(error, 192, "archive is too large");
        return 0;
    }
    return nes_mod_runtime_install_blob_c(blob, (unsigned)length, sha256_hex, id, 96, version, 32, error, 192,
                                          context) == 1
               ? 1
               : 0;
}
int m_missing_files(void *, const vnet_mod_pkg *row, char *out, int size)
{
    return row ? nes_mod_runtime_missing_files_c(row->id, out, (uint32_t)size) : 0;
}

// The hooks whose first parameter is a void pointer ignore it, so user can stay null; their state
// lives in the mod runtime.
const vorel_netplay_mod_ops g_mod_ops = {
    .plan_rows = m_plan_rows,
    .installed_rows = m_installed_rows,
    .effective_set = m_effective_set,
    .set_cosmetic_allow = nullptr,
    .check_set = m_check_set,
    .adopt_set = m_adopt_set,
    .have_package = m_have_package,
    .unapproved = nullptr,
    .exemptions = nullptr,
    .export_package = m_export,
    .free_blob = m_free_blob,
    .install = m_install,
    .user = nullptr,
    .missing_files = m_missing_files,
    .reserved_14 = nullptr,
    .reserved_15 = nullptr,
};

// ---- the match's mod services over the mod runtime ----

// A set that enables nothing is no mod set: its identity reads as none, the same as a runtime
// without a catalog, so that a copy with an empty mods folder plays one without any.
bool no_mods(const char *set_text, unsigned length) { return length == 7 && strcmp(set_text, "(none)\n") == 0; }

void n_committed_identity(char *buffer, size_t size)
{
    if (!buffer || !size)
        return;
    // Eight bytes hold exactly the seven characters of "(none)\n" and the terminator, which is all
    // the comparison needs. Longer sets need not fit, as they only have to be told apart from that
    // text.
    char set[8];
    // The set is filled while the arguments are evaluated, and no_mods reads it only afterwards,
    // so the order of the two arguments does not matter.
    if (no_mods(set, nes_mod_runtime_committed_set_c(set, sizeof set)))
        buffer[0] = 0;
    else
        nes_mod_runtime_committed_identity_c(buffer, size > UINT32_MAX ? UINT32_MAX : (unsigned)size);
}
// Same rule as n_committed_identity, but judged on the effective set, so what is offered and what
// is committed treat an empty set alike.
void n_offer_identity(char *buffer, size_t size)
{
    if (!buffer || !size)
        return;
    char set[8];
    if (no_mods(set, nes_mod_runtime_effective_set_c(set, sizeof set)))
        buffer[0] = 0;
    else
        nes_mod_runtime_offer_identity_c(buffer, size > UINT32_MAX ? UINT32_MAX : (unsigned)size);
}
int n_option_value(const char *package, const char *feature, const char *option, char *out, size_t size)
{
    return nes_mod_option_value(package, feature, option, out, size > UINT32_MAX ? UINT32_MAX : (uint32_t)size);
}

// Initialised by position, so the order must follow the struct's declaration. The first two
// entries have the same signature, and swapping them would compile without complaint.
const nes_netplay_mod_ops g_match_mod_ops = {
    n_committed_identity,      n_offer_identity,         nes_mod_runtime_end_temporary_c,
    nes_mod_local_only_reason, nes_mod_feature_selected, n_option_value};

} // namespace

const vorel_netplay_mod_ops *nes_host_lobby_mod_ops(void) { return &g_mod_ops; }

const nes_netplay_mod_ops *nes_host_lobby_match_mod_ops(void) { return &g_match_mod_ops; }

namespace {

const vnet_lobby_caps_codec g_codec = {nes_host_lobby_caps_write, nes_host_lobby_caps_parse, nullptr};

} // namespace

void nes_host_lobby_set_services(const nes_host_lobby_services *services)
{
    // Copies the struct, not the text that program points to, which must stay valid while the
    // services are in use. Null restores the defaults: the process-wide name and the built-in
    // program folder.
    g_services = services ? *services : nes_host_lobby_services{};
}

int32_t nes_host_lobby_resolve_path(void *, const char *name, char *out, size_t out_size)
{
    if (!name || !out || out_size == 0)
        return 0;
    char folder[900];
    if (!pl_secret_user_folder(g_services.program ? g_services.program : "zorvan4", folder, sizeof folder))
        return 0;
    int n = snprintf(out, out_size, "%s/%s", folder, name);
    // snprintf returns the length it wanted, so a cut path is detected and refused: folder "/a/b"
    // and name "file12" need 11 characters and fail for an out_size of 11 or less.
    if (n < 0 || (size_t)n >= out_size) {
        out[0] = 0;
        return 0;
    }
    if (!pl_secret_make_private_folder(out)) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

// Returns the number of characters written, 0 when there is no reference to publish, or -1 when
// the field cannot be written whole.
int nes_host_lobby_caps_write(const vnet_match_caps *caps, char *out, size_t capacity, void *)
{
    if (!caps || !caps->engine_ext[0])
        return 0;
    // Must come before the escaping, which reads the field as a string. This is the test that
    // stops the unterminated filler left by fill_caps.
    if (memchr(caps->engine_ext, 0, sizeof caps->engine_ext) == nullptr)
        return -1;
    char escaped[160];
    size_t len = vnet_lobby_json_escape(caps->engine_ext, escaped, sizeof escaped);
    if (len == 0 || len > 159)
        return -1;
    // The leading comma makes this a continuation of an object that already has a member. A
    // reference "sha256:ab" gives 26 characters; a capacity of 26 is refused because the
    // terminator would not fit.
    int n = snprintf(out, capacity, ",\"nes_session\":\"%s\"", escaped);
    return n < 0 || (size_t)n >= capacity ? -1 : n;
}

void nes_host_lobby_caps_parse(const char *object, vnet_match_caps *caps, void *)
{
    if (!object || !caps)
        return;
    char text[64];
    // When the key is absent, engine_ext keeps whatever the caller had in it.
    if (vnet_lobby_json_get_str(object, "nes_session", text, sizeof text))
        copy(caps->engine_ext, sizeof caps->engine_ext, text);
}

const VorelLauncherCNetplayCallbacks *nes_host_lobby_init(const char *game_name, const char *rom_path)
{
    if (!rez_session_prepare_options())
        return nullptr;
    // Runs ahead of the g_started test, so each call that gets this far with a path updates the
    // ROM file, and on the first call it is set before the hash is read below.
    if (rom_path && rom_path[0])
        nes_netplay_identity_set_rom_file(rom_path);
    nes_runner_register_session_keys();
    if (g_started)
        return vorel_netplay_host_callbacks();
    copy(g_game_name, sizeof g_game_name, game_name && game_name[0] ? game_name : "NES Game");
    vnet_lobby_set_caps_codec(&g_codec);
    vnet_lobby_set_relay_via_ice(1);
    vorel_netplay_host_config c{};
    c.game_name = g_game_name;
    c.game_version = nes_netplay_identity_game_version();
    const char *rom = nes_netplay_identity_rom_sha256();
    // An empty hash is passed as null, which the log line below prints as "(unknown)".
    c.rom_sha256 = rom && rom[0] ? rom : nullptr;
    c.default_room_title = "NES Netplay";
    c.lan_lobby_file = "netplay_lan_lobby.txt";
    c.platform_key = "nes";
    c.env_prefix = "NES_NET_";
    c.max_players = 2;
    c.seats_are_slots = nes_netplay_bundled_inputs() ? 0 : 1;
    c.input_player = 0;
    c.resolve_path = nes_host_lobby_resolve_path;
    c.store_name = store_name;
    c.load_name = load_name;
    c.caps_codec = &g_codec;
    c.fill_caps = fill_caps;
    c.mods = &g_mod_ops;
    c.last_fork = last_fork;
    // On failure g_started stays 0, so a later call goes through the whole setup again.
    if (vorel_netplay_host_init(&c) != 0)
        return nullptr;
    g_started = 1;
    fprintf(stderr, "nes_lobby: identity game=\"%s\" version=%s rom_sha256=%s max_players=%d\n", g_game_name,
            c.game_version, c.rom_sha256 ? c.rom_sha256 : "(unknown)", 2);
    return vorel_netplay_host_callbacks();
}

int nes_host_lobby_config_from_launch(const VorelLauncherCNetplayLaunch *launch, nes_netplay_config *cfg)
{
    if (!launch || launch->valid == 0 || !cfg)
        return 0;
    // Defaults go in first, so fields not assigned below keep them. A refused launch returns
    // earlier and leaves cfg untouched.
    nes_netplay_config_defaults(cfg);
    cfg->enabled = 1;
    cfg->slot = launch->local_slot;
    // Takes the first positive count: players 0 with seats 4 gives 4, and both at 0 give 2.
    cfg->seats = launch->players > 0 ? launch->players : launch->seats > 0 ? launch->seats : 2;
    cfg->occupied = launch->occupied_mask;
    cfg->spectator = launch->spectator;
    cfg->spectator_slot = launch->spectator_slot;
    cfg->input_player = launch->input_player < 0 ? 0 : launch->input_player;
    cfg->delay = launch->input_delay;
    cfg->prediction = launch->input_prediction;
    cfg->rollback = 1;
    cfg->session_id = (uint32_t)launch->session_id;
    cfg->force_turn = launch->force_turn;
    cfg->relay = launch->server_relay;
    // The host waits at tick 0 for the room's spectators (they link through the relay).
    if (!launch->spectator && launch->local_slot == 0 && launch->server_relay && !vorel_netplay_host_in_lan())
        cfg->spectators = vnet_lobby_spectator_count();
    // Transport 2 stands unless the match is outside the LAN and the join record has ice_hub or
    // ice_named set. Only then is the seat map filled, as 0, 1, 2, 3 when the launch brings no
    // valid one.
    cfg->transport = 2;
    if (!vorel_netplay_host_in_lan()) {
        vnet_lobby_join_record j = vnet_lobby_join_info();
        if (j.ice_hub || j.ice_named) {
            cfg->transport = 3;
            for (int i = 0; i < 4; i++)
                cfg->seat_map[i] = launch->seat_map_valid ? launch->seat_map[i] : i;
        }
    }
    copy(cfg->bind, sizeof cfg->bind, launch->bind);
    copy(cfg->peer, sizeof cfg->peer, launch->peer);
    vnet_match_caps caps = vnet_lobby_match_caps();
    // The terminator is checked before the field is used as a string.
    if (caps.valid && caps.engine_ext[0] && memchr(caps.engine_ext, 0, sizeof caps.engine_ext)) {
        // A "sha256:" reference is used as it stands; other text is taken as the rest of a
        // wire-form session and converted.
        if (strncmp(caps.engine_ext, "sha256:", 7) == 0) {
            copy(cfg->session_config, sizeof cfg->session_config, caps.engine_ext);
        } else {
            // The prefix takes 14 characters and the text at most 159, so with the terminator 174
            // bytes are needed.
            char wire[176];
            snprintf(wire, sizeof wire, "nes-session/1;%.159s", caps.engine_ext);
            nes_netplay_session_from_wire(wire, cfg->session_config, sizeof cfg->session_config);
        }
    }
    return 1;
}

void nes_host_lobby_returned(VorelLauncherCNetplayReturn *settings, const char *error_text)
{
    if (!g_started)
        return;
    // The error is recorded before the return or rematch is begun.
    if (error_text && error_text[0])
        vorel_netplay_host_set_runtime_error(error_text);
    if (settings)
        vorel_netplay_host_begin_soft_return(settings, 1);
    else
        vorel_netplay_host_prepare_rematch();
}

void nes_host_lobby_shutdown(void)
{
    if (g_started)
        vorel_netplay_host_shutdown();
    // Clearing the flag makes a second shutdown do nothing and lets the next init configure the
    // host afresh; the installed services are kept.
    g_started = 0;
}
