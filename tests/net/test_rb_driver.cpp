// Rollback driver: start and its refusals, environment precedence, the peer set, logging,
// and two drivers playing a deterministic toy game over two real sessions on 127.0.0.1.
#include "net/rbe_snap_ring.h"
#include "net/vnet_rb_driver.h"
#include "net/vnet_sched.h"
#include "net/vnet_session.h"
#include "net_test_peer.h"
#include "rb_toy_game.h"

#include "platform/pl_digest.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <map>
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
        {"snap_save and now_ms", 0, [](vnet_rb_host *h) { h->snap_save = nullptr; h->now_ms = nullptr; }, "snap_save"},
        {"run_tick, inline", 0, [](vnet_rb_host *h) { h->run_tick = nullptr; },
         "run_tick (required by VNET_RB_REPLAY_INLINE)"},
        {"run_tick, incremental", 1, [](vnet_rb_host *h) { h->run_tick = nullptr; }, nullptr},
        {"optional slots", 0, [](vnet_rb_host *h) { h->sanitize = nullptr; h->row_observer = nullptr; }, nullptr},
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
        {"delay 20", 20, 0, nullptr, nullptr, 16},
        {"delay 1", 1, 0, nullptr, nullptr, 6},
        {"configured 9", 20, 9, nullptr, nullptr, 9},
        {"prefixed out of range", 2, 0, "40", nullptr, 6},
        {"library key alone", 2, 0, nullptr, "10", 10},
        {"prefixed wins", 2, 0, "12", "10", 12},
        {"prefixed empty blocks", 2, 0, "", "10", 6},
        {"not a number", 2, 0, "7x", nullptr, 6},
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
        EXPECT_EQ(game.logged(std::string("rbe: LOCKSTEP pinned on — remote input is never predicted (") + c.reason +
                              ")"),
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
    std::vector<uint8_t> sched = std::vector<uint8_t>(vnet_sched_state_size());
    int returned_to_lobby = 0;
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
        vnet_sched_state_save(sched.data());
        return ok == 1;
    }
    // Polls once and runs what was admitted; true when a tick ran.
    bool step()
    {
        game.clock = (uint32_t)now;
        vnet_sched_state_restore(sched.data());
        int r = vnet_rb_driver_poll_admit(driver);
        if (r != 0) {
            game.run();
            vnet_rb_driver_finish_frame(driver);
        }
        vnet_sched_state_save(sched.data());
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
        for (int i = 0; i < 400 && !(vnet_session_is_running(a.bind.session) &&
                                     vnet_session_is_running(b.bind.session)); ++i)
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

void expect_same_match(Match &m, uint32_t hold)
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
    EXPECT_GT(compared, 100);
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
        printf("[ figures  ] shape=%s episodes=%u resim_ticks=%llu desyncs=%u replays a=%d b=%d\n",
               shape == 1 ? "incremental" : "inline", episodes,
               (unsigned long long)(vnet_rb_driver_resim_ticks(m.a.driver) + vnet_rb_driver_resim_ticks(m.b.driver)),
               vnet_rb_driver_desync_count(m.a.driver) + vnet_rb_driver_desync_count(m.b.driver), m.a.game.replays,
               m.b.game.replays);
    }
}

}  // namespace
