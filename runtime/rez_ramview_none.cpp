// View-less RAM code provider: no image of this build carries RAM views.
#include "runtime/rez_ramview.h"

uint64_t rez_ramview_stats[7] = {};

void rez_ramview_power_on()
{
    for (uint64_t &counter : rez_ramview_stats)
        counter = 0;
}

uint32_t rez_ramview_count() { return 0; }
int rez_ramview_find(uint16_t) { return -1; }
void rez_ramview_run(int) {}
void rez_ramview_interp(uint16_t) { rez_ramview_stats[6]++; }
void rez_ramview_frame_end() {}
