// The host's CRC-32 names over the project's one CRC-32 (platform/pl_digest.h).
#include "host/crc32.h"

#include "platform/pl_digest.h"

// The running state is the CRC register before its final complement, so that begin/update/end
// keep the meaning they had; pl_crc32_update works on finished values.
void crc32_begin(uint32_t *state) { *state = 0xFFFFFFFFu; }

void crc32_update(uint32_t *state, const void *data, size_t length)
{
    *state = ~pl_crc32_update(~*state, data, length);
}

uint32_t crc32_end(uint32_t state) { return ~state; }

uint32_t crc32_compute(const void *data, size_t length) { return pl_crc32(data, length); }
