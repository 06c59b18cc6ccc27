// Child processes: start a program by its absolute path with an argument vector, wait for it
// with a time limit, kill it. No shell ever sees the arguments and no search path is used, so
// text from outside (a URL, a file name) reaches the program as one argument, exactly.
//
// The child's standard input and standard error are the null device, its standard output goes
// into a file created anew, and it inherits no other descriptor of this process. It gets this
// process's environment. Every call may be made from any thread; one thread at a time per
// pl_process record.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A started child. Owned by the caller; pl_process_wait (once it reports an end) or
// pl_process_kill reaps it and resets the record.
struct pl_process {
    intptr_t id; // system process id (a process handle on Windows); 0 when none runs
};

// Results of pl_process_wait and pl_process_run.
enum pl_process_result {
    PL_PROCESS_EXITED = 1,     // ended by itself; the exit code is reported
    PL_PROCESS_RUNNING = 0,    // the time ran out (pl_process_wait: it still runs)
    PL_PROCESS_FAILED = -1,    // could not be started or waited for (errno)
    PL_PROCESS_SIGNALLED = -2, // ended by a signal (killed, crashed)
};

// 1 when path is absolute and names a regular file this process may execute (links
// followed), else 0.
int pl_process_executable(const char *path);

// The absolute path of a tool that the operating system ships in its own program folder
// ("curl" -> "/usr/bin/curl"; on Windows the system folder's "curl.exe"). name must be a
// plain name (letters, digits, "-", "_"). Returns 1, or 0 (out emptied) when the name is
// refused, the folder is unknown or the path does not fit. Whether the tool exists is not
// checked (pl_process_executable does that).
int pl_process_system_tool(const char *name, char *out, size_t out_size);

// Starts program (an absolute path) with argv (argv[0] first, null-terminated; null gives a
// vector of program alone). stdout_path, when not null, is removed and created anew (a link
// there is removed, never followed) to take the child's standard output; null sends the
// output to the null device. Returns 1 with *out filled, or 0 (errno; *out reset,
// no file left behind) when the arguments are refused or the program cannot be started.
int pl_process_start(pl_process *out, const char *program, const char *const *argv, const char *stdout_path);

// Waits up to timeout_ms (0: a single look, negative: without limit) for the child to end.
// PL_PROCESS_EXITED with the code in *exit_code (when not null) or PL_PROCESS_SIGNALLED
// reaps it and resets the record; PL_PROCESS_RUNNING leaves it running; PL_PROCESS_FAILED
// for a record with no child or a failed wait.
int pl_process_wait(pl_process *p, int timeout_ms, int *exit_code);

// Kills the child at once (SIGKILL; TerminateProcess on Windows) and reaps it. Nothing for a
// record with no child. Afterwards the record is reset.
void pl_process_kill(pl_process *p);

// Start, wait up to timeout_ms, and on time-out kill and reap: one call that never leaves a
// child behind. Returns PL_PROCESS_EXITED (with *exit_code), PL_PROCESS_RUNNING when the time
// ran out (the child was killed), PL_PROCESS_SIGNALLED or PL_PROCESS_FAILED.
int pl_process_run(const char *program, const char *const *argv, const char *stdout_path, int timeout_ms,
                   int *exit_code);
