// Cartridge image loader: header rules, board defaults, sizes, refusals.
#include "core/hw_cart.h"
#include "core/hw_prg_guard.h"
#include "hw/boards/hw_mapper.h"

#include "support/cart_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs generated images through the cartridge loader and compares the global record hw_cart with
// tables of expected sizes, or checks that a refused image gives the right message and changes
// nothing. Most tests go from a cart_image_spec through make_cart_image to the fixture's load(),
// which leaves the loader's text in msg for the assertions that follow. The last tests need no
// cartridge: they check the known-dump table, the CRC function and the byte layout of the record.
constexpr uint32_t KB = 1024;

class CartLoad : public ::testing::Test {
protected:
    void TearDown() override { rez_cart_unload(); }

    // Returns the loader's result instead of asserting, because some tests expect 0. msg is
    // emptied first so that text from an earlier call cannot be taken for this one's.
    int load(const std::vector<uint8_t> &img)
    {
        msg[0] = 0;
        return rez_load_ines_msg(img.data(), img.size(), msg, sizeof(msg));
    }
    char msg[200];
};

// Bank counts are in units of 4 KB for PRG and 1 KB for CHR, the other sizes in bytes. chr_ram_off
// is where CHR-RAM starts when it follows CHR ROM in the same buffer; chr_is_ram is 1 when there
// is no CHR ROM at all.
struct accept_case {
    const char *name;
    cart_image_spec spec;
    uint16_t mapper;
    uint32_t prg_banks4, chr_banks1, chr_len, chr_ram_off, chr_ram_len, ram_size, prg_nvram;
    uint8_t chr_is_ram;
};

TEST_F(CartLoad, AcceptedImagesGetTheirSizes)
{
    cart_image_spec nrom;
    cart_image_spec extra = nrom;
    extra.extra = 100;
    cart_image_spec mmc3;
    mmc3.mapper = 4;
    mmc3.prg = 128 * KB;
    cart_image_spec mmc3_battery = mmc3;
    mmc3_battery.battery = true;
    cart_image_spec pal;
    pal.nes2 = true;
    pal.timing = 1;
    cart_image_spec prg24; // exponent form: (2 * 1 + 1) << 13 = 24 KB
    prg24.nes2 = true;
    prg24.prg = 24 * KB;
    // 24 KB is one and a half of the usual 16 KB units, so only the exponent form can express it.
    // prg is the amount of data in the file and prg_units the code in the header, and the two must
    // agree. The row below expects 8 banks, which is the buffer rounded up to 32 KB, while prg_len
    // stays 24 KB.
    prg24.prg_units = (13 << 2) | 1;
    prg24.byte9 = 0x0F;
    cart_image_spec chr2k; // 2 KB CHR-RAM (64 << 5), no CHR ROM
    chr2k.nes2 = true;
    chr2k.chr = 0;
    chr2k.chr_ram_nibbles = 5;
    cart_image_spec m77;
    // This iNES header declares only the 32 KB of CHR ROM; the board itself adds 8 KB of CHR-RAM
    // behind it, at offset 32 KB.
    m77.mapper = 77;
    m77.chr = 32 * KB;
    cart_image_spec mmc1_ok; // 8 KB PRG-RAM + 8 KB PRG-NVRAM + 32 KB CHR ROM
    mmc1_ok.nes2 = true;
    mmc1_ok.mapper = 1;
    mmc1_ok.prg = 128 * KB;
    mmc1_ok.chr = 32 * KB;
    mmc1_ok.ram_nibbles = 0x77;
    cart_image_spec mmc5_ok; // 8 KB PRG-RAM + 32 KB PRG-NVRAM
    mmc5_ok.nes2 = true;
    mmc5_ok.mapper = 5;
    // The low nibble 7 is 64 << 7 = 8 KB of RAM and the high nibble 9 is 64 << 9 = 32 KB of NVRAM,
    // 40 KB together.
    mmc5_ok.ram_nibbles = 0x97;
    cart_image_spec trainer = nrom;
    trainer.trainer = true;
    cart_image_spec mmc1_ines;
    mmc1_ines.mapper = 1;
    mmc1_ines.prg = 256 * KB;
    mmc1_ines.chr = 0;
    cart_image_spec uxrom;
    uxrom.mapper = 2;
    uxrom.prg = 128 * KB;
    uxrom.chr = 0;
    cart_image_spec tqrom;
    tqrom.mapper = 119;
    tqrom.prg = 128 * KB;
    tqrom.chr = 64 * KB;

    // ram_size already includes prg_nvram: the MMC3 battery row has 8 KB in both columns, and the
    // MMC1 NES 2.0 row has 16 KB of which 8 KB are NVRAM.
    const accept_case cases[] = {
        {"nrom", nrom, 0, 8, 8, 8 * KB, 0, 0, 0, 0, 0},
        {"trailing bytes", extra, 0, 8, 8, 8 * KB, 0, 0, 0, 0, 0},
        {"mmc3 default ram", mmc3, 4, 32, 8, 8 * KB, 0, 0, 8 * KB, 0, 0},
        {"mmc3 battery ram", mmc3_battery, 4, 32, 8, 8 * KB, 0, 0, 8 * KB, 8 * KB, 0},
        {"nes2 pal", pal, 0, 8, 8, 8 * KB, 0, 0, 0, 0, 0},
        {"24 KB prg", prg24, 0, 8, 8, 8 * KB, 0, 0, 0, 0, 0},
        {"2 KB chr-ram", chr2k, 0, 8, 4, 2 * KB, 0, 2 * KB, 0, 0, 1},
        {"mapper 77", m77, 77, 8, 32, 32 * KB, 32 * KB, 8 * KB, 0, 0, 0},
        {"mmc1 nes2 ram", mmc1_ok, 1, 32, 32, 32 * KB, 0, 0, 16 * KB, 8 * KB, 0},
        {"mmc5 nes2 ram", mmc5_ok, 5, 8, 8, 8 * KB, 0, 0, 40 * KB, 32 * KB, 0},
        {"trainer", trainer, 0, 8, 8, 8 * KB, 0, 0, 0, 0, 0},
        {"mmc1 ines default", mmc1_ines, 1, 64, 8, 8 * KB, 0, 8 * KB, 32 * KB, 0, 1},
        {"uxrom", uxrom, 2, 32, 8, 8 * KB, 0, 8 * KB, 0, 0, 1},
        {"tqrom", tqrom, 119, 32, 64, 64 * KB, 64 * KB, 8 * KB, 0, 0, 0},
    };
    for (const accept_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Rows load over each other without an unload, so a field the loader fails to reset shows
        // up in the next row. The image is a temporary that is gone after this statement, so the
        // PRG bytes read below must be the loader's own copy.
        ASSERT_EQ(load(make_cart_image(c.spec)), 1) << msg;
        EXPECT_EQ(hw_cart.mapper, c.mapper);
        EXPECT_EQ(hw_cart.prg_len, c.spec.prg);
        EXPECT_EQ(hw_cart.prg_banks4, c.prg_banks4);
        EXPECT_EQ(hw_cart.chr_banks1, c.chr_banks1);
        EXPECT_EQ(hw_cart.chr_len, c.chr_len);
        EXPECT_EQ(hw_cart.chr_ram_off, c.chr_ram_off);
        EXPECT_EQ(hw_cart.chr_ram_len, c.chr_ram_len);
        EXPECT_EQ(hw_cart.ram_size, c.ram_size);
        EXPECT_EQ(hw_cart.header.prg_nvram, c.prg_nvram);
        EXPECT_EQ(hw_cart.chr_is_ram, c.chr_is_ram);
        EXPECT_EQ(hw_cart.has_ram, c.ram_size != 0 ? 1 : 0);
        // PRG bytes copied from the data offset.
        EXPECT_EQ(hw_cart.prg_rom[0], cart_prg_byte(0));
        // The last byte proves that the whole declared length was copied; in the trainer row the
        // first byte also proves that the trainer was skipped.
        EXPECT_EQ(hw_cart.prg_rom[c.spec.prg - 1], cart_prg_byte(c.spec.prg - 1));
        EXPECT_EQ(hw_cart.header.data_offset, c.spec.trainer ? 528u : 16u);
    }
}

// Old iNES files often carry a ripper's text in bytes 7-15 ("DiskDude!"). Such a header is
// iNES 1.0 with the board number of byte 6 alone and no RAM count from byte 8: the text's bits
// name neither a board nor a NES 2.0 file. A clean iNES 1.0 header keeps byte 7's board bits.
TEST_F(CartLoad, TextInTheHeaderTailIsNoBoardNumber)
{
    struct tail_case {
        const char *name;
        unsigned mapper; // byte 6's board bits (and byte 7's where the tail is clean)
        // Nine characters plus the terminator, so "DiskDude!" just fits.
        char tail[10];   // bytes 7-15 (a shorter text leaves zeros)
        uint16_t board;  // the board loaded
        uint32_t ram;    // PRG-RAM
    };
    // If the text counted, 'D' (0x44) in byte 7 would add 0x40 to the board number and turn MMC3
    // into 68. In the last row the remaining bytes are zero, so 0x40 from byte 7 and 2 from byte 6
    // do combine, into 66.
    const tail_case cases[] = {
        {"DiskDude on MMC3", 4, "DiskDude!", 4, 8 * KB},
        {"DiskDude on NROM", 0, "DiskDude!", 0, 0},
        {"Ni03 from byte 12 on MMC1", 1, "\x10\0\0\0\0Ni03", 1, 32 * KB},
        {"demiforce on UxROM", 2, "demiforce", 2, 0},
        {"aspi from byte 12 on CNROM", 3, "\x20\0\0\0\0aspi", 3, 0},
        {"clean header keeps byte 7", 0x42, "\x40", 66, 0},
    };
    for (const tail_case &c : cases) {
        SCOPED_TRACE(c.name);
        cart_image_spec spec;
        // Only the low four bits go through the spec, because the memcpy below overwrites byte 7,
        // where the upper bits would be.
        spec.mapper = c.mapper & 0x0F;
        spec.prg = 128 * KB;
        spec.chr = c.mapper == 2 || c.mapper == 1 ? 0 : 32 * KB;
        std::vector<uint8_t> img = make_cart_image(spec);
        // Nine bytes fill 7 to 15 and stop just before the data at offset 16.
        std::memcpy(&img[7], c.tail, 9);
        ASSERT_EQ(load(img), 1) << msg;
        EXPECT_EQ(hw_cart.mapper, c.board);
        EXPECT_FALSE(hw_cart.header.nes2);
        EXPECT_EQ(hw_cart.prg_len, 128 * KB);
        EXPECT_EQ(hw_cart.chr_len, spec.chr ? spec.chr : 8 * KB);
        EXPECT_EQ(hw_cart.ram_size, c.ram);
    }
}

// The 24 KB of data sit in a buffer of 32 KB, and reads from the last 8 KB must give a fixed
// value, not whatever the memory held before.
TEST_F(CartLoad, RoundedPrgBufferReadsZeroPastTheData)
{
    cart_image_spec s;
    s.nes2 = true;
    s.prg = 24 * KB;
    s.prg_units = (13 << 2) | 1;
    s.byte9 = 0x0F;
    ASSERT_EQ(load(make_cart_image(s)), 1) << msg;
    for (uint32_t i = 24 * KB; i < 32 * KB; i++)
        ASSERT_EQ(hw_cart.prg_rom[i], 0) << i;
}

TEST_F(CartLoad, HeaderFlagsAndTimingAreKept)
{
    cart_image_spec s;
    s.nes2 = true;
    s.mapper = 4;
    s.prg = 64 * KB;
    s.timing = 1;
    s.vertical = true;
    s.battery = true;
    s.ram_nibbles = 0x70; // 8 KB PRG-NVRAM
    ASSERT_EQ(load(make_cart_image(s)), 1) << msg;
    EXPECT_EQ(hw_cart.header.timing, 1);
    EXPECT_EQ(hw_cart.header.nes2, 1);
    EXPECT_EQ(hw_cart.header.battery, 1);
    EXPECT_EQ(hw_cart.vertical, 1);
    EXPECT_EQ(hw_cart.header.prg_nvram, 8 * KB);
    // A NES 2.0 header is taken at its word: the low nibble is 0, so MMC3 does not get the 8 KB of
    // PRG-RAM that an old header without a battery would give it.
    EXPECT_EQ(hw_cart.header.prg_ram, 0u);
}

// message_part is a fragment of the expected text; it shows that the image was refused for the
// intended reason and not by some earlier check.
struct refuse_case {
    const char *name;
    std::vector<uint8_t> image;
    const char *message_part;
};

// The spec is taken by value, so an edit changes only this call's copy and the rows cannot affect
// one another.
std::vector<uint8_t> with(cart_image_spec s, void (*edit)(cart_image_spec &))
{
    edit(s);
    return make_cart_image(s);
}

TEST_F(CartLoad, BadImagesAreRefusedAndTheLoadedCartridgeStays)
{
    // A known cartridge first; every refusal must leave it exactly as it was.
    cart_image_spec base;
    base.mapper = 4;
    base.prg = 64 * KB;
    ASSERT_EQ(load(make_cart_image(base)), 1) << msg;
    // A mark in the cartridge RAM lets the byte comparison catch a refusal that has already
    // cleared or reloaded it.
    hw_cart.cart_ram[5] = 0x77;
    std::vector<uint8_t> before(sizeof(hw_cart_state));
    memcpy(before.data(), &hw_cart, sizeof(hw_cart_state));
    uint64_t ref_len = 0;
    const uint8_t *ref = hw_prg_guard_reference(&ref_len);
    // The guard's reference pointer, its length and this counter are noted after the good load; a
    // refused image must not replace the reference or move the counter.
    const uint64_t epoch = hw_prg_guard_epoch;

    std::vector<uint8_t> bad_magic = make_cart_image(cart_image_spec{});
    bad_magic[3] = 0x1B;
    std::vector<uint8_t> sixteen = make_cart_image(cart_image_spec{});
    sixteen.resize(16);
    sixteen[7] = 0x08; // NES 2.0, PRG size 0
    sixteen[4] = 0;
    std::vector<uint8_t> short_file(10, 0);
    std::vector<uint8_t> no_trainer = make_cart_image(cart_image_spec{});
    // With the flag set the file would need 40976 + 512 bytes, but it has only 40976. The expected
    // message names the missing trainer, not a plain short file.
    no_trainer[6] |= 4; // the trainer flag, without the 512 bytes

    // Rows built by with() start from the default image of 16 + 32768 + 8192 = 40976 bytes and
    // break one rule; a cut of 1 gives the 40975 in the message.
    const refuse_case cases[] = {
        {"short file", short_file, "too short"},
        {"bad magic", bad_magic, "magic"},
        {"16-byte nes2 without prg", sixteen, "below 4 KB"},
        {"ines zero prg",
         with({},
              [](cart_image_spec &s) {
                  s.prg = 0;
                  s.prg_units = 0;
              }),
         "PRG ROM size is 0 (the header declares no PRG ROM banks)"},
        {"data shorter than declared", with({}, [](cart_image_spec &s) { s.cut = 1; }),
         "(40975 of 40976 bytes; the file is cut short)"},
        {"trainer flag without trainer", no_trainer, "the trainer flag is set but the file holds no 512-byte trainer"},
        {"nes2 data shorter",
         with({},
              [](cart_image_spec &s) {
                  s.nes2 = true;
                  s.cut = 100;
              }),
         "shorter"},
        {"exponent above 0x6B",
         with({},
              [](cart_image_spec &s) {
                  s.nes2 = true;
                  // 0x6C is exponent 27 with multiplier 1, one step above the highest code 0x6B,
                  // so the exponent check answers before the size check.
                  s.prg_units = 0x6C;
                  s.byte9 = 0x0F;
              }),
         "exponent"},
        {"exponent size above 64 MB",
         with({},
              [](cart_image_spec &s) {
                  s.nes2 = true;
                  // 0x6B passes the exponent check: exponent 26 and multiplier 2 * 3 + 1 = 7 give
                  // 448 MB, so only the size limit can refuse it.
                  s.prg_units = 0x6B;
                  s.byte9 = 0x0F;
              }),
         "64 MB"},
        {"chr exponent above 64 MB",
         with({},
              [](cart_image_spec &s) {
                  s.nes2 = true;
                  s.chr_units = 0x6B;
                  // For CHR the exponent form is chosen by the high nibble of byte 9, for PRG by
                  // the low one.
                  s.byte9 = 0xF0;
              }),
         "64 MB"},
        {"timing 3",
         with({},
              [](cart_image_spec &s) {
                  s.nes2 = true;
                  s.timing = 3;
              }),
         "timing"},
        {"vs system",
         with({},
              [](cart_image_spec &s) {
                  s.nes2 = true;
                  s.console_type = 1;
              }),
         "console type"},
        {"unknown board", with({}, [](cart_image_spec &s) { s.mapper = 6; }), "mapper 6 is unsupported"},
        {"disk system", with({}, [](cart_image_spec &s) { s.mapper = 20; }), "disk-system"},
        {"nes2 board above 255",
         with({},
              [](cart_image_spec &s) {
                  s.nes2 = true;
                  // Board numbers above 255 need NES 2.0, since an iNES 1.0 header has only eight
                  // bits for them.
                  s.mapper = 0x3FF;
              }),
         "unsupported"},
        {"nrom with both chr kinds",
         with({},
              [](cart_image_spec &s) {
                  s.nes2 = true;
                  s.chr_ram_nibbles = 7;
              }),
         "both"},
        {"nrom with neither",
         with({},
              [](cart_image_spec &s) {
                  s.nes2 = true;
                  // In an iNES 1.0 header a CHR size of 0 means CHR-RAM, but NES 2.0 has to
                  // declare that RAM, and here its nibble is left at 0.
                  s.chr = 0;
              }),
         "neither"},
        {"mmc3 submapper 1",
         with({},
              [](cart_image_spec &s) {
                  s.nes2 = true;
                  s.mapper = 4;
                  s.submapper = 1;
              }),
         "submapper"},
        {"prg-ram above 128 KB",
         with({},
              [](cart_image_spec &s) {
                  s.nes2 = true;
                  s.mapper = 4;
                  // 64 << 15 is 2 MB.
                  s.ram_nibbles = 0x0F;
              }),
         "128 KB"},
        {"chr-ram above 1 MB",
         with({},
              [](cart_image_spec &s) {
                  s.nes2 = true;
                  s.chr = 0;
                  s.chr_ram_nibbles = 0x0F;
              }),
         "1 MB"},
        {"mmc1 32 KB ram plus nvram",
         with({},
              [](cart_image_spec &s) {
                  s.nes2 = true;
                  s.mapper = 1;
                  s.prg = 128 * 1024;
                  s.chr = 32 * 1024;
                  // 32 KB of RAM plus 8 KB of NVRAM makes 40 KB, too much for MMC1, although MMC5
                  // accepts the same total above.
                  s.ram_nibbles = 0x79;
              }),
         "32 KB"},
        {"mmc5 16 KB with 8 KB",
         with({},
              [](cart_image_spec &s) {
                  s.nes2 = true;
                  s.mapper = 5;
                  s.ram_nibbles = 0x78;
              }),
         "MMC5"},
        {"mapper 77 without chr rom",
         with({},
              [](cart_image_spec &s) {
                  s.mapper = 77;
                  // Unlike MMC1 or UxROM, this board does not get CHR-RAM in place of missing CHR
                  // ROM.
                  s.chr = 0;
              }),
         "CHR ROM"},
        {"mapper 185 chr size",
         with({},
              [](cart_image_spec &s) {
                  s.mapper = 185;
                  s.chr = 16 * 1024;
              }),
         "8 KB"},
    };
    for (const refuse_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load(c.image), 0);
        EXPECT_NE(std::string(msg).find(c.message_part), std::string::npos) << msg;
        // Against a byte copy of this same record: untouched means every byte as it was, padding
        // included, as a save state stores the record.
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): a byte snapshot of the same object
        EXPECT_EQ(memcmp(before.data(), &hw_cart, sizeof(hw_cart_state)), 0);
        uint64_t len_now = 0;
        EXPECT_EQ(hw_prg_guard_reference(&len_now), ref);
        EXPECT_EQ(len_now, ref_len);
        EXPECT_EQ(hw_prg_guard_epoch, epoch);
    }
    EXPECT_EQ(rez_load_ines(nullptr, 100), 0);
    // An iNES image is no disk image, so the disk loader must refuse it too. The temporary vector
    // lives until the call has returned.
    EXPECT_EQ(rez_load_fds(make_cart_image({}).data(), 100), 0);
}

TEST_F(CartLoad, KnownDumpRowsMatchTheirOwnHeaders)
{
    // With an empty table the loop would check nothing and still pass.
    ASSERT_GT(nes_known_dump_count, 0u);
    for (uint32_t i = 0; i < nes_known_dump_count; i++) {
        const nes_known_dump &r = nes_known_dumps[i];
        EXPECT_TRUE(hw_cart_supports(r.mapper));
        // The same 4 KB minimum that the loader demands of an image.
        EXPECT_GE(r.prg_size, 4 * KB);
        EXPECT_EQ(r.reserved0, 0);
    }
    EXPECT_EQ(sizeof(nes_known_dump), 28u);
    EXPECT_EQ(offsetof(nes_known_dump, prg_size), 20u);
    EXPECT_EQ(offsetof(nes_known_dump, four_screen), 16u);
}

TEST_F(CartLoad, Crc32OfKnownText)
{
    const char *text = "123456789";
    // 0xCBF43926 is the standard CRC-32 check value for this text. The seed is 0 for a first
    // block, and the result of one call is the seed of the next.
    EXPECT_EQ(rez_cart_crc32(0, reinterpret_cast<const uint8_t *>(text), 9), 0xCBF43926u);
    // Continuing across two calls gives the same result.
    uint32_t part = rez_cart_crc32(0, reinterpret_cast<const uint8_t *>(text), 4);
    EXPECT_EQ(rez_cart_crc32(part, reinterpret_cast<const uint8_t *>(text) + 4, 5), 0xCBF43926u);
}

// Save states store this record as raw bytes, so a moved field or a changed size would make
// existing copies unreadable. A field that is added or reordered has to keep these numbers.
TEST_F(CartLoad, RecordLayoutIsFixed)
{
    EXPECT_EQ(sizeof(hw_cart_state), 133720u);
    EXPECT_EQ(offsetof(hw_cart_state, prg_rom), 0u);
    EXPECT_EQ(offsetof(hw_cart_state, chr), 16u);
    // The register block's 8-byte fields sit on 8-byte boundaries (raw copies between builds).
    EXPECT_EQ(offsetof(hw_cart_state, write_cycle) % 8, 0u);
    EXPECT_EQ(offsetof(hw_cart_state, mmc5_timer_cycle) % 8, 0u);
    // Distances inside a register block are checked instead of absolute offsets, so a failure
    // points at the block whose fields have shifted.
    EXPECT_EQ(offsetof(hw_cart_state, mmc5_timer_cycle) - offsetof(hw_cart_state, mmc5_prg_ram_bank), 72u);
    EXPECT_EQ(offsetof(hw_cart_state, n163_irq_counter) - offsetof(hw_cart_state, n163_reg), 22u);
    EXPECT_EQ(offsetof(hw_cart_state, fme7_counter) - offsetof(hw_cart_state, fme7_command), 16u);
    EXPECT_EQ(offsetof(hw_cart_state, s5b_lfsr) - offsetof(hw_cart_state, s5b_reg), 32u);
}

} // namespace
