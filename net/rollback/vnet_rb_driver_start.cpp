// Rollback driver: configuration, environment, logging, the core's hooks, the scheduler's
// gate record, and create / start / shutdown / destroy.
#include "net/rollback/vnet_rb_driver_internal.h"
#include "net/rollback/vnet_sched.h"
#include "net/link/vnet_session.h"
#include "platform/pl_env.h"

#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// ---- terms ----

int rb_seats(const vnet_rb_driver *d)
{
    // The configuration holds a pointer, not a count, so the value is read afresh on each call and
    // a change made by its owner shows at once. Without a pointer the answer is 2.
    if (!d->cfg.seats)
        return 2;
    int n = *d->cfg.seats;
    // Clamped to 1..8: 0 becomes 1 and 12 becomes 8. The upper bound matches the loops that walk
    // eight seats and keeps the shift in rb_peer_mask in range.
    return n < 1 ? 1 : n > 8 ? 8 : n;
}

// The result lies in 0..8. Seats run 0..7, so 8 is let through as a value that names no seat;
// anything larger falls back to seat 0.
uint32_t rb_local_seat(const vnet_rb_driver *d)
{
    if (!d->cfg.local_seat)
        return 0;
    uint32_t s = *d->cfg.local_seat;
    return s <= 8 ? s : 0;
}

// A negative delay counts as 0, so the cast to unsigned in vnet_rb_driver_start cannot turn it
// into a huge one. Without a pointer the delay is 2, which matches the fallback prediction of 6 (2
// + 4).
int rb_delay(const vnet_rb_driver *d)
{
    if (!d->cfg.delay)
        return 2;
    return *d->cfg.delay < 0 ? 0 : *d->cfg.delay;
}

// One bit per remote seat. With 4 seats and local seat 1, binary 1111 becomes 1101; a seat_mask of
// 0111 narrows that to 0101. A seat_mask of 0 means no restriction, not an empty set.
uint32_t rb_peer_mask(const vnet_rb_driver *d)
{
    uint32_t all = (1u << rb_seats(d)) - 1u;
    if (d->cfg.seat_mask)
        all &= d->cfg.seat_mask;
    uint32_t local = rb_local_seat(d);
    // A local value of 8 has no bit to remove, so every seat left in the mask is a peer.
    if (local < 8)
        all &= ~(1u << local);
    return all;
}

// The configuration points at the owner's session pointer, so a session that is set or replaced
// later is picked up here. The result can be null even after a successful start, since start
// checks only the outer pointer; callers must test it.
vnet_session *rb_session(const vnet_rb_driver *d) { return d->cfg.session ? *d->cfg.session : nullptr; }

uint32_t rb_now(const vnet_rb_driver *d) { return d->host.now_ms ? d->host.now_ms(d->host.ctx) : 0; }

// The table is indexed by the stage value, so a new or reordered stage needs the same change here,
// along with the bound of 5. Values outside the table give "?" instead of reading past it.
const char *rb_stage_name(int stage)
{
    static const char *const names[] = {"idle", "sealing", "replaying", "verifying", "tiphold"};
    return stage >= 0 && stage < 5 ? names[stage] : "?";
}

// True when remote input may not be predicted: pinned for the match, held by the session,
// draining, or cooling down until a given tick. A lockstep_until of 0 means no cooldown, which is
// why it is tested before the tick comparison.
bool rb_lockstep_no_invent(const vnet_rb_driver *d)
{
    // While draining no row is invented either: the ticks up to the common stop run on real
    // rows only, so no new misprediction can turn up after the promise of quiet.
    return d->lockstep_pinned || d->hold || d->quiesce_stage != 0 ||
           (d->lockstep_until && vnet_tick_before(d->sim, d->lockstep_until));
}

// ---- logging ----

static void rb_vlog(const vnet_rb_driver *d, bool tagged, const char *format, va_list ap)
{
    // One message, tag included, shares this buffer; longer text is cut at 4095 characters rather
    // than split.
    char line[4096];
    size_t used = 0;
    if (tagged) {
        const char *tag = d->cfg.log_tag ? d->cfg.log_tag : "vnet_rb";
        int n = snprintf(line, sizeof line, "%s: ", tag);
        // The offset is used only if the whole tag fitted. On a failed or cut tag it goes back to
        // 0 and the message overwrites the tag, so the size left for vsnprintf stays at least 1.
        used = n >= 1 && n <= (int)sizeof line - 1 ? (size_t)n : 0;
    }
    vsnprintf(line + used, sizeof line - used, format, ap);
    // The sink comes from the host record, so messages logged before the host is copied in, or
    // after it is zeroed, go to stderr.
    if (d->host.log_sink)
        d->host.log_sink(d->host.ctx, line);
    else
        fputs(line, stderr);
}

void rb_log(const vnet_rb_driver *d, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    rb_vlog(d, true, format, ap);
    va_end(ap);
}

// Same path as rb_log without the tag, for lines that bring their own label, such as the "rbe:"
// ones in rb_read_settings.
void rb_log_raw(const vnet_rb_driver *d, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    rb_vlog(d, false, format, ap);
    va_end(ap);
}

// ---- environment ----

namespace {

// The driver's settings as the environment gives them, each field beside its key, rule,
// default and range. Names: the configuration's prefix, "_" and the key, else "VNET_RB_" and
// the key when the prefixed one is not set (one set to the empty text counts as empty).
struct rb_settings {
    int prediction;         // PREDICTION 1..32; 0 not given (the default follows the configuration)
    int snap_interval;      // SNAP_INTERVAL 1..16, default 1
    int episode_timeout_ms; // EPISODE_TIMEOUT_MS 100..30000, default 2000
    int lockstep_ticks;     // LOCKSTEP_TICKS 0..600, default 60
    int force_fork;         // FORCE_FORK, atoi, negative as 0, default 0
    int force_mispredict;   // FORCE_MISPREDICT, atoi, negative as 0, default 0
    int force_boot_fork;    // FORCE_BOOT_FORK 0..1, default 0
    int force_mod_mismatch; // FORCE_MOD_MISMATCH 0..1, default 0
    int allow_boot_fork;    // ALLOW_BOOT_FORK 0..1, default 0
    int allow_mod_mismatch; // ALLOW_MOD_MISMATCH 0..1, default 0
    int tip_runway;         // TIP_RUNWAY 0..32, default 12
    int fork_limit_ms;      // FORK_LIMIT_MS 200..120000, default 4000
    int frontier_limit_ms;  // FRONTIER_LIMIT_MS 1000..600000, default 5000
    int stall_limit_ms;     // STALL_LIMIT_MS 1000..600000, default 10000
};

// Start and the test lookup both read through this table. A new setting needs a field and a row
// here, and a copy in rb_read_settings before the driver can act on it. The default of PREDICTION,
// 0, lies outside its range 1..32, so it cannot be mistaken for an accepted value.
constexpr pl_env_row<rb_settings, int> kRbSettings[] = {
    {{"PREDICTION", PL_ENV_IN_RANGE, 0, 1, 32}, &rb_settings::prediction},
    {{"SNAP_INTERVAL", PL_ENV_IN_RANGE, 1, 1, 16}, &rb_settings::snap_interval},
    {{"EPISODE_TIMEOUT_MS", PL_ENV_IN_RANGE, 2000, 100, 30000}, &rb_settings::episode_timeout_ms},
    {{"LOCKSTEP_TICKS", PL_ENV_IN_RANGE, 60, 0, 600}, &rb_settings::lockstep_ticks},
    {{"FORCE_FORK", PL_ENV_LEADING, 0, 0, INT_MAX}, &rb_settings::force_fork},
    {{"FORCE_MISPREDICT", PL_ENV_LEADING, 0, 0, INT_MAX}, &rb_settings::force_mispredict},
    {{"FORCE_BOOT_FORK", PL_ENV_IN_RANGE, 0, 0, 1}, &rb_settings::force_boot_fork},
    {{"FORCE_MOD_MISMATCH", PL_ENV_IN_RANGE, 0, 0, 1}, &rb_settings::force_mod_mismatch},
    {{"ALLOW_BOOT_FORK", PL_ENV_IN_RANGE, 0, 0, 1}, &rb_settings::allow_boot_fork},
    {{"ALLOW_MOD_MISMATCH", PL_ENV_IN_RANGE, 0, 0, 1}, &rb_settings::allow_mod_mismatch},
    {{"TIP_RUNWAY", PL_ENV_IN_RANGE, 12, 0, 32}, &rb_settings::tip_runway},
    {{"FORK_LIMIT_MS", PL_ENV_IN_RANGE, 4000, 200, 120000}, &rb_settings::fork_limit_ms},
    {{"FRONTIER_LIMIT_MS", PL_ENV_IN_RANGE, 5000, 1000, 600000}, &rb_settings::frontier_limit_ms},
    {{"STALL_LIMIT_MS", PL_ENV_IN_RANGE, 10000, 1000, 600000}, &rb_settings::stall_limit_ms},
};

// The two name prefixes of d: its configuration's ("NES_RB" + "_"; none when empty) and the
// library's own.
struct rb_env_names {
    char prefixed[RB_NAME_BYTES];
    const char *entries[2];
    pl_env_names names;
};

// The names record points into out itself (entries, and through it prefixed), so out must stay in
// place while it is used; a copied rb_env_names would still point at the first one. A null key is
// for reading the whole table, where each row brings its own.
void rb_names(const vnet_rb_driver_config &config, const char *key, rb_env_names *out)
{
    const char *prefix = config.env_prefix;
    out->prefixed[0] = 0;
    if (prefix && prefix[0])
        snprintf(out->prefixed, sizeof out->prefixed, "%s_", prefix);
    // The order is the precedence: the configuration's prefix is tried before the library's own.
    // Without a prefix the first entry is the empty text.
    out->entries[0] = out->prefixed;
    out->entries[1] = "VNET_RB_";
    out->names = {out->entries, 2, key, PL_ENV_FIRST_SET};
}

// The text of key under config's names; name_out (RB_NAME_BYTES, may be null) receives the
// name read last.
const char *rb_config_env_str(const vnet_rb_driver_config &config, const char *key, char *name_out, char *value,
                              size_t value_size)
{
    rb_env_names n;
    rb_names(config, key, &n);
    char name[RB_NAME_BYTES];
    int taken = pl_env_pick(n.names, value, value_size, name, sizeof name);
    if (name_out)
        snprintf(name_out, RB_NAME_BYTES, "%s", name);
    // The returned pointer is the caller's own buffer, so the text lives only as long as that
    // buffer. Null means no name gave a value.
    return taken >= 0 ? value : nullptr;
}

} // namespace

const char *rb_env_str(const vnet_rb_driver *d, const char *key, char *name_out, int flag)
{
    // The text stays until the next lookup (main thread; FORCE_MODSET keeps 1023 characters).
    static char value[1024];
    // name_out is written only when flag is nonzero, and must then hold RB_NAME_BYTES. Each call
    // overwrites the shared text, so a caller that needs it later copies it first, as
    // rb_read_settings does with FORCE_MODSET.
    return rb_config_env_str(d->cfg, key, flag ? name_out : nullptr, value, sizeof value);
}

// For single settings outside the table; the caller supplies the default and range that a table
// row would carry.
int rb_env_int(const vnet_rb_driver *d, const char *key, int fallback, int min, int max)
{
    rb_env_names n;
    rb_names(d->cfg, key, &n);
    return (int)pl_env_setting_read(n.names, {key, PL_ENV_IN_RANGE, fallback, min, max});
}

// Runs the same table read as a real start, on a configuration that has nothing but the prefix. An
// unknown or null key gives -2, which no setting can yield because every default and minimum in
// the table is 0 or more.
int vnet_rb_driver_setting_for_tests(const char *env_prefix, const char *key)
{
    vnet_rb_driver_config config = {};
    config.env_prefix = env_prefix;
    rb_env_names n;
    rb_names(config, nullptr, &n);
    rb_settings s = {};
    pl_env_read_record(n.names, kRbSettings, &s);
    for (const pl_env_row<rb_settings, int> &row : kRbSettings)
        if (key && strcmp(key, row.setting.key) == 0)
            return s.*row.field;
    return -2;
}

int vnet_rb_driver_env_for_tests(const char *env_prefix, const char *key, char *value, size_t value_size, char *name,
                                 size_t name_size)
{
    vnet_rb_driver_config config = {};
    config.env_prefix = env_prefix;
    // A local buffer stands between, because rb_config_env_str writes up to RB_NAME_BYTES whatever
    // name_size the caller has.
    char last[RB_NAME_BYTES] = "";
    const char *found = rb_config_env_str(config, key, last, value, value_size);
    if (name && name_size)
        snprintf(name, name_size, "%s", last);
    return found != nullptr;
}

// ---- hooks of the core ----

static int rb_vt_save_state(void *c, uint32_t tick)
{
    vnet_rb_driver *d = (vnet_rb_driver *)c;
    return d->host.snap_save(d->host.ctx, tick);
}

static int rb_vt_load_state(void *c, uint32_t tick)
{
    vnet_rb_driver *d = (vnet_rb_driver *)c;
    return d->host.snap_load(d->host.ctx, tick);
}

// The tick is ignored: the digest is taken of the host's state as it stands, so the state must
// already be at the tick asked about. Partition 0 is the master digest, 1..3 are its parts, and
// others give 0.
static uint32_t rb_vt_state_digest(void *c, uint32_t, int partition)
{
    vnet_rb_driver *d = (vnet_rb_driver *)c;
    if (partition == 0)
        return d->host.digest_master(d->host.ctx);
    if (partition < 1 || partition > 3)
        return 0;
    uint32_t parts[4] = {};
    d->host.digest_parts(d->host.ctx, parts);
    return parts[partition];
}

static bool rb_vt_hash_confirm_through(void *c, uint32_t tick)
{
    vnet_rb_driver *d = (vnet_rb_driver *)c;
    uint32_t peers = rb_peer_mask(d);
    // With no peers there is nobody to confirm anything, so the answer is no; without this test
    // the loop would pass with nothing checked and report the tick as confirmed.
    if (!peers)
        return false;
    // One lagging peer is enough to refuse. With peer mask 0110, seats 1 and 2 must both be
    // confirmed through the tick, and seats 0 and 3 are not asked.
    for (int s = 0; s < 8; ++s)
        if ((peers >> s & 1u) && !vnet_hc_confirm_through(&d->hc[s], tick))
            return false;
    return true;
}

// ---- gates of the scheduler ----

static uint32_t rb_gate_now_ms(void *c) { return rb_now((vnet_rb_driver *)c); }
static uint32_t rb_gate_rtt_ms(void *c) { return ((vnet_rb_driver *)c)->rtt_ms; }
// Tip hold is left out on purpose of the return value: it has its own gate below, so the scheduler
// can tell the two apart.
static bool rb_gate_episode_active(void *c)
{
    int st = ((vnet_rb_driver *)c)->stage;
    return st == RB_STAGE_SEALING || st == RB_STAGE_REPLAYING || st == RB_STAGE_VERIFYING;
}
static bool rb_gate_tip_holding(void *c) { return ((vnet_rb_driver *)c)->stage == RB_STAGE_TIPHOLD; }
static bool rb_gate_lockstep_no_invent(void *c) { return rb_lockstep_no_invent((vnet_rb_driver *)c); }
// Several causes can hold at once and the first match names them, so a session hold hides a pinned
// lockstep. The last name is also what comes back when no cause holds, so the tag means something
// only while rb_gate_lockstep_no_invent is true.
static const char *rb_gate_lockstep_tag(void *c)
{
    vnet_rb_driver *d = (vnet_rb_driver *)c;
    return d->hold                 ? "session_hold"
           : d->lockstep_pinned    ? "lockstep_pinned"
           : d->quiesce_stage != 0 ? "draining"
                                   : "desync_cooldown";
}
static uint32_t rb_gate_episode_count(void *c) { return ((vnet_rb_driver *)c)->episodes; }
static uint64_t rb_gate_replay_ticks(void *c) { return ((vnet_rb_driver *)c)->replay_ticks; }

// ---- lifecycle ----

static void rb_close(vnet_rb_driver *d)
{
    // An open resimulation is ended through the host while its record is still in place. Clearing
    // the flag makes a second close harmless to the host's begin and end pairing.
    if (d->resim_open && d->host.resim_end)
        d->host.resim_end(d->host.ctx);
    d->resim_open = 0;
    vnet_rb_destroy(d->core);
    d->core = nullptr;
    // Only a driver that finished its start unbinds the scheduler, so destroying one that was
    // never started leaves another driver's binding alone. Callers must therefore clear started
    // after this call, not before.
    if (d->started)
        vnet_sched_bind(nullptr);
}

static void rb_clear_ledger(vnet_rb_driver *d)
{
    // An empty entry is {0, -1}, not all zeros, so calloc or memset alone does not empty the
    // ledger; create and start both call this after zeroing.
    for (rb_ledger_entry &e : d->ledger)
        e = rb_ledger_entry{0, -1};
}

vnet_rb_driver *vnet_rb_driver_create(void)
{
    vnet_rb_driver *d = (vnet_rb_driver *)calloc(1, sizeof(vnet_rb_driver));
    if (!d)
        return nullptr;
    // Seats count from 0, so the zero left by calloc would name a real seat; -1 stands for none.
    d->injected_seat = -1;
    rb_clear_ledger(d);
    return d;
}

void vnet_rb_driver_destroy(vnet_rb_driver *d)
{
    if (!d)
        return;
    rb_close(d);
    free(d);
}

void vnet_rb_driver_set_identity(vnet_rb_driver *d, uint32_t build_fp, uint32_t content_fp)
{
    if (!d)
        return;
    d->build_fp = build_fp;
    d->content_fp = content_fp;
}

void vnet_rb_driver_set_modset(vnet_rb_driver *d, const char *text, vnet_rb_modset_check_fn check,
                               vnet_rb_modset_adopt_fn adopt)
{
    if (!d)
        return;
    // Kept apart from the text, because null and empty text store the same empty string: null
    // turns the agreement off, while "" leaves it on. Text longer than the buffer is cut.
    d->modset_enabled = text != nullptr;
    snprintf(d->modset_text, sizeof d->modset_text, "%s", text ? text : "");
    d->modset_check = check;
    d->modset_adopt = adopt;
}

// Clears everything but what survives a start: identity and mod-set agreement.
static void rb_clear_for_start(vnet_rb_driver *d)
{
    // The survivors are saved on the stack, the whole driver is zeroed, and they are put back. A
    // new field that must outlive a start has to be added to both halves, or it is silently lost.
    uint32_t build = d->build_fp, content = d->content_fp;
    int modset_enabled = d->modset_enabled;
    vnet_rb_modset_check_fn check = d->modset_check;
    vnet_rb_modset_adopt_fn adopt = d->modset_adopt;
    char modset[sizeof d->modset_text];
    memcpy(modset, d->modset_text, sizeof modset);
    memset(d, 0, sizeof *d);
    d->build_fp = build;
    d->content_fp = content;
    d->modset_enabled = modset_enabled;
    d->modset_check = check;
    d->modset_adopt = adopt;
    memcpy(d->modset_text, modset, sizeof modset);
    d->injected_seat = -1;
    d->replay_miss_seat = -1;
    rb_clear_ledger(d);
}

// The first missing required callback, or null.
static const char *rb_missing_callback(const vnet_rb_host *h, int replay_shape)
{
    struct slot {
        bool present;
        const char *name;
    };
    // The first gap in this order is the one reported. run_tick is needed unless replay_shape is
    // 1; log_sink is not listed because rb_vlog can do without it.
    const slot order[] = {
        {h->snap_save != nullptr, "snap_save"},
        {h->snap_load != nullptr, "snap_load"},
        {h->snap_has != nullptr, "snap_has"},
        {h->snap_oldest != nullptr, "snap_oldest"},
        {h->snap_drop_after != nullptr, "snap_drop_after"},
        {h->publish != nullptr, "publish"},
        {replay_shape == 1 || h->run_tick != nullptr, "run_tick (required by VNET_RB_REPLAY_INLINE)"},
        {h->resim_begin != nullptr, "resim_begin"},
        {h->resim_end != nullptr, "resim_end"},
        {h->digest_master != nullptr, "digest_master"},
        {h->digest_parts != nullptr, "digest_parts"},
        {h->decode_sample != nullptr, "decode_sample"},
        {h->neutral_row != nullptr, "neutral_row"},
        {h->request_return_to_lobby != nullptr, "request_return_to_lobby"},
        {h->now_ms != nullptr, "now_ms"},
    };
    for (const slot &s : order)
        if (!s.present)
            return s.name;
    return nullptr;
}

static void rb_read_settings(vnet_rb_driver *d)
{
    rb_env_names n;
    rb_names(d->cfg, nullptr, &n);
    rb_settings s = {};
    pl_env_read_record(n.names, kRbSettings, &s);

    int fallback;
    // Configured values below 2 count as not given. With D=5 and nothing else set the fallback is
    // 9; with no delay pointer it is 6.
    if (d->cfg.prediction && *d->cfg.prediction >= 2) {
        fallback = *d->cfg.prediction;
    } else if (!d->cfg.delay) {
        fallback = 6;
    } else {
        fallback = rb_prediction_for_delay(*d->cfg.delay);
    }
    // A value from the environment wins over the configured one.
    d->prediction = s.prediction ? s.prediction : fallback;
    // A prediction derived from D follows D through the match; one set by the configuration or
    // the environment stays as set.
    d->prediction_source = nullptr;
    // -1 marks a prediction that does not follow the delay; rb_prediction_follow leaves such a
    // value alone. Only the last branch below, with neither source set and a delay present, stores
    // a real delay here.
    d->prediction_from_delay = -1;
    d->prediction_noted_delay = d->cfg.delay ? (*d->cfg.delay < 0 ? 0 : *d->cfg.delay) : -1;
    if (d->cfg.prediction && *d->cfg.prediction >= 2)
        d->prediction_source = "the match settings";
    else if (s.prediction != 0)
        d->prediction_source = "the environment";
    else if (d->cfg.delay)
        d->prediction_from_delay = *d->cfg.delay < 0 ? 0 : *d->cfg.delay;
    d->snap_interval = (uint32_t)s.snap_interval;
    d->episode_timeout_ms = (uint32_t)s.episode_timeout_ms;
    d->lockstep_ticks = (uint32_t)s.lockstep_ticks;

    char name[RB_NAME_BYTES] = "";
    const char *lockstep = rb_env_str(d, "LOCKSTEP", name, 1);
    // Only the first character counts: unset, empty or a leading 0 leaves lockstep unpinned, and
    // any other text pins it. The reason kept is the name of the variable.
    if (lockstep && lockstep[0] && lockstep[0] != '0') {
        d->lockstep_pinned = 1;
        snprintf(d->lockstep_reason, sizeof d->lockstep_reason, "%s", name);
    }
    uint32_t local = rb_local_seat(d);
    // A local seat at or past the seat count plays no seat, so it is an observer: seat 2 of 2, or
    // the value 8. The test is skipped when already pinned, which keeps the first reason.
    if (!d->lockstep_pinned && local <= 8 && (int)local >= rb_seats(d)) {
        d->lockstep_pinned = 1;
        snprintf(d->lockstep_reason, sizeof d->lockstep_reason, "observer");
    }
    if (d->lockstep_pinned)
        rb_log_raw(d, "rbe: LOCKSTEP pinned on — remote input is never predicted (%s)\n", d->lockstep_reason);

    d->force_fork = s.force_fork;
    if (d->force_fork)
        rb_log_raw(d, "rbe: FORCE FORK every %d baseline exchange (validation only)\n", d->force_fork);
    d->force_mispredict = s.force_mispredict;
    if (d->force_mispredict)
        rb_log_raw(d, "rbe: FORCE MISPREDICT every %d remote row (validation only)\n", d->force_mispredict);
    d->force_boot_fork = s.force_boot_fork;
    d->force_mod_mismatch = s.force_mod_mismatch;
    const char *modset = rb_env_str(d, "FORCE_MODSET", nullptr, 0);
    if (modset)
        snprintf(d->force_modset, sizeof d->force_modset, "%s", modset);
    d->allow_boot_fork = s.allow_boot_fork;
    // Called for the name alone; the value was already read through the table.
    rb_env_str(d, "ALLOW_BOOT_FORK", d->allow_boot_fork_name, 1);
    d->allow_mod_mismatch = s.allow_mod_mismatch;
    rb_env_str(d, "ALLOW_MOD_MISMATCH", d->allow_mod_mismatch_name, 1);
    d->tip_runway = (uint32_t)s.tip_runway;
    d->fork_limit_ms = (uint32_t)s.fork_limit_ms;
    d->frontier_limit_ms = (uint32_t)s.frontier_limit_ms;
    d->stall_limit_ms = (uint32_t)s.stall_limit_ms;
}

int vnet_rb_driver_start(vnet_rb_driver *d, const vnet_rb_driver_config *config, const vnet_rb_host *host)
{
    if (!d)
        return 0;
    // The close must come before the clear: it needs the old host, core, resim_open and started,
    // which the clear wipes. A restart that is then refused therefore leaves the driver stopped,
    // not running as before.
    rb_close(d);
    rb_clear_for_start(d);
    if (!config || !host) {
        fprintf(stderr, "vnet_rb: driver start with no %s — refused\n", !config ? "config" : "host");
        return 0;
    }
    // A shallow copy: the seats, delay, local seat, prediction and session pointers still belong
    // to the caller and are read during the match, so they must outlive it.
    d->cfg = *config;
    d->host = *host;
    if (const char *missing = rb_missing_callback(&d->host, d->cfg.replay_shape)) {
        rb_log(d,
               "RB start refused — host callback %s is missing. A driver with a hole in its host would run a "
               "rollback path that cannot work, with no error.\n",
               missing);
        // Zeroed after the message, since rb_log needs the host's sink.
        memset(&d->host, 0, sizeof d->host);
        return 0;
    }
    if (!d->cfg.session) {
        rb_log(d, "RB start with no session binding — cfg.session is NULL, so there is no wire to run an episode "
                  "over.\n");
        return 0;
    }
    rb_read_settings(d);

    int n = rb_seats(d);
    uint32_t local = rb_local_seat(d);
    vnet_rb_config core_cfg = {};
    core_cfg.local_seat = local;
    core_cfg.delay = (uint32_t)rb_delay(d);
    core_cfg.seal_mask_rows = 0;
    core_cfg.seats = (uint32_t)n;
    core_cfg.tip_runway = d->tip_runway;
    core_cfg.tip_seal_slack = 0;
    // At least 16, and never below the runway: a runway of 12 gives 16, one of 32 gives 32.
    core_cfg.light_tip_max_depth = d->tip_runway > 16 ? d->tip_runway : 16;
    core_cfg.seat_mask = d->cfg.seat_mask;
    core_cfg.bundled_inputs = d->cfg.bundled_inputs;
    vnet_rb_hooks hooks = {};
    hooks.context = d;
    hooks.save_state = rb_vt_save_state;
    hooks.load_state = rb_vt_load_state;
    hooks.advance = rb_advance_sim;
    hooks.state_digest = rb_vt_state_digest;
    hooks.hash_confirm_through = rb_vt_hash_confirm_through;
    hooks.get_input_row = rb_vt_get_input_row;
    d->core = vnet_rb_create(&core_cfg, &hooks);
    if (!d->core) {
        rb_log(d, "RB start refused — rollback session rejected slot=%u slots=%u\n", local, (unsigned)n);
        return 0;
    }

    vnet_ih_reset(&d->history, n);
    for (vnet_hash_confirm &r : d->hc)
        vnet_hc_reset(&r);
    for (int s = 0; s < n; ++s) {
        // Each seat starts with a neutral row at tick 0, marked present and not predicted, so tick
        // 0 counts as real input. The tick and flags are set after the host's call, whatever it
        // wrote there.
        vnet_input_frame row = {};
        d->host.neutral_row(d->host.ctx, s, &row);
        row.tick = 0;
        row.predicted = 0;
        row.present = 1;
        vnet_ih_set_neutral(&d->history, s, &row);
        vnet_ih_put(&d->history, s, &row);
    }

    d->rollback_flag = 1;
    vnet_sched_binding gates = {};
    gates.session = d->cfg.session;
    gates.delay = d->cfg.delay;
    // Points at the driver's own field, so a change made by rb_prediction_follow can be seen
    // through the binding.
    gates.prediction = &d->prediction;
    gates.local_seat = (int32_t *)d->cfg.local_seat;
    gates.raise_auto_floor = (intptr_t)(uint32_t)d->cfg.scheduler_word;
    gates.rollback_flag = &d->rollback_flag;
    gates.context = d;
    gates.now_ms = rb_gate_now_ms;
    gates.rtt_ms = rb_gate_rtt_ms;
    gates.episode_active = rb_gate_episode_active;
    gates.tip_holding = rb_gate_tip_holding;
    gates.lockstep_no_invent = rb_gate_lockstep_no_invent;
    gates.lockstep_tag = rb_gate_lockstep_tag;
    gates.desync_hold = rb_gate_lockstep_no_invent;
    gates.pre_admit_hold = rb_gate_pre_admit_hold;
    gates.episode_count = rb_gate_episode_count;
    gates.replay_ticks = rb_gate_replay_ticks;
    vnet_sched_bind(&gates);

    uint32_t peers = rb_peer_mask(d);
    if (vnet_session *s = rb_session(d)) {
        // peers & (peers - 1) drops the lowest set bit, so a zero result means a single peer: mask
        // 0010 gives slot 1, while 0110 or an empty mask gives -1.
        int only = (peers && !(peers & (peers - 1))) ? __builtin_ctz(peers) : -1;
        vnet_session_set_rb_peer_slot(s, only);
    }
    d->stage = RB_STAGE_IDLE;
    d->closed = rb_closed_episode{};
    d->started = 1;
    d->sim = 0;
    d->stall_tag = nullptr;
    rb_log(d,
           "ROLLBACK start slot=%d slots=%d D=%d P=%d snap_interval=%u snap_depth=%u (reach %u ticks) "
           "tip_runway=%u\n",
           (int)local, n, rb_delay(d), d->prediction, d->snap_interval, (unsigned)d->cfg.snapshot_depth,
           (unsigned)d->cfg.snapshot_depth * d->snap_interval, d->tip_runway);
    if (d->cfg.replay_shape == 1)
        rb_log(d, "RB replay shape: incremental (one replayed tick per host iteration)\n");
    return 1;
}

// started is cleared only after rb_close, which needs it to unbind the scheduler. Configuration,
// host, prediction and identity stay, and the driver can be started again.
void vnet_rb_driver_shutdown(vnet_rb_driver *d)
{
    if (!d)
        return;
    rb_close(d);
    d->stage = RB_STAGE_IDLE;
    d->started = 0;
    d->sim = 0;
    d->last_admit = 0;
    d->post_mask = 0;
    d->committed_mask = 0;
    d->fork_valid = 0;
    d->episodes = 0;
    d->desyncs = 0;
    d->replay_ticks = 0;
    d->stall_tag = nullptr;
}

// ---- diagnostics ----

const char *vnet_rb_driver_stall_tag(const vnet_rb_driver *d) { return d ? d->stall_tag : nullptr; }
uint32_t vnet_rb_driver_sim_tick(const vnet_rb_driver *d) { return d ? d->sim : 0; }
int vnet_rb_driver_prediction(const vnet_rb_driver *d) { return d ? d->prediction : 0; }

// Delay plus 4, held to 6..16: a delay of 0 or 2 gives 6, 5 gives 9, and 12 or more gives 16.
int rb_prediction_for_delay(int delay)
{
    int D = delay < 0 ? 0 : delay;
    return D + 4 < 6 ? 6 : D + 4 > 16 ? 16 : D + 4;
}

void rb_prediction_follow(vnet_rb_driver *d)
{
    if (!d->cfg.delay)
        return;
    int D = *d->cfg.delay < 0 ? 0 : *d->cfg.delay;
    // A fixed prediction never moves. The delay last noted is stored so that each change of D is
    // logged once, not on every call.
    if (d->prediction_source) {
        if (D != d->prediction_noted_delay) {
            rb_log(d, "RB prediction stays %d with D=%d — set by %s for the whole match\n", d->prediction, D,
                   d->prediction_source);
            d->prediction_noted_delay = D;
        }
        return;
    }
    if (d->prediction_from_delay < 0 || D == d->prediction_from_delay)
        return;
    int p = rb_prediction_for_delay(D);
    // The delay can move while the prediction stays, as from 1 to 2 where both give 6; that is not
    // logged, but the new delay is still stored. From 2 to 5 the prediction goes from 6 to 9.
    if (p != d->prediction)
        rb_log(d, "RB prediction %d → %d (follows D %d → %d)\n", d->prediction, p, d->prediction_from_delay, D);
    d->prediction = p;
    d->prediction_from_delay = D;
}
int vnet_rb_driver_is_started(const vnet_rb_driver *d) { return d ? d->started : 0; }

int vnet_rb_driver_lockstep_pinned(const vnet_rb_driver *d, const char **reason)
{
    if (!d)
        return 0;
    // The text belongs to the driver and is empty while lockstep is not pinned. With a null driver
    // *reason is left untouched, so the caller should set it beforehand.
    if (reason)
        *reason = d->lockstep_reason;
    return d->lockstep_pinned;
}

uint32_t vnet_rb_driver_peer_bit(const vnet_rb_driver *d, int slot) { return d ? rb_from_bit(d, slot) : 0; }

uint32_t vnet_rb_driver_seat_confirmed_through(const vnet_rb_driver *d, int seat)
{
    // A bad seat or a null driver also gives 0, so 0 alone does not show that the seat exists.
    return d && seat >= 0 && seat < 8 ? vnet_hc_resolved_through(&d->hc[seat]) : 0;
}

int vnet_rb_driver_local_digest(const vnet_rb_driver *d, int seat, uint32_t tick, uint32_t *out)
{
    return d && seat >= 0 && seat < 8 && vnet_hc_local_digest(&d->hc[seat], tick, out) ? 1 : 0;
}
