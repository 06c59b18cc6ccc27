// Emoji sequences of display texts to sprite codes, and the text field callback.
#include "launcher/screens/widgets/emoji_display.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <unordered_map>

#include "launcher/imgui_compat.h"
#include "launcher/shell/launcher_backend.h"
#include "launcher/shell/launcher_widgets.h"
#include "platform/pl_utf8.h"

namespace {

EmojiRenderer s_renderer = {.render = vorel_emoji_render, .release = vorel_emoji_free};

// Sequence bytes to sprite index, rebuilt from g_emoji_sprites whenever they disagree.
std::unordered_map<std::string, int> g_emoji_lookup;

void rebuild_lookup() {
  g_emoji_lookup.clear();
  for (int i = 0; i < g_emoji_sprite_count; i++) g_emoji_lookup[g_emoji_sprites[i].sequence] = i;
}

// The sprite index of a sequence, -1 when the cache does not know it.
int find_sprite(const std::string &sequence) {
  if (g_emoji_lookup.size() != (size_t)g_emoji_sprite_count) rebuild_lookup();
  auto it = g_emoji_lookup.find(sequence);
  if (it != g_emoji_lookup.end() && it->second < g_emoji_sprite_count &&
      sequence == g_emoji_sprites[it->second].sequence)
    return it->second;
  if (it != g_emoji_lookup.end()) {  // stale after the cache was cleared and refilled
    rebuild_lookup();
    it = g_emoji_lookup.find(sequence);
    return it == g_emoji_lookup.end() ? -1 : it->second;
  }
  return -1;
}

// Renders and appends a sprite for a new sequence; its index, -1 when none can be added (the
// table is full, the pixel budget is spent or the sequence is too long to name a sprite).
int add_sprite(const std::string &sequence) {
  if (g_emoji_sprite_bytes > (size_t)LAUNCHER_EMOJI_SPRITE_BYTES_LIMIT) return -1;
  int before = g_emoji_sprite_count;
  int index = launcher_emoji_sprite_add(sequence.data(), sequence.size());
  if (index < 0) return -1;
  g_emoji_lookup[sequence] = index;
  if (index != before) return index;  // already in the table: rendered (or not) before
  EmojiBitmap bitmap;
  memset(&bitmap, 0, sizeof bitmap);
  if (s_renderer.render(sequence.data(), sequence.size(), g_emoji_px, &bitmap))
    launcher_emoji_sprite_keep(&g_emoji_sprites[index], &bitmap);
  s_renderer.release(&bitmap);
  return index;
}

// Appends text[0 .. length) to out[n ..] as far as it fits in size - 1 bytes, stopping before
// a character that does not fit whole. False when not everything fitted.
bool append(char *out, size_t size, size_t *n, const char *text, size_t length) {
  size_t room = size - 1 - *n;
  size_t take = length <= room ? length : room;
  if (take < length) {
    // Step back over at most three continuation bytes to the start of the cut character.
    size_t back = 0;
    while (take > 0 && back < 3 && ((unsigned char)text[take] & 0xC0) == 0x80) {
      take--;
      back++;
    }
  }
  memcpy(out + *n, text, take);
  *n += take;
  return take == length;
}

// The length of emoji_restore's result for a display text, without its 1023-byte limit.
size_t restored_length(const char *display) {
  size_t total = 0;
  size_t length = strlen(display);
  for (size_t i = 0; i < length;) {
    size_t used = 0;
    int32_t cp = pl_utf8_decode(display + i, length - i, &used);
    if (used == 0) used = 1;
    if (cp >= (int32_t)LAUNCHER_EMOJI_CODEPOINT_BASE &&
        cp < (int32_t)LAUNCHER_EMOJI_CODEPOINT_BASE + g_emoji_sprite_count)
      total += strlen(g_emoji_sprites[cp - LAUNCHER_EMOJI_CODEPOINT_BASE].sequence);
    else
      total += used;
    i += used;
  }
  return total;
}

}  // namespace

void emoji_display_set_renderer(const EmojiRenderer *renderer) {
  s_renderer.render = renderer && renderer->render ? renderer->render : vorel_emoji_render;
  s_renderer.release = renderer && renderer->release ? renderer->release : vorel_emoji_free;
}

char *emoji_display(const char *text, char *out, size_t size) {
  if (!out || size == 0) return out;
  size_t n = 0;
  out[0] = 0;
  size_t length = text ? strlen(text) : 0;
  size_t pos = 0;
  while (pos < length && n < size - 1) {
    size_t at = 0, count = 0;
    if (!vorel_emoji_scan(text, length, pos, &at, &count) || count == 0 || at < pos || at + count > length) {
      append(out, size, &n, text + pos, length - pos);
      break;
    }
    if (!append(out, size, &n, text + pos, at - pos)) break;
    std::string sequence(text + at, count);
    int code = -1;
    if (g_emoji_px > 0) {
      int index = find_sprite(sequence);
      if (index < 0) index = add_sprite(sequence);
      if (index >= 0 && g_emoji_sprites[index].pixels) code = (int)g_emoji_sprites[index].code_point;
    }
    if (code >= 0) {
      if (size - n < 5) break;
      n += pl_utf8_encode((uint32_t)code, out + n, size - 1 - n);
    } else if (!append(out, size, &n, sequence.data(), sequence.size())) {
      break;
    }
    pos = at + count;
  }
  out[n] = 0;
  return out + n;
}

int emoji_input_callback(ImGuiInputTextCallbackData *data) {
  if (!data || data->EventFlag != ImGuiInputTextFlags_CallbackEdit || !data->Buf) return 0;
  // A field whose plain text would not fit 1023 bytes, or whose display form would be cut,
  // is left as it is rather than shortened.
  if (restored_length(data->Buf) > 1023) return 0;
  char plain[1024], shown[1024], check[1024];
  emoji_restore(data->Buf, plain);
  emoji_display(plain, shown, sizeof shown);
  if (strcmp(shown, data->Buf) == 0) return 0;
  emoji_restore(shown, check);
  if (strcmp(check, plain) != 0) return 0;
#ifndef IMGUI_USE_WCHAR32
  // A Dear ImGui built with 16-bit characters keeps a field's text in 16-bit units: a
  // character above U+FFFF put back into the field would turn into U+FFFD there, so such a
  // result leaves the field as it is (an emoji whose picture failed keeps its code, which
  // emoji_restore still turns back).
  for (const char *p = shown; *p; p++) {
    if (((unsigned char)*p & 0xF8) == 0xF0) return 0;
  }
#endif
  int shown_length = (int)strlen(shown);
  if (shown_length >= data->BufSize) return 0;
  int cursor = data->CursorPos;
  if (cursor < 0) cursor = 0;
  if (cursor > data->BufTextLen) cursor = data->BufTextLen;
  if (cursor > 1023) cursor = 1023;
  char head[1024], head_plain[1024], head_shown[1024];
  memcpy(head, data->Buf, (size_t)cursor);
  head[cursor] = 0;
  emoji_restore(head, head_plain);
  emoji_display(head_plain, head_shown, sizeof head_shown);
  int new_cursor = (int)strlen(head_shown);
  if (new_cursor > shown_length) new_cursor = shown_length;
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, shown);
  data->CursorPos = data->SelectionStart = data->SelectionEnd = new_cursor;
  return 0;
}
