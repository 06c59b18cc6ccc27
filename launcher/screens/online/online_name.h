// The name this player shows online and this player's seat in the current room. Both only
// read the model and the netplay callback table. UI thread only.
#pragma once

struct LauncherModel;

// The name shown online: the signed-in account's handle when netplay is on, the account is
// signed in (state 2) and the handle is not empty; else the typed player name. Never null
// (empty for a null model).
const char *np_effective_name(const LauncherModel *model);

// This player's seat (0-based) in the current room: the member marked local, else the
// member whose name equals the typed (or the lobby client's) name; a member's negative slot
// stands for its index. 0 when none is found, netplay is off or the model is null.
int np_guess_local_seat(const LauncherModel *model);
