// iNES reading for the translator: the header is checked here, then parsed and corrected by the
// machine's own loader so that the cartridge-description hash matches what the host computes.
#include "tools/rez_translate/rt_model.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hw_cart.h"
#include "platform/pl_digest.h"
#include "platform/pl_file.h"

namespace rt {

static void hash_word(uint32_t &h, uint32_t w)
{
    uint8_t b[4] = {(uint8_t)w, (uint8_t)(w >> 8), (uint8_t)(w >> 16), (uint8_t)(w >> 24)};
    h = pl_fnv1a32(b, sizeof b, h);
}

bool image_read(const std::vector<uint8_t> &file, Image &image, std::string &error)
{
    if (file.size() < 16 || std::memcmp(file.data(), "NES\x1A", 4) != 0) {
        error = "not an iNES image (no NES<1A> header)";
        return false;
    }
    char msg[256] = "";
    if (!rez_load_ines_msg(file.data(), file.size(), msg, sizeof msg)) {
        error = std::string("cartridge refused: ") + msg;
        return false;
    }
    const hw_cart_header &hd = hw_cart.header;
    if (hd.prg_size == 0 || hd.prg_size > MAX_PRG) {
        char text[96];
        std::snprintf(text, sizeof text, "PRG ROM of %u bytes: the translator takes 1 to 524288",
                      (unsigned)hd.prg_size);
        error = text;
        rez_cart_unload();
        return false;
    }
    if (hd.data_offset + hd.prg_size > file.size()) {
        error = "image shorter than its PRG ROM";
        rez_cart_unload();
        return false;
    }
    image.prg.assign(file.begin() + (long)hd.data_offset,
                     file.begin() + (long)(hd.data_offset + hd.prg_size));
    image.banks = (hd.prg_size + BANK_SIZE - 1) / BANK_SIZE;
    image.prg_hash = pl_fnv1a32(image.prg.data(), image.prg.size());
    image.mapper = hd.mapper;
    uint32_t h = PL_FNV1A32_BASIS;
    const uint32_t words[15] = {hd.prg_size, hd.chr_size, hd.prg_ram, hd.prg_nvram, hd.chr_ram,
                                hd.chr_nvram, hd.mapper, hd.submapper, hd.nes2, hd.four_screen,
                                hd.vertical, hd.battery, hd.trainer,
                                hd.nes2 ? hd.timing : 0u, hd.console_type};
    for (uint32_t w : words)
        hash_word(h, w);
    image.cart_hash = h;
    rez_cart_unload();
    return true;
}

bool file_read(const std::string &path, uint64_t limit, std::string &out)
{
    uint8_t *bytes = nullptr;
    size_t size = 0;
    if (pl_file_read_whole(path.c_str(), 1, limit, &bytes, &size) != PL_FILE_READ_OK)
        return false;
    out.assign(reinterpret_cast<const char *>(bytes), size);
    std::free(bytes);
    return true;
}

int pair_byte(const Image &image, int bank, uint32_t offset)
{
    uint64_t pos = (uint64_t)bank * BANK_SIZE + offset;
    if (bank < 0 || pos >= (uint64_t)image.banks * BANK_SIZE)
        return -1;
    return pos < image.prg.size() ? image.prg[pos] : 0;
}

} // namespace rt
