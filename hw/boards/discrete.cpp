// Discrete and simple latch boards: the one-register boards built from latches and a few gates
// (beyond NROM, UxROM, CNROM, AxROM and GxROM), plus the NSF cartridge, NTDEC 2722 with its
// CPU-cycle IRQ counter and the Caltron, Active Enterprises and Camerica Quattro multicarts.
#include "hw/hw_mapper_internal.h"

uint8_t cart_bus_byte(uint16_t addr) {
    const uint32_t off = hw_cart.prg_off[(addr >> 12) & 7];
    if (off & CART_PRG_RAM) return hw_cart.cart_ram[(off | (addr & 0xFFF)) & 0x1FFFF];
    if ((off & CART_PRG_OPEN) || !hw_cart.prg_rom) return cart_data_bus();
    return hw_cart.prg_rom[off | (addr & 0xFFF)];
}

uint32_t cart_mirror_page(uint16_t addr) {
    switch (hw_cart.mirroring) {
    case 0: return (addr >> 11) & 1;
    case 1: return (addr >> 10) & 1;
    case 2: return 0;
    default: return 1;
    }
}

int latch_board(int mapper) {
    switch (mapper) {
    case 11: case 13: case 31: case 34: case 40: case 41: case 71: case 72: case 77: case 78:
    case 79: case 86: case 87: case 89: case 92: case 93: case 94: case 97: case 101: case 113:
    case 140: case 144: case 146: case 148: case 180: case 184: case 185: case 228: case 232:
        return 1;
    default:
        return 0;
    }
}

static bool is_nina001(void) {
    const hw_cart_state &c = hw_cart;
    if (c.header.submapper == 1) return true;
    return c.header.submapper == 0 && c.chr_len > 8192;
}

static void set_chr4(int half, uint32_t bank4) {
    for (int i = 0; i < 4; i++) cart_set_chr1(half * 4 + i, bank4 * 4 + (uint32_t)i);
}

// Board 77: 2 KB of CHR-ROM at $0000 and the 6 KB CHR-RAM behind the CHR-ROM at $0800-$1FFF.
// Without that RAM in the buffer the slots fall back to CHR-ROM banks, read-only.
static void lrog017_chr(uint32_t bank2) {
    hw_cart_state &c = hw_cart;
    cart_set_chr1(0, bank2 * 2);
    cart_set_chr1(1, bank2 * 2 + 1);
    c.chr_writable[0] = c.chr_writable[1] = 0;
    const bool ram = !c.chr_is_ram && c.chr_ram_len >= 6 * 1024 &&
                     (uint64_t)c.chr_ram_off + 6 * 1024 <= (uint64_t)c.chr_ram_off + c.chr_ram_len;
    for (int i = 2; i < 8; i++) {
        if (ram) {
            c.chr_off[i] = c.chr_ram_off + (uint32_t)(i - 2) * 1024;
            c.chr_writable[i] = 1;
        } else {
            cart_set_chr1(i, (uint32_t)i);
            c.chr_writable[i] = c.chr_is_ram;
        }
    }
}

// Board 228: the layout follows the written address (latch = bits 0-7, chr1 = bits 8-15) and
// the written value (chr0).
static void active_apply(void) {
    hw_cart_state &c = hw_cart;
    const uint16_t a = (uint16_t)((c.chr1 << 8) | c.latch);
    const bool image_1_5mb = c.prg_len == 1536u * 1024;
    const uint32_t chip = (a >> 11) & 3;
    const uint32_t base = (image_1_5mb && chip == 3) ? 64 : chip * 32;
    const uint32_t bank = base + ((((uint32_t)a >> 8) & 7) << 2 | (((uint32_t)a >> 6) & 3));
    if (a & 0x20) {
        cart_set_prg16(0, bank);
        cart_set_prg16(1, bank);
    } else {
        cart_set_prg16(0, bank & ~1u);
        cart_set_prg16(1, bank | 1u);
    }
    if (image_1_5mb && chip == 2)
        for (int i = 0; i < 8; i++) c.prg_off[i] = CART_PRG_OPEN;
    c.mirroring = (a & 0x2000) ? 0 : 1;
    cart_set_chr8(((uint32_t)(a & 15) << 2) | (c.chr0 & 3u));
}

static void quattro_apply(void) {
    cart_set_prg16(0, (uint32_t)hw_cart.ctrl | hw_cart.prg);
    cart_set_prg16(1, (uint32_t)hw_cart.ctrl | 3u);
}

void latch_power_on(void) {
    hw_cart_state &c = hw_cart;
    const uint32_t last4 = (c.prg_banks4 ? c.prg_banks4 : 1) - 1;
    const uint32_t last16 = last4 >> 2;
    switch (c.mapper) {
    case 13:
        cart_layout_nrom();
        set_chr4(1, 0);
        c.mirroring = 1;
        break;
    case 31:
        cart_layout_nrom();
        for (int i = 0; i < 7; i++) cart_set_prg4(i, 0);
        c.reg[7] = (uint8_t)(last4 & 0xFF);
        cart_set_prg4(7, c.reg[7]);
        break;
    case 40:
        cart_layout_nrom();
        cart_set_prg8(0, 4);
        cart_set_prg8(1, 5);
        cart_set_prg8(2, 0);
        cart_set_prg8(3, 7);
        break;
    case 41:
        cart_layout_nrom();
        c.mirroring = 1;
        break;
    case 71: case 72: case 78: case 89: case 92: case 94:
        cart_layout_uxrom();
        break;
    case 93:
        cart_layout_uxrom();
        c.ctrl = 1;
        for (int i = 0; i < 8; i++) c.chr_writable[i] = c.chr_is_ram;
        break;
    case 77:
        cart_layout_nrom();
        lrog017_chr(0);
        break;
    case 97:
        cart_layout_nrom();
        cart_set_prg16(0, last16);
        cart_set_prg16(1, 0);
        break;
    case 180:
        cart_layout_nrom();
        cart_set_prg16(0, 0);
        cart_set_prg16(1, 0);
        break;
    case 184:
        cart_layout_nrom();
        set_chr4(1, 4);
        break;
    case 228:
        cart_layout_nrom();
        c.latch = 0;
        c.chr0 = 0;
        c.chr1 = 0x80;
        active_apply();
        break;
    case 232:
        cart_layout_nrom();
        c.ctrl = c.prg = 0;
        quattro_apply();
        break;
    default:
        cart_layout_nrom();
        break;
    }
}

// Writes to boards with their register at $8000-$FFFF and a bus conflict.
static uint8_t conflict(uint16_t addr, uint8_t v) { return v & cart_bus_byte(addr); }

int latch_write(uint16_t addr, uint8_t v) {
    hw_cart_state &c = hw_cart;
    const int m = c.mapper;
    const bool rom = addr >= 0x8000;
    const bool wram = addr >= 0x6000 && addr < 0x8000;
    switch (m) {
    case 11: case 144:
        if (!rom) return 0;
        v = (m == 144) ? (uint8_t)((v | 1) & cart_bus_byte(addr)) : conflict(addr, v);
        c.latch = v;
        cart_set_prg32(v & 3);
        cart_set_chr8(v >> 4);
        return 1;
    case 13:
        if (!rom) return 0;
        v = conflict(addr, v);
        c.latch = v;
        set_chr4(1, v & 3);
        return 1;
    case 31:
        if (addr < 0x5000 || addr > 0x5FFF) return 0;
        c.reg[addr & 7] = v;
        cart_set_prg4(addr & 7, v);
        return 1;
    case 34:
        if (is_nina001()) {
            if (addr == 0x7FFD) cart_set_prg32(v & 1);
            else if (addr == 0x7FFE) set_chr4(0, v & 15);
            else if (addr == 0x7FFF) set_chr4(1, v & 15);
            if (addr >= 0x7FFD && addr <= 0x7FFF) c.latch = v;
            return rom ? 1 : 0;  // the three registers also land in cartridge RAM
        }
        if (!rom) return 0;
        v = conflict(addr, v);
        c.latch = v;
        cart_set_prg32(v);
        return 1;
    case 40:
        if (!rom) return 0;
        switch (addr & 0xE000) {
        case 0x8000: c.irq_enable = 0; c.irq_out = 0; c.irq_counter16 = 0; break;
        case 0xA000:
            if (!c.irq_enable) c.write_cycle = cart_cycle() + 1;
            c.irq_enable = 1;
            break;
        case 0xE000: c.prg = v & 7; cart_set_prg8(2, c.prg); break;
        default: break;
        }
        return 1;
    case 41:
        if (addr >= 0x6000 && addr < 0x6800) {
            c.prg = addr & 7;
            c.chr0 = (addr >> 3) & 3;
            c.mirroring = (addr & 0x20) ? 0 : 1;
        } else if (rom) {
            if (c.prg & 4) c.latch = conflict(addr, v) & 3;
        } else {
            return 0;
        }
        cart_set_prg32(c.prg);
        cart_set_chr8(((uint32_t)c.chr0 << 2) | c.latch);
        return 1;
    case 71: {
        if (!rom) return 0;
        const bool mirror_window = c.header.nes2 ? (c.header.submapper == 1 && addr < 0xA000)
                                                 : (addr >= 0x9000 && addr < 0xA000);
        if (mirror_window) {
            c.mirroring = (v & 0x10) ? 3 : 2;
        } else if (addr >= 0xC000) {
            c.latch = v;
            cart_set_prg16(0, v & 15);
        }
        return 1;
    }
    case 72: case 92: {
        if (!rom) return 0;
        v = conflict(addr, v);
        const uint8_t old = c.latch;
        c.latch = v;
        if ((v & 0x80) && !(old & 0x80)) cart_set_prg16(m == 72 ? 0 : 1, v & 15);
        if ((v & 0x40) && !(old & 0x40)) cart_set_chr8(v & 15);
        return 1;
    }
    case 77:
        if (!rom) return 0;
        v = conflict(addr, v);
        c.latch = v;
        cart_set_prg32(v & 15);
        lrog017_chr(v >> 4);
        return 1;
    case 78:
        if (!rom) return 0;
        v = conflict(addr, v);
        c.latch = v;
        cart_set_prg16(0, v & 7);
        cart_set_chr8(v >> 4);
        if (c.header.submapper == 3) c.mirroring = (v & 8) ? 1 : 0;
        else c.mirroring = (v & 8) ? 3 : 2;
        return 1;
    case 79: case 146: case 113:
        if ((addr & 0xE100) != 0x4100) return 0;
        c.latch = v;
        if (m == 113) {
            cart_set_prg32((v >> 3) & 7);
            cart_set_chr8(((v >> 3) & 8) | (v & 7));
            c.mirroring = (v & 0x80) ? 1 : 0;
        } else {
            cart_set_prg32((v >> 3) & 1);
            cart_set_chr8(v & 7);
        }
        return 1;
    case 86:
        if (addr < 0x6000 || addr > 0x6FFF) return 0;
        c.latch = v;
        cart_set_prg32((v >> 4) & 3);
        cart_set_chr8(((v >> 4) & 4) | (v & 3));
        return 1;
    case 87:
        if (!wram) return 0;
        c.latch = v;
        cart_set_chr8(((v & 1) << 1) | ((v >> 1) & 1));
        return 1;
    case 89:
        if (!rom) return 0;
        v = conflict(addr, v);
        c.latch = v;
        cart_set_prg16(0, (v >> 4) & 7);
        cart_set_chr8(((v >> 4) & 8) | (v & 7));
        c.mirroring = (v & 8) ? 3 : 2;
        return 1;
    case 93:
        if (!rom) return 0;
        v = conflict(addr, v);
        c.latch = v;
        cart_set_prg16(0, (v >> 4) & 7);
        c.ctrl = v & 1;
        for (int i = 0; i < 8; i++) c.chr_writable[i] = (c.ctrl && c.chr_is_ram) ? 1 : 0;
        return 1;
    case 94:
        if (!rom) return 0;
        v = conflict(addr, v);
        c.latch = v;
        cart_set_prg16(0, (v >> 2) & 7);
        return 1;
    case 97:
        if (addr < 0x8000 || addr >= 0xC000) return rom ? 1 : 0;
        c.latch = v;
        cart_set_prg16(1, v & 31);
        c.mirroring = (v & 0x80) ? 1 : 0;
        return 1;
    case 101:
        if (!wram) return 0;
        c.latch = v;
        cart_set_chr8(v);
        return 1;
    case 140:
        if (!wram) return 0;
        c.latch = v;
        cart_set_prg32((v >> 4) & 3);
        cart_set_chr8(v & 15);
        return 1;
    case 148:
        if (!rom) return 0;
        v = conflict(addr, v);
        c.latch = v;
        cart_set_prg32((v >> 3) & 1);
        cart_set_chr8(v & 7);
        return 1;
    case 180:
        if (!rom) return 0;
        v = conflict(addr, v);
        c.latch = v;
        cart_set_prg16(1, v & 7);
        return 1;
    case 184:
        if (!wram) return 0;
        c.latch = v;
        set_chr4(0, v & 7);
        set_chr4(1, 4 + ((v >> 4) & 3));
        return 1;
    case 185:
        if (!rom) return 0;
        c.latch = conflict(addr, v);
        return 1;
    case 228:
        if (!rom) return 0;
        c.latch = addr & 0xFF;
        c.chr1 = (uint8_t)(addr >> 8);
        c.chr0 = v & 3;
        active_apply();
        return 1;
    case 232:
        if (!rom) return 0;
        if (addr < 0xC000) {
            if (c.header.submapper == 1) c.ctrl = (uint8_t)((((v >> 4) & 1) << 2) | (v & 8));
            else c.ctrl = (uint8_t)((v >> 1) & 0x0C);
        } else {
            c.prg = v & 3;
        }
        quattro_apply();
        return 1;
    default:
        return 0;
    }
}

int latch_read(uint16_t addr, uint8_t *value, int *drove) {
    const hw_cart_state &c = hw_cart;
    if (c.mapper == 40 && addr >= 0x6000 && addr < 0x8000) {
        // An 8 KB window of PRG-ROM from 4 KB bank ((count - 1) & 12).
        const uint32_t count = c.prg_banks4 ? c.prg_banks4 : 1;
        const uint32_t bank = (((count - 1) & 12u) + ((addr >> 12) & 1u)) & (count - 1);
        if (!c.prg_rom) {
            *drove = 0;
            return 1;
        }
        *value = c.prg_rom[(bank << 12) | (addr & 0xFFFu)];
        *drove = 1;
        return 1;
    }
    return 0;
}

void latch_clock(void) {
    hw_cart_state &c = hw_cart;
    if (c.mapper != 40) return;
    if (!c.irq_enable || cart_cycle() == c.write_cycle) return;
    if (c.irq_counter16 < 4096) {
        c.irq_counter16++;
        if (c.irq_counter16 == 4096) c.irq_out = 1;
    }
}

unsigned latch_deadline(void) {
    const hw_cart_state &c = hw_cart;
    if (c.mapper == 40) return (c.irq_enable && c.irq_counter16 < 4096) ? 4095u - c.irq_counter16 : 0xFFFFu;
    return 0xFFFF;
}

int latch_chr_read(uint16_t addr, uint8_t *out) {
    const hw_cart_state &c = hw_cart;
    if (c.mapper == 93) {
        if (c.ctrl & 1) return 0;
        *out = (uint8_t)(addr & 0xFF);
        return 1;
    }
    if (c.mapper == 185) {
        const unsigned sub = c.header.submapper;
        bool enabled = true;
        if (sub >= 4 && sub <= 7) enabled = (c.latch & 3u) == sub - 4;
        else if (sub == 0) enabled = c.chr_read_count > 2;
        if (enabled) return 0;
        *out = (uint8_t)((addr & 0xFF) | 1);
        return 1;
    }
    return 0;
}

const hw_board_ops latch_ops = {
    .chip = "discrete latch",
    .handles = latch_board,
    .power_on = latch_power_on,
    .write = latch_write,
    .read = latch_read,
    .clock = latch_clock,
    .chr_read = latch_chr_read,
    .deadline = latch_deadline,
};
