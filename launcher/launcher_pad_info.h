// One connected game controller as the launcher's input layer lists it (filled by
// launcher_input_poll; read by the bindings bridge and the screens).
#pragma once

#include <stdint.h>

struct LauncherPadInfo {
  uint32_t instance_id;  // SDL joystick instance id
  char name[64];         // SDL's controller name, "Gamepad" when it has none
  char guid[40];         // SDL's GUID text
  int32_t gyro_valid;    // 1 when a gyroscope reading was taken this poll
  float gyro_z;          // rotation around z in radians per second
};

enum { LAUNCHER_PAD_SLOTS = 8 };
