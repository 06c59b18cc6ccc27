// Replay front end: records what a player did, frame by frame, as segmented replay files of
// the diagnostics session (diagnostics/session_c.h), so that a run can be replayed and a bug
// reproduced.
//
// Every segment begins with a text header ("CYCREPLAY 2" ... "BEGIN") and a raw machine
// checkpoint (a save-state image, runtime/rez_state.h, kept in the segment's ".state" side
// file), then carries one group of lines per frame: the events since the previous frame
// ("P" cheat writes, "D" drive changes), the Zapper ("Z", on change and in a segment's first
// frame), the game-input words ("E") and the controller bytes ("I") before the frame runs,
// and the frame's hashes, registers and cycle count ("H") after it. A new segment starts
// whenever continuity would otherwise break (segment length reached, a state loaded,
// settings, mods, policy or picture geometry changed, frames skipped), so every segment
// replays on its own from its checkpoint (runtime/rez_replay_check.h re-runs them).
//
// Recording is on by default in the window program; PELNOR_REPLAY_RECORD starting with "0"
// switches it off; PELNOR_REPLAY_HISTORY_MIB (2..256, default 256), PELNOR_REPLAY_SEGMENT_FRAMES
// (2..600, default 600) and PELNOR_REPLAY_DIR tune it (an out-of-range or unreadable value
// keeps its default). When the mod catalog offers the feature "replay-capture" of package
// "pelnor.developer.replay", recording follows it.
//
// Window loop order: rez_replay_set_config_path and rez_replay_init at start-up;
// rez_replay_set_policy and rez_replay_frame_begin before every offline frame (after the
// controllers, the light gun and the cheats were applied); rez_replay_frame_end after every
// frame; rez_replay_suspend("online play") on every online frame; rez_replay_shutdown at the end.
//
// All state is file-level and lives on the main thread (the thread that runs frames); the
// diagnostics session writes in the background on its own writer thread. Nothing here is part
// of a save state.
#pragma once

#include <cstddef>
#include <cstdint>

// Reasons a segment opens (the header's WHY line).
enum : int {
    REZ_REPLAY_WHY_START = 1,    // "start"
    REZ_REPLAY_WHY_LENGTH = 2,   // "segment length"
    REZ_REPLAY_WHY_SKIPPED = 3,  // "frames skipped or machine replaced"
    REZ_REPLAY_WHY_STATE = 4,    // "save state loaded"
    REZ_REPLAY_WHY_SETTINGS = 5, // "settings changed"
    REZ_REPLAY_WHY_RESUMED = 6,  // "recording resumed"
};

// The text of a reason (1..6); "" for any other value.
const char *rez_replay_why_name(int why);

// Stores the settings file copied beside every segment as its ".config.ini" sidecar (null:
// empty, which means the window's default config.ini path). Call before rez_replay_init.
void rez_replay_set_config_path(const char *path);

// Sets recording up for a program name (the window passes the cartridge file's name without
// folder and extension; null or empty means "game"; bytes other than ASCII letters and digits
// become "-", at most 63 characters). Returns 1 when the recorder started now; 0 when
// recording is off (environment), waits for the Mods feature, or could not start (a message
// went to standard error and the diagnostics log).
int rez_replay_init(const char *name);

// The policy word for the coming frame (the game's view mode; 0 without one). A change opens
// a new segment.
void rez_replay_set_policy(int policy);

// Records the coming frame: opens a segment when one is due, writes the buffered events and
// the frame's Z, E and I lines. pads_after_chat: the two controller bytes after chat effects
// and before the game's input callback; logical: the four players' sampled controller bytes;
// ports: the two bytes the ports received. Null pointers read as zero bytes. Nothing when
// recording is not enabled.
void rez_replay_frame_begin(const uint8_t *pads_after_chat, const uint8_t *logical, const uint8_t *ports);

// After the frame ran: writes its H line and counts the frame as complete.
void rez_replay_frame_end();

// Pauses recording (null reason: "unsupported mode"): the open segment ends and the next
// recorded frame opens a new one ("recording resumed").
void rez_replay_suspend(const char *reason);

// Asks the session for a bug-report archive (the machine now, the picture, the text; null
// text is empty); pixels are width x height 32-bit ARGB (or null). Writes the archive's path
// into path_out (path_size bytes; the window passes 1400). False when recording never started,
// there is no session or it is not recording.
// rez_replay_report with the archive written at target (null or empty: the replay folder); the
// caller has checked that target may be written.
bool rez_replay_report_to(const char *target, const uint32_t *argb, int width, int height, const char *text,
                          char *path_out, size_t path_size);
bool rez_replay_report(const uint32_t *argb, int width, int height, const char *text, char *path_out, size_t path_size);

// Ends recording: closes the open segment, drains and destroys the session and prints the
// cost line ("[replay] N frames in M segments ..."). Nothing unless the recorder started.
void rez_replay_shutdown();

// A segment is open and recording is neither stopped, suspended nor waiting.
bool rez_replay_active();

// The open segment's path ("/" separators), or "" when none is open. Valid until the next
// call of this module.
const char *rez_replay_path();

// Re-reads the Mods permission after a plan was activated (called by the session glue's mod
// start and re-application) and returns it (1 recording allowed).
int rez_replay_mods_applied();

// Registers the reset callback and the activation plugin "pelnor.replay-capture" with the NES
// mod runtime. Runs before main through a static constructor; calling it again is harmless.
void register_replay_capture();

// ---- What the recorder asks of the host program ----------------------------------------------
// The host installs its services once at start-up, before rez_replay_init. A null record or a
// null slot means "not offered": no disk high-level-emulation plan, and no default settings
// path (the sidecar of the settings file is then left out unless rez_replay_set_config_path
// named one).
struct rez_replay_host {
    const uint8_t *(*hle_plan)();   // two bytes (auto-swap, fast-load), or null
    const char *(*settings_path)(); // the program's default settings file, or null
};
// Keeps the pointer (the record must outlive the recorder); null restores the defaults.
void rez_replay_set_host(const rez_replay_host *host);

// ---- Settings revision ---------------------------------------------------------------------
// The host counts every application of changed settings during play; a change opens a new
// segment ("settings changed").
uint32_t rez_host_settings_revision();
// Adds one to the settings revision (the window calls it whenever it applies its settings).
void rez_host_settings_changed();
