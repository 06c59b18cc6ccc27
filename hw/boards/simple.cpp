// The plain discrete boards: NROM (0), UxROM (2), CNROM (3), AxROM (7) and GxROM (66). Submapper 2
// of UxROM, CNROM and AxROM has bus conflicts.
#include "hw/boards/hw_mapper_internal.h"

namespace {

uint8_t with_conflict(uint16_t addr, uint8_t value)
{
    return hw_cart.header.submapper == 2 ? (uint8_t)(value & cart_bus_byte(addr)) : value;
}

int uxrom_write(uint16_t addr, uint8_t value)
{
    if (addr < 0x8000)
        return 0;
    value = with_conflict(addr, value);
    hw_cart.latch = value;
    cart_set_prg16(0, value);
    return 1;
}

int cnrom_write(uint16_t addr, uint8_t value)
{
    if (addr < 0x8000)
        return 0;
    value = with_conflict(addr, value);
    hw_cart.latch = value;
    cart_set_chr8(value);
    return 1;
}

void axrom_power_on(void)
{
    cart_layout_nrom();
    hw_cart.mirroring = 2;
}

int axrom_write(uint16_t addr, uint8_t value)
{
    if (addr < 0x8000)
        return 0;
    value = with_conflict(addr, value);
    hw_cart.latch = value;
    cart_set_prg32(value & 7);
    hw_cart.mirroring = (value & 0x10) ? 3 : 2;
    return 1;
}

int gxrom_write(uint16_t addr, uint8_t value)
{
    if (addr < 0x8000)
        return 0;
    hw_cart.latch = value;
    cart_set_prg32((value >> 4) & 3);
    cart_set_chr8(value & 3);
    return 1;
}

} // namespace

// NROM has no registers: ROM writes are lost, $6000-$7FFF is the common cartridge RAM.
extern const hw_board_ops nrom_ops = {.chip = "NROM"};
extern const hw_board_ops uxrom_ops = {.chip = "UxROM", .power_on = cart_layout_uxrom, .write = uxrom_write};
extern const hw_board_ops cnrom_ops = {.chip = "CNROM", .write = cnrom_write};
extern const hw_board_ops axrom_ops = {.chip = "AxROM", .power_on = axrom_power_on, .write = axrom_write};
extern const hw_board_ops gxrom_ops = {.chip = "GxROM", .write = gxrom_write};

// Image rules of UxROM, CNROM and AxROM: submappers up to 2.
extern const hw_board_image simple_sub2_image = {.max_submapper = 2};
