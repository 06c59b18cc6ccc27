// NES mod runtime: ids, the catalog scan of the mods root, the version in use and the
// selection lookups.
#include "mod_runtime_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace pelnor;
using modtest::feature_section;
using modtest::install_manifest;
using modtest::manifest_head;
using modtest::manifest_text;
namespace fs = std::filesystem;

namespace {

// Adds nothing to the shared fixture; it only gives these tests their own suite name. `dir`, `rt`
// and open_catalog() used below come from the fixture.
class ModCatalog : public modtest::ModRuntimeTest {};

// Lists the version keys of one package in the catalog's own order, or nothing when the id is
// absent. It uses find() because operator[] would add an empty entry, and several tests afterwards
// count catalog entries.
std::vector<std::string> versions_of(const Runtime &rt, const std::string &id)
{
    std::vector<std::string> out;
    auto it = rt.catalog.find(id);
    if (it != rt.catalog.end())
        for (const auto &entry : it->second)
            out.push_back(entry.first);
    return out;
}

} // namespace

TEST(ModIds, ValidIdTable)
{
    // The rows fix the rule from both sides: 1 to 96 characters, made of lower-case letters,
    // digits, ".", "_" and "-", with no dot at either end. Two dots in a row inside are allowed.
    // "é" fails because its bytes are outside that set.
    const struct {
        std::string id;
        bool ok;
    } rows[] = {
        {std::string(96, 'a'), true},
        {std::string(97, 'a'), false},
        {"a.b", true},
        {"a..b", true},
        {"1", true},
        {"_", true},
        {"a-b_c.9", true},
        {".a", false},
        {"a.", false},
        {"A", false},
        {"a b", false},
        {"a/b", false},
        {"", false},
        {".", false},
        {"é", false},
    };
    for (const auto &row : rows)
        EXPECT_EQ(valid_id(row.id), row.ok) << row.id;
}

TEST_F(ModCatalog, GreatestVersionTextIsInUse)
{
    // The pair is chosen so that text order and number order disagree. At the third character '1'
    // is less than '9', so "1.10" sorts before "1.9" and "1.9" is the greatest, although ten is
    // more than nine.
    install_manifest(dir.path, "demo.pack", "1.9", manifest_text("", "demo.pack", "1.9"));
    install_manifest(dir.path, "demo.pack", "1.10", manifest_text("", "demo.pack", "1.10"));
    open_catalog();
    EXPECT_EQ(versions_of(rt, "demo.pack"), (std::vector<std::string>{"1.10", "1.9"}));
    // With nothing selected, the last key in text order is the one in use.
    Package *in_use = selected_package(rt, "demo.pack");
    ASSERT_NE(in_use, nullptr);
    EXPECT_EQ(in_use->version, "1.9");
    EXPECT_EQ(in_use->path, dir.path / "packages" / "demo.pack" / "1.9");
    EXPECT_TRUE(rt.selections.empty()); // looking up the version in use selects nothing

    rt.selections["demo.pack"].version = "1.10";
    EXPECT_EQ(selected_package(rt, "demo.pack")->version, "1.10");
    // A selection naming a removed version falls back and keeps its text.
    rt.selections["demo.pack"].version = "2.0";
    EXPECT_EQ(selected_package(rt, "demo.pack")->version, "1.9");
    EXPECT_EQ(rt.selections["demo.pack"].version, "2.0");
    // An id that is not in the catalog gives null, so callers must check before using the result.
    EXPECT_EQ(selected_package(rt, "other"), nullptr);
}

TEST_F(ModCatalog, DamagedFoldersAreSkippedAndListed)
{
    // `manifest` has three forms. Empty means an empty file, text with "=" is written as a raw
    // line, and otherwise it is "id version" for a complete manifest. In the first three rows the
    // manifest is valid in itself but disagrees with its folder names, and the reason names only
    // the parts that differ.
    const struct {
        const char *id_dir, *version_dir, *manifest;
        const char *reason;
    } rows[] = {
        {"demo.pack", "1.0", "demo.pack 1.1", "its manifest names version \"1.1\", not \"1.0\""},
        {"demo", "1.0", "demo.pack 1.0", "its manifest names the package \"demo.pack\", not \"demo\""},
        {"demo", "2.0", "demo.pack 1.0", "its manifest names the package \"demo.pack\" version \"1.0\""},
        {"demo.pack", "1.0", "", "manifest is missing required package fields"},
        {"demo.pack", "1.0", "format_version = 3", "invalid or unsupported manifest field 'format_version' on line 1"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.reason);
        // Each row gets a fresh root, so a problem folder from one row cannot show up in the count
        // of the next.
        modtest::TempDir root;
        rt.root = root.path;
        install_manifest(root.path, "intact.pack", "1.0", manifest_text("", "intact.pack", "1.0"));
        // Turns the row into file text. "demo.pack 1.1" has no "=", so it is cut at the blank into
        // id "demo.pack" and version "1.1", while "format_version = 3" goes in unchanged with a
        // newline added.
        const std::string manifest = row.manifest;
        const size_t blank = manifest.find(' ');
        const std::string text = manifest.empty() || manifest.find('=') != std::string::npos
                                     ? manifest + (manifest.empty() ? "" : "\n")
                                     : manifest_text("", manifest.substr(0, blank), manifest.substr(blank + 1));
        const fs::path version_dir = install_manifest(root.path, row.id_dir, row.version_dir, text);
        // A marker to show that scan() leaves the error text alone: a damaged folder is listed in
        // catalog_problems and is not a failure of the scan.
        std::string error = "untouched";
        EXPECT_TRUE(scan(rt, error));
        EXPECT_EQ(error, "untouched");
        EXPECT_EQ(versions_of(rt, "intact.pack"), std::vector<std::string>{"1.0"}); // the rest is loaded
        // Neither the folder's id nor the id its manifest claims may reach the catalog. The sum
        // covers both, since the two differ in the "demo" rows.
        EXPECT_EQ(rt.catalog.count("demo.pack") + rt.catalog.count("demo"), 0u);
        ASSERT_EQ(rt.catalog_problems.size(), 1u);
        const CatalogProblem &problem = rt.catalog_problems[0];
        EXPECT_EQ(problem.path, version_dir);
        EXPECT_EQ(problem.subject, std::string("packages/") + row.id_dir + "/" + row.version_dir);
        EXPECT_EQ(problem.reason, row.reason);
        EXPECT_EQ(problem.id_folder, row.id_dir);
        EXPECT_EQ(problem.version_folder, row.version_dir);
        EXPECT_TRUE(problem.removable);
        // A repaired folder is no problem at the next scan.
        install_manifest(root.path, row.id_dir, row.version_dir, manifest_text("", "demo.pack", row.version_dir));
        // Only these rows are really repaired. The rewritten manifest always names "demo.pack", so
        // below the folder "demo" the mismatch would remain and be listed again.
        if (std::string(row.id_dir) == "demo.pack") {
            EXPECT_TRUE(scan(rt, error));
            EXPECT_TRUE(rt.catalog_problems.empty());
            EXPECT_EQ(versions_of(rt, "demo.pack"), std::vector<std::string>{row.version_dir});
        }
    }
}

TEST_F(ModCatalog, StrayObjectsAreIgnored)
{
    install_manifest(dir.path, "demo.pack", "1.0", manifest_text());
    modtest::write_file(dir.path / "packages" / "README.txt", "stray");
    modtest::write_file(dir.path / "packages" / "demo.pack" / "notes.txt", "stray");
    fs::create_directories(dir.path / "packages" / "Not An Id" / "whatever");               // no manifest: nothing
    fs::create_directories(dir.path / "packages" / "empty.pack" / "1.0" / "manifest.toml"); // a directory
    // Opening a FIFO for reading normally waits for a writer, and there is none here. If the scan
    // opened a FIFO like an ordinary file, the test would hang and not fail.
    ASSERT_EQ(mkfifo((dir.path / "packages" / "demo.pack" / "fifo").c_str(), 0600), 0);
    fs::create_directories(dir.path / "packages" / "fifo.pack" / "1.0");
    // The same trap at the place where a manifest is expected, so the file type has to be known
    // before the open.
    ASSERT_EQ(mkfifo((dir.path / "packages" / "fifo.pack" / "1.0" / "manifest.toml").c_str(), 0600), 0);
    open_catalog();
    ASSERT_EQ(rt.catalog.size(), 1u);
    EXPECT_EQ(versions_of(rt, "demo.pack"), std::vector<std::string>{"1.0"});
}

TEST_F(ModCatalog, EmptyOrMissingPackagesGiveAnEmptyCatalog)
{
    // Neither "new" nor "mods" exists yet, so the scan has to create the whole path down to
    // packages/.
    rt.root = dir.path / "new" / "mods";
    // Left over from an imagined earlier scan. It must be gone afterwards, or a digest could
    // outlive its package.
    rt.package_digests["stale"] = "x";
    open_catalog();
    EXPECT_TRUE(fs::is_directory(rt.root / "packages"));
    EXPECT_TRUE(rt.catalog.empty());
    EXPECT_TRUE(rt.package_digests.empty());
    EXPECT_TRUE(catalog_packages(rt).empty());
    open_catalog(); // now present and empty
    EXPECT_TRUE(rt.catalog.empty());
}

TEST_F(ModCatalog, LinkedIdAndVersionDirectoriesAreFollowed)
{
    // The first link stands for a whole id folder, the second for a single version folder. The
    // names checked against the manifest are those of the links: "elsewhere" and "store" match no
    // id or version, yet both packages load.
    fs::path elsewhere = dir.path / "elsewhere";
    modtest::write_file(elsewhere / "1.0" / "manifest.toml", manifest_text());
    fs::create_directories(dir.path / "packages");
    fs::create_directory_symlink(elsewhere, dir.path / "packages" / "demo.pack");
    modtest::write_file(dir.path / "store" / "manifest.toml", manifest_text("", "b.pack", "2.0"));
    fs::create_directories(dir.path / "packages" / "b.pack");
    fs::create_directory_symlink(dir.path / "store", dir.path / "packages" / "b.pack" / "2.0");
    open_catalog();
    EXPECT_EQ(versions_of(rt, "demo.pack"), std::vector<std::string>{"1.0"});
    EXPECT_EQ(versions_of(rt, "b.pack"), std::vector<std::string>{"2.0"});
}

TEST_F(ModCatalog, PackagesFolderThatIsNoFolderLeavesAnEmptyCatalog)
{
    // packages/ being a file: listed (not removable), the file untouched, the catalog empty.
    modtest::write_file(dir.path / "packages", "not a directory");
    std::string error;
    // Even an unusable packages path is no failure: scan() returns true and reports it through
    // catalog_problems.
    EXPECT_TRUE(scan(rt, error));
    EXPECT_TRUE(rt.catalog.empty());
    ASSERT_EQ(rt.catalog_problems.size(), 1u);
    EXPECT_EQ(rt.catalog_problems[0].subject, "packages");
    EXPECT_EQ(rt.catalog_problems[0].reason, "it is not a folder");
    // The entry is not a package folder, so it must not be offered for removal.
    EXPECT_FALSE(rt.catalog_problems[0].removable);
    EXPECT_EQ(modtest::read_file(dir.path / "packages"), "not a directory");

    // A root below a file: nothing can be created, nothing is listed, the scan goes on empty.
    rt.root = dir.path / "packages" / "mods";
    // This root lies below a regular file, so no directory can be made there. Unlike the case
    // above, there is no object to point to, hence no problem entry.
    EXPECT_TRUE(scan(rt, error));
    EXPECT_TRUE(rt.catalog.empty());
    EXPECT_TRUE(rt.catalog_problems.empty());
}

TEST_F(ModCatalog, UnlistableDirectoryIsSkipped)
{
    // Root may read a directory whatever its mode, so chmod 0 would have no effect and the checks
    // below would fail.
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root: a directory without permissions stays listable";
    install_manifest(dir.path, "demo.pack", "1.0", manifest_text());
    fs::path locked = dir.path / "packages" / "locked.pack";
    fs::create_directories(locked);
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    std::string error;
    EXPECT_TRUE(scan(rt, error));
    // Restored before the checks, because the ASSERT further down can leave the test early and the
    // folder would stay unreadable.
    chmod(locked.c_str(), 0700);
    EXPECT_EQ(versions_of(rt, "demo.pack"), std::vector<std::string>{"1.0"});
    ASSERT_EQ(rt.catalog_problems.size(), 1u);
    EXPECT_EQ(rt.catalog_problems[0].reason, "the folder cannot be read (Permission denied)");
    // The failure is at the id folder, before any version was seen, so there is no version name to
    // give.
    EXPECT_EQ(rt.catalog_problems[0].version_folder, "");
}

TEST_F(ModCatalog, SelectionLookupsCreateEntries)
{
    install_manifest(dir.path, "demo.pack", "1.0",
                     manifest_head() + feature_section("on", "default_enabled = true\n") +
                         feature_section("off", "requires = [\"x.pack/y\"]\n") +
                         "[[option]]\nfeature = \"on\"\nid = \"mode\"\nlabel = \"Mode\"\ndefault = true\n");
    install_manifest(dir.path, "a.pack", "1.0", manifest_text("", "a.pack"));
    open_catalog();
    // Points into the catalog, as `on`, `off` and `mode` do in turn. Do not rescan in this test
    // while they are in use.
    Package &p = *selected_package(rt, "demo.pack");
    const Feature &on = *find_feature(p, "on");
    const Feature &off = *find_feature(p, "off");
    EXPECT_EQ(find_feature(p, "none"), nullptr);
    EXPECT_EQ(find_option(p, "off", "mode"), nullptr); // the option belongs to "on"
    const Option &mode = *find_option(p, "on", "mode");

    EXPECT_TRUE(feature_enabled(rt, p, on));
    EXPECT_FALSE(feature_enabled(rt, p, off));
    // Unlike selected_package, feature_enabled writes to the selections: it has recorded the
    // version in use here. The entry is not marked explicit, since the user chose nothing.
    EXPECT_EQ(rt.selections["demo.pack"].version, "1.0");
    EXPECT_FALSE(rt.selections["demo.pack"].features["on"].explicit_);
    // With no stored value the option's default is returned, as text.
    EXPECT_EQ(option_value(rt, p, on, mode), "true");
    rt.selections["demo.pack"].features["on"].values["mode"] = "false";
    EXPECT_EQ(option_value(rt, p, on, mode), "false");
    // An explicit choice wins over the default; a non-explicit one is reset to it.
    rt.selections["demo.pack"].features["off"] = FeatureSelection{true, true, {}};
    // Changes the flag without setting `explicit_`, so the next feature_enabled call puts back the
    // manifest's default, true.
    rt.selections["demo.pack"].features["on"].enabled = false;
    EXPECT_TRUE(feature_enabled(rt, p, off));
    EXPECT_TRUE(feature_enabled(rt, p, on));

    std::vector<Package *> packages = catalog_packages(rt);
    ASSERT_EQ(packages.size(), 2u);
    EXPECT_EQ(packages[0]->id, "a.pack");
    EXPECT_EQ(selected_packages(rt), packages);
    auto features = selected_features(rt);
    // One feature from "a.pack" and two from "demo.pack", package by package. Within a package the
    // manifest order holds: "on" comes before "off", although "off" sorts first as text.
    ASSERT_EQ(features.size(), 3u);
    EXPECT_EQ(features[1].second->id, "on");
    EXPECT_EQ(features[2].second->id, "off");
    // True because "off" requires "x.pack/y". That no such package is installed makes no
    // difference to this question.
    EXPECT_TRUE(catalog_has_requirements(rt));
}

TEST_F(ModCatalog, TargetMatchesExactly)
{
    Package p;
    EXPECT_FALSE(target_matches(p, rt)); // no targets: never
    // Each entry is wrong in one half: the first has another game id, the second an upper-case
    // checksum. Both halves must match within one entry and letter case counts, so the two cannot
    // add up to a match.
    p.targets = {{"other", "2bc67aa8"}, {"zorvan-4-usa", "2BC67AA8"}};
    EXPECT_FALSE(target_matches(p, rt));
    // One matching entry is enough, wherever it stands in the list.
    p.targets.push_back({"zorvan-4-usa", "2bc67aa8"});
    EXPECT_TRUE(target_matches(p, rt));
}
