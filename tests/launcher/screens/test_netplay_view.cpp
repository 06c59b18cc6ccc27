// The "Your display" choice of the online pages without a window: the lobby room, the lobby
// browser and the mode page show it only when the model offers more than one display size,
// a chosen entry lands in the model, and an index outside the list reads nothing past it.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdio.h>

#include <functional>
#include <memory>
#include <string>

#include "binds_fixture.h"
#include "launcher/launcher_model.h"
#include "launcher/screens/online/lobby_room.h"
#include "launcher/screens/online/online_screens.h"
#include "online_fake.h"
#include "screens_fixture.h"

using online_test::Fake;
using screens_test::ImGuiHarness;
using screens_test::ModelCase;

namespace {

// A LAN room with two members, this machine the host, and a player name (no name dialog).
struct ViewRoom {
  Fake fake;
  ModelCase model;
  ViewRoom() {
    model->lobby_available = 1;
    model->netplay_callbacks = &fake.t;
    model->online.status[0] = 0;
    model->online.lan_room = 1;
    model->online.netplay_mode = 1;
    snprintf(model->online.player_name, sizeof model->online.player_name, "Rin");
    VorelLauncherCNetplayMember a{}, b{};
    snprintf(a.member_name, sizeof a.member_name, "Rin");
    a.is_host = a.is_local = 1;
    b.slot = 1;
    snprintf(b.member_name, sizeof b.member_name, "Kai");
    fake.members = {a, b};
    // A usable game image: no "Game ROM needed" dialog over the room.
    model->rom_loaded = 1;
    snprintf(model->rom_path, sizeof model->rom_path, "/roms/zorvan4.nes");
    snprintf(model->rom_size_text, sizeof model->rom_size_text, "0.25 MB (2 Mbit)");
    model->rom_verdict = LAUNCHER_VERDICT_VERIFIED;
    lobby_room_reset();
    np_network_settings_reset();
  }
  LauncherModel *m() { return model.get(); }
};

struct Page {
  const char *name;
  std::function<void(LauncherModel *, const LauncherTheme *)> draw;
};

const Page kPages[] = {
    {"room", draw_lobby},
    {"browser", draw_netplay},
    {"mode", draw_netplay_mode_page},
};

// The names live in an array of exactly `count` entries (the sanitizer build sees any read
// beyond it).
std::unique_ptr<const char *[]> names_of(std::initializer_list<const char *> list) {
  std::unique_ptr<const char *[]> out(new const char *[list.size()]);
  int i = 0;
  for (const char *n : list) out[i++] = n;
  return out;
}

TEST(NetplayView, ShownOnlyWithMoreThanOneSize) {
  auto two = names_of({"Standard", "Large"});
  const struct {
    bool names;
    int count;
    bool shown;
  } cases[] = {{true, 2, true}, {true, 1, false}, {true, 0, false}, {true, -3, false}, {false, 2, false}};
  for (const Page &page : kPages) {
    for (const auto &c : cases) {
      ViewRoom t;
      ImGuiHarness ui(1280, 800);
      t.m()->netplay_view_names = c.names ? two.get() : nullptr;
      t.m()->netplay_view_count = c.count;
      std::string text = screens_test::drawn(ui, [&] { page.draw(t.m(), &ui.theme); });
      EXPECT_EQ(ui.has("netplay_view"), c.shown) << page.name << " count " << c.count << " names " << c.names;
      EXPECT_EQ(text.find("Your display") != std::string::npos, c.shown) << page.name << "\n" << text;
      if (c.shown) {  // a 200-pixel frame and its label
        float label = ImGui::CalcTextSize("Your display").x + ImGui::GetStyle().ItemInnerSpacing.x;
        EXPECT_FLOAT_EQ(ui.at("netplay_view").w(), 200.0f + label) << page.name;
      }
    }
  }
  // The room still draws its seats below the choice.
  ViewRoom t;
  ImGuiHarness ui(1280, 800);
  t.m()->netplay_view_names = two.get();
  t.m()->netplay_view_count = 2;
  ui.frame([&] { draw_lobby(t.m(), &ui.theme); });
  ASSERT_TRUE(ui.has("lobby_seats"));
  EXPECT_GT(ui.at("lobby_seats").y0, ui.at("netplay_view").y1);
}

TEST(NetplayView, ChoosingAnEntrySetsTheModel) {
  auto three = names_of({"Small", "Standard", "Large"});
  for (const Page &page : kPages) {
    ViewRoom t;
    ImGuiHarness ui(1280, 800);
    t.m()->netplay_view_names = three.get();
    t.m()->netplay_view_count = 3;
    auto body = [&] { page.draw(t.m(), &ui.theme); };
    ui.frame(body);
    ui.click("netplay_view", body, 3);
    ASSERT_TRUE(ui.has("netplay_view.2")) << page.name;
    ui.click("netplay_view.2", body);
    EXPECT_EQ(t.m()->netplay_view, 2) << page.name;
    EXPECT_FALSE(ui.has("netplay_view.0")) << page.name;  // the list closed
    std::string text = screens_test::drawn(ui, body);
    EXPECT_NE(text.find("Large"), std::string::npos) << page.name << "\n" << text;
    ui.click("netplay_view", body, 3);
    ui.click("netplay_view.0", body);
    EXPECT_EQ(t.m()->netplay_view, 0) << page.name;
  }
}

TEST(NetplayView, AnIndexOutsideTheListShowsNoName) {
  auto two = names_of({"Standard", "Large"});
  for (int index : {2, 7, -1, 1 << 30}) {
    ViewRoom t;
    ImGuiHarness ui(1280, 800);
    t.m()->netplay_view_names = two.get();
    t.m()->netplay_view_count = 2;
    t.m()->netplay_view = index;
    auto body = [&] { draw_lobby(t.m(), &ui.theme); };
    std::string text = screens_test::drawn(ui, body);
    EXPECT_EQ(text.find("Standard"), std::string::npos) << index << "\n" << text;
    EXPECT_EQ(text.find("Large"), std::string::npos) << index << "\n" << text;
    EXPECT_EQ(t.m()->netplay_view, index);  // drawing alone changes nothing
    // The list still opens with both entries; choosing one mends the index.
    ui.click("netplay_view", body, 3);
    EXPECT_TRUE(ui.has("netplay_view.0")) << index;
    EXPECT_TRUE(ui.has("netplay_view.1")) << index;
    EXPECT_FALSE(ui.has("netplay_view.2")) << index;
    ui.click("netplay_view.1", body);
    EXPECT_EQ(t.m()->netplay_view, 1) << index;
  }
  // A missing name in the list is an empty entry.
  auto holes = names_of({"Standard", nullptr});
  ViewRoom t;
  ImGuiHarness ui(1280, 800);
  t.m()->netplay_view_names = holes.get();
  t.m()->netplay_view_count = 2;
  t.m()->netplay_view = 1;
  auto body = [&] { draw_netplay(t.m(), &ui.theme); };
  ui.frame(body);
  ui.click("netplay_view", body, 3);
  EXPECT_TRUE(ui.has("netplay_view.1"));
  ui.click("netplay_view.0", body);
  EXPECT_EQ(t.m()->netplay_view, 0);
}

TEST(NetplayView, TooltipTellsItIsOnlyThisPlayersView) {
  auto two = names_of({"Standard", "Large"});
  ViewRoom t;
  ImGuiHarness ui(1280, 800);
  t.m()->netplay_view_names = two.get();
  t.m()->netplay_view_count = 2;
  auto body = [&] { draw_lobby(t.m(), &ui.theme); };
  ui.frame(body);
  screens_test::Rect r = ui.at("netplay_view");
  ImGui::GetIO().MousePos = ImVec2((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
  ui.frame(body, 3);
  ImGuiWindow *tip = ImGui::FindWindowByName("##Tooltip_00");
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(tip->Active || tip->WasActive);
  // One line of the tooltip's text (the window's content is as wide as it).
  EXPECT_FLOAT_EQ(tip->ContentSize.x,
                  ImGui::CalcTextSize("Only changes your view. Other players can use a different size.").x);
  ImGui::GetIO().MousePos = ImVec2(-1, -1);
  ui.frame(body);
  EXPECT_FALSE(tip->Active);
}

}  // namespace
