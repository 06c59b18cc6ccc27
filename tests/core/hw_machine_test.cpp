// The machine clock, CPU bus and power-on/control interface with a 32 KB NROM cartridge built in
// memory: tick accounting, NMI and IRQ sampling through the clock, JAM on the machine, bus
// decoding and open bus, controller ports, code watch, ROM-read overrides and the control calls.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/cpu6502.h"
#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "core/hw_prg_guard.h"
#include "hw/apu/hw_apu.h"
#include "hw/hw_palette.h"
#include "hw/ppu/hw_ppu.h"
#include "platform/pl_digest.h"
#include "support/machine_support.h"

namespace {

uint8_t g_prg[0x8000];

class Machine : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(g_prg, 0xEA, sizeof g_prg); // NOPs everywhere
        set_vector(0xFFFA, 0x9000);
        set_vector(0xFFFC, 0x8000);
        set_vector(0xFFFE, 0xA000);
        power_on(0);
    }
    void TearDown() override
    {
        set_rows(nullptr, 0);
        hw_code_write = no_code_write;
        std::memset(hw_code_watch, 0, sizeof hw_code_watch);
        hw_isolated = 0;
        rez_set_region(0);
        rez_ram_init = 0;
        std::memset(&hw_cart, 0, sizeof hw_cart);
    }
    static void set_vector(uint16_t addr, uint16_t target)
    {
        g_prg[addr - 0x8000] = (uint8_t)target;
        g_prg[addr - 0x8000 + 1] = (uint8_t)(target >> 8);
    }
    static void power_on(unsigned align)
    {
        std::memset(&hw_cart, 0, sizeof hw_cart);
        hw_cart.prg_rom = g_prg;
        hw_cart.prg_len = sizeof g_prg;
        hw_cart.prg_banks4 = 8;
        hw_cart.header.prg_size = sizeof g_prg;
        hw_cart.mapper = 0;
        rez_power_on(align);
        for (unsigned i = 0; i < 8; i++)
            hw_cart.prg_off[i] = i << 12;
        rez_test::runner.power_on();
    }
    // Installs override rows in the machine's slot, as their owner (the mod interface) does.
    static void set_rows(const rez_rom_read_override *rows, unsigned count)
    {
        rez_mod_rom_read_overrides = count ? rows : nullptr;
        hw_slots.rom_read_override_count = count;
        hw_rom_reads_refresh();
    }
    // One clocked CPU read cycle, as the CPU makes it.
    static uint8_t cycle_read(uint16_t addr)
    {
        hw_cycle_start(addr, addr < 0x2000 ? 5 : 25);
        uint8_t v = hw_read(addr);
        hw_cycle_finish(0);
        return v;
    }
    static void cycle_write(uint16_t addr, uint8_t v)
    {
        hw_cycle_start(addr, addr < 0x2000 ? 10 : 30);
        hw_write(addr, v);
        hw_cycle_finish(0);
    }
};

TEST_F(Machine, PowerOnRamPatterns)
{
    const uint8_t *ram = rez_cpu_ram();
    const uint8_t first[] = {0xF0, 0xF0, 0x0F, 0x0F};
    const uint8_t block1[] = {0x0F, 0x0F, 0xF0, 0xF0};
    EXPECT_EQ(std::memcmp(ram, first, 4), 0);
    EXPECT_EQ(std::memcmp(ram + 0x10, block1, 4), 0);
    EXPECT_EQ(std::memcmp(ram + 0x20, first, 4), 0);
    for (uint32_t mode : {1u, 2u}) {
        rez_ram_init = mode;
        power_on(0);
        for (unsigned i = 0; i < 2048; i++)
            ASSERT_EQ(rez_cpu_ram()[i], mode == 1 ? 0x00 : 0xFF) << i;
    }
    EXPECT_EQ(hw.tick, 1);
    EXPECT_EQ(hw.cycles, 0u);
}

TEST_F(Machine, PowerOnAlignAndPalPhase)
{
    ASSERT_TRUE(rez_set_region(1));
    power_on(7);
    EXPECT_EQ(rez_region(), 1);
    EXPECT_EQ(hw_region_timing.phase, 2);
    EXPECT_EQ(hw.align, 3);
    EXPECT_FALSE(rez_set_region(2));
    ASSERT_TRUE(rez_set_region(0));
    power_on(7);
    EXPECT_EQ(hw_region_timing.phase, 0);
    EXPECT_EQ(hw.align, 3);
    EXPECT_DOUBLE_EQ(rez_cpu_hz(), 1789772.6666666667);
}

TEST_F(Machine, PowerOnSequenceTakesSevenCycles)
{
    EXPECT_EQ(cpu.power_on_pending, 1);
    cpu_power_on_sequence();
    EXPECT_EQ(hw.cycles, 7u);
    EXPECT_EQ(cpu.pc, 0x8000);
    EXPECT_EQ(cpu.s, 0xFD);
    EXPECT_EQ(cpu.flag_i, 1);
}

TEST_F(Machine, EveryCycleEndsAtTickOne)
{
    for (int i = 0; i < 10; i++) {
        cycle_read(0x8000);
        EXPECT_EQ(hw.tick, 1);
    }
    EXPECT_EQ(hw.cycles, 10u);
    // A register access that advances the clock to tick 7 loses and repeats nothing.
    hw_cycle_start(0x0000, 5);
    hw_clock_run_ticks(7);
    EXPECT_EQ(hw.tick, 7);
    hw_cycle_finish(0);
    EXPECT_EQ(hw.tick, 8);
    cycle_read(0x0000);
    EXPECT_EQ(hw.tick, 1);
    EXPECT_EQ(hw.cycles, 12u);
}

TEST_F(Machine, PalPhaseReturnsAfterFiveCycles)
{
    ASSERT_TRUE(rez_set_region(1));
    power_on(3);
    uint8_t start = hw_region_timing.phase;
    for (int i = 0; i < 5; i++) {
        cycle_read(0x0000);
        if (i < 4) {
            EXPECT_NE(hw_region_timing.phase, start);
        }
    }
    EXPECT_EQ(hw_region_timing.phase, start);
    // PAL takes 7 ticks as 9.
    hw_cycle_start(0x0000, 5);
    hw_clock_run_ticks(7);
    EXPECT_EQ(hw.tick, 9);
    hw_cycle_finish(0);
}

TEST_F(Machine, ExtraLinesStopTheSoundUnitClock)
{
    // With deferred operation on, every sound-unit cycle of the clock is counted in
    // apu_operation_pending, which makes the cycles visible here.
    apu_operation_active = 1;
    apu_operation_deadline = INT32_MAX;
    apu_operation_pending = 0;
    for (int i = 0; i < 10; i++)
        cycle_read(0x0000);
    EXPECT_EQ(apu_operation_pending, 10u);
    hw_extra_timing.active = 1;
    for (int i = 0; i < 10; i++)
        cycle_read(0x0000);
    EXPECT_EQ(apu_operation_pending, 10u);
    hw_extra_timing.active = 0;
    apu_operation_active = 0;
    apu_operation_pending = 0;
}

TEST_F(Machine, SpriteDmaHaltsTheCpu)
{
    struct Case {
        unsigned region;
        bool stalls_on_data_read;
    };
    for (Case c : {Case{0, true}, Case{1, false}}) {
        SCOPED_TRACE(c.region ? "PAL" : "NTSC");
        ASSERT_TRUE(rez_set_region(c.region));
        power_on(0);
        cycle_write(0x4014, 0x02);
        hw_cycle_start(0x0000, 5);
        uint32_t on_read = hw_dma_stalls;
        hw_read(0x0000);
        hw_cycle_finish(0);
        EXPECT_EQ(on_read > 0, c.stalls_on_data_read);
        if (!c.stalls_on_data_read) {
            // PAL: the DMA waits for the next opcode fetch.
            hw_cycle_start(0x8000, 39);
            EXPECT_GT(hw_dma_stalls, 500u);
            hw_read(0x8000);
            hw_cycle_finish(0);
        } else {
            EXPECT_GT(on_read, 500u);
        }
    }
}

TEST_F(Machine, DmaHaltedOnAPictureRegisterRunsEveryTickOnce)
{
    // The stolen reads repeat the halted $2007 read, and each of them places its access on
    // the picture unit's dot by running the first ticks itself: the cycle must go on from
    // there, so the sound unit's parity keeps alternating and the transfer ends on time.
    for (unsigned parity : {1u, 0u}) {
        SCOPED_TRACE(parity);
        power_on(0);
        apu_operation_sync();
        if (apu.put != parity)
            cycle_read(0x0000);
        apu_operation_sync();
        ASSERT_EQ(apu.put, parity);
        cycle_write(0x4014, 0x02);
        apu_operation_sync();
        uint8_t put_before = apu.put;
        uint64_t cycles_before = hw.cycles;
        hw_cycle_start(0x2007, 25);
        EXPECT_EQ(hw_dma_stalls, put_before ? 513u : 514u);
        EXPECT_EQ(hw.cycles - cycles_before, hw_dma_stalls);
        EXPECT_EQ(hw.tick, 0);
        EXPECT_EQ(apu.oam_dma, 0);
        hw_read(0x2007);
        hw_cycle_finish(0);
        EXPECT_EQ(hw.tick, 8);
    }
}

TEST_F(Machine, NmiIsSampledByTheClock)
{
    cpu_power_on_sequence();
    ppu.nmi_enable = 1;
    ppu.vblank = 1;
    cycle_read(0x0000);
    EXPECT_EQ(cpu.nmi_level, 1);
    EXPECT_EQ(cpu.nmi_edge, 1);
    // The CPU enters the NMI after the instruction that samples the edge.
    cpu_interp_step();
    EXPECT_EQ(cpu.nmi_pending, 1);
    cpu_interp_step();
    EXPECT_EQ(cpu.pc, 0x9000);
    EXPECT_EQ(cpu.nmi_edge, 0);
}

TEST_F(Machine, BoardIrqIsSampledByTheClock)
{
    cpu_power_on_sequence();
    cpu.flag_i = 0;
    // A board raises its line inside a call the clock sees (its clock, a register access, a
    // picture-unit service), which marks the sampling inputs changed.
    hw_cart.irq_out = 1;
    hw_inputs_changed();
    cpu_interp_step(); // NOP: the clock samples the line, the NOP's last cycle polls it
    EXPECT_EQ(hw.irq_line, 1);
    EXPECT_EQ(cpu.irq_pending, 1);
    cpu_interp_step();
    EXPECT_EQ(cpu.pc, 0xA000);
    EXPECT_EQ(cpu.flag_i, 1);
    hw_cart.irq_out = 0;
}

// The CPU samples its IRQ input at the tick where it samples NMI (NTSC 4, PAL 6), not later in
// the cycle: a board interrupt raised by a picture-unit dot after that tick (an A12 counter) is
// seen one cycle later, as the MMC3 scanline-timing ROMs require.
TEST_F(Machine, IrqIsSampledAtTheNmiTick)
{
    struct Case {
        unsigned region;
        int tick;      // the sampling tick
        int per_cycle; // ticks per CPU cycle
    } cases[] = {{0, 4, 12}, {1, 6, 16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.region ? "PAL" : "NTSC");
        rez_set_region(c.region);
        power_on(0);
        cpu_power_on_sequence();
        hw_cycle_start(0x0000, 5); // the clock now stands before tick 0 of the next cycle
        ASSERT_EQ(hw.tick, 0);
        ASSERT_EQ(hw.irq_line, 0);
        hw_cart.irq_out = 1;
        ppu.nmi_enable = 1;
        ppu.vblank = 1;
        hw_clock_run_ticks(c.tick); // ticks 0 .. tick - 1
        EXPECT_EQ(hw.irq_line, 0);
        EXPECT_EQ(cpu.nmi_level, 0);
        hw_clock_run_ticks(1); // the sampling tick: both inputs at once
        EXPECT_EQ(hw.irq_line, 1);
        EXPECT_EQ(cpu.nmi_level, 1);
        hw_cart.irq_out = 0; // dropped after the sample: the rest of the cycle keeps the level
        hw_clock_run_ticks(c.per_cycle - c.tick - 1);
        EXPECT_EQ(hw.irq_line, 1);
        hw_read(0x0000);
        hw_cycle_finish(0);
        ppu.nmi_enable = 0;
        ppu.vblank = 0;
    }
}

TEST_F(Machine, JamOnTheMachineIgnoresInterrupts)
{
    g_prg[0] = 0x02;
    cpu_power_on_sequence();
    rez_test::runner.step();
    EXPECT_EQ(cpu.jammed, 1);
    EXPECT_EQ(hw.cycles, 12u);
    ppu.nmi_enable = 1;
    ppu.vblank = 1;
    hw_cart.irq_out = 1;
    cpu.flag_i = 0;
    for (int i = 0; i < 100; i++)
        rez_test::runner.step();
    EXPECT_EQ(hw.cycles, 112u);
    EXPECT_EQ(cpu.pc, 0x8000);
    EXPECT_EQ(cpu.nmi_pending | cpu.irq_pending, 0);
    EXPECT_EQ(hw.cpu_addr, 0xFFFF);
    EXPECT_EQ(rez_test::runner.frame() >= 0, true); // a frame over a jammed CPU ends without hanging
    EXPECT_EQ(cpu.jammed, 1);
    hw_cart.irq_out = 0;
}

TEST_F(Machine, RamMirrors)
{
    cycle_write(0x0801, 0x5A);
    EXPECT_EQ(cycle_read(0x0001), 0x5A);
    EXPECT_EQ(cycle_read(0x1801), 0x5A);
    EXPECT_EQ(hw.data_driven, 1);
}

TEST_F(Machine, OpenBusReads)
{
    struct Case {
        uint16_t addr;
        const char *what;
    };
    const Case cases[] = {{0x4018, "unused I/O"},
                          {0x401F, "unused I/O"},
                          {0x4000, "write-only register"},
                          {0x5000, "expansion area without a board"},
                          {0x6000, "no cartridge RAM"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cycle_write(0x0000, 0x3C); // leaves $3C on the bus
        EXPECT_EQ(cycle_read(c.addr), 0x3C);
        EXPECT_EQ(hw.data_driven, 0);
    }
    hw_cart.prg_off[1] = 0x40000000u; // $9000-$9FFF: nothing mapped
    cycle_write(0x0000, 0x77);
    EXPECT_EQ(cycle_read(0x9123), 0x77);
    EXPECT_EQ(hw.data_driven, 0);
    hw_cart.prg_off[1] = 0x80000000u | 0x1000; // cartridge RAM at offset $1000
    hw_cart.cart_ram[0x1123] = 0x42;
    EXPECT_EQ(cycle_read(0x9123), 0x42);
    EXPECT_EQ(hw.data_driven, 1);
}

TEST_F(Machine, StatusReadKeepsTheExternalBus)
{
    cycle_write(0x0000, 0x5D);
    cycle_read(0x4015);
    EXPECT_EQ(hw.data_bus, 0x5D);
    EXPECT_EQ(cycle_read(0x4018), 0x5D);
}

TEST_F(Machine, ControllerReadKeepsTopBitsOpen)
{
    for (uint8_t buttons : {0xFF, 0x00}) {
        SCOPED_TRACE(testing::Message() << "buttons " << (int)buttons);
        rez_set_controller(0, buttons);
        cycle_write(0x4016, 1);
        cycle_write(0x4016, 0);
        uint8_t bit = buttons ? 1 : 0;
        cycle_write(0x0000, 0xE0);
        EXPECT_EQ(cycle_read(0x4016), 0xE0 | bit);
        cycle_write(0x0000, 0x40);
        EXPECT_EQ(cycle_read(0x4016), 0x40 | bit);
        EXPECT_EQ(hw.data_bus, 0x40 | bit);
    }
}

TEST_F(Machine, DmaReadsWhileTheCpuIsHalted)
{
    rez_set_controller(0, 0xFF);
    cycle_write(0x4016, 1);
    cycle_write(0x4016, 0);
    // Halted on $4016: a DMA read of $C016 clocks port 0 under the ROM byte's top bits.
    g_prg[0x4016] = 0xA5;
    hw_cycle_start(0x4016, 25);
    uint8_t v = hw_bus_read(0xC016);
    EXPECT_EQ(v, (0xA5 & 0xE0) | 1);
    hw_cycle_finish(0);
    // Halted on RAM: a DMA read of $4016 is open bus and leaves the port alone.
    apu_state before = apu;
    hw_cycle_start(0x0123, 5);
    hw.data_bus = 0x66;
    EXPECT_EQ(hw_bus_read(0x4016), 0x66);
    EXPECT_EQ(std::memcmp(apu.shift, before.shift, sizeof apu.shift), 0);
    EXPECT_EQ(std::memcmp(apu.shift_delay, before.shift_delay, sizeof apu.shift_delay), 0);
    hw_cycle_finish(0);
}

struct WatchLog {
    static inline std::vector<std::pair<uint32_t, uint8_t>> calls;
    static inline uint8_t ram_at_call = 0;
};
void watch_cb(uint32_t index, uint8_t value, void *context)
{
    WatchLog::calls.push_back({index, value});
    WatchLog::ram_at_call = static_cast<hw_state *>(context)->ram[index];
}

TEST_F(Machine, CodeWatchCallsOnlyOnChange)
{
    WatchLog::calls.clear();
    hw_code_write = watch_cb;
    hw_code_watch[0x0123] = 1;
    cycle_write(0x0123, 0x10);
    cycle_write(0x0923, 0x10); // same value through a mirror: no call
    cycle_write(0x0124, 0x99); // unwatched
    ASSERT_EQ(WatchLog::calls.size(), 1u);
    EXPECT_EQ(WatchLog::calls[0].first, 0x123u);
    EXPECT_EQ(WatchLog::calls[0].second, 0x10);
    EXPECT_NE(WatchLog::ram_at_call, 0x10) << "the callback runs before the store";
}

TEST_F(Machine, WatchedStackByteIsWrittenWithWatchKind)
{
    cpu_power_on_sequence();
    hw_code_watch[0x1FD] = 1;
    g_prg[0] = 0x48; // PHA
    cpu.a = 0x31;
    cpu_interp_step();
    EXPECT_EQ(hw.ram[0x1FD], 0x31);
}

TEST_F(Machine, RomReadOverrides)
{
    // The table's rules (rows below $8000 and PRG rows whose byte differs are refused) belong to
    // its owner, the mod interface (tests/runtime/test_mod_memory.cpp); the machine applies rows.
    g_prg[0x0123] = 0x11;
    const rez_rom_read_override address_row = {
        .address = 0x8123, .value = 0x99, .expected = 0, .by_offset = 0, .prg_offset = 0};
    set_rows(&address_row, 1);
    EXPECT_EQ(cycle_read(0x8123), 0x99);
    EXPECT_EQ(cycle_read(0x8124), 0xEA) << "other addresses read the ROM";
    hw_cart.prg_off[0] = 0x1000; // another bank at $8000: address rows still apply
    EXPECT_EQ(cycle_read(0x8123), 0x99);
    set_rows(nullptr, 0);
    EXPECT_EQ(cycle_read(0x8123), 0xEA);

    g_prg[0x2040] = 0x55;
    const rez_rom_read_override prg_row = {
        .address = 0, .value = 0x66, .expected = 0x55, .by_offset = 1, .prg_offset = 0x2040};
    set_rows(&prg_row, 1);
    hw_cart.prg_off[0] = 0x2000;
    EXPECT_EQ(cycle_read(0x8040), 0x66);
    hw_cart.prg_off[0] = 0x0000;
    EXPECT_EQ(cycle_read(0x8040), 0xEA) << "only where that PRG offset is mapped";
    hw_cart.prg_off[0] = 0x2000;
    g_prg[0x2040] = 0x56;
    EXPECT_EQ(cycle_read(0x8040), 0x56) << "only while the expected byte is present";
}

TEST_F(Machine, IsolatedCallsCountDeviceWritesAndStopAtTheBudget)
{
    hw_isolated = 1;
    hw_isolated_cycles = 0;
    hw_isolated_budget = 3;
    hw_isolated_io_writes = 0;
    uint64_t cycles = hw.cycles;
    cycle_write(0x0000, 1);
    cycle_write(0x6000, 1);
    cycle_write(0x2000, 0);
    EXPECT_EQ(hw_frame_done, 0) << "the cycle that reaches the budget does not stop the call";
    cycle_write(0x4015, 0);
    EXPECT_EQ(hw_frame_done, 1);
    EXPECT_EQ(hw_isolated_io_writes, 2u);
    EXPECT_EQ(hw.cycles, cycles) << "no hardware is clocked";
    hw_isolated = 0;
    hw_frame_done = 0;
}

TEST_F(Machine, AnyBytesRunWithoutCrashing)
{
    std::mt19937 rng(12345);
    for (int round = 0; round < 20; round++) {
        for (auto &b : g_prg)
            b = (uint8_t)rng();
        power_on(round & 3);
        for (unsigned i = 0; i < 2048; i++)
            hw.ram[i] = (uint8_t)rng();
        cpu_power_on_sequence();
        for (int i = 0; i < 20000; i++)
            rez_test::runner.step();
        if (cpu.jammed) {
            uint64_t c = hw.cycles;
            rez_test::runner.step();
            EXPECT_EQ(hw.cycles, c + 1);
            EXPECT_EQ(cpu.jammed, 1);
        }
    }
}

TEST_F(Machine, DebugPeek)
{
    uint8_t v = 0;
    hw.ram[0x10] = 0x12;
    EXPECT_TRUE(rez_debug_peek(0x0810, &v));
    EXPECT_EQ(v, 0x12);
    EXPECT_FALSE(rez_debug_peek(0x2002, &v));
    EXPECT_FALSE(rez_debug_peek(0x4016, &v));
    EXPECT_FALSE(rez_debug_peek(0x6000, &v)) << "no cartridge RAM";
    g_prg[0x7FFC] = 0x00;
    EXPECT_TRUE(rez_debug_peek(0xFFFC, &v));
    EXPECT_EQ(v, 0x00);
    hw_cart.prg_off[2] = 0x40000000u;
    EXPECT_FALSE(rez_debug_peek(0xA000, &v));
}

TEST_F(Machine, ControlInterface)
{
    EXPECT_STREQ(rez_hw_name(), "pelnor");
    EXPECT_FALSE(rez_set_extra_scanlines(263));
    EXPECT_TRUE(rez_set_extra_scanlines(0));
    EXPECT_FALSE(rez_set_extra_scanlines(20)) << "NROM does not take extra lines";
    hw_cart.mapper = 4;
    EXPECT_TRUE(rez_set_extra_scanlines(20));
    EXPECT_EQ(rez_extra_scanlines(), 20);
    power_on(0);
    EXPECT_EQ(rez_extra_scanlines(), 0) << "cleared by power-on";
    EXPECT_STREQ(rez_console_name(1), "nes");
    EXPECT_STREQ(rez_console_name(2), "famicom");
    EXPECT_STREQ(rez_console_name(7), "default");

    EXPECT_EQ(rez_prg_hash(), pl_fnv1a32(g_prg, sizeof g_prg));
}

TEST_F(Machine, Zapper)
{
    EXPECT_FALSE(rez_zapper_attach(3));
    ASSERT_TRUE(rez_zapper_attach(1));
    rez_set_zapper(-1, 10, 1);
    zapper_status st{};
    rez_zapper_state(&st);
    EXPECT_EQ(st.x, -1);
    EXPECT_EQ(st.y, -1);
    EXPECT_EQ(st.trigger, 1);
    rez_set_zapper(100, 100, 0);
    hw_palette_init();
    hw_zapper_pixel(105, 100, 0x30); // white, out of reach
    EXPECT_EQ(rez_zapper_state(&st), 0u);
    hw_zapper_pixel(104, 96, 0x0F); // black, in reach
    EXPECT_EQ(rez_zapper_state(&st), 0u);
    hw_zapper_pixel(104, 96, 0x30);
    EXPECT_EQ(rez_zapper_state(&st), 6820u);
    EXPECT_EQ(st.light, 1);
    // The port reports light sensed (bit 3 clear) and the trigger in bit 4.
    rez_set_zapper(100, 100, 1);
    uint8_t v = cycle_read(0x4016);
    EXPECT_EQ(v & 0x18, 0x10);
}

} // namespace
