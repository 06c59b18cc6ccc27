// Register writes that land inside rendering lines, on the reference picture unit and on the
// span renderer: a second $2006 write whose copy of t into v lands on every dot of a rendering
// line, and rendering switched on by $2001 inside a line (at the end of this file). The CPU is
// held after a few frames of the register-sweep fixture (MMC3, 8x16 sprites, an IRQ every 16
// lines) and the test drives the bus itself, cycle by cycle: dummy reads, the register writes at
// chosen cycles, and the board's IRQ acknowledged as soon as it rises (as the fixture's handler
// does). The span renderer's run chooses each write's cycle and the reference unit's run makes
// the same writes at the same cycles.
//
// $2006: each frame puts a pair on the pre-render line and on several visible lines, each copy
// on a dot not yet covered. The alignments (NTSC 0-2, the five PAL phases) move the copy against
// the CPU cycle, so that together the copies land on every dot of a line: the fetch dots of a
// tile, the coarse-X and vertical increments, the horizontal copy, the sprite pattern fetches,
// the next line's prefetch and the dummy fetches. The frames, v, t, the IRQ cycles and the
// board's counter must be the same on both units, with no approximation counted.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "hw/ppu/hw_ppu.h"
#include "hw/ppu/hw_ppu_internal.h"
#include "hw/ppu/hw_ppu_span.h"
#include "platform/pl_digest.h"
#include "support/machine_support.h"
#include "support/native_dispatch.h"

namespace {

using rez_test::RunMode;

constexpr unsigned k_frames = 40;        // frames per alignment
constexpr unsigned k_warmup_frames = 10; // the fixture has rendering on from the sixth frame

// The lines a frame writes on, in time order (the pre-render line of the frame that just ended,
// given as 261 also on PAL, comes first), and the pool of dots each one covers: 0 pre-render,
// 1 lines whose next line has eight sprites, 2 the other visible lines.
struct Target {
    unsigned line;
    unsigned pool;
};
constexpr Target k_targets[] = {
    {261, 0}, {5, 2},   {22, 2},  {30, 2},  {50, 2},  {90, 2},  {118, 1},
    {125, 1}, {133, 1}, {150, 2}, {190, 2}, {230, 2}, {239, 2},
};
constexpr unsigned k_pools = 3;

uint64_t fnv(const void *data, size_t n, uint64_t h = PL_FNV1A64_BASIS) { return pl_fnv1a64(data, n, h); }

struct Frame {
    uint64_t picture = 0; // palette indices, background bytes and line records
    uint16_t v = 0, t = 0;
    uint8_t counter = 0;
    std::vector<uint64_t> irqs; // cycles (from the frame's start) at which the IRQ line rose
};

struct DriveRun {
    std::vector<Frame> frames;
    std::vector<unsigned> copies; // native run: dot of each copy within its line
    std::string error;
};

// Dots already covered per pool, and the order in which uncovered ones are chosen.
struct Coverage {
    std::vector<bool> hit[k_pools];
    Coverage()
    {
        for (auto &h : hit)
            h.assign(341, false);
    }
};

// The bus driver: one CPU cycle per call, with the board's IRQ acknowledged like the handler.
struct Driver {
    uint64_t start = 0;
    std::vector<uint64_t> *irqs = nullptr;
    int ack = 0; // writes of the acknowledgement still to make

    void cycle(void)
    {
        if (ack == 2) {
            write(0xE000, 0);
            ack = 1;
        } else if (ack == 1) {
            write(0xE001, 0);
            ack = 0;
        } else {
            hw_cycle_start(0x0000, HW_KIND_RAM_READ);
            hw_read(0x0000);
            hw_cycle_finish(0);
        }
        note_irq();
    }
    void write(uint16_t addr, uint8_t value)
    {
        hw_cycle_start(addr, HW_KIND_IO_WRITE);
        hw_write(addr, value);
        hw_cycle_finish(0);
    }
    void note_irq(void)
    {
        if (ack == 0 && hw_irq_line()) {
            if (irqs)
                irqs->push_back(hw.cycles - start);
            ack = 2;
        }
    }
    // Dummy cycles until the picture unit's next frame end (at most about a frame and a half);
    // returns whether it came.
    bool to_frame_end(void)
    {
        for (unsigned i = 0; i < 40000 && !hw_frame_end_hit; i++)
            cycle();
        return hw_frame_end_hit != 0;
    }
    // A register write in place of a dummy cycle (the acknowledgement waits one cycle).
    void reg(uint16_t addr, uint8_t value)
    {
        write(addr, value);
        note_irq();
    }
};

// Span renderer only: the dot counter value at which the copy of a second $2006 write made in
// CPU cycle `cycle` lands.
uint64_t copy_dot_of_cycle(uint64_t cycle)
{
    const bool pal = hw_region_timing.pal != 0;
    const bool align2 = !pal && (hw.align & 3) == 2;
    return pn_dot_of_time((cycle + 1) * (pal ? 16u : 12u)) + (align2 ? 4u : 3u);
}

// Order in which the uncovered dots of a pool are chosen: on the pre-render line dot 0 and the
// dots from 249 on come first.
unsigned rank(unsigned pool, unsigned dot) { return pool == 0 && dot != 0 && dot < 249 ? dot + 1000 : dot; }

// Span renderer only: the write cycle whose copy lands on the first uncovered dot of the pool
// within the line at `line_base` (the first dot reachable when all are covered).
uint64_t choose_cycle(uint64_t line_base, unsigned pool, const std::vector<bool> &hit, unsigned *dot)
{
    // From the next cycle on, in steps that cannot pass the line (a cycle is 3 or 3.2 dots).
    uint64_t c = hw.cycles + 2;
    while (copy_dot_of_cycle(c) + 8 < line_base)
        c += (line_base - copy_dot_of_cycle(c)) / 4;
    while (copy_dot_of_cycle(c) < line_base)
        c++;
    uint64_t first = c, best = ~0ull;
    unsigned best_dot = 341, best_rank = ~0u;
    for (; copy_dot_of_cycle(c) < line_base + 341; c++) {
        const unsigned d = (unsigned)(copy_dot_of_cycle(c) - line_base);
        if (!hit[d] && rank(pool, d) < best_rank) {
            best_rank = rank(pool, d);
            best_dot = d;
            best = c;
        }
    }
    if (best == ~0ull) {
        best = first;
        best_dot = (unsigned)(copy_dot_of_cycle(first) - line_base);
    }
    *dot = best_dot;
    return best;
}

// Runs k_frames frames with a $2006 pair on each target line. The native run fills *schedule
// (the cycle of each second write) and *coverage; the reference run replays *schedule.
DriveRun drive(bool native, unsigned region, unsigned align, uint8_t hi, uint8_t lo, std::vector<uint64_t> *schedule,
               Coverage *coverage)
{
    DriveRun run;
    ppu_native_enabled = native ? 1 : 0;
    rez_test::BootOptions options;
    options.align = align;
    options.region = region;
    const bool ok = rez_test::boot_file(rez_test::fixture_path("ppu_native_2006"), options, &run.error);
    ppu_native_enabled = 1;
    if (!ok)
        return run;
    if (ppu_native_on != (native ? 1 : 0)) {
        run.error = "the wanted picture unit was not chosen";
        return run;
    }
    rez_test::select_mode(RunMode::deferred);
    for (unsigned f = 0; f < k_warmup_frames; f++)
        rez_test::run_frame(RunMode::deferred);
    if (!ppu.show_bg || !ppu.show_spr) {
        run.error = "rendering is not on after the warm-up";
        return run;
    }
    // Hold the CPU from here on; wait for the next frame end.
    Driver d;
    hw_frame_end_hit = 0;
    if (!d.to_frame_end()) {
        run.error = "no frame end";
        return run;
    }
    size_t next = 0;
    for (unsigned f = 0; f < k_frames; f++) {
        Frame fr;
        d.start = hw.cycles;
        d.irqs = &fr.irqs;
        hw_frame_end_hit = 0;
        // What the fixture's NMI handler does: scroll 0, the control register again.
        d.reg(0x2005, 0);
        d.reg(0x2005, 0);
        d.reg(0x2000, 0xA0);
        const unsigned pre = region ? 311u : 261u;
        uint64_t base = 0, next_base = 0;
        if (native) {
            // This frame's base; on NTSC the next frame's line 0 comes one dot early when it is
            // odd.
            ppu_native_observe();
            base = ppu.nat.frame_base;
            next_base = base + (pre + 1u) * 341u - (region || ppu.odd_frame ? 0u : 1u);
        }
        for (const Target &target : k_targets) {
            uint64_t cycle;
            unsigned dot = 0;
            uint64_t line_base = 0;
            if (native) {
                line_base = target.line == 261 ? base + pre * 341u : next_base + target.line * 341u;
                cycle = choose_cycle(line_base, target.pool, coverage->hit[target.pool], &dot);
                schedule->push_back(cycle);
            } else {
                if (next >= schedule->size()) {
                    run.error = "the schedule ran out";
                    return run;
                }
                cycle = (*schedule)[next++];
            }
            if (hw.cycles + 1 >= cycle) {
                run.error = "a write cycle has passed already";
                return run;
            }
            while (hw.cycles + 1 < cycle)
                d.cycle();
            d.reg(0x2006, hi);
            d.reg(0x2006, lo);
            if (native) {
                for (unsigned i = 0; i < 4; i++)
                    d.cycle();
                const uint64_t landed = ppu.nat.copy_time;
                if (landed != line_base + dot) {
                    run.error = "copy landed " + std::to_string((int64_t)(landed - line_base)) + " dots into line " +
                                std::to_string(target.line) + " instead of " + std::to_string(dot);
                    return run;
                }
                coverage->hit[target.pool][dot] = true;
                run.copies.push_back(dot);
            }
        }
        if (!d.to_frame_end()) {
            run.error = "no frame end after frame " + std::to_string(f);
            return run;
        }
        if (native)
            ppu_native_observe();
        fr.picture = fnv(hw_frame_index, sizeof hw_frame_index);
        fr.picture = fnv(hw_frame_bg, sizeof hw_frame_bg, fr.picture);
        fr.picture = fnv(hw_frame_lines, sizeof hw_frame_lines, fr.picture);
        fr.v = ppu.v;
        fr.t = ppu.t;
        fr.counter = hw_cart.irq_counter;
        run.frames.push_back(fr);
    }
    return run;
}

struct CopyCase {
    const char *name;
    uint8_t hi, lo;
    unsigned region; // 0 NTSC, 1 PAL
};

class PpuNative2006 : public ::testing::TestWithParam<CopyCase> {};

TEST_P(PpuNative2006, CopyOnEveryDotMatchesReferenceUnit)
{
    const CopyCase &c = GetParam();
    Coverage coverage;
    // NTSC alignments 0-2 (3 repeats 1's dot phase); the five PAL phases.
    const unsigned alignments = c.region ? 5u : 3u;
    for (unsigned align = 0; align < alignments; align++) {
        SCOPED_TRACE("alignment " + std::to_string(align));
        const uint64_t approx0 = pn_hr_pipe_approx + pn_hr_oam_read_approx;
        std::vector<uint64_t> schedule;
        const DriveRun nat = drive(true, c.region, align, c.hi, c.lo, &schedule, &coverage);
        ASSERT_TRUE(nat.error.empty()) << "span renderer: " << nat.error;
        EXPECT_EQ(pn_hr_pipe_approx + pn_hr_oam_read_approx, approx0) << "a copy needs no approximation";
        const DriveRun ref = drive(false, c.region, align, c.hi, c.lo, &schedule, nullptr);
        ASSERT_TRUE(ref.error.empty()) << "reference unit: " << ref.error;
        ASSERT_EQ(ref.frames.size(), nat.frames.size());
        for (size_t f = 0; f < ref.frames.size(); f++) {
            const Frame &a = ref.frames[f], &b = nat.frames[f];
            if (a.picture == b.picture && a.v == b.v && a.t == b.t && a.counter == b.counter && a.irqs == b.irqs)
                continue;
            std::string where;
            for (size_t i = 0; i < std::size(k_targets); i++)
                where += " " + std::to_string(k_targets[i].line) + ":" +
                         std::to_string(nat.copies[f * std::size(k_targets) + i]);
            EXPECT_EQ(a.picture, b.picture);
            EXPECT_EQ(a.v, b.v);
            EXPECT_EQ(a.t, b.t);
            EXPECT_EQ(a.counter, b.counter);
            EXPECT_EQ(a.irqs, b.irqs);
            FAIL() << "frame " << f << " differs; copies at line:dot" << where;
        }
    }
    // Every dot of the visible lines was hit; on the pre-render line every dot from 249 on
    // (increments, horizontal and vertical copies, sprite fetches, prefetch, dummy fetches).
    for (unsigned pool = 0; pool < k_pools; pool++) {
        std::string missing;
        for (unsigned dot = pool == 0 ? 249 : 0; dot < 341; dot++)
            if (!coverage.hit[pool][dot])
                missing += " " + std::to_string(dot);
        EXPECT_TRUE(missing.empty()) << "pool " << pool << " missed dots:" << missing;
    }
}

const CopyCase k_cases[] = {
    {"nametable_address", 0x26, 0xA5, 0},   // fine Y 2: the bus shows $26A5, A12 low
    {"pattern_address_a12", 0x15, 0xA5, 0}, // fine Y 1: the bus shows $15A5, A12 high
    {"nametable_address_pal", 0x26, 0xA5, 1},
    {"pattern_address_a12_pal", 0x15, 0xA5, 1},
};

INSTANTIATE_TEST_SUITE_P(Dots, PpuNative2006, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<CopyCase> &info) { return std::string(info.param.name); });

// ---- rendering switched on inside a drawn line -------------------------------------------------
//
// Rendering is switched off during vertical blank and on again by a $2001 write whose enables
// land on a chosen dot of a visible line or of the pre-render line. The span renderer cannot
// know what the background shift registers hold when rendering resumes inside a line's fetches
// or after the next line's prefetch, so there it counts one approximation and may differ from
// the reference unit on that line and in the first 16 pixels of the next. Everything else must
// match: when the write lands before the prefetch (dot 320 or earlier), the next line's first 16
// pixels come from the prefetched tiles on both units, and v takes the same scroll updates (none
// on the dot the evaluation enables land, as on the reference unit).

// Span renderer only: the dot at which the enables of a $2001 write made in CPU cycle `cycle`
// land.
uint64_t enable_dot_of_cycle(uint64_t cycle)
{
    static const uint8_t mask_delay[4] = {2, 2, 3, 2};
    return pn_dot_of_time((cycle + 1) * 12) + mask_delay[hw.align & 3] - 1;
}

struct EnableRun {
    std::vector<uint16_t> index;
    std::vector<uint8_t> bg;
    uint16_t v = 0;
    uint64_t approx = 0;      // approximations counted during the frame
    unsigned landed = 0;      // native run: dot of the line on which the enables landed
    bool handed_over = false; // native run: the write handed the frame to the reference unit
    std::string error;
};

// Switches rendering off during vertical blank and on by a write whose enables land on `dot` of
// `line` (261: the pre-render line of the same frame, else a visible line of the next one), or
// the first dot after it that the CPU cycle reaches; returns the frame of that visible line. The
// native run finds the write's cycle (*cycle), the reference run replays it.
EnableRun enable_run(bool native, unsigned align, unsigned line, unsigned dot, uint64_t *cycle)
{
    EnableRun run;
    ppu_native_enabled = native ? 1 : 0;
    rez_test::BootOptions options;
    options.align = align;
    const bool ok = rez_test::boot_file(rez_test::fixture_path("ppu_native_2006"), options, &run.error);
    ppu_native_enabled = 1;
    if (!ok)
        return run;
    rez_test::select_mode(RunMode::deferred);
    for (unsigned f = 0; f < k_warmup_frames; f++)
        rez_test::run_frame(RunMode::deferred);
    Driver d;
    hw_frame_end_hit = 0;
    d.to_frame_end();
    hw_frame_end_hit = 0;
    d.reg(0x2001, 0x00);
    uint64_t line_base = 0;
    if (native) {
        // Rendering is off when this frame ends: the next one skips no dot.
        ppu_native_observe();
        line_base = ppu.nat.frame_base + (line == 261 ? 0u : 262u * 341u) + line * 341u;
        const uint64_t target = line_base + dot;
        uint64_t c = hw.cycles + 2;
        while (enable_dot_of_cycle(c) + 8 < target)
            c += (target - enable_dot_of_cycle(c)) / 4;
        while (enable_dot_of_cycle(c) < target)
            c++;
        *cycle = c;
    }
    const uint64_t approx0 = pn_hr_pipe_approx;
    while (hw.cycles < *cycle)
        d.cycle();
    d.reg(0x2001, 0x1E);
    if (native) {
        // Switched on inside the frame, the rest of it is the reference unit's: its delay counts
        // the dots to the landing from the dot counter.
        run.handed_over = ppu_native_on == 0;
        run.landed =
            (unsigned)((run.handed_over ? ppu.nat.dot_counter + ppu.w2001_delay - 1 : ppu.nat.pending_2001_time) -
                       line_base);
    }
    if (line == 261) {
        // The frame of line 0 ends at the next frame end.
        d.to_frame_end();
        hw_frame_end_hit = 0;
    }
    if (!d.to_frame_end()) {
        run.error = "no frame end";
        return run;
    }
    if (native)
        ppu_native_observe();
    run.approx = pn_hr_pipe_approx - approx0;
    run.index.assign(hw_frame_index, hw_frame_index + PPU_FRAME_PIXELS);
    run.bg.assign(hw_frame_bg, hw_frame_bg + PPU_FRAME_PIXELS);
    run.v = ppu.v;
    return run;
}

struct EnableCase {
    unsigned line; // 261 the pre-render line
    unsigned dot;  // the first dot the enables may land on
};

class PpuNativeEnable : public ::testing::TestWithParam<EnableCase> {};

TEST_P(PpuNativeEnable, SwitchedOnInsideALine)
{
    const EnableCase &c = GetParam();
    for (unsigned align = 0; align < 3; align++) {
        SCOPED_TRACE("alignment " + std::to_string(align));
        uint64_t cycle = 0;
        const EnableRun nat = enable_run(true, align, c.line, c.dot, &cycle);
        ASSERT_TRUE(nat.error.empty()) << "span renderer: " << nat.error;
        const EnableRun ref = enable_run(false, align, c.line, c.dot, &cycle);
        ASSERT_TRUE(ref.error.empty()) << "reference unit: " << ref.error;
        const unsigned at = nat.landed, next = c.line == 261 ? 0u : c.line + 1;
        ASSERT_GE(at, c.dot);
        ASSERT_LE(at, c.dot + 3);
        SCOPED_TRACE("enables landed on dot " + std::to_string(at));
        // Rendering was off since the frame before: the shift registers hold what that frame
        // left, which the reference unit does not have either, so the span renderer goes on.
        // Inside a visible line's fetches, or after the prefetch for a visible line: one
        // approximation; between dot 257 and the prefetch nothing to approximate.
        const bool inside = (c.line < 240 && at < 257) || at >= 321;
        EXPECT_FALSE(nat.handed_over);
        EXPECT_EQ(nat.approx, inside ? 1u : 0u);
        EXPECT_EQ(ref.approx, 0u);
        EXPECT_EQ(nat.v, ref.v);
        for (unsigned y = 0; y < 240; y++) {
            unsigned from = 0;
            if (inside && y == c.line)
                continue;
            if (at >= 321 && y == next)
                from = 16; // the next line's first tiles came from the shift registers
            for (unsigned x = from; x < 256; x++) {
                const unsigned i = y * 256 + x;
                if (nat.index[i] != ref.index[i] || nat.bg[i] != ref.bg[i]) {
                    ADD_FAILURE() << "line " << y << " x " << x << ": " << nat.index[i] << " instead of "
                                  << ref.index[i];
                    return;
                }
            }
        }
    }
}

const EnableCase k_enable_cases[] = {
    {100, 4},   {100, 40},  {100, 128}, {100, 248}, {100, 253}, {100, 255}, {100, 257},
    {100, 280}, {100, 318}, {100, 321}, {100, 330}, {100, 337}, {261, 252}, {261, 254},
    {261, 256}, {261, 279}, {261, 300}, {261, 302}, {261, 304}, {261, 321}, {261, 338},
};

INSTANTIATE_TEST_SUITE_P(Dots, PpuNativeEnable, ::testing::ValuesIn(k_enable_cases),
                         [](const ::testing::TestParamInfo<EnableCase> &info) {
                             return "line" + std::to_string(info.param.line) + "_dot" + std::to_string(info.param.dot);
                         });

} // namespace

namespace {

// A copy landing on a tile's nametable-fetch dot: the fetch takes the copied address's high
// bits and the low byte the address latch still holds from the dot before (the old v's).
TEST(PpuNative2006Fetch, CopyOnNametableFetchDotKeepsTheLatchedLowByte)
{
    std::string error;
    ppu_native_enabled = 1;
    ASSERT_TRUE(rez_test::boot_file(rez_test::fixture_path("ppu_native_2006"), rez_test::BootOptions(), &error))
        << error;
    ASSERT_EQ(ppu_native_on, 1);
    rez_test::select_mode(RunMode::deferred);
    for (unsigned f = 0; f < k_warmup_frames; f++)
        rez_test::run_frame(RunMode::deferred);
    ASSERT_TRUE(ppu.show_bg);
    Driver d;
    hw_frame_end_hit = 0;
    ASSERT_TRUE(d.to_frame_end());
    d.reg(0x2005, 0);
    d.reg(0x2005, 0);
    d.reg(0x2000, 0xA0);
    ppu_native_observe();
    const uint64_t next_base = ppu.nat.frame_base + 262u * 341u - (ppu.odd_frame ? 0u : 1u);
    const uint64_t line_base = next_base + 50u * 341u;
    // The first write cycle whose copy lands on a nametable-fetch dot (8n + 2) of line 50 where
    // the latched and the copied low bytes name different tiles ($2600 | low byte: tile low & 7).
    const uint8_t hi = 0x26, lo = 0xA5;
    uint64_t cycle = hw.cycles + 2;
    while (copy_dot_of_cycle(cycle) < line_base + 8 * 6)
        cycle++;
    for (;; cycle++) {
        const unsigned dot = (unsigned)(copy_dot_of_cycle(cycle) - line_base);
        ASSERT_LT(dot, 250u) << "no usable dot";
        // Scroll 0: coarse X before the fetch of tile n is n + 2, coarse Y 6 on line 50.
        const unsigned old_low = (6u << 5) | ((dot - 2) / 8 + 2);
        if ((dot & 7) == 2 && (old_low & 7) != (lo & 7))
            break;
    }
    while (hw.cycles + 1 < cycle)
        d.cycle();
    d.reg(0x2006, hi);
    d.reg(0x2006, lo);
    const uint64_t at = ppu.nat.pending_2006_time;
    ASSERT_EQ(at, copy_dot_of_cycle(cycle));
    pn_sync(at + 1); // lands the copy and draws its dot
    ASSERT_EQ(ppu.nat.copy_time, at);
    const uint16_t old_v = ppu.nat.copy_old_v;
    const uint16_t latched = (uint16_t)(hi << 8 | (old_v & 0xFF));
    ASSERT_NE(ppu_nt_read(latched), ppu_nt_read((uint16_t)(hi << 8 | lo))) << "the two addresses must differ";
    EXPECT_EQ(hw_ppu_raster.tile, ppu_nt_read(latched));
}

} // namespace
