// Interrupt entry, NMI edges, IRQ polling points, power-on and JAM of the CPU, on a flat bus
// where the test drives the NMI input and the IRQ line cycle by cycle.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "flat_bus.h"

namespace {

class CpuInterrupt : public ::testing::Test {
protected:
    void SetUp() override
    {
        FlatBus::reset();
        flat_cpu_reset(0x0200);
        // Vectors: NMI $9000, reset $A000, IRQ/BRK $B000; each handler is a run of NOPs.
        set16(0xFFFA, 0x9000);
        set16(0xFFFC, 0xA000);
        set16(0xFFFE, 0xB000);
        for (uint16_t base : {0x9000, 0xA000, 0xB000})
            for (unsigned i = 0; i < 16; i++)
                FlatBus::mem[base + i] = 0xEA;
    }
    static void set16(uint16_t addr, uint16_t v)
    {
        FlatBus::mem[addr] = (uint8_t)v;
        FlatBus::mem[(uint16_t)(addr + 1)] = (uint8_t)(v >> 8);
    }
    static void program(uint16_t at, std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            FlatBus::mem[at++] = b;
    }
    // Raises the NMI input at the start of cycle n (0-based, counted from the test's start).
    static void nmi_at(uint64_t n)
    {
        FlatBus::on_cycle = [n](uint64_t c) {
            if (c == n)
                cpu_nmi_input(1);
        };
    }
    static void irq_from(uint64_t n)
    {
        FlatBus::on_cycle = [n](uint64_t c) {
            if (c == n)
                FlatBus::irq = true;
        };
    }
    // One dispatcher step: a jam cycle while jammed, else one instruction.
    static void step()
    {
        if (cpu.jammed)
            FlatCpu::jam_cycle();
        else
            FlatCpu::step();
    }
};

TEST_F(CpuInterrupt, BrkPushesReturnAddressAndBreakFlag)
{
    cpu.pc = 0xC123;
    FlatBus::mem[0xC123] = 0x00;
    cpu.flag_c = 1;
    step();
    const auto &log = FlatBus::log;
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[1].addr, 0xC124);
    EXPECT_EQ(log[1].dir, 'R');
    EXPECT_EQ(FlatBus::mem[0x1FD], 0xC1);
    EXPECT_EQ(FlatBus::mem[0x1FC], 0x25);
    EXPECT_EQ(FlatBus::mem[0x1FB], 0x31); // bits 4 and 5 set, carry
    EXPECT_EQ(cpu.pc, 0xB000);
    EXPECT_EQ(cpu.s, 0xFA);
    EXPECT_EQ(cpu.flag_i, 1);
}

// An NMI edge seen up to the third stack cycle takes over a BRK; later it waits.
TEST_F(CpuInterrupt, NmiHijacksBrkUntilTheThirdStackCycle)
{
    struct Case {
        uint64_t edge_cycle; // cycle of the entry (0 = the fetch) at whose start the edge rises
        uint16_t vector_target;
        uint8_t edge_after;
    };
    const Case cases[] = {
        {1, 0x9000, 0}, {3, 0x9000, 0}, {4, 0x9000, 0}, {5, 0xB000, 1}, {6, 0xB000, 1},
    };
    for (const Case &c : cases) {
        SetUp();
        SCOPED_TRACE(testing::Message() << "edge at cycle " << c.edge_cycle);
        FlatBus::mem[0x0200] = 0x00;
        nmi_at(c.edge_cycle);
        step();
        EXPECT_EQ(cpu.pc, c.vector_target);
        EXPECT_EQ(cpu.nmi_edge, c.edge_after);
        EXPECT_EQ(FlatBus::mem[0x1FB] & 0x30, 0x30) << "a hijacked BRK still pushes B = 1";
        EXPECT_EQ(FlatBus::mem[0x1FC], 0x02);
    }
}

TEST_F(CpuInterrupt, NmiHijacksIrqEntry)
{
    FlatBus::irq = true;
    program(0x0200, {0xEA, 0xEA});
    // The NOP's last cycle samples the IRQ; the entry begins with the next fetch (cycle 2).
    nmi_at(4);
    step();
    EXPECT_EQ(cpu.irq_pending, 1);
    step();
    EXPECT_EQ(cpu.pc, 0x9000);
    EXPECT_EQ(cpu.nmi_edge, 0);
    EXPECT_EQ(FlatBus::mem[0x1FB] & 0x10, 0) << "hardware entries push B = 0";
    EXPECT_EQ(FlatBus::mem[0x1FC], 0x01); // the discarded opcode's address
}

TEST_F(CpuInterrupt, LateNmiEdgeRunsOneHandlerInstructionFirst)
{
    FlatBus::irq = true;
    program(0x0200, {0xEA});
    nmi_at(7); // cycle 6 of the IRQ entry (2 NOP cycles + fetch, 3 stack cycles)
    step();    // NOP, IRQ sampled
    step();    // IRQ entry
    EXPECT_EQ(cpu.pc, 0xB000);
    EXPECT_EQ(cpu.nmi_edge, 1);
    EXPECT_EQ(cpu.nmi_pending, 0);
    step(); // the handler's first instruction samples the edge
    EXPECT_EQ(cpu.pc, 0xB001);
    EXPECT_EQ(cpu.nmi_pending, 1);
    step();
    EXPECT_EQ(cpu.pc, 0x9000);
}

TEST_F(CpuInterrupt, MaskedIrqIsNotPending)
{
    FlatBus::irq = true;
    cpu.flag_i = 1;
    program(0x0200, {0xEA, 0xEA});
    step();
    EXPECT_EQ(cpu.irq_pending, 0);
    step();
    EXPECT_EQ(cpu.pc, 0x0202);
}

TEST_F(CpuInterrupt, HeldNmiLevelGivesOneEdge)
{
    program(0x0200, {0xEA, 0xEA, 0xEA, 0xEA});
    FlatBus::on_cycle = [](uint64_t) { cpu_nmi_input(1); };
    step();
    step(); // NMI entry
    EXPECT_EQ(cpu.pc, 0x9000);
    for (int i = 0; i < 5; i++)
        step();
    EXPECT_EQ(cpu.pc, 0x9005) << "no second NMI while the level stays high";
    FlatBus::on_cycle = [](uint64_t) { cpu_nmi_input(0); };
    step();
    FlatBus::on_cycle = [](uint64_t) { cpu_nmi_input(1); };
    step();
    step();
    EXPECT_EQ(cpu.pc, 0x9000) << "a new edge after the level returned low";
}

TEST_F(CpuInterrupt, PowerOnSequence)
{
    std::memset(&cpu, 0, sizeof cpu);
    cpu.reset_entry = 1;
    cpu.power_on_pending = 1;
    FlatBus::mem[0x0000] = 0x55;
    FlatCpu::power_on_sequence();
    const auto &log = FlatBus::log;
    ASSERT_EQ(log.size(), 7u);
    const struct {
        uint16_t addr;
        char dir;
    } want[] = {{0, '-'}, {0, 'R'}, {0x100, 'R'}, {0x1FF, 'R'}, {0x1FE, 'R'}, {0xFFFC, 'R'}, {0xFFFD, 'R'}};
    for (size_t i = 0; i < 7; i++) {
        EXPECT_EQ(log[i].addr, want[i].addr) << i;
        EXPECT_EQ(log[i].dir, want[i].dir) << i;
    }
    EXPECT_EQ(cpu.s, 0xFD);
    EXPECT_EQ(cpu.flag_i, 1);
    EXPECT_EQ(cpu.pc, 0xA000);
    EXPECT_EQ(cpu.a | cpu.x | cpu.y | cpu.flag_c | cpu.flag_z | cpu.flag_d | cpu.flag_v | cpu.flag_n, 0);
    EXPECT_EQ(cpu.reset_entry | cpu.power_on_pending, 0);
}

TEST_F(CpuInterrupt, JamHaltsForGoodAndIgnoresInterrupts)
{
    for (uint8_t op : {0x02, 0x12, 0x22, 0x32, 0x42, 0x52, 0x62, 0x72, 0x92, 0xB2, 0xD2, 0xF2}) {
        SetUp();
        SCOPED_TRACE(testing::Message() << "opcode $" << std::hex << (int)op);
        FlatBus::mem[0x0200] = op;
        step();
        ASSERT_EQ(FlatBus::log.size(), 5u);
        EXPECT_EQ(FlatBus::log[1].addr, 0x0201);
        EXPECT_EQ(FlatBus::log[2].addr, 0xFFFF);
        EXPECT_EQ(FlatBus::log[3].addr, 0xFFFE);
        EXPECT_EQ(FlatBus::log[4].addr, 0xFFFE);
        EXPECT_EQ(cpu.jammed, 1);
        EXPECT_EQ(cpu.pc, 0x0200);
        FlatBus::irq = true;
        cpu_nmi_input(1);
        for (int i = 0; i < 50; i++)
            step();
        ASSERT_EQ(FlatBus::log.size(), 55u);
        for (size_t i = 5; i < FlatBus::log.size(); i++)
            EXPECT_EQ(FlatBus::log[i].addr, 0xFFFF);
        EXPECT_EQ(cpu.pc, 0x0200);
        EXPECT_EQ(cpu.nmi_pending | cpu.irq_pending, 0) << "a jammed CPU makes no sample";
        EXPECT_EQ(cpu.s, 0xFD) << "nothing was pushed";
        cpu_nmi_input(0);
    }
}

// Which instruction runs before an IRQ that is asserted while I is 1 and the instruction at
// $0200 changes the flag; flag changes by CLI, SEI and PLP take effect one instruction late.
TEST_F(CpuInterrupt, FlagChangeLatency)
{
    struct Case {
        const char *name;
        std::initializer_list<uint8_t> code;
        uint8_t i_before;
        uint16_t pc_when_taken; // pc pushed by the IRQ entry
        int steps_before_entry; // instructions that run before the entry
    };
    const Case cases[] = {
        {"CLI lets one more instruction run", {0x58, 0xEA, 0xEA}, 1, 0x0202, 2},
        {"SEI still takes the pending IRQ", {0x78, 0xEA}, 0, 0x0201, 1},
        {"PLP clearing I lets one more instruction run", {0x28, 0xEA, 0xEA}, 1, 0x0202, 2},
        {"RTI restoring I = 0 enters at once", {0x40}, 1, 0x0300, 1},
    };
    for (const Case &c : cases) {
        SetUp();
        SCOPED_TRACE(c.name);
        program(0x0200, c.code);
        cpu.flag_i = c.i_before;
        FlatBus::irq = true;
        // PLP pulls 0 (I clear); RTI pulls P = 0 and the address $0300.
        cpu.s = 0xFA;
        FlatBus::mem[0x1FB] = 0x00;
        set16(0x1FC, 0x0300);
        FlatBus::mem[0x0300] = 0xEA;
        for (int i = 0; i < c.steps_before_entry; i++) {
            EXPECT_NE(cpu.pc, 0xB000) << "entered too early, before instruction " << i + 1;
            step();
        }
        EXPECT_NE(cpu.pc, 0xB000);
        step();
        EXPECT_EQ(cpu.pc, 0xB000) << "the IRQ was not entered";
        uint16_t pushed =
            (uint16_t)(FlatBus::mem[0x100 + (uint8_t)(cpu.s + 3)] << 8 | FlatBus::mem[0x100 + (uint8_t)(cpu.s + 2)]);
        EXPECT_EQ(pushed, c.pc_when_taken);
    }
}

// A taken branch polls in its second cycle: an IRQ raised in the third cycle of a same-page
// branch waits one more instruction; on a page crossing the last cycle can still raise it.
TEST_F(CpuInterrupt, BranchPolling)
{
    struct Case {
        const char *name;
        uint16_t at;
        uint8_t offset;
        uint64_t irq_cycle; // cycle (0 = branch fetch) at whose start the line rises
        bool entered_after_branch;
    };
    const Case cases[] = {
        {"not-taken branch polls its last cycle", 0x0200, 0x10, 1, true},
        {"taken, IRQ before the second cycle", 0x0200, 0x10, 1, true},
        {"taken same page, IRQ in the third cycle waits", 0x0200, 0x10, 2, false},
        {"taken across a page, IRQ in the fourth cycle is seen", 0x02F0, 0x20, 3, true},
        {"taken across a page, IRQ in the third cycle is seen by the last", 0x02F0, 0x20, 2, true},
    };
    for (const Case &c : cases) {
        SetUp();
        SCOPED_TRACE(c.name);
        bool taken = std::string(c.name).find("not-taken") == std::string::npos;
        cpu.pc = c.at;
        cpu.flag_z = taken ? 0 : 1;
        program(c.at, {0xD0, c.offset}); // BNE
        uint16_t target = taken ? (uint16_t)(c.at + 2 + c.offset) : (uint16_t)(c.at + 2);
        FlatBus::mem[target] = 0xEA;
        irq_from(c.irq_cycle);
        step();
        EXPECT_EQ(cpu.pc, target);
        step();
        if (c.entered_after_branch) {
            EXPECT_EQ(cpu.pc, 0xB000);
        } else {
            EXPECT_EQ(cpu.pc, (uint16_t)(target + 1));
            step();
            EXPECT_EQ(cpu.pc, 0xB000);
        }
    }
}

TEST_F(CpuInterrupt, CrossPageBranchNeverClearsAPendingIrq)
{
    cpu.pc = 0x02F0;
    program(0x02F0, {0xD0, 0x20});
    FlatBus::mem[0x0312] = 0xEA;
    // Line high through the second cycle, low from the third on: the restricted sample of the
    // last cycle keeps the pending IRQ.
    FlatBus::on_cycle = [](uint64_t c) { FlatBus::irq = c < 2; };
    step();
    EXPECT_EQ(cpu.irq_pending, 1);
    step();
    EXPECT_EQ(cpu.pc, 0xB000);
}

TEST_F(CpuInterrupt, PendingNmiDiscardsTheFetchedInstruction)
{
    program(0x0200, {0xA9, 0x77}); // LDA #$77
    cpu.nmi_edge = 1;
    cpu.nmi_pending = 1;
    step();
    EXPECT_EQ(cpu.a, 0);
    EXPECT_EQ(cpu.pc, 0x9000);
    EXPECT_EQ(FlatBus::log.size(), 7u);
    EXPECT_EQ(FlatBus::log[1].addr, 0x0200) << "cycle 2 reads at pc for a hardware entry";
    EXPECT_EQ(FlatBus::mem[0x1FC], 0x00);
    EXPECT_EQ(FlatBus::mem[0x1FD], 0x02);
}

} // namespace
