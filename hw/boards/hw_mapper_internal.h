// Shared by the board files (hw/boards/*.cpp): the operations record, slot-map helpers, the
// family entry points and the few machine values the boards read. Not part of the board interface.
#pragma once

#include "core/hw_cart.h"
#include "hw/boards/hw_mapper.h"

#include <cstddef>
#include <cstdint>

// PRG slot encodings.
enum : uint32_t {
    CART_PRG_RAM = 0x80000000u,  // bit 31: cartridge RAM at (value & 0x1FFFF)
    CART_PRG_OPEN = 0x40000000u, // bit 30: nothing mapped
};

// Machine values the boards need (hw/boards/board_machine.cpp).
uint64_t cart_cycle(void);                        // the machine's CPU cycle counter
void cart_set_cycle(uint64_t cycle);              // sets it (picture reports carrying their own cycle)
uint8_t cart_data_bus(void);                      // the CPU data bus (open-bus value)
void cart_rom_slot(int slot, const uint8_t *ptr); // direct PRG pointer of a 4 KB slot
// Cartridge-RAM store through the code watch: calls the code-write hook when the byte at
// index is watched and changes.
void cart_watch_ram_store(uint32_t index, uint8_t value);
// The picture unit's 4 KB nametable RAM (MMC5 maps its pages itself).
uint8_t *cart_nametable_ram(void);
// Picture-unit position for the A12 trace line.
void cart_trace_position(unsigned *scanline, unsigned *dot, unsigned *vbus, unsigned *trace_cycle);

// Slot-map helpers: every bank number is masked with the bank count minus 1.
void cart_set_prg4(int slot, uint32_t bank4);
void cart_set_prg8(int slot8, uint32_t bank8);    // slot8 0..3 for $8000/$A000/$C000/$E000
void cart_set_prg16(int slot16, uint32_t bank16); // 0: $8000, 1: $C000
void cart_set_prg32(uint32_t bank32);
void cart_set_chr1(int slot, uint32_t bank1);
void cart_set_chr2(int pair, uint32_t bank2); // pair 0..3 for $0000/$0800/$1000/$1800
void cart_set_chr4(int half, uint32_t bank4); // 0: $0000, 1: $1000
void cart_set_chr8(uint32_t bank8);
uint32_t cart_last_prg8(void); // the last 8 KB bank of the PRG data
void cart_layout_nrom(void);
void cart_layout_uxrom(void);

// MMC3 family (hw/boards/mmc3.cpp): boards 4, 118, 119, 48 (IRQ), 64, 158, 88, 95, 154, 206.
void mmc3_family_power_on(void);
int mmc3_family_write(uint16_t addr, uint8_t value);   // 1 when a register decode claimed it
void mmc3_family_clock(void);                          // per-cycle work (48, 64, 158)
void mmc3_family_a12(uint16_t addr, uint64_t cycle);   // picture address report
int mmc3_family_nt_a10(uint16_t addr, uint32_t *page); // boards with board-controlled mirroring
void mmc3_apply(void);
void rambo_apply(void);

// The byte the CPU bus presents at a written $8000-$FFFF address (bus conflicts), read through
// the slot map (hw/boards/discrete.cpp).
uint8_t cart_bus_byte(uint16_t addr);
// Nametable page (0/1) that the `mirroring` byte selects for a nametable address.
uint32_t cart_mirror_page(uint16_t addr);

// Image rules shared by several boards (hw/boards/board_table.cpp): byte 8 = 0 of an old iNES
// header means 8 KB of PRG-RAM (always, or with the battery flag only); CHR ROM and 8 KB of CHR-RAM
// together, the CHR ROM at most max_chr bytes, submapper 0 (boards 77 and 119); submapper 0, no
// four-screen and at most 8 KB of PRG-RAM in all.
constexpr uint64_t CART_KB = 1024;
uint64_t cart_ines_ram_8k(const hw_cart_image &p);
uint64_t cart_ines_ram_8k_battery(const hw_cart_image &p);
int cart_image_chr_rom_and_ram(const hw_cart_image &p, uint64_t max_chr, char *msg, size_t msg_size);
int cart_image_ram_8k(const hw_cart_image &p, char *msg, size_t msg_size);

// A family deadline returns this when the generic prescaled-counter estimate applies.
enum : unsigned { CART_DEADLINE_GENERIC = 0x10000u };

// A board's operations, filled by field name in the board's own file and named by its row of
// the board table (hw/boards/board_table.cpp). Boards with the same rules share one record. A
// null field is an operation the board does not have: the shared behaviour of the hw_cart_*
// operation applies (no claim, no supplied byte, the mirroring byte, the IRQ output value irq_out).
struct hw_board_ops {
    const char *chip = "";                                            // the board's chip, for messages
    void (*power_on)(void) = nullptr;                                 // null: the NROM layout
    int (*write)(uint16_t addr, uint8_t value) = nullptr;             // 1 when the board claimed it
    int (*read)(uint16_t addr, uint8_t *value, int *drove) = nullptr; // 1 when the board decided it
    void (*snoop)(uint16_t addr, uint8_t value) = nullptr;            // every CPU read of $8000-$FFFF
    void (*clock)(void) = nullptr;                                    // one CPU cycle of board work
    int (*irq)(void) = nullptr;                                       // null: the output is irq_out
    void (*ppu_addr)(uint16_t addr) = nullptr;                        // picture address bus
    void (*picture_addr)(uint16_t addr, uint64_t cycle) = nullptr;    // A12 report at a cycle
    void (*ppu_data_read)(void) = nullptr;                            // CPU read of $2007
    int (*chr_read)(uint16_t addr, uint8_t *out) = nullptr;           // 1 when it supplied the byte
    void (*chr_fetch)(uint16_t addr) = nullptr;                       // a pattern read seen
    void (*ppu_rd)(uint8_t level) = nullptr;                          // rd strobe on rendering dots
    uint32_t (*chr_index)(uint16_t addr) = nullptr;                   // CHR byte index (MMC5)
    int (*nt_a10)(uint16_t addr, uint32_t *page) = nullptr;           // 1 when it chose the page
    int (*nt_read)(uint16_t addr, int fetch, uint8_t *out) = nullptr; // 1 when it supplied the byte
    int (*nt_write)(uint16_t addr, uint8_t value) = nullptr;          // 1 when it took the write
    unsigned (*deadline)(void) = nullptr;                             // CART_DEADLINE_GENERIC: estimate
    uint8_t cpu_clocked = 0; // clock runs every CPU cycle (power_on may clear hw_cart.cpu_clocked)
    uint8_t whole_bus = 0;   // sees writes below $4020 and answers its deadline before irq_out (MMC5)
    uint8_t a12_watch = 0;   // ppu_addr acts only on an address whose A12 differs from hw_cart.a12
    // The sprite fetches can show the CPU nothing (hw_cart_sprite_fetches_unobserved).
    int (*sprite_fetches_unobserved)(unsigned bg_table, unsigned sprite16, unsigned sprite_table) = nullptr;
    int (*exram_kept)(void) = nullptr; // a battery keeps the board's exram (hw_cart_exram_kept)
    uint8_t sound = 0;                 // expansion sound chip (HW_SOUND_*)
};

// The cartridge's operations record (never null), chosen by hw_board_select.
extern const hw_board_ops *hw_board;
// The record of a board number: its table row's, or null for a board without one (the NROM layout).
const hw_board_ops *hw_board_ops_of(int mapper);

// The families below fill their records from these operations. A read returns 1 when the family
// decided the read (then *drove says whether it drives the bus), 0 when the common cartridge-RAM
// path applies. chr_read/nt_read return 1 when they supplied *out.

// MMC1 (hw/boards/mmc1.cpp): boards 1 and 155.
void mmc1_power_on(void);
int mmc1_write(uint16_t addr, uint8_t value);
void mmc1_a12(uint16_t addr);
void mmc1_apply(void);

// Konami VRC1/2/3/4/6/7 (hw/boards/vrc.cpp): 21, 22, 23, 24, 25, 26, 73, 75, 85.
void vrc_power_on(void);
int vrc_write(uint16_t addr, uint8_t value);
int vrc_read(uint16_t addr, uint8_t *value, int *drove);
void vrc_clock(void);
int vrc_nt_a10(uint16_t addr, uint32_t *page);
int vrc_nt_read(uint16_t addr, uint8_t *out);
int vrc_nt_write(uint16_t addr, uint8_t value);
unsigned vrc_deadline(void);

// Namco 163 (19), 175/340 (210) and 109 (76) (hw/boards/namco.cpp).
void namco_power_on(void);
int namco_write(uint16_t addr, uint8_t value);
int namco_read(uint16_t addr, uint8_t *value, int *drove);
void namco_clock(void);
int namco_nt_a10(uint16_t addr, uint32_t *page);
int namco_nt_read(uint16_t addr, uint8_t *out);
int namco_nt_write(uint16_t addr, uint8_t value);
unsigned namco_deadline(void);

// MMC5 (hw/boards/mmc5.cpp): board 5. Its sound is in hw/hw_expsound.cpp.
void mmc5_power_on(void);
void mmc5_prg_apply(void);
uint32_t mmc5_ram_bank(uint8_t v);            // 8 KB RAM bank in prg_off encoding
int mmc5_write(uint16_t addr, uint8_t value); // claims every address it is given
int mmc5_read(uint16_t addr, uint8_t *value); // 1 when the board drives the bus
void mmc5_snoop(uint16_t addr, uint8_t value);
void mmc5_clock(void);
void mmc5_ppu_rd(uint8_t level);
uint32_t mmc5_chr_index(uint16_t addr);
uint8_t mmc5_chr_read(uint16_t addr); // counted picture read, then the pattern byte
int mmc5_nt_read(uint16_t addr, int fetch, uint8_t *out);
int mmc5_nt_write(uint16_t addr, uint8_t value);
uint32_t mmc5_nt_page(uint16_t addr);
int mmc5_irq(void);
unsigned mmc5_deadline(void);

// Bandai (hw/boards/bandai.cpp): 16, 153, 157, 159, 96, 70, 152.
void bandai_power_on(void);
int bandai_write(uint16_t addr, uint8_t value);
int bandai_read(uint16_t addr, uint8_t *value, int *drove);
void bandai_clock(void);
void bandai_ppu_addr(uint16_t addr);
unsigned bandai_deadline(void);
