// Mod save-state sections: the registry's rules, and the sections' trip through save states
// (chunk tags, size limits, validators, setters, the later of two same-id chunks).
#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "state_support.h"

using namespace state_test;

namespace {

// Per-section fake: what the getter writes and what the validator and setter received.
struct Section {
    std::vector<uint8_t> bytes;
    // The marker is -2 because -1 is itself an answer a test forces, so it has to pass through as
    // a real result.
    int32_t answer = -2; // getter result when not -2 (otherwise the byte count)
    int accept = 1;      // validator answer
    int take = 1;        // setter answer
    // Each call adds one entry here and one to the null lists, at the same index. An empty entry
    // alone is ambiguous: only the null list tells a missing section (null pointer) from a section
    // with no bytes.
    std::vector<std::vector<uint8_t>> validated, set;
    std::vector<bool> validated_null, set_null;
};
// The hooks are plain function pointers with no context argument, so the fakes reach their data
// through globals.
Section g_a, g_b;

int32_t get_a(uint8_t *buffer, uint32_t capacity)
{
    // A forced answer returns before the buffer is touched, so a test can claim a length that was
    // never written.
    if (g_a.answer != -2)
        return g_a.answer;
    // This check must come before the copy, which has no bound of its own.
    if (g_a.bytes.size() > capacity)
        return -1;
    std::copy(g_a.bytes.begin(), g_a.bytes.end(), buffer);
    return (int32_t)g_a.bytes.size();
}
int set_a(const uint8_t *bytes, uint32_t length)
{
    // A null pointer is fine here only with length 0: null plus 0 is valid in C++ and gives an
    // empty vector.
    g_a.set.emplace_back(bytes, bytes + length);
    g_a.set_null.push_back(bytes == nullptr);
    return g_a.take;
}
int validate_a(const uint8_t *bytes, uint32_t length)
{
    g_a.validated.emplace_back(bytes, bytes + length);
    g_a.validated_null.push_back(bytes == nullptr);
    return g_a.accept;
}
// With the default empty bytes this returns 0, a valid length and not a failure.
int32_t get_b(uint8_t *buffer, uint32_t capacity)
{
    if (g_b.bytes.size() > capacity)
        return -1;
    std::copy(g_b.bytes.begin(), g_b.bytes.end(), buffer);
    return (int32_t)g_b.bytes.size();
}
int set_b(const uint8_t *bytes, uint32_t length)
{
    g_b.set.emplace_back(bytes, bytes + length);
    g_b.set_null.push_back(bytes == nullptr);
    return g_b.take;
}
// Records nothing. It gives the registry tests a second validator address to tell apart from
// validate_a.
int validate_b(const uint8_t *, uint32_t) { return 1; }

class ModState : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registered hooks outlive a test, so rows left by an earlier one would shift the indexes
        // and counts checked here. The fakes are replaced too, which clears their call records.
        nes_mod_savestate_hooks_reset_for_tests();
        rez_state_set_host(nullptr);
        g_a = Section();
        g_b = Section();
    }
    void TearDown() override { nes_mod_savestate_hooks_reset_for_tests(); }
    // Tests that save or load call this first; the registry tests need no running machine and skip
    // it.
    void start()
    {
        std::string error;
        ASSERT_TRUE(boot({Cart::ChrRom}, &error)) << error;
        rez_test::run_frames(4);
    }
};

} // namespace

// --- Registry ------------------------------------------------------------------------------------

TEST_F(ModState, IdLengthsAndNullArguments)
{
    // 63 characters is the longest accepted id: with a terminator it fills the 64-byte id field
    // that starts a mod chunk's payload.
    const std::string id63(63, 'a'), id64(64, 'b');
    struct Case {
        const char *id;
        nes_mod_savestate_get_fn get;
        nes_mod_savestate_set_fn set;
        int expected;
    } cases[] = {
        {id63.c_str(), get_a, set_a, 1}, {id64.c_str(), get_a, set_a, 0}, {"", get_a, set_a, 0},
        {nullptr, get_a, set_a, 0},      {"x", nullptr, set_a, 0},        {"x", get_a, nullptr, 0},
    };
    for (const Case &c : cases) {
        // Each row goes through both registration calls, which must apply the same checks. The
        // 63-character id is therefore registered twice, yet the count below stays 1 because the
        // second call updates the existing row.
        EXPECT_EQ(nes_mod_register_savestate_hook(c.id, c.get, c.set), c.expected);
        EXPECT_EQ(nes_mod_register_presentation_savestate_hook(c.id, c.get, c.set), c.expected);
    }
    EXPECT_EQ(nes_mod_savestate_hook_count(), 1);
    EXPECT_EQ(std::string(nes_mod_savestate_hook_id_at(0)), id63);
}

TEST_F(ModState, ReRegisteringKeepsPlaceAndValidator)
{
    ASSERT_TRUE(nes_mod_register_savestate_hook("first", get_a, set_a));
    ASSERT_TRUE(nes_mod_register_savestate_hook("second", get_b, set_b));
    ASSERT_TRUE(nes_mod_register_savestate_validator("first", validate_a));
    // The same id through the other call replaces the getter, setter and presentation flag in
    // place; row 0 and the validator stay.
    ASSERT_TRUE(nes_mod_register_presentation_savestate_hook("first", get_b, set_b));
    EXPECT_EQ(nes_mod_savestate_hook_count(), 2);
    EXPECT_STREQ(nes_mod_savestate_hook_id_at(0), "first");
    EXPECT_EQ(nes_mod_savestate_hook_get_at(0), get_b);
    EXPECT_EQ(nes_mod_savestate_hook_find_set("first"), set_b);
    EXPECT_EQ(nes_mod_savestate_hook_validate_at(0), validate_a);
    EXPECT_EQ(nes_mod_savestate_hook_presentation_at(0), 1);
    ASSERT_TRUE(nes_mod_register_savestate_hook("first", get_a, set_a));
    EXPECT_EQ(nes_mod_savestate_hook_presentation_at(0), 0);
    EXPECT_EQ(nes_mod_savestate_hook_validate_at(0), validate_a);
    EXPECT_EQ(nes_mod_savestate_hook_get_at(0), get_a);
}

TEST_F(ModState, ValidatorNeedsARegisteredSection)
{
    EXPECT_EQ(nes_mod_register_savestate_validator("nobody", validate_a), 0);
    ASSERT_TRUE(nes_mod_register_savestate_hook("somebody", get_a, set_a));
    EXPECT_EQ(nes_mod_register_savestate_validator("somebody", nullptr), 0);
    EXPECT_EQ(nes_mod_register_savestate_validator(nullptr, validate_a), 0);
    EXPECT_EQ(nes_mod_register_savestate_validator("Somebody", validate_a), 0) << "ids are case-sensitive";
    EXPECT_EQ(nes_mod_register_savestate_validator("somebody", validate_a), 1);
    // A second validator for the same section replaces the first and is not refused as a
    // duplicate.
    EXPECT_EQ(nes_mod_register_savestate_validator("somebody", validate_b), 1);
    EXPECT_EQ(nes_mod_savestate_hook_validate_at(0), validate_b);
}

TEST_F(ModState, TableHoldsThirtyTwoRows)
{
    // Each id string dies at the end of its statement, so finding row17 again below depends on the
    // table holding the id text itself.
    for (int i = 0; i < 32; i++)
        ASSERT_TRUE(nes_mod_register_savestate_hook(("row" + std::to_string(i)).c_str(), get_a, set_a));
    EXPECT_EQ(nes_mod_register_savestate_hook("row32", get_a, set_a), 0);
    EXPECT_EQ(nes_mod_register_presentation_savestate_hook("row32", get_a, set_a), 0);
    // A full table still accepts an id it already holds, since that needs no new row.
    EXPECT_EQ(nes_mod_register_savestate_hook("row17", get_b, set_b), 1);
    EXPECT_EQ(nes_mod_savestate_hook_count(), 32);
    EXPECT_EQ(nes_mod_savestate_hook_get_at(17), get_b);
}

TEST_F(ModState, AccessorsTolerateBadIndexesAndIds)
{
    ASSERT_TRUE(nes_mod_register_savestate_hook("only", get_a, set_a));
    // With one row only index 0 is valid: these are just below, just past the end and far past it.
    for (int index : {-1, 1, 1000}) {
        EXPECT_EQ(nes_mod_savestate_hook_id_at(index), nullptr);
        EXPECT_EQ(nes_mod_savestate_hook_get_at(index), nullptr);
        EXPECT_EQ(nes_mod_savestate_hook_validate_at(index), nullptr);
        EXPECT_EQ(nes_mod_savestate_hook_presentation_at(index), 0);
    }
    EXPECT_EQ(nes_mod_savestate_hook_find_set(nullptr), nullptr);
    EXPECT_EQ(nes_mod_savestate_hook_find_set("other"), nullptr);
    EXPECT_EQ(nes_mod_savestate_hook_find_set("only"), set_a);
}

// --- Sections in save states ---------------------------------------------------------------------

TEST_F(ModState, SectionsAreSavedInOrderWithTheirTags)
{
    start();
    ASSERT_TRUE(nes_mod_register_savestate_hook("alpha", get_a, set_a));
    ASSERT_TRUE(nes_mod_register_presentation_savestate_hook("beta", get_b, set_b));
    g_a.bytes = {1, 2, 3};
    std::vector<uint8_t> image = save();
    ASSERT_FALSE(image.empty());
    Parsed p = Parsed::from(image);
    ASSERT_GE(p.chunks.size(), 3u);
    // One more chunk follows the mod sections, so with two sections registered alpha is third from
    // the end and beta second.
    const Parsed::Chunk &a = p.chunks[p.chunks.size() - 3];
    const Parsed::Chunk &b = p.chunks[p.chunks.size() - 2];
    EXPECT_EQ(a.tag, tag("MOD "));
    EXPECT_EQ(a.bytes, mod_payload("alpha", {1, 2, 3}));
    EXPECT_EQ(b.tag, tag("MOUT"));
    EXPECT_EQ(b.bytes.size(), 64u) << "a getter returning 0 gives the id alone";
    EXPECT_EQ(b.bytes, mod_payload("beta", {}));

    // Switching the presentation flag switches the tag from the next save on.
    ASSERT_TRUE(nes_mod_register_savestate_hook("beta", get_b, set_b));
    // Re-registering keeps beta's row, so its chunk is at the same position and only the tag
    // differs.
    EXPECT_EQ(Parsed::from(save()).chunks[p.chunks.size() - 2].tag, tag("MOD "));

    // Both sections get their bytes back on load.
    ASSERT_EQ(load(image), "");
    ASSERT_EQ(g_a.set.size(), 1u);
    EXPECT_EQ(g_a.set[0], (std::vector<uint8_t>{1, 2, 3}));
    // beta is now a "MOD " section: the image's "MOUT" chunk is not its chunk.
    ASSERT_EQ(g_b.set.size(), 1u);
    EXPECT_TRUE(g_b.set_null[0]);
}

TEST_F(ModState, GetterThatDoesNotFitFailsTheSave)
{
    start();
    ASSERT_TRUE(nes_mod_register_savestate_hook("big", get_a, set_a));
    // One byte over the 1048576 limit, then two negative results, the second being the lowest
    // 32-bit value. All of them fail the whole save, not just this section.
    for (int32_t answer : {1048577, -1, INT32_MIN}) {
        g_a.answer = answer;
        std::string error;
        EXPECT_TRUE(save(&error).empty());
        EXPECT_EQ(error, "mod state 'big' does not fit; nothing saved");
    }
    g_a.answer = -2;
    g_a.bytes.assign(1048576, 0x5A);
    std::vector<uint8_t> image = save();
    // Exactly at the limit the section fits. It adds 8 bytes of chunk framing, the 64-byte id
    // field and the data: 1048648 bytes over the plain image.
    ASSERT_EQ(image.size(), kPlainImageBytes + 8 + 64 + 1048576);
    ASSERT_EQ(load(image), "");
    EXPECT_EQ(g_a.set.back().size(), 1048576u);
}

TEST_F(ModState, LaterOfTwoSameIdChunksWins)
{
    start();
    ASSERT_TRUE(nes_mod_register_savestate_hook("dup", get_a, set_a));
    ASSERT_TRUE(nes_mod_register_savestate_validator("dup", validate_a));
    g_a.bytes = {1};
    Parsed p = Parsed::from(save());
    p.add(tag("MOD "), mod_payload("dup", {2, 2}));
    p.add(tag("MOUT"), mod_payload("dup", {3, 3, 3})); // another tag: not this section's
    p.add(tag("MOD "), std::vector<uint8_t>(10, 'd')); // shorter than an id field: ignored
    ASSERT_EQ(load(p.bytes()), "");
    // The validator runs once, on the chunk that wins; the bytes {1} from the real save reach
    // neither callback.
    ASSERT_EQ(g_a.validated.size(), 1u);
    EXPECT_EQ(g_a.validated[0], (std::vector<uint8_t>{2, 2}));
    ASSERT_EQ(g_a.set.size(), 1u);
    EXPECT_EQ(g_a.set[0], (std::vector<uint8_t>{2, 2}));
}

TEST_F(ModState, ValidatorVetoChangesNothing)
{
    start();
    ASSERT_TRUE(nes_mod_register_savestate_hook("veto", get_a, set_a));
    ASSERT_TRUE(nes_mod_register_savestate_validator("veto", validate_a));
    ASSERT_TRUE(nes_mod_register_savestate_hook("other", get_b, set_b));
    g_a.bytes = {7, 7};
    std::vector<uint8_t> image = save();
    // Moves the machine on from the saved image. Without this, a load that wrongly went through
    // could leave the same state and the final comparison would prove nothing.
    rez_test::run_frames(2);
    std::vector<uint8_t> before = save();
    const uint32_t loads = rez_state_load_count;
    g_a.accept = 0;
    EXPECT_EQ(load(image), "mod state 'veto' is incompatible; nothing loaded");
    EXPECT_TRUE(g_a.set.empty());
    // The other section has no validator and raised no objection, but the veto comes before any
    // setter runs.
    EXPECT_TRUE(g_b.set.empty());
    EXPECT_EQ(rez_state_load_count, loads);
    EXPECT_TRUE(save() == before);
}

TEST_F(ModState, MissingSectionReachesValidatorAndSetterAsNull)
{
    start();
    std::vector<uint8_t> image = save(); // taken before the section existed
    ASSERT_TRUE(nes_mod_register_savestate_hook("late", get_a, set_a));
    ASSERT_TRUE(nes_mod_register_savestate_validator("late", validate_a));
    ASSERT_EQ(load(image), "");
    // A missing chunk is no error in itself: the callbacks still run, with null, and the validator
    // decides.
    ASSERT_EQ(g_a.validated_null.size(), 1u);
    EXPECT_TRUE(g_a.validated_null[0]);
    ASSERT_EQ(g_a.set_null.size(), 1u);
    EXPECT_TRUE(g_a.set_null[0]);
    // A validator that refuses a missing section refuses the image.
    g_a.accept = 0;
    EXPECT_EQ(load(image), "mod state 'late' is incompatible; nothing loaded");
}

TEST_F(ModState, SetterRefusalIsLoggedAndTheLoadStands)
{
    start();
    ASSERT_TRUE(nes_mod_register_savestate_hook("stubborn", get_a, set_a));
    g_a.bytes = {4};
    g_a.take = 0;
    std::vector<uint8_t> image = save();
    const uint32_t loads = rez_state_load_count;
    // Capture starts right before the load so that only its output is searched. The check looks
    // for the line within the text, so other output does not matter.
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(image), "");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[rez state] mod 'stubborn' did not take its state\n"), std::string::npos) << err;
    // The counter still goes up: unlike a validator's veto, a setter's refusal does not cancel the
    // load.
    EXPECT_EQ(rez_state_load_count, loads + 1);
}
