// Asset paths, the font atlas with its emoji sprites, and the ImGui style from the theme.
#include <SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/imgui_compat.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_theme_imgui.h"
#include "launcher/shell/launcher_backend.h"
#include "launcher/shell/screen_basics.h"
#include "launcher/shell/vorel_emoji.h"
#include "platform/pl_file.h"
#include "platform/pl_os.h"

// Finds asset files, builds the ImGui font atlas and style from the theme, and places colour emoji
// in the atlas as pictures. A sequence added here gets a slot and a code point for display text;
// its picture can show only after the next apply_scale, which renders it, reserves a rectangle,
// builds the atlas and copies the pixels in. That order matters: rectangles must exist before the
// build, and pixels must be in place before the texture is created. The sprite list, its byte
// total and its pixel size are globals that these functions keep in step.
LauncherEmojiSprite g_emoji_sprites[LAUNCHER_EMOJI_SPRITE_MAX];
int g_emoji_sprite_count;
// Pixel size the sprites were last rendered for; 0 makes the next apply_scale render them anew.
int g_emoji_px;
size_t g_emoji_sprite_bytes;
bool g_emoji_atlas_dirty;

namespace {

std::string s_assets_directory;
bool s_backend_logged;

// Inclusive first-last pairs ended by 0. ImGui keeps only the pointer until the atlas is built, so
// the table must outlive the call that adds the font.
const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0,
                                 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};

// A font is only handed to the font loader when it is a regular file: a FIFO or a device
// under a font's name would block or feed the loader without end.
bool file_opens(const char *path) {
  if (!path || !*path) return false;
  int fd = pl_file_open_read(path, 1);
  if (fd < 0) return false;
  pl_file_close(fd);
  return true;
}

std::string join(const std::string &dir, const std::string &name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// "/opt/assets" gives "/opt", "/assets" gives "/" and a bare "assets" gives "", which join then
// leaves out.
std::string parent_of(const std::string &dir) {
  size_t slash = dir.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return dir.substr(0, slash);
}

void apply_style(const LauncherTheme *t) {
  // Starts from a fresh style, so nothing is left of an earlier theme. Spacing and rounding are
  // the theme's own values, without the UI scale.
  ImGuiStyle style;
  ImGui::StyleColorsDark(&style);
  style.WindowPadding = ImVec2(t->spacing[3], t->spacing[3]);
  style.WindowRounding = style.ChildRounding = t->window_rounding;
  style.FrameRounding = style.GrabRounding = t->frame_rounding;
  style.FramePadding = ImVec2(t->spacing[2], t->spacing[1]);
  style.ItemSpacing = ImVec2(t->spacing[2], t->spacing[1]);
  style.ChildBorderSize = style.FrameBorderSize = 1.0f;
  launcher_theme_imgui_colors(t, style.Colors);
  g_compat_text_link_color = screen_color(t->accent2);
  ImGui::GetStyle() = style;
}

}  // namespace

void launcher_backend_set_assets_directory(const char *dir) { s_assets_directory = dir ? dir : ""; }

const char *launcher_backend_assets_directory(void) { return s_assets_directory.c_str(); }

const char *launcher_backend_name(void) { return "Dear ImGui"; }

std::string asset(const char *name) {
  std::string n = name ? name : "";
  for (char &ch : n) {
    if (ch == '\\') ch = '/';
  }
  bool absolute =
      (!n.empty() && n[0] == '/') ||
      (n.size() > 2 && ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z')) && n[1] == ':' && n[2] == '/');
  if (absolute) return n;
  if (!s_assets_directory.empty()) {
    char resolved[4096];
    if (launcher_assets_dir_resolve(s_assets_directory.c_str(), resolved, sizeof resolved)) {
      std::string dir = resolved;
      // With the folder resolved to "/opt/z/assets", "assets/a.png" becomes "/opt/z/assets/a.png"
      // and "fonts/a.ttf" becomes "/opt/z/fonts/a.ttf".
      if (n.compare(0, 7, "assets/") == 0) return join(dir, n.substr(7));
      return join(parent_of(dir), n);
    }
  }
  std::string base;
  if (char *b = SDL_GetBasePath()) {
    base = b;
    SDL_free(b);
  }
  for (char &ch : base) {
    if (ch == '\\') ch = '/';
  }
  // When SDL gives no base path, the name stays relative to the working directory.
  if (!base.empty() && base.back() != '/') base += '/';
  return base + n;
}

bool shader_path_matches(const char *candidate, const char *configured) {
  if (!configured || !*configured || !candidate || !*candidate) return false;
  if (pl_os_same_file(candidate, configured) == 1) return true;
  return pl_os_same_file(candidate, asset(configured).c_str()) == 1;
}

int launcher_emoji_sprite_add(const char *sequence, size_t length) {
  // Room for the closing zero must remain, so 63 bytes is the longest sequence accepted.
  if (!sequence || length == 0 || length >= sizeof(g_emoji_sprites[0].sequence)) return -1;
  for (int i = 0; i < g_emoji_sprite_count; i++) {
    if (strlen(g_emoji_sprites[i].sequence) == length && memcmp(g_emoji_sprites[i].sequence, sequence, length) == 0)
      return i;
  }
  if (g_emoji_sprite_count >= LAUNCHER_EMOJI_SPRITE_MAX) return -1;
  LauncherEmojiSprite &s = g_emoji_sprites[g_emoji_sprite_count];
  memset(&s, 0, sizeof s);
  memcpy(s.sequence, sequence, length);
  // The code point follows from the slot, so slots must not be reordered; after a clear the same
  // code points go to new sequences.
  s.code_point = LAUNCHER_EMOJI_CODEPOINT_BASE + (uint32_t)g_emoji_sprite_count;
  s.rect_index = -1;
  g_emoji_atlas_dirty = true;  // rendered at the next atlas build
  return g_emoji_sprite_count++;
}

bool launcher_emoji_sprite_keep(LauncherEmojiSprite *sprite, const EmojiBitmap *bitmap) {
  if (!sprite || !bitmap || !bitmap->pixels || bitmap->width <= 0 || bitmap->height <= 0) return false;
  size_t bytes = (size_t)bitmap->width * (size_t)bitmap->height * 4;
  sprite->pixels = (unsigned char *)malloc(bytes);
  if (!sprite->pixels) return false;
  memcpy(sprite->pixels, bitmap->pixels, bytes);
  sprite->width = bitmap->width;
  sprite->height = bitmap->height;
  g_emoji_sprite_bytes += bytes;
  return true;
}

void launcher_emoji_sprites_clear(void) {
  for (int i = 0; i < g_emoji_sprite_count; i++) free(g_emoji_sprites[i].pixels);
  g_emoji_sprite_count = 0;
  g_emoji_sprite_bytes = 0;
  g_emoji_px = 0;
}

void apply_scale(const LauncherTheme *theme, float scale, const char *main_font, const char *japanese_font,
                 const char *symbol_font, const char *emoji_font) {
  if (!theme) return;
  ImGuiIO &io = ImGui::GetIO();
  // Drops fonts, glyphs and custom rectangles together, so ImFont pointers and rect_index values
  // from before are void.
  io.Fonts->Clear();
  // Written this way round so that NaN also becomes 1.
  if (!(scale > 0.0f)) scale = 1.0f;
  float size = theme->font_size;
  ImFontConfig config;
  config.OversampleH = config.OversampleV = 2;
  compat_font_config(&config, size, scale);
  ImFont *font = nullptr;
  if (file_opens(main_font)) font = io.Fonts->AddFontFromFileTTF(main_font, config.SizePixels, &config, kRanges);
  if (!font) {
    ImFontConfig fallback = config;
    font = io.Fonts->AddFontDefault(&fallback);
  }
  struct Merge {
    const char *path;
    const ImWchar *ranges;
    bool snap;
  } merges[] = {{japanese_font, io.Fonts->GetGlyphRangesJapanese(), false}, {symbol_font, kSymbolRanges, true}};
  // The emoji outline font is not merged: colour emoji come as sprites (see below), and its
  // ranges above U+FFFF need 32-bit glyph codes, which not every build has.
  (void)emoji_font;
  // Merged into the font added last, so these must follow the main font. ImGui keeps a glyph that
  // is already there, so the main font wins where ranges overlap.
  for (const Merge &m : merges) {
    if (!file_opens(m.path)) continue;
    ImFontConfig merge;
    merge.MergeMode = true;
    merge.OversampleH = merge.OversampleV = 2;
    merge.PixelSnapH = m.snap;
    compat_font_config(&merge, size, scale);
    io.Fonts->AddFontFromFileTTF(m.path, merge.SizePixels, &merge, m.ranges);
  }
  // Rounded from the theme's size, 17.5 giving 18; a change of the scale alone keeps the rendered
  // pictures.
  int px = (int)(size + 0.5f);
  // A new size re-renders every sprite; at the same size only sprites added since the last
  // build are rendered (a sprite added without a size change would otherwise never show).
  bool new_size = px != g_emoji_px;
  if (new_size) {
    g_emoji_px = px;
    g_emoji_sprite_bytes = 0;
  }
  for (int i = 0; i < g_emoji_sprite_count; i++) {
    LauncherEmojiSprite &s = g_emoji_sprites[i];
    if (!new_size && s.pixels) continue;
    free(s.pixels);
    s.pixels = nullptr;
    s.width = s.height = 0;
    // Checked before the render, so the total may pass the limit by one sprite; sprites after that
    // stay without a picture.
    if (g_emoji_sprite_bytes > LAUNCHER_EMOJI_SPRITE_BYTES_LIMIT) continue;
    EmojiBitmap bitmap;
    // A sprite that fails to render keeps null pixels, so the next build tries it again even at
    // the same size.
    if (!vorel_emoji_render(s.sequence, strlen(s.sequence), px, &bitmap)) continue;
    launcher_emoji_sprite_keep(&s, &bitmap);
    vorel_emoji_free(&bitmap);
  }
  for (int i = 0; i < g_emoji_sprite_count; i++) {
    LauncherEmojiSprite &s = g_emoji_sprites[i];
    s.rect_index = -1;
    // The advance is one pixel wider than the picture, and the offset centres it in the line: size
    // 20 and height 16 give 2.
    if (s.pixels && font)
      s.rect_index =
          io.Fonts->AddCustomRectFontGlyph(font, (ImWchar)s.code_point, s.width, s.height, (float)s.width + 1.0f,
                                           ImVec2(0.0f, (size - (float)s.height) / 2.0f));
  }
  io.Fonts->Build();
  unsigned char *atlas = nullptr;
  int aw = 0, ah = 0;
  io.Fonts->GetTexDataAsRGBA32(&atlas, &aw, &ah);
  for (int i = 0; i < g_emoji_sprite_count && atlas; i++) {
    LauncherEmojiSprite &s = g_emoji_sprites[i];
    if (s.rect_index < 0) continue;
    const ImFontAtlasCustomRect *r = io.Fonts->GetCustomRectByIndex(s.rect_index);
    // Copies no more than the smaller of sprite and rectangle, row by row because the atlas is
    // wider than the sprite: a rectangle at X 10, Y 2 in an atlas 512 wide starts at byte (2 * 512
    // + 10) * 4 = 4136.
    int rows = s.height < r->Height ? s.height : r->Height;
    int cols = s.width < r->Width ? s.width : r->Width;
    for (int y = 0; y < rows; y++)
      memcpy(atlas + ((size_t)(r->Y + y) * aw + r->X) * 4, s.pixels + (size_t)y * s.width * 4, (size_t)cols * 4);
  }
  compat_apply_font_density();
  g_emoji_atlas_dirty = false;
  if (!s_backend_logged) {
    s_backend_logged = true;
    fprintf(stderr, "[vui] color emoji backend: %s; flags: %s\n", vorel_emoji_backend_name(),
            vorel_emoji_flags_available() ? "bundled sheet" : "provider");
  }
  // Null while no renderer backend is set up, and then there is no texture to replace. Otherwise
  // the texture still holds the former atlas and must be made again.
  if (io.BackendRendererName) {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
  apply_style(theme);
}
