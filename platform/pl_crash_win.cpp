// Crash hooks on Windows: an unhandled-exception filter in place of the fatal-signal
// handlers, the same worker thread for the owner's report, and an abort handler that turns
// abort() into a noncontinuable exception so that the filter sees it too.
#ifdef _WIN32
#include "platform/pl_crash.h"
#include "platform/pl_crash_internal.h"
#include "platform/pl_os.h"
#include "platform/pl_win.h"

#include <atomic>
#include <signal.h>
#include <string.h>

namespace {

constexpr uint32_t k_default_wait_ms = 10000;
constexpr uint32_t k_abort_exception = 0xE0000001u;
constexpr ULONG k_stack_reserve = 65536; // kept for the filter when the stack overflows

// Set up and torn down by the owner's thread; read by the filter and the worker (with the
// state of pl_crash_internal.h).
HANDLE s_request = nullptr; // auto-reset: a crash asks for the report
HANDLE s_done = nullptr;    // auto-reset: the report is written
HANDLE s_worker = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER s_old_filter = nullptr;
void (*s_old_abort)(int) = SIG_DFL;
UINT s_old_error_mode = 0;

// The POSIX signal that matches an exception code (the crash texts name signals everywhere).
int signal_of(uint32_t code)
{
    switch (code) {
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
        return SIGILL;
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
        return SIGFPE;
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_IN_PAGE_ERROR:
        return 7; // SIGBUS
    case EXCEPTION_BREAKPOINT:
        return 5; // SIGTRAP
    case k_abort_exception:
        return SIGABRT;
    default:
        return SIGSEGV;
    }
}

void add_register(pl_crash_info *info, const char *name, uint64_t value)
{
    if (info->register_count < PL_CRASH_MAX_REGISTERS) {
        info->registers[info->register_count].name = name;
        info->registers[info->register_count].value = value;
        info->register_count++;
    }
}

void fill_info(pl_crash_info *info, const EXCEPTION_POINTERS *e)
{
    memset(info, 0, sizeof *info);
    const EXCEPTION_RECORD *r = e ? e->ExceptionRecord : nullptr;
    info->exception = r ? (uint32_t)r->ExceptionCode : 0;
    info->signal = signal_of(info->exception);
    info->address = r ? (uint64_t)(uintptr_t)r->ExceptionAddress : 0;
    if (r && (r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION || r->ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
        r->NumberParameters >= 2) {
        info->code = (int)r->ExceptionInformation[0]; // 0 read, 1 write, 8 execute
        info->fault_address = (uint64_t)r->ExceptionInformation[1];
    }
    info->thread = pl_os_thread_id();
#if defined(__x86_64__)
    const CONTEXT *c = e ? e->ContextRecord : nullptr;
    if (c) {
        const struct {
            const char *name;
            DWORD64 value;
        } regs[] = {
            {"rax", c->Rax}, {"rbx", c->Rbx}, {"rcx", c->Rcx}, {"rdx", c->Rdx}, {"rsi", c->Rsi}, {"rdi", c->Rdi},
            {"rbp", c->Rbp}, {"rsp", c->Rsp}, {"r8", c->R8},   {"r9", c->R9},   {"r10", c->R10}, {"r11", c->R11},
            {"r12", c->R12}, {"r13", c->R13}, {"r14", c->R14}, {"r15", c->R15}, {"rip", c->Rip}, {"eflags", c->EFlags},
        };
        for (const auto &reg : regs)
            add_register(info, reg.name, (uint64_t)reg.value);
        info->stack_pointer = (uint64_t)c->Rsp;
    }
#endif
}

LONG WINAPI unhandled_exception(EXCEPTION_POINTERS *e)
{
    int expected = 0;
    if (!g_crash_crashing.compare_exchange_strong(expected, 1)) {
        // Another thread is reporting: this one waits for the process to end with it.
        Sleep(INFINITE);
        return EXCEPTION_CONTINUE_SEARCH;
    }
    fill_info(&g_crash_info, e);
    if (g_crash_hooks.on_crash)
        g_crash_hooks.on_crash(&g_crash_info, g_crash_hooks.user);
    SetEvent(s_request);
    WaitForSingleObject(s_done, g_crash_hooks.wait_ms ? g_crash_hooks.wait_ms : k_default_wait_ms);
    // The system ends the process with the exception code as its exit code.
    return EXCEPTION_EXECUTE_HANDLER;
}

void abort_signal(int)
{
    RaiseException(k_abort_exception, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    _exit(3);
}

DWORD WINAPI worker_main(void *)
{
    WaitForSingleObject(s_request, INFINITE);
    if (!g_crash_shutdown.load() && g_crash_hooks.on_report)
        g_crash_hooks.on_report(&g_crash_info, g_crash_hooks.user);
    SetEvent(s_done);
    return 0;
}

int fail(char *msg, size_t msg_size, const char *text)
{
    if (msg && msg_size > 0)
        pl_crash_format(msg, msg_size, "%s (error=%lu)", text, (unsigned long)GetLastError());
    return 0;
}

void close_events(void)
{
    if (s_request)
        CloseHandle(s_request);
    if (s_done)
        CloseHandle(s_done);
    s_request = s_done = nullptr;
}

} // namespace

int pl_crash_install(const pl_crash_hooks *hooks, char *msg, size_t msg_size)
{
    if (!pl_crash_install_begin(hooks, msg, msg_size))
        return 0;

    s_request = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    s_done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!s_request || !s_done) {
        fail(msg, msg_size, "cannot create the crash events");
        close_events();
        return 0;
    }
    s_worker = CreateThread(nullptr, 0, worker_main, nullptr, 0, nullptr);
    if (!s_worker) {
        fail(msg, msg_size, "cannot start the crash worker");
        close_events();
        return 0;
    }
    pl_crash_prepare_thread();
    // No fault box, no critical-error box: the process reports and ends on its own.
    s_old_error_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    s_old_filter = SetUnhandledExceptionFilter(unhandled_exception);
    s_old_abort = signal(SIGABRT, abort_signal);
    g_crash_installed = true;
    return 1;
}

void pl_crash_uninstall(void)
{
    if (!g_crash_installed)
        return;
    SetUnhandledExceptionFilter(s_old_filter);
    signal(SIGABRT, s_old_abort == SIG_ERR ? SIG_DFL : s_old_abort);
    SetErrorMode(s_old_error_mode);
    g_crash_shutdown.store(1);
    SetEvent(s_request);
    WaitForSingleObject(s_worker, INFINITE);
    CloseHandle(s_worker);
    s_worker = nullptr;
    close_events();
    g_crash_installed = false;
    g_crash_hooks = pl_crash_hooks{};
}

int pl_crash_prepare_thread(void)
{
    // Stack left for the filter when this thread's stack runs out.
    ULONG reserve = k_stack_reserve;
    return SetThreadStackGuarantee(&reserve) ? 1 : 0;
}
#endif
