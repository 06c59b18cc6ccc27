// The nestest ROM in automation mode on the whole machine (cartridge loader, clock and CPU bus):
// every line of the golden log must match, cycle counts included.
#include <gtest/gtest.h>

#include "core/cpu6502.h"
#include "core/hw_machine.h"
#include "nestest_log.h"
#include "support/machine_support.h"

namespace {

TEST(CpuNestest, GoldenLogOnTheMachine)
{
    REZ_REQUIRE_TESTROM("nestest/nestest.nes");
    std::vector<NestestLine> log;
    std::string error;
    ASSERT_TRUE(nestest_read_log(rez_test::testrom_path("nestest/nestest.log"), log, &error)) << error;
    ASSERT_EQ(log.size(), 8991u);
    rez_test::BootOptions options;
    options.ram_init = 1; // the ROM reports errors into $02/$03, which must start at 0
    ASSERT_TRUE(rez_test::boot_file(rez_test::testrom_path("nestest/nestest.nes"), options, &error)) << error;
    rez_ram_init = 0;

    // The power-on sequence leaves S = $FD, I = 1 after 7 cycles: the log's first line.
    cpu_power_on_sequence();
    ASSERT_EQ(rez_cycle_count(), 7u);
    cpu.pc = 0xC000;

    for (size_t i = 0; i < log.size(); i++) {
        const NestestLine &want = log[i];
        SCOPED_TRACE(testing::Message() << "log line " << i + 1);
        ASSERT_EQ(cpu.pc, want.pc);
        ASSERT_EQ(cpu6502_op_length[rez_test::peek(cpu.pc)], want.nbytes);
        for (unsigned b = 0; b < want.nbytes; b++)
            ASSERT_EQ(rez_test::peek((uint16_t)(cpu.pc + b)), want.bytes[b]);
        ASSERT_EQ(cpu.a, want.a);
        ASSERT_EQ(cpu.x, want.x);
        ASSERT_EQ(cpu.y, want.y);
        ASSERT_EQ(cpu_status(0), want.p);
        ASSERT_EQ(cpu.s, want.s);
        ASSERT_EQ(rez_cycle_count(), want.cycles);
        cpu_interp_step();
    }
    EXPECT_EQ(rez_test::peek(0x0002), 0);
    EXPECT_EQ(rez_test::peek(0x0003), 0);
}

} // namespace
