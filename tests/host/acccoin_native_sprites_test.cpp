// AccuracyCoin on the span renderer: the sprite-evaluation and OAM-port tests the reference
// picture unit passes must pass with the native renderer too (sprite 0 taken from the OAM
// address at dot 65, misaligned evaluation, $2004 reads and writes during rendering, the
// pre-render line's stale sprite fetch, overflow).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/hw_machine.h"
#include "host/rez_acccoin.h"
#include "hw/ppu/hw_ppu.h"
#include "runtime/game_rez.h"
#include "runtime/rez_run.h"
#include "support/machine_support.h"

namespace {

struct SpriteTest {
    const char *name; // as the cartridge's menu names it
    uint16_t result;  // its result byte: (code << 2) | 1 passed, | 2 failed
};

const SpriteTest k_tests[] = {
    {"Sprite overflow behavior", 0x459}, {"Sprite 0 Hit behavior", 0x457},  {"Arbitrary Sprite zero", 0x458},
    {"Misaligned OAM behavior", 0x45A},  {"Address $2004 behavior", 0x45B}, {"Sprites On Scanline 0", 0x484},
    {"$2004 Stress Test", 0x48C},
};

TEST(AccCoinNative, SpriteEvaluationAndOamPortTestsPass)
{
    const std::string rel = "AccuracyCoin/AccuracyCoin.nes";
    REZ_REQUIRE_TESTROM(rel);
    ASSERT_EQ(rez_native_program_name, nullptr) << "this program carries no translated image";
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(rez_test::read_file(rez_test::testrom_path(rel), image, &error)) << error;
    const uint8_t saved = ppu_native_enabled;
    ppu_native_enabled = 1;
    const bool booted = rez_test::boot_image(image, rez_test::BootOptions{}, &error);
    ppu_native_enabled = saved;
    ASSERT_TRUE(booted) << error;
    ASSERT_EQ(ppu_native_on, 1) << "the cartridge must run on the span renderer";
    acccoin_driver d;
    acccoin_driver_init(&d);
    const uint8_t *ram = rez_cpu_ram();
    unsigned frames = 0;
    while (!d.done && frames < 80000) {
        rez_set_controller(0, acccoin_driver_tick(&d, ram));
        rez_run_frame();
        frames++;
    }
    ASSERT_TRUE(d.done);
    ASSERT_FALSE(d.timed_out);
    for (const SpriteTest &t : k_tests) {
        const uint8_t r = ram[t.result];
        EXPECT_EQ(r & 3, 1) << t.name << ": result $" << std::hex << (unsigned)r << " (error " << (unsigned)(r >> 2)
                            << ")";
    }
}

} // namespace
