// 16-bit PCM mono WAV files: writing a run's audio, reading it back, and a simple pitch
// measurement for tests of the sound output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Builds a complete mono 16-bit PCM WAV image (RIFF header + samples). Returns 0 when the
// rate is 0 or the data would not fit a RIFF size field.
int wav_encode_pcm16(const int16_t *samples, size_t count, uint32_t rate, std::vector<uint8_t> *out);

// Writes the image to path through a temporary file renamed into place, so a failed write
// leaves no half-written file. Returns 1, or 0 with a message.
int wav_write_pcm16(const char *path, const int16_t *samples, size_t count, uint32_t rate,
                    char *msg, size_t msg_size);

// Reads a mono 16-bit PCM WAV file. Returns 1, or 0 with a message (missing file, another
// format, truncated data).
int wav_read_pcm16(const char *path, std::vector<int16_t> *samples, uint32_t *rate, char *msg,
                   size_t msg_size);

// Fundamental frequency in Hz of a periodic signal, from the mean distance between its rises
// through half its RMS level above the mean (with hysteresis, linearly interpolated).
// Returns 0 when fewer than two rises.
double wav_measure_frequency(const int16_t *samples, size_t count, uint32_t rate);
