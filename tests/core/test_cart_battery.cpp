// Battery regions, the barcode reader stream and the cartridge record validator.
#include "core/hw_battery.h"
#include "core/hw_cart.h"
#include "hw/boards/hw_mapper.h"

#include "support/cart_image.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Loads small generated cartridge images through the real loader and checks what the installed
// cartridge offers: its save regions, the barcode bit stream and the validator for copied records.
// A test builds an image spec, loads it, then calls functions that act on whatever cartridge is in
// the global hw_cart, so the board loaded last decides the results. The fixture unloads after each
// test, and the validator test needs that, because its first check expects no cartridge.
constexpr uint32_t KB = 1024;

class CartBattery : public ::testing::Test {
protected:
    void TearDown() override { rez_cart_unload(); }
    // A failed ASSERT_EQ returns from this helper only, so the calling test runs on after a
    // refused image; the first failure, with the loader's message, is the one to read.
    void load(const cart_image_spec &s)
    {
        std::vector<uint8_t> img = make_cart_image(s);
        char msg[200];
        ASSERT_EQ(rez_load_ines_msg(img.data(), img.size(), msg, sizeof(msg)), 1) << msg;
    }
    void load_datach()
    {
        cart_image_spec s;
        s.mapper = 157;
        s.prg = 128 * KB;
        s.chr = 0;
        s.battery = true;
        load(s);
    }
};

// The boards are loaded one after another without an unload, so a size left over from the previous
// board would show in the next check.
TEST_F(CartBattery, RegionSizesPerBoard)
{
    cart_image_spec nrom;
    load(nrom);
    EXPECT_EQ(rez_nvram_size(0), 0u);
    EXPECT_EQ(rez_nvram_size(1), 0u);
    // The length 0 equals the region's size 0, so the export succeeds even with a null buffer.
    // With an 8 KB region the same null is refused, see WrongSizesCopyNothing.
    EXPECT_EQ(rez_nvram_export(0, nullptr, 0), 1); // nothing to save, nothing copied

    cart_image_spec mmc3;
    mmc3.mapper = 4;
    mmc3.prg = 64 * KB;
    mmc3.battery = true;
    load(mmc3);
    EXPECT_EQ(rez_nvram_size(0), 8 * KB);
    EXPECT_EQ(rez_nvram_size(1), 0u);

    load_datach();
    EXPECT_EQ(rez_nvram_size(0), 128u); // the game cartridge's X24C01
    EXPECT_EQ(rez_nvram_size(1), 256u); // the base unit's 24C02
    EXPECT_EQ(rez_nvram_size(2), 0u);

    cart_image_spec bandai;
    bandai.mapper = 16;
    bandai.battery = true;
    load(bandai);
    EXPECT_EQ(rez_nvram_size(0), 256u);
    // These 256 bytes are EEPROM, not cartridge RAM, so a board can have a save region while
    // has_ram stays 0.
    EXPECT_EQ(hw_cart.has_ram, 0);

    cart_image_spec jump2;
    jump2.mapper = 153;
    jump2.chr = 0;
    jump2.prg = 128 * KB;
    load(jump2);
    ASSERT_EQ(rez_nvram_size(0), 8 * KB);
    std::vector<uint8_t> out(8 * KB);
    ASSERT_EQ(rez_nvram_export(0, out.data(), out.size()), 1);
    EXPECT_EQ(out[0], 0xFF); // BA-JUMP2 battery RAM starts filled with $FF
    EXPECT_EQ(out[8 * KB - 1], 0xFF);
}

// Region 0 joins two memories in one buffer: 8192 bytes of PRG-NVRAM, then 1024 bytes of expansion
// RAM, 9216 in all. Marking the first and last byte of both parts exposes a swapped order or a
// boundary that is off by one.
TEST_F(CartBattery, Mmc5ExportsNvramThenExpansionRam)
{
    cart_image_spec s;
    s.nes2 = true;
    s.mapper = 5;
    s.battery = true;
    s.ram_nibbles = 0x70; // 8 KB PRG-NVRAM
    load(s);
    ASSERT_EQ(rez_nvram_size(0), 9216u);
    hw_cart.cart_ram[0] = 0x11;
    hw_cart.cart_ram[8 * KB - 1] = 0x22;
    hw_cart.exram[0] = 0x33;
    hw_cart.exram[1023] = 0x44;
    std::vector<uint8_t> out(9216);
    ASSERT_EQ(rez_nvram_export(0, out.data(), out.size()), 1);
    EXPECT_EQ(out[0], 0x11);
    EXPECT_EQ(out[8191], 0x22);
    EXPECT_EQ(out[8192], 0x33);
    EXPECT_EQ(out[9215], 0x44);
    // Import restores the same layout.
    std::vector<uint8_t> in(9216, 0x5A);
    ASSERT_EQ(rez_nvram_import(0, in.data(), in.size()), 1);
    EXPECT_EQ(hw_cart.cart_ram[100], 0x5A);
    EXPECT_EQ(hw_cart.exram[100], 0x5A);
}

// The length must equal the region size exactly: 8191 and 8193 are both refused, and neither the
// cartridge RAM nor the caller's buffer changes. buf holds 8193 bytes, so even the oversized
// request names memory the test owns.
TEST_F(CartBattery, WrongSizesCopyNothing)
{
    cart_image_spec s;
    s.mapper = 4;
    s.prg = 64 * KB;
    s.battery = true;
    load(s);
    hw_cart.cart_ram[0] = 0x12;
    std::vector<uint8_t> buf(8 * KB + 1, 0x77);
    EXPECT_EQ(rez_nvram_import(0, buf.data(), 8 * KB - 1), 0);
    EXPECT_EQ(rez_nvram_import(0, buf.data(), 8 * KB + 1), 0);
    EXPECT_EQ(rez_nvram_import(0, nullptr, 8 * KB), 0);
    EXPECT_EQ(hw_cart.cart_ram[0], 0x12);
    EXPECT_EQ(rez_nvram_export(0, buf.data(), 8 * KB + 1), 0);
    EXPECT_EQ(buf[0], 0x77);
    EXPECT_EQ(rez_nvram_export(0, nullptr, 8 * KB), 0);
    EXPECT_EQ(rez_nvram_export(1, buf.data(), 1), 0);
}

// One entry is one module, with a bar stored as 0 and a space as 1. The 160 entries are 33 quiet,
// 3 start guard, 6 * 7 left digits, 5 centre guard, 6 * 7 right digits, 3 end guard and 32 quiet.
TEST_F(CartBattery, BarcodeStreamForEan13)
{
    load_datach();
    ASSERT_EQ(rez_scan_barcode("4006381333931", 100), 1);
    ASSERT_EQ(hw_cart.barcode_count, 160u);
    EXPECT_EQ(hw_cart.barcode_module, 100u);
    for (int i = 0; i < 33; i++)
        EXPECT_EQ(hw_cart.barcode_bits[i], 1) << i;
    EXPECT_EQ(hw_cart.barcode_bits[33], 0);
    EXPECT_EQ(hw_cart.barcode_bits[34], 1);
    EXPECT_EQ(hw_cart.barcode_bits[35], 0);
    // Digit 2 (0) with parity L: code 0001101, stored complemented.
    const uint8_t first[7] = {1, 1, 1, 0, 0, 1, 0};
    // The leading digit 4 has no modules of its own and only selects the parity pattern, so entry
    // 36, right after the start guard, belongs to the second digit.
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(hw_cart.barcode_bits[36 + i], first[i]) << i;
    // Digit 3 (0) with parity G for first digit 4 (L G L L G G): G(0) = 0100111.
    const uint8_t second[7] = {1, 0, 1, 1, 0, 0, 0};
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(hw_cart.barcode_bits[43 + i], second[i]) << i;
    // Centre guard after six digits: stored 1 0 1 0 1.
    const uint8_t centre[5] = {1, 0, 1, 0, 1};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(hw_cart.barcode_bits[78 + i], centre[i]) << i;
    // Last digit (1) as R code 1100110, stored complemented; then the end guard and quiet zone.
    const uint8_t last[7] = {0, 0, 1, 1, 0, 0, 1};
    // The right half starts at 78 + 5 = 83, which puts its sixth digit at 83 + 5 * 7 = 118.
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(hw_cart.barcode_bits[118 + i], last[i]) << i;
    EXPECT_EQ(hw_cart.barcode_bits[125], 0);
    EXPECT_EQ(hw_cart.barcode_bits[126], 1);
    EXPECT_EQ(hw_cart.barcode_bits[127], 0);
    for (int i = 128; i < 160; i++)
        EXPECT_EQ(hw_cart.barcode_bits[i], 1) << i;
}

TEST_F(CartBattery, UpcAEqualsEan13WithLeadingZeroAndEan8Length)
{
    load_datach();
    ASSERT_EQ(rez_scan_barcode("0036000291452", 50), 1);
    std::vector<uint8_t> ean(hw_cart.barcode_bits, hw_cart.barcode_bits + 160);
    ASSERT_EQ(rez_scan_barcode("036000291452", 50), 1);
    EXPECT_EQ(std::vector<uint8_t>(hw_cart.barcode_bits, hw_cart.barcode_bits + 160), ean);
    ASSERT_EQ(rez_scan_barcode("96385074", 50), 1);
    // EAN-8 has four digits on each side: 3 + 28 + 5 + 28 + 3 = 67 modules, and with the quiet
    // zones 33 + 67 + 32 = 132.
    EXPECT_EQ(hw_cart.barcode_count, 132u);
    EXPECT_EQ(hw_cart.barcode_bits[131], 1);
}

TEST_F(CartBattery, BadBarcodesKeepThePreviousOne)
{
    load_datach();
    ASSERT_EQ(rez_scan_barcode("4006381333931", 100), 1);
    // The copy covers 192 entries, not just the 160 in use, so a refused scan that writes past the
    // count is noticed too.
    std::vector<uint8_t> kept(hw_cart.barcode_bits, hw_cart.barcode_bits + 192);
    struct row {
        const char *digits;
        unsigned cycles;
    };
    // The 12-digit row is read as UPC-A, whose weighted sum 3 * 20 + 20 = 80 asks for check digit
    // 0, not 3. The last two rows carry a valid code, so only the cycles value can cause their
    // refusal.
    const row rows[] = {{"4006381333932", 100},  // wrong check digit
                        {"400638133393", 100},   // 12 digits, wrong check
                        {"40063813339", 100},    // bad length
                        {"40063813339311", 100}, // too long
                        {"40063813339a1", 100},  // not a digit
                        {"", 100},
                        {nullptr, 100},
                        {"4006381333931", 0},
                        {"4006381333931", 1000001}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.digits ? r.digits : "(null)");
        EXPECT_EQ(rez_scan_barcode(r.digits, r.cycles), 0);
        EXPECT_EQ(std::vector<uint8_t>(hw_cart.barcode_bits, hw_cart.barcode_bits + 192), kept);
        EXPECT_EQ(hw_cart.barcode_count, 160u);
        EXPECT_EQ(hw_cart.barcode_module, 100u);
    }
    // The same valid code on another board is refused.
    cart_image_spec nrom;
    // Loading a cartridge drops the old barcode, which is why the count below is 0 and not the 160
    // of the earlier scan.
    load(nrom);
    EXPECT_EQ(rez_scan_barcode("4006381333931", 100), 0);
    EXPECT_EQ(hw_cart.barcode_count, 0u);
}

TEST_F(CartBattery, ValidatorAcceptsTheLiveRecordAndRefusesBadFields)
{
    char msg[200];
    auto copy = std::make_unique<hw_cart_state>();
    EXPECT_EQ(hw_cart_validate(copy.get(), msg, sizeof(msg)), 0); // nothing loaded
    cart_image_spec s;
    s.nes2 = true;
    // This board has 64 KB of CHR ROM and 64 << 7 = 8 KB of CHR-RAM in one 72 KB buffer; the slot
    // edits below depend on those two limits.
    s.mapper = 119;
    s.prg = 128 * KB;
    s.chr = 64 * KB;
    s.chr_ram_nibbles = 7;
    load(s);
    memcpy(copy.get(), &hw_cart, sizeof(hw_cart_state));
    copy->prg_rom = nullptr; // save states carry the pointers zeroed
    copy->chr = nullptr;
    ASSERT_EQ(hw_cart_validate(copy.get(), msg, sizeof(msg)), 1) << msg;
    EXPECT_EQ(hw_cart_validate(nullptr, msg, sizeof(msg)), 0);
    {
        // The header's padding (between console_type and data_offset) is no field: a record
        // whose padding bytes differ, as a record written by another process may, still fits.
        auto padded = std::make_unique<hw_cart_state>();
        memcpy(padded.get(), copy.get(), sizeof(hw_cart_state));
        const size_t pad_at = offsetof(hw_cart_header, console_type) + 1;
        const size_t pad_len = offsetof(hw_cart_header, data_offset) - pad_at;
        // Without any padding the memset would change nothing and the check after it would prove
        // nothing.
        ASSERT_GT(pad_len, 0u);
        memset(reinterpret_cast<uint8_t *>(&padded->header) + pad_at, 0xA5, pad_len);
        EXPECT_EQ(hw_cart_validate(padded.get(), msg, sizeof(msg)), 1) << msg;
    }

    struct edit {
        const char *name;
        void (*apply)(hw_cart_state &);
    };
    // Each row makes an otherwise accepted record contradict itself or the loaded cartridge. In
    // prg_off, bit 31 marks a RAM slot: 0x80020000 is offset 128 KB into RAM and is refused, while
    // 0x80001000 passes at the end of the test. A ROM slot at 128 * 1024 starts just past the 128
    // KB PRG ROM.
    const edit edits[] = {
        {"mapper", [](hw_cart_state &c) { c.mapper = 4; }},
        {"header", [](hw_cart_state &c) { c.header.submapper = 1; }},
        {"prg size", [](hw_cart_state &c) { c.prg_banks4 = 64; }},
        {"chr ram offset", [](hw_cart_state &c) { c.chr_ram_off = 0; }},
        {"ram size", [](hw_cart_state &c) { c.ram_size = 0x20000; }},
        {"prg slot past rom", [](hw_cart_state &c) { c.prg_off[3] = 128 * 1024; }},
        {"prg slot unaligned", [](hw_cart_state &c) { c.prg_off[3] = 0x10; }},
        {"prg slot both bits", [](hw_cart_state &c) { c.prg_off[0] = 0xC0000000u; }},
        {"prg slot past ram", [](hw_cart_state &c) { c.prg_off[0] = 0x80020000u; }},
        {"chr slot past buffer", [](hw_cart_state &c) { c.chr_off[7] = 72 * 1024; }},
        {"chr writable over rom",
         [](hw_cart_state &c) {
             // Offset 0 is a valid slot, but it lies in CHR ROM, below the 64 KB where CHR-RAM
             // starts, so it is the writable flag that makes the pair wrong.
             c.chr_off[2] = 0;
             c.chr_writable[2] = 1;
         }},
        {"chr writable flag", [](hw_cart_state &c) { c.chr_writable[1] = 7; }},
        {"nametable slot",
         [](hw_cart_state &c) {
             c.chr_nt_bits = 1;
             c.chr_off[0] = 4096;
         }},
        {"mirroring", [](hw_cart_state &c) { c.mirroring = 4; }},
        {"ram bank", [](hw_cart_state &c) { c.ram_bank_off = 0x20000; }},
        {"board flags", [](hw_cart_state &c) { c.cpu_clocked = 1; }},
        {"mmc1 shift count", [](hw_cart_state &c) { c.shift_count = 5; }},
        {"rambo prescaler", [](hw_cart_state &c) { c.rambo_prescaler = 4; }},
        {"eeprom size", [](hw_cart_state &c) { c.eeprom[0].eeprom_size = 256; }},
        {"eeprom state", [](hw_cart_state &c) { c.eeprom[1].eeprom_state = 7; }},
        {"barcode count", [](hw_cart_state &c) { c.barcode_count = 193; }},
        {"namco address", [](hw_cart_state &c) { c.n163_addr = 128; }},
        {"mmc5 split row", [](hw_cart_state &c) { c.mmc5_split_y = 240; }},
    };
    for (const edit &e : edits) {
        SCOPED_TRACE(e.name);
        // A fresh copy for each row keeps one edit from hiding behind another.
        auto bad = std::make_unique<hw_cart_state>();
        memcpy(bad.get(), copy.get(), sizeof(hw_cart_state));
        e.apply(*bad);
        // Clearing the text first means a message left by the previous row cannot satisfy the
        // check below.
        msg[0] = 0;
        EXPECT_EQ(hw_cart_validate(bad.get(), msg, sizeof(msg)), 0);
        EXPECT_NE(msg[0], 0);
    }
    // A writable slot inside the CHR-RAM part and a RAM slot inside the cartridge RAM are fine.
    copy->chr_off[4] = 64 * KB + 7 * KB;
    // Slot 4 now points at 71 KB, the last 1 KB of the CHR-RAM part, so here the writable flag is
    // allowed.
    copy->chr_writable[4] = 1;
    copy->prg_off[1] = 0x80001000u;
    copy->prg_off[2] = 0x40000000u;
    EXPECT_EQ(hw_cart_validate(copy.get(), msg, sizeof(msg)), 1) << msg;
}

} // namespace
