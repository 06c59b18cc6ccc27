// The board fixture cartridges (tests/fixtures/board_*.s): one per board family, each switching
// PRG banks, CHR banks, mirroring and (where the board has one) its IRQ in ways that show in
// the picture. Their tiles spell the 1 KB CHR bank and the tile number they come from (see
// tests/fixtures/board_fixture.inc), so every probe below reads a cell of the last frame back as
// (bank, tile) and checks it against what the fixture's writes must have mapped there.
//
// The golden frame hashes were recorded once from a run in which every probe of the case
// passed; the probes pin the picture, the hash then catches any other change of it (a pixel
// elsewhere, a split line that moved).
#include "support/machine_support.h"
#include "support/png_writer.h"

#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "hw/ppu/hw_ppu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint16_t colour2 = 0x16; // pattern value 2 in every palette of the fixtures
constexpr uint16_t colour3 = 0x2A; // pattern value 3

// One cell of the picture and the CHR it must show. x and y are cell columns and rows (8 pixels).
struct probe {
    int x, y;
    int bank; // 1 KB CHR bank
    int tile; // tile within that bank (0..63)
};

struct board_fixture {
    const char *name;
    int mapper;
    unsigned frames;
    uint64_t hash;     // frame_index_hash of the last frame (see the top of the file)
    unsigned min_irqs; // IRQs the fixture must have taken by then (0: it must take none)
    std::vector<probe> probes;
};

// One byte spelled by pixels (x0..x0+7, y): value 3 is a 1 bit, value 2 a 0 bit; -1 when a pixel
// is neither.
int read_byte(int x0, int y)
{
    int v = 0;
    for (int i = 0; i < 8; i++) {
        const uint16_t p = hw_frame_index[y * 256 + x0 + i];
        if (p == colour3)
            v |= 0x80 >> i;
        else if (p != colour2)
            return -1;
    }
    return v;
}

// The (bank, tile) a cell shows, or -1 in both when its rows disagree or hold other colours.
void read_cell(int cx, int cy, int *bank, int *tile)
{
    *bank = *tile = -1;
    int b = -2, t = -2;
    for (int r = 0; r < 8; r++) {
        const int v = read_byte(cx * 8, cy * 8 + r);
        if (v < 0)
            return;
        int &field = r < 4 ? b : t;
        if (field != -2 && field != v)
            return;
        field = v;
    }
    *bank = b;
    *tile = t;
}

std::string picture_as_cells()
{
    std::string out;
    char buf[16];
    for (int cy = 0; cy < 30; cy++) {
        for (int cx = 0; cx < 32; cx++) {
            int b, t;
            read_cell(cx, cy, &b, &t);
            if (b < 0)
                std::snprintf(buf, sizeof buf, "  ----");
            else
                std::snprintf(buf, sizeof buf, " %02X:%02X", b, t);
            out += buf;
        }
        out += "\n";
    }
    return out;
}

bool boot_fixture(const char *name, std::string *error)
{
    const std::string path = rez_test::fixture_path(name);
    if (!rez_test::file_readable(path)) {
        *error = "fixture " + path + " not built (ca65/ld65 missing?)";
        return false;
    }
    return rez_test::boot_file(path, rez_test::BootOptions(), error);
}

// Cells (x0..x1, y) showing tiles t0, t0 + 1, ... of one bank.
std::vector<probe> run(int x0, int y, int bank, int t0, int count)
{
    std::vector<probe> r;
    for (int i = 0; i < count; i++)
        r.push_back({x0 + i, y, bank, t0 + i});
    return r;
}

// Cells every second column from x0 showing tile 0 of the given banks.
std::vector<probe> slots(int x0, int y, std::initializer_list<int> banks)
{
    std::vector<probe> r;
    int x = x0;
    for (int b : banks) {
        r.push_back({x, y, b, 0});
        x += 2;
    }
    return r;
}

std::vector<probe> join(std::initializer_list<std::vector<probe>> parts)
{
    std::vector<probe> r;
    for (const auto &p : parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

const board_fixture fixtures[] = {
    // MMC1: PRG banks 0-13 read through $8000/$A000 (row 2), 4 KB CHR banks 5 and 10 (rows 4, 8),
    // bank 7 loaded at the sprite-0 hit (row 20); one-screen page 1 shows page 1's tile 0
    // where page 0 holds tile 1.
    {"board_mmc1", 1, 10, 0xAB42D8EA8AA98139ull, 0,
     join({run(2, 2, 20, 0, 14),
           slots(2, 4, {20, 21, 22, 23}),
           slots(2, 8, {40, 41, 42, 43}),
           slots(2, 20, {28, 29, 30, 31}),
           {{0, 0, 20, 0}, {31, 13, 20, 0}, {0, 29, 28, 0}, {31, 17, 28, 0}}})},
    // GxROM (discrete latch, bus conflicts): 32 KB banks 1-3 seen through all four 8 KB windows
    // (banks 4-15, row 2); 8 KB CHR bank 1 (rows 4, 8), bank 2 from the sprite-0 hit (row 20).
    {"board_gxrom", 66, 10, 0x637AE57160813CA5ull, 0,
     join({run(2, 2, 8, 4, 12),
           slots(2, 4, {8, 9, 10, 11}),
           slots(2, 8, {12, 13, 14, 15}),
           slots(2, 20, {16, 17, 18, 19}),
           {{0, 0, 8, 0}, {31, 13, 8, 0}, {0, 29, 16, 0}, {31, 17, 16, 0}}})},
    // AxROM (discrete latch): 32 KB banks 1-3 (banks 4-15, row 2); one-screen page 0 above the
    // sprite-0 hit, page 1 (tile 1, CHR slots at row 20) below it.
    {"board_axrom", 7, 10, 0xA5563FE3E99C8DA5ull, 0,
     join({run(2, 2, 0, 4, 12),
           slots(2, 4, {0, 1, 2, 3}),
           slots(2, 8, {4, 5, 6, 7}),
           slots(2, 20, {0, 1, 2, 3}),
           {{0, 0, 0, 0}, {31, 13, 0, 0}, {0, 29, 0, 1}, {31, 17, 0, 1}, {3, 20, 0, 1}}})},
    // VRC4 (board 23): 8 KB banks 0-13 through $8000/$A000, then the swapped mode's 14 at $8000
    // and 5 at $C000 (row 2); 9-bit CHR banks (rows 4, 8); the scanline IRQ switches the
    // background banks near line 120 (row 20); one-screen page 1.
    {"board_vrc4", 23, 10, 0x177DEE49D1362965ull, 5,
     join({run(2, 2, 0x21, 0, 14),
           {{16, 2, 0x21, 14}, {17, 2, 0x21, 5}},
           slots(2, 4, {0x21, 0x32, 0x43, 0x54}),
           slots(2, 8, {0x65, 0x76, 0x07, 0x18}),
           slots(2, 20, {0x7A, 0x6B, 0x5C, 0x4D}),
           {{0, 0, 0x21, 0}, {31, 12, 0x21, 0}, {0, 29, 0x7A, 0}, {31, 18, 0x7A, 0}}})},
    // Namco 163: 8 KB banks 0-13 and 5 at $C000 (row 2); CHR banks (rows 4, 8); nametable quarter
    // 0 on RAM page 1 (page 0 holds tile 1). From the cycle-counter IRQ near line 120 the
    // picture shows quarter 1, mapped to CHR-ROM bank 10: at (x, y) its byte y * 32 + x is the
    // tile, i.e. 10 in columns 0-3 and 16-19, the CHR tile number y * 2 + x / 16 in columns 4-7
    // and 20-23, and $FF (slot 3, tile 63) in the others; drawn with the IRQ's banks.
    {"board_namco", 19, 10, 0xE7FAA9C9BC11D355ull, 5,
     join({run(2, 2, 0x31, 0, 14),
           {{16, 2, 0x31, 5}},
           slots(2, 4, {0x31, 0x42, 0x53, 0x64}),
           slots(2, 8, {0x75, 0x06, 0x17, 0x28}),
           {{0, 0, 0x31, 0},
            {31, 12, 0x31, 0},
            {0, 20, 0x79, 10},
            {4, 20, 0x79, 40},
            {20, 20, 0x79, 41},
            {8, 20, 0x4C, 63},
            {31, 25, 0x4C, 63},
            {5, 24, 0x79, 48},
            {17, 29, 0x79, 10}}})},
    // FME-7: 8 KB banks 0-13, 5 at $C000 and ROM bank 7 at $6000 (row 2); CHR banks (rows 4, 8);
    // the cycle-counter IRQ switches the background banks near line 120 (row 20); one-screen
    // page 1.
    {"board_fme7", 69, 10, 0xD13BE77B03342495ull, 5,
     join({run(2, 2, 0x33, 0, 14),
           {{16, 2, 0x33, 5}, {17, 2, 0x33, 7}},
           slots(2, 4, {0x33, 0x44, 0x55, 0x66}),
           slots(2, 8, {0x77, 0x08, 0x19, 0x2A}),
           slots(2, 20, {0x7B, 0x6C, 0x5D, 0x4E}),
           {{0, 0, 0x33, 0}, {31, 12, 0x33, 0}, {0, 29, 0x7B, 0}, {31, 18, 0x7B, 0}}})},
    // Jaleco SS88006: the same checks through nibble-wide registers and its 16-bit counter.
    {"board_ss88006", 18, 10, 0x146F1EEDB8481125ull, 5,
     join({run(2, 2, 0x34, 0, 14),
           {{16, 2, 0x34, 5}},
           slots(2, 4, {0x34, 0x45, 0x56, 0x67}),
           slots(2, 8, {0x78, 0x09, 0x1A, 0x2B}),
           slots(2, 20, {0x7C, 0x6D, 0x5E, 0x4F}),
           {{0, 0, 0x34, 0}, {31, 12, 0x34, 0}, {0, 29, 0x7C, 0}, {31, 18, 0x7C, 0}}})},
    // MMC2: 8 KB banks 0-12 at $8000 (row 2). Background from $1000: every row starts with tile
    // $FD (4 KB bank 9, 1 KB banks 36-39); rows 2, 4, 10 and 20 switch to bank 14 (56-59) after
    // the $FE at column 16. Sprites: 4 KB bank 5 (20-23) at row 8, bank 3 (12-15) at row 22 after
    // the $FD sprite. Horizontal mirroring put tile 2 at row 28 through $2400. Column 0 is not
    // probed: each line ends by fetching the first tiles of the neighbouring nametable (the same
    // page here), whose $FD switches the latch back before the next line's first tile.
    {"board_mmc2", 9, 10, 0xBC33F65A9F022DA5ull, 0,
     join({run(2, 2, 36, 0, 13),
           slots(2, 4, {36, 37, 38, 39}),
           slots(18, 4, {56, 57, 58, 59}),
           slots(2, 20, {36, 37, 38, 39}),
           slots(18, 20, {56, 57, 58, 59}),
           slots(2, 8, {20, 21, 22, 23}),
           slots(2, 22, {12, 13, 14, 15}),
           run(17, 10, 56, 0, 1),
           run(31, 10, 56, 0, 1),
           {{5, 10, 36, 0}, {17, 2, 56, 0}, {1, 0, 36, 0}, {31, 0, 36, 0}, {2, 28, 36, 2}, {20, 28, 36, 0}}})},
};

class BoardFixture : public ::testing::TestWithParam<board_fixture> {
protected:
    void TearDown() override { rez_cart_unload(); }
};

TEST_P(BoardFixture, PictureShowsTheSwitchedBanks)
{
    const board_fixture &c = GetParam();
    std::string error;
    if (!boot_fixture(c.name, &error))
        GTEST_SKIP() << error;
    ASSERT_EQ(hw_cart.mapper, c.mapper);
    EXPECT_EQ(rez_test::run_frames(c.frames), c.frames);
    ASSERT_EQ(rez_test::peek(0x00F8), 1) << "the fixture never finished its setup";
    // Each frame's NMI arms the board's IRQ once the setup is done (from about the fourth frame).
    if (c.min_irqs)
        EXPECT_GE(rez_test::peek(0x00F9), c.min_irqs) << "IRQs taken";
    else
        EXPECT_EQ(rez_test::peek(0x00F9), 0) << "a board without IRQ raised one";
    bool all = true;
    for (const probe &p : c.probes) {
        int bank, tile;
        read_cell(p.x, p.y, &bank, &tile);
        EXPECT_EQ(bank, p.bank) << c.name << " cell " << p.x << "," << p.y;
        EXPECT_EQ(tile, p.tile) << c.name << " cell " << p.x << "," << p.y;
        all = all && bank == p.bank && tile == p.tile;
    }
    const uint64_t h = frame_index_hash(hw_frame_index);
    EXPECT_EQ(h, c.hash) << c.name << ": frame hash 0x" << std::hex << std::uppercase << h;
    if (!all || h != c.hash)
        ADD_FAILURE() << c.name << " picture as bank:tile cells\n" << picture_as_cells();
}

TEST_P(BoardFixture, SameFramesGiveTheSamePicture)
{
    const board_fixture &c = GetParam();
    std::string error;
    if (!boot_fixture(c.name, &error))
        GTEST_SKIP() << error;
    rez_test::run_frames(c.frames);
    const uint64_t first = frame_index_hash(hw_frame_index);
    ASSERT_TRUE(boot_fixture(c.name, &error)) << error;
    rez_test::run_frames(c.frames);
    EXPECT_EQ(frame_index_hash(hw_frame_index), first);
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardFixture, ::testing::ValuesIn(fixtures),
                         [](const ::testing::TestParamInfo<board_fixture> &i) { return std::string(i.param.name); });

// The cell reader itself: a picture of one colour, or of a third colour, reads as nothing.
TEST(BoardFixtureCells, ReaderRefusesForeignPixels)
{
    for (int i = 0; i < 256 * 240; i++)
        hw_frame_index[i] = colour2;
    int bank, tile;
    read_cell(3, 3, &bank, &tile);
    EXPECT_EQ(bank, 0);
    EXPECT_EQ(tile, 0);
    hw_frame_index[3 * 8 * 256 + 3 * 8 + 1] = colour3; // row 0 of the cell, second pixel
    read_cell(3, 3, &bank, &tile);
    EXPECT_EQ(bank, -1) << "rows 0-3 disagree";
    hw_frame_index[3 * 8 * 256 + 3 * 8 + 1] = 0x0F;
    read_cell(3, 3, &bank, &tile);
    EXPECT_EQ(bank, -1) << "a backdrop pixel";
    for (int r = 0; r < 4; r++)
        hw_frame_index[(3 * 8 + r) * 256 + 3 * 8 + 1] = colour3;
    read_cell(3, 3, &bank, &tile);
    EXPECT_EQ(bank, 0x40);
    EXPECT_EQ(tile, 0);
}

} // namespace
