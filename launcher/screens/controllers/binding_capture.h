// Binding capture from input events. While a capture is armed in the model (a button or
// assist binding, a hotkey or a camera key), the main loop offers every SDL event here
// before Dear ImGui sees it; a usable event becomes a binding value that is staged in the
// settings record (host-owned bindings) or handed to the bindings bridge, and the capture
// closes or advances. UI thread only.
//
// Values: a key is its SDL scancode (1..511), a mouse button 512 + button (513..517); a pad
// button b + 1, an axis direction 100 + 2 x axis (+1 positive), a chord of held buttons
// 1000 + mask; 0 clears.
#pragma once

#include <SDL.h>

struct LauncherModel;

// Smallest stick or trigger push (absolute value) that binds an axis.
inline constexpr int CAPTURE_AXIS_THRESHOLD = 20000;

// False when no capture of any kind is armed (the event goes on to the screens); true
// otherwise: the event is consumed, used or not.
bool try_capture(LauncherModel *model, const SDL_Event *event);
// SDL instance id + 1 of the controller captures for config_player listen to; 0 for none.
int selected_capture_pad_instance(const LauncherModel *model);
// The main loop's per-frame check: ends the release wait once the selected controller is
// at rest (a controller that is gone counts as at rest).
void capture_release_wait_tick(LauncherModel *model);
