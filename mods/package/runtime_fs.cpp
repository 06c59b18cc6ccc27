// File-system services of the mod-package library over the platform layer and std::filesystem.
#include "mods/package/runtime_fs.h"

#include "platform/pl_file.h"
#include "platform/pl_os.h"

#include <cerrno>
#include <chrono>
#include <system_error>
#include <stdexcept>

namespace vorel::mods {

namespace {

// Closes a descriptor of the platform's file layer on every path out of a scope.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor() { pl_file_close(fd); }
    // Copying is barred because two owners would close the same descriptor twice.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    // Closes now; false when the close reported an error.
    bool close()
    {
        int rc = pl_file_close(fd);
        // Forgotten so that the destructor does not close the same number again, which by then may
        // belong to another open file.
        fd = -1;
        return rc == 1;
    }
};

} // namespace

bool fs_is_link(const std::filesystem::path &path) { return pl_os_is_link(fs_path_text(path).c_str()) == 1; }

std::filesystem::path fs_utf8_path(const std::string &text)
{
    if (!pl_os_utf8_valid(text.data(), text.size()))
        throw std::invalid_argument("path is not valid UTF-8 text");
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string fs_path_text(const std::filesystem::path &path)
{
    // path.string() would give the narrow system encoding on Windows; u8string gives UTF-8
    // everywhere.
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool fs_exists(const std::filesystem::path &path)
{
    std::error_code ec;
    auto st = std::filesystem::symlink_status(path, ec);
    // A status that cannot be read, for example for lack of access, counts as not existing.
    return !ec && st.type() != std::filesystem::file_type::not_found && st.type() != std::filesystem::file_type::none;
}

int fs_read_chunks(const std::filesystem::path &path, size_t chunk,
                   const std::function<void(const uint8_t *, size_t)> &sink)
{
    // Owned by the guard, so the file is closed even when `sink` throws.
    Descriptor file(pl_file_open_read(fs_path_text(path).c_str(), 1));
    if (file.fd < 0)
        return 0;
    std::vector<uint8_t> buffer(chunk);
    for (;;) {
        long long n = pl_file_read(file.fd, buffer.data(), buffer.size());
        if (n < 0)
            return -1;
        if (n == 0)
            return 1;
        // The last piece may be shorter than `chunk`. The next read overwrites the buffer, so
        // `sink` must copy whatever it wants to keep.
        sink(buffer.data(), (size_t)n);
    }
}

int fs_read_file(const std::filesystem::path &path, uint64_t max_size, std::vector<uint8_t> &out)
{
    uint8_t *bytes = nullptr;
    size_t size = 0;
    int read = pl_file_read_whole(fs_path_text(path).c_str(), 1, max_size, &bytes, &size);
    // `out` is replaced only on success; after any other result it still holds its former content.
    if (read == PL_FILE_READ_OK)
        out.assign(bytes, bytes + size);
    free(bytes);
    return read;
}

bool fs_write_file(const std::filesystem::path &path, const void *data, size_t size)
{
    Descriptor file(pl_file_open_write(fs_path_text(path).c_str(), PL_FILE_TRUNCATE));
    if (file.fd < 0)
        return false;
    // A size of 0 skips the write and leaves an empty file, so `data` may then be null.
    if (size > 0 && !pl_file_write_all(file.fd, data, size))
        return false;
    // The close decides the result, since some systems report a delayed write error only there.
    return file.close();
}

int fs_store_text_file(const std::filesystem::path &path, const std::string &text, std::string &error)
{
    int result = pl_file_store(fs_path_text(path).c_str(), text.data(), text.size());
    // errno is read right after the store, before another call can change it.
    if (result != PL_FILE_STORE_OK)
        error = std::generic_category().message(errno);
    return result;
}

bool fs_rename_new(const std::filesystem::path &source, const std::filesystem::path &dest, std::string &error)
{
    if (!pl_file_rename(fs_path_text(source).c_str(), fs_path_text(dest).c_str(), 0)) {
        error = std::generic_category().message(errno);
        return false;
    }
    return true;
}

bool fs_list_folder(const std::filesystem::path &folder, std::vector<std::filesystem::path> &out, std::string &message)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) {
        message = ec.message();
        return false;
    }
    // A failed increment turns the iterator into the end iterator, so the loop may end just as it
    // does after the last entry; the check of `ec` after it tells the two apart.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        out.push_back(it->path());
    }
    if (ec) {
        message = ec.message();
        return false;
    }
    return true;
}

uint64_t fs_wall_clock_ns()
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // The clock may tick more coarsely than a nanosecond and can be set back, so two calls can
    // give the same value.
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
}

} // namespace vorel::mods
