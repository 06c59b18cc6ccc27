// The hand-written test image and the cartridge it was "translated" from.
//
// Cartridge: MMC3, 512 KB PRG, 8 KB CHR RAM. The fixed last bank holds the reset code, which maps
// 8 KB bank 0 at $8000 and bank 1 at $A000 and then calls the routine at $9000 forever:
//   $9000 INC $10 / JMP $9FFF      (translated: chunk A, window $9000 of 4 KB bank 1, slot 1)
//   $9FFF LDX #$55                 (translated: chunk B, window $9C00; its operand is at $A000,
//                                   beyond the slot edge, in 4 KB bank 2)
//   $A001 INC $11 / RTS            (interpreted)
// Image: bank 1 in slot 1 is translated in four variants; every chunk call counts into
// rt_chunk_calls[variant] (0 plain, 1 profile, 2 checked, 3 checked profile).
#pragma once

#include <cstdint>
#include <vector>

extern uint64_t rt_chunk_calls[4];

enum : uint32_t {
    RT_PRG_SIZE = 0x80000,
    RT_ROUTINE = 0x9000,    // hook site "count_routine"
    RT_EDGE = 0x9FFF,       // the slot-edge instruction
    RT_TAIL = 0xA001,       // unnamed hook site (interpreted code)
    RT_LOOP = 0xE019,       // JSR $9000
    RT_AFTER_JSR = 0xE01C,  // where the routine returns to
    RT_LONG_GUARD = 0xE200, // hook site "long_guard" (guard of 17 bytes)
    RT_UNREADABLE = 0x1FFC, // hook site "unreadable" (guard reaches $2000)
    RT_COUNTER = 0x10,      // RAM counter of routine entries that ran
    RT_TAIL_COUNTER = 0x11, // RAM counter of routine completions
};

// The iNES image of the cartridge.
std::vector<uint8_t> rt_cartridge();
