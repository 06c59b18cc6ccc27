// The in-memory machine snapshot behind isolated scopes.
#include <cstddef>
#include <cstring>
#include <new>

#include "core/cpu6502.h"
#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "core/hw_profile.h"
#include "hw/apu/hw_apu.h"
#include "hw/hw_fds.h"
#include "hw/boards/hw_mapper.h"
#include "hw/ppu/hw_ppu.h"
#include "runtime/rez_isolated.h"
#include "runtime/rez_ramview.h"

// Fixed-size records are held by value, while the cartridge record and the buffers whose size
// depends on the cartridge are owned pointers. The sizes are fixed when the snapshot is made, and
// take and restore compare several of them with the live machine before copying, skipping a
// section whose size no longer agrees.
struct rez_snapshot {
    cpu_state cpu;
    hw_state hw;
    hw_extra_timing_state extra;
    hw_zapper_state zapper;
    hw_region_timing_state region;
    hw_cart_state *cart;     // owned
    uint32_t cart_ram_saved; // bytes of cart_ram copied (128 KB for a whole copy)
    uint8_t *chr_ram;        // owned, chr_ram_size bytes
    uint32_t chr_ram_size;
    ppu_state ppu;
    hw_ppu_raster_state raster;
    uint8_t *apu; // owned, apu_size bytes
    uint64_t apu_size;
    uint8_t *apu_out; // owned, apu_out_size bytes
    uint32_t apu_out_size;
    uint32_t apu_out_used; // bytes the last take wrote
    uint8_t *disk_media;   // owned (size 0 without a disk system)
    size_t disk_media_size;
    uint8_t *disk_loader; // owned
    size_t disk_loader_size;
    uint8_t *board_sound; // owned
    size_t board_sound_size;
    uint8_t *validity; // owned
    size_t validity_size;
    uint64_t ramview_stats[7];
    uint8_t code_dirty;
    uint8_t frame_done;
    uint8_t observe_hit;
    uint8_t frame_end_hit;
    uint32_t dma_stalls;
};

namespace {

// These offsets split the cartridge record around cart_ram, so the fields before and after it can
// be copied without moving the whole RAM array.
constexpr size_t RAM_AT = offsetof(hw_cart_state, cart_ram);
constexpr size_t RAM_SIZE = sizeof(hw_cart_state::cart_ram);
constexpr size_t AFTER_RAM = RAM_AT + RAM_SIZE;

// A size of zero gives null and is no failure. ok is only ever cleared, so one flag can gather the
// result of a whole series of allocations.
uint8_t *alloc_bytes(size_t size, bool *ok)
{
    if (!size)
        return nullptr;
    uint8_t *p = new (std::nothrow) uint8_t[size];
    if (!p)
        *ok = false;
    return p;
}

void snapshot_take(rez_snapshot *s, bool isolated)
{
    if (!s)
        return;
    // Flushed before the first copy, so the CPU and hardware records are not taken while the
    // native interval still holds work of its own.
    hw_native_flush();
    s->cpu = cpu;
    s->hw = hw;
    s->extra = hw_extra_timing;
    s->zapper = hw_zapper;
    s->region = hw_region_timing;
    s->cart_ram_saved = (uint32_t)RAM_SIZE;
    const bool simple = hw_board_now().small_snapshot != 0;
    const uint32_t ram = hw_cart.has_ram ? hw_cart.ram_size : 0;
    uint8_t *dst = reinterpret_cast<uint8_t *>(s->cart);
    const uint8_t *src = reinterpret_cast<const uint8_t *>(&hw_cart);
    // With ram_size = $2000 only the first 8 KB of cart_ram is copied and cart_ram_saved becomes
    // $2000. The rest of the snapshot's array is not written and must not be read. A board that
    // has RAM but reports size 0 takes the whole copy below.
    if (isolated && simple && ram < RAM_SIZE && ram != 0) {
        std::memcpy(dst, src, RAM_AT);
        std::memcpy(dst + RAM_AT, src + RAM_AT, ram);
        std::memcpy(dst + AFTER_RAM, src + AFTER_RAM, sizeof(hw_cart_state) - AFTER_RAM);
        s->cart_ram_saved = ram;
    } else if (isolated && simple && !hw_cart.has_ram) {
        // Without cartridge RAM the array is skipped altogether, and cart_ram_saved = 0 tells
        // restore to leave the live array alone.
        std::memcpy(dst, src, RAM_AT);
        std::memcpy(dst + AFTER_RAM, src + AFTER_RAM, sizeof(hw_cart_state) - AFTER_RAM);
        s->cart_ram_saved = 0;
    } else {
        std::memcpy(dst, src, sizeof(hw_cart_state));
    }
    uint32_t chr_size = 0;
    const uint8_t *chr = rez_chr_ram(&chr_size);
    // The buffer was sized in rez_snapshot_new, so a different live size would overrun one side of
    // the copy; the section is then left out.
    if (s->chr_ram && chr && chr_size == s->chr_ram_size)
        std::memcpy(s->chr_ram, chr, chr_size);
    s->ppu = ppu;
    s->raster = hw_ppu_raster;
    uint64_t apu_size = 0;
    const apu_state *apu_record = apu_state_ptr(&apu_size);
    if (s->apu && apu_record && apu_size == s->apu_size)
        std::memcpy(s->apu, apu_record, apu_size);
    // The saved length can differ from the buffer's capacity, so it is kept separately and restore
    // passes on just that many bytes.
    s->apu_out_used = s->apu_out ? apu_output_save(s->apu_out, s->apu_out_size) : 0;
    if (s->disk_media)
        fds_media_snapshot(s->disk_media);
    size_t loader_size = 0;
    const void *loader = fds_hle_state_ptr(&loader_size);
    if (s->disk_loader && loader && loader_size == s->disk_loader_size)
        std::memcpy(s->disk_loader, loader, loader_size);
    if (s->board_sound)
        hw_cart_sound_snapshot(s->board_sound, s->board_sound_size);
    if (s->validity && rez_ramview_validity_size() == s->validity_size)
        rez_ramview_validity_get(s->validity);
    std::memcpy(s->ramview_stats, rez_ramview_stats, sizeof s->ramview_stats);
    s->code_dirty = rez_ram_code_dirty;
    s->frame_done = hw_frame_done;
    s->observe_hit = hw_observe_hit;
    s->frame_end_hit = hw_frame_end_hit;
    s->dma_stalls = hw_dma_stalls;
}

} // namespace

// Allocation failures are gathered in ok and handled once at the end. The parentheses in the new
// expression start every pointer as null, which lets rez_snapshot_free clean up a half-built
// snapshot.
rez_snapshot *rez_snapshot_new()
{
    rez_snapshot *s = new (std::nothrow) rez_snapshot();
    if (!s)
        return nullptr;
    bool ok = true;
    s->cart = new (std::nothrow) hw_cart_state;
    if (!s->cart)
        ok = false;
    uint32_t chr_size = 0;
    if (rez_chr_ram(&chr_size) && chr_size) {
        s->chr_ram_size = chr_size;
        s->chr_ram = alloc_bytes(chr_size, &ok);
    }
    // Called for the size alone; the returned pointer is not needed until a snapshot is taken.
    apu_state_ptr(&s->apu_size);
    s->apu = alloc_bytes((size_t)s->apu_size, &ok);
    // A null buffer with zero capacity asks for the size to allocate.
    s->apu_out_size = apu_output_save(nullptr, 0);
    s->apu_out = alloc_bytes(s->apu_out_size, &ok);
    s->disk_media_size = fds_media_snapshot_size();
    s->disk_media = alloc_bytes(s->disk_media_size, &ok);
    fds_hle_state_ptr(&s->disk_loader_size);
    s->disk_loader = alloc_bytes(s->disk_loader_size, &ok);
    s->board_sound_size = hw_cart_sound_snapshot_size();
    s->board_sound = alloc_bytes(s->board_sound_size, &ok);
    s->validity_size = rez_ramview_validity_size();
    s->validity = alloc_bytes(s->validity_size, &ok);
    if (!ok) {
        rez_snapshot_free(s);
        return nullptr;
    }
    return s;
}

void rez_snapshot_free(rez_snapshot *s)
{
    if (!s)
        return;
    delete s->cart;
    delete[] s->chr_ram;
    delete[] s->apu;
    delete[] s->apu_out;
    delete[] s->disk_media;
    delete[] s->disk_loader;
    delete[] s->board_sound;
    delete[] s->validity;
    delete s;
}

void rez_snapshot_take(rez_snapshot *s) { snapshot_take(s, false); }
void rez_snapshot_take_isolated(rez_snapshot *s) { snapshot_take(s, true); }

// Overwrites the live machine in place and leaves the snapshot unchanged, so the same one can be
// restored repeatedly. The steps that cut the clock, close the interval and resume the clock must
// stay around the copies.
void rez_snapshot_restore(const rez_snapshot *s)
{
    if (!s)
        return;
    hr_clock_cut();
    // Read while the old clock state is still live, because the assignments below replace it;
    // rez_cycle_replaced needs the earlier count.
    const uint64_t cycles_before = rez_cycle_count();
    // Close the native interval without catching up: the counted cycles belong to the state
    // being replaced.
    hw_native_interval.budget = 0;
    hw_native_interval.count_fetches = 0;
    hw_native_interval.enabled = 0;
    hw_native_interval.irq_watch = nullptr;
    cpu = s->cpu;
    hw = s->hw;
    hw_extra_timing = s->extra;
    hw_zapper = s->zapper;
    hw_region_timing = s->region;
    rez_cycle_replaced(cycles_before);
    // Copying the record would also bring back the ROM and CHR pointers as they were at the take.
    // The live pointers are put aside here and written back afterwards, so the record goes on
    // naming the buffers in use now.
    uint8_t *const prg = hw_cart.prg_rom;
    uint8_t *const chr = hw_cart.chr;
    uint8_t *dst = reinterpret_cast<uint8_t *>(&hw_cart);
    const uint8_t *src = reinterpret_cast<const uint8_t *>(s->cart);
    if (s->cart_ram_saved >= RAM_SIZE) {
        std::memcpy(dst, src, sizeof(hw_cart_state));
    } else {
        std::memcpy(dst, src, RAM_AT);
        // Only the saved part returns. After an 8 KB save, live bytes from $2000 of the array
        // onwards keep their current values.
        std::memcpy(dst + RAM_AT, src + RAM_AT, s->cart_ram_saved);
        std::memcpy(dst + AFTER_RAM, src + AFTER_RAM, sizeof(hw_cart_state) - AFTER_RAM);
    }
    hw_cart.prg_rom = prg;
    hw_cart.chr = chr;
    uint32_t chr_size = 0;
    uint8_t *chr_ram = rez_chr_ram(&chr_size);
    if (s->chr_ram && chr_ram && chr_size == s->chr_ram_size)
        std::memcpy(chr_ram, s->chr_ram, chr_size);
    ppu = s->ppu;
    hw_ppu_raster = s->raster;
    uint64_t apu_size = 0;
    apu_state *apu_record = apu_state_ptr(&apu_size);
    if (s->apu && apu_record && apu_size == s->apu_size)
        std::memcpy(static_cast<void *>(apu_record), s->apu, apu_size);
    if (s->apu_out && s->apu_out_used)
        apu_output_load(s->apu_out, s->apu_out_used, true);
    if (s->disk_media)
        fds_media_restore(s->disk_media);
    size_t loader_size = 0;
    void *loader = fds_hle_state_ptr(&loader_size);
    if (s->disk_loader && loader && loader_size == s->disk_loader_size)
        std::memcpy(loader, s->disk_loader, loader_size);
    if (s->board_sound)
        hw_cart_sound_restore(s->board_sound, s->board_sound_size);
    if (s->validity && rez_ramview_validity_size() == s->validity_size)
        rez_ramview_validity_set(s->validity);
    std::memcpy(rez_ramview_stats, s->ramview_stats, sizeof rez_ramview_stats);
    rez_ram_code_dirty = s->code_dirty;
    hw_frame_done = s->frame_done;
    hw_observe_hit = s->observe_hit;
    hw_frame_end_hit = s->frame_end_hit;
    hw_dma_stalls = s->dma_stalls;
    // Told only after the picture records, cartridge record and CHR RAM are all back, so nothing
    // is derived from a mixture of old and new state.
    ppu_state_reloaded();
    hr_clock_resume();
}

// Points into the snapshot itself, so it is valid until the snapshot is freed, and the bytes
// change with the next take.
const uint8_t *rez_snapshot_cpu_ram(const rez_snapshot *s) { return s ? s->hw.ram : nullptr; }

const uint8_t *rez_snapshot_cart_ram(const rez_snapshot *s, uint32_t *length)
{
    // Cleared first, so a null snapshot also leaves a defined length.
    if (length)
        *length = 0;
    if (!s || !s->cart)
        return nullptr;
    uint32_t usable;
    if (hw_board_number_is_disk(s->cart->mapper))
        usable = s->cart_ram_saved < 0x8000 ? s->cart_ram_saved : 0x8000;
    else if (!s->cart->has_ram || !s->cart->ram_size)
        usable = 0;
    else
        usable = s->cart->ram_size < s->cart_ram_saved ? s->cart->ram_size : s->cart_ram_saved;
    if (length)
        *length = usable;
    return s->cart->cart_ram;
}
