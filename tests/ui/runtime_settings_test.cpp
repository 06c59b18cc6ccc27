// The standard settings menu: items generated from flag bits, ranges, view-mode choices, the
// confirmed System actions, and creation failures that free everything.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime_ui_host.h"
#include "ui/vorel_runtime_settings.h"

namespace {

using Strings = std::vector<std::string>;

// Checks the menu that vorel_runtime_ui_create_standard builds from a bit mask plus optional game
// items. The fixture ties the description to its own test host, creates the menu and destroys it
// at the end of the scope, and its helpers read items and sections straight from the menu record.
// They dereference the menu, so a test that expects creation to fail looks at the pointer alone.
// Tests driven by input open a section first, then send keys and compare the host's log and the
// menu's status. The allocation test does without the fixture, to repeat creation under a counting
// allocator.
struct Standard {
    TestHost host;
    VorelRuntimeUi *ui = nullptr;

    explicit Standard(VorelRuntimeUiStandardDesc d)
    {
        // Filled in here because the user pointer inside must be the address of this fixture's
        // host. The base brings no items: an empty list is fine on this path, while
        // vorel_runtime_ui_create refuses a count of 0.
        d.base = host.desc(nullptr, 0);
        ui = vorel_runtime_ui_create_standard(&d);
    }
    // Destroying an open menu still calls the visibility callback; the host is a member, so it
    // outlives this body. A null menu is accepted.
    ~Standard() { vorel_runtime_ui_destroy(ui); }

    Strings keys() const
    {
        Strings out;
        for (size_t i = 0; i < ui->desc.item_count; i++)
            out.push_back(ui->desc.items[i].key);
        return out;
    }
    // The result points into the menu's own array, so it is valid only while the menu lives; null
    // means no such key.
    const VorelRuntimeUiItem *find(const char *key) const
    {
        for (size_t i = 0; i < ui->desc.item_count; i++)
            if (std::string(ui->desc.items[i].key) == key)
                return &ui->desc.items[i];
        return nullptr;
    }
    Strings sections() const
    {
        Strings out;
        for (uint64_t i = 0; i < ui->section_count; i++)
            out.push_back(ui->sections[i]);
        return out;
    }
};

// The first record reuses a section that the flags also generate and the second brings its own, so
// together they show both merging and adding.
VorelRuntimeUiItem game_items[2] = {test_item("zv4.coop_view", "Display", VOREL_RUNTIME_UI_CHOICE, 0, 3),
                                    test_item("zv4.extra", "Game")};

TEST(RuntimeSettings, TheGamesSet)
{
    // 0x1c13 sets bits 0, 1, 4, 10, 11 and 12: six generated items, followed by the two game
    // items.
    Standard s({.flags = 0x1c13, .game_items = game_items, .game_item_count = 2});
    ASSERT_NE(s.ui, nullptr);
    EXPECT_EQ(s.keys(), (Strings{"display.fullscreen", "display.window_scale", "graphics.integer_scale",
                                 "audio.enabled", "audio.volume", "system.resume", "zv4.coop_view", "zv4.extra"}));
    // Sections stand in the order of their first item. zv4.coop_view comes after the System item
    // but joins the existing Display section, so only Game is new.
    EXPECT_EQ(s.sections(), (Strings{"Display", "Graphics", "Audio", "System", "Game"}));
    const VorelRuntimeUiItem *fs = s.find("display.fullscreen");
    ASSERT_NE(fs, nullptr);
    EXPECT_STREQ(fs->label, "Fullscreen");
    EXPECT_STREQ(fs->help, "Choose windowed or fullscreen output.");
    EXPECT_EQ(fs->kind, VOREL_RUNTIME_UI_CHOICE);
    ASSERT_EQ(fs->choice_count, 3u);
    EXPECT_STREQ(fs->choices[2], "Exclusive");
    const VorelRuntimeUiItem *vol = s.find("audio.volume");
    EXPECT_EQ(vol->kind, VOREL_RUNTIME_UI_INT);
    EXPECT_EQ(vol->min, 0);
    EXPECT_EQ(vol->max, 100);
    EXPECT_EQ(vol->step, 5);
    const VorelRuntimeUiItem *resume = s.find("system.resume");
    EXPECT_EQ(resume->kind, VOREL_RUNTIME_UI_ACTION);
    EXPECT_EQ(resume->step, 0);
    EXPECT_EQ(s.ui->confirm_texts, nullptr) << "no prompt table without bits 17 and 18";
    EXPECT_NE(s.find("zv4.coop_view"), &game_items[0]) << "the game's records are copied";
}

TEST(RuntimeSettings, ViewModeChoices)
{
    // Native is offered even with no mode bit set. A choice's value does not depend on its
    // position: Adaptive is choice 1 in the second case and choice 2 in the third, with value 2 in
    // both.
    struct Case {
        uint32_t view_modes;
        Strings labels;
        std::vector<int> values;
    } cases[] = {
        {0, {"Native"}, {0}},
        {VOREL_RUNTIME_UI_VIEW_ADAPTIVE, {"Native", "Adaptive"}, {0, 2}},
        {VOREL_RUNTIME_UI_VIEW_FIXED | VOREL_RUNTIME_UI_VIEW_ADAPTIVE, {"Native", "16:9 fixed", "Adaptive"}, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        // The earlier mask plus bit 2, which puts the view mode third, behind the items of bits 0
        // and 1.
        Standard s({.flags = 0x1c17, .view_modes = c.view_modes});
        const VorelRuntimeUiItem *view = s.find("display.view_mode");
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(s.keys()[2], "display.view_mode");
        // Fatal on mismatch, because the loop below indexes the menu's arrays up to the expected
        // count.
        ASSERT_EQ(view->choice_count, c.labels.size());
        for (size_t i = 0; i < c.labels.size(); i++) {
            EXPECT_EQ(view->choices[i], c.labels[i]);
            EXPECT_EQ(view->choice_values[i], c.values[i]);
        }
    }
    Standard named({.flags = 1u << 2, .view_modes = 6, .native_label = "Wide off", .adaptive_label = "Live"});
    const VorelRuntimeUiItem *view = named.find("display.view_mode");
    EXPECT_STREQ(view->choices[0], "Wide off");
    EXPECT_STREQ(view->choices[2], "Live");
    // Right from native on a menu without the fixed view skips straight to adaptive.
    Standard step({.flags = 1u << 2, .view_modes = VOREL_RUNTIME_UI_VIEW_ADAPTIVE});
    // Value 0 matches choice 0, so one step right reaches choice 1, whose stored value is 2.
    // Adding 1 to the value would give the fixed view, which this menu lacks.
    step.host.values["display.view_mode"] = 0;
    vorel_runtime_ui_open_section(step.ui, "Display");
    vorel_runtime_ui_handle_input(step.ui, VOREL_RUNTIME_UI_INPUT_RIGHT, 1, 0);
    EXPECT_EQ(step.host.values["display.view_mode"], 2);
}

TEST(RuntimeSettings, BackdropBitRangesAndEmpty)
{
    // Bit 19 is the one bit that yields two items.
    Standard backdrop({.flags = 1u << 19});
    EXPECT_EQ(backdrop.keys(), (Strings{"display.menu_dim", "display.menu_opacity"}));
    EXPECT_EQ(backdrop.find("display.menu_dim")->step, 10);

    // A maximum of 0 or -1 falls back to the default, 8 for the window scale and 10 for the state
    // slot, while the 4 is taken as given.
    Standard ranges({.flags = (1u << 1) | (1u << 7) | (1u << 21),
                     .window_scale_max = 0,
                     .resolution_scale_max = 4,
                     .state_slot_max = -1});
    EXPECT_EQ(ranges.find("display.window_scale")->min, 1);
    EXPECT_EQ(ranges.find("display.window_scale")->max, 8);
    EXPECT_EQ(ranges.find("graphics.resolution_scale")->max, 4);
    EXPECT_EQ(ranges.find("system.state_slot")->min, 1);
    EXPECT_EQ(ranges.find("system.state_slot")->max, 10);

    Standard none({.flags = 0});
    EXPECT_EQ(none.ui, nullptr);
    Standard high_bits({.flags = 0xFFull << 40});
    EXPECT_EQ(high_bits.ui, nullptr) << "bits 22 and up add nothing";
    Standard only_game({.game_items = game_items, .game_item_count = 2});
    ASSERT_NE(only_game.ui, nullptr);
    EXPECT_EQ(only_game.keys(), (Strings{"zv4.coop_view", "zv4.extra"}));
    EXPECT_EQ(vorel_runtime_ui_create_standard(nullptr), nullptr);

    // Bits 0 to 21 are 22 bits, and bit 19 counts twice, hence 23 items. The order is not that of
    // the bits: bit 19 lands at index 4 and bit 21 at index 16.
    Standard all({.flags = 0x3FFFFF});
    EXPECT_EQ(all.keys().size(), 23u);
    EXPECT_EQ(all.keys().back(), "system.quit");
    EXPECT_EQ(all.keys()[4], "display.menu_dim");
    EXPECT_EQ(all.keys()[16], "system.state_slot");
}

TEST(RuntimeSettings, ConfirmedActions)
{
    Standard s({.flags = (1u << 17) | (1u << 18)});
    ASSERT_NE(s.ui, nullptr);
    vorel_runtime_ui_open_section(s.ui, "System");
    auto accept = [&] { vorel_runtime_ui_handle_input(s.ui, VOREL_RUNTIME_UI_INPUT_ACCEPT, 1, 0); };
    vorel_runtime_ui_handle_input(s.ui, VOREL_RUNTIME_UI_INPUT_DOWN, 1, 0); // Quit game
    // Opening the section logged "visible 1"; clearing it lets an empty log mean that no action
    // ran.
    s.host.log.clear();
    accept();
    EXPECT_TRUE(s.host.log.empty());
    EXPECT_STREQ(s.ui->status, "Press again to quit");
    EXPECT_EQ(s.ui->status_time, 180u);
    s.ui->status_time = 1; // the last sixtieth of the prompt
    accept();
    EXPECT_EQ(s.host.log, (Strings{"action system.quit"}));
    EXPECT_STREQ(s.ui->status, "Done");
    EXPECT_EQ(s.ui->status_time, 90u);
    EXPECT_EQ(s.ui->pending_confirm, nullptr);

    // Another confirmed item in between restarts the prompt.
    s.host.log.clear();
    // Quit prompts, then the launcher item prompts and takes over as the pending one, so the next
    // accept on quit has to prompt again.
    accept();
    vorel_runtime_ui_handle_input(s.ui, VOREL_RUNTIME_UI_INPUT_UP, 1, 0);
    accept();
    EXPECT_STREQ(s.ui->status, "Press again for the launcher");
    vorel_runtime_ui_handle_input(s.ui, VOREL_RUNTIME_UI_INPUT_DOWN, 1, 0);
    accept();
    EXPECT_TRUE(s.host.log.empty());
    EXPECT_STREQ(s.ui->status, "Press again to quit");

    // A prompt that ran out starts over; closing drops the pending one with its status.
    s.ui->status_time = 0;
    accept();
    EXPECT_TRUE(s.host.log.empty());
    vorel_runtime_ui_close(s.ui);
    EXPECT_EQ(s.ui->pending_confirm, nullptr);
    EXPECT_STREQ(s.ui->status, "");
    EXPECT_EQ(s.ui->status_time, 0u);
    vorel_runtime_ui_open_section(s.ui, "System");
    // Reopening the section selects its first row, so quit has to be reached again.
    vorel_runtime_ui_handle_input(s.ui, VOREL_RUNTIME_UI_INPUT_DOWN, 1, 0);
    accept();
    EXPECT_EQ(s.host.log, (Strings{"visible 0", "visible 1"})) << "after closing the first press only prompts again";
    EXPECT_STREQ(s.ui->status, "Press again to quit");
}

TEST(RuntimeSettings, AllocationFailuresFreeEverything)
{
    TestHost host;
    // Bits 0 to 18 include both confirmed actions, which need the prompt table, and view_modes 6
    // makes the label and value arrays necessary.
    VorelRuntimeUiStandardDesc d = {.base = host.desc(nullptr, 0),
                                    .flags = 0x7FFFF,
                                    .view_modes = 6,
                                    .game_items = game_items,
                                    .game_item_count = 2};
    vorel_runtime_ui_set_allocator(CountingAlloc::alloc, CountingAlloc::release);
    // Count the allocations of a successful creation, then fail each one in turn.
    CountingAlloc::start(-1);
    VorelRuntimeUi *ui = vorel_runtime_ui_create_standard(&d);
    ASSERT_NE(ui, nullptr);
    // Read before the loop, since each start() sets the counter back to 0.
    long total = CountingAlloc::calls;
    vorel_runtime_ui_destroy(ui);
    EXPECT_EQ(CountingAlloc::live, 0);
    EXPECT_GE(total, 7); // items, prompts, labels, values, record, sections, names...
    for (long n = 0; n < total; n++) {
        CountingAlloc::start(n);
        ui = vorel_runtime_ui_create_standard(&d);
        // The first six allocations are indispensable. Later ones are section names, where a
        // failure need not stop creation, so only the balance is checked.
        if (n < 6) {
            EXPECT_EQ(ui, nullptr) << n;
        }
        vorel_runtime_ui_destroy(ui);
        EXPECT_EQ(CountingAlloc::live, 0) << n;
    }
    // The allocator is shared by all menus, so it must not stay set for later tests.
    vorel_runtime_ui_set_allocator(nullptr, nullptr);
}

} // namespace
