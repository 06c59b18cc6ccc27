// Admission scheduler, bound to a fake gate record: fake clock, round trip, episode flags and a
// fake session reached through the scheduler's session ops.
#include "net/rollback/vnet_sched.h"
#include "net/link/vnet_session.h"

#include <gtest/gtest.h>

#include <map>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

struct FakeSession {
    int committed = 3;
    bool accept = true;
    std::vector<int> requests;
    std::map<uint32_t, bool> present; // remote rows of seat 1 by tick
    int64_t arrival_age = 5;
    int rtt_samples = 0; // the measured round trip: none until set
    uint32_t srtt = 0, rtt_dev = 0;
    bool have_ack = false; // the peer's ack of our rows: none until set
    uint32_t ack = 0;
};

struct Fake {
    uint32_t now = 1000;
    uint32_t rtt = 0;
    bool episode = false, tip_hold = false, lockstep = false, desync = false;
    const char *lockstep_reason = nullptr;
    bool hold = false;
    const char *hold_tag = nullptr;
    uint32_t episodes = 0;
    uint64_t replay = 0;
};

Fake g_fake;
FakeSession g_session;
std::vector<std::string> g_lines;

FakeSession *fake_of(const vnet_session *s) { return (FakeSession *)(void *)s; }

const vnet_sched_session_ops k_fake_ops = {
    .committed_delay = [](const vnet_session *s) { return fake_of(s)->committed; },
    .request_delay_change =
        [](vnet_session *s, int delay) {
            fake_of(s)->requests.push_back(delay);
            return fake_of(s)->accept ? 1 : 0;
        },
    .remote_arrival_age_ms = [](const vnet_session *s, int seat,
                                uint32_t) { return seat == 1 ? fake_of(s)->arrival_age : (int64_t)-1; },
    .peek_remote_input =
        [](const vnet_session *s, int, uint32_t tick, vnet_input_row *out) {
            auto it = fake_of(s)->present.find(tick);
            out->valid = it != fake_of(s)->present.end() && it->second;
            return out->valid ? 1 : 0;
        },
    .get_stats = [](const vnet_session *, vnet_session_stats *out) { *out = {}; },
    .rtt =
        [](const vnet_session *s, uint32_t *srtt, uint32_t *dev) {
            *srtt = fake_of(s)->srtt;
            *dev = fake_of(s)->rtt_dev;
            return fake_of(s)->rtt_samples;
        },
    .remote_ack =
        [](const vnet_session *s, uint32_t *tick) {
            *tick = fake_of(s)->ack;
            return fake_of(s)->have_ack ? 1 : 0;
        },
};

class Sched : public ::testing::Test {
protected:
    vnet_session *session_ptr = nullptr;
    int32_t delay = 3, prediction = 6, local_seat = 0, rollback = 1;
    vnet_sched_binding gates = {};

    void SetUp() override
    {
        for (const char *key : {"ZERO_DELAY", "INVENT_GRACE_MS", "GAP1_INVENT", "GAP1_GRACE_MS", "TIMESYNC",
                                "AUTO_DELAY", "ADAPT_DELAY"}) {
            unsetenv((std::string("RBE_RB_") + key).c_str());
            unsetenv((std::string("PSX_RB_") + key).c_str());
        }
        unsetenv("RBE_CROSS_OS_PACING_DIAG");
        unsetenv("PSX_NETPLAY_CROSS_OS_PACING_DIAG");
        g_fake = Fake();
        g_session = FakeSession();
        g_lines.clear();
        vnet_sched_set_log_sink([](void *, const char *line) { g_lines.push_back(line); }, nullptr);
        vnet_sched_set_session_ops_for_tests(&k_fake_ops);
        vnet_sched_reload_settings_for_tests();
        session_ptr = (vnet_session *)(void *)&g_session;
        bind();
    }
    void TearDown() override
    {
        vnet_sched_bind(nullptr);
        vnet_sched_set_session_ops_for_tests(nullptr);
        vnet_sched_set_log_sink(nullptr, nullptr);
    }
    // Binds all eighteen words.
    void bind(bool with_rtt = false, bool raise_floor = false)
    {
        gates = {};
        gates.session = &session_ptr;
        gates.delay = &delay;
        gates.prediction = &prediction;
        gates.local_seat = &local_seat;
        gates.raise_auto_floor = raise_floor ? 1 : 0;
        gates.rollback_flag = &rollback;
        gates.context = &g_fake;
        gates.now_ms = [](void *c) { return ((Fake *)c)->now; };
        if (with_rtt)
            gates.rtt_ms = [](void *c) { return ((Fake *)c)->rtt; };
        gates.episode_active = [](void *c) { return ((Fake *)c)->episode; };
        gates.tip_holding = [](void *c) { return ((Fake *)c)->tip_hold; };
        gates.lockstep_no_invent = [](void *c) { return ((Fake *)c)->lockstep; };
        gates.lockstep_tag = [](void *c) { return ((Fake *)c)->lockstep_reason; };
        gates.media_hold = nullptr;
        gates.desync_hold = [](void *c) { return ((Fake *)c)->lockstep; };
        gates.pre_admit_hold = [](void *c, uint32_t, uint32_t, const char **tag) {
            *tag = ((Fake *)c)->hold_tag;
            return ((Fake *)c)->hold;
        };
        gates.episode_count = [](void *c) { return ((Fake *)c)->episodes; };
        gates.replay_ticks = [](void *c) { return ((Fake *)c)->replay; };
        vnet_sched_bind(&gates);
        g_lines.clear();
    }
    void reload(const char *key, const char *value)
    {
        setenv(key, value, 1);
        vnet_sched_reload_settings_for_tests();
    }
    static vnet_session_stats stats(uint32_t tip, int32_t lead)
    {
        vnet_session_stats s = {};
        s.remote_tip = tip;
        s.remote_lead = (uint32_t)lead;
        return s;
    }
    int miss(uint32_t wire, uint32_t tip, int32_t lead = 1, const char **reason = nullptr, int seat = 1)
    {
        vnet_session_stats s = stats(tip, lead);
        return vnet_sched_on_remote_miss(seat, wire, wire, &s, prediction, reason);
    }
    int admit(uint32_t sim, uint32_t tip, int32_t lead)
    {
        vnet_session_stats s = stats(tip, lead);
        return vnet_sched_pre_admit(sim, sim, &s);
    }
    static int count(const char *prefix)
    {
        int n = 0;
        for (const std::string &l : g_lines)
            n += l.rfind(prefix, 0) == 0;
        return n;
    }
    static bool logged(const char *text)
    {
        for (const std::string &l : g_lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(Sched, SettingsLogOnFirstReadAndKeepDefaultsOnBadValues)
{
    g_lines.clear();
    vnet_sched_reload_settings_for_tests();
    EXPECT_EQ(count("rbe: consumption REAL-DELAY"), 1);
    EXPECT_TRUE(logged("rbe: invent grace floor=8 ms"));
    EXPECT_TRUE(logged("rbe: gap1 invent ON (short grace then invent while remote_lead healthy)"));
    EXPECT_TRUE(logged("rbe: gap1 invent grace: adaptive"));
    EXPECT_EQ(count("rbe: auto delay ON"), 1);
    EXPECT_EQ(g_lines.size(), 5u);

    const struct {
        const char *key, *value, *line;
    } cases[] = {
        {"RBE_RB_INVENT_GRACE_MS", "abc", "rbe: invent grace floor=8 ms"},
        {"RBE_RB_INVENT_GRACE_MS", "12x", "rbe: invent grace floor=8 ms"},
        {"RBE_RB_INVENT_GRACE_MS", "500", "rbe: invent grace floor=200 ms"},
        {"RBE_RB_INVENT_GRACE_MS", "-4", "rbe: invent grace floor=0 ms"},
        {"PSX_RB_INVENT_GRACE_MS", "30", "rbe: invent grace floor=30 ms"},
        {"RBE_RB_GAP1_GRACE_MS", "99", "rbe: gap1 invent grace cap=40 ms"},
        {"RBE_RB_GAP1_INVENT", "0",
         "rbe: gap1 invent OFF (short grace then invent while remote_lead healthy; RBE_RB_GAP1_INVENT=0)"},
        {"RBE_RB_ZERO_DELAY", "1", "rbe: consumption ZERO-DELAY"},
        {"RBE_RB_ZERO_DELAY", "on", "rbe: consumption REAL-DELAY"},
    };
    for (const auto &c : cases) {
        unsetenv("RBE_RB_INVENT_GRACE_MS");
        g_lines.clear();
        reload(c.key, c.value);
        EXPECT_TRUE(logged(c.line)) << c.key << "=" << c.value;
        unsetenv(c.key);
    }
    g_lines.clear();
    reload("RBE_RB_AUTO_DELAY", "0");
    EXPECT_EQ(count("rbe: auto delay ON"), 0);
}

TEST_F(Sched, NullAndOutOfRangeInput)
{
    const char *reason = nullptr;
    EXPECT_EQ(vnet_sched_pre_admit(1, 1, nullptr), 0);
    EXPECT_EQ(vnet_sched_on_remote_miss(1, 1, 1, nullptr, 6, &reason), 1);
    vnet_sched_set_admit_stall("x");
    vnet_sched_set_admit_stall(nullptr);
    EXPECT_STREQ(vnet_sched_admit_stall_tag(), "");
    vnet_sched_set_admit_stall(std::string(200, 'a').c_str());
    EXPECT_EQ(strlen(vnet_sched_admit_stall_tag()), 79u);
    vnet_sched_clear_admit_stall();

    // Unbound: every slot reads as null; nothing crashes and the boot rule uses D = 2.
    vnet_sched_bind(nullptr);
    vnet_session_stats s = stats(2, 0);
    EXPECT_EQ(vnet_sched_on_remote_miss(1, 5, 5, &s, 6, &reason), 1);
    EXPECT_STREQ(reason, "boot_tip_wait");
    s = stats(3, 0);
    EXPECT_EQ(vnet_sched_pre_admit(5, 5, &s), 0);
    vnet_sched_post_admit(true);
    vnet_sched_sync_delay_from_session();
    vnet_sched_note_mispredict(3);
    vnet_sched_note_remote_hit();
    EXPECT_EQ(vnet_sched_wire_for_sim(9), 9u);

    // A seat outside 0..7 has no invent grace: gap 0 invents at once.
    bind();
    EXPECT_EQ(miss(50, 50, 0, &reason, 9), 0);
    EXPECT_STREQ(reason, "RUNWAY_EMPTY");
    EXPECT_EQ(miss(51, 51, 0, &reason, -1), 0);
}

TEST_F(Sched, ZeroDelayWireMapping)
{
    EXPECT_TRUE(vnet_sched_real_delay_enabled());
    EXPECT_EQ(vnet_sched_wire_for_sim(10), 10u);
    reload("RBE_RB_ZERO_DELAY", "1");
    EXPECT_FALSE(vnet_sched_real_delay_enabled());
    const struct {
        int32_t d;
        uint32_t sim, wire;
    } cases[] = {{3, 10, 13}, {0, 10, 10}, {-2, 10, 10}, {300, 10, 265}, {3, 0xFFFFFFFEu, 1}};
    for (const auto &c : cases) {
        delay = c.d;
        EXPECT_EQ(vnet_sched_wire_for_sim(c.sim), c.wire) << c.d;
    }
}

TEST_F(Sched, SyncDelayFromSession)
{
    const struct {
        int committed;
        int32_t rollback_flag, d_before, d_after;
        bool floor_line;
    } cases[] = {
        {1, 1, 4, 4, false}, {2, 1, 4, 3, true}, {2, 0, 4, 2, false}, {5, 1, 4, 5, false}, {4, 1, 4, 4, false}};
    for (const auto &c : cases) {
        bind();
        g_session.committed = c.committed;
        rollback = c.rollback_flag;
        delay = c.d_before;
        vnet_sched_sync_delay_from_session();
        EXPECT_EQ(delay, c.d_after) << c.committed;
        EXPECT_EQ(logged("rbe: delay floor 2 → 3 (rollback min D; lobby seed was undersized)"), c.floor_line);
        EXPECT_EQ(count("rbe: delay committed"), c.d_before != c.d_after ? 1 : 0);
    }
    bind();
    g_session.committed = 2;
    delay = 2;
    vnet_sched_sync_delay_from_session();
    vnet_sched_sync_delay_from_session();
    EXPECT_EQ(count("rbe: delay floor"), 1) << "logged once";
}

TEST_F(Sched, GraceOf18msWithDelay3AndCap40)
{
    reload("RBE_RB_GAP1_GRACE_MS", "40"); // a flat gap-1 cap of 40 ms
    delay = 3;
    const char *reason = nullptr;
    uint32_t start = g_fake.now;
    EXPECT_EQ(miss(101, 100, 1, &reason), 1); // gap 1: the stall starts
    EXPECT_STREQ(reason, "gap1_grace");
    EXPECT_STREQ(vnet_sched_admit_stall_tag(), "gap1_grace");
    g_fake.now = start + 17;
    EXPECT_EQ(miss(101, 100, 1, &reason), 1);
    EXPECT_TRUE(logged(
        "rbe: invent grace budget=18 ms (floor=8 rtt=12 rtt_raw=0 tick_ema=0 delay_ms=51 cap=40) slot=1 wire=101"));
    g_fake.now = start + 18;
    EXPECT_EQ(miss(101, 100, 1, &reason), 0);
    EXPECT_STREQ(vnet_sched_admit_stall_tag(), "");
    EXPECT_EQ(count("rbe: invent sim=101 wire=101 remote_tip=100 D=3 pred_depth=1 remote_lead=1 reason=GAP1_LEGACY"),
              1);
}

TEST_F(Sched, InventGraceFloorZeroAnd500)
{
    const char *reason = nullptr;
    reload("RBE_RB_INVENT_GRACE_MS", "0");
    EXPECT_EQ(miss(50, 50, 0, &reason), 0) << "no grace: invents at once";
    EXPECT_STREQ(reason, "RUNWAY_EMPTY");
    EXPECT_EQ(miss(51, 50, 1, &reason), 0) << "gap 1 as well";

    reload("RBE_RB_INVENT_GRACE_MS", "500");
    EXPECT_TRUE(logged("rbe: invent grace floor=200 ms"));
    bind();
    uint32_t start = g_fake.now;
    EXPECT_EQ(miss(60, 60, 0, &reason), 1);
    EXPECT_STREQ(reason, "runway_grace");
    g_fake.now = start + 11;
    EXPECT_EQ(miss(60, 60, 0, &reason), 1);
    EXPECT_TRUE(logged("budget=12 ms (floor=200")) << "the cap of 12 ms bounds even a 200 ms floor";
    g_fake.now = start + 12;
    EXPECT_EQ(miss(60, 60, 0, &reason), 0);
}

TEST_F(Sched, BootTipWait)
{
    const char *reason = nullptr;
    const struct {
        int32_t d;
        bool null_delay;
        uint32_t tip;
        bool waits;
    } cases[] = {{3, false, 3, true}, {3, false, 4, false}, {1, false, 2, true}, {1, false, 3, false},
                 {0, true, 2, true},  {0, true, 3, false},  {8, false, 8, true}};
    reload("RBE_RB_INVENT_GRACE_MS", "0");
    for (const auto &c : cases) {
        bind();
        if (c.null_delay) {
            gates.delay = nullptr;
            vnet_sched_bind(&gates);
        }
        delay = c.d;
        int r = miss(c.tip, c.tip, 0, &reason);
        EXPECT_EQ(r == 1 && strcmp(reason, "boot_tip_wait") == 0, c.waits) << c.d << " tip " << c.tip;
        EXPECT_EQ(count("rbe: boot tip wait"), c.waits ? 1 : 0);
    }
}

TEST_F(Sched, PredictionCapFreezesOneTickPastTipPlusP)
{
    reload("RBE_RB_INVENT_GRACE_MS", "0");
    prediction = 4;
    const char *reason = nullptr;
    uint32_t start = g_fake.now;
    miss(104, 100, -4, &reason); // wire = tip + P
    EXPECT_STRNE(reason, "pcap_freeze");
    g_fake.now = start + 100;
    EXPECT_EQ(miss(104, 100, -4, &reason), 0) << "still predicts after the depth wait";
    EXPECT_EQ(miss(105, 100, -5, &reason), 1);
    EXPECT_STREQ(reason, "pcap_freeze");
    EXPECT_EQ(miss(105, 100, -5, &reason), 1);
    EXPECT_EQ(count("rbe: pcap FREEZE enter wire=105 remote=100 P=4 gap=5 D=3"), 1) << "logged on entering only";
    vnet_sched_post_admit(false);
    EXPECT_EQ(count("rbe: pcap FREEZE exit (remote caught up / invent ok) D=3 enters=1"), 1);
    vnet_sched_post_admit(false);
    EXPECT_EQ(count("rbe: pcap FREEZE exit"), 1);
    // Across the wrap of the tick counter.
    miss(2, 0xFFFFFFFEu, -4, &reason);
    EXPECT_STRNE(reason, "pcap_freeze");
    EXPECT_EQ(miss(3, 0xFFFFFFFEu, -5, &reason), 1);
    EXPECT_STREQ(reason, "pcap_freeze");
}

TEST_F(Sched, AdaptiveBumpOnThirdFreezeAndNotWithin10s)
{
    prediction = 2;
    delay = 4;
    auto freeze_at = [&](uint32_t t) {
        g_fake.now = t;
        const char *reason = nullptr;
        miss(200, 100, -100, &reason);
        EXPECT_STREQ(reason, "pcap_freeze");
        vnet_sched_post_admit(false);
    };
    freeze_at(10000);
    freeze_at(11000);
    EXPECT_TRUE(g_session.requests.empty());
    freeze_at(12000);
    ASSERT_EQ(g_session.requests, std::vector<int>{5});
    EXPECT_EQ(count("rbe: adaptive delay bump 4 → 5 (pcap freezes in window; P stays 2)"), 1);
    freeze_at(13000);
    freeze_at(14000);
    freeze_at(15000);
    freeze_at(16000);
    EXPECT_EQ(g_session.requests.size(), 1u) << "within 10 s of the bump";
    freeze_at(22000);
    freeze_at(22500);
    freeze_at(23000);
    EXPECT_EQ(g_session.requests.size(), 2u) << "third freeze of a window, 11 s after the bump";
    // A refused bump leaves the state for the next freeze; other seats never propose.
    bind();
    local_seat = 1;
    for (uint32_t t = 40000; t < 43000; t += 500)
        freeze_at(t);
    EXPECT_EQ(g_session.requests.size(), 2u);
    reload("RBE_RB_ADAPT_DELAY", "0");
    bind();
    local_seat = 0;
    for (uint32_t t = 50000; t < 53000; t += 500)
        freeze_at(t);
    EXPECT_EQ(g_session.requests.size(), 2u);
}

// Runs sim ticks 16 ms apart from the fake clock with the given lead, each a pre-admission.
class AutoDelay : public Sched {
protected:
    uint32_t sim = 1000;
    // With missing, every other tick's row is missed and arrives 20 ms later (a tick and 4 ms).
    void ticks(int n, int32_t lead, bool missing = false)
    {
        for (int i = 0; i < n; i++, sim++) {
            admit(sim, sim + (uint32_t)lead, lead);
            if (missing && i % 2 == 0)
                miss(sim, sim + 100, lead);
            if (missing && i % 2 == 1) {
                g_fake.now += 4;
                vnet_sched_note_remote_hit();
                g_fake.now += 12;
            } else {
                g_fake.now += 16;
            }
        }
    }
    // Advances to the next evaluation (5 s after the previous one) with one more admission.
    void evaluate(int32_t lead)
    {
        g_fake.now = eval_at += 5000;
        admit(sim, sim + (uint32_t)lead, lead);
    }
    uint32_t eval_at = 0;
    void start(int32_t lead)
    {
        eval_at = g_fake.now;
        admit(sim, sim + (uint32_t)lead, lead); // starts the evaluation clock and counts the first tick
        sim++;
    }
};

TEST_F(AutoDelay, SilentAt119TicksProposingAt120)
{
    for (int total : {119, 120}) {
        bind();
        g_session.requests.clear();
        delay = 8;
        start(5);
        ticks(total - 1, 5);
        evaluate(5);
        if (total == 119) {
            EXPECT_TRUE(g_session.requests.empty());
        } else {
            ASSERT_EQ(g_session.requests, std::vector<int>{5}) << "D 8 lowered by lead_min 5 - 2";
            EXPECT_EQ(count("rbe: auto delay 8 → 5 (arrival: miss=0/120 (0‰) late avg=0ms max=0ms n=0 lead_avg=5.00 "
                            "lead_min=5"),
                      1);
        }
    }
}

TEST_F(AutoDelay, TargetsAreCappedAndFloored)
{
    const struct {
        int32_t d;
        int32_t lead;
        bool missing, raise_floor;
        int want;
    } cases[] = {
        {18, 0, true, false, 16}, // late by 20 ms at 16 ms a tick: 18 + 2 = 20, capped at 16
        {5, 6, false, false, 3},  // 5 - 4 = 1, raised to 3
        {5, 6, false, true, 6},   // ... or to 6 with gate word 4
        {4, 0, true, false, 6},   // late arrivals: 4 + 2
    };
    for (const auto &c : cases) {
        bind(false, c.raise_floor);
        g_session.requests.clear();
        delay = c.d;
        prediction = 200;
        start(c.lead);
        ticks(150, c.lead, c.missing);
        evaluate(c.lead);
        ASSERT_EQ(g_session.requests, std::vector<int>{c.want}) << c.d;
        if (c.missing) {
            EXPECT_TRUE(logged("miss=75/151 (496‰) late avg=20ms max=20ms n=75"))
                << "20 ms late at 16 ms a tick adds 2";
        }
    }
}

TEST_F(AutoDelay, DecreaseHeld30sAfterAChangeOrAFreeze)
{
    delay = 8;
    start(5);
    ticks(150, 5);
    evaluate(5);
    ASSERT_EQ(g_session.requests, std::vector<int>{5}); // accepted at eval_at
    uint32_t changed = eval_at;
    while (eval_at - changed < 30000) {
        ticks(150, 5);
        evaluate(5);
        if (eval_at - changed < 30000) {
            EXPECT_EQ(g_session.requests.size(), 1u) << (eval_at - changed);
        }
    }
    EXPECT_EQ(g_session.requests.size(), 2u) << "30 s after the change, two decreases in a row";

    // A freeze entry holds a decrease the same way (no change accepted yet).
    bind();
    g_session.requests.clear();
    delay = 8;
    prediction = 2;
    start(5);
    uint32_t frozen_at = g_fake.now;
    const char *reason = nullptr;
    miss(sim + 50, sim, -50, &reason);
    ASSERT_STREQ(reason, "pcap_freeze");
    vnet_sched_post_admit(false);
    for (int i = 0; i < 5; i++) {
        ticks(150, 5);
        evaluate(5);
    }
    EXPECT_LT(eval_at - frozen_at, 30000u);
    EXPECT_TRUE(g_session.requests.empty());
    for (int i = 0; i < 2; i++) {
        ticks(150, 5);
        evaluate(5);
    }
    EXPECT_EQ(g_session.requests, std::vector<int>{5});

    // A refused proposal repeats at the next evaluation.
    bind();
    g_session.requests.clear();
    g_session.accept = false;
    delay = 8;
    start(5);
    for (int i = 0; i < 2; i++) {
        ticks(150, 5);
        evaluate(5);
    }
    EXPECT_EQ(g_session.requests, (std::vector<int>{5, 5}));
    EXPECT_EQ(count("rbe: auto delay 8"), 0);
}

TEST_F(AutoDelay, ARaiseLiftsTheLowLeadNotTheLeastOne)
{
    // Every other row comes 20 ms late (a raise of 2 at 16 ms a tick) at a lead of `base`; a
    // few ticks dipped to -3. The low lead is the one more than a tenth of the ticks reach.
    const struct {
        int32_t base;
        int dip;
        int want; // 0: nothing asked
    } cases[] = {
        {0, 0, 10},  // 8 + 2
        {0, 10, 10}, // 9 of 161 at -3: still 8 + 2 (the least lead asked 8 + 4)
        {0, 20, 12}, // 18 of 171: the low lead is -3, 8 + 4
        {1, 0, 0},   // a lead of 1 and misses all the same: bursts no delay covers
        {2, 10, 0},  // ... also with a few ticks at -3
    };
    for (const auto &c : cases) {
        bind();
        g_session.requests.clear();
        delay = 8;
        prediction = 200;
        start(c.base);
        ticks(150, c.base, true);
        for (int i = 0; i < c.dip; i++)
            ticks(1, i % 7 == 6 ? c.base : -3, true); // never eight in a row: time sync stays out
        evaluate(c.base);
        if (c.want) {
            ASSERT_EQ(g_session.requests, std::vector<int>{c.want}) << c.base << " " << c.dip;
        } else {
            EXPECT_TRUE(g_session.requests.empty()) << c.base << " " << c.dip;
        }
    }
}

TEST_F(AutoDelay, AWindowJudgesOnlyTheTicksOfTheDelayInForce)
{
    // The start ran at D 3, a tick short with every other row late; then D became 8 and the
    // rows came 2 ticks early. The window judges D 8 by its own ticks: nothing to change.
    delay = 3;
    prediction = 200;
    start(0);
    ticks(40, 0, true);
    delay = 8;
    ticks(150, 2);
    evaluate(2);
    EXPECT_TRUE(g_session.requests.empty());

    // The next window at D 8 with late rows raises it as before.
    ticks(150, 0, true);
    evaluate(0);
    EXPECT_EQ(g_session.requests, std::vector<int>{10});
}

TEST_F(AutoDelay, TicksWhileThePeerStandsAreLeftOutOfTheWindow)
{
    // Rows 2 ticks early, but twice in the window the peer stood for `stand` ms (its rows stood
    // still): this side ran on, its lead falling and every tick missed, then the rows came
    // back at once. No delay covers a peer that stands: only a short one is raised.
    const struct {
        int stand_ms;
        int want; // 0: nothing asked
    } cases[] = {
        {500, 0}, // 31 ticks a stand, a fifth of the window: all but its first 120 ms left out
        {100, 0}, // 7 ticks at 0 to -6 a stand: under a tenth of the window
    };
    for (const auto &c : cases) {
        bind();
        g_session.requests.clear();
        delay = 8;
        prediction = 200;
        start(2);
        for (int round = 0; round < 2; round++) {
            ticks(110, 2);
            uint32_t tip = sim + 1;
            for (int ms = 0, k = 1; ms < c.stand_ms; ms += 16, k++, sim++, g_fake.now += 16) {
                admit(sim, tip, 1 - k);
                miss(sim, tip, 1 - k);
            }
            vnet_sched_note_remote_hit(); // the rows are back
        }
        ticks(20, 2);
        evaluate(2);
        if (c.want) {
            ASSERT_EQ(g_session.requests, std::vector<int>{c.want}) << c.stand_ms;
        } else {
            EXPECT_TRUE(g_session.requests.empty()) << c.stand_ms << " asked " << g_session.requests.size();
        }
    }

    // The same lead falling as the rows keep coming (a delay too short): raised.
    bind();
    g_session.requests.clear();
    delay = 8;
    prediction = 200;
    start(0);
    for (int i = 0; i < 160; i++, sim++, g_fake.now += 16) {
        int32_t lead = i % 4 == 0 ? -1 : 0;
        admit(sim, sim + (uint32_t)lead, lead);
        if (lead < 0) {
            miss(sim, sim - 1, lead);
            g_fake.now += 4;
            vnet_sched_note_remote_hit();
            g_fake.now -= 4;
        }
    }
    evaluate(0);
    EXPECT_EQ(g_session.requests, std::vector<int>{10}) << "a low lead of -1 asks 8 + 2";
}

// After a stand the peer's rows take a while to catch up: for 250 ms they come every tick but
// still late, this side's lead climbing back from far below 0 and every row missed. That
// catching up is part of the stand, not a sign of a delay too short: the delay stays.
TEST_F(AutoDelay, TheRowsCatchingUpAfterAStandAreLeftOutOfTheWindow)
{
    bind();
    g_session.requests.clear();
    delay = 8;
    prediction = 200;
    start(2);
    for (int round = 0; round < 2; round++) {
        ticks(110, 2);
        uint32_t tip = sim + 1;
        for (int ms = 0, k = 1; ms < 400; ms += 16, k++, sim++, g_fake.now += 16) {
            admit(sim, tip, 1 - k);
            miss(sim, tip, 1 - k);
        }
        // The rows come back one more a tick than this side runs, for 240 ms (15 ticks), the
        // lead rising from -12 to 2.
        for (int k = 0; k < 15; k++, sim++, g_fake.now += 16) {
            const int32_t lead = -12 + k;
            tip = sim + (uint32_t)lead;
            admit(sim, tip, lead);
            if (lead < 1)
                miss(sim, tip, lead);
            vnet_sched_note_remote_hit();
        }
    }
    ticks(40, 2);
    evaluate(2);
    EXPECT_TRUE(g_session.requests.empty()) << "asked " << g_session.requests.size() << ", first "
                                            << (g_session.requests.empty() ? 0 : g_session.requests[0]);
}

// A game that time sync holds below real time: the remote rows run `lead` ticks behind the
// need (negative), and the game manages only `per_second` ticks a second. Each tick polls
// admission once a millisecond until it may run.
class HeldGame : public AutoDelay {
protected:
    void run_ms(uint32_t ms, int32_t lead, uint32_t per_second)
    {
        uint32_t end = g_fake.now + ms, step = 1000 / per_second;
        while (before(g_fake.now, end)) {
            uint32_t next = g_fake.now + step;
            for (int k = 0; k < 200 && admit(sim, sim + (uint32_t)lead, lead); k++)
                g_fake.now++;
            sim++;
            if (before(g_fake.now, next))
                g_fake.now = next;
        }
    }
    static bool before(uint32_t a, uint32_t b) { return (int32_t)(a - b) < 0; }
};

TEST_F(HeldGame, ShortWindowsHeldByTimeSyncStillRaiseTheDelay)
{
    const struct {
        int32_t lead;
        uint32_t per_second;
        int want; // the first delay asked, 0 none
    } cases[] = {
        {-2, 12, 6}, // held to 12 ticks/s, two ticks short: 3 + 2 + 1
        {-1, 20, 5}, // held to 20 ticks/s, one tick short
        {2, 12, 0},  // slow but never held (the rows are early): nothing to judge
    };
    for (const auto &c : cases) {
        bind();
        g_session.requests.clear();
        delay = 3;
        start(c.lead);
        run_ms(11000, c.lead, c.per_second);
        if (c.want) {
            ASSERT_FALSE(g_session.requests.empty()) << c.lead << " at " << c.per_second;
            EXPECT_EQ(g_session.requests[0], c.want) << c.lead << " at " << c.per_second;
        } else {
            EXPECT_TRUE(g_session.requests.empty()) << c.lead;
        }
    }
}

TEST_F(HeldGame, HeldWindowRaisesToWhatTheRoundTripAsks)
{
    g_session.rtt_samples = 40;
    g_session.srtt = 160;
    g_session.rtt_dev = 30;
    g_session.accept = false; // the starting check is refused: only the held window raises
    delay = 3;
    start(-1);
    run_ms(6000, -1, 20);
    ASSERT_FALSE(g_session.requests.empty());
    // 80 ms at 16.7 ms a tick is 5 ticks, one for the pump and one for the two clocks' phase.
    EXPECT_EQ(g_session.requests.back(), 7);
}

TEST_F(Sched, StartingDelayFollowsTheMeasuredRoundTrip)
{
    const struct {
        int seat;
        int samples;
        uint32_t srtt, dev;
        int32_t d;
        std::vector<int> want;
    } cases[] = {
        {0, 4, 160, 30, 3, {7}},   // 80 ms is 5 ticks, one for the pump, one for the phase
        {0, 3, 160, 30, 3, {}},    // three samples are too few
        {0, 4, 160, 30, 7, {}},    // D 7 carries it already
        {0, 4, 160, 30, 6, {7}},   // ... D 6 leaves the lead at 0
        {0, 4, 20, 5, 3, {}},      // 10 ms is a tick: D 3 stays
        {0, 4, 60, 5, 3, {4}},     // 30 ms is 2 ticks
        {0, 0, 0, 0, 3, {}},       // nothing measured yet
        {1, 3, 160, 15, 3, {}},    // only the host proposes
        {0, 4, 600, 100, 3, {16}}, // capped at 16
    };
    for (const auto &c : cases) {
        g_session = FakeSession();
        g_session.rtt_samples = c.samples;
        g_session.srtt = c.srtt;
        g_session.rtt_dev = c.dev;
        local_seat = c.seat;
        delay = c.d;
        bind();
        g_fake.hold = true; // the match is still agreeing on its start
        for (int i = 0; i < 3; i++)
            admit(0, 0, 0);
        EXPECT_EQ(g_session.requests, c.want) << c.srtt << " seat " << c.seat;
        if (c.want == std::vector<int>{7} && c.d == 3) {
            EXPECT_EQ(count("rbe: auto delay start 3 → 7 (round trip 160 ms, deviation 30 ms)"), 1);
        }
        g_fake.hold = false;
    }
}

TEST_F(Sched, FifteenGraceExpiriesSwitchTheGraceOff)
{
    const char *reason = nullptr;
    uint32_t wire = 500;
    for (int i = 0; i < 15; i++, wire++) {
        EXPECT_EQ(miss(wire, wire, 0, &reason), 1);
        g_fake.now += 12;
        EXPECT_EQ(miss(wire, wire, 0, &reason), 0);
        EXPECT_EQ(count("rbe: invent grace OFF 5s"), i == 14 ? 1 : 0) << i;
        g_fake.now += 4;
    }
    EXPECT_TRUE(logged("rbe: invent grace OFF 5s (remote input consistently later than 12 ms)"));
    uint32_t off_at = g_fake.now;
    EXPECT_EQ(miss(wire, wire, 0, &reason), 0) << "no grace while off";
    g_fake.now = off_at + 4990;
    wire++;
    EXPECT_EQ(miss(wire, wire, 0, &reason), 0);
    g_fake.now = off_at + 5000;
    wire++;
    EXPECT_EQ(miss(wire, wire, 0, &reason), 1) << "back after 5 s";
    EXPECT_STREQ(reason, "runway_grace");

    // A stall that ends without expiring resets the streak.
    bind();
    for (int i = 0; i < 20; i++, wire++) {
        miss(wire, wire, 0, &reason);
        g_fake.now += i == 10 ? 1 : 12;
        miss(wire, wire, 0, &reason);
        g_fake.now += 4;
    }
    EXPECT_EQ(count("rbe: invent grace OFF"), 0);
}

TEST_F(Sched, EighteenPeggedMispredictsSwitchTimeSyncOff)
{
    // No tick average: each note adds 20 ms up to the cap of 50.
    for (int i = 0; i < 3; i++)
        vnet_sched_note_mispredict(1);
    for (int i = 0; i < 17; i++)
        vnet_sched_note_mispredict(1);
    EXPECT_EQ(count("rbe: timesync OFF 10s"), 0);
    vnet_sched_note_mispredict(1);
    EXPECT_EQ(
        count("rbe: timesync OFF 10s (mispredicts keep landing at the pacing cap — transit latency, not phase skew)"),
        1);
    // Off: notes are counted as suppressed, no debt builds, for 10 s.
    uint32_t off_at = g_fake.now;
    for (int i = 0; i < 40; i++)
        vnet_sched_note_mispredict(1);
    EXPECT_EQ(count("rbe: timesync OFF"), 1);
    g_fake.now = off_at + 10000;
    for (int i = 0; i < 20; i++)
        vnet_sched_note_mispredict(1);
    EXPECT_EQ(count("rbe: timesync OFF"), 1) << "the streak restarts after the debt builds again (3 notes)";
    vnet_sched_note_mispredict(1);
    EXPECT_EQ(count("rbe: timesync OFF"), 2);

    // Suppressed while an episode runs: no debt, no pegged streak.
    bind();
    g_fake.episode = true;
    for (int i = 0; i < 40; i++)
        vnet_sched_note_mispredict(5);
    EXPECT_EQ(count("rbe: timesync OFF"), 0);
}

TEST_F(Sched, TimeSyncDebtPacesAdmission)
{
    // Build a debt from mispredicts, then watch admission wait "timesync_pace" per new wire tick.
    vnet_sched_note_mispredict(1); // 20 ms
    EXPECT_EQ(admit(10, 20, 5), 1);
    EXPECT_STREQ(vnet_sched_admit_stall_tag(), "timesync_pace");
    EXPECT_EQ(count("rbe: timesync pacing (debt=20 ms tick=0 ms — shaving <=6 ms/tick)"), 1);
    g_fake.now += 6;
    EXPECT_EQ(admit(10, 20, 5), 0);
    int held = 0;
    for (uint32_t sim = 11; sim < 30; sim++) {
        for (int k = 0; k < 20; k++) {
            int r = admit(sim, 40, 5);
            held += r;
            g_fake.now++;
            if (!r)
                break;
        }
    }
    EXPECT_EQ(held, 14) << "20 ms of debt shaved 6 + 6 + 2 after the first 6";
    EXPECT_EQ(count("rbe: timesync pacing"), 1) << "once per pacing run";
}

// Time sync evens the two sides' leads: the peer's lead is its ack of our rows less the tick
// it needed (its newest row, our remote tip, less the delay). The side whose lead stays more
// than two ticks short of the peer's runs ahead of it in time and is paced; the other side,
// and a side whose peer's lead is unknown, is not. Evening the leads never counts as a game
// held for a short delay (the delay is not raised for it).
TEST_F(AutoDelay, TimeSyncEvensTheTwoLeads)
{
    const struct {
        int32_t ours, theirs; // leads in ticks
        bool known;           // an ack came from the peer
        bool paced;
    } cases[] = {
        {0, 12, true, true},   // the asymmetry of a long round trip: this side runs ahead
        {12, 0, true, false},  // the peer runs ahead: it slows, not this side
        {5, 7, true, false},   // within two ticks: even enough
        {5, 8, true, true},    // three ticks short
        {2, 14, false, false}, // no ack yet: nothing known of the peer
        {-1, 3, false, true},  // late rows still pace, as before
    };
    for (const auto &c : cases) {
        bind();
        g_session.requests.clear();
        g_session.accept = true;
        delay = 8;
        g_session.have_ack = c.known;
        start(c.ours);
        for (int i = 0; i < 400; i++, sim++) {
            // Our remote tip is the peer's newest row: its need plus the delay.
            uint32_t tip = sim + (uint32_t)c.ours;
            g_session.ack = tip - (uint32_t)delay + (uint32_t)c.theirs;
            vnet_session_stats st = stats(tip, c.ours);
            vnet_sched_pre_admit(sim, sim, &st);
            g_fake.now += 16;
        }
        EXPECT_EQ(count("rbe: timesync pacing") > 0, c.paced) << c.ours << " vs " << c.theirs;
        if (c.ours >= 0) {
            // Never held for the delay: no raise, whatever the pacing (the window's rows all came).
            for (int32_t asked : g_session.requests)
                EXPECT_LE(asked, 8) << c.ours << " vs " << c.theirs;
        }
    }
    // A lead that dips for 40 ticks (the peer held up by its machine a moment) is no lasting
    // unevenness: nothing is paced for it.
    bind();
    delay = 8;
    g_session.have_ack = true;
    start(5);
    for (int i = 0; i < 400; i++, sim++) {
        int32_t ours = (i % 200) < 40 ? 0 : 5;
        uint32_t tip = sim + (uint32_t)ours;
        g_session.ack = tip - (uint32_t)delay + 5;
        vnet_session_stats st = stats(tip, ours);
        vnet_sched_pre_admit(sim, sim, &st);
        g_fake.now += 16;
    }
    EXPECT_EQ(count("rbe: timesync pacing"), 0);
}

// The time sync's holds for evening the two leads are handed to the frame clock once: a clock
// on a fixed schedule moves it on by them, or the frames after each hold would catch it up and
// the peer would never fall back. Holds owed to late corrections or late rows (which hold both
// sides alike) and any other wait are not handed over: the frames catch them up, and a game
// whose delay is short does not fall into slow motion.
TEST_F(AutoDelay, TimeSyncPacingForEvenLeadsIsHandedToTheFrameClockOnce)
{
    EXPECT_EQ(vnet_sched_take_paced_ms(), 0u);
    vnet_sched_note_mispredict(1); // 20 ms of debt for a late correction
    for (uint32_t s = 10; s < 30; s++)
        for (int k = 0; k < 20 && admit(s, s + 5, 5); k++)
            g_fake.now++;
    EXPECT_EQ(vnet_sched_take_paced_ms(), 0u);
    // A hold gate's wait is no pacing.
    g_fake.hold = true;
    for (int k = 0; k < 50; k++, g_fake.now++)
        admit(30, 40, 5);
    g_fake.hold = false;
    EXPECT_EQ(vnet_sched_take_paced_ms(), 0u);
    // This side's lead 0, the peer's 12: the pacing that evens them is handed over, once.
    delay = 8;
    g_session.have_ack = true;
    uint32_t handed = 0;
    for (int i = 0; i < 400; i++, sim++) {
        g_session.ack = sim - 8 + 12; // the tip is sim (lead 0): the peer needs sim - 8
        for (int k = 0; k < 20 && admit(sim, sim, 0); k++)
            g_fake.now++;
        g_fake.now += 16;
        if (i == 199)
            handed = vnet_sched_take_paced_ms();
    }
    EXPECT_GT(handed, 100u) << "two hundred ticks at 2 ms a tick";
    EXPECT_GT(vnet_sched_take_paced_ms(), 100u);
    EXPECT_EQ(vnet_sched_take_paced_ms(), 0u);
}

TEST_F(Sched, HoldGateAndLockstepReasons)
{
    g_fake.hold = true;
    EXPECT_EQ(admit(5, 10, 5), 1);
    EXPECT_STREQ(vnet_sched_admit_stall_tag(), "pre_admit_hold");
    g_fake.hold_tag = "agree_modset";
    EXPECT_EQ(admit(5, 10, 5), 1);
    EXPECT_STREQ(vnet_sched_admit_stall_tag(), "agree_modset");
    g_fake.hold = false;

    const char *reason = nullptr;
    g_fake.lockstep = true;
    EXPECT_EQ(miss(20, 20, 0, &reason), 1);
    EXPECT_STREQ(reason, "lockstep_no_invent");
    g_fake.lockstep_reason = "observer";
    EXPECT_EQ(miss(20, 20, 0, &reason), 1);
    EXPECT_STREQ(reason, "observer");
    gates.lockstep_tag = nullptr;
    vnet_sched_bind(&gates);
    EXPECT_EQ(miss(20, 20, 0, &reason), 1);
    EXPECT_STREQ(reason, "desync_hold");
}

TEST_F(Sched, CushionRebuildAfterAnEpisode)
{
    reload("RBE_RB_INVENT_GRACE_MS", "0");
    delay = 3;
    prediction = 6;
    vnet_sched_note_episode_boundary();
    const char *reason = nullptr;
    EXPECT_EQ(miss(100, 100, 0, &reason), 1);
    EXPECT_STREQ(reason, "cushion_rebuild");
    EXPECT_EQ(admit(100, 101, 1), 0); // lead 1 < achievable 2: keep waiting
    EXPECT_EQ(count("rbe: cushion rebuilt"), 0);
    EXPECT_EQ(admit(101, 113, 12), 0); // lead 12 > D + P = 9: absurd
    EXPECT_EQ(count("rbe: cushion KEEP (absurd lead=12 > 9 — not a rebuilt cushion; refuse invent)"), 1);
    vnet_sched_arm_absurd_invent_catchup();
    EXPECT_EQ(miss(101, 113, 12, &reason), 0) << "catch-up armed: invent despite the rebuild";
    EXPECT_STREQ(reason, "RUNWAY_EMPTY");
    g_fake.now += 2500;
    EXPECT_EQ(miss(102, 113, 11, &reason), 1) << "catch-up expired";
    EXPECT_EQ(admit(102, 106, 4), 0);
    EXPECT_EQ(count("rbe: cushion rebuilt FULL remote_lead=4 D=3"), 1);
    EXPECT_EQ(miss(103, 103, 0, &reason), 0);

    // Achievable lead held for 400 ms.
    vnet_sched_note_episode_boundary();
    uint32_t start = g_fake.now;
    EXPECT_EQ(admit(200, 202, 2), 0);
    EXPECT_EQ(count("rbe: cushion rebuilt ACH"), 0);
    g_fake.now = start + 400;
    EXPECT_EQ(admit(201, 203, 2), 0);
    EXPECT_EQ(count("rbe: cushion rebuilt ACH remote_lead=2 achievable=2 D=3"), 1);
}

TEST_F(Sched, WireHoleLoggedOncePerSecond)
{
    g_fake.lockstep = true; // waits for real input whatever happens
    g_session.present[104] = true;
    const char *reason = nullptr;
    EXPECT_EQ(miss(100, 110, 10, &reason), 1); // the tip is past the tick we need
    EXPECT_STREQ(reason, "lockstep_no_invent");
    EXPECT_STREQ(vnet_sched_admit_stall_tag(), "wire_hole");
    EXPECT_EQ(count("rbe: WIRE_HOLE slot=1 sim=100 need=100 tip=110 hole_end=103 hole_span=4 first_present=104 lead=10 "
                    "red_win_lo≈107 need_in_red_win=0 stall=lockstep_no_invent"),
              1);
    g_fake.now += 5;
    miss(100, 110, 10, &reason);
    EXPECT_EQ(count("rbe: WIRE_HOLE"), 1);
    g_fake.now += 1000;
    miss(100, 110, 10, &reason);
    EXPECT_EQ(count("rbe: WIRE_HOLE"), 2);
}

TEST_F(Sched, GapOneAdaptiveSplit)
{
    bind(true);
    g_fake.rtt = 10; // cap min(20, 10 / 2 + 4) = 9
    const char *reason = nullptr;
    // A healthy tip: it advanced 16 ms ago with an arrival average of 16 ms.
    for (uint32_t tip = 90; tip <= 100; tip++) {
        admit(tip - 1, tip, 1);
        g_fake.now += 16;
    }
    g_fake.now -= 10;
    uint32_t start = g_fake.now;
    EXPECT_EQ(miss(101, 100, 1, &reason), 1);
    EXPECT_STREQ(reason, "gap1_grace");
    g_fake.now = start + 8;
    EXPECT_EQ(miss(101, 100, 1, &reason), 1);
    g_fake.now = start + 9;
    EXPECT_EQ(miss(101, 100, 1, &reason), 0);
    EXPECT_STREQ(reason, "GAP1_PHASE");
    // A stale tip: last advance long ago.
    g_fake.now += 500;
    miss(102, 101, 1, &reason);
    g_fake.now += 9;
    EXPECT_EQ(miss(102, 101, 1, &reason), 0);
    EXPECT_STREQ(reason, "GAP1_LEGACY");
}

TEST_F(Sched, LogThrottlesOverSixtySimulatedSeconds)
{
    reload("RBE_RB_INVENT_GRACE_MS", "0");
    setenv("RBE_CROSS_OS_PACING_DIAG", "1", 1);
    vnet_sched_reload_settings_for_tests();
    bind();
    const char *reason = nullptr;
    uint32_t sim = 100, start = g_fake.now;
    int invents = 0;
    for (uint32_t ms = 0; ms < 60000; ms++) {
        g_fake.now = start + ms;
        if (ms % 16 == 0)
            sim++;
        admit(sim, sim, 0);
        invents += miss(sim, sim, 0, &reason) == 0;
        vnet_sched_post_admit(true);
    }
    const struct {
        const char *prefix;
        int most;
    } lines[] = {
        {"rbe: runway ", 60},   {"rbe: phase ctrl ", 60},      {"rbe: admit stats ", 12},
        {"rbe: scorecard ", 2}, {"rbe: cross_os_pacing ", 60},
    };
    for (const auto &l : lines) {
        EXPECT_LE(count(l.prefix), l.most) << l.prefix;
        EXPECT_GE(count(l.prefix), l.most - 1) << l.prefix;
    }
    EXPECT_TRUE(logged("platform=linux"));
    int invent_lines = count("rbe: invent sim=");
    EXPECT_EQ(invents, 60000);
    EXPECT_LE(invent_lines, invents / 16 + 1);
    EXPECT_GE(invent_lines, invents / 16 - 1);
    EXPECT_GT(count("rbe: invent sim=") - 1, 0);
    int burst = 0;
    for (const std::string &l : g_lines)
        burst += l.find("(burst)") != std::string::npos;
    EXPECT_EQ(burst, invent_lines - 1) << "only the first line stands alone";
    unsetenv("RBE_CROSS_OS_PACING_DIAG");

    // Sixty seconds of waiting on a hole with an absurd lead while a cushion rebuild is pending:
    // the hole and the cushion lines come once a second.
    bind();
    vnet_sched_note_episode_boundary();
    start = g_fake.now;
    for (uint32_t ms = 0; ms < 60000; ms++) {
        g_fake.now = start + ms;
        admit(500, 520, 20);
        EXPECT_EQ(miss(500, 520, 20, &reason), 1);
    }
    EXPECT_EQ(count("rbe: cushion KEEP "), 60);
    EXPECT_EQ(count("rbe: WIRE_HOLE "), 60);
    EXPECT_STREQ(vnet_sched_admit_stall_tag(), "wire_hole");
}

} // namespace
