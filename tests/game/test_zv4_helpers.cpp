// Shared helper platforms on the booted fixture: the player lands on the other seat's balloon
// helper that the game's own floor check, run alone, does not see; a player rides or springs off
// the other seat's slot-4 helper through the game's own contact routines.
#include <cstdint>

#include "zv4_coop_support.h"

namespace {

using namespace zv4_coop;
using zv4_test::frame;

class Zv4Helpers : public zv4_test::Zv4CoopBooted {
protected:
    // A seat's byte through the seat-aware write (RAM too for the resident).
    static void put(int seat, uint16_t address, uint8_t value) { ASSERT_EQ(zv4_coop_write(seat, address, value), 1); }
    // Puts out a seat's slot-4 helper of weapon w at (x, y) with the weapon selected.
    static void helper(int seat, int w, int x, int y)
    {
        put(seat, 0xA0, (uint8_t)w);
        put(seat, (uint16_t)(0xB0 + w), 0x9C);
        put(seat, 0x0304, 4);
        put(seat, 0x0334, (uint8_t)x);
        put(seat, 0x034C, (uint8_t)(x >> 8));
        put(seat, 0x037C, (uint8_t)y);
        put(seat, 0x043C, 100);
        put(seat, 0x058C, w == 2 ? 0x86 : 0xE3);
        put(seat, 0x05A4, w == 2 ? 0x8A : 0x89);
        put(seat, 0x0544, 0);
        put(seat, 0x052C, w == 1 ? 1 : 0);
    }
    static void player(int seat, int x, int y)
    {
        put(seat, 0x0330, (uint8_t)x);
        put(seat, 0x0348, (uint8_t)(x >> 8));
        put(seat, 0x0378, (uint8_t)y);
        put(seat, 0x30, 0);
    }
};

TEST_F(Zv4Helpers, PlayerLandsOnTheOtherSeatsBalloon)
{
    ASSERT_NO_FATAL_FAILURE(start());
    rez_mod_poke(0x0302, 0); // seat 0 has no balloon of its own
    const struct {
        uint8_t type;  // the other seat's slot-2 object
        uint8_t below; // lines between the player and it
        bool stands;
    } cases[] = {{6, 8, true}, {0, 8, false}, {6, 40, false}, {5, 8, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type * 100 + c.below);
        rez_mod_poke(0x0378, 100);
        stored(1, 0x0302) = c.type;
        stored(1, 0x037A) = (uint8_t)(100 + c.below);
        for (int i = 0; i < 4; i++)
            frame();
        EXPECT_EQ(rez_mod_peek(0x0378), c.stands ? 100 : 104);
        EXPECT_EQ(rez_mod_peek(0x0302), 0); // the balloon stays the other seat's
        EXPECT_EQ(stored(1, 0x0302), c.type);
    }
    EXPECT_EQ(s_state.failed, 0u);
    // Not the player object (X not 0): the game's check runs alone.
    rez_mod_cpu_regs cpu, at;
    rez_mod_regs(&cpu);
    at = cpu;
    at.x = 1;
    rez_mod_set_regs(&at);
    stored(1, 0x0302) = 6;
    EXPECT_EQ(zv4_helpers_floor(0xF7D8), 0);
    at.x = 0;
    rez_mod_poke(0x0378, 100);
    stored(1, 0x037A) = 104;
    rez_mod_set_regs(&at);
    EXPECT_EQ(zv4_helpers_floor(0xF7D8), 1);
    rez_mod_regs(&at);
    EXPECT_EQ(at.p & 1, 1); // carry: a floor
    rez_mod_set_regs(&cpu);
}

// One whole frame with a rider beside the owner's slot-4 helper: the helper moves one pixel, the
// rider touching it rides (weapon 2: stands 16 lines above it at its X, the owner's weapon-2
// energy falls by one) or springs (weapon 1: $03D8 = $EE, $03F0 = 6, $0498 + 1, 8 lines up).
// The owner is the anchor (the live run's contact) or the partner (the partner step's contact).
TEST_F(Zv4Helpers, RiderRidesOrSpringsOffTheOtherSeatsSlotFourHelper)
{
    const struct {
        const char *name;
        int owner, w;
        int rider_x, rider_y; // the rider's place before the frame
        int x, y;             // the rider's place after it
        bool touched;
    } cases[] = {
        {"anchor's weapon-2 helper", 0, 2, 0x90, 0x98, 0x91, 0x90, true},
        {"partner's weapon-2 helper", 1, 2, 0x90, 0x98, 0x91, 0x91, true}, // the rider then falls a line
        {"anchor's weapon-1 helper", 0, 1, 0x90, 0x98, 0x90, 0x91, true},  // one line fallen, 8 up
        {"too far to the left", 0, 2, 0x70, 0x98, 0x70, 0x99, false},
        {"too high above", 0, 2, 0x90, 0x80, 0x90, 0x81, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start());
        const int rider = c.owner ^ 1;
        ASSERT_NO_FATAL_FAILURE(player(c.owner, 0x60, 0xB0));
        ASSERT_NO_FATAL_FAILURE(helper(c.owner, c.w, 0x90, 0xA0));
        ASSERT_NO_FATAL_FAILURE(player(rider, c.rider_x, c.rider_y));
        put(rider, 0x0304, 0);
        put(rider, 0xA0, 0);
        const uint8_t springs = stored(rider, 0x0498);
        frame();
        EXPECT_EQ(s_state.failed, 0u);
        EXPECT_EQ(s_state.anchor, 0);
        EXPECT_EQ(zv4_coop_read(c.owner, 0x0334), c.w == 2 ? 0x91 : 0x90) << "the weapon-2 helper moves";
        EXPECT_EQ(zv4_coop_read(rider, 0x0330), c.w == 2 ? c.x : c.rider_x);
        EXPECT_EQ(zv4_coop_read(rider, 0x0378), c.y);
        if (c.w == 2)
            EXPECT_EQ(zv4_coop_read(c.owner, 0xB2), c.touched ? 0x9B : 0x9C);
        else
            EXPECT_EQ(zv4_coop_read(rider, 0x0498), (uint8_t)(springs + 1));
        EXPECT_EQ(zv4_coop_read(rider, 0x03D8), c.w == 1 ? 0xEE : 0);
        EXPECT_EQ(zv4_helpers_pending()->flag, 0u) << "the record is cleared after its commit";
        zv4_coop_set(0, 0);
        zv4_coop_power();
    }
}

// The partner step's contact inside an isolated run, as the partner step calls it.
int private_contact()
{
    if (!rez_mod_isolate_begin())
        return -1;
    const int result = zv4_helpers_private_contact();
    rez_mod_isolate_end();
    return result;
}

// Direct checks with the resident as the owner: nothing to test without a helper; a rider on its
// own weapon-2 helper rides that one and records nothing; a recorded ride is dropped by a commit
// with flag 0; a refused scope fails the live run's contact and writes nothing.
TEST_F(Zv4Helpers, ContactRecordsOnlyARealRideAndACommitOfZeroDropsIt)
{
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(private_contact(), 1);
    EXPECT_EQ(zv4_helpers_pending()->flag, 0u);
    ASSERT_NO_FATAL_FAILURE(helper(0, 2, 0x90, 0xA0));
    ASSERT_NO_FATAL_FAILURE(player(1, 0x90, 0x98));
    put(1, 0xA0, 2);
    put(1, 0x0304, 4); // the rider's own weapon-2 helper, right under it
    stored(1, 0x0334) = 0x92;
    stored(1, 0x034C) = 0;
    stored(1, 0x037C) = 0xA1;
    stored(1, 0x058C) = 0x86;
    stored(1, 0x05A4) = 0x8A;
    const uint8_t before = rez_mod_peek(0x0330);
    EXPECT_EQ(private_contact(), 1);
    EXPECT_EQ(zv4_helpers_pending()->flag, 0u);
    EXPECT_EQ(rez_mod_peek(0x0330), before);
    stored(1, 0x037C) = 0xD0; // its own helper is elsewhere: it rides the owner's
    EXPECT_EQ(private_contact(), 1);
    const zv4_helpers_contact *p = zv4_helpers_pending();
    ASSERT_EQ(p->flag, 1u);
    EXPECT_EQ(p->owner, 0u);
    EXPECT_EQ(p->rider, 1u);
    EXPECT_EQ(p->weapon, 2u);
    EXPECT_EQ(p->energy, 0x9B);
    EXPECT_EQ(p->player[2], 0x90); // $0330: the helper's X
    EXPECT_EQ(p->player[5], 0x90); // $0378: 16 lines above the helper
    EXPECT_EQ(rez_mod_peek(0xB2), 0x9C) << "only the record leaves the run";
    zv4_helpers_commit(0);
    EXPECT_EQ(zv4_helpers_pending()->flag, 0u);
    EXPECT_EQ(stored(1, 0x0330), 0x90);
    EXPECT_EQ(stored(1, 0x0378), 0x98);
    // The live run's contact cannot open its scope inside another: 0, nothing written.
    stored(1, 0x0304) = 0;
    ASSERT_EQ(rez_mod_isolate_begin(), 1);
    EXPECT_EQ(zv4_helpers_shared_contact(), 0);
    rez_mod_isolate_end();
    EXPECT_EQ(stored(1, 0x0330), 0x90);
    EXPECT_EQ(rez_mod_peek(0xB2), 0x9C);
    // Outside it, the same contact rides and commits.
    EXPECT_EQ(zv4_helpers_shared_contact(), 1);
    EXPECT_EQ(stored(1, 0x0330), 0x90);
    EXPECT_EQ(stored(1, 0x0378), 0x90);
    EXPECT_EQ(rez_mod_peek(0xB2), 0x9B);
    EXPECT_EQ(stored(0, 0xB2), 0x9B);
}

} // namespace
