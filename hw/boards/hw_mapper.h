// Board interface: every cartridge board (mapper) behind one flat set of `hw_cart_*` operations.
//
// All operations act on the process-wide cartridge record `hw_cart` (core/hw_cart.h) and run on
// the emulation thread. Each board fills an operations record (hw_board_ops,
// hw/boards/hw_mapper_internal.h) in its chip's file and its row of the board table names it;
// hw_cart_power_on chooses the record of the loaded board once and every operation goes through it. Call
// hw_cart_power_on after a load and at every machine power-on; then any mix of the others. The machine clock calls
// hw_cart_cpu_clock once per CPU cycle (before the access) only while hw_cart.cpu_clocked is set, and
// hw_cart_cpu_clock_late after the access only while hw_cart.late_clock is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/hw_cart.h"

struct hw_board_ops; // a board's operations (hw/boards/hw_mapper_internal.h)

// One row of the board table.
struct mapper_info {
    int32_t number;          // iNES board number
    const char *name;        // display name
    uint8_t ppu_watch;       // the board watches the picture address bus
    uint8_t default_ram;     // 8 KB PRG-RAM by default
    const hw_board_ops *ops; // the board's operations (never null)
};

// The board table: 79 rows in a fixed order, read-only.
extern const mapper_info MAPPERS[];
extern const uint32_t hw_mapper_count; // 79

// Whether the board table has this board number (board 20, the disk system, has no row).
int hw_cart_supports(int mapper);
// The board's display name, or "unsupported".
const char *hw_cart_mapper_name(int mapper);
// Whether the board number has a full implementation in this build. Supported rows without one
// run on the NROM layout (1 on success, 0 with a message naming the board otherwise).
int hw_cart_board_implemented(int mapper, char *msg, size_t msg_size);

// Resets the board from the loaded cartridge fields.
void hw_cart_power_on(void);

// CPU side.
void hw_cart_cpu_write(uint16_t addr, uint8_t value);      // $4020-$FFFF (MMC5 also $2000/$2001)
int hw_cart_cpu_read(uint16_t addr, uint8_t *value);       // $4020-$7FFF; 1 when the board drives the bus
void hw_cart_cpu_read_snoop(uint16_t addr, uint8_t value); // every CPU read of $8000-$FFFF
void hw_cart_cpu_clock(void);                              // one CPU cycle of board work
void hw_cart_cpu_clock_late(void);                         // after the CPU access (board 20 only)
int hw_cart_irq(void);                                     // the board's IRQ line
// The board number the cartridge's operations were chosen for, and whether the board computes its
// IRQ line (MMC5); for every other board the line is the value hw_cart.irq_out.
extern int hw_board_mapper;
extern uint8_t hw_board_irq_computed;
extern uint8_t hw_board_snoops; // the board watches CPU reads of $8000-$FFFF (MMC5)
// The board's bus watch acts only on an address whose A12 differs from hw_cart.a12 (MMC1, the
// MMC3 family): the picture unit may leave the other addresses unreported.
extern uint8_t hw_board_a12_watch;
// The board number whose operations hold such an A12 watch (hw_board_mapper when
// hw_board_a12_watch is set, -1 otherwise): one compare with hw_cart.mapper tells whether the
// watch applies to the cartridge as it stands.
extern int hw_board_a12_mapper;
// True while the operations chosen above (and the flags beside them) are the cartridge's: its
// board number has not changed since they were chosen. The next board call chooses them again
// otherwise.
inline bool hw_board_in_force(void) { return hw_board_mapper == hw_cart.mapper; }

// Picture side.
void hw_cart_ppu_addr_watched(uint16_t addr);                // picture address bus (PPU-watch boards)
void hw_cart_picture_addr(uint16_t addr, uint64_t cycle);    // A12 change seen at a given CPU cycle
void hw_cart_ppu_data_read(void);                            // CPU read of the picture data port
uint8_t hw_cart_chr_read(uint16_t addr);                     // pattern byte $0000-$1FFF
void hw_cart_ppu_rd(uint8_t level);                          // rd strobe level on rendering dots
uint32_t hw_cart_mmc5_chr_index(uint16_t addr);              // MMC5 CHR byte index
uint32_t hw_cart_nt_a10(uint16_t addr);                      // nametable page in bit 10
int hw_cart_nt_read(uint16_t addr, int fetch, uint8_t *out); // 1 when the board supplies the byte
int hw_cart_nt_write(uint16_t addr, uint8_t value);          // 1 when the board took the write

// Native intervals.
const char *hw_cart_native_decline(void); // reason the board forbids native intervals, or null
unsigned hw_cart_native_deadline(void);   // CPU cycles until the IRQ can rise; 0 now; 0xFFFF none
// 1 when hw_cart_native_deadline is 0 for as long as irq_out stays set (every board but one that
// answers its deadline before irq_out).
int hw_cart_irq_out_blocks_native(void);

// Sound and console profile.
double hw_cart_audio_level(void);
int hw_cart_famicom_only(void);

// Translated-code questions.
int hw_cart_code_ram_supported(void);
int hw_cart_code_ram_ready(void);
int hw_prg_is_stable(void);
int hw_prg_is_rom(uint16_t addr);

// FM sound snapshot of the VRC7 board's core (hw/hw_expsound.cpp). The size is 3640 while a core
// exists, else 0. hw_cart_sound_snapshot copies the core's record into buffer when size equals
// that size (1), else does nothing (0). hw_cart_sound_restore copies a record back only when the
// size is exact and the record checks out (plain values, every index in range): 1, else 0 with
// the core untouched. hw_cart_sound_reloaded rebuilds the core from the shadowed registers after
// a save state was loaded. All do nothing without a core.
size_t hw_cart_sound_snapshot_size(void);
int hw_cart_sound_snapshot(void *buffer, size_t size);
int hw_cart_sound_restore(const void *buffer, size_t size);
void hw_cart_sound_reloaded(void);

// Board state hash (chained into the machine hash) and "cart." text dump.
uint64_t hw_cart_state_hash(uint64_t seed);
void hw_cart_state_dump(FILE *stream);
