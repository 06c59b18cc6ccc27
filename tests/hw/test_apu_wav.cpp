// The WAV writer and the pitch of the sound unit's output.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/hw_machine.h"
#include "hw/apu/hw_apu.h"
#include "support/machine_support.h"
#include "support/wav_writer.h"

namespace {

std::string temp_path(const char *name) { return std::string(REZ_BINARY_DIR) + "/" + name; }

TEST(Wav, RoundTripAndRefusals)
{
    std::vector<int16_t> s = {0, 1, -1, 32767, -32768, 1234};
    std::string path = temp_path("wav_roundtrip.wav");
    char msg[256];
    ASSERT_EQ(wav_write_pcm16(path.c_str(), s.data(), s.size(), 22050, msg, sizeof msg), 1) << msg;
    std::vector<int16_t> back;
    uint32_t rate = 0;
    ASSERT_EQ(wav_read_pcm16(path.c_str(), &back, &rate, msg, sizeof msg), 1) << msg;
    EXPECT_EQ(back, s);
    EXPECT_EQ(rate, 22050u);
    std::vector<uint8_t> image;
    ASSERT_EQ(wav_encode_pcm16(s.data(), s.size(), 22050, &image), 1);
    // A 44-byte header followed by six samples of two bytes each.
    EXPECT_EQ(image.size(), 44u + 12u);
    EXPECT_EQ(wav_encode_pcm16(s.data(), s.size(), 0, &image), 0);
    // The path runs through a regular file as if it were a directory, so creation fails whatever
    // rights the user has.
    EXPECT_EQ(wav_write_pcm16((path + "/nope/x.wav").c_str(), s.data(), s.size(), 8000, msg, sizeof msg), 0);
    EXPECT_NE(std::string(msg).find("cannot create"), std::string::npos);
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fputs("RIFF\x10\0\0\0WAVEjunk", f);
    std::fclose(f);
    EXPECT_EQ(wav_read_pcm16(path.c_str(), &back, &rate, msg, sizeof msg), 0);
    std::remove(path.c_str());
    EXPECT_EQ(wav_read_pcm16(path.c_str(), &back, &rate, msg, sizeof msg), 0);
}

TEST(Wav, MeasuresASine)
{
    std::vector<int16_t> s(44100);
    for (size_t i = 0; i < s.size(); i++)
        s[i] = (int16_t)(10000 * std::sin(2 * M_PI * 523.25 * i / 44100.0));
    EXPECT_NEAR(wav_measure_frequency(s.data(), s.size(), 44100), 523.25, 0.5);
    // A constant level has no period even when it is not zero; the answer must be exactly 0.0.
    std::vector<int16_t> flat(1000, 7);
    EXPECT_EQ(wav_measure_frequency(flat.data(), flat.size(), 44100), 0.0);
}

// One channel setup and what its pitch follows from: clock / (divider * (period + 1)). The divider
// is 16 for a pulse, 8 steps of two CPU cycles per period unit, and 32 for the triangle, 32 steps
// of one cycle.
struct tone_case {
    const char *name;
    int synthesis;
    uint16_t base;  // register block of the channel
    uint8_t enable; // $4015 bit
    uint16_t period;
    double divider; // CPU cycles per period unit
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would print the struct
// as raw bytes.
void PrintTo(const tone_case &c, std::ostream *os) { *os << c.name; }

class ApuTone : public ::testing::TestWithParam<tone_case> {};

TEST_P(ApuTone, PitchMatchesThePeriod)
{
    const tone_case &c = GetParam();
    apu_audio_enable(false, 0);
    // The expected pitch uses the NTSC clock, so the region is fixed here in case an earlier test
    // left PAL set.
    hw_region_timing.pal = 0;
    apu_power_on();
    apu_set_audio_synthesis(c.synthesis);
    apu_audio_enable(true, 44100);
    // The channel must be enabled before the write to base + 3, since the length counter is loaded
    // only while its enable bit is set.
    apu_write(0x4015, c.enable);
    // For a pulse 0xBF means 50% duty, length halted and constant volume 15; for the triangle 0xFF
    // sets the control bit and the longest linear count. Either way the tone does not die out
    // during the second.
    apu_write(c.base, c.base == 0x4008 ? 0xFF : 0xBF);
    apu_write((uint16_t)(c.base + 2), (uint8_t)c.period);
    // The low three bits are the top of the period, the rest the length index. Period 400 = 0x190
    // is written as 0x90 and then 0xF9.
    apu_write((uint16_t)(c.base + 3), (uint8_t)(0xF8 | (c.period >> 8)));
    std::vector<int16_t> out;
    int16_t chunk[4096];
    for (int i = 0; i < 1789773; i++) { // one second
        apu_cycle();
        // Drains every 32768 cycles, about 807 samples, which fits in chunk. One second makes
        // 44100 samples, more than the ring holds, so a single read at the end would have lost the
        // oldest.
        if ((i & 0x7FFF) == 0)
            out.insert(out.end(), chunk, chunk + apu_audio_read(chunk, 4096));
    }
    uint32_t n;
    while ((n = apu_audio_read(chunk, 4096)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    apu_audio_enable(false, 0);
    ASSERT_GT(out.size(), 40000u);
    std::string path = std::string(REZ_BINARY_DIR) + "/apu_tone_" + c.name + ".wav";
    char msg[256];
    ASSERT_EQ(wav_write_pcm16(path.c_str(), out.data(), out.size(), 44100, msg, sizeof msg), 1) << msg;
    std::vector<int16_t> back;
    uint32_t rate = 0;
    // The pitch is measured on the samples read back, so the test covers the file round trip as
    // well as the synthesis.
    ASSERT_EQ(wav_read_pcm16(path.c_str(), &back, &rate, msg, sizeof msg), 1) << msg;
    std::remove(path.c_str());
    // Skip the filters' settling time.
    double f = wav_measure_frequency(back.data() + 4410, back.size() - 4410, rate);
    // The timer counts from the period down through zero, hence the + 1: period 253 gives
    // 1789772.67 / (16 * 254), about 440.4 Hz.
    double expected = 1789772.6666666667 / (c.divider * (c.period + 1));
    EXPECT_NEAR(f, expected, expected * 0.01) << c.name;
}

// The first two rows differ only in the synthesis mode, so both ways of making samples must give
// the same pitch.
INSTANTIATE_TEST_SUITE_P(Channels, ApuTone,
                         ::testing::Values(tone_case{"pulse_band", 1, 0x4000, 0x01, 253, 16},
                                           tone_case{"pulse_box", 0, 0x4000, 0x01, 253, 16},
                                           tone_case{"pulse2", 1, 0x4004, 0x02, 400, 16},
                                           tone_case{"triangle", 1, 0x4008, 0x04, 200, 32}),
                         [](const ::testing::TestParamInfo<tone_case> &i) { return std::string(i.param.name); });

} // namespace

namespace {

// About 440.4 Hz; it must be changed together with the period in the fixture.
const double kToneHz = 1789772.6666666667 / (16.0 * 254.0); // apu_tone.s: pulse 1, period 253

// The fixture tone played on the whole machine, read from the output ring.
TEST(ApuFixtureTone, MachineOutputHasTheToneFrequency)
{
    std::string path = rez_test::fixture_path("apu_tone");
    if (!rez_test::file_readable(path))
        GTEST_SKIP() << "fixture not built: " << path;
    std::string error;
    ASSERT_TRUE(rez_test::boot_file(path, rez_test::BootOptions{}, &error)) << error;
    ASSERT_TRUE(rez_audio_enable(48000));
    std::vector<int16_t> out;
    int16_t buf[4096];
    uint64_t start = rez_cycle_count();
    while (rez_cycle_count() - start < 2 * 1789773) { // two seconds, whatever the frame length
        rez_test::run_frames(1);
        unsigned n;
        // Emptied after each frame because two seconds at 48000 Hz are about 96000 samples, nearly
        // three times what the ring can hold.
        while ((n = rez_audio_read(buf, 4096)) > 0)
            out.insert(out.end(), buf, buf + n);
    }
    rez_audio_enable(0);
    ASSERT_GT(out.size(), 90000u);
    // Leaves out the first 4800 samples, a tenth of a second, while the output settles.
    double f = wav_measure_frequency(out.data() + 4800, out.size() - 4800, 48000);
    EXPECT_NEAR(f, kToneHz, kToneHz * 0.01);
}

// The headless driver writes the run's audio as a WAV file; its pitch is the fixture's tone.
TEST(ApuFixtureTone, DriverWritesTheToneAsWav)
{
    std::string rom = rez_test::fixture_path("apu_tone");
    std::string drive = std::string(REZ_BINARY_DIR) + "/tools/rez_drive";
    if (!rez_test::file_readable(rom) || !rez_test::file_readable(drive))
        GTEST_SKIP() << "driver or fixture not built";
    std::string wav = std::string(REZ_BINARY_DIR) + "/apu_tone_driver.wav";
    // A file left by an earlier run must not stand in for one the driver failed to write.
    std::remove(wav.c_str());
    std::string cmd =
        "\"" + drive + "\" \"" + rom + "\" --frames 90 --audio-rate 44100 --wav \"" + wav + "\" > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<int16_t> s;
    uint32_t rate = 0;
    char msg[256];
    ASSERT_EQ(wav_read_pcm16(wav.c_str(), &s, &rate, msg, sizeof msg), 1) << msg;
    std::remove(wav.c_str());
    EXPECT_EQ(rate, 44100u);
    // 90 frames at about 60 per second make around 66000 samples, so a floor of one second leaves
    // ample room.
    ASSERT_GT(s.size(), 44100u); // at least 90 frames of audio
    double f = wav_measure_frequency(s.data() + 4410, s.size() - 4410, rate);
    EXPECT_NEAR(f, kToneHz, kToneHz * 0.01);
    // A file that cannot be created is an error, not a silent success.
    cmd = "\"" + drive + "\" \"" + rom + "\" --frames 1 --wav \"" + wav + ".d/none/x.wav\" 2> /dev/null";
    // std::system returns a wait status, so the exit code is valid only after WIFEXITED. Asking
    // for exactly 4 tells this failure from a crash or from the shell's 127 for a command it
    // cannot find.
    int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 4) << rc;
}

} // namespace
