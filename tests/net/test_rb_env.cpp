// The rollback engine's settings through the platform's environment reader: for every setting
// of the scheduler and of the driver, and for every way its two names can be set, the value is
// the one the engine's own readers gave before they were folded into the reader. Those readers
// are kept below, unchanged, as the reference (old_*).
#include "net/rollback/vnet_rb_driver.h"
#include "net/rollback/vnet_rb_driver_internal.h"
#include "net/rollback/vnet_sched.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// ---- the readers as the engine had them (reference) ----

const char *old_sched_env_value(const char *key)
{
    // The buffer is reused for the second name. The returned pointer is getenv's own, never this
    // buffer, so overwriting it does no harm to the result.
    static char name[64];
    snprintf(name, sizeof(name), "RBE_RB_%s", key);
    const char *v = getenv(name);
    // A first name that is set but empty counts as unset, so "" with "5" in the second name gives
    // "5". The driver's lookup below treats the same pair differently.
    if (v && *v)
        return v;
    snprintf(name, sizeof(name), "PSX_RB_%s", key);
    v = getenv(name);
    return v && *v ? v : nullptr;
}

// The whole text must be a base 10 number. strtol skips blanks in front and the loop skips spaces
// and tabs behind, so " 7" and "7\t" both give 7, while "12abc" and "0x10" fail. *out is written
// only on success.
bool old_parse_number(const char *text, long *out)
{
    if (!text)
        return false;
    char *end = nullptr;
    // strtol reports overflow through errno and never resets it, so it must be zero beforehand.
    // "99999999999999999999" is therefore refused and yields the fallback, not the upper bound.
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || errno)
        return false;
    while (*end == ' ' || *end == '\t')
        end++;
    if (*end)
        return false;
    *out = v;
    return true;
}

// Numbers out of range are pulled to the nearest bound, but the fallback is returned as it is. For
// INVENT_GRACE_MS "201" gives 200 and "x" gives 8; for GAP1_GRACE_MS an unset pair gives -1,
// though its range starts at 0.
int old_env_clamped(const char *key, int fallback, int lo, int hi)
{
    long v = 0;
    if (!old_parse_number(old_sched_env_value(key), &v))
        return fallback;
    return v < lo ? lo : v > hi ? hi : (int)v;
}

bool old_env_switch(const char *key, bool fallback)
{
    long v = 0;
    if (!old_parse_number(old_sched_env_value(key), &v))
        return fallback;
    // Any number but zero switches on, "-3" included. Text that isn't a number leaves the
    // fallback.
    return v != 0;
}

bool old_pacing_diag()
{
    const char *diag = getenv("RBE_CROSS_OS_PACING_DIAG");
    if (!diag || !*diag)
        diag = getenv("PSX_NETPLAY_CROSS_OS_PACING_DIAG");
    // The text must be exactly "1"; no number is parsed. A non-empty first name decides alone, so
    // "0" there hides a "1" in the second.
    return diag && strcmp(diag, "1") == 0;
}

// Only an unset first name leads on to the second, so an empty one is returned as the value.
// name_out, when given, must hold 96 bytes and receives the last name looked up, even if neither
// is set.
const char *old_rb_env_str(const char *prefix, const char *key, char *name_out, int flag)
{
    char name[96];
    const char *value = nullptr;
    // Without a prefix there is only one name to read, the VNET_RB_ one.
    if (prefix && prefix[0]) {
        snprintf(name, sizeof name, "%s_%s", prefix, key);
        value = getenv(name);
    }
    if (!value) {
        snprintf(name, sizeof name, "VNET_RB_%s", key);
        value = getenv(name);
    }
    if (name_out && flag)
        snprintf(name_out, 96, "%s", name);
    return value;
}

// Unlike the scheduler's reader, this one answers a number out of range with the fallback: "40"
// for TIP_RUNWAY gives 12, not 32. An empty first name also gives the fallback, whatever the
// second holds.
int old_rb_env_int(const char *prefix, const char *key, int fallback, int min, int max)
{
    const char *v = old_rb_env_str(prefix, key, nullptr, 0);
    if (!v || !v[0])
        return fallback;
    char *end = nullptr;
    long n = strtol(v, &end, 10);
    // Blanks after the number are refused here, so "7 " fails while " 7" passes. Overflow needs no
    // errno check, because strtol then returns the limit of long, which is beyond the ranges used
    // below.
    if (end == v || *end != '\0' || n < min || n > max)
        return fallback;
    return (int)n;
}

int old_rb_env_atoi(const char *prefix, const char *key)
{
    const char *v = old_rb_env_str(prefix, key, nullptr, 0);
    // atoi keeps the digits in front, so "12abc" gives 12, and both "x" and "0x10" give 0.
    int n = v && v[0] ? atoi(v) : 0;
    return n < 0 ? 0 : n;
}

// ---- the ways two names can be set ----

// Values a person might give: numbers in and out of range, blanks around them, words, numbers
// followed by letters, the empty text, a number too large for any range.
const char *const kValues[] = {nullptr, "",      "0",    "1",   "2",   "7",      "12",
                               "39",    "40",    "41",   "-3",  " 7",  "7 ",     "7\t",
                               "x",     "12abc", "0x10", "200", "201", "999999", "99999999999999999999",
                               "+5"};

// Each case sets the first and the second name (null: unset).
std::vector<std::pair<const char *, const char *>> name_cases()
{
    // 22 first values times 5 second values make 110 pairs, including both names unset and both
    // empty.
    std::vector<std::pair<const char *, const char *>> out;
    for (const char *first : kValues)
        for (const char *second : {(const char *)nullptr, "", "5", "30", "1"})
            out.emplace_back(first, second);
    return out;
}

void set_or_clear(const std::string &name, const char *value)
{
    // Unset and empty must stay distinct, since the driver's lookup tells them apart. The 1 lets
    // setenv replace the value left by the previous case.
    if (value)
        setenv(name.c_str(), value, 1);
    else
        unsetenv(name.c_str());
}

std::string show(const char *v) { return v ? "\"" + std::string(v) + "\"" : "unset"; }

void quiet(void *, const char *) {}

// For a switch, fallback is 0 or 1 and the bounds are not used.
struct SchedSetting {
    const char *key;
    bool is_switch;
    int fallback, lo, hi;
};

const SchedSetting kSched[] = {
    {"ZERO_DELAY", true, 0, 0, 0},       {"INVENT_GRACE_MS", false, 8, 0, 200}, {"GAP1_INVENT", true, 1, 0, 0},
    {"GAP1_GRACE_MS", false, -1, 0, 40}, {"TIMESYNC", true, 1, 0, 0},           {"AUTO_DELAY", true, 1, 0, 0},
    {"ADAPT_DELAY", true, 1, 0, 0},
};

TEST(RbEnv, SchedulerSettingsKeepTheirNamesAndPrecedence)
{
    vnet_sched_set_log_sink(quiet, nullptr);
    for (const SchedSetting &s : kSched) {
        const std::string first = std::string("RBE_RB_") + s.key, second = std::string("PSX_RB_") + s.key;
        for (auto [a, b] : name_cases()) {
            set_or_clear(first, a);
            set_or_clear(second, b);
            int expected = s.is_switch ? (int)old_env_switch(s.key, s.fallback != 0)
                                       : old_env_clamped(s.key, s.fallback, s.lo, s.hi);
            // The reload comes after both names are set and before the setting is asked for, so
            // that the answer belongs to this pair.
            vnet_sched_reload_settings_for_tests();
            EXPECT_EQ(vnet_sched_setting_for_tests(s.key), expected)
                << first << "=" << show(a) << " " << second << "=" << show(b);
        }
        unsetenv(first.c_str());
        unsetenv(second.c_str());
    }
    // This setting is kept out of the table because its two names don't follow the common prefixes
    // and its value is compared as text.
    for (auto [a, b] : name_cases()) {
        set_or_clear("RBE_CROSS_OS_PACING_DIAG", a);
        set_or_clear("PSX_NETPLAY_CROSS_OS_PACING_DIAG", b);
        vnet_sched_reload_settings_for_tests();
        EXPECT_EQ(vnet_sched_setting_for_tests("CROSS_OS_PACING_DIAG"), old_pacing_diag() ? 1 : 0)
            << "RBE_CROSS_OS_PACING_DIAG=" << show(a) << " PSX_NETPLAY_CROSS_OS_PACING_DIAG=" << show(b);
    }
    unsetenv("RBE_CROSS_OS_PACING_DIAG");
    unsetenv("PSX_NETPLAY_CROSS_OS_PACING_DIAG");
    // -2 marks an unknown key. It can't be confused with a setting, as the lowest value expected
    // from the table is -1.
    EXPECT_EQ(vnet_sched_setting_for_tests("NO_SUCH_KEY"), -2);
    // Reloading once the names are cleared keeps the last case from reaching later tests in this
    // process.
    vnet_sched_reload_settings_for_tests();
    vnet_sched_set_log_sink(nullptr, nullptr);
}

// When leading is true, fallback, lo and hi are ignored, because the atoi reader has no range and
// gives 0 for an unset name.
struct DriverSetting {
    const char *key;
    bool leading; // atoi, negative as 0
    int fallback, lo, hi;
};

const DriverSetting kDriver[] = {
    {"PREDICTION", false, 0, 1, 32},
    {"SNAP_INTERVAL", false, 1, 1, 16},
    {"EPISODE_TIMEOUT_MS", false, 2000, 100, 30000},
    {"LOCKSTEP_TICKS", false, 60, 0, 600},
    {"FORCE_FORK", true, 0, 0, 0},
    {"FORCE_MISPREDICT", true, 0, 0, 0},
    {"FORCE_BOOT_FORK", false, 0, 0, 1},
    {"FORCE_MOD_MISMATCH", false, 0, 0, 1},
    {"ALLOW_BOOT_FORK", false, 0, 0, 1},
    {"ALLOW_MOD_MISMATCH", false, 0, 0, 1},
    {"TIP_RUNWAY", false, 12, 0, 32},
    {"FORK_LIMIT_MS", false, 4000, 200, 120000},
    {"FRONTIER_LIMIT_MS", false, 5000, 1000, 600000},
    {"STALL_LIMIT_MS", false, 10000, 1000, 600000},
};

TEST(RbEnv, DriverSettingsKeepTheirNamesAndPrecedence)
{
    auto driver = std::make_unique<vnet_rb_driver>();
    for (const char *prefix : {"NES_RB", "", "OTHER"}) {
        driver->cfg.env_prefix = prefix;
        for (const DriverSetting &s : kDriver) {
            // With an empty prefix the NES_RB_ name is still set, to show that it is ignored: "7"
            // there and "5" in VNET_RB_PREDICTION must give 5, but 7 under the prefix NES_RB.
            const std::string first = std::string(prefix[0] ? prefix : "NES_RB") + "_" + s.key;
            const std::string second = std::string("VNET_RB_") + s.key;
            for (auto [a, b] : name_cases()) {
                set_or_clear(first, a);
                set_or_clear(second, b);
                int expected =
                    s.leading ? old_rb_env_atoi(prefix, s.key) : old_rb_env_int(prefix, s.key, s.fallback, s.lo, s.hi);
                EXPECT_EQ(vnet_rb_driver_setting_for_tests(prefix, s.key), expected)
                    << "prefix \"" << prefix << "\" " << first << "=" << show(a) << " " << second << "=" << show(b);
                // rb_env_int is held to the strict reader's results, so settings read by the atoi
                // rule are left out.
                if (!s.leading)
                    EXPECT_EQ(rb_env_int(driver.get(), s.key, s.fallback, s.lo, s.hi), expected)
                        << "rb_env_int, prefix \"" << prefix << "\" " << first << "=" << show(a) << " " << second << "="
                        << show(b);
            }
            unsetenv(first.c_str());
            unsetenv(second.c_str());
        }
    }
    EXPECT_EQ(vnet_rb_driver_setting_for_tests("NES_RB", "NO_SUCH_KEY"), -2);
}

TEST(RbEnv, DriverTextsAndTheNameReadLastAreAsBefore)
{
    for (const char *prefix : {"NES_RB", ""}) {
        for (const char *key : {"LOCKSTEP", "FORCE_MODSET", "ALLOW_BOOT_FORK"}) {
            const std::string first = std::string("NES_RB_") + key, second = std::string("VNET_RB_") + key;
            for (auto [a, b] : name_cases()) {
                set_or_clear(first, a);
                set_or_clear(second, b);
                char old_name[96] = "";
                const char *old_value = old_rb_env_str(prefix, key, old_name, 1);
                char value[1024], name[96];
                int found = vnet_rb_driver_env_for_tests(prefix, key, value, sizeof value, name, sizeof name);
                const std::string where =
                    std::string("prefix \"") + prefix + "\" " + first + "=" + show(a) + " " + second + "=" + show(b);
                // The comparison is with a bool, so found must be exactly 0 or 1. An empty value
                // counts as found.
                EXPECT_EQ(found, old_value != nullptr) << where;
                if (found && old_value) {
                    EXPECT_STREQ(value, old_value) << where;
                }
                // The name is checked even when nothing was found; it must then be the VNET_RB_
                // one, the last tried.
                EXPECT_STREQ(name, old_name) << where;
            }
            unsetenv(first.c_str());
            unsetenv(second.c_str());
        }
    }
}

} // namespace
