// RAM code views over the mod_calls fixture's self-modifying routine at $0300, the code-write
// watch, the view list, and the capture log with its merging.
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/game_rez.h"
#include "mod_fixture.h"

namespace {

// Counts entries into run_ram_routine. SetUp zeroes it after booting, so the tests see only the
// runs made by their own frames.
uint64_t g_view_runs = 0;

// The "translated" routine: interprets while the PC stays on the routine's bytes.
void run_ram_routine()
{
    g_view_runs++;
    // Leaving $0300-$0307 ends the run, which is what the RTS at $0307 normally causes. The frame
    // flag hands control back when a frame completes inside the routine, and the jam test is
    // needed because a jammed CPU never moves its PC and would loop here for good.
    while (cpu.pc >= 0x0300 && cpu.pc < 0x0308 && !hw_frame_done && !cpu.jammed)
        cpu_interp_step();
}

// Instruction starts, not every byte: LDA # at $0300, STA $22 at $0302, INC $0301 at $0304 and RTS
// at $0307. An address between them, such as $0301, is no entry.
const uint16_t k_entries[] = {0x0300, 0x0302, 0x0304, 0x0307};
// Start address and length of one contiguous byte range; the expected bytes below are compared
// over it.
const uint16_t k_runs[] = {0x0300, 8};
// EE 01 03 is INC $0301, which bumps the operand of the LDA at the top. One pass therefore turns
// A9 00 into A9 01, and the bytes no longer equal this array.
const uint8_t k_expected[] = {0xA9, 0x00, 0x85, 0x22, 0xEE, 0x01, 0x03, 0x60};
const uint16_t k_stack_entries[] = {0x0180};
const uint16_t k_stack_runs[] = {0x0180, 3};
const uint8_t k_stack_expected[] = {0xE6, 0x12, 0x60};

// The two counts after the pointers are the number of entries and of runs. The value after them is
// the hash that ListNamesEveryView expects in the listing. View 1 is there to be refused, as its
// bytes lie at $0180.
const rez_native_ram_view k_views[] = {
    {run_ram_routine, k_entries, k_runs, k_expected, 4, 1, 0x1234ABCD, 0xCAFEF00D},
    {run_ram_routine, k_stack_entries, k_stack_runs, k_stack_expected, 1, 1, 0x55, 0x66},
};

class RamViews : public ModFixture {
protected:
    void SetUp() override
    {
        reset_mod_state();
        // The table must be in place before the boot, because powering on is what builds the views
        // and the watch from it.
        rez_ramview_set_table(k_views, 2);
        std::string error;
        rez_test::BootOptions options;
        options.prg_ram = true;
        options.ram_init = 1;
        ASSERT_TRUE(rez_test::boot_file(rez_test::fixture_path("mod_calls"), options, &error)) << error;
        g_view_runs = 0;
    }
};

TEST_F(RamViews, PowerOnBuildsViewsAndTheWatch)
{
    EXPECT_EQ(rez_ramview_count(), 1u) << "a view whose bytes lie in the stack page is unusable";
    EXPECT_EQ(rez_ramview_state(1), REZ_RAMVIEW_UNUSABLE);
    EXPECT_EQ(rez_ramview_state(0), REZ_RAMVIEW_UNKNOWN);
    // Index 7 lies past the two-entry table and is answered like a view that cannot be used.
    EXPECT_EQ(rez_ramview_state(7), REZ_RAMVIEW_UNUSABLE);
    for (uint32_t i = 0x300; i < 0x308; i++)
        EXPECT_EQ(hw_code_watch[i], 1) << i;
    EXPECT_EQ(hw_code_watch[0x180], 0);
    EXPECT_EQ(hw_code_watch[0x308], 0);
    EXPECT_EQ(hw_code_cart_watch, 0);
    // One state byte for each table entry, the unusable one included, so this is 2 while
    // rez_ramview_count is 1.
    EXPECT_EQ(rez_ramview_validity_size(), 2u);
}

// Follows view 0 through its states: a store into its bytes makes it unknown, and the next lookup
// compares the bytes and settles on valid or invalid.
TEST_F(RamViews, SelfModifyingCodeInvalidatesItsView)
{
    ASSERT_EQ(rez_test::run_frames(1), 1u);
    EXPECT_GE(g_view_runs, 1u);
    EXPECT_GE(rez_ramview_stats[1], 1u) << "entries";
    EXPECT_GE(rez_ramview_stats[2], 1u) << "validated";
    EXPECT_GE(rez_ramview_stats[3], 1u) << "rejected once the operand changed";
    EXPECT_GE(rez_ramview_stats[4], 1u) << "invalidated by the routine's own store";
    EXPECT_GE(rez_ramview_stats[5], 1u) << "a run that ended after a code store";
    EXPECT_GT(rez_ramview_stats[6], 0u) << "the rest ran on the interpreter";
    EXPECT_GT(rez_ramview_stats[0], 0u) << "cycles inside views";
    EXPECT_EQ(rez_ramview_state(0), REZ_RAMVIEW_INVALID);
    EXPECT_EQ(rez_ramview_find(0x0300), -1) << "an invalid view is not tried again";
    // Restoring the expected bytes through a store makes it a candidate again.
    ASSERT_EQ(rez_mod_poke(0x0301, 0x00), 1);
    // The store alone does not make the view valid, even though the bytes match again; the
    // comparison waits for the next find.
    EXPECT_EQ(rez_ramview_state(0), REZ_RAMVIEW_UNKNOWN);
    EXPECT_EQ(rez_ramview_find(0x0300), 0);
    EXPECT_EQ(rez_ramview_state(0), REZ_RAMVIEW_VALID);
    EXPECT_EQ(rez_ramview_find(0x0301), -1) << "not an entry";
    // The 2 KiB of RAM repeat, so $0B00 & $07FF = $0300.
    EXPECT_EQ(rez_ramview_find(0x0B00), 0) << "the mirror of $0300";
    // Changes the INC operand from $0301 to $0302, so the bytes differ from k_expected and the
    // find after the revalidation must fail.
    ASSERT_EQ(rez_mod_poke(0x0305, 0x02), 1);
    EXPECT_EQ(rez_ramview_state(0), REZ_RAMVIEW_UNKNOWN);
    EXPECT_EQ(rez_ram_code_dirty, 1);
    rez_ramview_revalidate();
    EXPECT_EQ(rez_ram_code_dirty, 0);
    EXPECT_EQ(rez_ramview_find(0x0300), -1);
}

TEST_F(RamViews, ViewsGiveTheSameMachineAsTheInterpreter)
{
    ASSERT_EQ(rez_test::run_frames(4), 4u);
    // Copied now because the second boot reuses the same hw.ram.
    const std::vector<uint8_t> with_views(hw.ram, hw.ram + sizeof hw.ram);
    const uint64_t cycles = rez_cycle_count();
    // With no table, the second boot has no views and the same code runs on the interpreter alone.
    rez_ramview_set_table(nullptr, 0);
    std::string error;
    // These must equal the options in SetUp; another RAM fill could make the two memories differ
    // for reasons unrelated to views.
    rez_test::BootOptions options;
    options.prg_ram = true;
    options.ram_init = 1;
    ASSERT_TRUE(rez_test::boot_file(rez_test::fixture_path("mod_calls"), options, &error));
    ASSERT_EQ(rez_test::run_frames(4), 4u);
    EXPECT_TRUE(with_views == std::vector<uint8_t>(hw.ram, hw.ram + sizeof hw.ram));
    EXPECT_EQ(rez_cycle_count(), cycles);
}

// Puts the routine's bytes into RAM as the reset code would.
void place_routine()
{
    // The boot in SetUp runs no frame, so these tests cannot count on the routine being in RAM
    // yet. A failed ASSERT here leaves only this helper, not the calling test.
    for (uint16_t i = 0; i < 8; i++)
        ASSERT_EQ(rez_mod_poke((uint16_t)(0x0300 + i), k_expected[i]), 1);
}

TEST_F(RamViews, ValidityTravelsOutAndIn)
{
    place_routine();
    ASSERT_EQ(rez_ramview_find(0x0300), 0);
    uint8_t states[2] = {};
    rez_ramview_validity_get(states);
    EXPECT_EQ(states[0], REZ_RAMVIEW_VALID);
    EXPECT_EQ(states[1], REZ_RAMVIEW_UNUSABLE);
    // Asks for the opposite of what each view holds: the valid view 0 must accept invalid, while
    // view 1 must ignore valid.
    const uint8_t invalid[2] = {REZ_RAMVIEW_INVALID, REZ_RAMVIEW_VALID};
    rez_ramview_validity_set(invalid);
    EXPECT_EQ(rez_ramview_state(0), REZ_RAMVIEW_INVALID);
    EXPECT_EQ(rez_ramview_state(1), REZ_RAMVIEW_UNUSABLE) << "an unusable view stays unusable";
}

TEST_F(RamViews, ListNamesEveryView)
{
    place_routine();
    ASSERT_EQ(rez_ramview_find(0x0300), 0);
    FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    rez_ramview_list(file);
    std::rewind(file);
    char buffer[512] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    // The address pair spans the entries, not the bytes: view 1 folds 3 bytes but has a single
    // entry, hence 0180-0180.
    EXPECT_EQ(std::string(buffer, n), "# RAM views: index hash first-last entries folded-bytes runs state\n"
                                      "view 0 1234ABCD 0300-0307 4 8 1 valid\n"
                                      "view 1 00000055 0180-0180 1 3 1 unusable\n");
}

// --- Capture ----------------------------------------------------------------------------------

std::string temp_path(const char *name) { return std::string(REZ_BINARY_DIR) + "/" + name; }

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The returned lines keep their prefix, so lengths and offsets taken from them must include it.
std::vector<std::string> lines_of(const std::string &text, const char *prefix)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

// insn lines as "ADDR BYTES" -> count.
std::map<std::string, unsigned long> insn_counts(const std::string &text)
{
    std::map<std::string, unsigned long> out;
    for (const std::string &line : lines_of(text, "insn ")) {
        const size_t last = line.rfind(' ');
        // "insn 0302 8522 7" has its last space at 14, giving the key "0302 8522" and the count 7.
        // A repeated key would overwrite the earlier count, not add to it.
        out[line.substr(5, last - 5)] = std::stoul(line.substr(last + 1));
    }
    return out;
}

class Capture : public ModFixture {
protected:
    void SetUp() override
    {
        ModFixture::SetUp();
        ASSERT_EQ(rez_ramview_capture_start(), 1);
        // The capture log is shared by the whole process, so counts from an earlier test could
        // otherwise leak in.
        rez_ramview_capture_clear();
        // One file per test: ctest runs the tests of this program in parallel processes.
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        path = temp_path(("ramview_capture_" + std::string(info->name()) + ".log").c_str());
        // Writing merges with a file already at this path, so a leftover log would inflate the
        // counts.
        std::remove(path.c_str());
    }
    void TearDown() override
    {
        rez_ramview_capture_clear();
        std::remove(path.c_str());
        ModFixture::TearDown();
    }
    std::string path;
};

TEST_F(Capture, RecordsRamCodeButNeverTheStackPage)
{
    ASSERT_EQ(rez_test::run_frames(2), 2u);
    const uint32_t lines = rez_ramview_capture_write(path.c_str(), "mod_calls");
    ASSERT_NE(lines, 0xFFFFFFFFu);
    const std::string text = read_text(path);
    EXPECT_EQ(text.rfind("# RAM code that ran on the interpreter with no compiled view (cycle "
                         "backend).\n# Written by mod_calls --capture-log (merged across runs); "
                         "game.toml [game] cycle_capture_file.\n# insn ADDR BYTES COUNT | code "
                         "ADDR HASH COUNT PCS + data HEX (1026 bytes) | volatile ADDR VALUE "
                         "IMAGE COUNT\n",
                         0),
              0u)
        << text.substr(0, 300);
    const auto counts = insn_counts(text);
    // The return value counts insn lines only, not the code and data lines. Equality also shows
    // that no address and byte pair was written twice.
    EXPECT_EQ(lines, counts.size());
    EXPECT_GT(counts.count("0302 8522"), 0u);
    EXPECT_GT(counts.count("0304 EE0103"), 0u);
    EXPECT_GT(counts.count("0307 60"), 0u);
    unsigned lda = 0;
    for (const auto &entry : counts)
        if (entry.first.rfind("0300 A9", 0) == 0)
            lda++;
    EXPECT_GT(lda, 2u) << "the rewritten operand gives one line per value";
    // Keys start with four hexadecimal digits, so plain string order matches address order.
    for (const auto &entry : counts)
        EXPECT_FALSE(entry.first >= "0100" && entry.first < "0200") << entry.first;
    // One chunk snapshot matches on the opcode alone despite the changing operand.
    const auto code = lines_of(text, "code 0000 ");
    ASSERT_GE(code.size(), 1u);
    EXPECT_LE(code.size(), 3u);
    EXPECT_NE(code[0].find("0300,0302,0304,0307"), std::string::npos) << code[0];
    const auto data = lines_of(text, "data ");
    ASSERT_EQ(data.size(), code.size());
    // "data " is 5 characters, and 1026 bytes take 2052 hexadecimal digits.
    EXPECT_EQ(data[0].size(), 5u + 2052u);
    EXPECT_EQ(lines_of(text, "volatile ").size(), 0u);
}

TEST_F(Capture, TwoRunsMerge)
{
    ASSERT_EQ(rez_test::run_frames(1), 1u);
    // A null program name makes the header fall back to rez_interp, checked further down.
    ASSERT_NE(rez_ramview_capture_write(path.c_str(), nullptr), 0xFFFFFFFFu);
    const auto first = insn_counts(read_text(path));
    ASSERT_GT(first.count("0307 60"), 0u);
    ASSERT_GT(first.count("0302 8522"), 0u);
    EXPECT_EQ(lines_of(read_text(path), "code 0000 ").size(), 1u);

    // A second run whose routine stores X instead of A (another opcode at $0302).
    rez_ramview_capture_clear();
    ASSERT_EQ(rez_mod_poke(0x0302, 0x86), 1);
    ASSERT_EQ(rez_test::run_frames(1), 1u);
    // Writing the second run to its own file gives its counts unmerged, to compare with the merged
    // log. The write leaves the capture in memory, so it can be written again to the first path.
    const std::string alone = path + ".second";
    ASSERT_NE(rez_ramview_capture_write(alone.c_str(), nullptr), 0xFFFFFFFFu);
    const auto second = insn_counts(read_text(alone));
    std::remove(alone.c_str());
    ASSERT_NE(rez_ramview_capture_write(path.c_str(), nullptr), 0xFFFFFFFFu);
    const std::string text = read_text(path);
    EXPECT_NE(text.find("# Written by rez_interp --capture-log"), std::string::npos);
    const auto merged = insn_counts(text);
    EXPECT_EQ(merged.at("0302 8522"), first.at("0302 8522")) << "kept from the first run";
    EXPECT_EQ(second.count("0302 8522"), 0u);
    EXPECT_EQ(merged.at("0302 8622"), second.at("0302 8622"));
    EXPECT_EQ(merged.at("0307 60"), first.at("0307 60") + second.at("0307 60")) << "identical lines sum";
    // A different opcode at $0302 stops the snapshots from matching; a changed operand alone would
    // not.
    EXPECT_EQ(lines_of(text, "code 0000 ").size(), 2u) << "both snapshots are kept";
}

TEST_F(Capture, MalformedLogLinesAreSkipped)
{
    std::string data(2052, '0');
    // Gives the data line the right length and a nonzero first byte, so the first code line is
    // refused for its address, not its data.
    data.replace(0, 2, "EA");
    const std::string log = "# a comment\r\n"
                            "insn 0400 EA 5\r\n"
                            "insn 2000 EA 5\n"       // outside the index space
                            "insn 0400 E 5\n"        // one hex digit
                            "insn 0400 EAEAEAEA 5\n" // too many digits
                            "insn zz\n"
                            "volatile 10000 01 0 1\n" // address too large
                            "volatile 0400 100 0 1\n" // value too large
                            "volatile 0400 01 ABCD 3\n"
                            "code 0401 00000000 4 0401\n" // not a chunk start
                            "data " +
                            data +
                            "\n"
                            "code 0400 00000000 4 0400\n"
                            "data 00\n"                   // short data line
                            "code 0400 00000000 4 0400\n" // no data line at all
                            "garbage\n";
    {
        // Binary mode keeps the mixed CR LF and LF endings exactly as written above.
        std::ofstream out(path, std::ios::binary);
        out << log;
    }
    // No frame ran since the capture was cleared, so whatever is written came from the file. The
    // result is 1 although a volatile line survives too, as only insn lines count.
    ASSERT_EQ(rez_ramview_capture_write(path.c_str(), "t"), 1u);
    const std::string text = read_text(path);
    EXPECT_EQ(lines_of(text, "insn "), std::vector<std::string>{"insn 0400 EA 5"});
    // The image value is written back padded to eight digits.
    EXPECT_EQ(lines_of(text, "volatile "), std::vector<std::string>{"volatile 0400 01 0000ABCD 3"});
    EXPECT_EQ(lines_of(text, "code ").size(), 0u);
    EXPECT_EQ(lines_of(text, "data ").size(), 0u);
}

TEST_F(Capture, UnwritableLogReportsFailure)
{
    ASSERT_EQ(rez_test::run_frames(1), 1u);
    // The parent folder does not exist, so the file cannot be created.
    const std::string bad = temp_path("no_such_dir/capture.log");
    EXPECT_EQ(rez_ramview_capture_write(bad.c_str(), nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(rez_ramview_capture_write(nullptr, nullptr), 0xFFFFFFFFu);
}

} // namespace
