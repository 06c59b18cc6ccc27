// The playable rival character: the Select swap through the program (32 frames, the character
// flips at the end of the 16th, $05B8 and $3C come back; never with co-op; a pending weapon
// request dropped when the swap takes the hook), switching off mid-swap, and the "zv4.brak"
// section's rules.
#include <cstring>
#include <string>
#include <vector>

#include "game/zv4_brak.h"
#include "game/zv4_coop.h"
#include "zv4_support.h"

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
    uint8_t hash[32], again[32];
    ASSERT_EQ(zv4_brak_source_hash(hash), 1);
    ASSERT_EQ(zv4_brak_source_hash(again), 1);
    EXPECT_EQ(std::memcmp(hash, again, 32), 0);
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
        {"long", [&] { std::vector<uint8_t> b = good; b.push_back(0); return b; }(), false},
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

} // namespace
