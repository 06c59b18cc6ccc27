// Prints the time of a forced and of an unforced owner-file check of a 64 MiB N64 image
// (byte-swapped order, so the forced check reads, normalises and hashes it; the unforced one
// answers from the cache after querying size and write time).
#include "mods/nes/mod_runtime_internal.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using namespace pelnor;

int main()
{
    const size_t size = 64u << 20;
    std::vector<uint8_t> image(size);
    std::mt19937 gen(5);
    for (uint8_t &b : image)
        b = (uint8_t)gen();
    image[0] = 0x80, image[1] = 0x37, image[2] = 0x12, image[3] = 0x40;
    const std::string digest = sha1_hex(image);
    for (size_t i = 0; i + 1 < size; i += 2)
        std::swap(image[i], image[i + 1]);

    const fs::path dir = fs::temp_directory_path() / ("bench_owner_rom_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const fs::path path = dir / "other.z64";
    std::ofstream(path, std::ios::binary).write((const char *)image.data(), (std::streamsize)size);

    Package package;
    package.id = "bench.pack";
    package.version = "1.0";
    ExternalRom rom;
    rom.feature = "f";
    rom.id = "n64";
    rom.label = "N64";
    rom.format = "n64";
    rom.identity = "Bench";
    rom.normalized_sha1 = {digest};
    rom.size = (int64_t)size;
    Runtime &runtime = state();
    runtime.selections[package.id].version = "1.0";
    runtime.selections[package.id].resources["n64"] = path.string();

    using clock = std::chrono::steady_clock;
    auto time = [&](bool force, int rounds) {
        const auto start = clock::now();
        bool ok = true;
        for (int i = 0; i < rounds; i++)
            ok = verify_external_rom(runtime, package, rom, force).ok && ok;
        const double ms = std::chrono::duration<double, std::milli>(clock::now() - start).count() / rounds;
        std::printf("%-8s check of a 64 MiB N64 image: %10.3f ms (%s, %d rounds)\n", force ? "forced" : "unforced", ms,
                    ok ? "verified" : "NOT VERIFIED", rounds);
    };
    time(true, 5);
    time(false, 1000);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
