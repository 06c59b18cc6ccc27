// Launcher names of the program's digests.
#include "launcher/launcher_digest.h"

#include "platform/pl_digest.h"

// Forwards each digest request to the platform digest module and keeps no state. The CRC wrapper
// answers an empty input itself, with 0, without calling the module.
uint32_t vorelui_crc32_compute(const void *data, size_t size) { return size ? pl_crc32(data, size) : 0; }

void vorelui_sha256_compute(const void *data, size_t size, uint8_t digest[32]) { pl_sha256(data, size, digest); }

void vorelui_sha1_compute(const void *data, size_t size, uint8_t digest[20]) { pl_sha1(data, size, digest); }

void vorelui_sha1_hex(const uint8_t digest[20], char text[41]) { pl_hex_lower(digest, 20, text); }
