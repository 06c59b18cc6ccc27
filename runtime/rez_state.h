// Save-state image: the one serialised form of the whole emulated machine (CPU, clock and bus,
// cartridge board and its RAM, picture unit with the last frame's picture and line records,
// sound unit with its output stage, trace counters), plus the host's own section and every
// registered mod section (runtime/rez_mod_state.h).
//
// The image is a little-endian byte string: a 32-byte header ("CYCSTATE", version, PRG hash,
// cartridge constant of the translated image, layout signature, CRC-32 of the program name,
// frame counter), then tagged chunks (rez_state_chunk) ending with an "END " chunk. Records of
// the machine are stored raw, byte for byte, minus their buffer pointers. An image is bound to
// one program and one build: the loader refuses any mismatch instead of converting. A
// cartridge with CHR ROM adds the "CHRH" chunk (the CHR ROM's length and rez_chr_hash), so
// that a state of another cartridge with the same PRG ROM is refused; an image without it
// (written before it existed, or read by a loader that skips unknown chunks) is taken on the
// header's identity.
//
// State files, the quick-save slot, the state browser and rewind, netplay's rollback snapshots
// and replay checkpoints all carry exactly this image.
//
// Everything here runs on the thread that runs frames, between frames; nothing is locked.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    REZ_STATE_HEADER_SIZE = 32,
    REZ_STATE_VERSION_NTSC = 2,        // written without Zapper and without PAL timing
    REZ_STATE_VERSION_ZAPPER = 3,      // written while a Zapper is attached
    REZ_STATE_VERSION_PAL = 4,         // written while PAL timing is in effect
    REZ_STATE_MAX_CHUNKS = 256,        // chunk entries a load keeps, "END " included
    REZ_STATE_MOD_ID_BYTES = 64,       // id field at the start of a mod chunk
    REZ_STATE_MOD_MAX_BYTES = 1048576, // largest mod section after its id
};

// Largest state file rez_state_load_file accepts (checked before any allocation).
enum : uint64_t { REZ_STATE_FILE_LIMIT = 64ull << 20 };

// The image's header, as it lies at offset 0.
struct rez_state_image {
    char magic[8];        // "CYCSTATE"
    uint32_t version;     // 2, 3 (Zapper) or 4 (PAL); 1..4 are read
    uint32_t prg_hash;    // rez_prg_hash() of the running PRG
    uint32_t cart_hash;   // rez_native_cart_hash of the translated image
    uint32_t layout;      // rez_state_layout_signature()
    uint32_t program_crc; // CRC-32 of rez_native_program_name, 0 when it has none
    uint32_t frame;       // rez_ring_frame when the image was made
};
static_assert(sizeof(rez_state_image) == REZ_STATE_HEADER_SIZE, "state header is 32 bytes");

// The head of every chunk; the payload follows with no padding.
struct rez_state_chunk {
    uint32_t tag;    // four ASCII characters in reading order ("CPU " = 0x20555043)
    uint32_t length; // payload bytes
};
static_assert(sizeof(rez_state_chunk) == 8, "chunk head is 8 bytes");

// Chunk tag from its four characters.
constexpr uint32_t rez_state_tag(const char (&text)[5])
{
    return (uint32_t)(uint8_t)text[0] | (uint32_t)(uint8_t)text[1] << 8 | (uint32_t)(uint8_t)text[2] << 16 |
           (uint32_t)(uint8_t)text[3] << 24;
}

// The host's own section (the "HOST" chunk). save and load are set or both are null; frame
// is optional.
struct rez_state_host {
    // Writes the section into buffer (capacity bytes) and returns its size; with a null buffer
    // and capacity 0 only returns the size it needs.
    uint64_t (*save)(uint8_t *buffer, uint64_t capacity);
    // apply 0: only checks that the section fits this host; apply 1: also takes it. 1 when it
    // fits (and was applied), else 0.
    int (*load)(const uint8_t *bytes, uint32_t length, int apply);
    // The frame counter a section (already accepted by load) holds: 1 with *frame set, 0 when
    // it holds none. A load refuses an image whose header frame differs from it. Null: the
    // section holds no frame.
    int (*frame)(const uint8_t *bytes, uint32_t length, uint64_t *frame);
};

// Successful loads since start (the replay front end notices a replaced machine by it).
extern uint32_t rez_state_load_count;

// Builds an image of the running machine. Returns 1 and hands over a buffer allocated with
// malloc (the caller frees it with free) and its size; or 0 with a message ("out of memory",
// "host section failed", "mod state '<id>' does not fit; nothing saved") and nothing handed
// over. The machine is left as it was (the open native interval and the native picture unit
// are caught up first, as any observer would do).
int rez_state_save(uint8_t **image, size_t *size, char *msg, size_t msg_size);

// Checks the image against the running program, build, cartridge and machine and, only when
// every check passes, replaces the machine with it; then hands the host and mod sections to
// their owners. Returns 1 when the machine now holds the image's state, else 0 with a message
// and the machine, host and mods unchanged. The image stays the caller's.
int rez_state_load(const uint8_t *image, size_t size, char *msg, size_t msg_size);

// rez_state_save, then an atomic replacement of path. 1, or 0 with the save's message or
// "cannot write the save state file" (the old file is then untouched).
int rez_state_save_file(const char *path, char *msg, size_t msg_size);

// Reads path whole and loads it. 0 with "no save state there" when it cannot be opened,
// "cannot read the save state file" when it is empty, larger than REZ_STATE_FILE_LIMIT,
// cannot be held in memory or cannot be read whole; else what rez_state_load returns.
int rez_state_load_file(const char *path, char *msg, size_t msg_size);

// Installs the host section (both callbacks copied) or, for null, removes it.
void rez_state_set_host(const rez_state_host *host);

// The layout signature of this build: FNV-1a 32-bit over the sizes of every raw record.
uint32_t rez_state_layout_signature();

// Messages are written with a "%s" format only when both msg and msg_size are nonzero; a long
// message is cut.
