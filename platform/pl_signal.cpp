// Stop requests and the file-size limit (see platform/pl_signal.h). POSIX signals.
#ifndef _WIN32 // Windows: pl_signal_win.cpp
#include "platform/pl_signal.h"

#include <signal.h>
#include <string.h>

namespace {

// Turns SIGHUP, SIGINT and SIGTERM into flags that the program polls. pl_signal_watch installs
// on_stop for the chosen signals; on_stop does nothing but store into these two variables, since
// little else is allowed inside a signal handler, and the query functions read them back. Both
// keep their values until pl_signal_stop_clear.
volatile sig_atomic_t s_arrived;      // bits of pl_stop_request
volatile sig_atomic_t s_first_signal; // the first watched signal that arrived, 0 none

unsigned request_of(int sig)
{
    switch (sig) {
    case SIGHUP:
        return PL_STOP_HANGUP;
    case SIGINT:
        return PL_STOP_INTERRUPT;
    case SIGTERM:
        return PL_STOP_TERMINATE;
    default:
        return 0;
    }
}

void on_stop(int sig)
{
    // Later signals leave the name alone: SIGINT followed by SIGTERM still reports SIGINT, while
    // both bits are set in s_arrived.
    if (!s_first_signal)
        s_first_signal = sig;
    s_arrived = s_arrived | (sig_atomic_t)request_of(sig);
}

} // namespace

int pl_signal_watch(unsigned which)
{
    static const int signals[] = {SIGHUP, SIGINT, SIGTERM};
    int ok = 1;
    for (int sig : signals) {
        if (!(which & request_of(sig)))
            continue;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_stop;
        sigemptyset(&sa.sa_mask);
        // Restartable system calls that a signal interrupts resume instead of failing with EINTR.
        sa.sa_flags = SA_RESTART;
        if (sigaction(sig, &sa, nullptr) != 0)
            ok = 0;
    }
    return ok;
}

unsigned pl_signal_stop_requested(void) { return (unsigned)s_arrived; }

const char *pl_signal_stop_name(void)
{
    switch (s_first_signal) {
    case SIGHUP:
        return "SIGHUP";
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "";
    }
}

int pl_signal_ignore_size_limit(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    return sigaction(SIGXFSZ, &sa, nullptr) == 0;
}

void pl_signal_stop_clear(void)
{
    s_arrived = 0;
    s_first_signal = 0;
}
#endif // !_WIN32
