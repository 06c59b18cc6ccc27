// Force-included into the test programs of the Windows build: the few POSIX calls the tests
// use for their own set-up, over the C library of Windows.
#pragma once

#include <errno.h>
#include <signal.h>
#include <stdlib.h>

// Writing to a closed socket raises no signal on Windows: ignoring it is a no-op there.
#ifndef SIGPIPE
#define SIGPIPE 13
#endif

inline int setenv(const char *name, const char *value, int overwrite)
{
    if (!overwrite && getenv(name))
        return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char *name) { return _putenv_s(name, "") == 0 ? 0 : -1; }
