// Scenario runs of zv4_fixture (the host program with the game mods and the fixture image):
// refused options, the QA entry, the controls log with weapon cycling and slowdown reduction,
// and the world audit over scrolling runs, read back with Python's json and csv.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zv4_support.h"

namespace {

using program_test::run_result;

std::string scratch(const std::string &name) { return program_test::scratch_dir("zv4_" + name); }

void write_text(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

// The RAM bytes of a --mem-out dump ("ram XXXX: .." rows of 32 bytes).
std::vector<int> dump_ram(const std::string &path)
{
    std::vector<int> ram(2048, -1);
    std::istringstream in(program_test::read_text(path));
    std::string line;
    while (std::getline(in, line)) {
        unsigned base = 0;
        if (std::sscanf(line.c_str(), "ram %x:", &base) != 1 || base >= 2048)
            continue;
        std::istringstream bytes(line.substr(line.find(':') + 1));
        unsigned value = 0;
        for (unsigned i = 0; i < 32 && (bytes >> std::hex >> value); i++)
            ram[base + i] = (int)value;
    }
    return ram;
}

#define REQUIRE_FIXTURE()                                                                          \
    do {                                                                                           \
        if (!program_test::exists(ZV4_FIXTURE) || !program_test::exists(ZV4_ROM))                  \
            GTEST_SKIP() << "zv4_fixture or the fixture cartridge was not built";                  \
    } while (0)

TEST(Zv4Program, RefusedOptionEndsTheStart)
{
    REQUIRE_FIXTURE();
    const std::string dir = scratch("refused");
    const struct {
        const char *name, *value;
    } cases[] = {{"--wide", "On"}, {"--zv4-qa-entry", "1,2,3,4,5,6x"}, {"--coop-view", "p1"},
                 {"--zv4-controls-log", "."}};
    for (const auto &c : cases) {
        const run_result r = zv4_test::run_fixture({ZV4_ROM, "--frames", "3", c.name, c.value}, dir);
        EXPECT_EQ(r.code, 2) << c.name;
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
    first.insert(first.end(), {"--frames", "91", "--mem-frame", "90", "--mem-out", "entry.txt"});
    later.insert(later.end(), {"--frames", "201", "--mem-frame", "200", "--mem-out", "later.txt"});
    run_result r = zv4_test::run_fixture(first, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<int> ram = dump_ram(dir + "/entry.txt");
    const struct {
        uint16_t address;
        int value;
    } expected[] = {{0x22, 3},  {0xF6, 0x23}, {0x2A, 47}, {0xF9, 47},   {0x0348, 47}, {0x45, 47},
                    {0x46, 15}, {0x47, 127},  {0x48, 15}, {0x1F, 2},
                    {0xFF, 0x89}}; // the stage entry set the picture for page 47: it ran after
    for (const auto &e : expected)
        EXPECT_EQ(ram[e.address], e.value) << std::hex << e.address;
    r = zv4_test::run_fixture(later, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<int> after = dump_ram(dir + "/later.txt");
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
    write_text(dir + "/in.txt",
               "5 POKE B2 9C\n5 POKE B5 9C\n"
               "60 X1: R\n62 X1: -\n70 X1: R\n72 X1: -\n80 X1: L\n82 X1: -\n90 X1: L+R\n92 X1: -\n");
    const run_result r = zv4_test::run_fixture({ZV4_ROM, "--frames", "100", "--input", "in.txt", "--weapon-cycle",
                                                "on", "--slowdown-reduction", "on", "--zv4-controls-log", "log.jsonl"},
                                               dir);
    ASSERT_EQ(r.code, 0) << r.err;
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

struct audit_case {
    const char *name;
    const char *qa_entry;  // start position, or null
    const char *frames;
    int span;              // camera pixels the run must cover
};

TEST(Zv4Program, WorldAuditAcrossScreensAndSpecialRules)
{
    REQUIRE_FIXTURE();
    const audit_case cases[] = {
        {"stage0", nullptr, "700", 512},          // screens 0-2, the split line, late attributes
        {"stage2", "2,0,0,0,0,0", "700", 512},    // per-screen palette of class $70
        {"stage3_lists", "3,11,0,0,0,0", "1500", 1280}, // screens 12-16 with $F0 = 4
        {"stage4", "4,0,0,0,0,0", "700", 512},    // removed blocks
    };
    for (const audit_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = scratch(std::string("audit_") + c.name);
        write_text(dir + "/in.txt", "10 RIGHT\n");
        std::vector<std::string> args = {ZV4_ROM, "--frames", c.frames, "--input", "in.txt", "--world-audit", "a.csv"};
        if (c.qa_entry)
            args.insert(args.end(), {"--zv4-qa-entry", c.qa_entry});
        const run_result r = zv4_test::run_fixture(args, dir);
        ASSERT_EQ(r.code, 0) << r.err;
        std::string out;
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
    const run_result r = zv4_test::run_fixture({ZV4_ROM, "--frames", "400", "--input", "in.txt", "--world-audit",
                                                "a.csv", "--zv4-qa-entry", "2,0,0,0,0,0"},
                                               dir);
    ASSERT_EQ(r.code, 0) << r.err;
    std::string out;
    EXPECT_EQ(zv4_test::python(k_audit_check, {dir + "/a.csv", "poked", "100"}, dir, &out), 0) << out;
    size_t lines = 0;
    for (size_t at = r.err.find("world mismatch "); at != std::string::npos; at = r.err.find("world mismatch ", at + 1))
        lines++;
    EXPECT_EQ(lines, 12u) << r.err;
}

} // namespace
