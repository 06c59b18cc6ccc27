// The launch gate over scripted providers, as one table: which commit path a launch takes,
// what it answers, the action, the status line, the view and whether a job was queued.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gate/gate_fixture.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_rom.h"
#include "launcher/screens/library/launch_gate.h"
#include "launcher/screens/mods/mod_commit_job.h"
#include "launcher_fixture.h"

namespace {

using namespace gate_test;

// Rows use designated initializers and name only what differs from these defaults. The names in a
// row must follow the order of declaration here, so moving a field means reordering the rows that
// set it. The defaults describe a provider whose commit succeeds and a launch that goes ahead.
struct GateCase {
  const char *name;
  // The provider: none, or these slots.
  bool provider = true;
  // These flags go to the FakeProvider constructor in this same order.
  bool commit = true, error = true, prepare = false, revision = false, prepared = false, progress = false;
  int commit_answer = 1;
  Throw commit_throws = kNoThrow;
  const char *error_answer = "";
  // 1 means the game can start at once and 0 that a commit job has to run first. Another value,
  // such as the 7 used below, counts as a failure.
  int prepare_answer = 1;
  Throw prepare_throws = kNoThrow;
  Throw revision_throws = kNoThrow;
  // The launch.
  bool preparation = true;  // s_launch_commit is published
  bool in_game = false;
  bool block_tpak = false;
  bool busy_before = false;  // a job already runs
  // Expected.
  bool result = true;
  // 1 means the game starts now. The result alone doesn't say so: a launch that only queued a job
  // also answers true, but leaves the action at 0.
  int action = 1;
  // The empty default is an expectation of its own: a launch that goes ahead through the gate
  // wipes the old line.
  const char *status = "";
  int view = LAUNCHER_VIEW_DASHBOARD;
  bool busy_after = false;
  // Counts the calls made during launch_play_now itself. A commit made later by the worker is
  // checked separately.
  int commit_calls = 0;
  int prepare_calls = 0;
};

// Used when a commit or prepare callback fails without giving words, whether the error slot is
// missing, returns null or returns an empty text.
const char *kFailed = "The mod operation failed.";
// Used for an exception from the prepare or revision callback that isn't a std::exception. A
// std::exception shows its own text, and a commit that throws something else has a different
// sentence.
const char *kRaised = "The mod preparation callback raised an exception.";
// The line as the test leaves it before the launch: kept while a job still runs, by the
// fallback commit and by a refusal before the commit.
const char *kOld = "an old line";

// The rows cover three routes: a commit made directly during the launch, the fallback when no
// preparation object is published, and the prepared route that may queue a job. A refusal on the
// first or third route switches to the mods view, while the fallback stays on the dashboard. Being
// in game takes the direct route even for a provider that supports preparation.
const GateCase kCases[] = {
    {.name = "no provider", .provider = false},
    {.name = "provider without commit", .commit = false},
    {.name = "nes-like commit only", .commit_calls = 1},
    {.name = "nes-like without a preparation object", .preparation = false, .status = kOld, .commit_calls = 1},
    {.name = "commit refused, empty error",
     .commit_answer = 0,
     .result = false,
     .action = 0,
     .status = kFailed,
     .view = LAUNCHER_VIEW_MODS,
     .commit_calls = 1},
    {.name = "commit refused, no error slot",
     .error = false,
     .commit_answer = 0,
     .result = false,
     .action = 0,
     .status = kFailed,
     .view = LAUNCHER_VIEW_MODS,
     .commit_calls = 1},
    {.name = "commit refused, error null",
     .commit_answer = 0,
     .error_answer = nullptr,
     .result = false,
     .action = 0,
     .status = kFailed,
     .view = LAUNCHER_VIEW_MODS,
     .commit_calls = 1},
    {.name = "commit refused with words",
     .commit_answer = 0,
     .error_answer = "Package zz is broken.",
     .result = false,
     .action = 0,
     .status = "Package zz is broken.",
     .view = LAUNCHER_VIEW_MODS,
     .commit_calls = 1},
    {.name = "commit throws std",
     .commit_throws = kThrowStd,
     .result = false,
     .action = 0,
     .status = "commit broke",
     .view = LAUNCHER_VIEW_MODS,
     .commit_calls = 1},
    {.name = "commit throws other",
     .commit_throws = kThrowOther,
     .result = false,
     .action = 0,
     .status = "The mod operation raised an exception.",
     .view = LAUNCHER_VIEW_MODS,
     .commit_calls = 1},
    {.name = "fallback refused keeps the view",
     .commit_answer = 0,
     .error_answer = "nope",
     .preparation = false,
     .result = false,
     .action = 0,
     .status = "nope",
     .commit_calls = 1},
    {.name = "prepared without prepare or revision queues",
     .prepared = true,
     .action = 0,
     .status = kOld,
     .busy_after = true},
    {.name = "prepared with revision only queues",
     .revision = true,
     .prepared = true,
     .action = 0,
     .status = kOld,
     .busy_after = true},
    {.name = "revision throws other",
     .prepare = true,
     .revision = true,
     .prepared = true,
     .revision_throws = kThrowOther,
     .result = false,
     .action = 0,
     .status = kRaised,
     .view = LAUNCHER_VIEW_MODS},
    {.name = "revision throws std",
     .prepare = true,
     .revision = true,
     .prepared = true,
     .revision_throws = kThrowStd,
     .result = false,
     .action = 0,
     .status = "revision broke",
     .view = LAUNCHER_VIEW_MODS},
    {.name = "prepare answers 1",
     .prepare = true,
     .revision = true,
     .prepared = true,
     .prepare_answer = 1,
     .prepare_calls = 1},
    {.name = "prepare answers 0",
     .prepare = true,
     .revision = true,
     .prepared = true,
     .prepare_answer = 0,
     .action = 0,
     .status = kOld,
     .busy_after = true,
     .prepare_calls = 1},
    {.name = "prepare answers 7",
     .prepare = true,
     .revision = true,
     .prepared = true,
     .error_answer = "seven",
     .prepare_answer = 7,
     .result = false,
     .action = 0,
     .status = "seven",
     .view = LAUNCHER_VIEW_MODS,
     .prepare_calls = 1},
    {.name = "prepare answers 7 without words",
     .prepare = true,
     .revision = true,
     .prepared = true,
     .prepare_answer = 7,
     .result = false,
     .action = 0,
     .status = kFailed,
     .view = LAUNCHER_VIEW_MODS,
     .prepare_calls = 1},
    {.name = "prepare throws other",
     .prepare = true,
     .revision = true,
     .prepared = true,
     .prepare_throws = kThrowOther,
     .result = false,
     .action = 0,
     .status = kRaised,
     .view = LAUNCHER_VIEW_MODS,
     .prepare_calls = 1},
    {.name = "in game commits directly",
     .prepare = true,
     .revision = true,
     .prepared = true,
     .in_game = true,
     .commit_calls = 1},
    {.name = "blocking transfer pak",
     .prepared = false,
     .block_tpak = true,
     .result = false,
     .action = 0,
     .status = kOld},
    {.name = "job already busy starts nothing",
     .prepared = true,
     .busy_before = true,
     .action = 0,
     .status = kOld,
     .busy_after = true},
};

class LaunchGate : public ::testing::TestWithParam<GateCase> {};

// Scripts a provider from the row, launches once and compares everything the launch may touch.
// Rows that queued a job then let it run to its end.
TEST_P(LaunchGate, Matrix) {
  const GateCase &c = GetParam();
  launcher_test::NesGame game;
  FakeProvider fake(c.commit, c.error, c.prepare, c.revision, c.prepared, c.progress);
  fake.commit_answer = c.commit_answer;
  fake.commit_throws = c.commit_throws;
  fake.error_answer = c.error_answer;
  fake.prepare_answer = c.prepare_answer;
  fake.prepare_throws = c.prepare_throws;
  fake.revision_throws = c.revision_throws;
  // The provider has to be in place before init_model, which builds the model from this info.
  game.info.mod_provider = c.provider ? &fake.table : nullptr;
  game.info.in_game = c.in_game ? 1 : 0;
  LauncherHostSettings settings = launcher_test::nes_settings();
  auto model = launcher_test::init_model(&settings, &game.info);
  // With a known line in place the test can tell three outcomes apart: kept, cleared and replaced.
  snprintf(model->mod_status, sizeof model->mod_status, "an old line");
  if (c.block_tpak) {
    model->tpak_offered = 1;
    model->pak_port_count = 1;
    model->settings.tpak_state[0] = 1;  // switched on without files: PLAY is blocked
    // Makes sure the setup really blocks before PLAY is tried. The 0 is the index of the blocking
    // port, the one switched on above, not a "none".
    ASSERT_EQ(launcher_model_tpak_blocking_port(model.get()), 0);
  }
  LauncherModPreparation prep;
  // Static because the queued job keeps a pointer to it as its user. Being separate from fake, it
  // also leaves the row's call counts alone.
  static FakeProvider idle(true, false, false, false, false);
  if (c.busy_before) {
    ASSERT_TRUE(prep.queue(idle.table.commit, nullptr, &idle, "x.nes", nullptr));
    prep.start_pending = false;  // never started: the gate must leave it alone
  }
  // The gate finds the preparation through this shared pointer, which here points at a local
  // object. It is cleared right after the launch, before an assertion could leave the test early
  // and let it dangle.
  s_launch_commit = c.preparation ? &prep : nullptr;

  bool result = launch_play_now(model.get());
  s_launch_commit = nullptr;

  EXPECT_EQ(result, c.result) << c.name;
  EXPECT_EQ(model->action, c.action) << c.name;
  EXPECT_STREQ(model->mod_status, c.status) << c.name;
  EXPECT_EQ(model->view, c.view) << c.name;
  EXPECT_EQ(prep.busy, c.busy_after) << c.name;
  EXPECT_EQ(fake.commit_calls, c.commit_calls) << c.name;
  EXPECT_EQ(fake.prepare_calls, c.prepare_calls) << c.name;
  // Without a ROM the provider is handed the empty text, never a null pointer.
  if (fake.commit_calls) {
    EXPECT_EQ(fake.commit_path_text, "") << c.name;
  }
  if (fake.prepare_calls) {
    EXPECT_EQ(fake.prepare_path_text, "") << c.name;
  }
  // The row that was busy beforehand is left out: its job wasn't queued by this launch and belongs
  // to the idle provider.
  if (c.busy_after && !c.busy_before) {
    EXPECT_TRUE(prep.launch_after) << c.name;
    // The queued job runs on a real worker and then plays.
    ASSERT_TRUE(prep.start_worker());
    // The join also makes the worker's writes visible here, so the result can be read without a
    // lock.
    prep.thread.join();
    EXPECT_TRUE(prep.succeeded) << c.name;
    // The worker adds one commit to those made during the launch. For "prepare answers 0" that is
    // 0 + 1.
    EXPECT_EQ(fake.commit_calls, c.commit_calls + 1) << c.name;
    EXPECT_EQ(fake.commit_path_text, "") << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LaunchGate, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GateCase> &info) {
                           std::string n;
                           // Test names may hold only letters, digits and underscores. "commit
                           // refused, empty error" becomes "commit_refused__empty_error", so row
                           // names must still differ after this. The cast is needed because
                           // isalnum is undefined for negative char values.
                           for (const char *p = info.param.name; *p; p++) n += isalnum((unsigned char)*p) ? *p : '_';
                           return n;
                         });

TEST(LaunchGateNull, NullModelAndEverySlotNull) {
  EXPECT_FALSE(launch_play_now(nullptr));
  // The two functions differ on a null model: there is nothing to launch, but also nothing to
  // commit, and the latter counts as success.
  EXPECT_TRUE(mod_commit_launch(nullptr));
  // A table with every slot null plays at once.
  launcher_test::NesGame game;
  VorelLauncherCModProvider empty{};
  game.info.mod_provider = &empty;
  LauncherHostSettings settings = launcher_test::nes_settings();
  auto model = launcher_test::init_model(&settings, &game.info);
  LauncherModPreparation prep;
  s_launch_commit = &prep;
  EXPECT_TRUE(launch_play_now(model.get()));
  s_launch_commit = nullptr;
  EXPECT_EQ(model->action, 1);
  // prepared_commit with only commit and every other slot null queues a job whose failure
  // reads the fallback sentence.
  empty.prepared_commit = 1;
  empty.commit = [](void *, const char *) { return 0; };
  model->action = 0;
  s_launch_commit = &prep;
  // True here means that the job was queued, not that the game starts.
  EXPECT_TRUE(launch_play_now(model.get()));
  s_launch_commit = nullptr;
  ASSERT_TRUE(prep.busy);
  // The loop that follows waits for a worker to finish, so the test must stop here if none was
  // started.
  ASSERT_TRUE(prep.start_worker());
  while (!prep.join_if_finished()) std::this_thread::yield();
  EXPECT_FALSE(prep.succeeded);
  EXPECT_STREQ(prep.error, "The mod operation failed.");
}

// Calls mod_commit_launch directly, with no preparation published. A required BIOS whose check
// answers 0 must refuse the launch even though the game has no failing mod commit.
TEST(LaunchGateNull, BiosCheckOfTheFallback) {
  launcher_test::NesGame game;
  LauncherHostSettings settings = launcher_test::nes_settings();
  auto model = launcher_test::init_model(&settings, &game.info);
  model->bios_required = 1;
  model->bios_verify_fn = [](void *, const char *, const char *, LauncherBiosCheck *) { return 0; };
  EXPECT_FALSE(mod_commit_launch(model.get()));
  EXPECT_FALSE(model->bios_ok);
  EXPECT_STREQ(model->mod_status, model->bios_status);
  // Needed next to the comparison above, which would also pass if both texts were empty.
  EXPECT_NE(model->mod_status[0], 0);
  EXPECT_EQ(model->action, 0);
}

}  // namespace
