// The host's start of a match and the launch on every peer (see online_screens.h).
#include <stdio.h>
#include <string.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_text.h"
#include "launcher/screens/mods/mod_pieces.h"
#include "launcher/screens/online/online_screens.h"
#include "launcher/shell/launcher_debug.h"
#include "launcher/shell/screen_basics.h"

namespace {

// Settles a match's settings on the host, asks the lobby to start, and turns a pending launch into
// the model's play action. np_lobby_start derives the delay from the worst peer latency and the
// prediction from the delay, hands both to the callback table, and requests the start last. When
// the launch is already pending it goes straight on to np_try_launch, which does nothing until
// fill_launch yields a valid record. Refusals reach the player through the online.status line.
void set_status(LauncherModel *m, const char *text) {
  launcher_text_copy(m->online.status, sizeof m->online.status, tr(text));
}

}  // namespace

int np_lobby_max_peer_rtt_ms(LauncherModel *, const VorelLauncherCNetplayCallbacks *cb) {
  if (!cb || !cb->member_count || !cb->member_get) return 0;
  int count = cb->member_count(cb->user);
  int worst = 0;
  // The cap of 4096 bounds the loop whatever count the table reports; rows past it are ignored.
  for (int i = 0; i < count && i < 4096; i++) {
    VorelLauncherCNetplayMember row;
    memset(&row, 0, sizeof row);
    if (!cb->member_get(cb->user, i, &row) || row.is_local) continue;
    if (row.latency_ms > worst) worst = row.latency_ms;
  }
  return worst;
}

int np_auto_input_delay(int rtt, int rollback) {
  if (rollback) {
    if (rtt < 50) return 4;
    if (rtt < 80) return 5;
    if (rtt < 120) return 7;
    if (rtt < 160) return 8;
    if (rtt < 200) return 9;
    return 10;
  }
  if (rtt <= 0) return 4;
  // Keeps rtt * 60 small enough for an int.
  if (rtt > 60000) rtt = 60000;
  // Rounds the round trip up to whole frames at 60 per second, then adds 3: 100 ms gives 6999 /
  // 1000 = 6, so 9 frames. The cap of 20 takes effect from 284 ms.
  int delay = (rtt * 60 + 999) / 1000 + 3;
  return delay > 20 ? 20 : delay;
}

int np_auto_prediction(int delay) {
  // Four frames beyond the delay, kept within 6 to 16: delay 4 gives 8, delay 12 or more gives 16.
  int p = (delay < 2 ? 2 : delay) + 4;
  return p > 16 ? 16 : p;
}

int np_lobby_start(LauncherModel *m, const VorelLauncherCNetplayCallbacks *cb) {
  if (!m || !cb || !m->lobby_available) return 0;
  LauncherOnlineState &o = m->online;
  if (cb->rollback_set) cb->rollback_set(cb->user, o.rollback ? 1 : 0);
  // Read back because the table has the last word; the delay and prediction below must follow the
  // mode really in force.
  if (cb->rollback_get) o.rollback = cb->rollback_get(cb->user) ? 1 : 0;
  int rtt = np_lobby_max_peer_rtt_ms(m, cb);
  if (!o.input_delay_manual && cb->input_delay_set) {
    o.input_delay = np_auto_input_delay(rtt, o.rollback);
    cb->input_delay_set(cb->user, o.input_delay);
  }
  // Must come after the delay is settled. A manual delay still feeds the automatic prediction.
  if (o.rollback && !o.prediction_manual && cb->prediction_set) {
    o.prediction = np_auto_prediction(o.input_delay);
    cb->prediction_set(cb->user, o.prediction);
  }
  if (cb->set_ready) {
    int ready = 1;
    if (cb->lobby_mods_missing) ready = cb->lobby_mods_missing(cb->user) == 0 ? 1 : 0;
    cb->set_ready(cb->user, ready);
  }
  if (!cb->request_start || cb->request_start(cb->user, &m->settings) != 0) {
    set_status(m, "Could not start lobby (need at least two players, or server rejected start).");
    return 0;
  }
  o.status[0] = 0;
  if (cb->launch_pending && cb->launch_pending(cb->user))
    np_try_launch(m);
  else
    set_status(m, "Starting match\xe2\x80\xa6");
  return 1;
}

void np_try_launch(LauncherModel *m) {
  const VorelLauncherCNetplayCallbacks *cb = np_table(m);
  if (!cb || !cb->fill_launch) return;
  VorelLauncherCNetplayLaunch launch;
  memset(&launch, 0, sizeof launch);
  if (!cb->fill_launch(cb->user, &launch) || !launch.valid) return;
  // This refusal also drops the pending launch, so the player has to start again after selecting
  // the file.
  if (!launcher_model_can_launch(m)) {
    const char *word = m->media_word && m->media_word[0] ? m->media_word : "ROM";
    fprintf(stderr, "netplay: launch refused: no verified %s selected\n", word);
    snprintf(m->online.status, sizeof m->online.status, tr("Cannot start: select your %s first."), word);
    if (cb->clear_launch_pending) cb->clear_launch_pending(cb->user);
    return;
  }
  const VorelLauncherCModProvider *p = m->mod_provider;
  if (p && p->commit_netplay && !p->commit_netplay(p->user, launcher_model_rom_path(m))) {
    const char *error = p->error ? p->error(p->user) : nullptr;
    bool told = error && error[0];
    mod_note_error(m);
    const char *why = told ? m->mod_status : tr("this lobby's mods could not be applied on this machine.");
    snprintf(m->online.status, sizeof m->online.status, tr("Cannot start: %s"), why);
    return;
  }
  // The record is stored before the action is set, so whoever acts on the action finds it
  // complete.
  m->settings.launch_record = launch;
  if (launcher_debug_active())
    fprintf(stderr, "[dbg] netplay-launch delay=%d slot=%d enabled=%d\n", launch.input_delay, launch.local_slot,
            launch.valid);
  if (cb->clear_launch_pending) cb->clear_launch_pending(cb->user);
  m->action = 1;
}
