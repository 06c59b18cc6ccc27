// Prepare jobs with fake host callbacks, the launch request and the atomic file import.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/scratch_folder.h"
#include "launcher/launcher_model_internal.h"
#include "launcher_fixture.h"

using namespace launcher_test;

namespace {

// Shared by the test thread and the worker that runs the callback, hence atomic. A test stores 0
// before it starts a job and 1 when the job may end, so the test decides how long the job stays
// running.
std::atomic<int> g_release{0};
// Lets ProgressSpamAndResult prove that the second start did not run the callback again.
std::atomic<int> g_calls{0};

// Spams progress until released, then succeeds with a result path.
int spam_then_succeed(const char *image, char *result, int result_size, char *, int, LauncherJobProgress progress,
                      void *job) {
  g_calls++;
  // The fraction runs from 0.00 to 0.99 and then wraps, so progress also goes backwards: i = 250
  // reports 0.50 with empty text, i = 251 reports 0.51 with "Working".
  for (int i = 0; !g_release.load(); i++) {
    progress(job, (float)(i % 100) / 100.0f, i % 2 ? "Working" : "");
    std::this_thread::yield();
  }
  progress(job, -1.0f, "");  // indeterminate, no text: leaves the model's values
  // The result is built from the image path, so a test can tell which file the job was given.
  // snprintf cuts the text to result_size and terminates it.
  snprintf(result, (size_t)result_size, "%s.prepared", image);
  return 1;
}

// Reports success but names no file. FailuresAndEmptyResult expects the model to treat this as a
// failure with its generic message.
int succeed_empty(const char *, char *result, int, char *, int, LauncherJobProgress, void *) {
  result[0] = '\0';
  return 1;
}

// Fills the whole error buffer and leaves no terminator, so the model has to bound the text
// itself.
int fail_with_unterminated_error(const char *, char *, int, char *error, int error_size, LauncherJobProgress, void *) {
  memset(error, 'e', (size_t)error_size);
  return 0;
}

// Polls until the job's result is taken (bounded).
void poll_until_idle(LauncherModel *m) {
  // 200000 rounds of at least 50 microseconds each: a job that never ends fails the test after ten
  // seconds or more instead of hanging it.
  for (int i = 0; i < 200000 && m->job_running; i++) {
    launcher_model_poll_prepare_disc(m);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  // ASSERT_EQ needs a function returning void, and on failure it leaves this helper, not the
  // calling test.
  ASSERT_EQ(m->job_running, 0) << "the job never finished";
}

// The folder is static, so the calls share it: a repeated name overwrites the earlier file, and a
// name such as "save.sav.import.tmp" lands right beside "save.sav".
std::string temp_file(const std::string &name, const std::string &bytes) {
  static test_support::ScratchFolder folder("launcher_jobs");
  const std::string &dir = folder.path;
  std::string path = dir + "/" + name;
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the path is handed out.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(LauncherJobs, ProgressSpamAndResult) {
  NesGame game;
  game.info.rebuild_fn = spam_then_succeed;
  game.info.paths_kept_by_host = 1;
  auto m = init_model(nullptr, &game.info);
  std::string rom = temp_file("game.nes", "NES\x1a rom");
  launcher_model_set_rom(m.get(), rom.c_str());
  // The flags outlive each test. A 1 left over from another test would let the callback finish at
  // once, and the checks on a running job would depend on timing.
  g_release = 0;
  g_calls = 0;
  launcher_model_start_rebuild(m.get());
  ASSERT_EQ(m->job_running, 1);
  EXPECT_STREQ(m->job_status, "Building game\u2026");
  launcher_model_start_rebuild(m.get());  // started twice: nothing, no error
  EXPECT_STREQ(m->setup_error, "");
  // At least 5 ms of polling against the spamming worker. The gate is still closed, so the job
  // must still be running afterwards.
  for (int i = 0; i < 50; i++) {
    launcher_model_poll_prepare_disc(m.get());
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  EXPECT_EQ(m->job_running, 1);
  g_release = 1;
  poll_until_idle(m.get());
  EXPECT_EQ(g_calls.load(), 1);
  EXPECT_EQ(m->disc_prepared, 1);
  EXPECT_EQ(std::string(m->relaunch_path), rom + ".prepared");
  EXPECT_STREQ(m->job_status, "Build complete.");
  EXPECT_FLOAT_EQ(m->job_progress, -1.0f);
}

TEST(LauncherJobs, FailuresAndEmptyResult) {
  // A row with a null error text is checked by length alone.
  struct Case {
    int (*fn)(const char *, char *, int, char *, int, LauncherJobProgress, void *);
    size_t error_len;
    const char *error;
  } cases[] = {
      {succeed_empty, 0, "Disc prepare failed."},
      {fail_with_unterminated_error, 639, nullptr},
  };
  for (const Case &c : cases) {
    NesGame game;
    game.info.prepare_disc_progress_fn = c.fn;
    game.info.paths_kept_by_host = 1;
    auto m = init_model(nullptr, &game.info);
    std::string img = temp_file("disc.bin", "x");
    launcher_model_start_prepare_disc(m.get(), img.c_str());
    ASSERT_EQ(m->job_running, 1);
    poll_until_idle(m.get());
    if (c.error) {
      EXPECT_STREQ(m->setup_error, c.error);
    } else {
      // The callback wrote no terminator, so a length of 639 shows that the model ended the text
      // itself.
      EXPECT_EQ(strlen(m->setup_error), c.error_len);
    }
    EXPECT_EQ(m->disc_prepared, 0);
    // After a failure the reveal request is answered with 1 twice and then with 0.
    EXPECT_EQ(launcher_model_setup_error_reveal(m.get()), 1);
    EXPECT_EQ(launcher_model_setup_error_reveal(m.get()), 1);
    EXPECT_EQ(launcher_model_setup_error_reveal(m.get()), 0);
  }
}

TEST(LauncherJobs, AJobOfAnEarlierSessionIsNeverAdopted) {
  NesGame game;
  game.info.rebuild_fn = spam_then_succeed;
  game.info.paths_kept_by_host = 1;
  std::string rom = temp_file("s.nes", "NES\x1a");
  g_release = 0;
  auto first = init_model(nullptr, &game.info);
  launcher_model_set_rom(first.get(), rom.c_str());
  launcher_model_start_rebuild(first.get());
  ASSERT_EQ(first->job_running, 1);
  // The next launcher session, in the same memory, while the worker still runs.
  LauncherModel *reused = first.get();
  // The record is initialised again while the first worker still loops on g_release, so
  // job_running is 0 here although the job slot is taken.
  launcher_model_init(reused, nullptr, &game.info, nullptr);
  launcher_model_set_rom(reused, rom.c_str());
  EXPECT_EQ(reused->job_running, 0);
  launcher_model_start_rebuild(reused);  // the slot is still busy: refused, nothing zeroed
  EXPECT_EQ(reused->job_running, 0);
  EXPECT_STREQ(reused->setup_error, "Another prepare job is still running.");
  g_release = 1;
  // The earlier worker finishes; the new session's poll never takes its result.
  for (int i = 0; i < 2000; i++) {
    reused->job_running = 1;  // even a model that believes it runs a job
    launcher_model_poll_prepare_disc(reused);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  EXPECT_STREQ(reused->relaunch_path, "");
  // The loop above forced this flag to 1. It has to be cleared, because a start is ignored while
  // the model believes a job is running.
  reused->job_running = 0;
  // Once the earlier worker is done, the new session may start its own job.
  reused->setup_error[0] = '\0';
  // g_release is still 1, so this job leaves its loop at once and polling can collect the result.
  launcher_model_start_rebuild(reused);
  ASSERT_EQ(reused->job_running, 1);
  poll_until_idle(reused);
  EXPECT_EQ(std::string(reused->relaunch_path), rom + ".prepared");
}

TEST(LauncherJobs, MissingCallbacksStartNothing) {
  NesGame game;
  auto m = init_model(nullptr, &game.info);
  launcher_model_start_prepare_disc(m.get(), "/x.bin");
  launcher_model_start_rebuild(m.get());
  launcher_model_begin_bios_prepare(m.get());
  launcher_model_request_pgo_optimize(m.get());
  EXPECT_EQ(m->job_running, 0);
  EXPECT_EQ(m->pgo_confirm, 0);
  // The callback is present this time but no ROM is chosen, so the start is refused with a message
  // before any job runs.
  game.info.rebuild_fn = succeed_empty;
  auto n = init_model(nullptr, &game.info);
  launcher_model_start_rebuild(n.get());
  EXPECT_STREQ(n->setup_error, "Select a ROM before rebuilding.");
}

TEST(LauncherLaunchRequest, StateTable) {
  NesGame game;
  auto m = init_model(nullptr, &game.info);
  EXPECT_EQ(launcher_model_launch_announced(m.get()), 0);
  EXPECT_EQ(launcher_model_launch_due(m.get()), 0);
  launcher_model_launch_request(m.get());
  EXPECT_EQ(launcher_model_launch_announced(m.get()), 1);
  EXPECT_EQ(launcher_model_launch_due(m.get()), 0);  // requested -> announced
  EXPECT_EQ(launcher_model_launch_due(m.get()), 1);  // due once
  EXPECT_EQ(launcher_model_launch_due(m.get()), 0);
  // Finishing with 0 returns the state to idle, which lets the next request be accepted. Finishing
  // with 1, at the end of this test, leaves it at 3.
  launcher_model_launch_finish(m.get(), 0);
  EXPECT_EQ(m->launch_state, 0);
  // A pending quit action keeps it announced, never due.
  launcher_model_launch_request(m.get());
  m->action = 2;
  for (int i = 0; i < 5; i++) EXPECT_EQ(launcher_model_launch_due(m.get()), 0);
  EXPECT_EQ(m->launch_state, 2);
  launcher_model_launch_request(m.get());  // ignored while not idle
  EXPECT_EQ(m->launch_state, 2);
  launcher_model_launch_finish(m.get(), 1);
  EXPECT_EQ(m->launch_state, 3);
}

TEST(LauncherImport, AtomicImportKeepsABackup) {
  std::string target = temp_file("save.sav", "old-save");
  std::string source = temp_file("new.sav", "new-save-bytes");
  ASSERT_EQ(lm_import_file_atomic(source.c_str(), target.c_str()), 1);
  EXPECT_EQ(slurp(target), "new-save-bytes");
  EXPECT_EQ(slurp(target + ".bak"), "old-save");
  EXPECT_NE(access((target + ".import.tmp").c_str(), F_OK), 0);
  // A file left under the fixed temporary name of older versions (a killed import) neither
  // blocks the import nor is written through.
  temp_file("save.sav.import.tmp", "stale");
  std::string newer = temp_file("newer.sav", "newer-save");
  EXPECT_EQ(lm_import_file_atomic(newer.c_str(), target.c_str()), 1);
  EXPECT_EQ(slurp(target), "newer-save");
  // The backup holds what the target contained just before this import, not the first save:
  // "old-save" is gone by now.
  EXPECT_EQ(slurp(target + ".bak"), "new-save-bytes");
  EXPECT_EQ(slurp(target + ".import.tmp"), "stale");
  // Removed so that the last check can tell whether the refused import left a temporary file.
  unlink((target + ".import.tmp").c_str());
  // A missing source: refused, nothing left behind.
  EXPECT_EQ(lm_import_file_atomic((source + ".missing").c_str(), target.c_str()), 0);
  EXPECT_NE(access((target + ".import.tmp").c_str(), F_OK), 0);
}

TEST(LauncherPassword, SidecarRecordAndTextFile) {
  std::string sidecar = temp_file("pass.bin", "");
  // temp_file is used here for its path; the commit has to create the file itself.
  unlink(sidecar.c_str());
  NesGame game;
  game.info.password_sidecar_path = sidecar.c_str();
  game.info.password_offset = 100;
  auto m = init_model(nullptr, &game.info);
  EXPECT_STREQ(m->password_text, "");
  launcher_model_password_commit(m.get(), "1234-5678 \t8765\r\n");
  EXPECT_STREQ(m->password_text, "1234-5678-8765");
  std::string bytes = slurp(sidecar);
  ASSERT_EQ(bytes.size(), 2048u);
  // The explicit length of 8 keeps the zero byte, which a plain C string would drop.
  EXPECT_EQ(bytes.substr(100, 8), std::string("QORPASS\0", 8));
  EXPECT_EQ(bytes[109], 1);
  // Independent check byte: h = 0x9A ^ d0, then h = h*33 ^ d.
  const uint8_t d[12] = {1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5};
  uint32_t h = 0x9Au ^ d[0];
  // Only the low byte counts, so wrapping does no harm. First steps: 0x9A ^ 1 = 155, then 155 * 33
  // = 5115, and 5115 ^ 2 = 5113.
  for (int i = 1; i < 12; i++) h = (h * 33u) ^ d[i];
  EXPECT_EQ((uint8_t)bytes[121], (uint8_t)h);
  // In turn: sixteen digits, eleven digits, a 9, a letter and a 0. Each is refused, and both the
  // file and the shown text stay as they were.
  for (const char *bad :
       {"1234-5678-8765-4321", "1234-5678-876", "1234-5678-8769", "1234-5678-876a", "0234-5678-8765"}) {
    SCOPED_TRACE(bad);
    launcher_model_password_commit(m.get(), bad);
    EXPECT_EQ(slurp(sidecar), bytes);
    EXPECT_STREQ(m->password_text, "1234-5678-8765");
  }
  // A damaged check byte shows no password.
  bytes[121] = (char)(bytes[121] + 1);
  std::ofstream(sidecar, std::ios::binary) << bytes;
  launcher_model_password_reload(m.get());
  EXPECT_STREQ(m->password_text, "");

  std::string big = temp_file("pass4090.bin", "");
  unlink(big.c_str());
  game.info.password_sidecar_path = big.c_str();
  game.info.password_offset = 4090;
  auto n = init_model(nullptr, &game.info);
  launcher_model_password_commit(n.get(), "111122223333");
  // 4112 is 4090 + 22: the record's check byte sits 21 bytes after the offset and is the last byte
  // of the file. At offset 100 the record fits inside the 2048 bytes.
  EXPECT_EQ(slurp(big).size(), 4112u);
  EXPECT_STREQ(n->password_text, "1111-2222-3333");

  std::string text = temp_file("pass.txt", "");
  NesGame tg;
  tg.info.password_text_path = text.c_str();
  auto t = init_model(nullptr, &tg.info);
  // With a text path the password may contain letters. The file gets a closing newline that the
  // shown text does not have.
  launcher_model_password_commit(t.get(), "ABCD-EFGH");
  EXPECT_EQ(slurp(text), "ABCD-EFGH\n");
  EXPECT_STREQ(t->password_text, "ABCD-EFGH");
}
