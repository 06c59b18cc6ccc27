// Isolated scopes, isolated calls, committed calls and the isolated job fast path.
#include "runtime/rez_isolated.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/cpu6502.h"
#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "core/rez_trace.h"
#include "hw/boards/hw_mapper.h"
#include "runtime/rez_hooks.h"
#include "runtime/rez_mod.h"
#include "runtime/rez_mod_internal.h"
#include "runtime/rez_ramview.h"
#include "runtime/rez_run.h"

// Runs 6502 routines on the live machine and then takes their effects back. rez_mod_isolate_begin
// takes a snapshot and quiets interrupts, hooks, the ring and the trace; rez_mod_call runs a
// routine up to a made-up return address under a cycle budget; rez_mod_isolate_end restores the
// snapshot. call_commit wraps one call in such a scope, copies out the memory it left, closes the
// scope and writes just the changed bytes back. The open scope is shared through s_open, s_hooks
// and s_snapshot, while s_chain links calls made within calls.
rez_mod_call_stats rez_mod_counters = {};

namespace {

enum : uint16_t { RETURN_PC = 0x5FFF };
enum : unsigned { REPORTED_MAX = 64 };

struct running_call {
    running_call *outer;
    uint64_t nested_cycles; // cycles of calls nested in this one
};

bool s_open = false;
bool s_hooks = false;               // isolated hooks allowed
rez_snapshot *s_snapshot = nullptr; // cached between scopes
uint32_t s_snapshot_chr = 0;        // CHR-RAM length it was sized for
uint8_t s_trace_saved = 0;
uint64_t s_budget = 2000000;
running_call *s_chain = nullptr;
uint16_t s_reported[REPORTED_MAX];
unsigned s_reported_count = 0;

void apply_hook_suspension() { rez_hooks_suspend(s_hooks ? 0 : 1); }

bool reported(uint16_t address)
{
    for (unsigned i = 0; i < s_reported_count; i++)
        if (s_reported[i] == address)
            return true;
    return false;
}

int call_commit(uint16_t address, rez_mod_cpu_regs *regs, bool hooks)
{
    if (s_open) {
        std::fprintf(stderr, "[rez mod] rez_mod_call_commit($%04X) inside an isolated scope\n", address);
        return 0;
    }
    if (!regs)
        return 0;
    if (!rez_mod_isolate_begin())
        return 0;
    s_hooks = hooks;
    apply_hook_suspension();
    hw_isolated_io_writes = 0;
    // The call works on a copy, so the caller's registers stay as they were when the call fails or
    // is not committed.
    rez_mod_cpu_regs copy = *regs;
    if (!rez_mod_call(address, &copy)) {
        rez_mod_isolate_end();
        return 0;
    }
    // Only memory differences and registers are carried over below, so a call that stored to a
    // device register is dropped whole rather than committed in part.
    if (hw_isolated_io_writes) {
        std::fprintf(stderr,
                     "[rez mod] committed call to $%04X stored to %llu device register(s); not "
                     "committed\n",
                     address, (unsigned long long)hw_isolated_io_writes);
        rez_mod_isolate_end();
        return 0;
    }
    // The results must be copied out before rez_mod_isolate_end, which puts the old memory back
    // over them.
    uint8_t ram_after[sizeof hw.ram];
    std::memcpy(ram_after, hw.ram, sizeof ram_after);
    uint8_t ram_before[sizeof hw.ram];
    std::memcpy(ram_before, rez_snapshot_cpu_ram(s_snapshot), sizeof ram_before);
    uint32_t cart_length = 0;
    const uint8_t *cart_before_ptr = rez_snapshot_cart_ram(s_snapshot, &cart_length);
    std::vector<uint8_t> cart_before, cart_after;
    if (cart_length) {
        cart_before.assign(cart_before_ptr, cart_before_ptr + cart_length);
        cart_after.assign(hw_cart.cart_ram, hw_cart.cart_ram + cart_length);
    }
    rez_mod_isolate_end();

    for (uint32_t i = 0; i < sizeof ram_after; i++) {
        if (ram_after[i] == ram_before[i])
            continue;
        // hw_code_write is told of a changed code byte before the store, while hw.ram still holds
        // the old value.
        if (hw_code_watch[i] && ram_after[i] != hw.ram[i] && hw_code_write)
            hw_code_write(i, ram_after[i], &hw);
        hw.ram[i] = ram_after[i];
    }
    const bool disk = hw_cart_disk_system();
    for (uint32_t i = 0; i < cart_length; i++) {
        if (cart_after[i] == cart_before[i])
            continue;
        const bool watched = disk || (i <= 0x7FFF && hw_code_cart_watch);
        // Cartridge RAM follows the 2 KB of work RAM in the watch table: cartridge offset $0123
        // has entry $0923.
        const uint32_t index = i + 0x800;
        if (watched && index < HW_CODE_WATCH_SIZE && hw_code_watch[index] && cart_after[i] != hw_cart.cart_ram[i] &&
            hw_code_write)
            hw_code_write(index, cart_after[i], &hw);
        hw_cart.cart_ram[i] = cart_after[i];
    }
    // S and PC are not committed: the call ran on a made-up stack frame, and the machine goes on
    // from where the restore put it.
    cpu.a = copy.a;
    cpu.x = copy.x;
    cpu.y = copy.y;
    cpu_set_status(copy.p);
    *regs = copy;
    return 1;
}

} // namespace

bool rez_mod_hooks_held() { return s_open && !s_hooks; }

int rez_mod_isolated() { return s_open ? 1 : 0; }

int rez_mod_set_call_budget(uint64_t cycles)
{
    // A budget of zero is raised to one cycle.
    s_budget = cycles ? cycles : 1;
    return 1;
}

uint64_t rez_mod_call_budget() { return s_budget; }

void rez_mod_reset_reports_for_tests() { s_reported_count = 0; }

int rez_mod_isolate_begin()
{
    if (s_open) {
        std::fprintf(stderr, "[rez mod] isolated scopes do not nest\n");
        return 0;
    }
    uint32_t chr = 0;
    rez_chr_ram(&chr);
    // The cached snapshot is sized for one CHR-RAM length, so a different length needs a new one.
    // After a failed allocation the pointer is null and the next scope tries again.
    if (!s_snapshot || s_snapshot_chr != chr) {
        rez_snapshot_free(s_snapshot);
        s_snapshot = rez_snapshot_new();
        s_snapshot_chr = chr;
        if (!s_snapshot) {
            std::fprintf(stderr, "[rez mod] out of memory for the machine snapshot\n");
            return 0;
        }
    }
    // Must come before the pending interrupts are cleared below, or the snapshot would hold the
    // cleared state.
    rez_snapshot_take_isolated(s_snapshot);
    rez_mod_counters.scopes++;
    s_open = true;
    hw_isolated = 1;
    rez_mod_apu_write_hook = nullptr;
    cpu.nmi_edge = 0;
    cpu.nmi_pending = 0;
    cpu.irq_pending = 0;
    cpu.reset_entry = 0;
    hw.irq_line = 0;
    s_hooks = false;
    hw_frame_end_hit = 0;
    hw_observe_hit = 0;
    hw_frame_done = 0;
    rez_hooks_suspend(1);
    rez_ring_muted = 1;
    s_trace_saved = rez_trace_enabled;
    rez_trace_enabled = 0;
    return 1;
}

int rez_mod_call(uint16_t address, rez_mod_cpu_regs *regs)
{
    if (!s_open) {
        std::fprintf(stderr, "[rez mod] rez_mod_call($%04X) outside rez_mod_isolate_begin/end\n", address);
        return 0;
    }
    if (!regs)
        return 0;
    running_call call{s_chain, 0};
    const bool nested = s_chain != nullptr;
    uint64_t start = 0;
    uint64_t outer_budget = 0;
    uint8_t outer_done = 0;
    if (!nested) {
        hw_isolated_cycles = 0;
        hw_isolated_budget = s_budget;
        hw_frame_done = 0;
    } else {
        start = hw_isolated_cycles;
        outer_budget = hw_isolated_budget;
        outer_done = hw_frame_done;
        // The sum saturates instead of wrapping, and a nested call never gets more than its outer
        // call has left. With a budget of 2000000, a nested call starting at cycle 1500000 would
        // reach 3500000 but is held to the outer limit of 2000000.
        const uint64_t mine = start > UINT64_MAX - s_budget ? UINT64_MAX : start + s_budget;
        hw_isolated_budget = mine < outer_budget ? mine : outer_budget;
    }
    s_chain = &call;

    hw_native_end();
    cpu.pc = address;
    cpu.a = regs->a;
    cpu.x = regs->x;
    cpu.y = regs->y;
    cpu_set_status(regs->p);
    cpu.jammed = 0;
    // Builds the stack as a JSR would leave it. With regs->s at $FD, $5F goes to $01FD and $FE to
    // $01FC, and the routine starts with S at $FB; its RTS brings S back to $FD. The mask below
    // wraps the second byte within the page.
    cpu.s = (uint8_t)(regs->s - 2);
    // The routine's final RTS pulls RETURN_PC - 1 and lands on RETURN_PC.
    hw.ram[0x100 + regs->s] = (uint8_t)((RETURN_PC - 1) >> 8);
    hw.ram[0x100 + ((regs->s - 1) & 0xFF)] = (uint8_t)((RETURN_PC - 1) & 0xFF);

    const int result = rez_run_isolated(RETURN_PC, regs->s);
    hw_native_end();

    const uint64_t used = hw_isolated_cycles - start;
    s_chain = call.outer;
    if (s_chain) {
        s_chain->nested_cycles += used;
        hw_isolated_budget = outer_budget;
        // Passing the outer limit leaves the flag set for the outer call too; otherwise its
        // earlier value returns, so a nested call that spent only its own share does not mark the
        // outer one.
        hw_frame_done = hw_isolated_cycles > outer_budget ? 1 : outer_done;
    } else {
        hw_frame_done = 0;
    }
    // Written back on failure as well, so the caller can see where the routine stopped.
    regs->a = cpu.a;
    regs->x = cpu.x;
    regs->y = cpu.y;
    regs->s = cpu.s;
    regs->p = cpu_status(0);
    regs->pc = cpu.pc;
    rez_mod_counters.calls++;
    // Nested calls have already added their own cycles: if this call used 500 and 200 of them were
    // nested, 300 are added here.
    rez_mod_counters.cycles += used - (call.nested_cycles < used ? call.nested_cycles : used);
    if (result == 0)
        return 1;
    rez_mod_counters.failed++;
    if (!reported(address)) {
        // Each address is reported once while the list has room; when it is full, a new address is
        // not remembered and prints at each failure.
        if (s_reported_count < REPORTED_MAX)
            s_reported[s_reported_count++] = address;
        static const char *const reasons[] = {"", "budget", "stack", "jam"};
        std::fprintf(stderr,
                     "[rez mod] isolated call to $%04X did not return (%s after %llu cycles, pc "
                     "$%04X)\n",
                     address, reasons[result & 3], (unsigned long long)used, cpu.pc);
    }
    return 0;
}

void rez_mod_isolate_end()
{
    if (!s_open)
        return;
    hw_isolated = 0;
    rez_mod_apu_write_hook = nullptr;
    // The snapshot is restored but not freed, so the next scope can use it again.
    rez_snapshot_restore(s_snapshot);
    rez_ring_muted = 0;
    rez_trace_enabled = s_trace_saved;
    rez_hooks_suspend(0);
    s_open = false;
    s_hooks = false;
}

int rez_mod_call_commit(uint16_t address, rez_mod_cpu_regs *regs) { return call_commit(address, regs, false); }

int rez_mod_call_commit_hooked(uint16_t address, rez_mod_cpu_regs *regs) { return call_commit(address, regs, true); }

int rez_mod_allow_isolated_hooks(int on)
{
    if (!s_open)
        return 0;
    // The permission lasts for this scope only, as both its begin and its end clear s_hooks.
    s_hooks = on != 0;
    apply_hook_suspension();
    return 1;
}
