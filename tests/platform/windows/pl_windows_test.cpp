// The Windows side of the platform layer, run under Wine: wide-character paths, durable
// replacement that keeps the old file on a failure, and loopback listeners that refuse a
// second owner of their address.
#include "platform/pl_file.h"
#include "platform/pl_os.h"
#include "platform/pl_secret.h"
#include "platform/pl_socket.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// UTF-8 text of a path and back, independent of the process's code page.
std::string utf8_of(const fs::path &path)
{
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path path_of(const std::string &utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// A fresh folder under the system's temporary folder, removed with its contents.
struct TempFolder {
    fs::path path;
    explicit TempFolder(const std::string &name)
    {
        path = fs::temp_directory_path() / path_of(name + "-" + std::to_string(pl_os_pid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string file(const std::string &name) const { return utf8_of(path / path_of(name)); }
};

std::vector<std::string> names_in(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(utf8_of(entry.path().filename()));
    return names;
}

std::string read_text(const std::string &path)
{
    uint8_t *data = nullptr;
    size_t size = 0;
    if (pl_file_read_whole(path.c_str(), 0, 1 << 20, &data, &size) != PL_FILE_READ_OK)
        return "<unreadable>";
    std::string text(reinterpret_cast<char *>(data), size);
    free(data);
    return text;
}

} // namespace

TEST(PlWindowsFile, NonAsciiPathsOpenSaveAndList)
{
    const std::string folder_name = "Z\xC3\xB6rvan \xE2\x9C\x93";
    TempFolder root("pl-win-names");
    std::string folder = root.file(folder_name);
    int err = 0;
    ASSERT_EQ(pl_os_mkdir(folder.c_str(), &err), 1) << err;
    EXPECT_EQ(pl_os_is_dir(folder.c_str()), 1);

    std::string file = folder + "\\sp\xC3\xA4ter \xE2\x9C\x93.sav";
    ASSERT_EQ(pl_file_replace(file.c_str(), "first", 5), 1);
    ASSERT_EQ(pl_file_replace(file.c_str(), "second", 6), 1);
    EXPECT_EQ(read_text(file), "second");
    EXPECT_EQ(pl_os_exists(file.c_str()), 1);

    // The system sees the same names, as UTF-16, that the program gave as UTF-8.
    EXPECT_EQ(names_in(root.path), std::vector<std::string>{folder_name});
    EXPECT_EQ(names_in(path_of(folder)), std::vector<std::string>{"sp\xC3\xA4ter \xE2\x9C\x93.sav"});

    char full[1024];
    size_t need = pl_file_full_path(file.c_str(), full, sizeof full);
    ASSERT_GT(need, 0u);
    EXPECT_EQ(std::string(full), utf8_of(fs::absolute(path_of(file))));
    EXPECT_EQ(pl_file_unlink(file.c_str()), 1);
    EXPECT_EQ(pl_os_exists(file.c_str()), 0);
}

TEST(PlWindowsFile, InvalidUtf8IsRefusedBeforeTheSystemSeesIt)
{
    const char *bad[] = {"bad\xC0\xAF.sav", "bad\xED\xA0\x80.sav", "bad\xF5\x80\x80\x80.sav"};
    for (const char *path : bad) {
        errno = 0;
        EXPECT_EQ(pl_file_open_write(path, PL_FILE_TRUNCATE), -1) << path;
        EXPECT_EQ(errno, EINVAL) << path;
    }
}

TEST(PlWindowsFile, ReplacementKeepsTheOldFileOnAnInjectedFailure)
{
    TempFolder root("pl-win-replace");
    std::string file = root.file("state.sav");
    ASSERT_EQ(pl_file_replace(file.c_str(), "old", 3), 1);
    struct Case {
        int kind;
        int expected_errno;
    } cases[] = {
        {PL_FILE_FAULT_WRITE, ENOSPC},
        {PL_FILE_FAULT_SYNC, EIO},
        {PL_FILE_FAULT_RENAME, EIO},
    };
    for (const Case &c : cases) {
        pl_file_fault_set(c.kind, 0, 1);
        errno = 0;
        EXPECT_EQ(pl_file_replace(file.c_str(), "new content", 11), 0) << c.kind;
        EXPECT_EQ(errno, c.expected_errno) << c.kind;
        pl_file_fault_clear();
        EXPECT_EQ(read_text(file), "old") << c.kind;
        EXPECT_EQ(names_in(root.path), std::vector<std::string>{"state.sav"}) << c.kind;
    }
    ASSERT_EQ(pl_file_replace(file.c_str(), "new", 3), 1);
    EXPECT_EQ(read_text(file), "new");
}

TEST(PlWindowsFile, ReplacesATargetThatIsOpenForReading)
{
    TempFolder root("pl-win-open");
    std::string file = root.file("settings.ini");
    ASSERT_EQ(pl_file_replace(file.c_str(), "one", 3), 1);
    int reader = pl_file_open_read(file.c_str(), 0);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(pl_file_replace(file.c_str(), "two", 3), 1);
    char buf[8] = {};
    EXPECT_EQ(pl_file_read(reader, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "one"); // the reader keeps the file it opened
    pl_file_close(reader);
    EXPECT_EQ(read_text(file), "two");
}

TEST(PlWindowsFile, NoReplaceRenameRefusesAnExistingTarget)
{
    TempFolder root("pl-win-rename");
    std::string a = root.file("a"), b = root.file("b");
    ASSERT_EQ(pl_file_replace(a.c_str(), "A", 1), 1);
    ASSERT_EQ(pl_file_replace(b.c_str(), "B", 1), 1);
    errno = 0;
    EXPECT_EQ(pl_file_rename(a.c_str(), b.c_str(), 0), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_text(b), "B");
    EXPECT_EQ(pl_file_rename(a.c_str(), b.c_str(), 1), 1);
    EXPECT_EQ(read_text(b), "A");
    EXPECT_EQ(pl_os_exists(a.c_str()), 0);
}

TEST(PlWindowsSocket, ExclusiveLoopbackListenerRefusesASecondOwner)
{
    ASSERT_EQ(pl_socket_startup(), 1);
    pl_socket first = pl_socket_open_tcp();
    ASSERT_NE(first, PL_SOCKET_INVALID);
    ASSERT_EQ(pl_socket_set_exclusive_address(first), 1);
    ASSERT_EQ(pl_socket_bind_ipv4(first, PL_IPV4_LOOPBACK, 0), 1);
    ASSERT_EQ(pl_socket_listen(first, 8), 1);
    uint32_t address = 0;
    uint16_t port = 0;
    ASSERT_EQ(pl_socket_local_address(first, &address, &port), 1);
    EXPECT_EQ(address, PL_IPV4_LOOPBACK);

    // A second listener on the same address, with or without asking for exclusivity.
    for (int exclusive = 0; exclusive < 2; exclusive++) {
        pl_socket second = pl_socket_open_tcp();
        ASSERT_NE(second, PL_SOCKET_INVALID);
        if (exclusive)
            pl_socket_set_exclusive_address(second);
        EXPECT_EQ(pl_socket_bind_ipv4(second, PL_IPV4_LOOPBACK, port), 0) << exclusive;
        pl_socket_close(second);
    }

    // A client connects and the listener accepts a blocking socket.
    pl_socket client = pl_socket_open_tcp();
    ASSERT_EQ(pl_socket_connect_ipv4(client, PL_IPV4_LOOPBACK, port), 1);
    ASSERT_EQ(pl_socket_set_nonblocking(first, 1), 1);
    pl_socket accepted = PL_SOCKET_INVALID;
    int got = 0;
    for (int i = 0; i < 200 && got != 1; i++) {
        got = pl_socket_accept(first, &accepted, nullptr, nullptr);
        if (got != 1)
            pl_socket_wait(first, 1, 0, 10);
    }
    ASSERT_EQ(got, 1);
    EXPECT_EQ(pl_socket_send(client, "ping\n", 5), 5);
    char buf[8] = {};
    EXPECT_EQ(pl_socket_recv(accepted, buf, 5), 5); // blocking: waits for the bytes
    EXPECT_STREQ(buf, "ping\n");
    pl_socket_close(accepted);
    pl_socket_close(client);
    pl_socket_close(first);
    pl_socket_cleanup();
}

// Two listeners for broadcasts on one port, as two copies of the game on one machine: both bind
// when both share the port, and a datagram sent to the port reaches one of them; an exclusive
// owner keeps a sharing one out.
TEST(PlWindowsSocket, SharedUdpPortTakesASecondListener)
{
    ASSERT_EQ(pl_socket_startup(), 1);
    pl_socket first = pl_socket_open_udp(), second = pl_socket_open_udp();
    ASSERT_NE(first, PL_SOCKET_INVALID);
    ASSERT_NE(second, PL_SOCKET_INVALID);
    ASSERT_EQ(pl_socket_set_shared_port(first), 1);
    ASSERT_EQ(pl_socket_bind_ipv4(first, 0, 0), 1);
    uint16_t port = 0;
    ASSERT_EQ(pl_socket_local_address(first, nullptr, &port), 1);
    ASSERT_EQ(pl_socket_set_shared_port(second), 1);
    EXPECT_EQ(pl_socket_bind_ipv4(second, 0, port), 1);
    pl_socket sender = pl_socket_open_udp();
    ASSERT_EQ(pl_socket_sendto(sender, "beacon", 6, PL_IPV4_LOOPBACK, port), 6);
    int readable = 0;
    for (int i = 0; i < 200 && !readable; i++)
        readable = pl_socket_wait(first, 1, 0, 5) == 1 || pl_socket_wait(second, 1, 0, 5) == 1;
    EXPECT_TRUE(readable);
    pl_socket_close(sender);
    pl_socket_close(second);
    pl_socket_close(first);

    pl_socket owner = pl_socket_open_udp(), sharer = pl_socket_open_udp();
    ASSERT_EQ(pl_socket_set_exclusive_address(owner), 1);
    ASSERT_EQ(pl_socket_bind_ipv4(owner, 0, 0), 1);
    ASSERT_EQ(pl_socket_local_address(owner, nullptr, &port), 1);
    ASSERT_EQ(pl_socket_set_shared_port(sharer), 1);
    EXPECT_EQ(pl_socket_bind_ipv4(sharer, 0, port), 0);
    pl_socket_close(sharer);
    pl_socket_close(owner);
    pl_socket_cleanup();
}

TEST(PlWindowsOs, MemoryStreamsCollectWhatIsWrittenAndLeaveNoFile)
{
    // Two streams open at once, one of them larger than any stdio buffer, closed in the
    // reverse order of opening: each gets its own bytes, with the NUL after them.
    char *small = nullptr, *large = nullptr;
    size_t small_size = 99, large_size = 99;
    FILE *a = pl_os_memory_stream(&small, &small_size);
    FILE *b = pl_os_memory_stream(&large, &large_size);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    fprintf(a, "Key = %d\n", 42);
    std::string expected;
    for (int i = 0; i < 20000; i++) {
        fprintf(b, "line %d\n", i);
        expected += "line " + std::to_string(i) + "\n";
    }
    fputs("[Audio]\n", a);
    ASSERT_EQ(pl_os_memory_stream_close(b), 0);
    ASSERT_EQ(pl_os_memory_stream_close(a), 0);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(std::string(small, small_size), "Key = 42\n[Audio]\n");
    EXPECT_EQ(small[small_size], 0);
    EXPECT_EQ(std::string(large, large_size), expected);
    free(small);
    free(large);
    EXPECT_EQ(pl_os_memory_stream(nullptr, &small_size), nullptr);
    EXPECT_EQ(pl_os_memory_stream_close(nullptr), EOF);

    // The temporary file behind a stream is there while it is open and gone once it is
    // closed. The temporary folder is a private one, so that files other tests running at
    // the same time leave in the shared one do not count.
    TempFolder folder("memory-stream");
    wchar_t saved[MAX_PATH + 1] = {};
    DWORD saved_length = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH + 1);
    ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", folder.path.wstring().c_str()));
    auto streams_in_folder = [&] {
        size_t count = 0;
        for (const auto &entry : fs::directory_iterator(folder.path))
            count += entry.path().filename().string().rfind("rez", 0) == 0;
        return count;
    };
    char *text = nullptr;
    size_t size = 0;
    FILE *c = pl_os_memory_stream(&text, &size);
    size_t while_open = streams_in_folder();
    int closed = c ? pl_os_memory_stream_close(c) : EOF;
    size_t after = streams_in_folder();
    SetEnvironmentVariableW(L"TMP", saved_length > 0 && saved_length <= MAX_PATH ? saved : nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(while_open, 1u);
    ASSERT_EQ(closed, 0);
    EXPECT_EQ(size, 0u);
    free(text);
    EXPECT_EQ(after, 0u);
}

TEST(PlWindowsSecret, SealedTextComesBackAndDamagedFormsAreRefused)
{
    const char *secret = "refresh-token \xc3\xb6 0123456789";
    char sealed[PL_SECRET_SEALED_MAX];
    size_t sealed_len = 0;
    ASSERT_EQ(pl_secret_seal("Zorvan test", secret, sealed, sizeof sealed, &sealed_len), PL_SECRET_OK);
    ASSERT_GT(sealed_len, 0u);
    EXPECT_EQ(pl_secret_is_sealed(sealed, sealed_len), 1);
    // The sealed form does not carry the secret in the clear.
    EXPECT_EQ(std::string(sealed, sealed_len).find("refresh-token"), std::string::npos);

    char out[256] = "junk";
    ASSERT_EQ(pl_secret_unseal(sealed, sealed_len, out, sizeof out), PL_SECRET_OK);
    EXPECT_STREQ(out, secret);
    // Too small an output: refused, and emptied.
    char small[8] = "junk";
    EXPECT_EQ(pl_secret_unseal(sealed, sealed_len, small, sizeof small), PL_SECRET_FAILED);
    EXPECT_STREQ(small, "");
    // A flipped byte in the protected blob, a cut form and foreign bytes never give a secret.
    std::string damaged(sealed, sealed_len);
    damaged[damaged.size() - 5] ^= 0x40;
    strcpy(out, "junk");
    EXPECT_LT(pl_secret_unseal(damaged.data(), damaged.size(), out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_LT(pl_secret_unseal(sealed, sealed_len / 2, out, sizeof out), 0);
    EXPECT_EQ(pl_secret_unseal("plain text", 10, out, sizeof out), PL_SECRET_BAD_FORM);
    EXPECT_EQ(pl_secret_is_sealed("plain text", 10), 0);
    // Windows keeps nothing outside the sealed form.
    EXPECT_EQ(pl_secret_forget(sealed, sealed_len), PL_SECRET_OK);
    EXPECT_EQ(pl_secret_unseal(sealed, sealed_len, out, sizeof out), PL_SECRET_OK);
}

TEST(PlWindowsOs, SetEnvironmentIsSeenAndEmptyRemoves)
{
    char out[64];
    ASSERT_EQ(pl_os_set_env("REZ_WINDOWS_TEST_VALUE", "Z\xc3\xb6rvan"), 1);
    ASSERT_EQ(pl_os_env("REZ_WINDOWS_TEST_VALUE", out, sizeof out), 1);
    EXPECT_STREQ(out, "Z\xc3\xb6rvan");
    ASSERT_EQ(pl_os_set_env("REZ_WINDOWS_TEST_VALUE", ""), 1);
    EXPECT_EQ(pl_os_env("REZ_WINDOWS_TEST_VALUE", out, sizeof out), 0);
    ASSERT_EQ(pl_os_set_env("REZ_WINDOWS_TEST_VALUE", "x"), 1);
    ASSERT_EQ(pl_os_set_env("REZ_WINDOWS_TEST_VALUE", nullptr), 1);
    EXPECT_EQ(pl_os_env("REZ_WINDOWS_TEST_VALUE", out, sizeof out), 0);
    EXPECT_EQ(pl_os_set_env("BAD=NAME", "x"), 0);
    EXPECT_EQ(pl_os_set_env("", "x"), 0);
}
