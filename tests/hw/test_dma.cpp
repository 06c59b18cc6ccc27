// DMA arbitration: cycle counts of sprite DMA and sample fetches, and how they interleave.
// The loop below plays the clock's part: while the DMA unit wants the CPU's read cycle it
// runs one stolen cycle (the DMA step, then the sound unit's cycle of that CPU cycle).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/apu/hw_apu.h"
#include "core/hw_machine.h"

namespace {

struct DmaTest : ::testing::Test {
    void SetUp() override
    {
        apu_audio_enable(false, 0);
        apu_power_on();
        hw.cpu_reading = 1;
        hw.cpu_addr = 0x0000;
    }
    // Runs the stolen cycles ahead of one CPU read; returns how many there were.
    static int stolen(void)
    {
        int n = 0;
        while (dma_wants_cycle() && n < 2000) {
            dma_cycle();
            dma_end_of_cycle();
            apu_cycle();
            n++;
        }
        return n;
    }
    // One ordinary CPU cycle.
    static void cpu_cycle(void)
    {
        dma_end_of_cycle();
        apu_cycle();
    }
    // Sets up a one-byte DMC sample and waits until its first fetch is requested.
    static void request_sample(uint8_t rate)
    {
        apu_write(0x4010, rate);
        apu_write(0x4012, 0x00);
        apu_write(0x4013, 0x00);
        apu_write(0x4015, 0x10);
        for (int i = 0; i < 20 && !(apu.dmc_dma && apu.dmc_playing); i++)
            cpu_cycle();
        ASSERT_TRUE(apu.dmc_dma);
        ASSERT_TRUE(apu.dmc_playing);
    }
};

TEST_F(DmaTest, SpriteDmaTakes513Or514Cycles)
{
    for (int parity : {1, 0}) {
        apu_power_on();
        if (!parity)
            cpu_cycle();
        ASSERT_EQ(apu.put, parity);
        apu_write(0x4014, 0x02);
        EXPECT_EQ(stolen(), parity ? 513 : 514) << "first stolen cycle put=" << parity;
        EXPECT_EQ(apu.oam_dma, 0);
        EXPECT_FALSE(hw_oam_dma_active());
    }
}

TEST_F(DmaTest, WriteCyclesAreNeverStolen)
{
    apu_write(0x4014, 0x02);
    hw.cpu_reading = 0;
    EXPECT_FALSE(dma_wants_cycle());
    hw.cpu_reading = 1;
    EXPECT_TRUE(dma_wants_cycle());
}

TEST_F(DmaTest, SampleFetchTakesThreeOrFourCycles)
{
    request_sample(0x0F);
    if (!apu.put) {
        EXPECT_EQ(stolen(), 3);
    } else {
        EXPECT_EQ(stolen(), 4);
    }
    EXPECT_EQ(apu.dmc_have_buffer, 1);
    // The fetch lands on a get cycle whose own sound-unit cycle already spends the cooldown.
    EXPECT_EQ(apu.dmc_dma_cooldown, 0);
    EXPECT_EQ(apu.dmc_addr, 0xC001);
    for (int parity : {0, 1}) {
        apu_power_on();
        request_sample(0x0F);
        if (apu.put != parity)
            cpu_cycle();
        if (apu.put != parity)
            GTEST_SKIP() << "request cleared while aligning";
        ASSERT_TRUE(apu.dmc_dma);
        EXPECT_EQ(stolen(), parity ? 4 : 3) << "put=" << parity;
    }
}

TEST_F(DmaTest, OneShotSampleRaisesTheInterruptOnItsLastByte)
{
    apu_write(0x4010, 0x8F); // IRQ on, no loop
    request_sample(0x8F);
    stolen();
    EXPECT_EQ(apu.dmc_bytes, 0);
    EXPECT_EQ(apu.dmc_irq, 1);
    EXPECT_TRUE(apu_read_status() & 0x80);
    apu_power_on();
    request_sample(0xCF); // looping: never raises it
    stolen();
    EXPECT_EQ(apu.dmc_irq, 0);
    EXPECT_EQ(apu.dmc_bytes, 1);
    EXPECT_EQ(apu.dmc_addr, 0xC000);
}

TEST_F(DmaTest, SampleAddressWrapsToTheCartridgeStart)
{
    apu.dmc_addr = 0xFFFF;
    apu.dmc_bytes = 3;
    apu.dmc_playing = 1;
    apu.dmc_dma = 1;
    apu.dmc_dma_halt = 0;
    if (apu.put)
        cpu_cycle();
    stolen();
    EXPECT_EQ(apu.dmc_addr, 0x8000);
    EXPECT_EQ(apu.dmc_bytes, 2);
}

TEST_F(DmaTest, SampleFetchInsideSpriteDmaCostsTwoCycles)
{
    ASSERT_EQ(apu.put, 1);
    apu_write(0x4014, 0x02);
    // Let the sprite DMA start, then raise a fetch request part-way.
    int n = 0;
    while (n < 100) {
        dma_cycle();
        dma_end_of_cycle();
        apu_cycle();
        n++;
    }
    apu.dmc_dma = 1;
    apu.dmc_dma_halt = 1;
    apu.dmc_playing = 1;
    apu.dmc_bytes = 5;
    int rest = stolen();
    EXPECT_EQ(n + rest, 513 + 2); // alone it takes 513 from a put cycle
    EXPECT_EQ(apu.dmc_dma, 0);
    EXPECT_EQ(apu.dmc_bytes, 4);
}

TEST_F(DmaTest, ImplicitAbortHaltsForOneCycle)
{
    apu.dmc_dma = 1;
    apu.dmc_dma_halt = 1;
    apu.dmc_playing = 0;
    apu.implicit_abort = 1;
    EXPECT_EQ(stolen(), 1);
    EXPECT_EQ(apu.dmc_dma, 1) << "the request stays for a later fetch";
    EXPECT_EQ(apu.implicit_abort, 0);
}

TEST_F(DmaTest, TransferStatusAndBulkRun)
{
    uint8_t page = 0;
    EXPECT_EQ(apu_oam_transfer_status(&page), 0);
    apu_write(0x4014, 0x03);
    EXPECT_EQ(apu_oam_transfer_status(&page), 1);
    EXPECT_EQ(page, 3);
    std::vector<uint8_t> ram(2048);
    for (int i = 0; i < 256; i++)
        ram[0x300 + i] = (uint8_t)(i ^ 0x5A);
    apu.oam_dma_first = 0;
    apu.put = 0; // the transfer starts with its read
    std::vector<uint8_t> out(256);
    uint32_t count = 0, first = 0;
    uint8_t bus = 0, reading = 0;
    uint32_t used = apu_oam_transfer_run(1000, ram.data(), out.data(), &count, &first, &bus, &reading);
    EXPECT_EQ(count, 256u);
    EXPECT_EQ(used, 512u);
    EXPECT_EQ(first, 2u);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(out[i], (uint8_t)(i ^ 0x5A));
    EXPECT_EQ(apu.oam_dma, 0);
    EXPECT_EQ(reading, 0);
}

} // namespace
