// NES mod runtime: package-relative paths, confined resolution, safe archive names, whole-file
// reading and reading package files for built-in code.
#include "mod_runtime_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

using namespace pelnor;
using modtest::install_manifest;
using modtest::manifest_text;
namespace fs = std::filesystem;

namespace {

// A sparse file of `size` bytes (nothing but a hole).
void sparse_file(const fs::path &path, uint64_t size)
{
    // O_TRUNC empties an existing file, and ftruncate then extends it without writing data, so
    // even files at the size limits cost almost no disk space. The helper returns void because the
    // ASSERT macros require it; a failed one leaves only this helper, not the calling test.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t)size), 0);
    close(fd);
}

// Sets up one installed and committed package whose files the tests read through the flat
// function. Tests add files or links under package_dir, or change rt, to provoke one refusal at a
// time.
class ModPackageFiles : public modtest::ModRuntimeTest {
protected:
    fs::path package_dir;

    void SetUp() override
    {
        // The base set-up has to come first, since the lines below use the directory and runtime
        // of the base class.
        ModRuntimeTest::SetUp();
        package_dir = install_manifest(dir.path, "demo.pack", "1.0", manifest_text());
        modtest::write_file(package_dir / "data" / "level.bin", "LEVEL");
        modtest::write_file(package_dir / "empty.bin", "");
        open_catalog();
        // Stands for a real commit: the flag, plus a plan in which one plugin names the package.
        // Both are needed, as the last test shows by removing each in turn.
        rt.has_commit = true;
        rt.committed.plugins = {{"p.wide", "demo.pack", "wide", nullptr}};
    }

    // Reads through the flat function; the text read, or "!" + last_error on failure.
    std::string read(const char *relative)
    {
        // Both outputs start with values that no failure may leave behind, so the checks below
        // prove that the function itself resets them to null and 0.
        void *data = reinterpret_cast<void *>(1);
        int32_t size = -1;
        // Cleared so that the returned message belongs to this call. A refusal that sets no
        // message then comes back as a bare "!".
        rt.last_error.clear();
        if (!nes_mod_read_package_file("demo.pack", relative, &data, &size)) {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(size, 0);
            return "!" + rt.last_error;
        }
        // The length comes from size, so the text may contain zero bytes and need not end in one.
        std::string text(static_cast<const char *>(data), (size_t)size);
        // The caller owns the block and hands it back through the runtime's own free function,
        // after the text has been copied out.
        nes_mod_runtime_free_blob_c(data);
        return text;
    }
};

} // namespace

TEST(ModPaths, PackageRelativePathTable)
{
    // The rule works on whole segments: ".." is refused as a segment but "a..b" is an ordinary
    // name. Empty segments pass, as in "a//b" and "a/". A backslash or a colon is refused wherever
    // it stands.
    const struct {
        const char *text;
        bool ok;
    } rows[] = {{"a/b.txt", true}, {"a//b", true},  {"a/", true},    {"a..b/c", true}, {".hidden", true},
                {"/a", false},     {"c:x", false},  {"../a", false}, {"a/./b", false}, {"a/..", false},
                {"", false},       {"a\\b", false}, {"\\a", false},  {".", false},     {"a/:b", false}};
    for (const auto &row : rows)
        EXPECT_EQ(package_relative_path(row.text), row.ok) << row.text;
}

TEST(ModPaths, SafeArchiveNameTable)
{
    // Stricter than the table above in some ways and looser in others. A backslash is accepted as
    // a separator, but a trailing separator is refused. Windows device names are matched without
    // regard to case and up to the dot, so "CON.txt" and "Nul" fail while "console.txt" and
    // "com0.bin" pass. Only a whole ".git" segment is refused, not ".gitignore".
    const struct {
        // A std::string because two rows build names of 512 and 513 letters, the last length
        // accepted and the first refused.
        std::string name;
        bool ok;
    } rows[] = {
        {"Assets/pic.png", true},
        {"com0.bin", true},
        {"console.txt", true},
        {"a\\b.txt", true},
        {"a//b", true},
        {"a\\/b", true},
        {"é/ü.png", true},
        {std::string(512, 'a'), true},
        {std::string(513, 'a'), false},
        {"CON.txt", false},
        {"lpt1", false},
        {"a/aux.x", false},
        {"dir/", false},
        {"dir\\", false},
        {"a ", false},
        {"a.", false},
        {"a/b./c", false},
        {".git/config", false},
        {"a/.git", false},
        {"a|b", false},
        {"a<b", false},
        {"a*b", false},
        {"a?b", false},
        {"a\"b", false},
        {"a:b", false},
        {"c:x", false},
        {"/a", false},
        {"\\a", false},
        {"", false},
        {"a/./b", false},
        {"a/../b", false},
        {"a\tb", false},
        {"Nul", false},
        {"COM9.x", false},
        {".gitignore", true},
    };
    for (const auto &row : rows)
        EXPECT_EQ(safe_archive_name(row.name), row.ok) << row.name;
}

TEST(ModPaths, ReadFileLimit)
{
    TempDir dir;
    // Starts with three bytes, so the exact size checked below also shows that reading replaces
    // the contents and does not append.
    std::vector<uint8_t> bytes{1, 2, 3};
    std::string error;
    sparse_file(dir.path / "exact.bin", k_read_file_limit);
    ASSERT_TRUE(read_file(dir.path / "exact.bin", bytes, error)) << error;
    EXPECT_EQ(bytes.size(), k_read_file_limit);
    // Emptied so that the check after the refusal can tell whether any bytes were stored.
    bytes = {};
    sparse_file(dir.path / "over.bin", k_read_file_limit + 1);
    EXPECT_FALSE(read_file(dir.path / "over.bin", bytes, error));
    EXPECT_EQ(error, "archive is too large");
    EXPECT_TRUE(bytes.empty());

    modtest::write_file(dir.path / "empty.bin", "");
    // An empty file is a success that must still remove the old byte.
    bytes = {9};
    EXPECT_TRUE(read_file(dir.path / "empty.bin", bytes, error));
    EXPECT_TRUE(bytes.empty());

    ASSERT_EQ(mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir.path / "folder");
    // What is not a regular file gives the same text as a missing one. The FIFO has no writer, so
    // a plain blocking open would never return.
    for (const char *name : {"fifo", "folder", "missing"}) {
        EXPECT_FALSE(read_file(dir.path / name, bytes, error));
        EXPECT_EQ(error, "cannot open " + (dir.path / name).string());
    }
}

TEST(ModPaths, LinkTest)
{
    TempDir dir;
    modtest::write_file(dir.path / "file", "x");
    fs::create_symlink(dir.path / "file", dir.path / "link");
    fs::create_symlink(dir.path / "nothing", dir.path / "dangling");
    std::error_code ec;
    EXPECT_FALSE(hd_path_is_link(dir.path / "file", ec));
    EXPECT_FALSE(ec);
    EXPECT_FALSE(hd_path_is_link(dir.path, ec));
    EXPECT_TRUE(hd_path_is_link(dir.path / "link", ec));
    // The link itself is examined and not its target, so a missing target makes no difference.
    EXPECT_TRUE(hd_path_is_link(dir.path / "dangling", ec));
    // A path whose status cannot be read is reported as a link. Code that refuses links therefore
    // refuses it too, without looking at ec.
    EXPECT_TRUE(hd_path_is_link(dir.path / "missing", ec));
    EXPECT_TRUE(ec); // the status could not be read
}

TEST_F(ModPackageFiles, ReadsConfinedFiles)
{
    EXPECT_EQ(read("data/level.bin"), "LEVEL");
    EXPECT_EQ(read("data//level.bin"), "LEVEL");
    // Success with no bytes gives "", which differs from the "!" of a failure.
    EXPECT_EQ(read("empty.bin"), "");
    // The first row would lead back to the very file that was read above, yet it is refused on its
    // text alone. "data" passes the path rules, since it exists and is no link, and fails only
    // when read because it is a directory.
    const struct {
        const char *relative;
        std::string error;
    } rows[] = {
        {"../1.0/data/level.bin", "!demo.pack: Package file path must be relative to its package"},
        {"/etc/passwd", "!demo.pack: Package file path must be relative to its package"},
        {"data\\level.bin", "!demo.pack: Package file path must be relative to its package"},
        {"data/missing.bin", "!demo.pack: Package file is missing or is a link: data/missing.bin"},
        {"data", "!demo.pack: cannot read data"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(read(row.relative), row.error) << row.relative;
}

TEST_F(ModPackageFiles, LinksAnywhereAreRefused)
{
    fs::create_directories(dir.path / "outside");
    modtest::write_file(dir.path / "outside" / "secret.bin", "SECRET");
    // One link stands in the middle of a path and the other at its end, so testing only the last
    // component would miss the first.
    fs::create_directory_symlink(dir.path / "outside", package_dir / "linked");
    fs::create_symlink(dir.path / "outside" / "secret.bin", package_dir / "data" / "file-link.bin");
    EXPECT_EQ(read("linked/secret.bin"), "!demo.pack: Package file is missing or is a link: linked/secret.bin");
    EXPECT_EQ(read("data/file-link.bin"), "!demo.pack: Package file is missing or is a link: data/file-link.bin");

    // The package root itself being a link.
    fs::rename(package_dir, dir.path / "real");
    fs::create_directory_symlink(dir.path / "real", package_dir);
    EXPECT_EQ(read("data/level.bin"), "!demo.pack: Package file root is missing or is a link");
    std::string error;
    fs::path out;
    // Takes the package directly and needs no commit, but applies the same rule to the root with a
    // wording of its own.
    EXPECT_FALSE(hd_asset_path(*selected_package(rt, "demo.pack"), "data/level.bin", out, &error));
    EXPECT_EQ(error, "HD pack asset root is missing or is a link");
}

TEST_F(ModPackageFiles, SizeLimit)
{
    sparse_file(package_dir / "exact.bin", k_package_file_limit);
    sparse_file(package_dir / "over.bin", k_package_file_limit + 1);
    void *data = nullptr;
    int32_t size = 0;
    ASSERT_EQ(nes_mod_read_package_file("demo.pack", "exact.bin", &data, &size), 1);
    EXPECT_EQ((uint64_t)size, k_package_file_limit);
    // A hole reads as zeros. Reading the last byte shows that the block really extends to the
    // reported size.
    EXPECT_EQ(static_cast<const uint8_t *>(data)[size - 1], 0);
    nes_mod_runtime_free_blob_c(data);
    // One byte over the limit gives the same text as any other file that cannot be read.
    EXPECT_EQ(read("over.bin"), "!demo.pack: cannot read over.bin");
    ASSERT_EQ(mkfifo((package_dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(read("fifo"), "!demo.pack: cannot read fifo");
}

TEST_F(ModPackageFiles, OnlyCommittedPackagesOfThisGame)
{
    void *data = nullptr;
    int32_t size = 0;
    // Leaving out either output pointer is refused, and in the second call the other output stays
    // null.
    EXPECT_EQ(nes_mod_read_package_file("demo.pack", "data/level.bin", nullptr, &size), 0);
    EXPECT_EQ(nes_mod_read_package_file("demo.pack", "data/level.bin", &data, nullptr), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(nes_mod_read_package_file(nullptr, "data/level.bin", &data, &size), 0);
    EXPECT_EQ(nes_mod_read_package_file("demo.pack", nullptr, &data, &size), 0);

    // Each row breaks one condition and leaves the others intact, so each refusal has a single
    // cause.
    const struct {
        const char *name;
        void (*change)(Runtime &);
    } refusals[] = {
        {"not initialised", [](Runtime &r) { r.initialized = false; }},
        {"no commit", [](Runtime &r) { r.has_commit = false; }},
        {"not in the plan", [](Runtime &r) { r.committed.plugins[0].package_id = "other.pack"; }},
        {"other game", [](Runtime &r) { r.target_crc32 = "00000000"; }},
    };
    for (const auto &row : refusals) {
        // The whole runtime is copied and put back, so changes do not pile up from row to row.
        Runtime saved = rt;
        row.change(rt);
        EXPECT_EQ(read("data/level.bin"), "!") << row.name; // refused without a message
        rt = saved;
    }
    // Reading works again after the last restore, so the refusals came from the changes and not
    // from lasting damage.
    EXPECT_EQ(read("data/level.bin"), "LEVEL");
}
