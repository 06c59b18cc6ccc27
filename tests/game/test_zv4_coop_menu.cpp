// The co-op pause menu on the booted fixture: the seat that pressed Start owns the menu and its
// inventory, the game reads that seat's pad, the other seat moves its own cursor through the
// game's cursor routine, and A on entry 7 switches the menu to the other seat's inventory.
#include <cstdint>

#include "zv4_coop_support.h"

namespace {

using namespace zv4_coop;
using zv4_test::frame;

enum : uint8_t { PAD_A = 0x80, PAD_START = 0x10, PAD_UP = 0x08, PAD_DOWN = 0x04, PAD_LEFT = 0x02, PAD_RIGHT = 0x01 };

class Zv4CoopMenu : public zv4_test::Zv4CoopBooted {
protected:
    void start()
    {
        ASSERT_NO_FATAL_FAILURE(Zv4CoopBooted::start());
        for (int s = 0; s < 2; s++)
            for (int i = 0; i < 13; i++)
                ASSERT_EQ(zv4_coop_write(s, (uint16_t)(0xB1 + i), (uint8_t)(0x80 + 16 * s + i)), 1);
        ASSERT_EQ(zv4_coop_write(0, 0x0138, 2), 1);
        ASSERT_EQ(zv4_coop_write(1, 0x0138, 5), 1);
    }
    // Seat 1 pauses.
    void pause_by_seat_1()
    {
        s_state.start_request = 1;
        s_state.pad[1] = PAD_START;
        s_state.pad_pressed[1] = PAD_START;
        ASSERT_EQ(pause_entry(0x9600), 0);
        ASSERT_EQ(s_state.menu, 1);
    }
};

TEST_F(Zv4CoopMenu, SeatOnesStartOpensTheMenuOnItsInventoryAndItsPadDrivesTheGame)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(pause_by_seat_1());
    EXPECT_EQ(s_state.pauser, 1);
    EXPECT_EQ(s_state.resident, 1);
    EXPECT_EQ(s_state.menu_seat, 1);
    EXPECT_EQ(s_state.start_request, 255);
    EXPECT_EQ(zv4_coop_menu_active(), 1);
    EXPECT_EQ(zv4_coop_menu_ready(), 0);
    EXPECT_EQ(rez_mod_peek(0xB3), 0x92);
    EXPECT_EQ(rez_mod_peek(0x0138), 5);
    EXPECT_EQ(rez_mod_peek(0x14), PAD_START); // the game sees the Start
    EXPECT_EQ(rez_mod_peek(0x16), PAD_START);
    uint8_t pads[2] = {PAD_LEFT, PAD_DOWN};
    zv4_coop_input(pads);
    EXPECT_EQ(pads[0], PAD_DOWN);
    EXPECT_EQ(pads[1], 0);
    // A second Start while the menu is open does not reopen it.
    s_state.start_request = 0;
    EXPECT_EQ(pause_entry(0x9600), 0);
    EXPECT_EQ(s_state.pauser, 1);
    // The next controller step closes the menu and the anchor's bytes come back.
    frame();
    EXPECT_EQ(s_state.menu, 0);
    EXPECT_EQ(s_state.resident, 0);
    EXPECT_EQ(rez_mod_peek(0xB3), 0x82);
    // A seat that cannot play does not take the menu.
    s_state.start_request = 1;
    stored(1, 0x30) = 5;
    EXPECT_EQ(pause_entry(0x9600), 0);
    EXPECT_EQ(s_state.menu, 0);
}

TEST_F(Zv4CoopMenu, TheOtherSeatMovesItsCursorAndSwitchesInventoriesOnEntrySeven)
{
    ASSERT_NO_FATAL_FAILURE(start());
    zv4_coop_view_set(1);
    ASSERT_NO_FATAL_FAILURE(pause_by_seat_1());
    const struct {
        uint8_t pressed;
        int cursor;
    } cases[] = {{PAD_DOWN, 3},
                 {PAD_UP | PAD_DOWN, 3},
                 {PAD_DOWN | PAD_LEFT | PAD_RIGHT, 4},
                 {PAD_UP | PAD_DOWN | PAD_LEFT | PAD_RIGHT, 4},
                 {PAD_UP, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pressed);
        s_state.menu_pressed[0] = c.pressed;
        rez_mod_poke(0x95, 6);
        ASSERT_EQ(menu_idle(0x96D7), 0);
        EXPECT_EQ(stored(0, 0x0138), c.cursor);
        EXPECT_EQ(rez_mod_peek(0x0138), 5); // the pauser's cursor stays
        EXPECT_EQ(s_state.menu_pressed[0], 0);
    }
    EXPECT_EQ(zv4_coop_menu_ready(), 1);
    EXPECT_EQ(zv4_coop_menu_phase(), 6);
    EXPECT_EQ(s_state.failed, 0u);
    // Seat 0 presses A on entry 7: the menu shows its inventory for the game's own A.
    stored(0, 0x0138) = 7;
    s_state.menu_pressed[0] = PAD_A;
    ASSERT_EQ(menu_idle(0x96D7), 0);
    EXPECT_EQ(s_state.menu_switched, 1);
    EXPECT_EQ(s_state.menu_seat, 0);
    EXPECT_EQ(rez_mod_peek(0xB3), 0x82);
    EXPECT_EQ(rez_mod_peek(0x0138), 7);
    EXPECT_EQ(rez_mod_peek(0x14), PAD_A);
    EXPECT_EQ(rez_mod_peek(0x16), PAD_A);
    // The next idle stores it back, shows the pauser's again and redraws.
    rez_mod_poke(0xB3, 0x8F);
    const uint8_t redraws = rez_mod_peek(0x06FB);
    ASSERT_EQ(menu_idle(0x96D7), 0);
    EXPECT_EQ(s_state.menu_switched, 0);
    EXPECT_EQ(stored(0, 0xB3), 0x8F);
    EXPECT_EQ(rez_mod_peek(0xB3), 0x92);
    EXPECT_EQ(s_state.menu_seat, 1);
    EXPECT_EQ(rez_mod_peek(0x06FB), (uint8_t)(redraws + 1));
    EXPECT_EQ(s_state.failed, 0u);
    // The pauser pressing A on its own entry 7 switches nothing.
    rez_mod_poke(0x0138, 7);
    s_state.menu_pressed[1] = PAD_A;
    ASSERT_EQ(menu_idle(0x96D7), 0);
    EXPECT_EQ(s_state.menu_switched, 0);
    // In the shared view the menu step does nothing.
    s_view = 0;
    s_state.menu_ready = 0;
    ASSERT_EQ(menu_idle(0x96D7), 0);
    EXPECT_EQ(s_state.menu_ready, 0);
}

} // namespace
