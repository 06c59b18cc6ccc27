// The mod-commit job and the launch preparation: a game's mod provider may need time to
// prepare the selected content before a launch, so the launcher can run the provider's
// commit on one worker thread while it draws a progress modal, and can ask the provider
// ahead of time whether the content of the current selection is already prepared.
//
// Threads: the launcher's UI thread arms the job (queue, request), starts and joins the
// worker (start_worker, join_if_finished), reads the progress (copy_progress) and asks for a
// cancel; the worker runs the provider's commit and reports through `report`. `progress`
// and `status` are guarded by `mutex`; `finished` (worker to UI) and `cancel_requested` (UI
// to worker) are atomic; `succeeded` and `error` are written by the worker before
// `finished` and read by the UI thread only after joining it. Every other field belongs to
// the UI thread and changes only while no worker runs. No exception leaves any member.
//
// Lifecycle: idle (busy clear) -> queued (busy, start_pending) -> running (start_worker) ->
// finished (the worker's last action) -> idle once join_if_finished has joined the worker
// and cleared busy. A second queue or request while busy is refused.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "mods/nes/mod_launcher_provider.h"

// Words every failure of the job and the preparation ends in when the provider gives none.
extern const char kModOperationFailed[];      // "The mod operation failed."
extern const char kModOperationRaised[];      // "The mod operation raised an exception."
extern const char kModPreparationRaised[];    // "The mod preparation callback raised an exception."
extern const char kModPreparationCanceled[];  // "Preparation canceled."

struct LauncherModCommitJob {
  using CommitFn = int (*)(void *user, const char *image_path);
  using CommitProgressFn = int (*)(void *user, const char *image_path, VorelLauncherCModReport report,
                                   void *report_context);
  using ErrorFn = const char *(*)(void *user);

  std::thread thread;                               // the worker; joinable from start_worker to the join
  std::atomic<bool> finished{false};                // set by the worker as its very last action
  std::atomic<bool> cancel_requested{false};        // set by the UI; report then answers 0
  std::mutex mutex;                                 // guards progress and status
  float progress = -1.0f;                           // 0..1 done; -1 no fraction reported (indeterminate)
  char status[1024] = {};                           // the worker's latest status line (<= 1023 bytes)
  bool busy = false;                                // a commit is queued or running (UI thread only)
  bool start_pending = false;                       // the UI must start the worker after this frame
  bool succeeded = false;                           // outcome of the last commit
  CommitFn commit = nullptr;                        // the provider's commit; nonzero is success
  CommitProgressFn commit_with_progress = nullptr;  // preferred when set; makes the job cancellable
  ErrorFn error_text = nullptr;                     // the provider's last-error text; may be null
  void *user = nullptr;                             // the provider's user data, first to every call
  std::string commit_path;                          // the ROM path handed to the commit ("" for none)
  char error[1024] = {};                            // failure text of the last commit (<= 1023 bytes)

  LauncherModCommitJob() = default;
  LauncherModCommitJob(const LauncherModCommitJob &) = delete;
  LauncherModCommitJob &operator=(const LauncherModCommitJob &) = delete;
  // Asks a cancellable job to cancel and joins a joinable worker.
  ~LauncherModCommitJob();

  // Arms the job (UI thread). False, nothing changed, while busy or for a null commit. A
  // null path counts as "". A path that cannot be stored puts its reason (or "The mod
  // operation failed.") into `error` and answers false. Otherwise stores the functions and
  // the user data, clears cancel_requested, sets progress -1 and empties status under the
  // mutex, empties error, clears succeeded and finished, sets busy and start_pending, and
  // answers true. The worker is not started here.
  bool queue(CommitFn commit, ErrorFn error_text, void *user, const char *rom_path,
             CommitProgressFn commit_with_progress);

  // The progress callback handed to commit_with_progress with the job as its context (worker
  // thread). 0 at once, storing nothing, once a cancel is requested. Otherwise, under the
  // mutex, stores the fraction when it lies in 0..1 (else -1, NaN included) and the text (null
  // as "") cut to 1023 bytes, and answers 1 unless a cancel was requested meanwhile.
  static int report(void *context, float fraction, const char *text);

  // The worker body: runs commit_with_progress (or commit) with the user data and
  // commit_path, stores succeeded and, on failure, error (the provider's text, else "The mod
  // operation failed."); a thrown std::exception stores its text (or "The mod operation
  // failed."), anything else "The mod operation raised an exception."; sets finished last.
  void start();

  // UI thread, after the frame: when start_pending is set, clears it and starts the worker on
  // a new thread. A thread that cannot be created stores its reason (or "The mod operation
  // failed.") in error and sets finished, so the job ends through the usual completion.
  // True when a worker was started.
  bool start_worker();
  // UI thread: when the worker has finished, joins it, clears busy and answers true (the
  // outcome is then in succeeded / error); else false.
  bool join_if_finished();
  // UI thread: copies progress and status under the mutex (status cut to its buffer).
  void copy_progress(float *fraction, char *text, size_t text_size);
  // The job can be cancelled: the provider reports progress.
  bool cancellable() const { return commit_with_progress != nullptr; }
};

struct LauncherModPreparation : LauncherModCommitJob {
  const VorelLauncherCModProvider *provider = nullptr;  // provider of the last observation
  std::string observed_path;                            // ROM path of the last observation
  uint64_t observed_revision = 0;                       // the provider's selection revision then
  bool observed = false;                                // an observation is recorded
  bool launch_after = false;                            // play as soon as the queued commit succeeds
  bool callback_failed = false;                         // a provider callback threw for this observation
  char message[1024] = {};                              // failure of the last preparation step; shown before error
  bool close_after = false;                             // the window closes when the running commit ends
  bool install_job = false;                             // the job installs a package instead of committing
  char install_done[256] = {};                          // mod_status after a successful install

  // Arms the job with the provider's install of the package at path (UI thread), so that the
  // unpacking runs on the worker while the modal shows: false, nothing changed, while busy, for a
  // provider without install or a null path. done_text is the status a success shows. The
  // completion (the main loop's launcher_loop_finish_job) puts the outcome in mod_status and
  // neither launches nor leaves the mods view.
  bool queue_install(const VorelLauncherCModProvider *provider, const char *path, const char *done_text);

  // Calls revision(user) and stores the answer in *out; true. A null function or output
  // gives "The mod operation failed." in message. A thrown std::exception puts its text (or
  // "The mod operation failed.") into message, anything else "The mod preparation callback
  // raised an exception."; both set callback_failed and answer false.
  bool read_revision(void *user, uint64_t (*revision)(void *user), uint64_t *out);
  // The same through a provider table (its user data and revision slot).
  bool read_revision(const VorelLauncherCModProvider *provider, uint64_t *out);

  // Records the provider, a copy of the path (null as "") and the revision, sets observed and
  // clears callback_failed; true. A path that cannot be stored puts its reason (or "The mod
  // operation failed.") into message and answers false.
  bool observe(const VorelLauncherCModProvider *provider, const char *rom_path, uint64_t revision);

  // True when provider, path (null as "") or revision differ from the last observation, or
  // nothing was observed yet; false while they are the same (the background preparation then
  // leaves the provider alone, also after a callback failed for them).
  bool observation_differs(const VorelLauncherCModProvider *provider, const char *rom_path, uint64_t revision) const;

  // Asks the provider to prepare (its prepare(user, path), path null as ""): 1 ready,
  // nothing to commit; 2 a commit job was queued (launch_after takes `launch`); 3 failure
  // with the reason in message (the provider's error text or "The mod operation failed.";
  // an exception's text or "The mod preparation callback raised an exception." with
  // callback_failed set) or, when the job could not be armed, in error. A missing prepare
  // slot counts as a failure ("The mod operation failed."). A job that is already busy or a
  // provider without commit answers 3 with message empty.
  int request(const VorelLauncherCModProvider *provider, const char *rom_path, bool launch);

  // The sentence a failure shows: message when not empty, else error.
  const char *failure_text() const { return message[0] ? message : error; }
};
