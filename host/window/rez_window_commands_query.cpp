// The window's control-port commands that read or poke the machine: the light gun, the state
// summary, the cost report, the sound bridge, memory reads and writes, cheats, the presented
// width and the mod counters. See rez_window_commands.h.
#include "host/window/rez_window_commands_internal.h"

#include "core/hw_machine.h"
#include "core/hw_profile.h"
#include "diagnostics/json_command.h"
#include "host/rez_accessors.h"
#include "host/window/rez_tcp.h"
#include "runtime/game_rez.h"
#include "runtime/rez_cheat.h"
#include "runtime/rez_hooks.h"
#include "runtime/rez_mod.h"
#include "runtime/rez_picture.h"
#include "runtime/rez_run.h"
#include "runtime/rez_width.h"
#include "ui/rez_state_ui.h"
#include "ui/rez_ui_menu.h"

#include <SDL.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// An optional whole-number field: true with *out kept when the key is absent, true with *out
// set when its value is one whole number (bare, or quoted with nothing else in the quotes),
// false when the value is anything else (text, a cut line, trailing characters).
bool number_field(const char *line, const char *key, int32_t *out)
{
    const char *v = vorel_json_value(line, key);
    if (!v)
        return true;
    // The value may be bare (4096) or quoted ("0x10"). For a quoted one the digits start one
    // character further in, and the closing quote takes the place of the delimiter checked below.
    const bool quoted = *v == '"';
    const char *digits = quoted ? v + 1 : v;
    // This conversion is run only to learn where the number ends, so its result is dropped. Base 0
    // takes 0x as hexadecimal and a leading 0 as octal.
    char *end = nullptr;
    (void)strtoll(digits, &end, 0);
    // No digit was consumed, as with text or an empty pair of quotes.
    if (end == digits)
        return false;
    // A quoted number must end right at its closing quote, a bare one at a comma, brace, space or
    // tab. So 12abc is refused at the a, and a line cut straight after 12 is refused at its
    // terminator.
    if (quoted ? *end != '"' : !(*end == ',' || *end == '}' || *end == ' ' || *end == '\t'))
        return false;
    return vorel_json_long(line, key, out) == 1;
}

constexpr size_t kStateReply = 4096;     // bytes of the state reply
// Leaves 64 of the 4095 usable characters for what follows the controller list, at least its
// closing bracket.
constexpr size_t kStatePadsLimit = 4031; // controllers are listed while the text stays within this
constexpr size_t kStateBrowserMax = 319; // characters of the state browser's members
constexpr size_t kReportBytes = 16384;   // the cost report
// Twice kReportBytes, so a report still fits when quoting doubles its characters.
constexpr size_t kQuotedReportBytes = 32768;

// Appends a formatted piece to buffer at *used (cut at the buffer's end).
void appendf(char *buffer, size_t size, size_t *used, const char *format, ...) __attribute__((format(printf, 4, 5)));
void appendf(char *buffer, size_t size, size_t *used, const char *format, ...)
{
    // Keeps size - *used from wrapping round to a huge length.
    if (*used >= size)
        return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer + *used, size - *used, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what it wrote. With size 4096, used 4090 and a
    // 20-character piece the sum is 4110, so used becomes 4095, the terminator's place, and later
    // pieces add nothing. A negative result leaves used alone.
    if (n > 0)
        *used = *used + (size_t)n < size ? *used + (size_t)n : size - 1;
}

// Where the native picture's left edge lies in the current picture of this width.
int native_origin(int width)
{
    // A picture no wider than 256 has no side margin, so its left edge is the native one.
    if (width <= 256)
        return 0;
    // A rendered picture takes its origin from the renderer; otherwise the 256 native columns are
    // taken as centred: a width of 426 gives 213 - 128 = 85.
    return g_win.picture_rendered ? rez_render_native_origin(width) : width / 2 - 128;
}

// The common answer of write_ram and cheat: the number of holds and their description, read after
// the command has acted. The buffers grow from 1024 to 2100 to 2200 bytes so that a description
// doubled by quoting still fits with the member names around it.
void cheat_reply(int32_t id)
{
    char active[1024];
    rez_cheat_describe(active, sizeof active);
    char quoted[2100];
    vorel_json_quote(active, quoted, sizeof quoted);
    char fields[2200];
    snprintf(fields, sizeof fields, "\"holds\":%u,\"active\":%s", (unsigned)rez_cheat_hold_count(), quoted);
    rez_tcp_ok(id, fields);
}

const char kCheatsOnline[] = "cheats are unavailable during online play";

} // namespace

// Optionally moves the aim, pulls the trigger or hands the gun back to the mouse, then reports the
// gun's state. Without any of its fields the command only reports.
void window_cmd_zapper(int32_t id, const char *line)
{
    zapper_status z{};
    rez_zapper_state(&z);
    if (!z.port) {
        rez_tcp_err(id, "no Zapper attached");
        return;
    }
    // Starting from the current aim and trigger lets a request name just one of them: with only
    // "trigger" given, x and y are written back as they were.
    int32_t x = z.x, y = z.y, trigger = z.trigger, wx = 0, wy = 0;
    bool have_x = vorel_json_long(line, "x", &x) != 0;
    bool have_y = vorel_json_long(line, "y", &y) != 0;
    unsigned char flag = 0;
    bool have_trigger = false;
    // The trigger may be true/false or a number; any nonzero number counts as pulled.
    if (vorel_json_bool(line, "trigger", &flag)) {
        trigger = flag;
        have_trigger = true;
    } else if (vorel_json_long(line, "trigger", &trigger)) {
        trigger = trigger ? 1 : 0;
        have_trigger = true;
    }
    // Window coordinates count only as a pair, and then win over x and y. A request with just one
    // of them falls through to the x/y/trigger branch.
    bool have_window = vorel_json_long(line, "window_x", &wx) && vorel_json_long(line, "window_y", &wy);
    if (have_window) {
        int nx = -1, ny = -1;
        window_zapper_point(wx, wy, &nx, &ny, nullptr, nullptr);
        // The override marks the gun as driven by the port instead of the mouse; the reply's
        // "mouse" member is its inverse.
        g_win.zapper_override = 1;
        rez_set_zapper(nx, ny, trigger);
    } else if (have_x || have_y || have_trigger) {
        g_win.zapper_override = 1;
        rez_set_zapper(x, y, trigger);
    }
    unsigned char mouse = 0;
    // Handled after the aim, so "mouse":true in a request that also sets x or y clears the
    // override which that aim has just set.
    if (vorel_json_bool(line, "mouse", &mouse))
        g_win.zapper_override = mouse ? 0 : 1;
    // Read again so that the reply shows the gun after the changes above, not the values found on
    // entry.
    rez_zapper_state(&z);
    int w = 256, h = 240;
    window_picture(&w, &h);
    char fields[400];
    snprintf(fields, sizeof fields,
             "\"port\":%u,\"aim\":[%d,%d],\"trigger\":%s,\"light\":%s,\"mouse\":%s,\"mouse_enabled\":%s,"
             "\"crosshair\":%s,\"picture_width\":%d,\"native_origin\":%d",
             (unsigned)z.port, (int)z.x, (int)z.y, window_cmd_bool(z.trigger), window_cmd_bool(z.light),
             window_cmd_bool(!g_win.zapper_override), window_cmd_bool(g_win.set.zapper_mouse),
             window_cmd_bool(g_win.set.zapper_crosshair), w, native_origin(w));
    rez_tcp_ok(id, fields);
}

// Builds a bare list of JSON members, without outer braces, in one heap buffer that appendf fills
// from front to back. The controllers and the state browser come last because they are the parts
// that may be shortened or left out to fit.
void window_cmd_state(int32_t id, const char *)
{
    char *text = (char *)malloc(kStateReply);
    if (!text) {
        rez_tcp_err(id, "out of memory");
        return;
    }
    size_t used = 0;
    text[0] = 0;
    bool disk = g_win.fds != 0;

    const char *title = "", *body = "";
    bool visible = rez_window_note_active(SDL_GetTicks64(), &title, &body) != 0;
    // Sized for texts that double when quoted: a title of 63 characters needs at most 63 x 2 + 2
    // quotes + terminator = 129 bytes.
    char q_title[160], q_body[300], q_hle[300], q_save[300], q_hint[160];
    vorel_json_quote(visible ? title : "", q_title, sizeof q_title);
    vorel_json_quote(visible ? body : "", q_body, sizeof q_body);
    vorel_json_quote(disk ? rez_host_hle_text() : "", q_hle, sizeof q_hle);
    vorel_json_quote(disk ? rez_host_disk_save_status() : "", q_save, sizeof q_save);
    char hint[64];
    rez_binding_hint(&g_win.set.bindings.shortcuts[REZ_SHORTCUT_DISK], hint, sizeof hint);
    vorel_json_quote(hint, q_hint, sizeof q_hint);

    int w = 0, h = 0;
    window_picture(&w, &h);
    // The reply gives both the vsync setting and what the renderer really runs with, as the two
    // can differ. Without a renderer the active flag stays false.
    bool vsync_active = false;
    SDL_RendererInfo info{};
    if (g_win.renderer && SDL_GetRendererInfo(g_win.renderer, &info) == 0)
        vsync_active = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;

    // Without a disk system the side is -1, the side count 0, and the motor and writing flags
    // false; the short-circuit tests keep the disk functions from being called then.
    appendf(text, kStateReply, &used,
            "\"frame\":%ld,\"menu_open\":%s,\"fds\":%s,\"side\":%d,\"sides\":%u,\"motor\":%s,\"writing\":%s,"
            "\"toast\":{\"visible\":%s,\"title\":%s,\"body\":%s},\"hle\":%s,\"disk_save\":%s,\"disk_binding\":%s,"
            "\"picture\":[%d,%d],\"dev_ui\":%s,\"vorel_ui\":%s,\"native\":%s,\"vsync_requested\":%s,"
            "\"vsync_active\":%s,\"audio_synthesis\":\"%s\",\"native_cycles\":%llu,\"interpreted_rom_cycles\":%llu,"
            "\"interpreted_ram_cycles\":%llu,\"interpreted_prg_ram_cycles\":%llu,\"interpreted_other_cycles\":%llu",
            (long)g_win.frames_done, window_cmd_bool(g_win.have_menu && rez_ui_menu_open()), window_cmd_bool(disk),
            disk ? rez_fds_side() : -1, disk ? (unsigned)rez_fds_side_count() : 0u,
            window_cmd_bool(disk && rez_fds_motor_on()), window_cmd_bool(disk && rez_fds_writing()),
            window_cmd_bool(visible), q_title, q_body, q_hle, q_save, q_hint, w, h, window_cmd_bool(false),
            window_cmd_bool(true), window_cmd_bool(rez_run_native != 0), window_cmd_bool(g_win.set.vsync != 0),
            window_cmd_bool(vsync_active), rez_audio_synthesis() == 1 ? "band-limited" : "legacy",
            (unsigned long long)rez_run_native_cycles, (unsigned long long)rez_run_interp_rom_cycles,
            (unsigned long long)rez_run_interp_ram_cycles, (unsigned long long)rez_run_interp_prg_ram_cycles,
            (unsigned long long)rez_run_interp_other_cycles);
    // Where the runtime menu stands: its section, whether a page is entered, the page's row.
    // The value and label are the selected entry's (value -1 for a folder or an item without one).
    const VorelRuntimeUi *menu = g_win.have_menu ? rez_ui_runtime() : nullptr;
    int row_value = -1;
    // These defaults are already quoted empty strings: the format below inserts them as they are,
    // and a plain empty string would leave a member without a value.
    char q_label[200] = "\"\"";
    char q_text[200] = "\"\"";
    if (menu) {
        char name[VOREL_RUNTIME_UI_FOLDER_SIZE];
        const VorelRuntimeUiItem *item = vorel_runtime_ui_page_entry(menu, menu->row, name, sizeof name);
        // Set back to -1 here because a failed lookup gives no promise about what it left in
        // row_value.
        if (!item || !vorel_runtime_ui_current_value(menu, item, &row_value))
            row_value = -1;
        // An entry without an item is a folder, whose text page_entry put in name.
        const char *label = item ? (item->label ? item->label : "") : name;
        char shown[96];
        // Cuts the label at 95 bytes, which even doubled by quoting needs 193 of q_label's 200.
        size_t n = strnlen(label, sizeof shown - 1);
        memcpy(shown, label, n);
        shown[n] = 0;
        vorel_json_quote(shown, q_label, sizeof q_label);
        // The value text the row shows (the model's).
        VorelRuntimeUiRow row{};
        // The value text exists only once a page is entered; in the section list "text" stays
        // empty.
        if (menu->in_page && vorel_runtime_ui_view_row(menu, menu->row, &row))
            vorel_json_quote(row.value, q_text, sizeof q_text);
    }
    appendf(text, kStateReply, &used,
            ",\"menu\":{\"section\":%lld,\"in_page\":%s,\"row\":%lld,\"value\":%d,\"label\":%s,\"text\":%s}",
            menu ? (long long)menu->section : -1LL, window_cmd_bool(menu && menu->in_page),
            menu ? (long long)menu->row : -1LL, row_value, q_label, q_text);
    // Each player's source and NES buttons as the game reads them (key and controller texts).
    appendf(text, kStateReply, &used, ",\"bindings\":[");
    const rez_bindings &b = g_win.set.bindings;
    for (int p = 0; p < 2; p++) {
        char q_device[2 * REZ_DEVICE_TEXT + 8];
        vorel_json_quote(b.device[p], q_device, sizeof q_device);
        appendf(text, kStateReply, &used, "%s{\"player\":%d,\"source\":%d,\"device\":%s,\"buttons\":{", p ? "," : "",
                p + 1, (int)b.source[p], q_device);
        // The buttons become members keyed by rez_button_key, so a reader finds them by name and
        // not by position.
        for (int i = 0; i < REZ_NES_BUTTONS; i++) {
            char key[64], pad[64], q_key[140], q_pad[140];
            rez_key_text(b.buttons[p][i].key, key, sizeof key);
            rez_pad_text(b.buttons[p][i].pad, pad, sizeof pad);
            vorel_json_quote(key, q_key, sizeof q_key);
            vorel_json_quote(pad, q_pad, sizeof q_pad);
            appendf(text, kStateReply, &used, "%s\"%s\":{\"key\":%s,\"pad\":%s}", i ? "," : "", rez_button_key(i),
                    q_key, q_pad);
        }
        appendf(text, kStateReply, &used, "}}");
    }
    appendf(text, kStateReply, &used, "]");
    appendf(text, kStateReply, &used, ",\"pads\":[");
    for (int i = 0; i < g_win.pad_count; i++) {
        uint32_t buttons = 0;
        // Bit n stands for SDL's controller button n: with A (0) and B (1) held the value is 3.
        // This b is the button number and hides the bindings reference above.
        for (int b = 0; b < REZ_WINDOW_PAD_BUTTONS; b++)
            if (SDL_GameControllerGetButton(g_win.pads[i], (SDL_GameControllerButton)b))
                buttons |= 1u << b;
        char item[128];
        snprintf(item, sizeof item, "%s{\"guid\":\"%s\",\"buttons\":%u}", i ? "," : "", g_win.pad_guid[i],
                 (unsigned)buttons);
        // Stops before an entry that would pass the limit, so the list ends after a whole
        // controller. With 4000 characters used, a 60-character entry makes 4060, above 4031, and
        // is left out along with those after it.
        if (used + strlen(item) > kStatePadsLimit)
            break;
        appendf(text, kStateReply, &used, "%s", item);
    }
    appendf(text, kStateReply, &used, "]");
    // The state browser's members, when the whole text fits the reply.
    char browser[kStateBrowserMax + 1];
    int n = rez_state_ui_status(browser, sizeof browser);
    // The members go in whole or not at all, counting the comma and the terminator. With 3800
    // characters used, 294 more fit (4095 < 4096) but 295 do not. A status too long for its own
    // buffer is dropped too.
    if (n > 0 && (size_t)n < sizeof browser && used + 1 + (size_t)n < kStateReply)
        appendf(text, kStateReply, &used, ",%s", browser);
    rez_tcp_ok(id, text);
    free(text);
}

// Sends the cost report as one quoted string. Both buffers are on the heap because of their size,
// and each return path frees both.
void window_cmd_headroom(int32_t id, const char *)
{
    char *report = (char *)malloc(kReportBytes);
    char *fields = (char *)malloc(kQuotedReportBytes + 16);
    if (!report || !fields) {
        // One of the two may have been allocated; free ignores the null one.
        free(report);
        free(fields);
        rez_tcp_err(id, "measurement report allocation failed");
        return;
    }
    hr_report(report, kReportBytes);
    // Copies the 9 characters of the member name without a terminator; the quoted text starts
    // right behind them and ends the string. The 16 spare bytes of the allocation cover this
    // prefix.
    memcpy(fields, "\"report\":", 9);
    vorel_json_quote(report, fields + 9, kQuotedReportBytes);
    rez_tcp_ok(id, fields);
    free(report);
    free(fields);
}

// Reports the sound bridge's fill and counters. With no device or no bridge the counters, fill and
// correction stay zero.
void window_cmd_audio(int32_t id, const char *)
{
    rez_audio_state *a = rez_audio_cb_state();
    uint64_t t[REZ_AUDIO_PAST_COUNTERS] = {};
    double fill = 0.0, correction = 0.0;
    bool fed = false;
    uint64_t stalls = 0;
    bool device = a->dev && a->bridge;
    if (device) {
        audio_bridge_stats stats{};
        // The lock is held across all reads of the bridge and its counters so that they belong to
        // one moment. Formatting and sending wait until it is released.
        rez_audio_lock(a);
        fill = vorel_audio_fill_ms(a->bridge);
        vorel_audio_stats(a->bridge, &stats);
        fed = a->fed != 0;
        stalls = a->stall_silences;
        // The order must match that of a->past, since the loop adds the two index by index, and
        // that of the t[] uses in the reply: 0 pushed, 1 pulled, 2 underruns, 3 overflow, 4
        // concealed frames, 5 concealment events.
        uint64_t now[REZ_AUDIO_PAST_COUNTERS] = {stats.frames_pushed,   stats.frames_pulled,    stats.underrun_frames,
                                                 stats.overflow_frames, stats.concealed_frames, stats.conceal_events};
        for (int i = 0; i < REZ_AUDIO_PAST_COUNTERS; i++)
            t[i] = a->past[i] + now[i];
        // The correction is the current rate adjustment, not a running count, so nothing from the
        // past is added.
        correction = stats.rate_adjust;
        rez_audio_unlock(a);
    }
    char fields[512];
    // "device" needs only an open device, so it can be true while the counters are zero for lack
    // of a bridge. The concealment events (t[5]) are printed before the frames (t[4]).
    snprintf(fields, sizeof fields,
             "\"device\":%s,\"rate\":%d,\"device_rate\":%d,\"queued_ms\":%.2f,\"fed\":%s,\"pushed\":%llu,"
             "\"pulled\":%llu,\"underruns\":%llu,\"overflow_drops\":%llu,\"concealed_events\":%llu,"
             "\"concealed_frames\":%llu,\"stall_silences\":%llu,\"correction\":%.6f",
             window_cmd_bool(device || a->dev != 0), (int)a->rate, (int)a->device_rate, fill, window_cmd_bool(fed),
             (unsigned long long)t[0], (unsigned long long)t[1], (unsigned long long)t[2], (unsigned long long)t[3],
             (unsigned long long)t[5], (unsigned long long)t[4], (unsigned long long)stalls, correction);
    rez_tcp_ok(id, fields);
}

void window_cmd_read_ram(int32_t id, const char *line)
{
    // Defaults for absent fields: an empty request reads the single byte at $0000.
    int32_t addr = 0, len = 1;
    // number_field refuses a malformed value instead of keeping the default, so a mistyped address
    // gets an error and not the bytes at $0000.
    if (!number_field(line, "addr", &addr) || !number_field(line, "len", &len) ||
        !rez_window_read_range_ok(addr, len)) {
        rez_tcp_err(id, "read_ram: addr, len (<= 4096)");
        return;
    }
    static const char kHex[] = "0123456789ABCDEF";
    // Two digits per byte: a full read takes 7 characters of prefix, 8192 digits, the closing
    // quote and the terminator, 8201 of the 8208 bytes.
    char fields[2 * REZ_WINDOW_READ_MAX + 16];
    size_t n = (size_t)snprintf(fields, sizeof fields, "\"hex\":\"");
    for (int32_t i = 0; i < len; i++) {
        // Declared inside the loop so that an unreadable address shows 00 and not the byte before
        // it.
        uint8_t byte = 0; // unreadable without side effects ($2000-$5FFF, unmapped): 00
        // The range check keeps addr + i at 65535 or below, so the cast does not wrap.
        rez_debug_peek((uint16_t)(addr + i), &byte);
        // High half first: $A9 becomes "A9".
        fields[n++] = kHex[byte >> 4];
        fields[n++] = kHex[byte & 15];
    }
    fields[n++] = '"';
    fields[n] = 0;
    rez_tcp_ok(id, fields);
}

void window_cmd_write_ram(int32_t id, const char *line)
{
    if (window_cmd_online()) {
        rez_tcp_err(id, kCheatsOnline);
        return;
    }
    // Both defaults lie outside the allowed ranges, so a request that lacks either field fails the
    // check below.
    int32_t addr = -1, val = -1;
    vorel_json_long(line, "addr", &addr);
    vorel_json_long(line, "val", &val);
    if (!rez_window_write_range_ok(addr, val)) {
        rez_tcp_err(id, "write_ram: addr ($0000-$1FFF, $6000-$DFFF), val 0..255");
        return;
    }
    // The write runs as a one-address poke through the cheat code, the same route as a typed
    // cheat. Both casts lose nothing after the range check.
    rez_cheat_command poke{};
    poke.kind = REZ_CHEAT_POKE;
    poke.first = poke.last = (uint16_t)addr;
    poke.value = (uint8_t)val;
    rez_cheat_apply_now(&poke);
    cheat_reply(id);
}

// Applies one cheat given as "text", or only lists the holds when that field is absent.
void window_cmd_cheat(int32_t id, const char *line)
{
    if (window_cmd_online()) {
        rez_tcp_err(id, kCheatsOnline);
        return;
    }
    char text[128];
    if (vorel_json_str(line, "text", text, sizeof text)) {
        rez_cheat_command command{};
        char msg[96] = "";
        // A text that does not parse is answered with the parser's own message, before anything is
        // applied.
        if (!rez_cheat_parse(text, &command, msg, sizeof msg)) {
            rez_tcp_err(id, msg);
            return;
        }
        rez_cheat_apply_now(&command);
    }
    cheat_reply(id);
}

// Sets the width mode when "mode" is given and reports the width in either case. Online play
// refuses the whole command, even a request that only asks.
void window_cmd_video(int32_t id, const char *line)
{
    if (window_cmd_online()) {
        rez_tcp_err(id, "The room sets the online width");
        return;
    }
    char text[16];
    if (vorel_json_str(line, "mode", text, sizeof text)) {
        int mode = rez_window_video_mode_parse(text);
        if (mode < 0) {
            rez_tcp_err(id, "video: mode is stock, 16:9, 21:9, 32:9 or fit");
            return;
        }
        rez_video_set_mode(mode);
    }
    // Stays [0,0] in the reply when there is no renderer.
    int dw = 0, dh = 0;
    if (g_win.renderer)
        SDL_GetRendererOutputSize(g_win.renderer, &dw, &dh);
    char fields[200];
    // The mode name is read back from the video state, not copied from the request, so an alias
    // such as 16x9 is answered by its standard name.
    snprintf(fields, sizeof fields,
             "\"mode\":\"%s\",\"width\":%d,\"native_x0\":%d,\"drawable\":[%d,%d],\"compositor\":%s",
             rez_window_video_mode_name(rez_video_mode()), rez_video_width(), rez_video_native_x0(), dw, dh,
             window_cmd_bool(rez_render_has_compositor() != 0));
    rez_tcp_ok(id, fields);
}

// Gathers three sets of counters, from the hooks, the mod calls and the renderer, into one flat
// reply.
void window_cmd_mod_stats(int32_t id, const char *)
{
    rez_hook_stats hooks{};
    rez_hooks_stats(-1, &hooks);
    rez_mod_call_stats calls{};
    rez_mod_stats(&calls);
    rez_render_stats_record render{};
    rez_render_stats(&render);
    char fields[512];
    // Some names differ from their fields: "fired" is hooks.calls and "handled" is hooks.skips,
    // while "calls" counts the mod calls. Keep the argument order in step with the format when
    // adding a member.
    snprintf(fields, sizeof fields,
             "\"hook_sites\":%u,\"armed\":%s,\"fired\":%llu,\"handled\":%llu,\"mismatched\":%llu,\"scopes\":%llu,"
             "\"calls\":%llu,\"call_cycles\":%llu,\"call_failures\":%llu,\"composed\":%llu,\"pillarboxed\":%llu,"
             "\"native\":%llu",
             (unsigned)rez_native_hook_site_count, window_cmd_bool(rez_hooks_armed != 0),
             (unsigned long long)hooks.calls, (unsigned long long)hooks.skips, (unsigned long long)hooks.mismatches,
             (unsigned long long)calls.scopes, (unsigned long long)calls.calls, (unsigned long long)calls.cycles,
             (unsigned long long)calls.failed, (unsigned long long)render.composed,
             (unsigned long long)render.pillarboxed, (unsigned long long)render.native);
    rez_tcp_ok(id, fields);
}
