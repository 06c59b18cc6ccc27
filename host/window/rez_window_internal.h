// Internal header shared by the window program's files (rez_window*.cpp): its file-level
// state and the routines one file offers the others. Not for use outside the window program.
#pragma once

#include "core/hw_machine.h"
#include "host/window/rez_audio_cb.h"
#include "host/window/rez_input.h"
#include "host/window/rez_pacing.h"
#include "host/window/rez_settings.h"
#include "host/window/rez_shader.h"
#include "host/window/rez_ui_host.h"
#include "host/window/rez_window_input.h"
#include "host/window/sdl2.h"
#include "platform/pl_file.h"

#include <SDL.h>

#include <stdint.h>

inline constexpr int REZ_WINDOW_MAX_PADS = 8;

// The window program's state (one window per process).
struct rez_window_state {
    // Options (rez_sdl_option) and start-up inputs; they survive a restart.
    const char *vpad_path; // --virtual-pad, kept by reference
    const char *mods_root; // --mods-root, kept by reference
    int32_t exit_after;    // --exit-after, -1 none
    int32_t tcp_port;      // --tcp, 0 none
    uint8_t hidden, uncapped, pause_unfocused, review_paused;
    const char *present_out; // --present-out, kept by reference
    int32_t present_every;
    char image[1024];                     // the cartridge image path
    char set_path[REZ_SETTINGS_PATH_MAX]; // "" : settings are never written
    RezSettings set;

    // Made by rez_sdl_main, released by its shut-down.
    char title[256];
    SDL_Window *window;
    SDL_Renderer *renderer;
    sdl2_presenter *pres;
    int32_t tex_w, tex_h;
    uint8_t tex_ok;
    rez_shader *shader;
    uint8_t shader_tried;
    uint8_t pointer_hidden;
    uint8_t picture_rendered;
    int32_t window_w, window_h; // the window size the program last set

    uint8_t running;
    uint8_t close_seen; // the window was closed (its SDL_QUIT follows)
    uint8_t quit_asked; // a quit came from outside the window (a signal, the session's end)
    int32_t frames_done;
    uint8_t have_menu;
    uint8_t fds;
    int32_t review_steps;
    int32_t review_step_id;      // -1 none
    uint64_t review_step_client; // the control-port client that asked for the step (rez_tcp_client)
    rez_window_holds holds;
    uint8_t zapper_override, zapper_release;
    int32_t aim_x, aim_y;
    zapper_status present_zapper; // the light gun as a thread frame began (for the crosshair)
    uint8_t chord;

    SDL_GameController *pads[REZ_WINDOW_MAX_PADS];
    int32_t pad_count;
    char pad_guid[REZ_WINDOW_MAX_PADS][REZ_DEVICE_TEXT];
    SDL_Joystick *vpad_joy;
    uint8_t vpad_tried; // this start loaded (or failed to load) the --virtual-pad script
    rez_vpad_script vpad;

    rez_pacing pacing;
    rez_rest rest; // a still picture is drawn only when something happens
    rez_ib_state ib;
    uint64_t pic_due;
    uint64_t loop_start;
    int64_t loop_start_frame;
    uint64_t frame_start, emu_end, extras_end;
    pl_file_out *pacing_csv; // PELNOR_PACING_LOG
    pl_file_out *pacing_log; // REZ_PACING_LOG
    uint8_t pacing_log_tried;
    uint64_t produced_samples, queued_samples;
    int32_t screenshot_counter;

    rez_ui_host ui_host;
};

extern rez_window_state g_win;

// rez_window.cpp
const rez_settings_extension *window_game_keys(void);

// rez_window_present.cpp
const uint32_t *window_picture(int *width, int *height);
int window_ensure_texture(int width, int height);
void window_apply_picture_scale(void);
void window_apply_settings(void);
void window_save_settings(void);
void window_size(int display, int *width, int *height);
void window_show(void);
// The presentation stage of a pass, then pacing; draw 0 leaves the picture as it is (nothing
// new to show, or a minimised window) and paces alone.
void window_present_stage(const rez_pacing_flags *flags, int draw);
// The in-between slots left in the period, with no deadline (while a thread frame runs).
void window_ib_present_rest(void *user);
// The renderer's whole output as ARGB8888 (the caller frees it); null on failure.
uint32_t *window_read_output(int *width, int *height);
int window_write_png(const char *path, const uint32_t *pixels, int width, int height);
// The path of the next F12 screenshot: "rez_shot_%04d.png" beside the settings file (the
// program's folder unless --config names another), from *counter on, skipping names that are
// taken; *counter ends past the name given. 0 (out empty) when no free name fits.
int window_screenshot_path(int32_t *counter, char *out, size_t out_size);

// The program folder (where the settings, saves and mods are kept beside the program): once per
// run, when it cannot take a file (read-only, full), standard error hears which folder, why and
// what will not be kept, and the sentence is kept for the window. Shown once as the window's
// note (10 s) by window_show_folder_notice.
void window_check_program_folder(void);
void window_show_folder_notice(void);
// A settings save that failed with the system error err: said once per run, on standard error
// and as the window's note, unless the program folder's notice has said it already.
void window_settings_not_saved(const char *path, int err);
void window_open_pads(void);
int window_vpad_attach(void);
void window_vpad_apply(void);
void window_vpad_close(void);
void window_zapper_point(int wx, int wy, int *nes_x, int *nes_y, int *aim_x, int *aim_y);
uint64_t window_now(void);

// rez_window_loop.cpp
void window_loop(void);
