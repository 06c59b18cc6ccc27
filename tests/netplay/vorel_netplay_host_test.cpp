// The netplay host without a lobby server: its configuration and table, the slot rules that
// need no connection, the session slot plan, the launch record of a LAN match, the mod texts,
// LAN rooms on 127.0.0.1 (ports from the system) and the rematch timers on a driven clock.
#include "netplay/vorel_netplay_host.h"
#include "netplay/vorel_netplay_host_internal.h"

#include "launcher/launcher_api.h"
#include "net/lobby/vnet_lobby_client.h"
#include "net/link/vnet_platform.h"
#include "lan_test_util.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Set by SetUp for the running test. resolve_into_dir reads it, so the files the host asks for
// land in that test's own directory, and the tests build the same paths from it.
std::string g_dir;

// Maps a bare file name to a path in g_dir. The tests look for netplay_lan_lobby.txt there, so the
// name has to be joined on unchanged.
int32_t resolve_into_dir(void *, const char *name, char *out, size_t size)
{
    snprintf(out, size, "%s/%s", g_dir.c_str(), name);
    return 1;
}

// Mod operations whose answers a test sets.
struct FakeMods {
    std::string effective; // effective_set text
    // Negative means no exemptions are declared: f_exemptions then returns 0 and leaves the
    // caller's buffer alone.
    int exemption_length = -1;
    std::string installed_id;  // have_package answers above 0 for this id (any version)
    std::string installed_ver; // ... and for this version
};
// Shared by the f_ functions below, because k_fake_mods passes a null user pointer. SetUp resets
// it, and since it is read at call time a test may change it after init.
FakeMods g_fake;

// Returns the full length of the text even when snprintf had to cut it, so a caller can see from
// the return value that its buffer was too small.
int f_effective(void *, char *buf, int size)
{
    snprintf(buf, (size_t)size, "%s", g_fake.effective.c_str());
    return (int)g_fake.effective.size();
}
// The returned length and the text written are independent: the buffer is filled to size - 1
// characters whatever exemption_length says. With a length of 768 the caller is therefore told 768
// even if its buffer holds less. size has to be at least 1.
int f_exemptions(void *, char *buf, int size)
{
    if (g_fake.exemption_length < 0)
        return 0;
    memset(buf, 'e', (size_t)size - 1);
    buf[size - 1] = 0;
    return g_fake.exemption_length;
}
// A null version asks whether the package is there at all; a given version must match as well.
// With pkg.a installed at 0.9, a null version gives 1 and "1.0" gives 0, which is how a caller can
// tell another version from a missing package. The name is written only on a match.
int f_have(void *, const char *id, const char *version, char *name, int size)
{
    if (g_fake.installed_id != id)
        return 0;
    if (version && g_fake.installed_ver != version)
        return 0;
    if (name && size > 0)
        snprintf(name, (size_t)size, "Installed %s", id);
    return 1;
}
// Answers 0 for whatever set it is given and writes no text, so the message buffer keeps what the
// caller put there.
int f_check(void *, const char *, char *, int) { return 0; }

// Designated initializers must follow the order of the struct's declaration, so a new operation
// goes at its declared place. The null entries are operations these tests provide no answer for.
const vorel_netplay_mod_ops k_fake_mods = {
    .plan_rows = nullptr,
    .installed_rows = nullptr,
    .effective_set = f_effective,
    .set_cosmetic_allow = nullptr,
    .check_set = f_check,
    .adopt_set = nullptr,
    .have_package = f_have,
    .unapproved = nullptr,
    .exemptions = f_exemptions,
    .export_package = nullptr,
    .free_blob = nullptr,
    .install = nullptr,
    .user = nullptr,
    .missing_files = nullptr,
    .reserved_14 = nullptr,
    .reserved_15 = nullptr,
};

// The ids have a gap on purpose of the checks below: 3 is an id and not an index into this
// two-entry list, while 7 and 9 are in neither place.
const vorel_netplay_session_variant k_variants[] = {{0, "Direct"}, {3, "Relay"}};

// The value initialization leaves unset fields zero or null, so a test changes just the fields it
// is about before calling init. The strings and resolve_into_dir outlive the returned copy.
vorel_netplay_host_config base_config()
{
    vorel_netplay_host_config c{};
    c.game_name = "Zorvan 4";
    c.game_version = "1.2.0";
    c.default_room_title = "NES Netplay";
    c.platform_key = "nes";
    c.env_prefix = "NES_NET_";
    c.max_players = 2;
    c.seats_are_slots = 1;
    c.resolve_path = resolve_into_dir;
    return c;
}

// The host keeps its state in one process-wide object, g_nph, which many tests read and write
// directly. The fixture therefore resets it before and after a test; tests that loop over several
// configurations repeat the reset themselves between rounds.
class NetplayHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char dir[] = "/tmp/nphost_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        g_dir = dir;
        g_fake = FakeMods{};
        vorel_netplay_host_reset_for_tests();
    }
    void TearDown() override
    {
        // The host is shut down while g_dir still exists, since its path callback leads there; the
        // directory goes last.
        vorel_netplay_host_shutdown();
        vorel_netplay_host_reset_for_tests();
        std::string cmd = "rm -rf '" + g_dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // Initializes from a by-value copy that ends with this call, so later calls may rely only on
    // what the host took from it, not on the struct's address. The check is EXPECT because gtest's
    // ASSERT macros need a function returning void; after a refused init the caller gets null.
    const VorelLauncherCNetplayCallbacks *init(vorel_netplay_host_config c = base_config())
    {
        EXPECT_EQ(vorel_netplay_host_init(&c), 0);
        return vorel_netplay_host_callbacks();
    }
};

TEST_F(NetplayHost, TableIsNullBeforeInitAndAfterARefusedInit)
{
    EXPECT_EQ(vorel_netplay_host_callbacks(), nullptr);
    vorel_netplay_host_config c = base_config();
    // Five is one above the largest LAN seat count that init accepts.
    c.lan_room_seats = 5;
    EXPECT_EQ(vorel_netplay_host_init(&c), -1);
    EXPECT_EQ(vorel_netplay_host_callbacks(), nullptr);
}

TEST_F(NetplayHost, InitRefusals)
{
    // Seat counts 0, 2, 3 and 4 pass, while 1 and 5 are refused. An empty or null game name is
    // refused. The default variant must be in the offered list: 3 passes with k_variants and 7
    // does not, and without a list 3 is refused where 0 passes.
    struct Case {
        const char *name;
        int seats;
        bool with_list;
        int variant;
        int expected;
    } cases[] = {
        {"Zorvan 4", 0, false, 0, 0}, {"Zorvan 4", 1, false, 0, -1}, {"Zorvan 4", 2, false, 0, 0},
        {"Zorvan 4", 3, false, 0, 0}, {"Zorvan 4", 4, false, 0, 0},  {"Zorvan 4", 5, false, 0, -1},
        {"", 0, false, 0, -1},        {nullptr, 0, false, 0, -1},    {"Zorvan 4", 0, false, 3, -1},
        {"Zorvan 4", 0, true, 3, 0},  {"Zorvan 4", 0, true, 7, -1},
    };
    EXPECT_EQ(vorel_netplay_host_init(nullptr), -1);
    for (const Case &k : cases) {
        // Without the reset, the table left by an accepted row could still be handed out after a
        // refused one and spoil the null check below.
        vorel_netplay_host_reset_for_tests();
        vorel_netplay_host_config c = base_config();
        c.game_name = k.name;
        c.lan_room_seats = k.seats;
        c.default_session_variant = k.variant;
        if (k.with_list) {
            c.session_variants = k_variants;
            c.session_variant_count = 2;
        }
        EXPECT_EQ(vorel_netplay_host_init(&c), k.expected)
            << (k.name ? k.name : "(null)") << " seats " << k.seats << " variant " << k.variant;
        EXPECT_EQ(vorel_netplay_host_callbacks() != nullptr, k.expected == 0);
    }
}

TEST_F(NetplayHost, Every127SlotIsSetButTheNullOnes)
{
    const VorelLauncherCNetplayCallbacks *cb = init();
    ASSERT_NE(cb, nullptr);
    // Callers may keep the pointer: asking again gives the same address, not a fresh copy.
    EXPECT_EQ(vorel_netplay_host_callbacks(), cb) << "the two-seat host hands out one table";
    // Zero-based positions of the slots that are expected to be null. Inserting a slot into the
    // struct shifts the later numbers, so this list has to move with it.
    const std::vector<int> nulls = {0, 43, 44, 49, 53, 54, 55, 77, 78, 79, 83, 118};
    void *slots[127];
    // The struct is read as a plain array of pointers, which works because each slot has the size
    // of a pointer. The assertion stops the build when a slot is added or removed, so that 127 and
    // the list above are updated together.
    static_assert(sizeof slots == sizeof *cb);
    memcpy(slots, cb, sizeof slots);
    for (int i = 0; i < 127; i++) {
        bool expect_null = std::find(nulls.begin(), nulls.end(), i) != nulls.end();
        EXPECT_EQ(slots[i] == nullptr, expect_null) << "slot " << i;
    }
}

TEST_F(NetplayHost, CreateSeatLimitsAndRollbackDefaults)
{
    struct Case {
        // A nonzero online maximum is brought into 2 to 8, so 1 gives 2 and 12 gives 8, while 0
        // stays 0. With the LAN argument set the answer is 2 for this configuration, whatever the
        // online maximum is.
        int online_max, lan, expected;
    } limits[] = {{1, 0, 2}, {12, 0, 8}, {0, 0, 0}, {4, 0, 4}, {0, 1, 2}, {12, 1, 2}};
    for (const Case &k : limits) {
        vorel_netplay_host_reset_for_tests();
        vorel_netplay_host_config c = base_config();
        c.online_max_players = k.online_max;
        const VorelLauncherCNetplayCallbacks *cb = init(c);
        EXPECT_EQ(cb->create_max_slots(cb->user, k.lan), k.expected) << k.online_max << " lan " << k.lan;
    }
    struct Rb {
        // The comparison is strict: with a threshold of 3, two seats give 1 and three seats give
        // 0. A threshold of 0 or below gives -1, which is distinct from an answer of off.
        int below, seats, expected;
    } rollbacks[] = {{0, 2, -1}, {-3, 2, -1}, {3, 2, 1}, {3, 3, 0}, {3, 8, 0}};
    for (const Rb &k : rollbacks) {
        vorel_netplay_host_reset_for_tests();
        vorel_netplay_host_config c = base_config();
        c.default_rollback_below = k.below;
        const VorelLauncherCNetplayCallbacks *cb = init(c);
        EXPECT_EQ(cb->create_default_rollback(cb->user, k.seats), k.expected) << k.below << " " << k.seats;
    }
}

TEST_F(NetplayHost, OnlineCreateFillsAnEmptyBindAndRefusesANullOne)
{
    const VorelLauncherCNetplayCallbacks *cb = init();
    // create writes the default address back through this argument, so it must be a writable
    // buffer. The text is filled in even though the call itself cannot succeed without a
    // connection, which is why its result is not checked.
    char bind[64] = "";
    cb->create(cb->user, "Room", bind, "", nullptr, 0, 2); // not connected: the lobby refuses
    EXPECT_STREQ(bind, "0.0.0.0:7777");
    EXPECT_EQ(cb->create(cb->user, "Room", nullptr, "", nullptr, 0, 2), -1);
}

TEST_F(NetplayHost, RuntimeErrorIsCutTo63Characters)
{
    const VorelLauncherCNetplayCallbacks *cb = init();
    // One hundred characters go in and the first 63 come back, which fits a 64-byte buffer with
    // its terminator. After clearing, last_error gives an empty string and not null.
    std::string longer(100, 'q');
    vorel_netplay_host_set_runtime_error(longer.c_str());
    EXPECT_EQ(std::string(cb->last_error(cb->user)), std::string(63, 'q'));
    cb->clear_last_error(cb->user);
    EXPECT_STREQ(cb->last_error(cb->user), "");
}

TEST_F(NetplayHost, ConnectWithoutAccountAsksForALogin)
{
    const VorelLauncherCNetplayCallbacks *cb = init();
    EXPECT_EQ(cb->connect(cb->user), -1);
    EXPECT_STREQ(cb->last_error(cb->user), "login_required");
    EXPECT_EQ(cb->connected(cb->user), 0);
}

// Without identity the plan packs seats: the host takes slot 0 and the other seats follow from
// slot 1. In the first row host seat 1 goes to slot 0 and seat 3 to slot 1, so the local seat 3
// plays in slot 1. With host -1 slot 0 stays empty, so seat 5 of the eight-seat row lands in slot
// 6. Seats 8 and -1 are dropped, a repeated seat counts once, and a host missing from the list is
// still placed.
TEST(NetplaySlotPlan, Cases)
{
    // With identity set, a seat keeps its own number as slot: seats 2 and 0 fill slots 2 and 0 and
    // leave slot 1 at -1. The local slot is then the local seat even if the list lacks it, as the
    // last row shows with 4.
    struct Case {
        std::vector<int32_t> seats;
        int host, local, local_is_host, identity;
        std::vector<int32_t> map; // nine entries
        int count, mask, local_slot;
    } cases[] = {
        {{3, 1}, 1, 3, 0, 0, {1, 3, -1, -1, -1, -1, -1, -1, -1}, 2, 3, 1},
        {{0}, 0, 0, 1, 0, {0, -1, -1, -1, -1, -1, -1, -1, -1}, 2, 1, 0},
        {{2, 0}, -1, 2, 0, 1, {0, -1, 2, -1, -1, -1, -1, -1, -1}, 3, 5, 2},
        {{0, 1, 2, 3, 4, 5, 6, 7}, -1, 5, 0, 0, {-1, 0, 1, 2, 3, 4, 5, 6, 7}, 9, 0x1FF, 6},
        {{8, 1, -1, 0, 1}, 0, 1, 0, 0, {0, 1, -1, -1, -1, -1, -1, -1, -1}, 2, 3, 1},
        {{}, 0, 0, 1, 0, {0, -1, -1, -1, -1, -1, -1, -1, -1}, 2, 1, 0},
        {{}, -1, 4, 0, 1, {-1, -1, -1, -1, -1, -1, -1, -1, -1}, 2, 0, 4},
    };
    for (const Case &k : cases) {
        vorel_netplay_slot_plan p;
        // An empty vector's data() may be null, so a count of 0 has to be enough for the planner
        // not to read the list.
        vorel_netplay_plan_session_slots(k.seats.data(), (int)k.seats.size(), k.host, k.local, k.local_is_host,
                                         k.identity, &p);
        // Nine slots are needed because eight seats can follow a slot 0 that holds no seat, as in
        // the row with host -1.
        std::vector<int32_t> map(p.seats, p.seats + 9);
        EXPECT_EQ(map, k.map);
        // The count reaches the highest slot in use but is at least 2, so a lone host still gives
        // 2. Seats in slots 0 and 2 give a count of 3 with mask 5, binary 101.
        EXPECT_EQ(p.count, k.count);
        // The mask is not simply the filled map entries: in the eight-seat row slot 0 holds -1,
        // yet its bit is set and the mask is 0x1FF.
        EXPECT_EQ(p.mask, k.mask);
        EXPECT_EQ(p.local_slot, k.local_slot);
    }
}

TEST(NetplayModSet, WireToLines)
{
    // Larger than the longest accepted text, so the refusal further down comes from the function's
    // own limit and not from this buffer's size.
    char out[1100];
    // Both semicolons and newlines separate entries, and empty pieces between them vanish. The
    // returned length counts the newline after each entry but not the terminator: two entries of
    // five characters give 5 + 1 + 5 + 1 = 12.
    struct Case {
        const char *wire;
        int length;
        const char *lines;
    } cases[] = {
        {"a@1/x;b@2/y", 12, "a@1/x\nb@2/y\n"},
        {";;a@1/x\n\n;b@2/y;", 12, "a@1/x\nb@2/y\n"},
        {"", 0, ""},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(vorel_netplay_mod_set_from_wire(k.wire, out, sizeof out), k.length) << k.wire;
        EXPECT_STREQ(out, k.lines);
    }
    std::string big(1021, 'a'); // one entry of 1021 characters plus its newline: 1022
    EXPECT_EQ(vorel_netplay_mod_set_from_wire(big.c_str(), out, sizeof out), 1022);
    // One more character makes 1022 plus the newline, 1023 in total, which is past the limit. The
    // output is then emptied, so a caller that misses the -1 does not find a shortened list in it.
    big += 'a';
    EXPECT_EQ(vorel_netplay_mod_set_from_wire(big.c_str(), out, sizeof out), -1);
    EXPECT_STREQ(out, "");
}

TEST_F(NetplayHost, DefaultCapsPublishTheEffectiveSetJoinedBySemicolons)
{
    vorel_netplay_host_config c = base_config();
    c.mods = &k_fake_mods;
    init(c);
    // Set after init on purpose, since the set is asked for when the caps are built. Blank lines
    // must not turn into empty entries between semicolons.
    g_fake.effective = "\n\npkg.a@1.0/catalog\n\npkg.b@2.1/import:b.zip\n";
    vnet_match_caps caps;
    nph_default_caps(&caps, nullptr);
    EXPECT_STREQ(caps.mod_set, "pkg.a@1.0/catalog;pkg.b@2.1/import:b.zip");
    // This line stands for an empty set and must not be published as if it were a package.
    g_fake.effective = "(none)\n";
    nph_default_caps(&caps, nullptr);
    EXPECT_STREQ(caps.mod_set, "");
    // 300 + 1 + 300 makes 601 characters once joined. Publishing nothing avoids a list cut in the
    // middle of an entry.
    g_fake.effective = std::string(300, 'a') + "\n" + std::string(300, 'b') + "\n";
    nph_default_caps(&caps, nullptr);
    EXPECT_STREQ(caps.mod_set, "") << "a set above 511 characters is not published";
}

// Four entries give three rows: the two pkg.a entries share one row whose sources are joined by a
// newline, pkg.b has its own, and the entry without a version still takes the third. The row for
// pkg.a counts as installed although the version differs, and the note carries the difference.
TEST_F(NetplayHost, LobbyModRowCollectsEverySourceOfItsPackage)
{
    vorel_netplay_host_config c = base_config();
    c.mods = &k_fake_mods;
    const VorelLauncherCNetplayCallbacks *cb = init(c);
    g_fake.installed_id = "pkg.a";
    g_fake.installed_ver = "0.9";
    // The flag and the mod set are written straight into the state, with no listener or room file
    // behind them.
    g_nph.hosting_lan = 1; // the room caps come from the LAN room
    snprintf(g_nph.lan_room.mod_set, sizeof g_nph.lan_room.mod_set,
             "pkg.a@1.0/catalog;pkg.b@2/import;pkg.a@1.0/import:a.zip;bad-entry");
    ASSERT_EQ(cb->lobby_mods_count(cb->user), 3);
    VorelLauncherCNetplayLobbyMod row;
    ASSERT_EQ(cb->lobby_mods_get(cb->user, 0, &row), 1);
    EXPECT_STREQ(row.package_id, "pkg.a");
    EXPECT_STREQ(row.version, "1.0");
    EXPECT_STREQ(row.sources, "catalog\nimport:a.zip");
    EXPECT_EQ(row.installed, 1);
    EXPECT_STREQ(row.name, "Installed pkg.a");
    EXPECT_STREQ(row.note, "host runs 1.0; you have another version");
    ASSERT_EQ(cb->lobby_mods_get(cb->user, 1, &row), 1);
    EXPECT_STREQ(row.package_id, "pkg.b");
    EXPECT_EQ(row.installed, 0);
    EXPECT_STREQ(row.note, "not installed");
    // pkg.a is present in another version, so a version difference alone does not make a package
    // missing.
    EXPECT_EQ(cb->lobby_mods_missing(cb->user), 1);
    EXPECT_EQ(cb->lobby_mods_get(cb->user, 3, &row), 0);
    // Taken back by hand, because the shutdown in TearDown would otherwise find a LAN room that
    // was never created.
    g_nph.hosting_lan = 0;
}

TEST_F(NetplayHost, AutomatchExemptionsAbove767BytesAreRefusedHere)
{
    vorel_netplay_host_config c = base_config();
    c.mods = &k_fake_mods;
    const VorelLauncherCNetplayCallbacks *cb = init(c);
    const char *refusal = "too many mod exemptions to declare to the server";
    g_fake.exemption_length = 767;
    cb->automatch_queue(cb->user, "duel"); // not connected: the lobby refuses it on its own terms
    // Both calls fail without a connection, so the return value cannot separate them here. The
    // error text does: at 767 it must not be the local refusal, and at 768 it must be.
    EXPECT_STRNE(vnet_lobby_automatch_error(), refusal);
    g_fake.exemption_length = 768;
    EXPECT_EQ(cb->automatch_queue(cb->user, "duel"), -1);
    EXPECT_STREQ(vnet_lobby_automatch_error(), refusal);
}

TEST_F(NetplayHost, LanLaunchRecordIsTwoSeatsWithoutServerRelay)
{
    vorel_netplay_host_config c = base_config();
    c.session_variants = k_variants;
    c.session_variant_count = 2;
    const VorelLauncherCNetplayCallbacks *cb = init(c);
    // A reference into the live state: changes made through it are what fill_launch reads next.
    // Seats, players and server_relay get values that a LAN match must not use, to show that the
    // copy replaces them, while session_id 77 passes through.
    VorelLauncherCNetplayLaunch &armed = g_nph.lan_launch;
    armed.valid = 1;
    armed.seats = 5;
    armed.players = 4;
    armed.server_relay = 1;
    armed.session_variant = 3;
    armed.session_id = 77;
    VorelLauncherCNetplayLaunch out;
    ASSERT_EQ(cb->fill_launch(cb->user, &out), 1);
    EXPECT_EQ(out.seats, 2);
    EXPECT_EQ(out.players, 2);
    EXPECT_EQ(out.server_relay, 0);
    EXPECT_EQ(out.session_id, 77);
    // 9 is not in k_variants, so the fill is refused. The refusal does not consume the launch: it
    // stays pending until clear_launch_pending is called.
    armed.session_variant = 9;
    EXPECT_EQ(cb->fill_launch(cb->user, &out), 0);
    EXPECT_STREQ(cb->last_error(cb->user), "unsupported_session_variant");
    EXPECT_EQ(cb->launch_pending(cb->user), 1);
    cb->clear_launch_pending(cb->user);
    EXPECT_EQ(cb->launch_pending(cb->user), 0);
}

TEST_F(NetplayHost, LanChatRingKeepsTheLast64)
{
    init();
    g_nph.hosting_lan = 1;
    // The room is put together by hand from the flag and a listener, without create, so no room
    // file takes part.
    vnet_lan_direct_host *dh = nullptr;
    ASSERT_EQ(vnet_lan_direct_host_open(&dh, "127.0.0.1:0", nullptr), 0);
    g_nph.dhost = dh;
    const VorelLauncherCNetplayCallbacks *cb = vorel_netplay_host_callbacks();
    for (int i = 1; i <= 65; i++)
        vorel_netplay_host_chat_push_for_tests("id", "Ada", ("line " + std::to_string(i)).c_str());
    EXPECT_EQ(cb->chat_count(cb->user), 64);
    VorelLauncherCNetplayChat row;
    ASSERT_EQ(cb->chat_get(cb->user, 0, &row), 1);
    EXPECT_STREQ(row.text, "line 2");
    EXPECT_EQ(row.sequence, 2);
    ASSERT_EQ(cb->chat_get(cb->user, 63, &row), 1);
    EXPECT_STREQ(row.text, "line 65");
    EXPECT_EQ(cb->chat_get(cb->user, 64, &row), 0);
    g_nph.hosting_lan = 0;
}

TEST_F(NetplayHost, SoftReturnSetsTheLaunchersReturnFields)
{
    init();
    // Value-initialized because the call with 0 leaves the record as it was. Without that, the
    // later check on the untouched record would read an undefined value.
    VorelLauncherCNetplayReturn game{};
    vorel_netplay_host_begin_soft_return(&game, 1);
    EXPECT_EQ(game.return_to_lobby, 1);
    EXPECT_EQ(game.resume_endpoint, nullptr) << "no LAN room: no endpoint";
    // The endpoint alone decides whether the return carries one; no LAN room needs to be open at
    // this moment.
    snprintf(g_nph.resume_endpoint, sizeof g_nph.resume_endpoint, "192.168.1.5:7777");
    VorelLauncherCNetplayReturn again{};
    vorel_netplay_host_begin_soft_return(&again, 1);
    EXPECT_EQ(again.return_to_lobby, 1);
    ASSERT_NE(again.resume_endpoint, nullptr);
    EXPECT_STREQ(again.resume_endpoint, "192.168.1.5:7777");
    VorelLauncherCNetplayReturn untouched{};
    vorel_netplay_host_begin_soft_return(&untouched, 0);
    EXPECT_EQ(untouched.return_to_lobby, 0);
}

// ---- LAN rooms on 127.0.0.1 (listener ports from the system; no pump, so no beacons) ----

TEST_F(NetplayHost, LanCreateIsTwoSeatsAndWritesTheRoomFile)
{
    const VorelLauncherCNetplayCallbacks *cb = init();
    // Port 0 lets the system pick a free port. The room keeps the text as given, so the resume
    // endpoint and the launch record still show port 0 and not the number the listener got.
    char bind[64] = "127.0.0.1:0";
    // Four seats are asked for, but the room opens with two and create still returns 0. The text
    // in last_error is a notice here, so callers must judge success by the return value.
    ASSERT_EQ(cb->create(cb->user, "Friday", bind, "pw", nullptr, 1, 4), 0);
    EXPECT_STREQ(cb->last_error(cb->user), "lan_two_seats_only");
    EXPECT_EQ(cb->max_slots(cb->user), 2);
    EXPECT_EQ(cb->is_host(cb->user), 1);
    EXPECT_EQ(cb->in_lobby(cb->user), 1);
    EXPECT_EQ(vorel_netplay_host_in_lan(), 1);
    EXPECT_STREQ(vorel_netplay_host_resume_endpoint(), "127.0.0.1:0");
    vnet_lan_lobby_room r;
    std::string path = g_dir + "/netplay_lan_lobby.txt";
    ASSERT_EQ(vnet_lan_lobby_read(path.c_str(), "Zorvan 4", "1.2.0", &r), 0);
    EXPECT_STREQ(r.title, "Friday");
    EXPECT_STREQ(r.password, "pw");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // 077 covers the permission bits of group and others, so read, write and execute have to be
    // off for both.
    EXPECT_EQ(st.st_mode & 077, 0u) << "the room file holds the password";
    // Kick of the host's own seat, or with no guest seated, changes nothing.
    EXPECT_EQ(cb->kick(cb->user, 0), -1);
    EXPECT_EQ(cb->kick(cb->user, 1), -1);
    // Start needs a guest; the first id is drawn in 1..0x40000000, the next is one more.
    EXPECT_EQ(cb->request_start(cb->user, nullptr), -1);
    // A guest is seated by writing its name: request_start looks at the room record, so no real
    // joiner is needed.
    snprintf(g_nph.lan_room.guest_name, sizeof g_nph.lan_room.guest_name, "Bob");
    ASSERT_EQ(cb->request_start(cb->user, nullptr), 0);
    uint32_t first = g_nph.lan_room.session_id;
    EXPECT_GE(first, 1u);
    // The upper bound is 1073741824, so more than a billion further starts can add one before a
    // signed 32-bit number would overflow.
    EXPECT_LE(first, 0x40000000u);
    EXPECT_EQ(cb->launch_pending(cb->user), 1);
    VorelLauncherCNetplayLaunch l;
    ASSERT_EQ(cb->fill_launch(cb->user, &l), 1);
    EXPECT_EQ((uint32_t)l.session_id, first);
    EXPECT_EQ(l.local_slot, 0);
    EXPECT_STREQ(l.bind, "0.0.0.0:0");
    // Starting again from the same room is allowed and gives a new id, which keeps two matches in
    // one room apart.
    ASSERT_EQ(cb->request_start(cb->user, nullptr), 0);
    EXPECT_EQ(g_nph.lan_room.session_id, first + 1);
    cb->leave(cb->user);
    EXPECT_EQ(vorel_netplay_host_in_lan(), 0);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the host's leave removes the room file";
}

TEST_F(NetplayHost, LanGuestJoinsThroughTheFileWhenNoListenerAnswers)
{
    // A room file written by "another copy" whose Direct IP port has nothing behind it.
    LanRaw silent; // holds a port on 127.0.0.1 that never answers
    // The version, empty mod set and variant are set to what this host runs, so that the password
    // is the one thing left for the first join to fail on.
    vnet_lan_lobby_room r = lan_sample_room("pw");
    snprintf(r.endpoint, sizeof r.endpoint, "127.0.0.1:%u", (unsigned)vnet_sockaddr_port(&silent.addr));
    snprintf(r.version, sizeof r.version, "1.2.0");
    r.mod_set[0] = 0;
    r.session_variant = 0; // this build offers no variant table: only 0 runs
    std::string path = g_dir + "/netplay_lan_lobby.txt";
    int owner = vnet_lan_lobby_own(path.c_str()); // the other copy's program runs
    ASSERT_GE(owner, 0);
    ASSERT_EQ(vnet_lan_lobby_publish(path.c_str(), &r), 0);
    const VorelLauncherCNetplayCallbacks *cb = init();
    cb->set_player_name(cb->user, "Bob");
    std::string id = std::string("lan:") + r.endpoint;
    // With nothing answering on the port, the password is checked against the room file. A wrong
    // one gives -2 and leaves the guest free to try again.
    EXPECT_EQ(cb->join(cb->user, id.c_str(), "wrong", nullptr), -2);
    ASSERT_EQ(cb->join(cb->user, id.c_str(), "pw", nullptr), 0);
    EXPECT_EQ(cb->is_host(cb->user), 0);
    EXPECT_EQ(cb->member_count(cb->user), 2);
    VorelLauncherCNetplayMember m;
    // Row 0 is the host and row 1 the guest, so the joiner finds itself in row 1.
    ASSERT_EQ(cb->member_get(cb->user, 1, &m), 1);
    EXPECT_STREQ(m.member_name, "Bob");
    EXPECT_EQ(m.is_local, 1);
    EXPECT_EQ(cb->rollback_set(cb->user, 0), -1) << "a guest cannot change the room";
    EXPECT_EQ(cb->launch_pending(cb->user), 0);
    // The start reaches the guest through the file: there is no pump between the two checks, so
    // asking for launch_pending has to be enough to notice the change.
    ASSERT_EQ(vnet_lan_lobby_set_started(path.c_str(), 1), 0);
    EXPECT_EQ(cb->launch_pending(cb->user), 1);
    VorelLauncherCNetplayLaunch l;
    ASSERT_EQ(cb->fill_launch(cb->user, &l), 1);
    // The guest does not take over the host's port. It binds port 0, which lets the system choose,
    // so both copies can run on one machine.
    EXPECT_STREQ(l.bind, "0.0.0.0:0");
    EXPECT_STREQ(l.peer, r.endpoint);
    EXPECT_EQ(l.local_slot, 1);
    // The host takes the room away: the joiner sync drops the guest.
    ASSERT_EQ(vnet_lan_lobby_leave(path.c_str(), 1), 0);
    // As with the start, no pump runs here: the question itself has to find the file gone.
    EXPECT_EQ(cb->in_lobby(cb->user), 0);
    vnet_lan_lobby_disown(owner);
}

// A room file whose writer's program has ended (no owner holds it): the list drops it and
// removes the file, and a join of it says there is no room (-3) and removes it as well.
TEST_F(NetplayHost, ARoomFileWithoutALiveOwnerIsRemovedNotListedOrJoined)
{
    LanRaw silent;
    vnet_lan_lobby_room r = lan_sample_room("");
    snprintf(r.endpoint, sizeof r.endpoint, "127.0.0.1:%u", (unsigned)vnet_sockaddr_port(&silent.addr));
    snprintf(r.version, sizeof r.version, "1.2.0");
    r.mod_set[0] = 0;
    r.session_variant = 0;
    std::string path = g_dir + "/netplay_lan_lobby.txt";
    const VorelLauncherCNetplayCallbacks *cb = init();
    cb->list_scope_set(cb->user, 1);
    int owner = vnet_lan_lobby_own(path.c_str());
    ASSERT_GE(owner, 0);
    ASSERT_EQ(vnet_lan_lobby_publish(path.c_str(), &r), 0);
    EXPECT_EQ(cb->list_count(cb->user), 1) << "its owner runs";
    vnet_lan_lobby_disown(owner);
    g_nph.owner_checked_ms = 0; // the once-a-second check is due
    EXPECT_EQ(cb->list_count(cb->user), 0) << "its owner ended";
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    // The list has just removed the file, so it is written once more, still without an owner. join
    // then has to find the dead owner by itself and cannot lean on the list's clean-up.
    ASSERT_EQ(vnet_lan_lobby_publish(path.c_str(), &r), 0);
    std::string id = std::string("lan:") + r.endpoint;
    EXPECT_EQ(cb->join(cb->user, id.c_str(), "", nullptr), -3);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_EQ(vorel_netplay_host_in_lan(), 0);
}

// A Direct IP host of another build (its version differs) answers the join with its refusal: the
// join says so (-4), not that nothing answered (-3), and does not fall back to the room file.
TEST_F(NetplayHost, AJoinToAnotherBuildSaysSoInsteadOfNoResponse)
{
    vnet_lan_lobby_room room = lan_sample_room("");
    snprintf(room.version, sizeof room.version, "9.9.9");
    vnet_lan_direct_host *h = nullptr;
    ASSERT_EQ(vnet_lan_direct_host_open(&h, "127.0.0.1:0", &room), 0);
    vnet_sockaddr at{};
    ASSERT_EQ(vnet_os_local_sockaddr(h->sock, &at), 0);
    std::string id = "lan:127.0.0.1:" + std::to_string(vnet_sockaddr_port(&at));
    std::atomic<bool> done{false};
    // join blocks this thread until it has an answer, so the listener needs its own. At most 400
    // rounds of up to 10 ms bound it to about four seconds if done is never set. The main thread
    // leaves h and room alone until the thread has been joined.
    std::thread pump([&] {
        for (int i = 0; i < 400 && !done; i++) {
            vnet_os_poll_recv(h->sock, 10);
            vnet_lan_direct_host_pump(h, &room, nullptr);
        }
    });
    const VorelLauncherCNetplayCallbacks *cb = init();
    cb->set_player_name(cb->user, "Bob");
    const uint64_t start = vnet_os_monotonic_ms();
    // The result is kept and checked after pump.join(). A fatal assertion that returned earlier
    // would destroy a joinable std::thread, which ends the whole program.
    int rc = cb->join(cb->user, id.c_str(), "", nullptr);
    const uint64_t took = vnet_os_monotonic_ms() - start;
    done = true;
    pump.join();
    // Closed after the join, because until then the thread may still be receiving on the
    // listener's socket.
    vnet_lan_direct_host_close(&h);
    EXPECT_EQ(rc, -4);
    EXPECT_LT(took, 2500u) << "the refusal ends the join at once";
    EXPECT_EQ(cb->in_lobby(cb->user), 0);
}

TEST_F(NetplayHost, GarbageLanFileListsNothingAndJoinFails)
{
    std::string path = g_dir + "/netplay_lan_lobby.txt";
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The first line is a room file's header, so the reader has to refuse the body and not merely
    // an unknown kind of file. The \x02 escape ends at the g, which is not a hexadecimal digit.
    fputs("VNET_LAN_LOBBY_3\n\x01\x02garbage\n", f);
    fclose(f);
    const VorelLauncherCNetplayCallbacks *cb = init();
    cb->list_scope_set(cb->user, 1);
    EXPECT_EQ(cb->list_count(cb->user), 0);
    // The test asks for failure without fixing the code, since neither the file nor the address
    // offers a room.
    EXPECT_LT(cb->join(cb->user, "lan:127.0.0.1:1", "", nullptr), 0);
    EXPECT_EQ(cb->in_lobby(cb->user), 0);
}

// ---- rematch timers on a driven clock ----

TEST_F(NetplayHost, HostReListenRetriesEvery500MsAndLogsOnce)
{
    // While this lives the timers follow lan_now, so the steps below move time by exact amounts
    // and do not sleep.
    LanClock clock;
    const VorelLauncherCNetplayCallbacks *cb = init();
    LanRaw held; // the room's port stays held by another socket without address reuse
    char bind[64];
    snprintf(bind, sizeof bind, "127.0.0.1:%u", (unsigned)vnet_sockaddr_port(&held.addr));
    // create returns 0 although the port is occupied, so the room can exist while its listener has
    // to be tried again later.
    ASSERT_EQ(cb->create(cb->user, "Friday", bind, "", nullptr, 1, 2), 0);
    vnet_lan_direct_host_close(&g_nph.dhost); // as after a launch
    testing::internal::CaptureStderr();
    vorel_netplay_host_prepare_rematch();
    EXPECT_EQ(g_nph.reopen, 1);
    uint64_t first_retry = g_nph.reopen_next;
    EXPECT_EQ(first_retry, lan_now + 500);
    // With T as the time of prepare_rematch, the step at T + 499 does nothing. The one at T + 500
    // tries, fails on the held port and sets the next try to T + 1000. The port is freed in
    // between, so that try succeeds and clears reopen.
    lan_now += 499;
    nph_reopen_step();
    EXPECT_EQ(g_nph.reopen_next, first_retry) << "not before 500 ms";
    lan_now += 1;
    nph_reopen_step();
    EXPECT_EQ(g_nph.reopen_next, lan_now + 500);
    // The capture covers the failure in prepare_rematch and the one at the first retry, so a
    // single line in it shows that the retries stay quiet.
    std::string log = testing::internal::GetCapturedStderr();
    size_t first = log.find("Direct IP re-listen on");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("Direct IP re-listen on", first + 1), std::string::npos) << "logged once";
    vnet_os_socket_destroy(&held.s); // the port comes free: the next try listens again
    lan_now += 500;
    nph_reopen_step();
    EXPECT_EQ(g_nph.reopen, 0);
    EXPECT_NE(g_nph.dhost, nullptr);
}

TEST_F(NetplayHost, GuestRejoinTimesOutAfter30Seconds)
{
    LanClock clock;
    const VorelLauncherCNetplayCallbacks *cb = init();
    // A bound socket that does not reply leaves the guest waiting. A closed UDP port could instead
    // be reported by the system at once and end the wait for another reason.
    LanRaw silent;
    // The flags and the peer address are all that the rejoin needs, so no join has to take place
    // first.
    g_nph.joined_lan = g_nph.joined_direct = 1;
    snprintf(g_nph.direct_peer, sizeof g_nph.direct_peer, "127.0.0.1:%u", (unsigned)vnet_sockaddr_port(&silent.addr));
    testing::internal::CaptureStderr();
    vorel_netplay_host_prepare_rematch();
    ASSERT_EQ(g_nph.rejoin, 1);
    // The deadline is inclusive: at 29999 ms the guest still counts as in the room, and at exactly
    // 30000 ms it gives up and leaves the LAN room.
    lan_now += 29999;
    nph_rejoin_step();
    EXPECT_EQ(g_nph.rejoin, 1);
    EXPECT_EQ(vorel_netplay_host_in_lan(), 1);
    lan_now += 1;
    nph_rejoin_step();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("did not take the guest back within 30000 ms"), std::string::npos) << log;
    EXPECT_STREQ(cb->last_error(cb->user), "lan_rejoin_timeout");
    EXPECT_EQ(vorel_netplay_host_in_lan(), 0);
}

TEST_F(NetplayHost, GuestRejoinIsSeatedAgainOrRefusedWhenTheSeatIsTaken)
{
    // An empty name leaves the guest seat open and the rejoin succeeds. Another name occupies it,
    // and the host's refusal drops the guest from the room.
    struct Case {
        const char *seated_guest; // who holds the guest seat when the rejoin arrives
        const char *log;
        const char *error;
        int in_lan;
    } cases[] = {
        {"", "re-seated with the host at", "lan_rejoined", 1},
        {"Mallory", "refused the guest back (rc=-2: its seat is taken)", "lan_rejoin_refused", 0},
    };
    for (const Case &k : cases) {
        vorel_netplay_host_reset_for_tests();
        const VorelLauncherCNetplayCallbacks *cb = init();
        cb->set_player_name(cb->user, "Bob");
        // The room's host, as another copy runs it: a Direct IP listener of its own.
        vnet_lan_lobby_room room = lan_sample_room();
        snprintf(room.guest_name, sizeof room.guest_name, "%s", k.seated_guest);
        vnet_lan_direct_host *dh = nullptr;
        ASSERT_EQ(vnet_lan_direct_host_open(&dh, "127.0.0.1:0", &room), 0);
        // The listener was opened on port 0, so the real port has to be read from its socket
        // before the guest can be pointed at it.
        vnet_sockaddr at{};
        vnet_os_local_sockaddr(dh->sock, &at);
        g_nph.joined_lan = g_nph.joined_direct = 1;
        snprintf(g_nph.direct_peer, sizeof g_nph.direct_peer, "127.0.0.1:%u", (unsigned)vnet_sockaddr_port(&at));
        testing::internal::CaptureStderr();
        snprintf(g_nph.lan_room.host_name, sizeof g_nph.lan_room.host_name, "Ada");
        // The name is filled in first so that the empty row checked below proves prepare_rematch
        // cleared it, and not that it was never set.
        snprintf(g_nph.lan_room.guest_name, sizeof g_nph.lan_room.guest_name, "Bob"); // as in the match
        vorel_netplay_host_prepare_rematch();
        ASSERT_EQ(g_nph.rejoin, 1);
        // Until the host takes it back the guest's own list shows its seat open, as the host's does.
        VorelLauncherCNetplayMember row;
        ASSERT_EQ(cb->member_get(cb->user, 1, &row), 1);
        EXPECT_STREQ(row.member_name, "");
        // Both ends run in this one thread: the host answers what has arrived, then the guest
        // reads and retries. 200 rounds of 5 ms give about a second on the real clock, far below
        // the 30 second limit, so a timeout cannot pass for a refusal.
        for (int i = 0; i < 200 && g_nph.rejoin; i++) {
            vnet_lan_direct_host_pump(dh, &room, nullptr);
            nph_rejoin_step();
            vnet_os_sleep_micros(5000);
        }
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_nph.rejoin, 0);
        EXPECT_NE(log.find(k.log), std::string::npos) << log;
        EXPECT_STREQ(cb->last_error(cb->user), k.error);
        EXPECT_EQ(vorel_netplay_host_in_lan(), k.in_lan);
        if (k.in_lan) {
            EXPECT_STREQ(g_nph.lan_room.guest_name, "Bob");
            ASSERT_EQ(cb->member_get(cb->user, 1, &row), 1);
            EXPECT_STREQ(row.member_name, "Bob");
        }
        vnet_lan_direct_host_close(&dh);
        vorel_netplay_host_shutdown();
    }
}

TEST_F(NetplayHost, FourSeatRowComesOnlyFromAValidRoomFile)
{
    vorel_netplay_host_config c = base_config();
    c.lan_room_seats = 4;
    init(c);
    const VorelLauncherCNetplayCallbacks *cb = vorel_netplay_host_callbacks();
    // The shared table must stay as it is for two-seat hosts, so the slots that differ are changed
    // in a copy.
    ASSERT_NE(cb, &g_callbacks) << "a copy with the four-seat slots";
    EXPECT_EQ(cb->create_max_slots(cb->user, 1), 4);
    EXPECT_NE(cb->seat_swap_request, nullptr) << "no room open: the base slot";
    cb->list_scope_set(cb->user, 1);
    std::string path = g_dir + "/netplay_lan_lobby.txt";
    // The last line holds the players, the seats and the password flag. "2 3 1" is accepted; five
    // seats, four players in three seats, a missing third number and a different version are each
    // refused, as are a broken body and an empty file.
    struct Case {
        const char *text;
        int rows;
    } cases[] = {
        {"VNET_LAN_ROOM_4\n192.168.1.5:7777\nZorvan 4\n1.2.0\nFriday\n2 3 1\n", 1},
        {"VNET_LAN_ROOM_4\n192.168.1.5:7777\nZorvan 4\n1.2.0\nFriday\n2 5 0\n", 0},
        {"VNET_LAN_ROOM_4\n192.168.1.5:7777\nZorvan 4\n9.9.9\nFriday\n2 3 0\n", 0},
        {"VNET_LAN_ROOM_4\n192.168.1.5:7777\nZorvan 4\n1.2.0\nFriday\n4 3 0\n", 0},
        {"VNET_LAN_ROOM_4\n192.168.1.5:7777\nZorvan 4\n1.2.0\nFriday\n2 3\n", 0},
        {"VNET_LAN_ROOM_4\n\x01\x02\n", 0},
        {"", 0},
    };
    for (const Case &k : cases) {
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs(k.text, f);
        fclose(f);
        EXPECT_EQ(cb->list_count(cb->user), k.rows) << k.text;
        VorelLauncherCNetplayRoom row;
        // rows is 0 or 1, so one number serves both as the expected count and as list_get's
        // result. The row is read only after a success, since it is not initialized.
        EXPECT_EQ(cb->list_get(cb->user, 0, &row), k.rows) << k.text;
        if (k.rows) {
            // The prefix differs from the "lan:" of the two-seat rooms, so the id alone tells a
            // join which kind of room it names.
            EXPECT_STREQ(row.id, "lr4:192.168.1.5:7777");
            EXPECT_STREQ(row.name, "LAN - Friday");
            EXPECT_EQ(row.players, 2);
            EXPECT_EQ(row.seats, 3);
            EXPECT_EQ(row.has_password, 1);
        }
    }
    // Create: a bind without a colon opens nothing.
    char bind[64] = "192.168.1.5";
    EXPECT_EQ(cb->create(cb->user, "Friday", bind, "", nullptr, 1, 3), -1);
    EXPECT_EQ(vorel_netplay_host_in_lan(), 0);
}

TEST(NetplayRelayStatus, SentencesForHostAndGuest)
{
    char buf[512];
    vnet_host_relay_report hr{};
    // Mode 2 is the guest's view of a match the host carries and mode 1 is the host's own; a null
    // first argument selects these relay sentences. The guest's text depends on the running probe,
    // then on the last path, and names the host in words when there is no target.
    hr.mode = 2;
    snprintf(hr.probe_target, sizeof hr.probe_target, "203.0.113.7:7777");
    hr.probe_running = 1;
    ASSERT_EQ(nph_relay_text(nullptr, &hr, 0, 0, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "The host carries the match. Checking you can reach 203.0.113.7:7777...");
    hr.probe_running = 0;
    snprintf(hr.last_path_report, sizeof hr.last_path_report, "direct");
    nph_relay_text(nullptr, &hr, 0, 0, buf, sizeof buf);
    EXPECT_STREQ(buf, "The host carries the match; you reach it directly (203.0.113.7:7777).");
    snprintf(hr.last_path_report, sizeof hr.last_path_report, "relay");
    nph_relay_text(nullptr, &hr, 0, 0, buf, sizeof buf);
    EXPECT_STREQ(buf, "The host's port did not answer (203.0.113.7:7777): the lobby server will relay this match. "
                      "Retrying.");
    // With neither a target nor a path report the text says it is checking, even though
    // probe_running is 0.
    hr.probe_target[0] = 0;
    hr.last_path_report[0] = 0;
    nph_relay_text(nullptr, &hr, 0, 0, buf, sizeof buf);
    EXPECT_STREQ(buf, "The host carries the match. Checking you can reach the host...");

    vnet_host_relay_report host{};
    host.mode = 1;
    // Until done is set the text speaks of opening the port, and with no method reported yet it
    // shows "starting" in the brackets.
    host.port_status.port = 7777;
    nph_relay_text(nullptr, &host, 1, 0, buf, sizeof buf);
    EXPECT_STREQ(buf, "You carry the match. Opening UDP port 7777 (starting)...");
    host.port_status.done = 1;
    snprintf(host.port_status.endpoint, sizeof host.port_status.endpoint, "203.0.113.7:7777");
    snprintf(host.port_status.method, sizeof host.port_status.method, "upnp");
    // The two numbers are the guests in the room and those who can reach the host. At 1 of 2 the
    // sentence about the server's relay is added, and at 2 of 2 it is left out.
    nph_relay_text(nullptr, &host, 2, 1, buf, sizeof buf);
    EXPECT_STREQ(buf, "You carry the match at 203.0.113.7:7777 (upnp). Guests who can reach you: 1 of 2. Any guest "
                      "who cannot sends the match through the lobby server's relay.");
    nph_relay_text(nullptr, &host, 2, 2, buf, sizeof buf);
    EXPECT_STREQ(buf, "You carry the match at 203.0.113.7:7777 (upnp). Guests who can reach you: 2 of 2.");
    // Mode 0 has nothing to say: the result is 0 and the buffer is emptied, so the previous
    // sentence cannot stay on the screen.
    host.mode = 0;
    EXPECT_EQ(nph_relay_text(nullptr, &host, 0, 0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");

    vnet_host_ice_report ice{};
    ice.mode = 1;
    nph_relay_text(&ice, nullptr, 0, 0, buf, sizeof buf);
    EXPECT_STREQ(buf, "Waiting for guests to connect through you...");
    ice.peer_rows = 2;
    // The numbers are the seat, shown one higher, and the state. {1, 4} reads as "Seat 2:
    // connected" and {2, 5} as "Seat 3: failed"; an empty transport leaves out the brackets.
    ice.peers[0] = {"a", 1, 4, "udp"};
    ice.peers[1] = {"b", 2, 5, ""};
    nph_relay_text(&ice, nullptr, 0, 0, buf, sizeof buf);
    EXPECT_STREQ(buf, "Seat 2: connected (udp)\nSeat 3: failed\nPlay starts once every seat is connected. A seat that "
                      "stays on failed can't reach you; check its firewall.");
    // In mode 2 the same first row becomes one sentence about the link to the host, without a seat
    // number.
    ice.mode = 2;
    nph_relay_text(&ice, nullptr, 0, 0, buf, sizeof buf);
    EXPECT_STREQ(buf, "Connection to the host: connected (udp).");
    // Twelve bytes hold eleven characters and the terminator, so a long sentence is cut but still
    // ends properly.
    char tiny[12];
    nph_relay_text(&ice, nullptr, 0, 0, tiny, sizeof tiny);
    EXPECT_EQ(strlen(tiny), sizeof tiny - 1) << "cut to the buffer";
}

} // namespace

namespace {

TEST_F(NetplayHost, LanHostAndGuestLaunchWithOnePrediction)
{
    // The host's preference 0 (the default) and 1 are not sent as such: whatever the guest was
    // told is what the host's own launch record carries.
    const struct {
        int preference;
        int want;
    } cases[] = {{0, 4}, {1, 2}, {6, 6}, {40, 16}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.preference);
        const VorelLauncherCNetplayCallbacks *cb = init();
        g_nph.pref_prediction = c.preference;
        char bind[64] = "127.0.0.1:0";
        ASSERT_EQ(cb->create(cb->user, "Friday", bind, "", nullptr, 1, 2), 0);
        ASSERT_NE(g_nph.dhost, nullptr);
        vnet_sockaddr at{};
        vnet_os_local_sockaddr(g_nph.dhost->sock, &at);
        std::string endpoint = "127.0.0.1:" + std::to_string(vnet_sockaddr_port(&at));
        vnet_lan_direct_guest *g = nullptr;
        // The guest is a bare joiner outside g_nph, because this process has just one host state
        // and that is the room's host here.
        ASSERT_EQ(vnet_lan_direct_guest_join_begin(endpoint.c_str(), "Zorvan 4", "1.2.0", "", "Bob", nullptr, &g), 0);
        vnet_lan_lobby_room guest_room{};
        int polled = 1;
        // A poll result of 1 means still waiting and 0 means seated, so the loop ends early on
        // either success or failure. The host has to be pumped in the same loop, as nothing else
        // would answer the request. 200 rounds of up to 10 ms bound it to about two seconds.
        for (int i = 0; i < 200 && polled == 1; i++) {
            cb->pump(cb->user);
            vnet_os_poll_recv(g->sock, 10);
            polled = vnet_lan_direct_guest_join_poll(g, &guest_room);
        }
        ASSERT_EQ(polled, 0);
        EXPECT_EQ(guest_room.input_prediction, c.want);
        // request_start refuses a room without a guest name, so the host's record has to show the
        // guest before the start.
        for (int i = 0; i < 50 && !g_nph.lan_room.guest_name[0]; i++)
            cb->pump(cb->user);
        ASSERT_EQ(cb->request_start(cb->user, nullptr), 0);
        VorelLauncherCNetplayLaunch l;
        ASSERT_EQ(cb->fill_launch(cb->user, &l), 1);
        EXPECT_EQ(l.input_prediction, guest_room.input_prediction) << "one value for both sides";
        // The guest's socket, the room and then the host state go in turn, so the next preference
        // starts with a fresh room.
        vnet_lan_direct_guest_close(&g);
        cb->leave(cb->user);
        vorel_netplay_host_shutdown();
        vorel_netplay_host_reset_for_tests();
    }
}

} // namespace

namespace {

TEST_F(NetplayHost, TheLanRoomIsToldOfPasswordGuessing)
{
    const VorelLauncherCNetplayCallbacks *cb = init();
    char bind[64] = "127.0.0.1:0";
    ASSERT_EQ(cb->create(cb->user, "Friday", bind, "4711", nullptr, 1, 2), 0);
    ASSERT_NE(g_nph.dhost, nullptr);
    vnet_sockaddr at{};
    vnet_os_local_sockaddr(g_nph.dhost->sock, &at);
    vnet_sockaddr host = vnet_sockaddr_ipv4(0x7F000001u, vnet_sockaddr_port(&at));
    LanRaw guesser;
    // The codes run from 0000 through VNET_LAN_DIRECT_FREE_GUESSES, which is one try more than
    // that number.
    for (int code = 0; code < VNET_LAN_DIRECT_FREE_GUESSES + 1; code++) {
        char req[128];
        // One field to a line: after the two header words come the game, its version, the password
        // and the player name. Game and version match the room's, so the password is what the host
        // rejects.
        int n = snprintf(req, sizeof req, "VNETDJ1\nJOIN_REQ\nZorvan 4\n1.2.0\n%04d\nEve\n", code);
        ASSERT_TRUE(guesser.send(req, (size_t)n, host));
        std::string answer;
        // The host is pumped whenever 10 ms pass without a reply, and the next guess waits for
        // this one's answer. The wait is bounded at 100 tries, and what the answer says is not
        // looked at.
        for (int i = 0; i < 100 && !guesser.recv(&answer, nullptr, 10); i++)
            cb->pump(cb->user);
    }
    bool told = false;
    // The notice may be posted by a later pump than the one that answered the last guess, so a few
    // more are allowed.
    for (int i = 0; i < 10 && !told; i++) {
        cb->pump(cb->user);
        for (int k = 0; k < cb->chat_count(cb->user); k++) {
            VorelLauncherCNetplayChat row;
            // chat_get is tested first because row is not initialized. The sender is checked too,
            // so that a line typed by a player with the same words would not count as the room's
            // notice.
            if (cb->chat_get(cb->user, k, &row) && strstr(row.text, "wrong Direct IP passwords from 127.0.0.1"))
                told = strcmp(row.sender, "Room") == 0;
        }
    }
    EXPECT_TRUE(told) << "the host's room shows the notice";
    cb->leave(cb->user);
}

} // namespace
