// Gamepad navigation input over SDL's virtual game controllers.
#include <SDL.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "launcher/shell/launcher_input.h"
#include "support/virtual_pad.h"

namespace {

// Each test starts SDL's controller subsystem afresh and plugs in virtual pads. State set on a
// pad's joystick reaches the launcher's queries only after update(), and poll() then lets the
// launcher list and open what is attached.
class LauncherGamepads : public ::testing::Test {
 protected:
  std::vector<int> attached;  // device indices are looked up by instance
  void SetUp() override {
    // Lets SDL deliver joystick events even when no window of the process has focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  }
  // The launcher lets go of its pads first, then the test's own handles close, and only then are
  // the devices detached and SDL shut down.
  void TearDown() override {
    launcher_input_shutdown();
    for (SDL_Joystick *j : opened) SDL_JoystickClose(j);
    // Detaching index 0 moves the remaining devices down, so the same index serves until none are
    // left. A device that refuses to detach ends the loop, which would otherwise spin forever.
    while (SDL_NumJoysticks() > 0) {
      if (SDL_JoystickDetachVirtual(0) != 0) break;
    }
    SDL_Quit();
  }
  // Handles that TearDown closes. A test that closes one itself must also take it out of here, or
  // it is closed twice.
  std::vector<SDL_Joystick *> opened;
  // Attaches one virtual controller; returns its joystick (for setting its state).
  SDL_Joystick *attach(const char *name) {
    int index = attach_virtual_pad(name);
    if (index < 0) return nullptr;
    SDL_Joystick *j = SDL_JoystickOpen(index);
    if (j) opened.push_back(j);
    return j;
  }
  void update() {
    // Virtual axis and button values are only stored when set; this call applies them.
    SDL_JoystickUpdate();
    SDL_GameControllerUpdate();
  }
  // Openings show only in the log, so stderr is captured around the call. The rows array must have
  // room for 8 entries.
  int poll(LauncherPadInfo *rows, std::string *log = nullptr) {
    testing::internal::CaptureStderr();
    int n = launcher_input_poll(rows, 8, 0);
    std::string text = testing::internal::GetCapturedStderr();
    if (log) *log = text;
    return n;
  }
  static int count_opened(const std::string &log) {
    int n = 0;
    // Stepping one past each match keeps find from returning the same one forever.
    for (size_t at = 0; (at = log.find("[launcher] gamepad opened: ", at)) != std::string::npos; at++) n++;
    return n;
  }
};

TEST_F(LauncherGamepads, ListOpenAndRest) {
  SDL_Joystick *pad = attach("Test Pad");
  ASSERT_NE(pad, nullptr) << SDL_GetError();
  LauncherPadInfo rows[8];
  std::string log;
  ASSERT_EQ(poll(rows, &log), 1);
  EXPECT_STREQ(rows[0].name, "Test Pad");
  EXPECT_EQ(strlen(rows[0].guid), 32u);
  EXPECT_EQ(rows[0].instance_id, (uint32_t)SDL_JoystickInstanceID(pad));
  EXPECT_EQ(count_opened(log), 1) << log;
  EXPECT_NE(log.find("name=\"Test Pad\" guid=" + std::string(rows[0].guid)), std::string::npos);
  poll(rows, &log);
  EXPECT_EQ(count_opened(log), 0);  // logged once per opening
  uint32_t id = rows[0].instance_id;
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);
  // An axis rests strictly inside 8000 either way: 7999 rests, 8000 does not.
  const struct {
    int axis, value, rest;
  } axes[] = {{0, 7999, 1}, {0, 8000, 0}, {0, -7999, 1}, {0, -8000, 0}, {1, 32767, 0}, {0, 0, 1}};
  for (const auto &a : axes) {
    // Values persist between cases: without this reset, axis 1 at 32767 would spoil the final
    // case, which expects rest.
    SDL_JoystickSetVirtualAxis(pad, 0, 0);
    SDL_JoystickSetVirtualAxis(pad, 1, 0);
    SDL_JoystickSetVirtualAxis(pad, a.axis, (Sint16)a.value);
    update();
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), a.rest) << a.axis << "=" << a.value;
  }
  SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_UP, 1);
  update();
  // The last axis case left both sticks centred, so only the buttons can end the rest here.
  EXPECT_EQ(launcher_input_gamepad_button_mask(id),
            (1u << SDL_CONTROLLER_BUTTON_A) | (1u << SDL_CONTROLLER_BUTTON_DPAD_UP));
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 0);
  // An id that matches no open pad reads as no buttons and at rest.
  EXPECT_EQ(launcher_input_gamepad_button_mask(id + 1000), 0u);
  EXPECT_EQ(launcher_input_gamepad_at_rest(id + 1000), 1);
  EXPECT_EQ(launcher_input_poll(nullptr, 8, 0), 0);
  EXPECT_EQ(launcher_input_poll(rows, 0, 0), 0);
  // Unplugged: the next poll closes it; it then counts as at rest.
  SDL_JoystickClose(pad);
  opened.clear();
  ASSERT_EQ(SDL_JoystickDetachVirtual(0), 0);
  update();
  EXPECT_EQ(poll(rows), 0);
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);
  EXPECT_EQ(launcher_input_gamepad_button_mask(id), 0u);
}

TEST_F(LauncherGamepads, NinthWaitsForAFreeSlot) {
  for (int i = 0; i < 8; i++) ASSERT_NE(attach(("Pad " + std::to_string(i)).c_str()), nullptr);
  LauncherPadInfo rows[8];
  std::string log;
  ASSERT_EQ(poll(rows, &log), 8);
  EXPECT_EQ(count_opened(log), 8);
  // Unplug the first and plug a ninth: the same poll lists the ninth but cannot open it
  // (the unplugged one still held its slot), and frees the slot; the next poll opens it.
  SDL_JoystickClose(opened[0]);
  opened.erase(opened.begin());
  ASSERT_EQ(SDL_JoystickDetachVirtual(0), 0);
  ASSERT_NE(attach("Pad 8"), nullptr);
  update();
  ASSERT_EQ(poll(rows, &log), 8);
  EXPECT_EQ(count_opened(log), 0) << log;
  bool listed = false;
  // Searches every row, so the test does not depend on the order of listing.
  for (const LauncherPadInfo &r : rows) listed = listed || strcmp(r.name, "Pad 8") == 0;
  EXPECT_TRUE(listed);
  poll(rows, &log);
  EXPECT_EQ(count_opened(log), 1) << log;
  EXPECT_NE(log.find("name=\"Pad 8\""), std::string::npos);
}

}  // namespace
