// Every one of the 256 opcodes against a flat memory bus: the number of cycles, the address,
// direction and kind of every bus cycle, the next program counter and the opcode length, in a
// plain run and in a run where every indexed mode crosses a page.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "flat_bus.h"

namespace {

// Addressing mode and access class of every opcode, row by row (high nibble), written from the
// 6502 opcode matrix: mode/class, class R read, W store, M read-modify-write.
const char *const k_matrix[16] = {
    "brk izx/R jam izx/M zp/R zp/R zp/M zp/M php imm/R acc imm/R abs/R abs/R abs/M abs/M",
    "rel izy/R jam izy/M zpx/R zpx/R zpx/M zpx/M imp aby/R imp aby/M abx/R abx/R abx/M abx/M",
    "jsr izx/R jam izx/M zp/R zp/R zp/M zp/M plp imm/R acc imm/R abs/R abs/R abs/M abs/M",
    "rel izy/R jam izy/M zpx/R zpx/R zpx/M zpx/M imp aby/R imp aby/M abx/R abx/R abx/M abx/M",
    "rti izx/R jam izx/M zp/R zp/R zp/M zp/M pha imm/R acc imm/R jmp abs/R abs/M abs/M",
    "rel izy/R jam izy/M zpx/R zpx/R zpx/M zpx/M imp aby/R imp aby/M abx/R abx/R abx/M abx/M",
    "rts izx/R jam izx/M zp/R zp/R zp/M zp/M pla imm/R acc imm/R jmpi abs/R abs/M abs/M",
    "rel izy/R jam izy/M zpx/R zpx/R zpx/M zpx/M imp aby/R imp aby/M abx/R abx/R abx/M abx/M",
    "imm/R izx/W imm/R izx/W zp/W zp/W zp/W zp/W imp imm/R imp imm/R abs/W abs/W abs/W abs/W",
    "rel izy/W jam izy/U zpx/W zpx/W zpy/W zpy/W imp aby/W imp aby/U abx/U abx/W aby/U aby/U",
    "imm/R izx/R imm/R izx/R zp/R zp/R zp/R zp/R imp imm/R imp imm/R abs/R abs/R abs/R abs/R",
    "rel izy/R jam izy/R zpx/R zpx/R zpy/R zpy/R imp aby/R imp aby/R abx/R abx/R aby/R aby/R",
    "imm/R izx/R imm/R izx/M zp/R zp/R zp/M zp/M imp imm/R imp imm/R abs/R abs/R abs/M abs/M",
    "rel izy/R jam izy/M zpx/R zpx/R zpx/M zpx/M imp aby/R imp aby/M abx/R abx/R abx/M abx/M",
    "imm/R izx/R imm/R izx/M zp/R zp/R zp/M zp/M imp imm/R imp imm/R abs/R abs/R abs/M abs/M",
    "rel izy/R jam izy/M zpx/R zpx/R zpx/M zpx/M imp aby/R imp aby/M abx/R abx/R abx/M abx/M",
};

// The high nibble picks the row and the low nibble plus one is the number of tokens read, each
// overwriting the last. For $B5 that is row $B and six tokens, giving "zpx/R". A token missing
// from a row would shift every opcode after it.
std::string mode_of(unsigned op)
{
    std::istringstream in(k_matrix[op >> 4]);
    std::string tok;
    for (unsigned i = 0; i <= (op & 15); i++)
        in >> tok;
    return tok;
}

// One bus cycle after the opcode fetch. The cycle kind is not kept here because expected_kind
// derives it from these two fields.
struct Expect {
    uint16_t addr;
    char dir;
};

constexpr uint16_t PC = 0x0300;
// This byte is at once the zero-page address, the immediate value, the branch offset and the low
// byte of ABS. Changing it moves all those targets and the pointer bytes that setup_memory places.
constexpr uint8_t ZP = 0x40;
constexpr uint16_t ABS = 0x0540;

// Memory every case starts from: operand bytes, zero-page pointers, a return address on the stack.
void setup_memory(uint8_t op)
{
    // Must come first: it zeroes the memory filled below and empties the log whose size is later
    // taken as the cycle count.
    FlatBus::reset();
    FlatBus::mem[PC] = op;
    FlatBus::mem[PC + 1] = ZP;
    FlatBus::mem[PC + 2] = ABS >> 8;
    FlatBus::mem[0x3F] = 0x80; // (zp,X) pointer when X = $FF: $3F/$40 -> $2080
    FlatBus::mem[0x40] = 0x20; // (zp),Y pointer: $40/$41 -> $0620
    FlatBus::mem[0x41] = 0x06;
    FlatBus::mem[0x44] = 0x80; // (zp,X) pointer when X = 4: $44/$45 -> $0680
    FlatBus::mem[0x45] = 0x06;
    // S starts at $FD, so pulls read $1FE, $1FF and then wrap to $100. RTS pulls $0705 and resumes
    // at $0706; RTI takes $05 as status and $0907 as the new pc.
    FlatBus::mem[0x1FE] = 0x05; // RTS/RTI stack bytes
    FlatBus::mem[0x1FF] = 0x07;
    FlatBus::mem[0x100] = 0x09;
    FlatBus::mem[0xFFFE] = 0x34;
    FlatBus::mem[0xFFFF] = 0x12;
}

// Reads the high byte back from memory instead of using ABS, so the expectation follows the
// abs_high that check_opcode pokes in.
uint16_t absolute_operand() { return (uint16_t)(FlatBus::mem[PC + 2] << 8 | ZP); }

// The expected cycles (after the fetch) and next pc of one opcode, from its mode and class.
std::vector<Expect> expected_cycles(unsigned op, uint8_t x, uint8_t y, uint16_t *next_pc)
{
    std::string tok = mode_of(op);
    std::string mode = tok.substr(0, tok.find('/'));
    char cls = tok.find('/') == std::string::npos ? 0 : tok.back();
    std::vector<Expect> e;
    uint16_t p1 = PC + 1, p2 = PC + 2;
    uint16_t abs = absolute_operand();
    *next_pc = (uint16_t)(PC + cpu6502_op_length[op]);
    // Appends the accesses at the effective address: one for a read or a store (U counts as a
    // store), three for a read-modify-write, which reads, writes the old byte back and then writes
    // the result.
    auto tail = [&](uint16_t ea) {
        if (cls == 'R') {
            e.push_back({ea, 'R'});
        } else if (cls == 'W' || cls == 'U') {
            e.push_back({ea, 'W'});
        } else {
            e.push_back({ea, 'R'});
            e.push_back({ea, 'W'});
            e.push_back({ea, 'W'});
        }
    };
    if (mode == "imp" || mode == "acc") {
        // A one-byte instruction still reads the byte after the opcode and drops it.
        e.push_back({p1, 'R'});
    } else if (mode == "imm") {
        e.push_back({p1, 'R'});
    } else if (mode == "zp") {
        e.push_back({p1, 'R'});
        tail(ZP);
    } else if (mode == "zpx" || mode == "zpy") {
        uint8_t i = mode == "zpx" ? x : y;
        e.push_back({p1, 'R'});
        // The unindexed address is read while the index is added. The sum then wraps within page
        // zero: $40 + $FF gives $3F, not $013F.
        e.push_back({ZP, 'R'});
        tail((uint8_t)(ZP + i));
    } else if (mode == "abs") {
        e.push_back({p1, 'R'});
        e.push_back({p2, 'R'});
        tail(abs);
    } else if (mode == "abx" || mode == "aby") {
        uint8_t i = mode == "abx" ? x : y;
        uint16_t ea = (uint16_t)(abs + i);
        // The address before the carry reaches the high byte: $0540 + $FF is $063F, but $053F is
        // accessed first.
        uint16_t unc = (uint16_t)((abs & 0xFF00) | (ea & 0xFF));
        e.push_back({p1, 'R'});
        e.push_back({p2, 'R'});
        // A plain read skips the extra cycle when there is no carry; stores and read-modify-writes
        // always spend it, since they cannot write before the address is final.
        if (cls != 'R' || unc != ea)
            e.push_back({unc, 'R'});
        tail(ea);
    } else if (mode == "izx") {
        // Both pointer bytes stay in page zero. X = $FF gives $3F and $40, hence target $2080; X =
        // 4 gives $44 and $45, hence $0680.
        uint8_t p = (uint8_t)(ZP + x);
        uint16_t ea = (uint16_t)(FlatBus::mem[(uint8_t)(p + 1)] << 8 | FlatBus::mem[p]);
        e.push_back({p1, 'R'});
        e.push_back({ZP, 'R'});
        e.push_back({p, 'R'});
        e.push_back({(uint8_t)(p + 1), 'R'});
        tail(ea);
    } else if (mode == "izy") {
        uint16_t base = (uint16_t)(FlatBus::mem[ZP + 1] << 8 | FlatBus::mem[ZP]);
        uint16_t ea = (uint16_t)(base + y);
        // Same carry rule as the absolute indexed modes: $0620 + $FF is $071F, with the early read
        // at $061F.
        uint16_t unc = (uint16_t)((base & 0xFF00) | (ea & 0xFF));
        e.push_back({p1, 'R'});
        e.push_back({ZP, 'R'});
        e.push_back({ZP + 1, 'R'});
        if (cls != 'R' || unc != ea)
            e.push_back({unc, 'R'});
        tail(ea);
    } else if (mode == "rel") {
        // Flags are all clear: BPL, BVC, BCC and BNE are taken, the others are not.
        bool taken = op == 0x10 || op == 0x50 || op == 0x90 || op == 0xD0;
        e.push_back({p1, 'R'});
        if (taken) {
            // The target $0302 + $40 = $0342 is on the same page, so a taken branch costs just
            // this one extra read.
            e.push_back({p2, 'R'});
            *next_pc = (uint16_t)(p2 + ZP);
        } else {
            *next_pc = p2;
        }
    } else if (mode == "brk") {
        // Three pushes go down from $1FD (pc high, pc low, status), then the vector is read, which
        // setup_memory points at $1234.
        e = {{p1, 'R'}, {0x1FD, 'W'}, {0x1FC, 'W'}, {0x1FB, 'W'}, {0xFFFE, 'R'}, {0xFFFF, 'R'}};
        *next_pc = 0x1234;
    } else if (mode == "jsr") {
        // JSR fetches the high operand byte last, after both pushes, so p2 comes at the end and
        // not beside p1.
        e = {{p1, 'R'}, {0x1FD, 'R'}, {0x1FD, 'W'}, {0x1FC, 'W'}, {p2, 'R'}};
        *next_pc = abs;
    } else if (mode == "rts") {
        e = {{p1, 'R'}, {0x1FD, 'R'}, {0x1FE, 'R'}, {0x1FF, 'R'}, {0x0705, 'R'}};
        *next_pc = 0x0706;
    } else if (mode == "rti") {
        e = {{p1, 'R'}, {0x1FD, 'R'}, {0x1FE, 'R'}, {0x1FF, 'R'}, {0x100, 'R'}};
        *next_pc = 0x0907;
    } else if (mode == "pha" || mode == "php") {
        e = {{p1, 'R'}, {0x1FD, 'W'}};
    } else if (mode == "pla" || mode == "plp") {
        e = {{p1, 'R'}, {0x1FD, 'R'}, {0x1FE, 'R'}};
    } else if (mode == "jmp") {
        e = {{p1, 'R'}, {p2, 'R'}};
        *next_pc = abs;
    } else if (mode == "jmpi") {
        // The pointer's high byte is read without a carry into the next page, so $05FF would pair
        // with $0500. Here the pair is $0540 and $0541, both zero, so the expected pc is 0.
        uint16_t hi_addr = (uint16_t)((abs & 0xFF00) | ((abs + 1) & 0xFF));
        e = {{p1, 'R'}, {p2, 'R'}, {abs, 'R'}, {hi_addr, 'R'}};
        *next_pc = (uint16_t)(FlatBus::mem[hi_addr] << 8 | FlatBus::mem[abs]);
    } else if (mode == "jam") {
        // Covers just the first step of a JAM: with the fetch it makes five cycles, and pc stays
        // on the opcode.
        e = {{p1, 'R'}, {0xFFFF, 'R'}, {0xFFFE, 'R'}, {0xFFFE, 'R'}};
        *next_pc = PC;
    }
    return e;
}

// Kinds depend on direction and on whether the address lies below $2000, so the vector reads at
// $FFFE and $FFFF expect 25 while zero-page and stack reads expect 5.
unsigned expected_kind(const Expect &e)
{
    if (e.dir == 'W')
        return e.addr < 0x2000 ? 10u : 30u;
    return e.addr < 0x2000 ? 5u : 25u;
}

void check_opcode(unsigned op, uint8_t x, uint8_t y, uint8_t abs_high)
{
    SCOPED_TRACE(testing::Message() << "opcode $" << std::hex << op << " X=$" << (int)x << " Y=$" << (int)y << " mode "
                                    << mode_of(op));
    setup_memory((uint8_t)op);
    FlatBus::mem[PC + 2] = abs_high;
    flat_cpu_reset(PC);
    cpu.x = x;
    cpu.y = y;
    uint16_t next_pc = 0;
    // Has to run after the memory is set up, because it follows the pointers stored there, and
    // before the step, because the instruction may overwrite memory.
    std::vector<Expect> want = expected_cycles(op, x, y, &next_pc);

    FlatCpu::step();

    const auto &log = FlatBus::log;
    // Guards the indexing below. A failure returns from this function only, so the caller's loop
    // still goes on to the next opcode.
    ASSERT_EQ(log.size(), want.size() + 1) << "cycle count";
    EXPECT_EQ(log[0].dir, 'F');
    EXPECT_EQ(log[0].addr, PC);
    // FlatBus::read logs 'F' when the low two bits of the kind are both set, as in 39; the data
    // kinds 5 and 25 log 'R'.
    EXPECT_EQ(log[0].kind, 39u);
    std::string tok = mode_of(op);
    bool unstable = tok.size() > 1 && tok.back() == 'U';
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(testing::Message() << "cycle " << i + 2);
        EXPECT_EQ(log[i + 1].dir, want[i].dir);
        // An unstable store may write to a corrupted address; its own cases check the target.
        if (!(unstable && want[i].dir == 'W')) {
            EXPECT_EQ(log[i + 1].addr, want[i].addr);
        }
        EXPECT_EQ(log[i + 1].kind, expected_kind(want[i]));
    }
    // Read-modify-write: the first write stores the byte as read.
    if (tok.size() > 1 && tok.back() == 'M') {
        // The last three cycles are read, write back, write result, so n - 3 is the read and n - 2
        // the first write.
        size_t n = log.size();
        EXPECT_EQ(log[n - 2].value, log[n - 3].value);
    }
    // The last cycle carries the done mark (except the start of a JAM, which never ends).
    if (tok != "jam") {
        EXPECT_EQ(log.back().done, 1);
    }
    EXPECT_EQ(cpu.pc, next_pc);
    EXPECT_EQ(cpu.jammed, tok == "jam" ? 1 : 0);
}

// With these indexes $0540 + 4 and $0620 + 8 stay on their pages, so indexed reads must not show
// the extra cycle.
TEST(CpuOpcodeTable, EveryOpcodeWithoutPageCrossing)
{
    for (unsigned op = 0; op < 256; op++)
        check_opcode(op, 0x04, 0x08, 0x05);
}

// An index of $FF carries out of $0540 and $0620, and also wraps the zero-page modes. The (zp,X)
// target becomes $2080, which exercises the kinds used from $2000 up.
TEST(CpuOpcodeTable, EveryOpcodeWithPageCrossing)
{
    for (unsigned op = 0; op < 256; op++)
        check_opcode(op, 0xFF, 0xFF, 0x05);
}

TEST(CpuOpcodeTable, CycleCountsOfTheDocumentedSet)
{
    // Base cycle counts of the documented opcodes (taken branches and page crossings excluded),
    // an independent check of the mode matrix above.
    struct Row {
        uint8_t op;
        unsigned cycles;
    };
    const Row rows[] = {
        {0x69, 2}, {0x65, 3}, {0x75, 4}, {0x6D, 4}, {0x7D, 4}, {0x79, 4}, {0x61, 6}, {0x71, 5}, {0x85, 3}, {0x95, 4},
        {0x8D, 4}, {0x9D, 5}, {0x99, 5}, {0x81, 6}, {0x91, 6}, {0x06, 5}, {0x16, 6}, {0x0E, 6}, {0x1E, 7}, {0x0A, 2},
        {0x48, 3}, {0x08, 3}, {0x68, 4}, {0x28, 4}, {0x20, 6}, {0x60, 6}, {0x40, 6}, {0x00, 7}, {0x4C, 3}, {0x6C, 5},
        {0xEA, 2}, {0x24, 3}, {0x2C, 4}, {0x03, 8}, {0x13, 8}, {0x1B, 7}, {0x1F, 7}, {0x07, 5}, {0xB3, 5}, {0xBB, 4},
        {0x93, 6}, {0x9F, 5}, {0x9E, 5}, {0x9C, 5}, {0x9B, 5}, {0x1C, 4}, {0x14, 4}, {0x04, 3}, {0x02, 5},
    };
    // The log holds the fetch too, so its size is the full cycle count. Setting up again for each
    // row empties it.
    for (const Row &r : rows) {
        setup_memory(r.op);
        flat_cpu_reset(PC);
        cpu.x = 0x04;
        cpu.y = 0x08;
        cpu.flag_n = cpu.flag_v = cpu.flag_c = cpu.flag_z = 0;
        FlatCpu::step();
        EXPECT_EQ(FlatBus::log.size(), r.cycles) << "opcode $" << std::hex << (int)r.op;
    }
}

// expected_cycles takes its default next pc from cpu6502_op_length itself, so the entries are
// compared with literal lengths here. BRK ($00) counts as two bytes and the JAM opcodes as one.
TEST(CpuOpcodeTable, LengthTable)
{
    const uint8_t ones[] = {0x40, 0x60, 0x02, 0x12, 0x22, 0x32, 0x42, 0x52, 0x62, 0x72,
                            0x92, 0xB2, 0xD2, 0xF2, 0x08, 0x0A, 0x1A, 0xEA, 0xFA, 0x9A};
    for (uint8_t op : ones)
        EXPECT_EQ(cpu6502_op_length[op], 1) << std::hex << (int)op;
    const uint8_t twos[] = {0x00, 0x10, 0x01, 0x82, 0xA2, 0xC2, 0xE2, 0x03, 0x97, 0x09, 0x0B, 0x89, 0xEB, 0xF4};
    for (uint8_t op : twos)
        EXPECT_EQ(cpu6502_op_length[op], 2) << std::hex << (int)op;
    const uint8_t threes[] = {0x20, 0x19, 0x1B, 0x0C, 0x4C, 0x6C, 0xFF, 0xBB, 0x9C, 0x9E};
    for (uint8_t op : threes)
        EXPECT_EQ(cpu6502_op_length[op], 3) << std::hex << (int)op;
}

} // namespace
