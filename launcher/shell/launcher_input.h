// Gamepad navigation input: lists the connected game controllers, keeps them open so that
// their buttons drive the menus and can be captured as bindings, and optionally streams their
// gyroscope. The main loop polls once per UI frame; SDL's game controller and sensor
// subsystems are initialised by the platform window. UI thread only.
#pragma once

#include <stdint.h>

#include "launcher/launcher_pad_info.h"

// Fills at most min(capacity, 8) rows with the connected controllers, opening new ones (one
// "[launcher] gamepad opened: ..." line each) and closing those no longer listed. Returns
// the row count; 0 for null rows or a capacity below 1.
int launcher_input_poll(LauncherPadInfo *rows, int capacity, int gyro_wanted);
// 1 when the controller is not open, or no button 0..20 is down and all six axes lie
// within -7999..7999.
int launcher_input_gamepad_at_rest(uint32_t instance_id);
// Bit i set for each pressed button i (0..20); 0 when the controller is not open.
uint32_t launcher_input_gamepad_button_mask(uint32_t instance_id);
// Closes every open controller (gyroscopes the launcher switched on are switched off first).
void launcher_input_shutdown(void);
