// Patch appliers for game images: IPS, IPS32 and BPS. Patches are outside input: every
// length, offset and number is checked, arithmetic is 64-bit with overflow checks, and a
// result above 256 MiB is refused. Pure functions; any thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Largest patched image: 256 MiB.
enum : uint64_t { ROM_PATCH_MAX_RESULT = 256ull * 1024 * 1024 };

// 1 IPS ("PATCH"), 2 IPS32 ("IPS32"), 3 BPS ("BPS1"); 0 otherwise or shorter than 4 bytes.
int ips_detect_format(const uint8_t *data, size_t size);

// Each applier returns 1 with a malloc'd result in *out and its size in *out_size (the
// caller frees it), or 0 with *out null. The source is never changed.
// IPS and IPS32: records until the end marker ("EOF" / "EEOF"; data at offset 0x454F46
// therefore reads as the end, as the format has always behaved) or the end of the patch.
int ips_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size, uint8_t **out,
              size_t *out_size);
// BPS: sizes, actions and the three CRC-32 checks.
int bps_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size, uint8_t **out,
              size_t *out_size);
// BPS for "BPS1", IPS otherwise (which refuses an unknown header).
int rom_patch_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size, uint8_t **out,
                    size_t *out_size);
