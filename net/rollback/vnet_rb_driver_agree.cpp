// Rollback driver: match agreement (mod set, identity, tick-0 digest), quiesce at the end of a
// match, the chain-stall advisory and the read-only probes.
#include "net/rollback/vnet_rb_driver_internal.h"
#include "net/link/vnet_session.h"

#include <stdio.h>
#include <string.h>

// The 4000 ms limit is used by three separate waits: the mod set, the startup identities and the
// tick-0 digests. Each starts its own clock when it first has to wait, so the waits can add up
// before a match is refused. RB_IDENTITY_LAST_TICK bounds sending only: once the sim is past tick
// 90 this side sends no identity.
enum { RB_AGREE_WAIT_MS = 4000, RB_QUIESCE_TIMEOUT_MS = 10000, RB_IDENTITY_LAST_TICK = 90 };

// Either fingerprint being non-zero is enough. With both zero this side sends no identity, does
// not hold tick 0 for the peers' identities and does not compare the ones it receives.
static bool rb_has_fingerprint(const vnet_rb_driver *d) { return d->build_fp || d->content_fp; }

// Sending and comparing both go through this helper, so a forced mismatch shows on both machines.
// XOR with a non-zero constant cannot give the original back: a content_fp of 0 becomes 5A5A5A5A.
static uint32_t rb_our_content(const vnet_rb_driver *d)
{
    return d->force_mod_mismatch ? d->content_fp ^ 0x5A5A5A5Au : d->content_fp;
}

// The empty mask is handled apart because __builtin_ctz(0) is undefined. A mask of 0b0110 gives
// seat 1.
static int rb_lowest_peer(const vnet_rb_driver *d)
{
    uint32_t peers = rb_peer_mask(d);
    return peers ? __builtin_ctz(peers) : -1;
}

// Ends the match from this side. Only the pointer to the reason is stored, so it must outlive the
// driver; the callers here pass string literals. The gate reads d->refusal and from then on holds
// every tick, while the host callback is asked to leave the match. Of the reasons, only
// "game_states_differ" is also sent to the peers.
void rb_refuse(vnet_rb_driver *d, const char *reason)
{
    // The first reason wins. Several checks can reach a verdict for the same match, and a later
    // one must not replace the reason, send the aborts again or call the host a second time.
    if (d->refusal)
        return;
    d->refusal = reason;
    d->stall_tag = "refused";
    // The peers end the match too, with the same verdict, rather than on the silence that follows.
    if (strcmp(reason, "game_states_differ") == 0)
        if (vnet_session *s = rb_session(d))
            for (int i = 0; i < 3; ++i)
                vnet_session_send_rb_sync(s, 0, RB_ABORT_VERDICT, d->sim, RB_VERDICT_MARK,
                                          (uint8_t)(rb_local_seat(d) < 8 ? rb_local_seat(d) : 0), RB_OP_ABORT, 0);
    rb_log(d, "RB match refused (%s) at sim=%u — no further tick is admitted; asking the host to return to the lobby\n",
           reason, d->sim);
    d->host.request_return_to_lobby(d->host.ctx);
}

// ---- pre-admit gate ----

static bool rb_boot_check(vnet_rb_driver *d, const char **tag)
{
    uint32_t peers = rb_peer_mask(d);
    int low = rb_lowest_peer(d);
    if (!d->boot_noted) {
        // Our digest is read from the chain of the lowest peer seat. With no peer, or before tick
        // 0 has been digested, the gate just holds; the 4000 ms clock has not started at this
        // point.
        if (low < 0 || !vnet_hc_local_digest(&d->hc[low], 0, &d->boot_digest)) {
            *tag = "boot_digest_wait";
            return true;
        }
        d->boot_noted = 1;
        if (d->host.boot_digest_noted)
            d->host.boot_digest_noted(d->host.ctx);
    }
    // Each peer's tick-0 digest is copied out once and marked in peer_boot_mask, so the decision
    // rests on the copy and not on how long the chain keeps tick 0.
    for (int seat = 0; seat < 8; ++seat) {
        if (!(peers >> seat & 1u) || (d->peer_boot_mask >> seat & 1u))
            continue;
        if (vnet_hc_peer_digest(&d->hc[seat], 0, &d->peer_boot[seat]))
            d->peer_boot_mask |= 1u << seat;
    }
    uint32_t missing = peers & ~d->peer_boot_mask;
    uint32_t now = rb_now(d);
    if (missing) {
        if (!d->boot_wait_started) {
            d->boot_wait_started = 1;
            d->boot_wait_ms = now;
        }
        if (!d->boot_wait_logged) {
            d->boot_wait_logged = 1;
            rb_log(d, "RB boot digest wait — ours=%08x, peer tick 0 not in yet\n", d->boot_digest);
        }
        // The unsigned difference stays right when the millisecond clock wraps: a start of
        // 0xFFFFFFFB and a now of 5 give 10 ms. Exactly 4000 ms still waits; the refusal comes
        // after that.
        if (now - d->boot_wait_ms <= RB_AGREE_WAIT_MS) {
            *tag = "boot_digest_wait";
            return true;
        }
        rb_log(d, "RB boot digest TIMED OUT after %u ms — refusing match (missing tick 0 from seats %x).\n",
               (unsigned)RB_AGREE_WAIT_MS, missing);
        // Marked as decided before refusing, so the gate does not enter this check again and falls
        // through to its plain refusal branch.
        d->boot_decided = 1;
        rb_refuse(d, "boot_digest_timeout");
        *tag = "refused";
        return true;
    }
    d->boot_decided = 1;
    bool differ = false;
    for (int seat = 0; seat < 8; ++seat) {
        if (!(peers >> seat & 1u) || d->peer_boot[seat] == d->boot_digest)
            continue;
        differ = true;
        rb_log(d,
               "RB BOOT DIGEST MISMATCH ours=%08x peer=%08x (seat %d) — the two sides did not start from the same "
               "state, so this match cannot be played. Rollback corrects inputs, not a divergent start.\n",
               d->boot_digest, d->peer_boot[seat], seat);
        // The identity only adds detail to the log here. Whether the match is refused depends on
        // the digests alone, so an identity that has not arrived does not change the outcome.
        if (!(d->identity_mask >> seat & 1u)) {
            rb_log(d,
                   "  peer identity (seat %d) not in yet — it travels with the same tick and can lose the race by "
                   "a hair. If no \"peer identity\" line follows, the peer predates the message, which is itself "
                   "a likely cause.\n",
                   seat);
        } else {
            uint32_t content = rb_our_content(d);
            rb_log(d, "  peer identity (seat %d): build ours=%08x peer=%08x%s, content ours=%08x peer=%08x%s\n", seat,
                   d->build_fp, d->peer_build[seat], d->build_fp != d->peer_build[seat] ? "  <-- DIFFERENT" : "",
                   content, d->peer_content[seat], content != d->peer_content[seat] ? "  <-- DIFFERENT" : "");
        }
    }
    // All peers must match our digest, which also means they match each other. The expression
    // peers & (peers - 1) is non-zero only with two or more peers: 0b0110 & 0b0101 leaves 0b0100.
    if (!differ) {
        rb_log(d, "RB boot digest agreed (%08x)%s\n", d->boot_digest, (peers & (peers - 1)) ? " with every peer" : "");
        return false;
    }
    if (d->allow_boot_fork) {
        rb_log(d, "  %s=1 — continuing anyway; every episode will fork at its baseline\n", d->allow_boot_fork_name);
        return false;
    }
    rb_refuse(d, "boot_digest_mismatch");
    *tag = "refused";
    return true;
}

// Asked before a tick is admitted; true means hold it, with the cause in *tag. The order is the
// order of agreement: the mod set first, identities before tick 0, the boot digest before tick 1,
// and then any refusal. The first three apply only while no episode is open, but a refusal holds
// in every stage.
bool rb_gate_pre_admit_hold(void *c, uint32_t sim, uint32_t, const char **tag)
{
    vnet_rb_driver *d = (vnet_rb_driver *)c;
    const char *dummy = nullptr;
    if (!tag)
        tag = &dummy;
    if (d->modset_enabled && !d->modset_decided && d->stage == RB_STAGE_IDLE) {
        *tag = "modset_wait";
        return true;
    }
    if (sim == 0 && d->stage == RB_STAGE_IDLE && rb_has_fingerprint(d)) {
        uint32_t peers = rb_peer_mask(d);
        // Each peer in the mask must have given an identity; one missing seat holds tick 0. With
        // peers 0b0110 and identities 0b0010, seat 2 is still awaited.
        if ((d->identity_mask & peers) != peers) {
            uint32_t now = rb_now(d);
            if (!d->identity_wait_started) {
                d->identity_wait_started = 1;
                d->identity_wait_ms = now;
            }
            // After a refusal this branch still runs while an identity is missing, so the tag is
            // chosen from d->refusal and the caller sees "refused" rather than a wait that has
            // ended.
            if (now - d->identity_wait_ms > RB_AGREE_WAIT_MS && !d->refusal)
                rb_refuse(d, "startup_identity_missing");
            *tag = d->refusal ? "refused" : "startup_identity_wait";
            return true;
        }
    }
    // The digests compared are those of tick 0, which exist only after tick 0 has run, so tick 1
    // is the earliest one that can be held for them. Once boot_decided is set the check is not
    // repeated.
    if (sim == 1 && d->stage == RB_STAGE_IDLE && !d->boot_decided && d->started && !d->refusal) {
        if (rb_boot_check(d, tag))
            return true;
    }
    if (d->refusal) {
        *tag = "refused";
        return true;
    }
    return false;
}

// ---- identity ----

void rb_send_identity(vnet_rb_driver *d)
{
    vnet_session *s = rb_session(d);
    if (!s || d->sim > RB_IDENTITY_LAST_TICK || !rb_has_fingerprint(d))
        return;
    uint32_t peers = rb_peer_mask(d);
    if ((d->identity_mask & peers) == peers && d->identity_sent && !d->peer_lacks_ours)
        return;
    uint32_t now = rb_now(d);
    // At most one identity per 100 ms after the first. A first send that fails leaves
    // identity_sent clear, so the next call tries again without this pause.
    if (d->identity_sent && now - d->identity_last_ms < 100)
        return;
    uint32_t local = rb_local_seat(d);
    // The held mask tells the peers whose identities have arrived here, our own seat included.
    // Local seat 1 holding only seat 0 sends 0b0011. A peer that misses its own bit in this mask
    // knows it has to send again.
    uint32_t held = d->identity_mask | (local < 8 ? 1u << local : 0u);
    int sent = vnet_session_send_rb_sync(s, 0, d->build_fp, rb_our_content(d), held, (uint8_t)local, RB_OP_IDENTITY, 0);
    if (sent >= 0 || d->force_mod_mismatch) {
        d->identity_sent = 1;
        d->peer_lacks_ours = 0;
        d->identity_last_ms = now;
    }
}

// Takes one seat's identity, where bit is that seat's single-bit mask and zero means the sender is
// not a known seat. The first identity from a seat is kept and judged, an identical repeat is
// ignored and a differing one is counted but changes nothing.
void rb_identity_intake(vnet_rb_driver *d, uint32_t bit, uint32_t build, uint32_t content, uint32_t held)
{
    if (!bit)
        return;
    int seat = __builtin_ctz(bit);
    uint32_t local = rb_local_seat(d);
    // Read before the duplicate check on purpose: a repeated identity carries no new fingerprint,
    // but its held mask can still say that ours was lost. That flag makes rb_send_identity send
    // once more.
    if (local < 8 && !(held >> local & 1u))
        d->peer_lacks_ours = 1;
    if ((d->identity_mask & bit) && d->peer_build[seat] == build && d->peer_content[seat] == content)
        return;
    if (d->identity_mask & bit) {
        // A seat's identity does not change within a match: a different one is not the seat
        // speaking, and it is not believed.
        ++d->contradictions;
        rb_log(d,
               "RB IDENTITY refused from seat %d (%u so far) — build=%08x content=%08x contradicts the identity that "
               "seat already gave (build=%08x content=%08x); kept\n",
               seat, d->contradictions, build, content, d->peer_build[seat], d->peer_content[seat]);
        return;
    }
    d->peer_build[seat] = build;
    d->peer_content[seat] = content;
    d->identity_mask |= bit;
    // Without a fingerprint of our own there is nothing to compare with. The peer's values are
    // stored by now, so the boot mismatch log can still print them.
    if (!rb_has_fingerprint(d))
        return;
    uint32_t ours = rb_our_content(d);
    if (build == d->build_fp && content == ours) {
        rb_log(d, "peer identity matches (seat %d: build=%08x content=%08x)\n", seat, build, content);
        return;
    }
    if (build != d->build_fp)
        rb_log(d,
               "peer BUILD differs (seat %d) ours=%08x peer=%08x — not refused on its own, because a build can "
               "differ without changing what the guest simulates. The boot digest is the arbiter.\n",
               seat, d->build_fp, build);
    if (content != ours) {
        rb_log(d,
               "MOD SETS DIFFER ours=%08x peer=%08x (seat %d) — this match cannot be played. Every mod in the set "
               "changes what the guest simulates, so the two sides are running different games. Compare the "
               "\"game: mod set\" line in each log; the host's selection is the one to match.\n",
               ours, content, seat);
        if (d->allow_mod_mismatch)
            rb_log(d, "  %s=1 — continuing anyway; expect an immediate desync\n", d->allow_mod_mismatch_name);
        else
            rb_refuse(d, "mod_set_mismatch");
    }
}

// ---- mod set ----

static void rb_modset_not_agreed(vnet_rb_driver *d, const char *message)
{
    d->modset_decided = 1;
    rb_log(d,
           "MOD SET NOT AGREED — %s. The match cannot start: the host decides which mods run, and a peer that "
           "cannot match them is running a different game.\n",
           message);
    if (d->allow_mod_mismatch) {
        rb_log(d, "  %s=1 — starting anyway; expect an immediate desync\n", d->allow_mod_mismatch_name);
        d->modset_agreed = 1;
        return;
    }
    rb_refuse(d, "mod_set_not_agreed");
}

// Seat 0 acts as the host: it publishes its set, collects the answers and decides once all have
// confirmed. The other seats take the set, check it and answer with code 0 for yes or 1 for no.
// Both sides work by polling, so this must be called again and again until modset_decided is set.
void rb_modset_step(vnet_rb_driver *d)
{
    if (!d->modset_enabled)
        return;
    vnet_session *s = rb_session(d);
    if (!s)
        return;
    bool host = rb_local_seat(d) == 0;
    char text[1024];
    if (d->modset_decided) {
        // A guest keeps answering after its own decision. The host repeats its set while it lacks
        // an answer, and if one confirmation were lost with nothing to replace it, the host would
        // run into its timeout although both sides agree.
        if (!host)
            while (vnet_session_take_modset(s, text, sizeof text) == 1) {
                uint32_t sum = vnet_checksum(text, strlen(text));
                if (d->modset_taken && sum != d->modset_taken_sum) {
                    // The host's set was agreed once; another one is not the host speaking.
                    ++d->contradictions;
                    rb_log(d,
                           "RB MODSET refused from seat %d (%u so far) — it differs from the set agreed at the "
                           "start (%08x, offered %08x); not answered\n",
                           vnet_session_rb_last_take_from(s), d->contradictions, d->modset_taken_sum, sum);
                    continue;
                }
                vnet_session_send_modset_ack(s, d->modset_agreed ? 0 : 1,
                                             d->modset_agreed ? "" : "cannot honour the host's set");
            }
        return;
    }
    uint32_t now = rb_now(d);
    if (!d->modset_wait_started) {
        d->modset_wait_started = 1;
        d->modset_wait_ms = now;
    }
    if (!host) {
        if (vnet_session_take_modset(s, text, sizeof text) == 1) {
            d->modset_taken = 1;
            d->modset_taken_sum = vnet_checksum(text, strlen(text));
            // With no check callback installed, a guest accepts whatever set the host sends.
            if (!d->modset_check) {
                vnet_session_send_modset_ack(s, 0, "");
                d->modset_decided = d->modset_agreed = 1;
                rb_log(d, "host mod set accepted:\n%s", text);
                return;
            }
            char reason[96] = "";
            int r = d->modset_check(text, reason, (int)sizeof reason);
            // The answer goes out before the local verdict, so the host hears the reason at once
            // and does not have to wait out its 4000 ms.
            vnet_session_send_modset_ack(s, (uint8_t)(r ? 1 : 0), reason);
            if (r == 0) {
                d->modset_decided = d->modset_agreed = 1;
                rb_log(d, "host mod set accepted:\n%s", text);
                return;
            }
            char adopted[96] = "";
            // Adopting the host's set does not rescue this match. A result of 0 means the settings
            // were changed for the next start, and the message then asks for a restart; a missing
            // callback counts as not changed. Both cases end in rb_modset_not_agreed.
            int changed = d->modset_adopt ? d->modset_adopt(text, adopted, (int)sizeof adopted) : 1;
            // Sized for the longest case: up to 1023 bytes of set, 95 of reason and fewer than 200
            // of fixed wording fit in 1400.
            char message[1400];
            snprintf(message, sizeof message, "%s.%s Host wants:\n%s",
                     reason[0] ? reason : "cannot honour the host's set",
                     changed == 0 ? " Your settings have been changed to match the host — start the game again to join."
                                  : " Your settings were NOT changed; this build cannot run the host's set at all.",
                     text);
            rb_modset_not_agreed(d, message);
            return;
        }
        if (now - d->modset_wait_ms > RB_AGREE_WAIT_MS)
            rb_modset_not_agreed(d, "the host never published one (an older build does not send it)");
        return;
    }
    // The set is offered on each call until one send succeeds, and later whenever the sim stands
    // on a multiple of 30. While the gate holds the sim at 0 that is true on each call, so the
    // offer is repeated throughout the wait.
    if (!d->modset_sent || d->sim % 30 == 0) {
        // A non-empty force_modset replaces the real set in what is published.
        const char *mine = d->force_modset[0] ? d->force_modset : d->modset_text;
        if (vnet_session_send_modset(s, mine) >= 0)
            d->modset_sent = 1;
    }
    uint32_t peers = rb_peer_mask(d);
    uint8_t code = 0;
    while (vnet_session_take_modset_ack(s, &code, text, sizeof text) == 1) {
        // Must be read straight after the take, since it names the sender of the last message
        // taken. rb_from_bit turns that slot into a seat bit, and a zero bit drops the message.
        int slot = vnet_session_rb_last_take_from(s);
        uint32_t bit = rb_from_bit(d, slot);
        if (!bit)
            continue;
        int seat = __builtin_ctz(bit);
        if (code == 0) {
            if (!(d->modset_ack_mask & bit))
                rb_log(d, "peer confirmed the mod set (seat %d)\n", seat);
            d->modset_ack_mask |= bit;
            continue;
        }
        // A confirmation is final. A later "no" from the same seat is counted and skipped, so it
        // cannot stop a match that the seat has already agreed to.
        if (d->modset_ack_mask & bit) {
            ++d->contradictions;
            rb_log(d,
                   "RB MODSET_ACK refused from seat %d (%u so far) — code %u contradicts the confirmation that "
                   "seat already gave; kept\n",
                   seat, d->contradictions, (unsigned)code);
            continue;
        }
        // The peer's reason is kept to 160 bytes of message.
        char message[160];
        // The prefix length sets the room left for the peer's text. "peer (seat 3) reports: " is
        // 23 characters, which leaves 160 - 23 - 1 = 136 for the reason; anything longer is cut.
        int head = snprintf(message, sizeof message, "peer (seat %d) reports: ", seat);
        snprintf(message + head, sizeof message - (size_t)head, "%.*s", (int)(sizeof message - (size_t)head - 1),
                 text[0] ? text : "(no reason given)");
        rb_modset_not_agreed(d, message);
        return;
    }
    // Decided only when every seat in the peer mask has confirmed. Bits outside the mask do not
    // count, and an empty mask passes at once.
    if ((d->modset_ack_mask & peers) == peers) {
        d->modset_decided = d->modset_agreed = 1;
    } else if (now - d->modset_wait_ms > RB_AGREE_WAIT_MS) {
        char message[160];
        snprintf(message, sizeof message,
                 "the peer never confirmed it (seats %x of %x answered; an older build cannot answer)",
                 d->modset_ack_mask & peers, peers);
        rb_modset_not_agreed(d, message);
    }
}

// ---- quiesce ----

static void rb_drain_recompute(vnet_rb_driver *d)
{
    d->drain_stop = d->quiesce_req_sim;
    if (d->proposal_mask && vnet_tick_before(d->drain_stop, d->peer_stop))
        d->drain_stop = d->peer_stop;
}

// Sends our own request tick, not the combined stop, and marks it as a proposal. It asks the peers
// to drain but does not yet promise that no more episodes will open here.
static void rb_send_proposal(vnet_rb_driver *d)
{
    uint32_t local = rb_local_seat(d);
    if (vnet_session *s = rb_session(d))
        vnet_session_send_rb_sync(s, 0, 0, d->sim, d->quiesce_req_sim, (uint8_t)(local <= 8 ? local : 0), RB_OP_QUIESCE,
                                  RB_QUIESCE_PROPOSAL);
    uint32_t now = rb_now(d);
    d->proposal_sent_ms = now ? now : 1;
}

// Moves quiesce_stage from 0 to 1. The stages used here are 0 for not asked, 1 for draining, 2 for
// drained and 3 for timed out. Calls before the match has started, or after draining has begun, do
// nothing, so the host and a peer may both ask.
void rb_quiesce_begin(vnet_rb_driver *d, const char *reason)
{
    if (!d->started || d->quiesce_stage != 0)
        return;
    d->quiesce_stage = 1;
    d->quiesce_req_ms = rb_now(d);
    d->quiesce_req_sim = d->sim;
    // Needed here because a peer's proposal may have arrived before our own request, and the stop
    // tick must take it into account from the start.
    rb_drain_recompute(d);
    d->injected_seat = -1;
    // An earlier reason is kept. rb_quiesce_intake may have stored one while the match had not
    // started yet.
    if (!d->quiesce_reason)
        d->quiesce_reason = reason;
    rb_log(d,
           "RB quiesce requested at sim=%u (%s) — stage=%s; no new episode or local tip-extend opens from here, "
           "open ones finish, peer BEGINs are still followed\n",
           d->sim, d->quiesce_reason ? d->quiesce_reason : "host request", rb_stage_name(d->stage));
    if (rb_reachable(d))
        rb_send_proposal(d);
}

void vnet_rb_driver_request_quiesce(vnet_rb_driver *d)
{
    if (d)
        rb_quiesce_begin(d, nullptr);
}

int vnet_rb_driver_quiesce_state(const vnet_rb_driver *d) { return d ? d->quiesce_stage : 0; }

// A session that is not running reaches nobody. The disconnect test covers slot 0 and is applied
// only when there is exactly one peer; with several, a running session counts as reachable.
bool rb_reachable(const vnet_rb_driver *d)
{
    vnet_session *s = rb_session(d);
    if (!s || !vnet_session_is_running(s))
        return false;
    uint32_t peers = rb_peer_mask(d);
    bool single = peers && !(peers & (peers - 1));
    return !(single && vnet_session_peer_disconnected(s, 0));
}

// While draining, episodes may still open until our marker has gone out, because corrections below
// the stop tick have to be finished first. After the marker the promise binds. With no reachable
// peer there is nobody to repair with, so opening is forbidden at once.
bool rb_quiesce_forbids_open(const vnet_rb_driver *d)
{
    return d->quiesce_stage == 1 && (d->marker_sent_ms || !rb_reachable(d));
}

// The answer can go back to false: a later proposal from a peer raises drain_stop, and the sim
// then has to run on to the new tick.
bool rb_drain_stop_reached(const vnet_rb_driver *d)
{
    return d->quiesce_stage != 0 && !vnet_tick_before(d->sim, d->drain_stop);
}

// Before this peer promises to open no more episodes, every peer must stand where it does and
// nothing may be left that could still change the ticks they all ran: the stop tick is agreed
// (every peer's proposal is held), the sim stands at it, no correction is owed and no peer row
// below it is still a prediction. A promise made earlier would leave a misprediction found
// after it unrepaired on this side while the other side has the real row.
static bool rb_ready_to_promise(const vnet_rb_driver *d)
{
    uint32_t peers = rb_peer_mask(d);
    if ((d->proposal_mask & peers) != peers || !rb_drain_stop_reached(d))
        return false;
    if (rb_any_owed(d))
        return false;
    return !vnet_ih_first_predicted(&d->history, peers, rb_history_from(d), d->drain_stop, nullptr, nullptr);
}

// Sends the marker, which is the promise to open no more episodes; the zero flags set it apart
// from a proposal. The value 1 in the third field says that markers from all peers are held here,
// and the receiver takes that as the acknowledgement of its own.
void rb_quiesce_send(vnet_rb_driver *d)
{
    uint32_t peers = rb_peer_mask(d);
    uint32_t local = rb_local_seat(d);
    if (vnet_session *s = rb_session(d))
        vnet_session_send_rb_sync(s, 0, (d->markers_mask & peers) == peers ? 1 : 0, d->sim, d->drain_stop,
                                  (uint8_t)(local <= 8 ? local : 0), RB_OP_QUIESCE, 0);
    uint32_t now = rb_now(d);
    // Zero in marker_sent_ms means no marker has been sent, so a clock that reads 0 is stored as
    // 1.
    d->marker_sent_ms = now ? now : 1;
}

// Handles both kinds of quiesce message. Each one carries a stop tick, so a marker also serves as
// a proposal if the proposal itself was lost. Only messages without the proposal flag count as a
// promise.
void rb_quiesce_intake(vnet_rb_driver *d, uint32_t bit, uint32_t all_held, uint32_t their_sim, uint32_t stop,
                       uint8_t flags)
{
    if (!bit)
        return;
    // A marker that carries no stop tick (an older peer) proposes the tick it stands at.
    uint32_t proposal = stop ? stop : their_sim;
    // peer_stop only moves forward. If seat 1 proposes 500 and seat 2 then 490, it stays at 500
    // while both seats are marked as having proposed. While draining, the stop tick is worked out
    // again each time.
    if (!(d->proposal_mask & bit) || vnet_tick_before(d->peer_stop, proposal)) {
        if (!d->proposal_mask || vnet_tick_before(d->peer_stop, proposal))
            d->peer_stop = proposal;
        d->proposal_mask |= bit;
        if (d->quiesce_stage != 0)
            rb_drain_recompute(d);
    }
    if (!(flags & RB_QUIESCE_PROPOSAL)) {
        if (!(d->markers_mask & bit))
            rb_log(d, "RB quiesce: seat %d will open no more episodes (its sim=%u, ours=%u)\n", __builtin_ctz(bit),
                   their_sim, d->sim);
        d->markers_mask |= bit;
        if (all_held)
            d->marker_ack_mask |= bit;
    }
    // One peer that drains pulls this side in too. If the match has not started, only the reason
    // is kept, and the drain begins with a later message or request.
    if (d->quiesce_stage == 0) {
        d->quiesce_reason = "the peer is draining";
        if (d->started)
            rb_quiesce_begin(d, d->quiesce_reason);
    }
}

// Drives stage 1 to its end and does nothing in the other stages. The path is: propose until
// everyone stands at the stop tick with nothing owed, send the marker, wait for the peers'
// markers, wait briefly for their acknowledgements, then check for forks and go to stage 2.
void rb_quiesce_pump(vnet_rb_driver *d, bool reachable)
{
    if (d->quiesce_stage != 1)
        return;
    uint32_t now = rb_now(d);
    uint32_t peers = rb_peer_mask(d);
    // The time limit is tested before anything else, so an open episode or a silent peer cannot
    // keep the match from ending. It leads to stage 3 and skips the fork check below.
    if (now - d->quiesce_req_ms > RB_QUIESCE_TIMEOUT_MS) {
        d->quiesce_stage = 3;
        rb_log(d,
               "RB quiesce TIMED OUT after %u ms at sim=%u — stage=%s, peer markers held %x of %x, acknowledged %x. "
               "The episode ledger is NOT guaranteed to balance: a peer vanished, predates the marker, or an "
               "episode never resolved.\n",
               now - d->quiesce_req_ms, d->sim, rb_stage_name(d->stage), d->markers_mask & peers, peers,
               d->marker_ack_mask & peers);
        return;
    }
    if (d->stage != RB_STAGE_IDLE || d->deferred.active)
        return;
    if (reachable) {
        // rb_ready_to_promise matters only before the first marker. From then on the promise
        // stands, and the code below repeats the marker every 49 ms or so instead of the proposal.
        if (!d->marker_sent_ms && !rb_ready_to_promise(d)) {
            if (now - d->proposal_sent_ms >= 49)
                rb_send_proposal(d);
            return;
        }
        if (!d->marker_sent_ms || now - d->marker_sent_ms >= 49)
            rb_quiesce_send(d);
        if ((d->markers_mask & peers) != peers)
            return;
        if (!d->all_markers_held) {
            d->all_markers_held = 1;
            d->all_markers_ms = now;
        }
        // Acknowledgements are waited for at most 500 ms after the last marker came in. They may
        // be lost, and every peer has already promised, so this side can end without them.
        if ((d->marker_ack_mask & peers) != peers && now - d->all_markers_ms < 500)
            return;
        // One last marker before stage 2, where the pump sends nothing more. It carries the
        // all-held flag, which a peer may still be waiting for.
        rb_quiesce_send(d);
    } else {
        // With nobody reachable there is no use in sending. If all markers had arrived earlier the
        // drain can finish; otherwise it stays in stage 1 until the 10 second limit.
        if ((d->markers_mask & peers) != peers)
            return;
        if (!d->all_markers_held) {
            d->all_markers_held = 1;
            d->all_markers_ms = now;
        }
    }
    d->quiesce_stage = 2;
    int fork_seat = -1;
    uint32_t fork_tick = 0;
    // Drained with a fork still standing: the match must not end as if both had played one game.
    // Not under the validation switches: a fork allowed by request, or a verdict forced on purpose
    // (whose repair may still be under way when a loaded machine drains), is no difference found.
    bool behind = false;
    if (!d->allow_boot_fork && !d->allow_mod_mismatch && d->force_fork <= 0 &&
        rb_unrepaired_mismatch(d, &fork_seat, &fork_tick, &behind)) {
        if (behind) {
            rb_log(d,
                   "RB a correction could not be completed: the match drained at sim=%u with tick %u of seat %d "
                   "never confirmed — the link or the other machine is too slow for this match; ending it\n",
                   d->sim, fork_tick, fork_seat);
            rb_refuse(d, "correction_incomplete");
        } else {
            rb_log(d,
                   "RB the game states differ: the match drained at sim=%u with tick %u of seat %d still forked — "
                   "ending the match\n",
                   d->sim, fork_tick, fork_seat);
            rb_refuse(d, "game_states_differ");
        }
    }
    uint32_t owed = 0;
    for (uint32_t t = rb_history_from(d); vnet_tick_before(t, d->sim); ++t)
        owed += rb_owed(d, t);
    rb_log(d,
           "RB quiesced at sim=%u after %u ms (requested at sim=%u: %s) — no episode open here and every peer has "
           "promised to open none. Opened here: %u as initiator, %u as follower; corrections not opened while "
           "draining: %u; still owed: %u; peers acknowledged %x of %x; follows that waited for their load tick: "
           "%u, that took it at our tip: %u; POSTs re-sent: %u, BEGINs re-sent: %u\n",
           d->sim, now - d->quiesce_req_ms, d->quiesce_req_sim, d->quiesce_reason ? d->quiesce_reason : "host request",
           d->opened_initiator, d->opened_follower, d->not_opened, owed, d->marker_ack_mask & peers, peers,
           d->follows_waited, d->follows_at_tip, d->posts_resent, d->begins_resent);
}

// ---- chain stall ----

bool rb_frontier_pair_differs(const vnet_rb_driver *d, int seat)
{
    if (vnet_hc_peek_mismatch(&d->hc[seat], nullptr, nullptr, nullptr))
        return true;
    uint32_t next = vnet_hc_resolved_through(&d->hc[seat]) + 1;
    uint32_t t = d->pair_seen_tick[seat];
    return d->pair_seen[seat] && !vnet_tick_before(t, next) && t - next <= (uint32_t)VNET_HC_SKIP;
}

// Finds the first seat with a fork that nothing pending will repair. seat_out and tick_out must
// not be null and are written only on true; behind_out may be null. *behind is true when the
// frontier lags too far without a known pair of differing digests, which the caller reports as an
// incomplete correction.
bool rb_unrepaired_mismatch(const vnet_rb_driver *d, int *seat_out, uint32_t *tick_out, bool *behind_out)
{
    bool behind_unused = false;
    bool *behind = behind_out ? behind_out : &behind_unused;
    *behind = false;
    if (!d->core)
        return false;
    uint32_t peers = rb_peer_mask(d);
    for (int seat = 0; seat < 8; ++seat) {
        if (!(peers >> seat & 1u))
            continue;
        // A fork seen earlier whose digests have left the window still stands until the
        // frontier passes it.
        if (d->fork_seen[seat] && !vnet_hc_confirm_through(&d->hc[seat], d->fork_seen_tick[seat])) {
            *seat_out = seat;
            *tick_out = d->fork_seen_tick[seat];
            return true;
        }
        // A frontier more than twice the digest window behind the sim can never be confirmed:
        // a gap heals once the digests on both sides of it have aged out, and only when every
        // later pair agrees.
        uint32_t r = vnet_hc_resolved_through(&d->hc[seat]);
        if (d->sim - r > 2 * VNET_HC_PLACES && d->force_fork <= 0) {
            *seat_out = seat;
            *tick_out = r + 1;
            *behind = !rb_frontier_pair_differs(d, seat);
            return true;
        }
        uint32_t tick = 0;
        if (!vnet_hc_peek_mismatch(&d->hc[seat], &tick, nullptr, nullptr))
            continue;
        bool owed = false;
        // A correction owed at or before the mismatch may still change that tick, so the mismatch
        // is not final. With a mismatch at 120, an owed tick 115 excuses it but an owed tick 125
        // does not, because replaying from 125 leaves 120 as it is.
        for (uint32_t t = rb_history_from(d); vnet_tick_before(t, d->sim) && !vnet_tick_before(tick, t); ++t)
            if (rb_owed(d, t)) {
                owed = true;
                break;
            }
        if (owed)
            continue;
        *seat_out = seat;
        *tick_out = tick;
        return true;
    }
    return false;
}

// Runs the time limits of a started match: how long the sim may stand, how long a seen fork may
// last and how long a seat's confirmation frontier may stay put. Each limit that runs out refuses
// the match. It relies on rb_check_chain_fork for fork_seen and pair_seen.
void rb_check_verdicts(vnet_rb_driver *d)
{
    if (d->refusal || !d->started || !d->boot_decided)
        return;
    // A match told to go on despite a known fork (the validation switches that allow a forked
    // boot or differing mod sets) plays on forked by request, and one whose episodes are aborted
    // on purpose (forced fork verdicts) cannot be held to the repair time; every other verdict
    // still holds.
    bool fork_allowed = d->allow_boot_fork || d->allow_mod_mismatch;
    bool repair_sabotaged = d->force_fork > 0;
    uint32_t now = rb_now(d);
    vnet_session *s = rb_session(d);
    bool held = d->hold && !vnet_tick_before(d->sim, d->hold_tick);
    bool drained = d->quiesce_stage >= 2 || rb_drain_stop_reached(d);
    // The sim is standing for a known reason: a hold tick, the end of the drain or a busy session
    // state. That time must not count as a peer's silence, so the stall clock is cleared and the
    // frontier clocks below start again.
    bool standing = held || drained || (s && vnet_session_state_busy(s));
    // The simulation: a peer that sends nothing new leaves every tick waiting for its rows.
    if (standing) {
        d->stall_valid = 0;
    } else if (!d->stall_valid || d->stall_sim != d->sim) {
        d->stall_valid = 1;
        d->stall_sim = d->sim;
        d->stall_ms = now;
    } else if (now - d->stall_ms >= d->stall_limit_ms) {
        rb_log(d, "RB the peer stopped sending input: the simulation stood at sim=%u for %u ms — ending the match\n",
               d->sim, now - d->stall_ms);
        rb_refuse(d, "peer_stopped_input");
        return;
    }
    // The confirmation frontier: with the sim running on, a frontier that stands means the peer's
    // digests stopped matching or stopped coming; either way nobody can tell the games are equal.
    uint32_t peers = rb_peer_mask(d);
    for (int seat = 0; seat < 8; ++seat) {
        if (!(peers >> seat & 1u))
            continue;
        uint32_t r = vnet_hc_resolved_through(&d->hc[seat]);
        // A fork seen at the frontier: once it has stood past the limit with the frontier still
        // short of it, the two machines play different games; the match ends on both sides (the
        // peer sees the same pair of digests).
        if (d->fork_seen[seat]) {
            // Unlike the other two clocks, the age of a fork keeps running while the sim stands.
            // The entry is dropped once the frontier passes its tick.
            uint32_t t = d->fork_seen_tick[seat];
            bool passed = vnet_hc_confirm_through(&d->hc[seat], t);
            // An episode still at work, or a correction still owed at or before the fork, may yet
            // repair it: the verdict waits for that work (the time runs on).
            bool pending = d->stage != RB_STAGE_IDLE;
            for (uint32_t k = rb_history_from(d); !pending && vnet_tick_before(k, d->sim) && !vnet_tick_before(t, k);
                 ++k)
                pending = rb_owed(d, k);
            if (passed || fork_allowed) {
                d->fork_seen[seat] = 0;
            } else if (!pending && !repair_sabotaged && now - d->fork_seen_ms[seat] >= d->fork_limit_ms) {
                // The lost correction decides the wording of the verdict. With a correction lost
                // at tick 300 and a fork at 304, the fork can follow from the lost one and is
                // called incomplete; with the fork at 298 it cannot, and the game states are said
                // to differ.
                if (d->lost_valid && !vnet_tick_before(t, d->lost_tick)) {
                    // This peer ran a tick at or before the fork on input it could not correct:
                    // the games differ because a correction never completed.
                    rb_log(d,
                           "RB a correction could not be completed: tick=%u of seat %d has stood forked for %u ms "
                           "after the correction of tick %u was lost — the link or the other machine is too slow "
                           "for this match; ending it\n",
                           t, seat, now - d->fork_seen_ms[seat], d->lost_tick);
                    rb_refuse(d, "correction_incomplete");
                    return;
                }
                rb_log(d,
                       "RB the game states differ: tick=%u of seat %d has stood forked for %u ms and nothing "
                       "repairs it — ending the match\n",
                       t, seat, now - d->fork_seen_ms[seat]);
                rb_refuse(d, "game_states_differ");
                return;
            }
        }
        // The clock starts again each time the frontier moves, so only an unbroken stand counts
        // toward frontier_limit_ms.
        if (standing || !d->frontier_valid[seat] || d->frontier_value[seat] != r) {
            d->frontier_valid[seat] = 1;
            d->frontier_value[seat] = r;
            d->frontier_ms[seat] = now;
            continue;
        }
        // Both conditions are needed: the time must be up and the sim must be at least 2 *
        // VNET_HC_PLACES ticks ahead. A frontier that is late only because the sim itself has
        // hardly moved is left alone.
        if (fork_allowed || repair_sabotaged || now - d->frontier_ms[seat] < d->frontier_limit_ms ||
            d->sim - r < 2 * VNET_HC_PLACES)
            continue;
        if (!rb_frontier_pair_differs(d, seat) || (d->lost_valid && !vnet_tick_before(r + 1, d->lost_tick))) {
            // The two digests of the next tick are not both here to differ: the peer never stood
            // by one (it still runs it on rows it could not correct, or its commits no longer get
            // through), ours left the window before the peer's came, or this peer could not
            // correct it. A correction never completed; the link is too slow for the match.
            rb_log(d,
                   "RB a correction could not be completed: seat %d has not confirmed tick %u for %u ms while the "
                   "sim ran on to %u — the link or the other machine is too slow for this match; ending it\n",
                   seat, r + 1, now - d->frontier_ms[seat], d->sim);
            rb_refuse(d, "correction_incomplete");
            return;
        }
        rb_log(d,
               "RB the game states differ: the confirmation frontier of seat %d stood at %u for %u ms while the "
               "sim ran on to %u — ending the match\n",
               seat, r, now - d->frontier_ms[seat], d->sim);
        rb_refuse(d, "game_states_differ");
        return;
    }
}

// Watches for a tick at the confirmation frontier whose two digests differ and stay different.
// With several peers it opens a repair episode; with one peer it records the fork for
// rb_check_verdicts. It runs only between episodes, since a replay in progress may still change
// the digests.
void rb_check_chain_fork(vnet_rb_driver *d)
{
    if (d->stage != RB_STAGE_IDLE || !d->core || d->refusal)
        return;
    bool owed = false;
    uint32_t owed_tick = 0;
    // Scans upward and stops at the first hit, so owed_tick is the earliest owed correction.
    for (uint32_t t = rb_history_from(d); vnet_tick_before(t, d->sim); ++t)
        if (rb_owed(d, t)) {
            owed = true;
            owed_tick = t;
            break;
        }
    // Allows two round trips plus 250 ms for a difference to clear by itself, and no less than 300
    // ms. A round trip of 80 ms gives 410; one of 10 ms gives 270, which is raised to 300.
    uint32_t settle = 2 * d->rtt_ms + 250;
    if (settle < 300)
        settle = 300;
    uint32_t peers = rb_peer_mask(d);
    bool single = peers && !(peers & (peers - 1));
    uint32_t now = rb_now(d);
    for (int seat = 0; seat < 8; ++seat) {
        if (!(peers >> seat & 1u))
            continue;
        uint32_t tick = 0, local = 0, peer = 0;
        if (!vnet_hc_peek_mismatch(&d->hc[seat], &tick, &local, &peer)) {
            d->chain_pending[seat] = 0;
            continue;
        }
        // Two differing digests of this tick were here: remembered for the verdicts, which may
        // come after both have left the window.
        d->pair_seen[seat] = 1;
        d->pair_seen_tick[seat] = tick;
        // An owed correction at or before this tick may explain the difference, so the settle time
        // does not run until that is done.
        if (owed && !vnet_tick_before(tick, owed_tick)) {
            d->chain_pending[seat] = 0;
            continue;
        }
        // The settle time belongs to one tick. When the mismatch moves to another tick, the wait
        // starts again from zero.
        if (!d->chain_pending[seat] || d->chain_tick[seat] != tick) {
            d->chain_pending[seat] = 1;
            d->chain_tick[seat] = tick;
            d->chain_since[seat] = now;
            continue;
        }
        uint32_t age = now - d->chain_since[seat];
        if (age < settle)
            continue;
        if (single) {
            if (!d->chain_reported_valid[seat] || d->chain_reported[seat] != tick) {
                d->chain_reported_valid[seat] = 1;
                d->chain_reported[seat] = tick;
                rb_log(d,
                       "RB chain stall tick=%u local=%08x peer=%08x — unresolved for %ums (settle %ums). The "
                       "confirmed watermark cannot advance past this tick.\n",
                       tick, local, peer, age, settle);
            }
            // No episode repairs a fork at the confirmation frontier with a single peer; the
            // verdict (rb_check_verdicts) keeps it even after its digests leave the window.
            if (!d->fork_seen[seat] || d->fork_seen_tick[seat] != tick) {
                d->fork_seen[seat] = 1;
                d->fork_seen_tick[seat] = tick;
                // Dated from when the mismatch was first noticed, not from now, so the settle time
                // already spent counts toward fork_limit_ms.
                d->fork_seen_ms[seat] = d->chain_since[seat];
            }
            continue;
        }
        // At most one repair is opened per call, hence the return. The ledger slot is the tick
        // modulo RB_LEDGER, so the new entry overwrites whichever older tick shared it.
        if (rb_begin_episode(d, tick, seat, 1, 0, 0, 0, 0)) {
            rb_log(d, "RB chain repair tick=%u local=%08x peer=%08x seat=%d after %ums\n", tick, local, peer, seat,
                   age);
            d->ledger[tick % RB_LEDGER] = rb_ledger_entry{tick, (int8_t)seat};
            d->chain_pending[seat] = 0;
            return;
        }
        // The episode could not be opened. Starting the clock again spaces out the attempts by a
        // full settle time instead of trying on each call.
        d->chain_since[seat] = now;
    }
}

// ---- probes ----

uint32_t vnet_rb_driver_episode_count(const vnet_rb_driver *d) { return d ? d->episodes : 0; }
// The counters and state probes here accept a null driver and answer with zero or a null pointer,
// so they can be called before a driver exists.
uint32_t vnet_rb_driver_invent_count(const vnet_rb_driver *d) { return d ? d->history.invent_count : 0; }
uint32_t vnet_rb_driver_promote_count(const vnet_rb_driver *d) { return d ? d->history.promote_count : 0; }
uint64_t vnet_rb_driver_resim_ticks(const vnet_rb_driver *d) { return d ? d->replay_ticks : 0; }
uint32_t vnet_rb_driver_desync_count(const vnet_rb_driver *d) { return d ? d->desyncs : 0; }
uint32_t vnet_rb_driver_rtt_estimate_ms(const vnet_rb_driver *d) { return d ? d->rtt_ms : 0; }
uint32_t vnet_rb_driver_confirmed_through(const vnet_rb_driver *d)
{
    return d && d->core ? vnet_rb_resolved_through(d->core) : 0;
}
// The number of ticks the sim is ahead of the confirmed one: sim 500 with 492 confirmed gives 8. A
// frontier at or past the sim gives 0 rather than a wrapped difference.
uint32_t vnet_rb_driver_confirmed_remaining(const vnet_rb_driver *d)
{
    if (!d)
        return 0;
    uint32_t r = vnet_rb_driver_confirmed_through(d);
    return vnet_tick_before(r, d->sim) ? d->sim - r : 0;
}
int vnet_rb_driver_episode_active(const vnet_rb_driver *d) { return d && d->stage != RB_STAGE_IDLE ? 1 : 0; }
int vnet_rb_driver_in_resim(const vnet_rb_driver *d) { return d && d->resim_open ? 1 : 0; }
const char *vnet_rb_driver_refusal(const vnet_rb_driver *d) { return d ? d->refusal : nullptr; }

// Returns 1 only if a fork was recorded. Otherwise the out values are left untouched, so the
// caller must look at the result first. Each out pointer may be null.
int vnet_rb_driver_last_fork(const vnet_rb_driver *d, uint32_t *tick, const char **partition)
{
    if (!d || !d->fork_valid)
        return 0;
    if (tick)
        *tick = d->fork_tick;
    if (partition)
        *partition = d->fork_part ? d->fork_part : "?";
    return 1;
}

int vnet_rb_driver_fork_digests(const vnet_rb_driver *d, uint32_t *local, uint32_t *peer)
{
    if (!d || !d->fork_valid)
        return 0;
    if (local)
        *local = d->fork_local;
    if (peer)
        *peer = d->fork_peer;
    return 1;
}

// Gives the digest of a past tick only when it is settled: every peer has confirmed it with the
// same value as ours, no correction is owed up to it and none of its input rows is a prediction.
// Any doubt returns 0 and leaves *out alone, which means "not now" and not "they differ".
int vnet_rb_driver_confirmed_digest(const vnet_rb_driver *d, uint32_t tick, uint32_t *out)
{
    if (!d || !d->started || !d->core || d->refusal || d->stage != RB_STAGE_IDLE || d->resim_open || d->last_admit)
        return 0;
    // Only ticks already run and at most RB_LEDGER behind the sim are answered.
    if (!vnet_tick_before(tick, d->sim) || d->sim - tick > RB_LEDGER)
        return 0;
    if (vnet_tick_before(vnet_rb_resolved_through(d->core), tick))
        return 0;
    uint32_t peers = rb_peer_mask(d);
    uint32_t agreed = 0;
    bool any = false;
    for (int seat = 0; seat < 8; ++seat) {
        if (!(peers >> seat & 1u))
            continue;
        uint32_t local = 0, peer = 0;
        if (!vnet_hc_confirm_through(&d->hc[seat], tick) || !vnet_hc_local_digest(&d->hc[seat], tick, &local) ||
            !vnet_hc_peer_digest(&d->hc[seat], tick, &peer) || local != peer)
            return 0;
        agreed = local;
        any = true;
    }
    // With no peer the loop above checked nothing, and a digest that nobody confirmed must not
    // pass as agreed.
    if (!any)
        return 0;
    uint32_t from = rb_history_from(d);
    // The range includes the tick itself, because a correction owed on that very tick would also
    // change its state.
    for (uint32_t t = from;; ++t) {
        if (rb_owed(d, t))
            return 0;
        if (t == tick)
            break;
    }
    // The end of the range is exclusive, so tick + 1 is passed to cover the tick's own rows.
    if (vnet_ih_first_predicted(&d->history, peers, from, tick + 1, nullptr, nullptr))
        return 0;
    if (out)
        *out = agreed;
    return 1;
}

// Writes a one-line summary into the caller's buffer. Text that does not fit is cut, and a null or
// empty buffer is left alone.
void vnet_rb_driver_debug_state(const vnet_rb_driver *d, char *buffer, int size)
{
    if (!buffer || size <= 0)
        return;
    if (!d) {
        snprintf(buffer, (size_t)size, "no driver");
        return;
    }
    uint32_t peers = rb_peer_mask(d);
    int used = snprintf(buffer, (size_t)size,
                        "stage=%s epoch=%u span=%u..%u sim=%u age_ms=%u seal=%d answered=%x posts=%x commits=%x "
                        "expect=%x deferred=%d",
                        rb_stage_name(d->stage), d->ep.epoch, d->ep.load_tick, d->ep.target_tick, d->sim,
                        rb_now(d) - d->activity_ms, d->core ? (int)vnet_rb_all_peer_seal_rows_complete(d->core) : 0,
                        d->answered_mask, d->post_mask, d->committed_mask, peers, d->deferred.active);
    // snprintf returns the length it wanted, which can exceed the buffer. The loop therefore stops
    // once used reaches size - 1, before size - used could turn negative and become a huge size_t.
    for (int seat = 0; seat < 8 && used >= 0 && used < size - 1; ++seat) {
        if (!(peers >> seat & 1u))
            continue;
        uint32_t r = vnet_hc_resolved_through(&d->hc[seat]);
        // Shows which side the frontier is waiting for. " hc2=140:10" means that seat 2 is
        // confirmed through 140 and that for tick 141 our digest is here but the peer's is not.
        int l = vnet_hc_local_digest(&d->hc[seat], r + 1, nullptr) ? 1 : 0;
        int p = vnet_hc_peer_digest(&d->hc[seat], r + 1, nullptr) ? 1 : 0;
        used += snprintf(buffer + used, (size_t)(size - used), " hc%d=%u:%d%d", seat, r, l, p);
    }
}
