// Emoji display form: sequences to sprite codes with a fake renderer, the cache's limits,
// Unicode's emoji-test.txt sequences through display and restore, and the text field callback.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "launcher/imgui_compat.h"
#include "launcher/screens/widgets/emoji_display.h"
#include "launcher/shell/launcher_backend.h"
#include "launcher/shell/launcher_widgets.h"
#include "platform/pl_utf8.h"

namespace {

const char kGrin[] = "\xF0\x9F\x98\x80";           // U+1F600
const char kHeart[] = "\xE2\x9D\xA4\xEF\xB8\x8F";  // U+2764 U+FE0F
const char kFamily[] = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";

// The fake renderer: a px x px picture whose bytes follow from the sequence; sequences in
// s_refused fail. Counts its calls.
std::set<std::string> s_refused;
int s_renders = 0;

int fake_render(const char *sequence, size_t length, int px, EmojiBitmap *out) {
  memset(out, 0, sizeof *out);
  s_renders++;
  std::string seq(sequence, length);
  if (s_refused.count(seq) || px <= 0) return 0;
  size_t bytes = (size_t)px * (size_t)px * 4;
  out->pixels = (unsigned char *)malloc(bytes);
  if (!out->pixels) return 0;
  unsigned char seed = 0;
  for (char c : seq) seed = (unsigned char)(seed * 31 + (unsigned char)c);
  for (size_t i = 0; i < bytes; i++) out->pixels[i] = (unsigned char)(seed + i);
  out->width = out->height = px;
  return 1;
}

void fake_release(EmojiBitmap *bitmap) {
  free(bitmap->pixels);
  memset(bitmap, 0, sizeof *bitmap);
}

std::string code_text(int index) {
  char buf[8] = {0};
  size_t n = pl_utf8_encode(LAUNCHER_EMOJI_CODEPOINT_BASE + (uint32_t)index, buf, sizeof buf);
  return std::string(buf, n);
}

std::string display(const std::string &text, size_t size = 1024) {
  std::vector<char> out(size + 1, '#');
  char *end = emoji_display(text.c_str(), out.data(), size);
  EXPECT_EQ(end, out.data() + strlen(out.data()));
  EXPECT_LT(strlen(out.data()), size);
  return out.data();
}

std::string restore(const std::string &text) {
  char out[1024];
  emoji_restore(text.c_str(), out);
  return out;
}

class EmojiDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    launcher_emoji_sprites_clear();
    EmojiRenderer fake = {.render = fake_render, .release = fake_release};
    emoji_display_set_renderer(&fake);
    s_refused.clear();
    s_renders = 0;
    g_emoji_atlas_dirty = false;
    g_emoji_px = 16;
  }
  void TearDown() override {
    launcher_emoji_sprites_clear();
    emoji_display_set_renderer(nullptr);
  }
};

TEST_F(EmojiDisplay, TextWithoutEmojiIsCopiedAndCut) {
  struct Case {
    const char *text;
    size_t size;
    const char *shown;
  };
  const Case cases[] = {
      {"hello", 16, "hello"},
      {"hello world", 6, "hello"},
      {"", 8, ""},
      {"abc", 1, ""},
      {"a\xC3\xB1z", 3, "a"},
      {"a\xC3\xB1z", 4, "a\xC3\xB1"},
      {"\xFF\xFE bad", 16, "\xFF\xFE bad"},
  };
  for (const Case &c : cases) EXPECT_EQ(display(c.text, c.size), c.shown) << c.text;
  char out[4] = "xyz";
  EXPECT_EQ(emoji_display(nullptr, out, sizeof out), out);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(emoji_display("abc", out, 0), out);  // nothing written
  EXPECT_EQ(g_emoji_sprite_count, 0);
}

TEST_F(EmojiDisplay, SameEmojiSameCodeAndRestore) {
  std::string a = display(std::string("hi ") + kGrin);
  std::string b = display(std::string(kGrin) + "!" + kHeart);
  EXPECT_EQ(a, "hi " + code_text(0));
  EXPECT_EQ(b, code_text(0) + "!" + code_text(1));
  EXPECT_EQ(restore(b), std::string(kGrin) + "!" + kHeart);
  EXPECT_EQ(g_emoji_sprite_count, 2);
  EXPECT_EQ(s_renders, 2);  // each sequence rendered once
  EXPECT_TRUE(g_emoji_atlas_dirty);
  EXPECT_EQ(g_emoji_sprite_bytes, 2u * 16 * 16 * 4);
  EXPECT_EQ(g_emoji_sprites[0].width, 16);
  EXPECT_EQ(g_emoji_sprites[0].rect_index, -1);
  std::string family = display(std::string("[") + kFamily + "]");
  EXPECT_EQ(family, "[" + code_text(2) + "]");  // a joined sequence is one picture
}

TEST_F(EmojiDisplay, BeforeThePixelSizeSequencesStay) {
  g_emoji_px = 0;
  std::string text = std::string("x") + kGrin + kHeart;
  EXPECT_EQ(display(text), text);
  EXPECT_EQ(g_emoji_sprite_count, 0);
  EXPECT_EQ(s_renders, 0);
}

TEST_F(EmojiDisplay, FailedRenderingStaysText) {
  s_refused.insert(kGrin);
  std::string text = std::string("a") + kGrin + kHeart;
  EXPECT_EQ(display(text), std::string("a") + kGrin + code_text(1));
  EXPECT_EQ(display(text), std::string("a") + kGrin + code_text(1));
  EXPECT_EQ(g_emoji_sprite_count, 2);  // known, not rendered
  EXPECT_EQ(s_renders, 2);             // not tried again at the same size
}

TEST_F(EmojiDisplay, PixelBudgetAndCodeRoom) {
  g_emoji_px = 1024;  // 4 MiB per sprite: the second crosses the budget and is kept
  std::string text = std::string(kGrin) + kHeart + kFamily;
  EXPECT_EQ(display(text), code_text(0) + code_text(1) + kFamily);
  EXPECT_EQ(g_emoji_sprite_bytes, 2u * 1024 * 1024 * 4);
  launcher_emoji_sprites_clear();
  g_emoji_px = 16;
  std::string ab = std::string("ab") + kGrin + "cd";
  EXPECT_EQ(display(ab, 6), "ab");  // 4 bytes left: the output ends before the code
  EXPECT_EQ(display(ab, 7), "ab" + code_text(0) + "c");
  EXPECT_EQ(display(ab, 9), "ab" + code_text(0) + "cd");
}

TEST_F(EmojiDisplay, BadSequences) {
  std::string lone_ri = "\xF0\x9F\x87\xAF x";                       // one regional indicator
  std::string broken = std::string("a\xF0\x9F\x98") + "b\xE2\x80";  // cut sequences
  std::string long_run;
  for (int i = 0; i < 12; i++) long_run += std::string(i ? "\xE2\x80\x8D" : "") + kGrin;
  for (const std::string &text : {lone_ri, broken, long_run, long_run + lone_ri}) {
    std::string shown = display(text);
    EXPECT_EQ(restore(shown), text);
  }
  EXPECT_EQ(display(long_run), long_run);  // 81 bytes: longer than a sprite can name
}

// Fully-qualified sequences of Unicode's emoji-test.txt (Debian's unicode-data), in order.
std::vector<std::string> emoji_test_sequences() {
  std::vector<std::string> out;
  FILE *f = fopen("/usr/share/unicode/emoji/emoji-test.txt", "r");
  if (!f) return out;
  char line[1024];
  std::set<std::string> seen;
  while (fgets(line, sizeof line, f)) {
    if (line[0] == '#' || !strstr(line, "; fully-qualified")) continue;
    std::string seq;
    char *p = line;
    while (*p && *p != ';') {
      char *end = nullptr;
      unsigned long cp = strtoul(p, &end, 16);
      if (end == p) {
        p++;
        continue;
      }
      char buf[4];
      seq.append(buf, pl_utf8_encode((uint32_t)cp, buf, sizeof buf));
      p = end;
    }
    if (!seq.empty() && seen.insert(seq).second) out.push_back(seq);
  }
  fclose(f);
  return out;
}

TEST_F(EmojiDisplay, UnicodeEmojiTestSequences) {
  std::vector<std::string> all = emoji_test_sequences();
  ASSERT_GT(all.size(), 1100u) << "emoji-test.txt of the unicode-data package is missing";
  size_t coded = 0, whole = 0;
  std::vector<std::string> not_one;
  for (size_t i = 0; i < all.size(); i++) {
    std::string shown = display(all[i]);
    EXPECT_EQ(restore(shown), all[i]) << i;
    if (coded < 1024) {
      if (shown == code_text((int)coded))
        whole++;
      else if (not_one.size() < 8)
        not_one.push_back(all[i]);
      coded = (size_t)g_emoji_sprite_count;
    } else {
      EXPECT_EQ(shown, all[i]) << "no code after the 1,024th sprite: " << i;
    }
  }
  EXPECT_EQ(g_emoji_sprite_count, 1024);
  EXPECT_EQ(whole, 1024u) << "sequences the scanner does not take whole, e.g. " << (not_one.empty() ? "" : not_one[0]);
}

// A text field's callback record as Dear ImGui fills it for an edit.
struct Field {
  char buf[64];
  ImGuiInputTextCallbackData data;
  Field(const std::string &text, int cursor, int size = 64) {
    memset(buf, 0, sizeof buf);
    memcpy(buf, text.data(), text.size());
    data = ImGuiInputTextCallbackData();
    data.EventFlag = ImGuiInputTextFlags_CallbackEdit;
    data.Flags = ImGuiInputTextFlags_CallbackEdit;
    data.Buf = buf;
    data.BufTextLen = (int)text.size();
    data.BufSize = size;
    data.CursorPos = data.SelectionStart = data.SelectionEnd = cursor;
  }
};

TEST_F(EmojiDisplay, InputCallback) {
  // An emoji pasted in the middle: one glyph, the cursor right after the pasted part.
  Field pasted(std::string("ab") + kGrin + "x" + "cd", 7);
  EXPECT_EQ(emoji_input_callback(&pasted.data), 0);
  EXPECT_EQ(std::string(pasted.buf), "ab" + code_text(0) + "xcd");
  EXPECT_EQ(pasted.data.BufTextLen, 8);
  EXPECT_EQ(pasted.data.CursorPos, 6);
  EXPECT_EQ(pasted.data.SelectionStart, 6);
  EXPECT_EQ(pasted.data.SelectionEnd, 6);
  EXPECT_EQ(restore(pasted.buf), std::string("ab") + kGrin + "xcd");

  // Already in display form, another event, or a cursor past the end.
  Field same("ab" + code_text(0), 1);
  emoji_input_callback(&same.data);
  EXPECT_EQ(same.data.CursorPos, 1);
  Field other(std::string(kHeart), 6);
  other.data.EventFlag = ImGuiInputTextFlags_CallbackCompletion;
  emoji_input_callback(&other.data);
  EXPECT_EQ(std::string(other.buf), kHeart);
  Field past(std::string(kHeart) + "z", 99);
  emoji_input_callback(&past.data);
  EXPECT_EQ(std::string(past.buf), code_text(1) + "z");
  EXPECT_EQ(past.data.CursorPos, 4);
  EXPECT_EQ(emoji_input_callback(nullptr), 0);

  // A result that does not fit the field leaves it unchanged: a code whose sprite failed to
  // render turns back into its longer sequence.
  s_refused.insert(kFamily);
  display(kFamily);
  std::string failed_code = code_text(2);
  Field tight(failed_code + "abc", 6, 7);
  emoji_input_callback(&tight.data);
  EXPECT_EQ(std::string(tight.buf), failed_code + "abc");
  EXPECT_EQ(tight.data.CursorPos, 6);
  // With room the result holds the sequence itself, above U+FFFF: a field of 32-bit
  // characters keeps it whole; a 16-bit one would turn it into U+FFFD, so there the field
  // keeps the code (it still restores).
  Field roomy(failed_code + "abc", 6, 64);
  emoji_input_callback(&roomy.data);
#ifdef IMGUI_USE_WCHAR32
  EXPECT_EQ(std::string(roomy.buf), std::string(kFamily) + "abc");
#else
  EXPECT_EQ(std::string(roomy.buf), failed_code + "abc");
#endif
  EXPECT_EQ(restore(roomy.buf), std::string(kFamily) + "abc");
  // A field text whose plain form passes 1023 bytes is not shortened.
  std::string many;
  for (int i = 0; i < 60; i++) many += code_text(2);
  std::vector<char> big(1200, 0);
  memcpy(big.data(), (many + kGrin).data(), many.size() + 4);
  ImGuiInputTextCallbackData cb;
  cb.EventFlag = cb.Flags = ImGuiInputTextFlags_CallbackEdit;
  cb.Buf = big.data();
  cb.BufTextLen = (int)many.size() + 4;
  cb.BufSize = (int)big.size();
  cb.CursorPos = 0;
  emoji_input_callback(&cb);
  EXPECT_EQ(std::string(big.data()), many + kGrin);  // 60 x 18 bytes: would be cut, left as is
}

}  // namespace
