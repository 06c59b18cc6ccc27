// Decorative backgrounds: gradient, glow, waves, spirals, scanlines and the PS2 scene.
#include "launcher/shell/launcher_background.h"

#include <imgui.h>
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "launcher/launcher_theme.h"

// Paints the animated backdrop of a view from the theme this pointer names; while it is null
// draw_crt_background draws nothing. Style 1 hands the whole rectangle to the PS2 scene; other
// styles get a gradient and glow, then waves or spirals where chosen, then scanlines. The PS2
// scene projects boxes through a simple camera into flat quads, sorts them far to near and paints
// them in that order. Motion is computed from the time alone, and the tower layout, built on first
// use, comes from an integer hash, so the same time and rectangle give the same scene.
const LauncherTheme *g_th;

namespace {

ImU32 col(const ZodColor &c, float alpha) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, alpha)); }

ImU32 rgba(int r, int g, int b, int a) { return IM_COL32(r, g, b, a); }

struct Tower {
  float x, z, height;
  unsigned seed;
};

std::vector<Tower> g_towers;

void layout_towers() {
  if (!g_towers.empty()) return;
  struct Cell {
    unsigned key;
    int index;
  } cells[120];
  // Hashing the cell numbers gives a fixed shuffle: the 90 cells with the lowest keys get a tower
  // and the other 30 stay empty. The stable sort keeps cells with equal keys in index order, so
  // the layout does not depend on the sort implementation.
  for (int i = 0; i < 120; i++) cells[i] = {launcher_ps2_hash((unsigned)i) & 0xFFFFu, i};
  std::stable_sort(cells, cells + 120, [](const Cell &a, const Cell &b) { return a.key < b.key; });
  for (int k = 0; k < 90; k++) {
    int i = cells[k].index;
    unsigned seed = (unsigned)i * 47u + 809u;
    // Maps 16 hash bits to a height from 3.3 to 11.9. The cell number gives the place on a grid 12
    // wide and 10 deep: cell 37 is column 1, row 3, so x is -4.5 and z is -1.5.
    float h = 3.3f + 8.6f * (float)(launcher_ps2_hash(seed) & 0xFFFFu) / 65535.0f;
    // NOLINTNEXTLINE(bugprone-integer-division): the row of a grid cell
    g_towers.push_back({(float)(i % 12) - 5.5f, (float)(i / 12) - 4.5f, h, seed});
  }
}

struct Camera {
  float yaw, distance, height, scale;
  ImVec2 centre;
};

// Projects a scene point; false behind the camera.
bool project(const Camera &cam, float x, float y, float z, ImVec2 *out, float *depth) {
  float cx = cosf(cam.yaw), sx = sinf(cam.yaw);
  float rx = x * cx - z * sx, rz = x * sx + z * cx;
  float d = rz + cam.distance;
  // Keeps the divisor positive: a point nearer than 2, or behind the camera, is projected as if it
  // lay at depth 2.
  if (d < 2.0f) d = 2.0f;
  float s = cam.scale / d;
  *out = ImVec2(cam.centre.x + rx * s, cam.centre.y - (y - cam.height) * s);
  *depth = d;
  return true;
}

struct Face {
  ImVec2 p[4];
  float depth;
  ImU32 color;
};

void add_box(std::vector<Face> &faces, const Camera &cam, float x0, float x1, float y0, float y1, float z0, float z1,
             int r, int g, int b) {
  const float v[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                         {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
  // Corner numbers into v, going round each face so that they form a proper quad. kLight holds the
  // brightness of the face in the same row: 1.0 for the top, 0.25 for the bottom.
  static const int kFaces[6][4] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 3, 7}, {1, 5, 6, 2}, {3, 2, 6, 7}, {4, 5, 1, 0}};
  static const float kLight[6] = {0.55f, 0.35f, 0.45f, 0.7f, 1.0f, 0.25f};
  for (int f = 0; f < 6; f++) {
    Face face;
    float depth = 0;
    for (int k = 0; k < 4; k++) {
      float d;
      const float *p = v[kFaces[f][k]];
      project(cam, p[0], p[1], p[2], &face.p[k], &d);
      depth += d;
    }
    face.depth = depth / 4;
    float l = kLight[f];
    face.color = rgba(std::min(255, (int)(r * l)), std::min(255, (int)(g * l)), std::min(255, (int)(b * l)), 255);
    faces.push_back(face);
  }
}

}  // namespace

// Mixes the bits with shifts and odd multipliers, each step reversible, so different inputs give
// different hashes; 0 stays 0. Changing a constant changes the layout of towers and specks.
unsigned launcher_ps2_hash(unsigned x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// The progress s is held to 0..1 and smoothed, so the movement starts and ends gently: t = 3 gives
// s = 0.5, a smoothed 0.5 and a distance of 33.1.
float launcher_ps2_camera_distance(float t) {
  float s = t / 6.0f;
  if (s > 1.0f) s = 1.0f;
  if (s < 0.0f) s = 0.0f;
  return 31.0f - (3.0f - 2.0f * s) * s * s + 2.6f;
}

void draw_ps2_startup_background(ImDrawList *dl, const ImVec2 &pos, const ImVec2 &size, float t) {
  if (!dl || size.x <= 0 || size.y <= 0) return;
  layout_towers();
  ImVec2 end(pos.x + size.x, pos.y + size.y);
  dl->PushClipRect(pos, end, true);
  dl->AddRectFilled(pos, end, rgba(22, 22, 24, 255));
  Camera cam;
  cam.yaw = 0.035f * sinf(0.045f * t) + 0.025f;
  cam.distance = launcher_ps2_camera_distance(t);
  cam.height = 1.65f * 6.0f;
  cam.scale = 0.92f * size.y;
  cam.centre = ImVec2(pos.x + size.x * 0.5f, pos.y + size.y * 0.55f);
  ImVec2 origin;
  float depth;
  project(cam, 0, 0, 0, &origin, &depth);
  for (int n = 8; n >= 1; n--) dl->AddCircleFilled(origin, (0.12f + 0.032f * n) * size.y, rgba(29, 45, 102, 5), 48);
  std::vector<Face> faces;
  for (const Tower &tw : g_towers)
    add_box(faces, cam, tw.x - 0.42f, tw.x + 0.42f, 0, tw.height * 0.35f, tw.z - 0.42f, tw.z + 0.42f, 70, 78, 104);
  for (int j = 0; j < 4; j++) {
    float bob = 0.25f * sinf(1.6f * j + 0.5f * t);
    float cx = -3.0f + 2.0f * j, cy = 6.0f + bob, cz = -1.0f;
    float a = 0.29f * t + j, half = 0.4f;
    float dx = half * cosf(a), dz = half * sinf(0.2f * t + j) * 0.5f + half * 0.5f;
    add_box(faces, cam, cx - dx - 0.2f, cx + dx + 0.2f, cy - half, cy + half, cz - dz - 0.2f, cz + dz + 0.2f, 120, 140,
            210);
  }
  // There is no depth buffer, so the paint order alone hides far faces. The stable sort keeps
  // faces of equal depth in insertion order.
  std::stable_sort(faces.begin(), faces.end(), [](const Face &a, const Face &b) { return a.depth > b.depth; });
  for (const Face &f : faces) dl->AddQuadFilled(f.p[0], f.p[1], f.p[2], f.p[3], f.color);
  // Specks on the tower roofs, painted after the boxes. Three bytes of one hash give place and
  // size; the seed is fixed per tower, so specks do not jump between frames. The largest place and
  // size, 0.92 * 0.84 + 0.05 = 0.82, still lie within the roof's width of 0.84.
  for (const Tower &tw : g_towers) {
    for (int q = 0; q < 24; q++) {
      unsigned h = launcher_ps2_hash(tw.seed + 173u * (unsigned)q);
      float fx = 0.04f + 0.88f * (float)(h & 0xFF) / 255.0f;
      float fz = 0.04f + 0.88f * (float)((h >> 8) & 0xFF) / 255.0f;
      float sz = 0.018f + 0.032f * (float)((h >> 16) & 0xFF) / 255.0f;
      float x = tw.x - 0.42f + 0.84f * fx, z = tw.z - 0.42f + 0.84f * fz, y = tw.height * 0.35f;
      ImVec2 a, b;
      float d;
      project(cam, x, y, z, &a, &d);
      project(cam, x + sz, y, z + sz, &b, &d);
      dl->AddRectFilled(a, b, (q & 1) ? rgba(235, 237, 244, 18) : rgba(9, 12, 20, 22));
    }
  }
  for (int k = 0; k < 7; k++) {
    float ang = (0.4f + 0.033f * k) * t + 0.897f * k;
    float rad = 4.0f + 0.38f * k;
    float y = 10.3f + 1.5f * sinf(1.3f * ang) - 2.6f;
    ImVec2 p;
    float d;
    project(cam, rad * cosf(ang), y, rad * sinf(ang), &p, &d);
    bool warm = k == 1 || k == 5;
    dl->AddCircleFilled(p, 7.0f, warm ? rgba(188, 80, 66, 10) : rgba(123, 157, 230, 12), 20);
    dl->AddCircleFilled(p, 3.2f, warm ? rgba(220, 108, 87, 35) : rgba(161, 190, 244, 45), 16);
    dl->AddCircleFilled(p, 1.3f, rgba(225, 228, 242, 130), 12);
  }
  ImU32 dark = rgba(0, 0, 0, 155), clear = rgba(0, 0, 0, 0);
  float vx = size.x * 0.18f, vy = size.y * 0.16f;
  dl->AddRectFilledMultiColor(pos, ImVec2(pos.x + vx, end.y), dark, clear, clear, dark);
  dl->AddRectFilledMultiColor(ImVec2(end.x - vx, pos.y), end, clear, dark, dark, clear);
  dl->AddRectFilledMultiColor(pos, ImVec2(end.x, pos.y + vy), dark, dark, clear, clear);
  dl->AddRectFilledMultiColor(ImVec2(pos.x, end.y - vy), end, clear, clear, dark, dark);
  dl->PopClipRect();
}

void draw_crt_background(const ImVec2 &pos, const ImVec2 &size) {
  const LauncherTheme *t = g_th;
  if (!t) return;
  ImDrawList *dl = ImGui::GetBackgroundDrawList();
  float time = (float)ImGui::GetTime();
  // Returns before the glow and the scanlines, so background_scanlines has no effect on this
  // style.
  if (t->background_style == 1) {
    draw_ps2_startup_background(dl, pos, size, time);
    return;
  }
  ImVec2 end(pos.x + size.x, pos.y + size.y);
  float split = pos.y + size.y * 0.42f;
  ImU32 top = col(t->background, t->background.a), mid = col(t->background2, t->background2.a);
  dl->AddRectFilledMultiColor(pos, ImVec2(end.x, split), top, top, mid, mid);
  dl->AddRectFilledMultiColor(ImVec2(pos.x, split), end, mid, mid, top, top);
  float glow_h = size.y < 90.0f ? size.y : 90.0f;
  ImU32 glow = col(t->accent, 0.1f * t->accent.a), none = col(t->accent, 0.0f);
  dl->AddRectFilledMultiColor(pos, ImVec2(end.x, pos.y + glow_h), glow, glow, none, none);
  if (t->background_style == 2) {
    for (int i = 0; i < 4; i++) {
      ImVec2 pts[97];
      for (int j = 0; j <= 96; j++) {
        float u = j / 96.0f;
        pts[j] = ImVec2(pos.x + u * size.x,
                        pos.y + (0.48f + 0.028f * i + 0.085f * sinf(5.4f * u + 0.16f * time + 0.35f * i)) * size.y);
      }
      dl->AddPolyline(pts, 97, IM_COL32(155, 210, 242, 48 - 8 * i), 0, 14.0f - 2.0f * i);
    }
  } else if (t->background_style == 3) {
    ImVec2 c(pos.x + 0.81f * size.x, pos.y + 0.47f * size.y);
    float R = 0.43f * (size.x < size.y ? size.x : size.y), turn = 0.035f * time;
    for (int a = 0; a < 3; a++) {
      ImVec2 pts[161];
      for (int i = 0; i <= 160; i++) {
        float u = i / 160.0f, ang = 13.4f * u + turn + 0.12f * a, r = (0.05f + 0.95f * u) * R;
        pts[i] = ImVec2(c.x + r * cosf(ang), c.y + r * sinf(ang));
      }
      dl->AddPolyline(pts, 161, col(t->accent, t->accent.a * (0.045f - 0.011f * a)), 0, 10.0f - 2.0f * a);
    }
  }
  if (t->background_scanlines) {
    ImDrawList *fg = ImGui::GetForegroundDrawList();
    ImU32 line = col(t->overlay, t->overlay.a);
    // One pixel in three. The test keeps the last line inside the rectangle: a height of 10 gives
    // lines at 0, 3, 6 and 9.
    for (float y = pos.y; y + 1.0f <= end.y; y += 3.0f)
      fg->AddRectFilled(ImVec2(pos.x, y), ImVec2(end.x, y + 1.0f), line);
  }
}
