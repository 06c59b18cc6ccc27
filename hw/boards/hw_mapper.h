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
#include "platform/pl_fail.h"

struct hw_board_ops; // a board's operations (hw/boards/hw_mapper_internal.h)

struct hw_cart_image; // an image's header being loaded (core/hw_cart.h)

// How a board's IRQ follows the picture's scanlines (the native renderer predicts it).
enum : uint8_t {
    HW_SCANLINE_IRQ_NONE = 0,
    HW_SCANLINE_IRQ_MMC3 = 1,  // the MMC3 A12 counter, on while irq_enable is set
    HW_SCANLINE_IRQ_RAMBO = 2, // the RAMBO-1 counter, on A12 while rambo_cpu_mode is clear
};

// The board's image rules, called by the loader (core/hw_cart_load.cpp) in this order. Every
// slot may be null: the generic rule applies. A slot that refuses returns 0 with its message.
struct hw_board_image {
    // Old iNES header: what byte 8 = 0 means in bytes of PRG-RAM (0: none), given the image.
    uint64_t (*ines_ram_zero)(const hw_cart_image &p) = nullptr;
    // Old iNES header, after the generic CHR-RAM rule and ines_ram_zero: the board's own fixes and
    // refusals; ram holds the PRG-RAM bytes the header gives.
    int (*ines_defaults)(hw_cart_image &p, uint64_t ram, char *msg, size_t msg_size) = nullptr;
    // Old iNES header without known-dumps RAM sizes: sets the PRG-RAM sizes itself (1) or changes
    // ram only (2); the battery flag then makes ram PRG-NVRAM. 0 refuses.
    int (*ines_ram)(hw_cart_image &p, uint64_t *ram, char *msg, size_t msg_size) = nullptr;
    // Old iNES header that no known-dumps row matched, after the RAM: the board's choice of
    // submapper (ram_units: byte 8 as read).
    void (*ines_unmatched)(hw_cart_image &p, unsigned ram_units) = nullptr;
    // NES 2.0 header: sizes the header leaves out; returns 1 when the known-dumps lookup applies.
    int (*nes2_defaults)(hw_cart_image &p) = nullptr;
    // NES 2.0 header whose lookup found nothing.
    void (*nes2_unmatched)(hw_cart_image &p) = nullptr;
    // The board's validation (null: a submapper above max_submapper is refused).
    int (*check)(const hw_cart_image &p, char *msg, size_t msg_size) = nullptr;
    uint8_t max_submapper = 0;
    // The board has CHR ROM and CHR-RAM together (the generic "exactly one of them" rule is off).
    uint8_t chr_rom_and_ram = 0;
};

// Shared by the image rules (a refusal is pl_fail's: 0, the message filled in): a submapper above
// max refused ("mapper N submapper S is not supported"), the four-screen flag refused ("mapper N
// cannot be four-screen"); 1 when the image passes.
// The board a NES 2.0 image is loaded as: the header's, except for the one dump whose header
// names another board (known by its sizes and its PRG ROM's CRC-32). image is the whole file.
unsigned hw_cart_image_corrected_board(const hw_cart_image &p, const uint8_t *image);
int hw_cart_image_sub_at_most(const hw_cart_image &p, unsigned max, char *msg, size_t msg_size);
int hw_cart_image_no_four(const hw_cart_image &p, char *msg, size_t msg_size);

// One row of the board table.
struct mapper_info {
    int32_t number;          // iNES board number
    const char *name;        // display name
    uint8_t ppu_watch;       // the board watches the picture address bus
    uint8_t default_ram;     // 8 KB PRG-RAM by default
    const hw_board_ops *ops; // the board's operations (never null)
    // The board's image rules (null: the generic rules alone).
    const hw_board_image *image = nullptr;
    // Serial EEPROMs in the cartridge's storage: 1, the PRG-NVRAM (16, 159); 2, a fixed 256-byte
    // one and the PRG-NVRAM (157). Battery saves export them in place of the PRG-NVRAM.
    uint8_t eeproms = 0;
    uint8_t ram_fill = 0; // the byte the cartridge RAM starts filled with after a load
    uint8_t barcode = 0;  // the board has the barcode reader line
    uint16_t exram = 0;   // bytes of the board's own RAM (exram) hashed and dumped with the memories
    // The board chooses the name-table page itself (hw_cart_nt_a10): the mirroring byte alone
    // does not tell where a name-table address lands.
    uint8_t nt_pages = 0;
    // The native picture unit: the board supplies name-table bytes; pattern bytes go through the
    // board (not straight from chr_off); the board latches CHR banks on pattern reads.
    uint8_t nt_bytes = 0, chr_indirect = 0, chr_latch = 0;
    // Pattern and name-table fetches have no side effect and the bus watch only follows A12 (the
    // picture units fetch straight from the slot maps); the translated-code guard tracks the PRG
    // ROM as one image; an isolated snapshot copies only the used part of the cartridge RAM.
    uint8_t plain_fetches = 0, prg_guarded = 0, small_snapshot = 0;
    uint8_t scanline_irq = HW_SCANLINE_IRQ_NONE; // HW_SCANLINE_IRQ_*
    // The native picture unit's scanline IRQ counter is the plain MMC3 one (board 4).
    uint8_t mmc3_counter = 0;
    uint8_t a12_banks = 0;       // A12 edges select the banks of its CHR registers (MMC1)
    uint8_t low_registers = 0;   // the board has registers at $6000-$7FFF
    uint8_t extra_scanlines = 0; // extra scanlines after the picture are allowed for this board
    // Why the native picture unit hands this board back to the reference unit, or null.
    const char *picture_decline = nullptr;
    // A translated image's cartridge hash of this board matches only the header format (iNES or
    // NES 2.0) it was made from (nes_cart_desc_matches, core/hw_cart_desc.cpp).
    uint8_t own_header_format = 0;
};

// Expansion sound chips (the sound slot of a board's operations).
enum : uint8_t { HW_SOUND_NONE, HW_SOUND_MMC5, HW_SOUND_VRC6, HW_SOUND_VRC7, HW_SOUND_N163, HW_SOUND_5B };

// The board table: 79 rows in a fixed order, read-only.
extern const mapper_info MAPPERS[];
extern const uint32_t hw_mapper_count; // 79

// Whether the board table has this board number (board 20, the disk system, has no row).
int hw_cart_supports(int mapper);
// The row of a board number, or null.
const mapper_info *hw_board_row_of(int mapper);
// Whether a board number is the disk system's (20).
inline bool hw_board_number_is_disk(unsigned mapper) { return mapper == 20; }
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
// Whether the chosen board's A12 watch applies to the cartridge as it stands.
inline bool hw_board_a12_watched(void) { return hw_board_a12_mapper == hw_cart.mapper; }
// True while the operations chosen above (and the flags beside them) are the cartridge's: its
// board number has not changed since they were chosen. The next board call chooses them again
// otherwise.
inline bool hw_board_in_force(void) { return hw_board_mapper == hw_cart.mapper; }
// Chooses the operations, the row and the flags of hw_cart.mapper (power-on; again when the
// number changed without one).
void hw_board_select(void);
// The row of the chosen board (a blank row for a board number without one), and the facts its
// operations give: it follows the /RD strobe (a ppu_rd slot), it indexes CHR itself (a
// chr_index slot), it sees CPU writes below $4020 (whole_bus), its sound chip.
extern const mapper_info *hw_board_row;
extern uint8_t hw_board_follows_rd, hw_board_chr_indexed, hw_board_whole_bus;
extern uint8_t hw_board_sound; // the expansion sound chip (HW_SOUND_*)
// The board number whose work-RAM writes need no board (hw_board_mapper unless the board sees
// writes below $4020, -1 otherwise): one compare with hw_cart.mapper admits the fast path.
extern int hw_board_quiet_ram_mapper;
// Whether the cartridge's board, as it stands, needs no call for a work-RAM write.
inline bool hw_board_ram_quiet(void) { return hw_cart.mapper == hw_board_quiet_ram_mapper; }
// The row of the cartridge's board as it stands (chosen again when the number changed).
inline const mapper_info &hw_board_now(void)
{
    if (!hw_board_in_force())
        hw_board_select();
    return *hw_board_row;
}
// Whether the cartridge's board sees CPU writes below $4020 (whole_bus: MMC5).
inline bool hw_board_sees_low_writes(void)
{
    hw_board_now();
    return hw_board_whole_bus != 0;
}
// Whether the board indexes CHR itself (a chr_index slot: MMC5, through hw_cart_mmc5_chr_index).
inline bool hw_cart_chr_indexed(void)
{
    hw_board_now();
    return hw_board_chr_indexed != 0;
}
// Whether the cartridge is a disk-system image (board 20, no row: its paths belong to a
// disk-system provider).
inline bool hw_cart_disk_system(void) { return hw_board_number_is_disk(hw_cart.mapper); }
// MMC1 registers in 4 KB CHR mode whose two CHR registers select different PRG or PRG-RAM banks
// (bits 2-4), so that picture A12 switches them.
inline bool hw_mmc1_banks_split(const hw_cart_state &c) { return (c.ctrl & 0x10) && ((c.chr0 ^ c.chr1) & 0x1C); }
// An MMC1 cartridge whose registers split the banks (hw_mmc1_banks_split), so that rendering
// would switch them (mmc1a: the MMC1A board counts as well).
int hw_cart_mmc1_chr_split(int mmc1a);
// Whether the sprite fetches of dots 257-320 and the next line's first tiles (dots 321-336) can
// show the CPU nothing, for a board that watches the picture bus, given the picture's pattern
// tables and sprite size (the board's sprite_fetches_unobserved slot; 0 without one).
int hw_cart_sprite_fetches_unobserved(unsigned bg_table, unsigned sprite16, unsigned sprite_table);
// Whether a battery keeps the board's exram (mapper_info::exram bytes), so that battery saves
// carry it (the board's exram_kept slot; 0 without one).
int hw_cart_exram_kept(void);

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
// Whether the cartridge's board has this expansion sound chip (HW_SOUND_*).
inline bool hw_cart_sound_is(uint8_t chip)
{
    hw_board_now();
    return hw_board_sound == chip;
}
// Whether the VRC7 board carries its FM sound chip (all but submapper 1).
int hw_cart_vrc7_fm_fitted(void);
// The Namco 163's mixing level in dB by the board's submapper (its resistor): 1 with *db set, 0
// for a submapper without sound.
int hw_cart_n163_mix_db(double *db);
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
