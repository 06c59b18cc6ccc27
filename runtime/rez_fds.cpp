// Constant stubs of the absent disk system.
#include "runtime/rez_fds.h"

#include "core/hw_machine.h"

// Answers the disk-system interface with fixed values and ignores every write, clock and snoop;
// only fds_native_run has work to do.
uint64_t fds_hr_interval_quiet = 0;
uint64_t fds_hr_interval_events = 0;
uint64_t fds_hr_deadline0_asserted = 0;
uint64_t fds_hr_deadline0_timer = 0;
uint64_t fds_hr_deadline0_drive = 0;

bool rez_is_fds() { return false; }
void fds_cpu_write(uint16_t, uint8_t) {}
uint8_t fds_cpu_read(uint16_t) { return 0; }
void fds_cpu_clock() {}
int fds_irq() { return 0; }
void fds_hle_snoop(uint16_t) {}
const char *fds_native_decline() { return "no_disk_system_provider_in_this_build"; }
unsigned fds_native_deadline() { return 0; }

// Each step is set from start, so a change apu makes to hw.cycles does not last: from 100 with
// count 3, apu sees 101, 102 and 103.
void fds_native_run(uint32_t count, void (*apu)(void))
{
    uint64_t start = hw.cycles;
    for (uint32_t i = 1; i <= count; i++) {
        hw.cycles = start + i;
        if (apu)
            apu();
    }
    hw.cycles = start;
}

uint64_t fds_state_hash(uint64_t) { return 0; }
uint64_t fds_media_hash(uint64_t) { return 0; }
double fds_audio_level() { return 0.0; }
void fds_audio_state_dump(FILE *) {}
void fds_state_dump() {}
