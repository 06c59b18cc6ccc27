// Fuzz target: the strict IPS applier of the HD-pack snapshot. The first two input bytes pick
// the image size and whether the image has a trainer; the rest is the patch.
#include "mods/nes/mod_runtime_internal.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t image_size = 16 + (size_t)data[0] * 4 + (data[1] & 0x80 ? 512 : 0);
    const size_t skip = data[1] & 0x80 ? 528 : 16;
    std::vector<uint8_t> image(image_size);
    for (size_t i = 0; i < image_size; i++)
        image[i] = (uint8_t)(i * 7);
    const std::vector<uint8_t> before = image;
    const bool ok = pelnor::ips_apply(image, data + 2, size - 2, skip);
    if (image.size() != image_size)
        std::abort(); // the image never grows or shrinks
    if (std::memcmp(image.data(), before.data(), skip < image_size ? skip : image_size) != 0)
        std::abort(); // nothing before the skip length is ever written
    if (ok && (size - 2 <= 7 || std::memcmp(data + 2, "PATCH", 5) != 0))
        std::abort();
    return 0;
}
