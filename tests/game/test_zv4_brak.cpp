// The playable rival character: the Select swap through the program (32 frames, the character
// flips at the end of the 16th, $05B8 and $3C come back; never with co-op; a pending weapon
// request dropped when the swap takes the hook), switching off mid-swap, the "zv4.brak"
// section's rules, and the combat rules on the fixture's shot, damage, shield and collision
// routines, alone and for co-op's other seat.
#include <cstring>
#include <string>
#include <vector>

#include "game/zv4_brak.h"
#include "game/zv4_coop.h"
#include "core/hw_machine.h"
#include "platform/pl_digest.h"
#include "runtime/mod_function_hooks.h"
#include "zv4_coop_support.h"

namespace {

using program_test::run_result;
using zv4_test::write_text;

std::string scratch(const std::string &name) { return program_test::scratch_dir("zv4_brak_" + name); }

TEST(Zv4BrakProgram, SelectSwapLasts32FramesAndFlipsTheCharacterHalfway)
{
    REQUIRE_FIXTURE();
    const std::string dir = scratch("swap");
    // Select at 100, again during the swap at 110; weapon 2 acquired, R with Select at 200 (the
    // swap takes the hook: the request is dropped) and R alone at 260.
    write_text(dir + "/in.txt", "5 POKE B2 9C\n100 SELECT\n102 -\n110 SELECT\n112 -\n"
                                "200 SELECT\n200 X1: R\n202 -\n202 X1: -\n260 X1: R\n262 X1: -\n");
    const std::vector<std::string> common = {ZV4_ROM, "--brakka", "on", "--weapon-cycle", "on", "--input", "in.txt"};
    const struct {
        const char *frames, *dump;
    } runs[] = {{"100", "m99.txt"}, {"112", "m111.txt"}, {"200", "m199.txt"}};
    for (const auto &run : runs) {
        std::vector<std::string> args = common;
        args.insert(args.end(), {"--frames", run.frames, "--mem-frame", std::to_string(std::atoi(run.frames) - 1),
                                 "--mem-out", run.dump});
        const run_result r = zv4_test::run_fixture(args, dir);
        ASSERT_EQ(r.code, 0) << r.err;
    }
    std::vector<std::string> args = common;
    args.insert(args.end(), {"--frames", "300", "--zv4-controls-log", "log.jsonl"});
    const run_result r = zv4_test::run_fixture(args, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    std::string out;
    EXPECT_EQ(zv4_test::python(R"(
import json, sys
rows = [json.loads(line) for line in open(sys.argv[1]).read().splitlines()]
at = {r["frame"]: r for r in rows}
swaps = [f for f in sorted(at) if 100 <= f < 200 and at[f]["swap"]]
# The swap takes the frames of counters 1..32: the log, written after each frame's end, shows 2..32.
assert [at[f]["swap"] for f in swaps] == list(range(2, 33)), [at[f]["swap"] for f in swaps]
assert at[swaps[-1] + 1]["swap"] == 0
flip = next(f for f in swaps if at[f]["brak"] == 0)
assert at[flip]["swap"] == 17 and at[flip - 1]["brak"] == 1, (flip, at[flip]["swap"])
assert at[199]["switches"] == 1, at[199]["switches"]  # Select during the swap began none
# Select with R at 200: a second swap, the weapon request dropped; R alone at 260 takes weapon 2.
assert at[210]["switches"] == 2 and all(at[f]["weapon"] == 0 for f in range(195, 258))
assert at[270]["weapon"] == 2 and at[270]["changes"] == 1, at[270]
print("ok")
)",
                               {dir + "/log.jsonl"}, dir, &out),
              0)
        << out;
    const std::vector<int> before = zv4_test::dump_ram(dir + "/m99.txt");
    const std::vector<int> during = zv4_test::dump_ram(dir + "/m111.txt");
    const std::vector<int> after = zv4_test::dump_ram(dir + "/m199.txt");
    EXPECT_EQ(during[0x05B8], 0x80);
    EXPECT_EQ(during[0x3C], 2);
    EXPECT_EQ(after[0x05B8], before[0x05B8]);
    EXPECT_EQ(after[0x3C], before[0x3C]);
}

TEST(Zv4BrakProgram, CoopNeverSwaps)
{
    REQUIRE_FIXTURE();
    const std::string dir = scratch("coop");
    write_text(dir + "/in.txt", "100 SELECT\n102 -\n120 2: SELECT\n122 2: -\n");
    const run_result r = zv4_test::run_fixture({ZV4_ROM, "--brakka", "on", "--coop", "on", "--input", "in.txt",
                                                "--frames", "200", "--zv4-controls-log", "log.jsonl"},
                                               dir);
    ASSERT_EQ(r.code, 0) << r.err;
    std::string out;
    EXPECT_EQ(zv4_test::python(R"(
import json, sys
rows = [json.loads(line) for line in open(sys.argv[1]).read().splitlines()]
assert all(r["swap"] == 0 and r["switches"] == 0 for r in rows)
assert rows[-1]["brak"] == 0 and rows[-1]["coop"]["anchor"] == 0  # seat 0 plays zorvan
print("ok")
)",
                               {dir + "/log.jsonl"}, dir, &out),
              0)
        << out;
}

class Zv4Brak : public zv4_test::Zv4Booted {
protected:
    void TearDown() override
    {
        zv4_brak_set(0, 1, 1);
        zv4_brak_power();
        Zv4Booted::TearDown();
    }
};

TEST_F(Zv4Brak, SwitchingOffMidSwapRestoresAtOnce)
{
    ASSERT_EQ(zv4_brak_set(1, 1, 1), 1);
    ASSERT_NE(zv4_brak_atlas_loaded(), nullptr);
    rez_mod_poke(0x05B8, 5);
    rez_mod_poke(0x3C, 7);
    rez_mod_poke(0x14, 0x20);
    rez_mod_poke(0x30, 0);
    ASSERT_EQ(zv4_brak_dispatch(), 1);
    EXPECT_EQ(zv4_brak_swapping(), 1);
    EXPECT_EQ(rez_mod_peek(0x05B8), 0x80);
    EXPECT_EQ(rez_mod_peek(0x3C), 2);
    ASSERT_EQ(zv4_brak_set(0, 1, 1), 1);
    EXPECT_EQ(rez_mod_peek(0x05B8), 5);
    EXPECT_EQ(rez_mod_peek(0x3C), 7);
    EXPECT_EQ(zv4_brak_swapping(), 0);
    EXPECT_EQ(zv4_brak_seat_record(0)->swap, 0);
    EXPECT_EQ(zv4_brak_dispatch(), 0) << "nothing while the rival is off";
    // A player not ready (state 2) begins no swap.
    ASSERT_EQ(zv4_brak_set(1, 1, 1), 1);
    rez_mod_poke(0x30, 2);
    EXPECT_EQ(zv4_brak_dispatch(), 0);
    EXPECT_EQ(zv4_brak_seat_record(0)->switches, 1u);
}

// The source hash against Python's hashlib over the committed art.
TEST(Zv4BrakHash, SourceHashIsTheDigestOfBothSheetsDigests)
{
    uint8_t hash[32];
    ASSERT_EQ(zv4_brak_source_hash(hash), 1);
    char hex[65];
    pl_hex_lower(hash, sizeof hash, hex);
    const std::string dir = scratch("hash");
    std::string out;
    EXPECT_EQ(zv4_test::python(R"(
import hashlib, sys
art = sys.argv[1]
inner = b"".join(hashlib.sha256(open(art + name, "rb").read()).digest() for name in ("/brakka.png", "/brakka_jump.png"))
assert hashlib.sha256(inner).hexdigest() == sys.argv[2], sys.argv[2]
print("ok")
)",
                               {std::string(REZ_SOURCE_DIR) + "/game/art", hex}, dir, &out),
              0)
        << out;
}

TEST_F(Zv4Brak, SectionRefusesWhatTheSwitchesOrItsRulesDoNotAllow)
{
    ASSERT_EQ(zv4_brak_set(1, 1, 1), 1);
    const std::vector<uint8_t> good = zv4_test::section("zv4.brak");
    ASSERT_EQ(good.size(), 112u);
    EXPECT_EQ(std::memcmp(good.data(), "Z4P3", 4), 0);
    EXPECT_EQ(std::memcmp(good.data() + 56, "Z4P3", 4), 0);
    nes_mod_savestate_validate_fn valid = zv4_test::validator("zv4.brak");
    nes_mod_savestate_set_fn set = nes_mod_savestate_hook_find_set("zv4.brak");
    ASSERT_TRUE(valid && set);
    auto with = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> b = good;
        b[at] = value;
        return b;
    };
    std::vector<uint8_t> counted = with(7, 32);
    counted[16] = 9; // switches: counters travel whole
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
        bool accepted;
    } cases[] = {
        {"good", good, true},
        {"counter 32 and counters", counted, true},
        {"bad magic", with(1, 'X'), false},
        {"bad magic of seat 1", with(56 + 3, '4'), false},
        {"swap counter 33", with(7, 33), false},
        {"character 2", with(56 + 6, 2), false},
        {"reflected flag 2", with(11, 2), false},
        {"saved with the rival off", with(4, 0), false},
        {"saved in reskin mode", with(5, 0), false},
        {"short", std::vector<uint8_t>(good.begin(), good.end() - 1), false},
        {"long",
         [&] {
             std::vector<uint8_t> b = good;
             b.push_back(0);
             return b;
         }(),
         false},
        {"absent while on", {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> before = zv4_test::section("zv4.brak");
        EXPECT_EQ(valid(c.bytes.data(), (uint32_t)c.bytes.size()), c.accepted ? 1 : 0);
        EXPECT_EQ(set(c.bytes.data(), (uint32_t)c.bytes.size()), c.accepted ? 1 : 0);
        EXPECT_EQ(zv4_test::section("zv4.brak"), c.accepted ? c.bytes : before);
    }
    // With the rival off, a state saved with it on is refused and one without the section is taken.
    ASSERT_EQ(zv4_brak_set(0, 1, 1), 1);
    EXPECT_EQ(valid(good.data(), (uint32_t)good.size()), 0);
    EXPECT_EQ(set(nullptr, 0), 1);
    EXPECT_EQ(zv4_brak_seat_record(0)->switches, 0u);
    // Traits on refuses a reskin state.
    ASSERT_EQ(zv4_brak_set(1, 0, 1), 1);
    const std::vector<uint8_t> reskin = zv4_test::section("zv4.brak");
    ASSERT_EQ(zv4_brak_set(1, 1, 1), 1);
    EXPECT_EQ(valid(reskin.data(), (uint32_t)reskin.size()), 0);
}

// The body record over RAM presets: the pose by state, ground, firing and step, the shield pose,
// the visibility rules, and the swap's rise and fall.
TEST_F(Zv4Brak, BodyPoseFollowsThePlayersState)
{
    ASSERT_EQ(zv4_brak_set(1, 1, 1), 1);
    struct preset {
        const char *name;
        uint8_t state, air, shot, frame, weapon, step, ad; // $30, $32, $33, $0558, $A0, $0540, $AD
        int pose, visible, flip;
    };
    const preset cases[] = {
        {"standing, shield ready", 1, 0, 0, 0, 0, 0, 0, 4, 1, 0},
        {"standing, busy", 1, 0, 0, 0, 0, 0, 1, 15, 1, 0},
        {"state 1 in the air firing", 1, 1, 2, 0, 1, 0, 0, 27, 1, 0},
        {"state 1 in the air", 1, 1, 0, 0, 1, 0, 0, 9, 1, 0},
        {"state 2", 2, 0, 0, 0, 0, 0, 0, 20, 1, 0},
        {"state 3 at d 20", 3, 0, 0, 20, 0, 1, 0, 24, 1, 1},
        {"state 3", 3, 0, 0, 5, 0, 0, 0, 16, 1, 0},
        {"state 3 in the air", 3, 1, 0, 5, 0, 1, 0, 18, 1, 1},
        {"state 6", 6, 0, 0, 0, 0, 0, 0, 5, 1, 0},
        {"state 8", 8, 0, 0, 5, 0, 0, 0, 21, 1, 0},
        {"state 6 at drawn frame 14", 6, 0, 0, 14, 0, 0, 0, 5, 0, 0},
        {"state 6 at drawn frame 13", 6, 0, 0, 13, 0, 0, 0, 5, 1, 0},
        {"state 8 at drawn frame 19", 8, 0, 0, 19, 0, 0, 0, 23, 1, 0},
        {"state 10 at drawn frame 20", 10, 0, 0, 20, 0, 2, 0, 22, 1, 0},
        {"state 10 at its end", 10, 0, 3, 3, 0, 0, 0, 21, 0, 0},
        {"running", 0, 0, 0, 4, 0, 2, 0, 8, 1, 0},
        {"running in the air", 0, 1, 0, 4, 0, 1, 0, 11, 1, 0},
        {"running and firing", 0, 0, 2, 6, 1, 3, 0, 29, 1, 0},
        {"d 13", 0, 0, 0, 13, 0, 1, 0, 32, 1, 0},
        {"firing", 0, 0, 2, 0, 1, 0, 0, 26, 1, 0},
        {"in the air", 0, 1, 0, 0, 0, 0, 0, 13, 1, 0},
        {"standing by the clock", 0, 0, 0, 0, 0, 0, 0, 3, 1, 0},
    };
    rez_mod_poke(0x94, 0x18);
    rez_mod_poke(0x0528, 0x20);
    rez_mod_poke(0x12, 0x90);
    rez_mod_poke(0x13, 0x44);
    for (uint16_t a : {0x19, 0x1A, 0x0133, 0x0390})
        rez_mod_poke(a, 0);
    for (const preset &c : cases) {
        SCOPED_TRACE(c.name);
        rez_mod_poke(0x30, c.state);
        rez_mod_poke(0x32, c.air);
        rez_mod_poke(0x33, c.shot);
        rez_mod_poke(0x0558, c.frame);
        rez_mod_poke(0xA0, c.weapon);
        rez_mod_poke(0x0540, c.step);
        rez_mod_poke(0xAD, c.ad);
        zv4_body_record b;
        zv4_brak_body(&b);
        EXPECT_EQ(b.pose, c.pose);
        EXPECT_EQ(b.visible, c.visible);
        EXPECT_EQ(b.flip_h, c.flip);
        EXPECT_EQ(b.behind, 1);
        EXPECT_EQ(b.x, 0x44);
        EXPECT_EQ(b.y, 0x90);
        EXPECT_EQ(b.state, c.state);
    }
    // Reskin: the shield pose needs traits.
    ASSERT_EQ(zv4_brak_set(1, 0, 1), 1);
    rez_mod_poke(0x30, 1);
    rez_mod_poke(0x32, 0);
    rez_mod_poke(0xAD, 0);
    zv4_body_record b;
    zv4_brak_body(&b);
    EXPECT_EQ(b.pose, 15);
    // The swap: pose 21, rising 16 lines a frame to its middle, then falling back.
    ASSERT_EQ(zv4_brak_set(1, 1, 1), 1);
    rez_mod_poke(0x14, 0x20);
    ASSERT_EQ(zv4_brak_dispatch(), 1);
    const struct {
        int counter, rise;
    } swap[] = {{1, 0}, {5, 64}, {16, 240}, {20, 192}, {32, 0}};
    for (const auto &w : swap) {
        while (zv4_brak_seat_record(0)->swap < w.counter)
            zv4_brak_end();
        zv4_brak_body(&b);
        EXPECT_EQ(b.pose, 21) << w.counter;
        EXPECT_EQ(b.y, 0x90 - w.rise) << w.counter;
        EXPECT_EQ(b.visible, 1) << w.counter;
    }
    ASSERT_EQ(zv4_brak_set(0, 1, 1), 1);
    zv4_brak_body(&b);
    EXPECT_EQ(b.visible, 0);
}

// The game's drawn frame through the fixture's tables: bank 41 for the player (type 1), frame k
// holding k by the step (bit 7 ignored), frame 32 reaching into bank 40, no pointer beyond.
TEST_F(Zv4Brak, DrawnFrameFollowsTheGamesTables)
{
    const struct {
        uint8_t type, frame, step;
        int drawn;
    } cases[] = {{1, 0, 0, -1},  {1, 5, 0, 5},   {1, 31, 13, 31}, {1, 9, 0x83, 9},
                 {1, 32, 0, 40}, {1, 33, 0, -1}, {0, 5, 0, -1},   {2, 5, 0, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type * 1000 + c.frame * 10 + c.step);
        rez_mod_poke(0x0300, c.type);
        rez_mod_poke(0x0558, c.frame);
        rez_mod_poke(0x0540, c.step);
        EXPECT_EQ(zv4_brak_drawn_frame(), c.drawn);
        char json[512];
        ASSERT_GT(zv4_brak_json(json, sizeof json), 0);
        EXPECT_NE(std::strstr(json, ("\"pose\":" + std::to_string(c.drawn) + ",").c_str()), nullptr) << json;
    }
    rez_mod_poke(0x0300, 1);
    rez_mod_poke(0x0558, 0);
    rez_mod_poke(0x0540, 0);
    char tiny[1] = {'x'};
    EXPECT_EQ(zv4_brak_json(tiny, 0), 0);
    EXPECT_EQ(tiny[0], 'x') << "a buffer of size 0 gets nothing";
}

// An enemy bullet in slot 9 at the player's line, dx pixels right of him: the shield reflects a
// $51 or $B1 bullet 0..20 pixels in front into a shot in the first free slot and removes it (also
// with no slot free); any other bullet hits through the game's routine.
TEST_F(Zv4Brak, ShieldReflectsABulletInFrontAndBlocksItWithoutAFreeSlot)
{
    const struct {
        const char *name;
        int mode, dx;
        bool right;
        uint8_t type;
        bool slots_full, reflected, blocked;
    } cases[] = {
        {"20 in front", 1, 20, true, 0x51, false, true, true},
        {"21 in front", 1, 21, true, 0x51, false, false, false},
        {"behind", 1, -5, true, 0x51, false, false, false},
        {"20 in front facing left", 1, -20, false, 0xB1, false, true, true},
        {"no free shot slot", 1, 10, true, 0x51, true, false, true},
        {"reskin", 0, 20, true, 0x51, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(zv4_brak_set(1, c.mode, 1), 1);
        const zv4_brak_seat before = *zv4_brak_seat_record(0);
        rez_mod_poke(0x30, 1);
        rez_mod_poke(0x32, 0);
        rez_mod_poke(0xB0, 0x1C);
        rez_mod_poke(0x0528, c.right ? 0x40 : 0);
        for (uint16_t k = 1; k <= 3; k++) {
            rez_mod_poke((uint16_t)(0x0300 + k), c.slots_full ? 2 : 0);
            rez_mod_poke((uint16_t)(0x0330 + k), 0); // far left: they stay on screen
            rez_mod_poke((uint16_t)(0x0348 + k), rez_mod_peek(0x0348));
        }
        const int px = rez_mod_peek(0x0348) << 8 | rez_mod_peek(0x0330);
        const int bx = px + c.dx;
        rez_mod_poke(0x0309, c.type);
        rez_mod_poke(0x0339, (uint8_t)bx);
        rez_mod_poke(0x0351, (uint8_t)(bx >> 8));
        rez_mod_poke(0x0381, rez_mod_peek(0x0378));
        rez_mod_poke(0x0399, 0);
        rez_mod_poke(0x0531, 0x80);
        rez_set_controller(0, 0);
        zv4_test::frame();
        const zv4_brak_seat &after = *zv4_brak_seat_record(0);
        EXPECT_EQ(rez_mod_peek(0x0309), 0) << "the bullet is gone either way";
        EXPECT_EQ(after.blocks - before.blocks, c.blocked ? 1u : 0u);
        EXPECT_EQ(after.reflections - before.reflections, c.reflected ? 1u : 0u);
        EXPECT_EQ(rez_mod_peek(0xB0) & 0x1F, c.blocked ? 0x1C : 0x1B);
        if (c.reflected) {
            EXPECT_EQ(rez_mod_peek(0x0301), 2);
            EXPECT_EQ(rez_mod_peek(0x0559), 0x18);
            EXPECT_EQ(rez_mod_peek(0x0379), rez_mod_peek(0x0378));
            EXPECT_EQ(after.reflected[0], 1);
            EXPECT_EQ(rez_mod_peek(0x0331), (uint8_t)bx) << "from the bullet's place";
        } else if (!c.slots_full) {
            EXPECT_EQ(rez_mod_peek(0x0301), 0);
        }
    }
}

// A registered entry plugin's callback by name.
nes_mod_function_entry_fn plugin(const char *name)
{
    for (unsigned i = 0; i < nes_mod_function_hook_count(); i++) {
        const char *n = nullptr;
        nes_mod_function_entry_fn callback = nullptr;
        if (nes_mod_function_hook_at(i, &n, nullptr, nullptr, &callback) && n && std::strcmp(n, name) == 0)
            return callback;
    }
    return nullptr;
}

// Releases B, then presses it on three frames (two apart) with the shot slots empty and weapon
// 0: the type bytes of slots 1-3 after.
std::vector<int> three_shots()
{
    rez_mod_poke(0xA0, 0);
    for (uint16_t a = 0x0301; a <= 0x0303; a++)
        rez_mod_poke(a, 0);
    rez_set_controller(0, 0);
    zv4_test::frame(); // B released first: each press is a new one
    for (int i = 0; i < 3; i++) {
        rez_set_controller(0, 0x40);
        zv4_test::frame();
        rez_set_controller(0, 0);
        zv4_test::frame();
    }
    std::vector<int> types;
    for (uint16_t a = 0x0301; a <= 0x0303; a++)
        types.push_back(rez_mod_peek(a));
    return types;
}

TEST_F(Zv4Brak, TraitsAllowTwoOrdinaryShotsAndReskinOnlyTheShotHeight)
{
    ASSERT_EQ(zv4_brak_set(1, 1, 1), 1);
    EXPECT_EQ(three_shots(), (std::vector<int>{2, 2, 0}));
    EXPECT_EQ(zv4_brak_seat_record(0)->limited, 1u);
    EXPECT_EQ(rez_mod_peek(0x0379), (uint8_t)(rez_mod_peek(0x0378) + 3)) << "the rival's shot height";
    EXPECT_EQ(rez_mod_peek(0x0559), 0x18);
    // A reflected shot does not count toward the two.
    std::vector<uint8_t> bytes = zv4_test::section("zv4.brak");
    bytes[10] = 1; // seat 0, slot 1 reflected
    ASSERT_EQ(nes_mod_savestate_hook_find_set("zv4.brak")(bytes.data(), (uint32_t)bytes.size()), 1);
    rez_set_controller(0, 0x40);
    zv4_test::frame();
    rez_set_controller(0, 0);
    EXPECT_EQ(rez_mod_peek(0x0303), 2);
    EXPECT_EQ(zv4_brak_seat_record(0)->limited, 1u);
    // The reskin: three shots, still at the rival's height.
    ASSERT_EQ(zv4_brak_set(1, 0, 1), 1);
    EXPECT_EQ(three_shots(), (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(rez_mod_peek(0x037B), (uint8_t)(rez_mod_peek(0x0378) + 3));
    // The hero's own shots leave at his height.
    ASSERT_EQ(zv4_brak_set(0, 1, 1), 1);
    EXPECT_EQ(three_shots(), (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(rez_mod_peek(0x0379), rez_mod_peek(0x0378));
}

// An enemy touching the player: its damage value ($0480) and table index ($0450) go to the damage
// routine at $81E4, whose table at $8413 holds 1, 3, 0, 2.
TEST_F(Zv4Brak, DamageIsReducedByTheGamesTableWithTraits)
{
    const struct {
        int on, mode;
        uint8_t value, index;
        int lost;
    } cases[] = {
        {1, 1, 3, 1, 0}, {1, 1, 3, 3, 1}, {1, 1, 3, 0, 2}, {1, 1, 3, 2, 3}, // traits: 3 against 3, 2, 1, 0
        {1, 1, 0, 0, 0},                                                    // the usual 1 against 1
        {1, 0, 3, 1, 3}, {0, 1, 3, 1, 3}, {0, 1, 0, 0, 1},                  // reskin, hero
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.on * 1000 + c.mode * 100 + c.value * 10 + c.index);
        ASSERT_EQ(zv4_brak_set(c.on, c.mode, 1), 1);
        rez_mod_poke(0xB0, 0x1C);
        rez_mod_poke(0x0305, 7);
        rez_mod_poke(0x0335, rez_mod_peek(0x0330));
        rez_mod_poke(0x034D, rez_mod_peek(0x0348));
        rez_mod_poke(0x0455, c.index);
        rez_mod_poke(0x0485, c.value);
        zv4_test::frame();
        EXPECT_EQ(rez_mod_peek(0x0305), 0) << "the enemy touched the player";
        EXPECT_EQ(rez_mod_peek(0xB0) & 0x1F, 0x1C - c.lost);
    }
}

TEST_F(Zv4Brak, ReflectedShotsEnterWithTheirNFlagClear)
{
    nes_mod_function_entry_fn skip = plugin("zv4.brak.skip-reflected");
    ASSERT_NE(skip, nullptr);
    ASSERT_EQ(zv4_brak_set(1, 1, 1), 1);
    std::vector<uint8_t> bytes = zv4_test::section("zv4.brak");
    bytes[11] = 1; // seat 0, slot 2 reflected
    ASSERT_EQ(nes_mod_savestate_hook_find_set("zv4.brak")(bytes.data(), (uint32_t)bytes.size()), 1);
    rez_mod_poke(0x0302, 2);
    rez_mod_poke(0x0303, 2);
    rez_mod_cpu_regs cpu;
    rez_mod_regs(&cpu);
    const struct {
        uint8_t y, type;
        bool cleared;
    } cases[] = {{2, 2, true}, {3, 2, false}, {2, 3, false}, {0, 2, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.y * 10 + c.type);
        rez_mod_poke(0x0302, c.type);
        rez_mod_cpu_regs at = cpu;
        at.y = c.y;
        at.p = 0xA4;
        rez_mod_set_regs(&at);
        EXPECT_EQ(skip(0xFA47), 0);
        rez_mod_regs(&at);
        EXPECT_EQ(at.p & 0x80, c.cleared ? 0 : 0x80);
    }
    rez_mod_set_regs(&cpu);
}

// A reflected shot in slot 1 reaching an enemy (type 7) in slot 5 away from the player: the game's
// collision routine with the shot's box from $FACE decides; an enemy with hit points ($0408 bit
// 6) and a value (2 for type 7) is hurt through $82A4, any other bursts ($F6BE, $FCCF) and the
// shot is spent. Only a hit is kept and counted.
TEST_F(Zv4Brak, ReflectedShotsHurtEnemiesAndOnlyHitsAreKept)
{
    enum { NONE, HURT, BURST };
    const struct {
        const char *name;
        int on;
        uint8_t reflected, enemy_flags, box, enemy_attr, hp;
        int outcome;
        uint8_t enemy_after, hp_after, shot_after;
    } cases[] = {
        {"hurt", 1, 1, 0x40, 0, 0x80, 5, HURT, 7, 3, 0},
        {"hurt to nothing", 1, 1, 0x40, 0, 0x80, 2, HURT, 0, 0, 0},
        {"burst", 1, 1, 0x00, 0, 0x80, 5, BURST, 0, 5, 3},
        {"box 4 hits too", 1, 1, 0x00, 2, 0x80, 5, BURST, 0, 5, 3},
        {"not a reflected shot", 1, 0, 0x40, 0, 0x80, 5, NONE, 7, 5, 2},
        {"box 1 misses", 1, 1, 0x40, 1, 0x80, 5, NONE, 7, 5, 2},
        {"enemy bit 2", 1, 1, 0x40, 0, 0x84, 5, NONE, 7, 5, 2},
        {"enemy bit 7 clear", 1, 1, 0x40, 0, 0x00, 5, NONE, 7, 5, 2},
        {"rival off", 0, 1, 0x40, 0, 0x80, 5, NONE, 7, 5, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(zv4_brak_set(1, 1, 1), 1);
        std::vector<uint8_t> bytes = zv4_test::section("zv4.brak");
        bytes[10] = c.reflected; // seat 0, slot 1
        ASSERT_EQ(nes_mod_savestate_hook_find_set("zv4.brak")(bytes.data(), (uint32_t)bytes.size()), 1);
        ASSERT_EQ(zv4_brak_set(c.on, 1, 1), 1);
        const uint64_t hits = zv4_brak_seat_record(0)->hits;
        rez_mod_poke(0x0348, 0);
        rez_mod_poke(0x0330, 0x40); // the player, far from the enemy
        for (uint16_t k = 2; k <= 3; k++)
            rez_mod_poke((uint16_t)(0x0300 + k), 0);
        // The shot moves 4 pixels right before the enemy's turn: it then lies on the enemy.
        const struct {
            int slot;
            uint8_t type, x, attr, flags;
        } objects[] = {{1, 2, 0x9C, 0x80, c.box}, {5, 7, 0xA0, c.enemy_attr, c.enemy_flags}};
        for (const auto &o : objects) {
            rez_mod_poke((uint16_t)(0x0300 + o.slot), o.type);
            rez_mod_poke((uint16_t)(0x0330 + o.slot), o.x);
            rez_mod_poke((uint16_t)(0x0348 + o.slot), 0);
            rez_mod_poke((uint16_t)(0x0378 + o.slot), 0xA8);
            rez_mod_poke((uint16_t)(0x0528 + o.slot), o.attr);
            rez_mod_poke((uint16_t)(0x0408 + o.slot), o.flags);
        }
        rez_mod_poke(0x0421, 0x01);
        rez_mod_poke(0x04E5, c.hp);
        rez_mod_poke(0x06FC, 0);
        for (uint16_t a = 0xDC; a <= 0xE3; a++)
            rez_mod_poke(a, 0x88); // the sound ring empty
        rez_set_controller(0, 0);
        zv4_test::frame();
        EXPECT_EQ(zv4_brak_seat_record(0)->hits - hits, c.outcome != NONE ? 1u : 0u);
        EXPECT_EQ(rez_mod_peek(0x0305), c.enemy_after);
        EXPECT_EQ(rez_mod_peek(0x04E5), c.hp_after);
        EXPECT_EQ(rez_mod_peek(0x0301), c.shot_after);
        int noted = 0; // the burst's music request, kept through the sound ring
        for (uint16_t a = 0xDC; a <= 0xE3; a++)
            noted += rez_mod_peek(a) == 0x2B;
        EXPECT_EQ(noted, c.outcome == BURST ? 1 : 0);
        EXPECT_EQ(rez_mod_peek(0x06FC), 0) << "the music note itself stays inside the scope";
        EXPECT_EQ(rez_mod_peek(0x0421), c.outcome == BURST ? (0x01 ^ 3) | 8 : 0x01);
        if (c.outcome == BURST) {
            EXPECT_EQ(rez_mod_peek(0x03C1), 4);
            EXPECT_EQ(rez_mod_peek(0x03F1), 4);
        }
        EXPECT_EQ(zv4_brak_seat_record(0)->reflected[0], c.outcome != NONE ? 0 : c.reflected)
            << "a spent shot is no longer reflected";
        EXPECT_EQ(rez_mod_peek(0x00), 0) << "the collision's inputs stay inside the scope";
    }
}

class Zv4BrakCoop : public zv4_test::Zv4CoopBooted {
protected:
    void TearDown() override
    {
        zv4_brak_set(0, 1, 1);
        zv4_brak_power();
        Zv4CoopBooted::TearDown();
    }
};

// Co-op with seat 1 playing brakka: an enemy bullet 10 pixels in front of him is met in co-op's
// isolated run of his contact; the reflection prepared before that run becomes his shot, his
// record counts the block and the reflection, and neither seat loses health.
TEST_F(Zv4BrakCoop, PartnersShieldReflectsABulletInHisOwnRun)
{
    using zv4_coop::stored;
    ASSERT_EQ(zv4_brak_set(1, 1, 1), 1);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(zv4_coop_character_at(1), 1);
    const struct {
        uint16_t address;
        uint8_t value;
    } seat1[] = {{0x0330, 0xC0}, {0x0348, 0}, {0x30, 1},   {0x32, 0},  {0x0528, 0x40},
                 {0x0390, 0},    {0x0301, 0}, {0x0302, 0}, {0x0303, 0}};
    for (const auto &w : seat1)
        ASSERT_EQ(zv4_coop_write(1, w.address, w.value), 1) << std::hex << w.address;
    const uint8_t health0 = rez_mod_peek(0xB0), health1 = stored(1, 0xB0);
    rez_mod_poke(0x0309, 0x51);
    rez_mod_poke(0x0339, 0xCA);
    rez_mod_poke(0x0351, 0);
    rez_mod_poke(0x0381, stored(1, 0x0378));
    rez_mod_poke(0x0531, 0x80);
    rez_mod_poke(0x0399, 0);
    zv4_test::frame();
    EXPECT_EQ(rez_mod_peek(0x0309), 0) << "the bullet is gone";
    const zv4_brak_seat &guest = *zv4_brak_seat_record(1);
    EXPECT_EQ(guest.blocks, 1u);
    EXPECT_EQ(guest.reflections, 1u);
    EXPECT_EQ(guest.reflected[0], 1);
    EXPECT_EQ(stored(1, 0x0301), 2) << "his reflected shot";
    EXPECT_EQ(stored(1, 0x0559), 0x18);
    EXPECT_EQ(stored(1, 0xB0), health1);
    EXPECT_EQ(rez_mod_peek(0xB0), health0);
    EXPECT_EQ(zv4_brak_seat_record(0)->blocks, 0u);
    EXPECT_EQ(zv4_coop::s_state.failed, 0u);
}

} // namespace
