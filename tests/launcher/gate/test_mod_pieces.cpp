// The mods screen's pieces: integer option values, the scaled slider, binding tokens, the
// search, the features' order, author links, the completions, and the editors in ImGui
// frames without a window.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <stdint.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/screens/mods/mod_pieces.h"
#include "launcher_fixture.h"
#include "screens/screens_fixture.h"

namespace {

// Most checks feed small tables of inputs to the pure helpers, which turn stored option text into
// numbers, slots, labels and sorted lists. The completions run against a provider made of plain
// function pointers, which reach their object through the table's user pointer, and they report
// through mod_status. The editors are drawn last, inside ImGui frames; they write a new value to a
// buffer and return true only when it should be committed. The binding editor also shares the
// global s_mod_binding_capture with the main loop, and the test fills that in by hand.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Text that is not a number from start to end gives the minimum, while a number outside the range
// is clamped: "42x" gives 0, but "250" gives 200. Leading space is accepted. A number too large
// for 64 bits counts as unreadable, so twenty nines give the minimum 0 and not the maximum 5.
TEST(ModIntegerOption, ParseTable) {
  struct Case {
    const char *text;
    int64_t min, max, want;
  } cases[] = {
      {"abc", 3, 200, 3},
      {"250", 0, 200, 200},
      {"-5", 0, 200, 0},
      {"42", 0, 200, 42},
      {"42x", 0, 200, 0},
      {"", 7, 9, 7},
      {nullptr, 7, 9, 7},
      {" 42", 0, 200, 42},
      {"99999999999999999999", 0, 5, 0},
      {"-9223372036854775808", kMin, kMax, kMin},
      {"9223372036854775807", kMin, kMax, kMax},
      {"5", 10, 2, 10},  // max below min counts as min
  };
  for (const Case &c : cases)
    EXPECT_EQ(mod_integer_parse(c.text, c.min, c.max), c.want) << (c.text ? c.text : "(null)");
}

// The value is clamped, then moved down to the grid that starts at min, not at zero. With min 3
// and step 5 the grid is 3, 8, 13, so 11 becomes 8 although 13 is nearer. 250 is first clamped to
// 200, which is 197 above min; 39 whole steps make 195, giving 198. A step of zero or less leaves
// only the clamping.
TEST(ModIntegerOption, SnapTable) {
  struct Case {
    int64_t value, min, max, step, want;
  } cases[] = {
      {11, 3, 200, 5, 8},
      {13, 3, 200, 5, 13},
      {250, 3, 200, 5, 198},
      {-7, 3, 200, 5, 3},
      {11, 3, 200, 0, 11},
      {11, 3, 200, -4, 11},
      // Bounds across the whole 64-bit range: the difference does not fit a signed number.
      {kMax, kMin, kMax, 2, kMax - 1},
      {kMax, kMin, kMax, 1, kMax},
      {kMin, kMin, kMax, 3, kMin},
      {0, kMin, kMax, 10, -8},  // 2^63 is 8 mod 10: the grid from min passes -8 and 2
      {kMax, kMin, kMax, kMax, kMax - 1},
  };
  for (const Case &c : cases) EXPECT_EQ(mod_integer_snap(c.value, c.min, c.max, c.step), c.want) << c.value;
}

// The count is the smallest number of decimals whose power of ten reaches the scale, with a
// ceiling of nine: 100 needs two, 101 already needs three, and kMax stops at 9.
TEST(ModIntegerOption, SliderDecimals) {
  struct Case {
    int64_t scale;
    int decimals;
  } cases[] = {{2, 1}, {10, 1}, {11, 2}, {50, 2}, {100, 2}, {101, 3}, {1000, 3}, {kMax, 9}};
  for (const Case &c : cases) EXPECT_EQ(mod_slider_decimals(c.scale), c.decimals) << c.scale;
  // A scale of 100 over 0..1000 shows 0.00..10.00 and stores 350 for 3.5.
  char shown[32];
  snprintf(shown, sizeof shown, "%.*f", mod_slider_decimals(100), 1000 / 100.0);
  EXPECT_STREQ(shown, "10.00");
  // The shown value is multiplied by the scale and rounded before snapping. Snapping moves down,
  // so a product that landed just below a whole number would otherwise lose a unit.
  EXPECT_EQ(mod_integer_snap((int64_t)llround(3.5 * 100), 0, 1000, 1), 350);
}

// A value holds up to three tokens separated by commas, one for each slot. An empty or missing
// token reads as a free slot, so in "key:44,,key:41,key:42" the gap keeps its place and the fourth
// token is dropped. Key numbers are SDL scancodes and mouse numbers SDL buttons; a token without a
// known name is shown as written.
TEST(ModBindingOption, TokensAndClearing) {
  struct Case {
    const char *value;
    const char *labels[3];
  } cases[] = {
      {"key:4,none,mouse:3", {"A", "Add...", "Right mouse"}},
      {"wheel:up,wheel:down", {"Wheel up", "Wheel down", "Add..."}},
      {"key:9999,mouse:0,wheel:left", {"key:9999", "mouse:0", "wheel:left"}},
      {"mouse:1,mouse:5,key:0", {"Left mouse", "Mouse X2", "key:0"}},
      {"", {"Add...", "Add...", "Add..."}},
      {"key:44,,key:41,key:42", {"Space", "Add...", "Escape"}},
  };
  for (const Case &c : cases) {
    std::string slots[3];
    mod_binding_split(c.value, slots);
    for (int i = 0; i < 3; i++) EXPECT_EQ(mod_binding_label(slots[i]), c.labels[i]) << c.value << " slot " << i;
  }
  // Clearing: the third slot of key, none, mouse stores the key alone; the first slot of a
  // key and mouse pair stores none and the mouse token.
  std::string slots[3];
  // Joining drops free slots at the end but keeps those before a used one, since a token's
  // position is its slot. Without the leading "none" in the second case, mouse:1 would move into
  // the first slot.
  mod_binding_split("key:4,none,mouse:3", slots);
  slots[2] = "none";
  EXPECT_EQ(mod_binding_join(slots), "key:4");
  mod_binding_split("key:4,mouse:1", slots);
  slots[0] = "none";
  EXPECT_EQ(mod_binding_join(slots), "none,mouse:1");
  // Three free slots are stored as the word "none", not as an empty text.
  std::string none[3] = {"none", "none", "none"};
  EXPECT_EQ(mod_binding_join(none), "none");
}

// The row starts zeroed and snprintf cuts each text to its field, so the fields stay terminated
// whatever is passed in.
VorelLauncherCModPackage package(const char *name, const char *id, const char *author, const char *description) {
  VorelLauncherCModPackage p{};
  snprintf(p.name, sizeof p.name, "%s", name);
  snprintf(p.id, sizeof p.id, "%s", id);
  snprintf(p.author, sizeof p.author, "%s", author);
  snprintf(p.description, sizeof p.description, "%s", description);
  return p;
}

TEST(ModSearch, Matches) {
  VorelLauncherCModPackage p = package("Brakka Mode", "zv4.brakka", "Dana", "play as the rival character");
  EXPECT_TRUE(mod_text_matches("", p));
  EXPECT_TRUE(mod_text_matches(nullptr, p));
  EXPECT_TRUE(mod_text_matches("RIVAL", p));
  EXPECT_TRUE(mod_text_matches("zv4.BRA", p));
  // This matches only because the name and the id are joined with a space in that order: "Brakka
  // Mode" followed by "zv4.brakka" contains "mode zv4" once case is ignored.
  EXPECT_TRUE(mod_text_matches("mode zv4", p));  // across the joined texts
  EXPECT_FALSE(mod_text_matches("widescreen", p));
}

ModFeatureListItem feature(const char *group, const char *id, const char *name, const char *package_id) {
  ModFeatureListItem item{};
  snprintf(item.feature.group, sizeof item.feature.group, "%s", group);
  snprintf(item.feature.id, sizeof item.feature.id, "%s", id);
  snprintf(item.feature.name, sizeof item.feature.name, "%s", name);
  snprintf(item.feature.package_id, sizeof item.feature.package_id, "%s", package_id);
  return item;
}

// The empty group sorts first and Advanced last. Within a group "debug-server" goes to the end
// whatever its name, so "A server" follows "Wide". The rest go by name; equal names are settled by
// package id, as for the two "w" rows, or by id, as for "y" before "z".
TEST(ModFeatureOrder, Sorted) {
  std::vector<ModFeatureListItem> items = {
      feature("Advanced", "debug-server", "Debug", "p"),
      feature("Advanced", "a", "Alpha", "p"),
      feature("Visual", "debug-server", "A server", "p"),
      feature("Visual", "w", "Wide", "p"),
      feature("", "z", "Zed", "p"),
      feature("Visual", "w", "Wide", "a"),
      feature("", "y", "Zed", "p"),
  };
  // std::sort does not keep equal items in their input order, so the fixed list below depends on
  // the comparison telling all seven apart.
  std::sort(items.begin(), items.end(), mod_feature_less);
  std::vector<std::string> got;
  for (const auto &i : items)
    got.push_back(std::string(i.feature.group) + "/" + i.feature.package_id + "/" + i.feature.id);
  std::vector<std::string> want = {
      "/p/y", "/p/z", "Visual/a/w", "Visual/p/w", "Visual/p/debug-server", "Advanced/p/a", "Advanced/p/debug-server"};
  EXPECT_EQ(got, want);
}

TEST(ModAuthorLine, LinksInTextOrder) {
  VorelLauncherCModAuthorLink links[3] = {};
  snprintf(links[0].name, sizeof links[0].name, "Rin");
  snprintf(links[0].url, sizeof links[0].url, "https://example.org/rin");
  snprintf(links[1].name, sizeof links[1].name, "Dana");
  snprintf(links[1].url, sizeof links[1].url, "https://example.org/dana");
  snprintf(links[2].name, sizeof links[2].name, "Dan");  // no url: not usable
  // Pieces follow the author text while link holds the index in the array, so "Dana" comes first
  // with link 1. "Dan" would match the start of "Dana", but without a URL it is passed over. Plain
  // text between links gets -1.
  auto pieces = mod_author_pieces("Dana and Rin", links, 3);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].text, "Dana");
  EXPECT_EQ(pieces[0].link, 1);
  EXPECT_EQ(pieces[1].text, " and ");
  EXPECT_EQ(pieces[1].link, -1);
  EXPECT_EQ(pieces[2].text, "Rin");
  EXPECT_EQ(pieces[2].link, 0);
  EXPECT_TRUE(mod_author_pieces("", links, 3).empty());
  // With no links the whole text comes back as one plain piece.
  ASSERT_EQ(mod_author_pieces("Solo", links, 0).size(), 1u);
  // A link name without a terminator is read only to its field's end, and a count above the
  // package's eight links reads those eight.
  VorelLauncherCModAuthorLink raw[8] = {};
  // The name is filled to its last byte with no terminator, so an unbounded string read would run
  // on into the next field.
  memset(raw[0].name, 'x', sizeof raw[0].name);
  snprintf(raw[0].url, sizeof raw[0].url, "https://example.org/x");
  std::string author(sizeof raw[0].name, 'x');
  // The array has eight entries and the count says 99; the count has to be limited before the loop
  // or the read goes past the array.
  auto one = mod_author_pieces(author.c_str(), raw, 99);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].link, 0);
}

// A provider for the completions: install and resource answers with an error text.
struct CompletionProvider {
  // Both answers start at 0, so install and resource calls are refused until a test sets them to
  // 1.
  int install_answer = 0;
  int resource_answer = 0;
  const char *error_answer = "";
  std::string resource_args;
  VorelLauncherCModProvider table{};
  // The table keeps a pointer to this object, so a CompletionProvider must stay where it was
  // built: a copy's table would still call into the first one. Slots not set here stay null.
  CompletionProvider() {
    table.user = this;
    table.install = [](void *u, const char *) { return static_cast<CompletionProvider *>(u)->install_answer; };
    table.error = [](void *u) { return static_cast<CompletionProvider *>(u)->error_answer; };
    table.feature_resource_set_path = [](void *u, const char *p, const char *f, const char *r, const char *path) {
      auto *self = static_cast<CompletionProvider *>(u);
      self->resource_args = std::string(p) + "|" + f + "|" + r + "|" + path;
      return self->resource_answer;
    };
  }
};

TEST(ModCompletions, InstallAndResource) {
  launcher_test::NesGame game;
  CompletionProvider provider;
  // The provider goes into the game info before init_model, which is handed that info to build the
  // model.
  game.info.mod_provider = &provider.table;
  LauncherHostSettings settings = launcher_test::nes_settings();
  auto model = launcher_test::init_model(&settings, &game.info);
  mod_install_picked(model.get(), "/x/a.nesmod", false);
  EXPECT_STREQ(model->mod_status, "The mod operation failed.");
  provider.install_answer = 1;
  mod_install_picked(model.get(), "/x/a.nesmod", true);
  EXPECT_STREQ(model->mod_status, "Package installed. Changes apply when you press PLAY.");
  // The status is emptied so that the next check can tell a cancelled pick, which leaves it alone,
  // from one that writes a message.
  model->mod_status[0] = 0;
  mod_install_picked(model.get(), nullptr, false);
  EXPECT_STREQ(model->mod_status, "");

  std::vector<std::string> reports;
  ModResourceDone done = [&](const char *path, bool ok) {
    reports.push_back(std::string(path ? path : "(null)") + (ok ? " ok" : " no"));
  };
  // A cancelled pick still calls done, with a null path and false, so the caller learns that the
  // prompt has ended.
  mod_resource_picked(model.get(), "pkg", "feat", "res", "Sprite sheet", false, done, nullptr);
  provider.error_answer = "That file is not a sprite sheet.";
  mod_resource_picked(model.get(), "pkg", "feat", "res", "Sprite sheet", false, done, "/x/s.png");
  EXPECT_STREQ(model->mod_status, "That file is not a sprite sheet.");
  provider.resource_answer = 1;
  mod_resource_picked(model.get(), "pkg", "feat", "res", "Sprite sheet", false, done, "/x/s.png");
  EXPECT_STREQ(model->mod_status, "Sprite sheet verified. Changes apply on PLAY.");
  EXPECT_EQ(provider.resource_args, "pkg|feat|res|/x/s.png");
  // The callback is optional. This call must work without one, and the list below still holds
  // three reports, not four.
  mod_resource_picked(model.get(), "pkg", "feat", "res", "Sprite sheet", false, nullptr, "/x/s.png");
  EXPECT_EQ(reports, (std::vector<std::string>{"(null) no", "/x/s.png no", "/x/s.png ok"}));

  // mod_note_error with every slot missing.
  VorelLauncherCModProvider empty{};
  model->mod_provider = &empty;
  mod_note_error(model.get());
  EXPECT_STREQ(model->mod_status, "The mod operation failed.");
  mod_note_error(nullptr);
}

TEST(ModDirectories, KindsAndSiblings) {
  VorelLauncherCModResource r{};
  for (const char *kind : {"directory", "folder"}) {
    snprintf(r.kind, sizeof r.kind, "%s", kind);
    EXPECT_TRUE(mod_resource_is_directory(r)) << kind;
  }
  // Kinds are compared exactly, so "Folder" with a capital is not a directory.
  for (const char *kind : {"", "file", "managed", "Folder"}) {
    snprintf(r.kind, sizeof r.kind, "%s", kind);
    EXPECT_FALSE(mod_resource_is_directory(r)) << kind;
  }
  // Static, so that the provider functions below can reach the rows without a capture and still
  // convert to plain function pointers.
  static VorelLauncherCModFeature rows[3];
  // The first row has the wanted id but belongs to another package. A search by id alone would
  // stop here and return "other" instead of "pkg".
  rows[0] = feature("", "diag", "Diag", "other").feature;
  rows[1] = feature("", "diag", "Diag", "pkg").feature;
  rows[2] = feature("", "main", "Main", "pkg").feature;
  VorelLauncherCModProvider p{};
  p.feature_count = [](void *) { return 3; };
  p.feature_get = [](void *, int i, VorelLauncherCModFeature *row) {
    if (i < 0 || i > 2) return 0;
    *row = rows[i];
    return 1;
  };
  VorelLauncherCModFeature out{};
  EXPECT_TRUE(diagnostic_sibling(&p, rows[2], "diag", &out));
  EXPECT_STREQ(out.package_id, "pkg");
  // The output row may be null when the caller only wants to know whether the sibling exists.
  EXPECT_TRUE(diagnostic_sibling(&p, rows[2], "diag", nullptr));
  EXPECT_FALSE(diagnostic_sibling(&p, rows[2], "nothing", &out));
  EXPECT_FALSE(diagnostic_sibling(nullptr, rows[2], "diag", &out));
  p.feature_get = nullptr;
  EXPECT_FALSE(diagnostic_sibling(&p, rows[2], "diag", &out));
}

VorelLauncherCModOption integer_option(const char *value, int64_t min, int64_t max, int64_t step, int slider,
                                       int64_t scale) {
  // All options built here share one key and label, so a caller drawing several must keep their
  // ImGui ids apart.
  VorelLauncherCModOption o{};
  snprintf(o.key, sizeof o.key, "k");
  snprintf(o.label, sizeof o.label, "Speed");
  snprintf(o.value, sizeof o.value, "%s", value);
  o.type = 2;
  o.min = min;
  o.max = max;
  o.step = step;
  o.slider = slider;
  o.scale = scale;
  return o;
}

TEST(ModEditorsInFrames, DrawWithoutCommitAndCapture) {
  screens_test::ImGuiHarness h;
  // Every widget kind, extremes included, draws and commits nothing while untouched.
  VorelLauncherCModOption options[] = {
      integer_option("abc", 3, 200, 5, 0, 0),     integer_option("250", 0, 200, 1, 1, 0),
      integer_option("350", 0, 1000, 1, 1, 100),  integer_option("0", kMin, kMax, 1, 1, 0),
      integer_option("0", kMin, kMax, 1, 1, 100), integer_option("60", 20, 180, 5, 0, 0),
  };
  int commits = 0;
  h.frame([&] {
    for (int i = 0; i < (int)(sizeof options / sizeof options[0]); i++) {
      // Without its own id scope, each widget would share its ImGui id with the others, because
      // the keys and labels are identical.
      ImGui::PushID(i);
      char out[128] = "";
      if (draw_mod_integer_option(options[i], out, i == 5)) commits++;
      ImGui::PopID();
    }
  });
  EXPECT_EQ(commits, 0);

  // A binding editor takes a token the main loop captured for it.
  VorelLauncherCModOption b{};
  snprintf(b.key, sizeof b.key, "fire");
  snprintf(b.label, sizeof b.label, "Fire");
  snprintf(b.value, sizeof b.value, "key:4,none,mouse:3");
  snprintf(b.default_value, sizeof b.default_value, "key:29");
  char out[128] = "";
  bool changed = false;
  ImGuiID id = 0;
  h.frame(
      [&] {
        ImGui::PushID("fire");
        // This repeats the editor's own id path, the option key and then "##binding", inside a
        // frame because ImGui hashes the name with the current id stack. The test needs the id to
        // pose as a capture started by this editor.
        id = ImGui::GetID("##binding");
        ImGui::PopID();
        changed = draw_mod_binding_option(b, out);
      },
      1);
  EXPECT_FALSE(changed);
  mod_binding_capture_reset();
  s_mod_binding_capture.id = id;
  // Slots count from zero, so this is the middle one, which holds "none" in the stored value.
  s_mod_binding_capture.slot = 1;
  // The frame number tells the editor that its capture was alive a moment ago; an old number makes
  // it cancel, as the last case shows.
  s_mod_binding_capture.frame = ImGui::GetFrameCount();
  h.frame([&] { changed = draw_mod_binding_option(b, out); }, 1);
  EXPECT_FALSE(changed);
  EXPECT_EQ(s_mod_binding_capture.id, id);  // still waiting for a token
  snprintf(s_mod_binding_capture.token, sizeof s_mod_binding_capture.token, "wheel:up");
  // The waiting token is put into slot 1 of the stored value: "key:4,none,mouse:3" becomes
  // "key:4,wheel:up,mouse:3". The result goes to out, b.value stays as it was, and the capture id
  // returns to 0, which means idle.
  h.frame([&] { changed = draw_mod_binding_option(b, out); }, 1);
  EXPECT_TRUE(changed);
  EXPECT_STREQ(out, "key:4,wheel:up,mouse:3");
  EXPECT_EQ(s_mod_binding_capture.id, 0u);
  // A capture whose editor stopped drawing is cancelled when it draws again.
  s_mod_binding_capture.id = id;
  // Five frames without a draw mean the editor was off screen. The token already waiting is
  // dropped, so a key pressed in the meantime is not bound when the page is opened again.
  s_mod_binding_capture.frame = ImGui::GetFrameCount() - 5;
  snprintf(s_mod_binding_capture.token, sizeof s_mod_binding_capture.token, "key:5");
  h.frame([&] { changed = draw_mod_binding_option(b, out); }, 1);
  EXPECT_FALSE(changed);
  EXPECT_EQ(s_mod_binding_capture.id, 0u);
}

}  // namespace
