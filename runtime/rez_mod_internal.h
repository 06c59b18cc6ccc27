// Shared between the mod interface's files (rez_mod*.cpp, rez_isolated*.cpp); not a public
// contract. Emulation thread only.
#pragma once

#include <cstdint>

#include "runtime/rez_mod.h"

// The counters of rez_mod_stats, kept by the isolated calls.
extern rez_mod_call_stats rez_mod_counters;

// Whether an isolated scope is open and its isolated hooks are not allowed (the return hook is
// then held back).
bool rez_mod_hooks_held();

// The board has a writable cartridge payload (not the disk system, PRG present).
bool rez_mod_cart_payload_ok();
