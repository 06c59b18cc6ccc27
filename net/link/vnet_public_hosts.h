// The public hosts the networking library may reach on its own: the built-in lobby server's
// host name, the STUN server's host name and the public IPv4 address the default-route probe
// connects a UDP socket to (no datagram is sent there). The build names them; a process whose
// environment sets VNET_NO_PUBLIC_HOSTS (to anything but "0") uses none of them, which is how
// the test suite keeps every copy it runs on its own machine.
#pragma once

// Each text is empty when there is no such host.
const char *vnet_public_lobby_host(void);
const char *vnet_public_stun_host(void);
const char *vnet_public_route_probe(void);
// 1 while VNET_NO_PUBLIC_HOSTS keeps the built-in public hosts out of use.
int vnet_public_hosts_off(void);
