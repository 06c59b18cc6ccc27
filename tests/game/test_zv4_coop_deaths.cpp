// Co-op deaths and withdrawal on the booted fixture: the dying hooks, the jingle kept back while
// the other seat plays, the death step through the game's death wait, the anchor passed at the
// after-world point, the retry's energies, Select withdrawal and rejoining at a safe spot.
#include <cstdint>

#include "game/zv4_world.h"
#include "zv4_coop_support.h"

namespace {

using namespace zv4_coop;
using zv4_test::frame;

enum : uint8_t { PAD_SELECT = 0x20 };

class Zv4CoopDeaths : public zv4_test::Zv4CoopBooted {
protected:
    static void timer(int seat, int value)
    {
        ASSERT_EQ(zv4_coop_write(seat, 0x0133, (uint8_t)value), 1);
        ASSERT_EQ(zv4_coop_write(seat, 0x0134, (uint8_t)(value >> 8)), 1);
    }
    // The jingle hook as the death path calls it: A = $F0, the return address on the stack.
    static int jingle_from(uint16_t return_to)
    {
        rez_mod_cpu_regs cpu, at;
        rez_mod_regs(&cpu);
        at = cpu;
        at.a = 0xF0;
        at.s = 0xF0;
        rez_mod_set_regs(&at);
        rez_mod_poke(0x01F1, (uint8_t)return_to);
        rez_mod_poke(0x01F2, (uint8_t)(return_to >> 8));
        const int skipped = death_music(0xF6BC);
        rez_mod_set_regs(&cpu);
        return skipped;
    }
};

TEST_F(Zv4CoopDeaths, OneSeatDiesAndStaysDeadWithoutTheJingle)
{
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(jingle_from(0x824B), 1); // the other seat plays: no jingle
    EXPECT_EQ(jingle_from(0xDC29), 1);
    EXPECT_EQ(jingle_from(0x9000), 0); // another caller's music stays
    rez_mod_poke(0x0302, 3);
    EXPECT_EQ(dying(0x8243), 0);
    EXPECT_EQ(s_state.seat[0].dead, 1);
    EXPECT_EQ(rez_mod_peek(0x0302), 0);
    // The anchor died: the partner takes the anchor at the after-world point, the dying seat
    // steps its death wait once.
    ASSERT_NO_FATAL_FAILURE(timer(0, 300));
    s_state.pad_pressed[1] = 0x81;
    s_state.pad[1] = 0x81;
    const uint64_t updates = s_state.updates[0];
    EXPECT_EQ(after_world(0xC75A), 0);
    EXPECT_EQ(s_state.anchor, 1);
    EXPECT_EQ(s_state.resident, 1);
    EXPECT_EQ(stored(0, 0x0134) << 8 | stored(0, 0x0133), 299);
    EXPECT_EQ(s_state.updates[0], updates + 1);
    EXPECT_EQ(rez_mod_peek(0x18), 0xFF);
    EXPECT_EQ(rez_mod_peek(0x14), 0x81);
    // The frame end steps the dying partner once a frame; at 1 it is dead for good.
    s_state.dead_stepped[0] = 0;
    EXPECT_EQ(frame_end(0xC7CB), 0);
    EXPECT_EQ(stored(0, 0x0134) << 8 | stored(0, 0x0133), 298);
    EXPECT_EQ(frame_end(0xC7CB), 0); // already stepped this frame
    EXPECT_EQ(stored(0, 0x0134) << 8 | stored(0, 0x0133), 298);
    ASSERT_NO_FATAL_FAILURE(timer(0, 1));
    s_state.dead_stepped[0] = 0;
    EXPECT_EQ(frame_end(0xC7CB), 0);
    EXPECT_EQ(s_state.seat[0].dead, 2);
    // The other keeps playing through whole frames.
    const int x = stored_x(1);
    for (int i = 0; i < 5; i++)
        frame(0, 0, 0x01, 0);
    EXPECT_GT(stored_x(1), x);
    EXPECT_EQ(s_state.seat[0].dead, 2);
    EXPECT_EQ(s_state.anchor, 1);
    // The last seat's death: the game's own jingle plays.
    EXPECT_EQ(jingle_from(0x824B), 0);
}

TEST_F(Zv4CoopDeaths, DeathStepRefusedByAnOpenScopeLeavesTheSeatDying)
{
    ASSERT_NO_FATAL_FAILURE(start());
    s_state.seat[1].dead = 1;
    ASSERT_NO_FATAL_FAILURE(timer(1, 40));
    ASSERT_EQ(rez_mod_isolate_begin(), 1);
    EXPECT_EQ(dead_step(1), 0);
    rez_mod_isolate_end();
    EXPECT_EQ(s_state.seat[1].dead, 1);
    EXPECT_EQ(stored(1, 0x0133), 40);
    // The next frame tries again and succeeds.
    frame();
    EXPECT_EQ(s_state.seat[1].dead, 1);
    EXPECT_EQ(stored(1, 0x0133), 39);
    EXPECT_EQ(s_state.failed, 0u);
}

TEST_F(Zv4CoopDeaths, RetryKeepsEachSeatsEnergiesForTheNextStart)
{
    ASSERT_NO_FATAL_FAILURE(start());
    for (int i = 0; i < 13; i++) {
        ASSERT_EQ(zv4_coop_write(0, (uint16_t)(0xB1 + i), (uint8_t)(0x80 + i)), 1);
        ASSERT_EQ(zv4_coop_write(1, (uint16_t)(0xB1 + i), (uint8_t)(0x90 + i)), 1);
    }
    rez_mod_poke(0x30, 6);
    EXPECT_EQ(retry(0xC7F6), 0);
    EXPECT_EQ(s_state.retry, 0); // only in the game's death state
    rez_mod_poke(0x30, 7);
    EXPECT_EQ(retry(0xC7F6), 0);
    EXPECT_EQ(s_state.retry, 1);
    EXPECT_EQ(s_state.seat[0].dead, 2);
    EXPECT_EQ(s_state.retry_energy[0][3], 0x83);
    EXPECT_EQ(s_state.retry_energy[1][12], 0x9C);
    // The game restarts the stage: both seats begin again with their energies.
    for (int i = 0; i < 13; i++)
        rez_mod_poke((uint16_t)(0xB1 + i), 0);
    rez_mod_poke(0x30, 0);
    s_state.ready = 0;
    frame();
    ASSERT_EQ(s_state.ready, 1);
    EXPECT_EQ(s_state.retry, 0);
    EXPECT_EQ(s_state.seat[0].dead, 0);
    EXPECT_EQ(s_state.seat[1].dead, 0);
    EXPECT_EQ(zv4_coop_read(0, 0xB4), 0x83);
    EXPECT_EQ(zv4_coop_read(1, 0xB4), 0x93);
}

TEST_F(Zv4CoopDeaths, SelectHeldNinetyFramesWithdrawsAndSelectBringsTheSeatBack)
{
    ASSERT_NO_FATAL_FAILURE(start());
    for (int i = 0; i < 89; i++)
        frame(0, 0, PAD_SELECT, 0);
    EXPECT_EQ(s_state.transport, 0);
    EXPECT_EQ(s_state.select_hold[1], 89);
    frame(0, 0, PAD_SELECT, 0);
    EXPECT_EQ(s_state.transport, 2);
    EXPECT_EQ(s_state.transport_state[1], 1);
    EXPECT_EQ(s_state.withdrawals[1], 1u);
    EXPECT_EQ(stored(1, 0x30), 8);
    // It turns away once the leaving animation has taken it off the screen.
    stored(1, 0x0390) = 1;
    frame(0, 0, PAD_SELECT, 0);
    EXPECT_EQ(s_state.transport_state[1], 2);
    EXPECT_EQ(stored(1, 0x0300), 0);
    // Still held: nothing until a release; then no safe spot (the anchor is in the air).
    frame(0, 0, PAD_SELECT, 0);
    EXPECT_EQ(s_state.transport_state[1], 2);
    frame();
    EXPECT_EQ(s_state.select_armed[1], 1);
    rez_mod_poke(0x0378, 240);
    frame(0, 0, PAD_SELECT, 0);
    EXPECT_EQ(s_state.transport_state[1], 2);
    EXPECT_EQ(s_state.select_armed[1], 0);
    // A spot: find where the fixture's ground holds one 24 pixels right of the anchor.
    int ax = -1, ay = -1;
    for (int y = 32; y <= 200 && ax < 0; y++)
        for (int x = 40; x <= 200 && ax < 0; x++) {
            const int cx = x + 24;
            if (zv4_world_class(cx - 7, y - 12) == 0 && zv4_world_class(cx + 7, y - 12) == 0 &&
                zv4_world_class(cx, y) == 0 && zv4_world_class(cx - 6, y + 12) == 16 &&
                zv4_world_class(cx + 6, y + 12) == 16) {
                ax = x;
                ay = y;
            }
        }
    ASSERT_GE(ax, 0) << "the fixture's ground holds no arrival spot";
    rez_mod_poke(0xF9, 0);
    rez_mod_poke(0x2E, 0);
    rez_mod_poke(0x2B, 0);
    rez_mod_poke(0x0330, (uint8_t)ax);
    rez_mod_poke(0x0348, 0);
    rez_mod_poke(0x0378, (uint8_t)ay);
    rez_mod_poke(0x0390, 0);
    int x = 0, y = 0;
    ASSERT_EQ(safe_arrival(&x, &y), 1);
    EXPECT_EQ(x, ax + 24);
    EXPECT_EQ(y, ay);
    s_state.select_armed[1] = 1;
    s_state.pad[1] = PAD_SELECT;
    withdrawal_and_revive();
    EXPECT_EQ(s_state.transport_state[1], 3);
    EXPECT_EQ(s_state.arrival_y[1], ay);
    EXPECT_EQ(stored_x(1), ax + 24);
    EXPECT_EQ(stored(1, 0x30), 10);
    EXPECT_EQ(stored(1, 0x0558), 19);
    // It beams in from the top in its own steps, lands on its line and plays again.
    const uint64_t rejoins = s_state.rejoins[1];
    int frames = 0;
    while (s_state.transport_state[1] == 3 && frames < 60) {
        frame();
        frames++;
        EXPECT_LE(stored(1, 0x0378), ay);
    }
    EXPECT_EQ(s_state.transport_state[1], 0);
    EXPECT_EQ(s_state.transport, 0);
    EXPECT_EQ(s_state.rejoins[1], rejoins + 1);
    EXPECT_EQ(stored(1, 0x3C), 60);
    EXPECT_GE(frames, ay / 8);
    EXPECT_EQ(s_state.failed, 0u);
}

TEST_F(Zv4CoopDeaths, ReviveWaitsForProgressAndNeedsASpot)
{
    ASSERT_NO_FATAL_FAILURE(start());
    s_state.seat[1].dead = 2;
    stored(1, 0xB0) = 0xE0;
    stored(1, 0xA0) = 3;
    rez_mod_poke(0x0378, 240); // no spot
    withdrawal_and_revive();
    EXPECT_EQ(s_state.revive, 0);
    rez_mod_poke(0x1F, (uint8_t)(s_state.progress + 1));
    withdrawal_and_revive();
    EXPECT_EQ(s_state.revive, 2); // marked, no spot yet
    EXPECT_EQ(s_state.seat[1].dead, 2);
    // The fixture's first spot as above.
    for (int y = 32; y <= 200; y++)
        for (int x = 40; x <= 200; x++) {
            rez_mod_poke(0x0330, (uint8_t)x);
            rez_mod_poke(0x0378, (uint8_t)y);
            int sx, sy;
            if (safe_arrival(&sx, &sy)) {
                withdrawal_and_revive();
                EXPECT_EQ(s_state.revive, 0);
                EXPECT_EQ(s_state.seat[1].dead, 0);
                EXPECT_EQ(stored(1, 0xB0), 0xE0 | 28);
                EXPECT_EQ(stored(1, 0xA0), 0);
                EXPECT_EQ(s_state.transport, 2);
                EXPECT_EQ(s_state.transport_state[1], 3);
                EXPECT_EQ(stored_x(1), sx);
                return;
            }
        }
    FAIL() << "no arrival spot in the fixture";
}

} // namespace
