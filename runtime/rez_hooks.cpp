// Function-entry hook sites at run time.
#include "runtime/rez_hooks.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "core/cpu6502.h"
#include "core/hw_machine.h"
#include "platform/pl_digest.h"
#include "runtime/game_rez.h"
#include "runtime/mod_function_hooks.h"

uint8_t rez_hooks_armed = 0;
uint8_t rez_hook_hit = 0;
int32_t rez_hook_passed = -1;

namespace {

enum : unsigned { SITE_PLUGINS_MAX = 8, GUARD_MAX = 16 };

// Run-time record of one declared site row.
struct site_record {
    uint32_t plugins[SITE_PLUGINS_MAX]; // registration indices, in attachment order
    uint32_t plugin_count;
    uint32_t frame_calls;
    uint32_t frame_skips;
    uint64_t calls;
    uint64_t skips;
    uint64_t mismatches;
};

std::vector<site_record> s_sites;
// One bit per CPU address, set for declared sites: $C123 is bit 3 of byte $1824.
uint8_t s_bits[65536 / 8];
rez_hook_stats s_total;
uint8_t s_validated = 0;
uint8_t s_suspended = 0;

bool site_bit(uint16_t pc) { return (s_bits[pc >> 3] >> (pc & 7)) & 1; }

// The machine's idle-loop skipping asks here (its wait_site slot) whether one of the loop's
// instructions is a declared site while the sites are armed: skipping it would run past the site
// without firing it.
int armed_site_among(const uint16_t *addresses, unsigned count)
{
    if (!rez_hooks_armed)
        return 0;
    for (uint32_t r = 0; r < rez_native_hook_site_count; r++)
        for (unsigned i = 0; i < count; i++)
            if (rez_native_hook_sites[r].address == addresses[i])
                return 1;
    return 0;
}

void apply_arming()
{
    rez_hooks_armed =
        (s_validated && !s_suspended && rez_native_hook_site_count > 0 && nes_mod_function_hooks_active() > 0) ? 1 : 0;
    // A pass left over from before the disarming would swallow the first arrival at that site
    // after the sites are armed again.
    if (!rez_hooks_armed)
        rez_hook_passed = -1;
}

// Whether the code at the site is still the code it was declared for.
bool guard_matches(const rez_native_hook_site &row, uint16_t pc)
{
    // Checked before the loop because bytes has room for GUARD_MAX only. A byte that
    // rez_debug_peek cannot deliver refuses the site as well.
    if (row.guard_length > GUARD_MAX)
        return false;
    uint8_t bytes[GUARD_MAX];
    for (unsigned i = 0; i < row.guard_length; i++)
        if (!rez_debug_peek((uint16_t)(pc + i), &bytes[i]))
            return false;
    return pl_crc32(bytes, row.guard_length) == row.guard_crc;
}

// Returns from the routine in zero time: the return address comes straight from the stack page,
// no bus cycle is made; then the return observer as after a real RTS.
void return_from_routine()
{
    // The casts keep both pulls inside the stack page: with S at $FE the low byte comes from $01FF
    // and the high byte from $0100. As with RTS, the stored address is one short of the target, so
    // a stored $8002 resumes at $8003.
    uint8_t lo = hw.ram[0x100 + (uint8_t)(cpu.s + 1)];
    uint8_t hi = hw.ram[0x100 + (uint8_t)(cpu.s + 2)];
    cpu.s = (uint8_t)(cpu.s + 2);
    cpu.pc = (uint16_t)((hi << 8 | lo) + 1);
    if (rez_cpu_rts_observer)
        rez_cpu_rts_observer();
}

} // namespace

bool rez_hooks_validate()
{
    hw_slots.wait_site = armed_site_among;
    const uint32_t rows = rez_native_hook_site_count;
    // Everything is rebuilt from zero, so another validation drops the old attachments and
    // counters instead of adding to them.
    s_sites.assign(rows, site_record{});
    for (auto &b : s_bits)
        b = 0;
    s_total = rez_hook_stats{};
    for (uint32_t r = 0; r < rows; r++) {
        uint16_t a = rez_native_hook_sites[r].address;
        s_bits[a >> 3] |= (uint8_t)(1u << (a & 7));
    }
    bool ok = true;
    const unsigned count = nes_mod_function_hook_count();
    for (unsigned i = 0; i < count; i++) {
        const char *name = nullptr;
        uint16_t address = 0;
        nes_mod_function_hook_at(i, &name, &address, nullptr, nullptr);
        bool attached = false;
        for (uint32_t r = 0; r < rows; r++) {
            const rez_native_hook_site &row = rez_native_hook_sites[r];
            // A named row is matched by name and must then agree on the address; an unnamed row is
            // matched by address alone. The loop goes on after a match, so one plugin can attach
            // to several rows.
            if (row.name) {
                if (!name || std::string_view(row.name) != name)
                    continue;
                if (row.address != address) {
                    std::fprintf(stderr,
                                 "[rez hooks] plugin %s registered at $%04X, but game.toml declares "
                                 "that site at $%04X\n",
                                 name, address, row.address);
                    ok = false;
                    continue;
                }
            } else if (row.address != address) {
                continue;
            }
            site_record &rec = s_sites[r];
            if (rec.plugin_count == SITE_PLUGINS_MAX) {
                std::fprintf(stderr, "[rez hooks] more than %d plugins at site %s $%04X\n", (int)SITE_PLUGINS_MAX,
                             row.name ? row.name : "", row.address);
                ok = false;
                continue;
            }
            rec.plugins[rec.plugin_count++] = i;
            attached = true;
        }
        if (!attached) {
            std::fprintf(stderr,
                         "[rez hooks] plugin %s registered at $%04X: this program declares no such "
                         "[[mod_function_hook]] site (game.toml)\n",
                         name ? name : "?", address);
            ok = false;
        }
    }
    s_validated = ok ? 1 : 0;
    nes_mod_function_hooks_set_listener(apply_arming);
    apply_arming();
    return ok;
}

bool rez_hooks_due(uint16_t pc)
{
    // Arming is not tested here: a declared site can be due while rez_hooks_armed is 0.
    if (!site_bit(pc) || rez_hook_passed == (int32_t)pc)
        return false;
    // A pending interrupt or reset is taken before the routine's first instruction, so the plugins
    // must wait until execution comes back to pc.
    return !(cpu.nmi_pending || cpu.irq_pending || cpu.reset_entry);
}

void rez_hooks_fire(uint16_t pc)
{
    const uint32_t rows = (uint32_t)s_sites.size();
    for (uint32_t r = 0; r < rows && r < rez_native_hook_site_count; r++) {
        const rez_native_hook_site &row = rez_native_hook_sites[r];
        site_record &rec = s_sites[r];
        if (row.address != pc || rec.plugin_count == 0)
            continue;
        // The guard is checked at each firing because another bank may be mapped at pc by now. A
        // mismatch rules out this row only; a later row with the same address and a different
        // guard can still fire.
        if (!guard_matches(row, pc)) {
            rec.mismatches++;
            s_total.mismatches++;
            continue;
        }
        for (uint32_t k = 0; k < rec.plugin_count; k++) {
            int enabled = 0;
            nes_mod_function_entry_fn callback = nullptr;
            // The enabled state and the callback are fetched anew for each call, so a plugin can
            // be switched off without a new validation.
            if (!nes_mod_function_hook_at(rec.plugins[k], nullptr, nullptr, &enabled, &callback))
                continue;
            if (!enabled || !callback)
                continue;
            rec.calls++;
            rec.frame_calls++;
            s_total.calls++;
            if (callback(pc)) {
                rec.skips++;
                rec.frame_skips++;
                s_total.skips++;
                // The first plugin that asks for a skip ends the firing: later plugins and rows
                // are not called, since the routine has already returned.
                return_from_routine();
                return;
            }
            // A plugin that moved cpu.pc has sent execution elsewhere, so the remaining plugins
            // would be called for a routine that is no longer being entered.
            if (cpu.pc != pc)
                return;
        }
    }
}

void rez_hooks_suspend(int suspended)
{
    s_suspended = suspended ? 1 : 0;
    // Resuming does not arm by itself; the other conditions in apply_arming must still hold.
    apply_arming();
}

void rez_hooks_frame_end()
{
    for (site_record &rec : s_sites) {
        // Testing frame_calls covers both counters, because rez_hooks_fire raises frame_skips only
        // after it has raised frame_calls.
        if (rec.frame_calls) {
            rec.frame_calls = 0;
            rec.frame_skips = 0;
        }
    }
}

void rez_hooks_stats(int index, rez_hook_stats *out)
{
    if (!out)
        return;
    *out = rez_hook_stats{};
    if (index < 0) {
        *out = s_total;
    } else if ((size_t)index < s_sites.size()) {
        out->calls = s_sites[index].calls;
        out->skips = s_sites[index].skips;
        out->mismatches = s_sites[index].mismatches;
    }
}
