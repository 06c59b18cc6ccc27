// Pictures of the in-game overlays drawn by Dear ImGui through its SDL_Renderer backend on a
// software renderer, at one, two and three times the NES picture (256x240, 512x480, 768x720):
// the pause menu's section list, its Display page and the save-state browser, in the program's
// overlay font (Lato at 20 pixels). Compared with the goldens beside this file; a share of at
// most 0.5 % of the pixels may differ by more than 8 in a channel (the font rasteriser's
// rounding). Dear ImGui is built without SSE, so the outlines fall on the same pixels on every
// processor (see the reciprocal square root test below). Regenerate them (then look at each one
// enlarged before committing):
//   REZ_UPDATE_GOLDENS=1 build/tests/test_ui --gtest_filter='OverlayGolden.*'
#include "overlay_host.h"

#include "ui/rez_state_ui.h"
#include "ui/rez_ui_menu.h"
#include "ui/imgui/runtime_ui_imgui.h"

#include <SDL.h>
#include <gtest/gtest.h>

#if REZ_UI_HAVE_IMGUI
#include <backends/imgui_impl_sdlrenderer.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/stb_png_read.h"
#include "support/stb_png_write.h"

namespace {

using overlay_test::FakeWindow;

const char *const kLato = "/usr/share/fonts/truetype/lato/Lato-Regular.ttf";

// A software renderer on a surface of the display's size with its own ImGui context.
struct SoftwareOverlay {
    int w, h;
    SDL_Surface *surface = nullptr;
    SDL_Renderer *renderer = nullptr;
    ImGuiContext *ctx = nullptr;
    SoftwareOverlay(int width, int height) : w(width), h(height)
    {
        surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
        ctx = ImGui::CreateContext();
        ImGuiIO &io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2((float)w, (float)h);
        io.FontDefault = io.Fonts->AddFontFromFileTTF(kLato, 20.0f);
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        ImGui::StyleColorsDark();
        if (renderer)
            ImGui_ImplSDLRenderer_Init(renderer);
    }
    ~SoftwareOverlay()
    {
        if (renderer)
            ImGui_ImplSDLRenderer_Shutdown();
        ImGui::DestroyContext(ctx);
        if (renderer)
            SDL_DestroyRenderer(renderer);
        if (surface)
            SDL_FreeSurface(surface);
    }
    // Frames over a picture of even stripes (so the backdrop's dimming shows); the last one
    // stays on the surface.
    template <class F>
    void frames(F draw, int count = 3)
    {
        for (int i = 0; i < count; i++) {
            ImGui::GetIO().DeltaTime = 1.0f / 60;
            ImGui_ImplSDLRenderer_NewFrame();
            ImGui::NewFrame();
            draw();
            ImGui::Render();
            SDL_SetRenderDrawColor(renderer, 40, 90, 160, 255);
            SDL_RenderClear(renderer);
            SDL_SetRenderDrawColor(renderer, 200, 120, 40, 255);
            for (int x = 0; x < w; x += 32) {
                SDL_Rect r{x, 0, 16, h};
                SDL_RenderFillRect(renderer, &r);
            }
            ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
            SDL_RenderFlush(renderer);
        }
    }
    std::vector<unsigned char> rgb() const
    {
        std::vector<unsigned char> out((size_t)w * h * 3);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                uint32_t px = ((const uint32_t *)((const uint8_t *)surface->pixels + (size_t)y * surface->pitch))[x];
                unsigned char *o = &out[((size_t)y * w + x) * 3];
                o[0] = (unsigned char)(px >> 16);
                o[1] = (unsigned char)(px >> 8);
                o[2] = (unsigned char)px;
            }
        return out;
    }
};

void expect_golden(const SoftwareOverlay &o, const char *name)
{
    std::string path = std::string(REZ_SOURCE_DIR) + "/tests/ui/golden/" + name;
    std::vector<unsigned char> got = o.rgb();
    const char *update = getenv("REZ_UPDATE_GOLDENS");
    if (update && std::string(update) == "1") {
        ASSERT_NE(stbi_write_png(path.c_str(), o.w, o.h, 3, got.data(), o.w * 3), 0) << path;
    }
    int w = 0, h = 0, channels = 0;
    unsigned char *want = stbi_load(path.c_str(), &w, &h, &channels, 3);
    ASSERT_NE(want, nullptr) << "missing golden " << path;
    ASSERT_EQ(w, o.w);
    ASSERT_EQ(h, o.h);
    size_t bad = 0;
    for (size_t i = 0; i < (size_t)w * h; i++) {
        int d = 0;
        for (int c = 0; c < 3; c++)
            d = std::max(d, abs(got[i * 3 + c] - want[i * 3 + c]));
        bad += d > 8;
    }
    stbi_image_free(want);
    EXPECT_LE((double)bad / ((double)w * h), 0.005) << bad << " pixels differ from " << path;
}

struct OverlayGolden : ::testing::Test {
    overlay_test::TempFolder dir;
    FakeWindow *window = nullptr;
    VorelRuntimeUi *ui = nullptr;
    void SetUp() override
    {
        if (access(kLato, R_OK) != 0)
            GTEST_SKIP() << kLato << " is missing (scripts/setup installs fonts-lato)";
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        window = new FakeWindow((dir.path / "saves" / "game.cycstate").string());
        ui = rez_ui_menu_create(&window->host);
        rez_state_ui_configure(1, 100, 4);
        rez_state_ui_init(nullptr, &window->host);
    }
    void TearDown() override
    {
        rez_state_ui_shutdown();
        rez_ui_menu_destroy();
        delete window;
    }
};

TEST_F(OverlayGolden, PauseMenuAndBrowserAtOneTwoAndThreeTimes)
{
    ASSERT_NE(ui, nullptr);
    const struct {
        int w, h;
        const char *sections, *page, *browser;
    } cases[] = {
        {256, 240, "overlay_sections_1x.png", "overlay_display_1x.png", "overlay_browser_1x.png"},
        {512, 480, "overlay_sections_2x.png", "overlay_display_2x.png", "overlay_browser_2x.png"},
        {768, 720, "overlay_sections_3x.png", "overlay_display_3x.png", "overlay_browser_3x.png"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.w);
        SoftwareOverlay o(c.w, c.h);
        ASSERT_NE(o.renderer, nullptr) << SDL_GetError();
        vorel_runtime_ui_open(ui);
        ui->section = 0;
        ui->in_page = 0;
        ui->row = 0;
        o.frames([&] { vorel_runtime_ui_render_imgui(ui); });
        expect_golden(o, c.sections);
        ASSERT_TRUE(vorel_runtime_ui_enter_section(ui, 0));
        ui->row = 1; // Window scale
        o.frames([&] { vorel_runtime_ui_render_imgui(ui); });
        expect_golden(o, c.page);
        vorel_runtime_ui_close(ui);
        ASSERT_TRUE(rez_state_ui_open(REZ_STATE_UI_PAGE_SLOTS));
        o.frames([&] { rez_state_ui_render(); });
        expect_golden(o, c.browser);
        rez_state_ui_close();
    }
}

// Dear ImGui places the edges of lines and borders with its reciprocal square root; these
// pictures are the same on every processor only when that is 1/sqrtf, rounded alike
// everywhere, and not the SSE estimate (rsqrtss), which differs between processor makers and
// moves outlines by a pixel (scripts/build-imgui builds Dear ImGui without SSE).
TEST(OverlayGoldenMath, ReciprocalSquareRootIsTheSameOnEveryProcessor)
{
    const float values[] = {2.0f, 3.0f, 0.5f, 10.0f, 1234.5f, 0.0625f, 1e-4f};
    for (float v : values)
        EXPECT_EQ(ImRsqrt(v), 1.0f / sqrtf(v)) << v;
}

// A title too long for the header at one time the picture gives way to the subtitle: it ends in
// "..." before "FAMICOM DISK SYSTEM" instead of running into it.
TEST_F(OverlayGolden, ALongTitleGivesWayToTheSubtitle)
{
    window->host.title = "Stand-in cartridge with a name far too long for the header";
    window->host.disk_program = 1;
    ui = rez_ui_menu_create(&window->host);
    ASSERT_NE(ui, nullptr);
    SoftwareOverlay o(256, 240);
    ASSERT_NE(o.renderer, nullptr) << SDL_GetError();
    vorel_runtime_ui_open(ui);
    o.frames([&] { vorel_runtime_ui_render_imgui(ui); });
    expect_golden(o, "overlay_long_title_1x.png");
}

} // namespace
#endif
