// The online name and seat (see online_name.h).
#include "launcher/screens/online/online_name.h"

#include <string.h>

#include "launcher/launcher_model.h"

namespace {

// Works out which name the player shows online and which seat they hold, from the model and the
// callback table. Both lookups go through table(), which is null when netplay is off, so they then
// fall back to the typed name and to seat 0.
const VorelLauncherCNetplayCallbacks *table(const LauncherModel *model) {
  return model && model->lobby_available ? model->netplay_callbacks : nullptr;
}

int seat_of(const VorelLauncherCNetplayMember &row, int index) { return row.slot >= 0 ? row.slot : index; }

}  // namespace

const char *np_effective_name(const LauncherModel *model) {
  if (!model) return "";
  const VorelLauncherCNetplayCallbacks *cb = table(model);
  if (cb && cb->account_state && cb->account_handle && cb->account_state(cb->user) == 2) {
    const char *handle = cb->account_handle(cb->user);
    if (handle && handle[0]) return handle;
  }
  return model->online.player_name;
}

int np_guess_local_seat(const LauncherModel *model) {
  const VorelLauncherCNetplayCallbacks *cb = table(model);
  if (!cb) return 0;
  // The local flag is tried over the whole list first, so a namesake earlier in the list can't
  // win.
  if (cb->member_count && cb->member_get) {
    int count = cb->member_count(cb->user);
    for (int i = 0; i < count; i++) {
      VorelLauncherCNetplayMember row;
      memset(&row, 0, sizeof row);
      if (cb->member_get(cb->user, i, &row) && row.is_local) return seat_of(row, i);
    }
  }
  char wanted[64];
  // Copies a fixed 64 bytes, so player_name must be at least that long; the next line guarantees
  // the terminator.
  memcpy(wanted, model->online.player_name, sizeof wanted);
  wanted[sizeof wanted - 1] = 0;
  if (!wanted[0] && cb->player_name) {
    const char *name = cb->player_name(cb->user);
    if (name) {
      strncpy(wanted, name, sizeof wanted - 1);
      wanted[sizeof wanted - 1] = 0;
    }
  }
  if (!wanted[0] || !cb->member_count || !cb->member_get) return 0;
  int count = cb->member_count(cb->user);
  for (int i = 0; i < count; i++) {
    VorelLauncherCNetplayMember row;
    memset(&row, 0, sizeof row);
    if (!cb->member_get(cb->user, i, &row)) continue;
    // Ends the name inside its array before strcmp reads it.
    row.member_name[sizeof row.member_name - 1] = 0;
    // The match is exact, including case, and the first of several equal names wins.
    if (row.member_name[0] && strcmp(row.member_name, wanted) == 0) return seat_of(row, i);
  }
  return 0;
}
