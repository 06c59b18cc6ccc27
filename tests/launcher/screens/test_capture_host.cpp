// The staged NES binding codes read back by the host's own input evaluation.
#include <SDL.h>
#include <gtest/gtest.h>
#include <string.h>

#include "host/window/rez_input.h"
#include "screens/capture_fixture.h"

namespace {

using capture_test::Capture;
using screens_test::ModelCase;

// The staged NES codes are the host's: as player 1's A binding, each makes the host's input
// evaluation press A while the virtual controller holds that input, and only then.
TEST_F(Capture, StagedCodesDriveTheHostsEvaluation) {
  int pad = pads.attach("Pad One");
  ASSERT_GE(pad, 0);
  SDL_GameController *gc = SDL_GameControllerFromInstanceID(pads.instance(pad));
  ASSERT_NE(gc, nullptr);
  struct Case {
    const char *name;
    int buttons[2];   // -1 none
    int axis, value;  // axis -1 none
    int expected;
  } cases[] = {
      {"button", {SDL_CONTROLLER_BUTTON_Y, -1}, -1, 0, SDL_CONTROLLER_BUTTON_Y + 1},
      {"axis", {-1, -1}, SDL_CONTROLLER_AXIS_RIGHTX, 26000, 100 + 2 * SDL_CONTROLLER_AXIS_RIGHTX + 1},
      {"chord", {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B}, -1, 0, 1003},
  };
  for (const Case &c : cases) {
    ModelCase m;
    m->assist_chord_slot = -1;
    // Stage the input: buttons and chords through an assist capture (chords are assist
    // bindings), the others through player 1's A button.
    bool chord = c.buttons[1] >= 0;
    if (chord) {
      pad_button(m.get(), pad, c.buttons[0], true);
      launcher_model_begin_assist_capture(m.get(), 0, 1);
      pad_button(m.get(), pad, c.buttons[1], true);
    } else {
      launcher_model_begin_pad_capture(m.get(), 0);
      if (c.buttons[0] >= 0)
        pad_button(m.get(), pad, c.buttons[0], true);
      else
        pad_axis(m.get(), pad, c.axis, c.value);
    }
    int staged = chord ? m->settings.assist_pads[0] : m->settings.host_pad_bindings[0][0];
    ASSERT_EQ(staged, c.expected) << c.name;

    rez_bindings bindings;
    rez_bindings_default(&bindings);
    bindings.shortcut_mask = 0x7f;
    bindings.source[0] = REZ_SOURCE_CONTROLLER;
    for (auto &b : bindings.buttons[0]) b.pad = 0;
    bindings.buttons[0][0].pad = staged;
    auto evaluate = [&]() {
      pads.drain([](const SDL_Event &) {});
      rez_input_sample sample;
      memset(&sample, 0, sizeof sample);
      sample.pad_count = 1;
      for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; b++)
        if (SDL_GameControllerGetButton(gc, (SDL_GameControllerButton)b)) sample.pad_buttons[0] |= 1u << b;
      for (int a = 0; a < REZ_INPUT_AXES; a++)
        sample.pad_axes[0][a] = SDL_GameControllerGetAxis(gc, (SDL_GameControllerAxis)a);
      rez_input_frame frame;
      rez_input_eval(&bindings, &sample, &frame);
      return frame.pad[0];
    };
    EXPECT_EQ(evaluate() & 0x80, 0x80) << c.name << " held";
    for (int b : c.buttons)
      if (b >= 0) pads.button(pad, b, false);
    if (c.axis >= 0) pads.axis(pad, c.axis, 0);
    EXPECT_EQ(evaluate() & 0x80, 0) << c.name << " released";
    if (chord) {
      pads.button(pad, c.buttons[0], true);  // one button of the chord alone
      EXPECT_EQ(evaluate() & 0x80, 0) << c.name << " half";
      pads.button(pad, c.buttons[0], false);
    }
    pads.drain([](const SDL_Event &) {});
  }
}

}  // namespace
