// iNES reading for the translator: the header is checked here, then described by the machine's
// own loader (core/hw_cart_desc.h) so that the cartridge-description hash is the one the host
// computes.
#include "tools/rez_translate/rt_model.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hw_cart_desc.h"
#include "platform/pl_digest.h"
#include "platform/pl_file.h"

namespace rt {

// Nothing is written to image until every check has passed, so a failed call leaves the caller's
// Image as it was and only sets error.
bool image_read(const std::vector<uint8_t> &file, Image &image, std::string &error)
{
    if (file.size() < 16 || std::memcmp(file.data(), "NES\x1A", 4) != 0) {
        error = "not an iNES image (no NES<1A> header)";
        return false;
    }
    char msg[256] = "";
    nes_cart_desc d;
    if (!nes_cart_image_msg(file.data(), file.size(), &d, msg, sizeof msg)) {
        error = std::string("cartridge refused: ") + msg;
        return false;
    }
    // At most 512 KB gives at most 128 banks of 4 KB, the size that MAX_BANKS and the
    // one-bit-per-byte code map are built for.
    if (d.prg_rom_size == 0 || d.prg_rom_size > MAX_PRG) {
        char text[96];
        std::snprintf(text, sizeof text, "PRG ROM of %u bytes: the translator takes 1 to 524288",
                      (unsigned)d.prg_rom_size);
        error = text;
        return false;
    }
    if (d.data_offset + d.prg_rom_size > file.size()) {
        error = "image shorter than its PRG ROM";
        return false;
    }
    image.prg.assign(file.begin() + (long)d.data_offset, file.begin() + (long)(d.data_offset + d.prg_rom_size));
    // Rounds up so a partial last bank counts: 5000 bytes give (5000 + 4095) / 4096 = 2 banks.
    image.banks = (d.prg_rom_size + BANK_SIZE - 1) / BANK_SIZE;
    image.prg_hash = pl_fnv1a32(image.prg.data(), image.prg.size());
    image.mapper = d.mapper;
    image.cart_hash = nes_cart_desc_own_hash(&d);
    // The size check at the top keeps this subtraction from wrapping.
    image.mod_crc32 = pl_crc32(file.data() + 16, file.size() - 16);
    return true;
}

bool file_read(const std::string &path, uint64_t limit, std::string &out)
{
    uint8_t *bytes = nullptr;
    size_t size = 0;
    if (pl_file_read_whole(path.c_str(), 1, limit, &bytes, &size) != PL_FILE_READ_OK)
        return false;
    // The explicit size keeps zero bytes in the file from ending the copy early.
    out.assign(reinterpret_cast<const char *>(bytes), size);
    std::free(bytes);
    return true;
}

int pair_byte(const Image &image, int bank, uint32_t offset)
{
    // Offset 0x1001 in bank 1 gives 0x2001, the second byte of bank 2.
    uint64_t pos = (uint64_t)bank * BANK_SIZE + offset;
    if (bank < 0 || pos >= (uint64_t)image.banks * BANK_SIZE)
        return -1;
    // The padding of a partial last bank reads as 0, while a position beyond the last bank gives
    // -1.
    return pos < image.prg.size() ? image.prg[pos] : 0;
}

} // namespace rt
