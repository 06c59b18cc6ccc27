// The pause menu (see rez_ui_menu.h): its rows, the standard menu's callbacks by key, mod
// rows over the mod provider, the disk-drive and shortcut texts, and the menu-level calls
// the window loop makes.
#include "ui/rez_ui_menu.h"

#include "core/hw_machine.h"
#include "hw/hw_fds.h"
#include "mods/nes/mod_runtime.h"
#include "mods/nes/mod_launcher_provider.h"
#include "runtime/rez_session.h"
#include "ui/rez_state_ui.h"
#include "ui/rez_ui_host.h"
#include "ui/vorel_runtime_settings.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Shortcuts are numbered 0 to 6, and number 0 gets a row only for disk programs (see add_rows).
// The launcher bridge has the same count in REZ_UI_SHORTCUTS, so the two must change together.
constexpr int kShortcuts = 7;
constexpr int kPlayers = 2;
// Eight pad buttons plus two game buttons. The index goes to the host's button_label and
// button_hint links as it is, so indexes 8 and 9 mean the game's L and R.
constexpr int kButtons = 10; // the NES buttons, then the game's L and R
// Upper limit for side_count. The side arrays hold one entry more, because entry 0 is the empty
// drive.
constexpr int kSides = 16;
constexpr uint64_t kQuitWindowMs = 2999; // a second Quit press within this quits
constexpr uint32_t kToastSwap = 1u;      // disk toast: a swap runs
constexpr uint32_t kToastWriting = 2u;   // disk toast: waiting for the disk write

// A copy of the host's record, made by rez_ui_menu_create. Without a host it is an empty record,
// which is why callbacks may test its entries without asking s_have_host first.
rez_ui_host s_host;
bool s_have_host;
// Points into the host's own data and is not copied, so the links record must stay alive for as
// long as the menu can call back.
const rez_ui_host_links *s_links;
VorelRuntimeUi *s_ui;
// Null while no menu exists, also during creation and destruction. The interface functions that
// work on the menu test it or hand it on as it is.
VorelRuntimeUiItem s_items[REZ_UI_MENU_HOST_ROWS];
int s_item_count;
// The menu rows point at the keys, labels, help texts and choice lists inside this array, so an
// entry must not be moved or rewritten while the menu built from it is in use.
rez_ui_mod_row s_mod[REZ_UI_MENU_MOD_ROWS];
int s_mod_count;
char s_shortcut_key[kShortcuts][24];
char s_shortcut_label[kShortcuts][96];
char s_button_key[kPlayers][kButtons][24];
char s_button_label[kPlayers][kButtons][96];
// The drive row and the eject row keep pointers to these two buffers. rez_ui_menu_refresh rewrites
// the text in place, so the rows change without being built again.
char s_drive_desc[128];
char s_eject_label[48];
// Slot 0 is the empty drive with value -1, and slot i + 1 is side i. Names, choice pointers and
// values are three parallel arrays that must be filled together.
char s_side_names[kSides + 1][24];
const char *s_side_choices[kSides + 1];
int32_t s_side_values[kSides + 1];
uint64_t s_quit_armed; // time of the first Quit press
bool s_quit_is_armed;

// Where the launcher changes the bindings, in its own words.
const char *const kControlsWhere =
    "Change them in the launcher: on the home page, press Configure on the PLAYER 1 or PLAYER 2 card.";

// The index of each name is the stored setting: 0 or 1 here. For kFilters, 0 to 2 is turned into
// the linear and sharp flags by set_value.
const char *const kSynthesis[] = {"Legacy (default)", "Band-limited"};
const char *const kFilters[] = {"Nearest", "Linear", "Sharp"};

const rez_ui_settings_fields *fields() { return s_links ? &s_links->settings : nullptr; }

// Gives the address of the host's live setting, so a write through it changes the host's value
// directly. Null when there are no links or the host left that field out; callers must test it.
int32_t *field(int32_t *rez_ui_settings_fields::*member)
{
    const rez_ui_settings_fields *f = fields();
    return f ? f->*member : nullptr;
}

bool starts(const char *key, const char *prefix) { return key && strncmp(key, prefix, strlen(prefix)) == 0; }
bool is(const VorelRuntimeUiItem *item, const char *key) { return item->key && strcmp(item->key, key) == 0; }

// Sorts rows by key prefix: whatever lies outside the five reserved prefixes belongs to the game
// and goes to its callbacks. A row without a key also counts as a game row, so a new built-in
// prefix must be added here or its rows would be sent to the game.
bool game_row(const VorelRuntimeUiItem *item)
{
    const char *k = item->key;
    return !starts(k, "rez.") && !starts(k, "display.") && !starts(k, "graphics.") && !starts(k, "audio.") &&
           !starts(k, "system.");
}

const rez_host_extras_table *extras() { return s_have_host ? s_host.extras : nullptr; }
const rez_host_menu_callbacks *game_callbacks()
{
    const rez_host_extras_table *x = extras();
    return x ? x->menu_callbacks : nullptr;
}
const VorelLauncherCModProvider *provider() { return s_have_host ? s_host.mod_provider : nullptr; }

long frames() { return s_have_host && s_host.frames_done ? (long)s_host.frames_done() : 0; }
// Milliseconds from the host, or 0 without a clock. The quit timer, the disk toast and the disk
// calls all use this source, so their times can be compared.
uint64_t now() { return s_have_host && s_host.now_ms ? s_host.now_ms() : 0; }
void apply()
{
    if (s_have_host && s_host.apply_settings)
        s_host.apply_settings();
}
// Asked afresh on each call, because a match can begin or end while the menu exists. Without the
// link the game counts as offline.
bool online() { return s_links && s_links->online && s_links->online() != 0; }

// Whether a sound device is open (a window without the link counts as having one).
bool sound_open(char *name, size_t size)
{
    return !s_links || !s_links->sound_device || s_links->sound_device(name, size) != 0;
}

// Both saving and restoring are needed, since a state that cannot be restored is of no use. A host
// without states_available is taken to have them ready.
bool states_usable()
{
    if (!s_have_host || !s_host.save_state || !s_host.restore_state)
        return false;
    return !s_host.states_available || s_host.states_available();
}

bool overlay_open()
{
    const rez_host_extras_table *x = extras();
    return x && x->overlay_open && x->overlay_open(x->user);
}

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
// Mod options carry 64-bit limits but menu rows hold 32-bit ones. A maximum of 5,000,000,000
// becomes 2,147,483,647 instead of wrapping to an unrelated number.
int32_t clamp32(int64_t v) { return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : (int32_t)v; }

// Cuts the text to fit, terminator included, and writes an empty text for null.
void copy(char *out, size_t size, const char *text) { snprintf(out, size, "%s", text ? text : ""); }

// ---- Disk drive ------------------------------------------------------------------------------

bool disk_toast(rez_disk_toast *toast)
{
    *toast = rez_disk_toast{};
    rez_disk_action *action = s_links && s_links->disk_action ? s_links->disk_action() : nullptr;
    // The toast was cleared above, so its flags are zero unless the call fills them. Callers that
    // only need side, target or flags ignore the result; the next-side action uses it to choose
    // its number of presses.
    return rez_disk_action_toast(action, (uint32_t)now(), toast) != 0;
}

// Keeps the count within the side arrays and turns a negative answer into 0, so callers only need
// to test for an empty drive.
int side_count() { return clampi(rez_fds_side_count(), 0, kSides); }

// ---- Mod rows --------------------------------------------------------------------------------

bool find_feature(const rez_ui_mod_row &row, VorelLauncherCModFeature *out)
{
    const VorelLauncherCModProvider *p = provider();
    if (!p || !p->feature_count || !p->feature_get)
        return false;
    // The feature is searched by its two identifiers each time instead of by a remembered index,
    // so a row still finds its feature if the provider's order changes.
    int n = p->feature_count(p->user);
    for (int i = 0; i < n; i++) {
        memset(out, 0, sizeof *out);
        if (!p->feature_get(p->user, i, out))
            continue;
        // Ends the fixed-size texts by force before they are compared, so strcmp stops inside the
        // buffer even if the provider filled it completely.
        out->id[sizeof out->id - 1] = 0;
        out->package_id[sizeof out->package_id - 1] = 0;
        if (strcmp(out->id, row.feature) == 0 && strcmp(out->package_id, row.package) == 0)
            return true;
    }
    return false;
}

bool find_option(const rez_ui_mod_row &row, VorelLauncherCModOption *out)
{
    const VorelLauncherCModProvider *p = provider();
    if (!p || !p->feature_option_get)
        return false;
    // There is no option count to ask for; the provider ends the list by refusing an index. It
    // must therefore refuse at some point, or a missing key would keep this loop running.
    for (int i = 0;; i++) {
        memset(out, 0, sizeof *out);
        if (!p->feature_option_get(p->user, row.package, row.feature, i, out))
            return false;
        out->key[sizeof out->key - 1] = 0;
        out->value[sizeof out->value - 1] = 0;
        if (strcmp(out->key, row.option) == 0)
            return true;
    }
}

// Turns "rez.mod.12" into 12, reading the digits after the eight-character prefix. The number is
// the position in s_mod, and -1 means the row is not a mod row or lies outside the current table.
int mod_index(const VorelRuntimeUiItem *item)
{
    if (!starts(item->key, "rez.mod."))
        return -1;
    int i = atoi(item->key + 8);
    return i >= 0 && i < s_mod_count ? i : -1;
}

// Reads the value from the provider on each call, so the menu keeps no copy of its own. Returns
// false, leaving value alone, when the feature or option can no longer be found.
bool mod_get(const rez_ui_mod_row &row, int *value)
{
    if (row.kind == -1) {
        VorelLauncherCModFeature f;
        if (!find_feature(row, &f))
            return false;
        *value = f.enabled ? 1 : 0;
        return true;
    }
    VorelLauncherCModOption o;
    if (!find_option(row, &o))
        return false;
    // Choices are stored as text, but the menu works with positions. With the values "low", "mid"
    // and "high", a stored "mid" gives 1; a text that matches none shows as position 0.
    if (row.kind == 1) {
        *value = 0;
        for (int i = 0; i < row.choice_count; i++)
            if (strcmp(row.choice_values[i], o.value) == 0) {
                *value = i;
                break;
            }
    } else if (row.kind == 2) {
        *value = atoi(o.value);
    } else {
        *value = strcmp(o.value, "true") == 0 || strcmp(o.value, "1") == 0 ? 1 : 0;
    }
    return true;
}

bool mod_enabled(const rez_ui_mod_row &row)
{
    // Features that need a restart are read-only here, switch and options alike. Their help text
    // sends the player to the launcher instead.
    if (nes_mod_feature_requires_restart(row.package, row.feature))
        return false;
    if (row.kind == -1)
        return true;
    VorelLauncherCModFeature f;
    VorelLauncherCModOption o;
    // An option can be edited only while its feature is on and the provider has not locked it.
    // Switching the feature off therefore greys its options without removing the rows.
    return find_feature(row, &f) && f.enabled && find_option(row, &o) && !o.locked;
}

// Sends the change to the provider as text, then commits it for the current image. Only when both
// steps succeed is mods_changed called; otherwise the provider's error, or a general message,
// becomes the menu's status line.
int mod_set(const rez_ui_mod_row &row, int value)
{
    const VorelLauncherCModProvider *p = provider();
    if (!p)
        return 0;
    int ok = 0;
    if (row.kind == -1) {
        ok = p->feature_enable && p->feature_enable(p->user, row.package, row.feature, value ? 1 : 0);
    } else {
        char text[128];
        if (row.kind == 1) {
            // The position is checked before it indexes choice_values. Refusing here also means
            // that no status message is set.
            if (value < 0 || value >= row.choice_count)
                return 0;
            copy(text, sizeof text, row.choice_values[value]);
        } else if (row.kind == 2) {
            snprintf(text, sizeof text, "%d", value);
        } else {
            copy(text, sizeof text, value ? "true" : "false");
        }
        ok = p->feature_set_option && p->feature_set_option(p->user, row.package, row.feature, row.option, text);
    }
    if (ok)
        ok = p->commit && p->commit(p->user, s_host.image_path ? s_host.image_path : "");
    if (ok) {
        if (s_host.mods_changed)
            s_host.mods_changed();
        vorel_runtime_ui_set_status(s_ui, "Mod setting applied");
        return 1;
    }
    const char *error = p->error ? p->error(p->user) : nullptr;
    vorel_runtime_ui_set_status(s_ui, error && error[0] ? error : "The mod setting was not applied");
    return 0;
}

// ---- Callbacks by key ------------------------------------------------------------------------

struct FieldKey {
    const char *key;
    int32_t *rez_ui_settings_fields::*member;
};
// Settings whose menu value equals the stored number. A row listed here needs nothing more to be
// read, but set_value treats it as a flag (0 or 1) unless it has its own range there.
const FieldKey kPlainFields[] = {
    {"display.fullscreen", &rez_ui_settings_fields::fullscreen},
    {"display.window_scale", &rez_ui_settings_fields::window_scale},
    {"graphics.integer_scale", &rez_ui_settings_fields::integer_scale},
    {"rez.vsync", &rez_ui_settings_fields::vsync},
    {"audio.enabled", &rez_ui_settings_fields::audio_enabled},
    {"audio.volume", &rez_ui_settings_fields::volume},
    {"audio.synthesis", &rez_ui_settings_fields::synthesis},
    {"rez.zapper.mouse", &rez_ui_settings_fields::zapper_mouse},
    {"rez.zapper.crosshair", &rez_ui_settings_fields::zapper_crosshair},
};

int32_t *plain_field(const VorelRuntimeUiItem *item)
{
    for (const FieldKey &f : kPlainFields)
        if (is(item, f.key))
            return field(f.member);
    return nullptr;
}

bool view_mode_get(int *value)
{
    const rez_host_extras_table *x = extras();
    // The game's own answer wins over the stored setting, so the row shows the view in use even if
    // the game changed it by itself. The setting serves only games without that callback.
    if (x && x->view_mode) {
        *value = x->view_mode(x->user);
        return true;
    }
    int32_t *v = field(&rez_ui_settings_fields::view_mode);
    if (!v)
        return false;
    *value = *v;
    return true;
}

// Returns 1 only when out has been written. Game rows are separated first, then the built-in keys
// are tried; is_enabled also calls this to learn the current value during online play.
int get_value(void *, const VorelRuntimeUiItem *item, int *out)
{
    if (!item || !out)
        return 0;
    if (game_row(item)) {
        const rez_host_menu_callbacks *c = game_callbacks();
        return c && c->get && c->get(c->user, item, out) ? 1 : 0;
    }
    if (int32_t *v = plain_field(item)) {
        *out = *v;
        return 1;
    }
    if (is(item, "rez.scaling_filter")) {
        // Two stored flags form one three-way choice. Sharp is tested first, so if both flags are
        // set the row shows 2 (Sharp).
        int32_t *sharp = field(&rez_ui_settings_fields::sharp_filter);
        int32_t *linear = field(&rez_ui_settings_fields::linear_filter);
        if (!sharp || !linear)
            return 0;
        *out = *sharp ? 2 : *linear ? 1 : 0;
        return 1;
    }
    if (is(item, "display.view_mode"))
        return view_mode_get(out) ? 1 : 0;
    int m = mod_index(item);
    if (m >= 0)
        return mod_get(s_mod[m], out) ? 1 : 0;
    // During a swap the drive is empty, so the row shows the side that is on its way in. Otherwise
    // it shows the present side, which is negative for an empty drive and so matches the "Empty"
    // choice.
    if (is(item, "rez.disk.side")) {
        rez_disk_toast t;
        disk_toast(&t);
        *out = (t.flags & kToastSwap) ? t.target : t.side;
        return 1;
    }
    return 0;
}

// Whether a game row (or the view mode) may take value during online play.
bool online_value_allowed(const VorelRuntimeUiItem *item, int value)
{
    // Action rows carry no value that could be judged, so they are refused before the game is
    // asked. A game without netplay_value_allowed permits no change at all online.
    if (item->kind != VOREL_RUNTIME_UI_TOGGLE && item->kind != VOREL_RUNTIME_UI_INT &&
        item->kind != VOREL_RUNTIME_UI_CHOICE)
        return false;
    const rez_host_extras_table *x = extras();
    return x && x->netplay_value_allowed && x->netplay_value_allowed(x->user, item, value);
}

// Returns 1 when the change was accepted. Online limits are tested before a value reaches the
// game, the mods or the drive; built-in settings are written to the host's fields and followed by
// apply.
int set_value(void *, const VorelRuntimeUiItem *item, int value)
{
    if (!item)
        return 0;
    bool net = online();
    bool game = game_row(item);
    if (net && (game || is(item, "display.view_mode")) && !online_value_allowed(item, value))
        return 0;
    if (game) {
        const rez_host_menu_callbacks *c = game_callbacks();
        return c && c->set && c->set(c->user, item, value) ? 1 : 0;
    }
    int m = mod_index(item);
    if (m >= 0)
        return net ? 0 : mod_set(s_mod[m], value);
    if (is(item, "rez.disk.side")) {
        if (net || !s_links)
            return 0;
        // Choosing "Empty" arrives as -1 and ejects the disk. Values from 0 up are side indexes
        // for disk_choose.
        if (value < 0)
            return s_links->disk_eject && s_links->disk_eject(frames()) ? 1 : 0;
        return s_links->disk_choose && s_links->disk_choose((double)now(), frames(), value) ? 1 : 0;
    }
    if (is(item, "display.view_mode")) {
        const rez_host_extras_table *x = extras();
        // The game must accept the view first. The setting is stored only afterwards, so a refused
        // view is not remembered.
        if (!x || !x->set_view_mode || !x->set_view_mode(x->user, value))
            return 0;
        if (int32_t *v = field(&rez_ui_settings_fields::view_mode))
            *v = value;
        apply();
        return 1;
    }
    if (is(item, "rez.scaling_filter")) {
        // Both fields are required before either is written, because half of the pair would
        // describe a different filter.
        int32_t *sharp = field(&rez_ui_settings_fields::sharp_filter);
        int32_t *linear = field(&rez_ui_settings_fields::linear_filter);
        if (!sharp || !linear)
            return 0;
        *linear = value == 1;
        *sharp = value == 2;
        apply();
        return 1;
    }
    int32_t *v = plain_field(item);
    if (!v)
        return 0;
    // Limits are applied here whatever the row's own range says. A volume of 130 is stored as 100,
    // and a window scale of 0 as 1.
    if (is(item, "display.fullscreen"))
        *v = clampi(value, 0, 2);
    else if (is(item, "display.window_scale"))
        *v = clampi(value, 1, 8);
    else if (is(item, "audio.volume"))
        *v = clampi(value, 0, 100);
    else if (is(item, "audio.synthesis")) {
        // An unknown synthesis is refused instead of clamped, so the current one stays in use and
        // apply does not run.
        if (value != 0 && value != 1)
            return 0;
        *v = value;
    } else
        *v = value != 0;
    apply();
    return 1;
}

// Greys out rows that cannot act now. The online restrictions come first, so later tests cannot
// enable a row that a match forbids; a row with no rule is enabled.
int is_enabled(void *, const VorelRuntimeUiItem *item)
{
    if (!item)
        return 0;
    bool net = online();
    int m = mod_index(item);
    if (net && (m >= 0 || is(item, "rez.disk.side") || is(item, "system.load_state") || is(item, "system.save_state")))
        return 0;
    bool game = game_row(item);
    if (net && (game || is(item, "display.view_mode"))) {
        // Online, a game row is enabled only if its present value can be read and is allowed.
        // Action rows of the game fail this test and are therefore off during a match.
        int value = 0;
        if (!get_value(nullptr, item, &value) || !online_value_allowed(item, value))
            return 0;
    }
    if (is(item, "rez.states") || is(item, "rez.rewind"))
        return states_usable() ? 1 : 0;
    if ((is(item, "audio.enabled") || is(item, "audio.volume") || is(item, "audio.synthesis")) &&
        !sound_open(nullptr, 0))
        return 0; // nothing to hear
    if (starts(item->key, "rez.shortcut.") || starts(item->key, "rez.button."))
        return 0; // read here, changed in the launcher
    if (is(item, "display.window_scale")) {
        // A window scale means nothing in either fullscreen mode, so the row works only when the
        // setting is 0. A host without the field leaves it enabled.
        int32_t *full = field(&rez_ui_settings_fields::fullscreen);
        return !full || *full == 0 ? 1 : 0;
    }
    if (m >= 0)
        return mod_enabled(s_mod[m]) ? 1 : 0;
    if (game) {
        const rez_host_menu_callbacks *c = game_callbacks();
        // A game without an enabled callback has its rows enabled by default.
        return !c || !c->enabled || c->enabled(c->user, item) ? 1 : 0;
    }
    return 1;
}

// Returns 1 when the action was carried out and 0 when it was refused or only set a status
// message, as the first Quit press does. Online checks are repeated here, so they do not depend on
// the row being greyed out.
int run_action(void *, const VorelRuntimeUiItem *item)
{
    if (!item)
        return 0;
    bool net = online();
    bool game = game_row(item);
    if (net && (game || is(item, "system.load_state") || is(item, "system.save_state")))
        return 0;
    if (is(item, "system.resume")) {
        vorel_runtime_ui_close(s_ui);
        return 1;
    }
    if (is(item, "rez.audio.device")) {
        if (!sound_open(nullptr, 0))
            vorel_runtime_ui_set_status(s_ui, "No sound device: restart to try again");
        return 0;
    }
    if (is(item, "rez.controls.where")) {
        vorel_runtime_ui_set_status(s_ui, "In the launcher: Configure on a player card");
        return 0;
    }
    if (is(item, "rez.states") || is(item, "rez.rewind")) {
        // The states page must open before the menu closes. If it cannot, the menu stays up and
        // the player is not dropped back into the game.
        if (!rez_state_ui_open(is(item, "rez.rewind") ? REZ_STATE_UI_PAGE_REWIND : REZ_STATE_UI_PAGE_SLOTS))
            return 0;
        vorel_runtime_ui_close(s_ui);
        return 1;
    }
    if (is(item, "rez.disk.eject")) {
        if (!s_links)
            return 0;
        rez_disk_toast t;
        disk_toast(&t);
        // While a swap runs, the same row cancels it. This has to be tested before the side, since
        // the drive is empty during the swap and the code below would try to insert a disk.
        if (t.flags & kToastSwap) {
            rez_disk_action_cancel(s_links->disk_action ? s_links->disk_action() : nullptr);
            return 1;
        }
        if (t.side >= 0 && side_count() > 0)
            return s_links->disk_eject && s_links->disk_eject(frames()) ? 1 : 0;
        int sides = side_count();
        if (sides <= 0)
            return 0;
        int selected = s_links->disk_selected ? s_links->disk_selected() : 0;
        // Wraps the selection into the existing sides, negative numbers included. With 4 sides, 5
        // becomes 1, and -1 becomes (-1 + 4) % 4 = 3. The test for zero sides above protects the
        // division.
        selected = ((selected % sides) + sides) % sides;
        return s_links->disk_insert && s_links->disk_insert(frames(), selected) ? 1 : 0;
    }
    if (is(item, "rez.disk.next")) {
        if (!s_links || !s_links->disk_press)
            return 0;
        rez_disk_toast t;
        // One press is sent if the toast call reports something, otherwise two in a row. The
        // result is that of the last press only.
        int presses = disk_toast(&t) ? 1 : 2;
        int acted = 0;
        for (int i = 0; i < presses; i++)
            acted = s_links->disk_press((double)now(), frames());
        return acted ? 1 : 0;
    }
    if (is(item, "system.save_state")) {
        int ok = s_host.save_quick_slot && s_host.save_quick_slot();
        vorel_runtime_ui_set_status(s_ui, ok ? "State saved" : "The state was not saved");
        return ok ? 1 : 0;
    }
    if (is(item, "system.load_state")) {
        // Closes the menu only after a successful load, so a failed one leaves its message in
        // view.
        if (s_host.load_quick_slot && s_host.load_quick_slot()) {
            vorel_runtime_ui_set_status(s_ui, "State loaded");
            vorel_runtime_ui_close(s_ui);
            return 1;
        }
        vorel_runtime_ui_set_status(s_ui, "No state to load for this game");
        return 0;
    }
    if (is(item, "rez.quit")) {
        uint64_t t = now();
        // Only a second press from 0 to 2,999 ms after the first quits (a clock that went
        // back arms again).
        if (s_quit_is_armed && t >= s_quit_armed && t - s_quit_armed <= kQuitWindowMs) {
            if (s_host.request_quit)
                s_host.request_quit();
            return 1;
        }
        // First press: remember the time and ask again. With the first press at 10,000 ms, a
        // second one at 12,999 quits, while one at 13,000 arms again. Without a clock both presses
        // read 0 and the second still quits.
        s_quit_armed = t;
        s_quit_is_armed = true;
        vorel_runtime_ui_set_status(s_ui, net ? "Press again to leave the match" : "Press again to quit");
        return 0;
    }
    if (game) {
        const rez_host_menu_callbacks *c = game_callbacks();
        if (!c || !c->action || !c->action(c->user, item))
            return 0;
        // The action may have opened a screen of the game's own. The menu then gives way to it;
        // otherwise it stays open.
        if (overlay_open())
            vorel_runtime_ui_close(s_ui);
        return 1;
    }
    return 0;
}

// The value text of an action row: the rows that open something keep the renderer's mark
// (zero); the others say nothing, so that no row promises to open what it does not.
int action_text(void *, const VorelRuntimeUiItem *item, char *buffer, size_t size)
{
    if (!item || item->kind != VOREL_RUNTIME_UI_ACTION || is(item, "rez.states") || is(item, "rez.rewind") ||
        game_row(item))
        return 0;
    if (buffer && size)
        buffer[0] = 0;
    if (is(item, "rez.audio.device") && buffer && size) {
        // The name starts empty because a host without the sound_device link leaves it untouched.
        // The row then reads "Open".
        char name[64] = "";
        if (!sound_open(name, sizeof name))
            copy(buffer, size, "None: the game is silent");
        else
            copy(buffer, size, name[0] ? name : "Open");
    }
    return 1;
}

void visibility(void *, int open)
{
    // Opening and closing the menu both cancel a pending quit, so a press from an earlier visit
    // cannot count as the first one.
    s_quit_armed = 0;
    s_quit_is_armed = false;
    // Labels are brought up to date on each opening, since bindings and the drive may have changed
    // while the menu was closed.
    if (open)
        rez_ui_menu_refresh(nullptr);
}

void save(void *)
{
    if (s_have_host && s_host.save_settings)
        s_host.save_settings();
}

// ---- Rows --------------------------------------------------------------------------------------

bool add_row(const VorelRuntimeUiItem &item)
{
    // Guards the fixed table: a row beyond the limit is left out and false is returned. Callers
    // here ignore the result, so the order in add_rows decides which rows are kept.
    if (s_item_count >= REZ_UI_MENU_HOST_ROWS)
        return false;
    s_items[s_item_count++] = item;
    return true;
}

// Stores the pointers without copying the texts. Each one must be a literal or a buffer that
// outlives the menu, which is why generated labels live in the static arrays.
VorelRuntimeUiItem row_item(const char *key, const char *section, const char *label, const char *help, uint32_t kind)
{
    VorelRuntimeUiItem item{};
    item.key = key;
    item.section_path = section;
    item.label = label;
    item.help = help;
    item.kind = kind;
    return item;
}

VorelRuntimeUiItem toggle(const char *key, const char *section, const char *label, const char *help)
{
    VorelRuntimeUiItem item = row_item(key, section, label, help, VOREL_RUNTIME_UI_TOGGLE);
    item.max = 1;
    item.step = 1;
    return item;
}

VorelRuntimeUiItem choice(const char *key, const char *section, const char *label, const char *help,
                          const char *const *choices, int count, const int32_t *values = nullptr)
{
    VorelRuntimeUiItem item = row_item(key, section, label, help, VOREL_RUNTIME_UI_CHOICE);
    // The values must be in rising order, because the first and last become the range. A disk with
    // two sides has -1, 0, 1 and so the range -1 to 1; without values the positions 0 to count - 1
    // are used.
    item.min = values ? values[0] : 0;
    item.max = values ? values[count - 1] : count - 1;
    item.step = 1;
    item.choices = choices;
    item.choice_count = (uint64_t)count;
    item.choice_values = values;
    return item;
}

VorelRuntimeUiItem action(const char *key, const char *section, const char *label, const char *help)
{
    return row_item(key, section, label, help, VOREL_RUNTIME_UI_ACTION);
}

// Flattens the provider's features and their options into s_mod: one switch row per feature (kind
// -1), followed by its options. The provider's records are copied, so only the row table is needed
// afterwards.
void add_mod_rows()
{
    s_mod_count = 0;
    const VorelLauncherCModProvider *p = provider();
    if (!p || !p->feature_count || !p->feature_get || !p->feature_option_get)
        return;
    int n = p->feature_count(p->user);
    for (int fi = 0; fi < n && s_mod_count < REZ_UI_MENU_MOD_ROWS; fi++) {
        VorelLauncherCModFeature f{};
        if (!p->feature_get(p->user, fi, &f))
            continue;
        f.id[sizeof f.id - 1] = f.package_id[sizeof f.package_id - 1] = 0;
        f.name[sizeof f.name - 1] = f.description[sizeof f.description - 1] = 0;
        // A hidden feature is shown only while it is on, so that the player can still see it and
        // turn it off.
        if (f.hidden && !f.enabled)
            continue;
        rez_ui_mod_row &sw = s_mod[s_mod_count];
        sw = rez_ui_mod_row{};
        // The number in the key is the row's position in s_mod, which mod_index reads back. The
        // key must be written before s_mod_count is raised.
        snprintf(sw.key, sizeof sw.key, "rez.mod.%d", s_mod_count);
        copy(sw.package, sizeof sw.package, f.package_id);
        copy(sw.feature, sizeof sw.feature, f.id);
        copy(sw.label, sizeof sw.label, f.name);
        bool restart = nes_mod_feature_requires_restart(f.package_id, f.id) != 0;
        copy(sw.help, sizeof sw.help,
             restart ? "Change this mod in the launcher, then restart the game." : f.description);
        sw.kind = -1;
        s_mod_count++;
        for (int oi = 0; s_mod_count < REZ_UI_MENU_MOD_ROWS; oi++) {
            VorelLauncherCModOption o{};
            if (!p->feature_option_get(p->user, f.package_id, f.id, oi, &o))
                break;
            o.key[sizeof o.key - 1] = o.label[sizeof o.label - 1] = o.description[sizeof o.description - 1] = 0;
            // Only three option types have a menu row: 0 a switch, 1 a choice, 2 a whole number.
            // Others are passed over, and the loop goes on with the next option.
            if (o.type < 0 || o.type > 2)
                continue;
            rez_ui_mod_row &row = s_mod[s_mod_count];
            row = rez_ui_mod_row{};
            snprintf(row.key, sizeof row.key, "rez.mod.%d", s_mod_count);
            copy(row.package, sizeof row.package, f.package_id);
            copy(row.feature, sizeof row.feature, f.id);
            copy(row.option, sizeof row.option, o.key);
            copy(row.label, sizeof row.label, o.label);
            // The precision limits keep a long feature name from crowding out the description: at
            // most 127 + 2 + 380 = 509 characters are written.
            if (o.description[0])
                snprintf(row.help, sizeof row.help, "%.127s: %.380s", f.name, o.description);
            else
                copy(row.help, sizeof row.help, f.name);
            row.kind = o.type;
            if (o.type == 1) {
                for (int ci = 0; ci < REZ_UI_MENU_MOD_CHOICES; ci++) {
                    VorelLauncherCModChoice c{};
                    if (!p->feature_choice_get || !p->feature_choice_get(p->user, f.package_id, f.id, o.key, ci, &c))
                        break;
                    c.value[sizeof c.value - 1] = c.label[sizeof c.label - 1] = 0;
                    copy(row.choice_values[ci], sizeof row.choice_values[ci], c.value);
                    copy(row.choice_labels[ci], sizeof row.choice_labels[ci], c.label[0] ? c.label : c.value);
                    // The list points at labels inside the same row, so the row must be filled in
                    // place. A copy of it would still point at the original.
                    row.choice_label_list[ci] = row.choice_labels[ci];
                    row.choice_count = ci + 1;
                }
                // The count has not been raised yet, so the next option reuses this slot and no
                // gap appears in the key numbers.
                if (row.choice_count == 0)
                    continue; // a choice option without choices has no row
            }
            row.kind = o.type;
            s_mod_count++;
        }
    }
}

// Builds the row table that rez_ui_menu_create hands to the standard menu. The rows are fixed from
// then on: the number of sides, the mod list and the zapper port are read once here, while values
// and labels stay live through the callbacks and buffers.
void add_rows()
{
    s_item_count = 0;
    add_row(action("rez.audio.device", "Audio", "Sound device",
                   "Where the game's sound goes. Without a device the game is silent: check the computer's sound "
                   "output, then restart the game."));
    add_row(choice("audio.synthesis", "Audio", "Audio synthesis",
                   "Applies immediately. Legacy keeps the current sound.", kSynthesis, 2));
    add_row(
        choice("rez.scaling_filter", "Graphics", "Scaling filter",
               "Nearest: hard pixels. Linear: smooth. Sharp: whole-pixel blocks, then a light smoothing of the rest.",
               kFilters, 3));
    add_row(toggle("rez.vsync", "Graphics", "VSync",
                   "Wait for the display before each picture: no tearing. Not needed with FreeSync / G-Sync below the "
                   "monitor's top rate. Never slows the game (fast-forward skips it)."));
    bool disk = s_have_host && s_host.disk_program;
    if (disk) {
        int sides = side_count();
        copy(s_side_names[0], sizeof s_side_names[0], "Empty");
        s_side_values[0] = -1;
        s_side_choices[0] = s_side_names[0];
        for (int i = 0; i < sides; i++) {
            // Two sides make one disk. Side index 3 gives 3 / 2 + 1 = 2 and an odd remainder,
            // hence "Disk 2 Side B".
            snprintf(s_side_names[i + 1], sizeof s_side_names[i + 1], "Disk %u Side %c", (unsigned)(i / 2 + 1),
                     i % 2 ? 'B' : 'A');
            s_side_values[i + 1] = i;
            s_side_choices[i + 1] = s_side_names[i + 1];
        }
        // With no sides the list still has its "Empty" entry, so the count passed is at least 1
        // and the range reads valid values.
        add_row(choice("rez.disk.side", "Disk Drive", "In the drive", s_drive_desc, s_side_choices, sides + 1,
                       s_side_values));
        add_row(action("rez.disk.next", "Disk Drive", "Swap to the next side", "Eject, turn the disk over, insert."));
        add_row(
            action("rez.disk.eject", "Disk Drive", s_eject_label, "Take the disk out, or put the selected side in."));
    }
    // The controls: where to change them, each player's buttons, then the shortcuts.
    add_row(action("rez.controls.where", "Controls", "Change controls", kControlsWhere));
    static const char *const kPlayerFolders[kPlayers] = {"Controls/Player 1", "Controls/Player 2"};
    for (int p = 0; p < kPlayers; p++)
        for (int b = 0; b < kButtons; b++) {
            // Players are numbered from 1 in the key and from 0 in the arrays: "rez.button.2.9" is
            // s_button_label[1][9]. These rows only show text, as is_enabled keeps them off.
            snprintf(s_button_key[p][b], sizeof s_button_key[p][b], "rez.button.%d.%d", p + 1, b);
            add_row(action(s_button_key[p][b], kPlayerFolders[p], s_button_label[p][b], nullptr));
        }
    // Shortcut 0 belongs to the disk drive, so cartridge games begin at 1. The index in the key
    // stays the same in both cases.
    for (int i = disk ? 0 : 1; i < kShortcuts; i++) {
        snprintf(s_shortcut_key[i], sizeof s_shortcut_key[i], "rez.shortcut.%d", i);
        add_row(action(s_shortcut_key[i], "Controls", s_shortcut_label[i], nullptr));
    }
    const rez_host_extras_table *x = extras();
    if (x && x->menu_items)
        for (uint64_t i = 0; i < x->menu_item_count; i++)
            add_row(x->menu_items[i]);
    add_mod_rows();
    for (int i = 0; i < s_mod_count; i++) {
        rez_ui_mod_row &m = s_mod[i];
        VorelRuntimeUiItem item = row_item(m.key, "Mods", m.label, m.help, VOREL_RUNTIME_UI_TOGGLE);
        if (m.kind == -1 || m.kind == 0) {
            item.kind = VOREL_RUNTIME_UI_TOGGLE;
            item.max = 1;
            item.step = 1;
        } else if (m.kind == 1) {
            item.kind = VOREL_RUNTIME_UI_CHOICE;
            item.max = m.choice_count - 1;
            item.step = 1;
            item.choices = m.choice_label_list;
            item.choice_count = (uint64_t)m.choice_count;
        } else {
            // The limits come from the provider, not from s_mod. If the option cannot be found
            // again, minimum and maximum both stay 0.
            VorelLauncherCModOption o;
            item.kind = VOREL_RUNTIME_UI_INT;
            item.step = 1;
            if (find_option(m, &o)) {
                item.min = clamp32(o.min);
                item.max = clamp32(o.max);
                // A step of zero or less would leave the row unable to move in the right
                // direction, so it becomes 1.
                item.step = o.step < 1 ? 1 : clamp32(o.step);
            }
        }
        add_row(item);
    }
    zapper_status z{};
    rez_zapper_state(&z);
    // The zapper rows appear only when the state reports a port, so other games do not get
    // settings that do nothing for them.
    if (z.port) {
        add_row(
            toggle("rez.zapper.mouse", "Zapper", "Mouse aiming", "Aim with the mouse and fire with the left button."));
        add_row(toggle("rez.zapper.crosshair", "Zapper", "Crosshair", "Show the aiming marker."));
    }
    add_row(action("rez.quit", "System", "Quit",
                   disk ? "Close the game (the disk save is written first)."
                        : "Close the game. Press twice: the first press asks, the second closes it."));
    add_row(action("rez.states", "System", "Save states", "Browse twelve save slots with thumbnails (F7)."));
    add_row(action("rez.rewind", "System", "Rewind", "Choose an earlier moment and resume there (F8)."));
}

} // namespace

// ---- Interface ---------------------------------------------------------------------------------

void rez_ui_menu_refresh(void *)
{
    // Does nothing without a menu, so a visibility call during creation or destruction is
    // harmless. Creation therefore refreshes once itself when the menu exists.
    if (!s_ui)
        return;
    if (s_have_host && s_host.disk_program) {
        rez_disk_toast t;
        disk_toast(&t);
        int sides = side_count();
        // The states are tested from most to least urgent: a pending write hides a swap, and a
        // swap hides the empty drive it causes. The motor and save status appear only with a side
        // in place.
        if (t.flags & kToastWriting)
            copy(s_drive_desc, sizeof s_drive_desc, "Waiting for the disk write to finish.");
        else if (t.flags & kToastSwap)
            copy(s_drive_desc, sizeof s_drive_desc, "Swapping: the drive is empty for a moment.");
        else if (t.side < 0 || sides == 0)
            copy(s_drive_desc, sizeof s_drive_desc, "The drive is empty.");
        else {
            const char *save = s_links && s_links->disk_save_status ? s_links->disk_save_status() : "";
            snprintf(s_drive_desc, sizeof s_drive_desc, "Motor %s.%s%s", rez_fds_motor_on() ? "on" : "off",
                     save && save[0] ? " Save: " : "", save && save[0] ? save : "");
        }
        // The label must follow the same conditions as the "rez.disk.eject" action. It also says
        // "Eject" during a swap, when pressing it cancels the swap.
        if ((t.side >= 0 && sides > 0) || (t.flags & kToastSwap)) {
            copy(s_eject_label, sizeof s_eject_label, "Eject the disk");
        } else if (sides > 0) {
            int selected = s_links && s_links->disk_selected ? s_links->disk_selected() : 0;
            char name[32] = "";
            // The same wrapping as in run_action, so the side named here is the side that would be
            // inserted.
            rez_disk_side_name(name, sizeof name, ((selected % sides) + sides) % sides);
            snprintf(s_eject_label, sizeof s_eject_label, "Insert %s", name);
        } else {
            copy(s_eject_label, sizeof s_eject_label, "Insert a disk");
        }
    }
    for (int p = 0; p < kPlayers; p++)
        for (int b = 0; b < kButtons; b++) {
            const char *label = s_links && s_links->button_label ? s_links->button_label(b) : "";
            char hint[64] = "";
            // The hint counts only if the host reports a binding; otherwise the row says
            // "unbound". A missing link has the same effect as a missing binding.
            bool bound = s_links && s_links->button_hint && s_links->button_hint(p, b, hint, sizeof hint);
            snprintf(s_button_label[p][b], sizeof s_button_label[p][b], "%s: %s", label ? label : "",
                     bound ? hint : "unbound");
        }
    for (int i = 0; i < kShortcuts; i++) {
        const char *label = s_links && s_links->shortcut_label ? s_links->shortcut_label(i) : "";
        char hint[64] = "";
        bool bound = s_links && s_links->shortcut_hint && s_links->shortcut_hint(i, hint, sizeof hint);
        snprintf(s_shortcut_label[i], sizeof s_shortcut_label[i], "%s: %s", label ? label : "",
                 bound ? hint : "unbound");
    }
}

// Replaces an existing menu with one for this host. The order matters: the old menu goes first,
// then the host and links are stored, because building the rows already reads them, and only then
// is the menu created. The result may be null and stays owned by this module.
VorelRuntimeUi *rez_ui_menu_create(const rez_ui_host *host)
{
    rez_ui_menu_destroy();
    s_have_host = host != nullptr;
    s_host = host ? *host : rez_ui_host{};
    s_links = host ? host->links : nullptr;
    s_quit_armed = 0;
    s_quit_is_armed = false;
    // The rows point at these buffers before the first refresh, so texts from an earlier game must
    // not show through.
    s_drive_desc[0] = s_eject_label[0] = 0;
    for (auto &label : s_shortcut_label)
        label[0] = 0;
    for (auto &player : s_button_label)
        for (auto &label : player)
            label[0] = 0;
    add_rows();
    const rez_host_extras_table *x = extras();
    // A view choice makes sense only with at least two views and a way to set one.
    bool views = x && x->view_mode_count > 1 && x->set_view_mode;
    VorelRuntimeUiStandardDesc d{};
    d.base.title = s_host.title;
    d.base.subtitle = s_host.disk_program ? "FAMICOM DISK SYSTEM" : "NES";
    d.base.get = get_value;
    d.base.set = set_value;
    d.base.action = run_action;
    d.base.enabled = is_enabled;
    d.base.save = save;
    d.base.visibility = visibility;
    d.base.get_text = action_text;
    d.base.system = "nes";
    d.base.accept_hint = "Enter / A";
    d.base.back_hint = "Backspace / B";
    // The two values differ only in bit 0x4, which is set when the game offers a choice of views.
    d.flags = views ? 0x1c17 : 0x1c13;
    if (views)
        d.view_modes = (uint32_t)(((1ull << (x->view_mode_count > 3 ? 3 : x->view_mode_count)) - 1) & 0x6u);
    // The menu receives the static row table by pointer, so add_rows must not run again while this
    // menu is alive.
    d.game_items = s_items;
    d.game_item_count = (size_t)s_item_count;
    s_ui = vorel_runtime_ui_create_standard(&d);
    if (s_ui)
        rez_ui_menu_refresh(nullptr);
    return s_ui;
}

// May be called without a menu, as rez_ui_menu_create does the first time. The host record and the
// row counts stay as they were until the next creation.
void rez_ui_menu_destroy(void)
{
    // s_ui is cleared before the object is destroyed, so a callback made on the way out finds no
    // menu to refresh.
    VorelRuntimeUi *ui = s_ui;
    s_ui = nullptr;
    vorel_runtime_ui_destroy(ui);
}

// Counts the states page and the game's own overlay as an open menu too, since each of them takes
// the player's input away from the game.
int rez_ui_menu_open(void)
{
    return (vorel_runtime_ui_is_open(s_ui) || rez_state_ui_is_open() || overlay_open()) ? 1 : 0;
}

void rez_ui_toggle_menu(void)
{
    if (!s_ui)
        return;
    // The states page comes first: the key closes it and returns to the game without opening the
    // pause menu behind it.
    if (rez_state_ui_is_open())
        rez_state_ui_close();
    else if (vorel_runtime_ui_is_open(s_ui))
        vorel_runtime_ui_close(s_ui);
    else
        vorel_runtime_ui_open(s_ui);
}

int rez_ui_open_states(int page)
{
    if (!s_ui)
        return 0;
    // Like the menu's own row, this closes the menu only after the page has opened. On 0 nothing
    // on the screen has changed.
    if (!rez_state_ui_open(page))
        return 0;
    vorel_runtime_ui_close(s_ui);
    return 1;
}

void rez_ui_nav(int action_code, int repeat)
{
    // Input is dropped while a screen with its own controls is in front, so one key press does not
    // also move the menu.
    if (!s_ui || overlay_open() || rez_state_ui_is_open())
        return;
    vorel_runtime_ui_handle_input(s_ui, action_code, 1, repeat);
}

void rez_ui_set_toast(const char *title, const char *body) { vorel_runtime_ui_set_toast(s_ui, title, body); }

VorelRuntimeUi *rez_ui_runtime(void) { return s_ui; }

const VorelRuntimeUiItem *rez_ui_menu_item(const char *key)
{
    if (!s_ui || !key)
        return nullptr;
    // Searches the descriptor of the created menu and not s_items, so the result is the row the
    // menu really uses. The pointer must not be kept after rez_ui_menu_destroy.
    for (size_t i = 0; i < s_ui->desc.item_count; i++)
        if (s_ui->desc.items[i].key && strcmp(s_ui->desc.items[i].key, key) == 0)
            return &s_ui->desc.items[i];
    return nullptr;
}

int rez_ui_menu_host_row_count(void) { return s_item_count; }
int rez_ui_menu_mod_row_count(void) { return s_mod_count; }
// Null outside the rows of the last build. The pointer leads into the static table, whose contents
// change when a menu is created again.
const rez_ui_mod_row *rez_ui_menu_mod_row(int index)
{
    return index >= 0 && index < s_mod_count ? &s_mod[index] : nullptr;
}
