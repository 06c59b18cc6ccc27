/*
 * Guards pl_sha1: null data hashes as empty, null out returns.
 */
#include "net/lobby/vnet_sha1.h"

#include "platform/pl_digest.h"

void vnet_sha1(const void *data, size_t length, uint8_t out[20])
{
    if (!out)
        return;
    pl_sha1(data ? data : "", data ? length : 0, out);
}
