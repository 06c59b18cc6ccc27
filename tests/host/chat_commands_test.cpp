// The nine chat commands through a real loopback client: registration order and summaries,
// the feature gate, every refusal text, the online refusals, text cleaning, clamping, slot
// choice, and the state and config replies.
#include "chat_support.h"

#include <cstring>
#include <vector>

namespace {

using chattest::ChatPort;
using chattest::g_now;

// The refusal tests compare whole replies with these strings, so a reworded message in the server
// has to be changed here to the same letter.
const char *kNeeds = "Enable Twitch chat and effects in Mods first";
const char *kOnline = "chat game effects are unavailable during online play";
const char *kChatUsage = "chat: user, text, color (RRGGBB), ms";
const char *kBannerUsage = "chat_banner: text, color (RRGGBB), ms";
const char *kPadUsage = "chat_pad: buttons (A = 0x80 ... Right = 0x01), mode press|tap|block|invert, frames, label";
const char *kRamUsage = "chat_ram: addr (RAM), set|add|or|and, min, max, frames, every, if_addr + if_eq, label";
const char *kCallUsage = "chat_call: addr, a, x, y";

// Adds nothing to the shared fixture; the derived name gives these tests a suite of their own.
class ChatCommands : public ChatPort {};

TEST_F(ChatCommands, HelpListsTheNineCommandsInOrderWithTheirSummaries)
{
    const std::string help = ask("help");
    // The rows stand in the order the help reply must have them. Each is a complete JSON object,
    // so a changed name, summary or member order fails the search.
    const char *rows[] = {
        "{\"name\":\"chat\",\"summary\":\"a chat line over the game: user, text, color (RRGGBB), ms\"}",
        "{\"name\":\"chat_banner\",\"summary\":\"a big line across the picture: text, color, ms\"}",
        "{\"name\":\"chat_poll\",\"summary\":\"a poll over the game: title, options a|b|c, votes 1|0|2, ms, "
        "countdown, winner, y (%)\"}",
        "{\"name\":\"chat_pad\",\"summary\":\"player 1 input effect: buttons, mode press|tap|block|invert, frames, "
        "label\"}",
        "{\"name\":\"chat_ram\",\"summary\":\"RAM effect: addr, set|add|or|and, min, max, frames, every, if_addr, "
        "if_eq, label\"}",
        "{\"name\":\"chat_call\",\"summary\":\"run a routine of the program now and keep its RAM effects: addr, a, "
        "x, y\"}",
        "{\"name\":\"chat_config\",\"summary\":\"the chat panel: show, side left|right, valign top|bottom, offset "
        "(% of height), lines, ms, scale\"}",
        "{\"name\":\"chat_clear\",\"summary\":\"drop chat lines, the banner and every chat effect\"}",
        "{\"name\":\"chat_state\",\"summary\":\"chat lines up, banner, active effects\"}",
    };
    size_t at = 0;
    for (const char *row : rows) {
        const size_t found = help.find(row, at);
        ASSERT_NE(found, std::string::npos) << row << "\n" << help;
        // Moving past the match makes the next search start behind this row, so a command that is
        // listed too early is not found.
        at = found + std::strlen(row);
    }
    rez_chat_register_tcp(); // a second registration adds nothing
    const std::string again = ask("help");
    // The first and the last occurrence are at the same offset when the name is listed once; a
    // doubled registration would pull them apart.
    EXPECT_EQ(again.find("\"chat_state\""), again.rfind("\"chat_state\""));
}

TEST_F(ChatCommands, DisabledFeatureRefusesAllButConfigClearAndState)
{
    // The test relies on the fixture starting with the feature off; it never calls chat_activate,
    // unlike the tests that need accepted requests.
    ASSERT_EQ(rez_chat_enabled(), 0);
    const char *gated[] = {
        "{\"cmd\":\"chat\",\"id\":1,\"text\":\"hi\"}",
        "{\"cmd\":\"chat_banner\",\"id\":2,\"text\":\"hi\"}",
        "{\"cmd\":\"chat_poll\",\"id\":3,\"options\":\"a|b\"}",
        "{\"cmd\":\"chat_pad\",\"id\":4,\"buttons\":128}",
        "{\"cmd\":\"chat_ram\",\"id\":5,\"addr\":1024,\"set\":1}",
        "{\"cmd\":\"chat_call\",\"id\":6,\"addr\":32768}",
    };
    // The ids in the requests run from 1 in list order, and id++ follows them. A request inserted
    // in the middle needs the later ids renumbered.
    int id = 1;
    for (const char *request : gated)
        EXPECT_EQ(ask(request), err(id++, kNeeds)) << request;
    // The refused chat line must not have been stored behind the error reply.
    EXPECT_EQ(g_chat.held, 0);
    EXPECT_EQ(ask("{\"cmd\":\"chat_clear\",\"id\":7}"), ok(7));
    EXPECT_EQ(
        ask("{\"cmd\":\"chat_state\",\"id\":8}"),
        ok(8, "\"enabled\":false,\"messages\":0,\"banner\":false,\"pad_effects\":0,\"ram_effects\":0,\"show\":true"));
    // Without settings the command is a plain query, so this reply pins the panel's defaults,
    // which other tests build on: 20000 ms per line, for example.
    EXPECT_EQ(ask("{\"cmd\":\"chat_config\",\"id\":9}"),
              ok(9, "\"show\":true,\"side\":\"left\",\"valign\":\"bottom\",\"offset\":3,\"lines\":8,\"ms\":20000,"
                    "\"scale\":0"));
}

TEST_F(ChatCommands, EveryRefusalTextWhileEnabled)
{
    // Without this the gated commands would answer with the feature text before their arguments
    // were looked at.
    chat_activate();
    struct refusal {
        const char *request;
        const char *message;
    };
    // None of these requests carries an id, so the reply is expected with id 0. Each breaks one
    // rule: byte values end at 255, min may not exceed max (50 against 40), a repeat interval of 0
    // is refused, if_addr needs if_eq beside it, and mode words are case-sensitive ("Press"
    // fails). Pad effects need at least one frame.
    const refusal cases[] = {
        {"{\"cmd\":\"chat\",\"user\":\"bob\"}", kChatUsage},
        {"{\"cmd\":\"chat\",\"text\":12}", kChatUsage},
        {"{\"cmd\":\"chat_banner\",\"color\":\"FF0000\"}", kBannerUsage},
        {"{\"cmd\":\"chat_pad\",\"buttons\":128,\"mode\":\"hold\"}", kPadUsage},
        {"{\"cmd\":\"chat_pad\",\"buttons\":128,\"mode\":\"Press\"}", kPadUsage},
        {"{\"cmd\":\"chat_pad\"}", kPadUsage},
        {"{\"cmd\":\"chat_pad\",\"buttons\":0}", kPadUsage},
        {"{\"cmd\":\"chat_pad\",\"buttons\":256}", kPadUsage},
        {"{\"cmd\":\"chat_pad\",\"buttons\":1,\"frames\":0}", kPadUsage},
        {"{\"cmd\":\"chat_pad\",\"buttons\":1,\"frames\":-5}", kPadUsage},
        {"{\"cmd\":\"chat_ram\",\"addr\":1024}", kRamUsage},
        {"{\"cmd\":\"chat_ram\",\"set\":1}", kRamUsage},
        {"{\"cmd\":\"chat_ram\",\"addr\":65536,\"set\":1}", kRamUsage},
        {"{\"cmd\":\"chat_ram\",\"addr\":-1,\"set\":1}", kRamUsage},
        {"{\"cmd\":\"chat_ram\",\"addr\":\"0x5000\",\"set\":1}", kRamUsage},
        {"{\"cmd\":\"chat_ram\",\"addr\":1024,\"set\":256}", kRamUsage},
        {"{\"cmd\":\"chat_ram\",\"addr\":1024,\"add\":-256}", kRamUsage},
        {"{\"cmd\":\"chat_ram\",\"addr\":1024,\"add\":1,\"min\":50,\"max\":40}", kRamUsage},
        {"{\"cmd\":\"chat_ram\",\"addr\":1024,\"add\":1,\"max\":256}", kRamUsage},
        {"{\"cmd\":\"chat_ram\",\"addr\":1024,\"add\":1,\"min\":-1}", kRamUsage},
        {"{\"cmd\":\"chat_ram\",\"addr\":1024,\"set\":1,\"frames\":-1}", kRamUsage},
        {"{\"cmd\":\"chat_ram\",\"addr\":1024,\"set\":1,\"frames\":10,\"every\":0}", kRamUsage},
        {"{\"cmd\":\"chat_ram\",\"addr\":1024,\"set\":1,\"if_addr\":1025}", kRamUsage},
        {"{\"cmd\":\"chat_ram\",\"addr\":1024,\"set\":1,\"if_addr\":65536,\"if_eq\":0}", kRamUsage},
        {"{\"cmd\":\"chat_call\"}", kCallUsage},
        {"{\"cmd\":\"chat_call\",\"addr\":65536}", kCallUsage},
        {"{\"cmd\":\"chat_call\",\"addr\":-2}", kCallUsage},
        {"{\"cmd\":\"nonsense\"}", "unknown command (try help)"},
    };
    // Address 1024 in the requests is $400, the byte the refused RAM effects aim at; its value is
    // kept to show that none of them wrote before refusing.
    const uint8_t ram_before = hw.ram[0x400];
    for (const refusal &c : cases) {
        EXPECT_EQ(ask(c.request), err(0, c.message)) << c.request;
        // Checked after every request rather than once at the end, so a failure names the request
        // that left something behind.
        EXPECT_EQ(g_chat.held, 0) << c.request;
        EXPECT_EQ(g_chat.banner.duration, 0u) << c.request;
    }
    // Slots are looked at after the loop: one refused effect that still claimed a slot would show
    // up here.
    for (const rez_chat_pad_slot &s : g_chat.pad)
        EXPECT_EQ(s.active, 0);
    for (const rez_chat_ram_slot &s : g_chat.ram)
        EXPECT_EQ(s.active, 0);
    EXPECT_EQ(hw.ram[0x400], ram_before);
}

TEST_F(ChatCommands, BusySlotsAndLabelRenewal)
{
    chat_activate();
    EXPECT_EQ(ask("{\"cmd\":\"chat_pad\",\"id\":1,\"buttons\":128,\"label\":\"jump\",\"frames\":30}"),
              ok(1, "\"slot\":0"));
    // No label, so this effect cannot be renewed later and simply takes the next free slot.
    EXPECT_EQ(ask("{\"cmd\":\"chat_pad\",\"id\":2,\"buttons\":64}"), ok(2, "\"slot\":1"));
    EXPECT_EQ(ask("{\"cmd\":\"chat_pad\",\"id\":3,\"buttons\":1,\"label\":\"jump\",\"frames\":90}"),
              ok(3, "\"slot\":0"))
        << "the same label renews its slot";
    // Renewal replaces the effect instead of extending it: 30 frames followed by 90 gives 90, not
    // 120, and button 128 gives way to 1.
    EXPECT_EQ(g_chat.pad[0].frames, 90u);
    EXPECT_EQ(g_chat.pad[0].buttons, 1);
    // Slots 0 and 1 are taken, so filling starts at 2 and the expected slot number rises with i
    // until the table is full.
    for (int i = 2; i < REZ_CHAT_PAD_SLOTS; i++)
        EXPECT_EQ(ask("{\"cmd\":\"chat_pad\",\"id\":4,\"buttons\":2}"), ok(4, "\"slot\":" + std::to_string(i)));
    EXPECT_EQ(ask("{\"cmd\":\"chat_pad\",\"id\":5,\"buttons\":2}"),
              err(5, "chat_pad: every input effect slot is busy"));
    EXPECT_EQ(ask("{\"cmd\":\"chat_pad\",\"id\":6,\"buttons\":2,\"label\":\"jump\"}"), ok(6, "\"slot\":0"))
        << "a full table still renews a labelled slot";

    // The label goes on the first RAM effect so that slot 0 can be renewed once the other slots
    // are used up.
    EXPECT_EQ(ask("{\"cmd\":\"chat_ram\",\"id\":7,\"addr\":1024,\"set\":1,\"frames\":10,\"label\":\"gold\"}"),
              ok(7, "\"slot\":0"));
    for (int i = 1; i < REZ_CHAT_RAM_SLOTS; i++)
        EXPECT_EQ(ask("{\"cmd\":\"chat_ram\",\"id\":8,\"addr\":1024,\"set\":1,\"frames\":10}"),
                  ok(8, "\"slot\":" + std::to_string(i)));
    EXPECT_EQ(ask("{\"cmd\":\"chat_ram\",\"id\":9,\"addr\":1024,\"set\":1,\"frames\":10}"),
              err(9, "chat_ram: every RAM effect slot is busy"));
    // The renewal also changes the operation, from set to or, which shows that the whole slot is
    // rewritten and not just its length.
    EXPECT_EQ(ask("{\"cmd\":\"chat_ram\",\"id\":10,\"addr\":1024,\"or\":1,\"frames\":5,\"label\":\"gold\"}"),
              ok(10, "\"slot\":0"));
    EXPECT_EQ(g_chat.ram[0].op, CHAT_RAM_OR);
    // Leaving out frames makes the effect a single write. It is accepted with all RAM slots taken,
    // and its reply has no slot member.
    EXPECT_EQ(ask("{\"cmd\":\"chat_ram\",\"id\":11,\"addr\":1024,\"set\":9}"), ok(11))
        << "a one-time effect needs no slot";
    // The write is done by the time the reply arrives; no frame hook has been called in between.
    EXPECT_EQ(hw.ram[0x400], 9);
    // Both tables are full here, so 8 and 16 are also the slot counts. Changing REZ_CHAT_PAD_SLOTS
    // or REZ_CHAT_RAM_SLOTS means changing this reply.
    EXPECT_EQ(ask("{\"cmd\":\"chat_state\",\"id\":12}"),
              ok(12, "\"enabled\":true,\"messages\":0,\"banner\":false,\"pad_effects\":8,\"ram_effects\":16,"
                     "\"show\":true"));
    EXPECT_EQ(ask("{\"cmd\":\"chat_clear\",\"id\":13}"), ok(13));
    EXPECT_EQ(ask("{\"cmd\":\"chat_state\",\"id\":14}"),
              ok(14, "\"enabled\":true,\"messages\":0,\"banner\":false,\"pad_effects\":0,\"ram_effects\":0,"
                     "\"show\":true"));
}

TEST_F(ChatCommands, TextsAreCutAndCleaned)
{
    chat_activate();
    const std::string long_user(40, 'u');
    const std::string long_text(300, 't');
    ASSERT_EQ(ask("{\"cmd\":\"chat\",\"id\":1,\"user\":\"" + long_user + "\",\"text\":\"" + long_text + "\"}"), ok(1));
    // Of 40 characters 31 are kept, and of 300 text characters 255; the overlong request is still
    // answered with ok.
    EXPECT_EQ(std::string(g_chat.lines[0].user), std::string(31, 'u'));
    EXPECT_EQ(std::string(g_chat.lines[0].text), std::string(255, 't'));
    // UTF-8 bytes, a tab, an escaped newline and DEL all become '?'.
    ASSERT_EQ(ask("{\"cmd\":\"chat\",\"id\":2,\"user\":\"J\xC3\xA9r\",\"text\":\"a\tb\\nc\x7F\"}"), ok(2));
    // Cleaning works on bytes, not characters: the two UTF-8 bytes of one accented letter give two
    // question marks. The newline is sent as a JSON escape and decoded first, so it gives one mark
    // rather than a backslash and a letter.
    EXPECT_STREQ(g_chat.lines[1].user, "J??r");
    EXPECT_STREQ(g_chat.lines[1].text, "a?b?c?");
    ASSERT_EQ(ask("{\"cmd\":\"chat_banner\",\"id\":3,\"text\":\"" + std::string(120, 'B') + "\xE2\x82\xAC\"}"), ok(3));
    // The cut at 95 falls inside the run of 120 letters, so the three bytes after it leave no
    // question marks.
    EXPECT_EQ(std::string(g_chat.banner.text), std::string(95, 'B'));
    ASSERT_EQ(ask("{\"cmd\":\"chat_poll\",\"id\":4,\"title\":\"T\xC3\xBC" + std::string(40, 't') +
                  "\",\"options\":\"yes\xC3\xA9|" + std::string(30, 'n') + "\"}"),
              ok(4));
    // The title is 1 + 2 + 40 = 43 bytes long; the 31 that remain are the T, two question marks
    // and 28 letters.
    EXPECT_EQ(std::string(g_chat.poll.title), "T??" + std::string(28, 't'));
    EXPECT_STREQ(g_chat.poll.options[0], "yes??");
    // Each option is cut by itself, here from 30 to 23 characters, after the list has been split
    // at the bar.
    EXPECT_EQ(std::string(g_chat.poll.options[1]), std::string(23, 'n'));
    ASSERT_EQ(
        ask("{\"cmd\":\"chat_pad\",\"id\":5,\"buttons\":1,\"label\":\"\xF0\x9F\x98\x80" + std::string(50, 'L') + "\"}"),
        ok(5, "\"slot\":0"));
    // The four bytes of one emoji become four question marks and count towards the 39 that are
    // kept, which leaves room for 35 letters.
    EXPECT_EQ(std::string(g_chat.pad[0].label), "????" + std::string(35, 'L'));
    ASSERT_EQ(ask("{\"cmd\":\"chat_ram\",\"id\":6,\"addr\":1024,\"set\":1,\"frames\":3,\"label\":\"x\\u0007y\"}"),
              ok(6, "\"slot\":0"));
    EXPECT_STREQ(g_chat.ram[0].label, "x?y"); // \u0007 is the bell character, cleaned as the others
}

TEST_F(ChatCommands, ColoursDurationsAndClamps)
{
    chat_activate();
    struct colour_case {
        const char *member;
        uint32_t want;
    };
    // The member is pasted into the request with its leading comma, so the empty string tests the
    // default. A leading # is optional. Seven digits, a stray letter or a lone # fall back to the
    // default, while a short "abc" is read as the number 0x000ABC and not widened as in CSS.
    const colour_case colours[] = {
        {"", 0x9FA8FF},
        {",\"color\":\"00FF00\"", 0x00FF00},
        {",\"color\":\"#00ff00\"", 0x00FF00},
        {",\"color\":\"12G456\"", 0x9FA8FF},
        {",\"color\":\"1000000\"", 0x9FA8FF},
        {",\"color\":\"#\"", 0x9FA8FF},
        {",\"color\":\"abc\"", 0x000ABC},
    };
    for (const colour_case &c : colours) {
        ASSERT_EQ(ask(std::string("{\"cmd\":\"chat\",\"text\":\"x\"") + c.member + "}"), ok(0)) << c.member;
        // next is the slot the following line will use, so the newest line is one before it.
        // Adding REZ_CHAT_LINES first keeps the index from going negative: with next at 0 and 48
        // lines it gives 47.
        EXPECT_EQ(g_chat.lines[(g_chat.next + REZ_CHAT_LINES - 1) % REZ_CHAT_LINES].color, c.want) << c.member;
    }
    struct ms_case {
        const char *request;
        uint32_t chat_ms, banner_ms;
    };
    // Both commands share the lower limit of 500 ms but not the upper one: 999999 becomes 600000
    // for a line and 60000 for the banner. The first row gives the defaults.
    const ms_case durations[] = {
        {"", 20000, 3000}, {",\"ms\":100", 500, 500}, {",\"ms\":999999", 600000, 60000}, {",\"ms\":7000", 7000, 7000}};
    for (const ms_case &c : durations) {
        ASSERT_EQ(ask(std::string("{\"cmd\":\"chat\",\"text\":\"x\"") + c.request + "}"), ok(0));
        EXPECT_EQ(g_chat.lines[(g_chat.next + REZ_CHAT_LINES - 1) % REZ_CHAT_LINES].duration, c.chat_ms);
        ASSERT_EQ(ask(std::string("{\"cmd\":\"chat_banner\",\"text\":\"x\"") + c.request + "}"), ok(0));
        EXPECT_EQ(g_chat.banner.duration, c.banner_ms);
        EXPECT_EQ(g_chat.banner.color, 0xFFD25Au);
    }
    // The panel's line duration is the default of a line.
    ASSERT_NE(ask("{\"cmd\":\"chat_config\",\"ms\":4000}").find("\"ms\":4000"), std::string::npos);
    ASSERT_EQ(ask("{\"cmd\":\"chat\",\"text\":\"x\"}"), ok(0));
    EXPECT_EQ(g_chat.lines[(g_chat.next + REZ_CHAT_LINES - 1) % REZ_CHAT_LINES].duration, 4000u);
    // Effect lengths are cut to 36000 frames.
    ASSERT_EQ(ask("{\"cmd\":\"chat_pad\",\"buttons\":1,\"frames\":50000}"), ok(0, "\"slot\":0"));
    EXPECT_EQ(g_chat.pad[0].frames, 36000u);
    ASSERT_EQ(ask("{\"cmd\":\"chat_pad\",\"buttons\":1}"), ok(0, "\"slot\":1"));
    // The first effect still holds slot 0, so this one lands in slot 1; without frames it runs for
    // 60.
    EXPECT_EQ(g_chat.pad[1].frames, 60u);
    ASSERT_EQ(ask("{\"cmd\":\"chat_ram\",\"addr\":1024,\"add\":1,\"frames\":99999}"), ok(0, "\"slot\":0"));
    EXPECT_EQ(g_chat.ram[0].frames, 36000u);
    // -1 marks an effect without a condition. Zero could not serve, because address 0 is a RAM
    // address too.
    EXPECT_EQ(g_chat.ram[0].if_address, -1);
}

TEST_F(ChatCommands, RingHoldsTheLast48Lines)
{
    chat_activate();
    for (int i = 0; i < 50; i++)
        ASSERT_EQ(ask("{\"cmd\":\"chat\",\"text\":\"line " + std::to_string(i) + "\"}"), ok(0));
    EXPECT_EQ(g_chat.held, 48);
    EXPECT_EQ(g_chat.next, 2);
    EXPECT_STREQ(g_chat.lines[1].text, "line 49");
    EXPECT_STREQ(g_chat.lines[2].text, "line 2");
    EXPECT_NE(ask("{\"cmd\":\"chat_state\"}").find("\"messages\":48"), std::string::npos);
    // The lines were sent without ms and last the default 20000, so moving the test's clock by
    // that much expires them without waiting.
    g_now += 20000;
    EXPECT_NE(ask("{\"cmd\":\"chat_state\"}").find("\"messages\":0"), std::string::npos) << "past their duration";
}

TEST_F(ChatCommands, PollVotesWinnerAndRemoval)
{
    chat_activate();
    // Two votes for three options leave the third at 0. Winner counts from 0, so 3 is one past the
    // last option.
    ASSERT_EQ(ask("{\"cmd\":\"chat_poll\",\"options\":\"a|b|c\",\"votes\":\"3|5\",\"winner\":3}"), ok(0));
    EXPECT_EQ(g_chat.poll.count, 3);
    EXPECT_EQ(g_chat.poll.votes[0], 3u);
    EXPECT_EQ(g_chat.poll.votes[1], 5u);
    EXPECT_EQ(g_chat.poll.votes[2], 0u);
    EXPECT_EQ(g_chat.poll.winner, -1) << "winner 3 of three options is ignored";
    EXPECT_STREQ(g_chat.poll.title, "VOTE");
    EXPECT_EQ(g_chat.poll.duration, 10000u);
    EXPECT_EQ(g_chat.poll.y, 20);
    EXPECT_EQ(g_chat.poll.countdown, 1);
    ASSERT_EQ(
        ask("{\"cmd\":\"chat_poll\",\"title\":\"Boss?\",\"options\":\"1|2|3|4|5|6|7\",\"votes\":\"-4|100000|x|7\","
            "\"winner\":4,\"y\":95,\"ms\":1,\"countdown\":false}"),
        ok(0));
    // Seven options are cut to five, so winner 4 is valid here as the last of them. Votes are
    // limited to 0 through 99999, and one that is not a number counts as 0.
    EXPECT_EQ(g_chat.poll.count, 5);
    EXPECT_STREQ(g_chat.poll.options[4], "5");
    EXPECT_EQ(g_chat.poll.votes[0], 0u);
    EXPECT_EQ(g_chat.poll.votes[1], 99999u);
    EXPECT_EQ(g_chat.poll.votes[2], 0u);
    EXPECT_EQ(g_chat.poll.votes[3], 7u);
    EXPECT_EQ(g_chat.poll.winner, 4);
    EXPECT_EQ(g_chat.poll.y, 90);
    EXPECT_EQ(g_chat.poll.duration, 500u);
    EXPECT_EQ(g_chat.poll.countdown, 0);
    ASSERT_EQ(ask("{\"cmd\":\"chat_poll\",\"options\":\"\"}"), ok(0));
    EXPECT_EQ(g_chat.poll.count, 0) << "empty options remove the poll";
    // Puts a poll up again, so that the request without any options below has something to remove.
    ASSERT_EQ(ask("{\"cmd\":\"chat_poll\",\"options\":\"a\",\"y\":-3}"), ok(0));
    EXPECT_EQ(g_chat.poll.y, 0);
    ASSERT_EQ(ask("{\"cmd\":\"chat_poll\"}"), ok(0));
    EXPECT_EQ(g_chat.poll.count, 0);
}

TEST_F(ChatCommands, ConfigClampsAndReportsTheSettings)
{
    struct config_case {
        const char *request;
        const char *reply;
    };
    const config_case cases[] = {
        {"{\"cmd\":\"chat_config\",\"show\":false,\"side\":\"right\",\"valign\":\"top\",\"offset\":81,\"lines\":0,"
         "\"ms\":10,\"scale\":9}",
         "\"show\":false,\"side\":\"right\",\"valign\":\"top\",\"offset\":80,\"lines\":1,\"ms\":500,\"scale\":8"},
        {"{\"cmd\":\"chat_config\",\"side\":\"RIGHT\",\"valign\":\"middle\",\"lines\":17,\"ms\":700000,\"scale\":-1,"
         "\"offset\":-5,\"show\":1}",
         "\"show\":true,\"side\":\"left\",\"valign\":\"bottom\",\"offset\":0,\"lines\":16,\"ms\":600000,\"scale\":0"},
        {"{\"cmd\":\"chat_config\",\"lines\":5}",
         "\"show\":true,\"side\":\"left\",\"valign\":\"bottom\",\"offset\":0,\"lines\":5,\"ms\":600000,\"scale\":0"},
    };
    for (const config_case &c : cases)
        EXPECT_EQ(ask(c.request), ok(0, c.reply)) << c.request;
    // The settings above were accepted with the feature off; it is needed from here because a chat
    // line is gated.
    chat_activate();
    ASSERT_EQ(ask("{\"cmd\":\"chat\",\"text\":\"x\"}"), ok(0));
    ASSERT_EQ(ask("{\"cmd\":\"chat_clear\"}"), ok(0));
    EXPECT_EQ(g_chat.panel.lines, 5) << "clear keeps the panel settings";
    EXPECT_EQ(rez_chat_enabled(), 1) << "and the enabled flag";
    EXPECT_EQ(g_chat.held, 0);
}

TEST_F(ChatCommands, OnlineRefusesGameEffectsButShowsChat)
{
    chat_activate();
    // Both effects start before online play does, so that there is something running for the frame
    // hook to drop.
    ASSERT_EQ(ask("{\"cmd\":\"chat_pad\",\"buttons\":128,\"frames\":100,\"label\":\"a\"}"), ok(0, "\"slot\":0"));
    ASSERT_EQ(ask("{\"cmd\":\"chat_ram\",\"addr\":1024,\"set\":3,\"frames\":100}"), ok(0, "\"slot\":0"));
    nes_netplay_set_active_for_tests(1);
    // The last request has invalid buttons and would otherwise get the usage text; expecting the
    // online text shows that this check comes before the arguments are examined.
    const char *refused[] = {
        "{\"cmd\":\"chat_pad\",\"id\":1,\"buttons\":128}",
        "{\"cmd\":\"chat_ram\",\"id\":1,\"addr\":1024,\"set\":1}",
        "{\"cmd\":\"chat_call\",\"id\":1,\"addr\":32768}",
        "{\"cmd\":\"chat_pad\",\"id\":1,\"buttons\":0}",
    };
    const uint8_t before = hw.ram[0x400];
    for (const char *request : refused)
        EXPECT_EQ(ask(request), err(1, kOnline)) << request;
    EXPECT_EQ(hw.ram[0x400], before);
    EXPECT_EQ(ask("{\"cmd\":\"chat\",\"id\":2,\"text\":\"still here\"}"), ok(2));
    EXPECT_EQ(ask("{\"cmd\":\"chat_poll\",\"id\":3,\"options\":\"a|b\"}"), ok(3));
    EXPECT_EQ(ask("{\"cmd\":\"chat_banner\",\"id\":4,\"text\":\"b\"}"), ok(4));
    // The frame hook drops running effects and leaves the byte alone.
    EXPECT_EQ(rez_chat_frame(0x01), 0x01);
    // The effect counts are zero because the frame hook ran just before; the line and the banner
    // sent during online play remain.
    EXPECT_EQ(
        ask("{\"cmd\":\"chat_state\",\"id\":5}"),
        ok(5, "\"enabled\":true,\"messages\":1,\"banner\":true,\"pad_effects\":0,\"ram_effects\":0,\"show\":true"));
}

TEST_F(ChatCommands, CallKeepsRamAndReportsFailures)
{
    chat_activate();
    // Cleared first, so that the values found later can only come from the called routines.
    hw.ram[0x20] = 0;
    hw.ram[0x23] = 0;
    // The address is given as a hexadecimal string here and as a decimal number in the calls
    // below; both forms are accepted.
    EXPECT_EQ(ask("{\"cmd\":\"chat_call\",\"id\":1,\"addr\":\"0x8000\"}"), ok(1));
    EXPECT_EQ(hw.ram[0x20], 0x5A) << "the routine's store is kept";
    EXPECT_EQ(ask("{\"cmd\":\"chat_call\",\"id\":2,\"addr\":32783,\"a\":260,\"x\":1,\"y\":2}"), ok(2));
    // Two results are allowed because the carry flag on entry is not fixed by the request.
    EXPECT_TRUE(hw.ram[0x23] == 7 || hw.ram[0x23] == 8) << "A = 260 & 0xFF = 4, plus 3 and the carry";
    // A small budget lets the calls that never return give up quickly.
    rez_mod_set_call_budget(5000);
    // Keeps the messages of the failing calls out of the test log. GoogleTest allows one stderr
    // capture at a time, so it has to be ended below even though the text is dropped.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ask("{\"cmd\":\"chat_call\",\"id\":3,\"addr\":32771}"), err(3, "chat_call: the routine did not return"));
    EXPECT_EQ(ask("{\"cmd\":\"chat_call\",\"id\":4,\"addr\":32777}"), err(4, "chat_call: the routine did not return"));
    // A recognisable value placed before the call: finding it unchanged afterwards shows that the
    // routine's RAM writes were undone along with the refused device store.
    hw.ram[0x21] = 0x44;
    EXPECT_EQ(ask("{\"cmd\":\"chat_call\",\"id\":5,\"addr\":32780}"),
              err(5, "chat_call: the routine stored to a device register; nothing was kept"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(hw.ram[0x21], 0x44);
    // The failed calls must also have left isolation, or later work would still run inside it.
    EXPECT_EQ(rez_mod_isolated(), 0);
}

} // namespace
