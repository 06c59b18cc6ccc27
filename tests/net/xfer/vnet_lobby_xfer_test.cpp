// The mod transfer protocol between players over a fake blob channel. This program defines
// the vnet_ice_xfer_* functions itself (a channel the test drives: its link state, its path,
// what it received and what was queued on it) in place of the library's fixed answers, so
// that the host's packing and sending and the guest's checking and installing run whole.
// Both sides are this one lobby client in turn, in scripted rooms on the test lobby server.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "lobby_test_support.h"
#include "net/link/vnet_ice_xfer.h"
#include "platform/pl_digest.h"

// ---- The fake channel ----

struct vnet_ice_xfer {
    int id;
};

namespace {

// The one channel both roles use. The functions below ignore the handle they are given and act on
// g_fake, and SetUp replaces it whole, so these initial values are what each test starts from.
struct fake_channel {
    vnet_ice_xfer handle{1};
    // While open_refusals is above 0, each open takes one off it and fails; at 0 an open succeeds.
    int opens = 0, open_refusals = 0;
    bool open = false;
    // The link counts as connected from the moment it opens, so a test must choose path before the
    // request that opens the channel.
    int state = VNET_ICE_CONNECTED;
    std::string path = "host";
    std::string turn_password, turn_user, stun_host;
    std::vector<std::string> queued;                  // blobs the client queued
    std::deque<std::string> incoming;                 // blobs the client will take
    std::vector<std::pair<int, std::string>> signals; // pushed (kind, text)
    vnet_ice_signal_emit_fn emit = nullptr;
    // At 0 a queued transfer stays in flight; a test sets 1 to report that everything has left the
    // channel.
    int send_idle = 0;
    // A non-null text is reported as the channel's failure until a test sets it back to null.
    const char *fail = nullptr;
};
fake_channel g_fake;

} // namespace

// The settings' strings are copied, with null stored as empty, so tests can look at them after the
// call. The emit callback is kept so that a test can send signals as if the channel had produced
// them.
int vnet_ice_xfer_open(vnet_ice_xfer **out, const vnet_ice_settings *settings, vnet_ice_signal_emit_fn emit, void *)
{
    g_fake.opens++;
    if (g_fake.open_refusals > 0) {
        g_fake.open_refusals--;
        *out = nullptr;
        return -1;
    }
    g_fake.turn_password = settings->turn_password ? settings->turn_password : "";
    g_fake.turn_user = settings->turn_user ? settings->turn_user : "";
    g_fake.stun_host = settings->stun_host ? settings->stun_host : "";
    g_fake.emit = emit;
    g_fake.open = true;
    *out = &g_fake.handle;
    return 0;
}

// Accepts a null pointer and an already closed handle. The handle lives inside g_fake, so nothing
// is freed; it is only set to null, which makes a second close do nothing.
void vnet_ice_xfer_close(vnet_ice_xfer **handle)
{
    if (handle && *handle)
        g_fake.open = false;
    if (handle)
        *handle = nullptr;
}

// The flag argument is dropped, so tests on received signals can compare only kind and text.
void vnet_ice_xfer_push_signal(vnet_ice_xfer *, int type, int, const char *text)
{
    g_fake.signals.emplace_back(type, text);
}
void vnet_ice_xfer_pump(vnet_ice_xfer *) {}
void vnet_ice_xfer_fail(vnet_ice_xfer *, const char *) {}
int vnet_ice_xfer_state(const vnet_ice_xfer *) { return g_fake.state; }

void vnet_ice_xfer_path(const vnet_ice_xfer *, char *out, size_t size)
{
    snprintf(out, size, "%s", g_fake.path.c_str());
}

// Takes ownership: the bytes are copied by length, since a package may contain zeros, and the blob
// is then freed. It must therefore come from malloc, and the caller may not touch it again.
int vnet_ice_xfer_queue_blob(vnet_ice_xfer *, uint8_t *blob, size_t length)
{
    g_fake.queued.emplace_back((const char *)blob, length);
    free(blob);
    return 0;
}

int vnet_ice_xfer_send_idle(const vnet_ice_xfer *) { return g_fake.send_idle; }

// Returns 0 and leaves the outputs alone when nothing is waiting. Otherwise it returns 1 with the
// oldest blob in a malloc buffer that the caller must free. An empty blob still gets one byte,
// because malloc(0) may return null.
int vnet_ice_xfer_take_blob(vnet_ice_xfer *, uint8_t **blob, size_t *length)
{
    if (g_fake.incoming.empty())
        return 0;
    std::string b = g_fake.incoming.front();
    g_fake.incoming.pop_front();
    *blob = (uint8_t *)malloc(b.size() ? b.size() : 1);
    memcpy(*blob, b.data(), b.size());
    *length = b.size();
    return 1;
}

int vnet_ice_xfer_progress(const vnet_ice_xfer *) { return 50; }
const char *vnet_ice_xfer_failed(const vnet_ice_xfer *) { return g_fake.fail; }

// ---- The tests ----

namespace {

using lobby_test::http;
using lobby_test::pump_until;
using lobby_test::py;

std::string g_package;   // what export packs
std::string g_installed; // what install received
std::string g_installed_sha;
// Counts calls of the free hook only; blobs freed by the fake channel do not show here.
int g_frees = 0;

// 32 digest bytes give 64 hex digits, and the 65th character holds the terminator.
std::string sha_hex(const std::string &bytes)
{
    uint8_t d[32];
    char hex[65];
    pl_sha256(bytes.data(), bytes.size(), d);
    pl_hex_lower(d, sizeof d, hex);
    return hex;
}

struct LobbyXferTest : lobby_test::LobbyServerFixture {
    void SetUp() override
    {
        lobby_test::LobbyServerFixture::SetUp();
        g_fake = fake_channel{};
        g_package.clear();
        // Fills 1,048,576 bytes. i * 131 alone would repeat every 256 bytes; i >> 9 adds one more
        // for each 512-byte block, so byte 0 is 0 and byte 512 is 1. The pattern repeats only
        // after 131,072 bytes, which lets a misplaced block show up.
        for (int i = 0; i < (1 << 20); ++i)
            g_package.push_back((char)(i * 131 + (i >> 9)));
        g_installed.clear();
        g_frees = 0;
        // The export, free and install hooks, in that order. Array parameters such as sha[65] are
        // really pointers, so the sizes are written out in each snprintf; sizeof would give the
        // size of a pointer.
        vnet_lobby_set_mod_transfer_hooks(
            [](const char *id, const char *, uint8_t **blob, size_t *length, char sha[65], char error[192], void *) {
                // Only the id decides: any other package is refused with 0 and an error text.
                if (strcmp(id, "pkgA") != 0) {
                    snprintf(error, 192, "no such package");
                    return 0;
                }
                *blob = (uint8_t *)malloc(g_package.size());
                memcpy(*blob, g_package.data(), g_package.size());
                *length = g_package.size();
                snprintf(sha, 65, "%s", sha_hex(g_package).c_str());
                return 1;
            },
            [](uint8_t *blob) {
                ++g_frees;
                free(blob);
            },
            [](const uint8_t *blob, size_t length, const char *sha, char id[96], char ver[32], char[192], void *) {
                // The install hook accepts whatever reaches it. An empty g_installed after a
                // refusal thus shows that the client stopped the package before installing it.
                g_installed.assign((const char *)blob, length);
                g_installed_sha = sha;
                snprintf(id, 96, "pkgA");
                snprintf(ver, 32, "2");
                return 1;
            },
            nullptr);
    }
    void TearDown() override
    {
        // Withdraws the hooks so that they do not stay set after this fixture's test.
        vnet_lobby_set_mod_transfer_hooks(nullptr, nullptr, nullptr, nullptr);
        lobby_test::LobbyServerFixture::TearDown();
    }
    // Must run before host_room and guest_room, which build their slot lists from pid. A failed
    // ASSERT in here leaves only this helper, not the calling test.
    void start()
    {
        ASSERT_TRUE(connect_and_register());
        pid = vnet_lobby_player_id();
        ASSERT_TRUE(pump_until([] { return vnet_lobby_turn_credentials().valid == 1; }));
        hold_server_events();
    }
    // Seats this client in slot 0 and p9 in slot 1, with version 2 of pkgA in the room's mod plan.
    void host_room()
    {
        ASSERT_TRUE(
            deliver("{\"op\":\"created\",\"lobby_id\":\"room-2\",\"match_caps\":{\"v\":1,\"mod_plan\":["
                    "{\"id\":\"pkgA\",\"ver\":\"2\",\"n\":\"Pack A\"}]},\"slots\":[{\"slot\":0,\"player_id\":\"" +
                    pid + "\"},{\"slot\":1,\"player_id\":\"p9\"}]}"));
    }
    // Closes the room that host_room may have set up, then joins one with the seats swapped: p9 is
    // the host and this client the guest.
    void guest_room()
    {
        ASSERT_TRUE(deliver("{\"op\":\"lobby_closed\"}"));
        ASSERT_TRUE(deliver("{\"op\":\"joined\",\"lobby_id\":\"room-2\",\"host_player_id\":\"p9\",\"slots\":["
                            "{\"slot\":0,\"player_id\":\"p9\"},{\"slot\":1,\"player_id\":\"" +
                            pid + "\"}]}"));
    }
    void pump(int n)
    {
        for (int i = 0; i < n; ++i)
            vnet_lobby_pump();
    }
};

} // namespace

TEST_F(LobbyXferTest, OneMebibytePackageFromHostToGuest)
{
    // Capturing starts before registration so that the password search at the end also covers what
    // is logged while connecting.
    testing::internal::CaptureStderr();
    start();
    std::string password = vnet_lobby_turn_credentials().password;
    // The fake stores a missing password as empty, so an empty one here would let the comparison
    // below pass without proving anything.
    ASSERT_FALSE(password.empty());

    // Host: a seated guest asks; the package is packed, queued behind its description once
    // the path is known, and the transfer ends when the channel has sent it.
    host_room();
    // The guest asks for version 1, yet the description checked below offers version 2.
    ASSERT_TRUE(deliver("{\"op\":\"signal\",\"type\":110,\"text\":\"pkgA@1\",\"from_player_id\":\"p9\"}"));
    EXPECT_STREQ(vnet_lobby_mod_in_flight(), "pkgA");
    EXPECT_EQ(g_fake.turn_password, password); // the TURN secret reaches the channel's settings
    pump(3);
    ASSERT_EQ(g_fake.queued.size(), 2u);
    // The fake frees each queued blob itself, so the exported buffer cannot be the one that was
    // queued; otherwise it would be freed twice.
    EXPECT_EQ(g_frees, 1); // the exported blob went back through the free hook
    std::string desc = g_fake.queued[0];
    // The expected text is a Python tuple as Python prints it, hence the single quotes.
    EXPECT_EQ(py(desc, "(d[\"id\"], d[\"ver\"], d[\"len\"], d[\"sha256\"])"),
              "('pkgA', '2', 1048576, '" + sha_hex(g_package) + "')");
    EXPECT_EQ(g_fake.queued[1], g_package);
    g_fake.send_idle = 1;
    pump(1);
    EXPECT_STREQ(vnet_lobby_mod_in_flight(), "");
    // -1 means that no transfer is running; a failed one reads -2.
    EXPECT_EQ(vnet_lobby_mod_progress(), -1);

    // Guest: asks, gets the description and the package, installs, announces again.
    guest_room();
    g_fake.send_idle = 0;
    g_fake.queued.clear();
    // The ready messages sent so far are counted first, so the wait after the install needs one
    // more than these.
    int readies = atoi(py(records("request"), "len([r for r in d if r[\"op\"]==\"set_ready\"])").c_str());
    ASSERT_EQ(vnet_lobby_mod_request("pkgA", "2"), 0);
    // A second request during a transfer is turned away with -2 and leaves the first one running.
    EXPECT_EQ(vnet_lobby_mod_request("pkgB", "1"), -2);
    ASSERT_TRUE(wait_requests("signal", 1));
    // The signal's text is itself JSON, so it is decoded a second time to reach the type, the
    // addressee and the request.
    EXPECT_EQ(py(records("request"), "[(json.loads(r[\"text\"])[\"type\"], json.loads(r[\"text\"])[\"to_player_id\"], "
                                     "json.loads(r[\"text\"])[\"text\"]) for r in d if r[\"op\"]==\"signal\"][-1]"),
              "(110, 'p9', 'pkgA@2')");
    // Both blobs are waiting before the single pump, which has to take the description and the
    // package and install them.
    g_fake.incoming.push_back(desc);
    g_fake.incoming.push_back(g_package);
    pump(1);
    EXPECT_EQ(g_installed.size(), g_package.size());
    // Compared as a bool so that a mismatch does not print a megabyte of bytes.
    EXPECT_TRUE(g_installed == g_package);
    EXPECT_EQ(g_installed_sha, sha_hex(g_package));
    EXPECT_STREQ(vnet_lobby_mod_in_flight(), "");
    EXPECT_EQ(vnet_lobby_mod_failed(nullptr, 0), 0);
    ASSERT_TRUE(wait_requests("set_ready", readies + 1));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vnet_lobby: installed pkgA@2 from the host\n"), std::string::npos) << err;
    EXPECT_NE(err.find("vnet_lobby: sending pkgA@2 (1048576 bytes) over the host path\n"), std::string::npos);
    EXPECT_EQ(err.find(password), std::string::npos);
    EXPECT_EQ(records("violation"), "[]");
}

TEST_F(LobbyXferTest, GuestRefusesWhatItCannotTrust)
{
    start();
    guest_room();
    const std::string good =
        "{\"id\":\"pkgA\",\"ver\":\"2\",\"len\":1048576,\"sha256\":\"" + sha_hex(g_package) + "\"}";
    std::string damaged = g_package;
    // One flipped bit keeps the length right, so only the digest can reveal the damage.
    damaged[4096] ^= 1;
    // An empty blobs list stands for a failing channel, and failure is the start of the expected
    // text, not always the whole of it.
    struct Case {
        const char *name;
        std::vector<std::string> blobs;
        std::string path;
        const char *failure;
    };
    // The sizes sit right at the limits: substr(1) yields 1,048,575 bytes against the 1,048,576
    // described, and 5,242,881 is one byte over 5 MiB. The wrong package and the relay case supply
    // no package blob, so the description alone must lead to the refusal.
    const std::vector<Case> cases = {
        {"description with len 0",
         {"{\"id\":\"pkgA\",\"ver\":\"2\",\"len\":0,\"sha256\":\"" + sha_hex(g_package) + "\"}"},
         "host",
         "the host described the mod in a way we cannot read"},
        {"description without a digest",
         {"{\"id\":\"pkgA\",\"ver\":\"2\",\"len\":5}"},
         "host",
         "the host described the mod in a way we cannot read"},
        {"another package",
         {"{\"id\":\"pkgB\",\"ver\":\"2\",\"len\":5,\"sha256\":\"" + sha_hex("x") + "\"}"},
         "host",
         "the host offered a different mod than the one requested"},
        {"a different size",
         {good, g_package.substr(1)},
         "host",
         "the mod arrived a different size than the host said"},
        {"damaged bytes",
         {good, damaged},
         "host",
         "the mod arrived damaged (its SHA-256 is not the one the host described)"},
        {"over the relay cap on a relay path",
         {"{\"id\":\"pkgA\",\"ver\":\"2\",\"len\":5242881,\"sha256\":\"" + sha_hex("x") + "\"}"},
         "relay",
         "pkgA is 5.0 MB. This connection could not find a direct route"},
        {"a channel failure", {}, "host", "ice gave up"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        g_installed.clear();
        g_fake.path = k.path;
        g_fake.fail = k.blobs.empty() ? "ice gave up" : nullptr;
        // Success here from the second case on also shows that an earlier failure does not block a
        // new request.
        ASSERT_EQ(vnet_lobby_mod_request("pkgA", "2"), 0);
        for (const std::string &b : k.blobs)
            g_fake.incoming.push_back(b);
        pump(2);
        char text[512];
        ASSERT_EQ(vnet_lobby_mod_failed(text, sizeof text), 1);
        // rfind with position 0 matches only at the start, which makes this a prefix test.
        EXPECT_EQ(std::string(text).rfind(k.failure, 0), 0u) << text;
        EXPECT_EQ(vnet_lobby_mod_progress(), -2);
        EXPECT_TRUE(g_installed.empty());
        EXPECT_FALSE(g_fake.open);
        // Blobs the client left untaken would otherwise be read as the next case's answer.
        g_fake.incoming.clear();
    }
    // The last case left its failure text on the channel, and the transfer to be cancelled must
    // not inherit it.
    g_fake.fail = nullptr;
    // Cancel ends a transfer in flight without a failure.
    ASSERT_EQ(vnet_lobby_mod_request("pkgA", "2"), 0);
    vnet_lobby_mod_cancel();
    EXPECT_EQ(vnet_lobby_mod_progress(), -1);
    EXPECT_STREQ(vnet_lobby_mod_in_flight(), "");
}

TEST_F(LobbyXferTest, EarlySignalsAreHeldAndReplayed)
{
    start();
    host_room();
    // Channel signals from the guest arrive before the request: held, then replayed in order
    // (121 -> 2, 123 -> 4) when the channel to that guest opens; the channel's own signals go
    // out as 120 + their kind.
    ASSERT_TRUE(deliver("{\"op\":\"signal\",\"type\":121,\"flag\":1,\"text\":\"offer\",\"from_player_id\":\"p9\"}"));
    ASSERT_TRUE(deliver("{\"op\":\"signal\",\"type\":123,\"flag\":1,\"text\":\"cand\",\"from_player_id\":\"p9\"}"));
    // p7 is not the guest who will ask, so this signal must be missing from the replay: two are
    // replayed, not three.
    ASSERT_TRUE(deliver("{\"op\":\"signal\",\"type\":125,\"text\":\"other\",\"from_player_id\":\"p7\"}"));
    EXPECT_TRUE(g_fake.signals.empty());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(deliver("{\"op\":\"signal\",\"type\":110,\"text\":\"pkgA@2\",\"from_player_id\":\"p9\"}"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vnet_lobby: replaying 2 held ICE signal(s)\n"), std::string::npos) << err;
    ASSERT_EQ(g_fake.signals.size(), 2u);
    EXPECT_EQ(g_fake.signals[0], std::make_pair(2, std::string("offer")));
    EXPECT_EQ(g_fake.signals[1], std::make_pair(4, std::string("cand")));
    ASSERT_TRUE(deliver("{\"op\":\"signal\",\"type\":126,\"text\":\"live\",\"from_player_id\":\"p9\"}"));
    // With the channel open, a signal is passed on without being held. Type 126 arrives as kind 6,
    // while 121 and 123 became 2 and 4, so the step from type to kind is not one fixed offset.
    EXPECT_EQ(g_fake.signals.back(), std::make_pair(6, std::string("live")));
    ASSERT_NE(g_fake.emit, nullptr);
    // The test speaks as the channel: kind 1 with flag 3 must leave as type 121 with the same
    // flag, addressed to the guest p9.
    EXPECT_EQ(g_fake.emit(1, 3, "answer", nullptr), 0);
    ASSERT_TRUE(wait_requests("signal", 1));
    EXPECT_EQ(py(records("request"),
                 "[(json.loads(r[\"text\"])[\"type\"], json.loads(r[\"text\"])[\"flag\"], "
                 "json.loads(r[\"text\"])[\"to_player_id\"]) for r in d if r[\"op\"]==\"signal\"][-1]"),
              "(121, 3, 'p9')");
    // A second asker while one transfer is in flight is refused with 111.
    ASSERT_TRUE(deliver("{\"op\":\"lobby_update\",\"slots\":[{\"slot\":0,\"player_id\":\"" + pid +
                        "\"},{\"slot\":1,\"player_id\":\"p9\"},{\"slot\":2,\"player_id\":\"p7\"}]}"));
    // p7 has a seat by now, so the refusal is due to the running transfer, as its text says.
    ASSERT_TRUE(deliver("{\"op\":\"signal\",\"type\":110,\"text\":\"pkgA@2\",\"from_player_id\":\"p7\"}"));
    ASSERT_TRUE(wait_requests("signal", 2));
    EXPECT_EQ(py(records("request"), "[json.loads(r[\"text\"])[\"text\"] for r in d if r[\"op\"]==\"signal\"][-1]"),
              "the host is already sending a mod; try again in a moment");
    // A relayed path with a package over 5 MiB: refused to the guest with the cap's text.
    vnet_lobby_mod_cancel();
    // Emptied so that the check below speaks for the relayed transfer alone.
    g_fake.queued.clear();
    // 5 * 1,048,576 + 1 = 5,242,881 bytes, one over the cap. The package has to be replaced before
    // the request, because the export hook copies it as it stands when called.
    g_package.assign((5u << 20) + 1, 'q');
    g_fake.path = "relay";
    ASSERT_TRUE(deliver("{\"op\":\"signal\",\"type\":110,\"text\":\"pkgA@2\",\"from_player_id\":\"p9\"}"));
    pump(2);
    // Not even the description may be queued when the cap refuses the package.
    EXPECT_TRUE(g_fake.queued.empty());
    EXPECT_STREQ(vnet_lobby_mod_in_flight(), "");
    ASSERT_TRUE(wait_requests("signal", 3));
    // Only the first 19 characters are compared, enough for the name, the rounded size and the
    // start of the explanation.
    EXPECT_EQ(
        py(records("request"), "[json.loads(r[\"text\"])[\"text\"] for r in d if r[\"op\"]==\"signal\"][-1][:19]"),
        "pkgA is 5.0 MB. Thi");
    EXPECT_EQ(records("violation"), "[]");
}
