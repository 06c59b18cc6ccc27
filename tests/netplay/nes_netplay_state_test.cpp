// The rollback state image (digests, load, describe) and the boot barrier's records (capability
// and boot records, seat settling, battery blobs) on a machine without a peer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/hw_battery.h"
#include "core/hw_machine.h"
#include "mods/nes/mod_runtime.h"
#include "netplay/nes_host_lobby.h"
#include "netplay/nes_netplay.h"
#include "netplay/nes_netplay_identity.h"
#include "netplay/rez_rb_state.h"
#include "platform/pl_digest.h"
#include "runtime/rez_session.h"
#include "runtime/rez_session_keys.h"
#include "runtime/rez_state.h"
#include "support/cpu_flags.h"
#include "support/machine_support.h"

namespace {

// Least significant byte first: 13 becomes 0d 00 00 00.
void put32(std::vector<uint8_t> &v, uint32_t x)
{
    for (int i = 0; i < 4; i++)
        v.push_back((uint8_t)(x >> (8 * i)));
}

// A chunk is a four-byte tag, a 32-bit payload length and the payload, so it takes 8 + n bytes.
// The tag must have four characters, hence the padding space in "CPU ".
void chunk(std::vector<uint8_t> &v, const char *tag, size_t n, uint8_t fill)
{
    v.insert(v.end(), tag, tag + 4);
    put32(v, (uint32_t)n);
    v.insert(v.end(), n, fill);
}

// Passing an earlier result as h continues that hash, so spans that are not adjacent can be hashed
// as if they were joined. The expected digests below are built this way.
uint32_t fnv(const std::vector<uint8_t> &v, size_t from, size_t n, uint32_t h = PL_FNV1A32_BASIS)
{
    return pl_fnv1a32(v.data() + from, n, h);
}

// Frames a body as an image: 32 header bytes, the chunks, then a 16-byte trailer of the tag
// "CYCRBIN2" and eight input bytes. With an empty body that is 48 bytes, the smallest image the
// digest accepts.
std::vector<uint8_t> header_and(const std::vector<uint8_t> &body)
{
    std::vector<uint8_t> v;
    v.reserve(32 + body.size() + 16);
    v.assign(32, 0x11);
    v.insert(v.end(), body.begin(), body.end());
    const char trailer[16] = {'C', 'Y', 'C', 'R', 'B', 'I', 'N', '2', 1, 2, 3, 4, 0, 1, 2, 3};
    v.insert(v.end(), trailer, trailer + 16);
    return v;
}

// Boots the "demo" fixture for each test. The rollback state, netplay and session modules keep
// global state, so they are reset on both sides of a test; the session's own state is reset only
// after the boot.
class RbState : public ::testing::Test {
protected:
    void SetUp() override
    {
        nes_rb_state_reset_for_tests();
        nes_netplay_reset_for_tests();
        nes_netplay_session_reset_for_tests();
        std::string error;
        ASSERT_TRUE(rez_test::boot_file(rez_test::fixture_path("demo"), {}, &error)) << error;
        rez_session_reset_for_tests();
    }
    void TearDown() override
    {
        nes_rb_state_reset_for_tests();
        nes_netplay_reset_for_tests();
        nes_netplay_session_reset_for_tests();
    }
};

} // namespace

TEST_F(RbState, PartitionsOfSyntheticImages)
{
    // Only presentation chunks: master is the header and trailer; cpu_wram the header alone.
    std::vector<uint8_t> body;
    chunk(body, "PICI", 40, 0xaa);
    chunk(body, "AOUT", 12, 0xbb);
    std::vector<uint8_t> img = header_and(body);
    // d[0] is the master digest and d[1] to d[3] are the parts, so part name 2, "apu_io_mods",
    // belongs to d[3].
    uint32_t d[4];
    nes_rb_digest_image(img.data(), img.size(), d);
    const uint32_t head = fnv(img, 0, 32);
    EXPECT_EQ(d[0], fnv(img, img.size() - 16, 16, head));
    EXPECT_EQ(d[1], head);
    // No chunk fed this part, so it still holds the FNV starting value, not zero.
    EXPECT_EQ(d[2], PL_FNV1A32_BASIS);
    EXPECT_EQ(d[3], fnv(img, img.size() - 16, 16));

    // Every chunk goes into master and its part; a truncated tail into master only.
    body.clear();
    // With 8 bytes of tag and length each, the chunks start at 32 (CPU, 13 bytes), 45 (PPU, 14),
    // 59 (APU, 15) and 74 (MOUT, 11), and the two stray bytes at 85.
    chunk(body, "CPU ", 5, 1);
    chunk(body, "PPU ", 6, 2);
    chunk(body, "APU ", 7, 3);
    chunk(body, "MOUT", 3, 4);
    body.push_back('Z');
    body.push_back('Z');
    img = header_and(body);
    nes_rb_digest_image(img.data(), img.size(), d);
    uint32_t master = fnv(img, 0, 32);
    // The header and the CPU chunk open both the master and the first part, so up to here one
    // running hash serves both.
    const uint32_t cpu = fnv(img, 32, 13, master);
    master = cpu;
    master = fnv(img, 45, 14, master);
    master = fnv(img, 59, 15, master);
    // 74 + 11 steps over MOUT, which like PICI and AOUT enters neither the master nor a part; the
    // two stray bytes after it do count.
    master = fnv(img, 74 + 11, 2, master);
    master = fnv(img, img.size() - 16, 16, master);
    EXPECT_EQ(d[0], master);
    EXPECT_EQ(d[1], cpu);
    EXPECT_EQ(d[2], fnv(img, 45, 14));
    // The third part is the APU chunk followed directly by the trailer, so a difference in the
    // inputs shows up here as well as in the master.
    EXPECT_EQ(d[3], fnv(img, img.size() - 16, 16, fnv(img, 59, 15)));

    // Below 48 bytes: zeros.
    nes_rb_digest_image(img.data(), 47, d);
    // The OR is zero only if all four values are.
    EXPECT_EQ(d[0] | d[1] | d[2] | d[3], 0u);
}

TEST_F(RbState, DescribeAndFirstDiff)
{
    std::vector<uint8_t> body;
    chunk(body, "CPU ", 4, 1);
    chunk(body, "PPU ", 4, 2);
    std::vector<uint8_t> a = header_and(body);
    char text[64];
    // Both chunks take 12 bytes, so CPU covers 32 to 43, PPU 44 to 55 and the trailer 56 to 71.
    // Offsets within a chunk count from its tag, not its payload: 43 - 32 = 11. Offset 72 is the
    // image's length and so has no byte to name.
    struct Case {
        size_t offset;
        const char *text;
    } cases[] = {{0, "cycle.header+0"}, {31, "cycle.header+31"}, {32, "cycle.CPU +0"},     {43, "cycle.CPU +11"},
                 {44, "cycle.PPU +0"},  {56, "logical-input+0"}, {71, "logical-input+15"}, {72, "size"}};
    for (const Case &k : cases) {
        nes_rb_state_describe(a.data(), a.size(), k.offset, text, sizeof text);
        EXPECT_STREQ(text, k.text) << k.offset;
    }
    std::vector<uint8_t> b = a;
    // SIZE_MAX means no difference, and the text is then emptied rather than left with its old
    // content.
    EXPECT_EQ(nes_rb_state_first_diff(a.data(), a.size(), b.data(), b.size(), text, sizeof text), SIZE_MAX);
    EXPECT_STREQ(text, "");
    // Byte 50 lies in the PPU chunk that starts at 44, hence +6.
    b[50] ^= 1;
    EXPECT_EQ(nes_rb_state_first_diff(a.data(), a.size(), b.data(), b.size(), text, sizeof text), 50u);
    EXPECT_STREQ(text, "cycle.PPU +6");
    b = a;
    // When one image is a prefix of the other, the first difference is the shorter length.
    b.push_back(0);
    EXPECT_EQ(nes_rb_state_first_diff(a.data(), a.size(), b.data(), b.size(), text, sizeof text), a.size());
    EXPECT_STREQ(text, "size");
}

TEST_F(RbState, ImageRoundTripAndRefusals)
{
    rez_test::run_frames(3);
    // These eight values end up in the last eight bytes of the trailer, seats first and then one
    // byte per game word. The last word, 7, is stored as 7 & 3 = 3.
    const uint8_t logical[4] = {0x81, 0x42, 3, 4};
    const uint32_t words[4] = {1, 2, 3, 0x7};
    rez_session_logical_input(logical, 4);
    rez_session_game_input(words, 4);
    size_t length = 0;
    const uint8_t *image = nes_rb_state_image(&length);
    ASSERT_NE(image, nullptr);
    // The image belongs to the state module, so the test keeps a copy to compare with and load
    // after the machine has moved on.
    std::vector<uint8_t> saved(image, image + length);
    EXPECT_EQ(std::memcmp(saved.data() + length - 16, "CYCRBIN2", 8), 0);
    EXPECT_EQ(saved[length - 8], 0x81);
    EXPECT_EQ(saved[length - 1], 3) << "extra bits are masked with 3";
    uint32_t d[4], e[4];
    nes_rb_state_digest(d);
    nes_rb_digest_image(saved.data(), saved.size(), e);
    EXPECT_EQ(std::memcmp(d, e, sizeof d), 0);
    // The cache serves one image per tick.
    size_t again = 0;
    // Comparing the pointers, not the bytes, shows that no second image was built.
    EXPECT_EQ(nes_rb_state_image(&again), image);

    // A damaged trailer is refused and the machine untouched.
    rez_test::run_frames(2);
    // Drops the cached image so that the next one is built from the machine as it is now, two
    // frames on.
    nes_rb_state_invalidate();
    size_t moved_length = 0;
    const uint8_t *moved = nes_rb_state_image(&moved_length);
    std::vector<uint8_t> before(moved, moved + moved_length);
    std::vector<uint8_t> damaged = saved;
    // Size - 16 is the first letter of the trailer's tag.
    damaged[damaged.size() - 16] = 'X';
    EXPECT_EQ(nes_rb_state_load(damaged.data(), damaged.size()), 0);
    EXPECT_EQ(nes_rb_state_load(saved.data(), 47), 0);
    EXPECT_EQ(nes_rb_state_load(nullptr, 100), 0);
    // Without this the cache could hand back the image taken before the refused loads, and the
    // comparison would prove nothing about the machine.
    nes_rb_state_invalidate();
    moved = nes_rb_state_image(&moved_length);
    ASSERT_EQ(moved_length, before.size());
    EXPECT_EQ(std::memcmp(moved, before.data(), moved_length), 0);

    // A snapshot after a load of the same tick is byte-identical.
    ASSERT_EQ(nes_rb_state_load(saved.data(), saved.size()), 1);
    // The load also restores the inputs from the trailer. Both calls count from one: seat 1 is
    // logical[0] and game word 4 is words[3], in its masked form.
    EXPECT_EQ(nes_input_seat(1), 0x81);
    EXPECT_EQ(nes_input_game_buttons(4), 3u);
    size_t reloaded_length = 0;
    const uint8_t *reloaded = nes_rb_state_image(&reloaded_length);
    ASSERT_EQ(reloaded_length, saved.size());
    char where[64];
    EXPECT_EQ(nes_rb_state_first_diff(saved.data(), saved.size(), reloaded, reloaded_length, where, sizeof where),
              SIZE_MAX)
        << where;
    // Copy-out.
    std::vector<uint8_t> out(reloaded_length);
    size_t reported = 0;
    // A buffer one byte too small gets nothing, but the needed length is still reported, so a
    // caller can size its buffer and try again. The length pointer may be null.
    EXPECT_EQ(nes_rb_state_save(out.data(), out.size() - 1, &reported), 0u);
    EXPECT_EQ(reported, reloaded_length);
    EXPECT_EQ(nes_rb_state_save(out.data(), out.size(), nullptr), reloaded_length);
    nes_rb_state_timing_record t;
    nes_rb_state_timing(&t);
    EXPECT_GE(t.saves, 3u);
    // Only the load that succeeded is counted, not the three refused ones.
    EXPECT_EQ(t.loads, 1u);
    EXPECT_EQ(t.bytes, reloaded_length);
    EXPECT_STREQ(nes_rb_part_name(2), "apu_io_mods");
    EXPECT_STREQ(nes_rb_part_name(3), "unknown");
}

// ---- Records ----

namespace {

// The record as raw bytes, so that the tests can check and damage it by offset.
std::vector<uint8_t> caps_bytes()
{
    nes_netplay_caps c;
    nes_netplay_build_caps(&c);
    std::vector<uint8_t> v(sizeof c);
    std::memcpy(v.data(), &c, sizeof c);
    return v;
}

// Starts a host on a loopback port chosen by the system. The match stays open, so the calling test
// ends it with rez_net_shutdown.
void start_host_match()
{
    nes_netplay_config c;
    nes_netplay_config_defaults(&c);
    c.enabled = 1;
    std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
    ASSERT_EQ(rez_net_start(&c, rez_test::fixture_path("demo").c_str()), 0) << nes_netplay_last_error();
}

// A boot record as a host would build it for two seats with this peer's capabilities.
std::vector<uint8_t> boot_record(const std::string &text, uint32_t profile, const std::vector<uint8_t> &blob = {})
{
    // Starts from zeros, so the seat records beyond the two filled in below stay empty.
    nes_netplay_bootstrap head{};
    std::memcpy(head.magic, "NESBOOT2", 8);
    head.version = 2;
    head.seats = 2;
    head.seat_mask = 3;
    head.profile = profile;
    // The length counts the terminating NUL, and the identity covers both text and profile. A test
    // that changes one of these in the finished record makes it contradict itself.
    head.text_length = (uint32_t)text.size() + 1;
    head.blob_length = (uint32_t)blob.size();
    nes_netplay_profile_identity(text.c_str(), profile, head.identity);
    nes_netplay_build_caps(&head.caps[0]);
    head.caps[1] = head.caps[0];
    // The vector is filled with zeros and only text.size() bytes are copied, which leaves the
    // text's NUL in place between text and blob.
    std::vector<uint8_t> v(sizeof head + text.size() + 1 + blob.size(), 0);
    std::memcpy(v.data(), &head, sizeof head);
    std::memcpy(v.data() + sizeof head, text.data(), text.size());
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!blob.empty())
        std::memcpy(v.data() + sizeof head + text.size() + 1, blob.data(), blob.size());
    return v;
}

} // namespace

TEST_F(RbState, CapabilityRecordCarriesTheProcessorsFeatures)
{
    const std::set<std::string> words = cpu_flags::reported();
    if (words.empty())
        GTEST_SKIP() << "no processor report (/proc/cpuinfo) on this system";
    const std::vector<uint8_t> v = caps_bytes();
    // Offset 12: the feature byte and three zero bytes.
    EXPECT_EQ(v[12], cpu_flags::bits(words));
    EXPECT_EQ(v[13] | v[14] | v[15], 0);
    EXPECT_EQ(v[8], 2); // compiled architecture
}

TEST_F(RbState, CapabilityRecordChecks)
{
    // The capability record carries the ROM's identity, so the ROM file is set before the record
    // is built.
    nes_netplay_identity_set_rom_file(rez_test::fixture_path("demo").c_str());
    std::vector<uint8_t> good = caps_bytes();
    EXPECT_EQ(nes_netplay_caps_acceptable(good.data(), good.size()), 1);
    EXPECT_EQ(std::memcmp(good.data(), "NESCAP3\0", 8), 0);
    // Each edit damages one thing in a fresh copy of a record that was just accepted. Where the
    // valid value is not known here, as in "build" and "rom", the edit flips a bit, which changes
    // the byte whatever it holds.
    struct Case {
        const char *name;
        void (*edit)(std::vector<uint8_t> &);
    } cases[] = {
        {"short", [](std::vector<uint8_t> &v) { v.pop_back(); }},
        {"long", [](std::vector<uint8_t> &v) { v.push_back(0); }},
        {"magic", [](std::vector<uint8_t> &v) { v[6] = '4'; }},
        {"revision", [](std::vector<uint8_t> &v) { v[24] = 2; }},
        {"no players", [](std::vector<uint8_t> &v) { v[25] = 0; }},
        {"four players", [](std::vector<uint8_t> &v) { v[25] = 4; }},
        {"profiles", [](std::vector<uint8_t> &v) { v[20] = v[21] = v[22] = v[23] = 0; }},
        {"build", [](std::vector<uint8_t> &v) { v[40] ^= 1; }},
        {"rom", [](std::vector<uint8_t> &v) { v[70] ^= 1; }},
    };
    for (const Case &k : cases) {
        std::vector<uint8_t> v = good;
        k.edit(v);
        EXPECT_EQ(nes_netplay_caps_acceptable(v.data(), v.size()), 0) << k.name;
    }
}

TEST_F(RbState, BootRecordChecks)
{
    // The session text and the local profile are taken from a running match, so the host starts
    // before the record is built.
    start_host_match();
    char text[512];
    nes_netplay_session_describe(text, sizeof text);
    const uint32_t profile =
        nes_netplay_profile_choose(nes_netplay_local_cycle_profile(), nes_netplay_local_qualified_profiles());
    ASSERT_NE(profile, 0u);
    std::vector<uint8_t> good = boot_record(text, profile);
    // The untouched record must pass first; only then does each refusal below show the effect of
    // its edit.
    EXPECT_EQ(nes_netplay_apply_bootstrap(good.data(), good.size()), 1);
    // Numbers are little-endian 32-bit fields: version at 8, seats at 12, mask at 16, profile at
    // 20, text length at 24. Setting byte 9 turns version 2 into 258, which a check of the low
    // byte alone would miss. Seat records of 96 bytes start at 64, and the text at 448. Byte 25 of
    // a seat record is its player count: 2 for seat 1, plus at least 1 for seat 0, exceeds the 2
    // seats in the header.
    struct Case {
        const char *name;
        void (*edit)(std::vector<uint8_t> &);
    } cases[] = {
        {"one byte more", [](std::vector<uint8_t> &v) { v.push_back(0); }},
        {"one byte less", [](std::vector<uint8_t> &v) { v.pop_back(); }},
        {"header only", [](std::vector<uint8_t> &v) { v.resize(447); }},
        {"magic", [](std::vector<uint8_t> &v) { v[0] = 'X'; }},
        {"version", [](std::vector<uint8_t> &v) { v[8] = 4; }},
        {"version high bytes", [](std::vector<uint8_t> &v) { v[9] = 1; }},
        {"seats", [](std::vector<uint8_t> &v) { v[12] = 3; }},
        {"seat mask", [](std::vector<uint8_t> &v) { v[16] = 1; }},
        {"profile", [](std::vector<uint8_t> &v) { v[20] = 3; }},
        {"text length",
         [](std::vector<uint8_t> &v) {
             // The text buffer holds 512 bytes at most, so the length fits in the two low bytes
             // and this makes it exactly 1.
             v[24] = 1;
             v[25] = 0;
         }},
        {"NUL inside the text", [](std::vector<uint8_t> &v) { v[448 + 3] = 0; }},
        {"identity", [](std::vector<uint8_t> &v) { v[40] ^= 1; }},
        {"seat record", [](std::vector<uint8_t> &v) { v[64 + 96 + 40] ^= 1; }},
        {"seat sum", [](std::vector<uint8_t> &v) { v[64 + 96 + 25] = 2; }},
        {"seat 0 with three", [](std::vector<uint8_t> &v) { v[64 + 25] = 3; }},
    };
    for (const Case &k : cases) {
        std::vector<uint8_t> v = good;
        k.edit(v);
        EXPECT_EQ(nes_netplay_apply_bootstrap(v.data(), v.size()), 0) << k.name;
    }
    // A text the registry refuses.
    std::string other = std::string(text) + "zz=1\n";
    // boot_record computes length and identity anew for the longer text, so the record agrees with
    // itself and the refusal comes from the text's content.
    std::vector<uint8_t> foreign = boot_record(other, profile);
    EXPECT_EQ(nes_netplay_apply_bootstrap(foreign.data(), foreign.size()), 0);
    rez_net_shutdown();
}

TEST_F(RbState, BootAsksTheModRuntimeForALocalOnlyPlugin)
{
    // The mod runtime's services, as the host program installs them at start, over a runtime
    // without a catalog (a refused start-up closes it).
    nes_mod_runtime_initialize_c(nullptr, "", "");
    // Installed before the match starts, so that applying the boot record can ask the runtime
    // about local-only plugins.
    nes_netplay_set_mod_ops(nes_host_lobby_match_mod_ops());
    start_host_match();
    char text[512];
    nes_netplay_session_describe(text, sizeof text);
    const uint32_t profile =
        nes_netplay_profile_choose(nes_netplay_local_cycle_profile(), nes_netplay_local_qualified_profiles());
    const std::vector<uint8_t> record = boot_record(text, profile);
    const std::string hint = "nes_netplay: 'QA positioning' asked for local play while activating; it stays on in "
                             "this session (its plugin should call nes_mod_register_local_only_plugin to be left "
                             "out online)\n";
    // The mark only adds the hint; the record is accepted either way. Going from 1 to 0 also shows
    // that clearing the mark silences the hint, and leaves no mark behind for later tests.
    for (int marked : {1, 0}) {
        nes_mod_set_local_only("QA positioning", marked);
        testing::internal::CaptureStderr();
        EXPECT_EQ(nes_netplay_apply_bootstrap(record.data(), record.size()), 1) << marked;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find(hint) != std::string::npos, marked == 1) << err;
    }
    rez_net_shutdown();
    nes_netplay_set_mod_ops(nullptr);
}

TEST_F(RbState, BatteryBlobs)
{
    std::string error;
    // Replaces the fixture's "demo" machine with one that has battery memory, as the blob needs a
    // region that is not empty.
    ASSERT_TRUE(rez_test::boot_file(rez_test::fixture_path("window_battery"), {}, &error)) << error;
    const uint64_t a = rez_nvram_size(0);
    ASSERT_GT(a, 0u);
    size_t size = 0;
    const uint8_t *blob = rez_net_sram(&size);
    ASSERT_NE(blob, nullptr);
    // The blob is two 32-bit region sizes, 8 bytes together, followed by the contents of region 0
    // and then region 1. Byte 8 is therefore the first byte of region 0.
    ASSERT_EQ(size, 8 + a + rez_nvram_size(1));
    std::vector<uint8_t> copy(blob, blob + size);
    // The XOR is sure to change the byte, so finding the new value in the exported region shows
    // that the load really wrote it.
    copy[8] ^= 0x5a;
    EXPECT_EQ(rez_net_sram_load(copy.data(), copy.size()), 1);
    std::vector<uint8_t> region(a);
    ASSERT_TRUE(rez_nvram_export(0, region.data(), a));
    EXPECT_EQ(region[0], copy[8]);
    // The sizes in the blob must match both the machine's regions and the blob's length. Byte 0
    // belongs to the size of region 0 and byte 4 to that of region 1; seven bytes cannot even hold
    // the two sizes.
    struct Case {
        const char *name;
        void (*edit)(std::vector<uint8_t> &);
    } cases[] = {
        {"one byte more", [](std::vector<uint8_t> &v) { v.push_back(0); }},
        {"one byte less", [](std::vector<uint8_t> &v) { v.pop_back(); }},
        {"region size", [](std::vector<uint8_t> &v) { v[0] ^= 1; }},
        {"second region", [](std::vector<uint8_t> &v) { v[4] = 1; }},
        {"no sizes", [](std::vector<uint8_t> &v) { v.resize(7); }},
    };
    for (const Case &k : cases) {
        std::vector<uint8_t> v = copy;
        k.edit(v);
        EXPECT_EQ(rez_net_sram_load(v.data(), v.size()), 0) << k.name;
    }
    EXPECT_EQ(rez_net_sram_load(nullptr, 8), 0);
}
