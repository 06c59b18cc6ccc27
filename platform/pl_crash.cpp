/*
 * Catches fatal signals and has them reported from a healthy thread before the process dies.
 * Installing starts a worker that sleeps on a semaphore, then points the signals at one handler.
 * On a crash the handler fills the shared crash record, runs the first hook, posts the semaphore
 * and waits a limited time for the worker, which runs the report hook and writes a byte to a pipe.
 * The handler then raises the same signal under its default action. The formatter and the shared
 * state are built on Windows too, while the signal part is not.
 */
#include "platform/pl_crash.h"
#include "platform/pl_crash_internal.h"

#include "platform/pl_os.h"

#include <atomic>
#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#ifndef _WIN32 // Windows: the handlers are in pl_crash_win.cpp; the formatting here is shared
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#endif

// Signal numbers the crash texts name that not every system's headers define.
#ifndef SIGBUS
#define SIGBUS 7
#endif
#ifndef SIGTRAP
#define SIGTRAP 5
#endif

namespace {

#ifndef _WIN32
// Also serves exception_code as the distance from the stack pointer within which a fault counts as
// stack exhaustion, so changing the size shifts that test as well.
constexpr size_t k_alt_stack_size = 65536;
constexpr uint32_t k_default_wait_ms = 10000;

const int k_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int k_signal_count = (int)(sizeof k_signals / sizeof k_signals[0]);

// Set up and torn down by the owner's thread; read by the handler and the worker (with the
// state of pl_crash_internal.h).
struct sigaction s_old_actions[k_signal_count];
// Posted once by a crash or by uninstalling; the worker waits for a single post and then ends.
sem_t s_request;
// The worker writes to end 1 and the crashing thread polls end 0. Both are -1 while no pipe is
// open.
int s_done_pipe[2] = {-1, -1};
pthread_t s_worker;
stack_t s_old_stack;
bool s_stack_set = false;
// The thread that installed the handlers. An alternate stack belongs to one thread, so s_old_stack
// can be put back only from here.
pthread_t s_owner;
alignas(64) char s_alt_stack[k_alt_stack_size];

#endif // !_WIN32

// ---- Async-signal-safe formatting -----------------------------------------------------

struct Out {
    char *buf;
    size_t size;
    size_t len;
    // Drops characters once only the terminator's byte is left. len therefore counts what was
    // stored, not what the full text would have needed as snprintf does.
    void put(char c)
    {
        if (len + 1 < size)
            buf[len++] = c;
    }
};

// Pads text to width and never shortens it. With zero padding "-5" at width 4 becomes "-005", and
// "0x1f" at width 8 becomes "0x00001f". Left-aligned text is filled with spaces whatever pad says.
void put_padded(Out &o, const char *text, size_t n, int width, bool left, char pad)
{
    int fill = width > (int)n ? width - (int)n : 0;
    if (!left) {
        // A zero pad goes after the sign or the 0x prefix.
        size_t lead = 0;
        if (pad == '0') {
            if (n > 0 && text[0] == '-')
                lead = 1;
            else if (n > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
                lead = 2;
        }
        for (size_t i = 0; i < lead; i++)
            o.put(text[i]);
        for (int i = 0; i < fill; i++)
            o.put(pad);
        for (size_t i = lead; i < n; i++)
            o.put(text[i]);
    } else {
        for (size_t i = 0; i < n; i++)
            o.put(text[i]);
        for (int i = 0; i < fill; i++)
            o.put(' ');
    }
}

// Collects the digits lowest first and then reverses them; the do loop makes 0 print as "0". A
// 64-bit value takes up to 20 digits in base 10 and 16 in base 16, which fits rev, whereas base 2
// would need 64. tmp gets no terminator, so callers must use the returned length.
size_t number_text(char *tmp, unsigned long long v, unsigned base, bool upper, bool negative, const char *prefix)
{
    char rev[32];
    size_t n = 0;
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        rev[n++] = digits[v % base];
        v /= base;
    } while (v);
    size_t len = 0;
    if (negative)
        tmp[len++] = '-';
    for (const char *p = prefix; p && *p; p++)
        tmp[len++] = *p;
    while (n)
        tmp[len++] = rev[--n];
    return len;
}

// A small printf that allocates nothing and takes no locks, so the signal handler may use it. It
// knows the flags "-" and "0", width, precision, the sizes l, ll and z, and the conversions in the
// switch; floating point is not among them. Precision affects %s alone. The result is terminated,
// and the return value is the stored length, at most out_size - 1.
size_t vformat(char *out, size_t out_size, const char *fmt, va_list ap)
{
    Out o{out, out_size, 0};
    if (!out || out_size == 0)
        return 0;
    for (const char *p = fmt; *p; p++) {
        if (*p != '%') {
            o.put(*p);
            continue;
        }
        // Kept so that an unknown conversion can be copied out from its percent sign.
        const char *start = p++;
        bool left = false;
        char pad = ' ';
        for (; *p == '-' || *p == '0'; p++) {
            if (*p == '-')
                left = true;
            else
                pad = '0';
        }
        int width = 0;
        while (*p >= '0' && *p <= '9')
            width = width * 10 + (*p++ - '0');
        int precision = -1;
        if (*p == '.') {
            p++;
            precision = 0;
            while (*p >= '0' && *p <= '9')
                precision = precision * 10 + (*p++ - '0');
        }
        int lng = 0; // 0 int, 1 long, 2 long long, 3 size_t
        if (*p == 'l') {
            lng = 1;
            p++;
            if (*p == 'l') {
                lng = 2;
                p++;
            }
        } else if (*p == 'z') {
            lng = 3;
            p++;
        }
        // Left alignment wins over zero padding, since zeros after a number would change its
        // value: "%-05d" with 42 gives "42" and three spaces.
        if (left)
            pad = ' ';
        char tmp[40];
        switch (*p) {
        case '%':
            o.put('%');
            break;
        case 'c': {
            char c = (char)va_arg(ap, int);
            put_padded(o, &c, 1, width, left, ' ');
            break;
        }
        case 's': {
            const char *s = va_arg(ap, const char *);
            if (!s)
                s = "(null)";
            size_t n = 0;
            while (s[n] && (precision < 0 || n < (size_t)precision))
                n++;
            put_padded(o, s, n, width, left, ' ');
            break;
        }
        case 'd':
        case 'i': {
            long long v;
            if (lng == 2)
                v = va_arg(ap, long long);
            else if (lng == 1)
                v = va_arg(ap, long);
            else if (lng == 3)
                v = (long long)va_arg(ap, size_t);
            else
                v = va_arg(ap, int);
            // Negating in unsigned arithmetic also works for the lowest long long, whose positive
            // counterpart does not fit the signed type.
            unsigned long long mag = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
            size_t n = number_text(tmp, mag, 10, false, v < 0, nullptr);
            put_padded(o, tmp, n, width, left, pad);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            unsigned long long v;
            if (lng == 2)
                v = va_arg(ap, unsigned long long);
            else if (lng == 1)
                v = va_arg(ap, unsigned long);
            else if (lng == 3)
                v = va_arg(ap, size_t);
            else
                v = va_arg(ap, unsigned);
            size_t n = number_text(tmp, v, *p == 'u' ? 10 : 16, *p == 'X', false, nullptr);
            put_padded(o, tmp, n, width, left, pad);
            break;
        }
        case 'p': {
            const void *v = va_arg(ap, const void *);
            size_t n = number_text(tmp, (unsigned long long)(uintptr_t)v, 16, false, false, "0x");
            put_padded(o, tmp, n, width, left, pad);
            break;
        }
        default:
            // Unknown conversion: copy it as it stands.
            for (const char *q = start; q <= p && *q; q++)
                o.put(*q);
            // The format ended inside a conversion. Stepping back lets the loop's own p++ land on
            // the terminator instead of past it, so "50%" prints as it stands and the loop ends.
            if (!*p)
                p--;
            break;
        }
    }
    o.buf[o.len] = 0;
    return o.len;
}

#ifndef _WIN32
// ---- Crash facts -----------------------------------------------------------------------

uint32_t exception_code(int sig, int code, uint64_t fault, uint64_t sp)
{
    switch (sig) {
    case SIGSEGV:
        // A fault right at the stack pointer is the stack running out.
        if (sp && fault && (fault > sp ? fault - sp : sp - fault) < k_alt_stack_size)
            return 0xC00000FDu;
        return 0xC0000005u;
    case SIGBUS:
        return code == BUS_ADRALN ? 0x80000002u : 0xC0000006u;
    case SIGILL:
        return code == ILL_PRVOPC ? 0xC0000096u : 0xC000001Du;
    case SIGFPE:
        switch (code) {
        case FPE_INTDIV:
            return 0xC0000094u;
        case FPE_INTOVF:
            return 0xC0000095u;
        case FPE_FLTDIV:
            return 0xC000008Eu;
        case FPE_FLTOVF:
            return 0xC0000091u;
        case FPE_FLTUND:
            return 0xC0000093u;
        case FPE_FLTRES:
            return 0xC000008Fu;
        default:
            return 0xC0000090u;
        }
    case SIGABRT:
        return 0xE0000001u;
    default:
        // Keeps the signal number in the low bits, so signal 5 gives 0xE0000005.
        return 0xE0000000u | (uint32_t)sig;
    }
}

// Stores the name pointer without copying, so names must outlive the record; the callers pass
// literals. Registers beyond the table's size are dropped.
void add_register(pl_crash_info *info, const char *name, uint64_t value)
{
    if (info->register_count < PL_CRASH_MAX_REGISTERS) {
        info->registers[info->register_count].name = name;
        info->registers[info->register_count].value = value;
        info->register_count++;
    }
}

// Builds the record from what the kernel handed the handler. Without a context, or on another
// processor type, the registers, address and stack pointer stay 0.
void fill_info(pl_crash_info *info, int sig, const siginfo_t *si, const void *uc_void)
{
    memset(info, 0, sizeof *info);
    info->signal = sig;
    info->code = si ? si->si_code : 0;
    info->fault_address = si ? (uint64_t)(uintptr_t)si->si_addr : 0;
    info->thread = pl_os_thread_id();
    const ucontext_t *uc = (const ucontext_t *)uc_void;
    if (uc) {
#if defined(__x86_64__)
        const greg_t *g = uc->uc_mcontext.gregs;
        static const struct {
            const char *name;
            int index;
        } regs[] = {
            {"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX},    {"rdx", REG_RDX}, {"rsi", REG_RSI},
            {"rdi", REG_RDI}, {"rbp", REG_RBP}, {"rsp", REG_RSP},    {"r8", REG_R8},   {"r9", REG_R9},
            {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12},    {"r13", REG_R13}, {"r14", REG_R14},
            {"r15", REG_R15}, {"rip", REG_RIP}, {"eflags", REG_EFL}, {"err", REG_ERR}, {"trapno", REG_TRAPNO},
            {"cr2", REG_CR2},
        };
        for (const auto &r : regs)
            add_register(info, r.name, (uint64_t)g[r.index]);
        info->address = (uint64_t)g[REG_RIP];
        info->stack_pointer = (uint64_t)g[REG_RSP];
#elif defined(__aarch64__)
        static const char *const names[31] = {"x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",
                                              "x8",  "x9",  "x10", "x11", "x12", "x13", "x14", "x15",
                                              "x16", "x17", "x18", "x19", "x20", "x21", "x22", "x23",
                                              "x24", "x25", "x26", "x27", "x28", "x29", "x30"};
        for (int i = 0; i < 31; i++)
            add_register(info, names[i], (uint64_t)uc->uc_mcontext.regs[i]);
        add_register(info, "sp", (uint64_t)uc->uc_mcontext.sp);
        add_register(info, "pc", (uint64_t)uc->uc_mcontext.pc);
        add_register(info, "pstate", (uint64_t)uc->uc_mcontext.pstate);
        info->address = (uint64_t)uc->uc_mcontext.pc;
        info->stack_pointer = (uint64_t)uc->uc_mcontext.sp;
#endif
    }
    // Comes last because it needs the stack pointer read above.
    info->exception = exception_code(sig, info->code, info->fault_address, info->stack_pointer);
}

uint64_t monotonic_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

// Waits for the worker's byte on the done pipe, at most wait_ms.
void wait_for_worker(uint32_t wait_ms)
{
    // A fixed end time keeps repeated interruptions from stretching the wait, as each round polls
    // just for what remains.
    uint64_t end = monotonic_ms() + wait_ms;
    for (;;) {
        uint64_t now = monotonic_ms();
        if (now >= end)
            return;
        struct pollfd p = {s_done_pipe[0], POLLIN, 0};
        int r = poll(&p, 1, (int)(end - now));
        if (r > 0 || (r < 0 && errno != EINTR))
            return;
    }
}

// Runs on the crashing thread, on its alternate stack if it has one. The on_crash hook runs here
// too and is bound by the same limits as any signal handler, while on_report runs on the worker.
void crash_handler(int sig, siginfo_t *si, void *uc)
{
    int saved_errno = errno;
    int expected = 0;
    // The first crash takes the flag from 0 to 1 and owns the record. The flag is not released
    // afterwards, so later crashes cannot overwrite the record while the worker reads it.
    if (!g_crash_crashing.compare_exchange_strong(expected, 1)) {
        // Another thread is already reporting. Return at once; a fault raised by the
        // processor comes straight back, so pause briefly first to keep that from spinning.
        if (si && si->si_code > 0) {
            struct timespec ts = {0, 1000000};
            nanosleep(&ts, nullptr);
        }
        errno = saved_errno;
        return;
    }
    fill_info(&g_crash_info, sig, si, uc);
    if (g_crash_hooks.on_crash)
        g_crash_hooks.on_crash(&g_crash_info, g_crash_hooks.user);
    // sem_post may be called from a signal handler. The record must be complete before this line,
    // since the worker reads it as soon as it wakes.
    sem_post(&s_request);
    // The wait is bounded because the crashed thread may hold a lock that the report needs, which
    // would otherwise hang the process for good. A wait_ms of 0 selects the default of 10 seconds.
    wait_for_worker(g_crash_hooks.wait_ms ? g_crash_hooks.wait_ms : k_default_wait_ms);

    // End by the same signal under the default action: it stays pending while this
    // handler runs and is delivered as soon as the handler returns.
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
    errno = saved_errno;
}

// Serves one request and ends. The byte is written even when there is no hook or the wake-up means
// shutdown, so a waiting crash handler is released either way.
void *worker_main(void *)
{
    while (sem_wait(&s_request) != 0 && errno == EINTR) {
    }
    if (!g_crash_shutdown.load() && g_crash_hooks.on_report)
        g_crash_hooks.on_report(&g_crash_info, g_crash_hooks.user);
    char c = 1;
    pl_os_write_all(s_done_pipe[1], &c, 1);
    return nullptr;
}

// Adds the current errno to the text, so callers must have it set to the failure they report. The
// 0 it returns is the installer's failure result.
int fail(char *msg, size_t msg_size, const char *text)
{
    if (msg && msg_size > 0)
        pl_crash_format(msg, msg_size, "%s (errno=%d)", text, errno);
    return 0;
}

// The alternate stack of a thread that called pl_crash_prepare_thread.
struct ThreadStack {
    void *memory = nullptr;
    // Runs when the thread ends. The stack is switched off before its memory is freed, so the
    // kernel has no pointer to freed memory for a late signal.
    ~ThreadStack()
    {
        if (memory) {
            stack_t off;
            memset(&off, 0, sizeof off);
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
            free(memory);
        }
    }
};
thread_local ThreadStack t_stack;
#endif // !_WIN32

} // namespace

size_t pl_crash_format(char *out, size_t out_size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    size_t n = vformat(out, out_size, format, ap);
    va_end(ap);
    return n;
}

const char *pl_crash_signal_name(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    case SIGTRAP:
        return "SIGTRAP";
    default:
        return "signal";
    }
}

// Writes the fixed facts first and then one line per register, so a small buffer loses registers
// before the essentials. A null info gives an empty text.
size_t pl_crash_describe(const pl_crash_info *info, char *out, size_t out_size)
{
    if (!out || out_size == 0)
        return 0;
    out[0] = 0;
    if (!info)
        return 0;
    size_t len =
        pl_crash_format(out, out_size,
                        "signal=%d name=%s code=%d exception=0x%08X\n"
                        "address=0x%016llx fault_address=0x%016llx\n"
                        "stack_pointer=0x%016llx thread=%lu\n",
                        info->signal, pl_crash_signal_name(info->signal), info->code, (unsigned)info->exception,
                        (unsigned long long)info->address, (unsigned long long)info->fault_address,
                        (unsigned long long)info->stack_pointer, info->thread);
    // Adding the returned lengths is sound because pl_crash_format reports only what it stored.
    // The loop ends once nothing but the terminator would fit.
    for (int i = 0; i < info->register_count && len + 1 < out_size; i++)
        len += pl_crash_format(out + len, out_size - len, "reg %s=0x%016llx\n", info->registers[i].name,
                               (unsigned long long)info->registers[i].value);
    return len;
}

// ---- Shared by both systems ---------------------------------------------------------

bool g_crash_installed = false;
// Copied in at install and read by the handler and the worker without a lock, so it must not
// change while handlers are active.
pl_crash_hooks g_crash_hooks = {};
std::atomic<int> g_crash_crashing{0};
std::atomic<int> g_crash_shutdown{0};
// Static, so a crash needs neither heap memory nor room on the small alternate stack for it.
pl_crash_info g_crash_info;

int pl_crash_installed(void) { return g_crash_installed ? 1 : 0; }

// Refuses a second install, otherwise resets the shared state and returns 1. It does not set
// g_crash_installed; the caller does that once its own setup has succeeded.
int pl_crash_install_begin(const pl_crash_hooks *hooks, char *msg, size_t msg_size)
{
    if (msg && msg_size > 0)
        msg[0] = 0;
    if (g_crash_installed) {
        if (msg && msg_size > 0)
            pl_crash_format(msg, msg_size, "crash handling is already installed");
        return 0;
    }
    // The hooks are copied, so the caller's struct may go away, but whatever user points to must
    // stay valid. Null hooks leave both callbacks unset.
    g_crash_hooks = hooks ? *hooks : pl_crash_hooks{};
    g_crash_crashing.store(0);
    g_crash_shutdown.store(0);
    memset(&g_crash_info, 0, sizeof g_crash_info);
    return 1;
}

#ifndef _WIN32
// Sets up in dependency order and turns the signals on last, so the handler cannot run before the
// semaphore, pipe and worker exist. Each failure up to the worker's start undoes the earlier steps
// and returns 0.
int pl_crash_install(const pl_crash_hooks *hooks, char *msg, size_t msg_size)
{
    if (!pl_crash_install_begin(hooks, msg, msg_size))
        return 0;

    if (sem_init(&s_request, 0, 0) != 0)
        return fail(msg, msg_size, "cannot create the crash semaphore");
    if (pipe2(s_done_pipe, O_CLOEXEC) != 0) {
        sem_destroy(&s_request);
        return fail(msg, msg_size, "cannot create the crash pipe");
    }
    // The worker takes no asynchronous signals: they belong to the program's other threads.
    sigset_t all, old_mask;
    // A new thread inherits its creator's mask, so everything is blocked around pthread_create and
    // restored afterwards. Blocking inside the worker would leave a moment in which it could take
    // a signal.
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old_mask);
    int made = pthread_create(&s_worker, nullptr, worker_main, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    if (made != 0) {
        // pthread_create returns its error instead of setting errno, and fail prints errno.
        errno = made;
        close(s_done_pipe[0]);
        close(s_done_pipe[1]);
        s_done_pipe[0] = s_done_pipe[1] = -1;
        sem_destroy(&s_request);
        return fail(msg, msg_size, "cannot start the crash worker");
    }

    // After a stack overflow the normal stack has no room left for the handler. This covers the
    // calling thread alone; others need pl_crash_prepare_thread.
    stack_t alt;
    memset(&alt, 0, sizeof alt);
    alt.ss_sp = s_alt_stack;
    alt.ss_size = sizeof s_alt_stack;
    // A failure here does not stop the install: the handler then runs on the ordinary stack, and
    // uninstalling leaves the alternate stack alone.
    s_stack_set = sigaltstack(&alt, &s_old_stack) == 0;
    s_owner = pthread_self();

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = crash_handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < k_signal_count; i++)
        sigaction(k_signals[i], &sa, &s_old_actions[i]);
    g_crash_installed = true;
    return 1;
}

// Does nothing when not installed. The old actions return first, so new signals no longer reach
// the handler while the things it uses are taken down.
void pl_crash_uninstall(void)
{
    if (!g_crash_installed)
        return;
    for (int i = 0; i < k_signal_count; i++)
        sigaction(k_signals[i], &s_old_actions[i], nullptr);
    // Must be set before the post, or the worker would take the wake-up for a crash and call
    // on_report with an empty record.
    g_crash_shutdown.store(1);
    sem_post(&s_request);
    // The worker still writes to the pipe on its way out, so the pipe and the semaphore may go
    // only after it has ended.
    pthread_join(s_worker, nullptr);
    close(s_done_pipe[0]);
    close(s_done_pipe[1]);
    s_done_pipe[0] = s_done_pipe[1] = -1;
    sem_destroy(&s_request);
    if (s_stack_set && pthread_equal(s_owner, pthread_self()))
        sigaltstack(&s_old_stack, nullptr);
    s_stack_set = false;
    g_crash_installed = false;
    g_crash_hooks = pl_crash_hooks{};
}

// Gives the calling thread its own alternate stack and returns 1, also on repeated calls, or 0 if
// memory or the system call fails. The stack lasts until the thread ends, even past an uninstall.
int pl_crash_prepare_thread(void)
{
    if (t_stack.memory)
        return 1;
    void *memory = malloc(k_alt_stack_size);
    if (!memory)
        return 0;
    stack_t alt;
    memset(&alt, 0, sizeof alt);
    alt.ss_sp = memory;
    alt.ss_size = k_alt_stack_size;
    if (sigaltstack(&alt, nullptr) != 0) {
        free(memory);
        return 0;
    }
    // Recorded only after the system accepted the stack, so the destructor does not free memory
    // that the failure path above has already freed.
    t_stack.memory = memory;
    return 1;
}
#endif // !_WIN32
