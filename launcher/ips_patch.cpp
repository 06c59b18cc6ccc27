// IPS, IPS32 and BPS patch appliers.
#include "launcher/ips_patch.h"

#include <stdlib.h>
#include <string.h>

#include "launcher/launcher_digest.h"

namespace {

// Common failure exit once a work buffer exists: it frees the partial image, clears both outputs
// and returns 0, so callers can return its result directly.
int refuse(uint8_t *buffer, uint8_t **out, size_t *out_size) {
  free(buffer);
  if (out) *out = nullptr;
  if (out_size) *out_size = 0;
  return 0;
}

// Reads byte by byte, so neither alignment nor host byte order matters. The casts keep the shift
// by 24 out of signed int.
uint32_t le32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// One BPS number at *pos (below end); 0 on overflow, after 10 bytes or at the end.
bool bps_number(const uint8_t *p, size_t end, size_t *pos, uint64_t *value) {
  // Low seven bits come first, and the high bit marks the last byte. Every continuation also adds
  // the new place value: 0x80 gives 0, while 0x00 0x80 gives 0 + 128 + 0 = 128.
  uint64_t data = 0, shift = 1;
  for (int i = 0; i < 10; i++) {
    if (*pos >= end) return false;
    uint8_t x = p[(*pos)++];
    uint64_t part = (uint64_t)(x & 0x7f);
    // Testing part first avoids dividing by zero; the division detects a product that would wrap
    // before it is computed.
    if (part && shift > UINT64_MAX / part) return false;
    uint64_t add = part * shift;
    if (data > UINT64_MAX - add) return false;
    data += add;
    if (x & 0x80) {
      *value = data;
      return true;
    }
    if (shift > (UINT64_MAX >> 7)) return false;
    shift <<= 7;
    if (data > UINT64_MAX - shift) return false;
    data += shift;
  }
  return false;
}

}  // namespace

int ips_detect_format(const uint8_t *d, size_t n) {
  if (!d || n < 4) return 0;
  if (n >= 5 && memcmp(d, "PATCH", 5) == 0) return 1;
  if (n >= 5 && memcmp(d, "IPS32", 5) == 0) return 2;
  if (memcmp(d, "BPS1", 4) == 0) return 3;
  return 0;
}

int ips_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size, uint8_t **out,
              size_t *out_size) {
  if (!out || !out_size) return 0;
  *out = nullptr;
  *out_size = 0;
  if ((!source && source_size) || !patch || patch_size <= 4) return 0;
  int format = ips_detect_format(patch, patch_size);
  if (format != 1 && format != 2) return 0;
  const size_t offset_bytes = format == 1 ? 3 : 4;
  const char *marker = format == 1 ? "EOF" : "EEOF";
  const size_t marker_len = strlen(marker);
  // Header plus one marker is the minimum: 8 bytes for IPS, 9 for IPS32. It also keeps the first
  // patch_size - pos from wrapping.
  if (patch_size < 5 + offset_bytes) return 0;
  if (source_size > ROM_PATCH_MAX_RESULT) return 0;

  // Capacity must not be zero, or the doubling loop below would never end.
  size_t capacity = source_size ? source_size : 4096;
  uint8_t *buf = (uint8_t *)malloc(capacity);
  if (!buf) return 0;
  if (source_size) memcpy(buf, source, source_size);
  // length is the image size so far and never exceeds capacity; only length is reported to the
  // caller.
  uint64_t length = source_size;
  size_t pos = 5;
  while (true) {
    if (patch_size - pos < marker_len) break;  // no room for a marker: finish without one
    if (memcmp(patch + pos, marker, marker_len) == 0) break;
    if (patch_size - pos < offset_bytes + 2) return refuse(buf, out, out_size);
    uint64_t offset = 0;
    // Offsets and sizes are big-endian: 01 02 03 becomes 0x010203.
    for (size_t i = 0; i < offset_bytes; i++) offset = offset << 8 | patch[pos + i];
    pos += offset_bytes;
    uint64_t size = (uint64_t)patch[pos] << 8 | patch[pos + 1];
    pos += 2;
    const uint8_t *data = nullptr;
    uint8_t fill = 0;
    if (size > 0) {
      if (patch_size - pos < size) return refuse(buf, out, out_size);
      data = patch + pos;
      pos += (size_t)size;
    } else {
      // A zero size marks a run: a two-byte count, then the fill byte. 00 00 01 00 FF writes 256
      // bytes of FF. A zero count writes nothing but can still extend the image to its offset.
      if (patch_size - pos < 3) return refuse(buf, out, out_size);
      size = (uint64_t)patch[pos] << 8 | patch[pos + 1];
      fill = patch[pos + 2];
      pos += 3;
    }
    uint64_t end = offset + size;  // offsets below 2^32 and sizes below 2^16: no overflow
    if (end > ROM_PATCH_MAX_RESULT) return refuse(buf, out, out_size);
    if (end > length) {
      if (end > capacity) {
        uint64_t grown = capacity;
        while (grown < end) grown *= 2;
        // Kept in a separate pointer because a failed realloc leaves buf allocated, and refuse
        // must still free it.
        uint8_t *bigger = (uint8_t *)realloc(buf, (size_t)grown);
        if (!bigger) return refuse(buf, out, out_size);
        buf = bigger;
        capacity = (size_t)grown;
      }
      // New memory is indeterminate, so gaps are zeroed. With a 4-byte image, two bytes at offset
      // 10 first clear 4..11 and make the length 12.
      memset(buf + length, 0, (size_t)(end - length));
      length = end;
    }
    if (data)
      memcpy(buf + offset, data, (size_t)size);
    else
      memset(buf + offset, fill, (size_t)size);
  }
  *out = buf;
  *out_size = (size_t)length;
  return 1;
}

int bps_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size, uint8_t **out,
              size_t *out_size) {
  if (!out || !out_size) return 0;
  *out = nullptr;
  *out_size = 0;
  if ((!source && source_size) || !patch || patch_size <= 18) return 0;
  if (memcmp(patch, "BPS1", 4) != 0) return 0;
  // The last 12 bytes hold the CRCs of source, result and patch, in that order; numbers and
  // literal data must end before them.
  const size_t footer = patch_size - 12;
  if (vorelui_crc32_compute(patch, patch_size - 4) != le32(patch + patch_size - 4)) return 0;
  if (vorelui_crc32_compute(source, source_size) != le32(patch + footer)) return 0;
  size_t pos = 4;
  uint64_t src_size, dst_size, meta_size;
  if (!bps_number(patch, footer, &pos, &src_size) || !bps_number(patch, footer, &pos, &dst_size) ||
      !bps_number(patch, footer, &pos, &meta_size))
    return 0;
  if (src_size != source_size) return 0;
  if (dst_size > ROM_PATCH_MAX_RESULT) return 0;
  if (meta_size > footer - pos) return 0;
  pos += (size_t)meta_size;
  // An empty result still gets one byte, since malloc(0) may return null and look like a failure.
  uint8_t *dst = (uint8_t *)malloc(dst_size ? (size_t)dst_size : 1);
  if (!dst) return 0;
  // The two relative cursors are separate and persist between actions.
  uint64_t out_pos = 0, src_rel = 0, dst_rel = 0;
  while (out_pos < dst_size) {
    uint64_t action;
    if (!bps_number(patch, footer, &pos, &action)) return refuse(dst, out, out_size);
    // The low two bits choose the action, the rest is length minus one: 13 means kind 1, length 4.
    uint64_t kind = action & 3, length = (action >> 2) + 1;
    if (length > dst_size - out_pos) return refuse(dst, out, out_size);
    if (kind == 0) {
      if (out_pos > source_size || length > source_size - out_pos) return refuse(dst, out, out_size);
      memcpy(dst + out_pos, source + out_pos, (size_t)length);
    } else if (kind == 1) {
      if (length > footer - pos) return refuse(dst, out, out_size);
      memcpy(dst + out_pos, patch + pos, (size_t)length);
      pos += (size_t)length;
    } else {
      uint64_t raw;
      if (!bps_number(patch, footer, &pos, &raw)) return refuse(dst, out, out_size);
      // The lowest bit is the sign: 6 moves the cursor forward 3, 7 moves it back 3.
      uint64_t magnitude = raw >> 1;
      uint64_t &cursor = kind == 2 ? src_rel : dst_rel;
      if (raw & 1) {
        if (magnitude > cursor) return refuse(dst, out, out_size);
        cursor -= magnitude;
      } else {
        if (magnitude > UINT64_MAX - cursor) return refuse(dst, out, out_size);
        cursor += magnitude;
      }
      if (kind == 2) {
        if (cursor > source_size || length > source_size - cursor) return refuse(dst, out, out_size);
        memcpy(dst + out_pos, source + cursor, (size_t)length);
      } else {
        // Each byte must already be written; overlapping runs repeat.
        if (cursor >= out_pos) return refuse(dst, out, out_size);
        // Must stay a forward byte loop: with cursor at out_pos - 1, the last byte is repeated
        // length times, which memcpy or memmove would not do.
        for (uint64_t i = 0; i < length; i++) dst[out_pos + i] = dst[cursor + i];
      }
      // The next move of this cursor counts from the end of this run.
      cursor += length;
    }
    out_pos += length;
  }
  // The actions must use up the patch exactly; leftover bytes are refused.
  if (pos != footer) return refuse(dst, out, out_size);
  if (vorelui_crc32_compute(dst, (size_t)dst_size) != le32(patch + footer + 4)) return refuse(dst, out, out_size);
  *out = dst;
  *out_size = (size_t)dst_size;
  return 1;
}

int rom_patch_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size, uint8_t **out,
                    size_t *out_size) {
  if (ips_detect_format(patch, patch_size) == 3)
    return bps_apply(source, source_size, patch, patch_size, out, out_size);
  return ips_apply(source, source_size, patch, patch_size, out, out_size);
}
