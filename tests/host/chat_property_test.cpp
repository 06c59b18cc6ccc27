// Seeded random requests of every chat command with random members (numbers in and out of range,
// long texts, bytes outside printable ASCII): every request gets exactly one reply, and the chat
// state keeps its invariants (limits, clamps, printable texts) whatever was asked.
#include "chat_support.h"

#include <cstring>
#include <random>

namespace {

using chattest::ChatPort;

// Random requests are built from a fixed seed, sent through ask() and followed by a check of the
// whole of g_chat. State is not reset between rounds, and a frame is sometimes run and the clock
// moved on, so a broken rule may stem from an earlier request than the one printed. This helper is
// the text rule behind those checks: a field must hold its terminator within its own size and only
// bytes 32 to 126 before it; an empty text passes.
bool printable(const char *s, size_t field)
{
    const size_t n = strnlen(s, field);
    if (n >= field)
        return false;
    for (size_t i = 0; i < n; i++)
        if ((unsigned char)s[i] < 32 || (unsigned char)s[i] > 126)
            return false;
    return true;
}

// Uses EXPECT throughout, so one call reports all broken rules together; request serves only as
// the message.
void expect_invariants(const char *request)
{
    const rez_chat_panel &p = g_chat.panel;
    EXPECT_TRUE(p.lines >= 1 && p.lines <= 16) << request;
    EXPECT_TRUE(p.ms >= 500 && p.ms <= 600000) << request;
    EXPECT_TRUE(p.scale >= 0 && p.scale <= 8) << request;
    EXPECT_TRUE(p.offset >= 0 && p.offset <= 80) << request;
    EXPECT_TRUE(g_chat.held >= 0 && g_chat.held <= REZ_CHAT_LINES) << request;
    // held may equal REZ_CHAT_LINES when the store is full, but next is an index and must stay
    // below it.
    EXPECT_TRUE(g_chat.next >= 0 && g_chat.next < REZ_CHAT_LINES) << request;
    for (const rez_chat_line &l : g_chat.lines) {
        EXPECT_TRUE(printable(l.user, sizeof l.user) && printable(l.text, sizeof l.text)) << request;
        EXPECT_LE(l.color, 0xFFFFFFu) << request;
        // Zero is allowed because the loop also visits entries that hold no line.
        EXPECT_TRUE(l.duration == 0 || (l.duration >= 500 && l.duration <= 600000)) << request;
    }
    EXPECT_TRUE(printable(g_chat.banner.text, sizeof g_chat.banner.text)) << request;
    EXPECT_LE(g_chat.banner.duration, 60000u) << request;
    const rez_chat_poll &poll = g_chat.poll;
    EXPECT_TRUE(poll.count >= 0 && poll.count <= REZ_CHAT_POLL_OPTIONS) << request;
    // -1 means that no winner is set. With three options the range is -1 to 2; with none, 0 is
    // still accepted.
    EXPECT_TRUE(poll.winner >= -1 && poll.winner < (poll.count > 0 ? poll.count : 1)) << request;
    EXPECT_TRUE(poll.y >= 0 && poll.y <= 90) << request;
    EXPECT_TRUE(printable(poll.title, sizeof poll.title)) << request;
    // Goes through all option fields, also those beyond poll.count, so leftovers must be printable
    // too.
    for (int i = 0; i < REZ_CHAT_POLL_OPTIONS; i++) {
        EXPECT_TRUE(printable(poll.options[i], sizeof poll.options[i])) << request;
        EXPECT_LE(poll.votes[i], 99999u) << request;
    }
    for (const rez_chat_pad_slot &s : g_chat.pad) {
        // The limits bind active slots only; a finished one may have no frames left.
        if (!s.active)
            continue;
        EXPECT_LE(s.mode, 3) << request;
        EXPECT_NE(s.buttons, 0) << request;
        EXPECT_TRUE(s.frames >= 1 && s.frames <= REZ_CHAT_MAX_FRAMES) << request;
        EXPECT_TRUE(printable(s.label, sizeof s.label)) << request;
    }
    for (const rez_chat_ram_slot &s : g_chat.ram) {
        if (!s.active)
            continue;
        EXPECT_LE(s.op, 3) << request;
        EXPECT_TRUE(s.value >= -255 && s.value <= 255) << request;
        // Checked as a chain, so that min and max sent in the wrong order cannot leave an empty
        // range.
        EXPECT_TRUE(s.min >= 0 && s.min <= s.max && s.max <= 255) << request;
        EXPECT_TRUE(s.frames >= 1 && s.frames <= REZ_CHAT_MAX_FRAMES) << request;
        EXPECT_GE(s.period, 1u) << request;
        EXPECT_TRUE(s.if_address >= -1 && s.if_address <= 0xFFFF) << request;
        EXPECT_TRUE(printable(s.label, sizeof s.label)) << request;
    }
}

class ChatProperty : public ChatPort {};

TEST_F(ChatProperty, RandomRequestsKeepTheInvariants)
{
    chat_activate();
    rez_mod_set_call_budget(3000);
    std::mt19937 rng(2126);
    // A plain remainder keeps the sequence the same with each standard library, which the standard
    // distributions do not promise. n must be above zero.
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    const char *commands[] = {"chat",      "chat_banner", "chat_poll",  "chat_pad",  "chat_ram",
                              "chat_call", "chat_config", "chat_clear", "chat_state"};
    const char *keys[] = {"user", "text",      "color",   "ms",   "options", "votes", "title",   "winner",
                          "y",    "countdown", "buttons", "mode", "frames",  "label", "addr",    "set",
                          "add",  "or",        "and",     "min",  "max",     "every", "if_addr", "if_eq",
                          "a",    "x",         "show",    "side", "valign",  "lines", "scale",   "offset"};
    auto random_text = [&]() {
        std::string s;
        // One text in six is 200 to 599 characters long, to overrun the fields; the others have 0
        // to 39.
        const int length = pick(6) == 0 ? 200 + pick(400) : pick(40);
        for (int i = 0; i < length; i++) {
            // One character in ten is a byte from 128 to 255, one is the separator of poll options
            // and one a blank; the rest run from '0' to 'z'.
            const int kind = pick(10);
            if (kind == 0)
                s += (char)(128 + pick(128));
            else if (kind == 1)
                s += '|';
            else if (kind == 2)
                s += ' ';
            else
                s += (char)('0' + pick(75));
        }
        // That range includes the backslash, which would break the JSON string and test the parser
        // instead of the commands.
        for (char &c : s)
            if (c == '"' || c == '\\')
                c = '#';
        return s;
    };
    auto random_number = [&]() -> std::string {
        // Values on and just past limits, one too large for 32 bits, and some of another type or
        // form than a plain number.
        static const char *edges[] = {"0",           "1",     "-1",        "255",   "256",      "-255",
                                      "-256",        "65535", "65536",     "36000", "36001",    "600001",
                                      "99999999999", "0x7F0", "\"0x400\"", "true",  "\"press\""};
        if (pick(3) == 0)
            return edges[pick(sizeof edges / sizeof edges[0])];
        return std::to_string((int)(rng() % 2000) - 500);
    };
    int replies = 0, accepted = 0;
    for (int round = 0; round < 600; round++) {
        // The 9 is the number of entries in commands and has to change with it. The round serves
        // as id, so a reply can be matched to its request.
        std::string request = std::string("{\"cmd\":\"") + commands[pick(9)] + "\",\"id\":" + std::to_string(round);
        const int members = pick(8);
        for (int m = 0; m < members; m++) {
            // Keys are drawn independently, so a member may appear twice or not belong to the
            // command at all.
            request += ",\"" + std::string(keys[pick(sizeof keys / sizeof keys[0])]) + "\":";
            request += pick(2) ? "\"" + random_text() + "\"" : random_number();
        }
        request += "}";
        const std::string reply = ask(request);
        // rfind with position 0 tests for a prefix: the reply must start with this round's id,
        // whether the request was taken or refused.
        ASSERT_EQ(reply.rfind("{\"id\":" + std::to_string(round) + ",\"ok\":", 0), 0u) << request << "\n" << reply;
        replies++;
        accepted += reply.find("\"ok\":true") != std::string::npos ? 1 : 0;
        if (pick(4) == 0)
            rez_chat_frame((uint8_t)rng());
        chattest::g_now += (uint32_t)pick(3000);
        expect_invariants(request.c_str());
        ASSERT_EQ(rez_mod_isolated(), 0);
        // EXPECT does not end the loop, so this stops at the first bad round instead of repeating
        // the failure in the following ones.
        if (HasFailure())
            break;
    }
    EXPECT_EQ(replies, 600);
    // Both sides are exercised: many requests are taken, many refused.
    EXPECT_GT(accepted, 100);
    // If nearly all requests passed, or hardly any, the rounds would say little about one of the
    // two paths.
    EXPECT_LT(accepted, 550);
}

} // namespace
