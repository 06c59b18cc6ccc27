// Expansion sound of the cartridge boards: MMC5 (two pulses and PCM), Konami VRC6 (two pulses
// and a sawtooth), Konami VRC7 (six FM channels through the core of hw/hw_opll.h), Namco 163
// (up to eight wavetable channels) and Sunsoft 5B (three squares with noise and an envelope).
//
// Shared by the board files; the outer surface is hw_cart_audio_level and the hw_cart_sound_*
// snapshot operations of hw/boards/hw_mapper.h. Every chip's registers live in the register block of
// `hw_cart` (save states carry them); the only state outside it is the VRC7's FM core, which a
// save state rebuilds from the shadowed registers (hw_cart_sound_reloaded) and an in-memory
// snapshot copies whole (hw_cart_sound_snapshot / hw_cart_sound_restore). Emulation thread only.
#pragma once

#include <cstdint>

struct OPLL;

// One CPU cycle of the loaded board's sound chip (called from hw_cart_cpu_clock).
void expsound_clock(void);

// MMC5 $5000-$5015 writes.
void expsound_mmc5_write(uint16_t addr, uint8_t value);
// MMC5 PCM read mode: a CPU read of $8000-$BFFF hands the byte to the PCM channel.
void expsound_mmc5_pcm_read(uint16_t addr, uint8_t value);
// Sunsoft 5B data-port write to register reg (0..15).
void expsound_s5b_write(uint8_t reg, uint8_t value);
// VRC7 data-port write that the board accepted: shadowed and passed to the FM core.
void expsound_vrc7_write(uint8_t reg, uint8_t value);

// Creates (create != 0: deletes any core first, then makes one on board 85 only) or resets the
// VRC7 FM core, and clears the VRC7 shadow registers, address and output. A reset without a core
// does nothing. When the core cannot be created the board stays silent and one message goes to
// standard error; the program goes on.
void vrc7_sound_reset(int create);

// Folds the FM core's running state into a board hash (h = h * 131 + x); h unchanged without a core.
uint64_t expsound_vrc7_hash(uint64_t h);

// Fills the Sunsoft 5B amplitude table when its last entry is still 0 (power-on).
void expsound_s5b_table_init(void);

// Test hooks: make the next FM core creations fail (fail != 0) or succeed again; the live core
// (null when none).
void expsound_debug_fail_fm_alloc(int fail);
const OPLL *expsound_fm_core(void);
