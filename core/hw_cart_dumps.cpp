// Known dumps: header corrections keyed by the CRC-32 of PRG ROM followed by CHR ROM.
//
// Rows here are the ones this project can check against images it has: the public test ROMs on
// the boards the table covers. They repeat what those headers already say (RAM sizes left to the
// board defaults, mirroring kept), so they only confirm the identity of each dump. A full table
// from a database of known dumps drops in here row for row.
#include "core/hw_cart.h"

#define DUMP(crc_, mapper_, prg_, chr_, name_) /* name_: the image the row was taken from */                           \
    {                                                                                                                  \
        .crc = crc_, .mapper = mapper_, .header_mapper = mapper_, .submapper = 0, .mirroring = 0, .ram_valid = 0,      \
        .reserved0 = 0, .prg_ram = 0, .prg_nvram = 0, .four_screen = 0, .reserved1 = {0, 0, 0}, .prg_size = prg_,      \
        .chr_size = chr_                                                                                               \
    }

const nes_known_dump nes_known_dumps[] = {
    DUMP(0xA7013B44u, 1, 131072, 0, "apu_test/apu_test.nes"),
    DUMP(0xAA597C9Au, 1, 81920, 0, "cpu_interrupts_v2/cpu_interrupts.nes"),
    DUMP(0xBCB4850Fu, 1, 65536, 0, "instr_misc/instr_misc.nes"),
    DUMP(0x02328D92u, 1, 262144, 0, "instr_test-v5/all_instrs.nes"),
    DUMP(0xDA59B973u, 1, 262144, 0, "instr_test-v5/official_only.nes"),
    DUMP(0x5CDF99DFu, 1, 32768, 0, "instr_timing/instr_timing.nes"),
    DUMP(0xBF5C8C2Au, 4, 16384, 0, "mmc3_irq_tests/1.Clocking.nes"),
    DUMP(0x6762C081u, 4, 16384, 0, "mmc3_irq_tests/2.Details.nes"),
    DUMP(0xF027E44Cu, 4, 16384, 0, "mmc3_irq_tests/3.A12_clocking.nes"),
    DUMP(0xF4AE2427u, 4, 16384, 0, "mmc3_irq_tests/4.Scanline_timing.nes"),
    DUMP(0xF312D1DEu, 4, 16384, 0, "mmc3_irq_tests/5.MMC3_rev_A.nes"),
    DUMP(0x6F30B876u, 4, 16384, 0, "mmc3_irq_tests/6.MMC3_rev_B.nes"),
    DUMP(0x8031DAADu, 4, 32768, 8192, "mmc3_test_2/rom_singles/1-clocking.nes"),
    DUMP(0xBCEFE65Bu, 4, 32768, 8192, "mmc3_test_2/rom_singles/2-details.nes"),
    DUMP(0x57ECF527u, 4, 32768, 8192, "mmc3_test_2/rom_singles/3-A12_clocking.nes"),
    DUMP(0x8AD8A602u, 4, 32768, 8192, "mmc3_test_2/rom_singles/4-scanline_timing.nes"),
    DUMP(0x7EF527B5u, 4, 32768, 8192, "mmc3_test_2/rom_singles/5-MMC3.nes"),
    DUMP(0x633AFE6Fu, 4, 32768, 8192, "mmc3_test_2/rom_singles/6-MMC3_alt.nes"),
    DUMP(0xEEA20263u, 1, 262144, 0, "ppu_vbl_nmi/ppu_vbl_nmi.nes"),
};
const uint32_t nes_known_dump_count = sizeof(nes_known_dumps) / sizeof(nes_known_dumps[0]);
