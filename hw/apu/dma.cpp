// DMA arbitration: sample fetches of the DMC and the sprite DMA started by $4014 steal CPU
// read cycles. Called by the machine clock once per stolen cycle; all state lives in `apu`.
#include "hw/apu/hw_apu_internal.h"

namespace {

// One read cycle can serve as the halt of both DMAs, so the two flags always fall together. Put
// cycles don't call this, so a pending halt survives them.
void clear_halts(void)
{
    apu.dmc_dma_halt = 0;
    apu.oam_dma_halt = 0;
}

// A cycle in which the DMA unit only repeats the halted CPU's pending read.
void dummy_read(void)
{
    apu_machine::trace_dma(1);
    (void)apu_machine::bus_read(apu_machine::cpu_addr());
}

void halt_read(void)
{
    dummy_read();
    clear_halts();
}

void sample_fetch(void)
{
    apu_dmc_fetch_done(apu_machine::bus_read(apu.dmc_addr));
    clear_halts();
}

} // namespace

void apu_dmc_fetch_done(uint8_t byte)
{
    apu.dmc_buffer = byte;
    apu.dmc_have_buffer = 1;
    // The address wraps within cartridge space: after $FFFF comes $8000, not $0000.
    apu.dmc_addr = apu.dmc_addr == 0xFFFF ? 0x8000 : (uint16_t)(apu.dmc_addr + 1);
    // The guard keeps a fetch made with no bytes left from wrapping the count to 65535; it then
    // takes the end-of-sample path below.
    if (apu.dmc_bytes)
        apu.dmc_bytes--;
    if (apu.dmc_bytes == 0) {
        if (apu.dmc_loop) {
            apu.dmc_bytes = apu.dmc_sample_len;
            apu.dmc_addr = apu.dmc_sample_addr;
        } else {
            apu.dmc_playing = 0;
            if (apu.dmc_irq_enable)
                apu.dmc_irq = 1;
        }
    }
    apu.dmc_dma = 0;
    // The fetch used the get cycle of a sprite read, and put_slot leaves this flag set after a
    // write. Left set, the next put would write the previous byte again and advance the index past
    // one never read.
    apu.oam_dma_aligned = 0;
    apu.dmc_dma_cooldown = 2;
}

namespace {

void put_slot(void)
{
    if (apu.oam_dma_halt || !apu.oam_dma_aligned) {
        dummy_read();
        return;
    }
    apu_machine::bus_write(0x2004, apu.oam_dma_value);
    apu.oam_dma_index++;
    // The 8-bit index wraps from 255 to 0 after the 256th write, which ends the transfer.
    if (apu.oam_dma_index == 0) {
        apu.oam_dma = 0;
        apu.oam_dma_aligned = 0;
    }
}

void sprite_read(void)
{
    if (apu.oam_dma_halt) {
        halt_read();
        return;
    }
    apu.oam_dma_aligned = 1;
    apu.oam_dma_value = apu_machine::bus_read((uint16_t)(apu.oam_dma_page * 256 + apu.oam_dma_index));
    clear_halts();
}

void dmc_check(void)
{
    if (apu.dmc_dma_halt)
        halt_read();
    else
        sample_fetch();
}

} // namespace

bool dma_wants_cycle(void)
{
    // Only reads can be stolen; while the CPU writes, a request stays pending.
    if (!apu_machine::cpu_reading())
        return false;
    if (apu.oam_dma)
        return true;
    return apu.dmc_dma && (apu.dmc_playing || apu.implicit_abort);
}

namespace {
// The stolen cycles of the current sprite DMA leave the sound unit's cycles counted.
uint8_t transfer_counted = 0;
} // namespace

bool apu_oam_transfer_begin(void)
{
    // The longest sprite transfer with its halt and alignment cycles.
    enum : uint32_t { LONGEST = 514 };
    transfer_counted = 0;
    if (!apu_operation_active || !apu.oam_dma || (audio.enabled && audio.synthesis != 1) ||
        apu_machine::extra_lines_active())
        return false;
    // Passes only if the limit comes back as 515, one cycle beyond the longest transfer.
    if (!apu_native_transfer_ready() || apu_native_interval_limit(LONGEST + 1) <= LONGEST)
        return false;
    transfer_counted = 1;
    apu_operation_deadline = INT32_MAX;
    apu_machine::clock_recheck();
    return true;
}

void apu_oam_transfer_end(void)
{
    if (!transfer_counted)
        return;
    transfer_counted = 0;
    // With a deadline of 1, a single counted cycle is enough to make an observer sync.
    apu_operation_deadline = 1;
    apu_machine::clock_recheck();
}

void dma_cycle(void)
{
    if (!transfer_counted)
        apu_operation_sync();
    apu_machine::inputs_changed();
    apu_machine::trace_dma(0);
    // Counted cycles each invert the parity once they run.
    const uint8_t counted = transfer_counted ? (uint8_t)(apu_operation_pending & 1) : 0;
    // With apu.put at 1 and 3 cycles pending, counted is 1 and this is a get cycle.
    bool put = apu_machine::extra_lines_active() ? (apu_machine::cycles() & 1) != 0 : (apu.put ^ counted) != 0;
    bool dmc = apu.dmc_dma != 0;
    if (apu.oam_dma) {
        // Starting on a get costs a halt and an alignment put before 256 read/write pairs, 514
        // cycles; starting on a put with no halt pending costs 513.
        if (apu.oam_dma_first) {
            apu.oam_dma_first = 0;
            if (put) {
                put_slot();
            } else {
                apu.oam_dma_halt = 1;
                if (dmc)
                    dmc_check();
                else
                    halt_read();
            }
            return;
        }
        // On a get cycle a sample fetch whose halt is paid goes before the sprite read. A sprite
        // read also pays that halt, so a fetch in mid-transfer adds just two cycles: its own get
        // and an empty put.
        if (put)
            put_slot();
        else if (dmc && !apu.dmc_dma_halt)
            sample_fetch();
        else
            sprite_read();
        return;
    }
    if (put)
        dummy_read();
    else
        dmc_check();
}

void dma_end_of_cycle(void)
{
    // Once this is cleared, a request still pending steals cycles only if dmc_playing is set.
    if (apu.dmc_dma && apu.implicit_abort)
        apu.implicit_abort = 0;
}

bool hw_oam_dma_active(void) { return apu.oam_dma != 0; }

int apu_oam_transfer_status(uint8_t *page)
{
    apu_operation_sync();
    if (page)
        *page = apu.oam_dma_page;
    if (!apu.oam_dma)
        return 0;
    if (apu.dmc_dma)
        return 2;
    int by_index = apu.oam_dma_index == 0 ? 1 : 2;
    if (!apu.oam_dma_first && !apu.oam_dma_halt)
        return by_index;
    return apu.oam_dma_aligned ? 3 : by_index;
}

// Starts at the current parity: from a get with n = 4 it reads, writes, reads, writes, giving two
// bytes and *first_write = 2 (counted from 1, 0 for none). It ignores halts and sample requests,
// and neither writes $2004 nor advances apu.put.
uint32_t apu_oam_transfer_run(uint32_t n, const uint8_t *memory, uint8_t *out_bytes, uint32_t *out_count,
                              uint32_t *first_write, uint8_t *bus_value, uint8_t *reading)
{
    apu_operation_sync();
    uint32_t p = apu.put ? 1 : 0;
    uint32_t written = 0, i = 0;
    if (first_write)
        *first_write = 0;
    if (memory && apu.oam_dma) {
        for (i = 0; i < n; i++) {
            if ((i & 1) == p) {
                apu.oam_dma_value = memory[(apu.oam_dma_page * 256u + apu.oam_dma_index) & 0x7FF];
                if (bus_value)
                    *bus_value = apu.oam_dma_value;
                if (reading)
                    *reading = 1;
                continue;
            }
            if (written == 0 && first_write)
                *first_write = i + 1;
            if (out_bytes)
                out_bytes[written] = apu.oam_dma_value;
            written++;
            if (bus_value)
                *bus_value = apu.oam_dma_value;
            if (reading)
                *reading = 0;
            apu.oam_dma_index++;
            if (apu.oam_dma_index == 0) {
                apu.oam_dma = 0;
                apu.oam_dma_aligned = 0;
                // The break skips the loop's increment, so the final write is counted here.
                i++;
                break;
            }
        }
    }
    if (out_count)
        *out_count = written;
    return i;
}
