// The launcher's fingerprints of game images: thin names over the program's one digest
// module (platform/pl_digest.h). Any thread; no state.
#pragma once

#include <stddef.h>
#include <stdint.h>

// CRC-32 (ISO-HDLC, reflected 0xEDB88320); 0 for an empty input.
uint32_t vorelui_crc32_compute(const void *data, size_t size);
// SHA-256 of the whole buffer.
void vorelui_sha256_compute(const void *data, size_t size, uint8_t digest[32]);
// SHA-1 of the whole buffer.
void vorelui_sha1_compute(const void *data, size_t size, uint8_t digest[20]);
// 40 lowercase hex digits and a zero byte.
void vorelui_sha1_hex(const uint8_t digest[20], char text[41]);
