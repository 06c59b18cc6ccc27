// AccuracyCoin played to its end by the start-all driver, once fully interpreted and once with
// the translated image: the report of every test must be the same both ways.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/hw_machine.h"
#include "host/rez_acccoin.h"
#include "hw/ppu/hw_ppu.h"
#include "runtime/rez_run.h"
#include "support/machine_support.h"
#include "translator/translated_run.h"

namespace {

// A non-empty error means the machine did not boot, and the other members then keep their initial
// values.
struct CoinRun {
    acccoin_result result{};
    std::string lines; // the report's failed and not-run lines
    unsigned frames = 0;
    bool timed_out = false;
    rez_translated::Counters counters;
    std::string error;
};

// `span`: the picture unit power-on picks (1 the span renderer, 0 the reference unit).
CoinRun play(bool native, const std::vector<uint8_t> &image, uint8_t span)
{
    CoinRun run;
    // The choice must be made before boot, since power-on reads it. It is set back to 1 before the
    // result is examined, so a failed boot does not leave the setting changed for later runs.
    ppu_native_enabled = span;
    const bool booted = rez_translated::boot(image, &run.error);
    ppu_native_enabled = 1;
    if (!booted)
        return run;
    acccoin_driver driver;
    acccoin_driver_init(&driver);
    const uint8_t *ram = rez_cpu_ram();
    while (!driver.done && run.frames < 80000) {
        // The driver picks the buttons from RAM as the previous frame left it, and they are set
        // before the frame that reads them.
        rez_set_controller(0, acccoin_driver_tick(&driver, ram));
        rez_translated::run_frame(native, run.counters);
        run.frames++;
    }
    // Reaching the limit of 80000 frames counts as a timeout even when the driver did not report
    // one.
    run.timed_out = driver.timed_out || !driver.done;
    // Byte 4 of the header counts 16 KB PRG units; the copy skips the 16-byte header and leaves
    // out whatever follows the PRG ROM.
    std::vector<uint8_t> prg(image.begin() + 16, image.begin() + 16 + (size_t)image[4] * 16384);
    FILE *file = std::tmpfile();
    run.result = acccoin_report(nullptr, prg.data(), (uint32_t)prg.size(), ram, file, 0);
    if (file) {
        // The stream has just been written, so it must be repositioned before it can be read back.
        std::rewind(file);
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            run.lines.append(chunk, n);
        std::fclose(file);
    }
    return run;
}

// Both ways on each picture unit; both units pass every test.
class TranslatedAccuracyCoin : public ::testing::TestWithParam<uint8_t> {};

TEST_P(TranslatedAccuracyCoin, PassCountIsTheSameTranslatedAndInterpreted)
{
    REZ_REQUIRE_TESTROM("AccuracyCoin/AccuracyCoin.nes");
    const uint8_t span = GetParam();
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(rez_test::read_file(REZ_IMAGE_ROM, image, &error)) << error;
    // Ensures the file holds the header and all the PRG ROM it declares, which the copy in play
    // relies on.
    ASSERT_GT(image.size(), 16u + (size_t)image[4] * 16384 - 1);
    CoinRun interp = play(false, image, span);
    CoinRun native = play(true, image, span);
    ASSERT_TRUE(interp.error.empty()) << interp.error;
    ASSERT_TRUE(native.error.empty()) << native.error;
    const char *unit = span ? "span renderer" : "reference unit";
    std::printf("[ acccoin ] %s, interpreted:\n%s", unit, interp.lines.c_str());
    std::printf("[ acccoin ] %s, translated:\n%s", unit, native.lines.c_str());
    std::printf("[ acccoin ] %u frames interpreted, %u translated; %llu of %llu cycles translated\n", interp.frames,
                native.frames, (unsigned long long)native.counters.native_cycles,
                (unsigned long long)native.counters.native_cycles + native.counters.interp_cycles);
    EXPECT_FALSE(interp.timed_out);
    EXPECT_FALSE(native.timed_out);
    EXPECT_EQ(interp.result.tests, 141);
    EXPECT_EQ(interp.result.not_run, 0);
    EXPECT_EQ(interp.result.passed, 141) << interp.lines;
    // Equal results alone would also hold if both runs failed the same tests, so each run is held
    // to the full 141 as well.
    EXPECT_EQ(native.result.passed, 141) << native.lines;
    EXPECT_EQ(interp.result.passed, native.result.passed);
    EXPECT_EQ(interp.result.failed, native.result.failed);
    EXPECT_EQ(interp.result.skipped, native.result.skipped);
    EXPECT_EQ(interp.lines, native.lines);
    EXPECT_EQ(interp.frames, native.frames);
    // Without translated cycles the comparison would only set the interpreter against itself.
    EXPECT_GT(native.counters.native_cycles, 0u);
}

INSTANTIATE_TEST_SUITE_P(Units, TranslatedAccuracyCoin, ::testing::Values<uint8_t>(0, 1),
                         [](const ::testing::TestParamInfo<uint8_t> &i) {
                             // Gives the two parameter values readable test names, 0 becoming
                             // Reference and 1 Span.
                             return std::string(i.param ? "Span" : "Reference");
                         });

} // namespace
