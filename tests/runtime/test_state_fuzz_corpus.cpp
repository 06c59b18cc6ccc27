// The save-state fuzz harness over its fixed corpus of crafted inputs (the same harness the
// libFuzzer target runs under AddressSanitizer and UBSan): every rule holds for every input,
// and together the inputs reach every load message this build can give.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/state_fuzz.h"

namespace {

class StateFuzzCorpus : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(state_fuzz_prepare(), 1); }
    void TearDown() override { state_fuzz_release(); }
};

std::vector<uint8_t> read_all(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST_F(StateFuzzCorpus, EveryInputKeepsTheRulesAndEveryMessageIsReached)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(REZ_SOURCE_DIR) / "tests/runtime/fuzz/corpus";
    std::vector<fs::path> files;
    for (const fs::directory_entry &e : fs::directory_iterator(folder))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 40u) << "corpus missing under " << folder;

    std::set<std::string> messages;
    unsigned accepted = 0;
    for (const fs::path &file : files) {
        std::vector<uint8_t> input = read_all(file);
        state_fuzz_result result;
        EXPECT_EQ(state_fuzz_run(input.data(), input.size(), &result), 1)
            << file.filename() << ": " << (result.violation ? result.violation : "") << " (" << result.message << ")";
        if (result.loaded)
            accepted++;
        else
            messages.insert(result.message);
    }
    const std::set<std::string> expected = {
        "not a save state",
        "save state of another version",
        "save state of another program",
        "save state of another build",
        "truncated save state",
        "trailing bytes after the save state",
        "save state sections do not match this machine",
        "invalid CPU budget enhancement state",
        "invalid Zapper state",
        "save state has incompatible region or invalid clock phase",
        "save state of a disk program",
        "save state's host section does not match this host",
        "mod state 'fuzz.seat' is incompatible; nothing loaded",
    };
    EXPECT_EQ(messages, expected);
    EXPECT_GE(accepted, 4u) << "the base, an unknown chunk, a repeated CPU record, a repeated mod chunk";
}

// A whole image handed over as it is goes through the same rules.
TEST_F(StateFuzzCorpus, WholeImagesAreTakenAsTheyAre)
{
    size_t size = 0;
    const uint8_t *base = state_fuzz_base(&size);
    ASSERT_GT(size, 394788u);
    std::vector<uint8_t> image(base, base + size);
    state_fuzz_result result;
    ASSERT_EQ(state_fuzz_run(image.data(), image.size(), &result), 1) << result.violation;
    EXPECT_EQ(result.loaded, 1);
    image[40] ^= 0xFF; // inside the CPU record: a new program counter
    ASSERT_EQ(state_fuzz_run(image.data(), image.size(), &result), 1) << result.violation;
    EXPECT_EQ(result.loaded, 1);
    image.resize(image.size() - 1);
    ASSERT_EQ(state_fuzz_run(image.data(), image.size(), &result), 1) << result.violation;
    EXPECT_EQ(result.loaded, 0);
    EXPECT_STREQ(result.message, "truncated save state");
}

// Records no running machine can hold: one-bit CPU fields above 1, a non-zero spare byte, bus
// flags above 1, and a header frame counter that disagrees with the host section's.
TEST_F(StateFuzzCorpus, ImpossibleRecordsAreRefused)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(REZ_SOURCE_DIR) / "tests/runtime/fuzz/corpus";
    for (const char *name : {"cpu_carry_two", "cpu_negative_ff", "cpu_jammed_two", "cpu_spare", "hw_reading_two",
                             "hw_driven_ff", "hw_irq_line_two", "header_frame", "host_frame"}) {
        std::vector<uint8_t> input = read_all(folder / name);
        ASSERT_FALSE(input.empty()) << name;
        state_fuzz_result result;
        EXPECT_EQ(state_fuzz_run(input.data(), input.size(), &result), 1)
            << name << ": " << (result.violation ? result.violation : "");
        EXPECT_EQ(result.loaded, 0) << name;
        EXPECT_STREQ(result.message, "save state sections do not match this machine") << name;
    }
}
