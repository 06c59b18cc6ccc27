// Prints the time of the mod-set identity over 16 installed packages of 10 MB each: cold (the
// package digest cache empty, every file hashed) and warm (every package digest cached).
#include "mods/nes/mod_runtime_internal.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using namespace pelnor;

// Writes 16 package folders under the temp directory, registers them in a local Runtime's catalog
// and asks set_identity for the same set twice. The exit status is 1 when the two answers differ.
int main()
{
    const fs::path root = fs::temp_directory_path() / ("bench_mod_identity_" + std::to_string(std::random_device{}()));
    std::vector<char> bytes(10u << 20);
    std::mt19937 gen(7);
    // The fixed seed gives the same bytes on every run; all 16 packages share this one buffer.
    for (char &b : bytes)
        b = (char)gen();
    Runtime runtime;
    runtime.root = root;
    std::string set;
    for (int i = 0; i < 16; i++) {
        Package package;
        package.id = "bench.p" + std::to_string(i);
        package.version = "1.0";
        package.path = root / "packages" / package.id / package.version;
        fs::create_directories(package.path / "art");
        std::ofstream(package.path / "manifest.toml") << "format_version = 1\n";
        // The temporary stream closes at the end of the statement, before any timing starts.
        std::ofstream(package.path / "art" / "data.bin", std::ios::binary)
            .write(bytes.data(), (std::streamsize)bytes.size());
        set += package.id + "@1.0/f\n";
        runtime.catalog[package.id]["1.0"] = package;
    }
    auto time_ms = [&](std::string &identity) {
        const auto start = std::chrono::steady_clock::now();
        identity = set_identity(runtime, set);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    std::string cold, warm;
    // Must run before the warm call, which relies on the digests this one leaves behind.
    const double cold_ms = time_ms(cold);
    const double warm_ms = time_ms(warm);
    // 16 x 10 MiB is 160 MiB, or 167.8 MB, so a cold time of 1000 ms prints 168 MB/s.
    std::printf("mod-set identity, 16 packages of 10 MB: cold %.1f ms (%.0f MB/s), warm %.3f ms%s\n", cold_ms,
                160.0 * 1.048576 / (cold_ms / 1000.0), warm_ms, cold == warm ? "" : " (identities differ!)");
    std::error_code ec;
    // With the error code, a failed removal doesn't throw or change the exit status.
    fs::remove_all(root, ec);
    return cold == warm ? 0 : 1;
}
