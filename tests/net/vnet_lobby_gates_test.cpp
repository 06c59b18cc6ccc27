// Automatch without a server (error texts, local refusals, the offer's time left with a
// driven clock, accepting and declining), launch gates against scripted rooms on the test
// lobby server (its own events held back), the relay size rule, and the mod transfer with the
// program's fixed ICE answers: a request outside the plan is refused, a spectator's or a
// stranger's is ignored, and a guest's request fails with the no-direct-connection text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lobby_test_support.h"

namespace {

using lobby_test::http;
using lobby_test::pump_until;
using lobby_test::py;

using lobby_test::test_clock;
// A reference and not a copy: assigning g_now changes lobby_test::now_ms itself, the value the
// automatch test moves by hand once test_clock is installed.
uint64_t &g_now = lobby_test::now_ms;

// Hands a server message straight to the client's handler with no socket between, so the state it
// causes can be checked on the very next line.
void apply(const std::string &m) { handle_server_json(m.c_str(), m.size()); }

// Runs the automatch code with no server. The client is reached through free functions and its
// state outlives a test, so both ends of a test disconnect, and TearDown takes out the hooks even
// when an ASSERT has ended the body early.
struct LobbyAutomatchTest : testing::Test {
    void SetUp() override
    {
        vnet_lobby_disconnect();
        // The filter answers 0 to every call and stays in place until TearDown removes it.
        lobby_set_probe_filter([](const char *, int) { return 0; });
    }
    void TearDown() override
    {
        lobby_set_probe_filter(nullptr);
        vnet_os_set_clock_hook(nullptr, nullptr);
        vnet_lobby_disconnect();
    }
};

// Adds the launch block and the mod transfer hooks to what the server fixture already resets. Both
// are process-wide settings, so one left behind would change the outcome of a later test.
struct LobbyGatesTest : lobby_test::LobbyServerFixture {
    void SetUp() override
    {
        // The base fixture is set up first and, in TearDown, taken down last, so this class's own
        // resets run while the base is still in place.
        lobby_test::LobbyServerFixture::SetUp();
        vnet_lobby_set_launch_blocked(0);
    }
    void TearDown() override
    {
        vnet_lobby_set_launch_blocked(0);
        vnet_lobby_set_mod_transfer_hooks(nullptr, nullptr, nullptr, nullptr);
        lobby_test::LobbyServerFixture::TearDown();
    }
    // Counts the recorded requests with this op by evaluating a Python expression over the record.
    // atoi turns output that is no number into 0, so an expression that fails looks like "no
    // requests" and not like an error.
    int count(const char *op)
    {
        return atoi(py(records("request"), std::string("len([r for r in d if r[\"op\"]==\"") + op + "\"])").c_str());
    }
};

// A room hosted by this player: plan rows and member rows as JSON texts.
std::string room(const std::string &me, const std::string &plan, const std::string &guest,
                 const std::string &spectators)
{
    // The arguments are pasted in unescaped, so they must be valid JSON, and several plan rows
    // must bring their own commas. An empty guest also drops the comma before it, since
    // "slots":[{...},] would not parse. This player sits in slot 0, is ready and offers pkgA@2
    // with the hd files.
    return "{\"op\":\"created\",\"lobby_id\":\"room-5\",\"match_caps\":{\"v\":1,\"mod_plan\":[" + plan +
           "]},\"slots\":[{\"slot\":0,\"player_id\":\"" + me +
           "\",\"display_name\":\"Me\",\"ready\":true,"
           "\"mod_offer\":{\"pkgs\":[{\"id\":\"pkgA\",\"ver\":\"2\",\"f\":\"hd\"}]}}" +
           (guest.empty() ? "" : "," + guest) + "],\"spectators\":[" + spectators + "]}";
}

// One plan row. The expected texts below are built from it: "pkgA@2" for a missing package and
// "pkgA/hd" for a missing file set.
const char k_plan[] = "{\"id\":\"pkgA\",\"ver\":\"2\",\"n\":\"Pack A\",\"f\":\"hd\"}";

} // namespace

TEST_F(LobbyAutomatchTest, ErrorCodesGiveTheirTexts)
{
    struct Case {
        const char *code;
        int retry;
        const char *text;
    };
    // Only the cooldown text uses retry_secs: 30 puts "30 Second" in front, while 0 leaves the
    // number out altogether.
    const Case cases[] = {
        {"need_account", 0, "Sign in to use automatch"},
        {"automatch_off", 0, "This server has no automatch queues"},
        {"already_queued", 0, "This account is already in a queue"},
        {"already_in_lobby", 0, "Leave the room first"},
        {"unknown_ruleset", 0, "That queue type is gone -- refresh"},
        {"need_disc_fp", 0, "The server needs a ROM fingerprint this build did not send"},
        {"version_not_pooled", 0, "This release is not the one this queue pools"},
        {"mods_not_pooled", 0, "Turn off sim-affecting mods to queue"},
        {"slots_not_pooled", 0, "Automatch is two-player only"},
        {"queue_full", 0, "The queue is full -- try again shortly"},
        {"cooldown", 30, "30 Second Cooldown For Declining"},
        {"cooldown", 0, "Cooldown For Declining"},
    };
    for (const Case &c : cases) {
        // Clears the failed state and the text of the case before, which could otherwise satisfy
        // the checks of this one.
        automatch_reset_queue_state();
        // Set by hand to stand for a queue request that has no answer yet. It is what ties the
        // error to automatch: at the end of this test queue_full arrives without it and the state
        // stays 0.
        lobby_automatch_state()->queue_pending = 1;
        apply(std::string("{\"op\":\"error\",\"code\":\"") + c.code + "\",\"retry_secs\":" + std::to_string(c.retry) +
              "}");
        EXPECT_EQ(vnet_lobby_automatch_state(), 4) << c.code;
        EXPECT_STREQ(vnet_lobby_automatch_error(), c.text) << c.code;
        EXPECT_EQ(lobby_automatch_state()->queue_pending, 0);
    }
    // Another code while queued leaves the automatch alone; outside a room the join record
    // becomes not valid. Without automatch in progress a listed code changes nothing either.
    apply("{\"op\":\"automatch_queued\",\"ticket_id\":\"t9\"}");
    // Set by hand so that the clearing can be seen; with 0 here the check below would pass
    // whatever the handler did.
    vnet_lobby_state()->join.valid = 1;
    apply("{\"op\":\"error\",\"code\":\"lobby_full\"}");
    EXPECT_EQ(vnet_lobby_automatch_state(), 1);
    EXPECT_EQ(vnet_lobby_join_info().valid, 0);
    automatch_reset_queue_state();
    apply("{\"op\":\"error\",\"code\":\"queue_full\"}");
    EXPECT_EQ(vnet_lobby_automatch_state(), 0);
}

TEST_F(LobbyAutomatchTest, LocalRefusalsOfferTimeAndAnswers)
{
    EXPECT_EQ(vnet_lobby_automatch_queue(nullptr, 0, nullptr), -1); // no rulesets, no connection
    EXPECT_EQ(vnet_lobby_automatch_state(), 0);
    vnet_lobby_client *c = vnet_lobby_state();
    c->connected = 1; // the connection flag alone: requests wait in the pre-handshake queue
    // An empty fingerprint is refused on this side, with state 4 and a text, although the client
    // counts as connected.
    vnet_lobby_set_disc_fp("");
    EXPECT_EQ(vnet_lobby_automatch_queue("duel", 0, nullptr), -1);
    EXPECT_EQ(vnet_lobby_automatch_state(), 4);
    EXPECT_STREQ(vnet_lobby_automatch_error(), "this build cannot fingerprint its ROM, so it cannot queue");
    vnet_lobby_set_disc_fp(std::string(64, 'c').c_str());
    // Ten ids of 100 letters, each closed by a semicolon, make 1010 characters. The list is
    // refused as a whole and not cut short, since a shortened list would declare fewer exemptions
    // than the player has.
    std::string many;
    for (int i = 0; i < 10; ++i)
        many += std::string(100, (char)('a' + i)) + ";";
    EXPECT_EQ(vnet_lobby_automatch_queue("duel", 0, many.c_str()), -1);
    EXPECT_STREQ(vnet_lobby_automatch_error(), "too many mod exemptions to declare");
    // Empties the waiting requests so that the count of 1 below can only come from the next call.
    c->pending_count = 0;
    // A single id that is too long is skipped and does not fail the call: the 200 letters vanish
    // and "ok" alone is declared. The second argument, 1, goes out as mods_enabled true.
    EXPECT_EQ(vnet_lobby_automatch_queue("duel", 1, std::string(200, 'z').append(";ok").c_str()), 0);
    ASSERT_EQ(c->pending_count, 1);
    EXPECT_NE(std::string(c->pending[0]).find("\"mod_exempt\":[\"ok\"]"), std::string::npos) << c->pending[0];
    EXPECT_NE(std::string(c->pending[0]).find("\"mods_enabled\":true"), std::string::npos);
    // The server's confirmation moves the client to the queued state, and from there a second
    // queue request is refused.
    apply("{\"op\":\"automatch_queued\",\"ticket_id\":\"t1\"}");
    EXPECT_EQ(vnet_lobby_automatch_queue("duel", 0, nullptr), -1); // already queued

    // An offer with 10 s to answer: 1 s left at 9.2 s, 0 at 10.5 s.
    g_now = 100000;
    // The driven clock has to be in place before the offer arrives, because the time left is
    // counted from its arrival at 100000.
    vnet_os_set_clock_hook(test_clock, nullptr);
    apply("{\"op\":\"automatch_found\",\"ticket_id\":\"t1\",\"opponent\":\"Bee\",\"opponent_handle\":\"bee_7\","
          "\"label\":\"Duel\",\"accept_secs\":10,\"est_rtt_ms\":42}");
    vnet_automatch_found f;
    struct Read {
        uint64_t at;
        int left;
    };
    // The time left is rounded up to whole seconds: at 9200 ms there are 800 ms left, which reads
    // as 1. From 10000 ms on it stays at 0 and does not go negative.
    const Read reads[] = {{0, 10}, {9200, 1}, {10000, 0}, {10500, 0}};
    for (const Read &r : reads) {
        g_now = 100000 + r.at;
        // The offer can still be read once its time has run out; the last two reads expect 1 here
        // along with 0 seconds left. Reading it does not use it up.
        ASSERT_EQ(vnet_lobby_automatch_found_get(&f), 1);
        EXPECT_EQ(f.accept_secs, r.left) << r.at;
    }
    EXPECT_STREQ(f.opponent, "Bee");
    EXPECT_STREQ(f.opponent_handle, "bee_7");
    EXPECT_STREQ(f.label, "Duel");
    EXPECT_EQ(f.est_rtt_ms, 42);
    // Declining resets at once; accepting gives 3 before the server answers.
    EXPECT_EQ(vnet_lobby_automatch_accept(0), 0);
    EXPECT_EQ(vnet_lobby_automatch_state(), 0);
    EXPECT_EQ(vnet_lobby_automatch_found_get(&f), 0);
    EXPECT_EQ(vnet_lobby_automatch_accept(1), -1); // nothing offered
    // An offer is taken even though no queued message came before it, and the ticket id alone is
    // enough to answer it.
    apply("{\"op\":\"automatch_found\",\"ticket_id\":\"t2\"}");
    EXPECT_EQ(vnet_lobby_automatch_accept(1), 0);
    EXPECT_EQ(vnet_lobby_automatch_state(), 3);
    // The answer is the newest waiting request, so the last entry is checked; earlier ones from
    // this test are still in the queue. It must carry the ticket of the present offer, t2, and not
    // the declined t1.
    EXPECT_NE(std::string(c->pending[c->pending_count - 1])
                  .find("{\"op\":\"automatch_accept\",\"ticket_id\":\"t2\",\"accept\":true}"),
              std::string::npos);
    // A join that follows an accepted offer marks the room as an automatch room and ends the
    // automatch state. Leaving the room clears the mark again.
    apply("{\"op\":\"joined\",\"lobby_id\":\"room-8\"}");
    EXPECT_EQ(vnet_lobby_automatch_room(), 1);
    EXPECT_EQ(vnet_lobby_automatch_state(), 0);
    apply("{\"op\":\"left\"}");
    EXPECT_EQ(vnet_lobby_automatch_room(), 0);
    // Without a reason the default text is used, so the player is still told something.
    vnet_lobby_automatch_refuse_local(nullptr);
    EXPECT_STREQ(vnet_lobby_automatch_error(), "automatch failed");
}

TEST(LobbyGatesRules, RelaySizeAndMissingCounts)
{
    // Left uninitialised on purpose of the first check: the empty text expected after an allowed
    // size has to be written by the call itself.
    char buf[512];
    EXPECT_EQ(vnet_lobby_mod_relay_size_allows("relay", 5242880, "Pack", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "");
    // The limit is 5 * 1024 * 1024 = 5242880 bytes, inclusive. One byte more is refused, yet its
    // text still says 5.0 MB because the size is shown with one decimal.
    EXPECT_EQ(vnet_lobby_mod_relay_size_allows("relay", 5242881, "Pack", buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf).rfind("Pack is 5.0 MB. This connection could not find a direct route", 0), 0u) << buf;
    EXPECT_NE(std::string(buf).find("capped at 5 MB."), std::string::npos);
    // The limit holds for the "relay" route alone: 1 GiB passes over "host" and also when no route
    // is given.
    EXPECT_EQ(vnet_lobby_mod_relay_size_allows("host", 1u << 30, nullptr, buf, sizeof buf), 1);
    EXPECT_EQ(vnet_lobby_mod_relay_size_allows(nullptr, 1u << 30, nullptr, buf, sizeof buf), 1);
    // With no name given, the text falls back to "that mod"; 6 << 20 bytes reads as 6.0 MB.
    EXPECT_EQ(vnet_lobby_mod_relay_size_allows("relay", 6u << 20, nullptr, buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf).rfind("that mod is 6.0 MB.", 0), 0u);
}

TEST_F(LobbyGatesTest, StartGatesInOrder)
{
    ASSERT_TRUE(start_scripted());
    // The scripted rooms must name this client's own id in slot 0, otherwise it would not find
    // itself there as the host.
    const std::string me = pid;
    // Builds the row for the guest in slot 1. The offer is pasted into the pkgs array, so it has
    // to be a JSON object.
    auto guest = [](const char *offer, bool ready) {
        return std::string("{\"slot\":1,\"player_id\":\"p9\",\"display_name\":\"Bee\",\"ready\":") +
               (ready ? "true" : "false") + ",\"mod_offer\":{\"pkgs\":[" + offer + "]}}";
    };
    // Version 1 against the plan's version 2. The last case still starts with it, so a package
    // counts as present by its id, whatever its version.
    const std::string has_a = "{\"id\":\"pkgA\",\"ver\":\"1\"}";
    struct Case {
        const char *name;
        std::string message;
        bool blocked;
        const char *error; // "" = start goes out
        const char *log;
    };
    // "nf" names file sets the guest has not selected, and whole names are compared: "hd,music"
    // contains the hd that the plan needs and is refused, while "hdx" is a different set and
    // passes the files gate, which leaves the launch block as the reason in the third case.
    const std::vector<Case> cases = {
        {"a spectator lacks the package",
         room(me, k_plan, guest(has_a.c_str(), true), "{\"slot\":64,\"player_id\":\"p8\",\"display_name\":\"Cat\"}"),
         false, "peer_needs_mods",
         "vnet_lobby: not starting -- Cat does not have pkgA@2 (and possibly more). They can download it from you in "
         "the lobby.\n"},
        {"a guest lacks the hd files",
         room(me, k_plan, guest("{\"id\":\"pkgA\",\"ver\":\"2\",\"nf\":\"hd,music\"}", true), ""), false,
         "peer_needs_files",
         "vnet_lobby: not starting -- Bee has not selected the files pkgA/hd needs (and possibly more).\n"},
        {"this peer is blocked", room(me, k_plan, guest("{\"id\":\"pkgA\",\"ver\":\"2\",\"nf\":\"hdx\"}", true), ""),
         true, "local_not_ready", "vnet_lobby: not starting -- this peer has no bootable game image.\n"},
        {"the guest is not ready", room(me, k_plan, guest(has_a.c_str(), false), ""), false, "peer_not_ready",
         "vnet_lobby: not starting -- Bee is not ready (no game image selected, or still settling).\n"},
        {"everything holds", room(me, k_plan, guest(has_a.c_str(), true), ""), false, "", ""},
    };
    // Start requests expected so far. Refused cases add nothing, so the one case that passes waits
    // for a total of exactly 1.
    int starts = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(deliver(k.message));
        vnet_lobby_set_launch_blocked(k.blocked);
        // Removes the error of the case before, so the text checked below must come from this
        // start.
        vnet_lobby_clear_last_error();
        testing::internal::CaptureStderr();
        int r = vnet_lobby_request_start(nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        if (k.error[0]) {
            EXPECT_EQ(r, -1);
            EXPECT_STREQ(vnet_lobby_join_info().last_error, k.error);
            // Searched for as a part of the output, since other lines may be logged during the
            // same call.
            EXPECT_NE(err.find(k.log), std::string::npos) << err;
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(wait_requests("start", ++starts));
        }
    }
    // Readiness per member: the guest offering "nf" hd,music misses one file set.
    ASSERT_TRUE(deliver(room(me, k_plan, guest("{\"id\":\"pkgA\",\"ver\":\"9\",\"nf\":\"hd,music\"}", true), "")));
    // Both start at -1, a value no count can have, so the 0 expected for packages proves that the
    // call wrote it.
    int pkgs = -1, files = -1;
    char list[64];
    ASSERT_EQ(vnet_lobby_member_mod_readiness(1, &pkgs, &files, list, sizeof list), 1);
    EXPECT_EQ(pkgs, 0); // another version is no missing package
    EXPECT_EQ(files, 1);
    EXPECT_STREQ(list, "pkgA/hd");
    EXPECT_EQ(vnet_lobby_local_missing_mods(), 0);
    // A guest offering nothing against a plan of three misses three.
    ASSERT_TRUE(
        deliver(room(me, std::string(k_plan) + ",{\"id\":\"pkgB\",\"ver\":\"1\"},{\"id\":\"pkgC\",\"ver\":\"1\"}",
                     "{\"slot\":1,\"player_id\":\"p9\",\"display_name\":\"Bee\",\"ready\":true}", "")));
    char name[64], mod[64];
    // Returns how many plan packages are missing and names the first member and the first package
    // concerned. Bee's row has no offer at all, so pkgA, pkgB and pkgC all count.
    EXPECT_EQ(vnet_lobby_match_blocked_by_mods(name, sizeof name, mod, sizeof mod), 3);
    EXPECT_STREQ(name, "Bee");
    EXPECT_STREQ(mod, "pkgA@2");
    // This player's own row offers pkgA only, so two of the three planned packages are missing
    // here.
    EXPECT_EQ(vnet_lobby_local_missing_mods(), 2);

    // The launch block: set twice, announced once; cleared, announced again.
    int before = count("set_ready");
    vnet_lobby_set_launch_blocked(1);
    vnet_lobby_set_launch_blocked(1);
    vnet_lobby_set_launch_blocked(0);
    ASSERT_TRUE(wait_requests("set_ready", before + 2));
    // Gives a wrongly repeated announcement the chance to go out before the requests are counted
    // again.
    for (int i = 0; i < 50; ++i)
        vnet_lobby_pump();
    EXPECT_EQ(count("set_ready"), before + 2);
    // Blocking announces ready false and clearing announces ready true, in that order; a count
    // alone would not show a swapped pair.
    EXPECT_EQ(
        py(records("request"), "[json.loads(r[\"text\"])[\"ready\"] for r in d if r[\"op\"]==\"set_ready\"][-2:]"),
        "[False, True]");
    EXPECT_EQ(records("violation"), "[]");
}

TEST_F(LobbyGatesTest, ModRequestsWithTheFixedIceAnswers)
{
    ASSERT_TRUE(start_scripted());
    const std::string me = pid;
    // The hooks are plain function pointers, so their lambdas cannot capture locals and count in
    // statics instead. Statics keep their values when the test is repeated in one process, hence
    // the reset on the next line.
    static int exports = 0, frees = 0;
    exports = frees = 0;
    // The first hook packs a mod and the second takes the blob back. The memory comes from malloc
    // and must return through the second hook, which calls free; frees shows that this happens.
    // The digest text is 64 digits and a terminator, which fills sha exactly.
    vnet_lobby_set_mod_transfer_hooks(
        [](const char *, const char *, uint8_t **blob, size_t *length, char sha[65], char[192], void *) {
            ++exports;
            *blob = (uint8_t *)malloc(16);
            memset(*blob, 7, 16);
            *length = 16;
            snprintf(sha, 65, "%064d", 0);
            return 1;
        },
        [](uint8_t *blob) {
            ++frees;
            free(blob);
        },
        nullptr, nullptr);
    ASSERT_TRUE(deliver(room(me, k_plan, "{\"slot\":1,\"player_id\":\"p9\",\"display_name\":\"Bee\"}",
                             "{\"slot\":64,\"player_id\":\"p8\"}")));
    // A null answer means that no reply is expected. exports is the running total after the case,
    // not the number added by it.
    struct Case {
        const char *from, *text;
        const char *answer;
        int exports;
    };
    // The text is an id and a version joined by "@". The last row asks for pkgA@1 while the plan
    // holds version 2 and is still packed, so the plan is matched by id.
    const Case cases[] = {
        {"p9", "pkgZ@1", "that mod is not part of this lobby's plan", 0},
        {"p8", "pkgA@2", nullptr, 0},       // a spectator: ignored
        {"stranger", "pkgA@2", nullptr, 0}, // not a member: ignored
        {"p9", "noversion", nullptr, 0},    // no "@": ignored
        {"p9", "pkgA@1", nullptr, 1},       // packed; the channel cannot open; the blob is freed
    };
    int answers = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.from);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(deliver(std::string("{\"op\":\"signal\",\"type\":110,\"text\":\"") + k.text +
                            "\",\"from_player_id\":\"" + k.from + "\"}"));
        std::string err = testing::internal::GetCapturedStderr();
        // The hook runs inside deliver, so the total can be checked at once; the refused and the
        // ignored requests must not have packed anything.
        EXPECT_EQ(exports, k.exports);
        if (k.answer) {
            ASSERT_TRUE(wait_requests("signal", ++answers));
            // Compares type, receiver and text of the newest signal with Python's printed tuple.
            // The text contains an apostrophe, so Python puts it in double quotes while the other
            // strings get single ones.
            EXPECT_EQ(py(records("request"),
                         "[(json.loads(r[\"text\"])[\"type\"], json.loads(r[\"text\"])[\"to_player_id\"], "
                         "json.loads(r[\"text\"])[\"text\"]) for r in d if r[\"op\"]==\"signal\"][-1]"),
                      std::string("(111, '") + k.from + "', \"" + k.answer + "\")");
        }
        if (k.exports) {
            EXPECT_NE(err.find("vnet_lobby: mod transfer failed - could not open a direct connection\n"),
                      std::string::npos)
                << err;
        }
    }
    // The blob is given back exactly once even though the transfer failed before anything was
    // sent.
    EXPECT_EQ(frees, 1);
    for (int i = 0; i < 50; ++i)
        vnet_lobby_pump();
    EXPECT_EQ(count("signal"), answers); // nothing answered the ignored requests

    // A guest: the channel cannot open, so the request fails with its text.
    ASSERT_TRUE(deliver("{\"op\":\"lobby_closed\"}"));
    ASSERT_TRUE(deliver("{\"op\":\"joined\",\"lobby_id\":\"room-6\",\"host_player_id\":\"p9\",\"slots\":[{\"slot\":0,"
                        "\"player_id\":\"p9\"},{\"slot\":1,\"player_id\":\"" +
                        me + "\"}]}"));
    // The request fails within the call itself, so the text, the progress of -2 and the empty
    // in-flight name can be read without pumping.
    EXPECT_EQ(vnet_lobby_mod_request("pkgA", "2"), -1);
    char text[128];
    ASSERT_EQ(vnet_lobby_mod_failed(text, sizeof text), 1);
    EXPECT_STREQ(text, "could not open a direct connection");
    EXPECT_EQ(vnet_lobby_mod_progress(), -2);
    EXPECT_STREQ(vnet_lobby_mod_in_flight(), "");
    EXPECT_EQ(vnet_lobby_mod_request("", "2"), -1);
    // The host refusing ends a transfer with its text (or the default).
    ASSERT_TRUE(deliver("{\"op\":\"signal\",\"type\":111,\"text\":\"\",\"from_player_id\":\"p9\"}"));
    ASSERT_EQ(vnet_lobby_mod_failed(text, sizeof text), 1);
    EXPECT_STREQ(text, "the host refused");
    EXPECT_EQ(records("violation"), "[]");
}
