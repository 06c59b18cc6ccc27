// The window's frame loop: control port, events, sampling, the frame, its sound, and the
// presentation stage with pacing.
#include "host/window/rez_emu_thread.h"
#include "host/window/rez_tcp.h"
#include "host/window/rez_window_commands.h"
#include "host/window/rez_window_internal.h"

#include "core/hw_machine.h"
#include "hw/apu/hw_apu.h"
#include "hw/ppu/hw_ppu.h"
#include "platform/pl_signal.h"
#include "host/rez_accessors.h"
#include "host/window/rez_chat.h"
#include "runtime/rez_frame.h"
#include "runtime/rez_run.h"
#include "runtime/rez_replay.h"
#include "runtime/rez_session.h"
#include "netplay/rez_net.h"
#include "runtime/rez_width.h"
#include "ui/rez_state_ui.h"
#include "ui/rez_ui_imgui.h"
#include "ui/rez_ui_menu.h"

#include <stdio.h>
#include <string.h>

namespace {

constexpr unsigned kAudioBlock = 4096;

// Per-pass flags.
struct Pass {
    bool menu = false;        // a menu or the state browser is open
    bool unfocused = false;   // --pause-unfocused without focus
    bool just_closed = false; // the menu closed since the last pass
};

uint8_t s_prev_shortcuts[REZ_SHORTCUTS];
uint64_t s_events;        // SDL events taken since the loop began
uint64_t s_seen_events;   // ... as the last pass saw them
uint64_t s_seen_requests; // control-port requests as the last pass saw them
bool s_note_shown;        // the toast showed a note in the last pass
uint8_t s_was_menu;
uint8_t s_neutral_after_menu;
uint8_t s_keys[REZ_WINDOW_KEYS];
// Keys that went down in this pass's events: they count as held in its sample even when they
// were released again before it was taken (a press shorter than a frame still counts once).
uint8_t s_pressed[REZ_WINDOW_KEYS];

void release_key(void *, int scancode)
{
    SDL_Event e{};
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    e.key.keysym.scancode = (SDL_Scancode)scancode;
    e.key.keysym.sym = SDL_GetKeyFromScancode((SDL_Scancode)scancode);
    e.key.windowID = SDL_GetWindowID(g_win.window);
    SDL_PushEvent(&e);
}

void release_pad(void *, int button)
{
    if (g_win.vpad_joy)
        SDL_JoystickSetVirtualButton(g_win.vpad_joy, button, 0);
}

// The game controllers' part of a sample.
void read_pads(rez_input_sample *sample)
{
    int n = g_win.pad_count < REZ_INPUT_PADS ? g_win.pad_count : REZ_INPUT_PADS;
    sample->pad_count = n;
    for (int p = 0; p < n; p++) {
        SDL_GameController *c = g_win.pads[p];
        uint32_t buttons = 0;
        for (int b = 0; b < REZ_WINDOW_PAD_BUTTONS; b++)
            if (SDL_GameControllerGetButton(c, (SDL_GameControllerButton)b))
                buttons |= 1u << b;
        sample->pad_buttons[p] = buttons;
        for (int a = 0; a < REZ_INPUT_AXES; a++)
            sample->pad_axes[p][a] = SDL_GameControllerGetAxis(c, (SDL_GameControllerAxis)a);
        memcpy(sample->pad_identity[p], g_win.pad_guid[p], REZ_DEVICE_TEXT);
    }
}

void read_frame(rez_input_sample *sample)
{
    *sample = rez_input_sample{};
    int count = 0;
    const uint8_t *state = SDL_GetKeyboardState(&count);
    if (count > REZ_WINDOW_KEYS)
        count = REZ_WINDOW_KEYS;
    memset(s_keys, 0, sizeof s_keys);
    for (int i = 0; i < count; i++)
        s_keys[i] = state[i] ? 1 : 0;
    for (int i = 0; i < REZ_WINDOW_KEYS; i++)
        if (g_win.holds.keys[i] > 0 || s_pressed[i])
            s_keys[i] = 1;
    memset(s_pressed, 0, sizeof s_pressed);
    rez_window_chord(s_keys, REZ_WINDOW_KEYS, &g_win.chord);
    sample->keys = s_keys;
    sample->key_count = REZ_WINDOW_KEYS;
    read_pads(sample);
}

// The player whose controller sent an axis motion (by a fresh evaluation), else -1.
int event_player(const SDL_Event &e)
{
    if (e.type != SDL_CONTROLLERAXISMOTION)
        return -1;
    rez_input_sample sample{};
    read_pads(&sample);
    int32_t indices[2] = {-1, -1};
    rez_input_assign(&g_win.set.bindings, &sample, indices);
    for (int p = 0; p < 2; p++) {
        int index = indices[p];
        if (index >= 0 && index < g_win.pad_count &&
            SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(g_win.pads[index])) == e.caxis.which)
            return p;
    }
    return -1;
}

// While a menu is open: the navigation action of a key or controller-button press, or -1.
int menu_navigation(const SDL_Event &e)
{
    const rez_binding &menu = g_win.set.bindings.shortcuts[REZ_SHORTCUT_MENU];
    if (e.type == SDL_KEYDOWN) {
        switch (e.key.keysym.scancode) {
        case SDL_SCANCODE_UP:
            return VOREL_RUNTIME_UI_INPUT_UP;
        case SDL_SCANCODE_DOWN:
            return VOREL_RUNTIME_UI_INPUT_DOWN;
        case SDL_SCANCODE_LEFT:
            return VOREL_RUNTIME_UI_INPUT_LEFT;
        case SDL_SCANCODE_RIGHT:
            return VOREL_RUNTIME_UI_INPUT_RIGHT;
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_KP_ENTER:
        case SDL_SCANCODE_SPACE:
            return VOREL_RUNTIME_UI_INPUT_ACCEPT;
        case SDL_SCANCODE_BACKSPACE:
            return VOREL_RUNTIME_UI_INPUT_BACK;
        case SDL_SCANCODE_ESCAPE:
            return menu.key == SDL_SCANCODE_ESCAPE ? -1 : VOREL_RUNTIME_UI_INPUT_BACK;
        default:
            return -1;
        }
    }
    if (e.type == SDL_CONTROLLERBUTTONDOWN) {
        if (menu.pad >= 1 && menu.pad <= 99 && e.cbutton.button == menu.pad - 1)
            return -1;
        switch (e.cbutton.button) {
        case SDL_CONTROLLER_BUTTON_A:
            return VOREL_RUNTIME_UI_INPUT_ACCEPT;
        case SDL_CONTROLLER_BUTTON_B:
            return VOREL_RUNTIME_UI_INPUT_BACK;
        case SDL_CONTROLLER_BUTTON_DPAD_UP:
            return VOREL_RUNTIME_UI_INPUT_UP;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
            return VOREL_RUNTIME_UI_INPUT_DOWN;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
            return VOREL_RUNTIME_UI_INPUT_LEFT;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
            return VOREL_RUNTIME_UI_INPUT_RIGHT;
        default:
            return -1;
        }
    }
    return -1;
}

// Returns whether a menu was open while the events were taken.
bool handle_events(const Pass &pass)
{
    // A closed terminal ends the run like closing the window (battery data saved on the way out).
    if (pl_signal_stop_requested()) {
        g_win.running = 0;
        g_win.quit_asked = 1;
    }
    const bool menu_open = g_win.have_menu && rez_ui_menu_open();
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        s_events++;
        bool key = e.type == SDL_KEYDOWN || e.type == SDL_KEYUP;
        if (key && rez_window_drop_alt_enter(1, e.key.keysym.scancode, e.key.keysym.mod,
                                             rez_window_holds_alt(&g_win.holds), g_win.chord))
            continue;
        if (e.type == SDL_KEYDOWN && !e.key.repeat && e.key.keysym.scancode > 0 &&
            e.key.keysym.scancode < REZ_WINDOW_KEYS)
            s_pressed[e.key.keysym.scancode] = 1;
        rez_ui_process_event(&e);
        switch (e.type) {
        case SDL_QUIT:
            // Closing the last window sends its close event first; a quit without one was asked
            // from outside (SDL turns SIGINT and SIGTERM into it).
            g_win.running = 0;
            if (!g_win.close_seen)
                g_win.quit_asked = 1;
            break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            rez_shader_destroy(g_win.shader, e.type == SDL_RENDER_DEVICE_RESET);
            g_win.shader = nullptr;
            g_win.shader_tried = 0;
            sdl2_presenter_reset_sharp(g_win.pres);
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE)
                g_win.close_seen = 1;
            if (e.window.event == SDL_WINDOWEVENT_LEAVE || e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                if (g_win.pointer_hidden) {
                    SDL_ShowCursor(1);
                    g_win.pointer_hidden = 0;
                }
            } else if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                int ow = 0, oh = 0;
                SDL_GetRendererOutputSize(g_win.renderer, &ow, &oh);
                window_apply_picture_scale();
                rez_video_window_resized(ow, oh);
            }
            break;
        case SDL_CONTROLLERDEVICEADDED:
        case SDL_CONTROLLERDEVICEREMOVED:
            window_open_pads();
            break;
        default:
            break;
        }
        bool removed = e.type == SDL_CONTROLLERDEVICEREMOVED;
        if (menu_open) {
            // An open menu takes key and button presses as navigation; only a controller
            // removal reaches the game.
            int action = menu_navigation(e);
            if (action >= 0)
                rez_ui_nav(action, e.type == SDL_KEYDOWN && e.key.repeat ? 1 : 0);
            if (removed && !nes_netplay_active())
                rez_session_event(&e, -1);
            continue;
        }
        // With the menu closed the game sees the event, unless the program is paused (a
        // controller removal always reaches it).
        bool held_back = g_win.review_paused || pass.unfocused;
        if (removed || !held_back)
            rez_session_event(&e, event_player(e));
    }
    return menu_open;
}

void toggle_fullscreen()
{
    g_win.set.fullscreen = g_win.set.fullscreen == 0 ? 1 : 0;
    window_apply_settings();
    window_save_settings();
}

void screenshot()
{
    char name[REZ_SETTINGS_PATH_MAX + 64];
    int w = 0, h = 0;
    const uint32_t *pixels = window_picture(&w, &h);
    if (pixels && window_screenshot_path(&g_win.screenshot_counter, name, sizeof name) &&
        window_write_png(name, pixels, w, h)) {
        printf("saved %s\n", name);
        fflush(stdout);
        rez_window_note_screenshot(name); // and in the window, where the player pressed the key
    }
}

// The light gun's part of the frame's input: the mouse aims the Zapper when one is attached and
// the control port does not hold it.
void light_gun(rez_frame_input *step)
{
    zapper_status z{};
    rez_zapper_state(&z);
    if (!z.port || g_win.zapper_override)
        return;
    step->zapper_given = 1;
    int mx = 0, my = 0;
    uint32_t buttons = SDL_GetMouseState(&mx, &my);
    bool down = (buttons & SDL_BUTTON(SDL_BUTTON_LEFT)) != 0;
    if (g_win.zapper_release) {
        if (!down)
            g_win.zapper_release = 0;
        down = false;
    }
    bool focus = g_win.window && (SDL_GetWindowFlags(g_win.window) & SDL_WINDOW_MOUSE_FOCUS) != 0;
    if (g_win.set.zapper_mouse && focus) {
        int nx = -1, ny = -1;
        window_zapper_point(mx, my, &nx, &ny, &g_win.aim_x, &g_win.aim_y);
        step->zapper_x = nx;
        step->zapper_y = ny;
        step->zapper_trigger = down ? 1 : 0;
    } else {
        step->zapper_x = step->zapper_y = -1;
        step->zapper_trigger = 0;
        g_win.aim_x = g_win.aim_y = -1;
    }
}

// The disk shortcut's steps due at a frame, paced by the window's clock.
void window_disk_events(void *, uint32_t frame) { rez_host_disk_frame((double)SDL_GetTicks64(), (long)frame); }

// What the frame runner needs of the pass.
struct FrameRun {
    bool menu_open;
    bool fast_forward;
};

int s_thread_frame_result;
int run_and_keep()
{
    s_thread_frame_result = rez_run_frame();
    return s_thread_frame_result;
}

// Runs the frame on the emulation thread when the game's extras and the pass allow it, else
// here; then the frame's emulation end time.
int window_run_frame(void *user)
{
    const FrameRun &run = *(const FrameRun *)user;
    const rez_host_extras_table *x = rez_session_extras();
    rez_emu_thread_conditions c{};
    c.ib_active = g_win.ib.active;
    c.has_present = x && x->present;
    c.has_ib_callback = x && x->inbetween;
    c.ib_rate = x ? x->inbetween_rate : 0;
    c.run_on_thread = x ? x->run_frames_on_thread : 0;
    c.menu_open = run.menu_open;
    c.fast_forward = run.fast_forward;
    c.uncapped = g_win.uncapped;
    int ended;
    if (rez_emu_thread_wanted(&c)) {
        rez_zapper_state(&g_win.present_zapper);
        rez_emu_thread_frame(run_and_keep, window_ib_present_rest, nullptr);
        ended = s_thread_frame_result;
    } else {
        ended = rez_run_frame();
    }
    g_win.ib.active = 0;
    g_win.emu_end = window_now();
    return ended;
}

constexpr uint32_t kMatchEndHoldMs = 4000; // how long the window says why a match ended
uint64_t s_match_end_due;                  // when the window stops saying it; 0 not yet

// The sentence for the code a match ended with.
const char *match_end_sentence(const char *code)
{
    static const struct {
        const char *code, *text;
    } kTexts[] = {
        {"peer_disconnected", "The other player stopped responding"},
        {"peer_address_changed", "The other player's address changed"},
        {"game_states_differ", "The two games went out of step"},
        {"correction_incomplete", "The link or the other machine is too slow for this match"},
        {"mod_set_mismatch", "The players' mods differ"},
        {"lan_room_timeout", "The room stopped answering"},
    };
    for (const auto &t : kTexts)
        if (strcmp(code, t.code) == 0)
            return t.text;
    return nullptr;
}

// At the end of a match: true while the window still says why it ended (the first call shows
// the note), false once that is over or when there is nothing to say.
bool match_end_hold(uint64_t now)
{
    if (s_match_end_due)
        return now < s_match_end_due;
    char reason[96];
    snprintf(reason, sizeof reason, "%s", nes_netplay_last_error());
    if (!reason[0])
        return false;
    const char *sentence = match_end_sentence(reason);
    char body[128];
    if (sentence)
        snprintf(body, sizeof body, "%s", sentence);
    else
        snprintf(body, sizeof body, "Reason: %.100s", reason);
    rez_window_note_for("MATCH ENDED", body, kMatchEndHoldMs);
    fprintf(stderr, "[cycle netplay] the window shows why the match ended: %s (%s)\n", body, reason);
    s_match_end_due = now + kMatchEndHoldMs;
    return true;
}

// Drains the frame's samples and pushes them when the pass allows it.
void frame_sound(bool push_allowed)
{
    static int16_t block[kAudioBlock];
    rez_audio_state *a = rez_audio_cb_state();
    unsigned n;
    while ((n = rez_audio_read(block, kAudioBlock)) > 0) {
        rez_session_audio_mix(block, n);
        g_win.produced_samples += n;
        if (push_allowed && a->bridge) {
            rez_audio_scale(block, n, g_win.set.volume);
            rez_audio_push(a, block, n);
            g_win.queued_samples += n;
        } else {
            rez_audio_reset_if_fed(a);
        }
    }
    if (!push_allowed)
        rez_audio_reset_if_fed(a);
}

// One pass of the window loop: what its steps find out and hand on.
struct WindowPass {
    Pass pass;
    rez_input_frame in{};          // this pass's evaluated input
    uint8_t edge[REZ_SHORTCUTS]{}; // shortcuts that went down this pass
    bool menu_at_events = false;   // a navigation event of this pass reached the menu
    bool online = false;           // a match runs
    bool ending = false;           // the match is being left
    bool no_frame = false;         // this pass runs no frame
    bool replayed = false;         // the frame is a re-simulated tick
    bool fast_forward = false;
    bool note_changed = false; // a note began or ended showing
    FrameRun run{};
    rez_frame_input step{};
};

// Steps 1-6: settings, scripts and port requests, holds, events, input, shortcut edges.
void pass_input(WindowPass &w)
{
    // 1: rewind follows the settings (a change clears the history).
    rez_state_ui_configure(g_win.set.rewind_enabled, g_win.set.rewind_depth, g_win.set.rewind_interval);
    // 2: script steps and control-port requests.
    window_vpad_apply();
    rez_tcp_poll();
    // 3: holds count down before the events are read.
    rez_window_holds_tick(&g_win.holds, nullptr, release_key, release_pad);
    // 4: events.
    w.menu_at_events = handle_events(w.pass);
    // 5: sampling and evaluation, with the port's holds.
    rez_input_sample sample;
    read_frame(&sample);
    rez_input_eval(&g_win.set.bindings, &sample, &w.in);
    rez_window_holds_merge(&g_win.holds, &w.in);
    // 6: shortcut edges.
    rez_window_edges(w.in.shortcut, s_prev_shortcuts, w.edge);
}

// Steps 7-10: the menu, disk, full-screen, state browser and screenshot shortcuts.
void pass_shortcuts(WindowPass &w)
{
    const uint8_t *edge = w.edge;
    // 7: the menu shortcut (not when a navigation event of this pass closed the menu).
    if (edge[REZ_SHORTCUT_MENU] && g_win.have_menu) {
        if (!(w.menu_at_events && !rez_ui_menu_open()))
            rez_ui_toggle_menu();
        printf("[rez ui] f=%ld menu %s\n", (long)g_win.frames_done, rez_ui_menu_open() ? "open" : "closed");
        fflush(stdout);
    }
    // 8: the disk and full-screen shortcuts.
    if (edge[REZ_SHORTCUT_DISK] && g_win.fds)
        rez_host_disk_press((double)SDL_GetTicks64(), (long)g_win.frames_done);
    if (edge[REZ_SHORTCUT_FULLSCREEN])
        toggle_fullscreen();
    // 9: the state browser's shortcuts, with the current picture as the live thumbnail.
    if (g_win.have_menu && (edge[REZ_SHORTCUT_STATE_MENU] || edge[REZ_SHORTCUT_REWIND])) {
        int w_px = 0, h_px = 0;
        const uint32_t *pixels = window_picture(&w_px, &h_px);
        rez_state_ui_picture(pixels, w_px, h_px);
        rez_ui_open_states(edge[REZ_SHORTCUT_REWIND] ? REZ_STATE_UI_PAGE_REWIND : REZ_STATE_UI_PAGE_SLOTS);
    }
    // 10: the screenshot shortcut.
    if (edge[REZ_SHORTCUT_SCREENSHOT])
        screenshot();
}

// Steps 11-14: a menu pass, the toast, the pass after a menu closed, focus pause.
void pass_menu(WindowPass &w, rez_audio_state *audio)
{
    Pass &pass = w.pass;
    // 11: a menu or the state browser open makes this a menu pass.
    pass.menu = g_win.have_menu && rez_ui_menu_open();
    if (pass.menu)
        rez_audio_reset_if_fed(audio);
    // 12: the toast (the state slots' note while it lasts).
    {
        const char *title = nullptr, *body = nullptr;
        bool note = rez_window_note_active(SDL_GetTicks64(), &title, &body) != 0;
        if (note)
            rez_ui_set_toast(title, body);
        else
            rez_ui_set_toast(nullptr, nullptr);
        w.note_changed = note != s_note_shown;
        s_note_shown = note;
    }
    // 13: the pass after a menu closed releases the light gun and holds the pads neutral.
    if (!pass.menu && s_was_menu) {
        g_win.zapper_release = 1;
        s_neutral_after_menu = 1;
    }
    s_was_menu = pass.menu;
    // 14: focus pause.
    if (g_win.pause_unfocused && !g_win.hidden && g_win.window &&
        !(SDL_GetWindowFlags(g_win.window) & SDL_WINDOW_INPUT_FOCUS))
        pass.unfocused = true;
}

// What the admission steps decide for the pass.
enum class Admission {
    run,   // go on to the frame (which may be no frame)
    retry, // online, the tick is not admitted yet: the next pass tries again
    leave, // the loop ends
};

// Steps 15-20: the match's end, whether a frame runs, and its input online or offline.
Admission pass_admit(WindowPass &w)
{
    Pass &pass = w.pass;
    rez_input_frame &in = w.in;
    rez_frame_input &step = w.step;
    // 15: online, a drained match or a return to the lobby ends the loop; when the match
    // ended from its other side the last picture stays a few seconds under a note that says
    // why (closing the window ends it sooner).
    w.online = nes_netplay_active() != 0;
    w.ending = w.online && rez_net_leaving();
    if (w.ending && !match_end_hold(SDL_GetTicks64())) {
        g_win.running = 0;
        return Admission::leave;
    }
    // 16: whether this pass runs a frame: none for a menu, unfocused or paused pass offline,
    // or while the match ends online.
    bool paused_idle = g_win.review_paused && g_win.review_steps <= 0;
    w.no_frame = w.online ? w.ending : (pass.menu || pass.unfocused || paused_idle);
    w.fast_forward = in.shortcut[REZ_SHORTCUT_FAST_FORWARD] != 0;
    w.run = FrameRun{pass.menu, w.fast_forward};
    if (w.online && !w.ending) {
        // 17: online admission; menu, unfocused and just-closed passes send neutral input.
        rez_host_window_replay((long)g_win.frames_done, in.pad, 2);
        rez_host_window_game_input(in.game_input, 2);
        const int neutral = pass.menu || pass.unfocused || s_neutral_after_menu ? 1 : 0;
        rez_window_neutral_hold(&s_neutral_after_menu, in.pad, in.game_input);
        const uint8_t pads[4] = {rez_chat_frame(in.pad[0]), in.pad[1], 0, 0};
        const uint32_t extras[4] = {in.game_input[0], in.game_input[1], 0, 0};
        if (!rez_net_admit_players(pads, extras, neutral)) {
            SDL_Delay(1);
            if (!g_win.running)
                return Admission::leave;
            memcpy(s_prev_shortcuts, in.shortcut, sizeof s_prev_shortcuts);
            return Admission::retry;
        }
        g_win.frames_done = (int32_t)rez_ring_frame;
        w.replayed = rez_net_replaying() != 0;
        // Time sync held this peer back: the frame schedule moves on by it (else the next
        // frames catch the hold up within the period's slack).
        g_win.pacing.last_deadline += (uint64_t)rez_net_paced_ms() * g_win.pacing.frequency / 1000;
        uint8_t ports[2];
        rez_net_input(ports);
        rez_replay_suspend("online play");
        step.frame = (uint32_t)g_win.frames_done;
        step.ports_given = 3;
        step.ports[0] = ports[0];
        step.ports[1] = ports[1];
        step.user = &w.run;
        step.run = window_run_frame;
    } else if (!w.no_frame) {
        // 18: offline, an input script may drive the window run.
        rez_host_window_replay((long)g_win.frames_done, in.pad, 2);
        rez_host_window_game_input(in.game_input, 2);
        // 19: the press that closed the menu does not reach the game.
        rez_window_neutral_hold(&s_neutral_after_menu, in.pad, in.game_input);
        // 20: offline input: chat effects on player 1's byte, then the session and the
        // ports; the light gun, the disk shortcut, the cheats and the recorder.
        step.frame = (uint32_t)g_win.frames_done;
        step.session = 1;
        step.logical[0] = in.pad[0];
        step.logical[1] = in.pad[1];
        step.game[0] = in.game_input[0];
        step.game[1] = in.game_input[1];
        step.pads[0] = rez_chat_frame(in.pad[0]);
        step.pads[1] = in.pad[1];
        light_gun(&step);
        step.disk_events = window_disk_events;
        step.cheats = 1;
        const rez_host_extras_table *vx = rez_session_extras();
        step.record = 1;
        step.replay_policy = vx && vx->view_mode ? vx->view_mode(vx->user) : 0;
        step.user = &w.run;
        step.run = window_run_frame;
    }
    return Admission::run;
}

// Steps 21-23: observation, the frame with the recorder around it, rewind's thumbnail.
void pass_frame(WindowPass &w)
{
    // 21: observation.
    bool unobserved = (w.no_frame || !g_win.set.audio_enabled) && !rez_session_audio_consumers();
    rez_audio_output_unobserved(1, unobserved);
    g_win.frame_start = window_now();
    rez_picture_unobserved(1, 0);
    if (w.no_frame) {
        g_win.emu_end = g_win.extras_end = g_win.frame_start;
        return;
    }
    // 22: the frame, with the recorder around it.
    rez_frame_step(&w.step);
    g_win.extras_end = window_now();
    g_win.frames_done++;
    rez_host_frame_done();
    if (g_win.review_paused && g_win.review_steps > 0)
        g_win.review_steps--;
    // 23: rewind: the live thumbnail follows the picture when a capture is due.
    if (g_win.have_menu && rez_state_ui_capture_due(g_win.frames_done)) {
        int w_px = 0, h_px = 0;
        const uint32_t *pixels = window_picture(&w_px, &h_px);
        rez_state_ui_picture(pixels, w_px, h_px);
    }
    if (g_win.have_menu)
        rez_state_ui_frame(g_win.frames_done);
}

// Whether the presentation of this pass can be left out: a minimised window shows nothing, and
// a still picture under a menu (or an unfocused pause) is drawn only when something happened.
bool nothing_to_draw(const WindowPass &w)
{
    if (rez_window_commands_waiting())
        return false; // the port waits for what the window presents
    bool minimised = !g_win.hidden && g_win.window &&
                     (SDL_GetWindowFlags(g_win.window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0;
    if (minimised)
        return true;
    bool still = !w.online && w.no_frame && (w.pass.menu || w.pass.unfocused);
    uint64_t requests = rez_tcp_requests();
    bool activity = s_events != s_seen_events || requests != s_seen_requests || w.note_changed;
    s_seen_events = s_events;
    s_seen_requests = requests;
    const VorelRuntimeUi *menu = g_win.have_menu ? rez_ui_runtime() : nullptr;
    bool timed = menu && (menu->status_time > 0 || vorel_runtime_ui_toast_visible(menu));
    return !rez_rest_should_draw(&g_win.rest, still ? 1 : 0, activity ? 1 : 0, timed ? 1 : 0, SDL_GetTicks64());
}

// Steps 24-26: sound and the tick's end, a review step's answer, presentation and pacing;
// then this pass's shortcuts become the last pass's.
void pass_finish(WindowPass &w, rez_audio_state *audio)
{
    // 24: sound (a re-simulated tick's is dropped); online the tick is finished.
    bool push = audio->dev && !w.no_frame && !w.replayed && g_win.set.audio_enabled;
    frame_sound(push);
    if (w.online && !w.ending)
        rez_net_finish();
    // 25: a review step the control port asked for is answered once it has run.
    if (g_win.review_step_id >= 0 && g_win.review_steps <= 0) {
        char fields[96];
        snprintf(fields, sizeof fields, "\"frame\":%ld,\"paused\":%s", (long)g_win.frames_done,
                 g_win.review_paused ? "true" : "false");
        rez_tcp_ok_to(g_win.review_step_client, g_win.review_step_id, fields);
        g_win.review_step_id = -1;
    }
    // 26: presentation and pacing (not for a re-simulated tick).
    if (w.replayed) {
        g_win.pacing.last_deadline = window_now();
    } else {
        rez_pacing_flags flags{};
        flags.unlimited = (w.fast_forward && !w.no_frame && !w.online) || g_win.uncapped;
        flags.unpaced = 0;
        flags.idle = w.pass.menu || w.pass.unfocused;
        window_present_stage(&flags, nothing_to_draw(w) ? 0 : 1);
    }
    memcpy(s_prev_shortcuts, w.in.shortcut, sizeof s_prev_shortcuts);
}

} // namespace

void window_loop(void)
{
    rez_audio_state *audio = rez_audio_cb_state();
    memset(s_prev_shortcuts, 0, sizeof s_prev_shortcuts);
    s_was_menu = 0;
    s_neutral_after_menu = 0;
    memset(s_pressed, 0, sizeof s_pressed);
    s_match_end_due = 0;
    s_note_shown = false;
    g_win.rest = rez_rest{};
    while (g_win.running) {
        WindowPass w;
        pass_input(w);
        pass_shortcuts(w);
        pass_menu(w, audio);
        const Admission admission = pass_admit(w);
        if (admission == Admission::leave)
            break;
        if (admission == Admission::retry)
            continue;
        pass_frame(w);
        pass_finish(w, audio);
    }
}
