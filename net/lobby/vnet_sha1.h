// SHA-1 for the lobby's websocket handshake. The algorithm lives once in platform/pl_digest;
// this is the name the lobby library uses for it.
#pragma once
#include <stddef.h>
#include <stdint.h>

// SHA-1 (FIPS 180-4) of length bytes into out. Any thread; null data counts as no bytes.
void vnet_sha1(const void *data, size_t length, uint8_t out[20]);
