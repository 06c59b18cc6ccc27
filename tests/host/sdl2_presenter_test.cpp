/*
 * Runs the presenter functions on SDL's software renderer and checks their return values, the
 * presenter's public fields and the pixels that land on the surface. A test opens the fixture at
 * the size it needs, creates a presenter on that renderer, uploads or copies, and destroys the
 * presenter before TearDown destroys the renderer its textures belong to. Copies take one of two
 * paths: factor 1 draws the source straight out, while a larger usable factor goes through an
 * enlarged target that the presenter keeps in sharp between calls. The later tests pin down when
 * the source texture and that target survive a call and when they are replaced.
 */
#include "host/window/sdl2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// SDL's software renderer drawing into a memory surface: no display needed.
class Presenter : public ::testing::Test {
protected:
    SDL_Surface *surface = nullptr;
    SDL_Renderer *renderer = nullptr;
    // Returns void because the ASSERT macros leave the function with a plain return.
    void open(int w, int h)
    {
        surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        ASSERT_NE(surface, nullptr) << SDL_GetError();
        renderer = SDL_CreateSoftwareRenderer(surface);
        ASSERT_NE(renderer, nullptr) << SDL_GetError();
    }
    // The renderer goes first because it draws into the surface. The null checks cover an open
    // that stopped halfway.
    void TearDown() override
    {
        if (renderer)
            SDL_DestroyRenderer(renderer);
        if (surface)
            SDL_FreeSurface(surface);
    }
    // The null rectangle reads the whole render target, so w and h must be the size given to open.
    // Rows are packed at w * 4 bytes, which puts pixel (x, y) at index y * w + x.
    std::vector<uint32_t> read(int w, int h)
    {
        std::vector<uint32_t> px((size_t)(w * h));
        EXPECT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, px.data(), w * 4), 0);
        return px;
    }
    // Wipes the previous drawing, so a copy that draws nothing cannot pass on the pixels of the
    // one before it.
    void clear()
    {
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
    }
};

// A small picture whose every pixel differs.
std::vector<uint32_t> picture(int w, int h)
{
    std::vector<uint32_t> px((size_t)(w * h));
    // The odd multiplier keeps the low 24 bits distinct: pixel 1 is 0xFF1F3A7B and pixel 2 is
    // 0xFF3E74F6. From pixel 9 on the product spills into the top byte, where the OR with 0xFF
    // absorbs it, so the pixels stay opaque.
    for (int i = 0; i < w * h; i++)
        px[(size_t)i] = 0xFF000000u | (uint32_t)(i * 0x1F3A7B);
    return px;
}

} // namespace

TEST_F(Presenter, CreateRefusesBadArguments)
{
    open(16, 16);
    // Each call spoils one argument: no renderer, a zero width, a negative height.
    EXPECT_EQ(sdl2_presenter_create(nullptr, SDL_PIXELFORMAT_ARGB8888, 4, 4, 0), nullptr);
    EXPECT_EQ(sdl2_presenter_create(renderer, SDL_PIXELFORMAT_ARGB8888, 0, 4, 0), nullptr);
    EXPECT_EQ(sdl2_presenter_create(renderer, SDL_PIXELFORMAT_ARGB8888, 4, -1, 0), nullptr);
    // A null presenter is accepted everywhere here: destroy does nothing, calls that return a
    // pointer give null and the others give 0.
    sdl2_presenter_destroy(nullptr);
    EXPECT_EQ(sdl2_presenter_texture(nullptr), nullptr);
    EXPECT_EQ(sdl2_presenter_upload(nullptr, nullptr, 4), 0);
    EXPECT_EQ(sdl2_presenter_resize(nullptr, 4, 4), 0);
    EXPECT_EQ(sdl2_presenter_copy(nullptr, nullptr, nullptr, nullptr, 4, 4, 2), 0);
    EXPECT_EQ(sdl2_presenter_reset_sharp(nullptr), nullptr);
}

TEST_F(Presenter, PlainAndSharpCopiesDrawTheSamePixelsAtWholeScales)
{
    open(16, 16);
    sdl2_presenter *p = sdl2_presenter_create(renderer, SDL_PIXELFORMAT_ARGB8888, 4, 4, 0);
    ASSERT_NE(p, nullptr);
    auto pic = picture(4, 4);
    ASSERT_EQ(sdl2_presenter_upload(p, pic.data(), 16), 1);
    // A refused upload must leave the earlier picture in place, since the comparisons below still
    // expect it. The good pitch is 16 bytes: 4 pixels of 4 bytes.
    EXPECT_EQ(sdl2_presenter_upload(p, pic.data(), 0), 0);
    EXPECT_EQ(sdl2_presenter_upload(p, nullptr, 16), 0);
    SDL_Rect dst = {0, 0, 16, 16};

    clear();
    ASSERT_EQ(sdl2_presenter_copy(p, sdl2_presenter_texture(p), nullptr, &dst, 4, 4, 1), 1);
    EXPECT_EQ(p->sharp, nullptr); // factor 1: one copy, no target
    auto plain = read(16, 16);
    // Every source pixel fills a 4 by 4 block. Output (5, 9) comes from index (9 / 4) * 4 + 5 / 4
    // = 9.
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(plain[(size_t)(y * 16 + x)], pic[(size_t)((y / 4) * 4 + x / 4)]) << x << "," << y;

    clear();
    // Factor 4 enlarges 4 by 4 to a 16 by 16 target, which then covers dst one to one, so the
    // result must equal the plain copy.
    ASSERT_EQ(sdl2_presenter_copy(p, sdl2_presenter_texture(p), nullptr, &dst, 4, 4, 4), 1);
    EXPECT_NE(p->sharp, nullptr);
    EXPECT_EQ(p->sharp_width, 16);
    EXPECT_EQ(p->sharp_height, 16);
    EXPECT_EQ(read(16, 16), plain);
    sdl2_presenter_destroy(p);
}

TEST_F(Presenter, SharpTargetIsMadeOnceAndKept)
{
    open(1024, 960);
    sdl2_presenter *p = sdl2_presenter_create(renderer, SDL_PIXELFORMAT_ARGB8888, 256, 240, 0);
    ASSERT_NE(p, nullptr);
    SDL_Rect dst = {0, 0, 1024, 960};
    ASSERT_EQ(sdl2_presenter_copy(p, sdl2_presenter_texture(p), nullptr, &dst, 256, 240, 4), 1);
    SDL_Texture *target = p->sharp;
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(p->sharp_width, 1024);
    EXPECT_EQ(p->sharp_height, 960);
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(sdl2_presenter_copy(p, sdl2_presenter_texture(p), nullptr, &dst, 256, 240, 4), 1);
        EXPECT_EQ(p->sharp, target);
    }
    // Another factor makes another target; a reset drops it.
    ASSERT_EQ(sdl2_presenter_copy(p, sdl2_presenter_texture(p), nullptr, &dst, 256, 240, 2), 1);
    EXPECT_EQ(p->sharp_width, 512);
    // The reset hands back the presenter itself and clears the size along with the pointer.
    EXPECT_EQ(sdl2_presenter_reset_sharp(p), p);
    EXPECT_EQ(p->sharp, nullptr);
    EXPECT_EQ(p->sharp_width, 0);
    // Sizes that cannot be enlarged draw a plain copy.
    EXPECT_EQ(sdl2_presenter_copy(p, sdl2_presenter_texture(p), nullptr, &dst, 0, 240, 4), 1);
    // 256 * 0x7FFFFFF does not fit in 32 bits, so no target may be made from it, yet the copy
    // still has to succeed.
    EXPECT_EQ(sdl2_presenter_copy(p, sdl2_presenter_texture(p), nullptr, &dst, 256, 240, 0x7FFFFFF), 1);
    EXPECT_EQ(p->sharp, nullptr);
    sdl2_presenter_destroy(p);
}

TEST_F(Presenter, ResizeKeepsOrReplaces)
{
    open(16, 16);
    sdl2_presenter *p = sdl2_presenter_create(renderer, SDL_PIXELFORMAT_ARGB8888, 8, 8, 1);
    ASSERT_NE(p, nullptr);
    SDL_Texture *first = sdl2_presenter_texture(p);
    EXPECT_EQ(sdl2_presenter_resize(p, 8, 8), 1);
    EXPECT_EQ(sdl2_presenter_texture(p), first);
    SDL_Rect dst = {0, 0, 16, 16};
    // Makes an enlarged target first, so that its absence after the real resize means something.
    ASSERT_EQ(sdl2_presenter_copy(p, first, nullptr, &dst, 8, 8, 2), 1);
    ASSERT_NE(p->sharp, nullptr);
    EXPECT_EQ(sdl2_presenter_resize(p, 0, 8), 0);
    EXPECT_EQ(sdl2_presenter_texture(p), first);
    // Unequal sides would expose swapped width and height. The enlarged target goes too, as it was
    // sized for the old source.
    EXPECT_EQ(sdl2_presenter_resize(p, 4, 6), 1);
    EXPECT_NE(sdl2_presenter_texture(p), nullptr);
    EXPECT_EQ(p->source_width, 4);
    EXPECT_EQ(p->source_height, 6);
    EXPECT_EQ(p->sharp, nullptr);
    int w = 0, h = 0;
    SDL_QueryTexture(sdl2_presenter_texture(p), nullptr, nullptr, &w, &h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 6);
    sdl2_presenter_destroy(p);
}

TEST_F(Presenter, LinearFilteringFollowsTheSetting)
{
    open(16, 16);
    // The last argument of create is the initial filtering setting, here linear.
    sdl2_presenter *p = sdl2_presenter_create(renderer, SDL_PIXELFORMAT_ARGB8888, 8, 8, 1);
    ASSERT_NE(p, nullptr);
    SDL_ScaleMode mode;
    ASSERT_EQ(SDL_GetTextureScaleMode(sdl2_presenter_texture(p), &mode), 0);
    EXPECT_EQ(mode, SDL_ScaleModeLinear);
    sdl2_presenter_set_linear(p, 0);
    SDL_GetTextureScaleMode(sdl2_presenter_texture(p), &mode);
    EXPECT_EQ(mode, SDL_ScaleModeNearest);
    sdl2_presenter_set_linear(p, -1); // leaves the texture alone
    SDL_GetTextureScaleMode(sdl2_presenter_texture(p), &mode);
    EXPECT_EQ(mode, SDL_ScaleModeNearest);
    // The setting is stored as given even though the texture keeps its nearest filtering.
    EXPECT_EQ(p->linear, -1);
    // A positive value other than 1 also selects linear.
    sdl2_presenter_set_linear(p, 5);
    SDL_GetTextureScaleMode(sdl2_presenter_texture(p), &mode);
    EXPECT_EQ(mode, SDL_ScaleModeLinear);
    // A new texture gets the stored filtering.
    ASSERT_EQ(sdl2_presenter_resize(p, 3, 3), 1);
    SDL_GetTextureScaleMode(sdl2_presenter_texture(p), &mode);
    EXPECT_EQ(mode, SDL_ScaleModeLinear);
    sdl2_presenter_destroy(p);
}

TEST_F(Presenter, PrepareSource)
{
    open(16, 16);
    sdl2_presenter *p = sdl2_presenter_create(renderer, SDL_PIXELFORMAT_ARGB8888, 8, 8, 0);
    ASSERT_NE(p, nullptr);
    int w = 0, h = 0;
    ASSERT_EQ(sdl2_presenter_prepare_source(p, 300, 200, 0, &w, &h), 1);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 200);
    SDL_Texture *made = sdl2_presenter_texture(p);
    // Asking for the same size again keeps the texture, even with the fit flag changed, and the
    // height result may be null.
    ASSERT_EQ(sdl2_presenter_prepare_source(p, 300, 200, 1, &w, nullptr), 1);
    EXPECT_EQ(sdl2_presenter_texture(p), made);
    EXPECT_EQ(p->prepared_width, 300);
    // The software renderer names no limit: fit keeps the size.
    ASSERT_EQ(sdl2_presenter_prepare_source(p, 64, 32, 1, &w, &h), 1);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);
    EXPECT_EQ(sdl2_presenter_prepare_source(p, 0, 32, 1, &w, &h), 0);
    EXPECT_EQ(sdl2_presenter_prepare_source(nullptr, 8, 8, 0, &w, &h), 0);
    sdl2_presenter_destroy(p);
}
