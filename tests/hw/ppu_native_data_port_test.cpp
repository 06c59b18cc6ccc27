// Span renderer: a data-port access while rendering shares the bus with the line's fetches,
// which the span renderer does not follow; each such access is counted as an approximation,
// while accesses with rendering off (the fixtures' setup) count nothing.
#include <gtest/gtest.h>

#include <string>

#include "hw/hw_ppu.h"
#include "support/machine_support.h"
#include "support/native_dispatch.h"

namespace {

using rez_test::RunMode;

// Approximations counted over `frames` frames of a fixture on the span renderer.
uint64_t approximations(const char *fixture, unsigned frames)
{
    std::string error;
    ppu_native_enabled = 1;
    if (!rez_test::boot_file(rez_test::fixture_path(fixture), rez_test::BootOptions(), &error)) {
        ADD_FAILURE() << fixture << ": " << error;
        return 0;
    }
    rez_test::select_mode(RunMode::deferred);
    EXPECT_EQ(ppu_native_on, 1) << fixture;
    const uint64_t before = pn_hr_pipe_approx + pn_hr_oam_read_approx;
    for (unsigned f = 0; f < frames; f++)
        rez_test::run_frame(RunMode::deferred);
    return pn_hr_pipe_approx + pn_hr_oam_read_approx - before;
}

TEST(PpuNativeDataPort, AccessesDuringRenderingAreCounted)
{
    // Two reads at each of the two sweep points of a frame, both on rendering lines, once the
    // setup frames are over.
    EXPECT_GE(approximations("ppu_native_2007", 20), 4u * 14u);
    // The same sweep body with a script that never touches the data port while rendering.
    EXPECT_EQ(approximations("ppu_native_dots", 20), 0u);
}

} // namespace
