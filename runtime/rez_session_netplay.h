// Whether a netplay session is running, as the window, the control-port commands and the chat
// effects ask it: online, they refuse state, cheat, pause and mod commands and every chat
// effect that changes the game.
//
// This build carries no netplay: runtime/rez_session_netplay_none.cpp answers that no session
// is ever active; the real netplay integration replaces it by being linked in its place.
//
// Main thread.
#pragma once

// 1 while a netplay session is configured and its session object exists, else 0.
int nes_netplay_active();

// Tests: makes nes_netplay_active answer `active` (0 or 1) so that the online refusals can be
// exercised without a session. Offline providers only.
void nes_netplay_set_active_for_tests(int active);
