// Stop requests on Windows (see platform/pl_signal.h): the console's control events. A closed
// console window is the hang-up, Ctrl+C the interrupt, Ctrl+Break, log-off and shut-down the
// polite kill. Windows has no file-size limit signal.
#ifdef _WIN32
#include "platform/pl_signal.h"
#include "platform/pl_win.h"

#include <atomic>

namespace {

std::atomic<unsigned> s_watched{0};
std::atomic<unsigned> s_arrived{0};
std::atomic<unsigned> s_first{0};

unsigned request_of(DWORD event)
{
    switch (event) {
    case CTRL_CLOSE_EVENT:
        return PL_STOP_HANGUP;
    case CTRL_C_EVENT:
        return PL_STOP_INTERRUPT;
    case CTRL_BREAK_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        return PL_STOP_TERMINATE;
    default:
        return 0;
    }
}

BOOL WINAPI on_control(DWORD event)
{
    unsigned request = request_of(event) & s_watched.load();
    if (!request)
        return FALSE; // the next handler (the default one ends the process)
    unsigned none = 0;
    s_first.compare_exchange_strong(none, request);
    s_arrived.fetch_or(request);
    return TRUE;
}

} // namespace

int pl_signal_watch(unsigned which)
{
    unsigned before = s_watched.fetch_or(which);
    if (before == 0 && which != 0 && !SetConsoleCtrlHandler(on_control, TRUE))
        return pl_win_fail();
    return 1;
}

unsigned pl_signal_stop_requested(void) { return s_arrived.load(); }

const char *pl_signal_stop_name(void)
{
    switch (s_first.load()) {
    case PL_STOP_HANGUP:
        return "SIGHUP";
    case PL_STOP_INTERRUPT:
        return "SIGINT";
    case PL_STOP_TERMINATE:
        return "SIGTERM";
    default:
        return "";
    }
}

int pl_signal_ignore_size_limit(void) { return 1; }

void pl_signal_stop_clear(void)
{
    s_arrived.store(0);
    s_first.store(0);
}
#endif
