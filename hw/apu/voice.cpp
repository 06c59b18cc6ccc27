// Sound voices (see hw_voice.h).
#include "hw/apu/hw_voice.h"

#include "core/hw_machine.h"
#include "hw/apu/hw_apu_internal.h"

#include <cmath>
#include <cstring>
#include <new>

// Runs separate sound units by lending them the machine's own emulation code. voice_enter saves
// the machine's global sound state and puts the voice's in its place; voice_leave stores the voice
// back and restores the machine. Work on a voice's sound state happens between those two calls,
// and every successful enter needs its leave on each path out. There is one backup record, so
// voice_busy refuses a second entry, including one made from a fetch callback. Voices are created,
// run with a timed list of register writes, read for samples, and saved or restored as a blob.
uint8_t voice_busy;

namespace {

// The machine's sound-unit values, kept while a voice is swapped in. The sync done before the
// swap leaves no batch running, so the batch guard of deferred operation is clear here.
struct voice_backup_state {
    apu_state apu;
    audio_output_state audio;
    uint8_t mute_mask;
    uint32_t pending;
    int32_t deadline;
    uint8_t active;
};

voice_backup_state voice_backup;

voice_backup_state *backup_record(void) { return &voice_backup; }

// Layout of a voice blob: a 12-byte header, the raw sound-unit record from 12 to 143, then the
// output blob of apu_output_save.
enum : uint32_t { BLOB_VERSION = 0, BLOB_RATE = 4, BLOB_MUTE = 8, BLOB_APU = 12, BLOB_OUTPUT = 144 };
enum : uint32_t { OUT_ENABLED = 4, OUT_CPS = 24 }; // fields of the embedded output blob

uint32_t get32(const uint8_t *p) { return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

// On false nothing has been changed and voice_leave must not be called.
bool voice_enter(apu_voice *v)
{
    if (!v || voice_busy || hw_isolated)
        return false;
    // The sync must precede the copies, otherwise cycles the machine still owes would later be run
    // on the voice's state.
    apu_operation_sync();
    voice_backup_state &b = *backup_record();
    b.apu = apu;
    b.audio = audio;
    b.mute_mask = audio_mute_mask;
    b.pending = apu_operation_pending;
    b.deadline = apu_operation_deadline;
    b.active = apu_operation_active;
    // The machine's pending work must not be carried out while the voice is in place, so it is
    // cleared here and put back from the backup on leaving.
    apu_operation_pending = 0;
    apu_operation_active = 0;
    apu_machine::clock_recheck();
    apu = v->apu;
    audio = v->audio;
    audio_mute_mask = v->mute_mask;
    voice_busy = 1;
    return true;
}

// Only valid after a successful voice_enter with the same voice. The voice is copied out first,
// because restoring the machine overwrites the globals that hold it.
void voice_leave(apu_voice *v)
{
    v->apu = apu;
    v->audio = audio;
    v->mute_mask = audio_mute_mask;
    const voice_backup_state &b = *backup_record();
    apu = b.apu;
    audio = b.audio;
    audio_mute_mask = b.mute_mask;
    apu_operation_pending = b.pending;
    apu_operation_deadline = b.deadline;
    apu_operation_active = b.active;
    apu_machine::clock_recheck();
    voice_busy = 0;
}

// The sample fetch a voice makes for itself: no CPU is halted, the byte comes from the callback.
void voice_serve_dmc(apu_voice *v)
{
    if (!apu.dmc_dma || !(apu.implicit_abort || apu.dmc_playing))
        return;
    if (apu.put) {
        apu.implicit_abort = 0;
        return;
    }
    if (apu.dmc_dma_halt) {
        apu.dmc_dma_halt = 0;
        apu.implicit_abort = 0;
        return;
    }
    apu_dmc_fetch_done(v->fetch ? v->fetch(v->user, apu.dmc_addr) : 0);
}

// $4014 and $4016 are the sprite DMA and controller strobe, which have no place in a voice;
// record_valid accordingly requires oam_dma and strobe to be 0.
bool write_allowed(uint16_t a) { return a >= 0x4000 && a <= 0x4017 && a != 0x4014 && a != 0x4016; }

// Range checks of the 132-byte record and the header of a blob (everything but the output blob).
bool record_valid(const apu_voice *v, const uint8_t *p)
{
    if (get32(p + BLOB_VERSION) != APU_VOICE_STATE_VERSION || get32(p + BLOB_RATE) != v->rate)
        return false;
    if (get32(p + BLOB_MUTE) > 31)
        return false;
    apu_state s;
    // Copied into a local because the blob may have any alignment, and so that nothing live
    // changes before the checks are done.
    std::memcpy(&s, p + BLOB_APU, sizeof s);
    if (s.put > 1 || s.five_step > 1 || s.irq_inhibit > 1 || s.counter > 41566)
        return false;
    // The timer and counter limits keep a loaded record within values the emulation can count down
    // from; a zero bit count or an odd DMC timer is refused.
    if (s.dmc_bits < 1 || s.dmc_bits > 8)
        return false;
    if ((s.dmc_timer & 1) || s.dmc_timer < 2 || s.dmc_timer > 1022)
        return false;
    if (s.dmc_level > 127 || (s.dmc_rate & 1) || s.dmc_rate < 2 || s.dmc_rate > 1022)
        return false;
    // 4081 is the longest DMC sample, 255 * 16 + 1 bytes. Samples start at $C000 or above, but the
    // running address may wrap to $8000, hence the lower limit for it.
    if (s.dmc_bytes > 4081 || s.dmc_addr < 0x8000 || s.dmc_sample_addr < 0xC000 || s.dmc_sample_len > 4081)
        return false;
    if (s.oam_dma != 0 || s.strobe != 0 || s.shift_delay[0] != 0 || s.shift_delay[1] != 0)
        return false;
    if (s.pulse1_step > 7 || s.pulse1_period > 0x7FF || s.pulse1_timer > 0x7FF || s.pulse1_env_decay > 15 ||
        s.pulse1_sweep_divider > 7)
        return false;
    if (s.pulse2_step > 7 || s.pulse2_period > 0x7FF || s.pulse2_timer > 0x7FF || s.pulse2_env_decay > 15 ||
        s.pulse2_sweep_divider > 7)
        return false;
    if (s.tri_period > 0x7FF || s.tri_timer > 0x7FF || s.tri_step > 31 || s.tri_output > 15)
        return false;
    if (s.noise_period > 4068 || s.noise_timer > 4068 || s.noise_lfsr > 0x7FFF || s.noise_env_decay > 15)
        return false;
    const uint8_t *out = p + BLOB_OUTPUT;
    if (get32(out + OUT_ENABLED) != 1)
        return false;
    double cps;
    std::memcpy(&cps, out + OUT_CPS, sizeof cps);
    // Compared exactly, without tolerance: the blob has to come from a voice with the same rate
    // and the same CPU clock.
    return cps == rez_cpu_hz() / (double)v->rate;
}

bool blob_valid(apu_voice *v, const void *src, uint32_t size)
{
    if (!v || !src || size != APU_VOICE_STATE_SIZE)
        return false;
    const uint8_t *p = static_cast<const uint8_t *>(src);
    if (!record_valid(v, p))
        return false;
    // apu_output_load compares the block with the live output state, so the voice has to be
    // swapped in even for a check that applies nothing.
    if (!voice_enter(v))
        return false;
    const bool ok = apu_output_load(p + BLOB_OUTPUT, APU_OUTPUT_BLOB_SIZE, false);
    voice_leave(v);
    return ok;
}

} // namespace

// Creates a powered-on voice with output enabled at the given rate, or returns null for a bad
// rate, no memory or a voice already in place. The synthesis method and console are those
// requested at this moment. fetch and user are only stored, so they must stay valid as long as the
// voice runs.
apu_voice *rez_apu_voice_new(int rate, apu_voice_fetch fetch, void *user)
{
    if (rate < 1 || rate > (int)APU_VOICE_MAX_RATE || voice_busy || hw_isolated)
        return nullptr;
    apu_voice *v = new (std::nothrow) apu_voice();
    if (!v)
        return nullptr;
    v->rate = (uint32_t)rate;
    v->fetch = fetch;
    v->user = user;
    if (!voice_enter(v)) {
        delete v;
        return nullptr;
    }
    apu_record_power_on();
    audio_mark_dirty();
    apu_audio_enable(true, rate);
    voice_leave(v);
    return v;
}

void rez_apu_voice_free(apu_voice *voice)
{
    // Freeing from inside a fetch callback would leave voice_leave writing into released memory,
    // so the call is ignored while a voice is in place.
    if (voice_busy)
        return;
    delete voice;
}

// Runs the voice for a number of cycles, applying each write just before the cycle it names. The
// whole list is checked before the swap, so a refused call leaves the voice unchanged. Samples
// collect in the voice's ring, where the oldest are lost if they are not read in time.
bool rez_apu_voice_run(apu_voice *v, const rez_apu_voice_write *writes, uint32_t count, uint32_t cycles,
                       uint8_t channel_mask)
{
    if (!v || (count > 0 && !writes) || cycles < 1 || cycles > APU_VOICE_MAX_CYCLES || count > APU_VOICE_MAX_WRITES)
        return false;
    for (uint32_t i = 0; i < count; i++) {
        if (writes[i].cycle > cycles || !write_allowed(writes[i].address))
            return false;
        // The loop below walks the list once, so the cycles must not decrease. Equal cycles are
        // fine and are applied in list order.
        if (i && writes[i].cycle < writes[i - 1].cycle)
            return false;
    }
    if (!voice_enter(v))
        return false;
    // The caller names the channels to hear, the mute mask those to silence: channel_mask 0x01
    // becomes 0x1E.
    apu_set_audio_mute((unsigned)(~channel_mask) & 31u);
    uint32_t w = 0;
    // The pass with i equal to cycles only applies writes. With cycles = 3 and writes at 0 and 3:
    // write, three cycles, write, stop.
    for (uint32_t i = 0;; i++) {
        while (w < count && writes[w].cycle == i) {
            apu_write(writes[w].address, writes[w].value);
            w++;
        }
        if (i == cycles)
            break;
        apu_cycle_run();
        voice_serve_dmc(v);
    }
    voice_leave(v);
    return true;
}

// Returns 0 both for an empty ring and for a voice that cannot be entered.
uint32_t rez_apu_voice_read(apu_voice *v, int16_t *out, uint32_t count)
{
    if (!v || !out || !voice_enter(v))
        return 0;
    const uint32_t n = apu_audio_read(out, count);
    voice_leave(v);
    return n;
}

uint32_t rez_apu_voice_state_size(void) { return APU_VOICE_STATE_SIZE; }

bool rez_apu_voice_state_get(apu_voice *v, void *dst, uint32_t size)
{
    if (!v || !dst || size != APU_VOICE_STATE_SIZE)
        return false;
    // The state is put together in a separate buffer, so dst is written only after everything has
    // succeeded.
    uint8_t *blob = new (std::nothrow) uint8_t[APU_VOICE_STATE_SIZE];
    if (!blob)
        return false;
    if (!voice_enter(v)) {
        delete[] blob;
        return false;
    }
    std::memset(blob, 0, APU_VOICE_STATE_SIZE);
    put32(blob + BLOB_VERSION, APU_VOICE_STATE_VERSION);
    put32(blob + BLOB_RATE, v->rate);
    put32(blob + BLOB_MUTE, audio_mute_mask);
    std::memcpy(blob + BLOB_APU, &apu, sizeof apu);
    apu_output_save(blob + BLOB_OUTPUT, APU_OUTPUT_BLOB_SIZE);
    voice_leave(v);
    std::memcpy(dst, blob, APU_VOICE_STATE_SIZE);
    delete[] blob;
    return true;
}

bool rez_apu_voice_state_valid(apu_voice *v, const void *src, uint32_t size) { return blob_valid(v, src, size); }

bool rez_apu_voice_state_set(apu_voice *v, const void *src, uint32_t size)
{
    // Full validation comes first, because the sound-unit record is overwritten before the output
    // block is loaded. The voice is therefore swapped in twice, once to check and once to apply.
    if (!blob_valid(v, src, size))
        return false;
    const uint8_t *p = static_cast<const uint8_t *>(src);
    if (!voice_enter(v))
        return false;
    std::memcpy(&apu, p + BLOB_APU, sizeof apu);
    apu_set_audio_mute(get32(p + BLOB_MUTE));
    audio_mark_dirty();
    const bool ok = apu_output_load(p + BLOB_OUTPUT, APU_OUTPUT_BLOB_SIZE, true);
    voice_leave(v);
    return ok;
}
