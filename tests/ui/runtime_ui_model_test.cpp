// The runtime UI menu model: sections and folders from paths, navigation tables, value steps
// (including the extreme ranges), confirmations, status, toast and the creation failures.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime_ui_host.h"
#include "ui/vorel_runtime_ui.h"

namespace {

// Exercises the menu model without drawing: how item paths become sections and folders, how keys
// move the selection and change values, and how status, confirmation and toast behave. The fixture
// owns the host and the item array, creates the menu over them and offers short helpers that send
// a key press or turn the current page into strings. A typical test puts values into the host,
// opens or enters a section, sends input, and then compares the menu's fields with the host's log.
// The table test repeats that cycle with a new menu for each case.
struct Menu {
    TestHost host;
    std::vector<VorelRuntimeUiItem> items;
    VorelRuntimeUi *ui = nullptr;

    // The menu keeps pointers into this vector rather than copies, which is why tests may compare
    // results with &m.items[3]. Do not grow or reorder it after construction.
    explicit Menu(std::vector<VorelRuntimeUiItem> list, uint32_t nav_flags = 0) : items(std::move(list))
    {
        VorelRuntimeUiDesc d = host.desc(items.data(), items.size());
        d.nav_flags = nav_flags;
        ui = vorel_runtime_ui_create(&d);
    }
    ~Menu() { vorel_runtime_ui_destroy(ui); }

    // Sends a press, never a release; repeat marks a key that is being held down.
    int input(int action, int repeat = 0) { return vorel_runtime_ui_handle_input(ui, action, 1, repeat); }

    // Entries of the current page: item keys, or "[name]" for folders.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> out;
        uint64_t n = vorel_runtime_ui_page_entry_count(ui);
        for (uint64_t i = 0; i < n; i++) {
            char name[200];
            // For an item the returned pointer is used; for a folder the call returns null and
            // leaves the folder's name in the buffer.
            const VorelRuntimeUiItem *item = vorel_runtime_ui_page_entry(ui, i, name, sizeof name);
            out.push_back(item ? std::string(item->key) : "[" + std::string(name) + "]");
        }
        return out;
    }
    std::vector<std::string> sections() const
    {
        std::vector<std::string> out;
        for (uint64_t i = 0; i < ui->section_count; i++)
            out.push_back(ui->sections[i]);
        return out;
    }
    std::string title() const
    {
        char buf[256];
        vorel_runtime_ui_page_title(ui, buf, sizeof buf);
        return buf;
    }
    std::string value(uint64_t row) const
    {
        // The row is read only if the call returned 1; a row past the end becomes "(none)".
        VorelRuntimeUiRow r;
        return vorel_runtime_ui_view_row(ui, row, &r) ? r.value : "(none)";
    }
};

using Strings = std::vector<std::string>;

TEST(RuntimeUiModel, SectionsAndFoldersFromPaths)
{
    // A null path and an empty one both fall into the default section "Settings". An empty part,
    // as in "/x", "a//b" or "a/", drops the item altogether. The two Display items sit at indexes
    // 1 and 3, with folder items between them.
    Menu m({test_item("plain", nullptr), test_item("d1", "Display"), test_item("adv1", "Display/Advanced"),
            test_item("d2", "Display"), test_item("more1", "Display/Advanced/More"),
            test_item("adv2", "Display/Advanced"), test_item("slash", "/x"), test_item("double", "a//b"),
            test_item("trail", "a/"), test_item("empty", "")});
    ASSERT_NE(m.ui, nullptr);
    EXPECT_EQ(m.sections(), (Strings{"Settings", "Display"}));

    ASSERT_EQ(vorel_runtime_ui_enter_section(m.ui, 0), 1);
    EXPECT_EQ(m.entries(), (Strings{"plain", "empty"}));
    ASSERT_EQ(vorel_runtime_ui_enter_section(m.ui, 1), 1);
    // A folder takes the place of the first item found below it: adv1 stands between d1 and d2, so
    // [Advanced] does too, and adv2 adds no second entry.
    EXPECT_EQ(m.entries(), (Strings{"d1", "[Advanced]", "d2"}));
    EXPECT_EQ(m.title(), "Display");
    // These two calls see only items directly in the section, so d1 and d2 count and the folder
    // does not. Index 1 is therefore d2, although it is entry 2 on the page.
    EXPECT_EQ(vorel_runtime_ui_section_item_count(m.ui, 1), 2u);
    EXPECT_EQ(vorel_runtime_ui_section_item(m.ui, 1, 1), &m.items[3]);
    EXPECT_EQ(vorel_runtime_ui_section_item(m.ui, 1, 2), nullptr);
    EXPECT_EQ(vorel_runtime_ui_enter_folder(m.ui, 0), 0) << "an item is no folder";

    ASSERT_EQ(vorel_runtime_ui_enter_folder(m.ui, 1), 1);
    EXPECT_STREQ(m.ui->folder, "Advanced");
    EXPECT_EQ(m.title(), "Display > Advanced");
    // more1 precedes adv2 in the list, so [More] comes before it here.
    EXPECT_EQ(m.entries(), (Strings{"adv1", "[More]", "adv2"}));
    ASSERT_EQ(vorel_runtime_ui_enter_folder(m.ui, 1), 1);
    EXPECT_EQ(m.title(), "Display > Advanced > More");
    EXPECT_EQ(m.entries(), (Strings{"more1"}));

    // Back returns to each folder's entry, then to the section list with the section kept.
    vorel_runtime_ui_open(m.ui);
    // Entering goes down through entry 1 twice, so each step back should select row 1 again:
    // [More] inside Advanced, then [Advanced] inside Display.
    vorel_runtime_ui_enter_section(m.ui, 1);
    vorel_runtime_ui_enter_folder(m.ui, 1);
    vorel_runtime_ui_enter_folder(m.ui, 1);
    m.input(VOREL_RUNTIME_UI_INPUT_BACK);
    EXPECT_EQ(m.ui->row, 1u);
    EXPECT_STREQ(m.ui->folder, "Advanced");
    m.input(VOREL_RUNTIME_UI_INPUT_BACK);
    EXPECT_EQ(m.ui->row, 1u);
    EXPECT_STREQ(m.ui->folder, "");
    m.input(VOREL_RUNTIME_UI_INPUT_BACK);
    // Leaving the top page shows the section list and leaves the menu open; the log at the end has
    // no "visible 0" for it.
    EXPECT_EQ(m.ui->in_page, 0u);
    EXPECT_EQ(m.ui->section, 1u);
    m.input(VOREL_RUNTIME_UI_INPUT_MENU);
    EXPECT_FALSE(vorel_runtime_ui_is_open(m.ui));
    m.input(VOREL_RUNTIME_UI_INPUT_MENU);
    EXPECT_TRUE(vorel_runtime_ui_is_open(m.ui));
    EXPECT_EQ(vorel_runtime_ui_view_selected_row(m.ui), 1u) << "reopening keeps the last section";
    EXPECT_EQ(m.host.log, (Strings{"visible 1", "visible 0", "visible 1"}));
}

TEST(RuntimeUiModel, InvalidPathsMakeNoSection)
{
    // Had any of the bad paths been accepted, a section "a" or an unnamed one would stand before
    // "b".
    Menu m({test_item("slash", "/x"), test_item("double", "a//b"), test_item("trail", "a/"), test_item("ok", "b")});
    ASSERT_NE(m.ui, nullptr);
    EXPECT_EQ(m.sections(), (Strings{"b"}));
    vorel_runtime_ui_enter_section(m.ui, 0);
    EXPECT_EQ(m.entries(), (Strings{"ok"}));
}

TEST(RuntimeUiModel, LongSectionNamesKeepTheirOwnPages)
{
    // Two section names that agree in their first 299 characters.
    std::string a(299, 'S'), b(299, 'S');
    a += "1";
    b += "2";
    // Lies below the first name only, so [F] must show up on that page and not on the other. The
    // strings are declared before the menu because its items point into them.
    std::string a_folder = a + "/F";
    Menu m({test_item("in_a", a.c_str()), test_item("in_b", b.c_str()), test_item("in_a_folder", a_folder.c_str())});
    ASSERT_EQ(m.sections().size(), 2u);
    vorel_runtime_ui_enter_section(m.ui, 0);
    EXPECT_EQ(m.entries(), (Strings{"in_a", "[F]"}));
    vorel_runtime_ui_enter_section(m.ui, 1);
    EXPECT_EQ(m.entries(), (Strings{"in_b"}));
    char small[12];
    // With 12 bytes, copying stops once 4 are left, so 8 characters of the name get through.
    vorel_runtime_ui_page_title(m.ui, small, sizeof small);
    EXPECT_EQ(std::string(small), std::string(8, 'S')) << "copies while more than four bytes remain";
}

TEST(RuntimeUiModel, FolderDepthAndLengthLimits)
{
    // The item lies nine folders deep, one more than can be entered, so the last entry is visible
    // but refused.
    Menu deep({test_item("deep", "S/1/2/3/4/5/6/7/8/9")});
    vorel_runtime_ui_enter_section(deep.ui, 0);
    for (int level = 0; level < 8; level++)
        ASSERT_EQ(vorel_runtime_ui_enter_folder(deep.ui, 0), 1) << level;
    EXPECT_EQ(deep.ui->folder_depth, 8u);
    EXPECT_EQ(vorel_runtime_ui_enter_folder(deep.ui, 0), 0) << "a ninth folder";
    // A refused step leaves the path as it was.
    EXPECT_STREQ(deep.ui->folder, "1/2/3/4/5/6/7/8");

    // The folder path joins both names with a slash: 95 + 1 + 95 = 191 characters, the longest
    // that is accepted. The second path has one more, 192. The final "/x" only places the item one
    // level further down.
    std::string fits = "S/" + std::string(95, 'a') + "/" + std::string(95, 'b') + "/x";
    std::string over = "T/" + std::string(95, 'a') + "/" + std::string(96, 'b') + "/x";
    Menu m({test_item("fits", fits.c_str()), test_item("over", over.c_str())});
    vorel_runtime_ui_enter_section(m.ui, 0);
    ASSERT_EQ(vorel_runtime_ui_enter_folder(m.ui, 0), 1);
    ASSERT_EQ(vorel_runtime_ui_enter_folder(m.ui, 0), 1);
    EXPECT_EQ(strlen(m.ui->folder), 191u);
    vorel_runtime_ui_enter_section(m.ui, 1);
    ASSERT_EQ(vorel_runtime_ui_enter_folder(m.ui, 0), 1);
    EXPECT_EQ(vorel_runtime_ui_enter_folder(m.ui, 0), 0) << "192 characters";
    // After the refusal the menu is still in the first folder, with 95 characters and depth 1.
    EXPECT_EQ(strlen(m.ui->folder), 95u);
    EXPECT_EQ(m.ui->folder_depth, 1u);
}

TEST(RuntimeUiModel, SkipDisabledSelection)
{
    Menu m({test_item("off1", "S"), test_item("on1", "S"), test_item("off2", "S"), test_item("on2", "S"),
            test_item("x1", "All"), test_item("x2", "All")},
           VOREL_RUNTIME_UI_SKIP_DISABLED);
    // "S" is listed first and is section 0, so its rows 0 and 2 are disabled; both rows of "All"
    // are.
    m.host.disabled = {{"off1", 1}, {"off2", 1}, {"x1", 1}, {"x2", 1}};
    vorel_runtime_ui_open(m.ui);
    m.input(VOREL_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(m.ui->row, 1u) << "first enabled row";
    struct Step {
        int action;
        uint64_t row;
    } steps[] = {{VOREL_RUNTIME_UI_INPUT_DOWN, 3},
                 {VOREL_RUNTIME_UI_INPUT_DOWN, 1},
                 {VOREL_RUNTIME_UI_INPUT_UP, 3},
                 {VOREL_RUNTIME_UI_INPUT_UP, 1}};
    for (const Step &s : steps) {
        m.input(s.action);
        EXPECT_EQ(m.ui->row, s.row);
    }
    // A page where every item is disabled: the selection stays at 0.
    m.input(VOREL_RUNTIME_UI_INPUT_BACK);
    // Back on the section list, down moves from S to All.
    m.input(VOREL_RUNTIME_UI_INPUT_DOWN);
    m.input(VOREL_RUNTIME_UI_INPUT_ACCEPT);
    ASSERT_EQ(m.ui->section, 1u);
    EXPECT_EQ(m.ui->row, 0u);
    // The search for an enabled row has to end after finding none, and must not move the
    // selection.
    m.input(VOREL_RUNTIME_UI_INPUT_DOWN);
    EXPECT_EQ(m.ui->row, 0u);
    m.input(VOREL_RUNTIME_UI_INPUT_UP);
    EXPECT_EQ(m.ui->row, 0u);
}

TEST(RuntimeUiModel, WindowScaleDisabledWhileFullscreen)
{
    Menu m({test_item("display.fullscreen", "Display", VOREL_RUNTIME_UI_CHOICE, 0, 2),
            test_item("display.window_scale", "Display", VOREL_RUNTIME_UI_INT, 1, 8)});
    // The host itself disables nothing here. The menu ties the window scale to the value of
    // display.fullscreen, where anything but 0, such as the 2 used here, switches it off.
    m.host.values = {{"display.fullscreen", 2}, {"display.window_scale", 3}};
    vorel_runtime_ui_open_section(m.ui, "Display");
    EXPECT_EQ(vorel_runtime_ui_item_enabled(m.ui, &m.items[1]), 0);
    // Without the skip flag a disabled row can still be selected, so the keys below really reach
    // it.
    m.input(VOREL_RUNTIME_UI_INPUT_DOWN);
    for (int action : {VOREL_RUNTIME_UI_INPUT_LEFT, VOREL_RUNTIME_UI_INPUT_RIGHT, VOREL_RUNTIME_UI_INPUT_ACCEPT})
        m.input(action);
    // Only the opening was logged, so none of the three keys tried to set a value.
    EXPECT_TRUE(m.host.log == (Strings{"visible 1"}));
    VorelRuntimeUiRow row;
    ASSERT_EQ(vorel_runtime_ui_view_row(m.ui, 1, &row), 1);
    EXPECT_EQ(row.enabled, 0);
    m.host.values["display.fullscreen"] = 0;
    EXPECT_EQ(vorel_runtime_ui_item_enabled(m.ui, &m.items[1]), 1);
    // The selection never left the row, so the same key now works and takes the scale from 3 to 4.
    m.input(VOREL_RUNTIME_UI_INPUT_RIGHT);
    EXPECT_EQ(m.host.values["display.window_scale"], 4);
}

TEST(RuntimeUiModel, MenuKeyRepeatNeitherOpensNorCloses)
{
    Menu m({test_item("a", "S")});
    // The result says whether the menu used the key. While it is closed, a repeat, a release or a
    // direction gives 0, so the caller may use the key elsewhere.
    EXPECT_EQ(m.input(VOREL_RUNTIME_UI_INPUT_MENU, 1), 0);
    EXPECT_FALSE(vorel_runtime_ui_is_open(m.ui));
    EXPECT_EQ(vorel_runtime_ui_handle_input(m.ui, VOREL_RUNTIME_UI_INPUT_MENU, 0, 0), 0) << "a release";
    EXPECT_EQ(m.input(VOREL_RUNTIME_UI_INPUT_UP), 0);
    EXPECT_EQ(m.input(VOREL_RUNTIME_UI_INPUT_MENU), 1);
    // An open menu swallows the repeat with 1 but does not act on it; otherwise holding the key
    // would open and close the menu in turn.
    EXPECT_EQ(m.input(VOREL_RUNTIME_UI_INPUT_MENU, 1), 1);
    EXPECT_TRUE(vorel_runtime_ui_is_open(m.ui));
    EXPECT_EQ(m.input(VOREL_RUNTIME_UI_INPUT_BACK, 1), 1);
    EXPECT_TRUE(vorel_runtime_ui_is_open(m.ui)) << "a repeated back does not close";
    // The single call is the opening.
    EXPECT_EQ(m.host.visibility_calls, 1);
}

// One step of a value: the item's range, the current value, a direction, and the value set
// (or none).
struct StepCase {
    const char *name;
    uint32_t kind;
    int32_t min, max, step;
    // Goes into choice_count; 0 leaves the item without labels, and the choice then runs from min
    // to max.
    uint64_t count;
    // Selects kChoiceValues as the stored values, which makes min and max irrelevant.
    bool with_values;
    int value;
    // Negative sends left, anything else right.
    int direction;
    bool changes;
    // Compared only when changes is true; the 0 in the other cases means nothing.
    int expect;
};

// Stored values that differ from the choice index, so a mix-up of the two shows. A current value
// that matches none counts as choice 0: right gives 20, left wraps to 30.
const int32_t kChoiceValues[3] = {10, 20, 30};
// The fourth label is used only by the case with four choices; a count of 3 must keep it out of
// reach.
const char *const kChoiceLabels[4] = {"Ten", "Twenty", "Thirty", "Forty"};

TEST(RuntimeUiModel, ValueStepsStayInRange)
{
    // Integers clamp: 98 + 5 stops at 100, and INT_MIN + INT_MAX gives -1 without overflow.
    // Choices wrap only from inside their range, as 2 goes to 0, while outside values move to the
    // nearer end, so 1000 becomes 2 and -4 becomes 0. With min INT_MAX - 1 and four choices, the
    // one after INT_MAX has no int value, so nothing is set. Toggles ignore the direction and
    // treat any nonzero value as on, hence 7 becomes 0.
    const StepCase cases[] = {
        {"int up", VOREL_RUNTIME_UI_INT, 0, 100, 5, 0, false, 50, 1, true, 55},
        {"int stops at max", VOREL_RUNTIME_UI_INT, 0, 100, 5, 0, false, 98, 1, true, 100},
        {"int at max", VOREL_RUNTIME_UI_INT, 0, 100, 5, 0, false, 100, 1, false, 0},
        {"int stops at min", VOREL_RUNTIME_UI_INT, 0, 100, 5, 0, false, 3, -1, true, 0},
        {"step 0 acts as 1", VOREL_RUNTIME_UI_INT, 0, 10, 0, 0, false, 4, 1, true, 5},
        {"negative step acts as 1", VOREL_RUNTIME_UI_INT, 0, 10, -7, 0, false, 4, -1, true, 3},
        {"INT_MAX up", VOREL_RUNTIME_UI_INT, INT_MIN, INT_MAX, INT_MAX, 0, false, INT_MAX, 1, false, 0},
        {"INT_MIN down", VOREL_RUNTIME_UI_INT, INT_MIN, INT_MAX, INT_MAX, 0, false, INT_MIN, -1, false, 0},
        {"huge step from INT_MIN", VOREL_RUNTIME_UI_INT, INT_MIN, INT_MAX, INT_MAX, 0, false, INT_MIN, 1, true, -1},
        {"value above max comes down", VOREL_RUNTIME_UI_INT, 0, 10, 1, 0, false, 50, -1, true, 10},
        {"value below min comes up", VOREL_RUNTIME_UI_INT, 0, 10, 1, 0, false, -50, 1, true, 0},
        {"min above max", VOREL_RUNTIME_UI_INT, 10, 0, 1, 0, false, 5, 1, false, 0},
        {"unknown kind like int", 99, 0, 10, 2, 0, false, 4, 1, true, 6},
        {"choice wraps up", VOREL_RUNTIME_UI_CHOICE, 0, 2, 1, 3, false, 2, 1, true, 0},
        {"choice wraps down", VOREL_RUNTIME_UI_CHOICE, 0, 2, 1, 3, false, 0, -1, true, 2},
        {"choice by range", VOREL_RUNTIME_UI_CHOICE, 5, 7, 1, 0, false, 7, 1, true, 5},
        {"choice below min", VOREL_RUNTIME_UI_CHOICE, 0, 2, 1, 3, false, -4, 1, true, 0},
        {"choice far below min", VOREL_RUNTIME_UI_CHOICE, 0, 2, 1, 3, false, INT_MIN, -1, true, 0},
        {"choice above range", VOREL_RUNTIME_UI_CHOICE, 0, 2, 1, 3, false, 1000, 1, true, 2},
        {"choice full int range", VOREL_RUNTIME_UI_CHOICE, INT_MIN, INT_MAX, 1, 0, false, INT_MAX, 1, true, INT_MIN},
        {"choice full int range down", VOREL_RUNTIME_UI_CHOICE, INT_MIN, INT_MAX, 1, 0, false, INT_MIN, -1, true,
         INT_MAX},
        {"choice count 0, max below min", VOREL_RUNTIME_UI_CHOICE, 5, 4, 1, 0, false, 5, 1, false, 0},
        {"choice past INT_MAX", VOREL_RUNTIME_UI_CHOICE, INT_MAX - 1, INT_MAX, 1, 4, false, INT_MAX, 1, false, 0},
        {"values: unmatched goes to choice 1", VOREL_RUNTIME_UI_CHOICE, 0, 0, 1, 3, true, 99, 1, true, 20},
        {"values: unmatched left goes last", VOREL_RUNTIME_UI_CHOICE, 0, 0, 1, 3, true, 99, -1, true, 30},
        {"values: next", VOREL_RUNTIME_UI_CHOICE, 0, 0, 1, 3, true, 20, 1, true, 30},
        {"values: wrap", VOREL_RUNTIME_UI_CHOICE, 0, 0, 1, 3, true, 30, 1, true, 10},
        {"toggle on", VOREL_RUNTIME_UI_TOGGLE, 0, 1, 1, 0, false, 0, -1, true, 1},
        {"toggle off from 7", VOREL_RUNTIME_UI_TOGGLE, 0, 1, 1, 0, false, 7, 1, true, 0},
    };
    for (const StepCase &c : cases) {
        VorelRuntimeUiItem item = test_item("v", "S", c.kind, c.min, c.max, c.step);
        item.choice_count = c.count;
        item.choices = c.count ? kChoiceLabels : nullptr;
        item.choice_values = c.with_values ? kChoiceValues : nullptr;
        // A fresh menu and host for each case, so no status or value carries over.
        Menu m({item});
        m.host.values["v"] = c.value;
        vorel_runtime_ui_open_section(m.ui, "S");
        // Drops the "visible 1" from opening, so the log holds only what the step itself caused.
        m.host.log.clear();
        m.input(c.direction < 0 ? VOREL_RUNTIME_UI_INPUT_LEFT : VOREL_RUNTIME_UI_INPUT_RIGHT);
        if (c.changes) {
            // The order matters: the value is set first and saved after it was accepted.
            EXPECT_EQ(m.host.log, (Strings{"set v=" + std::to_string(c.expect), "save"})) << c.name;
            EXPECT_STREQ(m.ui->status, "Saved") << c.name;
            EXPECT_EQ(m.ui->status_time, 90u) << c.name;
        } else {
            EXPECT_TRUE(m.host.log.empty()) << c.name << ": " << (m.host.log.empty() ? "" : m.host.log[0]);
            // A step that changes nothing must not announce "Saved" either.
            EXPECT_EQ(m.ui->status_time, 0u) << c.name;
        }
    }
}

TEST(RuntimeUiModel, RepeatsAndRefusals)
{
    Menu m({test_item("t", "S"), test_item("i", "S", VOREL_RUNTIME_UI_INT, 0, 3)});
    m.host.values = {{"t", 0}, {"i", 0}};
    vorel_runtime_ui_open_section(m.ui, "S");
    // Left turns the toggle on, since both directions flip it.
    m.input(VOREL_RUNTIME_UI_INPUT_LEFT);
    m.input(VOREL_RUNTIME_UI_INPUT_LEFT, 1);
    m.input(VOREL_RUNTIME_UI_INPUT_LEFT, 1);
    EXPECT_EQ(m.host.values["t"], 1) << "holding left flips a toggle once";
    m.input(VOREL_RUNTIME_UI_INPUT_DOWN);
    // The first press is fresh and the other five are repeats: 1, 2, 3, then no further change.
    for (int i = 0; i < 6; i++)
        m.input(VOREL_RUNTIME_UI_INPUT_RIGHT, i > 0);
    EXPECT_EQ(m.host.values["i"], 3) << "holding right steps and stops at max";
    m.host.refuse_set = true;
    m.host.log.clear();
    // The earlier changes left "Saved" on display, so the timer is reset to show whether the
    // refused set starts it again.
    m.ui->status_time = 0;
    m.input(VOREL_RUNTIME_UI_INPUT_LEFT);
    // The attempt is logged by the host, but no "save" follows a refusal.
    EXPECT_EQ(m.host.log, (Strings{"set i=2"}));
    EXPECT_EQ(m.ui->status_time, 0u) << "a refused set shows nothing";
}

TEST(RuntimeUiModel, ValueTexts)
{
    // With min 1 the label index is the value minus 1, so value 2 shows label 1, "Twenty".
    VorelRuntimeUiItem choice = test_item("c", "S", VOREL_RUNTIME_UI_CHOICE, 1, 3);
    choice.choices = kChoiceLabels;
    choice.choice_count = 3;
    // The range 0 to 0 plays no part here: value 30 is found at position 2 of the stored values
    // and shows "Thirty".
    VorelRuntimeUiItem valued = test_item("cv", "S", VOREL_RUNTIME_UI_CHOICE, 0, 0);
    valued.choices = kChoiceLabels;
    valued.choice_count = 3;
    valued.choice_values = kChoiceValues;
    Menu m({test_item("a", "S", VOREL_RUNTIME_UI_ACTION), test_item("t", "S"), choice, valued,
            test_item("i", "S", VOREL_RUNTIME_UI_INT, -5, 5), test_item("txt", "S", VOREL_RUNTIME_UI_TEXT),
            test_item("missing", "S", VOREL_RUNTIME_UI_INT)});
    // "missing" has no entry on purpose: the host's get fails and the row shows "?".
    m.host.values = {{"t", 1}, {"c", 2}, {"cv", 30}, {"i", -3}};
    m.host.texts = {{"txt", "Player"}};
    vorel_runtime_ui_open_section(m.ui, "S");
    EXPECT_EQ(m.value(0), ">");
    EXPECT_EQ(m.value(1), "On");
    EXPECT_EQ(m.value(2), "Twenty");
    EXPECT_EQ(m.value(3), "Thirty");
    EXPECT_EQ(m.value(4), "-3");
    EXPECT_EQ(m.value(5), "Player");
    EXPECT_EQ(m.value(6), "?");
    EXPECT_EQ(m.value(7), "(none)");
    m.host.values["c"] = 0;
    EXPECT_EQ(m.value(2), "?") << "below min";
    // 4 - 1 gives label 3, which exists in the array as "Forty" but lies past choice_count 3.
    m.host.values["c"] = 4;
    EXPECT_EQ(m.value(2), "?") << "past the labels";
    // A stored value has to match exactly; 11 is not rounded to 10.
    m.host.values["cv"] = 11;
    EXPECT_EQ(m.value(3), "?") << "matches no value";
    m.host.values["t"] = 0;
    EXPECT_EQ(m.value(1), "Off");
}

TEST(RuntimeUiModel, ActionsAndTextEntry)
{
    Menu m({test_item("go", "S", VOREL_RUNTIME_UI_ACTION), test_item("name", "S", VOREL_RUNTIME_UI_TEXT)});
    m.host.texts = {{"name", std::string(200, 'n')}};
    vorel_runtime_ui_open_section(m.ui, "S");
    // Right does not run an action, and neither does an accept that comes from holding the key, so
    // a long press cannot trigger it twice.
    m.input(VOREL_RUNTIME_UI_INPUT_RIGHT);
    m.input(VOREL_RUNTIME_UI_INPUT_ACCEPT, 1);
    EXPECT_EQ(m.host.log, (Strings{"visible 1"})) << "actions run only on a fresh accept";
    m.input(VOREL_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(m.host.log.back(), "action go");
    EXPECT_STREQ(m.ui->status, "Done");
    EXPECT_EQ(m.ui->status_time, 90u);

    m.input(VOREL_RUNTIME_UI_INPUT_DOWN);
    m.input(VOREL_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_TRUE(vorel_runtime_ui_wants_text_input(m.ui));
    // The edit starts from the host's text, here 200 characters, cut to 127.
    EXPECT_EQ(strlen(m.ui->text), 127u);
    // Commit hands the text to the host and then saves. The host does not log set_text, so "save"
    // is the entry to look for.
    EXPECT_EQ(vorel_runtime_ui_commit_text(m.ui, &m.items[1], "Zed"), 1);
    EXPECT_EQ(m.host.texts["name"], "Zed");
    EXPECT_STREQ(m.ui->status, "Saved");
    EXPECT_EQ(m.host.log.back(), "save");
    EXPECT_TRUE(vorel_runtime_ui_wants_text_input(m.ui)) << "commit leaves the edit to the renderer";
    m.input(VOREL_RUNTIME_UI_INPUT_UP);
    EXPECT_EQ(m.ui->text_active, 1u) << "navigation keeps the edit";
    // Closing ends the edit. The status goes only if it belongs to a pending confirmation, and
    // "Saved" does not.
    vorel_runtime_ui_close(m.ui);
    EXPECT_EQ(m.ui->text_active, 0u);
    EXPECT_STREQ(m.ui->status, "Saved") << "closing keeps an ordinary status";
    // A null text is refused before it reaches the host.
    EXPECT_EQ(vorel_runtime_ui_commit_text(m.ui, &m.items[1], nullptr), 0);
}

TEST(RuntimeUiModel, StatusConfirmToastAndBackdrop)
{
    Menu m({test_item("a", "S", VOREL_RUNTIME_UI_ACTION), test_item("b", "S", VOREL_RUNTIME_UI_ACTION)});
    std::string long_status(60, 'x');
    // Works on a menu that was never opened. The text is cut to 47 characters and stays for 180,
    // twice as long as "Saved" or "Done".
    vorel_runtime_ui_set_status(m.ui, long_status.c_str());
    EXPECT_EQ(strlen(m.ui->status), 47u);
    EXPECT_EQ(m.ui->status_time, 180u);
    // An empty status ends the display at once instead of showing nothing for 180.
    vorel_runtime_ui_set_status(m.ui, "");
    EXPECT_EQ(m.ui->status_time, 0u);

    // Returns 0 for the first request, which only prompts, and 1 when the same item is confirmed
    // while the prompt still runs. A null text selects the default prompt.
    EXPECT_EQ(vorel_runtime_ui_confirm(m.ui, &m.items[0], nullptr), 0);
    EXPECT_STREQ(m.ui->status, "Press again to confirm");
    EXPECT_EQ(vorel_runtime_ui_confirm(m.ui, &m.items[1], "Again for b"), 0) << "another item restarts";
    EXPECT_STREQ(m.ui->status, "Again for b");
    EXPECT_EQ(vorel_runtime_ui_confirm(m.ui, &m.items[1], "Again for b"), 1);
    // Success clears the pending item, so a third request starts a new prompt instead of
    // confirming again.
    EXPECT_EQ(vorel_runtime_ui_confirm(m.ui, &m.items[1], "Again for b"), 0) << "the pending item was cleared";
    // Stands for the time passing: the item is still pending, but with the timer at 0 it no longer
    // counts.
    m.ui->status_time = 0;
    EXPECT_EQ(vorel_runtime_ui_confirm(m.ui, &m.items[1], "Again for b"), 0) << "the prompt ran out";
    EXPECT_EQ(vorel_runtime_ui_confirm(m.ui, nullptr, "x"), 0);

    std::string title(120, 't'), body(400, 'b');
    vorel_runtime_ui_set_toast(m.ui, title.c_str(), body.c_str());
    EXPECT_EQ(strlen(m.ui->toast_title), 95u);
    EXPECT_EQ(strlen(m.ui->toast_body), 319u);
    EXPECT_TRUE(vorel_runtime_ui_toast_visible(m.ui));
    // A null title and an empty body together remove the toast.
    vorel_runtime_ui_set_toast(m.ui, nullptr, "");
    EXPECT_FALSE(vorel_runtime_ui_toast_visible(m.ui));

    EXPECT_FLOAT_EQ(m.ui->dim, 150.0f / 255.0f);
    EXPECT_FLOAT_EQ(m.ui->opacity, 1.0f);
    // Both values are clamped to 0 and 1, so 2 becomes 1 and -1 becomes 0. The limits are exact,
    // hence the plain comparison.
    vorel_runtime_ui_set_backdrop(m.ui, 2.0f, -1.0f);
    EXPECT_EQ(m.ui->dim, 1.0f);
    EXPECT_EQ(m.ui->opacity, 0.0f);
}

TEST(RuntimeUiModel, OpenSectionAndNullMenu)
{
    Menu m({test_item("a", "Audio"), test_item("b", "System")});
    // An unknown name must fail before the menu is opened.
    EXPECT_EQ(vorel_runtime_ui_open_section(m.ui, "Nope"), 0);
    EXPECT_FALSE(vorel_runtime_ui_is_open(m.ui));
    EXPECT_EQ(vorel_runtime_ui_open_section(m.ui, "System"), 1);
    EXPECT_TRUE(vorel_runtime_ui_is_open(m.ui));
    EXPECT_EQ(m.ui->in_page, 1u);
    EXPECT_EQ(m.ui->section, 1u);
    // Two sections exist, so index 2 is the first invalid one.
    EXPECT_EQ(vorel_runtime_ui_enter_section(m.ui, 2), 0);

    // A null menu does nothing and answers 0 or null.
    VorelRuntimeUiRow row;
    // Starts out non-empty so that the check below can see page_entry clear the buffer even
    // without a menu.
    char buf[8] = "x";
    EXPECT_EQ(vorel_runtime_ui_handle_input(nullptr, VOREL_RUNTIME_UI_INPUT_MENU, 1, 0), 0);
    EXPECT_EQ(vorel_runtime_ui_view_row(nullptr, 0, &row), 0);
    EXPECT_EQ(vorel_runtime_ui_page_entry(nullptr, 0, buf, sizeof buf), nullptr);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(vorel_runtime_ui_page_entry_count(nullptr), 0u);
    EXPECT_EQ(vorel_runtime_ui_open_section(nullptr, "Audio"), 0);
    EXPECT_EQ(vorel_runtime_ui_leave_folder(nullptr), 0);
    EXPECT_EQ(vorel_runtime_ui_is_open(nullptr), 0);
    EXPECT_EQ(vorel_runtime_ui_handle_pointer(nullptr, 256, 224, 10, 10, 1), 0);
    vorel_runtime_ui_open(nullptr);
    vorel_runtime_ui_close(nullptr);
    vorel_runtime_ui_adjust_current(nullptr, 1, 1, 0);
    vorel_runtime_ui_set_status(nullptr, "x");
    vorel_runtime_ui_render_argb8888(nullptr, nullptr, 0, 0, 0);
    vorel_runtime_ui_destroy(nullptr);

    VorelRuntimeUiItem one = test_item("a", "S");
    TestHost host;
    // Creation needs both a non-null array and a count above 0; each half is left out once.
    VorelRuntimeUiDesc d = host.desc(&one, 0);
    EXPECT_EQ(vorel_runtime_ui_create(&d), nullptr) << "an item count of 0";
    d = host.desc(nullptr, 1);
    EXPECT_EQ(vorel_runtime_ui_create(&d), nullptr);
    EXPECT_EQ(vorel_runtime_ui_create(nullptr), nullptr);
}

TEST(RuntimeUiModel, DestroyWhileOpenSaysHidden)
{
    // Uses no fixture, because the log is read after the menu is destroyed and the fixture's host
    // would be gone with it.
    TestHost host;
    VorelRuntimeUiItem one = test_item("a", "S");
    VorelRuntimeUiDesc d = host.desc(&one, 1);
    VorelRuntimeUi *ui = vorel_runtime_ui_create(&d);
    vorel_runtime_ui_open(ui);
    // The host hears of the hiding just as with an ordinary close, so a game that reacts to the
    // menu is not left believing it is open.
    vorel_runtime_ui_destroy(ui);
    EXPECT_EQ(host.log, (Strings{"visible 1", "visible 0"}));
}

TEST(RuntimeUiModel, AllocationFailuresFreeEverything)
{
    TestHost host;
    VorelRuntimeUiItem items[] = {test_item("a", "One"), test_item("b", "Two"), test_item("c", "Three")};
    VorelRuntimeUiDesc d = host.desc(items, 3);
    // Set before creation and kept until after destroy, so that each block is released by the
    // partner of the function that allocated it.
    vorel_runtime_ui_set_allocator(CountingAlloc::alloc, CountingAlloc::release);
    // The record, the section array and three names.
    for (long n = 0; n < 5; n++) {
        // Allocations 0 and 1, the record and the section array, are essential and creation
        // returns null without them. Failures 2 to 4 each cost one of the three names, so the menu
        // exists with two sections.
        CountingAlloc::start(n);
        VorelRuntimeUi *ui = vorel_runtime_ui_create(&d);
        if (n < 2) {
            EXPECT_EQ(ui, nullptr) << n;
        } else {
            ASSERT_NE(ui, nullptr) << n;
            EXPECT_EQ(ui->section_count, 2u) << "a section name that cannot be allocated is dropped";
        }
        // Null for the first two rounds, where the live count then shows whether creation itself
        // gave back what it had already allocated.
        vorel_runtime_ui_destroy(ui);
        EXPECT_EQ(CountingAlloc::live, 0) << n;
    }
    // Later tests must not go on using the counting functions, whose state is shared.
    vorel_runtime_ui_set_allocator(nullptr, nullptr);
}

} // namespace
