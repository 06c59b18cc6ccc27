// The game side of netplay without a peer: the start record and its environment, session keys,
// reference, identity and profiles, start refusals and clamps, test input and the test pad.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <openssl/sha.h>

#include "net/link/vnet_protocol.h"
#include "netplay/nes_netplay.h"
#include "netplay/nes_netplay_identity.h"
#include "netplay/nes_netplay_rb.h"
#include "platform/pl_digest.h"
#include "platform/pl_os.h"
#include "runtime/rez_session_keys.h"
#include "runtime/rez_width.h"
#include "support/machine_support.h"

namespace {

// The variables the fixture clears around each test. A variable that the netplay code starts to
// read belongs here too, or a value from the developer's shell or an earlier test leaks into the
// results. NES_RB_LOCKSTEP is listed because a start in delay mode sets it itself.
const char *const k_env[] = {
    "NES_NETPLAY",        "NES_NET_SLOT",           "NES_NET_LOCAL_PLAYERS",
    "NES_NET_SLOTS",      "NES_NET_INPUT_PLAYER",   "NES_NET_DELAY",
    "NES_NET_PREDICTION", "NES_NET_SESSION_ID",     "NES_NET_OCCUPIED",
    "NES_NET_SPECTATOR",  "NES_NET_SPECTATOR_SLOT", "NES_NET_RELAY",
    "NES_NET_MODE",       "NES_NET_BIND",           "NES_NET_PEER",
    "NES_NET_TRANSPORT",  "NES_NET_SESSION_CONFIG", "NES_NET_TEST_INPUT",
    "NES_NET_TEST_PAD",   "NES_RB_SNAP_DEPTH",      "VNET_RB_SNAP_DEPTH",
    "NES_RB_INJECT_BITS", "NES_NET_SRAM_SYNC",      "NES_RB_LOCKSTEP",
};

// Netplay, session and video settings live in process-wide state, so each test begins and ends
// with a reset.
class Netplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *k : k_env)
            unsetenv(k);
        nes_netplay_reset_for_tests();
        nes_netplay_session_reset_for_tests();
        rez_video_reset_for_tests();
    }
    // This also runs after a failed ASSERT has left a test early, so variables and a match still
    // open at that point do not reach the next test.
    void TearDown() override
    {
        nes_netplay_reset_for_tests();
        nes_netplay_session_reset_for_tests();
        for (const char *k : k_env)
            unsetenv(k);
    }
};

// Runs Python code and returns its output without trailing line ends. The code is put between
// single quotes for the shell, so it must not contain one itself; the callers use double quotes.
// The exit status is not looked at: a script that fails shows up as a text that does not match.
std::string run_python(const std::string &code)
{
    const std::string cmd = "/usr/bin/python3 -c '" + code + "'";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

} // namespace

// ---- Configuration ----

TEST_F(Netplay, PrepareWithNothingGivesTheDefaults)
{
    // The struct is left uninitialised, so the values below can only come from the prepare call.
    nes_netplay_config c;
    EXPECT_EQ(rez_net_prepare(&c), 0);
    EXPECT_EQ(c.enabled, 0);
    EXPECT_EQ(c.seats, 2);
    EXPECT_EQ(c.delay, 2);
    EXPECT_EQ(c.rollback, 1);
    EXPECT_EQ(c.session_id, 1u);
    EXPECT_STREQ(c.bind, "0.0.0.0:7777");
    EXPECT_STREQ(c.peer, "");
    EXPECT_EQ(rez_net_guest(), 0);
}

TEST_F(Netplay, EnvironmentTable)
{
    // Each row sets one variable and reads one field through a member pointer. Hexadecimal with 0x
    // is accepted, so "0x0a" is 10, and NES_NETPLAY is reduced to a flag, so 5 becomes 1.
    struct Case {
        const char *var, *value;
        int32_t nes_netplay_config::*field;
        int32_t expected;
    } cases[] = {
        {"NES_NET_SLOT", "0x1", &nes_netplay_config::slot, 1},
        {"NES_NET_SLOT", "01", &nes_netplay_config::slot, 1},
        {"NES_NET_DELAY", "0x0a", &nes_netplay_config::delay, 10},
        {"NES_NET_DELAY", "", &nes_netplay_config::delay, 2},
        {"NES_NET_PREDICTION", "12", &nes_netplay_config::prediction, 12},
        {"NES_NET_OCCUPIED", "3", &nes_netplay_config::occupied, 3},
        {"NES_NET_SPECTATOR_SLOT", "0x10", &nes_netplay_config::spectator_slot, 16},
        {"NES_NET_MODE", "RB", &nes_netplay_config::rollback, 1},
        {"NES_NET_MODE", "delay", &nes_netplay_config::rollback, 0},
        {"NES_NET_TRANSPORT", "LAN", &nes_netplay_config::transport, 2},

        {"NES_NETPLAY", "5", &nes_netplay_config::enabled, 1},
        {"NES_NET_LOCAL_PLAYERS", "2", &nes_netplay_config::local_players, 2},
    };
    for (const Case &k : cases) {
        setenv(k.var, k.value, 1);
        nes_netplay_config c;
        rez_net_prepare(&c);
        EXPECT_EQ(c.*k.field, k.expected) << k.var << "=" << k.value;
        // Without this the variable would still be set when the next row runs, and its field would
        // no longer start from the default.
        unsetenv(k.var);
    }
    // A value that is not a whole number within what a match can use keeps the field, with one line
    // that names the variable, its value and the value used.
    struct Refused {
        // The captured text is compared as a whole, so a second message fails the row as well.
        // "010" is refused for the slot under either reading, 8 in octal or 10 in decimal, since
        // the range ends at 1.
        const char *var, *value;
        int32_t nes_netplay_config::*field;
        int32_t kept;
        const char *line;
    } refused[] = {
        {"NES_NET_DELAY", "7abc", &nes_netplay_config::delay, 2,
         "NES_NET_DELAY=7abc is not a whole number from 0 to 20; using 2\n"},
        {"NES_NET_DELAY", "abc", &nes_netplay_config::delay, 2,
         "NES_NET_DELAY=abc is not a whole number from 0 to 20; using 2\n"},
        {"NES_NET_DELAY", "99", &nes_netplay_config::delay, 2,
         "NES_NET_DELAY=99 is not a whole number from 0 to 20; using 2\n"},
        {"NES_NET_DELAY", "-1", &nes_netplay_config::delay, 2,
         "NES_NET_DELAY=-1 is not a whole number from 0 to 20; using 2\n"},
        {"NES_NET_SLOT", "010", &nes_netplay_config::slot, 0,
         "NES_NET_SLOT=010 is not a whole number from 0 to 1; using 0\n"},
        {"NES_NET_SLOTS", "4", &nes_netplay_config::seats, 2,
         "NES_NET_SLOTS=4 is not a whole number from 1 to 2; using 2\n"},
        {"NES_NET_PREDICTION", "33", &nes_netplay_config::prediction, 0,
         "NES_NET_PREDICTION=33 is not a whole number from 0 to 32; using 0\n"},
        {"NES_NET_LOCAL_PLAYERS", "9", &nes_netplay_config::local_players, 0,
         "NES_NET_LOCAL_PLAYERS=9 is not a whole number from 0 to 3; using 0\n"},
        {"NES_NET_SPECTATOR_SLOT", "1", &nes_netplay_config::spectator_slot, 0,
         "NES_NET_SPECTATOR_SLOT=1 is not a whole number from 2 to 255; using 0\n"},
        {"NES_NET_SPECTATOR_SLOT", "256", &nes_netplay_config::spectator_slot, 0,
         "NES_NET_SPECTATOR_SLOT=256 is not a whole number from 2 to 255; using 0\n"},
        {"NES_NETPLAY", "yes", &nes_netplay_config::enabled, 0,
         "NES_NETPLAY=yes is not a whole number from -2147483648 to 2147483647; using 0\n"},
        {"NES_NET_TRANSPORT", "Lan", &nes_netplay_config::transport, 0,
         "NES_NET_TRANSPORT=Lan is not ice or lan; using direct datagrams\n"},
        {"NES_NET_MODE", "RB", &nes_netplay_config::rollback, 1,
         "NES_NET_MODE=RB is not rollback, rb or delay; using "
         "rollback\n"},
    };
    for (const Refused &k : refused) {
        setenv(k.var, k.value, 1);
        nes_netplay_config c;
        testing::internal::CaptureStderr();
        rez_net_prepare(&c);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), k.line) << k.var << "=" << k.value;
        EXPECT_EQ(c.*k.field, k.kept) << k.var << "=" << k.value;
        unsetenv(k.var);
    }
    // "RB" leaves delay mode as it was; "rb" sets rollback mode.
    nes_netplay_config c;
    // The rows above cannot tell a kept value from a reset one, because rollback is 1 by default.
    // Starting from 0 makes the difference visible.
    nes_netplay_config_defaults(&c);
    c.rollback = 0;
    setenv("NES_NET_MODE", "RB", 1);
    nes_netplay_config_apply_env(&c);
    EXPECT_EQ(c.rollback, 0);
    setenv("NES_NET_MODE", "rb", 1);
    nes_netplay_config_apply_env(&c);
    EXPECT_EQ(c.rollback, 1);
    // Texts are cut to 63 characters; the session configuration comes back from its wire form.
    setenv("NES_NET_PEER", std::string(80, 'x').c_str(), 1);
    // The wire form has a semicolon where the text has a line end, so each of the two semicolons
    // comes back as a newline.
    setenv("NES_NET_SESSION_CONFIG", "nes-session/1;vw=256;", 1);
    nes_netplay_config_apply_env(&c);
    EXPECT_EQ(std::string(c.peer), std::string(63, 'x'));
    EXPECT_STREQ(c.session_config, "nes-session/1\nvw=256\n");
}

TEST_F(Netplay, PendingIsTakenOnceAndGuestsAreRemembered)
{
    nes_netplay_config p;
    nes_netplay_config_defaults(&p);
    p.enabled = 1;
    p.slot = 1;
    p.delay = 5;
    // The staged record serves one prepare: the first call below sees delay 5, the second is back
    // at the default 2.
    nes_netplay_set_pending_config(&p);
    EXPECT_EQ(nes_netplay_pending(), 1);
    nes_netplay_config c;
    // The result of prepare tells whether this process is a guest, not whether netplay is on. The
    // last check of this test shows it: NES_NETPLAY is still 1 there, yet a host gets 0.
    EXPECT_NE(rez_net_prepare(&c), 0);
    EXPECT_EQ(c.delay, 5);
    EXPECT_NE(rez_net_guest(), 0);
    EXPECT_EQ(nes_netplay_pending(), 0);
    EXPECT_EQ(rez_net_prepare(&c), 0);
    EXPECT_EQ(c.delay, 2);
    // A spectator on slot 0 is a guest; the host is not.
    setenv("NES_NETPLAY", "1", 1);
    setenv("NES_NET_SPECTATOR", "1", 1);
    EXPECT_NE(rez_net_prepare(&c), 0);
    unsetenv("NES_NET_SPECTATOR");
    EXPECT_EQ(rez_net_prepare(&c), 0);
}

// ---- Session keys ----

TEST_F(Netplay, WidthAndTimingKeys)
{
    // Registration comes first because the description is put together from the registered keys.
    nes_runner_register_session_keys();
    char text[512];
    nes_netplay_session_describe(text, sizeof text);
    ASSERT_NE(std::strstr(text, "\nvw="), nullptr) << text;
    std::string base(text);
    // Returns the full description with the value of one key replaced. The search includes the
    // newline before the key, so a key that merely ends in the same letters does not match, and
    // the key must not be on the first line. For "\nvw=256\n" found at 0, the end is at 7 and the
    // length to replace is 7 - 0 - 4 = 3.
    auto with = [&](const char *key, const char *value) {
        std::string t = base;
        const std::string k = std::string("\n") + key + "=";
        size_t at = t.find(k);
        size_t end = t.find('\n', at + 1);
        t.replace(at + k.size(), end - at - k.size(), value);
        return t;
    };
    // 256 and 864 are accepted while 255 and 866 are not. 301 lies between them and is still
    // refused, so the range is not the only condition. Trailing characters, as in "256x", are
    // refused too.
    struct Case {
        const char *key, *value;
        int accepted;
    } cases[] = {
        {"vw", "255", 0}, {"vw", "866", 0},      {"vw", "301", 0},       {"vw", "256x", 0},    {"vw", "256", 1},
        {"vw", "864", 1}, {"timing", "0:1x", 0}, {"timing", "0:263", 0}, {"timing", "0:0", 1},
    };
    for (const Case &k : cases) {
        char msg[160] = "";
        EXPECT_EQ(nes_netplay_session_apply(with(k.key, k.value).c_str(), msg, sizeof msg), k.accepted)
            << k.key << "=" << k.value << " " << msg;
        // An accepted row changes the live width, so it is undone before the next row.
        nes_netplay_session_restore();
    }
    // The width of a match goes back to the local setting.
    const int before = rez_video_width();
    char msg[160];
    ASSERT_EQ(nes_netplay_session_apply(with("vw", before == 864 ? "256" : "864").c_str(), msg, sizeof msg), 1);
    EXPECT_NE(rez_video_width(), before);
    nes_netplay_session_restore();
    EXPECT_EQ(rez_video_width(), before);
}

TEST_F(Netplay, TimingOnPalRefusesNtsc)
{
    rez_test::BootOptions o;
    // The machine is booted with region 1 before the description is read, because the first number
    // of the timing key follows the region of the machine.
    o.region = 1;
    std::string error;
    ASSERT_TRUE(rez_test::boot_file(rez_test::fixture_path("demo"), o, &error)) << error;
    nes_runner_register_session_keys();
    char text[512];
    nes_netplay_session_describe(text, sizeof text);
    std::string t(text);
    ASSERT_NE(t.find("\ntiming=1:0\n"), std::string::npos) << t;
    char msg[160];
    // The machine's own description has to be acceptable to itself. That makes the refusal below
    // attributable to the single value that is replaced.
    EXPECT_EQ(nes_netplay_session_apply(t.c_str(), msg, sizeof msg), 1) << msg;
    t.replace(t.find("timing=1:0"), 10, "timing=0:0");
    EXPECT_EQ(nes_netplay_session_apply(t.c_str(), msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "cannot apply timing=0:0");
}

TEST_F(Netplay, InputSeatsAndModsKeys)
{
    nes_runner_register_session_keys();
    char text[512];
    nes_netplay_session_describe(text, sizeof text);
    // The mask 03ff has ten bits: the controller byte and the two extra bits above it, the same
    // layout that the sampled rows have.
    EXPECT_NE(std::strstr(text, "input=2:03ff:cycle-"), nullptr) << text;
    EXPECT_NE(std::strstr(text, "\nseats=single\n"), nullptr) << text;
    EXPECT_NE(std::strstr(text, "\nmods=none\n"), nullptr) << text;
    std::string t(text);
    // The text differs from the local description in the mod set alone, so the refusal and its
    // token come from that key.
    t.replace(t.find("mods=none"), 9, "mods=abcdef0123456789abcdef");
    char msg[160];
    EXPECT_EQ(nes_netplay_session_apply(t.c_str(), msg, sizeof msg), 0);
    EXPECT_STREQ(nes_netplay_last_error(), "mod_set_mismatch");
}

// ---- Reference, digests, identity, profiles ----

TEST_F(Netplay, ReferenceOfTheEmptyText)
{
    char ref[NES_NET_REFERENCE_SIZE];
    // The length is 7 for "sha256:" plus 43 for the digest: 32 bytes are 256 bits, which need 43
    // base64 characters of 6 bits without padding. The alphabet is the URL form, with - and _.
    EXPECT_EQ(nes_netplay_session_reference("", ref), 50);
    EXPECT_STREQ(ref, "sha256:47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
}

TEST_F(Netplay, Sha256AgainstFipsVectorsAndOpenSsl)
{
    // The 56-byte message matters for the padding: with the marker byte and the 8-byte length it
    // needs 65 bytes, one more than a block, so a second block is used. The million characters
    // cover a long run of blocks.
    struct Vector {
        std::string message;
        const char *hex;
    } vectors[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Vector &v : vectors) {
        uint8_t d[32];
        char hex[65];
        nes_sha256(v.message.data(), v.message.size(), d);
        pl_hex_lower(d, 32, hex);
        EXPECT_STREQ(hex, v.hex) << v.message.size();
    }
    // A fixed seed makes mt19937 give the same inputs on every run, so the index in a failure
    // message is enough to find the case again. Lengths from 0 to 299 cover every position of the
    // message end within a 64-byte block.
    std::mt19937 rng(1234);
    std::vector<uint8_t> data;
    for (int i = 0; i < 10000; i++) {
        data.resize(rng() % 300);
        for (uint8_t &b : data)
            b = (uint8_t)rng();
        uint8_t ours[32], theirs[32];
        nes_sha256(data.data(), data.size(), ours);
        SHA256(data.data(), data.size(), theirs);
        ASSERT_EQ(std::memcmp(ours, theirs, 32), 0) << "input " << i << " of " << data.size() << " bytes";
    }
}

TEST_F(Netplay, BuildDigestIsTheExecutablesSha256)
{
    char path[4096];
    ASSERT_TRUE(pl_os_exe_path(path, sizeof path));
    // Python reads the same executable from disk, which gives a digest that does not depend on the
    // SHA-256 code under test.
    const std::string python = run_python(std::string("import hashlib;print(hashlib.sha256(open(\"") + path +
                                          "\",\"rb\").read()).hexdigest())");
    char hex[65];
    pl_hex_lower(nes_netplay_identity_build_sha256(), 32, hex);
    EXPECT_EQ(python, hex);
    // The version shown to peers carries the first 12 hex digits of the build digest, so two
    // different builds of 0.2.0 have different version texts.
    EXPECT_EQ(std::string(nes_netplay_identity_game_version()), std::string("0.2.0+") + std::string(hex, 12));
    EXPECT_EQ(nes_netplay_identity_build_fp(), nes_netplay_fingerprint(nes_netplay_identity_build_sha256()));
    EXPECT_NE(nes_netplay_identity_build_fp(), 0u);
    // The fold: big-endian words combined by exclusive or, 0 becomes 1.
    uint8_t zero[32] = {};
    EXPECT_EQ(nes_netplay_fingerprint(zero), 1u);
    uint8_t d[32] = {};
    // Byte 0 is the top of the first word, 0x12000000, and byte 7 the bottom of the second,
    // 0x00000034. The other six words are 0, so the fold gives 0x12000034; a little-endian reading
    // would give another value.
    d[0] = 0x12;
    d[7] = 0x34;
    EXPECT_EQ(nes_netplay_fingerprint(d), 0x12000034u);
    // ROM identity: empty before, 64 digits after; a missing file changes nothing.
    EXPECT_STREQ(nes_netplay_identity_rom_sha256(), "");
    // Both failing calls return 0. The digest set afterwards is that of the three bytes "abc", the
    // same as the first vector in the SHA-256 test.
    EXPECT_EQ(nes_netplay_identity_set_rom_file("/nonexistent/rom.nes"), 0);
    EXPECT_EQ(nes_netplay_identity_set_rom_file(""), 0);
    nes_netplay_identity_set_rom("abc", 3);
    EXPECT_STREQ(nes_netplay_identity_rom_sha256(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(Netplay, ProfilesAndContracts)
{
    // Profiles and masks are sets of bits: 640 is 512 + 128 and 896 is 512 + 256 + 128. A profile
    // needs its bits in both masks, but that is not enough: 768 is 512 + 256, fits 896 on both
    // sides and is still refused, as is 1024 against full masks.
    EXPECT_EQ(nes_netplay_profile_compatible(640, 896, 640), 1);
    EXPECT_EQ(nes_netplay_profile_compatible(768, 896, 896), 0);
    EXPECT_EQ(nes_netplay_profile_compatible(130, 0xffff, 0xffff), 0);
    EXPECT_EQ(nes_netplay_profile_compatible(1024, 0xffff, 0xffff), 0);
    EXPECT_EQ(nes_netplay_profile_compatible(256, 256, 0), 0);
    // For a wanted 256 the offered mask must hold that bit: 640 lacks it and gives 0. With 384,
    // which is 256 + 128, the result is 384; with 896 it is 640, so the chosen profile need not
    // contain the wanted bit.
    EXPECT_EQ(nes_netplay_profile_choose(256, 896), 640u);
    EXPECT_EQ(nes_netplay_profile_choose(256, 384), 384u);
    EXPECT_EQ(nes_netplay_profile_choose(256, 640), 0u);
    EXPECT_EQ(nes_netplay_profile_choose(2, 6), 2u);
    EXPECT_EQ(nes_netplay_profile_choose(3, 0xffff), 0u);
    // Names are matched with their case. An unknown name and a null pointer both give 0, which
    // callers have to treat as no profile.
    EXPECT_EQ(nes_netplay_cycle_profile("NATIVE"), 256u);
    EXPECT_EQ(nes_netplay_cycle_profile("native"), 0u);
    EXPECT_EQ(nes_netplay_cycle_profile(nullptr), 0u);
    EXPECT_EQ(nes_netplay_apu_profile(4), 32u);
    EXPECT_EQ(nes_netplay_apu_profile(5), 0u);
    EXPECT_STREQ(nes_netplay_cycle_contract("FRAME"), "cycle-frame-c1");
    // An unknown name or profile yields a fixed text rather than null.
    EXPECT_STREQ(nes_netplay_cycle_contract("X"), "cycle-unsupported");
    EXPECT_STREQ(nes_netplay_profile_contract(640), "cycle-native-apu1-wait1-c1");
    EXPECT_STREQ(nes_netplay_profile_contract(160), "cycle-hle-apu1-wait1-c2");
    EXPECT_STREQ(nes_netplay_profile_contract(3), "cycle-unsupported");
    // The identity binds the profile to the text: SHA-256("NESPROF1" + LE32 + SHA-256(text)).
    uint8_t id[32], msg[44], want[32];
    nes_netplay_profile_identity("nes-session/1\n", 640, id);
    std::memcpy(msg, "NESPROF1", 8);
    // 640 is 0x280, so its little-endian bytes are 0x80, 2, 0, 0. The message is 8 + 4 + 32 = 44
    // bytes, and the text counts 14 bytes with its newline but without the terminator.
    msg[8] = 0x80, msg[9] = 2, msg[10] = 0, msg[11] = 0;
    SHA256((const uint8_t *)"nes-session/1\n", 14, msg + 12);
    SHA256(msg, 44, want);
    EXPECT_EQ(std::memcmp(id, want, 32), 0);
}

// ---- Start ----

TEST_F(Netplay, StartTokensCodesAndClamps)
{
    // Each edit spoils one thing in a configuration that is otherwise usable, so the code and
    // token belong to that setting. Several causes share a code, for example -1 and -3, and only
    // the token tells them apart.
    struct Case {
        const char *name;
        void (*edit)(nes_netplay_config *);
        int code;
        const char *token;
    } cases[] = {
        {"three seats", [](nes_netplay_config *c) { c->seats = 3; }, -1, "seats_unsupported"},
        {"direct ice", [](nes_netplay_config *c) { c->transport = 1; }, -4, "ice_not_built"},
        {"lobby ice", [](nes_netplay_config *c) { c->transport = 3; }, -3, "ice_not_built"},
        {"four players", [](nes_netplay_config *c) { c->local_players = 4; }, -1, "local_players_unsupported"},
        {"short reference",
         [](nes_netplay_config *c) {
             // A digest takes 43 characters, so 42 is one short and the reference fails on its
             // form, before any comparison with a session text.
             c->slot = 1;
             std::snprintf(c->session_config, sizeof c->session_config, "sha256:%s", std::string(42, 'A').c_str());
         },
         -6, "session_reference_invalid"},
        {"spectator slot",
         [](nes_netplay_config *c) {
             // Slot 1 belongs to a player, and spectator slots begin at 2. Relay is set so that
             // the missing relay, the subject of the next row, cannot be the cause here.
             c->spectator = 1;
             c->spectator_slot = 1;
             c->relay = 1;
         },
         -1, "spectator_slot"},
        {"spectator without relay",
         [](nes_netplay_config *c) {
             c->spectator = 1;
             c->spectator_slot = 2;
         },
         -5, "spectator_needs_relay"},
        {"bad bind", [](nes_netplay_config *c) { std::snprintf(c->bind, sizeof c->bind, "999.1.1.1:1"); }, -3,
         "transport_start"},
        {"host with a foreign text",
         [](nes_netplay_config *c) {
             // The first line is the right header, so it is the key zz, which the session does not
             // know, that leads to the refusal.
             std::snprintf(c->session_config, sizeof c->session_config, "nes-session/1\nzz=1\n");
         },
         -6, "session_config_refused"},
    };
    for (const Case &k : cases) {
        nes_netplay_reset_for_tests();
        nes_netplay_config c;
        nes_netplay_config_defaults(&c);
        c.enabled = 1;
        // Port 0 lets the system pick a free port, so a match started elsewhere on the machine
        // does not get in the way.
        std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
        k.edit(&c);
        EXPECT_EQ(nes_netplay_start(&c), k.code) << k.name;
        EXPECT_STREQ(nes_netplay_last_error(), k.token) << k.name;
        EXPECT_EQ(nes_netplay_active(), 0) << k.name;
        rez_net_shutdown();
        // A caller can close down first and report the cause afterwards. A match that started and
        // then ended leaves an empty token instead, as the next test shows at its end.
        EXPECT_STREQ(nes_netplay_last_error(), k.token) << k.name << ": the token survives the shutdown";
    }
}

TEST_F(Netplay, StartRecordsTheClampedMatch)
{
    // A value the match cannot use is said, with the value used instead, never clamped silently.
    struct Case {
        // Prediction 0 lies outside 2..32 as well, but it is the default and brings no message,
        // which the last row checks.
        int delay, prediction, want_delay, want_prediction;
        const char *lines;
    } cases[] = {{25, 1, 20, 2,
                  "nes_netplay: input delay 25 is outside 0..20; the match uses 20\n"
                  "nes_netplay: prediction window 1 is outside 2..32; the match uses 2\n"},
                 {-3, 40, 0, 32,
                  "nes_netplay: input delay -3 is outside 0..20; the match uses 0\n"
                  "nes_netplay: prediction window 40 is outside 2..32; the match uses 32\n"},
                 {2, 0, 2, 0, ""}};
    for (const Case &k : cases) {
        nes_netplay_config c;
        nes_netplay_config_defaults(&c);
        c.enabled = 1;
        c.delay = k.delay;
        c.prediction = k.prediction;
        std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
        testing::internal::CaptureStderr();
        const int started = rez_net_start(&c, rez_test::fixture_path("demo").c_str());
        // The capture is read before the ASSERT, so it is closed even when the start failed.
        std::string said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(started, 0) << nes_netplay_last_error();
        std::string clamps;
        // Other messages of the start may carry the same prefix. A line is kept only if " is
        // outside " comes before its line end, and the + 1 takes the newline along for the
        // comparison.
        for (size_t at = said.find("nes_netplay: "); at != std::string::npos; at = said.find("nes_netplay: ", at + 1))
            if (said.find(" is outside ", at) < said.find('\n', at))
                clamps += said.substr(at, said.find('\n', at) + 1 - at);
        EXPECT_EQ(clamps, k.lines) << said;
        EXPECT_EQ(nes_netplay_active(), 1);
        EXPECT_EQ(nes_netplay_is_host(), 1);
        EXPECT_STREQ(nes_netplay_transport_name(), "lan");
        // Rollback mode leaves the variable unset; the delay-mode start further down is the one
        // that sets it.
        EXPECT_EQ(std::getenv("NES_RB_LOCKSTEP"), nullptr);
        // The first request decides the reason and a later one does not replace it, so the
        // original cause of leaving is what the lobby gets.
        nes_netplay_request_return_to_lobby("first");
        nes_netplay_request_return_to_lobby("second");
        char reason[96];
        EXPECT_EQ(nes_netplay_return_to_lobby_requested(reason), 1);
        EXPECT_STREQ(reason, "first");
        EXPECT_EQ(rez_net_leaving(), 1);
        rez_net_shutdown();
        EXPECT_EQ(nes_netplay_active(), 0);
        // Without a match the local slot is -1, which keeps it apart from slot 0 of a host.
        EXPECT_EQ(nes_netplay_local_slot(), -1);
    }
    // Delay mode sets NES_RB_LOCKSTEP=1; a spectator on slot 0 takes slot 2.
    nes_netplay_config c;
    nes_netplay_config_defaults(&c);
    c.enabled = 1;
    c.rollback = 0;
    c.spectator = 1;
    c.spectator_slot = 5;
    // A spectator start needs the relay flag, or it ends with -5. The start succeeds although no
    // peer has answered.
    c.relay = 1;
    std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
    std::snprintf(c.peer, sizeof c.peer, "127.0.0.1:9");
    ASSERT_EQ(rez_net_start(&c, rez_test::fixture_path("demo").c_str()), 0) << nes_netplay_last_error();
    ASSERT_NE(std::getenv("NES_RB_LOCKSTEP"), nullptr);
    EXPECT_STREQ(std::getenv("NES_RB_LOCKSTEP"), "1");
    EXPECT_EQ(nes_netplay_local_slot(), 2);
    EXPECT_EQ(nes_netplay_is_spectator(), 1);
    EXPECT_EQ(nes_netplay_is_host(), 0);
    EXPECT_STREQ(nes_netplay_transport_name(), "relay");
    rez_net_shutdown();
    EXPECT_STREQ(nes_netplay_last_error(), "");
}

TEST_F(Netplay, AHostWithoutATextOffersItsOwn)
{
    nes_netplay_config c;
    nes_netplay_config_defaults(&c);
    c.enabled = 1;
    std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
    ASSERT_EQ(rez_net_start(&c, rez_test::fixture_path("demo").c_str()), 0);
    // The session keys are registered and applied; no expected reference.
    EXPECT_EQ(nes_netplay_session_has("vw"), 1);
    EXPECT_EQ(nes_netplay_session_settled("input"), 1);
    rez_net_shutdown();
    // A reference the host's text does not have.
    nes_netplay_config_defaults(&c);
    c.enabled = 1;
    std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
    // With 43 characters the reference passes the check of its form, so the host gets as far as
    // comparing it with its own text. Both failures return -6, and the token tells a malformed
    // reference from a different one.
    std::snprintf(c.session_config, sizeof c.session_config, "sha256:%s", std::string(43, 'A').c_str());
    EXPECT_EQ(rez_net_start(&c, rez_test::fixture_path("demo").c_str()), -6);
    EXPECT_STREQ(nes_netplay_last_error(), "session_reference_changed");
    // A start without a readable ROM fails before anything opens.
    nes_netplay_config_defaults(&c);
    c.enabled = 1;
    EXPECT_EQ(rez_net_start(&c, "/nonexistent.nes"), -1);
    EXPECT_EQ(nes_netplay_active(), 0);
    // Netplay off: nothing happens.
    nes_netplay_config_defaults(&c);
    // The same unreadable path that just gave -1 gives 0 here, so the enabled flag is looked at
    // before the ROM.
    EXPECT_EQ(rez_net_start(&c, "/nonexistent.nes"), 0);
}

// ---- Test input and test pad ----

TEST_F(Netplay, TestInputLines)
{
    // A row is a decimal tick followed by one to three pairs of a hexadecimal byte and an extra
    // value from 0 to 3. Comments, blank lines and CRLF are accepted. A pair without its second
    // half, a byte above ff or a fourth group is refused, and so is a tick that does not rise,
    // including a repeated one.
    struct Case {
        const char *text;
        int rows;
    } cases[] = {
        {"10 1 0\n", 1},
        {"10 ff 3 0 0\n", 1},
        {"10 ff 3 1 2 3 1\n", 1},
        {"# comment\n\n10 1 0\r\n20 2 0\n", 2},
        {"10 ff 3 1\n", -1},
        {"10 100 0\n", -1},
        {"10 1 4\n", -1},
        {"10 1 0 2 0 3 0 x\n", -1},
        {"10 1 0\n10 2 0\n", -1},
        {"20 1 0\n10 2 0\n", -1},
        {"10\n", -1},
    };
    for (const Case &k : cases) {
        nes_netplay_test_row rows[8];
        int bad = 0;
        EXPECT_EQ(nes_netplay_parse_test_input(k.text, std::strlen(k.text), rows, 8, &bad), k.rows) << k.text;
    }
    nes_netplay_test_row rows[2];
    const char *text = "10 ff 3 1 2\n";
    ASSERT_EQ(nes_netplay_parse_test_input(text, std::strlen(text), rows, 2, nullptr), 1);
    EXPECT_EQ(rows[0].tick, 10u);
    // The extra value sits above the byte: ff with 3 is 0xff + 0x300 = 0x3ff, and 1 with 2 is
    // 0x001 + 0x200 = 0x201.
    EXPECT_EQ(rows[0].word[0], 0x3ffu);
    EXPECT_EQ(rows[0].word[1], 0x201u);
    // A line of 128 characters is refused.
    std::string long_line = "10 1 0" + std::string(122, ' ') + "\n";
    EXPECT_EQ(nes_netplay_parse_test_input(long_line.c_str(), long_line.size(), rows, 2, nullptr), -1);
    // A start with a bad file fails with its token.
    char dir[] = "/tmp/netplay_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/input.txt";
    FILE *f = std::fopen(path.c_str(), "w");
    // The second row goes back from tick 10 to tick 5, which breaks the rising order.
    std::fputs("10 1 0\n5 1 0\n", f);
    std::fclose(f);
    setenv("NES_NET_TEST_INPUT", path.c_str(), 1);
    nes_netplay_config c;
    nes_netplay_config_defaults(&c);
    c.enabled = 1;
    EXPECT_EQ(nes_netplay_start(&c), -1);
    EXPECT_STREQ(nes_netplay_last_error(), "test_input_invalid");
    std::remove(path.c_str());
    rmdir(dir);
}

TEST_F(Netplay, SamplerUsesTheScriptedRows)
{
    char dir[] = "/tmp/netplay_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/input.txt";
    FILE *f = std::fopen(path.c_str(), "w");
    std::fputs("5 81 1\n9 2 0\n", f);
    std::fclose(f);
    // The file is read by the start, so the variable has to be set before it.
    setenv("NES_NET_TEST_INPUT", path.c_str(), 1);
    nes_netplay_config c;
    nes_netplay_config_defaults(&c);
    c.enabled = 1;
    std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
    ASSERT_EQ(rez_net_start(&c, rez_test::fixture_path("demo").c_str()), 0) << nes_netplay_last_error();
    // A row holds from its tick until the next one: "5 81 1" gives 0x81 + 0x100 = 0x181 for ticks
    // 5 to 8, and "9 2 0" applies from 9 with no end. Before the first row the input is 0.
    struct Case {
        uint32_t tick;
        uint16_t value;
    } cases[] = {{0, 0}, {4, 0}, {5, 0x181}, {8, 0x181}, {9, 2}, {500, 2}};
    for (const Case &k : cases) {
        vnet_input_row row;
        nes_netplay_sample_local(k.tick, &row, nullptr);
        EXPECT_EQ(row.length, 2);
        EXPECT_EQ(row.valid, 1);
        // The row carries the word with its low byte first.
        EXPECT_EQ((uint16_t)(row.bytes[0] | row.bytes[1] << 8), k.value) << k.tick;
    }
    rez_net_shutdown();
    std::remove(path.c_str());
    rmdir(dir);
}

TEST_F(Netplay, TestPadMatchesItsFormula)
{
    // An independent rendering of the formula in Python.
    const std::string py =
        run_python("import sys\n"
                   "def pad(seed,start,t):\n"
                   "  if t<start: return 0\n"
                   "  d=t-start\n"
                   "  if seed==0 and d<=5: return 0x10\n"
                   "  if d<60: return 0\n"
                   "  v=(1 if (d+17*seed)%180>150 else 0)+(-127 if (d+11*seed)%51<13 else 1)\n"
                   "  b=v&0xff\n"
                   "  if not ((d+7*seed)%80>64): b=(b+0x40)&0xff\n"
                   "  return b\n"
                   "print(\",\".join(str(pad(s,st,t)) for s,st in ((3,90),(5,90),(0,10)) for t in range(0,700)))");
    std::string ours;
    // The seed and start pairs and the tick range must stay in the same order as in the Python
    // text, since both sides are compared as one joined list.
    const uint32_t cases[3][2] = {{3, 90}, {5, 90}, {0, 10}};
    for (const auto &k : cases)
        for (uint32_t t = 0; t < 700; t++) {
            if (!ours.empty())
                ours += ",";
            ours += std::to_string(nes_netplay_test_pad(k[0], k[1], t));
        }
    EXPECT_EQ(py, ours);
}

// ---- Rollback glue settings ----

TEST_F(Netplay, SnapshotDepthAndInjectBits)
{
    // Whole numbers from 16 to 240 are taken and the rest falls back to 40, so 15, 241 and "20x"
    // all give 40. VNET_RB_SNAP_DEPTH is used when the NES variable is not set: 64 alone gives 64.
    struct Case {
        const char *nes, *vnet;
        int depth;
    } depths[] = {
        {nullptr, nullptr, 40}, {"15", nullptr, 40}, {"241", nullptr, 40},  {"20x", nullptr, 40},
        {"", "20", 40},         {"16", nullptr, 16}, {"240", nullptr, 240}, {nullptr, "64", 64},
    };
    for (const Case &k : depths) {
        unsetenv("NES_RB_SNAP_DEPTH");
        unsetenv("VNET_RB_SNAP_DEPTH");
        if (k.nes)
            setenv("NES_RB_SNAP_DEPTH", k.nes, 1);
        if (k.vnet)
            setenv("VNET_RB_SNAP_DEPTH", k.vnet, 1);
        EXPECT_EQ(nes_netplay_rb_snap_depth_from_env(), k.depth)
            << (k.nes ? k.nes : "-") << " " << (k.vnet ? k.vnet : "-");
    }
    // The accepted range is 1 to 1023. Both neighbours, 0 and 1024, and a number with trailing
    // characters give the default 144.
    struct Bits {
        const char *value;
        int bits;
    } bits[] = {{nullptr, 144}, {"0", 144}, {"1024", 144}, {"1", 1}, {"1023", 1023}, {"7q", 144}};
    for (const Bits &k : bits) {
        unsetenv("NES_RB_INJECT_BITS");
        if (k.value)
            setenv("NES_RB_INJECT_BITS", k.value, 1);
        EXPECT_EQ(nes_netplay_rb_inject_bits_from_env(), k.bits) << (k.value ? k.value : "-");
    }
}

// ---- Staging ----

TEST_F(Netplay, StagingOfLocalPlayers)
{
    // These settings are staged before the start and are not part of the configuration passed to
    // it; the input player read back after the start shows that they were taken over.
    nes_netplay_enable_local_seats(1);
    nes_netplay_set_local_players(2);
    nes_netplay_set_input_player(3);
    nes_netplay_config c;
    nes_netplay_config_defaults(&c);
    c.enabled = 1;
    std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
    ASSERT_EQ(rez_net_start(&c, rez_test::fixture_path("demo").c_str()), 0) << nes_netplay_last_error();
    ASSERT_EQ(nes_netplay_input_player(), 3);
    const uint8_t pads[4] = {0x11, 0x22, 0x33, 0x81};
    // The last entry has a third bit set to show the masking: 7 & 3 is 3, so player 3 gives 0x81 +
    // 0x300 = 0x381.
    const uint32_t extras[4] = {1, 2, 3, 0x7};
    struct Case {
        int neutral;
        uint32_t value;
    } cases[] = {{0, 0x381u}, {1, 0u}};
    for (const Case &k : cases) {
        // Sampling reads what was admitted last, so each sample follows its own admit call. With
        // neutral set the row is 0 although the pads are pressed.
        rez_net_admit_players(pads, extras, k.neutral);
        vnet_input_row row;
        nes_netplay_sample_local(7, &row, nullptr);
        EXPECT_EQ(row.length, 4) << "shared-seat rows are 32 bits";
        const uint32_t v = (uint32_t)row.bytes[0] | (uint32_t)row.bytes[1] << 8 | (uint32_t)row.bytes[2] << 16 |
                           (uint32_t)row.bytes[3] << 24;
        EXPECT_EQ(v, k.value) << "neutral " << k.neutral << ": the second player's index 4 stages nothing";
    }
    // One player per seat: the controller byte and its two extra bits.
    rez_net_shutdown();
    // The staged values outlast a shutdown, so they are taken back before the second start. With
    // -1 the first pad is used again: 0x11 + 0x100 = 0x111.
    nes_netplay_enable_local_seats(0);
    nes_netplay_set_input_player(-1);
    ASSERT_EQ(rez_net_start(&c, rez_test::fixture_path("demo").c_str()), 0);
    rez_net_admit_players(pads, extras, 0);
    vnet_input_row row;
    nes_netplay_sample_local(7, &row, nullptr);
    EXPECT_EQ(row.length, 2);
    EXPECT_EQ(row.bytes[0] | row.bytes[1] << 8, 0x111);
    // The test pad replaces the first player's byte.
    setenv("NES_NET_TEST_PAD", "0", 1);
    rez_net_admit_players(pads, extras, 0);
    nes_netplay_sample_local(7, &row, nullptr);
    EXPECT_EQ(row.bytes[0] | row.bytes[1] << 8, 0x100) << "tick 0 is before the pad's start";
    rez_net_shutdown();
}
