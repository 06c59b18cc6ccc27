// The co-op tests' booted fixture: co-op off and powered before and after each test, the view,
// exit rule and presented width put back.
#pragma once

#include "game/zv4_coop_internal.h"
#include "runtime/rez_width.h"
#include "zv4_support.h"

namespace zv4_test {

class Zv4CoopBooted : public Zv4Booted {
protected:
    void SetUp() override
    {
        Zv4Booted::SetUp();
        zv4_coop_wait_set(0);
        zv4_coop_set(0, 0);
        zv4_coop_power();
    }
    void TearDown() override
    {
        zv4_coop_wait_set(0);
        zv4_coop_view_set(0);
        zv4_coop_set(0, 0);
        zv4_coop_power();
        rez_video_reset_for_tests();
        Zv4Booted::TearDown();
    }
    // Co-op on with seat 0 at X $0080, established by the first controller step.
    void start()
    {
        rez_mod_poke(0x0348, 0);
        rez_mod_poke(0x0330, 0x80);
        zv4_coop_set(1, 0);
        frame();
        ASSERT_EQ(zv4_coop::s_state.ready, 1);
        ASSERT_EQ(zv4_coop::s_state.anchor, 0);
        ASSERT_EQ(zv4_coop::s_state.resident, 0);
    }
};

} // namespace zv4_test
