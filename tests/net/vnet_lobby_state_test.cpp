// Lobby client without a server: URL splitting, configuration clamps, the environment lookups,
// the JSON helpers, the room-state readers (seat lists, match settings, package arrays, room
// and user lists) and the planned-files count. Each case table is also written as fuzz seeds
// when REZ_LOBBY_SEED_DIR names a folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "net/lobby/vnet_lobby_internal.h"

namespace {

// Does nothing unless the variable names a folder. The folder must already exist, because the
// stream does not create it and a failed open is not reported. The name becomes the file name, so
// two cases with the same name would overwrite each other.
void seed(const std::string &name, const std::string &message)
{
    const char *dir = getenv("REZ_LOBBY_SEED_DIR");
    if (!dir || !dir[0])
        return;
    std::ofstream(std::string(dir) + "/" + name, std::ios::binary) << message;
    // The same message as a server text frame (16-bit length when it needs one).
    std::string frame = "\x81";
    // 0x81 is a final text frame, and server frames carry no mask. Up to 125 bytes the length fits
    // in one byte; above that 126 announces two bytes, high byte first. A message of 300 bytes
    // gets 7E 01 2C. This form reaches 65,535 bytes, so seeds have to stay within it.
    if (message.size() <= 125) {
        frame += (char)message.size();
    } else {
        frame += (char)126;
        frame += (char)(message.size() >> 8);
        frame += (char)(message.size() & 0xFF);
    }
    std::ofstream(std::string(dir) + "/" + name + ".frame", std::ios::binary) << frame << message;
}

// The client state is shared by the whole process, so what one test leaves behind would reach the
// next. SetUp puts it back to a known start, and handle() feeds messages straight to the parser
// without a socket.
struct LobbyStateFixture : testing::Test {
    void SetUp() override
    {
        // The environment overrides the configured URL and version, so variables set on the
        // developer's machine would change the results if they stayed.
        unsetenv("VNET_LOBBY_URL");
        unsetenv("VNET_LOBBY_GAME_VERSION");
        unsetenv("NES_NET_LOBBY_URL");
        unsetenv("NES_NET_GAME_VERSION");
        vnet_lobby_config cfg{};
        cfg.env_prefix = "";
        vnet_lobby_configure(&cfg);
        vnet_lobby_disconnect();
        // Disconnecting keeps the game identity, so it has to be emptied by its own call. A name
        // left from an earlier test would filter the room lists of the next one.
        vnet_lobby_set_game_identity("", "");
        vnet_lobby_set_caps_codec(nullptr);
    }
    void handle(const std::string &name, const std::string &message)
    {
        // Written before the message is handled, so the seed is on disk even when handling it
        // crashes.
        seed(name, message);
        handle_server_json(message.c_str(), message.size());
    }
};

} // namespace

TEST(LobbyUrl, SplitsHostPortAndPath)
{
    struct Case {
        const char *url;
        int result;
        const char *host;
        int port;
        const char *path;
    };
    const Case cases[] = {
        {"wss://lobby.example:443/x", -1, "", 0, ""},
        {"ws://lobby.example:9000/lobby", 0, "lobby.example", 9000, "/lobby"},
        {"ws://lobby.example", 0, "lobby.example", 8765, "/"},
        {"lobby.example:9000/lobby", 0, "lobby.example", 9000, "/lobby"},
        {"ws://[::1]:9000/x", 0, "[::1]:9000", 8765, "/x"},
        {"ws://127.0.0.1:80x1/p/q", 0, "127.0.0.1", 80, "/p/q"},
    };
    for (const Case &c : cases) {
        char host[128] = "", path[128] = "";
        int port = 0;
        ASSERT_EQ(lobby_parse_url(c.url, host, sizeof host, &port, path, sizeof path), c.result) << c.url;
        // After a refusal the outputs are not compared; the host, port and path in such a row are
        // placeholders.
        if (c.result != 0)
            continue;
        EXPECT_STREQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_STREQ(path, c.path) << c.url;
    }
    // A refused scheme fails the connect at once, and no URL is recorded.
    EXPECT_EQ(vnet_lobby_connect("wss://127.0.0.1:1/"), -1);
    EXPECT_EQ(vnet_lobby_connected(), 0);
    EXPECT_STREQ(vnet_lobby_url(), "");
}

TEST_F(LobbyStateFixture, ConfigureClampsAndIdentity)
{
    struct Case {
        int seats, automatch, want_seats, want_automatch;
    };
    // Seats of zero or less take the default 4, other values are held between 2 and 8: 1 gives 2
    // and 12 gives 8. Automatch slots of zero or less become 2, while 3 and 5 pass unchanged.
    const Case cases[] = {{1, 0, 2, 2}, {0, 3, 4, 3}, {12, 2, 8, 2}, {-5, -1, 4, 2}, {6, 5, 6, 5}};
    for (const Case &c : cases) {
        vnet_lobby_config cfg{};
        cfg.seat_limit = c.seats;
        cfg.automatch_slots = c.automatch;
        vnet_lobby_configure(&cfg);
        EXPECT_EQ(vnet_lobby_prefs_state()->seat_limit, c.want_seats) << c.seats;
        EXPECT_EQ(vnet_lobby_prefs_state()->automatch_slots, c.want_automatch) << c.automatch;
        // The zeroed configuration has a null platform, which is stored as "unknown".
        EXPECT_STREQ(vnet_lobby_prefs_state()->platform, "unknown");
    }
    vnet_lobby_config cfg{"Zorvan 4", "1.2", "linux", 4, 2, "NES_NET_"};
    vnet_lobby_configure(&cfg);
    EXPECT_STREQ(vnet_lobby_game_version(), "1.2");
    EXPECT_EQ(vnet_lobby_version_filter_strict(), 1);
    // A null game name keeps the one configured before, so "Zorvan 4" survives this call. The "+"
    // suffix in the version turns the strict version filter off.
    vnet_lobby_config only_version{nullptr, "1.3+local", nullptr, 4, 2, nullptr};
    vnet_lobby_configure(&only_version);
    EXPECT_STREQ(vnet_lobby_state()->game_name, "Zorvan 4");
    EXPECT_EQ(vnet_lobby_version_filter_strict(), 0);
    // Here a null version is not "keep the old one": it falls back to "dev".
    vnet_lobby_set_game_identity("Zorvan 4", nullptr);
    EXPECT_STREQ(vnet_lobby_game_version(), "dev");

    // disc_fp: exactly 64 hexadecimal digits, stored in lower case.
    const std::string hex64 = "0123456789ABCDEFabcdef0123456789abcdef0123456789abcdef0123456789";
    struct Fp {
        std::string in, out;
    };
    // The rows after the first have 63 digits, 65 digits, 64 characters with a "g" in front, and
    // none. Since the first row stores a valid value, they also show that a bad value empties the
    // field and does not leave the old one.
    const Fp fps[] = {{hex64, "0123456789abcdefabcdef0123456789abcdef0123456789abcdef0123456789"},
                      {hex64.substr(1), ""},
                      {hex64 + "a", ""},
                      {"g" + hex64.substr(1), ""},
                      {"", ""}};
    for (const Fp &f : fps) {
        vnet_lobby_set_disc_fp(f.in.c_str());
        EXPECT_EQ(std::string(vnet_lobby_disc_fp()), f.out) << f.in;
    }

    // Disconnect keeps the identity and empties everything else.
    vnet_lobby_set_display_name("Ann");
    // Set by hand, so that the disconnect has something to clear.
    vnet_lobby_state()->room_count = 3;
    vnet_lobby_state()->member_rtt[4] = 20;
    vnet_lobby_disconnect();
    EXPECT_STREQ(vnet_lobby_display_name(), "Ann");
    EXPECT_STREQ(vnet_lobby_state()->game_name, "Zorvan 4");
    EXPECT_STREQ(vnet_lobby_game_version(), "dev");
    EXPECT_EQ(vnet_lobby_list_count(), 0);
    // The empty value of an entry is -1, not 0, because 0 would read as a measured round trip.
    for (int r : vnet_lobby_state()->member_rtt)
        EXPECT_EQ(r, -1);
}

TEST_F(LobbyStateFixture, EnvironmentLookupsAndTheDisagreementLine)
{
    vnet_lobby_config cfg{nullptr, nullptr, nullptr, 4, 2, "NES_NET_"};
    vnet_lobby_configure(&cfg);
    // The disagreement line is logged once per process, so the flag is reset in case an earlier
    // test already used it up.
    vnet_lobby_prefs_state()->disagree_logged = 0;
    setenv("NES_NET_LOBBY_URL", "ws://127.0.0.1:9/prefixed", 1);
    EXPECT_STREQ(vnet_lobby_default_url(), "ws://127.0.0.1:9/prefixed");
    // Now both names are set to different values, and the VNET_ name wins over the prefixed one,
    // for the URL and for the version.
    setenv("VNET_LOBBY_URL", "ws://127.0.0.1:9/fixed", 1);
    setenv("NES_NET_GAME_VERSION", "9.9", 1);
    setenv("VNET_LOBBY_GAME_VERSION", "9.8", 1);
    testing::internal::CaptureStderr();
    EXPECT_STREQ(vnet_lobby_default_url(), "ws://127.0.0.1:9/fixed");
    // A version forced through the environment turns the strict filter off.
    EXPECT_EQ(vnet_lobby_version_filter_strict(), 0);
    vnet_lobby_set_game_identity("Zorvan 4", "1.0");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(vnet_lobby_game_version(), "9.8");
    // The URL pair and the version pair both disagree, yet one line is expected for the two
    // together.
    size_t first = err.find("disagree; using");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(err.find("disagree; using", first + 1), std::string::npos) << err;
    EXPECT_NE(err.find("game_version FORCED to \"9.8\" by VNET_LOBBY_GAME_VERSION / NES_NET_GAME_VERSION (this build "
                       "is really \"1.0\")"),
              std::string::npos)
        << err;
    unsetenv("VNET_LOBBY_URL");
    unsetenv("NES_NET_LOBBY_URL");
    unsetenv("VNET_LOBBY_GAME_VERSION");
    unsetenv("NES_NET_GAME_VERSION");
    EXPECT_STREQ(vnet_lobby_default_url(), ""); // test builds carry no built-in host
}

TEST(LobbyJson, HelpersHonourStringsLevelsAndEscapes)
{
    // The key x appears three times: as text inside the name string, where it reads 9, inside the
    // nested object with 5, and at the top level with 7. A search that ignored strings or nesting
    // would return 9 or 5.
    const char *obj =
        "{\"name\":\"a}\\\"b{\\\"x\\\":9\",\"inner\":{\"x\":5,\"flag\":true},\"x\":7,"
        "\"t\": true,\"q\":\"true\",\"big\":99999999999,\"neg\":-12,\"u\":\"\\u00e9\\ud83d\\ude00\\ud800x\","
        "\"e\":\"l1\\nl2\\tq\\\"\\\\\\/\"}";
    EXPECT_EQ(vnet_lobby_json_get_int(obj, "x", -1), 7); // the nested and quoted x are not it
    // 99999999999 does not fit an int and is held at the largest one.
    EXPECT_EQ(vnet_lobby_json_get_int(obj, "big", 0), 2147483647);
    EXPECT_EQ(vnet_lobby_json_get_int(obj, "neg", 0), -12);
    EXPECT_EQ(vnet_lobby_json_get_int(obj, "name", 3), 0); // present, not a number
    EXPECT_EQ(vnet_lobby_json_get_int(obj, "missing", 3), 3);
    EXPECT_EQ(vnet_lobby_json_get_bool(obj, "t", 0), 1);
    EXPECT_EQ(vnet_lobby_json_get_bool(obj, "q", 0), 0);    // quoted true is no boolean
    EXPECT_EQ(vnet_lobby_json_get_bool(obj, "flag", 0), 0); // only inside "inner"
    char out[64];
    EXPECT_STREQ(vnet_lobby_json_get_str(obj, "name", out, sizeof out), "a}\"b{\"x\":9");
    EXPECT_STREQ(vnet_lobby_json_get_str(obj, "u", out, sizeof out), "\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBDx");
    EXPECT_STREQ(vnet_lobby_json_get_str(obj, "e", out, sizeof out), "l1\nl2\tq\"\\/");
    // A number is not accepted as a string: the result is null, and the buffer is emptied, so the
    // text of the previous call does not remain in it.
    EXPECT_EQ(vnet_lobby_json_get_str(obj, "x", out, sizeof out), nullptr);
    EXPECT_STREQ(out, "");
    // Three bytes are usable beside the terminator. The first character takes two, and the next
    // needs four, so the text ends there.
    char small[4];
    EXPECT_STREQ(vnet_lobby_json_get_str(obj, "u", small, sizeof small), "\xC3\xA9"); // never half a character
    EXPECT_EQ(vnet_lobby_json_get_int(",\"k\":4", "k", 0), 4);                        // codec keys text without braces
    EXPECT_EQ(vnet_lobby_json_get_int(nullptr, "k", 8), 8);

    struct Esc {
        const char *in;
        size_t cap;
        const char *out;
    };
    // The control byte 0x01 is dropped, while newline, return and tab get their short escapes. In
    // the second row three bytes are usable: "ab" takes two and the escaped quote needs two more,
    // so it is left out whole.
    const Esc cases[] = {
        {"a\"b\\c\nd\re\tf\x01g", 64,
         "a\\\"b\\\\c\\nd\\re\\tf"
         "g"},
        {"ab\"", 4, "ab"},                   // the pair is not split
        {"\xC3\xA9\xC3\xA9", 4, "\xC3\xA9"}, // nor a character
        {"x\xFFy", 16, "x\xEF\xBF\xBDy"},    // malformed UTF-8 becomes U+FFFD
    };
    for (const Esc &e : cases) {
        char buf[64];
        size_t n = vnet_lobby_json_escape(e.in, buf, e.cap);
        EXPECT_STREQ(buf, e.out) << e.in;
        EXPECT_EQ(n, strlen(e.out));
    }
    // Without a buffer nothing is written and the length is 0, whatever capacity is given.
    EXPECT_EQ(vnet_lobby_json_escape("x", nullptr, 4), 0u);
}

TEST_F(LobbyStateFixture, SeatListsAndOffers)
{
    vnet_lobby_client *c = vnet_lobby_state();
    // Stands in for the id a welcome would assign; the seat rows are matched against it to find
    // the local player.
    snprintf(c->player_id, sizeof c->player_id, "p0002");
    // The display name holds "}{" and an escaped quote, so a row scan that counts braces without
    // honouring strings would split the rows wrongly. The extra text goes in raw and must start
    // with its own comma.
    auto seat = [](int slot, const char *id, const char *extra = "") {
        return "{\"slot\":" + std::to_string(slot) + ",\"player_id\":\"" + id + "\",\"display_name\":\"n}{" + id +
               "\\\"\",\"ready\":true" + extra + "}";
    };
    std::string five = "{\"op\":\"lobby_update\",\"slots\":[";
    for (int i = 0; i < 5; ++i)
        five += (i ? "," : "") + seat(i, i == 2 ? "p0002" : "px");
    five += "],\"spectators\":[]}";
    handle("seats_five", five);
    EXPECT_EQ(vnet_lobby_member_count(), 5);
    EXPECT_EQ(c->join.local_slot, 2);
    EXPECT_EQ(vnet_lobby_local_ready(), 1);
    vnet_lobby_member m;
    ASSERT_EQ(vnet_lobby_member_get(1, &m), 1);
    EXPECT_STREQ(m.display_name, "n}{px\"");
    // A new list replaces the old one, so index 2, filled a moment ago, is now past the end.
    handle("seats_two", "{\"op\":\"lobby_update\",\"slots\":[" + seat(0, "pa") + "," + seat(1, "pb") + "]}");
    EXPECT_EQ(vnet_lobby_member_count(), 2);
    EXPECT_EQ(vnet_lobby_member_get(2, &m), 0);

    // Twelve seats and two spectators: only the twelve are held.
    std::string full = "{\"op\":\"lobby_update\",\"spectator_slot_base\":100,\"slots\":[";
    // The local player appears solely among the spectators here. The twelve seats use up the
    // member table, so that row is not stored and the player does not count as spectating.
    for (int i = 0; i < 12; ++i)
        full += (i ? "," : "") + seat(i, "ps");
    full += "],\"spectators\":[" + seat(100, "p0002") + "," + seat(101, "pt") + "]}";
    handle("seats_twelve", full);
    EXPECT_EQ(vnet_lobby_member_count(), 12);
    EXPECT_EQ(vnet_lobby_local_is_spectator(), 0);
    EXPECT_EQ(vnet_lobby_spectator_slot_base(), 100);
    // Valid spectator slots follow the base from the message: 103 is 100 + 3, while 64 lies
    // between the seats and the base.
    EXPECT_EQ(vnet_lobby_seat_valid(103), 1);
    EXPECT_EQ(vnet_lobby_seat_valid(64), 0);

    // A row without "slot" takes its index; a spectator row marks this player as spectating.
    handle("seats_spectator",
           "{\"op\":\"lobby_update\",\"slots\":[{\"player_id\":\"pa\"}],\"spectators\":[" + seat(100, "p0002") + "]}");
    ASSERT_EQ(vnet_lobby_member_get(0, &m), 1);
    EXPECT_EQ(m.slot, 0);
    EXPECT_EQ(vnet_lobby_local_is_spectator(), 1);
    // Spectators are stored straight after the seats, so with one seat the first of them is at
    // index 1.
    EXPECT_EQ(c->members[1].spectator, 1);

    // A 5,000-byte row: kept with its first 4,607 bytes, no offered mods, one log line.
    std::string offer = ",\"mod_offer\":{\"pkgs\":[{\"id\":\"m\",\"ver\":\"1\",\"n\":\"\",\"f\":\"\"}]}";
    // The padding goes behind the offer, so the cut falls inside the padding. The id and even the
    // offer lie in the part that is kept, and the offer is still discarded because the row is
    // incomplete.
    std::string pad = ",\"pad\":\"" + std::string(5000, 'z') + "\"";
    testing::internal::CaptureStderr();
    handle("seats_big_row", "{\"op\":\"lobby_update\",\"slots\":[" + seat(0, "pa", (offer + pad).c_str()) + "," +
                                seat(1, "pb", offer.c_str()) + "]}");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vnet_lobby: slot 0 row did not fit; treating its mod set as unknown"), std::string::npos);
    EXPECT_EQ(vnet_lobby_member_count(), 2);
    EXPECT_STREQ(c->members[0].player_id, "pa");
    EXPECT_EQ(c->offered_count[0], 0);
    // The neighbour carries the same offer in a row that fits, which shows that the long row
    // affects just its own seat.
    EXPECT_EQ(c->offered_count[1], 1);
}

TEST_F(LobbyStateFixture, MatchCapsAndPackageArrays)
{
    struct Case {
        const char *caps;
        int delay, prediction, relay_host, relay_ice, rollback;
    };
    // A missing delay gives 6; a present one is held between 2 and 20. A quoted "9" reads as 0 and
    // so ends at 2, and the nested 15 is not seen. Prediction is 0 when missing or negative,
    // otherwise held between 2 and 16. Rollback is on unless switched off. The relay words must
    // match in full, so "hostile" is not "host".
    const Case cases[] = {
        {"{\"input_delay\":0}", 2, 0, 0, 0, 1},
        {"{\"input_delay\":25,\"input_prediction\":1}", 20, 2, 0, 0, 1},
        {"{\"input_prediction\":40,\"rollback\":false}", 6, 16, 0, 0, 0},
        {"{\"input_prediction\":-3,\"relay\":\"host\",\"relay_via\":\"ice\"}", 6, 0, 1, 1, 1},
        {"{\"relay\":\"hostile\",\"relay_via\":\"iced\"}", 6, 0, 0, 0, 1},
        {"{\"input_delay\":\"9\",\"nested\":{\"input_delay\":15}}", 2, 0, 0, 0, 1},
    };
    int i = 0;
    for (const Case &c : cases) {
        handle("caps_" + std::to_string(i++), std::string("{\"op\":\"lobby_update\",\"match_caps\":") + c.caps + "}");
        vnet_match_caps caps = vnet_lobby_match_caps();
        EXPECT_EQ(caps.valid, 1) << c.caps;
        EXPECT_EQ(caps.input_delay, c.delay) << c.caps;
        EXPECT_EQ(caps.input_prediction, c.prediction) << c.caps;
        EXPECT_EQ(caps.relay_host, c.relay_host) << c.caps;
        EXPECT_EQ(caps.relay_via_ice, c.relay_ice) << c.caps;
        EXPECT_EQ(caps.rollback, c.rollback) << c.caps;
    }
    // An unbalanced object leaves the settings as they were.
    handle("caps_unbalanced", "{\"op\":\"lobby_update\",\"match_caps\":{\"input_delay\":9");
    // The 2 comes from the last row of the table; the 9 in the unbalanced object was not taken.
    EXPECT_EQ(vnet_lobby_match_caps().input_delay, 2);

    // Sixteen entries, the most the parser fills; the case with seventeen packages checks that it
    // stops there.
    vnet_mod_pkg rows[16];
    struct Pkgs {
        std::string text;
        int kept;
    };
    std::string row = "{\"id\":\"a\",\"ver\":\"1\",\"n\":\"A\",\"f\":\"x,y\"}";
    std::string seventeen = "{\"pkgs\":[";
    for (int k = 0; k < 17; ++k)
        seventeen += (k ? "," : "") + row;
    seventeen += "]}";
    // Two kinds of bad input differ here. A row without a version is passed over and reading goes
    // on, but a stray letter between rows ends the array, so the good row behind it is lost.
    // Something other than a bracket after the key gives no rows.
    const Pkgs pkgs[] = {
        {"{\"pkgs\" : \n [ " + row + " ,\r\n\t" + row + "\n ] }", 2},
        {"{\"pkgs\":[" + row + ", x " + row + "]}", 1},              // a stray letter ends it
        {"{\"pkgs\":[{\"id\":\"a\",\"ver\":\"\"}," + row + "]}", 1}, // empty version skipped
        {"{\"pkgs\":[{\"id\":\"a\",\"ver\":\"1\",\"n\":\"" + std::string(1100, 'n') + "\"}," + row + "]}", 1},
        {seventeen, 16},
        {"{\"pkgs\":x[" + row + "]}", 0},
        {"{\"pkgs\":[{\"id\":\"a\\\"}{\",\"ver\":\"1\"}]}", 1},
    };
    for (const Pkgs &p : pkgs)
        EXPECT_EQ(parse_mod_pkg_array(lj_text(p.text.c_str()), "pkgs", rows), p.kept) << p.text;
    // Reads what the last table row left in the array, so that row has to stay last. Its id
    // contains a quote and both braces.
    EXPECT_STREQ(rows[0].id, "a\"}{");

    // Planned files a member lacks.
    vnet_lobby_client *c = vnet_lobby_state();
    handle("caps_plan",
           "{\"op\":\"lobby_update\",\"match_caps\":{\"mod_plan\":[{\"id\":\"pk\",\"ver\":\"1\",\"n\":\"\",\"f\":\"hd,,"
           "snd\"},"
           "{\"id\":\"other\",\"ver\":\"1\",\"n\":\"\",\"f\":\"snd\"}]},\"slots\":[{\"slot\":0,\"player_id\":\"pa\","
           "\"mod_offer\":{\"pkgs\":[{\"id\":\"pk\",\"ver\":\"1\",\"n\":\"\",\"f\":\"\",\"nf\":\"snd,music\"},"
           "{\"id\":\"other\",\"ver\":\"1\",\"n\":\"\",\"f\":\"\"}]}}]}");
    char out[128];
    // The plan wants hd and snd of pk, and the member's "nf" list names snd and music. Just snd is
    // in both. The empty name between the commas is skipped, music is not planned, and "other"
    // counts nothing because its offer has no "nf".
    EXPECT_EQ(member_files_missing_count(0, out, sizeof out), 1);
    EXPECT_STREQ(out, "pk/snd");
    // Member indexes run from 0 to 11, so 12 is refused with 0.
    EXPECT_EQ(member_files_missing_count(12, out, sizeof out), 0);
    EXPECT_EQ(c->caps.mod_plan_count, 2);
}

TEST_F(LobbyStateFixture, RoomAndUserListsWithFilters)
{
    vnet_lobby_set_game_identity("Zorvan 4", "1.2");
    const std::string list =
        "{\"op\":\"lobby_list\",\"players\":[{\"display_name\":\"Ann\",\"game_name\":\"Zorvan 4\",\"hosting\":true},"
        "{\"display_name\":\"Bob\",\"game_name\":\"Other\"},{\"display_name\":\"\"},{\"display_name\":\"Cy\"}],"
        "\"lobbies\":[{\"lobby_id\":\"r1\",\"name\":\"one\",\"game_name\":\"Zorvan "
        "4\",\"game_version\":\"1.2\",\"player_count\":1,\"host_rtt_ms\":30},"
        "{\"lobby_id\":\"r2\",\"name\":\"two\",\"game_name\":\"Zorvan 4\",\"game_version\":\"1.3\"},"
        "{\"lobby_id\":\"r3\",\"name\":\"three\",\"game_name\":\"Other\",\"game_version\":\"1.2\"},"
        "{\"lobby_id\":\"r4\",\"name\":\"four\",\"game_name\":\"\",\"game_version\":\"1.2\"}]}";
    // With the plain version "1.2" r2 falls out by version, r3 by game, and r4 because its game
    // name is empty. Users are treated differently: Cy has no game name and is counted, while the
    // entry with an empty display name is not.
    handle("list_strict", list);
    EXPECT_EQ(vnet_lobby_online_count(), 2); // Ann and Cy (no game name)
    ASSERT_EQ(vnet_lobby_list_count(), 1);
    vnet_lobby_room r;
    ASSERT_EQ(vnet_lobby_list_get(0, &r), 1);
    EXPECT_STREQ(r.lobby_id, "r1");
    // The row gives no seat count, and 2 is filled in.
    EXPECT_EQ(r.max_slots, 2);
    EXPECT_EQ(g_lobby_host_rtt[0], 30);
    // The "+" suffix lifts the version filter but not the game filter: r2 comes back, r3 and r4
    // stay out.
    vnet_lobby_set_game_identity("Zorvan 4", "1.2+local");
    handle("list_plus", list);
    EXPECT_EQ(vnet_lobby_list_count(), 2);
    // The same relaxed result by another way: the version now comes from the environment, and the
    // stored one is emptied so that it cannot decide.
    setenv("VNET_LOBBY_GAME_VERSION", "1.2", 1);
    vnet_lobby_state()->game_version[0] = '\0';
    handle("list_override", list);
    EXPECT_EQ(vnet_lobby_list_count(), 2);
    unsetenv("VNET_LOBBY_GAME_VERSION");
    // Players but no lobbies: users listed, no rooms.
    handle("list_players_only", "{\"op\":\"lobby_list\",\"players\":[{\"display_name\":\"Ann\"}]}");
    EXPECT_EQ(vnet_lobby_online_count(), 1);
    // A list without "lobbies" counts as an empty one; the rooms of the previous list are gone.
    EXPECT_EQ(vnet_lobby_list_count(), 0);
    // Forty rooms: thirty-two kept.
    vnet_lobby_set_game_identity("", "1.2+x");
    // These rows carry neither game nor version. They pass because the identity set above has an
    // empty game name and a "+" version.
    std::string many = "{\"op\":\"lobby_list\",\"lobbies\":[";
    for (int i = 0; i < 40; ++i)
        many += std::string(i ? "," : "") + "{\"lobby_id\":\"r" + std::to_string(i) + "\"}";
    handle("list_many", many + "]}");
    EXPECT_EQ(vnet_lobby_list_count(), 32);
    // Bad input keeps every bound: wrong types, huge numbers, unknown ops, unterminated text.
    const char *bad[] = {
        "{\"op\":\"lobby_list\",\"lobbies\":{\"lobby_id\":\"r\"}}",
        "{\"op\":\"lobby_list\",\"lobbies\":[{\"lobby_id\":5,\"player_count\":\"x\",\"max_slots\":1e999}]}",
        "{\"op\":\"nonsense\"}",
        "{\"op\":7}",
        "[1,2]",
        "{\"op\":\"lobby_update\",\"slots\":[{\"slot\":",
        "{\"op\":\"lobby_update\",\"slots\":\"[{}]\"}",
        "",
    };
    // Numbers the seed files, so that the cases do not overwrite each other.
    int k = 0;
    for (const char *b : bad)
        handle("bad_" + std::to_string(k++), b);
    // The bad messages have no exact result to compare; what counts is that handling returns and
    // the room count stays inside the table.
    EXPECT_LE(vnet_lobby_list_count(), 32);
}

TEST_F(LobbyStateFixture, RulesetsAndMemberLatency)
{
    // Thirteen rows in total: duel, one without an id, big, and r0 to r9. The one without an id is
    // skipped, so the eight places go to duel, big and r0 to r5.
    std::string rs =
        "{\"op\":\"automatch_rulesets_ok\",\"rulesets\":[{\"id\":\"duel\",\"label\":\"Duel\",\"caps_summary\":\"d2\","
        "\"game_version\":\"1.0\",\"match_caps\":{\"v\":1,\"input_delay\":3,\"rollback\":false}},{\"label\":\"no id\"},"
        "{\"id\":\"big\",\"match_caps\":{\"mod_set\":\"" +
        std::string(600, 'm') + "\"}}";
    for (int i = 0; i < 10; ++i)
        rs += ",{\"id\":\"r" + std::to_string(i) + "\"}";
    rs += "]}";
    // The reader is called directly here and not through handle(), so the seed is written
    // separately.
    seed("rulesets", rs);
    vnet_automatch_ruleset out[8];
    ASSERT_EQ(lobby_read_rulesets(rs.c_str(), rs.size(), out, 8), 8);
    EXPECT_STREQ(out[0].id, "duel");
    EXPECT_EQ(out[0].caps.valid, 1);
    EXPECT_EQ(out[0].caps.input_delay, 3);
    EXPECT_EQ(out[0].caps.rollback, 0);
    EXPECT_STREQ(out[1].id, "big");
    EXPECT_EQ(out[1].caps.valid, 0); // settings over 511 bytes are not read
    EXPECT_STREQ(out[2].id, "r0");

    vnet_lobby_client *c = vnet_lobby_state();
    // The local player is a guest in seat 1, and the host ph sits in seat 0. The latency lookup
    // depends on these roles.
    snprintf(c->player_id, sizeof c->player_id, "pg");
    handle("latency_room",
           "{\"op\":\"lobby_update\",\"host_player_id\":\"ph\",\"slots\":[{\"slot\":0,\"player_id\":\"ph\"},"
           "{\"slot\":1,\"player_id\":\"pg\"},{\"slot\":2,\"player_id\":\"px\"}],\"spectators\":["
           "{\"slot\":65,\"player_id\":\"ps\"}]}");
    c->member_rtt[1] = 40; // the guest's entry holds its distance to the host
    c->member_rtt[2] = 55;
    // Spectators use the entries from 8 on: slot 65 with base 64 is 8 + 1 = 9.
    c->member_rtt[9] = 70;
    struct Case {
        int slot, ms;
    };
    // Slot 0 is the host, so the guest's own entry 1 answers with 40, and the guest's own slot 1
    // gives -1. Slot 2 reads its own entry. The others give -1: 3 is an empty seat, 8 and 68 hold
    // no member, and -1 is no slot.
    const Case cases[] = {{0, 40}, {1, -1}, {2, 55}, {65, 70}, {8, -1}, {-1, -1}, {68, -1}, {3, -1}};
    for (const Case &k : cases)
        EXPECT_EQ(vnet_lobby_member_latency_ms(k.slot), k.ms) << k.slot;
}
