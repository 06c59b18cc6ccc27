// The mod-commit job and the launch preparation on a real worker thread (also run under
// ThreadSanitizer): progress reports, cancel, queue refusals, outcome texts, preparation.
#include <gtest/gtest.h>
#include <math.h>

#include <atomic>
#include <string>
#include <thread>

#include "gate/gate_fixture.h"
#include "launcher/screens/mods/mod_commit_job.h"

namespace {

using namespace gate_test;

// Runs a queued job to its end on a worker thread and joins it.
void run_to_end(LauncherModCommitJob &job) {
  // A failed ASSERT only leaves this helper, not the calling test, so callers still check the
  // outcome themselves.
  ASSERT_TRUE(job.start_worker());
  while (!job.join_if_finished()) std::this_thread::yield();
  EXPECT_FALSE(job.busy);
}

// The first two fields are what the provider reports, the last two what copy_progress must give
// back.
struct ReportCase {
  float fraction;
  const char *text;
  float progress;
  const char *status;
};

// Fractions from 0 to 1 are kept, both ends included; others become -1, so 1.5 and -0.1 both read
// back as -1. NaN needs its own row because every ordered comparison with it is false, so a check
// for "below 0 or above 1" alone would let it through. A null text is stored as an empty one.
TEST(ModCommitJob, ReportStoresFractionAndText) {
  const ReportCase cases[] = {
      {1.5f, "x", -1.0f, "x"},      {0.25f, nullptr, 0.25f, ""},  {0.0f, "start", 0.0f, "start"},
      {1.0f, "done", 1.0f, "done"}, {-0.1f, "neg", -1.0f, "neg"}, {NAN, "nan", -1.0f, "nan"},
  };
  for (const ReportCase &c : cases) {
    LauncherModCommitJob job;
    EXPECT_EQ(LauncherModCommitJob::report(&job, c.fraction, c.text), 1);
    float p = 0;
    char s[64];
    job.copy_progress(&p, s, sizeof s);
    // Exact comparison is fine here, since the expected values can all be held exactly in a float.
    EXPECT_EQ(p, c.progress) << c.status;
    EXPECT_STREQ(s, c.status);
  }
  // Without a job the answer is 0, the same one that tells a provider to stop.
  EXPECT_EQ(LauncherModCommitJob::report(nullptr, 0.5f, "x"), 0);
}

// The text is shortened to 1023 characters plus the terminator, and the report still answers 1: a
// long status is no reason to stop the provider.
TEST(ModCommitJob, LongStatusIsCutTo1023) {
  LauncherModCommitJob job;
  std::string text(2000, 'a');
  ASSERT_EQ(LauncherModCommitJob::report(&job, 0.5f, text.c_str()), 1);
  EXPECT_EQ(strlen(job.status), 1023u);
  EXPECT_EQ(std::string(job.status), text.substr(0, 1023));
}

TEST(ModCommitJob, QueueRefusals) {
  LauncherModCommitJob job;
  FakeProvider fake(true, true, false, false, false);
  // A commit function is required. The refusal must leave the job idle, so that the valid queue
  // call below still works.
  EXPECT_FALSE(job.queue(nullptr, nullptr, &fake, "a.nes", nullptr));
  EXPECT_FALSE(job.busy);
  EXPECT_FALSE(job.start_pending);
  ASSERT_TRUE(job.queue(fake.table.commit, fake.table.error, &fake, nullptr, nullptr));
  EXPECT_TRUE(job.busy);
  EXPECT_TRUE(job.start_pending);
  EXPECT_EQ(job.commit_path, "");
  // Before the first report the progress holds -1, the same value report stores for an unusable
  // fraction.
  EXPECT_EQ(job.progress, -1.0f);
  // While queued (and then running) a second queue changes nothing.
  EXPECT_FALSE(job.queue(fake.table.commit, nullptr, nullptr, "other.nes", nullptr));
  EXPECT_EQ(job.commit_path, "");
  // The refused call passed a null user. Had it been stored, the worker would later call the
  // provider with the wrong pointer.
  EXPECT_EQ(job.user, &fake);
  run_to_end(job);
  EXPECT_TRUE(job.succeeded);
  EXPECT_EQ(fake.commit_calls, 1);
  EXPECT_EQ(fake.commit_path_text, "");
}

struct OutcomeCase {
  const char *name;
  bool progress;
  int answer;
  Throw throws;
  const char *error_answer;
  bool succeeded;
  const char *error;
};

// A refused commit shows the provider's words, or the general sentence when they are null or
// empty. An exception must not escape the worker, since that would end the whole program: a
// std::exception leaves its own text, others a fixed sentence.
TEST(ModCommitJob, WorkerOutcomes) {
  const OutcomeCase cases[] = {
      {"commit ok", false, 1, kNoThrow, "", true, ""},
      {"commit 0, empty error", false, 0, kNoThrow, "", false, "The mod operation failed."},
      {"commit 0, null error", false, 0, kNoThrow, nullptr, false, "The mod operation failed."},
      {"commit 0 with words", false, 0, kNoThrow, "disk full", false, "disk full"},
      {"commit throws std", false, 1, kThrowStd, "", false, "commit broke"},
      {"commit throws other", false, 1, kThrowOther, "", false, "The mod operation raised an exception."},
      {"progress ok", true, 1, kNoThrow, "", true, ""},
      {"progress throws std", true, 1, kThrowStd, "", false, "progress commit broke"},
      {"progress throws other", true, 1, kThrowOther, "", false, "The mod operation raised an exception."},
  };
  for (const OutcomeCase &c : cases) {
    FakeProvider fake(true, true, false, false, false, c.progress);
    fake.commit_answer = c.answer;
    fake.commit_throws = c.throws;
    fake.error_answer = c.error_answer;
    LauncherModCommitJob job;
    // Both functions are handed over. When the progress variant is present the worker calls it in
    // place of the plain commit, which the call counts below confirm.
    ASSERT_TRUE(job.queue(fake.table.commit, fake.table.error, &fake, "game.nes", fake.table.commit_with_progress));
    run_to_end(job);
    EXPECT_EQ(job.succeeded, c.succeeded) << c.name;
    EXPECT_STREQ(job.error, c.error) << c.name;
    EXPECT_EQ(fake.commit_path_text, "game.nes") << c.name;
    EXPECT_EQ(c.progress ? fake.progress_calls : fake.commit_calls, 1) << c.name;
    // The provider's last report stays readable after the job has ended. Rows that throw are
    // skipped, as they aren't checked for a report.
    if (c.progress && c.throws == kNoThrow) {
      float p = 0;
      char s[32];
      job.copy_progress(&p, s, sizeof s);
      EXPECT_EQ(p, 0.5f) << c.name;
      EXPECT_STREQ(s, "half way") << c.name;
    }
  }
}

// A provider that reports until told to stop, so the test can cancel it mid-way.
struct Steady {
  // Both counters are atomic because the test reads them while the worker is still writing; plain
  // integers would be a data race.
  std::atomic<int> reports{0};
  std::atomic<int> refused{0};
  static int commit(void *u, const char *, VorelLauncherCModReport report, void *ctx) {
    Steady *s = static_cast<Steady *>(u);
    // The bound lets the worker end by itself if a cancel never arrives, so a broken cancel shows
    // up as a failed check instead of a hang.
    for (int i = 0; i < 1000000; i++) {
      // The remainder keeps the fraction between 0 and 0.999, inside the range report accepts: i =
      // 1500 gives about 0.5.
      if (!report(ctx, 0.001f * (float)(i % 1000), "working")) {
        s->refused++;
        return 1;  // it claims success: the launcher still reports the cancel
      }
      s->reports++;
      std::this_thread::yield();
    }
    return 1;
  }
};

TEST(ModCommitJob, CancelStopsReports) {
  Steady steady;
  LauncherModCommitJob job;
  // The plain commit isn't the one expected to run, but queue refuses a job without it, so a stub
  // fills the place.
  ASSERT_TRUE(job.queue([](void *, const char *) { return 1; }, nullptr, &steady, "g.nes", &Steady::commit));
  ASSERT_TRUE(job.cancellable());
  ASSERT_TRUE(job.start_worker());
  while (steady.reports.load() < 3) std::this_thread::yield();
  // Set only after three accepted reports, so the cancel meets a provider in mid-run and the
  // stored status is already "working".
  job.cancel_requested.store(true);
  while (!job.join_if_finished()) std::this_thread::yield();
  // Exactly one, because the provider returns at its first refusal.
  EXPECT_EQ(steady.refused.load(), 1);
  // After the cancel a report answers 0 and changes nothing.
  float before = 0;
  char before_text[32];
  job.copy_progress(&before, before_text, sizeof before_text);
  // The worker has been joined by now, so this late report comes from the test alone and a changed
  // value could only be its doing.
  EXPECT_EQ(LauncherModCommitJob::report(&job, 0.75f, "late"), 0);
  float after = 0;
  char after_text[32];
  job.copy_progress(&after, after_text, sizeof after_text);
  EXPECT_EQ(after, before);
  EXPECT_STREQ(after_text, before_text);
  EXPECT_STREQ(after_text, "working");
}

// The job leaves its scope while the provider is still looping. Destroying a std::thread that is
// still joinable ends the program, so the destructor has to join, and it must cancel first or it
// would wait for the whole loop. Steady is declared outside the scope because the worker uses it
// until the join.
TEST(ModCommitJob, DestructorCancelsAndJoins) {
  Steady steady;
  {
    LauncherModCommitJob job;
    ASSERT_TRUE(job.queue([](void *, const char *) { return 1; }, nullptr, &steady, "", &Steady::commit));
    ASSERT_TRUE(job.start_worker());
    while (steady.reports.load() < 1) std::this_thread::yield();
  }
  // One refusal shows that the provider was stopped by the cancel and didn't just run out of
  // rounds.
  EXPECT_EQ(steady.refused.load(), 1);
}

// The expected answer is 1 for ready to play, 2 for a job that was queued and 3 for a failure or
// refusal.
struct RequestCase {
  const char *name;
  bool commit;
  int prepare_answer;
  Throw prepare_throws;
  const char *error_answer;
  int answer;
  const char *message;
  bool callback_failed;
  bool busy;
};

// A prepare answer of 0 leads to a queued job, so request answers 2 and busy is set. Without a
// commit slot the same 0 can't be queued and becomes 3 with no message. Only an exception sets
// callback_failed; an ordinary refusal such as 7 doesn't.
TEST(ModPreparation, Request) {
  const RequestCase cases[] = {
      {"ready", true, 1, kNoThrow, "", 1, "", false, false},
      {"commit needed", true, 0, kNoThrow, "", 2, "", false, true},
      {"commit needed, no commit slot", false, 0, kNoThrow, "", 3, "", false, false},
      {"seven with words", true, 7, kNoThrow, "seven", 3, "seven", false, false},
      {"seven without words", true, 7, kNoThrow, "", 3, "The mod operation failed.", false, false},
      {"throws std", true, 1, kThrowStd, "", 3, "prepare broke", true, false},
      {"throws other", true, 1, kThrowOther, "", 3, "The mod preparation callback raised an exception.", true, false},
  };
  for (const RequestCase &c : cases) {
    FakeProvider fake(c.commit, true, true, true, true);
    fake.prepare_answer = c.prepare_answer;
    fake.prepare_throws = c.prepare_throws;
    fake.error_answer = c.error_answer;
    LauncherModPreparation prep;
    // The leftover text shows that request clears the message even when it has nothing to report.
    snprintf(prep.message, sizeof prep.message, "stale");
    EXPECT_EQ(prep.request(&fake.table, nullptr, true), c.answer) << c.name;
    EXPECT_STREQ(prep.message, c.message) << c.name;
    EXPECT_EQ(prep.callback_failed, c.callback_failed) << c.name;
    EXPECT_EQ(prep.busy, c.busy) << c.name;
    EXPECT_EQ(fake.prepare_path_text, "") << c.name;
    if (c.busy) {
      EXPECT_TRUE(prep.launch_after);
      // The second request names another path and still must not disturb the job that is waiting
      // to run.
      EXPECT_EQ(prep.request(&fake.table, "b.nes", false), 3) << "refused while busy";
      run_to_end(prep);
      EXPECT_TRUE(prep.succeeded);
    }
  }
}

// An observation is the provider, path and revision last looked at. Comparing against it before
// asking keeps a provider that throws from being called again for the same state.
TEST(ModPreparation, ObservationKeepsAFailedProviderQuiet) {
  FakeProvider fake(true, true, true, true, true);
  fake.prepare_throws = kThrowOther;
  LauncherModPreparation prep;
  uint64_t revision = 0;
  ASSERT_TRUE(prep.read_revision(&fake.table, &revision));
  EXPECT_EQ(revision, 42u);
  // Nothing has been observed yet, so the first comparison has to report a difference.
  EXPECT_TRUE(prep.observation_differs(&fake.table, "a.nes", revision));
  ASSERT_TRUE(prep.observe(&fake.table, "a.nes", revision));
  EXPECT_EQ(prep.request(&fake.table, "a.nes", false), 3);
  EXPECT_TRUE(prep.callback_failed);
  EXPECT_STREQ(prep.message, "The mod preparation callback raised an exception.");
  // The same provider, path and revision are not asked again; a change is.
  EXPECT_FALSE(prep.observation_differs(&fake.table, "a.nes", 42));
  EXPECT_TRUE(prep.observation_differs(&fake.table, "b.nes", 42));
  EXPECT_TRUE(prep.observation_differs(&fake.table, "a.nes", 43));
  // Recording a new path also clears the failure mark, so the provider gets a fresh chance.
  ASSERT_TRUE(prep.observe(&fake.table, "b.nes", 42));
  EXPECT_FALSE(prep.callback_failed);
  // read_revision's failures.
  fake.revision_throws = kThrowOther;
  // A throwing revision callback marks the provider as failed, just as a throwing prepare callback
  // does.
  EXPECT_FALSE(prep.read_revision(&fake.table, &revision));
  EXPECT_STREQ(prep.message, "The mod preparation callback raised an exception.");
  EXPECT_TRUE(prep.callback_failed);
  fake.revision_throws = kThrowStd;
  EXPECT_FALSE(prep.read_revision(&fake.table, &revision));
  EXPECT_STREQ(prep.message, "revision broke");
  VorelLauncherCModProvider empty{};
  // A table without a revision slot is a failure too, with the general sentence since there is no
  // exception text to show.
  EXPECT_FALSE(prep.read_revision(&empty, &revision));
  EXPECT_STREQ(prep.message, "The mod operation failed.");
}

}  // namespace
