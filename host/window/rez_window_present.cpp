// The window's picture, composition, presentation and pacing, settings application, game
// controllers and the virtual controller.
#include "host/window/rez_chat.h"
#include "host/window/rez_emu_thread.h"
#include "host/window/rez_window_commands.h"
#include "host/window/rez_window_internal.h"

#include "core/hw_machine.h"
#include "diagnostics/png_file.h"
#include "platform/pl_clock.h"
#include "platform/pl_os.h"
#include "runtime/rez_picture.h"
#include "runtime/rez_replay.h"

#include <errno.h>
#include "runtime/rez_session.h"
#include "runtime/rez_width.h"
#include "ui/rez_state_ui.h"
#include "ui/rez_ui_imgui.h"
#include "ui/rez_ui_menu.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Clock adapters of the pacing.
uint64_t clock_now(void *) { return pl_clock_now(); }
// The pacing asks for a relative wait, while the platform clock sleeps until a point in time, so
// the ticks are added to the present reading. The result is 1 whatever happened during the sleep.
int clock_timer(void *, uint64_t ticks)
{
    pl_clock_sleep_until(pl_clock_now() + ticks);
    return 1;
}
void clock_delay(void *, uint32_t ms) { SDL_Delay(ms); }

rez_pacing_clock window_clock()
{
    return rez_pacing_clock{.user = nullptr,
                            .frequency = pl_clock_frequency(),
                            .now = clock_now,
                            .timer_wait = clock_timer,
                            .delay_ms = clock_delay};
}

// SDL reports success as 0; the pacing gets 1 for a switch that took effect and 0 for one the
// renderer refused.
int set_vsync(void *, int on) { return SDL_RenderSetVSync(g_win.renderer, on) == 0; }

// The sharp factor of the plain copy.
int sharp_factor()
{
    // Integer scaling already gives whole multiples, so the sharp factor is left at 0 there as
    // well as when the filter is off.
    if (!g_win.set.sharp_filter || SDL_RenderGetIntegerScale(g_win.renderer))
        return 0;
    float sx = 1, sy = 1;
    SDL_RenderGetScale(g_win.renderer, &sx, &sy);
    // The smaller scale counts, cut down to a whole number: 3.75 by 3.2 gives 3. A scale of 1.9
    // gives 1, which is below the least useful factor and so becomes 0.
    int f = (int)(sx < sy ? sx : sy);
    return f >= 2 ? f : 0;
}

// The two filters exclude each other here: with both settings on, the sharp one wins and the
// texture is sampled without linear filtering.
int presenter_linear() { return g_win.set.linear_filter && !g_win.set.sharp_filter ? 1 : 0; }

void draw_crosshair(int pic_w)
{
    zapper_status z{};
    // While a frame runs on the emulation thread, the gun's live state belongs to that thread. The
    // copy window_run_frame took just before handing the frame over is used instead.
    if (rez_emu_frame_active())
        z = g_win.present_zapper;
    else
        rez_zapper_state(&z);
    int x = -1, y = -1;
    bool mouse_driven = !g_win.zapper_override;
    // x stays -1, which hides the crosshair, when no gun is attached or it points nowhere. A
    // mouse-driven aim is already in picture coordinates; a position set through the control port
    // is in native ones and has to be shifted.
    if (z.port) {
        if (mouse_driven) {
            x = g_win.aim_x;
            y = g_win.aim_y;
        } else if (z.x >= 0) {
            // The native 256 columns sit inside a wider picture. For an own picture 400 wide the
            // origin is 400 / 2 - 128 = 72, so a gun at column 10 is drawn at 82; at a width of
            // 256 nothing is added.
            int origin = g_win.picture_rendered ? rez_render_native_origin(pic_w) : pic_w / 2 - 128;
            x = z.x + (pic_w > 256 ? origin : 0);
            y = z.y;
        }
    }
    bool menu = g_win.have_menu && rez_ui_menu_open();
    bool draw = z.port && g_win.set.zapper_crosshair && x >= 0 && x < pic_w && !(mouse_driven && x < 0) && !menu;
    if (!draw) {
        // The system pointer is given back only if it was hidden here. The event handler clears
        // the same flag when the mouse leaves or focus is lost, so both places have to keep it in
        // step with SDL.
        if (g_win.pointer_hidden) {
            SDL_ShowCursor(1);
            g_win.pointer_hidden = 0;
        }
        return;
    }
    bool focus = (SDL_GetWindowFlags(g_win.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
    if (focus && !g_win.pointer_hidden) {
        SDL_ShowCursor(0);
        g_win.pointer_hidden = 1;
    } else if (!focus && g_win.pointer_hidden) {
        SDL_ShowCursor(1);
        g_win.pointer_hidden = 0;
    }
    SDL_SetRenderDrawColor(g_win.renderer, 0, 0, 0, 255);
    SDL_Rect h{x - 5, y - 1, 11, 3}, v{x - 1, y - 5, 3, 11};
    SDL_RenderFillRect(g_win.renderer, &h);
    SDL_RenderFillRect(g_win.renderer, &v);
    SDL_SetRenderDrawColor(g_win.renderer, 255, 255, 255, 255);
    SDL_RenderDrawLine(g_win.renderer, x - 4, y, x + 4, y);
    SDL_RenderDrawLine(g_win.renderer, x, y - 4, x, y + 4);
}

// Reads the renderer's whole output as ARGB8888 (the caller frees); null on failure.
uint32_t *read_output(int *w, int *h)
{
    if (SDL_GetRendererOutputSize(g_win.renderer, w, h) != 0 || *w <= 0 || *h <= 0)
        return nullptr;
    uint32_t *pixels = (uint32_t *)malloc((size_t)*w * (size_t)*h * 4);
    if (!pixels)
        return nullptr;
    SDL_Rect viewport;
    SDL_RenderGetViewport(g_win.renderer, &viewport);
    SDL_Rect whole{0, 0, *w, *h};
    // The logical size is kept because the read needs it switched off; with it on, the rectangle
    // would be taken in picture pixels rather than output pixels.
    int logical_w = 0, logical_h = 0;
    SDL_RenderGetLogicalSize(g_win.renderer, &logical_w, &logical_h);
    // The read is made in output pixels, outside the logical scaling.
    SDL_RenderSetLogicalSize(g_win.renderer, 0, 0);
    SDL_RenderSetScale(g_win.renderer, 1.0f, 1.0f);
    SDL_RenderSetViewport(g_win.renderer, &whole);
    int r = SDL_RenderReadPixels(g_win.renderer, &whole, SDL_PIXELFORMAT_ARGB8888, pixels, *w * 4);
    // The logical size comes back before the result is checked, so a failed read does not leave
    // later drawing unscaled.
    SDL_RenderSetLogicalSize(g_win.renderer, logical_w, logical_h);
    window_apply_picture_scale();
    if (r != 0) {
        free(pixels);
        return nullptr;
    }
    return pixels;
}

void write_present_out()
{
    // The count is tested before window_present_stage raises it, so with an interval of 60 the
    // counts 0, 60 and 120 write a file. Passes that draw nothing raise the count too, and a
    // multiple that falls on one of them is skipped.
    if (!g_win.present_out || g_win.present_every <= 0 || g_win.pacing.presented % g_win.present_every != 0)
        return;
    int w = 0, h = 0;
    uint32_t *pixels = read_output(&w, &h);
    if (!pixels)
        return;
    const char *path = g_win.present_out;
    const char *slash = strrchr(path, '/');
    const char *dot = strrchr(path, '.');
    // A dot before the last slash belongs to a folder, not to an extension. At frame 12,
    // "shots/a.png" becomes "shots/a_00012.png", and "out.d/pic" becomes "out.d/pic_00012.png".
    if (dot && slash && dot < slash)
        dot = nullptr;
    int stem = dot ? (int)(dot - path) : (int)strlen(path);
    char name[1200];
    snprintf(name, sizeof name, "%.*s_%05ld%s", stem, path, (long)g_win.frames_done, dot ? dot : ".png");
    if (!window_write_png(name, pixels, w, h))
        fprintf(stderr, "cannot write %s\n", name);
    free(pixels);
}

void pacing_log_line()
{
    char value[1024];
    // The environment is looked at once, on the first presented picture; a log that could not be
    // opened is not tried again on each frame.
    if (!g_win.pacing_log_tried) {
        g_win.pacing_log_tried = 1;
        if (pl_os_env("REZ_PACING_LOG", value, sizeof value))
            g_win.pacing_log = pl_file_out_open(value, PL_FILE_TRUNCATE, 65536);
    }
}

// Differences of unsigned ticks wrap when the second stamp is the later one. Going through a
// signed type prints those as a small negative time instead of a huge one.
double ms(uint64_t ticks) { return (double)(int64_t)ticks * 1000.0 / (double)pl_clock_frequency(); }

void ib_log(void *, const char *text)
{
    if (g_win.pacing_log)
        pl_file_out_write(g_win.pacing_log, text, strlen(text));
}

void ib_prepare(void *, double phase)
{
    const rez_host_extras_table *x = rez_session_extras();
    if (x && x->inbetween)
        x->inbetween(x->user, phase);
}

// Composes and presents at once, without the spacing, logging and counting of
// window_present_stage. It therefore does not move the presented count or answer commands that
// wait for a composed picture.
void ib_show(void *)
{
    window_show();
    SDL_RenderPresent(g_win.renderer);
}

const rez_ib_calls k_ib_calls{.user = nullptr, .prepare = ib_prepare, .present = ib_show, .log = ib_log};

// Whether the game asks for frames on the emulation thread (its pictures are then spaced).
bool thread_mode()
{
    const rez_host_extras_table *x = rez_session_extras();
    return x && x->run_frames_on_thread && x->inbetween_rate != 0;
}

} // namespace

// The window's time stamps are ticks of this clock and are compared with the pacing's deadlines.
// SDL's millisecond ticks, used for notes and the disk shortcut, must not be mixed with them.
uint64_t window_now(void) { return pl_clock_now(); }

const uint32_t *window_picture(int *width, int *height)
{
    int own = 0;
    const uint32_t *pixels = rez_session_picture(width, height, &own);
    // The flag describes the picture fetched last. The crosshair and the mouse aim read it to
    // choose the native origin, so they rely on this call having come first.
    g_win.picture_rendered = own ? 0 : 1;
    return pixels;
}

void window_apply_picture_scale(void)
{
    if (!g_win.renderer)
        return;
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(g_win.renderer, &ow, &oh);
    // Whole multiples are used only if the picture fits at least once. A 256 wide picture in an
    // output 200 wide has no whole factor, so it falls back to fractional scaling.
    bool wanted = g_win.set.integer_scale && ow >= g_win.tex_w && oh >= g_win.tex_h;
    if ((SDL_RenderGetIntegerScale(g_win.renderer) == SDL_TRUE) != wanted)
        SDL_RenderSetIntegerScale(g_win.renderer, wanted ? SDL_TRUE : SDL_FALSE);
}

int window_ensure_texture(int width, int height)
{
    if (g_win.pres) {
        // An unchanged size with a working texture is the usual case and returns before any
        // renderer state is touched. After a failure tex_ok is 0, so the next call tries again.
        if (g_win.tex_ok && g_win.pres->source && g_win.pres->source_width == width &&
            g_win.pres->source_height == height)
            return 1;
        g_win.tex_ok = sdl2_presenter_resize(g_win.pres, width, height) ? 1 : 0;
    } else {
        g_win.pres = sdl2_presenter_create(g_win.renderer, SDL_PIXELFORMAT_ARGB8888, width, height, presenter_linear());
        g_win.tex_ok = g_win.pres ? 1 : 0;
    }
    g_win.tex_w = width;
    g_win.tex_h = height;
    if (g_win.renderer) {
        // With the logical size equal to the picture's, everything drawn afterwards, such as the
        // crosshair, uses picture pixels, and SDL scales it to the output.
        SDL_RenderSetLogicalSize(g_win.renderer, width, height);
        window_apply_picture_scale();
    }
    return g_win.tex_ok;
}

void window_size(int display, int *width, int *height)
{
    int pw = g_win.tex_w > 0 ? g_win.tex_w : 256, ph = g_win.tex_h > 0 ? g_win.tex_h : 240;
    // Before the first texture exists, the size comes from the picture itself, with 256 by 240 as
    // the starting values.
    if (g_win.tex_w <= 0)
        window_picture(&pw, &ph);
    SDL_Rect r{};
    bool have = display >= 0 && SDL_GetDisplayUsableBounds(display, &r) == 0;
    rez_window_fit(g_win.set.window_scale, pw, ph, have, r.w, r.h, width, height);
}

void window_apply_settings(void)
{
    rez_host_settings_changed();
    // Any setting other than 1 counts as 0, and the audio is touched only when the choice really
    // changes, since this function runs after every settings change.
    int wanted = g_win.set.synthesis == 1 ? 1 : 0;
    if (rez_audio_synthesis() != wanted) {
        rez_set_audio_synthesis(wanted);
        rez_audio_state *a = rez_audio_cb_state();
        if (a->dev && a->rate) {
            rez_audio_enable(a->rate);
            rez_audio_reset_if_fed(a);
        }
    }
    if (!g_win.window)
        return;
    // SDL's desktop full-screen value contains the plain full-screen bit, so the masked flags are
    // compared for equality below. Testing the one bit would take desktop mode for exclusive mode.
    uint32_t fs = SDL_GetWindowFlags(g_win.window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP);
    int display = SDL_GetWindowDisplayIndex(g_win.window);
    if (g_win.set.fullscreen == 1) {
        if (fs != SDL_WINDOW_FULLSCREEN_DESKTOP)
            SDL_SetWindowFullscreen(g_win.window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else if (g_win.set.fullscreen == 2) {
        if (fs != SDL_WINDOW_FULLSCREEN)
            SDL_SetWindowFullscreen(g_win.window, SDL_WINDOW_FULLSCREEN);
    } else {
        // Leaving full screen sets the size in any case, after the mode switch. An already
        // windowed window is resized only if the computed size differs from the stored one, so an
        // unrelated setting sends no needless resize.
        int w = 0, h = 0;
        window_size(display, &w, &h);
        if (fs) {
            SDL_SetWindowFullscreen(g_win.window, 0);
            SDL_SetWindowSize(g_win.window, w, h);
            g_win.window_w = w;
            g_win.window_h = h;
        } else if (w != g_win.window_w || h != g_win.window_h) {
            SDL_SetWindowSize(g_win.window, w, h);
            g_win.window_w = w;
            g_win.window_h = h;
        }
    }
    if (g_win.renderer)
        SDL_RenderSetLogicalSize(g_win.renderer, g_win.tex_w, g_win.tex_h);
    window_apply_picture_scale();
    sdl2_presenter_set_linear(g_win.pres, presenter_linear());
}

void window_save_settings(void)
{
    // Without a settings path nothing is written and nothing is reported. errno is passed on
    // directly after the failed save, before another call can change it.
    if (g_win.set_path[0] && !rez_settings_save(&g_win.set, g_win.set_path, window_game_keys()))
        window_settings_not_saved(g_win.set_path, errno);
}

// Builds the picture in the back buffer but does not present it; that is left to the caller. The
// layers are drawn back to front: the picture, the crosshair, the chat, then the menus. Without a
// picture or a texture it returns before clearing.
void window_show(void)
{
    int w = 0, h = 0;
    const uint32_t *pixels = window_picture(&w, &h);
    if (g_win.have_menu && pixels && rez_ui_menu_open())
        rez_state_ui_picture(pixels, w, h); // the browser's live thumbnail follows the picture
    if (!pixels || !window_ensure_texture(w, h))
        return;
    sdl2_presenter_upload(g_win.pres, pixels, w * 4);
    SDL_SetRenderDrawColor(g_win.renderer, 0, 0, 0, 255);
    SDL_RenderClear(g_win.renderer);
    SDL_Rect dst{0, 0, w, h};
    bool drawn = false;
    // One attempt per setup: a shader that fails to build would otherwise be compiled again on
    // every picture. A renderer reset clears the mark in the event handler, which allows a new
    // attempt.
    if (g_win.set.shader[0] && !g_win.shader_tried) {
        g_win.shader_tried = 1;
        g_win.shader = rez_shader_create(g_win.renderer, g_win.set.shader);
        if (!g_win.shader)
            fprintf(stderr, "[Video shader] unavailable; using standard SDL output\n");
    }
    if (g_win.shader) {
        drawn = rez_shader_draw(g_win.shader, g_win.window, g_win.renderer, sdl2_presenter_texture(g_win.pres), &dst,
                                g_win.set.linear_filter) != 0;
        // The picture just drawn by the shader still counts for this pass. Because shader_tried
        // stays set, the shader is not built again on the next one.
        if (rez_shader_too_slow(g_win.shader)) { // it said so; the standard output from now on
            rez_shader_destroy(g_win.shader, 0);
            g_win.shader = nullptr;
        }
    }
    // Also taken when a shader exists but could not draw, so a failing shader does not leave the
    // window black.
    if (!drawn)
        sdl2_presenter_copy(g_win.pres, sdl2_presenter_texture(g_win.pres), nullptr, &dst, w, h, sharp_factor());
    draw_crosshair(w);
    rez_chat_draw(g_win.renderer);
    rez_ui_render();
}

// Runs once per pass that is not re-simulated, even when there is nothing to draw: only the
// drawing is conditional, while the count, the exit check and the wait always follow. That keeps a
// menu or minimised pass from spinning at full speed.
void window_present_stage(const rez_pacing_flags *flags, int draw)
{
    rez_pacing &p = g_win.pacing;
    uint64_t present_start = window_now();
    rez_pacing_flags f = *flags;
    f.vsync_wanted = g_win.set.vsync ? 1 : 0;
    if (draw && rez_pacing_should_present(&p, &f, present_start, set_vsync, nullptr)) {
        window_show();
        // Commands and the picture file read the back buffer, whose content SDL no longer
        // guarantees after SDL_RenderPresent, so both come before it.
        rez_window_commands_composed();
        write_present_out();
        present_start = window_now();
        bool held = thread_mode() && !p.vsync_active && !f.unpaced && !f.unlimited && !f.idle;
        if (held) {
            // Pictures of the thread mode are spaced: wait for the held time first.
            uint64_t due = rez_pacing_hold_until(&p, g_win.pic_due, present_start);
            if (due) {
                uint64_t ms_left = (due - present_start) * 1000 / pl_clock_frequency();
                // SDL_Delay may sleep too long, so it covers all but the last part and the loop
                // below spins through the rest. With 5.7 ms left, the division gives 5, the delay
                // takes 4 and about 1.7 ms are spun.
                if (ms_left > 1)
                    SDL_Delay((uint32_t)(ms_left - 1));
                while (window_now() < due) {
                }
            }
            present_start = window_now();
        }
        SDL_RenderPresent(g_win.renderer);
        rez_pacing_presented(&p, window_now());
        // The next due time counts from before the present call, so time spent blocked inside it
        // does not stretch the spacing.
        g_win.pic_due = held ? present_start + p.period_less : 0;
        pacing_log_line();
        if (g_win.pacing_log) {
            pl_file_out_printf(g_win.pacing_log,
                               "\n%ld frame: work %.2f present %.2f vsync %d (late %.2f emu+ib %.2f extras %.2f "
                               "draw+hold %.2f) |",
                               (long)g_win.frames_done, ms(present_start - p.last_deadline),
                               ms(p.last_present - present_start), p.vsync_active,
                               ms(g_win.frame_start - p.last_deadline), ms(g_win.emu_end - g_win.frame_start),
                               ms(g_win.extras_end - g_win.emu_end), ms(present_start - g_win.extras_end));
            pl_file_out_flush(g_win.pacing_log);
        }
        rez_video_apply_pending();
    }
    p.presented++;
    // A negative exit_after means no limit. Clearing the flag does not cut this pass short; the
    // window loop sees it when it next tests its condition.
    if (g_win.exit_after >= 0 && g_win.frames_done >= g_win.exit_after)
        g_win.running = 0;
    if (g_win.pacing_csv) { // read while the window runs: each pass's line is written out at once
        pl_file_out_printf(g_win.pacing_csv, "%ld,%llu,%llu\n", (long)g_win.frames_done,
                           (unsigned long long)window_now(), (unsigned long long)p.last_present);
        pl_file_out_flush(g_win.pacing_csv);
    }
    // An unpaced pass tells the pacing so and leaves before the in-between pictures, which exist
    // only to fill a wait.
    if (flags->unlimited || g_win.uncapped) {
        rez_pacing_unpaced(&p, window_now());
        return;
    }
    g_win.ib.active = 0;
    uint64_t deadline = rez_pacing_deadline(&p);
    // The game's in-between pictures, when it offers them, fill the wait.
    const rez_host_extras_table *x = rez_session_extras();
    rez_pacing_clock clock = window_clock();
    // In-between pictures are shown only up to this deadline. If the set is still active
    // afterwards, the next frame may run on the emulation thread while window_ib_present_rest
    // shows what remains.
    if (rez_ib_arm(&g_win.ib, &p, x && x->inbetween, x ? x->inbetween_rate : 0, flags->idle, flags->unpaced,
                   window_now(), deadline))
        rez_ib_present(&g_win.ib, &clock, &k_ib_calls, deadline);
    rez_pacing_wait(&p, &clock, deadline);
}

// Handed to rez_emu_thread_frame as the window's work during a threaded frame. The largest
// possible deadline means that no frame deadline cuts the remaining pictures off.
void window_ib_present_rest(void *)
{
    rez_pacing_clock clock = window_clock();
    rez_ib_present(&g_win.ib, &clock, &k_ib_calls, UINT64_MAX);
}

uint32_t *window_read_output(int *width, int *height) { return read_output(width, height); }

int window_write_png(const char *path, const uint32_t *pixels, int width, int height)
{
    return png_write_argb(path, pixels, width, height, width) == 0;
}

int window_screenshot_path(int32_t *counter, char *out, size_t out_size)
{
    // Never the working folder: the folder of the settings in use, else the program's.
    const char *settings = g_win.set_path[0] ? g_win.set_path : rez_settings_default_path();
    // The counter moves on with every try, so later shots do not test the same names again. From
    // 3, with shots 3 and 4 on disk, the result is rez_shot_0005.png and the counter is left at 6.
    for (int tries = 0; tries < 10000 && *counter >= 0; tries++) {
        char name[64];
        snprintf(name, sizeof name, "rez_shot_%04d.png", (int)(*counter)++);
        if (!rez_settings_beside(settings, name, out, out_size))
            return 0;
        if (!pl_os_exists(out)) // an earlier shot is never written over
            return 1;
    }
    out[0] = 0;
    return 0;
}

// Closes and reopens everything on each change, so earlier controller pointers become invalid and
// pad numbers may shift. Numbers are dense: if device 0 is a plain joystick and device 1 a
// controller, that controller becomes pad 0.
void window_open_pads(void)
{
    for (int i = 0; i < g_win.pad_count; i++)
        SDL_GameControllerClose(g_win.pads[i]);
    g_win.pad_count = 0;
    int n = SDL_NumJoysticks();
    for (int i = 0; i < n && g_win.pad_count < REZ_WINDOW_MAX_PADS; i++) {
        if (!SDL_IsGameController(i))
            continue;
        SDL_GameController *c = SDL_GameControllerOpen(i);
        if (!c)
            continue;
        int k = g_win.pad_count++;
        g_win.pads[k] = c;
        SDL_JoystickGUID guid = SDL_JoystickGetGUID(SDL_GameControllerGetJoystick(c));
        SDL_JoystickGetGUIDString(guid, g_win.pad_guid[k], REZ_DEVICE_TEXT);
        const char *name = SDL_GameControllerName(c);
        printf("[rez input] controller %d: %s (%s)\n", k, name ? name : "", g_win.pad_guid[k]);
    }
    fflush(stdout);
}

int window_vpad_attach(void)
{
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = 6;
    desc.nbuttons = 21;
    desc.nhats = 0;
    desc.name = "Pelnor virtual controller";
    int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index >= 0)
        g_win.vpad_joy = SDL_JoystickOpen(index);
    if (index < 0 || !g_win.vpad_joy) {
        fprintf(stderr, "virtual controller: %s\n", SDL_GetError());
        return 0;
    }
    printf("[rez input] virtual controller attached (%d steps)\n", g_win.vpad.count);
    fflush(stdout);
    // The list is rebuilt at once so that the new device can be sampled like a real controller,
    // without waiting for its added event.
    window_open_pads();
    return 1;
}

void window_vpad_apply(void)
{
    if (!g_win.vpad_joy)
        return;
    // Runs before the pass reads its events, so a step due at this frame can reach the same pass's
    // sample. A negative index means no step is due and the controller keeps its state.
    int32_t last = rez_vpad_due(&g_win.vpad, g_win.frames_done);
    if (last < 0)
        return;
    const rez_vpad_step &s = g_win.vpad.steps[last];
    // A step is a complete state, not a change: buttons whose bit is clear are released. A value
    // of 5 holds buttons 0 and 2 and lets go of the others.
    for (int b = 0; b < REZ_WINDOW_PAD_BUTTONS; b++)
        SDL_JoystickSetVirtualButton(g_win.vpad_joy, b, (s.buttons >> b) & 1 ? 1 : 0);
    for (int a = 0; a < REZ_INPUT_AXES; a++)
        SDL_JoystickSetVirtualAxis(g_win.vpad_joy, a, s.axes[a]);
    printf("[rez input] f=%ld virtual controller step %d\n", (long)g_win.frames_done, g_win.vpad.next);
    fflush(stdout);
}

void window_vpad_close(void)
{
    if (g_win.vpad_joy) {
        SDL_JoystickClose(g_win.vpad_joy);
        // The null pointer turns later calls of window_vpad_apply and release_pad into no-ops. The
        // steps are freed even if no controller was attached.
        g_win.vpad_joy = nullptr;
    }
    rez_vpad_free(&g_win.vpad);
}

void window_zapper_point(int wx, int wy, int *nes_x, int *nes_y, int *aim_x, int *aim_y)
{
    float lx = -1, ly = -1;
    // The mouse arrives in window coordinates; this undoes the scaling and borders to give picture
    // pixels, relying on the logical size set with the texture.
    SDL_RenderWindowToLogical(g_win.renderer, wx, wy, &lx, &ly);
    int w = 256, h = 240;
    // Has to come before the origin is chosen: it supplies the width and also refreshes
    // picture_rendered, which the next line tests.
    window_picture(&w, &h);
    int origin = g_win.picture_rendered ? rez_render_native_origin(w) : w / 2 - 128;
    rez_window_zapper_point(lx, ly, w, h, origin, nes_x, nes_y, aim_x, aim_y);
}
