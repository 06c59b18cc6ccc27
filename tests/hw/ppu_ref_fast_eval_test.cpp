// The raster span's sprite-evaluation stretches (the secondary-OAM clear and the evaluation
// after the OAM address wrapped) against dot-by-dot stepping, observed where the span ends: a
// $2004 read or a $2001 write ends an interval and its own cycle runs dot by dot, so a buffer or
// latch that a stretch left wrong is written over before the CPU sees it. Here the reference unit
// runs one interval from the same state twice, once with the fast paths on and once off, for a
// table of OAM contents, OAM addresses, start dots, lengths and alignment classes, and the
// whole picture-unit record (secondary OAM, OAM buffer and latch, addresses, evaluation flags,
// OAM) must agree when it returns.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "core/hw_machine.h"
#include "hw/ppu/hw_ppu.h"
#include "support/machine_support.h"

namespace {

static_assert(std::is_trivially_copyable_v<ppu_state> && std::is_trivially_copyable_v<hw_state> &&
              std::is_trivially_copyable_v<hw_zapper_state>);

// What an interval run of the picture unit may change.
struct Snapshot {
    ppu_state p;
    hw_state h;
    hw_zapper_state z;
    std::vector<uint16_t> index;
    std::vector<uint8_t> bg;
    static Snapshot take()
    {
        Snapshot s{ppu, hw, hw_zapper, {}, {}};
        s.index.assign(hw_frame_index, hw_frame_index + sizeof hw_frame_index / sizeof hw_frame_index[0]);
        s.bg.assign(hw_frame_bg, hw_frame_bg + sizeof hw_frame_bg);
        return s;
    }
    void restore() const
    {
        ppu = p;
        hw = h;
        hw_zapper = z;
        std::memcpy(hw_frame_index, index.data(), index.size() * sizeof index[0]);
        std::memcpy(hw_frame_bg, bg.data(), bg.size());
    }
};

// `cycles` CPU cycles of the picture unit as one native interval, the clock moved on after it.
void interval(uint32_t cycles)
{
    ppu_native_interval_run(cycles, hw.align & 3);
    hw.cycles += cycles;
}

// Dot-by-dot cycles until the unit is on `line` at a dot in [dot, dot + 3).
void step_to(unsigned line, unsigned dot)
{
    reference_ppu_fast_paths = 0;
    for (unsigned guard = 0; guard < 262u * 341u && !(ppu.scanline == line && ppu.dot >= dot); guard++)
        interval(1);
    reference_ppu_fast_paths = 1;
}

enum class Fill { none, three, nine, all, pattern };

struct OamTable {
    const char *name;
    Fill fill;
};

const OamTable k_tables[] = {
    {"none", Fill::none},       // no sprite on the line: the address wraps after 128 dots
    {"three", Fill::three},     // three sprites on the line, spread out
    {"nine", Fill::nine},       // nine: secondary OAM fills, the overflow search runs
    {"all", Fill::all},         // every sprite on the line
    {"pattern", Fill::pattern}, // bytes from a generator, Y values near the line
};

constexpr unsigned k_line = 60;

void fill_oam(Fill fill)
{
    uint32_t seed = 0x2004u;
    for (unsigned i = 0; i < 256; i++) {
        seed = seed * 1103515245u + 12345u;
        uint8_t b = (uint8_t)(seed >> 16);
        if ((i & 3) == 0) { // Y
            const unsigned s = i / 4;
            const bool on = fill == Fill::all || (fill == Fill::nine && s < 9) ||
                            (fill == Fill::three && (s == 0 || s == 21 || s == 50)) ||
                            (fill == Fill::pattern && (b & 1));
            b = on ? (uint8_t)(k_line - (b & 7)) : (uint8_t)(fill == Fill::pattern ? k_line + 8 + (b & 63) : 0xFF);
        }
        ppu.oam[i] = b;
    }
}

const uint8_t k_oam_addrs[] = {0x00, 0x04, 0x05, 0x22, 0x80, 0xC3, 0xF9, 0xFE};
const unsigned k_start_dots[] = {9, 24, 47, 58, 70, 120, 190, 205, 236, 246};
const uint32_t k_lengths[] = {4, 9, 17, 40, 90};

std::string differences(const ppu_state &want, const ppu_state &got)
{
    std::ostringstream out;
#define REZ_FIELD(f)                                                                                                   \
    if (std::memcmp(&want.f, &got.f, sizeof want.f) != 0)                                                              \
        out << " " #f;
    REZ_FIELD(oam2)
    REZ_FIELD(oam)
    REZ_FIELD(oam_addr)
    REZ_FIELD(oam2_addr)
    REZ_FIELD(oam2_full)
    REZ_FIELD(oam2_reset)
    REZ_FIELD(oam_buffer)
    REZ_FIELD(oam_buffer_in)
    REZ_FIELD(oam_latch)
    REZ_FIELD(eval_tick)
    REZ_FIELD(eval_wrapped)
    REZ_FIELD(eval_nine)
    REZ_FIELD(eval_odd_corrupt)
    REZ_FIELD(overflow)
    REZ_FIELD(overflow_late)
    REZ_FIELD(next_has_s0)
    REZ_FIELD(sprite_row)
    REZ_FIELD(oamc_pending)
    REZ_FIELD(oamc_disabled)
    REZ_FIELD(oamc_disabled_now)
    REZ_FIELD(oamc_index)
    REZ_FIELD(dot)
    REZ_FIELD(scanline)
#undef REZ_FIELD
    const auto *a = reinterpret_cast<const unsigned char *>(&want), *b = reinterpret_cast<const unsigned char *>(&got);
    for (size_t i = 0; i < sizeof want; i++)
        if (a[i] != b[i]) {
            out << " (first differing byte at offset " << i << ")";
            break;
        }
    return out.str();
}

class PpuRefFastEvaluation : public ::testing::TestWithParam<unsigned> {};

TEST_P(PpuRefFastEvaluation, StretchesLeaveTheRecordAsDotByDot)
{
    const unsigned align = GetParam();
    rez_test::BootOptions options;
    options.align = align;
    std::string error;
    ppu_native_enabled = 0; // the fast paths belong to the reference unit
    ASSERT_TRUE(rez_test::boot_file(rez_test::fixture_path("ppu_sprite0"), options, &error)) << error;
    ppu_native_enabled = 1;
    rez_test::run_frames(5);
    ASSERT_TRUE(ppu.show_bg && ppu.show_spr) << "the fixture renders";
    step_to(k_line - 1, 0);
    const Snapshot line_before = Snapshot::take();
    const uint64_t clear_before = hr_eval_stretch_dots[0], wrapped_before = hr_eval_stretch_dots[1];
    unsigned compared = 0;
    for (const OamTable &table : k_tables)
        for (uint8_t oam_addr : k_oam_addrs)
            for (unsigned start : k_start_dots)
                for (uint32_t length : k_lengths) {
                    line_before.restore();
                    step_to(k_line, 1);
                    fill_oam(table.fill);
                    ppu.oam_addr = oam_addr; // the address the line's evaluation starts from
                    step_to(k_line, start);
                    const Snapshot at_start = Snapshot::take();
                    const uint64_t spans = hr_raster_span_dots;
                    interval(length);
                    const bool fast_ran = hr_raster_span_dots != spans;
                    const ppu_state fast = ppu;
                    at_start.restore();
                    reference_ppu_fast_paths = 0;
                    interval(length);
                    reference_ppu_fast_paths = 1;
                    if (!fast_ran)
                        continue;
                    compared++;
                    ASSERT_EQ(std::memcmp(&fast, &ppu, sizeof fast), 0)
                        << "OAM " << table.name << ", $2003 = " << (unsigned)oam_addr << ", from dot " << at_start.p.dot
                        << " for " << length << " cycles (alignment " << align << "): differs in"
                        << differences(ppu, fast);
                }
    // The comparisons above only count when the stretches ran.
    EXPECT_GT(compared, 200u);
    EXPECT_GT(hr_eval_stretch_dots[0], clear_before);
    EXPECT_GT(hr_eval_stretch_dots[1], wrapped_before);
}

INSTANTIATE_TEST_SUITE_P(Alignments, PpuRefFastEvaluation, ::testing::Values(0u, 1u, 2u, 3u));

} // namespace
