/*
 * Reads, writes and merges the settings file, an INI text whose plain keys are described by one
 * table that both the reader and the writer walk. Loading trims each line, tracks the current
 * section and sends the key to the table, the input and binding readers, or the extension for
 * leftover [Game] keys. Saving serialises the whole record to memory, merges it into the text
 * already on disk so that comments and unknown keys survive, and stores the result in one step.
 * Loading changes only what the file names, so a record needs its defaults first.
 */
#include "host/window/rez_settings.h"

#include "platform/pl_file.h"
#include "platform/pl_os.h"
#include "runtime/rez_session.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

namespace {

// The order carries meaning: read_key_line sends every section from SEC_KEYBOARD_P1 onward to
// read_binding_key, so a new plain section has to go before it.
enum section_id {
    SEC_NONE = 0,
    SEC_DISPLAY,
    SEC_AUDIO,
    SEC_INPUT,
    SEC_LAUNCHER,
    SEC_REWIND,
    SEC_NETPLAY,
    SEC_ZAPPER,
    SEC_FDS,
    SEC_GAME,
    SEC_KEYBOARD_P1,
    SEC_KEYBOARD_P2,
    SEC_GAMEPAD_P1,
    SEC_GAMEPAD_P2,
    SEC_KEYBOARD_SHORTCUTS,
    SEC_GAMEPAD_SHORTCUTS,
};

enum value_kind {
    KIND_INT,    // clamped integer
    KIND_FLAG,   // integer, nonzero stored as 1
    KIND_TEXT,   // cut to fit
    KIND_SHADER, // text, refused when longer than the field holds
    KIND_SYNTH,  // legacy / band-limited
    KIND_ZAPPER, // flag or true/on/false/off, marks its bit
};

// One plain key of the record, in the order the writer writes them.
struct field_row {
    // The offset locates the member inside RezSettings. Kinds other than the two text ones are
    // accessed through int_at, so their member must be an int32_t.
    section_id section;
    const char *key;
    value_kind kind;
    size_t offset;
    size_t size;      // text fields: bytes of the array
    int32_t min, max; // KIND_INT range
    uint32_t bit;     // KIND_ZAPPER: bit of zapper_keys
};

#define INT_FIELD(sec, key, member, lo, hi)                                                                            \
    {                                                                                                                  \
        sec, key, KIND_INT, offsetof(RezSettings, member), 0, lo, hi, 0                                                \
    }
#define FLAG_FIELD(sec, key, member)                                                                                   \
    {                                                                                                                  \
        sec, key, KIND_FLAG, offsetof(RezSettings, member), 0, 0, 1, 0                                                 \
    }
// The array size comes from sizeof on a null pointer's member, which is not evaluated, so nothing
// is dereferenced.
#define TEXT_FIELD(sec, key, member, kind)                                                                             \
    {                                                                                                                  \
        sec, key, kind, offsetof(RezSettings, member), sizeof(((RezSettings *)0)->member), 0, 0, 0                     \
    }

// A row makes its key both read and written. The section is part of the match, which is why
// "Enabled" can stand under Audio and again under Rewind. The range limits values on reading only;
// the writer prints what the record holds.
const field_row kFields[] = {
    INT_FIELD(SEC_DISPLAY, "WindowScale", window_scale, 1, 8),
    INT_FIELD(SEC_DISPLAY, "Fullscreen", fullscreen, 0, 2),
    FLAG_FIELD(SEC_DISPLAY, "IntegerScale", integer_scale),
    FLAG_FIELD(SEC_DISPLAY, "LinearFilter", linear_filter),
    FLAG_FIELD(SEC_DISPLAY, "SharpFilter", sharp_filter),
    FLAG_FIELD(SEC_DISPLAY, "VSync", vsync),
    TEXT_FIELD(SEC_DISPLAY, "Shader", shader, KIND_SHADER),
    FLAG_FIELD(SEC_DISPLAY, "HdPackEnabled", hd_pack_enabled),
    TEXT_FIELD(SEC_DISPLAY, "HdPackDir", hd_pack_dir, KIND_TEXT),
    FLAG_FIELD(SEC_AUDIO, "Enabled", audio_enabled),
    INT_FIELD(SEC_AUDIO, "Volume", volume, 0, 100),
    {SEC_AUDIO, "Synthesis", KIND_SYNTH, offsetof(RezSettings, synthesis), 0, 0, 1, 0},
    FLAG_FIELD(SEC_LAUNCHER, "SkipLauncher", skip_launcher),
    FLAG_FIELD(SEC_REWIND, "Enabled", rewind_enabled),
    INT_FIELD(SEC_REWIND, "Depth", rewind_depth, 4, 240),
    INT_FIELD(SEC_REWIND, "Interval", rewind_interval, 1, 60),
    TEXT_FIELD(SEC_NETPLAY, "PlayerName", player_name, KIND_TEXT),
    {SEC_ZAPPER, "Mouse", KIND_ZAPPER, offsetof(RezSettings, zapper_mouse), 0, 0, 1, REZ_ZAPPER_KEY_MOUSE},
    {SEC_ZAPPER, "Crosshair", KIND_ZAPPER, offsetof(RezSettings, zapper_crosshair), 0, 0, 1, REZ_ZAPPER_KEY_CROSSHAIR},
    TEXT_FIELD(SEC_FDS, "Bios", fds_bios, KIND_TEXT),
    INT_FIELD(SEC_GAME, "ViewMode", view_mode, 0, 2),
};

#undef INT_FIELD
#undef FLAG_FIELD
#undef TEXT_FIELD

// These names are matched without regard to case, both when loading and when merging. A section
// missing here is unknown to the reader, and the merge then copies its old lines unchanged.
const struct {
    const char *name;
    section_id id;
} kPlainSections[] = {
    {"Display", SEC_DISPLAY},   {"Audio", SEC_AUDIO},   {"Input", SEC_INPUT},
    {"Launcher", SEC_LAUNCHER}, {"Rewind", SEC_REWIND}, {"Netplay", SEC_NETPLAY},
    {"Zapper", SEC_ZAPPER},     {"FDS", SEC_FDS},       {"Game", SEC_GAME},
};

// The offset must come from a kFields row of an integer kind; nothing here checks it.
int32_t *int_at(RezSettings *s, size_t offset) { return (int32_t *)((char *)s + offset); }
const int32_t *int_at(const RezSettings *s, size_t offset) { return (const int32_t *)((const char *)s + offset); }
char *text_at(RezSettings *s, size_t offset) { return (char *)s + offset; }
const char *text_at(const RezSettings *s, size_t offset) { return (const char *)s + offset; }

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Trims blanks at both ends in place and returns the first kept character.
char *trim(char *text)
{
    // Leading blanks are skipped by moving the pointer, so the result may point inside the buffer
    // and must not be freed. Trailing ones are overwritten, which needs writable text.
    while (space(*text))
        text++;
    size_t n = strlen(text);
    while (n > 0 && space(text[n - 1]))
        text[--n] = 0;
    return text;
}

// The result is terminated whenever size is not 0: "abcdef" into four bytes becomes "abc".
void copy_cut(char *dst, size_t size, const char *src)
{
    if (size == 0)
        return;
    size_t n = strlen(src);
    if (n >= size)
        n = size - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
}

section_id find_section(const char *name)
{
    struct prefixed {
        const char *prefix;
        section_id p1, p2, shortcuts;
    } const prefixes[] = {
        {"Keyboard.", SEC_KEYBOARD_P1, SEC_KEYBOARD_P2, SEC_KEYBOARD_SHORTCUTS},
        {"Gamepad.", SEC_GAMEPAD_P1, SEC_GAMEPAD_P2, SEC_GAMEPAD_SHORTCUTS},
    };
    // The prefix and the player names are matched with case, unlike "Shortcuts" and the plain
    // sections: "Gamepad.shortcuts" is found, "Gamepad.player1" is not. Once a prefix matches, an
    // unknown remainder ends the search.
    for (const prefixed &p : prefixes) {
        size_t n = strlen(p.prefix);
        if (strncmp(name, p.prefix, n) != 0)
            continue;
        const char *rest = name + n;
        if (strcmp(rest, "Player1") == 0)
            return p.p1;
        if (strcmp(rest, "Player2") == 0)
            return p.p2;
        if (strcasecmp(rest, "Shortcuts") == 0)
            return p.shortcuts;
        return SEC_NONE;
    }
    for (const auto &s : kPlainSections)
        if (strcasecmp(name, s.name) == 0)
            return s.id;
    return SEC_NONE;
}

// Decimal integer with an optional sign; blanks may follow the digits. Values beyond the
// 32-bit range saturate (a ranged field then clamps them).
bool read_int(const char *text, int32_t *out)
{
    const char *p = text;
    if (*p == '+' || *p == '-')
        p++;
    // This refuses an empty value and a lone sign before strtoll sees them, since strtoll would
    // report those as 0.
    if (*p < '0' || *p > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(text, &end, 10);
    while (*end == ' ' || *end == '\t')
        end++;
    if (*end)
        return false;
    // strtoll itself saturates at the 64-bit limits, so an overlong number still ends at the right
    // extreme: 99999999999 becomes 2147483647, and WindowScale then clamps that to 8.
    if (v > INT32_MAX)
        v = INT32_MAX;
    if (v < INT32_MIN)
        v = INT32_MIN;
    *out = (int32_t)v;
    return true;
}

// Words are accepted without regard to case and any nonzero number counts as 1. Other words, "yes"
// for example, are unreadable and leave out untouched.
bool read_zapper_value(const char *text, int32_t *out)
{
    if (strcasecmp(text, "true") == 0 || strcasecmp(text, "on") == 0) {
        *out = 1;
        return true;
    }
    if (strcasecmp(text, "false") == 0 || strcasecmp(text, "off") == 0) {
        *out = 0;
        return true;
    }
    int32_t v;
    if (!read_int(text, &v))
        return false;
    *out = v != 0;
    return true;
}

// The state of one load, passed to the key readers so that a message can name the file and line.
// It owns none of its pointers.
struct reader {
    RezSettings *settings;
    const char *path;
    FILE *messages;
    const rez_settings_extension *extension;
    int line;
};

// Only reports; a null message stream makes it silent. Loading goes on with the next line either
// way.
void unreadable(reader *r, const char *key, const char *value)
{
    if (r->messages)
        fprintf(r->messages, "%s:%d: cannot read %s = %s (kept the default)\n", r->path, r->line, key, value);
}

// One plain field; false when the value is unreadable.
bool apply_field(RezSettings *s, const field_row &f, const char *value)
{
    // Each case reads the value completely before storing it, so a false return leaves the field
    // as it was.
    int32_t v;
    switch (f.kind) {
    case KIND_INT:
        // Numbers outside the row's range are pulled to the nearest limit, not refused: a Volume
        // of 250 is stored as 100.
        if (!read_int(value, &v))
            return false;
        *int_at(s, f.offset) = v < f.min ? f.min : (v > f.max ? f.max : v);
        return true;
    case KIND_FLAG:
        if (!read_int(value, &v))
            return false;
        *int_at(s, f.offset) = v != 0;
        return true;
    case KIND_TEXT:
        copy_cut(text_at(s, f.offset), f.size, value);
        return true;
    case KIND_SHADER:
        // A text exactly as long as the array is refused too, because the terminator needs a byte.
        if (strlen(value) >= f.size)
            return false;
        copy_cut(text_at(s, f.offset), f.size, value);
        return true;
    case KIND_SYNTH:
        if (strcasecmp(value, "legacy") == 0)
            *int_at(s, f.offset) = 0;
        else if (strcasecmp(value, "band-limited") == 0)
            *int_at(s, f.offset) = 1;
        else
            return false;
        return true;
    case KIND_ZAPPER:
        if (!read_zapper_value(value, &v))
            return false;
        *int_at(s, f.offset) = v;
        // The bit is set only after a readable value, so zapper_keys tells a key given in the file
        // from one left at its default. rez_settings_zapper_from_keybinds depends on that
        // difference.
        s->zapper_keys |= f.bit;
        return true;
    }
    return false;
}

// [Input] keys: GameProfile and Player<1|2>Source/Device/Deadzone.
void read_input_key(reader *r, const char *key, const char *value)
{
    rez_bindings &b = r->settings->bindings;
    if (strcasecmp(key, "GameProfile") == 0) {
        copy_cut(r->settings->game_profile, sizeof r->settings->game_profile, value);
        return;
    }
    // "Player" is compared with case here, and same_key follows the same rule when merging. The
    // seventh character must be 1 or 2 and becomes index 0 or 1. Other keys are ignored without a
    // message.
    if (strncmp(key, "Player", 6) != 0 || (key[6] != '1' && key[6] != '2'))
        return;
    int p = key[6] - '1';
    const char *rest = key + 7;
    int32_t v;
    if (strcasecmp(rest, "Device") == 0) {
        copy_cut(b.device[p], sizeof b.device[p], value);
    } else if (strcasecmp(rest, "Source") == 0) {
        if (!read_int(value, &v))
            return unreadable(r, key, value);
        // Source is held to 0 through 2 and Deadzone below to 0 through 100, as these keys have no
        // kFields row to carry a range.
        b.source[p] = v < 0 ? 0 : (v > 2 ? 2 : v);
    } else if (strcasecmp(rest, "Deadzone") == 0) {
        if (!read_int(value, &v))
            return unreadable(r, key, value);
        b.dead_zone[p] = v < 0 ? 0 : (v > 100 ? 100 : v);
    }
}

// Keys of a Keyboard or Gamepad section.
void read_binding_key(reader *r, section_id sec, const char *key, const char *value)
{
    rez_bindings &b = r->settings->bindings;
    // Decides which half of a binding this section fills. A keyboard section writes only key and a
    // gamepad section only pad, so the two sections of a player can come in either order without
    // disturbing each other.
    bool keyboard = sec == SEC_KEYBOARD_P1 || sec == SEC_KEYBOARD_P2 || sec == SEC_KEYBOARD_SHORTCUTS;
    rez_binding *target = nullptr;
    if (sec == SEC_KEYBOARD_SHORTCUTS || sec == SEC_GAMEPAD_SHORTCUTS) {
        for (int s = 0; s < REZ_SHORTCUTS && !target; s++)
            if (strcasecmp(key, rez_shortcut_key(s)) == 0)
                target = &b.shortcuts[s];
    } else {
        int p = (sec == SEC_KEYBOARD_P1 || sec == SEC_GAMEPAD_P1) ? 0 : 1;
        // The empty target in the loop conditions stops the search at the first match, so a
        // console button wins over a game button of the same name.
        for (int i = 0; i < REZ_NES_BUTTONS && !target; i++)
            if (strcasecmp(key, rez_button_key(i)) == 0)
                target = &b.buttons[p][i];
        for (int g = 0; g < REZ_GAME_BUTTONS && !target; g++)
            if (strcasecmp(key, rez_game_button_key(g)) == 0)
                target = &b.game_buttons[p][g];
    }
    // A key that names no button or shortcut is skipped without a message.
    if (!target)
        return;
    int ok = keyboard ? rez_key_parse(value, &target->key) : rez_pad_parse(value, &target->pad);
    if (!ok)
        unreadable(r, key, value);
}

void read_key_line(reader *r, section_id sec, char *line)
{
    // The line is cut at its first equals sign, so a value may contain further ones. A line
    // without one is ignored.
    char *eq = strchr(line, '=');
    if (!eq)
        return;
    *eq = 0;
    char *key = trim(line);
    char *value = trim(eq + 1);

    if (sec == SEC_ZAPPER) {
        // The value is read first: an unreadable one is reported even under an unknown key.
        int32_t v;
        if (!read_zapper_value(value, &v))
            return unreadable(r, key, value);
    }
    if (sec == SEC_INPUT)
        return read_input_key(r, key, value);
    // Relies on the enum order: all keyboard and gamepad sections come after the plain ones.
    if (sec >= SEC_KEYBOARD_P1)
        return read_binding_key(r, sec, key, value);
    for (const field_row &f : kFields) {
        if (f.section == sec && strcasecmp(key, f.key) == 0) {
            if (!apply_field(r->settings, f, value))
                unreadable(r, key, value);
            return;
        }
    }
    // Reached only when no table row matched, so the extension never receives ViewMode. Unknown
    // keys of other sections are dropped silently.
    if (sec == SEC_GAME && r->extension && r->extension->load)
        r->extension->load(r->extension->context, key, value);
}

// Writes a text value up to its first line break, so a value can never start a line of its own.
void put_value_line(FILE *f, const char *key, const char *value)
{
    size_t n = strcspn(value, "\r\n");
    fprintf(f, "%s = %.*s\n", key, (int)n, value);
}

void write_plain_section(FILE *f, const RezSettings *s, section_id sec)
{
    // Walks the whole table and keeps one section's rows, so keys come out in table order.
    for (const field_row &row : kFields) {
        if (row.section != sec)
            continue;
        // Sixteen bytes hold the longest 32-bit number, "-2147483648", with its terminator.
        char number[16];
        switch (row.kind) {
        case KIND_SHADER:
            // An empty shader writes no line at all, while an empty plain text still writes its
            // key. optional_key must name each key left out this way, or merging would keep its
            // old line.
            if (text_at(s, row.offset)[0])
                put_value_line(f, row.key, text_at(s, row.offset));
            break;
        case KIND_TEXT:
            put_value_line(f, row.key, text_at(s, row.offset));
            break;
        case KIND_SYNTH:
            put_value_line(f, row.key, *int_at(s, row.offset) == 1 ? "band-limited" : "legacy");
            break;
        case KIND_FLAG:
        case KIND_ZAPPER:
            put_value_line(f, row.key, *int_at(s, row.offset) ? "1" : "0");
            break;
        case KIND_INT:
            snprintf(number, sizeof number, "%d", (int)*int_at(s, row.offset));
            put_value_line(f, row.key, number);
            break;
        }
    }
}

// The text written here must read back through rez_settings_load: button and shortcut names come
// from the same functions read_binding_key compares against, and players are numbered from 1.
void write_all(FILE *f, const RezSettings *s, const rez_settings_extension *extension)
{
    const rez_bindings &b = s->bindings;
    fputs("# Pelnor cycle-backend settings: the launcher, the in-game menu and the\n", f);
    fputs("# window write this file. Keys are SDL key and controller names.\n", f);
    fputs("[Display]\n", f);
    write_plain_section(f, s, SEC_DISPLAY);
    fputs("[Audio]\n", f);
    write_plain_section(f, s, SEC_AUDIO);
    fputs("[Input]\n", f);
    // Left out while empty, as optional_key expects.
    if (s->game_profile[0])
        put_value_line(f, "GameProfile", s->game_profile);
    for (int p = 0; p < REZ_INPUT_PLAYERS; p++) {
        char device[REZ_DEVICE_TEXT];
        copy_cut(device, sizeof device, b.device[p]);
        fprintf(f, "Player%dSource = %d\n", p + 1, (int)b.source[p]);
        // The line break cut repeats what put_value_line does, since this key is built from the
        // player number.
        fprintf(f, "Player%dDevice = %.*s\n", p + 1, (int)strcspn(device, "\r\n"), device);
        fprintf(f, "Player%dDeadzone = %d\n", p + 1, (int)b.dead_zone[p]);
    }
    fputs("[Launcher]\n", f);
    write_plain_section(f, s, SEC_LAUNCHER);
    fputs("[Rewind]\n", f);
    write_plain_section(f, s, SEC_REWIND);
    fputs("[Netplay]\n", f);
    write_plain_section(f, s, SEC_NETPLAY);
    fputs("[Zapper]\n", f);
    write_plain_section(f, s, SEC_ZAPPER);
    fputs("[FDS]\n", f);
    fputs("# on, off, or default (the game's own setting)\n", f);
    fputs("# the FDS BIOS file, any name (checked by size and CRC); empty: the launcher asks for it\n", f);
    write_plain_section(f, s, SEC_FDS);
    char text[128];
    for (int p = 0; p < REZ_INPUT_PLAYERS; p++) {
        fprintf(f, "[Keyboard.Player%d]\n", p + 1);
        for (int i = 0; i < REZ_NES_BUTTONS; i++) {
            rez_key_text(b.buttons[p][i].key, text, sizeof text);
            put_value_line(f, rez_button_key(i), text);
        }
        for (int g = 0; g < REZ_GAME_BUTTONS; g++) {
            rez_key_text(b.game_buttons[p][g].key, text, sizeof text);
            put_value_line(f, rez_game_button_key(g), text);
        }
        fprintf(f, "[Gamepad.Player%d]\n", p + 1);
        for (int i = 0; i < REZ_NES_BUTTONS; i++) {
            rez_pad_text(b.buttons[p][i].pad, text, sizeof text);
            put_value_line(f, rez_button_key(i), text);
        }
        for (int g = 0; g < REZ_GAME_BUTTONS; g++) {
            rez_pad_text(b.game_buttons[p][g].pad, text, sizeof text);
            put_value_line(f, rez_game_button_key(g), text);
        }
    }
    fputs("[Keyboard.Shortcuts]\n", f);
    for (int i = 0; i < REZ_SHORTCUTS; i++) {
        rez_key_text(b.shortcuts[i].key, text, sizeof text);
        put_value_line(f, rez_shortcut_key(i), text);
    }
    fputs("[Gamepad.Shortcuts]\n", f);
    for (int i = 0; i < REZ_SHORTCUTS; i++) {
        rez_pad_text(b.shortcuts[i].pad, text, sizeof text);
        put_value_line(f, rez_shortcut_key(i), text);
    }
    // This section stays last because the extension appends to the same stream. Its lines thus
    // fall under [Game], the one section whose unknown keys the reader passes back to the
    // extension.
    fputs("[Game]\n", f);
    write_plain_section(f, s, SEC_GAME);
    if (extension && extension->save)
        extension->save(extension->context, f);
}

// ---- Keeping what a person wrote ----------------------------------------------------------

// A key line's key ("" for any other line); the key as the reader compares it.
std::string line_key(const std::string &line)
{
    // Works on a copy, as trim and the cut at the equals sign write into the text while the caller
    // still needs the line whole.
    std::string copy = line;
    char *t = trim(copy.data());
    if (!t[0] || t[0] == '#' || t[0] == ';' || t[0] == '[')
        return "";
    // A line without an equals sign also gives "", so the merge carries it along like a comment.
    char *eq = strchr(t, '=');
    if (!eq)
        return "";
    *eq = 0;
    return trim(t);
}

// The section a line opens (SEC_NONE for an unknown one); false when it opens none.
bool line_section(const std::string &line, section_id *sec)
{
    std::string copy = line;
    char *t = trim(copy.data());
    if (t[0] != '[')
        return false;
    // A missing closing bracket is tolerated just as in rez_settings_load, so "[Audio" opens Audio
    // in both.
    char *close = strchr(t + 1, ']');
    if (close)
        *close = 0;
    *sec = find_section(t + 1);
    return true;
}

// Whether two keys of a section are the same key for the reader: without regard to case,
// except the "Player" prefix of the [Input] keys.
bool same_key(section_id sec, const std::string &a, const std::string &b)
{
    // When either key starts with "Player" in any case, both must start with exactly that
    // spelling. "Player1device" therefore matches "Player1Device", while "player1Device" matches
    // nothing and stays in the file as an unknown key.
    if (sec == SEC_INPUT && (strncasecmp(a.c_str(), "Player", 6) == 0 || strncasecmp(b.c_str(), "Player", 6) == 0))
        return a.compare(0, 6, "Player") == 0 && b.compare(0, 6, "Player") == 0 &&
               strcasecmp(a.c_str(), b.c_str()) == 0;
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Keys the writer leaves out while they are empty: an old line of one is stale, not unknown.
bool optional_key(section_id sec, const std::string &key)
{
    return (sec == SEC_DISPLAY && strcasecmp(key.c_str(), "Shader") == 0) ||
           (sec == SEC_INPUT && strcasecmp(key.c_str(), "GameProfile") == 0);
}

std::vector<std::string> split_lines(const char *text, size_t size)
{
    // A final line feed adds no empty line: "a\nb" and "a\nb\n" both give two lines. Carriage
    // returns stay part of their line.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < size) {
        const char *end = (const char *)memchr(text + start, '\n', size - start);
        const size_t stop = end ? (size_t)(end - text) : size;
        lines.emplace_back(text + start, stop - start);
        start = stop + 1;
    }
    return lines;
}

// One section of the freshly written text: its lines, and which of its key lines were placed.
struct fresh_section {
    // lines and placed grow together and share an index. Index 0 is the header, which is why the
    // loops over keys start at 1.
    section_id id;
    std::vector<std::string> lines; // the header first
    std::vector<bool> placed;       // per line; key lines only
    bool seen = false;              // the old file has this section
};

// The fresh text merged into the old file: the old lines in their order, each known key line
// replaced by its fresh line (once; later copies of the key dropped), the fresh keys the old
// section lacks added at its end (before its trailing blank and comment lines), and the sections the old file
// lacks added at the end. Comments, unknown sections and unknown keys stay as they were.
std::string merged_text(const std::string &fresh, const char *old, size_t old_size)
{
    std::vector<fresh_section> sections;
    std::string preamble;
    // Sorts the fresh text into sections. Lines before the first header, the writer's opening
    // comments, go to the preamble.
    for (const std::string &line : split_lines(fresh.data(), fresh.size())) {
        section_id sec;
        if (line_section(line, &sec))
            sections.push_back({sec, {}, {}});
        if (sections.empty()) {
            preamble += line + "\n";
            continue;
        }
        sections.back().lines.push_back(line);
        sections.back().placed.push_back(false);
    }
    // The returned pointer stays valid because sections no longer grows once the fresh text has
    // been split.
    auto find = [&](section_id sec) -> fresh_section * {
        for (fresh_section &f : sections)
            if (f.id == sec)
                return &f;
        return nullptr;
    };
    std::string out, blanks;          // blanks: the lines waiting for the next key line or section
    fresh_section *current = nullptr; // the known section the old lines are in
    bool first_visit = false;
    // Must run before current changes and once more after the last line; otherwise the section's
    // missing keys and the waiting lines would be lost.
    auto close_section = [&]() {
        // After the first visit every key of the section is placed. If the old file opens the same
        // section again, its known keys are dropped there and only unknown keys and comments
        // remain.
        if (current && first_visit)
            for (size_t i = 1; i < current->lines.size(); i++)
                if (!current->placed[i] && !line_key(current->lines[i]).empty()) {
                    out += current->lines[i] + "\n";
                    current->placed[i] = true;
                }
        out += blanks;
        blanks.clear();
    };
    for (const std::string &line : split_lines(old, old_size)) {
        section_id sec;
        if (line_section(line, &sec)) {
            close_section();
            // In an unknown section, or before the first header, current is null. Every line then
            // counts as a waiting one and is later written out unchanged.
            current = sec != SEC_NONE ? find(sec) : nullptr;
            first_visit = current && !current->seen;
            if (current)
                current->seen = true;
            out += line + "\n";
            continue;
        }
        // Blank and comment lines wait: the fresh keys a section lacks go before the ones that
        // end it (a comment there most likely speaks of what follows).
        const std::string key = current ? line_key(line) : "";
        if (key.empty()) {
            blanks += line + "\n";
            continue;
        }
        // An old key line releases the lines waiting before it, so a comment keeps its place above
        // its key.
        out += blanks;
        blanks.clear();
        // Starting as known makes an old Shader or GameProfile line vanish when the fresh text has
        // none, so a cleared value does not return on the next load.
        bool known = optional_key(current->id, key);
        for (size_t i = 1; i < current->lines.size(); i++) {
            if (!same_key(current->id, line_key(current->lines[i]), key))
                continue;
            known = true;
            // With a fresh WindowScale of 3, old lines "WindowScale = 2" and "windowscale = 4"
            // become a single "WindowScale = 3" at the place of the first.
            if (!current->placed[i])
                out += current->lines[i] + "\n";
            current->placed[i] = true;
            break;
        }
        if (!known)
            out += line + "\n";
    }
    close_section();
    // Nothing has been written only when the old file had no lines. The opening comments are then
    // used, as for a new file.
    if (out.empty())
        out = preamble;
    // Sections the old file lacks are appended whole, with the comments the writer put in them.
    for (const fresh_section &f : sections)
        if (!f.seen)
            for (const std::string &line : f.lines)
                out += line + "\n";
    return out;
}

} // namespace

void rez_settings_default(RezSettings *settings)
{
    if (!settings)
        return;
    // Fields not set below start at zero: text is empty, synthesis is the value written as
    // "legacy", and zapper_keys has no bit set, meaning no such key has been read.
    memset(settings, 0, sizeof *settings);
    settings->window_scale = 3;
    settings->integer_scale = 1;
    settings->vsync = 1;
    settings->audio_enabled = 1;
    settings->volume = 100;
    settings->rewind_enabled = 1;
    settings->rewind_depth = 100;
    settings->rewind_interval = 4;
    settings->zapper_mouse = 1;
    settings->zapper_crosshair = 1;
    settings->hd_pack_enabled = 1;
    settings->fds_mode = -1;
    rez_bindings_default(&settings->bindings);
}

// The result points to one static buffer that each call fills again; the caller must not free it.
// Without a program path, or with one lacking a separator, the answer is ./config.ini.
const char *rez_settings_default_path(void)
{
    static char s_path[REZ_SETTINGS_PATH_MAX];
    char exe[900];
    const char *folder = ".";
    if (pl_os_exe_path(exe, sizeof exe)) {
        char *slash = strrchr(exe, '/');
        char *back = strrchr(exe, '\\');
        // Either kind of slash may end the folder, so the later of the two is taken when both
        // occur.
        char *cut = (back && (!slash || back > slash)) ? back : slash;
        if (cut) {
            *cut = 0;
            folder = exe;
        }
    }
    snprintf(s_path, sizeof s_path, "%s/config.ini", folder);
    return s_path;
}

// Joins name to the folder of settings_path. On failure out is left empty rather than cut short,
// so a truncated path is never handed on.
int rez_settings_beside(const char *settings_path, const char *name, char *out, size_t out_size)
{
    if (!out || out_size == 0)
        return 0;
    out[0] = 0;
    if (!settings_path || !name)
        return 0;
    const char *slash = strrchr(settings_path, '/');
    const char *back = strrchr(settings_path, '\\');
    const char *cut = (back && (!slash || back > slash)) ? back : slash;
    // The length includes the separator: "saves/config.ini" gives 6, so "a.txt" becomes
    // "saves/a.txt". Without a separator it is 0 and the name stands alone.
    size_t folder = cut ? (size_t)(cut - settings_path) + 1 : 0;
    int n = snprintf(out, out_size, "%.*s%s", (int)folder, settings_path, name);
    if (n < 0 || (size_t)n >= out_size) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

// Overlays the file on the record: keys that are absent or unreadable keep the values the caller
// put there. It returns 1 once the file could be opened, even if single values were refused.
int rez_settings_load(RezSettings *settings, const char *path, FILE *messages, const rez_settings_extension *extension)
{
    if (!settings || !path)
        return 0;
    int fd = pl_file_open_read(path, 1);
    if (fd < 0)
        return 0;
    FILE *file = pl_os_stream_from_fd(fd, "r");
    if (!file) {
        // The descriptor is closed by hand only when no stream took it over; after that, fclose
        // ends both.
        pl_file_close(fd);
        return 0;
    }
    reader r = {settings, path, messages, extension, 0};
    section_id sec = SEC_NONE;
    bool in_known = false; // lines before the first section are ignored
    char buffer[1024];
    for (;;) {
        // The newline search below covers the whole buffer, not just the text read, so a newline
        // left from an earlier, longer line would hide that this one was cut.
        memset(buffer, 0, sizeof buffer);
        if (!fgets(buffer, sizeof buffer, file))
            break;
        r.line++;
        // A line longer than the buffer is read as its first 1023 characters; the rest of it
        // is skipped, so its tail can never pass for a key line of its own. (A NUL byte ends
        // the text of its line.)
        if (!memchr(buffer, '\n', sizeof buffer - 1)) {
            int c;
            while ((c = fgetc(file)) != EOF && c != '\n') {
            }
        }
        char *line = trim(buffer);
        if (!line[0] || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            char *name = line + 1;
            char *close = strchr(name, ']');
            if (close)
                *close = 0;
            sec = find_section(name);
            // An unknown section also turns reading off, so its keys cannot fall into the section
            // before it.
            in_known = sec != SEC_NONE;
            continue;
        }
        if (in_known)
            read_key_line(&r, sec, line);
    }
    fclose(file);
    return 1;
}

// Tells whether a path may be written as a settings file. A missing file, or one with only blank
// and comment lines, is usable; one with other content needs at least one section name that
// find_section knows.
int rez_settings_foreign(const char *path)
{
    if (!path || !path[0])
        return 0;
    uint8_t *data = nullptr;
    size_t size = 0;
    int read = pl_file_read_whole(path, 1, REZ_SETTINGS_FILE_MAX, &data, &size);
    if (read == PL_FILE_READ_NO_FILE)
        return REZ_SETTINGS_USABLE;
    if (read != PL_FILE_READ_OK) {
        free(data);
        // Far larger than any settings file, or unreadable: never written over.
        return read == PL_FILE_READ_TOO_LARGE ? REZ_SETTINGS_TOO_LARGE : REZ_SETTINGS_UNREADABLE;
    }
    bool content = false, known = false;
    char *text = (char *)data; // NUL-terminated by the reader; a NUL inside ends a line early
    // Stops at the first known section. Lines are cut in place, which is fine because data is this
    // function's own copy and is freed below.
    for (char *line = text; line < text + size && !known;) {
        char *end = (char *)memchr(line, '\n', (size_t)(text + size - line));
        if (end)
            *end = 0;
        char *t = trim(line);
        if (t[0] && t[0] != '#' && t[0] != ';') {
            // Any line that is neither blank nor a comment counts, so a file of bare keys without
            // a known section is reported as foreign.
            content = true;
            if (t[0] == '[') {
                char *close = strchr(t + 1, ']');
                if (close)
                    *close = 0;
                known = find_section(t + 1) != SEC_NONE;
            }
        }
        if (!end)
            break;
        line = end + 1;
    }
    free(data);
    return content && !known ? REZ_SETTINGS_FOREIGN : REZ_SETTINGS_USABLE;
}

int rez_settings_save(const RezSettings *settings, const char *path, const rez_settings_extension *extension)
{
    if (!settings || !path || !path[0])
        return 0;
    // Serialised to memory, then stored in one durable step through a temporary name of this
    // write's own (a second copy of the program may save at the same time).
    char *text = nullptr;
    size_t length = 0;
    FILE *file = pl_os_memory_stream(&text, &length);
    if (!file)
        return 0;
    write_all(file, settings, extension);
    // The stream is closed even after a write error, since closing is what completes text and
    // length and releases the stream. Either failure prevents the store.
    bool ok = !ferror(file);
    ok = (pl_os_memory_stream_close(file) == 0) && ok;
    if (ok) {
        // What the file holds beyond the record (comments, sections and keys of other programs
        // or of a person) is kept around the fresh values.
        uint8_t *old = nullptr;
        size_t old_size = 0;
        // Only a file that was read completely is merged; any other result, a missing file
        // included, stores the fresh text alone. Callers learn of a foreign, oversized or
        // unreadable file from rez_settings_foreign, not from this call.
        std::string merged = pl_file_read_whole(path, 1, REZ_SETTINGS_FILE_MAX, &old, &old_size) == PL_FILE_READ_OK
                                 ? merged_text(std::string(text, length), (const char *)old, old_size)
                                 : std::string(text, length);
        free(old);
        ok = pl_file_store(path, merged.data(), merged.size()) == PL_FILE_STORE_OK;
    }
    free(text);
    return ok ? 1 : 0;
}

// Applies a game's suggested gamepad shortcuts once per profile. The id is remembered in
// game_profile and saved with the record, so shortcuts changed afterwards are not overwritten at
// the next start with the same game.
void rez_settings_profile(RezSettings *settings, const rez_controller_profile *profile)
{
    if (!settings || !profile || !profile->id || !profile->id[0])
        return;
    if (strcmp(profile->id, settings->game_profile) == 0)
        return;
    // Two default sets, one with the profile applied, show what the profile alone would give for
    // each shortcut.
    rez_bindings plain, with_profile;
    rez_bindings_default(&plain);
    rez_bindings_default(&with_profile);
    rez_bindings_profile(&with_profile, profile);
    for (int s = 0; s < REZ_SHORTCUTS; s++) {
        if (!profile->shortcut_pad[s])
            continue;
        // Only a shortcut still equal to the plain default takes the profile's value; one the user
        // has rebound stays. Keyboard bindings are not touched.
        if (settings->bindings.shortcuts[s].pad == plain.shortcuts[s].pad)
            settings->bindings.shortcuts[s].pad = with_profile.shortcuts[s].pad;
    }
    copy_cut(settings->game_profile, sizeof settings->game_profile, profile->id);
}

int rez_settings_zapper_from_keybinds(RezSettings *settings, const char *path)
{
    if (!settings)
        return 0;
    // A separate record takes the load, so the other settings in that file cannot reach the
    // caller's.
    RezSettings scratch;
    rez_settings_default(&scratch);
    if (!rez_settings_load(&scratch, path, nullptr, nullptr))
        return 0;
    // A value is copied only if that file named the key and the caller's own settings did not.
    // zapper_keys of the caller stays unchanged, and the result is 1 even when nothing was copied.
    if ((scratch.zapper_keys & REZ_ZAPPER_KEY_MOUSE) && !(settings->zapper_keys & REZ_ZAPPER_KEY_MOUSE))
        settings->zapper_mouse = scratch.zapper_mouse;
    if ((scratch.zapper_keys & REZ_ZAPPER_KEY_CROSSHAIR) && !(settings->zapper_keys & REZ_ZAPPER_KEY_CROSSHAIR))
        settings->zapper_crosshair = scratch.zapper_crosshair;
    return 1;
}
