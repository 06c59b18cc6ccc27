#include "host/crc32.h"

#include <mutex>

namespace {

uint32_t s_table[256];
std::once_flag s_table_ready;

void build_table(void)
{
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
        s_table[n] = c;
    }
}

void ensure_table(void)
{
    std::call_once(s_table_ready, build_table);
}

}  // namespace

void crc32_begin(uint32_t *state)
{
    ensure_table();
    *state = 0xFFFFFFFFu;
}

void crc32_update(uint32_t *state, const void *data, size_t length)
{
    ensure_table();
    const unsigned char *p = (const unsigned char *)data;
    uint32_t c = *state;
    for (size_t i = 0; i < length; i++)
        c = (c >> 8) ^ s_table[(c ^ p[i]) & 0xFFu];
    *state = c;
}

uint32_t crc32_end(uint32_t state)
{
    ensure_table();
    return ~state;
}

uint32_t crc32_compute(const void *data, size_t length)
{
    uint32_t state;
    crc32_begin(&state);
    crc32_update(&state, data, length);
    return crc32_end(state);
}
