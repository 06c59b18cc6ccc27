// Sound unit: registers, channels, frame sequencer, controller ports.
// First slice: the record, its field table and the entry points the clock and bus call.
#include "hw/hw_apu.h"

#include <cstring>

apu_state apu;

const state_field apu_fields[APU_FIELD_COUNT] = {
    {"put", 0, 1}, {"five_step", 1, 1}, {"irq_inhibit", 2, 1}, {"reset_delay", 3, 1},
    {"counter", 4, 2}, {"quarter", 6, 1}, {"half", 7, 1}, {"frame_irq", 8, 1},
    {"frame_irq_clear", 9, 1}, {"frame_irq_out", 10, 1}, {"len", 11, 20}, {"reg", 31, 16},
    {"dmc_irq_enable", 47, 1}, {"dmc_loop", 48, 1}, {"dmc_irq", 49, 1}, {"dmc_rate", 50, 2},
    {"dmc_timer", 52, 2}, {"dmc_level", 54, 1}, {"dmc_sample_addr", 56, 2},
    {"dmc_sample_len", 58, 2}, {"dmc_bytes", 60, 2}, {"dmc_addr", 62, 2}, {"dmc_buffer", 64, 1},
    {"dmc_shifter", 68, 1}, {"dmc_have_buffer", 67, 1}, {"dmc_out_silent", 69, 1},
    {"dmc_bits", 65, 1}, {"dmc_silent", 66, 1}, {"dmc_playing", 70, 1}, {"dmc_enable", 71, 1},
    {"dmc_enable_delay", 72, 1}, {"dmc_start_delay", 73, 1}, {"dmc_dma_cooldown", 74, 1},
    {"implicit_abort", 75, 1}, {"implicit_abort_armed", 76, 1}, {"dmc_dma", 77, 1},
    {"dmc_dma_halt", 78, 1}, {"oam_dma", 79, 1}, {"oam_dma_first", 80, 1},
    {"oam_dma_halt", 81, 1}, {"oam_dma_aligned", 82, 1}, {"oam_dma_page", 83, 1},
    {"oam_dma_index", 84, 1}, {"oam_dma_value", 85, 1}, {"strobe", 86, 1}, {"strobed", 87, 1},
    {"shift", 88, 2}, {"shift_delay", 90, 2}, {"buttons", 92, 2},
};

const uint8_t length_table[32] = {10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
                                  12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30};
const uint16_t noise_period_table[16] = {4,   8,   16,  32,  64,  96,   128,  160,
                                         202, 254, 380, 508, 762, 1016, 2034, 4068};
const uint16_t noise_period_table_pal[16] = {4,   8,   14,  30,  60,  88,  118,  148,
                                             188, 236, 354, 472, 708, 944, 1890, 3778};
const uint16_t dmc_rate_table[16] = {428, 380, 340, 320, 286, 254, 226, 214,
                                     190, 160, 142, 128, 106, 84,  72,  54};
const uint16_t dmc_rate_table_pal[16] = {398, 354, 316, 298, 276, 236, 210, 198,
                                         176, 148, 132, 118, 98,  78,  66,  50};

void apu_write(uint16_t, uint8_t) {}
uint8_t apu_read_status(void) { return 0; }
int apu_read_controller(int) { return 0; }
void hw_set_controller(unsigned port, uint8_t buttons) { apu.buttons[port & 1] = buttons; }
void apu_cycle(void) { apu.put ^= 1; }
void apu_cycle_run(void) { apu.put ^= 1; }
uint8_t apu_sample_irq(void) { return apu_irq_output() ? 1 : 0; }
bool apu_irq_output(void) { return apu.frame_irq_out || apu.dmc_irq; }
uint16_t apu_noise_lfsr(void) { return apu.noise_lfsr; }
void apu_channel_levels(uint8_t levels[5]) { std::memset(levels, 0, 5); }
void apu_power_on(void) {
    std::memset(&apu, 0, sizeof apu);
    apu.put = 1;
    apu.reset_delay = -1;
}
void apu_reset(void) {}
apu_state *apu_state_ptr(uint64_t *size) {
    if (size) *size = APU_STATE_SIZE;
    return &apu;
}
uint64_t apu_state_hash(uint64_t h) { return h; }
void apu_state_dump(FILE *) {}
int apu_state_validate(const apu_state *state, char *, size_t) { return state != nullptr; }

bool dma_wants_cycle(void) { return false; }
void dma_cycle(void) {}
void dma_end_of_cycle(void) {}
bool hw_oam_dma_active(void) { return apu.oam_dma != 0; }
int apu_oam_transfer_status(uint8_t *page) {
    if (page) *page = apu.oam_dma_page;
    return 0;
}
uint32_t apu_oam_transfer_run(uint32_t, const uint8_t *, uint8_t *, uint32_t *out_count,
                              uint32_t *, uint8_t *, uint8_t *) {
    if (out_count) *out_count = 0;
    return 0;
}

audio_output_state audio;
uint8_t audio_mute_mask;
uint64_t unobserved_spans;
uint64_t unobserved_output_cycles;
void apu_audio_enable(bool, int) {}
uint32_t apu_audio_read(int16_t *, uint32_t) { return 0; }
bool apu_set_audio_synthesis(int mode) { return mode == 1; }
int apu_audio_synthesis(void) { return 1; }
void apu_set_console(int) {}
int apu_console(void) { return 1; }
void apu_set_audio_mute(unsigned mask) { audio_mute_mask = (uint8_t)(mask & 31); }
uint32_t rez_audio_output_unobserved(uint32_t, bool) { return 0; }
uint32_t apu_output_save(void *, uint32_t) { return APU_OUTPUT_BLOB_SIZE; }
bool apu_output_load(const void *, uint32_t, bool) { return false; }
void apu_debug_synthesis_level(double) {}
void apu_debug_emit(double) {}
void audio_output_cycle(double) {}
void audio_emit(double) {}
void audio_mix_cycle(void) {}

uint8_t apu_operation_active;
uint32_t apu_operation_pending;
int32_t apu_operation_deadline = 1;
uint64_t apu_native_event_cycles;
uint64_t apu_native_event_spans;
uint64_t hr_apu_calls;
uint64_t hr_audio_cycles;
uint64_t hr_apu_iv_cycles;
bool rez_apu_operation_available(void) { return false; }
bool rez_apu_operation_select(bool on) { return !on; }
void apu_operation_sync(void) {}
void apu_operation_power_on(void) {}
void apu_native_interval_run(uint32_t n) { hr_apu_iv_cycles += n; }
uint32_t apu_native_interval_limit(uint32_t n) { return n; }
bool apu_native_interval_ready(void) { return false; }
bool apu_native_transfer_ready(void) { return false; }
bool apu_native_masked_irq_ready(void) { return false; }
int hr_apu_block_reason(void) { return 4; }
void hr_apu_print(void) {}
void apu_debug_set_dmc_timer(uint16_t t) { apu.dmc_timer = t; }
void apu_debug_set_noise(uint16_t lfsr, uint16_t timer) {
    apu.noise_lfsr = lfsr;
    apu.noise_timer = timer;
}
void apu_debug_dmc(uint8_t out[14]) { std::memset(out, 0, 14); }
