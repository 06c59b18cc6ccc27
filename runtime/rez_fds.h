// The disk system is absent from this program: every operation is a constant stub and
// rez_is_fds() is always false. Boards forward board 20 here.
#pragma once

#include <cstdint>
#include <cstdio>

bool rez_is_fds();
void fds_cpu_write(uint16_t addr, uint8_t value);      // does nothing
uint8_t fds_cpu_read(uint16_t addr);                   // 0 (passed on as open bus)
void fds_cpu_clock();                                  // does nothing
int fds_irq();                                         // 0
void fds_hle_snoop(uint16_t addr);                     // does nothing
const char *fds_native_decline();                      // "no_disk_system_provider_in_this_build"
unsigned fds_native_deadline();                        // 0
// Advances hw.cycles one by one for count cycles, calling apu (when not null) each time, then
// restores hw.cycles.
void fds_native_run(uint32_t count, void (*apu)(void));
uint64_t fds_state_hash(uint64_t hash);                // 0
uint64_t fds_media_hash(uint64_t hash);                // 0
double fds_audio_level();                              // 0.0
void fds_audio_state_dump(FILE *stream);               // writes nothing
void fds_state_dump();                                 // writes nothing

// Disk-system profile counters (never advanced here).
extern uint64_t fds_hr_interval_quiet;
extern uint64_t fds_hr_interval_events;
extern uint64_t fds_hr_deadline0_asserted;
extern uint64_t fds_hr_deadline0_timer;
extern uint64_t fds_hr_deadline0_drive;
