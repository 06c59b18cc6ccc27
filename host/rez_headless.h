// The headless runner: runs the machine frame by frame inside host_main, without window, sound
// device or pacing unless asked, and writes the capture outputs that tests and tools read (PNG
// screenshots, a WAV file, the binary frame log "CYCFRAME", a per-frame hash log, a cycle trace,
// state and memory dumps, timed save states, presentation pictures, the interpreter miss log and
// the RAM-code capture log) and a summary on standard output (PNG and WAV files through the
// writers in diagnostics/). Also the input-script loader. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "diagnostics/png_file.h"
#include "diagnostics/wav_file.h"

struct host_run_options;

// --- Input script --------------------------------------------------------------------------------

// One step of an input script.
struct host_input_step {
    int32_t frame;   // first frame the step applies to
    uint8_t player;  // 0..3
    uint8_t buttons; // A 0x80, B 0x40, SELECT 0x20, START 0x10, UP 0x08, DOWN 0x04, LEFT 0x02, RIGHT 0x01
    uint8_t kind;    // 0 held pad, 1 logical override, 2 release of the override, 3 game word
    uint32_t game;   // game word (kind 3)
};

// The script's per-player state, advanced by host_input_apply.
struct host_input_state {
    uint8_t held[4];        // held pad bytes
    uint8_t logical[4];     // logical overrides
    uint8_t logical_set[4]; // override in force
    uint32_t game[4];       // game words
    uint8_t game_set[4];    // game word given
};

// Opens a script the run reads (input, Zapper schedule, merged miss log) as a text stream: a
// regular file (links followed) of at most HOST_SCRIPT_LIMIT bytes. Null with errno when it
// cannot be opened (ENOENT: missing), EINVAL when it is not a regular file (a folder, a FIFO,
// a device), EFBIG when it is larger. Close with fclose.
enum : uint64_t { HOST_SCRIPT_LIMIT = 64ull << 20 };
FILE *host_open_script(const char *path);

// Why host_open_script refused a file, in words, from its errno: "no such file", "not a regular
// file (a folder, a device or a pipe)", "larger than 64 MiB, too large for a script", or the
// cause of another failure. A static string.
const char *host_script_fault(int err);

// Reads an input script (pad steps, cheat commands, DISK_ lines). 1, or 0 with a message on
// standard error ("cannot read %s" and the line faults).
int load_input(const char *path);
// Applies every step whose frame is not after frame, in file order.
void host_input_apply(long frame);
// The script's state now.
const host_input_state *host_input_current();
// Number of steps loaded; 0 when no script was loaded.
size_t host_input_step_count();
// Drops the script and its state.
void host_input_clear();

// Numbered output name: "%.*s_%05ld%s" (path without extension, frame, extension or ".png").
void host_numbered_name(const char *path, long frame, char *out, size_t out_size);

// --- The run ---------------------------------------------------------------------------------------

// Runs a headless run after the start sequence: setup, the frame loop, the outputs and the
// summary. Returns 0 success, 1 a failed AccuracyCoin run, 2 any error (one line said why).
int host_headless_run(host_run_options *options);
