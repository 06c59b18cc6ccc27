// Co-op through the program: two-pad input scripts on zv4_fixture for the room exits with both
// exit rules and the scroll that carries the partner, the pause menu owned by the seat that
// pressed Start, the death paths (a seat dies and stays dead, a revive, the anchor handed over,
// the last seat's death with the game's retry), the presented widths of the views, a seat's
// withdrawal with Select, the way down into a vertical room and the teleporter, checked through
// the program's own outputs: the controls log read with Python's json, RAM dumps and the
// presentation PNG.
#include <string>
#include <vector>

#include "game/zv4_world.h"
#include "zv4_support.h"

namespace {

using program_test::run_result;
using zv4_test::write_text;

std::string scratch(const std::string &name) { return program_test::scratch_dir("zv4_coop_" + name); }

// Shared Python helpers of the checks: the log's rows by frame and a seat's 16-bit X.
const char *const k_rows = R"(
import json, sys
rows = [json.loads(line) for line in open(sys.argv[1]).read().splitlines()]
at = {r["frame"]: r["coop"] for r in rows}
def x(frame, seat):
    p = at[frame]["players"][seat]
    return p[5] * 256 + p[0]
assert all(r["coop"]["failed"] == 0 for r in rows), next(r for r in rows if r["coop"]["failed"])
)";

int check(const std::string &body, const std::vector<std::string> &args, const std::string &dir, std::string *out)
{
    return zv4_test::python(std::string(k_rows) + body, args, dir, out);
}

// Both seats start on screen 45 of stage 0 (the room's last screen is 46) and walk right.
const std::vector<std::string> k_exit_start = {"--coop", "on", "--zv4-qa-entry", "0,45,0,0,0,0"};

TEST(Zv4CoopProgram, BothRuleHoldsTheFirstSeatUntilTheOtherArrives)
{
    REQUIRE_FIXTURE();
    const std::string dir = scratch("both");
    // Seat 1 stops on screen 46 at frame 340 (X low 72, so that the leash lets seat 0 reach the
    // edge) and walks on at 600.
    write_text(dir + "/in.txt", "60 1: RIGHT\n60 2: RIGHT\n340 2: -\n600 2: RIGHT\n");
    std::vector<std::string> args = {ZV4_ROM, "--frames",           "1000",     "--input", "in.txt", "--coop-wait",
                                     "both",  "--zv4-controls-log", "log.jsonl"};
    args.insert(args.end(), k_exit_start.begin(), k_exit_start.end());
    const run_result r = zv4_test::run_fixture(args, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    std::string out;
    EXPECT_EQ(check(R"(
assert at[300]["wait"][0] == 1
# Seat 0 reaches the edge first and is held: X low 231 at most after each frame's exit test, on
# screen 46, while seat 1 stands at the left of the screen.
held = [f for f in range(450, 600) if x(f, 0) == 46 * 256 + 231]
assert len(held) >= 10, [x(f, 0) for f in range(450, 600, 10)]
assert all(x(f, 0) <= 46 * 256 + 241 for f in range(340, 750)), max(x(f, 0) for f in range(340, 750))
assert x(599, 1) < 46 * 256 + 224, x(599, 1)
# Seat 1 arrives above 223 on the same screen: the exit is taken, the room scroll carries seat 0
# on and seat 1 16 pixels behind it, and both reach screen 47.
cross = next(f for f in range(600, 1000) if x(f, 0) > 46 * 256 + 241)
assert 46 * 256 + 223 < x(cross - 1, 1) < 46 * 256 + 232, x(cross - 1, 1)
assert all(x(f, 1) == x(f, 0) - 16 for f in range(cross, cross + 20)), [(x(f, 0), x(f, 1)) for f in range(cross, cross + 3)]
assert x(999, 0) == 47 * 256 + 16 and x(999, 1) == 47 * 256, (x(999, 0), x(999, 1))
assert at[999]["anchor"] == 0
print("ok", cross)
)",
                    {dir + "/log.jsonl"}, dir, &out),
              0)
        << out;
}

TEST(Zv4CoopProgram, EitherRuleHandsTheAnchorToThePartnerAndTheScrollCarriesTheOther)
{
    REQUIRE_FIXTURE();
    const std::string dir = scratch("either");
    // Seat 0 stops on screen 46 at frame 320; seat 1 walks on to the edge.
    write_text(dir + "/in.txt", "60 1: RIGHT\n60 2: RIGHT\n320 1: -\n");
    std::vector<std::string> args = {ZV4_ROM,     "--frames",    "800", "--input",   "in.txt", "--zv4-controls-log",
                                     "log.jsonl", "--mem-frame", "799", "--mem-out", "ram.txt"};
    args.insert(args.end(), k_exit_start.begin(), k_exit_start.end());
    const run_result r = zv4_test::run_fixture(args, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    std::string out;
    EXPECT_EQ(check(R"(
assert at[300]["wait"][0] == 0
handed = next(f for f in sorted(at) if at[f]["anchor"] == 1)
assert x(handed, 1) >= 46 * 256 + 241, (handed, x(handed, 1))
assert x(handed - 1, 0) < 46 * 256 + 160, x(handed - 1, 0)
# The room scroll carries seat 0 along, 16 pixels behind the new anchor, every frame.
scroll = [f for f in range(handed + 1, 800) if x(f, 1) < 47 * 256 + 16]
assert len(scroll) >= 5 and all(x(f, 0) == x(f, 1) - 16 for f in scroll), [(x(f, 0), x(f, 1)) for f in scroll[:5]]
assert x(799, 1) == 47 * 256 + 16 and x(799, 0) == 47 * 256, (x(799, 0), x(799, 1))
assert at[799]["anchor"] == 1
print("ok", handed)
)",
                    {dir + "/log.jsonl"}, dir, &out),
              0)
        << out;
    const std::vector<int> ram = zv4_test::dump_ram(dir + "/ram.txt");
    EXPECT_EQ(ram[0xF9], 47) << "the camera scrolled onto the next screen";
    EXPECT_EQ(ram[0xFC], 0);
    EXPECT_EQ(ram[0x2D], 0);
}

TEST(Zv4CoopProgram, PauseMenuBelongsToTheSeatThatPressedStart)
{
    REQUIRE_FIXTURE();
    const std::string dir = scratch("pause");
    std::string script = "100 2: START\n102 2: -\n110 2: DOWN\n112 2: -\n";
    for (int i = 0; i < 7; i++) // seat 0 moves its own cursor to entry 7
        script += std::to_string(120 + 4 * i) + " 1: DOWN\n" + std::to_string(122 + 4 * i) + " 1: -\n";
    script += "150 1: A\n152 1: -\n160 1: START\n162 1: -\n170 2: START\n172 2: -\n";
    write_text(dir + "/in.txt", script);
    const run_result r = zv4_test::run_fixture({ZV4_ROM, "--coop", "on", "--coop-view", "split", "--frames", "220",
                                                "--input", "in.txt", "--zv4-controls-log", "log.jsonl"},
                                               dir);
    ASSERT_EQ(r.code, 0) << r.err;
    std::string out;
    // inventory: menu_ready, menu_switched, resident, cursor 0, cursor 1, weapon 0, weapon 1, ...
    EXPECT_EQ(check(R"(
assert at[99]["menu"] == 0
opened = at[101]
assert opened["menu"] == 1 and opened["pauser"] == 1 and opened["inventory"][2] == 1, opened
# Seat 1's pad drives the game's menu: its own cursor moves.
assert at[111]["inventory"][3:5] == [0, 1], at[111]["inventory"]
# Seat 0 moves its own cursor through the game's cursor routine, one entry a press.
cursors = [at[f]["inventory"][3] for f in range(119, 150)]
assert cursors[0] == 0 and cursors[-1] == 7 and sorted(cursors) == cursors, cursors
assert all(at[f]["inventory"][4] == 1 for f in range(111, 170))
# A on entry 7 shows seat 0's inventory in the menu.
assert at[151]["inventory"][1] == 1 and at[151]["inventory"][2] == 0, at[151]["inventory"]
# Seat 0's Start does not close seat 1's menu; seat 1's does.
assert all(at[f]["menu"] == 1 for f in range(101, 171)), [f for f in range(101, 171) if not at[f]["menu"]]
assert at[175]["menu"] == 0 and at[175]["inventory"][2] == 0, at[175]
print("ok")
)",
                    {dir + "/log.jsonl"}, dir, &out),
              0)
        << out;
}

// Death paths on the booted fixture's stage: the arrival spot next to the anchor is found with
// the terrain decoder first, then placed through the script.
class Zv4CoopDeathProgram : public zv4_test::Zv4Booted {};

TEST_F(Zv4CoopDeathProgram, DeathsReviveHandoverAndTheLastSeatsRetry)
{
    REQUIRE_FIXTURE();
    int ax = -1, ay = -1;
    for (int y = 32; y <= 200 && ax < 0; y++)
        for (int x = 40; x <= 200 && ax < 0; x++) {
            const int cx = x + 24;
            if (zv4_world_class(cx - 7, y - 12) == 0 && zv4_world_class(cx + 7, y - 12) == 0 &&
                zv4_world_class(cx, y) == 0 && zv4_world_class(cx - 6, y + 12) == 16 &&
                zv4_world_class(cx + 6, y + 12) == 16) {
                ax = x;
                ay = y;
            }
        }
    ASSERT_GE(ax, 0) << "the fixture's ground holds no arrival spot";
    const std::string dir = scratch("deaths");
    char spot[96];
    std::snprintf(spot, sizeof spot, "250 POKE 1F 01\n250 POKE 330 %02X\n250 POKE 378 %02X\n", ax, ay);
    // Seat 1 dies at 100 (QA poke); $1F grows at 250 with seat 0 next to a spot; seat 0, the
    // anchor, dies at 400; seat 1, the last one, at 600. Distinct weapon-3 energies per seat.
    write_text(dir + "/in.txt", std::string(spot) + "400 POKE B0 00\n");
    const std::vector<std::string> common = {ZV4_ROM,      "--coop",          "on",         "--input",
                                             "in.txt",     "--frames",        "800",        "--zv4-coop-poke",
                                             "50:0:B3:95", "--zv4-coop-poke", "50:1:B3:8A", "--zv4-coop-poke",
                                             "100:1:B0:0", "--zv4-coop-poke", "600:1:B0:0"};
    std::vector<std::string> first = common, second = common;
    first.insert(first.end(), {"--zv4-controls-log", "log.jsonl", "--mem-frame", "550", "--mem-out", "m550.txt"});
    second.insert(second.end(), {"--mem-frame", "780", "--mem-out", "m780.txt"});
    run_result r = zv4_test::run_fixture(first, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    r = zv4_test::run_fixture(second, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    std::string out;
    EXPECT_EQ(check(R"(
ay = int(sys.argv[2])
# Seat 1 dies and stays dead; seat 0 keeps the anchor and plays on.
assert at[102]["dead"] == [0, 1] and at[102]["anchor"] == 0, at[102]
gone = next(f for f in sorted(at) if at[f]["dead"] == [0, 2])
assert 150 < gone < 250, gone
# $1F grows: seat 1 comes back beside the anchor with health 28 and weapon 0, beams in, lands.
back = at[251]
assert back["dead"] == [0, 0] and back["transport"][0] == 2 and back["transport"][2] == 3, back
landed = next(f for f in range(251, 400) if at[f]["rejoins"][1] == 1)
assert at[landed]["transport"][0] == 0 and at[landed]["players"][1][2] == 28, at[landed]
assert at[landed]["players"][1][1] == ay and at[landed]["inventory"][6] == 0, at[landed]
# The anchor dies while seat 1 plays: seat 1 takes the anchor at once.
assert at[401]["anchor"] == 1 and at[401]["dead"] == [1, 0], at[401]
assert next(f for f in sorted(at) if f > 401 and at[f]["dead"] == [2, 0]) < 500
# The last seat dies: the game's own death and retry, then both start again with full health.
retry = next(f for f in sorted(at) if f > 600 and at[f]["retry"] == 1)
again = next(f for f in sorted(at) if f > retry and at[f]["ready"] == 1)
assert retry < 620 and again < 700, (retry, again)
c = at[again]
assert c["dead"] == [0, 0] and c["anchor"] == 0 and c["retry"] == 0, c
assert c["inventory"][7:9] == [28, 28] and [p[2] for p in c["players"]] == [28, 28], c
print("ok", gone, landed, retry, again)
)",
                    {dir + "/log.jsonl", std::to_string(ay)}, dir, &out),
              0)
        << out;
    const std::vector<int> before = zv4_test::dump_ram(dir + "/m550.txt");
    const std::vector<int> after = zv4_test::dump_ram(dir + "/m780.txt");
    EXPECT_EQ(before[0x06FC], 0) << "no jingle while the other seat played";
    EXPECT_EQ(after[0x06FC], 0xF0) << "the last seat's death plays the game's jingle";
    EXPECT_EQ(after[0xB3], 0x95) << "seat 0 starts again with its own weapon-3 energy";
    EXPECT_EQ(after[0x30], 0);
}

// The presented width of each view, from the presentation PNG's header: split 512, one player's
// view 256, the shared view the width mode's own (stock here), and nothing without co-op.
TEST(Zv4CoopProgram, ViewsGiveTheirPresentedWidths)
{
    REQUIRE_FIXTURE();
    const std::string dir = scratch("widths");
    const struct {
        const char *coop, *view;
        int width;
    } cases[] = {{"on", "split", 512},
                 {"on", "player1", 256},
                 {"on", "player2", 256},
                 {"on", "shared", 256},
                 {"off", "split", 256}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.coop) + " " + c.view);
        const std::string png = std::string("w_") + c.coop + "_" + c.view + ".png";
        const run_result r = zv4_test::run_fixture(
            {ZV4_ROM, "--coop", c.coop, "--coop-view", c.view, "--frames", "40", "--present-out", png}, dir);
        ASSERT_EQ(r.code, 0) << r.err;
        std::string out;
        EXPECT_EQ(zv4_test::python(R"(
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n"
size, kind = struct.unpack(">I4s", data[8:16])
assert kind == b"IHDR" and zlib.crc32(data[12:16 + size]) == struct.unpack(">I", data[16 + size:20 + size])[0]
width, height = struct.unpack(">II", data[16:24])
assert (width, height) == (int(sys.argv[2]), 240), (width, height)
print("ok")
)",
                                   {dir + "/" + png, std::to_string(c.width)}, dir, &out),
                  0)
            << out;
    }
}

// Select held 90 frames withdraws the seat (seat 1 the partner, seat 0 the anchor, which hands
// the anchor over): it leaves upward in its own step and, once the game set its withdrawal flag
// ($0390) above the screen, is away.
TEST(Zv4CoopProgram, ASeatWithdrawnWithSelectLeavesAndIsAway)
{
    REQUIRE_FIXTURE();
    const struct {
        const char *name;
        int seat;
    } cases[] = {{"partner", 1}, {"anchor", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = scratch(std::string("withdraw_") + c.name);
        const std::string pad = std::to_string(c.seat + 1);
        write_text(dir + "/in.txt", "60 " + pad + ": SELECT\n200 " + pad + ": -\n");
        const run_result r = zv4_test::run_fixture(
            {ZV4_ROM, "--frames", "260", "--input", "in.txt", "--coop", "on", "--zv4-controls-log", "log.jsonl"}, dir);
        ASSERT_EQ(r.code, 0) << r.err;
        std::string out;
        EXPECT_EQ(check(R"(
seat = int(sys.argv[2])
state = lambda f: at[f]["transport"][1 + seat]
# 89 frames of Select do nothing; the 90th withdraws the seat (its transport bit, state 8).
assert at[148]["withdrawals"][seat] == 0 and state(148) == 0, at[148]
first = next(f for f in sorted(at) if at[f]["withdrawals"][seat] == 1)
assert 148 <= first <= 152, first
assert at[first]["transport"][0] == 1 << seat and state(first) == 1, at[first]
assert at[first]["players"][seat][4] == 8, at[first]["players"][seat]
assert at[first]["anchor"] == 1 - seat, at[first]   # the seat that stays has the anchor
# It rises in its own step and turns away once above the screen.
ys = [at[f]["players"][seat][1] for f in range(first, first + 40)]
assert all(b < a for a, b in zip(ys, ys[1:])), ys
away = next(f for f in sorted(at) if f > first and state(f) == 2)
assert away - first < 60, (first, away)
assert all(state(f) == 2 and at[f]["transport"][0] == 1 << seat for f in range(away, 261)), at[260]
assert at[260]["withdrawals"][seat] == 1 and at[260]["rejoins"][seat] == 0, at[260]
print("ok")
)",
                        {dir + "/log.jsonl", std::to_string(c.seat)}, dir, &out),
                  0)
            << out;
    }
}

// Stage 5's first room (room 1, two screens) has a hole in its floor over its way down, which
// the screen list at $B540 names (its link byte gives only a way up). With the both-rule the
// first seat to fall to the exit is parked until the other arrives; then the game takes both
// into room 2, a vertical room, where they land on its floor.
TEST(Zv4CoopProgram, BothSeatsTakeTheWayDownIntoAVerticalRoom)
{
    REQUIRE_FIXTURE();
    const std::string dir = scratch("way_down");
    write_text(dir + "/in.txt", "40 2: RIGHT\n110 2: -\n200 1: RIGHT\n250 1: -\n");
    const run_result r = zv4_test::run_fixture(
        {ZV4_ROM, "--frames", "560", "--input", "in.txt", "--coop", "on", "--coop-wait", "both", "--zv4-qa-entry",
         "5,0,0,0,0,0", "--zv4-controls-log", "log.jsonl", "--mem-frame", "559", "--mem-out", "mem.txt"},
        dir);
    ASSERT_EQ(r.code, 0) << r.err;
    std::string out;
    EXPECT_EQ(check(R"(
ram = {}
for line in open(sys.argv[2]):
    if line.startswith("ram "):
        base = int(line[4:8], 16)
        for i, v in enumerate(line.split(":", 1)[1].split()):
            ram[base + i] = int(v, 16)
y = lambda f, s: at[f]["players"][s][1]
# Seat 1 falls through the hole first and is parked at the exit (its wait bit, away).
parked = next(f for f in sorted(at) if at[f]["wait"][1] == 2)
assert y(parked, 1) >= 232 and at[parked]["transport"][2] == 2, at[parked]
assert all(at[f]["wait"][1] == 2 and y(f, 0) == 176 for f in range(parked, 200)), at[199]
# Seat 0 arrives on the same screen: both are released and the game's way down carries both.
released = next(f for f in sorted(at) if f > parked and at[f]["wait"][1] == 0)
assert y(released, 0) >= 232 and at[released]["transport"][1:3] == [0, 0], at[released]
assert at[released + 20]["players"][0][:2] == at[released + 20]["players"][1][:2], at[released + 20]
assert y(released + 20, 0) < 232, at[released + 20]
# In the vertical room both land on the floor, alive, on stage 5.
assert [p[1] for p in at[559]["players"]] == [176, 176], at[559]
assert at[559]["dead"] == [0, 0] and at[559]["transport"][:3] == [0, 0, 0], at[559]
assert ram[0x22] == 5 and ram[0x2B] == 0x42, (ram[0x22], ram[0x2B])
print("ok")
)",
                    {dir + "/log.jsonl", dir + "/mem.txt"}, dir, &out),
              0)
        << out;
}

// Stage 14's teleporter (type $B3, slot 5) aims at the nearer seat: seat 1 walks onto it, the
// target swap hands seat 1 the anchor, seat 0 follows it through the warp, and both stand on the
// next page when the beam ends.
TEST(Zv4CoopProgram, TheTeleporterTakesTheNearerSeatAndThePartnerFollows)
{
    REQUIRE_FIXTURE();
    const std::string dir = scratch("teleporter");
    write_text(dir + "/in.txt", "40 2: RIGHT\n184 2: -\n");
    const run_result r = zv4_test::run_fixture({ZV4_ROM, "--frames", "260", "--input", "in.txt", "--coop", "on",
                                                "--zv4-qa-entry", "14,0,0,0,0,0", "--zv4-controls-log", "log.jsonl"},
                                               dir);
    ASSERT_EQ(r.code, 0) << r.err;
    std::string out;
    EXPECT_EQ(check(R"(
state = lambda f, s: at[f]["players"][s][4]
taken = next(f for f in sorted(at) if at[f]["anchor"] == 1)
assert all(at[f]["anchor"] == 0 for f in sorted(at) if f < taken)
assert state(taken, 1) == 15 and state(taken, 0) == 15, at[taken]
assert abs(x(taken, 1) - 0xC0) <= 8 and x(taken, 0) == x(taken, 1) - 16, (x(taken, 0), x(taken, 1))
done = next(f for f in sorted(at) if f > taken and state(f, 1) == 0)
assert done - taken <= 22, (taken, done)
assert (x(done, 1), x(done, 0)) == (0x140, 0x130), (x(done, 1), x(done, 0))
assert all(at[f]["anchor"] == 1 and state(f, 0) == 0 for f in range(done, 261)), at[260]
assert (x(260, 1), x(260, 0)) == (0x140, 0x130), (x(260, 1), x(260, 0))
print("ok")
)",
                    {dir + "/log.jsonl"}, dir, &out),
              0)
        << out;
}

} // namespace
