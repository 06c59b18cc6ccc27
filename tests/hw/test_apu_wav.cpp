// The WAV writer and the pitch of the sound unit's output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/hw_machine.h"
#include "hw/hw_apu.h"
#include "support/wav_writer.h"

namespace {

std::string temp_path(const char *name) { return std::string(REZ_BINARY_DIR) + "/" + name; }

TEST(Wav, RoundTripAndRefusals) {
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
    EXPECT_EQ(image.size(), 44u + 12u);
    EXPECT_EQ(wav_encode_pcm16(s.data(), s.size(), 0, &image), 0);
    EXPECT_EQ(wav_write_pcm16((path + "/nope/x.wav").c_str(), s.data(), s.size(), 8000, msg, sizeof msg), 0);
    EXPECT_NE(std::string(msg).find("cannot create"), std::string::npos);
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fputs("RIFF\x10\0\0\0WAVEjunk", f);
    std::fclose(f);
    EXPECT_EQ(wav_read_pcm16(path.c_str(), &back, &rate, msg, sizeof msg), 0);
    std::remove(path.c_str());
    EXPECT_EQ(wav_read_pcm16(path.c_str(), &back, &rate, msg, sizeof msg), 0);
}

TEST(Wav, MeasuresASine) {
    std::vector<int16_t> s(44100);
    for (size_t i = 0; i < s.size(); i++) s[i] = (int16_t)(10000 * std::sin(2 * M_PI * 523.25 * i / 44100.0));
    EXPECT_NEAR(wav_measure_frequency(s.data(), s.size(), 44100), 523.25, 0.5);
    std::vector<int16_t> flat(1000, 7);
    EXPECT_EQ(wav_measure_frequency(flat.data(), flat.size(), 44100), 0.0);
}

struct tone_case {
    const char *name;
    int synthesis;
    uint16_t base;        // register block of the channel
    uint8_t enable;       // $4015 bit
    uint16_t period;
    double divider;       // CPU cycles per period unit
};

void PrintTo(const tone_case &c, std::ostream *os) { *os << c.name; }

class ApuTone : public ::testing::TestWithParam<tone_case> {};

TEST_P(ApuTone, PitchMatchesThePeriod) {
    const tone_case &c = GetParam();
    apu_audio_enable(false, 0);
    hw_region_timing.pal = 0;
    apu_power_on();
    apu_set_audio_synthesis(c.synthesis);
    apu_audio_enable(true, 44100);
    apu_write(0x4015, c.enable);
    apu_write(c.base, c.base == 0x4008 ? 0xFF : 0xBF);
    apu_write((uint16_t)(c.base + 2), (uint8_t)c.period);
    apu_write((uint16_t)(c.base + 3), (uint8_t)(0xF8 | (c.period >> 8)));
    std::vector<int16_t> out;
    int16_t chunk[4096];
    for (int i = 0; i < 1789773; i++) {  // one second
        apu_cycle();
        if ((i & 0x7FFF) == 0)
            out.insert(out.end(), chunk, chunk + apu_audio_read(chunk, 4096));
    }
    uint32_t n;
    while ((n = apu_audio_read(chunk, 4096)) > 0) out.insert(out.end(), chunk, chunk + n);
    apu_audio_enable(false, 0);
    ASSERT_GT(out.size(), 40000u);
    std::string path = std::string(REZ_BINARY_DIR) + "/apu_tone_" + c.name + ".wav";
    char msg[256];
    ASSERT_EQ(wav_write_pcm16(path.c_str(), out.data(), out.size(), 44100, msg, sizeof msg), 1) << msg;
    std::vector<int16_t> back;
    uint32_t rate = 0;
    ASSERT_EQ(wav_read_pcm16(path.c_str(), &back, &rate, msg, sizeof msg), 1) << msg;
    std::remove(path.c_str());
    // Skip the filters' settling time.
    double f = wav_measure_frequency(back.data() + 4410, back.size() - 4410, rate);
    double expected = 1789772.6666666667 / (c.divider * (c.period + 1));
    EXPECT_NEAR(f, expected, expected * 0.01) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Channels, ApuTone,
                         ::testing::Values(tone_case{"pulse_band", 1, 0x4000, 0x01, 253, 16},
                                           tone_case{"pulse_box", 0, 0x4000, 0x01, 253, 16},
                                           tone_case{"pulse2", 1, 0x4004, 0x02, 400, 16},
                                           tone_case{"triangle", 1, 0x4008, 0x04, 200, 32}),
                         [](const ::testing::TestParamInfo<tone_case> &i) { return std::string(i.param.name); });

}  // namespace
