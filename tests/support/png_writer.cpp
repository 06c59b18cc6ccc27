#include "png_writer.h"

#include "hw/hw_palette.h"
#include "platform/pl_digest.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

// The stb coders are compiled here, file-local, so that nothing clashes with other users.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

int fail(char *msg, size_t msg_size, const char *fmt, ...)
{
    if (msg && msg_size) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(msg, msg_size, fmt, ap);
        va_end(ap);
    }
    return 0;
}

void append(void *context, void *data, int size)
{
    auto *out = static_cast<std::vector<uint8_t> *>(context);
    const uint8_t *p = static_cast<const uint8_t *>(data);
    if (size > 0)
        out->insert(out->end(), p, p + size);
}

} // namespace

uint64_t frame_index_hash(const uint16_t *index)
{
    uint64_t h = PL_FNV1A64_BASIS;
    for (size_t i = 0; i < 256 * 240; i++) {
        const uint8_t le[2] = {(uint8_t)(index[i] & 0xFF), (uint8_t)(index[i] >> 8)};
        h = pl_fnv1a64(le, sizeof le, h);
    }
    return h;
}

void png_frame_rgb(const uint16_t *index, std::vector<uint8_t> *out)
{
    hw_palette_init();
    out->resize(256 * 240 * 3);
    for (size_t i = 0; i < 256 * 240; i++) {
        const uint32_t c = hw_palette_argb[index[i] & 0x1FF];
        (*out)[i * 3 + 0] = (uint8_t)(c >> 16);
        (*out)[i * 3 + 1] = (uint8_t)(c >> 8);
        (*out)[i * 3 + 2] = (uint8_t)c;
    }
}

int png_write_rgb(const char *path, const uint8_t *rgb, int width, int height, char *msg,
                  size_t msg_size)
{
    if (msg && msg_size)
        msg[0] = 0;
    if (!path || !*path)
        return fail(msg, msg_size, "png: no file name");
    if (!rgb || width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return fail(msg, msg_size, "png %s: bad picture size %dx%d", path, width, height);
    std::vector<uint8_t> image;
    if (!stbi_write_png_to_func(append, &image, width, height, 3, rgb, width * 3) || image.empty())
        return fail(msg, msg_size, "png %s: encoding failed", path);
    const std::string tmp = std::string(path) + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return fail(msg, msg_size, "png %s: cannot create %s", path, tmp.c_str());
    bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        std::remove(tmp.c_str());
        return fail(msg, msg_size, "png %s: write failed", path);
    }
    if (std::rename(tmp.c_str(), path) != 0) {
        std::remove(tmp.c_str());
        return fail(msg, msg_size, "png %s: cannot replace the file", path);
    }
    return 1;
}

int png_write_frame(const char *path, const uint16_t *index, char *msg, size_t msg_size)
{
    if (!index)
        return fail(msg, msg_size, "png %s: no picture", path ? path : "");
    std::vector<uint8_t> rgb;
    png_frame_rgb(index, &rgb);
    return png_write_rgb(path, rgb.data(), 256, 240, msg, msg_size);
}

int png_read_rgb(const char *path, std::vector<uint8_t> *rgb, int *width, int *height, char *msg,
                 size_t msg_size)
{
    if (msg && msg_size)
        msg[0] = 0;
    if (!path || !rgb || !width || !height)
        return fail(msg, msg_size, "png: bad arguments");
    int w = 0, h = 0, channels = 0;
    unsigned char *data = stbi_load(path, &w, &h, &channels, 3);
    if (!data)
        return fail(msg, msg_size, "png %s: cannot read (%s)", path, stbi_failure_reason());
    rgb->assign(data, data + (size_t)w * h * 3);
    stbi_image_free(data);
    *width = w;
    *height = h;
    return 1;
}
