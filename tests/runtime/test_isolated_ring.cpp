// The event-ring mute around isolated scopes: muted from begin to end, through calls that return
// or fail, inside committed calls, and cleared again afterwards; the frame counter advances once
// per emulated frame and not inside a scope.
#include "mod_fixture.h"

namespace {

// Neither 0 nor 1, the values the mute flag takes here, so 0xFF means that the hook did not run.
uint8_t g_seen_muted = 0xFF;
unsigned g_seen_calls = 0;
void observe_mute()
{
    g_seen_muted = rez_ring_muted;
    g_seen_calls++;
}

class IsolatedRing : public ModFixture {};

// The flag must be 1 after each call, whether it returned or failed, because only the end of the
// scope may clear it.
TEST_F(IsolatedRing, MutedForTheWholeScope)
{
    ASSERT_EQ(rez_ring_muted, 0);
    // Bounds MC_FOREVER, which would otherwise hold the test up for the default budget.
    rez_mod_set_call_budget(5000);
    testing::internal::CaptureStderr();
    ASSERT_EQ(rez_mod_isolate_begin(), 1);
    EXPECT_EQ(rez_ring_muted, 1);
    const uint16_t routines[] = {MC_RET_OK, MC_FOREVER, MC_POP_MUCH, MC_JAM};
    for (uint16_t address : routines) {
        rez_mod_cpu_regs r = regs();
        rez_mod_call(address, &r);
        EXPECT_EQ(rez_ring_muted, 1) << "after the call to $" << std::hex << address;
    }
    EXPECT_EQ(rez_mod_isolate_begin(), 0) << "a nested begin is refused";
    EXPECT_EQ(rez_ring_muted, 1) << "the refused nested begin leaves the open scope muted";
    // The refused begin added no level, so this single end is enough to unmute.
    rez_mod_isolate_end();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rez_ring_muted, 0);
    rez_mod_isolate_end();
    EXPECT_EQ(rez_ring_muted, 0) << "an end without a scope changes nothing";
}

// No scope is opened here. The committed call mutes and unmutes the ring by itself, so each way
// out of it, failures included, has to clear the flag.
TEST_F(IsolatedRing, CommittedCallsUnmuteOnEveryOutcome)
{
    struct outcome {
        const char *name;
        uint16_t address;
        int committed;
    };
    const outcome cases[] = {
        {"returns", MC_RET_OK, 1}, {"never returns", MC_FOREVER, 0},     {"pops too much", MC_POP_MUCH, 0},
        {"jams", MC_JAM, 0},       {"stores to $2000", MC_STORE_PPU, 0},
    };
    rez_mod_set_call_budget(5000);
    rez_mod_set_return_hook(observe_mute);
    for (const outcome &c : cases) {
        SCOPED_TRACE(c.name);
        g_seen_muted = 0xFF;
        g_seen_calls = 0;
        rez_mod_cpu_regs r = regs();
        testing::internal::CaptureStderr();
        // The hooked form lets the return hook run during the call, which is how observe_mute sees
        // the flag from inside.
        EXPECT_EQ(rez_mod_call_commit_hooked(c.address, &r), c.committed);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(rez_ring_muted, 0);
        // A routine that fails may never reach a return, so the hook is only required to have run
        // for the one that commits.
        if (c.committed) {
            ASSERT_GE(g_seen_calls, 1u) << "the return hook ran during the call";
            EXPECT_EQ(g_seen_muted, 1) << "the ring is muted while the routine runs";
        }
    }
    rez_mod_set_return_hook(nullptr);
}

TEST_F(IsolatedRing, FrameCounterAdvancesPerFrameAndNotInAScope)
{
    const uint32_t start = rez_ring_frame;
    ASSERT_EQ(rez_test::run_frames(2), 2u);
    EXPECT_EQ(rez_ring_frame, start + 2);
    // An NTSC frame is about 29,781 CPU cycles, so the endless routine passes the end of a frame
    // inside the scope. With a shorter budget the unchanged counter would prove nothing.
    rez_mod_set_call_budget(40000); // longer than a frame
    testing::internal::CaptureStderr();
    ASSERT_EQ(rez_mod_isolate_begin(), 1);
    rez_mod_cpu_regs r = regs();
    EXPECT_EQ(rez_mod_call(MC_FOREVER, &r), 0);
    rez_mod_isolate_end();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rez_ring_frame, start + 2);
    ASSERT_EQ(rez_test::run_frames(1), 1u);
    EXPECT_EQ(rez_ring_frame, start + 3);
}

} // namespace
