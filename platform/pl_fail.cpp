// The failure path's message (see pl_fail.h).
#include "platform/pl_fail.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <vector>

// Formats a failure message into a separate buffer of the caller's size, copies out just the text
// with its terminator, and returns 0 throughout.
int pl_fail(char *msg, size_t msg_size, const char *format, ...)
{
    if (!msg || msg_size == 0)
        return 0;
    std::vector<char> text(msg_size);
    va_list args;
    va_start(args, format);
    vsnprintf(text.data(), msg_size, format, args);
    va_end(args);
    memcpy(msg, text.data(), strlen(text.data()) + 1);
    return 0;
}
