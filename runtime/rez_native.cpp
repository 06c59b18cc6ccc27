// Lookup of translated code in the linked image: view-table choice, bank-edge check, the PRG
// guard with its per-window cache, the entry test and the chunk loop.
#include "runtime/game_rez.h"

#include "core/cpu6502.h"
#include "core/hw_machine.h"
#include "core/hw_prg_guard.h"
#include "core/hw_profile.h"
#include "hw/boards/hw_mapper.h"
#include "platform/pl_digest.h"
#include "runtime/rez_hooks.h"

namespace {

// Last guard verdict per 1 KB PRG window and the guard epoch it was taken at. A zero epoch never
// matches a live one (the live epoch is nonzero once a cartridge was loaded).
uint8_t prg_guard_valid[REZ_NATIVE_WINDOWS];
uint64_t prg_guard_epoch[REZ_NATIVE_WINDOWS];

inline bool code_byte(uint32_t offset) { return (PRG_CODE_BYTES[offset >> 3] >> (offset & 7)) & 1; }

inline bool entry_bit(const rez_view_row *row, uint32_t offset)
{
    return (row->entry_bits[offset >> 3] >> (offset & 7)) & 1;
}

// The row and offset for pc when translated code may run there now, else null.
const rez_view_row *enterable(uint16_t pc, uint32_t *offset)
{
    if (!hw_prg_is_rom(pc) || !hw_prg_is_stable())
        return nullptr;
    const rez_view_row *row = view_at(pc, offset);
    if (!row)
        return nullptr;
    if (hw_prg_modified && !guarded_chunk_matches(hw_prg_bank4(pc), *offset))
        return nullptr;
    if (!entry_bit(row, *offset))
        return nullptr;
    return row;
}

} // namespace

const rez_view_row *view_at(uint16_t pc, uint32_t *offset)
{
    if (pc < 0x8000)
        return nullptr;
    uint32_t bank = hw_prg_bank4(pc);
    if (bank >= REZ_NATIVE_BANKS)
        return nullptr;
    const rez_view_row *table;
    if (hw_prg_modified || hw_prg_data_modified)
        table = hr_pc_active ? CHECKED_PROFILE_VIEWS : CHECKED_VIEWS;
    else
        table = hr_pc_active ? PROFILE_VIEWS : VIEWS;
    uint32_t slot = (pc >> 12) & 7;
    uint32_t row_index = bank * REZ_NATIVE_SLOTS + slot;
    uint32_t off = pc & 0xFFF;
    *offset = off;
    if (off >= 0xFFE) {
        const rez_cross_entry &cross = CROSS[row_index * 2 + (off - 0xFFE)];
        if (cross.length != 0) {
            // The slot $F000 has no next slot inside the cartridge space.
            if (cross.next_bank && (slot == 7 || hw_prg_bank4((uint16_t)(pc + 0x1000)) != bank + 1))
                return nullptr;
            if (hw_prg_modified) {
                uint64_t len = 0;
                const uint8_t *image = hw_prg_guard_image(&len);
                uint64_t end = (uint64_t)cross.position + cross.length;
                if (!image || cross.length > 2 || len < end)
                    return nullptr;
                if (image[cross.position] != cross.bytes[0])
                    return nullptr;
                if (cross.length == 2 && image[cross.position + 1] != cross.bytes[1])
                    return nullptr;
            }
        }
    }
    const rez_view_row *row = &table[row_index];
    return row->entry_bits ? row : nullptr;
}

bool guarded_chunk_matches(uint32_t bank, uint32_t offset)
{
    uint64_t image_len = 0, ref_len = 0;
    const uint8_t *image = hw_prg_guard_image(&image_len);
    const uint8_t *ref = hw_prg_guard_reference(&ref_len);
    if (!image || !ref || image_len != REZ_NATIVE_PRG_SIZE || ref_len != REZ_NATIVE_PRG_SIZE)
        return false;
    uint64_t start = (uint64_t)bank * 4096 + (offset & ~0x3FFu);
    if (start >= REZ_NATIVE_PRG_SIZE)
        return false;
    uint32_t w = (uint32_t)(start >> 10);
    if (prg_guard_epoch[w] == hw_prg_guard_epoch)
        return prg_guard_valid[w] != 0;
    uint64_t end = (uint64_t)bank * 4096 + 4096;
    if (end > REZ_NATIVE_PRG_SIZE)
        end = REZ_NATIVE_PRG_SIZE;
    if (end > start + 0x402)
        end = start + 0x402;
    uint64_t hash = PL_FNV1A64_BASIS;
    bool valid = true;
    for (uint64_t i = start; i < end; i++) {
        if (!code_byte((uint32_t)i))
            continue;
        if (image[i] != ref[i]) {
            valid = false;
            break;
        }
        hash = pl_fnv1a64(&ref[i], 1, hash);
    }
    if (valid)
        valid = hash == PRG_GUARD_HASH[w];
    prg_guard_valid[w] = valid ? 1 : 0;
    prg_guard_epoch[w] = hw_prg_guard_epoch;
    return valid;
}

void rez_native_guard_cache_clear()
{
    for (uint32_t w = 0; w < REZ_NATIVE_WINDOWS; w++) {
        prg_guard_valid[w] = 0;
        prg_guard_epoch[w] = 0;
    }
}

bool rez_native_has(uint16_t pc)
{
    uint32_t offset = 0;
    return enterable(pc, &offset) != nullptr;
}

void rez_native_run()
{
    for (;;) {
        if (hw_frame_done || rez_hook_hit || cpu.jammed)
            return;
        uint16_t pc = cpu.pc;
        uint32_t offset = 0;
        const rez_view_row *row = enterable(pc, &offset);
        if (!row)
            return;
        rez_chunk_fn chunk = row->chunks ? row->chunks[offset >> 10] : nullptr;
        if (!chunk)
            return;
        uint64_t before = hw.cycles + hw_native_interval.count;
        chunk();
        // A chunk that neither moved the PC nor spent a cycle did not know this entry: leave the
        // PC to the interpreter instead of calling it forever.
        if (cpu.pc == pc && hw.cycles + hw_native_interval.count == before)
            return;
    }
}

int rez_native_prg_code_byte(uint32_t offset)
{
    if (offset >= REZ_NATIVE_PRG_SIZE)
        return 0;
    return code_byte(offset) ? 1 : 0;
}

bool rez_native_prg_guard_available()
{
    uint64_t image_len = 0, ref_len = 0;
    const uint8_t *image = hw_prg_guard_image(&image_len);
    const uint8_t *ref = hw_prg_guard_reference(&ref_len);
    return image && ref && image_len == REZ_NATIVE_PRG_SIZE && ref_len == REZ_NATIVE_PRG_SIZE;
}
