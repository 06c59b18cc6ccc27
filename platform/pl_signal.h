// Stop requests from the operating system (a closed terminal, Ctrl+C, a polite kill) turned
// into a flag the program polls between frames, and the file-size limit turned from a kill
// into a failed write.
#pragma once

// The stop requests pl_signal_watch can take over (bits).
enum pl_stop_request {
    PL_STOP_HANGUP = 1,    // the terminal closed (SIGHUP)
    PL_STOP_INTERRUPT = 2, // Ctrl+C (SIGINT)
    PL_STOP_TERMINATE = 4, // a polite kill (SIGTERM)
};

// From now on the requests in `which` no longer end the process: each only records itself
// (see pl_signal_stop_requested). Requests not named keep whatever handling they had. Main
// thread, before other threads start. 1, or 0 when the system refused.
int pl_signal_watch(unsigned which);

// The watched requests that have arrived since start (bits of pl_stop_request), 0 for none.
// Any thread.
unsigned pl_signal_stop_requested(void);

// The signal name of the first arrived request ("SIGHUP", ...), "" for none.
const char *pl_signal_stop_name(void);

// A write beyond the process's file-size limit fails (EFBIG) instead of ending the process,
// so the writer can report it and remove its temporary file. 1/0.
int pl_signal_ignore_size_limit(void);

// Forgets the arrived requests (tests).
void pl_signal_stop_clear(void);
