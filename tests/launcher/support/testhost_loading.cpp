// The test host's loading-screen runs (ZOD_TESTHOST_LOADING = mode): vorel_launcher_run_loading
// over a scripted poll, then one JSON line on standard output with what the poll and the frame
// hook saw. Modes:
//   "null"     no poll at all (prints whether SDL's video was started);
//   "at-once"  the first poll answers 5;
//   "close"    the third poll pushes a quit event; the poll answers 9 on its 20th call with
//              cancel set (ZOD_TESTHOST_LOADING_SHOT: the frame hook shoots the fifth frame
//              drawn after cancel);
//   "message"  each poll writes ZOD_TESTHOST_LOADING_MESSAGE (may be empty) and answers 3
//              once cancel is set (the end of ZOD_LOADING_SCRIPT sets it);
//   "nowindow" answers 4 on its 10th call, timing the gaps between calls.
// ZOD_TESTHOST_ASSETS names the assets folder.
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "launcher/launcher_api.h"
#include "launcher/screens/frame/launcher_main_loop.h"
#include "launcher/shell/launcher_debug.h"
#include "launcher/shell/launcher_platform.h"

namespace {

struct LoadingRun {
  std::string mode;
  std::string message;
  std::string shot;
  int polls = 0;
  int frames = 0;
  int cancel_at = -1;          // the first poll that saw cancel
  int polls_after_cancel = 0;  // polls with cancel set
  int frames_after_cancel = 0;
  bool every_poll_cancelled = true;
  bool zeroed = true;  // every message buffer arrived zeroed
  Uint64 last_ms = 0;
  long min_gap_ms = -1;
  bool shot_taken = false;
};

LoadingRun s_run;

int poll(void *, int cancel, char *message, size_t size) {
  LoadingRun &r = s_run;
  r.polls++;
  for (size_t i = 0; i < size; i++) r.zeroed = r.zeroed && message[i] == 0;
  if (!cancel) r.every_poll_cancelled = false;
  if (cancel) {
    if (r.cancel_at < 0) r.cancel_at = r.polls;
    r.polls_after_cancel++;
  }
  Uint64 now = SDL_GetTicks64();
  if (r.polls > 1) {
    long gap = (long)(now - r.last_ms);
    if (r.min_gap_ms < 0 || gap < r.min_gap_ms) r.min_gap_ms = gap;
  }
  r.last_ms = now;
  if (r.mode == "at-once") return 5;
  if (r.mode == "close") {
    if (r.polls == 3) {
      SDL_Event e{};
      e.type = SDL_QUIT;
      SDL_PushEvent(&e);
    }
    return r.polls_after_cancel >= 20 ? 9 : 0;
  }
  if (r.mode == "message") {
    snprintf(message, size, "%s", r.message.c_str());
    return cancel ? 3 : 0;
  }
  if (r.mode == "nowindow") return r.polls >= 10 ? 4 : 0;
  return cancel ? 1 : 0;
}

void frame_hook(void *, LauncherModel *model, LauncherPlatform *platform, int phase) {
  LoadingRun &r = s_run;
  if (model || phase != 1) return;
  r.frames++;
  if (r.cancel_at >= 0) r.frames_after_cancel++;
  if (!r.shot.empty() && !r.shot_taken && r.frames_after_cancel == 5 && platform) {
    r.shot_taken = launcher_capture_png(r.shot.c_str(), platform->drawable_width, platform->drawable_height) == 1;
  }
}

}  // namespace

int testhost_loading_run(const char *mode, const LauncherGameInfo *game) {
  LoadingRun &r = s_run;
  r.mode = mode ? mode : "";
  if (const char *text = getenv("ZOD_TESTHOST_LOADING_MESSAGE")) r.message = text;
  if (const char *path = getenv("ZOD_TESTHOST_LOADING_SHOT")) r.shot = path;
  const char *assets = getenv("ZOD_TESTHOST_ASSETS");
  vorel_launcher_set_preserve_sdl(1);
  vorel_launcher_set_host_frame_hook(frame_hook, nullptr);
  int result = vorel_launcher_run_loading(game ? game->title : nullptr, game, assets, r.mode == "null" ? nullptr : poll,
                                          nullptr);
  printf(
      "{\"result\":%d,\"polls\":%d,\"frames\":%d,\"cancel_at\":%d,\"polls_after_cancel\":%d,"
      "\"frames_after_cancel\":%d,\"every_poll_cancelled\":%d,\"zeroed\":%d,\"min_gap_ms\":%ld,"
      "\"shot\":%d,\"video\":%d}\n",
      result, r.polls, r.frames, r.cancel_at, r.polls_after_cancel, r.frames_after_cancel,
      r.every_poll_cancelled ? 1 : 0, r.zeroed ? 1 : 0, r.min_gap_ms, r.shot_taken ? 1 : 0,
      SDL_WasInit(SDL_INIT_VIDEO) ? 1 : 0);
  fflush(stdout);
  return 0;
}
