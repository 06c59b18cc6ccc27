// Co-op screen exits on the booted fixture: the vertical exit test against the stage bank's room
// table, the both-rule (held at the right edge, parked at a vertical exit until the other
// arrives) and the either-rule (the partner takes the anchor, the former anchor follows).
#include <cstdint>

#include "zv4_coop_support.h"

namespace {

using namespace zv4_coop;
using zv4_test::frame;

class Zv4CoopExits : public zv4_test::Zv4CoopBooted {
protected:
    void start()
    {
        ASSERT_NO_FATAL_FAILURE(Zv4CoopBooted::start());
        rez_mod_poke(0x30, 0);
        stored(1, 0x30) = 0;
    }
    // A horizontal room: camera on screen f9, past screens $2E, remaining screens $2D.
    static void room(int f9, int past, int screens)
    {
        rez_mod_poke(0x2B, 0x01);
        rez_mod_poke(0xF9, (uint8_t)f9);
        rez_mod_poke(0xFC, 0);
        rez_mod_poke(0x2E, (uint8_t)past);
        rez_mod_poke(0x2D, (uint8_t)screens);
    }
    // Places a seat (the resident through RAM, the other in its stored bytes).
    static void place(int seat, int screen, int x_low, int y)
    {
        ASSERT_EQ(zv4_coop_write(seat, 0x0348, (uint8_t)screen), 1);
        ASSERT_EQ(zv4_coop_write(seat, 0x0330, (uint8_t)x_low), 1);
        ASSERT_EQ(zv4_coop_write(seat, 0x0378, (uint8_t)y), 1);
        s_state.seat_x[seat] = (uint16_t)(screen << 8 | x_low);
    }
};

TEST_F(Zv4CoopExits, VerticalExitFollowsTheRoomTable)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // The fixture's table bytes past the room list are $FF: an exit on the last screen or in a
    // one-screen room, none on a first or middle screen; its screen list is empty.
    const struct {
        uint8_t room_kind;
        int past, screens, y, state, below_0390, fine_x;
        int expect;
    } cases[] = {
        {0x01, 0, 0, 240, 0, 0, 0, 1}, {0x01, 0, 0, 100, 0, 0, 0, 0}, {0x01, 0, 0, 5, 3, 0, 0, 1},
        {0x01, 0, 0, 5, 0, 0, 0, 0},   {0x01, 1, 2, 240, 0, 0, 0, 0}, {0x01, 2, 2, 240, 0, 0, 0, 1},
        {0x01, 0, 2, 240, 0, 0, 0, 0}, {0x41, 1, 2, 240, 0, 0, 0, 1}, {0x01, 0, 0, 240, 0, 1, 0, 0},
        {0x01, 0, 0, 240, 0, 0, 8, 0}, {0x01, 3, 2, 240, 0, 0, 0, 0}, {0x02, 0, 0, 240, 0, 0, 0, 1},
    };
    int i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(i++);
        room(4, c.past, c.screens);
        rez_mod_poke(0x2B, c.room_kind);
        rez_mod_poke(0xFC, (uint8_t)c.fine_x);
        place(0, 4, 0x80, c.y);
        rez_mod_poke(0x30, (uint8_t)c.state);
        rez_mod_poke(0x0390, (uint8_t)c.below_0390);
        EXPECT_EQ(vertical_intent(0), c.expect);
    }
    // Another screen than the camera's: no exit in the shared view.
    room(4, 0, 0);
    place(0, 5, 0x80, 240);
    rez_mod_poke(0x0390, 0);
    EXPECT_EQ(vertical_intent(0), 0);
}

TEST_F(Zv4CoopExits, BothRuleHoldsTheFirstSeatAtTheRightEdge)
{
    ASSERT_NO_FATAL_FAILURE(start());
    zv4_coop_wait_set(1);
    room(1, 0, 3); // screens 1..4, the last is 4
    const struct {
        int other_screen, other_x;
        int skipped, x_after;
    } cases[] = {{4, 200, 1, 231}, {3, 250, 1, 231}, {4, 224, 0, 245}, {4, 223, 1, 231}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.other_x);
        place(0, 4, 245, 120);
        place(1, c.other_screen, c.other_x, 120);
        rez_mod_poke(0x0318, 3);
        EXPECT_EQ(before_director(0xC96E), c.skipped);
        EXPECT_EQ(rez_mod_peek(0x0330), c.x_after);
        EXPECT_EQ(s_state.anchor, 0);
        EXPECT_EQ(rez_mod_peek(0x0318), c.skipped ? 0 : 3);
    }
}

TEST_F(Zv4CoopExits, BothRuleParksTheFirstAtAVerticalExitUntilTheSecondArrives)
{
    ASSERT_NO_FATAL_FAILURE(start());
    zv4_coop_wait_set(1);
    room(2, 0, 0);
    place(0, 2, 0x80, 240);
    place(1, 2, 0x40, 120);
    rez_mod_poke(0x0390, 0);
    stored(1, 0x0390) = 0;
    rez_mod_poke(0x0528, 0x25);
    rez_mod_poke(0x0302, 5);
    EXPECT_EQ(before_director(0xC96E), 1);
    EXPECT_EQ(s_state.wait, 1);
    EXPECT_EQ(s_state.transport_state[0], 2);
    EXPECT_EQ(s_state.wait_dir[0], 4);
    EXPECT_EQ(s_state.wait_keep_b[0], 0x25);
    EXPECT_EQ(stored(0, 0x0302), 0);
    EXPECT_EQ(stored(0, 0x0528), 0);
    EXPECT_EQ(s_state.anchor, 1); // the anchor passed
    EXPECT_EQ(s_state.resident, 1);
    EXPECT_EQ(rez_mod_peek(0x0330), 0x40);
    EXPECT_EQ(zv4_coop_shared_camera(), 0);
    // The second arrives at the same exit: both go through.
    place(1, 2, 0x60, 240);
    EXPECT_EQ(before_director(0xC96E), 0);
    EXPECT_EQ(s_state.wait, 0);
    EXPECT_EQ(s_state.transport_state[0], 0);
    EXPECT_EQ(stored(0, 0x0528), 0x25);
    // A seat that reaches another exit while the first waits is pushed back.
    place(1, 2, 0x60, 240);
    EXPECT_EQ(before_director(0xC96E), 1); // seat 1 parks, seat 0 takes the anchor
    EXPECT_EQ(s_state.anchor, 0);
    place(0, 2, 0x80, 3);
    rez_mod_poke(0x30, 3);
    EXPECT_EQ(before_director(0xC96E), 1);
    EXPECT_EQ(rez_mod_peek(0x0378), 24);
    EXPECT_EQ(rez_mod_peek(0x30), 0);
    EXPECT_EQ(s_state.wait, 2);
    // The partner it waits for dies: the wait ends.
    s_state.seat[0].dead = 1;
    place(0, 2, 0x80, 120);
    before_director(0xC96E);
    EXPECT_EQ(s_state.wait, 0);
    EXPECT_EQ(s_state.transport_state[1], 0);
}

TEST_F(Zv4CoopExits, EitherRuleHandsTheAnchorToThePartnerAndTheScrollCarriesTheOther)
{
    ASSERT_NO_FATAL_FAILURE(start());
    room(2, 0, 0);
    place(0, 2, 0x80, 120);
    place(1, 2, 0x40, 240);
    stored(1, 0x0390) = 0;
    s_target.edge[1] = 0x04;
    s_state.pad[1] = 0x34;
    EXPECT_EQ(before_director(0xC96E), 0);
    EXPECT_EQ(s_state.anchor, 1);
    EXPECT_EQ(s_state.resident, 1);
    EXPECT_EQ(rez_mod_peek(0x0330), 0x40);
    EXPECT_EQ(rez_mod_peek(0x27), 0x40);
    EXPECT_EQ(rez_mod_peek(0x28), 2);
    EXPECT_EQ(rez_mod_peek(0x18), 0xFF);
    EXPECT_EQ(rez_mod_peek(0x14), 0x04);
    EXPECT_EQ(rez_mod_peek(0x16), 0x04);
    EXPECT_EQ(stored_x(0), 0x0280);
    ASSERT_EQ(before_vertical_scroll(0xCDD5), 0);
    EXPECT_EQ(stored_x(0), 0x0240);
    ASSERT_EQ(after_vertical_scroll(0xCE96), 0);
    // A dead seat's view shows the anchor's camera.
    s_state.seat[0].dead = 2;
    int32_t out[2];
    ASSERT_EQ(zv4_coop_view_rects(out), 2);
    EXPECT_EQ(out[0], out[1]);
}

TEST_F(Zv4CoopExits, SceneSourceWalksItsStatesAndTheDirectorRunsAsEnteredNormally)
{
    ASSERT_NO_FATAL_FAILURE(start());
    zv4_coop_view_set(1);
    EXPECT_EQ(zv4_coop_personal_index(0x06FF), 0);
    // A pure unit run of the four states with exact registers, the CPU's own put back after.
    rez_mod_cpu_regs cpu;
    rez_mod_regs(&cpu);
    rez_mod_cpu_regs at = cpu;
    at.a = 0x11;
    at.x = 0x22;
    at.y = 0x33;
    at.s = 0xF0;
    rez_mod_set_regs(&at);
    room(1, 0, 1);
    uint8_t stack[10];
    for (int i = 0; i < 10; i++) {
        rez_mod_poke((uint16_t)(0x01E7 + i), (uint8_t)(0xA0 + i));
        stack[i] = (uint8_t)(0xA0 + i);
    }
    rez_mod_poke(0x45, 0x55);
    rez_mod_poke(0x9A, 0x66);
    rez_mod_poke(0x14, 0x80);
    source_begin(3);
    EXPECT_EQ(s_state.source, 3);
    EXPECT_EQ(zv4_coop_source_pending(), 3);
    EXPECT_EQ(zv4_coop_native_scene(), 1);
    EXPECT_EQ(rez_mod_peek(0x9A), 0);
    const uint8_t chain[10] = {0x1B, 0xFF, 0xA5, 0xC5, 0x1B, 0xFF, 0x36, 0xFF, 0x6D, 0xC9};
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(rez_mod_peek((uint16_t)(0x01E7 + i)), chain[i]) << i;
    rez_mod_cpu_regs now;
    rez_mod_regs(&now);
    EXPECT_EQ(now.s, 0xE6);
    // Checks at the wrong depth leave it pending.
    EXPECT_EQ(source_start(0xC5A6), 0);
    EXPECT_EQ(s_state.source, 3);
    now.s = 0xEA;
    rez_mod_set_regs(&now);
    EXPECT_EQ(source_loaded(0xC5C4), 0); // not yet: state 3
    EXPECT_EQ(source_start(0xC5A6), 0);
    EXPECT_EQ(s_state.source, 1);
    EXPECT_EQ(rez_mod_peek(0x2A), 3);
    EXPECT_EQ(rez_mod_peek(0x45), 4);
    EXPECT_EQ(source_loaded(0xC5C4), 1);
    EXPECT_EQ(s_state.source, 2);
    EXPECT_EQ(rez_mod_peek(0xF9), 3);
    EXPECT_EQ(rez_mod_peek(0xFC), 0);
    EXPECT_EQ(rez_mod_peek(0x2E), 2);
    EXPECT_EQ(rez_mod_peek(0x9E), zv4_cart_prg((uint32_t)(rez_mod_peek(0x22) | 0x20), 0xB303));
    EXPECT_EQ(rez_mod_peek(0x9F), rez_mod_peek(0x9E));
    now.s = 0xEE;
    now.a = 0x99;
    rez_mod_set_regs(&now);
    EXPECT_EQ(before_director(0xC96E), 0);
    EXPECT_EQ(s_state.source, 2);
    now.s = 0xF0;
    rez_mod_set_regs(&now);
    EXPECT_EQ(before_director(0xC96E), 0);
    EXPECT_EQ(s_state.source, 0);
    rez_mod_regs(&now);
    EXPECT_EQ(now.a, 0x11);
    EXPECT_EQ(now.x, 0x22);
    EXPECT_EQ(now.y, 0x33);
    EXPECT_EQ(now.s, 0xF0);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(rez_mod_peek((uint16_t)(0x01E7 + i)), stack[i]) << i;
    EXPECT_EQ(rez_mod_peek(0x45), 0x55);
    EXPECT_EQ(rez_mod_peek(0x9A), 0x66);
    EXPECT_EQ(rez_mod_peek(0x14), 0x80);
    EXPECT_EQ(s_state.source_count[0], 1u);
    rez_mod_set_regs(&cpu);

    // In play: seat 0 leaves through the bottom of screen 2 while the split view shows screen 1.
    for (int i = 0; i < 3; i++) {
        room(1, 0, 1);
        place(0, 2, 0x80, 240);
        place(1, 1, 0x40, 120);
        rez_mod_poke(0x0390, 0);
        frame();
        if (s_state.source_count[0] > 1)
            break;
    }
    ASSERT_EQ(s_state.source_count[0], 2u);
    const uint8_t runs = rez_mod_peek(0x06FF);
    EXPECT_EQ(s_state.source, 0);
    EXPECT_EQ(rez_mod_peek(0xF9), 2);
    EXPECT_EQ(rez_mod_peek(0x2A), 2);
    EXPECT_EQ(rez_mod_peek(0x06FD), s_state.source_regs[0]);
    EXPECT_EQ(rez_mod_peek(0x06FE), s_state.source_regs[1]);
    frame();
    EXPECT_EQ(rez_mod_peek(0x06FF), (uint8_t)(runs + 1)); // one run a frame, as before
    EXPECT_EQ(s_state.failed, 0u);
}

} // namespace
