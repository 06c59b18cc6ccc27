// iNES / NES 2.0 image loader: header parsing, board defaults, known-dump corrections,
// validation against what the boards can emulate, and installation into hw_cart.
#include "core/hw_cart.h"

#include "core/hw_machine.h"
#include "core/hw_prg_guard.h"
#include "hw/boards/hw_mapper.h"
#include "platform/pl_fail.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Decodes an iNES or NES 2.0 image, settles what its header means, and either describes the
// cartridge or installs it as the running one. parse_image makes the decisions for both entry
// points: it decodes the bytes, corrects the board number, applies size repair and known-dump
// rows, fills in RAM defaults and ends in validate. rez_cart_describe stops there and copies the
// result out, while rez_load_ines_msg goes on to replace the global hw_cart and power it on.
// Board-specific rules come from hooks on the board's row, looked up after the number has been
// corrected.
constexpr uint64_t KB = 1024;
constexpr uint64_t MB = 1024 * 1024;

// A refusal: 0, with the message in msg (the image rules' helper, hw/boards/hw_mapper.h).

uint64_t pow2_at_least(uint64_t n)
{
    // Doubles from 1, so 0 gives 1, a power of two is returned unchanged, and 81920 gives 131072.
    uint64_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// The header being worked on (core/hw_cart.h).
using parsed = hw_cart_image;

// NES 2.0 ROM size: exponent form when the size nibble is $F, else (nibble << 8 | lsb) units.
bool nes2_rom_size(uint8_t lsb, unsigned nibble, uint64_t unit, uint64_t *out, const char *what, char *msg,
                   size_t msg_size)
{
    if (nibble == 0xF) {
        // $6B means exponent 26. Stopping there keeps the shift below far from overflowing 64 bits
        // before the 64 MB test sees the result.
        if (lsb > 0x6B)
            return pl_fail(msg, msg_size, "NES 2.0 %s size exponent too large (byte $%02X)", what, lsb);
        // The low two bits pick a multiplier of 1, 3, 5 or 7 and the upper six are the exponent:
        // $39 is 3 << 14, or 49152 bytes.
        uint64_t size = (2ull * (lsb & 3) + 1) << (lsb >> 2);
        if (size > 64 * MB)
            return pl_fail(msg, msg_size, "NES 2.0 %s size above 64 MB", what);
        *out = size;
        return 1;
    }
    *out = ((uint64_t)nibble << 8 | lsb) * unit;
    return 1;
}

// Nibble 7 gives 64 << 7 = 8192 bytes. Nibble 0 means no RAM, not 64 bytes.
uint64_t nes2_ram_size(unsigned nibble) { return nibble ? (64ull << nibble) : 0; }

// A CRC match alone is not enough: the header's board number must also be the row's corrected
// number or the wrong one it is known to carry. The first fitting row wins.
const nes_known_dump *find_identity(uint32_t crc, unsigned header_mapper)
{
    for (uint32_t i = 0; i < nes_known_dump_count; i++) {
        const nes_known_dump &r = nes_known_dumps[i];
        if (r.crc == crc && (r.mapper == header_mapper || r.header_mapper == header_mapper))
            return &r;
    }
    return nullptr;
}

// Size repair: a row for the whole data after the header with the header's PRG size and mapper.
const nes_known_dump *find_size_repair(uint32_t crc, const parsed &p, unsigned header_chr_banks, uint64_t data_size)
{
    for (uint32_t i = 0; i < nes_known_dump_count; i++) {
        const nes_known_dump &r = nes_known_dumps[i];
        // The row must have CHR ROM and the header must claim at least one CHR bank, so a CHR-RAM
        // image is not given CHR ROM here.
        if (r.crc != crc || r.prg_size != p.prg || r.chr_size == 0 || header_chr_banks < 1)
            continue;
        if (r.mapper != p.mapper && r.header_mapper != p.mapper)
            continue;
        // The CRC was taken over all the data after the header, so the row's PRG and CHR must fill
        // exactly that much.
        if ((uint64_t)r.prg_size + r.chr_size != data_size)
            continue;
        return &r;
    }
    return nullptr;
}

void apply_identity(parsed &p, const nes_known_dump &r)
{
    p.mapper = r.mapper;
    p.submapper = r.submapper;
    // Mirroring 0 keeps the header's setting, 1 clears vertical and 2 sets it. four_screen has no
    // such "keep" value: the row's flag replaces the header's.
    if (r.mirroring == 1)
        p.vertical = false;
    if (r.mirroring == 2)
        p.vertical = true;
    p.four_screen = r.four_screen != 0;
    // Without ram_valid the sizes and the battery flag stay as they were, for the board defaults
    // to work from.
    if (r.ram_valid) {
        p.prg_ram = r.prg_ram;
        p.prg_nvram = r.prg_nvram;
        p.battery = r.prg_nvram != 0;
    }
}

// The image rules of a board number's row, or null.
const hw_board_image *image_rules(unsigned mapper)
{
    const mapper_info *row = hw_board_row_of((int)mapper);
    return row ? row->image : nullptr;
}

// Old iNES headers: RAM sizes per board. Returns 0 with a message for impossible combinations.
int ines_board_defaults(hw_cart_image &p, uint8_t byte8, bool identity_ram, char *msg, size_t msg_size)
{
    const hw_board_image *rules = image_rules(p.mapper);
    // Byte 8 counts 8 KB units, so 2 means 16384 bytes.
    uint64_t ram = (uint64_t)byte8 * 8 * KB;
    p.chr_ram = (p.chr == 0) ? 8 * KB : 0;
    p.chr_nvram = 0;
    // A count of 0 may just mean the header is silent, so the board can supply its own size. With
    // no such hook it stays 0.
    if (rules && rules->ines_ram_zero && byte8 == 0)
        ram = rules->ines_ram_zero(p);
    // Runs before the identity_ram exit, so the board can still refuse a combination when a
    // known-dumps row has set the RAM sizes.
    if (rules && rules->ines_defaults && !rules->ines_defaults(p, ram, msg, msg_size))
        return 0;

    if (identity_ram)
        return 1; // the known-dumps row set the PRG-RAM sizes

    // The hook answers 0 for refused, 1 for sizes already set, or 2 to go on to the battery split
    // below with ram as the hook left it.
    if (rules && rules->ines_ram) {
        const int done = rules->ines_ram(p, &ram, msg, msg_size);
        if (done != 2)
            return done;
    }
    // An old header gives one RAM size, so the battery flag decides whether all of it is
    // non-volatile or all volatile.
    if (p.battery) {
        p.prg_ram = 0;
        p.prg_nvram = ram;
    } else {
        p.prg_ram = ram;
        p.prg_nvram = 0;
    }
    return 1;
}

int validate(const hw_cart_image &p, char *msg, size_t msg_size)
{
    const unsigned m = p.mapper;
    if (hw_board_number_is_disk(m))
        return pl_fail(msg, msg_size, "disk-system images (mapper %u) are not supported", m);
    if (!hw_cart_supports((int)m))
        return pl_fail(msg, msg_size, "mapper %u is unsupported", m);
    if (p.console_type != 0)
        return pl_fail(msg, msg_size, "console type %u is not supported", p.console_type);
    const uint64_t prg_ram_total = p.prg_ram + p.prg_nvram;
    const uint64_t chr_ram_total = p.chr_ram + p.chr_nvram;
    if (prg_ram_total > 128 * KB)
        return pl_fail(msg, msg_size, "PRG-RAM above 128 KB");
    if (chr_ram_total > 1 * MB)
        return pl_fail(msg, msg_size, "CHR-RAM above 1 MB");

    const hw_board_image *rules = image_rules(m);
    // Boards allowed both kinds of CHR memory leave here, before the exactly-one rule below.
    if (rules && rules->chr_rom_and_ram)
        return rules->check(p, msg, msg_size);
    // The two sides are equal when both kinds are present or both are absent; p.chr then tells
    // which message fits.
    if ((p.chr != 0) == (chr_ram_total != 0))
        return pl_fail(msg, msg_size,
                       p.chr ? "image has both CHR ROM and CHR-RAM" : "image has neither CHR ROM nor CHR-RAM");
    if (rules && rules->check)
        return rules->check(p, msg, msg_size);
    // With no check hook only the submapper is limited, to 0 when the board has no image rules.
    return hw_cart_image_sub_at_most(p, rules ? rules->max_submapper : 0, msg, msg_size);
}

void fill_eeprom(hw_eeprom_state &e, uint16_t size)
{
    // The whole array is filled whatever the size, so bytes beyond eeprom_size have a known value
    // too.
    memset(e.eeprom_data, 0xFF, sizeof(e.eeprom_data));
    e.eeprom_size = size;
}

// The refusal of a file shorter than its header's sizes: a trainer flag whose 512 bytes are
// missing is named as such, otherwise the sizes.
int short_data(const parsed &p, uint64_t size, char *msg, size_t msg_size)
{
    const unsigned long long need = p.data_offset + p.prg + p.chr;
    // If the file is long enough once the 512 trainer bytes are left out, the trainer flag is what
    // makes it look short.
    if (p.trainer && size >= 16 + p.prg + p.chr)
        return pl_fail(msg, msg_size,
                       "cartridge data shorter than its header declares: the trainer flag is set but the file holds no "
                       "512-byte trainer");
    return pl_fail(msg, msg_size,
                   "cartridge data shorter than its header declares (%llu of %llu bytes; the file is cut short)",
                   (unsigned long long)size, need);
}

// Parses, corrects and validates the header of image[0..size) into p. 1, or 0 with a message.
int parse_image(const uint8_t *image, uint64_t size, parsed &p, char *msg, size_t msg_size)
{
    if (msg && msg_size)
        msg[0] = 0;
    if (!image)
        return pl_fail(msg, msg_size, "no cartridge image");
    if (size < 16)
        return pl_fail(msg, msg_size, "cartridge image too short (%llu bytes)", (unsigned long long)size);
    if (memcmp(image, "NES\x1A", 4) != 0)
        return pl_fail(msg, msg_size,
                       "not an iNES image (bad magic): the file is not an NES cartridge image (those begin with "
                       "\"NES\"); choose the .nes file itself, not a picture, an archive or another file");

    const uint8_t f6 = image[6], f7 = image[7];
    p = parsed{};
    p.vertical = f6 & 1;
    p.battery = (f6 >> 1) & 1;
    p.trainer = (f6 >> 2) & 1;
    p.four_screen = (f6 >> 3) & 1;
    // Byte 6 holds the low four bits of the number and byte 7 the high four: $41 and $10 give
    // board 20, with vertical mirroring set by bit 0.
    p.mapper = (unsigned)(f6 >> 4) | (f7 & 0xF0u);
    p.nes2 = (f7 & 0x0C) == 0x08;
    p.data_offset = p.trainer ? 528 : 16;
    // Old iNES files often carry a ripper's text in bytes 7-15 ("DiskDude!"). Outside NES 2.0,
    // byte 7's board bits and byte 8's RAM count are read only from a clean header: byte 7's
    // bits 2-3 clear and bytes 12-15 zero. Otherwise the board is byte 6's alone.
    const bool text_tail = !p.nes2 && ((f7 & 0x0C) != 0 || image[12] || image[13] || image[14] || image[15]);
    // With "DiskDude!" byte 7 is 'D', $44, whose high nibble would add 64 and turn board 1 into
    // 65.
    if (text_tail)
        p.mapper = (unsigned)(f6 >> 4);
    const uint8_t ram_units = text_tail ? 0 : image[8];

    if (p.nes2) {
        // Byte 8 adds number bits 8-11 and the submapper: $21 adds 256 and selects submapper 2.
        p.mapper |= (unsigned)(image[8] & 0x0F) << 8;
        p.submapper = image[8] >> 4;
        if (!nes2_rom_size(image[4], image[9] & 0x0F, 16 * KB, &p.prg, "PRG", msg, msg_size))
            return 0;
        if (!nes2_rom_size(image[5], image[9] >> 4, 8 * KB, &p.chr, "CHR", msg, msg_size))
            return 0;
        p.prg_ram = nes2_ram_size(image[10] & 0x0F);
        p.prg_nvram = nes2_ram_size(image[10] >> 4);
        p.chr_ram = nes2_ram_size(image[11] & 0x0F);
        p.chr_nvram = nes2_ram_size(image[11] >> 4);
        p.timing = image[12] & 3;
        p.console_type = f7 & 3;
        // The exponent form can express sizes down to a single byte, while PRG is mapped in 4 KB
        // slots.
        if (p.prg < 4 * KB)
            return pl_fail(msg, msg_size, "PRG ROM below 4 KB");
        // Must come before the CRC and the copies, which read prg + chr bytes from the image
        // without looking at size again.
        if (size < p.data_offset + p.prg + p.chr)
            return short_data(p, size, msg, msg_size);
        if (p.timing == 3)
            return pl_fail(msg, msg_size, "timing mode 3 is not supported");
    } else {
        if (image[4] == 0)
            return pl_fail(msg, msg_size, "PRG ROM size is 0 (the header declares no PRG ROM banks)");
        p.prg = (uint64_t)image[4] * 16 * KB;
        p.chr = (uint64_t)image[5] * 8 * KB;
    }

    // Kept from before the correction, because known-dump rows are matched against the number the
    // file itself states.
    const unsigned header_mapper = p.mapper;

    p.mapper = hw_cart_image_corrected_board(p, image);

    bool identity_ram = false;
    if (!p.nes2) {
        // Size repair, then identity.
        const uint64_t data_size = size - 16;
        // Repair is tried only when the sizes disagree. A trainer rules it out, as the CRC here
        // starts right after the 16-byte header.
        if (!p.trainer && p.prg + p.chr != data_size) {
            uint32_t crc = rez_cart_crc32(0, image + 16, (size_t)data_size);
            const nes_known_dump *r = find_size_repair(crc, p, image[5], data_size);
            if (r)
                p.chr = r->chr_size;
        }
        // Tested after the repair, which may have changed p.chr. An unrepaired file may be longer
        // than declared, but not shorter.
        if (size < p.data_offset + p.prg + p.chr)
            return short_data(p, size, msg, msg_size);
        // Covers just PRG and CHR as now sized, so a trainer or trailing bytes do not affect the
        // match.
        uint32_t crc = rez_cart_crc32(0, image + p.data_offset, (size_t)(p.prg + p.chr));
        const nes_known_dump *id = find_identity(crc, header_mapper);
        if (id) {
            apply_identity(p, *id);
            identity_ram = id->ram_valid != 0;
        }
        // Follows the identity step because a row can change the board, and with it the defaults
        // that apply.
        if (!ines_board_defaults(p, ram_units, identity_ram, msg, msg_size))
            return 0;
        const hw_board_image *rules = image_rules(p.mapper);
        if (!id && rules && rules->ines_unmatched)
            rules->ines_unmatched(p, ram_units);
    } else {
        const hw_board_image *rules = image_rules(p.mapper);
        // NES 2.0 headers state their own RAM sizes, so the known dumps are consulted only when
        // the board's hook returns nonzero.
        if (rules && rules->nes2_defaults && rules->nes2_defaults(p)) {
            uint32_t crc = rez_cart_crc32(0, image + p.data_offset, (size_t)(p.prg + p.chr));
            const nes_known_dump *id = find_identity(crc, p.mapper);
            if (id)
                apply_identity(p, *id);
            else if (rules->nes2_unmatched)
                rules->nes2_unmatched(p);
        }
    }

    return validate(p, msg, msg_size);
}

hw_cart_header header_of(const parsed &p)
{
    hw_cart_header h{};
    // The sizes fit 32 bits: nes2_rom_size yields at most 64 MB, and validate caps the RAM totals
    // at 128 KB and 1 MB.
    h.prg_size = (uint32_t)p.prg;
    h.chr_size = (uint32_t)p.chr;
    h.prg_ram = (uint32_t)p.prg_ram;
    h.prg_nvram = (uint32_t)p.prg_nvram;
    h.chr_ram = (uint32_t)p.chr_ram;
    h.chr_nvram = (uint32_t)p.chr_nvram;
    h.mapper = (uint16_t)p.mapper;
    h.submapper = (uint8_t)p.submapper;
    h.nes2 = p.nes2;
    h.four_screen = p.four_screen;
    h.vertical = p.vertical;
    h.battery = p.battery;
    h.trainer = p.trainer;
    h.timing = (uint8_t)p.timing;
    h.console_type = (uint8_t)p.console_type;
    h.data_offset = p.data_offset;
    return h;
}

} // namespace

int rez_cart_describe(const uint8_t *image, uint64_t size, hw_cart_header *header, char *msg, size_t msg_size)
{
    parsed p;
    if (!parse_image(image, size, p, msg, msg_size))
        return 0;
    // A null header makes the call a plain check that the image is acceptable.
    if (header)
        *header = header_of(p);
    return 1;
}

int rez_load_ines_msg(const uint8_t *image, uint64_t size, char *msg, size_t msg_size)
{
    parsed p;
    if (!parse_image(image, size, p, msg, msg_size))
        return 0;

    // Installation: allocate first, so that a failure leaves the running cartridge alone.
    const uint64_t prg_buf_len = pow2_at_least(p.prg);
    const uint64_t chr_ram_total = p.chr_ram + p.chr_nvram;
    const uint64_t chr_main = p.chr ? p.chr : chr_ram_total;
    const uint64_t chr_rounded = pow2_at_least(chr_main > 4 * KB ? chr_main : 4 * KB);
    // With both kinds, CHR-RAM follows the rounded ROM: 24 KB of ROM and 8 KB of RAM give 32768 +
    // 8192 bytes, and chr_ram_off is 32768.
    const uint64_t chr_buf_len = chr_rounded + (p.chr ? chr_ram_total : 0);
    if (prg_buf_len > 0xFFFFFFFFull || chr_buf_len > 0xFFFFFFFFull)
        return pl_fail(msg, msg_size, "cartridge too large");
    // calloc zeroes the padding between the real size and the rounded one.
    uint8_t *prg = static_cast<uint8_t *>(calloc(1, (size_t)prg_buf_len));
    uint8_t *chr = static_cast<uint8_t *>(calloc(1, (size_t)chr_buf_len));
    if (!prg || !chr) {
        // One of the two may have succeeded; free accepts the null one.
        free(prg);
        free(chr);
        return pl_fail(msg, msg_size, "out of memory for the cartridge");
    }
    memcpy(prg, image + p.data_offset, (size_t)p.prg);
    if (p.chr)
        memcpy(chr, image + p.data_offset + p.prg, (size_t)p.chr);

    // Nothing below can refuse the image, so the old buffers can go. They must be freed before the
    // memset wipes their pointers.
    free(hw_cart.prg_rom);
    free(hw_cart.chr);
    memset(&hw_cart, 0, sizeof(hw_cart));
    hw_cart_state &c = hw_cart;
    c.prg_rom = prg;
    c.prg_len = (uint32_t)p.prg;
    // Counts banks of the rounded buffer while prg_len keeps the true size: 81920 bytes of PRG
    // occupy 131072, giving 32 banks.
    c.prg_banks4 = (uint32_t)(prg_buf_len / (4 * KB));
    if (c.prg_banks4 == 0)
        c.prg_banks4 = 1;
    c.chr = chr;
    c.chr_len = (uint32_t)(p.chr ? p.chr : chr_ram_total);
    // Leaves out CHR-RAM appended after ROM; hw_cart_validate adds chr_ram_len back for the full
    // buffer length.
    c.chr_banks1 = (uint32_t)(chr_rounded / KB);
    c.chr_is_ram = p.chr == 0;
    c.chr_ram_off = (p.chr && chr_ram_total) ? (uint32_t)chr_rounded : 0;
    c.chr_ram_len = (uint32_t)chr_ram_total;
    c.header = header_of(p);
    c.mapper = (uint16_t)p.mapper;
    c.vertical = p.vertical;
    c.ram_size = (uint32_t)(p.prg_ram + p.prg_nvram);

    hw_prg_guard_loaded(prg, p.prg);
    rez_chr_hash_changed();

    // The board's storage: serial EEPROMs of 0xFF bytes, cartridge RAM filled as the board's
    // row says.
    const mapper_info *row = hw_board_row_of((int)p.mapper);
    const unsigned eeproms = row ? row->eeproms : 0;
    // With two EEPROMs the first is 256 bytes and the second takes the NVRAM size. A single one
    // takes the NVRAM size itself, and with none both sizes are 0.
    fill_eeprom(c.eeprom[0], eeproms == 2 ? 256 : eeproms == 1 ? (uint16_t)p.prg_nvram : 0);
    fill_eeprom(c.eeprom[1], eeproms == 2 ? (uint16_t)p.prg_nvram : 0);
    // Only the first 8 KB get the fill value; the memset of hw_cart has already zeroed the rest.
    if (row && row->ram_fill)
        memset(c.cart_ram, row->ram_fill, 8 * KB);

    // Comes last, once the header, sizes, buffers and storage it may depend on are in place.
    hw_cart_power_on();
    return 1;
}

uint8_t rez_load_ines(const uint8_t *image, uint64_t size)
{
    // For callers that need no reason: the message is written here and dropped.
    char msg[160];
    return (uint8_t)rez_load_ines_msg(image, size, msg, sizeof(msg));
}
