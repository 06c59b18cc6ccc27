// The in-game context's mouse-button latch without a window: however the window's passes cut
// a click's events into batches, and whatever the platform's button state already says, each
// click reaches ImGui as one frame with the button down between frames with it up, never in
// the frame that first sees the pointer where it was pressed.
#include "ui/rez_ui_press_latch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void record(const SDL_Event *e, void *context) { ((std::vector<Uint32> *)context)->push_back(e->type); }

SDL_Event button(Uint32 type, Uint8 which = SDL_BUTTON_LEFT)
{
    SDL_Event e{};
    e.type = type;
    e.button.button = which;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    return e;
}

// Runs one pass per batch: its events arrive ('p' a press, 'r' a release, 'm' a motion, 'u' the
// platform's button goes up with no event), then a frame is drawn. The platform's state is the
// one its events left, as SDL's is once it took them. Returns the left button as each frame
// saw it ('X' down, '_' up) and checks that every button event reached ImGui once, in order.
std::string frames(const std::vector<std::string> &batches)
{
    rez_ui_press_latch latch{};
    std::vector<Uint32> sent, handed;
    bool platform = false;
    std::string seen;
    for (const std::string &batch : batches) {
        for (char c : batch) {
            if (c == 'u') {
                platform = false;
                continue;
            }
            SDL_Event e{};
            if (c == 'm')
                e.type = SDL_MOUSEMOTION;
            else
                e = button(c == 'p' ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP);
            if (c != 'm') {
                platform = c == 'p';
                sent.push_back(e.type);
            }
            if (!rez_ui_press_latch_hold(&latch, &e) && c != 'm')
                handed.push_back(e.type);
        }
        rez_ui_press_latch_release(&latch, record, &handed);
        const bool platform_down[REZ_UI_PRESS_BUTTONS] = {platform, false, false};
        bool down[REZ_UI_PRESS_BUTTONS] = {};
        rez_ui_press_latch_buttons(&latch, platform_down, down);
        EXPECT_FALSE(down[1] || down[2]);
        seen += down[0] ? 'X' : '_';
        rez_ui_press_latch_drawn(&latch);
    }
    EXPECT_EQ(handed, sent) << "every button event handed once, in arrival order";
    return seen;
}

TEST(PressLatch, EveryClickIsOneFrameDownAfterAFrameThatSawThePointerHoweverItsEventsAreBatched)
{
    struct Case {
        const char *what;
        std::vector<std::string> batches;
        const char *frames;
    } cases[] = {
        {"motion, press and release in one pass", {"mpr", "", ""}, "_X_"},
        {"motion and press in one pass, the release in the next", {"mp", "r", ""}, "_X_"},
        {"motion and press, the release two passes later", {"mp", "", "r", ""}, "_X__"},
        {"the motion a pass before the press and release", {"m", "pr", "", ""}, "__X_"},
        {"two clicks in one pass", {"mprpr", "", "", "", ""}, "_X_X_"},
        {"a click in the pass after a click", {"mpr", "pr", "", "", ""}, "_X_X_"},
        {"the platform lets go without a release event", {"mp", "", "u", ""}, "_X__"},
        {"a release it never saw pressed", {"r", ""}, "__"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(frames(c.batches), c.frames) << c.what;
}

TEST(PressLatch, OtherEventsPassAndTheButtonsAreApartAndAResetForgetsAll)
{
    rez_ui_press_latch latch{};
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    EXPECT_EQ(rez_ui_press_latch_hold(&latch, &motion), 0);
    SDL_Event x1 = button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1); // ImGui's backend takes no such button
    EXPECT_EQ(rez_ui_press_latch_hold(&latch, &x1), 0);
    SDL_Event right = button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT);
    EXPECT_EQ(rez_ui_press_latch_hold(&latch, &right), 1);
    std::vector<Uint32> handed;
    const bool platform_down[REZ_UI_PRESS_BUTTONS] = {false, true, false};
    bool down[REZ_UI_PRESS_BUTTONS] = {};
    EXPECT_EQ(rez_ui_press_latch_release(&latch, record, &handed), 0);
    rez_ui_press_latch_buttons(&latch, platform_down, down);
    EXPECT_FALSE(down[1]); // the frame that first sees the pointer there
    rez_ui_press_latch_drawn(&latch);
    EXPECT_EQ(rez_ui_press_latch_release(&latch, record, &handed), 1);
    rez_ui_press_latch_buttons(&latch, platform_down, down);
    EXPECT_TRUE(down[1]);
    EXPECT_FALSE(down[0] || down[2]);
    // Full: the next press is handed at once (late rather than lost).
    for (int i = 0; i < REZ_UI_PRESS_HELD; i++) {
        SDL_Event e = button(i % 2 ? SDL_MOUSEBUTTONUP : SDL_MOUSEBUTTONDOWN);
        EXPECT_EQ(rez_ui_press_latch_hold(&latch, &e), 1) << i;
    }
    SDL_Event late = button(SDL_MOUSEBUTTONDOWN);
    EXPECT_EQ(rez_ui_press_latch_hold(&latch, &late), 0);
    rez_ui_press_latch_reset(&latch);
    EXPECT_EQ(rez_ui_press_latch_release(&latch, record, &handed), 0);
    const bool up[REZ_UI_PRESS_BUTTONS] = {};
    rez_ui_press_latch_buttons(&latch, up, down);
    EXPECT_FALSE(down[0] || down[1] || down[2]);
}

} // namespace
