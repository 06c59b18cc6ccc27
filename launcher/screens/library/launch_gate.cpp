// The launch gate: paks and cards, the ROM patch, then the mod commit, then play.
#include "launcher/screens/library/launch_gate.h"

#include <exception>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_rom.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_text.h"
#include "launcher/screens/mods/mod_commit_job.h"

// Takes a due launch through a fixed series of steps and ends in one of three ways: the action
// becomes 1, a commit job is left running, or the launch is refused. launch_play_now goes through
// the Transfer Pak ports, the host cards and the ROM patch, and then commits the mods by the route
// that the provider's callbacks and s_launch_commit allow. Without a preparation object it falls
// back to mod_commit_launch. Failure sentences travel from the provider through the preparation's
// message to mod_status.
LauncherModPreparation *s_launch_commit = nullptr;

namespace {

// Empties mod_status first, so the sentence of an earlier failed attempt does not outlive a launch
// that succeeds.
bool play(LauncherModel *model) {
  model->mod_status[0] = 0;
  model->action = 1;
  return true;
}

// The result of a gate run that did not play at once: a running job finishes the launch.
bool outcome(const LauncherModel *model, const LauncherModPreparation *prep) {
  if (model->action == 1) return true;
  return prep ? prep->busy : false;
}

// Answers through outcome instead of a plain false, because a job that is still busy means the
// launch is not over yet.
bool report_failure(LauncherModel *model, LauncherModPreparation *prep) {
  launcher_text_copy(model->mod_status, sizeof model->mod_status, prep->failure_text());
  launcher_model_set_view(model, LAUNCHER_VIEW_MODS);
  return outcome(model, prep);
}

// The provider's commit on this thread; the failure sentence into the preparation's message.
bool commit_directly(const VorelLauncherCModProvider *p, const char *path, LauncherModPreparation *prep) {
  const char *reason = nullptr;
  try {
    if (p->commit(p->user, path)) return true;
    // The error callback is asked inside the try block, so an exception it raises is turned into a
    // message just like one from the commit itself.
    reason = p->error ? p->error(p->user) : nullptr;
    launcher_text_copy(prep->message, sizeof prep->message, (reason && reason[0]) ? reason : kModOperationFailed);
  } catch (const std::exception &e) {
    launcher_text_copy(prep->message, sizeof prep->message, (e.what() && e.what()[0]) ? e.what() : kModOperationFailed);
  } catch (...) {
    launcher_text_copy(prep->message, sizeof prep->message, kModOperationRaised);
  }
  return false;
}

}  // namespace

bool mod_commit_launch(LauncherModel *model) {
  if (!model) return true;
  const VorelLauncherCModProvider *p = model->mod_provider;
  if (p && p->commit) {
    int ok = 0;
    try {
      ok = p->commit(p->user, launcher_model_effective_rom_path(model));
    } catch (const std::exception &e) {
      launcher_text_copy(model->mod_status, sizeof model->mod_status,
                         (e.what() && e.what()[0]) ? e.what() : kModOperationFailed);
      return false;
    } catch (...) {
      launcher_text_copy(model->mod_status, sizeof model->mod_status, kModOperationRaised);
      return false;
    }
    if (!ok) {
      launcher_model_set_mod_failure(model);
      return false;
    }
  }
  // The BIOS is checked after the commit and its status refreshed first, so the decision does not
  // rest on an old bios_ok.
  if (model->bios_required && model->bios_verify_fn) {
    launcher_model_refresh_bios_status(model);
    if (!model->bios_ok) {
      launcher_text_copy(model->mod_status, sizeof model->mod_status, model->bios_status);
      return false;
    }
  }
  return true;
}

bool launch_play_now(LauncherModel *model) {
  if (!model) return false;
  launcher_model_refresh_tpak_files(model);
  if (launcher_model_tpak_blocking_port(model) >= 0) return false;
  launcher_model_refresh_host_cards(model);
  if (launcher_model_host_card_blocking_slot(model) >= 0) return false;
  // A failed patch opens the mods view only when a patch is offered and enabled; otherwise the
  // launch is refused without a change of view.
  if (!launcher_model_prepare_rom_patch(model)) {
    if (model->rom_patch_offered && model->settings.rom_patch_enabled)
      launcher_model_set_view(model, LAUNCHER_VIEW_MODS);
    return false;
  }
  LauncherModPreparation *prep = s_launch_commit;
  if (!prep) {
    if (mod_commit_launch(model)) {
      model->action = 1;
      return true;
    }
    return outcome(model, nullptr);
  }
  // Read after the patch step, so that a path changed by that step is the one committed.
  const char *path = launcher_model_effective_rom_path(model);
  const char *given = path ? path : "";
  // A second call during a running commit reports that job and must not reach the resets below,
  // which would wipe its message.
  if (prep->busy) return outcome(model, prep);
  prep->callback_failed = false;
  prep->message[0] = 0;
  const VorelLauncherCModProvider *p = model->mod_provider;
  if (!p || !p->commit) return play(model);
  // A running game, or a provider without prepared_commit, gets the commit on this thread.
  if (model->in_game || !p->prepared_commit) {
    if (commit_directly(p, given, prep)) return play(model);
    return report_failure(model, prep);
  }
  if (p->prepare && p->revision) {
    uint64_t revision = 0;
    if (!prep->read_revision(p, &revision)) return report_failure(model, prep);
    if (!prep->observe(p, given, revision)) return report_failure(model, prep);
    // 1 plays at once, 2 leaves the launch to the preparation, and other answers are failures.
    switch (prep->request(p, given, true)) {
      case 1:
        return play(model);
      case 2:
        return outcome(model, prep);
      default:
        return report_failure(model, prep);
    }
  }
  // Set before the job is queued, so the job cannot finish without the flag that makes it go on to
  // play.
  prep->launch_after = true;
  if (prep->queue(p->commit, p->error, p->user, path, p->commit_with_progress)) return outcome(model, prep);
  return report_failure(model, prep);
}
