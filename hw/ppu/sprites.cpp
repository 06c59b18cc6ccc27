// Sprite evaluation dot by dot (clear, evaluation with the flawed overflow search, pattern
// fetches), the OAM row copy after rendering is switched off and on, and the palette mix.
#include "hw/ppu/hw_ppu_internal.h"

#include <string.h>

namespace {

unsigned sprite_height(void) { return ppu.sprite16 ? 16u : 8u; }

// The scanline as the evaluation compares it (low 8 bits, except on PAL refresh lines).
unsigned eval_line(void)
{
    return ppu_oam_refresh_line(ppu.scanline) ? ppu.scanline : (ppu.scanline & 0xFFu);
}

bool in_range(uint8_t y) { return (uint16_t)(eval_line() - y) < sprite_height(); }

void oam2_increment(void)
{
    if (ppu.oam2_full)
        return;
    ppu.oam2_addr = (uint8_t)((ppu.oam2_addr + 1) & 31);
    if (ppu.oam2_addr == 0)
        ppu.oam2_full = 1;
}

void arm(void)
{
    if (!ppu.oamc_disabled)
        return;
    ppu.oamc_pending = 1;
    ppu.oamc_disabled = 0;
    ppu.oamc_index = ppu.oam2_addr;
}

bool rendering_instant(void) { return ppu_instant_any(); }

uint8_t reverse_bits(uint8_t b)
{
    b = (uint8_t)((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = (uint8_t)((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return (uint8_t)((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// OAM row copy when rendering comes back after a switch-off during evaluation.
void reenable_corruption(void)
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
bool oam_add(unsigned &a, unsigned step)
{
    a += step;
    const bool carry = a > 255;
    a &= 0xFF;
    return carry;
}

void clear_phase(unsigned dot, bool pre, bool enabled)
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
bool y_test(unsigned dot, unsigned &a, uint8_t b, bool full)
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

void evaluation_even_normal(unsigned dot)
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
void evaluation_even_after_corrupt(unsigned dot)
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

void evaluation_phase(unsigned dot, bool pre, bool enabled)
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

void fetch_phase(unsigned dot, bool enabled)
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
        ppu_bus_drive((uint16_t)(0x2000 | (ppu.v & 0x0FFF)));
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
        ppu_bus_drive((uint16_t)(0x2000 | (ppu.v & 0x0FFF)));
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

void tail_phase(unsigned dot)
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

} // namespace

uint16_t ppu_sprite_pattern_addr(uint8_t tile, uint8_t attr, uint16_t row)
{
    if (ppu.sprite16) {
        unsigned r = row & 15;
        if (attr & 0x80)
            r = 15 - r;
        return (uint16_t)((tile & 1) << 12 | (tile & 0xFE) << 4 | (r & 8) << 1 | (r & 7));
    }
    unsigned r = row & 7;
    if (attr & 0x80)
        r = 7 - r;
    return (uint16_t)(ppu.sprite_table << 12 | tile << 4 | r);
}

void ppu_sprite_evaluation(void)
{
    reenable_corruption();
    const unsigned dot = ppu.dot;
    const bool pre = ppu.scanline == ppu_pre_line();
    const bool enabled = ppu_eval_any() || ppu_oam_refresh_line(ppu.scanline);
    if (dot <= 64)
        clear_phase(dot, pre, enabled);
    else if (dot <= 256)
        evaluation_phase(dot, pre, enabled);
    else if (dot <= 320)
        fetch_phase(dot, enabled);
    else
        tail_phase(dot);
}

void ppu_oam_corruption_check(void)
{
    if (ppu.w2001_was_rendering && !(ppu.w2001_value & 0x18) && ppu_render_line(ppu.scanline) &&
        !ppu.oamc_pending)
        ppu.oamc_disabled = 1;
}

// ---------------------------------------------------------------------------------------------
// Palette corruption
// ---------------------------------------------------------------------------------------------

void ppu_palette_corruption(unsigned f)
{
    ppu.palc_disabled = 0;
    ppu.palc_v_left = 0;
    if (ppu_pal() || (hw.align & 3) != 2)
        return;
    uint8_t P[16], N[16];
    memcpy(P, ppu.palette, 16);
    memcpy(N, P, 16);
    const unsigned m = ppu.v & 0x0F;
    switch ((f & 3) << 4 | m) {
    case 0x00: case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x07:
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F: {
        const unsigned c = ppu.v & 0x0C;
        N[m] = (uint8_t)(((P[m] | P[c]) & P[0]) | (P[c] & P[m]));
        break;
    }
    case 0x10: N[12] = P[13]; N[0] = (P[13] & P[1]) | P[0]; N[4] = P[5]; N[8] = P[9]; break;
    case 0x12:
        N[3] = (P[1] | P[2]) & P[3]; N[2] = (P[2] | P[13]) & P[3]; N[6] = (P[6] | P[5]) & P[7];
        N[10] = (P[10] | P[9]) & P[11]; N[14] = N[15] = P[13]; break;
    case 0x13: N[15] = P[13]; N[3] = P[3] & (P[13] | P[1]); break;
    case 0x14: N[0] = P[1]; N[12] = P[13]; N[4] = (P[13] & P[5]) | P[4]; N[8] = P[9]; break;
    case 0x16:
        N[2] = (P[1] | P[2]) & P[3]; N[7] = (P[6] | P[7]) & P[5]; N[6] = P[13] & (P[6] | P[7]);
        N[10] = (P[10] | P[9]) & P[11]; N[14] = N[15] = P[13]; break;
    case 0x17: N[15] = P[13]; N[7] = P[7] & (P[13] | P[5]); break;
    case 0x18: N[0] = P[1]; N[12] = P[13]; N[4] = P[5]; N[8] = (P[13] & P[9]) | P[8]; break;
    case 0x1A:
        N[2] = (P[1] | P[2]) & P[3]; N[6] = (P[13] | P[6]) & P[7]; N[11] = (P[10] | P[9]) & P[11];
        N[10] = (P[11] | P[13]) & P[10]; N[14] = N[15] = P[13]; break;
    case 0x1B: N[15] = P[13]; N[11] = P[11] & (P[13] | P[9]); break;
    case 0x1C: N[0] = P[1]; N[4] = P[5]; N[8] = P[9]; N[12] = P[13]; break;
    case 0x1E:
        N[2] = (P[1] | P[2]) & P[3]; N[6] = (P[13] | P[6]) & P[7]; N[10] = (P[10] | P[9]) & P[11];
        N[14] = N[15] = P[13]; break;
    case 0x1F: N[15] = P[13]; break;
    case 0x20: N[12] = P[14]; N[0] = (P[14] & P[2]) | P[0]; N[4] = P[6]; N[8] = P[10]; break;
    case 0x21:
        N[13] = N[15] = P[14]; N[3] = (P[2] | P[14] | 0x3C) & P[3]; N[1] = P[14] | ((P[1] | P[2]) & P[3]);
        N[5] = (P[6] | P[7]) & P[5]; N[9] = (P[10] | P[11]) & P[9]; break;
    case 0x23: N[15] = P[14]; N[3] = P[3] & (P[14] | P[2]); break;
    case 0x24: N[0] = P[2]; N[12] = P[14]; N[4] = (P[14] & P[6]) | P[4]; N[8] = P[10]; break;
    case 0x25:
        N[1] = (P[1] | P[2]) & P[3]; N[13] = N[15] = P[14]; N[5] = P[5] & (P[6] | P[14]);
        N[7] = (P[6] | P[14]) & P[7]; break;
    case 0x27: N[7] = P[7] & (P[6] | P[14]); break;
    case 0x28: N[0] = P[2]; N[12] = P[14]; N[4] = P[6]; N[8] = (P[14] & P[10]) | P[8]; break;
    case 0x29:
        N[1] = (P[1] | P[2]) & P[3]; N[13] = N[15] = P[14]; N[5] = (P[6] | P[5]) & P[7];
        N[11] = (P[10] | P[14] | 0x31) & P[11]; N[9] = (P[10] | P[14] | 1) & P[9]; break;
    case 0x2B: N[15] = P[14]; N[11] = P[11] & (P[14] | P[10]); break;
    case 0x2C: N[0] = P[2]; N[4] = P[6]; N[8] = P[10]; N[12] = P[14]; break;
    case 0x2D:
        N[1] = (P[1] | P[2]) & P[3]; N[5] = (P[6] | P[5]) & P[7]; N[9] = (P[10] | P[9]) & P[11];
        N[13] = N[15] = P[14]; break;
    case 0x2F: N[15] = P[14]; break;
    case 0x30:
        N[12] = P[15]; N[0] = (P[15] & P[0]) | P[3]; N[4] = P[4] & P[7];
        N[8] = P[8] & (P[15] | P[11] | P[9] | P[10] | 0x22); break;
    case 0x31: N[13] = P[15]; N[1] = (P[15] | P[1]) & P[3]; N[5] = P[7]; N[9] = P[11]; break;
    case 0x32: case 0x3E: N[2] = P[3]; N[6] = P[7]; N[10] = P[11]; N[14] = P[15]; break;
    case 0x34:
        N[0] = P[0] & (P[1] | P[2] | (uint8_t)~P[15] | P[3] | 7); N[4] = P[4] & (P[15] | P[7]);
        N[8] = P[8] & (P[11] | P[15] | (uint8_t)~P[12]); N[12] = (P[15] & P[7]) | P[12]; break;
    case 0x35: N[1] = P[3]; N[13] = P[15]; N[5] = (P[15] | P[5]) & P[7]; N[9] = P[11]; break;
    case 0x36: N[2] = P[3]; N[14] = P[15]; N[6] = (P[15] | P[6]) & P[7]; N[10] = P[11]; break;
    case 0x38:
        N[0] = P[0] & (P[1] | P[2] | (uint8_t)~P[15] | P[3] | 0x23); N[4] = P[7];
        N[8] = P[8] & (P[11] | P[15] | (uint8_t)~P[12]); N[12] = (P[15] & P[11]) | P[12]; break;
    case 0x39: N[1] = P[3]; N[13] = P[15]; N[5] = P[7]; N[9] = (P[15] | P[9]) & P[11]; break;
    case 0x3A: N[2] = P[3]; N[14] = P[15]; N[6] = P[7]; N[10] = (P[15] | P[10]) & P[11]; break;
    case 0x3C:
        N[12] = P[15]; N[0] = P[0] & (P[1] | P[2] | (uint8_t)~P[15] | P[3] | 0x37); N[4] = P[7];
        N[8] = P[8] & (P[11] | 0x2F); break;
    case 0x3D: N[1] = P[3]; N[5] = P[7]; N[9] = P[11]; N[13] = P[15]; break;
    default: break;
    }
    for (unsigned i = 0; i < 16; i++)
        ppu.palette[i] = N[i] & 0x3F;
    for (unsigned i = 16; i < 32; i++)
        ppu.palette[i] &= 0x3F;
}
