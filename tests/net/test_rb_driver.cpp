// Rollback driver: start and its refusals, environment precedence, the peer set, logging,
// and two drivers playing a deterministic toy game over two real sessions on 127.0.0.1.
#include "net/rollback/vnet_rb_driver.h"
#include "net/rollback/vnet_rb_driver_internal.h"
#include "net/rollback/vnet_sched.h"
#include "net/link/vnet_session.h"
#include "net_test_peer.h"
#include "platform/rbe_snap_ring.h"
#include "rb_toy_game.h"

#include "platform/pl_digest.h"

#include <gtest/gtest.h>

#include <time.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace net_test;
using rb_toy::ToyGame;

namespace {

// Sets or clears environment variables for one test and restores them after it.
struct EnvGuard {
    std::vector<std::pair<std::string, std::string>> saved;
    std::vector<std::string> unset_after;
    void set(const char *name, const char *value)
    {
        remember(name);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    void remember(const char *name)
    {
        const char *old = getenv(name);
        if (old)
            saved.emplace_back(name, old);
        else
            unset_after.push_back(name);
    }
    ~EnvGuard()
    {
        for (const std::string &n : unset_after)
            unsetenv(n.c_str());
        for (auto &p : saved)
            setenv(p.first.c_str(), p.second.c_str(), 1);
    }
};

// A configuration whose pointers live in the fixture.
struct Binding {
    vnet_session *session = nullptr;
    uint32_t local = 0;
    int32_t seats = 2;
    int32_t delay = 2;
    int32_t prediction = 0;
    vnet_rb_driver_config cfg{};
    Binding()
    {
        cfg.session = &session;
        cfg.local_seat = &local;
        cfg.seats = &seats;
        cfg.delay = &delay;
        cfg.prediction = &prediction;
        cfg.env_prefix = "NES_RB";
        cfg.snapshot_depth = 64;
    }
};

TEST(RbDriver, NullDriverAndNullRecordsAreRefused)
{
    EXPECT_EQ(vnet_rb_driver_start(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(vnet_rb_driver_poll_admit(nullptr), 0);
    vnet_rb_driver_finish_frame(nullptr);
    vnet_rb_driver_set_hold(nullptr, 1);
    EXPECT_EQ(vnet_rb_driver_hold_settled(nullptr), 0);
    vnet_rb_driver_destroy(nullptr);

    vnet_rb_driver *d = vnet_rb_driver_create();
    ASSERT_NE(d, nullptr);
    Binding b;
    ToyGame game;
    vnet_rb_host h = game.host();
    testing::internal::CaptureStderr();
    EXPECT_EQ(vnet_rb_driver_start(d, nullptr, &h), 0);
    EXPECT_EQ(vnet_rb_driver_start(d, &b.cfg, nullptr), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vnet_rb: driver start with no config — refused"), std::string::npos);
    EXPECT_NE(err.find("vnet_rb: driver start with no host — refused"), std::string::npos);
    EXPECT_EQ(vnet_rb_driver_poll_admit(d), 0);
    vnet_rb_driver_destroy(d);
}

TEST(RbDriver, MissingCallbackRefusalNamesTheFirstHole)
{
    struct Case {
        const char *what;
        int shape;
        void (*hole)(vnet_rb_host *);
        const char *named; // null: starts
    } cases[] = {
        {"snap_save and now_ms", 0,
         [](vnet_rb_host *h) {
             h->snap_save = nullptr;
             h->now_ms = nullptr;
         },
         "snap_save"},
        {"run_tick, inline", 0, [](vnet_rb_host *h) { h->run_tick = nullptr; },
         "run_tick (required by VNET_RB_REPLAY_INLINE)"},
        {"run_tick, incremental", 1, [](vnet_rb_host *h) { h->run_tick = nullptr; }, nullptr},
        {"optional slots", 0,
         [](vnet_rb_host *h) {
             h->sanitize = nullptr;
             h->row_observer = nullptr;
         },
         nullptr},
        {"now_ms", 0, [](vnet_rb_host *h) { h->now_ms = nullptr; }, "now_ms"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ToyGame game;
        Binding b;
        b.cfg.replay_shape = c.shape;
        vnet_rb_host h = game.host();
        c.hole(&h);
        vnet_rb_driver *d = vnet_rb_driver_create();
        int started = vnet_rb_driver_start(d, &b.cfg, &h);
        if (c.named) {
            EXPECT_EQ(started, 0);
            EXPECT_TRUE(game.logged(std::string("RB start refused — host callback ") + c.named + " is missing."));
            EXPECT_EQ(vnet_rb_driver_is_started(d), 0);
            EXPECT_EQ(vnet_rb_driver_poll_admit(d), 0);
        } else {
            EXPECT_EQ(started, 1);
            EXPECT_TRUE(game.logged("ROLLBACK start slot=0 slots=2 D=2 P=6"));
            EXPECT_EQ(game.logged("RB replay shape: incremental"), c.shape == 1);
        }
        vnet_rb_driver_destroy(d);
    }
    ToyGame game;
    Binding b;
    b.cfg.session = nullptr;
    vnet_rb_host h = game.host();
    vnet_rb_driver *d = vnet_rb_driver_create();
    EXPECT_EQ(vnet_rb_driver_start(d, &b.cfg, &h), 0);
    EXPECT_TRUE(game.logged("RB start with no session binding — cfg.session is NULL"));
    vnet_rb_driver_destroy(d);
}

TEST(RbDriver, PredictionAndSettingsFollowTheEnvironmentPrecedence)
{
    struct Case {
        const char *what;
        int32_t delay;
        int32_t prediction;
        const char *nes, *vnet; // NES_RB_PREDICTION, VNET_RB_PREDICTION (null = unset)
        int want;
    } cases[] = {
        {"delay 20", 20, 0, nullptr, nullptr, 16},      {"delay 1", 1, 0, nullptr, nullptr, 6},
        {"configured 9", 20, 9, nullptr, nullptr, 9},   {"prefixed out of range", 2, 0, "40", nullptr, 6},
        {"library key alone", 2, 0, nullptr, "10", 10}, {"prefixed wins", 2, 0, "12", "10", 12},
        {"prefixed empty blocks", 2, 0, "", "10", 6},   {"not a number", 2, 0, "7x", nullptr, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EnvGuard env;
        env.set("NES_RB_PREDICTION", c.nes);
        env.set("VNET_RB_PREDICTION", c.vnet);
        ToyGame game;
        Binding b;
        b.delay = c.delay;
        b.prediction = c.prediction;
        vnet_rb_host h = game.host();
        vnet_rb_driver *d = vnet_rb_driver_create();
        ASSERT_EQ(vnet_rb_driver_start(d, &b.cfg, &h), 1);
        EXPECT_EQ(vnet_rb_driver_prediction(d), c.want);
        vnet_rb_driver_destroy(d);
    }
    // An empty prefixed value is not passed over: the interval stays 1.
    EnvGuard env;
    env.set("NES_RB_SNAP_INTERVAL", "");
    env.set("VNET_RB_SNAP_INTERVAL", "4");
    env.set("NES_RB_TIP_RUNWAY", nullptr);
    env.set("VNET_RB_TIP_RUNWAY", "20");
    ToyGame game;
    Binding b;
    b.cfg.snapshot_depth = 30;
    vnet_rb_host h = game.host();
    vnet_rb_driver *d = vnet_rb_driver_create();
    ASSERT_EQ(vnet_rb_driver_start(d, &b.cfg, &h), 1);
    EXPECT_TRUE(game.logged("snap_interval=1 snap_depth=30 (reach 30 ticks) tip_runway=20"));
    vnet_rb_driver_destroy(d);
}

TEST(RbDriver, LockstepPinsForTheObserverAndTheLockstepKey)
{
    struct Case {
        const char *what;
        uint32_t local;
        const char *lockstep;
        int pinned;
        const char *reason;
    } cases[] = {
        {"player", 1, nullptr, 0, ""},
        {"observer", 2, nullptr, 1, "observer"},
        {"key set", 0, "1", 1, "NES_RB_LOCKSTEP"},
        {"key zero", 0, "0", 0, ""},
        {"key empty", 0, "", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EnvGuard env;
        env.set("NES_RB_LOCKSTEP", c.lockstep);
        env.set("VNET_RB_LOCKSTEP", nullptr);
        ToyGame game;
        Binding b;
        b.local = c.local;
        vnet_rb_host h = game.host();
        vnet_rb_driver *d = vnet_rb_driver_create();
        ASSERT_EQ(vnet_rb_driver_start(d, &b.cfg, &h), 1);
        const char *reason = nullptr;
        EXPECT_EQ(vnet_rb_driver_lockstep_pinned(d, &reason), c.pinned);
        EXPECT_STREQ(reason, c.reason);
        EXPECT_EQ(
            game.logged(std::string("rbe: LOCKSTEP pinned on — remote input is never predicted (") + c.reason + ")"),
            c.pinned == 1);
        vnet_rb_driver_destroy(d);
    }
}

TEST(RbDriver, PeerBitOfASender)
{
    struct Case {
        const char *what;
        int32_t seats;
        uint32_t local;
        uint32_t mask;
        int slot;
        uint32_t bit;
    } cases[] = {
        {"two seats, the peer's slot", 2, 1, 0, 0, 1u},
        {"two seats, any player slot counts as the peer", 2, 1, 0, 1, 1u},
        {"two seats, a relayed spectator slot never counts", 2, 1, 0, 2, 0u},
        {"two seats, slot 255", 2, 0, 0, 255, 0u},
        {"three seats, a peer", 3, 0, 0, 2, 4u},
        {"three seats, our own slot", 3, 0, 0, 0, 0u},
        {"mask leaves one peer: every player slot is that peer's", 3, 0, 0x3, 2, 2u},
        {"mask leaves one peer: a spectator slot is not", 3, 0, 0x3, 3, 0u},
        {"negative slot", 3, 0, 0, -1, 0u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ToyGame game;
        Binding b;
        b.seats = c.seats;
        b.local = c.local;
        b.cfg.seat_mask = c.mask;
        vnet_rb_host h = game.host();
        vnet_rb_driver *d = vnet_rb_driver_create();
        ASSERT_EQ(vnet_rb_driver_start(d, &b.cfg, &h), 1);
        EXPECT_EQ(vnet_rb_driver_peer_bit(d, c.slot), c.bit);
        vnet_rb_driver_destroy(d);
    }
}

TEST(RbDriver, ALogTagLongerThanTheBufferIsDropped)
{
    std::string tag(5000, 't');
    ToyGame game;
    Binding b;
    b.cfg.log_tag = tag.c_str();
    vnet_rb_host h = game.host();
    h.snap_has = nullptr;
    vnet_rb_driver *d = vnet_rb_driver_create();
    EXPECT_EQ(vnet_rb_driver_start(d, &b.cfg, &h), 0);
    ASSERT_EQ(game.log.size(), 1u);
    EXPECT_EQ(game.log[0].rfind("RB start refused — host callback snap_has is missing.", 0), 0u);
    b.cfg.log_tag = "mytag";
    h = game.host();
    game.log.clear();
    EXPECT_EQ(vnet_rb_driver_start(d, &b.cfg, &h), 1);
    EXPECT_EQ(game.log[0].rfind("mytag: ROLLBACK start", 0), 0u);
    vnet_rb_driver_destroy(d);
}

// ---- two drivers over two real sessions ----

uint16_t g_constant_input(int seat, uint32_t) { return (uint16_t)(0x155 + seat * 0x22); }
uint16_t g_held_input(int seat, uint32_t tick)
{
    uint32_t x = (uint32_t)seat * 0x9E3779B9u ^ (tick / (5u + (uint32_t)seat * 2u)) * 0x85EBCA6Bu;
    x ^= x >> 13;
    return (uint16_t)(x & 0x3FF);
}

// A seeded xorshift for the harness's schedules.
struct Rng {
    uint32_t x;
    explicit Rng(uint32_t seed) : x(seed ? seed : 1) {}
    uint32_t next()
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
};

// One peer of an in-process match: its toy game, its session on 127.0.0.1 and its driver. The
// admission scheduler is one per process, so each side keeps its own copy of the scheduler's
// state and swaps it in around its own polls.
struct Side {
    ToyGame game;
    Binding bind;
    vnet_rb_driver *driver = vnet_rb_driver_create();
    uint64_t now = 1000;
    std::vector<uint8_t> sched = std::vector<uint8_t>(vnet_sched_state_size_for_tests());
    int returned_to_lobby = 0;
    int replay_polls = 0;  // polls that returned 2
    int replay_moved = 0;  // of those, finishes inside a replay that moved the sim tick
    int replays_ended = 0; // finishes that ended a replay
    ~Side()
    {
        vnet_rb_driver_destroy(driver);
        vnet_session_destroy(bind.session);
    }
    static void sample(uint32_t tick, vnet_input_row *out, void *ctx)
    {
        Side *s = (Side *)ctx;
        memset(out, 0, sizeof *out);
        uint16_t v = s->game.input((int)s->bind.local, tick);
        out->length = 2;
        out->bytes[0] = (uint8_t)v;
        out->bytes[1] = (uint8_t)(v >> 8);
    }
    static void publish(uint32_t, const vnet_input_row *, int, void *) {}
    static uint64_t clock(void *ctx) { return ((Side *)ctx)->now; }
    void create(uint8_t local)
    {
        bind.local = local;
        vnet_session_config c = config(2, local, 2, 3, 0x3);
        vnet_session_host h{};
        h.sample_local = sample;
        h.publish = publish;
        h.now_ms = clock;
        h.context = this;
        bind.session = vnet_session_create(&c, &h);
        ASSERT_NE(bind.session, nullptr);
    }
    bool start()
    {
        vnet_rb_host h = game.host();
        h.request_return_to_lobby = [](void *c) { ++((Side *)((ToyGame *)c)->owner)->returned_to_lobby; };
        game.owner = this;
        int ok = vnet_rb_driver_start(driver, &bind.cfg, &h);
        vnet_sched_state_save_for_tests(sched.data());
        return ok == 1;
    }
    // Polls once and runs what was admitted; true when a tick ran.
    bool step()
    {
        game.clock = (uint32_t)now;
        vnet_sched_state_restore_for_tests(sched.data());
        int r = vnet_rb_driver_poll_admit(driver);
        if (r != 0) {
            game.run();
            uint32_t before = sim();
            vnet_rb_driver_finish_frame(driver);
            if (r == 2) { // a re-simulated tick's finish advances nothing while the replay runs
                ++replay_polls;
                char st[128];
                vnet_rb_driver_debug_state(driver, st, (int)sizeof st);
                if (std::string(st).rfind("stage=replaying", 0) == 0)
                    replay_moved += sim() != before;
                else
                    ++replays_ended;
            }
        }
        vnet_sched_state_save_for_tests(sched.data());
        return r != 0;
    }
    uint32_t sim() const { return vnet_rb_driver_sim_tick(driver); }
};

struct Match {
    Side a, b;
    ~Match() { vnet_sched_set_log_sink(nullptr, nullptr); }
    explicit Match(uint16_t (*input)(int, uint32_t), int shape = 0)
    {
        a.game.input = input;
        b.game.input = input;
        a.bind.cfg.replay_shape = shape;
        b.bind.cfg.replay_shape = shape;
        a.create(0);
        b.create(1);
        EXPECT_EQ(vnet_session_start_lan(a.bind.session, "127.0.0.1:0", nullptr), 0);
        uint16_t port = 0;
        EXPECT_EQ(vnet_session_local_address(a.bind.session, nullptr, &port), 0);
        std::string peer = "127.0.0.1:" + std::to_string(port);
        EXPECT_EQ(vnet_session_start_lan(b.bind.session, "127.0.0.1:0", peer.c_str()), 0);
        for (int i = 0;
             i < 400 && !(vnet_session_is_running(a.bind.session) && vnet_session_is_running(b.bind.session)); ++i)
            pump_both(5);
        EXPECT_TRUE(vnet_session_is_running(a.bind.session));
        EXPECT_TRUE(vnet_session_is_running(b.bind.session));
    }
    void pump_both(uint64_t ms)
    {
        a.now += ms;
        b.now += ms;
        pump(a.bind.session);
        pump(b.bind.session);
    }
    void start()
    {
        vnet_sched_set_log_sink([](void *, const char *) {}, nullptr);
        ASSERT_TRUE(a.start());
        ASSERT_TRUE(b.start());
    }
    // One iteration: both sessions pumped, then each side polls 0..2 times as the schedule
    // says (seed 0: once each), so that one side runs ahead of the other now and then.
    void iterate(Rng *rng)
    {
        pump_both(16);
        int na = 1, nb = 1;
        if (rng) {
            uint32_t r = rng->next();
            na = (int)(r % 3);
            nb = (int)((r >> 8) % 3);
        }
        for (int i = 0; i < na; ++i)
            a.step();
        for (int i = 0; i < nb; ++i)
            b.step();
    }
    // Runs both to the hold tick and until both report the hold settled; bounded. A hold
    // forbids predicting, so it is set only in the last stretch before its tick.
    void run_to_hold(uint32_t hold, uint32_t seed = 0)
    {
        Rng rng(seed);
        bool set = false;
        for (int i = 0; i < 20000; ++i) {
            if (!set && (a.sim() + 30 >= hold || b.sim() + 30 >= hold)) {
                vnet_rb_driver_set_hold(a.driver, hold);
                vnet_rb_driver_set_hold(b.driver, hold);
                set = true;
            }
            if (!set) {
                iterate(seed ? &rng : nullptr);
                continue;
            }
            if (vnet_rb_driver_hold_settled(a.driver) && vnet_rb_driver_hold_settled(b.driver) &&
                vnet_rb_driver_seat_confirmed_through(a.driver, 1) + 1 >= hold &&
                vnet_rb_driver_seat_confirmed_through(b.driver, 0) + 1 >= hold)
                break;
            iterate(seed ? &rng : nullptr);
        }
    }
    // Runs a bounded number of iterations.
    void run_for(int iterations, uint32_t seed = 0)
    {
        Rng rng(seed);
        for (int i = 0; i < iterations; ++i)
            iterate(seed ? &rng : nullptr);
    }
};

int count_lines(const ToyGame &g, const std::string &part)
{
    int n = 0;
    for (const std::string &l : g.log)
        n += l.find(part) != std::string::npos;
    return n;
}

void expect_same_match(Match &m, uint32_t hold, int min_compared = 100)
{
    EXPECT_EQ(vnet_rb_driver_sim_tick(m.a.driver), hold);
    EXPECT_EQ(vnet_rb_driver_sim_tick(m.b.driver), hold);
    EXPECT_EQ(vnet_rb_driver_hold_settled(m.a.driver), 1);
    EXPECT_EQ(vnet_rb_driver_hold_settled(m.b.driver), 1);
    EXPECT_EQ(memcmp(m.a.game.state, m.b.game.state, sizeof m.a.game.state), 0);
    // Every tick's digest was confirmed against the peer's frame commit.
    EXPECT_EQ(vnet_rb_driver_seat_confirmed_through(m.a.driver, 1), hold - 1);
    EXPECT_EQ(vnet_rb_driver_seat_confirmed_through(m.b.driver, 0), hold - 1);
    int compared = 0;
    for (uint32_t t = hold > 128 ? hold - 128 : 0; t < hold; ++t) {
        uint32_t da = 0, db = 0;
        if (vnet_rb_driver_local_digest(m.a.driver, 1, t, &da) && vnet_rb_driver_local_digest(m.b.driver, 0, t, &db)) {
            EXPECT_EQ(da, db) << "tick " << t;
            ++compared;
        }
    }
    EXPECT_GE(compared, min_compared);
    EXPECT_EQ(vnet_rb_driver_desync_count(m.a.driver), 0u);
    EXPECT_EQ(vnet_rb_driver_desync_count(m.b.driver), 0u);
    EXPECT_TRUE(m.a.game.logged("RB hold reached at " + std::to_string(hold)));
    EXPECT_FALSE(m.a.game.logged("RB correction LOST"));
    EXPECT_FALSE(m.b.game.logged("RB correction LOST"));
}

TEST(RbDriverPair, LockstepPinnedRunsIdenticalMatches)
{
    EnvGuard env;
    env.set("NES_RB_LOCKSTEP", "1");
    Match m(g_held_input);
    m.start();
    m.run_to_hold(300, 7);
    expect_same_match(m, 300);
    EXPECT_EQ(m.a.game.published, 300);
    EXPECT_EQ(vnet_rb_driver_invent_count(m.a.driver), 0u);
    EXPECT_EQ(vnet_rb_driver_invent_count(m.b.driver), 0u);
    EXPECT_EQ(vnet_rb_driver_stall_tag(m.a.driver), std::string("session_hold"));
    // The hold line is written once however often the held driver is polled.
    EXPECT_EQ(count_lines(m.a.game, "RB hold reached"), 1);
    // Released, the match goes on.
    vnet_rb_driver_clear_hold(m.a.driver);
    vnet_rb_driver_clear_hold(m.b.driver);
    EXPECT_TRUE(m.a.game.logged("RB hold released at 300"));
    m.run_to_hold(340);
    expect_same_match(m, 340);
}

TEST(RbDriverPair, UnpinnedMatchOnSteadyInputStaysIdentical)
{
    EnvGuard env;
    env.set("NES_RB_LOCKSTEP", nullptr);
    env.set("VNET_RB_LOCKSTEP", nullptr);
    Match m(g_constant_input);
    m.start();
    m.run_to_hold(400);
    expect_same_match(m, 400);
}

// Seeded held inputs and a schedule that lets either side run ahead: predictions are mostly
// right and sometimes wrong, the wrong ones are repaired by episodes, and both replay shapes
// end on the same state.
TEST(RbDriverPair, MispredictionsAreRepairedInBothReplayShapes)
{
    EnvGuard env;
    env.set("NES_RB_LOCKSTEP", nullptr);
    env.set("VNET_RB_LOCKSTEP", nullptr);
    for (int shape : {0, 1}) {
        SCOPED_TRACE(shape == 1 ? "incremental" : "inline");
        Match m(g_held_input, shape);
        m.start();
        m.run_to_hold(900, 12345);
        expect_same_match(m, 900);
        uint32_t episodes = vnet_rb_driver_episode_count(m.a.driver) + vnet_rb_driver_episode_count(m.b.driver);
        EXPECT_GT(episodes, 0u);
        EXPECT_GT(vnet_rb_driver_resim_ticks(m.a.driver) + vnet_rb_driver_resim_ticks(m.b.driver), 0u);
        EXPECT_GT(vnet_rb_driver_invent_count(m.a.driver), 0u);
        EXPECT_TRUE(m.a.game.logged("RB committed epoch=") || m.b.game.logged("RB committed epoch="));
        // Inline: the driver runs the whole replay inside one poll; incremental: one replayed
        // tick per poll, each published as a replay.
        for (Side *s : {&m.a, &m.b}) {
            EXPECT_EQ(s->replay_moved, 0);
            EXPECT_EQ(s->replays_ended > 0, shape == 1 && s->game.replays > 0);
            EXPECT_EQ(s->replay_polls, shape == 1 ? s->game.replays : 0);
        }
        EXPECT_GT(m.a.game.replays + m.b.game.replays, 0);
        printf("[ figures  ] shape=%s episodes=%u resim_ticks=%llu desyncs=%u replays a=%d b=%d\n",
               shape == 1 ? "incremental" : "inline", episodes,
               (unsigned long long)vnet_rb_driver_resim_ticks(m.a.driver) + vnet_rb_driver_resim_ticks(m.b.driver),
               vnet_rb_driver_desync_count(m.a.driver) + vnet_rb_driver_desync_count(m.b.driver), m.a.game.replays,
               m.b.game.replays);
    }
}

TEST(RbDriverPair, AHoldAtFiveHundredRunsThroughFourNinetyNineAndThenHolds)
{
    Match m(g_held_input);
    m.start();
    m.run_to_hold(500, 3);
    expect_same_match(m, 500);
    for (int i = 0; i < 60; ++i)
        m.iterate(nullptr);
    for (Side *s : {&m.a, &m.b}) {
        EXPECT_EQ(s->sim(), 500u);
        EXPECT_FALSE(s->step());
        EXPECT_EQ(vnet_rb_driver_stall_tag(s->driver), std::string("session_hold"));
        EXPECT_EQ(count_lines(s->game, "RB hold reached at 500"), 1);
        EXPECT_EQ(vnet_rb_driver_hold_settled(s->driver), 1);
    }
}

// ---- validation switches ----

TEST(RbDriverPair, ForcedMispredictionsEveryThirdRowAreRepaired)
{
    EnvGuard env;
    env.set("NES_RB_LOCKSTEP", nullptr);
    env.set("VNET_RB_LOCKSTEP", nullptr);
    env.set("NES_RB_FORCE_MISPREDICT", "3");
    Match m(g_held_input);
    m.start();
    m.run_to_hold(600, 99);
    expect_same_match(m, 600, 0); // commits re-prime the digest records; the state is the judge
    EXPECT_TRUE(m.a.game.logged("rbe: FORCE MISPREDICT every 3 remote row (validation only)"));
    EXPECT_GT(count_lines(m.a.game, "rbe: forced late row slot=1"), 20);
    EXPECT_GT(vnet_rb_driver_episode_count(m.a.driver), 10u);
    EXPECT_GT(vnet_rb_driver_resim_ticks(m.a.driver), 10u);
}

TEST(RbDriverPair, ForcedMispredictionIsCancelledUnderLockstep)
{
    EnvGuard env;
    env.set("NES_RB_LOCKSTEP", "1");
    env.set("NES_RB_FORCE_MISPREDICT", "3");
    Match m(g_held_input);
    m.start();
    m.run_to_hold(200, 5);
    expect_same_match(m, 200);
    EXPECT_GT(count_lines(m.a.game, "rbe: injected mispredict cancelled slot=1"), 10);
    EXPECT_TRUE(m.a.game.logged("— lockstep forbids invent"));
    EXPECT_EQ(vnet_rb_driver_invent_count(m.a.driver), 0u);
    EXPECT_EQ(vnet_rb_driver_episode_count(m.a.driver), 0u);
}

TEST(RbDriverPair, ForcedForkEveryBaselineIsRecordedAndLocksStep)
{
    EnvGuard env;
    env.set("NES_RB_LOCKSTEP", nullptr);
    env.set("VNET_RB_LOCKSTEP", nullptr);
    env.set("NES_RB_FORCE_MISPREDICT", "4");
    env.set("NES_RB_FORCE_FORK", "1");
    env.set("NES_RB_LOCKSTEP_TICKS", "30");
    Match m(g_held_input);
    m.start();
    m.run_for(300, 3);
    EXPECT_TRUE(m.a.game.logged("rbe: FORCE FORK every 1 baseline exchange (validation only)"));
    int verdicts = count_lines(m.a.game, "rbe: forced fork verdict at load=") +
                   count_lines(m.b.game, "rbe: forced fork verdict at load=");
    EXPECT_GT(verdicts, 0);
    EXPECT_EQ(count_lines(m.a.game, "RB BASELINE FORK") + count_lines(m.b.game, "RB BASELINE FORK"), verdicts);
    EXPECT_EQ(count_lines(m.a.game, "RB committed epoch=") + count_lines(m.b.game, "RB committed epoch="), 0);
    EXPECT_GT(count_lines(m.a.game, "RB lockstep for 30 ticks") + count_lines(m.b.game, "RB lockstep for 30 ticks"), 0);
    Side &forked = count_lines(m.a.game, "RB BASELINE FORK") ? m.a : m.b;
    uint32_t tick = 0;
    const char *part = nullptr;
    ASSERT_EQ(vnet_rb_driver_last_fork(forked.driver, &tick, &part), 1);
    EXPECT_STREQ(part, "other"); // the digests agree: no partition differs
    uint32_t local = 0, peer = 1;
    ASSERT_EQ(vnet_rb_driver_fork_digests(forked.driver, &local, &peer), 1);
    EXPECT_EQ(local, peer);
    EXPECT_TRUE(forked.game.logged("RB fork cap — next load must be < "));
}

// ---- agreement ----

int accept_toy_set(const char *host_text, char *reason, int size)
{
    if (strcmp(host_text, "set A") == 0)
        return 0;
    snprintf(reason, (size_t)size, "set B only");
    return 1;
}
int adopt_ok(const char *, char *text, int size)
{
    snprintf(text, (size_t)size, "set A");
    return 0;
}

TEST(RbDriverPair, AgreementRefusalsAndAcceptances)
{
    struct Case {
        const char *what;
        bool id_a, id_b;                 // fingerprints installed
        const char *set_a, *set_b;       // mod-set texts (null: no agreement)
        vnet_rb_modset_check_fn check_b; // the guest's check
        vnet_rb_modset_adopt_fn adopt_b;
        const char *env_a, *env_b; // one NAME=VALUE each, or null
        const char *refusal_a, *refusal_b;
        const char *line_a, *line_b; // a line each side must log
    } cases[] = {
        {"identity never arrives", true, false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
         "startup_identity_missing", "boot_digest_timeout", "RB match refused (startup_identity_missing) at sim=0",
         "RB boot digest TIMED OUT after 4000 ms — refusing match (missing tick 0 from seats 1)."},
        {"identity matches", true, true, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
         "peer identity matches (seat 1: build=0000b001 content=0000c001)", "RB boot digest agreed"},
        {"boot fork", true, true, nullptr, nullptr, nullptr, nullptr, "NES_RB_FORCE_BOOT_FORK=1", nullptr,
         "boot_digest_mismatch", "boot_digest_mismatch", "rbe: forced boot fork — publishing",
         "  peer identity (seat 0): build ours=0000b001 peer=0000b001, content ours=0000c001 peer=0000c001"},
        {"boot fork allowed", true, true, nullptr, nullptr, nullptr, nullptr, "NES_RB_FORCE_BOOT_FORK=1",
         "NES_RB_ALLOW_BOOT_FORK=1", "boot_digest_mismatch", nullptr, "RB BOOT DIGEST MISMATCH",
         "  NES_RB_ALLOW_BOOT_FORK=1 — continuing anyway; every episode will fork at its baseline"},
        {"content differs", true, true, nullptr, nullptr, nullptr, nullptr, nullptr, "NES_RB_FORCE_MOD_MISMATCH=1",
         "mod_set_mismatch", "mod_set_mismatch", "MOD SETS DIFFER ours=0000c001 peer=5a5a9a5b (seat 1)", nullptr},
        {"mod set accepted", false, false, "set A", "set A", accept_toy_set, nullptr, nullptr, nullptr, nullptr,
         nullptr, "peer confirmed the mod set (seat 1)", "host mod set accepted:\nset A"},
        {"mod set refused, adopted", false, false, "set A", "set B",
         [](const char *, char *r, int n) {
             snprintf(r, (size_t)n, "set B only");
             return 1;
         },
         adopt_ok, nullptr, nullptr, "mod_set_not_agreed", "mod_set_not_agreed",
         "MOD SET NOT AGREED — peer (seat 1) reports: set B only.",
         "Your settings have been changed to match the host — start the game again to join."},
        {"mod set never confirmed", false, false, "set A", nullptr, nullptr, nullptr, nullptr, nullptr,
         "mod_set_not_agreed", "boot_digest_timeout",
         "the peer never confirmed it (seats 0 of 2 answered; an older build cannot answer)", nullptr},
        {"mod set never confirmed, allowed", false, false, "set A", nullptr, nullptr, nullptr,
         "NES_RB_ALLOW_MOD_MISMATCH=1", nullptr, nullptr, nullptr,
         "  NES_RB_ALLOW_MOD_MISMATCH=1 — starting anyway; expect an immediate desync", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Match m(g_constant_input);
        vnet_sched_set_log_sink([](void *, const char *) {}, nullptr);
        if (c.id_a)
            vnet_rb_driver_set_identity(m.a.driver, 0xB001, 0xC001);
        if (c.id_b)
            vnet_rb_driver_set_identity(m.b.driver, 0xB001, 0xC001);
        if (c.set_a)
            vnet_rb_driver_set_modset(m.a.driver, c.set_a, nullptr, nullptr);
        if (c.set_b)
            vnet_rb_driver_set_modset(m.b.driver, c.set_b, c.check_b, c.adopt_b);
        for (int side = 0; side < 2; ++side) {
            const char *kv = side == 0 ? c.env_a : c.env_b;
            std::string name = kv ? std::string(kv).substr(0, std::string(kv).find('=')) : "";
            EnvGuard env;
            if (kv)
                env.set(name.c_str(), strchr(kv, '=') + 1);
            ASSERT_TRUE((side == 0 ? m.a : m.b).start());
        }
        m.run_for(400); // 6.4 s of the injected clock
        EXPECT_STREQ(vnet_rb_driver_refusal(m.a.driver), c.refusal_a);
        EXPECT_STREQ(vnet_rb_driver_refusal(m.b.driver), c.refusal_b);
        EXPECT_EQ(m.a.returned_to_lobby, c.refusal_a ? 1 : 0);
        EXPECT_EQ(m.b.returned_to_lobby, c.refusal_b ? 1 : 0);
        if (c.line_a) {
            EXPECT_TRUE(m.a.game.logged(c.line_a));
        }
        if (c.line_b) {
            EXPECT_TRUE(m.b.game.logged(c.line_b));
        }
        if (!c.refusal_a && !c.refusal_b) {
            EXPECT_GT(m.a.sim(), 100u);
        }
        if (c.refusal_a) {
            EXPECT_EQ(vnet_rb_driver_stall_tag(m.a.driver), std::string("refused"));
        }
    }
}

// ---- quiesce ----

TEST(RbDriverPair, QuiesceFromThePeerDrainsBothSides)
{
    EnvGuard env;
    env.set("NES_RB_LOCKSTEP", nullptr);
    env.set("VNET_RB_LOCKSTEP", nullptr);
    Match m(g_held_input);
    m.start();
    m.run_for(200, 17);
    vnet_rb_driver_request_quiesce(m.a.driver);
    EXPECT_EQ(vnet_rb_driver_quiesce_state(m.a.driver), 1);
    for (int i = 0;
         i < 400 && (vnet_rb_driver_quiesce_state(m.a.driver) != 2 || vnet_rb_driver_quiesce_state(m.b.driver) != 2);
         ++i)
        m.iterate(nullptr);
    EXPECT_EQ(vnet_rb_driver_quiesce_state(m.a.driver), 2);
    EXPECT_EQ(vnet_rb_driver_quiesce_state(m.b.driver), 2);
    EXPECT_TRUE(m.a.game.logged("RB quiesce requested at sim="));
    EXPECT_TRUE(m.a.game.logged("(host request)"));
    EXPECT_TRUE(m.b.game.logged("(the peer is draining)"));
    EXPECT_TRUE(m.b.game.logged("RB quiesce: seat 0 will open no more episodes"));
    EXPECT_TRUE(m.a.game.logged("RB quiesced at sim="));
    EXPECT_TRUE(m.b.game.logged("RB quiesced at sim="));
    // Both stand at the common stop tick, the higher of the two ticks the sides proposed, and
    // ran every tick below it on the same rows: the states agree.
    auto tick_after = [](const ToyGame &g, const std::string &part) -> long {
        for (const std::string &l : g.log)
            if (size_t at = l.find(part); at != std::string::npos)
                return strtol(l.c_str() + at + part.size(), nullptr, 10);
        return -1;
    };
    const std::string requested = "RB quiesce requested at sim=";
    long ra = tick_after(m.a.game, requested), rb = tick_after(m.b.game, requested);
    ASSERT_GT(ra, 0);
    ASSERT_GT(rb, 0);
    EXPECT_EQ(tick_after(m.a.game, "RB quiesced at sim="), std::max(ra, rb));
    EXPECT_EQ(tick_after(m.b.game, "RB quiesced at sim="), std::max(ra, rb));
    EXPECT_EQ(m.a.sim(), m.b.sim());
    EXPECT_EQ(vnet_rb_driver_stall_tag(m.a.driver), std::string("drain_stop"));
    EXPECT_EQ(m.a.game.digest(), m.b.game.digest());
}

TEST(RbDriverPair, QuiesceWithASilentPeerTimesOutAfterTenSeconds)
{
    Match m(g_constant_input);
    m.start();
    m.run_for(50);
    vnet_rb_driver_request_quiesce(m.a.driver);
    uint64_t start = m.a.now;
    int polls = 0;
    for (; polls < 2000 && vnet_rb_driver_quiesce_state(m.a.driver) == 1; ++polls) {
        m.a.now += 16;
        pump(m.a.bind.session);
        m.a.step(); // the peer side stays silent: never pumped, never polled
    }
    EXPECT_EQ(vnet_rb_driver_quiesce_state(m.a.driver), 3);
    EXPECT_GT(m.a.now - start, 10000u);
    EXPECT_LT(m.a.now - start, 10100u);
    EXPECT_TRUE(m.a.game.logged("RB quiesce TIMED OUT after"));
    EXPECT_TRUE(m.a.game.logged("peer markers held 0 of 2, acknowledged 0."));
}

// ---- a hostile peer ----

// The peer seat is a bare session that keeps its input flowing and floods well-formed random
// rollback control messages: random epochs and ticks, seal rows beyond the span, POSTs for
// unknown targets, BEGIN floods, ABORTs for other epochs. The honest driver keeps admitting
// ticks, its open episodes end within the 2 s timeout once the flood stops, and both
// sessions' queues stay bounded.
TEST(RbDriverPair, HostilePeerCannotStopTheHonestDriver)
{
    EnvGuard env;
    env.set("NES_RB_LOCKSTEP", nullptr);
    env.set("VNET_RB_LOCKSTEP", nullptr);
    // The flood's frame commits carry random digests: a seat whose digests never agree ends the
    // match by verdict once the fork limit has passed ("the game states differ", tested on its
    // own). Here the limits are set far beyond the run, so what is tested is that the flood
    // itself never jams the honest driver.
    env.set("NES_RB_FORK_LIMIT_MS", "120000");
    env.set("NES_RB_FRONTIER_LIMIT_MS", "600000");
    Match m(g_held_input);
    vnet_sched_set_log_sink([](void *, const char *) {}, nullptr);
    m.a.game.keep_log = false;
    ASSERT_TRUE(m.a.start());
    Rng rng(0xBADC0DE);
    vnet_session *hs = m.b.bind.session;
    uint32_t hostile_tick = 0;
    bool boot_sent = false;
    auto hostile_inputs = [&]() {
        // The hostile seat agrees the boot digest so that play begins.
        uint32_t boot = 0;
        if (!boot_sent && vnet_rb_driver_local_digest(m.a.driver, 1, 0, &boot)) {
            vnet_session_send_rb_frame_commit(hs, 0, boot);
            boot_sent = true;
        }
        while (hostile_tick <= m.a.sim() + 2) {
            vnet_session_prepare_local_tip(hs, hostile_tick);
            vnet_session_advance(hs);
            hostile_tick = vnet_session_sim_tick(hs);
        }
    };
    for (int i = 0; i < 1500; ++i) {
        m.pump_both(16);
        hostile_inputs();
        uint32_t sim = m.a.sim();
        for (int k = 0; k < 6; ++k) {
            uint32_t r = rng.next();
            uint32_t epoch = rng.next() % 4 == 0 ? 0 : (rng.next() & 0xFF);
            uint32_t t = sim + (rng.next() % 256) - 160;
            switch (r % 6) {
            case 0:
                vnet_session_send_rb_sync(hs, epoch, t, t - rng.next() % 40, t + rng.next() % 80, (uint8_t)(r >> 8),
                                          (uint8_t)((r >> 16) % 7), (uint8_t)(r >> 24));
                break;
            case 1: // BEGIN flood
                for (int j = 0; j < 8; ++j)
                    vnet_session_send_rb_sync(hs, (rng.next() & 0xF8) | 1, t, t - 3, t + 2, 0, 1, 0);
                break;
            case 2: {
                vnet_input_frame rows[24];
                memset(rows, 0, sizeof rows);
                for (vnet_input_frame &row : rows) {
                    row.buttons = (uint16_t)rng.next();
                    row.present = (uint8_t)(rng.next() & 1);
                    row.predicted = (uint8_t)(rng.next() & 1);
                }
                vnet_session_send_rb_seal_rows(hs, epoch, t, t + 200 + rng.next() % 500, 1, rng.next() % 100, rows,
                                               1 + (int)(rng.next() % 24));
                break;
            }
            case 3:
                vnet_session_send_rb_baseline(hs, epoch, t, rng.next(), rng.next(), rng.next(), rng.next());
                break;
            case 4:
                vnet_session_send_rb_post(hs, epoch, t + 1000, rng.next(), 0, 1);
                break;
            default:
                vnet_session_send_rb_sync(hs, epoch, (uint32_t)(r % 4), t, 0, 0, 2, 0); // ABORT
                vnet_session_send_rb_frame_commit(hs, t, rng.next());
                break;
            }
        }
        m.a.step();
        m.a.step();
        // The hostile seat's own queues are drained, as a real peer would.
        for (int j = 0; j < 64 && vnet_session_take_rb_sync(hs, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                            nullptr) == 1;
             ++j) {
        }
    }
    uint32_t sim_after_flood = m.a.sim();
    EXPECT_GT(sim_after_flood, 300u) << "the honest driver kept admitting ticks";
    // The flood stops: whatever episode is open ends within the episode timeout.
    for (int i = 0; i < 200 && vnet_rb_driver_episode_active(m.a.driver); ++i) {
        m.pump_both(16);
        hostile_inputs();
        m.a.step();
    }
    EXPECT_EQ(vnet_rb_driver_episode_active(m.a.driver), 0);
    char state[512];
    vnet_rb_driver_debug_state(m.a.driver, state, (int)sizeof state);
    EXPECT_EQ(std::string(state).rfind("stage=idle", 0), 0u) << state;
    for (int i = 0; i < 100; ++i) {
        m.pump_both(16);
        hostile_inputs();
        m.a.step();
    }
    // The flood's random QUIESCE markers may have drained the honest driver; a drain that ends
    // with the hostile seat's random digests still standing against ours ends the match with
    // "the game states differ" (never a quiet end after a fork). Either way it is not jammed:
    // it plays on, or it has ended the match by that verdict.
    const char *refusal = vnet_rb_driver_refusal(m.a.driver);
    if (refusal) {
        EXPECT_STREQ(refusal, "game_states_differ");
        EXPECT_EQ(m.a.returned_to_lobby, 1);
    } else {
        EXPECT_GT(m.a.sim(), sim_after_flood + 50);
    }
    printf("[ figures  ] hostile flood: honest driver at sim %u after 1500 iterations, %u episodes, %u dropped "
           "control messages\n",
           sim_after_flood, vnet_rb_driver_episode_count(m.a.driver), vnet_session_rb_ctrl_dropped(m.a.bind.session));
}

// ---- cost figures (printed, not asserted) ----

double cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// CPU cost of a match in which every remote row is forced wrong (each tick opens an episode
// on both sides, the worst a hostile opponent can force) against an ordinary one.
TEST(RbDriverPair, CostOfAForcedEpisodeEveryTick)
{
    double per_tick[2] = {};
    uint64_t episodes[2] = {}, resim[2] = {};
    for (int forced = 0; forced < 2; ++forced) {
        EnvGuard env;
        env.set("NES_RB_LOCKSTEP", nullptr);
        env.set("VNET_RB_LOCKSTEP", nullptr);
        env.set("NES_RB_FORCE_MISPREDICT", forced ? "1" : nullptr);
        Match m(g_held_input);
        m.start();
        m.a.game.keep_log = m.b.game.keep_log = false;
        double c0 = cpu_seconds();
        m.run_for(600, 21);
        double used = cpu_seconds() - c0;
        uint32_t ticks = m.a.sim() + m.b.sim();
        ASSERT_GT(ticks, 0u);
        per_tick[forced] = used / ticks * 1e6;
        episodes[forced] = vnet_rb_driver_episode_count(m.a.driver) + vnet_rb_driver_episode_count(m.b.driver);
        resim[forced] = vnet_rb_driver_resim_ticks(m.a.driver) + vnet_rb_driver_resim_ticks(m.b.driver);
        if (forced) {
            EXPECT_GT(episodes[1], 0u);
        }
    }
    printf("[ figures  ] CPU per admitted tick (toy game, both peers, sessions included): ordinary %.1f us "
           "(%llu episodes, %llu re-simulated ticks), every row forced wrong %.1f us (%llu episodes, %llu "
           "re-simulated ticks)\n",
           per_tick[0], (unsigned long long)episodes[0], (unsigned long long)resim[0], per_tick[1],
           (unsigned long long)episodes[1], (unsigned long long)resim[1]);
}

// ---- control message intake against a scripted peer ----

// A driver on seat `local` whose peers (every other seat) are one hand-driven socket sending
// encoded messages. The driver is started at once unless start_now is false (agreement
// settings go in before the start); the snapshot ring may be given another capacity first.
struct Scripted {
    int seats;
    RunningLink link;
    ToyGame game;
    Binding bind;
    vnet_rb_driver *d = vnet_rb_driver_create();
    uint32_t committed[8] = {}; // the next tick each peer seat commits back
    uint32_t ack_lag = 0;       // the peer acks our rows this many ticks late (a longer round trip)
    explicit Scripted(uint32_t local = 0, int seat_count = 2, bool start_now = true, uint32_t ring = 64)
        : seats(seat_count), link(config((uint8_t)seat_count, (uint8_t)((int)local < seat_count ? local : 0), 2, 3,
                                         (1u << seat_count) - 1u))
    {
        vnet_sched_set_log_sink([](void *, const char *) {}, nullptr);
        bind.session = link.s;
        bind.local = local;
        bind.seats = seat_count;
        game.seats = seat_count;
        if (ring != 64) {
            rbe_snap_ring_destroy(game.ring);
            game.ring = rbe_snap_ring_create(ring);
        }
        if (start_now)
            start();
    }
    ~Scripted()
    {
        vnet_rb_driver_destroy(d);
        vnet_sched_set_log_sink(nullptr, nullptr);
    }
    Scripted(const Scripted &) = delete;
    Scripted &operator=(const Scripted &) = delete;
    void start()
    {
        vnet_rb_host h = game.host();
        EXPECT_EQ(vnet_rb_driver_start(d, &bind.cfg, &h), 1);
    }
    uint32_t sim() const { return vnet_rb_driver_sim_tick(d); }
    bool is_peer(int seat) const { return seat != (int)bind.local; }
    void sync(uint8_t op, uint32_t epoch, uint32_t a, uint32_t b, uint32_t c, uint8_t seat, uint8_t flags = 0,
              uint8_t slot = 1)
    {
        uint8_t buf[128];
        link.raw.send(
            enc(vnet_proto_encode_rb_sync(buf, sizeof buf, kMagic, kSid, slot, seat, op, flags, epoch, a, b, c), buf));
    }
    // A peer seat's input rows for ticks first..last.
    void inputs(uint32_t first, uint32_t last, uint8_t value = 0, uint8_t slot = 1)
    {
        std::vector<vnet_input_row> rows;
        for (uint32_t t = first; t <= last; ++t) {
            vnet_input_row r{};
            r.tick = t;
            r.length = 2;
            r.valid = 1;
            r.bytes[0] = value;
            rows.push_back(r);
        }
        uint32_t ack = sim() > ack_lag ? sim() - ack_lag : 0;
        uint32_t acks[8];
        for (uint32_t &a : acks)
            a = ack;
        link.send_input(slot, 0, ack, rows, seats, acks);
    }
    void commit(uint32_t tick, uint32_t digest, uint8_t slot = 1)
    {
        uint8_t buf[64];
        link.raw.send(enc(vnet_proto_encode_rb_frame_commit(buf, sizeof buf, kMagic, kSid, slot, tick, digest), buf));
    }
    // A peer seat's sealed rows of an episode: every row of first..last holds value.
    void seal_rows(uint32_t epoch, uint32_t first, uint32_t last, uint8_t value, uint8_t slot = 1)
    {
        std::vector<vnet_proto_seal_row> rows;
        for (uint32_t t = first; t <= last; ++t) {
            vnet_proto_seal_row r{};
            r.tick = t;
            r.buttons = value;
            r.present = 1;
            rows.push_back(r);
        }
        for (size_t i = 0; i < rows.size(); i += 24) {
            uint8_t buf[1024];
            int n = (int)std::min<size_t>(24, rows.size() - i);
            link.raw.send(enc(vnet_proto_encode_rb_seal_rows(buf, sizeof buf, kMagic, kSid, slot, slot, epoch, first,
                                                             last, (uint32_t)i, rows.data() + i, n),
                              buf));
        }
    }
    void baseline(uint32_t epoch, uint32_t load, const uint32_t digests[4], uint8_t slot = 1)
    {
        uint8_t buf[128];
        link.raw.send(
            enc(vnet_proto_encode_rb_baseline(buf, sizeof buf, kMagic, kSid, slot, epoch, load, digests), buf));
    }
    void post(uint32_t epoch, uint32_t target, uint32_t digest, uint8_t slot = 1)
    {
        uint8_t buf[128];
        link.raw.send(
            enc(vnet_proto_encode_rb_post(buf, sizeof buf, kMagic, kSid, slot, 1, epoch, target, digest, 0), buf));
    }
    // ms of the clock pass, the session is pumped and the driver polled (running what it admits).
    int poll(uint32_t ms = 16)
    {
        link.host.now += ms;
        game.clock = (uint32_t)link.host.now;
        pump(link.s);
        int r = vnet_rb_driver_poll_admit(d);
        if (r) {
            game.run();
            vnet_rb_driver_finish_frame(d);
        }
        return r;
    }
    // Every peer seat sends its real rows (value) from the sim tick up to real_through and, as
    // an honest peer would, commits back the digests this driver recorded for ticks whose rows
    // were all real.
    void feed(uint32_t real_through, uint8_t value = 0)
    {
        uint32_t from = sim();
        for (int seat = 0; seat < seats; ++seat) {
            if (!is_peer(seat))
                continue;
            if (!vnet_tick_before(real_through, from))
                inputs(from, std::min(from + 8, real_through), value, (uint8_t)seat);
            uint32_t dg = 0;
            while (!vnet_tick_before(real_through, committed[seat]) &&
                   vnet_rb_driver_local_digest(d, seat, committed[seat], &dg))
                commit(committed[seat]++, dg, (uint8_t)seat);
        }
    }
    // Polls (bounded) until the sim tick reaches until, feeding real rows up to real_through:
    // the ticks after it run on predicted rows.
    void play(uint32_t until, uint32_t real_through, uint8_t value = 0)
    {
        for (int i = 0; i < 3000 && vnet_tick_before(sim(), until); ++i) {
            feed(real_through, value);
            poll();
        }
        const char *tag = vnet_rb_driver_stall_tag(d);
        ASSERT_EQ(sim(), until) << "stalled: " << (tag ? tag : "-");
    }
    // The RB_SYNC messages of operation op the driver sent since the last call.
    std::vector<vnet_proto_msg> sent_sync(uint8_t op)
    {
        std::vector<vnet_proto_msg> out;
        for (const vnet_proto_msg &m : link.raw.drain())
            if (m.type == VNET_MSG_RB_SYNC && m.op == op)
                out.push_back(m);
        return out;
    }
    // The digests of the stored snapshot of tick (master and partitions 1..3).
    bool snapshot_digests(uint32_t tick, uint32_t out[4])
    {
        ToyGame shadow;
        if (!rbe_snap_ring_load(game.ring, tick, &shadow.codec))
            return false;
        vnet_rb_host h = shadow.host();
        h.digest_parts(&shadow, out);
        return true;
    }
    // The local row of tick: the one this driver holds, else the sample the session published.
    uint16_t local_buttons(uint32_t tick)
    {
        vnet_input_frame row{};
        if (vnet_ih_get(&d->history, (int)bind.local, tick, &row))
            return row.buttons;
        vnet_input_row sample{};
        EXPECT_EQ(vnet_session_peek_input(link.s, (int)bind.local, vnet_sched_wire_for_sim(tick), &sample), 1)
            << "tick " << tick;
        return (uint16_t)((sample.bytes[0] | sample.bytes[1] << 8) & 0x3FF);
    }
    // The master digest after running ticks first..last from the snapshot of first, with the
    // local rows this driver holds and value for every peer seat.
    uint32_t replayed_digest(uint32_t first, uint32_t last, uint8_t value)
    {
        ToyGame shadow;
        shadow.seats = seats;
        EXPECT_EQ(rbe_snap_ring_load(game.ring, first, &shadow.codec), 1);
        for (uint32_t t = first;; ++t) {
            for (int seat = 0; seat < seats; ++seat)
                shadow.pending[seat].buttons = is_peer(seat) ? value : local_buttons(t);
            shadow.pending_tick = t;
            shadow.run();
            if (t == last)
                break;
        }
        return shadow.digest();
    }
};

constexpr uint32_t epoch_of(uint32_t seat, uint32_t seq) { return seat | seq << 3; }

TEST(RbDriverIntake, AnOlderSequenceIsRefusedAndARepeatResendsItsNack)
{
    Scripted t;
    t.sync(1, epoch_of(1, 6), 20, 18, 24, 1); // load 18 is ahead of our sim 0: deferred
    t.poll();
    EXPECT_TRUE(t.game.logged("RB follow deferred epoch=49 span=18..24 — our sim=0 has not reached the load tick"));
    t.sent_sync(0);
    t.sync(1, epoch_of(1, 5), 10, 8, 12, 1);
    t.poll();
    EXPECT_TRUE(t.game.logged("RB follow refused epoch=41 — it arrived after a newer BEGIN from seat 1; NACK at "
                              "frontier=0"));
    std::vector<vnet_proto_msg> nacks = t.sent_sync(0);
    ASSERT_EQ(nacks.size(), 1u);
    EXPECT_EQ(nacks[0].rb_epoch, 41u);
    EXPECT_EQ(nacks[0].tick, 0u);
    // The same BEGIN again: the recorded NACK goes out again, nothing else happens.
    t.sync(1, epoch_of(1, 5), 10, 8, 12, 1);
    t.poll();
    nacks = t.sent_sync(0);
    ASSERT_EQ(nacks.size(), 1u);
    EXPECT_EQ(nacks[0].rb_epoch, 41u);
    EXPECT_EQ(count_lines(t.game, "RB follow refused epoch=41"), 1);
    // The kept BEGIN's initiator aborts it.
    t.sync(2, epoch_of(1, 6), 1, 0, 0, 1);
    t.poll();
    EXPECT_TRUE(t.game.logged("RB follow refused epoch=49 span=18..24 — its initiator aborted it (class 1) before "
                              "we reached its load tick"));
}

TEST(RbDriverIntake, ADeferredFollowIsGivenUpAfterHalfTheEpisodeTimeout)
{
    Scripted t;
    t.sync(1, epoch_of(1, 1), 40, 40, 45, 1);
    t.poll();
    t.sent_sync(0);
    for (int i = 0; i < 62; ++i) // 992 ms: still kept
        t.poll();
    EXPECT_FALSE(t.game.logged("did not reach it within"));
    t.poll();
    t.poll();
    EXPECT_TRUE(t.game.logged("RB follow refused epoch=9 span=40..45 — no snapshot at load tick: our sim=0 did not "
                              "reach it within 1000 ms; NACK at frontier=0"));
    std::vector<vnet_proto_msg> nacks = t.sent_sync(0);
    ASSERT_EQ(nacks.size(), 1u);
    EXPECT_EQ(nacks[0].rb_epoch, 9u);
}

TEST(RbDriverIntake, CommitRequestForTickZeroIsAnsweredWithTheNotedDigest)
{
    Scripted t;
    t.inputs(0, 6);
    for (int i = 0; i < 20 && vnet_rb_driver_sim_tick(t.d) < 1; ++i)
        t.poll();
    ASSERT_EQ(vnet_rb_driver_sim_tick(t.d), 1u);
    t.poll(); // tick 1 waits for the peer's tick-0 digest; ours is noted
    EXPECT_EQ(vnet_rb_driver_stall_tag(t.d), std::string("boot_digest_wait"));
    uint32_t ours = 0;
    ASSERT_EQ(vnet_rb_driver_local_digest(t.d, 1, 0, &ours), 1);
    t.link.raw.drain();
    t.sync(6, 0, 0, 0, 0, 0);
    t.sync(6, 0, 0, 0, 0, 1); // asks another seat: not ours to answer
    t.poll();
    int commits = 0;
    for (const vnet_proto_msg &m : t.link.raw.drain())
        if (m.type == VNET_MSG_RB_FRAME_COMMIT) {
            ++commits;
            EXPECT_EQ(m.tick, 0u);
            EXPECT_EQ(m.digest, ours);
        }
    EXPECT_EQ(commits, 1);
}

TEST(RbDriverIntake, ANackWithTheUnresolvedPrefixFlagRealignsTheNextLoad)
{
    EnvGuard env;
    env.set("NES_RB_LOCKSTEP", nullptr);
    env.set("VNET_RB_LOCKSTEP", nullptr);
    Scripted t;
    for (uint32_t first = 0; first < 56; first += 8)
        t.inputs(first, first + 7);
    uint32_t boot = 0;
    for (int i = 0; i < 40 && !vnet_rb_driver_local_digest(t.d, 1, 0, &boot); ++i)
        t.poll();
    ASSERT_EQ(vnet_rb_driver_local_digest(t.d, 1, 0, &boot), 1);
    t.commit(0, boot);
    // The peer acknowledges our rows and commits our digests as an honest peer would.
    uint32_t committed = 1;
    for (int i = 0; i < 300 && vnet_rb_driver_sim_tick(t.d) < 60; ++i) {
        uint32_t sim = vnet_rb_driver_sim_tick(t.d);
        std::vector<vnet_input_row> rows;
        for (uint32_t k = sim; k < sim + 8 && k <= 55; ++k) {
            vnet_input_row r{};
            r.tick = k;
            r.length = 2;
            r.valid = 1;
            rows.push_back(r);
        }
        if (!rows.empty())
            t.link.send_input(1, 0, sim + 8, rows);
        uint32_t dg = 0;
        while (committed < 56 && vnet_rb_driver_local_digest(t.d, 1, committed, &dg))
            t.commit(committed++, dg);
        t.poll();
    }
    ASSERT_GE(vnet_rb_driver_sim_tick(t.d), 58u)
        << "ticks past 55 run on predicted rows; " << vnet_rb_driver_stall_tag(t.d);
    t.sent_sync(1);
    t.inputs(56, 57, 0x3C); // the real rows differ from the prediction
    std::vector<vnet_proto_msg> begins;
    for (int i = 0; i < 10 && begins.empty(); ++i) {
        t.poll();
        begins = t.sent_sync(1);
    }
    ASSERT_EQ(begins.size(), 1u);
    uint32_t epoch = begins[0].rb_epoch;
    ASSERT_GT(begins[0].tick_b, 40u) << "the first episode loads after the realign tick";
    t.sync(0, epoch, begins[0].tick_a, begins[0].tick_b, 40, 0, 8);
    t.poll();
    EXPECT_TRUE(t.game.logged("RB prefix realign epoch=" + std::to_string(epoch) + " -- next load <= 40"));
    begins.clear();
    for (int i = 0; i < 20 && begins.empty(); ++i) {
        t.poll();
        begins = t.sent_sync(1);
    }
    ASSERT_FALSE(begins.empty()) << "the correction is retried";
    EXPECT_NE(begins[0].rb_epoch, epoch);
    EXPECT_LE(begins[0].tick_b, 40u);
}

TEST(RbDriverIntake, AnObserverFollowsNoEpisode)
{
    Scripted t(2);
    t.sync(1, epoch_of(1, 1), 4, 2, 5, 1);
    t.poll();
    EXPECT_TRUE(t.game.logged("RB observer ignores episode epoch=9 (seat 1) — lockstep, nothing to correct"));
    EXPECT_EQ(vnet_rb_driver_episode_active(t.d), 0);
}

TEST(RbDriverIntake, ProbesAndTheDebugLine)
{
    EXPECT_EQ(vnet_rb_driver_episode_count(nullptr), 0u);
    EXPECT_EQ(vnet_rb_driver_refusal(nullptr), nullptr);
    EXPECT_EQ(vnet_rb_driver_last_fork(nullptr, nullptr, nullptr), 0);
    char line[256] = "x";
    vnet_rb_driver_debug_state(nullptr, line, (int)sizeof line);
    EXPECT_STREQ(line, "no driver");
    vnet_rb_driver_debug_state(nullptr, nullptr, 10); // nothing for a null buffer
    Scripted t;
    vnet_rb_driver_debug_state(t.d, line, (int)sizeof line);
    EXPECT_STREQ(line, "stage=idle epoch=0 span=0..0 sim=0 age_ms=1000 seal=1 answered=0 posts=0 commits=0 "
                       "expect=2 deferred=0 hc1=0:00");
    char tiny[24];
    vnet_rb_driver_debug_state(t.d, tiny, (int)sizeof tiny);
    EXPECT_EQ(strlen(tiny), sizeof tiny - 1);
    EXPECT_EQ(vnet_rb_driver_last_fork(t.d, nullptr, nullptr), 0);
    EXPECT_EQ(vnet_rb_driver_quiesce_state(t.d), 0);
}

// ---- announcements and advisories against a bare peer session ----

// Seat 0 runs the driver; seat 1 is a bare session that keeps its input flowing (and agrees
// the boot digest unless told not to), so the test sees exactly what the driver sends.
struct BarePeer {
    Match m{g_constant_input};
    uint32_t tick = 0;
    bool boot_sent = false;
    vnet_session *peer() { return m.b.bind.session; }
    void feed(bool agree_boot = true)
    {
        uint32_t boot = 0;
        if (agree_boot && !boot_sent && vnet_rb_driver_local_digest(m.a.driver, 1, 0, &boot)) {
            vnet_session_send_rb_frame_commit(peer(), 0, boot);
            boot_sent = true;
        }
        while (tick <= m.a.sim() + 2) {
            vnet_session_prepare_local_tip(peer(), tick);
            vnet_session_advance(peer());
            tick = vnet_session_sim_tick(peer());
        }
    }
    void iterate(bool agree_boot = true)
    {
        m.pump_both(16);
        feed(agree_boot);
        m.a.step();
    }
};

TEST(RbDriverAnnounce, TheHostSendsItsModSetOnEveryPollWhileHeldAtTickZero)
{
    BarePeer p;
    vnet_sched_set_log_sink([](void *, const char *) {}, nullptr);
    vnet_rb_driver_set_modset(p.m.a.driver, "set A", nullptr, nullptr);
    ASSERT_TRUE(p.m.a.start());
    int received = 0;
    char text[256];
    for (int i = 0; i < 40; ++i) {
        p.iterate();
        while (vnet_session_take_modset(p.peer(), text, sizeof text) == 1) {
            EXPECT_STREQ(text, "set A");
            ++received;
        }
    }
    EXPECT_EQ(p.m.a.sim(), 0u);
    EXPECT_EQ(vnet_rb_driver_stall_tag(p.m.a.driver), std::string("modset_wait"));
    // One per poll; the last poll's send is still in flight.
    EXPECT_GE(received, 39);
}

TEST(RbDriverAnnounce, IdentityStopsAfterTickNinetyEvenIfThePeerNeverHoldsOurs)
{
    BarePeer p;
    vnet_sched_set_log_sink([](void *, const char *) {}, nullptr);
    vnet_rb_driver_set_identity(p.m.a.driver, 0xB001, 0xC001);
    ASSERT_TRUE(p.m.a.start());
    int before = 0, after = 0;
    uint32_t last_sim = 0;
    for (int i = 0; i < 600 && p.m.a.sim() < 200; ++i) {
        // The peer's identity never lists ours as held: ours is asked for again and again.
        vnet_session_send_rb_sync(p.peer(), 0, 0xB001, 0xC001, 1u << 1, 1, 4, 0);
        p.iterate();
        uint32_t epoch = 0, a = 0, b = 0, c = 0;
        uint8_t seat = 0, op = 0, flags = 0;
        while (vnet_session_take_rb_sync(p.peer(), &epoch, &a, &b, &c, &seat, &op, &flags) == 1) {
            if (op != 4)
                continue;
            EXPECT_EQ(a, 0xB001u);
            EXPECT_EQ(b, 0xC001u);
            uint32_t sim = p.m.a.sim();
            (sim <= 92 ? before : after) += 1;
            last_sim = sim;
        }
    }
    EXPECT_GE(p.m.a.sim(), 200u);
    EXPECT_GE(before, 5) << "resent at most every 100 ms while ours is lacking";
    EXPECT_EQ(after, 0) << "last identity seen at sim " << last_sim;
    EXPECT_TRUE(p.m.a.game.logged("peer identity matches (seat 1: build=0000b001 content=0000c001)"));
}

// With one peer no episode repairs a fork at the confirmation frontier: the stall is logged
// once, play goes on within the limit, and once the fork has stood past it the match ends with
// "the game states differ" (a refusal, so the host returns to the lobby and exits non-zero).
TEST(RbDriverAnnounce, AChainMismatchWithOnePeerEndsTheMatchAfterTheLimit)
{
    EnvGuard env;
    env.set("NES_RB_LOCKSTEP", nullptr);
    env.set("VNET_RB_LOCKSTEP", nullptr);
    BarePeer p;
    vnet_sched_set_log_sink([](void *, const char *) {}, nullptr);
    ASSERT_TRUE(p.m.a.start());
    for (int i = 0; i < 60; ++i)
        p.iterate();
    ASSERT_GT(p.m.a.sim(), 30u);
    uint32_t ours = 0;
    ASSERT_EQ(vnet_rb_driver_local_digest(p.m.a.driver, 1, 20, &ours), 1);
    // The peer's chain agrees through tick 19 and forks at 20.
    for (uint32_t t = 1; t < 20; ++t) {
        uint32_t d = 0;
        ASSERT_EQ(vnet_rb_driver_local_digest(p.m.a.driver, 1, t, &d), 1);
        vnet_session_send_rb_frame_commit(p.peer(), t, d);
    }
    vnet_session_send_rb_frame_commit(p.peer(), 20, ours ^ 0x5A5A5A5Au);
    for (int i = 0; i < 120; ++i) // ~2 s, far past the settle time
        p.iterate();
    EXPECT_EQ(count_lines(p.m.a.game, "RB chain stall tick=20 "), 1);
    EXPECT_TRUE(p.m.a.game.logged("The confirmed watermark cannot advance past this tick."));
    EXPECT_FALSE(p.m.a.game.logged("RB chain repair"));
    EXPECT_EQ(vnet_rb_driver_episode_count(p.m.a.driver), 0u);
    EXPECT_GT(p.m.a.sim(), 100u) << "play goes on within the limit";
    EXPECT_EQ(vnet_rb_driver_refusal(p.m.a.driver), nullptr);
    // The peer's queue is drained as a real peer would, watching for the verdict it is told.
    int told = 0;
    auto drain_peer = [&] {
        uint32_t epoch = 0, a = 0, b = 0, c = 0;
        uint8_t seat = 0, op = 0, flags = 0;
        while (vnet_session_take_rb_sync(p.peer(), &epoch, &a, &b, &c, &seat, &op, &flags) == 1)
            told += op == 2 && a == 2 && c == 0x44494646u;
    };
    for (int i = 0; i < 300 && !vnet_rb_driver_refusal(p.m.a.driver); ++i) { // the limit is 4 s past the settle
        p.iterate();
        drain_peer();
    }
    EXPECT_STREQ(vnet_rb_driver_refusal(p.m.a.driver), "game_states_differ");
    EXPECT_EQ(p.m.a.returned_to_lobby, 1);
    EXPECT_TRUE(p.m.a.game.logged("RB the game states differ: tick=20 "));
    EXPECT_EQ(count_lines(p.m.a.game, "RB the game states differ"), 1);
    // The peer is told, so that it ends the match with the same verdict.
    p.m.pump_both(16);
    drain_peer();
    EXPECT_GE(told, 1);
    uint32_t sim = p.m.a.sim();
    for (int i = 0; i < 30; ++i)
        p.iterate();
    EXPECT_EQ(p.m.a.sim(), sim) << "no tick is admitted after the verdict";
}

TEST(RbDriverAnnounce, RoundTripSamplesFoldAndAStaleOneIsDropped)
{
    vnet_rb_driver *d = vnet_rb_driver_create();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(vnet_rb_driver_rtt_estimate_ms(d), 0u);
    rb_rtt_sample(d, 1200);
    EXPECT_EQ(vnet_rb_driver_rtt_estimate_ms(d), 0u) << "a 1200 ms sample is discarded";
    rb_rtt_sample(d, 40);
    EXPECT_EQ(vnet_rb_driver_rtt_estimate_ms(d), 40u);
    rb_rtt_sample(d, 80);
    EXPECT_EQ(vnet_rb_driver_rtt_estimate_ms(d), 50u);
    rb_rtt_sample(d, 1200);
    EXPECT_EQ(vnet_rb_driver_rtt_estimate_ms(d), 50u);
    vnet_rb_driver_destroy(d);
}

} // namespace

// ---- scenarios against the scripted peer ----

namespace scenario {

// Unpinned prediction for the scenarios; P 12 lets the driver run 5 ticks ahead of its peer's
// rows.
struct Predicting {
    EnvGuard env;
    explicit Predicting(const char *prediction = "12")
    {
        env.set("NES_RB_LOCKSTEP", nullptr);
        env.set("VNET_RB_LOCKSTEP", nullptr);
        env.set("NES_RB_PREDICTION", prediction);
    }
};

std::string line_with(const ToyGame &g, const std::string &part)
{
    for (const std::string &l : g.log)
        if (l.find(part) != std::string::npos)
            return l;
    return "";
}

// sim 100, the peer's rows real through 94 and predicted 95..99; then its real rows of
// 95..99 arrive different. Returns the BEGIN the driver sent.
vnet_proto_msg mispredict_at_95(Scripted &t)
{
    t.play(100, 94);
    t.sent_sync(1);
    t.inputs(95, 99, 0x3C);
    std::vector<vnet_proto_msg> begins;
    for (int i = 0; i < 5 && begins.empty(); ++i) {
        t.poll();
        begins = t.sent_sync(1);
    }
    EXPECT_EQ(begins.size(), 1u);
    return begins.empty() ? vnet_proto_msg{} : begins[0];
}

// The peer follows the episode epoch of span 95..99: its seal rows (0x3C) and its POST; the
// episode commits into its tip hold. Returns the digest after the span (the peer's POST).
uint32_t peer_follows(Scripted &t, uint32_t epoch)
{
    uint32_t after = t.replayed_digest(95, 99, 0x3C);
    t.seal_rows(epoch, 95, 99, 0x3C);
    t.post(epoch, 99, after);
    std::string committed = "RB committed epoch=" + std::to_string(epoch);
    for (int i = 0; i < 5 && !t.game.logged(committed); ++i)
        t.poll();
    EXPECT_TRUE(t.game.logged(committed + " span=95..99 — tip-hold for 12 ticks\n"));
    return after;
}

// mispredict_at_95, and the peer follows it.
uint32_t commit_at_95(Scripted &t)
{
    vnet_proto_msg begin = mispredict_at_95(t);
    EXPECT_EQ(begin.rb_epoch, 8u);
    return peer_follows(t, 8);
}

} // namespace scenario

TEST(RbDriverScenario, AMispredictionAtNinetyFiveLoadsThereAndTargetsTheTip)
{
    scenario::Predicting p;
    Scripted t;
    vnet_proto_msg begin = scenario::mispredict_at_95(t);
    EXPECT_EQ(begin.rb_epoch, 8u);
    EXPECT_EQ(begin.tick_a, 95u);
    EXPECT_EQ(begin.tick_b, 95u);
    EXPECT_EQ(begin.tick_c, 99u);
    EXPECT_EQ(begin.seat, 1);
    EXPECT_TRUE(t.game.logged("rbe: RESIM episode #1 initiator slot=1 mismatch=95 load=95 target=99 (rewind 5 frames, "
                              "replay 5) epoch=8\n"));
    EXPECT_EQ(t.sim(), 100u);
}

// A correction owed when the sim stands at the hold: its cooldown (sim ticks) lapses there in
// time, the hold is not settled while it is owed, and the driver does not promise quiet to a
// draining peer before it has repaired it.
TEST(RbDriverScenario, ACorrectionOwedAtTheHoldIsRepairedBeforeTheHoldSettlesAndQuiesceEnds)
{
    scenario::Predicting p;
    Scripted t;
    vnet_proto_msg begin = scenario::mispredict_at_95(t);
    vnet_rb_driver_set_hold(t.d, 100);
    t.sync(0, begin.rb_epoch, begin.tick_a, begin.tick_b, 0, 1); // the peer refuses: class 0, cooldown 130
    t.sync(5, 0, 0, 100, 0, 1);                                  // and starts draining
    t.poll();
    EXPECT_TRUE(t.game.logged("RB abort epoch=8 load=95 target=99 class=0 — peer NACK\n"));
    EXPECT_EQ(vnet_rb_driver_quiesce_state(t.d), 1);
    EXPECT_EQ(t.sim(), 100u);
    EXPECT_EQ(vnet_rb_driver_stall_tag(t.d), std::string("session_hold"));
    EXPECT_EQ(vnet_rb_driver_hold_settled(t.d), 0) << "tick 95 is owed";
    // 30 ticks at 60 a second: the cooldown lapses after 500 ms although the sim stands still.
    std::vector<vnet_proto_msg> begins;
    uint64_t aborted_at = t.link.host.now;
    while (begins.empty() && t.link.host.now - aborted_at < 2000) {
        t.poll(10);
        for (const vnet_proto_msg &m : t.link.raw.drain()) {
            if (m.type != VNET_MSG_RB_SYNC)
                continue;
            // Stop proposals (flag 1) may go out; the promise (flag 0) may not.
            EXPECT_FALSE(m.op == 5 && m.flags == 0) << "no promise of quiet while a correction is owed";
            if (m.op == 1)
                begins.push_back(m);
        }
        if (begins.empty()) {
            EXPECT_EQ(vnet_rb_driver_hold_settled(t.d), 0);
        }
    }
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_GE(t.link.host.now - aborted_at, 500u);
    EXPECT_LT(t.link.host.now - aborted_at, 520u);
    EXPECT_TRUE(t.game.logged("RB correction retried tick=95 slot=1 — the episode that should have applied it did "
                              "not commit\n"));
    EXPECT_FALSE(t.game.logged("RB drain: correction not opened"));
    const vnet_proto_msg &retry = begins[0];
    EXPECT_EQ(retry.rb_epoch, 16u);
    EXPECT_EQ(retry.tick_a, 95u);
    EXPECT_EQ(retry.tick_b, 95u);
    EXPECT_EQ(retry.tick_c, 99u);
    // The peer follows: its sealed rows and its digest after the replay.
    uint32_t after = scenario::peer_follows(t, 16);
    EXPECT_EQ(t.game.digest(), after);
    t.sync(3, 16, 95, 95, 99, 1); // the peer's COMMIT ends the tip hold
    t.poll();
    EXPECT_EQ(vnet_rb_driver_episode_active(t.d), 0);
    EXPECT_EQ(vnet_rb_driver_hold_settled(t.d), 1);
    // Now it promises, and the drain completes once the peer acknowledges.
    std::vector<vnet_proto_msg> markers;
    for (int i = 0; i < 5 && markers.empty(); ++i) {
        t.poll();
        for (const vnet_proto_msg &m : t.sent_sync(5))
            if (m.flags == 0)
                markers.push_back(m);
    }
    ASSERT_FALSE(markers.empty());
    EXPECT_EQ(markers[0].tick_a, 1u) << "the peer's marker is held";
    EXPECT_EQ(markers[0].tick_c, 100u) << "the common stop tick";
    t.sync(5, 0, 1, 100, 0, 1);
    for (int i = 0; i < 5 && vnet_rb_driver_quiesce_state(t.d) != 2; ++i)
        t.poll();
    EXPECT_EQ(vnet_rb_driver_quiesce_state(t.d), 2);
    EXPECT_TRUE(t.game.logged("corrections not opened while draining: 0; still owed: 0;"));
}

// Predicted rows whose real rows arrive equal are promoted without a word; the hold is not
// settled while any of them is still predicted.
TEST(RbDriverScenario, APredictedRowThatArrivesEqualIsPromotedSilentlyAndSettlesTheHold)
{
    scenario::Predicting p;
    Scripted t;
    t.play(40, 35, 0x11); // 36..39 run on rows predicted from 35's
    ASSERT_GE(vnet_rb_driver_invent_count(t.d), 4u);
    vnet_rb_driver_set_hold(t.d, 40);
    t.poll();
    EXPECT_EQ(vnet_rb_driver_stall_tag(t.d), std::string("session_hold"));
    EXPECT_EQ(vnet_rb_driver_hold_settled(t.d), 0);
    uint32_t promoted = vnet_rb_driver_promote_count(t.d);
    size_t lines = t.game.log.size();
    uint32_t state = t.game.digest();
    t.inputs(36, 39, 0x11);
    t.poll();
    EXPECT_EQ(vnet_rb_driver_promote_count(t.d), promoted + 4);
    EXPECT_EQ(t.game.log.size(), lines) << "promotion logs nothing";
    EXPECT_EQ(vnet_rb_driver_episode_count(t.d), 0u);
    EXPECT_EQ(t.game.digest(), state);
    EXPECT_EQ(vnet_rb_driver_hold_settled(t.d), 1);
}

// A misprediction found while an episode is open, outside its span and not tip holding, is
// booked in the ledger and reported, one line per finding.
TEST(RbDriverScenario, AMispredictionOutsideAnOpenEpisodesSpanIsUnapplied)
{
    scenario::Predicting p;
    Scripted t;
    t.play(60, 55); // 56..59 predicted as 0
    t.sync(1, epoch_of(1, 1), 52, 50, 57, 1);
    t.poll(); // followed; it waits in sealing for the peer's rows of 56 and 57
    ASSERT_TRUE(t.game.logged("rbe: RESIM episode #1 follower slot=1 mismatch=52 load=50 target=57 (rewind 10 "
                              "frames, replay 8) epoch=9\n"));
    t.inputs(58, 59, 0x3C);
    t.poll();
    t.poll();
    EXPECT_TRUE(t.game.logged("RB late wire UNAPPLIED stage=sealing tick=58 slot=1 sim=60 span=50..57 pub=0000 "
                              "wire=003c (n=1)\n"));
    EXPECT_TRUE(t.game.logged("RB late wire UNAPPLIED stage=sealing tick=59 slot=1 sim=60 span=50..57 pub=0000 "
                              "wire=003c (n=2)\n"));
    EXPECT_TRUE(rb_owed(t.d, 58));
    EXPECT_TRUE(rb_owed(t.d, 59));
    char state[256];
    vnet_rb_driver_debug_state(t.d, state, (int)sizeof state);
    EXPECT_EQ(std::string(state).rfind("stage=sealing epoch=9 span=50..57 sim=60", 0), 0u) << state;
}

// Owed corrections that can no longer be replayed: more than 64 rows back, out of the
// snapshots' reach, or aged out of the 128-tick history at sim 130.
TEST(RbDriverScenario, CorrectionsThatCanNoLongerBeReplayedAreReportedLost)
{
    const std::string tail = " This peer ran that tick on input its owner never sent; unless the guest ignored that "
                             "input, the peers now differ.\n";
    struct Case {
        const char *what;
        uint32_t ring, sim, owed;
        bool cooling; // keeps the retry away until the entry ages out
        std::string line;
    } cases[] = {
        {"70 ticks back, a snapshot in reach", 200, 80, 10, false,
         "RB correction LOST tick=10 slot=1 — replaying it now would re-run 10..79, more than the 64-row seal mask "
         "carries." +
             tail},
        {"no snapshot reaches it", 64, 80, 10, false,
         "RB correction LOST tick=10 slot=1 — no snapshot reaches it any more (ring oldest=16)." + tail},
        {"aged out at sim 130", 64, 129, 1, true,
         "RB correction LOST tick=1 slot=1 — it aged out of the input history before any episode could replay it." +
             tail},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        scenario::Predicting p;
        Scripted t(0, 2, true, c.ring);
        t.play(c.sim, c.sim + 4);
        t.d->ledger[c.owed % RB_LEDGER] = rb_ledger_entry{c.owed, 1};
        if (c.cooling)
            rb_set_cooldown(t.d, 1000);
        t.play(c.sim + 1, c.sim + 4);
        EXPECT_EQ(count_lines(t.game, c.line), 1) << scenario::line_with(t.game, "RB correction LOST");
        EXPECT_FALSE(rb_owed(t.d, c.owed));
        EXPECT_EQ(vnet_rb_driver_episode_count(t.d), 0u);
    }
}

// Rows predicted 30 ticks deep with a ring of 20 snapshots: the driver stops where one more
// tick would take the snapshot of the first predicted row out of the ring (a correction there
// could no longer be replayed), and goes on once the real rows arrive.
TEST(RbDriverScenario, APredictedRowHoldsTheTickBeforeItsSnapshotLeavesTheRing)
{
    scenario::Predicting p("30");
    Scripted t(0, 2, false, 20);
    t.bind.cfg.snapshot_depth = 20;
    t.start();
    t.play(40, 50);
    for (int i = 0; i < 400; ++i) {
        t.feed(50);
        t.poll();
    }
    EXPECT_EQ(t.sim(), 69u) << "ticks 51..68 and the margin fill the ring; 69 would push 51 out";
    ASSERT_NE(vnet_rb_driver_stall_tag(t.d), nullptr);
    EXPECT_STREQ(vnet_rb_driver_stall_tag(t.d), "repair_reach");
    EXPECT_EQ(count_lines(t.game, "RB reach hold sim=69 — a predicted row at tick 51 may still need a repair, and one "
                                  "more tick would put it out of the 20 ticks the snapshots and sealed rows reach; "
                                  "waiting (1 so far)\n"),
              1);
    t.inputs(51, 68);
    t.play(120, 124);
    EXPECT_FALSE(t.game.logged("RB correction LOST"));
}

// On a link that queues (acks twelve ticks late), a frame commit the peer has not sent yet is
// asked for only once it is overdue (older than its way here and a few ticks), not from the
// tick after it ran; while the tick stands (a hold) a missing one is asked for once it has stood
// 50 ms.
TEST(RbDriverScenario, AMissingFrameCommitIsAskedForOnceItIsOverdue)
{
    scenario::Predicting p;
    Scripted t;
    t.play(60, 64);
    t.ack_lag = 30;
    t.play(100, 104);
    ASSERT_GT(vnet_session_input_pace_ticks(t.link.s), 1);
    t.sent_sync(6);
    std::vector<std::pair<uint32_t, uint32_t>> asked; // (tick asked, sim then)
    for (int i = 0; i < 40; ++i) {
        t.inputs(t.sim(), t.sim() + 4);
        t.poll();
        for (const vnet_proto_msg &m : t.sent_sync(6))
            asked.push_back({m.tick_a, t.sim()});
    }
    ASSERT_FALSE(asked.empty());
    for (const auto &a : asked)
        EXPECT_GT(a.second, a.first + 5) << "tick " << a.first << " asked for at sim " << a.second;
    // Held one tick on: every commit but the last tick's is in, and the tick stands; the last
    // one is asked for all the same.
    uint32_t last = t.sim();
    vnet_rb_driver_set_hold(t.d, last + 1);
    t.feed(last + 4);
    t.sent_sync(6);
    bool held_ask = false;
    for (int i = 0; i < 40 && !held_ask; ++i) {
        t.inputs(t.sim(), t.sim() + 4);
        t.poll();
        for (const vnet_proto_msg &m : t.sent_sync(6))
            held_ask = held_ask || m.tick_a == last;
    }
    EXPECT_EQ(t.sim(), last + 1);
    EXPECT_TRUE(held_ask);
}

// On a link that does not queue either, a frame commit still on its way (the peer commits two
// ticks after it ran) is not asked for: only one older than its way here and a few ticks is.
TEST(RbDriverScenario, AFrameCommitStillOnItsWayIsNotAskedFor)
{
    scenario::Predicting p;
    Scripted t;
    t.play(60, 64);
    ASSERT_EQ(vnet_session_input_pace_ticks(t.link.s), 1);
    t.sent_sync(6);
    std::vector<std::pair<uint32_t, uint32_t>> asked; // (tick asked, sim then)
    for (int i = 0; i < 200 && vnet_tick_before(t.sim(), 160); ++i) {
        uint32_t from = t.sim();
        t.inputs(from, from + 4);
        uint32_t dg = 0;
        while (vnet_tick_before(t.committed[1] + 2, from) && vnet_rb_driver_local_digest(t.d, 1, t.committed[1], &dg))
            t.commit(t.committed[1]++, dg);
        t.poll();
        for (const vnet_proto_msg &m : t.sent_sync(6))
            asked.push_back({m.tick_a, t.sim()});
    }
    ASSERT_GE(t.sim(), 160u);
    for (const auto &a : asked)
        EXPECT_GT(a.second, a.first + 3) << "tick " << a.first << " asked for at sim " << a.second;
}

// On a thin link (the acks of our newest rows come back thirty ticks late instead of at once,
// every one of them for seconds: a queue, not jitter), frame commits go for every fourth tick only, in tick
// order, and the peer's confirmation of them still runs through the ticks between.
TEST(RbDriverScenario, OnAThinLinkFrameCommitsGoForEveryFourthTick)
{
    scenario::Predicting p;
    Scripted t;
    t.play(60, 64);
    t.link.raw.drain();
    EXPECT_EQ(vnet_session_link_thin(t.link.s), 0);
    t.ack_lag = 30;
    t.play(100, 104);
    EXPECT_EQ(vnet_session_link_thin(t.link.s), 0) << "a few round trips are no queue yet";
    t.play(200, 204);
    ASSERT_EQ(vnet_session_link_thin(t.link.s), 1);
    t.link.raw.drain();
    std::vector<uint32_t> ticks;
    for (int i = 0; i < 60; ++i) {
        t.feed(t.sim() + 4);
        t.poll();
        for (const vnet_proto_msg &m : t.link.raw.drain())
            if (m.type == VNET_MSG_RB_FRAME_COMMIT)
                ticks.push_back(m.tick);
    }
    ASSERT_GE(ticks.size(), 12u);
    for (size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_EQ(ticks[i] % 4, 0u) << ticks[i];
        if (i) {
            EXPECT_EQ(ticks[i], ticks[i - 1] + 4);
        }
    }
    EXPECT_GE(vnet_rb_driver_seat_confirmed_through(t.d, 1), ticks.back() - 4);
}

// A peer on a thin link commits every fourth tick only: once its commits show it (14 of its
// last 16 on the stride), this side's confirmation of it passes over the ticks between. A peer
// that commits every tick and loses one in five is not taken for one: the confirmation stands
// at the first lost tick (it is asked for again).
TEST(RbDriverScenario, APeerThatCommitsEveryFourthTickIsConfirmedThroughTheTicksBetween)
{
    struct Case {
        const char *name;
        bool sparse;
    } cases[] = {{"every fourth tick", true}, {"every tick, one in five lost", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        scenario::Predicting p;
        Scripted t;
        for (int i = 0; i < 400 && vnet_tick_before(t.sim(), 200); ++i) {
            uint32_t from = t.sim();
            t.inputs(from, from + 8);
            uint32_t dg = 0;
            while (vnet_tick_before(t.committed[1], from) && vnet_rb_driver_local_digest(t.d, 1, t.committed[1], &dg)) {
                uint32_t k = t.committed[1]++;
                if (c.sparse ? k % 4 == 0 : k < 100 || k % 5 != 0)
                    t.commit(k, dg);
            }
            t.poll();
            t.link.raw.drain();
        }
        ASSERT_GE(t.sim(), 200u);
        uint32_t through = vnet_rb_driver_seat_confirmed_through(t.d, 1);
        if (c.sparse) {
            EXPECT_GE(through, 180u);
            EXPECT_TRUE(t.game.logged("RB seat 1 commits every 4 ticks (a thin link)"));
        } else {
            EXPECT_EQ(through, 99u);
            EXPECT_FALSE(t.game.logged("commits every 4 ticks"));
        }
    }
}

// A peer that holds our rows 40 ticks late could still open an episode that far back: the
// driver does not run past what its 40 snapshots reach until the peer's acks catch up.
TEST(RbDriverScenario, APeerThatLacksOurRowsHoldsTheTickWithinTheRing)
{
    scenario::Predicting p;
    Scripted t(0, 2, false, 40);
    t.bind.cfg.snapshot_depth = 40;
    t.start();
    t.ack_lag = 40;
    for (int i = 0; i < 400; ++i) {
        t.feed(t.sim() + 4);
        t.poll();
    }
    EXPECT_LT(t.sim(), 45u);
    ASSERT_NE(vnet_rb_driver_stall_tag(t.d), nullptr);
    EXPECT_STREQ(vnet_rb_driver_stall_tag(t.d), "repair_reach");
    EXPECT_TRUE(t.game.logged("our row the peer lacks at tick"));
    t.ack_lag = 0;
    t.play(100, 104);
}

// An initiator whose mismatch lies before every snapshot is refused; under a fork cap the
// load is taken below the cap, and the span check then refuses it.
TEST(RbDriverScenario, AnEpisodeBeyondTheSnapshotsOrTheForkCapIsRefused)
{
    struct Case {
        const char *what;
        uint32_t ring; // snapshots kept: the oldest after the tip is reserved
        uint32_t fork_cap;
        uint32_t oldest;
        const char *line; // %u: the confirmed-through tick
    } cases[] = {
        {"snapshots only from 210", 71, 0, 210,
         "RB episode refused at mismatch=200 — no snapshot in reach (ring oldest=210, confirmed through=%u, "
         "fork_cap=0)\n"},
        {"fork cap 150, snapshots from 100", 181, 150, 100,
         "RB episode refused — span 149..279 exceeds the 64-row seal mask (fork_cap=150)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        scenario::Predicting p;
        Scripted t(0, 2, true, c.ring);
        t.play(280, 285);
        t.d->fork_cap = c.fork_cap;
        t.sent_sync(1);
        EXPECT_EQ(rb_begin_episode(t.d, 200, 1, 1, 0, 0, 0, 0), 0);
        EXPECT_EQ(rbe_snap_ring_oldest_tick(t.game.ring), c.oldest);
        char line[256];
        snprintf(line, sizeof line, c.line, vnet_rb_driver_confirmed_through(t.d));
        EXPECT_TRUE(t.game.logged(line)) << line;
        EXPECT_TRUE(t.sent_sync(1).empty());
        EXPECT_EQ(vnet_rb_driver_episode_active(t.d), 0);
    }
}

// A fork cap at 300 (what a baseline fork at load 300 leaves) keeps the next load below 300
// until the ring's oldest snapshot passes it.
TEST(RbDriverScenario, AForkCapAtThreeHundredHoldsUntilTheRingPassesIt)
{
    scenario::Predicting p;
    Scripted t;
    t.play(310, 315);
    t.d->fork_cap = 300;
    t.sent_sync(1);
    ASSERT_EQ(rb_begin_episode(t.d, 305, 1, 1, 0, 0, 0, 0), 1);
    std::vector<vnet_proto_msg> begins = t.sent_sync(1);
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins[0].tick_a, 305u);
    EXPECT_EQ(begins[0].tick_b, 299u);
    EXPECT_EQ(begins[0].tick_c, 309u);
    t.sync(2, begins[0].rb_epoch, 1, 310, 0, 1); // the peer aborts it
    t.poll();
    EXPECT_TRUE(t.game.logged("RB episode dropped by peer epoch=8 load=299 target=309 class=1 (peer aborted)\n"));
    t.play(370, 375);
    uint32_t oldest = rbe_snap_ring_oldest_tick(t.game.ring);
    ASSERT_GT(oldest, 300u);
    uint32_t load = 0;
    EXPECT_EQ(rb_snap_floor(t.d, 365, &load), 1);
    EXPECT_EQ(load, 365u);
    EXPECT_TRUE(t.game.logged("RB fork cap 300 aged out (oldest snap " + std::to_string(oldest) + ") — lifted\n"));
    EXPECT_EQ(t.d->fork_cap, 0u);
}

// A follower whose sim tick is the load tick takes its live state as the load snapshot.
TEST(RbDriverScenario, AFollowerAtItsOwnTipTakesItsLiveStateOnce)
{
    scenario::Predicting p;
    Scripted t;
    t.play(40, 45);
    ASSERT_FALSE(rbe_snap_ring_has(t.game.ring, 40));
    uint32_t live = t.game.digest();
    t.sync(1, epoch_of(1, 1), 40, 40, 40, 1);
    t.poll();
    t.sync(1, epoch_of(1, 1), 40, 40, 40, 1); // the initiator repeats its BEGIN
    t.poll();
    EXPECT_EQ(count_lines(t.game, "RB follow at our live tip epoch=9 load=40 -- the load snapshot is the live state; "
                                  "taken now\n"),
              1);
    uint32_t snap[4] = {};
    ASSERT_TRUE(t.snapshot_digests(40, snap));
    EXPECT_EQ(snap[0], live);
    EXPECT_EQ(vnet_rb_driver_episode_active(t.d), 1);
    EXPECT_TRUE(t.sent_sync(0).empty()) << "no NACK";
}

// The follower refuses (NACK): the initiator aborts with class 0, its cooldown runs 30 ticks,
// and the owed correction is retried when the sim tick reaches it.
TEST(RbDriverScenario, APeerNackAbortsAndTheCorrectionIsRetriedThirtyTicksLater)
{
    scenario::Predicting p;
    Scripted t;
    vnet_proto_msg begin = scenario::mispredict_at_95(t);
    t.sync(0, begin.rb_epoch, 95, 95, 0, 1);
    t.feed(104, 0x3C);
    t.poll();
    EXPECT_TRUE(t.game.logged("RB abort epoch=8 load=95 target=99 class=0 — peer NACK\n"));
    EXPECT_TRUE(t.game.logged("RB correction deferred tick=96 slot=1 — cooldown until 130, re-opened after it\n"));
    std::vector<vnet_proto_msg> retry;
    for (int i = 0; i < 300 && retry.empty(); ++i) {
        t.feed(t.sim() + 4, 0x3C);
        t.poll();
        retry = t.sent_sync(1);
    }
    ASSERT_EQ(retry.size(), 1u);
    EXPECT_EQ(t.sim(), 130u);
    EXPECT_TRUE(t.game.logged("RB correction retried tick=95 slot=1 — the episode that should have applied it did "
                              "not commit\n"));
    EXPECT_EQ(retry[0].rb_epoch, 16u);
    EXPECT_EQ(retry[0].tick_a, 95u);
    EXPECT_EQ(retry[0].tick_b, 95u);
    EXPECT_EQ(retry[0].tick_c, 129u);
}

// Four tip extensions from the peer are followed; the fifth is refused and aborts (class 0).
TEST(RbDriverScenario, TheFifthTipExtensionIsRefused)
{
    scenario::Predicting p;
    Scripted t;
    t.play(40, 45);
    const uint32_t e = epoch_of(1, 1);
    t.sync(1, e, 30, 30, 35, 1);
    t.seal_rows(e, 30, 35, 0);
    t.poll();
    char state[256];
    vnet_rb_driver_debug_state(t.d, state, (int)sizeof state);
    ASSERT_EQ(std::string(state).rfind("stage=verifying epoch=9 span=30..35", 0), 0u) << state;
    for (uint32_t k = 1; k <= 4; ++k) {
        uint32_t target = 35 + k;
        t.sync(1, e, target, 30, target, 1, 2);
        t.seal_rows(e, 30, target, 0);
        t.poll();
        char line[128];
        snprintf(line, sizeof line, "RB tip-extend epoch=9 %u→%u tick=%u slot=1 (#%u, from peer)\n", target - 1, target,
                 target, k);
        EXPECT_TRUE(t.game.logged(line)) << line;
        vnet_rb_driver_debug_state(t.d, state, (int)sizeof state);
        EXPECT_EQ(std::string(state).rfind("stage=verifying epoch=9 span=30.." + std::to_string(target), 0), 0u)
            << state;
    }
    t.sent_sync(2);
    t.sync(1, e, 40, 30, 40, 1, 2);
    t.poll();
    EXPECT_TRUE(t.game.logged("RB tip-extend refused epoch=9 tick=40 — 4 already spent on this episode; let it "
                              "commit so a fresh one covers it\n"));
    EXPECT_TRUE(t.game.logged("RB abort epoch=9 load=30 target=39 class=0 — cannot follow peer tip-extend\n"));
    std::vector<vnet_proto_msg> aborts = t.sent_sync(2);
    ASSERT_EQ(aborts.size(), 1u);
    EXPECT_EQ(aborts[0].tick_a, 0u);
    EXPECT_EQ(vnet_rb_driver_episode_active(t.d), 0);
}

// A peer extends an episode this follower has already committed and closed (the peer's COMMIT
// arrived first): the extension is followed as a span of its own from the same load tick, with
// no NACK and no round trip lost. An extension of an episode not committed here, or from another
// load tick, is still declined with a NACK.
TEST(RbDriverScenario, AnExtensionOfAnEpisodeWeCommittedIsFollowedAsANewSpan)
{
    const struct {
        const char *name;
        bool commit;          // the first span commits here (else the peer aborts it)
        uint32_t extend_load; // the load tick the extension names
        bool followed;
    } cases[] = {
        {"committed", true, 30, true},
        {"aborted", false, 30, false},
        {"other load", true, 31, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scenario::Predicting p;
        Scripted t;
        t.play(40, 45);
        vnet_rb_driver_set_hold(t.d, 40);
        const uint32_t e = epoch_of(1, 1);
        t.sync(1, e, 30, 30, 35, 1);
        t.seal_rows(e, 30, 35, 0);
        for (int i = 0; i < 5 && !t.game.logged("RB enter verify") && !t.game.logged("stage=verifying"); ++i)
            t.poll();
        if (c.commit) {
            t.post(e, 35, t.replayed_digest(30, 35, 0));
            for (int i = 0; i < 5 && !t.game.logged("RB committed epoch=9"); ++i)
                t.poll();
            ASSERT_TRUE(t.game.logged("RB committed epoch=9 span=30..35"));
            t.sync(3, e, 30, 30, 35, 1); // the peer's COMMIT closes it here
        } else {
            t.sync(2, e, 0, 40, 0, 1); // the peer aborts it
        }
        t.poll();
        ASSERT_EQ(vnet_rb_driver_episode_active(t.d), 0);
        t.link.raw.drain();
        t.sync(1, e, 38, c.extend_load, 38, 1, 2);
        t.seal_rows(e, c.extend_load, 38, 0);
        t.poll();
        int nacks = 0;
        for (const vnet_proto_msg &m : t.link.raw.drain())
            nacks += m.type == VNET_MSG_RB_SYNC && m.op == 0 && m.rb_epoch == e;
        if (!c.followed) {
            EXPECT_EQ(nacks, 1);
            EXPECT_TRUE(t.game.logged("RB tip-extend declined epoch=9 target=38 — we are idle"));
            EXPECT_EQ(vnet_rb_driver_episode_active(t.d), 0);
            continue;
        }
        EXPECT_EQ(nacks, 0);
        EXPECT_TRUE(t.game.logged("RB tip-extend epoch=9 35→38 followed as a new span 30..38 — we had committed it "
                                  "already\n"));
        EXPECT_FALSE(t.game.logged("RB tip-extend declined"));
        t.post(e, 38, t.replayed_digest(30, 38, 0));
        for (int i = 0; i < 5 && !t.game.logged("RB committed epoch=9 span=30..38"); ++i)
            t.poll();
        EXPECT_TRUE(t.game.logged("RB committed epoch=9 span=30..38 — tip-hold"));
    }
}

// A baseline that differs after the load aborts the episode and puts the live tip back; the
// fork names the first differing partition.
TEST(RbDriverScenario, AnAbortAfterTheLoadRestoresTheTip)
{
    scenario::Predicting p;
    Scripted t(0, 2, false);
    t.bind.cfg.part_names[0] = "cpu";
    t.bind.cfg.part_names[1] = "ppu";
    t.bind.cfg.part_names[2] = "apu";
    t.start();
    t.play(40, 45);
    vnet_rb_driver_set_hold(t.d, 40); // no live tick runs after the abort
    uint32_t live = t.game.digest();
    uint32_t ours[4] = {};
    ASSERT_TRUE(t.snapshot_digests(30, ours));
    uint32_t theirs[4] = {ours[0] ^ 1u, ours[1], ours[2] ^ 1u, ours[3]};
    const uint32_t e = epoch_of(1, 1);
    t.sync(1, e, 30, 30, 35, 1);
    t.seal_rows(e, 30, 35, 0);
    t.baseline(e, 30, theirs);
    t.poll();
    char line[128];
    snprintf(line, sizeof line, "RB BASELINE FORK tick=30 partition=ppu local=%08x peer=%08x\n", ours[0], theirs[0]);
    EXPECT_TRUE(t.game.logged(line)) << line;
    EXPECT_TRUE(t.game.logged("RB fork cap — next load must be < 30\n"));
    EXPECT_TRUE(t.game.logged("RB abort epoch=9 load=30 target=35 class=1 — baseline digest fork\n"));
    EXPECT_TRUE(t.game.logged("RB tip restored after the episode ended mid-replay (tick 40) — the baseline load is "
                              "undone\n"));
    EXPECT_EQ(t.game.digest(), live);
    EXPECT_EQ(t.sim(), 40u);
    EXPECT_EQ(vnet_rb_driver_in_resim(t.d), 0);
    uint32_t tick = 0;
    const char *part = nullptr;
    ASSERT_EQ(vnet_rb_driver_last_fork(t.d, &tick, &part), 1);
    EXPECT_EQ(tick, 30u);
    EXPECT_STREQ(part, "ppu");
    uint32_t local = 0, peer = 0;
    ASSERT_EQ(vnet_rb_driver_fork_digests(t.d, &local, &peer), 1);
    EXPECT_EQ(local, ours[0]);
    EXPECT_EQ(peer, theirs[0]);
}

// Three seats: a follower of seat 2's episode switches to seat 1's when its BEGIN arrives.
TEST(RbDriverScenario, TheLowerSeatsBeginWinsAmongThreeSeats)
{
    scenario::Predicting p;
    Scripted t(0, 3);
    t.play(40, 37); // 38 and 39 predicted: an episode over them waits for the peers' rows
    t.sync(1, epoch_of(2, 1), 30, 30, 39, 1, 0, 2);
    t.poll();
    EXPECT_TRUE(t.game.logged("rbe: RESIM episode #1 follower slot=1 mismatch=30 load=30 target=39 (rewind 10 "
                              "frames, replay 10) epoch=10\n"));
    t.sync(1, epoch_of(1, 1), 32, 32, 39, 2, 0, 1);
    t.poll();
    EXPECT_TRUE(t.game.logged("RB follow switched epoch=10 → epoch=9 — the lower seat's episode wins, and seat 2 "
                              "will yield to it too\n"));
    EXPECT_TRUE(t.game.logged("rbe: RESIM episode #2 follower slot=2 mismatch=32 load=32 target=39 (rewind 8 "
                              "frames, replay 8) epoch=9\n"));
    char state[256];
    vnet_rb_driver_debug_state(t.d, state, (int)sizeof state);
    EXPECT_EQ(std::string(state).rfind("stage=sealing epoch=9 span=32..39", 0), 0u) << state;
    std::vector<vnet_proto_msg> sent = t.link.raw.drain();
    for (const vnet_proto_msg &m : sent)
        if (m.type == VNET_MSG_RB_SYNC) {
            EXPECT_NE(m.op, 0) << "no NACK";
            EXPECT_NE(m.op, 2) << "no ABORT";
        }
}

// The agreement waits end after more than 4000 ms: nothing at 4000, the refusal at 4001.
TEST(RbDriverScenario, AgreementWaitsEndAfterExactlyFourThousandMilliseconds)
{
    const std::string cannot = ". The match cannot start: the host decides which mods run, and a peer that cannot "
                               "match them is running a different game.\n";
    struct Case {
        const char *what;
        uint32_t local;
        bool identity, modset;
        const char *refusal;
        std::string line;
    } cases[] = {
        {"identity never arrives", 0, true, false, "startup_identity_missing",
         "RB match refused (startup_identity_missing) at sim=0 — no further tick is admitted; asking the host to "
         "return to the lobby\n"},
        {"the host's set is never confirmed", 0, false, true, "mod_set_not_agreed",
         "MOD SET NOT AGREED — the peer never confirmed it (seats 0 of 2 answered; an older build cannot answer)" +
             cannot},
        {"the guest never gets a set", 1, false, true, "mod_set_not_agreed",
         "MOD SET NOT AGREED — the host never published one (an older build does not send it)" + cannot},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scripted t(c.local, 2, false);
        if (c.identity)
            vnet_rb_driver_set_identity(t.d, 0xB001, 0xC001);
        if (c.modset)
            vnet_rb_driver_set_modset(t.d, "set A", nullptr, nullptr);
        t.start();
        t.poll(); // the wait starts here
        uint64_t t0 = t.link.host.now;
        while (t.link.host.now - t0 < 4000) {
            t.poll((uint32_t)std::min<uint64_t>(250, 4000 - (t.link.host.now - t0)));
            EXPECT_EQ(vnet_rb_driver_refusal(t.d), nullptr) << t.link.host.now - t0 << " ms";
        }
        t.poll(1);
        EXPECT_STREQ(vnet_rb_driver_refusal(t.d), c.refusal);
        EXPECT_TRUE(t.game.logged(c.line)) << c.line;
        EXPECT_EQ(vnet_rb_driver_stall_tag(t.d), std::string("refused"));
        EXPECT_EQ(t.sim(), 0u);
    }
}

// A BEGIN whose load tick is ahead waits; the initiator's rows, baseline and POST that arrive
// meanwhile are held and used when the follow resumes, and the episode commits on them.
TEST(RbDriverScenario, ADeferredFollowUsesWhatArrivedEarly)
{
    scenario::Predicting p;
    Scripted t;
    t.play(40, 60);
    const uint32_t e = epoch_of(1, 1);
    t.sync(1, e, 50, 50, 50, 1);
    t.poll();
    EXPECT_TRUE(t.game.logged("RB follow deferred epoch=9 span=50..50 — our sim=40 has not reached the load tick; "
                              "following when it does\n"));
    t.play(50, 60);
    // The sim tick has reached the load tick; the follow resumes at the next poll. The
    // initiator's messages arrive first.
    uint32_t base[4] = {};
    vnet_rb_host h = t.game.host();
    h.digest_parts(&t.game, base);
    ToyGame shadow;
    memcpy(shadow.state, t.game.state, sizeof shadow.state);
    shadow.pending[0].buttons = t.local_buttons(50);
    shadow.pending[1].buttons = 0;
    shadow.pending_tick = 50;
    shadow.run();
    vnet_rb_driver_set_hold(t.d, 51); // the state after the episode is kept for the check
    t.d->fork_cap = 45;               // left by an earlier fork; this episode's commit lifts it
    t.seal_rows(e, 50, 50, 0);
    t.baseline(e, 50, base);
    t.post(e, 50, shadow.digest());
    t.poll();
    for (const char *line :
         {"RB BASELINE epoch=9 arrived before its BEGIN — held for it\n",
          "RB POST epoch=9 arrived before its BEGIN — held for it\n", "RB POST epoch=9 taken from the early buffer\n",
          "RB BASELINE epoch=9 taken from the early buffer\n",
          "RB SEAL_ROWS epoch=9: 1 chunk(s) taken from the early buffer\n"})
        EXPECT_TRUE(t.game.logged(line)) << line;
    EXPECT_TRUE(t.game.logged("RB follow resumed epoch=9 after "));
    EXPECT_TRUE(t.game.logged(" ms — our sim=50 reached load=50\n"));
    for (int i = 0; i < 5 && !t.game.logged("RB committed epoch=9"); ++i)
        t.poll();
    EXPECT_TRUE(t.game.logged("RB committed epoch=9 span=50..50 — tip-hold for 12 ticks\n"));
    EXPECT_TRUE(t.game.logged("RB fork cap lifted (episode 9 committed through 50)\n"));
    EXPECT_EQ(t.d->fork_cap, 0u);
    EXPECT_FALSE(t.game.logged("FORK"));
    EXPECT_EQ(t.game.digest(), shadow.digest());
}

// Draining when the single peer has said BYE: with its marker already held the drain completes
// at once; without it the quiesce times out after 10 s.
TEST(RbDriverScenario, QuiesceWithAPeerThatSaidBye)
{
    struct Case {
        const char *what;
        bool marker; // the peer's marker arrived before its BYE
        int state;
    } cases[] = {
        {"marker held", true, 2},
        {"no marker", false, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scripted t;
        t.play(20, 25);
        if (c.marker)
            t.sync(5, 0, 0, 20, 0, 1);
        else
            vnet_rb_driver_request_quiesce(t.d);
        t.poll();
        ASSERT_EQ(vnet_rb_driver_quiesce_state(t.d), 1);
        uint64_t t0 = t.link.host.now;
        uint8_t buf[64];
        t.link.raw.send(enc(vnet_proto_encode_bye(buf, sizeof buf, kMagic, kSid, 1), buf));
        for (int i = 0; i < 1000 && vnet_rb_driver_quiesce_state(t.d) == 1; ++i)
            t.poll();
        EXPECT_EQ(vnet_rb_driver_quiesce_state(t.d), c.state);
        uint64_t took = t.link.host.now - t0;
        if (c.marker) {
            EXPECT_EQ(took, 16u) << "the next poll";
            EXPECT_TRUE(t.game.logged(
                "RB quiesced at sim=20 after 16 ms (requested at sim=20: the peer is draining) — no episode open "
                "here and every peer has promised to open none. Opened here: 0 as initiator, 0 as follower; "
                "corrections not opened while draining: 0; still owed: 0; peers acknowledged 0 of 2; follows that "
                "waited for their load tick: 0, that took it at our tip: 0; POSTs re-sent: 0, BEGINs re-sent: 0\n"))
                << scenario::line_with(t.game, "RB quiesced");
        } else {
            EXPECT_GT(took, 10000u - 16u);
            EXPECT_LE(took, 10016u);
            EXPECT_TRUE(t.game.logged("RB quiesce TIMED OUT after "));
            EXPECT_TRUE(t.game.logged("peer markers held 0 of 2, acknowledged 0."));
        }
    }
}

// A committed episode whose POST the peer lost: the peer, still verifying, sends its POST again
// after our tip hold ran out, and is answered with our POST and COMMIT instead of being left to
// its watchdog. An aborted episode's late POST gets the ABORT again.
TEST(RbDriverScenario, APostForAClosedEpisodeIsAnsweredFromItsRecord)
{
    scenario::Predicting p;
    Scripted t;
    uint32_t after = scenario::commit_at_95(t);
    ASSERT_FALSE(HasFailure());
    // The peer never commits (it lacks our POST); the tip hold runs out.
    for (int i = 0; i < 300 && vnet_rb_driver_episode_active(t.d); ++i) {
        t.feed(t.sim() + 4, 0x3C);
        t.poll();
    }
    ASSERT_EQ(vnet_rb_driver_episode_active(t.d), 0);
    t.link.raw.drain();
    t.post(8, 99, after);
    t.poll();
    std::vector<vnet_proto_msg> sent = t.link.raw.drain();
    int posts = 0, commits = 0;
    for (const vnet_proto_msg &m : sent) {
        if (m.type == VNET_MSG_RB_POST && m.rb_epoch == 8 && m.target_tick == 99 && m.digest == after)
            ++posts;
        if (m.type == VNET_MSG_RB_SYNC && m.op == 3 && m.rb_epoch == 8 && m.tick_c == 99)
            ++commits;
    }
    EXPECT_EQ(posts, 1) << "our POST goes again";
    EXPECT_EQ(commits, 1) << "and our COMMIT";
    // A repeat within the resend gap is not answered twice.
    t.post(8, 99, after);
    t.poll(1);
    int again = 0;
    for (const vnet_proto_msg &m : t.link.raw.drain())
        again += m.type == VNET_MSG_RB_POST;
    EXPECT_EQ(again, 0);
    EXPECT_TRUE(t.game.logged("RB POST epoch=8 answered after we closed it — committed through 99"));
}

// A committed episode whose peer's COMMIT does not come (our POST was lost, and the peer waits
// for it with its game standing): after the tip hold our POST and COMMIT go again by
// themselves, once per resend gap, until the peer's COMMIT arrives, or for at most the episode
// watchdog's time after the close.
TEST(RbDriverScenario, ACommittedPostGoesAgainUntilThePeersCommitArrives)
{
    for (bool peer_commits : {true, false}) {
        SCOPED_TRACE(peer_commits ? "the peer commits" : "the peer stays silent");
        scenario::Predicting p;
        Scripted t;
        uint32_t after = scenario::commit_at_95(t);
        ASSERT_FALSE(HasFailure());
        for (int i = 0; i < 300 && vnet_rb_driver_episode_active(t.d); ++i) {
            t.feed(t.sim() + 4, 0x3C);
            t.poll();
        }
        ASSERT_EQ(vnet_rb_driver_episode_active(t.d), 0);
        t.link.raw.drain();
        // Over the next ms of the clock: the POSTs and COMMITs of the closed episode we sent.
        auto run = [&](int ms, int *posts, int *commits) {
            *posts = *commits = 0;
            for (int waited = 0; waited < ms; waited += 25) {
                t.feed(t.sim() + 4, 0x3C);
                t.poll(25);
                for (const vnet_proto_msg &m : t.link.raw.drain()) {
                    *posts += m.type == VNET_MSG_RB_POST && m.rb_epoch == 8 && m.target_tick == 99 && m.digest == after;
                    *commits += m.type == VNET_MSG_RB_SYNC && m.op == 3 && m.rb_epoch == 8 && m.tick_c == 99;
                }
            }
        };
        // Half a second with the peer silent: the POST goes again by itself, with our COMMIT.
        int posts = 0, commits = 0;
        run(500, &posts, &commits);
        EXPECT_GE(posts, 3);
        EXPECT_LE(posts, 10);
        EXPECT_EQ(commits, posts);
        if (peer_commits) {
            t.sync(3, 8, 95, 95, 99, 1);
            run(50, &posts, &commits);
        } else {
            run(2000, &posts, &commits); // past the watchdog's time since the close
        }
        // From then on nothing more goes.
        run(500, &posts, &commits);
        EXPECT_EQ(posts, 0);
        EXPECT_EQ(commits, 0);
    }
}

TEST(RbDriverScenario, APostForAnAbortedEpisodeGetsTheAbortAgain)
{
    scenario::Predicting p;
    Scripted t;
    vnet_proto_msg begin = scenario::mispredict_at_95(t);
    ASSERT_EQ(begin.rb_epoch, 8u);
    t.sync(0, begin.rb_epoch, 95, 95, 0, 1); // the peer refuses: we abort (class 0)
    t.poll();
    ASSERT_TRUE(t.game.logged("RB abort epoch=8 load=95 target=99 class=0 — peer NACK\n"));
    t.poll(100);
    t.link.raw.drain();
    t.post(8, 99, 0x1234);
    t.poll();
    std::vector<vnet_proto_msg> aborts = t.sent_sync(2);
    ASSERT_EQ(aborts.size(), 1u);
    EXPECT_EQ(aborts[0].rb_epoch, 8u);
    EXPECT_EQ(aborts[0].tick_a, 0u) << "class 0";
}

// A prediction derived from the delay follows it when the delay changes; a prediction that the
// environment set stays for the match, and the log says so.
TEST(RbDriverScenario, ThePredictionFollowsTheDelayUnlessItWasSet)
{
    for (bool fixed : {false, true}) {
        SCOPED_TRACE(fixed ? "set by the environment" : "derived");
        EnvGuard env;
        env.set("NES_RB_LOCKSTEP", nullptr);
        env.set("VNET_RB_LOCKSTEP", nullptr);
        env.set("NES_RB_PREDICTION", fixed ? "12" : nullptr);
        env.set("VNET_RB_PREDICTION", nullptr);
        Scripted t(1); // a guest: the host's delay change reaches it
        t.play(20, 30);
        uint8_t buf[64];
        t.link.raw.send(enc(vnet_proto_encode_delay_sync(buf, sizeof buf, kMagic, kSid, 9, 0), buf));
        for (int i = 0; i < 10; ++i) {
            t.feed(t.sim() + 12);
            t.poll();
        }
        if (fixed) {
            EXPECT_EQ(vnet_rb_driver_prediction(t.d), 12);
            EXPECT_TRUE(t.game.logged("RB prediction stays 12 with D=9 — set by the environment for the whole match"));
        } else {
            EXPECT_EQ(vnet_rb_driver_prediction(t.d), 13) << "D 9 + 4";
            EXPECT_TRUE(t.game.logged("(follows D 3 → 9)")) << "from the floor of 3 the match started at";
        }
    }
}

// A seat that already gave its identity, or a guest that already took the host's mod set: a
// later message that contradicts it is refused, logged with the seat it claims, and changes
// nothing; repeats of the agreed one are still answered.
TEST(RbDriverScenario, ControlMessagesContradictingWhatASeatAgreedAreRefused)
{
    {
        SCOPED_TRACE("identity");
        Scripted t(0, 2, false);
        vnet_rb_driver_set_identity(t.d, 0xB001, 0xC001);
        t.start();
        t.sync(4, 0, 0xB001, 0xC001, 3, 1);
        t.poll();
        ASSERT_TRUE(t.game.logged("peer identity matches (seat 1: build=0000b001 content=0000c001)"));
        t.sync(4, 0, 0xB001, 0xC0FF, 3, 1); // "MOD SETS DIFFER" would end the match
        t.poll();
        EXPECT_EQ(vnet_rb_driver_refusal(t.d), nullptr);
        EXPECT_FALSE(t.game.logged("MOD SETS DIFFER"));
        EXPECT_TRUE(t.game.logged("RB IDENTITY refused from seat 1 (1 so far) — build=0000b001 content=0000c0ff "
                                  "contradicts the identity that seat already gave (build=0000b001 content=0000c001)"));
    }
    {
        SCOPED_TRACE("mod set");
        Scripted t(1, 2, false);
        vnet_rb_driver_set_modset(t.d, "set A", nullptr, nullptr);
        t.start();
        uint8_t buf[1200];
        t.link.raw.send(enc(vnet_proto_encode_modset(buf, sizeof buf, kMagic, kSid, 0, "set A"), buf));
        t.poll();
        ASSERT_TRUE(t.game.logged("host mod set accepted:\nset A"));
        t.link.raw.drain();
        t.link.raw.send(enc(vnet_proto_encode_modset(buf, sizeof buf, kMagic, kSid, 0, "set B"), buf));
        t.poll();
        int acks = 0;
        for (const vnet_proto_msg &m : t.link.raw.drain())
            acks += m.type == VNET_MSG_MODSET_ACK;
        EXPECT_EQ(acks, 0) << "a contradicting set is not answered";
        EXPECT_TRUE(t.game.logged("RB MODSET refused from seat 0 (1 so far) — it differs from the set agreed at the "
                                  "start"));
        t.link.raw.send(enc(vnet_proto_encode_modset(buf, sizeof buf, kMagic, kSid, 0, "set A"), buf));
        t.poll();
        for (const vnet_proto_msg &m : t.link.raw.drain())
            acks += m.type == VNET_MSG_MODSET_ACK && m.code == 0;
        EXPECT_EQ(acks, 1) << "the agreed set repeated is confirmed again";
    }
}

// The digest of a tick run on a predicted row is held back; it goes out once the real row
// arrives equal, and a commit request for it is not answered meanwhile.
TEST(RbDriverScenario, DigestsOfPredictedTicksGoOutOnlyOnceTheirRowsAreReal)
{
    scenario::Predicting p;
    Scripted t;
    t.play(100, 94);
    std::set<uint32_t> sent;
    auto collect = [&] {
        for (const vnet_proto_msg &m : t.link.raw.drain())
            if (m.type == VNET_MSG_RB_FRAME_COMMIT)
                sent.insert(m.tick);
    };
    collect();
    for (uint32_t k = 90; k <= 94; ++k)
        EXPECT_TRUE(sent.count(k)) << k;
    for (uint32_t k = 95; k <= 99; ++k)
        EXPECT_FALSE(sent.count(k)) << k << " ran on a predicted row";
    t.sync(6, 0, 97, 0, 0, 0); // a commit request for 97
    t.poll(1);
    collect();
    EXPECT_FALSE(sent.count(97));
    t.inputs(95, 99, 0); // the predictions were right
    t.poll(1);
    collect();
    for (uint32_t k = 95; k <= 99; ++k)
        EXPECT_TRUE(sent.count(k)) << k;
}

// Verdicts: a frontier that stands because the peer never confirmed the next ticks (more of
// them than a peer committing every few ticks leaves out), or a fork at
// a tick whose correction this peer lost, ends the match as a correction that could not be
// completed, not as different games.
TEST(RbDriverScenario, ACorrectionThatCannotCompleteIsNotCalledADifferentGame)
{
    {
        SCOPED_TRACE("the peer never confirms ticks 20..28 (the widest skip) and differs after them");
        scenario::Predicting p;
        Scripted t;
        for (int i = 0; i < 1200 && !vnet_rb_driver_refusal(t.d); ++i) {
            uint32_t from = t.sim();
            t.inputs(from, from + 8);
            uint32_t dg = 0;
            while (vnet_tick_before(t.committed[1], from) && vnet_rb_driver_local_digest(t.d, 1, t.committed[1], &dg)) {
                if (t.committed[1] < 20 || t.committed[1] > 20 + VNET_HC_SKIP)
                    t.commit(t.committed[1], t.committed[1] < 20 ? dg : dg ^ 1u);
                ++t.committed[1];
            }
            t.poll();
        }
        EXPECT_STREQ(vnet_rb_driver_refusal(t.d), "correction_incomplete");
        EXPECT_TRUE(t.game.logged("RB a correction could not be completed: seat 1 has not confirmed tick 20 for "));
        EXPECT_FALSE(t.game.logged("RB the game states differ"));
    }
    {
        SCOPED_TRACE("the correction of tick 10 is lost and tick 10 stands forked");
        scenario::Predicting p;
        Scripted t(0, 2, true, 200);
        t.play(11, 14);
        ASSERT_EQ(t.committed[1], 10u) << "digests committed back through 9";
        uint32_t ours = 0;
        ASSERT_EQ(vnet_rb_driver_local_digest(t.d, 1, 10, &ours), 1);
        t.committed[1] = 11; // the peer's own digest of 10 differs
        t.commit(10, ours ^ 0x5A5A5A5Au);
        // The peer's game went on from its own tick 10: every later digest differs too.
        auto diverged = [&] {
            uint32_t from = t.sim();
            t.inputs(from, from + 4);
            uint32_t dg = 0;
            while (vnet_tick_before(t.committed[1], from) && vnet_rb_driver_local_digest(t.d, 1, t.committed[1], &dg))
                t.commit(t.committed[1]++, dg ^ 1u);
            t.poll();
        };
        for (int i = 0; i < 200 && vnet_tick_before(t.sim(), 80); ++i)
            diverged();
        ASSERT_EQ(t.sim(), 80u);
        t.d->ledger[10 % RB_LEDGER] = rb_ledger_entry{10, 1}; // 70 ticks back: beyond any replay
        for (int i = 0; i < 1500 && !vnet_rb_driver_refusal(t.d); ++i)
            diverged();
        EXPECT_TRUE(t.game.logged("RB correction LOST tick=10 slot=1"));
        EXPECT_STREQ(vnet_rb_driver_refusal(t.d), "correction_incomplete");
        EXPECT_TRUE(t.game.logged("RB a correction could not be completed: tick=10 of seat 1 has stood forked for "));
    }
    {
        SCOPED_TRACE("the peer's commit of tick 21 comes only after ours has left the digest window");
        scenario::Predicting p;
        Scripted t;
        uint32_t ours21 = 0;
        bool late_sent = false;
        for (int i = 0; i < 1500 && !vnet_rb_driver_refusal(t.d); ++i) {
            uint32_t from = t.sim();
            t.inputs(from, from + 8);
            uint32_t dg = 0;
            while (vnet_tick_before(t.committed[1], from) && vnet_rb_driver_local_digest(t.d, 1, t.committed[1], &dg)) {
                if (t.committed[1] < 21)
                    t.commit(t.committed[1], dg);
                if (t.committed[1] == 21)
                    ours21 = dg;
                ++t.committed[1];
            }
            if (!late_sent && t.sim() > 21 + 2 * VNET_HC_PLACES) {
                t.commit(21, ours21); // equal, but it finds nothing to compare with
                late_sent = true;
            }
            t.poll();
        }
        ASSERT_TRUE(late_sent);
        EXPECT_STREQ(vnet_rb_driver_refusal(t.d), "correction_incomplete");
        EXPECT_TRUE(t.game.logged("RB a correction could not be completed: seat 1 has not confirmed tick 21 for "));
        EXPECT_FALSE(t.game.logged("RB the game states differ"));
    }
}

// A follower that refused because it had not reached the load tick: the correction is retried
// as soon as the follower's rows show it there, not after the cooldown's thirty ticks.
TEST(RbDriverScenario, ACorrectionRefusedByAFollowerBehindIsRetriedOnceItReachesTheLoad)
{
    scenario::Predicting p;
    Scripted t;
    vnet_proto_msg begin = scenario::mispredict_at_95(t);
    ASSERT_EQ(begin.rb_epoch, 8u);
    t.sync(0, begin.rb_epoch, 95, 95, 0, 1, 16); // "not reached the load tick"
    t.poll();
    EXPECT_TRUE(t.game.logged("RB abort epoch=8 load=95 target=99 class=0 — peer NACK\n"));
    std::vector<vnet_proto_msg> retry;
    for (int i = 0; i < 300 && retry.empty(); ++i) {
        t.feed(t.sim() + 4, 0x3C); // the follower's rows reach past the load tick
        t.poll();
        retry = t.sent_sync(1);
    }
    ASSERT_EQ(retry.size(), 1u);
    EXPECT_LT(t.sim(), 110u) << "not held for the whole cooldown (130)";
    EXPECT_TRUE(t.game.logged("RB the follower reached load=95 — its correction is retried now\n"));
    EXPECT_EQ(retry[0].tick_a, 95u);
    EXPECT_EQ(retry[0].tick_b, 95u);
}

namespace scenario {

// The time an episode message waits for its answer before it goes again: a quarter of the
// smoothed round trip and four mean deviations the session measured, within 20..100 ms.
uint32_t resend_gap(Scripted &t)
{
    uint32_t srtt = 0, dev = 0;
    EXPECT_GT(vnet_session_rtt(t.link.s, &srtt, &dev), 0) << "the round trip is measured";
    uint32_t gap = (srtt + 4 * dev) / 4;
    return gap < 20 ? 20 : gap > 100 ? 100 : gap;
}

} // namespace scenario

// While an episode waits for its peer, its BEGIN and seal rows go again after a quarter of the
// time the answer may take, not after a whole round trip: with the peer acking at once (the
// session measures about 50 ms, deviation 40 ms), 6 ticks late (about 300 ms, deviation 230 ms)
// and 40 ticks late (about 670 ms); the gap stops at 100 ms.
TEST(RbDriverScenario, EpisodeMessagesGoAgainAfterAQuarterOfTheAnswersTime)
{
    for (uint32_t lag : {0u, 6u, 40u}) {
        SCOPED_TRACE("the peer acks " + std::to_string(lag) + " ticks late");
        scenario::Predicting p;
        Scripted t;
        t.ack_lag = lag; // a longer round trip (and, as time sync paces this side unevenly, a varying one)
        vnet_proto_msg begin = scenario::mispredict_at_95(t);
        ASSERT_EQ(begin.rb_epoch, 8u);
        uint32_t gap = scenario::resend_gap(t);
        uint32_t srtt = 0;
        vnet_session_rtt(t.link.s, &srtt, nullptr);
        // The peer stays silent: the times, from the first BEGIN, at which BEGIN and our seal
        // rows went again.
        std::vector<uint32_t> begins, seals;
        uint32_t waited = 0;
        for (int i = 0; i < 25; ++i) {
            t.poll(16);
            waited += 16;
            for (const vnet_proto_msg &m : t.link.raw.drain()) {
                if (m.type == VNET_MSG_RB_SYNC && m.op == 1 && m.rb_epoch == 8)
                    begins.push_back(waited);
                if (m.type == VNET_MSG_RB_SEAL_ROWS && m.rb_epoch == 8 && (seals.empty() || seals.back() != waited))
                    seals.push_back(waited);
            }
        }
        ASSERT_FALSE(begins.empty()) << "round trip " << srtt << " ms: no BEGIN went again in 400 ms";
        // Polled every 16 ms: the first repeat comes at the first poll at or past the gap.
        uint32_t due = (gap + 15) / 16 * 16;
        EXPECT_EQ(begins[0], due) << "round trip " << srtt << " ms, gap " << gap << " ms";
        EXPECT_GE(begins.size(), 400 / (due + 16)) << "the BEGIN goes again at every gap";
        ASSERT_FALSE(seals.empty());
        EXPECT_EQ(seals[0], due) << "our seal rows go again with it";
    }
}

// A peer that repeats its POST of the open episode still lacks ours: ours goes again at once,
// not only when our own resend timer comes round, and at most once per half resend gap.
TEST(RbDriverScenario, ARepeatedPostIsAnsweredAtOnce)
{
    scenario::Predicting p;
    Scripted t;
    t.ack_lag = 6; // a longer round trip: room between half the resend gap and the gap
    uint32_t after = scenario::commit_at_95(t);
    ASSERT_FALSE(HasFailure());
    uint32_t gap = scenario::resend_gap(t);
    ASSERT_GE(gap, 30u) << "room between half the gap and the gap";
    auto posts = [&] {
        int n = 0;
        for (const vnet_proto_msg &m : t.link.raw.drain())
            n += m.type == VNET_MSG_RB_POST && m.rb_epoch == 8 && m.target_tick == 99 && m.digest == after;
        return n;
    };
    // Our own resend timer: wait until it has just sent our POST.
    int timer = 0;
    for (int i = 0; i < 200 && !timer; ++i) {
        t.feed(t.sim() + 4, 0x3C);
        t.poll(1);
        timer = posts();
    }
    ASSERT_EQ(timer, 1);
    ASSERT_EQ(vnet_rb_driver_episode_active(t.d), 1) << "still in the tip hold";
    // The peer's POST again, past half the gap but before our timer's next turn: answered now.
    t.post(8, 99, after);
    t.poll((gap / 2 + gap) / 2);
    EXPECT_EQ(posts(), 1) << "the repeat is answered at once";
    // Another repeat at once: within half the gap, not answered twice.
    t.post(8, 99, after);
    t.poll(1);
    EXPECT_EQ(posts(), 0);
}

// A peer that committed a closed episode (its COMMIT is here) and repeats its POST lacks only
// our COMMIT: that goes again, without our POST, which the peer's own record would answer in
// turn, so that the two records echo each other's POST for as long as neither closes another.
TEST(RbDriverScenario, APostFromAPeerThatCommittedIsAnsweredWithTheCommitAlone)
{
    scenario::Predicting p;
    Scripted t;
    uint32_t after = scenario::commit_at_95(t);
    ASSERT_FALSE(HasFailure());
    t.sync(3, 8, 95, 95, 99, 1); // the peer's COMMIT: the tip hold ends
    for (int i = 0; i < 50 && vnet_rb_driver_episode_active(t.d); ++i) {
        t.feed(t.sim() + 4, 0x3C);
        t.poll();
    }
    ASSERT_EQ(vnet_rb_driver_episode_active(t.d), 0);
    t.poll(200);
    t.link.raw.drain();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        t.sync(3, 8, 95, 95, 99, 1); // its closed record repeats POST and COMMIT
        t.post(8, 99, after);
        t.poll(200);
        int posts = 0, commits = 0;
        for (const vnet_proto_msg &m : t.link.raw.drain()) {
            posts += m.type == VNET_MSG_RB_POST;
            commits += m.type == VNET_MSG_RB_SYNC && m.op == 3 && m.rb_epoch == 8 && m.tick_c == 99;
        }
        EXPECT_EQ(posts, 0) << "no POST to echo";
        EXPECT_EQ(commits, 1) << "our COMMIT goes again";
    }
}

// A POST of the open episode for a target past ours: the peer extended the episode and the
// BEGIN of its extension was lost. The POST is followed as the extension would have been (the
// span is re-sealed through its target, re-run and verified), and the episode commits instead
// of both sides waiting out the watchdog, each for a POST of its own target.
TEST(RbDriverScenario, APostPastOurTargetIsFollowedAsTheLostExtension)
{
    scenario::Predicting p;
    Scripted t;
    scenario::commit_at_95(t);
    ASSERT_FALSE(HasFailure());
    for (int i = 0; i < 10 && vnet_tick_before(t.sim(), 104); ++i) {
        t.feed(t.sim() + 4, 0x3C);
        t.poll();
    }
    ASSERT_FALSE(vnet_tick_before(t.sim(), 104));
    ASSERT_EQ(vnet_rb_driver_episode_active(t.d), 1) << "still in the tip hold";
    // The peer extended to 102 (its BEGIN lost): its seal rows and its POST of 95..102.
    t.seal_rows(8, 95, 102, 0x3C);
    t.post(8, 102, t.replayed_digest(95, 102, 0x3C));
    for (int i = 0; i < 20 && !t.game.logged("RB committed epoch=8 span=95..102"); ++i) {
        t.seal_rows(8, 95, 102, 0x3C); // as the peer resends them while it waits
        t.poll();
    }
    EXPECT_TRUE(t.game.logged("RB POST epoch=8 for target=102 past ours (99) — the peer extended it; following\n"));
    EXPECT_TRUE(t.game.logged("RB tip-extend epoch=8 99→102 tick=102 slot=1 (#1, from peer)\n"));
    EXPECT_TRUE(t.game.logged("RB committed epoch=8 span=95..102 — tip-hold for 12 ticks\n"));
    EXPECT_FALSE(t.game.logged("timed out waiting for peer POST"));
    EXPECT_EQ(vnet_rb_driver_desync_count(t.d), 0u);
}
