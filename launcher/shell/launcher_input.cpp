// Gamepad navigation input over SDL's game controller API.
#include "launcher/shell/launcher_input.h"

#include <SDL.h>
#include <stdio.h>
#include <string.h>

namespace {

// One open controller. The other fields mean something only while controller is set.
struct Slot {
  uint32_t instance_id;
  SDL_GameController *controller;  // null: free
  bool gyro_on;                    // the launcher switched the gyroscope on
};

Slot s_open[LAUNCHER_PAD_SLOTS];

// The controller test matters because a free slot holds id 0, which SDL can also give to a real
// device.
Slot *find(uint32_t id) {
  for (Slot &s : s_open) {
    if (s.controller && s.instance_id == id) return &s;
  }
  return nullptr;
}

// The gyroscope is switched off before the close, while the handle is still valid. Resetting the
// slot marks it free.
void close_slot(Slot &s) {
  if (!s.controller) return;
  if (s.gyro_on) SDL_GameControllerSetSensorEnabled(s.controller, SDL_SENSOR_GYRO, SDL_FALSE);
  SDL_GameControllerClose(s.controller);
  s = Slot{};
}

}  // namespace

int launcher_input_poll(LauncherPadInfo *rows, int capacity, int gyro_wanted) {
  if (!rows || capacity < 1) return 0;
  int limit = capacity < LAUNCHER_PAD_SLOTS ? capacity : LAUNCHER_PAD_SLOTS;
  // Clears only the rows that can be filled; gyro_valid therefore stays 0 unless a reading
  // succeeds below.
  memset(rows, 0, sizeof(LauncherPadInfo) * (size_t)limit);
  int count = 0;
  int devices = SDL_NumJoysticks();
  for (int index = 0; index < devices && count < limit; index++) {
    if (!SDL_IsGameController(index)) continue;
    // Device indices shift as controllers come and go, while the instance id stays the same for as
    // long as a device is connected. Slots are therefore matched by id.
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
    if (id < 0) continue;
    // The row is counted before the open is tried, so a controller that cannot be opened is still
    // listed.
    LauncherPadInfo &row = rows[count++];
    row.instance_id = (uint32_t)id;
    const char *name = SDL_GameControllerNameForIndex(index);
    snprintf(row.name, sizeof row.name, "%s", (name && *name) ? name : "Gamepad");
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), row.guid, sizeof row.guid);
    Slot *slot = find((uint32_t)id);
    bool opened_now = false;
    if (!slot) {
      for (Slot &s : s_open) {
        if (s.controller) continue;
        s.controller = SDL_GameControllerOpen(index);
        if (s.controller) {
          s.instance_id = (uint32_t)id;
          s.gyro_on = false;
          slot = &s;
          opened_now = true;
          // SDL allocates this string and the caller frees it with SDL_free.
          char *mapping = SDL_GameControllerMapping(s.controller);
          fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n", (unsigned)id,
                  row.name[0] ? row.name : "Gamepad", row.guid[0] ? row.guid : "unknown", mapping ? mapping : "");
          if (mapping) SDL_free(mapping);
        }
        // One attempt per poll: if the open fails, the slot stays free and the next poll tries
        // again.
        break;
      }
    }
    if (!slot) continue;  // all eight slots taken: listed, not opened
    if (gyro_wanted) {
      // The flag is set only when the switch succeeds, so a failed attempt is repeated on the next
      // poll while the gyroscope is wanted.
      if (!slot->gyro_on && SDL_GameControllerHasSensor(slot->controller, SDL_SENSOR_GYRO) &&
          SDL_GameControllerSetSensorEnabled(slot->controller, SDL_SENSOR_GYRO, SDL_TRUE) == 0)
        slot->gyro_on = true;
      float data[3];
      if (slot->gyro_on && SDL_GameControllerGetSensorData(slot->controller, SDL_SENSOR_GYRO, data, 3) == 0) {
        row.gyro_valid = 1;
        // Angular speed around the z axis, in radians per second.
        row.gyro_z = data[2];
      }
    } else if (slot->gyro_on) {
      SDL_GameControllerSetSensorEnabled(slot->controller, SDL_SENSOR_GYRO, SDL_FALSE);
      slot->gyro_on = false;
    }
    (void)opened_now;
  }
  // Closes slots with no row in this poll. With capacity 2 and three controllers, the third is not
  // listed and is closed if it was open. Since this runs after the opening pass, a slot freed here
  // can be reused from the next poll.
  for (Slot &s : s_open) {
    if (!s.controller) continue;
    bool listed = false;
    for (int i = 0; i < count && !listed; i++) listed = rows[i].instance_id == s.instance_id;
    if (!listed) close_slot(s);
  }
  return count;
}

// Reads the state SDL holds, which changes only as SDL processes its events, so a caller waiting
// for rest must keep events pumped.
int launcher_input_gamepad_at_rest(uint32_t instance_id) {
  Slot *s = find(instance_id);
  if (!s) return 1;
  for (int b = 0; b <= 20; b++) {
    if (SDL_GameControllerGetButton(s->controller, (SDL_GameControllerButton)b)) return 0;
  }
  for (int a = 0; a < 6; a++) {
    int v = SDL_GameControllerGetAxis(s->controller, (SDL_GameControllerAxis)a);
    // Sticks span -32768 to 32767, so about a quarter of the travel counts as rest: 7999 passes,
    // 8000 does not.
    if (v < -7999 || v > 7999) return 0;
  }
  return 1;
}

uint32_t launcher_input_gamepad_button_mask(uint32_t instance_id) {
  Slot *s = find(instance_id);
  if (!s) return 0;
  uint32_t mask = 0;
  for (int b = 0; b <= 20; b++) {
    // Buttons 0 and 3 held together give 0x9.
    if (SDL_GameControllerGetButton(s->controller, (SDL_GameControllerButton)b)) mask |= 1u << b;
  }
  return mask;
}

// Call this before SDL shuts down, as the slots hold SDL handles. A later poll can open the
// controllers again.
void launcher_input_shutdown(void) {
  for (Slot &s : s_open) close_slot(s);
}
