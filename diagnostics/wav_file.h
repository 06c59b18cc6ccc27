// The program's WAV writer: 16-bit mono PCM with the standard 44-byte RIFF header, for the
// headless runner's streamed audio, the tools and the tests. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

enum : size_t { WAV_HEADER_BYTES = 44 };

// The 44-byte header of `samples` 16-bit mono samples at `rate` Hz.
void wav_header_bytes(uint32_t rate, uint32_t samples, uint8_t out[WAV_HEADER_BYTES]);

// Writes the 44-byte RIFF header for 16-bit mono PCM at the file's start and returns to its end.
// 1, or 0 when the write or a seek failed.
int wav_header(FILE *file, int rate, uint32_t samples);

// Builds a complete mono 16-bit PCM WAV image (RIFF header + samples). Returns 0 when the
// rate is 0 or the data would not fit a RIFF size field.
int wav_encode_pcm16(const int16_t *samples, size_t count, uint32_t rate, std::vector<uint8_t> *out);

// Writes the image to path by atomic replacement, so a failed write leaves no half-written
// file. Returns 1, or 0 with a message (always terminated when msg_size > 0).
int wav_write_pcm16(const char *path, const int16_t *samples, size_t count, uint32_t rate, char *msg, size_t msg_size);
