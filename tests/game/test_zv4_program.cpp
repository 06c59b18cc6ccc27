// Scenario runs of zv4_fixture (the host program with the game mods and the fixture image):
// refused options, the QA entry, the controls log with weapon cycling and slowdown reduction,
// and the world audit over scrolling runs, read back with Python's json and csv.
#include <string>
#include <vector>

#include "zv4_support.h"

namespace {

using program_test::run_result;
using zv4_test::dump_ram;
using zv4_test::write_text;

// Runs the fixture program with different options and judges it by its exit code, its printed text
// and the files it leaves: RAM dumps, JSON lines, CSV, hashes, states, sound and pictures.
// Programs and check scripts are given the same scratch directory, so short relative file names
// work in both. The Python checks are strings in this file; a failed assert gives a nonzero exit,
// and the script's output is then shown with the failure. Exit codes are asserted before output
// files are read, since a run that failed may not have written them.
std::string scratch(const std::string &name) { return program_test::scratch_dir("zv4_" + name); }

TEST(Zv4Program, RefusedOptionEndsTheStart)
{
    REQUIRE_FIXTURE();
    const std::string dir = scratch("refused");
    // Each value is close to something plausible: a capital letter in "On", a stray x after the
    // sixth number, "p1" in place of "player1", and a directory where a log file is wanted.
    const struct {
        const char *name, *value;
    } cases[] = {
        {"--wide", "On"}, {"--zv4-qa-entry", "1,2,3,4,5,6x"}, {"--coop-view", "p1"}, {"--zv4-controls-log", "."}};
    for (const auto &c : cases) {
        const run_result r = zv4_test::run_fixture({ZV4_ROM, "--frames", "3", c.name, c.value}, dir);
        EXPECT_EQ(r.code, 2) << c.name;
        // The newline is part of the searched text, so the message must end right after the value;
        // "1,2,3,4,5,6x" has to be reported whole, with its x.
        EXPECT_NE(r.err.find(std::string(c.name) + ": invalid value " + c.value + "\n"), std::string::npos) << r.err;
    }
}

TEST(Zv4Program, QaEntryLandsOnceBeforeTheStageEntry)
{
    REQUIRE_FIXTURE();
    const std::string dir = scratch("qa_entry");
    // The game restarts at stage 1 on frame 100: its own stage entry then runs without the pokes.
    write_text(dir + "/in.txt", "100 POKE 7C 02\n");
    const std::vector<std::string> common = {ZV4_ROM, "--zv4-qa-entry", "3,47,15,127,15,2", "--input", "in.txt"};
    std::vector<std::string> first = common, later = common;
    // The two dumps lie on either side of the poke at frame 100: frame 90 shows the entry as it
    // landed, frame 200 the restarted stage. Each run goes one frame past its dump.
    first.insert(first.end(), {"--frames", "91", "--mem-frame", "90", "--mem-out", "entry.txt"});
    later.insert(later.end(), {"--frames", "201", "--mem-frame", "200", "--mem-out", "later.txt"});
    run_result r = zv4_test::run_fixture(first, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<int> ram = dump_ram(dir + "/entry.txt");
    // The entry "3,47,15,127,15,2" can be followed into RAM: 3 is expected in $22, 47 in $2A, $F9,
    // $0348 and $45, 15 in $46 and $48, 127 in $47, and 2 in $1F.
    const struct {
        uint16_t address;
        int value;
    } expected[] = {{0x22, 3},  {0xF6, 0x23}, {0x2A, 47}, {0xF9, 47}, {0x0348, 47}, {0x45, 47},
                    {0x46, 15}, {0x47, 127},  {0x48, 15}, {0x1F, 2},  {0xFF, 0x89}}; // the stage entry set the picture
                                                                                     // for page 47: it ran after
    for (const auto &e : expected)
        EXPECT_EQ(ram[e.address], e.value) << std::hex << e.address;
    r = zv4_test::run_fixture(later, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<int> after = dump_ram(dir + "/later.txt");
    // These four bytes held 3, 47, 15 and 2 in the first dump. If the entry landed again at the
    // restart they would hold those values here too, so each one tells the two cases apart.
    EXPECT_EQ(after[0x22], 1);
    EXPECT_EQ(after[0xF9], 0);
    EXPECT_EQ(after[0x46], 0);
    EXPECT_EQ(after[0x1F], 0);
}

TEST(Zv4Program, ControlsLogParsesAndFollowsWeaponCycling)
{
    REQUIRE_FIXTURE();
    const std::string dir = scratch("controls_log");
    // Weapons 2 and 5 acquired; R twice, L once, L+R once, each pressed after the stage entry.
    write_text(dir + "/in.txt", "5 POKE B2 9C\n5 POKE B5 9C\n"
                                "60 X1: R\n62 X1: -\n70 X1: R\n72 X1: -\n80 X1: L\n82 X1: -\n90 X1: L+R\n92 X1: -\n");
    const run_result r = zv4_test::run_fixture({ZV4_ROM, "--frames", "100", "--input", "in.txt", "--weapon-cycle", "on",
                                                "--slowdown-reduction", "on", "--zv4-controls-log", "log.jsonl"},
                                               dir);
    ASSERT_EQ(r.code, 0) << r.err;
    // From weapon 0 the presses give R to 2, R to 5, L back to 2, and L+R no change, hence [0, 2,
    // 5, 2] and 3 changes. The list starts at row 50, before the first press at frame 60, so
    // earlier weapon values do not enter it. A row with held equal to 3 must exist, which keeps
    // the L+R step from passing merely because it was never seen. With 100 frames run, 99 lines
    // are enough.
    const std::string script = R"(
import json, sys
lines = open(sys.argv[1]).read().splitlines()
assert len(lines) >= 99, len(lines)
rows = [json.loads(line) for line in lines]
for row in rows:
    assert row["timing"] == {"extra_lines": 262}, row["timing"]
    for key in ("frame", "weapon", "held", "changes", "hp", "state", "stage", "charge", "brak", "wide", "coop"):
        assert key in row, key
weapons = []
for row in rows[50:]:
    if not weapons or weapons[-1] != row["weapon"]:
        weapons.append(row["weapon"])
assert weapons == [0, 2, 5, 2], weapons
assert rows[-1]["changes"] == 3, rows[-1]["changes"]
assert any(row["held"] == 3 for row in rows)
print("ok")
)";
    std::string out;
    EXPECT_EQ(zv4_test::python(script, {dir + "/log.jsonl"}, dir, &out), 0) << out;
}

// Checks an audit CSV: exact header, every line compared > 0; where mismatches are allowed, only
// native edge attribute pixels. argv: file, mode ("clean" or "poked"), minimum camera span.
const char *const k_audit_check = R"(
import csv, sys
path, mode, span = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(path, newline="") as f:
    rows = list(csv.reader(f))
assert rows[0] == ["frame", "stage", "camera", "compared", "mismatched", "native_edge_attribute_pixels"], rows[0]
data = [[int(v) for v in row] for row in rows[1:]]
assert len(data) > 100, len(data)
assert all(r[3] > 0 for r in data)
cameras = [r[2] for r in data]
assert max(cameras) - min(cameras) >= span, (min(cameras), max(cameras))
late = [r for r in data if r[4] > 0]
if mode == "clean":
    assert all(r[4] == r[5] for r in late), [r for r in late if r[4] != r[5]][:3]
    assert late, "no late attribute column was seen"
    print("late frames", len(late))
else:
    assert any(r[4] > r[5] for r in late), "the poke gave no mismatch"
)";

// One audit run. The frame count is text because it goes to the command line as it stands; the
// span is a number and is converted for the script.
struct audit_case {
    const char *name;
    const char *qa_entry; // start position, or null
    const char *frames;
    int span; // camera pixels the run must cover
};

TEST(Zv4Program, WorldAuditAcrossScreensAndSpecialRules)
{
    REQUIRE_FIXTURE();
    // Spans are whole screens of 256 pixels: 512 is two screens and 1280 is five. The script takes
    // the largest camera value minus the smallest, so a run that stops scrolling early fails even
    // if its pictures match.
    const audit_case cases[] = {
        {"stage0", nullptr, "700", 512},                // screens 0-2, the split line, late attributes
        {"stage2", "2,0,0,0,0,0", "700", 512},          // per-screen palette of class $70
        {"stage3_lists", "3,11,0,0,0,0", "1500", 1280}, // screens 12-16 with $F0 = 4
        {"stage4", "4,0,0,0,0,0", "700", 512},          // removed blocks
    };
    for (const audit_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = scratch(std::string("audit_") + c.name);
        // RIGHT is never released, so the player keeps walking for the rest of the run.
        write_text(dir + "/in.txt", "10 RIGHT\n");
        std::vector<std::string> args = {ZV4_ROM, "--frames", c.frames, "--input", "in.txt", "--world-audit", "a.csv"};
        // A null entry leaves the option out altogether, so stage0 begins the way the game itself
        // does and not through an all-zero entry.
        if (c.qa_entry)
            args.insert(args.end(), {"--zv4-qa-entry", c.qa_entry});
        const run_result r = zv4_test::run_fixture(args, dir);
        ASSERT_EQ(r.code, 0) << r.err;
        std::string out;
        // In "clean" mode a row may have mismatches only if all of them are edge attribute pixels,
        // and at least one such row must exist. A run that never meets a late column therefore
        // fails as well.
        EXPECT_EQ(zv4_test::python(k_audit_check, {dir + "/a.csv", "clean", std::to_string(c.span)}, dir, &out), 0)
            << out;
    }
}

TEST(Zv4Program, WorldAuditReportsAPokeTheGameDoesNotRedraw)
{
    REQUIRE_FIXTURE();
    const std::string dir = scratch("audit_poke");
    // Stage 2: screen 0's class-$70 metatiles switch to palette 1 in RAM, but nothing is redrawn.
    write_text(dir + "/in.txt", "10 RIGHT\n200 POKE 670 01\n");
    const run_result r = zv4_test::run_fixture(
        {ZV4_ROM, "--frames", "400", "--input", "in.txt", "--world-audit", "a.csv", "--zv4-qa-entry", "2,0,0,0,0,0"},
        dir);
    ASSERT_EQ(r.code, 0) << r.err;
    std::string out;
    // In "poked" mode one row with more mismatches than edge attribute pixels is enough. The span
    // is only 100 because the run is shorter and the camera needs only to have moved.
    EXPECT_EQ(zv4_test::python(k_audit_check, {dir + "/a.csv", "poked", "100"}, dir, &out), 0) << out;
    size_t lines = 0;
    // The search resumes one character after each hit, so every occurrence is counted. The
    // expected 12 is exact: a missing report and an extra one both fail.
    for (size_t at = r.err.find("world mismatch "); at != std::string::npos; at = r.err.find("world mismatch ", at + 1))
        lines++;
    EXPECT_EQ(lines, 12u) << r.err;
}

// Co-op through the program: two pads for 600 frames, read back from the controls log with
// Python's json; a state saved at frame 300 continues with the same hash and log lines; the
// interpreter gives the translated run's hash lines; a QA poke lands in seat 1 at its frame.
const char *const k_coop_check = R"(
import json, sys
rows = [json.loads(line) for line in open(sys.argv[1]).read().splitlines()]
assert len(rows) >= 599, len(rows)
first = next(i for i, r in enumerate(rows) if r["coop"]["ready"] == 1)
assert rows[first]["frame"] < 80, rows[first]["frame"]
for a, b in zip(rows[first:], rows[first + 1:]):
    ca, cb = a["coop"], b["coop"]
    assert cb["ready"] == 1 and cb["failed"] == 0, b
    assert cb["updates"][0] == ca["updates"][0] + 1 and cb["updates"][1] == ca["updates"][1] + 1, (a, b)
def x(frame, seat):
    r = next(r for r in rows if r["frame"] == frame)
    p = r["coop"]["players"][seat]
    return p[5] * 256 + p[0]
# Pad 2 walks seat 1 only (frames 150-250), pad 1 seat 0 only (320-350).
assert x(250, 1) - x(150, 1) >= 95 and x(250, 0) == x(150, 0), (x(150, 1), x(250, 1), x(150, 0), x(250, 0))
assert x(350, 0) - x(320, 0) >= 25 and x(350, 1) == x(320, 1), (x(320, 0), x(350, 0), x(320, 1), x(350, 1))
world = [r["coop"]["world"] for r in rows[first:]]
assert world[-1] > world[0], world[:3]
print("ok")
)";

TEST(Zv4Program, CoopPlaysTwoPadsAndContinuesFromAState)
{
    REQUIRE_FIXTURE();
    const std::string dir = scratch("coop");
    // An enemy appears at frame 260 between seat 0 (X $40) and seat 1 (X about $94), nearer seat 1.
    write_text(dir + "/in.txt", "150 2: RIGHT\n250 2: -\n260 POKE 305 07\n260 POKE 335 70\n260 POKE 37D B0\n"
                                "320 1: RIGHT\n350 1: -\n400 2: LEFT\n420 2: -\n");
    const std::vector<std::string> common = {ZV4_ROM, "--coop", "on", "--input", "in.txt", "--frames", "600"};
    std::vector<std::string> whole = common, later = common, interp = common;
    // This run must come first: it writes s.state, which the second run loads, and a.hash and
    // a.jsonl, which the other runs are compared with.
    whole.insert(whole.end(), {"--zv4-controls-log", "a.jsonl", "--hash-out", "a.hash", "--save-state", "300:s.state",
                               "--mem-frame", "266", "--mem-out", "enemy.txt"});
    later.insert(later.end(), {"--zv4-controls-log", "b.jsonl", "--hash-out", "b.hash", "--load-state", "s.state"});
    interp.insert(interp.end(), {"--hash-out", "c.hash", "--interp-only"});
    run_result r = zv4_test::run_fixture(whole, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    std::string out;
    // The script wants both seats' update counters to rise by exactly 1 from row to row once co-op
    // is ready, so a skipped or doubled update fails. Positions are page * 256 + low byte: 100
    // frames of walking must give at least 95 pixels and 30 frames at least 25, while the other
    // seat may not move at all.
    EXPECT_EQ(zv4_test::python(k_coop_check, {dir + "/a.jsonl"}, dir, &out), 0) << out;
    const std::vector<int> enemy = dump_ram(dir + "/enemy.txt");
    // The type is checked first, since the facing byte at $04B5 means something only while the
    // enemy still occupies slot 5.
    EXPECT_EQ(enemy[0x0305], 7);
    EXPECT_EQ(enemy[0x04B5], 1) << "the enemy faces seat 1, the nearer";
    r = zv4_test::run_fixture(later, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    r = zv4_test::run_fixture(interp, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    // The resumed run covers only the later frames, so the first run's hash lines are cut to the
    // frame numbers found in b.hash before comparing. The bounds on those numbers, 301 and 599,
    // and the minimum of 290 log rows stop a nearly empty file from passing. The controls log is
    // aligned by the resumed log's first frame in the same way. The interpreter's hashes need no
    // cutting and must equal the whole file.
    const std::string same = R"(
import json, sys
a, b = open(sys.argv[1]).read().splitlines(), open(sys.argv[2]).read().splitlines()
key = lambda line: int(line.split()[0])
frames = {key(l) for l in b}
tail_a = [l for l in a if key(l) in frames]
assert min(frames) <= 301 and max(frames) >= 599 and tail_a == b, next(((x, y) for x, y in zip(tail_a, b) if x != y), sorted(frames)[:3])
la = [json.loads(l) for l in open(sys.argv[3]).read().splitlines()]
lb = [json.loads(l) for l in open(sys.argv[4]).read().splitlines()]
la = [r for r in la if r["frame"] >= lb[0]["frame"]][:len(lb)]
assert len(lb) >= 290 and la == lb, next(((x, y) for x, y in zip(la, lb) if x != y), len(lb))
c = open(sys.argv[5]).read().splitlines()
assert c == a, next(((x, y) for x, y in zip(a, c) if x != y), (len(a), len(c)))
print("ok")
)";
    EXPECT_EQ(zv4_test::python(same,
                               {dir + "/a.hash", dir + "/b.hash", dir + "/a.jsonl", dir + "/b.jsonl", dir + "/c.hash"},
                               dir, &out),
              0)
        << out;
}

TEST(Zv4Program, CoopQaPokeShowsSeatOnesStateAtItsFrame)
{
    REQUIRE_FIXTURE();
    const std::string dir = scratch("coop_poke");
    const run_result r = zv4_test::run_fixture({ZV4_ROM, "--coop", "on", "--frames", "200", "--zv4-coop-poke",
                                                "120:1:30:7", "--zv4-controls-log", "log.jsonl"},
                                               dir);
    ASSERT_EQ(r.code, 0) << r.err;
    // Row 120 must not hold 7 yet and row 121 must, which pins the poke to one frame; the later
    // rows must keep the value. The row's own state field may never be 7, so a poke that reached
    // the wrong seat is caught.
    const std::string script = R"(
import json, sys
rows = [json.loads(line) for line in open(sys.argv[1]).read().splitlines()]
# The row lands in the frame run while the frame counter reads 120; the log line written at that
# frame's end carries the advanced counter, 121.
states = {r["frame"]: r["coop"]["players"][1][4] for r in rows}
assert states[121] == 7 and states[120] != 7, (states[120], states[121])
assert all(s == 7 for f, s in states.items() if f >= 121)
assert all(r["state"] != 7 for r in rows), "the anchor's state changed"
print("ok")
)";
    std::string out;
    EXPECT_EQ(zv4_test::python(script, {dir + "/log.jsonl"}, dir, &out), 0) << out;
}

// The played path (no per-frame hashes, so native intervals run across frames) gives the same
// sound, the same pictures every 300 frames and the same final state image translated and
// interpreted; the translated run really ran native intervals.
TEST(Zv4Program, PlayedPathIsTheSameTranslatedAndInterpreted)
{
    REQUIRE_FIXTURE();
    const std::string dir = scratch("played");
    write_text(dir + "/in.txt", "60 1: RIGHT\n200 1: A RIGHT\n204 1: RIGHT\n420 1: B\n424 1: LEFT\n700 1: -\n");
    const std::vector<std::string> common = {ZV4_ROM, "--input", "in.txt", "--frames", "900"};
    // The two runs differ only in their output names and in --interp-only. Adding --hash-out to
    // either would take it off the played path that is being tested.
    std::vector<std::string> native = common, interp = common;
    native.insert(native.end(), {"--wav-out", "t.wav", "--screenshot", "t.png", "--shot-every", "300", "--save-state",
                                 "899:t.state"});
    interp.insert(interp.end(), {"--wav-out", "i.wav", "--screenshot", "i.png", "--shot-every", "300", "--save-state",
                                 "899:i.state", "--interp-only"});
    run_result r = zv4_test::run_fixture(native, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    // The text is copied because r is overwritten by the interpreted run, and the script needs the
    // translated run's counters.
    const std::string summary = r.out;
    r = zv4_test::run_fixture(interp, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    // The delimiter PY is needed because the regular expressions contain a closing parenthesis
    // followed by a quote, which would end a plain raw string. Both cycle counters must be above
    // zero, or the comparison could be the interpreter against itself. The sound has 2 bytes a
    // sample and must exceed 14 seconds, a little under the 15 that 900 frames last at 60 a
    // second. Pictures are compared for frames 0, 300 and 600 and for the final one, which has no
    // number in its name.
    const std::string same = R"PY(
import hashlib, re, sys, wave
summary = sys.argv[1]
m = re.search(r"native_intervals: cycles=(\d+)", summary)
assert m and int(m.group(1)) > 0, summary
m = re.search(r"native_cycles=(\d+)", summary)
assert m and int(m.group(1)) > 0, summary
def frames(path):
    w = wave.open(path, "rb")
    assert w.getnchannels() == 1 and w.getsampwidth() == 2, path
    return w.getframerate(), w.readframes(w.getnframes())
rate_t, t = frames("t.wav")
rate_i, i = frames("i.wav")
assert rate_t == rate_i and len(t) > 2 * rate_t * 14, (rate_t, len(t))
assert t == i, next(k for k in range(min(len(t), len(i))) if t[k] != i[k])
names = ["_%05d.png" % f for f in (0, 300, 600)] + [".png"]
for n in names:
    a, b = open("t" + n, "rb").read(), open("i" + n, "rb").read()
    assert a[:8] == b"\x89PNG\r\n\x1a\n", n
    assert a == b, "picture " + n + " differs"
a, b = open("t.state", "rb").read(), open("i.state", "rb").read()
assert len(a) > 100000 and a == b, (len(a), len(b), hashlib.sha256(a).hexdigest(), hashlib.sha256(b).hexdigest())
print("ok")
)PY";
    std::string out;
    // The summary goes in as the argument itself, not as a file path; the other inputs are opened
    // by name in the scratch directory.
    EXPECT_EQ(zv4_test::python(same, {summary}, dir, &out), 0) << out;
}

} // namespace
