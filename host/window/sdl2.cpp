/*
 * Presents a picture through one streaming texture, with an optional pass through a larger render
 * target for sharp scaling. A caller creates a presenter, sizes its source texture, uploads pixels
 * and then copies. The source texture is replaced only in make_source, which also discards the
 * sharp target and the remembered prepared size. The sharp target is built on the first copy that
 * needs it and reused while its size fits, and a failure on that path falls back to a plain copy.
 */
#include "host/window/sdl2.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

void apply_filter(SDL_Texture *texture, int linear)
{
    if (texture && linear >= 0)
        SDL_SetTextureScaleMode(texture, linear > 0 ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
}

void drop_sharp(sdl2_presenter *p)
{
    if (p->sharp)
        SDL_DestroyTexture(p->sharp);
    p->sharp = nullptr;
    p->sharp_width = 0;
    p->sharp_height = 0;
}

// Makes a new source texture; on success it replaces the old one and the sharp target.
bool make_source(sdl2_presenter *p, int width, int height)
{
    // The new texture is created before the old one is released, so a failure leaves the old
    // texture, its size and the prepared size as they were.
    SDL_Texture *texture = SDL_CreateTexture(p->renderer, p->format, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!texture)
        return false;
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    apply_filter(texture, p->linear);
    if (p->source)
        SDL_DestroyTexture(p->source);
    drop_sharp(p);
    p->source = texture;
    p->source_width = width;
    p->source_height = height;
    // Forgetting the prepared size makes the next sdl2_presenter_prepare_source check the texture
    // again instead of trusting an earlier answer.
    p->prepared_width = 0;
    p->prepared_height = 0;
    return true;
}

int plain_copy(sdl2_presenter *p, SDL_Texture *texture, const SDL_Rect *source, const SDL_Rect *destination)
{
    return SDL_RenderCopy(p->renderer, texture, source, destination) == 0;
}

int reset_and_copy(sdl2_presenter *p, SDL_Texture *texture, const SDL_Rect *source, const SDL_Rect *destination)
{
    // A failed sharp step can leave the renderer aimed at the sharp target, and the plain copy
    // would then land in that texture instead of the output.
    SDL_SetRenderTarget(p->renderer, nullptr);
    return plain_copy(p, texture, source, destination);
}

} // namespace

sdl2_presenter *sdl2_presenter_create(SDL_Renderer *renderer, uint32_t format, int width, int height, int linear)
{
    if (!renderer || width <= 0 || height <= 0)
        return nullptr;
    // Zeroed memory gives null texture pointers, so sdl2_presenter_destroy also works on a
    // presenter whose first texture could not be made.
    sdl2_presenter *p = (sdl2_presenter *)calloc(1, sizeof *p);
    if (!p)
        return nullptr;
    p->renderer = renderer;
    p->format = format;
    p->linear = linear;
    if (!make_source(p, width, height)) {
        sdl2_presenter_destroy(p);
        return nullptr;
    }
    return p;
}

int sdl2_presenter_resize(sdl2_presenter *presenter, int width, int height)
{
    if (!presenter || width <= 0 || height <= 0)
        return 0;
    if (presenter->source && presenter->source_width == width && presenter->source_height == height)
        return 1;
    return make_source(presenter, width, height) ? 1 : 0;
}

void sdl2_presenter_destroy(sdl2_presenter *presenter)
{
    if (!presenter)
        return;
    drop_sharp(presenter);
    if (presenter->source)
        SDL_DestroyTexture(presenter->source);
    free(presenter);
}

SDL_Texture *sdl2_presenter_texture(sdl2_presenter *presenter) { return presenter ? presenter->source : nullptr; }

void sdl2_presenter_set_linear(sdl2_presenter *presenter, int linear)
{
    if (!presenter)
        return;
    // A negative value is only stored: the current texture keeps its filter, and the next one from
    // make_source is left at SDL's default.
    presenter->linear = linear;
    apply_filter(presenter->source, linear);
}

int sdl2_presenter_upload(sdl2_presenter *presenter, const void *pixels, int pitch)
{
    if (!presenter || !presenter->source || !pixels || pitch <= 0)
        return 0;
    return SDL_UpdateTexture(presenter->source, nullptr, pixels, pitch) == 0;
}

int sdl2_presenter_copy(sdl2_presenter *presenter, SDL_Texture *texture, const SDL_Rect *source,
                        const SDL_Rect *destination, int width, int height, int factor)
{
    if (!presenter || !texture)
        return 0;
    sdl2_presenter *p = presenter;
    if (factor <= 1)
        return plain_copy(p, texture, source, destination);
    int larger = width > height ? width : height;
    // The larger side is checked in 64 bits so that neither int product below can overflow. With a
    // factor of 3, a side may be at most 715827882.
    if (width <= 0 || height <= 0 || (int64_t)factor * larger > INT_MAX)
        return reset_and_copy(p, texture, source, destination);

    int target_w = width * factor;
    int target_h = height * factor;
    if (!p->sharp || p->sharp_width != target_w || p->sharp_height != target_h) {
        SDL_RendererInfo info;
        // A reported limit of 0 or less counts as no limit, and a failed query leaves the decision
        // to the texture creation. With a limit of 4096, a 1920 x 1080 picture at factor 3 is
        // refused, since it needs 5760 x 3240.
        if (SDL_GetRendererInfo(p->renderer, &info) == 0 &&
            ((info.max_texture_width > 0 && info.max_texture_width < target_w) ||
             (info.max_texture_height > 0 && info.max_texture_height < target_h))) {
            if (!p->fallback_reported)
                fprintf(stderr,
                        "vorel-presentation: sharp target %dx%d exceeds renderer limit %dx%d; using nearest "
                        "fallback\n",
                        target_w, target_h, info.max_texture_width, info.max_texture_height);
            // Stays set until a target is made, so a picture redrawn every frame does not print
            // the message every frame.
            p->fallback_reported = 1;
            drop_sharp(p);
            return reset_and_copy(p, texture, source, destination);
        }
        drop_sharp(p);
        SDL_Texture *target =
            SDL_CreateTexture(p->renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, target_w, target_h);
        if (!target) {
            if (!p->fallback_reported)
                fprintf(stderr, "vorel-presentation: sharp target creation failed: %s; using nearest fallback\n",
                        SDL_GetError());
            p->fallback_reported = 1;
            return reset_and_copy(p, texture, source, destination);
        }
        SDL_SetTextureBlendMode(target, SDL_BLENDMODE_NONE);
        SDL_SetTextureScaleMode(target, SDL_ScaleModeLinear);
        p->sharp = target;
        p->sharp_width = target_w;
        p->sharp_height = target_h;
        p->fallback_reported = 0;
    }

    // The first pass samples with the scale mode of texture, the second with the linear mode set
    // on the target. The renderer must leave the sharp target before that texture can be drawn
    // from.
    if (SDL_SetRenderTarget(p->renderer, p->sharp) == 0 && SDL_RenderCopy(p->renderer, texture, source, nullptr) == 0 &&
        SDL_SetRenderTarget(p->renderer, nullptr) == 0 &&
        SDL_RenderCopy(p->renderer, p->sharp, nullptr, destination) == 0)
        return 1;
    return reset_and_copy(p, texture, source, destination);
}

sdl2_presenter *sdl2_presenter_reset_sharp(sdl2_presenter *presenter)
{
    if (presenter)
        drop_sharp(presenter);
    return presenter;
}

int sdl2_presenter_prepare_source(sdl2_presenter *presenter, int width, int height, int fit, int *texture_width,
                                  int *texture_height)
{
    if (!presenter || width <= 0 || height <= 0)
        return 0;
    sdl2_presenter *p = presenter;
    // The remembered size is the one asked for, not the one obtained, so a picture shrunk to fit
    // does not repeat the halving on each call.
    if (!(p->source && width == p->prepared_width && height == p->prepared_height)) {
        int w = width, h = height;
        if (!fit) {
            if (!(p->source && p->source_width == w && p->source_height == h) && !make_source(p, w, h))
                return 0;
        } else {
            SDL_RendererInfo info;
            if (SDL_GetRendererInfo(p->renderer, &info) == 0) {
                // Both sides are halved together to keep the shape. With a limit of 4096, 10000 x
                // 3000 becomes 5000 x 1500 and then 2500 x 750.
                while ((info.max_texture_width > 0 && info.max_texture_width < w && w > 1) ||
                       (info.max_texture_height > 0 && info.max_texture_height < h && h > 1)) {
                    w = w > 1 ? w / 2 : 1;
                    h = h > 1 ? h / 2 : 1;
                }
            }
            for (;;) {
                if (p->source && p->source_width == w && p->source_height == h)
                    break;
                if (make_source(p, w, h))
                    break;
                if (w == 1 && h == 1)
                    return 0;
                w = w > 1 ? w / 2 : 1;
                h = h > 1 ? h / 2 : 1;
            }
        }
        // Must follow make_source, which clears both fields.
        p->prepared_width = width;
        p->prepared_height = height;
    }
    if (texture_width)
        *texture_width = p->source_width;
    if (texture_height)
        *texture_height = p->source_height;
    return 1;
}
