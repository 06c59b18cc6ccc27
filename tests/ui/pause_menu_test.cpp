// The pause menu on a fake window, a fake game extras table and a fake mod provider: values
// by key, Quit's two presses, online gating, mod rows and their limits, shortcut labels and
// the menu-level calls.
#include "overlay_host.h"

#include "core/hw_machine.h"
#include "mods/nes/mod_runtime.h"
#include "mods/nes/mod_launcher_provider.h"
#include "runtime/rez_session.h"
#include "ui/rez_state_ui.h"
#include "ui/rez_ui_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using overlay_test::FakeWindow;

// ---- A fake mod provider ------------------------------------------------------------------

struct FakeOption {
    std::string key, label, description, value;
    // The tests use 0 for a boolean, 1 for a choice, 2 for an integer with limits and 3 for text.
    int type = 0;
    int64_t min = 0, max = 0, step = 0;
    int locked = 0;
    // Each pair is the stored value, then the label to show; the label may be empty.
    std::vector<std::pair<std::string, std::string>> choices = {};
};
// package and id together identify a feature; feature_of compares both.
struct FakeFeature {
    std::string package, id, title, description;
    int enabled = 1, hidden = 0;
    std::vector<FakeOption> options;
};
// What the fake provider serves and what it was asked to do. Tests fill features before the menu
// is created, then read log to see which provider calls arrived and in what order.
struct FakeMods {
    std::vector<FakeFeature> features;
    bool refuse = false, refuse_commit = false;
    std::string error;
    std::vector<std::string> log;
};
// The provider's callbacks are captureless lambdas that ignore their user pointer, so they reach
// the test's data through this global. It is valid from SetUp to TearDown; a provider call outside
// that span would dereference null.
FakeMods *g_mods;

// snprintf cuts text that is too long for the row's array and still ends it with a zero byte.
void put(char *out, size_t size, const std::string &text) { snprintf(out, size, "%s", text.c_str()); }

// Returns a pointer into the features vector, so it must not be kept across a change to that
// vector.
FakeFeature *feature_of(const char *package, const char *id)
{
    for (FakeFeature &f : g_mods->features)
        if (f.package == package && f.id == id)
            return &f;
    return nullptr;
}

// Builds the provider table by value; the empty braces leave any callback not assigned here null.
// The getters return 1 with a filled row, or 0 with the row untouched when the index or feature
// does not exist.
VorelLauncherCModProvider fake_provider()
{
    VorelLauncherCModProvider p{};
    p.feature_count = [](void *) { return (int)g_mods->features.size(); };
    p.feature_get = [](void *, int i, VorelLauncherCModFeature *row) {
        if (i < 0 || i >= (int)g_mods->features.size())
            return 0;
        const FakeFeature &f = g_mods->features[(size_t)i];
        put(row->id, sizeof row->id, f.id);
        put(row->package_id, sizeof row->package_id, f.package);
        put(row->name, sizeof row->name, f.title);
        put(row->description, sizeof row->description, f.description);
        row->enabled = f.enabled;
        row->hidden = f.hidden;
        return 1;
    };
    p.feature_option_get = [](void *, const char *package, const char *id, int i, VorelLauncherCModOption *row) {
        FakeFeature *f = feature_of(package, id);
        if (!f || i < 0 || i >= (int)f->options.size())
            return 0;
        const FakeOption &o = f->options[(size_t)i];
        put(row->key, sizeof row->key, o.key);
        put(row->label, sizeof row->label, o.label);
        put(row->description, sizeof row->description, o.description);
        put(row->value, sizeof row->value, o.value);
        row->type = o.type;
        row->min = o.min;
        row->max = o.max;
        row->step = o.step;
        row->locked = o.locked;
        return 1;
    };
    p.feature_choice_get = [](void *, const char *package, const char *id, const char *key, int i,
                              VorelLauncherCModChoice *row) {
        FakeFeature *f = feature_of(package, id);
        if (!f)
            return 0;
        // Looks for the option by key and the choice by index in one test, so an unknown key and
        // an index past the end both fall through to 0.
        for (const FakeOption &o : f->options)
            if (o.key == key && i >= 0 && i < (int)o.choices.size()) {
                put(row->value, sizeof row->value, o.choices[(size_t)i].first);
                put(row->label, sizeof row->label, o.choices[(size_t)i].second);
                return 1;
            }
        return 0;
    };
    p.feature_enable = [](void *, const char *package, const char *id, int enabled) {
        // Logged before the refusal is decided, so the log holds refused calls too. An empty log
        // thus proves that the menu never reached the provider.
        g_mods->log.push_back(std::string("enable ") + package + "/" + id + "=" + std::to_string(enabled));
        return g_mods->refuse ? 0 : 1;
    };
    p.feature_set_option = [](void *, const char *package, const char *id, const char *key, const char *value) {
        g_mods->log.push_back(std::string("option ") + package + "/" + id + "/" + key + "=" + value);
        return g_mods->refuse ? 0 : 1;
    };
    p.commit = [](void *, const char *image) {
        // Logging the image path lets a test check that the host's image_path is what gets
        // committed.
        g_mods->log.push_back(std::string("commit ") + image);
        return g_mods->refuse_commit ? 0 : 1;
    };
    // The text belongs to g_mods->error, so the pointer holds only until a test assigns a new
    // error.
    p.error = [](void *) { return g_mods->error.c_str(); };
    return p;
}

// ---- A fake game extras table ---------------------------------------------------------------

int g_coop_view = 0, g_view = 0;
bool g_overlay = false;
// The position is the value: 0 Split, 1 Shared, 2 Follow.
const char *const kCoopChoices[] = {"Split", "Shared", "Follow"};
// One row with a value and one with an action, which is enough to test both paths from the menu to
// the game. The menu is handed a pointer to this table, so it has static lifetime.
const VorelRuntimeUiItem kGameItems[] = {{.key = "zv4.coop_view",
                                          .section_path = "Display",
                                          .label = "Two-player view",
                                          .help = "",
                                          .kind = VOREL_RUNTIME_UI_CHOICE,
                                          .min = 0,
                                          .max = 2,
                                          .step = 1,
                                          .choices = kCoopChoices,
                                          .choice_count = 3,
                                          .choice_values = nullptr},
                                         {.key = "zv4.map",
                                          .section_path = "Display",
                                          .label = "Map",
                                          .help = "",
                                          .kind = VOREL_RUNTIME_UI_ACTION,
                                          .min = 0,
                                          .max = 0,
                                          .step = 0,
                                          .choices = nullptr,
                                          .choice_count = 0,
                                          .choice_values = nullptr}};
// The callbacks ignore which item they are given: get and set work on g_coop_view, and action
// opens the overlay. The comma expressions assign first and then give the success value.
const rez_host_menu_callbacks kGameCallbacks = {
    .user = nullptr,
    .get = [](void *, const VorelRuntimeUiItem *, int *v) { return *v = g_coop_view, true; },
    .set = [](void *, const VorelRuntimeUiItem *, int v) { return g_coop_view = v, true; },
    .action = [](void *, const VorelRuntimeUiItem *) { return g_overlay = true, 1; },
    .enabled = nullptr,
};

rez_host_extras_table game_extras()
{
    rez_host_extras_table x{};
    x.view_mode_count = 3;
    x.view_mode = [](void *) { return g_view; };
    // A mode outside 0 to 2 is refused and leaves g_view alone: 5 returns false, 2 is stored and
    // returns true.
    x.set_view_mode = [](void *, int mode) { return mode >= 0 && mode <= 2 ? (g_view = mode, true) : false; };
    x.menu_items = kGameItems;
    x.menu_item_count = 2;
    x.menu_callbacks = &kGameCallbacks;
    // The menu's open state depends on this too: with g_overlay set, rez_ui_menu_open() is true
    // even after the menu itself has closed.
    x.overlay_open = [](void *) { return g_overlay; };
    // Online only the split view (0) may be chosen.
    x.netplay_value_allowed = [](void *, const VorelRuntimeUiItem *, int value) { return value == 0; };
    return x;
}

// ---- Fixture ------------------------------------------------------------------------------

struct PauseMenu : ::testing::Test {
    FakeWindow window;
    FakeMods mods;
    VorelLauncherCModProvider provider = fake_provider();
    rez_host_extras_table extras = game_extras();
    VorelRuntimeUi *ui = nullptr;
    // The game values are globals that outlive a fixture, so they are reset here or one test's
    // choices would show in the next.
    void SetUp() override
    {
        g_mods = &mods;
        g_coop_view = g_view = 0;
        g_overlay = false;
        window.host.extras = &extras;
        window.host.mod_provider = &provider;
    }
    void TearDown() override
    {
        // The menu goes before g_mods is cleared, because its provider callbacks dereference that
        // pointer. Some tests have already destroyed the menu, so this call has to accept there
        // being none.
        rez_ui_menu_destroy();
        rez_state_ui_shutdown();
        // The attached zapper is set outside the fixture; without this, the port chosen by the
        // shortcut test could add rows to later menus.
        rez_zapper_attach(0);
        g_mods = nullptr;
    }
    // Stores the menu in ui, which the helpers below dereference. After rez_ui_menu_destroy() that
    // pointer is stale until create() runs again.
    VorelRuntimeUi *create()
    {
        ui = rez_ui_menu_create(&window.host);
        rez_state_ui_init(nullptr, &window.host);
        return ui;
    }
    // A missing key is recorded as a test failure. Tests that expect a row to be absent call
    // rez_ui_menu_item() directly instead.
    const VorelRuntimeUiItem *item(const char *key)
    {
        const VorelRuntimeUiItem *i = rez_ui_menu_item(key);
        EXPECT_NE(i, nullptr) << key;
        return i;
    }
    int get(const char *key)
    {
        // No test expects -99, so a getter that reports success without writing a value is
        // noticed.
        int v = -99;
        EXPECT_TRUE(ui->desc.get(ui->desc.user, item(key), &v)) << key;
        return v;
    }
    // These helpers call the menu's callbacks directly, so no page has to be open and no key press
    // is simulated. A disabled row is not held back here either: the callback itself must refuse.
    int set(const char *key, int v) { return ui->desc.set(ui->desc.user, item(key), v); }
    int enabled(const char *key) { return ui->desc.enabled(ui->desc.user, item(key)); }
    int act(const char *key) { return ui->desc.action(ui->desc.user, item(key)); }
};

// The cases run in order on one window and build on each other. Synthesis is set to 1 and then
// refuses 2, so the field must still hold 1; view mode keeps 2 when 5 is refused.
TEST_F(PauseMenu, EachSettingKeyReadsAndWritesItsField)
{
    ASSERT_TRUE(create());
    struct Case {
        const char *key;
        // value is what is asked for and stored what the field must hold afterwards: a scale of 12
        // is limited to 8, a volume of 140 to 100 and one of -5 to 0.
        int value, stored;
        int32_t *field;
        int result;
    } cases[] = {
        {"display.window_scale", 0, 1, &window.window_scale, 1},
        {"display.window_scale", 12, 8, &window.window_scale, 1},
        {"display.fullscreen", 5, 2, &window.fullscreen, 1},
        {"graphics.integer_scale", 7, 1, &window.integer_scale, 1},
        {"rez.vsync", 0, 0, &window.vsync, 1},
        {"audio.enabled", 0, 0, &window.audio, 1},
        {"audio.volume", 140, 100, &window.volume, 1},
        {"audio.volume", -5, 0, &window.volume, 1},
        {"audio.synthesis", 1, 1, &window.synthesis, 1},
        {"audio.synthesis", 2, 1, &window.synthesis, 0}, // refused: unchanged
        {"display.view_mode", 2, 2, &window.view_mode, 1},
        {"display.view_mode", 5, 2, &window.view_mode, 0}, // the game refuses it
    };
    for (const Case &c : cases) {
        // result is 1 or 0, so adding it to the earlier count checks that an accepted value is
        // applied exactly once and a refused one not at all.
        int applied = window.applied;
        EXPECT_EQ(set(c.key, c.value), c.result) << c.key << " " << c.value;
        EXPECT_EQ(*c.field, c.stored) << c.key << " " << c.value;
        EXPECT_EQ(window.applied, applied + c.result) << c.key;
        if (strcmp(c.key, "display.fullscreen") != 0) {
            EXPECT_EQ(get(c.key), c.stored) << c.key;
        }
    }
    // One row drives two fields: 2 means sharp without linear, 1 linear without sharp. Each set
    // must also clear the other field, which is why both are checked after each change.
    EXPECT_EQ(set("rez.scaling_filter", 2), 1);
    EXPECT_EQ(window.sharp, 1);
    EXPECT_EQ(window.linear, 0);
    EXPECT_EQ(get("rez.scaling_filter"), 2);
    EXPECT_EQ(set("rez.scaling_filter", 1), 1);
    EXPECT_EQ(window.sharp, 0);
    EXPECT_EQ(window.linear, 1);
    EXPECT_EQ(get("rez.scaling_filter"), 1);
    // The window scale row is disabled while full screen.
    EXPECT_FALSE(enabled("display.window_scale"));
    // The table above left fullscreen at 2. Writing the field directly shows that the enabled
    // state is worked out on each query, not stored when the menu is built.
    window.fullscreen = 0;
    EXPECT_TRUE(enabled("display.window_scale"));
    // The game's own row goes to the game.
    EXPECT_EQ(set("zv4.coop_view", 2), 1);
    EXPECT_EQ(g_coop_view, 2);
    EXPECT_EQ(get("zv4.coop_view"), 2);
}

// The limit is 3000 ms and excludes its end. After a first press at 50000, a second at 52999
// quits, one at 53000 only arms again, and one in the same millisecond quits.
TEST_F(PauseMenu, QuitNeedsASecondPressWithinTheWindow)
{
    ASSERT_TRUE(create());
    vorel_runtime_ui_open(ui);
    struct Case {
        uint64_t second_after;
        bool quits;
    } cases[] = {{2999, true}, {3000, false}, {0, true}};
    for (const Case &c : cases) {
        // Reopening disarms, so each round begins with a true first press whatever the round
        // before left armed.
        vorel_runtime_ui_close(ui);
        vorel_runtime_ui_open(ui);
        window.quits = 0;
        window.now = 50000;
        EXPECT_EQ(act("rez.quit"), 0);
        EXPECT_STREQ(ui->status, "Press again to quit");
        window.now += c.second_after;
        EXPECT_EQ(act("rez.quit"), c.quits ? 1 : 0) << c.second_after;
        EXPECT_EQ(window.quits, c.quits ? 1 : 0) << c.second_after;
        if (!c.quits) {
            EXPECT_STREQ(ui->status, "Press again to quit"); // armed again
        }
    }
    // Closing and opening disarms; a clock that went back does not count as a second press.
    vorel_runtime_ui_close(ui);
    vorel_runtime_ui_open(ui);
    window.quits = 0;
    window.now = 9000;
    act("rez.quit");
    vorel_runtime_ui_close(ui);
    vorel_runtime_ui_open(ui);
    window.now = 9500;
    // Only 500 ms after the press at 9000, yet it does not quit, because the menu was reopened in
    // between. This press arms again, at 9500.
    EXPECT_EQ(act("rez.quit"), 0);
    // The times are unsigned, so 9400 - 9500 would wrap to a huge number instead of giving -100.
    window.now = 9400;
    EXPECT_EQ(act("rez.quit"), 0);
    EXPECT_EQ(window.quits, 0);
    window.match = true;
    // Well past the press at 9400 plus 3000 ms, so this counts as a first press and shows the
    // prompt worded for a match.
    window.now = 20000;
    act("rez.quit");
    EXPECT_STREQ(ui->status, "Press again to leave the match");
}

TEST_F(PauseMenu, OnlinePlayDisablesStateModDiskAndRefusedGameRows)
{
    mods.features = {
        {.package = "p", .id = "f", .title = "Feature", .description = "d", .enabled = 1, .hidden = 0, .options = {}}};
    // Gives the menu its disk rows; without it there would be no rez.disk.side to look up.
    window.host.disk_program = 1;
    ASSERT_TRUE(create());
    window.match = true;
    // Written straight to the game's variable, since the menu would refuse it during a match. The
    // row is disabled because of its current value, yet setting 0 is still accepted and enables it
    // again.
    g_coop_view = 1; // a value the game does not allow online
    EXPECT_FALSE(enabled("zv4.coop_view"));
    EXPECT_FALSE(enabled("rez.mod.0"));
    EXPECT_FALSE(enabled("rez.disk.side"));
    // Refused before the provider is asked, as the empty log on the next line shows.
    EXPECT_EQ(set("rez.mod.0", 0), 0);
    EXPECT_TRUE(mods.log.empty());
    EXPECT_EQ(set("zv4.coop_view", 2), 0);
    EXPECT_EQ(set("zv4.coop_view", 0), 1);
    EXPECT_TRUE(enabled("zv4.coop_view"));
    // The game's own action returns 1, so the 0 shows that the menu held the call back.
    EXPECT_EQ(act("zv4.map"), 0);
    // set_view_mode would take 1; the refusal comes from netplay_value_allowed, which lets only 0
    // through.
    EXPECT_EQ(set("display.view_mode", 1), 0);
    EXPECT_EQ(set("display.view_mode", 0), 1);
    // The state rows need the host's consent.
    window.online = true;
    EXPECT_FALSE(enabled("rez.states"));
    EXPECT_FALSE(enabled("rez.rewind"));
    window.online = false;
    window.match = false;
    EXPECT_TRUE(enabled("rez.states"));
    EXPECT_TRUE(enabled("rez.mod.0"));
    // Disabled offline as well, since a shortcut row only displays its binding.
    EXPECT_FALSE(enabled("rez.shortcut.1"));
}

// Rows are numbered straight through the features in provider order, a switch first and then its
// options. A hidden feature, a choice option with no choices and a text option get no row, so
// three features with seven options between them give seven rows.
TEST_F(PauseMenu, ModRowsFollowTheProvider)
{
    // TearDown has no matching unlock, so the lock is put on a package and id that no other test
    // here uses.
    nes_mod_lock_feature("pk.locked", "needs_restart");
    FakeOption boolean{.key = "b", .label = "Bool", .description = "", .value = "true", .type = 0};
    FakeOption choice{.key = "c",
                      .label = "Pick",
                      .description = "Which one",
                      .value = "two",
                      .type = 1,
                      .choices = {{"one", "One"}, {"two", ""}}};
    FakeOption empty_choice{.key = "e", .label = "None", .description = "", .value = "", .type = 1};
    FakeOption integer{
        .key = "i", .label = "Count", .description = "", .value = "7", .type = 2, .min = 1, .max = 9, .step = 0};
    FakeOption text{.key = "t", .label = "Text", .description = "", .value = "x", .type = 3};
    FakeOption locked{.key = "l", .label = "Locked", .description = "", .value = "1", .type = 0, .locked = 1};
    mods.features = {
        {.package = "pk",
         .id = "fa",
         .title = "Feature A",
         .description = "Does A",
         .enabled = 1,
         .hidden = 0,
         .options = {boolean, choice, empty_choice, integer, text, locked}},
        {.package = "pk",
         .id = "hidden",
         .title = "Hidden",
         .description = "",
         .enabled = 0,
         .hidden = 1,
         .options = {}},
        {.package = "pk.locked",
         .id = "needs_restart",
         .title = "Restart",
         .description = "Changes",
         .enabled = 1,
         .hidden = 0,
         .options = {boolean}},
    };
    ASSERT_TRUE(create());
    ASSERT_EQ(rez_ui_menu_mod_row_count(), 7); // switch A, bool, pick, count, locked, switch R, its bool
    const rez_ui_mod_row *pick = rez_ui_menu_mod_row(2);
    EXPECT_STREQ(pick->label, "Pick");
    // The help joins the feature's title and the option's description; with an empty description,
    // as on row 1, the title stands alone.
    EXPECT_STREQ(pick->help, "Feature A: Which one");
    EXPECT_EQ(pick->choice_count, 2);
    EXPECT_STREQ(pick->choice_labels[1], "two"); // an empty label shows the value
    EXPECT_STREQ(rez_ui_menu_mod_row(1)->help, "Feature A");
    EXPECT_STREQ(rez_ui_menu_mod_row(5)->help, "Change this mod in the launcher, then restart the game.");
    EXPECT_EQ(get("rez.mod.0"), 1);
    EXPECT_EQ(get("rez.mod.1"), 1);
    // A choice row's value is the index of the stored text among the choices: "two" is the second,
    // so 1.
    EXPECT_EQ(get("rez.mod.2"), 1);
    EXPECT_EQ(get("rez.mod.3"), 7);
    EXPECT_EQ(item("rez.mod.3")->min, 1);
    // The provider gave a step of 0, which could never move the value; the row gets 1 instead.
    EXPECT_EQ(item("rez.mod.3")->step, 1);
    EXPECT_TRUE(enabled("rez.mod.1"));
    EXPECT_FALSE(enabled("rez.mod.4")); // locked option
    EXPECT_FALSE(enabled("rez.mod.5")); // needs a restart
    // This option is not locked itself; the lock on its feature disables it.
    EXPECT_FALSE(enabled("rez.mod.6"));
    // Setting: the provider's entry, then commit, then the host's reaction.
    EXPECT_EQ(set("rez.mod.2", 0), 1);
    // The index is turned back into the stored value "one", not the label "One".
    EXPECT_EQ(mods.log, (std::vector<std::string>{"option pk/fa/c=one", "commit /games/fake.nes"}));
    EXPECT_EQ(window.mods_changed, 1);
    EXPECT_STREQ(ui->status, "Mod setting applied");
    // Two choices allow 0 and 1, so 2 is the first index refused.
    EXPECT_EQ(set("rez.mod.2", 2), 0); // outside the choices
    mods.log.clear();
    EXPECT_EQ(set("rez.mod.1", 0), 1);
    EXPECT_EQ(set("rez.mod.3", 4), 1);
    EXPECT_EQ(set("rez.mod.0", 0), 1);
    EXPECT_EQ(mods.log,
              (std::vector<std::string>{"option pk/fa/b=false", "commit /games/fake.nes", "option pk/fa/i=4",
                                        "commit /games/fake.nes", "enable pk/fa=0", "commit /games/fake.nes"}));
    // The setting call still succeeds and only the commit fails. That is enough for a result of 0,
    // with the provider's error as status, or a general sentence when the error is empty.
    mods.refuse_commit = true;
    mods.error = "disk full";
    EXPECT_EQ(set("rez.mod.0", 1), 0);
    EXPECT_STREQ(ui->status, "disk full");
    mods.error = "";
    EXPECT_EQ(set("rez.mod.0", 1), 0);
    EXPECT_STREQ(ui->status, "The mod setting was not applied");
}

// Thirty features with one option each would need 60 mod rows. The cap of 48 keeps exactly 24
// features with their options, so row 47 belongs to f23.
TEST_F(PauseMenu, RowCapsHoldAt48ModRowsAnd128HostRows)
{
    FakeOption boolean{.key = "b", .label = "Bool", .description = "", .value = "0", .type = 0};
    for (int i = 0; i < 30; i++)
        mods.features.push_back({.package = "pk",
                                 .id = "f" + std::to_string(i),
                                 .title = "F",
                                 .description = "",
                                 .enabled = 1,
                                 .hidden = 0,
                                 .options = {boolean}});
    ASSERT_TRUE(create());
    EXPECT_EQ(rez_ui_menu_mod_row_count(), 48);
    EXPECT_EQ(rez_ui_menu_mod_row(47)->kind, 0); // the 24th feature's option is the last row
    EXPECT_EQ(rez_ui_menu_item("rez.mod.48"), nullptr);
    // The rows are built in create(), so the old menu has to go before the larger game table can
    // take effect.
    rez_ui_menu_destroy();
    // 200 game items: the host rows stop at 128.
    std::vector<VorelRuntimeUiItem> many(200, kGameItems[1]);
    extras.menu_items = many.data();
    extras.menu_item_count = many.size();
    ASSERT_TRUE(create());
    EXPECT_EQ(rez_ui_menu_host_row_count(), 128);
}

TEST_F(PauseMenu, ShortcutRowsShowTheirBindingOrUnbound)
{
    // Both numbers must be 0 to unbind the shortcut, and they are cleared before create() because
    // the labels are checked as first built.
    window.shortcut_key[5] = 0;
    window.shortcut_pad[5] = 0;
    ASSERT_TRUE(create());
    EXPECT_EQ(rez_ui_menu_item("rez.shortcut.0"), nullptr); // the disk shortcut only with a disk drive
    EXPECT_STREQ(item("rez.shortcut.1")->label, "Menu: KEY41 / PAD11");
    EXPECT_STREQ(item("rez.shortcut.5")->label, "Save-state menu: unbound");
    EXPECT_EQ(item("rez.quit")->kind, (uint32_t)VOREL_RUNTIME_UI_ACTION);
    EXPECT_EQ(rez_ui_menu_item("rez.zapper.mouse"), nullptr);
    rez_ui_menu_destroy();
    // The zapper rows depend on what is attached when the menu is built, hence the destroy before
    // and the create after.
    rez_zapper_attach(2);
    ASSERT_TRUE(create());
    EXPECT_NE(rez_ui_menu_item("rez.zapper.mouse"), nullptr);
    EXPECT_EQ(set("rez.zapper.crosshair", 0), 1);
    EXPECT_EQ(window.zapper_crosshair, 0);
}

// The value text a page row shows (the model's), by key.
std::string row_value(VorelRuntimeUi *ui, const char *key)
{
    // Sees only the page now showing, so the menu and the right section must be open first. Rows
    // without an item or a key are passed over.
    for (size_t i = 0; i < vorel_runtime_ui_view_row_count(ui); i++) {
        VorelRuntimeUiRow row{};
        if (vorel_runtime_ui_view_row(ui, i, &row) && row.item && row.item->key && strcmp(row.item->key, key) == 0)
            return row.value;
    }
    // Several tests expect an empty value, so the returned "" could pass for a match; the recorded
    // failure is what reveals a missing row.
    ADD_FAILURE() << "no row " << key;
    return "";
}

// The page entries' names in order: an item's label or a folder's name.
std::vector<std::string> page_names(VorelRuntimeUi *ui)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < vorel_runtime_ui_page_entry_count(ui); i++) {
        char folder[96];
        // A null item means the entry is a folder, whose name has been written to the buffer. It
        // is listed with " >" added, as in "Player 1 >".
        const VorelRuntimeUiItem *item = vorel_runtime_ui_page_entry(ui, i, folder, sizeof folder);
        names.push_back(item ? std::string(item->label ? item->label : "") : std::string(folder) + " >");
    }
    return names;
}

TEST_F(PauseMenu, ControlsListTheGameButtonsOfBothPlayersAndWhereToChangeThem)
{
    window.shortcut_key[5] = 0;
    window.shortcut_pad[5] = 0;
    ASSERT_TRUE(create());
    vorel_runtime_ui_open(ui);
    ASSERT_TRUE(vorel_runtime_ui_open_section(ui, "Controls"));
    std::vector<std::string> top = page_names(ui);
    ASSERT_GE(top.size(), 4u);
    EXPECT_EQ(top[0], "Change controls");
    EXPECT_EQ(top[1], "Player 1 >");
    EXPECT_EQ(top[2], "Player 2 >");
    EXPECT_EQ(top[3], "Menu: KEY41 / PAD11");
    // The page's first row says where the launcher changes them, in the launcher's words.
    EXPECT_NE(std::string(item("rez.controls.where")->help).find("press Configure on the PLAYER 1 or PLAYER 2 card"),
              std::string::npos);
    // The argument is the entry's index on the current page: 1 is "Player 1 >" in the list above.
    ASSERT_TRUE(vorel_runtime_ui_enter_folder(ui, 1));
    // The game's button comes first and its binding second, so "A: X" is button A on key X.
    const std::vector<std::string> player1 = {
        "A: X",       "B: Z",       "Select: Backslash", "Start: Return",      "Up: Up",
        "Down: Down", "Left: Left", "Right: Right",      "Previous weapon: A", "Next weapon: S"};
    EXPECT_EQ(page_names(ui), player1);
    char title[96];
    vorel_runtime_ui_page_title(ui, title, sizeof title);
    EXPECT_STREQ(title, "Controls > Player 1");
    // Entry 2 is counted on the Controls page, so the test must leave Player 1 before entering
    // Player 2.
    vorel_runtime_ui_leave_folder(ui);
    ASSERT_TRUE(vorel_runtime_ui_enter_folder(ui, 2));
    std::vector<std::string> player2 = page_names(ui);
    // All ten buttons are listed although only three of them have a binding text for this player.
    ASSERT_EQ(player2.size(), 10u);
    EXPECT_EQ(player2[0], "A: pad A");
    EXPECT_EQ(player2[2], "Select: unbound");
    EXPECT_EQ(player2[3], "Start: pad Start");
    // A binding changed since the menu was built shows at the next opening.
    window.button_binding[1][2] = "pad Back";
    vorel_runtime_ui_close(ui);
    vorel_runtime_ui_open(ui);
    // In the key the player counts from 1 and the button from 0, so rez.button.2.2 shows
    // button_binding[1][2].
    EXPECT_STREQ(item("rez.button.2.2")->label, "Select: pad Back");
    // The bindings are read here, not changed: the rows are disabled; the first row answers
    // with the launcher's place.
    EXPECT_FALSE(enabled("rez.button.1.0"));
    EXPECT_TRUE(enabled("rez.controls.where"));
    // Returns 0 because nothing is opened; the answer is the status text.
    EXPECT_EQ(act("rez.controls.where"), 0);
    EXPECT_STREQ(ui->status, "In the launcher: Configure on a player card");
}

// Having an action is not enough for the mark: Quit and Resume act but show an empty value, while
// the state and rewind rows lead to another screen and show ">".
TEST_F(PauseMenu, OnlyRowsThatOpenSomethingShowTheOpenMark)
{
    ASSERT_TRUE(create());
    vorel_runtime_ui_open(ui);
    ASSERT_TRUE(vorel_runtime_ui_open_section(ui, "System"));
    EXPECT_EQ(row_value(ui, "rez.states"), ">");
    EXPECT_EQ(row_value(ui, "rez.rewind"), ">");
    EXPECT_EQ(row_value(ui, "rez.quit"), "");
    EXPECT_EQ(row_value(ui, "system.resume"), "");
    ASSERT_TRUE(vorel_runtime_ui_open_section(ui, "Controls"));
    EXPECT_EQ(row_value(ui, "rez.shortcut.1"), "");
    EXPECT_EQ(row_value(ui, "rez.controls.where"), "");
}

TEST_F(PauseMenu, TheAudioPageSaysWhetherThereIsASoundDevice)
{
    // Static, so the lambda can read it without a capture and still convert to a plain function
    // pointer.
    static bool open = true;
    window.links.sound_device = [](char *name, size_t size) {
        snprintf(name, size, "%s", open ? "pulseaudio" : "");
        return open ? 1 : 0;
    };
    ASSERT_TRUE(create());
    vorel_runtime_ui_open(ui);
    ASSERT_TRUE(vorel_runtime_ui_open_section(ui, "Audio"));
    struct Case {
        bool open;
        const char *text;
        int sound_rows_enabled;
    } cases[] = {{true, "pulseaudio", 1}, {false, "None: the game is silent", 0}};
    for (const Case &c : cases) {
        // Changed while the menu is open, so the row and the enabled states must ask for the
        // device again instead of keeping the answer from creation.
        open = c.open;
        EXPECT_EQ(row_value(ui, "rez.audio.device"), c.text);
        for (const char *key : {"audio.enabled", "audio.volume", "audio.synthesis"})
            EXPECT_EQ(enabled(key), c.sound_rows_enabled) << key << " " << c.open;
    }
    // The last case left the device closed, and that is the state this message belongs to.
    EXPECT_EQ(act("rez.audio.device"), 0);
    EXPECT_STREQ(ui->status, "No sound device: restart to try again");
    // The static outlives the test, so it is put back for a repeated run in the same process.
    open = true;
}

TEST_F(PauseMenu, QuitSaysWhatItWritesForTheProgramItRuns)
{
    struct Case {
        uint8_t disk;
        bool mentions_disk;
    } cases[] = {{0, false}, {1, true}};
    for (const Case &c : cases) {
        // The help text is checked as built by create(), so each case sets the flag first and
        // makes its own menu.
        window.host.disk_program = c.disk;
        ASSERT_TRUE(create());
        std::string help = item("rez.quit")->help;
        EXPECT_EQ(help.find("disk") != std::string::npos, c.mentions_disk) << help;
        // rfind with position 0 can match only at the start, so this checks the prefix.
        EXPECT_EQ(help.rfind("Close the game", 0), 0u) << help;
        rez_ui_menu_destroy();
    }
}

// The disk flag is set but no sides are given, a state in which stepping to the next side must not
// divide by a count of zero.
TEST_F(PauseMenu, DiskRowsWithoutSidesAreGuarded)
{
    window.host.disk_program = 1;
    ASSERT_TRUE(create());
    EXPECT_STREQ(item("rez.disk.eject")->label, "Insert a disk");
    EXPECT_EQ(act("rez.disk.eject"), 0); // no sides: nothing to insert, no division by zero
    EXPECT_EQ(get("rez.disk.side"), 0);
    EXPECT_STREQ(item("rez.disk.side")->help, "The drive is empty.");
}

// Follows one session through the menu, the state browser, the game's overlay and no menu at all.
// The steps depend on each other: each starts from what the previous one left open.
TEST_F(PauseMenu, StateRowsAndMenuCalls)
{
    ASSERT_TRUE(create());
    EXPECT_FALSE(rez_ui_menu_open());
    rez_ui_toggle_menu();
    EXPECT_TRUE(vorel_runtime_ui_is_open(ui));
    EXPECT_EQ(act("rez.states"), 1);
    EXPECT_FALSE(vorel_runtime_ui_is_open(ui));
    EXPECT_EQ(rez_state_ui_mode(), REZ_STATE_UI_MODE_SLOTS);
    // The menu has closed, but the browser that replaced it also counts as open.
    EXPECT_TRUE(rez_ui_menu_open());
    rez_ui_nav(VOREL_RUNTIME_UI_INPUT_MENU, 0); // the browser owns the input
    EXPECT_FALSE(vorel_runtime_ui_is_open(ui));
    rez_ui_toggle_menu(); // closes the browser first
    EXPECT_FALSE(rez_ui_menu_open());
    // The argument 1 asks for the rewind screen; the states row above opened the slots.
    EXPECT_EQ(rez_ui_open_states(1), 1);
    EXPECT_EQ(rez_state_ui_mode(), REZ_STATE_UI_MODE_REWIND);
    rez_state_ui_close();
    // Quick slot rows.
    EXPECT_EQ(act("system.resume"), 1);
    window.quick_save_result = 0;
    // The action goes by the item's key alone, so a hand-made item with nothing else set reaches
    // the quick slot code without a row being looked up.
    VorelRuntimeUiItem save{};
    save.key = "system.save_state";
    EXPECT_EQ(ui->desc.action(ui->desc.user, &save), 0);
    EXPECT_STREQ(ui->status, "The state was not saved");
    VorelRuntimeUiItem load{};
    load.key = "system.load_state";
    window.quick_load_result = 0;
    EXPECT_EQ(ui->desc.action(ui->desc.user, &load), 0);
    EXPECT_STREQ(ui->status, "No state to load for this game");
    // A game action that opens the game's overlay closes the menu.
    vorel_runtime_ui_open(ui);
    EXPECT_EQ(act("zv4.map"), 1);
    EXPECT_FALSE(vorel_runtime_ui_is_open(ui));
    EXPECT_TRUE(rez_ui_menu_open()); // the game's overlay counts
    rez_ui_set_toast("Title", "Body");
    EXPECT_TRUE(vorel_runtime_ui_toast_visible(ui));
    // Null texts take the toast away.
    rez_ui_set_toast(nullptr, nullptr);
    EXPECT_FALSE(vorel_runtime_ui_toast_visible(ui));
    // Without a menu every call does nothing.
    rez_ui_menu_destroy();
    // Still true from the map action, and it would count as an open overlay in the calls below.
    g_overlay = false;
    EXPECT_EQ(rez_ui_open_states(0), 0);
    rez_ui_toggle_menu();
    rez_ui_nav(VOREL_RUNTIME_UI_INPUT_MENU, 0);
    // The fixture's ui still holds the old address after the destroy; this function is how to
    // learn that no menu exists.
    EXPECT_EQ(rez_ui_runtime(), nullptr);
}

TEST_F(PauseMenu, SectionsStartWithTheStandardOnes)
{
    ASSERT_TRUE(create());
    // Stops the test before the loop could read past the list. More sections may follow the five.
    ASSERT_GE(ui->section_count, 5u);
    const char *want[] = {"Display", "Graphics", "Audio", "System", "Controls"};
    for (int i = 0; i < 5; i++)
        EXPECT_STREQ(ui->sections[i], want[i]);
    EXPECT_STREQ(ui->desc.subtitle, "NES");
    EXPECT_NE(rez_ui_menu_item("display.view_mode"), nullptr); // the game offers view modes
    // Two choices, 0 and 1, which is why the settings test sees 2 refused.
    EXPECT_EQ(item("audio.synthesis")->choice_count, 2u);
}

} // namespace
