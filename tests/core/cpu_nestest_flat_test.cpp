// The nestest ROM in automation mode (PC = $C000) on the interpreter over a flat memory bus:
// every line of the golden log must match (PC, opcode bytes, A, X, Y, P, S, cycle count).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "flat_bus.h"
#include "support/machine_support.h"
#include "nestest_log.h"

namespace {

std::string testrom(const char *relative) { return std::string(REZ_TESTROMS_DIR) + "/" + relative; }

bool read_bytes(const std::string &path, std::vector<uint8_t> &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

TEST(CpuNestest, GoldenLogOnFlatBus)
{
    std::vector<uint8_t> rom;
    if (!read_bytes(testrom("nestest/nestest.nes"), rom))
        REZ_TESTROM_MISSING("nestest/nestest.nes not found");
    std::vector<NestestLine> log;
    std::string error;
    ASSERT_TRUE(nestest_read_log(testrom("nestest/nestest.log"), log, &error)) << error;
    ASSERT_EQ(log.size(), 8991u);
    ASSERT_GE(rom.size(), 16u + 0x4000u);

    FlatBus::reset();
    // NROM-128: the 16 KB PRG appears at $8000 and at $C000.
    for (unsigned i = 0; i < 0x4000; i++)
        FlatBus::mem[0x8000 + i] = FlatBus::mem[0xC000 + i] = rom[16 + i];
    // $4000-$401F read as $FF, as the log's own reads show.
    for (unsigned i = 0x4000; i < 0x4020; i++)
        FlatBus::mem[i] = 0xFF;
    flat_cpu_reset(0xC000);
    cpu.flag_i = 1; // P = $24
    FlatBus::cycle = 7;

    for (size_t i = 0; i < log.size(); i++) {
        const NestestLine &want = log[i];
        SCOPED_TRACE(testing::Message() << "log line " << i + 1);
        ASSERT_EQ(cpu.pc, want.pc);
        ASSERT_EQ(cpu6502_op_length[FlatBus::mem[cpu.pc]], want.nbytes);
        for (unsigned b = 0; b < want.nbytes; b++)
            ASSERT_EQ(FlatBus::mem[(uint16_t)(cpu.pc + b)], want.bytes[b]);
        ASSERT_EQ(cpu.a, want.a);
        ASSERT_EQ(cpu.x, want.x);
        ASSERT_EQ(cpu.y, want.y);
        ASSERT_EQ(cpu_status(0), want.p);
        ASSERT_EQ(cpu.s, want.s);
        ASSERT_EQ(FlatBus::cycle, want.cycles);
        FlatCpu::step();
    }
    // The ROM leaves its result codes at $02 and $03: 0 when every test passed.
    EXPECT_EQ(FlatBus::mem[2], 0);
    EXPECT_EQ(FlatBus::mem[3], 0);
}

} // namespace
