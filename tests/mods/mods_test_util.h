// Small helpers shared by the mod-package tests: temporary folders, files and archive builders.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace modtest {

// A fresh folder under the system's temporary folder, removed with everything below it.
struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        std::random_device rd;
        for (;;) {
            path = std::filesystem::temp_directory_path() /
                   ("rez_mods_" + std::to_string(rd()) + "_" + std::to_string(rd()));
            std::error_code ec;
            // create_directory returns false for a folder that already exists, so a name in use is
            // passed over and the loop draws another; two fixtures never share a folder.
            if (std::filesystem::create_directory(path, ec))
                break;
        }
    }
    ~TempDir()
    {
        // The error_code overload reports a failed removal instead of throwing, since an exception
        // leaving a destructor would end the test program.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    // A copy would hold the same path, and whichever object died first would delete the folder
    // under the other.
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
};

inline void write_file(const std::filesystem::path &path, const std::string &content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
}

// A file that can't be opened reads as an empty string, so a test that must tell missing from
// empty has to check existence itself.
inline std::string read_file(const std::filesystem::path &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> read_bytes(const std::filesystem::path &path)
{
    std::string s = read_file(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Runs a Python script (written to a file beside `work`) with python3; true when it exits 0.
inline bool run_python(const std::filesystem::path &work, const std::string &script)
{
    // The script and log names are fixed, so a second call with the same folder replaces both; the
    // log keeps the output of the last run only.
    auto file = work / "make.py";
    write_file(file, script);
    std::string cmd = "python3 '" + file.string() + "' > '" + (work / "make.log").string() + "' 2>&1";
    return std::system(cmd.c_str()) == 0;
}

inline bool run_shell(const std::string &cmd) { return std::system(cmd.c_str()) == 0; }

// Writes a ZIP archive of stored entries (names ending in "/" are directories).
inline void write_stored_zip(const std::filesystem::path &path,
                             const std::vector<std::pair<std::string, std::string>> &entries,
                             uint32_t (*crc)(const void *, size_t))
{
    // Local headers and data go straight to `out` while the matching directory records gather in
    // `central`, which can only follow the last entry.
    std::string out, central;
    // ZIP numbers are little-endian: 0x1234 is written as 34 12. Higher bits are dropped, so names
    // and entry counts must stay below 65536.
    auto u16 = [](std::string &s, uint32_t v) {
        s.push_back((char)(v & 255));
        s.push_back((char)((v >> 8) & 255));
    };
    auto u32 = [&](std::string &s, uint32_t v) {
        u16(s, v & 0xFFFF);
        u16(s, v >> 16);
    };
    for (const auto &[name, data] : entries) {
        // Taken before the local header is written, because the directory record must point at
        // that header. With a first entry "a" of 3 bytes, the second starts at 30 + 1 + 3 = 34.
        uint32_t offset = (uint32_t)out.size();
        uint32_t c = crc(data.data(), data.size());
        u32(out, 0x04034B50u);
        u16(out, 20), u16(out, 0), u16(out, 0), u16(out, 0), u16(out, 0);
        // Method 0 stores the data as is, so the compressed and uncompressed sizes are the same
        // number.
        u32(out, c), u32(out, (uint32_t)data.size()), u32(out, (uint32_t)data.size());
        u16(out, (uint32_t)name.size()), u16(out, 0);
        out += name;
        out += data;
        u32(central, 0x02014B50u);
        u16(central, 20), u16(central, 20), u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0);
        u32(central, c), u32(central, (uint32_t)data.size()), u32(central, (uint32_t)data.size());
        u16(central, (uint32_t)name.size()), u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0);
        u32(central, 0), u32(central, offset);
        central += name;
    }
    // Must be read before `central` is appended, while the size of `out` is still the directory's
    // start.
    uint32_t cd_offset = (uint32_t)out.size();
    out += central;
    u32(out, 0x06054B50u);
    u16(out, 0), u16(out, 0), u16(out, (uint32_t)entries.size()), u16(out, (uint32_t)entries.size());
    u32(out, (uint32_t)central.size()), u32(out, cd_offset), u16(out, 0);
    write_file(path, out);
}

} // namespace modtest

using modtest::TempDir;
