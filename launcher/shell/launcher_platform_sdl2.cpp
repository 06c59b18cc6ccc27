// Launcher window on SDL2 and OpenGL 3.3.
#include "launcher/shell/launcher_platform.h"

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/launcher_entry.h"
#include "launcher/shell/launcher_gl.h"
#include "platform/pl_env.h"

namespace {

bool s_hidden_window = false;
// Read at the moment of use, so a change made between opening and closing affects the close.
bool s_quit_sdl = true;

bool env_set(const char *name) { return pl_env_is_set(name) != 0; }

// Both variables are needed. Unlike s_hidden_window, this also keeps launcher_platform_open from
// raising the window.
bool hidden_for_script() { return env_set("ZOD_SCRIPT") && env_set("ZOD_TEST_HIDDEN"); }

}  // namespace

void launcher_platform_set_hidden_window(int hidden) { s_hidden_window = hidden != 0; }

void launcher_platform_set_quit_sdl(int quit_sdl) { s_quit_sdl = quit_sdl != 0; }

float launcher_platform_forced_scale(void) {
  char value[64];
  if (pl_env_lookup("ZOD_FORCE_SCALE", value, sizeof value) <= 0) return 0.0f;
  char *end = nullptr;
  double v = strtod(value, &end);
  // No number at the start of the value. Text after a number is ignored, so "1.5x" gives 1.5.
  if (end == value) return 0.0f;
  // Exactly 1 gives 0, meaning not forced; a NaN fails both comparisons and gives 0 as well.
  return (v > 1.0 && v <= 4.0) ? (float)v : 0.0f;
}

// Writes the outputs only on success. launcher_platform_open relies on this, keeping its zeros
// when nothing is forced.
int launcher_platform_forced_bounds(int *width, int *height) {
  char value[64];
  int w = 0, h = 0;
  if (pl_env_lookup("ZOD_FORCE_USABLE_BOUNDS", value, sizeof value) <= 0 || sscanf(value, "%dx%d", &w, &h) != 2 ||
      w <= 0 || h <= 0)
    return 0;
  *width = w;
  *height = h;
  return 1;
}

void launcher_platform_fit_size(int W, int H, int area_w, int area_h, int *out_w, int *out_h) {
  *out_w = W;
  *out_h = H;
  if (W <= 0 || H <= 0 || area_w <= 0 || area_h <= 0) return;
  int aw = area_w - 64, ah = area_h - 64;
  if (aw <= 0 || ah <= 0 || (W <= aw && H <= ah)) return;
  // The smaller of the two ratios keeps the aspect. For 1600 x 900 in a 1024 x 768 area, the room
  // is 960 x 704 and the ratios are 0.6 and 0.78, so the fit is 960 x 540; the height is then
  // raised to 600 below.
  double s = (double)aw / W;
  if ((double)ah / H < s) s = (double)ah / H;
  if (!(s > 0.0 && s < 1.0)) return;
  int sw = (int)(W * s), sh = (int)(H * s);
  // The minimum applies only where the area has room for it, and to each side separately, so it
  // can change the aspect. In a smaller area the size is capped to the area instead.
  if (sw <= 819 && aw > 819) {
    *out_w = 820;
  } else {
    int w = sw < aw ? sw : aw;
    *out_w = w > 0 ? w : W;
  }
  if (ah > 599 && sh <= 599) {
    *out_h = 600;
  } else {
    int h = sh < ah ? sh : ah;
    *out_h = h > 0 ? h : H;
  }
}

bool launcher_platform_open(LauncherPlatform *platform, const char *title, int W, int H) {
  if (!platform) return false;
  // Drops whatever the struct held, so a platform that is already open must be closed first.
  memset(platform, 0, sizeof(*platform));
  launcher_boot_timing_mark("vui:platform_open:begin");
  // Tells SDL that the program has its own entry point, not SDL's main wrapper; it must come
  // before SDL_Init.
  SDL_SetMainReady();
  // The hints are set before SDL_Init because the subsystems read them as they start. With DPI
  // scaling off, Windows window sizes are in pixels, and launcher_platform_refresh_metrics takes
  // the scale from the display's DPI.
  SDL_SetHintWithPriority("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2", SDL_HINT_NORMAL);
  SDL_SetHintWithPriority("SDL_WINDOWS_DPI_SCALING", "0", SDL_HINT_NORMAL);
  SDL_SetHintWithPriority("SDL_JOYSTICK_HIDAPI_PS5", "1", SDL_HINT_DEFAULT);
  SDL_SetHintWithPriority("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE", "1", SDL_HINT_DEFAULT);
  // With labels off, buttons are reported by position on the pad, not by the letter printed on
  // them.
  SDL_SetHintWithPriority("SDL_GAMECONTROLLER_USE_BUTTON_LABELS", "0", SDL_HINT_DEFAULT);
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0) {
    fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
    return false;
  }
  SDL_version linked;
  SDL_GetVersion(&linked);
  fprintf(stderr, "[launcher] SDL runtime %u.%u.%u (%s)\n", linked.major, linked.minor, linked.patch,
          SDL_GetRevision());
  // The attributes must be set before the window is created, as SDL picks its pixel format from
  // them.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);

  int cw = W, ch = H;
  if (W > 0 && H > 0) {
    int aw = 0, ah = 0;
    SDL_Rect usable;
    // Display 0 is used because no window exists yet to ask about. If no area is found, aw and ah
    // stay 0 and the fit returns the requested size.
    if (!launcher_platform_forced_bounds(&aw, &ah) && SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 &&
        usable.h > 0) {
      aw = usable.w;
      ah = usable.h;
    }
    launcher_platform_fit_size(W, H, aw, ah, &cw, &ch);
  }
  float forced = launcher_platform_forced_scale();
  // A forced scale replaces the fitted size: 1000 x 700 at 1.5 creates 1500 x 1050, whatever the
  // display's area.
  if (forced > 0.0f) {
    cw = (int)(W * forced);
    ch = (int)(H * forced);
  }
  bool script_hidden = hidden_for_script();
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (script_hidden || s_hidden_window) flags |= SDL_WINDOW_HIDDEN;
  platform->window =
      SDL_CreateWindow(title ? title : "Launcher", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, cw, ch, flags);
  if (!platform->window) {
    fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
    if (s_quit_sdl) SDL_Quit();
    return false;
  }
  platform->gl_context = SDL_GL_CreateContext(platform->window);
  if (!platform->gl_context) {
    fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
    SDL_DestroyWindow(platform->window);
    platform->window = nullptr;
    if (s_quit_sdl) SDL_Quit();
    return false;
  }
  SDL_GL_MakeCurrent(platform->window, (SDL_GLContext)platform->gl_context);
  SDL_GL_SetSwapInterval(1);
  if (!script_hidden) SDL_RaiseWindow(platform->window);
  // Needed here, since the second sizing below reads window_to_logical.
  launcher_platform_refresh_metrics(platform);

  if (W > 0 && H > 0) {
    // W and H are logical units and f turns them into window coordinates: 1200 x 800 at 1.5
    // becomes 1800 x 1200. This could not be known before the window had a display.
    float f = platform->window_to_logical > 0.0f ? platform->window_to_logical : 1.0f;
    int tw = (int)(W * f), th = (int)(H * f);
    SDL_Rect bounds = {0, 0, 0, 0};
    bool have = false;
    int bw = 0, bh = 0;
    if (launcher_platform_forced_bounds(&bw, &bh)) {
      bounds = {0, 0, bw, bh};
      have = true;
    } else {
      int display = SDL_GetWindowDisplayIndex(platform->window);
      have = display >= 0 && SDL_GetDisplayUsableBounds(display, &bounds) == 0;
    }
    if (!have) {
      if (f != 1.0f) {
        SDL_SetWindowSize(platform->window, tw, th);
        SDL_SetWindowPosition(platform->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        launcher_platform_refresh_metrics(platform);
      }
    } else {
      int top = 0, left = 0, bottom = 0, right = 0;
      SDL_GetWindowBordersSize(platform->window, &top, &left, &bottom, &right);
      // A margin of 16 logical units on each side: at f = 1.5 that is 24 per side, 48 in all.
      int m = 2 * (int)(16 * f);
      int avail_w = bounds.w - left - right - m, avail_h = bounds.h - top - bottom - m;
      bool too_big = avail_w > 0 && avail_h > 0 && (tw > avail_w || th > avail_h);
      int sw = tw, sh = th;
      if (too_big) {
        sw = tw < avail_w ? tw : avail_w;
        sh = th < avail_h ? th : avail_h;
      }
      // SDL positions the client area, not the frame, so the left border is added. With 1920 wide
      // bounds at 0, borders of 8 and sw = 1200, x is 8 + (1920 - 1216) / 2 = 360.
      int x = bounds.x + left + (bounds.w - (left + sw + right)) / 2;
      int y = bounds.y + top + (bounds.h - (top + sh + bottom)) / 2;
      // A frame larger than the bounds gives a negative centring offset; these two lines keep its
      // top-left corner, and so the title bar, on the display.
      if (x < bounds.x + left) x = bounds.x + left;
      if (y < bounds.y + top) y = bounds.y + top;
      SDL_SetWindowSize(platform->window, sw, sh);
      SDL_SetWindowPosition(platform->window, x, y);
      if (too_big) SDL_MaximizeWindow(platform->window);
      // Resizing or maximising made the earlier sizes stale.
      launcher_platform_refresh_metrics(platform);
    }
  }
  launcher_boot_timing_mark("vui:platform_open:window+gl_ready");
  return true;
}

void launcher_platform_refresh_metrics(LauncherPlatform *platform) {
  if (!platform || !platform->window) return;
  int w = 0, h = 0, dw = 0, dh = 0;
  SDL_GetWindowSize(platform->window, &w, &h);
  SDL_GL_GetDrawableSize(platform->window, &dw, &dh);
  platform->drawable_width = dw;
  platform->drawable_height = dh;
  float s = 1.0f;
  int display = SDL_GetWindowDisplayIndex(platform->window);
  float hdpi = 0.0f;
  bool dpi_known = display >= 0 && SDL_GetDisplayDPI(display, nullptr, &hdpi, nullptr) == 0 && hdpi > 0.0f;
  if (w > 0 && dw > 0) {
    // Above 1 where window units are larger than pixels: 2400 drawable pixels for 1200 units give
    // 2. A ratio of about 1 says nothing about density, so the DPI decides, with 96 as scale 1:
    // 144 DPI gives 1.5.
    float r = (float)dw / (float)w;
    s = r;
    if (r <= 1.001f && dpi_known && hdpi / 96.0f > s) s = hdpi / 96.0f;
  } else if (dpi_known && hdpi / 96.0f > s) {
    s = hdpi / 96.0f;
  }
  float forced = launcher_platform_forced_scale();
  // Overrides both the ratio and the DPI.
  if (forced > 0.0f) s = forced;
  platform->ui_scale = s;
  platform->window_to_logical = 1.0f;
  platform->logical_width = w;
  platform->logical_height = h;
  // With equal window and drawable sizes the logical size must be divided down: 1800 wide at 1.5
  // gives 1200 units and a factor of 1.5. Where the system already scales window units (w differs
  // from dw), the window size is the logical size and the factor stays 1, unless a scale is
  // forced.
  if (s > 1.0f && w > 0 && (w == dw || forced > 0.0f)) {
    platform->logical_width = (int)(dw / s);
    platform->logical_height = (int)(dh / s);
    if (platform->logical_width > 0) platform->window_to_logical = (float)w / (float)platform->logical_width;
  }
}

void launcher_platform_set_icon(LauncherPlatform *platform, const char *path) {
  if (!platform || !platform->window || !path || !*path) return;
  int w = 0, h = 0;
  unsigned char *pixels = launcher_image_load_rgba(path, &w, &h);
  if (!pixels) return;
  // The surface borrows the pixel buffer without copying it, so pixels must outlive the surface
  // and is freed last. The masks place red in the lowest byte, matching RGBA byte order on
  // little-endian machines.
  SDL_Surface *surface =
      SDL_CreateRGBSurfaceFrom(pixels, w, h, 32, w * 4, 0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0xFF000000u);
  if (surface) {
    SDL_SetWindowIcon(platform->window, surface);
    SDL_FreeSurface(surface);
  }
  launcher_image_free(pixels);
}

void launcher_platform_present(LauncherPlatform *platform) {
  if (platform && platform->window) SDL_GL_SwapWindow(platform->window);
}

// The context goes before its window, and textures must be freed earlier, while it is still
// current. A repeated call skips both deletions but still resets the attributes and, with the
// switch on, calls SDL_Quit.
void launcher_platform_close(LauncherPlatform *platform) {
  if (!platform) return;
  if (platform->gl_context) SDL_GL_DeleteContext((SDL_GLContext)platform->gl_context);
  platform->gl_context = nullptr;
  if (platform->window) SDL_DestroyWindow(platform->window);
  platform->window = nullptr;
  // Attributes are process-wide, so without this a later window would inherit the ones set at
  // opening when SDL keeps running.
  SDL_GL_ResetAttributes();
  if (s_quit_sdl) SDL_Quit();
}
