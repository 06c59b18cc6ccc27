// libFuzzer target over the runtime UI menu: a random item table (paths from a small set of
// parts, kinds, ranges with INT_MIN/INT_MAX, steps of 0 and below, choice counts and values,
// null texts), optionally wrapped by the standard menu, then driven by random navigation,
// pointer, adjust, status, toast and render calls into small buffers with guard words.
// Checked after every call: the selected row lies inside the view, the depth is at most 8, the
// folder text is terminated and at most 191 characters, every value handed to set is inside
// its item's range (a choice: one of its values), and nothing is written outside the buffer.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ui/vorel_runtime_settings.h"
#include "ui/vorel_runtime_ui.h"

namespace {

// Turns the input bytes into a menu table and then into a sequence of calls on that menu, aborting
// as soon as a rule is broken. Reader supplies both stages in order, so a byte's meaning depends
// on all those read before it. The callbacks play the host: they find an item's slot in g_state
// through index_of, and g_state is filled after the menu is created and before it is driven. set
// judges the values the menu hands out, check judges the menu's state after each step, and
// render_checked judges what drawing wrote.
struct Reader {
    const uint8_t *p;
    size_t n;
    uint8_t byte() { return n ? (n--, *p++) : 0; }
    int32_t i32()
    {
        switch (byte() % 8) {
        case 0:
            return INT_MIN;
        case 1:
            return INT_MAX;
        case 2:
            return 0;
        case 3:
            return (int8_t)byte();
        case 4:
            return -1 - byte();
        default: {
            uint32_t v = 0;
            for (int i = 0; i < 4; i++)
                v = v << 8 | byte();
            return (int32_t)v;
        }
        }
    }
};

// The empty part yields paths such as "Audio//x" or an empty path. The count has to match the
// modulus of 7 used when parts are picked.
const char *const kParts[] = {"Display", "Audio", "A", "Advanced", "More", "", "x"};
// Serves as item labels and as choice texts. Choice counts go up to 8, so eight entries are needed
// to keep every index inside the array.
const char *const kLabels[] = {"One", "Two", nullptr, "Four", "Five", "Six", "Seven", "Eight"};
const char *const kKeys[] = {"display.fullscreen", "display.window_scale", "k1", "k2", nullptr, "k3"};

struct State {
    const VorelRuntimeUiItem *base = nullptr;
    size_t count = 0;
    // The 64 slots bound the table size; the target aborts if the finished menu has more items.
    int values[64] = {};
    bool get_fails[64] = {};
};
State g_state;

long index_of(const VorelRuntimeUiItem *item)
{
    // With base still null this aborts too, so creating the menu must not call a callback that
    // looks up its item.
    if (!g_state.base || item < g_state.base || item >= g_state.base + g_state.count)
        abort(); // the menu handed out an item that is not in its table
    return item - g_state.base;
}

int get(void *, const VorelRuntimeUiItem *item, int *value)
{
    long i = index_of(item);
    // A failed read leaves *value untouched, so the menu has to cope without a value.
    if (g_state.get_fails[i])
        return 0;
    *value = g_state.values[i];
    return 1;
}

int set(void *, const VorelRuntimeUiItem *item, int value)
{
    long i = index_of(item);
    switch (item->kind) {
    case VOREL_RUNTIME_UI_TOGGLE:
        if (value != 0 && value != 1)
            abort();
        break;
    case VOREL_RUNTIME_UI_CHOICE:
        // With a value list, only listed values are allowed and min and max play no part.
        if (item->choice_values && item->choice_count) {
            bool found = false;
            for (uint64_t c = 0; c < item->choice_count && !found; c++)
                found = item->choice_values[c] == value;
            if (!found)
                abort();
        } else {
            // Without a list, values count up from min, for choice_count steps or up to max: min 5
            // with three choices allows 5, 6 and 7. The sum is 64-bit because INT_MIN to INT_MAX
            // spans 4294967296 values.
            int64_t n = item->choice_count ? (int64_t)item->choice_count : (int64_t)item->max - item->min + 1;
            if (value < item->min || (int64_t)value - item->min >= n)
                abort();
        }
        break;
    case VOREL_RUNTIME_UI_ACTION:
    case VOREL_RUNTIME_UI_TEXT:
        abort(); // never set
    default:
        // Both ends are allowed. A random item may have min above max; then no value passes, so
        // the menu must not set it at all.
        if (value < item->min || value > item->max)
            abort();
    }
    g_state.values[i] = value;
    return 1;
}

int action(void *, const VorelRuntimeUiItem *item) { return (int)(index_of(item) & 1); }
// Items 4, 9, 14 and so on are disabled, which mixes disabled rows among the others.
int enabled(void *, const VorelRuntimeUiItem *item) { return index_of(item) % 5 != 4; }
int get_text(void *, const VorelRuntimeUiItem *item, char *buffer, size_t size)
{
    if (index_of(item) % 3 == 0)
        return 0;
    memset(buffer, 'q', size); // fills the whole buffer unterminated: the menu must terminate it
    return 1;
}
int set_text(void *, const VorelRuntimeUiItem *, const char *) { return 1; }

void check(const VorelRuntimeUi *ui)
{
    // An empty view has no valid row, so the selection is checked only when there are rows.
    uint64_t count = vorel_runtime_ui_view_row_count(ui);
    if (count && vorel_runtime_ui_view_selected_row(ui) >= count)
        abort();
    if (ui->folder_depth > 8)
        abort();
    // The terminator is looked for within the array first, so that strlen cannot run past its end.
    const void *end = memchr(ui->folder, 0, sizeof ui->folder);
    if (!end || strlen(ui->folder) > 191)
        abort();
    if (ui->text[sizeof ui->text - 1] != 0 || !memchr(ui->status, 0, sizeof ui->status))
        abort();
}

void render_checked(VorelRuntimeUi *ui, int w, int h, int pad)
{
    const uint32_t guard = 0xA5C3E1F7u;
    int stride = w + pad;
    // One guard row lies above and one below the picture, plus a final word. For w 4, pad 1 and h
    // 2 the stride is 5, the buffer has 21 words and the picture starts at index 5.
    std::vector<uint32_t> mem((size_t)stride * (h + 2) + 1, guard);
    vorel_runtime_ui_render_argb8888(ui, mem.data() + stride, w, h, stride * 4);
    for (size_t i = 0; i < mem.size(); i++) {
        size_t row = i / stride, col = i % stride;
        // Inside means rows 1 to h and the first w columns; padding columns and everything else
        // must still hold the guard.
        bool inside = row >= 1 && row <= (size_t)h && col < (size_t)w && i < mem.size() - 1;
        if (!inside && mem[i] != guard)
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader r{data, size};
    size_t count = r.byte() % 12;
    // At least one element, so that data() points at real storage even for an empty table.
    std::vector<VorelRuntimeUiItem> items(count ? count : 1);
    // Outer vectors get their full size now and are not resized later, because items keep pointers
    // into the inner buffers.
    std::vector<std::vector<char>> paths(items.size());
    std::vector<std::vector<int32_t>> values(items.size());
    for (size_t i = 0; i < count; i++) {
        VorelRuntimeUiItem &it = items[i];
        int parts = r.byte() % 6;
        std::vector<char> &path = paths[i];
        for (int p = 0; p < parts; p++) {
            if (p)
                path.push_back('/');
            const char *part = kParts[r.byte() % 7];
            path.insert(path.end(), part, part + strlen(part));
            if (r.byte() % 8 == 0)
                path.insert(path.end(), 100, 'L'); // long parts hit the 191-character limit
        }
        // The terminator goes in before path.data() is taken, since growing the vector could move
        // its buffer.
        path.push_back(0);
        // Only an item without parts can have a null path; otherwise it has at least an empty
        // string.
        it.section_path = parts == 0 && r.byte() % 2 ? nullptr : path.data();
        it.key = kKeys[r.byte() % 6];
        it.label = kLabels[r.byte() % 8];
        it.help = r.byte() % 2 ? "Help" : nullptr;
        it.kind = r.byte() % 6;
        it.min = r.i32();
        it.max = r.i32();
        it.step = r.i32();
        it.choice_count = r.byte() % 9;
        it.choices = (r.byte() % 4) ? kLabels : nullptr;
        if (r.byte() % 2) {
            for (uint64_t c = 0; c < it.choice_count; c++)
                values[i].push_back(r.i32());
            it.choice_values = it.choice_count ? values[i].data() : nullptr;
        }
    }

    VorelRuntimeUiDesc desc = {};
    desc.title = r.byte() % 2 ? "Zorvan 4 with a rather long title" : nullptr;
    desc.subtitle = r.byte() % 2 ? "FAMICOM DISK SYSTEM" : nullptr;
    desc.items = items.data();
    desc.item_count = count;
    desc.get = get;
    desc.set = set;
    desc.action = action;
    desc.enabled = enabled;
    desc.get_text = get_text;
    desc.set_text = set_text;
    desc.system = "nes";
    desc.layout_flags = r.byte() % 2;
    desc.nav_flags = r.byte() % 2;

    VorelRuntimeUi *ui;
    if (r.byte() % 4 == 0) {
        VorelRuntimeUiStandardDesc sd = {};
        sd.base = desc;
        sd.flags = (uint64_t)r.byte() << 16 | (uint64_t)r.byte() << 8 | r.byte();
        sd.view_modes = r.byte();
        sd.window_scale_max = r.i32();
        sd.state_slot_max = r.i32();
        sd.resolution_scale_max = r.i32();
        sd.game_items = count ? items.data() : nullptr;
        sd.game_item_count = count;
        ui = vorel_runtime_ui_create_standard(&sd);
    } else {
        ui = vorel_runtime_ui_create(&desc);
    }
    // Creation may refuse a random table; there is no menu to destroy in that case.
    if (!ui)
        return 0;
    g_state = State();
    // Taken from the menu and not from the local vector, because the standard menu can present a
    // table of its own and the callbacks receive pointers into that one.
    g_state.base = ui->desc.items;
    g_state.count = ui->desc.item_count;
    if (g_state.count > 64)
        abort();
    for (size_t i = 0; i < g_state.count; i++) {
        g_state.values[i] = r.i32();
        g_state.get_fails[i] = r.byte() % 7 == 0;
    }

    // Ends after 200 steps or when the bytes run out, since further steps would only read zeros.
    for (int step = 0; step < 200 && r.n; step++) {
        switch (r.byte() % 12) {
        case 0:
        case 1:
        case 2: {
            uint8_t b = r.byte();
            // One byte packs three arguments: 0x0B gives input 3, then 0 because bit 3 is set,
            // then 0 from bit 4.
            vorel_runtime_ui_handle_input(ui, b % 8, (b >> 3) & 1 ? 0 : 1, (b >> 4) & 1);
            break;
        }
        case 3: {
            int w = 1 + r.byte() % 64, h = 1 + r.byte() % 255;
            // Pointer positions reach 510 in both directions while the view may be as small as 4
            // by 2, so many land outside it.
            vorel_runtime_ui_handle_pointer(ui, w * 4, h * 2, r.byte() * 2, r.byte() * 2, (int)(r.byte() % 3) - 1);
            break;
        }
        case 4:
            vorel_runtime_ui_adjust_current(ui, r.byte() % 2 ? 1 : -1, r.byte() % 2, r.byte() % 2);
            break;
        case 5:
            render_checked(ui, 1 + r.byte() % 80, 1 + r.byte() % 120, r.byte() % 3);
            break;
        case 6:
            // The index can exceed the number of rows, which the menu has to tolerate.
            vorel_runtime_ui_enter_folder(ui, r.byte() % 8);
            break;
        case 7:
            vorel_runtime_ui_leave_folder(ui);
            break;
        case 8: {
            char text[400];
            size_t n = r.byte() % sizeof text;
            for (size_t i = 0; i < n; i++) {
                uint8_t b = r.byte();
                // Zero bytes become newlines, so the string keeps its full length n. As n reaches
                // 255, texts longer than 191 characters occur.
                text[i] = b ? (char)b : '\n';
            }
            text[n] = 0;
            if (r.byte() % 2)
                vorel_runtime_ui_set_toast(ui, r.byte() % 2 ? text : nullptr, text);
            else
                vorel_runtime_ui_set_status(ui, text);
            break;
        }
        case 9:
            vorel_runtime_ui_enter_section(ui, r.byte() % 8);
            break;
        case 10:
            // Both values run from 0 to 2.55, so they also go beyond 1.
            vorel_runtime_ui_set_backdrop(ui, r.byte() / 100.0f, r.byte() / 100.0f);
            break;
        default: {
            VorelRuntimeUiRow row;
            vorel_runtime_ui_view_row(ui, r.byte() % 10, &row);
            char title[40];
            // Sizes run from 1 to 40; at 1 there is room for the terminator only.
            vorel_runtime_ui_page_title(ui, title, 1 + r.byte() % sizeof title);
            if (!memchr(title, 0, sizeof title))
                abort();
            break;
        }
        }
        check(ui);
    }
    vorel_runtime_ui_destroy(ui);
    // Clears the pointer into the destroyed menu's table, so nothing carries over into the next
    // input.
    g_state = State();
    return 0;
}
