// Operations, bus patterns and RAM hooks of single instructions on a flat memory bus.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "flat_bus.h"

namespace {

// Expected flags are written as bare flag bits. Bits 4 and 5 are left out of the comparison, so a
// row never has to state them.
struct Regs {
    uint8_t a, x, y, p; // p: N V - - D I Z C as composed
};

// The CPU keeps its flags in separate fields such as cpu.flag_c, so a composed status byte has to
// go through cpu_set_status instead of being assigned.
void load_flags(uint8_t p) { cpu_set_status(p); }

struct OpCase {
    const char *name;
    std::vector<uint8_t> code; // at $0300
    Regs in;
    uint8_t mem_in; // byte at $0010 (and $0210)
    Regs out;
    // Wider than a byte so that -1 cannot collide with a real result: the DCP row expects $FF
    // here.
    int mem_out; // expected byte at $0010, -1 unchecked
};

// Resets the bus and CPU, places the code and operands, and then executes one step, so a row must
// hold exactly one instruction. Registers are set after the reset so that the row's values are the
// ones the instruction sees. The stack pointer is not compared.
void run_case(const OpCase &c)
{
    SCOPED_TRACE(c.name);
    FlatBus::reset();
    flat_cpu_reset(0x0300);
    for (size_t i = 0; i < c.code.size(); i++)
        FlatBus::mem[0x0300 + i] = c.code[i];
    FlatBus::mem[0x0010] = c.mem_in;
    cpu.a = c.in.a;
    cpu.x = c.in.x;
    cpu.y = c.in.y;
    load_flags(c.in.p);
    FlatCpu::step();
    EXPECT_EQ(cpu.a, c.out.a);
    EXPECT_EQ(cpu.x, c.out.x);
    EXPECT_EQ(cpu.y, c.out.y);
    // cpu_status(0) composes bit 5 as set even though no flag stands behind it, so both sides are
    // masked down to the six real flags.
    EXPECT_EQ(cpu_status(0) & 0xCF, c.out.p & 0xCF);
    if (c.mem_out >= 0) {
        EXPECT_EQ(FlatBus::mem[0x0010], c.mem_out);
    }
}

// Positions match the status byte, so flags can be ORed together in a row. The type alias V in
// IndexedDummyReads hides this V inside that test.
constexpr uint8_t N = 0x80, V = 0x40, D = 0x08, I = 0x04, Z = 0x02, C = 0x01;

TEST(CpuInstruction, Operations)
{
    // Carry means "no borrow" for the subtractions: $80 - $01 with C set gives $7F, keeps C and
    // sets V because -128 - 1 does not fit. Combined operations pass results along inside one
    // instruction. RRA rotates $03 to $01 with carry out 1, then adds $10 + $01 + 1 = $12. ARR
    // with A = $40 rotates to $20, takes C from bit 6 (0) and V from bit 6 XOR bit 5 (1). AXS
    // computes ($0F AND $F3) - $01 = $02 and ignores the incoming carry.
    const OpCase cases[] = {
        {"ADC signed overflow", {0x69, 0x50}, {0x50, 0, 0, 0}, 0, {0xA0, 0, 0, N | V}, -1},
        {"ADC carry out", {0x69, 0x01}, {0xFF, 0, 0, 0}, 0, {0x00, 0, 0, Z | C}, -1},
        {"ADC ignores decimal mode", {0x69, 0x19}, {0x19, 0, 0, D}, 0, {0x32, 0, 0, D}, -1},
        {"SBC borrow", {0xE9, 0x01}, {0x00, 0, 0, C}, 0, {0xFF, 0, 0, N}, -1},
        {"SBC overflow", {0xE9, 0x01}, {0x80, 0, 0, C}, 0, {0x7F, 0, 0, V | C}, -1},
        {"SBC $EB copy", {0xEB, 0x10}, {0x30, 0, 0, C}, 0, {0x20, 0, 0, C}, -1},
        {"CMP equal", {0xC9, 0x42}, {0x42, 0, 0, 0}, 0, {0x42, 0, 0, Z | C}, -1},
        {"CPX less", {0xE0, 0x43}, {0, 0x42, 0, 0}, 0, {0, 0x42, 0, N}, -1},
        {"BIT takes N and V from memory", {0x24, 0x10}, {0x01, 0, 0, 0}, 0xC0, {0x01, 0, 0, N | V | Z}, 0xC0},
        {"ROR memory through carry", {0x66, 0x10}, {0, 0, 0, C}, 0x01, {0, 0, 0, N | C}, 0x80},
        {"LSR A clears N", {0x4A}, {0x81, 0, 0, N}, 0, {0x40, 0, 0, C}, -1},
        {"TXS sets no flags", {0x9A}, {0, 0x00, 0, 0}, 0, {0, 0, 0, 0}, -1},
        {"PLP via flags: CLV", {0xB8}, {0, 0, 0, V | C}, 0, {0, 0, 0, C}, -1},
        // Undocumented operations.
        {"LXA ignores A", {0xAB, 0x5A}, {0xFF, 0x00, 0, 0}, 0, {0x5A, 0x5A, 0, 0}, -1},
        {"ANE takes X AND operand", {0x8B, 0xFF}, {0x12, 0x3C, 0, 0}, 0, {0x3C, 0x3C, 0, 0}, -1},
        {"ARR all ones", {0x6B, 0xFF}, {0xFF, 0, 0, C}, 0, {0xFF, 0, 0, N | C}, -1},
        {"ARR V from bits 6 and 5", {0x6B, 0xFF}, {0x40, 0, 0, 0}, 0, {0x20, 0, 0, V}, -1},
        {"ANC carry from N", {0x0B, 0x80}, {0xFF, 0, 0, 0}, 0, {0x80, 0, 0, N | C}, -1},
        {"ALR", {0x4B, 0x03}, {0xFF, 0, 0, 0}, 0, {0x01, 0, 0, C}, -1},
        {"AXS", {0xCB, 0x01}, {0x0F, 0xF3, 0, 0}, 0, {0x0F, 0x02, 0, C}, -1},
        {"AXS borrow", {0xCB, 0x04}, {0x03, 0xFF, 0, 0}, 0, {0x03, 0xFF, 0, N}, -1},
        {"DCP on $00 with A = $FF", {0xC7, 0x10}, {0xFF, 0, 0, 0}, 0x00, {0xFF, 0, 0, Z | C}, 0xFF},
        {"ISC", {0xE7, 0x10}, {0x10, 0, 0, C}, 0x0F, {0x00, 0, 0, Z | C}, 0x10},
        {"SLO", {0x07, 0x10}, {0x01, 0, 0, 0}, 0x81, {0x03, 0, 0, C}, 0x02},
        {"RLA", {0x27, 0x10}, {0xFF, 0, 0, C}, 0x80, {0x01, 0, 0, C}, 0x01},
        {"SRE", {0x47, 0x10}, {0xFF, 0, 0, 0}, 0x03, {0xFE, 0, 0, N | C}, 0x01},
        {"RRA uses the rotation's carry", {0x67, 0x10}, {0x10, 0, 0, 0}, 0x03, {0x12, 0, 0, 0}, 0x01},
        {"LAX", {0xA7, 0x10}, {0, 0, 0, 0}, 0x80, {0x80, 0x80, 0, N}, 0x80},
        {"SAX stores A AND X", {0x87, 0x10}, {0xF0, 0x3C, 0, 0}, 0, {0xF0, 0x3C, 0, 0}, 0x30},
        {"NOP zp leaves everything", {0x04, 0x10}, {1, 2, 3, C}, 0x55, {1, 2, 3, C}, 0x55},
    };
    for (const OpCase &c : cases)
        run_case(c);
}

// LAS loads A, X and S with memory AND S, here $5F AND $F3 = $53. TAS first sets S to A AND X,
// here $FF AND $0F = $0F. Both parts rely on Y being 0 after flat_cpu_reset, since the access must
// land on $0400 itself.
TEST(CpuInstruction, LasAndTasUseTheStackPointer)
{
    FlatBus::reset();
    flat_cpu_reset(0x0300);
    FlatBus::mem[0x0300] = 0xBB; // LAS $0400,Y
    FlatBus::mem[0x0301] = 0x00;
    FlatBus::mem[0x0302] = 0x04;
    FlatBus::mem[0x0400] = 0x5F;
    cpu.s = 0xF3;
    FlatCpu::step();
    EXPECT_EQ(cpu.a, 0x53);
    EXPECT_EQ(cpu.x, 0x53);
    EXPECT_EQ(cpu.s, 0x53);

    FlatBus::reset();
    flat_cpu_reset(0x0300);
    FlatBus::mem[0x0300] = 0x9B; // TAS $0400,Y
    FlatBus::mem[0x0301] = 0x00;
    FlatBus::mem[0x0302] = 0x04;
    cpu.a = 0xFF;
    cpu.x = 0x0F;
    FlatCpu::step();
    EXPECT_EQ(cpu.s, 0x0F);
    EXPECT_EQ(FlatBus::mem[0x0400], 0x05); // A AND (X OR $F5) AND (H + 1) = $FF AND $05
}

// The unstable stores: value AND (H + 1), address high byte ANDed on a page crossing, and the
// plain value when a DMA halted the CPU just before the dummy read.
TEST(CpuInstruction, UnstableStores)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> code;
        uint8_t a, x, y;
        uint32_t stalls;
        uint16_t target;
        uint8_t value;
    };
    // H is the high byte of the base address before indexing. SHX $12F0,Y with Y = $20 crosses to
    // $1310, and H + 1 = $13. With X = $0F the value is $0F AND $13 = $03, and the target's high
    // byte becomes $03 too, hence $0310. The two SHY rows differ only in the stall: $EE is stored
    // whole with it, and $EE AND $13 = $02 without it.
    const Case cases[] = {
        {"SHX page crossed, X = $FF", {0x9E, 0xF0, 0x12}, 0, 0xFF, 0x20, 0, 0x1310, 0x13},
        {"SHX page crossed, X = $0F", {0x9E, 0xF0, 0x12}, 0, 0x0F, 0x20, 0, 0x0310, 0x03},
        {"SHX no crossing", {0x9E, 0x00, 0x12}, 0, 0xFF, 0x20, 0, 0x1220, 0x13},
        {"SHY after a DMA halt stores Y whole", {0x9C, 0x00, 0x12}, 0, 0x01, 0xEE, 1, 0x1201, 0xEE},
        {"SHY no DMA", {0x9C, 0x00, 0x12}, 0, 0x01, 0xEE, 0, 0x1201, 0x02},
        {"SHA A = $FF, X = 0 keeps $F5 bits", {0x9F, 0x00, 0x7F}, 0xFF, 0x00, 0x01, 0, 0x7F01, 0x80 & 0xF5},
        {"SHA (zp),Y", {0x93, 0x20}, 0xFF, 0xFF, 0x01, 0, 0x3401, 0x35},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FlatBus::reset();
        flat_cpu_reset(0x0300);
        for (size_t i = 0; i < c.code.size(); i++)
            FlatBus::mem[0x0300 + i] = c.code[i];
        // Written for each row but used only by the (zp),Y one, where Y = 1 gives $3401 and H + 1
        // = $35.
        FlatBus::mem[0x20] = 0x00; // pointer for (zp),Y: $3400
        FlatBus::mem[0x21] = 0x34;
        FlatBus::stalls = c.stalls;
        cpu.a = c.a;
        cpu.x = c.x;
        cpu.y = c.y;
        FlatCpu::step();
        // A store's write is its last cycle, so the newest log entry is the one to check. Taking
        // the address from the log also catches a write that went to the uncorrupted page.
        const FlatCycle &w = FlatBus::log.back();
        EXPECT_EQ(w.dir, 'W');
        EXPECT_EQ(w.addr, c.target);
        EXPECT_EQ(w.value, c.value);
    }
}

// Runs one instruction and reduces its log to address and direction in cycle order, with 'F' for
// the opcode fetch. Data values are dropped, so callers compare only the access pattern.
std::vector<std::pair<uint16_t, char>> bus_of(std::initializer_list<uint8_t> code, uint8_t x)
{
    FlatBus::reset();
    flat_cpu_reset(0x0300);
    uint16_t at = 0x0300;
    for (uint8_t b : code)
        FlatBus::mem[at++] = b;
    cpu.x = x;
    FlatCpu::step();
    std::vector<std::pair<uint16_t, char>> out;
    for (const FlatCycle &c : FlatBus::log)
        out.push_back({c.addr, c.dir});
    return out;
}

TEST(CpuInstruction, IndexedDummyReads)
{
    using V = std::vector<std::pair<uint16_t, char>>;
    // $12FF + 1 wraps in the low byte first, so the CPU reads $1200 before the carry reaches the
    // high byte and it reads $1300.
    EXPECT_EQ(bus_of({0xBD, 0xFF, 0x12}, 1),
              (V{{0x300, 'F'}, {0x301, 'R'}, {0x302, 'R'}, {0x1200, 'R'}, {0x1300, 'R'}}));
    // Without a crossing the first read is already right, and the load ends one cycle earlier.
    EXPECT_EQ(bus_of({0xBD, 0xFF, 0x12}, 0), (V{{0x300, 'F'}, {0x301, 'R'}, {0x302, 'R'}, {0x12FF, 'R'}}));
    // A store cannot write before its address is settled, so it makes the extra read even when no
    // page is crossed.
    EXPECT_EQ(bus_of({0x9D, 0xFF, 0x12}, 0),
              (V{{0x300, 'F'}, {0x301, 'R'}, {0x302, 'R'}, {0x12FF, 'R'}, {0x12FF, 'W'}}));
}

// The pointer's high byte comes from $1000, not $1100, because the carry out of $FF is lost. The
// $99 at $1100 would turn the target into $9934 if the carry were applied.
TEST(CpuInstruction, JmpIndirectWrapsInsideThePage)
{
    FlatBus::reset();
    flat_cpu_reset(0x0300);
    FlatBus::mem[0x0300] = 0x6C;
    FlatBus::mem[0x0301] = 0xFF;
    FlatBus::mem[0x0302] = 0x10;
    FlatBus::mem[0x10FF] = 0x34;
    FlatBus::mem[0x1000] = 0x12;
    FlatBus::mem[0x1100] = 0x99;
    FlatCpu::step();
    EXPECT_EQ(cpu.pc, 0x1234);
}

TEST(CpuInstruction, StackInstructions)
{
    FlatBus::reset();
    flat_cpu_reset(0x0300);
    FlatBus::mem[0x0300] = 0x08; // PHP
    FlatBus::mem[0x0301] = 0x28; // PLP
    cpu.flag_c = 1;
    FlatCpu::step();
    // $31 is carry plus bits 4 and 5, which PHP pushes as ones.
    EXPECT_EQ(FlatBus::mem[0x1FD], 0x31);
    EXPECT_EQ(cpu.s, 0xFC);
    FlatBus::mem[0x1FD] = 0xFF; // PLP drops bits 4 and 5
    FlatCpu::step();
    // All six flags were pulled as ones. Bit 5 is set by the composition and bit 4 follows the
    // argument 0, which gives $EF.
    EXPECT_EQ(cpu_status(0), 0xEF);
    EXPECT_EQ(cpu.s, 0xFD);
}

// --- RAM policies ----------------------------------------------------------------------------

struct PolicyLog {
    // The hooks are free functions without a context argument, so they record into statics, which
    // the fixture clears before each test.
    static inline std::vector<uint8_t> writes;
    static inline int reads = 0;
    static inline uint16_t last_instr = 0;
    static int rts_calls;
};
int PolicyLog::rts_calls = 0;

// The added $10 makes a filtered value recognisable: RAM holding $05 reads as $15.
uint8_t read_policy(uint16_t instr, uint16_t, uint8_t v)
{
    PolicyLog::reads++;
    PolicyLog::last_instr = instr;
    return (uint8_t)(v + 0x10);
}
// Returning 0 leaves the store to the CPU, so RAM still changes.
int write_policy(uint16_t, uint16_t, uint8_t v)
{
    PolicyLog::writes.push_back(v);
    return 0;
}
// Returning 1 claims the write, and the CPU then leaves RAM alone.
int claiming_write_policy(uint16_t, uint16_t, uint8_t v)
{
    PolicyLog::writes.push_back(v);
    return 1;
}
void rts_observer_fn() { PolicyLog::rts_calls++; }

class CpuPolicy : public ::testing::Test {
protected:
    void SetUp() override
    {
        FlatBus::reset();
        flat_cpu_reset(0x0300);
        PolicyLog::writes.clear();
        PolicyLog::reads = 0;
        PolicyLog::rts_calls = 0;
        FlatBus::mem[0x0010] = 0x05;
    }
    void TearDown() override
    {
        // The hooks are global, so one left installed would act on the RAM accesses of whichever
        // test runs next.
        rez_cpu_ram_read_policy = nullptr;
        rez_cpu_ram_write_policy = nullptr;
        rez_cpu_rts_observer = nullptr;
    }
    // Writes from $0300 without touching pc; a test that loads a second program must set pc back
    // itself.
    static void code(std::initializer_list<uint8_t> bytes)
    {
        uint16_t at = 0x0300;
        for (uint8_t b : bytes)
            FlatBus::mem[at++] = b;
    }
};

TEST_F(CpuPolicy, WritePolicySeesBothWritesOfIncrement)
{
    rez_cpu_ram_write_policy = write_policy;
    code({0xEE, 0x10, 0x00}); // INC $0010
    FlatCpu::step();
    EXPECT_EQ(FlatBus::log.size(), 6u);
    // A read-modify-write instruction writes the old value back before the new one, and the policy
    // is called for both.
    EXPECT_EQ(PolicyLog::writes, (std::vector<uint8_t>{0x05, 0x06}));
    EXPECT_EQ(FlatBus::mem[0x0010], 0x06);
}

// With no write policy installed, INC reads RAM directly and $05 becomes $06. The later LDA then
// sees $06 + $10 = $16.
TEST_F(CpuPolicy, ReadPolicyAloneAppliesToLoadsNotToModify)
{
    rez_cpu_ram_read_policy = read_policy;
    code({0xE6, 0x10}); // INC $10
    FlatCpu::step();
    EXPECT_EQ(PolicyLog::reads, 0);
    EXPECT_EQ(FlatBus::mem[0x0010], 0x06);
    code({0xA5, 0x10, 0xA9, 0x10, 0x04, 0x10}); // LDA $10; LDA #$10; NOP $10
    cpu.pc = 0x0300;
    FlatCpu::step();
    EXPECT_EQ(cpu.a, 0x16);
    EXPECT_EQ(PolicyLog::reads, 1);
    // The policy receives the address of the instruction's opcode, not of its operand.
    EXPECT_EQ(PolicyLog::last_instr, 0x0300);
    FlatCpu::step();
    EXPECT_EQ(cpu.a, 0x10) << "immediate operands never pass the policy";
    EXPECT_EQ(PolicyLog::reads, 1);
    FlatCpu::step();
    EXPECT_EQ(PolicyLog::reads, 2) << "a NOP's zero-page read passes the policy";
}

// Once a write policy is installed as well, the modify read does pass the read policy: $05 is seen
// as $15, and both $15 and $16 are offered for writing.
TEST_F(CpuPolicy, BothPoliciesModifyThePolicyByte)
{
    rez_cpu_ram_read_policy = read_policy;
    rez_cpu_ram_write_policy = write_policy;
    code({0xE6, 0x10}); // INC $10
    FlatCpu::step();
    EXPECT_EQ(PolicyLog::reads, 1);
    EXPECT_EQ(PolicyLog::writes, (std::vector<uint8_t>{0x15, 0x16}));
    EXPECT_EQ(FlatBus::mem[0x0010], 0x16);
}

TEST_F(CpuPolicy, ClaimingWritePolicyKeepsRamUnchanged)
{
    rez_cpu_ram_write_policy = claiming_write_policy;
    code({0x85, 0x10}); // STA $10
    cpu.a = 0x77;
    FlatCpu::step();
    EXPECT_EQ(FlatBus::mem[0x0010], 0x05);
    // The bus cycle still takes place with the value of A; claiming suppresses only the change to
    // RAM.
    EXPECT_EQ(FlatBus::log.back().dir, 'W');
    EXPECT_EQ(FlatBus::log.back().value, 0x77);
    EXPECT_EQ(FlatBus::log.back().kind, 10u);
}

// The push reaches $01FD even though a write policy is installed, and the policy is never called.
TEST_F(CpuPolicy, StackPushesBypassTheWritePolicy)
{
    rez_cpu_ram_write_policy = write_policy;
    code({0x48}); // PHA
    cpu.a = 0x42;
    FlatCpu::step();
    EXPECT_TRUE(PolicyLog::writes.empty());
    EXPECT_EQ(FlatBus::mem[0x1FD], 0x42);
}

TEST_F(CpuPolicy, RtsObserverRunsAfterPcAndS)
{
    rez_cpu_rts_observer = rts_observer_fn;
    code({0x60});
    cpu.s = 0xFB;
    FlatBus::mem[0x1FC] = 0x33;
    FlatBus::mem[0x1FD] = 0x12;
    FlatCpu::step();
    // RTS pulls $1233 and adds 1, while S moves up by two from $FB.
    EXPECT_EQ(cpu.pc, 0x1234);
    EXPECT_EQ(cpu.s, 0xFD);
    EXPECT_EQ(PolicyLog::rts_calls, 1);
}

} // namespace
