// Execution-path report: a few "[path]" lines that tell which providers a run uses (picture,
// sound, clock, idle-wait), which CPU path (translated code with interpreter fallback, or the
// interpreter alone), whether mods changed the cartridge, and, at exit, how the CPU cycles split
// between translated code and the interpreter and why cycles ran fully clocked. Fallbacks a run
// takes (an alternate image, a fully interpreted run) are recorded and printed at once. Other
// modules may add named lines through a small registry.
//
// Thread that runs frames (or the main thread before and after them); nothing is locked.
#pragma once

#include <cstddef>
#include <cstdio>

enum : unsigned {
    REZ_PATH_PROVIDERS_MAX = 32,   // registered line providers
    REZ_PATH_FALLBACKS_KEPT = 16,  // fallback texts kept (all are counted)
    REZ_PATH_FALLBACK_TEXT = 160,  // bytes per kept fallback text, terminator included
    REZ_PATH_LINE_TEXT = 512,      // buffer handed to a provider
    REZ_PATH_REPORT_BUFFER = 16384 // the printed report is clipped to this
};

// A line provider: writes one line of text (no "[path]" prefix, no line feed) into buffer and
// returns true, or returns false for no line. at_exit is set for the exit report.
typedef bool (*rez_path_line_fn)(void *user, bool at_exit, char *buffer, size_t size);

// Registers a provider under name (the caller keeps the text alive). A name already registered
// gets the new callback and user value. False for a null name or callback, or when 32 are
// registered.
bool rez_path_report_register(const char *name, rez_path_line_fn callback, void *user);

// Records a fallback the run takes: the formatted text (at most 159 characters) is kept when
// fewer than 16 are kept, always counted, and printed at once as "[path] fallback <text>" on
// standard output.
void rez_path_report_fallback(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Builds the report text into buffer (always terminated when capacity > 0, clipped when full);
// with at_exit the cycle, clock and wait lines are included. Returns the length written.
size_t rez_path_report_text(char *buffer, size_t capacity, bool at_exit);

// Prints "[path] report <name>" and the report to file (flushed); at_exit when name is "exit".
// A null name is the empty tag. An "exit" report is printed only after a report with another tag
// was printed (a run that stopped before power-on prints none). Nothing for a null file.
void rez_path_report_print(FILE *file, const char *name);

// Sends the printed report and the fallback lines, one line at a time without its line feed, to
// line (the diagnostics log of a window run, which a person does not read on the console)
// instead of the file; null prints them again.
void rez_path_report_to(void (*line)(const char *text));

// Forgets providers, fallbacks and the printed flag (tests).
void rez_path_report_reset_for_tests();
