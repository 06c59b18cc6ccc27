#include "platform/pl_zip_write.h"

namespace {

void put16(std::vector<uint8_t> &out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t> &out, uint32_t value)
{
    put16(out, value & 0xFFFFu);
    put16(out, value >> 16);
}

// From the flags to the extra field length: the part both headers share.
void put_entry_fields(std::vector<uint8_t> &out, std::string_view name, uint32_t crc, uint32_t size)
{
    put16(out, 0); // general purpose flags
    put16(out, 0); // stored
    put16(out, 0); // modification time
    put16(out, 0); // modification date
    put32(out, crc);
    put32(out, size); // compressed
    put32(out, size); // uncompressed
    put16(out, static_cast<uint32_t>(name.size()));
    put16(out, 0); // extra field length
}

} // namespace

void pl_zip_put_local_header(std::vector<uint8_t> &out, std::string_view name, uint32_t crc, uint32_t size)
{
    put32(out, 0x04034B50u);
    put16(out, 20); // version needed to extract
    put_entry_fields(out, name, crc, size);
    out.insert(out.end(), name.begin(), name.end());
}

void pl_zip_put_central_entry(std::vector<uint8_t> &out, std::string_view name, uint32_t crc, uint32_t size,
                              uint32_t offset)
{
    put32(out, 0x02014B50u);
    put16(out, 20); // version made by
    put16(out, 20); // version needed to extract
    put_entry_fields(out, name, crc, size);
    put16(out, 0); // file comment length
    put16(out, 0); // disk number start
    put16(out, 0); // internal attributes
    put32(out, 0); // external attributes
    put32(out, offset);
    out.insert(out.end(), name.begin(), name.end());
}

void pl_zip_put_end_record(std::vector<uint8_t> &out, uint16_t count, uint32_t directory_size,
                           uint32_t directory_offset)
{
    put32(out, 0x06054B50u);
    put16(out, 0); // this disk
    put16(out, 0); // disk of the central directory
    put16(out, count);
    put16(out, count);
    put32(out, directory_size);
    put32(out, directory_offset);
    put16(out, 0); // comment length
}
