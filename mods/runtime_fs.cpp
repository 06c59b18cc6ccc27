// File-system services of the mod-package library over the standard library.
#include "mods/runtime_fs.h"

#include "platform/pl_os.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace vorel::mods {

namespace {

// Closes the handle on every early return of the functions below. A caller that needs the result
// of fclose must release the handle first.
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
    return pl_os_is_link(path.c_str()) == 1;
}

std::filesystem::path fs_utf8_path(const std::string &text)
{
    // Checked before the conversion because the u8string constructor of path takes its input as
    // UTF-8 without this function's own refusal message.
    if (!pl_os_utf8_valid(text.data(), text.size()))
        throw std::invalid_argument("path is not valid UTF-8 text");
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string fs_path_text(const std::filesystem::path &path)
{
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool fs_exists(const std::filesystem::path &path)
{
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link counts as present. A path whose
    // status cannot be queried reads as absent.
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
    // The chunk size must be above zero: with an empty buffer the short-read test below could
    // never become true.
    std::vector<uint8_t> buffer(chunk);
    for (;;) {
        size_t n = std::fread(buffer.data(), 1, buffer.size(), f.get());
        if (n > 0)
            sink(buffer.data(), n);
        // A short read is either the end or an error, and ferror tells them apart. A file of
        // exactly two chunks takes a third read of 0 bytes to end, and an empty file never reaches
        // the sink.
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
    // The size is tested before the buffer is allocated, so an oversized file costs no memory and
    // leaves out unchanged.
    if ((uint64_t)size > max_size)
        return -2;
    if (std::fseek(f.get(), 0, SEEK_SET) != 0)
        return -1;
    out.assign((size_t)size, 0);
    // An empty file succeeds without a read. A file that shrinks after it was measured gives a
    // short read and -1, with out already resized.
    if (size > 0 && std::fread(out.data(), 1, (size_t)size, f.get()) != (size_t)size)
        return -1;
    return 1;
}

bool fs_write_file(const std::filesystem::path &path, const void *data, size_t size)
{
    // The link test has to precede the open, because mode "wb" would truncate the link's target at
    // once.
    if (fs_is_link(path))
        return false;
    File f = open_file(path, "wb");
    if (!f)
        return false;
    if (size > 0 && std::fwrite(data, 1, size, f.get()) != size)
        return false;
    // Buffered bytes may reach the system only at close, so its result decides success. Releasing
    // the handle keeps the deleter from closing it twice.
    return std::fclose(f.release()) == 0;
}

int fs_write_text_file(const std::filesystem::path &path, const std::string &text)
{
    if (fs_is_link(path))
        return 0;
    File f = open_file(path, "w");
    if (!f)
        return 0;
    bool ok = text.empty() || std::fwrite(text.data(), 1, text.size(), f.get()) == text.size();
    // The call stands left of && so that it runs even after a failed write. The flush must come
    // before the sync, which covers only data stdio has already handed to the system.
    ok = std::fflush(f.get()) == 0 && ok;
    ok = pl_os_sync_fd(fileno(f.get())) == 1 && ok;
    ok = std::fclose(f.release()) == 0 && ok;
    return ok ? 1 : -1;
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
