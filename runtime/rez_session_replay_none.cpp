// Recorder-less replay note: this build records no replays, so an activation pass needs no
// new segment.
#include "runtime/rez_session_mods.h"

void rez_replay_mods_applied() {}
