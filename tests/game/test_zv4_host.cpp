// The game's extras: the usage block, the sixteen options, the QA entry, the menu item, the
// control-port command's view rule, the settings record and the registrations.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "game/zv4_coop.h"
#include "game/zv4_host.h"
#include "game/zv4_wide.h"
#include "game/zv4_world.h"
#include "mods/nes/mod_runtime.h"
#include "runtime/mod_function_hooks.h"
#include "runtime/rez_mod_state.h"
#include "runtime/rez_session.h"
#include "ui/vorel_runtime_ui.h"
#include "zv4_support.h"

namespace {

// The tests below drive the game through this one table, the same set of function pointers and
// records the host gets. The switches behind it belong to the process, not to a test, so a value
// set through one test stays until something sets it back; that is why several tests end by
// turning co-op and other switches off.
const rez_host_extras_table &table()
{
    const rez_host_extras_table *x = rez_host_extras();
    EXPECT_NE(x, nullptr);
    return *x;
}

// The result is the option handler's own verdict: true when it took the value, false when it
// refused the value or does not know the name.
bool option(const char *name, const char *value) { return table().option(nullptr, name, value); }

std::string scratch(const char *name) { return program_test::scratch_dir(std::string("zv4_host_") + name); }

TEST(Zv4Host, UsageBlockIsByteForByte)
{
    // The stream owns this buffer while it is open and may move it as it grows, so text and size
    // are read only after the fclose below. The buffer comes from malloc and is released with free
    // at the end.
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    ASSERT_NE(stream, nullptr);
    rez_session_print_options(stream);
    std::fclose(stream);
    const std::string expected =
        "       game options:\n"
        "         --no-flicker VALUE  on|off: complete native actors without sprite-limit flicker\n"
        "         --slowdown-reduction VALUE  on|off: extra native CPU budget at the normal video/audio rate\n"
        "         --weapon-cycle VALUE  on|off: cycle acquired weapons and helpers with L/R\n"
        "         --coop-view VALUE  shared|split|player1|player2: local co-op presentation\n"
        "         --coop-wait VALUE  either|both: native exit admission policy\n"
        "         --zv4-coop-poke VALUE  FRAME:SEAT:HEX_ADDRESS:HEX_VALUE: personal QA prerequisite\n"
        "         --zv4-qa-entry VALUE  stage,page,room,art,palette,checkpoint: one-time native QA entry\n"
        "         --zv4-controls-log VALUE  FILE: per-frame control state for QA\n"
        "         --brakka VALUE  on|off: solo Brakka and Select swapping\n"
        "         --brak-mode VALUE  brakka|zorvan: character traits or reskin\n"
        "         --brak-start VALUE  brakka|zorvan: solo starting character\n"
        "         --wide VALUE  on|off: widen authored terrain and native actors\n"
        "         --aspect VALUE  fit|stock|16-9|21-9|32-9: gameplay aspect\n"
        "         --world-audit VALUE  FILE: compare decoded terrain to the native viewport\n"
        "         --coop VALUE  on|off: development native personal co-op\n"
        "         --coop-roster VALUE  zorvan-brakka|brakka-zorvan: player order\n";
    // Building the string from the pointer and the size makes the compare cover the full output,
    // so a stray zero byte or an extra trailing line would also fail it.
    EXPECT_EQ(std::string(text, size), expected);
    std::free(text);
}

// One call of the option handler and its expected verdict. The pointers are borrowed, so the
// strings behind log, audit, dir and long_text must outlive the table.
struct option_case {
    const char *name;
    const char *value;
    bool taken;
};

// The cases run in order against the same live switches, so each accepted value replaces the one
// before it. For the on|off switches, off or a refused value comes last, which leaves them off at
// the end.
TEST(Zv4Host, OptionsTakeTheirValuesAndRefuseTheRest)
{
    const std::string dir = scratch("options");
    // Both files lie in a fresh scratch directory. The directory itself serves as the path that
    // cannot be opened for writing, which gives the refused log and audit cases.
    const std::string log = dir + "/controls.jsonl", audit = dir + "/audit.csv";
    // Far longer than any real aspect name: it must be refused like any other unknown word,
    // whatever its length.
    const std::string long_text(300, 'a');
    // Values are matched exactly, including case and trailing spaces. The QA entry needs six plain
    // decimal fields within their ranges: page 47 is taken and 48 refused, stage 16 is refused,
    // and so are a sign, a space, a seventh field, trailing text and an eleven-digit number. A
    // poke takes seat 1 but not seat 2, and refuses address 800.
    const option_case cases[] = {
        {"--no-flicker", "on", true},
        {"--no-flicker", "off", true},
        {"--no-flicker", "On", false},
        {"--slowdown-reduction", "on", true},
        {"--slowdown-reduction", "off", true},
        {"--slowdown-reduction", "1", false},
        {"--weapon-cycle", "on", true},
        {"--weapon-cycle", "off", true},
        {"--weapon-cycle", "on ", false},
        {"--coop-view", "shared", true},
        {"--coop-view", "split", true},
        {"--coop-view", "player1", true},
        {"--coop-view", "player2", true},
        {"--coop-view", "p1", false},
        {"--coop-wait", "both", true},
        {"--coop-wait", "either", true},
        {"--coop-wait", "all", false},
        {"--zv4-coop-poke", "120:1:B0:9C", true},
        {"--zv4-coop-poke", "120:2:B0:9C", false},
        {"--zv4-coop-poke", "120:0:800:1", false},
        {"--zv4-qa-entry", "3,47,15,127,15,2", true},
        {"--zv4-qa-entry", "3,48,0,0,0,0", false},
        {"--zv4-qa-entry", "16,0,0,0,0,0", false},
        {"--zv4-qa-entry", "1,2,3,4,5,6,7", false},
        {"--zv4-qa-entry", "1,2,3,4,5,6x", false},
        {"--zv4-qa-entry", "+1,2,3,4,5,1", false},
        {"--zv4-qa-entry", "1,-2,3,4,5,1", false},
        {"--zv4-qa-entry", "1, 2,3,4,5,1", false},
        {"--zv4-qa-entry", "00000000001,2,3,4,5,1", false},
        {"--zv4-controls-log", log.c_str(), true},
        {"--zv4-controls-log", dir.c_str(), false},
        {"--zv4-controls-log", "", false},
        {"--brakka", "on", true},
        {"--brakka", "off", true},
        {"--brakka", "yes", false},
        {"--brak-mode", "brakka", true},
        {"--brak-mode", "zorvan", true},
        {"--brak-mode", "Brakka", false},
        {"--brak-start", "zorvan", true},
        {"--brak-start", "brakka", true},
        {"--brak-start", "", false},
        {"--wide", "on", true},
        {"--wide", "off", true},
        {"--wide", "On", false},
        {"--wide", "1", false},
        {"--aspect", "16-9", true},
        {"--aspect", "21-9", true},
        {"--aspect", "32-9", true},
        {"--aspect", "stock", true},
        {"--aspect", "fit", true},
        {"--aspect", "16:9", false},
        {"--aspect", long_text.c_str(), false},
        {"--world-audit", audit.c_str(), true},
        {"--world-audit", dir.c_str(), false},
        {"--coop", "on", true},
        {"--coop", "off", true},
        {"--coop", "0", false},
        {"--coop-roster", "brakka-zorvan", true},
        {"--coop-roster", "zorvan-brakka", true},
        {"--coop-roster", "zorvan", false},
        {"--not-an-option", "on", false},
    };
    for (const option_case &c : cases)
        EXPECT_EQ(option(c.name, c.value), c.taken) << c.name << " " << c.value;
    // A log path that cannot be opened kept the earlier log: it still takes lines.
    table().frame_end(nullptr);
    EXPECT_TRUE(option("--zv4-controls-log", log.c_str())); // same path: no change
    // The accepted audit option left its file open; closing it here ends the audit before the next
    // test.
    zv4_world_audit_close();
    zv4_controls_set(0);
    zv4_coop_set(0, 0);
}

TEST(Zv4Host, QaEntryArmsItsHookAndMarksTheSessionLocal)
{
    ASSERT_TRUE(option("--zv4-qa-entry", "3,47,15,127,15,2"));
    EXPECT_EQ(nes_mod_function_hook_enabled("zv4.qa.entry"), 1);
    ASSERT_NE(nes_mod_local_only_reason(), nullptr);
    EXPECT_STREQ(nes_mod_local_only_reason(), "ZV4 QA entry positioning");
    // The mark is taken off under the same reason text that set it. Left on, it would keep the
    // process local-only for the tests that follow.
    nes_mod_set_local_only("ZV4 QA entry positioning", 0);
}

TEST(Zv4Host, MenuItemAndItsRules)
{
    const rez_host_extras_table &x = table();
    ASSERT_EQ(x.menu_item_count, 1u);
    const VorelRuntimeUiItem &item = x.menu_items[0];
    EXPECT_STREQ(item.key, "zv4.coop_view");
    EXPECT_STREQ(item.section_path, "Display");
    EXPECT_STREQ(item.label, "Two-player view");
    EXPECT_STREQ(item.help, "Choose a shared screen, two independent panes, or one player's view.");
    EXPECT_EQ(item.kind, (uint32_t)VOREL_RUNTIME_UI_CHOICE);
    // The range 0 to 3 goes with the four choices, so a stored value is the index of its choice: 1
    // is the split screen.
    EXPECT_EQ(item.min, 0);
    EXPECT_EQ(item.max, 3);
    EXPECT_EQ(item.step, 1);
    ASSERT_EQ(item.choice_count, 4u);
    EXPECT_STREQ(item.choices[1], "Independent split screen");
    EXPECT_EQ(item.choice_values, nullptr);
    const rez_host_menu_callbacks &m = *x.menu_callbacks;
    // The item depends on co-op: with co-op off it is disabled, and even a value within the range
    // is refused.
    zv4_coop_set(0, 0);
    EXPECT_FALSE(m.enabled(nullptr, &item));
    EXPECT_FALSE(m.set(nullptr, &item, 1)); // co-op off
    zv4_coop_set(1, 0);
    EXPECT_TRUE(m.enabled(nullptr, &item));
    // One past the maximum of 3 is refused. The 2 that follows is taken, and must then read back
    // the same through the menu's get and through the host's view preference.
    EXPECT_FALSE(m.set(nullptr, &item, 4));
    EXPECT_TRUE(m.set(nullptr, &item, 2));
    int value = -1;
    EXPECT_TRUE(m.get(nullptr, &item, &value));
    EXPECT_EQ(value, 2);
    EXPECT_EQ(zv4_host_view_preference(), 2);
    // All four choices are refused for netplay, so the view cannot be changed through this item
    // there.
    for (int v = 0; v < 4; v++)
        EXPECT_FALSE(x.netplay_value_allowed(nullptr, &item, v));
    // Puts the view back to choice 0 before co-op goes off, so the 2 chosen above does not reach
    // later tests.
    zv4_host_view_set(0);
    zv4_coop_set(0, 0);
}

TEST(Zv4Host, ProfileAndTableSlots)
{
    const rez_host_extras_table &x = table();
    ASSERT_NE(x.controller_profile, nullptr);
    EXPECT_STREQ(x.controller_profile->id, "zorvan-weapons-1");
    EXPECT_STREQ(x.controller_profile->l_label, "Previous weapon (L)");
    EXPECT_STREQ(x.controller_profile->r_pad, "rightshoulder");
    EXPECT_STREQ(x.controller_profile->shortcut_pad[0], "none");
    EXPECT_STREQ(x.controller_profile->shortcut_pad[1], "leftstick+rightstick");
    // The shortcut list ends with a null entry, so the two strings before it are the whole list.
    EXPECT_EQ(x.controller_profile->shortcut_pad[2], nullptr);
    // Must agree with the usage block, which prints one line for each of these sixteen options. An
    // option added to the table needs its line in that expected text too.
    EXPECT_EQ(x.option_count, 16u);
    EXPECT_EQ(x.present, nullptr);
    EXPECT_EQ(x.audio_rate, 0u);
    EXPECT_NE(x.state_loaded, nullptr);
}

TEST(Zv4Host, RegistrationsBeforeMain)
{
    EXPECT_EQ(register_zv4_controls(), 1);
    const char *name = nullptr;
    uint16_t address = 0;
    bool dispatch = false, qa = false;
    // Name and address must match in the same row. The flags gather with |=, so a later row cannot
    // clear a match and the order of registration does not matter.
    for (unsigned i = 0; i < nes_mod_function_hook_count(); i++) {
        ASSERT_EQ(nes_mod_function_hook_at(i, &name, &address, nullptr, nullptr), 1);
        dispatch |= std::strcmp(name, "zv4.player.dispatch") == 0 && address == 0x80DA;
        qa |= std::strcmp(name, "zv4.qa.entry") == 0 && address == 0xC592;
    }
    EXPECT_TRUE(dispatch);
    EXPECT_TRUE(qa);
    EXPECT_NE(nes_mod_savestate_hook_find_set("zv4.controls"), nullptr);
}

TEST(Zv4Host, SettingsRecordFollowsTheSwitches)
{
    ASSERT_TRUE(option("--weapon-cycle", "on"));
    ASSERT_TRUE(option("--wide", "on"));
    // Starts from zero, so the ones checked below can only come from the call, which fills the
    // caller's record and returns the same pointer.
    zv4_settings s{};
    ASSERT_EQ(zv4_host_settings(&s), &s);
    EXPECT_EQ(s.weapons, 1u);
    EXPECT_EQ(s.wide, 1u);
    EXPECT_EQ(s.coop, 0u);
    // Only co-op and the independent view are set. Applying a record replaces the switches as a
    // whole: the zero weapons and wide fields turn off what the two options above turned on.
    zv4_settings apply{};
    apply.coop = 1;
    apply.independent_view = 1;
    ASSERT_EQ(zv4_host_apply_settings(&apply, 1), 1);
    // The second argument above is the local seat. Seat 1 gets mode 3, the last in the order
    // shared, split, player1, player2.
    EXPECT_EQ(zv4_coop_view_mode(), 3); // no preference: the local seat's own view
    EXPECT_EQ(zv4_controls_enabled(), 0);
    EXPECT_EQ(zv4_wide_enabled(), 0);
    // A null record is refused with 0. The all-zero record applied next is valid, and turns co-op
    // off again.
    EXPECT_EQ(zv4_host_apply_settings(nullptr, 0), 0);
    apply = zv4_settings{};
    ASSERT_EQ(zv4_host_apply_settings(&apply, 0), 1);
    EXPECT_EQ(zv4_coop_enabled(), 0);
}

} // namespace

#include "platform/pl_digest.h"
#include "runtime/game_rez.h"

namespace {

// The fixture declares every site of the game mods; the two rows at $8000 lie in different banks
// and are told apart by their guarded bytes, the two names at $DB3A share one guard.
TEST(Zv4Host, FixtureDeclaresEverySite)
{
    ASSERT_EQ(rez_native_hook_site_count, 47u);
    const std::vector<uint8_t> prg = zv4_test::rom_prg();
    // This has to hold before the guard checks below, which index straight into the PRG data: bank
    // 60 starts at byte 491520 and bank 56 at 458752.
    ASSERT_EQ(prg.size(), (size_t)ZV4_PRG_SIZE);
    // Finds a site by its name and gives null for an unknown one, so each lookup is asserted
    // before its fields are read.
    auto row = [](const char *name) -> const rez_native_hook_site * {
        for (uint32_t i = 0; i < rez_native_hook_site_count; i++)
            if (std::strcmp(rez_native_hook_sites[i].name, name) == 0)
                return &rez_native_hook_sites[i];
        return nullptr;
    };
    const rez_native_hook_site *controller = row("zv4.coop.controller"), *spawn = row("zv4.wide.spawn");
    ASSERT_TRUE(controller && spawn);
    EXPECT_EQ(controller->address, 0x8000);
    EXPECT_EQ(spawn->address, 0x8000);
    // The guard is the CRC-32 of the site's first guard_length bytes in its own 8 KB bank.
    // Recomputing it from the ROM shows that the row describes the code in this bank and not the
    // other bank that shares the address.
    EXPECT_EQ(controller->guard_crc, pl_crc32(&prg[60 * 8192], controller->guard_length)); // bank $3C
    EXPECT_EQ(spawn->guard_crc, pl_crc32(&prg[0x38 * 8192], spawn->guard_length));         // bank $38
    EXPECT_NE(controller->guard_crc, spawn->guard_crc);
    const rez_native_hook_site *scene = row("zv4.coop.scene-draw"), *begin = row("zv4.view.begin");
    ASSERT_TRUE(scene && begin);
    EXPECT_EQ(scene->address, 0xDB3A);
    EXPECT_EQ(begin->guard_crc, scene->guard_crc);
    const rez_native_hook_site *dispatch = row("zv4.player.dispatch"), *qa = row("zv4.qa.entry");
    ASSERT_TRUE(dispatch && qa);
    // The same two addresses that RegistrationsBeforeMain expects of the hooks with these names. A
    // hook and its declared site have to move together.
    EXPECT_EQ(dispatch->address, 0x80DA);
    EXPECT_EQ(qa->address, 0xC592);
}

} // namespace
