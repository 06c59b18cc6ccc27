// Native span renderer: handing the picture back to the reference unit inside a frame.
//
// Where the span renderer would have to approximate (rendering switched on or off on a line
// that renders, the data port used while rendering, an OAM read during rendering), the
// reference unit takes the rest of the frame from that dot on, and the native renderer takes
// over again at the next start of vertical blank (ppu_native_take_over), where both agree.
//
// The reference unit's internal state (background and sprite shift registers and counters,
// fetch latches, secondary OAM and the evaluation, the external bus and the colour pipeline) is
// not kept while native. It is rebuilt exactly by letting the reference unit itself run again,
// without outputs, over the dots since the first dot of the line before: from the registers as
// that dot found them (a mark the renderer leaves at the start of every line that can begin such
// a window) and the register effects logged since, each at its dot. Everything a program can
// read (registers, flags, memories, the open bus) stays as the native renderer left it.
#include "hw/ppu/hw_ppu_span.h"

#include <stddef.h>
#include <string.h>

uint64_t pn_hr_handovers;
uint64_t pn_handover_mismatches;

namespace {

// The registers a replay starts from or takes at a logged dot: two stretches of the record
// copied whole (odd_frame to w2001_value, w2006_value to vblank) and the OAM address, so that
// the mark made at every line costs two small copies.
constexpr size_t LO = offsetof(ppu_state, odd_frame), LO_END = offsetof(ppu_state, w2001_delay);
constexpr size_t MID = offsetof(ppu_state, w2006_value), MID_END = offsetof(ppu_state, s0hit);
static_assert(offsetof(ppu_state, w2001_value) < LO_END && offsetof(ppu_state, vblank) < MID_END &&
                  offsetof(ppu_state, v) >= MID && offsetof(ppu_state, fine_x) < MID_END,
              "the stretches hold the registers");
struct regs {
    uint8_t lo[LO_END - LO];
    uint8_t mid[MID_END - MID];
    uint8_t oam_addr;
};

void regs_take(regs &r)
{
    const uint8_t *p = (const uint8_t *)&ppu;
    memcpy(r.lo, p + LO, sizeof r.lo);
    memcpy(r.mid, p + MID, sizeof r.mid);
    r.oam_addr = ppu.oam_addr;
}

// A field of the record as the registers hold it.
template <class T>
T reg_of(const regs &r, size_t offset)
{
    T value;
    if (offset >= MID)
        memcpy(&value, r.mid + (offset - MID), sizeof value);
    else
        memcpy(&value, r.lo + (offset - LO), sizeof value);
    return value;
}
#define REG(r, field) reg_of<decltype(ppu.field)>(r, offsetof(ppu_state, field))

// The registers a write changes at once (a logged write): not the frame position or flags, and
// not the OAM address, which the evaluation moves on its own (its writes are events of their own).
void regs_put_written(const regs &r)
{
    ppu.v = REG(r, v);
    ppu.t = REG(r, t);
    ppu.w2006_value = REG(r, w2006_value);
    ppu.w2006_old_v = REG(r, w2006_old_v);
    ppu.fine_x = REG(r, fine_x);
    ppu.addr_latch = REG(r, addr_latch);
    ppu.nmi_enable = REG(r, nmi_enable);
    ppu.inc32 = REG(r, inc32);
    ppu.sprite16 = REG(r, sprite16);
    ppu.sprite_table = REG(r, sprite_table);
    ppu.bg_table = REG(r, bg_table);
    ppu.greyscale = REG(r, greyscale);
    ppu.emphasis = REG(r, emphasis);
    ppu.show_bg8 = REG(r, show_bg8);
    ppu.show_spr8 = REG(r, show_spr8);
    ppu.show_bg = REG(r, show_bg);
    ppu.show_spr = REG(r, show_spr);
    ppu.instant_bg = REG(r, instant_bg);
    ppu.instant_spr = REG(r, instant_spr);
    ppu.w2001_value = REG(r, w2001_value);
}

// The first dot of a line: the registers and the sprite flag times as it found them.
struct line_mark {
    uint64_t counter = PN_NONE; // dot counter of that dot
    uint64_t s0hit_time = PN_NONE, overflow_time = PN_NONE;
    uint64_t cart_write = 0; // cart_writes when the mark was made
    regs r{};
};

// Visible lines 0-239, and 240 for the line before the pre-render line.
line_mark marks[241];

// One register effect while native: a write's immediate effect (the registers after it), or a
// delayed effect landing (the reference unit lands it itself, from the same value).
enum event_kind : uint8_t { EV_WRITE, EV_2001, EV_EMPHASIS, EV_2005, EV_2006, EV_OAM_ADDR, EV_OAM_BUMP };
struct event {
    uint64_t dot;
    event_kind kind;
    uint8_t flag;   // EV_2005: the landing write was the second of a pair
    uint16_t value; // the landing value
    uint16_t old_v; // EV_2006: v when the pair was written
    regs r;         // EV_WRITE
};

#define LOG_SIZE 256u
event events[LOG_SIZE];
uint64_t event_count; // events logged since power-on (the ring keeps the last LOG_SIZE)
uint64_t event_floor; // events before this one belong to a time before the last power-on or load

// Cartridge writes seen while native: one in a replay window may have changed the pattern
// banks the replay reads with the banks of now.
uint64_t cart_writes;

// Whether rendering was on before the last $2001 write (the reference unit keeps it for the OAM
// row copy).
bool mask_was_rendering;
bool mask_written; // by the native renderer since the reference unit last ran

event &next_event(void)
{
    event &e = events[event_count % LOG_SIZE];
    event_count++;
    e.dot = ppu.nat.dot_counter;
    return e;
}

// The line of the dot the renderer processes at counter value `c` (0 for a dot past the frame).
unsigned line_of_counter(uint64_t c)
{
    const uint64_t pos = c - ppu.nat.frame_base;
    if (c < ppu.nat.frame_base || pos >= pn_frame_length())
        return 0;
    return pn_logical_line((unsigned)(pos / 341));
}

bool rendering_line(unsigned line) { return line < 240 || line == ppu_pre_line(); }

} // namespace

void pn_hand_back_reset(void)
{
    for (line_mark &m : marks)
        m.counter = PN_NONE;
    event_floor = event_count;
    mask_written = false;
}

void pn_mark_line(unsigned line, uint64_t counter)
{
    line_mark &m = marks[line < 240 ? line : 240];
    m.counter = counter;
    m.s0hit_time = ppu.nat.s0hit_time;
    m.overflow_time = ppu.nat.overflow_time;
    m.cart_write = cart_writes;
    regs_take(m.r);
}

void pn_log_write(void)
{
    event &e = next_event();
    e.kind = EV_WRITE;
    regs_take(e.r);
}

void pn_log_landing(unsigned kind, uint16_t value, uint8_t flag)
{
    event &e = next_event();
    e.kind = kind == 0 ? EV_2001 : kind == 1 ? EV_EMPHASIS : kind == 2 ? EV_2005 : EV_2006;
    e.value = value;
    e.flag = flag;
    if (kind == 3)
        e.old_v = ppu.w2006_old_v;
}

void pn_log_cart_write(void) { cart_writes++; }

void pn_log_oam_port(unsigned reg, uint8_t value)
{
    // Consecutive address settings (an OAM DMA's 256 stores) keep only the last one: rendering
    // is off or busy elsewhere while they run, and the ring keeps room for the window's events.
    if (reg == 3 && event_count > event_floor && events[(event_count - 1) % LOG_SIZE].kind == EV_OAM_ADDR) {
        event &last = events[(event_count - 1) % LOG_SIZE];
        last.dot = ppu.nat.dot_counter;
        last.value = value;
        return;
    }
    event &e = next_event();
    e.kind = reg == 3 ? EV_OAM_ADDR : EV_OAM_BUMP;
    e.value = value;
}

void pn_log_mask_write(bool was_rendering)
{
    mask_was_rendering = was_rendering;
    mask_written = true;
}

bool pn_lands_on_rendering_line(uint64_t first, uint64_t last)
{
    for (uint64_t c = first; c <= last; c++)
        if (rendering_line(line_of_counter(c)))
            return true;
    return false;
}

int pn_hand_back(bool switching_on)
{
    ppu_native_block &n = ppu.nat;
    if (!ppu_native_on || ppu_pal() || hw_isolated || !pn.chr_direct || pn.chr_latch || ppu_board_follows_rd() ||
        hw_extra_timing.active)
        return 0;
    const uint64_t now = n.dot_counter;
    const uint64_t pos = now - n.frame_base;
    // The line of the next dot; the window starts at the first dot of the line before it (the
    // line before the pre-render line for the pre-render line and line 0).
    const unsigned next = pos >= pn_frame_length() ? 0u : pn_logical_line((unsigned)(pos / 341));
    unsigned from;
    if (next >= 1 && next <= 239)
        from = next - 1;
    else if (next == 0 || next == ppu_pre_line() || next == ppu_pre_line() - 1)
        from = 240;
    else
        return 0;
    const line_mark &m = marks[from];
    const uint64_t w = m.counter;
    if (w == PN_NONE || w > now || now - w >= 3 * 341u)
        return 0;
    // Every event from the window's first dot on must still be in the ring.
    const uint64_t ring = event_count > LOG_SIZE ? event_count - LOG_SIZE : 0;
    const uint64_t oldest = ring > event_floor ? ring : event_floor;
    uint64_t first = event_count;
    while (first > oldest && events[(first - 1) % LOG_SIZE].dot >= w)
        first--;
    if (first == oldest && oldest == ring && ring > event_floor)
        return 0;
    // Rendering off since before the window and switched on now: the shift registers, the
    // sprite slots and secondary OAM hold what the last rendered dot of an earlier frame left,
    // which neither unit has kept; the native renderer goes on with its own approximation of
    // them. A board write inside the window may have changed the pattern banks the replay
    // reads: the rest of the frame is still the reference unit's, the replay counted as an
    // approximation.
    if (switching_on && !(REG(m.r, eval_bg) || REG(m.r, eval_spr)))
        return 0;
    if (m.cart_write != cart_writes)
        pn_hr_pipe_approx++;

    static ppu_state kept;
    kept = ppu;
    const uint8_t frame_done = hw_frame_done, observe_hit = hw_observe_hit, frame_end_hit = hw_frame_end_hit;
    const hw_extra_timing_state extra = hw_extra_timing;

    // The reference unit as the last dot before the window left it.
    const unsigned line = from < 240 ? from : ppu_pre_line() - 1;
    regs_put_written(m.r);
    ppu.oam_addr = m.r.oam_addr;
    ppu.eval_bg = REG(m.r, eval_bg);
    ppu.eval_spr = REG(m.r, eval_spr);
    ppu.odd_frame = REG(m.r, odd_frame);
    ppu.skipped_dot = REG(m.r, skipped_dot);
    ppu.vblank = REG(m.r, vblank);
    ppu.scanline = (uint16_t)(line == 0 ? ppu_pre_line() : line - 1);
    ppu.dot = 340;
    ppu.s0hit = ppu.s0hit_late = w >= m.s0hit_time;
    ppu.can_s0hit = m.s0hit_time == PN_NONE;
    ppu.s0hit_pending1 = ppu.s0hit_pending2 = 0;
    ppu.overflow = ppu.overflow_late = w >= m.overflow_time;
    ppu.w2001_delay = ppu.w2001_emph_delay = ppu.w2001_oam_delay = ppu.w2005_delay = ppu.w2006_delay = 0;
    ppu.w2001_was_rendering = 0;
    ppu.copy_v = 0;
    ppu.commit = 0;
    static const uint8_t rest[5] = {0, 1, 0, 1, 0};
    memcpy(ppu.rl, rest, 5);
    memcpy(ppu.wl, rest, 5);
    ppu.rd_sr = ppu.wr_sr = ppu.pd_rb = ppu.rd_ale = ppu.wr_ale = ppu.db_par = ppu.tstep_latch = 0;
    ppu.ale = ppu.rd = ppu.wr = 0;
    ppu.vset = 0;
    ppu.vset_latch1 = 1;
    ppu.vset_latch2 = 0;
    ppu.vblank_pending = 0;
    ppu.read2002 = 0;
    ppu.oam2_reset = 0;
    ppu.oam2_addr = 0;
    ppu.oam2_full = 0;
    ppu.oamc_disabled = ppu.oamc_disabled_now = ppu.oamc_pending = ppu.oamc_reenabled = 0;
    ppu.oamc_index = 0;
    ppu.palc_disabled = ppu.palc_v_left = 0;
    ppu.render_count = ppu_shown_any() ? 5 : 0;
    ppu.blnk_latch = ppu_eval_any() ? 0 : 1;
    ppu.pal_enable = 0;

    // The replay: dots from the window's first up to now, each event at its dot, and the
    // half-dot after the last dot only when the machine has reached it.
    ppu_ref_replaying = 1;
    ppu_ref_dot_kind = PPU_KIND_UNCLASSIFIED;
    const bool last_half = pn_time_of_dot(now - 1) + 1 < (hw.cycles + 1) * 12 + hw.tick;
    uint64_t e = first;
    for (uint64_t c = w; c < now; c++) {
        for (; e < event_count && events[e % LOG_SIZE].dot <= c; e++) {
            const event &ev = events[e % LOG_SIZE];
            switch (ev.kind) {
            case EV_WRITE:
                regs_put_written(ev.r);
                break;
            case EV_2001:
                ppu.w2001_value = (uint8_t)ev.value;
                ppu.w2001_delay = 1;
                break;
            case EV_EMPHASIS:
                ppu.w2001_value = (uint8_t)ev.value;
                ppu.w2001_emph_delay = 1;
                break;
            case EV_2005:
                ppu.w2005_value = (uint8_t)ev.value;
                ppu.addr_latch = ev.flag;
                ppu.w2005_delay = 1;
                break;
            case EV_2006:
                ppu.w2006_value = ev.value;
                ppu.w2006_old_v = ev.old_v;
                ppu.w2006_delay = 1;
                break;
            case EV_OAM_ADDR:
                ppu.oam_addr = (uint8_t)ev.value;
                break;
            case EV_OAM_BUMP:
                ppu.oam_addr = (uint8_t)((ppu.oam_addr + 4) & 0xFC);
                break;
            }
            ppu_ref_dot_kind = PPU_KIND_UNCLASSIFIED;
        }
        reference_ppu_dot();
        if (c + 1 < now || last_half)
            reference_ppu_half_dot();
    }
    ppu_ref_replaying = 0;
    hw_frame_done = frame_done;
    hw_observe_hit = observe_hit;
    hw_frame_end_hit = frame_end_hit;
    hw_extra_timing = extra;

    // What the native renderer keeps is what a program has seen: it stays.
    if (ppu.v != kept.v || ppu.scanline != kept.scanline || ppu.dot != kept.dot || ppu.s0hit != kept.s0hit ||
        ppu.overflow != kept.overflow)
        pn_handover_mismatches++;
    ppu.v = kept.v;
    ppu.t = kept.t;
    ppu.w2006_value = kept.w2006_value;
    ppu.w2006_old_v = kept.w2006_old_v;
    ppu.fine_x = kept.fine_x;
    ppu.addr_latch = kept.addr_latch;
    ppu.nmi_enable = kept.nmi_enable;
    ppu.inc32 = kept.inc32;
    ppu.sprite16 = kept.sprite16;
    ppu.sprite_table = kept.sprite_table;
    ppu.bg_table = kept.bg_table;
    ppu.greyscale = kept.greyscale;
    ppu.emphasis = kept.emphasis;
    ppu.show_bg8 = kept.show_bg8;
    ppu.show_spr8 = kept.show_spr8;
    ppu.show_bg = kept.show_bg;
    ppu.show_spr = kept.show_spr;
    ppu.instant_bg = kept.instant_bg;
    ppu.instant_spr = kept.instant_spr;
    ppu.w2001_value = kept.w2001_value;
    ppu.w2005_value = kept.w2005_value;
    ppu.write_data = kept.write_data;
    ppu.vblank = kept.vblank;
    ppu.read_buffer = kept.read_buffer;
    ppu.io_bus = kept.io_bus;
    memcpy(ppu.io_decay_deadline, kept.io_decay_deadline, sizeof ppu.io_decay_deadline);
    memcpy(ppu.oam, kept.oam, sizeof ppu.oam);
    memcpy(ppu.palette, kept.palette, sizeof ppu.palette);
    memcpy(ppu.nametable, kept.nametable, sizeof ppu.nametable);
    ppu.nat = kept.nat;

    // Register effects still under way land at the same dots on the reference unit.
    ppu.w2001_delay = ppu.w2001_emph_delay = ppu.w2001_oam_delay = ppu.w2005_delay = ppu.w2006_delay = 0;
    if (n.pending_2001_time != PN_NONE && n.pending_2001_time >= now) {
        ppu.w2001_delay = (uint8_t)(n.pending_2001_time - now + 1);
        ppu.w2001_value = (uint8_t)n.pending_values[0];
    }
    if (n.pending_emph_time != PN_NONE && n.pending_emph_time >= now) {
        ppu.w2001_emph_delay = (uint8_t)(n.pending_emph_time - now + 1);
        ppu.w2001_value = (uint8_t)n.pending_values[1];
    }
    if (n.pending_2005_time != PN_NONE && n.pending_2005_time >= now) {
        ppu.w2005_delay = (uint8_t)(n.pending_2005_time - now + 1);
        ppu.w2005_value = (uint8_t)n.pending_values[2];
        ppu.addr_latch = n.second_2005; // the reference unit flips the toggle when it lands
    }
    if (n.pending_2006_time != PN_NONE && n.pending_2006_time >= now) {
        ppu.w2006_delay = (uint8_t)(n.pending_2006_time - now + 1);
        ppu.w2006_value = n.pending_values[3];
    }
    n.pending_2001_time = n.pending_emph_time = n.pending_2005_time = n.pending_2006_time = n.pending_eval_time =
        PN_NONE;

    // The open bus decays on the reference unit's clock again, from the dot counter's.
    for (unsigned b = 0; b < 8; b++)
        if (((ppu.io_bus >> b) & 1) && ppu.io_decay_deadline[b] <= now)
            ppu.io_bus &= (uint8_t) ~(1u << b);
    ppu.io_decay_clock = now;
    ppu_io_refresh(0);

    ppu_ref_dot_kind = PPU_KIND_UNCLASSIFIED;
    ppu.w2001_was_rendering = mask_written ? mask_was_rendering : kept.w2001_was_rendering;
    mask_written = false;
    ppu_native_on = 0;
    n.native_active = 0;
    ppu_native_deadline = PN_NONE;
    hw_clock_recheck();
    pn_hr_handovers++;
    return 1;
}
