// The flash guard: watches the mean colour of each presented picture and, when the mean jumps
// by more than a limit during a flashing episode (brightness reversing direction) or in the
// first two frames of a jump, moves the shown picture only part of the way toward the new one.
// One guard per picture stream, one thread. Pictures are rows of 32-bit pixels, blue in byte
// 0, green in 1, red in 2, alpha in 3, with a row pitch in bytes of at least 4 x width.
#pragma once

#include <cstdint>

struct VorelFlashGuard;

struct VorelFlashGuardStats {
    uint64_t frames;     // pictures seen
    uint64_t limited;    // pictures limited
    uint64_t episodes;   // flashing episodes detected
    uint32_t max_change; // largest change of the input mean, in channel units
    uint32_t active;     // 1 while a flashing episode lasts
};

enum { VOREL_FLASH_GUARD_DEFAULT_LIMIT = 12, VOREL_FLASH_GUARD_HOLD = 44 };

// A new guard with limit 12, or null when memory runs out.
VorelFlashGuard *vorel_flash_guard_create();
void vorel_flash_guard_destroy(VorelFlashGuard *guard); // null: nothing
// The limit, clamped to 0..255; 0 switches the guard off.
void vorel_flash_guard_set_limit(VorelFlashGuard *guard, int limit);
int vorel_flash_guard_get_limit(const VorelFlashGuard *guard); // 0 for null
// Forgets the history (the next picture is stored, not limited); statistics stay.
void vorel_flash_guard_reset(VorelFlashGuard *guard);
// Processes one picture in place. 1 when it was limited, else 0. Null guard or pixels, a size
// below 1, a short pitch, a byte size that overflows, a limit of 0 or no memory: 0, nothing
// changed and nothing counted.
int vorel_flash_guard_apply(VorelFlashGuard *guard, void *pixels, int width, int height, int pitch);
// Clears stats (when given), then fills it from the guard (when given).
void vorel_flash_guard_get_stats(const VorelFlashGuard *guard, VorelFlashGuardStats *stats);
