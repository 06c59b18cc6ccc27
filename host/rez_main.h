// The program's entry. main (host/programs/) calls rez_program_main; a program that carries a
// window installs its calls (host/rez_start.h, rez_host_set_window) first.
#pragma once

// The host program: parses the command line (host/rez_cmdline.h), then runs the start sequence,
// the run and the shut-down (host/rez_start.h). Returns the exit code: 0 success, 1 a failed
// AccuracyCoin run, 2 any error, or the window program's own result. Main thread.
int host_main(int argc, char **argv);

// What main does: the diagnostics log's start, host_main, the execution-path report tagged
// "exit" on standard output, the diagnostics log's exit line. Returns host_main's result.
int rez_program_main(int argc, char **argv);
