// Automatch: the server's queue for this game. The client asks for the queue types (rulesets),
// queues with the game's identity, ROM fingerprint and declared mods, gives the server its
// round trip to the ruleset's probe point, answers an offer and cancels. The server's events
// move the state; its room and launch events take over once both players accepted.
#include <stdio.h>
#include <string.h>

#include "net/lobby/vnet_lobby_internal.h"
#include "net/lobby/vnet_log_text.h"

namespace {

// A probe_rtt of -1 means nothing measured yet; 0 counts as a measurement, so the code tests for
// below zero.
lobby_automatch g_am = [] {
    lobby_automatch a{};
    a.probe_sock = VNET_SOCKET_NONE;
    a.probe_type = 200;
    a.probe_rtt = -1;
    return a;
}();

// Without a measurement this only starts a probe. With one it reports once per queue entry:
// rtt_sent blocks repeats until automatch_reset_queue_state clears it.
void send_rtt_if_known()
{
    if (g_am.probe_rtt < 0) {
        automatch_probe_send();
        return;
    }
    if (g_am.rtt_sent)
        return;
    char msg[64];
    snprintf(msg, sizeof msg, "{\"op\":\"automatch_rtt\",\"rtt_ms\":%d}", g_am.probe_rtt);
    lobby_send_and_flush(msg);
    g_am.rtt_sent = 1;
}

void read_probe(lj_span m)
{
    lj_span probe;
    if (lj_member(m, "probe", &probe) && probe.p[0] == '{' && probe.n <= 255)
        automatch_ingest_probe(probe);
}

// The request flag is cleared so the list can be asked for again. The probe point is read before
// automatch_probe_send, so the probe can use what this message brought.
void on_rulesets_ok(lj_span m)
{
    g_am.rulesets_received = 1;
    g_am.rulesets_requested = 0;
    read_probe(m);
    g_am.ruleset_count = lobby_read_rulesets(m.p, m.n, g_am.rulesets, 8);
    const char *game = vnet_lobby_state()->game_name;
    fprintf(stderr, "vnet_lobby: automatch %d ruleset(s) for \"%s\"\n", g_am.ruleset_count, vnet_log_sealed(game));
    if (g_am.ruleset_count > 0 && g_am.probe_rtt < 0)
        automatch_probe_send();
}

// Only this confirmation enters state 1; vnet_lobby_automatch_queue merely sets queue_pending. If
// the queue message already carried the round trip, rtt_sent is set and send_rtt_if_known sends
// nothing more.
void on_queued(lj_span m)
{
    g_am.state = 1;
    g_am.error[0] = '\0';
    g_am.queue_pending = 0;
    lj_read_str(m, "ticket_id", g_am.ticket, sizeof g_am.ticket);
    g_am.queued_secs = 0;
    g_am.pool = automatch_first_pool(m, g_am.pool);
    read_probe(m);
    send_rtt_if_known();
    fprintf(stderr, "vnet_lobby: automatch queued (pool=%d)\n", g_am.pool);
}

// Ignored outside state 1, so a late status cannot alter an offer or an idle entry.
void on_status(lj_span m)
{
    if (g_am.state != 1)
        return;
    g_am.queued_secs = lj_get_int(m, "queued_secs", g_am.queued_secs);
    g_am.pool = automatch_first_pool(m, g_am.pool);
}

// The old offer is zeroed first so nothing of it shows through. The ticket is kept because
// vnet_lobby_automatch_accept must send it back.
void on_found(lj_span m)
{
    vnet_automatch_found &f = g_am.offer;
    memset(&f, 0, sizeof f);
    lj_read_str(m, "ticket_id", g_am.ticket, sizeof g_am.ticket);
    lj_read_str(m, "opponent", f.opponent, sizeof f.opponent);
    lj_read_str(m, "opponent_country", f.opponent_country, sizeof f.opponent_country);
    lj_read_str(m, "ruleset_id", f.ruleset_id, sizeof f.ruleset_id);
    lj_read_str(m, "label", f.label, sizeof f.label);
    lj_read_str(m, "opponent_handle", f.opponent_handle, sizeof f.opponent_handle);
    f.est_rtt_ms = lj_get_int(m, "est_rtt_ms", 0);
    f.accept_secs = lj_get_int(m, "accept_secs", 15);
    // Only the deadline uses the clamped value, 0 to one day; the offer keeps the server's number.
    // With 15 seconds at clock 100000 ms the deadline is 115000; a negative number makes it expire
    // at once.
    int secs = f.accept_secs < 0 ? 0 : f.accept_secs > 86400 ? 86400 : f.accept_secs;
    g_am.state = 2;
    g_am.answer_deadline_ms = vnet_os_monotonic_ms() + (uint64_t)secs * 1000;
    fprintf(stderr, "vnet_lobby: automatch found opponent=\"%s\" est_rtt=%d ms, %d s to answer\n",
            vnet_log_sealed(f.opponent), f.est_rtt_ms, f.accept_secs);
}

// A message without "accept" is read as accepted. The state normally moved already when the answer
// was sent, so this confirms it.
void on_accept_ok(lj_span m)
{
    if (lj_get_bool(m, "accept", 1))
        g_am.state = 3;
    else
        automatch_reset_queue_state();
}

// Back to waiting under the same ticket: queued_secs and rtt_sent are left alone, so the round
// trip is not reported again.
void on_requeue(lj_span m)
{
    g_am.state = 1;
    memset(&g_am.offer, 0, sizeof g_am.offer);
    g_am.answer_deadline_ms = 0;
    g_am.pool = automatch_first_pool(m, g_am.pool);
    fprintf(stderr, "vnet_lobby: automatch re-queued (the offer lapsed)\n");
}

void on_cancelled(lj_span) { automatch_reset_queue_state(); }
// Nothing to do, but its table row makes lobby_automatch_event report the op as handled.
void on_rtt_ok(lj_span) {}

struct automatch_event_row {
    const char *op;
    void (*apply)(lj_span message);
};

const automatch_event_row k_automatch_events[] = {
    {"automatch_rulesets_ok", on_rulesets_ok}, {"automatch_queued", on_queued},
    {"automatch_status", on_status},           {"automatch_found", on_found},
    {"automatch_accept_ok", on_accept_ok},     {"automatch_requeue", on_requeue},
    {"automatch_cancelled", on_cancelled},     {"automatch_rtt_ok", on_rtt_ok},
};

// Always returns -1, so a refusal can set state 4 and return in one statement.
int fail_local(const char *reason)
{
    automatch_fail(reason);
    return -1;
}

} // namespace

lobby_automatch *lobby_automatch_state(void) { return &g_am; }

// Returns 1 when a row matched the op exactly, and 0, with nothing changed, when the op is not in
// the table.
int lobby_automatch_event(const char *op, lj_span message)
{
    for (const automatch_event_row &row : k_automatch_events)
        if (strcmp(row.op, op) == 0) {
            row.apply(message);
            return 1;
        }
    return 0;
}

// Leaves the ticket and offer as they are. State 4 does not block a new attempt, since queueing is
// refused only in states 1 and 2.
void automatch_fail(const char *reason)
{
    g_am.state = 4;
    lobby_copy(g_am.error, sizeof g_am.error, reason && reason[0] ? reason : "automatch failed");
    fprintf(stderr, "vnet_lobby: automatch failed: %s\n", vnet_log_sealed(g_am.error));
}

// Clears what belongs to one queue entry. The rulesets, the measured round trip and the error text
// stay, so the next entry can send the known round trip straight away.
void automatch_reset_queue_state(void)
{
    g_am.state = 0;
    g_am.ticket[0] = '\0';
    g_am.queued_secs = 0;
    g_am.pool = 0;
    g_am.rtt_sent = 0;
    g_am.queue_pending = 0;
    memset(&g_am.offer, 0, sizeof g_am.offer);
    g_am.answer_deadline_ms = 0;
}

// An answer still awaited is lost with the connection; were rulesets_requested left set, later
// requests would return 0 without sending anything.
void lobby_automatch_disconnect(void)
{
    automatch_reset_queue_state();
    g_am.rulesets_requested = 0;
    if (vnet_os_socket_valid(g_am.probe_sock))
        vnet_os_socket_destroy(&g_am.probe_sock);
    g_am.probe_sent_ms = 0;
}

int vnet_lobby_automatch_request_rulesets(void)
{
    const char *game = vnet_lobby_state()->game_name;
    if (!game[0])
        return -1;
    if (g_am.rulesets_requested)
        return 0;
    char msg[256];
    lj_writer w{msg, sizeof msg, 0, 1};
    lj_put(&w, "{\"op\":\"automatch_rulesets\"");
    lj_put_member_str(&w, "game_name", game, 131, 1);
    lj_put(&w, "}");
    // A message that overran the buffer is dropped here, before rulesets_requested is set, so a
    // later call can try again.
    if (!w.ok)
        return -1;
    lobby_send_and_flush(msg);
    g_am.rulesets_requested = 1;
    return 0;
}

int vnet_lobby_automatch_available(void) { return g_am.rulesets_received && g_am.ruleset_count > 0; }
int vnet_lobby_automatch_ruleset_count(void) { return g_am.ruleset_count; }

int vnet_lobby_automatch_ruleset_get(int index, vnet_automatch_ruleset *out)
{
    if (!out || index < 0 || index >= g_am.ruleset_count)
        return 0;
    *out = g_am.rulesets[index];
    return 1;
}

// Checks run from ruleset to state, fingerprint and exemptions before anything is sent. A plain -1
// leaves the state alone, while fail_local also moves it to 4 with a text for the player.
int vnet_lobby_automatch_queue(const char *ruleset_id, int mods_enabled, const char *exempt)
{
    const vnet_lobby_client &c = *vnet_lobby_state();
    char ruleset[48];
    // A given id is not looked up in the list, so it works before the rulesets arrive; only the
    // default needs a first entry.
    if (ruleset_id && ruleset_id[0]) {
        if (!c.connected)
            return -1;
        lobby_copy(ruleset, sizeof ruleset, ruleset_id);
    } else {
        if (g_am.ruleset_count <= 0 || !c.connected || !g_am.rulesets[0].id[0])
            return -1;
        lobby_copy(ruleset, sizeof ruleset, g_am.rulesets[0].id);
    }
    if (g_am.state == 1 || g_am.state == 2)
        return -1;
    const char *fp = vnet_lobby_disc_fp();
    if (strlen(fp) != 64)
        return fail_local("this build cannot fingerprint its ROM, so it cannot queue");

    // Builds the exemptions as a JSON array: "a;;b" becomes ["a","b"]. Empty pieces and pieces
    // over 159 bytes are skipped without an error.
    char array[800];
    lj_writer a{array, sizeof array, 0, 1};
    lj_put(&a, "[");
    int items = 0;
    for (const char *p = exempt; p && *p;) {
        size_t n = strcspn(p, ";\n");
        if (n >= 1 && n <= 159) {
            char item[160];
            memcpy(item, p, n);
            item[n] = '\0';
            // 159 characters that each need a backslash grow to 318 bytes, which fits with the
            // NUL.
            char escaped[324];
            vnet_lobby_json_escape(item, escaped, sizeof escaped);
            // The 4 covers a comma, two quotes and the closing bracket, so the finished array
            // stays within 767 bytes: at length 700, an item of 63 escaped bytes passes and one of
            // 64 fails the whole call.
            if (a.len + strlen(escaped) + 4 > 767)
                return fail_local("too many mod exemptions to declare");
            lj_put(&a, items ? ",\"" : "\"");
            lj_put(&a, escaped);
            lj_put(&a, "\"");
            ++items;
        }
        // p now stands on a separator or on the NUL; only a separator is stepped over, so the scan
        // never passes the end.
        p += n;
        if (*p)
            ++p;
    }
    lj_put(&a, "]");
    if (!a.ok)
        return fail_local("too many mod exemptions to declare");

    if (g_am.probe_rtt < 0)
        automatch_probe_send();
    // Taken once so that the rtt_ms member and rtt_sent below agree. Without a measurement the
    // message goes out anyway, and on_queued tries again to report it.
    int with_rtt = g_am.probe_rtt >= 0;
    char msg[2048];
    lj_writer w{msg, sizeof msg, 0, 1};
    lj_put(&w, "{\"op\":\"automatch_queue\",\"titles\":[{");
    lj_put_member_str(&w, "game_name", c.game_name, 131, 0);
    lj_put_member_str(&w, "game_version", vnet_lobby_game_version(), 67, 1);
    lj_put_member_str(&w, "disc_fp", fp, 64, 1);
    lj_put_member_str(&w, "ruleset_id", ruleset, 99, 1);
    lj_putf(&w, ",\"max_slots\":%d}],\"mods_enabled\":%s,\"mod_exempt\":", vnet_lobby_prefs_state()->automatch_slots,
            mods_enabled ? "true" : "false");
    // The array is finished JSON and goes in as it is; its items were escaped above.
    lj_put(&w, array);
    if (vnet_lobby_prefs_state()->relay_via_ice && vnet_host_ice_available())
        lj_put(&w, ",\"ice_relay\":true");
    if (with_rtt)
        lj_putf(&w, ",\"rtt_ms\":%d", g_am.probe_rtt);
    lj_put(&w, "}");
    if (!w.ok)
        return -1;
    lobby_send_and_flush(msg);
    g_am.error[0] = '\0';
    // The state stays as it was until on_queued sees the server's confirmation; this flag marks
    // the wait.
    g_am.queue_pending = 1;
    if (with_rtt)
        g_am.rtt_sent = 1;
    return 0;
}

// Does not look at the state, so it can also be sent while queue_pending is set; on_cancelled does
// the reset.
int vnet_lobby_automatch_cancel(void)
{
    if (!vnet_lobby_state()->connected)
        return -1;
    lobby_send_and_flush("{\"op\":\"automatch_cancel\"}");
    return 0;
}

int vnet_lobby_automatch_state(void) { return g_am.state; }
int vnet_lobby_automatch_queued_secs(void) { return g_am.queued_secs; }
int vnet_lobby_automatch_pool(void) { return g_am.pool; }

int vnet_lobby_automatch_found_get(vnet_automatch_found *out)
{
    if (!out || g_am.state != 2)
        return 0;
    *out = g_am.offer;
    uint64_t now = vnet_os_monotonic_ms();
    // The comparison keeps the unsigned subtraction from wrapping once the deadline has passed.
    // Rounding up shows 14001 ms as 15 seconds and 1 ms as 1, so 0 appears only when time is up.
    uint64_t left = g_am.answer_deadline_ms > now ? g_am.answer_deadline_ms - now : 0;
    out->accept_secs = (int)((left + 999) / 1000);
    return 1;
}

// Leaving state 2 at once makes a second answer to the same offer return -1. The message is built
// before the reset, which empties the ticket it carries.
int vnet_lobby_automatch_accept(int accept)
{
    if (!vnet_lobby_state()->connected || g_am.state != 2)
        return -1;
    char msg[160];
    lj_writer w{msg, sizeof msg, 0, 1};
    lj_put(&w, "{\"op\":\"automatch_accept\"");
    lj_put_member_str(&w, "ticket_id", g_am.ticket, 83, 1);
    lj_putf(&w, ",\"accept\":%s}", accept ? "true" : "false");
    if (!w.ok)
        return -1;
    lobby_send_and_flush(msg);
    if (accept)
        g_am.state = 3;
    else
        automatch_reset_queue_state();
    return 0;
}

int vnet_lobby_automatch_room(void) { return g_am.room; }

void vnet_lobby_automatch_refuse_local(const char *reason) { automatch_fail(reason); }

// Points into the shared record, so the text changes with a later failure and empties when a queue
// request is sent or confirmed.
const char *vnet_lobby_automatch_error(void) { return g_am.error; }
