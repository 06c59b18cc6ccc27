// Texts from outside (lobby server, sign-in server, peers) on their way into a log line, and
// the gate that logs a repeated event once with a count.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Copies text[0 .. length) into out (capacity bytes, NUL-terminated, capacity above 0) fit for
// one log line: bytes below 0x20, DEL, the C1 controls (U+0080..U+009F, terminal escapes among
// them) and every byte of malformed UTF-8 become '?'; well-formed UTF-8 stays; the cut never
// splits a character. Returns the bytes written. A null text is empty.
size_t vnet_log_seal(const char *text, size_t length, char *out, size_t capacity);

// vnet_log_seal of a NUL-terminated text (null: empty) into one of eight rotating buffers of
// 256 bytes of the calling thread: valid until eight more calls on that thread. For one log
// line at a time.
const char *vnet_log_sealed(const char *text);

// One repeated-event gate: the last event's key, when it was logged, and how often it came
// again since.
struct vnet_log_repeat {
    char key[160];
    uint64_t logged_ms; // monotonic ms of the logged line
    uint64_t repeats;   // the same event since, not logged
};

inline constexpr uint64_t VNET_LOG_REPEAT_WINDOW_MS = 10000;

// Decides whether the event named by key (its text, sealed or not) is logged now: 1 when it
// differs from the last one or the last line is older than the window (the caller logs it),
// 0 when it only raises the count. Before a 1, when the last event repeated, the line
// "<prefix>the previous message repeated %llu more time(s)\n" goes to standard error. Main
// thread of its owner.
int vnet_log_repeat_gate(vnet_log_repeat *gate, const char *prefix, const char *key);
