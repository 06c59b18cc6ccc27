// The mods view's pages over a scripted provider: the features' order and search, Disable
// all with its restore, the version combo, the empty packages page, the Install button's
// fallbacks, and providers that answer badly.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <string>
#include <vector>

#include "launcher/launcher_text.h"
#include "launcher/screens/mods/mods_screens.h"
#include "mods_fixture.h"

namespace {

using mods_test::FakeMods;
using mods_test::Feature;
using mods_test::ModsCase;
using mods_test::Package;

std::vector<std::string> order_of(const ModFeatureList &list) {
  std::vector<std::string> out;
  for (const ModFeatureListItem &i : list.items) out.push_back(std::string(i.feature.group) + "|" + i.feature.name);
  return out;
}

TEST(ModsFeatures, OrderGroupsAndHeading) {
  FakeMods fake;
  fake.features = {
      {"p", "a", "Zeta", "Advanced"},
      {"p", "b", "Alpha", "Visual"},
      {"p", "debug-server", "Aardvark", "Visual"},
      {"p", "c", "Mid", ""},
      {"q", "d", "Beta", "Audio"},
      {"p", "e", "Zulu", "Visual"},
      {"psx.runtime.settings", "video", "Video", ""},  // never listed
  };
  ModsCase c(&fake.table);
  c.m()->mod_feature_selected = 6;
  ModFeatureList list = mod_feature_list(c.m());
  EXPECT_EQ(list.listed, 6);
  EXPECT_EQ(order_of(list), (std::vector<std::string>{"|Mid", "Audio|Beta", "Visual|Alpha", "Visual|Zulu",
                                                      "Visual|Aardvark", "Advanced|Zeta"}));
  // The empty group is headed "General" and comes first; "Advanced" is the last header.
  c.draw([&] { draw_mod_features(c.m(), &c.ui.theme); });
  ASSERT_TRUE(c.ui.has("feature group General"));
  ASSERT_TRUE(c.ui.has("feature group Advanced"));
  EXPECT_LT(c.ui.at("feature group General").y0, c.ui.at("feature group Audio").y0);
  EXPECT_LT(c.ui.at("feature group Visual").y0, c.ui.at("feature group Advanced").y0);
  EXPECT_LT(c.ui.at("feature row p/e").y0, c.ui.at("feature row p/debug-server").y0);
  // The selection was not listed: it moved to the first sorted item (index 3, group "").
  EXPECT_EQ(c.m()->mod_feature_selected, 3);
  EXPECT_TRUE(c.ui.has("feature detail name"));
}

TEST(ModsFeatures, SearchFindsMaturityWords) {
  FakeMods fake;
  fake.features = {{"p", "a", "Wide screen", "Visual"}, {"p", "b", "Turbo", "Input"}, {"p", "c", "Tools", "Dev"}};
  fake.features[1].maturity = 1;
  fake.features[2].maturity = 2;
  ModsCase c(&fake.table);
  struct Case {
    const char *search;
    std::vector<std::string> names;
  } cases[] = {
      {"experimental", {"Turbo"}}, {"DEVELOPER", {"Tools"}},
      {"SCREEN", {"Wide screen"}}, {"p pack", {"Tools", "Turbo", "Wide screen"}},  // package name, across joined texts
      {"nothing like it", {}},
  };
  for (const Case &k : cases) {
    launcher_text_copy(c.m()->mod_search, sizeof c.m()->mod_search, k.search);
    ModFeatureList list = mod_feature_list(c.m());
    std::vector<std::string> names;
    for (const auto &i : list.items) names.push_back(i.feature.name);
    EXPECT_EQ(names, k.names) << k.search;
    EXPECT_EQ(list.listed, 3);
  }
  // Nothing kept: "No matching features." and an unlisted selection on the first listed index.
  fake.features.push_back({"psx.feature.rewind", "rewind", "Rewind", ""});
  c.m()->mod_feature_selected = 3;
  c.draw([&] { draw_mod_features(c.m(), &c.ui.theme); });
  EXPECT_EQ(c.m()->mod_feature_selected, 0);
  EXPECT_TRUE(c.ui.has("feature list no match"));
  fake.features.clear();
  c.draw([&] { draw_mod_features(c.m(), &c.ui.theme); });
  EXPECT_TRUE(c.ui.has("feature list none"));
}

TEST(ModsFeatures, DisableAllRestoresOnRefusal) {
  FakeMods fake;
  fake.features = {{"p", "a", "A", ""},     {"p", "b", "B", ""},
                   {"p", "off", "Off", ""}, {"psx.runtime.settings", "video", "Video", ""},
                   {"q", "c", "C", ""},     {"q", "d", "D", ""}};
  for (Feature &f : fake.features) f.enabled = f.id != "off";
  fake.refuse_enable_call = 3;
  fake.error = "C is locked while a replay records.";
  ModsCase c(&fake.table);
  EXPECT_FALSE(mod_disable_all(c.m()));
  EXPECT_STREQ(c.m()->mod_status, "C is locked while a replay records.");
  EXPECT_EQ(fake.log,
            (std::vector<std::string>{"enable p/a 0", "enable p/b 0", "enable q/c 0", "enable p/b 1", "enable p/a 1"}));
  for (const Feature &f : fake.features) EXPECT_EQ(f.enabled, f.id != "off" ? 1 : 0) << f.id;
  // A refusal without a text: the library's sentence.
  fake.error = "";
  fake.enable_calls = 0;
  fake.log.clear();
  EXPECT_FALSE(mod_disable_all(c.m()));
  EXPECT_STREQ(c.m()->mod_status, "The mod operation failed.");
  // All accepted: every listed feature but the setting package is off.
  fake.refuse_enable_call = 0;
  EXPECT_TRUE(mod_disable_all(c.m()));
  EXPECT_STREQ(c.m()->mod_status, "All mod features disabled. Changes apply on PLAY.");
  for (const Feature &f : fake.features) EXPECT_EQ(f.enabled, f.package == "psx.runtime.settings" ? 1 : 0) << f.id;
}

TEST(ModsPackages, VersionComboOnlyWithTwoVersions) {
  FakeMods fake;
  fake.packages = {{"one", "One", {"1.0"}}, {"two", "Two", {"1.0", "2.0"}, 1}};
  ModsCase c(&fake.table);
  c.m()->mod_package_selected = 0;
  c.draw([&] { draw_mod_packages(c.m(), &c.ui.theme); });
  EXPECT_TRUE(c.ui.has("package detail name"));
  EXPECT_FALSE(c.ui.has("package version"));
  c.m()->mod_package_selected = 1;
  c.draw([&] { draw_mod_packages(c.m(), &c.ui.theme); });
  EXPECT_TRUE(c.ui.has("package version"));
  // Remove asks first; Cancel removes nothing, Remove removes the shown version and moves the
  // selection up.
  auto body = [&] { draw_mod_packages(c.m(), &c.ui.theme); };
  c.click("package remove", body);
  c.click("package remove cancel", body);
  EXPECT_TRUE(fake.log.empty());
  c.click("package remove", body);
  c.click("package remove confirm", body);
  EXPECT_EQ(fake.log, (std::vector<std::string>{"remove two 2.0"}));
  EXPECT_EQ(c.m()->mod_package_selected, 0);
}

// A package whose features are on: the confirmation says so once and offers to turn them off
// and remove; after the removal no earlier refusal stays on the page. A refused switch-off
// removes nothing and says why.
TEST(ModsPackages, RemovalTurnsTheFeaturesOffFirst) {
  FakeMods fake;
  fake.packages = {{"p", "Pack", {"1.0"}}};
  fake.features = {{"p", "a", "Alpha", ""}, {"p", "b", "Beta", ""}, {"q", "c", "Other", ""}};
  fake.features[0].enabled = 1;
  fake.features[2].enabled = 1;  // another package's feature stays as it is
  ModsCase c(&fake.table);
  c.m()->mod_package_selected = 0;
  launcher_text_copy(c.m()->mod_status, sizeof c.m()->mod_status,
                     "Disable this package's features before removing it.");
  auto body = [&] { draw_mod_packages(c.m(), &c.ui.theme); };
  c.click("package remove", body);
  EXPECT_TRUE(c.ui.has("package remove blocked"));
  c.click("package remove confirm", body);
  EXPECT_EQ(fake.log, (std::vector<std::string>{"enable p/a 0", "remove p 1.0"}));
  EXPECT_STREQ(c.m()->mod_status, "");
  EXPECT_EQ(fake.features[2].enabled, 1);

  // Nothing on: the plain question, and Remove removes.
  fake.log.clear();
  c.click("package remove", body);
  EXPECT_FALSE(c.ui.has("package remove blocked"));
  c.click("package remove confirm", body);
  EXPECT_EQ(fake.log, (std::vector<std::string>{"remove p 1.0"}));

  // The switch-off refused: no removal, the provider's words on the page.
  fake.features[1].enabled = 1;
  fake.refuse_enable_call = fake.enable_calls + 1;
  fake.error = "Beta is locked while a replay records.";
  fake.log.clear();
  c.click("package remove", body);
  c.click("package remove confirm", body);
  EXPECT_EQ(fake.log, (std::vector<std::string>{"enable p/b 0"}));
  EXPECT_STREQ(c.m()->mod_status, "Beta is locked while a replay records.");
}

TEST(ModsPackages, EnabledAndOptionsWithoutFeatures) {
  FakeMods fake;
  fake.table.feature_count = nullptr;  // a provider without features: the packages page owns them
  fake.packages = {{"one", "One", {"1.0"}}};
  fake.package_options = {{"fast", "Fast text", "false", "", "", 0, 0},
                          {"size", "Size", "m", "Look", "", 1, 0, {{"s", "Small"}, {"m", "Medium"}}}};
  ModsCase c(&fake.table);
  auto body = [&] { draw_mod_packages(c.m(), &c.ui.theme); };
  c.click("option fast", body);
  EXPECT_EQ(fake.log, (std::vector<std::string>{"package set one fast=true"}));
  fake.set_option_answer = 0;
  fake.error = "Package-level options are not used; edit the feature.";
  c.click("option fast", body);
  EXPECT_STREQ(c.m()->mod_status, "Package-level options are not used; edit the feature.");
  EXPECT_TRUE(c.ui.has("option size"));
  // A search hides the options whose label and description miss it.
  launcher_text_copy(c.m()->mod_search, sizeof c.m()->mod_search, "fast");
  c.draw(body);
  EXPECT_TRUE(c.ui.has("option fast"));
  EXPECT_FALSE(c.ui.has("option size"));
}

TEST(ModsPackages, NoPackages) {
  FakeMods fake;
  ModsCase c(&fake.table);
  c.draw([&] { draw_mod_packages(c.m(), &c.ui.theme); });
  EXPECT_TRUE(c.ui.has("package list empty"));
  EXPECT_TRUE(c.ui.has("package detail hint"));
  // The features page without features: its hint, no list rows.
  c.draw([&] { draw_mod_features(c.m(), &c.ui.theme); });
  EXPECT_TRUE(c.ui.has("feature detail hint"));
  EXPECT_EQ(c.m()->mod_feature_selected, 0);
}

TEST(ModsInstall, FallbacksAndOutcomes) {
  FakeMods fake;
  ModsCase c(&fake.table);
  auto body = [&] { draw_mod_packages(c.m(), &c.ui.theme); };
  // No extension or caption from the provider: the library's own.
  c.click("mods install", body);
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Install Mod Package");
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.dunpak"}));
  EXPECT_NE(g_picker.filter_label.find("Dunmar mod package (.dunpak)"), std::string::npos) << g_picker.filter_label;
  builtin_picker_finish(nullptr);  // cancelled: nothing
  EXPECT_TRUE(fake.log.empty());
  EXPECT_STREQ(c.m()->mod_status, "");
  // A provider's own extension; a refused package shows what happened and the provider's reason.
  fake.table.package_extension = ".nesmod";
  fake.table.package_filter_label = "Pelnor mod package (.nesmod)";
  mod_install_request(c.m(), false);
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.nesmod"}));
  fake.install_answer = 0;
  fake.error = "broken.nesmod is not a ZIP archive.";
  builtin_picker_finish("/x/broken.nesmod");
  EXPECT_STREQ(c.m()->mod_status,
               "This file is not a mod package, or it is damaged: choose a .nesmod file made for this game. "
               "(broken.nesmod is not a ZIP archive.)");
  fake.install_answer = 1;
  mod_install_request(c.m(), false);
  builtin_picker_finish("/x/good.nesmod");
  EXPECT_STREQ(c.m()->mod_status, "Package installed. Changes apply when you press PLAY.");
  EXPECT_EQ(fake.log, (std::vector<std::string>{"install /x/broken.nesmod", "install /x/good.nesmod"}));
  EXPECT_STREQ(mod_package_extension(nullptr), ".dunpak");
  fake.table.package_extension = "";
  EXPECT_STREQ(mod_package_extension(&fake.table), ".dunpak");
}

// ---- Providers that answer badly ----

int g_huge_gets = 0;

TEST(ModsBadProviders, UnterminatedRowsCountsNullsAndThrows) {
  // Rows filled to the end of every field, a huge count, and a get that answers only the
  // first few indices.
  VorelLauncherCModProvider raw{};
  raw.feature_count = [](void *) { return INT_MAX; };
  raw.feature_get = [](void *, int i, VorelLauncherCModFeature *row) {
    g_huge_gets++;
    if (i > 2) return 0;
    memset(row, 'x', sizeof *row);
    row->enabled = 1;
    row->maturity = 7;
    row->author_link_count = 99;
    row->option_count = -5;
    return 1;
  };
  raw.feature_enable = [](void *, const char *, const char *, int) { return 1; };
  raw.package_count = [](void *) { return -3; };
  raw.package_get = [](void *, int, VorelLauncherCModPackage *row) {
    memset(row, 'y', sizeof *row);
    return 1;
  };
  raw.error = [](void *) { return (const char *)nullptr; };
  ModsCase c(&raw);
  ModFeatureList list = mod_feature_list(c.m());
  EXPECT_EQ(list.items.size(), 3u);
  EXPECT_EQ(g_huge_gets, kModListMax);  // the count was read as the most rows
  EXPECT_EQ(strlen(list.items[0].feature.name), sizeof list.items[0].feature.name - 1);
  EXPECT_EQ(mod_package_list(c.m()).shown.size(), 0u);
  c.draw(
      [&] {
        draw_mod_features(c.m(), &c.ui.theme);
        draw_mod_packages(c.m(), &c.ui.theme);
      },
      1);
  EXPECT_TRUE(c.ui.has("feature detail name"));
  EXPECT_TRUE(c.ui.has("package list empty"));
  mod_note_error(c.m());
  EXPECT_STREQ(c.m()->mod_status, "The mod operation failed.");

  // Throwing slots are refusals: empty lists and the library's sentence.
  VorelLauncherCModProvider thrower{};
  thrower.feature_count = [](void *) -> int { throw std::runtime_error("count"); };
  thrower.feature_get = [](void *, int, VorelLauncherCModFeature *) -> int { throw 3; };
  thrower.feature_enable = [](void *, const char *, const char *, int) -> int { throw std::runtime_error("enable"); };
  thrower.package_count = [](void *) { return 2; };
  thrower.package_get = [](void *, int, VorelLauncherCModPackage *) -> int { throw std::runtime_error("get"); };
  thrower.install = [](void *, const char *) -> int { throw std::runtime_error("install"); };
  thrower.error = [](void *) -> const char * { throw std::runtime_error("error"); };
  c.m()->mod_provider = &thrower;
  EXPECT_TRUE(mod_feature_list(c.m()).items.empty());
  EXPECT_TRUE(mod_package_list(c.m()).shown.empty());
  thrower.feature_count = [](void *) { return 1; };
  thrower.feature_get = [](void *, int, VorelLauncherCModFeature *row) {
    snprintf(row->package_id, sizeof row->package_id, "p");
    snprintf(row->id, sizeof row->id, "a");
    row->enabled = 1;
    return 1;
  };
  EXPECT_FALSE(mod_disable_all(c.m()));
  EXPECT_STREQ(c.m()->mod_status, "The mod operation failed.");
  thrower.feature_count = [](void *) -> int { throw std::runtime_error("count"); };
  VorelLauncherCModFeature f{};
  snprintf(f.package_id, sizeof f.package_id, "p");
  snprintf(f.id, sizeof f.id, "a");
  change_mod_feature(c.m(), f, true);
  EXPECT_STREQ(c.m()->mod_status, "The mod operation failed.");
  c.m()->mod_status[0] = 0;
  mod_install_request(c.m(), false);
  builtin_picker_finish("/x/a.nesmod");
  EXPECT_STREQ(c.m()->mod_status, "The mod operation failed.");
  c.draw(
      [&] {
        draw_mod_features(c.m(), &c.ui.theme);
        draw_mod_packages(c.m(), &c.ui.theme);
      },
      1);
  EXPECT_TRUE(c.ui.has("package list empty"));

  // A table with every slot null draws the packages page's hints and nothing else.
  VorelLauncherCModProvider none{};
  c.m()->mod_provider = &none;
  c.draw([&] { draw_mod_packages(c.m(), &c.ui.theme); }, 1);
  EXPECT_TRUE(c.ui.has("package detail hint"));
  EXPECT_FALSE(c.ui.has("mods install"));
}

TEST(ModsView, NothingWhileBusyOrWithoutProvider) {
  FakeMods fake;
  fake.packages = {{"one", "One", {"1.0"}}};
  ModsCase c(&fake.table);
  c.m()->job_running = 1;
  c.draw([&] { draw_mod_packages(c.m(), &c.ui.theme); }, 1);
  EXPECT_FALSE(c.ui.has("mods search"));
  c.m()->job_running = 0;
  c.m()->mod_provider = nullptr;
  c.draw([&] { draw_mod_features(c.m(), &c.ui.theme); }, 1);
  EXPECT_FALSE(c.ui.has("mods search"));
}

}  // namespace
