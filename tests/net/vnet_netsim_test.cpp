// Link simulator: engagement rules and their lines, seeded drops and delays, the size limit
// and the order of equal due times. Time comes from the clock hook.
#include "net/link/vnet_netsim.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Test time in milliseconds. It moves only when a test or run() changes it, so delays can be
// checked to the exact millisecond without sleeping.
uint64_t g_now = 0;
uint64_t now_fn(void *) { return g_now; }

// Must be constructed before vnet_netsim_create(), whose result depends on these variables, and
// must outlive the simulator's use, because the destructor takes the clock hook away.
struct Env {
    Env(const char *latency, const char *loss, const char *jitter, const char *seed)
    {
        set("VNET_SIM_LATENCY_MS", latency);
        set("VNET_SIM_LOSS_PCT", loss);
        set("VNET_SIM_JITTER_MS", jitter);
        set("VNET_SIM_SEED", seed);
        // The same starting time for each Env, so that two runs with one seed also begin at the
        // same instant.
        g_now = 10000;
        vnet_os_set_clock_hook(now_fn, nullptr);
    }
    ~Env()
    {
        // Clears all four, whichever were set, so no setting leaks into the next case. Values
        // present before the test are not restored.
        for (const char *k : {"VNET_SIM_LATENCY_MS", "VNET_SIM_LOSS_PCT", "VNET_SIM_JITTER_MS", "VNET_SIM_SEED"})
            unsetenv(k);
        vnet_os_set_clock_hook(nullptr, nullptr);
    }
    static void set(const char *k, const char *v)
    {
        // Null means absent, which is a different case from an empty string; the engagement table
        // tests both.
        if (v)
            setenv(k, v, 1);
        else
            unsetenv(k);
    }
};

// Offers n one-byte-tagged datagrams at the same instant, then steps time and records
// the ms at which each comes out (-1: dropped).
std::vector<int> run(vnet_netsim *sim, int n)
{
    // An entry keeps -1 unless its datagram comes out during the stepping below.
    std::vector<int> when(n, -1);
    uint64_t t0 = g_now;
    for (int i = 0; i < n; ++i) {
        // The index goes in low byte first, since 2000 datagrams don't fit in one: 1999 becomes
        // 207 and 7, and 207 | (7 << 8) gives 1999 again.
        uint8_t d[4] = {(uint8_t)i, (uint8_t)(i >> 8), 0, 0};
        // The answer is 1 even for a datagram that simulated loss discards: the simulator has
        // taken it, and the caller must not deliver it.
        EXPECT_EQ(vnet_netsim_hold(sim, d, sizeof d, nullptr), 1);
    }
    // Covers delays up to 2100 ms, ample for the 40 and 200 ms maxima used here. A longer delay
    // would be recorded as -1, just like a drop.
    for (int step = 0; step <= 2100; ++step) {
        g_now = t0 + (uint64_t)step;
        uint8_t out[8];
        size_t len;
        // Several datagrams can be due in the same millisecond, so drain until 0; taking one per
        // step would record the rest too late.
        while ((len = vnet_netsim_due(sim, out, sizeof out, nullptr)) > 0)
            when[out[0] | (out[1] << 8)] = step;
    }
    return when;
}

} // namespace

TEST(VnetNetsim, EngagementRules)
{
    struct Case {
        const char *latency, *loss, *jitter;
        bool on;
        uint32_t lat, los, jit;
    };
    // A nonzero latency or loss is enough to engage. The last three numbers are checked only when
    // a simulator is created.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false, 0, 0, 0}, {"0", nullptr, nullptr, false, 0, 0, 0},
        {"0", "0", nullptr, false, 0, 0, 0},         {nullptr, "5", nullptr, true, 0, 5, 0},
        {nullptr, "0", nullptr, false, 0, 0, 0},     {"100", nullptr, "30", true, 100, 0, 30},
        {"100", "10", "100", true, 100, 10, 100},    {"abc", "7", nullptr, true, 0, 7, 0}, // not a number: not given
        {"", "7", nullptr, true, 0, 7, 0},           {"2000", nullptr, nullptr, true, 2000, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.latency ? k.latency : "-") + "/" + (k.loss ? k.loss : "-"));
        Env env(k.latency, k.loss, k.jitter, nullptr);
        testing::internal::CaptureStderr();
        vnet_netsim *sim = vnet_netsim_create();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(sim != nullptr, k.on);
        if (sim) {
            vnet_netsim_info info;
            ASSERT_EQ(vnet_netsim_get_info(sim, &info), 0);
            EXPECT_EQ(info.latency_ms, k.lat);
            EXPECT_EQ(info.loss_pct, k.los);
            EXPECT_EQ(info.jitter_ms, k.jit);
            EXPECT_EQ(info.seed, VNET_NETSIM_DEFAULT_SEED);
            char line[400];
            snprintf(line, sizeof line,
                     "vnet: *** LINK SIMULATOR ENGAGED *** +%ums recv delay, +/-%ums jitter, %u%% loss (this side "
                     "only; peer adds its own). held=0 dropped=0 overflow=0 queue=0/8514\n",
                     k.lat, k.jit, k.los);
            // Compares the whole output, so an additional clamp line would fail too. Jitter equal
            // to the latency, as in 100/10/100, must pass unclamped.
            EXPECT_EQ(err, line);
            testing::internal::CaptureStderr();
            vnet_netsim_destroy(sim);
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "vnet: link simulator released \u2014 held=0 dropped=0 overflow=0 peak queue=0\n");
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

TEST(VnetNetsim, ClampAndCeilingLines)
{
    {
        // One above the ceiling. Latency is refused outright, unlike loss and jitter, which are
        // clamped; the table above shows that 2000 still engages.
        Env env("2001", nullptr, nullptr, nullptr);
        testing::internal::CaptureStderr();
        EXPECT_EQ(vnet_netsim_create(), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "vnet: VNET_SIM_LATENCY_MS=2001 exceeds the 2000 ms ceiling \u2014 refusing to engage (a hold that "
                  "long is indistinguishable from a hung link)\n");
    }
    {
        Env env("20", "95", "50", nullptr);
        testing::internal::CaptureStderr();
        vnet_netsim *sim = vnet_netsim_create();
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_NE(sim, nullptr);
        // Only the first line is compared here, because the jitter line and the banner are in the
        // same captured text.
        EXPECT_EQ(err.substr(0, err.find('\n') + 1),
                  "vnet: VNET_SIM_LOSS_PCT=95 clamped to 90 \u2014 above that the handshakes never complete and the "
                  "run measures nothing\n");
        EXPECT_NE(err.find("vnet: VNET_SIM_JITTER_MS=50 clamped to the 20 ms latency (a wider spread would need "
                           "negative delay)\n"),
                  std::string::npos);
        vnet_netsim_info info;
        vnet_netsim_get_info(sim, &info);
        EXPECT_EQ(info.loss_pct, 90u);
        EXPECT_EQ(info.jitter_ms, 20u);
        testing::internal::CaptureStderr();
        vnet_netsim_destroy(sim);
        testing::internal::GetCapturedStderr();
    }
}

TEST(VnetNetsim, JitterSpreadsDelaysFromZeroToTwiceTheLatency)
{
    // Jitter 50 is clamped to the latency of 20, so delays run from 20 - 20 = 0 to 20 + 20 = 40
    // ms. With 2000 datagrams over that range both ends should turn up, and the fixed seed keeps
    // the result repeatable.
    Env env("20", nullptr, "50", "77");
    testing::internal::CaptureStderr();
    vnet_netsim *sim = vnet_netsim_create();
    std::vector<int> when = run(sim, 2000);
    vnet_netsim_destroy(sim);
    testing::internal::GetCapturedStderr();
    // No loss is set, so a datagram that never came out would pull lo down to -1 and fail the
    // check.
    int lo = 1000, hi = -1;
    for (int w : when) {
        lo = std::min(lo, w);
        hi = std::max(hi, w);
    }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 40);
}

TEST(VnetNetsim, SameSeedSameDropsAndDelays)
{
    std::vector<int> a, b, c;
    for (auto [seed, out] : {std::pair<const char *, std::vector<int> *>{"1234", &a}, {"1234", &b}, {"999", &c}}) {
        // A new Env and simulator for each pass, so the random sequence starts again from the
        // seed.
        Env env("100", "10", "100", seed);
        testing::internal::CaptureStderr();
        vnet_netsim *sim = vnet_netsim_create();
        *out = run(sim, 500);
        vnet_netsim_info info;
        vnet_netsim_get_info(sim, &info);
        // Each datagram offered counts once, as held or as dropped. At 10 percent of 500 about 50
        // drops are expected, and the bounds leave wide room around that.
        EXPECT_EQ(info.held + info.dropped, 500u);
        EXPECT_GT(info.dropped, 20u);
        EXPECT_LT(info.dropped, 90u);
        vnet_netsim_destroy(sim);
        testing::internal::GetCapturedStderr();
    }
    // Equal vectors mean the same datagrams were lost and the others came out at the same
    // millisecond.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    for (int w : a)
        EXPECT_TRUE(w == -1 || (w >= 0 && w <= 200));
}

TEST(VnetNetsim, SizeLimitsAndEqualDueTimesInSlotOrder)
{
    Env env("30", nullptr, nullptr, nullptr);
    testing::internal::CaptureStderr();
    vnet_netsim *sim = vnet_netsim_create();
    ASSERT_NE(sim, nullptr);
    std::vector<uint8_t> big(1201, 1);
    EXPECT_EQ(vnet_netsim_hold(sim, big.data(), 1201, nullptr), 0); // delivered at once by the caller
    // vnet_netsim_due() answers 0 for nothing due, so a held empty datagram could not be told
    // apart from that.
    EXPECT_EQ(vnet_netsim_hold(sim, big.data(), 0, nullptr), 0);
    // Creation gives null when the simulator is off, and hold accepts that null, so the caller
    // simply delivers the datagram itself.
    EXPECT_EQ(vnet_netsim_hold(nullptr, big.data(), 10, nullptr), 0);
    vnet_sockaddr src = vnet_sockaddr_ipv4(0x7F000001u, 4242);
    uint8_t first[3] = {1, 1, 1}, second[3] = {2, 2, 2};
    // Both are held at 10000 with a 30 ms delay and no jitter, so both fall due at 10030 and only
    // their order of arrival separates them.
    ASSERT_EQ(vnet_netsim_hold(sim, first, 3, &src), 1);
    ASSERT_EQ(vnet_netsim_hold(sim, second, 3, nullptr), 1);
    uint8_t out[8];
    vnet_sockaddr from;
    // One millisecond early, nothing may come out yet.
    g_now += 29;
    EXPECT_EQ(vnet_netsim_due(sim, out, sizeof out, &from), 0u);
    g_now += 1;
    ASSERT_EQ(vnet_netsim_due(sim, out, sizeof out, &from), 3u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(vnet_sockaddr_port(&from), 4242);
    ASSERT_EQ(vnet_netsim_due(sim, out, sizeof out, &from), 3u);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(from.family, 0); // held without a source
    // A buffer too small for the datagram loses it with a line.
    ASSERT_EQ(vnet_netsim_hold(sim, big.data(), 100, nullptr), 1);
    g_now += 30;
    // Ends the capture begun before creation, as gtest allows one at a time; the new one then
    // holds only the line from the undersized read.
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    // Here 0 does not mean that nothing was due: the 100-byte datagram was taken out and lost.
    EXPECT_EQ(vnet_netsim_due(sim, out, sizeof out, nullptr), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vnet: link simulator dropping a 100-byte datagram into a 8-byte buffer \u2014 this is a caller bug, "
              "not simulated loss\n");
    testing::internal::CaptureStderr();
    vnet_netsim_destroy(sim);
    testing::internal::GetCapturedStderr();
}
