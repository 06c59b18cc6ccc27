// The rival character's art: the sprite sheet and jump sheet embedded in the program (PNG) and
// their decoded atlas: a palette of six colours, 33 pose frames of at most 32 x 32 colour
// indices and a 16 x 16 full-colour portrait. The figure drawing reads the atlas.
//
// Any thread; the functions keep no state of their own.
#pragma once

#include <cstddef>
#include <cstdint>

// The embedded sheets (made by game/art/brakka_art.py).
extern const unsigned char ZV4_BRAK_PNG[];      // 466 x 602 RGB
extern const size_t ZV4_BRAK_PNG_SIZE;          // 44,372
extern const unsigned char ZV4_BRAK_JUMP_PNG[]; // 26 x 29 RGB
extern const size_t ZV4_BRAK_JUMP_PNG_SIZE;     // 515

enum : uint32_t {
    ZV4_BRAK_FRAMES = 33,
    ZV4_BRAK_COLOURS = 6,
    ZV4_BRAK_SHEET_BYTES = 44372,
};

// One pose frame.
struct zv4_brak_frame {
    uint8_t width;           // 1..32
    uint8_t height;          // 1..32
    int8_t origin_x;         // the frame's anchor column
    int8_t origin_y;         // foot + 11 - height
    uint8_t pixels[32 * 32]; // row by row, 32 a row: 0 transparent, 1..6 palette entry + 1
};

// The decoded atlas (34,972 bytes); zero where nothing is written.
struct zv4_brak_atlas {
    uint32_t palette[ZV4_BRAK_COLOURS]; // ARGB (alpha 0xFF), in order of first appearance
    zv4_brak_frame frames[ZV4_BRAK_FRAMES];
    uint32_t portrait[16 * 16]; // ARGB row by row, 0 transparent
};
static_assert(sizeof(zv4_brak_frame) == 1028, "frame record");
static_assert(sizeof(zv4_brak_atlas) == 34972 && offsetof(zv4_brak_atlas, frames) == 24 &&
                  offsetof(zv4_brak_atlas, portrait) == 33948,
              "atlas layout");

// The revision constant of the embedded sheet: the CRC-32 register (reflected 0xEDB88320, preset
// to all ones) after the sheet's last byte, before the final inversion.
uint32_t rez_brakka_atlas_revision();

// Checks and decodes a sprite sheet and jump sheet into the atlas. 1: the atlas is filled and a
// given message buffer gets an empty text. 0: the atlas (when given) is zeroed and a buffer of
// nonzero size gets the first failing step's message ("Missing or unsupported character art",
// "Unsupported character sheet revision", "Invalid character art dimensions", "Unsupported
// character art palette").
int rez_brakka_atlas_load(zv4_brak_atlas *atlas, const uint8_t *sheet, size_t sheet_size, const uint8_t *jump,
                          size_t jump_size, char *message, size_t message_size);
