// Input history and input contract.
#include "net/rollback/vnet_input_contract.h"
#include "net/rollback/vnet_input_history.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// Builds an input row marked present, since vnet_ih_put and vnet_ih_promote refuse a row whose
// present is 0. Mode, aux and reserved start at zero, so a test that cares about them sets them
// itself.
vnet_input_frame frame(uint32_t tick, uint16_t buttons, int8_t x = 0, int8_t y = 0, uint8_t predicted = 0)
{
    vnet_input_frame f = {};
    f.tick = tick;
    f.buttons = buttons;
    f.stick_x = x;
    f.stick_y = y;
    f.predicted = predicted;
    f.present = 1;
    return f;
}

// The contract form of a row, which takes no present mark. The predicted argument comes last with
// a default of 0, so the decision tables write it only for the rows where it matters.
vnet_contract_row crow(uint32_t tick, uint16_t buttons, int8_t x, int8_t y, uint8_t predicted = 0)
{
    vnet_contract_row r = {};
    r.tick = tick;
    r.buttons = buttons;
    r.stick_x = x;
    r.stick_y = y;
    r.predicted = predicted;
    return r;
}

TEST(InputHistory, ResetClampsSeatsAndSetsNeutralButtons)
{
    static vnet_input_history h;
    // The seat count is kept within 1 to 8: 0 and -3 become 1, and 12 becomes 8.
    const struct {
        int asked, seats;
    } cases[] = {{0, 1}, {-3, 1}, {1, 1}, {2, 2}, {8, 8}, {12, 8}};
    for (const auto &c : cases) {
        vnet_ih_reset(&h, c.asked);
        EXPECT_EQ(h.seats, c.seats) << c.asked;
        // The loop covers the whole neutral array and not just the seats in use, because
        // vnet_ih_set_neutral accepts a seat beyond the seat count.
        for (const vnet_input_frame &n : h.neutral)
            EXPECT_EQ(n.buttons, 0xFFFF);
        EXPECT_EQ(h.invent_count, 0u);
    }
}

TEST(InputHistory, PutGetAndPlaceReuse)
{
    static vnet_input_history h;
    vnet_ih_reset(&h, 2);
    vnet_input_frame row = frame(5, 0x12, 3, -4);
    row.present = 1;
    ASSERT_TRUE(vnet_ih_put(&h, 1, &row));
    vnet_input_frame got = {};
    ASSERT_TRUE(vnet_ih_get(&h, 1, 5, &got));
    // The whole row is compared byte for byte, so a field dropped or altered between put and get
    // shows up even if no check names it.
    EXPECT_EQ(memcmp(&got, &row, sizeof(row)), 0);
    EXPECT_FALSE(vnet_ih_get(&h, 0, 5, &got)) << "other seat";
    EXPECT_FALSE(vnet_ih_get(&h, 1, 6, &got));

    // The place of tick 5 reused by tick 133 (5 + 128): tick 5 reads as absent.
    vnet_input_frame later = frame(133, 0x34);
    ASSERT_TRUE(vnet_ih_put(&h, 1, &later));
    EXPECT_FALSE(vnet_ih_get(&h, 1, 5, &got));
    EXPECT_TRUE(vnet_ih_get(&h, 1, 133, &got));
    EXPECT_EQ(got.buttons, 0x34);

    // Wrap: ticks near 2^32 keep their own places.
    vnet_input_frame top = frame(0xFFFFFFFFu, 0x77);
    // 0xFFFFFFFF mod 128 is 127, the same place as tick 0x7F. The row must be found under its own
    // tick and not under 0x7F, so a lookup has to compare the stored tick as well as the place.
    ASSERT_TRUE(vnet_ih_put(&h, 0, &top));
    // The out pointer may be null when only the presence of a row is asked.
    EXPECT_TRUE(vnet_ih_get(&h, 0, 0xFFFFFFFFu, nullptr));
    EXPECT_FALSE(vnet_ih_get(&h, 0, 0x7Fu, nullptr));
}

TEST(InputHistory, RefusesBadInput)
{
    static vnet_input_history h;
    vnet_ih_reset(&h, 2);
    vnet_input_frame row = frame(1, 1);
    vnet_input_frame absent = row;
    absent.present = 0;
    EXPECT_FALSE(vnet_ih_put(nullptr, 0, &row));
    EXPECT_FALSE(vnet_ih_put(&h, 0, nullptr));
    // With two seats only 0 and 1 can hold rows, so seat 2 is the first one refused.
    EXPECT_FALSE(vnet_ih_put(&h, 2, &row)) << "seat beyond the seat count";
    EXPECT_FALSE(vnet_ih_put(&h, -1, &row));
    EXPECT_FALSE(vnet_ih_put(&h, 0, &absent));
    EXPECT_FALSE(vnet_ih_promote(&h, 0, &absent));
    EXPECT_FALSE(vnet_ih_promote(&h, 9, &row));
    EXPECT_FALSE(vnet_ih_get(nullptr, 0, 1, nullptr));
    EXPECT_FALSE(vnet_ih_invent_hold_last(&h, 8, 1, nullptr));
    EXPECT_FALSE(vnet_ih_invent_idle(nullptr, 0, 1, nullptr));
    EXPECT_FALSE(vnet_ih_set_neutral(&h, 8, &row));
    // The history was reset to two seats, yet seat 7 is accepted: neutral rows are bounded by the
    // array of eight and not by the seat count.
    EXPECT_TRUE(vnet_ih_set_neutral(&h, 7, &row)) << "any of the eight seats takes a neutral row";
    EXPECT_FALSE(vnet_ih_first_predicted(nullptr, 0xFF, 0, 10, nullptr, nullptr));
    // These two calls return nothing, so the check is simply that a null argument does not crash
    // them.
    vnet_ih_reset(nullptr, 2);
    vnet_ih_frame_to_contract(&row, nullptr);
}

TEST(InputHistory, InventHoldsLastInputOrNeutral)
{
    static vnet_input_history h;
    vnet_ih_reset(&h, 2);
    vnet_input_frame neutral = frame(0, 0x0F, 1, 2);
    neutral.mode = 3;
    neutral.aux[0] = 4;
    neutral.aux[1] = 5;
    neutral.reserved[0] = 9;
    ASSERT_TRUE(vnet_ih_set_neutral(&h, 1, &neutral));
    // The neutral row is not stored as given: its reserved bytes are cleared, here the 9 set
    // above.
    EXPECT_EQ(h.neutral[1].reserved[0], 0);

    vnet_input_frame out = {};
    // Tick 0: nothing before it, the neutral row.
    ASSERT_TRUE(vnet_ih_invent_hold_last(&h, 1, 0, &out));
    EXPECT_EQ(out.tick, 0u);
    EXPECT_EQ(out.buttons, 0x0F);
    EXPECT_EQ(out.mode, 3);
    EXPECT_EQ(out.aux[1], 5);
    // The neutral row was given with predicted 0, so the mark comes from the inventing itself.
    EXPECT_EQ(out.predicted, 1);
    EXPECT_EQ(out.present, 1);

    vnet_input_frame held = frame(10, 0xA5, -7, 8);
    held.mode = 6;
    held.aux[0] = 7;
    held.reserved[2] = 0xEE;
    ASSERT_TRUE(vnet_ih_put(&h, 1, &held));
    // Tick 11 was never stored, so the search has to step past it to the row of tick 10, two ticks
    // back.
    ASSERT_TRUE(vnet_ih_invent_hold_last(&h, 1, 12, &out));
    EXPECT_EQ(out.tick, 12u);
    EXPECT_EQ(out.buttons, 0xA5);
    EXPECT_EQ(out.stick_x, -7);
    EXPECT_EQ(out.mode, 6);
    EXPECT_EQ(out.aux[0], 7);
    EXPECT_EQ(out.reserved[2], 0) << "the last three bytes of an invented row are zero";
    // Inventing also stores the row, so a later get, or a later invention, finds it like any other
    // row.
    vnet_input_frame stored = {};
    ASSERT_TRUE(vnet_ih_get(&h, 1, 12, &stored));
    EXPECT_EQ(memcmp(&stored, &out, sizeof(out)), 0);
    // Two inventions so far, for ticks 0 and 12. The put of tick 10 in between is not counted.
    EXPECT_EQ(h.invent_count, 2u);

    // After a gap of 200 ticks the held row is out of reach: neutral again.
    ASSERT_TRUE(vnet_ih_invent_hold_last(&h, 1, 212, &out));
    EXPECT_EQ(out.buttons, 0x0F);
    // 127 ticks back is still in reach, 128 is not.
    vnet_input_frame r300 = frame(300, 0x55);
    ASSERT_TRUE(vnet_ih_put(&h, 1, &r300));
    // 427 - 300 is 127, the furthest row still held. A row 128 ticks back would share its place
    // with the very tick being invented, as 300 and 428 do.
    ASSERT_TRUE(vnet_ih_invent_hold_last(&h, 1, 427, &out));
    EXPECT_EQ(out.buttons, 0x55);
    // Tick 300 is now 129 ticks back and out of reach. The buttons 0x55 survive because the row
    // invented for 427 was stored and is only two ticks back.
    ASSERT_TRUE(vnet_ih_invent_hold_last(&h, 1, 429, &out));
    EXPECT_EQ(out.buttons, 0x55) << "holds the invented row of 427";

    // Across the wrap of the tick counter the last input is held.
    vnet_input_frame top = frame(0xFFFFFFFEu, 0x99);
    ASSERT_TRUE(vnet_ih_put(&h, 0, &top));
    // From 0xFFFFFFFE to 1 is three ticks across the wrap. Seat 0 still has its default neutral
    // buttons of 0xFFFF, so 0x99 can only come from the held row.
    ASSERT_TRUE(vnet_ih_invent_hold_last(&h, 0, 1, &out));
    EXPECT_EQ(out.buttons, 0x99);
}

TEST(InputHistory, InventIdleTakesModeOnly)
{
    static vnet_input_history h;
    vnet_ih_reset(&h, 1);
    vnet_input_frame neutral = frame(0, 0x01, 0, 0);
    neutral.aux[0] = 0x11;
    vnet_ih_set_neutral(&h, 0, &neutral);
    vnet_input_frame last = frame(40, 0xFF, 50, 50);
    last.mode = 9;
    last.aux[0] = 0x22;
    vnet_ih_put(&h, 0, &last);
    vnet_input_frame out = {};
    // The neutral row and the last row differ in buttons, stick, aux and mode, so each check below
    // tells which of the two a field came from. Only the mode, 9, is taken from tick 40.
    ASSERT_TRUE(vnet_ih_invent_idle(&h, 0, 41, &out));
    EXPECT_EQ(out.buttons, 0x01);
    EXPECT_EQ(out.stick_x, 0);
    EXPECT_EQ(out.mode, 9);
    EXPECT_EQ(out.aux[0], 0x11);
    EXPECT_EQ(out.predicted, 1);
    EXPECT_EQ(h.invent_count, 1u);
}

TEST(InputHistory, PromoteKeepsReservedBytesAndCounts)
{
    static vnet_input_history h;
    vnet_ih_reset(&h, 2);
    vnet_input_frame predicted = {};
    ASSERT_TRUE(vnet_ih_invent_hold_last(&h, 1, 20, &predicted));
    // Written straight into the stored row, since inventing leaves the reserved bytes at zero.
    // Tick 20 sits at place 20 (20 mod 128). The confirmed row carries a different value, 0x01, in
    // the same byte to show which one survives.
    h.rows[1][20].reserved[1] = 0x5A;
    // The confirmed row is passed with predicted set to 1 on purpose: promotion has to store 0
    // whatever the caller's row says.
    vnet_input_frame confirmed = frame(20, 0x3C, 4, 4, 1);
    confirmed.reserved[1] = 0x01;
    ASSERT_TRUE(vnet_ih_promote(&h, 1, &confirmed));
    vnet_input_frame got = {};
    ASSERT_TRUE(vnet_ih_get(&h, 1, 20, &got));
    EXPECT_EQ(got.buttons, 0x3C);
    EXPECT_EQ(got.predicted, 0);
    EXPECT_EQ(got.reserved[1], 0x5A);
    EXPECT_EQ(h.promote_count, 1u);
}

TEST(InputHistory, FirstPredictedTiesToLowerSeat)
{
    static vnet_input_history h;
    vnet_ih_reset(&h, 4);
    // Stored in the order 3, 1, 2, so that the answer of seat 1 below can't come from the order of
    // insertion.
    for (int seat : {3, 1, 2}) {
        vnet_input_frame f = frame(50, 0, 0, 0, 1);
        vnet_ih_put(&h, seat, &f);
    }
    // This row is earlier than the others and lies inside the window, so it would win if the
    // search failed to look at the predicted mark.
    vnet_input_frame early = frame(49, 0, 0, 0, 0); // authoritative, not predicted
    vnet_ih_put(&h, 0, &early);
    vnet_input_frame later = frame(52, 0, 0, 0, 1);
    vnet_ih_put(&h, 0, &later);

    uint32_t tick = 0;
    int seat = -1;
    ASSERT_TRUE(vnet_ih_first_predicted(&h, 0xFF, 40, 60, &tick, &seat));
    EXPECT_EQ(tick, 50u);
    EXPECT_EQ(seat, 1);
    // The mask leaves seats 0 and 3. Seat 0 has its predicted row at 52 and seat 3 at 50, so the
    // earlier tick wins; the lower seat decides only between equal ticks.
    ASSERT_TRUE(vnet_ih_first_predicted(&h, 1u << 3 | 1u << 0, 40, 60, &tick, &seat));
    EXPECT_EQ(tick, 50u);
    EXPECT_EQ(seat, 3);
    ASSERT_TRUE(vnet_ih_first_predicted(&h, 0xFF, 51, 60, &tick, nullptr));
    EXPECT_EQ(tick, 52u);
    EXPECT_FALSE(vnet_ih_first_predicted(&h, 0xFF, 40, 50, &tick, &seat)) << "to is excluded";
    EXPECT_FALSE(vnet_ih_first_predicted(&h, 0xFF, 60, 40, &tick, &seat)) << "from after to";
    EXPECT_FALSE(vnet_ih_first_predicted(&h, 0xFF, 50, 50, &tick, &seat));

    // A window across the wrap.
    vnet_ih_reset(&h, 2);
    // The window from 0xFFFFFFF0 to 10 is 26 ticks long. Counted from its start, a lies at 13 and
    // b at 18, so a comes first although its tick is the larger number.
    vnet_input_frame a = frame(0xFFFFFFFDu, 0, 0, 0, 1), b = frame(2, 0, 0, 0, 1);
    vnet_ih_put(&h, 1, &b);
    vnet_ih_put(&h, 0, &a);
    ASSERT_TRUE(vnet_ih_first_predicted(&h, 0x3, 0xFFFFFFF0u, 10, &tick, &seat));
    EXPECT_EQ(tick, 0xFFFFFFFDu);
    EXPECT_EQ(seat, 0);
}

TEST(InputHistory, FrameToContract)
{
    vnet_input_frame f = frame(7, 0xBEEF, -3, 4, 9);
    vnet_contract_row r;
    // The row is filled with 0xCC first, so a field the conversion leaves unwritten would fail its
    // check.
    memset(&r, 0xCC, sizeof(r));
    vnet_ih_frame_to_contract(&f, &r);
    EXPECT_EQ(r.tick, 7u);
    EXPECT_EQ(r.buttons, 0xBEEF);
    EXPECT_EQ(r.stick_x, -3);
    EXPECT_EQ(r.stick_y, 4);
    // Any nonzero predicted value, here 9, becomes 1 in the contract form.
    EXPECT_EQ(r.predicted, 1);
    // A null frame gives a zeroed row, which replaces the values left there by the conversion
    // above.
    vnet_ih_frame_to_contract(nullptr, &r);
    EXPECT_EQ(r.tick, 0u);
    EXPECT_EQ(r.buttons, 0);
}

// ---- input contract ----

TEST(InputContract, Defaults)
{
    vnet_input_contract_params p;
    // Cleared first, so each value checked below must have been written by the init call.
    memset(&p, 0, sizeof(p));
    vnet_input_contract_params_init_defaults(&p);
    const int32_t want[] = {12, 14, 3, 12, 12, 8, 14, 4, 40, 56};
    const int32_t got[] = {p.deadzone,     p.wide_deadzone, p.fine_tolerance, p.coarse_tolerance, p.analog_floor,
                           p.intent_floor, p.reserved,      p.flip_floor,     p.jump_limit,       p.dash_gate};
    for (size_t i = 0; i < 10; i++)
        EXPECT_EQ(got[i], want[i]) << i;
    EXPECT_EQ(p.digital_value, 85);
    vnet_input_contract_params_init_defaults(nullptr);
}

TEST(InputContract, StickReplaceDecisionTable)
{
    vnet_input_contract_params p;
    vnet_input_contract_params_init_defaults(&p);
    const struct {
        vnet_contract_row held, fresh;
        bool flag;
        int want;
        const char *what;
    } cases[] = {
        {crow(5, 0, 60, 0), crow(5, 0, -60, 0), true, 0, "intents differ"},
        {crow(5, 0, 60, 0), crow(5, 0, 50, 0), true, 0, "dash gate: only 60 reaches 56"},
        {crow(5, 0, 20, 20), crow(5, 0, 22, 21), true, 5, "jitter within the fine tolerance"},
        {crow(5, 0, 20, 20, 1), crow(5, 0, 22, 21), true, 0, "held row predicted, no callbacks"},
        {crow(5, 0, 20, 20), crow(5, 0, 28, 20), true, 6, "drift within the coarse tolerance"},
        {crow(5, 0, 20, 20), crow(5, 0, 40, 20), true, 0, "beyond the coarse tolerance"},
        {crow(5, 0, 20, 20), crow(5, 1, 20, 20), true, 0, "buttons differ, analog"},
        {crow(5, 0, 20, 20), crow(6, 1, 22, 20), true, 0, "other tick, buttons differ"},
        {crow(5, 0, 40, 0), crow(5, 0, 0, 0), true, 0, "released"},
        {crow(5, 0, 5, 5), crow(5, 0, 7, 7), true, 0, "held inside the analog floor"},
        {crow(5, 0, 85, 0), crow(5, 0, 84, 0), true, 0, "digital value"},
        {crow(5, 3, 0, 0), crow(5, 3, 0, 0, 1), true, 2, "identical rows"},
        {crow(5, 3, 0, 0, 1), crow(5, 3, 0, 0), true, 2, "identical, predicted held, no veto"},
        {crow(5, 0, 20, 20), crow(5, 1, 20, 20), false, 0, "buttons differ, flag clear: significant"},
        {crow(5, 0, 20, 20), crow(5, 0, 22, 21), false, 9, "flag clear, small change"},
        {crow(5, 0, 40, 0), crow(5, 0, 0, 0), false, 0, "flag clear, released"},
        {crow(5, 0, 0, 0), crow(5, 0, 20, 0), false, 0, "flag clear, pushed out of the deadzone"},
    };
    // No callbacks are passed, so just the codes 0, 2, 5, 6 and 9 appear in this table. With the
    // defaults, 20 to 22 is within the fine tolerance of 3 (code 5), 20 to 28 is within the coarse
    // 12 (code 6), and 20 to 40 is beyond both.
    for (const auto &c : cases)
        EXPECT_EQ(vnet_input_contract_stick_replace_decide(&c.held, &c.fresh, c.flag, &p, nullptr), c.want) << c.what;

    // Rows equal but for their auxiliary bytes (which the contract form does not carry) give 2.
    vnet_input_frame a = frame(9, 0x10, 1, 2), b = a;
    b.aux[0] = 0x40;
    b.mode = 2;
    vnet_contract_row ca, cb;
    vnet_ih_frame_to_contract(&a, &ca);
    vnet_ih_frame_to_contract(&b, &cb);
    EXPECT_EQ(vnet_input_contract_stick_replace_decide(&ca, &cb, true, &p, nullptr), 2);
    EXPECT_EQ(vnet_input_contract_stick_replace_decide(nullptr, &cb, true, &p, nullptr), 0);
}

// Which callbacks say yes (bit per callback in record order) and how often any was asked.
enum { ID_VETO = 1, SAME_BUTTONS = 2, JITTER = 4, VETO = 8, PREDICTED = 16, RELEASE = 32 };
// The context handed to the callbacks: yes selects which of them accept, and calls counts every
// question, whichever callback was asked.
struct Votes {
    unsigned yes;
    int calls;
};

// Counts before it answers, so a callback that says no is recorded too.
bool vote(void *c, unsigned bit)
{
    Votes *v = (Votes *)c;
    v->calls++;
    return (v->yes & bit) != 0;
}

TEST(InputContract, DecisionCallbacks)
{
    vnet_input_contract_callbacks cb = {};
    // The lambdas capture nothing, which lets them serve as plain function pointers; what they
    // need reaches them through cb.context. Each one passes its own bit to vote.
    cb.identical_veto = [](void *c) { return vote(c, ID_VETO); };
    cb.same_buttons_accept = [](void *c) { return vote(c, SAME_BUTTONS); };
    cb.jitter_accept = [](void *c, int, int, int, int) { return vote(c, JITTER); };
    cb.veto = [](void *c) { return vote(c, VETO); };
    cb.predicted_accept = [](void *c) { return vote(c, PREDICTED); };
    cb.release_accept = [](void *c) { return vote(c, RELEASE); };
    const struct {
        unsigned yes;
        vnet_contract_row held, fresh;
        bool flag;
        int want;
        const char *what;
    } cases[] = {
        {ID_VETO, crow(5, 3, 0, 0, 1), crow(5, 3, 0, 0), true, 1, "identical veto on a predicted row"},
        {SAME_BUTTONS, crow(5, 0, 20, 20), crow(6, 0, 40, 60), true, 3, "same buttons accepted"},
        {JITTER, crow(5, 0, 20, 20), crow(5, 0, 22, 21), true, 4, "jitter accepted"},
        {VETO, crow(5, 0, 20, 20), crow(5, 0, 22, 21), true, 0, "vetoed"},
        {PREDICTED, crow(5, 0, 20, 20, 1), crow(5, 0, 28, 21), true, 7, "predicted accepted"},
        {PREDICTED, crow(5, 0, 20, 20, 1), crow(5, 0, 40, 21), true, 0, "beyond coarse"},
        {0, crow(5, 0, 20, 20, 1), crow(5, 0, 28, 21), true, 0, "predicted not accepted"},
        {RELEASE, crow(5, 0, 0, 0), crow(5, 0, 20, 0), false, 8, "release accept"},
    };
    for (const auto &c : cases) {
        Votes v = {c.yes, 0};
        // The context must point at this case's own votes before the call, so that neither answers
        // nor counts carry over from the case before.
        cb.context = &v;
        EXPECT_EQ(vnet_input_contract_stick_replace_decide(&c.held, &c.fresh, c.flag, nullptr, &cb), c.want) << c.what;
        // Shows that a result of 0 was reached with the callbacks consulted. The vetoed case, for
        // one, uses a pair of rows that gives 5 when there are no callbacks.
        EXPECT_GT(v.calls, 0) << c.what;
    }
    // The identical veto is asked only for a predicted held row.
    Votes v = {ID_VETO, 0};
    cb.context = &v;
    vnet_contract_row held = crow(5, 3, 0, 0, 0), fresh = crow(5, 3, 0, 0);
    // The veto is set to say yes, which would give 1 if it were asked. The held row is not
    // predicted, so identical rows give 2 and no callback is called.
    EXPECT_EQ(vnet_input_contract_stick_replace_decide(&held, &fresh, true, nullptr, &cb), 2);
    EXPECT_EQ(v.calls, 0);
}

TEST(InputContract, StickTests)
{
    vnet_input_contract_params p;
    vnet_input_contract_params_init_defaults(&p);
    // The analog floor of 12 is itself excluded: 12 on either axis is not analog, 13 is.
    EXPECT_FALSE(vnet_input_contract_stick_looks_analog(12, -12, &p));
    EXPECT_TRUE(vnet_input_contract_stick_looks_analog(13, 0, &p));
    EXPECT_FALSE(vnet_input_contract_stick_looks_analog(-85, 0, &p));
    // The magnitude has to be taken in a type wider than int8_t, where 128 does not fit.
    EXPECT_TRUE(vnet_input_contract_stick_looks_analog(-128, 0, &p)) << "-128 has magnitude 128";
    // The signs of y differ, but 5 is below the intent floor of 8 and is ignored. In the next
    // check 9 is above it, so the opposite signs count.
    EXPECT_TRUE(vnet_input_contract_stick_same_analog_intent(30, 5, 40, -5, &p)) << "y below the intent floor";
    EXPECT_FALSE(vnet_input_contract_stick_same_analog_intent(30, 9, 40, -9, &p));
    // The gate is 56 and reaching it counts: 56 is through and 55 is not. Two values that both
    // reach it still disagree when their signs differ, as 60 and -60 do.
    EXPECT_TRUE(vnet_input_contract_stick_dash_gate_disagree_x(56, 55, &p));
    EXPECT_TRUE(vnet_input_contract_stick_dash_gate_disagree_x(60, -60, &p));
    EXPECT_FALSE(vnet_input_contract_stick_dash_gate_disagree_x(60, 70, &p));
    // A gate of 0 turns the test off, so the same pair that disagreed above no longer does.
    p.dash_gate = 0;
    EXPECT_FALSE(vnet_input_contract_stick_dash_gate_disagree_x(60, -60, &p));
}

TEST(InputContract, ClassifyAndSignificance)
{
    vnet_input_contract_params p;
    vnet_input_contract_params_init_defaults(&p);
    const struct {
        vnet_contract_row held, fresh;
        int cls;
        bool significant_analog;
    } cases[] = {
        {crow(1, 0, 20, 20), crow(1, 1, 20, 20), VNET_CORR_BUTTONS, true},
        {crow(1, 0, 40, 0), crow(1, 0, 3, 0), VNET_CORR_RELEASED, true},
        {crow(1, 0, 0, 0), crow(1, 0, 30, 0), VNET_CORR_PUSHED, true},
        {crow(1, 0, 20, 20), crow(1, 0, 22, 21), VNET_CORR_JITTER, false},
        {crow(1, 0, 20, 20), crow(1, 0, 30, 22), VNET_CORR_DRIFT, false},
        {crow(1, 0, 20, 20), crow(1, 0, 33, 20), VNET_CORR_OTHER, false},
        {crow(1, 0, 30, 0), crow(1, 0, -30, 0), VNET_CORR_OTHER, true},
        {crow(1, 0, 0, 85), crow(1, 0, 0, 80), VNET_CORR_OTHER, false},
        {crow(1, 0, 20, 20), crow(1, 0, 70, 20), VNET_CORR_OTHER, true},
    };
    for (const auto &c : cases) {
        // Class and significance are checked apart because neither follows from the other.
        // VNET_CORR_OTHER is not significant for 20 to 33, which is 13 and just past the coarse
        // tolerance, but it is for 20 to 70, which crosses the dash gate of 56.
        EXPECT_EQ(vnet_input_contract_classify_correction(&c.held, &c.fresh, &p), c.cls);
        EXPECT_EQ(vnet_input_contract_correction_is_significant(&c.held, &c.fresh, true, &p), c.significant_analog)
            << c.held.stick_x << "," << c.held.stick_y << " -> " << c.fresh.stick_x << "," << c.fresh.stick_y;
    }
    // These checks pick table rows by index, so the order of the cases matters: 1 is the release
    // from 40 to 3, and 2 is the push from 0 to 30.
    EXPECT_TRUE(vnet_input_contract_stick_replace_is_release(&cases[1].held, &cases[1].fresh, &p));
    EXPECT_FALSE(vnet_input_contract_stick_replace_is_release(&cases[2].held, &cases[2].fresh, &p));
    EXPECT_FALSE(vnet_input_contract_stick_replace_is_release(nullptr, &cases[2].fresh, &p));
}

} // namespace
