// File-system services of the mod-package library over the standard library.
#include "mods/runtime_fs.h"

#include <chrono>
#include <cstdio>
#include <memory>

namespace vorel::mods {

namespace {

struct FileCloser {
    void operator()(FILE *f) const
    {
        if (f)
            std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

File open_file(const std::filesystem::path &path, const char *mode)
{
    return File(std::fopen(path.c_str(), mode));
}

} // namespace

bool fs_is_link(const std::filesystem::path &path)
{
    std::error_code ec;
    auto st = std::filesystem::symlink_status(path, ec);
    if (ec)
        return false;
    return std::filesystem::is_symlink(st);
}

bool fs_exists(const std::filesystem::path &path)
{
    std::error_code ec;
    auto st = std::filesystem::symlink_status(path, ec);
    return !ec && st.type() != std::filesystem::file_type::not_found &&
           st.type() != std::filesystem::file_type::none;
}

int fs_read_chunks(const std::filesystem::path &path, size_t chunk,
                   const std::function<void(const uint8_t *, size_t)> &sink)
{
    File f = open_file(path, "rb");
    if (!f)
        return 0;
    std::vector<uint8_t> buffer(chunk);
    for (;;) {
        size_t n = std::fread(buffer.data(), 1, buffer.size(), f.get());
        if (n > 0)
            sink(buffer.data(), n);
        if (n < buffer.size())
            return std::ferror(f.get()) ? -1 : 1;
    }
}

int fs_read_file(const std::filesystem::path &path, uint64_t max_size, std::vector<uint8_t> &out)
{
    File f = open_file(path, "rb");
    if (!f)
        return 0;
    if (std::fseek(f.get(), 0, SEEK_END) != 0)
        return -1;
    long size = std::ftell(f.get());
    if (size < 0)
        return -1;
    if ((uint64_t)size > max_size)
        return -2;
    if (std::fseek(f.get(), 0, SEEK_SET) != 0)
        return -1;
    out.assign((size_t)size, 0);
    if (size > 0 && std::fread(out.data(), 1, (size_t)size, f.get()) != (size_t)size)
        return -1;
    return 1;
}

bool fs_write_file(const std::filesystem::path &path, const void *data, size_t size)
{
    if (fs_is_link(path))
        return false;
    File f = open_file(path, "wb");
    if (!f)
        return false;
    if (size > 0 && std::fwrite(data, 1, size, f.get()) != size)
        return false;
    return std::fclose(f.release()) == 0;
}

bool fs_replace_file(const std::filesystem::path &source, const std::filesystem::path &dest,
                     std::string &error)
{
    std::error_code ec;
    std::filesystem::rename(source, dest, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    return true;
}

uint64_t fs_wall_clock_ns()
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
}

} // namespace vorel::mods
