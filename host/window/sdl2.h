// The SDL presenter: puts a picture held in memory (32-bit pixels) on an SDL renderer.
//
// It owns the streaming source texture the picture is uploaded into and, for sharp
// scaling, an intermediate render target: the picture is first enlarged by a whole factor
// with nearest-neighbour sampling into the target, which is then drawn to the destination
// with linear filtering. When the renderer cannot provide the target (too large for its
// texture limit, or creation fails) the presenter reports it once on standard error and
// draws a plain copy instead; presentation itself never fails because of the target.
//
// Every texture it creates has blending off. Main thread only (SDL renderers are not used
// from other threads). Results are 1 success / 0 failure.
#pragma once

#include <SDL.h>

#include <stdint.h>

struct sdl2_presenter {
    SDL_Renderer *renderer; // drawn on, not owned
    SDL_Texture *source;    // streaming texture of the picture (owned)
    SDL_Texture *sharp;     // render target of the enlarged picture, or null (owned)
    uint32_t format;        // SDL pixel format of the source texture (the window: ARGB8888)
    int32_t source_width;   // size of the source texture
    int32_t source_height;
    int32_t sharp_width; // size of the sharp target, 0 when there is none
    int32_t sharp_height;
    int32_t linear;            // source filtering: < 0 SDL's default, 0 nearest, > 0 linear
    int32_t fallback_reported; // a sharp-target problem was reported; cleared when one is made
    int32_t prepared_width;    // size last asked of sdl2_presenter_prepare_source, 0 none
    int32_t prepared_height;
};

// Creates a presenter with a source texture of width x height in format. Null for a null
// renderer, a size of 0 or less, no memory or a texture that cannot be created (nothing is
// left allocated). Free it with sdl2_presenter_destroy.
sdl2_presenter *sdl2_presenter_create(SDL_Renderer *renderer, uint32_t format, int width, int height, int linear);

// Makes the source texture width x height: kept when it already has that size; otherwise
// a new one replaces it (and the sharp target is dropped) only when its creation succeeds.
// 0 for a null presenter, a size of 0 or less, or a failed creation (the old texture stays).
int sdl2_presenter_resize(sdl2_presenter *presenter, int width, int height);

// Destroys both textures and frees the presenter. Null is ignored.
void sdl2_presenter_destroy(sdl2_presenter *presenter);

// The source texture (null for a null presenter).
SDL_Texture *sdl2_presenter_texture(sdl2_presenter *presenter);

// Stores the source filtering and, when it is 0 or above, applies it to the source texture.
void sdl2_presenter_set_linear(sdl2_presenter *presenter, int linear);

// Uploads a whole picture of the source texture's size (pitch in bytes). 0 for a null
// presenter or pixels, a pitch of 0 or less, or an SDL failure.
int sdl2_presenter_upload(sdl2_presenter *presenter, const void *pixels, int pitch);

// Draws texture (the source texture or another of its size) from source (null: whole) to
// destination (null: whole output). width x height is the picture size and factor the sharp
// factor; a factor of 1 or less draws one plain copy. 1 when the drawing succeeded.
int sdl2_presenter_copy(sdl2_presenter *presenter, SDL_Texture *texture, const SDL_Rect *source,
                        const SDL_Rect *destination, int width, int height, int factor);

// Drops the sharp target (made again by the next sharp copy). Returns the presenter.
sdl2_presenter *sdl2_presenter_reset_sharp(sdl2_presenter *presenter);

// Makes sure a source texture exists for a width x height picture. With fit set, the
// texture may be smaller (both sides halved until they respect the renderer's largest
// texture, and again while creation fails, down to 1 x 1). Writes the texture's size to the
// outputs that are not null. 0 for a null presenter, a size of 0 or less, or when no
// texture could be made.
int sdl2_presenter_prepare_source(sdl2_presenter *presenter, int width, int height, int fit, int *texture_width,
                                  int *texture_height);
