// Checks of the files a run writes, made before anything is opened: an output only ever
// replaces a regular file (never a FIFO, socket, device, folder or symbolic link) and never
// names the cartridge image the run reads (links, hard links, letter case and ".." seen
// through, as for battery saves). Main thread.
#pragma once

#include <cstddef>

struct host_run_options;

// Checks one output path against the rules above. 1 when path may be written (a null or empty
// path also gives 1); 0 with the reason in msg ("<what> <path>: ..."; what is the option or
// command name) otherwise. rom_path may be null (then only the kind of file is checked).
int host_output_allowed(const char *what, const char *path, const char *rom_path, char *msg, size_t msg_size);

// Checks every output path of the run's options, the timed state saves and the settings path.
// 1, or 0 after one line on standard error for the first path refused.
int host_outputs_check(const host_run_options *options);
