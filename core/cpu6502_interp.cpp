// The instruction interpreter over the machine bus, its accessors and length table.
#include "core/cpu6502.h"

#include "core/cpu6502_bus.h"
#include "core/cpu6502_impl.h"

using MachineCpu = cpu6502_impl::Cpu<MachineBus>;

namespace {

// Derives an instruction's byte count, opcode included, from the opcode's low nibble, with the
// high nibble or the full opcode settling the columns that mix addressing modes.
constexpr uint8_t op_length(unsigned op)
{
    unsigned hi = op >> 4, lo = op & 15;
    switch (lo) {
    case 0:
        // JSR carries a 16-bit target, while RTI and RTS stand alone. BRK falls under 2 with the
        // branches and immediates, so its padding byte is counted.
        return op == 0x20 ? 3 : (op == 0x40 || op == 0x60) ? 1 : 2;
    case 1:
        return 2;
    case 2:
        return (op == 0x82 || op == 0xA2 || op == 0xC2 || op == 0xE2) ? 2 : 1;
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
        return 2;
    case 8:
    case 10:
        return 1;
    case 9:
    case 11:
        // Odd rows are absolute,Y and even rows immediate: 0xB9 has hi = 11 and gives 3, 0xA9 has
        // hi = 10 and gives 2.
        return (hi & 1) ? 3 : 2;
    default:
        return 3;
    }
}

struct LengthTable {
    uint8_t v[256];
    constexpr LengthTable() : v()
    {
        // Runs at compile time for k_lengths, so the exported array below is filled from
        // constants.
        for (unsigned i = 0; i < 256; i++)
            v[i] = op_length(i);
    }
};
constexpr LengthTable k_lengths;

} // namespace

const uint8_t cpu6502_op_length[256] = {
#define L(i) k_lengths.v[i]
#define L16(b)                                                                                                         \
    L(b), L(b + 1), L(b + 2), L(b + 3), L(b + 4), L(b + 5), L(b + 6), L(b + 7), L(b + 8), L(b + 9), L(b + 10),         \
        L(b + 11), L(b + 12), L(b + 13), L(b + 14), L(b + 15)
    L16(0x00), L16(0x10), L16(0x20), L16(0x30), L16(0x40), L16(0x50), L16(0x60), L16(0x70),
    L16(0x80), L16(0x90), L16(0xA0), L16(0xB0), L16(0xC0), L16(0xD0), L16(0xE0), L16(0xF0),
#undef L16
#undef L
};

void cpu_interp_step() { MachineCpu::step(); }

uint8_t cpu_read(uint16_t address, int flags) { return MachineCpu::read(address, flags); }

void cpu_ram_write(uint16_t instruction_address, uint16_t address, uint8_t value, int flags)
{
    MachineCpu::write(instruction_address, address, value, flags);
}

uint8_t cpu_ram_read_value(uint16_t instruction_address, uint16_t address, uint8_t value)
{
    return MachineCpu::read_value(instruction_address, address, value);
}
