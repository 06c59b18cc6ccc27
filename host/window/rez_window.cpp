// The window program: options, prelaunch, start-up and shut-down (see rez_window.h).
#include "host/window/rez_window.h"

#include "core/hw_machine.h"
#include "diagnostics/rez_diagnostics.h"
#include "host/window/rez_emu_thread.h"
#include "host/window/rez_tcp.h"
#include "host/window/rez_window_commands.h"
#include "host/window/rez_window_internal.h"
#include "launcher/launcher_input_names.h"
#include "hw/ppu/hw_ppu.h"
#include "platform/pl_clock.h"
#include "platform/pl_number.h"
#include "platform/pl_os.h"
#include "platform/pl_signal.h"
#include "host/rez_accessors.h"
#include "host/rez_outputs.h"
#include "host/rez_start.h"
#include "host/window/rez_chat.h"
#include "host/window/rez_launcher_handoff.h"
#include "hw/hw_fds.h"
#include "launcher/launcher_api.h"
#include "runtime/rez_picture.h"
#include "runtime/rez_replay.h"
#include "runtime/rez_run.h"
#include "runtime/rez_session.h"
#include "netplay/rez_net.h"
#include "runtime/rez_state.h"
#include "runtime/rez_width.h"
#include "ui/rez_state_ui.h"
#include "ui/rez_ui_launcher.h"
#include "ui/rez_ui_imgui.h"

#include <stdio.h>
#include <stdlib.h>
#include <errno.h>
#include <string.h>

// Nonzero opens the launcher whatever the skip settings say. rez_sdl_prelaunch clears it when it
// acts on it, so it counts for one start.
uint8_t rez_sdl_force_launcher;
// The launcher choice from the command line. Zero means none was made; rez_sdl_prelaunch then
// takes a skip to come from the settings.
uint8_t rez_sdl_launcher_option;

// Fields whose resting value is not zero are set here. An exit_after of -1 is no frame limit, as
// in rez_sdl_reset_options, and an aim of -1, -1 is what rez_window_zapper_point reports outside
// the picture.
rez_window_state g_win = [] {
    rez_window_state w{};
    w.exit_after = -1;
    w.review_step_id = -1;
    w.aim_x = w.aim_y = -1;
    return w;
}();

namespace {

// An offer to the session, which answers with the rate the game really produces; open_audio uses
// the answer.
const int kGameRateOffered = 48000;

// Copies with truncation and a terminator in every case where out has room; null text is written
// as an empty string.
void copy_text(char *out, size_t size, const char *text)
{
    if (!out || !size)
        return;
    snprintf(out, size, "%s", text ? text : "");
}

// Whether message boxes may be shown.
bool boxes_allowed()
{
    if (g_win.hidden)
        return false;
    char driver[64];
    // A message box waits for a click, and with these drivers there is no screen on which to click
    // it, so the run would hang.
    if (pl_os_env("SDL_VIDEODRIVER", driver, sizeof driver) &&
        (strcmp(driver, "dummy") == 0 || strcmp(driver, "offscreen") == 0))
        return false;
    return true;
}

// The game's "[Game]" keys of config.ini go to its extras.
void game_load(void *, const char *key, const char *value)
{
    // The extras are looked up at each call rather than stored, so the callbacks work before any
    // are registered and then do nothing.
    const rez_host_extras_table *x = rez_session_extras();
    if (x && x->load_setting)
        x->load_setting(x->user, key, value);
}

void game_save(void *, FILE *file)
{
    const rez_host_extras_table *x = rez_session_extras();
    if (x && x->save_settings)
        x->save_settings(x->user, file);
}

// Passed to load and save alike. A save without it would write config.ini without the game's own
// keys and so lose them.
const rez_settings_extension GAME_KEYS = {.context = nullptr, .load = game_load, .save = game_save};

const rez_controller_profile *game_profile()
{
    const rez_host_extras_table *x = rez_session_extras();
    return x ? x->controller_profile : nullptr;
}

// The launcher's bindings file beside the default settings path.
void zapper_flags_from_keybinds()
{
    char path[REZ_SETTINGS_PATH_MAX];
    if (rez_settings_beside(rez_settings_default_path(), "keybinds.ini", path, sizeof path))
        rez_settings_zapper_from_keybinds(&g_win.set, path);
}

// An empty set_path means this run has no settings file to write: rez_sdl_prelaunch empties it
// when the file there is not usable as settings. errno must be read straight after the failed
// save, before another call changes it.
void write_settings()
{
    if (g_win.set_path[0] && !rez_settings_save(&g_win.set, g_win.set_path, &GAME_KEYS))
        window_settings_not_saved(g_win.set_path, errno);
}

// UI host services.
void ui_request_quit() { g_win.running = 0; }
int32_t ui_frames_done() { return g_win.frames_done; }
uint64_t ui_now_ms() { return SDL_GetTicks64(); }
// Refused during netplay, where a state restored on one side would no longer match the other
// player's game.
int ui_states_available() { return nes_netplay_active() ? 0 : 1; }
int ui_mods_changed()
{
    rez_state_ui_reset();
    return rez_session_mods_reapply();
}

// What the overlays reach of the window beyond the host table.
int ui_shortcut_hint(int index, char *hint, size_t size)
{
    if (index < 0 || index >= REZ_SHORTCUTS)
        return 0;
    const rez_binding &b = g_win.set.bindings.shortcuts[index];
    if (b.key == 0 && b.pad == 0)
        return 0;
    // In the launcher's words, so that the menu and the launcher name a binding alike.
    settings_binding_label(b.key, b.pad, hint, size);
    return hint[0] != 0;
}

// The game's buttons: the NES buttons, then L and R under the game's own names.
const char *ui_button_label(int index)
{
    if (index >= 0 && index < REZ_NES_BUTTONS)
        return rez_button_label(index);
    int g = index - REZ_NES_BUTTONS;
    if (g < 0 || g >= REZ_GAME_BUTTONS)
        return "";
    const rez_controller_profile *profile = game_profile();
    const char *named = profile ? (g == 0 ? profile->l_label : profile->r_label) : nullptr;
    return named && named[0] ? named : rez_game_button_label(g);
}

// Uses the same index numbering as ui_button_label, for player 0 or 1. The range check must come
// first, as the index picks between two arrays of the bindings.
int ui_button_hint(int player, int index, char *hint, size_t size)
{
    if (player < 0 || player > 1 || index < 0 || index >= REZ_NES_BUTTONS + REZ_GAME_BUTTONS)
        return 0;
    const rez_bindings &all = g_win.set.bindings;
    const rez_binding &b =
        index < REZ_NES_BUTTONS ? all.buttons[player][index] : all.game_buttons[player][index - REZ_NES_BUTTONS];
    if (b.key == 0 && b.pad == 0)
        return 0;
    settings_binding_label(b.key, b.pad, hint, size);
    return hint[0] != 0;
}

// The sound device as the Audio page shows it.
int ui_sound_device(char *name, size_t size)
{
    // A device id of 0 means silence: open_audio leaves it so when either the device or the bridge
    // could not be made. The driver name is then empty even if SDL has an audio driver running.
    const rez_audio_state *a = rez_audio_cb_state();
    const char *driver = a->dev ? SDL_GetCurrentAudioDriver() : nullptr;
    if (name && size)
        snprintf(name, size, "%s", driver ? driver : "");
    return a->dev ? 1 : 0;
}

// Static because the host table keeps a pointer to it long after fill_ui_links has returned.
rez_ui_host_links s_links;

const rez_ui_host_links *fill_ui_links()
{
    RezSettings &s = g_win.set;
    rez_ui_host_links &l = s_links;
    l = rez_ui_host_links{};
    // The menus get the addresses of the fields in g_win.set and so change the live settings
    // directly. A changed field takes effect and reaches the disk through the apply_settings and
    // save_settings services of the host table.
    l.settings = rez_ui_settings_fields{.fullscreen = &s.fullscreen,
                                        .window_scale = &s.window_scale,
                                        .integer_scale = &s.integer_scale,
                                        .linear_filter = &s.linear_filter,
                                        .sharp_filter = &s.sharp_filter,
                                        .vsync = &s.vsync,
                                        .audio_enabled = &s.audio_enabled,
                                        .volume = &s.volume,
                                        .synthesis = &s.synthesis,
                                        .zapper_mouse = &s.zapper_mouse,
                                        .zapper_crosshair = &s.zapper_crosshair,
                                        .view_mode = &s.view_mode};
    l.shortcut_label = rez_shortcut_label;
    l.shortcut_hint = ui_shortcut_hint;
    l.button_label = ui_button_label;
    l.button_hint = ui_button_hint;
    l.sound_device = ui_sound_device;
    l.disk_action = rez_host_disk_action;
    l.disk_press = rez_host_disk_press;
    l.disk_choose = rez_host_disk_choose;
    l.disk_eject = rez_host_disk_eject;
    l.disk_insert = rez_host_disk_insert;
    l.disk_selected = rez_host_disk_selected;
    l.disk_save_status = rez_host_disk_save_status;
    l.online = nes_netplay_active;
    return &l;
}

// Rebuilds the whole table from zero, so a service not assigned here is null. rez_sdl_main calls
// it just before rez_ui_init, when the title, g_win.fds and the settings are in place: the disk
// flag, the frame time and the extras are taken as they are at that moment.
void fill_ui_host()
{
    rez_ui_host &h = g_win.ui_host;
    h = rez_ui_host{};
    h.settings = &g_win.set;
    h.extras = rez_session_extras();
    h.disk_program = g_win.fds;
    h.apply_settings = window_apply_settings;
    h.save_settings = window_save_settings;
    h.request_quit = ui_request_quit;
    h.frames_done = ui_frames_done;
    h.now_ms = ui_now_ms;
    h.title = g_win.title;
    h.save_quick_slot = rez_window_save_state_slot;
    h.load_quick_slot = rez_window_load_state_slot;
    h.mod_provider = const_cast<VorelLauncherCModProvider *>(rez_session_mods_provider());
    h.image_path = g_win.image;
    h.mods_changed = ui_mods_changed;
    h.quick_slot_path = rez_window_quick_slot_prepare(g_win.image, g_win.fds);
    h.save_state = rez_state_save;
    h.restore_state = rez_window_restore_state_blob;
    h.states_available = ui_states_available;
    h.frame_seconds = rez_host_frame_seconds();
    h.links = fill_ui_links();
}

// The SDL error is put into text first, because later SDL calls, the message box among them, may
// replace it. Call this right after the failing SDL call and before shut_down.
void fail_start(const char *what)
{
    char text[512];
    snprintf(text, sizeof text, "%s: %s", what, SDL_GetError());
    rez_diagnostics_error("%s\n", text);
    rez_sdl_error_box("Cannot start game", text);
}

// Picks the OpenGL driver by its index when shaders are available, one is chosen and
// SDL_RENDER_DRIVER does not already decide. Otherwise, or when that fails, SDL chooses an
// accelerated renderer, with software as the last resort. Returns null when all of these fail; the
// caller owns the result.
SDL_Renderer *create_renderer(bool allow_opengl)
{
    char forced[64];
    bool driver_forced = pl_os_env("SDL_RENDER_DRIVER", forced, sizeof forced) != 0;
    // allow_opengl is false for the second attempt in rez_sdl_main, which must not pick again the
    // renderer it has just thrown away.
    if (allow_opengl && rez_shader_available() && g_win.set.shader[0] && !driver_forced) {
        int n = SDL_GetNumRenderDrivers();
        for (int i = 0; i < n; i++) {
            SDL_RendererInfo info;
            if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name && strcmp(info.name, "opengl") == 0) {
                SDL_Renderer *r = SDL_CreateRenderer(g_win.window, i, SDL_RENDERER_ACCELERATED);
                if (r)
                    return r;
                break;
            }
        }
    }
    SDL_Renderer *r = SDL_CreateRenderer(g_win.window, -1, SDL_RENDERER_ACCELERATED);
    if (!r)
        r = SDL_CreateRenderer(g_win.window, -1, SDL_RENDERER_SOFTWARE);
    return r;
}

constexpr const char *kNoSoundNote =
    "No sound device could be opened, so the game is silent.\nCheck the computer's sound output, then restart.";
constexpr uint32_t kNoSoundNoteMs = 8000;

// Sound is optional: a failure at any step leaves dev at 0 and the game runs on in silence. The
// shared audio state is reset first, so nothing from an earlier start remains in it.
void open_audio()
{
    rez_audio_state *a = rez_audio_cb_state();
    *a = rez_audio_state{};
    int game_rate = rez_session_audio_rate(kGameRateOffered);
    SDL_AudioSpec want{}, have{};
    want.freq = game_rate;
    want.format = AUDIO_S16LSB;
    want.channels = 1;
    want.samples = 1024;
    want.callback = rez_audio_callback;
    want.userdata = nullptr;
    // The device may change the frequency and nothing else, so the callback can count on 16-bit
    // mono. The bridge makes up the difference: a game at 48000 Hz on a device opened at 44100 Hz
    // is converted between the two.
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (!dev) {
        rez_diagnostics_error("SDL audio: %s (continuing without sound)\n", SDL_GetError());
    } else {
        audio_bridge_config config;
        audio_bridge_config_defaults(&config);
        config.mode = 0;
        config.channels = 1;
        config.input_rate = game_rate;
        config.output_rate = have.freq;
        vorel_audio *bridge = vorel_audio_create(&config);
        if (!bridge) {
            rez_diagnostics_error("audio bridge: cannot start for %d -> %d Hz (continuing without sound)\n", game_rate,
                                  have.freq);
            // Without a bridge the callback would have nothing to play from, so the device is
            // given back and the state keeps its dev of 0.
            SDL_CloseAudioDevice(dev);
            dev = 0;
        } else {
            // SDL opens a device paused, and the callback does not run until SDL_PauseAudioDevice
            // releases it below. The bridge and the rates must therefore be stored before that
            // call. With --paused the device stays paused.
            a->bridge = bridge;
            a->dev = dev;
            a->rate = game_rate;
            a->device_rate = have.freq;
            a->frequency = pl_clock_frequency();
            if (rez_audio_enable(game_rate) && !g_win.review_paused)
                SDL_PauseAudioDevice(dev, 0);
        }
    }
    const char *driver = SDL_GetCurrentAudioDriver();
    rez_diagnostics_note("audio device=%u driver=%s rate=%d device_rate=%d bridge=vorel-audio-core game_controllers=%d",
                         (unsigned)a->dev, driver ? driver : "none", a->rate, a->device_rate, SDL_NumJoysticks());
    // Said once in the window too, where the player notices the silence (the Audio page of the
    // menu says it for as long as the game runs).
    if (!a->dev)
        rez_window_note_for("NO SOUND", kNoSoundNote, kNoSoundNoteMs);
}

// Finds the port in three steps: the --tcp value, then PELNOR_REZ_TCP, then 4370 if debug.ini lies
// beside the settings. The later steps are tried while the port is still 0, so a negative --tcp
// value keeps the port closed whatever the environment says.
void open_control_port()
{
    int port = g_win.tcp_port;
    if (port == 0) {
        long long from_env = 0;
        pl_number_env("PELNOR_REZ_TCP", 10, 0, 65535, &from_env);
        port = (int)from_env;
    }
    if (port == 0) {
        char path[REZ_SETTINGS_PATH_MAX];
        // The presence of debug.ini is enough; its content is not read here.
        if (rez_settings_beside(rez_settings_default_path(), "debug.ini", path, sizeof path) && pl_os_exists(path))
            port = 4370;
    }
    if (port <= 0)
        return;
    // Commands are registered before the port opens, so that the first request finds them. On a
    // second start the names are still in the table, and registering them again adds nothing.
    rez_window_commands_register();
    rez_chat_register_tcp();
    const rez_host_extras_table *x = rez_session_extras();
    if (x && x->register_commands)
        x->register_commands(x->user, rez_tcp_registrar());
    // Prints the port that is really open, as reported by rez_tcp_port.
    if (rez_tcp_start(port))
        printf("[rez tcp] listening on 127.0.0.1:%d\n", rez_tcp_port());
    else
        fprintf(stderr, "[rez tcp] cannot listen on port %d\n", port);
    // Output to a pipe is buffered, and a tool waiting for the listening line would not see it
    // until much later without the flush.
    fflush(stdout);
}

// Loads the --virtual-pad script and attaches its controller, once per start: before the
// launcher runs (so that the launcher lists it like a pad plugged in beforehand) and kept
// for the game window, which plays its script from the first game frame.
void read_vpad_script()
{
    // Both rez_sdl_prelaunch and rez_sdl_main call this. vpad_tried turns the second call into
    // nothing even after a failure, so an error is printed once per start; shut_down and the next
    // prelaunch clear it.
    if (!g_win.vpad_path || g_win.vpad_joy || g_win.vpad_tried)
        return;
    g_win.vpad_tried = 1;
    // SDL drops controller events while no window of the program has the focus, and a hidden
    // window does not get it. The hint is set before the joystick subsystem starts.
    if (g_win.hidden)
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_SetMainReady();
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) {
        fprintf(stderr, "virtual controller: %s\n", SDL_GetError());
        return;
    }
    char msg[1400];
    // The script is read before the controller is attached, so a script with an error leaves no
    // idle controller behind.
    if (!rez_vpad_load(g_win.vpad_path, &g_win.vpad, msg, sizeof msg)) {
        fprintf(stderr, "%s\n", msg);
        return;
    }
    window_vpad_attach();
}

// Must run while the window, the renderer and the audio device still exist, since it asks SDL
// about them; shut_down therefore calls it ahead of the teardown.
void print_benchmark()
{
    int ww = 0, wh = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(g_win.window, &ww, &wh);
    SDL_GetRendererOutputSize(g_win.renderer, &dw, &dh);
    SDL_RendererInfo info{};
    bool have_info = SDL_GetRendererInfo(g_win.renderer, &info) == 0;
    const char *vd = SDL_GetCurrentVideoDriver();
    const char *ad = SDL_GetCurrentAudioDriver();
    rez_audio_state *a = rez_audio_cb_state();
    printf("window_backend: video_driver=%s renderer=%s flags=%u window_w=%d window_h=%d drawable_w=%d drawable_h=%d "
           "audio_driver=%s\n",
           vd ? vd : "none", have_info && info.name ? info.name : "unknown", have_info ? (unsigned)info.flags : 0u, ww,
           wh, dw, dh, a->dev && ad ? ad : "none");
    double seconds = (double)(window_now() - g_win.loop_start) / (double)pl_clock_frequency();
    // frames_done starts at rez_ring_frame and not at zero, so the count at the start of the loop
    // is subtracted: from 600 to 1800 is 1200 frames, which over 10 seconds gives 120 fps.
    long frames = (long)((int64_t)g_win.frames_done - g_win.loop_start_frame);
    printf("window benchmark: ppu=%s frames=%ld seconds=%.6f fps=%.3f cycles=%llu native_cycles=%llu "
           "audio_device=%u audio_enabled=%u produced_samples=%llu queued_samples=%llu\n",
           rez_ppu_implementation(), frames, seconds, seconds > 0 ? frames / seconds : 0.0,
           (unsigned long long)rez_cycle_count(), (unsigned long long)rez_run_native_cycles, a->dev ? 1u : 0u,
           g_win.set.audio_enabled ? 1u : 0u, (unsigned long long)g_win.produced_samples,
           (unsigned long long)g_win.queued_samples);
    printf("native_intervals: cycles=%llu spans=%llu\n", (unsigned long long)hw_native_interval_cycles,
           (unsigned long long)hw_native_interval_spans);
    fflush(stdout);
}

// Also runs after a start that failed once SDL was up, so the window and the renderer are tested
// for null. Users go before what they use: the bridge after the audio device, the renderer after
// the shader and the presenter, the window after the renderer, SDL last. Pointers and flags are
// cleared so that rez_sdl_main can run again in the same process.
void shut_down()
{
    pl_file_out_close(g_win.pacing_csv);
    g_win.pacing_csv = nullptr;
    pl_file_out_close(g_win.pacing_log);
    g_win.pacing_log = nullptr;
    g_win.pacing_log_tried = 0;
    if (g_win.uncapped)
        print_benchmark();
    // Stopped ahead of the audio, renderer and window teardown, so that it does not run while
    // those are being released.
    rez_emu_thread_stop();
    rez_diagnostics_note("game loop ended; releasing SDL resources");
    write_settings();
    // Delivers queued replies first, which can hold the shutdown for up to REZ_TCP_STOP_WAIT_MS (2
    // seconds) when a client does not read them. The registered commands stay in the table.
    rez_tcp_stop();
    rez_replay_shutdown();
    rez_ui_shutdown(); // also after a failed start: the pause menu may exist without drawing
    g_win.have_menu = 0;
    rez_audio_state *a = rez_audio_cb_state();
    if (a->dev) {
        // The totals are read while the bridge still exists; the state is wiped a few lines below.
        uint64_t t[REZ_AUDIO_PAST_COUNTERS];
        rez_audio_totals(a, t);
        rez_diagnostics_note("audio bridge: pushed=%llu pulled=%llu underruns=%llu overflow_drops=%llu "
                             "concealed=%llu/%llu stall_silences=%llu",
                             (unsigned long long)t[0], (unsigned long long)t[1], (unsigned long long)t[2],
                             (unsigned long long)t[3], (unsigned long long)t[5], (unsigned long long)t[4],
                             (unsigned long long)a->stall_silences);
        // Closing the device ends the callback, which plays from the bridge. Destroying the bridge
        // first could pull it away from a callback still running.
        SDL_CloseAudioDevice(a->dev);
    }
    vorel_audio_destroy(a->bridge);
    *a = rez_audio_state{};
    for (int i = 0; i < g_win.pad_count; i++)
        SDL_GameControllerClose(g_win.pads[i]);
    g_win.pad_count = 0;
    window_vpad_close();
    g_win.vpad_tried = 0;
    // The shader and, further down, the presenter are released while their renderer is alive;
    // SDL_DestroyRenderer also frees the textures made from it, so the reverse order would touch
    // freed objects.
    rez_shader_destroy(g_win.shader, 0);
    g_win.shader = nullptr;
    g_win.shader_tried = 0;
    if (g_win.pointer_hidden) {
        SDL_ShowCursor(1);
        g_win.pointer_hidden = 0;
    }
    rez_chat_release();
    sdl2_presenter_destroy(g_win.pres);
    g_win.pres = nullptr;
    g_win.tex_ok = 0;
    if (g_win.renderer)
        SDL_DestroyRenderer(g_win.renderer);
    if (g_win.window)
        SDL_DestroyWindow(g_win.window);
    g_win.renderer = nullptr;
    g_win.window = nullptr;
    SDL_Quit();
}

} // namespace

// Lets the other window code load and save the settings with the same hook as write_settings, so
// that the game's keys are kept there too.
const rez_settings_extension *window_game_keys(void) { return &GAME_KEYS; }

// The --tcp value (atoi, as it always was), with one line on standard error when it names no
// port: text, a number out of range, 0 (the port then follows PELNOR_REZ_TCP or debug.ini) or
// a negative number (no port opens).
static int32_t tcp_option(const char *value)
{
    char *end = nullptr;
    // strtol reports a number out of range through errno alone and does not clear it, so an old
    // value must be wiped first.
    errno = 0;
    long n = strtol(value, &end, 10);
    // The whole text must be a number: for "43x" the end pointer stops at the x, and for an empty
    // value it does not move at all.
    const bool number = end != value && *end == 0 && errno == 0;
    if (!number || n > 65535 || n < INT32_MIN)
        fprintf(stderr, "--tcp %s: not a port number (1..65535); no port is taken from it\n", value);
    else if (n == 0)
        fprintf(stderr, "--tcp 0: no port; the control port opens only through PELNOR_REZ_TCP or debug.ini\n");
    else if (n < 0)
        fprintf(stderr, "--tcp %s: the control port stays closed\n", value);
    return (int32_t)atoi(value);
}

// Takes one command-line option at a time. The values of --virtual-pad and --mods-root are kept by
// reference and must stay valid until they are used, while the --config path is copied. Switches
// ignore their value, a null value counts as empty, and an unknown name changes nothing.
void rez_sdl_option(const char *name, const char *value)
{
    if (!name)
        return;
    if (!value)
        value = "";
    if (strcmp(name, "--virtual-pad") == 0)
        g_win.vpad_path = value;
    else if (strcmp(name, "--mods-root") == 0)
        g_win.mods_root = value;
    else if (strcmp(name, "--exit-after") == 0)
        g_win.exit_after = (int32_t)atol(value);
    else if (strcmp(name, "--config") == 0)
        copy_text(g_win.set_path, sizeof g_win.set_path, value);
    else if (strcmp(name, "--tcp") == 0)
        g_win.tcp_port = tcp_option(value);
    else if (strcmp(name, "--hidden") == 0)
        g_win.hidden = 1;
    else if (strcmp(name, "--uncapped") == 0)
        g_win.uncapped = 1;
    else if (strcmp(name, "--pause-unfocused") == 0)
        g_win.pause_unfocused = 1;
    else if (strcmp(name, "--paused") == 0)
        g_win.review_paused = 1;
}

// Puts the option fields back to their resting values. The loaded settings, the image path and the
// two launcher flags are not touched. With set_path empty, the next rez_sdl_prelaunch takes the
// default path again.
void rez_sdl_reset_options(void)
{
    g_win.vpad_path = nullptr;
    g_win.mods_root = nullptr;
    g_win.exit_after = -1;
    g_win.tcp_port = 0;
    g_win.hidden = g_win.uncapped = g_win.pause_unfocused = g_win.review_paused = 0;
    g_win.present_out = nullptr;
    g_win.present_every = 0;
    g_win.set_path[0] = 0;
}

void rez_sdl_present_out(const char *path, int32_t every)
{
    // Kept by reference, so the caller's string must live as long as the window run.
    g_win.present_out = path;
    g_win.present_every = every;
}

void rez_sdl_image_path(const char *path) { copy_text(g_win.image, sizeof g_win.image, path); }

// Returns 1 when the box was shown. The diagnostics note is written first in either case, so a
// hidden run still leaves a trace of the error.
int rez_sdl_error_box(const char *title, const char *text)
{
    rez_diagnostics_note("error title=%s text=%s", title ? title : "", text ? text : "");
    if (!boxes_allowed())
        return 0;
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title ? title : "", text ? text : "", nullptr) == 0;
}

// Makes a window title from a path: "/games/a.b.nes" becomes "a.b". The result is cut to 255
// characters or to what out can hold, whichever is less, and is terminated.
void rez_window_title(const char *source, char *out, int out_size)
{
    if (!out || out_size <= 0)
        return;
    if (!source)
        source = "";
    const char *base = source;
    for (const char *p = source; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    size_t n = strlen(base);
    // The extension is cut from real paths alone. A plain title without a slash, such as "Game
    // v1.2", keeps its dot, and so does a file name that begins with its last dot, such as ".nes".
    if (base != source) {
        const char *dot = strrchr(base, '.');
        if (dot && dot != base)
            n = (size_t)(dot - base);
    }
    if (n > 255)
        n = 255;
    if (n > (size_t)out_size - 1)
        n = (size_t)out_size - 1;
    memcpy(out, base, n);
    out[n] = 0;
}

void rez_sdl_net_name_store(const char *name)
{
    // The stored name is not left empty: a null or empty one becomes "Player".
    copy_text(g_win.set.player_name, sizeof g_win.set.player_name, name && name[0] ? name : "Player");
}

// Tells whether a name is set even when buffer is null, so a caller can ask without fetching it.
int rez_sdl_net_name_load(char *buffer, int size)
{
    if (buffer && size > 0)
        copy_text(buffer, (size_t)size, g_win.set.player_name);
    return g_win.set.player_name[0] != 0;
}

// Returns 1 when a window can be expected to open, else 0 with the reason in why. It starts the
// SDL video subsystem for a moment and stops it again, so call it before the window exists.
int rez_sdl_display_usable(char *why, size_t why_size)
{
    copy_text(why, why_size, "");
    char value[256];
    // A driver named in the environment is a deliberate choice and is taken without a trial,
    // including "dummy" and "offscreen".
    if (pl_os_env("SDL_VIDEODRIVER", value, sizeof value))
        return 1;
    SDL_SetMainReady();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        snprintf(why, why_size, "no display: %.120s", SDL_GetError());
        return 0;
    }
    // The name is compared before SDL_QuitSubSystem, because the string belongs to the running
    // driver. A start that succeeds with a driver that draws to no screen still counts as no
    // display.
    const char *driver = SDL_GetCurrentVideoDriver();
    const bool off_screen = !driver || strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (!off_screen)
        return 1;
    // The display the environment names could not be opened (a server that has gone, a
    // forwarding that was not set up).
    if (pl_os_env("DISPLAY", value, sizeof value))
        snprintf(why, why_size, "no display: DISPLAY=%.64s cannot be opened", value);
    else if (pl_os_env("WAYLAND_DISPLAY", value, sizeof value))
        snprintf(why, why_size, "no display: WAYLAND_DISPLAY=%.64s cannot be opened", value);
    else
        snprintf(why, why_size, "no display can be opened");
    return 0;
}

// A start that skips the launcher without a cartridge named: the cartridge the launcher
// remembers is played (*rom_path set) and the launcher stays closed (true). Without one, or
// when it is gone, a skip that comes from "Skip launcher on boot" (from_setting) opens the
// launcher with the reason (false); any other skip goes on without a cartridge (true).
static bool start_remembered(const char **rom_path, bool from_setting)
{
    // Static because *rom_path points into it after this function has returned.
    static char remembered[1024];
    const int found =
        rez_ui_launcher_remembered_rom(g_win.set_path[0] ? g_win.set_path : nullptr, remembered, sizeof remembered);
    // A result of 1 is a cartridge ready to play; 2 is one that is remembered but can no longer be
    // read; anything else here is treated as none chosen.
    if (found == 1) {
        rez_diagnostics_note("launcher skipped: starting the remembered cartridge");
        *rom_path = remembered;
        return true;
    }
    if (!from_setting)
        return true;
    char note[1400];
    if (found == 2) {
        snprintf(note, sizeof note,
                 "\"Skip launcher on boot\" is on, but the cartridge it starts, %s, can no longer be read "
                 "(moved or deleted?). Choose the cartridge again.",
                 remembered);
        *rom_path = remembered; // shown as unreadable, not replaced
    } else {
        snprintf(note, sizeof note,
                 "\"Skip launcher on boot\" is on, but no cartridge has been chosen yet. Choose the cartridge "
                 "here; PLAY remembers it for the next start.");
    }
    // Written to standard error as well as handed to the launcher, so the reason is also there
    // when no launcher window can be opened.
    fprintf(stderr, "%s\n", note);
    rez_ui_launcher_set_start_note(note);
    return false;
}

// Everything before the game window: settings, mods, the virtual controller, then the launcher if
// it is wanted. Returns 0 to go on, 2 when the mods catalog cannot be set up, or the nonzero
// result of the launcher. On 0 the launcher may have changed *rom_path, and the disk mode and BIOS
// path are handed out.
int32_t rez_sdl_prelaunch(const char **rom_path, const char *disk_bios_path, int16_t *disk_mode_out,
                          const char **bios_out)
{
    if (!g_win.set_path[0])
        copy_text(g_win.set_path, sizeof g_win.set_path, rez_settings_default_path());
    // The defaults go in before any file is read, so they stand for a run whose settings file is
    // refused below.
    rez_settings_default(&g_win.set);
    rez_bindings_profile(&g_win.set.bindings, game_profile());
    host_output_own(HOST_OWN_SETTINGS, g_win.set_path); // kept even when it holds no settings
    char bindings[1100];
    if (rez_settings_beside(rez_settings_default_path(), "keybinds.ini", bindings, sizeof bindings))
        host_output_own(HOST_OWN_BINDINGS, bindings);
    const int foreign = rez_settings_foreign(g_win.set_path);
    if (foreign != REZ_SETTINGS_USABLE) {
        // Never read as settings nor written over: the run keeps the defaults.
        if (foreign == REZ_SETTINGS_TOO_LARGE)
            fprintf(stderr, "%s is too large for a settings file (more than %u MiB)", g_win.set_path,
                    (unsigned)(REZ_SETTINGS_FILE_MAX >> 20));
        else if (foreign == REZ_SETTINGS_UNREADABLE)
            fprintf(stderr, "%s cannot be read (%s)", g_win.set_path, strerror(errno));
        else
            fprintf(stderr, "%s holds no settings", g_win.set_path);
        fprintf(stderr, "; it is left untouched and this run uses the default settings\n");
        // The empty path is what protects the file: with it the load here, write_settings and the
        // launcher all go without a settings file.
        g_win.set_path[0] = 0;
    }
    // Without a path the load counts as done, so that the save below is not tried with an empty
    // name. When a load returns 0, the defaults are written out at once.
    int loaded = g_win.set_path[0] ? rez_settings_load(&g_win.set, g_win.set_path, stderr, &GAME_KEYS) : 1;
    rez_settings_profile(&g_win.set, game_profile());
    zapper_flags_from_keybinds();
    window_check_program_folder();
    if (!loaded && !rez_settings_save(&g_win.set, g_win.set_path, &GAME_KEYS))
        window_settings_not_saved(g_win.set_path, errno);

    char root[1200];
    if (g_win.mods_root)
        copy_text(root, sizeof root, g_win.mods_root);
    else if (!rez_settings_beside(rez_settings_default_path(), "mods", root, sizeof root))
        root[0] = 0;
    // root holds up to 1199 characters, so a path that copy_text had to cut is still longer than
    // 1099 and is refused here instead of naming a wrong folder.
    if (strlen(root) > 1099) {
        fprintf(stderr, "Mods catalog path is too long\n");
        return 2;
    }
    host_output_own_folder(HOST_OWN_MODS_FOLDER, root);
    char msg[600];
    msg[0] = 0;
    if (!rez_session_mods_init(root, msg, sizeof msg)) {
        fprintf(stderr, "%s\n", msg);
        rez_sdl_error_box("Mods", msg);
        return 2;
    }

    // A new prelaunch is a new start, so the script may be tried again.
    g_win.vpad_tried = 0;
    read_vpad_script();

    // The launcher opens when forced or asked for on the command line, or unless SkipLauncher,
    // PELNOR_NO_LAUNCHER or --no-launcher says not to.
    char env[32];
    // Unset, empty and values beginning with 0 leave the launcher alone; "1" turns it off.
    bool no_launcher_env = pl_os_env("PELNOR_NO_LAUNCHER", env, sizeof env) && env[0] && env[0] != '0';
    bool skip = vorel_launcher_cli_should_skip(rez_sdl_launcher_option, g_win.set.skip_launcher || no_launcher_env);
    const bool named = rom_path && *rom_path;
    // (PELNOR_NO_LAUNCHER, the tests' switch, keeps a start without a cartridge as it is.)
    if (skip && !rez_sdl_force_launcher && rom_path && !named && !no_launcher_env)
        skip = start_remembered(rom_path, rez_sdl_launcher_option == 0);
    if ((rez_sdl_force_launcher || !skip) && named) {
        // A cartridge named on the command line that cannot be read: the launcher shows it as
        // unreadable (never the remembered one in its place), and standard error says why.
        char why[96];
        if (!host_cartridge_readable(*rom_path, why, sizeof why))
            fprintf(stderr, "cannot read the cartridge %s (%s); choose the cartridge again in the launcher\n",
                    *rom_path, why);
    }
    if (rez_sdl_force_launcher || !skip) {
        // Used up here, so that a later prelaunch in the same process follows the settings again.
        rez_sdl_force_launcher = 0;
        int32_t result = 0;
        if (rez_launcher_available()) {
            const char *image = rom_path && *rom_path ? *rom_path : "";
            // The launcher is told it deals with a disk program when a disk BIOS is expected or
            // when the named image is a disk image.
            int disk = rez_fds_bios_expected() != 0 || rez_fds_image_file(image) ? 1 : 0;
            result = rez_launcher_run(&g_win.set, g_win.set_path[0] ? g_win.set_path : nullptr, rez_session_extras(),
                                      rom_path, disk, disk_bios_path);
        }
        // Without the launcher window a start that would open it goes on as with SkipLauncher.
        rez_diagnostics_note("launcher handoff result=%d", result);
        // Saved whatever the result, so that changes made in the launcher are kept when the player
        // leaves it without starting the game.
        write_settings();
        // No game window follows, so shut_down will not run and the controllers are closed here.
        // With a result of 0 they stay open for the game.
        if (result != 0) {
            for (int i = 0; i < g_win.pad_count; i++)
                SDL_GameControllerClose(g_win.pads[i]);
            g_win.pad_count = 0;
            window_vpad_close();
            return result;
        }
    }
    SDL_version linked;
    SDL_GetVersion(&linked);
    // In the linear field of this note, 2 stands for the sharp filter, which takes precedence over
    // the linear setting.
    rez_diagnostics_note("settings scale=%d fullscreen=%d integer=%d linear=%d audio=%d volume=%d skip_launcher=%d "
                         "view=%d SDL=%u.%u.%u platform=%s",
                         g_win.set.window_scale, g_win.set.fullscreen, g_win.set.integer_scale,
                         g_win.set.sharp_filter ? 2 : g_win.set.linear_filter, g_win.set.audio_enabled,
                         g_win.set.volume, g_win.set.skip_launcher, g_win.set.view_mode, linked.major, linked.minor,
                         linked.patch, SDL_GetPlatform());
    const rez_host_extras_table *x = rez_session_extras();
    // View mode 0 is not passed on, which leaves the game's extras with their own starting view.
    if (g_win.set.view_mode != 0 && x && x->set_view_mode)
        x->set_view_mode(x->user, g_win.set.view_mode);
    if (disk_mode_out)
        *disk_mode_out = g_win.set.fds_mode;
    // Points into g_win.set and is not a copy, so the text changes with the settings; null means
    // no BIOS is chosen.
    if (bios_out)
        *bios_out = g_win.set.fds_bios[0] ? g_win.set.fds_bios : nullptr;
    return 0;
}

// The boot barrier's poll while the window is open: a closed window or Escape leaves the match.
static int window_leave_poll(void)
{
    // Without the SDL event subsystem there is no queue to read.
    if (!SDL_WasInit(SDL_INIT_EVENTS))
        return 0;
    if (pl_signal_stop_requested()) {
        g_win.quit_asked = 1;
        return 1;
    }
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        // SDL sends SDL_QUIT after the last window is closed. Remembering the close event tells
        // the two apart: closing the window leaves the match, while a quit that came without it
        // also sets quit_asked.
        if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)
            g_win.close_seen = 1;
        if (e.type == SDL_QUIT && !g_win.close_seen)
            g_win.quit_asked = 1;
        if (e.type == SDL_QUIT || (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE))
            return 1;
    }
    return 0;
}

// 1 when a stop signal or a quit not caused by closing the window ended the wait; rez_sdl_main
// clears it at each start.
int rez_sdl_quit_asked(void) { return g_win.quit_asked; }

// Runs one game window from start to end. Returns 2 for a refused option, 1 when SDL, the window,
// the renderer or the texture cannot be made, 3 when netplay is still active at the end, else 0.
// Steps that are not vital, such as sound, the menus and the control port, may fail without
// stopping the game.
int32_t rez_sdl_main(const char *title, int32_t scale)
{
    // An uncapped run is a benchmark whose figures are printed at the end, so it must have an end;
    // the resting value -1 is refused as well.
    if (g_win.uncapped && g_win.exit_after < 1) {
        fprintf(stderr, "--uncapped requires a positive --exit-after frame limit\n");
        return 2;
    }
    g_win.running = 1;
    g_win.close_seen = g_win.quit_asked = 0;
    g_win.pres = nullptr;
    g_win.tex_ok = 0;
    // Counting goes on from the current frame of the run, not from zero; loop_start_frame later
    // holds the same value for the benchmark.
    g_win.frames_done = (int32_t)rez_ring_frame;
    rez_window_title(title, g_win.title, sizeof g_win.title);

    SDL_SetMainReady();
    if (g_win.hidden)
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    rez_diagnostics_note("initializing SDL video/controllers/audio");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) {
        fail_start("SDL initialization failed");
        return 1;
    }
    if (!g_win.set_path[0]) {
        rez_settings_default(&g_win.set);
        rez_bindings_profile(&g_win.set.bindings, game_profile());
    }
    g_win.holds = rez_window_holds{};
    rez_window_commands_reset();
    // A scale given by the caller replaces the one from the settings. It has to be in place before
    // window_size works out the first window size.
    if (scale > 0)
        g_win.set.window_scale = scale;
    g_win.fds = rez_is_fds() ? 1 : 0;
    g_win.picture_rendered = 0;
    g_win.set.bindings.shortcut_mask = g_win.fds ? 0u : 1u;

    // The plain NES size stands unless window_picture reports another one.
    int pic_w = 256, pic_h = 240;
    window_picture(&pic_w, &pic_h);
    int ww = 0, wh = 0;
    window_size(0, &ww, &wh);
    uint32_t flags =
        SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | (g_win.hidden ? (uint32_t)SDL_WINDOW_HIDDEN : 0u);
    g_win.window = SDL_CreateWindow(g_win.title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, ww, wh, flags);
    g_win.window_w = ww;
    g_win.window_h = wh;
    if (g_win.window)
        g_win.renderer = create_renderer(true);
    if (!g_win.window || !g_win.renderer) {
        fail_start("Could not create the game window or renderer");
        shut_down();
        return 1;
    }

    // Vsync: probe switching only when the setting asks for it.
    uint8_t supported = 0, active = 0;
    // Fast-forward needs vsync that can also be switched off, so both directions are tried, ending
    // with off. If it turns on but not off, supported is 0 and the renderer is replaced, since it
    // would hold every frame to the display rate. Vsync is switched on again for a supported
    // renderer in a run that is not uncapped.
    if (g_win.set.vsync) {
        bool on = SDL_RenderSetVSync(g_win.renderer, 1) == 0;
        bool off = SDL_RenderSetVSync(g_win.renderer, 0) == 0;
        supported = on && off;
        if (!off) {
            SDL_DestroyRenderer(g_win.renderer);
            g_win.renderer = create_renderer(false);
            if (!g_win.renderer) {
                fail_start("Could not create the game window or renderer");
                shut_down();
                return 1;
            }
        }
        if (supported && !g_win.uncapped && SDL_RenderSetVSync(g_win.renderer, 1) == 0)
            active = 1;
    }
    // Textures belong to their renderer, so this waits until the vsync probe has settled which
    // renderer stays.
    if (!window_ensure_texture(pic_w, pic_h)) {
        fail_start("Could not create the game window or renderer");
        shut_down();
        return 1;
    }
    if (g_win.set.vsync)
        fprintf(stderr, "vsync %s\n",
                supported ? "available: disabled while fast-forwarding or uncapped"
                          : "unavailable: presenting without synchronization");
    window_apply_settings();
    const rez_host_extras_table *extras = rez_session_extras();
    // For a windowed start in video mode 4 the window takes the width the game hints at, kept
    // within 256 to 864 and made even: a hint of 427 gives 426.
    if (g_win.set.fullscreen == 0 && rez_video_mode() == 4 && extras && extras->wide_width_hint > 0) {
        int wide = extras->wide_width_hint < 256 ? 256 : extras->wide_width_hint > 864 ? 864 : extras->wide_width_hint;
        wide &= ~1;
        // The width is for 240 lines and is scaled to the texture height, with 120 added to round
        // to the nearest. Width 426 with a texture 240 high at scale 3 gives 1278 x 720.
        int w = (wide * g_win.tex_h + 120) / 240 * g_win.set.window_scale;
        int h = g_win.set.window_scale * g_win.tex_h;
        SDL_SetWindowSize(g_win.window, w, h);
        g_win.window_w = w;
        g_win.window_h = h;
    }
    {
        SDL_RendererInfo info{};
        bool have = SDL_GetRendererInfo(g_win.renderer, &info) == 0;
        const char *vd = SDL_GetCurrentVideoDriver();
        rez_diagnostics_note("game window ready driver=%s renderer=%s flags=%u texture=%dx%d displays=%d",
                             vd ? vd : "none", have && info.name ? info.name : "unknown",
                             have ? (unsigned)info.flags : 0u, g_win.tex_w, g_win.tex_h, SDL_GetNumVideoDisplays());
    }
    rez_video_window_ready();
    {
        int ow = 0, oh = 0;
        // On a high-density display the output has more pixels than the window size says, so the
        // video code is given the renderer's own figures.
        SDL_GetRendererOutputSize(g_win.renderer, &ow, &oh);
        rez_video_window_resized(ow, oh);
    }
    // 14. The in-game menus.
    fill_ui_host();
    rez_state_ui_configure(g_win.set.rewind_enabled, g_win.set.rewind_depth, g_win.set.rewind_interval);
    // The table is passed by address and lives in g_win, so it stays valid for as long as the
    // menus use it. When the menus cannot start, the game runs without them.
    g_win.have_menu = rez_ui_init(g_win.window, g_win.renderer, &g_win.ui_host) ? 1 : 0;
    open_audio();
    // 16. The netplay boot barrier (nothing offline).
    nes_netplay_set_leave_poll(window_leave_poll);
    // A refusal does not return here: running drops to 0, the remaining set-up is done, the loop
    // is skipped and shut_down releases everything along the usual path.
    if (rez_net_boot() != 0) {
        fprintf(stderr, "[cycle netplay] boot refused: %.95s\n", nes_netplay_last_error());
        g_win.running = 0;
    }
    // Taken out again at once, so that nothing but the window's own code drains the event queue
    // from here on.
    nes_netplay_set_leave_poll(nullptr);
    if (g_win.running && g_win.review_paused && nes_netplay_active()) {
        rez_diagnostics_error("--paused requires offline play\n");
        g_win.running = 0;
    }
    // Does nothing when rez_sdl_prelaunch has already tried the script. It comes before
    // window_open_pads, so that the virtual controller is attached by the time the controllers are
    // opened.
    read_vpad_script();
    open_control_port();
    window_open_pads();
    // Static, so that the address given to the replay code stays valid after this function
    // returns.
    static const rez_replay_host replay_host = {.hle_plan = rez_host_hle_plan,
                                                .settings_path = rez_settings_default_path};
    rez_replay_set_host(&replay_host);
    rez_replay_set_config_path(g_win.set_path);
    rez_replay_init(g_win.title);
    window_show_folder_notice();

    // Pacing clock.
    uint64_t freq = pl_clock_frequency();
    char csv_path[1024];
    // The pacing log is written when PELNOR_PACING_LOG names a file. Its first line carries the
    // clock frequency and the frame length, which a reader needs to turn ticks into seconds;
    // shut_down closes the file.
    if (pl_os_env("PELNOR_PACING_LOG", csv_path, sizeof csv_path)) {
        g_win.pacing_csv = pl_file_out_open(csv_path, PL_FILE_TRUNCATE, 65536);
        if (g_win.pacing_csv)
            pl_file_out_printf(g_win.pacing_csv, "frequency,%llu,seconds,%.12f\n", (unsigned long long)freq,
                               rez_host_frame_seconds());
    }
    // The clock is read after the slow set-up, so that time spent opening devices or waiting at
    // the netplay barrier does not make the first frame late or count in the benchmark.
    uint64_t now = window_now();
    rez_pacing_init(&g_win.pacing, freq, rez_host_frame_seconds(), now);
    // Set after rez_pacing_init, so that the results of the probe are not lost when the pacing
    // record is initialised.
    g_win.pacing.vsync_active = active;
    g_win.pacing.vsync_supported = supported;
    g_win.ib = rez_ib_state{};
    g_win.pic_due = 0;
    g_win.loop_start = now;
    g_win.loop_start_frame = g_win.frames_done;
    g_win.produced_samples = g_win.queued_samples = 0;
    SDL_SetWindowTitle(g_win.window, g_win.title);
    // Zero here means the netplay start was refused, --paused was combined with netplay, or
    // something asked to quit during set-up.
    if (g_win.running)
        window_loop();
    shut_down();
    return nes_netplay_active() ? 3 : 0;
}
