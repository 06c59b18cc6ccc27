// Prepare jobs (one process-wide slot, a worker thread, a per-frame poll), the setup-error
// reveal, the launch request and the atomic file import.
#include "launcher/launcher_model.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "launcher/launcher_files.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_text.h"
#include "platform/pl_file.h"
#include "platform/pl_os.h"

namespace {

// The one job record. The starter fills it while the slot is free (before the worker
// exists); the worker writes result_path, error and result without the lock and publishes
// them by raising done under g_prep_lock; progress goes under the lock both ways.
struct PrepJob {
  // Read and written under g_prep_lock, since it decides which session may poll the record or
  // claim the slot.
  uint64_t owner;  // the session the job reports to; 0: the slot is free
  // The input of the job: the game image for most kinds, the BIOS file for kind 5, empty for kind
  // 2.
  char image_path[512];
  char result_path[512];
  char error[640];
  char progress_text[256];
  char toolchain_arg[512];
  // launcher_model_import_mod_resource compares key lengths with the literal 96 and the source
  // path with 1024, so these sizes and those checks must change together.
  char mod_key[96], option_key[96], resource_key[96];
  char source_path[1024];
  // Negative means that no fraction is known; the poll then leaves the model's progress as it is.
  float progress;
  int32_t kind;
  int32_t toolchain_mode;
  int32_t result;
  // Raised last by the worker. Once the poll sees it under the lock, the result fields no longer
  // change.
  int32_t done;
  int32_t progress_updated;
  // The host's callbacks for this job, copied by the starter (the worker never reads the model).
  int (*prepare_disc_fn)(const char *, char *, int, char *, int);
  int (*path_job_fn)(const char *, char *, int, char *, int, LauncherJobProgress, void *);
  int (*toolchain_fn)(int, const char *, char *, int, LauncherJobProgress, void *);
  int (*bios_fn)(const char *, char *, int, LauncherJobProgress, void *);
  // Only the pointer is held, so the provider must stay alive until the worker has finished with
  // it.
  const VorelLauncherCModProvider *provider;
};

// Static storage lets a detached worker go on writing here even after the model that started it is
// gone.
PrepJob g_prep_job;
std::mutex g_prep_lock;
// True from the moment an import has been queued until its worker is launched. In between, the
// slot is owned but no thread exists.
bool g_mod_import_pending = false;  // UI thread only
std::atomic<uint64_t> g_session_counter{0};

const char *kind_missing(int kind) {
  switch (kind) {
    case 1:
      return "No rebuild callback.";
    case 2:
      return "No toolchain ensure callback.";
    case 3:
      return "No PGO optimize callback.";
    case 4:
      return "No FMV timing optimize callback.";
    case 5:
      return "No BIOS prepare callback.";
    default:
      return "No prepare callback.";
  }
}

const char *or_default(const char *text, const char *fallback) { return (text && text[0]) ? text : fallback; }

// Handed to the host's callbacks and normally run on the worker thread, hence the lock. An empty
// text keeps the previous status line while the fraction still updates.
void prep_progress_cb(void *job, float fraction, const char *text) {
  PrepJob *j = static_cast<PrepJob *>(job);
  std::lock_guard<std::mutex> hold(g_prep_lock);
  j->progress = fraction;
  if (text && text[0]) launcher_text_copy(j->progress_text, sizeof j->progress_text, text);
  j->progress_updated = 1;
}

void mod_progress_cb(void *job, float fraction, const char *text) { prep_progress_cb(job, fraction, text); }

// Runs one job from the record alone. It clears the outputs, calls the callback that fits the
// kind, then tidies the results and raises done. A missing callback is an ordinary failure with
// its own message, so the poll handles it like the others.
int prep_thread_main(PrepJob *j) {
  j->result_path[0] = '\0';
  j->error[0] = '\0';
  j->result = 0;
  int kind = j->kind;
  int ok = 0;
  bool missing = false;
  switch (kind) {
    case 2:
      if (j->toolchain_fn)
        ok = j->toolchain_fn(j->toolchain_mode, j->toolchain_arg[0] ? j->toolchain_arg : nullptr, j->error,
                             (int)sizeof j->error, prep_progress_cb, j);
      else
        missing = true;
      break;
    case 5:
      if (j->bios_fn)
        ok = j->bios_fn(j->image_path, j->error, (int)sizeof j->error, prep_progress_cb, j);
      else
        missing = true;
      break;
    case 6:
      if (j->provider && j->provider->import_content)
        ok = j->provider->import_content(j->provider->user, j->mod_key, j->option_key, j->resource_key, j->source_path,
                                         j->image_path, mod_progress_cb, j, j->error, sizeof j->error);
      else
        missing = true;
      break;
    default:
      // The callback with progress wins. Only kind 0 can fall back to prepare_disc_fn, which
      // reports no progress.
      if (j->path_job_fn)
        ok = j->path_job_fn(j->image_path, j->result_path, (int)sizeof j->result_path, j->error, (int)sizeof j->error,
                            prep_progress_cb, j);
      else if (kind == 0 && j->prepare_disc_fn)
        ok = j->prepare_disc_fn(j->image_path, j->result_path, (int)sizeof j->result_path, j->error,
                                (int)sizeof j->error);
      else
        missing = true;
      break;
  }
  // Host callbacks filled these buffers, so both are sealed before being handled as text.
  launcher_text_seal(j->result_path, sizeof j->result_path);
  launcher_text_seal(j->error, sizeof j->error);
  j->result = ok ? 1 : 0;
  if (missing) launcher_text_copy(j->error, sizeof j->error, kind_missing(kind));
  // These two kinds produce no file, so a marker stands in for the path. The poll does not require
  // a path from them.
  if (ok && (kind == 2 || kind == 5)) launcher_text_copy(j->result_path, sizeof j->result_path, "ok");
  // Taking the lock here makes the unlocked writes above visible to the poll, which reads done
  // under the same lock. Raising done earlier would expose a half-written result.
  std::lock_guard<std::mutex> hold(g_prep_lock);
  j->done = 1;
  return 0;
}

// Takes the slot for the session: free, or held by another session whose worker is done
// (its result can never be taken: that session's model is gone). 1 when taken.
bool take_slot(uint64_t session) {
  std::lock_guard<std::mutex> hold(g_prep_lock);
  // A finished job of the same session still blocks the slot until the poll has collected it, so
  // its result is not lost. For example, while session 1's worker runs, session 2 is refused; once
  // that worker is done, session 2 may take over.
  if (g_prep_job.owner != 0 && !(g_prep_job.owner != session && g_prep_job.done)) return false;
  // Clears the old done flag and callbacks too. Whatever a starter adds to the record must
  // therefore be written after this point.
  memset(&g_prep_job, 0, sizeof g_prep_job);
  g_prep_job.owner = session;
  g_prep_job.progress = -1.0f;
  return true;
}

void release_slot() {
  std::lock_guard<std::mutex> hold(g_prep_lock);
  g_prep_job.owner = 0;
}

bool spawn_worker() {
  try {
    // The thread is detached and nobody joins it; its end is known only through done. The
    // constructor throws std::system_error when no thread can be created, which becomes a plain
    // false.
    std::thread(prep_thread_main, &g_prep_job).detach();
    return true;
  } catch (const std::system_error &) {
    return false;
  }
}

void set_model_running(LauncherModel *m, const char *title, const char *status) {
  m->job_running = 1;
  m->job_anim = 0.0f;
  m->job_progress = -1.0f;
  m->setup_error[0] = '\0';
  launcher_text_copy(m->job_title, sizeof m->job_title, title);
  launcher_text_copy(m->job_status, sizeof m->job_status, status);
  // Forgetting the last shown error lets the same message be revealed again if this new job fails
  // in the same way.
  m->setup_error_seen[0] = '\0';
  m->setup_error_seen_count = 0;
}

// Steps 3 and 4 of every starter: takes the slot and fills the record and the model. The
// caller has checked the callback and the input. 0 when the slot is still busy.
bool fill_job(LauncherModel *m, int kind, const char *input) {
  // On refusal only setup_error changes; job_running and the status text are left as they were.
  if (!take_slot(m->session_id)) {
    launcher_text_copy(m->setup_error, sizeof m->setup_error, "Another prepare job is still running.");
    return false;
  }
  PrepJob &j = g_prep_job;
  j.kind = kind;
  launcher_text_copy(j.image_path, sizeof j.image_path, input);
  j.prepare_disc_fn = m->prepare_disc_fn;
  // Four kinds share path_job_fn. For the others it stays null from the clearing in take_slot.
  switch (kind) {
    case 0:
      j.path_job_fn = m->prepare_disc_progress_fn;
      break;
    case 1:
      j.path_job_fn = m->rebuild_fn;
      break;
    case 3:
      j.path_job_fn = m->pgo_optimize_fn;
      break;
    case 4:
      j.path_job_fn = m->fmv_timing_fn;
      break;
    default:
      break;
  }
  j.toolchain_fn = m->toolchain_ensure_fn;
  j.bios_fn = m->bios_prepare_fn;
  j.provider = m->mod_provider;
  const char *title = "", *status = "";
  switch (kind) {
    case 0:
      status = or_default(m->prepare_disc_status, "Preparing disc image\u2026");
      break;
    case 1:
      status = or_default(m->rebuild_status, "Building game\u2026");
      break;
    case 3:
      title = "Optimize FMV Playback";
      status = or_default(m->pgo_status, "Optimizing FMV (instrument \u2192 train \u2192 rebuild)\u2026");
      break;
    case 4:
      title = "Apply FMV Timing Opt";
      status = or_default(m->fmv_timing_status, "Regenerating sources and rebuilding\u2026");
      break;
    case 5:
      title = or_default(m->bios_prepare_title, "Prepare this BIOS");
      status = or_default(m->bios_prepare_status, "Compiling your BIOS for this build\u2026");
      break;
    case 6:
      title = "Importing game content";
      status = "Checking your files and preparing content...";
      break;
    default:
      break;
  }
  // Comes after the slot has been won, so a refused start never marks the model as running.
  set_model_running(m, title, status);
  return true;
}

// Steps 5 and 6: starts the worker on the filled record. 0 when the thread cannot start.
bool launch_worker(LauncherModel *m) {
  if (spawn_worker()) return true;
  // Undoes fill_job. With the slot still owned and job_running set, the poll would wait for a done
  // flag that no worker could raise.
  release_slot();
  m->job_running = 0;
  launcher_text_copy(m->setup_error, sizeof m->setup_error, "Failed to start prepare thread.");
  m->job_status[0] = '\0';
  return false;
}

void start_job(LauncherModel *m, int kind, const char *input) {
  if (fill_job(m, kind, input)) launch_worker(m);
}

bool needs_image(LauncherModel *m, const char *sentence) {
  // Both conditions are needed: a path alone does not mean that the image was loaded.
  if (m->rom_loaded && m->rom_path[0]) return true;
  launcher_text_copy(m->setup_error, sizeof m->setup_error, sentence);
  return false;
}

}  // namespace

// The increment comes first, so ids begin at 1 and cannot be confused with owner 0, the free slot.
uint64_t lm_next_session_id(void) { return ++g_session_counter; }

void lm_jobs_session_start(void) {
  if (!g_mod_import_pending) return;
  g_mod_import_pending = false;
  // Without this release the slot would remain owned by the old session with done at 0, and
  // take_slot would refuse later jobs.
  release_slot();
}

void launcher_model_start_prepare_disc(LauncherModel *m, const char *path) {
  if (!m || m->job_running || !path || !path[0]) return;
  if (!m->prepare_disc_progress_fn && !m->prepare_disc_fn) return;
  if (strlen(path) >= sizeof m->rom_path) return;  // a cut path names another file
  char input[512];
  // Works from a local copy, because path may point into the model and launcher_model_set_rom can
  // change that memory.
  memcpy(input, path, strlen(path) + 1);
  if (strcmp(input, m->rom_path) != 0) launcher_model_set_rom(m, input);
  lm_persist_setup_sidecars(m);
  start_job(m, LAUNCHER_JOB_PREPARE_DISC, input);
}

void launcher_model_start_rebuild(LauncherModel *m) {
  if (!m || m->job_running || !m->rebuild_fn) return;
  if (!needs_image(m, "Select a ROM before rebuilding.")) return;
  start_job(m, LAUNCHER_JOB_REBUILD, m->rom_path);
}

void launcher_model_start_toolchain(LauncherModel *m, int mode, const char *arg) {
  if (!m || m->job_running || !m->toolchain_ensure_fn) return;
  if (!fill_job(m, LAUNCHER_JOB_TOOLCHAIN, "")) return;
  // The mode and argument go in after fill_job, which clears the record, and before launch_worker,
  // after which the worker reads them without the lock.
  g_prep_job.toolchain_mode = mode;
  launcher_text_copy(g_prep_job.toolchain_arg, sizeof g_prep_job.toolchain_arg, arg);
  launch_worker(m);
}

// Only opens the question. The job starts in launcher_model_pgo_confirm_accept, which tests the
// callback and the running job again because either may have changed while the prompt was open.
void launcher_model_request_pgo_optimize(LauncherModel *m) {
  if (m && m->pgo_optimize_fn && !m->job_running) m->pgo_confirm = 1;
}
void launcher_model_pgo_confirm_cancel(LauncherModel *m) {
  if (m) m->pgo_confirm = 0;
}
void launcher_model_pgo_confirm_accept(LauncherModel *m) {
  if (!m) return;
  m->pgo_confirm = 0;
  if (m->job_running || !m->pgo_optimize_fn) return;
  if (!needs_image(m, "Select a disc image before optimizing FMV.")) return;
  start_job(m, LAUNCHER_JOB_PGO, m->rom_path);
}

void launcher_model_request_fmv_timing_optimize(LauncherModel *m) {
  if (m && m->fmv_timing_fn && !m->job_running) m->fmv_timing_confirm = 1;
}
void launcher_model_fmv_timing_confirm_cancel(LauncherModel *m) {
  if (m) m->fmv_timing_confirm = 0;
}
void launcher_model_fmv_timing_confirm_accept(LauncherModel *m) {
  if (!m) return;
  // The prompt closes even when the checks below refuse the job.
  m->fmv_timing_confirm = 0;
  if (m->job_running || !m->fmv_timing_fn) return;
  if (!needs_image(m, "Select a disc image before applying FMV timing.")) return;
  start_job(m, LAUNCHER_JOB_FMV_TIMING, m->rom_path);
}

void launcher_model_begin_bios_prepare(LauncherModel *m) {
  if (!m || m->job_running || !m->bios_prepare_fn || !m->settings.bios_path[0]) return;
  start_job(m, LAUNCHER_JOB_BIOS_PREPARE, m->settings.bios_path);
}

// Checks the input and fills the record but starts no thread. The model already counts as running;
// launcher_model_start_pending_mod_import launches the worker later. Input errors go to mod_status
// rather than setup_error.
void launcher_model_import_mod_resource(LauncherModel *m, const char *mod_key, const char *option_key,
                                        const char *resource_key, const char *source_path) {
  if (!m || m->job_running || !m->mod_provider || !m->mod_provider->import_content) return;
  const char *image = launcher_model_effective_rom_path(m);
  if (!image[0]) {
    launcher_text_copy(m->mod_status, sizeof m->mod_status, "Select your game image before importing content.");
    return;
  }
  // Below 96 leaves room for the terminator: 95 characters plus the null byte fill the field
  // exactly. Longer keys are refused instead of cut, since a cut key could name a different entry.
  bool keys_ok = mod_key && option_key && resource_key && strlen(mod_key) < 96 && strlen(option_key) < 96 &&
                 strlen(resource_key) < 96;
  if (!keys_ok || !source_path || !source_path[0] || strlen(source_path) >= 1024 || strlen(image) >= 512) {
    launcher_text_copy(m->mod_status, sizeof m->mod_status, "The selected resource path is too long or invalid.");
    return;
  }
  if (!fill_job(m, LAUNCHER_JOB_MOD_IMPORT, image)) return;
  memcpy(g_prep_job.mod_key, mod_key, strlen(mod_key) + 1);
  memcpy(g_prep_job.option_key, option_key, strlen(option_key) + 1);
  memcpy(g_prep_job.resource_key, resource_key, strlen(resource_key) + 1);
  memcpy(g_prep_job.source_path, source_path, strlen(source_path) + 1);
  g_mod_import_pending = true;
}

void launcher_model_start_pending_mod_import(LauncherModel *m) {
  if (!m || !m->job_running || !g_mod_import_pending) return;
  {
    std::lock_guard<std::mutex> hold(g_prep_lock);
    // The queued import must belong to this model's session; another session's record is left
    // untouched.
    if (g_prep_job.owner != m->session_id) return;
  }
  // Cleared before the launch, because the poll ignores a finished import while the flag is set,
  // and a failed launch has already released the slot.
  g_mod_import_pending = false;
  m->setup_error_seen[0] = '\0';
  m->setup_error_seen_count = 0;
  if (!launch_worker(m)) launcher_text_copy(m->mod_status, sizeof m->mod_status, m->setup_error);
}

// Called once per frame. It copies progress into the model while the worker runs. When done is
// raised, it collects the result, frees the slot and then applies the outcome for the kind of job.
void launcher_model_poll_prepare_disc(LauncherModel *m) {
  if (!m || !m->job_running) return;
  // Moves the animation by 0.02 per call, so it starts over after about 50 frames.
  m->job_anim += 0.02f;
  if (m->job_anim > 1.0f) m->job_anim = 0.0f;
  int kind, result;
  char result_path[512], error[640];
  {
    std::lock_guard<std::mutex> hold(g_prep_lock);
    PrepJob &j = g_prep_job;
    if (j.owner != m->session_id) return;
    if (j.progress_updated) {
      if (j.progress >= 0.0f) m->job_progress = j.progress;
      if (j.progress_text[0]) launcher_text_copy(m->job_status, sizeof m->job_status, j.progress_text);
      j.progress_updated = 0;
    }
    if (!j.done) return;
    if (j.kind == LAUNCHER_JOB_MOD_IMPORT && g_mod_import_pending) return;
    kind = j.kind;
    result = j.result;
    memcpy(result_path, j.result_path, sizeof result_path);
    memcpy(error, j.error, sizeof error);
    // The slot is freed after the results are copied out and before they are applied, because a
    // finished disc preparation may start a rebuild below, and take_slot would refuse the same
    // session while it still owned the slot.
    j.owner = 0;
  }
  m->job_running = 0;
  m->job_progress = -1.0f;
  bool path_kind = kind == 0 || kind == 1 || kind == 3 || kind == 4;
  // For the four kinds that yield a file, success without a path counts as failure. BIOS,
  // toolchain and import jobs need only the result flag.
  bool ok = result && (!path_kind || result_path[0]);
  // Shared failure path: restores the previous BIOS path, clears the status and shows the worker's
  // message, or the fallback if it left none. Imports do not use it.
  auto set_error = [&](const char *fallback) {
    lm_bios_rollback_change(m);
    m->job_status[0] = '\0';
    launcher_text_copy(m->setup_error, sizeof m->setup_error, error[0] ? error : fallback);
  };
  switch (kind) {
    case LAUNCHER_JOB_PREPARE_DISC:
      if (!ok) {
        int before = m->disc_verdict;
        bool was_refused = m->setup_disc_refused;
        set_error("Disc prepare failed.");
        if (m->system_profile && m->system_profile->disc_based) {
          // The path and the error text are copied first, since launcher_model_set_rom works on
          // the same model and may change both.
          char path[512];
          launcher_text_copy(path, sizeof path, m->rom_path);
          char keep[640];
          launcher_text_copy(keep, sizeof keep, m->setup_error);
          launcher_model_set_rom(m, path);
          launcher_text_copy(m->setup_error, sizeof m->setup_error, keep);
          // Verdict 3 counts as a refusal if it is new or was already marked so. Going from 1 to 3
          // sets the flag; 3 before and after without an earlier mark leaves it at 0.
          m->setup_disc_refused = (m->disc_verdict == 3 && (before != 3 || was_refused)) ? 1 : 0;
        }
        break;
      }
      launcher_model_set_rom(m, result_path);
      m->setup_error[0] = '\0';
      // Preparation can lead straight into a build. The pending BIOS change and the sidecars then
      // wait for the rebuild's own result, so a failed build can still roll the BIOS back.
      if (m->prepare_then_build && m->rebuild_fn) {
        start_job(m, LAUNCHER_JOB_REBUILD, m->rom_path);
        break;
      }
      lm_bios_settle_change(m);
      lm_persist_setup_sidecars(m);
      m->disc_prepared = 1;
      launcher_text_copy(m->job_status, sizeof m->job_status, or_default(m->prepare_disc_done, "Disc ready."));
      break;
    case LAUNCHER_JOB_REBUILD:
    case LAUNCHER_JOB_PGO:
    case LAUNCHER_JOB_FMV_TIMING: {
      const char *failed = kind == 1   ? "Rebuild failed."
                           : kind == 3 ? "FMV optimize failed."
                                       : "FMV timing apply failed.";
      if (!ok) {
        set_error(failed);
        break;
      }
      launcher_text_copy(m->relaunch_path, sizeof m->relaunch_path, result_path);
      launcher_text_copy(m->relaunch_exe, sizeof m->relaunch_exe, result_path);
      lm_bios_settle_change(m);
      lm_persist_setup_sidecars(m);
      m->disc_prepared = 1;
      const char *done = kind == 1   ? or_default(m->rebuild_done, "Build complete.")
                         : kind == 3 ? or_default(m->pgo_done, "FMV optimize complete.")
                                     : or_default(m->fmv_timing_done, "FMV timing applied.");
      launcher_text_copy(m->job_status, sizeof m->job_status, done);
      m->setup_error[0] = '\0';
      if (m->restart_after_build) {
        launcher_text_copy(m->job_status, sizeof m->job_status,
                           kind == 1   ? "Build complete \u2014 restarting\u2026"
                           : kind == 3 ? "FMV optimize complete \u2014 restarting\u2026"
                                       : "FMV timing applied \u2014 restarting\u2026");
        // While action is nonzero, launcher_model_launch_due does not fire, so a restart and a
        // game launch cannot happen together.
        m->action = 3;
      }
      break;
    }
    case LAUNCHER_JOB_TOOLCHAIN:
      m->job_title[0] = '\0';
      if (ok) {
        m->setup_error[0] = '\0';
        launcher_text_copy(m->job_status, sizeof m->job_status,
                           "Build tools ready \u2014 continue with BIOS and disc.");
      } else {
        set_error("Toolchain install failed.");
      }
      break;
    case LAUNCHER_JOB_BIOS_PREPARE:
      m->job_title[0] = '\0';
      if (ok) {
        lm_bios_settle_change(m);
        launcher_model_refresh_bios_status(m);
        m->setup_error[0] = '\0';
        launcher_text_copy(m->job_status, sizeof m->job_status, or_default(m->bios_prepare_done, "BIOS ready."));
      } else {
        set_error("BIOS prepare failed.");
      }
      break;
    case LAUNCHER_JOB_MOD_IMPORT:
      m->job_title[0] = '\0';
      m->job_status[0] = '\0';
      // An import reports through mod_status alone and leaves setup_error and a pending BIOS
      // change untouched.
      launcher_text_copy(m->mod_status, sizeof m->mod_status,
                         ok ? "Content imported. Changes apply on PLAY."
                            : (error[0] ? error : "Content import failed; previous selection retained."));
      break;
  }
  bool wizard_kind = path_kind || kind == LAUNCHER_JOB_BIOS_PREPARE;
  if (wizard_kind) {
    // A BIOS job returns to the wizard whether it worked or not; the file-producing jobs return
    // only after a failure. Toolchain and import jobs do not reach this point.
    bool reopen = (!ok && path_kind) || kind == LAUNCHER_JOB_BIOS_PREPARE;
    if (reopen && (m->bios_from_wizard || m->prepare_required) && !m->job_running) {
      m->setup_open = 1;
      m->setup_step = 1;
    }
    if (reopen || ok) m->bios_from_wizard = 0;
  }
}

// Returns 1 on two successive calls for a new error text, then 0 until the text changes or is
// cleared. The first call stores the text with a count of 1, and the second uses that count up.
int launcher_model_setup_error_reveal(LauncherModel *m) {
  if (!m) return 0;
  if (!m->setup_error[0]) {
    m->setup_error_seen[0] = '\0';
    m->setup_error_seen_count = 0;
    return 0;
  }
  if (strcmp(m->setup_error, m->setup_error_seen) == 0) {
    if (m->setup_error_seen_count > 0) {
      m->setup_error_seen_count--;
      return 1;
    }
    return 0;
  }
  launcher_text_copy(m->setup_error_seen, sizeof m->setup_error_seen, m->setup_error);
  m->setup_error_seen_count = 1;
  return 1;
}

void launcher_model_launch_request(LauncherModel *m) {
  if (m && m->launch_state == 0) m->launch_state = 1;
}

int launcher_model_launch_announced(const LauncherModel *m) { return (m && m->launch_state != 0) ? 1 : 0; }

// Splits a launch over two calls: the first moves state 1 to 2 and returns 0, so a frame can show
// the announcement; a later one moves 2 to 3 and returns 1 once. A nonzero action holds it at 2.
int launcher_model_launch_due(LauncherModel *m) {
  if (!m) return 0;
  if (m->launch_state == 1) {
    m->launch_state = 2;
    return 0;
  }
  if (m->launch_state == 2 && m->action == 0) {
    m->launch_state = 3;
    return 1;
  }
  return 0;
}

void launcher_model_launch_finish(LauncherModel *m, int ok) {
  // Success stays at 3, which blocks further requests; failure returns to 0 so that the player can
  // try again.
  if (m) m->launch_state = ok ? 3 : 0;
}

int lm_import_file_atomic(const char *source, const char *target) {
  // The limit leaves room for the suffix: at most 599 characters plus ".bak" and the terminator
  // make 604 bytes, within the 620 of bak.
  if (!source || !target || !target[0] || strlen(target) >= 600) return 0;
  uint8_t *data = nullptr;
  size_t size = 0;
  // The source is read completely before the target is touched, so an unreadable source changes
  // nothing.
  if (!lm_read_whole_file(source, &data, &size)) return 0;
  bool ok = true;
  if (lm_file_opens(target)) {
    // The backup goes through its own temporary file: a failed copy keeps the old ".bak".
    char bak[620];
    snprintf(bak, sizeof bak, "%s.bak", target);
    uint8_t *old = nullptr;
    size_t old_size = 0;
    // If the old contents cannot be read or backed up, ok turns false and the target is not
    // replaced.
    ok = lm_read_whole_file(target, &old, &old_size) && pl_file_replace(bak, old, old_size);
    free(old);
  }
  // The new contents go through a temporary name of this call's own.
  if (ok) ok = pl_file_store(target, data, size) == PL_FILE_STORE_OK;
  free(data);
  return ok ? 1 : 0;
}

// Systems without discs need only the lobby. Disc systems also need a loaded image with verdict 1,
// the netplay flag and a fingerprint that is not empty.
int launcher_model_netplay_disc_ok(const LauncherModel *m) {
  if (!m || !m->lobby_available) return 0;
  if (m->system_profile && m->system_profile->disc_based)
    return (m->rom_loaded && m->disc_verdict == 1 && m->disc_netplay_ready && m->disc_fingerprint[0]) ? 1 : 0;
  return 1;
}
