// Two processes of the link test program on 127.0.0.1, each with its own receive-side link
// simulator (100 ms latency, +/-100 ms jitter, 10% loss, its own seed): the link forms,
// 1,800 ticks of seeded rows arrive byte for byte, a delay change lands on its tick (or at
// once where its announcement came late), an 8 MiB image arrives intact (SHA-256 by Python's hashlib), silence and BYE
// end the link. The same run through the UDP link proxy adds duplication, reordering and
// corruption.
#include "net/link/vnet_platform.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "net_child_process.h"
#include "support/netpeer_process.h"

namespace {

using namespace net_child;

constexpr int kTicks = 1800;
constexpr uint32_t kImageBytes = 8u << 20;

std::string sha256_of(const std::string &path)
{
    std::string cmd =
        "python3 -c \"import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())\" '" + path +
        "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return "";
    char buf[128] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    return std::string(buf, n);
}

std::string scratch_dir(const char *name)
{
    std::string dir = std::string(REZ_BINARY_DIR) + "/tests/net_link_" + name + "_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0777);
    mkdir((dir + "/host").c_str(), 0777);
    mkdir((dir + "/guest").c_str(), 0777);
    return dir;
}

// Runs both sides; host_peer and guest_peer are where each one sends.
void run_link(const std::string &dir, uint16_t host_port, uint16_t guest_port, const std::string &host_peer,
              const std::string &guest_peer)
{
    std::vector<std::string> sim = {"VNET_SIM_LATENCY_MS=100", "VNET_SIM_JITTER_MS=100", "VNET_SIM_LOSS_PCT=10"};
    std::vector<std::string> host_env = sim, guest_env = sim;
    host_env.push_back("VNET_SIM_SEED=4242");
    guest_env.push_back("VNET_SIM_SEED=1717");
    for (std::vector<std::string> *env : {&host_env, &guest_env})
        env->push_back("VNET_LINK_SILENCE_FLAG=" + dir + "/silence_noticed");
    pid_t host = spawn({VNET_LINK_PEER, "host", "127.0.0.1:" + std::to_string(host_port), host_peer, dir + "/host",
                        std::to_string(kTicks), "11", std::to_string(kImageBytes)},
                       host_env, dir + "/host.err");
    pid_t guest = spawn({VNET_LINK_PEER, "guest", "127.0.0.1:" + std::to_string(guest_port), guest_peer, dir + "/guest",
                         std::to_string(kTicks), "22", std::to_string(kImageBytes)},
                        guest_env, dir + "/guest.err");
    // Both start the link together once both are bound (bounded at 120 s).
    bool ready = false;
    for (int i = 0; i < 12000 && !ready; ++i) {
        struct stat st;
        ready = stat((dir + "/host/ready").c_str(), &st) == 0 && stat((dir + "/guest/ready").c_str(), &st) == 0;
        int status = 0;
        if (!ready && (waitpid(host, &status, WNOHANG) == host || waitpid(guest, &status, WNOHANG) == guest)) {
            kill(host, SIGKILL);
            kill(guest, SIGKILL);
            waitpid(host, nullptr, 0);
            waitpid(guest, nullptr, 0);
            FAIL() << "a side ended before it was ready\n"
                   << read_file(dir + "/host.err").substr(0, 2000) << read_file(dir + "/guest.err").substr(0, 2000);
        }
        if (!ready)
            usleep(10000);
    }
    std::ofstream(dir + "/host/go").close();
    std::ofstream(dir + "/guest/go").close();
    EXPECT_TRUE(ready) << "the two sides were not both ready within 120 s";
    int host_code = wait_child(host, 400);
    int guest_code = wait_child(guest, 60);
    ASSERT_EQ(host_code, 0) << read_file(dir + "/host.err").substr(0, 2000);
    ASSERT_EQ(guest_code, 0) << read_file(dir + "/guest.err").substr(0, 2000);
}

void check_results(const std::string &dir)
{
    std::map<std::string, long long> h = report(dir + "/host"), g = report(dir + "/guest");
    EXPECT_LT(h["running_ms"], 2000);
    EXPECT_LT(g["running_ms"], 2000);
    // The delay change asked at tick 100 is in force on the host from tick 112. The guest
    // switches at 112 when the announcement reached it before that tick; one that arrives later
    // (lost copies and up to 200 ms on the way, while the guest may run ahead) takes effect at
    // once. Either way each tick plays the same rows on both sides (checked below).
    EXPECT_EQ(h["delay_changed_at"], 112);
    if (g.count("delay_pending_seen_at")) {
        EXPECT_LT(g["delay_pending_seen_at"], 112);
        EXPECT_EQ(g["delay_changed_at"], 112);
    } else {
        EXPECT_GT(g["delay_changed_at"], 112);
    }
    EXPECT_EQ(h["delay_now"], 4);
    EXPECT_EQ(g["delay_now"], 4);
    // Rows: each side's received file equals the other's sent file.
    std::string hs = read_file(dir + "/host/sent_rows.bin"), gr = read_file(dir + "/guest/recv_rows.bin");
    std::string gs = read_file(dir + "/guest/sent_rows.bin"), hr = read_file(dir + "/host/recv_rows.bin");
    EXPECT_GT(hs.size(), (size_t)kTicks * 5);
    EXPECT_TRUE(hs == gr) << "host rows differ at the guest";
    EXPECT_TRUE(gs == hr) << "guest rows differ at the host";
    EXPECT_NE(hs, gs);
    // The image, checked by an independent SHA-256.
    struct stat st;
    ASSERT_EQ(stat((dir + "/guest/image.bin").c_str(), &st), 0);
    EXPECT_EQ((uint32_t)st.st_size, kImageBytes);
    std::string a = sha256_of(dir + "/host/image.bin"), b = sha256_of(dir + "/guest/image.bin");
    EXPECT_EQ(a.size(), 65u);
    EXPECT_EQ(a, b);
    // Silence counts as a lost link 1.5 s after the last datagram, at the first check from
    // then on (every check before it saw less); the BYE then ends it.
    EXPECT_GE(g["silence_noticed_after_ms"], 1500);
    ASSERT_TRUE(g.count("silence_quiet_before_ms"));
    EXPECT_LT(g["silence_quiet_before_ms"], 1500);
    EXPECT_EQ(g["bye_before_silence"], 0);
    EXPECT_EQ(g["bye_seen"], 1);
    EXPECT_NE(read_file(dir + "/guest.err")
                  .find("*** LINK SIMULATOR ENGAGED *** +100ms recv delay, +/-100ms jitter, 10% loss"),
              std::string::npos);
}

} // namespace

TEST(VnetLink, TwoProcessesOverASimulatedLink)
{
    std::string dir = scratch_dir("sim");
    uint16_t hp = free_port(), gp = free_port();
    while (gp == hp)
        gp = free_port();
    run_link(dir, hp, gp, "127.0.0.1:" + std::to_string(gp), "127.0.0.1:" + std::to_string(hp));
    if (HasFatalFailure())
        return;
    check_results(dir);
    if (!HasFailure())
        std::filesystem::remove_all(dir);
}

TEST(VnetLink, TwoProcessesThroughTheLinkProxy)
{
    std::string dir = scratch_dir("proxy");
    uint16_t hp = free_port(), gp = free_port();
    while (gp == hp)
        gp = free_port();
    // Peer A (the host) sends to the proxy's front port; the proxy forwards to the guest from
    // its back port, where the guest sends. Both directions duplicate 5%, reorder 5% and
    // corrupt 1% of the datagrams on top of each side's simulator.
    netpeer_process proxy;
    std::string error;
    const std::string spec = "dup=0.05,reorder=0.05,corrupt=0.01";
    ASSERT_TRUE(netpeer_start(&proxy, "link_proxy.py",
                              {"--bind", "127.0.0.1", "--target", "127.0.0.1:" + std::to_string(gp), "--seed", "9",
                               "--a2b", spec, "--b2a", spec, "--record", dir + "/proxy.jsonl"},
                              10000, &error))
        << error;
    int back = netpeer_field(&proxy, "back_port");
    ASSERT_GT(back, 0);
    run_link(dir, hp, gp, "127.0.0.1:" + std::to_string(proxy.port), "127.0.0.1:" + std::to_string(back));
    netpeer_stop(&proxy);
    if (HasFatalFailure())
        return;
    check_results(dir);
    // The proxy's record (read with Python's json) shows every impairment at work.
    std::string cmd = "python3 -c \"import json,sys,collections; c=collections.Counter(); "
                      "[c.update([r['kind']] + (['reorder'] if r.get('reorder') else [])) for r in map(json.loads, "
                      "open(sys.argv[1]))]; print(c['dup'], c['reorder'], c['corrupt'])\" '" +
                      dir + "/proxy.jsonl'";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    unsigned dup = 0, reorder = 0, corrupt = 0;
    int fields = fscanf(p, "%u %u %u", &dup, &reorder, &corrupt);
    pclose(p);
    ASSERT_EQ(fields, 3);
    EXPECT_GT(dup, 100u);
    EXPECT_GT(reorder, 100u);
    EXPECT_GT(corrupt, 10u);
    if (!HasFailure())
        std::filesystem::remove_all(dir);
}
