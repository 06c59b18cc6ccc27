// Shared set-up of the runtime tests: boot the test image's cartridge with the entry-plugin
// registry and hook sites reset.
#pragma once

#include <gtest/gtest.h>

#include "core/cpu6502.h"
#include "core/hw_cart.h"
#include "core/hw_machine.h"
#include "core/hw_prg_guard.h"
#include "core/hw_profile.h"
#include "rt_image.h"
#include "runtime/game_rez.h"
#include "runtime/mod_function_hooks.h"
#include "runtime/rez_hooks.h"
#include "runtime/rez_run.h"
#include "support/machine_support.h"

class RuntimeImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        nes_mod_function_hooks_reset_for_tests();
        ASSERT_TRUE(rez_hooks_validate()); // no registrations: passes, disarmed
        std::string error;
        ASSERT_TRUE(boot(&error)) << error;
        profile_available = hr_pc_active;
        hr_pc_active = 0;
        rez_run_native = 1;
        rez_native_guard_cache_clear();
    }
    void TearDown() override
    {
        hr_pc_active = 0;
        rez_run_native = 1;
        nes_mod_function_hooks_reset_for_tests();
        rez_hooks_validate();
    }

    // Boots the cartridge with CPU RAM cleared (the counters start at 0).
    static bool boot(std::string *error)
    {
        rez_test::BootOptions options;
        options.ram_init = 1;
        return rez_test::boot_image(rt_cartridge(), options, error);
    }

    // Patches a PRG byte as a mod would (the guard epoch advances).
    static void patch_prg(uint32_t offset, uint8_t value)
    {
        hw_cart.prg_rom[offset] = value;
        hw_prg_modified = 1;
        hw_prg_guard_write(0);
    }

    static uint64_t calls(int variant) { return rt_chunk_calls[variant]; }

    uint8_t profile_available = 0; // the PC histogram was allocated (HR_PCHIST set at start-up)
};
