// Direct IP rooms on 127.0.0.1: the host against real guests and against raw sockets that play
// a guest, a host or a forger, so that every byte on the wire is checked.
#include "netplay/lan/vnet_lan_direct.h"

#include "net/link/vnet_platform.h"

#include "lan_test_util.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

// A raw socket playing one side, with the text helpers of this protocol.
struct Raw : LanRaw {
    // This overload hides the one in LanRaw, so the base call must be written with its class name.
    // ASSERT_TRUE returns from the function on failure, which is why send has to return void.
    void send(const std::string &text, const vnet_sockaddr &to) const
    {
        ASSERT_TRUE(LanRaw::send(text.data(), text.size(), to));
    }
    // The next datagram (waits up to 2 s), "" when none came.
    std::string recv(vnet_sockaddr *from = nullptr) const
    {
        // An empty datagram and a timeout both come back as "". A test that must tell silence from
        // an answer calls LanRaw::recv directly, as the password test at the end does.
        std::string out;
        return LanRaw::recv(&out, from) ? out : "";
    }
};

vnet_sockaddr socket_addr(vnet_socket s) { return lan_loopback_addr(s); }

// Owns one open host and the room record that goes with it. The host reads and changes the record
// passed to each pump, so tests set up a situation by writing to room and see its effect there; h
// shows the host's own state, such as seated.
struct Host {
    vnet_lan_direct_host *h = nullptr;
    vnet_lan_lobby_room room;
    explicit Host(const char *password = "") : room(lan_sample_room(password))
    {
        // Port 0 lets the system choose, so tests do not collide; addr() and endpoint() then read
        // the real port from the socket. EXPECT is used because an ASSERT cannot return from a
        // constructor.
        EXPECT_EQ(vnet_lan_direct_host_open(&h, "127.0.0.1:0", &room), 0);
    }
    ~Host() { vnet_lan_direct_host_close(&h); }
    vnet_sockaddr addr() const { return socket_addr(h->sock); }
    std::string endpoint() const
    {
        vnet_sockaddr a = addr();
        return "127.0.0.1:" + std::to_string(vnet_sockaddr_port(&a));
    }
    // Pumps until a datagram was handled or 2 s passed; returns the last pump result.
    int pump(int32_t *rtt = nullptr)
    {
        vnet_os_poll_recv(h->sock, 2000);
        // The result is 1 when the datagram changed the room, such as a guest seated or gone, and
        // 0 when it did not, even if an answer was sent. The pump also runs after a wait that
        // brought nothing.
        return vnet_lan_direct_host_pump(h, &room, rtt);
    }
};

std::string join_req(const char *game, const char *version, const char *password, const char *name)
{
    // Fields are told apart by their line alone, so an empty password still takes up its line.
    // Leaving it out would make the name read as the password.
    return std::string("VNETDJ1\nJOIN_REQ\n") + game + "\n" + version + "\n" + password + "\n" + name + "\n";
}

// A guest object joining host, pumped on both sides until the guest's poll settles.
int join_real(Host &host, const char *version, const char *password, vnet_lan_direct_guest **out,
              vnet_lan_lobby_room *room)
{
    vnet_lan_direct_guest *g = nullptr;
    // A non-zero result means the request was refused before anything was sent, for example for a
    // bad endpoint. There is then no guest to pump or close.
    int r = vnet_lan_direct_guest_join_begin(host.endpoint().c_str(), "Zorvan 4", version, password, "Bo", nullptr, &g);
    if (r != 0)
        return r;
    for (int i = 0; i < 100 && r == 0; i++) {
        host.pump();
        vnet_os_poll_recv(g->sock, 100);
        // The poll answers 1 while it is waiting, 0 once seated and a negative code for a refusal.
        // The host is pumped first in each round because the guest has nothing to read until its
        // request was handled.
        int polled = vnet_lan_direct_guest_join_poll(g, room);
        if (polled != 1) {
            r = polled;
            break;
        }
    }
    // The guest passes to the caller only after a successful join with a place to put it;
    // otherwise it is closed here. *out is not written on failure, so callers start with a null
    // pointer.
    if (r != 0 || !out)
        vnet_lan_direct_guest_close(&g);
    else
        *out = g;
    return r;
}

// A request can be wrong in several ways at once, and the guest hears of one. The order is
// identity (-4), password (-3), started (-5), full (-2). Several cases break two rules together:
// "started before full" has both a running game and a taken seat and must give -5.
TEST(LanDirect, RefusalOrder)
{
    struct Case {
        const char *name;
        const char *version, *password;
        int started;
        const char *seated;
        int want;
    } cases[] = {
        {"identity before password", "9.9", "bad", 0, "", -4},
        {"password with the seat free", "1.2.0", "bad", 0, "", -3},
        {"password before started", "1.2.0", "bad", 1, "", -3},
        {"started", "1.2.0", "pw", 1, "", -5},
        {"started before full", "1.2.0", "pw", 1, "Cy", -5},
        {"full", "1.2.0", "pw", 0, "Cy", -2},
        {"password before full", "1.2.0", "", 0, "Cy", -3},
        {"accepted", "1.2.0", "pw", 0, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Host host("pw");
        host.room.started = c.started;
        // A name in the room record is enough to make the room full: no guest has really joined
        // here and the host's seated flag is not set.
        snprintf(host.room.guest_name, sizeof host.room.guest_name, "%s", c.seated);
        vnet_lan_lobby_room got{};
        vnet_lan_direct_guest *g = nullptr;
        EXPECT_EQ(join_real(host, c.version, c.password, &g, &got), c.want);
        if (c.want == 0) {
            EXPECT_STREQ(got.guest_name, "Bo");
            EXPECT_STREQ(got.host_name, "Ada");
            EXPECT_STREQ(got.title, "Friday");
            EXPECT_STREQ(got.endpoint, "192.168.1.5:7777");
            EXPECT_STREQ(got.password, "") << "the password is never sent";
            EXPECT_EQ(got.input_delay, 3);
            EXPECT_EQ(got.rollback, 1);
            EXPECT_EQ(got.input_prediction, 6);
            EXPECT_EQ(got.session_variant, 2);
            EXPECT_STREQ(got.mod_set, "pkg.a@1;pkg.b@2");
            EXPECT_STREQ(host.room.guest_name, "Bo");
            EXPECT_EQ(host.h->seated, 1);
        }
        // In the refused cases g is still null, and close accepts that.
        vnet_lan_direct_guest_close(&g);
    }
}

TEST(LanDirect, SeatedGuestRepeatingItsRequestGetsJoinOkAgain)
{
    Host host;
    Raw guest, other;
    guest.send(join_req("Zorvan 4", "1.2.0", "", "Bo"), host.addr());
    EXPECT_EQ(host.pump(), 1);
    std::string first = guest.recv();
    EXPECT_EQ(first.rfind("VNETDJ1\nJOIN_OK\n", 0), 0u) << first;
    // UDP may lose the first JOIN_OK, and the guest then asks again. The host must answer with the
    // same bytes instead of "full", and must not report a change a second time.
    guest.send(join_req("Zorvan 4", "1.2.0", "", "Bo"), host.addr());
    EXPECT_EQ(host.pump(), 0) << "a repeated request changes nothing";
    EXPECT_EQ(guest.recv(), first);
    // The same request from another socket is a second guest: full.
    other.send(join_req("Zorvan 4", "1.2.0", "", "Cy"), host.addr());
    // A guest is recognised by the address and port it sends from, not by its name or the content
    // of its request.
    EXPECT_EQ(host.pump(), 0);
    EXPECT_EQ(other.recv(), "VNETDJ1\nJOIN_NAK\nfull\n");
    // Missing lines read as empty: another identity.
    other.send("VNETDJ1\nJOIN_REQ\n", host.addr());
    host.pump();
    // The seat is taken as well, but identity is checked first, so the answer is "identity" and
    // not "full".
    EXPECT_EQ(other.recv(), "VNETDJ1\nJOIN_NAK\nidentity\n");
    // A leave from the other socket is ignored; from the guest it frees the seat.
    other.send("VNETDJ1\nLEAVE\n", host.addr());
    EXPECT_EQ(host.pump(), 0);
    guest.send("VNETDJ1\nLEAVE\n", host.addr());
    EXPECT_EQ(host.pump(), 1);
    EXPECT_STREQ(host.room.guest_name, "");
    EXPECT_EQ(host.h->seated, 0);
}

TEST(LanDirect, HostWritesSettingsNormalisedAndTextOnOneLine)
{
    Host host;
    Raw guest;
    guest.send(join_req("Zorvan 4", "1.2.0", "", "Bo\rX"), host.addr());
    ASSERT_EQ(host.pump(), 1);
    (void)guest.recv();
    EXPECT_STREQ(host.room.guest_name, "Bo X");
    // These values are out of range or contain line breaks on purpose. They go straight into the
    // record, past any earlier check, so what arrives at the guest shows what the sending side
    // itself corrects.
    host.room.input_prediction = 1;
    host.room.input_delay = 25;
    // Larger than 2147483647, so the id would come out negative if it were printed as a signed
    // 32-bit number.
    host.room.session_id = 4000000000u;
    snprintf(host.room.mod_set, sizeof host.room.mod_set, "a\nb");
    snprintf(host.room.host_name, sizeof host.room.host_name, "Ada\nEvil");
    ASSERT_EQ(vnet_lan_direct_host_notify_caps(host.h, &host.room), 0);
    // The lines are delay, rollback, prediction, variant and mod set. Delay 25 is cut to 20,
    // prediction 1 becomes 4, and the break in the mod set becomes a space, which keeps it on one
    // line.
    EXPECT_EQ(guest.recv(), "VNETDJ1\nCAPS\n20\n1\n4\n2\na b\n");
    ASSERT_EQ(vnet_lan_direct_host_notify_start(host.h, &host.room), 0);
    // START has the session id between prediction and variant. A reader that used the line numbers
    // of CAPS for it would take the id for the variant.
    EXPECT_EQ(guest.recv(), "VNETDJ1\nSTART\n20\n1\n4\n4000000000\n2\na b\n");
    // Without a room the defaults are sent: delay 2, rollback off, prediction 4, variant 0 and an
    // empty mod set.
    ASSERT_EQ(vnet_lan_direct_host_notify_caps(host.h, nullptr), 0);
    EXPECT_EQ(guest.recv(), "VNETDJ1\nCAPS\n2\n0\n4\n0\n\n");
    ASSERT_EQ(vnet_lan_direct_host_notify_room(host.h, &host.room), 0);
    EXPECT_EQ(guest.recv(), "VNETDJ1\nROOM\n0\nAda Evil\nBo X\n0\n");
    guest.send("VNETDJ1\nSWAPREQ\n", host.addr());
    host.pump();
    // Taking the request also clears it, so one SWAPREQ is reported to the caller once.
    EXPECT_EQ(vnet_lan_direct_host_take_swap_request(host.h), 1);
    EXPECT_EQ(vnet_lan_direct_host_take_swap_request(host.h), 0);
    ASSERT_EQ(vnet_lan_direct_host_send_swap_result(host.h, 1), 0);
    EXPECT_EQ(guest.recv(), "VNETDJ1\nSWAPRES\n1\n");

    // Control-only chat is refused and sends nothing: the next datagram is the KICK.
    EXPECT_EQ(vnet_lan_direct_host_send_chat(host.h, "lan:1", "Ada", "\x01\x02\x7f"), 0) << "DEL is kept";
    EXPECT_EQ(guest.recv(), "VNETDJ1\nCHAT\nlan:1\nAda\n\x7f\n");
    // The tab is dropped like the other control characters, which leaves no text at all; -7 is the
    // code for a bad argument. The KICK arriving next proves that no empty CHAT line went out.
    EXPECT_EQ(vnet_lan_direct_host_send_chat(host.h, "lan:1", "Ada", "\x01\x02\t"), -7);
    ASSERT_EQ(vnet_lan_direct_host_notify_kick(host.h), 0);
    EXPECT_EQ(guest.recv(), "VNETDJ1\nKICK\n");
    EXPECT_EQ(host.h->seated, 0);
    // From here on nobody is seated. Kick, caps, start and ping need a guest and return -1, while
    // room, close and swap result treat an empty seat as nothing to do and return 0. Null
    // arguments give -7.
    EXPECT_EQ(vnet_lan_direct_host_notify_kick(host.h), -1);
    EXPECT_EQ(vnet_lan_direct_host_notify_close(host.h), 0);
    EXPECT_EQ(vnet_lan_direct_host_notify_caps(host.h, &host.room), -1);
    EXPECT_EQ(vnet_lan_direct_host_notify_start(host.h, &host.room), -1);
    EXPECT_EQ(vnet_lan_direct_host_notify_room(host.h, &host.room), 0);
    EXPECT_EQ(vnet_lan_direct_host_notify_room(host.h, nullptr), -7);
    EXPECT_EQ(vnet_lan_direct_host_notify_close(nullptr), -7);
    EXPECT_EQ(vnet_lan_direct_host_ping(host.h), -1);
    EXPECT_EQ(vnet_lan_direct_host_send_swap_result(host.h, 1), 0);
}

TEST(LanDirect, GuestReadsSettingsFromItsHost)
{
    Raw host;
    vnet_lan_direct_guest *g = nullptr;
    // The name is left empty so that the request shows the substitute "Player". The raw socket
    // records the sender's address, because the guest's port is not known before its first
    // datagram.
    ASSERT_EQ(vnet_lan_direct_guest_join_begin(host.endpoint().c_str(), "Zorvan 4", "1.2.0", "pw", "", nullptr, &g), 0);
    vnet_sockaddr guest_addr;
    EXPECT_EQ(host.recv(&guest_addr), "VNETDJ1\nJOIN_REQ\nZorvan 4\n1.2.0\npw\nPlayer\n");
    vnet_lan_lobby_room room{};
    EXPECT_EQ(vnet_lan_direct_guest_join_poll(g, &room), 1);
    EXPECT_EQ(vnet_lan_direct_guest_ping(g), -1) << "not while joining";
    // A bare JOIN_OK: every absent line takes its default.
    host.send("VNETDJ1\nJOIN_OK\n", guest_addr);
    vnet_os_poll_recv(g->sock, 2000);
    ASSERT_EQ(vnet_lan_direct_guest_join_poll(g, &room), 0);
    // What JOIN_OK leaves out is filled from what the guest knows: the endpoint it dialled, its
    // own name, and the game and version it asked with. The host name and title get fixed texts.
    EXPECT_STREQ(room.endpoint, host.endpoint().c_str());
    EXPECT_STREQ(room.host_name, "Host");
    EXPECT_STREQ(room.guest_name, "Player");
    EXPECT_STREQ(room.title, "LAN Lobby");
    EXPECT_STREQ(room.game, "Zorvan 4");
    EXPECT_STREQ(room.version, "1.2.0");
    EXPECT_EQ(room.input_delay, 2);
    EXPECT_EQ(room.input_prediction, 4);

    // The same room record goes through all cases in order, so each row holds on top of the one
    // before. Out of range, delay 99 becomes 20 and prediction 40 becomes 16, while variant -1 is
    // kept as it is. START comes last because it also sets started and the session id checked
    // below.
    struct Case {
        const char *name;
        std::string text;
        int result;
        int delay, rollback, prediction, variant;
        const char *mod_set;
    } cases[] = {
        {"caps", "VNETDJ1\nCAPS\n5\n1\n8\n3\nm\n", 0, 5, 1, 8, 3, "m"},
        {"prediction 1 reads as 2", "VNETDJ1\nCAPS\n5\n1\n1\n3\nm\n", 0, 5, 1, 2, 3, "m"},
        {"non-numeric fields", "VNETDJ1\nCAPS\nx\ny\nz\n", 0, 2, 1, 2, 0, ""},
        {"delay out of range", "VNETDJ1\nCAPS\n99\n0\n40\n-1\n", 0, 20, 0, 16, -1, ""},
        {"start", "VNETDJ1\nSTART\n4\n0\n6\n123\n7\nz\n", 1, 4, 0, 6, 7, "z"},
    };
    for (const Case &c : cases) {
        host.send(c.text, guest_addr);
        vnet_os_poll_recv(g->sock, 2000);
        EXPECT_EQ(vnet_lan_direct_guest_pump(g, &room, nullptr), c.result) << c.name;
        EXPECT_EQ(room.input_delay, c.delay) << c.name;
        EXPECT_EQ(room.rollback, c.rollback) << c.name;
        EXPECT_EQ(room.input_prediction, c.prediction) << c.name;
        EXPECT_EQ(room.session_variant, c.variant) << c.name;
        EXPECT_STREQ(room.mod_set, c.mod_set) << c.name;
    }
    EXPECT_EQ(room.started, 1);
    EXPECT_EQ(room.session_id, 123u);

    host.send("VNETDJ1\nROOM\n1\nAda\nBo\n0\n", guest_addr);
    vnet_os_poll_recv(g->sock, 2000);
    EXPECT_EQ(vnet_lan_direct_guest_pump(g, &room, nullptr), 0);
    EXPECT_EQ(room.host_slot, 1);
    EXPECT_STREQ(room.guest_name, "Bo");
    // START had set this to 1; the last line of ROOM carries the flag too and resets it.
    EXPECT_EQ(room.started, 0);

    // A forger on another socket: KICK, CLOSE and ROOM are ignored.
    Raw forger;
    for (const char *text : {"VNETDJ1\nKICK\n", "VNETDJ1\nCLOSE\n", "VNETDJ1\nROOM\n0\nEve\nEve\n1\n"}) {
        // The forger shares the host's IP address and differs in the port alone, so the guest has
        // to compare both. The pump result 0 also shows that KICK and CLOSE had no effect.
        forger.send(text, socket_addr(g->sock));
        vnet_os_poll_recv(g->sock, 2000);
        EXPECT_EQ(vnet_lan_direct_guest_pump(g, &room, nullptr), 0) << text;
    }
    EXPECT_STREQ(room.host_name, "Ada");
    EXPECT_EQ(room.host_slot, 1);

    // Chat, swap, ping and leave towards the host.
    ASSERT_EQ(vnet_lan_direct_guest_send_chat(g, "lan:2", "hi\nthere\x01"), 0);
    // A line break turns into a space, whereas other control characters vanish, so "hi\nthere\x01"
    // arrives as "hi there".
    EXPECT_EQ(host.recv(), "VNETDJ1\nCHATREQ\nlan:2\nhi there\n");
    EXPECT_EQ(vnet_lan_direct_guest_send_chat(g, "lan:2", "\x01"), -7);
    host.send("VNETDJ1\nSWAPRES\n0\n", guest_addr);
    vnet_os_poll_recv(g->sock, 2000);
    EXPECT_EQ(vnet_lan_direct_guest_pump(g, &room, nullptr), 0);
    // Starts as neither 0 nor 1, so the check below can tell a refusal that was written from a
    // value left untouched.
    int accepted = 7;
    EXPECT_EQ(vnet_lan_direct_guest_take_swap_result(g, &accepted), 1);
    EXPECT_EQ(accepted, 0);
    EXPECT_EQ(vnet_lan_direct_guest_take_swap_result(g, &accepted), 0);
    host.send("VNETDJ1\nPING\n42\n", guest_addr);
    vnet_os_poll_recv(g->sock, 2000);
    EXPECT_EQ(vnet_lan_direct_guest_pump(g, &room, nullptr), 0);
    // The pump answers a PING by itself and returns the number unchanged; the sender works out the
    // time from its own clock, so the two clocks need not agree.
    EXPECT_EQ(host.recv(), "VNETDJ1\nPONG\n42\n");
    ASSERT_EQ(vnet_lan_direct_guest_leave(g), 0);
    EXPECT_EQ(host.recv(), "VNETDJ1\nLEAVE\n");
    host.send("VNETDJ1\nKICK\n", guest_addr);
    vnet_os_poll_recv(g->sock, 2000);
    // Leaving sends a datagram but does not close the guest object. It still reads from its host,
    // and a kick is reported as 2.
    EXPECT_EQ(vnet_lan_direct_guest_pump(g, &room, nullptr), 2);
    vnet_lan_direct_guest_close(&g);
    EXPECT_EQ(g, nullptr);
}

TEST(LanDirect, JoinOkFromAnotherAddressIsIgnoredAndLeaveWhileJoiningSendsNothing)
{
    LanClock clock(5000);
    Raw host, forger;
    vnet_lan_direct_guest *g = nullptr;
    ASSERT_EQ(
        vnet_lan_direct_guest_join_begin(host.endpoint().c_str(), "Zorvan 4", "1.2.0", "", "Bo", "127.0.0.1:0", &g), 0);
    vnet_sockaddr guest_addr;
    ASSERT_NE(host.recv(&guest_addr), "");
    forger.send("VNETDJ1\nJOIN_OK\n10.0.0.66:1\nEve\n", guest_addr);
    forger.send("VNETDJ1\nJOIN_NAK\nfull\n", guest_addr);
    vnet_os_poll_recv(g->sock, 2000);
    vnet_lan_lobby_room room{};
    // Neither the JOIN_OK nor the JOIN_NAK counts, since both come from a port the guest did not
    // send to. The guest goes on waiting, so a stranger can neither seat it nor turn it away.
    EXPECT_EQ(vnet_lan_direct_guest_join_poll(g, &room), 1);
    EXPECT_EQ(g->joining, 1);
    EXPECT_EQ(vnet_lan_direct_guest_leave(g), 0);
    // The next thing the host hears is the resent request, not a leave.
    lan_now += 400;
    EXPECT_EQ(vnet_lan_direct_guest_join_poll(g, &room), 1);
    EXPECT_EQ(host.recv(), "VNETDJ1\nJOIN_REQ\nZorvan 4\n1.2.0\n\nBo\n");
    host.send("VNETDJ1\nJOIN_NAK\nstarted\n", guest_addr);
    vnet_os_poll_recv(g->sock, 2000);
    EXPECT_EQ(vnet_lan_direct_guest_join_poll(g, &room), -5);
    // No new datagram has arrived for this second poll. The guest remembers the refusal, so a
    // caller that polls once more does not fall back to waiting.
    EXPECT_EQ(vnet_lan_direct_guest_join_poll(g, &room), -5) << "a refusal is kept";
    vnet_lan_direct_guest_close(&g);
}

TEST(LanDirect, RoundTripsAndTheSixtySecondCap)
{
    LanClock clock(100000);
    Host host;
    Raw guest;
    guest.send(join_req("Zorvan 4", "1.2.0", "", "Bo"), host.addr());
    ASSERT_EQ(host.pump(), 1);
    (void)guest.recv();
    ASSERT_EQ(vnet_lan_direct_host_ping(host.h), 0);
    // The number is the host's clock at the time of sending. The PONG brings it back, so the host
    // need not remember its pings.
    EXPECT_EQ(guest.recv(), "VNETDJ1\nPING\n100000\n");
    const struct {
        uint64_t now;
        const char *line;
        int32_t want; // -1: not measured
    } cases[] = {{100250, "100000", 250}, {161001, "100000", 60000}, {100000, "100001", -1}, {100000, "12x", -1}};
    for (const auto &c : cases) {
        lan_now = c.now;
        int32_t rtt = -1;
        guest.send(std::string("VNETDJ1\nPONG\n") + c.line + "\n", host.addr());
        host.pump(&rtt);
        EXPECT_EQ(rtt, c.want) << c.line;
    }
    // A PING without a line is answered "0".
    guest.send("VNETDJ1\nPING\n", host.addr());
    host.pump();
    EXPECT_EQ(guest.recv(), "VNETDJ1\nPONG\n0\n");
}

TEST(LanDirect, ChatRingsKeepTheNewestSixteen)
{
    Host host;
    // Nobody is seated, yet the call succeeds: the host's own lines go into its ring whether or
    // not there is a guest to send them to.
    for (int i = 1; i <= 17; i++)
        ASSERT_EQ(vnet_lan_direct_host_send_chat(host.h, "lan:1", "Ada", ("line " + std::to_string(i)).c_str()), 0);
    vnet_lan_direct_chat_line line;
    std::string seen;
    int count = 0;
    while (vnet_lan_direct_host_take_chat(host.h, &line)) {
        if (count == 0)
            seen = line.text;
        count++;
    }
    EXPECT_EQ(count, 16);
    EXPECT_EQ(seen, "line 2");

    // A guest's chat request is queued on the host and echoed to the guest.
    Raw guest;
    guest.send(join_req("Zorvan 4", "1.2.0", "", "Bo"), host.addr());
    ASSERT_EQ(host.pump(), 1);
    (void)guest.recv();
    guest.send("VNETDJ1\nCHATREQ\nlan:2\nhello\xc3\xa9\n", host.addr());
    host.pump();
    // The request carries an id and a text but no name; the host adds "Bo" from its room, so a
    // guest cannot write under another name. The two bytes of the accented letter pass the
    // control-character filter unchanged.
    EXPECT_EQ(guest.recv(), "VNETDJ1\nCHAT\nlan:2\nBo\nhello\xc3\xa9\n");
    ASSERT_EQ(vnet_lan_direct_host_take_chat(host.h, &line), 1);
    EXPECT_STREQ(line.sender_name, "Bo");
    EXPECT_STREQ(line.text, "hello\xc3\xa9");
}

TEST(LanDirect, RealGuestAndHostFromJoinToStart)
{
    Host host;
    vnet_lan_direct_guest *g = nullptr;
    vnet_lan_lobby_room room{};
    ASSERT_EQ(join_real(host, "1.2.0", "", &g, &room), 0);
    ASSERT_EQ(vnet_lan_direct_guest_send_chat(g, "lan:g", "gg"), 0);
    // The guest sees its own line only after the host has echoed it, so the host is pumped before
    // the guest. Both sides thus show the chat in the host's order.
    host.pump();
    vnet_os_poll_recv(g->sock, 2000);
    EXPECT_EQ(vnet_lan_direct_guest_pump(g, &room, nullptr), 0);
    vnet_lan_direct_chat_line line;
    ASSERT_EQ(vnet_lan_direct_guest_take_chat(g, &line), 1);
    EXPECT_STREQ(line.text, "gg");
    ASSERT_EQ(vnet_lan_direct_guest_ping(g), 0);
    host.pump();
    vnet_os_poll_recv(g->sock, 2000);
    int32_t rtt = -1;
    // 3 means that a round trip was measured. The real clock runs here and loopback may take less
    // than a millisecond, so 0 is a valid time.
    EXPECT_EQ(vnet_lan_direct_guest_pump(g, &room, &rtt), 3);
    EXPECT_GE(rtt, 0);
    // The caller sets the session id and the started flag itself; notify_start sends the id from
    // the record it is given.
    host.room.session_id = 77;
    host.room.started = 1;
    ASSERT_EQ(vnet_lan_direct_host_notify_start(host.h, &host.room), 0);
    vnet_os_poll_recv(g->sock, 2000);
    EXPECT_EQ(vnet_lan_direct_guest_pump(g, &room, nullptr), 1);
    EXPECT_EQ(room.session_id, 77u);
    EXPECT_EQ(room.started, 1);
    vnet_lan_direct_guest_close(&g);
}

TEST(LanDirect, BlockingJoinTimesOutAndBadArguments)
{
    Raw silent;
    vnet_lan_lobby_room room;
    // A pattern other than zero, so that the check on the title can see that the failed join
    // really cleared the record.
    memset(&room, 0x5A, sizeof room);
    vnet_lan_direct_guest *g = nullptr;
    // The timeout argument 0 does not mean an immediate return: the requests counted below show
    // that the join waited long enough for at least one resend before giving up with -6.
    EXPECT_EQ(
        vnet_lan_direct_guest_join(silent.endpoint().c_str(), "Zorvan 4", "1.2.0", "", "Bo", nullptr, 0, &room, &g),
        -6);
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(room.title[0], 0) << "the record is zeroed";
    // The silent host heard the request and its resends every 400 ms.
    int requests = 0;
    // A poll with no wait drains what has piled up in the socket's queue while the join was
    // blocking.
    while (vnet_os_poll_recv(silent.s, 0) == 1) {
        char buf[2048];
        int wb = 0;
        if (vnet_os_recvfrom(silent.s, buf, sizeof buf, nullptr, &wb) > 0)
            requests++;
    }
    EXPECT_GE(requests, 2);

    const struct {
        const char *endpoint, *game;
    } bad[] = {{"127.0.0.1", "Zorvan 4"}, {":7777", "Zorvan 4"},           {"127.0.0.1:0", "Zorvan 4"},
               {"127.0.0.1:7777", ""},    {"127.0.0.1:99999", "Zorvan 4"}, {"", "Zorvan 4"}};
    for (const auto &b : bad)
        EXPECT_EQ(vnet_lan_direct_guest_join_begin(b.endpoint, b.game, "", "", "", nullptr, &g), -7) << b.endpoint;
    std::string huge(3000, 'p');
    // A password of 3000 bytes is refused before sending rather than cut short, since a cut one
    // would reach the host as a wrong password.
    EXPECT_EQ(vnet_lan_direct_guest_join_begin("127.0.0.1:7777", "Zorvan 4", "", huge.c_str(), "", nullptr, &g), -7);
    vnet_lan_direct_host *h = nullptr;
    // A host must name a port as well, though 0 is fine for it because the system then picks one;
    // for a guest port 0 is no destination and is refused above.
    EXPECT_EQ(vnet_lan_direct_host_open(&h, "127.0.0.1", nullptr), -7);
    EXPECT_EQ(vnet_lan_direct_host_open(&h, "", nullptr), -7);
    EXPECT_EQ(h, nullptr);
    // The codes for a null object differ by call: the host's pump reports no change, the guest's
    // pump -1, and the join poll a bad argument.
    EXPECT_EQ(vnet_lan_direct_host_pump(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(vnet_lan_direct_guest_pump(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(vnet_lan_direct_guest_join_poll(nullptr, &room), -7);
}

TEST(LanDirect, OversizedAndForeignDatagramsAreIgnored)
{
    Host host;
    Raw guest;
    const std::string junk[] = {"VNETDJ1\nJOIN_REQ\n" + std::string(2100, 'x') + "\n",
                                "VNETDJ2\nJOIN_REQ\nZorvan 4\n1.2.0\n\nBo\n", "VNETDJ1", "", "VNETDJ1\nNOPE\n"};
    for (const std::string &d : junk) {
        if (!d.empty())
            guest.send(d, host.addr());
    }
    guest.send(join_req("Zorvan 4", "1.2.0", "", "Bo"), host.addr());
    int changed = 0;
    // The junk is ahead of the good request in the queue, so it may take several pumps until the
    // room changes.
    for (int i = 0; i < 10 && !changed; i++)
        changed = host.pump();
    EXPECT_EQ(changed, 1);
    // Answers arrive in the order they were sent here, so a JOIN_OK as the first datagram means
    // that none of the junk drew a reply, not even a JOIN_NAK.
    EXPECT_EQ(guest.recv().rfind("VNETDJ1\nJOIN_OK\n", 0), 0u) << "only the good request was answered";
}

} // namespace

namespace {

TEST(LanDirect, WrongPasswordsFromOneAddressWaitLongerEachTime)
{
    LanClock clock;
    Host host("4711");
    Raw guesser;
    // Nothing in the queue from earlier requests: each send is read by one pump.
    auto ask = [&](const Raw &from, const char *password) {
        // One request and one pump per call keep the queue empty. The short wait of 100 ms for the
        // answer is enough on loopback and keeps the many silent cases quick.
        from.send(join_req("Zorvan 4", "1.2.0", password, "Eve"), host.addr());
        host.pump();
        std::string out;
        return from.LanRaw::recv(&out, nullptr, 100) ? out : std::string("(no answer)");
    };
    const std::string nak = "VNETDJ1\nJOIN_NAK\npassword\n";
    for (int i = 0; i < VNET_LAN_DIRECT_FREE_GUESSES; i++)
        EXPECT_EQ(ask(guesser, "0000"), nak) << "free guess " << i;
    EXPECT_EQ(host.h->chat_count, 0) << "nothing to tell yet";
    // The fourth wrong one is answered and starts a wait of 1 s.
    EXPECT_EQ(ask(guesser, "0001"), nak);
    vnet_lan_direct_chat_line line{};
    // The host puts the notice into its own chat ring under the name "Room", so whoever reads the
    // chat there sees it without a separate call.
    ASSERT_EQ(vnet_lan_direct_host_take_chat(host.h, &line), 1);
    EXPECT_STREQ(line.sender_name, "Room");
    EXPECT_STREQ(line.text,
                 "4 wrong Direct IP passwords from 127.0.0.1: its next try waits 1 s (longer after each wrong one)");
    // Inside the wait even the right password is not read.
    EXPECT_EQ(ask(guesser, "4711"), "(no answer)");
    EXPECT_EQ(host.room.guest_name[0], 0);
    // The waits double: 1 s, 2 s, 4 s ...
    const uint64_t waits[] = {1000, 2000, 4000, 8000};
    for (uint64_t w : waits) {
        // One millisecond before the end the try is dropped unread, and at the end it is answered.
        // The silent tries neither count nor lengthen the wait: the four rounds add four wrong
        // passwords, which makes eight, and the next wait is 16 s.
        lan_now += w - 1;
        EXPECT_EQ(ask(guesser, "0002"), "(no answer)") << w;
        lan_now += 1;
        EXPECT_EQ(ask(guesser, "0002"), nak) << w;
    }
    // Eight wrong ones: the room hears of it again.
    ASSERT_EQ(vnet_lan_direct_host_take_chat(host.h, &line), 1);
    EXPECT_STREQ(line.text,
                 "8 wrong Direct IP passwords from 127.0.0.1: its next try waits 16 s (longer after each wrong one)");
    // Another address is not slowed by the guesser.
    Raw other;
    vnet_os_socket_destroy(&other.s);
    other.s = vnet_os_socket_create_dgram();
    vnet_sockaddr at = vnet_sockaddr_ipv4(0x7F000002u, 0);
    ASSERT_EQ(vnet_os_bind(other.s, &at), 0);
    vnet_os_set_nonblocking(other.s);
    std::string ok = ask(other, "4711");
    EXPECT_EQ(ok.rfind("VNETDJ1\nJOIN_OK\n", 0), 0u) << ok;
    EXPECT_STREQ(host.room.guest_name, "Eve");
    // The wait has an upper bound of 60 s.
    for (int i = 0; i < 10; i++) {
        // Each step is as long as the longest wait, so every one of the ten tries is read and
        // counts as wrong. Doubling from 16 s gives 32 s and then 64 s, which the bound cuts to 60
        // s. The seat is taken by now, but the password is checked before that.
        lan_now += VNET_LAN_DIRECT_GUESS_WAIT_MAX_MS;
        ask(guesser, "9999");
    }
    lan_now += VNET_LAN_DIRECT_GUESS_WAIT_MAX_MS - 1;
    EXPECT_EQ(ask(guesser, "9999"), "(no answer)");
    lan_now += 1;
    EXPECT_NE(ask(guesser, "9999"), "(no answer)");
}

} // namespace
