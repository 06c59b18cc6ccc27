// The one-line failure path of a function that reports through a caller's message buffer
// (`char *msg, size_t msg_size`): `return pl_fail(msg, msg_size, "cannot open %s", path);`.
// Any thread.
#pragma once

#include <stddef.h>

// Writes the printf-style message into msg (at most msg_size bytes, always terminated; nothing
// for a null msg or a zero size) and returns 0, the refusal. An argument may point into msg
// itself: the text is formatted apart first.
int pl_fail(char *msg, size_t msg_size, const char *format, ...) __attribute__((format(printf, 3, 4)));
