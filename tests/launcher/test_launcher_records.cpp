// The launcher's outward records: layouts the hosts compile against, and the text helper
// every setter uses.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "launcher/launcher_api.h"
#include "launcher/launcher_text.h"

namespace {

TEST(LauncherRecords, TablesAreEightByteSlotsInOrder) {
  struct Slot {
    size_t offset;
    size_t slot;
  };
  const Slot netplay[] = {
      {offsetof(VorelLauncherCNetplayCallbacks, user), 0},
      {offsetof(VorelLauncherCNetplayCallbacks, set_url), 2},
      {offsetof(VorelLauncherCNetplayCallbacks, member_get), 19},
      {offsetof(VorelLauncherCNetplayCallbacks, clear_launch_pending), 26},
      {offsetof(VorelLauncherCNetplayCallbacks, fill_launch), 27},
      {offsetof(VorelLauncherCNetplayCallbacks, reserved_49), 49},
      {offsetof(VorelLauncherCNetplayCallbacks, host_may_spectate), 83},
      {offsetof(VorelLauncherCNetplayCallbacks, create_max_slots), 116},
      {offsetof(VorelLauncherCNetplayCallbacks, relay_host_get), 119},
      {offsetof(VorelLauncherCNetplayCallbacks, session_variant_title), 125},
  };
  for (const Slot &s : netplay) EXPECT_EQ(s.offset, s.slot * 8) << "netplay slot " << s.slot;
  const Slot mods[] = {
      {offsetof(VorelLauncherCModProvider, user), 0},
      {offsetof(VorelLauncherCModProvider, diagnostic_get), 21},
      {offsetof(VorelLauncherCModProvider, package_extension), 22},
      {offsetof(VorelLauncherCModProvider, feature_resource_get), 26},
      {offsetof(VorelLauncherCModProvider, hide_hidden_features), 30},
      {offsetof(VorelLauncherCModProvider, prepare), 31},
      {offsetof(VorelLauncherCModProvider, import_content), 35},
  };
  for (const Slot &s : mods) EXPECT_EQ(s.offset, s.slot * 8) << "provider slot " << s.slot;
  EXPECT_EQ(sizeof(VorelLauncherCNetplayCallbacks), 1016u);  // 127 slots: the last is the sign-in address
  EXPECT_EQ(sizeof(VorelLauncherCModProvider), 288u);
  EXPECT_EQ(sizeof(VorelLauncherCNetplayLaunch), 248u);
}

TEST(LauncherRecords, LaunchRecordFieldsTheLauncherReads) {
  // valid first, local slot second, the session number at its place in the record.
  EXPECT_EQ(offsetof(VorelLauncherCNetplayLaunch, valid), 0u);
  EXPECT_EQ(offsetof(VorelLauncherCNetplayLaunch, local_slot), 4u);
  EXPECT_EQ(offsetof(VorelLauncherCNetplayLaunch, peer), 76u);
  EXPECT_EQ(offsetof(VorelLauncherCNetplayLaunch, input_delay), 144u);
  EXPECT_EQ(offsetof(VorelLauncherCNetplayLaunch, seat_map_extra), 224u);
}

struct CopyCase {
  const char *src;
  size_t size;
  const char *want;
};

TEST(LauncherText, CopyCutsAtCharacterBoundaries) {
  const CopyCase cases[] = {
      {"abc", 8, "abc"},
      {"abcdef", 4, "abc"},
      {nullptr, 4, ""},
      {"", 1, ""},
      {"abc", 1, ""},
      // "é" is two bytes (C3 A9): a cut inside it drops the whole character.
      {"ab\xC3\xA9", 4, "ab"},
      {"ab\xC3\xA9", 5, "ab\xC3\xA9"},
      // "€" is three bytes (E2 82 AC).
      {"a\xE2\x82\xAC", 3, "a"},
      {"a\xE2\x82\xAC", 4, "a"},
      {"a\xE2\x82\xAC"
       "b",
       5, "a\xE2\x82\xAC"},
      // a four-byte character at the very start that does not fit leaves the empty text
      {"\xF0\x9F\x98\x80", 4, ""},
  };
  for (const CopyCase &c : cases) {
    char buf[16];
    memset(buf, 'x', sizeof buf);
    size_t n = launcher_text_copy(buf, c.size, c.src);
    EXPECT_STREQ(buf, c.want) << "size " << c.size;
    EXPECT_EQ(n, strlen(c.want));
    EXPECT_LT(n, c.size);
  }
  EXPECT_EQ(launcher_text_copy(nullptr, 4, "a"), 0u);
  char one = 'x';
  EXPECT_EQ(launcher_text_copy(&one, 0, "a"), 0u);
  EXPECT_EQ(one, 'x');
}

TEST(LauncherText, UiTextLookupIsTheIdentity) {
  EXPECT_STREQ(launcher_i18n_language(), "en");
  const char *t = "PLAY";
  EXPECT_EQ(launcher_i18n_text(t), t);
  EXPECT_STREQ(launcher_i18n_text(nullptr), "");
}

}  // namespace
