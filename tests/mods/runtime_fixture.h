// Fixture of the generic mod runtime tests: a temporary mods root, an owner ROM, archive and
// package builders, and plugin callbacks that log what they are called with.
#pragma once
#include "mods/package/runtime.h"
#include "mods/package/vmod.h"
#include "mods/package/vmod_crc32.h"
#include "mods/package/vmod_sha256.h"
#include "mods_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace modtest {

// What plugin and reset callbacks did, in call order.
inline std::vector<std::string> &call_log()
{
    static std::vector<std::string> log;
    return log;
}

inline std::string sha_text(const std::string &data)
{
    uint8_t digest[32];
    vmod_sha256_compute(data.data(), data.size(), digest);
    return vmod_sha256_hex(digest);
}

// A manifest with one target (`game`, `rom`) and the given body (features and the rest).
inline std::string manifest(const std::string &id, const std::string &version, const std::string &rom,
                            const std::string &body, const std::string &game = "zorvan4")
{
    return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
           "\"\n\n[[target]]\ngame_id = \"" + game + "\"\nrom_sha256 = \"" + rom + "\"\n\n" + body;
}

class RuntimeFixture : public ::testing::Test {
protected:
    TempDir tmp;
    std::filesystem::path root;
    std::filesystem::path rom_path;
    std::string rom_hex;
    vmod_context ctx = nullptr;

    void SetUp() override
    {
        call_log().clear();
        root = tmp.path / "mods";
        rom_path = tmp.path / "game.nes";
        std::string rom = "NES\x1a owner image bytes";
        write_file(rom_path, rom);
        rom_hex = sha_text(rom);
        ctx = vmod_create();
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override { vmod_destroy(ctx); }

    bool init(vmod_context c = nullptr)
    {
        return vmod_initialize(c ? c : ctx, root.string().c_str(), "zorvan4", rom_hex.c_str()) == 1;
    }
    // Writes an installed package version directly into the catalog folders.
    std::filesystem::path put_package(const std::string &id, const std::string &version, const std::string &body,
                                      const std::string &game = "zorvan4")
    {
        auto dir = root / "packages" / id / version;
        write_file(dir / "manifest.toml", manifest(id, version, rom_hex, body, game));
        return dir;
    }
    // Writes a ".vmod" archive (stored entries) and returns its path.
    std::filesystem::path archive(const std::string &file,
                                  const std::vector<std::pair<std::string, std::string>> &entries)
    {
        auto path = tmp.path / file;
        write_stored_zip(path, entries, vmod_crc32_compute);
        return path;
    }
    std::string error() const { return vmod_error(ctx); }
    VorelMod::Runtime &rt() { return *reinterpret_cast<VorelMod::Runtime *>(ctx); }
};

} // namespace modtest
