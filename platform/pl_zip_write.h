// Stored (uncompressed) ZIP records: the bytes of a local file header, a central directory
// entry and the end-of-central-directory record, little endian, with time, date, flags and
// attributes all 0. Callers check their own limits (entry count below 65536, offsets within
// 32 bits) before they append.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// Appends the 30-byte local file header followed by the name.
void pl_zip_put_local_header(std::vector<uint8_t> &out, std::string_view name, uint32_t crc, uint32_t size);

// Appends the 46-byte central directory entry followed by the name; `offset` is where the
// entry's local header starts.
void pl_zip_put_central_entry(std::vector<uint8_t> &out, std::string_view name, uint32_t crc, uint32_t size,
                              uint32_t offset);

// Appends the 22-byte end record for `count` entries whose directory of `directory_size`
// bytes starts at `directory_offset`.
void pl_zip_put_end_record(std::vector<uint8_t> &out, uint16_t count, uint32_t directory_size,
                           uint32_t directory_offset);
