// The mod-commit job (one worker thread at a time) and the launch preparation around it.
#include "launcher/screens/mods/mod_commit_job.h"

#include <math.h>
#include <string.h>

#include <exception>
#include <system_error>

#include "launcher/launcher_text.h"

// Runs a mod provider's commit or package install on one worker thread and keeps the launcher's UI
// thread in charge of its start and end. A request first calls the provider's prepare on the
// calling thread, and only an answer of 0 with a commit slot arms the job. From there the order is
// queue, start_worker, then join_if_finished until it answers true; the outcome may be read only
// after that. Progress crosses the threads under the mutex, while the finished flag hands over the
// result. Exceptions from provider callbacks end as text in a fixed buffer.
const char kModOperationFailed[] = "The mod operation failed.";
const char kModOperationRaised[] = "The mod operation raised an exception.";
const char kModPreparationRaised[] = "The mod preparation callback raised an exception.";
const char kModPreparationCanceled[] = "Preparation canceled.";

namespace {

// Copies a text into a fixed buffer, cut at a character boundary; null or empty gives the
// fallback.
void put_text(char *out, size_t size, const char *text, const char *fallback) {
  launcher_text_copy(out, size, (text && text[0]) ? text : fallback);
}

// Stores a path into a string; the reason of a failure (or the fallback) into out.
bool store_path(std::string &target, const char *path, char *out, size_t out_size) {
  // Assigning may allocate, so a failure has to become text here instead of an exception leaving
  // the job's members.
  try {
    target.assign(path ? path : "");
    return true;
  } catch (const std::exception &e) {
    put_text(out, out_size, e.what(), kModOperationFailed);
  } catch (...) {
    put_text(out, out_size, nullptr, kModOperationFailed);
  }
  return false;
}

}  // namespace

LauncherModCommitJob::~LauncherModCommitJob() {
  // The cancel goes out before the join, so the provider's next report answers 0. A job without
  // progress reporting cannot be told, and the join then waits for its whole run. Destroying a
  // std::thread that is still joinable would terminate the process.
  if (cancellable()) cancel_requested.store(true);
  if (thread.joinable()) thread.join();
}

bool LauncherModCommitJob::queue(CommitFn commit_fn, ErrorFn error_fn, void *user_data, const char *rom_path,
                                 CommitProgressFn progress_fn) {
  if (busy || !commit_fn) return false;
  // The path is stored first because it is the one step that can fail; a failure here leaves the
  // job idle with its previous functions.
  if (!store_path(commit_path, rom_path, error, sizeof error)) return false;
  commit = commit_fn;
  error_text = error_fn;
  user = user_data;
  commit_with_progress = progress_fn;
  // A cancel left from an earlier run would make report answer 0 from its first call.
  cancel_requested.store(false);
  {
    std::lock_guard<std::mutex> lock(mutex);
    progress = -1.0f;
    status[0] = 0;
  }
  error[0] = 0;
  succeeded = false;
  // A flag left set by the previous run would let join_if_finished end this job before its worker
  // has started.
  finished.store(false);
  busy = true;
  start_pending = true;
  return true;
}

int LauncherModCommitJob::report(void *context, float fraction, const char *text) {
  auto *job = static_cast<LauncherModCommitJob *>(context);
  if (!job || job->cancel_requested.load()) return 0;
  std::lock_guard<std::mutex> lock(job->mutex);
  // A NaN fails both comparisons and lands on -1 with every other value outside 0..1.
  job->progress = (fraction >= 0.0f && fraction <= 1.0f) ? fraction : -1.0f;
  launcher_text_copy(job->status, sizeof job->status, text ? text : "");
  // The flag is read again because the UI thread can request a cancel without taking the mutex,
  // while the text is being stored.
  return job->cancel_requested.load() ? 0 : 1;
}

void LauncherModCommitJob::start() {
  try {
    int ok = commit_with_progress ? commit_with_progress(user, commit_path.c_str(), &LauncherModCommitJob::report, this)
                                  : commit(user, commit_path.c_str());
    succeeded = ok != 0;
    // The provider's error text is fetched on the worker, inside the try, so an exception from
    // that call also ends as a failure with text.
    if (!succeeded) put_text(error, sizeof error, error_text ? error_text(user) : nullptr, kModOperationFailed);
  } catch (const std::exception &e) {
    succeeded = false;
    put_text(error, sizeof error, e.what(), kModOperationFailed);
  } catch (...) {
    succeeded = false;
    put_text(error, sizeof error, nullptr, kModOperationRaised);
  }
  // This store publishes succeeded and error to the UI thread, so both must be written before it.
  finished.store(true);
}

bool LauncherModCommitJob::start_worker() {
  if (!start_pending) return false;
  // Cleared before the attempt, so a thread that cannot be created is not tried again on the next
  // call.
  start_pending = false;
  try {
    thread = std::thread([this] { start(); });
    return true;
  } catch (const std::exception &e) {
    put_text(error, sizeof error, e.what(), kModOperationFailed);
  } catch (...) {
    put_text(error, sizeof error, nullptr, kModOperationFailed);
  }
  succeeded = false;
  finished.store(true);
  return false;
}

bool LauncherModCommitJob::join_if_finished() {
  if (!busy || !finished.load()) return false;
  // There is nothing to join when thread creation failed: start_worker set finished itself, and
  // the job still ends here. Otherwise the wait is short, as finished is the worker's last action.
  if (thread.joinable()) thread.join();
  busy = false;
  return true;
}

void LauncherModCommitJob::copy_progress(float *fraction, char *text, size_t text_size) {
  // One lock covers both values, so the fraction and the text belong to the same report.
  std::lock_guard<std::mutex> lock(mutex);
  if (fraction) *fraction = progress;
  if (text && text_size) launcher_text_copy(text, text_size, status);
}

bool LauncherModPreparation::read_revision(void *user_data, uint64_t (*revision)(void *), uint64_t *out) {
  if (!revision || !out) {
    put_text(message, sizeof message, nullptr, kModOperationFailed);
    return false;
  }
  try {
    *out = revision(user_data);
    return true;
  } catch (const std::exception &e) {
    put_text(message, sizeof message, e.what(), kModOperationFailed);
  } catch (...) {
    put_text(message, sizeof message, nullptr, kModPreparationRaised);
  }
  // Only a throw gets here; a null function or output returns earlier and leaves the flag as it
  // was. The flag then stays set until the next successful observe.
  callback_failed = true;
  return false;
}

bool LauncherModPreparation::read_revision(const VorelLauncherCModProvider *table, uint64_t *out) {
  return read_revision(table ? table->user : nullptr, table ? table->revision : nullptr, out);
}

bool LauncherModPreparation::observe(const VorelLauncherCModProvider *table, const char *rom_path, uint64_t revision) {
  // The path is copied before the other fields change, so a failed copy keeps the previous
  // observation whole.
  if (!store_path(observed_path, rom_path, message, sizeof message)) return false;
  provider = table;
  observed_revision = revision;
  observed = true;
  callback_failed = false;
  return true;
}

bool LauncherModPreparation::observation_differs(const VorelLauncherCModProvider *table, const char *rom_path,
                                                 uint64_t revision) const {
  if (!observed) return true;
  // Providers are compared by address, not by content. After observing "a.gba" at revision 7, the
  // same table and path at revision 8 differ; a null path equals an observed "".
  return table != provider || revision != observed_revision || observed_path != (rom_path ? rom_path : "");
}

bool LauncherModPreparation::queue_install(const VorelLauncherCModProvider *table, const char *path,
                                           const char *done_text) {
  if (busy || !table || !table->install || !path) return false;
  // The install function takes the commit's place, and the null progress function makes this job
  // one that cannot be cancelled.
  if (!queue(table->install, table->error, table->user, path, nullptr)) return false;
  install_job = true;
  launch_after = false;
  // Cleared because failure_text prefers message, and an old one would hide the error of this
  // install.
  message[0] = 0;
  put_text(install_done, sizeof install_done, done_text, "");
  // The status line names the package (its file name) while the worker unpacks it.
  const char *slash = strrchr(path, '/');
  // The later of the two separators wins: "C:\mods/pack.zip" has the backslash at 2 and the slash
  // at 7, giving "pack.zip". Without any separator the whole path is the name.
  const char *back = strrchr(path, '\\');
  const char *name = slash && (!back || slash > back) ? slash + 1 : back ? back + 1 : path;
  std::string status = std::string("Installing ") + name;
  // Called directly on the arming thread; queue has just cleared the cancel flag, so the line is
  // stored and shows before the worker starts.
  report(this, -1.0f, status.c_str());
  return true;
}

int LauncherModPreparation::request(const VorelLauncherCModProvider *table, const char *rom_path, bool launch) {
  message[0] = 0;
  const char *path = rom_path ? rom_path : "";
  if (!table || !table->prepare) {
    put_text(message, sizeof message, nullptr, kModOperationFailed);
    return 3;
  }
  int r = 0;
  try {
    // Runs on the calling thread, not the worker. Its answer 1 means ready, 0 means a commit is
    // needed, and any other value is a failure.
    r = table->prepare(table->user, path);
  } catch (const std::exception &e) {
    put_text(message, sizeof message, e.what(), kModOperationFailed);
    callback_failed = true;
    return 3;
  } catch (...) {
    put_text(message, sizeof message, nullptr, kModPreparationRaised);
    callback_failed = true;
    return 3;
  }
  if (r == 1) return 1;
  if (r != 0) {
    const char *reason = nullptr;
    try {
      reason = table->error ? table->error(table->user) : nullptr;
    } catch (...) {
      // An exception from the error callback only costs the reason: the fallback sentence is shown
      // and callback_failed stays unchanged.
      reason = nullptr;
    }
    put_text(message, sizeof message, reason, kModOperationFailed);
    return 3;
  }
  launch_after = launch;
  if (busy || !table->commit) return 3;
  // When the path cannot be stored, the reason is in error while message is still empty, so
  // failure_text finds it.
  if (!queue(table->commit, table->error, table->user, path, table->commit_with_progress)) return 3;
  return 2;
}
