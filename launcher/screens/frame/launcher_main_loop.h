// The launcher window's life on the screen: launcher_backend_run (launcher/shell/
// launcher_backend.h) creates the Dear ImGui context, loads the pictures and fonts, runs the
// frame loop until an action is chosen, releases everything and returns the action. This
// header holds the loop's shared state and the rules of its steps that tests drive without
// a window. UI thread only, except where a comment names the commit worker.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "launcher/shell/launcher_gl.h"

struct LauncherModel;
struct LauncherPlatform;
struct LauncherModPreparation;
union SDL_Event;

// Pictures loaded at start (texture 0 when missing): the brand and wordmark of the header,
// the five accessory-pak cartridges and the memory card (the box art and the verdict marks
// are game_pieces.h's).
extern LauncherTexture g_brand, g_wordmark, g_cart[5], g_memcard;
// The five accessory-pak cartridge pictures, in pak-colour order.
extern const char *const kCartFiles[5];
// The PlayStation D-pad capture's expected controller buttons for capture targets 0..3.
extern const int kExpect[4];
// A controller button went down since the launcher started: controller navigation may be on.
extern bool s_pad_nav_armed;

// An optional host callback called twice a frame (phase 0 before the frame, 1 after
// drawing); nothing in this program sets it.
using LauncherHostFrameHook = void (*)(void *context, LauncherModel *model, LauncherPlatform *platform, int phase);
void vorel_launcher_set_host_frame_hook(LauncherHostFrameHook hook, void *context);
// Calls the hook (when one is set) with its context; for windows other than the main loop's.
void launcher_host_frame_hook_run(LauncherModel *model, LauncherPlatform *platform, int phase);

// The commit job of the running launch preparation is busy (false outside a run).
bool launcher_main_loop_commit_busy(void);

// ---- Steps of the loop ----

// The event type that closes the launcher like the quit event.
inline constexpr uint32_t LAUNCHER_CLOSE_EVENT = 0x7FFFFFF0u;
// True for the quit event and LAUNCHER_CLOSE_EVENT.
bool launcher_event_closes(const SDL_Event *event);
// Divides a mouse event's position (and a motion's relative motion) by ratio, truncated
// toward zero; nothing for other events or a ratio of 1 (or not above 0, or not finite).
void launcher_scale_mouse_event(SDL_Event *event, float ratio);
// Offers an event to the armed mod binding capture (mod_pieces.h): while it is armed a key,
// mouse button or allowed wheel turn becomes its token ("key:<scancode>", "mouse:<n>",
// "wheel:up" / "wheel:down"), Escape disarms it; true when the event was consumed.
bool mod_binding_capture_event(const SDL_Event *event);

// The commit job's completion check (after its worker set finished): joins the worker and
// reports the outcome. closing: the window is to close (the outcome is not shown; quit is
// set). Cancel: "Preparation canceled." and a failure. Failure: mod_status takes the
// preparation's words, the launch ends and the mods view opens. Success: mod_status is
// emptied and a launch commit sets the action to play. Returns true when the loop is to be
// left; false while the job still runs or the launcher stays open.
bool launcher_loop_finish_job(LauncherModel *model, bool *quit, LauncherModPreparation *prep, bool closing);

// The background mod preparation between frames (see the loop): asks the provider to
// prepare the current selection when nothing was asked for this provider, path and
// revision. A failure shows the preparation's words on the mods view.
void launcher_loop_background_prepare(LauncherModel *model, LauncherModPreparation *prep);

// ZOD_SMOKE_FRAMES as a frame count (0 when unset or not a positive number).
int launcher_smoke_frames(void);

// The loop's pace. It builds a frame after every wait for events; the wait is one frame long
// while something changes on its own (a job, the UI script, a smoke run, an online view, an
// animated background, an item being edited or dragged, a capture, a held controller, a key
// release held back for the next frame) or an event came within the settling time (at least
// LAUNCHER_LOOP_SETTLE_FRAMES frames and LAUNCHER_LOOP_SETTLE_MS), and long otherwise. A frame
// built after a wait that brought no event, while nothing changes on its own, is drawn and
// presented only when it differs from the last one presented (launcher_draw_data_digest): a
// launcher that nobody touches builds four frames a second and draws none of them.
inline constexpr int LAUNCHER_LOOP_FRAME_MS = 16;
inline constexpr int LAUNCHER_LOOP_SETTLE_MS = 300;  // hover, popups and auto-sizing settle meanwhile
inline constexpr int LAUNCHER_LOOP_SETTLE_FRAMES = 10;
inline constexpr int LAUNCHER_LOOP_REST_MS = 250;  // timed notes still end within a quarter second
// How long the loop waits for the next event: LAUNCHER_LOOP_FRAME_MS when moving is set or
// the last event came fewer than LAUNCHER_LOOP_SETTLE_FRAMES frames or LAUNCHER_LOOP_SETTLE_MS
// ago, else LAUNCHER_LOOP_REST_MS.
int launcher_loop_wait_ms(bool moving, uint64_t ms_since_event, int frames_since_event);

// A digest of what a frame draws: the draw lists' vertices, indices and commands (clip
// rectangles, textures, offsets, counts) and the drawable size. Equal digests draw the same
// picture from the same textures.
struct ImDrawData;
uint64_t launcher_draw_data_digest(const ImDrawData *data, int drawable_width, int drawable_height);

// Quick taps and their order: a frame reads each key as the state its events left at the
// frame's start, the text typed in its batch before any key, one edit key of a text field and a
// click as the batch's press. So a batch of events hands ImGui at most one change of each key,
// and after a key's press (not a modifier's) or a click no typed text and no further press or
// click; an event that would break this waits for the next batch, and every later key, text and
// mouse-button event waits behind it, so they all reach ImGui in the order they came (a quick
// tap is never merged or lost, typed text never overtakes a key). Returns true when the event
// was held back (the caller does not pass it on).
bool launcher_key_latch_hold(const SDL_Event *event);
// Marks the start of a batch: held events go to process in arrival order until one must wait
// again; it and the ones behind it stay held. Returns how many were handed over. A null process
// forgets everything (held events and the keys' states).
int launcher_key_latch_release(void (*process)(SDL_Event *event, void *context), void *context);
// An event is waiting for a later frame.
bool launcher_key_latch_pending(void);

// One picture the main loop loads from the assets folder (names as asset() takes them,
// "assets/img/..."): its texture, its name, the name tried when that fails (empty: none), and
// whether it is a controller picture (read with the colour key unless it keeps its own
// transparency).
struct LauncherPicture {
  LauncherTexture *texture;
  std::string name;
  std::string fallback;
  bool pad;
};
// Every picture the main loop asks for with this model's profile, in loading order.
std::vector<LauncherPicture> launcher_pictures(const LauncherModel *model);
