// Fuzz target: the DEFLATE decoder on arbitrary streams. The first two bytes choose the
// declared size; the output may never exceed it and a success yields exactly it.
#include "mods/package/runtime_inflate.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    size_t expected = (size_t)data[0] | (size_t)data[1] << 8;
    std::vector<uint8_t> out;
    bool ok = vorel::mods::inflate_deflate(data + 2, size - 2, expected, out);
    if (out.size() > expected || (ok && out.size() != expected))
        std::abort();
    return 0;
}
