// The disk system (RAM adapter and drive, board 20) is absent from this program. Every entry
// point the machine, the host, save states and the menus call is here as a stub that reports
// "no disk" and "nothing happened", so every disk path elsewhere stays inert.
// Emulation thread, except the host-side queries, which keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// --- Records the stubs fill or clear (their callers own them) --------------------------------

struct rez_fds_options {
    int32_t profile;        // 0 mesen, 1 mesen2, 2 hardware; default 0
    int32_t crc_mode;       // 0 computed, 1 mesen; default 0
    int32_t write_position; // 0 head, 1 mesen; default 0
    uint8_t crc_check;      // flag, default 0
    uint8_t write_protect;  // flag, default 0
    int32_t boot_side;      // side inserted at start, -1 none (default)
};

// High-level disk-loader status: all zero in this build.
struct rez_fds_hle_state {
    int32_t active;     // the loader is handling BIOS calls
    int32_t loading;    // a file load is in progress
    int32_t file_index; // file being loaded
    uint32_t bytes;     // bytes moved by the current load
};

// Result of a BIOS check or search: status first (1 in this build), then what a provider fills.
struct rez_fds_bios_result {
    int32_t status; // 1: no disk system, nothing checked
    uint32_t crc32; // checksum of the BIOS found
    uint32_t size;  // its size in bytes
    char path[260]; // where it was found
};

// State of the host's disk shortcut and side choice: side and target -1, the rest 0.
struct rez_disk_action {
    int32_t side;         // side shown as inserted, -1 none
    int32_t target;       // side being chosen, -1 none
    int32_t held_frames;  // frames the shortcut was held
    int32_t phase;        // step of an eject-and-insert sequence
    uint32_t start_frame; // frame at which the sequence began
};

// The disk message the host shows for a frame: all 0 in this build.
struct rez_disk_toast {
    uint32_t flags;
    int32_t side;
    int32_t target;
};

// Drive callbacks a provider's disk actions would call (not kept by the stubs).
struct rez_disk_drive_callbacks {
    void *user;
    int (*eject)(void *user);
    int (*insert)(void *user, int side);
};

// --- Host and session queries -----------------------------------------------------------------

void rez_fds_default_options(rez_fds_options *options);       // clears, boot_side -1
bool rez_is_fds();                                            // false: no disk system
int rez_fds_side_count();                                     // 0
int rez_fds_side();                                           // -1: no side inserted
int rez_fds_eject();                                          // 0: failed
int rez_fds_insert(int side);                                 // 0: failed
const uint8_t *rez_fds_side_stream(int side, size_t *length); // null, *length 0
const uint8_t *rez_fds_side_base(int side, size_t *length);   // null, *length 0
// Called after the drive changed: inserted 0 with side 0 for an eject, 1 with the side
// inserted. Null (default) for none; the replay recorder installs it. The stubs never call it.
extern void (*rez_fds_change_hook)(int inserted, uint32_t side);
int rez_fds_set_side_stream(int side, const uint8_t *data, size_t length); // 0
uint64_t rez_fds_disk_writes();                                            // 0
uint64_t rez_fds_disk_generation();                                        // 0
int rez_fds_motor_on();                                                    // 0
int rez_fds_writing();                                                     // 0
void rez_fds_hle_configure(int enabled);                                   // nothing
int rez_fds_hle_loading();                                                 // 0
void rez_fds_hle_status(rez_fds_hle_state *state);                         // clears the record
int rez_fds_audio_state();                                                 // 0
int rez_fds_load_media(const uint8_t *data, size_t size);                  // 0: failed
uint32_t rez_fds_bios_expected();                                          // 0
// Clear the result, set its status to 1 and return 1.
int rez_fds_bios_check(const char *file, uint32_t expected_crc, rez_fds_bios_result *result);
int rez_fds_bios_locate(const char *folder, uint32_t expected_crc, rez_fds_bios_result *result);
int rez_fds_image_file(const char *path); // 0: never a disk image

// --- Machine side (bus, clock, native intervals, hashes) --------------------------------------

void fds_power_on();                              // nothing
void fds_cpu_write(uint16_t addr, uint8_t value); // nothing
uint8_t fds_cpu_read(uint16_t addr);              // 0 (passed on as open bus)
void fds_cpu_clock();                             // nothing
int fds_irq();                                    // 0: IRQ line low
const char *fds_native_decline();                 // "no_disk_system_provider_in_this_build"
unsigned fds_native_deadline();                   // 0
// When count and apu are both non-zero: for each cycle in turn sets hw.cycles to its number
// (start + 1, start + 2, ...) and calls apu; then restores hw.cycles.
void fds_native_run(uint32_t count, void (*apu)(void));
uint64_t fds_state_hash(uint64_t hash); // 0
uint64_t fds_media_hash(uint64_t hash); // 0
void fds_state_dump();                  // nothing

void fds_audio_set_profile(int profile);            // nothing
void fds_audio_power_on();                          // nothing
void fds_audio_write(uint16_t addr, uint8_t value); // nothing
uint8_t fds_audio_read(uint16_t addr);              // 0
void fds_audio_clock();                             // nothing
void fds_audio_frame_end();                         // nothing
double fds_audio_level();                           // 0.0
void fds_audio_state_dump(FILE *stream);            // nothing

int fds_drive_eject();          // 0
int fds_drive_insert(int side); // 0

void fds_hle_power_on();                    // nothing
void fds_hle_snoop(uint16_t addr);          // nothing
void fds_hle_status_read(uint16_t addr);    // nothing
void fds_hle_data(uint8_t value);           // nothing
void fds_hle_transfer();                    // nothing
void fds_hle_rewind();                      // nothing
void fds_hle_ready();                       // nothing
void fds_hle_host_disk_change(int side);    // nothing
void fds_hle_frame_end();                   // nothing
uint64_t fds_hle_state_hash(uint64_t hash); // 0
void *fds_hle_state_ptr(size_t *size);      // an empty static record, *size 0

size_t fds_media_snapshot_size();                             // 0
void fds_media_snapshot(void *buffer);                        // nothing
void fds_media_restore(const void *buffer);                   // nothing
size_t fds_media_serialize(uint8_t *buffer, size_t size);     // 0 bytes written
bool fds_media_deserialize(const uint8_t *data, size_t size); // false

// Disk-system profile counters (never advanced here).
extern uint64_t fds_hr_interval_quiet;
extern uint64_t fds_hr_interval_events;
extern uint64_t fds_hr_deadline0_asserted;
extern uint64_t fds_hr_deadline0_timer;
extern uint64_t fds_hr_deadline0_drive;

// --- Host disk actions ------------------------------------------------------------------------

// Clears the state with side and target -1; the callbacks are not kept.
void rez_disk_action_init(rez_disk_action *state, const rez_disk_drive_callbacks *drive);
int rez_disk_action_press(rez_disk_action *state, uint32_t frame); // 0: no action
int rez_disk_action_frame(rez_disk_action *state, uint32_t frame); // 0: no action
int rez_disk_action_choose(rez_disk_action *state, int side);      // 0: no action
void rez_disk_action_cancel(rez_disk_action *state);               // nothing
// Clears the toast and returns 0: none shown.
int rez_disk_action_toast(const rez_disk_action *state, uint32_t frame, rez_disk_toast *toast);
// Empty title and body (each only when its size is not 0).
void rez_disk_toast_text(const rez_disk_toast *toast, char *title, size_t title_size, char *body, size_t body_size);
// An empty text (when size is not 0).
void rez_disk_side_name(char *buffer, size_t size, int side);
