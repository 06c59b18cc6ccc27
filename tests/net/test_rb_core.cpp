// Rollback core: configuration, episodes, sealing, peer seal rows, events.
#include "net/rollback/vnet_rollback.h"

#include <gtest/gtest.h>

#include <map>
#include <string.h>
#include <utility>

namespace {

// The input-row source: rows by (seat, tick); a missing entry is "not produced".
struct RowSource {
    // Keyed by seat and tick, so setting the same pair again replaces the earlier row, and a test
    // can take a row away with erase to make it unproduced.
    std::map<std::pair<int, uint32_t>, vnet_input_frame> rows;
    // Counts lookups, hits and misses alike, so a test can prove which rows a seal or an extension
    // reads.
    int asked = 0;

    // The row is marked present, and it counts as authoritative unless the caller passes predicted
    // as 1.
    void set(int seat, uint32_t tick, uint16_t buttons, uint8_t predicted = 0)
    {
        vnet_input_frame f = {};
        f.tick = tick;
        f.buttons = buttons;
        f.present = 1;
        f.predicted = predicted;
        rows[{seat, tick}] = f;
    }
};

// Row hook handed to the core. The count goes up before the lookup so that misses are counted too;
// on a miss it returns false and leaves out untouched.
bool get_row(void *ctx, int seat, uint32_t tick, vnet_input_frame *out)
{
    RowSource *src = (RowSource *)ctx;
    src->asked++;
    auto it = src->rows.find({seat, tick});
    if (it == src->rows.end())
        return false;
    *out = it->second;
    return true;
}

// Serves as both the load and the advance hook and reports success each time. No game state stands
// behind these tests, so the phases are driven by hand.
int ok_tick(void *, uint32_t) { return 1; }

// Fills in the three hooks that creation insists on and leaves the others null. The context is a
// bare pointer, so src has to outlive a core that uses these hooks.
vnet_rb_hooks hooks_for(RowSource *src)
{
    vnet_rb_hooks h = {};
    h.context = src;
    h.load_state = ok_tick;
    h.advance = ok_tick;
    h.get_input_row = get_row;
    return h;
}

// Fields not set here stay zero, and creation reads some zeros as defaults: with the runway of 12,
// a slack of 0 becomes 2. Pass 0xFFFFFFFF to get no slack at all.
vnet_rb_config config(uint32_t local, uint32_t seats, uint32_t runway = 12, uint32_t slack = 0)
{
    vnet_rb_config c = {};
    c.local_seat = local;
    c.seats = seats;
    c.tip_runway = runway;
    c.tip_seal_slack = slack;
    return c;
}

// Gives each test one core and the row source behind it. TearDown destroys the core while src is
// still alive, because members are destroyed only after it has run.
struct CoreFixture : ::testing::Test {
    RowSource src;
    vnet_rb *core = nullptr;

    // Destroys the previous core first, so a test can call this again to switch configuration; the
    // first call passes null to destroy. Episode and seal state do not carry over, but the rows in
    // src do.
    void make(vnet_rb_config c)
    {
        vnet_rb_destroy(core);
        vnet_rb_hooks h = hooks_for(&src);
        core = vnet_rb_create(&c, &h);
        ASSERT_NE(core, nullptr);
    }
    // Opens an episode without sealing it; a test that needs sealed rows calls vnet_rb_seal_inputs
    // afterwards. The mismatch is placed one tick after the load tick, and the corrected seat is
    // fixed at 1.
    void begin(uint32_t epoch, uint32_t load, uint32_t target, uint8_t from_peer = 0)
    {
        vnet_rb_episode e = {};
        e.epoch = epoch;
        e.mismatch_tick = load + 1;
        e.load_tick = load;
        e.target_tick = target;
        e.corrected_seat = 1;
        e.from_peer_notify = from_peer;
        vnet_rb_begin_episode(core, &e);
    }
    void TearDown() override { vnet_rb_destroy(core); }
};

TEST(RollbackCore, CreateNormalisesAndRefuses)
{
    RowSource src;
    vnet_rb_hooks h = hooks_for(&src);
    // Slack 0 asks for the default of 2, except with a runway of 0, where it stays 0, while
    // 0xFFFFFFFF means none. The upper limits are 32 for the runway and 8 for the slack, so {40,
    // 0} gives 32 and 2, and {12, 9} gives 12 and 8.
    const struct {
        uint32_t runway, slack, want_runway, want_slack;
    } slack_cases[] = {
        {12, 0xFFFFFFFFu, 12, 0}, {0, 0, 0, 0}, {12, 0, 12, 2}, {40, 0, 32, 2}, {12, 5, 12, 5}, {12, 9, 12, 8},
    };
    for (const auto &c : slack_cases) {
        vnet_rb_config cfg = config(0, 2, c.runway, c.slack);
        vnet_rb *core = vnet_rb_create(&cfg, &h);
        ASSERT_NE(core, nullptr);
        EXPECT_EQ(vnet_rb_get_tip_runway(core), c.want_runway);
        EXPECT_EQ(vnet_rb_get_tip_seal_slack(core), c.want_slack) << c.runway << " " << c.slack;
        // The configuration left this depth at zero, which reads as 16.
        EXPECT_EQ(vnet_rb_get_light_tip_max_depth(core), 16u);
        EXPECT_EQ(vnet_rb_get_phase(core), VNET_RB_IDLE);
        EXPECT_EQ(vnet_rb_get_corrected_slot(core), -1);
        vnet_rb_destroy(core);
    }

    // Two adjustments in one core: a depth of 99 is cut to 32, and with seats read as 2 and seat 0
    // local, only bit 1 is left in the peer mask.
    vnet_rb_config cfg = config(0, 0);
    cfg.light_tip_max_depth = 99;
    vnet_rb *core = vnet_rb_create(&cfg, &h);
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(vnet_rb_get_light_tip_max_depth(core), 32u);
    EXPECT_EQ(vnet_rb_expected_peer_mask(core), 0x2u) << "0 seats read as 2";
    vnet_rb_destroy(core);

    cfg = config(2, 2); // local seat == seats: an observer
    core = vnet_rb_create(&cfg, &h);
    ASSERT_NE(core, nullptr);
    EXPECT_TRUE(vnet_rb_is_observer(core));
    // An observer owns no seat, so nothing is taken out of the mask and both players are expected
    // peers.
    EXPECT_EQ(vnet_rb_expected_peer_mask(core), 0x3u);
    vnet_rb_destroy(core);

    cfg = config(3, 2);
    EXPECT_EQ(vnet_rb_create(&cfg, &h), nullptr) << "local seat beyond the seat count";
    cfg = config(0, 2);
    EXPECT_EQ(vnet_rb_create(nullptr, &h), nullptr);
    EXPECT_EQ(vnet_rb_create(&cfg, nullptr), nullptr);
    // Each pass clears one hook in a fresh copy, so a refusal can only come from that hook.
    for (int missing = 0; missing < 3; missing++) {
        vnet_rb_hooks bad = h;
        if (missing == 0)
            bad.load_state = nullptr;
        if (missing == 1)
            bad.advance = nullptr;
        if (missing == 2)
            bad.get_input_row = nullptr;
        EXPECT_EQ(vnet_rb_create(&cfg, &bad), nullptr) << missing;
    }
    // Mask 0x0D names seats 0, 2 and 3. Local seat 1 is not among them, so the mask comes back
    // unchanged even though the seat count of 12 exceeds the eight seats.
    cfg = config(1, 12);
    cfg.seat_mask = 0x0D;
    core = vnet_rb_create(&cfg, &h);
    EXPECT_EQ(vnet_rb_expected_peer_mask(core), 0x0Du) << "seats 0..7 and the mask, without the local seat";
    vnet_rb_destroy(core);
}

// Each entry point called here must accept a null core. Queries give fixed fallbacks, and the void
// calls at the end pass simply by returning.
TEST(RollbackCore, NullCoreDefaults)
{
    EXPECT_EQ(vnet_rb_get_light_tip_max_depth(nullptr), 16u);
    EXPECT_EQ(vnet_rb_get_corrected_slot(nullptr), -1);
    EXPECT_EQ(vnet_rb_get_phase(nullptr), 0);
    EXPECT_FALSE(vnet_rb_is_active(nullptr));
    EXPECT_FALSE(vnet_rb_extend_target(nullptr, 5));
    EXPECT_FALSE(vnet_rb_enter_tip_hold(nullptr));
    // Without a core there is no slack to add, so the result is the later of the two ticks.
    EXPECT_EQ(vnet_rb_suggest_target(nullptr, 9, 4), 9u);
    EXPECT_EQ(vnet_rb_decide_stick_replace(nullptr, nullptr, nullptr, true), 0);
    EXPECT_FALSE(vnet_rb_drain_next_event(nullptr, nullptr));
    vnet_rb_seal_inputs(nullptr, 0, 1);
    vnet_rb_session_reset(nullptr);
    vnet_rb_destroy(nullptr);
}

// Both ends of a seal range are included, so 100 to 108 is nine rows. A refused seal leaves the
// episode unsealed with span 0, which is why the later, valid call can still succeed.
TEST_F(CoreFixture, SealRefusesBeyondCapacity)
{
    vnet_rb_config c = config(0, 2);
    c.seal_mask_rows = 8;
    make(c);
    begin(1 << 3, 100, 108);
    vnet_rb_seal_inputs(core, 100, 108); // 9 rows into 8
    EXPECT_FALSE(vnet_rb_inputs_sealed(core));
    EXPECT_EQ(vnet_rb_get_seal_span(core), 0u);
    vnet_rb_seal_inputs(core, 100, 99); // to before from
    EXPECT_FALSE(vnet_rb_inputs_sealed(core));
    vnet_rb_seal_inputs(core, 100, 107);
    EXPECT_TRUE(vnet_rb_inputs_sealed(core));
    EXPECT_EQ(vnet_rb_get_seal_span(core), 8u);
    // The sealed end becomes the target, replacing the 108 that the episode was opened with.
    EXPECT_EQ(vnet_rb_get_target_tick(core), 107u);
}

TEST_F(CoreFixture, SealTakesLocalRowsAndRemoteAuthoritativeRows)
{
    make(config(0, 3));
    src.set(0, 10, 0x1, 1); // the local seat: taken whatever it is
    src.set(1, 10, 0x2, 1); // predicted remote: not taken
    src.set(1, 11, 0x3, 0); // authoritative remote
    src.set(2, 11, 0x4, 0);
    begin(8, 10, 11);
    vnet_rb_seal_inputs(core, 10, 11);
    ASSERT_TRUE(vnet_rb_inputs_sealed(core));
    // Three seats times two ticks, each row asked for once, including those the source does not
    // have.
    EXPECT_EQ(src.asked, 6);
    vnet_input_frame f = {};
    EXPECT_EQ(vnet_rb_get_sealed_frame(core, 0, 10, &f), 1);
    EXPECT_EQ(f.buttons, 0x1);
    EXPECT_EQ(vnet_rb_get_sealed_frame(core, 1, 10, &f), 0);
    EXPECT_EQ(f.tick, 10u) << "an unproduced row keeps its tick";
    EXPECT_EQ(f.buttons, 0);
    EXPECT_EQ(vnet_rb_get_sealed_frame(core, 1, 11, &f), 1);
    EXPECT_EQ(f.buttons, 0x3);
    // The local row was set as predicted, yet it counts as authoritative once sealed; only remote
    // seats need an unpredicted row.
    EXPECT_TRUE(vnet_rb_seat_row_authoritative(core, 0, 10));
    EXPECT_FALSE(vnet_rb_seat_row_authoritative(core, 0, 11)) << "local row not produced";
    EXPECT_FALSE(vnet_rb_seat_row_authoritative(core, 1, 10));
    EXPECT_TRUE(vnet_rb_seat_row_authoritative(core, 1, 11));
    EXPECT_FALSE(vnet_rb_peer_seal_rows_complete(core, 1));
    EXPECT_FALSE(vnet_rb_all_peer_seal_rows_complete(core));
    EXPECT_EQ(vnet_rb_get_sealed_frame(core, 0, 12, &f), 0) << "outside the span";
    EXPECT_EQ(vnet_rb_get_sealed_frame(core, 8, 10, &f), 0);
}

// Checks completeness at a span of 64, where the usual (1 << n) - 1 cannot build a full mask in a
// 64-bit word, because C++ leaves a shift by the whole width undefined.
TEST_F(CoreFixture, SixtyFourRowsGiveTheFullMask)
{
    make(config(0, 2));
    for (uint32_t t = 1000; t < 1064; t++)
        src.set(1, t, (uint16_t)t);
    // Removing only the last row leaves just the highest mask bit unset, so a mask that is one bit
    // short would wrongly report complete.
    src.rows.erase({1, 1063});
    begin(8, 1000, 1063);
    vnet_rb_seal_inputs(core, 1000, 1063);
    ASSERT_EQ(vnet_rb_get_seal_span(core), 64u);
    EXPECT_FALSE(vnet_rb_peer_seal_rows_complete(core, 1)) << "row 63 missing";
    // The tick is left at 0 on purpose: the core must derive it from base 1000 plus row 63.
    vnet_input_frame last = {};
    last.present = 1;
    last.buttons = 0x77;
    ASSERT_TRUE(vnet_rb_apply_peer_seal_rows(core, 8, 1000, 1063, 1, 63, &last, 1));
    EXPECT_TRUE(vnet_rb_peer_seal_rows_complete(core, 1));
    // Seat 0 has no rows at all here, so this also shows that the local seat is not counted among
    // the peers.
    EXPECT_TRUE(vnet_rb_all_peer_seal_rows_complete(core));
    vnet_input_frame f = {};
    EXPECT_EQ(vnet_rb_get_sealed_frame(core, 1, 1063, &f), 1);
    EXPECT_EQ(f.tick, 1063u) << "the tick is rewritten to base + row";
}

// Walks one episode through extension to the current target, past the capacity, up to its last row
// and after commit. Capacity 16 from base 100 makes 115 the last tick that fits.
TEST_F(CoreFixture, ExtendTargetTable)
{
    vnet_rb_config c = config(0, 2);
    c.seal_mask_rows = 16;
    make(c);
    EXPECT_FALSE(vnet_rb_extend_target(core, 5)) << "idle and unsealed";
    begin(8, 100, 104);
    vnet_rb_seal_inputs(core, 100, 104);
    vnet_rb_set_phase(core, VNET_RB_VERIFYING);
    // The current target: accepted, nothing changes, but phase 4 goes back to 3.
    EXPECT_TRUE(vnet_rb_can_extend_target(core, 104));
    EXPECT_TRUE(vnet_rb_extend_target(core, 104));
    EXPECT_EQ(vnet_rb_get_target_tick(core), 104u);
    EXPECT_EQ(vnet_rb_get_seal_span(core), 5u);
    EXPECT_EQ(vnet_rb_get_phase(core), VNET_RB_REPLAYING);
    // Past the capacity (rows 0..15): refused.
    EXPECT_FALSE(vnet_rb_can_extend_target(core, 116));
    EXPECT_FALSE(vnet_rb_extend_target(core, 116));
    // Set before the extension, because extending reads the new rows from the source itself,
    // without another seal call.
    src.set(1, 110, 0x9);
    int before = src.asked;
    EXPECT_TRUE(vnet_rb_extend_target(core, 115));
    EXPECT_EQ(vnet_rb_get_seal_span(core), 16u);
    EXPECT_EQ(vnet_rb_get_target_tick(core), 115u);
    // Ticks 105 to 115 for two seats make 22 lookups; reading the whole span again would make 32.
    EXPECT_EQ(src.asked - before, 22) << "only the eleven new rows of both seats are asked";
    EXPECT_TRUE(vnet_rb_seat_row_authoritative(core, 1, 110));
    vnet_rb_on_post_match(core);
    EXPECT_EQ(vnet_rb_get_phase(core), VNET_RB_COMMITTED);
    // The commit is what refuses this: tick 104 is behind the target, and such a target is
    // accepted while the episode is open.
    EXPECT_FALSE(vnet_rb_extend_target(core, 104)) << "committed";
}

// Spans are measured by unsigned subtraction, so they survive the tick counter wrapping. From
// 0xFFFFFFFC to 3 is 3 - 0xFFFFFFFC + 1 = 8 rows.
TEST_F(CoreFixture, ExtendAcrossTheWrap)
{
    make(config(0, 2));
    begin(8, 0xFFFFFFFCu, 0xFFFFFFFEu);
    vnet_rb_seal_inputs(core, 0xFFFFFFFCu, 0xFFFFFFFEu);
    ASSERT_EQ(vnet_rb_get_seal_span(core), 3u);
    EXPECT_TRUE(vnet_rb_extend_target(core, 3));
    EXPECT_EQ(vnet_rb_get_seal_span(core), 8u);
    EXPECT_TRUE(vnet_rb_tick_in_sealed_span(core, 0xFFFFFFFFu));
    EXPECT_TRUE(vnet_rb_tick_in_sealed_span(core, 0));
    EXPECT_FALSE(vnet_rb_tick_in_sealed_span(core, 4));
    // Numerically larger than 3, but the signed distance from 3 is -6, so it lies behind the
    // target and must not stretch the span.
    EXPECT_TRUE(vnet_rb_extend_target(core, 0xFFFFFFFDu)) << "before the target: accepted unchanged";
    EXPECT_EQ(vnet_rb_get_target_tick(core), 3u);
}

// The refused calls come first and must leave the span at 6 rows, so that the accepted chunk
// afterwards starts from an untouched seal.
TEST_F(CoreFixture, PeerChunkTargetRules)
{
    vnet_rb_config c = config(0, 2);
    c.seal_mask_rows = 32;
    make(c);
    begin(16, 200, 205);
    vnet_rb_seal_inputs(core, 200, 205);
    vnet_input_frame rows[8] = {};
    for (vnet_input_frame &r : rows) {
        r.present = 1;
        r.buttons = 0x42;
    }
    EXPECT_FALSE(vnet_rb_apply_peer_seal_rows(core, 16, 200, 204, 1, 0, rows, 8)) << "lower target";
    EXPECT_FALSE(vnet_rb_apply_peer_seal_rows(core, 24, 200, 205, 1, 0, rows, 8)) << "other epoch";
    EXPECT_FALSE(vnet_rb_apply_peer_seal_rows(core, 16, 201, 205, 1, 0, rows, 8)) << "other base";
    EXPECT_FALSE(vnet_rb_apply_peer_seal_rows(core, 16, 200, 205, 8, 0, rows, 8)) << "seat 8";
    EXPECT_FALSE(vnet_rb_apply_peer_seal_rows(core, 16, 200, 205, 1, 0, nullptr, 8));
    // Ticks 200 to 240 need 41 rows and the capacity is 32, so the failed extension refuses the
    // whole chunk.
    EXPECT_FALSE(vnet_rb_apply_peer_seal_rows(core, 16, 200, 240, 1, 0, rows, 8)) << "cannot extend that far";
    EXPECT_EQ(vnet_rb_get_seal_span(core), 6u);
    // Target 207 grows the span from 6 to 8 rows before the rows are stored, so all eight find a
    // place and the seat is complete.
    ASSERT_TRUE(vnet_rb_apply_peer_seal_rows(core, 16, 200, 207, 1, 0, rows, 8));
    EXPECT_EQ(vnet_rb_get_target_tick(core), 207u) << "a higher target extends first";
    EXPECT_EQ(vnet_rb_get_seal_span(core), 8u);
    EXPECT_TRUE(vnet_rb_peer_seal_rows_complete(core, 1));

    vnet_input_frame out[8] = {};
    // Starts at a value that no call below should return, so a count left unwritten would show.
    uint32_t n = 99;
    // Starting at row 5 of 8 leaves three rows, although 24 are allowed; the first carries tick
    // 200 + 5.
    ASSERT_TRUE(vnet_rb_export_seal_rows_chunk(core, 1, 5, 24, out, &n));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(out[0].tick, 205u);
    EXPECT_EQ(out[2].buttons, 0x42);
    // A start exactly at the end of the span is a success with no rows, not a failure.
    ASSERT_TRUE(vnet_rb_export_seal_rows_chunk(core, 1, 8, 24, out, &n));
    EXPECT_EQ(n, 0u);
    ASSERT_TRUE(vnet_rb_export_seal_rows_chunk(core, 1, 0, 2, out, &n));
    EXPECT_EQ(n, 2u);
    EXPECT_FALSE(vnet_rb_export_seal_rows_chunk(core, 1, 0, 2, out, nullptr));
    EXPECT_FALSE(vnet_rb_export_seal_rows_chunk(core, 9, 0, 2, out, &n));
}

// Covers what happens when a received row meets one already sealed: authoritative beats predicted,
// a received authoritative row beats a local predicted one, and an empty slot takes either kind.
TEST_F(CoreFixture, PredictedPeerRowNeverReplacesAuthoritative)
{
    make(config(0, 3));
    src.set(2, 50, 0x10, 0); // seat 2's own row, authoritative
    src.set(0, 50, 0x20, 1); // this peer's own predicted row
    begin(8, 50, 51);
    vnet_rb_seal_inputs(core, 50, 51);
    vnet_input_frame rows[2] = {};
    rows[0].present = 1;
    rows[0].predicted = 1;
    rows[0].buttons = 0x99;
    rows[1] = rows[0];
    ASSERT_TRUE(vnet_rb_apply_peer_seal_rows(core, 8, 50, 51, 2, 0, rows, 2));
    vnet_input_frame f = {};
    vnet_rb_get_sealed_frame(core, 2, 50, &f);
    EXPECT_EQ(f.buttons, 0x10) << "authoritative sealed row kept";
    EXPECT_EQ(f.predicted, 0);
    vnet_rb_get_sealed_frame(core, 2, 51, &f);
    EXPECT_EQ(f.buttons, 0x99) << "an empty row takes the predicted one";
    EXPECT_TRUE(vnet_rb_peer_seal_rows_complete(core, 2)) << "mask bits set for every present row";

    // The received row wins over this peer's own predicted row; absent source rows are skipped.
    vnet_input_frame mine[2] = {};
    mine[0].present = 1;
    mine[0].buttons = 0x21;
    ASSERT_TRUE(vnet_rb_apply_peer_seal_rows(core, 8, 50, 51, 0, 0, mine, 2));
    vnet_rb_get_sealed_frame(core, 0, 50, &f);
    EXPECT_EQ(f.buttons, 0x21);
    // The second entry of mine was not present, so row 51 of seat 0 is still missing.
    EXPECT_FALSE(vnet_rb_peer_seal_rows_complete(core, 0));
}

// The span is sealed while the source is empty, so rows added afterwards can reach the seal only
// through re-signing.
TEST_F(CoreFixture, ResignRange)
{
    make(config(0, 2));
    begin(8, 10, 14);
    vnet_rb_seal_inputs(core, 10, 14);
    src.set(1, 12, 0x5);
    src.set(1, 13, 0x6, 1);
    src.set(0, 11, 0x7, 1);
    // Succeeds although row 13 is predicted and therefore not taken for a remote seat; the result
    // speaks for the range, not for each row.
    ASSERT_TRUE(vnet_rb_resign_slot_range(core, 1, 12, 13));
    EXPECT_TRUE(vnet_rb_seat_row_authoritative(core, 1, 12));
    EXPECT_FALSE(vnet_rb_seat_row_authoritative(core, 1, 13));
    // The local seat again accepts a predicted row, and ticks the source does not have do not fail
    // the call.
    ASSERT_TRUE(vnet_rb_resign_slot_range(core, 0, 10, 14));
    vnet_input_frame f = {};
    EXPECT_EQ(vnet_rb_get_sealed_frame(core, 0, 11, &f), 1);
    EXPECT_EQ(f.buttons, 0x7);
    EXPECT_FALSE(vnet_rb_resign_slot_range(core, 1, 13, 12));
    EXPECT_FALSE(vnet_rb_resign_slot_range(core, 8, 10, 12));
}

// Follows an episode through its phases, then checks that the resolved tick moves forward only by
// convergence and back only by demotion, with both compared across the wrap.
TEST_F(CoreFixture, PhasesAndResolvedThrough)
{
    make(config(0, 2));
    begin(8, 100, 104);
    EXPECT_EQ(vnet_rb_get_phase(core), VNET_RB_SEALING);
    EXPECT_TRUE(vnet_rb_is_active(core));
    EXPECT_FALSE(vnet_rb_enter_tip_hold(core)) << "not verifying";
    vnet_rb_seal_inputs(core, 100, 104);
    vnet_rb_set_phase(core, VNET_RB_LOADING);
    EXPECT_TRUE(vnet_rb_is_resimulating(core));
    vnet_rb_on_post_diverge(core);
    EXPECT_EQ(vnet_rb_get_phase(core), VNET_RB_VERIFYING);
    EXPECT_TRUE(vnet_rb_enter_tip_hold(core));
    EXPECT_TRUE(vnet_rb_is_tip_holding(core));
    // Once the tip is held, the episode's target counts as resolved.
    EXPECT_EQ(vnet_rb_resolved_through(core), 104u);
    vnet_rb_set_peer_convergence(core, 90);
    EXPECT_EQ(vnet_rb_resolved_through(core), 104u) << "never lowered by convergence";
    vnet_rb_demote_resolved_through(core, 120);
    EXPECT_EQ(vnet_rb_resolved_through(core), 104u) << "never raised by a demotion";
    vnet_rb_demote_resolved_through(core, 95);
    EXPECT_EQ(vnet_rb_resolved_through(core), 95u);
    vnet_rb_session_reset(core);
    EXPECT_EQ(vnet_rb_get_phase(core), VNET_RB_IDLE);
    EXPECT_FALSE(vnet_rb_inputs_sealed(core));
    EXPECT_EQ(vnet_rb_get_corrected_slot(core), -1);
    // A session reset clears the phase, the seal and the corrected seat but keeps the resolved
    // tick.
    EXPECT_EQ(vnet_rb_resolved_through(core), 95u);
    begin(16, 0xFFFFFFF0u, 2);
    vnet_rb_set_phase(core, VNET_RB_CLOSED);
    EXPECT_EQ(vnet_rb_resolved_through(core), 95u) << "0xFFFFFFF0.. 2 lies before 95";
    // The distance from 95 is 0x80000001, which is negative as a signed 32-bit value, so this
    // convergence is ignored.
    vnet_rb_set_peer_convergence(core, 0x80000000u + 96);
    EXPECT_EQ(vnet_rb_resolved_through(core), 95u) << "more than 2^31 ahead counts as behind";
}

// A light tip needs an episode that was not opened by a peer, a load tick not before the resolved
// tick, and a depth of at most 16, where depth is target minus load. Each begin replaces the
// episode before it.
TEST_F(CoreFixture, LightTipRecommendation)
{
    make(config(0, 2));
    begin(8, 10, 12);
    EXPECT_TRUE(vnet_rb_recommend_light_tip(core)) << "resolved 0, depth 2";
    begin(8, 10, 26);
    EXPECT_TRUE(vnet_rb_recommend_light_tip(core)) << "load not before resolved 0, depth 16";
    begin(8, 10, 27);
    EXPECT_FALSE(vnet_rb_recommend_light_tip(core)) << "depth 17";
    begin(8, 10, 12, 1);
    EXPECT_FALSE(vnet_rb_recommend_light_tip(core)) << "opened on a peer's notice";
    EXPECT_TRUE(vnet_rb_is_from_peer_notify(core));
    // Raises the resolved tick from 0 to 50, so the load tick now matters: 50 passes, while 49
    // fails even at depth 11.
    vnet_rb_set_peer_convergence(core, 50);
    begin(8, 50, 66);
    EXPECT_TRUE(vnet_rb_recommend_light_tip(core));
    begin(8, 50, 67);
    EXPECT_FALSE(vnet_rb_recommend_light_tip(core)) << "deeper than 16";
    begin(8, 49, 60);
    EXPECT_FALSE(vnet_rb_recommend_light_tip(core)) << "load before resolved";
    // Takes load, target and resolved tick directly, without a core. Across the wrap the depth is
    // 5 and the load lies 14 ticks after the resolved one.
    EXPECT_TRUE(vnet_rb_is_light_tip_candidate(0xFFFFFFFEu, 3, 0xFFFFFFF0u));
    EXPECT_FALSE(vnet_rb_is_light_tip_candidate(5, 4, 0));
    // Depth 30 passes only because the caller supplies 32 as the limit in place of 16.
    EXPECT_TRUE(vnet_rb_is_light_tip_candidate_ex(100, 130, 100, 32));
}

// The suggestion is the later tick, judged by signed distance, plus the slack. The slack is
// dropped when adding it would overflow: 0xFFFFFFFD + 2 just fits, while 0xFFFFFFFE stays as it
// is.
TEST_F(CoreFixture, SuggestTargetAtTheEdge)
{
    make(config(0, 2, 12, 0)); // slack 2
    EXPECT_EQ(vnet_rb_suggest_target(core, 10, 7), 12u);
    EXPECT_EQ(vnet_rb_suggest_target(core, 7, 10), 12u);
    EXPECT_EQ(vnet_rb_suggest_target(core, 0xFFFFFFFDu, 0), 2u) << "tick 0 after the wrap is later";
    EXPECT_EQ(vnet_rb_suggest_target(core, 0xFFFFFFFDu, 5), 7u) << "tick 5 after the wrap is later";
    EXPECT_EQ(vnet_rb_suggest_target(core, 0xFFFFFFFDu, 0xFFFFFFFCu), 0xFFFFFFFFu);
    EXPECT_EQ(vnet_rb_suggest_target(core, 0xFFFFFFFEu, 0xFFFFFFFCu), 0xFFFFFFFEu) << "the sum would overflow";
    EXPECT_EQ(vnet_rb_suggest_target(core, 0xFFFFFFFFu, 1), 3u);
    make(config(0, 2, 12, 0xFFFFFFFFu)); // no slack
    EXPECT_EQ(vnet_rb_suggest_target(core, 0xFFFFFFFFu, 3), 3u);
}

TEST_F(CoreFixture, StickReplaceDecision)
{
    make(config(0, 2));
    // The rows differ by 2 and 1 in their third and fourth values, a difference that is accepted
    // here but not once inputs are bundled.
    vnet_contract_row held = {5, 0, 20, 20, 0}, fresh = {5, 0, 22, 21, 0};
    EXPECT_EQ(vnet_rb_decide_stick_replace(core, &held, &fresh, true), 5);
    held.predicted = 1;
    EXPECT_EQ(vnet_rb_decide_stick_replace(core, &held, &fresh, true), 0);
    EXPECT_EQ(vnet_rb_decide_stick_replace(core, nullptr, &fresh, true), 0);
    vnet_rb_config c = config(0, 2);
    c.bundled_inputs = 1;
    make(c);
    // Undoes the earlier change, so that bundling alone explains the 0 that follows.
    held.predicted = 0;
    EXPECT_EQ(vnet_rb_decide_stick_replace(core, &held, &fresh, true), 0) << "bundled: any stick difference";
    fresh = held;
    EXPECT_EQ(vnet_rb_decide_stick_replace(core, &held, &fresh, true), 2);
}

// Eight events go in and codes 100 to 106 come out in order, so a full ring drops the newest event
// and keeps the oldest.
TEST_F(CoreFixture, EventRingHoldsSeven)
{
    make(config(0, 2));
    for (uint32_t i = 0; i < 8; i++) {
        vnet_rb_event e = {};
        e.code = 100 + i;
        vnet_rb_enqueue_event(core, &e);
    }
    vnet_rb_event e = {};
    for (uint32_t i = 0; i < 7; i++) {
        ASSERT_TRUE(vnet_rb_drain_next_event(core, &e));
        EXPECT_EQ(e.code, 100 + i);
    }
    EXPECT_FALSE(vnet_rb_has_pending_events(core));
    EXPECT_FALSE(vnet_rb_drain_next_event(core, &e));
    // A drained ring accepts events again, and the session reset below discards this one without
    // it being read.
    vnet_rb_enqueue_event(core, &e);
    EXPECT_TRUE(vnet_rb_has_pending_events(core));
    vnet_rb_session_reset(core);
    EXPECT_FALSE(vnet_rb_has_pending_events(core));
}

} // namespace
