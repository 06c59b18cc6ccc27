// The terrain decoder on a PRG copy with chosen level bytes (the fixture's RAM supplies the
// stage bytes): the tables, stage 2's palette, stage 4's removed blocks, the screen lists, the
// refusals and the class lookup; the world audit fed by the compositor's composed frames.
#include <sstream>
#include <vector>

#include "core/hw_machine.h"
#include "game/zv4_view.h"
#include "game/zv4_world.h"
#include "runtime/rez_picture.h"
#include "zv4_coop_support.h"

namespace {

struct Zv4World : zv4_test::Zv4Booted {
    std::vector<uint8_t> prg;
    std::vector<uint8_t> kept_ram;
    void SetUp() override
    {
        zv4_test::Zv4Booted::SetUp();
        prg = zv4_test::rom_prg();
        ASSERT_EQ(prg.size(), (size_t)ZV4_PRG_SIZE);
        kept_ram.resize(0x800);
        for (uint16_t a = 0; a < 0x800; a++)
            kept_ram[a] = rez_mod_peek(a);
    }
    void TearDown() override
    {
        for (uint16_t a = 0; a < 0x800; a++)
            rez_mod_poke(a, kept_ram[a]);
        zv4_cart_refresh();
        zv4_test::Zv4Booted::TearDown();
    }
    uint8_t &level(int stage, uint32_t address) { return prg[(32 + stage) * 8192 + (address & 0x1FFF)]; }
    void install() { zv4_cart_set_for_tests(prg.data(), prg.size()); }
    // Sets the tables of stage s so that (screen, x, y) reaches room, block, metatile, attribute
    // and tile; returns nothing.
    void place(int stage, int screen, int x, int y, uint8_t room, uint8_t block, uint8_t metatile, uint8_t attribute,
               uint8_t tile)
    {
        const uint32_t m = 8 * (y >> 5) + (x >> 5), q = 2 * ((y >> 4) & 1) + ((x >> 4) & 1);
        level(stage, 0xB500 + screen) = room;
        level(stage, 0xA900 + 64 * room + m) = block;
        level(stage, 0xA500 + 4 * block + q) = metatile;
        level(stage, 0xA400 + metatile) = attribute;
        level(stage, 0xA000 + 256 * (2 * ((y >> 3) & 1) + ((x >> 3) & 1)) + metatile) = tile;
    }
    static std::vector<uint8_t> decode(int screen, int x, int y)
    {
        uint8_t out[3] = {0xEE, 0xEE, 0xEE};
        if (!zv4_world_tile(screen, x, y, out))
            return {};
        return {out[0], out[1], out[2]};
    }
};

TEST_F(Zv4World, TablesAndStageTwoPalette)
{
    place(2, 5, 40, 70, 7, 3, 0x71, 0x72, 0x5A);
    install();
    rez_mod_poke(0x22, 2);
    rez_mod_poke(0x0675, 0x10); // high nibble only: no change
    EXPECT_EQ(decode(5, 40, 70), (std::vector<uint8_t>{0x5A, 2, 0x71}));
    rez_mod_poke(0x0675, 0x01);
    EXPECT_EQ(decode(5, 40, 70), (std::vector<uint8_t>{0x5A, 1, 0x71}));
    EXPECT_EQ(zv4_world_class(5 * 256 + 40, 70), 0x70);
    rez_mod_poke(0x22, 3); // the rule belongs to stage 2
    place(3, 5, 40, 70, 7, 3, 0x71, 0x72, 0x5A);
    install();
    EXPECT_EQ(decode(5, 40, 70), (std::vector<uint8_t>{0x5A, 2, 0x71}));
}

TEST_F(Zv4World, StageFourRemovedBlocks)
{
    place(4, 3, 100, 200, 9, 5, 9, 0x13, 0x33);
    install();
    rez_mod_poke(0x22, 4);
    rez_mod_poke(0x2B, 0);
    for (uint16_t a = 0x0680; a < 0x06C0; a++)
        rez_mod_poke(a, 0);
    EXPECT_EQ(decode(3, 100, 200), (std::vector<uint8_t>{0x33, 3, 9}));
    // m = 51, q = 0, odd screen: byte $0680 + 56, bit $02.
    rez_mod_poke(0x0680 + 56, 0x02);
    EXPECT_EQ(decode(3, 100, 200), (std::vector<uint8_t>{0, 3, 9}));
    EXPECT_EQ(zv4_world_class(3 * 256 + 100, 200), 0x10) << "removal leaves the class";
    rez_mod_poke(0x2B, 0x40); // without the screen term: byte $0680 + 24
    EXPECT_EQ(decode(3, 100, 200)[0], 0x33);
    rez_mod_poke(0x0680 + 24, 0x02);
    EXPECT_EQ(decode(3, 100, 200)[0], 0);
    place(4, 3, 100, 200, 9, 5, 10, 0x13, 0x34); // metatile 10 is never removed
    install();
    EXPECT_EQ(decode(3, 100, 200)[0], 0x34);
}

TEST_F(Zv4World, ScreenListsWhileF0IsFour)
{
    place(6, 13, 16, 0, 2, 4, 0x20, 0x21, 0x44);
    // screen 13's list at index 40: a decoy key, then key 0 (m of (16, 0)) with value $20.
    prg[63 * 8192 + 0x566 + 13] = 40;
    const uint8_t pairs[] = {5, 0x00, 0, 0x20, 0xFF};
    for (size_t i = 0; i < sizeof pairs; i++)
        prg[63 * 8192 + 0x577 + 40 + i] = pairs[i];
    install();
    rez_mod_poke(0x22, 6);
    for (uint16_t a = 0x0680; a < 0x06C0; a++)
        rez_mod_poke(a, 0);
    rez_mod_poke(0x0684, 0x40); // n = q (1) | $20 = $21: byte 4, bit $40
    rez_mod_poke(0xF0, 0);
    EXPECT_EQ(decode(13, 16, 0)[0], 0x44);
    rez_mod_poke(0xF0, 4);
    EXPECT_EQ(decode(13, 16, 0)[0], 0);
    rez_mod_poke(0x0684, 0x00);
    rez_mod_poke(0x0680, 0xFF); // the decoy key is not m
    EXPECT_EQ(decode(13, 16, 0)[0], 0x44);
}

TEST_F(Zv4World, Refusals)
{
    place(1, 6, 0, 0, 48, 0, 0, 0, 0); // room 48 does not exist
    place(1, 7, 8, 8, 3, 1, 2, 0x23, 9);
    install();
    rez_mod_poke(0x22, 1);
    uint8_t out[3];
    EXPECT_EQ(zv4_world_tile(6, 0, 0, out), 0);
    EXPECT_EQ(zv4_world_class(6 * 256, 0), -1);
    EXPECT_EQ(decode(7, 8, 8), (std::vector<uint8_t>{9, 3, 2}));
    EXPECT_EQ(zv4_world_tile(7, 8, 8, nullptr), 0);
    EXPECT_EQ(zv4_world_tile(48, 8, 8, out), 0);
    EXPECT_EQ(zv4_world_tile(7, 256, 8, out), 0);
    EXPECT_EQ(zv4_world_tile(7, 8, 256, out), 0);
    EXPECT_EQ(zv4_world_tile(-1, 8, 8, out), 0);
    EXPECT_EQ(zv4_world_class(0x3000, 0), -1);
    EXPECT_EQ(zv4_world_class(-1, 0), -1);
    EXPECT_EQ(zv4_world_class(7 * 256 + 8, 240), -1);
    EXPECT_EQ(zv4_world_class(7 * 256 + 8, 8), 0x20);
    rez_mod_poke(0x22, 16);
    EXPECT_EQ(zv4_world_tile(7, 8, 8, out), 0);
    EXPECT_EQ(zv4_world_class(7 * 256 + 8, 8), -1);
    rez_mod_poke(0x22, 1);
    zv4_cart_set_for_tests(prg.data(), 1000);
    EXPECT_EQ(zv4_world_tile(7, 8, 8, out), 0);
}

class Zv4WorldAudit : public zv4_test::Zv4CoopBooted {
protected:
    void TearDown() override
    {
        zv4_coop::s_state.source = 0;
        zv4_world_audit_close();
        Zv4CoopBooted::TearDown();
    }
};

// The frame numbers of an audit file's lines (after its header).
std::vector<uint32_t> audited_frames(const std::string &path)
{
    std::istringstream in(program_test::read_text(path));
    std::string line;
    std::vector<uint32_t> frames;
    std::getline(in, line);
    EXPECT_EQ(line, "frame,stage,camera,compared,mismatched,native_edge_attribute_pixels");
    while (std::getline(in, line))
        frames.push_back((uint32_t)std::stoul(line.substr(0, line.find(','))));
    return frames;
}

// The open audit keeps the compositor in with every switch off; each frame is composed once at
// its end and audited there (presenting it again adds nothing); a composition asked for directly
// is audited as well; no frame is audited while a co-op scene source is pending.
TEST_F(Zv4WorldAudit, TheCompositorHandsTheAuditItsComposedFrames)
{
    const std::string path = program_test::scratch_dir("zv4_world_audit_frames") + "/a.csv";
    ASSERT_EQ(zv4_view_active(), 0);
    ASSERT_EQ(rez_render_has_compositor(), 0);
    ASSERT_EQ(zv4_world_audit_file(path.c_str()), 1);
    EXPECT_EQ(rez_render_has_compositor(), 1) << "the open audit keeps the compositor in";
    std::vector<uint32_t> expected;
    int width = 0, height = 0;
    for (int i = 0; i < 3; i++) {
        zv4_test::frame();
        expected.push_back(rez_ring_frame);
        rez_render_present(&width, &height);
        rez_render_present(&width, &height);
    }
    ASSERT_NO_FATAL_FAILURE(start()); // co-op on: one frame
    expected.push_back(rez_ring_frame);
    zv4_test::frame();
    expected.push_back(rez_ring_frame);
    zv4_coop::s_state.source = 3; // a scene source under way: the camera is not the seat's yet
    for (int i = 0; i < 3; i++)
        zv4_test::frame();
    zv4_coop::s_state.source = 0;
    for (int i = 0; i < 2; i++) {
        zv4_test::frame();
        expected.push_back(rez_ring_frame);
    }
    static uint32_t canvas[512 * 240];
    ASSERT_EQ(zv4_view_render(canvas, 512, 240, 0, rez_frame_argb(), nullptr), 1);
    expected.push_back(rez_ring_frame);
    zv4_world_audit_close();
    EXPECT_EQ(audited_frames(path), expected);
}

} // namespace
