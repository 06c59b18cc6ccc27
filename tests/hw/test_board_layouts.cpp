// Board tables: a write sequence per row and the PRG slots, CHR slots and mirroring it must give.
#include "board_test.h"

namespace {

using namespace board_test;

// Describes cartridges and the bank maps expected of them as data, and hands each description to
// one shared check. The builders return a Cart by value with a few fields changed. Each row of
// kCases joins such a Cart to a list of register writes, the PRG and CHR pages expected after them
// and a mirroring value. The parameterised test passes one row at a time to check_layout, and the
// fixture then unloads the cartridge, which is global state shared by the tests. A separate test
// asks of a list of board numbers whether each is implemented.
Cart cart(unsigned mapper, unsigned sub = 0)
{
    // PRG and CHR sizes stay at the defaults of Cart, and the rows depend on them: a fixed last
    // bank is expected as 15 in 16 KB units, 31 in 8 KB units and 63 in 4 KB units, which is 256
    // KB of PRG.
    Cart c;
    c.mapper = mapper;
    c.submapper = sub;
    return c;
}

// For boards whose CHR matters. The RAM size is a NES 2.0 shift count, 64 << n bytes, so 7 gives 8
// KB and 8 gives 16 KB; a chr of 0 with a nonzero count means CHR RAM alone. The two mapper 34
// rows differ in their cartridge only by CHR size, 8 KB against 64 KB, yet expect different
// registers to work.
Cart cart_chr(unsigned mapper, uint32_t chr, uint8_t chr_ram_nibbles = 0, unsigned sub = 0)
{
    Cart c = cart(mapper, sub);
    c.chr = chr;
    c.chr_ram_nibbles = chr_ram_nibbles;
    return c;
}

const auto CHR0 = chr8(0);
// Page 0 in all eight 1 KB slots, for boards with a register per slot that still holds zero. It
// differs from CHR0, where the slots run through pages 0 to 7.
const auto ZERO = chr1(0, 0, 0, 0, 0, 0, 0, 0);

// Sets both sizes where the expected banks depend on a smaller PRG: with 64 KB there are eight 8
// KB banks, so the ntdec2722 rows expect bank 7 in the last slot instead of 31.
Cart sized(unsigned mapper, uint32_t prg, uint32_t chr, unsigned sub = 0)
{
    Cart c = cart(mapper, sub);
    c.prg = prg;
    c.chr = chr;
    return c;
}

Cart lrog017(void)
{
    Cart c = cart(77);
    // 32 KB of ROM fills 1 KB pages 0 to 31, so CHR RAM pages are numbered from 32. That is why
    // the lrog017 row expects 4, 5 from ROM and then 32 to 37.
    c.chr = 32 * KB;
    c.chr_ram_nibbles = 7;
    c.four_screen = true;
    return c;
}
// Lies outside the mirroring values 0 to 3 that the rows use. The MMC1 rows show the coding:
// control bits 3 expect 0 (horizontal), 2 expect 1 (vertical) and 0 expect 2 (one screen, low
// page); 3 is the other single page.
constexpr int ANY = -1;

// Writes are listed in the order they are made, and many rows depend on it. PRG is compared in 4
// KB slots: in vrc6a, 16 KB bank 3 becomes 12 to 15 and 8 KB bank 9 becomes 18, 19. Split
// registers join their nibbles: vrc4a_c writes 3 and 1 for page 0x13 = 19, while vrc2a_shifted_chr
// writes 6 and 1 and drops the low bit, 0x16 >> 1 = 11. In jf17_edges_only, 0x85 leaves PRG at 3
// because bit 7 was already high from 0x83. In caltron, address 0x602C gives PRG 4 and outer CHR
// 1, so the inner write of 2 selects 1 * 4 + 2 = 6.
const LayoutCase kCases[] = {
    // MMC1
    {"mmc1_power_on", cart(1), {}, prg16(0, 15), CHR0, 2},
    {"mmc1_16k_last_fixed", cart(1), cat({mmc1(0x8000, 0x0F), mmc1(0xE000, 5)}), prg16(5, 15), CHR0, 0},
    {"mmc1_32k", cart(1), cat({mmc1(0x8000, 0x03), mmc1(0xE000, 5)}), prg32(2), CHR0, 0},
    {"mmc1_16k_first_fixed", cart(1), cat({mmc1(0x8000, 0x0A), mmc1(0xE000, 5)}), prg16(0, 5), CHR0, 1},
    {"mmc1_4k_chr", cart(1), cat({mmc1(0x8000, 0x1E), mmc1(0xA000, 3), mmc1(0xC000, 9)}), prg16(0, 15), chr4(3, 9), 1},
    {"mmc1_8k_chr_drops_bit0", cart(1), cat({mmc1(0x8000, 0x0C), mmc1(0xA000, 5)}), prg16(0, 15), chr8(2), 2},
    {"mmc1_reset_bit", cart(1), cat({mmc1(0x8000, 0x03), {{0x8000, 0x80}}}), prg16(0, 15), CHR0, 0},
    {"mmc1_submapper5_fixed", sized(1, 32 * KB, 8 * KB, 5), cat({mmc1(0x8000, 0x0F), mmc1(0xE000, 5)}), prg32(0), CHR0,
     0},
    {"mmc1a_prg_bit4_fixed_banks", cart(155), cat({mmc1(0x8000, 0x0B), mmc1(0xE000, 0x1A)}), prg16(8, 10), CHR0, 0},
    // Discrete and latch boards
    {"color_dreams", cart(11), {{BC, 0x21}}, prg32(1), chr8(2), ANY},
    {"color_dreams_death_race", cart(144), {{BC, 0x20}}, prg32(1), chr8(2), ANY},
    {"cprom_power_on", cart_chr(13, 0, 8), {}, prg32(0), chr4(0, 0), 1},
    {"cprom", cart_chr(13, 0, 8), {{BC, 2}}, prg32(0), chr4(0, 2), 1},
    {"nsf_power_on", cart(31), {}, {0, 0, 0, 0, 0, 0, 0, 63}, CHR0, ANY},
    {"nsf", cart(31), {{0x5000, 3}, {0x5FF7, 9}}, {3, 0, 0, 0, 0, 0, 0, 9}, CHR0, ANY},
    {"bnrom", cart_chr(34, 8 * KB), {{BC, 3}}, prg32(3), CHR0, ANY},
    {"nina001", cart_chr(34, 64 * KB), {{0x7FFD, 1}, {0x7FFE, 5}, {0x7FFF, 9}}, prg32(1), chr4(5, 9), ANY},
    {"ntdec2722_power_on", sized(40, 64 * KB, 8 * KB), {}, prg8(4, 5, 0, 7), CHR0, ANY},
    {"ntdec2722", sized(40, 64 * KB, 8 * KB), {{0xE000, 3}}, prg8(4, 5, 3, 7), CHR0, ANY},
    {"caltron", cart(41), {{0x602C, 0}, {BC, 2}}, prg32(4), chr8(6), 0},
    {"caltron_inner_locked", cart(41), {{0x6028, 0}, {BC, 2}}, prg32(0), chr8(4), 0},
    {"camerica", cart(71, 1), {{0xC000, 5}, {0x8000, 0x10}}, prg16(5, 15), CHR0, 3},
    {"jf17_edges_only", cart(72), {{BC, 0x83}, {BC, 0x85}, {BC, 0x42}}, prg16(3, 15), chr8(2), ANY},
    {"jf19", cart(92), {{BC, 0x83}}, prg16(0, 3), CHR0, ANY},
    {"lrog017", lrog017(), {{BC, 0x21}}, prg32(1), chr1(4, 5, 32, 33, 34, 35, 36, 37), ANY},
    {"irem_74hc161", cart(78), {{BC, 0x2B}}, prg16(3, 15), chr8(2), 3},
    {"jf16_submapper3", cart(78, 3), {{BC, 0x2B}}, prg16(3, 15), chr8(2), 1},
    {"nina003", cart(79), {{0x4100, 0x0B}}, prg32(1), chr8(3), ANY},
    {"sachen3015", cart(146), {{0x5F00 & 0xFFFF, 0}, {0x4100, 0x0B}}, prg32(1), chr8(3), ANY},
    {"jf13", cart(86), {{0x6000, 0x61}}, prg32(2), chr8(5), ANY},
    {"j87", cart(87), {{0x6000, 0x01}}, prg32(0), chr8(2), ANY},
    {"sunsoft2_s3", cart(89), {{BC, 0xBB}}, prg16(3, 15), chr8(11), 3},
    {"sunsoft2_s3r", cart_chr(93, 0, 7), {{BC, 0x30}}, prg16(3, 15), CHR0, ANY},
    {"un1rom", cart(94), {{BC, 0x0C}}, prg16(3, 15), CHR0, ANY},
    {"tam_s1_power_on", cart(97), {}, prg16(15, 0), CHR0, ANY},
    {"tam_s1", cart(97), {{0x8000, 0x85}}, prg16(15, 5), CHR0, 1},
    {"jf10", cart(101), {{0x6000, 9}}, prg32(0), chr8(9), ANY},
    {"hes", cart(113), {{0x4100, 0x9A}}, prg32(3), chr8(2), 1},
    {"jf11", cart(140), {{0x6000, 0x25}}, prg32(2), chr8(5), ANY},
    {"sachen_sa008", cart(148), {{BC, 0x0D}}, prg32(1), chr8(5), ANY},
    {"crazy_climber_power_on", cart(180), {}, prg16(0, 0), CHR0, ANY},
    {"crazy_climber", cart(180), {{BC, 6}}, prg16(0, 6), CHR0, ANY},
    {"sunsoft1_power_on", cart(184), {}, prg32(0), chr4(0, 4), ANY},
    {"sunsoft1", cart(184), {{0x6000, 0x23}}, prg32(0), chr4(3, 6), ANY},
    {"active_power_on", cart(228), {}, prg16(0, 1), CHR0, 1},
    {"active_32k", cart(228), {{0xA080, 1}}, prg16(2, 3), chr8(1), 0},
    {"active_16k", cart(228), {{0xA0A0, 1}}, prg16(2, 2), chr8(1), 0},
    {"quattro", cart(232), {{0x8000, 0x08}, {0xC000, 2}}, prg16(6, 7), CHR0, ANY},
    {"quattro_submapper1", cart(232, 1), {{0x8000, 0x10}, {0xC000, 1}}, prg16(5, 7), CHR0, ANY},
    // Konami
    {"vrc4a_c",
     cart(21),
     {{0x8000, 5}, {0xA000, 6}, {0x9080, 2}, {0xB000, 3}, {0xB040, 1}, {0xE006, 7}, {0x9000, 1}},
     prg8(30, 6, 5, 31),
     chr1(19, 0, 0, 0, 0, 0, 0, 112),
     0},
    {"vrc4a_wiring1_only", cart(21, 1), {{0x9080, 2}}, prg8(0, 1, 30, 31), ZERO, ANY},
    {"vrc2a_shifted_chr",
     cart(22),
     {{0x8000, 5}, {0xB000, 6}, {0xB002, 1}, {0x9000, 1}},
     prg8(5, 1, 30, 31),
     chr1(11, 0, 0, 0, 0, 0, 0, 0),
     0},
    {"vrc2b_ignores_swap", cart(23, 3), {{0x9002, 2}, {0x9000, 0}}, prg8(0, 1, 30, 31), ZERO, 1},
    {"vrc4b_d", cart(25), {{0xB000, 4}, {0xB001, 2}, {0x9000, 3}}, prg8(0, 1, 30, 31), chr1(4, 2, 0, 0, 0, 0, 0, 0), 3},
    {"vrc3", cart(73), {{0xF000, 3}}, prg16(3, 15), CHR0, ANY},
    {"vrc1",
     cart(75),
     {{0x8000, 3}, {0xA000, 4}, {0xC000, 5}, {0x9000, 3}, {0xE000, 2}, {0xF000, 7}},
     prg8(3, 4, 5, 31),
     chr4(18, 7),
     0},
    {"vrc6a",
     cart(24),
     {{0x8000, 3},
      {0xC000, 9},
      {0xD000, 1},
      {0xD001, 2},
      {0xD002, 3},
      {0xD003, 4},
      {0xE000, 5},
      {0xE001, 6},
      {0xE002, 7},
      {0xE003, 8}},
     {12, 13, 14, 15, 18, 19, 62, 63},
     chr1(1, 2, 3, 4, 5, 6, 7, 8),
     ANY},
    {"vrc6a_mode1_pairs",
     cart(24),
     {{0xD000, 4}, {0xD001, 6}, {0xD002, 8}, {0xD003, 10}, {0xB003, 0x21}},
     {0, 1, 2, 3, 0, 1, 62, 63},
     chr1(4, 5, 6, 7, 8, 9, 10, 11),
     ANY},
    {"vrc6b_swapped_lines", cart(26), {{0xD001, 9}}, {0, 1, 2, 3, 0, 1, 62, 63}, chr1(0, 0, 9, 0, 0, 0, 0, 0), ANY},
    {"vrc7",
     cart(85),
     {{0x8000, 3}, {0x8010, 4}, {0x9000, 5}, {0xA000, 7}, {0xA008, 8}, {0xE000, 1}},
     prg8(3, 4, 5, 31),
     chr1(7, 8, 0, 0, 0, 0, 0, 0),
     0},
    // Namco
    {"namco163",
     cart(19),
     {{0x8000, 5}, {0x8800, 6}, {0xE000, 3}, {0xE800, 4}, {0xF000, 5}},
     prg8(3, 4, 5, 31),
     chr1(5, 6, 0, 0, 0, 0, 0, 0),
     ANY},
    {"namco340_mirroring", cart(210, 2), {{0xE000, 0x43}}, prg8(3, 0, 0, 31), ZERO, 1},
    {"namco175_keeps_header_mirroring", cart(210, 1), {{0xE000, 0xC3}}, prg8(3, 0, 0, 31), ZERO, 0},
    {"namco109",
     cart(76),
     {{0x8000, 6}, {0x8001, 3}, {0x8000, 2}, {0x8001, 5}},
     prg8(3, 1, 30, 31),
     chr1(10, 11, 0, 1, 0, 1, 0, 1),
     ANY},
    // Sunsoft, Jaleco, Irem, Taito, MMC2, MMC4
    {"fme7",
     cart(69),
     {{0x8000, 9},
      {0xA000, 3},
      {0x8000, 10},
      {0xA000, 4},
      {0x8000, 11},
      {0xA000, 5},
      {0x8000, 0},
      {0xA000, 7},
      {0x8000, 12},
      {0xA000, 1}},
     prg8(3, 4, 5, 31),
     chr1(7, 0, 0, 0, 0, 0, 0, 0),
     0},
    {"sunsoft3", cart(67), {{0xF800, 3}, {0x8800, 2}, {0xE800, 1}}, prg16(3, 15), chr2(2, 0, 0, 0), 0},
    {"sunsoft4", cart(68), {{0xF000, 3}, {0x9000, 5}, {0xE000, 2}}, prg16(3, 15), chr2(0, 5, 0, 0), 2},
    {"ss88006",
     cart(18),
     {{0x8000, 3}, {0x8001, 1}, {0x8002, 4}, {0x9000, 5}, {0xA000, 7}, {0xA001, 1}, {0xF002, 1}},
     prg8(19, 4, 5, 31),
     chr1(23, 0, 0, 0, 0, 0, 0, 0),
     1},
    {"g101",
     cart(32),
     {{0x8000, 3}, {0xA000, 4}, {0xB003, 9}, {0x9000, 3}},
     prg8(30, 4, 3, 31),
     chr1(0, 1, 2, 9, 4, 5, 6, 7),
     0},
    {"g101_submapper1", cart(32, 1), {{0x8000, 3}, {0x9000, 3}}, prg8(3, 0, 30, 31), CHR0, 3},
    {"h3001",
     cart(65),
     {{0x8000, 3}, {0xA000, 4}, {0xB007, 9}, {0x9000, 0x80}, {0x9001, 0x80}},
     prg8(30, 4, 3, 31),
     chr1(0, 1, 2, 3, 4, 5, 6, 9),
     0},
    {"h3001_one_screen", cart(65), {{0x9001, 0x40}}, prg8(0, 1, 30, 31), CHR0, 2},
    {"tc0190",
     cart(33),
     {{0x8000, 0x43}, {0x8001, 4}, {0x8002, 2}, {0xA001, 9}},
     prg8(3, 4, 30, 31),
     chr1(4, 5, 0, 1, 0, 9, 0, 0),
     0},
    {"x1_005",
     cart(80),
     {{0x7EF0, 4}, {0x7EF2, 9}, {0x7EF6, 1}, {0x7EFA, 3}, {0x7EFC, 4}, {0x7EFE, 5}},
     prg8(3, 4, 5, 31),
     chr1(4, 5, 0, 1, 9, 0, 0, 0),
     1},
    {"x1_017_swapped_halves",
     cart(82),
     {{0x7EFA, 12}, {0x7EFB, 16}, {0x7EFC, 20}, {0x7EF0, 4}, {0x7EF2, 9}, {0x7EF6, 2}},
     prg8(3, 4, 5, 31),
     chr1(9, 0, 0, 0, 4, 5, 0, 1),
     0},
    {"x1_017_nes2_reversed_prg", cart(552), {{0x7EFA, 0x20}}, prg8(1, 0, 0, 31), chr1(0, 1, 0, 1, 0, 0, 0, 0), ANY},
    {"mmc2_power_on", cart(9), {}, prg8(0, 29, 30, 31), chr4(0, 0), ANY},
    {"mmc2",
     cart(9),
     {{0xA000, 3}, {0xB000, 4}, {0xC000, 5}, {0xD000, 6}, {0xE000, 7}, {0xF000, 1}},
     prg8(3, 29, 30, 31),
     chr4(5, 7),
     0},
    {"mmc4", cart(10), {{0xA000, 3}, {0xC000, 2}, {0xE000, 6}}, prg16(3, 15), chr4(2, 6), ANY},
};

class BoardLayout : public ::testing::TestWithParam<LayoutCase> {
protected:
    // GoogleTest runs this after a fatal failure too, so a row that stops early does not leave its
    // board loaded for the next test.
    void TearDown() override { rez_cart_unload(); }
};

TEST_P(BoardLayout, WritesGiveTheSlotMaps) { check_layout(GetParam()); }

// The row name becomes the end of the test name, so it must be unique in the table and hold only
// letters, digits and underscores; GoogleTest refuses other names.
INSTANTIATE_TEST_SUITE_P(Boards, BoardLayout, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LayoutCase> &info) { return std::string(info.param.name); });

TEST(BoardTable, EveryRowOfTheseFamiliesHasAnImplementation)
{
    // Kept by hand apart from kCases, so a new board has to be added here as well. Boards 185 and
    // 207 have no row above and are covered in this file by this check alone.
    const int boards[] = {1,  155, 9,  10, 11,  13,  18,  19,  21,  22,  23,  24,  25,  26,  31,  32,  33,  34, 40,
                          41, 65,  67, 68, 69,  71,  72,  73,  75,  76,  77,  78,  79,  80,  82,  85,  86,  87, 89,
                          92, 93,  94, 97, 101, 113, 140, 144, 146, 148, 180, 184, 185, 207, 210, 228, 232, 552};
    for (int b : boards) {
        // Cleared for each board, so a failure cannot print the text left by the one before.
        char msg[120] = {0};
        // EXPECT lets the loop go on, so one run names all the boards that fail.
        EXPECT_EQ(hw_cart_board_implemented(b, msg, sizeof(msg)), 1) << b << ": " << msg;
    }
}

} // namespace
