// Sprite evaluation dot by dot (clear, evaluation with the flawed overflow search, pattern
// fetches) and the OAM row copy after rendering is switched off and on, as inline steps: the
// reference unit's render paths run them in place with the line kind known (hw/ppu/reference.cpp,
// hw/ppu/reference_fast.cpp); ppu_sprite_evaluation (hw/ppu/sprites.cpp) is the general entry.
// Shared internals of the picture unit's files, like hw/ppu/hw_ppu_internal.h.
#pragma once

#include "hw/ppu/hw_ppu_internal.h"

#include <string.h>

namespace ppu_sprite_eval {

[[gnu::always_inline]] inline unsigned sprite_height(void) { return ppu.sprite16 ? 16u : 8u; }

// The scanline as the evaluation compares it (low 8 bits, except on PAL refresh lines).
[[gnu::always_inline]] inline unsigned eval_line(void)
{
    return ppu_oam_refresh_line(ppu.scanline) ? ppu.scanline : (ppu.scanline & 0xFFu);
}

[[gnu::always_inline]] inline bool in_range(uint8_t y) { return (uint16_t)(eval_line() - y) < sprite_height(); }

[[gnu::always_inline]] inline void oam2_increment(void)
{
    if (ppu.oam2_full)
        return;
    ppu.oam2_addr = (uint8_t)((ppu.oam2_addr + 1) & 31);
    if (ppu.oam2_addr == 0)
        ppu.oam2_full = 1;
}

[[gnu::always_inline]] inline void arm(void)
{
    if (!ppu.oamc_disabled)
        return;
    ppu.oamc_pending = 1;
    ppu.oamc_disabled = 0;
    ppu.oamc_index = ppu.oam2_addr;
}

[[gnu::always_inline]] inline bool rendering_instant(void) { return ppu_instant_any(); }

inline uint8_t reverse_bits(uint8_t b)
{
    b = (uint8_t)((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = (uint8_t)((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return (uint8_t)((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// OAM row copy when rendering comes back after a switch-off during evaluation.
[[gnu::always_inline]] inline void reenable_corruption(void)
{
    if (!ppu.oamc_pending || !rendering_instant())
        return;
    ppu.oamc_pending = 0;
    if (!ppu.oamc_reenabled) {
        const unsigned row = ppu.oamc_index >= 32 ? 0 : ppu.oamc_index;
        memmove(&ppu.oam[row * 8], &ppu.oam[0], 8);
        ppu.oam2[row] = ppu.oam2[0];
    }
    ppu.oamc_reenabled = 0;
}

// An 8-bit add on the OAM address; returns whether it carried past 255.
[[gnu::always_inline]] inline bool oam_add(unsigned &a, unsigned step)
{
    a += step;
    const bool carry = a > 255;
    a &= 0xFF;
    return carry;
}

[[gnu::always_inline]] inline void clear_phase(unsigned dot, bool pre, bool enabled)
{
    if (!enabled) {
        if (dot != 0 && !(dot & 1))
            arm();
        // A switch-off inside the clear phase keeps the clear's secondary address as its row:
        // the evaluation that follows with rendering off takes no step for it.
        if (dot == 64)
            ppu.oamc_disabled_now = 0;
        return;
    }
    if (dot & 1) {
        ppu.oam_buffer_in = pre ? ppu.oam2[ppu.oam2_addr & 31] : 0xFF;
        if (dot == 1) {
            ppu.oam2_addr = 0;
            ppu.eval_tick = 0;
            ppu.eval_wrapped = 0;
        }
        arm();
        return;
    }
    if (dot == 0) {
        oam2_increment();
        return;
    }
    if (!pre)
        ppu.oam2[ppu.oam2_addr & 31] = ppu.oam_buffer;
    if (ppu.oamc_disabled) {
        arm();
        if (ppu.oam2_full)
            return;
    }
    oam2_increment();
    if (dot == 64 && ppu.oamc_disabled_now) {
        // A switch-off inside the clear phase, with rendering back by its end, leaves a pending
        // row copy but does not step the OAM address when the evaluation starts.
        ppu.oamc_pending = 1;
        ppu.oamc_disabled = 0;
        ppu.oamc_disabled_now = 0;
    }
}

// Y test of the evaluation (byte b as a Y coordinate) for the full or the copying case.
[[gnu::always_inline]] inline bool y_test(unsigned dot, unsigned &a, uint8_t b, bool full)
{
    ppu.sprite_row = (uint16_t)(eval_line() - b);
    if (ppu.eval_nine) {
        if (dot == 66)
            ppu.next_has_s0 = 0;
        const bool carry = oam_add(a, 4);
        a &= 0xFC;
        return carry;
    }
    if (in_range(b)) {
        if (full) {
            ppu.eval_nine = 1;
            ppu.overflow = 1;
        } else {
            oam2_increment();
            if (dot == 66)
                ppu.next_has_s0 = 1;
        }
        ppu.eval_tick = 1;
        return oam_add(a, 1);
    }
    if (dot == 66)
        ppu.next_has_s0 = 0;
    if (full)
        return oam_add(a, (a & 3) != 3 ? 5 : 1);
    const bool carry = oam_add(a, 4);
    a &= 0xFC;
    return carry;
}

[[gnu::always_inline]] inline void evaluation_even_normal(unsigned dot)
{
    const uint8_t b = ppu.oam_buffer;
    unsigned a = ppu.oam_addr;
    const unsigned s = ppu.oam2_addr & 31;
    bool wrap = false;
    uint8_t byte;
    if (ppu.eval_wrapped) {
        oam_add(a, 4);
        a &= 0xFC;
        byte = ppu.oam2[s];
    } else if (ppu.oam2_full) {
        byte = ppu.oam2[s];
        if (ppu.eval_tick == 0) {
            wrap = y_test(dot, a, b, true);
        } else if (ppu.eval_tick == 3) {
            ppu.eval_tick = 0;
            if (in_range(b)) {
                wrap = oam_add(a, 4);
            } else {
                wrap = oam_add(a, 1);
                a &= 0xFC;
            }
        } else {
            wrap = oam_add(a, 1);
            ppu.eval_tick++;
        }
    } else {
        ppu.oam2[s] = b;
        byte = b;
        if (ppu.eval_tick == 0) {
            wrap = y_test(dot, a, b, false);
        } else if (ppu.eval_tick == 3) {
            wrap = oam_add(a, 1);
            if (!in_range(b))
                a &= 0xFC;
            ppu.eval_tick = 0;
            oam2_increment();
        } else {
            wrap = oam_add(a, 1);
            ppu.eval_tick++;
            oam2_increment();
        }
    }
    ppu.oam_addr = (uint8_t)a;
    ppu.eval_odd_corrupt = 0;
    if (wrap)
        ppu.eval_wrapped = 1;
    ppu.oam_buffer_in = byte;
}

// An even dot after the disabled-rendering step: the address does not move.
inline void evaluation_even_after_corrupt(unsigned dot)
{
    const uint8_t b = ppu.oam_buffer;
    unsigned a = ppu.oam_addr;
    const unsigned s = ppu.oam2_addr & 31;
    uint8_t byte;
    if (ppu.oam2_full) {
        byte = ppu.oam2[s];
        if (ppu.eval_tick == 3 && !in_range(b)) {
            oam_add(a, 1);
            a &= 0xFC;
        }
        if (ppu.eval_tick) {
            ppu.eval_tick = (uint8_t)((ppu.eval_tick + 1) & 3);
        } else if (ppu.eval_nine) {
            y_test(dot, a, b, true);
        } else {
            ppu.sprite_row = (uint16_t)(eval_line() - b);
            if (in_range(b)) {
                ppu.eval_nine = 1;
                ppu.overflow = 1;
                ppu.eval_tick = 1;
                oam_add(a, 1);
            } else if (dot == 66) {
                ppu.next_has_s0 = 0;
            }
        }
    } else {
        ppu.oam2[s] = b;
        byte = b;
        if (ppu.eval_tick) {
            ppu.eval_tick = (uint8_t)((ppu.eval_tick + 1) & 3);
            oam2_increment();
        } else {
            ppu.sprite_row = (uint16_t)(eval_line() - b);
            if (in_range(b)) {
                ppu.eval_tick = 1;
                if (dot == 66)
                    ppu.next_has_s0 = 1;
            }
        }
    }
    ppu.oam_addr = (uint8_t)a;
    ppu.eval_odd_corrupt = 0;
    ppu.oam_buffer_in = byte;
}

[[gnu::always_inline]] inline void evaluation_phase(unsigned dot, bool pre, bool enabled)
{
    const bool refresh = ppu_oam_refresh_line(ppu.scanline);
    if (dot == 65 && enabled) {
        ppu.eval_odd_corrupt = 0;
        ppu.eval_wrapped = 0;
        ppu.eval_nine = 0;
    }
    if (dot & 1) {
        const bool on = rendering_instant();
        if (on || ppu.oamc_disabled_now || refresh)
            ppu.oam_buffer_in = ppu.oam[ppu.oam_addr];
        if (ppu.oamc_disabled_now) {
            ppu.oamc_disabled = 0;
            if (!pre)
                ppu.oam_addr++;
            ppu.eval_odd_corrupt = 1;
        }
        return;
    }
    if (!(rendering_instant() || refresh || ppu.oamc_disabled_now))
        return;
    arm();
    bool normal = false;
    if (pre) {
        ppu.oam_buffer_in = ppu.oam2[ppu.oam2_addr & 31];
        if (ppu.eval_tick)
            ppu.eval_tick = (uint8_t)((ppu.eval_tick + 1) & 3);
        if (dot == 66)
            ppu.next_has_s0 = 0;
        ppu.eval_odd_corrupt = 0;
    } else if (ppu.eval_odd_corrupt) {
        evaluation_even_after_corrupt(dot);
    } else {
        evaluation_even_normal(dot);
        normal = true;
    }
    if (ppu.oamc_disabled_now) {
        ppu.oamc_disabled = 0;
        ppu.oamc_pending = 1;
        if ((ppu.oam2_addr & 3) && !ppu.eval_wrapped && !pre) {
            const unsigned next = (ppu.oam2_addr + 4u) & ~3u;
            if (next >= 32) {
                ppu.oam2_addr = 0;
                ppu.oam2_full = 1;
            } else {
                ppu.oam2_addr = (uint8_t)next;
            }
        }
        ppu.oamc_index = dot == 256 ? (normal ? 1 : 0) : ppu.oam2_addr;
        ppu.oamc_disabled_now = 0;
    }
}

[[gnu::always_inline]] inline void fetch_phase(unsigned dot, bool enabled)
{
    if (ppu_oam_refresh_line(ppu.scanline)) {
        ppu.oam_addr = 0;
        return;
    }
    ppu.cur_has_s0 = ppu.next_has_s0;
    if (!enabled) {
        arm();
        ppu.oam_buffer_in = ppu.oam[ppu.oam_addr];
        return;
    }
    ppu.oam_addr = 0;
    ppu.oam_buffer_in = ppu.oam2[ppu.oam2_addr & 31];
    arm();
    const unsigned slot = ((dot - 257) >> 3) & 7;
    const uint8_t b = ppu.oam_buffer;
    const unsigned height = sprite_height();
    switch ((dot - 1) & 7) {
    case 0:
        ppu_bus_drive(ppu_nt_fetch_addr(ppu.v));
        oam2_increment();
        break;
    case 1:
        ppu.sprite_row = (uint16_t)(eval_line() - b);
        ppu_bus_fetch();
        ppu.commit |= 1;
        oam2_increment();
        break;
    case 2:
        ppu.load_tile = b;
        ppu_bus_drive(ppu_nt_fetch_addr(ppu.v));
        oam2_increment();
        break;
    case 3:
        ppu.spr_attr[slot] = b;
        ppu.load_attr = b;
        ppu_bus_fetch();
        ppu.commit |= 2;
        break;
    case 4:
        ppu.spr_x[slot] = b;
        ppu_bus_drive(ppu_sprite_pattern_addr(ppu.load_tile, ppu.load_attr, ppu.sprite_row));
        break;
    case 5: {
        uint8_t plane = ppu_bus_fetch();
        if (ppu.load_attr & 0x40)
            plane = reverse_bits(plane);
        ppu.spr_lo[slot] = ppu.sprite_row < height ? plane : 0;
        break;
    }
    case 6:
        ppu_bus_drive((uint16_t)(ppu_sprite_pattern_addr(ppu.load_tile, ppu.load_attr, ppu.sprite_row) | 8));
        break;
    case 7: {
        uint8_t plane = ppu_bus_fetch();
        if (ppu.load_attr & 0x40)
            plane = reverse_bits(plane);
        ppu.spr_hi[slot] = ppu.sprite_row < height ? plane : 0;
        oam2_increment();
        break;
    }
    }
}

[[gnu::always_inline]] inline void tail_phase(unsigned dot)
{
    arm();
    if (ppu_eval_any()) {
        ppu.oam_buffer_in = ppu.oam2[ppu.oam2_addr & 31];
    } else {
        ppu.oam_buffer_in = ppu.oam[ppu.oam_addr];
        if (dot == 339)
            memset(ppu.spr_x, 0, sizeof ppu.spr_x);
    }
}

// The evaluation step of a dot on line `pre` (the pre-render line) with `enabled` (evaluation
// enabled, or a PAL refresh line); callers that know the line's kind pass constants.
[[gnu::always_inline]] inline void step(unsigned dot, bool pre, bool enabled)
{
    reenable_corruption();
    if (dot <= 64)
        clear_phase(dot, pre, enabled);
    else if (dot <= 256)
        evaluation_phase(dot, pre, enabled);
    else if (dot <= 320)
        fetch_phase(dot, enabled);
    else
        tail_phase(dot);
}

} // namespace ppu_sprite_eval
