// The cartridge description and its hash: built by the loader's own parser without loading,
// the RAM sizes old headers leave out, refusals, and the region candidates of the hash.
#include "core/hw_cart.h"
#include "core/hw_cart_desc.h"
#include "platform/pl_digest.h"

#include "support/cart_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Parses generated images into a nes_cart_desc and compares the result with expected sizes and
// with the header the loader installs. The hash tests then feed such a description to the hash
// functions and check which values count as a match for a region. Parsing must leave the global
// hw_cart alone, so the one test that also loads its images unloads them again before the next
// row.
constexpr uint32_t KB = 1024;

class CartDesc : public ::testing::Test {
protected:
    // A failed ASSERT can leave a test while a cartridge is still loaded; this unload keeps it
    // from reaching the next test.
    void TearDown() override { rez_cart_unload(); }
};

} // namespace

TEST_F(CartDesc, OldHeadersGetTheBoardsRamSizes)
{
    // A spec names only the header fields that differ from the default image. The battery flag
    // moves MMC3's 8 KB from prg_ram to prg_nvram instead of adding to it, and a count of 1 in
    // byte 8 replaces MMC1's default of 32 KB with 8 KB.
    struct Case {
        const char *what;
        cart_image_spec spec;
        uint32_t prg_ram, prg_nvram, chr_ram;
        uint16_t mapper;
    } cases[] = {
        {"NROM", {}, 0, 0, 0, 0},
        {"MMC3 gets 8 KB", {.mapper = 4, .chr = 0}, 8 * KB, 0, 8 * KB, 4},
        {"MMC3 battery", {.mapper = 4, .chr = 0, .battery = true}, 0, 8 * KB, 8 * KB, 4},
        {"MMC1 gets 32 KB", {.mapper = 1, .chr = 0}, 32 * KB, 0, 8 * KB, 1},
        {"MMC1 byte 8 kept", {.mapper = 1, .chr = 0, .byte8 = 1, .battery = true}, 0, 8 * KB, 8 * KB, 1},
        {"board 16 EEPROM", {.mapper = 16, .battery = true}, 0, 256, 0, 16},
        {"board 96 CHR RAM", {.mapper = 96, .chr = 0}, 0, 0, 32 * KB, 96},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> image = make_cart_image(c.spec);
        nes_cart_desc d;
        ASSERT_TRUE(nes_cart_image(image.data(), image.size(), &d)) << c.what;
        EXPECT_EQ(d.prg_ram_size, c.prg_ram) << c.what;
        EXPECT_EQ(d.prg_nvram_size, c.prg_nvram) << c.what;
        EXPECT_EQ(d.chr_ram_size, c.chr_ram) << c.what;
        EXPECT_EQ(d.mapper, c.mapper) << c.what;
        // The description is what the loader installs, and building it loads nothing.
        EXPECT_EQ(hw_cart.prg_rom, nullptr) << c.what;
        ASSERT_EQ(rez_load_ines(image.data(), image.size()), 1) << c.what;
        const hw_cart_header &h = hw_cart.header;
        EXPECT_EQ(d.prg_rom_size, h.prg_size) << c.what;
        EXPECT_EQ(d.chr_rom_size, h.chr_size) << c.what;
        EXPECT_EQ(d.prg_ram_size, h.prg_ram) << c.what;
        EXPECT_EQ(d.prg_nvram_size, h.prg_nvram) << c.what;
        EXPECT_EQ(d.chr_ram_size, h.chr_ram) << c.what;
        EXPECT_EQ(d.battery, h.battery) << c.what;
        EXPECT_EQ(d.data_offset, h.data_offset) << c.what;
        // The next row expects hw_cart.prg_rom to be null before its own load.
        rez_cart_unload();
    }
}

TEST_F(CartDesc, Refusals)
{
    nes_cart_desc d;
    std::vector<uint8_t> ok = make_cart_image({});
    EXPECT_TRUE(nes_cart_image(ok.data(), ok.size(), &d));
    std::vector<uint8_t> magic(ok.begin(), ok.begin() + 16);
    EXPECT_FALSE(nes_cart_image(magic.data(), magic.size(), &d)) << "a 16-byte file has no PRG";
    // CHR data comes last in the file, so dropping one byte leaves the PRG whole and only the CHR
    // short.
    std::vector<uint8_t> shorter = make_cart_image({.cut = 1});
    EXPECT_FALSE(nes_cart_image(shorter.data(), shorter.size(), &d)) << "truncated CHR";
    std::vector<uint8_t> bad = ok;
    bad[3] = 0;
    char msg[160];
    EXPECT_FALSE(nes_cart_image_msg(bad.data(), bad.size(), &d, msg, sizeof msg));
    EXPECT_NE(std::strstr(msg, "not an iNES image"), nullptr) << msg;
    // The buffer holds a complete image, but the length passed is what counts: 15 bytes cannot
    // hold the 16-byte header.
    EXPECT_FALSE(nes_cart_image(ok.data(), 15, &d));
    std::vector<uint8_t> tiny = make_cart_image({.prg = 0});
    EXPECT_FALSE(nes_cart_image(tiny.data(), tiny.size(), &d)) << "no PRG ROM at all";
    // NES 2.0 exponent sizes above 64 MiB are refused; a longer iNES file is accepted.
    std::vector<uint8_t> nes2 = ok;
    nes2[7] = 0x08;
    nes2[9] = 0x0F;
    // The low nibble F in byte 9 turns byte 4 into an exponent code: 108 is 27 << 2 with
    // multiplier 1, so 1 << 27 = 128 MiB.
    nes2[4] = 108;
    EXPECT_FALSE(nes_cart_image(nes2.data(), nes2.size(), &d));
    std::vector<uint8_t> longer = make_cart_image({.extra = 100});
    EXPECT_TRUE(nes_cart_image(longer.data(), longer.size(), &d));
    // A trainer moves the PRG data.
    std::vector<uint8_t> trainer = make_cart_image({.trainer = true});
    ASSERT_TRUE(nes_cart_image(trainer.data(), trainer.size(), &d));
    // 16 header bytes plus the 512-byte trainer.
    EXPECT_EQ(d.data_offset, 528u);
    EXPECT_FALSE(nes_cart_image(ok.data(), ok.size(), nullptr));
}

// The second argument of nes_cart_desc_matches is the region, 0 for NTSC or 1 for PAL. It accepts
// several hashes of one description, but a NES 2.0 header whose timing contradicts the region
// matches none of those tried here.
TEST_F(CartDesc, HashCandidatesFollowTheRegion)
{
    cart_image_spec spec{.mapper = 4, .nes2 = true, .chr = 0, .ram_nibbles = 0x07, .chr_ram_nibbles = 0x07};
    std::vector<uint8_t> image = make_cart_image(spec);
    nes_cart_desc d;
    ASSERT_TRUE(nes_cart_image(image.data(), image.size(), &d));
    // This value is kept and used again after the image is rebuilt with PAL timing, so the (0, 0)
    // hash must not depend on the header's timing.
    const uint32_t compiled = nes_cart_desc_hash(&d, 0, 0);
    EXPECT_EQ(nes_cart_desc_own_hash(&d), nes_cart_desc_hash(&d, 1, 0));
    EXPECT_TRUE(nes_cart_desc_matches(&d, 0, compiled));
    EXPECT_TRUE(nes_cart_desc_matches(&d, 0, nes_cart_desc_hash(&d, 1, 0)));
    EXPECT_TRUE(nes_cart_desc_matches(&d, 0, nes_cart_desc_hash(&d, 1, 2)));
    EXPECT_FALSE(nes_cart_desc_matches(&d, 0, nes_cart_desc_hash(&d, 1, 1)));
    EXPECT_FALSE(nes_cart_desc_matches(&d, 1, compiled)) << "an NES 2.0 header with NTSC timing is not PAL";
    spec.timing = 1;
    image = make_cart_image(spec);
    ASSERT_TRUE(nes_cart_image(image.data(), image.size(), &d));
    EXPECT_EQ(nes_cart_desc_own_hash(&d), nes_cart_desc_hash(&d, 1, 1));
    EXPECT_FALSE(nes_cart_desc_matches(&d, 0, compiled)) << "PAL timing without --region pal";
    EXPECT_TRUE(nes_cart_desc_matches(&d, 1, compiled));
    EXPECT_TRUE(nes_cart_desc_matches(&d, 1, nes_cart_desc_hash(&d, 1, 1))) << "PAL tries (1, 1)";
    EXPECT_FALSE(nes_cart_desc_matches(&d, 1, nes_cart_desc_hash(&d, 1, 0)));
    EXPECT_FALSE(nes_cart_desc_matches(&d, 1, compiled ^ 1));
}

TEST_F(CartDesc, HashIsFnv1aOverFifteenLittleEndianWords)
{
    nes_cart_desc d{};
    d.prg_rom_size = 0x8000;
    d.mapper = 4;
    // Fifteen words, all zero but the first (0x8000) and the seventh (4): independent bytes.
    uint8_t bytes[60] = {};
    bytes[1] = 0x80;
    // The seventh word starts at byte 6 * 4 = 24. In the first word 0x8000 is stored as 00 80 00
    // 00, hence byte 1 above. Writing the bytes by hand keeps the expectation free of the host's
    // byte order and of the struct's layout.
    bytes[24] = 4;
    EXPECT_EQ(nes_cart_desc_hash(&d, 0, 0), pl_fnv1a32(bytes, sizeof bytes));
}
