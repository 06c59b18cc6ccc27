// The test host's controller player: with ZOD_TESTHOST_PAD set, a host frame hook attaches an
// SDL virtual game controller ("Hook Pad"), makes it player 1's source once the launcher lists
// it, and answers every controller capture of the configuration page the way a player would:
// it presses the next button of its list while a capture waits (and the controller is at
// rest), then releases it on the following frame. The list is ZOD_TESTHOST_PAD's value:
// SDL controller button numbers separated by commas ("0,1,2"). Nothing in the program sets
// a frame hook; only this host does. ZOD_TESTHOST_PAD_CHOOSE=1 leaves the choice of the
// source to the script (the player's combo); ZOD_TESTHOST_PAD_DETACH=N unplugs the controller
// N frames after its last press. With ZOD_TESTHOST_PROBES set, the screens' layout probe
// prints "[gallery] name x0 y0 x1 y1" whenever an item's rectangle changes.
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/screens/frame/launcher_main_loop.h"
#include "launcher/screens/widgets/widgets_screens.h"
#include "launcher/screens/controllers/controllers_screens.h"
#include "support/virtual_pad.h"

namespace {

struct PadPlayer {
  SDL_Joystick *joystick = nullptr;
  std::vector<int> buttons;
  size_t next = 0;
  int held = -1;  // the button pressed last frame, -1 none
  bool assigned = false;
  bool choose_in_ui = false;  // ZOD_TESTHOST_PAD_CHOOSE: the script picks the source itself
  int detach_after = -1;      // ZOD_TESTHOST_PAD_DETACH: frames after the last press, -1 never
  bool detached = false;
};

PadPlayer s_player;

struct Box {
  float x0, y0, x1, y1;
  bool operator!=(const Box &o) const { return x0 != o.x0 || y0 != o.y0 || x1 != o.x1 || y1 != o.y1; }
};
std::map<std::string, Box> s_printed;

void print_probe(const char *name, const ImVec2 &a, const ImVec2 &b) {
  Box box{a.x, a.y, b.x, b.y};
  auto it = s_printed.find(name);
  if (it != s_printed.end() && !(it->second != box)) return;
  s_printed[name] = box;
  fprintf(stderr, "[gallery] %s %.0f %.0f %.0f %.0f\n", name, a.x, a.y, b.x, b.y);
}

void pad_hook(void *, LauncherModel *m, LauncherPlatform *, int phase) {
  PadPlayer &p = s_player;
  if (phase != 0 || !m) return;
  if (!p.joystick) {
    int index = attach_virtual_pad("Hook Pad");
    if (index < 0 || !(p.joystick = SDL_JoystickOpen(index))) {
      fprintf(stderr, "[testhost] virtual controller failed: %s\n", SDL_GetError());
      vorel_launcher_set_host_frame_hook(nullptr, nullptr);
      return;
    }
    return;
  }
  if (p.detached) return;
  SDL_JoystickID id = SDL_JoystickInstanceID(p.joystick);
  if (p.choose_in_ui && !p.assigned) {
    if (m->settings.source_kind[0] == LAUNCHER_SRC_GAMEPAD) {
      p.assigned = true;
      fprintf(stderr, "[testhost] pad chosen for player 1\n");
    }
    return;
  }
  if (!p.assigned) {
    for (int i = 0; i < g_pad_count; i++)
      if ((SDL_JoystickID)g_pads[i].instance_id == id) {
        launcher_model_set_source(m, 0, LAUNCHER_SRC_GAMEPAD, id, g_pads[i].name, g_pads[i].guid);
        p.assigned = true;
        fprintf(stderr, "[testhost] pad is player 1\n");
      }
    return;
  }
  if (p.held >= 0) {
    fprintf(stderr, "[testhost] release %d (capture %s)\n", p.held, m->capture_active ? "open" : "done");
    SDL_JoystickSetVirtualButton(p.joystick, p.held, 0);
    p.held = -1;
    return;
  }
  if (m->capture_active && m->capture_pad && !m->capture_assist && p.next < p.buttons.size()) {
    p.held = p.buttons[p.next++];
    SDL_JoystickSetVirtualButton(p.joystick, p.held, 1);
    fprintf(stderr, "[testhost] press %d for button %d\n", p.held, (int)m->capture_slot);
    return;
  }
  // Unplugged a while after the last press.
  if (p.detach_after >= 0 && p.next == p.buttons.size() && p.detach_after-- == 0) {
    SDL_JoystickClose(p.joystick);
    for (int i = 0; i < SDL_NumJoysticks(); i++)
      if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    p.detached = true;
    fprintf(stderr, "[testhost] pad detached\n");
  }
}

}  // namespace

void testhost_pad_hook_install(void) {
  const char *probes = getenv("ZOD_TESTHOST_PROBES");
  if (probes && *probes) g_screen_item_probe = print_probe;
  const char *list = getenv("ZOD_TESTHOST_PAD");
  if (!list || !*list) return;
  for (const char *s = list; *s;) {
    char *end = nullptr;
    long b = strtol(s, &end, 10);
    if (end == s) break;
    if (b >= 0 && b < SDL_CONTROLLER_BUTTON_MAX) s_player.buttons.push_back((int)b);
    s = *end == ',' ? end + 1 : end;
  }
  const char *choose = getenv("ZOD_TESTHOST_PAD_CHOOSE");
  s_player.choose_in_ui = choose && *choose == '1';
  if (const char *detach = getenv("ZOD_TESTHOST_PAD_DETACH")) s_player.detach_after = atoi(detach);
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  vorel_launcher_set_host_frame_hook(pad_hook, nullptr);
}
