// The shader pass and the presenter on SDL's "opengl" render driver (an X display with
// OpenGL, such as the virtual one scripts/test starts). Without one these tests skip.
#include "host/window/rez_shader.h"
#include "host/window/sdl2.h"
#include "tests/host/window/heavy_shader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Names no version, so the loader has to compile it as 130; the #error stops the fragment stage
// under another version. The vertex stage maps coordinates from 0..1 to clip space -1..1, so the
// quad fills the viewport, and the fragment stage copies the texel unchanged. That makes the plain
// SDL copy an exact reference for it.
const char *kPassThrough = R"(#if defined(VERTEX)
in vec2 VertexCoord;
in vec2 TexCoord;
out vec2 uv;
void main() { uv = TexCoord; gl_Position = vec4(VertexCoord * 2.0 - 1.0, 0.0, 1.0); }
#elif defined(FRAGMENT)
#if __VERSION__ != 130
#error this source must be compiled as version 130
#endif
in vec2 uv;
uniform sampler2D Texture;
void main() { gl_FragColor = texture(Texture, uv); }
#endif
)";

// Needs its own #version 330 as the first line (layout qualifiers on outputs).
const char *kOwnVersion = R"(#version 330
#if defined(VERTEX)
layout(location = 0) in vec2 VertexCoord;
layout(location = 1) in vec2 TexCoord;
out vec2 uv;
void main() { uv = TexCoord; gl_Position = vec4(VertexCoord * 2.0 - 1.0, 0.0, 1.0); }
#elif defined(FRAGMENT)
in vec2 uv;
uniform sampler2D Texture;
layout(location = 0) out vec4 color;
void main() { color = texture(Texture, uv); }
#endif
)";

// Writes its uniforms as colours: red FrameCount, green InputSize.x + TextureSize.y +
// FrameDirection, blue OutputSize.x.
const char *kUniforms = R"(#if defined(VERTEX)
in vec2 VertexCoord;
void main() { gl_Position = vec4(VertexCoord * 2.0 - 1.0, 0.0, 1.0); }
#elif defined(FRAGMENT)
uniform int FrameCount;
uniform int FrameDirection;
uniform vec2 InputSize;
uniform vec2 TextureSize;
uniform vec2 OutputSize;
void main() {
    gl_FragColor = vec4(float(FrameCount), InputSize.x + TextureSize.y + float(FrameDirection), OutputSize.x, 255.0) / 255.0;
}
#endif
)";

// The vertex stage lacks the semicolon after vec4(0.0) on purpose, so RefusalsAreReported gets a
// failure from the compile step and not from linking.
const char *kCompileError =
    "#if defined(VERTEX)\nvoid main() { gl_Position = vec4(0.0) }\n#else\nvoid main() {}\n#endif\n";
// Both stages compile, but their interfaces disagree: linking fails.
const char *kLinkError = R"(#if defined(VERTEX)
out vec2 uv;
void main() { uv = vec2(0.0); gl_Position = vec4(0.0); }
#else
in vec3 uv;
void main() { gl_FragColor = vec4(uv, 1.0); }
#endif
)";

// Each test gets its own SDL session with one OpenGL window, a renderer, a 16x12 test picture and
// a scratch folder for shader files. The helpers follow one pattern: clear the window, draw the
// picture either by SDL or through a shader, then read the pixels back, so that two results can be
// compared as whole vectors.
class ShaderPass : public ::testing::Test {
protected:
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    SDL_Texture *picture = nullptr;
    fs::path dir;
    static constexpr int kW = 64, kH = 48;

    // GTEST_SKIP leaves SetUp at once and the test body does not run, but TearDown still does. The
    // members therefore start as null and TearDown checks each before destroying it.
    void SetUp() override
    {
        // The test name and process id keep tests run in parallel processes out of each other's
        // folders. A folder left under the same name is removed first, so no old shader file can
        // be picked up.
        dir = fs::temp_directory_path() /
              (std::string("rez-glsl-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
               std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (SDL_Init(SDL_INIT_VIDEO) != 0)
            GTEST_SKIP() << "no display: " << SDL_GetError();
        // Stays -1 when SDL lists no driver called "opengl". The skip matters, because
        // SDL_CreateRenderer takes -1 as "choose a driver yourself" and the tests would then run
        // on another backend.
        int index = -1;
        for (int i = 0; i < SDL_GetNumRenderDrivers(); i++) {
            SDL_RendererInfo info;
            if (SDL_GetRenderDriverInfo(i, &info) == 0 && strcmp(info.name, "opengl") == 0)
                index = i;
        }
        if (index < 0)
            GTEST_SKIP() << "SDL has no opengl render driver";
        window = SDL_CreateWindow("shader test", 0, 0, kW, kH, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
        if (!window)
            GTEST_SKIP() << "no OpenGL window: " << SDL_GetError();
        renderer = SDL_CreateRenderer(window, index, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
        if (!renderer)
            GTEST_SKIP() << "no OpenGL renderer: " << SDL_GetError();
        // 16x12 scales to the 64x48 window by exactly 4 both ways, so with nearest sampling each
        // texel becomes a 4x4 block and no rounding can make SDL and the shader differ.
        picture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 16, 12);
        ASSERT_NE(picture, nullptr);
        SDL_SetTextureScaleMode(picture, SDL_ScaleModeNearest);
        SDL_SetTextureBlendMode(picture, SDL_BLENDMODE_NONE);
        // Neighbouring texels get different colours: texel 0 is 0xFF000000 and texel 1 is
        // 0xFF0B1D37. Later products grow past 24 bits, but the extra bits are ORed into an alpha
        // byte that is already 0xFF, so the picture stays opaque.
        std::vector<uint32_t> px(16 * 12);
        for (size_t i = 0; i < px.size(); i++)
            px[i] = 0xFF000000u | (uint32_t)(i * 0x0B1D37u);
        ASSERT_EQ(SDL_UpdateTexture(picture, nullptr, px.data(), 16 * 4), 0);
    }
    // Goes from the dependent object to its owner: texture, renderer, window, then SDL itself. The
    // folder is removed with an error code, so a failed removal does not throw out of the
    // teardown.
    void TearDown() override
    {
        if (picture)
            SDL_DestroyTexture(picture);
        if (renderer)
            SDL_DestroyRenderer(renderer);
        if (window)
            SDL_DestroyWindow(window);
        SDL_Quit();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The stream is a temporary that closes at the end of its statement, so the text is on disk
    // before the path is returned to the shader loader. Returns the full path.
    std::string put(const std::string &name, const std::string &text)
    {
        std::ofstream((dir / name), std::ios::binary) << text;
        return (dir / name).string();
    }
    // Reads back as 0xFF0A141E (10, 20, 30). Tests look for that value to tell an untouched pixel
    // from a drawn one.
    void clear()
    {
        SDL_SetRenderDrawColor(renderer, 10, 20, 30, 255);
        SDL_RenderClear(renderer);
    }
    // Must run before SDL_RenderPresent, after which the back buffer's content is no longer
    // defined. The pitch is kW * 4 = 256 bytes, so the rows are packed without gaps and pixel (x,
    // y) is at y * kW + x.
    std::vector<uint32_t> read()
    {
        std::vector<uint32_t> px(kW * kH);
        EXPECT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, px.data(), kW * 4), 0);
        return px;
    }
    std::vector<uint32_t> plain(const SDL_Rect &dst)
    {
        clear();
        EXPECT_EQ(SDL_RenderCopy(renderer, picture, nullptr, &dst), 0);
        return read();
    }
    // Same steps as plain(), with the shader in place of SDL_RenderCopy. The result 1 is required
    // as well: a draw that declined would leave the clear colour, and the pixel comparison alone
    // would not say why.
    std::vector<uint32_t> through(rez_shader *shader, const SDL_Rect &dst)
    {
        clear();
        EXPECT_EQ(rez_shader_draw(shader, window, renderer, picture, &dst, 0), 1);
        return read();
    }
};

} // namespace

TEST_F(ShaderPass, PassThroughDrawsTheSamePixelsAsThePlainCopy)
{
    testing::internal::CaptureStderr();
    rez_shader *shader = rez_shader_create(renderer, put("pass.glsl", kPassThrough).c_str());
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(shader, nullptr) << err;
    // Three scales: 4x over the whole window, an offset rectangle with 2x across and 3x down
    // (32/16 and 36/12), and 1:1. The offset one shows whether the viewport is placed and flipped
    // the way SDL does it.
    const SDL_Rect rects[] = {{0, 0, kW, kH}, {8, 4, 32, 36}, {0, 0, 16, 12}};
    for (const SDL_Rect &r : rects) {
        SCOPED_TRACE(r.x * 1000 + r.w);
        std::vector<uint32_t> want = plain(r);
        EXPECT_EQ(through(shader, r), want);
        // SDL's own drawing is unharmed afterwards.
        EXPECT_EQ(plain(r), want);
    }
    rez_shader_destroy(shader, 0);
}

TEST_F(ShaderPass, OwnVersionLineStaysFirst)
{
    // GLSL wants #version ahead of everything but comments and blank space. The VERTEX and
    // FRAGMENT defines the loader adds must therefore go after this source's first line; placed
    // before it, they would break compilation and create would return null.
    rez_shader *shader = rez_shader_create(renderer, put("v330.glsl", kOwnVersion).c_str());
    ASSERT_NE(shader, nullptr);
    SDL_Rect r = {0, 0, kW, kH};
    std::vector<uint32_t> want = plain(r);
    EXPECT_EQ(through(shader, r), want);
    rez_shader_destroy(shader, 0);
}

TEST_F(ShaderPass, PresetWithQuotedFilterIsUsed)
{
    // Written before the preset is loaded, because shader0 names it without a folder and it has to
    // be found beside one.glslp.
    put("pass.glsl", kPassThrough);
    std::string preset = put("one.glslp", "shaders = 1\nshader0 = pass.glsl\nfilter_linear0 = \"false\"\n");
    rez_shader *shader = rez_shader_create(renderer, preset.c_str());
    ASSERT_NE(shader, nullptr);
    SDL_Rect r = {0, 0, kW, kH};
    std::vector<uint32_t> want = plain(r);
    // The draw below passes 1 for smoothing where through() passes 0, so the steps are written out
    // here. At 4x a linear filter would blend texel edges and differ from the nearest-sampled
    // reference.
    clear();
    // The preset's filter wins over the window's smoothing choice.
    EXPECT_EQ(rez_shader_draw(shader, window, renderer, picture, &r, 1), 1);
    EXPECT_EQ(read(), want);
    rez_shader_destroy(shader, 0);
}

TEST_F(ShaderPass, UniformsAndFrameCount)
{
    rez_shader *shader = rez_shader_create(renderer, put("u.glsl", kUniforms).c_str());
    ASSERT_NE(shader, nullptr);
    SDL_Rect r = {0, 0, 40, 20};
    for (uint32_t frame = 0; frame < 3; frame++) {
        clear();
        ASSERT_EQ(rez_shader_draw(shader, window, renderer, picture, &r, 0), 1);
        std::vector<uint32_t> px = read();
        // Traced for frame 2: red 2, green 16 + 12 + 1 = 29 (picture width, picture height,
        // forward direction), blue 40 (destination width), giving 0xFF021D28. The first draw has
        // to report frame 0, and each further draw one more.
        EXPECT_EQ(px[0], 0xFF000000u | (frame << 16) | ((16u + 12u + 1u) << 8) | 40u) << frame;
        EXPECT_EQ(px[45], 0xFF0A141Eu); // outside the destination: the clear colour
    }
    rez_shader_destroy(shader, 0);
}

TEST_F(ShaderPass, DrawDeclinesWithTargetOrEmptyRectangle)
{
    rez_shader *shader = rez_shader_create(renderer, put("pass.glsl", kPassThrough).c_str());
    ASSERT_NE(shader, nullptr);
    // A width of 0 is enough to count as empty, although the height is 10. The return value 0
    // tells the caller that nothing was drawn and that it must draw the picture itself.
    SDL_Rect empty = {4, 4, 0, 10};
    EXPECT_EQ(rez_shader_draw(shader, window, renderer, picture, &empty, 0), 0);
    SDL_Texture *target = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, 8, 8);
    ASSERT_NE(target, nullptr);
    // A render target and then a clip rectangle are set one at a time, and each alone must make
    // the draw decline. The last draw, with both undone, returns 1, which shows that the refusals
    // came from that state and left the shader usable.
    SDL_SetRenderTarget(renderer, target);
    SDL_Rect r = {0, 0, 8, 8};
    EXPECT_EQ(rez_shader_draw(shader, window, renderer, picture, &r, 0), 0);
    SDL_SetRenderTarget(renderer, nullptr);
    SDL_RenderSetClipRect(renderer, &r);
    EXPECT_EQ(rez_shader_draw(shader, window, renderer, picture, &r, 0), 0);
    SDL_RenderSetClipRect(renderer, nullptr);
    EXPECT_EQ(rez_shader_draw(shader, window, renderer, picture, &r, 0), 1);
    SDL_DestroyTexture(target);
    rez_shader_destroy(shader, 1); // a lost context: only the record is freed
}

TEST_F(ShaderPass, RefusalsAreReported)
{
    // The initialisers write their files as the array is built. nothere.glsl is deliberately not
    // written, and each message is a fragment looked for anywhere in the captured stderr.
    struct Case {
        std::string path;
        const char *message;
    } cases[] = {
        {put("bad.glsl", kCompileError), "[Video shader] compile: "},
        {put("nolink.glsl", kLinkError), "[Video shader] link: "},
        {put("missing.glslp", "shaders = 1\nshader0 = nothere.glsl\n"), "nothere.glsl"},
        {put("two.glslp", "shaders = 2\nshader0 = bad.glsl\n"), "only one pass"},
        {put("empty.glsl", ""), "empty file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        testing::internal::CaptureStderr();
        rez_shader *shader = rez_shader_create(renderer, c.path.c_str());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(shader, nullptr);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // The pointer is null here, so this also exercises destroying a shader that was refused.
        rez_shader_destroy(shader, 0);
    }
    // SDL still draws normally after the refusals.
    SDL_Rect r = {0, 0, kW, kH};
    std::vector<uint32_t> first = plain(r);
    EXPECT_EQ(plain(r), first);
    // The picture's first texel is 0xFF000000, so finding anything but the clear colour proves
    // that the copy reached the window.
    EXPECT_NE(first[0], 0xFF0A141Eu);
}

TEST_F(ShaderPass, PresenterReportsATargetBeyondTheRendererLimitOnce)
{
    SDL_RendererInfo info;
    ASSERT_EQ(SDL_GetRendererInfo(renderer, &info), 0);
    if (info.max_texture_width <= 0)
        GTEST_SKIP() << "renderer names no texture limit";
    sdl2_presenter *p = sdl2_presenter_create(renderer, SDL_PIXELFORMAT_ARGB8888, 256, 240, 0);
    ASSERT_NE(p, nullptr);
    // Integer division plus one gives the smallest factor whose 240 side passes the limit. With a
    // limit of 16384 that is 68 + 1 = 69, and 240 * 69 = 16560, while 240 * 68 = 16320 would still
    // fit.
    int factor = info.max_texture_width / 240 + 1; // target just beyond the limit
    SDL_Rect dst = {0, 0, kW, kH};
    testing::internal::CaptureStderr();
    // All four copies must succeed through the fallback. The exact comparison of stderr with one
    // line then shows that the last three said nothing.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(sdl2_presenter_copy(p, sdl2_presenter_texture(p), nullptr, &dst, 256, 240, factor), 1);
    std::string err = testing::internal::GetCapturedStderr();
    char expect[200];
    snprintf(expect, sizeof expect,
             "vorel-presentation: sharp target %dx%d exceeds renderer limit %dx%d; using nearest fallback\n",
             256 * factor, 240 * factor, info.max_texture_width, info.max_texture_height);
    EXPECT_EQ(err, expect);
    EXPECT_EQ(p->sharp, nullptr);
    // A size that fits makes a target and clears the mark.
    ASSERT_EQ(sdl2_presenter_copy(p, sdl2_presenter_texture(p), nullptr, &dst, 256, 240, 2), 1);
    EXPECT_NE(p->sharp, nullptr);
    EXPECT_EQ(p->fallback_reported, 0);
    sdl2_presenter_destroy(p);
}

// The OpenGL version is fixed per process by the driver's override variable, so each
// version runs in a fresh child process.
static void create_with_version(const char *version)
{
    // Must be set before a GL context exists, since Mesa reads the override when it creates one.
    setenv("MESA_GL_VERSION_OVERRIDE", version, 1);
    // 10 means that no window or renderer could be made. It differs from both expected codes, so
    // such a failure is not mistaken for a refused shader (1) or a created one (0).
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        exit(10);
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    SDL_Window *w = SDL_CreateWindow("v", 0, 0, 32, 32, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    SDL_Renderer *r = w ? SDL_CreateRenderer(w, -1, SDL_RENDERER_ACCELERATED) : nullptr;
    if (!r)
        exit(10);
    std::string path = (fs::temp_directory_path() / ("rez-version-" + std::to_string(getpid()) + ".glsl")).string();
    std::ofstream(path) << kPassThrough;
    rez_shader *s = rez_shader_create(r, path.c_str());
    fs::remove(path);
    exit(s ? 0 : 1);
}

TEST(ShaderVersion, Below33IsRefused)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    // The threadsafe style starts the test binary afresh for each child instead of only forking,
    // so no GL driver state of this process is carried into the version check.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(create_with_version("3.2COMPAT"), ::testing::ExitedWithCode(1), "needs OpenGL 3.3 or later");
    EXPECT_EXIT(create_with_version("3.3COMPAT"), ::testing::ExitedWithCode(0), "");
}

// A pass far too heavy for the machine is timed on the GPU and given up after a few draws,
// with one message naming the shader; the caller then draws the standard output. A light one
// is never given up.
TEST_F(ShaderPass, AFarTooHeavyPassIsGivenUpWithAMessage)
{
    const std::string heavy = put("heavy.glsl", window_test::heavy_shader(60000));
    const std::string light = put("pass.glsl", kPassThrough);
    const SDL_Rect r = {0, 0, kW, kH};
    for (const std::string &path : {light, heavy}) {
        SCOPED_TRACE(path);
        rez_shader *shader = rez_shader_create(renderer, path.c_str());
        ASSERT_NE(shader, nullptr);
        testing::internal::CaptureStderr();
        int drawn = 0, given_up_at = -1;
        // Stops at the first draw after which the shader counts as too slow, or after 12 draws.
        // given_up_at holds that draw's index from 0, and stays -1 for a shader that keeps up.
        for (int i = 0; i < 12 && given_up_at < 0; i++) {
            clear();
            drawn += rez_shader_draw(shader, window, renderer, picture, &r, 0);
            SDL_RenderPresent(renderer);
            if (rez_shader_too_slow(shader))
                given_up_at = i;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        if (path == light) {
            EXPECT_EQ(given_up_at, -1);
            EXPECT_EQ(drawn, 12);
            EXPECT_EQ(err, "");
        } else {
            // Indexes start at 0, so a shader given up at index REZ_SHADER_SLOW_DRAWS - 1 has had
            // exactly that many draws. If it is given up at index 5, draws 0 to 4 returned 1 and
            // draw 5 returned 0, so drawn is 5 too.
            EXPECT_GE(given_up_at, REZ_SHADER_SLOW_DRAWS - 1) << "given up before its draws were timed";
            EXPECT_EQ(drawn, given_up_at) << "the draw that gives up draws nothing";
            EXPECT_EQ(err.rfind("[Video shader] " + heavy + " is too heavy for this machine (", 0), 0u) << err;
            EXPECT_NE(err.find("; using standard SDL output\n"), std::string::npos) << err;
            // The first newline is also the last character, so exactly one line was written.
            EXPECT_EQ(err.find('\n'), err.size() - 1) << "said once: " << err;
            // From now on the caller draws: the shader draws nothing more.
            clear();
            EXPECT_EQ(rez_shader_draw(shader, window, renderer, picture, &r, 0), 0);
        }
        rez_shader_destroy(shader, 0);
    }
    EXPECT_EQ(rez_shader_too_slow(nullptr), 0);
}
