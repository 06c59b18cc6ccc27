// The runtime menu's Dear ImGui renderer and the in-game context on SDL's dummy video driver
// with the software renderer: the layout for a display, the status line's time at any frame
// rate, a render that leaves the renderer as it found it, and a failed backend start.
#include "overlay_host.h"

#include "ui/rez_state_ui.h"
#include "ui/rez_ui_imgui.h"
#include "ui/rez_ui_menu.h"
#include "ui/runtime_ui_imgui.h"

#include <SDL.h>
#include <gtest/gtest.h>

#if REZ_UI_HAVE_IMGUI
#include <imgui.h>
#include <imgui_internal.h>

#include <vector>

namespace {

using overlay_test::FakeWindow;

TEST(RuntimeUiImguiLayout, WindowSizeAndPanesFollowTheDisplay)
{
    struct Case {
        float w, h;
        float scale, window_w, window_h;
        int two_panes;
    } cases[] = {
        {1280, 720, 1.0f, 780, 672, 1},
        {1920, 1080, 1.5f, 1170, 1008, 1},
        {600, 800, 1.0f, 552, 680, 0},   // narrower than 640 g: one pane
        {3840, 2160, 3.0f, 2340, 2016, 1}, // 2160 less 48 g
    };
    for (const Case &c : cases) {
        VorelRuntimeUiImguiLayout l;
        ASSERT_TRUE(vorel_runtime_ui_imgui_layout(0, c.w, c.h, 1.0f, &l));
        EXPECT_FLOAT_EQ(l.scale, c.scale) << c.w;
        EXPECT_FLOAT_EQ(l.window_w, c.window_w) << c.w;
        EXPECT_FLOAT_EQ(l.window_h, c.window_h) << c.w;
        EXPECT_EQ(l.two_panes, c.two_panes) << c.w;
    }
    VorelRuntimeUiImguiLayout l;
    EXPECT_FALSE(vorel_runtime_ui_imgui_layout(0, 0, 720, 1.0f, &l));
    ASSERT_TRUE(vorel_runtime_ui_imgui_layout(VOREL_RUNTIME_UI_TOUCH_LAYOUT, 1280, 720, 1.0f, &l));
    EXPECT_FLOAT_EQ(l.window_w, 1280 - 2 * 20.0f);
    EXPECT_EQ(l.two_panes, 1);
}

// A bare ImGui context (no backends) at a chosen frame rate.
struct BareImgui {
    ImGuiContext *ctx;
    explicit BareImgui(float w, float h)
    {
        ctx = ImGui::CreateContext();
        ImGuiIO &io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(w, h);
        unsigned char *pixels;
        int tw, th;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &tw, &th);
    }
    ~BareImgui() { ImGui::DestroyContext(ctx); }
    void frame(VorelRuntimeUi *ui, float dt)
    {
        ImGui::GetIO().DeltaTime = dt;
        ImGui::NewFrame();
        vorel_runtime_ui_render_imgui(ui);
        ImGui::Render();
    }
};

struct MenuFixture : ::testing::Test {
    FakeWindow window;
    VorelRuntimeUi *ui = nullptr;
    void SetUp() override { ui = rez_ui_menu_create(&window.host); }
    void TearDown() override { rez_ui_menu_destroy(); }
};

TEST_F(MenuFixture, AStatusOf90LastsOneAndAHalfSecondsAtAnyFrameRate)
{
    ASSERT_NE(ui, nullptr);
    BareImgui imgui(1280, 720);
    vorel_runtime_ui_open(ui);
    for (float fps : {30.0f, 144.0f}) {
        ui->status_time = VOREL_RUNTIME_UI_SAVED_TIME; // 90 sixtieths
        ui->status_carry = 0;
        int frames = 0;
        while (ui->status_time && frames < 10000) {
            imgui.frame(ui, 1.0f / fps);
            frames++;
        }
        EXPECT_NEAR(frames / fps, 1.5f, 1.0f / fps + 1e-4f) << fps;
    }
}

TEST_F(MenuFixture, TheWindowIsCentredAt780By672OnA1280By720Display)
{
    ASSERT_NE(ui, nullptr);
    BareImgui imgui(1280, 720);
    vorel_runtime_ui_open(ui);
    imgui.frame(ui, 1.0f / 60);
    imgui.frame(ui, 1.0f / 60);
    char name[64];
    snprintf(name, sizeof name, "##vorel_runtime_ui_%p", (void *)ui);
    ImGuiWindow *w = ImGui::FindWindowByName(name);
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Size.x, 780);
    EXPECT_FLOAT_EQ(w->Size.y, 672);
    EXPECT_FLOAT_EQ(w->Pos.x, (1280 - 780) / 2.0f);
    // A closed menu with a toast draws only the toast.
    vorel_runtime_ui_close(ui);
    vorel_runtime_ui_set_toast(ui, "STATE SAVED", "");
    imgui.frame(ui, 1.0f / 60);
    EXPECT_FALSE(w->Active);
    char toast[64];
    snprintf(toast, sizeof toast, "##vorel_toast_%p", (void *)ui);
    ImGuiWindow *t = ImGui::FindWindowByName(toast);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->Active);
}

// ---- The context on SDL's dummy video driver --------------------------------------------------

struct DummyWindow : ::testing::Test {
    SDL_Window *sdl_window = nullptr;
    SDL_Renderer *renderer = nullptr;
    FakeWindow window;
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        sdl_window = SDL_CreateWindow("overlay", 0, 0, 1280, 720, 0);
        ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
        renderer = SDL_CreateRenderer(sdl_window, -1, SDL_RENDERER_SOFTWARE);
        ASSERT_NE(renderer, nullptr) << SDL_GetError();
        SDL_RenderSetLogicalSize(renderer, 256, 240);
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    }
    void TearDown() override
    {
        rez_ui_shutdown();
        if (renderer)
            SDL_DestroyRenderer(renderer);
        if (sdl_window)
            SDL_DestroyWindow(sdl_window);
        SDL_Quit();
        unsetenv("SDL_VIDEODRIVER");
    }
    struct Snapshot {
        int lw = 0, lh = 0;
        SDL_Rect viewport{};
        SDL_BlendMode blend = SDL_BLENDMODE_INVALID;
        std::vector<uint32_t> pixels;
        bool operator==(const Snapshot &o) const
        {
            return lw == o.lw && lh == o.lh && viewport.x == o.viewport.x && viewport.y == o.viewport.y &&
                   viewport.w == o.viewport.w && viewport.h == o.viewport.h && blend == o.blend;
        }
    };
    Snapshot snap()
    {
        Snapshot s;
        SDL_RenderGetLogicalSize(renderer, &s.lw, &s.lh);
        SDL_RenderGetViewport(renderer, &s.viewport);
        SDL_GetRenderDrawBlendMode(renderer, &s.blend);
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(renderer, &w, &h);
        s.pixels.resize((size_t)w * (size_t)h);
        SDL_Rect keep;
        SDL_RenderGetViewport(renderer, &keep);
        SDL_RenderSetViewport(renderer, nullptr);
        SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, s.pixels.data(), w * 4);
        SDL_RenderSetViewport(renderer, &keep);
        return s;
    }
    void paint()
    {
        SDL_SetRenderDrawColor(renderer, 30, 60, 90, 255);
        SDL_RenderClear(renderer);
    }
};

TEST_F(DummyWindow, WithNothingOpenARenderTouchesNothingAndAfterAnyRenderTheRendererIsRestored)
{
    ASSERT_TRUE(rez_ui_init(sdl_window, renderer, &window.host));
    ASSERT_TRUE(rez_ui_ready());
    paint();
    Snapshot before = snap();
    rez_ui_render();
    Snapshot after = snap();
    EXPECT_TRUE(after == before);
    EXPECT_EQ(after.pixels, before.pixels);
    // With the menu open the picture changes, the renderer's state comes back.
    rez_ui_toggle_menu();
    paint();
    before = snap();
    rez_ui_render();
    rez_ui_render();
    after = snap();
    EXPECT_EQ(after.lw, before.lw);
    EXPECT_EQ(after.lh, before.lh);
    EXPECT_EQ(after.viewport.w, before.viewport.w);
    EXPECT_EQ(after.viewport.h, before.viewport.h);
    EXPECT_EQ(after.viewport.x, before.viewport.x);
    EXPECT_EQ(after.viewport.y, before.viewport.y);
    EXPECT_EQ(after.blend, SDL_BLENDMODE_NONE);
    EXPECT_NE(after.pixels, before.pixels);
    // Events reach the browser through the context.
    rez_ui_toggle_menu();
    ASSERT_TRUE(rez_ui_open_states(0));
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    rez_ui_process_event(&e);
    EXPECT_FALSE(rez_state_ui_is_open());
}

TEST_F(DummyWindow, AFailedBackendStartLeavesEventsAndRenderWithoutEffect)
{
    rez_ui_fail_renderer_backend_once();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(rez_ui_init(sdl_window, renderer, &window.host));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("rez ui: ImGui SDL_Renderer2 initialization failed"), std::string::npos) << err;
    EXPECT_FALSE(rez_ui_ready());
    ASSERT_NE(rez_ui_runtime(), nullptr); // the menu exists for the host's queries
    rez_ui_toggle_menu();
    paint();
    Snapshot before = snap();
    rez_ui_render();
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_DOWN;
    rez_ui_process_event(&e);
    Snapshot after = snap();
    EXPECT_TRUE(after == before);
    EXPECT_EQ(after.pixels, before.pixels);
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
    rez_ui_shutdown();
    EXPECT_EQ(rez_ui_runtime(), nullptr);
}

} // namespace
#endif
