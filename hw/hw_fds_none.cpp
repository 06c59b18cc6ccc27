// The disk-system stubs of a program built without a disk-system provider.
#include "hw/hw_fds.h"

#include "core/hw_machine.h"

// Answers every call of the disk-system interface with a fixed "no disk" result, so callers need
// no special case. Queries return constants, records handed in by the caller are cleared where the
// pointer is not null, and requests to change a drive or its media do nothing. No disk state
// builds up between calls. The one function that does real work is fds_native_run, which steps the
// machine's cycle counter while it runs a callback and then puts the counter back.
uint64_t fds_hr_interval_quiet = 0;
uint64_t fds_hr_interval_events = 0;
uint64_t fds_hr_deadline0_asserted = 0;
uint64_t fds_hr_deadline0_timer = 0;
uint64_t fds_hr_deadline0_drive = 0;

namespace {
// Exists so that fds_hle_state_ptr has a real address to hand out; its byte carries no state.
struct empty_record {
    uint8_t unused;
} s_hle_record;

// Shared by the two BIOS entry points. A null result is skipped, and the callers still return 1.
void clear_bios(rez_fds_bios_result *result)
{
    if (result) {
        *result = rez_fds_bios_result{};
        // Has to follow the clearing, which would otherwise wipe the status back to 0.
        result->status = 1;
    }
}
} // namespace

void rez_fds_default_options(rez_fds_options *options)
{
    if (!options)
        return;
    *options = rez_fds_options{};
    // Zero would name side 0 as the one inserted at start, so the cleared value cannot stay.
    options->boot_side = -1;
}

// Static storage makes this null at start without an initialiser.
void (*rez_fds_change_hook)(int inserted, uint32_t side);

bool rez_is_fds() { return false; }
int rez_fds_side_count() { return 0; }
int rez_fds_side() { return -1; }
int rez_fds_eject() { return 0; }
int rez_fds_insert(int) { return 0; }

const uint8_t *rez_fds_side_stream(int, size_t *length)
{
    if (length)
        *length = 0;
    return nullptr;
}

const uint8_t *rez_fds_side_base(int, size_t *length)
{
    if (length)
        *length = 0;
    return nullptr;
}

int rez_fds_set_side_stream(int, const uint8_t *, size_t) { return 0; }
uint64_t rez_fds_disk_writes() { return 0; }
uint64_t rez_fds_disk_generation() { return 0; }
int rez_fds_motor_on() { return 0; }
int rez_fds_writing() { return 0; }
void rez_fds_hle_configure(int) {}
int rez_fds_hle_loading() { return 0; }

void rez_fds_hle_status(rez_fds_hle_state *state)
{
    if (state)
        *state = rez_fds_hle_state{};
}

int rez_fds_audio_state() { return 0; }
int rez_fds_load_media(const uint8_t *, size_t) { return 0; }
uint32_t rez_fds_bios_expected() { return 0; }

int rez_fds_bios_check(const char *, uint32_t, rez_fds_bios_result *result)
{
    clear_bios(result);
    return 1;
}

int rez_fds_bios_locate(const char *, uint32_t, rez_fds_bios_result *result)
{
    clear_bios(result);
    return 1;
}

int rez_fds_image_file(const char *) { return 0; }

void fds_power_on() {}
void fds_cpu_write(uint16_t, uint8_t) {}
uint8_t fds_cpu_read(uint16_t) { return 0; }
void fds_cpu_clock() {}
int fds_irq() { return 0; }
const char *fds_native_decline() { return "no_disk_system_provider_in_this_build"; }
unsigned fds_native_deadline() { return 0; }

// Lets apu see each cycle number of an interval. With hw.cycles at 100 and count 3, apu runs at
// 101, 102 and 103, and the counter reads 100 again on return.
void fds_native_run(uint32_t count, void (*apu)(void))
{
    if (!count || !apu)
        return;
    uint64_t start = hw.cycles;
    for (uint32_t i = 1; i <= count; i++) {
        // Computed from start each time, so a callback that alters hw.cycles cannot shift the
        // numbering of later cycles.
        hw.cycles = start + i;
        apu();
    }
    hw.cycles = start;
}

uint64_t fds_state_hash(uint64_t) { return 0; }
uint64_t fds_media_hash(uint64_t) { return 0; }
void fds_state_dump() {}

void fds_audio_set_profile(int) {}
void fds_audio_power_on() {}
void fds_audio_write(uint16_t, uint8_t) {}
uint8_t fds_audio_read(uint16_t) { return 0; }
void fds_audio_clock() {}
void fds_audio_frame_end() {}
double fds_audio_level() { return 0.0; }
void fds_audio_state_dump(FILE *) {}

int fds_drive_eject() { return 0; }
int fds_drive_insert(int) { return 0; }

void fds_hle_power_on() {}
void fds_hle_snoop(uint16_t) {}
void fds_hle_status_read(uint16_t) {}
void fds_hle_data(uint8_t) {}
void fds_hle_transfer() {}
void fds_hle_rewind() {}
void fds_hle_ready() {}
void fds_hle_host_disk_change(int) {}
void fds_hle_frame_end() {}
uint64_t fds_hle_state_hash(uint64_t) { return 0; }

void *fds_hle_state_ptr(size_t *size)
{
    if (size)
        *size = 0;
    // The pointer is non-null even though there is nothing to save; the size of 0 says so.
    return &s_hle_record;
}

size_t fds_media_snapshot_size() { return 0; }
void fds_media_snapshot(void *) {}
void fds_media_restore(const void *) {}
size_t fds_media_serialize(uint8_t *, size_t) { return 0; }
bool fds_media_deserialize(const uint8_t *, size_t) { return false; }

void rez_disk_action_init(rez_disk_action *state, const rez_disk_drive_callbacks *)
{
    if (!state)
        return;
    *state = rez_disk_action{};
    // Both fields need -1 after the clearing, since 0 is a valid side number.
    state->side = -1;
    state->target = -1;
}

int rez_disk_action_press(rez_disk_action *, uint32_t) { return 0; }
int rez_disk_action_frame(rez_disk_action *, uint32_t) { return 0; }
int rez_disk_action_choose(rez_disk_action *, int) { return 0; }
void rez_disk_action_cancel(rez_disk_action *) {}

int rez_disk_action_toast(const rez_disk_action *, uint32_t, rez_disk_toast *toast)
{
    if (toast)
        *toast = rez_disk_toast{};
    return 0;
}

void rez_disk_toast_text(const rez_disk_toast *, char *title, size_t title_size, char *body, size_t body_size)
{
    // The terminator itself takes one byte, so a size of 0 must leave the buffer untouched. Title
    // and body are tested separately, and either may be absent.
    if (title && title_size)
        title[0] = '\0';
    if (body && body_size)
        body[0] = '\0';
}

void rez_disk_side_name(char *buffer, size_t size, int)
{
    if (buffer && size)
        buffer[0] = '\0';
}
