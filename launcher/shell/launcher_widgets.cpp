// Common launcher widgets.
#include "launcher/shell/launcher_widgets.h"

#include <string.h>

#include "launcher/imgui_compat.h"
#include "launcher/launcher_text.h"
#include "launcher/shell/launcher_backend.h"
#include "launcher/shell/launcher_background.h"

namespace {

// Draws the launcher's small widgets in Dear ImGui's immediate mode and prepares the strings they
// show. The drawing functions follow one pattern: read the cursor position, paint through the
// window's draw list, then submit an item of the same extent, since draw-list output alone doesn't
// move the layout. Sizes mostly derive from the text line height. The heading and the action
// button read the shared theme g_th and draw nothing while it is null; the marks and rows take
// their theme as an argument. Eliding and emoji restoring write into caller buffers and end them
// with a zero.
ImU32 col(const ZodColor &c, float alpha) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, alpha)); }
ImU32 col(const ZodColor &c) { return col(c, c.a); }

const char kEllipsis[] = "\xE2\x80\xA6";

float imgui_measure(const char *text) { return ImGui::CalcTextSize(text).x; }

// Byte length of the character at s, or 1 for a malformed one, so a caller moves forward on bad
// input too. The terminator is not a continuation byte, so the check stops there: E2 80 A6 gives
// 3, but E2 followed by the terminator gives 1.
size_t utf8_step(const unsigned char *s) {
  if (s[0] < 0x80) return 1;
  size_t n = (s[0] & 0xE0) == 0xC0 ? 2 : (s[0] & 0xF0) == 0xE0 ? 3 : (s[0] & 0xF8) == 0xF0 ? 4 : 1;
  for (size_t i = 1; i < n; i++) {
    if ((s[i] & 0xC0) != 0x80) return 1;
  }
  return n;
}

}  // namespace

// The mark fills a square of one line height h. With h = 20 the tick runs from (3.2, 10) through
// (8, 15.2) to (16.8, 4.8), relative to the cursor. The color argument affects the cross alone.
// Without a theme nothing is painted, yet the square is still reserved, so rows stay aligned.
void state_mark(bool ok, const LauncherTheme *theme, const ZodColor *color) {
  float h = ImGui::GetTextLineHeight();
  ImVec2 p = ImGui::GetCursorScreenPos();
  float x = p.x, y = p.y, cy = y + h / 2;
  ImDrawList *dl = ImGui::GetWindowDrawList();
  if (theme) {
    if (ok) {
      ImU32 c = col(theme->good);
      dl->AddLine(ImVec2(x + 0.16f * h, y + 0.5f * h), ImVec2(x + 0.40f * h, cy + 0.26f * h), c, 2);
      dl->AddLine(ImVec2(x + 0.40f * h, cy + 0.26f * h), ImVec2(x + 0.84f * h, cy - 0.26f * h), c, 2);
    } else {
      ImU32 c = col(color ? *color : theme->warn);
      dl->AddLine(ImVec2(x + 0.22f * h, cy - 0.24f * h), ImVec2(x + 0.78f * h, cy + 0.24f * h), c, 2);
      dl->AddLine(ImVec2(x + 0.78f * h, cy - 0.24f * h), ImVec2(x + 0.22f * h, cy + 0.24f * h), c, 2);
    }
  }
  ImGui::Dummy(ImVec2(h, h));
}

// Must be called inside an open table. The key goes through translation, while the value is shown
// as given, with null as empty.
void kv_row(const char *key, const char *value, const LauncherTheme *theme, bool show_mark, bool ok,
            const ZodColor *color) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  if (theme)
    ImGui::PushStyleColor(ImGuiCol_Text,
                          ImVec4(theme->text_muted.r, theme->text_muted.g, theme->text_muted.b, theme->text_muted.a));
  ImGui::TextUnformatted(launcher_i18n_text(key));
  if (theme) ImGui::PopStyleColor();
  ImGui::TableSetColumnIndex(1);
  ImGui::TextUnformatted(value ? value : "");
  ImGui::TableSetColumnIndex(2);
  if (show_mark) state_mark(ok, theme, color);
}

void eyebrow_tracked(const char *text) {
  if (!g_th || !text) return;
  float h = ImGui::GetTextLineHeight();
  ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  ImU32 c = col(g_th->accent2);
  dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3, p.y + 0.9f * h), c, 1.5f);
  float x = p.x + 10;
  for (const char *s = text; *s; s++) {
    char one[2] = {*s, 0};
    dl->AddText(ImVec2(x, p.y), c, one);
    x += ImGui::CalcTextSize(one).x + 2.2f;
  }
  ImGui::Dummy(ImVec2(x - p.x, h));
  ImGui::Spacing();
}

void draw_dot(bool filled, const ZodColor &fill, const ZodColor &ring) {
  float h = ImGui::GetTextLineHeight();
  ImVec2 p = ImGui::GetCursorScreenPos();
  ImVec2 c(p.x + 5, p.y + h / 2);
  ImDrawList *dl = ImGui::GetWindowDrawList();
  if (filled)
    dl->AddCircleFilled(c, 5, col(fill), 16);
  else
    dl->AddCircle(c, 5, col(ring), 16, 1.5f);
  ImGui::Dummy(ImVec2(10, h));
  // Keeps the cursor on the same line, so the caller's next item lands 8 pixels right of the dot.
  ImGui::SameLine(0, 8);
}

bool neon_cta(const char *id, const char *label, const ImVec2 &size, bool enabled, bool with_arrow) {
  if (!g_th) return false;
  const LauncherTheme *t = g_th;
  ImVec2 a = ImGui::GetCursorScreenPos();
  ImVec2 b(a.x + size.x, a.y + size.y);
  float r = t->frame_rounding;
  // The flag must be pushed before the button is submitted and popped once its state has been
  // read, or it would carry over to later items.
  if (!enabled) ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
  bool clicked = ImGui::InvisibleButton(id, size);
  bool hovered = ImGui::IsItemHovered();
  bool focused = ImGui::IsItemFocused() && ImGui::GetIO().NavVisible;
  if (!enabled) ImGui::PopItemFlag();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  float aa = t->accent.a;
  if (enabled) {
    float glow = hovered ? 0.16f : 0.10f;
    // Paints from the widest layer inwards, growing more opaque. Hovered with full accent alpha,
    // the layer 12 pixels out has alpha 0.16 / 6, about 0.027, and the one 2 pixels out has 0.16.
    // They overlap, so the glow builds up towards the button.
    for (int n = 6; n >= 1; n--) {
      float g = 2.0f * n;
      dl->AddRectFilled(ImVec2(a.x - g, a.y - g), ImVec2(b.x + g, b.y + g), col(t->accent, (7 - n) * glow / 6.0f * aa),
                        r + g);
    }
  }
  const ZodColor &top = enabled ? t->accent : t->panel_hovered;
  const ZodColor &bottom = enabled ? t->accent_dim : t->panel;
  dl->AddRectFilled(a, b, col(bottom), r);
  // The multi-colour rectangle can't have rounded corners. It is therefore inset by half the
  // radius at top and bottom, 4 pixels for a radius of 8, over the rounded fill drawn just before.
  dl->PushClipRect(a, b, true);
  dl->AddRectFilledMultiColor(ImVec2(a.x, a.y + r * 0.5f), ImVec2(b.x, b.y - r * 0.5f), col(top), col(top), col(bottom),
                              col(bottom));
  dl->PopClipRect();
  if (enabled)
    dl->AddRect(a, b, col(t->accent, (hovered ? 0.9f : 0.5f) * aa), r, 0, 1.0f);
  else
    dl->AddRect(a, b, col(t->border), r, 0, 1.0f);
  if (focused)
    dl->AddRect(ImVec2(a.x - 2, a.y - 2), ImVec2(b.x + 2, b.y + 2), col(t->focus_ring), r + 2, 0, t->focus_ring_width);
  ImU32 text = col(enabled ? t->accent_text : t->text_muted);
  ImVec2 ts = ImGui::CalcTextSize(label ? label : "");
  // The arrow takes a 10 pixel gap and 11 pixels of width, so label and arrow are centred as one
  // block.
  float total = ts.x + (with_arrow ? 21.0f : 0.0f);
  float x = a.x + (size.x - total) / 2, cy = a.y + size.y / 2;
  dl->AddText(ImVec2(x, cy - ts.y / 2), text, label ? label : "");
  if (with_arrow) {
    float ax = x + ts.x + 10, hh = 0.55f * 11;
    dl->AddTriangleFilled(ImVec2(ax, cy - hh), ImVec2(ax, cy + hh), ImVec2(ax + 11, cy), text);
  }
  return enabled && clicked;
}

// Only bit 0 of child_flags is used; it turns the border on. The caller must call ImGui::EndChild
// whether this returns true or false. The transparent colour is needed just during BeginChild and
// is popped at once, so nested children keep their own background.
bool begin_container(const char *name, const ImVec2 &size, ImGuiWindowFlags child_flags,
                     ImGuiWindowFlags window_flags) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  bool open = ImGui::BeginChild(name, size, (child_flags & 1) != 0, window_flags);
  ImGui::PopStyleColor();
  return open;
}

void elide_left_measured(const char *text, float width, char *out, size_t out_size, float (*measure)(const char *)) {
  if (!out || out_size == 0) return;
  out[0] = 0;
  if (!text) return;
  if (measure(text) <= width) {
    snprintf(out, out_size, "%s", text);
    return;
  }
  char buf[320];
  size_t len = strlen(text);
  // Drops one more leading character per pass and measures the rest behind the ellipsis. At 10
  // units a character and a width of 60, "roms/a.sfc" becomes "…a.sfc". The last pass tries the
  // ellipsis alone, which is also the result when even that is too wide.
  for (size_t k = 0; k < len;) {
    k += utf8_step((const unsigned char *)text + k);
    snprintf(buf, sizeof buf, "%s%s", kEllipsis, text + k);
    if (measure(buf) <= width) {
      snprintf(out, out_size, "%s", buf);
      return;
    }
  }
  snprintf(out, out_size, "%s", kEllipsis);
}

void elide_left(const char *text, float width, char *out, size_t out_size) {
  elide_left_measured(text, width, out, out_size, imgui_measure);
}

// The smaller of the two ratios wins, so the picture touches one side of the box and stays within
// the other. A 256 x 224 texture in a 128 x 128 box scales by 0.5 to 128 x 112. Small textures are
// enlarged the same way.
ImVec2 image_fit_size(const LauncherTexture &texture, float box_w, float box_h) {
  if (!texture.texture || texture.width <= 0 || texture.height <= 0) return ImVec2(0, 0);
  float s = box_w / texture.width;
  if (box_h / texture.height < s) s = box_h / texture.height;
  return ImVec2(texture.width * s, texture.height * s);
}

void image_fit(const LauncherTexture &texture, float box_w, float box_h) {
  ImVec2 size = image_fit_size(texture, box_w, box_h);
  if (size.x <= 0) {
    // A missing texture still occupies the full box, so the surrounding layout doesn't shift.
    ImGui::Dummy(ImVec2(box_w, box_h));
    return;
  }
  ImGui::Image((ImTextureID)(intptr_t)texture.texture, size, ImVec2(0, 0), ImVec2(1, 1));
}

void image_fit_centered(const LauncherTexture &texture, float box_w, float box_h, float row_w) {
  float drawn = box_w;
  // Without a usable texture image_fit reserves the whole box, so box_w is what gets centred. A
  // 128 pixel picture in a 300 pixel row moves right by 86; one wider than the row stays at the
  // cursor.
  if (texture.texture && texture.height >= 1 && texture.width > 0) drawn = image_fit_size(texture, box_w, box_h).x;
  float offset = (row_w - drawn) / 2;
  if (offset > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + offset);
  image_fit(texture, box_w, box_h);
}

// Copies the text piece by piece, replacing a code point in the sprite range by the sequence
// stored at its offset from the base. Output stops before the first piece that would pass 1023
// bytes, so a sequence is never cut in half.
void emoji_restore(const char *display, char out[1024]) {
  size_t n = 0;
  out[0] = 0;
  if (!display) return;
  const unsigned char *s = (const unsigned char *)display;
  size_t len = strlen(display);
  for (size_t i = 0; i < len;) {
    unsigned c = s[i];
    size_t step = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    // A lead byte whose character would run past the end is copied as a single byte, which also
    // keeps the reads of s[i + 1] and s[i + 2] inside the text.
    if (i + step > len) step = 1;
    const char *piece = display + i;
    size_t piece_len = step;
    if (step == 3) {
      // Joins 4, 6 and 6 bits: E2 80 A6 gives 0x2026.
      uint32_t cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      if (cp >= LAUNCHER_EMOJI_CODEPOINT_BASE && cp < LAUNCHER_EMOJI_CODEPOINT_BASE + (uint32_t)g_emoji_sprite_count) {
        piece = g_emoji_sprites[cp - LAUNCHER_EMOJI_CODEPOINT_BASE].sequence;
        piece_len = strlen(piece);
      }
    }
    if (n + piece_len > 1023) break;
    memcpy(out + n, piece, piece_len);
    n += piece_len;
    i += step;
  }
  out[n] = 0;
}
