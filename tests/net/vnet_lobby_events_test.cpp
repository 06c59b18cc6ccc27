// Server events against the client record: scripted messages sent through the test lobby
// server's control API (its own events held back so that only the script reaches the
// client), one table of cases in the order of a room's life; and hostile input applied
// directly: missing and mistyped members, arrays beyond their bounds, floods.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "lobby_test_support.h"

namespace {

using lobby_test::http;
using lobby_test::pump_until;
using lobby_test::py;

// The scripted password. The log of every case is searched for it, so it has to be a text that
// would not turn up there by chance.
const char k_turn_secret[] = "Tp-s3cret-7781-zz";

// Adds a probe filter to the lobby server fixture. The filter returns 0 for every address, so no
// probe is sent to the endpoints named in scripted messages.
struct LobbyEventsTest : lobby_test::LobbyServerFixture {
    void SetUp() override
    {
        lobby_test::LobbyServerFixture::SetUp();
        lobby_set_probe_filter([](const char *, int) { return 0; });
    }
    void TearDown() override
    {
        // The filter is global to the process, so it has to be removed or later tests would run
        // with probes blocked.
        lobby_set_probe_filter(nullptr);
        lobby_test::LobbyServerFixture::TearDown();
    }
};

// Returns a bare "slots" member without outer braces, to be spliced into a launch message. The
// caller sits in seat 0 and "Bee" in seat 1, both ready, so a refused launch cannot be blamed on
// readiness.
std::string slots_json(const std::string &me)
{
    return "\"slots\":[{\"slot\":0,\"player_id\":\"" + me +
           "\",\"display_name\":\"Me\",\"ready\":true},"
           "{\"slot\":1,\"player_id\":\"p9\",\"display_name\":\"Bee\",\"ready\":true}]";
}

} // namespace

// Delivers each case's messages over the real connection, then checks the client record and the
// captured log. The cases build on each other: the room made by "created" is the one the launches
// use and "kicked" ends, so their order is part of the test.
TEST_F(LobbyEventsTest, ScriptedMessagesAgainstTheRecord)
{
    // Capture starts before connecting, so the log of the whole registration can be searched for
    // the real TURN password.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(connect_and_register());
    pid = vnet_lobby_player_id();
    // The real credentials have to arrive before the server's own events are held back; afterwards
    // they would never come.
    ASSERT_TRUE(pump_until([] { return vnet_lobby_turn_credentials().valid == 1; }));
    std::string real_password = vnet_lobby_turn_credentials().password;
    hold_server_events();
    vnet_lobby_client *c = vnet_lobby_state();
    // Written directly because no create or join call sets it in this test. The ICE launch case
    // expects this address to be kept.
    snprintf(c->bind_endpoint, sizeof c->bind_endpoint, "0.0.0.0:7777");
    // A separate copy, since the first case empties the id in the client record while later
    // messages still need the real one.
    const std::string me = pid;

    // The messages are delivered in order and check runs once after the last of them. It receives
    // what the client logged during delivery.
    struct Case {
        const char *name;
        std::vector<std::string> messages;
        std::function<void(const std::string &err)> check;
    };
    // The two lobby_update cases show a rule that comes back later: a member of the wrong type
    // leaves the stored endpoint alone, while an absent one clears it.
    const std::vector<Case> cases = {
        {"welcome without player_id",
         {"{\"op\":\"welcome\"}"},
         [&](const std::string &) {
             // An absent id clears the stored one. The welcome still starts the full registration
             // round, so the server sees a second hello, list and credentials request after those
             // made when connecting.
             EXPECT_STREQ(vnet_lobby_player_id(), "");
             EXPECT_TRUE(wait_requests("hello", 2));
             EXPECT_TRUE(wait_requests("list", 2));
             EXPECT_TRUE(wait_requests("get_turn_credentials", 2));
             EXPECT_EQ(c->turn.requested, 1);
         }},
        {"welcome again",
         {"{\"op\":\"welcome\",\"player_id\":\"" + me + "\"}"},
         [&](const std::string &) { EXPECT_EQ(std::string(vnet_lobby_player_id()), me); }},
        {"turn_credentials without a password",
         {"{\"op\":\"turn_credentials\",\"ok\":true,\"stun_host\":\"127.0.0.1\",\"turn_host\":\"127.0.0.1\","
          "\"username\":\"u1\"}"},
         [&](const std::string &err) {
             // "ok" alone is not enough: without a password the credentials must stay invalid, so
             // nobody tries to use half a set.
             EXPECT_NE(err.find("vnet_lobby: turn_credentials ok but incomplete fields\n"), std::string::npos) << err;
             EXPECT_EQ(vnet_lobby_turn_credentials().valid, 0);
         }},
        {"turn_credentials whole",
         {"{\"op\":\"turn_credentials\",\"ok\":true,\"turn_host\":\"127.0.0.1\",\"username\":\"u1\",\"password\":\"" +
          std::string(k_turn_secret) + "\",\"ttl_secs\":600}"},
         [&](const std::string &err) {
             // An absent STUN host is logged as "(none)" and does not spoil the rest. Neither port
             // was in the message, so both take 3478, the standard STUN and TURN port. The line
             // names the user but not the password.
             EXPECT_NE(
                 err.find("vnet_lobby: turn_credentials ok stun=(none):3478 turn=127.0.0.1:3478 user=u1 ttl=600s\n"),
                 std::string::npos)
                 << err;
             EXPECT_EQ(vnet_lobby_turn_credentials().valid, 1);
             EXPECT_STREQ(vnet_lobby_turn_credentials().password, k_turn_secret);
         }},
        {"turn_credentials refused",
         {"{\"op\":\"turn_credentials\",\"ok\":false,\"error\":\"\"}"},
         [&](const std::string &err) {
             // An empty error text is logged as "unknown". The refusal also has to wipe the
             // password stored by the case before.
             EXPECT_NE(err.find("vnet_lobby: turn_credentials failed (unknown) "), std::string::npos) << err;
             EXPECT_EQ(vnet_lobby_turn_credentials().valid, 0);
             EXPECT_STREQ(vnet_lobby_turn_credentials().password, "");
         }},
        {"created without a seat list",
         {"{\"op\":\"created\",\"lobby_id\":\"room-9\"}"},
         [&](const std::string &) {
             // With only a room id to go on, the client enters itself as host and sole member in
             // seat 0, so the seat functions work before the first real seat list.
             EXPECT_EQ(vnet_lobby_in_lobby(), 1);
             EXPECT_EQ(vnet_lobby_is_host(), 1);
             ASSERT_EQ(vnet_lobby_member_count(), 1);
             vnet_lobby_member m;
             ASSERT_EQ(vnet_lobby_member_get(0, &m), 1);
             EXPECT_EQ(m.slot, 0);
             EXPECT_EQ(std::string(m.player_id), me);
             EXPECT_EQ(std::string(vnet_lobby_host_player_id()), me);
             // The client declares itself ready on its own after creating a room; the test makes
             // no such call.
             ASSERT_TRUE(wait_requests("set_ready", 1));
             EXPECT_EQ(py(records("request"),
                          "[json.loads(r[\"text\"])[\"ready\"] for r in d if r[\"op\"]==\"set_ready\"][0]"),
                       "True");
         }},
        {"lobby_update with an endpoint, then a number, then none",
         {"{\"op\":\"lobby_update\",\"host_endpoint\":\"10.0.0.1:7000\"}",
          "{\"op\":\"lobby_update\",\"host_endpoint\":5}"},
         [&](const std::string &) { EXPECT_STREQ(vnet_lobby_join_info().host_endpoint, "10.0.0.1:7000"); }},
        {"lobby_update without host_endpoint",
         {"{\"op\":\"lobby_update\"}"},
         [&](const std::string &) { EXPECT_STREQ(vnet_lobby_join_info().host_endpoint, ""); }},
        {"chat: 65 lines, a filtered one, a system notice",
         [&] {
             // Builds 63 lines from another player, one of the player's own with a filtered word,
             // a system notice, and an empty line that must be ignored.
             std::vector<std::string> v;
             for (int i = 1; i <= 63; ++i)
                 v.push_back("{\"op\":\"chat\",\"text\":\"line " + std::to_string(i) +
                             "\",\"from_player_id\":\"p9\",\"mid\":\"m" + std::to_string(i) + "\"}");
             v.push_back("{\"op\":\"chat\",\"text\":\"what the fuck\",\"from_player_id\":\"" + me +
                         "\",\"mid\":\"m64\"}");
             v.push_back("{\"op\":\"chat\",\"text\":\"server restarts soon\",\"mid\":\"m65\",\"system\":true}");
             v.push_back("{\"op\":\"chat\",\"text\":\"\",\"mid\":\"m66\"}"); // empty: ignored
             return v;
         }(),
         [&](const std::string &) {
             ASSERT_EQ(vnet_lobby_chat_count(), 64);
             vnet_lobby_chat_line oldest, filtered, system;
             vnet_lobby_chat_get(0, &oldest);
             vnet_lobby_chat_get(62, &filtered);
             vnet_lobby_chat_get(63, &system);
             EXPECT_STREQ(oldest.text, "line 2");
             EXPECT_EQ(oldest.sequence, 2);
             EXPECT_STREQ(filtered.text, "what the ****");
             EXPECT_EQ(filtered.is_self, 1);
             EXPECT_EQ(system.sequence, 65);
             EXPECT_EQ(system.system, 1);
             // The notice was sent with the id "m65", but a system line is stored without one.
             EXPECT_STREQ(system.mid, "");
         }},
        {"33 signals of type 105",
         [&] {
             // One more than the queue of 32 holds, so the first signal is pushed out and the
             // oldest left carries flag 2 and text "s2".
             std::vector<std::string> v;
             for (int i = 1; i <= 33; ++i)
                 v.push_back("{\"op\":\"signal\",\"type\":105,\"flag\":" + std::to_string(i) + ",\"text\":\"s" +
                             std::to_string(i) + "\",\"from_player_id\":\"stranger\"}");
             return v;
         }(),
         [&](const std::string &) {
             EXPECT_EQ(c->signal_count, 32);
             int type = 0, flag = 0;
             char text[16];
             ASSERT_EQ(vnet_lobby_poll_signal(&type, &flag, text, sizeof text), 1);
             EXPECT_EQ(type, 105);
             EXPECT_EQ(flag, 2);
             EXPECT_STREQ(text, "s2");
             // Empties the queue so that nothing is left for later cases; null outputs are allowed
             // when only the removal matters.
             while (vnet_lobby_poll_signal(nullptr, nullptr, nullptr, 0)) {
             }
         }},
        {"launch over ICE without a relay endpoint, relay_via ice",
         {"{\"op\":\"launch\",\"transport\":\"ice\",\"relay_via\":\"ice\"," + slots_json(me) + "}"},
         [&](const std::string &err) {
             // "Bee" has no ICE connection in this test, so the launch is refused. The record gets
             // a short code, while the log and the launch error name the player and seat.
             EXPECT_STREQ(vnet_lobby_join_info().last_error, "ice_not_connected");
             EXPECT_EQ(vnet_lobby_launch_pending(), 0);
             EXPECT_NE(err.find("vnet_lobby: launch refused - \"Bee\" (seat 1) is not connected over ICE\n"),
                       std::string::npos)
                 << err;
             EXPECT_STREQ(vnet_lobby_ice_launch_error(), "\"Bee\" (seat 1) is not connected over ICE");
         }},
        {"launch over ICE without relay_via",
         {"{\"op\":\"launch\",\"transport\":\"ice\",\"host_endpoint\":\"127.0.0.1:7777\",\"guest_endpoint\":\"127.0.0."
          "1:7790\"," +
          slots_json(me) + "}"},
         [&](const std::string &) {
             // The same transport without relay_via is accepted with the endpoints from the
             // message. As host, the player keeps the bind address set above and gets the guest's
             // address as its peer.
             vnet_lobby_join_record j = vnet_lobby_join_info();
             EXPECT_EQ(vnet_lobby_launch_pending(), 1);
             EXPECT_EQ(j.server_relay, 0);
             EXPECT_EQ(j.ice_named, 0);
             EXPECT_STREQ(j.bind_endpoint, "0.0.0.0:7777");
             EXPECT_STREQ(j.peer_endpoint, "127.0.0.1:7790");
             // Clears the flag so that the next case can see it set by its own launch.
             vnet_lobby_clear_launch_pending();
         }},
        {"launch through a relay endpoint on port 7000",
         {"{\"op\":\"launch\",\"transport\":\"relay\",\"relay_endpoint\":\"127.0.0.1:7000\",\"host_endpoint\":\"127.0."
          "0.1:7777\"," +
          slots_json(me) + "}"},
         [&](const std::string &) {
             // The relay address replaces both endpoints, even the host_endpoint the message
             // names, and becomes the peer. The bind address changes to port 0, since a player who
             // only dials out to the relay needs no fixed local port.
             vnet_lobby_join_record j = vnet_lobby_join_info();
             EXPECT_EQ(vnet_lobby_launch_pending(), 1);
             EXPECT_STREQ(j.host_endpoint, "127.0.0.1:7000");
             EXPECT_STREQ(j.guest_endpoint, "127.0.0.1:7000");
             EXPECT_EQ(j.server_relay, 1);
             EXPECT_STREQ(j.bind_endpoint, "0.0.0.0:0");
             EXPECT_STREQ(j.peer_endpoint, "127.0.0.1:7000");
             vnet_lobby_join_record filled;
             // While a launch is pending, this call returns 1 and copies the record to the caller.
             EXPECT_EQ(vnet_lobby_try_fill_launch(&filled), 1);
             EXPECT_STREQ(filled.peer_endpoint, "127.0.0.1:7000");
             vnet_lobby_clear_launch_pending();
         }},
        {"launch through the host with a relay endpoint",
         {"{\"op\":\"launch\",\"transport\":\"host\",\"relay_endpoint\":\"127.0.0.1:7000\"," + slots_json(me) + "}"},
         [&](const std::string &) {
             // The address is taken over as before, but the "host" transport marks it as the
             // host's relay and not the server's, so exactly one of the two flags is set.
             vnet_lobby_join_record j = vnet_lobby_join_info();
             EXPECT_STREQ(j.host_endpoint, "127.0.0.1:7000");
             EXPECT_EQ(j.host_relay, 1);
             EXPECT_EQ(j.server_relay, 0);
             EXPECT_EQ(vnet_lobby_match_caps().force_input_relay, 0);
             EXPECT_EQ(vnet_lobby_launch_pending(), 1);
             vnet_lobby_clear_launch_pending();
         }},
        {"launch with a malformed relay endpoint",
         {"{\"op\":\"launch\",\"transport\":\"relay\",\"relay_endpoint\":\"127.0.0.1:70x0\",\"host_endpoint\":7}"},
         [&](const std::string &) {
             EXPECT_STREQ(vnet_lobby_join_info().host_endpoint, "127.0.0.1:7000"); // a number keeps it
             // "70x0" is not a port, so the relay is not used although the transport asks for it.
             EXPECT_EQ(vnet_lobby_join_info().server_relay, 0);
         }},
        {"error cooldown while queued",
         {"{\"op\":\"automatch_queued\",\"ticket_id\":\"t1\"}",
          "{\"op\":\"error\",\"code\":\"cooldown\",\"retry_secs\":30}"},
         [&](const std::string &) {
             // The error ends the queued state with state 4, and the readable text is built from
             // retry_secs, here 30. The plain code goes to last_error as well.
             EXPECT_EQ(vnet_lobby_automatch_state(), 4);
             EXPECT_STREQ(vnet_lobby_automatch_error(), "30 Second Cooldown For Declining");
             EXPECT_STREQ(vnet_lobby_join_info().last_error, "cooldown");
         }},
        {"kicked",
         {"{\"op\":\"kicked\"}"},
         [&](const std::string &) {
             EXPECT_EQ(vnet_lobby_in_lobby(), 0);
             EXPECT_EQ(vnet_lobby_is_host(), 0);
             EXPECT_EQ(vnet_lobby_member_count(), 0);
             EXPECT_EQ(vnet_lobby_join_info().valid, 0);
             // Round trip times belong to seats, so they must not outlive the room; -1 stands for
             // no measurement.
             for (int r : c->member_rtt)
                 EXPECT_EQ(r, -1);
         }},
    };
    // Ends the capture begun before connecting; each case below takes its own.
    std::string early = testing::internal::GetCapturedStderr();
    EXPECT_EQ(early.find(real_password), std::string::npos);
    for (const Case &k : cases) {
        // Puts a value in one entry just before the event, otherwise the check for -1 could pass
        // without any reset having happened.
        if (std::string(k.name) == "kicked")
            c->member_rtt[1] = 50;
        testing::internal::CaptureStderr();
        bool delivered = deliver(k.messages);
        std::string err = testing::internal::GetCapturedStderr();
        // Asserted only after the capture has ended, so that a failure does not leave stderr
        // redirected.
        ASSERT_TRUE(delivered) << k.name;
        SCOPED_TRACE(k.name);
        // An ASSERT inside a check leaves only that lambda, so the following cases still run. The
        // trace above adds the case name to failures reported from within it.
        k.check(err);
        EXPECT_EQ(err.find(k_turn_secret), std::string::npos);
    }
    EXPECT_EQ(vnet_lobby_connected(), 1);
    EXPECT_EQ(records("violation"), "[]");
}

// Feeds messages straight into the handler without any connection, so the outcome does not depend
// on timing. After each message all counts must lie within their arrays, whatever was sent.
TEST(LobbyEventsInput, HostileMessagesKeepEveryBound)
{
    vnet_lobby_disconnect();
    vnet_lobby_set_game_identity("", "");
    lobby_set_probe_filter([](const char *, int) { return 0; });
    vnet_lobby_client *c = vnet_lobby_state();
    // There is no welcome here, so the player's id is written by hand.
    snprintf(c->player_id, sizeof c->player_id, "p1");
    // Forty seats with thirty packages each exceed both the member and the package bound in one
    // message. The spectator entry has a slot but no player id.
    std::string many_slots = "{\"op\":\"joined\",\"lobby_id\":\"r\",\"slots\":[";
    for (int i = 0; i < 40; ++i)
        many_slots += std::string(i ? "," : "") + "{\"slot\":" + std::to_string(i) + ",\"player_id\":\"x" +
                      std::to_string(i) + "\",\"mod_offer\":{\"pkgs\":[" +
                      [&] {
                          std::string p;
                          for (int k = 0; k < 30; ++k)
                              p += std::string(k ? "," : "") + "{\"id\":\"a" + std::to_string(k) + "\",\"ver\":\"1\"}";
                          return p;
                      }() +
                      "]}}";
    many_slots += "],\"spectators\":[{\"slot\":64}]}";
    const std::string long_text(5000, 'y');
    // Three kinds are mixed: lists longer than their arrays, members of the wrong type or out of
    // range, and text that is not JSON. They run in sequence on the same record, so each meets
    // what the ones before it left behind.
    const std::vector<std::string> messages = {
        many_slots,
        "{\"op\":\"joined\",\"lobby_id\":7,\"slots\":\"no\",\"session_id\":\"x\",\"local_slot\":[1]}",
        "{\"op\":\"launch\",\"relay_endpoint\":\"::::\",\"transport\":{\"a\":1},\"host_endpoint\":\"" + long_text +
            "\"}",
        "{\"op\":\"launch\",\"relay_endpoint\":\"1.2.3.4:99999999999\",\"transport\":\"relay\"}",
        "{\"op\":\"need_mods\",\"mods\":[" +
            [&] {
                // Forty entries with 900-byte texts test the number of rows and the length of a
                // field together.
                std::string p;
                for (int k = 0; k < 40; ++k)
                    p += std::string(k ? "," : "") + "{\"id\":\"m" + std::to_string(k) + "\",\"ver\":\"1\",\"n\":\"" +
                         long_text.substr(0, 900) + "\"}";
                return p;
            }() +
            "]}",
        "{\"op\":\"signal\",\"type\":\"1\",\"text\":{\"x\":1}}",
        "{\"op\":\"signal\",\"type\":121,\"flag\":999,\"text\":\"" + long_text + "\",\"from_player_id\":\"x3\"}",
        "{\"op\":\"signal\",\"type\":110,\"text\":\"@@@\",\"from_player_id\":\"x1\"}",
        "{\"op\":\"signal\",\"type\":101,\"text\":\"99999999999999999999999\"}",
        "{\"op\":\"signal\",\"type\":102,\"text\":\"-5\",\"from_player_id\":\"x1\"}",
        "{\"op\":\"probe_signal\",\"type\":1,\"flag\":300,\"lobby_id\":\"r\",\"from_player_id\":\"x1\"}",
        "{\"op\":\"automatch_found\",\"accept_secs\":-50,\"opponent\":[]}",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one text split over two lines
        "{\"op\":\"automatch_rulesets_ok\",\"probe\":{\"endpoint\":\"8.8.8.8:53\",\"magic\":-1},\"rulesets\":[{},{"
        "\"id\":\"x\"}]}",
        "{\"op\":\"automatch_status\",\"titles\":[]}",
        "{\"op\":\"error\",\"code\":\"" + long_text + "\",\"retry_secs\":\"x\"}",
        "{\"op\":\"seat_swap_ask\",\"from_slot\":2147483648}",
        "{\"op\":\"lobby_list\",\"lobbies\":[" +
            [&] {
                std::string p;
                for (int k = 0; k < 50; ++k)
                    p += std::string(k ? "," : "") + "{\"lobby_id\":\"r" + std::to_string(k) +
                         "\",\"game_version\":\"dev\"}";
                return p;
            }() +
            "]}",
        "{\"op\":",
        "not json at all",
    };
    // Fuzz seeds: each message, and all of them as one sequence of lines.
    if (const char *dir = getenv("REZ_LOBBY_SEED_DIR")) {
        // Runs only when the environment variable names a directory, which must already exist
        // because ofstream does not create one. No message contains a line break, so one message
        // per line keeps the sequence file unambiguous.
        std::string all;
        for (size_t i = 0; i < messages.size(); ++i) {
            std::ofstream(std::string(dir) + "/hostile_" + std::to_string(i), std::ios::binary) << messages[i];
            all += messages[i] + "\n";
        }
        std::ofstream(std::string(dir) + "/hostile_sequence", std::ios::binary) << all;
    }
    for (const std::string &m : messages) {
        handle_server_json(m.c_str(), m.size());
        // The address singles out the first message. Only there must the count be exactly the
        // maximum, which shows that an overlong list is cut and not rejected as a whole.
        if (&m == &messages[0]) {
            EXPECT_EQ(c->member_count, VNET_LOBBY_MAX_MEMBERS);
        }
        EXPECT_LE(c->member_count, VNET_LOBBY_MAX_MEMBERS) << m.substr(0, 60);
        EXPECT_LE(c->room_count, VNET_LOBBY_MAX_ROOMS);
        EXPECT_LE(c->need_mods_count, VNET_LOBBY_MAX_PKGS);
        EXPECT_LE(c->signal_count, 32);
        // strnlen returns the full size when it finds no terminator, so a smaller result proves
        // that the 5,000-letter endpoint was stored as a terminated string.
        EXPECT_LT(strnlen(c->join.host_endpoint, sizeof c->join.host_endpoint), sizeof c->join.host_endpoint);
        for (int i = 0; i < VNET_LOBBY_MAX_MEMBERS; ++i)
            EXPECT_LE(c->offered_count[i], VNET_LOBBY_MAX_PKGS);
        EXPECT_GE(vnet_lobby_automatch_state(), 0);
        EXPECT_LE(vnet_lobby_automatch_state(), 4);
    }
    // Of the forty packages sixteen were kept, and of the fifty rooms as many as fit. The
    // malformed messages that came after must not have disturbed either list.
    EXPECT_EQ(c->need_mods_count, 16);
    EXPECT_EQ(c->room_count, VNET_LOBBY_MAX_ROOMS);
    // The probe to a foreign address never left (the filter refused it).
    EXPECT_EQ(lobby_automatch_state()->probe_sent_ms, 0u);
    // Floods: chat, signals and probe signals hold their rings.
    for (int i = 0; i < 5000; ++i) {
        // Each round sends one message of each kind, so the three stores fill side by side.
        std::string chat = "{\"op\":\"server_chat\",\"text\":\"flood " + std::to_string(i) + "\"}";
        handle_server_json(chat.c_str(), chat.size());
        std::string sig = "{\"op\":\"signal\",\"type\":7,\"text\":\"" + std::to_string(i) + "\"}";
        handle_server_json(sig.c_str(), sig.size());
        // Every message names a new sender, so 5,000 different ids pass through and storage kept
        // per sender could not grow with them.
        std::string probe = "{\"op\":\"probe_signal\",\"type\":1,\"flag\":5,\"lobby_id\":\"r\",\"from_player_id\":\"q" +
                            std::to_string(i) + "\",\"text\":\"c\"}";
        handle_server_json(probe.c_str(), probe.size());
    }
    // The last 64 of 5,000 remain, "flood 4936" to "flood 4999", so index 63 is the newest. This
    // shows that old lines make way, not that new ones are turned away.
    EXPECT_EQ(vnet_lobby_server_chat_count(), 64);
    EXPECT_EQ(c->signal_count, 32);
    vnet_lobby_chat_line newest;
    ASSERT_EQ(vnet_lobby_server_chat_get(63, &newest), 1);
    EXPECT_STREQ(newest.text, "flood 4999");
    // Filter and client state are shared by the process, so both are reset for the tests that
    // follow.
    lobby_set_probe_filter(nullptr);
    vnet_lobby_disconnect();
}
