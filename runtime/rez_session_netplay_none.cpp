// Netplay-less session state: this build has no netplay, so no session is ever active unless a
// test says otherwise.
#include "runtime/rez_session_netplay.h"

namespace {
int s_active_for_tests = 0;
}

int nes_netplay_active() { return s_active_for_tests; }

void nes_netplay_set_active_for_tests(int active) { s_active_for_tests = active ? 1 : 0; }
