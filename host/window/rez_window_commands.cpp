// The window's control-port commands: the registration table and the commands that drive the
// window (pause and stepping, held keys, controller buttons and actions, the drive, the menu,
// the window size, the Mods switch, quitting). See rez_window_commands.h.
#include "host/window/rez_window_commands_internal.h"

#include "diagnostics/json_command.h"
#include "host/rez_accessors.h"
#include "host/window/rez_tcp.h"
#include "mods/nes/mod_launcher_provider.h"
#include "runtime/rez_session.h"
#include "ui/rez_state_ui.h"
#include "ui/rez_ui_menu.h"

#include <SDL.h>

#include <stdio.h>
#include <string.h>

namespace {

// Pause and resume both end here, after they have written their flags, so the reply shows the
// state the command left behind and not the one it found.
void reply_frame_paused(int32_t id)
{
    char fields[96];
    snprintf(fields, sizeof fields, "\"frame\":%ld,\"paused\":%s", (long)g_win.frames_done,
             window_cmd_bool(g_win.review_paused));
    rez_tcp_ok(id, fields);
}

// A pending step request is answered with an error when pause or resume comes first.
void cancel_pending_step()
{
    // The id doubles as the pending flag: 0 or more is a step request still waiting for its reply,
    // -1 means there is none.
    if (g_win.review_step_id >= 0) {
        // The reply goes to the client stored with the request, because the pause or resume being
        // handled now can come from a different connection.
        rez_tcp_err_to(g_win.review_step_client, g_win.review_step_id, "step cancelled by runtime control");
        g_win.review_step_id = -1;
    }
}

int32_t held_frames(const char *line)
{
    // The default goes in first and the result of the read is not tested, so a line without frames
    // keeps it. The value then passes through rez_window_hold_frames, as every hold length of key,
    // pad and action does.
    int32_t frames = REZ_WINDOW_HOLD_DEFAULT;
    vorel_json_long(line, "frames", &frames);
    return rez_window_hold_frames(frames);
}

// Unlike pause and step, this has no online check, so it answers during a match too.
void cmd_ping(int32_t id, const char *)
{
    char fields[48];
    snprintf(fields, sizeof fields, "\"frame\":%ld", (long)g_win.frames_done);
    rez_tcp_ok(id, fields);
}

const char kOfflineOnly[] = "pause/step controls require offline play";

void cmd_pause(int32_t id, const char *)
{
    if (window_cmd_online()) {
        rez_tcp_err(id, kOfflineOnly);
        return;
    }
    // The waiting step must be answered before its countdown is cleared below; otherwise its
    // client would be left without a reply to a request that can no longer finish.
    cancel_pending_step();
    g_win.review_paused = 1;
    g_win.review_steps = 0;
    rez_audio_state *a = rez_audio_cb_state();
    if (a->dev) {
        // The device is paused before the reset, since SDL stops calling the callback of a paused
        // device and the sound state is then not in use while it is being reset. A dev of 0 means
        // no device is open, so the command also works without sound.
        SDL_PauseAudioDevice(a->dev, 1);
        rez_audio_reset_if_fed(a);
    }
    reply_frame_paused(id);
}

void cmd_resume(int32_t id, const char *)
{
    if (window_cmd_online()) {
        rez_tcp_err(id, kOfflineOnly);
        return;
    }
    // Resuming drops a step in progress as well: its client gets the error and the remaining
    // frames are zeroed, so no old countdown is left for the next pause.
    cancel_pending_step();
    g_win.review_paused = 0;
    g_win.review_steps = 0;
    rez_audio_state *a = rez_audio_cb_state();
    if (a->dev)
        SDL_PauseAudioDevice(a->dev, 0);
    reply_frame_paused(id);
}

// Answered by the frame loop once the frames have run.
void cmd_step(int32_t id, const char *line)
{
    if (window_cmd_online()) {
        rez_tcp_err(id, kOfflineOnly);
        return;
    }
    int32_t frames = 1;
    vorel_json_long(line, "frames", &frames);
    // One request at a time, because the id and client fields hold a single waiter; a second
    // request would overwrite them and the first would never be answered.
    if (!g_win.review_paused || frames < 1 || frames > REZ_WINDOW_STEP_MAX || g_win.review_step_id >= 0) {
        rez_tcp_err(id, "step: pause first; frames1..100000; one request at a time");
        return;
    }
    g_win.review_steps = frames;
    g_win.review_step_id = id;
    // The client is kept because the reply is sent after this handler has returned, when the
    // current client may be another one.
    g_win.review_step_client = rez_tcp_client();
}

void cmd_key(int32_t id, const char *line)
{
    char name[64] = "";
    int32_t code = 0;
    // Code 0 is SDL's unknown scancode, and a code of REZ_WINDOW_KEYS or more would index past
    // holds.keys.
    if (!vorel_json_str(line, "name", name, sizeof name) || !rez_key_parse(name, &code) || code <= 0 ||
        code >= REZ_WINDOW_KEYS) {
        rez_tcp_err(id, "key: name must be an SDL key name (\"D\", \"Return\", \"Escape\", \"F1\")");
        return;
    }
    int32_t frames = held_frames(line);
    // Only a key that is not already held gets a key-down event. Repeating the command during a
    // hold just renews the count, so the window sees one press. This test has to come before the
    // count is written below.
    if (g_win.holds.keys[code] <= 0) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.keysym.scancode = (SDL_Scancode)code;
        // The key symbol is derived from the scancode through the current keyboard layout, so the
        // event carries both as a real key press does.
        e.key.keysym.sym = SDL_GetKeyFromScancode((SDL_Scancode)code);
        e.key.windowID = g_win.window ? SDL_GetWindowID(g_win.window) : 0;
        SDL_PushEvent(&e);
    }
    // The new length replaces what was left and is not added to it: with 30 frames remaining, a
    // new hold of 10 leaves 10.
    g_win.holds.keys[code] = frames;
    rez_tcp_ok(id, nullptr);
}

// The SDL buttons a controller binding text names (one button or a combination); 0 for an
// axis, an unknown name or none.
uint32_t pad_buttons(const char *text)
{
    int32_t code = 0;
    if (!rez_pad_parse(text, &code))
        return 0;
    uint32_t mask = 0;
    // Codes 1 to 32 name one button counted from 1, so code 1 gives bit 0 and code 10 gives bit 9.
    // Codes above 1000 carry a ready mask plus 1000: 1065 gives 65, which is bits 0 and 6
    // together. Anything else leaves the mask 0, which the caller reports as unknown names.
    if (code >= 1 && code <= 32)
        mask = 1u << (code - 1);
    else if (code > 1000)
        mask = (uint32_t)(code - 1000);
    // One bit too high rejects the whole combination, so no part of it is pressed. Code 22 gives
    // bit 21 and is refused, while code 21 is the last one accepted.
    if (mask >> REZ_WINDOW_PAD_BUTTONS)
        return 0; // beyond the 21 buttons of a game controller
    return mask;
}

void cmd_pad(int32_t id, const char *line)
{
    char text[128];
    if (!vorel_json_str(line, "buttons", text, sizeof text)) {
        rez_tcp_err(id, "pad: buttons is SDL controller button names joined by + (\"leftshoulder\", \"a+start\")");
        return;
    }
    uint32_t mask = pad_buttons(text);
    if (!mask) {
        rez_tcp_err(id, "pad: unknown button names");
        return;
    }
    // The virtual controller is attached on first use. Events are pumped before the pads are
    // opened so that SDL has taken notice of the new device.
    if (!g_win.vpad_joy && window_vpad_attach()) {
        SDL_PumpEvents();
        window_open_pads();
    }
    // Tested again because the attach above can fail.
    if (!g_win.vpad_joy) {
        rez_tcp_err(id, "pad: no virtual controller");
        return;
    }
    int32_t frames = held_frames(line);
    // Each named button is set down at once and gets its own count. Buttons outside the mask keep
    // the counts they had, so separate pad commands can overlap.
    for (int b = 0; b < REZ_WINDOW_PAD_BUTTONS; b++) {
        if (mask & (1u << b)) {
            g_win.holds.pad_buttons[b] = frames;
            SDL_JoystickSetVirtualButton(g_win.vpad_joy, b, 1);
        }
    }
    rez_tcp_ok(id, nullptr);
}

void cmd_action(int32_t id, const char *line)
{
    char name[32];
    if (!vorel_json_str(line, "name", name, sizeof name)) {
        rez_tcp_err(id, "action: name");
        return;
    }
    // Player 1 is assumed when the line names none. The lookup turns name and player into a kind,
    // which picks the hold array, and an index into that array.
    int32_t player = 1, kind = 0, index = 0;
    vorel_json_long(line, "player", &player);
    if (!rez_window_action_lookup(name, player, &kind, &index)) {
        rez_tcp_err(id, "action: a shortcut, NES button (a ... right), or game button (l, r)");
        return;
    }
    int32_t frames = held_frames(line);
    if (kind == REZ_ACTION_SHORTCUT)
        g_win.holds.shortcuts[index] = frames;
    else if (kind == REZ_ACTION_NES_BUTTON)
        g_win.holds.actions[index] = frames;
    else
        g_win.holds.game[index] = frames;
    rez_tcp_ok(id, nullptr);
}

void cmd_disk(int32_t id, const char *line)
{
    if (!g_win.fds) {
        rez_tcp_err(id, "disk: not a disk program");
        return;
    }
    // A line without "do" counts as a press of the drive button.
    char what[16] = "press";
    // -1 stands for no side given; choose and insert then refuse without calling the host, while
    // press and eject ignore the side.
    int32_t side = -1;
    vorel_json_str(line, "do", what, sizeof what);
    vorel_json_long(line, "side", &side);
    double ticks = (double)SDL_GetTicks64();
    long frame = (long)g_win.frames_done;
    int accepted = 0;
    if (strcmp(what, "press") == 0)
        accepted = rez_host_disk_press(ticks, frame);
    else if (strcmp(what, "choose") == 0)
        accepted = side >= 0 && rez_host_disk_choose(ticks, frame, side);
    else if (strcmp(what, "eject") == 0)
        accepted = rez_host_disk_eject(frame);
    else if (strcmp(what, "insert") == 0)
        accepted = side >= 0 && rez_host_disk_insert(frame, side);
    else {
        rez_tcp_err(id, "disk: do is press, choose, eject or insert");
        return;
    }
    if (!accepted) {
        rez_tcp_err(id, "disk: refused (see the drive state)");
        return;
    }
    rez_tcp_ok(id, nullptr);
}

// The runtime menu: open true|false toggles it when it differs, nav hands one navigation
// action to it; the reply says whether a menu is open afterwards.
void cmd_menu(int32_t id, const char *line)
{
    if (!g_win.have_menu) {
        rez_tcp_err(id, "menu: this window has no runtime menu");
        return;
    }
    char nav[16];
    bool have_nav = vorel_json_str(line, "nav", nav, sizeof nav) != 0;
    // A wrong nav word is refused here, before anything is done, so the same line's "open" does
    // not take effect either.
    int action = have_nav ? rez_window_menu_nav(nav) : -1;
    if (have_nav && action < 0) {
        rez_tcp_err(id, "menu: nav is toggle, back, up, down, left, right or accept");
        return;
    }
    unsigned char open = 0;
    // The menu offers only a toggle, so the wanted state is compared with the present one first;
    // asking for open while it is open changes nothing.
    if (vorel_json_bool(line, "open", &open) && (open != 0) != (rez_ui_menu_open() != 0))
        rez_ui_toggle_menu();
    // Navigation follows the open step, so one line with open true and nav down opens the menu and
    // then moves in it.
    if (have_nav)
        rez_ui_nav(action, 0);
    // The state is read again because the navigation itself can close or open the menu.
    rez_tcp_ok(id, rez_ui_menu_open() ? "\"open\":true" : "\"open\":false");
}

// This build has no high-level disk axes.
void cmd_hle(int32_t id, const char *line)
{
    // Every request ends in an error; the two texts only tell a complete request from one that
    // lacks axis or value.
    char axis[32], value[16];
    bool have_axis = vorel_json_str(line, "axis", axis, sizeof axis) != 0;
    bool have_value = vorel_json_str(line, "value", value, sizeof value) != 0;
    rez_tcp_err(id, have_axis && have_value ? "hle: unknown axis"
                                            : "hle: axis (auto-swap, fast-load, ...) and value (on, off, default)");
}

void cmd_window_size(int32_t id, const char *line)
{
    // The -1 defaults lie below the minimum. Accepted sizes are 64 to 8192 wide and 60 to 8192
    // high, limits included.
    int32_t w = -1, h = -1;
    bool have = vorel_json_long(line, "w", &w) && vorel_json_long(line, "h", &h);
    if (!have || w < 64 || w > 8192 || h < 60 || h > 8192 || !g_win.window) {
        rez_tcp_err(id, "window_size: w, h");
        return;
    }
    SDL_SetWindowSize(g_win.window, w, h);
    rez_tcp_ok(id, nullptr);
}

// A Mods feature on or off as the menu does it: the provider's feature switch, then its commit
// with the image path, then the plugins are applied again.
void cmd_mod_feature(int32_t id, const char *line)
{
    if (window_cmd_online()) {
        rez_tcp_err(id, "Mods cannot be changed during online play");
        return;
    }
    const VorelLauncherCModProvider *provider = rez_session_mods_provider();
    // The provider's callbacks are optional, so the two needed here are checked before use; error
    // is checked where it is called.
    if (!provider || !provider->feature_enable || !provider->commit) {
        rez_tcp_err(id, "mod_feature: this program has no mod catalog");
        return;
    }
    char package[96], feature[96];
    unsigned char enabled = 0;
    if (!vorel_json_str(line, "package", package, sizeof package) ||
        !vorel_json_str(line, "feature", feature, sizeof feature) || !vorel_json_bool(line, "enabled", &enabled)) {
        rez_tcp_err(id, "mod_feature: package, feature, enabled (true|false)");
        return;
    }
    // The commit runs only when the feature switch was accepted. If either fails, the provider's
    // own reason is sent when it has one, and the plugins are not applied again.
    if (!provider->feature_enable(provider->user, package, feature, enabled ? 1 : 0) ||
        !provider->commit(provider->user, g_win.image)) {
        const char *reason = provider->error ? provider->error(provider->user) : nullptr;
        rez_tcp_err(id, reason && *reason ? reason : "mod_feature: not applied");
        return;
    }
    rez_state_ui_reset();
    rez_session_mods_reapply();
    rez_tcp_ok(id, nullptr);
}

// The reply goes out first; the loop ends after this pass.
void cmd_quit(int32_t id, const char *)
{
    rez_tcp_ok(id, nullptr);
    // Only the flag is cleared; nothing is released here, so the rest of the current pass can
    // still use the window.
    g_win.running = 0;
}

// One row of the table. The strings are literals, and the handler receives the request id for its
// reply and the request line to read its arguments from.
struct Command {
    const char *name;
    const char *summary;
    vorel_json_handler handler;
};

// The size is fixed by REZ_WINDOW_COMMAND_COUNT, so a new command needs the constant raised with
// it. An extra row does not compile, and a missing one would leave a null name and handler to be
// registered.
const Command kCommands[REZ_WINDOW_COMMAND_COUNT] = {
    {"ping", "liveness; the frame counter", cmd_ping},
    {"pause", "pause simulation/audio without opening a menu (offline)", cmd_pause},
    {"resume", "resume simulation/audio (offline)", cmd_resume},
    {"step", "advance a paused runtime by frames (offline)", cmd_step},
    {"zapper", "aim x/y, trigger, mouse true; optional window_x/window_y", window_cmd_zapper},
    {"state", "frame, menu, drive, toast, HLE, disk save, bindings, build", window_cmd_state},
    {"headroom", "cumulative device and guest cost counters", window_cmd_headroom},
    {"replay_report", "one bug-report ZIP: the newest replay segments, the machine now, the picture; text (optional)",
     window_cmd_replay_report},
    {"audio", "the audio bridge: queued_ms, rates, pushed/pulled frames, underruns, overflow drops, concealed stalls",
     window_cmd_audio},
    {"key", "hold an SDL key through the bindings: name, frames", cmd_key},
    {"pad", "hold virtual game controller buttons: buttons (a+start), frames", cmd_pad},
    {"action", "hold an action: name (a..right, disk, menu, ...), player, frames", cmd_action},
    {"disk", "the drive: do press|choose|eject|insert, side", cmd_disk},
    {"menu", "the runtime menu: open true|false, nav up|down|left|right|accept|back|toggle", cmd_menu},
    {"hle", "an HLE axis as the menu sets it: axis, value on|off|default", cmd_hle},
    {"screenshot", "layer picture (the game) | ui (what the window presents), path", window_cmd_screenshot},
    {"read_ram", "CPU address space bytes: addr, len", window_cmd_read_ram},
    {"write_ram", "QA poke one RAM byte: addr, val", window_cmd_write_ram},
    {"cheat",
     "QA cheat: text \"POKE|HOLD|HOLD_MAX|HOLD_MIN addr[-last] byte [IF addr op byte]\" or \"UNHOLD addr|ALL\"; "
     "no text lists holds",
     window_cmd_cheat},
    {"save_state", "write a save state (rez_state): path", window_cmd_save_state},
    {"load_state", "load a save state: path", window_cmd_load_state},
    {"video", "the presented width: mode stock|16:9|21:9|32:9|fit (optional)", window_cmd_video},
    {"window_size", "resize the window (Fit follows its drawable): w, h", cmd_window_size},
    {"mod_stats", "hook sites, isolated calls, compositor counts", window_cmd_mod_stats},
    {"mod_feature", "a Mods feature on/off as the menu does: package, feature, enabled", cmd_mod_feature},
    {"quit", "close the window (the disk save is written first)", cmd_quit},
};

const char *const *command_names()
{
    // Filled on the first call, with the first entry serving as the filled mark, and kept for the
    // life of the process. There is no null at the end, so callers must count to
    // REZ_WINDOW_COMMAND_COUNT.
    static const char *names[REZ_WINDOW_COMMAND_COUNT];
    if (!names[0])
        for (int i = 0; i < REZ_WINDOW_COMMAND_COUNT; i++)
            names[i] = kCommands[i].name;
    return names;
}

} // namespace

// Lets the other window code reset the sound without reaching for the audio state itself.
void window_cmd_reset_sound(void) { rez_audio_reset_if_fed(rez_audio_cb_state()); }

void rez_window_commands_register(void)
{
    for (const Command &c : kCommands)
        rez_tcp_register(c.name, c.summary, c.handler);
}

const char *const *rez_window_command_names(void) { return command_names(); }
