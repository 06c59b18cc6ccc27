// The start sequence and the cartridge checks: after the command line, host_main reads the
// cartridge image, checks it against the translated image the program carries, loads battery
// saves, powers the machine on, installs the host's save-state section, starts the session, and
// hands over to the headless runner or to the window program; at the end it writes the battery
// saves and returns the exit code.
//
// A run without any headless or capture option takes the window path (host/rez_window.h: the
// prelaunch before the image is read, rez_sdl_main once the machine is powered on). Main thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/hw_cart_desc.h"

struct host_run_options;

// --- The translated image (cartridge description: core/hw_cart_desc.h) ---------------------------

// Whether an image whose PRG hash differs from the translated one may still run, wholly on the
// interpreter. Replaceable: a game links its own; the program's default accepts none (0).
int rez_game_image_accepted(uint32_t prg_hash);

// --- The sequence ---------------------------------------------------------------------------------

// Runs the start sequence, the run (headless or window) and the shut-down for parsed options.
// argv0 names the program in the usage text. Returns the exit code: 0 success, 1 a failed
// AccuracyCoin run, 2 any error, or the window program's own result.
int host_start_and_run(host_run_options *options, const char *argv0);

// Whether the cartridge file at path opens for reading: 1, or 0 with why it does not ("no such
// file", "permission denied", "not a readable regular file") in why.
int host_cartridge_readable(const char *path, char *why, size_t why_size);

// Reads the whole file at path into a new buffer (free with std::free). 1, or 0 on any failure.
int host_read_file(const char *path, uint8_t **data, size_t *size);
