// The game's mod operations as the netplay host's lobby transfer calls them: a package is
// exported from one mods root through the table and installed through it into another; the
// digest the table reports is the one Python's hashlib computes; a wrong digest, a size the
// runtime cannot take and missing buffers install nothing.
#include "netplay/nes_host_lobby.h"

#include "mods/nes/mod_runtime.h"
#include "netplay/vorel_netplay_host.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Builds a small mod package on disk, exports it through the operations table, and installs the
// resulting bytes into a second root. The mod runtime is shared by the whole process and works on
// the root opened last, so open_root decides where the next export reads and the next install
// writes. The file helpers create the package, compare its contents afterwards and supply the file
// for an independent digest.
void write_file(const fs::path &path, const std::string &text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    // The empty braces make the end iterator. A file that cannot be opened yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A package version folder of this game: one feature "turbo" and one data file.
void make_package(const fs::path &root, const std::string &id, const std::string &version)
{
    const fs::path dir = root / "packages" / id / version;
    write_file(dir / "manifest.toml",
               "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version +
                   "\"\nname = \"Turbo Pack\"\n\n[[target]]\ngame_id = \"zorvan-4-usa\"\n"
                   "rom_crc32 = \"2bc67aa8\"\n\n[[feature]]\nid = \"turbo\"\nname = \"Turbo\"\n");
    // The length is given because the data holds a zero byte: 5 escaped bytes and 10 characters of
    // text make 15, where a plain literal would stop after 3.
    write_file(dir / "data" / "table.bin", std::string("\x01\x02\x03\x00\xff tile data", 15));
}

// Gives the lowercase hex digest from a separate implementation, so the table is not checked
// against its own code. The path goes inside single quotes and must not contain one. If the
// command cannot run, the result is empty and the comparison fails.
std::string hashlib_sha256(const fs::path &file)
{
    std::string cmd = "/usr/bin/python3 -c \"import hashlib,sys; "
                      "sys.stdout.write(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())\" '" +
                      file.string() + "'";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[128];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

class NesHostLobbyMods : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char templ[] = "/tmp/lobby_mods_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override
    {
        // Moves the runtime off the test's roots before their files are deleted, so the next test
        // does not start with packages that are gone.
        nes_mod_runtime_initialize_c((dir / "empty").string().c_str(), "zorvan-4-usa", "2bc67aa8");
        // With an error code, remove_all reports a failure there instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // True only when the runtime returns 1; the packages folder is created first so that a new
    // root can be opened empty.
    static bool open_root(const fs::path &root)
    {
        fs::create_directories(root / "packages");
        return nes_mod_runtime_initialize_c(root.string().c_str(), "zorvan-4-usa", "2bc67aa8") == 1;
    }
};

TEST_F(NesHostLobbyMods, TheTableOffersTheTransferSlots)
{
    const vorel_netplay_mod_ops *m = nes_host_lobby_mod_ops();
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->export_package, nullptr);
    EXPECT_NE(m->free_blob, nullptr);
    EXPECT_NE(m->install, nullptr);
}

TEST_F(NesHostLobbyMods, ExportedPackageInstallsIntoAnotherRootWithItsDigest)
{
    const vorel_netplay_mod_ops *m = nes_host_lobby_mod_ops();
    const fs::path host = dir / "host", guest = dir / "guest";
    make_package(host, "turbo.pack", "1.2");
    ASSERT_TRUE(open_root(host));

    // The outputs start with junk values, so the checks below prove that the call wrote them.
    uint8_t *blob = (uint8_t *)1;
    size_t length = 99;
    char sha[65], error[192];
    memset(sha, 'x', sizeof sha);
    memset(error, 'x', sizeof error);
    ASSERT_EQ(m->export_package("turbo.pack", "1.2", &blob, &length, sha, error, nullptr), 1) << error;
    ASSERT_NE(blob, nullptr);
    ASSERT_GT(length, 0u);
    EXPECT_STREQ(error, "");
    // The bytes are copied before free_blob releases them; every install below uses this copy.
    const std::string archive((const char *)blob, length);
    m->free_blob(blob);
    write_file(dir / "turbo.nesmod", archive);
    EXPECT_EQ(std::string(sha), hashlib_sha256(dir / "turbo.nesmod"));

    // Refusals of export: an unknown package and missing buffers leave no blob.
    struct Refusal {
        // With buffers false the digest pointer is null. The error text is then not checked, only
        // that blob and length were reset.
        const char *id;
        bool buffers;
    } refusals[] = {{"no.such.pack", true}, {"turbo.pack", false}};
    for (const Refusal &r : refusals) {
        uint8_t *none = (uint8_t *)1;
        size_t none_length = 5;
        char none_sha[65] = "y", none_error[192] = "y";
        EXPECT_EQ(
            m->export_package(r.id, "1.2", &none, &none_length, r.buffers ? none_sha : nullptr, none_error, nullptr), 0)
            << r.id;
        EXPECT_EQ(none, nullptr) << r.id;
        EXPECT_EQ(none_length, 0u) << r.id;
        if (r.buffers) {
            EXPECT_NE(none_error[0], 0) << r.id;
        }
    }

    // The guest's root: a wrong digest, a length the runtime cannot take and missing buffers
    // install nothing; the right digest installs the package with its files as they were.
    ASSERT_TRUE(open_root(guest));
    char wrong[65];
    memcpy(wrong, sha, sizeof wrong);
    // Changing one hex digit keeps the digest well formed, so the refusal comes from the
    // comparison and not from the format.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    char id[96], version[32];
    struct Bad {
        const char *digest;
        // The length is passed apart from the data. One case claims more than 4 GiB over a small
        // buffer, so install must refuse it before reading the bytes.
        size_t length;
        bool buffers;
        const char *error;
    } bad[] = {
        {wrong, archive.size(), true,
         "the package that arrived is not the one the host sent (digest mismatch); nothing was installed"},
        {sha, archive.size() - 1, true,
         "the package that arrived is not the one the host sent (digest mismatch); nothing was installed"},
        {sha, (size_t)UINT32_MAX + 1, true, "archive is too large"},
        {sha, archive.size(), false, ""},
        {sha, 0, true, "nothing was received"},
    };
    for (const Bad &b : bad) {
        if (b.length > archive.size() && sizeof(size_t) <= 4)
            continue;
        // The id is filled first because a refused install must also clear it to an empty string.
        strcpy(id, "x");
        strcpy(version, "x");
        memset(error, 'x', sizeof error);
        EXPECT_EQ(m->install((const uint8_t *)archive.data(), b.length, b.digest, id, b.buffers ? version : nullptr,
                             error, nullptr),
                  0)
            << b.error;
        EXPECT_STREQ(error, b.error);
        EXPECT_STREQ(id, "");
        EXPECT_FALSE(fs::exists(guest / "packages" / "turbo.pack")) << b.error;
        // The runtime answers -1 for a package it does not have, so the refusal is confirmed in
        // its own list as well as on disk.
        EXPECT_EQ(nes_mod_runtime_have_package_c("turbo.pack", "1.2", nullptr, 0), -1) << b.error;
    }

    // The same archive and digest succeed after all the refusals, which shows that none of them
    // left anything behind that blocks an install.
    ASSERT_EQ(m->install((const uint8_t *)archive.data(), archive.size(), sha, id, version, error, nullptr), 1)
        << error;
    EXPECT_STREQ(id, "turbo.pack");
    EXPECT_STREQ(version, "1.2");
    EXPECT_STREQ(error, "");
    char name[64];
    EXPECT_EQ(nes_mod_runtime_have_package_c("turbo.pack", "1.2", name, sizeof name), 1);
    EXPECT_STREQ(name, "Turbo Pack");
    EXPECT_EQ(read_file(guest / "packages" / "turbo.pack" / "1.2" / "data" / "table.bin"),
              read_file(host / "packages" / "turbo.pack" / "1.2" / "data" / "table.bin"));

    // The guest's copy exports to the same bytes.
    ASSERT_EQ(m->export_package("turbo.pack", "1.2", &blob, &length, sha, error, nullptr), 1) << error;
    // The runtime is still on the guest's root, so this export reads the installed copy. Equal
    // bytes mean that packing does not depend on the root or on when the files were written, and a
    // guest can pass the package on under the same digest.
    EXPECT_EQ(std::string((const char *)blob, length), archive);
    m->free_blob(blob);
}

} // namespace
