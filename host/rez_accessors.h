// Host state that the window loop, its control-port commands, the replay recorder and the
// in-game menu need during play: the input script that may drive a window run, the disk-drive
// actions and the disk-event list, the disk loader's status, whether battery saves are enabled,
// and the frame timing. In this build the disk system is absent: every disk operation reports
// failure or nothing, but the host side is complete. Thread that runs frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hw/hw_fds.h"

// --- Input script driving a window run ------------------------------------------------------

// Applies every script step due at frame (held pads and game words), copies the first
// min(length, 4) held pads into pads and runs the disk events due. 1 when a script drives the
// window (--window-input), else 0 with pads untouched.
int rez_host_window_replay(long frame, uint8_t *pads, size_t length);
// Writes the game word of each of the first min(count, 4) players whose word the script set.
void rez_host_window_game_input(uint32_t *words, size_t count);
// Marks the loaded input script as driving the window run.
void rez_host_window_script_loaded();

// --- Disk actions ----------------------------------------------------------------------------

// The disk-action state, set up with the host's drive callbacks on first use.
rez_disk_action *rez_host_disk_action();
// The disk shortcut: asks the helper, prints "[rez disk] f=%ld disk action: %s (side %d, target
// %d)" and returns the action code (0 none, 1 peek, 2 swap, 3 next side, 4 insert).
int rez_host_disk_press(double time_ms, long frame);
int rez_host_disk_choose(double time_ms, long frame, int choice);
// The helper's per-frame step (0 when the program is not a disk program).
int rez_host_disk_frame(double time_ms, long frame);
int rez_host_disk_eject(long frame);
int rez_host_disk_insert(long frame, int side);
int rez_host_disk_selected();
// Stores side as the selected one when it is below the number of sides; returns that number.
int rez_host_disk_select(int side);
void rez_host_disk_ejected();
const char *rez_host_disk_save_status();
// Sets the selected side without checks (a loaded save state).
void rez_host_disk_restore(int side);

// --- Disk loader status (nothing in this build) ------------------------------------------------
const uint8_t *rez_host_hle_plan(); // two bytes: auto-swap, fast-load
const uint8_t *rez_host_hle_request();
const char *rez_host_hle_text();
const char *rez_host_hle_toggle();
void rez_host_hle_user_set();

// --- Frame timing and saves ------------------------------------------------------------------
double rez_host_frame_seconds();
int rez_host_frame_unpaced();
void rez_host_frame_done();
// 1 unless --no-save was given.
int rez_host_saves_enabled();
void rez_host_set_saves_enabled(int enabled);

// --- Disk-event list (--fds-event, DISK_ lines of input scripts) --------------------------------

// Adds an event (action "eject"/"DISK_EJECT" [side], "insert"/"DISK_INSERT" [side],
// "select"/"DISK_SELECT" side, "action"/"DISK_ACTION"); events stay in frame order, equal frames
// in insertion order. 1, or 0 for an unknown action, a bad or missing side, or an unexpected
// argument.
int add_disk_event(long frame, const char *action, const char *argument);
// "1A".."9B", "A", "B", or a decimal 0..255 -> side number; -1 otherwise.
int parse_side(const char *text);
// Runs every event whose frame is not after frame, in order, one line each on standard output.
void disk_tick(long frame);
// Skips the events before frame (a run that continues from a loaded state).
void disk_events_skip_before(long frame);
// Number of events in the list.
size_t disk_event_count();
// Empties the list (tests).
void disk_events_clear();
