// The runtime UI's menu model: sections and folders derived from the items' paths, navigation,
// value changes through the host's callbacks, confirmations, status line and toast.
#include "ui/vorel_runtime_ui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/vorel_runtime_ui_internal.h"

namespace {

// The menu, its section names and the arrays of the standard settings menu are all allocated
// through this pair, so destroy can free them all the same way.
void *(*g_calloc)(size_t, size_t) = calloc;
void (*g_free)(void *) = free;

const char kDefaultSection[] = "Settings";

// ---- Texts ---------------------------------------------------------------------------------

// Copies src (null: empty) into dst of size bytes, cut to size - 1 characters.
void copy_text(char *dst, size_t size, const char *src)
{
    // A buffer of size 0 has no room even for the terminator, and size - 1 below would wrap.
    if (!dst || size == 0)
        return;
    // strnlen stops at the limit, so a source longer than the buffer is not read to its end.
    size_t n = src ? strnlen(src, size - 1) : 0;
    if (n)
        memcpy(dst, src, n);
    dst[n] = 0;
}

// A null key equals an empty one, so two items without keys count as the same item when a
// confirmation is matched.
bool same_key(const char *a, const char *b) { return strcmp(a ? a : "", b ? b : "") == 0; }

// ---- Paths ----------------------------------------------------------------------------------

// The path an item is listed under: its own, or "Settings" when absent or empty. Null when the
// path starts or ends with "/" or holds an empty part: such an item is listed nowhere.
const char *item_path(const VorelRuntimeUiItem *item)
{
    // With these checks passed, each part between slashes has at least one character. Section and
    // folder names are therefore never empty, which lets an empty folder string mean the section's
    // top page.
    const char *p = item->section_path;
    if (!p || !*p)
        return kDefaultSection;
    size_t n = strlen(p);
    if (p[0] == '/' || p[n - 1] == '/' || strstr(p, "//"))
        return nullptr;
    return p;
}

// Length of the first part: 5 for "Audio/Mixer", and the whole string when there is no slash.
size_t part_length(const char *p)
{
    const char *slash = strchr(p, '/');
    return slash ? (size_t)(slash - p) : strlen(p);
}

// When path lies at or below the page prefix (section, then "/" and folder when folder is not
// empty), returns what follows the prefix ("" for the page itself, "/..." below it); else null.
// Compared piece by piece, so prefixes of any length work without a buffer.
const char *past_prefix(const char *path, const char *section, const char *folder)
{
    // With section "Display" and no folder, "Display/HDR" yields "/HDR" and "Display" yields "".
    // "Displays" passes this comparison but is turned away at the end, because an "s" follows the
    // prefix.
    size_t ns = strlen(section);
    if (strncmp(path, section, ns) != 0)
        return nullptr;
    path += ns;
    if (folder[0]) {
        if (path[0] != '/')
            return nullptr;
        size_t nf = strlen(folder);
        if (strncmp(path + 1, folder, nf) != 0)
            return nullptr;
        path += 1 + nf;
    }
    return (path[0] == 0 || path[0] == '/') ? path : nullptr;
}

const char *selected_section(const VorelRuntimeUi *ui)
{
    // Also covers a null menu and a menu without sections, so the page functions built on it see
    // an empty page in those cases.
    if (!ui || ui->section >= ui->section_count)
        return nullptr;
    return ui->sections[ui->section];
}

// One entry of the current page.
struct Entry {
    const VorelRuntimeUiItem *item; // null for a folder
    const char *name;               // folder name (not terminated at its end)
    size_t name_length;
};

// Walks the entries of the current page in table order; fills *out for entry want (when
// out is given) and returns the number of entries (stopping early once want is found).
uint64_t walk_page(const VorelRuntimeUi *ui, uint64_t want, Entry *out)
{
    const char *section = selected_section(ui);
    if (!section)
        return 0;
    // Pages are not stored; each call derives them again from the item table. A folder appears at
    // the place of the first item found in it or below it. Paths "A", "A/X", "A/Y" and "A/X/Z"
    // give section A three entries: the item, then folders X and Y.
    const VorelRuntimeUiItem *items = ui->desc.items;
    uint64_t count = 0;
    for (size_t i = 0; i < ui->desc.item_count; i++) {
        const char *path = item_path(&items[i]);
        const char *rest = path ? past_prefix(path, section, ui->folder) : nullptr;
        if (!rest)
            continue;
        Entry e = {};
        if (rest[0] == 0) {
            e.item = &items[i];
        } else {
            e.name = rest + 1;
            e.name_length = part_length(e.name);
            // A folder was already listed if an earlier item leads into the same next part.
            // Comparing lengths first keeps "Sub" and "Subtitles" apart.
            bool seen = false;
            for (size_t j = 0; j < i && !seen; j++) {
                const char *pj = item_path(&items[j]);
                const char *rj = pj ? past_prefix(pj, section, ui->folder) : nullptr;
                seen = rj && rj[0] == '/' && part_length(rj + 1) == e.name_length &&
                       strncmp(rj + 1, e.name, e.name_length) == 0;
            }
            if (seen)
                continue;
        }
        // Returning count + 1 tells the caller that the entry exists; a page that ends before it
        // returns at most want.
        if (count == want && out) {
            *out = e;
            return count + 1;
        }
        count++;
    }
    return count;
}

bool page_entry_at(const VorelRuntimeUi *ui, uint64_t index, Entry *out)
{
    // Uses a local entry so that the caller's one stays untouched when the index is past the end.
    Entry e = {};
    if (walk_page(ui, index, &e) <= index)
        return false;
    *out = e;
    return true;
}

// Folders and missing entries are not disabled; only an item can be.
bool entry_disabled(const VorelRuntimeUi *ui, uint64_t index)
{
    Entry e;
    return page_entry_at(ui, index, &e) && e.item && !vorel_runtime_ui_item_enabled(ui, e.item);
}

void select_first_row(VorelRuntimeUi *ui)
{
    // Row 0 also stays selected when skipping is on and every entry is disabled.
    ui->row = 0;
    if (!(ui->desc.nav_flags & VOREL_RUNTIME_UI_SKIP_DISABLED))
        return;
    // An index of UINT64_MAX with no output makes the walk count the whole page.
    uint64_t n = walk_page(ui, UINT64_MAX, nullptr);
    for (uint64_t i = 0; i < n; i++) {
        if (!entry_disabled(ui, i)) {
            ui->row = i;
            return;
        }
    }
}

void move_row(VorelRuntimeUi *ui, int d)
{
    uint64_t n = walk_page(ui, UINT64_MAX, nullptr);
    if (n == 0)
        return;
    bool skip = ui->desc.nav_flags & VOREL_RUNTIME_UI_SKIP_DISABLED;
    // A row past the end counts as row 0 before the step is taken.
    uint64_t r = ui->row < n ? ui->row : 0;
    // At most n steps, the last of which is back on the starting row. If all entries are disabled,
    // the loop ends and the selection stays where it was.
    for (uint64_t tries = 0; tries < n; tries++) {
        r = d < 0 ? (r == 0 ? n - 1 : r - 1) : (r + 1 == n ? 0 : r + 1);
        if (!skip || !entry_disabled(ui, r)) {
            ui->row = r;
            return;
        }
    }
}

// ---- Status --------------------------------------------------------------------------------

void show_status(VorelRuntimeUi *ui, const char *text, uint32_t time)
{
    copy_text(ui->status, sizeof ui->status, text);
    // An empty text gets no time, so a status_time of 0 means that no status is showing. The
    // confirmation checks rely on this.
    ui->status_time = ui->status[0] ? time : 0;
    ui->status_carry = 0;
}

// Runs after the host has accepted a new value or text. The status and the confirmation are
// settled before the save callback, so a status set inside that callback is not overwritten here.
void show_saved(VorelRuntimeUi *ui)
{
    show_status(ui, "Saved", VOREL_RUNTIME_UI_SAVED_TIME);
    ui->pending_confirm = nullptr;
    if (ui->desc.save)
        ui->desc.save(ui->desc.user);
}

const char *confirm_text(const VorelRuntimeUi *ui, const VorelRuntimeUiItem *item)
{
    // confirm_texts runs parallel to desc.items, so the position of the item in that table finds
    // its prompt. An item from outside the table has no such position and gets none.
    if (!ui->confirm_texts || item < ui->desc.items || item >= ui->desc.items + ui->desc.item_count)
        return nullptr;
    return ui->confirm_texts[item - ui->desc.items];
}

// Clears the status only if a confirmation is waiting, so that closing the menu does not wipe an
// unrelated message.
void drop_confirmation(VorelRuntimeUi *ui)
{
    if (!ui->pending_confirm)
        return;
    ui->pending_confirm = nullptr;
    ui->status[0] = 0;
    ui->status_time = 0;
    ui->status_carry = 0;
}

// Returns to the section list. The selected section is kept, so the cursor is still on the section
// that was left.
void reset_view(VorelRuntimeUi *ui)
{
    ui->in_page = 0;
    ui->row = 0;
    ui->folder[0] = 0;
    ui->folder_depth = 0;
}

// ---- Values -------------------------------------------------------------------------------------

int64_t floor_mod(int64_t a, int64_t n) { return ((a % n) + n) % n; }

// The value one step from value for a choice; false when there is none.
bool step_choice(const VorelRuntimeUiItem *item, int value, int direction, int *out)
{
    // Zero counts as forward.
    int64_t d = direction < 0 ? -1 : 1;
    if (item->choice_values && item->choice_count > 0) {
        uint64_t n = item->choice_count;
        // A value missing from the list is treated as if it were the first entry. With values 0
        // and 2, a current value of 7 steps forward to 2.
        uint64_t index = 0;
        for (uint64_t i = 0; i < n; i++) {
            if (item->choice_values[i] == value) {
                index = i;
                break;
            }
        }
        *out = item->choice_values[d < 0 ? (index == 0 ? n - 1 : index - 1) : (index + 1 == n ? 0 : index + 1)];
        return true;
    }
    // Without explicit values, choices are consecutive numbers from min; without a count, max sets
    // the end. The cap of INT64_MAX / 2 keeps the (a % n) + n of floor_mod from overflowing.
    int64_t n = item->choice_count
                    ? (int64_t)(item->choice_count > (uint64_t)INT64_MAX / 2 ? INT64_MAX / 2 : item->choice_count)
                    : (int64_t)item->max - item->min + 1;
    if (n < 1)
        return false;
    // Works on the offset from min so that both ends wrap. With min 0 and three choices, 2 forward
    // gives 3 mod 3 = 0, and 0 backward gives -1, which becomes 2.
    int64_t next = item->min + floor_mod((int64_t)value - item->min + d, n);
    // A large count can lead past the range of int even though min and value fit.
    if (next > INT32_MAX)
        return false;
    *out = (int)next;
    return true;
}

bool step_integer(const VorelRuntimeUiItem *item, int value, int direction, int *out)
{
    if (item->min > item->max)
        return false;
    // A step below 1 counts as 1. The sum is taken in 64 bits so that it cannot overflow before it
    // is clamped.
    int64_t step = item->step < 1 ? 1 : item->step;
    int64_t next = (int64_t)value + (direction < 0 ? -step : step);
    // Integers stop at the ends instead of wrapping. With a range of 0 to 100 and step 5, 98 goes
    // up to 100 and then down to 95. A value outside the range is pulled back in by the first
    // step.
    if (next < item->min)
        next = item->min;
    if (next > item->max)
        next = item->max;
    *out = (int)next;
    return true;
}

void value_text(const VorelRuntimeUi *ui, const VorelRuntimeUiItem *item, char *out, size_t size)
{
    out[0] = 0;
    if (item->kind == VOREL_RUNTIME_UI_ACTION) {
        // The arrow stands in only when the host supplies no text; an empty text that the host
        // reports as present stays empty.
        if (!vorel_runtime_ui_action_text(ui, item, out, size))
            copy_text(out, size, ">");
        return;
    }
    if (item->kind == VOREL_RUNTIME_UI_TEXT) {
        vorel_runtime_ui_current_text(ui, item, out, size);
        return;
    }
    int value = 0;
    if (!vorel_runtime_ui_current_value(ui, item, &value)) {
        copy_text(out, size, "?");
        return;
    }
    if (item->kind == VOREL_RUNTIME_UI_TOGGLE) {
        copy_text(out, size, value ? "On" : "Off");
        return;
    }
    // A choice without labels falls through to the plain number at the end.
    if (item->kind == VOREL_RUNTIME_UI_CHOICE && item->choices && item->choice_count > 0) {
        const char *label = nullptr;
        bool found = false;
        if (item->choice_values) {
            for (uint64_t i = 0; i < item->choice_count && !found; i++) {
                if (item->choice_values[i] == value) {
                    label = item->choices[i];
                    found = true;
                }
            }
        } else if (value >= item->min && (uint64_t)((int64_t)value - item->min) < item->choice_count) {
            // Labels are indexed from min: with min 1, the value 3 shows choices[2]. The
            // difference is taken in 64 bits because value - min may not fit an int.
            label = item->choices[(int64_t)value - item->min];
            found = true;
        }
        // A null label shows as blank, while a value outside the choices shows as "?".
        copy_text(out, size, found ? (label ? label : "") : "?");
        return;
    }
    snprintf(out, size, "%d", value);
}

} // namespace

void *vrui_calloc(size_t count, size_t size) { return g_calloc(count, size); }
void vrui_free(void *p) { g_free(p); }

// Null restores the standard function. A block must be freed by the partner of the function that
// made it, so change the pair only while no menu exists.
void vorel_runtime_ui_set_allocator(void *(*calloc_fn)(size_t, size_t), void (*free_fn)(void *))
{
    g_calloc = calloc_fn ? calloc_fn : calloc;
    g_free = free_fn ? free_fn : free;
}

// ---- Creation and lifetime -----------------------------------------------------------------

VorelRuntimeUi *vorel_runtime_ui_create(const VorelRuntimeUiDesc *desc)
{
    if (!desc || !desc->items || desc->item_count == 0)
        return nullptr;
    VorelRuntimeUi *ui = (VorelRuntimeUi *)vrui_calloc(1, sizeof *ui);
    if (!ui)
        return nullptr;
    // A shallow copy: the item table and its strings are still read from their original place and
    // must live as long as the menu.
    ui->desc = *desc;
    ui->dim = 150.0f / 255.0f;
    ui->opacity = 1.0f;
    // One slot per item is enough, since an item adds at most one section.
    ui->sections = (char **)vrui_calloc(desc->item_count, sizeof *ui->sections);
    if (!ui->sections) {
        vorel_runtime_ui_destroy(ui);
        return nullptr;
    }
    // Sections appear in the order in which the items first name them. The names are copies
    // because the path goes on after the section part and has no terminator there.
    for (size_t i = 0; i < desc->item_count; i++) {
        const char *path = item_path(&desc->items[i]);
        if (!path)
            continue;
        size_t n = part_length(path);
        bool known = false;
        for (uint64_t s = 0; s < ui->section_count && !known; s++)
            known = strlen(ui->sections[s]) == n && strncmp(ui->sections[s], path, n) == 0;
        if (known)
            continue;
        char *name = (char *)vrui_calloc(n + 1, 1);
        // The item is passed over, but a later item of the same section tries the allocation
        // again.
        if (!name)
            continue;
        memcpy(name, path, n);
        ui->sections[ui->section_count++] = name;
    }
    return ui;
}

void vorel_runtime_ui_destroy(VorelRuntimeUi *ui)
{
    if (!ui)
        return;
    // The host was told that the menu opened, so it also hears of the closing when an open menu is
    // destroyed. This comes first, while the menu's data still exists.
    if (ui->open && ui->desc.visibility)
        ui->desc.visibility(ui->desc.user, 0);
    // sections is null when creation failed half-way and this function cleans up.
    if (ui->sections) {
        for (uint64_t s = 0; s < ui->section_count; s++)
            vrui_free(ui->sections[s]);
        vrui_free(ui->sections);
    }
    // The owned pointers stay null unless the standard settings menu filled them in; items passed
    // straight to vorel_runtime_ui_create are not freed here.
    vrui_free(ui->owned_items);
    vrui_free((void *)ui->owned_choice_labels);
    vrui_free(ui->owned_choice_values);
    vrui_free((void *)ui->confirm_texts);
    vrui_free(ui);
}

int vorel_runtime_ui_is_open(const VorelRuntimeUi *ui) { return ui && ui->open ? 1 : 0; }

int vorel_runtime_ui_wants_text_input(const VorelRuntimeUi *ui) { return ui && ui->open && ui->text_active ? 1 : 0; }

int vorel_runtime_ui_toast_visible(const VorelRuntimeUi *ui)
{
    return ui && (ui->toast_title[0] || ui->toast_body[0]) ? 1 : 0;
}

// ---- Opening and closing ---------------------------------------------------------------------

void vorel_runtime_ui_open(VorelRuntimeUi *ui)
{
    if (!ui)
        return;
    // Opening an open menu only goes back to the section list; the host is told only of a real
    // change.
    reset_view(ui);
    if (!ui->open) {
        ui->pointer_armed = 0;
        ui->open = 1;
        if (ui->desc.visibility)
            ui->desc.visibility(ui->desc.user, 1);
    }
}

void vorel_runtime_ui_close(VorelRuntimeUi *ui)
{
    if (!ui)
        return;
    // Text entry and a waiting confirmation end even if the menu was already closed.
    ui->text_active = 0;
    drop_confirmation(ui);
    if (!ui->open)
        return;
    ui->folder[0] = 0;
    ui->folder_depth = 0;
    ui->pointer_armed = 0;
    // The state is changed before the callback, so a host that asks from inside it already sees a
    // closed menu.
    ui->open = 0;
    ui->in_page = 0;
    if (ui->desc.visibility)
        ui->desc.visibility(ui->desc.user, 0);
}

int vorel_runtime_ui_open_section(VorelRuntimeUi *ui, const char *name)
{
    if (!ui || !name)
        return 0;
    for (uint64_t s = 0; s < ui->section_count; s++) {
        if (strcmp(ui->sections[s], name) == 0) {
            // Opening comes first because it resets the view, which would otherwise undo the
            // entering.
            vorel_runtime_ui_open(ui);
            return vorel_runtime_ui_enter_section(ui, s);
        }
    }
    return 0;
}

int vorel_runtime_ui_enter_section(VorelRuntimeUi *ui, uint64_t index)
{
    if (!ui || index >= ui->section_count)
        return 0;
    ui->section = index;
    ui->in_page = 1;
    // The folder must be cleared before the first row is chosen, since that choice walks the page
    // which section and folder describe.
    ui->folder[0] = 0;
    ui->folder_depth = 0;
    select_first_row(ui);
    return 1;
}

void vorel_runtime_ui_leave_section(VorelRuntimeUi *ui)
{
    if (ui)
        reset_view(ui);
}

// ---- Pages and folders ---------------------------------------------------------------------

uint64_t vorel_runtime_ui_page_entry_count(const VorelRuntimeUi *ui) { return walk_page(ui, UINT64_MAX, nullptr); }

// Null stands both for a folder and for an index past the end. The name tells them apart: it is
// filled for a folder and empty otherwise.
const VorelRuntimeUiItem *vorel_runtime_ui_page_entry(const VorelRuntimeUi *ui, uint64_t index, char *name, size_t size)
{
    if (name && size)
        name[0] = 0;
    Entry e;
    if (!page_entry_at(ui, index, &e))
        return nullptr;
    if (!e.item && name && size) {
        size_t n = e.name_length < size - 1 ? e.name_length : size - 1;
        memcpy(name, e.name, n);
        name[n] = 0;
    }
    return e.item;
}

int vorel_runtime_ui_enter_folder(VorelRuntimeUi *ui, uint64_t index)
{
    if (!ui || ui->folder_depth >= VOREL_RUNTIME_UI_MAX_DEPTH)
        return 0;
    Entry e;
    if (!page_entry_at(ui, index, &e) || e.item)
        return 0;
    size_t have = strlen(ui->folder);
    // Old folder, a slash unless at the top, and the new part: "Video" plus "HDR" needs 5 + 1 + 3
    // = 9 characters. All checks come before the first change, so a refused folder leaves the menu
    // as it was.
    size_t need = have + (have ? 1 : 0) + e.name_length;
    if (need > VOREL_RUNTIME_UI_FOLDER_SIZE - 1)
        return 0;
    // Remembers the row of the folder on the parent page so that leaving can select it again.
    ui->folder_rows[ui->folder_depth++] = index;
    // e.name points into the item table, never into folder: append in place.
    if (have)
        ui->folder[have++] = '/';
    memcpy(ui->folder + have, e.name, e.name_length);
    ui->folder[need] = 0;
    select_first_row(ui);
    return 1;
}

int vorel_runtime_ui_leave_folder(VorelRuntimeUi *ui)
{
    if (!ui || !ui->folder[0])
        return 0;
    // Cuts off the last part: "Video/HDR" becomes "Video", and a single part becomes the section's
    // top page.
    char *slash = strrchr(ui->folder, '/');
    if (slash)
        *slash = 0;
    else
        ui->folder[0] = 0;
    if (ui->folder_depth > 0)
        ui->row = ui->folder_rows[--ui->folder_depth];
    else
        ui->row = 0;
    return 1;
}

void vorel_runtime_ui_page_title(const VorelRuntimeUi *ui, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    out[0] = 0;
    const char *section = selected_section(ui);
    if (!section)
        return;
    size_t pos = 0;
    const char *parts[2] = {section, ui->folder};
    for (int p = 0; p < 2; p++) {
        const char *s = parts[p];
        if (p == 1 && s[0]) {
            // A separator takes 3 bytes and the terminator 1, so writing goes on only while more
            // than 4 bytes are left. Single characters obey the same limit, so a cut title can
            // leave a few bytes unused.
            if (size - pos <= 4)
                break;
            memcpy(out + pos, " > ", 3);
            pos += 3;
        }
        for (; *s && size - pos > 4; s++) {
            // Folder "Video/HDR" in section "Display" reads "Display > Video > HDR".
            if (*s == '/') {
                memcpy(out + pos, " > ", 3);
                pos += 3;
            } else {
                out[pos++] = *s;
            }
        }
    }
    out[pos] = 0;
}

uint64_t vorel_runtime_ui_section_item_count(const VorelRuntimeUi *ui, uint64_t index)
{
    if (!ui || index >= ui->section_count)
        return 0;
    uint64_t n = 0;
    // Counts only items whose whole path is the section name; those in folders are left out. An
    // absent path is compared as an empty string, which matches no section.
    for (size_t i = 0; i < ui->desc.item_count; i++)
        n += strcmp(ui->desc.items[i].section_path ? ui->desc.items[i].section_path : "", ui->sections[index]) == 0;
    return n;
}

const VorelRuntimeUiItem *vorel_runtime_ui_section_item(const VorelRuntimeUi *ui, uint64_t index, uint64_t n)
{
    if (!ui || index >= ui->section_count)
        return nullptr;
    for (size_t i = 0; i < ui->desc.item_count; i++) {
        const char *path = ui->desc.items[i].section_path ? ui->desc.items[i].section_path : "";
        // n counts down only on a match, because the second test is not reached otherwise.
        if (strcmp(path, ui->sections[index]) == 0 && n-- == 0)
            return &ui->desc.items[i];
    }
    return nullptr;
}

// ---- Rows for renderers -------------------------------------------------------------------------

uint64_t vorel_runtime_ui_view_row_count(const VorelRuntimeUi *ui)
{
    if (!ui)
        return 0;
    // On the section list the rows are sections; inside a section they are the entries of the
    // current page. The row functions below make the same distinction, so a renderer needs only
    // one loop.
    return ui->in_page ? vorel_runtime_ui_page_entry_count(ui) : ui->section_count;
}

uint64_t vorel_runtime_ui_view_selected_row(const VorelRuntimeUi *ui)
{
    if (!ui)
        return 0;
    return ui->in_page ? ui->row : ui->section;
}

int vorel_runtime_ui_view_row(const VorelRuntimeUi *ui, uint64_t index, VorelRuntimeUiRow *row)
{
    if (!ui || !row)
        return 0;
    if (!ui->in_page) {
        if (index >= ui->section_count)
            return 0;
        memset(row, 0, sizeof *row);
        row->enabled = 1;
        copy_text(row->label, sizeof row->label, ui->sections[index]);
        return 1;
    }
    Entry e;
    if (!page_entry_at(ui, index, &e))
        return 0;
    memset(row, 0, sizeof *row);
    row->enabled = 1;
    // A folder row keeps a null item and an empty value, by which a renderer can tell it from an
    // item.
    if (!e.item) {
        size_t n = e.name_length < sizeof row->label - 1 ? e.name_length : sizeof row->label - 1;
        memcpy(row->label, e.name, n);
        row->label[n] = 0;
        return 1;
    }
    row->item = e.item;
    copy_text(row->label, sizeof row->label, e.item->label);
    row->enabled = vorel_runtime_ui_item_enabled(ui, e.item);
    value_text(ui, e.item, row->value, sizeof row->value);
    return 1;
}

int vorel_runtime_ui_item_enabled(const VorelRuntimeUi *ui, const VorelRuntimeUiItem *item)
{
    if (!ui || !item)
        return 0;
    // The window scale is disabled while the first item with the fullscreen key reports a nonzero
    // value, whatever the host's enabled callback would say. If that value cannot be read, the
    // callback decides.
    if (item->key && strcmp(item->key, "display.window_scale") == 0 && ui->desc.get) {
        for (size_t i = 0; i < ui->desc.item_count; i++) {
            if (same_key(ui->desc.items[i].key, "display.fullscreen")) {
                int value = 0;
                if (ui->desc.get(ui->desc.user, &ui->desc.items[i], &value) && value != 0)
                    return 0;
                break;
            }
        }
    }
    if (!ui->desc.enabled)
        return 1;
    return ui->desc.enabled(ui->desc.user, item) ? 1 : 0;
}

// ---- Values and text ------------------------------------------------------------------------------

int vorel_runtime_ui_current_value(const VorelRuntimeUi *ui, const VorelRuntimeUiItem *item, int *value)
{
    if (!ui || !item || !value || !ui->desc.get)
        return 0;
    return ui->desc.get(ui->desc.user, item, value) ? 1 : 0;
}

void vorel_runtime_ui_adjust_current(VorelRuntimeUi *ui, int direction, int accept, int repeat)
{
    Entry e;
    if (!ui || !page_entry_at(ui, ui->row, &e))
        return;
    // Only a fresh accept opens a folder; left, right and a held key do nothing on it.
    if (!e.item) {
        if (e.name_length && accept && !repeat)
            vorel_runtime_ui_enter_folder(ui, ui->row);
        return;
    }
    const VorelRuntimeUiItem *item = e.item;
    if (!vorel_runtime_ui_item_enabled(ui, item))
        return;
    if (item->kind == VOREL_RUNTIME_UI_ACTION) {
        if (!accept || repeat || !ui->desc.action)
            return;
        const char *prompt = confirm_text(ui, item);
        if (prompt) {
            // The first press shows the prompt and waits. The action runs only on a second press
            // for the same key while the prompt still has time left; otherwise the prompt starts
            // anew. An empty prompt gets no time and so could never be confirmed.
            if (!ui->pending_confirm || ui->status_time == 0 || !same_key(ui->pending_confirm->key, item->key)) {
                show_status(ui, prompt, VOREL_RUNTIME_UI_STATUS_TIME);
                ui->pending_confirm = item;
                return;
            }
            ui->pending_confirm = nullptr;
        }
        // When the callback returns 0, neither status nor confirmation is touched, so a prompt it
        // raised itself through vorel_runtime_ui_confirm stays in place.
        if (ui->desc.action(ui->desc.user, item)) {
            show_status(ui, "Done", VOREL_RUNTIME_UI_SAVED_TIME);
            ui->pending_confirm = nullptr;
        }
        return;
    }
    if (item->kind == VOREL_RUNTIME_UI_TEXT) {
        if (!accept || repeat)
            return;
        // Starts from the host's current text, or from an empty one when there is none. The last
        // byte is set in case the callback filled the whole buffer.
        ui->text[0] = 0;
        if (ui->desc.get_text) {
            if (!ui->desc.get_text(ui->desc.user, item, ui->text, sizeof ui->text))
                ui->text[0] = 0;
            ui->text[sizeof ui->text - 1] = 0;
        }
        ui->text_active = 1;
        return;
    }
    if (!ui->desc.set || !ui->desc.get)
        return;
    int value = 0;
    if (!ui->desc.get(ui->desc.user, item, &value))
        return;
    int next = value;
    if (item->kind == VOREL_RUNTIME_UI_TOGGLE) {
        // Holding a key would make a toggle flicker, so repeats are ignored. Left, right and
        // accept all flip it, and any nonzero value goes to 0.
        if (repeat)
            return;
        next = value == 0 ? 1 : 0;
    } else if (item->kind == VOREL_RUNTIME_UI_CHOICE) {
        if (!step_choice(item, value, direction, &next))
            return;
    } else if (!step_integer(item, value, direction, &next)) {
        return;
    }
    // An integer already at its limit gives next == value, so the host gets neither a set nor a
    // save call.
    if (next != value && ui->desc.set(ui->desc.user, item, next))
        show_saved(ui);
}

void vorel_runtime_ui_current_text(const VorelRuntimeUi *ui, const VorelRuntimeUiItem *item, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return;
    buffer[0] = 0;
    if (!ui || !item || !ui->desc.get_text)
        return;
    if (!ui->desc.get_text(ui->desc.user, item, buffer, size))
        buffer[0] = 0;
    // Ends the text even if the callback wrote the buffer full.
    buffer[size - 1] = 0;
}

int vorel_runtime_ui_action_text(const VorelRuntimeUi *ui, const VorelRuntimeUiItem *item, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    if (!ui || !item || item->kind != VOREL_RUNTIME_UI_ACTION || !ui->desc.get_text)
        return 0;
    if (!ui->desc.get_text(ui->desc.user, item, buffer, size)) {
        buffer[0] = 0;
        return 0;
    }
    buffer[size - 1] = 0;
    return 1;
}

int vorel_runtime_ui_commit_text(VorelRuntimeUi *ui, const VorelRuntimeUiItem *item, const char *text)
{
    if (!ui || !item || !text || !ui->desc.set_text)
        return 0;
    // A refused text changes nothing here: no status, no save, and text_active stays set.
    if (!ui->desc.set_text(ui->desc.user, item, text))
        return 0;
    show_saved(ui);
    return 1;
}

// ---- Status line, confirmation, toast and backdrop -------------------------------------------

void vorel_runtime_ui_set_status(VorelRuntimeUi *ui, const char *text)
{
    if (!ui)
        return;
    // A new message replaces any prompt on the status line, so the confirmation behind that prompt
    // is dropped as well.
    show_status(ui, text, VOREL_RUNTIME_UI_STATUS_TIME);
    ui->pending_confirm = nullptr;
}

int vorel_runtime_ui_confirm(VorelRuntimeUi *ui, const VorelRuntimeUiItem *item, const char *prompt)
{
    if (!ui || !item)
        return 0;
    // Meant to be called on each press: the first call shows the prompt and returns 0, and a
    // second one for the same key, while the prompt lasts, returns 1 and uses the confirmation up.
    if (ui->pending_confirm && ui->status_time != 0 && same_key(ui->pending_confirm->key, item->key)) {
        ui->pending_confirm = nullptr;
        return 1;
    }
    // Must come before the item is stored, because vorel_runtime_ui_set_status clears
    // pending_confirm.
    vorel_runtime_ui_set_status(ui, prompt ? prompt : "Press again to confirm");
    ui->pending_confirm = item;
    return 0;
}

void vorel_runtime_ui_set_toast(VorelRuntimeUi *ui, const char *title, const char *body)
{
    if (!ui)
        return;
    // Null clears a text; with both empty the toast no longer counts as visible.
    copy_text(ui->toast_title, sizeof ui->toast_title, title);
    copy_text(ui->toast_body, sizeof ui->toast_body, body);
}

void vorel_runtime_ui_set_backdrop(VorelRuntimeUi *ui, float dim, float opacity)
{
    if (!ui)
        return;
    // NaN fails both comparisons and ends at 0.
    ui->dim = dim > 1.0f ? 1.0f : (dim >= 0.0f ? dim : 0.0f);
    ui->opacity = opacity > 1.0f ? 1.0f : (opacity >= 0.0f ? opacity : 0.0f);
}

// ---- Navigation -----------------------------------------------------------------------------------

int vorel_runtime_ui_handle_input(VorelRuntimeUi *ui, int action, int pressed, int repeat)
{
    if (!ui)
        return 0;
    ui->pointer_armed = 0;
    // A closed menu takes only a fresh press of the menu key and returns 0 for the rest, which
    // leaves that input to the caller.
    if (!ui->open) {
        if (pressed && !repeat && action == VOREL_RUNTIME_UI_INPUT_MENU) {
            vorel_runtime_ui_open(ui);
            return 1;
        }
        return 0;
    }
    // While open, the menu claims all input, releases and unknown actions included, so that none
    // of it reaches the game as well.
    if (!pressed)
        return 1;
    switch (action) {
    case VOREL_RUNTIME_UI_INPUT_MENU:
        if (!repeat)
            vorel_runtime_ui_close(ui);
        break;
    case VOREL_RUNTIME_UI_INPUT_BACK:
        if (repeat)
            break;
        // Back goes up one level at a time: out of a folder, then to the section list, then out of
        // the menu. Repeats are ignored so that a held key does not run through all of them.
        if (!ui->in_page)
            vorel_runtime_ui_close(ui);
        else if (ui->folder[0])
            vorel_runtime_ui_leave_folder(ui);
        else
            reset_view(ui);
        break;
    case VOREL_RUNTIME_UI_INPUT_UP:
    case VOREL_RUNTIME_UI_INPUT_DOWN: {
        int d = action == VOREL_RUNTIME_UI_INPUT_UP ? -1 : 1;
        if (ui->in_page) {
            move_row(ui, d);
        } else if (ui->section_count) {
            // Sections wrap at both ends: with 4 sections, up from 0 selects 3 and down from 3
            // selects 0.
            uint64_t n = ui->section_count, s = ui->section < n ? ui->section : 0;
            ui->section = d < 0 ? (s == 0 ? n - 1 : s - 1) : (s + 1 == n ? 0 : s + 1);
        }
        break;
    }
    case VOREL_RUNTIME_UI_INPUT_LEFT:
    case VOREL_RUNTIME_UI_INPUT_RIGHT:
        // accept is 0 here, so left and right change values but never run an action, start text
        // entry or open a folder.
        if (ui->in_page)
            vorel_runtime_ui_adjust_current(ui, action == VOREL_RUNTIME_UI_INPUT_LEFT ? -1 : 1, 0, repeat);
        break;
    case VOREL_RUNTIME_UI_INPUT_ACCEPT:
        // Accept steps forward, so on a choice it cycles through all entries. On the section list
        // it enters the selected section.
        if (ui->in_page)
            vorel_runtime_ui_adjust_current(ui, 1, 1, repeat);
        else if (!repeat)
            vorel_runtime_ui_enter_section(ui, ui->section);
        break;
    default:
        break;
    }
    return 1;
}
