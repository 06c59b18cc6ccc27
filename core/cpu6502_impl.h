// Internal to the CPU files (and the CPU tests): the interpreter, interrupt entry and JAM as one
// template over the bus they drive. The machine instantiates it with MachineBus (the machine
// clock and CPU bus); a test may instantiate it with a flat 64 KB memory instead.
//
// A bus type B offers, all static and inline:
//   void start(uint16_t addr, unsigned kind);   // hw_cycle_start
//   uint8_t read(uint16_t addr);                 // hw_read
//   void write(uint16_t addr, uint8_t v);        // hw_write
//   void finish(int done);                       // hw_cycle_finish
//   void write_ram_view(uint16_t addr, uint8_t v); // hw_write_ram_view
//   bool irq_line();
//   bool count_read(uint16_t addr, uint8_t &v);  // count into the open native interval
//   bool count_write(uint16_t addr, uint8_t v);  // (false: the cycle must be clocked)
//   bool watched(uint16_t ram_offset);           // hw_code_watch of a RAM byte
//   uint32_t dma_stalls();
//   void flush();                                // hw_native_flush
#pragma once

#include "core/cpu6502.h"
#include "core/cpu6502_alu.h"
#include "core/rez_trace.h"
#include "core/hw_profile.h"

namespace cpu6502_impl {

// Executes 6502 instructions one bus cycle at a time against the global cpu record; the template
// itself holds no data. step fetches an opcode, then either enters a pending interrupt or passes
// the opcode to execute, whose switch pairs an addressing helper with an operation. Operand, stack
// and vector cycles go through read, write and push, which count the cycle into the native
// interval where they can and clock it otherwise. The flags given to those accessors decide which
// cycle samples the interrupt inputs; the samples set the pending bytes that the next step tests
// after its fetch.
template <class B>
struct Cpu {
    // --- interrupt samples -------------------------------------------------------------------
    static inline void sample_full()
    {
        // The edge latch is copied, not consumed: nmi_edge stays set until an interrupt entry
        // takes the $FFFA vector, so sampling it again is harmless.
        if (cpu.nmi_edge)
            cpu.nmi_pending = 1;
        // Overwrites the earlier result, so an IRQ whose line has dropped by this cycle is
        // forgotten. flag_i is taken as it stands now, which is why the order of sample and flag
        // change matters in CLI, SEI, PLP and RTI.
        cpu.irq_pending = (B::irq_line() && !cpu.flag_i) ? 1 : 0;
    }
    static inline void sample_restricted()
    {
        if (cpu.nmi_edge)
            cpu.nmi_pending = 1;
        // An IRQ found by an earlier sample of the same instruction must survive here even if the
        // line has dropped since. Only the last cycle of a page-crossing branch uses this form.
        if (!cpu.irq_pending)
            cpu.irq_pending = (B::irq_line() && !cpu.flag_i) ? 1 : 0;
    }
    static inline void sample(int flags)
    {
        // Bit 0 wins over bit 1. Flags 5 (1 + 4) is a full sample in the last cycle, 6 (2 + 4) a
        // restricted one in the last cycle, and 4 ends the instruction without sampling.
        if (flags & 1)
            sample_full();
        else if (flags & 2)
            sample_restricted();
    }

    // --- accessors -----------------------------------------------------------------------------
    static inline uint8_t read(uint16_t addr, int flags)
    {
        uint8_t v;
        // A counted cycle returns before start, sample and finish, so flags have no effect on it.
        if (B::count_read(addr, v))
            return v;
        B::start(addr, addr < 0x2000 ? 5u : 25u);
        // The sample comes before the bus access, so a change this access makes to the IRQ line is
        // seen by a later sample at the earliest.
        sample(flags);
        v = B::read(addr);
        B::finish((flags >> 2) & 1);
        return v;
    }
    // R is a middle cycle with no sample; R5 is the usual last cycle, with a full sample and the
    // done flag.
    static inline uint8_t R(uint16_t addr) { return read(addr, 0); }
    static inline uint8_t R5(uint16_t addr) { return read(addr, 5); }

    static inline void clocked_write(uint16_t addr, uint8_t v, unsigned kind, int flags)
    {
        B::start(addr, kind);
        // Writes have no restricted form: a nonzero flags value gives a full sample, again ahead
        // of the bus access.
        if (flags)
            sample_full();
        B::write(addr, v);
        B::finish((flags >> 2) & 1);
    }

    static inline void write(uint16_t instr, uint16_t addr, uint8_t v, int flags)
    {
        if (addr < 0x2000) {
            // RAM repeats every $800 bytes up to $1FFF, so $0805 and $0005 both give offset $005.
            // The policy and the watch table take this folded offset, while the bus still gets the
            // full address.
            uint16_t off = addr & 0x7FF;
            if (rez_cpu_ram_write_policy) {
                // The interval is flushed before the policy is called, so the policy never runs
                // with counted cycles still open.
                B::flush();
                // A nonzero result means the policy has taken the store over. The cycle is still
                // clocked and sampled as usual, but the byte goes to write_ram_view instead of the
                // bus. A zero result falls through to the ordinary store below.
                if (rez_cpu_ram_write_policy(instr, off, v)) {
                    B::start(addr, 10);
                    if (flags)
                        sample_full();
                    B::write_ram_view(addr, v);
                    B::finish((flags >> 2) & 1);
                    return;
                }
            }
            // This test has to come before count_write: a counted store returns at once, and a
            // watched byte must take the clocked path with its own cycle kind.
            if (B::watched(off)) {
                clocked_write(addr, v, 34, flags);
                return;
            }
            if (B::count_write(addr, v))
                return;
            clocked_write(addr, v, 10, flags);
            return;
        }
        // Addresses above RAM may be counted too; the bus decides, and MachineBus accepts an
        // enabled window from $6000 upwards.
        if (B::count_write(addr, v))
            return;
        clocked_write(addr, v, 30, flags);
    }

    // A stack push: never through the write policy; flags as for write.
    static inline void push(uint8_t v, int flags)
    {
        // The address is in $0100-$01FF and so is already a folded RAM offset. s is a byte and
        // wraps: a push with s = $00 writes $0100 and leaves s = $FF.
        uint16_t addr = (uint16_t)(0x100 | cpu.s);
        if (B::watched(addr))
            clocked_write(addr, v, 34, flags);
        else if (!B::count_write(addr, v))
            clocked_write(addr, v, 10, flags);
        cpu.s--;
    }

    static inline uint8_t read_value(uint16_t instr, uint16_t addr, uint8_t v)
    {
        // The bus read has already happened when this runs, since v is its result. The policy can
        // therefore replace the byte the instruction sees, but not the cycle that fetched it.
        B::flush();
        return rez_cpu_ram_read_policy(instr, addr & 0x7FF, v);
    }
    // The read policy on a read-class RAM operand.
    static inline uint8_t policy_read(uint16_t instr, uint16_t ea, uint8_t v)
    {
        // Mirrors of RAM up to $1FFF count as RAM here; operands from $2000 upwards never reach
        // the policy.
        if (ea < 0x2000 && rez_cpu_ram_read_policy)
            return read_value(instr, ea, v);
        return v;
    }
    // The read policy on a modify-class operand: only while both policies are installed.
    static inline uint8_t policy_modify(uint16_t instr, uint16_t ea, uint8_t v)
    {
        if (ea < 0x2000 && rez_cpu_ram_read_policy && rez_cpu_ram_write_policy)
            return read_value(instr, ea, v);
        return v;
    }

    // --- interrupt entry, power-on, JAM ----------------------------------------------------
    static void interrupt(uint8_t brk)
    {
        uint16_t pc = cpu.pc;
        // Cycle 2 is a discarded read. BRK reads the byte after its opcode, while a hardware entry
        // reads pc a second time because the fetched opcode was dropped.
        R(brk ? (uint16_t)(pc + 1) : pc);
        // BRK at $8000 pushes $8002, skipping the byte after the opcode. A hardware entry pushes
        // pc itself, so the instruction that was fetched but not run starts again after RTI.
        uint16_t ret = brk ? (uint16_t)(pc + 2) : pc;
        // Reset turns the three pushes into reads: memory stays as it was but s still drops by
        // three. From the cleared record that is $00, $FF, $FE, $FD. The sample sits in the third
        // cycle, as it does for the push of P.
        if (cpu.reset_entry) {
            read((uint16_t)(0x100 | cpu.s), 0);
            cpu.s--;
            read((uint16_t)(0x100 | cpu.s), 0);
            cpu.s--;
            read((uint16_t)(0x100 | cpu.s), 1);
            cpu.s--;
        } else {
            push((uint8_t)(ret >> 8), 0);
            push((uint8_t)ret, 0);
            // The P byte is composed before the sample of this cycle can change anything
            // it holds (the sample touches only the pending bytes).
            push(cpu_status(brk), 1);
        }
        // The vector is picked only after the sample above. An NMI that became pending by then
        // diverts a BRK or IRQ to $FFFA, although the pushed P already carries the B bit given by
        // brk.
        uint16_t vector = cpu.nmi_pending ? 0xFFFA : (cpu.reset_entry ? 0xFFFC : 0xFFFE);
        if (!brk)
            hr_int_enter(vector);
        // The latch is cleared only when the NMI vector is taken. An edge that came too late for
        // the sample stays in nmi_edge, and a later sample makes it pending.
        if (vector == 0xFFFA)
            cpu.nmi_edge = 0;
        uint8_t lo = read(vector, 0);
        // The last cycle is marked done but takes no sample, and the pending bytes are cleared
        // below. The first instruction of the handler therefore runs before another interrupt can
        // be entered.
        uint8_t hi = read((uint16_t)(vector + 1), 4);
        cpu.reset_entry = 0;
        cpu.nmi_pending = 0;
        cpu.irq_pending = 0;
        cpu.pc = (uint16_t)(hi << 8 | lo);
        cpu.flag_i = 1;
    }

    static void power_on_sequence()
    {
        cpu.power_on_pending = 0;
        // An idle cycle with no bus access takes the place of the opcode fetch that normally
        // precedes interrupt(0), which then makes the other six cycles. reset_entry must still be
        // set here, or the entry would push to the stack and take another vector.
        B::start(0, 0);
        B::finish(0);
        interrupt(0);
    }

    static void jam()
    {
        // None of these reads samples the interrupts, and cpu.pc is not moved.
        R((uint16_t)(cpu.pc + 1));
        R(0xFFFF);
        R(0xFFFE);
        R(0xFFFE);
        cpu.jammed = 1;
    }

    // With no sample flags, a halted CPU leaves nmi_pending and irq_pending unchanged however long
    // it stays halted.
    static void jam_cycle() { R(0xFFFF); }

    // --- flags and operations (core/cpu6502_alu.h) ---------------------------------------------
    static inline void nz(uint8_t v) { cpu_alu_nz(v); }
    // With A = $50, v = $50 and C = 0 the sum is $A0: C = 0, N = 1, and V = 1 because two positive
    // values gave a negative one.
    static inline void adc(uint8_t v) { cpu_alu_adc(v); }
    // With A = $50, v = $B0 and C = 1 the difference is negative: A becomes $A0, C = 0 reports the
    // borrow and V = 1.
    static inline void sbc(uint8_t v) { cpu_alu_sbc(v); }
    // V is left alone, unlike in sbc. Equal values give C = 1 and Z = 1.
    static inline void cmp(uint8_t r, uint8_t v) { cpu_alu_compare(r, v); }
    static inline uint8_t asl(uint8_t v) { return cpu_alu_asl(v); }
    static inline uint8_t lsr(uint8_t v) { return cpu_alu_lsr(v); }
    static inline uint8_t rol(uint8_t v) { return cpu_alu_rol(v); }
    static inline uint8_t ror(uint8_t v) { return cpu_alu_ror(v); }

    // --- read-class addressing: return the operand byte ---------------------------------------
    static inline uint8_t rd_imm(uint16_t pc) { return R5((uint16_t)(pc + 1)); }
    static inline uint8_t rd_zp(uint16_t pc)
    {
        uint8_t zp = R((uint16_t)(pc + 1));
        // The argument R5(zp) makes the bus cycle before policy_read is entered, so the cycle
        // takes place whether or not a policy is installed.
        return policy_read(pc, zp, R5(zp));
    }
    static inline uint8_t rd_zpi(uint16_t pc, uint8_t i)
    {
        uint8_t zp = R((uint16_t)(pc + 1));
        // Indexing costs one cycle, spent on a discarded read of the unindexed address.
        R(zp);
        // The sum stays in page zero: $F0 + $20 gives $10, not $110.
        uint8_t ea = (uint8_t)(zp + i);
        return policy_read(pc, ea, R5(ea));
    }
    static inline uint16_t operand16(uint16_t pc)
    {
        // The low byte is read first. Neither cycle samples or ends the instruction, so the caller
        // must still make the final cycle.
        uint8_t lo = R((uint16_t)(pc + 1));
        uint8_t hi = R((uint16_t)(pc + 2));
        return (uint16_t)(hi << 8 | lo);
    }
    static inline uint8_t rd_abs(uint16_t pc)
    {
        uint16_t ea = operand16(pc);
        return policy_read(pc, ea, R5(ea));
    }
    static inline uint8_t rd_absi(uint16_t pc, uint8_t i)
    {
        uint16_t base = operand16(pc);
        uint16_t ea = (uint16_t)(base + i);
        // Only a page crossing costs the extra cycle. With base $12F0 and index $20, ea is $1310
        // and the discarded read goes to $1210, the address before the carry reaches the high
        // byte.
        if ((base ^ ea) & 0xFF00)
            R((uint16_t)(ea - 0x100));
        return policy_read(pc, ea, R5(ea));
    }
    static inline uint16_t ptr_izx(uint16_t pc)
    {
        uint8_t zp = R((uint16_t)(pc + 1));
        R(zp);
        uint8_t p = (uint8_t)(zp + cpu.x);
        uint8_t lo = R(p);
        // The high pointer byte also stays in page zero: p = $FF takes the low byte from $FF and
        // the high byte from $00.
        uint8_t hi = R((uint8_t)(p + 1));
        return (uint16_t)(hi << 8 | lo);
    }
    static inline uint8_t rd_izx(uint16_t pc)
    {
        uint16_t ea = ptr_izx(pc);
        return policy_read(pc, ea, R5(ea));
    }
    // Returns the pointer before Y is added, because callers need the unindexed page to detect a
    // crossing. A pointer at $FF takes its high byte from $00.
    static inline uint16_t ptr_izy_base(uint16_t pc)
    {
        uint8_t zp = R((uint16_t)(pc + 1));
        uint8_t lo = R(zp);
        uint8_t hi = R((uint8_t)(zp + 1));
        return (uint16_t)(hi << 8 | lo);
    }
    static inline uint8_t rd_izy(uint16_t pc)
    {
        uint16_t base = ptr_izy_base(pc);
        uint16_t ea = (uint16_t)(base + cpu.y);
        // As in rd_absi, base $02FF with Y = 1 reads $0200 and then $0300, while a sum within the
        // same page goes straight to the final read.
        if ((base ^ ea) & 0xFF00)
            R((uint16_t)(ea - 0x100));
        return policy_read(pc, ea, R5(ea));
    }

    // --- store and modify class: return the effective address after the dummy reads -------------
    static inline uint16_t ea_zp(uint16_t pc) { return R((uint16_t)(pc + 1)); }
    static inline uint16_t ea_zpi(uint16_t pc, uint8_t i)
    {
        uint8_t zp = R((uint16_t)(pc + 1));
        R(zp);
        return (uint8_t)(zp + i);
    }
    static inline uint16_t ea_abs(uint16_t pc) { return operand16(pc); }
    static inline uint16_t ea_absi(uint16_t pc, uint8_t i)
    {
        uint16_t base = operand16(pc);
        uint16_t ea = (uint16_t)(base + i);
        // Stores and modifies make this read even without a page crossing, so their cycle count
        // does not depend on the index. Base $12F0 plus $20 reads $1210; base $1200 plus $20 reads
        // $1220, the target itself. It must stay a real bus cycle, since reading an I/O register
        // can have side effects.
        R((uint16_t)((base & 0xFF00) | (ea & 0xFF)));
        return ea;
    }
    static inline uint16_t ea_izx(uint16_t pc) { return ptr_izx(pc); }
    static inline uint16_t ea_izy(uint16_t pc)
    {
        uint16_t base = ptr_izy_base(pc);
        uint16_t ea = (uint16_t)(base + cpu.y);
        // Unconditional for the same reason as in ea_absi.
        R((uint16_t)((base & 0xFF00) | (ea & 0xFF)));
        return ea;
    }

    // Read-modify-write on ea: read, write back as read, write the result of f.
    template <class F>
    static inline void modify(uint16_t pc, uint16_t ea, F f)
    {
        // A byte replaced by the policy is also the one written back below and given to f.
        uint8_t old = policy_modify(pc, ea, R(ea));
        // The unchanged byte goes out in a cycle of its own, so I/O registers and the write policy
        // see two stores. Only the second one samples and ends the instruction.
        write(pc, ea, old, 0);
        // f sets the flags while the argument is evaluated, before the last cycle samples. None of
        // the modify operations touches flag_i, so the sample is not affected.
        write(pc, ea, f(old), 5);
    }

    // Unstable stores (SHA, SHX, SHY, TAS): value AND mask, written to the possibly corrupted
    // address. base_hi is the high byte of the base before indexing, r the address register.
    static inline void unstable_store(uint16_t pc, uint16_t base, uint16_t ea, uint8_t value, uint8_t r)
    {
        uint8_t h = (uint8_t)(base >> 8);
        // The mask is the base page plus one: base $02F0 gives $03, and page $FF wraps to $00. A
        // nonzero stall count drops the mask. The count is read before the store begins its own
        // cycle, so it belongs to the cycles already made.
        uint8_t mask = B::dma_stalls() ? 0xFF : (uint8_t)(h + 1);
        uint16_t target = ea;
        // On a page crossing the high byte is ANDed with the register. Base $02F0 + $20 gives ea
        // $0310, and r = $01 turns the target into $0110. Without a crossing the store goes to ea
        // unchanged.
        if ((base ^ ea) & 0xFF00)
            target = (uint16_t)((((ea >> 8) & r) << 8) | (ea & 0xFF));
        write(pc, target, (uint8_t)(value & mask), 5);
    }
    static inline void unstable_absy(uint16_t pc, uint8_t value, uint8_t r)
    {
        uint16_t base = operand16(pc);
        uint16_t ea = (uint16_t)(base + cpu.y);
        R((uint16_t)((base & 0xFF00) | (ea & 0xFF)));
        unstable_store(pc, base, ea, value, r);
    }

    static inline void branch(uint16_t pc, bool taken)
    {
        if (!taken) {
            // A branch not taken ends after two cycles and discards the offset.
            R5((uint16_t)(pc + 1));
            cpu.pc = (uint16_t)(pc + 2);
            return;
        }
        // A taken branch samples here, in its second cycle, although more cycles follow.
        uint8_t off = read((uint16_t)(pc + 1), 1);
        uint16_t next = (uint16_t)(pc + 2);
        // The offset is signed and counts from the next instruction: a branch at $8000 has next =
        // $8002, so $FE (-2) leads back to $8000.
        uint16_t target = (uint16_t)(next + (int8_t)off);
        if (((next ^ target) & 0xFF00) == 0) {
            // The third cycle takes no sample, so an interrupt that shows up only now has to wait
            // for the sample of the following instruction.
            read(next, 4);
        } else {
            R(next);
            // Reads the target's low byte in the old page: next $80F0 with target $8110 reads
            // $8010. Flags 6 lets this cycle add an interrupt but not cancel an IRQ found in the
            // second cycle.
            read((uint16_t)((next & 0xFF00) | (target & 0xFF)), 6);
        }
        cpu.pc = target;
    }

    // --- one instruction --------------------------------------------------------------------------
    static void step()
    {
        // Neither jammed nor power_on_pending is tested here, so the caller has to deal with both
        // before calling.
        uint16_t pc = cpu.pc;
        if (hr_pc_active)
            hr_fetch_pc(pc);
        // The fetch drives the bus directly instead of using read, so it is always clocked and
        // takes no interrupt sample.
        B::start(pc, 39);
        // Traces the registers as they are before the instruction runs. The mask $CF removes bits
        // 4 and 5, which are not stored flags.
        if (rez_trace_enabled)
            rez_trace_instruction(pc, cpu.a, cpu.x, cpu.y, cpu.s, (uint8_t)(cpu_status(0) & 0xCF));
        uint8_t op = B::read(pc);
        B::finish(0);
        // The pending bytes come from samples of earlier instructions. The fetched opcode is
        // dropped and cpu.pc still points at it, which interrupt(0) relies on for its return
        // address.
        if (cpu.nmi_pending | cpu.irq_pending | cpu.reset_entry) {
            interrupt(0);
            return;
        }
        execute(pc, op);
    }

    static void execute(uint16_t pc, uint8_t op);
};

// The operation groups used by the opcode switch.
#define CPU_RD(mode_call, len, body)                                                                                   \
    {                                                                                                                  \
        uint8_t v = mode_call;                                                                                         \
        body;                                                                                                          \
        cpu.pc = (uint16_t)(pc + (len));                                                                               \
    }                                                                                                                  \
    break
// The value is evaluated after the addressing cycles. cpu.pc moves only after the last cycle, so
// it holds the opcode address throughout. The macro ends in break without a semicolon, so the use
// supplies it.
#define CPU_ST(ea_call, len, value)                                                                                    \
    {                                                                                                                  \
        uint16_t ea = ea_call;                                                                                         \
        write(pc, ea, (value), 5);                                                                                     \
        cpu.pc = (uint16_t)(pc + (len));                                                                               \
    }                                                                                                                  \
    break
// body becomes a lambda without captures: it can use the global cpu and the static operations but
// not pc or ea, and it must return the byte to store. A comma outside parentheses would split the
// macro argument.
#define CPU_RMW(ea_call, len, body)                                                                                    \
    {                                                                                                                  \
        uint16_t ea = ea_call;                                                                                         \
        modify(pc, ea, [](uint8_t v) -> uint8_t { body; });                                                            \
        cpu.pc = (uint16_t)(pc + (len));                                                                               \
    }                                                                                                                  \
    break
// The sample in R5 runs before body, so an operation that changes flag_i does not affect the
// interrupt decision of its own instruction.
#define CPU_IMPL(body)                                                                                                 \
    {                                                                                                                  \
        R5((uint16_t)(pc + 1));                                                                                        \
        body;                                                                                                          \
        cpu.pc = (uint16_t)(pc + 1);                                                                                   \
    }                                                                                                                  \
    break

// The eight read-class modes of a group-1 opcode column (imm/zp/zpx/abs/absx/absy/izx/izy).
#define CPU_G1(base, body)                                                                                             \
    case base + 0x09:                                                                                                  \
        CPU_RD(rd_imm(pc), 2, body);                                                                                   \
    case base + 0x05:                                                                                                  \
        CPU_RD(rd_zp(pc), 2, body);                                                                                    \
    case base + 0x15:                                                                                                  \
        CPU_RD(rd_zpi(pc, cpu.x), 2, body);                                                                            \
    case base + 0x0D:                                                                                                  \
        CPU_RD(rd_abs(pc), 3, body);                                                                                   \
    case base + 0x1D:                                                                                                  \
        CPU_RD(rd_absi(pc, cpu.x), 3, body);                                                                           \
    case base + 0x19:                                                                                                  \
        CPU_RD(rd_absi(pc, cpu.y), 3, body);                                                                           \
    case base + 0x01:                                                                                                  \
        CPU_RD(rd_izx(pc), 2, body);                                                                                   \
    case base + 0x11:                                                                                                  \
        CPU_RD(rd_izy(pc), 2, body)

// The five memory modify modes of a shift/count opcode column (zp/zpx/abs/absx).
#define CPU_SHIFT(base, body)                                                                                          \
    case base + 0x06:                                                                                                  \
        CPU_RMW(ea_zp(pc), 2, body);                                                                                   \
    case base + 0x16:                                                                                                  \
        CPU_RMW(ea_zpi(pc, cpu.x), 2, body);                                                                           \
    case base + 0x0E:                                                                                                  \
        CPU_RMW(ea_abs(pc), 3, body);                                                                                  \
    case base + 0x1E:                                                                                                  \
        CPU_RMW(ea_absi(pc, cpu.x), 3, body)

// The seven modes of a combined read-modify-write opcode column.
#define CPU_COMBO(base, body)                                                                                          \
    case base + 0x03:                                                                                                  \
        CPU_RMW(ea_izx(pc), 2, body);                                                                                  \
    case base + 0x07:                                                                                                  \
        CPU_RMW(ea_zp(pc), 2, body);                                                                                   \
    case base + 0x0F:                                                                                                  \
        CPU_RMW(ea_abs(pc), 3, body);                                                                                  \
    case base + 0x13:                                                                                                  \
        CPU_RMW(ea_izy(pc), 2, body);                                                                                  \
    case base + 0x17:                                                                                                  \
        CPU_RMW(ea_zpi(pc, cpu.x), 2, body);                                                                           \
    case base + 0x1B:                                                                                                  \
        CPU_RMW(ea_absi(pc, cpu.y), 3, body);                                                                          \
    case base + 0x1F:                                                                                                  \
        CPU_RMW(ea_absi(pc, cpu.x), 3, body)

template <class B>
void Cpu<B>::execute(uint16_t pc, uint8_t op)
{
    // Each of the 256 opcode values has a case, so there is no default. Cases that do not go
    // through a macro or interrupt must set cpu.pc themselves; JAM leaves it alone on purpose.
    switch (op) {
        // Loads, ALU and compares (group 1).
        CPU_G1(0x00, cpu.a |= v; nz(cpu.a)); // ORA
        CPU_G1(0x20, cpu.a &= v; nz(cpu.a)); // AND
        CPU_G1(0x40, cpu.a ^= v; nz(cpu.a)); // EOR
        CPU_G1(0x60, adc(v));                // ADC
        CPU_G1(0xA0, cpu.a = v; nz(v));      // LDA
        CPU_G1(0xC0, cmp(cpu.a, v));         // CMP
        CPU_G1(0xE0, sbc(v));                // SBC
    case 0xEB:
        CPU_RD(rd_imm(pc), 2, sbc(v)); // SBC (undocumented copy)

    // Stores.
    case 0x85:
        CPU_ST(ea_zp(pc), 2, cpu.a);
    case 0x95:
        // The index wraps within page zero, so the store cannot reach page 1.
        CPU_ST(ea_zpi(pc, cpu.x), 2, cpu.a);
    case 0x8D:
        CPU_ST(ea_abs(pc), 3, cpu.a);
    case 0x9D:
        CPU_ST(ea_absi(pc, cpu.x), 3, cpu.a);
    case 0x99:
        CPU_ST(ea_absi(pc, cpu.y), 3, cpu.a);
    case 0x81:
        CPU_ST(ea_izx(pc), 2, cpu.a);
    case 0x91:
        CPU_ST(ea_izy(pc), 2, cpu.a);
    case 0x86:
        CPU_ST(ea_zp(pc), 2, cpu.x);
    case 0x96:
        // X is the value stored here, so Y does the indexing.
        CPU_ST(ea_zpi(pc, cpu.y), 2, cpu.x);
    case 0x8E:
        CPU_ST(ea_abs(pc), 3, cpu.x);
    case 0x84:
        CPU_ST(ea_zp(pc), 2, cpu.y);
    case 0x94:
        CPU_ST(ea_zpi(pc, cpu.x), 2, cpu.y);
    case 0x8C:
        CPU_ST(ea_abs(pc), 3, cpu.y);
    case 0x87:
        // Stores A AND X without touching either register or the flags.
        CPU_ST(ea_zp(pc), 2, (uint8_t)(cpu.a & cpu.x)); // SAX
    case 0x97:
        CPU_ST(ea_zpi(pc, cpu.y), 2, (uint8_t)(cpu.a & cpu.x)); // SAX
    case 0x8F:
        CPU_ST(ea_abs(pc), 3, (uint8_t)(cpu.a & cpu.x)); // SAX
    case 0x83:
        CPU_ST(ea_izx(pc), 2, (uint8_t)(cpu.a & cpu.x)); // SAX

    // LDX, LDY, CPX, CPY, BIT.
    case 0xA2:
        CPU_RD(rd_imm(pc), 2, cpu.x = v; nz(v));
    case 0xA6:
        CPU_RD(rd_zp(pc), 2, cpu.x = v; nz(v));
    case 0xB6:
        CPU_RD(rd_zpi(pc, cpu.y), 2, cpu.x = v; nz(v));
    case 0xAE:
        CPU_RD(rd_abs(pc), 3, cpu.x = v; nz(v));
    case 0xBE:
        CPU_RD(rd_absi(pc, cpu.y), 3, cpu.x = v; nz(v));
    case 0xA0:
        CPU_RD(rd_imm(pc), 2, cpu.y = v; nz(v));
    case 0xA4:
        CPU_RD(rd_zp(pc), 2, cpu.y = v; nz(v));
    case 0xB4:
        CPU_RD(rd_zpi(pc, cpu.x), 2, cpu.y = v; nz(v));
    case 0xAC:
        CPU_RD(rd_abs(pc), 3, cpu.y = v; nz(v));
    case 0xBC:
        CPU_RD(rd_absi(pc, cpu.x), 3, cpu.y = v; nz(v));
    case 0xE0:
        CPU_RD(rd_imm(pc), 2, cmp(cpu.x, v));
    case 0xE4:
        CPU_RD(rd_zp(pc), 2, cmp(cpu.x, v));
    case 0xEC:
        CPU_RD(rd_abs(pc), 3, cmp(cpu.x, v));
    case 0xC0:
        CPU_RD(rd_imm(pc), 2, cmp(cpu.y, v));
    case 0xC4:
        CPU_RD(rd_zp(pc), 2, cmp(cpu.y, v));
    case 0xCC:
        CPU_RD(rd_abs(pc), 3, cmp(cpu.y, v));
    case 0x24:
        // Only Z depends on A; V and N copy bits 6 and 7 of the operand. With A = $01 and v = $C0
        // all three are set.
        CPU_RD(rd_zp(pc), 2, cpu.flag_z = (cpu.a & v) == 0; cpu.flag_v = (v >> 6) & 1; cpu.flag_n = v >> 7);
    case 0x2C:
        CPU_RD(rd_abs(pc), 3, cpu.flag_z = (cpu.a & v) == 0; cpu.flag_v = (v >> 6) & 1; cpu.flag_n = v >> 7);

        // Shifts and counts on memory.
        CPU_SHIFT(0x00, return asl(v));
        CPU_SHIFT(0x20, return rol(v));
        CPU_SHIFT(0x40, return lsr(v));
        CPU_SHIFT(0x60, return ror(v));
        // The counts wrap ($00 becomes $FF) and leave C and V alone, unlike the shifts above.
        CPU_SHIFT(0xC0, v--; nz(v); return v);
        CPU_SHIFT(0xE0, v++; nz(v); return v);

    // Accumulator and implied forms.
    case 0x0A:
        CPU_IMPL(cpu.a = asl(cpu.a));
    case 0x2A:
        CPU_IMPL(cpu.a = rol(cpu.a));
    case 0x4A:
        CPU_IMPL(cpu.a = lsr(cpu.a));
    case 0x6A:
        CPU_IMPL(cpu.a = ror(cpu.a));
    case 0xAA:
        CPU_IMPL(cpu.x = cpu.a; nz(cpu.x));
    case 0xA8:
        CPU_IMPL(cpu.y = cpu.a; nz(cpu.y));
    case 0x8A:
        CPU_IMPL(cpu.a = cpu.x; nz(cpu.a));
    case 0x98:
        CPU_IMPL(cpu.a = cpu.y; nz(cpu.a));
    case 0xBA:
        CPU_IMPL(cpu.x = cpu.s; nz(cpu.x));
    case 0x9A:
        // Unlike TSX above, this transfer sets no flags.
        CPU_IMPL(cpu.s = cpu.x);
    case 0xE8:
        CPU_IMPL(cpu.x++; nz(cpu.x));
    case 0xC8:
        CPU_IMPL(cpu.y++; nz(cpu.y));
    case 0xCA:
        CPU_IMPL(cpu.x--; nz(cpu.x));
    case 0x88:
        CPU_IMPL(cpu.y--; nz(cpu.y));
    case 0x18:
        CPU_IMPL(cpu.flag_c = 0);
    case 0x38:
        CPU_IMPL(cpu.flag_c = 1);
    case 0x58:
        CPU_IMPL(cpu.flag_i = 0);
    case 0x78:
        CPU_IMPL(cpu.flag_i = 1);
    case 0xB8:
        CPU_IMPL(cpu.flag_v = 0);
    case 0xD8:
        CPU_IMPL(cpu.flag_d = 0);
    case 0xF8:
        CPU_IMPL(cpu.flag_d = 1);
    case 0xEA:
    case 0x1A:
    case 0x3A:
    case 0x5A:
    case 0x7A:
    case 0xDA:
    case 0xFA:
        CPU_IMPL((void)0);

    // Stack.
    case 0x48:
        R((uint16_t)(pc + 1));
        push(cpu.a, 5);
        cpu.pc = (uint16_t)(pc + 1);
        break;
    case 0x08:
        R((uint16_t)(pc + 1));
        // P is pushed with the B bit set, as for BRK; a hardware entry pushes it clear.
        push(cpu_status(1), 5);
        cpu.pc = (uint16_t)(pc + 1);
        break;
    case 0x68: {
        R((uint16_t)(pc + 1));
        // A discarded read at the old stack pointer comes first; s then moves up, wrapping from
        // $FF to $00, before the real pull.
        R((uint16_t)(0x100 | cpu.s));
        cpu.s++;
        uint8_t v = R5((uint16_t)(0x100 | cpu.s));
        cpu.a = v;
        nz(v);
        cpu.pc = (uint16_t)(pc + 1);
        break;
    }
    case 0x28: {
        R((uint16_t)(pc + 1));
        R((uint16_t)(0x100 | cpu.s));
        cpu.s++;
        uint8_t v = R5((uint16_t)(0x100 | cpu.s));
        cpu_set_status(v);
        cpu.pc = (uint16_t)(pc + 1);
        break;
    }
    case 0x20: {
        uint8_t lo = R((uint16_t)(pc + 1));
        R((uint16_t)(0x100 | cpu.s));
        // The address of the last operand byte is pushed, not that of the next instruction: JSR at
        // $8000 pushes $80 and then $02. RTS adds the missing one.
        uint16_t ret = (uint16_t)(pc + 2);
        push((uint8_t)(ret >> 8), 0);
        push((uint8_t)ret, 0);
        // The high byte is fetched only after both pushes. Code running in the stack page could
        // have overwritten it by then, so this order must stay.
        uint8_t hi = R5((uint16_t)(pc + 2));
        cpu.pc = (uint16_t)(hi << 8 | lo);
        break;
    }
    case 0x60: {
        R((uint16_t)(pc + 1));
        R((uint16_t)(0x100 | cpu.s));
        // The casts keep each pull in page 1: with s = $FF the two bytes come from $0100 and
        // $0101.
        uint8_t lo = R((uint16_t)(0x100 | (uint8_t)(cpu.s + 1)));
        uint8_t hi = R((uint16_t)(0x100 | (uint8_t)(cpu.s + 2)));
        uint16_t ret = (uint16_t)(hi << 8 | lo);
        // The last cycle reads at the pulled address and discards the byte; execution continues
        // one byte further, so $8002 resumes at $8003.
        R5(ret);
        cpu.s = (uint8_t)(cpu.s + 2);
        cpu.pc = (uint16_t)(ret + 1);
        // Called once s and cpu.pc hold their final values, so the observer sees the state after
        // the return.
        if (rez_cpu_rts_observer)
            rez_cpu_rts_observer();
        break;
    }
    case 0x40: {
        R((uint16_t)(pc + 1));
        R((uint16_t)(0x100 | cpu.s));
        cpu_set_status(R((uint16_t)(0x100 | (uint8_t)(cpu.s + 1))));
        uint8_t lo = R((uint16_t)(0x100 | (uint8_t)(cpu.s + 2)));
        uint8_t hi = R5((uint16_t)(0x100 | (uint8_t)(cpu.s + 3)));
        cpu.s = (uint8_t)(cpu.s + 3);
        hr_int_leave();
        // Unlike RTS, the pulled address is used without adding one.
        cpu.pc = (uint16_t)(hi << 8 | lo);
        break;
    }
    case 0x00:
        // step has made the opcode fetch; interrupt makes the remaining cycles and loads cpu.pc
        // from the vector.
        interrupt(1);
        break;

    // Jumps.
    case 0x4C: {
        uint8_t lo = R((uint16_t)(pc + 1));
        uint8_t hi = R5((uint16_t)(pc + 2));
        cpu.pc = (uint16_t)(hi << 8 | lo);
        break;
    }
    case 0x6C: {
        uint16_t ptr = operand16(pc);
        uint8_t lo = R(ptr);
        // The pointer increment does not carry into its high byte: a pointer of $10FF takes the
        // target's high byte from $1000, not $1100.
        uint8_t hi = R5((uint16_t)((ptr & 0xFF00) | ((ptr + 1) & 0xFF)));
        cpu.pc = (uint16_t)(hi << 8 | lo);
        break;
    }

    // Branches.
    case 0x10:
        branch(pc, !cpu.flag_n);
        break;
    case 0x30:
        branch(pc, cpu.flag_n);
        break;
    case 0x50:
        branch(pc, !cpu.flag_v);
        break;
    case 0x70:
        branch(pc, cpu.flag_v);
        break;
    case 0x90:
        branch(pc, !cpu.flag_c);
        break;
    case 0xB0:
        branch(pc, cpu.flag_c);
        break;
    case 0xD0:
        branch(pc, !cpu.flag_z);
        break;
    case 0xF0:
        branch(pc, cpu.flag_z);
        break;

        // Combined read-modify-write operations.
        CPU_COMBO(0x00, v = asl(v); cpu.a |= v; nz(cpu.a); return v); // SLO
        CPU_COMBO(0x20, v = rol(v); cpu.a &= v; nz(cpu.a); return v); // RLA
        CPU_COMBO(0x40, v = lsr(v); cpu.a ^= v; nz(cpu.a); return v); // SRE
        // The bit rotated out becomes the carry into the addition. With v = $03, C = 0 and A =
        // $10, v becomes $01 with C = 1, and A becomes $12.
        CPU_COMBO(0x60, v = ror(v); adc(v); return v);                // RRA
        CPU_COMBO(0xC0, v--; cmp(cpu.a, v); return v);                // DCP
        // C is not changed by the increment, so the subtraction uses the carry from before this
        // instruction.
        CPU_COMBO(0xE0, v++; sbc(v); return v);                       // ISC

    // Combined loads.
    case 0xA7:
        CPU_RD(rd_zp(pc), 2, cpu.a = cpu.x = v; nz(v));
    case 0xB7:
        CPU_RD(rd_zpi(pc, cpu.y), 2, cpu.a = cpu.x = v; nz(v));
    case 0xAF:
        CPU_RD(rd_abs(pc), 3, cpu.a = cpu.x = v; nz(v));
    case 0xBF:
        CPU_RD(rd_absi(pc, cpu.y), 3, cpu.a = cpu.x = v; nz(v));
    case 0xA3:
        CPU_RD(rd_izx(pc), 2, cpu.a = cpu.x = v; nz(v));
    case 0xB3:
        CPU_RD(rd_izy(pc), 2, cpu.a = cpu.x = v; nz(v));
    case 0xBB:
        // A, X and S all receive the operand ANDed with the old S, so this load also moves the
        // stack pointer.
        CPU_RD(rd_absi(pc, cpu.y), 3, cpu.a = cpu.x = cpu.s = (uint8_t)(v & cpu.s); nz(cpu.a));

    // Immediate oddities.
    case 0x0B:
    case 0x2B:
        // C copies bit 7 of the result, as if it had been shifted left.
        CPU_RD(rd_imm(pc), 2, cpu.a &= v; nz(cpu.a); cpu.flag_c = cpu.flag_n);
    case 0x4B:
        // C takes bit 0 of the AND result before the shift drops it.
        CPU_RD(rd_imm(pc), 2, uint8_t t = cpu.a & v; cpu.flag_c = t & 1; cpu.a = (uint8_t)(t >> 1); nz(cpu.a));
    case 0x6B:
        // The old carry enters bit 7 before C is replaced. C and V then come from the rotated
        // result: bit 6, and bit 6 XOR bit 5. With t = $80 and C = 0, A becomes $40, C = 1 and V =
        // 1.
        CPU_RD(rd_imm(pc), 2, uint8_t t = cpu.a & v; cpu.a = (uint8_t)(cpu.flag_c << 7 | t >> 1); nz(cpu.a);
               cpu.flag_c = (cpu.a >> 6) & 1; cpu.flag_v = ((cpu.a >> 6) ^ (cpu.a >> 5)) & 1);
    case 0x8B:
        CPU_RD(rd_imm(pc), 2, cpu.a = cpu.x & v; nz(cpu.a));
    case 0xAB:
        CPU_RD(rd_imm(pc), 2, cpu.a = cpu.x = v; nz(v));
    case 0xCB:
        // Subtracts without a borrow from C and sets flags like a compare. With A AND X = $0F and
        // v = $10, X becomes $FF, C = 0 and N = 1; A and V stay unchanged.
        CPU_RD(rd_imm(pc), 2, uint8_t t = cpu.a & cpu.x; cpu.x = (uint8_t)(t - v); cpu.flag_c = t >= v;
               cpu.flag_z = t == v; cpu.flag_n = cpu.x >> 7);

    // Unstable stores.
    case 0x93: {
        uint16_t base = ptr_izy_base(pc);
        uint16_t ea = (uint16_t)(base + cpu.y);
        R((uint16_t)((base & 0xFF00) | (ea & 0xFF)));
        // A bits inside $F5 always pass, and the others only where X has them: A = $0F with X =
        // $00 gives $05. unstable_store then applies its own mask.
        unstable_store(pc, base, ea, (uint8_t)(cpu.a & (cpu.x | 0xF5)), cpu.x);
        cpu.pc = (uint16_t)(pc + 2);
        break;
    }
    case 0x9F:
        unstable_absy(pc, (uint8_t)(cpu.a & (cpu.x | 0xF5)), cpu.x);
        cpu.pc = (uint16_t)(pc + 3);
        break;
    case 0x9E:
        unstable_absy(pc, cpu.x, cpu.x);
        cpu.pc = (uint16_t)(pc + 3);
        break;
    case 0x9B: {
        uint16_t base = operand16(pc);
        uint16_t ea = (uint16_t)(base + cpu.y);
        R((uint16_t)((base & 0xFF00) | (ea & 0xFF)));
        // S gets the plain A AND X; the page mask applies only to the stored byte.
        cpu.s = cpu.a & cpu.x;
        unstable_store(pc, base, ea, (uint8_t)(cpu.a & (cpu.x | 0xF5)), cpu.x);
        cpu.pc = (uint16_t)(pc + 3);
        break;
    }
    case 0x9C: {
        uint16_t base = operand16(pc);
        uint16_t ea = (uint16_t)(base + cpu.x);
        R((uint16_t)((base & 0xFF00) | (ea & 0xFF)));
        // X does the indexing, while Y is both the value and the register that may alter the
        // target page.
        unstable_store(pc, base, ea, cpu.y, cpu.y);
        cpu.pc = (uint16_t)(pc + 3);
        break;
    }

    // NOPs of every mode (the reads keep their pattern, read policy included).
    case 0x80:
    case 0x82:
    case 0x89:
    case 0xC2:
    case 0xE2:
        CPU_RD(rd_imm(pc), 2, (void)v);
    case 0x04:
    case 0x44:
    case 0x64:
        CPU_RD(rd_zp(pc), 2, (void)v);
    case 0x14:
    case 0x34:
    case 0x54:
    case 0x74:
    case 0xD4:
    case 0xF4:
        CPU_RD(rd_zpi(pc, cpu.x), 2, (void)v);
    case 0x0C:
        CPU_RD(rd_abs(pc), 3, (void)v);
    case 0x1C:
    case 0x3C:
    case 0x5C:
    case 0x7C:
    case 0xDC:
    case 0xFC:
        // The discarded operand still costs the extra cycle when X crosses a page.
        CPU_RD(rd_absi(pc, cpu.x), 3, (void)v);

    // JAM.
    case 0x02:
    case 0x12:
    case 0x22:
    case 0x32:
    case 0x42:
    case 0x52:
    case 0x62:
    case 0x72:
    case 0x92:
    case 0xB2:
    case 0xD2:
    case 0xF2:
        jam();
        break;
    }
}

#undef CPU_RD
#undef CPU_ST
#undef CPU_RMW
#undef CPU_IMPL
#undef CPU_G1
#undef CPU_SHIFT
#undef CPU_COMBO

} // namespace cpu6502_impl
