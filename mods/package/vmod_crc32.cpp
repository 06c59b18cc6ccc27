// CRC-32 of the mod-package library: the project's one CRC-32 (platform/pl_digest.h).
#include "mods/package/vmod_crc32.h"

#include "platform/pl_digest.h"

uint32_t vmod_crc32_compute(const void *data, size_t length) { return pl_crc32(data, length); }
