// Internal to the platform layer: what the two halves of the crash hooks (the signal handlers
// of pl_crash.cpp, the exception filter of pl_crash_win.cpp) share: the installed state, the
// owner's hooks, the crash record, and the start of pl_crash_install. Defined in the shared
// part of pl_crash.cpp.
#pragma once

#include <stddef.h>

#include <atomic>

#include "platform/pl_crash.h"

// Set up and torn down by the owner's thread; read by the handler (or filter) and the worker.
extern bool g_crash_installed;
extern pl_crash_hooks g_crash_hooks;
extern std::atomic<int> g_crash_crashing; // 1 once a thread has entered the crash path
extern std::atomic<int> g_crash_shutdown; // 1 tells the worker to end without reporting
extern pl_crash_info g_crash_info;        // written by the crashing thread before the worker wakes

// The start of pl_crash_install on either system: clears msg, refuses a second install ("crash
// handling is already installed"), takes the hooks and resets the crash state. 1 to go on.
int pl_crash_install_begin(const pl_crash_hooks *hooks, char *msg, size_t msg_size);
