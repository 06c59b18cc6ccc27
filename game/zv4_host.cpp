// The game's extras table, options, menu item, control-port command, callbacks, activation
// plugins and registration (see game/zv4_host.h). Weapon cycling lives in zv4_host_controls.cpp.
#include "game/zv4_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hw_machine.h"
#include "diagnostics/json_command.h"
#include "game/zv4_brak.h"
#include "game/zv4_coop.h"
#include "game/zv4_hud.h"
#include "game/zv4_menu.h"
#include "game/zv4_net.h"
#include "game/zv4_view.h"
#include "game/zv4_wide.h"
#include "game/zv4_world.h"
#include "mods/nes/mod_runtime.h"
#include "runtime/mod_function_hooks.h"
#include "runtime/rez_menu_item.h"
#include "runtime/rez_mod.h"
#include "runtime/rez_session.h"
#include "runtime/rez_widescreen.h"

namespace {

// ---- Settings (process-wide) -------------------------------------------------------------------

enum : uint32_t { LOG_PATH_SIZE = 1024, ASPECT_SIZE = 16 };

// Gathers settings from options, activation plugins, the menu, the control port and a settings
// record into process-wide variables, and hands them to the modules that act on them. Co-op needs
// the character module, so that module is switched on when either co-op or the solo character is
// requested, and it is set before co-op. A static object registers the hooks and plugins at
// program start; from then on the engine reaches this code through the extras table. This variable
// holds the request, while zv4_coop_enabled reports the module's own state.
int s_coop;                         // co-op requested; default 0
int s_roster;                       // 0 zorvan is player one, 1 brakka; default 0
int s_preferred_view;               // 0 shared, 1 split, 2 player one, 3 player two; default 0
int s_brak_on;                      // solo rival character requested; default 0
int s_brak_mode = 1;                // 1 brakka's traits, 0 reskin; default 1
int s_brak_start = 1;               // solo start 1 brakka, 0 zorvan; default 1
int s_wide;                         // widescreen requested; default 0
char s_aspect[ASPECT_SIZE] = "fit"; // widescreen aspect, at most 15 characters
uint32_t s_extra_lines;             // 0 or 262
std::FILE *s_log;                   // the controls log, or null
char s_log_path[LOG_PATH_SIZE];     // its path
int s_qa_entry_pending;             // a QA entry waits for its hook
uint32_t s_qa_entry[6];             // stage, page, room, art, palette, checkpoint

const char *const k_view_names[4] = {"shared", "split", "player1", "player2"};

const char *const k_coop_package = "zorvan-4-usa.coop";
const char *const k_brak_package = "zorvan-4-usa.character.brakka";

// Has three results so that a handler can tell "off" (0) from a missing or unknown word (-1),
// which it refuses without changing anything.
int on_off(const char *value)
{
    if (!value)
        return -1;
    if (std::strcmp(value, "on") == 0)
        return 1;
    if (std::strcmp(value, "off") == 0)
        return 0;
    return -1;
}

// The position in k_view_names is the view number itself, so "player1" gives 2. A null value ends
// the loop at once and gives -1.
int view_index(const char *value)
{
    for (int i = 0; value && i < 4; i++)
        if (std::strcmp(value, k_view_names[i]) == 0)
            return i;
    return -1;
}

// Zero can be set without support, but a non-zero count is passed on only if the engine supports
// it. s_extra_lines keeps the request either way, and power and loaded apply it again.
void apply_extra_lines()
{
    if (s_extra_lines == 0)
        rez_set_extra_scanlines(0);
    else if (rez_extra_scanlines_supported())
        rez_set_extra_scanlines(s_extra_lines);
}

// The choice is remembered here as well as sent to co-op, because zv4_host_apply_settings uses it
// later to pick a pane.
void set_view(int view)
{
    s_preferred_view = view;
    zv4_coop_view_set(view);
}

// ---- Options -----------------------------------------------------------------------------------

bool opt_no_flicker(const char *value)
{
    const int on = on_off(value);
    if (on < 0)
        return false;
    zv4_no_flicker_set(on);
    return true;
}

bool opt_slowdown(const char *value)
{
    const int on = on_off(value);
    if (on < 0)
        return false;
    s_extra_lines = on ? 262 : 0;
    apply_extra_lines();
    return true;
}

bool opt_weapon_cycle(const char *value)
{
    const int on = on_off(value);
    if (on < 0)
        return false;
    zv4_controls_set(on);
    return true;
}

bool opt_coop_view(const char *value)
{
    const int view = view_index(value);
    if (view < 0)
        return false;
    set_view(view);
    return true;
}

bool opt_coop_wait(const char *value)
{
    if (!value || (std::strcmp(value, "both") != 0 && std::strcmp(value, "either") != 0))
        return false;
    zv4_coop_wait_set(std::strcmp(value, "both") == 0);
    return true;
}

bool opt_coop_poke(const char *value) { return zv4_coop_test_poke(value) != 0; }

// Six decimal numbers separated by single commas, digits only, nothing after.
bool parse_qa_entry(const char *text, uint32_t out[6])
{
    if (!text)
        return false;
    const char *p = text;
    for (int i = 0; i < 6; i++) {
        // Exactly one comma is consumed before the second to sixth numbers. The digit test that
        // follows then refuses a double comma, a space or a sign.
        if (i > 0 && *p++ != ',')
            return false;
        if (*p < '0' || *p > '9')
            return false;
        // Sixty-four bits hold any ten-digit number, so 4294967296 is seen as too large instead of
        // wrapping to 0. The digit limit also refuses long runs of leading zeros.
        uint64_t value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + (uint64_t)(*p - '0');
            if (++digits > 10 || value > 0xFFFFFFFFull)
                return false;
            p++;
        }
        out[i] = (uint32_t)value;
    }
    // Text left after the sixth number makes the entry fail, so "1,2,3,4,5,6," is refused.
    return *p == '\0';
}

bool opt_qa_entry(const char *value)
{
    // The parser writes numbers as it goes, so a local array keeps a half-read entry away from the
    // pending one.
    uint32_t v[6];
    if (!parse_qa_entry(value, v))
        return false;
    // stage, page, room, art, palette, checkpoint
    if (v[0] > 15 || v[1] >= 48 || v[2] > 15 || v[3] >= 128 || v[4] > 15 || v[5] > 2)
        return false;
    // Copied only after both the format and the ranges have passed; the entry is marked pending
    // before its hook is enabled.
    std::memcpy(s_qa_entry, v, sizeof s_qa_entry);
    s_qa_entry_pending = 1;
    nes_mod_set_function_hook_enabled("zv4.qa.entry", 1);
    nes_mod_set_local_only("ZV4 QA entry positioning", 1);
    return true;
}

bool opt_controls_log(const char *value)
{
    // The length limit leaves room for the terminator, so the stored path is complete and the
    // comparison below can be trusted to match the whole text.
    if (!value || !*value || std::strlen(value) >= LOG_PATH_SIZE)
        return false;
    // Opening with "w" empties the file, so naming the current log again must keep the open handle
    // and the lines already written.
    if (s_log && std::strcmp(s_log_path, value) == 0)
        return true;
    // The new file is opened before the old one is closed. If that fails, logging goes on in the
    // old file.
    std::FILE *file = std::fopen(value, "w");
    if (!file)
        return false;
    if (s_log)
        std::fclose(s_log);
    s_log = file;
    std::snprintf(s_log_path, sizeof s_log_path, "%s", value);
    return true;
}

bool opt_brakka(const char *value)
{
    const int on = on_off(value);
    if (on < 0)
        return false;
    s_brak_on = on;
    // Turning the solo character off must not take the module away from co-op: with s_coop at 1,
    // "off" still passes 1.
    return zv4_brak_set(on ? 1 : s_coop, s_brak_mode, s_brak_start) != 0;
}

// "brakka" 1, "zorvan" 0, anything else -1.
int character(const char *value)
{
    if (!value)
        return -1;
    if (std::strcmp(value, "brakka") == 0)
        return 1;
    if (std::strcmp(value, "zorvan") == 0)
        return 0;
    return -1;
}

bool opt_brak_mode(const char *value)
{
    const int c = character(value);
    if (c < 0)
        return false;
    s_brak_mode = c;
    return zv4_brak_set(s_brak_on || s_coop, s_brak_mode, s_brak_start) != 0;
}

bool opt_brak_start(const char *value)
{
    const int c = character(value);
    if (c < 0)
        return false;
    s_brak_start = c;
    return zv4_brak_set(s_brak_on || s_coop, s_brak_mode, s_brak_start) != 0;
}

bool opt_wide(const char *value)
{
    const int on = on_off(value);
    if (on < 0)
        return false;
    s_wide = on;
    return zv4_wide_set(s_wide, s_aspect) != 0;
}

bool opt_aspect(const char *value)
{
    static const char *const aspects[] = {"fit", "stock", "16-9", "21-9", "32-9"};
    for (const char *aspect : aspects)
        if (value && std::strcmp(value, aspect) == 0) {
            // The stored text comes from the fixed list, whose longest word has five letters, so
            // it fits the 16-byte buffer uncut.
            std::snprintf(s_aspect, sizeof s_aspect, "%s", aspect);
            return zv4_wide_set(s_wide, s_aspect) != 0;
        }
    return false;
}

bool opt_world_audit(const char *value) { return value && *value && zv4_world_audit_file(value); }

bool apply_coop()
{
    // The character module has to accept first; when it refuses, co-op is left as it was and the
    // option fails.
    if (!zv4_brak_set(s_coop || s_brak_on, s_brak_mode, s_brak_start))
        return false;
    zv4_coop_set(s_coop, s_roster);
    return true;
}

bool opt_coop(const char *value)
{
    const int on = on_off(value);
    if (on < 0)
        return false;
    s_coop = on;
    return apply_coop();
}

bool opt_coop_roster(const char *value)
{
    if (!value)
        return false;
    if (std::strcmp(value, "zorvan-brakka") == 0)
        s_roster = 0;
    else if (std::strcmp(value, "brakka-zorvan") == 0)
        s_roster = 1;
    else
        return false;
    return apply_coop();
}

// The sixteen options, in usage order, and their handlers in the same order.
const rez_host_option k_options[] = {
    {"--no-flicker", 1, "on|off: complete native actors without sprite-limit flicker"},
    {"--slowdown-reduction", 1, "on|off: extra native CPU budget at the normal video/audio rate"},
    {"--weapon-cycle", 1, "on|off: cycle acquired weapons and helpers with L/R"},
    {"--coop-view", 1, "shared|split|player1|player2: local co-op presentation"},
    {"--coop-wait", 1, "either|both: native exit admission policy"},
    {"--zv4-coop-poke", 1, "FRAME:SEAT:HEX_ADDRESS:HEX_VALUE: personal QA prerequisite"},
    {"--zv4-qa-entry", 1, "stage,page,room,art,palette,checkpoint: one-time native QA entry"},
    {"--zv4-controls-log", 1, "FILE: per-frame control state for QA"},
    {"--brakka", 1, "on|off: solo Brakka and Select swapping"},
    {"--brak-mode", 1, "brakka|zorvan: character traits or reskin"},
    {"--brak-start", 1, "brakka|zorvan: solo starting character"},
    {"--wide", 1, "on|off: widen authored terrain and native actors"},
    {"--aspect", 1, "fit|stock|16-9|21-9|32-9: gameplay aspect"},
    {"--world-audit", 1, "FILE: compare decoded terrain to the native viewport"},
    {"--coop", 1, "on|off: development native personal co-op"},
    {"--coop-roster", 1, "zorvan-brakka|brakka-zorvan: player order"},
};
// Handlers are found by the position of the name in k_options. The assertions compare the counts
// but not the order, so a new option must go to the same place in both tables.
bool (*const k_option_handlers[])(const char *) = {
    opt_no_flicker, opt_slowdown,     opt_weapon_cycle, opt_coop_view,   opt_coop_wait,  opt_coop_poke,
    opt_qa_entry,   opt_controls_log, opt_brakka,       opt_brak_mode,   opt_brak_start, opt_wide,
    opt_aspect,     opt_world_audit,  opt_coop,         opt_coop_roster,
};
constexpr uint64_t k_option_count = sizeof k_options / sizeof k_options[0];
static_assert(k_option_count == 16, "the game has sixteen options");
static_assert(sizeof k_option_handlers / sizeof k_option_handlers[0] == k_option_count, "one handler per option");

bool option(void *, const char *name, const char *value)
{
    // The net module is told the name before any check, so it also hears of names that are refused
    // below.
    zv4_net_note_option(name);
    if (!name)
        return false;
    for (uint64_t i = 0; i < k_option_count; i++)
        if (std::strcmp(k_options[i].name, name) == 0)
            return k_option_handlers[i](value);
    return false;
}

// ---- QA entry ----------------------------------------------------------------------------------

int qa_entry(uint16_t)
{
    // The entry is used once. An isolated run leaves it pending, because what is written there
    // would not stay in the live game.
    if (!s_qa_entry_pending || rez_mod_isolated())
        return 0;
    s_qa_entry_pending = 0;
    // The option's range checks keep the six numbers below 256, so these casts lose nothing.
    const uint8_t stage = (uint8_t)s_qa_entry[0], page = (uint8_t)s_qa_entry[1];
    rez_mod_poke(0x22, stage);
    // Stage 3 is stored as $23 here, and as plain 3 in $22.
    rez_mod_poke(0xF6, (uint8_t)(stage | 0x20));
    rez_mod_poke(0x2A, page);
    // The page goes to the camera's high byte and, next, to the high byte of the player's X, the
    // pair center_camera works with, so both start on the same page.
    rez_mod_poke(0xF9, page);
    rez_mod_poke(0x0348, page);
    rez_mod_poke(0x45, page);
    rez_mod_poke(0x46, (uint8_t)s_qa_entry[2]);
    rez_mod_poke(0x47, (uint8_t)s_qa_entry[3]);
    rez_mod_poke(0x48, (uint8_t)s_qa_entry[4]);
    rez_mod_poke(0x1F, (uint8_t)s_qa_entry[5]);
    return 0;
}

// ---- Session callbacks -------------------------------------------------------------------------

void power(void *)
{
    zv4_controls_power();
    zv4_coop_power();
    zv4_brak_power();
    zv4_wide_power();
    apply_extra_lines();
    zv4_cart_refresh();
}

// The line count is applied again after a state load, so that the current setting holds and not
// whatever was in force before.
void loaded(void *) { apply_extra_lines(); }

void frame_end(void *)
{
    // Both end steps run before the text is made, so the log line shows the state after them.
    zv4_brak_end();
    zv4_coop_end();
    char timing[64], brak[512], wide[384], coop[1024];
    std::snprintf(timing, sizeof timing, "\"timing\":{\"extra_lines\":%u}", (unsigned)rez_extra_scanlines());
    zv4_brak_json(brak, sizeof brak);
    zv4_wide_json(wide, sizeof wide);
    zv4_coop_json(coop, sizeof coop);
    if (s_log) {
        // The mask keeps the index at 0 or 1, whatever number the seat call gives.
        const zv4_controls_seat *seat = zv4_controls_seat_record(zv4_coop_seat() & 1);
        // Writes one JSON object per frame. The four texts at the end are bare members without
        // braces, which is why commas can join them here.
        std::fprintf(s_log,
                     "{\"frame\":%u,\"weapon\":%u,\"held\":%u,\"changes\":%llu,\"hp\":%u,\"state\":%u,"
                     "\"stage\":%u,\"charge\":%u,%s,%s,%s,%s}\n",
                     (unsigned)rez_ring_frame, (unsigned)rez_mod_peek(0xA0), (unsigned)seat->held,
                     (unsigned long long)seat->changes, (unsigned)rez_mod_peek(0xB0), (unsigned)rez_mod_peek(0x30),
                     (unsigned)rez_mod_peek(0x22), (unsigned)rez_mod_peek(0x35), brak, wide, coop, timing);
    }
    // The frame's composition hands the world audit its picture.
    zv4_world_audit_frame();
}

void input(void *, uint8_t *pads)
{
    zv4_controls_input();
    zv4_coop_input(pads);
}

// The control port's registrar, kept from the registration for the replies.
const rez_command_registrar *s_port;

// Handles an optional view change and then answers with the current state. A refused view ends the
// command with an error, so a caller gets either one error or one reply.
void tcp_state(int32_t id, const char *line)
{
    char view[16];
    if (vorel_json_value(line, "view")) {
        // Any "view" member must be one of the four words: a number, a long text or an unknown
        // word is refused and changes nothing.
        const int index = vorel_json_str(line, "view", view, sizeof view) ? view_index(view) : -1;
        if (index < 0 || !zv4_coop_enabled()) {
            s_port->err(id, "view needs active co-op and shared|split|player1|player2");
            return;
        }
        set_view(index);
    }
    char fields[1024];
    // The text ends in a comma because the co-op members are written straight after it. The check
    // below skips them if formatting failed or filled the buffer, which also keeps the remaining
    // size above zero.
    const int used = std::snprintf(fields, sizeof fields, "\"view\":%d,", zv4_coop_view_mode());
    if (used > 0 && (size_t)used < sizeof fields)
        zv4_coop_json(fields + used, sizeof fields - (size_t)used);
    s_port->ok(id, fields);
}

void tcp(void *, const rez_command_registrar *port)
{
    if (!port)
        return;
    // Must be kept before the command is added, since tcp_state replies through it.
    s_port = port;
    port->add("zv4_state", "ZV4 co-op state and local view selection", tcp_state);
}

// ---- Menu item ---------------------------------------------------------------------------------

const char *const view_choices[4] = {"Shared screen", "Independent split screen", "Player one", "Player two"};

// The values 0 to 3 index view_choices and are also the numbers that set_view takes, so the order
// of the choices must match k_view_names.
const VorelRuntimeUiItem menu_items[1] = {{
    .key = "zv4.coop_view",
    .section_path = "Display",
    .label = "Two-player view",
    .help = "Choose a shared screen, two independent panes, or one player's view.",
    .kind = VOREL_RUNTIME_UI_CHOICE,
    .min = 0,
    .max = 3,
    .step = 1,
    .choices = view_choices,
    .choice_count = 4,
    .choice_values = nullptr,
}};

bool is_view_item(const VorelRuntimeUiItem *item)
{
    return item && item->key && std::strcmp(item->key, "zv4.coop_view") == 0;
}

bool menu_get(void *, const VorelRuntimeUiItem *item, int *value)
{
    if (!is_view_item(item) || !value)
        return false;
    *value = zv4_coop_view_mode();
    return true;
}

bool menu_set(void *, const VorelRuntimeUiItem *item, int value)
{
    if (!is_view_item(item) || value < 0 || value > 3 || !zv4_coop_enabled())
        return false;
    set_view(value);
    // Reads the mode back, so the menu reports success only if co-op really took the view.
    return zv4_coop_view_mode() == value;
}

bool menu_enabled(void *, const VorelRuntimeUiItem *item) { return is_view_item(item) && zv4_coop_enabled(); }

// Refuses any menu value during netplay, whichever item is asked about.
bool menu_netplay_value_allowed(void *, const VorelRuntimeUiItem *, int) { return false; }

const rez_host_menu_callbacks menu_callbacks = {
    .user = nullptr,
    .get = menu_get,
    .set = menu_set,
    .action = nullptr,
    .enabled = menu_enabled,
};

const rez_controller_profile profile = {
    .id = "zorvan-weapons-1",
    .l_label = "Previous weapon (L)",
    .r_label = "Next weapon (R)",
    .l_key = nullptr,
    .r_key = nullptr,
    .l_pad = "leftshoulder",
    .r_pad = "rightshoulder",
    .shortcut_pad = {"none", "leftstick+rightstick", nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Entries left null or zero are hooks this game does not supply. The item count here has to follow
// the size of menu_items.
const rez_host_extras_table extras = {
    .user = nullptr,
    .present = nullptr,
    .view_mode_count = 0,
    .view_mode = nullptr,
    .set_view_mode = nullptr,
    .menu_items = menu_items,
    .menu_item_count = 1,
    .menu_callbacks = &menu_callbacks,
    .load_setting = nullptr,
    .save_settings = nullptr,
    .power = power,
    .frame_begin = nullptr,
    .frame_end = frame_end,
    .options = k_options,
    .option_count = k_option_count,
    .option = option,
    .register_commands = tcp,
    .input = input,
    .event = nullptr,
    .audio_rate = 0,
    .audio_mix = nullptr,
    .state_loaded = loaded,
    .controller_profile = &profile,
    .overlay_open = nullptr,
    .overlay_draw = nullptr,
    .netplay_value_allowed = menu_netplay_value_allowed,
    .wide_width_hint = 0,
    .inbetween_rate = 0,
    .inbetween = nullptr,
    .run_frames_on_thread = 0,
};

// ---- Activation plugins and reset --------------------------------------------------------------

// The option's value of the committed selection, or the default.
void option_value(const char *package, const char *feature, const char *id, const char *fallback, char *buffer,
                  uint32_t size)
{
    // With no value in the selection the fallback is copied, so the caller has a terminated word
    // to compare in either case.
    if (!nes_mod_option_value(package, feature, id, buffer, size))
        std::snprintf(buffer, size, "%s", fallback);
}

void activate() { zv4_controls_set(1); }

void activate_brak()
{
    char mode[16], start[16];
    option_value(k_brak_package, "brakka", "mode", "brakka", mode, sizeof mode);
    option_value(k_brak_package, "brakka", "start", "brakka", start, sizeof start);
    // Only the exact word "brakka" gives 1; any other text counts as zorvan, here and for the
    // start character.
    s_brak_mode = std::strcmp(mode, "brakka") == 0;
    s_brak_start = std::strcmp(start, "brakka") == 0;
    // Stores the module's answer and not the request, so a refusal leaves the solo character off.
    s_brak_on = zv4_brak_set(1, s_brak_mode, s_brak_start);
}

void activate_coop()
{
    char player_one[16], view[16], wait[16];
    option_value(k_coop_package, "coop", "player-one", "zorvan", player_one, sizeof player_one);
    option_value(k_coop_package, "coop", "coop-view", "shared", view, sizeof view);
    // Comes before zv4_coop_set for the same reason as in apply_coop: co-op relies on the
    // character module.
    activate_brak();
    s_coop = 1;
    s_roster = std::strcmp(player_one, "brakka") == 0;
    zv4_coop_set(1, s_roster);
    option_value(k_coop_package, "coop", "wait-for-both", "either", wait, sizeof wait);
    if (std::strcmp(wait, "both") == 0)
        zv4_coop_wait_set(1);
    // The package uses "p1" and "p2" where the command line has "player1" and "player2", so
    // view_index cannot read these words. An unknown word leaves 0, the shared view.
    int mode = 0;
    if (std::strcmp(view, "split") == 0)
        mode = 1;
    else if (std::strcmp(view, "p1") == 0)
        mode = 2;
    else if (std::strcmp(view, "p2") == 0)
        mode = 3;
    set_view(mode);
}

void activate_slowdown()
{
    s_extra_lines = 262;
    if (rez_extra_scanlines_supported())
        rez_set_extra_scanlines(262);
}

void activate_noflicker() { zv4_no_flicker_set(1); }

void reset()
{
    // Co-op is switched off only when its feature is no longer selected; otherwise its state and
    // wait rule survive the reset.
    if (!nes_mod_feature_selected(k_coop_package, "coop")) {
        zv4_coop_wait_set(0);
        s_coop = 0;
        zv4_coop_set(0, s_roster);
    }
    s_extra_lines = 0;
    rez_set_extra_scanlines(0);
    zv4_controls_set(0);
    s_brak_on = 0;
    // The switches go off, but mode, start character and aspect keep their last values for the
    // next time they are turned on.
    zv4_brak_set(0, s_brak_mode, s_brak_start);
    s_wide = 0;
    zv4_wide_set(0, s_aspect);
    zv4_no_flicker_set(0);
}

void engine_widescreen(void *, int on, const char *aspect)
{
    if (on) {
        // A missing aspect means "fit". Turning widescreen off leaves the text alone, so the last
        // aspect is still there afterwards.
        std::snprintf(s_aspect, sizeof s_aspect, "%s", aspect ? aspect : "fit");
        s_wide = 1;
    } else {
        s_wide = 0;
    }
    zv4_wide_set(s_wide, s_aspect);
}

const rez_widescreen_hook s_engine_widescreen = {.callback = engine_widescreen, .context = nullptr};

// Its constructor runs during static initialisation, so registration needs no call from the
// program's start code.
struct registrar {
    registrar() { register_zv4_controls(); }
} s_registrar;

} // namespace

// ---- Public ------------------------------------------------------------------------------------

const rez_host_extras_table *rez_host_extras() { return &extras; }

// Fills the caller's record and returns it, or null for a null pointer. Some fields come from this
// file's requests, others from the modules' current state.
zv4_settings *zv4_host_settings(zv4_settings *out)
{
    if (!out)
        return nullptr;
    *out = zv4_settings{
        .coop = (uint32_t)(s_coop ? 1 : 0),
        .independent_view = (uint32_t)zv4_coop_independent(),
        .roster = (uint32_t)(s_roster ? 1 : 0),
        .brak_on = (uint32_t)zv4_brak_enabled(),
        .brak_mode = (uint32_t)(s_brak_mode ? 1 : 0),
        .brak_start = (uint32_t)(s_brak_start ? 1 : 0),
        .weapons = (uint32_t)zv4_controls_enabled(),
        .wide = (uint32_t)(s_wide ? 1 : 0),
        .no_flicker = (uint32_t)zv4_no_flicker_enabled(),
        .extra_lines = s_extra_lines,
        .wait_both = (uint32_t)zv4_coop_wait_both(),
    };
    return out;
}

// Applies a complete record in one go. The character module comes first, and if it refuses, the
// function returns 0 before it touches controls, widescreen, extra lines or co-op.
int zv4_host_apply_settings(const zv4_settings *settings, int local_seat)
{
    if (!settings)
        return 0;
    s_coop = settings->coop ? 1 : 0;
    s_roster = settings->roster ? 1 : 0;
    s_brak_on = settings->brak_on ? 1 : 0;
    s_brak_mode = settings->brak_mode ? 1 : 0;
    s_brak_start = settings->brak_start ? 1 : 0;
    s_wide = settings->wide ? 1 : 0;
    if (!zv4_brak_set(s_brak_on, s_brak_mode, s_brak_start))
        return 0;
    zv4_controls_set(settings->weapons ? 1 : 0);
    // The record carries no aspect, so "fit" is passed instead of the local s_aspect, which may
    // differ between machines.
    zv4_wide_set(s_wide, "fit");
    zv4_no_flicker_set(settings->no_flicker ? 1 : 0);
    // Accepts the two values the option can produce; any other number in the record counts as 0.
    s_extra_lines = settings->extra_lines == 262 ? 262 : 0;
    apply_extra_lines();
    zv4_coop_set(s_coop, s_roster);
    zv4_coop_wait_set(settings->wait_both ? 1 : 0);
    int view = 0;
    // A record with a shared view gives view 0. With independent views the local preference wins,
    // and without one (0) seat 1 gets view 3 and the other seat view 2.
    if (settings->independent_view)
        view = s_preferred_view ? s_preferred_view : (local_seat == 1 ? 3 : 2);
    set_view(view);
    return 1;
}

int zv4_host_view_preference() { return s_preferred_view; }

void zv4_host_view_set(int view)
{
    // A number outside 0 to 3 is ignored, so the preference stays a valid index.
    if (view >= 0 && view <= 3)
        set_view(view);
}

int register_zv4_controls()
{
    static int done;
    static int result;
    // Later calls return the first result, since the static object has already registered the
    // hooks.
    if (done)
        return result;
    done = 1;
    int ok = 1;
    // The compositor's lent parts before it registers (it registers the meters in turn).
    const zv4_view_parts parts = {
        .coop_build = zv4_coop_build,
        .coop_latch = zv4_coop_latch,
        .coop_draw = zv4_coop_draw,
        .hud_register = zv4_hud_register,
        .hud_reset = zv4_hud_reset,
        .hud_begin = zv4_hud_begin,
        .hud_latch = zv4_hud_latch,
        .hud_native_meter = zv4_hud_native_meter,
        .hud_draw = zv4_hud_draw,
        .menu_latch = zv4_menu_latch,
        .menu_draw = zv4_menu_draw,
    };
    zv4_view_set_parts(&parts);
    zv4_brak_register();
    zv4_wide_register();
    zv4_coop_register();
    // The &= form does not stop at a failure, so the remaining registrations are still tried and
    // one refusal shows in the final result.
    ok &= nes_mod_register_function_entry_plugin("zv4.player.dispatch", 0x80DA, zv4_controls_dispatch);
    ok &= nes_mod_register_function_entry_plugin("zv4.qa.entry", 0xC592, qa_entry);
    ok &= zv4_controls_register_section();
    ok &= nes_mod_register_reset_callback(reset);
    ok &= nes_mod_register_activation_plugin("zorvan-4-usa.weapons", activate);
    ok &= nes_mod_register_activation_plugin("zorvan-4-usa.brakka", activate_brak);
    ok &= rez_widescreen_register(&s_engine_widescreen);
    ok &= nes_mod_register_activation_plugin("zorvan-4-usa.coop", activate_coop);
    ok &= nes_mod_register_activation_plugin("zorvan-4-usa.slowdown", activate_slowdown);
    ok &= nes_mod_register_activation_plugin("zorvan-4-usa.noflicker", activate_noflicker);
    if (!ok)
        std::fprintf(stderr, "[zv4] a game registration was refused\n");
    result = ok;
    return result;
}
