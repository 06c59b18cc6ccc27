// Span renderer handing a frame to the reference unit: from the dot where it would have to
// approximate (rendering switched inside lines, the data port or OAM read while rendering) the
// reference unit draws the rest of the frame with its internal state rebuilt. At the end of
// that frame the whole picture-unit record, the chip's internal latches included, must be the
// one a run on the reference unit alone has at the same cycle, and so must the picture.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "core/hw_machine.h"
#include "hw/ppu/hw_ppu.h"
#include "hw/ppu/hw_ppu_span.h"
#include "support/machine_support.h"
#include "support/native_dispatch.h"

namespace {

using rez_test::RunMode;

// The record at a frame end (caught up to the machine), without what the native renderer's
// take-over at that dot changes (the delayed register effects move into its own block, the
// open-bus deadlines onto its dot counter, and the $2005 toggle it flips at once) and without
// the native block itself.
struct FrameEnd {
    uint64_t cycles = 0;
    std::vector<uint8_t> record;
    std::vector<uint16_t> picture;
    uint64_t handovers = 0; // hand-overs counted up to this frame end
};

void blank(std::vector<uint8_t> &r, size_t offset, size_t size) { std::memset(r.data() + offset, 0, size); }

std::vector<FrameEnd> run(const char *fixture, bool native, unsigned frames, std::string *error)
{
    std::vector<FrameEnd> out;
    if (!rez_test::boot_fixture_on_unit(fixture, native, error))
        return out;
    rez_test::select_mode(RunMode::deferred);
    const uint64_t handovers0 = pn_hr_handovers;
    for (unsigned f = 0; f < frames; f++) {
        rez_test::run_frame(RunMode::deferred);
        ppu_native_observe();
        FrameEnd e;
        e.cycles = hw.cycles;
        const uint8_t *p = (const uint8_t *)&ppu;
        e.record.assign(p, p + offsetof(ppu_state, nat));
        blank(e.record, offsetof(ppu_state, io_decay_clock),
              offsetof(ppu_state, read_buffer) - offsetof(ppu_state, io_decay_clock));
        blank(e.record, offsetof(ppu_state, addr_latch), 1);
        blank(e.record, offsetof(ppu_state, w2001_delay), 2);
        blank(e.record, offsetof(ppu_state, w2005_delay), 2);
        // The vertical-blank latches of the dots since the frame end, which the native renderer,
        // having taken over at the frame end's dot, does not keep.
        blank(e.record, offsetof(ppu_state, vset), 4);
        e.picture.assign(hw_frame_index, hw_frame_index + PPU_FRAME_PIXELS);
        e.handovers = pn_hr_handovers - handovers0;
        out.push_back(e);
    }
    return out;
}

std::string first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    std::string out;
    for (const ppu_field &f : ppu_fields)
        for (uint64_t i = 0; i < f.size; i++)
            if (f.offset + i < a.size() && a[f.offset + i] != b[f.offset + i]) {
                out += std::string(f.name) + " ";
                break;
            }
    return out.empty() ? "none" : out;
}

struct Case {
    const char *fixture;
    unsigned frames;
};

class PpuNativeHandBack : public ::testing::TestWithParam<Case> {};

TEST_P(PpuNativeHandBack, FrameHandedOverEndsWithTheReferenceUnitsRecord)
{
    const Case &c = GetParam();
    std::string error;
    const uint64_t mismatches = pn_handover_mismatches;
    const std::vector<FrameEnd> ref = run(c.fixture, false, c.frames, &error);
    ASSERT_TRUE(error.empty()) << error;
    const std::vector<FrameEnd> nat = run(c.fixture, true, c.frames, &error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(ref.size(), nat.size());
    unsigned compared = 0;
    for (size_t f = 0; f < nat.size(); f++) {
        ASSERT_EQ(ref[f].cycles, nat[f].cycles) << "frame " << f;
        EXPECT_TRUE(ref[f].picture == nat[f].picture) << "picture of frame " << f;
        // A frame that was handed over ends on the reference unit's state.
        if (nat[f].handovers == (f ? nat[f - 1].handovers : 0))
            continue;
        compared++;
        EXPECT_EQ(first_difference(ref[f].record, nat[f].record), "none") << "frame " << f;
    }
    EXPECT_GT(compared, 0u) << "no frame was handed over";
    // Each replay ended where the native renderer had got to: v, the position, the sprite flags.
    EXPECT_EQ(pn_handover_mismatches, mismatches);
}

const Case k_cases[] = {
    {"ppu_native_2001", 40}, // rendering switched off and on inside lines
    {"ppu_native_2007", 20}, // the data port read while rendering
    {"ppu_native_2004", 20}, // OAM read while rendering
};

INSTANTIATE_TEST_SUITE_P(Scripts, PpuNativeHandBack, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.fixture); });

} // namespace
