// Helpers of the NES mod runtime tests: manifest texts, installed package folders and a fresh
// runtime per test.
#pragma once
#include "mods/nes/mod_runtime_internal.h"
#include "mods_test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace modtest {

// The package part of a manifest (format, id, version, name and one target of this game).
inline std::string manifest_head(const std::string &id = "demo.pack", const std::string &version = "1.0")
{
    return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"Demo\"\n\n[[target]]\ngame_id = \"zorvan-4-usa\"\nrom_crc32 = \"2bc67aa8\"\n";
}

// A [[feature]] section.
inline std::string feature_section(const std::string &id, const std::string &extra = "")
{
    return "\n[[feature]]\nid = \"" + id + "\"\nname = \"Feature " + id + "\"\n" + extra;
}

// A whole manifest with one feature "wide" followed by `body`.
inline std::string manifest_text(const std::string &body = "", const std::string &id = "demo.pack",
                                 const std::string &version = "1.0")
{
    return manifest_head(id, version) + feature_section("wide") + body;
}

// Writes <root>/packages/<id>/<version>/manifest.toml.
inline std::filesystem::path install_manifest(const std::filesystem::path &root, const std::string &id,
                                              const std::string &version, const std::string &text)
{
    std::filesystem::path dir = root / "packages" / id / version;
    write_file(dir / "manifest.toml", text);
    return dir;
}

// Each test starts from a fresh runtime of this game in a temporary mods root (the registries
// outside the runtime are process-wide and stay).
class ModRuntimeTest : public ::testing::Test {
protected:
    TempDir dir;
    pelnor::Runtime &rt = pelnor::state();

    void SetUp() override
    {
        rt = pelnor::Runtime{};
        rt.root = dir.path;
        rt.game_id = "zorvan-4-usa";
        rt.target_crc32 = "2bc67aa8";
    }
    void TearDown() override { rt = pelnor::Runtime{}; }

    // Scans the root and marks the runtime initialised (what a successful start-up leaves).
    void open_catalog()
    {
        std::string error;
        ASSERT_TRUE(pelnor::scan(rt, error)) << error;
        rt.initialized = true;
    }
};

} // namespace modtest
