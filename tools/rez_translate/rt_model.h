// The translator's model: the cartridge image, the translation description and the decoded
// program (translated instructions per (4 KB bank, CPU slot) pair), shared by the reader, the
// decoder and the emitter of rez_translate.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace rt {

enum : uint32_t { MAX_PRG = 0x80000, BANK_SIZE = 0x1000, MAX_BANKS = 128 };

// The cartridge image: PRG ROM and the header fields the description hash is made of.
struct Image {
    std::vector<uint8_t> prg; // PRG ROM bytes (at most 512 KB)
    uint32_t banks = 0;       // 4 KB banks (PRG size rounded up to 4 KB)
    uint32_t prg_hash = 0;    // FNV-1a 32 over the PRG ROM
    uint32_t cart_hash = 0;   // FNV-1a 32 over the cartridge description (iNES, NTSC pair)
    uint16_t mapper = 0;
    uint32_t mod_crc32 = 0; // CRC-32 of the file after its 16-byte header (trainer included)
};

struct HookSite {
    std::string name; // may be empty (unnamed site)
    uint16_t address = 0;
    int bank = -1;       // 4 KB bank, -1: the translated pair that holds the address
    uint32_t length = 8; // guarded bytes
    uint32_t crc = 0;    // filled by the decoder
    int line = 0;
};

struct Seed {
    int bank;
    int slot;
    uint16_t address;
    int line;
};

struct WordTable {
    int bank;
    int slot;
    uint16_t address;
    uint32_t count;
    bool rts; // words are target - 1 (pushed for an RTS)
    int line;
};

// The translation description.
struct Description {
    std::string path;
    std::string program; // empty: interpreter-only image
    std::string title;
    std::string mod_game_id;      // game id the mod catalog serves; empty: no game mods apply
    std::string mod_target_crc32; // expected Image::mod_crc32 as 8 lower-case hex digits, or empty
    int console = 1;
    bool natural_pairs = false;             // declare (bank, bank % 8) for every bank
    std::vector<std::pair<int, int>> pairs; // declared (bank, slot)
    std::vector<Seed> seeds;
    std::vector<WordTable> tables;
    std::vector<HookSite> hooks;
    std::string miss_log; // path of a miss log whose ROM lines become seeds
};

struct Insn {
    uint16_t address = 0;
    uint8_t op = 0;
    uint8_t length = 1;
    uint8_t bytes[3] = {0, 0, 0};
    uint8_t beyond = 0; // bytes past the 4 KB slot edge (0, 1 or 2)
};

struct Pair {
    int bank;
    int slot;
    std::map<uint16_t, Insn> insns; // by CPU address
};

struct Program {
    std::vector<Pair> pairs;         // in (bank, slot) order
    std::vector<uint8_t> code_bytes; // one bit per PRG byte of a 512 KB image
    std::vector<HookSite> hooks;     // with CRCs
};

// Reads and checks an iNES image; false with a reason.
bool image_read(const std::vector<uint8_t> &file, Image &image, std::string &error);
// Reads a description file; false with "path:line: reason".
bool description_read(const std::string &path, Description &desc, std::string &error);
// Decodes the program by recursive descent; false with a reason (hook or seed errors).
bool program_decode(const Image &image, const Description &desc, Program &program, std::string &error);

// Emits the generated files into dir: "<program>_rez.cpp" and one "<program>_rez_bXX.cpp" per
// 4 KB bank below `bank_files` (banks without translated code get a file without code).
bool program_emit(const Image *image, const Description &desc, const Program &program, const std::string &dir,
                  uint32_t bank_files, std::string &error);

// Reads a whole file of at most `limit` bytes into `out`. false when it cannot be opened or
// read, or is larger.
bool file_read(const std::string &path, uint64_t limit, std::string &out);

// Slot-relative byte of a pair: offset may reach past 0xFFF into the next bank.
int pair_byte(const Image &image, int bank, uint32_t offset);

} // namespace rt
