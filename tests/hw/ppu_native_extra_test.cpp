// Span renderer details beyond the differential runs: its statistics counters, and the bulk OAM
// store (the path of a sprite DMA run in one go) while it owns the picture unit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/ppu/hw_ppu.h"
#include "hw/ppu/hw_ppu_span.h"
#include "support/machine_support.h"
#include "support/native_dispatch.h"

namespace {

using rez_test::RunMode;

constexpr auto boot = rez_test::boot_fixture_on_unit;

struct Counters {
    uint64_t tiles, spans, dots;
};

Counters counters(void) { return {ppu_native_raster_tiles, ppu_native_sprite_spans, ppu_native_sprite_dots}; }

TEST(PpuNativeCounters, MoveWhileDrawingAndStayWhileUnobserved)
{
    std::string error;
    ASSERT_TRUE(boot("ppu_bg_capture", true, &error)) << error;
    ASSERT_EQ(ppu_native_on, 1);
    for (unsigned f = 0; f < 4; f++)
        rez_test::run_frame(RunMode::deferred);
    const Counters a = counters();
    for (unsigned f = 0; f < 4; f++)
        rez_test::run_frame(RunMode::deferred);
    const Counters b = counters();
    // 32 visible tiles and two prefetched ones per line, every drawn frame.
    EXPECT_GE(b.tiles - a.tiles, 4u * 240u * 32u);
    EXPECT_GT(b.spans, a.spans);
    EXPECT_GT(b.dots, a.dots);
    EXPECT_LE(b.dots - a.dots, (b.spans - a.spans) * 256u) << "a span covers at most one line";

    // Undrawn frames fetch no tile for the cache and compose nothing.
    rez_picture_unobserved(1, 1);
    for (unsigned f = 0; f < 4; f++)
        rez_test::run_frame(RunMode::deferred);
    rez_picture_unobserved(1, 0);
    const Counters c = counters();
    // The frame in progress when the mask was set was still drawn to its end.
    for (unsigned f = 0; f < 2; f++)
        rez_test::run_frame(RunMode::deferred);
    const Counters d = counters();
    EXPECT_LT(c.tiles - b.tiles, 2u * 240u * 34u);
    EXPECT_GE(d.tiles - c.tiles, 240u * 32u);
}

TEST(PpuNativeCounters, ReferenceUnitLeavesTheRendererCountersAlone)
{
    std::string error;
    ASSERT_TRUE(boot("ppu_bg_capture", false, &error)) << error;
    ASSERT_EQ(ppu_native_on, 0);
    const Counters a = counters();
    for (unsigned f = 0; f < 4; f++)
        rez_test::run_frame(RunMode::deferred); // clocked: no interval fast path runs
    const Counters b = counters();
    EXPECT_EQ(b.tiles, a.tiles);
    EXPECT_EQ(b.spans, a.spans);
}

// Runs the fixture, stores four sprites in bulk during vertical blank and returns the pictures
// of the frames after it.
std::vector<std::vector<uint16_t>> bulk_store_run(bool native, std::string *error)
{
    std::vector<std::vector<uint16_t>> pictures;
    if (!boot("ppu_bg_capture", native, error))
        return pictures;
    for (unsigned f = 0; f < 5; f++)
        rez_test::run_frame(RunMode::deferred);
    ppu_native_observe();
    if (ppu_oam_store_window() < 16) {
        *error = "no bulk-store window at the frame end";
        return pictures;
    }
    static const uint8_t bytes[16] = {
        60, 0x06, 0x00, 120, 61, 0x03, 0x01, 128, 62, 0x05, 0x22, 136, 63, 0x07, 0x03, 144,
    };
    ppu_oam_store_begin();
    ppu_oam_store_commit(bytes, 16, 2, 16 * 6 + 4);
    for (unsigned f = 0; f < 3; f++) {
        rez_test::run_frame(RunMode::deferred);
        pictures.emplace_back(hw_frame_index, hw_frame_index + PPU_FRAME_PIXELS);
    }
    return pictures;
}

TEST(PpuNativeOamStore, BulkStoreDrawsAsOnTheReferenceUnit)
{
    std::string error;
    const auto ref = bulk_store_run(false, &error);
    ASSERT_TRUE(error.empty()) << error;
    const auto nat = bulk_store_run(true, &error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(ref.size(), nat.size());
    for (size_t f = 0; f < ref.size(); f++)
        EXPECT_TRUE(ref[f] == nat[f]) << "frame " << f << " after the store differs";
    EXPECT_EQ(ppu.oam[0], 60);
    EXPECT_EQ(ppu.oam[6], 0x01); // attribute bytes keep bits 0-1 and 5-7 only
    EXPECT_EQ(ppu.oam[10], 0x22);
}

// Every line kind's A12 edge list fits its cache entry and is a proper edge list: rising dots,
// alternating levels, nothing past dot 340, and no low period of 6 dots or less.
TEST(PpuNativeEdges, EveryLineKindStaysWithinItsCacheEntry)
{
    for (int form = 0; form < 2; form++)
        for (unsigned bg = 0; bg < 2; bg++)
            for (unsigned mask = 0; mask < 256; mask++) {
                const pn_edge_list *list = pn_line_edges(form, bg, mask);
                ASSERT_NE(list, nullptr);
                ASSERT_GE(list->count, 1u);
                ASSERT_LE(list->count, (unsigned)PN_EDGE_MAX) << form << " " << bg << " " << mask;
                EXPECT_EQ(list->edges[0].dot, form ? 1u : 0u);
                for (unsigned i = 1; i < list->count; i++) {
                    EXPECT_GT(list->edges[i].dot, list->edges[i - 1].dot);
                    EXPECT_LE(list->edges[i].dot, 340u);
                    EXPECT_NE(list->edges[i].level, list->edges[i - 1].level);
                    if (list->edges[i].level && !list->edges[i - 1].level && i > 1) {
                        EXPECT_GT(list->edges[i].dot - list->edges[i - 1].dot, 6u);
                    }
                }
            }
}

} // namespace
