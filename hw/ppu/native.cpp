// Native span renderer, machine side: the choice made at power-on, the hand-over from the
// reference unit at the start of vertical blank, the register port while native, the service,
// observe and cartridge-write entry points, the native-interval limit, the A12 reports made to
// boards that watch the picture unit's bus, and the deadline with its board IRQ prediction.
#include "hw/ppu/hw_ppu_span.h"

#include "hw/apu/hw_apu.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

uint8_t ppu_native_on;
uint8_t ppu_native_enabled = 1;
uint64_t ppu_native_deadline = ~0ull;
uint64_t ppu_native_raster_tiles;
uint64_t ppu_native_sprite_dots;
uint64_t ppu_native_sprite_spans;

uint64_t pn_hr_syncs, pn_hr_spans, pn_hr_services, pn_hr_reads, pn_hr_writes;
uint64_t pn_hr_cart_syncs, pn_hr_lands, pn_hr_frames_drawn, pn_hr_frames_undrawn;
uint64_t pn_hr_lines_drawn, pn_hr_a12_offers, pn_hr_predictions, pn_hr_interval_cycles;
uint64_t pn_hr_oam_read_approx, pn_hr_pipe_approx, pn_hr_a12_prg_edges, pn_hr_switches;
uint64_t pn_hr_fallback_powerons;

namespace {

pn_edge_list edges_cache[PN_EDGE_KINDS];

inline unsigned ticks_per_cycle(void) { return ppu_pal() ? 16u : 12u; }
inline bool eval_on(void) { return ppu.eval_bg || ppu.eval_spr; }
inline bool shown_now(void) { return ppu.show_bg || ppu.show_spr; }

// Machine time of the CPU access under way (the cycle counter plus one, plus the tick).
inline uint64_t access_time(void) { return (hw.cycles + 1) * ticks_per_cycle() + hw.tick; }

// The line of the last processed dot (the pre-render line before the first dot of a frame).
unsigned current_line(void)
{
    const uint64_t pos = ppu.nat.dot_counter - ppu.nat.frame_base;
    if (pos == 0 || pos > pn_frame_length())
        return ppu_pre_line();
    return pn_logical_line((unsigned)((pos - 1) / 341));
}

unsigned current_dot(void)
{
    const uint64_t pos = ppu.nat.dot_counter - ppu.nat.frame_base;
    if (pos == 0 || pos > pn_frame_length())
        return 340;
    return (unsigned)((pos - 1) % 341);
}

// A sprite-size change landing inside the evaluation of a visible line (dots 66-256): the
// evaluation tests each sprite's Y with the height in effect at its own dot, the renderer took
// the line's sprites at dot 65. They agree when both heights put the same sprites, fewer than
// eight, on the line.
bool heights_agree(void)
{
    const unsigned line = current_line(), dot = current_dot();
    if (!(ppu.eval_bg || ppu.eval_spr) || line >= 240 || dot < 65 || dot > 255)
        return true;
    unsigned n8 = 0, n16 = 0;
    for (unsigned s = 0; s < 64; s++) {
        const unsigned y = ppu.oam[s * 4];
        if (line < y)
            continue;
        n8 += line - y < 8;
        n16 += line - y < 16;
    }
    return n8 == n16 && n16 < 8;
}

bool irq_board(void)
{
    const unsigned kind = hw_board_now().scanline_irq;
    if (kind == HW_SCANLINE_IRQ_MMC3)
        return hw_cart.irq_enable != 0;
    if (kind == HW_SCANLINE_IRQ_RAMBO)
        return !hw_cart.rambo_cpu_mode;
    return false;
}

// Open bus while native: deadlines run on the dot counter.
void io_refresh(uint8_t bits)
{
    const uint64_t d = ppu.nat.dot_counter + PPU_IO_DECAY_DOTS;
    for (unsigned b = 0; b < 8; b++)
        if ((bits >> b) & 1)
            ppu.io_decay_deadline[b] = d;
}

void io_decay(void)
{
    for (unsigned b = 0; b < 8; b++)
        if (((ppu.io_bus >> b) & 1) && ppu.io_decay_deadline[b] <= ppu.nat.dot_counter)
            ppu.io_bus &= (uint8_t) ~(1u << b);
}

void catch_up(uint64_t time)
{
    if (!hw_isolated)
        pn_sync(pn_dot_of_time(time));
}

// Level of a line kind at a dot (the last entry at or before it).
unsigned level_at(const pn_edge_list *list, unsigned dot)
{
    unsigned level = list->count ? list->edges[0].level : 0;
    for (unsigned i = 0; i < list->count && list->edges[i].dot <= dot; i++)
        level = list->edges[i].level;
    return level;
}

unsigned dot_level(unsigned dot, unsigned bg, unsigned mask)
{
    if (dot == 0)
        return bg;
    if (dot >= 337)
        return 0;
    if (!(((dot - 1) & 4)))
        return 0;
    if (dot >= 257 && dot <= 320)
        return (mask >> ((dot - 257) / 8)) & 1;
    return bg;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Time conversions
// ---------------------------------------------------------------------------------------------

uint64_t pn_dot_of_time(uint64_t t)
{
    const uint64_t k = ppu_pal() ? 5u - (ppu.nat.pal_phase % 5u) : 4u - (hw.align & 3u);
    const uint64_t dot_ticks = ppu_pal() ? 5u : 4u;
    if (t <= k)
        return 1;
    return (t - k - 1) / dot_ticks + 2;
}

uint64_t pn_time_of_dot(uint64_t dot)
{
    if (ppu_pal())
        return dot * 5 + (5u - (ppu.nat.pal_phase % 5u)) - 4;
    return dot * 4 + (4u - (hw.align & 3u)) - 3;
}

uint64_t pn_cycle_of_dot(uint64_t dot)
{
    if (ppu_pal())
        return (dot * 5 + (5u - (ppu.nat.pal_phase % 5u)) - 5) / 16;
    return (dot * 4 + (4u - (hw.align & 3u)) - 4) / 12;
}

uint64_t pn_now_time(void) { return hw.cycles * ticks_per_cycle() + hw.tick; }

// ---------------------------------------------------------------------------------------------
// A12 reports
// ---------------------------------------------------------------------------------------------

const pn_edge_list *pn_line_edges(int dot1_form, unsigned bg_table, unsigned sprite_mask)
{
    const unsigned index = (dot1_form ? 512u : 0u) + (bg_table & 1) * 256u + (sprite_mask & 0xFF);
    pn_edge_list &list = edges_cache[index];
    if (list.filled)
        return &list;
    pn_edge raw[341];
    unsigned count = 0;
    const unsigned start = dot1_form ? 1u : 0u;
    unsigned prev = dot_level(start, bg_table & 1, sprite_mask);
    raw[count++] = {(uint16_t)start, (uint8_t)prev, 0};
    for (unsigned d = start + 1; d <= 340; d++) {
        const unsigned level = dot_level(d, bg_table & 1, sprite_mask);
        if (level != prev)
            raw[count++] = {(uint16_t)d, (uint8_t)level, 0};
        prev = level;
    }
    // Low periods of 6 dots or less are dropped with the rising edge that ends them.
    list.count = 0;
    for (unsigned i = 0; i < count; i++) {
        if (i > 0 && raw[i].level == 0 && i + 1 < count && raw[i + 1].dot - raw[i].dot <= 6) {
            i++;
            continue;
        }
        if (list.count < PN_EDGE_MAX)
            list.edges[list.count++] = raw[i];
    }
    list.filled = 1;
    return &list;
}

unsigned pn_sprite_mask(unsigned line)
{
    if (!ppu.sprite16)
        return ppu.sprite_table ? 0xFFu : 0u;
    const unsigned height = 16;
    if (!pn.valid || pn.height != height)
        pn_object_table();
    if (line >= 240)
        return 0xFF;
    unsigned mask = 0xFF;
    const unsigned count = pn.line_count[line] < 8 ? pn.line_count[line] : 8;
    for (unsigned i = 0; i < count; i++) {
        const unsigned tile = ppu.oam[pn.line_list[line][i] * 4u + 1];
        if (!(tile & 1))
            mask &= ~(1u << i);
    }
    return mask;
}

void pn_report_a12(unsigned level, uint64_t dot)
{
    level &= 1;
    if (level == ppu.nat.a12_level)
        return;
    ppu.nat.a12_level = (uint8_t)level;
    pn_hr_a12_offers++;
    if (hw_board_now().a12_banks)
        pn_hr_a12_prg_edges++;
    hw_cart_picture_addr(level ? 0x1000 : 0, pn_cycle_of_dot(dot));
}

// The sprite fetches of a rendering line follow the evaluation of the same line; those of the
// pre-render line follow line 239's (its secondary OAM is left as line 239 filled it).
// line_base: the line's base; extra: the extra-scanline count of its frame.
static unsigned line_mask(unsigned line, uint64_t line_base, unsigned extra)
{
    unsigned eval_line = line;
    uint64_t eval_base = line_base;
    // On PAL the last OAM-refresh line leaves only its partial Y byte: every slot fetches tile $FF.
    if (line == ppu_pre_line() && ppu_pal() && ppu.sprite16)
        return 0xFF;
    if (line == ppu_pre_line()) {
        eval_line = 239;
        eval_base = line_base - (uint64_t)(line + extra - 239) * 341u;
    }
    unsigned mask;
    if (pn_exact_mask(eval_line, eval_base, &mask))
        return mask;
    return pn_sprite_mask(eval_line);
}

namespace {

// One line kind: its edge list and what it was built from.
struct line_kind {
    const pn_edge_list *list;
    unsigned bg, mask;
};

// The pre-render line starts in the dot-1 form: its dot 0 follows vertical blank, where nothing
// was fetched, so the bus keeps its address until the first nametable fetch.
line_kind line_edges(unsigned line, uint64_t line_base, unsigned extra)
{
    line_kind k;
    k.bg = ppu.bg_table;
    k.mask = line_mask(line, line_base, extra);
    k.list = pn_line_edges(line == ppu_pre_line() ? 1 : 0, k.bg, k.mask);
    return k;
}

// The first dot at or after `first` whose level the current tables decide: the bus takes a new
// address on odd dots (and dot 0); an even dot keeps the level of the address put on the bus
// the dot before.
inline unsigned entry_dot(unsigned first) { return first == 0 ? 0 : (first | 1u); }

// The bus levels from dot s while they differ from the line kind's list, starting with the bus
// at level `cur`: after a change of the tables inside a line, or when the bus was left at another
// level, the list (which keeps A12 high across low periods of 6 dots or less) holds only once it
// meets the dot-by-dot level. Writes at most 8 changes to out, returns their count.
unsigned entry_edges(const line_kind &k, unsigned s, unsigned cur, pn_edge *out)
{
    unsigned n = 0;
    if (level_at(k.list, s) == cur)
        return 0;
    for (unsigned d = s; d <= 340 && n < 8; d++) {
        const unsigned raw = dot_level(d, k.bg, k.mask);
        if (raw != cur) {
            out[n++] = {(uint16_t)d, (uint8_t)raw, 0};
            cur = raw;
        }
        if (raw == level_at(k.list, d))
            break;
    }
    return n;
}

} // namespace

void pn_report_line(unsigned line, unsigned first, unsigned end, uint64_t line_base)
{
    const line_kind k = line_edges(line, line_base, ppu.nat.extra_scanlines);
    const pn_edge_list *list = k.list;
    if (first > 0) {
        pn_edge entry[8];
        const unsigned n = entry_edges(k, entry_dot(first), ppu.nat.a12_level, entry);
        for (unsigned i = 0; i < n && entry[i].dot < end; i++)
            pn_report_a12(entry[i].level, line_base + entry[i].dot);
    }
    for (unsigned i = 0; i < list->count; i++) {
        const unsigned d = list->edges[i].dot;
        if (d >= first && d < end)
            pn_report_a12(list->edges[i].level, line_base + d);
    }
}

void pn_data_bus(uint16_t old_v)
{
    if (!pn_board_watches())
        return;
    const uint64_t now = ppu.nat.dot_counter;
    if (eval_on()) {
        const unsigned line = current_line();
        if (line < 240 || line == ppu_pre_line())
            return;
        pn_report_a12((old_v >> 12) & 1, now);
        return;
    }
    pn_report_a12((old_v >> 12) & 1, now);
    pn_report_a12((ppu.v >> 12) & 1, now);
}

// ---------------------------------------------------------------------------------------------
// Deadline and board IRQ prediction
// ---------------------------------------------------------------------------------------------

void pn_drop_prediction(void)
{
    pn.pred_valid = 0;
    ppu_native_deadline = 0;
    hw_clock_recheck();
}

void pn_frame_events(uint64_t *best, uint64_t base, unsigned extra, uint64_t now)
{
    auto candidate = [&](uint64_t d) {
        if (d >= now && d < *best)
            *best = d;
    };
    const unsigned pre = ppu_pre_line();
    candidate(base + (uint64_t)(241 + extra) * 341u + 1);
    candidate(base + (uint64_t)(pre + extra) * 341u + 1);
    for (unsigned i = 0; i < extra; i++)
        candidate(base + (uint64_t)(241 + i) * 341u);
    if (extra)
        candidate(base + (uint64_t)(241 + extra) * 341u);
    if (hw_observe_line >= 0 && hw_observe_line <= (int32_t)pre) {
        const unsigned line = (unsigned)hw_observe_line;
        candidate(base + (uint64_t)(line <= 240 ? line : line + extra) * 341u);
    }
}

namespace {

// What a visible line of one kind does to the board after a visible line of the same kind: the
// rises that clock its counter, and where A12 last fell. Regular when every low period before a
// rise is long enough to clock the counter at any CPU/PPU alignment or too short at every one
// (the filter counts CPU cycles; 7-8 dots, PAL 7-9, depend on the alignment), and the line
// leaves the bus as it found it, so that each such line does the same.
struct line_effect {
    bool regular;
    bool falls;     // A12 falls at dot fall (> 0); else it stays low all line
    unsigned fall;  // the last fall's dot
    unsigned rises; // clocking rises
    uint16_t rise[PN_EDGE_MAX];
};

line_effect visible_effect(const pn_edge_list *list, bool pal)
{
    line_effect fx{};
    const unsigned count = list->count;
    if (count == 1 && list->edges[0].level == 0) {
        fx.regular = true; // low all line: nothing clocks, nothing changes
        return fx;
    }
    // The bus as the line before leaves it: low since its last fall, which must lie after dot 0.
    int fall = -1;
    for (unsigned i = 1; i < count; i++)
        if (list->edges[i].level == 0 && list->edges[i - 1].level == 1)
            fall = list->edges[i].dot;
    if (fall <= 0 || list->edges[count - 1].level != 0)
        return fx;
    const unsigned sure = pal ? 10u : 9u;
    unsigned a12 = 0;
    int low_dot = fall - 341;
    for (unsigned i = 0; i < count; i++) {
        const pn_edge &e = list->edges[i];
        if (!e.level) {
            if (a12) {
                a12 = 0;
                low_dot = e.dot;
            }
            continue;
        }
        if (a12)
            continue;
        a12 = 1;
        const unsigned d = (unsigned)((int)e.dot - low_dot);
        if (d <= 6)
            continue;
        if (d < sure)
            return fx;
        fx.rise[fx.rises++] = e.dot;
    }
    fx.regular = a12 == 0 && low_dot == fall;
    fx.falls = true;
    fx.fall = (unsigned)fall;
    return fx;
}

// Walks the coming lines (up to two frames) with the board's A12 filter and IRQ counter and
// returns the dot of the first rise at which the board would raise its IRQ, or PN_NONE. Runs of
// visible lines of one regular kind (line_effect) after the first are counted in one step.
uint64_t predict_irq(uint64_t now, uint64_t horizon)
{
    pn_hr_predictions++;
    if (!eval_on())
        return PN_NONE;
    const bool rambo = hw_board_now().scanline_irq == HW_SCANLINE_IRQ_RAMBO;
    unsigned a12 = ppu.nat.a12_level;
    uint64_t low = hw_cart.a12_low_cycle;
    unsigned counter = hw_cart.irq_counter, latch = hw_cart.irq_latch, reload = hw_cart.irq_reload;
    uint64_t base = ppu.nat.frame_base;
    unsigned extra = ppu.nat.extra_scanlines;
    bool odd = ppu.odd_frame != 0;
    const unsigned pre = ppu_pre_line();
    uint64_t pos = now - base;
    unsigned pl = (unsigned)(pos / 341);
    // The CPU cycle of a dot (pn_cycle_of_dot) with the alignment taken once.
    const bool pal = ppu_pal();
    const uint64_t shift = pal ? ppu.nat.pal_phase % 5u : hw.align & 3u;
    const auto cycle_of = [pal, shift](uint64_t dot) { return pal ? (dot * 5 - shift) / 16 : (dot * 4 - shift) / 12; };
    // With 8x8 sprites the sprite fetches do not depend on the line: every visible line is of one
    // kind and the pre-render line of another (line_edges), found once for the whole walk.
    const bool fixed_kinds = !ppu.sprite16;
    line_kind visible_kind{}, pre_kind{};
    line_effect effect{};
    if (fixed_kinds) {
        visible_kind.bg = pre_kind.bg = ppu.bg_table;
        visible_kind.mask = pre_kind.mask = ppu.sprite_table ? 0xFFu : 0u;
        visible_kind.list = pn_line_edges(0, visible_kind.bg, visible_kind.mask);
        pre_kind.list = pn_line_edges(1, pre_kind.bg, pre_kind.mask);
        effect = visible_effect(visible_kind.list, pal);
    }
    bool after_visible = false; // the line before was a whole visible line of that kind
    for (;;) {
        const unsigned lines = pre + 1 + extra;
        if (pl >= lines) {
            odd = !odd;
            base += (uint64_t)lines * 341u;
            if (!ppu_pal() && odd)
                base -= 1;
            pl = 0;
            extra = hw_extra_timing.scanlines;
            continue;
        }
        const uint64_t lb = base + (uint64_t)pl * 341u;
        if (lb >= horizon)
            return PN_NONE;
        const unsigned line = pn_logical_line(pl);
        if (after_visible && effect.regular && pl < 240 && lb >= now && horizon - lb >= 341) {
            // Lines pl to pl + run - 1 do the same, all before the horizon.
            const unsigned run = (unsigned)std::min<uint64_t>(240 - pl, (horizon - lb - 341) / 341 + 1);
            const uint64_t clocks = (uint64_t)effect.rises * run;
            if (clocks) {
                if (rambo)
                    return lb + effect.rise[0];
                // The clock at which the counter reaches 0.
                const uint64_t at = (counter == 0 || reload) ? 1u + latch : counter;
                if (at <= clocks)
                    return lb + (at - 1) / effect.rises * 341u + effect.rise[(at - 1) % effect.rises];
                counter = (counter == 0 || reload) ? latch - (unsigned)(clocks - 1) : counter - (unsigned)clocks;
                reload = 0;
            }
            if (effect.falls) {
                a12 = 0;
                low = cycle_of(lb + (uint64_t)(run - 1) * 341u + effect.fall);
            }
            pl += run;
            continue;
        }
        after_visible = false;
        pn_edge single[1] = {{0, (uint8_t)ppu.bg_table, 0}};
        pn_edge entry[8];
        const pn_edge *e = nullptr;
        unsigned count = 0, entries = 0;
        if (line < 240 || line == pre) {
            const line_kind k = !fixed_kinds ? line_edges(line, lb, extra) : line == pre ? pre_kind : visible_kind;
            e = k.list->edges;
            count = k.list->count;
            // The line in progress: the bus may not be at the list's level yet.
            if (now > lb)
                entries = entry_edges(k, entry_dot((unsigned)(now - lb)), a12, entry);
        } else if (pl == 240) {
            e = single;
            count = 1;
        }
        for (unsigned i = 0; i < entries + count; i++) {
            const pn_edge &edge = i < entries ? entry[i] : e[i - entries];
            const uint64_t abs = lb + edge.dot;
            if (abs < now)
                continue;
            if (abs >= horizon)
                return PN_NONE;
            const uint64_t cyc = cycle_of(abs);
            if (!edge.level) {
                if (a12) {
                    a12 = 0;
                    low = cyc;
                }
                continue;
            }
            if (a12)
                continue;
            a12 = 1;
            if (cyc - low <= 2)
                continue;
            if (rambo)
                return abs;
            if (counter == 0 || reload)
                counter = latch;
            else
                counter--;
            reload = 0;
            if (counter == 0)
                return abs;
        }
        after_visible = fixed_kinds && line < 240 && pl < 240 && entries == 0 && lb >= now;
        pl++;
    }
}

} // namespace

void pn_refresh_deadline(void)
{
    const ppu_native_block &n = ppu.nat;
    const uint64_t now = n.dot_counter;
    uint64_t best = PN_NONE;
    pn_frame_events(&best, n.frame_base, n.extra_scanlines, now);
    pn_frame_events(&best, n.frame_base + pn_frame_length() - 1, hw_extra_timing.scanlines, now);
    const uint64_t pending[5] = {n.pending_2001_time, n.pending_emph_time, n.pending_2005_time, n.pending_2006_time,
                                 n.pending_eval_time};
    for (uint64_t p : pending)
        if (p != PN_NONE && p >= now && p < best)
            best = p;
    if (pn_board_watches() && irq_board()) {
        if (!pn.pred_valid || (pn.pred_dot != PN_NONE && pn.pred_dot < now) ||
            (pn.pred_dot == PN_NONE && now >= pn.pred_horizon)) {
            pn.pred_horizon = now + 2 * pn_frame_length();
            pn.pred_dot = predict_irq(now, pn.pred_horizon);
            pn.pred_valid = 1;
        }
        const uint64_t p = pn.pred_dot != PN_NONE ? pn.pred_dot : pn.pred_horizon;
        if (p >= now && p < best)
            best = p;
    }
    ppu_native_deadline = best == PN_NONE ? PN_NONE : pn_time_of_dot(best);
    hw_clock_recheck();
}

// ---------------------------------------------------------------------------------------------
// Power-on, hand-over, reload
// ---------------------------------------------------------------------------------------------

void ppu_native_power_on(void)
{
    const char *reason = hw_board_now().picture_decline;
    pn.fallback = reason;
    pn_hand_back_reset();
    memset(pn_line_color, 0, sizeof pn_line_color);
    memset(edges_cache, 0, sizeof edges_cache);
    pn_classify();
    hw_ppu_raster.draw = 0;
    ppu.nat.native_allowed = 0;
    ppu.nat.native_active = 0;
    ppu_native_on = 0;
    ppu_native_deadline = PN_NONE;
    hw_clock_recheck();
    if (reason) {
        pn_hr_fallback_powerons++;
        fprintf(stderr, "[ppu native] mapper %u: reference picture for this cartridge (%s); counted on HR_ppu_native\n",
                (unsigned)hw_cart.mapper, reason);
        return;
    }
    if (!ppu_native_enabled)
        return;
    ppu_native_on = 1;
    hw_clock_recheck();
    ppu.nat.native_allowed = 1;
    ppu.nat.native_active = 1;
    hw_ppu_raster.draw = (uint8_t)(rez_picture_unobserved(0, 1) == 0 || hw_zapper.port);
    ppu.nat.a12_level = hw_cart.a12;
    pn_refresh_deadline();
}

void ppu_native_take_over(uint64_t counter_before)
{
    ppu_native_block &n = ppu.nat;
    const uint64_t counter = n.dot_counter;
    n.pending_2001_time = n.pending_emph_time = n.pending_2005_time = n.pending_2006_time = n.pending_eval_time =
        PN_NONE;
    // Register effects the reference unit still had under way land at the same dots.
    if (ppu.w2001_delay) {
        n.pending_2001_time = counter + ppu.w2001_delay - 1;
        n.pending_eval_time = counter + ppu.w2001_delay;
        n.pending_values[0] = ppu.w2001_value;
        n.eval_value = ppu.w2001_value;
        ppu.w2001_delay = 0;
    } else if (ppu.eval_bg != ppu.show_bg || ppu.eval_spr != ppu.show_spr) {
        n.pending_eval_time = counter;
        n.eval_value = (uint16_t)(ppu.show_bg << 3 | ppu.show_spr << 4);
    }
    if (ppu.w2001_emph_delay) {
        n.pending_emph_time = counter + ppu.w2001_emph_delay - 1;
        n.pending_values[1] = ppu.w2001_value;
        ppu.w2001_emph_delay = 0;
    }
    if (ppu.w2005_delay) {
        n.pending_2005_time = counter + ppu.w2005_delay - 1;
        n.pending_values[2] = ppu.w2005_value;
        n.second_2005 = ppu.addr_latch;
        ppu.addr_latch ^= 1;
        ppu.w2005_delay = 0;
    }
    if (ppu.w2006_delay) {
        n.pending_2006_time = counter + ppu.w2006_delay - 1;
        n.pending_values[3] = ppu.w2006_value;
        ppu.w2006_delay = 0;
    }
    n.line_sprites = n.next_sprites = 0;
    n.line_s0 = n.next_s0 = 0;
    n.extra_scanlines = hw_extra_timing.scanlines;
    n.frame_base = counter_before - ((uint64_t)n.extra_scanlines * 341u + 82182u);
    n.vblank_done = 1;
    n.vblank_suppressed = 0;
    n.s0hit_time = ppu.s0hit ? 0 : PN_NONE;
    n.overflow_time = ppu.overflow ? 0 : PN_NONE;
    n.a12_level = hw_cart.a12;
    for (unsigned b = 0; b < 8; b++)
        if (ppu.io_decay_deadline[b] > ppu.io_decay_clock)
            ppu.io_decay_deadline[b] += counter - ppu.io_decay_clock;
    // No visible line is left in this frame, but the pre-render line's prefetch is cached for
    // the next frame's line 0 as the next frame's own flag asks (as at the end of a frame).
    hw_ppu_raster.draw = (uint8_t)(rez_picture_unobserved(0, 1) == 0 || hw_zapper.port);
    memset(hw_ppu_raster.valid, 0, sizeof hw_ppu_raster.valid);
    hw_ppu_raster.pipe_valid = hw_ppu_raster.pipe_pending = 0;
    ppu_native_on = 1;
    n.native_active = 1;
    pn_classify();
    pn_hr_switches++;
    ppu_native_deadline = 0;
    hw_clock_recheck();
}

void ppu_native_reloaded(void)
{
    pn_hand_back_reset();
    ppu_native_on = ppu.nat.native_active;
    pn_classify();
    memset(edges_cache, 0, sizeof edges_cache);
    if (ppu.nat.dot_counter != hw_ppu_raster.drawn_to)
        hw_ppu_raster.draw = 0;
    ppu_native_deadline = ppu_native_on ? 0 : PN_NONE;
    hw_clock_recheck();
}

const char *ppu_native_fallback(void) { return pn.fallback ? pn.fallback : "none"; }

// ---------------------------------------------------------------------------------------------
// Entry points from the machine
// ---------------------------------------------------------------------------------------------

void ppu_native_service(uint64_t time)
{
    pn_hr_services++;
    if (!ppu_native_on) {
        ppu_native_deadline = PN_NONE;
        hw_clock_recheck();
        return;
    }
    if (!hw_isolated)
        pn_sync(pn_dot_of_time(time));
    pn_refresh_deadline();
}

void ppu_native_observe(void)
{
    if (ppu_native_on && !hw_isolated)
        pn_sync(pn_dot_of_time(pn_now_time()));
}

void ppu_native_cart_write(uint16_t addr, int phase)
{
    if (!ppu_native_on)
        return;
    const mapper_info &board = hw_board_now();
    if (addr >= 0x6000 && addr < 0x8000 && !board.low_registers)
        return;
    if (phase == 0) {
        pn_hr_cart_syncs++;
        catch_up(access_time());
        pn_log_cart_write();
        return;
    }
    if ((board.scanline_irq == HW_SCANLINE_IRQ_MMC3 && addr >= 0xC000) || board.scanline_irq == HW_SCANLINE_IRQ_RAMBO)
        pn_drop_prediction();
}

void ppu_native_oam_store(const uint8_t *bytes, uint32_t length, uint32_t first_gap_dots)
{
    if (!bytes || length == 0)
        return;
    ppu_native_observe();
    uint64_t at = ppu.nat.dot_counter;
    for (uint32_t i = 0; i < length; i++) {
        at += i == 0 ? first_gap_dots : 6u;
        for (unsigned b = 0; b < 8; b++)
            if (((ppu.io_bus >> b) & 1) && ppu.io_decay_deadline[b] <= at)
                ppu.io_bus &= (uint8_t) ~(1u << b);
        ppu.io_bus = bytes[i];
        for (unsigned b = 0; b < 8; b++)
            ppu.io_decay_deadline[b] = at + PPU_IO_DECAY_DOTS;
        ppu.oam[ppu.oam_addr] = (ppu.oam_addr & 3) == 2 ? (uint8_t)(bytes[i] & 0xE3) : bytes[i];
        ppu.oam_addr++;
    }
    pn.valid = 0;
    if (ppu.sprite16)
        pn_drop_prediction();
    pn_log_oam_port(3, ppu.oam_addr);
    pn_log_write();
}

uint16_t ppu_native_limit(void)
{
    if (ppu_native_deadline == 0)
        pn_refresh_deadline();
    const uint64_t t = hw.cycles * ticks_per_cycle();
    const uint64_t margin = ppu_pal() ? 18u : 14u;
    if (ppu_native_deadline == PN_NONE)
        return 65535;
    if (ppu_native_deadline < t + margin)
        return 0;
    const uint64_t n = (ppu_native_deadline - t - 2) / ticks_per_cycle();
    return (uint16_t)(n > 65535 ? 65535 : n);
}

unsigned ppu_native_reason(void)
{
    // Whether ppu_native_limit() is nonzero, without its division: the profile asks on every
    // clocked cycle. A deadline at least the margin ahead leaves at least one whole cycle.
    if (ppu_native_deadline == 0)
        pn_refresh_deadline();
    if (ppu_native_deadline == PN_NONE ||
        ppu_native_deadline >= hw.cycles * ticks_per_cycle() + (ppu_pal() ? 18u : 14u))
        return 6;
    if (pn.pred_valid && pn.pred_dot != PN_NONE) {
        const uint64_t d = pn.pred_dot;
        const uint64_t t =
            ppu_pal() ? (d - 1) * 5 + (5u - (ppu.nat.pal_phase % 5u)) + 1 : (d - 1) * 4 + (4u - (hw.align & 3u)) + 1;
        if (t == ppu_native_deadline)
            return 4;
    }
    return 3;
}

// ---------------------------------------------------------------------------------------------
// Register port while native
// ---------------------------------------------------------------------------------------------

uint8_t ppu_native_read(uint16_t addr)
{
    ppu_native_block &n = ppu.nat;
    pn_hr_reads++;
    const uint64_t t = access_time();
    catch_up(t);
    // The data port while rendering shares the bus with the line's fetches, and an OAM read
    // while rendering sees the evaluation's latch: the reference unit takes the rest of the frame.
    const unsigned reg = addr & 7;
    if ((reg == 7 && eval_on() && pn_lands_on_rendering_line(n.dot_counter, n.dot_counter + 4)) ||
        (reg == 4 && (eval_on() || ppu.show_bg || ppu.show_spr) &&
         pn_lands_on_rendering_line(n.dot_counter, n.dot_counter + 3))) {
        if (pn_hand_back(false))
            return reference_ppu_read(addr);
    }
    io_decay();
    uint8_t result;
    switch (reg) {
    case 2: {
        const uint64_t d = pn_dot_of_time(t);
        if (!ppu.vblank && !n.vblank_done && d == pn_vblank_dot(n.frame_base))
            n.vblank_suppressed = 1;
        const uint8_t vb = ppu.vblank;
        ppu.vblank = 0;
        hw_clock_run_ticks(7);
        const uint64_t t2 = hw_isolated ? t : access_time();
        catch_up(t2);
        // The sprite flags as the reference unit shows them: the hit flag half a dot after the
        // half-dot that sets it, the overflow flag one dot after the evaluation dot that sets it.
        const uint64_t d2 = pn_dot_of_time(t2);
        const bool s0 = n.s0hit_time < d2;
        const bool ov = n.overflow_time < d2;
        result = (uint8_t)(vb << 7 | s0 << 6 | ov << 5 | (ppu.io_bus & 0x1F));
        ppu.addr_latch = 0;
        ppu.io_bus = result;
        io_refresh(0xE0);
        pn_log_write();
        break;
    }
    case 4: {
        hw_clock_run_ticks(7);
        catch_up(access_time());
        const unsigned line = current_line(), dot = current_dot();
        uint8_t latch;
        if ((ppu.show_bg || ppu.show_spr) && line < 240 && pn_oam_latch(&latch)) {
            result = latch;
        } else if (ppu_oam_refresh_line(line)) {
            pn_hr_oam_read_approx++;
            result = ppu.oam[ppu.oam_addr];
        } else if ((ppu.show_bg || ppu.show_spr) && line < 240) {
            pn_hr_oam_read_approx++;
            if (dot >= 1 && dot <= 64) {
                result = 0xFF;
            } else if (dot >= 257 && dot <= 320) {
                const unsigned k = dot - 257, slot = k / 8, b = (k & 7) < 4 ? (k & 7) : 3;
                result = ppu.oam2[(slot * 4 + b) & 31];
            } else if (dot >= 321) {
                result = ppu.oam2[0];
            } else {
                result = ppu.oam[ppu.oam_addr];
            }
        } else {
            result = ppu.oam[ppu.oam_addr];
        }
        ppu.io_bus = result;
        io_refresh(0xFF);
        break;
    }
    case 7: {
        hw_cart_ppu_data_read();
        const uint16_t a = ppu.v & 0x3FFF;
        // A read on the CPU cycle after another one (a page-crossing dummy read, DMA halt and
        // alignment reads) comes before the reference unit's access sequencer has refilled the
        // buffer for the first: it returns the buffer as the first read found it. Both still
        // refill and advance the address, the second from the address the first left.
        const bool follows = !hw_isolated && pn.data_read_cycle != PN_NONE && hw.cycles == pn.data_read_cycle + 1;
        const uint8_t before = ppu.read_buffer;
        if (a >= 0x3F00) {
            const uint8_t entry = ppu.palette[ppu_palette_index(a)];
            result = (uint8_t)((ppu.io_bus & 0xC0) | (entry & (ppu.greyscale ? 0x30 : 0x3F)));
            ppu.read_buffer = ppu_nt_read((uint16_t)(0x2000 | (a & 0x0FFF)));
        } else {
            result = follows ? pn.data_read_before : ppu.read_buffer;
            if (a >= 0x2000) {
                ppu.read_buffer = ppu_nt_read(a);
            } else {
                ppu.read_buffer = ppu_pattern_read(a);
                if (pn.chr_latch)
                    hw_cart_ppu_rd(0);
            }
        }
        if (!hw_isolated) {
            pn.data_read_cycle = hw.cycles;
            pn.data_read_before = before;
        }
        ppu.io_bus = result;
        io_refresh(0xFF);
        hw_clock_run_ticks(7);
        catch_up(access_time());
        const uint16_t old = ppu.v;
        pn_data_increment();
        pn_data_bus(old);
        pn_log_write();
        break;
    }
    default:
        result = ppu.io_bus;
        break;
    }
    return result;
}

namespace {

// Whether dot counter d lies on a line of vertical blank (240-260) of the current frame.
bool blank_line_dot(uint64_t d)
{
    const ppu_native_block &n = ppu.nat;
    if (d <= n.frame_base)
        return false;
    const uint64_t pos = d - n.frame_base;
    if (pos > pn_frame_length())
        return false;
    const unsigned line = pn_logical_line((unsigned)((pos - 1) / 341));
    return line >= 240 && line <= 260;
}

// A store of a sprite DMA, other than its first and last, while the picture unit does not render
// (rendering off, or vertical blank from the last dot caught up to the store's dot) and has no
// register effect still to land (NTSC): nothing reads OAM over those dots, and the halted CPU
// cannot switch rendering on. The store goes straight to OAM without catching the unit up; the
// first store caught it up and the last one catches it up again, so the open-bus refresh and the
// port's log take the last store's time as before.
bool quiet_dma_store(uint8_t value)
{
    const ppu_native_block &n = ppu.nat;
    if (!apu.oam_dma || apu.oam_dma_index == 0 || apu.oam_dma_index == 255 || hw_isolated || ppu_pal())
        return false;
    if (n.pending_2001_time != PN_NONE || n.pending_emph_time != PN_NONE || n.pending_2005_time != PN_NONE ||
        n.pending_2006_time != PN_NONE || n.pending_eval_time != PN_NONE)
        return false;
    if ((eval_on() || shown_now()) && !(blank_line_dot(n.dot_counter) && blank_line_dot(pn_dot_of_time(access_time()))))
        return false;
    ppu.io_bus = value;
    ppu.oam[ppu.oam_addr] = (ppu.oam_addr & 3) == 2 ? (uint8_t)(value & 0xE3) : value;
    ppu.oam_addr++;
    pn.valid = 0;
    if (ppu.sprite16)
        pn.pred_valid = 0;
    return true;
}

} // namespace

void ppu_native_write(uint16_t addr, uint8_t value, ppu_write_hook_fn hook)
{
    static const uint8_t mask_delay[4] = {2, 2, 3, 2};
    ppu_native_block &n = ppu.nat;
    pn_hr_writes++;
    const unsigned reg = addr & 7;
    if (reg == 4 && quiet_dma_store(value))
        return;
    const uint64_t t = access_time();
    const bool align2 = !ppu_pal() && (hw.align & 3) == 2;
    if (reg != 0)
        catch_up(t);
    // Rendering switched on or off on a line that renders, and the data port written while
    // rendering: the reference unit takes the rest of the frame from this dot.
    if (reg == 1) {
        const bool after = (value & 0x18) != 0;
        const bool before = n.pending_2001_time != PN_NONE ? (n.pending_values[0] & 0x18) != 0 : shown_now();
        if ((after != before || after != eval_on()) && pn_lands_on_rendering_line(n.dot_counter, n.dot_counter + 3) &&
            pn_hand_back(after)) {
            reference_ppu_write(addr, value);
            return;
        }
    } else if (reg == 7 && eval_on() && pn_lands_on_rendering_line(n.dot_counter, n.dot_counter + 4) &&
               pn_hand_back(false)) {
        reference_ppu_write(addr, value);
        return;
    }
    switch (reg) {
    case 0: {
        catch_up(t >= 4 ? t - 4 : 0);
        ppu.t = (uint16_t)((ppu.t & ~0x0C00) | (hw.data_bus & 3) << 10);
        pn_log_write();
        catch_up(t >= 2 ? t - 2 : 0);
        ppu.t = (uint16_t)((ppu.t & ~0x0C00) | (value & 3) << 10);
        pn_log_write();
        catch_up(t);
        hw_clock_run_ticks(2);
        catch_up(access_time());
        ppu.io_bus = value;
        io_refresh(0xFF);
        n.w2000_time = n.dot_counter;
        n.old_bg_table = ppu.bg_table;
        pn.old_sprite16 = ppu.sprite16;
        pn.old_sprite_table = ppu.sprite_table;
        const uint8_t sprite_table = (value >> 3) & 1, sprite16 = (value >> 5) & 1, bg_table = (value >> 4) & 1;
        const bool changed = sprite_table != ppu.sprite_table || sprite16 != ppu.sprite16 || bg_table != ppu.bg_table;
        if (sprite16 != ppu.sprite16 && !heights_agree())
            pn_hr_oam_read_approx++;
        ppu.nmi_enable = (value >> 7) & 1;
        ppu.inc32 = (value >> 2) & 1;
        ppu.sprite16 = sprite16;
        ppu.sprite_table = sprite_table;
        ppu.bg_table = bg_table;
        ppu.t = (uint16_t)((ppu.t & ~0x0C00) | (value & 3) << 10);
        if (changed)
            pn.pred_valid = 0;
        break;
    }
    case 1: {
        ppu.io_bus = value;
        io_refresh(0xFF);
        const uint64_t now = n.dot_counter;
        const unsigned d = ppu_pal() ? 2u : mask_delay[hw.align & 3];
        pn_mask_write(value);
        // Switching rendering off on a rendering line disturbs the next sprite evaluation and
        // copies an OAM row when rendering comes back; neither is modelled here: counted.
        const unsigned line = current_line();
        if ((ppu.show_bg || ppu.show_spr) && !(value & 0x18) && (line < 240 || line == ppu_pre_line()))
            pn_hr_oam_read_approx++;
        ppu.w2001_value = value;
        n.pending_2001_time = now + d - 1;
        n.pending_eval_time = now + d;
        n.pending_emph_time = now + 1;
        n.pending_values[0] = n.pending_values[1] = value;
        n.eval_value = value;
        // Red and green emphasis follow the written value at once; at alignments 0 and 3 the
        // greyscale and blue bits take the CPU data bus value first.
        const unsigned align = hw.align & 3;
        if (align == 0 || align == 3) {
            ppu.greyscale = hw.data_bus & 1;
            ppu.emphasis = (uint8_t)((ppu.emphasis & 3) | ((hw.data_bus >> 7) & 1) << 2);
        }
        ppu.emphasis = (uint8_t)((ppu.emphasis & 4) | ((value >> 5) & 3));
        break;
    }
    case 2:
        ppu.io_bus = value;
        io_refresh(0xFF);
        break;
    case 3:
        ppu.io_bus = value;
        io_refresh(0xFF);
        pn_oam_port_write(3, value);
        break;
    case 4: {
        ppu.io_bus = value;
        io_refresh(0xFF);
        const unsigned line = current_line();
        const bool busy = (eval_on() && (line < 240 || line == ppu_pre_line())) || ppu_oam_refresh_line(line);
        if (busy) {
            pn_oam_port_write(4, value);
        } else {
            ppu.oam[ppu.oam_addr] = (ppu.oam_addr & 3) == 2 ? (uint8_t)(value & 0xE3) : value;
            ppu.oam_addr++;
            pn_log_oam_port(3, ppu.oam_addr);
            pn.valid = 0;
            if (ppu.sprite16)
                pn.pred_valid = 0;
        }
        break;
    }
    case 5:
        ppu.io_bus = value;
        io_refresh(0xFF);
        ppu.w2005_value = value;
        n.pending_2005_time = n.dot_counter + (align2 ? 2u : 1u) - 1;
        n.pending_values[2] = value;
        n.second_2005 = ppu.addr_latch;
        ppu.addr_latch ^= 1;
        break;
    case 6:
        ppu.io_bus = value;
        io_refresh(0xFF);
        if (!ppu.addr_latch) {
            ppu.t = (uint16_t)((ppu.t & 0x00FF) | (value & 0x3F) << 8);
        } else {
            ppu.t = (uint16_t)((ppu.t & 0x7F00) | value);
            if (hook && !hw_isolated)
                hook(6, (uint16_t)(ppu.t & 0x3FFF), value, ppu.inc32 ? 32 : 1);
            ppu.t &= 0x7FFF;
            ppu.w2006_value = ppu.t;
            ppu.w2006_old_v = ppu.v;
            n.pending_2006_time = n.dot_counter + (align2 ? 5u : 4u) - 1;
            n.pending_values[3] = ppu.t;
        }
        ppu.addr_latch ^= 1;
        break;
    case 7: {
        ppu.io_bus = value;
        io_refresh(0xFF);
        if (hook && !hw_isolated)
            hook(7, (uint16_t)(ppu.v & 0x3FFF), value, ppu.inc32 ? 32 : 1);
        ppu.write_data = value;
        hw_clock_run_ticks(7);
        catch_up(access_time());
        const uint16_t a = ppu.v & 0x3FFF;
        if (a >= 0x3F00) {
            const unsigned i = ppu_palette_index(a);
            pn.pal_write_index = (uint8_t)i;
            pn.pal_old_value = ppu.palette[i];
            pn.pal_write_dot = n.dot_counter + 3;
            ppu.palette[i] = value & 0x3F;
        } else if (a < 0x2000)
            ppu_pattern_write(a, value);
        else
            ppu_mem_write(a, value);
        const uint16_t old = ppu.v;
        pn_data_increment();
        pn_data_bus(old);
        break;
    }
    }
    if (reg != 3 && reg != 4) // the OAM port logs its own effect (OAM DMA writes every byte here)
        pn_log_write();
    ppu_native_deadline = 0;
    hw_clock_recheck();
}

const char *rez_ppu_implementation(void) { return "NATIVE"; }
