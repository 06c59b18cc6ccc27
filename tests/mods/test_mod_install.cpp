// NES mod runtime: installing ".nesmod" archives (a malicious corpus made by Python's zipfile
// and Info-ZIP's zip), replacing and removing installed versions, and the start-up clean-up.
#include "mod_runtime_fixture.h"
#include "platform/pl_file.h"

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace pelnor;
using modtest::feature_section;
using modtest::install_manifest;
using modtest::manifest_head;
using modtest::write_file;

namespace {

// Archives of the corpus: each holds a good root manifest plus what its name says.
const char *k_corpus_script = R"PY(
import io, os, subprocess, sys, zipfile
out = sys.argv[1]
def manifest(version="1.0", pid="demo.pack"):
    return ('format_version = 1\nid = "%s"\nversion = "%s"\nname = "Demo"\n\n[[target]]\n'
            'game_id = "zorvan-4-usa"\nrom_crc32 = "2bc67aa8"\n\n[[feature]]\nid = "wide"\nname = "Wide"\n'
            % (pid, version)).encode()
def save(name, entries, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for e in entries:
            if isinstance(e, zipfile.ZipInfo):
                z.writestr(e, b"payload")
            else:
                z.writestr(e[0], e[1])
    open(os.path.join(out, name), "wb").write(buf.getvalue())
    return buf.getvalue()
good = [("manifest.toml", manifest()), ("data/x.bin", b"x" * 100)]
save("good.nesmod", good)
save("pack.NESMOD", good)
for i, name in enumerate(["../x", "/abs", "C:x", "a\\..\\b", "dot.", "blank ", "CON.txt"]):
    save("unsafe%d.nesmod" % i, good + [(name, b"1")])
link = zipfile.ZipInfo("link")
link.external_attr = 0xA1FF << 16
save("link.nesmod", good + [link])
save("case.nesmod", good + [("Readme.txt", b"1"), ("README.TXT", b"2")])
save("many.nesmod", good + [("f%d" % i, b"") for i in range(4096)], zipfile.ZIP_STORED)
data = bytearray(save("large.nesmod", good + [("big.bin", b"b")], zipfile.ZIP_STORED))
at = data.rfind(b"PK\x01\x02")
data[at + 24:at + 28] = (268435457).to_bytes(4, "little")
open(os.path.join(out, "large.nesmod"), "wb").write(bytes(data))
data = bytearray(save("crc.nesmod", good + [("c.bin", b"crc data")], zipfile.ZIP_STORED))
at = data.find(b"crc data")
data[at] ^= 1
open(os.path.join(out, "crc.nesmod"), "wb").write(bytes(data))
data = bytearray(save("long.nesmod", good + [("d.bin", b"deflate " * 200)]))
for sig, off in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
    at = data.rfind(sig)
    data[at + off:at + off + 4] = (10).to_bytes(4, "little")
open(os.path.join(out, "long.nesmod"), "wb").write(bytes(data))
save("dotdot.nesmod", [("manifest.toml", manifest("../x"))])
save("nul.nesmod", [("manifest.toml", manifest("..\0x"))])
save("slash.nesmod", [("manifest.toml", manifest("1.0/x"))])
save("backslash.nesmod", [("manifest.toml", manifest("1.0\\\\x"))])
save("colon.nesmod", [("manifest.toml", manifest("1:0"))])
for i, pid in enumerate(["../x", "..", ".", "", "a/b", "a\\b", "../../x", "x\0y", os.path.join(out, "abs_id")]):
    save("id%d.nesmod" % i, [("manifest.toml", manifest(pid=pid))])
save("folder.nesmod", [("pack/manifest.toml", manifest())])
save("v11.nesmod", [("manifest.toml", manifest("1.1"))])
# Info-ZIP: the same package made by another writer, and an archive with a stored link.
tree = os.path.join(out, "tree")
os.makedirs(os.path.join(tree, "data"), exist_ok=True)
open(os.path.join(tree, "manifest.toml"), "wb").write(manifest("2.0"))
open(os.path.join(tree, "data", "x.bin"), "wb").write(b"x" * 100)
subprocess.check_call(["zip", "-q", "-X", "-r", os.path.join(out, "infozip.nesmod"), "manifest.toml", "data"], cwd=tree)
os.symlink("manifest.toml", os.path.join(tree, "alias"))
subprocess.check_call(["zip", "-q", "-X", "-y", os.path.join(out, "infozip_link.nesmod"), "manifest.toml", "alias"],
                      cwd=tree)
)PY";

// The names under a mods root, the root's lock file aside (it stays once made, and is an
// empty regular file: anything else under its name shows).
std::vector<std::string> root_names(const fs::path &root)
{
    // Looks at one level and does not descend, which is enough to show a left-over staging or
    // backup folder.
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(root)) {
        // The link test is needed because is_regular_file() follows links, so a link to an empty
        // file would pass for the lock file. The size is asked last, once the entry is known to be
        // a regular file.
        if (entry.path().filename() == ".lock" && entry.is_regular_file() && !entry.is_symlink() &&
            fs::file_size(entry.path()) == 0)
            continue;
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting lets two listings be compared directly.
    std::sort(names.begin(), names.end());
    return names;
}

// Every test makes its own corpus and starts the runtime on an empty-handed root. The root and the
// corpus are neighbours under dir.path, so a file that escapes from the root shows up in a listing
// of dir.path.
class ModInstall : public modtest::ModRuntimeTest {
protected:
    fs::path root, corpus;
    void SetUp() override
    {
        ModRuntimeTest::SetUp();
        root = dir.path / "root";
        corpus = dir.path / "corpus";
        fs::create_directories(corpus);
        write_file(dir.path / "corpus.py", k_corpus_script);
        // Needs python3 and the zip program. A failing zip call raises an error in the script,
        // which ends it with a failure status and stops the set-up here.
        ASSERT_TRUE(modtest::run_shell("python3 '" + (dir.path / "corpus.py").string() + "' '" + corpus.string() + "'"))
            << "corpus script failed";
        ASSERT_TRUE(mod_runtime_initialize(root, "zorvan-4-usa", "2bc67aa8", nullptr)) << rt.last_error;
    }
    // Gives 1 when the package was installed and 0 when it was refused; the reason is then in
    // rt.last_error.
    int install(const std::string &name) { return provider_install(nullptr, (corpus / name).c_str()); }
};

} // namespace

TEST_F(ModInstall, MaliciousArchivesAreRefusedWithNothingLeft)
{
    // A name with backslashes is reported with slashes, so it is converted before the check. Of
    // two names that differ in letter case, the second is reported. large.nesmod holds one byte
    // but declares 268435457, one more than 256 MiB; long.nesmod declares 10 bytes for data that
    // inflates to 1600; many.nesmod has 4098 entries. missing.nesmod is never made.
    const struct {
        const char *archive;
        std::string message;
    } cases[] = {
        {"pack.NESMOD", "NES mod archives must use the .nesmod extension"},
        {"unsafe0.nesmod", "unsafe ZIP path: ../x"},
        {"unsafe1.nesmod", "unsafe ZIP path: /abs"},
        {"unsafe2.nesmod", "unsafe ZIP path: C:x"},
        {"unsafe3.nesmod", "unsafe ZIP path: a/../b"},
        {"unsafe4.nesmod", "unsafe ZIP path: dot."},
        {"unsafe5.nesmod", "unsafe ZIP path: blank "},
        {"unsafe6.nesmod", "unsafe ZIP path: CON.txt"},
        {"link.nesmod", "unsafe ZIP path: link"},
        {"infozip_link.nesmod", "unsafe ZIP path: alias"},
        {"case.nesmod", "duplicate ZIP path: README.TXT"},
        {"many.nesmod", "ZIP central directory is invalid"},
        {"large.nesmod", "expanded archive exceeds the size limit"},
        {"crc.nesmod", "ZIP entry checksum failed: c.bin"},
        {"long.nesmod", "cannot inflate ZIP entry: d.bin"},
        {"dotdot.nesmod", "manifest is missing required package fields"},
        {"nul.nesmod", "manifest is missing required package fields"},
        {"slash.nesmod", "manifest is missing required package fields"},
        {"backslash.nesmod", "manifest is missing required package fields"},
        {"colon.nesmod", "manifest is missing required package fields"},
        {"folder.nesmod", "archive has no root manifest.toml"},
        {"missing.nesmod", "cannot open " + (corpus / "missing.nesmod").string()},
    };
    // Both listings are taken after the set-up and before the first archive, so any difference
    // later on comes from an install.
    const std::vector<std::string> before = root_names(root);
    const std::vector<std::string> outside = root_names(dir.path);
    for (const auto &c : cases) {
        EXPECT_EQ(install(c.archive), 0) << c.archive;
        // Compares the beginning alone, so a message may go on with more detail after the expected
        // words.
        EXPECT_EQ(rt.last_error.substr(0, c.message.size()), c.message) << c.archive;
        EXPECT_EQ(root_names(root), before) << c.archive << ": no staging directory is left";
        // is_empty() throws for a missing path, so this also needs the packages folder to be there
        // before anything has been installed.
        EXPECT_TRUE(fs::is_empty(root / "packages")) << c.archive;
    }
    EXPECT_EQ(root_names(dir.path), outside);
    // The two places "../x" could lead to: beside the root when unpacked from the root itself, or
    // inside it when unpacked from a folder directly below.
    EXPECT_FALSE(fs::exists(dir.path / "x"));
    EXPECT_FALSE(fs::exists(root / "x"));
}

// A package id names the folder the package goes to under packages/: an id that is no plain
// folder name is refused, and nothing is written outside the packages folder.
TEST_F(ModInstall, UnsafePackageIdsAreRefusedWithNothingWrittenOutside)
{
    // The ids of the corpus's archives id0.nesmod, id1.nesmod, ... in order; the manifest
    // reader itself refuses the one with a backslash escape it does not know.
    const char *ids[] = {"../x", "..", ".", "(empty)", "a/b", "a\\b", "../../x", "x NUL y", "(absolute)"};
    const std::vector<std::string> before = root_names(root);
    const std::vector<std::string> outside = root_names(dir.path);
    // The index ties the label to the archive, so `ids` has to keep the order of the list in the
    // corpus script. The labels are used for failure messages and never reach the installer.
    for (int i = 0; i < (int)(sizeof ids / sizeof ids[0]); i++) {
        EXPECT_EQ(install("id" + std::to_string(i) + ".nesmod"), 0) << ids[i];
        EXPECT_EQ(rt.last_error, i == 5 ? "invalid or unsupported manifest field 'id' on line 2"
                                        : "manifest is missing required package fields")
            << ids[i];
        EXPECT_EQ(root_names(root), before) << ids[i];
        EXPECT_TRUE(fs::is_empty(root / "packages")) << ids[i];
        // Checked after every archive and not once at the end, so that a failure names the id that
        // caused it.
        EXPECT_EQ(root_names(dir.path), outside) << ids[i];
    }
    // Where these ids would lead from packages/: "../x" to root/x and "../../x" to x beside the
    // root.
    EXPECT_FALSE(fs::exists(root / "x"));
    EXPECT_FALSE(fs::exists(dir.path / "x"));
    EXPECT_FALSE(fs::exists(root / "a"));
    // Joining a path with an absolute one drops the left side, so without the refusal this id
    // would name a folder in the corpus directory and not one below packages/.
    EXPECT_FALSE(fs::exists(corpus / "abs_id"));
}

TEST_F(ModInstall, InstallScanRowsAndAlreadyInstalled)
{
    ASSERT_EQ(install("good.nesmod"), 1) << rt.last_error;
    EXPECT_EQ(rt.last_error, "");
    EXPECT_TRUE(fs::is_regular_file(root / "packages" / "demo.pack" / "1.0" / "data" / "x.bin"));
    EXPECT_EQ(rt.selections["demo.pack"].version, "1.0");
    ASSERT_EQ(install("infozip.nesmod"), 1) << rt.last_error; // the new version becomes the one in use
    EXPECT_EQ(selected_package(rt, "demo.pack")->version, "2.0");
    // Refused although 2.0 is now the version in use: what counts is that 1.0 is on disk.
    // provider_install does not replace a version; that takes install_archive with its last
    // argument true, as below.
    EXPECT_EQ(install("good.nesmod"), 0);
    EXPECT_EQ(rt.last_error, "demo.pack 1.0 is already installed");
    EXPECT_EQ(root_names(root), (std::vector<std::string>{"packages"}));

    // Replacing keeps the installed version when publishing fails, and succeeds otherwise.
    std::string id, version, error;
    // The archive has no such file. As long as "mark" is there the old folder is in place; once it
    // is gone the folder came from the archive.
    write_file(root / "packages" / "demo.pack" / "1.0" / "mark", "old");
    pl_file_fault_set(PL_FILE_FAULT_RENAME, 1, 1); // the backup rename works, publishing fails
    EXPECT_FALSE(install_archive(rt, corpus / "good.nesmod", id, version, error, true));
    // Cleared before the checks, so that the injected failure cannot reach later renames.
    pl_file_fault_clear();
    // rfind(text, 0) == 0 means "starts with"; what follows the prefix is left open.
    EXPECT_EQ(error.rfind("cannot publish installed package: ", 0), 0u) << error;
    // The old folder had already been moved aside when publishing failed, so finding the mark here
    // shows that it was put back.
    EXPECT_TRUE(fs::exists(root / "packages" / "demo.pack" / "1.0" / "mark"));
    pl_file_fault_set(PL_FILE_FAULT_RENAME, 0, 1); // the backup rename itself fails
    EXPECT_FALSE(install_archive(rt, corpus / "good.nesmod", id, version, error, true));
    pl_file_fault_clear();
    EXPECT_EQ(error.rfind("cannot replace the installed package: ", 0), 0u) << error;
    // This time the old folder never left its place, so there is nothing to put back.
    EXPECT_TRUE(fs::exists(root / "packages" / "demo.pack" / "1.0" / "mark"));
    EXPECT_EQ(root_names(root), (std::vector<std::string>{"packages"}));
    ASSERT_TRUE(install_archive(rt, corpus / "good.nesmod", id, version, error, true)) << error;
    // Now the mark is gone: the old folder was replaced as a whole and not merged with the new
    // files. The listing after it shows that the backup is gone too.
    EXPECT_FALSE(fs::exists(root / "packages" / "demo.pack" / "1.0" / "mark"));
    EXPECT_EQ(root_names(root), (std::vector<std::string>{"packages"}));
}

TEST_F(ModInstall, TooLargeFifoAndFolderArchives)
{
    const fs::path big = dir.path / "big.nesmod";
    write_file(big, "");
    fs::resize_file(big, 300ull << 20); // sparse: refused before it is read
    EXPECT_EQ(provider_install(nullptr, big.c_str()), 0);
    EXPECT_EQ(rt.last_error, "archive is too large");
    // Opening a FIFO for reading normally waits for a writer, and there is none here. The
    // installer has to turn it down without waiting, or the test would hang.
    ASSERT_EQ(mkfifo((dir.path / "fifo.nesmod").c_str(), 0600), 0);
    fs::create_directory(dir.path / "folder.nesmod");
    // Both names have the right extension, so the refusal is about the kind of file and not about
    // its name.
    for (const char *name : {"fifo.nesmod", "folder.nesmod"}) {
        EXPECT_EQ(provider_install(nullptr, (dir.path / name).c_str()), 0) << name;
        EXPECT_EQ(rt.last_error, "cannot open " + (dir.path / name).string());
    }
    EXPECT_EQ(provider_install(nullptr, nullptr), 0);

    // A packages folder that is a link is not installed into.
    fs::remove_all(root / "packages");
    fs::create_directory(dir.path / "elsewhere");
    // The link leads to an existing empty folder, so following it would work and leave files
    // there; the folder staying empty shows that nothing was written through it.
    fs::create_directory_symlink(dir.path / "elsewhere", root / "packages");
    EXPECT_EQ(install("good.nesmod"), 0);
    EXPECT_EQ(rt.last_error, "cannot publish installed package: the packages folder is a link");
    EXPECT_TRUE(fs::is_empty(dir.path / "elsewhere"));

    // Nor one whose package folder is a link out of the mods root.
    fs::remove(root / "packages");
    // Removing the link left its target alone. With a real packages folder in its place, the next
    // refusal has to come from the link one level further down.
    fs::create_directory(root / "packages");
    fs::create_directory_symlink(dir.path / "elsewhere", root / "packages" / "demo.pack");
    EXPECT_EQ(install("good.nesmod"), 0);
    EXPECT_EQ(rt.last_error,
              "cannot publish installed package: " + (root / "packages" / "demo.pack").string() + " is a link");
    EXPECT_TRUE(fs::is_empty(dir.path / "elsewhere"));
    EXPECT_EQ(root_names(root), (std::vector<std::string>{"packages"}));
}

TEST_F(ModInstall, RemovalRules)
{
    ASSERT_EQ(install("good.nesmod"), 1);
    ASSERT_EQ(install("v11.nesmod"), 1); // 1.1 in use
    // This version is written straight into the root, because it needs a feature that is on by
    // default, which the archives do not have. The scan below brings it into the catalog, and the
    // selection is then set to it by hand.
    install_manifest(root, "demo.pack", "1.2",
                     manifest_head("demo.pack", "1.2") + feature_section("wide", "default_enabled = true\n"));
    std::string error;
    ASSERT_TRUE(scan(rt, error)) << error;
    rt.selections["demo.pack"].version = "1.2";
    // The version in use with a feature on (here by its manifest default) stays.
    EXPECT_EQ(provider_remove(nullptr, "demo.pack", "1.2"), 0);
    EXPECT_EQ(rt.last_error, "Disable this package's features before removing it.");
    // Other versions go at any time.
    EXPECT_EQ(provider_remove(nullptr, "demo.pack", "1.0"), 1) << rt.last_error;
    EXPECT_FALSE(fs::exists(root / "packages" / "demo.pack" / "1.0"));
    // An explicit selection for "wide" now takes the place of the manifest default, and the same
    // removal that was refused above goes through.
    rt.selections["demo.pack"].features["wide"] = FeatureSelection{false, true, {}};
    EXPECT_EQ(provider_remove(nullptr, "demo.pack", "1.2"), 1) << rt.last_error;
    // 1.0 went first and 1.2 has just gone, so 1.1 is the one version left to choose.
    EXPECT_EQ(selected_package(rt, "demo.pack")->version, "1.1"); // falls back
    // Unknown versions and names that are not plain folder names get the same answer. ".." matters
    // most: joined to packages/demo.pack it would name the packages folder itself, with every
    // package in it.
    const struct {
        const char *id;
        const char *version;
    } refused[] = {
        {"demo.pack", "9.9"}, {"demo.pack", ".."}, {"demo.pack", "a/b"}, {"Demo", "1.1"}, {"demo.pack", "x."}};
    for (const auto &c : refused) {
        EXPECT_EQ(provider_remove(nullptr, c.id, c.version), 0) << c.version;
        EXPECT_EQ(rt.last_error, "Cannot remove package version.");
    }
    EXPECT_EQ(provider_remove(nullptr, nullptr, "1.1"), 0);

    // A version directory that is a link is removed as a link; its target stays.
    fs::create_directories(dir.path / "target");
    // A removal that went through the link would delete this file.
    write_file(dir.path / "target" / "keep", "k");
    fs::create_directory_symlink(dir.path / "target", root / "packages" / "demo.pack" / "7.0");
    EXPECT_EQ(provider_remove(nullptr, "demo.pack", "7.0"), 1) << rt.last_error;
    // symlink_status() looks at the link itself. A plain exists() follows it and would miss a link
    // whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "packages" / "demo.pack" / "7.0")));
    EXPECT_TRUE(fs::exists(dir.path / "target" / "keep"));

    // A package folder that is a link to a folder outside the mods root is not followed: the
    // removal is refused and the folder it leads to keeps every file.
    fs::create_directories(dir.path / "elsewhere" / "3.0");
    // The folder holds a manifest that fits the id and version asked for, so the refusal comes
    // from the link and not from a missing or different package.
    write_file(dir.path / "elsewhere" / "3.0" / "manifest.toml", manifest_head("other.pack", "3.0"));
    write_file(dir.path / "elsewhere" / "3.0" / "keep", "k");
    fs::create_directory_symlink(dir.path / "elsewhere", root / "packages" / "other.pack");
    EXPECT_EQ(provider_remove(nullptr, "other.pack", "3.0"), 0);
    EXPECT_EQ(rt.last_error, "Cannot remove package version.");
    EXPECT_TRUE(fs::exists(dir.path / "elsewhere" / "3.0" / "manifest.toml"));
    EXPECT_TRUE(fs::exists(dir.path / "elsewhere" / "3.0" / "keep"));
    // The link is left in place too: a refused removal changes nothing. The test then removes it
    // itself, before it looks at the last version of demo.pack.
    EXPECT_TRUE(fs::is_symlink(root / "packages" / "other.pack"));
    fs::remove(root / "packages" / "other.pack");

    // The package's folder stays while a version is left and goes with the last one.
    EXPECT_TRUE(fs::is_directory(root / "packages" / "demo.pack"));
    // 1.1 is in use, but "wide" was switched by the explicit selection above, so the last version
    // can go as well.
    EXPECT_EQ(provider_remove(nullptr, "demo.pack", "1.1"), 1) << rt.last_error;
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "packages" / "demo.pack")));
    // The clean-up stops at the package's own folder; packages/ stays even when it is empty.
    EXPECT_TRUE(fs::is_directory(root / "packages"));
}

TEST_F(ModInstall, StartUpCleansWhatACrashLeft)
{
    ASSERT_EQ(install("good.nesmod"), 1);
    ASSERT_EQ(install("v11.nesmod"), 1);
    // A backup whose version is missing goes back; one whose version exists goes away.
    fs::rename(root / "packages" / "demo.pack" / "1.0", root / ".replaced-1");
    // The state after a stop late in a replacement: 1.1 is in place and its backup is still there.
    // The rename before it gives the other state, where 1.0 exists as a backup alone. Neither
    // backup's name tells which package it holds.
    fs::copy(root / "packages" / "demo.pack" / "1.1", root / ".replaced-2", fs::copy_options::recursive);
    for (const char *name : {".staging-5", ".incoming-6", ".importing-7"})
        write_file(root / name / "partial", "p");
    // A name the runtime does not use for its own work has to survive the clean-up, so it cannot
    // simply delete everything beside packages/.
    write_file(root / "keep-me", "k");
    // Initializing again on the same root plays the part of the next program start.
    ASSERT_TRUE(mod_runtime_initialize(root, "zorvan-4-usa", "2bc67aa8", nullptr)) << rt.last_error;
    EXPECT_EQ(root_names(root), (std::vector<std::string>{"keep-me", "packages"}));
    EXPECT_TRUE(fs::exists(root / "packages" / "demo.pack" / "1.0" / "manifest.toml"));
    // Both versions are listed, so the backup is put back before the catalog is read; the other
    // way round 1.0 would be missing until the next scan.
    EXPECT_EQ(rt.catalog["demo.pack"].size(), 2u);
}

TEST(ModInstallNames, VersionsWithControlOrBidirectionalCharactersAreNoFolderName)
{
    // Letters beyond ASCII are fine, as C3 A9 (U+00E9) shows. Refused are the controls 7F, U+0085
    // and tab, and the direction marks U+202E, U+2066 and U+200F, wherever they stand in the name.
    // One literal is split in two because a hex escape takes in every hex digit that follows, so
    // the "1" would become part of it.
    const struct {
        const char *version;
        bool ok;
    } cases[] = {
        {"1.0", true},
        {"2.0-b\xC3\xA9ta", true},
        {"1.0\x7f", false},
        {"1.0\xC2\x85", false},
        {"1.0\xE2\x80\xAE", false},
        {"\xE2\x81\xA6"
         "1.0",
         false},
        {"1\xE2\x80\x8F.0", false},
        {"1.0\t", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(version_directory_name(c.version), c.ok) << c.version;
}
