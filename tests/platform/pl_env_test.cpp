// The environment reader: the lookup (set, empty, cut), the two rules of precedence over whole
// names and over prefixes with a key, the number rules of settings and a record read by its
// table. The name lists are the program's own (the pairs its readers use).
#include "platform/pl_env.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// The system can hold a variable set to the empty text (Windows' C library cannot: setting ""
// removes it); cases that need one are skipped where it cannot.
bool holds_empty()
{
    setenv("PL_ENV_TEST_EMPTY", "", 1);
    bool held = pl_env_is_set("PL_ENV_TEST_EMPTY") != 0;
    unsetenv("PL_ENV_TEST_EMPTY");
    return held;
}

void set_or_clear(const char *name, const char *value)
{
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

TEST(PlEnv, LookupTellsUnsetEmptyAndLengthAndCuts)
{
    unsetenv("PL_ENV_TEST_A");
    char out[8] = "junk";
    EXPECT_EQ(pl_env_lookup("PL_ENV_TEST_A", out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(pl_env_is_set("PL_ENV_TEST_A"), 0);
    EXPECT_EQ(pl_env_lookup(nullptr, out, sizeof out), -1);
    EXPECT_EQ(pl_env_lookup("", out, sizeof out), -1);

    setenv("PL_ENV_TEST_A", "abcdefghij", 1);
    EXPECT_EQ(pl_env_lookup("PL_ENV_TEST_A", out, sizeof out), 10);
    EXPECT_STREQ(out, "abcdefg"); // cut, terminated
    EXPECT_EQ(pl_env_lookup("PL_ENV_TEST_A", nullptr, 0), 10);
    EXPECT_EQ(pl_env_is_set("PL_ENV_TEST_A"), 1);
    // pl_os_env refuses what does not fit instead of cutting it.
    EXPECT_EQ(pl_os_env("PL_ENV_TEST_A", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    setenv("PL_ENV_TEST_A", "abc", 1);
    EXPECT_EQ(pl_os_env("PL_ENV_TEST_A", out, sizeof out), 1);
    EXPECT_STREQ(out, "abc");

    if (holds_empty()) {
        setenv("PL_ENV_TEST_A", "", 1);
        EXPECT_EQ(pl_env_lookup("PL_ENV_TEST_A", out, sizeof out), 0);
        EXPECT_EQ(pl_env_is_set("PL_ENV_TEST_A"), 1);
        EXPECT_EQ(pl_os_env("PL_ENV_TEST_A", out, sizeof out), 0);
    }
    unsetenv("PL_ENV_TEST_A");
}

// Two names and how they are set: which one the rule takes, its value, and the name read last.
struct PickCase {
    const char *first, *second; // values (null: unset)
    pl_env_rule rule;
    int taken;
    const char *value;
    int last; // index of the name read last
};

void check_pick(const pl_env_names &names, const char *first_name, const char *second_name, const PickCase &c)
{
    set_or_clear(first_name, c.first);
    set_or_clear(second_name, c.second);
    pl_env_names n = names;
    n.rule = c.rule;
    char value[32] = "junk", name[64] = "junk";
    int taken = pl_env_pick(n, value, sizeof value, name, sizeof name);
    const char *rule = c.rule == PL_ENV_FIRST_SET ? "first set" : "first value";
    const std::string where = std::string(rule) + ": " + first_name + "=" + (c.first ? c.first : "(unset)") + " " +
                              second_name + "=" + (c.second ? c.second : "(unset)");
    EXPECT_EQ(taken, c.taken) << where;
    EXPECT_STREQ(value, c.value) << where;
    EXPECT_STREQ(name, c.last == 0 ? first_name : second_name) << where;
}

const PickCase kPickCases[] = {
    // Neither set: nothing taken, the last name tried is the second.
    {nullptr, nullptr, PL_ENV_FIRST_VALUE, -1, "", 1},
    {nullptr, nullptr, PL_ENV_FIRST_SET, -1, "", 1},
    // The first wins when it has a value, under both rules.
    {"7", "9", PL_ENV_FIRST_VALUE, 0, "7", 0},
    {"7", "9", PL_ENV_FIRST_SET, 0, "7", 0},
    {"7", nullptr, PL_ENV_FIRST_SET, 0, "7", 0},
    // Only the second set.
    {nullptr, "9", PL_ENV_FIRST_VALUE, 1, "9", 1},
    {nullptr, "9", PL_ENV_FIRST_SET, 1, "9", 1},
};

// Cases with a name set to the empty text: the two rules part.
const PickCase kEmptyCases[] = {
    {"", "9", PL_ENV_FIRST_VALUE, 1, "9", 1},     {"", "9", PL_ENV_FIRST_SET, 0, "", 0},
    {"", "", PL_ENV_FIRST_VALUE, -1, "", 1},      {"", nullptr, PL_ENV_FIRST_SET, 0, "", 0},
    {"7", "", PL_ENV_FIRST_VALUE, 0, "7", 0},     {nullptr, "", PL_ENV_FIRST_SET, 1, "", 1},
    {nullptr, "", PL_ENV_FIRST_VALUE, -1, "", 1},
};

// The program's name lists: whole names (aliases) and prefixes with a key.
struct NameList {
    const char *const *entries;
    const char *key;
    const char *first, *second; // the names they make
};
const char *const kBootTiming[] = {"PSX_LAUNCHER_BOOT_TIMING", "ZOD_BOOT_TIMING"};
const char *const kPacingDiag[] = {"RBE_CROSS_OS_PACING_DIAG", "PSX_NETPLAY_CROSS_OS_PACING_DIAG"};
const char *const kSnapDepth[] = {"NES_RB_SNAP_DEPTH", "VNET_RB_SNAP_DEPTH"};
const char *const kSchedPrefixes[] = {"RBE_RB_", "PSX_RB_"};
const char *const kDriverPrefixes[] = {"NES_RB_", "VNET_RB_"};
const NameList kLists[] = {
    {kBootTiming, nullptr, "PSX_LAUNCHER_BOOT_TIMING", "ZOD_BOOT_TIMING"},
    {kPacingDiag, nullptr, "RBE_CROSS_OS_PACING_DIAG", "PSX_NETPLAY_CROSS_OS_PACING_DIAG"},
    {kSnapDepth, nullptr, "NES_RB_SNAP_DEPTH", "VNET_RB_SNAP_DEPTH"},
    {kSchedPrefixes, "GAP1_GRACE_MS", "RBE_RB_GAP1_GRACE_MS", "PSX_RB_GAP1_GRACE_MS"},
    {kDriverPrefixes, "PREDICTION", "NES_RB_PREDICTION", "VNET_RB_PREDICTION"},
};

TEST(PlEnv, PickKeepsEachRuleOfPrecedence)
{
    const bool empty = holds_empty();
    for (const NameList &list : kLists) {
        pl_env_names names = {list.entries, 2, list.key, PL_ENV_FIRST_VALUE};
        for (const PickCase &c : kPickCases)
            check_pick(names, list.first, list.second, c);
        if (empty)
            for (const PickCase &c : kEmptyCases)
                check_pick(names, list.first, list.second, c);
        unsetenv(list.first);
        unsetenv(list.second);
    }
}

TEST(PlEnv, PickSkipsEmptyEntriesAndCutsTheValue)
{
    // An empty first prefix (a configuration without one) is not looked up at all.
    const char *const entries[] = {"", "VNET_RB_"};
    setenv("PL_ENV_TEST_KEY", "1", 1); // the bare key: never a name of the list
    setenv("VNET_RB_PL_ENV_TEST_KEY", "123456789", 1);
    char value[4], name[64];
    EXPECT_EQ(pl_env_pick({entries, 2, "PL_ENV_TEST_KEY", PL_ENV_FIRST_SET}, value, sizeof value, name, sizeof name),
              1);
    EXPECT_STREQ(value, "123");
    EXPECT_STREQ(name, "VNET_RB_PL_ENV_TEST_KEY");
    EXPECT_EQ(pl_env_pick({nullptr, 0, nullptr, PL_ENV_FIRST_SET}, value, sizeof value, name, sizeof name), -1);
    EXPECT_STREQ(name, "");
    unsetenv("PL_ENV_TEST_KEY");
    unsetenv("VNET_RB_PL_ENV_TEST_KEY");
}

struct NumberCase {
    pl_env_number rule;
    const char *text;
    long expected; // with default 5 and range 1..10
};

const NumberCase kNumbers[] = {
    {PL_ENV_IN_RANGE, nullptr, 5},
    {PL_ENV_IN_RANGE, "", 5},
    {PL_ENV_IN_RANGE, "7", 7},
    {PL_ENV_IN_RANGE, " 7", 7},
    {PL_ENV_IN_RANGE, "7 ", 5},
    {PL_ENV_IN_RANGE, "11", 5},
    {PL_ENV_IN_RANGE, "0", 5},
    {PL_ENV_IN_RANGE, "1", 1},
    {PL_ENV_IN_RANGE, "10", 10},
    {PL_ENV_IN_RANGE, "7x", 5},
    {PL_ENV_IN_RANGE, "x", 5},
    {PL_ENV_IN_RANGE, "+7", 7},
    {PL_ENV_IN_RANGE, "99999999999999999999", 5},
    {PL_ENV_CLAMPED, nullptr, 5},
    {PL_ENV_CLAMPED, "", 5},
    {PL_ENV_CLAMPED, "7", 7},
    {PL_ENV_CLAMPED, "7 \t", 7},
    {PL_ENV_CLAMPED, "40", 10},
    {PL_ENV_CLAMPED, "-4", 1},
    {PL_ENV_CLAMPED, "7x", 5},
    {PL_ENV_CLAMPED, "99999999999999999999", 5},
    {PL_ENV_SWITCH, nullptr, 5},
    {PL_ENV_SWITCH, "0", 0},
    {PL_ENV_SWITCH, "3", 1},
    {PL_ENV_SWITCH, "-1", 1},
    {PL_ENV_SWITCH, "on", 5},
    {PL_ENV_SWITCH, "0 ", 0},
    {PL_ENV_LEADING, nullptr, 5},
    {PL_ENV_LEADING, "", 1},
    {PL_ENV_LEADING, "12abc", 10},
    {PL_ENV_LEADING, "3abc", 3},
    {PL_ENV_LEADING, "abc", 1},
    {PL_ENV_LEADING, "-9", 1},
};

TEST(PlEnv, NumberRules)
{
    for (const NumberCase &c : kNumbers) {
        pl_env_setting s = {"K", c.rule, 5, 1, 10};
        EXPECT_EQ(pl_env_number_of(c.text, s), c.expected)
            << "rule " << c.rule << " text " << (c.text ? c.text : "(none)");
    }
}

struct Record {
    int a, b, c;
};
constexpr pl_env_row<Record, int> kRows[] = {
    {{"A", PL_ENV_IN_RANGE, 1, 0, 9}, &Record::a},
    {{"B", PL_ENV_CLAMPED, 2, 0, 9}, &Record::b},
    {{"C", PL_ENV_SWITCH, 1, 0, 1}, &Record::c},
};

TEST(PlEnv, RecordIsFilledFromItsTable)
{
    const char *const prefixes[] = {"PL_ENV_TEST_FIRST_", "PL_ENV_TEST_SECOND_"};
    setenv("PL_ENV_TEST_FIRST_A", "4", 1);
    setenv("PL_ENV_TEST_SECOND_A", "6", 1);
    setenv("PL_ENV_TEST_SECOND_B", "50", 1);
    unsetenv("PL_ENV_TEST_FIRST_B");
    setenv("PL_ENV_TEST_FIRST_C", "0", 1);
    Record r = {-1, -1, -1};
    pl_env_read_record({prefixes, 2, nullptr, PL_ENV_FIRST_VALUE}, kRows, &r);
    EXPECT_EQ(r.a, 4);
    EXPECT_EQ(r.b, 9);
    EXPECT_EQ(r.c, 0);
    for (const char *n : {"PL_ENV_TEST_FIRST_A", "PL_ENV_TEST_SECOND_A", "PL_ENV_TEST_SECOND_B", "PL_ENV_TEST_FIRST_C"})
        unsetenv(n);
    pl_env_read_record({prefixes, 2, nullptr, PL_ENV_FIRST_VALUE}, kRows, &r);
    EXPECT_EQ(r.a, 1);
    EXPECT_EQ(r.b, 2);
    EXPECT_EQ(r.c, 1);
}

} // namespace
