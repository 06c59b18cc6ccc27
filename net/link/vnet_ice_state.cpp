/*
 * Indexes a name table by state number; its order must match the enum.
 */
#include "net/link/vnet_ice_state.h"

const char *vnet_ice_state_name(int state)
{
    static const char *const names[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
    if (state < 0 || state > VNET_ICE_FAILED)
        return "unknown";
    return names[state];
}
