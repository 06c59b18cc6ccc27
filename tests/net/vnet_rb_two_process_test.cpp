// Two processes of the rollback peer program on 127.0.0.1 play the toy game for 1,800 ticks at
// 60 a second, each under its own link simulator (100 ms latency, +/-100 ms jitter, 10% loss,
// its own seed): once per replay shape, once through the UDP link proxy adding duplication
// and reordering, and with the driver's validation switches. Each run prints its figures
// (episodes, re-simulated ticks, desyncs, the driver's cost per poll). Every child is bounded
// and stopped by the test; nothing leaves 127.0.0.1.
#include "net_child_process.h"
#include "support/netpeer_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace net_child;

constexpr int kTicks = 1800;

struct PeerRun {
    std::string dir;
    uint16_t host_port = 0, guest_port = 0;
    std::string host_peer, guest_peer; // where each side sends
    std::vector<std::string> host_env, guest_env;
    int shape = 0;
    int ticks = kTicks;
    std::function<void()> before_kill; // runs right before the guest is killed
    int host_code = -1, guest_code = -1;
    long long host_ms = 0, guest_ms = 0;
    std::map<std::string, long long> h, g;
    std::string herr, gerr;

    explicit PeerRun(const char *name)
    {
        dir = std::string(REZ_BINARY_DIR) + "/tests/net_rb_" + name + "_" + std::to_string(getpid());
        mkdir(dir.c_str(), 0777);
        mkdir((dir + "/host").c_str(), 0777);
        mkdir((dir + "/guest").c_str(), 0777);
        host_port = free_port();
        guest_port = free_port();
        while (guest_port == host_port)
            guest_port = free_port();
        host_peer = "127.0.0.1:" + std::to_string(guest_port);
        guest_peer = "127.0.0.1:" + std::to_string(host_port);
        std::vector<std::string> sim = {"VNET_SIM_LATENCY_MS=100", "VNET_SIM_JITTER_MS=100", "VNET_SIM_LOSS_PCT=10"};
        host_env = sim;
        guest_env = sim;
        host_env.push_back("VNET_SIM_SEED=4242");
        guest_env.push_back("VNET_SIM_SEED=1717");
    }
    // Starts both; kill_guest_after_ms > 0 kills the guest with SIGKILL after that long.
    void go(int kill_guest_after_ms = 0)
    {
        auto t0 = std::chrono::steady_clock::now();
        pid_t host = spawn({VNET_RB_PEER, "host", "127.0.0.1:" + std::to_string(host_port), host_peer, dir + "/host",
                            std::to_string(ticks), "11", std::to_string(shape)},
                           host_env, dir + "/host.err", dir + "/host.out");
        pid_t guest = spawn({VNET_RB_PEER, "guest", "127.0.0.1:" + std::to_string(guest_port), guest_peer,
                             dir + "/guest", std::to_string(ticks), "22", std::to_string(shape)},
                            guest_env, dir + "/guest.err", dir + "/guest.out");
        if (kill_guest_after_ms > 0) {
            usleep((useconds_t)kill_guest_after_ms * 1000);
            if (before_kill)
                before_kill();
            kill(guest, SIGKILL);
        }
        guest_code = wait_child(guest, 150);
        guest_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        host_code = wait_child(host, 60);
        host_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        h = report(dir + "/host");
        g = report(dir + "/guest");
        herr = read_file(dir + "/host.err");
        gerr = read_file(dir + "/guest.err");
    }
    void figures(const char *what) const
    {
        printf("[ figures  ] %s: episodes host=%lld guest=%lld, re-simulated ticks host=%lld guest=%lld, desyncs "
               "host=%lld guest=%lld, invented rows host=%lld guest=%lld, driver poll p50/p99 host=%lld/%lld us "
               "guest=%lld/%lld us over %lld/%lld polls\n",
               what, h.at("episodes"), g.at("episodes"), h.at("resim_ticks"), g.at("resim_ticks"), h.at("desyncs"),
               g.at("desyncs"), h.at("invents"), g.at("invents"), h.at("poll_p50_us"), h.at("poll_p99_us"),
               g.at("poll_p50_us"), g.at("poll_p99_us"), h.at("polls"), g.at("polls"));
    }
    void cleanup() const
    {
        if (!testing::Test::HasFailure())
            std::filesystem::remove_all(dir);
    }
};

std::map<uint32_t, uint32_t> digests(const std::string &path)
{
    std::map<uint32_t, uint32_t> out;
    std::istringstream in(read_file(path));
    unsigned long t = 0, d = 0;
    while (in >> t >> d)
        out[(uint32_t)t] = (uint32_t)d;
    return out;
}

// Both exit 0, the states at the common hold tick are byte-equal (checked by cmp), the
// confirmed digests agree wherever both have them, nothing was lost and both quiesced.
// The comparison runs over the whole match: no stretch of more than 384 ticks passes without a
// tick compared on both sides (a lost frame commit stops the comparison until the confirmation
// passes over it, a ring of 128 ticks later; ticks leave the ring unwritten while an episode
// keeps the driver busy), the last compared tick is within 256 ticks of the hold (frame commits
// go once: one lost in the last stretch, which the standing sim never passes over, leaves the
// confirmation short of the hold), and over 150 ticks are compared (on a thin link only every
// fourth tick is committed: over 38 then). How many ticks reach the confirmed state depends on
// the load (a busy driver reports none); how long the peers go without comparing does not.
void expect_converged(const PeerRun &r, bool forced_forks = false)
{
    ASSERT_EQ(r.host_code, 0) << r.herr.substr(r.herr.size() > 3000 ? r.herr.size() - 3000 : 0);
    ASSERT_EQ(r.guest_code, 0) << r.gerr.substr(r.gerr.size() > 3000 ? r.gerr.size() - 3000 : 0);
    EXPECT_EQ(r.h.at("sim"), kTicks);
    EXPECT_EQ(r.g.at("sim"), kTicks);
    std::string cmp = "cmp -s '" + r.dir + "/host/state.bin' '" + r.dir + "/guest/state.bin'";
    EXPECT_EQ(system(cmp.c_str()), 0) << "the states at the hold tick differ";
    std::map<uint32_t, uint32_t> hd = digests(r.dir + "/host/digests.txt"), gd = digests(r.dir + "/guest/digests.txt");
    int common = 0;
    uint32_t last = 0, longest = 0; // the last tick compared on both sides, the longest stretch without one
    for (const auto &kv : hd) {
        auto it = gd.find(kv.first);
        if (it == gd.end())
            continue;
        ++common;
        longest = std::max(longest, kv.first - last);
        last = kv.first;
        EXPECT_EQ(kv.second, it->second) << "tick " << kv.first;
    }
    bool thin = r.h.at("thin") || r.g.at("thin");
    EXPECT_GT(common, forced_forks ? 0 : thin ? 38 : 150);
    if (!forced_forks) {
        EXPECT_LE(longest, 384u) << "the peers stopped comparing their states for a while";
        EXPECT_GE(last + 256, (uint32_t)kTicks) << "the peers stopped comparing their states";
    }
    printf("[ figures  ] confirmed digests host=%lld guest=%lld, on both sides %d (the last at tick %u, at most %u "
           "ticks apart); confirmed through host=%lld guest=%lld; thin link host=%lld guest=%lld\n",
           r.h.at("digest_ticks"), r.g.at("digest_ticks"), common, last, longest, r.h.at("confirmed_through"),
           r.g.at("confirmed_through"), r.h.at("thin"), r.g.at("thin"));
    if (!forced_forks) {
        EXPECT_EQ(r.h.at("desyncs") + r.g.at("desyncs"), 0);
    }
    EXPECT_EQ(r.herr.find("RB correction LOST"), std::string::npos);
    EXPECT_EQ(r.gerr.find("RB correction LOST"), std::string::npos);
    EXPECT_NE(r.herr.find("RB quiesced"), std::string::npos);
    EXPECT_NE(r.gerr.find("RB quiesced"), std::string::npos);
    EXPECT_NE(r.herr.find("*** LINK SIMULATOR ENGAGED *** +100ms recv delay, +/-100ms jitter, 10% loss"),
              std::string::npos);
}

int count(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(RbTwoProcess, InlineReplayOverASimulatedLink)
{
    PeerRun r("inline");
    r.go();
    expect_converged(r);
    if (HasFatalFailure())
        return;
    EXPECT_GT(r.h.at("episodes") + r.g.at("episodes"), 0);
    EXPECT_GT(r.h.at("resim_ticks") + r.g.at("resim_ticks"), 0);
    r.figures("inline replay");
    r.cleanup();
}

TEST(RbTwoProcess, IncrementalReplayOverASimulatedLink)
{
    PeerRun r("incremental");
    r.shape = 1;
    r.go();
    expect_converged(r);
    if (HasFatalFailure())
        return;
    EXPECT_GT(r.h.at("episodes") + r.g.at("episodes"), 0);
    EXPECT_GT(r.h.at("resim_ticks") + r.g.at("resim_ticks"), 0);
    EXPECT_NE(r.herr.find("RB replay shape: incremental"), std::string::npos);
    r.figures("incremental replay");
    r.cleanup();
}

TEST(RbTwoProcess, ThroughTheLinkProxyWithDuplicationAndReordering)
{
    PeerRun r("proxy");
    netpeer_process proxy;
    std::string error;
    const std::string spec = "dup=0.05,reorder=0.05";
    ASSERT_TRUE(netpeer_start(&proxy, "link_proxy.py",
                              {"--bind", "127.0.0.1", "--target", "127.0.0.1:" + std::to_string(r.guest_port), "--seed",
                               "5", "--a2b", spec, "--b2a", spec},
                              10000, &error))
        << error;
    int back = netpeer_field(&proxy, "back_port");
    ASSERT_GT(back, 0);
    r.host_peer = "127.0.0.1:" + std::to_string(proxy.port);
    r.guest_peer = "127.0.0.1:" + std::to_string(back);
    r.go();
    netpeer_stop(&proxy);
    expect_converged(r);
    if (HasFatalFailure())
        return;
    EXPECT_GT(r.h.at("episodes") + r.g.at("episodes"), 0);
    r.figures("through the link proxy");
    r.cleanup();
}

// Validation switches: forced mispredictions every fifth remote row and a forced fork verdict
// every third baseline comparison still converge; each fork is recorded and followed by 60
// ticks of lockstep. A correction still owed when the sim reaches the hold is repaired there:
// its cooldown lapses in time while the sim stands still, the hold is not settled before, and
// neither side promises quiet while it owes one. Under a loaded machine the forced forks and
// the collisions of both sides' episodes keep corrections waiting behind cooldowns; one that
// nears the edge of the snapshot ring is reopened regardless, so none is lost.
TEST(RbTwoProcess, ForcedMispredictionsAndForksStillConverge)
{
    PeerRun r("forced");
    for (auto *env : {&r.host_env, &r.guest_env}) {
        env->push_back("NES_RB_FORCE_MISPREDICT=5");
        env->push_back("NES_RB_FORCE_FORK=3");
    }
    r.go();
    expect_converged(r, true);
    if (HasFatalFailure())
        return;
    EXPECT_NE(r.herr.find("rbe: FORCE MISPREDICT every 5 remote row (validation only)"), std::string::npos);
    EXPECT_NE(r.herr.find("rbe: forced late row slot=1"), std::string::npos);
    int forks = count(r.herr, "rbe: forced fork verdict") + count(r.gerr, "rbe: forced fork verdict");
    EXPECT_GT(forks, 0);
    EXPECT_EQ(count(r.herr, "RB BASELINE FORK") + count(r.gerr, "RB BASELINE FORK"), forks);
    EXPECT_GE(count(r.herr + r.gerr, "RB lockstep for 60 ticks"), 1);
    EXPECT_EQ(r.h.at("forked") + r.g.at("forked"), (r.herr.find("RB BASELINE FORK") != std::string::npos) +
                                                       (r.gerr.find("RB BASELINE FORK") != std::string::npos));
    // The forced verdicts are what the desync counters count; the states still agree.
    EXPECT_EQ(r.h.at("desyncs") + r.g.at("desyncs"), forks);
    r.figures("FORCE_MISPREDICT=5 FORCE_FORK=3");
    r.cleanup();
}

TEST(RbTwoProcess, LockstepInventsNothing)
{
    PeerRun r("lockstep");
    r.host_env.push_back("NES_RB_LOCKSTEP=1");
    r.guest_env.push_back("NES_RB_LOCKSTEP=1");
    r.go();
    expect_converged(r);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(r.h.at("invents"), 0);
    EXPECT_EQ(r.g.at("invents"), 0);
    EXPECT_EQ(r.h.at("episodes") + r.g.at("episodes"), 0);
    r.figures("LOCKSTEP=1");
    r.cleanup();
}

// A false tick-0 digest on one side: both refuse within 4 s and ask to return to the lobby.
TEST(RbTwoProcess, BootForkIsRefusedByBothSides)
{
    PeerRun r("bootfork");
    r.host_env.push_back("NES_RB_FORCE_BOOT_FORK=1");
    r.go();
    EXPECT_EQ(r.host_code, 2) << r.herr.substr(0, 3000);
    EXPECT_EQ(r.guest_code, 2) << r.gerr.substr(0, 3000);
    EXPECT_NE(read_file(r.dir + "/host.out").find("refused reason=boot_digest_mismatch"), std::string::npos);
    EXPECT_NE(read_file(r.dir + "/guest.out").find("refused reason=boot_digest_mismatch"), std::string::npos);
    EXPECT_NE(r.herr.find("rbe: forced boot fork — publishing"), std::string::npos);
    EXPECT_NE(r.gerr.find("RB BOOT DIGEST MISMATCH"), std::string::npos);
    EXPECT_NE(r.gerr.find("  peer identity (seat 0): build ours=b1d00001 peer=b1d00001, content ours=c0e70001 "
                          "peer=c0e70001"),
              std::string::npos);
    EXPECT_EQ(r.h.at("returned_to_lobby"), 1);
    EXPECT_EQ(r.g.at("returned_to_lobby"), 1);
    EXPECT_EQ(r.h.at("sim"), 1);
    EXPECT_EQ(r.g.at("sim"), 1);
    EXPECT_LT(r.host_ms, 20000);
    r.cleanup();
}

TEST(RbTwoProcess, ModMismatchIsRefused)
{
    PeerRun r("modmismatch");
    r.guest_env.push_back("NES_RB_FORCE_MOD_MISMATCH=1");
    r.go();
    EXPECT_EQ(r.host_code, 2) << r.herr.substr(0, 3000);
    EXPECT_EQ(r.guest_code, 2) << r.gerr.substr(0, 3000);
    EXPECT_NE(read_file(r.dir + "/host.out").find("refused reason=mod_set_mismatch"), std::string::npos);
    EXPECT_NE(read_file(r.dir + "/guest.out").find("refused reason=mod_set_mismatch"), std::string::npos);
    EXPECT_NE(r.herr.find("MOD SETS DIFFER ours=c0e70001 peer=9abd5a5b (seat 1)"), std::string::npos);
    r.cleanup();
}

// kill -9 of the guest: the host sees 1.5 s of silence, requests quiesce, times out after
// 10 s and exits with its reason.
TEST(RbTwoProcess, KilledPeerLeavesTheSurvivorToTimeOut)
{
    PeerRun r("kill9");
    r.go(6000);
    EXPECT_EQ(r.guest_code, -1);
    EXPECT_EQ(r.host_code, 3) << r.herr.substr(r.herr.size() > 3000 ? r.herr.size() - 3000 : 0);
    EXPECT_NE(r.herr.find("peer silent for 1.5 s"), std::string::npos);
    EXPECT_NE(r.herr.find("RB quiesce requested at sim="), std::string::npos);
    EXPECT_NE(r.herr.find("RB quiesce TIMED OUT after"), std::string::npos);
    EXPECT_NE(r.herr.find("vnet_rb_peer: exit reason=peer_silent"), std::string::npos);
    EXPECT_LT(r.h.at("sim"), kTicks);
    r.cleanup();
}

// The link proxy's start in front of the guest: the host sends to the proxy, the guest to its
// back port. false (with the failure recorded) when the proxy does not start.
static bool proxy_between(PeerRun &r, netpeer_process *proxy, const std::string &a2b, const std::string &b2a)
{
    std::string error;
    bool ok = netpeer_start(proxy, "link_proxy.py",
                            {"--bind", "127.0.0.1", "--target", "127.0.0.1:" + std::to_string(r.guest_port), "--seed",
                             "7", "--a2b", a2b, "--b2a", b2a},
                            10000, &error);
    EXPECT_TRUE(ok) << error;
    if (!ok)
        return false;
    int back = netpeer_field(proxy, "back_port");
    EXPECT_GT(back, 0);
    r.host_peer = "127.0.0.1:" + std::to_string(proxy->port);
    r.guest_peer = "127.0.0.1:" + std::to_string(back);
    return back > 0;
}

// One forged INPUT datagram, sent by the proxy from the host's side with the host's slot and
// rows for the next three ticks, reaches the guest before the real rows. The guest refuses the
// real rows that contradict the ones it holds (and logs it); the two games fork, and once the
// fork at the confirmation frontier has stood past the limit both sides end the match with
// "the game states differ" and a non-zero exit: neither exits 0 with a different game.
TEST(RbTwoProcess, ForgedInputRowsEndTheMatchOnBothSides)
{
    PeerRun r("forged_rows");
    r.ticks = 900;
    for (auto *env : {&r.host_env, &r.guest_env}) {
        env->clear();
        env->push_back("NES_RB_FORK_LIMIT_MS=1500");
    }
    netpeer_process proxy;
    if (!proxy_between(r, &proxy, "forge=120,forgerows=3", ""))
        return;
    r.go();
    netpeer_stop(&proxy);
    std::string hout = read_file(r.dir + "/host.out"), gout = read_file(r.dir + "/guest.out");
    EXPECT_EQ(r.guest_code, 2) << r.gerr.substr(r.gerr.size() > 3000 ? r.gerr.size() - 3000 : 0);
    EXPECT_EQ(r.host_code, 2) << r.herr.substr(r.herr.size() > 3000 ? r.herr.size() - 3000 : 0);
    EXPECT_NE(gout.find("refused reason=game_states_differ"), std::string::npos) << gout;
    EXPECT_NE(hout.find("refused reason=game_states_differ"), std::string::npos) << hout;
    EXPECT_NE(r.gerr.find("INPUT row refused seat=0 tick="), std::string::npos);
    EXPECT_NE(r.herr.find("RB the game states differ"), std::string::npos);
    EXPECT_NE(r.gerr.find("RB the game states differ"), std::string::npos);
    EXPECT_LT(r.h.at("sim"), r.ticks);
    r.cleanup();
}

// The guest dies and the proxy keeps replaying its last 64 datagrams to the host. They carry
// nothing new, so they are not counted as life, and the host's simulation, which gets no new
// rows, stands: the host ends the match ("the peer stopped sending input", or the silent peer's
// quiesce running out) within bounded time instead of waiting for ever.
TEST(RbTwoProcess, DeadPeerWhoseLastDatagramsAreReplayedIsLetGo)
{
    PeerRun r("replayed");
    for (auto *env : {&r.host_env, &r.guest_env}) {
        env->clear();
        env->push_back("NES_RB_STALL_LIMIT_MS=4000");
    }
    netpeer_process proxy;
    if (!proxy_between(r, &proxy, "", ""))
        return;
    r.before_kill = [&] {
        std::string reply;
        EXPECT_TRUE(netpeer_command(&proxy, "replay b2a 64", 5000, &reply)) << reply;
    };
    r.go(5000);
    netpeer_stop(&proxy);
    EXPECT_EQ(r.guest_code, -1);
    EXPECT_GT(r.host_code, 0) << r.herr.substr(r.herr.size() > 3000 ? r.herr.size() - 3000 : 0);
    EXPECT_LT(r.host_ms, 40000);
    bool stopped = r.herr.find("RB the peer stopped sending input") != std::string::npos;
    bool silent = r.herr.find("peer silent for 1.5 s") != std::string::npos;
    EXPECT_TRUE(stopped || silent) << r.herr.substr(r.herr.size() > 3000 ? r.herr.size() - 3000 : 0);
    EXPECT_LT(r.h.at("sim"), kTicks);
    r.cleanup();
}

// The held-out link: 15% loss, 40 ms +/- 110 ms of delay and bursts of ten lost datagrams in
// each direction, through the link proxy. The match still ends in step: both quiesce at the
// hold, the states there are byte-equal and the confirmed digests agree. CI runs 600 ticks;
// VNET_RB_HEAVY_TICKS=1800 runs the full match by hand.
TEST(RbTwoProcess, HeavyLossWithBurstsStillEndsInStep)
{
    PeerRun r("heavy");
    const char *ticks = getenv("VNET_RB_HEAVY_TICKS");
    r.ticks = ticks && atoi(ticks) > 0 ? atoi(ticks) : 600;
    r.host_env.clear();
    r.guest_env.clear();
    const std::string spec = "drop=0.15,delay=40,jitter=110,burst=0.01,burstlen=10";
    netpeer_process proxy;
    if (!proxy_between(r, &proxy, spec, spec))
        return;
    r.go();
    netpeer_stop(&proxy);
    ASSERT_EQ(r.host_code, 0) << r.herr.substr(r.herr.size() > 3000 ? r.herr.size() - 3000 : 0);
    ASSERT_EQ(r.guest_code, 0) << r.gerr.substr(r.gerr.size() > 3000 ? r.gerr.size() - 3000 : 0);
    EXPECT_EQ(r.h.at("sim"), r.ticks);
    EXPECT_EQ(r.g.at("sim"), r.ticks);
    std::string cmp = "cmp -s '" + r.dir + "/host/state.bin' '" + r.dir + "/guest/state.bin'";
    EXPECT_EQ(system(cmp.c_str()), 0) << "the states at the hold tick differ";
    std::map<uint32_t, uint32_t> hd = digests(r.dir + "/host/digests.txt"), gd = digests(r.dir + "/guest/digests.txt");
    int common = 0;
    for (const auto &kv : hd) {
        auto it = gd.find(kv.first);
        if (it == gd.end())
            continue;
        ++common;
        EXPECT_EQ(kv.second, it->second) << "tick " << kv.first;
    }
    EXPECT_GT(common, 0); // few ticks reach the confirmed state through this much loss; the hold states judge
    EXPECT_EQ(r.h.at("desyncs") + r.g.at("desyncs"), 0);
    EXPECT_EQ(r.herr.find("RB correction LOST"), std::string::npos);
    EXPECT_EQ(r.gerr.find("RB correction LOST"), std::string::npos);
    EXPECT_EQ(r.herr.find("RB the game states differ"), std::string::npos);
    printf("[ figures  ] held-out link (%s) over %d ticks in %lld ms: %d ticks confirmed on both sides, ", spec.c_str(),
           r.ticks, r.host_ms, common);
    r.figures("heavy loss");
    r.cleanup();
}
