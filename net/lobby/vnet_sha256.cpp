/*
 * Puts null checks in front of the platform's SHA-256 and HMAC: a null context or output turns a
 * call into a no-op, and null input to the one-shot forms hashes as empty.
 */
#include "net/lobby/vnet_sha256.h"

#include <string.h>

void vnet_sha256_init(vnet_sha256_ctx *ctx)
{
    if (ctx)
        pl_sha256_init(ctx);
}

void vnet_sha256_update(vnet_sha256_ctx *ctx, const void *data, size_t length)
{
    if (ctx && data && length)
        pl_sha256_update(ctx, data, length);
}

void vnet_sha256_final(vnet_sha256_ctx *ctx, uint8_t out[32])
{
    if (ctx && out)
        pl_sha256_final(ctx, out);
}

void vnet_sha256_compute(const void *data, size_t length, uint8_t out[32])
{
    if (out)
        pl_sha256(data ? data : "", data ? length : 0, out);
}

void hmac_sha256_hex(const char *key, const char *message, char out[65])
{
    if (!out)
        return;
    if (!key)
        key = "";
    if (!message)
        message = "";
    uint8_t digest[32];
    // Both lengths come from strlen, so a key holding a zero byte would be cut there.
    pl_hmac_sha256(key, strlen(key), message, strlen(message), digest);
    pl_hex_lower(digest, sizeof digest, out);
}
