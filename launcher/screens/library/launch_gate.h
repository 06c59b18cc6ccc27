// The launch gate: the last step between the PLAY decision and the launcher's return to the
// host. It refuses the launch while a Transfer Pak port or a host card blocks it, prepares
// the selected ROM patch, commits the mod selection through the game's mod provider
// (directly on the UI thread, through the launch preparation's prepared commit, or as a
// background commit job) and sets the model's action to play. A failure leaves a sentence in
// the model's mod_status and, for a mod failure, opens the mods view (4). A failure never
// changes the action. UI thread only; no exception leaves these functions.
#pragma once

struct LauncherModel;
struct LauncherModPreparation;

// The main loop's launch preparation while the screens run, else null. The main loop owns
// the object and sets and clears the pointer; the gate only reads it.
extern LauncherModPreparation *s_launch_commit;

// Runs the gate once for a due launch (or directly for RESUME from a running game). True
// when the launch is taken care of: the action is play (1), or a commit job runs that will
// finish it (the action still 0); false when the launch did not happen and the launch state
// must return to idle. A null model answers false.
bool launch_play_now(LauncherModel *model);

// The fallback commit without a launch preparation (also used by the main loop when it must
// commit without the gate): commits through the provider on the UI thread (failure: the
// provider's text or "The mod operation failed." in mod_status), then checks a required BIOS
// (failure: bios_status in mod_status). True when the launch may go on; a null model is true.
bool mod_commit_launch(LauncherModel *model);
