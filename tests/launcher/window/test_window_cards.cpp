// The Memory Card Manager and the first-run setup wizard in the real test host under the
// virtual X server (gallery pages "cards" and "wizard"): their shots against reviewed goldens,
// and a click in each through the UI script.
//   REZ_REMAKE_LAUNCHER_GOLDENS=1 xvfb-run -a build/tests/test_launcher_window --gtest_filter='LauncherWindowCards*'
#include <gtest/gtest.h>
#include <stdio.h>

#include <map>
#include <sstream>
#include <string>

#include "window/gallery_probes.h"
#include "window/golden_compare.h"

using namespace window_test;

// Runs the host twice on the "cards" page. The first run takes the shot and reports where each
// widget lies; the second clicks the Delete position learned from the first, so both need the same
// page and display to lay out alike.
TEST(LauncherWindowCards, ManagerShotAndDeletePrompt) {
  if (!have_display()) GTEST_SKIP() << "no display";
  TempDir dir;
  PrivateDisplay display;
  std::string shown = display.display_or_shared();
  std::string shot = dir.file("cards.png");
  // The script string is a temporary that lives until this whole statement ends, so its c_str()
  // stays valid throughout the run_host call.
  HostRun layout = run_host(dir.path, {{"ZOD_SCRIPT", ("wait:6;shot:" + shot + ";quit").c_str()},
                                       {"DISPLAY", shown.c_str()},
                                       {"ZOD_GALLERY", "cards"}});
  ASSERT_EQ(json_int(layout.out, "result"), 1) << layout.out << layout.err;
  // The state line is compared whole, so a change to the notice's wording fails here too. State is
  // read from the host's stdout, widget probes from its stderr.
  EXPECT_EQ(line_after(layout.out, "[cards] "),
            "open=1 dirty=0,1 notice=Save copied to the other card draft. Use Save Card to write it.");
  auto at = probes(layout.err);
  for (const char *name : {"text.Memory Card 2  * Unsaved changes", "text.Disk file is read-only: use Save Card As.",
                           "text.Valid card | 11 / 15 blocks free", "card.Delete", "card.off.Save Card", "card.Import"})
    EXPECT_TRUE(at.count(name)) << name << "\n" << layout.err;
  // The result is only remembered here: skipping at once would leave the delete prompt untested
  // whenever the golden is remade.
  bool remade = expect_matches_golden(shot, "card_manager");
  // Delete on card 1 (its second save is selected) opens the delete prompt.
  std::string prompt_shot = dir.file("delete.png");
  // The wait after the click gives the prompt time to open. This second shot has no golden; the
  // prompt is checked through its text probes below.
  std::string script = "wait:6;click:" + at["card.Delete"].center() + ";wait:4;shot:" + prompt_shot + ";quit";
  HostRun del =
      run_host(dir.path, {{"ZOD_SCRIPT", script.c_str()}, {"DISPLAY", shown.c_str()}, {"ZOD_GALLERY", "cards"}});
  auto after = probes(del.err);
  EXPECT_TRUE(after.count("text.Delete from Memory Card 1 draft?")) << del.err;
  EXPECT_TRUE(after.count("text.The disk file stays unchanged until Save Card.")) << del.err;
  if (remade) GTEST_SKIP() << "golden remade: card_manager";
}

// Covers two wizard pages in three runs: the default page against its golden, the toolchain page
// to locate its Skip button, then the toolchain page again with that button clicked.
TEST(LauncherWindowCards, WizardShotAndSkip) {
  if (!have_display()) GTEST_SKIP() << "no display";
  TempDir dir;
  PrivateDisplay display;
  std::string shown = display.display_or_shared();
  std::string shot = dir.file("wizard.png");
  HostRun setup = run_host(dir.path, {{"ZOD_SCRIPT", ("wait:6;shot:" + shot + ";quit").c_str()},
                                      {"DISPLAY", shown.c_str()},
                                      {"ZOD_GALLERY", "wizard"}});
  ASSERT_EQ(json_int(setup.out, "result"), 1) << setup.out << setup.err;
  EXPECT_EQ(line_after(setup.out, "[wizard] "), "open=1 step=1");
  auto at = probes(setup.err);
  // ImGui hides a label's "##" part on screen, but the probe names keep it, so it must be spelled
  // out here.
  for (const char *name : {"setup.heading.Setup required", "setup.track_warning", "setup.off.Use OpenBIOS##setup",
                           "setup.Continue to launcher"})
    EXPECT_TRUE(at.count(name)) << name << "\n" << setup.err;
  bool remade = expect_matches_golden(shot, "setup_wizard");
  // The toolchain page: Skip for now moves on to the setup page.
  HostRun first = run_host(dir.path, {{"ZOD_SCRIPT", "wait:6;quit"},
                                      {"DISPLAY", shown.c_str()},
                                      {"ZOD_GALLERY", "wizard"},
                                      {"ZOD_GALLERY_WIZARD_PAGE", "toolchain"}});
  auto tc = probes(first.err);
  // The click below takes its position from this probe, so the test stops if it is absent. Update
  // is only checked for presence.
  ASSERT_TRUE(tc.count("setup.Skip for now##tc_skip")) << first.err;
  EXPECT_TRUE(tc.count("setup.Update##tc_next"));
  std::string script = "wait:6;click:" + tc["setup.Skip for now##tc_skip"].center() + ";wait:3;quit";
  HostRun skip = run_host(dir.path, {{"ZOD_SCRIPT", script.c_str()},
                                     {"DISPLAY", shown.c_str()},
                                     {"ZOD_GALLERY", "wizard"},
                                     {"ZOD_GALLERY_WIZARD_PAGE", "toolchain"}});
  // This is the same state line the setup page printed in the first run, now reached from the
  // toolchain page by the click.
  EXPECT_EQ(line_after(skip.out, "[wizard] "), "open=1 step=1") << skip.err;
  // Reported last, so the Skip click is still tested during a remake.
  if (remade) GTEST_SKIP() << "golden remade: setup_wizard";
}
