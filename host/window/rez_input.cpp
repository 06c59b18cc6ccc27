/*
 * Turns a snapshot of held keys and controller states into shortcut flags, NES controller bytes
 * and game-button masks, and converts bindings to and from text. A controller binding is one
 * number: SDL button + 1, or 100 + 2 * axis (+ 1 for the positive direction), or 1000 + a mask of
 * buttons held together; 0 is unbound. The parser, the text functions and the evaluation share
 * this coding and have to change together. Evaluation handles shortcuts first and notes what they
 * used, then assigns controllers to players, then builds each player's result from the inputs left
 * over. Nothing is kept between calls.
 */
#include "host/window/rez_input.h"

#include "diagnostics/input_map.h"
#include "runtime/rez_session.h"

#include <SDL.h>

#include <ctype.h>
#include <stdio.h>
#include <string.h>

namespace {

constexpr int kKeyTable = 512;
constexpr int kComboBase = 1000;
constexpr int kAxisBase = 100;
constexpr int kComboButtons = 21; // SDL buttons 0..20 have names

const char *const kButtonKeys[REZ_NES_BUTTONS] = {"a", "b", "select", "start", "up", "down", "left", "right"};
const char *const kButtonLabels[REZ_NES_BUTTONS] = {"A", "B", "Select", "Start", "Up", "Down", "Left", "Right"};
const char *const kShortcutKeys[REZ_SHORTCUTS] = {"disk",       "menu",       "fast_forward", "screenshot",
                                                  "fullscreen", "state_menu", "rewind"};
const char *const kShortcutLabels[REZ_SHORTCUTS] = {
    "Disk (show / swap side)", "Menu", "Fast-forward (hold)", "Screenshot", "Fullscreen", "Save-state menu", "Rewind"};
const char *const kGameKeys[REZ_GAME_BUTTONS] = {"l", "r"};
const char *const kGameLabels[REZ_GAME_BUTTONS] = {"Game L", "Game R"};

// Player 1's default keys and both players' default controller bindings, button order.
const int32_t kDefaultKeys[REZ_NES_BUTTONS] = {29, 27, 49, 40, 82, 81, 80, 79};
const int32_t kDefaultPads[REZ_NES_BUTTONS] = {1, 3, 5, 7, 12, 13, 14, 15};
// Key and controller code of each shortcut. 111 is the positive direction of axis 5; 1144 is 1000
// + 16 + 128, buttons 4 and 7 together; 1272 is 1000 + 16 + 256, buttons 4 and 8.
const rez_binding kDefaultShortcuts[REZ_SHORTCUTS] = {
    {7, 10}, {41, 11}, {43, 111}, {69, 0}, {68, 0}, {64, 1144}, {65, 1272},
};

// NES byte bit of each button, button order.
const uint8_t kButtonBits[REZ_NES_BUTTONS] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

// An index outside the table gives an empty string, not null, so the result can be printed
// directly.
const char *table_entry(const char *const *table, int count, int index)
{
    return (index >= 0 && index < count) ? table[index] : "";
}

void put_text(char *buffer, size_t size, const char *text)
{
    if (!buffer || size == 0)
        return;
    snprintf(buffer, size, "%s", text ? text : "");
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// Buttons of a controller binding code: one bit per SDL button, 0 for none or an axis.
uint32_t code_buttons(int32_t code)
{
    if (code >= 1 && code <= 32)
        return 1u << (code - 1);
    // A combination code carries its mask directly: 1144 gives 144, bits 4 and 7. Axis codes lie
    // between the two ranges and fall through to 0.
    if (code > kComboBase)
        return (uint32_t)(code - kComboBase);
    return 0;
}

bool code_is_axis(int32_t code) { return code >= kAxisBase && code < kAxisBase + 2 * REZ_INPUT_AXES; }

void fill_device(const rez_input_sample *sample, int index, input_map_device *device)
{
    memset(device, 0, sizeof *device);
    device->buttons = sample->pad_buttons[index];
    for (int a = 0; a < REZ_INPUT_AXES; a++)
        device->axes[a] = sample->pad_axes[index][a];
}

// Code 0 (unbound) and codes past the end of the key array count as not held, so bindings can be
// passed in unchecked.
bool key_held(const rez_input_sample *sample, int32_t code)
{
    return sample->keys && code > 0 && code < sample->key_count && sample->keys[code] != 0;
}

// Held to 0..REZ_INPUT_PADS, because the result bounds the loops over the sample's and this file's
// per-controller arrays.
int pad_total(const rez_input_sample *sample)
{
    int n = sample->pad_count;
    if (n < 0)
        n = 0;
    return n > REZ_INPUT_PADS ? REZ_INPUT_PADS : n;
}

// What this evaluation has already used for shortcuts.
struct consumed_set {
    uint8_t keys[kKeyTable];
    uint32_t buttons[REZ_INPUT_PADS];
    int32_t axis[REZ_INPUT_PADS]; // consumed axis direction code, 0 none
};

// Codes from 512 up have no entry and count as free. Ask key_held first: it turns away codes of 0
// and below, which must not index the table.
bool key_free(const consumed_set *used, int32_t code) { return code >= kKeyTable || !used->keys[code]; }

// A player's controller binding on controller c with threshold t (held beyond t).
bool pad_binding_counts(const rez_input_sample *sample, const consumed_set *used, int c, int32_t code, int32_t t)
{
    if (code <= 0)
        return false;
    input_map_device device;
    fill_device(sample, c, &device);
    if (!input_map_binding_held(&device, (uint32_t)code, t))
        return false;
    if (code_is_axis(code))
        return used->axis[c] != code;
    // One shared button is enough to block the binding. While a shortcut on 1144 is held, a
    // player's button bound to code 5 (bit 4) does not count.
    return (code_buttons(code) & used->buttons[c]) == 0;
}

} // namespace

const char *rez_button_key(int index) { return table_entry(kButtonKeys, REZ_NES_BUTTONS, index); }
const char *rez_button_label(int index) { return table_entry(kButtonLabels, REZ_NES_BUTTONS, index); }
const char *rez_shortcut_key(int index) { return table_entry(kShortcutKeys, REZ_SHORTCUTS, index); }
const char *rez_shortcut_label(int index) { return table_entry(kShortcutLabels, REZ_SHORTCUTS, index); }
const char *rez_game_button_key(int index) { return table_entry(kGameKeys, REZ_GAME_BUTTONS, index); }
const char *rez_game_button_label(int index) { return table_entry(kGameLabels, REZ_GAME_BUTTONS, index); }

void rez_bindings_default(rez_bindings *bindings)
{
    if (!bindings)
        return;
    // Zero means unbound, so what is not set below, such as player 2's keys and the game buttons,
    // stays without a binding.
    memset(bindings, 0, sizeof *bindings);
    bindings->source[0] = REZ_SOURCE_KEYBOARD;
    bindings->source[1] = REZ_SOURCE_CONTROLLER;
    bindings->dead_zone[0] = 30;
    bindings->dead_zone[1] = 30;
    for (int b = 0; b < REZ_NES_BUTTONS; b++) {
        bindings->buttons[0][b].key = kDefaultKeys[b];
        bindings->buttons[0][b].pad = kDefaultPads[b];
        bindings->buttons[1][b].pad = kDefaultPads[b];
    }
    for (int s = 0; s < REZ_SHORTCUTS; s++)
        bindings->shortcuts[s] = kDefaultShortcuts[s];
}

void rez_key_text(int32_t code, char *buffer, size_t size)
{
    const char *name = nullptr;
    if (code >= 1 && code <= 511)
        name = SDL_GetScancodeName((SDL_Scancode)code);
    // A code outside 1..511 or without an SDL name becomes "None", which rez_key_parse reads back
    // as 0.
    put_text(buffer, size, (name && name[0]) ? name : "None");
}

// Returns 1 with the code in out, where blank text or "none" in any case is a valid 0. Unknown
// text returns 0 and leaves out as it was, which rez_bindings_profile relies on to keep an
// existing binding.
int rez_key_parse(const char *text, int32_t *out)
{
    if (!text || !out)
        return 0;
    while (blank(*text))
        text++;
    if (!text[0] || SDL_strcasecmp(text, "none") == 0) {
        *out = 0;
        return 1;
    }
    SDL_Scancode code = SDL_GetScancodeFromName(text);
    if (code != SDL_SCANCODE_UNKNOWN) {
        *out = (int32_t)code;
        return 1;
    }
    // Short spellings for keys that SDL knows under longer names such as "Return" or "Left Shift";
    // tried only after SDL's own lookup fails.
    static const struct {
        const char *alias;
        int32_t code;
    } aliases[] = {{"enter", 40}, {"esc", 41}, {"lshift", 225}, {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228}};
    for (const auto &a : aliases) {
        if (SDL_strcasecmp(text, a.alias) == 0) {
            *out = a.code;
            return 1;
        }
    }
    return 0;
}

void rez_pad_text(int32_t code, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return;
    if (code <= 0) {
        put_text(buffer, size, "none");
    } else if (code < kAxisBase) {
        const char *name = SDL_GameControllerGetStringForButton((SDL_GameControllerButton)(code - 1));
        put_text(buffer, size, name ? name : "none");
    } else if (code < kComboBase) {
        // Undoes the axis coding: 110 and 111 both give 55 - 50 = 5, and the odd one is the
        // positive direction.
        const char *name = SDL_GameControllerGetStringForAxis((SDL_GameControllerAxis)(code / 2 - 50));
        if (!name)
            put_text(buffer, size, "none");
        else
            snprintf(buffer, size, "%s%c", name, (code & 1) ? '+' : '-');
    } else {
        uint32_t mask = (uint32_t)(code - kComboBase);
        char text[256] = "";
        size_t used = 0;
        for (int b = 0; b < kComboButtons; b++) {
            if (!(mask & (1u << b)))
                continue;
            const char *name = SDL_GameControllerGetStringForButton((SDL_GameControllerButton)b);
            int n = snprintf(text + used, sizeof text - used, "%s%s", used ? "+" : "", name ? name : "?");
            // snprintf returns the length it wanted, not what it wrote. When the text is cut, used
            // stops at the terminating NUL, so the space left never reaches 0 and the next write
            // stays inside the buffer.
            if (n > 0)
                used += (size_t)n < sizeof text - used ? (size_t)n : sizeof text - used - 1;
        }
        put_text(buffer, size, used ? text : "none");
    }
}

// Reads what rez_pad_text writes: "none", an axis with a trailing sign, or button names joined by
// "+". Returns 0 without touching out when a name is unknown.
int rez_pad_parse(const char *text, int32_t *out)
{
    if (!text || !out)
        return 0;
    while (blank(*text))
        text++;
    char work[128];
    size_t n = 0;
    // Only the part before the first comma is read, cut at 127 characters.
    while (text[n] && text[n] != ',' && n < sizeof work - 1) {
        work[n] = (char)tolower((unsigned char)text[n]);
        n++;
    }
    while (n > 0 && blank(work[n - 1]))
        n--;
    work[n] = 0;
    if (n == 0 || strcmp(work, "none") == 0) {
        *out = 0;
        return 1;
    }
    char last = work[n - 1];
    // A sign at the very end marks an axis direction, while a "+" further in joins buttons.
    // "lefty-" is axis 1 and gives 102, "lefty+" gives 103.
    if (last == '+' || last == '-') {
        work[n - 1] = 0;
        // SDL's axis lookup skips a leading sign, so "+lefty+" would pass without this test.
        if (!work[0] || work[0] == '+' || work[0] == '-')
            return 0;
        SDL_GameControllerAxis axis = SDL_GameControllerGetAxisFromString(work);
        if (axis == SDL_CONTROLLER_AXIS_INVALID || (int)axis < 0 || (int)axis >= REZ_INPUT_AXES)
            return 0;
        *out = kAxisBase + 2 * (int32_t)axis + (last == '+' ? 1 : 0);
        return 1;
    }
    uint32_t mask = 0;
    char *part = work;
    for (;;) {
        char *plus = strchr(part, '+');
        if (plus)
            *plus = 0;
        // An empty name comes from a doubled or leading "+", as in "a++b".
        if (!part[0])
            return 0;
        SDL_GameControllerButton button = SDL_GameControllerGetButtonFromString(part);
        if (button == SDL_CONTROLLER_BUTTON_INVALID || (int)button < 0 || (int)button >= 32)
            return 0;
        mask |= 1u << (int)button;
        if (!plus)
            break;
        part = plus + 1;
    }
    // A single button always gets its short code, even when written twice as in "a+a", so it has
    // one form only. "back+leftstick" sets bits 4 and 7 and gives 1144.
    int count = 0, only = 0;
    for (int b = 0; b < 32; b++) {
        if (mask & (1u << b)) {
            count++;
            only = b;
        }
    }
    if (count == 1)
        *out = only + 1;
    else if (kComboBase + (int64_t)mask > INT32_MAX)
        return 0;
    else
        *out = kComboBase + (int32_t)mask;
    return 1;
}

// Lays a game's own defaults over existing bindings. A null or unreadable entry keeps the binding
// there, while "none" clears it. Game-button keys go to player 1 only, controller codes to both
// players.
void rez_bindings_profile(rez_bindings *bindings, const rez_controller_profile *profile)
{
    if (!bindings || !profile)
        return;
    const char *keys[REZ_GAME_BUTTONS] = {profile->l_key, profile->r_key};
    const char *pads[REZ_GAME_BUTTONS] = {profile->l_pad, profile->r_pad};
    for (int g = 0; g < REZ_GAME_BUTTONS; g++) {
        if (keys[g])
            rez_key_parse(keys[g], &bindings->game_buttons[0][g].key);
        if (pads[g]) {
            int32_t code;
            if (rez_pad_parse(pads[g], &code)) {
                bindings->game_buttons[0][g].pad = code;
                bindings->game_buttons[1][g].pad = code;
            }
        }
    }
    for (int s = 0; s < REZ_SHORTCUTS; s++)
        if (profile->shortcut_pad[s])
            rez_pad_parse(profile->shortcut_pad[s], &bindings->shortcuts[s].pad);
}

// Builds the upper-case prompt for a binding: "KEY / PAD" when both are bound, the one that is
// bound otherwise, and "DISK" when neither is or binding is null.
void rez_binding_hint(const rez_binding *binding, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return;
    char key[32] = "";
    char pad[48] = "";
    if (binding && binding->key != 0)
        rez_key_text(binding->key, key, sizeof key);
    if (binding && binding->pad != 0) {
        // Short names used in place of SDL's longer ones: code 10 shows as "LB" where rez_pad_text
        // would give "leftshoulder". Codes not listed fall back to rez_pad_text.
        static const struct {
            int32_t code;
            const char *name;
        } shorts[] = {{10, "LB"},   {11, "RB"},   {8, "L3"},   {9, "R3"},  {5, "BACK"},
                      {7, "START"}, {6, "GUIDE"}, {109, "LT"}, {111, "RT"}};
        for (const auto &s : shorts)
            if (s.code == binding->pad)
                snprintf(pad, sizeof pad, "%s", s.name);
        if (!pad[0])
            rez_pad_text(binding->pad, pad, sizeof pad);
    }
    if (key[0] && pad[0])
        snprintf(buffer, size, "%s / %s", key, pad);
    else if (key[0] || pad[0])
        snprintf(buffer, size, "%s", key[0] ? key : pad);
    else
        snprintf(buffer, size, "DISK");
    for (char *c = buffer; *c; c++)
        *c = (char)toupper((unsigned char)*c);
}

void rez_input_assign(const rez_bindings *bindings, const rez_input_sample *sample, int32_t indices[2])
{
    if (!indices)
        return;
    indices[0] = indices[1] = -1;
    if (!bindings || !sample)
        return;
    int count = pad_total(sample);
    bool taken[REZ_INPUT_PADS] = {};
    auto take_first_free = [&](int player) {
        for (int c = 0; c < count; c++) {
            if (!taken[c]) {
                taken[c] = true;
                indices[player] = c;
                return;
            }
        }
    };
    // Players who ask for a particular controller are served before anyone takes the first free
    // one. If player 2 names controller 0 of two, player 1 gets controller 1. With two controllers
    // of the same identity, taken sends the second player on to the next match.
    for (int p = 0; p < REZ_INPUT_PLAYERS; p++) {
        const char *device = bindings->device[p];
        if (bindings->source[p] != REZ_SOURCE_CONTROLLER || !device[0])
            continue;
        for (int c = 0; c < count; c++) {
            if (!taken[c] && strncmp(sample->pad_identity[c], device, REZ_DEVICE_TEXT) == 0) {
                taken[c] = true;
                indices[p] = c;
                break;
            }
        }
    }
    // A keyboard player 1 gets a controller as well and can use both; a keyboard player 2 gets
    // none. A named controller that is absent falls back to the first free one.
    if (bindings->source[0] == REZ_SOURCE_KEYBOARD || (bindings->source[0] == REZ_SOURCE_CONTROLLER && indices[0] < 0))
        take_first_free(0);
    if (bindings->source[1] == REZ_SOURCE_CONTROLLER && indices[1] < 0)
        take_first_free(1);
}

void rez_input_eval(const rez_bindings *bindings, const rez_input_sample *sample, rez_input_frame *result)
{
    if (!result)
        return;
    memset(result, 0, sizeof *result);
    result->pad_index[0] = result->pad_index[1] = -1;
    if (!bindings || !sample)
        return;

    consumed_set used;
    memset(&used, 0, sizeof used);
    int count = pad_total(sample);

    // Alt+Enter is the fullscreen chord whatever the bindings say.
    bool alt = (sample->key_count > 226 && key_held(sample, 226)) || (sample->key_count > 230 && key_held(sample, 230));
    bool enter = key_held(sample, 40) || key_held(sample, 88);
    if (sample->key_count > 226 && alt && enter) {
        result->shortcut[REZ_SHORTCUT_FULLSCREEN] = 1;
        // Marks the keys as used, since 40 is also player 1's default Start and the chord would
        // otherwise press it in the game.
        used.keys[226] = used.keys[230] = used.keys[40] = used.keys[88] = 1;
    }

    for (int s = 0; s < REZ_SHORTCUTS; s++) {
        // A masked shortcut neither fires nor uses up its input, which stays available to the
        // players' bindings.
        if (bindings->shortcut_mask & (1u << s))
            continue;
        const rez_binding &b = bindings->shortcuts[s];
        if (key_held(sample, b.key)) {
            result->shortcut[s] = 1;
            if (b.key < kKeyTable)
                used.keys[b.key] = 1;
        }
        if (b.pad == 0)
            continue;
        // Looks at each connected controller, assigned to a player or not, so a shortcut works
        // from any of them.
        for (int c = 0; c < count; c++) {
            input_map_device device;
            fill_device(sample, c, &device);
            if (!input_map_binding_held(&device, (uint32_t)b.pad, REZ_SHORTCUT_THRESHOLD))
                continue;
            result->shortcut[s] = 1;
            used.buttons[c] |= code_buttons(b.pad);
            if (code_is_axis(b.pad))
                used.axis[c] = b.pad;
        }
    }

    rez_input_assign(bindings, sample, result->pad_index);

    for (int p = 0; p < REZ_INPUT_PLAYERS; p++) {
        int32_t dz = bindings->dead_zone[p];
        // Kept within 5..95 percent, so a resting stick does not register and a full push still
        // does. The default of 30 gives t = 30 * 32767 / 100 = 9830.
        dz = dz < 5 ? 5 : (dz > 95 ? 95 : dz);
        int32_t t = dz * 32767 / 100;
        int c = result->pad_index[p];
        int32_t source = bindings->source[p];
        uint8_t byte = 0;
        auto key_counts = [&](int32_t code) { return key_held(sample, code) && key_free(&used, code); };
        // Without a controller only a keyboard player can press anything; a controller player's
        // byte stays 0.
        if (c < 0) {
            if (source == REZ_SOURCE_KEYBOARD)
                for (int b = 0; b < REZ_NES_BUTTONS; b++)
                    if (key_counts(bindings->buttons[p][b].key))
                        byte |= kButtonBits[b];
        } else {
            for (int b = 0; b < REZ_NES_BUTTONS; b++) {
                const rez_binding &bind = bindings->buttons[p][b];
                // A keyboard player's button counts from either the key or the controller. Passing
                // t - 1 to a test for "beyond" makes a value of exactly t count, as it does for
                // the stick below.
                if (source == REZ_SOURCE_KEYBOARD && key_counts(bind.key))
                    byte |= kButtonBits[b];
                else if (pad_binding_counts(sample, &used, c, bind.pad, t - 1))
                    byte |= kButtonBits[b];
            }
            // The first two axes always act as directions, on top of whatever the buttons are
            // bound to. Negative is up and left.
            int16_t lx = sample->pad_axes[c][0], ly = sample->pad_axes[c][1];
            if (ly <= -t)
                byte |= 0x08;
            else if (ly >= t)
                byte |= 0x04;
            if (lx <= -t)
                byte |= 0x02;
            else if (lx >= t)
                byte |= 0x01;
        }
        // Key, button and stick together can hold opposite directions at once, which a real
        // control pad does not allow. Both are dropped: 0x0C is up and down, 0x03 left and right.
        if ((byte & 0x0C) == 0x0C)
            byte &= (uint8_t)~0x0C;
        if ((byte & 0x03) == 0x03)
            byte &= (uint8_t)~0x03;
        result->pad[p] = byte;

        uint32_t game = 0;
        // Game buttons follow the same source rules as the NES buttons but go into a mask of their
        // own, bit g for game button g, and leave the controller byte alone.
        for (int g = 0; g < REZ_GAME_BUTTONS; g++) {
            const rez_binding &bind = bindings->game_buttons[p][g];
            bool held = false;
            if (source == REZ_SOURCE_KEYBOARD) {
                held = key_counts(bind.key) || (c >= 0 && pad_binding_counts(sample, &used, c, bind.pad, t - 1));
            } else if (source == REZ_SOURCE_CONTROLLER && c >= 0) {
                held = pad_binding_counts(sample, &used, c, bind.pad, t - 1);
            }
            if (held)
                game |= 1u << g;
        }
        result->game_input[p] = game;
    }
}
