// Sprite evaluation (the general entry; the steps are in hw/ppu/sprite_evaluation.h), the
// OAM corruption check and the palette mix.
#include "hw/ppu/sprite_evaluation.h"

#include <string.h>

// Builds the pattern table address of one row of a sprite tile. The row is masked to the sprite's
// height first, so its higher bits do not matter. Bit 3 of the result stays 0: it separates a
// tile's two bit planes, so the other plane of the same row lies 8 bytes higher.
uint16_t ppu_sprite_pattern_addr(uint8_t tile, uint8_t attr, uint16_t row)
{
    if (ppu.sprite16) {
        unsigned r = row & 15;
        // In the tall mode the flip runs over all 16 rows, so it also swaps the upper and lower
        // tile: row 2 becomes 13.
        if (attr & 0x80)
            r = 15 - r;
        // Bit 0 of the tile number picks the table, and bit 3 of the row moves on to the next
        // tile, 16 bytes later. Tile 0x35 with attribute 0x80 and row 2 gives r = 13 and 0x1000 |
        // 0x340 | 0x10 | 5 = 0x1355.
        return (uint16_t)((tile & 1) << 12 | (tile & 0xFE) << 4 | (r & 8) << 1 | (r & 7));
    }
    unsigned r = row & 7;
    if (attr & 0x80)
        r = 7 - r;
    // Here the table comes from ppu.sprite_table: with 1 there, tile 0x24 and unflipped row 3 give
    // 0x1243.
    return (uint16_t)(ppu.sprite_table << 12 | tile << 4 | r);
}

void ppu_sprite_evaluation(void)
{
    ppu_sprite_eval::step(ppu.dot, ppu.scanline == ppu_pre_line(),
                          ppu_eval_any() || ppu_oam_refresh_line(ppu.scanline));
}

void ppu_oam_corruption_check(void)
{
    // 0x18 covers the background and sprite enable bits of $2001, so this catches rendering that
    // was on and is now written off completely; leaving either bit on does not count. The flag is
    // set here but not cleared.
    if (ppu.w2001_was_rendering && !(ppu.w2001_value & 0x18) && ppu_render_line(ppu.scanline) && !ppu.oamc_pending)
        ppu.oamc_disabled = 1;
}

// ---------------------------------------------------------------------------------------------
// Palette corruption
// ---------------------------------------------------------------------------------------------

void ppu_palette_corruption(unsigned f)
{
    // Both fields are cleared ahead of the early return, so they are reset even when the palette
    // stays as it is.
    ppu.palc_disabled = 0;
    ppu.palc_v_left = 0;
    if (ppu_pal() || (hw.align & 3) != 2)
        return;
    uint8_t P[16], N[16];
    // P keeps the old entries for reading and N collects the new ones, so the order of assignments
    // inside a case has no effect. N starts as a copy, which keeps the entries a case does not
    // name.
    memcpy(P, ppu.palette, 16);
    memcpy(N, P, 16);
    const unsigned m = ppu.v & 0x0F;
    // The key has the low two bits of f in its high digit and the entry number in its low one: f =
    // 2 with v ending in 5 selects 0x25.
    switch ((f & 3) << 4 | m) {
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x0F: {
        const unsigned c = ppu.v & 0x0C;
        // Each bit becomes the majority of P[m], P[c] and P[0], where c is the first entry of m's
        // group of four. With P[6] = 0x0F, P[4] = 0x30 and P[0] = 0x21, entry 6 becomes 0x21. When
        // m is 0, 4, 8 or 12 the entry keeps its value.
        N[m] = (uint8_t)(((P[m] | P[c]) & P[0]) | (P[c] & P[m]));
        break;
    }
    case 0x10:
        N[12] = P[13];
        N[0] = (P[13] & P[1]) | P[0];
        N[4] = P[5];
        N[8] = P[9];
        break;
    case 0x12:
        N[3] = (P[1] | P[2]) & P[3];
        N[2] = (P[2] | P[13]) & P[3];
        N[6] = (P[6] | P[5]) & P[7];
        N[10] = (P[10] | P[9]) & P[11];
        N[14] = N[15] = P[13];
        break;
    case 0x13:
        N[15] = P[13];
        N[3] = P[3] & (P[13] | P[1]);
        break;
    case 0x14:
        N[0] = P[1];
        N[12] = P[13];
        N[4] = (P[13] & P[5]) | P[4];
        N[8] = P[9];
        break;
    case 0x16:
        N[2] = (P[1] | P[2]) & P[3];
        N[7] = (P[6] | P[7]) & P[5];
        N[6] = P[13] & (P[6] | P[7]);
        N[10] = (P[10] | P[9]) & P[11];
        N[14] = N[15] = P[13];
        break;
    case 0x17:
        N[15] = P[13];
        N[7] = P[7] & (P[13] | P[5]);
        break;
    case 0x18:
        N[0] = P[1];
        N[12] = P[13];
        N[4] = P[5];
        N[8] = (P[13] & P[9]) | P[8];
        break;
    case 0x1A:
        N[2] = (P[1] | P[2]) & P[3];
        N[6] = (P[13] | P[6]) & P[7];
        N[11] = (P[10] | P[9]) & P[11];
        N[10] = (P[11] | P[13]) & P[10];
        N[14] = N[15] = P[13];
        break;
    case 0x1B:
        N[15] = P[13];
        N[11] = P[11] & (P[13] | P[9]);
        break;
    case 0x1C:
        N[0] = P[1];
        N[4] = P[5];
        N[8] = P[9];
        N[12] = P[13];
        break;
    case 0x1E:
        N[2] = (P[1] | P[2]) & P[3];
        N[6] = (P[13] | P[6]) & P[7];
        N[10] = (P[10] | P[9]) & P[11];
        N[14] = N[15] = P[13];
        break;
    case 0x1F:
        N[15] = P[13];
        break;
    case 0x20:
        N[12] = P[14];
        N[0] = (P[14] & P[2]) | P[0];
        N[4] = P[6];
        N[8] = P[10];
        break;
    case 0x21:
        N[13] = N[15] = P[14];
        // The constant lets bits 2 to 5 of P[3] through, so of the six bits kept below just bits 0
        // and 1 can be cleared.
        N[3] = (P[2] | P[14] | 0x3C) & P[3];
        N[1] = P[14] | ((P[1] | P[2]) & P[3]);
        N[5] = (P[6] | P[7]) & P[5];
        N[9] = (P[10] | P[11]) & P[9];
        break;
    case 0x23:
        N[15] = P[14];
        N[3] = P[3] & (P[14] | P[2]);
        break;
    case 0x24:
        N[0] = P[2];
        N[12] = P[14];
        N[4] = (P[14] & P[6]) | P[4];
        N[8] = P[10];
        break;
    case 0x25:
        N[1] = (P[1] | P[2]) & P[3];
        N[13] = N[15] = P[14];
        N[5] = P[5] & (P[6] | P[14]);
        N[7] = (P[6] | P[14]) & P[7];
        break;
    case 0x27:
        N[7] = P[7] & (P[6] | P[14]);
        break;
    case 0x28:
        N[0] = P[2];
        N[12] = P[14];
        N[4] = P[6];
        N[8] = (P[14] & P[10]) | P[8];
        break;
    case 0x29:
        N[1] = (P[1] | P[2]) & P[3];
        N[13] = N[15] = P[14];
        N[5] = (P[6] | P[5]) & P[7];
        N[11] = (P[10] | P[14] | 0x31) & P[11];
        N[9] = (P[10] | P[14] | 1) & P[9];
        break;
    case 0x2B:
        N[15] = P[14];
        N[11] = P[11] & (P[14] | P[10]);
        break;
    case 0x2C:
        N[0] = P[2];
        N[4] = P[6];
        N[8] = P[10];
        N[12] = P[14];
        break;
    case 0x2D:
        N[1] = (P[1] | P[2]) & P[3];
        N[5] = (P[6] | P[5]) & P[7];
        N[9] = (P[10] | P[9]) & P[11];
        N[13] = N[15] = P[14];
        break;
    case 0x2F:
        N[15] = P[14];
        break;
    case 0x30:
        N[12] = P[15];
        N[0] = (P[15] & P[0]) | P[3];
        N[4] = P[4] & P[7];
        N[8] = P[8] & (P[15] | P[11] | P[9] | P[10] | 0x22);
        break;
    case 0x31:
        N[13] = P[15];
        N[1] = (P[15] | P[1]) & P[3];
        N[5] = P[7];
        N[9] = P[11];
        break;
    case 0x32:
    case 0x3E:
        N[2] = P[3];
        N[6] = P[7];
        N[10] = P[11];
        N[14] = P[15];
        break;
    case 0x34:
        // A bit of P[0] is lost only where P[15] has a 1 and P[1], P[2] and P[3] all have a 0; the
        // 7 keeps bits 0 to 2 regardless.
        N[0] = P[0] & (P[1] | P[2] | (uint8_t)~P[15] | P[3] | 7);
        N[4] = P[4] & (P[15] | P[7]);
        N[8] = P[8] & (P[11] | P[15] | (uint8_t)~P[12]);
        N[12] = (P[15] & P[7]) | P[12];
        break;
    case 0x35:
        N[1] = P[3];
        N[13] = P[15];
        N[5] = (P[15] | P[5]) & P[7];
        N[9] = P[11];
        break;
    case 0x36:
        N[2] = P[3];
        N[14] = P[15];
        N[6] = (P[15] | P[6]) & P[7];
        N[10] = P[11];
        break;
    case 0x38:
        N[0] = P[0] & (P[1] | P[2] | (uint8_t)~P[15] | P[3] | 0x23);
        N[4] = P[7];
        N[8] = P[8] & (P[11] | P[15] | (uint8_t)~P[12]);
        N[12] = (P[15] & P[11]) | P[12];
        break;
    case 0x39:
        N[1] = P[3];
        N[13] = P[15];
        N[5] = P[7];
        N[9] = (P[15] | P[9]) & P[11];
        break;
    case 0x3A:
        N[2] = P[3];
        N[14] = P[15];
        N[6] = P[7];
        N[10] = (P[15] | P[10]) & P[11];
        break;
    case 0x3C:
        N[12] = P[15];
        N[0] = P[0] & (P[1] | P[2] | (uint8_t)~P[15] | P[3] | 0x37);
        N[4] = P[7];
        N[8] = P[8] & (P[11] | 0x2F);
        break;
    case 0x3D:
        N[1] = P[3];
        N[5] = P[7];
        N[9] = P[11];
        N[13] = P[15];
        break;
    // Keys without a case, such as 0x11, 0x22 or 0x33, leave N equal to P, so just the six-bit
    // mask below takes effect.
    default:
        break;
    }
    for (unsigned i = 0; i < 16; i++)
        ppu.palette[i] = N[i] & 0x3F;
    for (unsigned i = 16; i < 32; i++)
        ppu.palette[i] &= 0x3F;
}
