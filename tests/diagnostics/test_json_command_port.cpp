// A small control port built from the line server and the JSON helpers, fed good and bad
// requests over a real loopback connection; every reply must parse with python3's json and
// the port must keep serving.
#include "diagnostics/diagnostics_server.h"
#include "diagnostics/json_command.h"

#include "test_json_command_python.h"
#include "test_line_server_client.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

namespace {

diag_server *g_server = nullptr; // the port being served (handlers take no context)
// Shared by the registration in the test, the lookup in on_line and the list built by cmd_help.
vorel_json_command g_rows[8];
vorel_json_table g_table = {g_rows, 0, 8};

// Takes ownership of the text: it is freed whether or not it was sent. A null text, from a builder
// that failed, sends nothing.
void send_text(char *text)
{
    if (text)
        diag_server_reply(g_server, text);
    free(text);
}

void cmd_help(int32_t id, const char *)
{
    char *fields = vorel_json_help_fields(&g_table);
    send_text(vorel_json_ok(id, fields));
    // The reply holds its own copy of the fields and send_text frees only the reply, so the fields
    // are freed here.
    free(fields);
}

void cmd_add(int32_t id, const char *line)
{
    int32_t a = 0, b = 0;
    // The first number that cannot be read ends the check, and one error covers both keys. Nothing
    // has been sent by then, so the request still gets a single reply.
    if (!vorel_json_long(line, "a", &a) || !vorel_json_long(line, "b", &b)) {
        send_text(vorel_json_err(id, "add needs numbers \"a\" and \"b\""));
        return;
    }
    // The cast comes before the addition, so two 32-bit values cannot overflow: 2147483647 + 1
    // gives 2147483648.
    std::string extra = "\"sum\":" + std::to_string((long long)a + b);
    send_text(vorel_json_ok(id, extra.c_str()));
}

void cmd_say(int32_t id, const char *line)
{
    // 255 plain characters fit quoted, but 255 control characters would need 1530 bytes. The
    // quoting then cuts the text and still closes the string, so the reply stays valid JSON.
    char text[256], quoted[600];
    if (!vorel_json_str(line, "text", text, sizeof text)) {
        send_text(vorel_json_err(id, "say needs a string \"text\""));
        return;
    }
    vorel_json_quote(text, quoted, sizeof quoted);
    send_text(vorel_json_ok(id, (std::string("\"text\":") + quoted).c_str()));
}

void cmd_flag(int32_t id, const char *line)
{
    unsigned char on = 0;
    if (!vorel_json_bool(line, "on", &on)) {
        send_text(vorel_json_err(id, "flag needs a boolean \"on\""));
        return;
    }
    send_text(vorel_json_ok(id, on ? "\"on\":true" : "\"on\":false"));
}

// The order matters. The request is trimmed and its id read first, so that later errors carry the
// id; the escapes are checked next, so that no handler runs on a string it cannot read; the
// command is looked up last.
void on_line(void *, diag_server *, char *line)
{
    char command[64];
    int32_t id = 0;
    // A blank line ends here without a reply, which the count in the test relies on.
    if (!vorel_json_request(line, command, sizeof command, &id))
        return;
    char bad[160];
    if (!vorel_json_strings_check(line, bad, sizeof bad)) {
        send_text(vorel_json_err(id, bad));
        return;
    }
    const vorel_json_command *row = vorel_json_find(&g_table, command);
    if (!row) {
        // The command may be a whole line of arbitrary text; vorel_json_err quotes it, so quotes
        // and control characters in it cannot break the reply.
        send_text(vorel_json_err(id, (std::string("unknown command: ") + command).c_str()));
        return;
    }
    row->handler(id, line);
}

// Answers for lines that never reach on_line, such as the one with a NUL byte and the one that is
// too long. No id has been read from them, so the reply carries 0.
void on_framing(void *, diag_server *, const char *message) { send_text(vorel_json_err(0, message)); }

} // namespace

TEST(JsonCommandPort, EveryReplyToGoodAndBadRequestsIsJson)
{
    if (!jsontest::python_available())
        GTEST_SKIP() << "python3 is not installed (scripts/setup installs it)";
    // The table is global, so a repeated run in the same process would otherwise add the commands
    // again behind the old rows.
    g_table.count = 0;
    ASSERT_EQ(vorel_json_register(&g_table, "help", "List the commands", cmd_help), 1);
    ASSERT_EQ(vorel_json_register(&g_table, "add", "Add \"a\" and \"b\"\t(32-bit)", cmd_add), 1);
    ASSERT_EQ(vorel_json_register(&g_table, "say", "Echo \"text\"\n", cmd_say), 1);
    ASSERT_EQ(vorel_json_register(&g_table, "flag", nullptr, cmd_flag), 1);
    g_server = diag_server_create(0);
    ASSERT_NE(g_server, nullptr);
    ASSERT_EQ(diag_server_raw_handler(g_server, on_line, nullptr), 1);
    ASSERT_EQ(diag_server_protocol(g_server, 200, 1 << 20, on_framing, nullptr), 1);

    // Replies are compared by position, so the order here must match the expected list. The
    // request with a NUL byte is built with its length, 13 + 1 + 8 = 22, because a plain C string
    // would end at the NUL.
    const std::vector<std::string> requests = {
        "{\"cmd\":\"add\",\"id\":1,\"a\":2,\"b\":3}",
        "{\"cmd\":\"add\",\"id\":\"2\",\"a\":\"0x10\",\"b\":-1}",
        "{\"cmd\":\"add\",\"id\":99999999999,\"a\":99999999999,\"b\":1}", // saturated
        "{\"cmd\":\"add\",\"id\":-99999999999,\"a\":1}",                  // missing key
        "{\"cmd\":\"add\",\"id\":\"abc\",\"a\":\"x\",\"b\":1}",           // non-numeric
        "{\"cmd\":\"add\",\"id\":3,\"a\":1,\"b\":",                       // malformed JSON
        "{\"cmd\":\"say\",\"id\":4,\"text\":\"tab\\there \\\"q\\\" \\\\ nl\\n\"}",
        "{\"cmd\":\"say\",\"id\":5}",
        "{\"cmd\":\"say\",\"id\":6,\"text\":\"\x01\x02\x1b[31m\xc3\xa9\"}",
        "{\"cmd\":\"flag\",\"id\":7,\"on\":true}",
        "{\"cmd\":\"flag\",\"id\":8,\"on\":\"yes\"}",
        "not json at all \"with quotes\" and \x07 bell",
        "{\"cmd\":\"nope\\\"\\u0000\",\"id\":9}",
        std::string("{\"cmd\":\"add\",\0\"id\":10}", 22),                        // NUL byte
        "{\"cmd\":\"add\",\"id\":11,\"pad\":\"" + std::string(300, 'p') + "\"}", // too long
        "{\"cmd\":\"help\",\"id\":12}",
        "help  \r",
        "   ",
        "{\"cmd\":\"add\",\"id\":13,\"a\":40,\"b\":2}",
    };
    // All requests go out in one send, so the server has to split them at the newlines and carry
    // on after each bad one.
    std::string stream;
    for (const std::string &r : requests)
        stream += r + "\n";
    linetest::Client c;
    ASSERT_TRUE(c.connect(diag_server_port(g_server)));
    ASSERT_TRUE(c.send(stream));
    const size_t replies = requests.size() - 1; // the blank line gets no reply
    ASSERT_TRUE(linetest::pump_lines(g_server, c, replies));
    std::vector<std::string> lines = c.lines();
    // The exact count also catches a request that was answered twice.
    ASSERT_EQ(lines.size(), replies);
    // Neither the bad requests nor the framing errors may close the connection.
    EXPECT_FALSE(c.closed());
    diag_server_destroy(g_server);
    // Cleared only after the pumping is over, since send_text replies through this pointer.
    g_server = nullptr;

    std::vector<std::string> canon;
    ASSERT_TRUE(jsontest::python_canonical(lines, &canon));
    const std::string help_members = "\"commands\":[{\"name\":\"help\",\"summary\":\"List the commands\"},"
                                     "{\"name\":\"add\",\"summary\":\"Add \\\"a\\\" and \\\"b\\\"\\t(32-bit)\"},"
                                     "{\"name\":\"say\",\"summary\":\"Echo \\\"text\\\"\\n\"},"
                                     "{\"name\":\"flag\",\"summary\":\"\"}]";
    // Some values come from conversions: "0x10" and -1 add up to 15, an id of 99999999999 is
    // clamped to 2147483647, and the id "abc" becomes 0. The request that breaks off after "b":
    // still gets its id 3, because the fields are looked up one by one and only b has no number.
    const std::vector<std::string> expected = {
        "{\"id\":1,\"ok\":true,\"sum\":5}",
        "{\"id\":2,\"ok\":true,\"sum\":15}",
        "{\"id\":2147483647,\"ok\":true,\"sum\":2147483648}",
        "{\"err\":\"add needs numbers \\\"a\\\" and \\\"b\\\"\",\"id\":-2147483648,\"ok\":false}",
        "{\"err\":\"add needs numbers \\\"a\\\" and \\\"b\\\"\",\"id\":0,\"ok\":false}",
        "{\"err\":\"add needs numbers \\\"a\\\" and \\\"b\\\"\",\"id\":3,\"ok\":false}",
        "{\"id\":4,\"ok\":true,\"text\":\"tab\\there \\\"q\\\" \\\\ nl\\n\"}",
        "{\"err\":\"say needs a string \\\"text\\\"\",\"id\":5,\"ok\":false}",
        "{\"id\":6,\"ok\":true,\"text\":\"\\u0001\\u0002\\u001b[31m\\u00e9\"}",
        "{\"id\":7,\"ok\":true,\"on\":true}",
        "{\"err\":\"flag needs a boolean \\\"on\\\"\",\"id\":8,\"ok\":false}",
        "{\"err\":\"unknown command: not json at all \\\"with quotes\\\" and \\u0007 bell\",\"id\":0,\"ok\":false}",
        // A request whose texts cannot be read runs nothing.
        "{\"err\":\"a string holds \\\\u0000, which no text may contain\",\"id\":9,\"ok\":false}",
        "{\"err\":\"NUL byte in command line\",\"id\":0,\"ok\":false}",
        "{\"err\":\"command line too long\",\"id\":0,\"ok\":false}",
        "{" + help_members + ",\"id\":12,\"ok\":true}",
        "{" + help_members + ",\"id\":0,\"ok\":true}",
        "{\"id\":13,\"ok\":true,\"sum\":42}",
    };
    // Python sorts the keys; the help reply's keys sort as commands, id, ok.
    EXPECT_EQ(canon, expected);
    // Names each reply that failed to parse, which is easier to read than the difference between
    // two whole lists.
    for (const std::string &l : canon)
        EXPECT_EQ(l.rfind("INVALID", 0), std::string::npos) << l;
}
