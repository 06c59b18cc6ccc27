// Decorative backgrounds behind every launcher view, chosen by the theme: a two-part
// gradient with an accent glow, optionally waves or spirals, the PS2 start-up scene, and
// scanlines. Animation time is ImGui's clock. UI thread only, inside an ImGui frame.
#pragma once

struct ImDrawList;
struct ImVec2;
struct LauncherTheme;

// The theme of the current frame (set by the main loop before drawing).
extern const LauncherTheme *g_th;

// Paints the rectangle on the background draw list (scanlines on the foreground list).
void draw_crt_background(const ImVec2 &pos, const ImVec2 &size);
// The PS2 scene at time t; nothing for a null list or a size not positive.
void draw_ps2_startup_background(ImDrawList *draw_list, const ImVec2 &pos, const ImVec2 &size, float t);
// The PS2 camera distance at time t (eases from 33.6 to 32.6 over six seconds).
float launcher_ps2_camera_distance(float t);
// The integer hash of the PS2 scene layout.
unsigned launcher_ps2_hash(unsigned x);
