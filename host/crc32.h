// The standard CRC-32 (reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF, final
// complement; the checksum of ZIP, PNG and gzip). One call for a whole buffer, or
// begin/update/end for data that arrives in pieces. Thin names over platform/pl_digest.h;
// thread-safe and allocation-free.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The CRC-32 of length bytes at data (0 for length 0; data may be null then).
uint32_t crc32_compute(const void *data, size_t length);

// Starts a running CRC: *state = 0xFFFFFFFF.
void crc32_begin(uint32_t *state);

// Folds length bytes into a running CRC; length 0 leaves it unchanged.
void crc32_update(uint32_t *state, const void *data, size_t length);

// The finished CRC of a running state (its complement). The state itself is not changed.
uint32_t crc32_end(uint32_t state);
