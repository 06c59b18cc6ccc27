// Sound voices: creation and run refusals, write ordering, pitch, DMC fetches through the
// callback, state blobs, and the machine's sound unit left untouched by a voice.
#include <gtest/gtest.h>

#include "board_test.h"
#include "core/hw_machine.h"
#include "hw/apu/hw_apu.h"
#include "hw/apu/hw_voice.h"
#include "support/wav_writer.h"

#include <cstring>
#include <vector>

namespace {

// Frees a voice through the voice API when its VoicePtr goes out of scope, so a test that leaves
// early on a failed ASSERT still releases it.
struct VoiceDeleter {
    void operator()(apu_voice *v) const { rez_apu_voice_free(v); }
};
using VoicePtr = std::unique_ptr<apu_voice, VoiceDeleter>;

class Voice : public ::testing::Test {
protected:
    // Every test starts from NTSC timing, which the pitch test's CPU clock figure relies on, and
    // with hw_isolated clear, since creation and runs are refused while it is set.
    void SetUp() override
    {
        hw_region_timing.pal = 0;
        hw_isolated = 0;
        apu_power_on();
    }
    // Undoes what single tests change in shared state: the isolation flag, the machine's audio
    // output and the loaded board.
    void TearDown() override
    {
        hw_isolated = 0;
        apu_audio_enable(false, 0);
        rez_cart_unload();
    }
    // Reads blocks of up to 4096 samples until a read returns 0. The voice is then empty, so the
    // next drain returns just what later runs produce.
    static std::vector<int16_t> drain(apu_voice *v)
    {
        std::vector<int16_t> out;
        int16_t buf[4096];
        uint32_t n;
        while ((n = rez_apu_voice_read(v, buf, 4096)) > 0)
            out.insert(out.end(), buf, buf + n);
        return out;
    }
    // Looks inside a voice by way of its state blob. It uses EXPECT because a gtest ASSERT returns
    // void and cannot stand in a function that returns a value.
    static apu_state record(apu_voice *v)
    {
        std::vector<uint8_t> blob(rez_apu_voice_state_size());
        EXPECT_TRUE(rez_apu_voice_state_get(v, blob.data(), (uint32_t)blob.size()));
        apu_state s;
        // The apu_state record begins 12 bytes into the blob; the table of bad blobs below counts
        // its field offsets from the same place.
        std::memcpy(&s, blob.data() + 12, sizeof s);
        return s;
    }
    // A steady pulse-1 tone of period p (constant volume 15, duty 50%).
    static std::vector<rez_apu_voice_write> tone(uint16_t p)
    {
        // All five writes fall on cycle 0, so array order decides: $4015 must come first, because
        // the length counter loaded by $4003 stays at zero while the channel is disabled. $BF is
        // duty 2, length halt and constant volume 15; $08 leaves the sweep off with negate set, so
        // it cannot mute low notes. Period 253 gives $FD and $00.
        return {{0, 0x4015, 0x01},
                {0, 0x4000, 0xBF},
                {0, 0x4001, 0x08},
                {0, 0x4002, (uint8_t)p},
                {0, 0x4003, (uint8_t)(p >> 8)}};
    }
};

// Pins the accepted rates to 1 through 384000 by trying both ends and the values just outside.
TEST_F(Voice, CreationRefusesBadRatesAndIsolatedCalls)
{
    EXPECT_EQ(rez_apu_voice_new(0, nullptr, nullptr), nullptr);
    EXPECT_EQ(rez_apu_voice_new(-5, nullptr, nullptr), nullptr);
    EXPECT_EQ(rez_apu_voice_new(384001, nullptr, nullptr), nullptr);
    VoicePtr lo(rez_apu_voice_new(1, nullptr, nullptr));
    VoicePtr hi(rez_apu_voice_new(384000, nullptr, nullptr));
    EXPECT_NE(lo, nullptr);
    EXPECT_NE(hi, nullptr);
    hw_isolated = 1;
    EXPECT_EQ(rez_apu_voice_new(48000, nullptr, nullptr), nullptr);
    rez_apu_voice_write w{0, 0x4015, 1};
    // The same call succeeds two lines on, after the flag is cleared, so this refusal comes from
    // hw_isolated and not from the arguments.
    EXPECT_FALSE(rez_apu_voice_run(lo.get(), &w, 1, 10, 31));
    hw_isolated = 0;
    EXPECT_TRUE(rez_apu_voice_run(lo.get(), &w, 1, 10, 31));
}

// Each refused run must leave the state blob byte for byte as it was, so a list that turns bad at
// a later entry may not be applied in part.
TEST_F(Voice, RunRefusesBadArgumentsWithoutEffect)
{
    VoicePtr v(rez_apu_voice_new(48000, nullptr, nullptr));
    ASSERT_NE(v, nullptr);
    std::vector<uint8_t> before(rez_apu_voice_state_size()), after(before.size());
    ASSERT_TRUE(rez_apu_voice_state_get(v.get(), before.data(), (uint32_t)before.size()));
    // One write more than the limit of 512; the first case takes all but the last.
    std::vector<rez_apu_voice_write> many(513, rez_apu_voice_write{0, 0x4000, 0x30});
    struct Case {
        const char *name;
        std::vector<rez_apu_voice_write> writes;
        uint32_t cycles;
        bool ok;
    };
    // The cases sit on the edges of the rules. A write may fall on the cycle equal to the run
    // length (100 of 100) but not after it (101), and a run of 0 or 65537 cycles is refused, while
    // the pitch test runs 65536.
    const Case cases[] = {
        {"512 writes", std::vector<rez_apu_voice_write>(many.begin(), many.begin() + 512), 100, true},
        {"513 writes", many, 100, false},
        {"unsorted", {{5, 0x4000, 1}, {4, 0x4000, 2}}, 100, false},
        {"sprite DMA", {{0, 0x4014, 2}}, 100, false},
        {"controller", {{0, 0x4016, 1}}, 100, false},
        {"below range", {{0, 0x3FFF, 1}}, 100, false},
        {"beyond cycles", {{101, 0x4000, 1}}, 100, false},
        {"zero cycles", {}, 0, false},
        {"too many cycles", {}, 65537, false},
        {"at the last cycle", {{100, 0x4000, 1}}, 100, true},
    };
    for (const Case &c : cases) {
        // Accepted cases change the voice, so the starting state is put back before each case;
        // otherwise the comparison with it would fail for the next refused one.
        ASSERT_TRUE(rez_apu_voice_state_set(v.get(), before.data(), (uint32_t)before.size())) << c.name;
        const bool ok = rez_apu_voice_run(v.get(), c.writes.data(), (uint32_t)c.writes.size(), c.cycles, 31);
        EXPECT_EQ(ok, c.ok) << c.name;
        if (!ok) {
            ASSERT_TRUE(rez_apu_voice_state_get(v.get(), after.data(), (uint32_t)after.size()));
            EXPECT_EQ(before, after) << c.name;
        }
    }
    // A null list is refused here because the count is 1; with a count of 0 it is accepted, as the
    // pitch test shows.
    EXPECT_FALSE(rez_apu_voice_run(v.get(), nullptr, 1, 10, 31));
    EXPECT_FALSE(rez_apu_voice_run(nullptr, nullptr, 0, 10, 31));
    int16_t s[4];
    EXPECT_EQ(rez_apu_voice_read(v.get(), nullptr, 4), 0u);
    EXPECT_EQ(rez_apu_voice_read(nullptr, s, 4), 0u);
}

// Both writes to $4002 share cycle 3, so the later entry must win. The reg array is indexed by the
// address less $4000, which puts $4006 at index 6.
TEST_F(Voice, WritesAtOneCycleApplyInArrayOrder)
{
    VoicePtr v(rez_apu_voice_new(48000, nullptr, nullptr));
    const rez_apu_voice_write w[] = {{3, 0x4002, 0x11}, {3, 0x4002, 0x22}, {3, 0x4006, 0x33}};
    ASSERT_TRUE(rez_apu_voice_run(v.get(), w, 3, 10, 31));
    const apu_state s = record(v.get());
    EXPECT_EQ(s.reg[2], 0x22);
    EXPECT_EQ(s.reg[6], 0x33);
}

TEST_F(Voice, PlaysAPulseToneAtItsPitch)
{
    VoicePtr v(rez_apu_voice_new(48000, nullptr, nullptr));
    std::vector<rez_apu_voice_write> w = tone(253);
    std::vector<int16_t> out;
    for (int chunk = 0; chunk < 28; chunk++) { // 28 x 65536 cycles, about one second
        // The writes go in with the first chunk alone. Later chunks pass no writes, and the tone
        // must carry on from the state the previous run left.
        ASSERT_TRUE(rez_apu_voice_run(v.get(), chunk ? nullptr : w.data(), chunk ? 0 : (uint32_t)w.size(), 65536, 31));
        std::vector<int16_t> part = drain(v.get());
        out.insert(out.end(), part.begin(), part.end());
    }
    ASSERT_GT(out.size(), 45000u);
    // A pulse wave lasts 16 CPU cycles for each timer step, and the timer counts period + 1 steps:
    // 1789772.67 / (16 x 254) is about 440.4 Hz.
    const double hz = 1789772.6666666667 / (16.0 * 254.0);
    // Skips the first 4800 samples, a tenth of a second, to keep the start of the tone out of the
    // measurement.
    EXPECT_NEAR(wav_measure_frequency(out.data() + 4800, out.size() - 4800, 48000), hz, hz * 0.01);
    // With pulse 1 masked out the same run is silent after the filters settle.
    std::vector<int16_t> quiet;
    for (int chunk = 0; chunk < 8; chunk++) {
        // 31 enables all five channels; clearing bit 0 leaves 30, which drops pulse 1 while its
        // registers keep playing the tone.
        ASSERT_TRUE(rez_apu_voice_run(v.get(), nullptr, 0, 65536, 31 & ~1));
        std::vector<int16_t> part = drain(v.get());
        quiet.insert(quiet.end(), part.begin(), part.end());
    }
    int peak = 0;
    for (size_t i = quiet.size() / 2; i < quiet.size(); i++)
        peak = std::max(peak, std::abs((int)quiet[i]));
    EXPECT_LT(peak, 50);
}

// Shared between a test and its fetch callback: the addresses asked for, the byte to answer with,
// and a second voice for nested runs, which may be null. nested_refused starts true and turns
// false if a nested call gets through.
struct fetch_log {
    std::vector<uint16_t> addresses;
    uint8_t byte = 0;
    apu_voice *other = nullptr;
    bool nested_refused = true;
};

uint8_t logging_fetch(void *user, uint16_t address)
{
    fetch_log *log = static_cast<fetch_log *>(user);
    log->addresses.push_back(address);
    // Called while the voice is swapped in: every voice call is refused here.
    if (rez_apu_voice_new(48000, nullptr, nullptr) != nullptr)
        log->nested_refused = false;
    rez_apu_voice_write w{0, 0x4015, 1};
    if (log->other && rez_apu_voice_run(log->other, &w, 1, 4, 31))
        log->nested_refused = false;
    return log->byte;
}

TEST_F(Voice, DmcFetchesGoThroughTheCallbackOrPlayZeroBytes)
{
    // Rate 15 without loop, output level 64, start $C000 and length 1 x 16 + 1 = 17 bytes. The
    // $4015 write comes last because it starts the sample with the address and length already set.
    const rez_apu_voice_write dmc[] = {
        {0, 0x4010, 0x0F}, {0, 0x4011, 64}, {0, 0x4012, 0x00}, {0, 0x4013, 0x01}, {0, 0x4015, 0x10}};
    VoicePtr silent(rez_apu_voice_new(48000, nullptr, nullptr));
    ASSERT_TRUE(rez_apu_voice_run(silent.get(), dmc, 5, 20000, 31));
    EXPECT_LT(record(silent.get()).dmc_level, 64); // zero bytes step the level down

    fetch_log log;
    log.byte = 0xFF;
    VoicePtr v(rez_apu_voice_new(48000, logging_fetch, &log));
    log.other = silent.get();
    ASSERT_TRUE(rez_apu_voice_run(v.get(), dmc, 5, 20000, 31));
    // Bytes of $FF are all one bits, each of which steps the level up, the opposite of the voice
    // without a callback.
    EXPECT_GT(record(v.get()).dmc_level, 64);
    ASSERT_GE(log.addresses.size(), 2u);
    EXPECT_EQ(log.addresses[0], 0xC000);
    EXPECT_EQ(log.addresses[1], 0xC001);
    EXPECT_TRUE(log.nested_refused);
}

TEST_F(Voice, DmcSampleAddressWrapsToTheCartridgeStart)
{
    // A 81-byte sample from $FFC0: 64 bytes up to $FFFF, then on from $8000.
    const rez_apu_voice_write dmc[] = {
        {0, 0x4010, 0x0F}, {0, 0x4011, 64}, {0, 0x4012, 0xFF}, {0, 0x4013, 0x05}, {0, 0x4015, 0x10}};
    fetch_log log;
    VoicePtr v(rez_apu_voice_new(48000, logging_fetch, &log));
    ASSERT_TRUE(rez_apu_voice_run(v.get(), dmc, 5, 40000, 31));
    // $4012 = $FF gives $C000 + 255 x 64 = $FFC0, and $4013 = 5 gives 5 x 16 + 1 = 81 bytes. At 54
    // cycles a bit they take about 35000 cycles, within the 40000 run, and without loop no further
    // fetch follows.
    ASSERT_EQ(log.addresses.size(), 81u);
    EXPECT_EQ(log.addresses[0], 0xFFC0);
    EXPECT_EQ(log.addresses[63], 0xFFFF);
    EXPECT_EQ(log.addresses[64], 0x8000);
    EXPECT_EQ(log.addresses[80], 0x8010);
}

TEST_F(Voice, LeavesTheMachineSoundUnitUntouched)
{
    board_test::Cart c; // an MMC5 board: its expansion sound must not reach the voice
    c.mapper = 5;
    ASSERT_TRUE(board_test::load(c, nullptr));
    // The comparison at the end means something only if the board really adds a sound level here.
    ASSERT_NE(hw_cart_audio_level(), 0.0);
    apu_audio_enable(true, 48000);
    // Starts a triangle note and lets it run, so the snapshot below is of a unit in use and not
    // one fresh from power-on.
    apu_write(0x4015, 0x04);
    apu_write(0x4008, 0xFF);
    apu_write(0x400A, 100);
    apu_write(0x400B, 0xF8);
    for (int i = 0; i < 30000; i++)
        apu_cycle();
    uint64_t size = 0;
    apu_state machine;
    // apu_state_ptr points at the live record, so a copy is needed to compare with after the voice
    // has run.
    std::memcpy(&machine, apu_state_ptr(&size), sizeof machine);
    const uint32_t ring_write = audio.ring_write, ring_read = audio.ring_read;
    const uint32_t pending = apu_operation_pending;
    const uint8_t mute = audio_mute_mask;

    VoicePtr v(rez_apu_voice_new(44100, nullptr, nullptr));
    std::vector<rez_apu_voice_write> w = tone(300);
    ASSERT_TRUE(rez_apu_voice_run(v.get(), w.data(), (uint32_t)w.size(), 50000, 3));
    EXPECT_GT(drain(v.get()).size(), 1000u);

    EXPECT_EQ(std::memcmp(&machine, apu_state_ptr(&size), sizeof machine), 0);
    EXPECT_EQ(audio.ring_write, ring_write);
    EXPECT_EQ(audio.ring_read, ring_read);
    EXPECT_EQ(apu_operation_pending, pending);
    EXPECT_EQ(audio_mute_mask, mute);
    EXPECT_EQ(voice_busy, 0);

    // The voice hears none of the board's sound: its output equals that of a voice run without
    // a cartridge.
    VoicePtr a(rez_apu_voice_new(44100, nullptr, nullptr));
    ASSERT_TRUE(rez_apu_voice_run(a.get(), w.data(), (uint32_t)w.size(), 30000, 31));
    std::vector<int16_t> with_board = drain(a.get());
    rez_cart_unload();
    ASSERT_EQ(hw_cart_audio_level(), 0.0);
    VoicePtr b(rez_apu_voice_new(44100, nullptr, nullptr));
    ASSERT_TRUE(rez_apu_voice_run(b.get(), w.data(), (uint32_t)w.size(), 30000, 31));
    // Same writes, rate, length and mask, so the samples must match exactly; the board is the one
    // difference between the two runs.
    EXPECT_EQ(drain(b.get()), with_board);
}

TEST_F(Voice, StateBlobsRoundTripAndForeignOnesAreRefused)
{
    VoicePtr v(rez_apu_voice_new(48000, nullptr, nullptr));
    std::vector<rez_apu_voice_write> w = tone(200);
    ASSERT_TRUE(rez_apu_voice_run(v.get(), w.data(), (uint32_t)w.size(), 20000, 31));
    // A fixed size makes a change of the blob's layout show up here.
    EXPECT_EQ(rez_apu_voice_state_size(), 67872u);
    std::vector<uint8_t> blob(rez_apu_voice_state_size());
    EXPECT_FALSE(rez_apu_voice_state_get(v.get(), blob.data(), (uint32_t)blob.size() - 1));
    ASSERT_TRUE(rez_apu_voice_state_get(v.get(), blob.data(), (uint32_t)blob.size()));
    EXPECT_TRUE(rez_apu_voice_state_valid(v.get(), blob.data(), (uint32_t)blob.size()));

    // Running on and restoring brings back the same samples.
    ASSERT_TRUE(rez_apu_voice_run(v.get(), nullptr, 0, 20000, 31));
    // Nothing was drained before the blob was taken, so this holds the samples of both runs. The
    // restored voice can match it only if the blob carries unread samples too.
    std::vector<int16_t> first = drain(v.get());
    ASSERT_TRUE(rez_apu_voice_state_set(v.get(), blob.data(), (uint32_t)blob.size()));
    ASSERT_TRUE(rez_apu_voice_run(v.get(), nullptr, 0, 20000, 31));
    EXPECT_EQ(drain(v.get()), first);

    // A blob belongs to its output rate: a 44100 Hz voice must refuse one from a 48000 Hz voice.
    VoicePtr other(rez_apu_voice_new(44100, nullptr, nullptr));
    EXPECT_FALSE(rez_apu_voice_state_valid(other.get(), blob.data(), (uint32_t)blob.size()));
    EXPECT_FALSE(rez_apu_voice_state_set(other.get(), blob.data(), (uint32_t)blob.size()));

    struct Bad {
        const char *name;
        size_t offset;
        uint8_t value;
    };
    // Each row spoils one byte of a good blob. Several values lie just past their range, such as
    // 32 for a five-bit mask or for the 32 triangle steps 0 to 31.
    const Bad bad[] = {
        {"version", 0, 2},
        {"mute mask", 8, 32},
        {"dmc_bits", 12 + offsetof(apu_state, dmc_bits), 0},
        {"put", 12 + offsetof(apu_state, put), 2},
        {"tri_step", 12 + offsetof(apu_state, tri_step), 32},
        {"oam_dma", 12 + offsetof(apu_state, oam_dma), 1},
        {"output enabled", 144 + 4, 0},
    };
    std::vector<uint8_t> now(blob.size());
    // The voice has run on since the blob was taken, so a refused restore that copied even part of
    // it would show against this state.
    ASSERT_TRUE(rez_apu_voice_state_get(v.get(), now.data(), (uint32_t)now.size()));
    for (const Bad &b : bad) {
        std::vector<uint8_t> x = blob;
        x[b.offset] = b.value;
        EXPECT_FALSE(rez_apu_voice_state_valid(v.get(), x.data(), (uint32_t)x.size())) << b.name;
        EXPECT_FALSE(rez_apu_voice_state_set(v.get(), x.data(), (uint32_t)x.size())) << b.name;
        std::vector<uint8_t> after(blob.size());
        ASSERT_TRUE(rez_apu_voice_state_get(v.get(), after.data(), (uint32_t)after.size()));
        EXPECT_EQ(after, now) << b.name;
    }
    // The length must match exactly: one byte too many is refused, as one too few was for the get
    // above.
    EXPECT_FALSE(rez_apu_voice_state_valid(v.get(), blob.data(), (uint32_t)blob.size() + 1));
    EXPECT_FALSE(rez_apu_voice_state_valid(v.get(), nullptr, (uint32_t)blob.size()));
    EXPECT_FALSE(rez_apu_voice_state_get(nullptr, blob.data(), (uint32_t)blob.size()));
}

} // namespace
