// libFuzzer target over the emoji display form: random bytes through emoji_display with small
// output buffers, emoji_restore, and the text field callback with small field buffers. Every
// buffer is allocated at its exact size so that AddressSanitizer sees any access outside it;
// every output must be terminated inside its buffer. Byte 0 chooses the pixel size (emoji
// stay text at 0) and whether the sprite cache is emptied first; byte 1 the output size;
// byte 2 the field size and byte 3 the cursor.
#include <imgui.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "launcher/screens/widgets/emoji_display.h"
#include "launcher/shell/launcher_backend.h"
#include "launcher/shell/launcher_widgets.h"

namespace {

int small_render(const char *sequence, size_t length, int px, EmojiBitmap *out) {
  memset(out, 0, sizeof *out);
  if (length % 7 == 3) return 0;  // some sequences fail to render
  out->pixels = (unsigned char *)malloc((size_t)px * px * 4);
  if (!out->pixels) return 0;
  memset(out->pixels, (int)(unsigned char)sequence[0], (size_t)px * px * 4);
  out->width = out->height = px;
  return 1;
}

void small_release(EmojiBitmap *bitmap) {
  free(bitmap->pixels);
  memset(bitmap, 0, sizeof *bitmap);
}

void check_terminated(const char *buffer, size_t size) {
  if (!memchr(buffer, 0, size)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool installed = [] {
    EmojiRenderer renderer = {.render = small_render, .release = small_release};
    emoji_display_set_renderer(&renderer);
    return true;
  }();
  (void)installed;
  if (size < 4) return 0;
  g_emoji_px = (data[0] & 3) ? 2 + (data[0] & 3) : 0;
  if (data[0] & 0x80) launcher_emoji_sprites_clear(), g_emoji_px = (data[0] & 3) ? 3 : 0;
  std::string text(reinterpret_cast<const char *>(data + 4), size - 4);
  const char *input = text.c_str();  // up to the first zero byte

  size_t out_size = data[1] % 48;
  char *out = (char *)malloc(out_size ? out_size : 1);
  char *end = emoji_display(input, out, out_size);
  if (out_size) {
    check_terminated(out, out_size);
    if (end != out + strlen(out)) abort();
  } else if (end != out) {
    abort();
  }
  free(out);

  char *restored = (char *)malloc(1024);
  emoji_restore(input, restored);
  check_terminated(restored, 1024);
  free(restored);

  int field_size = 1 + data[2] % 64;
  char *field = (char *)malloc((size_t)field_size);
  size_t copy = strlen(input) < (size_t)field_size - 1 ? strlen(input) : (size_t)field_size - 1;
  memcpy(field, input, copy);
  field[copy] = 0;
  ImGuiInputTextCallbackData cb;
  cb.EventFlag = cb.Flags = ImGuiInputTextFlags_CallbackEdit;
  cb.Buf = field;
  cb.BufTextLen = (int)copy;
  cb.BufSize = field_size;
  cb.CursorPos = cb.SelectionStart = cb.SelectionEnd = (int)data[3] - 8;
  std::string before(field);
  emoji_input_callback(&cb);
  check_terminated(field, (size_t)field_size);
  if (cb.BufTextLen != (int)strlen(field)) abort();
  // A rewritten field has its cursor inside the new text.
  if (before != field && (cb.CursorPos < 0 || cb.CursorPos > cb.BufTextLen)) abort();
  free(field);
  return 0;
}
