// 16-bit PCM mono WAV files for tests: reading a run's audio back (written by the program's
// WAV writer, diagnostics/wav_file.h) and a simple pitch measurement of the sound output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "diagnostics/wav_file.h"

// Reads a mono 16-bit PCM WAV file. Returns 1, or 0 with a message (missing file, another
// format, truncated data).
int wav_read_pcm16(const char *path, std::vector<int16_t> *samples, uint32_t *rate, char *msg, size_t msg_size);

// Fundamental frequency in Hz of a periodic signal, from the mean distance between its rises
// through half its RMS level above the mean (with hysteresis, linearly interpolated).
// Returns 0 when fewer than two rises.
double wav_measure_frequency(const int16_t *samples, size_t count, uint32_t rate);
