// Netplay session keys: the registry rules, the "nes-session/1" text, applying it, and the
// wire form.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "runtime/rez_session_keys.h"

namespace {

// Key values live in a map so one set of callbacks serves several keys: each test key's
// describe/apply pair is made for its name by the macros below.
std::map<std::string, std::string> g_local;   // the local values describe reports
std::map<std::string, std::string> g_applied; // the last value each key applied
// The order in which the registry makes its callbacks. Apply and restore write here, describe and
// offer do not, so a test can compare the whole list.
std::vector<std::string> g_log;
bool g_refuse;
int g_finalized;

// operator[] adds an empty entry for a name that was not set, so such a key describes itself as an
// empty value. snprintf cuts to the size given and ends the text.
void describe_of(const char *name, char *value, size_t size)
{
    std::snprintf(value, size, "%s", g_local[name].c_str());
}
int apply_of(const char *name, const char *value)
{
    // Logged before the decision, so a refused value shows up in g_log too, while g_applied keeps
    // the last value that was accepted.
    g_log.push_back(std::string("apply ") + name + "=" + value);
    if (g_refuse || std::strcmp(value, "bad") == 0)
        return 0;
    g_applied[name] = value;
    return 1;
}

// The callbacks get no key name, so each key needs functions of its own, with #id putting the name
// into them. KEY_CALLBACKS(a) makes describe_a, apply_a, restore_a and offer_a, which answers
// "offer-a". maybe_unused is there because some of them, such as restore_timing, have no user.
#define KEY_CALLBACKS(id)                                                                                              \
    [[maybe_unused]] void describe_##id(char *value, size_t size) { describe_of(#id, value, size); }                   \
    [[maybe_unused]] int apply_##id(const char *value) { return apply_of(#id, value); }                                \
    [[maybe_unused]] void restore_##id() { g_log.push_back("restore " #id); }                                          \
    [[maybe_unused]] void offer_##id(char *value, size_t size) { std::snprintf(value, size, "offer-%s", #id); }
KEY_CALLBACKS(a)
KEY_CALLBACKS(b)
KEY_CALLBACKS(timing)
#undef KEY_CALLBACKS

void finalize() { g_finalized++; }

class SessionKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registry functions take no handle, so keys left by one test would be seen by the
        // next. The reset therefore runs on both sides of each test.
        nes_netplay_session_reset_for_tests();
        g_local.clear();
        g_applied.clear();
        g_log.clear();
        g_refuse = false;
        g_finalized = 0;
    }
    void TearDown() override { nes_netplay_session_reset_for_tests(); }

    static std::string apply(const char *text, int expected)
    {
        // The filler shows whether the call writes the buffer: a success has to leave "" here, not
        // "stale".
        char msg[256] = "stale";
        EXPECT_EQ(nes_netplay_session_apply(text, msg, sizeof msg), expected) << text;
        return msg;
    }
    // The '#' filler holds no terminator, so the call has to write one before the buffer can be
    // returned as text. The size must be at least 1, since an empty vector has no text to return;
    // the size 0 case calls the registry function directly.
    static std::string describe(size_t size, size_t *needed = nullptr, bool offers = false)
    {
        std::vector<char> buffer(size, '#');
        const size_t n = offers ? nes_netplay_session_describe_offer(buffer.data(), size)
                                : nes_netplay_session_describe(buffer.data(), size);
        if (needed)
            *needed = n;
        return buffer.data();
    }
};

TEST_F(SessionKeys, RegistrationRules)
{
    const std::string name31(31, 'k');
    const std::string name32(32, 'k');
    struct Case {
        const char *what;
        const char *name;
        nes_netplay_session_value_fn describe;
        nes_netplay_session_apply_fn apply;
        int expected;
    };
    const Case cases[] = {
        {"null name", nullptr, describe_a, apply_a, 0},
        {"empty name", "", describe_a, apply_a, 0},
        {"32 characters", name32.c_str(), describe_a, apply_a, 0},
        {"31 characters", name31.c_str(), describe_a, apply_a, 1},
        {"null describe", "a", nullptr, apply_a, 0},
        {"null apply", "a", describe_a, nullptr, 0},
        {"plain", "a", describe_a, apply_a, 1},
    };
    // The cases share one registry and nothing is removed between them, so the accepted names,
    // name31 and "a", are still there for the lookups below.
    for (const Case &c : cases)
        EXPECT_EQ(nes_netplay_session_register(c.name, c.describe, c.apply, nullptr), c.expected) << c.what;
    EXPECT_EQ(nes_netplay_session_has("a"), 1);
    EXPECT_EQ(nes_netplay_session_has(name31.c_str()), 1);
    EXPECT_EQ(nes_netplay_session_has(name32.c_str()), 0);
    EXPECT_EQ(nes_netplay_session_has("A"), 0);
    EXPECT_EQ(nes_netplay_session_has(nullptr), 0);
    EXPECT_EQ(nes_netplay_session_set_offer("nobody", offer_a), 0);
    EXPECT_EQ(nes_netplay_session_set_offer("a", offer_a), 1);
}

TEST_F(SessionKeys, TwelveKeysAtMost)
{
    std::vector<std::string> names;
    for (int i = 0; i < 12; i++)
        names.push_back("key" + std::to_string(i));
    for (const std::string &n : names)
        ASSERT_EQ(nes_netplay_session_register(n.c_str(), describe_a, apply_a, nullptr), 1) << n;
    EXPECT_EQ(nes_netplay_session_register("key12", describe_a, apply_a, nullptr), 0);
    EXPECT_EQ(nes_netplay_session_has("key12"), 0);
    // The table is full now, yet these names pass: registering a known name swaps its callbacks in
    // place and needs no free slot.
    for (const std::string &n : names)
        EXPECT_EQ(nes_netplay_session_register(n.c_str(), describe_b, apply_b, restore_b), 1) << n;
}

TEST_F(SessionKeys, ReRegistrationReplacesCallbacksAndKeepsTheOffer)
{
    ASSERT_EQ(nes_netplay_session_register("a", describe_a, apply_a, restore_a), 1);
    ASSERT_EQ(nes_netplay_session_set_offer("a", offer_a), 1);
    ASSERT_EQ(nes_netplay_session_register("b", describe_b, apply_b, nullptr), 1);
    // Key a now answers with the timing callbacks, which read g_local["timing"]; hence a=pal
    // below. Its place before b and its offer stay, but the null restore replaces restore_a.
    ASSERT_EQ(nes_netplay_session_register("a", describe_timing, apply_timing, nullptr), 1);
    g_local["timing"] = "pal";
    g_local["b"] = "2";
    EXPECT_EQ(describe(256), "nes-session/1\na=pal\nb=2\n"); // order kept, new describe
    EXPECT_EQ(describe(256, nullptr, true), "nes-session/1\na=offer-a\nb=2\n");
    nes_netplay_session_restore();
    EXPECT_TRUE(g_log.empty()); // restore of a was removed, b never had one
}

TEST_F(SessionKeys, DescribeLengthsAndCuts)
{
    size_t needed = 0;
    // No keys: the header alone.
    EXPECT_EQ(describe(64, &needed), "nes-session/1\n");
    EXPECT_EQ(needed, 14u);
    ASSERT_EQ(nes_netplay_session_register("a", describe_a, apply_a, nullptr), 1);
    ASSERT_EQ(nes_netplay_session_register("b", describe_b, apply_b, nullptr), 1);
    g_local["a"] = "1";
    g_local["b"] = "22";
    const std::string full = "nes-session/1\na=1\nb=22\n";
    EXPECT_EQ(describe(64, &needed), full);
    EXPECT_EQ(needed, full.size());
    // A size of 14 or less writes only the (cut) header.
    EXPECT_EQ(describe(14, &needed), "nes-session/1");
    // The header is 13 characters and a newline. Size 14 leaves room for 13 plus the terminator,
    // so the newline is lost, but the result still counts it.
    EXPECT_EQ(needed, 14u);
    EXPECT_EQ(describe(5, &needed), "nes-");
    EXPECT_EQ(needed, 14u);
    // A cut text still counts what was cut of the key being written, and stops there.
    EXPECT_EQ(describe(17, &needed), "nes-session/1\na=");
    // Size 17 holds 16 characters: 14 of header and "a=". The result counts the whole line of a,
    // 14 + 4 = 18, but not the 5 of b, though the full text has 23. A result at or above the size
    // means a cut; it is not the size to allocate.
    EXPECT_EQ(needed, 18u);
    EXPECT_GE(needed, 17u); // did not fit
    EXPECT_EQ(nes_netplay_session_describe(nullptr, 10), 0u);
    char one[1] = {'x'};
    // With size 0 not even the terminator may be written, so the 'x' has to survive. With size 1
    // the terminator is all that fits.
    EXPECT_EQ(nes_netplay_session_describe(one, 0), 0u);
    EXPECT_EQ(one[0], 'x');
    EXPECT_EQ(nes_netplay_session_describe(one, 1), 14u);
    EXPECT_EQ(one[0], '\0');
}

TEST_F(SessionKeys, LongValuesAreCutTo95Characters)
{
    ASSERT_EQ(nes_netplay_session_register("a", describe_a, apply_a, nullptr), 1);
    g_local["a"] = std::string(200, 'v');
    EXPECT_EQ(describe(512), "nes-session/1\na=" + std::string(95, 'v') + "\n");
}

TEST_F(SessionKeys, HeaderOnlyText)
{
    nes_netplay_session_set_finalize(finalize);
    // With no keys registered there is nothing left to settle, so the bare header succeeds and
    // runs the finalize hook. Once a exists the same text fails and the count stays at 1.
    EXPECT_EQ(apply("nes-session/1\n", 1), "");
    EXPECT_EQ(g_finalized, 1);
    ASSERT_EQ(nes_netplay_session_register("a", describe_a, apply_a, nullptr), 1);
    EXPECT_EQ(apply("nes-session/1\n", 0), "host did not settle 'a'");
    EXPECT_EQ(g_finalized, 1);
}

TEST_F(SessionKeys, ApplyFailures)
{
    ASSERT_EQ(nes_netplay_session_register("a", describe_a, apply_a, restore_a), 1);
    ASSERT_EQ(nes_netplay_session_register("b", describe_b, apply_b, restore_b), 1);
    nes_netplay_session_set_finalize(finalize);
    struct Case {
        const char *text;
        const char *message;
    };
    // Lines are taken in order and the first fault ends the run: the junk line is reported though
    // b=2 follows it. A key without a line is noticed only after the last one. "=1" counts as a
    // key with an empty name, not as a malformed line.
    const Case cases[] = {
        {"nes-session/2\na=1\nb=2\n", "not a nes-session/1 configuration"},
        {"nes-session/1", "not a nes-session/1 configuration"}, // no newline after the header
        {"", "not a nes-session/1 configuration"},
        {"nes-session/1\na=1\n", "host did not settle 'b'"},
        {"nes-session/1\na=1\njunk\nb=2\n", "malformed line 'junk'"},
        {"nes-session/1\nA=1\nb=2\n", "unknown session key 'A'"},
        {"nes-session/1\n=1\n", "unknown session key ''"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(apply(c.text, 0), c.message) << c.text;
    char msg[64] = "stale";
    EXPECT_EQ(nes_netplay_session_apply(nullptr, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "not a nes-session/1 configuration");
    EXPECT_EQ(nes_netplay_session_apply(nullptr, nullptr, 0), 0); // no buffer: still refused
    EXPECT_EQ(g_finalized, 0);

    // A refused value; keys applied before it stay applied until restored.
    g_applied.clear();
    // The table cases have already applied a=1, so values and log are emptied to show this one
    // text alone.
    g_log.clear();
    EXPECT_EQ(apply("nes-session/1\na=1\nb=bad\n", 0), "cannot apply b=bad");
    EXPECT_EQ(g_applied["a"], "1");
    EXPECT_EQ(g_applied.count("b"), 0u);
    EXPECT_EQ(nes_netplay_session_settled("a"), 1);
    EXPECT_EQ(nes_netplay_session_settled("b"), 0);
    EXPECT_EQ(g_finalized, 0);
    nes_netplay_session_restore();
    // Restore reaches b although its value was refused, and it runs in the order of registration.
    EXPECT_EQ(g_log, (std::vector<std::string>{"apply a=1", "apply b=bad", "restore a", "restore b"}));
}

TEST_F(SessionKeys, ApplySettlesEveryKey)
{
    ASSERT_EQ(nes_netplay_session_register("a", describe_a, apply_a, nullptr), 1);
    ASSERT_EQ(nes_netplay_session_register("b", describe_b, apply_b, nullptr), 1);
    nes_netplay_session_set_finalize(finalize);
    // Lines in any order, empty lines skipped, a value may hold "=" and be empty, the last line
    // needs no newline.
    EXPECT_EQ(apply("nes-session/1\n\nb=x=y\n\na=\n", 1), "");
    EXPECT_EQ(g_applied["a"], "");
    EXPECT_EQ(g_applied["b"], "x=y");
    EXPECT_EQ(g_finalized, 1);
    EXPECT_EQ(apply("nes-session/1\na=1\nb=2", 1), "");
    EXPECT_EQ(g_applied["b"], "2");
    EXPECT_EQ(g_finalized, 2);
    nes_netplay_session_set_finalize(nullptr);
    EXPECT_EQ(apply("nes-session/1\na=1\nb=2\n", 1), "");
    EXPECT_EQ(g_finalized, 2);
}

TEST_F(SessionKeys, LinesLongerThan159Characters)
{
    ASSERT_EQ(nes_netplay_session_register("a", describe_a, apply_a, nullptr), 1);
    ASSERT_EQ(nes_netplay_session_register("b", describe_b, apply_b, nullptr), 1);
    // 159 characters are taken; one more is skipped; the rest is read as the next line.
    const std::string value(157, 'v');
    // "a=" and 157 characters fill the 159; the X is the dropped character, and "b=2" starts the
    // next line. Were nothing dropped, the next key would be the unknown "Xb". The cut to 95
    // characters belongs to describe: apply hands on all 157.
    const std::string text = "nes-session/1\na=" + value + "Xb=2\n";
    EXPECT_EQ(apply(text.c_str(), 1), "");
    EXPECT_EQ(g_applied["a"], value);
    EXPECT_EQ(g_applied["b"], "2");
}

TEST_F(SessionKeys, DescribedTextAppliesOnTheOtherSide)
{
    ASSERT_EQ(nes_netplay_session_register("timing", describe_timing, apply_timing, nullptr), 1);
    ASSERT_EQ(nes_netplay_session_register("a", describe_a, apply_a, nullptr), 1);
    ASSERT_EQ(nes_netplay_session_set_offer("a", offer_a), 1);
    g_local["timing"] = "ntsc-fast";
    char text[512];
    ASSERT_LT(nes_netplay_session_describe_offer(text, sizeof text), sizeof text);
    char wire[512];
    nes_netplay_session_to_wire(text, wire, sizeof wire);
    // Every newline turns into ';', the last one too, and the way back gives exactly the same
    // text. The values here hold no ';' of their own.
    EXPECT_STREQ(wire, "nes-session/1;timing=ntsc-fast;a=offer-a;");
    EXPECT_EQ(std::strchr(wire, '\n'), nullptr);
    char back[512];
    nes_netplay_session_from_wire(wire, back, sizeof back);
    EXPECT_STREQ(back, text);
    EXPECT_EQ(apply(back, 1), "");
    EXPECT_EQ(g_applied["timing"], "ntsc-fast");
    EXPECT_EQ(g_applied["a"], "offer-a");
}

TEST_F(SessionKeys, WireConversionBounds)
{
    const char *text = "a=1\nb=2\nc=3\nd=4\ne=55"; // 20 characters
    ASSERT_EQ(std::strlen(text), 20u);
    char small[8];
    std::memset(small, '#', sizeof small);
    nes_netplay_session_to_wire(text, small, sizeof small);
    EXPECT_STREQ(small, "a=1;b=2");
    char buffer[32];
    nes_netplay_session_to_wire(text, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "a=1;b=2;c=3;d=4;e=55");
    nes_netplay_session_to_wire(nullptr, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "");
    std::memset(buffer, '#', sizeof buffer);
    nes_netplay_session_from_wire("x;y", buffer, 0); // nothing written
    EXPECT_EQ(buffer[0], '#');
    // There is nothing to compare here: the call has to return without writing through the null
    // pointer.
    nes_netplay_session_from_wire("x;y", nullptr, 10);
    nes_netplay_session_from_wire("x;y", buffer, 1);
    EXPECT_STREQ(buffer, "");
    nes_netplay_session_from_wire("x;y;", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "x\ny\n");
}

} // namespace
