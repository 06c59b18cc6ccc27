// Owner files of the NES mod runtime: SHA-1 text, normalisation and status texts of raw, NES and
// N64 files, the check cache, the commit's snapshot of verified paths and the flat queries.
#include "mod_runtime_fixture.h"

#include <chrono>
#include <cstring>
#include <random>
#include <sys/stat.h>
#include <sys/types.h>

namespace fs = std::filesystem;
using namespace pelnor;
using modtest::install_manifest;
using modtest::manifest_head;
using modtest::write_file;

namespace {

// The UTF-8 bytes of U+2014, written as escapes so that the expected texts do not depend on the
// source encoding. It is a macro because adjacent string literals join at compile time, which a
// variable could not do.
#define DASH "\xE2\x80\x94"

// Copies by range, so zero bytes inside the data survive.
std::string bytes_text(const std::vector<uint8_t> &b) { return std::string(b.begin(), b.end()); }

// The output of mt19937 for a given seed is fixed by the C++ standard, so a failing case can be
// repeated with the same bytes on another machine.
std::vector<uint8_t> random_bytes(size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> out(size);
    for (uint8_t &b : out)
        b = (uint8_t)gen();
    return out;
}

// Builds one [[external_rom]] table as manifest text. The arguments go in unescaped, so they must
// not hold quotes or backslashes. The identity is fixed, and it is the text that the "Verified"
// statuses end with.
std::string rom_section(const std::string &feature, const std::string &id, const std::string &format, int64_t size,
                        const std::vector<std::string> &digests, bool required = true,
                        const std::string &label = "Owner ROM")
{
    std::string list;
    // The first digest opens with a bare quote and later ones with a comma, so two digests a and b
    // give "a", "b" and no digests give an empty list.
    for (const std::string &d : digests)
        list += (list.empty() ? "\"" : ", \"") + d + "\"";
    return "\n[[external_rom]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + label +
           "\"\nformat = \"" + format + "\"\nidentity = \"Other Game (USA)\"\nnormalized_sha1 = [" + list +
           "]\nsize = " + std::to_string(size) + "\nrequired = " + (required ? "true" : "false") + "\n";
}

std::string feature(const std::string &id) { return "\n[[feature]]\nid = \"" + id + "\"\nname = \"F " + id + "\"\n"; }

class OwnerRom : public modtest::ModRuntimeTest {
protected:
    // Installs a package "demo.pack" 1.0 with the feature "wide" and the given owner-file
    // sections, opens the catalog and returns the package in use.
    const Package &install(const std::string &roms, const std::string &features = feature("wide"))
    {
        // The manifest has to be on disk before the catalog is opened, because the package is then
        // looked up in what the catalog found.
        install_manifest(dir.path, "demo.pack", "1.0", manifest_head() + features + roms);
        open_catalog();
        const Package *p = selected_package(rt, "demo.pack");
        EXPECT_NE(p, nullptr);
        return *p;
    }
    // Resources are selected by package and resource id alone, without the feature. Only the path
    // text is stored here; the file is judged later by whichever check or query runs.
    void choose(const std::string &resource, const fs::path &path)
    {
        rt.selections["demo.pack"].resources[resource] = path.string();
    }
    fs::path file(const std::string &name, const std::vector<uint8_t> &bytes)
    {
        fs::path p = dir.path / "owner" / name;
        write_file(p, bytes_text(bytes));
        return p;
    }
    // The index is the position of the section in the manifest. Forcing is the default, so a test
    // that wants an answer from the cache must pass false.
    CheckResult check(const Package &p, size_t index, bool force = true)
    {
        return verify_external_rom(rt, p, p.external_roms.at(index), force);
    }
};

// An iNES header for the given PRG/CHR units and header bytes 6, 7 and 9.
std::vector<uint8_t> ines_header(uint8_t prg, uint8_t chr, uint8_t b6 = 0, uint8_t b7 = 0, uint8_t b9 = 0)
{
    // Sixteen bytes: the magic, the two unit counts, then the flag bytes. A PRG unit is 16384
    // bytes and a CHR unit 8192, so counts of 1 and 1 announce 24576 bytes of data after the
    // header.
    std::vector<uint8_t> h = {'N', 'E', 'S', 0x1A, prg, chr, b6, b7, 0, b9, 0, 0, 0, 0, 0, 0};
    return h;
}

// The first argument is taken by value and extended, so the caller's vector stays as it was and
// calls can be nested.
std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(ModSha1, FipsExamples)
{
    const std::string million(1000000, 'a');
    // The 56-character text matters for padding: 56 bytes plus the 0x80 marker and the 8-byte
    // length make 65, one more than a block, so a second block is needed. The million letters
    // exercise many blocks in a row.
    const struct {
        std::string input, digest;
    } cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    // Only the first ten characters are printed on failure, which keeps the million-letter case
    // readable.
    for (const auto &c : cases)
        EXPECT_EQ(sha1_hex(c.input.data(), c.input.size()), c.digest) << c.input.substr(0, 10);
}

TEST(ModSha1, RandomBuffersAgainstHashlib)
{
    TempDir dir;
    std::vector<std::vector<uint8_t>> buffers;
    // The sizes sit around the padding edges. 55 + 1 + 8 = 64 still fits in one block and 56 does
    // not; 119 and 120 are the same edge one block later. 63, 64 and 65 straddle the block size
    // itself.
    const size_t sizes[] = {1, 55, 56, 63, 64, 65, 119, 120, 128, 1000, 4097, 70001};
    for (size_t i = 0; i < std::size(sizes); i++) {
        buffers.push_back(random_bytes(sizes[i], (unsigned)i + 7));
        write_file(dir.path / ("b" + std::to_string(i)), bytes_text(buffers.back()));
    }
    // The script reads b0, b1 and so on and writes each digest to the h file of the same number.
    // hexdigest gives lower-case text and no newline is added, so the files can be compared
    // directly. If the script fails there is nothing to compare with, hence the assertion.
    ASSERT_TRUE(modtest::run_python(dir.path, "import hashlib\nfor i in range(" + std::to_string(buffers.size()) +
                                                  "):\n    d=hashlib.sha1(open('" + dir.path.string() +
                                                  "/b%d'%i,'rb').read()).hexdigest()\n    open('" + dir.path.string() +
                                                  "/h%d'%i,'w').write(d)\n"));
    for (size_t i = 0; i < buffers.size(); i++)
        EXPECT_EQ(sha1_hex(buffers[i]), modtest::read_file(dir.path / ("h" + std::to_string(i)))) << sizes[i];
}

// This is the form of the keys in rt.external_rom_paths, as in "demo.pack:wide:req" further down.
TEST(ModSha1, OwnerRomKey) { EXPECT_EQ(external_rom_key("p", "f", "r"), "p:f:r"); }

// Every format with its normalisation and each status text byte for byte.
TEST_F(OwnerRom, FormatsAndStatusTexts)
{
    // N64: one digest of the big-endian image verifies all three byte orders.
    std::vector<uint8_t> n64 = random_bytes(66, 1);
    // 80 37 12 40 at the start marks the big-endian order; the other two orders are recognised by
    // the same four bytes rearranged.
    n64[0] = 0x80, n64[1] = 0x37, n64[2] = 0x12, n64[3] = 0x40;
    std::vector<uint8_t> swapped = n64, little = n64;
    // The length of 66 is even, so every byte has a partner, including the last pair at 64 and 65.
    for (size_t i = 0; i + 1 < swapped.size(); i += 2)
        std::swap(swapped[i], swapped[i + 1]);
    // Only whole groups of four are reversed. With 66 bytes the last group starts at 60, and bytes
    // 64 and 65 stay in place, so normalising a little-endian file must leave such a tail alone to
    // reach the same digest.
    for (size_t i = 0; i + 3 < little.size(); i += 4)
        std::reverse(little.begin() + (ptrdiff_t)i, little.begin() + (ptrdiff_t)i + 4);
    // Guards the test data: if the rearranging did nothing, all three files would be the same
    // big-endian image and the cases would prove little.
    ASSERT_EQ(swapped[0], 0x37);
    ASSERT_EQ(little[0], 0x40);
    std::vector<uint8_t> zero = n64;
    // Four zero bytes match none of the three orders, while the rest of the image is unchanged.
    zero[0] = zero[1] = zero[2] = zero[3] = 0;

    // NES: 1 PRG unit, 1 CHR unit = 24576 bytes.
    const std::vector<uint8_t> body = random_bytes(24576, 2);
    // The digest covers the body without a header, so the same value must verify the file with a
    // header and the one without.
    const std::string nes_sha = sha1_hex(body);
    // NES 2.0 with byte 9 = 0x01: 257 PRG units, no CHR.
    const std::vector<uint8_t> big_body = random_bytes(257 * 16384, 3);

    const std::vector<uint8_t> raw = random_bytes(100, 4);
    // Format, size and digest go into the manifest, bytes into the chosen file, and ok and status
    // are what the check must return.
    const struct Case {
        const char *name;
        std::string format;
        // The size after normalisation, not that of the file: "nes_header" holds 16 + 24576 =
        // 24592 bytes but is declared as 24576. The "n64_short" row declares its true size of 3,
        // so its refusal comes from having fewer than four bytes to tell the order by.
        int64_t size;
        std::string digest;
        // The NES rows also fix the order of the tests. "nes_header_size" announces 2 * 16384 +
        // 8192 = 40960 bytes and gets the size text although its file is shorter, so the header's
        // total is compared with the manifest first. "nes_extra_byte" announces the right total
        // and is refused only for its file length. The same extra byte without a header is a plain
        // size error.
        std::vector<uint8_t> bytes;
        bool ok;
        // For NES 2.0 the low half of byte 9 extends the PRG count and the high half the CHR
        // count. 0x01 with a PRG byte of 1 gives 256 + 1 = 257 units; a half equal to F selects
        // the exponent form, which is refused for either count.
        std::string status;
    } cases[] = {
        {"n64_big", "n64", 66, sha1_hex(n64), n64, true, "Verified " DASH " Other Game (USA)"},
        {"n64_swapped", "n64", 66, sha1_hex(n64), swapped, true, "Verified " DASH " Other Game (USA)"},
        {"n64_little", "n64", 66, sha1_hex(n64), little, true, "Verified " DASH " Other Game (USA)"},
        {"n64_zero", "n64", 66, sha1_hex(n64), zero, false, "Unrecognized N64 ROM byte order"},
        {"n64_short", "n64", 3, sha1_hex(n64), {0x80, 0x37, 0x12}, false, "Cannot read selected file"},
        {"n64_size", "n64", 65, sha1_hex(n64), n64, false, "Wrong size " DASH " expected 65 bytes"},
        {"raw", "raw", 100, sha1_hex(raw), raw, true, "Verified " DASH " Other Game (USA)"},
        {"raw_long", "raw", 99, sha1_hex(raw), raw, false, "Wrong size " DASH " expected 99 bytes"},
        {"raw_other", "raw", 100, std::string(40, 'a'), raw, false,
         "Checksum mismatch " DASH " unsupported ROM revision"},
        {"nes_header", "nes", 24576, nes_sha, cat(ines_header(1, 1), body), true, "Verified " DASH " Other Game (USA)"},
        {"nes_headerless", "nes", 24576, nes_sha, body, true, "Verified " DASH " Other Game (USA)"},
        {"nes_extra_byte", "nes", 24576, nes_sha, cat(cat(ines_header(1, 1), body), {0}), false,
         "Malformed or truncated NES ROM image"},
        {"nes_headerless_long", "nes", 24576, nes_sha, cat(body, {0}), false,
         "Wrong normalized NES size " DASH " expected 24576 bytes"},
        {"nes_header_size", "nes", 24576, nes_sha, cat(ines_header(2, 1), body), false,
         "Wrong normalized NES size " DASH " expected 24576 bytes"},
        {"nes_trainer", "nes", 24576, nes_sha, cat(ines_header(1, 1, 0x04), body), false,
         "Trainer-bearing NES ROMs are unsupported"},
        {"nes2_exponent_prg", "nes", 24576, nes_sha, cat(ines_header(1, 1, 0, 0x08, 0x0F), body), false,
         "NES 2.0 exponent-sized ROMs are unsupported"},
        {"nes2_exponent_chr", "nes", 24576, nes_sha, cat(ines_header(1, 1, 0, 0x08, 0xF0), body), false,
         "NES 2.0 exponent-sized ROMs are unsupported"},
        {"nes2_high_prg", "nes", 257 * 16384, sha1_hex(big_body), cat(ines_header(1, 0, 0, 0x08, 0x01), big_body), true,
         "Verified " DASH " Other Game (USA)"},
        // Byte 9 counts only for NES 2.0 headers (byte 7 & 0x0C == 0x08).
        {"ines_ignores_byte9", "nes", 24576, nes_sha, cat(ines_header(1, 1, 0, 0x00, 0x0F), body), true,
         "Verified " DASH " Other Game (USA)"},
    };
    // All cases share one package. The number i ties together the section, the resource id "r" + i
    // and the index into external_roms, so the sections must be added in table order.
    std::string sections;
    for (size_t i = 0; i < std::size(cases); i++)
        sections += rom_section("wide", "r" + std::to_string(i), cases[i].format, cases[i].size, {cases[i].digest});
    const Package &p = install(sections);
    for (size_t i = 0; i < std::size(cases); i++) {
        // The case name is also the file name, so each case has a file of its own.
        choose("r" + std::to_string(i), file(cases[i].name, cases[i].bytes));
        CheckResult r = check(p, i);
        EXPECT_EQ(r.ok, cases[i].ok) << cases[i].name;
        EXPECT_EQ(r.status, cases[i].status) << cases[i].name;
    }
}

TEST_F(OwnerRom, NothingChosenAndUnreadablePaths)
{
    // The two sections differ only in the required flag, which alone decides the wording for an
    // empty selection.
    const Package &p = install(rom_section("wide", "req", "raw", 4, {std::string(40, 'a')}) +
                               rom_section("wide", "opt", "raw", 4, {std::string(40, 'a')}, false));
    EXPECT_EQ(check(p, 0).status, "Not selected " DASH " required before enabling");
    EXPECT_EQ(check(p, 1).status, "Not selected " DASH " optional");
    EXPECT_TRUE(rt.resource_cache.empty()); // nothing chosen: nothing cached

    const fs::path fifo = dir.path / "fifo";
    // Opening a FIFO for reading normally waits for a writer. None exists here, so a check that
    // simply opened the path would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(dir.path / "absent", dir.path / "dangling");
    // In order: a FIFO, a link without a target, a directory, a path that does not exist, and a
    // name that is not valid UTF-8. All five must end in the same status and none may throw.
    const std::string bad[] = {fifo.string(), (dir.path / "dangling").string(), "/", (dir.path / "missing").string(),
                               dir.path.string() + "/\xff\xfe.bin"};
    for (const std::string &path : bad) {
        rt.selections["demo.pack"].resources["req"] = path;
        CheckResult r = check(p, 0);
        EXPECT_FALSE(r.ok) << path;
        EXPECT_EQ(r.status, "Cannot read selected file") << path;
    }
    // A file that cannot be read leaves no entry either, so a later check starts afresh once the
    // file is there.
    EXPECT_TRUE(rt.resource_cache.empty());
}

// A raw file one byte too long is refused by its size alone: the file is far above the read
// limit (sparse), so reading it would have said "Cannot read selected file".
TEST_F(OwnerRom, WrongRawSizeIsRefusedWithoutReading)
{
    // 256 * 1024 * 1024 + 1 bytes. The file is made one byte longer still, so the size differs
    // from the manifest by the smallest possible amount.
    const int64_t size = 268435457;
    const Package &p = install(rom_section("wide", "r", "raw", size, {std::string(40, 'a')}));
    const fs::path big = dir.path / "big.bin";
    write_file(big, "x");
    // Growing the file this way writes no data, so the test stays quick. resize_file needs an
    // existing file, which is why one byte is written first.
    fs::resize_file(big, (uintmax_t)size + 1);
    choose("r", big);
    EXPECT_EQ(check(p, 0).status, "Wrong size " DASH " expected 268435457 bytes");
}

TEST_F(OwnerRom, CacheAnswersUntilPathSizeOrWriteTimeChange)
{
    // The same length is used for the good and the replaced bytes, so size never gives the change
    // away.
    const std::vector<uint8_t> good = random_bytes(64, 9);
    const Package &p = install(rom_section("wide", "r", "raw", 64, {sha1_hex(good)}));
    const fs::path path = file("rom.bin", good);
    choose("r", path);
    // Nothing is cached yet, so even an unforced check reads the file here, and it stores the
    // result.
    ASSERT_TRUE(check(p, 0, false).ok);
    ASSERT_EQ(rt.resource_cache.size(), 1u);
    // The key holds package, version, resource and expected digest, so an update that changes the
    // version or the digest does not meet the old answer. The path is not part of the key.
    EXPECT_EQ(rt.resource_cache.begin()->first, "demo.pack:1.0:r:" + sha1_hex(good));

    // Replace the bytes, keep size and write time: the unforced check answers from the cache.
    const auto stamp = fs::last_write_time(path);
    write_file(path, bytes_text(random_bytes(64, 10)));
    // Writing moved the time forward. Putting it back makes the new bytes look unchanged to the
    // cache.
    fs::last_write_time(path, stamp);
    EXPECT_TRUE(check(p, 0, false).ok);
    // Forced: read again.
    CheckResult forced = check(p, 0, true);
    EXPECT_FALSE(forced.ok);
    // The forced result also replaces the cached one, which the next step relies on.
    EXPECT_EQ(forced.status, "Checksum mismatch " DASH " unsupported ROM revision");

    // The good bytes back under the old time: the cache now holds the mismatch...
    write_file(path, bytes_text(good));
    fs::last_write_time(path, stamp);
    EXPECT_FALSE(check(p, 0, false).ok);
    // ...until the write time moves.
    fs::last_write_time(path, stamp + std::chrono::seconds(5));
    // Five whole seconds also show up on file systems that store coarse times.
    EXPECT_TRUE(check(p, 0, false).ok);
}

TEST_F(OwnerRom, MissingFilesListAndBuffer)
{
    const std::string a(40, 'a');
    // "alpha" lacks two required files but must be listed once, "beta" lacks only an optional one,
    // and "delta" asks for none. That leaves alpha and gamma, so the count is of features, not
    // files.
    const Package &p =
        install(rom_section("alpha", "r1", "raw", 4, {a}) + rom_section("alpha", "r2", "raw", 4, {a}) +
                    rom_section("beta", "r3", "raw", 4, {a}, false) + rom_section("gamma", "r4", "raw", 4, {a}),
                feature("alpha") + feature("beta") + feature("gamma") + feature("delta"));
    (void)p;
    char buffer[32];
    // Filling the buffer with 'x' shows that the terminating NUL comes from the call and not from
    // earlier contents.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(nes_mod_runtime_missing_files_c("demo.pack", buffer, sizeof buffer), 2);
    EXPECT_STREQ(buffer, "alpha,gamma");
    // "alpha,gamma" is 11 bytes: 12 fit with the NUL, 11 do not.
    EXPECT_EQ(nes_mod_runtime_missing_files_c("demo.pack", buffer, 12), 2);
    EXPECT_STREQ(buffer, "alpha,gamma");
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(nes_mod_runtime_missing_files_c("demo.pack", buffer, 11), 2);
    // A list that does not fit is dropped whole, not cut to "alpha,gamm", which would name a
    // feature that does not exist. The count is still 2, so the caller can tell this from an empty
    // list.
    EXPECT_STREQ(buffer, "");
    // With no buffer the call still gives the count.
    EXPECT_EQ(nes_mod_runtime_missing_files_c("demo.pack", nullptr, 0), 2);
    std::memset(buffer, 'x', sizeof buffer);
    // An unknown package counts as missing nothing, and the buffer is still cleared.
    EXPECT_EQ(nes_mod_runtime_missing_files_c("other.pack", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(nes_mod_runtime_missing_files_c(nullptr, buffer, sizeof buffer), 0);

    // A verified file removes its feature; the missing-files query reads each file once and
    // then answers from the cache.
    const std::vector<uint8_t> four = {1, 2, 3, 4};
    // Installs over the same package and version and opens the catalog again, so from here the
    // lookups see the new manifest with a single owner file.
    const Package &q =
        install(rom_section("alpha", "r1", "raw", 4, {sha1_hex(four)}), feature("alpha") + feature("beta"));
    (void)q;
    choose("r1", file("four.bin", four));
    EXPECT_EQ(nes_mod_runtime_missing_files_c("demo.pack", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    rt.initialized = false;
    EXPECT_EQ(nes_mod_runtime_missing_files_c("demo.pack", buffer, sizeof buffer), 0);
}

TEST_F(OwnerRom, PackageWithoutOwnerFilesMissesNothing)
{
    install("");
    // Starts non-empty, so the empty string afterwards must have been written by the call.
    char buffer[8] = "x";
    EXPECT_EQ(nes_mod_runtime_missing_files_c("demo.pack", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
}

TEST_F(OwnerRom, CommitSnapshotOfPaths)
{
    const std::vector<uint8_t> good = {9, 8, 7, 6};
    const std::string sha = sha1_hex(good);
    // "wide" has one required and one optional file. "tall" needs a file that is never chosen, so
    // any step that wrongly looked at it would fail.
    const Package &p = install(rom_section("wide", "req", "raw", 4, {sha}, true, "Required ROM") +
                                   rom_section("wide", "opt", "raw", 4, {sha}, false, "Optional ROM") +
                                   rom_section("tall", "other", "raw", 4, {sha}, true, "Other ROM"),
                               feature("wide") + feature("tall"));
    // Only "wide" is enabled; "tall" stays disabled for the last part of the test.
    rt.selections["demo.pack"].features["wide"].enabled = true;
    rt.selections["demo.pack"].features["wide"].explicit_ = true;
    Validation plan;
    plan.plugins.push_back({"demo.one", "demo.pack", "wide", nullptr});
    plan.plugins.push_back({"demo.two", "demo.pack", "wide", nullptr}); // the pair is handled once
    const fs::path good_path = file("good.bin", good);
    // An entry that no snapshot would produce. Whether it is still there tells a table left alone
    // from one that was replaced.
    rt.external_rom_paths["stale:key:x"] = "old";

    std::string error;
    // The required file is missing: the table stays as it was.
    EXPECT_FALSE(snapshot_committed_external_rom_paths(rt, plan, error));
    EXPECT_EQ(error, "Required ROM: Not selected " DASH " required before enabling");
    // A failed snapshot must not clear or half fill the table that earlier commits set up.
    EXPECT_EQ(rt.external_rom_paths.count("stale:key:x"), 1u);

    // Required chosen, optional not chosen: passes; the feature "tall" is not in the plan.
    choose("req", good_path);
    ASSERT_TRUE(snapshot_committed_external_rom_paths(rt, plan, error)) << error;
    // Comparing the whole map shows three things at once: the old entry is gone, the optional file
    // that was not chosen has no entry, and "tall" was not visited.
    EXPECT_EQ(rt.external_rom_paths, (std::map<std::string, std::string>{{"demo.pack:wide:req", good_path.string()}}));

    // An optional file that is chosen but fails stops the snapshot with its label.
    choose("opt", file("bad.bin", {1, 1, 1, 1}));
    EXPECT_FALSE(snapshot_committed_external_rom_paths(rt, plan, error));
    EXPECT_EQ(error, "Optional ROM: Checksum mismatch " DASH " unsupported ROM revision");
    choose("opt", good_path);
    ASSERT_TRUE(snapshot_committed_external_rom_paths(rt, plan, error)) << error;
    // Both resources point at the same file and still get an entry each, since the key contains
    // the resource id.
    EXPECT_EQ(rt.external_rom_paths.size(), 2u);

    // A package or feature that is gone.
    Validation gone;
    gone.plugins.push_back({"x", "missing.pack", "wide", nullptr});
    EXPECT_FALSE(snapshot_committed_external_rom_paths(rt, gone, error));
    EXPECT_EQ(error, "Committed plugin package is unavailable.");
    // "tall" is in the manifest but not enabled, while "nope" below does not exist at all. Both
    // give the same text.
    gone.plugins[0] = {"x", "demo.pack", "tall", nullptr}; // present but not enabled
    EXPECT_FALSE(snapshot_committed_external_rom_paths(rt, gone, error));
    EXPECT_EQ(error, "Committed plugin feature is unavailable.");
    gone.plugins[0] = {"x", "demo.pack", "nope", nullptr};
    EXPECT_FALSE(snapshot_committed_external_rom_paths(rt, gone, error));
    EXPECT_EQ(error, "Committed plugin feature is unavailable.");
    (void)p;
}

TEST_F(OwnerRom, FlatPathQueries)
{
    const std::vector<uint8_t> good = {5, 5, 5, 5};
    install(rom_section("wide", "req", "raw", 4, {sha1_hex(good)}, true, "Required ROM"));
    const fs::path path = file("good.bin", good);
    // The table is filled by hand, so the first query is tested apart from the snapshot that
    // normally fills it.
    rt.external_rom_paths["demo.pack:wide:req"] = path.string();

    // The committed path needs a commit.
    EXPECT_EQ(nes_mod_external_rom_path("demo.pack", "wide", "req"), nullptr);
    rt.has_commit = true;
    // Asserted first because building a std::string from a null pointer is undefined.
    ASSERT_NE(nes_mod_external_rom_path("demo.pack", "wide", "req"), nullptr);
    EXPECT_EQ(std::string(nes_mod_external_rom_path("demo.pack", "wide", "req")), path.string());
    EXPECT_EQ(nes_mod_external_rom_path("demo.pack", "wide", "other"), nullptr);
    EXPECT_EQ(nes_mod_external_rom_path(nullptr, "wide", "req"), nullptr);

    // The online path checks the file now, and needs no commit.
    rt.has_commit = false;
    EXPECT_EQ(nes_mod_netplay_external_rom_path("demo.pack", "wide", "req"), nullptr); // nothing chosen
    // The error has the same "label: status" form as the snapshot's.
    EXPECT_EQ(rt.last_error, "Required ROM: Not selected " DASH " required before enabling");
    choose("req", path);
    const char *online = nes_mod_netplay_external_rom_path("demo.pack", "wide", "req");
    ASSERT_NE(online, nullptr);
    EXPECT_EQ(std::string(online), path.string());
    // An unknown resource, feature and package in turn, each with the other two parts correct.
    EXPECT_EQ(nes_mod_netplay_external_rom_path("demo.pack", "wide", "nope"), nullptr);
    EXPECT_EQ(nes_mod_netplay_external_rom_path("demo.pack", "nope", "req"), nullptr);
    EXPECT_EQ(nes_mod_netplay_external_rom_path("other.pack", "wide", "req"), nullptr);
    // Four bytes again, so the size passes and the digest has to catch the change.
    write_file(path, "bad!");
    // Cleared so that the text below can only come from this call.
    rt.last_error.clear();
    EXPECT_EQ(nes_mod_netplay_external_rom_path("demo.pack", "wide", "req"), nullptr);
    EXPECT_EQ(rt.last_error, "Required ROM: Checksum mismatch " DASH " unsupported ROM revision");

    // A package for another game is not asked.
    rt.target_crc32 = "00000000";
    // The good bytes are back, so the refusal that follows can only be due to the changed CRC.
    write_file(path, bytes_text(good));
    EXPECT_EQ(nes_mod_netplay_external_rom_path("demo.pack", "wide", "req"), nullptr);
    // Restoring the CRC leaves the initialized flag as the reason for the next refusal.
    rt.target_crc32 = "2bc67aa8";
    rt.initialized = false;
    EXPECT_EQ(nes_mod_netplay_external_rom_path("demo.pack", "wide", "req"), nullptr);
    EXPECT_EQ(nes_mod_external_rom_path("demo.pack", "wide", "req"), nullptr);
}
