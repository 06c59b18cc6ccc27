/*
 * Chooses between the build-time host texts and an empty text, reading the environment again on
 * each call, so nothing is cached between calls.
 */
#include "net/link/vnet_public_hosts.h"

#include "platform/pl_os.h"

#ifndef VNET_DEFAULT_LOBBY_HOST
#define VNET_DEFAULT_LOBBY_HOST ""
#endif
#ifndef VNET_DEFAULT_STUN_HOST
#define VNET_DEFAULT_STUN_HOST ""
#endif
#ifndef VNET_DEFAULT_ROUTE_PROBE
#define VNET_DEFAULT_ROUTE_PROBE ""
#endif

int vnet_public_hosts_off(void)
{
    char value[256];
    // An empty value or a lone "0" keeps the hosts in use, while "00" or "no" switches them off.
    return pl_os_env("VNET_NO_PUBLIC_HOSTS", value, sizeof value) && value[0] && !(value[0] == '0' && !value[1]);
}

const char *vnet_public_lobby_host(void) { return vnet_public_hosts_off() ? "" : VNET_DEFAULT_LOBBY_HOST; }
const char *vnet_public_stun_host(void) { return vnet_public_hosts_off() ? "" : VNET_DEFAULT_STUN_HOST; }
const char *vnet_public_route_probe(void) { return vnet_public_hosts_off() ? "" : VNET_DEFAULT_ROUTE_PROBE; }
