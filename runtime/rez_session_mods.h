// The NES mod runtime as the session glue and the engine's built-in plugins reach it: its flat
// interface (mods/nes/mod_runtime.h) - the mod catalog, the commit of the selection, plugin
// activation, the built-in plugin registry and the option values of the selection. The replay
// recorder's note that mods were applied is in runtime/rez_replay.h.
#pragma once

#include "mods/nes/mod_runtime.h"
