// The discrete boards of this build: NROM (0), UxROM (2), CNROM (3), AxROM (7) and GxROM (66).
#include "hw/hw_mapper_internal.h"

// The byte the CPU bus itself presents at a written address (for boards with bus conflicts).
static uint8_t bus_conflict_byte(uint16_t addr) {
    uint32_t off = hw_cart.prg_off[(addr >> 12) & 7];
    if (off & CART_PRG_RAM) return hw_cart.cart_ram[(off | (addr & 0xFFF)) & 0x1FFFF];
    if (off & CART_PRG_OPEN) return cart_data_bus();
    if (!hw_cart.prg_rom) return cart_data_bus();
    return hw_cart.prg_rom[off | (addr & 0xFFF)];
}

int simple_board(int mapper) {
    return mapper == 0 || mapper == 2 || mapper == 3 || mapper == 7 || mapper == 66;
}

void simple_power_on(void) {
    switch (hw_cart.mapper) {
    case 2: cart_layout_uxrom(); break;
    case 7: cart_layout_nrom(); hw_cart.mirroring = 2; break;
    default: cart_layout_nrom(); break;
    }
}

int simple_write(uint16_t addr, uint8_t value) {
    if (addr < 0x8000) return 0;
    switch (hw_cart.mapper) {
    case 2:
        if (hw_cart.header.submapper == 2) value &= bus_conflict_byte(addr);
        hw_cart.latch = value;
        cart_set_prg16(0, value);
        return 1;
    case 3:
        if (hw_cart.header.submapper == 2) value &= bus_conflict_byte(addr);
        hw_cart.latch = value;
        cart_set_chr8(value);
        return 1;
    case 7:
        if (hw_cart.header.submapper == 2) value &= bus_conflict_byte(addr);
        hw_cart.latch = value;
        cart_set_prg32(value & 7);
        hw_cart.mirroring = (value & 0x10) ? 3 : 2;
        return 1;
    case 66:
        hw_cart.latch = value;
        cart_set_prg32((value >> 4) & 3);
        cart_set_chr8(value & 3);
        return 1;
    default:
        return 1;  // NROM: ROM writes are lost
    }
}

const hw_board_ops simple_ops = {
    .chip = "discrete NROM/UxROM/CNROM/AxROM/GxROM",
    .handles = simple_board,
    .power_on = simple_power_on,
    .write = simple_write,
};
