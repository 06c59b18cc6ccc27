// BIOS changes (request, confirmation, rollback, PLAY prompt) and the setup wizard's questions.
#include "launcher/launcher_model.h"

#include <string.h>

#include "launcher/launcher_files.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_text.h"
#include "platform/pl_file.h"

namespace {

// Takes a chosen BIOS from request to settled or rolled-back change, and answers what the setup
// wizard may start or finish. A usable image is stored at once; one that still needs a build
// becomes a pending change, applied directly inside the open wizard or after a confirmation
// outside it. While it is pending, settings.bios_path holds the new path and bios_previous_path
// the one to return to, until lm_bios_settle_change or lm_bios_rollback_change ends it.
// continue_setup chooses what follows: BIOS preparation, toolchain step, disc job or wizard. The
// two init functions reset this state and pick the wizard's first step.
bool disc_prepare_offered(const LauncherModel *m) { return m->prepare_disc_fn || m->prepare_disc_progress_fn; }
bool disc_profile(const LauncherModel *m) { return m->system_profile && m->system_profile->disc_based; }
// Verdicts 0 and 3 count as not accepted and other values pass; a profile that is not disc-based
// never fails here, whatever the verdict holds.
bool disc_not_accepted(const LauncherModel *m) {
  return disc_profile(m) && (m->disc_verdict == 0 || m->disc_verdict == 3);
}

void set_status(LauncherModel *m, const char *text) { launcher_text_copy(m->bios_status, sizeof m->bios_status, text); }

// Step 3 of a request: the path becomes the BIOS path, re-checked and remembered.
void store_bios(LauncherModel *m, const char *path) {
  launcher_text_copy(m->settings.bios_path, sizeof m->settings.bios_path, path);
  // Pending path, previous path and flag are cleared together: a stored path is final, so a later
  // lm_bios_rollback_change finds no change and leaves it alone.
  m->bios_pending_path[0] = '\0';
  m->bios_change_pending = 0;
  m->bios_previous_path[0] = '\0';
  launcher_model_refresh_bios_status(m);
  lm_persist_setup_sidecars(m);
}

void apply_pending(LauncherModel *m) {
  // The previous path is saved only for the first change in a row. With A set, picking B saves A;
  // picking C before B is settled keeps A, so a rollback returns to A and not to the unsettled B.
  if (!m->bios_change_pending)
    launcher_text_copy(m->bios_previous_path, sizeof m->bios_previous_path, m->settings.bios_path);
  launcher_text_copy(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_pending_path);
  // Unlike store_bios, nothing is persisted at this point; settling or rolling back the change
  // does that.
  m->bios_change_pending = 1;
  launcher_model_refresh_bios_status(m);
}

void open_wizard(LauncherModel *m, int step) {
  m->setup_open = 1;
  m->setup_step = step;
}

// Continues the setup after a BIOS change was accepted (steps 1 to 6).
void continue_setup(LauncherModel *m) {
  // Without a setup on offer nothing could build the new BIOS, so the change is undone at once.
  if (!m->setup_offered) {
    lm_bios_rollback_change(m);
    return;
  }
  m->setup_open = 0;
  m->bios_confirm_open = 0;
  m->bios_play_prompt = 0;
  // A BIOS preparation hook comes before the toolchain and disc steps: with a path set, the
  // toolchain and disc are not looked at here.
  if (m->bios_prepare_fn && m->settings.bios_path[0]) {
    launcher_model_begin_bios_prepare(m);
    return;
  }
  if (m->toolchain_offered) {
    // Asks the hook again, because the toolchain may have become ready since the flag was last
    // set.
    if (m->toolchain_ready_fn && m->toolchain_ready_fn()) m->toolchain_ready = 1;
    if (!m->toolchain_ready) {
      // The change stays pending while the wizard opens at its toolchain step (0), so the user can
      // go on from there. Otherwise the old BIOS comes back and no wizard opens.
      if (m->bios_from_wizard || m->prepare_required) {
        open_wizard(m, 0);
      } else {
        lm_bios_rollback_change(m);
      }
      return;
    }
  }
  if (m->rom_loaded && m->rom_path[0] && disc_prepare_offered(m)) {
    char image[512];
    // The job gets a copy of the path, so its argument does not point into the model it is handed
    // along with.
    launcher_text_copy(image, sizeof image, m->rom_path);
    launcher_model_start_prepare_disc(m, image);
    return;
  }
  // No disc job can start, so the change is undone before the wizard asks for BIOS and disc at
  // step 1.
  lm_bios_rollback_change(m);
  open_wizard(m, 1);
}

// The absolute form of path in out (512 bytes); 0 when it does not fit: never cut.
bool absolute_bios_path(const char *path, char out[512]) {
  // The first call only asks for the size. 0 means no absolute form was found, and the path is
  // then used as given if it fits with its terminator, so up to 511 bytes.
  size_t need = pl_file_full_path(path, nullptr, 0);
  if (need == 0) {
    if (strlen(path) >= 512) return false;
    memcpy(out, path, strlen(path) + 1);
    return true;
  }
  // A need of exactly 512 still passes, since the count is taken to include the terminator.
  if (need > 512) return false;
  return pl_file_full_path(path, out, 512) != 0;
}

}  // namespace

// Makes a pending change permanent: the new path is already in settings.bios_path, so only the way
// back is dropped. Does nothing when no change is pending.
void lm_bios_settle_change(LauncherModel *m) {
  if (!m->bios_change_pending) return;
  m->bios_change_pending = 0;
  m->bios_pending_path[0] = '\0';
  m->bios_previous_path[0] = '\0';
  lm_persist_setup_sidecars(m);
}

// Puts the earlier BIOS path back, which may be empty if none was set. The guard matters: without
// a pending change bios_previous_path is empty, and copying it would wipe a good path.
void lm_bios_rollback_change(LauncherModel *m) {
  if (!m->bios_change_pending) return;
  launcher_text_copy(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_previous_path);
  m->bios_pending_path[0] = '\0';
  m->bios_previous_path[0] = '\0';
  m->bios_change_pending = 0;
  m->bios_from_wizard = 0;
  launcher_model_refresh_bios_status(m);
  lm_persist_setup_sidecars(m);
}

int launcher_model_bios_applies(const LauncherModel *m) { return (m && m->bios_required && !m->bios_builtin) ? 1 : 0; }
int launcher_model_bundled_bios_offered(const LauncherModel *m) { return m ? m->builtin_bios_ok : 0; }
// A BIOS that needs a regen does not block, because generating is the very step that adds it.
int launcher_model_setup_bios_blocks_generate(const LauncherModel *m) {
  return (m && m->bios_required && !m->builtin_bios_ok && !m->bios_ok && !m->bios_needs_regen) ? 1 : 0;
}
int launcher_model_setup_media_confirm_only(const LauncherModel *m) {
  return (m && m->setup_offered && !m->prepare_required && disc_prepare_offered(m)) ? 1 : 0;
}
int launcher_model_setup_needs_bios_regen(const LauncherModel *m) {
  return (m && m->setup_offered && m->bios_required && m->settings.bios_path[0] && m->bios_needs_regen) ? 1 : 0;
}
int launcher_model_bios_prepare_available(const LauncherModel *m) {
  return (m && m->setup_offered && m->bios_prepare_fn) ? 1 : 0;
}
const char *launcher_model_bios_prepare_title(const LauncherModel *m) {
  return (m && m->bios_prepare_title && m->bios_prepare_title[0]) ? m->bios_prepare_title : "Prepare this BIOS";
}
const char *launcher_model_bios_prepare_note(const LauncherModel *m) {
  return (m && m->bios_prepare_note && m->bios_prepare_note[0])
             ? m->bios_prepare_note
             : "This BIOS is not part of the build yet. Preparing it compiles a backend from your own "
               "image on this machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS "
               "to play now.";
}
const char *launcher_model_bios_prepare_button(const LauncherModel *m) {
  return (m && m->bios_prepare_button && m->bios_prepare_button[0]) ? m->bios_prepare_button : "Prepare BIOS";
}

// Returns the first obstacle to show, or null. Null also comes back when no regen is needed at
// all, so callers that want to start one must test launcher_model_setup_needs_bios_regen too, as
// launcher_model_can_start_bios_regen does.
const char *launcher_model_setup_bios_regen_blocker(const LauncherModel *m) {
  if (!launcher_model_setup_needs_bios_regen(m)) return nullptr;
  if (m->job_running) return "Wait for the current job to finish";
  // BIOS preparation works without a disc, so the disc checks below do not apply to it.
  if (m->bios_prepare_fn) return nullptr;
  if (!disc_prepare_offered(m)) return "Generate is unavailable (project/SDK not found)";
  if (!m->rom_loaded || !m->rom_path[0] || strcmp(m->rom_size_text, "--") == 0) return "Select a disc image first";
  // Only sets of two or more discs are counted: with 3 discs and 2 ready the regen waits, while a
  // single disc is covered by the check above.
  if (m->disc_count > 1 && launcher_model_discs_ready_count(m) < m->disc_count)
    return "Locate every disc of the set first";
  if (disc_not_accepted(m)) return "Disc image not accepted";
  return nullptr;
}

int launcher_model_can_start_bios_regen(const LauncherModel *m) {
  return (launcher_model_setup_needs_bios_regen(m) && !launcher_model_setup_bios_regen_blocker(m)) ? 1 : 0;
}

int launcher_model_can_finish_setup(const LauncherModel *m) {
  if (!m || m->job_running || !m->rom_loaded || !m->rom_path[0]) return 0;
  // bios_ok is required here even if a regen could add the BIOS; that regen has to be done before
  // the setup can finish.
  if (m->bios_required && !m->bios_ok) return 0;
  if (m->disc_count > 1 && launcher_model_discs_ready_count(m) < m->disc_count) return 0;
  if (m->prepare_required && !m->disc_prepared) return 0;
  if (disc_profile(m)) {
    if (disc_not_accepted(m)) return 0;
    // Netplay readiness is asked only when a lobby exists, and only of disc-based profiles.
    if (m->lobby_available && !m->disc_netplay_ready) return 0;
  }
  return 1;
}

void launcher_model_finish_setup(LauncherModel *m) {
  if (!launcher_model_can_finish_setup(m)) return;
  lm_persist_setup_sidecars(m);
  m->setup_open = 0;
  m->job_status[0] = '\0';
  m->setup_error[0] = '\0';
}

int launcher_model_can_open_mods(const LauncherModel *m) {
  if (!m || m->exit_requested || m->job_running) return 0;
  if (!disc_profile(m)) return 1;
  // Stricter than disc_not_accepted: only verdict 1 opens the mods screen, so a verdict such as 2
  // passes there but not here.
  return (m->rom_loaded && m->disc_verdict == 1) ? 1 : 0;
}

int launcher_model_can_advance_toolchain(const LauncherModel *m) {
  if (!m) return 0;
  if (!m->toolchain_offered) return 1;
  if (m->job_running) return 0;
  // An update that is neither installed nor skipped keeps a ready toolchain from passing here; the
  // step then needs automatic download or a chosen zip.
  if (m->toolchain_ready && (!m->toolchain_update_available || m->toolchain_update_skipped)) return 1;
  return (m->toolchain_auto_download || m->toolchain_zip_path[0]) ? 1 : 0;
}

void launcher_model_request_bios_path(LauncherModel *m, const char *path) {
  if (!m) return;
  if (!path) path = "";
  char wanted[512] = "";
  if (path[0] && !absolute_bios_path(path, wanted)) {
    set_status(m, "That file is not a usable BIOS.");
    m->bios_rejected = 1;
    return;
  }
  // The comparison ignores case, so the same path typed in other letters triggers no new check.
  if (lps_streq_ci(wanted, m->settings.bios_path)) return;  // also: empty while none is set
  // An empty path means no BIOS file and has nothing to verify. Without a check hook a path is
  // stored unchecked.
  if (!wanted[0] || (!m->bios_verify_fn && !m->bios_check_fn)) {
    store_bios(m, wanted);
    return;
  }
  LauncherBiosCheck rec;
  memset(&rec, 0, sizeof rec);
  // The verify hook also gets the loaded disc image, or "" when none is loaded; the plain check
  // hook sees the BIOS alone and is used only when there is no verify hook.
  const char *image = m->rom_loaded ? m->rom_path : "";
  int r =
      m->bios_verify_fn ? m->bios_verify_fn(m->bios_verify_user, wanted, image, &rec) : m->bios_check_fn(wanted, &rec);
  launcher_text_seal(rec.message, sizeof rec.message);
  if (!r) {
    // Marks a failed call as needing a regen, which leads it past the refusal below and on to the
    // pending path with this message.
    rec.needs_regen = 1;
    launcher_text_copy(rec.message, sizeof rec.message, "BIOS verification failed.");
  }
  if (r && rec.ok && !rec.needs_regen) {
    store_bios(m, wanted);
    return;
  }
  if (!rec.ok && !rec.needs_regen) {
    set_status(m, rec.message[0] ? rec.message : "That file is not a usable BIOS.");
    m->bios_rejected = 1;
    return;
  }
  launcher_text_copy(m->bios_pending_path, sizeof m->bios_pending_path, wanted);
  const char *note = rec.message[0] ? rec.message
                                    : "This retail BIOS is not compiled into the current build. "
                                      "Generate & rebuild to add it (or Use OpenBIOS).";
  set_status(m, note);
  // In the wizard the path is applied at once and can still be rolled back. Outside it
  // settings.bios_path stays untouched until launcher_model_bios_confirm_accept.
  if (m->setup_open) {
    apply_pending(m);
    // apply_pending refreshes the status and may leave it empty; the note is put back only then,
    // so a fresh status text wins.
    if (!m->bios_status[0]) set_status(m, note);
  } else {
    m->bios_confirm_open = 1;
  }
}

void launcher_model_set_bios_path(LauncherModel *m, const char *path) {
  if (!m) return;
  char wanted[512] = "";
  // Sets a path without verifying it. A path that does not fit is ignored and the old one stays,
  // while null or empty clears the BIOS.
  if (path && path[0] && !absolute_bios_path(path, wanted)) return;
  store_bios(m, wanted);
}

void launcher_model_bios_confirm_accept(LauncherModel *m) {
  // While a job runs the confirmation stays open and nothing changes, so the user can accept
  // later.
  if (!m || m->job_running) return;
  m->bios_confirm_open = 0;
  apply_pending(m);
  continue_setup(m);
}

void launcher_model_bios_confirm_cancel(LauncherModel *m) {
  if (!m) return;
  m->bios_confirm_open = 0;
  // The settings still hold the old path while the confirmation is open, so dropping the pending
  // path is enough and no rollback is needed.
  m->bios_pending_path[0] = '\0';
  if (m->bios_from_wizard) open_wizard(m, m->setup_step);
  launcher_model_refresh_bios_status(m);
}

void launcher_model_bios_play_prompt(LauncherModel *m) {
  if (m) m->bios_play_prompt = 1;
}

void launcher_model_bios_play_use_openbios(LauncherModel *m) {
  if (!m) return;
  m->bios_play_prompt = 0;
  launcher_model_request_bios_path(m, "");
}

void launcher_model_bios_play_cancel(LauncherModel *m) {
  if (m) m->bios_play_prompt = 0;
}

void launcher_model_bios_play_generate(LauncherModel *m) {
  if (!m) return;
  m->bios_play_prompt = 0;
  // No path is applied first: the BIOS in the settings is the one to build. If no change is
  // pending, the rollbacks in continue_setup do nothing and the path stays.
  continue_setup(m);
}

void launcher_model_setup_start_bios_regen(LauncherModel *m) {
  if (!launcher_model_can_start_bios_regen(m)) return;
  // Makes a missing toolchain lead back to the wizard's step 0 with the change kept, where
  // continue_setup could otherwise roll it back.
  if (m->bios_change_pending) m->bios_from_wizard = 1;
  continue_setup(m);
}

void launcher_model_skip_toolchain_update(LauncherModel *m) {
  if (!m || !m->toolchain_offered || !m->toolchain_ready || !m->toolchain_update_available) return;
  m->toolchain_update_skipped = 1;
  m->setup_step = 1;
  m->setup_error[0] = '\0';
  launcher_text_copy(m->job_status, sizeof m->job_status,
                     "Keeping current toolchain \u2014 continue with BIOS and disc.");
}

void launcher_model_start_ensure_toolchain(LauncherModel *m) {
  if (!m || m->job_running) return;
  if (!m->toolchain_offered) {
    m->toolchain_ready = 1;
    m->setup_step = 1;
    return;
  }
  bool update_pending = m->toolchain_update_available && !m->toolchain_update_skipped;
  // A pending update rules out this shortcut, since a ready toolchain would otherwise end the call
  // before the update is fetched.
  if (!update_pending && (m->toolchain_ready || (m->toolchain_ready_fn && m->toolchain_ready_fn()))) {
    m->toolchain_ready = 1;
    m->setup_step = 1;
    m->setup_error[0] = '\0';
    launcher_text_copy(m->job_status, sizeof m->job_status,
                       m->toolchain_use_system ? "Using existing build tools." : "Using existing portable toolchain.");
    return;
  }
  if (!m->toolchain_ensure_fn) {
    launcher_text_copy(m->setup_error, sizeof m->setup_error, "Toolchain install is not available in this build.");
    return;
  }
  if (!m->toolchain_auto_download && !m->toolchain_use_system && !m->toolchain_zip_path[0]) {
    launcher_text_copy(m->setup_error, sizeof m->setup_error,
                       "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
    return;
  }
  // System tools and a chosen zip both take precedence over downloading. Mode 2 downloads an
  // update, 1 a first install, and 0 covers zip and system tools: automatic download with an
  // update pending and no zip gives mode 2 and an empty path.
  bool download = m->toolchain_auto_download && !m->toolchain_use_system && !m->toolchain_zip_path[0];
  int mode = download ? (update_pending ? 2 : 1) : 0;
  launcher_model_start_toolchain(m, mode, download ? "" : m->toolchain_zip_path);
  // The start can fail to get a job running; the title and status below are written only for one
  // that runs.
  if (!m->job_running) return;
  launcher_text_copy(m->job_title, sizeof m->job_title,
                     m->toolchain_use_system ? "Checking build tools\u2026"
                     : update_pending        ? "Updating build tools\u2026"
                                             : "Installing build tools\u2026");
  launcher_text_copy(m->job_status, sizeof m->job_status,
                     m->toolchain_use_system    ? "Checking for CMake, Ninja, Python 3 and Clang or GCC\u2026"
                     : m->toolchain_zip_path[0] ? "Installing toolchain from zip\u2026"
                     : update_pending           ? "Downloading toolchain update\u2026"
                                                : "Downloading portable cmake/clang\u2026");
}

void lm_reset_launch_setup_at_init(LauncherModel *m) {
  // The setup wizard closed at its BIOS-and-disc step, automatic download on.
  m->setup_open = 0;
  m->setup_step = 1;
  m->toolchain_auto_download = 1;
  m->toolchain_use_system = m->toolchain_ready = 0;
  m->toolchain_update_available = m->toolchain_update_skipped = 0;
  m->toolchain_zip_path[0] = m->toolchain_installed_version[0] = m->toolchain_latest_version[0] = '\0';
  // BIOS change, prompts and confirmations.
  m->bios_confirm_open = m->bios_from_wizard = m->bios_change_pending = 0;
  m->bios_play_prompt = m->bios_rejected = 0;
  m->bios_pending_path[0] = m->bios_previous_path[0] = '\0';
  // Jobs and the launch request.
  m->launch_state = 0;
  m->job_running = 0;
  m->job_anim = 0.0f;
  m->job_progress = -1.0f;
  m->job_title[0] = m->job_status[0] = '\0';
  m->setup_error[0] = m->setup_error_seen[0] = '\0';
  m->setup_error_seen_count = 0;
  m->relaunch_path[0] = '\0';
  m->disc_prepared = m->setup_disc_refused = 0;
  m->pgo_confirm = m->fmv_timing_confirm = 0;
  lm_jobs_session_start();
  m->view = LAUNCHER_VIEW_DASHBOARD;
  m->action = 0;
  // With the hooks cleared, later tests of these pointers fail by themselves when no toolchain is
  // offered.
  if (!m->toolchain_offered) {
    m->toolchain_ready_fn = nullptr;
    m->toolchain_update_fn = nullptr;
    m->toolchain_status_fn = nullptr;
    m->toolchain_ensure_fn = nullptr;
  }
  launcher_model_refresh_bios_status(m);
}

void lm_setup_at_init(LauncherModel *m) {
  if (m->setup_offered) {
    // A BIOS that only needs a regen is not a reason to force the wizard open.
    bool bios_bad = m->bios_required && !m->bios_ok && !m->bios_needs_regen;
    m->setup_open = (!m->rom_loaded || strcmp(m->rom_size_text, "--") == 0 || bios_bad || m->setup_on_start) ? 1 : 0;
  }
  if (!m->toolchain_offered) {
    // No toolchain on offer counts as ready, so the checks elsewhere pass and step 0 is skipped.
    m->toolchain_ready = 1;
    m->setup_step = 1;
    return;
  }
  if (m->toolchain_ready_fn && m->toolchain_ready_fn()) {
    m->toolchain_ready = 1;
    if (m->toolchain_update_fn) {
      char installed[64] = "", latest[64] = "";
      if (m->toolchain_update_fn(installed, latest)) m->toolchain_update_available = 1;
      // Both buffers were filled by the hook, so they are sealed before being read as text. The
      // versions are kept even when no update was reported.
      launcher_text_seal(installed, sizeof installed);
      launcher_text_seal(latest, sizeof latest);
      if (installed[0]) launcher_text_copy(m->toolchain_installed_version, 64, installed);
      if (latest[0]) launcher_text_copy(m->toolchain_latest_version, 64, latest);
    }
  } else if (m->toolchain_status_fn) {
    const char *s = m->toolchain_status_fn();
    if (s && s[0]) launcher_text_copy(m->job_status, sizeof m->job_status, s);
  }
  // Step 0 is shown only in an open wizard that must prepare the game and whose toolchain is
  // missing or has an update; in other cases it starts at step 1.
  if (!m->setup_open || !m->prepare_required)
    m->setup_step = 1;
  else
    m->setup_step = (!m->toolchain_ready || m->toolchain_update_available) ? 0 : 1;
}
