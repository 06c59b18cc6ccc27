// The launcher bridge (see rez_ui_launcher.h).
#include "ui/rez_ui_launcher.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "hw/hw_fds.h"
#include "launcher/launcher_text.h"
#include "runtime/game_rez.h"
#include "runtime/rez_session.h"
#include "netplay/nes_netplay_config.h"
#include "platform/pl_digest.h"

namespace {

// Upper bound on assist rows. A disk image needs the most: seven shortcuts plus L and R for two
// players, 7 + 4 = 11; a cartridge needs 10. The row loops stop at this bound even when the count
// passed in is larger.
constexpr int kAssistMax = 16;
constexpr int kShortcutRows = 6; // menu ... rewind; the disk row comes first for a disk image

// Launcher pad index j (Up, Down, Left, Right, A, B, Start, Select) takes host button
// kPadOrder[j] (host order A, B, Select, Start, Up, Down, Left, Right).
constexpr int kPadOrder[REZ_UI_PAD_BUTTONS] = {4, 5, 6, 7, 0, 1, 3, 2};

// ---- Host services and their defaults ----

void default_defaults(rez_ui_settings *out, const rez_controller_profile *) { memset(out, 0, sizeof *out); }
const char *default_shortcut_label(int) { return ""; }
const char *default_game_button_label(int index) { return index == 0 ? "Game L" : index == 1 ? "Game R" : ""; }
int default_shader_available(void) { return 0; }
const VorelLauncherCModProvider *default_wrap(const VorelLauncherCModProvider *provider) { return provider; }
void default_note(const char *) {}
// Stands in when the host offers no window. The result 2 makes rez_ui_launcher end without play,
// so the caller's cartridge path stays as it was.
int default_run_window(const char *, LauncherHostSettings *, const LauncherGameInfo *, const char *, const char *,
                       char *, size_t)
{
    return 2;
}
void default_preserve_sdl(int) {}
char *default_base_path(void) { return nullptr; }
// Fits only text from malloc. A host that supplies base_path from another allocator must supply
// the matching free_text too.
void default_free_text(void *text) { free(text); }
// No lobby host named: the launcher offers no online play and no match is agreed.
const VorelLauncherCNetplayCallbacks *default_lobby_init(const char *, const char *) { return nullptr; }
void default_lobby_returned(VorelLauncherCNetplayReturn *, const char *) {}
// 0 means no configuration was made, so rez_ui_launcher does not go on to set_pending_config.
int default_config_from_launch(const VorelLauncherCNetplayLaunch *, nes_netplay_config *) { return 0; }
void default_set_pending_config(const nes_netplay_config *) {}

// Copies the given record and fills each null service, so the code below calls through s_host
// without null checks. A service added to the record needs a default here as well, or its first
// call would go through a null pointer.
rez_ui_launcher_host with_defaults(const rez_ui_launcher_host *given)
{
    rez_ui_launcher_host h = {};
    if (given)
        h = *given;
    if (!h.defaults)
        h.defaults = default_defaults;
    if (!h.shortcut_label)
        h.shortcut_label = default_shortcut_label;
    if (!h.game_button_label)
        h.game_button_label = default_game_button_label;
    if (!h.shader_available)
        h.shader_available = default_shader_available;
    if (!h.wrap_provider)
        h.wrap_provider = default_wrap;
    if (!h.note)
        h.note = default_note;
    if (!h.run_window)
        h.run_window = default_run_window;
    if (!h.preserve_sdl)
        h.preserve_sdl = default_preserve_sdl;
    if (!h.base_path)
        h.base_path = default_base_path;
    if (!h.free_text)
        h.free_text = default_free_text;
    if (!h.lobby_init)
        h.lobby_init = default_lobby_init;
    if (!h.lobby_returned)
        h.lobby_returned = default_lobby_returned;
    if (!h.config_from_launch)
        h.config_from_launch = default_config_from_launch;
    if (!h.set_pending_config)
        h.set_pending_config = default_set_pending_config;
    return h;
}

// Starts with all defaults, so the functions below work even when rez_ui_launcher_set_host was not
// called.
rez_ui_launcher_host s_host = with_defaults(nullptr);

// ---- The records the launcher points at (live for the whole process) ----

LauncherGameInfo gi;
// The launcher window edits this record in place: to_launcher fills it before the window runs and
// from_launcher reads it back afterwards.
LauncherHostSettings io;
LauncherHostSettings defaults;
// Indexed by assist row, in step with default_key, default_pad and the assist_keys and assist_pads
// of the settings records. A change to the row order must reach all of them.
const char *shortcut_labels[kAssistMax];
int32_t default_key[kAssistMax];
int32_t default_pad[kAssistMax];
// One label per player and game button at index player * 2 + button, so player 2's R is entry 3.
// They are kept here because shortcut_labels only points at them.
char game_labels[4][96];
char name[256];
char rom_cache[1100];
uint8_t sha[32];
// A copy of the caller's lookup, because gi.bios_verify_user keeps pointing at it after
// rez_ui_launcher returns.
rez_ui_bios_lookup bios_lookup;
char in_rom[REZ_UI_PATH];
// The chosen path is handed to the caller as a pointer to this buffer, so it must outlive the
// call. The caller may pass that same pointer in again on the next run.
char out_rom[REZ_UI_PATH];
// Set by rez_ui_net_returned and used up by the next rez_ui_launcher, so one ended match is
// reported to the lobby once.
int32_t s_net_returned;
char s_net_error[96];
char s_accepted_hex[65];
char s_start_note[1400];

const char *const kDiskPatterns[] = {"*.fds", "*.qd"};
const char *const kBiosPatterns[] = {"*.rom", "*.bin", "*.*"};

// Copies a fixed field that the launcher may have filled to its last byte (src_size bytes at
// most), cutting at a character boundary to fit dst.
void copy_field(char *dst, size_t dst_size, const char *src, size_t src_size)
{
    char scratch[1024];
    size_t n = 0;
    // The bound is tested before src[n] is read, so a field without a terminator is not read past
    // its end. The scratch copy then gives launcher_text_copy a terminated string.
    while (n < src_size && n < sizeof scratch - 1 && src[n])
        n++;
    memcpy(scratch, src, n);
    scratch[n] = 0;
    launcher_text_copy(dst, dst_size, scratch);
}

// Keeps launcher values inside the range a setting allows: a volume of 130 with limits 0 and 100
// becomes 100, and -5 becomes 0.
int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
int32_t flag(int32_t v) { return v != 0 ? 1 : 0; }

// Assist rows: shortcuts of the order, then player 1 L, R and player 2 L, R.
int assist_rows(int count) { return count + REZ_UI_PLAYERS * REZ_UI_GAME_BUTTONS; }

// 1 and the 32 bytes when text is exactly 64 hexadecimal digits.
int parse_digest(const char *text, uint8_t out[32])
{
    // The length test comes first because the loop reads digits 0 to 63 without looking for the
    // end of the text.
    if (!text || strlen(text) != 64)
        return 0;
    // Decoded into a local array first, so a bad digit halfway through leaves out untouched.
    uint8_t bytes[32];
    for (int i = 0; i < 32; i++) {
        int hi = pl_hex_digit(text[2 * i]), lo = pl_hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return 0;
        // Two digits make one byte, high digit first: "a7" gives 10 * 16 + 7 = 167.
        bytes[i] = (uint8_t)(hi * 16 + lo);
    }
    memcpy(out, bytes, 32);
    return 1;
}

// The file name of path without folders and without its last extension.
void file_stem(const char *path, char *out, size_t size)
{
    const char *base = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    size_t n = strlen(base);
    // The search starts at the file name, so a dot in a folder name does not count.
    // "dir/game.v2.nes" gives "game.v2", while ".nes" keeps its whole name because its only dot is
    // the first character.
    const char *dot = strrchr(base, '.');
    if (dot && dot != base)
        n = (size_t)(dot - base);
    std::string stem(base, n);
    launcher_text_copy(out, size, stem.c_str());
}

// Takes the first name that is not empty: the build's display name, its program name, the
// cartridge's file stem, then "NES". rez_ui_launcher uses the result for the game title, the lobby
// and the window title.
void fill_title(const char *rom)
{
    const char *title = nullptr;
    if (rez_native_display_name && rez_native_display_name[0])
        title = rez_native_display_name;
    else if (rez_native_program_name && rez_native_program_name[0])
        title = rez_native_program_name;
    if (title) {
        launcher_text_copy(name, sizeof name, title);
        return;
    }
    name[0] = 0;
    if (rom && rom[0])
        file_stem(rom, name, sizeof name);
    // Reached with an empty name when there is no path, or when the path ends in a separator and
    // so has no file name.
    if (!name[0])
        launcher_text_copy(name, sizeof name, "NES");
}

// The folder of the settings path followed by "rom.cfg" ("config.ini" stands for none).
void fill_rom_cache(const char *settings_path)
{
    const char *path = settings_path && settings_path[0] ? settings_path : "config.ini";
    // Becomes the length of the folder part including its last separator: "cfg/config.ini" gives 4
    // and so "cfg/rom.cfg", and a bare file name gives 0 and so "rom.cfg".
    size_t folder = 0;
    for (size_t i = 0; path[i]; i++)
        if (path[i] == '/' || path[i] == '\\')
            folder = i + 1;
    // sizeof "rom.cfg" is 8 with its terminator, so a folder part of up to 1092 bytes fits. A
    // longer one is not cut, since that would name a different folder; the plain file name is used
    // instead.
    if (folder + sizeof "rom.cfg" > sizeof rom_cache) {
        launcher_text_copy(rom_cache, sizeof rom_cache, "rom.cfg");
        return;
    }
    memcpy(rom_cache, path, folder);
    memcpy(rom_cache + folder, "rom.cfg", sizeof "rom.cfg");
}

// fmt must hold exactly one int conversion, as value is the only argument passed to it.
void note(const char *fmt, int value)
{
    char text[128];
    snprintf(text, sizeof text, fmt, value);
    s_host.note(text);
}

// What a file that matches no known dump is, when it is not a cartridge image at all (the
// launcher says it after "This file matches no known dump."); 0 for an iNES or disk image,
// which the launcher's own words describe.
int describe_image(void *, const uint8_t *data, size_t size, char *text, int text_size)
{
    if (!text || text_size <= 0)
        return 0;
    // Checks the size before comparing, so null or short data matches nothing and ends at the
    // general sentence below.
    auto starts = [&](const char *magic, size_t n) { return data && size >= n && memcmp(data, magic, n) == 0; };
    // The third pattern covers a disk image without the "FDS" header: its first block begins with
    // the code 1 followed by this text.
    if (starts("NES\x1a", 4) || starts("FDS\x1a", 4) || starts("\x01*NINTENDO-HVC*", 15))
        return 0;
    const char *kind = starts("\x89PNG", 4)        ? "a PNG picture"
                       : starts("\xff\xd8\xff", 3) ? "a JPEG picture"
                       : starts("GIF8", 4)         ? "a GIF picture"
                       : starts("%PDF", 4)         ? "a PDF document"
                                                   : nullptr;
    if (kind)
        snprintf(text, (size_t)text_size, "It is %s, not a cartridge image: choose the game's .nes file.", kind);
    else
        snprintf(text, (size_t)text_size,
                 "It is not a cartridge image (a .nes file begins with \"NES\" and a marker byte): choose the "
                 "game's .nes file.");
    return 1;
}

} // namespace

// Replaces the whole record. A service left null goes back to its default, not to the one set
// earlier.
void rez_ui_launcher_set_host(const rez_ui_launcher_host *host) { s_host = with_defaults(host); }

void rez_ui_launcher_set_accepted_sha256(const char *hex)
{
    // A longer text is no digest: it is dropped, never cut to 64 digits.
    if (!hex || strlen(hex) >= sizeof s_accepted_hex)
        s_accepted_hex[0] = 0;
    else
        memcpy(s_accepted_hex, hex, strlen(hex) + 1);
}

// Null clears the note. The text stays until the next launcher window has closed, and
// rez_ui_launcher then empties it.
void rez_ui_launcher_set_start_note(const char *text)
{
    launcher_text_copy(s_start_note, sizeof s_start_note, text ? text : "");
}

int rez_ui_launcher_remembered_rom(const char *settings_path, char *out, size_t out_size)
{
    // Builds the same path that rez_ui_launcher gives the window as gi.rom_cache_path, so both use
    // one file for the same settings path.
    fill_rom_cache(settings_path);
    return vorel_launcher_remembered_rom(rom_cache, out, out_size);
}

// Only records the end of a match. The next rez_ui_launcher passes the message to the lobby and
// clears both values; a null message counts as an empty one.
void rez_ui_net_returned(const char *message)
{
    s_net_returned = 1;
    launcher_text_copy(s_net_error, sizeof s_net_error, message ? message : "");
}

const LauncherGameInfo *rez_ui_launcher_game_info(void) { return &gi; }

// Fills a launcher record from the settings. order lists the shortcut shown on each assist row,
// and from_launcher must get the same order and count, or bindings would come back on the wrong
// shortcuts.
void to_launcher(const rez_ui_settings *s, LauncherHostSettings *out, const int *order, int count)
{
    // Also clears launch_record, so a match agreed in an earlier run cannot be taken for a new one
    // when this run ends in play.
    memset(out, 0, sizeof *out);
    out->window_scale = s->window_scale;
    out->fullscreen = s->fullscreen;
    out->linear_filter = s->linear_filter;
    out->audio_enabled = s->audio_enabled;
    out->volume = s->volume;
    for (int p = 0; p < REZ_UI_PLAYERS; p++) {
        out->source_kind[p] = s->source[p];
        out->deadzone[p] = s->dead_zone[p];
        copy_field(out->source_pad_guid[p], sizeof out->source_pad_guid[p], s->device[p], sizeof s->device[p]);
        for (int j = 0; j < REZ_UI_PAD_BUTTONS; j++) {
            // Reorders host buttons into launcher order: launcher index 4 (A) reads host button 0,
            // and index 6 (Start) reads host button 3. from_launcher writes through the same
            // table, which undoes it.
            out->host_key_bindings[p][j] = s->button_key[p][kPadOrder[j]];
            out->host_pad_bindings[p][j] = s->button_pad[p][kPadOrder[j]];
        }
    }
    out->skip_launcher = s->skip_launcher;
    copy_field(out->bios_path, sizeof out->bios_path, s->fds_bios, sizeof s->fds_bios);
    out->integer_scale = s->integer_scale;
    out->hdpack_enabled = s->hd_pack_enabled;
    copy_field(out->hdpack_dir, sizeof out->hdpack_dir, s->hd_pack_dir, sizeof s->hd_pack_dir);
    // The online screens keep the netplay player name, the identity panel the nickname: both
    // show [Netplay] PlayerName.
    copy_field(out->netplay_name, sizeof out->netplay_name, s->player_name, sizeof s->player_name);
    copy_field(out->online_name, sizeof out->online_name, s->player_name, sizeof s->player_name);
    out->sharp_filter = s->sharp_filter;
    int row = 0;
    // The row advances even when an entry is skipped, so an unknown shortcut leaves a zero row and
    // the later rows still line up with their labels.
    for (int k = 0; k < count && row < kAssistMax; k++, row++) {
        int shortcut = order[k];
        if (shortcut < 0 || shortcut >= REZ_UI_SHORTCUTS)
            continue;
        out->assist_keys[row] = s->shortcut_key[shortcut];
        out->assist_pads[row] = s->shortcut_pad[shortcut];
    }
    // The game buttons follow straight after the shortcuts: rows 6 to 9 for a cartridge, 7 to 10
    // for a disk image.
    for (int p = 0; p < REZ_UI_PLAYERS; p++)
        for (int i = 0; i < REZ_UI_GAME_BUTTONS && row < kAssistMax; i++, row++) {
            out->assist_keys[row] = s->game_key[p][i];
            out->assist_pads[row] = s->game_pad[p][i];
        }
    out->rewind_depth = s->rewind_depth;
    out->rewind_interval = s->rewind_interval;
    copy_field(out->shader_path, sizeof out->shader_path, s->shader, sizeof s->shader);
    // Off is written as 2, not 0; from_launcher reads 1 and 3 as on and anything else as off.
    out->vsync = s->vsync ? 1 : 2;
    out->rewind_enabled = s->rewind_enabled;
    // Off is written as -1 because from_launcher takes 0 and above as on. A plain 0 here would
    // come back as switched on.
    out->zapper_mouse_setting = s->zapper_mouse ? 1 : -1;
    out->zapper_crosshair_setting = s->zapper_crosshair ? 1 : -1;
}

// Writes the edited record back, bringing numbers into range and flags to 0 or 1. Settings the
// launcher record does not carry keep their value, so s must already hold the current settings.
void from_launcher(const LauncherHostSettings *in, rez_ui_settings *s, const int *order, int count)
{
    s->window_scale = clamp(in->window_scale, 1, 8);
    s->fullscreen = clamp(in->fullscreen, 0, 2);
    // The sharp filter wins: with both switched on, linear is stored as 0.
    s->linear_filter = (in->linear_filter && !in->sharp_filter) ? 1 : 0;
    s->audio_enabled = flag(in->audio_enabled);
    s->volume = clamp(in->volume, 0, 100);
    for (int p = 0; p < REZ_UI_PLAYERS; p++) {
        s->source[p] = clamp(in->source_kind[p], 0, 2);
        s->dead_zone[p] = clamp(in->deadzone[p], 0, 100);
        copy_field(s->device[p], sizeof s->device[p], in->source_pad_guid[p], sizeof in->source_pad_guid[p]);
        for (int j = 0; j < REZ_UI_PAD_BUTTONS; j++) {
            s->button_key[p][kPadOrder[j]] = in->host_key_bindings[p][j];
            s->button_pad[p][kPadOrder[j]] = in->host_pad_bindings[p][j];
        }
    }
    s->skip_launcher = flag(in->skip_launcher);
    copy_field(s->fds_bios, sizeof s->fds_bios, in->bios_path, sizeof in->bios_path);
    s->integer_scale = flag(in->integer_scale);
    s->hd_pack_enabled = flag(in->hdpack_enabled);
    copy_field(s->hd_pack_dir, sizeof s->hd_pack_dir, in->hdpack_dir, sizeof in->hdpack_dir);
    // The name that was changed comes back; the online screens' name when both were.
    char netplay[sizeof s->player_name], online[sizeof s->player_name];
    copy_field(netplay, sizeof netplay, in->netplay_name, sizeof in->netplay_name);
    copy_field(online, sizeof online, in->online_name, sizeof in->online_name);
    // Both fields started as the old player name, so a difference marks an edit. With old name
    // "P1", netplay "P1" and online "P2", the first test fails and "P2" is stored; if netplay were
    // "P3", that would be stored.
    if (strcmp(netplay, s->player_name) != 0)
        memcpy(s->player_name, netplay, sizeof netplay);
    else if (strcmp(online, s->player_name) != 0)
        memcpy(s->player_name, online, sizeof online);
    s->sharp_filter = flag(in->sharp_filter);
    int row = 0;
    for (int k = 0; k < count && row < kAssistMax; k++, row++) {
        int shortcut = order[k];
        if (shortcut < 0 || shortcut >= REZ_UI_SHORTCUTS)
            continue;
        s->shortcut_key[shortcut] = in->assist_keys[row];
        s->shortcut_pad[shortcut] = in->assist_pads[row];
    }
    for (int p = 0; p < REZ_UI_PLAYERS; p++)
        for (int i = 0; i < REZ_UI_GAME_BUTTONS && row < kAssistMax; i++, row++) {
            s->game_key[p][i] = in->assist_keys[row];
            s->game_pad[p][i] = in->assist_pads[row];
        }
    // The same limits as rez_state_ui_configure applies to depth and interval.
    s->rewind_depth = clamp(in->rewind_depth, 4, 240);
    s->rewind_interval = clamp(in->rewind_interval, 1, 60);
    copy_field(s->shader, sizeof s->shader, in->shader_path, sizeof in->shader_path);
    s->vsync = (in->vsync == 1 || in->vsync == 3) ? 1 : 0;
    s->rewind_enabled = flag(in->rewind_enabled);
    s->zapper_mouse = in->zapper_mouse_setting >= 0 ? 1 : 0;
    s->zapper_crosshair = in->zapper_crosshair_setting >= 0 ? 1 : 0;
}

// Called by the launcher through gi.bios_verify_fn. The return value says whether status was
// filled in, not whether the BIOS is good: that is status->ok, which can be 0 when 1 is returned.
int rez_ui_bios_verify(void *user, const char *candidate, const char *rom_path, LauncherBiosCheck *status)
{
    if (!status)
        return 0;
    memset(status, 0, sizeof *status);
    if (!user)
        return 0;
    const rez_ui_bios_lookup *lookup = (const rez_ui_bios_lookup *)user;
    if (!candidate)
        candidate = "";
    // Needs both conditions: a build that expects no BIOS still has to check one when the chosen
    // file is a disk image.
    if (lookup->expected_crc == 0 && !rez_fds_image_file(rom_path ? rom_path : "")) {
        status->ok = 1;
        status->builtin = 1; // not required
        launcher_text_copy(status->message, sizeof status->message, "No BIOS is required.");
        return 1;
    }
    rez_fds_bios_result result;
    memset(&result, 0, sizeof result);
    const char *given = lookup->bios_path ? lookup->bios_path : "";
    if (given[0]) {
        // A file picked in the launcher is tried before the path given for this run. If the check
        // returns 0 for it, the given path is used below.
        if (candidate[0] && rez_fds_bios_check(candidate, lookup->expected_crc, &result)) {
            launcher_text_copy(status->message, sizeof status->message, result.path[0] ? result.path : candidate);
            status->ok = result.status == 0 ? 1 : 0;
            return 1;
        }
        status->ok = rez_fds_bios_locate(given, lookup->expected_crc, &result) == 0 ? 1 : 0;
        // The suffix tells the player that the path comes from the command line and not from the
        // launcher's own field.
        std::string text = std::string(result.path[0] ? result.path : given) + " (--fds-bios, this run)";
        launcher_text_copy(status->message, sizeof status->message, text.c_str());
        return 1;
    }
    // No path was given for this run, so the search starts from the candidate, which may be empty.
    // result was zeroed above, so the message stays empty if no path is filled in.
    status->ok = rez_fds_bios_locate(candidate, lookup->expected_crc, &result) == 0 ? 1 : 0;
    launcher_text_copy(status->message, sizeof status->message, result.path);
    return 1;
}

// Runs the launcher once: settings go into io, the window edits io, and the edits come back into
// settings. Returns 0 for play, 1 when the window returned 1, and 2 for any other end. *rom_path
// changes only on play with a chosen file. The records are shared statics, so calls must not
// overlap.
int rez_ui_launcher(rez_ui_settings *settings, const char *settings_path, const rez_host_extras_table *extras,
                    const char **rom_path, int disk, const rez_ui_bios_lookup *lookup,
                    const VorelLauncherCModProvider *mod_provider)
{
    if (!settings)
        return 2;
    // 1. The assist order and the current settings.
    int order[REZ_UI_SHORTCUTS];
    int count = 0;
    if (disk)
        order[count++] = 0;
    // Gives the order 1 to 6 with a count of 6 for a cartridge, and 0 to 6 with a count of 7 for a
    // disk image.
    for (int k = 1; k <= kShortcutRows; k++)
        order[count++] = k;
    int rows = assist_rows(count);
    to_launcher(settings, &io, order, count);

    // 2. The defaults, with the game's controller profile.
    const rez_controller_profile *profile = extras ? extras->controller_profile : nullptr;
    rez_ui_settings base;
    s_host.defaults(&base, profile);
    // Uses the same conversion and order as io, so each default stands in the same field and row
    // as the setting it belongs to.
    to_launcher(&base, &defaults, order, count);

    // 3. Assist labels and default bindings.
    for (int k = 0; k < count; k++) {
        shortcut_labels[k] = s_host.shortcut_label(order[k]);
        default_key[k] = base.shortcut_key[order[k]];
        default_pad[k] = base.shortcut_pad[order[k]];
    }
    for (int p = 0; p < REZ_UI_PLAYERS; p++)
        for (int i = 0; i < REZ_UI_GAME_BUTTONS; i++) {
            // For a disk image, player 2's L is row 7 + 1 * 2 + 0 = 9, the row where to_launcher
            // puts its binding.
            int row = count + p * REZ_UI_GAME_BUTTONS + i;
            const char *label = profile ? (i == 0 ? profile->l_label : profile->r_label) : nullptr;
            if (!label || !label[0])
                label = s_host.game_button_label(i);
            snprintf(game_labels[p * REZ_UI_GAME_BUTTONS + i], sizeof game_labels[0], "Player %d: %s", p + 1, label);
            shortcut_labels[row] = game_labels[p * REZ_UI_GAME_BUTTONS + i];
            default_key[row] = base.game_key[p][i];
            default_pad[row] = base.game_pad[p][i];
        }

    // A cartridge path is never cut: one that does not fit is refused.
    const char *current = rom_path && *rom_path ? *rom_path : "";
    // Strictly less, because the terminator needs a byte too.
    bool path_fits = strlen(current) < sizeof in_rom;
    if (!path_fits)
        fprintf(stderr,
                "The cartridge path is too long for the launcher (at most %d bytes); choose the cartridge "
                "in the launcher\n",
                (int)sizeof in_rom - 1);

    // 4. The game description.
    memset(&gi, 0, sizeof gi);
    gi.system_name = disk ? "FAMICOM DISK SYSTEM" : "NINTENDO ENTERTAINMENT SYSTEM";
    gi.system_key = "nes";
    gi.players = 2;
    gi.widescreen_offered = 0;
    gi.renderer_offered = 0;
    gi.media_word = disk ? "Disk" : "ROM";
    fill_title(path_fits ? current : "");
    gi.title = name;
    // Must follow fill_title, since the lobby is given the finished name. A null result leaves
    // online play unavailable below.
    const VorelLauncherCNetplayCallbacks *netplay = s_host.lobby_init(name, path_fits ? current : "");
    if (s_net_returned) {
        VorelLauncherCNetplayReturn back = {};
        s_host.lobby_returned(&back, s_net_error);
        if (back.return_to_lobby)
            gi.return_to_lobby = back.return_to_lobby;
        if (back.resume_endpoint)
            gi.resume_endpoint = back.resume_endpoint;
        s_net_returned = 0;
        s_net_error[0] = 0;
    }
    gi.lobby_available = netplay ? 1 : 0;
    gi.netplay_callbacks = netplay;
    gi.bios_needed = lookup ? 1 : 0;
    gi.integer_scale_offered = 1;
    gi.hdpack_offered = 0;
    gi.settings_path = settings_path;
    gi.start_note = s_start_note;
    fill_rom_cache(settings_path);
    gi.rom_cache_path = rom_cache;
    gi.mod_provider = s_host.wrap_provider(mod_provider);
    gi.rom_describe_fn = describe_image;
    gi.sharp_filter_offered = 1;
    gi.rewind_offered = 1;
    gi.vsync_offered = 1;
    gi.defaults = &defaults;
    gi.host_owns_bindings = 1;
    gi.assist_action_names = shortcut_labels;
    gi.assist_count = rows;
    gi.shader_offered = s_host.shader_available() ? 1 : 0;
    gi.assist_default_keys = default_key;
    gi.assist_default_pads = default_pad;
    gi.zapper_offered = 0; // the Zapper switches live in the pause menu
    if (disk) {
        gi.rom_patterns = kDiskPatterns;
        gi.rom_pattern_count = 2;
        gi.rom_file_label = "Famicom Disk System image (.fds, .qd)";
    }
    if (lookup) {
        // The candidate is emptied because rez_ui_bios_verify gets the current one as an argument
        // at each call and does not read this field.
        bios_lookup = *lookup;
        bios_lookup.candidate = "";
        gi.bios_short_name = "FDS BIOS";
        gi.bios_patterns = kBiosPatterns;
        gi.bios_pattern_count = 3;
        gi.bios_label = "Famicom Disk System BIOS";
        gi.bios_verify_fn = rez_ui_bios_verify;
        gi.bios_verify_user = &bios_lookup;
        // The host keeps the paths only when the disk-system BIOS is really offered (a disk image,
        // or a build that expects a BIOS): a cartridge run keeps its image in rom.cfg, so that
        // the next start without a file opens on it.
        gi.paths_kept_by_host = disk || lookup->expected_crc != 0 ? 1 : 0;
    }

    // 5. The accepted digest (build constant).
    if (parse_digest(s_accepted_hex, sha)) {
        gi.rom_sha256 = sha;
        gi.rom_sha256_count = 1;
    }

    // 6. Window title, SDL kept alive, the cartridge buffers.
    char title[300];
    snprintf(title, sizeof title, "%s - Launcher", name);
    s_host.preserve_sdl(1);
    // A caller's path that points into out_rom already is copied before out_rom is emptied.
    if (path_fits)
        memmove(in_rom, current, strlen(current) + 1);
    else
        in_rom[0] = 0;
    // True when the caller passes back the pointer from an earlier run. Such a path always fits,
    // as both buffers have the same size, so in_rom holds a full copy of it.
    bool caller_in_out = rom_path && *rom_path == out_rom;
    out_rom[0] = 0;
    if (caller_in_out)
        memcpy(out_rom, in_rom, sizeof out_rom); // stays valid while the launcher runs
    s_host.note("entering launcher");

    // 7. The launcher window.
    char *base_path = s_host.base_path();
    // The window writes to a local buffer, so the path the caller holds in out_rom is not
    // disturbed if the run ends without play.
    char out[REZ_UI_PATH];
    out[0] = 0;
    int code = s_host.run_window(title, &io, &gi, base_path ? base_path : ".", in_rom, out, sizeof out);
    if (base_path)
        s_host.free_text(base_path);
    note("launcher returned action=%d", code);
    s_start_note[0] = 0; // said once

    // 8. The edits come back whatever the outcome.
    from_launcher(&io, settings, order, count);

    // 9. Any end but play.
    if (code != 0) {
        // *rom_path still points at out_rom here, so the caller's own path is put back.
        if (caller_in_out)
            memcpy(out_rom, in_rom, sizeof out_rom);
        return code == 1 ? 1 : 2;
    }

    // 10. Play: an agreed match becomes the pending netplay configuration.
    if (io.launch_record.valid) {
        nes_netplay_config config;
        memset(&config, 0, sizeof config);
        // The pending configuration is replaced only when the launch record converts successfully.
        if (s_host.config_from_launch(&io.launch_record, &config))
            s_host.set_pending_config(&config);
    }
    // Play with an empty result means no new file was named, so *rom_path keeps its old value.
    if (out[0]) {
        memcpy(out_rom, out, sizeof out_rom);
        // Ends the text even if the window filled the buffer to its last byte.
        out_rom[sizeof out_rom - 1] = 0;
        if (rom_path)
            *rom_path = out_rom;
    } else if (caller_in_out) {
        memcpy(out_rom, in_rom, sizeof out_rom);
    }
    return 0;
}
