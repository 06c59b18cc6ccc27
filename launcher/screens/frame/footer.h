// The footer under the body of every launcher view: the skip-launcher and replay switches
// on the home view, "Restore Defaults" on the settings view, and the launch controls (QUIT
// GAME or NETPLAY, and PLAY / RESUME with the reason it cannot be pressed). In the lobby
// browser and the lobby room it holds the lobby footers instead. PLAY only requests a
// launch; the main loop carries it out. UI thread only, inside the launcher window.
#pragma once

#include <stddef.h>

struct LauncherModel;
struct LauncherTheme;

// Draws the footer of the current view.
void draw_footer(LauncherModel *model, const LauncherTheme *theme);

// Set by the main loop for a frame in which Backspace, the controller's right face button or
// Start went down: the footer then gives the keyboard focus to its first button. Set for a
// frame in which Return or keypad Enter went down: the focused big button is pressed. (Key
// events reach the loop one by one; a press and release in one frame still counts.)
extern bool g_footer_focus_press;
extern bool g_footer_enter_press;

// Why PLAY cannot be pressed, first reason that applies (the tooltip's words, translated):
// 0 and out emptied when launching is possible; 1 with a one-line reason in out; 2 when the
// reason is the ROM note: out holds the verdict headline and note receives the model's note.
int footer_play_blocker(const LauncherModel *model, char *out, size_t out_size, const char **note);

// What a press of PLAY did: 0 nothing (disabled or announced), 1 the BIOS prompt, 2 the
// launch gate at once (RESUME), 3 a launch request.
int footer_press_play(LauncherModel *model);
