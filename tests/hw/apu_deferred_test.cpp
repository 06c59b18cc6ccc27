// Deferred sound-unit operation: eligibility and its decline reasons, and the record after a
// batch equals the record of per-cycle operation.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <string>
#include <vector>

#include "core/hw_profile.h"
#include "hw/apu/hw_apu.h"
#include "support/machine_support.h"
#include "support/native_dispatch.h"

namespace {

std::string report()
{
    static char buf[1 << 16];
    return std::string(buf, hr_report(buf, sizeof buf));
}

bool boot_fixture(const char *name, rez_test::BootOptions options = {})
{
    std::string error;
    bool ok = rez_test::boot_file(rez_test::fixture_path(name), options, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
}

TEST(ApuDeferred, EligibleOnNtscNrom)
{
    ASSERT_TRUE(boot_fixture("apu_tone"));
    EXPECT_TRUE(rez_apu_operation_available());
    EXPECT_EQ(apu_operation_active, 1);
    EXPECT_NE(report().find("HR_apu_operation built=1 eligible=1 active=1 decline=none board=0\n"), std::string::npos);
    ASSERT_TRUE(rez_apu_operation_select(false));
    EXPECT_NE(report().find("eligible=1 active=0 decline=session_policy"), std::string::npos);
    ASSERT_TRUE(rez_apu_operation_select(true));
}

TEST(ApuDeferred, RoundingModeAndRegionDecline)
{
    ASSERT_EQ(std::fesetround(FE_DOWNWARD), 0);
    bool ok = boot_fixture("apu_tone");
    std::fesetround(FE_TONEAREST);
    ASSERT_TRUE(ok);
    EXPECT_FALSE(rez_apu_operation_available());
    EXPECT_FALSE(rez_apu_operation_select(true));
    EXPECT_EQ(apu_operation_active, 0);
    EXPECT_NE(report().find("eligible=0 active=0 decline=rounding_mode"), std::string::npos);

    rez_test::BootOptions pal;
    pal.region = 1;
    ASSERT_TRUE(boot_fixture("apu_tone", pal));
    EXPECT_FALSE(rez_apu_operation_available());
    EXPECT_NE(report().find("decline=region"), std::string::npos);
    rez_set_region(0);
}

// Runs frames of a sound fixture in a mode, with output on or off, and returns the 132-byte
// record.
std::vector<uint8_t> record_after(rez_test::RunMode mode, unsigned frames, const char *fixture = "apu_tone",
                                  bool output = true)
{
    if (!boot_fixture(fixture))
        return {};
    if (output)
        rez_audio_enable(48000);
    rez_test::select_mode(mode);
    for (unsigned f = 0; f < frames; f++)
        rez_test::run_frame(mode);
    uint64_t size = 0;
    const apu_state *s = apu_state_ptr(&size);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(s);
    return std::vector<uint8_t>(p, p + size);
}

TEST(ApuDeferred, BatchedRecordEqualsPerCycleRecord)
{
    for (unsigned frames : {1u, 7u, 30u}) {
        std::vector<uint8_t> clocked = record_after(rez_test::RunMode::clocked, frames);
        uint64_t spans = apu_native_event_spans;
        std::vector<uint8_t> deferred = record_after(rez_test::RunMode::deferred, frames);
        ASSERT_EQ(clocked.size(), 132u);
        EXPECT_EQ(clocked, deferred) << frames << " frames";
        EXPECT_GT(apu_native_event_spans + spans, 0u);
        std::vector<uint8_t> native = record_after(rez_test::RunMode::native, frames);
        EXPECT_EQ(clocked, native) << frames << " frames";
    }
}

// With output off the channel timers stand still and a batch skips whole stretches between the
// sequencer's events and the DMC's output clocks; the record still equals per-cycle operation,
// on a program with frame and DMC interrupts, sample fetches and register traffic.
TEST(ApuDeferred, BatchedRecordEqualsPerCycleRecordWithOutputOff)
{
    for (unsigned frames : {1u, 9u, 70u, 140u}) {
        const std::vector<uint8_t> clocked = record_after(rez_test::RunMode::clocked, frames, "apu_busy", false);
        ASSERT_EQ(clocked.size(), 132u);
        EXPECT_EQ(clocked, record_after(rez_test::RunMode::deferred, frames, "apu_busy", false)) << frames;
        EXPECT_GT(apu_native_event_spans, 0u) << frames;
        EXPECT_EQ(clocked, record_after(rez_test::RunMode::native, frames, "apu_busy", false)) << frames;
        EXPECT_EQ(audio.enabled, 0);
    }
}

// What a run of the sprite-DMA fixture leaves: the sound unit's record, the cycle count, the
// sprite memory and the samples written.
struct OamRun {
    std::vector<uint8_t> record;
    uint64_t cycles = 0;
    std::vector<uint8_t> oam;
    std::vector<int16_t> samples;
};

OamRun oam_run(rez_test::RunMode mode, unsigned frames)
{
    OamRun r;
    if (!boot_fixture("apu_oam"))
        return r;
    rez_audio_enable(48000);
    rez_test::select_mode(mode);
    std::vector<int16_t> chunk(4096);
    for (unsigned f = 0; f < frames; f++) {
        rez_test::run_frame(mode);
        for (unsigned n; (n = rez_audio_read(chunk.data(), (unsigned)chunk.size())) > 0;)
            r.samples.insert(r.samples.end(), chunk.begin(), chunk.begin() + n);
    }
    uint64_t size = 0;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(apu_state_ptr(&size));
    r.record.assign(p, p + size);
    r.cycles = rez_cycle_count();
    const uint8_t *oam = rez_ppu_oam();
    r.oam.assign(oam, oam + 256);
    return r;
}

// A sprite DMA leaves the deferred sound unit's cycles counted and runs them in one batch
// after the transfer; the transfer's parity, the sample fetches that meet it, the record and
// the sound all come out as with a sound unit clocked cycle by cycle.
TEST(ApuDeferred, SpriteDmaChargedAtOnceEqualsPerCycle)
{
    for (unsigned frames : {2u, 9u, 40u}) {
        const OamRun clocked = oam_run(rez_test::RunMode::clocked, frames);
        ASSERT_EQ(clocked.record.size(), 132u);
        ASSERT_FALSE(clocked.samples.empty());
        if (frames > 2) {
            EXPECT_NE(clocked.oam, std::vector<uint8_t>(256, 0)) << "the page reaches the sprite memory";
        }
        for (rez_test::RunMode mode : {rez_test::RunMode::deferred, rez_test::RunMode::native}) {
            const OamRun other = oam_run(mode, frames);
            EXPECT_EQ(clocked.record, other.record) << frames;
            EXPECT_EQ(clocked.cycles, other.cycles) << frames;
            EXPECT_EQ(clocked.oam, other.oam) << frames;
            EXPECT_EQ(clocked.samples, other.samples) << frames;
        }
    }
}

// A controller strobe held high after its latch leaves the ports standing still: the batches
// still skip stretches by spans instead of running every cycle on its own.
TEST(ApuDeferred, HeldStrobeLeavesSpansToTheBatches)
{
    ASSERT_TRUE(boot_fixture("apu_oam"));
    rez_audio_enable(48000);
    rez_test::select_mode(rez_test::RunMode::deferred);
    const uint64_t skipped = apu_native_event_cycles;
    const uint64_t start = rez_cycle_count();
    for (unsigned f = 0; f < 20; f++)
        rez_test::run_frame(rez_test::RunMode::deferred);
    uint64_t size = 0;
    ASSERT_EQ(apu_state_ptr(&size)->strobe, 1);
    EXPECT_GT(apu_native_event_cycles - skipped, (rez_cycle_count() - start) / 2);
}

TEST(ApuDeferred, NativeIntervalEndsBeforeASampleFetch)
{
    ASSERT_TRUE(boot_fixture("apu_tone"));
    rez_audio_enable(48000);
    // A playing sample: rate 0, one byte left, 3 bits to go in the output unit.
    apu.dmc_bytes = 1;
    apu.dmc_bits = 3;
    apu.dmc_rate = 428;
    apu.dmc_timer = 10;
    uint32_t e = (3 - 1) * 428u + apu.put + 10 - 2;
    EXPECT_EQ(apu_native_interval_limit(60000), e);
    EXPECT_EQ(apu_native_interval_limit(5), 5u);
    apu.dmc_timer = 11; // odd timer: no limit
    EXPECT_EQ(apu_native_interval_limit(60000), 60000u);
    apu.dmc_timer = 10;
    apu.dmc_bits = 0;
    EXPECT_EQ(apu_native_interval_limit(60000), 0u);
    apu.dmc_bytes = 0;
    EXPECT_EQ(apu_native_interval_limit(1234), 1234u);
}

} // namespace
