// The runtime menu's Dear ImGui renderer and the in-game context on SDL's dummy video driver
// with the software renderer: the layout for a display, the status line's time at any frame
// rate, a render that leaves the renderer as it found it, and a failed backend start.
#include "overlay_host.h"

#include "ui/rez_state_ui.h"
#include "ui/rez_ui_imgui.h"
#include "ui/rez_ui_menu.h"
#include "ui/rez_ui_press_latch.h"
#include "ui/imgui/runtime_ui_imgui.h"
#include "runtime/rez_session.h"

#include <SDL.h>
#include <gtest/gtest.h>

#if REZ_UI_HAVE_IMGUI
#include <imgui.h>
#include <imgui_internal.h>

#include <unistd.h>

#include <string>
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
        {600, 800, 1.0f, 552, 680, 0},     // narrower than 640 g: one pane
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
    // With a font file (when it exists) its face at size is the default font, as the browser's
    // Lato at 20 pixels is in the program.
    explicit BareImgui(float w, float h, const char *font = nullptr, float size = 20.0f)
    {
        ctx = ImGui::CreateContext();
        ImGuiIO &io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(w, h);
        if (font && access(font, R_OK) == 0)
            io.FontDefault = io.Fonts->AddFontFromFileTTF(font, size);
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

// The pointer over the two panes: hovering another section shows its page without entering
// it; a click on an integer row selects the row and leaves its value alone.
TEST_F(MenuFixture, HoverShowsASectionAndAClickOnAnIntegerRowOnlySelectsIt)
{
    ASSERT_NE(ui, nullptr);
    BareImgui imgui(1280, 720);
    vorel_runtime_ui_open(ui);
    ImGuiIO &io = ImGui::GetIO();
    io.MousePos = ImVec2(-1, -1);
    imgui.frame(ui, 1.0f / 60);
    ASSERT_EQ(ui->section, 0u);
    bool shown = false;
    for (float y = 60; y < 600 && !shown; y += 4) {
        io.MousePos = ImVec2(330, y); // the section list of the centred window
        imgui.frame(ui, 1.0f / 60);
        shown = ui->section == 2;
        EXPECT_EQ(ui->in_page, 0u);
    }
    EXPECT_TRUE(shown) << "no hover reached the third section";
    // A resting pointer does not take the selection back from the keys.
    vorel_runtime_ui_handle_input(ui, VOREL_RUNTIME_UI_INPUT_DOWN, 1, 0);
    uint64_t keyed = ui->section;
    EXPECT_NE(keyed, 2u);
    imgui.frame(ui, 1.0f / 60);
    imgui.frame(ui, 1.0f / 60);
    EXPECT_EQ(ui->section, keyed);
    // The Display page: move the pointer down the page until the row of item is under it,
    // then click there.
    ASSERT_TRUE(vorel_runtime_ui_enter_section(ui, 0));
    auto click_row = [&](const VorelRuntimeUiItem *item) {
        bool over = false;
        for (float y = 60; y < 600 && !over; y += 4) {
            io.MousePos = ImVec2(700, y);
            imgui.frame(ui, 1.0f / 60);
            over = vorel_runtime_ui_page_entry(ui, ui->row, nullptr, 0) == item;
        }
        io.MouseDown[0] = true;
        imgui.frame(ui, 1.0f / 60);
        io.MouseDown[0] = false;
        imgui.frame(ui, 1.0f / 60);
        return over;
    };
    window.window_scale = 3;
    const VorelRuntimeUiItem *scale = rez_ui_menu_item("display.window_scale");
    ASSERT_TRUE(click_row(scale));
    EXPECT_EQ(vorel_runtime_ui_page_entry(ui, ui->row, nullptr, 0), scale);
    EXPECT_EQ(window.window_scale, 3);
    // A click on the choice row above steps it.
    ASSERT_TRUE(click_row(rez_ui_menu_item("display.fullscreen")));
    EXPECT_EQ(window.fullscreen, 1);
}

// The bare context has no platform backend: the frame reads io.MouseDown alone.
void to_bare_imgui(const SDL_Event *, void *) {}

// A click that comes with the pointer's move from another row, its events cut into passes as a
// loaded machine cuts them, through the program's press latch: the row it lands on steps once.
// (A press in the very frame that first sees the pointer on the row, which SDL's own button
// state would give ImGui, is lost to the row.)
TEST_F(MenuFixture, AClickFromAnotherRowStepsItsRowOnceHoweverItsEventsAreBatched)
{
    ASSERT_NE(ui, nullptr);
    BareImgui imgui(1280, 720);
    vorel_runtime_ui_open(ui);
    ImGuiIO &io = ImGui::GetIO();
    ASSERT_TRUE(vorel_runtime_ui_enter_section(ui, 0)); // Display: Fullscreen, Window scale
    const VorelRuntimeUiItem *full = rez_ui_menu_item("display.fullscreen");
    const VorelRuntimeUiItem *scale = rez_ui_menu_item("display.window_scale");
    auto row_y = [&](const VorelRuntimeUiItem *item) {
        for (float y = 60; y < 600; y += 4) {
            io.MousePos = ImVec2(700, y);
            ui->row = 99; // no row: only the hover selects one
            imgui.frame(ui, 1.0f / 60);
            if (ui->in_page && vorel_runtime_ui_page_entry(ui, ui->row, nullptr, 0) == item)
                return y + 8;
        }
        return -1.0f;
    };
    float full_y = row_y(full), scale_y = row_y(scale);
    ASSERT_GT(full_y, 0);
    ASSERT_GT(scale_y, 0);
    // The cause: the button down in the frame the pointer arrives from the other row.
    io.MousePos = ImVec2(700, scale_y);
    imgui.frame(ui, 1.0f / 60);
    int before = window.fullscreen;
    io.MousePos = ImVec2(700, full_y);
    io.MouseDown[0] = true;
    imgui.frame(ui, 1.0f / 60);
    io.MouseDown[0] = false;
    imgui.frame(ui, 1.0f / 60);
    EXPECT_EQ(window.fullscreen, before) << "ImGui took a press in the frame the pointer arrived";
    struct Case {
        const char *what;
        std::vector<std::string> batches; // 'm' the move, 'p' the press, 'r' the release
    } cases[] = {
        {"move, press and release in one pass", {"mpr", "", "", ""}},
        {"move and press in one pass, the release in the next", {"mp", "r", "", ""}},
        {"move and press, the release two passes later", {"mp", "", "r", ""}},
    };
    for (const Case &c : cases) {
        io.MousePos = ImVec2(700, scale_y);
        imgui.frame(ui, 1.0f / 60);
        imgui.frame(ui, 1.0f / 60);
        before = window.fullscreen;
        rez_ui_press_latch latch{};
        bool platform = false;
        for (const std::string &batch : c.batches) {
            for (char k : batch) {
                if (k == 'm') {
                    io.MousePos = ImVec2(700, full_y);
                    continue;
                }
                SDL_Event e{};
                e.type = k == 'p' ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
                e.button.button = SDL_BUTTON_LEFT;
                platform = k == 'p';
                rez_ui_press_latch_hold(&latch, &e);
            }
            rez_ui_press_latch_release(&latch, to_bare_imgui, nullptr);
            const bool platform_down[REZ_UI_PRESS_BUTTONS] = {platform, false, false};
            bool down[REZ_UI_PRESS_BUTTONS] = {};
            rez_ui_press_latch_buttons(&latch, platform_down, down);
            io.MouseDown[0] = down[0];
            imgui.frame(ui, 1.0f / 60);
            rez_ui_press_latch_drawn(&latch);
        }
        EXPECT_EQ(vorel_runtime_ui_page_entry(ui, ui->row, nullptr, 0), full) << c.what;
        EXPECT_EQ(window.fullscreen, (before + 1) % 3) << c.what; // one step of Windowed, Borderless, Exclusive
    }
}

// Game items with a null label, a choice without choices and an integer without a range are
// listed and drawn without harm by both renderers.
TEST(GameItems, NullLabelsAndChoiceCountZeroAreDrawn)
{
    FakeWindow window;
    static int value = 3;
    static const rez_host_menu_callbacks callbacks = {
        .user = nullptr,
        .get = [](void *, const VorelRuntimeUiItem *, int *v) { return *v = value, true; },
        .set = [](void *, const VorelRuntimeUiItem *, int v) { return value = v, true; },
        .action = nullptr,
        .enabled = nullptr,
    };
    VorelRuntimeUiItem items[3] = {};
    items[0].key = "zv4.blank";
    items[0].section_path = "Display";
    items[0].kind = VOREL_RUNTIME_UI_TOGGLE; // label null
    items[1].key = "zv4.empty_choice";
    items[1].section_path = "Display";
    items[1].label = "Empty choice";
    items[1].kind = VOREL_RUNTIME_UI_CHOICE; // choices null, count 0
    items[2].key = "zv4.number";
    items[2].label = nullptr;
    items[2].section_path = nullptr;
    items[2].kind = VOREL_RUNTIME_UI_INT;
    rez_host_extras_table extras{};
    extras.menu_items = items;
    extras.menu_item_count = 3;
    extras.menu_callbacks = &callbacks;
    window.host.extras = &extras;
    VorelRuntimeUi *ui = rez_ui_menu_create(&window.host);
    ASSERT_NE(ui, nullptr);
    BareImgui imgui(1280, 720);
    vorel_runtime_ui_open(ui);
    ASSERT_TRUE(vorel_runtime_ui_open_section(ui, "Display"));
    std::vector<uint32_t> pixels(640 * 480);
    for (uint64_t row = 0; row < vorel_runtime_ui_page_entry_count(ui); row++) {
        ui->row = row;
        imgui.frame(ui, 1.0f / 60);
        vorel_runtime_ui_adjust_current(ui, 1, 1, 0);
        vorel_runtime_ui_render_argb8888(ui, pixels.data(), 640, 480, 640 * 4);
        imgui.frame(ui, 1.0f / 60);
    }
    VorelRuntimeUiRow r;
    bool found = false;
    for (uint64_t i = 0; i < vorel_runtime_ui_view_row_count(ui); i++)
        if (vorel_runtime_ui_view_row(ui, i, &r) && r.item && r.item == rez_ui_menu_item("zv4.blank"))
            found = true;
    EXPECT_TRUE(found);
    EXPECT_NE(rez_ui_menu_item("zv4.empty_choice"), nullptr);
    rez_ui_menu_destroy();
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

// The program's overlay font (Lato at 20 pixels, the first font of the in-game context).
const char *const kLato = "/usr/share/fonts/truetype/lato/Lato-Regular.ttf";

// The children of a window drawn this frame (its panes).
std::vector<ImGuiWindow *> children_of(ImGuiWindow *parent)
{
    std::vector<ImGuiWindow *> found;
    for (ImGuiWindow *w : GImGui->Windows)
        if (w->ParentWindow == parent && w->Active && (w->Flags & ImGuiWindowFlags_ChildWindow))
            found.push_back(w);
    return found;
}

// From a window at one time the picture up, the menu's panes hold what they list without
// scrolling (every section row of the list is whole) and the window holds its header, panes
// and footer: nothing reaches past its bottom.
TEST_F(MenuFixture, AtOneTwoAndThreeTimesThePictureTheMenuFitsItsWindow)
{
    ASSERT_NE(ui, nullptr);
    struct Case {
        float w, h;
        int panes;
        bool status; // the "Saved" line is showing
    } cases[] = {
        {256, 240, 1, false}, {256, 240, 1, true}, {512, 480, 1, true}, {768, 720, 2, false}, {768, 720, 2, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w);
        SCOPED_TRACE(c.status);
        BareImgui imgui(c.w, c.h, kLato);
        ImGui::GetIO().MousePos = ImVec2(-1, -1);
        vorel_runtime_ui_open(ui);
        snprintf(ui->status, sizeof ui->status, "%s", "Saved");
        ui->status_time = c.status ? 600 : 0;
        for (int i = 0; i < 3; i++)
            imgui.frame(ui, 1.0f / 60);
        char name[64];
        snprintf(name, sizeof name, "##vorel_runtime_ui_%p", (void *)ui);
        ImGuiWindow *w = ImGui::FindWindowByName(name);
        ASSERT_NE(w, nullptr);
        EXPECT_LE(w->Size.x, c.w);
        EXPECT_LE(w->Size.y, c.h);
        // The content (header, panes, footer) ends inside the window's padding.
        EXPECT_LE(w->ContentSize.y, w->Size.y - 2 * w->WindowPadding.y + 0.5f);
        std::vector<ImGuiWindow *> panes = children_of(w);
        ASSERT_EQ((int)panes.size(), c.panes);
        for (ImGuiWindow *pane : panes) {
            EXPECT_EQ(pane->ScrollMax.y, 0.0f) << pane->Name;
        }
        vorel_runtime_ui_close(ui);
        imgui.frame(ui, 1.0f / 60);
    }
}

// The save-state browser fits its window at every size: only its slot list scrolls, the window
// itself never shows a scroll bar.
struct BrowserWindow : ::testing::Test {
    overlay_test::TempFolder dir;
    FakeWindow *window = nullptr;
    void SetUp() override
    {
        window = new FakeWindow((dir.path / "saves" / "game.cycstate").string());
        rez_state_ui_configure(1, 100, 4);
        rez_state_ui_init(nullptr, &window->host);
    }
    void TearDown() override
    {
        rez_state_ui_shutdown();
        delete window;
    }
};

TEST_F(BrowserWindow, TheBrowserWindowNeverScrollsItself)
{
    if (access(kLato, R_OK) != 0)
        GTEST_SKIP() << kLato << " is missing (scripts/setup installs fonts-lato)";
    struct Case {
        float w, h;
    } cases[] = {{256, 240}, {512, 480}, {1024, 960}, {1920, 1080}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w);
        BareImgui imgui(c.w, c.h, kLato);
        ASSERT_TRUE(rez_state_ui_open(REZ_STATE_UI_PAGE_SLOTS));
        for (int i = 0; i < 3; i++) {
            ImGui::GetIO().DeltaTime = 1.0f / 60;
            ImGui::NewFrame();
            rez_state_ui_render();
            ImGui::Render();
        }
        ImGuiWindow *w = ImGui::FindWindowByName("Save states###rez_states");
        ASSERT_NE(w, nullptr);
        EXPECT_FALSE(w->ScrollbarY);
        EXPECT_EQ(w->ScrollMax.y, 0.0f);
        EXPECT_LE(w->ContentSize.y, w->Size.y - w->TitleBarHeight() - 2 * w->WindowPadding.y + 0.5f);
        EXPECT_EQ(children_of(w).size(), 1u); // the slot list
        rez_state_ui_close();
    }
}

} // namespace
#endif
