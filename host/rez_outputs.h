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

// The files of the run that no command may write a screenshot or a save state over.
enum host_own_file {
    HOST_OWN_SETTINGS = 0, // the settings file (also one left untouched because it holds none)
    HOST_OWN_BINDINGS,     // the key bindings (keybinds.ini)
    HOST_OWN_BATTERY,      // the cartridge's battery save
    HOST_OWN_DATACH,       // the Datach EEPROM save
    HOST_OWN_FILES,
};

// Records (copies) the path of one of the run's own files; null or "" forgets it. Main thread.
void host_output_own(int which, const char *path);

// The folders whose files the program manages.
enum host_own_folder {
    HOST_OWN_MODS_FOLDER = 0, // the mod catalog's root: everything under it
    HOST_OWN_SAVES_FOLDER,    // the save slots' folder: slots, their thumbnails, battery saves
    HOST_OWN_FOLDERS,
};

// Records (copies) the path of one of the managed folders; null or "" forgets it. Main thread.
void host_output_own_folder(int which, const char *path);

// What a control-port command writes: a save-state image may replace a save slot, nothing else
// may.
enum host_output_kind {
    HOST_OUTPUT_STATE = 0,   // a save state
    HOST_OUTPUT_PICTURE = 1, // a screenshot, a bug-report archive, ...
};

// Checks an output path of a control-port command against the files the program manages: those
// recorded with host_output_own, the program's executable, everything under the managed folders
// (in the saves folder a save state may replace a slot, a file whose name ends in ".cycstate" or
// ".state"), the settings files the program and its launcher keep beside the settings file and
// beside the program ("launcher-window.ini", "rom.cfg", ...), the replay files of this run and
// every replay segment and sidecar in its replay folder, and the diagnostics log and crash file.
// The same file by a link or hard link (of the file or of a folder above it), or by a full path
// equal but for letter case, counts. 1 when path may be written; 0 with
// "<what> <path>: is <the file>; left untouched" in msg.
int host_output_not_own(const char *what, const char *path, int kind, char *msg, size_t msg_size);
