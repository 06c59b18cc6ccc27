// What the lobby client's log lines carry of the server's texts: sealed (no terminal escapes,
// no line breaks that forge lines), repeated events once with a count, and TURN and STUN
// settings taken only inside their ranges. Against the test lobby server on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>

#include "net/lobby/vnet_lobby_internal.h"
#include "net/lobby/vnet_log_text.h"
#include "lobby_test_support.h"

using lobby_test::LobbyServerFixture;

namespace {

// Each row is sealed into a buffer of the stated capacity, and the text and the returned length
// are then compared. A mark replaces one character or one stray byte: U+009B is two bytes but
// gives one "?", while \xFF and the lone \xC3 give one each.
TEST(LogSeal, ControlsAndMalformedBytesBecomeMarks)
{
    struct Case {
        std::string in;
        const char *out;
        size_t capacity;
    };
    // Capacity counts the terminator. With 6 there is room for 5 bytes, so one three-byte euro
    // sign fits and the second is dropped whole.
    const Case cases[] = {
        {"plain text", "plain text", 64},
        {"a\x1b[31mred\r\nforged line", "a?[31mred??forged line", 64},
        {"tab\there\x7f", "tab?here?", 64},
        {"\xC2\x9B"
         "2J csi",
         "?2J csi", 64},                                            // U+009B, the one-byte CSI
        {"\xC3\xA4\xE2\x82\xAC ok", "\xC3\xA4\xE2\x82\xAC ok", 64}, // well-formed UTF-8 stays
        {"\xFF\xC3(",
         "?"
         "?(",
         64},                                            // malformed bytes one by one
        {"\xE2\x82\xAC\xE2\x82\xAC", "\xE2\x82\xAC", 6}, // the cut keeps characters whole
        {std::string("nul\0after", 9), "nul?after", 64},
    };
    for (const Case &c : cases) {
        // As large as the largest capacity in the table; a row with a bigger one needs a bigger
        // buffer.
        char out[64];
        // The length is passed separately, so the NUL inside the last row is sealed as a mark and
        // does not end the text.
        size_t n = vnet_log_seal(c.in.data(), c.in.size(), out, c.capacity);
        EXPECT_STREQ(out, c.out) << c.in;
        EXPECT_EQ(n, strlen(out));
    }
    // A null text seals to the empty string, and 1,000 characters are cut to 255.
    EXPECT_STREQ(vnet_log_sealed(nullptr), "");
    EXPECT_EQ(strlen(vnet_log_sealed(std::string(1000, 'x').c_str())), 255u);
}

TEST_F(LobbyServerFixture, ServerTextsInTheLogAreSealedAndRepeatsCounted)
{
    ASSERT_TRUE(start_scripted());
    testing::internal::CaptureStderr();
    // The JSON escapes decode to real control characters before logging. BEL, CR and LF in a row
    // therefore become the three marks before "vnet_lobby: forged".
    ASSERT_TRUE(deliver(
        "{\"op\":\"error\",\"code\":\"x\\u001b]0;owned\\u0007\\r\\nvnet_lobby: forged\",\"detail\":\"d\\u009b2J\"}"));
    // Forty equal events: the first writes its line, the other 39 are only counted.
    std::vector<std::string> flood(40, "{\"op\":\"error\",\"code\":\"busy\",\"detail\":\"\"}");
    ASSERT_TRUE(deliver(flood));
    // A different event is what brings out the pending count, so it has to come before the capture
    // ends.
    ASSERT_TRUE(deliver("{\"op\":\"error\",\"code\":\"other\",\"detail\":\"\"}"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vnet_lobby: server error x?]0;owned???vnet_lobby: forged (d?2J)\n"), std::string::npos) << err;
    for (char c : err)
        EXPECT_TRUE(c == '\n' || (unsigned char)c >= 0x20) << "a raw control byte reached the log";
    EXPECT_EQ(err.find("\nvnet_lobby: forged"), std::string::npos) << "no forged line";
    size_t first = err.find("vnet_lobby: server error busy ()");
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("vnet_lobby: server error busy ()", first + 1), std::string::npos) << "logged once";
    // Both lines are searched as one string, which also checks that the count comes directly
    // before the next message.
    EXPECT_NE(err.find("vnet_lobby: the previous message repeated 39 more time(s)\nvnet_lobby: server error other ()"),
              std::string::npos)
        << err;
}

// A welcome repeated by the server writes its line once (at the start), then the count before
// the next line.
TEST_F(LobbyServerFixture, RepeatedWelcomesAreLoggedOnceWithACount)
{
    ASSERT_TRUE(start_scripted());
    testing::internal::CaptureStderr();
    std::vector<std::string> flood(300, "{\"op\":\"welcome\",\"player_id\":\"p1\"}");
    ASSERT_TRUE(deliver(flood));
    // Ends the run of equal welcomes, so that their count is written while stderr is still
    // captured.
    ASSERT_TRUE(deliver("{\"op\":\"error\",\"code\":\"after\",\"detail\":\"\"}"));
    std::string err = testing::internal::GetCapturedStderr();
    // The start's own welcome wrote the line; the 300 that came again write none.
    EXPECT_EQ(err.find("vnet_lobby: hello as "), std::string::npos) << err.substr(0, 2000);
    EXPECT_NE(err.find("vnet_lobby: the previous message repeated 300 more time(s)\nvnet_lobby: server error after ()"),
              std::string::npos)
        << err.substr(0, 2000);
    // Even a short line for each of the 300 welcomes would go past this bound.
    EXPECT_LT(err.size(), 1000u);
}

// The accepted row comes first on purpose: it leaves a password in the client state, so the
// refused row after it also shows that a refusal empties credentials taken earlier.
TEST_F(LobbyServerFixture, TurnCredentialsOutOfRangeAreRefused)
{
    ASSERT_TRUE(start_scripted());
    // A fragment without braces; each row's extra fields are appended to it and the whole is
    // wrapped into one message below.
    const std::string good =
        "\"ok\":true,\"turn_host\":\"turn.test\",\"username\":\"u\",\"password\":\"pw-not-logged\"";
    struct Case {
        std::string extra;
        int valid;
        const char *line;
    };
    // Each refused row has one value outside its range, so the log line can name that field and
    // its value.
    const Case cases[] = {
        {",\"turn_port\":3478,\"stun_port\":3478,\"ttl_secs\":600", 1, "turn_credentials ok"},
        {",\"turn_port\":70000", 0, "turn_credentials refused: turn_port 70000 is out of range"},
        {",\"turn_port\":0", 0, "turn_credentials refused: turn_port 0 is out of range"},
        {",\"stun_host\":\"stun.test\",\"stun_port\":-1", 0, "turn_credentials refused: stun_port -1 is out of range"},
        {",\"ttl_secs\":0", 0, "turn_credentials refused: ttl_secs 0 is out of range"},
        {",\"ttl_secs\":-30", 0, "turn_credentials refused: ttl_secs -30 is out of range"},
        {",\"ttl_secs\":99999999", 0, "turn_credentials refused: ttl_secs 99999999 is out of range"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        ASSERT_TRUE(deliver("{\"op\":\"turn_credentials\"," + good + c.extra + "}")) << c.extra;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(vnet_lobby_turn_credentials().valid, c.valid) << c.extra;
        EXPECT_NE(err.find(std::string("vnet_lobby: ") + c.line), std::string::npos) << err;
        // Checked for accepted and refused rows alike: the password stays out of the log in both
        // cases.
        EXPECT_EQ(err.find("pw-not-logged"), std::string::npos);
        if (!c.valid) {
            EXPECT_STREQ(vnet_lobby_state()->turn.password, "") << "a refused password is not kept";
        }
    }
}

} // namespace
