/*
 * Turns palette-index frames into PNG files and loads PNG files back as RGB bytes. A frame becomes
 * packed RGB first and then takes the same path as any other RGB picture, which is widened to
 * 32-bit pixels for png_write_argb. Reading goes through stb_image instead.
 */
#include "png_writer.h"

#include "hw/hw_palette.h"
#include "support/stb_png_read.h"
#include "platform/pl_fail.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

} // namespace

void png_frame_rgb(const uint16_t *index, std::vector<uint8_t> *out)
{
    hw_palette_init();
    out->resize(256 * 240 * 3);
    for (size_t i = 0; i < 256 * 240; i++) {
        // The mask keeps the index within 0..511 whatever the upper bits hold. A colour of
        // 0x123456 comes out as the bytes 0x12, 0x34, 0x56.
        const uint32_t c = hw_palette_argb[index[i] & 0x1FF];
        (*out)[i * 3 + 0] = (uint8_t)(c >> 16);
        (*out)[i * 3 + 1] = (uint8_t)(c >> 8);
        (*out)[i * 3 + 2] = (uint8_t)c;
    }
}

int png_write_rgb(const char *path, const uint8_t *rgb, int width, int height, char *msg, size_t msg_size)
{
    if (msg && msg_size)
        msg[0] = 0;
    if (!path || !*path)
        return pl_fail(msg, msg_size, "png: no file name");
    if (!rgb || width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return pl_fail(msg, msg_size, "png %s: bad picture size %dx%d", path, width, height);
    std::vector<uint32_t> argb((size_t)width * (size_t)height);
    // The top byte makes each pixel opaque: RGB bytes 1, 2, 3 become 0xFF010203.
    for (size_t i = 0; i < argb.size(); i++)
        argb[i] = 0xFF000000u | (uint32_t)rgb[i * 3] << 16 | (uint32_t)rgb[i * 3 + 1] << 8 | rgb[i * 3 + 2];
    if (png_write_argb(path, argb.data(), width, height, width) != 0)
        return pl_fail(msg, msg_size, "png %s: cannot create the file", path);
    return 1;
}

int png_write_frame(const char *path, const uint16_t *index, char *msg, size_t msg_size)
{
    // Checked before the conversion reads through index; a null path is left for png_write_rgb to
    // refuse.
    if (!index)
        return pl_fail(msg, msg_size, "png %s: no picture", path ? path : "");
    std::vector<uint8_t> rgb;
    png_frame_rgb(index, &rgb);
    return png_write_rgb(path, rgb.data(), 256, 240, msg, msg_size);
}

int png_read_rgb(const char *path, std::vector<uint8_t> *rgb, int *width, int *height, char *msg, size_t msg_size)
{
    if (msg && msg_size)
        msg[0] = 0;
    if (!path || !rgb || !width || !height)
        return pl_fail(msg, msg_size, "png: bad arguments");
    int w = 0, h = 0, channels = 0;
    // Asking for 3 channels makes stb_image convert grey or alpha pictures, so the buffer holds w
    // * h * 3 bytes whatever channels reports.
    unsigned char *data = stbi_load(path, &w, &h, &channels, 3);
    if (!data)
        return pl_fail(msg, msg_size, "png %s: cannot read (%s)", path, stbi_failure_reason());
    rgb->assign(data, data + (size_t)w * h * 3);
    stbi_image_free(data);
    *width = w;
    *height = h;
    return 1;
}
