// Crash hooks: fatal signals (bad memory access, illegal instruction, arithmetic fault,
// abort) are caught on an alternate stack. The first crashing thread runs the owner's
// crash callback (signal context), then wakes a crash worker thread through a semaphore
// and waits for it (bounded) while the worker runs the owner's report callback (ordinary
// thread context, for example to write a crash file). The process then ends by the same
// signal under the default action. Any further crashing thread returns at once.
//
// One owner at a time: install, later uninstall, both from the same thread (normally the
// main thread). After uninstall the handlers that were there before are back in place.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Registers of the crashed thread, copied in the signal handler.
struct pl_crash_register {
    const char *name; // static text, e.g. "rip"
    uint64_t value;
};

enum { PL_CRASH_MAX_REGISTERS = 40 };

struct pl_crash_info {
    int signal;             // POSIX signal number (SIGSEGV, ...)
    int code;               // the signal's si_code
    uint32_t exception;     // the matching Windows-style exception code (0xC0000005, ...)
    uint64_t address;       // instruction address of the fault (0 when unknown)
    uint64_t fault_address; // the memory address that faulted (si_addr)
    uint64_t stack_pointer; // the thread's stack pointer at the fault (0 when unknown)
    unsigned long thread;   // system id of the crashing thread
    int register_count;     // entries used in registers
    pl_crash_register registers[PL_CRASH_MAX_REGISTERS];
};

struct pl_crash_hooks {
    // Runs on the crashing thread inside the signal handler: only async-signal-safe calls
    // (pl_crash_format, pl_os_write_all, plain reads of memory). Optional.
    void (*on_crash)(const pl_crash_info *info, void *user);
    // Runs on the crash worker thread while the crashing thread waits. Other threads are
    // still running and may hold locks: avoid malloc and stdio. Optional.
    void (*on_report)(const pl_crash_info *info, void *user);
    void *user;
    uint32_t wait_ms; // how long the crashing thread waits for on_report; 0 means 10000
};

// Installs the handlers, the worker thread and an alternate signal stack (64 KiB) for the
// calling thread. Returns 1, or 0 with a message (nothing is left installed). Installing
// while installed is refused.
int pl_crash_install(const pl_crash_hooks *hooks, char *msg, size_t msg_size);

// Puts the previous signal handlers back, stops the worker without running on_report and
// restores the calling thread's previous alternate stack. Nothing when not installed.
void pl_crash_uninstall(void);

// 1 while installed.
int pl_crash_installed(void);

// Gives the calling thread its own alternate signal stack, so that a stack overflow on it is
// still reported. Threads other than the installing one call it once when they start;
// returns 1 on success. The stack lives until the thread ends.
int pl_crash_prepare_thread(void);

// The signal's name ("SIGSEGV", ...; "signal" for one not known).
const char *pl_crash_signal_name(int signal);

// Async-signal-safe formatting into out (always terminated when out_size > 0); returns the
// length written. Understands %s %c %d %i %u %x %X %p %% with the length modifiers l, ll
// and z, a width and the 0 and - flags, and a precision for %s. Anything else is copied.
size_t pl_crash_format(char *out, size_t out_size, const char *format, ...) __attribute__((format(printf, 3, 4)));

// Formats the crash's signal, addresses and registers as text lines ("name=value\n") into
// out; returns the length. Async-signal-safe.
size_t pl_crash_describe(const pl_crash_info *info, char *out, size_t out_size);
