// The 6502's arithmetic and its flags, written once: the interpreter (core/cpu6502_impl.h) and
// the translated code's bus helpers (runtime/rez_chunk_bus.h) both call these. Each works on
// the CPU record `cpu` (core/cpu6502.h) and touches no bus; all are inline, so a caller
// compiles them into its own code as if written there. No decimal mode (the 2A03 has none).
#pragma once

#include <cstdint>

#include "core/cpu6502.h"

// Z and N from a result.
inline void cpu_alu_nz(uint8_t v)
{
    cpu.flag_z = v == 0;
    cpu.flag_n = v >> 7;
}

// A = A + v + C; C, V, Z, N.
inline void cpu_alu_adc(uint8_t v)
{
    unsigned a = cpu.a;
    unsigned sum = a + v + cpu.flag_c;
    uint8_t r = (uint8_t)sum;
    cpu.flag_c = sum > 0xFF;
    cpu.flag_v = ((a ^ r) & ~(a ^ v) & 0x80) ? 1 : 0;
    cpu.a = r;
    cpu_alu_nz(r);
}

// A = A - v - (1 - C); C (no borrow), V, Z, N.
inline void cpu_alu_sbc(uint8_t v)
{
    int a = cpu.a;
    int diff = a - v - (1 - cpu.flag_c);
    uint8_t r = (uint8_t)diff;
    cpu.flag_c = diff >= 0;
    cpu.flag_v = ((a ^ v) & (a ^ r) & 0x80) ? 1 : 0;
    cpu.a = r;
    cpu_alu_nz(r);
}

// CMP, CPX, CPY: register r against v; C, Z, N.
inline void cpu_alu_compare(uint8_t r, uint8_t v)
{
    cpu.flag_c = r >= v;
    cpu.flag_z = r == v;
    cpu.flag_n = (uint8_t)(r - v) >> 7;
}

// The shifts and rotates: the result; C from the bit shifted out, Z, N.
inline uint8_t cpu_alu_asl(uint8_t v)
{
    cpu.flag_c = v >> 7;
    v = (uint8_t)(v << 1);
    cpu_alu_nz(v);
    return v;
}

inline uint8_t cpu_alu_lsr(uint8_t v)
{
    cpu.flag_c = v & 1;
    v >>= 1;
    cpu_alu_nz(v);
    return v;
}

inline uint8_t cpu_alu_rol(uint8_t v)
{
    uint8_t c = cpu.flag_c;
    cpu.flag_c = v >> 7;
    v = (uint8_t)(v << 1 | c);
    cpu_alu_nz(v);
    return v;
}

inline uint8_t cpu_alu_ror(uint8_t v)
{
    uint8_t c = cpu.flag_c;
    cpu.flag_c = v & 1;
    v = (uint8_t)(c << 7 | v >> 1);
    cpu_alu_nz(v);
    return v;
}
