// Cartridge record and image loader.
//
// `hw_cart` is the one process-wide cartridge: the PRG and CHR buffers, the slot maps the CPU
// bus and the picture unit read through, the parsed header, the 128 KB cartridge RAM and the
// register block shared by every board (hw/boards/hw_mapper.h operates on it). Save states copy the
// record raw (with its two buffer pointers zeroed), so its layout is fixed byte for byte and
// every field a save state must restore lives here and nowhere else.
//
// Everything here runs on the emulation thread.
#pragma once

#include <cstddef>
#include <cstdint>

// The header as parsed and corrected by the loader.
struct hw_cart_header {
    uint32_t prg_size;    // PRG ROM bytes
    uint32_t chr_size;    // CHR ROM bytes (0: CHR-RAM only)
    uint32_t prg_ram;     // volatile PRG-RAM bytes
    uint32_t prg_nvram;   // battery-backed PRG-RAM bytes
    uint32_t chr_ram;     // volatile CHR-RAM bytes
    uint32_t chr_nvram;   // battery-backed CHR-RAM bytes
    uint16_t mapper;      // board number
    uint8_t submapper;    // 0..15
    uint8_t nes2;         // 1: NES 2.0 header
    uint8_t four_screen;  // 1: 4 KB nametable RAM on the cartridge
    uint8_t vertical;     // header mirroring bit: 1 vertical
    uint8_t battery;      // header battery bit (after corrections)
    uint8_t trainer;      // 1: a 512-byte trainer precedes the PRG (skipped)
    uint8_t timing;       // 0 NTSC, 1 PAL, 2 multi-region
    uint8_t console_type; // 0 NES/Famicom
    uint64_t data_offset; // offset of the PRG data in the file: 16, or 528 with a trainer
};
static_assert(sizeof(hw_cart_header) == 48, "hw_cart_header layout");

// An image's header while the loader works on it (core/hw_cart_load.cpp), in 64-bit sizes so that
// nothing overflows before validation; the boards' image rules (hw_board_image,
// hw/boards/hw_mapper.h) read and correct it.
struct hw_cart_image {
    uint64_t prg, chr, prg_ram, prg_nvram, chr_ram, chr_nvram;
    unsigned mapper, submapper;
    bool nes2, four_screen, vertical, battery, trainer;
    unsigned timing, console_type;
    uint64_t data_offset;
};

// Two-wire serial EEPROM (Bandai boards). EEPROM 0 serves boards 16, 157, 159; EEPROM 1 is the
// Datach game cartridge chip.
struct hw_eeprom_state {
    uint8_t eeprom_data[256];
    uint16_t eeprom_size;    // 128 (X24C01), 256 (24C02), 0 = no chip
    uint8_t eeprom_last_scl; // last clock line level (1 after power-on)
    uint8_t eeprom_last_sda; // last data line level (1 after power-on)
    uint8_t eeprom_out;      // 1: the chip pulls the data line low
    uint8_t eeprom_state;    // 0 idle .. 6 master acknowledge
    uint8_t eeprom_next;     // state after the acknowledge
    uint8_t eeprom_bits;     // bits shifted in this byte
    uint8_t eeprom_shift;    // byte being received
    uint8_t eeprom_address;  // current byte address
    uint8_t eeprom_page_buf[4];
    uint8_t eeprom_page_mask;     // bit i: eeprom_page_buf[i] pending
    uint8_t eeprom_page_base;     // page address & $FC
    uint8_t eeprom_ack_phase;     // 0, 1, 2
    uint64_t eeprom_commit_cycle; // CPU cycle at which the pending page write lands; 0 none
};
static_assert(sizeof(hw_eeprom_state) == 288, "hw_eeprom_state layout");

// One MMC5 pulse channel.
struct hw_mmc5_pulse {
    uint8_t regs[4]; // $5000-$5003 or $5004-$5007
    uint8_t length;
    uint8_t step;    // duty position 0..7
    uint8_t decay;   // envelope level 0..15
    uint8_t divider; // envelope divider
    uint8_t start;   // envelope start flag
    uint16_t timer;
};
static_assert(sizeof(hw_mmc5_pulse) == 12, "hw_mmc5_pulse layout");

struct hw_cart_state {
    // --- loaded cartridge (filled by rez_load_ines) ---
    uint8_t *prg_rom;      // PRG buffer, rounded up to a power of two, zero-filled past the data
    uint32_t prg_len;      // PRG ROM bytes from the header
    uint32_t prg_banks4;   // 4 KB banks in the rounded PRG buffer
    uint8_t *chr;          // CHR buffer (CHR ROM rounded, then CHR-RAM; or CHR-RAM only)
    uint32_t chr_len;      // CHR ROM bytes, or CHR-RAM + CHR-NVRAM when there is no CHR ROM
    uint32_t chr_banks1;   // 1 KB banks of the rounded CHR ROM (or CHR-RAM) part
    uint8_t chr_is_ram;    // 1: no CHR ROM (CHR reads wrap modulo chr_len)
    uint32_t chr_ram_off;  // offset of CHR-RAM inside chr
    uint32_t chr_ram_len;  // CHR-RAM + CHR-NVRAM bytes (0 none)
    uint32_t prg_off[8];   // CPU slot map, one per 4 KB of $8000-$FFFF (bit 31 RAM, bit 30 open bus)
    uint32_t chr_off[8];   // PPU slot map, one per 1 KB of $0000-$1FFF (byte offset into chr)
    hw_cart_header header; // parsed and corrected header
    uint32_t ram_size;     // cartridge RAM bytes that $6000-$7FFF wraps over (PRG-RAM + PRG-NVRAM)
    uint32_t ram_bank_off; // offset added to (address & $1FFF) before the modulo
    uint16_t mapper;       // board number
    uint8_t vertical;      // header mirroring: 1 vertical

    // --- board-visible general fields ---
    uint8_t mirroring;       // 0 horizontal, 1 vertical, 2 one-screen page 0, 3 one-screen page 1
    uint8_t chr_writable[8]; // per 1 KB pattern slot: picture-unit writes land in chr
    uint8_t chr_nt_bits;     // bit i: pattern slot i shows nametable RAM (chr_off = page * 1024)
    uint8_t ppu_watch;       // the board watches the picture address bus
    uint8_t cpu_clocked;     // hw_cart_cpu_clock must run every CPU cycle
    uint8_t late_clock;      // hw_cart_cpu_clock_late must run after the CPU access (board 20)
    hw_eeprom_state eeprom[2];
    uint8_t barcode_bits[192]; // one module per byte (stored complemented: 1 space, 0 bar)
    uint32_t barcode_count;    // modules in use
    uint32_t barcode_module;   // CPU cycles per module
    uint64_t barcode_start;    // CPU cycle of module 0
    uint8_t exram[1024];       // MMC5 ExRAM; its first 128 bytes are the Namco 163 internal RAM
    uint8_t cart_ram[0x20000]; // cartridge RAM: PRG-RAM first, then PRG-NVRAM

    // --- board register block ---
    uint8_t has_ram; // the board has cartridge RAM at $6000-$7FFF
    uint8_t wram_readable;
    uint8_t wram_writable;
    // Zeroed at every power-on from here to the end of the VRC7 block.
    uint8_t shift, shift_count, ctrl, chr0, chr1, prg;
    uint64_t write_cycle;
    uint8_t bank_select;
    uint8_t reg[8];
    uint8_t mirror_reg;
    uint8_t ram_protect;
    uint8_t irq_latch, irq_counter, irq_reload, irq_enable, irq_out;
    uint8_t a12;            // last picture A12 level seen
    uint64_t a12_low_cycle; // CPU cycle at which A12 last went low
    uint8_t latch;
    uint8_t chr_read_count;
    uint8_t pattern_pending;
    uint16_t pattern_addr;
    uint16_t vrc_chr[8];
    uint16_t irq_latch16, irq_counter16;
    int16_t irq_prescaler;
    uint8_t irq_mode;

    // MMC5 block
    alignas(8) uint8_t mmc5_prg_ram_bank;
    uint8_t mmc5_prg_bank[4];
    uint16_t mmc5_chr[12];
    uint8_t mmc5_prg_mode, mmc5_chr_mode;
    uint8_t mmc5_ram_protect[2];
    uint8_t mmc5_exram_mode, mmc5_nt_map, mmc5_fill_tile, mmc5_fill_attr, mmc5_chr_upper;
    uint8_t mmc5_bg_set_last, mmc5_ppu_ctrl, mmc5_ppu_mask;
    uint8_t mmc5_split_ctrl, mmc5_split_scroll, mmc5_split_bank, mmc5_split_y, mmc5_split_tile;
    uint8_t mmc5_in_split, mmc5_mul_a, mmc5_mul_b;
    uint8_t mmc5_irq_line, mmc5_irq_enable, mmc5_irq_pending, mmc5_in_frame, mmc5_line;
    uint8_t mmc5_read_seen, mmc5_idle_cycles, mmc5_repeats, mmc5_fetch;
    uint8_t mmc5_ext_attr, mmc5_ext_active;
    uint16_t mmc5_last_nt_addr, mmc5_split_nt;
    uint8_t mmc5_cl3_dir, mmc5_cl3_out, mmc5_timer_active, mmc5_timer_irq;
    uint16_t mmc5_timer;
    uint64_t mmc5_timer_cycle;
    // MMC5 sound block
    hw_mmc5_pulse mmc5_pulse[2];
    uint16_t mmc5_frame_div;
    uint8_t mmc5_sound_enable, mmc5_pcm_ctrl, mmc5_pcm_irq, mmc5_pcm_value;

    // VRC6 sound block
    alignas(8) uint8_t vrc6_regs[9];
    uint8_t vrc6_control;
    uint8_t vrc6_step[3];
    uint8_t vrc6_accumulator;
    uint16_t vrc6_timer[3];

    // Namco 163/175/340 block
    alignas(8) uint8_t n163_reg[16];
    uint8_t n175_ram_enable, n163_addr, n163_autoinc, n163_divider, n163_channel;
    uint16_t n163_irq_counter; // bit 15 enable, bits 0-14 count
    int16_t n163_output;

    // Jaleco SS88006 block
    alignas(8) uint8_t ss88_prg[3];
    uint8_t ss88_chr[8];
    uint8_t ss88_ram_ctrl;
    uint8_t ss88_latch[4];
    uint8_t ss88_irq_ctrl, ss88_mirror;
    uint16_t ss88_counter;

    // RAMBO-1 block
    alignas(8) uint8_t rambo_reg[16]; // R0..RF
    uint8_t rambo_cpu_mode;           // 1: the counter counts CPU cycles
    uint8_t rambo_prescaler;          // 0..3
    uint8_t rambo_irq_delay;          // CPU cycles until irq_out rises; 0 none
    uint8_t rambo_nt_page[8];         // board 158: nametable page per pattern slot

    // FME-7 block
    alignas(8) uint8_t fme7_command;
    uint8_t fme7_chr[8];
    uint8_t fme7_ram_bank;
    uint8_t fme7_prg[3];
    uint8_t fme7_mirror, fme7_irq_ctrl;
    uint16_t fme7_counter;

    // Sunsoft 5B block
    alignas(8) uint8_t s5b_reg[16];
    uint8_t s5b_address, s5b_prescale, s5b_half, s5b_noise_count, s5b_tone_out;
    uint8_t s5b_env, s5b_env_up, s5b_env_hold;
    uint16_t s5b_tone_count[3];
    uint16_t s5b_env_count;
    uint32_t s5b_lfsr;

    // VRC7 sound block
    alignas(8) uint8_t vrc7_reg[64];
    uint8_t vrc7_address;
    uint64_t vrc7_phase;
    int16_t vrc7_output;

    // Room kept for board state that later boards add; zero, and part of the saved record.
    alignas(8) uint8_t reserved[192];
};
static_assert(sizeof(hw_cart_state) == 133720, "hw_cart_state must stay 133,720 bytes (save states)");
static_assert(offsetof(hw_cart_state, prg_rom) == 0 && offsetof(hw_cart_state, chr) == 16,
              "save states zero the two buffer pointers at offsets 0 and 16");

extern hw_cart_state hw_cart;

// Whether addr ($8000-$FFFF) reads PRG ROM through the slot map in effect (hw_prg_is_rom).
inline bool hw_cart_reads_rom(uint16_t addr)
{
    return addr >= 0x8000 && hw_cart.prg_off[(addr >> 12) & 7] < 0x40000000u;
}

// One row of the known-dumps table (28 bytes, little-endian fields).
struct nes_known_dump {
    uint32_t crc;           // CRC-32 of PRG ROM followed by CHR ROM
    uint16_t mapper;        // board to use
    uint16_t header_mapper; // mapper number that headers of this dump carry
    uint8_t submapper;
    uint8_t mirroring; // 0 keep the header's, 1 horizontal, 2 vertical
    uint8_t ram_valid; // 1: prg_ram / prg_nvram below are valid
    uint8_t reserved0;
    uint16_t prg_ram;   // PRG-RAM bytes
    uint16_t prg_nvram; // PRG-NVRAM bytes (nonzero: battery-backed)
    uint8_t four_screen;
    uint8_t reserved1[3];
    uint32_t prg_size; // PRG ROM bytes
    uint32_t chr_size; // CHR ROM bytes (0 for CHR-RAM)
};
static_assert(sizeof(nes_known_dump) == 28, "nes_known_dump row is 28 bytes");

// The loader's table of known dumps and its row count.
extern const nes_known_dump nes_known_dumps[];
extern const uint32_t nes_known_dump_count;

// Loads an iNES or NES 2.0 image held in memory into hw_cart and powers the board on.
// Returns 1 on success; 0 on any refusal, with the previous cartridge untouched.
// The image is copied; the caller keeps ownership of it.
uint8_t rez_load_ines(const uint8_t *image, uint64_t size);

// Same as rez_load_ines, with the reason for a refusal written to msg (always terminated).
int rez_load_ines_msg(const uint8_t *image, uint64_t size, char *msg, size_t msg_size);

// Parses, corrects and checks the header of an image exactly as rez_load_ines does, without
// loading anything: the header rez_load_ines would install goes to *header (may be null).
// 1, or 0 with the reason in msg. Any thread; touches no shared state.
int rez_cart_describe(const uint8_t *image, uint64_t size, hw_cart_header *header, char *msg, size_t msg_size);

// The disk-system loader: no disk-system provider exists in this build, so it always returns 0.
uint8_t rez_load_fds(const uint8_t *image, uint64_t size);

// Releases the cartridge buffers and zeroes hw_cart (no cartridge loaded). Used at exit and by tests.
void rez_cart_unload(void);

// CRC-32 (reflected, polynomial 0xEDB88320) of a byte range, continuing from crc (start with 0).
uint32_t rez_cart_crc32(uint32_t crc, const uint8_t *data, size_t size);

// Checks a cartridge record that is about to replace the live one (a save state, a snapshot)
// before anything is changed. The candidate must describe the cartridge that is loaded now:
// same board, submapper, sizes, header, bank counts and CHR-RAM placement; its slot maps must
// point inside the live buffers (PRG slots inside the PRG buffer or the cartridge RAM, CHR slots
// inside the CHR buffer or the nametable RAM for nametable slots), its RAM window inside the
// cartridge RAM, and every index-like field (register selects, counters used as indexes, EEPROM
// and barcode sizes and positions) in range. Buffer pointers of the candidate are ignored (save
// states carry them zeroed). Returns 1 when the candidate may be copied over hw_cart keeping the
// live buffer pointers; 0 with a message otherwise.
int hw_cart_validate(const hw_cart_state *candidate, char *msg, size_t msg_size);
