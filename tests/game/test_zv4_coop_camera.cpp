// The co-op camera on the booted fixture: the views' presented widths, the shared-view leash,
// each view's camera, the shared camera edge, the partner carried by the scroll and the warp.
#include <cstdint>
#include <functional>
#include <iterator>

#include "zv4_coop_support.h"

namespace {

using namespace zv4_coop;
using zv4_test::frame;

class Zv4CoopCamera : public zv4_test::Zv4CoopBooted {
protected:
    static void live_x(int x)
    {
        rez_mod_poke(0x0330, (uint8_t)x);
        rez_mod_poke(0x0348, (uint8_t)(x >> 8));
    }
    static int live_x() { return rez_mod_peek(0x0348) << 8 | rez_mod_peek(0x0330); }
    static void seat_x(int seat, int x)
    {
        stored(seat, 0x0330) = (uint8_t)x;
        stored(seat, 0x0348) = (uint8_t)(x >> 8);
    }
    // A horizontal room from 256 to 1024 + 256 with the camera at its start.
    static void room()
    {
        rez_mod_poke(0x2B, 0x01);
        rez_mod_poke(0x2E, 0);
        rez_mod_poke(0x2D, 3);
        rez_mod_poke(0xF9, 1);
        rez_mod_poke(0xFC, 0);
    }
};

TEST_F(Zv4CoopCamera, ViewsSendTheirPresentedWidths)
{
    zv4_coop_set(1, 0);
    const struct {
        int mode;
        int width;
    } cases[] = {{1, 512}, {2, 256}, {3, 256}, {0, 256}, {1, 512}, {4, 512}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        zv4_coop_view_set(c.mode);
        EXPECT_EQ(rez_video_width(), c.width);
    }
    EXPECT_EQ(zv4_coop_view_mode(), 1); // mode 4 changed nothing
    EXPECT_EQ(zv4_coop_independent(), 1);
    zv4_coop_set(0, 0);
    EXPECT_EQ(rez_video_width(), 256); // co-op off removes the override
    EXPECT_EQ(zv4_coop_view_mode(), 0);
    EXPECT_EQ(zv4_coop_independent(), 0);
    zv4_coop_set(1, 0);
    EXPECT_EQ(rez_video_width(), 512); // the chosen view comes back with co-op
}

TEST(Zv4CoopReach, FollowsTheSimulatedWidth)
{
    EXPECT_EQ(shared_reach(256), 208);
    EXPECT_EQ(shared_reach(120), 96);
    EXPECT_EQ(shared_reach(144), 96);
    EXPECT_EQ(shared_reach(512), 464);
}

TEST_F(Zv4CoopCamera, LeashKeepsTheResidentWithinReach)
{
    ASSERT_NO_FATAL_FAILURE(start());
    room();
    ASSERT_EQ(shared_camera(), 1);
    const struct {
        int other;
        int x;
        int expect;
    } cases[] = {{300, 500, 500}, {300, 550, 508}, {600, 350, 392}, {600, 392, 392}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.x);
        seat_x(1, c.other);
        live_x(c.x);
        rez_mod_poke(0x0318, 7);
        limit_shared_player();
        EXPECT_EQ(live_x(), c.expect);
        EXPECT_EQ(rez_mod_peek(0x0318), c.x == c.expect ? 7 : 0);
    }
    // The rules stop with a dead seat, a split view, a vertical room or a scroll.
    const std::function<void(int)> breaks[] = {
        [](int on) { s_state.seat[1].dead = (uint8_t)on; },
        [](int on) { s_view = on; },
        [](int on) { rez_mod_poke(0x2B, on ? 0x41 : 0x01); },
        [](int on) { s_state.scroll = (uint8_t)on; },
        [](int on) { s_state.transport_state[1] = (uint8_t)(on ? 3 : 0); },
    };
    for (size_t i = 0; i < std::size(breaks); i++) {
        SCOPED_TRACE(i);
        breaks[i](1);
        EXPECT_EQ(zv4_coop_shared_camera(), 0);
        EXPECT_EQ(zv4_coop_shared_left(77, 256, 0, 1024), 77);
        breaks[i](0);
        EXPECT_EQ(zv4_coop_shared_camera(), 1);
    }
}

TEST_F(Zv4CoopCamera, SharedLeftIsTheMidpointInsideTheRoom)
{
    ASSERT_NO_FATAL_FAILURE(start());
    room();
    const struct {
        int x0, x1, min, max, expect;
    } cases[] = {
        {400, 600, 256, 1024, 372}, {100, 200, 256, 1024, 256}, {900, 1000, 256, 1024, 768}, {400, 600, 256, 400, 256}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.x0);
        live_x(c.x0);
        seat_x(1, c.x1);
        EXPECT_EQ(zv4_coop_shared_left(5, 256, c.min, c.max), c.expect);
    }
}

TEST_F(Zv4CoopCamera, EachViewFollowsItsSeatAndADeadSeatsViewTheAnchor)
{
    int32_t out[2] = {-1, -1};
    EXPECT_EQ(zv4_coop_view_rects(out), 0);
    EXPECT_EQ(out[0], -1);
    ASSERT_NO_FATAL_FAILURE(start());
    room();
    zv4_coop_view_set(1);
    live_x(600);
    seat_x(1, 300);
    ASSERT_EQ(zv4_coop_view_rects(out), 2);
    EXPECT_EQ(out[0], 472);
    EXPECT_EQ(out[1], 256); // 172 held at the room start
    live_x(1200);
    ASSERT_EQ(zv4_coop_view_rects(out), 2);
    EXPECT_EQ(out[0], 1024); // held at the room end
    live_x(600);
    s_state.seat[1].dead = 2;
    ASSERT_EQ(zv4_coop_view_rects(out), 2);
    EXPECT_EQ(out[1], 472);
    s_state.seat[1].dead = 0;
    s_state.scroll = 1; // while the game scrolls both views show its camera
    ASSERT_EQ(zv4_coop_view_rects(out), 2);
    EXPECT_EQ(out[0], 256);
    EXPECT_EQ(out[1], 256);
    s_state.scroll = 0;
    rez_mod_poke(0x22, (uint8_t)(s_state.stage + 1));
    EXPECT_EQ(zv4_coop_view_rects(out), 0);
}

TEST_F(Zv4CoopCamera, ScrollCarriesThePartnerUntilTheMatchingEnd)
{
    ASSERT_NO_FATAL_FAILURE(start());
    room();
    live_x(700);
    seat_x(1, 300);
    stored(1, 0x0302) = 9;
    s_state.pad[1] = 0x41;
    ASSERT_EQ(before_horizontal_scroll(0xCB68), 0);
    EXPECT_EQ(s_state.scroll, 1);
    EXPECT_EQ(stored_x(1), 684);
    EXPECT_EQ(stored(1, 0x3C), 60);
    EXPECT_EQ(stored(1, 0x05B8), 60);
    EXPECT_EQ(stored(1, 0x0302), 0);
    EXPECT_EQ(s_state.seat[1].game_pad, 0x41);
    EXPECT_EQ(zv4_coop_native_scene(), 1);
    // An end at another stack depth is not this scroll's end.
    s_state.scroll_mark = (uint8_t)(s_state.scroll_mark + 2);
    live_x(720);
    ASSERT_EQ(after_horizontal_scroll(0xCBFC), 0);
    EXPECT_EQ(s_state.scroll, 1);
    ASSERT_EQ(scene_draw(0xDB3A), 0);
    EXPECT_EQ(stored_x(1), 704);
    s_state.scroll_mark = (uint8_t)(s_state.scroll_mark - 2);
    ASSERT_EQ(after_horizontal_scroll(0xCBFC), 0);
    EXPECT_EQ(s_state.scroll, 0);
    EXPECT_EQ(zv4_coop_native_scene(), 0);
    // A vertical scroll carries the partner to the anchor's X; a dead partner stays.
    ASSERT_EQ(before_vertical_scroll(0xCDD5), 0);
    EXPECT_EQ(s_state.scroll, 2);
    EXPECT_EQ(stored_x(1), 720);
    ASSERT_EQ(after_vertical_scroll(0xCE96), 0);
    EXPECT_EQ(s_state.scroll, 0);
    s_state.seat[1].dead = 2;
    seat_x(1, 100);
    ASSERT_EQ(before_horizontal_scroll(0xCB68), 0);
    EXPECT_EQ(stored_x(1), 100);
}

TEST_F(Zv4CoopCamera, TeleporterAndStageEventHandTheAnchorToTheTarget)
{
    ASSERT_NO_FATAL_FAILURE(start());
    room();
    // At the swap's end the resident's bytes are back in RAM: the target's own state tells (its
    // stored $30), whatever the resident's state is.
    const struct {
        bool teleporter;
        uint8_t state;
        uint64_t warps;
        bool resident_state; // RAM $30 holds the target's state as well (else the resident's 0)
    } cases[] = {{true, 1, 1, true}, {true, 1, 1, false}, {false, 2, 0, true}, {false, 2, 0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        SCOPED_TRACE(c.resident_state);
        s_state.anchor = s_state.resident = 0;
        project(0);
        s_warp = zv4_coop_warp{};
        s_target.target = 1;
        seat_x(1, 0x0258); // the target's own X comes with its bytes
        seat_x(0, 0x0300);
        rez_mod_poke(0xEB, 6);
        if (c.teleporter) {
            rez_mod_poke(0x22, 14);
            rez_mod_poke(0x30, c.resident_state ? 15 : 0);
            rez_mod_poke(0x0306, 0xB3);
            stored(1, 0x30) = 15;
        } else {
            rez_mod_poke(0x0146, 6);
            rez_mod_poke(0x30, c.resident_state ? 9 : 0);
            stored(1, 0x30) = 9;
        }
        rez_mod_poke(0x2A, 5);
        warp_test();
        EXPECT_EQ(s_state.anchor, 1);
        EXPECT_EQ(s_state.resident, 1);
        EXPECT_EQ(s_warp.state, c.state);
        EXPECT_EQ(s_warp.screen, 5);
        EXPECT_EQ(s_warp.warps[1], c.warps);
        EXPECT_EQ(rez_mod_peek(0x18), 0xFF);
        EXPECT_EQ(live_x(), 0x0258);
        // The partner follows 16 pixels behind (the anchor stands 344 right of the camera).
        EXPECT_EQ(stored_x(0), 0x0248);
        // The warp lasts while the game's state is above 7.
        warp_follow_up();
        EXPECT_EQ(s_warp.state, c.state);
        rez_mod_poke(0x30, 0);
        rez_mod_poke(0x2A, 6);
        warp_follow_up();
        EXPECT_EQ(s_warp.state, 0);
        rez_mod_poke(0x22, s_state.stage);
    }
    // Neither a teleporter nor an event: nothing.
    s_state.anchor = s_state.resident = 0;
    project(0);
    rez_mod_poke(0x30, 0);
    rez_mod_poke(0x0146, 99);
    warp_test();
    EXPECT_EQ(s_state.anchor, 0);
    EXPECT_EQ(s_warp.state, 0);
}

} // namespace
