// The mod interface into the machine: memory, registers, cartridge patches, ROM-read overrides
// and hooks. Background capture is in rez_mod_background.cpp, isolated calls in rez_isolated*.
#include "runtime/rez_mod.h"

#include <cstring>

#include "core/cpu6502.h"
#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "core/hw_prg_guard.h"
#include "hw/apu/hw_apu.h"
#include "hw/boards/hw_mapper.h"
#include "hw/ppu/hw_ppu.h"
#include "runtime/game_rez.h"
#include "runtime/rez_mod_internal.h"
#include "runtime/rez_ramview.h"

namespace {

// Kept apart from the observers the core calls, so rez_mod_return_observer can flush and check for
// held hooks before it runs this.
void (*s_return_hook)(void) = nullptr;
// The first s_row_count rows are in use, without gaps. The core is handed a pointer to this array,
// so each change must be followed by publish().
rez_rom_read_override s_rows[REZ_MOD_ROM_OVERRIDES_MAX];
unsigned s_row_count = 0;

void publish()
{
    // An empty table is published as null, which lets rez_mod_isolated_job_ready test the pointer
    // alone.
    rez_mod_rom_read_overrides = s_row_count ? s_rows : nullptr;
    hw_slots.rom_read_override_count = s_row_count;
    hw_rom_reads_refresh();
}

bool is_disk() { return hw_cart_disk_system(); }

// Stores value at a watch index after announcing a change of a watched byte.
void watched_store(uint8_t *target, uint32_t watch_index, bool watched, uint8_t value)
{
    if (watched && watch_index < HW_CODE_WATCH_SIZE && hw_code_watch[watch_index] && *target != value && hw_code_write)
        hw_code_write(watch_index, value, &hw);
    *target = value;
}

uint32_t prg_size() { return hw_cart.prg_rom ? hw_cart.prg_len : 0; }
uint32_t chr_rom_size() { return hw_cart.chr_is_ram ? 0 : hw_cart.header.chr_size; }

// The payload is PRG ROM followed by CHR ROM, and must match the two sizes exactly. The sum is
// made in 64 bits so it cannot wrap.
bool payload_size_ok(uint32_t size)
{
    return rez_mod_cart_payload_ok() && (uint64_t)size == (uint64_t)prg_size() + chr_rom_size();
}

// With CHR RAM the size is 0 and nothing is copied. After a copy both the CHR hash and the picture
// unit are told, since they would otherwise go on from the old tiles.
void apply_chr(const uint8_t *payload)
{
    const uint32_t chr = chr_rom_size();
    if (chr && hw_cart.chr) {
        std::memcpy(hw_cart.chr, payload + prg_size(), chr);
        rez_chr_hash_changed();
        ppu_state_reloaded();
    }
}

} // namespace

bool rez_mod_cart_payload_ok() { return !is_disk() && hw_cart.prg_rom && hw_cart.prg_len; }

// --- Registers ----------------------------------------------------------------------------------

void rez_mod_regs(rez_mod_cpu_regs *out)
{
    if (!out)
        return;
    out->a = cpu.a;
    out->x = cpu.x;
    out->y = cpu.y;
    out->s = cpu.s;
    out->p = cpu_status(0);
    out->pc = cpu.pc;
}

// The PC in regs is ignored, so a set of registers read with rez_mod_regs can be written back
// without moving execution.
void rez_mod_set_regs(const rez_mod_cpu_regs *regs)
{
    if (!regs)
        return;
    cpu.a = regs->a;
    cpu.x = regs->x;
    cpu.y = regs->y;
    cpu.s = regs->s;
    cpu_set_status(regs->p);
}

// --- Memory -------------------------------------------------------------------------------------

uint8_t rez_mod_peek(uint16_t address)
{
    uint8_t byte = 0;
    // An unreadable address gives 0, the same as a stored 0; rez_mod_peek_ok tells the two apart.
    if (!rez_debug_peek(address, &byte))
        return 0;
    return byte;
}

int rez_mod_peek_ok(uint16_t address, uint8_t *out)
{
    uint8_t byte = 0;
    if (!rez_debug_peek(address, &byte))
        return 0;
    if (out)
        *out = byte;
    return 1;
}

// Writes straight to the arrays, not over the bus, and returns 0 for addresses that are not
// writable RAM here. Watch indexes put console RAM at 0-$7FF and cartridge RAM from $800, so code
// kept in RAM is reported before its byte changes.
int rez_mod_poke(uint16_t address, uint8_t value)
{
    if (address <= 0x1FFF) {
        // Mirrors fold onto the same 2 KB: $0801 and $1801 both reach index 1.
        const uint32_t index = address & 0x7FF;
        watched_store(&hw.ram[index], index, true, value);
        return 1;
    }
    if (is_disk()) {
        if (address < 0x6000 || address > 0xDFFF)
            return 0;
        const uint32_t offset = address - 0x6000u;
        // $6000 - $5800 = $800, the first index after console RAM.
        watched_store(&hw_cart.cart_ram[offset], address - 0x5800u, true, value);
        return 1;
    }
    if (address < 0x6000 || address > 0x7FFF || !hw_cart.has_ram || !hw_cart.ram_size)
        return 0;
    // With ram_bank_off = $2000 and 32 KB of RAM, $7000 gives $1000 + $2000 = $3000. The modulo
    // mirrors smaller RAM: with 2 KB, $6800 lands on offset 0.
    const uint32_t offset = ((address & 0x1FFFu) + hw_cart.ram_bank_off) % hw_cart.ram_size;
    if (offset >= sizeof hw_cart.cart_ram)
        return 0;
    // Only the first 32 KB of cartridge RAM has watch indexes, so a write to a higher offset is
    // stored without an announcement.
    const bool watched = offset <= 0x7FFF && hw_code_cart_watch;
    watched_store(&hw_cart.cart_ram[offset], offset + 0x800u, watched, value);
    return 1;
}

int64_t rez_mod_prg_offset(uint16_t address)
{
    if (address < 0x8000 || is_disk() || !hw_cart.prg_rom)
        return -1;
    // Each entry covers 4 KB: $9234 uses entry 1, and a base of $4000 there gives offset $4234.
    const uint32_t base = hw_cart.prg_off[(address >> 12) & 7];
    // A base with either of its top two bits set is not taken as a ROM offset, and the address
    // gets -1.
    if (base & 0xC0000000u)
        return -1;
    const uint64_t offset = (uint64_t)base | (address & 0xFFFu);
    if (offset >= hw_cart.prg_len)
        return -1;
    return (int64_t)offset;
}

uint8_t *rez_mod_prg_data_rw(uint32_t *size)
{
    if (size)
        *size = 0;
    if (rez_mod_isolated() || !rez_mod_cart_payload_ok())
        return nullptr;
    // The caller's writes through the returned pointer cannot be seen, so the ROM is marked as
    // modified before it is handed out, even if nothing is then written.
    hw_prg_modified = 1;
    hw_prg_guard_write(1);
    if (size)
        *size = hw_cart.prg_len;
    return hw_cart.prg_rom;
}

int rez_mod_chr_poke(uint16_t ppu_address, uint8_t value)
{
    if (ppu_address > 0x1FFF || rez_mod_isolated() || !hw_cart.chr || !hw_cart.chr_len)
        return 0;
    // Each slot is 1 KB of the pattern tables: $1400 belongs to slot 5.
    const unsigned slot = (ppu_address >> 10) & 7;
    if (!hw_cart.chr_writable[slot])
        return 0;
    uint64_t index;
    if (hw_cart_chr_indexed())
        index = hw_cart_mmc5_chr_index(ppu_address);
    else
        index = (uint64_t)(ppu_address & 0x3FF) | hw_cart.chr_off[slot];
    if (hw_cart.chr_is_ram)
        index %= hw_cart.chr_len;
    // The CHR buffer may be described by its bank count, by the end of its RAM part or by chr_len.
    // The largest of the three is taken as its extent, and an index at or past it is refused.
    uint64_t buffer = (uint64_t)hw_cart.chr_banks1 * 1024;
    if ((uint64_t)hw_cart.chr_ram_off + hw_cart.chr_ram_len > buffer)
        buffer = (uint64_t)hw_cart.chr_ram_off + hw_cart.chr_ram_len;
    if (hw_cart.chr_len > buffer)
        buffer = hw_cart.chr_len;
    if (index >= buffer)
        return 0;
    hw_cart.chr[index] = value;
    ppu_state_reloaded();
    return 1;
}

int rez_mod_ciram_upload(uint32_t offset, const uint8_t *bytes, uint32_t length)
{
    if (!bytes || rez_mod_isolated())
        return 0;
    uint32_t size = 0;
    uint8_t *ciram = rez_ppu_ciram(&size);
    if (!ciram || (uint64_t)offset + length > size)
        return 0;
    // An empty upload within range succeeds without making the picture unit reload.
    if (!length)
        return 1;
    std::memcpy(ciram + offset, bytes, length);
    ppu_state_reloaded();
    return 1;
}

// --- Cartridge payloads ---------------------------------------------------------------------------

uint32_t rez_mod_copy_cart_payload(uint8_t *buffer, uint32_t capacity)
{
    if (!rez_mod_cart_payload_ok())
        return 0;
    // The size is returned even when the buffer is null or too small and nothing was copied, so a
    // caller can ask first, allocate, and must compare the result with its capacity.
    const uint32_t size = prg_size() + chr_rom_size();
    if (buffer && capacity >= size) {
        std::memcpy(buffer, hw_cart.prg_rom, prg_size());
        if (chr_rom_size())
            std::memcpy(buffer + prg_size(), hw_cart.chr, chr_rom_size());
    }
    return size;
}

int rez_mod_apply_cart_payload(const uint8_t *payload, uint32_t size)
{
    if (!payload || rez_mod_isolated() || !payload_size_ok(size))
        return 0;
    // PRG bytes that already match are not rewritten, so applying the same payload twice does not
    // mark the ROM as modified again. CHR is written either way.
    if (std::memcmp(hw_cart.prg_rom, payload, prg_size()) != 0) {
        std::memcpy(hw_cart.prg_rom, payload, prg_size());
        hw_prg_modified = 1;
        hw_prg_guard_write(0);
    }
    apply_chr(payload);
    return 1;
}

// Accepts changes only to PRG bytes that rez_native_prg_code_byte does not claim as code. The
// whole ROM is scanned before anything is written, so a refusal leaves both PRG and CHR untouched.
int rez_mod_apply_cart_data_payload(const uint8_t *payload, uint32_t size)
{
    if (!payload || rez_mod_isolated() || !payload_size_ok(size))
        return 0;
    bool data_differs = false;
    for (uint32_t i = 0; i < prg_size(); i++) {
        if (hw_cart.prg_rom[i] == payload[i])
            continue;
        if (rez_native_prg_code_byte(i))
            return 0;
        data_differs = true;
    }
    if (data_differs) {
        std::memcpy(hw_cart.prg_rom, payload, prg_size());
        // This path sets the data flag, not hw_prg_modified, and refreshes ROM reads so the new
        // bytes are picked up.
        hw_prg_data_modified = 1;
        hw_rom_reads_refresh();
        hw_prg_guard_write(0);
    }
    apply_chr(payload);
    return 1;
}

// Applies the payload only when PRG and CHR both still equal expected, so a patch is not laid over
// a ROM something else has changed. The data-only path is tried first; if a code byte differs, the
// full path takes over.
int rez_mod_apply_cart_payload_guarded(const uint8_t *expected, const uint8_t *payload, uint32_t size)
{
    if (!expected || !payload || rez_mod_isolated() || !payload_size_ok(size))
        return 0;
    if (std::memcmp(hw_cart.prg_rom, expected, prg_size()) != 0)
        return 0;
    if (chr_rom_size() && std::memcmp(hw_cart.chr, expected + prg_size(), chr_rom_size()) != 0)
        return 0;
    if (rez_mod_apply_cart_data_payload(payload, size))
        return 1;
    return rez_mod_apply_cart_payload(payload, size);
}

// --- ROM-read overrides ---------------------------------------------------------------------------

unsigned rez_mod_rom_read_override_count() { return s_row_count; }

int rez_mod_set_rom_read_override(uint16_t address, uint8_t value)
{
    if (!(address & 0x8000))
        return 0;
    for (unsigned i = 0; i < s_row_count; i++) {
        if (!s_rows[i].by_offset && s_rows[i].address == address) {
            s_rows[i].value = value;
            publish();
            return 1;
        }
    }
    // Checked after the search, so an existing row can still be given a new value when the table
    // is full.
    if (s_row_count == REZ_MOD_ROM_OVERRIDES_MAX)
        return 0;
    s_rows[s_row_count++] = rez_rom_read_override{address, value, 0, 0, 0};
    publish();
    return 1;
}

int rez_mod_set_prg_read_override(uint32_t offset, uint8_t expected, uint8_t value)
{
    // The offset and expected byte are checked only when a PRG ROM is present; without one the row
    // is stored unchecked.
    if (hw_cart.prg_rom && (offset >= hw_cart.prg_len || hw_cart.prg_rom[offset] != expected))
        return 0;
    for (unsigned i = 0; i < s_row_count; i++) {
        if (s_rows[i].by_offset && s_rows[i].prg_offset == offset) {
            s_rows[i].expected = expected;
            s_rows[i].value = value;
            publish();
            return 1;
        }
    }
    if (s_row_count == REZ_MOD_ROM_OVERRIDES_MAX)
        return 0;
    s_rows[s_row_count++] = rez_rom_read_override{0, value, expected, 1, offset};
    publish();
    return 1;
}

int rez_mod_remove_prg_read_override(uint32_t offset)
{
    for (unsigned i = 0; i < s_row_count; i++) {
        if (s_rows[i].by_offset && s_rows[i].prg_offset == offset) {
            // Later rows move down one place, which keeps their order and leaves no gap for
            // publish() to expose.
            for (unsigned j = i + 1; j < s_row_count; j++)
                s_rows[j - 1] = s_rows[j];
            s_row_count--;
            publish();
            return 1;
        }
    }
    return 0;
}

void rez_mod_clear_rom_read_overrides()
{
    s_row_count = 0;
    publish();
}

// --- Hooks ------------------------------------------------------------------------------------------

void rez_mod_set_ram_read_hook(ram_read_policy policy)
{
    rez_cpu_ram_read_policy = policy;
    // Dropping the write policy prevents a writer from an earlier rez_mod_set_ram_view staying
    // paired with this new reader.
    rez_cpu_ram_write_policy = nullptr;
}

int rez_mod_set_ram_view(ram_read_policy read, ram_write_policy write)
{
    // Both or neither: a lone reader or writer is refused with the current pair unchanged, and two
    // nulls switch the view off.
    if ((read == nullptr) != (write == nullptr))
        return 0;
    rez_cpu_ram_read_policy = read;
    rez_cpu_ram_write_policy = write;
    return 1;
}

// The CPU and the native interval report returns separately, so both get the same observer. A null
// hook removes both, which also lets rez_mod_isolated_job_ready pass its observer test.
void rez_mod_set_return_hook(void (*hook)(void))
{
    s_return_hook = hook;
    rez_cpu_rts_observer = hook ? rez_mod_return_observer : nullptr;
    hw_slots.interval_return_observer = hook ? rez_mod_return_observer : nullptr;
}

void rez_mod_return_observer()
{
    // Flushed even when hooks are held, and before the hook runs, so it does not look at the
    // machine with interval work outstanding.
    hw_native_flush();
    if (s_return_hook && !rez_mod_hooks_held())
        s_return_hook();
}

int rez_mod_set_apu_write_hook(rez_mod_apu_write_hook_fn hook)
{
    // A hook can be installed only inside an isolated scope, but null is accepted at any time, so
    // removal cannot fail.
    if (hook && !rez_mod_isolated())
        return 0;
    rez_mod_apu_write_hook = hook;
    return 1;
}

// Only the low five bits are passed on: $FF becomes $1F.
void rez_mod_set_apu_audio_mute(unsigned mask) { apu_set_audio_mute(mask & 0x1F); }

// --- Statistics -----------------------------------------------------------------------------------

void rez_mod_stats(rez_mod_call_stats *out)
{
    if (out)
        *out = rez_mod_counters;
}

void rez_mod_frame_end() {}
