// The rival character's art: the generator writes the committed sheets again byte for byte, the
// sheets' chunks and sizes hold (Python), the atlas equals the one an independent Python slicer
// cuts from the same files, and bad sheets each give their message and a zeroed atlas.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game/rez_brakka_atlas.h"
#include "zv4_support.h"

namespace {

const std::string k_art = std::string(REZ_SOURCE_DIR) + "/game/art";
const std::string k_tools = std::string(REZ_SOURCE_DIR) + "/tests/game/art/atlas_tools.py";

// The struct starts as 0xAB bytes because make_unique would hand it over already zero, and then
// zeroed() would pass even if the loader never wrote to it.
std::unique_ptr<zv4_brak_atlas> filled()
{
    auto atlas = std::make_unique<zv4_brak_atlas>();
    std::memset(atlas.get(), 0xAB, sizeof *atlas);
    return atlas;
}

// Walks the object as raw bytes, so padding counts as well as the fields: a refused load has to
// clear the whole struct.
bool zeroed(const zv4_brak_atlas &atlas)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(&atlas);
    for (size_t i = 0; i < sizeof atlas; i++)
        if (bytes[i])
            return false;
    return true;
}

// Runs atlas_tools.py with args, whose first entry is the subcommand, and returns its exit code.
// *out is overwritten on each call with stdout followed by stderr, so a failed assertion can print
// a Python traceback.
int python(const std::vector<std::string> &args, const std::string &dir, std::string *out)
{
    std::vector<std::string> all = {k_tools};
    all.insert(all.end(), args.begin(), args.end());
    const program_test::run_result r = program_test::run("/usr/bin/python3", all, dir);
    *out = r.out + r.err;
    return r.code;
}

TEST(BrakkaAtlas, EmbeddedArtIsTheGeneratorsAndCutsAsAnIndependentSlicerCutsIt)
{
    const std::string dir = program_test::scratch_dir("brakka_atlas");
    // The generator is given the scratch directory, which leaves the committed sheets as the
    // reference to compare with.
    const program_test::run_result made = program_test::run("/usr/bin/python3", {k_art + "/brakka_art.py", dir}, dir);
    ASSERT_EQ(made.code, 0) << made.err;
    const std::vector<uint8_t> sheet = program_test::read_bytes(k_art + "/brakka.png");
    const std::vector<uint8_t> jump = program_test::read_bytes(k_art + "/brakka_jump.png");
    EXPECT_EQ(program_test::read_bytes(dir + "/brakka.png"), sheet) << "the generator wrote other bytes";
    EXPECT_EQ(program_test::read_bytes(dir + "/brakka_jump.png"), jump);
    // The sizes are asserted first because the memcmp calls below read that many bytes from the
    // embedded arrays too.
    ASSERT_EQ(sheet.size(), ZV4_BRAK_PNG_SIZE);
    ASSERT_EQ(jump.size(), ZV4_BRAK_JUMP_PNG_SIZE);
    EXPECT_EQ(std::memcmp(sheet.data(), ZV4_BRAK_PNG, sheet.size()), 0) << "the build embedded other bytes";
    EXPECT_EQ(std::memcmp(jump.data(), ZV4_BRAK_JUMP_PNG, jump.size()), 0);
    std::string out;
    ASSERT_EQ(python({"check", k_art}, dir, &out), 0) << out;

    auto atlas = filled();
    // Starts non-empty so that the check for "" shows a successful load clears the message.
    char message[80] = "untouched";
    ASSERT_EQ(rez_brakka_atlas_load(atlas.get(), ZV4_BRAK_PNG, ZV4_BRAK_PNG_SIZE, ZV4_BRAK_JUMP_PNG,
                                    ZV4_BRAK_JUMP_PNG_SIZE, message, sizeof message),
              1)
        << message;
    EXPECT_STREQ(message, "");
    ASSERT_EQ(python({"atlas", k_art + "/brakka.png", k_art + "/brakka_jump.png", dir + "/atlas.bin"}, dir, &out), 0)
        << out;
    const std::vector<uint8_t> expected = program_test::read_bytes(dir + "/atlas.bin");
    // The script's file is compared with the struct's memory as it stands, so a change to the
    // field order, types or padding of zv4_brak_atlas needs the same change in atlas_tools.py.
    ASSERT_EQ(expected.size(), sizeof(zv4_brak_atlas));
    EXPECT_EQ(std::memcmp(expected.data(), atlas.get(), expected.size()), 0) << "the slicers disagree";

    // Frames cut from one rectangle are one picture; frames 31 and 32 are frames 2 and 3 but for
    // their rows 20 and below, which frames 0 to 3 take from frame 0's rectangle.
    const zv4_brak_atlas &a = *atlas;
    for (const auto &pair : {std::pair{13, 14}, std::pair{16, 17}, std::pair{24, 25}})
        EXPECT_EQ(std::memcmp(&a.frames[pair.first], &a.frames[pair.second], sizeof a.frames[0]), 0) << pair.first;
    // Rows are 32 pixels wide: row 20 starts at 20 * 32 = 640, and the remaining 12 * 32 = 384
    // reach the end of row 31. The inequality matters too, since a slicer that merely copied
    // frames 2 and 3 would pass the upper-row check.
    for (const auto &pair : {std::pair{2, 31}, std::pair{3, 32}}) {
        const zv4_brak_frame &f = a.frames[pair.first], &g = a.frames[pair.second];
        EXPECT_EQ(std::memcmp(f.pixels, g.pixels, 20 * 32), 0) << pair.first;
        EXPECT_NE(std::memcmp(f.pixels + 20 * 32, g.pixels + 20 * 32, 12 * 32), 0) << pair.first;
        EXPECT_EQ(std::memcmp(f.pixels + 20 * 32, a.frames[0].pixels + 20 * 32, 12 * 32), 0) << pair.first;
    }
    EXPECT_EQ(a.frames[9].origin_x, 20);
    EXPECT_EQ(a.frames[0].origin_x, 12);  // half the width
    EXPECT_EQ(a.frames[5].origin_y, -15); // foot 6 + 11 - 32
    EXPECT_EQ(a.frames[15].width, 26);
    EXPECT_EQ(a.portrait[0], 0u); // a key colour: transparent
    // Row 8, column 8 of the 16-wide portrait; the top byte is alpha, so this pixel is opaque.
    EXPECT_EQ(a.portrait[8 * 16 + 8] >> 24, 0xFFu);
}

TEST(BrakkaAtlas, BadArtGivesItsMessageAndAZeroedAtlas)
{
    const std::string dir = program_test::scratch_dir("brakka_atlas_bad");
    std::string out;
    // The revision is asked of the loader, so this call needs no edit when it changes.
    ASSERT_EQ(python({"variants", k_art, std::to_string(rez_brakka_atlas_revision()), dir}, dir, &out), 0) << out;
    const std::vector<uint8_t> jump(ZV4_BRAK_JUMP_PNG, ZV4_BRAK_JUMP_PNG + ZV4_BRAK_JUMP_PNG_SIZE);
    // Each case names exactly one variant and pairs it with good art, which ties the message to
    // that one sheet. The trace in the loop relies on this, as it falls back to jump when sheet is
    // null.
    const struct {
        const char *sheet, *jump; // variant files; null takes the embedded art
        const char *message;
    } cases[] = {
        {"short", nullptr, "Missing or unsupported character art"},
        {"changed", nullptr, "Unsupported character sheet revision"},
        {"seventh", nullptr, "Unsupported character art palette"},
        {"five", nullptr, "Unsupported character art palette"},
        {"dims", nullptr, "Invalid character art dimensions"},
        {nullptr, "jump_dims", "Invalid character art dimensions"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sheet ? c.sheet : c.jump);
        const std::vector<uint8_t> s = c.sheet ? program_test::read_bytes(dir + "/" + c.sheet + ".png")
                                               : std::vector<uint8_t>(ZV4_BRAK_PNG, ZV4_BRAK_PNG + ZV4_BRAK_PNG_SIZE);
        const std::vector<uint8_t> j = c.jump ? program_test::read_bytes(dir + "/" + c.jump + ".png") : jump;
        // An empty sheet is refused with the same message as "short", so that case could otherwise
        // pass without testing a truncated file.
        ASSERT_FALSE(s.empty());
        auto atlas = filled();
        char message[80] = "untouched";
        EXPECT_EQ(rez_brakka_atlas_load(atlas.get(), s.data(), s.size(), j.data(), j.size(), message, sizeof message),
                  0);
        EXPECT_STREQ(message, c.message);
        EXPECT_TRUE(zeroed(*atlas));
        // A message buffer of size 0 gets nothing; the result and the atlas are the same.
        atlas = filled();
        // Atlas and message are both reset, since the first call has already written to them.
        std::strcpy(message, "untouched");
        EXPECT_EQ(rez_brakka_atlas_load(atlas.get(), s.data(), s.size(), j.data(), j.size(), message, 0), 0);
        EXPECT_STREQ(message, "untouched");
        EXPECT_TRUE(zeroed(*atlas));
    }
    auto atlas = filled();
    char message[80] = "";
    EXPECT_EQ(rez_brakka_atlas_load(atlas.get(), nullptr, 0, jump.data(), jump.size(), message, sizeof message), 0);
    EXPECT_STREQ(message, "Missing or unsupported character art");
    EXPECT_TRUE(zeroed(*atlas));
    // Filled again because the previous refusal left it zeroed, which would hide a load that
    // clears nothing.
    atlas = filled();
    EXPECT_EQ(rez_brakka_atlas_load(atlas.get(), ZV4_BRAK_PNG, ZV4_BRAK_PNG_SIZE, nullptr, 0, message, sizeof message),
              0);
    EXPECT_STREQ(message, "Missing or unsupported character art");
    EXPECT_TRUE(zeroed(*atlas));
    // Both sheets are good here, so the null atlas is the only ground for refusal, and with a null
    // message of size 0 there is nowhere to report it but the result.
    EXPECT_EQ(rez_brakka_atlas_load(nullptr, ZV4_BRAK_PNG, ZV4_BRAK_PNG_SIZE, jump.data(), jump.size(), nullptr, 0), 0);
}

} // namespace
