// Idle-loop skipping through the native interval.
#include "core/hw_native_wait.h"

#include <cstdio>
#include <cstdlib>

#include "core/cpu6502.h"
#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "hw/boards/hw_mapper.h"
#include "core/hw_prg_guard.h"
#include "core/hw_profile.h"
#include "core/rez_trace.h"
#include "platform/pl_os.h"
#include "core/hw_slots.h"

uint8_t native_wait_active = 1;

namespace {

enum { KIND_JUMP = 0, KIND_POLL = 1, KIND_COPY = 2, KINDS = 3 };
const char *const k_kinds[KINDS] = {"jump", "poll", "copy"};

enum {
    D_SESSION_POLICY,
    D_PC_BOUNDS,
    D_INTERVALS_DISABLED,
    D_ISOLATED,
    D_TRACE,
    D_RAM_READ_POLICY,
    D_PRG_MODIFIED,
    D_INTERRUPT_PENDING,
    D_EXITING,
    D_MMC1_CHR_SPLIT,
    D_HOOK_SITE,
    D_REASONS
};
const char *const k_reasons[D_REASONS] = {
    "session_policy",    "pc_bounds", "intervals_disabled", "isolated", "trace", "ram_read_policy", "prg_modified",
    "interrupt_pending", "exiting",   "mmc1_chr_split",     "hook_site"};

uint64_t s_attempts[KINDS];
uint64_t s_entries[KINDS];
uint64_t s_declines[KINDS][D_REASONS];
uint64_t s_spans = 0;
uint64_t s_iterations = 0;
uint64_t s_cycles = 0;
unsigned long s_report_pid = 0; // the process that registered the report (see attempt)

void wait_report()
{
    if (pl_os_pid() != s_report_pid)
        return; // a forked child exiting through exit(): the report is its parent's
    char value[256];
    if (!pl_os_env("PELNOR_WAIT_REPORT", value, sizeof value))
        return;
    std::fprintf(stderr,
                 "native_wait: cycles=%llu iterations=%llu spans=%llu jump_attempts=%llu poll_attempts=%llu "
                 "copy_attempts=%llu jump_entries=%llu poll_entries=%llu copy_entries=%llu\n",
                 (unsigned long long)s_cycles, (unsigned long long)s_iterations, (unsigned long long)s_spans,
                 (unsigned long long)s_attempts[0], (unsigned long long)s_attempts[1],
                 (unsigned long long)s_attempts[2], (unsigned long long)s_entries[0], (unsigned long long)s_entries[1],
                 (unsigned long long)s_entries[2]);
}

void attempt(int kind)
{
    if (!s_attempts[0] && !s_attempts[1] && !s_attempts[2]) {
        s_report_pid = pl_os_pid();
        std::atexit(wait_report);
    }
    s_attempts[kind]++;
}

int decline(int kind, int reason)
{
    s_declines[kind][reason]++;
    return 0;
}

bool interrupt_pending() { return cpu.nmi_pending || cpu.irq_pending || cpu.reset_entry; }

// Checks 1-7; returns the reason or -1.
int common_checks(int kind, uint16_t L, bool reads_ram)
{
    static const unsigned k_limit[KINDS] = {253, 251, 247};
    if (!native_wait_active)
        return D_SESSION_POLICY;
    if (L < 0x8000 || (L & 0xFF) > k_limit[kind])
        return D_PC_BOUNDS;
    if (!hw_native_interval.enabled)
        return D_INTERVALS_DISABLED;
    if (hw_isolated)
        return D_ISOLATED;
    if (rez_trace_enabled)
        return D_TRACE;
    if (reads_ram && rez_cpu_ram_read_policy)
        return D_RAM_READ_POLICY;
    if (interrupt_pending())
        return D_INTERRUPT_PENDING;
    return -1;
}

bool mmc1_chr_split() { return hw_cart_mmc1_chr_split(0) != 0; }

// Whether the layer above must see one of these instructions executed (an armed hook site).
bool hook_site_at(const uint16_t *addrs, unsigned n) { return hw_slots.wait_site(addrs, n) != 0; }

// Puts n iterations of `per` cycles into the interval (last access a read of addr returning
// byte) and catches the hardware up.
void skip(uint32_t n, uint32_t per, uint16_t addr, uint8_t byte)
{
    hw_native_interval_state &iv = hw_native_interval;
    uint32_t cycles = n * per;
    iv.count_fetches = cycles; // count in the low half, no fetches
    iv.budget = 0;
    iv.last_addr = addr;
    iv.last_data = byte;
    iv.last_kind = 1;
    iv.last_driven = 1;
    s_spans++;
    s_iterations += n;
    s_cycles += cycles;
    hw_native_flush();
}

void set_nz(uint8_t v)
{
    cpu.flag_z = v == 0;
    cpu.flag_n = v >> 7;
}

// An opcode fetch at pc of the compiled byte op: counted when possible, else clocked. Returns
// true when an interrupt was entered instead (pc unchanged before the entry).
bool fetch(uint16_t pc, uint8_t op)
{
    if (hr_pc_active)
        hr_fetch_pc(pc);
    if (hw_native_count(pc, hw_native_rom_value(pc, op), 3))
        return false;
    hw_cycle_start(pc, HW_KIND_FETCH_ROM);
    if (rez_trace_enabled)
        rez_trace_instruction(pc, cpu.a, cpu.x, cpu.y, cpu.s, (uint8_t)(cpu_status(0) & 0xCF));
    hw_read_rom(pc, op);
    hw_cycle_finish(0);
    if (interrupt_pending()) {
        cpu.pc = pc;
        cpu_interrupt(0);
        return true;
    }
    return false;
}

// A ROM operand read (kind 13) of the compiled byte; flags as cpu_read (bit 0 full sample,
// bit 2 done).
uint8_t rom_read(uint16_t addr, uint8_t compiled, int flags)
{
    uint8_t v = hw_native_rom_value(addr, compiled);
    if (hw_native_count(addr, v, 1))
        return v;
    hw_cycle_start(addr, HW_KIND_ROM_READ);
    if (flags & 1) {
        if (cpu.nmi_edge)
            cpu.nmi_pending = 1;
        cpu.irq_pending = (hw.irq_line && !cpu.flag_i) ? 1 : 0;
    }
    v = hw_read_rom(addr, compiled);
    hw_cycle_finish((flags >> 2) & 1);
    return v;
}

bool stop_now() { return hw_frame_done || interrupt_pending(); }

int native_wait_poll(uint16_t L, uint8_t zp, uint8_t b, uint8_t branch_op)
{
    attempt(KIND_POLL);
    int why = common_checks(KIND_POLL, L, true);
    if (why >= 0)
        return decline(KIND_POLL, why);
    uint8_t now = hw.ram[zp];
    bool exiting = branch_op == 0x10 ? (now & 0x80) != 0 : now != 0;
    if (exiting)
        return decline(KIND_POLL, D_EXITING);
    if (mmc1_chr_split())
        return decline(KIND_POLL, D_MMC1_CHR_SPLIT);
    const uint16_t sites[2] = {L, (uint16_t)(L + 2)};
    if (hook_site_at(sites, 2))
        return decline(KIND_POLL, D_HOOK_SITE);
    s_entries[KIND_POLL]++;

    for (;;) {
        hw_native_flush();
        cpu.pc = L;
        if (stop_now())
            return 1;
        uint32_t n = hw_native_interval_limit() / 6;
        if (n) {
            uint8_t v = hw.ram[zp];
            cpu.a = v;
            set_nz(v);
            skip(n, 6, (uint16_t)(L + 4), b);
            continue;
        }
        if (fetch(L, 0xA5))
            return 1;
        rom_read((uint16_t)(L + 1), zp, 0);
        uint8_t v = cpu_read(zp, 5);
        cpu.a = v;
        set_nz(v);
        cpu.pc = (uint16_t)(L + 2);
        if (stop_now())
            return 1;
        if (fetch((uint16_t)(L + 2), branch_op))
            return 1;
        bool taken = branch_op == 0x10 ? !cpu.flag_n : cpu.flag_z;
        if (!taken) {
            rom_read((uint16_t)(L + 3), 0xFC, 5);
            cpu.pc = (uint16_t)(L + 4);
            return 1;
        }
        rom_read((uint16_t)(L + 3), 0xFC, 1);
        rom_read((uint16_t)(L + 4), b, 4);
    }
}

} // namespace

void cpu_native_wait_jump(uint16_t L, uint8_t b)
{
    attempt(KIND_JUMP);
    int why = common_checks(KIND_JUMP, L, false);
    if (why >= 0) {
        decline(KIND_JUMP, why);
        return;
    }
    s_entries[KIND_JUMP]++;
    hw_native_flush();
    while (!stop_now()) {
        uint32_t n = hw_native_interval_limit() / 3;
        if (!n)
            break;
        skip(n, 3, (uint16_t)(L + 2), b);
    }
}

int cpu_native_wait_poll(uint16_t L, uint8_t zp, uint8_t b) { return native_wait_poll(L, zp, b, 0x10); }

int cpu_native_wait_zero_poll(uint16_t L, uint8_t zp, uint8_t b) { return native_wait_poll(L, zp, b, 0xF0); }

int cpu_native_wait_copy_poll(uint16_t L, uint8_t zp)
{
    attempt(KIND_COPY);
    int why = common_checks(KIND_COPY, L, true);
    if (why >= 0)
        return decline(KIND_COPY, why);
    if (hw.ram[zp] != 0)
        return decline(KIND_COPY, D_EXITING);
    if (mmc1_chr_split())
        return decline(KIND_COPY, D_MMC1_CHR_SPLIT);
    const uint16_t sites[4] = {L, (uint16_t)(L + 1), (uint16_t)(L + 3), (uint16_t)(L + 5)};
    if (hook_site_at(sites, 4))
        return decline(KIND_COPY, D_HOOK_SITE);
    s_entries[KIND_COPY]++;
    const uint8_t lo = (uint8_t)L, hi = (uint8_t)(L >> 8);

    for (;;) {
        hw_native_flush();
        cpu.pc = L;
        if (stop_now())
            return 1;
        uint32_t n = hw_native_interval_limit() / 10;
        if (n) {
            if (n >= 2)
                cpu.y = 0;
            else
                cpu.y = cpu.a;
            cpu.a = 0;
            cpu.flag_z = 1;
            cpu.flag_n = 0;
            skip(n, 10, (uint16_t)(L + 7), hi);
            continue;
        }
        // TAY
        if (fetch(L, 0xA8))
            return 1;
        rom_read((uint16_t)(L + 1), 0xA5, 5);
        cpu.y = cpu.a;
        set_nz(cpu.y);
        cpu.pc = (uint16_t)(L + 1);
        if (stop_now())
            return 1;
        // LDA zp
        if (fetch((uint16_t)(L + 1), 0xA5))
            return 1;
        rom_read((uint16_t)(L + 2), zp, 0);
        uint8_t v = cpu_read(zp, 5);
        cpu.a = v;
        set_nz(v);
        cpu.pc = (uint16_t)(L + 3);
        if (stop_now())
            return 1;
        // BNE L+8
        if (fetch((uint16_t)(L + 3), 0xD0))
            return 1;
        if (!cpu.flag_z) {
            rom_read((uint16_t)(L + 4), 0x03, 1);
            rom_read((uint16_t)(L + 5), 0x4C, 4);
            cpu.pc = (uint16_t)(L + 8);
            return 1;
        }
        rom_read((uint16_t)(L + 4), 0x03, 5);
        cpu.pc = (uint16_t)(L + 5);
        if (stop_now())
            return 1;
        // JMP L
        if (fetch((uint16_t)(L + 5), 0x4C))
            return 1;
        rom_read((uint16_t)(L + 6), lo, 0);
        rom_read((uint16_t)(L + 7), hi, 5);
    }
}

void rez_native_wait_stats(native_wait_stats *out)
{
    if (!out)
        return;
    out->built = 1;
    out->selected = native_wait_active;
    out->cycles = s_cycles;
    out->iterations = s_iterations;
    out->spans = s_spans;
    out->attempts = s_attempts[0] + s_attempts[1] + s_attempts[2];
    out->entries = s_entries[0] + s_entries[1] + s_entries[2];
}

int rez_native_wait_available() { return 1; }

int rez_native_wait_select(int on)
{
    hw_native_flush();
    native_wait_active = on ? 1 : 0;
    return 1;
}

void hr_wait_print()
{
    hr_print("HR_wait built=1 active=%u cycles=%llu iterations=%llu spans=%llu\n", native_wait_active,
             (unsigned long long)s_cycles, (unsigned long long)s_iterations, (unsigned long long)s_spans);
    for (int k = 0; k < KINDS; k++) {
        hr_print("HR_wait_%s attempts=%llu entries=%llu", k_kinds[k], (unsigned long long)s_attempts[k],
                 (unsigned long long)s_entries[k]);
        for (int r = 0; r < D_REASONS; r++)
            if (s_declines[k][r])
                hr_print(" decline_%s=%llu", k_reasons[r], (unsigned long long)s_declines[k][r]);
        hr_print("\n");
    }
}
