// CRC-32 of the mod-package library (reflected polynomial 0xEDB88320, as ZIP uses it).
#pragma once
#include <cstddef>
#include <cstdint>

// The CRC-32 of `length` bytes at `data` (initial 0xFFFFFFFF, final complement).
// Returns 0 for length 0; `data` may then be null. Thread-safe, allocation-free.
uint32_t vmod_crc32_compute(const void *data, size_t length);
