// UTF-8 reading and writing shared by every module that checks or rewrites outside text.
// Implemented in pl_os.cpp.
#pragma once
#include <stddef.h>
#include <stdint.h>

inline constexpr uint32_t PL_UTF8_REPLACEMENT = 0xFFFD;

// Decodes the well-formed UTF-8 sequence at text[0 .. length): returns its code point and
// stores its byte count in *used. A malformed, overlong, surrogate, out-of-range or truncated
// sequence returns -1 and stores in *used how many bytes make one replacement: the lead byte
// and the continuation bytes that followed it while they could still have been part of it
// (at least 1). length 0 returns -1 with *used 0.
int32_t pl_utf8_decode(const char *text, size_t length, size_t *used);

// Writes the code point as UTF-8 into out (at most 4 bytes, no NUL); returns the byte count,
// 0 when out_size is too small or the code point is a surrogate or above U+10FFFF.
size_t pl_utf8_encode(uint32_t code_point, char *out, size_t out_size);

// Copies text[0 .. length) into out as well-formed UTF-8, each malformed sequence replaced by
// U+FFFD, cut at a character boundary so that it fits out_size with its NUL. Returns the bytes
// written (without the NUL); 0 and an empty text for a null text. Nothing for out_size 0.
size_t pl_utf8_sanitize(const char *text, size_t length, char *out, size_t out_size);
