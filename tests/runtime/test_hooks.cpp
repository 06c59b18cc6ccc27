// Function-entry hooks: the registry, validation messages, arming, the due test, firing with
// its guard, and the zero-time return of a skipped routine.
#include <string>

#include "rt_support.h"

namespace {

// Both are process-wide and outlive a test, so a test that depends on them sets them first.
// g_result is what the plugin answers: nonzero skips the hooked routine, zero lets it run.
int g_calls = 0;
int g_result = 0;
// The comma operator counts the call first and then yields g_result, so g_calls goes up whichever
// answer is given.
int plugin(uint16_t) { return ++g_calls, g_result; }
// Exists to have a different function address from plugin, which the registry must treat as a
// conflict under a known name.
int other_plugin(uint16_t) { return 0; }

using HookRegistry = RuntimeImage;

TEST_F(HookRegistry, RegistrationRules)
{
    struct Case {
        const char *what;
        const char *name;
        uint16_t address;
        nes_mod_function_entry_fn callback;
        int expected;
    };
    // The rows run in order against one registry: the first creates the entry that the next three
    // repeat or contradict, so moving it would change their results.
    const Case cases[] = {
        {"new name", "count_routine", RT_ROUTINE, plugin, 1},
        {"same name, address and callback again", "count_routine", RT_ROUTINE, plugin, 1},
        {"known name at another address", "count_routine", 0x9001, plugin, 0},
        {"known name with another callback", "count_routine", RT_ROUTINE, other_plugin, 0},
        {"null name", nullptr, RT_ROUTINE, plugin, 0},
        {"empty name", "", RT_ROUTINE, plugin, 0},
        {"null callback", "tail", RT_TAIL, nullptr, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(nes_mod_register_function_entry_plugin(c.name, c.address, c.callback), c.expected) << c.what;
    // Seven attempts leave one entry: the exact repeat returns 1 without adding a second, and the
    // refused rows leave nothing behind.
    EXPECT_EQ(nes_mod_function_hook_count(), 1u);
    EXPECT_EQ(nes_mod_function_hook_enabled("count_routine"), 0); // registered disabled
    EXPECT_EQ(nes_mod_set_function_hook_enabled("nobody", 1), 0);
    EXPECT_EQ(nes_mod_set_function_hook_enabled(nullptr, 1), 0);
    EXPECT_EQ(nes_mod_function_hook_enabled(nullptr), 0);
}

TEST_F(HookRegistry, TheTableHolds128Registrations)
{
    static char names[129][8];
    // The names must differ, because repeating a name with the same address and callback succeeds
    // without using up an entry. The longest, "p128", takes 5 of the 8 bytes with its terminator.
    for (int i = 0; i < 129; i++)
        std::snprintf(names[i], sizeof names[i], "p%d", i);
    for (int i = 0; i < 128; i++)
        ASSERT_EQ(nes_mod_register_function_entry_plugin(names[i], 0x9000, plugin), 1) << i;
    EXPECT_EQ(nes_mod_register_function_entry_plugin(names[128], 0x9000, plugin), 0);
    EXPECT_EQ(nes_mod_function_hook_count(), 128u);
    const char *name = nullptr;
    uint16_t address = 0;
    // Indices start at 0, so 127 is the last entry of a full table and 128 is already out of
    // range. Null may be passed for results the caller does not want.
    EXPECT_EQ(nes_mod_function_hook_at(127, &name, &address, nullptr, nullptr), 1);
    EXPECT_STREQ(name, "p127");
    EXPECT_EQ(nes_mod_function_hook_at(128, &name, nullptr, nullptr, nullptr), 0);
}

TEST_F(HookRegistry, EntryCallAndEnabledCount)
{
    g_calls = 0;
    g_result = 1;
    ASSERT_EQ(nes_mod_register_function_entry_plugin("count_routine", RT_ROUTINE, plugin), 1);
    EXPECT_EQ(nes_mod_function_entry(RT_ROUTINE), 0); // nothing enabled: not even called
    EXPECT_EQ(g_calls, 0);
    int listened = 0;
    static int *s_listened;
    // The listener lambda captures nothing, so it reaches this test's local counter through a
    // static pointer.
    s_listened = &listened;
    nes_mod_function_hooks_set_listener([] { (*s_listened)++; });
    ASSERT_EQ(nes_mod_set_function_hook_enabled("count_routine", 1), 1);
    EXPECT_EQ(nes_mod_set_function_hook_enabled("count_routine", 1), 1); // no change
    // Enabling twice returns 1 both times, but only the first call changes the state, so the
    // listener has run once.
    EXPECT_EQ(listened, 1);
    EXPECT_EQ(nes_mod_function_hooks_active(), 1u);
    EXPECT_EQ(nes_mod_function_entry(RT_ROUTINE), 1);
    EXPECT_EQ(nes_mod_function_entry(RT_TAIL), 0);
    // Only the RT_ROUTINE entry counts as a hit: the call made while nothing was enabled and the
    // one at RT_TAIL, where no plugin is registered, add nothing.
    EXPECT_EQ(nes_mod_function_hook_hits(), 1u);
    nes_mod_disable_all_function_hooks();
    EXPECT_EQ(listened, 2);
    EXPECT_EQ(nes_mod_function_hooks_active(), 0u);
    EXPECT_EQ(nes_mod_function_hook_enabled("count_routine"), 0);
}

struct MessageCase {
    const char *what;
    std::string expected;
};

// Each block starts from an empty registry and captures stderr around a single validation, so the
// whole text can be compared exactly. Without the reset, plugins left from the block before would
// add lines of their own.
TEST_F(HookRegistry, ValidationMessages)
{
    // A declared name at another address: two lines.
    {
        nes_mod_function_hooks_reset_for_tests();
        ASSERT_EQ(nes_mod_register_function_entry_plugin("count_routine", 0x9001, plugin), 1);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(rez_hooks_validate());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[rez hooks] plugin count_routine registered at $9001, but game.toml declares "
                  "that site at $9000\n"
                  "[rez hooks] plugin count_routine registered at $9001: this program declares no "
                  "such [[mod_function_hook]] site (game.toml)\n");
    }
    // An undeclared name.
    {
        nes_mod_function_hooks_reset_for_tests();
        ASSERT_EQ(nes_mod_register_function_entry_plugin("nowhere", 0x1234, plugin), 1);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(rez_hooks_validate());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[rez hooks] plugin nowhere registered at $1234: this program declares no such "
                  "[[mod_function_hook]] site (game.toml)\n");
    }
    // A ninth plugin at one site (the unnamed row at $A001 takes plugins by address).
    {
        nes_mod_function_hooks_reset_for_tests();
        static const char *names[] = {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8"};
        // The site has room for eight, so t0 to t7 fit and t8 is left over. It causes two lines:
        // one for the full site and one that treats t8 as registered at no declared site.
        for (const char *n : names)
            ASSERT_EQ(nes_mod_register_function_entry_plugin(n, RT_TAIL, plugin), 1);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(rez_hooks_validate());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[rez hooks] more than 8 plugins at site  $A001\n"
                  "[rez hooks] plugin t8 registered at $A001: this program declares no such "
                  "[[mod_function_hook]] site (game.toml)\n");
    }
    // A failed validation leaves the sites disarmed even with plugins enabled.
    ASSERT_EQ(nes_mod_set_function_hook_enabled("t0", 1), 1);
    EXPECT_EQ(rez_hooks_armed, 0);
    // Eight plugins at the site are fine.
    nes_mod_function_hooks_reset_for_tests();
    for (int i = 0; i < 8; i++) {
        static const char *names[] = {"u0", "u1", "u2", "u3", "u4", "u5", "u6", "u7"};
        ASSERT_EQ(nes_mod_register_function_entry_plugin(names[i], RT_TAIL, plugin), 1);
    }
    testing::internal::CaptureStderr();
    EXPECT_TRUE(rez_hooks_validate());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Every test starts with one plugin, count_routine, registered at RT_ROUTINE, validated, enabled
// and armed, and with a zero result, so the routine runs unless the test sets g_result.
class Hooks : public RuntimeImage {
protected:
    void SetUp() override
    {
        RuntimeImage::SetUp();
        g_calls = 0;
        g_result = 0;
        ASSERT_EQ(nes_mod_register_function_entry_plugin("count_routine", RT_ROUTINE, plugin), 1);
        // Arming needs both a successful validation and an enabled registration. Validation alone
        // leaves rez_hooks_armed at 0; the enable that follows turns it to 1 without validating
        // again.
        ASSERT_TRUE(rez_hooks_validate());
        EXPECT_EQ(rez_hooks_armed, 0); // nothing enabled yet
        ASSERT_EQ(nes_mod_set_function_hook_enabled("count_routine", 1), 1);
        ASSERT_EQ(rez_hooks_armed, 1);
    }
    // Steps until the CPU stands at the routine's entry (its site not fired yet).
    void step_to_routine()
    {
        // The PC also stands at RT_ROUTINE just after a plugin has returned zero, with
        // rez_hook_passed equal to that address. The second test steps over that case and goes on
        // to the next entry. The count bounds the loop if the routine is never reached.
        for (int i = 0; i < 100000 && !(cpu.pc == RT_ROUTINE && rez_hook_passed != RT_ROUTINE); i++)
            rez_run_step();
        ASSERT_EQ(cpu.pc, RT_ROUTINE);
    }
};

TEST_F(Hooks, NonzeroResultReturnsFromTheRoutineInZeroTime)
{
    g_result = 1;
    step_to_routine();
    const uint8_t s = cpu.s;
    const uint64_t cycles = rez_cycle_count();
    const uint8_t counter = rez_test::peek(RT_COUNTER);
    const int calls = g_calls;
    rez_run_step(); // the site is due: the plugin skips the routine
    EXPECT_EQ(g_calls, calls + 1);
    EXPECT_EQ(cpu.pc, RT_AFTER_JSR);
    // Skipping acts as an RTS: the two bytes of return address that JSR pushed are popped. The
    // cast keeps the sum in 8 bits, as the stack pointer wraps: $FE + 2 gives $00.
    EXPECT_EQ(cpu.s, (uint8_t)(s + 2));
    EXPECT_EQ(rez_cycle_count(), cycles); // no bus cycle
    EXPECT_EQ(rez_test::peek(RT_COUNTER), counter);
    // Over whole frames the routine never runs.
    rez_test::run_frames(2);
    EXPECT_EQ(rez_test::peek(RT_COUNTER), counter);
    // The tail is reached through the routine, and every entry since boot was skipped, so its
    // counter has not moved either.
    EXPECT_EQ(rez_test::peek(RT_TAIL_COUNTER), 0);
    rez_hook_stats st{};
    rez_hooks_stats(0, &st);
    EXPECT_EQ(st.calls, (uint64_t)g_calls);
    EXPECT_EQ(st.skips, (uint64_t)g_calls);
    // Site -1 asks for the total over the sites. Only site 0 has an enabled plugin here, so the
    // total equals its own count.
    rez_hooks_stats(-1, &st);
    EXPECT_EQ(st.skips, (uint64_t)g_calls);
}

TEST_F(Hooks, ReturnObserverRunsAfterASkippedRoutine)
{
    // Static, so that the observer lambda can use it without a capture; it is set to 0 explicitly
    // because a static keeps its value if the test is repeated in one process.
    static int observed;
    observed = 0;
    g_result = 1;
    step_to_routine();
    rez_cpu_rts_observer = [] { observed++; };
    rez_run_step();
    rez_cpu_rts_observer = nullptr;
    EXPECT_EQ(observed, 1);
}

TEST_F(Hooks, ZeroResultLetsTheRoutineRunOnceThenFiresAgain)
{
    g_result = 0;
    step_to_routine();
    // Firing takes a step of its own: the PC stays at the entry, and rez_hook_passed remembers the
    // address so that the next step runs the instruction instead of calling the plugin again.
    rez_run_step(); // plugin called, the routine is passed
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(rez_hook_passed, RT_ROUTINE);
    EXPECT_EQ(cpu.pc, RT_ROUTINE);
    EXPECT_FALSE(rez_hooks_due(RT_ROUTINE));
    rez_run_step(); // the routine's first instruction runs, no second call
    EXPECT_EQ(g_calls, 1);
    // -1 means that no site is passed. It must be back once the first instruction has run, or the
    // next call of the routine would not fire.
    EXPECT_EQ(rez_hook_passed, -1);
    rez_test::run_frames(3);
    // Every entry fired exactly once and the routine ran every time.
    EXPECT_EQ((uint8_t)g_calls, rez_test::peek(RT_COUNTER));
    EXPECT_GT(g_calls, 3);
}

TEST_F(Hooks, TranslatedAndInterpretedEntriesFireAlike)
{
    // Each pass boots afresh and clears g_calls before the first frame, so the plugin's count and
    // the routine's counter cover the same calls.
    for (uint8_t native : {0, 1}) {
        std::string error;
        ASSERT_TRUE(boot(&error)) << error;
        rez_run_native = native;
        g_calls = 0;
        rez_test::run_frames(2);
        // The counter in RAM is one byte, so the call count is cut to 8 bits before comparing: 300
        // calls would match a counter of 44.
        EXPECT_EQ((uint8_t)g_calls, rez_test::peek(RT_COUNTER)) << "native " << (int)native;
        EXPECT_GT(g_calls, 0);
    }
}

TEST_F(Hooks, NotDueWhileAnInterruptIsPending)
{
    step_to_routine();
    EXPECT_TRUE(rez_hooks_due(RT_ROUTINE));
    EXPECT_FALSE(rez_hooks_due(RT_ROUTINE + 1)); // not a site
    // Each flag is raised alone and cleared before the next, which shows that any one of them is
    // enough to hold the site back.
    uint8_t *flags[] = {&cpu.nmi_pending, &cpu.irq_pending, &cpu.reset_entry};
    for (uint8_t *flag : flags) {
        *flag = 1;
        EXPECT_FALSE(rez_hooks_due(RT_ROUTINE));
        *flag = 0;
    }
    EXPECT_TRUE(rez_hooks_due(RT_ROUTINE));
}

TEST_F(Hooks, DisablingTheLastRegistrationDisarms)
{
    // Set by hand so that the check for -1 below proves that disarming clears it; a stale value
    // would suppress the first firing after the hooks are armed again.
    rez_hook_passed = RT_ROUTINE;
    ASSERT_EQ(nes_mod_set_function_hook_enabled("count_routine", 0), 1);
    EXPECT_EQ(rez_hooks_armed, 0);
    EXPECT_EQ(rez_hook_passed, -1);
    ASSERT_EQ(nes_mod_set_function_hook_enabled("count_routine", 1), 1);
    EXPECT_EQ(rez_hooks_armed, 1);
    // Suspending disarms without touching the enabled state, so lifting it arms the hooks again
    // with no new enable call.
    rez_hooks_suspend(1);
    EXPECT_EQ(rez_hooks_armed, 0);
    rez_hooks_suspend(0);
    EXPECT_EQ(rez_hooks_armed, 1);
    nes_mod_disable_all_function_hooks();
    EXPECT_EQ(rez_hooks_armed, 0);
}

TEST_F(Hooks, GuardRefusalsCountAMismatchAndNeverCallPlugins)
{
    ASSERT_EQ(nes_mod_register_function_entry_plugin("long_guard", RT_LONG_GUARD, plugin), 1);
    ASSERT_EQ(nes_mod_register_function_entry_plugin("unreadable", RT_UNREADABLE, plugin), 1);
    // The two new registrations have to be validated before their sites can fire.
    ASSERT_TRUE(rez_hooks_validate());
    ASSERT_EQ(nes_mod_set_function_hook_enabled("long_guard", 1), 1);
    ASSERT_EQ(nes_mod_set_function_hook_enabled("unreadable", 1), 1);
    rez_test::run_frames(1);
    // The frame just run has already called the plugin through count_routine, so the count
    // restarts here.
    g_calls = 0;
    const uint16_t pcs[] = {RT_LONG_GUARD, RT_UNREADABLE};
    for (int site = 2; site <= 3; site++) {
        uint16_t pc = pcs[site - 2];
        cpu.pc = pc;
        // Called directly, without the due test, so that only the guard can stop the plugin. A
        // refusal leaves the PC in place and adds to mismatches, not to calls.
        rez_hooks_fire(pc);
        EXPECT_EQ(g_calls, 0) << pc;
        EXPECT_EQ(cpu.pc, pc);
        rez_hook_stats st{};
        rez_hooks_stats(site, &st);
        EXPECT_EQ(st.mismatches, 1u) << pc;
        EXPECT_EQ(st.calls, 0u);
    }
    rez_hook_stats total{};
    rez_hooks_stats(-1, &total);
    EXPECT_EQ(total.mismatches, 2u);
    // Filled with ones so that the zero sum shows that an unknown site index clears the structure
    // instead of leaving it untouched.
    rez_hook_stats none{1, 1, 1};
    rez_hooks_stats(99, &none);
    EXPECT_EQ(none.calls + none.skips + none.mismatches, 0u);
}

TEST_F(Hooks, PatchedSiteCodeSilencesTheSite)
{
    rez_test::run_frames(1);
    const int calls = g_calls;
    // PRG offset $1004 is seen at $9004, as bank 1 sits at $9000. INC $10 fills $9000-$9001 and
    // the JMP starts at $9002, so this is the high byte of its target.
    hw_cart.prg_rom[0x1000 + 4] = 0xA0; // JMP $9FFF -> JMP $A0FF: the guarded bytes differ
    cpu.pc = RT_ROUTINE;
    rez_hooks_fire(RT_ROUTINE);
    EXPECT_EQ(g_calls, calls);
    rez_hook_stats st{};
    rez_hooks_stats(0, &st);
    // The frame before the patch ran with matching bytes, so the single mismatch comes from the
    // direct call above.
    EXPECT_EQ(st.mismatches, 1u);
    hw_cart.prg_rom[0x1000 + 4] = 0x9F;
}

} // namespace
