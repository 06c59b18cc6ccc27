// A temporary mods root for tests of programs and glue that use the real NES mod runtime: the
// folder, installed package manifests and the one package the engine's widescreen plugin reads.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "mods/mods_test_util.h"

namespace testmods {

// A fresh mods root under the system's temporary folder, removed with everything below it.
struct ModsRoot : modtest::TempDir {
    std::string text() const { return path.string(); }

    // Writes <root>/packages/<id>/<version>/manifest.toml.
    void install(const std::string &id, const std::string &version, const std::string &manifest) const
    {
        const std::filesystem::path dir = path / "packages" / id / version;
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "manifest.toml", std::ios::binary) << manifest;
    }
};

// The manifest of a package "pelnor.widescreen" whose feature "widescreen" (on by default)
// switches on the engine's plugin of that id with the option "aspect", for the given target.
inline std::string widescreen_manifest(const std::string &game_id, const std::string &crc32,
                                       const std::string &aspect = "21-9")
{
    return "format_version = 1\nid = \"pelnor.widescreen\"\nversion = \"1.0\"\nname = \"Widescreen\"\n"
           "\n[[target]]\ngame_id = \"" +
           game_id + "\"\nrom_crc32 = \"" + crc32 +
           "\"\n"
           "\n[[feature]]\nid = \"widescreen\"\nname = \"Widescreen\"\ndefault_enabled = true\n"
           "\n[[option]]\nfeature = \"widescreen\"\nid = \"aspect\"\nlabel = \"Aspect\"\ntype = \"choice\"\n"
           "default = \"" +
           aspect +
           "\"\n"
           "[[option.choice]]\nvalue = \"16-9\"\nlabel = \"16:9\"\n"
           "[[option.choice]]\nvalue = \"21-9\"\nlabel = \"21:9\"\n"
           "[[option.choice]]\nvalue = \"32-9\"\nlabel = \"32:9\"\n"
           "\n[[plugin]]\nfeature = \"widescreen\"\nid = \"pelnor.widescreen\"\n";
}

// The text of <root>/state.toml ("" when it is missing).
inline std::string read_state(const ModsRoot &root)
{
    std::ifstream in(root.path / "state.toml", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace testmods
