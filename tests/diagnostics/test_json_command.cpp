// JSON line-command helpers: value lookup, unescaping, numbers, booleans, quoting, request
// preparation, reply builders and the command table; replies are checked by python3's json.
#include "diagnostics/json_command.h"

#include "test_json_command_python.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The reply builders return text that is released with free, so unique_ptr needs this in place of
// its default delete.
struct FreeDeleter {
    void operator()(char *p) const { free(p); }
};
using Text = std::unique_ptr<char, FreeDeleter>;

// Copies the text before a temporary Text releases it at the end of the full expression. A null
// reply becomes "(null)", so it fails a comparison instead of building a std::string from a null
// pointer.
std::string str(const Text &t) { return t ? std::string(t.get()) : std::string("(null)"); }

void noop_handler(int32_t, const char *) {}
// A second handler, so that a lookup can be told apart by function pointer when two rows share a
// name.
void other_handler(int32_t, const char *) {}

std::string repeat(const std::string &s, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

// How python's json.dumps writes a control character.
std::string python_escape(char ch)
{
    switch (ch) {
    case '\b':
        return "\\b";
    case '\t':
        return "\\t";
    case '\n':
        return "\\n";
    case '\f':
        return "\\f";
    case '\r':
        return "\\r";
    default: {
        // Backslash, u, four digits and the terminator take seven bytes. The cast below keeps a
        // negative char from being widened to more than four digits.
        char u[8];
        snprintf(u, sizeof u, "\\u%04x", (unsigned char)ch);
        return u;
    }
    }
}

} // namespace

// The key must stand between its own quotes: looking for id skips "ids" and finds nothing in
// "xid". Spaces and tabs on either side of the colon are skipped, and nesting is ignored, so a
// deeper key that comes earlier is the one returned.
TEST(JsonCommand, ValueFindsTheFirstQuotedKeyFollowedByAColon)
{
    struct Case {
        const char *line, *key, *rest; // rest: the text from the value on, or null
    } cases[] = {
        {"{\"cmd\":\"peek\"}", "cmd", "\"peek\"}"},
        {"{\"cmd\" \t: \t 12}", "cmd", "12}"},
        {"{\"cmd\":\"id\",\"id\":7}", "id", "7}"},                     // the value "id" has no colon after it
        {"{\"a\":{\"deep\":3},\"deep\":4}", "deep", "3},\"deep\":4}"}, // first occurrence wins
        {"{\"ids\":1,\"id\":2}", "id", "2}"},
        {"{\"xid\":1}", "id", nullptr},
        {"{\"id\" 1}", "id", nullptr},
        {"{\"id\"", "id", nullptr},
        {"", "id", nullptr},
        {"{\"\":5}", "", "5}"},
        {"\"", "id", nullptr},
    };
    for (const Case &k : cases) {
        const char *v = vorel_json_value(k.line, k.key);
        if (!k.rest) {
            EXPECT_EQ(v, nullptr) << k.line;
        } else {
            // The result points into the line itself, so it runs on to the end of the line, past
            // the value. A null result fails here without being dereferenced.
            EXPECT_STREQ(v, k.rest) << k.line;
        }
    }
    EXPECT_EQ(vorel_json_value(nullptr, "id"), nullptr);
    EXPECT_EQ(vorel_json_value("{\"id\":1}", nullptr), nullptr);
}

// The size counts the terminator. With size 5, "caf" uses three bytes and one more is free, too
// few for the two bytes of é, so the text stops at "caf"; size 6 holds it all. Being cut short or
// lacking the closing quote still counts as success, while a bad escape or a value that is not a
// string does not.
TEST(JsonCommand, StringValuesAreUnescapedAndCut)
{
    struct Case {
        const char *line;
        // Passed to the reader as the buffer size; it must not exceed the 64 bytes of buf in the
        // loop below.
        size_t size;
        int ok;
        std::string expected;
    } cases[] = {
        {"{\"s\":\"plain\"}", 64, 1, "plain"},
        {"{\"s\":\"\"}", 64, 1, ""},
        {"{\"s\":\"say \\\"hi\\\"\"}", 64, 1, "say \"hi\""},
        {"{\"s\":\"back\\\\slash\"}", 64, 1, "back\\slash"},
        {"{\"s\":\"line\\nnext\"}", 64, 1, "line\nnext"},
        {"{\"s\":\"tab\\tx\"}", 64, 1, "tab\tx"},
        {"{\"s\":\"u\\u0041\"}", 64, 1, "uA"},
        {"{\"s\":\"caf\\u00e9\"}", 5, 1, "caf"}, // a character is never cut in two
        {"{\"s\":\"caf\\u00e9\"}", 6, 1, "caf\xc3\xa9"},
        {"{\"s\":\"caf\xc3\xa9\"}", 5, 1, "caf"}, // nor a character sent as it is
        {"{\"s\":\"x\xff\xc3\"}", 3, 1, "x\xff"}, // bytes that are not UTF-8 pass one by one
        {"{\"s\":\"bad\\qescape\"}", 64, 0, ""},
        {"{\"s\":\"nul\\u0000\"}", 64, 0, ""},
        {"{\"s\":\"unterminated", 64, 1, "unterminated"},
        {"{\"s\":\"ends\\", 64, 1, "ends\\"},
        {"{\"s\":\"caf\xc3\xa9\"}", 64, 1, "caf\xc3\xa9"},
        {"{\"s\":\"abcdef\"}", 4, 1, "abc"},
        {"{\"s\":\"abcdef\"}", 1, 1, ""},
        {"{\"s\":\"a\\\"bcdef\"}", 3, 1, "a\""},
        {"{\"s\":12}", 64, 0, ""},
        {"{\"t\":\"x\"}", 64, 0, ""},
        {"{\"s\":null}", 64, 0, ""},
    };
    for (const Case &k : cases) {
        char buf[64];
        // Filling with Z makes a missing terminator or a stray write show up in the comparison.
        memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(vorel_json_str(k.line, "s", buf, k.size), k.ok) << k.line;
        if (k.ok) {
            EXPECT_EQ(std::string(buf), k.expected) << k.line;
        }
    }
    char buf[8] = "keep";
    // A null buffer or a size of zero is refused, and the second call must leave buf as it was.
    EXPECT_EQ(vorel_json_str("{\"s\":\"x\"}", "s", nullptr, 8), 0);
    EXPECT_EQ(vorel_json_str("{\"s\":\"x\"}", "s", buf, 0), 0);
    EXPECT_STREQ(buf, "keep");
}

// Every escape of JSON, read as python's json reads it; escapes JSON does not have are refused
// by both, and \u0000 and lone surrogates (which no UTF-8 text can hold) by the reader alone.
TEST(JsonCommand, StringValuesDecodeAsPythonJsonDoes)
{
    if (!jsontest::python_available())
        GTEST_SKIP() << "python3 is not installed (scripts/setup installs it)";
    struct Case {
        const char *literal; // a JSON string literal, quotes included
        bool ours_refuses_python_accepts;
    } cases[] = {
        {"\"plain\"", false},
        {"\"\"", false},
        {"\"caf\\u00e9.state\"", false},  // what json.dumps sends for "café.state"
        {"\"caf\xc3\xa9.state\"", false}, // the same with ensure_ascii=False
        {"\"\\u00C9\\u00e9\"", false},    // either letter case of hex digits
        {"\"\\u20ac \\u0041\\u0001\\u001f\\u007f\"", false},
        {"\"\\ud83d\\ude00 grin\"", false}, // a surrogate pair: U+1F600
        {"\"\\uD834\\uDD1E\"", false},      // U+1D11E
        {"\"\\udbff\\udfff\"", false},      // U+10FFFF
        {"\"\\uffff\\ufffd\\u0800\\u07ff\\u0080\"", false},
        {"\"tab\\t cr\\r bs\\b ff\\f nl\\n\"", false},
        {"\"a\\/b \\\\ \\\"q\\\"\"", false},
        {"\"C:\\\\saves\\\\game.state\"", false},
        {"\"\\q\"", false}, // unknown escapes
        {"\"\\x41\"", false},
        {"\"\\a\"", false},
        {"\"\\U00e9\"", false},
        {"\"\\u12\"", false}, // short or not hexadecimal
        {"\"\\u12g4\"", false},
        {"\"\\u 123\"", false},
        {"\"\\u0000\"", true}, // a NUL cannot be in a C text
        {"\"x\\u0000y\"", true},
        {"\"\\ud800\"", false}, // lone surrogates
        {"\"\\udc00\"", false},
        {"\"\\ud800\\u0041\"", false},
        {"\"\\ud800x\"", false},
        {"\"\\ude00\\ud83d\"", false}, // a pair in the wrong order
    };
    // All literals go to python in one call, and the answers are matched to the cases by index.
    std::vector<std::string> literals;
    for (const Case &k : cases)
        literals.push_back(k.literal);
    std::vector<std::string> python;
    ASSERT_TRUE(jsontest::python_string_bytes(literals, &python));
    for (size_t i = 0; i < literals.size(); ++i) {
        // The literal is placed in a whole request line, so the same text serves both the reader
        // of one value and the check of the whole line.
        const std::string line = "{\"cmd\":\"x\",\"s\":" + literals[i] + "}";
        char buf[256];
        memset(buf, 'Z', sizeof buf);
        int ok = vorel_json_str(line.c_str(), "s", buf, sizeof buf);
        char msg[160] = "unset";
        int checked = vorel_json_strings_check(line.c_str(), msg, sizeof msg);
        // The line check and the reader must agree on each literal; otherwise a request could pass
        // the check and then fail when its value is read.
        EXPECT_EQ(checked, ok) << literals[i];
        std::string hex;
        // Builds the lowercase hex of the decoded bytes, the form python's answers are compared
        // in: é becomes "c3a9". After a refusal the loop does not run and hex stays empty.
        for (const char *p = buf; ok && *p; ++p) {
            char two[3];
            snprintf(two, sizeof two, "%02x", (unsigned char)*p);
            hex += two;
        }
        if (cases[i].ours_refuses_python_accepts) {
            EXPECT_NE(python[i], "INVALID") << literals[i];
            EXPECT_EQ(ok, 0) << literals[i];
        } else {
            // One comparison covers both outcomes: equal bytes when the text was accepted, or
            // INVALID on both sides when it was refused.
            EXPECT_EQ(ok ? hex : std::string("INVALID"), python[i]) << literals[i];
        }
        if (!ok) {
            // A refused string leaves an empty text in the buffer, not the part decoded before the
            // bad escape.
            EXPECT_STREQ(buf, "") << literals[i];
            EXPECT_NE(strstr(msg, "a string holds"), nullptr) << literals[i] << ": " << msg;
        } else {
            // Success must clear the message, which started as "unset".
            EXPECT_STREQ(msg, "") << literals[i];
        }
    }
    // A line that is not JSON is checked all the same: whatever quote a value is found at, its
    // escapes were read.
    EXPECT_EQ(vorel_json_strings_check("help", nullptr, 0), 1);
    // An escape outside any string is refused too.
    EXPECT_EQ(vorel_json_strings_check("{\"id\":1} \\q", nullptr, 0), 0);
    EXPECT_EQ(vorel_json_strings_check("{\"p\"x\",\"p\":\"\\uate\"}", nullptr, 0), 0);
    // The two backslashes form one escape, so the q after them is an ordinary character.
    EXPECT_EQ(vorel_json_strings_check("{\"a\":\"\\\\q\\\"\"}", nullptr, 0), 1);
    EXPECT_EQ(vorel_json_strings_check("{\"a\":\"\\q\"}", nullptr, 0), 0);
    EXPECT_EQ(vorel_json_strings_check(nullptr, nullptr, 0), 1);
}

// Text that is not UTF-8 (a file name of bytes) is quoted as U+FFFD per malformed sequence, so
// every reply is UTF-8 that a strict reader accepts.
TEST(JsonCommand, QuotingReplacesMalformedUtf8)
{
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"caf\xe9.state", "\"caf\\ufffd.state\""}, // Latin-1 byte
        {"\xff\xfe", "\"\\ufffd\\ufffd\""},
        {"\xc3", "\"\\ufffd\""},                                  // cut short
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                       // overlong "/"
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},            // an encoded surrogate
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""}, // above U+10FFFF
        {"ok \xf0\x9f\x98\x80 \xe2\x82\xac", "\"ok \xf0\x9f\x98\x80 \xe2\x82\xac\""},
    };
    std::vector<std::string> replies;
    for (const Case &k : cases) {
        char buf[64];
        vorel_json_quote(k.text.c_str(), buf, sizeof buf);
        EXPECT_EQ(std::string(buf), k.expected) << k.text;
        // The same text also goes through an error reply, to be parsed by python further down.
        replies.push_back(str(Text(vorel_json_err(1, k.text.c_str()))));
    }
    // A character is copied whole or not at all.
    char small[12];
    // A character is started only while eight bytes are left: six for the longest escape, one for
    // the closing quote and one for the terminator. After the opening quote and "ab" three bytes
    // are used, and 3 + 8 = 11 just fits size 11 but not size 10.
    vorel_json_quote("ab\xf0\x9f\x98\x80", small, 11);
    EXPECT_EQ(std::string(small), "\"ab\xf0\x9f\x98\x80\"");
    vorel_json_quote("ab\xf0\x9f\x98\x80", small, 10);
    EXPECT_EQ(std::string(small), "\"ab\"");
    // The skip comes after the byte comparisons, so those run even where python3 is missing.
    if (!jsontest::python_available())
        GTEST_SKIP() << "python3 is not installed (scripts/setup installs it)";
    std::vector<std::string> strict;
    ASSERT_TRUE(jsontest::python_strict_objects(replies, &strict));
    EXPECT_EQ(strict, std::vector<std::string>(replies.size(), "1"));
}

// The base follows the prefix, as with strtol and base 0: 0x10 is 16 and 010 is 8. Reading stops
// at the first character that does not fit, so 1e5 gives 1, and a number in quotes is accepted.
// Values out of range are clamped, not wrapped: 0xFFFFFFFF gives 2147483647, not -1. At least one
// digit is needed, so a lone "-" fails.
TEST(JsonCommand, NumbersReadAsSaturatedSigned32Bit)
{
    struct Case {
        const char *value;
        int ok;
        int32_t expected;
    } cases[] = {
        {"7", 1, 7},
        {"\"7\"", 1, 7},
        {" 42", 1, 42},
        {"-5", 1, -5},
        {"+3", 1, 3},
        {"0x10", 1, 16},
        {"0X1f", 1, 31},
        {"-0x10", 1, -16},
        {"010", 1, 8},
        {"0", 1, 0},
        {"12abc", 1, 12},
        {"1e5", 1, 1},
        {"2147483647", 1, 2147483647},
        {"2147483648", 1, 2147483647},
        {"-2147483648", 1, INT32_MIN},
        {"-2147483649", 1, INT32_MIN},
        {"99999999999", 1, 2147483647},
        {"-99999999999", 1, INT32_MIN},
        {"0xFFFFFFFF", 1, 2147483647},
        {"999999999999999999999999999", 1, 2147483647},
        {"-999999999999999999999999999", 1, INT32_MIN},
        {"\"0x7fffffff\"", 1, 2147483647},
        {"abc", 0, 0},
        {"\"abc\"", 0, 0},
        {"\"\"", 0, 0},
        {"-", 0, 0},
        {"null", 0, 0},
        {"[1]", 0, 0},
        {"", 0, 0},
    };
    for (const Case &k : cases) {
        std::string line = std::string("{\"n\":") + k.value + "}";
        // A value no case expects, which shows that a failed read leaves the output alone and the
        // caller's default survives.
        int32_t out = -777;
        EXPECT_EQ(vorel_json_long(line.c_str(), "n", &out), k.ok) << line;
        EXPECT_EQ(out, k.ok ? k.expected : -777) << line;
    }
    int32_t out = -777;
    EXPECT_EQ(vorel_json_long("{\"m\":1}", "n", &out), 0);
    // A null output is refused even though the number itself is readable.
    EXPECT_EQ(vorel_json_long("{\"n\":1}", "n", nullptr), 0);
    EXPECT_EQ(out, -777);
}

// A value is accepted by its first characters, so truex and 10 both read as true. Unlike numbers,
// a boolean in quotes is refused, and the letter case matters.
TEST(JsonCommand, BooleansCompareOnlyTheBeginning)
{
    struct Case {
        const char *value;
        int ok;
        unsigned char expected;
    } cases[] = {
        {"true", 1, 1},     {"false", 1, 0}, {"1", 1, 1},    {"0", 1, 0}, {"10", 1, 1},   {"truex", 1, 1},
        {"\"true\"", 0, 0}, {"tru", 0, 0},   {"null", 0, 0}, {"", 0, 0},  {"TRUE", 0, 0}, {"2", 0, 0},
    };
    for (const Case &k : cases) {
        std::string line = std::string("{\"b\":") + k.value + "}";
        // Neither 0 nor 1, so a refused value that still wrote to the output would be noticed.
        unsigned char out = 9;
        EXPECT_EQ(vorel_json_bool(line.c_str(), "b", &out), k.ok) << line;
        EXPECT_EQ(out, k.ok ? k.expected : 9) << line;
    }
    EXPECT_EQ(vorel_json_bool("{\"b\":true}", "b", nullptr), 0);
    unsigned char out = 9;
    EXPECT_EQ(vorel_json_bool("{\"c\":true}", "b", &out), 0);
}

TEST(JsonCommand, QuotingEscapesAndCutsToAWellFormedString)
{
    struct Case {
        std::string text;
        // Below three bytes there is no room for two quotes and a terminator, so the result is an
        // empty text, never a lone opening quote.
        size_t size;
        std::string expected;
    } cases[] = {
        {"plain", 64, "\"plain\""},
        {"", 64, "\"\""},
        {"q\"b\\", 64, "\"q\\\"b\\\\\""},
        {"a\nb", 64, "\"a\\nb\""},
        {"a\tb", 64, "\"a\\u0009b\""},
        {"\x01\x1f\r", 64, "\"\\u0001\\u001f\\u000d\""},
        {"caf\xc3\xa9 \x7f", 64, "\"caf\xc3\xa9 \x7f\""},
        {"abcdef", 10, "\"ab\""},
        {"abcdef", 9, "\"a\""},
        {"abcdef", 8, "\"\""},
        {"abcdef", 3, "\"\""},
        {"abcdef", 2, ""},
        {"abcdef", 1, ""},
        {"\x01\x01", 14, "\"\\u0001\""},
        {"\x01\x01", 15, "\"\\u0001\\u0001\""},
    };
    for (const Case &k : cases) {
        char buf[64];
        memset(buf, 'Z', sizeof buf);
        vorel_json_quote(k.text.c_str(), buf, k.size);
        EXPECT_EQ(std::string(buf), k.expected) << k.text << " / " << k.size;
        // The terminator has to lie within the given size as well.
        EXPECT_LT(strlen(buf), k.size);
    }
    char buf[8];
    // A null text is quoted like an empty one.
    vorel_json_quote(nullptr, buf, sizeof buf);
    EXPECT_STREQ(buf, "\"\"");
    char untouched[4] = "abc";
    // With size zero not even a terminator may be written.
    vorel_json_quote("x", untouched, 0);
    EXPECT_STREQ(untouched, "abc");
    vorel_json_quote("x", nullptr, 10); // nothing happens
}

// Only trailing spaces and carriage returns are trimmed; a tab stays and becomes part of the
// command. When cmd is not a string, the whole trimmed line is taken as the command, which is how
// a bare "help" works. An id that is missing or not a number becomes 0.
TEST(JsonCommand, RequestsAreTrimmedAndTheirCommandAndIdTaken)
{
    struct Case {
        std::string line;
        int ok;
        std::string command;
        int32_t id;
        std::string trimmed;
    } cases[] = {
        {"{\"cmd\":\"peek\",\"id\":7}", 1, "peek", 7, "{\"cmd\":\"peek\",\"id\":7}"},
        {"{\"cmd\":\"id\",\"id\":7}", 1, "id", 7, "{\"cmd\":\"id\",\"id\":7}"},
        {"{\"id\": \"12\",\"cmd\":\"x\"}", 1, "x", 12, "{\"id\": \"12\",\"cmd\":\"x\"}"},
        {"{\"cmd\":\"x\",\"id\":\"abc\"}", 1, "x", 0, "{\"cmd\":\"x\",\"id\":\"abc\"}"},
        {"{\"cmd\":\"x\",\"id\":99999999999}", 1, "x", 2147483647, "{\"cmd\":\"x\",\"id\":99999999999}"},
        {"{\"cmd\":\"x\"}", 1, "x", 0, "{\"cmd\":\"x\"}"},
        {"help  \r", 1, "help", 0, "help"},
        {"help \r \r", 1, "help", 0, "help"},
        {"help\t", 1, "help\t", 0, "help\t"},
        {"{\"cmd\":\"averyveryverylongcommandname\"}", 1, "averyveryverylon", 0,
         "{\"cmd\":\"averyveryverylongcommandname\"}"},
        {"plain words here", 1, "plain words here", 0, "plain words here"},
        {"{\"cmd\":42,\"id\":3}", 1, "{\"cmd\":42,\"id\":3", 3, "{\"cmd\":42,\"id\":3}"},
        {"   ", 0, "", 0, ""},
        {"\r\r", 0, "", 0, ""},
        {"", 0, "", 0, ""},
    };
    for (const Case &k : cases) {
        // The request is trimmed in place, so each case needs a writable copy with its own
        // terminator.
        std::vector<char> line(k.line.begin(), k.line.end());
        line.push_back('\0');
        // Room for 16 characters and the terminator. "averyveryverylongcommandname" is cut to
        // "averyveryverylon", and the line with cmd 42 loses its closing brace.
        char command[17] = "unchanged";
        // Starts at a value no case expects, so an id of 0 proves that the call wrote it.
        int32_t id = -5;
        EXPECT_EQ(vorel_json_request(line.data(), command, sizeof command, &id), k.ok) << k.line;
        EXPECT_EQ(std::string(line.data()), k.trimmed) << k.line;
        // For a blank line only the return value and the trimmed text are checked; command and id
        // are left open.
        if (k.ok) {
            EXPECT_EQ(std::string(command), k.command) << k.line;
            EXPECT_EQ(id, k.id) << k.line;
        }
    }
    EXPECT_EQ(vorel_json_request(nullptr, nullptr, 0, nullptr), 0);
    char line[] = "{\"cmd\":\"a\",\"id\":4}";
    // Command and id are optional outputs; the line is still accepted without them.
    EXPECT_EQ(vorel_json_request(line, nullptr, 0, nullptr), 1);
}

TEST(JsonCommand, RepliesHaveTheirFixedForm)
{
    // Null and empty extra fields give the same reply, without a trailing comma. When there are
    // fields, the builder adds the comma itself, so callers pass members without a leading one.
    EXPECT_EQ(str(Text(vorel_json_ok(7, nullptr))), "{\"id\":7,\"ok\":true}");
    EXPECT_EQ(str(Text(vorel_json_ok(7, ""))), "{\"id\":7,\"ok\":true}");
    EXPECT_EQ(str(Text(vorel_json_ok(-1, "\"v\":1,\"w\":\"x\""))), "{\"id\":-1,\"ok\":true,\"v\":1,\"w\":\"x\"}");
    EXPECT_EQ(str(Text(vorel_json_ok(INT32_MIN, nullptr))), "{\"id\":-2147483648,\"ok\":true}");
    EXPECT_EQ(str(Text(vorel_json_err(3, "bad \"thing\"\n"))),
              "{\"id\":3,\"ok\":false,\"err\":\"bad \\\"thing\\\"\\n\"}");
    EXPECT_EQ(str(Text(vorel_json_err(2147483647, nullptr))), "{\"id\":2147483647,\"ok\":false,\"err\":\"\"}");
    std::string long_message(2000, 'm');
    std::string err = str(Text(vorel_json_err(1, long_message.c_str())));
    // The message is quoted into 512 bytes: a character may start at positions 1 to 504, which
    // leaves 504 of the 2000.
    EXPECT_EQ(err, "{\"id\":1,\"ok\":false,\"err\":\"" + std::string(504, 'm') + "\"}");
    std::string big_extra = "\"blob\":\"" + std::string(100000, 'b') + "\"";
    // Extra fields are not cut like error messages; all 100000 characters must arrive.
    EXPECT_EQ(str(Text(vorel_json_ok(5, big_extra.c_str()))), "{\"id\":5,\"ok\":true," + big_extra + "}");
}

// The caller provides the rows, and the table holds a pointer to them with the count and the
// capacity. A repeated name is accepted and uses up a row, but the lookup returns the earliest
// one, so the second "a" is never found and the table is full when "c" arrives.
TEST(JsonCommand, TableRegistersFindsAndRefuses)
{
    vorel_json_command rows[3];
    vorel_json_table table = {rows, 0, 3};
    EXPECT_EQ(vorel_json_find(&table, "a"), nullptr);
    EXPECT_EQ(vorel_json_register(&table, "a", "first", noop_handler), 1);
    EXPECT_EQ(vorel_json_register(&table, "b", nullptr, noop_handler), 1);
    EXPECT_EQ(vorel_json_register(&table, "a", "second a", other_handler), 1);
    EXPECT_EQ(vorel_json_register(&table, "c", "full", noop_handler), 0);
    EXPECT_EQ(table.count, 3);
    // A null summary is stored as an empty text, so readers of a row need no null check.
    EXPECT_STREQ(rows[1].summary, "");
    const vorel_json_command *found = vorel_json_find(&table, "a");
    // Stops the test here, because the handler is read through this pointer below.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, &rows[0]);
    EXPECT_EQ(found->handler, noop_handler);
    EXPECT_EQ(vorel_json_find(&table, "A"), nullptr);
    EXPECT_EQ(vorel_json_find(&table, "c"), nullptr);
    EXPECT_EQ(vorel_json_find(&table, nullptr), nullptr);
    EXPECT_EQ(vorel_json_find(nullptr, "a"), nullptr);

    // Each entry breaks one condition: no name, no handler, no rows, a negative count, or no
    // capacity.
    struct Bad {
        vorel_json_table table;
        const char *name;
        vorel_json_handler handler;
    } bad[] = {
        {{rows, 0, 3}, nullptr, noop_handler}, {{rows, 0, 3}, "x", nullptr},      {{nullptr, 0, 3}, "x", noop_handler},
        {{rows, -1, 3}, "x", noop_handler},    {{rows, 0, 0}, "x", noop_handler},
    };
    for (Bad &b : bad) {
        vorel_json_table before = b.table;
        EXPECT_EQ(vorel_json_register(&b.table, b.name, "s", b.handler), 0);
        // A refused registration must not change the count.
        EXPECT_EQ(b.table.count, before.count);
    }
    EXPECT_EQ(vorel_json_register(nullptr, "x", "s", noop_handler), 0);
}

// Summaries are cut one by one by the 512-byte quoting, so a long one loses its own end but not
// the rows after it.
TEST(JsonCommand, HelpFieldsListEveryRowAndFitControlCharacters)
{
    EXPECT_EQ(str(Text(vorel_json_help_fields(nullptr))), "\"commands\":[]");
    vorel_json_command rows[8];
    vorel_json_table table = {rows, 0, 8};
    EXPECT_EQ(str(Text(vorel_json_help_fields(&table))), "\"commands\":[]");

    // Quoted in full, these would take 1200 bytes. At six bytes each, 84 of them bring the
    // position from 1 to 505, and 505 + 8 is more than 512, so the next one is left out.
    std::string ctl(200, '\x01');
    std::string tabs(300, '\t');
    std::string plain(600, 'a');
    ASSERT_EQ(vorel_json_register(&table, "help", "List the commands", noop_handler), 1);
    ASSERT_EQ(vorel_json_register(&table, "ctl", ctl.c_str(), noop_handler), 1);
    ASSERT_EQ(vorel_json_register(&table, "tabs", tabs.c_str(), noop_handler), 1);
    ASSERT_EQ(vorel_json_register(&table, "plain", plain.c_str(), noop_handler), 1);
    ASSERT_EQ(vorel_json_register(&table, "none", nullptr, noop_handler), 1);
    ASSERT_EQ(vorel_json_register(&table, "mixed", "a\"b\\c\nd\x1f", noop_handler), 1);
    std::string expected = "\"commands\":["
                           "{\"name\":\"help\",\"summary\":\"List the commands\"},"
                           "{\"name\":\"ctl\",\"summary\":\"" +
                           repeat("\\u0001", 84) +
                           "\"},"
                           "{\"name\":\"tabs\",\"summary\":\"" +
                           repeat("\\u0009", 84) +
                           "\"},"
                           "{\"name\":\"plain\",\"summary\":\"" +
                           std::string(504, 'a') +
                           "\"},"
                           "{\"name\":\"none\",\"summary\":\"\"},"
                           "{\"name\":\"mixed\",\"summary\":\"a\\\"b\\\\c\\nd\\u001f\"}"
                           "]";
    Text help(vorel_json_help_fields(&table));
    // The text is turned into a std::string next, which must not be given a null pointer.
    ASSERT_TRUE(help);
    EXPECT_EQ(std::string(help.get()), expected);
    // The whole help reply is one line.
    Text reply(vorel_json_ok(9, help.get()));
    EXPECT_EQ(str(reply), "{\"id\":9,\"ok\":true," + expected + "}");
}

TEST(JsonCommand, RepliesParseWithPython)
{
    if (!jsontest::python_available())
        GTEST_SKIP() << "python3 is not installed (scripts/setup installs it)";
    vorel_json_command rows[4];
    vorel_json_table table = {rows, 0, 4};
    std::string ctl;
    // Starts at 1 because a zero would end the C text early.
    for (int c = 1; c < 32; ++c)
        ctl += (char)c;
    ctl = repeat(ctl, 10);
    ASSERT_EQ(vorel_json_register(&table, "ctl", ctl.c_str(), noop_handler), 1);
    ASSERT_EQ(vorel_json_register(&table, "utf8", "caf\xc3\xa9 \xe2\x82\xac", noop_handler), 1);
    Text help(vorel_json_help_fields(&table));
    // The message of 505 x and three quotes is cut after 504 x, so the quotes are never reached
    // and no half escape is left at the end.
    std::vector<std::string> lines = {
        str(Text(vorel_json_ok(1, nullptr))),
        str(Text(vorel_json_ok(-2147483647 - 1, "\"v\":[1,2]"))),
        str(Text(vorel_json_err(2, "quote \" back \\ nl \n tab \t bell \x07"))),
        str(Text(vorel_json_err(3, std::string(3000, '\x02').c_str()))),
        str(Text(vorel_json_err(4, (std::string(505, 'x') + "\"\"\"").c_str()))),
        str(Text(vorel_json_ok(5, help.get()))),
    };
    std::vector<std::string> canon;
    ASSERT_TRUE(jsontest::python_canonical(lines, &canon));
    // 84 characters of the summary fit the 512-byte quoting (each control character is six
    // bytes once quoted, a newline two): count them as the quoting does.
    std::string kept_py;
    // The opening quote takes the first byte. Each round of 31 control characters costs 30 * 6 + 2
    // = 182 bytes, so two rounds bring pos to 365 and 24 more characters bring it to 505, where
    // the loop stops.
    size_t pos = 1;
    for (char ch : ctl) {
        if (pos + 8 > 512)
            break;
        pos += (ch == '\n') ? 2 : 6;
        // The cost above is counted in the quoting's own escapes, but the text is collected in
        // python's: a tab costs six bytes and appears here as \t.
        kept_py += python_escape(ch);
    }
    std::vector<std::string> expected = {
        "{\"id\":1,\"ok\":true}",
        "{\"id\":-2147483648,\"ok\":true,\"v\":[1,2]}",
        "{\"err\":\"quote \\\" back \\\\ nl \\n tab \\t bell \\u0007\",\"id\":2,\"ok\":false}",
        "{\"err\":\"" + repeat("\\u0002", 84) + "\",\"id\":3,\"ok\":false}",
        "{\"err\":\"" + std::string(504, 'x') + "\",\"id\":4,\"ok\":false}",
        "{\"commands\":[{\"name\":\"ctl\",\"summary\":\"" + kept_py +
            "\"},{\"name\":\"utf8\",\"summary\":\"caf\\u00e9 \\u20ac\"}],\"id\":5,\"ok\":true}",
    };
    EXPECT_EQ(canon, expected);
}

// Tests the helper the other tests rely on: a cut object, a raw control character in a string and
// an array must each be reported. If it let these through, the parsing tests would prove nothing.
TEST(JsonCommand, PythonCheckRejectsBrokenJson)
{
    if (!jsontest::python_available())
        GTEST_SKIP() << "python3 is not installed (scripts/setup installs it)";
    std::vector<std::string> canon;
    ASSERT_TRUE(jsontest::python_canonical({"{\"a\":1", "{\"a\":\"\x01\"}", "[1]", "{\"a\":1}"}, &canon));
    std::vector<std::string> expected = {"INVALID: JSONDecodeError", "INVALID: JSONDecodeError",
                                         "INVALID: AssertionError", "{\"a\":1}"};
    EXPECT_EQ(canon, expected);
}
