// Span renderer: a data-port access while rendering shares the bus with the line's fetches,
// which the span renderer does not follow; each frame with such an access is handed to the
// reference unit from that access on (counted on the hand-overs, not as an approximation),
// while accesses with rendering off (the fixtures' setup) hand nothing over.
#include <gtest/gtest.h>

#include <string>

#include "hw/ppu/hw_ppu.h"
#include "support/machine_support.h"
#include "support/native_dispatch.h"

namespace {

using rez_test::RunMode;

struct Counted {
    uint64_t approximations = 0, handovers = 0;
};

// Approximations and hand-overs counted over `frames` frames of a fixture on the span renderer.
Counted counted(const char *fixture, unsigned frames)
{
    Counted c;
    std::string error;
    ppu_native_enabled = 1;
    if (!rez_test::boot_file(rez_test::fixture_path(fixture), rez_test::BootOptions(), &error)) {
        ADD_FAILURE() << fixture << ": " << error;
        return c;
    }
    rez_test::select_mode(RunMode::deferred);
    EXPECT_EQ(ppu_native_on, 1) << fixture;
    const uint64_t before = pn_hr_pipe_approx + pn_hr_oam_read_approx, handovers = pn_hr_handovers;
    for (unsigned f = 0; f < frames; f++)
        rez_test::run_frame(RunMode::deferred);
    c.approximations = pn_hr_pipe_approx + pn_hr_oam_read_approx - before;
    c.handovers = pn_hr_handovers - handovers;
    return c;
}

TEST(PpuNativeDataPort, AccessesDuringRenderingHandTheFrameOver)
{
    // Reads on rendering lines in every frame once the setup frames are over: each such frame is
    // handed over at its first one (the later ones are the reference unit's), none approximated.
    const Counted sweep = counted("ppu_native_2007", 20);
    EXPECT_GE(sweep.handovers, 14u);
    EXPECT_LE(sweep.handovers, 20u);
    EXPECT_EQ(sweep.approximations, 0u);
    // The same sweep body with a script that never touches the data port while rendering.
    const Counted plain = counted("ppu_native_dots", 20);
    EXPECT_EQ(plain.handovers, 0u);
    EXPECT_EQ(plain.approximations, 0u);
}

} // namespace
