// Helpers of the HD-pack tests: a package with a Mesen HD-pack resource, pack trees and
// downloads zipped by Python's zipfile and Info-ZIP's zip.
#pragma once
#include "mod_runtime_fixture.h"

#include <filesystem>
#include <string>
#include <vector>

namespace modtest {

// A package "demo.pack" 1.0 with the feature "hd" asking for a Mesen download under the
// resource "hd-source"; `extra` goes into its [[hd_pack]] section.
inline std::string mesen_manifest(const std::string &extra = "")
{
    return manifest_head() + feature_section("hd") +
           "\n[[hd_pack]]\nfeature = \"hd\"\nsource = \"mesen\"\nresource_id = \"hd-source\"\nlabel = \"Mesen "
           "pack\"\n" +
           extra;
}

// Writes a tree of files: (relative path, content).
inline void write_tree(const std::filesystem::path &root, const std::vector<std::pair<std::string, std::string>> &files)
{
    std::filesystem::create_directories(root);
    for (const auto &[name, content] : files)
        write_file(root / name, content);
}

inline std::string quoted(const std::filesystem::path &p) { return "r'''" + p.string() + "'''"; }

// Zips the tree `source` into `out` with Python's zipfile: every file (and, with `folders`,
// every directory as an entry of its own), deflated or stored.
inline bool python_zip(const std::filesystem::path &work, const std::filesystem::path &source,
                       const std::filesystem::path &out, bool deflate = true, bool folders = false)
{
    return run_python(work, "import os, zipfile\nsrc=" + quoted(source) + "\nos.makedirs(os.path.dirname(" +
                                quoted(out) + "), exist_ok=True)\nz=zipfile.ZipFile(" + quoted(out) +
                                ", 'w', zipfile." + (deflate ? "ZIP_DEFLATED" : "ZIP_STORED") +
                                ")\nfor d, dirs, files in os.walk(src):\n    dirs.sort()\n    rel=os.path.relpath(d, "
                                "src)\n    if " +
                                (folders ? "True" : "False") +
                                " and rel != '.':\n        z.write(d, rel + '/')\n    for f in sorted(files):\n"
                                "        p=os.path.join(d, f)\n        z.write(p, os.path.relpath(p, src))\n"
                                "z.close()\n");
}

// Zips the tree with Info-ZIP's zip; `stream` writes to a pipe, which makes zip use data
// descriptors.
inline bool infozip(const std::filesystem::path &source, const std::filesystem::path &out, bool stream)
{
    std::string cmd = "cd '" + source.string() + "' && zip -q -r " + (stream ? "- . | cat > '" : "'") + out.string() +
                      (stream ? "'" : "' .");
    return run_shell(cmd);
}

} // namespace modtest
