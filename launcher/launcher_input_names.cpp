// The words of stored key and controller bindings (see launcher_input_names.h).
#include "launcher/launcher_input_names.h"

#include <SDL.h>
#include <stdio.h>
#include <string.h>

#include "launcher/launcher_text.h"

namespace {

// Turns stored binding numbers into the text shown to a player. The pad label picks a case by the
// value's range, builds the text in a local buffer and copies it out at the end; a chord grows
// name by name, each piece cut where the buffer ends. The combined label runs the key and pad
// labels and drops a side that reads "(unbound)".
void append(char *buf, size_t size, const char *text) {
  size_t len = strlen(buf);
  if (len + 1 < size) snprintf(buf + len, size - len, "%s", text);
}

}  // namespace

const char *settings_pad_button_label(int button) {
  const char *name = nullptr;
  if (button >= 0 && button < SDL_CONTROLLER_BUTTON_MAX)
    name = SDL_GameControllerGetStringForButton((SDL_GameControllerButton)button);
  if (!name || !name[0]) return "button";
  if (strcmp(name, "back") == 0) return "select";
  if (strcmp(name, "leftstick") == 0) return "l3";
  if (strcmp(name, "rightstick") == 0) return "r3";
  if (strcmp(name, "leftshoulder") == 0) return "l1";
  if (strcmp(name, "rightshoulder") == 0) return "r1";
  return name;
}

void settings_pad_label(int value, char *out, size_t size) {
  if (!out || !size) return;
  char buf[96] = "(unbound)";
  if (value >= 1 && value <= 99) {
    snprintf(buf, sizeof buf, "%s", settings_pad_button_label(value - 1));
  } else if (value >= 100 && value <= 999) {
    // Each axis owns two values: 100 and 101 both give axis 0, and the low bit then picks '-' or
    // '+', so 103 reads as axis 1 with '+'.
    int axis = value / 2 - 50;
    // An axis SDL does not have is no binding (codes such as 518 come from damaged files).
    if (axis < SDL_CONTROLLER_AXIS_MAX) {
      const char *name = SDL_GameControllerGetStringForAxis((SDL_GameControllerAxis)axis);
      snprintf(buf, sizeof buf, "%s%c", (name && name[0]) ? name : "axis", (value & 1) ? '+' : '-');
    }
  } else if (value >= 1000) {
    // 1003 leaves mask 3, bits 0 and 1, shown as "a + b"; 1000 leaves an empty mask, hence the
    // later "(unbound)".
    unsigned mask = (unsigned)(value - 1000);
    buf[0] = 0;
    for (int b = 0; b < 32; b++) {
      if (!(mask & (1u << b))) continue;
      if (buf[0]) append(buf, sizeof buf, " + ");
      append(buf, sizeof buf, settings_pad_button_label(b));
    }
    if (!buf[0]) snprintf(buf, sizeof buf, "(unbound)");
  }
  launcher_text_copy(out, size, buf);
}

const char *settings_key_label(int value) {
  static char buf[32];
  if (value <= 0) return "(unbound)";
  // Mouse codes lie above SDL's scancode count, so they must be tested before the range check
  // rejects them; 513 becomes "Mouse1".
  if (value >= 513 && value <= 517) {
    snprintf(buf, sizeof buf, "Mouse%d", value - 512);
    return buf;
  }
  if (value >= SDL_NUM_SCANCODES) return "(unbound)";
  const char *name = SDL_GetScancodeName((SDL_Scancode)value);
  return (name && name[0]) ? name : "(unbound)";
}

void settings_binding_label(int key, int pad, char *out, size_t size) {
  if (!out || !size) return;
  char key_text[64] = "", pad_text[96] = "";
  if (key > 0) launcher_text_copy(key_text, sizeof key_text, settings_key_label(key));
  // This matches the exact text the label functions return, so a changed wording there must be
  // changed here too.
  if (strcmp(key_text, "(unbound)") == 0) key_text[0] = 0;
  if (pad > 0) settings_pad_label(pad, pad_text, sizeof pad_text);
  if (strcmp(pad_text, "(unbound)") == 0) pad_text[0] = 0;
  char both[176];
  snprintf(both, sizeof both, "%s%s%s", key_text, key_text[0] && pad_text[0] ? " / " : "", pad_text);
  launcher_text_copy(out, size, both);
}
