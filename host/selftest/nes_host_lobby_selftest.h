// The scripted lobby self-test that the program runs when NES_LOBBY_SELFTEST is "host" or
// "guest" (the online and LAN lobby tests drive two copies of the program with it): it meets
// its peer in a room through the netplay host's callback table, agrees a match and hands its
// launch record to the start sequence; between rounds it reports the room and pumps it.
// Kept apart from the netplay library, which holds nothing of it. Main thread only.
#pragma once

#include "netplay/rez_net.h"

// 1 host, 2 guest, 0 none.
int nes_host_lobby_selftest_role(void);
// Runs one round through the callback table up to a filled launch record, which becomes cfg.
// 0, or a negative code (-1 no role or table, -2 connect, -3 lost before identity, -5 create,
// -11 fill refused, -12 invalid record, -13 malformed join accepted, -14 ICE relay without an
// agent, -15 ICE not connected).
int nes_host_lobby_selftest_room(int round, nes_netplay_config *cfg);
// Pumps the table 20 times 10 ms apart and logs the room state after the match.
void nes_host_lobby_selftest_report(int round);
// Pumps every 10 ms for the given time.
void nes_host_lobby_selftest_linger(int milliseconds);
