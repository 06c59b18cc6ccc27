// The four-seat LAN room on 127.0.0.1: room objects against each other, and raw sockets that
// speak the datagram format byte by byte. Time runs on the OS layer's clock hook, so the
// 10-second silences and the 800 ms launch delay take no real time.
#include "netplay/lan/vnet_lan_room.h"

#include "net/link/vnet_platform.h"

#include "lan_test_util.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

uint16_t free_port() { return lan_free_port(); }

// Builds a record that a host accepts as it stands. The ids, revisions, ready mask and launch
// token stay zero: the host supplies them when the room opens, and the codec test, which has no
// host, sets by hand the ones it needs.
vnet_lan_room_info room_info(int seats)
{
    vnet_lan_room_info i{};
    snprintf(i.title, sizeof i.title, "Friday");
    snprintf(i.game, sizeof i.game, "Zorvan 4");
    snprintf(i.version, sizeof i.version, "1.2.0");
    snprintf(i.endpoint, sizeof i.endpoint, "192.168.1.5:7777");
    snprintf(i.mod_set, sizeof i.mod_set, "pkg.a@1");
    snprintf(i.members[0].name, sizeof i.members[0].name, "Host");
    i.seats = seats;
    i.delay = 3;
    i.rollback = 1;
    i.prediction = 6;
    return i;
}

// The clock is declared before everything else, so it is constructed before the constructor body
// opens the host, and it is destroyed only after the destructor has closed every room. Keep that
// order when adding members.
struct Room {
    LanClock clock;
    vnet_lan_room *host = nullptr;
    std::vector<vnet_lan_room *> guests;
    std::string endpoint;

    explicit Room(int seats, const char *password = "pw")
    {
        uint16_t port = free_port();
        endpoint = "127.0.0.1:" + std::to_string(port);
        vnet_lan_room_info info = room_info(seats);
        // A constructor cannot use ASSERT_EQ, which returns from the function, so a failed open is
        // only recorded here. The run loop tests host for null for the same reason.
        EXPECT_EQ(vnet_lan_room_host_open(&host, endpoint.c_str(), &info, password), 0);
    }
    ~Room()
    {
        // A test may close a guest early, and its entry then stays in the vector. The loops in the
        // tests skip null entries, so they rely on the close clearing the pointer through the
        // address it is given.
        for (vnet_lan_room *&g : guests)
            vnet_lan_room_close(&g);
        vnet_lan_room_close(&host);
    }
    // Opens a guest and returns its index.
    int add(const char *name, const char *password = "pw", int max_seats = 4, const char *version = "1.2.0")
    {
        vnet_lan_room *g = nullptr;
        // A return of 0 means only that the attempt has begun. Whether the host accepts or refuses
        // the guest shows later, in the value its pump returns once the clock has been run.
        EXPECT_EQ(vnet_lan_room_guest_open(&g, "127.0.0.1:0", endpoint.c_str(), "Zorvan 4", version, password, name,
                                           max_seats),
                  0);
        // The entry is added even when the open failed, so that indices keep matching the order of
        // the add calls.
        guests.push_back(g);
        return (int)guests.size() - 1;
    }
    // Advances the clock by ms in 20 ms steps, pumping the host (when host_too) and the listed
    // guests (all when empty).
    void run(uint64_t ms, bool host_too = true, std::vector<int> only = {}, bool guests_too = true)
    {
        // An empty list means every guest, so an empty list alone cannot ask for none. That is
        // what guests_too = false is for: it leaves the list empty and no guest is pumped.
        if (only.empty() && guests_too)
            for (size_t i = 0; i < guests.size(); i++)
                only.push_back((int)i);
        // The time is rounded up to whole steps: run(50) makes three steps and moves the clock by
        // 60 ms, while run(0) does nothing.
        for (uint64_t t = 0; t < ms; t += 20) {
            lan_now += 20;
            if (host_too && host)
                vnet_lan_room_pump(host);
            for (int i : only)
                if (guests[i])
                    vnet_lan_room_pump(guests[i]);
            // This pause is real time and gives the loopback datagrams a moment to arrive. lan_now
            // does not change, so the second host pump handles what the guests have just sent
            // within the same simulated step.
            vnet_os_sleep_micros(50);
            if (host_too && host)
                vnet_lan_room_pump(host);
        }
    }
    const vnet_lan_room_info &hs() const { return *vnet_lan_room_state(host); }
    // Counts the host as well as the guests, since an id of 0 is what marks an empty seat. A
    // two-seat room with one guest therefore gives 2.
    int occupied() const
    {
        int n = 0;
        for (int s = 0; s < hs().seats; s++)
            n += hs().members[s].id != 0;
        return n;
    }
};

TEST(LanRoom, FourRoomsJoinReadyMoveKickStartAndLaunch)
{
    Room room(4);
    room.add("Bo");
    room.add("Cy");
    room.add("Di");
    room.run(600);
    ASSERT_EQ(room.occupied(), 4);
    for (vnet_lan_room *g : room.guests) {
        EXPECT_EQ(vnet_lan_room_pump(g), 0);
        // Equal revisions show that each guest holds the host's latest record and not merely some
        // earlier state in which it already had a seat.
        EXPECT_EQ(vnet_lan_room_state(g)->revision, room.hs().revision);
        EXPECT_GE(vnet_lan_room_local_slot(g), 1);
        EXPECT_FALSE(vnet_lan_room_is_host(g));
    }
    EXPECT_TRUE(vnet_lan_room_is_host(room.host));
    EXPECT_EQ(vnet_lan_room_local_slot(room.host), 0);
    // The host has a measured round trip for a seated guest. Its own seat, and a guest asking
    // about another seat, read -1, the value for unknown.
    EXPECT_GE(vnet_lan_room_member_rtt(room.host, 1), 0);
    EXPECT_EQ(vnet_lan_room_member_rtt(room.host, 0), -1);
    EXPECT_EQ(vnet_lan_room_member_rtt(room.guests[0], 1), -1);

    // Kick the member of seat 3; then the guest in seat 1 moves there.
    const int kicked = vnet_lan_room_local_slot(room.guests[2]) == 3   ? 2
                       : vnet_lan_room_local_slot(room.guests[1]) == 3 ? 1
                                                                       : 0;
    // The seats follow the order in which the joins reached the host, so the guest in seat 3 was
    // looked up above. The kick empties the seat at once: the second kick of seat 3 fails before
    // the clock has moved.
    ASSERT_EQ(vnet_lan_room_kick(room.host, 3), 0);
    EXPECT_EQ(vnet_lan_room_kick(room.host, 0), -7) << "not the host's own seat";
    EXPECT_EQ(vnet_lan_room_kick(room.host, 3), -7) << "an empty seat";
    room.run(400);
    // The kicked guest learns of its removal through its own pump, which returns -10. Closing it
    // then turns its entry into null, and the search for the mover below depends on that to skip
    // it.
    EXPECT_EQ(vnet_lan_room_pump(room.guests[kicked]), -10);
    vnet_lan_room_close(&room.guests[kicked]);
    int mover = -1;
    for (int i = 0; i < 3; i++)
        if (room.guests[i] && vnet_lan_room_local_slot(room.guests[i]) == 1)
            mover = i;
    ASSERT_GE(mover, 0);
    // A guest checks a move against the state it already holds, so both refusals come back at
    // once. The valid move below returns 0 when it is merely asked for, and the new seat shows
    // only after the clock has run.
    EXPECT_EQ(vnet_lan_room_move(room.guests[mover], 1, 2), -12) << "seat 2 is occupied";
    EXPECT_EQ(vnet_lan_room_move(room.guests[mover], 2, 3), -7) << "only from its own seat";
    ASSERT_EQ(vnet_lan_room_move(room.guests[mover], 1, 3), 0);
    room.run(600);
    EXPECT_EQ(vnet_lan_room_local_slot(room.guests[mover]), 3);
    EXPECT_EQ(room.hs().members[1].id, 0u);
    EXPECT_EQ(room.hs().members[3].id, vnet_lan_room_member_id(room.guests[mover]));

    // The host moves itself to seat 1 (the host seat follows) and back.
    ASSERT_EQ(vnet_lan_room_move(room.host, 0, 1), 0);
    // The host's own moves need no round trip: host_seat has changed before any pump, and the move
    // back can follow directly.
    EXPECT_EQ(room.hs().host_seat, 1);
    ASSERT_EQ(vnet_lan_room_move(room.host, 1, 0), 0);

    // The host cannot move anyone onto an occupied seat, itself included: the seated players
    // all stay in the roster, on their seats, as every guest sees it.
    const uint32_t in_two = room.hs().members[2].id, in_three = room.hs().members[3].id;
    ASSERT_NE(in_two, 0u);
    ASSERT_NE(in_three, 0u);
    // The roster revision is noted so that the refused moves can be shown to have changed nothing.
    // Comparing the seats alone would miss a change that was made and then undone.
    const uint32_t revision = room.hs().roster_revision;
    EXPECT_EQ(vnet_lan_room_move(room.host, 3, 2), -12);
    EXPECT_EQ(vnet_lan_room_move(room.host, 0, 3), -12);
    room.run(300);
    EXPECT_EQ(room.hs().members[2].id, in_two);
    EXPECT_EQ(room.hs().members[3].id, in_three);
    EXPECT_EQ(room.hs().host_seat, 0);
    EXPECT_EQ(room.hs().roster_revision, revision);
    EXPECT_EQ(room.occupied(), 3);
    for (vnet_lan_room *g : room.guests) {
        if (!g)
            continue;
        const uint32_t id = vnet_lan_room_member_id(g);
        EXPECT_TRUE(id == in_two || id == in_three);
        // Members are matched by id because the guests' order in the vector says nothing about
        // their seats: the guest whose id was read from seat 2 must report slot 2, and the other
        // slot 3.
        EXPECT_EQ(vnet_lan_room_local_slot(g), id == in_two ? 2 : 3);
        EXPECT_EQ(vnet_lan_room_state(g)->members[2].id, in_two);
        EXPECT_EQ(vnet_lan_room_state(g)->members[3].id, in_three);
    }

    // Chat from a guest reaches everyone with its sender's key.
    ASSERT_EQ(vnet_lan_room_send_chat(room.guests[mover], "hello all"), 0);
    // Text holding a control byte is refused before it is sent, so only one message is in flight
    // and the counts below stay exact.
    EXPECT_EQ(vnet_lan_room_send_chat(room.guests[mover], "bad\x01"), -7);
    room.run(200);
    vnet_lan_room_chat chat;
    char key[64];
    // The key is the member id as eight lower-case hex digits, padded with zeros: an id of 0x2a
    // would give "lan:0000002a".
    snprintf(key, sizeof key, "lan:%08x", (unsigned)vnet_lan_room_member_id(room.guests[mover]));
    ASSERT_EQ(vnet_lan_room_take_chat(room.host, &chat), 1);
    EXPECT_STREQ(chat.text, "hello all");
    EXPECT_STREQ(chat.key, key);
    for (vnet_lan_room *g : room.guests) {
        if (!g)
            continue;
        // The loop includes the sender, which also gets its own line back through the room. The
        // second take returning 0 shows that the line was delivered once and not repeated.
        ASSERT_EQ(vnet_lan_room_take_chat(g, &chat), 1);
        EXPECT_STREQ(chat.text, "hello all");
        EXPECT_EQ(vnet_lan_room_take_chat(g, &chat), 0);
    }

    // Everyone ready, start, every acknowledgement, launch.
    EXPECT_EQ(vnet_lan_room_start(room.host), -9);
    ASSERT_EQ(vnet_lan_room_set_ready(room.host, 1), 0);
    for (vnet_lan_room *g : room.guests) {
        if (g) {
            ASSERT_EQ(vnet_lan_room_set_ready(g, 1), 0);
        }
    }
    room.run(600);
    ASSERT_TRUE(vnet_lan_room_all_ready(room.host));
    ASSERT_EQ(vnet_lan_room_start(room.host), 0);
    room.run(200);
    ASSERT_EQ(room.hs().started, 1);
    EXPECT_NE(room.hs().launch_token, 0u);
    EXPECT_EQ(vnet_lan_room_set_ready(room.host, 0), -7) << "not after the start";
    // After the start a guest's move gives -5, the same code that a late joiner gets from a
    // started room.
    EXPECT_EQ(vnet_lan_room_move(room.guests[mover], 3, 1), -5);
    // Together with the 200 ms before it, this carries every room past the 800 ms launch delay,
    // even one that noted the start a little later than the host.
    room.run(1000);
    EXPECT_TRUE(vnet_lan_room_launch_ready(room.host));
    for (vnet_lan_room *g : room.guests) {
        if (!g)
            continue;
        EXPECT_TRUE(vnet_lan_room_launch_ready(g));
        EXPECT_EQ(vnet_lan_room_state(g)->launch_token, room.hs().launch_token);
    }
}

TEST(LanRoom, JoinRefusals)
{
    // Each row builds its own room, so no refusal can affect the next. want is what the tested
    // guest's pump returns: 0 when seated, otherwise the reason. The last row holds the boundary:
    // a guest limited to 3 seats fits a 3-seat room, while a limit of 2 gives -4, the same code as
    // a wrong version.
    struct Case {
        const char *name;
        int seats;
        int seated_first; // guests seated before the tested one
        bool start_first;
        const char *password, *version;
        int max_seats;
        int want;
    } cases[] = {
        {"a 2-seat guest into a 3-seat room", 3, 0, false, "pw", "1.2.0", 2, -4},
        {"wrong password", 3, 0, false, "nope", "1.2.0", 4, -3},
        {"wrong version", 3, 0, false, "pw", "1.2.1", 4, -4},
        {"full", 2, 1, false, "pw", "1.2.0", 4, -2},
        {"started", 3, 1, true, "pw", "1.2.0", 4, -5},
        {"accepted", 3, 1, false, "pw", "1.2.0", 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Room room(c.seats);
        // In the "full" row the host and one early guest fill both seats. In the "started" row
        // they leave the third seat empty, so the late guest is refused for the start and not for
        // want of a seat.
        for (int i = 0; i < c.seated_first; i++)
            room.add(("early" + std::to_string(i)).c_str());
        room.run(400);
        if (c.start_first) {
            vnet_lan_room_set_ready(room.host, 1);
            for (vnet_lan_room *g : room.guests)
                vnet_lan_room_set_ready(g, 1);
            room.run(400);
            // The third seat is still empty here, and the start is accepted all the same: only
            // occupied seats have to be ready.
            ASSERT_EQ(vnet_lan_room_start(room.host), 0);
            room.run(400);
            ASSERT_EQ(room.hs().started, 1);
        }
        int k = room.add("Late", c.password, c.max_seats, c.version);
        room.run(400);
        EXPECT_EQ(vnet_lan_room_pump(room.guests[k]), c.want);
    }
}

TEST(LanRoom, SetCapsClearsReadyAndStartWaitsForEveryAcknowledgement)
{
    Room room(3);
    room.add("Bo");
    room.add("Cy");
    room.run(400);
    ASSERT_EQ(vnet_lan_room_set_ready(room.host, 1), 0);
    for (vnet_lan_room *g : room.guests)
        ASSERT_EQ(vnet_lan_room_set_ready(g, 1), 0);
    room.run(400);
    ASSERT_TRUE(vnet_lan_room_all_ready(room.host));

    const uint32_t roster = room.hs().roster_revision;
    // Changing the settings withdraws everyone's agreement. The ready mask drops to 0 and the
    // roster revision rises, which is what makes ready requests still on their way out of date.
    ASSERT_EQ(vnet_lan_room_set_caps(room.host, 5, 1, 6, 0, "pkg.a@1"), 0);
    EXPECT_EQ(room.hs().ready_mask, 0u);
    EXPECT_GT(room.hs().roster_revision, roster);
    EXPECT_EQ(room.hs().delay, 5);
    const uint32_t revision = room.hs().revision;
    EXPECT_EQ(vnet_lan_room_set_caps(room.host, 5, 1, 6, 0, "pkg.a@1"), 0);
    EXPECT_EQ(room.hs().revision, revision) << "an identical record changes nothing";
    EXPECT_EQ(vnet_lan_room_set_caps(room.host, 5, 1, 0, 0, ""), -7) << "prediction 0 is not valid";
    EXPECT_EQ(vnet_lan_room_set_caps(room.host, 5, 1, 6, 0, "bad\n"), -7);
    // The arguments are valid here, unlike those of the two calls before, so the -7 comes from the
    // caller being a guest.
    EXPECT_EQ(vnet_lan_room_set_caps(room.guests[0], 5, 1, 6, 0, ""), -7) << "host only";
    room.run(400);
    EXPECT_EQ(vnet_lan_room_state(room.guests[0])->delay, 5);
    EXPECT_EQ(vnet_lan_room_start(room.host), -9) << "a seat not ready";

    // A ready request made on the old roster is refused by the host (-8): the guest asks,
    // then the roster changes before the request arrives.
    ASSERT_EQ(vnet_lan_room_set_ready(room.guests[0], 1), 0);
    // Nothing is pumped between the guest's request and this change, so the request still names
    // the roster it was made on. Running the clock between the two would let it be accepted and
    // the case would be lost.
    ASSERT_EQ(vnet_lan_room_set_caps(room.host, 6, 1, 6, 0, "pkg.a@1"), 0);
    room.run(400);
    // Despite its name this is the seat of guests[0], not seat 0, which is the host's. It picks
    // the bit to test in the mask: seat 2 would be bit 2, value 4.
    const int seat0 = vnet_lan_room_local_slot(room.guests[0]);
    EXPECT_EQ((room.hs().ready_mask >> seat0) & 1, 0u);

    ASSERT_EQ(vnet_lan_room_set_ready(room.host, 1), 0);
    for (vnet_lan_room *g : room.guests)
        ASSERT_EQ(vnet_lan_room_set_ready(g, 1), 0);
    room.run(400);
    ASSERT_TRUE(vnet_lan_room_all_ready(room.host));
    // A host change the members have not seen yet: the start waits for their acknowledgement.
    ASSERT_EQ(vnet_lan_room_set_ready(room.host, 0), 0);
    ASSERT_EQ(vnet_lan_room_set_ready(room.host, 1), 0);
    ASSERT_EQ(vnet_lan_room_start(room.host), 0);
    // No guest is pumped for this second, so no acknowledgement can arrive. It stays far below the
    // 10 s of silence after which the host would drop the guests and change what is being tested.
    room.run(1000, true, {}, false);
    EXPECT_EQ(room.hs().started, 0) << "no member acknowledged the current revision";
    room.run(400);
    EXPECT_EQ(room.hs().started, 1);
}

TEST(LanRoom, SilentMembersAndSilentHosts)
{
    {
        Room room(3);
        room.add("Bo");
        room.add("Cy");
        room.run(400);
        ASSERT_EQ(room.occupied(), 3);
        const uint32_t silent = vnet_lan_room_member_id(room.guests[1]);
        // At worst the silence is now 200 + 9700 = 9900 ms, just under the limit. The next 600 ms
        // bring it to at least 10300 ms, so the removal must fall between the two checks.
        room.run(9700, true, {0}); // its last acknowledgement went out at most 200 ms ago
        EXPECT_EQ(room.occupied(), 3) << "not yet 10 s";
        room.run(600, true, {0});
        EXPECT_EQ(room.occupied(), 2);
        for (int s = 0; s < 3; s++)
            EXPECT_NE(room.hs().members[s].id, silent);
        EXPECT_EQ(vnet_lan_room_pump(room.guests[0]), 0);
        // This guest has not been pumped since it fell silent, and it reports -6, the same code
        // the guests below report when it is the host that goes quiet.
        EXPECT_EQ(vnet_lan_room_pump(room.guests[1]), -6) << "removed for its silence";
    }
    {
        Room room(3);
        room.add("Bo");
        room.add("Cy");
        room.run(400);
        // Only the guests are pumped here. Each has to notice by itself that nothing has come from
        // the host for more than 10 s.
        room.run(10400, false);
        for (vnet_lan_room *g : room.guests)
            EXPECT_EQ(vnet_lan_room_pump(g), -6);
    }
}

TEST(LanRoom, GuestClosingAfterTheStart)
{
    // The two values lie on either side of the 800 ms launch delay, since closing means something
    // different before and after the launch.
    for (uint64_t after : {500u, 900u}) {
        SCOPED_TRACE(after);
        Room room(2);
        room.add("Bo");
        room.run(400);
        vnet_lan_room_set_ready(room.host, 1);
        vnet_lan_room_set_ready(room.guests[0], 1);
        room.run(400);
        ASSERT_EQ(vnet_lan_room_start(room.host), 0);
        // Pump until the guest notes the start, then let `after` ms pass.
        for (int i = 0; i < 50 && !vnet_lan_room_state(room.guests[0])->started; i++)
            room.run(20);
        ASSERT_EQ(vnet_lan_room_state(room.guests[0])->started, 1);
        // The step in which the guest noted the start is taken off. For 500 this runs 480 ms and
        // the launch is not ready, for 900 it runs 880 ms and it is.
        room.run(after - 20);
        EXPECT_EQ(vnet_lan_room_launch_ready(room.guests[0]), after >= 800);
        vnet_lan_room_close(&room.guests[0]);
        room.run(200, true, {});
        if (after < 800) {
            // Leaving before the launch frees the seat and also cancels the start, so the host is
            // back in an open room.
            EXPECT_EQ(room.occupied(), 1) << "the leave removed the member";
            EXPECT_EQ(room.hs().started, 0);
        } else {
            EXPECT_EQ(room.occupied(), 2) << "a launched guest closes silently";
            EXPECT_TRUE(vnet_lan_room_launch_ready(room.host));
        }
    }
}

// ---- raw sockets ----

struct Raw : LanRaw {
    void send_bytes(const std::vector<uint8_t> &d, uint16_t port) const
    {
        LanRaw::send(d.data(), d.size(), vnet_sockaddr_ipv4(k_lan_loopback, port));
    }
    // Decoded datagrams waiting now.
    std::vector<std::pair<vnet_lan_room_header, std::vector<uint8_t>>> take() const
    {
        // Datagrams that do not decode are dropped here, so the sizes checked by the tests count
        // valid ones only. The loop ends at the first failed receive, or after 256 datagrams. Each
        // body is copied, because d is reused in the next round.
        std::vector<std::pair<vnet_lan_room_header, std::vector<uint8_t>>> out;
        std::string d;
        for (int i = 0; i < 256 && LanRaw::recv(&d, nullptr, 0); i++) {
            vnet_lan_room_header h;
            const uint8_t *body;
            size_t size;
            if (vnet_lan_room_decode((const uint8_t *)d.data(), d.size(), &h, &body, &size))
                out.push_back({h, std::vector<uint8_t>(body, body + size)});
        }
        return out;
    }
};

void put_u32(std::vector<uint8_t> &b, uint32_t v)
{
    // Writes the lowest byte first, whatever the machine's own order: 0x1234abcd becomes cd ab 34
    // 12.
    for (int i = 0; i < 4; i++)
        b.push_back((uint8_t)(v >> (8 * i)));
}
void put_str(std::vector<uint8_t> &b, const char *s)
{
    // A string is its length followed by its bytes, without a terminator, so "Raw" takes 4 + 3 = 7
    // bytes.
    put_u32(b, (uint32_t)strlen(s));
    b.insert(b.end(), s, s + strlen(s));
}

std::vector<uint8_t> datagram(uint32_t type, uint32_t room_id, uint32_t member, uint32_t seq, uint32_t rev,
                              const std::vector<uint8_t> &body = {})
{
    vnet_lan_room_header h{type, room_id, member, seq, rev, 0};
    // The buffer is cut to the length the encoder reports. If the encoder refuses, the result is
    // an empty vector, so a body that is too large does not fail here but shows up later as an
    // answer that never comes.
    std::vector<uint8_t> out(2048);
    int n = vnet_lan_room_encode(&h, body.data(), body.size(), out.data(), out.size());
    out.resize(n < 0 ? 0 : (size_t)n);
    return out;
}

std::vector<uint8_t> join_body(const char *password, uint32_t max_seats = 4)
{
    // The order of the fields is the wire format. With the password "nope" the body is 12 + 9 + 8
    // + 7 + 4 = 40 bytes.
    std::vector<uint8_t> b;
    put_str(b, "Zorvan 4");
    put_str(b, "1.2.0");
    put_str(b, password);
    put_str(b, "Raw");
    put_u32(b, max_seats);
    return b;
}

TEST(LanRoom, RawDatagramEdges)
{
    Room room(3);
    const uint16_t port = (uint16_t)std::stoi(room.endpoint.substr(room.endpoint.find(':') + 1));
    Raw raw;
    const uint32_t me = 0x1234abcd;

    // Faulty datagrams are ignored: a 35-byte one, a 2048-byte one, a flipped checksum bit, a
    // foreign magic, bytes left over in the body. The wrong-password join after them is the
    // first thing answered.
    std::vector<uint8_t> good = datagram(VNET_LR_JOIN, 0, me, 0, 0, join_body("nope"));
    std::vector<uint8_t> short35(good.begin(), good.begin() + 35);
    std::vector<uint8_t> long2048 = datagram(VNET_LR_JOIN, 0, me, 0, 0, std::vector<uint8_t>(2000, 0));
    long2048.resize(2048, 0);
    std::vector<uint8_t> flipped = good;
    flipped[33] ^= 0x10;
    std::vector<uint8_t> foreign = good;
    foreign[6] = '5';
    // This body goes through the encoder, so its surplus byte is the only thing wrong with it. It
    // carries the right password: were it accepted, the guest would be seated and the first answer
    // would not be the refusal with -3.
    std::vector<uint8_t> leftover_body = join_body("pw");
    leftover_body.push_back(0);
    for (const auto &d :
         {short35, long2048, flipped, foreign, datagram(VNET_LR_JOIN, 0, me, 0, 0, leftover_body), good})
        raw.send_bytes(d, port);
    room.run(40);
    auto got = raw.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first.type, (uint32_t)VNET_LR_REFUSE);
    EXPECT_EQ(got[0].first.argument, -3);
    EXPECT_EQ(got[0].first.member_id, me);

    // The right password seats the raw guest.
    raw.send_bytes(datagram(VNET_LR_JOIN, 0, me, 0, 0, join_body("pw")), port);
    // The same id is used again after the refusal and is seated, so a wrong password does not bar
    // an id. A kick does, as the end of this test shows.
    room.run(20);
    got = raw.take();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].first.type, (uint32_t)VNET_LR_STATE);
    vnet_lan_room_info info{};
    ASSERT_EQ(vnet_lan_room_info_read(got[0].second.data(), got[0].second.size(), &info), 1);
    EXPECT_EQ(info.members[1].id, me);
    // The join was sent with room id 0 because the guest could not know the real one. It comes
    // from the header of the first state, as does the revision, while the roster revision is read
    // from the body.
    const uint32_t room_id = got[0].first.room_id;
    uint32_t roster = info.roster_revision;
    uint32_t revision = got[0].first.revision;

    // A ready request on an old roster: -8 and nothing changes.
    auto request = [&](uint32_t seq, uint32_t kind, uint32_t a, uint32_t b) {
        std::vector<uint8_t> body;
        put_u32(body, kind);
        put_u32(body, a);
        put_u32(body, b);
        raw.send_bytes(datagram(VNET_LR_REQUEST, room_id, me, seq, revision, body), port);
        // One step is enough for the host to read the request and answer. The answer is a state
        // with the request's own sequence number, and its argument holds the result; other
        // datagrams are passed over. A return of 99 means that no such answer came.
        room.run(20);
        for (auto &d : raw.take())
            if (d.first.type == VNET_LR_STATE && d.first.sequence == seq)
                return d.first.argument;
        return 99;
    };
    EXPECT_EQ(request(1, 1, 1, roster - 1 + 100), -8);
    EXPECT_EQ(room.hs().ready_mask, 0u);
    // One request number sent twice: both answered 0, applied once (the revision rises once).
    const uint32_t before = room.hs().revision;
    EXPECT_EQ(request(2, 1, 1, roster), 0);
    // The raw guest sits in seat 1, so its ready flag is bit 1: 1 << 1 = 2.
    EXPECT_EQ(room.hs().ready_mask, 2u);
    EXPECT_EQ(request(2, 1, 1, roster), 0);
    EXPECT_EQ(room.hs().revision, before + 1);
    EXPECT_EQ(request(3, 9, 0, 0), -7) << "an unknown kind";

    // Kicked, then trying again with the same id: -8.
    ASSERT_EQ(vnet_lan_room_kick(room.host, 1), 0);
    room.run(20);
    got = raw.take();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].first.type, (uint32_t)VNET_LR_REMOVED);
    EXPECT_EQ(got[0].first.argument, -10);
    room.run(200); // notices are repeated at most every 200 ms
    // An acknowledgement would normally get no notice in return. Here it comes from a member that
    // has been removed, and that makes the host repeat the notice.
    raw.send_bytes(datagram(VNET_LR_STATE_ACK, room_id, me, 3, revision), port);
    room.run(20);
    got = raw.take();
    ASSERT_EQ(got.size(), 1u) << "a removed member hears its notice again";
    EXPECT_EQ(got[0].first.type, (uint32_t)VNET_LR_REMOVED);
    raw.send_bytes(datagram(VNET_LR_JOIN, 0, me, 0, 0, join_body("pw")), port);
    room.run(20);
    got = raw.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first.type, (uint32_t)VNET_LR_REFUSE);
    EXPECT_EQ(got[0].first.argument, -8);
}

TEST(LanRoom, ALostPongDoesNotFreezeTheRoundTrip)
{
    Room room(2);
    const uint16_t port = (uint16_t)std::stoi(room.endpoint.substr(room.endpoint.find(':') + 1));
    Raw raw;
    const uint32_t me = 0x5eed0001;
    raw.send_bytes(datagram(VNET_LR_JOIN, 0, me, 0, 0, join_body("pw")), port);
    room.run(20);
    auto got = raw.take();
    ASSERT_FALSE(got.empty());
    const uint32_t room_id = got[0].first.room_id;
    // The raw member answers every ping but the first (its pong is lost), and acknowledges the
    // state so that it stays seated. The host asks again and measures anew.
    int pings = 0, answered = 0;
    for (auto &d : got)
        pings += d.first.type == VNET_LR_PING;
    ASSERT_EQ(pings, 1) << "the first ping comes with the seat; it goes unanswered";
    auto step = [&](bool answer) {
        room.run(20);
        for (auto &d : raw.take()) {
            // The state must be acknowledged in every step, because a member that stays silent for
            // 10 s is removed and its round trip could no longer be read.
            if (d.first.type == VNET_LR_STATE)
                raw.send_bytes(datagram(VNET_LR_STATE_ACK, room_id, me, 0, d.first.revision), port);
            if (d.first.type != VNET_LR_PING)
                continue;
            pings++;
            if (answer && pings > 1) {
                // The pong sends back the revision field of the ping, which lets the host match it
                // to the ping it sent.
                raw.send_bytes(datagram(VNET_LR_PONG, room_id, me, 0, d.first.revision), port);
                answered++;
            }
        }
    };
    for (int i = 0; i < 150 && vnet_lan_room_member_rtt(room.host, 1) < 0; i++)
        step(true);
    // The loop stops as soon as a round trip is known, at most 150 steps or 3 s of simulated time,
    // so exactly one further ping should have been needed.
    EXPECT_EQ(pings, 2) << "one ping lost, one asked again";
    EXPECT_EQ(answered, 1);
    EXPECT_GE(vnet_lan_room_member_rtt(room.host, 1), 0) << "the round trip is measured after the lost pong";
    // A member that answers no ping any more: after three lost pings in a row it reads unknown.
    for (int i = 0; i < 400 && vnet_lan_room_member_rtt(room.host, 1) >= 0; i++)
        step(false);
    EXPECT_EQ(vnet_lan_room_member_rtt(room.host, 1), -1);
    // Two pings had been sent before this loop. Three more go unanswered, and by the time the
    // value turns to -1 a fourth is already out: 2 + 4 = 6.
    EXPECT_EQ(pings, 6) << "three pings lost in a row, and the host keeps asking";
}

TEST(LanRoom, RecordCodecAndValidity)
{
    vnet_lan_room_info info = room_info(4);
    info.room_id = 7;
    info.revision = 3;
    info.roster_revision = 2;
    info.members[0].id = 7;
    info.members[2].id = 9;
    snprintf(info.members[2].name, sizeof info.members[2].name, "Bo");
    // 5 is bits 0 and 2, the two seats given a member above. A bit for an empty seat would make
    // the record invalid.
    info.ready_mask = 5;
    ASSERT_TRUE(vnet_lan_room_info_valid(&info));
    uint8_t body[2048];
    int n = vnet_lan_room_info_write(&info, body, sizeof body);
    ASSERT_GT(n, 0);
    vnet_lan_room_info back{};
    // The room id and revision travel in the datagram header and not in the body, so they are set
    // beforehand; otherwise the comparison of the whole structures would fail.
    back.room_id = 7;
    back.revision = 3;
    ASSERT_EQ(vnet_lan_room_info_read(body, (size_t)n, &back), 1);
    // Comparing raw memory also covers the bytes behind each string's end. It works because both
    // records start out zeroed and snprintf writes nothing past the terminator.
    EXPECT_EQ(memcmp(&back, &info, sizeof info), 0);
    EXPECT_EQ(vnet_lan_room_info_read(body, (size_t)n - 1, &back), 0);

    struct Case {
        const char *name;
        void (*change)(vnet_lan_room_info &);
    } bad[] = {
        {"seats 5", [](vnet_lan_room_info &i) { i.seats = 5; }},
        {"host seat empty", [](vnet_lan_room_info &i) { i.members[0].id = 0; }},
        {"ready on an empty seat", [](vnet_lan_room_info &i) { i.ready_mask = 2; }},
        {"roster above revision", [](vnet_lan_room_info &i) { i.roster_revision = 4; }},
        {"prediction 1", [](vnet_lan_room_info &i) { i.prediction = 1; }},
        {"started without token", [](vnet_lan_room_info &i) { i.started = 1; }},
        {"duplicate ids", [](vnet_lan_room_info &i) { i.members[2].id = 7; }},
        {"nameless member", [](vnet_lan_room_info &i) { i.members[2].name[0] = 0; }},
        {"member beyond the seats", [](vnet_lan_room_info &i) { i.seats = 2; }},
        {"no endpoint", [](vnet_lan_room_info &i) { i.endpoint[0] = 0; }},
        {"negative variant", [](vnet_lan_room_info &i) { i.variant = -1; }},
    };
    for (const Case &c : bad) {
        // Each case starts from a fresh copy of the valid record and changes one field, so a
        // rejection can only come from that field.
        vnet_lan_room_info i = info;
        c.change(i);
        EXPECT_FALSE(vnet_lan_room_info_valid(&i)) << c.name;
    }

    // Strings with control bytes are refused by the reader.
    std::vector<uint8_t> b;
    put_str(b, "ti\x01tle");
    vnet_lan_room_info out{};
    EXPECT_EQ(vnet_lan_room_info_read(b.data(), b.size(), &out), 0);

    vnet_lan_room *r = nullptr;
    vnet_lan_room_info bad_info = room_info(1);
    EXPECT_EQ(vnet_lan_room_host_open(&r, "127.0.0.1:0", &bad_info, ""), -7);
    bad_info = room_info(2);
    EXPECT_EQ(vnet_lan_room_host_open(&r, "127.0.0.1:0", &bad_info, "p\nw"), -7);
    EXPECT_EQ(vnet_lan_room_host_open(&r, "nohost", &bad_info, ""), -7);
    EXPECT_EQ(vnet_lan_room_guest_open(&r, "127.0.0.1:0", "127.0.0.1:7777", "Zorvan 4", "1.2.0", "", "Bo", 5), -7);
    EXPECT_EQ(vnet_lan_room_guest_open(&r, "127.0.0.1:0", "127.0.0.1:7777", "", "1.2.0", "", "Bo", 4), -7);
    // After five failed opens the pointer is still null, so a caller has nothing to close when an
    // open fails.
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(vnet_lan_room_pump(nullptr), -7);
}

} // namespace
