// The launcher's one window: SDL2 with an OpenGL 3.3 core context, sized to fit the
// display, with its window, drawable and logical sizes and the UI scale kept up to date.
// Two process-wide switches, set before opening, decide whether the window starts hidden
// and whether closing it also shuts SDL down. Everything runs on the launcher's thread.
//
// Environment: ZOD_FORCE_USABLE_BOUNDS ("WxH") stands in for the display's usable area;
// ZOD_FORCE_SCALE (1 < v <= 4) forces the UI scale; with ZOD_SCRIPT, ZOD_TEST_HIDDEN
// creates the window hidden.
#pragma once

#include <stdint.h>

struct SDL_Window;

struct LauncherPlatform {
  SDL_Window *window;     // null when closed or when opening failed
  void *gl_context;       // SDL_GLContext; null when closed
  int32_t logical_width;  // the UI's size in logical units (ImGui's display size)
  int32_t logical_height;
  int32_t drawable_width;  // the OpenGL drawable in pixels
  int32_t drawable_height;
  float ui_scale;           // framebuffer pixels per logical unit
  float window_to_logical;  // window coordinates per logical unit
  bool quit_requested;      // the window is to close (set by the main loop); cleared by opening
};

// Sets the hidden-window switch (initially off).
void launcher_platform_set_hidden_window(int hidden);
// Sets the quit-SDL switch (initially on): SDL_Quit at close and after a failed open.
void launcher_platform_set_quit_sdl(int quit_sdl);
// Opens the window (title null: "Launcher") for a logical size; false on any failure, with
// one "[launcher] ..." line on standard error and a null window.
bool launcher_platform_open(LauncherPlatform *platform, const char *title, int width, int height);
// Re-reads the sizes and works out ui_scale, window_to_logical and the logical size.
void launcher_platform_refresh_metrics(LauncherPlatform *platform);
// Makes the picture at path the window icon; silent on any failure.
void launcher_platform_set_icon(LauncherPlatform *platform, const char *path);
// Swaps the window's buffers.
void launcher_platform_present(LauncherPlatform *platform);
// Deletes the context, destroys the window and, with the quit-SDL switch, shuts SDL down.
void launcher_platform_close(LauncherPlatform *platform);

// The creation size for a requested size and a usable area (area_w, area_h; 0 when none):
// the area less a 64-pixel margin, fitted keeping the aspect, at least 820 x 600.
void launcher_platform_fit_size(int width, int height, int area_w, int area_h, int *out_w, int *out_h);
// The forced scale from ZOD_FORCE_SCALE (1 < v <= 4), else 0.
float launcher_platform_forced_scale(void);
// The usable area from ZOD_FORCE_USABLE_BOUNDS ("%dx%d", both positive); 1 when set.
int launcher_platform_forced_bounds(int *width, int *height);
