// RAM code views: translated functions for code that runs from RAM, valid while RAM holds the
// bytes they were translated from. The frame runner asks here before it interprets a RAM PC.
//
// This build carries the view-less provider (rez_ramview_none.cpp): the linked images declare
// no RAM views, so no view is ever found and every RAM instruction is interpreted; the capture
// of RAM code arrives with the full provider. Emulation thread only.
#pragma once

#include <cstdint>

// Seven counters: cycles run in views; view entries; views validated; views rejected; views
// invalidated by a store; view runs ended after a code store; RAM instructions interpreted.
extern uint64_t rez_ramview_stats[7];

// Resets the statistics and per-frame counters. Called by rez_run_power_on.
void rez_ramview_power_on();
// Number of usable views.
uint32_t rez_ramview_count();
// A view index for pc, or -1.
int rez_ramview_find(uint16_t pc);
// Runs views from the view index as long as they continue.
void rez_ramview_run(int index);
// Called for every instruction the interpreter runs on the RAM path.
void rez_ramview_interp(uint16_t pc);
// Resets the per-frame counters. Called by the frame runner at each frame end.
void rez_ramview_frame_end();
