// Shared helper platforms on the booted fixture: the player lands on the other seat's balloon
// helper that the game's own floor check, run alone, does not see.
#include <cstdint>

#include "zv4_coop_support.h"

namespace {

using namespace zv4_coop;
using zv4_test::frame;

class Zv4Helpers : public zv4_test::Zv4CoopBooted {};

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
    EXPECT_EQ(helpers_floor(0xF7D8), 0);
    at.x = 0;
    rez_mod_poke(0x0378, 100);
    stored(1, 0x037A) = 104;
    rez_mod_set_regs(&at);
    EXPECT_EQ(helpers_floor(0xF7D8), 1);
    rez_mod_regs(&at);
    EXPECT_EQ(at.p & 1, 1); // carry: a floor
    rez_mod_set_regs(&cpu);
}

} // namespace
