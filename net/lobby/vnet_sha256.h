// SHA-256 and HMAC-SHA256 for the account proof. The algorithms live once in
// platform/pl_digest; these are the names the lobby and account clients use for them.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/pl_digest.h"

// Running SHA-256: state words, bytes fed, the partial block and its fill. Caller-owned.
typedef pl_sha256_ctx vnet_sha256_ctx;

// FIPS 180-4 initial state, nothing fed.
void vnet_sha256_init(vnet_sha256_ctx *ctx);
// Feeds length bytes (null data with length 0 is fine).
void vnet_sha256_update(vnet_sha256_ctx *ctx, const void *data, size_t length);
// Pads and writes the 32-byte digest; init again before reusing the context.
void vnet_sha256_final(vnet_sha256_ctx *ctx, uint8_t out[32]);
// The three above in one call.
void vnet_sha256_compute(const void *data, size_t length, uint8_t out[32]);

// HMAC-SHA256 (RFC 2104) of the NUL-terminated message under the NUL-terminated key, written
// as 64 lower-case hexadecimal digits and a NUL into out (65 bytes). Null key or message
// counts as empty; a null out does nothing.
void hmac_sha256_hex(const char *key, const char *message, char out[65]);
