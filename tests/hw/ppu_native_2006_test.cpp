// A second $2006 write whose copy of t into v lands on every dot of a rendering line, on the
// reference picture unit and on the span renderer. The CPU is held after a few frames of the
// register-sweep fixture (MMC3, 8x16 sprites, an IRQ every 16 lines) and the test drives the bus
// itself, cycle by cycle: dummy reads, the register writes at chosen cycles, and the board's IRQ
// acknowledged as soon as it rises (as the fixture's handler does). Each frame puts a $2006 pair
// on the pre-render line and on several visible lines; the span renderer's run chooses each
// pair's cycle so that its copy lands on a dot not yet covered, and the reference unit's run
// makes the same writes at the same cycles. Alignments 0-2 move the copy against the CPU cycle,
// so that together the copies land on every dot of a line: the fetch dots of a tile, the coarse-X
// and vertical increments, the horizontal copy, the sprite pattern fetches, the next line's
// prefetch and the dummy fetches. The frames, v, t, the IRQ cycles and the board's counter must
// be the same on both units, with no approximation counted.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "hw/hw_ppu.h"
#include "hw/hw_ppu_span.h"
#include "support/machine_support.h"
#include "support/native_dispatch.h"

namespace {

using rez_test::RunMode;

constexpr unsigned k_frames = 40;        // frames per alignment
constexpr unsigned k_warmup_frames = 10; // the fixture has rendering on from the sixth frame

// The lines a frame writes on, in time order (the pre-render line of the frame that just ended
// comes first), and the pool of dots each one covers: 0 pre-render, 1 lines whose next line has
// eight sprites, 2 the other visible lines.
struct Target {
    unsigned line;
    unsigned pool;
};
constexpr Target k_targets[] = {
    {261, 0}, {5, 2}, {22, 2}, {30, 2}, {50, 2}, {90, 2}, {118, 1}, {125, 1},
    {133, 1}, {150, 2}, {190, 2}, {230, 2}, {239, 2},
};
constexpr unsigned k_pools = 3;

uint64_t fnv(const void *data, size_t n, uint64_t h = 0xCBF29CE484222325ull)
{
    const uint8_t *p = (const uint8_t *)data;
    for (size_t i = 0; i < n; i++)
        h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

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
    const bool align2 = (hw.align & 3) == 2;
    return pn_dot_of_time((cycle + 1) * 12) + (align2 ? 4u : 3u);
}

// Order in which the uncovered dots of a pool are chosen: on the pre-render line dot 0 and the
// dots from 249 on come first.
unsigned rank(unsigned pool, unsigned dot)
{
    return pool == 0 && dot != 0 && dot < 249 ? dot + 1000 : dot;
}

// Span renderer only: the write cycle whose copy lands on the first uncovered dot of the pool
// within the line at `line_base` (the first dot reachable when all are covered).
uint64_t choose_cycle(uint64_t line_base, unsigned pool, const std::vector<bool> &hit, unsigned *dot)
{
    uint64_t c = (line_base > 40 ? line_base - 40 : 0) / 3;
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
DriveRun drive(bool native, unsigned align, uint8_t hi, uint8_t lo, std::vector<uint64_t> *schedule,
               Coverage *coverage)
{
    DriveRun run;
    ppu_native_enabled = native ? 1 : 0;
    rez_test::BootOptions options;
    options.align = align;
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
    for (unsigned i = 0; i < 40000 && !hw_frame_end_hit; i++)
        d.cycle();
    if (!hw_frame_end_hit) {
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
        uint64_t base = 0, next_base = 0;
        if (native) {
            // This frame's base; the next frame's line 0 comes one dot early when it is odd.
            ppu_native_observe();
            base = ppu.nat.frame_base;
            next_base = base + 262u * 341u - (ppu.odd_frame ? 0u : 1u);
        }
        for (const Target &target : k_targets) {
            uint64_t cycle;
            unsigned dot = 0;
            uint64_t line_base = 0;
            if (native) {
                line_base = target.line == 261 ? base + 261u * 341u : next_base + target.line * 341u;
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
                    run.error = "copy landed " + std::to_string((int64_t)(landed - line_base)) +
                                " dots into line " + std::to_string(target.line) + " instead of " +
                                std::to_string(dot);
                    return run;
                }
                coverage->hit[target.pool][dot] = true;
                run.copies.push_back(dot);
            }
        }
        for (unsigned i = 0; i < 40000 && !hw_frame_end_hit; i++)
            d.cycle();
        if (!hw_frame_end_hit) {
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
};

class PpuNative2006 : public ::testing::TestWithParam<CopyCase> {};

TEST_P(PpuNative2006, CopyOnEveryDotMatchesReferenceUnit)
{
    const CopyCase &c = GetParam();
    Coverage coverage;
    for (unsigned align = 0; align < 3; align++) {
        SCOPED_TRACE("alignment " + std::to_string(align));
        const uint64_t approx0 = pn_hr_pipe_approx + pn_hr_oam_read_approx;
        std::vector<uint64_t> schedule;
        const DriveRun nat = drive(true, align, c.hi, c.lo, &schedule, &coverage);
        ASSERT_TRUE(nat.error.empty()) << "span renderer: " << nat.error;
        EXPECT_EQ(pn_hr_pipe_approx + pn_hr_oam_read_approx, approx0) << "a copy needs no approximation";
        const DriveRun ref = drive(false, align, c.hi, c.lo, &schedule, nullptr);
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
    {"nametable_address", 0x26, 0xA5},  // fine Y 2: the bus shows $26A5, A12 low
    {"pattern_address_a12", 0x15, 0xA5}, // fine Y 1: the bus shows $15A5, A12 high
};

INSTANTIATE_TEST_SUITE_P(Dots, PpuNative2006, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<CopyCase> &info) { return std::string(info.param.name); });

} // namespace
