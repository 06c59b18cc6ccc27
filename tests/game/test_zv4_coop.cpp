// Co-op on the booted fixture: the personal address index, the seat-aware RAM access, the four
// save sections (validator rules, tables, real save states), the merge of an isolated run, the
// input routing, the effect timer, the hook snapshot, the partner step that fails and changes
// nothing, the partner's play, the target swap, the status member and the QA pokes.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/hw_machine.h"
#include "game/zv4_coop_internal.h"
#include "mods/nes/mod_runtime.h"
#include "runtime/rez_mod_state.h"
#include "runtime/rez_state.h"
#include "zv4_coop_support.h"

namespace {

using namespace zv4_coop;
using zv4_test::frame;

// The cases drive a booted game with two pads and compare three places: live RAM through
// rez_mod_peek, each seat's private copy through stored(), and the co-op records s_state,
// s_target, s_warp and s_effects. Most tests are tables whose rows set those records or RAM by
// hand, run one step, and read the result back. Tests that need an established partner call
// start() first, because the seats exist only after one frame with the switch on. Since the
// records are globals shared by the whole program, a test that bends them puts them back before
// the next row or test depends on them.
enum : uint8_t { PAD_A = 0x80, PAD_START = 0x10, PAD_UP = 0x08, PAD_DOWN = 0x04, PAD_LEFT = 0x02, PAD_RIGHT = 0x01 };

std::vector<uint8_t> ram()
{
    // Copies $0000 to $07FF byte by byte, so two calls can be compared to show that a step left
    // the machine alone. The merge test also uses such copies as the before and after images of an
    // isolated run.
    std::vector<uint8_t> bytes(2048);
    for (uint16_t a = 0; a < 2048; a++)
        bytes[a] = rez_mod_peek(a);
    return bytes;
}

using zv4_test::section;
using zv4_test::validator;

// Fixture for the co-op tests. It adds start() and undoes what the base teardown is not asked to
// undo here: the call budget and the list of queued pokes.
class Zv4Coop : public zv4_test::Zv4CoopBooted {
protected:
    void TearDown() override
    {
        // The failing partner step lowers this budget to 200000. Restoring it here rather than in
        // the test keeps later tests right even when an assertion leaves that test early.
        rez_mod_set_call_budget(2000000);
        // The poke table test fills the list to its 64 entries. Left in place, they would make the
        // next zv4_coop_test_poke call fail.
        test_pokes_clear_for_tests();
        Zv4CoopBooted::TearDown();
    }
    // Co-op on and established by the first controller step.
    void start()
    {
        // A fatal assertion in here returns only from start() itself, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well. The frame is required: the switch alone does
        // not make the state ready.
        zv4_coop_set(1, 0);
        frame();
        ASSERT_EQ(s_state.ready, 1);
        ASSERT_EQ(s_state.anchor, 0);
    }
};

TEST(Zv4CoopIndex, HoldsEachAddressesPosition)
{
    // Positions count from 1, and 0 means the address is not personal. Object tables contribute
    // slots 0 to 4 only: $0304 is position 5, while $0305 gives 0. The order is not by address,
    // since $05BC at 150 is followed by $0030 at 151. The highest position, 202, equals s_count.
    const struct {
        uint16_t address;
        int index;
    } cases[] = {{0x0300, 1}, {0x0330, 11}, {0x0030, 151}, {0x003C, 163}, {0x0134, 202}, {0x0200, 0},
                 {0x0304, 5}, {0x0305, 0},  {0x05BC, 150}, {0x0610, 191}, {0x0633, 198}, {0x0800, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(zv4_coop_personal_index(c.address), c.index) << std::hex << c.address;
    EXPECT_EQ(s_count, 202);
}

TEST_F(Zv4Coop, ReadAndWriteFollowTheResidentAndTheSwapSubsets)
{
    // Not active: live RAM, and nothing written.
    rez_mod_poke(0x30, 0);
    EXPECT_EQ(zv4_coop_read(1, 0x30), 0);
    EXPECT_EQ(zv4_coop_write(1, 0x30, 5), 0);
    ASSERT_NO_FATAL_FAILURE(start());
    rez_mod_poke(0x0200, 0x44);
    rez_mod_poke(0x30, 2);
    // Rows run in order and build on each other. Seat 1 writes 5 to $30, which goes to its stored
    // copy while RAM keeps the resident's 2, and the next row reads that 5 back. Seat 0's write of
    // 3 then lands in both its copy and RAM. In the swap modes seat 1 is resident but only part of
    // its bytes are in RAM: mode 1 leaves out palette $0610, mode 2 leaves out object 1 at $0331
    // and the weapon at $A0.
    const struct {
        const char *name;
        int mode; // target swap mode in effect
        int resident;
        int seat;
        uint16_t address;
        int write;        // -1 read only
        int result;       // the call's answer
        int stored_after; // the seat's stored byte afterwards (-1 not personal)
        int ram_after;    // RAM afterwards
    } cases[] = {
        {"seat 2", 0, 0, 2, 0x30, -1, 0, -1, 2},
        {"address $0800", 0, 0, 1, 0x0800, -1, 0, -1, -1},
        {"shared read", 0, 0, 1, 0x0200, -1, 0x44, -1, 0x44},
        {"shared write", 0, 0, 1, 0x0200, 9, 0, -1, 0x44},
        {"partner write", 0, 0, 1, 0x30, 5, 1, 5, 2},
        {"partner read", 0, 0, 1, 0x30, -1, 5, 5, 2},
        {"resident read", 0, 0, 0, 0x30, -1, 2, -1, 2},
        {"resident write", 0, 0, 0, 0x30, 3, 1, 3, 3},
        {"mode 1 palette", 1, 1, 1, 0x0610, 0x21, 1, 0x21, -1},
        {"mode 1 X", 1, 1, 1, 0x0330, 0x50, 1, 0x50, 0x50},
        {"mode 2 object 1", 2, 1, 1, 0x0331, 0x17, 1, 0x17, -1},
        {"mode 2 state", 2, 1, 1, 0x30, 0x06, 1, 0x06, 0x06},
        {"mode 2 weapon read", 2, 1, 1, 0xA0, -1, 0x0B, 0x0B, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Mode and resident are set directly, with no real swap of RAM. A row therefore tests only
        // which place an access chooses, not whether the bytes were exchanged.
        s_target.mode = (uint8_t)c.mode;
        s_state.resident = (uint8_t)c.resident;
        // The two places get different values, so the answer $0B can come only from the seat's
        // stored copy and not from the $01 in RAM.
        if (c.address == 0xA0) {
            stored(1, 0xA0) = 0x0B;
            rez_mod_poke(0xA0, 0x01);
        }
        // Taken after the weapon row's setup, so it is the value RAM must still hold where a row
        // gives -1 for ram_after. $0800 lies past the 2 KiB of RAM and is not peeked.
        const uint8_t ram_before = c.address < 0x800 ? rez_mod_peek(c.address) : 0;
        const int result =
            c.write < 0 ? zv4_coop_read(c.seat, c.address) : zv4_coop_write(c.seat, c.address, (uint8_t)c.write);
        EXPECT_EQ(result, c.result);
        if (c.stored_after >= 0) {
            EXPECT_EQ(stored(c.seat, c.address), c.stored_after);
        }
        if (c.address < 0x800) {
            EXPECT_EQ(rez_mod_peek(c.address), c.ram_after >= 0 ? c.ram_after : ram_before);
        }
    }
    // The loop only pretended that a swap was running, so the fields are cleared by hand before
    // teardown.
    s_target.mode = 0;
    s_state.resident = 0;
}

// ---- Save sections -------------------------------------------------------------------------------

TEST_F(Zv4Coop, EachStateRuleBrokenAloneRejects)
{
    // The exit rule must be on before the good section is taken. The row that sets wait_both to 0
    // then really differs from the running setting and can be refused for it.
    zv4_coop_wait_set(1);
    ASSERT_NO_FATAL_FAILURE(start());
    const std::vector<uint8_t> good = section("zv4.coop");
    // The loop below copies a whole zv4_coop_state out of this buffer, so a wrong size has to stop
    // the test here.
    ASSERT_EQ(good.size(), (size_t)ZV4_COOP_STATE_SIZE);
    nes_mod_savestate_validate_fn valid = validator("zv4.coop");
    nes_mod_savestate_set_fn set = nes_mod_savestate_hook_find_set("zv4.coop");
    ASSERT_TRUE(valid && set);
    ASSERT_EQ(valid(good.data(), (uint32_t)good.size()), 1);
    typedef std::function<void(zv4_coop_state &)> edit;
    // A waiting seat needs several fields that agree: its bit in wait, transport state 2 and a
    // direction. The rows then vary one part. Direction 8 has a single bit and is accepted, 5 has
    // two bits and is refused.
    auto wait_seat0 = [](zv4_coop_state &c, uint8_t dir) {
        c.wait = 1;
        c.transport_state[0] = 2;
        c.wait_dir[0] = dir;
    };
    // Each edit starts from an accepted image, so a refusal is due to that edit alone. The
    // accepted rows mark the other side of a rule. For example, transport 2 with state 3 in seat 1
    // passes, but the same kind of change for seat 0, the anchor, does not. Pixel value 4 fails in
    // a listed sprite, while 9 passes in sprite 1 when the count does not reach it.
    const struct {
        const char *name;
        edit change;
        int accepted;
    } cases[] = {
        {"unchanged", [](zv4_coop_state &) {}, 1},
        {"magic", [](zv4_coop_state &c) { c.magic[3] = '3'; }, 0},
        {"on differs", [](zv4_coop_state &c) { c.on = 0; }, 0},
        {"roster differs", [](zv4_coop_state &c) { c.roster = 1; }, 0},
        {"exit rule differs", [](zv4_coop_state &c) { c.wait_both = 0; }, 0},
        {"wait 4", [](zv4_coop_state &c) { c.wait = 4; }, 0},
        {"ready 2", [](zv4_coop_state &c) { c.ready = 2; }, 0},
        {"anchor 2", [](zv4_coop_state &c) { c.anchor = 2; }, 0},
        {"resident 2", [](zv4_coop_state &c) { c.resident = 2; }, 0},
        {"menu 2", [](zv4_coop_state &c) { c.menu = 2; }, 0},
        {"pauser 2", [](zv4_coop_state &c) { c.pauser = 2; }, 0},
        {"menu seat 2", [](zv4_coop_state &c) { c.menu_seat = 2; }, 0},
        {"menu ready without menu", [](zv4_coop_state &c) { c.menu_ready = 1; }, 0},
        {"menu switched without menu", [](zv4_coop_state &c) { c.menu_switched = 1; }, 0},
        {"menu ready with menu", [](zv4_coop_state &c) { c.menu = 1, c.menu_ready = 1; }, 1},
        {"scroll 3", [](zv4_coop_state &c) { c.scroll = 3; }, 0},
        {"retry 2", [](zv4_coop_state &c) { c.retry = 2; }, 0},
        {"dead 3", [](zv4_coop_state &c) { c.seat[1].dead = 3; }, 0},
        {"dead stepped 2", [](zv4_coop_state &c) { c.dead_stepped[1] = 2; }, 0},
        {"transport 3", [](zv4_coop_state &c) { c.transport = 3; }, 0},
        {"progress 3", [](zv4_coop_state &c) { c.progress = 3; }, 0},
        {"revive 4", [](zv4_coop_state &c) { c.revive = 4; }, 0},
        {"source 4", [](zv4_coop_state &c) { c.source = 4; }, 0},
        {"source screen 48", [](zv4_coop_state &c) { c.source_screen = 48; }, 0},
        {"source room 48", [](zv4_coop_state &c) { c.source_room = 48; }, 0},
        {"byte after the room", [](zv4_coop_state &c) { c.zero_b = 1; }, 0},
        {"source without its PC", [](zv4_coop_state &c) { c.source = 1; }, 0},
        {"source with its PC",
         [](zv4_coop_state &c) { c.source = 1, c.source_regs[6] = 0x6E, c.source_regs[7] = 0xC9; }, 1},
        {"source with a scroll",
         [](zv4_coop_state &c) { c.source = 1, c.source_regs[6] = 0x6E, c.source_regs[7] = 0xC9, c.scroll = 1; }, 0},
        {"anchor in transport", [](zv4_coop_state &c) { c.transport = 1, c.transport_state[0] = 1; }, 0},
        {"partner in transport", [](zv4_coop_state &c) { c.transport = 2, c.transport_state[1] = 3; }, 1},
        {"menu presses $70", [](zv4_coop_state &c) { c.menu_pressed[1] = 0x10; }, 0},
        {"select hold 91", [](zv4_coop_state &c) { c.select_hold[0] = 91; }, 0},
        {"select armed 2", [](zv4_coop_state &c) { c.select_armed[1] = 2; }, 0},
        {"transport state 4", [](zv4_coop_state &c) { c.transport_state[1] = 4; }, 0},
        {"transport state without its bit", [](zv4_coop_state &c) { c.transport_state[1] = 1; }, 0},
        {"arrival y 240", [](zv4_coop_state &c) { c.arrival_y[0] = 240; }, 0},
        {"waiting toward 8", [&](zv4_coop_state &c) { wait_seat0(c, 8); }, 1},
        {"waiting toward 5", [&](zv4_coop_state &c) { wait_seat0(c, 5); }, 0},
        {"waiting while away", [&](zv4_coop_state &c) { wait_seat0(c, 4), c.transport_state[0] = 1; }, 0},
        {"picture valid 2", [](zv4_coop_state &c) { c.picture_build.valid = 2; }, 0},
        {"picture count 316", [](zv4_coop_state &c) { c.picture_latched.count = 316; }, 0},
        {"picture pose 33", [](zv4_coop_state &c) { c.picture_build.body[4] = 33; }, 0},
        {"picture flag 2", [](zv4_coop_state &c) { c.picture_build.body[8] = 2; }, 0},
        {"sprite slot 5", [](zv4_coop_state &c) { c.picture_build.count = 1, c.picture_build.sprites[0].slot = 5; }, 0},
        {"sprite slot 255", [](zv4_coop_state &c) { c.picture_build.count = 1, c.picture_build.sprites[0].slot = 255; },
         1},
        {"sprite colour 64",
         [](zv4_coop_state &c) { c.picture_build.count = 1, c.picture_build.sprites[0].palette[2] = 64; }, 0},
        {"sprite pixel 4",
         [](zv4_coop_state &c) { c.picture_build.count = 1, c.picture_build.sprites[0].pixels[63] = 4; }, 0},
        {"unlisted sprite", [](zv4_coop_state &c) { c.picture_build.sprites[1].pixels[0] = 9; }, 1},
    };
    // Static storage keeps the record, with its two pictures full of sprite pixels, off the stack.
    static zv4_coop_state image;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy per row, otherwise the edits would pile up and a later row could be refused
        // for an earlier one's fault.
        std::memcpy(&image, good.data(), sizeof image);
        c.change(image);
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&image);
        EXPECT_EQ(valid(bytes, sizeof image), c.accepted);
        // The setter must refuse by itself and not rely on the validator having been called.
        // Accepted images are not applied, so the running co-op state stays as start() left it.
        if (!c.accepted) {
            EXPECT_EQ(set(bytes, sizeof image), 0);
        }
    }
    // The size has to match exactly: one byte less and one byte more are both refused, even though
    // the contents are good.
    EXPECT_EQ(valid(good.data(), (uint32_t)good.size() - 1), 0);
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    EXPECT_EQ(valid(longer.data(), (uint32_t)longer.size()), 0);
    EXPECT_EQ(valid(nullptr, 0), 0); // absent while on
    zv4_coop_wait_set(0);
    zv4_coop_set(0, 0);
    EXPECT_EQ(valid(nullptr, 0), 1);
}

TEST_F(Zv4Coop, TargetWarpAndEffectsTables)
{
    // Lays out the 12-byte effects section: magic in bytes 0 to 3, the ticked flag in 4, a byte
    // that must be zero in 6 and the kept timer as a 32-bit number from 8. The final resize cuts
    // or pads it, which gives the rows with a wrong size.
    auto effects = [](const char *magic, uint8_t ticked, uint8_t zero, int32_t kept, uint32_t size) {
        std::vector<uint8_t> b(12);
        std::memcpy(b.data(), magic, 4);
        b[4] = ticked;
        b[6] = zero;
        std::memcpy(&b[8], &kept, 4);
        b.resize(size);
        return b;
    };
    // The 32-byte target section holds the swap mode in byte 4, the resident from before the swap
    // in 5 and the target seat in 6. The bytes not set here stay zero.
    auto target = [](uint8_t mode, uint8_t before, uint8_t seat, uint32_t size) {
        std::vector<uint8_t> b(32);
        std::memcpy(b.data(), "Z4AT", 4);
        b[4] = mode;
        b[5] = before;
        b[6] = seat;
        b.resize(size);
        return b;
    };
    // The 24-byte warp section has its state in byte 4. Byte 7 must be zero.
    auto warp = [](const char *magic, uint8_t state, uint8_t zero, uint32_t size) {
        std::vector<uint8_t> b(24);
        std::memcpy(b.data(), magic, 4);
        b[4] = state;
        b[7] = zero;
        b.resize(size);
        return b;
    };
    // The rows sit on both sides of each limit. The kept timer may be -1 or reach 65535, so -2 and
    // 65536 are the first values refused below and above.
    const struct {
        const char *name;
        const char *id;
        std::vector<uint8_t> bytes;
        int accepted;
    } cases[] = {
        {"kept -1", "zv4.coop-effects", effects("Z4EF", 0, 0, -1, 12), 1},
        {"kept 65535", "zv4.coop-effects", effects("Z4EF", 1, 0, 65535, 12), 1},
        {"kept 65536", "zv4.coop-effects", effects("Z4EF", 0, 0, 65536, 12), 0},
        {"kept -2", "zv4.coop-effects", effects("Z4EF", 0, 0, -2, 12), 0},
        {"ticked 2", "zv4.coop-effects", effects("Z4EF", 2, 0, 0, 12), 0},
        {"effects zero byte", "zv4.coop-effects", effects("Z4EF", 0, 1, 0, 12), 0},
        {"effects magic", "zv4.coop-effects", effects("Z4EG", 0, 0, 0, 12), 0},
        {"effects truncated", "zv4.coop-effects", effects("Z4EF", 0, 0, 0, 11), 0},
        {"effects oversized", "zv4.coop-effects", effects("Z4EF", 0, 0, 0, 13), 0},
        {"target mode 2", "zv4.coop-target", target(2, 1, 0, 32), 1},
        {"target mode 3", "zv4.coop-target", target(3, 0, 0, 32), 0},
        {"resident before 2", "zv4.coop-target", target(1, 2, 0, 32), 0},
        {"target 2", "zv4.coop-target", target(1, 0, 2, 32), 0},
        {"target truncated", "zv4.coop-target", target(0, 0, 0, 31), 0},
        {"target oversized", "zv4.coop-target", target(0, 0, 0, 33), 0},
        {"warp state 2", "zv4.coop-warp", warp("Z4WT", 2, 0, 24), 1},
        {"warp state 3", "zv4.coop-warp", warp("Z4WT", 3, 0, 24), 0},
        {"warp zero byte", "zv4.coop-warp", warp("Z4WT", 0, 1, 24), 0},
        {"warp magic", "zv4.coop-warp", warp("Z4AT", 0, 0, 24), 0},
        {"warp truncated", "zv4.coop-warp", warp("Z4WT", 0, 0, 23), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        nes_mod_savestate_validate_fn valid = validator(c.id);
        nes_mod_savestate_set_fn set = nes_mod_savestate_hook_find_set(c.id);
        ASSERT_TRUE(valid && set);
        const std::vector<uint8_t> before = section(c.id);
        EXPECT_EQ(valid(c.bytes.data(), (uint32_t)c.bytes.size()), c.accepted);
        EXPECT_EQ(set(c.bytes.data(), (uint32_t)c.bytes.size()), c.accepted);
        // An accepted section must come back from the getter byte for byte, and a refused one must
        // leave the old contents. Restoring the earlier bytes afterwards keeps one row from
        // changing the start of the next.
        EXPECT_EQ(section(c.id), c.accepted ? c.bytes : before);
        set(before.data(), (uint32_t)before.size());
    }
    // Absent sections: the effects only while co-op is off, the target and warp while idle.
    EXPECT_EQ(validator("zv4.coop-effects")(nullptr, 0), 1);
    s_target.mode = 1;
    EXPECT_EQ(validator("zv4.coop-target")(nullptr, 0), 0);
    s_target.mode = 0;
    s_warp.state = 2;
    EXPECT_EQ(validator("zv4.coop-warp")(nullptr, 0), 0);
    s_warp.state = 0;
    zv4_coop_set(1, 0);
    EXPECT_EQ(validator("zv4.coop-effects")(nullptr, 0), 0);
}

TEST_F(Zv4Coop, SectionsTravelInRealSaveStatesAndRefuseTheOtherSwitch)
{
    // Takes one image with co-op off and one with it on, then tries each under both settings. The
    // off image must be made before start(), while the switch is still off.
    char msg[160];
    uint8_t *off_image = nullptr;
    size_t off_size = 0;
    ASSERT_EQ(rez_state_save(&off_image, &off_size, msg, sizeof msg), 1) << msg;
    ASSERT_NO_FATAL_FAILURE(start());
    for (int i = 0; i < 20; i++)
        frame(PAD_RIGHT, 0, PAD_LEFT, 0);
    // Puts values other than the defaults into the smaller sections, so that the comparison after
    // loading covers real contents and not only freshly reset records.
    s_target.swaps[1] = 77;
    s_warp.warps[0] = 5;
    rez_mod_poke(0x013C, 9);
    s_effects.ticked = 1;
    const char *ids[] = {"zv4.coop", "zv4.coop-target", "zv4.coop-warp", "zv4.coop-effects"};
    std::vector<uint8_t> saved[4];
    for (int i = 0; i < 4; i++)
        saved[i] = section(ids[i]);
    uint8_t *on_image = nullptr;
    size_t on_size = 0;
    ASSERT_EQ(rez_state_save(&on_image, &on_size, msg, sizeof msg), 1) << msg;
    for (int i = 0; i < 20; i++)
        frame(0, 0, PAD_RIGHT, 0);
    // Proves that twenty more frames moved the state on. Without this, the equality after the load
    // would also hold if the load had done nothing.
    ASSERT_NE(section("zv4.coop"), saved[0]);
    // Saved with co-op off: refused while on, machine and records unchanged.
    const std::vector<uint8_t> state_now = section("zv4.coop"), ram_now = ram();
    EXPECT_EQ(rez_state_load(off_image, off_size, msg, sizeof msg), 0);
    EXPECT_EQ(section("zv4.coop"), state_now);
    EXPECT_EQ(ram(), ram_now);
    ASSERT_EQ(rez_state_load(on_image, on_size, msg, sizeof msg), 1) << msg;
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(section(ids[i]), saved[i]) << ids[i];
    // Saved with co-op on: refused while off.
    zv4_coop_set(0, 0);
    EXPECT_EQ(rez_state_load(on_image, on_size, msg, sizeof msg), 0);
    // The same image was refused above while co-op was on. Its success here shows that the switch
    // was the cause and that the image itself is sound.
    EXPECT_EQ(rez_state_load(off_image, off_size, msg, sizeof msg), 1) << msg;
    // rez_state_save hands over buffers that the caller must free.
    std::free(off_image);
    std::free(on_image);
}

TEST_F(Zv4Coop, GettersRefuseShortBuffersAndAbsentSectionsResetWhileOff)
{
    // Sizes of the four sections. The buffer below has the size of the main section and serves the
    // three smaller ones too.
    const struct {
        const char *id;
        uint32_t size;
    } sections[] = {
        {"zv4.coop", ZV4_COOP_STATE_SIZE}, {"zv4.coop-target", 32}, {"zv4.coop-warp", 24}, {"zv4.coop-effects", 12}};
    std::vector<uint8_t> buffer(ZV4_COOP_STATE_SIZE);
    for (const auto &c : sections)
        for (int i = 0; i < nes_mod_savestate_hook_count(); i++)
            if (std::strcmp(nes_mod_savestate_hook_id_at(i), c.id) == 0) {
                // A buffer one byte too small gives -1. With the exact size the getter returns the
                // number of bytes.
                EXPECT_EQ(nes_mod_savestate_hook_get_at(i)(buffer.data(), c.size - 1), -1) << c.id;
                EXPECT_EQ(nes_mod_savestate_hook_get_at(i)(buffer.data(), c.size), (int32_t)c.size) << c.id;
            }
    // Dirties the records by hand with co-op off. The calls with a null pointer and length 0 stand
    // for a save state without these sections, and must return the fields to their start values.
    s_state.failed = 9;
    s_state.ready = 1;
    s_effects.kept = 5;
    ASSERT_EQ(nes_mod_savestate_hook_find_set("zv4.coop")(nullptr, 0), 1);
    ASSERT_EQ(nes_mod_savestate_hook_find_set("zv4.coop-effects")(nullptr, 0), 1);
    EXPECT_EQ(s_state.failed, 0u);
    EXPECT_EQ(s_state.ready, 0);
    // 255 means that no seat has asked for Start. Zero could not serve for this, because it names
    // seat 0.
    EXPECT_EQ(s_state.start_request, 255);
    EXPECT_EQ(s_effects.kept, -1);
    zv4_coop_set(1, 0);
    EXPECT_EQ(nes_mod_savestate_hook_find_set("zv4.coop")(nullptr, 0), 0);
    EXPECT_EQ(nes_mod_savestate_hook_find_set("zv4.coop-effects")(nullptr, 0), 0);
}

// ---- Merge, input, effect timer, hook snapshot -----------------------------------------------------

TEST_F(Zv4Coop, MergeKeepsSharedChangesAndTheSoundRing)
{
    // Fills the eight ring slots $DC to $E3 with $88, the value that the merge treats as free in
    // the rows below. $DA is the ring's index.
    for (uint16_t a = 0xDC; a <= 0xE3; a++)
        rez_mod_poke(a, 0x88);
    rez_mod_poke(0xDA, 0);
    rez_mod_poke(0x18, 0);
    struct change {
        uint16_t address;
        uint8_t value;
        bool merged;
    };
    // Each change is what an isolated run left behind, and merged tells whether live RAM must take
    // it. Having no personal position is not enough to be merged: $0200 is not personal and is
    // still dropped. Among the objects, slot 5 at $0305 is taken and slot 4 at $0304 is not. A
    // change in the palette buffer at $0605 also sets $18 to $FF.
    const struct {
        const char *name;
        std::vector<change> changes;
        bool palette;       // $18 = $FF afterwards
        uint8_t live_slot0; // the live ring's slot 0 before the merge
        uint8_t ring0;      // slot 0 afterwards
        uint8_t index;      // $DA afterwards
    } cases[] = {
        {"palette buffer", {{0x0605, 0x21, true}}, true, 0x88, 0x88, 0},
        {"player palette dropped", {{0x0615, 0x22, false}, {0x0635, 0x23, false}}, false, 0x88, 0x88, 0},
        {"objects",
         {{0x0305, 7, true}, {0x0304, 7, false}, {0x0330, 9, false}, {0x05CF, 1, true}},
         false,
         0x88,
         0x88,
         0},
        {"shared bytes",
         {{0x19, 1, true},
          {0x0145, 2, true},
          {0x013C, 3, true},
          {0x0790, 4, true},
          {0x0200, 5, false},
          {0x06F0, 6, false}},
         false,
         0x88,
         0x88,
         0},
        {"sound request", {{0xDC, 0x21, false}}, false, 0x88, 0x21, 1},
        {"sound slot taken", {{0xDC, 0x21, false}}, false, 0x30, 0x30, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rez_mod_poke(0xDC, 0x88);
        rez_mod_poke(0xDA, 0);
        rez_mod_poke(0x18, 0);
        const std::vector<uint8_t> before = ram();
        std::vector<uint8_t> after = before;
        for (const change &ch : c.changes)
            after[ch.address] = ch.value;
        // Changed only after both images were taken, so the live ring can differ from what the
        // isolated run started with. Request $21 enters a slot holding $88 and moves the index
        // from 0 to 1. If the slot already holds $30, that value stays, the index stays 0 and the
        // request is dropped.
        rez_mod_poke(0xDC, c.live_slot0);
        merge_world(before.data(), after.data());
        // $DC is left out because it goes through the ring and not through a plain copy. Its
        // expected result is ring0.
        for (const change &ch : c.changes)
            if (ch.address != 0xDC) {
                EXPECT_EQ(rez_mod_peek(ch.address), ch.merged ? ch.value : before[ch.address])
                    << std::hex << ch.address;
            }
        EXPECT_EQ(rez_mod_peek(0x18), c.palette ? 0xFF : 0);
        EXPECT_EQ(rez_mod_peek(0xDC), c.ring0);
        EXPECT_EQ(rez_mod_peek(0xDA), c.index);
        // Undoes the row's changes so that a merged byte does not become part of the next row's
        // before image.
        for (const change &ch : c.changes)
            rez_mod_poke(ch.address, before[ch.address]);
    }
}

TEST_F(Zv4Coop, InputRoutesTwoPadsIntoOne)
{
    // Before co-op is active both pads merge and opposite directions cancel: Left with A plus
    // Right gives A alone. Once active, only the anchor's pad counts, except that Start gets
    // through from either seat. Seat 1 pressing Start and A adds just Start to seat 0's input.
    // start_request names the asking seat, and seat 0 wins when both press. In a menu the pad of
    // the pauser, here seat 1, is used.
    const struct {
        const char *name;
        int on, ready, menu, anchor;
        uint8_t pad0, pad1;
        uint8_t out0;
        int start_request;
    } cases[] = {
        {"off", 0, 0, 0, 0, PAD_LEFT, PAD_RIGHT, PAD_LEFT, 255},
        {"not active: left and right", 1, 0, 0, 0, PAD_LEFT | PAD_A, PAD_RIGHT, PAD_A, 255},
        {"not active: up and down", 1, 0, 0, 0, PAD_UP, PAD_DOWN | PAD_LEFT, PAD_LEFT, 255},
        {"not active: merged", 1, 0, 0, 0, PAD_UP, PAD_A, PAD_UP | PAD_A, 255},
        {"active: the anchor's pad", 1, 1, 0, 1, PAD_LEFT, PAD_RIGHT, PAD_RIGHT, 255},
        {"active: Start from both", 1, 1, 0, 0, PAD_START, PAD_START | PAD_A, PAD_START, 0},
        {"active: Start from seat 1", 1, 1, 0, 0, PAD_A, PAD_START, PAD_A | PAD_START, 1},
        {"menu: the pauser's pad", 1, 1, 1, 0, PAD_LEFT, PAD_DOWN, PAD_DOWN, 255},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        zv4_coop_set(c.on, 0);
        s_state.ready = (uint8_t)c.ready;
        s_state.menu = (uint8_t)c.menu;
        s_state.pauser = 1;
        s_state.anchor = (uint8_t)c.anchor;
        s_state.start_request = 255;
        // With no earlier buttons recorded, a Start in this call counts as a new press and not as
        // one still held.
        s_state.pad_prev[0] = s_state.pad_prev[1] = 0;
        uint8_t pads[2] = {c.pad0, c.pad1};
        zv4_coop_input(pads);
        EXPECT_EQ(pads[0], c.out0);
        // While co-op is on, everything the game should see is in the first pad and the second is
        // emptied. With it off, the second pad passes through unchanged.
        EXPECT_EQ(pads[1], c.on ? 0 : c.pad1);
        EXPECT_EQ(s_state.start_request, c.start_request);
    }
}

TEST_F(Zv4Coop, EffectTimerFallsOncePerFrameWhenThePartnerRunsTwice)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // The timer goes from 100 to 99 in one frame although two seats are stepped, stays at 99
    // through the extra partner step, and reaches 98 only in the next frame.
    rez_mod_poke(0x013C, 100);
    rez_mod_poke(0x013D, 0);
    frame();
    EXPECT_EQ(rez_mod_peek(0x013C), 99);
    EXPECT_EQ(s_effects.ticked, 1);
    // A second partner step in the same frame does not tick again.
    ASSERT_EQ(private_step(1), 1);
    EXPECT_EQ(rez_mod_peek(0x013C), 99);
    frame();
    EXPECT_EQ(rez_mod_peek(0x013C), 98);
    EXPECT_EQ(s_state.failed, 0u);
}

TEST_F(Zv4Coop, HookSnapshotRestoresEveryFlagAndRefusesMoreThan128Rows)
{
    zv4_coop_set(1, 0);
    const unsigned count = nes_mod_function_hook_count();
    // Records each hook's enabled flag by index before anything changes, as the reference for the
    // final loop.
    std::vector<int> flags(count);
    for (unsigned i = 0; i < count; i++)
        nes_mod_function_hook_at(i, nullptr, nullptr, &flags[i], nullptr);
    ASSERT_EQ(nes_mod_function_hook_enabled("zv4.coop.controller"), 1);
    ASSERT_EQ(rez_mod_isolate_begin(), 1);
    // Asking for 129 rows is one too many. The call must fail before it switches off a single
    // hook, which the next check confirms for the controller.
    EXPECT_EQ(hooks_take(129), 0);
    EXPECT_EQ(nes_mod_function_hook_enabled("zv4.coop.controller"), 1);
    // Inside the isolated scope the controller hook goes off, so the partner's step cannot start
    // itself again, while the two hooks checked below stay on.
    ASSERT_EQ(hooks(1), 1);
    EXPECT_EQ(nes_mod_function_hook_enabled("zv4.coop.controller"), 0);
    EXPECT_EQ(nes_mod_function_hook_enabled("zv4.coop.personal-end"), 1);
    EXPECT_EQ(nes_mod_function_hook_enabled("zv4.coop.bright-before"), 1);
    ASSERT_EQ(hooks(0), 1);
    rez_mod_isolate_end();
    for (unsigned i = 0; i < count; i++) {
        // Starts at -1, which no enabled flag uses, so a lookup that fills nothing in cannot pass
        // as a match.
        int enabled = -1;
        nes_mod_function_hook_at(i, nullptr, nullptr, &enabled, nullptr);
        EXPECT_EQ(enabled, flags[i]) << i;
    }
}

// ---- The partner step and the partner's play -------------------------------------------------------

TEST_F(Zv4Coop, FailedPartnerStepChangesNothingAndTheAnchorPlaysOn)
{
    ASSERT_NO_FATAL_FAILURE(start());
    frame();
    // The routine that never returns ends only when the budget is used up, so a smaller budget
    // ends it sooner.
    rez_mod_set_call_budget(200000);
    // An isolated scope already open: the step fails and changes nothing.
    ASSERT_EQ(rez_mod_isolate_begin(), 1);
    const std::vector<uint8_t> open_before = section("zv4.coop");
    EXPECT_EQ(private_step(1), 0);
    EXPECT_EQ(section("zv4.coop"), open_before);
    rez_mod_isolate_end();
    // The failure switch: the controller routine never returns in an isolated call.
    rez_mod_poke(0x06F0, 1);
    s_effects.ticked = 1;
    s_state.pad[1] = PAD_A; // a new press: the step writes the partner's edge before it fails
    // With no earlier buttons, A is a new press. The step therefore has something to write before
    // it fails, and the comparison shows whether that was taken back.
    s_state.seat[1].game_pad = 0;
    // RAM and both sections are captured just before the call, after the failure switch and the
    // pad are set, so these preparations do not show up as differences.
    const std::vector<uint8_t> before = ram(), state = section("zv4.coop"), target = section("zv4.coop-target");
    EXPECT_EQ(private_step(1), 0);
    EXPECT_EQ(ram(), before);
    EXPECT_EQ(section("zv4.coop"), state);
    EXPECT_EQ(section("zv4.coop-target"), target);
    EXPECT_EQ(s_effects.ticked, 1);
    EXPECT_EQ(s_effects.kept, -1);
    // In a live frame: counted once, and the anchor plays on.
    const uint64_t failed = s_state.failed, updates0 = s_state.updates[0], updates1 = s_state.updates[1];
    const int x0 = stored_x(0);
    frame(PAD_RIGHT);
    // The direct calls above left the counter alone, as the unchanged section shows. Only the
    // frame that runs the failing step adds one, and the partner's update count stays the same.
    EXPECT_EQ(s_state.failed, failed + 1);
    EXPECT_EQ(s_state.updates[1], updates1);
    // With the switch cleared the partner must recover by itself: its updates rise again and the
    // failure count stays where it was.
    rez_mod_poke(0x06F0, 0);
    for (int i = 0; i < 3; i++)
        frame(PAD_RIGHT);
    EXPECT_EQ(s_state.failed, failed + 1);
    EXPECT_GT(s_state.updates[1], updates1);
    EXPECT_GT(s_state.updates[0], updates0);
    EXPECT_GT(stored_x(0), x0);
}

TEST_F(Zv4Coop, SeatsMoveWithTheirOwnPadsAndCountTheirSteps)
{
    // An object's X has its low byte at $0330 and its high byte at $0348, so this puts seat 0 at
    // 128. Seat 1 then starts 16 to the left, at 112.
    rez_mod_poke(0x0348, 0);
    rez_mod_poke(0x0330, 0x80);
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(stored_x(1), stored_x(0) - 16);
    const int x0 = stored_x(0), x1 = stored_x(1);
    const uint64_t u0 = s_state.updates[0], u1 = s_state.updates[1];
    // The third argument is seat 1's pad. Ten frames of Right move that seat by 10, one per frame,
    // while seat 0 stays still yet still counts its ten steps.
    for (int i = 0; i < 10; i++)
        frame(0, 0, PAD_RIGHT, 0);
    EXPECT_EQ(stored_x(0), x0);
    EXPECT_EQ(stored_x(1), x1 + 10);
    EXPECT_EQ(s_state.updates[0], u0 + 10);
    EXPECT_EQ(s_state.updates[1], u1 + 10);
    for (int i = 0; i < 5; i++)
        frame(PAD_RIGHT, 0, 0, 0);
    EXPECT_EQ(stored_x(0), x0 + 5);
    EXPECT_EQ(stored_x(1), x1 + 10);
    EXPECT_EQ(s_state.failed, 0u);
    EXPECT_GT(s_state.world, 0u);
    // Seat 0 near the left edge: seat 1 starts to its right.
    zv4_coop_set(0, 0);
    // At X 20 a place 16 to the left would be 4, too close to the edge. Seat 1 is put 16 to the
    // right instead, at 36.
    rez_mod_poke(0x0330, 20);
    rez_mod_poke(0x0348, 0);
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(stored_x(1), 36);
}

TEST_F(Zv4Coop, EnemyAimsAtTheNearerSeat)
{
    rez_mod_poke(0x0348, 0);
    rez_mod_poke(0x0330, 0x80);
    ASSERT_NO_FATAL_FAILURE(start());
    // Seat 0 at $40, seat 1 at $C0, the enemy between them.
    ASSERT_EQ(zv4_coop_write(0, 0x0330, 0x40), 1);
    ASSERT_EQ(zv4_coop_write(1, 0x0330, 0xC0), 1);
    // At $90 the enemy is 80 from seat 0 and 48 from seat 1, so it turns right and one swap is
    // counted. At $60 the distances are 32 and 96, so it faces seat 0, which is already resident
    // and needs no swap.
    const struct {
        uint8_t enemy_x;
        uint8_t facing; // 1 right (seat 1), $FF left (seat 0)
        uint64_t swaps;
    } cases[] = {{0x90, 1, 1}, {0x60, 0xFF, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.enemy_x);
        const uint64_t swaps = s_target.swaps[1];
        // Builds the enemy in object slot 5, and each address is a table's base plus 5. The facing
        // at $04B5 is cleared first, so the value read later was written in this frame.
        rez_mod_poke(0x0305, 7);
        rez_mod_poke(0x0335, c.enemy_x);
        rez_mod_poke(0x034D, 0);
        rez_mod_poke(0x037D, 0xB0);
        rez_mod_poke(0x04B5, 0);
        frame();
        EXPECT_EQ(rez_mod_peek(0x04B5), c.facing);
        EXPECT_EQ(s_target.swaps[1], swaps + c.swaps);
        // The swap must be over by the end of the frame, with both seats back at their own X.
        EXPECT_EQ(s_target.mode, 0);
        EXPECT_EQ(stored_x(0), 0x40);
        EXPECT_EQ(stored_x(1), 0xC0);
    }
    rez_mod_poke(0x0305, 0);
}

TEST_F(Zv4Coop, PartnerTouchingAnEnemyLosesHealthAndTheEnemyIsGone)
{
    rez_mod_poke(0x0348, 0);
    rez_mod_poke(0x0330, 0x80);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(zv4_coop_write(1, 0x0330, 0xC0), 1);
    const uint8_t health0 = rez_mod_peek(0xB0), health1 = stored(1, 0xB0);
    // Puts the enemy in slot 6 at X $C2, two pixels from the partner at $C0 and 66 from the anchor
    // at $80. Only the partner can be touched.
    rez_mod_poke(0x0306, 7);
    rez_mod_poke(0x0336, 0xC2);
    rez_mod_poke(0x034E, 0);
    frame();
    EXPECT_EQ(rez_mod_peek(0x0306), 0);
    EXPECT_EQ(stored(1, 0xB0), health1 - 1);
    EXPECT_EQ(rez_mod_peek(0xB0), health0);
    EXPECT_EQ(s_state.failed, 0u);
}

TEST_F(Zv4Coop, RainStandsStillWhileTheEffectTimerRuns)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // Rain stops only when the flag is set and its kind is $81 or $82. Otherwise it falls one line
    // per frame, from 40 to 44 in four frames. The last row keeps the timer at 200 with the flag
    // off, which shows that the timer alone does not freeze it.
    const struct {
        const char *name;
        uint8_t kind; // $05B8 + slot
        uint8_t flag; // $013A
        int fallen;   // lines fallen in 4 frames
    } cases[] = {
        {"frozen $81", 0x81, 1, 0}, {"frozen $82", 0x82, 1, 0}, {"other kind", 0x80, 1, 4}, {"no effect", 0x81, 0, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rez_mod_poke(0x013A, c.flag);
        rez_mod_poke(0x013C, 200);
        // Rain is object slot 7, so its Y is at $037F and its kind at $05BF. Y is set to 40 again
        // in each row, and the timer of 200 outlasts the four frames.
        rez_mod_poke(0x0307, 8);
        rez_mod_poke(0x037F, 40);
        rez_mod_poke(0x05BF, c.kind);
        for (int i = 0; i < 4; i++)
            frame();
        EXPECT_EQ(rez_mod_peek(0x037F), 40 + c.fallen);
    }
    rez_mod_poke(0x0307, 0);
    rez_mod_poke(0x013A, 0);
}

TEST_F(Zv4Coop, PartnersRideEndsWithoutEnergyOnlyInItsOwnStep)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // Bit 7 of the energy byte stays set while the lower bits count down. $85 becomes $84 and the
    // ride goes on. $80 has nothing left, so the state falls to 0 and the byte stays $80.
    const struct {
        const char *name;
        uint8_t energy; // the partner's $B3
        uint8_t state;  // the partner's $30 afterwards
        uint8_t energy_after;
    } cases[] = {{"energy left", 0x85, 4, 0x84}, {"no energy", 0x80, 0, 0x80}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(zv4_coop_write(1, 0x30, 4), 1);
        ASSERT_EQ(zv4_coop_write(1, 0xA0, 3), 1);
        ASSERT_EQ(zv4_coop_write(1, 0xB3, c.energy), 1);
        frame();
        EXPECT_EQ(stored(1, 0x30), c.state);
        EXPECT_EQ(stored(1, 0xB3), c.energy_after);
        EXPECT_EQ(rez_mod_peek(0x30), 0); // the anchor rides nothing
        EXPECT_EQ(s_state.failed, 0u);
    }
}

// The entry plugin registered under name.
nes_mod_function_entry_fn plugin(const char *name)
{
    // Hooks can be read only by index, so this walks them all and compares names. The outputs that
    // are not needed are passed as null.
    for (unsigned i = 0; i < nes_mod_function_hook_count(); i++) {
        const char *n = nullptr;
        nes_mod_function_entry_fn callback = nullptr;
        nes_mod_function_hook_at(i, &n, nullptr, nullptr, &callback);
        if (n && std::strcmp(n, name) == 0)
            return callback;
    }
    // An unknown name gives null, so a caller has to check the result before calling it.
    return nullptr;
}

TEST_F(Zv4Coop, HelperObjectAimsAtTheFirstSeatInReach)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // The test calls the two callbacks itself with prepared registers. No game code runs between
    // them, and the swap can be examined while it is open.
    nes_mod_function_entry_fn begin = plugin("zv4.coop.target-begin"), end = plugin("zv4.coop.target-end");
    ASSERT_TRUE(begin && end);
    // The reach comes from the cartridge, so the row with nobody in reach sits exactly on the
    // game's own limit. It must be above 40, or the distance of 8 would not be clearly inside.
    const int reach_x = zv4_cart_prg(63, 0xFA01);
    ASSERT_GT(reach_x, 40);
    rez_mod_cpu_regs live;
    rez_mod_regs(&live);
    const struct {
        const char *name;
        uint8_t resident_0390; // the resident's $0390 (non-zero: not in reach)
        int partner_dx;        // the partner's X distance from the helper
        int mode;              // swap begun
    } cases[] = {{"resident in reach", 0, 8, 0}, {"partner in reach", 1, 8, 2}, {"nobody in reach", 1, reach_x, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rez_mod_poke(0x0301, 6);
        rez_mod_poke(0x0391, 0);
        rez_mod_poke(0x0529, 0x80);
        rez_mod_poke(0x0331, 0x80);
        rez_mod_poke(0x0349, 0);
        rez_mod_poke(0x0379, 0xB0);
        rez_mod_poke(0x0390, c.resident_0390);
        rez_mod_poke(0xA0, 2);
        ASSERT_EQ(zv4_coop_write(1, 0x0330, (uint8_t)(0x80 + c.partner_dx)), 1);
        // Carries the part of the position above 255 into the high byte. A distance of $90 would
        // give $80 + $90 = $110, stored as $10 here and 1 in the high byte.
        ASSERT_EQ(zv4_coop_write(1, 0x0348, (uint8_t)((0x80 + c.partner_dx) >> 8)), 1);
        ASSERT_EQ(zv4_coop_write(1, 0x0390, 0), 1);
        ASSERT_EQ(zv4_coop_write(1, 0x0378, 0xB0), 1);
        ASSERT_EQ(zv4_coop_write(1, 0xA0, 5), 1);
        const uint8_t x0 = rez_mod_peek(0x0330);
        const uint64_t swaps = s_target.swaps[1];
        rez_mod_cpu_regs regs = live;
        // X selects the helper in object slot 1, whose bytes were set at $0301, $0331 and so on.
        regs.x = 1;
        // The stack pointer decides when the swap may end. Starting at $F0 the mark is $F2, two
        // bytes higher, which is the depth once a return address has been pulled. An end call at
        // $F1 is therefore ignored and one at $F2 closes the swap.
        regs.s = 0xF0;
        rez_mod_set_regs(&regs);
        begin(0x804F);
        EXPECT_EQ(s_target.mode, c.mode);
        if (c.mode) {
            EXPECT_EQ(s_state.resident, 1);
            EXPECT_EQ(s_target.mark, 0xF2);
            EXPECT_EQ(rez_mod_peek(0x0330), (0x80 + c.partner_dx) & 0xFF); // object 0 is swapped
            EXPECT_EQ(rez_mod_peek(0xA0), 2);                              // the weapon is not
            EXPECT_EQ(zv4_coop_read(1, 0xA0), 5);
            regs.s = 0xF1;
            rez_mod_set_regs(&regs);
            end(0x8097);
            EXPECT_EQ(s_target.mode, c.mode) << "a routine at another stack depth does not end the swap";
            regs.s = 0xF2;
            rez_mod_set_regs(&regs);
            end(0x8097);
        }
        EXPECT_EQ(s_target.mode, 0);
        EXPECT_EQ(s_state.resident, 0);
        EXPECT_EQ(rez_mod_peek(0x0330), x0);
        EXPECT_EQ(s_target.swaps[1], swaps + (c.mode ? 1u : 0u));
    }
    // The callbacks were given made-up registers, so the machine's real ones go back before
    // anything else runs.
    rez_mod_set_regs(&live);
    rez_mod_poke(0x0301, 0);
    rez_mod_poke(0x0390, 0);
}

// ---- Status and QA ---------------------------------------------------------------------------------

TEST_F(Zv4Coop, StatusFitsWithEveryCounterAtItsMaximumAndParses)
{
    zv4_coop_set(1, 1);
    // The largest 64-bit value has 20 digits, which makes each counter as long in the text as it
    // can be.
    const uint64_t most = ~0ull;
    s_state.world = s_state.failed = most;
    for (int s = 0; s < 2; s++) {
        s_state.updates[s] = s_state.withdrawals[s] = s_state.rejoins[s] = s_state.source_count[s] = most;
        s_state.seat[s].dead = 255;
        s_state.transport_state[s] = s_state.select_hold[s] = 255;
        for (int p = 0; p < s_count; p++)
            s_state.seat[s].ram[p] = 255;
    }
    s_state.ready = 1;
    s_state.anchor = s_state.menu = s_state.pauser = s_state.retry = s_state.menu_ready = s_state.menu_switched = 255;
    s_state.source = s_state.source_screen = s_state.zero_b = s_state.wait = s_state.transport = 255;
    s_state.resident = 1;
    char text[1024];
    const int n = zv4_coop_json(text, sizeof text);
    ASSERT_GT(n, 0);
    // The return value is the full length without the final zero, so anything below 1024 means
    // that nothing was cut off.
    ASSERT_LT(n, 1024);
    const std::string dir = program_test::scratch_dir("zv4_coop_status");
    program_test::write_bytes(dir + "/status.json", std::vector<uint8_t>(text, text + n));
    // The text is one member and not a whole document, so the script adds the braces before
    // parsing. Python integers are exact at 2**64 - 1, so the comparison is not blurred by
    // rounding. The 31 in a player's entry shows that this value keeps only five bits of the 255
    // stored.
    const std::string script = R"(
import json, sys
doc = json.loads("{" + open(sys.argv[1]).read() + "}")
c = doc["coop"]
m = 2**64 - 1
assert c["on"] == 1 and c["world"] == m and c["failed"] == m and c["updates"] == [m, m], c
assert c["withdrawals"] == [m, m] and c["rejoins"] == [m, m] and c["source"][3:] == [m, m], c
assert len(c["inventory"]) == 10 and len(c["transport"]) == 5 and len(c["players"]) == 2
assert c["players"][1] == [255, 255, 31, 255, 255, 255], c["players"]
print("ok")
)";
    std::string out;
    EXPECT_EQ(zv4_test::python(script, {dir + "/status.json"}, dir, &out), 0) << out << text;
    // A short buffer truncates like snprintf.
    char small[16];
    // Even when the text is cut, the call returns the full length n. The 16-byte buffer holds 15
    // characters and the final zero.
    EXPECT_EQ(zv4_coop_json(small, sizeof small), n);
    EXPECT_EQ(std::strlen(small), 15u);
    zv4_coop_power();
}

TEST_F(Zv4Coop, QaPokeTable)
{
    test_pokes_clear_for_tests();
    // Clears both reasons first, so the one found further down must have been set by an accepted
    // poke.
    nes_mod_set_local_only("ZV4 personal RAM QA fixture", 0);
    nes_mod_set_local_only("ZV4 QA entry positioning", 0);
    // The form is frame, seat, address and value. The frame is decimal, the address and value are
    // hexadecimal: value 100 is refused because it means $100, which does not fit a byte. $200 is
    // refused as it is not personal, and the last row's frame is 2 to the power of 32, one more
    // than 32 bits can hold. Trailing characters are refused too.
    const struct {
        const char *text;
        int taken;
    } cases[] = {
        {"120:1:30:7", 1},        {"120:1:200:7", 0}, {"120:2:30:7", 0}, {"120:1:30:100", 0}, {"120:1:30:7 ", 0},
        {"120:1:800:7", 0},       {"120:1:30", 0},    {"x:1:30:7", 0},   {"120:1:0300:1", 1}, {"", 0},
        {"4294967296:0:30:1", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zv4_coop_test_poke(c.text), c.taken) << c.text;
    EXPECT_EQ(zv4_coop_test_poke(nullptr), 0);
    // Only the two accepted rows were stored, and the first of them is in entry 0.
    EXPECT_EQ(zv4_coop_test_poke_count(), 2);
    EXPECT_EQ(s_test_pokes[0].frame, 120u);
    EXPECT_EQ(s_test_pokes[0].seat, 1);
    EXPECT_EQ(s_test_pokes[0].address, 0x30);
    EXPECT_EQ(s_test_pokes[0].value, 7);
    ASSERT_NE(nes_mod_local_only_reason(), nullptr);
    EXPECT_STREQ(nes_mod_local_only_reason(), "ZV4 personal RAM QA fixture");
    // Fills the list to its limit of 64, after which even a well-formed poke is refused. Frame
    // 4000000000 still fits in 32 bits.
    while (zv4_coop_test_poke_count() < 64)
        ASSERT_EQ(zv4_coop_test_poke("4000000000:0:B0:1"), 1);
    EXPECT_EQ(zv4_coop_test_poke("4000000000:0:B0:1"), 0);
    EXPECT_EQ(zv4_coop_test_poke_count(), 64);
    nes_mod_set_local_only("ZV4 personal RAM QA fixture", 0);
}

TEST_F(Zv4Coop, QaPokeLandsInTheSeatAtItsFrame)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // Aims three frames ahead, so the poke has to wait in the list and is not applied in the first
    // frame.
    const uint32_t at = rez_ring_frame + 3;
    const std::string text = std::to_string(at) + ":1:30:7";
    ASSERT_EQ(zv4_coop_test_poke(text.c_str()), 1);
    int seen = -1;
    // Six frames are more than enough for a poke due in three, and the loop stops at the first
    // frame that shows the value. If it never appears, seen stays -1 and the lower bound fails.
    for (int i = 0; i < 6 && seen < 0; i++) {
        frame();
        if (stored(1, 0x30) == 7)
            seen = (int)rez_ring_frame;
    }
    EXPECT_GE(seen, (int)at);
    EXPECT_LE(seen, (int)at + 1);
    EXPECT_EQ(rez_mod_peek(0x30), 0); // the anchor's state stays
    nes_mod_set_local_only("ZV4 personal RAM QA fixture", 0);
}

TEST_F(Zv4Coop, QueriesFollowTheSwitches)
{
    EXPECT_EQ(zv4_coop_character(), -1);
    EXPECT_EQ(zv4_coop_seat(), 0);
    EXPECT_EQ(zv4_coop_live(0), 0);
    // Character 1 for the first seat leaves character 0 for the second. Asking for seat 2, which
    // does not exist, gives 0.
    zv4_coop_set(1, 1);
    EXPECT_EQ(zv4_coop_character(), 1);
    EXPECT_EQ(zv4_coop_character_at(1), 0);
    EXPECT_EQ(zv4_coop_character_at(2), 0);
    frame();
    ASSERT_EQ(s_state.ready, 1);
    EXPECT_EQ(zv4_coop_live(1), 1);
    // Transport is a bit per seat, so 2 marks seat 1 as away. A seat that is away or dead does not
    // count as live, even though co-op itself is still ready.
    s_state.transport = 2;
    EXPECT_EQ(zv4_coop_live(1), 0);
    s_state.transport = 0;
    s_state.seat[0].dead = 1;
    EXPECT_EQ(zv4_coop_live(0), 0);
    s_state.seat[0].dead = 0;
    EXPECT_EQ(zv4_coop_native_scope(), 0);
}

} // namespace
