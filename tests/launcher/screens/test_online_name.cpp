// The online name and the local seat: the account handle against the typed name, and the
// seat found by the local mark, by name, or not at all.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/screens/online/online_name.h"

namespace {

// One seat row of the fake lobby. The name is printed with %s, so it must not be null, and a slot
// of -1 stands for a member without a usable slot, for which the index counts.
struct Member {
  int slot;
  const char *name;
  int local;
};

// A lobby host made of plain fields. The callbacks find the object through table.user and read the
// fields at call time, so a test may change them after construction. Because table.user holds this
// object's own address, a copied Lobby would still answer with the fields of the first one.
struct Lobby {
  int state = 0;
  const char *handle = nullptr;
  const char *client_name = nullptr;
  std::vector<Member> members;
  VorelLauncherCNetplayCallbacks table{};
  Lobby() {
    table.user = this;
    table.account_state = [](void *u) { return self(u)->state; };
    table.account_handle = [](void *u) { return self(u)->handle; };
    table.player_name = [](void *u) { return self(u)->client_name; };
    table.member_count = [](void *u) { return (int)self(u)->members.size(); };
    table.member_get = [](void *u, int i, VorelLauncherCNetplayMember *row) {
      // Returning 0 leaves the row untouched and tells the caller that there is no such member.
      if (i < 0 || i >= (int)self(u)->members.size()) return 0;
      const Member &m = self(u)->members[i];
      row->slot = m.slot;
      snprintf(row->member_name, sizeof row->member_name, "%s", m.name);
      row->is_local = m.local;
      return 1;
    };
  }
  static Lobby *self(void *u) { return static_cast<Lobby *>(u); }
};

struct Fixture {
  Lobby lobby;
  LauncherModel model;
  Fixture() {
    // The fill has to come first, since it would wipe the callbacks pointer and the typed name set
    // below.
    memset(&model, 0, sizeof model);
    model.lobby_available = 1;
    model.netplay_callbacks = &lobby.table;
    snprintf(model.online.player_name, sizeof model.online.player_name, "Typed");
  }
};

// The handle wins only with the lobby available, state 2 and a non-empty handle. Each other row
// breaks one of these conditions and falls back to "Typed".
TEST(OnlineName, HandleOnlyWhenSignedInWithOne) {
  const struct {
    int state;
    const char *handle;
    const char *expected;
  } cases[] = {{2, "Handle", "Handle"}, {1, "Handle", "Typed"}, {2, "", "Typed"},
               {2, nullptr, "Typed"},   {3, "Handle", "Typed"}, {0, "Handle", "Typed"}};
  for (const auto &c : cases) {
    Fixture f;
    f.lobby.state = c.state;
    f.lobby.handle = c.handle;
    EXPECT_STREQ(np_effective_name(&f.model), c.expected) << c.state << " " << (c.handle ? c.handle : "(null)");
  }
  Fixture off;
  off.lobby.state = 2;
  off.lobby.handle = "Handle";
  off.model.lobby_available = 0;
  EXPECT_STREQ(np_effective_name(&off.model), "Typed");
  // The model holds a pointer to this table, so removing the callback takes effect at once. The
  // lobby is made available again below, which leaves the missing callback as the only reason for
  // the fallback.
  off.lobby.table.account_handle = nullptr;
  off.model.lobby_available = 1;
  EXPECT_STREQ(np_effective_name(&off.model), "Typed");
  EXPECT_STREQ(np_effective_name(nullptr), "");
}

// The local mark comes before the names. The third member with slot -1 therefore gives 2, its
// index. "Not seated" and "first seat" both give 0, so the result alone cannot tell them apart.
TEST(OnlineName, LocalSeat) {
  const struct {
    const char *label;
    std::vector<Member> members;
    const char *typed;
    const char *client;
    int expected;
  } cases[] = {
      {"marked local", {{0, "Other", 0}, {1, "Me", 1}}, "Typed", nullptr, 1},
      {"local with slot -1 gives its index", {{0, "A", 0}, {3, "B", 0}, {-1, "C", 1}}, "Typed", nullptr, 2},
      {"by typed name", {{0, "Other", 0}, {1, "Typed", 0}}, "Typed", nullptr, 1},
      {"by the client's name when nothing typed", {{0, "Other", 0}, {1, "Alice", 0}}, "", "Alice", 1},
      {"not seated", {{0, "Other", 0}, {1, "Else", 0}}, "Typed", nullptr, 0},
      {"first seat", {{0, "Typed", 0}, {1, "Else", 0}}, "Typed", nullptr, 0},
      {"empty member names never match", {{0, "", 0}, {1, "", 0}}, "", "", 0},
  };
  for (const auto &c : cases) {
    Fixture f;
    f.lobby.members = c.members;
    f.lobby.client_name = c.client;
    snprintf(f.model.online.player_name, sizeof f.model.online.player_name, "%s", c.typed);
    EXPECT_EQ(np_guess_local_seat(&f.model), c.expected) << c.label;
  }
  Fixture off;
  // The member is marked local with slot 1, so a result of 0 shows that the seat was not taken
  // from the slot.
  off.lobby.members = {{1, "Me", 1}};
  off.model.lobby_available = 0;
  EXPECT_EQ(np_guess_local_seat(&off.model), 0);
  EXPECT_EQ(np_guess_local_seat(nullptr), 0);
}

}  // namespace
