// Shared set-up of the mod-interface tests: the mod_calls fixture cartridge (NROM with 8 KB of
// PRG RAM) booted and run for a few frames, and every process-wide mod setting put back after
// each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/cpu6502.h"
#include "core/hw_machine.h"
#include "runtime/mod_function_hooks.h"
#include "runtime/rez_hooks.h"
#include "runtime/rez_mod.h"
#include "runtime/rez_ramview.h"
#include "runtime/rez_run.h"
#include "support/machine_support.h"

// Routine addresses of tests/fixtures/mod_calls.s.
enum : uint16_t {
    MC_RET_OK = 0x8000,
    MC_FOREVER = 0x8003,
    MC_POP_MUCH = 0x8006,
    MC_JAM = 0x8009,
    MC_STORE_PPU = 0x800C,
    MC_ADD_THREE = 0x800F,
    MC_COUNT_UP = 0x8012,
    MC_RAM_ROUTINE = 0x0300,
    MC_STACK_ROUTINE = 0x0180,
};

class ModFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_mod_state();
        std::string error;
        rez_test::BootOptions options;
        options.prg_ram = true;
        options.ram_init = 1;
        ASSERT_TRUE(rez_test::boot_file(rez_test::fixture_path("mod_calls"), options, &error)) << error;
        ASSERT_EQ(rez_test::run_frames(3), 3u);
        ASSERT_GT(hw.ram[0x10] + hw.ram[0x22], 0) << "the fixture's main loop did not run";
    }
    void TearDown() override
    {
        rez_mod_isolate_end();
        reset_mod_state();
    }
    static void reset_mod_state()
    {
        rez_mod_clear_rom_read_overrides();
        rez_mod_set_ram_view(nullptr, nullptr);
        rez_mod_set_return_hook(nullptr);
        rez_mod_set_apu_write_hook(nullptr);
        rez_mod_set_call_budget(2000000);
        rez_ramview_set_table(nullptr, 0);
        nes_mod_function_hooks_reset_for_tests();
        rez_hooks_validate();
    }
    // Registers for a call: A, X, Y, S and P as given.
    static rez_mod_cpu_regs regs(uint8_t a = 0, uint8_t x = 0, uint8_t y = 0, uint8_t s = 0xF0, uint8_t p = 0x24)
    {
        rez_mod_cpu_regs r{};
        r.a = a;
        r.x = x;
        r.y = y;
        r.s = s;
        r.p = p;
        return r;
    }
};
