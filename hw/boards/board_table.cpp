// Board table, the shared board operations and the simple boards (NROM, UxROM).
#include "hw/boards/hw_mapper.h"

#include "core/hw_cart.h"
#include "hw/hw_expsound.h"
#include "hw/boards/hw_mapper_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// The boards' operations records, by chip file. A new board is its file and a row below naming
// its record (plus the record's line here).
extern const hw_board_ops nrom_ops, uxrom_ops, cnrom_ops, axrom_ops, gxrom_ops;                   // simple.cpp
extern const hw_board_ops mmc1_ops;                                                               // mmc1.cpp
extern const hw_board_ops mmc2_ops, mmc4_ops;                                                     // mmc2.cpp
extern const hw_board_ops mmc3_ops, namco118_ops, tc0690_ops, rambo1_ops;                         // mmc3.cpp
extern const hw_board_ops mmc5_ops;                                                               // mmc5.cpp
extern const hw_board_ops vrc1_ops, vrc2_ops, vrc2_4_ops, vrc3_ops, vrc4_ops, vrc6_ops, vrc7_ops; // vrc.cpp
extern const hw_board_ops namco163_ops, namco_ops;                                                // namco.cpp
extern const hw_board_ops lz93d50_ops, bandai_ops;                                                // bandai.cpp
extern const hw_board_ops fme7_ops, sunsoft3_ops, sunsoft4_ops;                                   // sunsoft.cpp
extern const hw_board_ops ss88006_ops;                                                            // jaleco.cpp
extern const hw_board_ops g101_ops, h3001_ops;                                                    // irem.cpp
extern const hw_board_ops tc0190_ops, x1005_ops, x1005_chr_mirroring_ops, x1017_ops;              // taito.cpp
extern const hw_board_ops color_dreams_ops, death_race_ops, cprom_ops, nsf_ops, bnrom_ops, ntdec2722_ops, caltron_ops,
    camerica_ops, jf17_ops, jf19_ops, lrog017_ops, irem_74161_ops, nina003_ops, hes_ops, jf13_ops, j87_ops, jf10_ops,
    jf11_ops, sunsoft2_ops, sunsoft2r_ops, un1rom_ops, tams1_ops, sa008_ops, crazy_climber_ops, sunsoft1_ops,
    cnrom_protect_ops, active_ops, quattro_ops; // discrete.cpp

// The boards' image rules (hw_board_image, hw/boards/hw_mapper.h), by chip file.
extern const hw_board_image simple_sub2_image, mmc1_image, mmc3_image, txsrom_image, tqrom_image, dxrom_image,
    mmc4_image, mmc5_image, vrc_image, vrc_sub2_image, vrc_sub3_image, namco163_image, namco210_image, oeka_image,
    fcg_image, x24c01_image, datach_image, jump2_image, fme7_image, sunsoft4_image, ss88006_image, g101_image,
    x1005_image, x1017_image, bnrom_image, cprom_image, lrog017_image, cnrom_protect_image, irem_74161_image,
    ntdec2722_image, sub1_image;

// One row per board: its number, name and operations, and every fact about it that the rest of
// the machine asks (the fields of mapper_info, hw/boards/hw_mapper.h; a field left out is 0).
const mapper_info MAPPERS[] = {
    {.number = 5,
     .name = "MMC5",
     .ppu_watch = 0,
     .default_ram = 1,
     .ops = &mmc5_ops,
     .image = &mmc5_image,
     .exram = 1024,
     .nt_bytes = 1,
     .chr_indirect = 1,
     .picture_decline = "mmc5_ppu_reads"},
    {.number = 69,
     .name = "Sunsoft FME-7 / 5B",
     .ppu_watch = 0,
     .default_ram = 1,
     .ops = &fme7_ops,
     .image = &fme7_image},
    {.number = 19,
     .name = "Namco 163",
     .ppu_watch = 0,
     .default_ram = 0,
     .ops = &namco163_ops,
     .image = &namco163_image,
     .exram = 128,
     .nt_pages = 1,
     .nt_bytes = 1},
    {.number = 18,
     .name = "Jaleco SS88006",
     .ppu_watch = 0,
     .default_ram = 0,
     .ops = &ss88006_ops,
     .image = &ss88006_image},
    {.number = 64,
     .name = "Tengen RAMBO-1",
     .ppu_watch = 1,
     .default_ram = 0,
     .ops = &rambo1_ops,
     .scanline_irq = HW_SCANLINE_IRQ_RAMBO},
    {.number = 158,
     .name = "Tengen 800037 (RAMBO-1, CHR A17 mirroring)",
     .ppu_watch = 1,
     .default_ram = 0,
     .ops = &rambo1_ops,
     .nt_pages = 1,
     .scanline_irq = HW_SCANLINE_IRQ_RAMBO},
    {.number = 33, .name = "Taito TC0190", .ppu_watch = 0, .default_ram = 0, .ops = &tc0190_ops},
    {.number = 32, .name = "Irem G-101", .ppu_watch = 0, .default_ram = 0, .ops = &g101_ops, .image = &g101_image},
    {.number = 65, .name = "Irem H3001", .ppu_watch = 0, .default_ram = 0, .ops = &h3001_ops},
    {.number = 80, .name = "Taito X1-005", .ppu_watch = 0, .default_ram = 0, .ops = &x1005_ops, .image = &x1005_image},
    {.number = 207,
     .name = "Taito X1-005 (CHR mirroring)",
     .ppu_watch = 0,
     .default_ram = 0,
     .ops = &x1005_chr_mirroring_ops,
     .image = &x1005_image,
     .nt_pages = 1},
    {.number = 82, .name = "Taito X1-017", .ppu_watch = 0, .default_ram = 0, .ops = &x1017_ops, .image = &x1017_image},
    {.number = 552,
     .name = "Taito X1-017 (NES 2.0)",
     .ppu_watch = 0,
     .default_ram = 0,
     .ops = &x1017_ops,
     .image = &x1017_image},
    {.number = 48,
     .name = "Taito TC0690",
     .ppu_watch = 1,
     .default_ram = 0,
     .ops = &tc0690_ops,
     .scanline_irq = HW_SCANLINE_IRQ_MMC3},
    {.number = 210,
     .name = "Namco 175 / 340",
     .ppu_watch = 0,
     .default_ram = 0,
     .ops = &namco_ops,
     .image = &namco210_image},
    {.number = 68,
     .name = "Sunsoft-4",
     .ppu_watch = 0,
     .default_ram = 1,
     .ops = &sunsoft4_ops,
     .image = &sunsoft4_image,
     .nt_bytes = 1},
    {.number = 67, .name = "Sunsoft-3", .ppu_watch = 0, .default_ram = 0, .ops = &sunsoft3_ops},
    {.number = 41, .name = "Caltron 6-in-1", .ppu_watch = 0, .default_ram = 0, .ops = &caltron_ops},
    {.number = 185,
     .name = "CNROM + copy protection",
     .ppu_watch = 0,
     .default_ram = 0,
     .ops = &cnrom_protect_ops,
     .image = &cnrom_protect_image,
     .chr_indirect = 1},
    {.number = 228, .name = "Active Enterprises", .ppu_watch = 0, .default_ram = 0, .ops = &active_ops},
    {.number = 157,
     .name = "Bandai Datach",
     .ppu_watch = 1,
     .default_ram = 0,
     .ops = &lz93d50_ops,
     .image = &datach_image,
     .eeproms = 2,
     .barcode = 1,
     .picture_decline = "ppu_address_prg_lines"},
    {.number = 153,
     .name = "Bandai BA-JUMP2",
     .ppu_watch = 1,
     .default_ram = 1,
     .ops = &lz93d50_ops,
     .image = &jump2_image,
     .ram_fill = 0xFF,
     .picture_decline = "ppu_address_prg_lines"},
    {.number = 16,
     .name = "Bandai FCG / LZ93D50",
     .ppu_watch = 0,
     .default_ram = 0,
     .ops = &lz93d50_ops,
     .image = &fcg_image,
     .eeproms = 1},
    {.number = 159,
     .name = "Bandai LZ93D50 / X24C01",
     .ppu_watch = 0,
     .default_ram = 0,
     .ops = &lz93d50_ops,
     .image = &x24c01_image,
     .eeproms = 1},
    {.number = 85, .name = "VRC7", .ppu_watch = 0, .default_ram = 1, .ops = &vrc7_ops, .image = &vrc_sub2_image},
    {.number = 24,
     .name = "VRC6a",
     .ppu_watch = 0,
     .default_ram = 1,
     .ops = &vrc6_ops,
     .image = &vrc_image,
     .nt_pages = 1,
     .nt_bytes = 1},
    {.number = 26,
     .name = "VRC6b",
     .ppu_watch = 0,
     .default_ram = 1,
     .ops = &vrc6_ops,
     .image = &vrc_image,
     .nt_pages = 1,
     .nt_bytes = 1},
    {.number = 21, .name = "VRC4a/c", .ppu_watch = 0, .default_ram = 1, .ops = &vrc4_ops, .image = &vrc_sub2_image},
    {.number = 22, .name = "VRC2a", .ppu_watch = 0, .default_ram = 0, .ops = &vrc2_ops},
    {.number = 23,
     .name = "VRC2b / VRC4e/f",
     .ppu_watch = 0,
     .default_ram = 1,
     .ops = &vrc2_4_ops,
     .image = &vrc_sub3_image},
    {.number = 25,
     .name = "VRC2c / VRC4b/d",
     .ppu_watch = 0,
     .default_ram = 1,
     .ops = &vrc2_4_ops,
     .image = &vrc_sub3_image},
    {.number = 73, .name = "VRC3", .ppu_watch = 0, .default_ram = 1, .ops = &vrc3_ops, .image = &vrc_image},
    {.number = 31, .name = "NSF cartridge", .ppu_watch = 0, .default_ram = 0, .ops = &nsf_ops},
    {.number = 40,
     .name = "NTDEC 2722",
     .ppu_watch = 0,
     .default_ram = 0,
     .ops = &ntdec2722_ops,
     .image = &ntdec2722_image},
    {.number = 9,
     .name = "MMC2",
     .ppu_watch = 0,
     .default_ram = 0,
     .ops = &mmc2_ops,
     .chr_indirect = 1,
     .chr_latch = 1},
    {.number = 10,
     .name = "MMC4",
     .ppu_watch = 0,
     .default_ram = 1,
     .ops = &mmc4_ops,
     .image = &mmc4_image,
     .chr_indirect = 1,
     .chr_latch = 1},
    {.number = 232,
     .name = "Camerica Quattro",
     .ppu_watch = 0,
     .default_ram = 0,
     .ops = &quattro_ops,
     .image = &sub1_image},
    {.number = 184, .name = "Sunsoft-1", .ppu_watch = 0, .default_ram = 0, .ops = &sunsoft1_ops, .low_registers = 1},
    {.number = 180, .name = "Crazy Climber", .ppu_watch = 0, .default_ram = 0, .ops = &crazy_climber_ops},
    {.number = 70, .name = "Bandai 74161/7432", .ppu_watch = 0, .default_ram = 0, .ops = &bandai_ops},
    {.number = 78,
     .name = "Irem 74HC161 / Jaleco JF-16",
     .ppu_watch = 0,
     .default_ram = 0,
     .ops = &irem_74161_ops,
     .image = &irem_74161_image},
    {.number = 89, .name = "Sunsoft-2 (Sunsoft-3 board)", .ppu_watch = 0, .default_ram = 0, .ops = &sunsoft2_ops},
    {.number = 93,
     .name = "Sunsoft-2 (Sunsoft-3R board)",
     .ppu_watch = 0,
     .default_ram = 0,
     .ops = &sunsoft2r_ops,
     .chr_indirect = 1},
    {.number = 97, .name = "Irem TAM-S1", .ppu_watch = 0, .default_ram = 0, .ops = &tams1_ops},
    {.number = 72, .name = "Jaleco JF-17", .ppu_watch = 0, .default_ram = 0, .ops = &jf17_ops},
    {.number = 92, .name = "Jaleco JF-19", .ppu_watch = 0, .default_ram = 0, .ops = &jf19_ops},
    {.number = 86, .name = "Jaleco JF-13", .ppu_watch = 0, .default_ram = 0, .ops = &jf13_ops, .low_registers = 1},
    {.number = 101,
     .name = "Jaleco JF-10 (mapper 101)",
     .ppu_watch = 0,
     .default_ram = 0,
     .ops = &jf10_ops,
     .low_registers = 1},
    {.number = 77,
     .name = "Irem LROG017",
     .ppu_watch = 0,
     .default_ram = 0,
     .ops = &lrog017_ops,
     .image = &lrog017_image},
    {.number = 96,
     .name = "Bandai Oeka Kids",
     .ppu_watch = 1,
     .default_ram = 0,
     .ops = &bandai_ops,
     .image = &oeka_image,
     .picture_decline = "nametable_fetch_latch"},
    {.number = 144, .name = "Color Dreams (Death Race)", .ppu_watch = 0, .default_ram = 0, .ops = &death_race_ops},
    {.number = 146, .name = "Sachen 3015 / SA-016", .ppu_watch = 0, .default_ram = 0, .ops = &nina003_ops},
    {.number = 148, .name = "Sachen SA-008-A / Tengen 800008", .ppu_watch = 0, .default_ram = 0, .ops = &sa008_ops},
    {.number = 152, .name = "Bandai 74161/7432 (one-screen)", .ppu_watch = 0, .default_ram = 0, .ops = &bandai_ops},
    {.number = 140, .name = "Jaleco JF-11/14", .ppu_watch = 0, .default_ram = 0, .ops = &jf11_ops, .low_registers = 1},
    {.number = 113, .name = "HES", .ppu_watch = 0, .default_ram = 0, .ops = &hes_ops},
    {.number = 94, .name = "UN1ROM", .ppu_watch = 0, .default_ram = 0, .ops = &un1rom_ops},
    {.number = 87, .name = "J87", .ppu_watch = 0, .default_ram = 0, .ops = &j87_ops, .low_registers = 1},
    {.number = 79, .name = "NINA-003/006", .ppu_watch = 0, .default_ram = 0, .ops = &nina003_ops},
    {.number = 76, .name = "Namco 109", .ppu_watch = 0, .default_ram = 0, .ops = &namco_ops},
    {.number = 206, .name = "DxROM", .ppu_watch = 0, .default_ram = 0, .ops = &namco118_ops, .image = &dxrom_image},
    {.number = 88, .name = "Namco 118 (CHR A16 = PPU A12)", .ppu_watch = 0, .default_ram = 0, .ops = &namco118_ops},
    {.number = 95,
     .name = "Namco 118 (CHR A15 = CIRAM A10)",
     .ppu_watch = 0,
     .default_ram = 0,
     .ops = &namco118_ops,
     .nt_pages = 1},
    {.number = 154,
     .name = "Namco 118 (CHR A16 = PPU A12, one-screen)",
     .ppu_watch = 0,
     .default_ram = 0,
     .ops = &namco118_ops},
    {.number = 75, .name = "VRC1", .ppu_watch = 0, .default_ram = 0, .ops = &vrc1_ops},
    {.number = 71,
     .name = "Camerica",
     .ppu_watch = 0,
     .default_ram = 0,
     .ops = &camerica_ops,
     .image = &sub1_image,
     .own_header_format = 1},
    {.number = 34,
     .name = "BNROM / NINA-001",
     .ppu_watch = 0,
     .default_ram = 0,
     .ops = &bnrom_ops,
     .image = &bnrom_image,
     .low_registers = 1},
    {.number = 13, .name = "CPROM", .ppu_watch = 0, .default_ram = 0, .ops = &cprom_ops, .image = &cprom_image},
    {.number = 11, .name = "Color Dreams", .ppu_watch = 0, .default_ram = 0, .ops = &color_dreams_ops},
    {.number = 0,
     .name = "NROM",
     .ppu_watch = 0,
     .default_ram = 0,
     .ops = &nrom_ops,
     .plain_fetches = 1,
     .prg_guarded = 1,
     .small_snapshot = 1},
    {.number = 1,
     .name = "MMC1",
     .ppu_watch = 1,
     .default_ram = 1,
     .ops = &mmc1_ops,
     .image = &mmc1_image,
     .plain_fetches = 1,
     .prg_guarded = 1,
     .small_snapshot = 1,
     .a12_banks = 1,
     .extra_scanlines = 1},
    {.number = 155,
     .name = "MMC1A",
     .ppu_watch = 1,
     .default_ram = 1,
     .ops = &mmc1_ops,
     .image = &mmc1_image,
     .a12_banks = 1},
    {.number = 2,
     .name = "UxROM",
     .ppu_watch = 0,
     .default_ram = 0,
     .ops = &uxrom_ops,
     .image = &simple_sub2_image,
     .extra_scanlines = 1},
    {.number = 3, .name = "CNROM", .ppu_watch = 0, .default_ram = 0, .ops = &cnrom_ops, .image = &simple_sub2_image},
    {.number = 4,
     .name = "MMC3",
     .ppu_watch = 1,
     .default_ram = 1,
     .ops = &mmc3_ops,
     .image = &mmc3_image,
     .plain_fetches = 1,
     .prg_guarded = 1,
     .small_snapshot = 1,
     .scanline_irq = HW_SCANLINE_IRQ_MMC3,
     .mmc3_counter = 1,
     .extra_scanlines = 1},
    {.number = 118,
     .name = "TxSROM",
     .ppu_watch = 1,
     .default_ram = 1,
     .ops = &mmc3_ops,
     .image = &txsrom_image,
     .nt_pages = 1,
     .scanline_irq = HW_SCANLINE_IRQ_MMC3},
    {.number = 119,
     .name = "TQROM",
     .ppu_watch = 1,
     .default_ram = 0,
     .ops = &mmc3_ops,
     .image = &tqrom_image,
     .scanline_irq = HW_SCANLINE_IRQ_MMC3},
    {.number = 7, .name = "AxROM", .ppu_watch = 0, .default_ram = 0, .ops = &axrom_ops, .image = &simple_sub2_image},
    {.number = 66,
     .name = "GxROM",
     .ppu_watch = 0,
     .default_ram = 0,
     .ops = &gxrom_ops,
     .plain_fetches = 1,
     .prg_guarded = 1,
     .small_snapshot = 1},
};
const uint32_t hw_mapper_count = sizeof(MAPPERS) / sizeof(MAPPERS[0]);
// Stops the build when a row is added or removed without changing this number as well.
static_assert(sizeof(MAPPERS) / sizeof(MAPPERS[0]) == 79, "the board table has 79 rows");

// Scans from the top and returns the first match, so a second row with the same number would never
// be reached. The result points into the constant table and stays valid for the whole run; null
// means that the number has no row.
static const mapper_info *find_mapper(int mapper)
{
    for (uint32_t i = 0; i < hw_mapper_count; i++)
        if (MAPPERS[i].number == mapper)
            return &MAPPERS[i];
    return nullptr;
}

int hw_cart_supports(int mapper) { return find_mapper(mapper) != nullptr; }

// Hands out null for an unknown number, unlike the global hw_board_row, which falls back to a
// generic row.
const mapper_info *hw_board_row_of(int mapper) { return find_mapper(mapper); }

// The result can be printed without a null check, since each row has a name and an unknown number
// gets a literal.
const char *hw_cart_mapper_name(int mapper)
{
    const mapper_info *m = find_mapper(mapper);
    return m ? m->name : "unsupported";
}

// --- the cartridge's operations ------------------------------------------------------------------

// A board number without a row (the disk system) gets the NROM layout and no board operations.
static const hw_board_ops no_board_ops = {.chip = "none"};

// Looks up any board number without touching the board in force, which makes it usable before a
// cartridge is selected. Null means there is nothing to run for that number.
const hw_board_ops *hw_board_ops_of(int mapper)
{
    const mapper_info *m = find_mapper(mapper);
    return m ? m->ops : nullptr;
}

// The row of a board number without one: every fact at its generic value.
static const mapper_info no_board_row = {
    .number = -1, .name = "unsupported", .ppu_watch = 0, .default_ram = 0, .ops = &no_board_ops};

// Starts at the empty record rather than null, so code that reads the operations before the first
// selection finds null members instead of a null pointer.
const hw_board_ops *hw_board = &no_board_ops;
const mapper_info *hw_board_row = &no_board_row;
int hw_board_mapper = 0;
// This and the variables below are copies of facts in the selected record, refreshed together by
// hw_board_select. Assigning hw_board alone would leave them describing the previous board.
uint8_t hw_board_irq_computed = 0;
uint8_t hw_board_snoops = 0;
uint8_t hw_board_a12_watch = 0;
// Holds the board number when its record asks for the A12 watch and -1 otherwise, a value that no
// row uses.
int hw_board_a12_mapper = -1;
uint8_t hw_board_follows_rd = 0;
uint8_t hw_board_chr_indexed = 0;
uint8_t hw_board_whole_bus = 0;
uint8_t hw_board_sound = HW_SOUND_NONE;
int hw_board_quiet_ram_mapper = 0;

// Looks up hw_cart.mapper and derives the globals from the row found, so they change as a set. The
// two pointers come first because the flags below are read through hw_board. It runs no board
// reset and alters no cartridge state.
void hw_board_select(void)
{
    const mapper_info *row = find_mapper(hw_cart.mapper);
    hw_board_row = row ? row : &no_board_row;
    // The row's operations are dereferenced just below without a test, so each row in the table
    // must name a record.
    hw_board = row ? row->ops : &no_board_ops;
    hw_board_mapper = hw_cart.mapper;
    // Reduces a function pointer to 0 or 1, so users of the flag can learn that the operation
    // exists without loading the record.
    hw_board_irq_computed = hw_board->irq ? 1 : 0;
    hw_board_snoops = hw_board->snoop ? 1 : 0;
    hw_board_a12_watch = hw_board->a12_watch;
    hw_board_a12_mapper = hw_board_a12_watch ? hw_board_mapper : -1;
    hw_board_follows_rd = hw_board->ppu_rd ? 1 : 0;
    hw_board_chr_indexed = hw_board->chr_index ? 1 : 0;
    hw_board_whole_bus = hw_board->whole_bus;
    hw_board_sound = hw_board->sound;
    // The sense is reversed here: a board that sees the whole bus gets -1, and the others get
    // their own number. Board 4 therefore stores 4 unless its record sets whole_bus.
    hw_board_quiet_ram_mapper = hw_board_whole_bus ? -1 : hw_board_mapper;
}

// The cartridge's operations: chosen at power-on, chosen again should the board number change
// without one (a test that sets the number directly).
static inline const hw_board_ops &board(void)
{
    // Selecting here only refreshes the pointers and flags. The registers and slot maps remain as
    // they were, because the board's power_on is not called.
    if (!hw_board_in_force())
        hw_board_select();
    return *hw_board;
}

// A board opts in by supplying the operation; one that leaves it null answers 0, whatever the
// table and sprite-size arguments are.
int hw_cart_sprite_fetches_unobserved(unsigned bg_table, unsigned sprite16, unsigned sprite_table)
{
    const hw_board_ops &b = board();
    return b.sprite_fetches_unobserved ? b.sprite_fetches_unobserved(bg_table, sprite16, sprite_table) : 0;
}

int hw_cart_exram_kept(void)
{
    const hw_board_ops &b = board();
    return b.exram_kept ? b.exram_kept() : 0;
}

// --- image rules -------------------------------------------------------------------------------

// The one NES 2.0 dump whose header is corrected: the board its header names, its submapper, the
// CRC-32 of its PRG ROM and the board it is loaded as.
namespace {
struct corrected_image {
    unsigned header_mapper, submapper;
    uint32_t prg_crc;
    unsigned mapper;
};
constexpr corrected_image kCorrectedImage = {257, 0, 0x981FCEB6u, 1};
} // namespace

// Returns the board number to load the image as, which is the header's own number unless all the
// conditions hold. The image must contain p.prg bytes from p.data_offset on, because the checksum
// reads them directly.
unsigned hw_cart_image_corrected_board(const hw_cart_image &p, const uint8_t *image)
{
    constexpr uint64_t KB = 1024;
    const corrected_image &fix = kCorrectedImage;
    // The header fields are compared first and && stops at the first mismatch, so the checksum
    // over 128 KB runs only for an image whose header already agrees in full.
    if (p.nes2 && p.mapper == fix.header_mapper && p.submapper == fix.submapper && !p.four_screen && !p.vertical &&
        !p.trainer && p.battery && p.timing == 0 && p.console_type == 0 && p.prg == 128 * KB && p.chr == 0 &&
        p.prg_ram == 0 && p.prg_nvram == 8 * KB && p.chr_ram == 32 * KB && p.chr_nvram == 0 &&
        rez_cart_crc32(0, image + p.data_offset, (size_t)p.prg) == fix.prg_crc)
        return fix.mapper;
    return p.mapper;
}

// Returns 1 when the submapper is within the limit, so a limit of 2 accepts 0, 1 and 2. Otherwise
// it passes on pl_fail's result, which callers such as cart_image_ram_8k test as false.
int hw_cart_image_sub_at_most(const hw_cart_image &p, unsigned max, char *msg, size_t msg_size)
{
    return p.submapper <= max
               ? 1
               : pl_fail(msg, msg_size, "mapper %u submapper %u is not supported", p.mapper, p.submapper);
}

// Keeps the same convention as the submapper check, so the two can be joined in one condition and
// the first to fail leaves its message.
int hw_cart_image_no_four(const hw_cart_image &p, char *msg, size_t msg_size)
{
    return !p.four_screen ? 1 : pl_fail(msg, msg_size, "mapper %u cannot be four-screen", p.mapper);
}

uint64_t cart_ines_ram_8k(const hw_cart_image &) { return 8 * CART_KB; }
// Returns a size in bytes, as the function above does, but only a battery flag in the header earns
// the 8 KB; without it the size is 0.
uint64_t cart_ines_ram_8k_battery(const hw_cart_image &p) { return p.battery ? 8 * CART_KB : 0; }

// Accepts just one shape of cartridge: some CHR ROM up to max_chr, exactly 8 KB of volatile
// CHR-RAM, and submapper 0. The checks run in sequence, so the message names the first rule that
// the image breaks.
int cart_image_chr_rom_and_ram(const hw_cart_image &p, uint64_t max_chr, char *msg, size_t msg_size)
{
    const unsigned m = p.mapper;
    // Battery-backed CHR-RAM counts here as RAM being present. An image with 8 KB of chr_nvram and
    // no chr_ram passes this test and is turned away by the exact-size test below.
    if (!p.chr || !(p.chr_ram + p.chr_nvram))
        return pl_fail(msg, msg_size, "mapper %u needs both CHR ROM and CHR-RAM", m);
    if (p.chr > max_chr)
        return pl_fail(msg, msg_size, "mapper %u: CHR ROM too large", m);
    if (p.chr_ram != 8 * CART_KB || p.chr_nvram)
        return pl_fail(msg, msg_size, "mapper %u needs exactly 8 KB of CHR-RAM", m);
    if (p.submapper)
        return pl_fail(msg, msg_size, "mapper %u submapper %u is not supported", m, p.submapper);
    return 1;
}

// The limit applies to volatile and battery-backed RAM together: 4 KB of each passes, while 8 KB
// of each is 16 KB and fails. The || stops at the first failed check, so its message is not
// overwritten by a later one.
int cart_image_ram_8k(const hw_cart_image &p, char *msg, size_t msg_size)
{
    if (!hw_cart_image_sub_at_most(p, 0, msg, msg_size) || !hw_cart_image_no_four(p, msg, msg_size))
        return 0;
    return p.prg_ram + p.prg_nvram <= 8 * CART_KB ? 1
                                                  : pl_fail(msg, msg_size, "mapper %u: PRG-RAM above 8 KB", p.mapper);
}

// Returns 1 without touching msg when the board has operations. On failure the text is optional: a
// null msg or zero size skips it, and the answer is still 0.
int hw_cart_board_implemented(int mapper, char *msg, size_t msg_size)
{
    if (hw_board_ops_of(mapper))
        return 1;
    if (msg && msg_size) {
        // Separates a number that has a row but no operations from one that is missing from the
        // table, so that the user gets the matching message.
        if (hw_cart_supports(mapper))
            snprintf(msg, msg_size, "mapper %d (%s) runs on the NROM layout in this build", mapper,
                     hw_cart_mapper_name(mapper));
        else
            snprintf(msg, msg_size, "mapper %d is unsupported", mapper);
    }
    return 0;
}

// --- slot maps ---------------------------------------------------------------------------------

void cart_set_prg4(int slot, uint32_t bank4)
{
    // Bank numbers wrap over the PRG data itself (a 24 KB image masks with 6 - 1 = 5, an 80 KB
    // one with 20 - 1), so the fixed last banks of a size that is not a power of two still land
    // on its last data rather than on the zero fill of the rounded buffer.
    uint32_t count = hw_cart.prg_banks4 ? hw_cart.prg_banks4 : 1;
    // The count derived from the real length replaces the stored one only if the length is a whole
    // number of 4 KB pages and is smaller. Other lengths keep prg_banks4, and an empty image
    // counts as one bank so that the mask below is 0.
    if (hw_cart.prg_len && (hw_cart.prg_len & 0xFFF) == 0 && hw_cart.prg_len / 4096 < count)
        count = hw_cart.prg_len / 4096;
    // With 32 banks, bank 35 gives 35 & 31 = 3 and the offset 0x3000. Callers may therefore pass
    // register values with more bits than the ROM has banks.
    uint32_t off = (bank4 & (count - 1)) << 12;
    hw_cart.prg_off[slot & 7] = off;
    // The offset and the direct pointer describe the same slot and must change together. Writing
    // prg_off alone would leave native code reading the old bank.
    cart_rom_slot(slot & 7, hw_cart.prg_rom ? hw_cart.prg_rom + off : nullptr);
}

// Splits the 8 KB bank into two 4 KB ones: slot 1 with bank 5 fills slots 2 and 3 with banks 10
// and 11. Wrapping and pointer updates happen in cart_set_prg4.
void cart_set_prg8(int slot8, uint32_t bank8)
{
    cart_set_prg4(slot8 * 2, bank8 * 2);
    cart_set_prg4(slot8 * 2 + 1, bank8 * 2 + 1);
}

// Slot 0 covers 0x8000 and slot 1 covers 0xC000. Slot 1 with bank 3 fills 4 KB slots 4 to 7 with
// banks 12 to 15.
void cart_set_prg16(int slot16, uint32_t bank16)
{
    for (int i = 0; i < 4; i++)
        cart_set_prg4(slot16 * 4 + i, bank16 * 4 + i);
}

void cart_set_prg32(uint32_t bank32)
{
    for (int i = 0; i < 8; i++)
        cart_set_prg4(i, bank32 * 8 + i);
}

// Stores only an offset; no direct pointer is published as there is for PRG. With 8 banks, bank 9
// wraps to 9 & 7 = 1 and the offset 0x400. The mask acts as a plain wrap-around when the bank
// count is a power of two, and a count of 0 selects bank 0.
void cart_set_chr1(int slot, uint32_t bank1)
{
    uint32_t count = hw_cart.chr_banks1 ? hw_cart.chr_banks1 : 1;
    hw_cart.chr_off[slot & 7] = (bank1 & (count - 1)) << 10;
}

// Pair 3 with bank 5 fills 1 KB slots 6 and 7 with banks 10 and 11, before any wrapping.
void cart_set_chr2(int pair, uint32_t bank2)
{
    cart_set_chr1(pair * 2, bank2 * 2);
    cart_set_chr1(pair * 2 + 1, bank2 * 2 + 1);
}

// Half 0 covers PPU addresses from 0x0000 and half 1 those from 0x1000. Half 1 with bank 2 fills
// slots 4 to 7 with banks 8 to 11.
void cart_set_chr4(int half, uint32_t bank4)
{
    for (int i = 0; i < 4; i++)
        cart_set_chr1(half * 4 + i, bank4 * 4 + (uint32_t)i);
}

void cart_set_chr8(uint32_t bank8)
{
    for (int i = 0; i < 8; i++)
        cart_set_chr1(i, bank8 * 8 + i);
}

// Works from the stored bank count, not the image length, and leaves the correction to
// cart_set_prg4. If a 24 KB image has prg_banks4 = 8, the result is 3; cart_set_prg8 turns that
// into 4 KB banks 6 and 7, and the mask 5 takes them to 4 and 5, the last real data. Fewer than
// two banks give 0.
uint32_t cart_last_prg8(void)
{
    const uint32_t count8 = hw_cart.prg_banks4 / 2;
    return (count8 ? count8 : 1) - 1;
}

// Requests banks 0 to 7 in order and lets the setters wrap them. With 16 KB of PRG there are four
// 4 KB banks, so slots 4 to 7 repeat slots 0 to 3.
void cart_layout_nrom(void)
{
    for (int i = 0; i < 8; i++) {
        cart_set_prg4(i, (uint32_t)i);
        cart_set_chr1(i, (uint32_t)i);
    }
}

// Puts the first 16 KB at 0x8000 and the last at 0xC000, where the CPU finds its reset vector.
// With 32 banks of 4 KB, count16 is 8 and the upper half gets bank 7, which is 4 KB banks 28 to
// 31.
void cart_layout_uxrom(void)
{
    uint32_t count16 = hw_cart.prg_banks4 / 4;
    cart_set_prg16(0, 0);
    cart_set_prg16(1, count16 ? count16 - 1 : 0);
    for (int i = 0; i < 8; i++)
        cart_set_chr1(i, (uint32_t)i);
}

// --- power-on ----------------------------------------------------------------------------------

void hw_cart_power_on(void)
{
    hw_cart_state &c = hw_cart;
    const int mapper = c.mapper;

    // 1. The register block from `shift` to the end of the VRC7 block.
    {
        // The range depends on the order in which hw_cart_state declares its members. A field
        // placed between shift and vrc7_output is cleared here without further code; one placed
        // outside needs its own line in this function.
        uint8_t *from = &c.shift;
        uint8_t *to = reinterpret_cast<uint8_t *>(&c.vrc7_output) + sizeof(c.vrc7_output);
        memset(from, 0, (size_t)(to - from));
    }
    // 2. ExRAM belongs to the battery data when the cartridge keeps any.
    if (!(c.header.prg_nvram || c.header.chr_nvram))
        memset(c.exram, 0, sizeof(c.exram));
    // 3. Slot maps and flags.
    for (int i = 0; i < 8; i++)
        c.chr_writable[i] = c.chr_is_ram;
    c.chr_nt_bits = 0;
    // These are only starting values; the board's power_on or the NROM layout at the end sets the
    // slots. Board 20 returns before that and keeps the zeros.
    memset(c.prg_off, 0, sizeof(c.prg_off));
    memset(c.chr_off, 0, sizeof(c.chr_off));
    // 4, 5. Board flags.
    const mapper_info *row = find_mapper(mapper);
    c.ppu_watch = row ? row->ppu_watch : 0;
    c.cpu_clocked = (row && row->ops) ? row->ops->cpu_clocked : 0;
    // 6. RAM bank and mirroring.
    c.ram_bank_off = 0;
    // In hw_cart_nt_a10 the value 1 takes the page from address bit 10, which is vertical
    // mirroring, and 0 takes it from bit 11.
    c.mirroring = c.vertical ? 1 : 0;
    // 7. Cartridge RAM window.
    if (c.prg_len == 0) {
        // Reached only when no PRG length is recorded; otherwise the ram_size already stored is
        // kept. The size then comes from the board's row, except for board 34, which decides by
        // its CHR length just below.
        c.ram_size = (row && row->default_ram) ? 8192 : 0;
        if (mapper == 34)
            c.ram_size = (c.chr_len > 8192) ? 8192 : 0;
    }
    // All three flags follow from ram_size, so this must come after the size is settled.
    c.has_ram = c.wram_readable = c.wram_writable = (c.ram_size != 0) ? 1 : 0;
    // 8. Cartridge RAM contents: battery-backed RAM survives.
    if (c.header.prg_nvram) {
        // Only the first header.prg_ram bytes are volatile, limited to the size of the array. With
        // 8 KB of each kind, bytes 0 to 8191 are cleared and the saved data from 8192 on stays;
        // with no volatile RAM nothing is cleared.
        uint32_t volatile_len = c.header.prg_ram < sizeof(c.cart_ram) ? c.header.prg_ram : (uint32_t)sizeof(c.cart_ram);
        memset(c.cart_ram, 0, volatile_len);
    } else {
        memset(c.cart_ram, 0, sizeof(c.cart_ram));
    }
    // 9. EEPROM port boards have no cartridge RAM.
    if (mapper == 16 || mapper == 157 || mapper == 159)
        c.has_ram = c.wram_readable = c.wram_writable = 0;
    // 10. EEPROM bus state (contents stay).
    for (hw_eeprom_state &e : c.eeprom) {
        // Both remembered line levels start high, the idle state of an I2C bus, while the rest of
        // the transfer state is zeroed. Starting low would describe a bus that is already in use.
        e.eeprom_last_scl = 1;
        e.eeprom_last_sda = 1;
        e.eeprom_out = e.eeprom_state = e.eeprom_next = e.eeprom_bits = e.eeprom_shift = 0;
        e.eeprom_address = 0;
        memset(e.eeprom_page_buf, 0, sizeof(e.eeprom_page_buf));
        e.eeprom_page_mask = e.eeprom_page_base = e.eeprom_ack_phase = 0;
        e.eeprom_commit_cycle = 0;
    }
    // 11. Barcode reader.
    memset(c.barcode_bits, 0, sizeof(c.barcode_bits));
    c.barcode_count = c.barcode_module = 0;
    c.barcode_start = 0;
    // 12. The VRC7's FM core, the Sunsoft 5B noise generator and volume curve.
    vrc7_sound_reset(1);
    // The seed must not be zero, because a shift register with XOR feedback cannot leave the
    // all-zero state.
    c.s5b_lfsr = 1;
    expsound_s5b_table_init();
    // 13. Late clock: the disk-system board only.
    c.late_clock = (mapper == 20) ? 1 : 0;
    // 14. The board's own reset; boards without one get the NROM layout.
    hw_board_select();
    // The selection above still runs for the disk system and puts the empty record in force, but
    // neither a board reset nor the NROM layout is applied.
    if (mapper == 20)
        return;
    // Runs after all the clearing, so a board may override the mirroring, RAM flags and slots set
    // above. Moving it earlier would wipe out what it sets.
    if (hw_board->power_on)
        hw_board->power_on();
    else
        cart_layout_nrom();
}

// --- CPU side ----------------------------------------------------------------------------------

static inline uint32_t ram_index(uint16_t addr)
{
    // The remainder repeats a small RAM across the 8 KB window: with 2 KB and bank offset 0,
    // address 0x6800 gives 0x800 % 0x800 = 0. ram_size must not be 0 here, and both callers test
    // that first.
    return ((uint32_t)(addr & 0x1FFF) + hw_cart.ram_bank_off) % hw_cart.ram_size;
}

// The board sees the write before cartridge RAM does, and a nonzero result from its operation ends
// the matter. RAM therefore receives only what the board leaves over.
void hw_cart_cpu_write(uint16_t addr, uint8_t value)
{
    const hw_board_ops &b = board();
    // Cartridge space starts at 0x4020. Writes below it go to the console's own RAM and registers,
    // and only a board marked whole_bus is shown them.
    if (addr < 0x4020 && !b.whole_bus)
        return;
    if (b.write && b.write(addr, value))
        return;
    if (addr >= 0x6000 && addr < 0x8000 && hw_cart.has_ram && hw_cart.wram_writable && hw_cart.ram_size) {
        uint32_t index = ram_index(addr);
        // Must come before the store, because the watch compares the old byte in cart_ram with the
        // new value. After the store the two would be equal and a change to watched code would go
        // unreported.
        cart_watch_ram_store(index, value);
        hw_cart.cart_ram[index] = value;
    }
}

// Returns 1 when the cartridge puts a byte on the bus. On 0 at the end, this function has not
// written *value itself, so the caller must supply what an undriven bus reads as.
int hw_cart_cpu_read(uint16_t addr, uint8_t *value)
{
    const hw_board_ops &b = board();
    // Two answers are kept apart: the operation's return value says that the board dealt with the
    // address, and drove says whether it supplied a byte. A board can so claim an address and
    // still leave the bus undriven.
    int drove = 0;
    if (b.read && b.read(addr, value, &drove))
        return drove;
    if (addr >= 0x6000 && addr < 0x8000 && hw_cart.has_ram && hw_cart.wram_readable && hw_cart.ram_size) {
        *value = hw_cart.cart_ram[ram_index(addr)];
        return 1;
    }
    return 0;
}

void hw_cart_cpu_read_snoop(uint16_t addr, uint8_t value)
{
    const hw_board_ops &b = board();
    if (b.snoop)
        b.snoop(addr, value); // the disk system has no provider here
}

// The board is clocked before the expansion sound, and the sound is clocked even for a board that
// has no clock operation.
void hw_cart_cpu_clock(void)
{
    const hw_board_ops &b = board();
    if (b.clock)
        b.clock();
    expsound_clock();
}

void hw_cart_cpu_clock_late(void) {}

// A board that computes its line answers for itself, and irq_out is then not consulted. For the
// others irq_out is the line, reduced to 0 or 1.
int hw_cart_irq(void)
{
    const hw_board_ops &b = board();
    if (b.irq)
        return b.irq();
    return hw_cart.irq_out ? 1 : 0;
}

// --- picture side ------------------------------------------------------------------------------

void hw_cart_ppu_addr_watched(uint16_t addr)
{
    const hw_board_ops &b = board();
    if (b.ppu_addr)
        b.ppu_addr(addr);
}

void hw_cart_picture_addr(uint16_t addr, uint64_t cycle)
{
    const hw_board_ops &b = board();
    // A board with this operation receives the cycle as an argument, and the machine's cycle
    // counter is left alone.
    if (b.picture_addr) {
        b.picture_addr(addr, cycle);
        return;
    }
    // Other boards see the report as if it happened now, at the reported cycle.
    const uint64_t saved = cart_cycle();
    // The counter is moved for the length of the call, because the board reads time through
    // cart_cycle. It must be put back on every way out, or the rest of the machine would continue
    // at the reported cycle.
    cart_set_cycle(cycle);
    if (hw_cart.ppu_watch)
        hw_cart_ppu_addr_watched(addr);
    cart_set_cycle(saved);
}

void hw_cart_ppu_data_read(void)
{
    const hw_board_ops &b = board();
    if (b.ppu_data_read)
        b.ppu_data_read();
}

// Tries three sources in order: the board is told of the fetch, then may supply the byte, and
// finally the slot map is used. Because chr_fetch comes first, a board can change its banks and
// have this same read use them.
uint8_t hw_cart_chr_read(uint16_t addr)
{
    const hw_cart_state &c = hw_cart;
    const hw_board_ops &b = board();
    if (b.chr_fetch)
        b.chr_fetch(addr);
    uint8_t byte;
    // The byte is uninitialised until the operation writes it, so an operation may return nonzero
    // only after storing a value.
    if (b.chr_read && b.chr_read(addr, &byte))
        return byte;
    if (!c.chr)
        return 0;
    // Bits 10 to 12 pick the slot and the low ten bits the byte within it: 0x1234 uses slot 4 at
    // 0x234. ROM reads get no further range check, so they depend on the slot offset being within
    // the data.
    uint32_t index = c.chr_off[(addr >> 10) & 7] + (addr & 0x3FF);
    if (c.chr_is_ram) {
        // Without this test a length of 0 would reach the remainder below and divide by zero.
        if (!c.chr_len)
            return 0;
        if (index >= c.chr_len)
            index %= c.chr_len; // a division only when the slot points past the end
    }
    return c.chr[index];
}

void hw_cart_ppu_rd(uint8_t level)
{
    const hw_board_ops &b = board();
    if (b.ppu_rd)
        b.ppu_rd(level);
}

// Gives the offset into CHR, not the byte, for whichever board is in force. It does not call
// chr_fetch, and it does not reduce the result to chr_len as the RAM path of hw_cart_chr_read
// does.
uint32_t hw_cart_mmc5_chr_index(uint16_t addr)
{
    const hw_board_ops &b = board();
    if (b.chr_index)
        return b.chr_index(addr);
    return hw_cart.chr_off[(addr >> 10) & 7] + (addr & 0x3FF);
}

// Returns the address with its two nametable bits replaced by a page number. With mirroring 1,
// 0x2C05 has bit 10 set and becomes 0x2405; with mirroring 0, 0x2405 has bit 11 clear and becomes
// 0x2005.
uint32_t hw_cart_nt_a10(uint16_t addr)
{
    uint32_t page = 0;
    const hw_board_ops &b = board();
    // The board's page counts only if the operation returns nonzero. Otherwise the mirroring value
    // decides, and each case overwrites whatever page held.
    if (!b.nt_a10 || !b.nt_a10(addr, &page)) {
        switch (hw_cart.mirroring) {
        case 0:
            page = (addr >> 11) & 1;
            break;
        case 1:
            page = (addr >> 10) & 1;
            break;
        case 2:
            page = 0;
            break;
        // Values from 3 up all select the second page for the whole screen, as 2 selects the
        // first.
        default:
            page = 1;
            break;
        }
    }
    return (uint32_t)(addr & ~0x0C00u) | (page << 10);
}

int hw_cart_nt_read(uint16_t addr, int fetch, uint8_t *out)
{
    // Only MMC5 has side effects on a fetch (its scanline detector); the other boards that supply
    // nametable bytes read them the same way with the fetch flag clear.
    uint8_t scratch = 0;
    // A null out is allowed: the board still gets somewhere to write, so a caller can make the
    // fetch for its side effects alone. The result 0 tells the caller that the board supplied no
    // byte.
    uint8_t *dst = out ? out : &scratch;
    const hw_board_ops &b = board();
    return b.nt_read ? b.nt_read(addr, fetch, dst) : 0;
}

// Passes on whether the board took the write; 0, also the answer of a board without the operation,
// leaves the write to the caller.
int hw_cart_nt_write(uint16_t addr, uint8_t value)
{
    const hw_board_ops &b = board();
    return b.nt_write ? b.nt_write(addr, value) : 0;
}

// --- native intervals --------------------------------------------------------------------------

const char *hw_cart_native_decline(void)
{
    // Returns a fixed reason string for a board that cannot run in native intervals, and null when
    // there is no objection. The list goes by number and is separate from the table, so a new row
    // counts as eligible until it is added here.
    switch (hw_cart.mapper) {
    case 5:
        return "mmc5_scanline_detector_samples_ppu_reads";
    case 20:
        return "no_disk_system_provider_in_this_build";
    case 48:
        return "tc0690_a12_counter_with_cpu_delay";
    case 64:
    case 158:
        return "rambo1_a12_and_cpu_cycle_counter";
    case 118:
    case 119:
        return "mmc3_variant_a12_deadline_board4_only";
    case 153:
    case 157:
        return "bandai_ppu_address_selects_prg";
    default:
        break;
    }
    if (hw_cart.late_clock)
        return "clocked_before_cpu_access";
    return nullptr;
}

// Tests the same pair of conditions as the start of hw_cart_native_deadline. Where both hold, the
// board's own deadline is asked before irq_out is looked at, so a raised line does not block by
// itself; the two functions must stay in step.
int hw_cart_irq_out_blocks_native(void)
{
    const hw_board_ops &b = board();
    return b.whole_bus && b.deadline ? 0 : 1;
}

// Gives the room left before the board may raise an interrupt. 0 means none is left, and 0xFFFF
// stands for no interrupt in sight. The order matters: a raised irq_out gives 0 before the
// clocking and enable tests can answer 0xFFFF.
unsigned hw_cart_native_deadline(void)
{
    const hw_cart_state &c = hw_cart;
    const hw_board_ops &b = board();
    if (b.whole_bus && b.deadline)
        return b.deadline();
    if (c.irq_out)
        return 0;
    if (!c.cpu_clocked)
        return 0xFFFF;
    // A board may return CART_DEADLINE_GENERIC to ask for the estimate below, which is also what a
    // clocked board without the operation gets. Any other value is final.
    unsigned family = b.deadline ? b.deadline() : CART_DEADLINE_GENERIC;
    if (family != CART_DEADLINE_GENERIC)
        return family;
    // Generic prescaled-counter estimate (boards whose own counters are not built here).
    if (!c.irq_enable)
        return 0xFFFF;
    // In this mode the counter steps without the prescaler, so the distance to 255 is the answer:
    // a counter of 250 leaves 5.
    if (c.irq_mode & 4)
        return 255u - c.irq_counter;
    // Keeps the formula below from going negative: prescaler 0 with counter 255 would give 0 + 0 -
    // 1, a huge value once unsigned.
    if (c.irq_prescaler <= 0)
        return 0;
    // Adding 2 rounds the division by 3 up. A prescaler of 341 gives 343 / 3 = 114, so counter 255
    // yields 113 and counter 254 yields 226. A scanline lasts 341 / 3 CPU cycles, about 113.67, so
    // using 113 for each further line errs on the early side.
    return (unsigned)((c.irq_prescaler + 2) / 3 + 113 * (255 - c.irq_counter) - 1);
}

// --- sound, profile, translated-code questions ---------------------------------------------------

int hw_cart_famicom_only(void)
{
    // A list by number apart from the board table, so a new row answers 0 here until its number is
    // added.
    switch (hw_cart.mapper) {
    case 19:
    case 20:
    case 24:
    case 26:
    case 85:
        return 1;
    default:
        return 0;
    }
}

// Checks facts of the cartridge, not register values; hw_cart_code_ram_ready adds those. The 256
// KB limit matters because larger MMC1 boards use bit 4 of a CHR register to choose the PRG half,
// and exactly 8 KB of RAM leaves no RAM banks to switch.
int hw_cart_code_ram_supported(void)
{
    const hw_cart_state &c = hw_cart;
    return c.mapper == 1 && c.header.submapper == 0 && c.has_ram && c.ram_size == 8192 && c.chr_ram_len <= 8192 &&
           c.prg_len <= 256 * 1024;
}

// Depends on the current registers, so the answer can change after any write to the board and
// should not be kept across one.
int hw_cart_code_ram_ready(void)
{
    const hw_cart_state &c = hw_cart;
    if (!hw_cart_code_ram_supported())
        return 0;
    if (c.ram_bank_off != 0 || !c.wram_readable)
        return 0;
    uint8_t chr = c.chr0;
    // MMC1 uses its second CHR register only in 4 KB mode, which bit 4 of ctrl selects. With chr0
    // = 0 and chr1 = 0x10, ctrl 0x0C ignores the bit and ctrl 0x1C counts it.
    if (c.ctrl & 0x10)
        chr |= c.chr1;
    // Bit 4 of prg disables the RAM on MMC1, and bit 4 of the CHR registers does so on boards
    // wired that way. Either one being set makes the answer 0.
    return !(c.prg & 0x10) && !(chr & 0x10);
}

// Answers whether the PRG mapping holds still while the picture unit changes its address. It can
// move only where CHR bank bits also drive PRG address lines.
int hw_prg_is_stable(void)
{
    const hw_cart_state &c = hw_cart;
    if (c.mapper == 1 || c.mapper == 155) {
        if (c.prg_len <= 256 * 1024 || !(c.ctrl & 0x10))
            return 1;
        // In 4 KB mode the pattern table being fetched decides which register supplies the PRG
        // bit. If both agree in bit 4 the mapping is steady; 0x10 and 0x00 would switch halves
        // during rendering.
        return ((c.chr0 ^ c.chr1) & 0x10) == 0;
    }
    if (c.mapper == 153 && c.prg_len > 256 * 1024) {
        // The same idea with four registers: bit 0 must match in all of them, so 1, 1, 1, 1 is
        // stable and 1, 1, 0, 1 is not.
        uint8_t b = c.reg[0] & 1;
        return (c.reg[1] & 1) == b && (c.reg[2] & 1) == b && (c.reg[3] & 1) == b;
    }
    return 1;
}

int hw_prg_is_rom(uint16_t addr)
{
    if (addr < 0x8000)
        return 0;
    // Offsets written by cart_set_prg4 lie within the PRG data, far below this limit, so a slot at
    // or above it is not counted as ROM. 0xC000 looks at slot 4.
    return hw_cart.prg_off[(addr >> 12) & 7] < 0x40000000u;
}

// The expansion sound level and the FM sound snapshot are in hw_expsound.cpp.
