// One SDL virtual game controller with every standard button and axis, for the tests and
// the test host's galleries. Needs SDL's joystick subsystem.
#pragma once

#include <SDL.h>

// Attaches the controller; its device index, or -1 (SDL_GetError says why).
inline int attach_virtual_pad(const char *name) {
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.name = name;
  return SDL_JoystickAttachVirtualEx(&desc);
}
