// Lobby client against servers on 127.0.0.1: a scripted one-connection server for the upgrade
// reply cases, and the test lobby server (tests/support/netpeers/lobby_server.py), whose strict
// JSON, UTF-8 and schema checks every request must pass. Every loop is bounded; every server
// is stopped by its test.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/lobby/vnet_lobby_internal.h"
#include "lobby_test_support.h"

using lobby_test::LobbyServerFixture;
using lobby_test::http;
using lobby_test::pump_until;
using lobby_test::py;

namespace {

// RFC 6455 section 1.3: the nonce "the sample nonce" and its accept value.
void rfc_key(uint8_t key[16], void *) { memcpy(key, "the sample nonce", 16); }
// The SHA-1 and base64 result for the nonce above, so a reply carrying it is accepted only while
// rfc_key is installed as the key hook; with a random key the same reply would be a mismatch.
const char k_rfc_accept[] = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// Binds to port 0 so that the kernel picks a free port, then reads that port back for the caller,
// who owns the returned descriptor. On failure the result is -1 and *port is left as it was.
int loopback_listener(int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes connections into the backlog on its own, so a client's connect can
    // succeed before the worker thread reaches accept.
    if (bind(fd, (sockaddr *)&a, sizeof a) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    // getsockname reads n as the size of the buffer and writes back the length used, so it has to
    // be set before the call.
    socklen_t n = sizeof a;
    getsockname(fd, (sockaddr *)&a, &n);
    *port = ntohs(a.sin_port);
    return fd;
}

// Accepts one connection, reads the upgrade request and answers with `reply` in one write.
struct ScriptedServer {
    // All three start at values that mean "not there": conn stays -1 when no client arrives, which
    // the destructor checks, and port stays 0 when the listener could not be made, which the tests
    // assert on.
    int listener = -1, conn = -1, port = 0;
    // The worker appends to request without a lock, so a test may read it only after joining the
    // worker.
    std::string request, reply;
    std::thread worker;
    explicit ScriptedServer(std::string r) : reply(std::move(r))
    {
        // The socket listens before the thread starts, so port is final when the constructor
        // returns and a client may connect at once.
        listener = loopback_listener(&port);
        worker = std::thread([this] {
            pollfd p{listener, POLLIN, 0};
            // Without a client the worker gives up after five seconds, so the join in the
            // destructor cannot hang.
            if (poll(&p, 1, 5000) != 1)
                return;
            conn = accept(listener, nullptr, nullptr);
            char buf[2048];
            // Searches the whole text gathered so far, because the blank line that ends the
            // request may be split between two reads. At 100 rounds of at most 50 ms the wait ends
            // after about five seconds, and the reply is then sent even if the head is incomplete.
            for (int i = 0; i < 100 && request.find("\r\n\r\n") == std::string::npos; ++i) {
                pollfd q{conn, POLLIN, 0};
                if (poll(&q, 1, 50) != 1)
                    continue;
                ssize_t n = recv(conn, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                request.append(buf, (size_t)n);
            }
            // MSG_NOSIGNAL turns a client that has already closed into an error return; without it
            // SIGPIPE would end the whole test program.
            if (send(conn, reply.data(), reply.size(), MSG_NOSIGNAL) < 0)
                return;
        });
    }
    // Joins before closing, since the worker still uses both descriptors. A test that has already
    // joined leaves the thread not joinable, while destroying a joinable std::thread would call
    // std::terminate.
    ~ScriptedServer()
    {
        if (worker.joinable())
            worker.join();
        if (conn >= 0)
            close(conn);
        close(listener);
    }
};

} // namespace

// Runs each reply through a fresh server and one client connection. The client is shared by the
// whole process, so every round ends with a disconnect and the key hook is taken out at the end.
TEST(LobbyUpgrade, ReplyCases)
{
    const std::string welcome = "{\"op\":\"welcome\",\"player_id\":\"p1\"}";
    // A server text frame by hand: 0x81 is the final-fragment bit with the text opcode, then one
    // length byte. The welcome is 33 bytes, so that byte is 0x21: below 126, hence no extended
    // length, and with the mask bit clear.
    std::string frame = std::string("\x81") + (char)welcome.size() + welcome;
    struct Case {
        const char *name;
        std::string reply;
        int stays;
    };
    // The first row spells its accept header in lower case, as header names compare without case.
    // The last row has the correct accept value and a 101 in a header but status 200, so a plain
    // search for "101" would wrongly take it.
    const Case cases[] = {
        {"101 with a frame behind it",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nsec-websocket-accept: " +
             std::string(k_rfc_accept) + "\r\n\r\n" + frame,
         1},
        {"403", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", 0},
        {"101 with a wrong accept value",
         "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n", 0},
        {"101 outside the status line",
         "HTTP/1.1 200 OK\r\nX-Note: 101\r\nSec-WebSocket-Accept: " + std::string(k_rfc_accept) + "\r\n\r\n", 0},
    };
    vnet_lobby_set_key_hook(rfc_key, nullptr);
    for (const Case &c : cases) {
        ScriptedServer s(c.reply);
        // Also catches a failed listener, because the port then keeps its initial 0.
        ASSERT_GT(s.port, 0);
        std::string url = "ws://127.0.0.1:" + std::to_string(s.port) + "/lobby";
        ASSERT_EQ(vnet_lobby_connect(url.c_str()), 0) << c.name;
        // The join makes request readable from this thread and guarantees that the reply has been
        // written before the client is pumped.
        s.worker.join();
        // Compared as a whole, so header order, spelling and the port in Host all count. The key
        // is the base64 form of the 16 bytes from rfc_key.
        EXPECT_EQ(s.request, "GET /lobby HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
                                 "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                                 "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
            << c.name;
        // The whole reply is waiting on the socket: one pump handles it.
        ASSERT_EQ(vnet_os_poll_recv(vnet_lobby_state()->sock, 5000), 1);
        // In the first case this single call has to accept the upgrade and also apply the welcome
        // frame behind it, since the player id is checked right after.
        vnet_lobby_pump();
        EXPECT_EQ(vnet_lobby_connected(), c.stays) << c.name;
        if (c.stays) {
            EXPECT_STREQ(vnet_lobby_player_id(), "p1") << c.name;
            EXPECT_EQ(vnet_lobby_ready(), 1);
        }
        vnet_lobby_disconnect();
    }
    vnet_lobby_set_key_hook(nullptr, nullptr);
    // Nothing listens: connect fails with -3 (the port was just released).
    int port = 0;
    // The listener is opened only to learn a port number that was free a moment ago. The address
    // below has neither scheme nor path, so that short form must get as far as the connection
    // attempt.
    close(loopback_listener(&port));
    EXPECT_EQ(vnet_lobby_connect(("127.0.0.1:" + std::to_string(port)).c_str()), -3);
    // The top-level domain .invalid is reserved and never resolves, so this reaches the lookup
    // failure, which has its own code, -2.
    EXPECT_EQ(vnet_lobby_connect("ws://name.invalid:1/"), -2);
}

// Nothing is pumped between connect and the sends, so the client has not handled the upgrade reply
// yet and must hold the requests back. They have to go out later in the order they were made.
TEST_F(LobbyServerFixture, RequestsWaitForTheUpgradeInOrder)
{
    ASSERT_EQ(vnet_lobby_connect(url().c_str()), 0);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 9; ++i)
        vnet_lobby_send_server_chat(("line " + std::to_string(i)).c_str());
    // One byte over the limit of 12287. The queue is already full here, yet the log has to name
    // the size as the reason.
    lobby_queue_send(std::string(12288, 'x').c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vnet_lobby: send queue full before the handshake; dropping {\"op\":\"server_chat\""),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("vnet_lobby: refusing to send a 12288-byte frame (limit 12287): xxxx"), std::string::npos)
        << err;
    // Counts what the server recorded, not what the client believes it sent; the comparison below
    // then shows that the ninth line is not among them.
    ASSERT_TRUE(wait_requests("server_chat", 8));
    std::string recs = records("request");
    EXPECT_EQ(py(recs, "[json.loads(r[\"text\"])[\"text\"] for r in d if r[\"op\"]==\"server_chat\"]"),
              "['line 0', 'line 1', 'line 2', 'line 3', 'line 4', 'line 5', 'line 6', 'line 7']");
    // The queued chat went out before the hello the welcome caused.
    EXPECT_EQ(py(recs, "[r[\"op\"] for r in d][0]"), "server_chat");
    EXPECT_EQ(records("violation"), "[]");
}

// Sends oversized, awkward texts through the request calls and lets the server judge the result. A
// return of 0 only tells that the client took the request; the proof is the empty violation list
// and the recorded texts read at the end.
TEST_F(LobbyServerFixture, EveryRequestPassesTheServerChecks)
{
    // Texts with quotes, backslashes, control characters and multi-byte UTF-8, long enough
    // that every bound cuts them, at every offset of a character.
    const std::string unit = "\"\\\x01\t\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80z";
    // One unit is 14 bytes (four single bytes, characters of 2, 3 and 4 bytes, and a z), so 400 of
    // them make 5,600. The leading 0 to 5 letters shift the pattern, which puts the same byte
    // limit at a different place within a character each time.
    std::vector<std::string> nasty;
    for (int shift = 0; shift < 6; ++shift)
        nasty.push_back(std::string((size_t)shift, 'a') + [&] {
            std::string s;
            for (int i = 0; i < 400; ++i)
                s += unit;
            return s;
        }());
    // Static so that the supplier below can use it without a capture; a capturing lambda does not
    // convert to a plain function pointer. It also keeps the rows alive for as long as the
    // supplier stays registered.
    static std::vector<vnet_mod_pkg> offer_rows;
    offer_rows.assign(3, vnet_mod_pkg{});
    for (int i = 0; i < 3; ++i) {
        snprintf(offer_rows[i].id, sizeof offer_rows[i].id, "pkg%d\"\xC3\xA4", i);
        snprintf(offer_rows[i].ver, sizeof offer_rows[i].ver, "1.%d", i);
        // Cuts by bytes, so a name may end inside a character. Row 0: 63 bytes are four units (56)
        // plus 7, and the seventh is the first byte of the three-byte euro sign. The client still
        // has to send valid UTF-8.
        snprintf(offer_rows[i].n, sizeof offer_rows[i].n, "%s", nasty[(size_t)i].substr(0, 63).c_str());
        snprintf(offer_rows[i].f, sizeof offer_rows[i].f, "a,b");
    }
    vnet_lobby_set_mod_offer_supplier(
        [](vnet_mod_pkg *rows, int max, void *) {
            // The supplier must not write more than max rows and returns how many it filled.
            int n = std::min(max, 3);
            for (int i = 0; i < n; ++i)
                rows[i] = offer_rows[(size_t)i];
            return n;
        },
        nullptr);
    // Set before connecting, so the first hello already has to carry a shortened name.
    vnet_lobby_set_display_name(nasty[0].c_str());
    ASSERT_TRUE(connect_and_register());
    vnet_match_caps caps{};
    lobby_caps_clear(&caps);
    caps.valid = 1;
    caps.input_prediction = 3;
    caps.relay_host = 1;
    // The count has to match the rows filled in below it; the rest of mod_plan stays as
    // lobby_caps_clear left it.
    caps.mod_plan_count = 2;
    caps.mod_plan[0] = offer_rows[0];
    caps.mod_plan[1] = offer_rows[1];
    // snprintf cuts at the size of the field without regard to characters, so this member too can
    // reach the client with a broken last character.
    snprintf(caps.mod_set, sizeof caps.mod_set, "%s", nasty[1].c_str());
    snprintf(caps.mod_cosmetic_allow, sizeof caps.mod_cosmetic_allow, "%s", nasty[2].c_str());
    for (size_t i = 0; i < nasty.size(); ++i) {
        const char *t = nasty[i].c_str();
        vnet_lobby_set_display_name(t);
        // No room has such an id, so the server may refuse the join. That refusal comes later as
        // an event and does not affect the return value.
        EXPECT_EQ(vnet_lobby_join(t, t, "0.0.0.0:7790"), 0);
        EXPECT_EQ(vnet_lobby_send_server_chat(t), 0);
        vnet_desync_report rep{123456, t, 0xdeadbeef, 0x1234, (int)(i & 1), t};
        EXPECT_EQ(vnet_lobby_report_desync(&rep), 0);
        // A plain id follows the awkward one, so the list also needs a correct separator after a
        // text that was cut and escaped.
        const char *ids[] = {t, "m1"};
        EXPECT_EQ(vnet_lobby_report_chat(ids, 2, t, t), 0);
    }
    // Given in upper case and expected in lower case in the last desync report. The six reports
    // from the loop were sent before this call, so the check further down looks at the last record
    // only.
    vnet_lobby_set_disc_fp(std::string(64, 'A').c_str());
    // The empty entry between the two semicolons has to vanish: the server must see 'a' and 'b' as
    // the first two accounts. The longer entries behind them test the per-entry bound.
    EXPECT_EQ(vnet_lobby_set_blocks(("a;;b;" + std::string(40, 'c') + ";" + nasty[3].substr(0, 30)).c_str()), 0);
    // Null means an empty list, and it is still sent, as the second set_blocks record shows.
    EXPECT_EQ(vnet_lobby_set_blocks(nullptr), 0);
    EXPECT_EQ(vnet_lobby_create(nasty[4].c_str(), "Zorvan 4", "1.0", nasty[5].c_str(), "0.0.0.0:7777", &caps, 2), 0);
    // The requests below act on a room as its host, so the server's answer to create has to be
    // applied first.
    ASSERT_TRUE(pump_until([] { return vnet_lobby_in_lobby() == 1 && vnet_lobby_is_host() == 1; }));
    for (const std::string &n : nasty) {
        EXPECT_EQ(vnet_lobby_send_chat(n.c_str()), 0);
        EXPECT_EQ(vnet_lobby_send_signal(3, 1, n.c_str()), 0);
        EXPECT_EQ(vnet_lobby_send_signal_to(n.c_str(), 4, 0, n.c_str()), 0);
    }
    EXPECT_EQ(vnet_lobby_set_ready(1), 0);
    EXPECT_EQ(vnet_lobby_set_match_caps(&caps), 0);
    EXPECT_EQ(vnet_lobby_kick(1), 0);
    // Slot 64 is the first spectator slot, so this moves a player out of the seats.
    EXPECT_EQ(vnet_lobby_move(0, 64), 0);
    EXPECT_EQ(vnet_lobby_seat_move_self(1), 0);
    EXPECT_EQ(vnet_lobby_seat_swap_request(1), 0);
    EXPECT_EQ(vnet_lobby_request_turn_credentials(), 0);
    // The largest 32-bit tick must arrive as 4294967295, not as -1, and both text members may be
    // null.
    vnet_desync_report rep{0xFFFFFFFFu, nullptr, 1, 2, 1, nullptr};
    EXPECT_EQ(vnet_lobby_report_desync(&rep), 0);
    vnet_lobby_leave();
    // Leave is the last request on a single ordered connection, so once the server has recorded
    // it, all the earlier ones are recorded too and the snapshot below is complete.
    ASSERT_TRUE(wait_requests("leave", 1));
    std::string recs = records("request");
    EXPECT_EQ(records("violation"), "[]");
    // (The server round trip's ping and automatch_rtt come and go with timing: not listed.)
    EXPECT_EQ(py(recs, "sorted(set(r[\"op\"] for r in d) - {\"ping\", \"automatch_rtt\"})"),
              "['chat', 'chat_report', 'create', 'desync_report', 'get_turn_credentials', 'hello', 'join', 'kick', "
              "'leave', 'list', 'move', 'seat_move', 'seat_swap_request', 'server_chat', 'set_blocks', "
              "'set_match_caps', 'set_ready', 'signal']");
    // The cuts hold whole characters: the server decoded every text; spot-check one bound.
    int longest = atoi(
        py(recs, "max(len(json.loads(r[\"text\"])[\"text\"].encode()) + sum(json.loads(r[\"text\"])[\"text\"].count(c) "
                 "for c in \"\\\"\\\\\\n\\r\\t\") for r in d if r[\"op\"]==\"chat\")")
            .c_str());
    // The length counts UTF-8 bytes plus one more for each quote, backslash, newline, carriage
    // return and tab, which JSON writes as two bytes. The longest character has four bytes, so
    // stopping before it leaves at most three unused: 519 - 3 = 516, the lower limit below.
    EXPECT_LE(longest, 519);
    EXPECT_GE(longest, 516);
    EXPECT_EQ(py(recs, "[json.loads(r[\"text\"])[\"accounts\"] for r in d if r[\"op\"]==\"set_blocks\"][0][:2]"),
              "['a', 'b']");
    EXPECT_EQ(py(recs, "[json.loads(r[\"text\"])[\"accounts\"] for r in d if r[\"op\"]==\"set_blocks\"][1]"), "[]");
    EXPECT_EQ(py(recs, "[json.loads(r[\"text\"])[\"max_slots\"] for r in d if r[\"op\"]==\"create\"]"), "[2]");
    EXPECT_EQ(py(recs, "[json.loads(r[\"text\"])[\"disc_fp\"] for r in d if r[\"op\"]==\"desync_report\"][-1]"),
              std::string(64, 'a'));
    EXPECT_EQ(py(recs, "[json.loads(r[\"text\"])[\"tick\"] for r in d if r[\"op\"]==\"desync_report\"][-1]"),
              "4294967295");
    // One for each join in the loop: the supplier's rows go out with every one of the six.
    EXPECT_EQ(py(recs, "len([r for r in d if r[\"op\"]==\"join\" and \"mod_offer\" in json.loads(r[\"text\"])])"), "6");
    // Other errors are expected, such as those for rooms that do not exist; only a complaint about
    // the form of a request counts here.
    EXPECT_EQ(py(records("event"), "len([e for e in d if e[\"op\"]==\"error\" and \"schema\" in e[\"text\"]])"), "0");
}

// Tables for the values the client corrects or refuses by itself: seat counts, bind addresses, and
// the slots for kick and move.
TEST_F(LobbyServerFixture, CreateAndJoinTables)
{
    ASSERT_TRUE(connect_and_register());
    struct Create {
        int limit, seats, want;
    };
    // Limit, seats asked for, seats sent: 1 is raised to the minimum of 2, 6 is cut to the limit
    // of 4, and 6 under a limit of 8 stays.
    const Create creates[] = {{4, 1, 2}, {4, 6, 4}, {8, 6, 6}};
    for (const Create &c : creates) {
        vnet_lobby_config cfg{nullptr, nullptr, nullptr, c.limit, 2, nullptr};
        vnet_lobby_configure(&cfg);
        ASSERT_EQ(vnet_lobby_create("room", nullptr, nullptr, nullptr, nullptr, nullptr, c.seats), 0);
        ASSERT_TRUE(pump_until([] { return vnet_lobby_in_lobby() == 1; }));
        vnet_lobby_leave();
        // Waits until the room is gone, otherwise the wait for the next room would be satisfied at
        // once by the old one.
        ASSERT_TRUE(pump_until([] { return vnet_lobby_in_lobby() == 0; }));
    }
    ASSERT_TRUE(wait_requests("create", 3));
    EXPECT_EQ(py(records("request"), "[json.loads(r[\"text\"])[\"max_slots\"] for r in d if r[\"op\"]==\"create\"]"),
              "[2, 4, 6]");
    // The create calls above passed a null bind address, so this is the default the client fills
    // in.
    EXPECT_EQ(py(records("request"), "[json.loads(r[\"text\"])[\"host_bind\"] for r in d if r[\"op\"]==\"create\"][0]"),
              "0.0.0.0:7777");

    struct Join {
        const char *bind;
        bool kept;
    };
    const Join joins[] = {{"0.0.0.0:70000", false}, {"0.0.0.0:", false},    {"nocolon", false},
                          {"0.0.0.0:7790", true},   {"0.0.0.0:77a", false}, {"", false}};
    for (const Join &j : joins) {
        ASSERT_EQ(vnet_lobby_join("room-404", "", j.bind), 0) << j.bind;
        // Read without pumping in between: the address is chosen during the join call, before the
        // server can answer that the room is unknown.
        std::string bind = vnet_lobby_state()->bind_endpoint;
        if (j.kept) {
            EXPECT_EQ(bind, j.bind);
        } else {
            int port = atoi(bind.c_str() + bind.rfind(':') + 1);
            // rfind with position 0 can match only at the start, so this is a prefix test. The
            // replacement port must lie in 7778 to 7809, which leaves out the host's default 7777.
            EXPECT_EQ(bind.rfind("0.0.0.0:", 0), 0u) << bind;
            EXPECT_GE(port, 7778) << bind;
            EXPECT_LT(port, 7778 + 32) << bind;
        }
    }
    EXPECT_EQ(vnet_lobby_join("", "", ""), -1);

    // Seat checks as host: base 64 while the server names none... this server names 64.
    ASSERT_EQ(vnet_lobby_create("room", nullptr, nullptr, nullptr, "0.0.0.0:7777", nullptr, 2), 0);
    // Waits for the host role, not just for a room, because the results below are those a host
    // gets.
    ASSERT_TRUE(pump_until([] { return vnet_lobby_is_host() == 1; }));
    struct Slot {
        int slot;
        int kick;
    };
    // Accepted slots are 0 to 11 and the four spectator slots 64 to 67; 12, 63 and 68 lie just
    // outside. Slot 11 passes although the room has two seats, so the check uses the full range
    // and not the size of the room.
    const Slot kicks[] = {{12, -1}, {-1, -1}, {63, -1}, {64, 0}, {67, 0}, {68, -1}, {11, 0}};
    for (const Slot &k : kicks)
        EXPECT_EQ(vnet_lobby_kick(k.slot), k.kick) << k.slot;
    struct Move {
        int from, to, result;
    };
    // Refused are moves onto the same slot, from a negative slot, and from or to the gap between
    // seats and spectators (20, 12). Two rows pass, 64 to 2 and 1 to 65, which are the two move
    // requests awaited below.
    const Move moves[] = {{3, 3, -1}, {64, 64, -1}, {64, 2, 0}, {-1, 2, -1}, {20, 2, -1}, {1, 12, -1}, {1, 65, 0}};
    for (const Move &m : moves)
        EXPECT_EQ(vnet_lobby_move(m.from, m.to), m.result) << m.from << "->" << m.to;
    // Written straight into the record to show that the base is read on each call: now 100 is a
    // spectator slot and 64 is not. Index 3 gives 100 + 3 = 103, and index 4 is past the last of
    // the four.
    vnet_lobby_state()->join.spectator_slot_base = 100;
    EXPECT_EQ(vnet_lobby_kick(100), 0);
    EXPECT_EQ(vnet_lobby_kick(64), -1);
    EXPECT_EQ(vnet_lobby_spectator_slot(3), 103);
    EXPECT_EQ(vnet_lobby_spectator_slot(4), -1);
    ASSERT_TRUE(wait_requests("move", 2));
    EXPECT_EQ(records("violation"), "[]");
}

// The test server sends raw frames on request, and the client's reaction is read partly from its
// own state and partly from what the server recorded. The cases share one connection, so the close
// frame has to come last.
TEST_F(LobbyServerFixture, ControlFramesAndBadFrames)
{
    ASSERT_TRUE(connect_and_register());
    std::string pid = vnet_lobby_player_id();
    // The body is spliced in as ready-made JSON members behind the player id, so callers pass
    // neither the outer braces nor a leading comma.
    auto inject = [&](const std::string &body) {
        return http(server.port, "POST", "/test/inject", "{\"player_id\":\"" + pid + "\"," + body + "}");
    };
    // A server ping gets a masked pong with its payload.
    inject("\"frame\":\"ping\",\"text\":\"hb\"");
    bool ponged = false;
    // Each round pumps first, because the pong leaves only when the client has read the ping, and
    // then asks the server. 500 rounds with 5 ms pauses give it at least 2.5 seconds.
    for (int i = 0; i < 500 && !ponged; ++i) {
        vnet_lobby_pump();
        ponged = py(records("pong"), "len(d)") == "1";
        if (!ponged)
            usleep(5000);
    }
    EXPECT_TRUE(ponged);
    // Frames the client drops; the connection stays and later messages still arrive.
    const char *bad[] = {
        "\"frame\":\"fragmented\",\"text\":\"{\\\"op\\\":\\\"lobby_list\\\"}\"",
        "\"frame\":\"bad_utf8\",\"text\":\"{\\\"op\\\":\\\"error\\\",\\\"code\\\":\\\"x\"",
        "\"frame\":\"oversize\",\"text\":\"{\\\"op\\\":\\\"error\\\",\\\"code\\\":\\\"big\\\"}\",\"size\":60000"};
    for (const char *b : bad) {
        inject(b);
        // A dropped frame leaves nothing to wait for, so the client simply gets twenty pumps over
        // about 40 ms to read it.
        for (int i = 0; i < 20; ++i) {
            vnet_lobby_pump();
            usleep(2000);
        }
    }
    EXPECT_EQ(vnet_lobby_connected(), 1);
    EXPECT_STREQ(vnet_lobby_join_info().last_error, "big"); // a 60,000-byte message is read whole
    // A plain message after the odd ones shows that the reader still finds the frame boundaries.
    inject("\"json\":{\"op\":\"error\",\"code\":\"after\",\"detail\":\"\"}");
    EXPECT_TRUE(pump_until([] { return strcmp(vnet_lobby_join_info().last_error, "after") == 0; }));
    // A close frame is answered and the client disconnects.
    inject("\"frame\":\"close\",\"hex\":\"03e8\"");
    // The payload 03e8 is the close status 1000, normal closure, as two bytes in network order.
    EXPECT_TRUE(pump_until([] { return vnet_lobby_connected() == 0; }));
    EXPECT_EQ(records("violation"), "[]");
}

TEST_F(LobbyServerFixture, AMaskedOrLongFrameFailsTheConnection)
{
    // RFC 6455 7.1.7: the client fails the connection, tells the server (close 1002) and logs
    // which rule the server broke.
    struct Case {
        const char *frame;
        const char *named;
    };
    // A server must never mask its frames. The second row uses the eight-byte length form, which
    // this client refuses whatever the size. The second column is the text expected inside the
    // brackets of the log line.
    const Case cases[] = {{"masked", "masked frame from the server"}, {"len64", "64-bit payload length"}};
    for (const Case &k : cases) {
        // Each case ends its connection, so every round has to connect and register again.
        ASSERT_TRUE(connect_and_register()) << k.frame;
        std::string pid = vnet_lobby_player_id();
        testing::internal::CaptureStderr();
        http(server.port, "POST", "/test/inject",
             "{\"player_id\":\"" + pid + "\",\"frame\":\"" + k.frame + "\",\"text\":\"{}\"}");
        // Stored and not asserted here, so that the stderr capture is ended before a check can
        // fail and its text is at hand for the message.
        bool gone = pump_until([] { return vnet_lobby_connected() == 0; });
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(gone) << k.frame;
        EXPECT_NE(err.find(std::string("vnet_lobby: the server broke the websocket protocol (") + k.named +
                           "); closing the connection"),
                  std::string::npos)
            << err;
    }
}

// The upgrade reply with frames behind it in the same write: the head is found in what
// arrived and the rest is read as frames, whatever their size; a masked frame right behind
// the head fails the connection.
TEST(LobbyUpgrade, FramesInTheSameReadAsThe101)
{
    const std::string head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Accept: " +
                             std::string(k_rfc_accept) + "\r\n\r\n";
    // Builds a server text frame for texts up to 65,535 bytes. Up to 125 the length fits the
    // second byte; above that the byte is 126 and two bytes follow, high one first. The
    // 6,000-letter chat is 6,041 bytes of JSON, which gives 0x17 0x99.
    auto frame = [](const std::string &text, bool masked = false) {
        std::string f(1, '\x81');
        uint8_t m = masked ? 0x80 : 0;
        if (text.size() <= 125) {
            f += (char)(m | text.size());
        } else {
            f += (char)(m | 126);
            f += (char)(text.size() >> 8);
            f += (char)(text.size() & 0xFF);
        }
        if (masked)
            f += std::string(4, '\0'); // key 0: the payload reads as it is
        return f + text;
    };
    // The text repeats one letter, so its first character tells which message was stored.
    auto chat = [&](char c, size_t n, int mid) {
        return frame("{\"op\":\"server_chat\",\"text\":\"" + std::string(n, c) + "\",\"mid\":\"m" +
                     std::to_string(mid) + "\"}");
    };
    const std::string welcome = frame("{\"op\":\"welcome\",\"player_id\":\"p1\"}");
    std::string many;
    // The letters run from 'a' to 'r'. Each frame is about 245 bytes, so the batch comes to some
    // 4,400 bytes made of many small frames, against one large frame in the other case.
    for (int i = 0; i < 18; ++i)
        many += chat((char)('a' + i), 200, i);
    struct Case {
        const char *name;
        std::string reply;
        int stays;
        // First character of the oldest chat line, or 0 where the connection must fail and no line
        // is looked at.
        char first;
    };
    const Case cases[] = {
        {"welcome and a 6,000-byte message", head + welcome + chat('c', 6000, 1), 1, 'c'},
        {"eighteen short messages", head + welcome + many, 1, 'a'},
        {"a masked frame behind the head", head + frame("{\"op\":\"welcome\",\"player_id\":\"p1\"}", true), 0, 0},
    };
    vnet_lobby_set_key_hook(rfc_key, nullptr);
    for (const Case &c : cases) {
        ScriptedServer s(c.reply);
        ASSERT_GT(s.port, 0);
        testing::internal::CaptureStderr();
        ASSERT_EQ(vnet_lobby_connect(("ws://127.0.0.1:" + std::to_string(s.port) + "/").c_str()), 0) << c.name;
        // The condition depends on the case: a chat line has to arrive, or the connection has to
        // end. The result is checked only after the capture is closed and the worker joined.
        bool settled =
            pump_until([&] { return c.stays ? vnet_lobby_server_chat_count() > 0 : !vnet_lobby_connected(); });
        std::string err = testing::internal::GetCapturedStderr();
        s.worker.join();
        EXPECT_TRUE(settled) << c.name << "\n" << err;
        EXPECT_EQ(vnet_lobby_connected(), c.stays) << c.name << "\n" << err;
        // Bytes behind the blank line must not count towards the length of the head.
        EXPECT_EQ(err.find("too long"), std::string::npos) << c.name << "\n" << err;
        if (c.stays) {
            EXPECT_STREQ(vnet_lobby_player_id(), "p1") << c.name;
            vnet_lobby_chat_line line;
            ASSERT_TRUE(vnet_lobby_server_chat_get(0, &line)) << c.name;
            EXPECT_EQ(line.text[0], c.first) << c.name;
        } else {
            EXPECT_NE(err.find("masked frame from the server"), std::string::npos) << err;
        }
        vnet_lobby_disconnect();
    }
    vnet_lobby_set_key_hook(nullptr, nullptr);
}

// Once the server stops reading, the socket buffers fill and then the client's own backlog grows
// to its cap. The send that hits the cap only marks the failure; the disconnect follows in the
// next pump.
TEST_F(LobbyServerFixture, BacklogCapWhenTheServerStopsReading)
{
    ASSERT_TRUE(connect_and_register());
    ASSERT_EQ(vnet_lobby_create("room", nullptr, nullptr, nullptr, "0.0.0.0:7777", nullptr, 2), 0);
    ASSERT_TRUE(pump_until([] { return vnet_lobby_in_lobby() == 1; }));
    http(server.port, "POST", "/test/stop_reading", "{\"player_id\":\"" + std::string(vnet_lobby_player_id()) + "\"}");
    const std::string text(4000, 's');
    testing::internal::CaptureStderr();
    int sent = 0;
    // Bounded at 20,000 signals of 4,000 letters, about 80 MB, in case the cap never takes effect.
    // The loop normally ends when send_failed is set.
    for (; sent < 20000 && !vnet_lobby_state()->send_failed; ++sent)
        vnet_lobby_send_signal(7, 0, text.c_str());
    // After the failure, further sends are refused at once and, as the second search below checks,
    // do not log the loss again.
    EXPECT_EQ(vnet_lobby_send_signal(7, 0, text.c_str()), -1);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(vnet_lobby_state()->send_failed, 1) << sent;
    size_t first = err.find(
        "vnet_lobby: lobby connection lost on send: outbound backlog over its cap (server not reading) (backlog ");
    ASSERT_NE(first, std::string::npos) << err.substr(0, 400);
    EXPECT_EQ(err.find("vnet_lobby: lobby connection lost on send", first + 1), std::string::npos);
    // Still connected at this point: a send call does not tear the connection down under its
    // caller, the pump does.
    EXPECT_EQ(vnet_lobby_connected(), 1);
    vnet_lobby_pump();
    EXPECT_EQ(vnet_lobby_connected(), 0);
    printf("signals queued before the cap: %d\n", sent);
}
