// The start-from list's link to the model and the process environment.
#include <stdio.h>
#include <string.h>

#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/psx_start_from.h"
#include "platform/pl_os.h"

namespace {

// Fills the model with the save states and replays found on disk, then turns the player's
// selection into two environment variables. psx_start_from_vars works out both values and touches
// nothing outside its output; psx_start_from_apply calls it and makes the change. Between calls
// g_set_by_us remembers which variables were put there here, index 0 for the slot and 1 for the
// replay.
enum { SCAN_ROWS = 48 };

// Set when this module put the variable (PSX_LOAD_SLOT, PSX_REPLAY_FILE) into the environment.
bool g_set_by_us[2] = {false, false};

}  // namespace

void psx_start_from_load(LauncherModel *model, const char *root, const char *saves) {
  if (!model || !model->start_from_offered) return;
  std::string folder = saves ? saves : std::string(root ? root : "") + "/saves";
  // Without a root the joined text would be "/saves", an absolute path, so the relative folder is
  // used instead.
  if (!saves && (!root || !*root)) folder = "saves";
  static LauncherStartEntry rows[SCAN_ROWS];
  PsxStartSummary sum = {};
  int n = psx_start_scan(folder.c_str(), root ? root : "", rows, SCAN_ROWS, &sum);
  launcher_model_set_start_entries(model, rows, n, &sum);
}

void psx_start_from_vars(const LauncherModel *model, int suppress, PsxStartVars *out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  out->slot_name = "PSX_LOAD_SLOT";
  out->replay_name = "PSX_REPLAY_FILE";
  if (suppress) return;
  int slot = -1;
  const char *path = nullptr;
  int kind = launcher_model_start_handover(model, &slot, &path);
  if (kind == 1 && slot >= 0) snprintf(out->slot_value, sizeof out->slot_value, "%d", slot);
  // A path of 520 bytes or more leaves the value empty, because a shortened path would name
  // another file.
  if (kind == 2 && path && strlen(path) < sizeof out->replay_value)
    launcher_text_copy(out->replay_value, sizeof out->replay_value, path);
}

void psx_start_from_apply(const LauncherModel *model, int suppress) {
  PsxStartVars vars;
  psx_start_from_vars(model, suppress, &vars);
  const char *names[2] = {vars.slot_name, vars.replay_name};
  const char *values[2] = {vars.slot_value, vars.replay_value};
  for (int i = 0; i < 2; ++i) {
    if (values[i][0]) {
      if (pl_os_set_env(names[i], values[i])) g_set_by_us[i] = true;
    } else if (g_set_by_us[i]) {
      pl_os_set_env(names[i], nullptr);
      g_set_by_us[i] = false;
    }
  }
}
