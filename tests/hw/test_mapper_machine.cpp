// The boards on the machine: A12 reports through the machine clock's cycle counter, the state
// hash and text dump, the PRG guard and the ROM reads of translated code.
#include "platform/pl_os.h"
#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "core/hw_prg_guard.h"
#include "hw/boards/hw_mapper.h"

#include "support/cart_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t KB = 1024;

class BoardMachine : public ::testing::Test {
protected:
    void TearDown() override
    {
        rez_mod_rom_read_overrides = nullptr;
        hw_slots.rom_read_override_count = 0;
        hw_prg_data_modified = 0;
        hw_rom_reads_refresh();
        rez_cart_unload();
    }
    void load(unsigned mapper, uint32_t prg, uint32_t chr)
    {
        cart_image_spec s;
        s.mapper = mapper;
        s.prg = prg;
        s.chr = chr;
        std::vector<uint8_t> img = make_cart_image(s);
        char msg[200];
        ASSERT_EQ(rez_load_ines_msg(img.data(), img.size(), msg, sizeof(msg)), 1) << msg;
    }
};

TEST_F(BoardMachine, WatchedAddressesUseTheMachineCycle)
{
    load(4, 64 * KB, 8 * KB);
    hw_cart_cpu_write(0xC000, 1);
    hw_cart_cpu_write(0xC001, 0);
    hw.cycles = 10;
    hw_cart_ppu_addr_watched(0x1000); // counted: reload to 1
    EXPECT_EQ(hw_cart.irq_counter, 1);
    hw_cart_ppu_addr_watched(0x0000);
    EXPECT_EQ(hw_cart.a12_low_cycle, 10u);
    hw.cycles = 12;
    hw_cart_ppu_addr_watched(0x1000); // low for 2 cycles only
    EXPECT_EQ(hw_cart.irq_counter, 1);
    hw_cart_ppu_addr_watched(0x0000);
    hw.cycles = 15;
    hw_cart_ppu_addr_watched(0x1000);
    EXPECT_EQ(hw_cart.irq_counter, 0);

    // RAMBO-1 reports from the span renderer see their own cycle; the machine cycle is restored.
    load(64, 64 * KB, 64 * KB);
    hw.cycles = 1000;
    hw_cart_picture_addr(0x1000, 5);
    hw_cart_picture_addr(0x0000, 20);
    EXPECT_EQ(hw_cart.a12_low_cycle, 20u);
    EXPECT_EQ(hw.cycles, 1000u);
}

TEST_F(BoardMachine, DirectPrgPointersFollowTheSlotMap)
{
    load(4, 64 * KB, 8 * KB);
    hw_cart_cpu_write(0x8000, 6);
    hw_cart_cpu_write(0x8001, 3);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(hw_native_interval.rom_slot[i], hw_cart.prg_rom + hw_cart.prg_off[i]) << i;
}

TEST_F(BoardMachine, StateHashAndDump)
{
    load(4, 64 * KB, 8 * KB);
    const uint64_t h0 = hw_cart_state_hash(1);
    EXPECT_EQ(hw_cart_state_hash(1), h0);
    EXPECT_NE(hw_cart_state_hash(2), h0);
    hw_cart.rambo_reg[3] = 9; // board 4 hashes only the common part
    EXPECT_EQ(hw_cart_state_hash(1), h0);
    hw_cart.latch = 1;
    EXPECT_NE(hw_cart_state_hash(1), h0);
    hw_cart.latch = 0;

    char *text = nullptr;
    size_t len = 0;
    FILE *f = pl_os_memory_stream(&text, &len);
    ASSERT_NE(f, nullptr);
    hw_cart_state_dump(f);
    pl_os_memory_stream_close(f);
    std::string dump(text, len);
    free(text);
    size_t lines = 0;
    for (char ch : dump)
        lines += ch == '\n';
    EXPECT_EQ(lines, 16u + 27u);
    EXPECT_NE(dump.find("cart.prg_off[7] 00F000\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("cart.mirroring 01\n"), std::string::npos);

    load(64, 64 * KB, 64 * KB);
    const uint64_t r0 = hw_cart_state_hash(1);
    hw_cart.rambo_reg[3] = 9;
    EXPECT_NE(hw_cart_state_hash(1), r0);
}

TEST_F(BoardMachine, GuardImageAndEpoch)
{
    uint64_t len = 99;
    load(2, 64 * KB, 0 * KB + 8 * KB);
    EXPECT_EQ(hw_prg_guard_image(&len), nullptr); // UxROM never gets an image
    EXPECT_EQ(len, 64 * KB);
    load(4, 64 * KB, 8 * KB);
    const uint64_t epoch = hw_prg_guard_epoch;
    EXPECT_GT(epoch, 0u);
    EXPECT_EQ(hw_prg_guard_image(&len), hw_cart.prg_rom);
    uint64_t ref_len = 0;
    const uint8_t *ref = hw_prg_guard_reference(&ref_len);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref_len, 64 * KB);
    EXPECT_EQ(memcmp(ref, hw_cart.prg_rom, ref_len), 0);
    EXPECT_EQ(hw_prg_guard_write(0), epoch + 1); // a tracked write only advances the epoch
    EXPECT_NE(hw_prg_guard_image(&len), nullptr);
    EXPECT_EQ(hw_prg_guard_write(1), epoch + 2); // an untracked write disables the image
    EXPECT_EQ(hw_prg_guard_image(&len), nullptr);
    load(4, 64 * KB, 8 * KB); // until the next load
    EXPECT_EQ(hw_prg_guard_epoch, epoch + 3);
    EXPECT_NE(hw_prg_guard_image(&len), nullptr);
    EXPECT_EQ(hw_prg_bank4(0xE123), 14u);
    EXPECT_EQ(hw_prg_bank4(0xF123), 15u);
    EXPECT_EQ(hw_prg_bank(0xE123), 7u);
}

TEST_F(BoardMachine, RomReadsOfTranslatedCode)
{
    load(4, 64 * KB, 8 * KB);
    hw.data_driven = 0;
    // Compiled bytes stand while nothing changed.
    EXPECT_EQ(hw_read_rom(0x8000, 0x42), 0x42);
    EXPECT_EQ(hw.data_bus, 0x42);
    EXPECT_EQ(hw.data_driven, 1);
    // An override keyed by address replaces the byte; others keep the compiled byte.
    const rez_rom_read_override row = {
        .address = 0x8001, .value = 0x99, .expected = 0, .by_offset = 0, .prg_offset = 0};
    rez_mod_rom_read_overrides = &row; // as the mod interface installs its rows
    hw_slots.rom_read_override_count = 1;
    hw_rom_reads_refresh();
    EXPECT_EQ(hw_rom_reads_live, 1);
    EXPECT_EQ(hw_read_rom(0x8001, 0x11), 0x99);
    EXPECT_EQ(hw_read_rom(0x8002, 0x11), 0x11);
    EXPECT_EQ(hw_native_rom_value(0x8001, 0x11), 0x99);
    rez_mod_rom_read_overrides = nullptr;
    hw_slots.rom_read_override_count = 0;
    hw_rom_reads_refresh();
    EXPECT_EQ(hw_rom_reads_live, 0);
    // With PRG data modified the live byte is read through the slot map.
    hw_cart.prg_rom[0x10] = 0x5E;
    hw_prg_data_modified = 1;
    hw_rom_reads_refresh();
    EXPECT_EQ(hw_native_rom_value(0x8010, 0x00), 0x5E);
    // An open-bus slot gives the data bus, and still counts as driven.
    hw_cart.prg_off[0] = 0x40000000u;
    hw.data_bus = 0x3C;
    hw.data_driven = 0;
    EXPECT_EQ(hw_read_rom(0x8010, 0x00), 0x3C);
    EXPECT_EQ(hw.data_driven, 1);
}

} // namespace
