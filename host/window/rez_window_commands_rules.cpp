// Request rules of the window's control-port commands and the quick-save slot path (see
// rez_window_commands.h). Nothing here needs a window.
#include "host/window/rez_window_commands.h"

#include "host/window/rez_input.h"

#include <stdio.h>
#include <string.h>

namespace {

// Appends text to out at *used; false when it does not fit.
bool append(char *out, size_t size, size_t *used, const char *text, size_t n)
{
    // The text needs n bytes plus one for the terminator. When that does not fit, nothing is
    // written, so out keeps what earlier calls built.
    if (*used + n + 1 > size)
        return false;
    memcpy(out + *used, text, n);
    *used += n;
    // Terminating after every piece keeps out a valid string between calls; *used does not count
    // the zero, so the next piece overwrites it.
    out[*used] = 0;
    return true;
}

bool append(char *out, size_t size, size_t *used, const char *text)
{
    return append(out, size, used, text, strlen(text));
}

// The position just after the last '/' or '\' of path (0 when it has none).
size_t after_last_separator(const char *path)
{
    // The cut moves to each later separator, so the last one wins: "C:\games\a.nes" gives 9, the
    // index of "a.nes".
    size_t cut = 0;
    for (size_t i = 0; path[i]; i++)
        if (path[i] == '/' || path[i] == '\\')
            cut = i + 1;
    return cut;
}

} // namespace

int rez_quick_slot_path(const char *base_path, const char *settings_path, const char *image, int disk_program,
                        char *out, size_t out_size)
{
    if (!out || !out_size)
        return 0;
    out[0] = 0;
    // The smaller limit applies, so a path too long for REZ_QUICK_SLOT_PATH_MAX fails even when
    // the caller's buffer could hold it.
    size_t size = out_size < REZ_QUICK_SLOT_PATH_MAX ? out_size : REZ_QUICK_SLOT_PATH_MAX;
    size_t used = 0;
    bool ok = true;
    // The saves folder.
    if (base_path) {
        // No separator is added here, so base_path must bring its own: "/data/" gives
        // "/data/saves", but "/data" would give "/datasaves".
        ok = append(out, size, &used, base_path) && append(out, size, &used, "saves");
    } else {
        const char *settings = settings_path ? settings_path : "";
        // folder counts the separator, and folder - 1 leaves it out. "/cfg/rez.ini" gives 5, so
        // "/cfg" is copied and "/saves" follows; "/rez.ini" gives 1, copies nothing and ends as
        // "/saves".
        size_t folder = after_last_separator(settings);
        if (folder > 0)
            ok = append(out, size, &used, settings, folder - 1) && append(out, size, &used, "/saves");
        else
            ok = append(out, size, &used, "saves");
    }
    // The image's name without its extension.
    const char *name = image ? image + after_last_separator(image) : "";
    size_t n = strlen(name);
    // Only the last extension goes, so "a.b.nes" becomes "a.b". A dot in first place is part of
    // the name, which keeps ".nes" from turning into an empty one.
    const char *dot = strrchr(name, '.');
    if (dot && dot != name)
        n = (size_t)(dot - name);
    // Once one piece fails, the && chain skips the rest. With settings "/cfg/rez.ini", image
    // "/roms/a.nes" and disk_program 0 the result is "/cfg/saves/a.cycstate"; an empty image name
    // becomes "game".
    ok = ok && append(out, size, &used, "/");
    ok = ok && (n ? append(out, size, &used, name, n) : append(out, size, &used, "game"));
    ok = ok && append(out, size, &used, disk_program ? ".state" : ".cycstate");
    if (!ok) {
        // Drops the part already built, so a caller never sees a shortened path that names another
        // file.
        out[0] = 0;
        return 0;
    }
    return 1;
}

int32_t rez_window_hold_frames(int32_t frames)
{
    if (frames < REZ_WINDOW_HOLD_MIN)
        return REZ_WINDOW_HOLD_MIN;
    if (frames > REZ_WINDOW_HOLD_MAX)
        return REZ_WINDOW_HOLD_MAX;
    return frames;
}

int rez_window_read_range_ok(int32_t addr, int32_t len)
{
    if (len < 1 || len > REZ_WINDOW_READ_MAX || addr < 0)
        return 0;
    // The sum is taken in 64 bits so a large addr cannot overflow. The end may touch 65536: addr
    // 65535 with len 1 passes, with len 2 it fails.
    return (int64_t)addr + (int64_t)len <= 65536 ? 1 : 0;
}

int rez_window_write_range_ok(int32_t addr, int32_t val)
{
    // Writes are narrower than reads: 0x2000 to 0x5FFF and everything from 0xE000 up are refused.
    bool in_ram = addr >= 0 && addr <= 0x1FFF;
    bool in_cart = addr >= 0x6000 && addr <= 0xDFFF;
    return (in_ram || in_cart) && val >= 0 && val <= 255 ? 1 : 0;
}

int rez_window_action_lookup(const char *name, int32_t player, int32_t *kind, int32_t *index)
{
    if (!name || !name[0])
        return 0;
    // Shortcuts are tried first and ignore player, so a shortcut name is found even with player 0
    // and wins over a button of the same name.
    for (int i = 0; i < REZ_SHORTCUTS; i++) {
        if (strcmp(name, rez_shortcut_key(i)) == 0) {
            if (kind)
                *kind = REZ_ACTION_SHORTCUT;
            if (index)
                *index = i;
            return 1;
        }
    }
    if (player != 1 && player != 2)
        return 0;
    for (int i = 0; i < REZ_NES_BUTTONS; i++) {
        if (strcmp(name, rez_button_key(i)) == 0) {
            if (kind)
                *kind = REZ_ACTION_NES_BUTTON;
            // Both players share one flat range: player 1 takes 0 to REZ_NES_BUTTONS - 1, and
            // player 2's buttons follow in the same order.
            if (index)
                *index = (player - 1) * REZ_NES_BUTTONS + i;
            return 1;
        }
    }
    for (int i = 0; i < REZ_GAME_BUTTONS; i++) {
        if (strcmp(name, rez_game_button_key(i)) == 0) {
            if (kind)
                *kind = REZ_ACTION_GAME_BUTTON;
            if (index)
                *index = (player - 1) * REZ_GAME_BUTTONS + i;
            return 1;
        }
    }
    return 0;
}

int rez_window_video_mode_parse(const char *text)
{
    if (!text)
        return -1;
    char word[16];
    size_t n = 0;
    // Folds case and separators before the comparison, so "16X9", "16-9" and "16_9" all become
    // "16:9". One byte of word stays free for the terminator.
    for (; text[n] && n < sizeof word - 1; n++) {
        char c = text[n];
        if (c == 'X' || c == 'x' || c == '-' || c == '_')
            c = ':';
        else if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        word[n] = c;
    }
    if (text[n])
        return -1; // longer than any mode word
    word[n] = 0;
    static const struct {
        const char *word;
        int mode;
    } kModes[] = {
        {"stock", 0}, {"4:3", 0},  {"off", 0}, {"0", 0},        {"16:9", 1},
        {"21:9", 2},  {"32:9", 3}, {"fit", 4}, {"adaptive", 4}, {"auto", 4},
    };
    for (const auto &m : kModes)
        if (strcmp(word, m.word) == 0)
            return m.mode;
    return -1;
}

const char *rez_window_video_mode_name(int mode)
{
    // Indexed by the mode numbers of kModes, and each name here parses back to its own mode; the
    // two tables must change together.
    static const char *const kNames[] = {"stock", "16:9", "21:9", "32:9", "fit"};
    return mode >= 0 && mode <= 4 ? kNames[mode] : "?";
}

int rez_window_menu_nav(const char *word)
{
    // The position is the code returned, the same numbering as rez_window_nav_key and
    // rez_window_nav_button, so the order must not change. Matching is case-sensitive.
    static const char *const kNav[] = {"toggle", "back", "up", "down", "left", "right", "accept"};
    if (!word)
        return -1;
    for (int i = 0; i < 7; i++)
        if (strcmp(word, kNav[i]) == 0)
            return i;
    return -1;
}

void rez_window_note_path(const char *dir, const char *path, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    out[0] = 0;
    if (!path || !path[0])
        return;
    char whole[4200];
    // A drive prefix such as "C:" counts as absolute, as does a leading slash of either kind; such
    // paths are used without dir.
    bool relative = path[0] != '/' && path[0] != '\\' && !(path[0] && path[1] == ':');
    if (relative && dir && dir[0]) {
        size_t n = strlen(dir);
        bool slash = dir[n - 1] == '/' || dir[n - 1] == '\\';
        // A leading "./" is dropped: dir "/srv/rez" and path "./shots/a.png" give
        // "/srv/rez/shots/a.png".
        snprintf(whole, sizeof whole, "%s%s%s", dir, slash ? "" : "/",
                 path[0] == '.' && path[1] == '/' ? path + 2 : path);
    } else {
        snprintf(whole, sizeof whole, "%s", path);
    }
    size_t length = strlen(whole);
    if (length < size) {
        memcpy(out, whole, length + 1);
        return;
    }
    // Three dots and the terminator already take four bytes.
    if (size < 4) {
        out[0] = 0;
        return;
    }
    // "..." and the end that fits, from a folder boundary when one is near.
    const char *tail = whole + length - (size - 4);
    // The tail is size - 4 characters long, which with the dots and terminator fills out exactly.
    // With size 24 it has 20 characters, and it is cut at its first separator only when that lies
    // within the first 10, so at least half the room still shows the path.
    const char *cut = strpbrk(tail, "/\\");
    if (cut && (size_t)(cut - tail) < (size - 4) / 2)
        tail = cut;
    snprintf(out, size, "...%s", tail);
}
