// ZIP reader and extraction over a corpus built by Python's zipfile and Info-ZIP's zip.
#include "mods/package/runtime_zip.h"
#include "mods/package/vmod_crc32.h"
#include "mods_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

using vorel::mods::extract_zip;
using vorel::mods::inside;
using vorel::mods::parse_zip;
using vorel::mods::safe_archive_name;
using vorel::mods::ZipEntry;

namespace {

// The corpus is held in static members, so the tests of a suite share one copy and must treat it
// as read-only. Extract inherits these hooks, so the setup and teardown pair runs once for each of
// the two suites and has to work a second time in the same process.
class ZipCorpus : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The build makes the corpus once (tests/mods/zip_corpus.py); without it, make it here.
        corpus_ = std::filesystem::path(REZ_BINARY_DIR) / "tests" / "mods_zip_corpus";
        // The marker file, not the folder, decides whether the build's corpus is used. In that
        // case dir_ stays null and teardown has nothing to delete.
        if (std::filesystem::exists(corpus_ / "done"))
            return;
        // Allocated on the heap because the folder must outlive this function; TearDownTestSuite
        // releases it.
        dir_ = new TempDir();
        corpus_ = dir_->path;
        // A missing tool is recorded in skip_ instead of failing the suite, and SetUp turns that
        // text into a skip for each test.
        if (!modtest::run_shell("command -v python3 >/dev/null && command -v zip >/dev/null")) {
            skip_ = "python3 or Info-ZIP zip is not installed";
            return;
        }
        // The single quotes keep a source or temporary path with spaces as one shell argument.
        std::string cmd = "python3 '" + std::string(REZ_SOURCE_DIR) + "/tests/mods/zip_corpus.py' '" +
                          corpus_.string() + "' > /dev/null";
        ASSERT_TRUE(modtest::run_shell(cmd)) << "corpus script failed";
    }
    static void TearDownTestSuite()
    {
        // When the build's corpus was used this deletes null, which does nothing. Resetting the
        // pointer keeps the next suite's teardown from deleting the same folder twice.
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        // This runs before each test body, so no test tries to load archives that were never made.
        if (!skip_.empty())
            GTEST_SKIP() << skip_;
    }
    static std::vector<uint8_t> load(const std::string &name) { return modtest::read_bytes(corpus_ / name); }
    static std::filesystem::path path(const std::string &name) { return corpus_ / name; }
    static TempDir *dir_;
    static std::filesystem::path corpus_;
    static std::string skip_;
};
TempDir *ZipCorpus::dir_ = nullptr;
std::filesystem::path ZipCorpus::corpus_;
std::string ZipCorpus::skip_;

// Folds the result and the error text into one string, so a table row can expect either "ok" or an
// exact message. The parsed entries are dropped.
std::string parse_error(const std::vector<uint8_t> &archive)
{
    std::vector<ZipEntry> entries;
    std::string error;
    if (parse_zip(archive, entries, &error))
        return "ok";
    return error;
}

// ZIP numbers are little-endian: the bytes 00 00 00 08 give 0x08000000. There is no bounds check,
// so at + 3 must lie within the archive. Widening each byte before the shift keeps a top byte of
// 0x80 or more from overflowing a signed int.
uint32_t le32(const std::vector<uint8_t> &a, size_t at)
{
    return (uint32_t)a[at] | (uint32_t)a[at + 1] << 8 | (uint32_t)a[at + 2] << 16 | (uint32_t)a[at + 3] << 24;
}
// Stores the low 16 bits and drops the rest, which put32 relies on when it passes its whole value
// for the lower half.
void put16(std::vector<uint8_t> &a, size_t at, uint32_t v)
{
    a[at] = (uint8_t)v;
    a[at + 1] = (uint8_t)(v >> 8);
}
void put32(std::vector<uint8_t> &a, size_t at, uint32_t v)
{
    put16(a, at, v);
    put16(a, at + 2, v >> 16);
}

// Offset of the central header of entry `index` (archives without a comment).
size_t central(const std::vector<uint8_t> &a, int index)
{
    // The end record is 22 bytes when it carries no comment, so it starts exactly that far from
    // the end. A trailing comment would make this offset wrong.
    size_t eocd = a.size() - 22;
    // Offset 16 of the end record holds where the central directory starts, which is already the
    // answer for index 0.
    size_t at = le32(a, eocd + 16);
    // Each central header is 46 fixed bytes followed by the name, the extra field and the comment,
    // whose 16-bit lengths sit at 28, 30 and 32. The index must be within the entry count, as
    // signatures are not checked while stepping.
    for (int i = 0; i < index; i++)
        at += 46 + (a[at + 28] | a[at + 29] << 8) + (a[at + 30] | a[at + 31] << 8) + (a[at + 32] | a[at + 33] << 8);
    return at;
}

TEST_F(ZipCorpus, ReadsPythonAndInfoZipArchives)
{
    std::vector<ZipEntry> entries;
    std::string error;
    ASSERT_TRUE(parse_zip(load("good.zip"), entries, &error)) << error;
    // Stops here on a wrong count, because the checks below index into the vector.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "dir/");
    EXPECT_TRUE(entries[0].directory);
    EXPECT_EQ(entries[1].name, "dir/file.txt");
    // Method 8 is deflate in the ZIP format.
    EXPECT_EQ(entries[1].method, 8);
    EXPECT_FALSE(entries[1].directory);
    EXPECT_EQ(entries[2].uncompressed_size, 0u);
    // entries_4096.zip is the largest accepted count; its neighbour with 4097 entries is refused
    // in EveryReaderMessage.
    for (const char *name :
         {"stored.zip", "infozip9.zip", "infozip0.zip", "dir_and_file.zip", "comment_max.zip", "entries_4096.zip"}) {
        entries.clear();
        EXPECT_TRUE(parse_zip(load(name), entries, &error)) << name << ": " << error;
    }
    // Starting from an empty vector lets the last check show that the archive without entries
    // added none.
    entries.clear();
    EXPECT_TRUE(parse_zip(load("empty_archive.zip"), entries, &error));
    EXPECT_TRUE(entries.empty());
}

TEST_F(ZipCorpus, EveryReaderMessage)
{
    std::vector<uint8_t> good = load("good.zip");
    // Copies good.zip for every patch, so the damage of one case does not carry into the next.
    auto with = [&](auto patch) {
        std::vector<uint8_t> a = good;
        patch(a);
        return a;
    };
    // The patches hit fixed offsets: 10 in the end record is the entry count, 16 the directory
    // offset, and 28 in a central header the name length. good.zip has four entries, so a count of
    // 5 sends the reader on to a fifth record, where it meets the end record's signature instead.
    // The 21-byte case is one byte short of the smallest end record, so it gets a different
    // message from the longer input that has no such record.
    const struct {
        const char *what;
        std::vector<uint8_t> archive;
        std::string message;
    } cases[] = {
        {"21 bytes", std::vector<uint8_t>(21, 0), "not a ZIP archive"},
        {"no end record", std::vector<uint8_t>(200, 0x11), "ZIP end record is missing"},
        {"end record beyond the comment reach", load("comment_far.zip"), "ZIP end record is missing"},
        {"4097 entries", load("entries_4097.zip"), "ZIP central directory is invalid"},
        {"ZIP64 entry count", with([](auto &a) { put16(a, a.size() - 22 + 10, 0xFFFF); }),
         "ZIP central directory is invalid"},
        {"directory beyond the end", with([](auto &a) { put32(a, a.size() - 22 + 16, (uint32_t)a.size()); }),
         "ZIP central directory is invalid"},
        {"bad central signature", with([](auto &a) { a[central(a, 1)] ^= 0xFF; }), "ZIP entry record is invalid"},
        {"entry count above the records", with([](auto &a) { put16(a, a.size() - 22 + 10, 5); }),
         "ZIP entry record is invalid"},
        {"Info-ZIP encryption", load("infozip_encrypted.zip"), "encrypted ZIP entries are not supported"},
        {"bzip2", load("bzip2.zip"), "ZIP compression method is not supported"},
        {"name past the end", with([](auto &a) { put16(a, central(a, 3) + 28, 0xFFFF); }),
         "ZIP entry name is truncated"},
        {"duplicate in another case", load("duplicate.zip"), "duplicate ZIP path: README.TXT"},
        {"backslashes", load("backslash_dotdot.zip"), "unsafe ZIP path: dir/../x"},
        {"Unix link mode", load("unix_link.zip"), "unsafe ZIP path: link"},
        {"Info-ZIP stored link", load("infozip_link.zip"), "unsafe ZIP path: alias"},
        {"reparse point", load("reparse.zip"), "unsafe ZIP path: reparse"},
    };
    // Messages are compared whole, so rewording one in the reader needs the same change in this
    // table.
    for (const auto &c : cases)
        EXPECT_EQ(parse_error(c.archive), c.message) << c.what;
}

TEST_F(ZipCorpus, UnsafeNames)
{
    // Position in this list is the number in the file name: "a/../b" at index 2 belongs to
    // unsafe_2.zip. The order must therefore match the corpus script, and a new name goes in both
    // places.
    const char *names[] = {"/abs.txt",   "../up.txt", "a/../b", "a/./b",  "a//b", "C:x", "a/con.txt", "lpt1",
                           "x/COM9.dat", "ends.",     "ends ",  "q?.txt", "a|b",  "a*b", "t<U+0001>"};
    // The message shows the name sealed: a control character as its code.
    for (size_t i = 0; i < sizeof names / sizeof names[0]; i++)
        EXPECT_EQ(parse_error(load("unsafe_" + std::to_string(i) + ".zip")),
                  std::string("unsafe ZIP path: ") + names[i])
            << names[i];
    // A name that is not valid UTF-8.
    std::vector<uint8_t> a = load("utf8_marker.zip");
    // A ZIP stores each name in its local header and again in the central directory, so the loop
    // patches every match rather than stopping at the first. One byte replaces one byte, which
    // leaves all lengths and offsets valid. The byte 0xFF cannot occur in UTF-8.
    for (size_t i = 0; i + 3 <= a.size(); i++)
        if (a[i] == 'a' && a[i + 1] == 'Q' && a[i + 2] == 'b')
            a[i + 1] = 0xFF;
    EXPECT_EQ(parse_error(a), "unsafe ZIP path: a<xFF>b.txt");
}

TEST_F(ZipCorpus, ExpandedSizeLimit)
{
    std::vector<uint8_t> a = load("sizes.zip");
    // Offset 24 of a central header is the declared uncompressed size. Changing the declaration
    // alone is enough, since parsing adds up these numbers without inflating anything. Two entries
    // of 0x08000000 are 128 MiB each.
    put32(a, central(a, 0) + 24, 0x08000000u);
    put32(a, central(a, 1) + 24, 0x08000000u);
    EXPECT_EQ(parse_error(a), "ok"); // exactly 256 MiB
    // One byte more, 268435457 in total, is refused, so the limit itself is still allowed.
    put32(a, central(a, 1) + 24, 0x08000001u);
    EXPECT_EQ(parse_error(a), "expanded archive exceeds the size limit");
}

TEST_F(ZipCorpus, FailureKeepsEarlierEntries)
{
    std::vector<ZipEntry> entries;
    std::string error;
    EXPECT_FALSE(parse_zip(load("duplicate.zip"), entries, &error));
    // Readme.txt was accepted before its twin README.TXT stopped the parse, and it stays in the
    // vector. A caller has to go by the return value, not by whether entries is empty.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "Readme.txt");
    EXPECT_FALSE(parse_zip(load("bzip2.zip"), entries, nullptr)); // no error text given
}

TEST(ZipNames, SafeArchiveNameTable)
{
    // Device names are matched in either case and on the part before the first dot, so
    // "aux.tar.gz" is refused while "com10", "console" and "lptx" are ordinary names. One trailing
    // slash marks a directory and is fine, but "a//" has an empty component.
    const struct {
        // The refused byte sequences are a lone 0xFF, an overlong slash (C0 AF), a surrogate (ED
        // A0 80), a code point above U+10FFFF (F4 90 80 80) and a sequence cut short (E2 82). The
        // literal with C2 A0 is split before "b" because the hex escape would otherwise take the b
        // as another digit.
        std::string name;
        bool safe;
    } cases[] = {
        {"a", true},
        {"c", true},
        {"dir/", true},
        {"dir/file", true},
        {"com10", true},
        {"console", true},
        {"lptx", true},
        {"\xC3\xA9t\xC3\xA9.png", true},
        {std::string(512, 'a'), true},
        {std::string(513, 'a'), false},
        {"", false},
        {"/x", false},
        {"\\x", false},
        {"c:x", false},
        {"C:", false},
        {"a:b", false},
        {"a\"b", false},
        {"a<b", false},
        {"a>b", false},
        {"a\\b", false},
        {"nul", false},
        {"NUL.txt", false},
        {"aux.tar.gz", false},
        {"prn", false},
        {"com1", false},
        {"LPT9.x", false},
        {"x/.", false},
        {"./x", false},
        {"..", false},
        {"a/", true},
        {"a//", false},
        {"a\x7f", false},
        {"\xFF", false},
        {"\xC0\xAF", false},
        // C1 controls and bidirectional marks, overrides and isolates; other marks stay.
        {"a\xC2\x85", false},
        {"a\xC2\x9F", false},
        {"a\xC2\xA0"
         "b",
         true},
        {"evil\xE2\x80\xAEtxt.exe", false},
        {"\xE2\x80\xAA", false},
        {"\xE2\x80\x8E", false},
        {"\xE2\x80\x8F", false},
        {"\xE2\x81\xA6x", false},
        {"\xE2\x81\xA9x", false},
        {"\xD8\x9Cx", false},
        {"\xE2\x80\x8Bx", true},
        {"\xE2\x81\xAAx", true},
        {"\xED\xA0\x80", false},
        {"\xF4\x90\x80\x80", false},
        {"\xE2\x82", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(safe_archive_name(c.name), c.safe) << "'" << c.name << "'";
}

TEST(ZipNames, InsideTest)
{
    TempDir tmp;
    auto root = tmp.path / "root";
    std::filesystem::create_directories(root / "sub");
    // The root does not count as inside itself, and neither does the same folder spelled with a
    // trailing dot.
    EXPECT_FALSE(inside(root, root));
    EXPECT_FALSE(inside(root, root / "."));
    EXPECT_TRUE(inside(root, root / "sub"));
    EXPECT_TRUE(inside(root, root / "sub" / "new-file"));
    // Neither the target nor its parent has to exist yet, so a path can be tested before anything
    // is created.
    EXPECT_TRUE(inside(root, root / "missing" / "new-file"));
    EXPECT_FALSE(inside(root, root / ".." / "other"));
    EXPECT_FALSE(inside(root, tmp.path));
    // The root itself must exist: here the path lies below it by name, yet the answer is false.
    EXPECT_FALSE(inside(tmp.path / "absent", tmp.path / "absent" / "x"));
    // A link leading out of the root is resolved, and so is outside.
    std::filesystem::create_directory_symlink(tmp.path, root / "out");
    // By its text the path is below root, but it resolves to x in the temporary folder above it.
    EXPECT_FALSE(inside(root, root / "out" / "x"));
}

// Adds the parse and extract sequence to the corpus fixture, so these tests load the same archives
// and skip under the same conditions.
class Extract : public ZipCorpus {
protected:
    std::string extract(const std::vector<uint8_t> &archive, const std::filesystem::path &folder)
    {
        std::vector<ZipEntry> entries;
        std::string error;
        // The prefix keeps the two stages apart: an archive refused by the parser cannot match a
        // message expected from extraction.
        if (!parse_zip(archive, entries, &error))
            return "parse: " + error;
        if (!extract_zip(archive, entries, folder, &error))
            return error;
        return "ok";
    }
};

TEST_F(Extract, WritesEveryEntry)
{
    TempDir out;
    ASSERT_EQ(extract(load("good.zip"), out.path / "stage"), "ok");
    // Rebuilds the text the corpus holds: 28 characters repeated 200 times, 5600 bytes. It must
    // stay equal to what the corpus script writes.
    std::string text;
    for (int i = 0; i < 200; i++)
        text += "The mod package says hello. ";
    EXPECT_EQ(modtest::read_file(out.path / "stage/dir/file.txt"), text);
    EXPECT_TRUE(std::filesystem::is_regular_file(out.path / "stage/empty.txt"));
    EXPECT_EQ(std::filesystem::file_size(out.path / "stage/empty.txt"), 0u);
    EXPECT_EQ(modtest::read_file(out.path / "stage/stored.bin").size(), 256u);
    for (const char *name : {"infozip9.zip", "infozip0.zip"}) {
        auto stage = out.path / name;
        ASSERT_EQ(extract(load(name), stage), "ok") << name;
        EXPECT_EQ(modtest::read_file(stage / "top.txt"), text);
        // Compared with the source tree inside the corpus, since the expected bytes are not
        // written out in this test.
        EXPECT_EQ(modtest::read_file(stage / "sub/mid.bin"), modtest::read_file(path("tree/sub/mid.bin")));
        EXPECT_EQ(modtest::read_file(stage / "sub/deeper/low.txt"), "low");
    }
    // No entries: only the folder is made.
    ASSERT_EQ(extract(load("empty_archive.zip"), out.path / "none"), "ok");
    EXPECT_TRUE(std::filesystem::is_directory(out.path / "none"));
}

TEST_F(Extract, EveryExtractionMessage)
{
    std::vector<uint8_t> good = load("good.zip");
    std::vector<uint8_t> stored = load("stored.zip");
    // Takes the archive by value, so the patch changes a copy and both source archives can serve
    // several cases.
    auto with = [](std::vector<uint8_t> a, auto patch) {
        patch(a);
        return a;
    };
    // Entry 1 of good.zip is the deflated dir/file.txt; entry 0 of stored.zip is a.txt.
    const struct {
        // All these archives must still parse. Offsets in the central header are 16 for the CRC,
        // 20 for the compressed size, 24 for the uncompressed size and 42 for the local header's
        // position. A position of size - 10 leaves ten bytes, too few for a 30-byte local header.
        // A declared size wrong by one in either direction fails during inflation, whereas the
        // flipped CRC bit is noticed only by the checksum, as the data itself is intact.
        const char *what;
        std::vector<uint8_t> archive;
        std::string message;
    } cases[] = {
        {"local header offset past the end",
         with(good, [](auto &a) { put32(a, central(a, 1) + 42, (uint32_t)a.size() - 10); }),
         "ZIP local entry is invalid"},
        {"bad local signature", with(good, [](auto &a) { a[le32(a, central(a, 1) + 42)] ^= 0xFF; }),
         "ZIP local entry is invalid"},
        {"payload past the end", with(good, [](auto &a) { put32(a, central(a, 1) + 20, 0x7FFFFFFF); }),
         "ZIP entry payload is invalid"},
        {"stored sizes differ", with(stored, [](auto &a) { put32(a, central(a, 0) + 24, 13); }),
         "stored ZIP entry has inconsistent size"},
        {"declared one byte more",
         with(good, [](auto &a) { put32(a, central(a, 1) + 24, le32(a, central(a, 1) + 24) + 1); }),
         "cannot inflate ZIP entry: dir/file.txt"},
        {"declared one byte less",
         with(good, [](auto &a) { put32(a, central(a, 1) + 24, le32(a, central(a, 1) + 24) - 1); }),
         "cannot inflate ZIP entry: dir/file.txt"},
        {"stream ends early",
         with(good, [](auto &a) { put32(a, central(a, 1) + 20, le32(a, central(a, 1) + 20) - 3); }),
         "cannot inflate ZIP entry: dir/file.txt"},
        {"recorded CRC differs", with(good, [](auto &a) { a[central(a, 1) + 16] ^= 1; }),
         "ZIP entry checksum failed: dir/file.txt"},
    };
    for (const auto &c : cases) {
        // A new folder for each case, so that a file left by an earlier one cannot affect the
        // check below.
        TempDir out;
        EXPECT_EQ(extract(c.archive, out.path / "stage"), c.message) << c.what;
        // The message alone is not enough: a failed entry must not leave a file at its final path
        // either.
        EXPECT_FALSE(std::filesystem::exists(out.path / "stage/dir/file.txt")) << c.what;
    }
}

TEST_F(Extract, FolderProblems)
{
    TempDir out;
    modtest::write_file(out.path / "plain", "file");
    std::string m = extract(load("good.zip"), out.path / "plain" / "stage");
    // rfind with position 0 tests for a prefix. Whatever follows the prefix is left unchecked and
    // printed if the test fails.
    EXPECT_EQ(m.rfind("cannot create staging directory: ", 0), 0u) << m;

    // A file where the archive has a directory.
    modtest::write_file(out.path / "s1/dir", "file");
    // good.zip has an entry of its own for "dir/", so the clash appears while making an archive
    // directory, not a parent folder.
    m = extract(load("good.zip"), out.path / "s1");
    EXPECT_EQ(m.rfind("cannot create archive directory: ", 0), 0u) << m;

    // A file where an entry needs a parent folder.
    modtest::write_file(out.path / "s2/b", "file");
    // Here the blocked folder is needed as the parent of a file entry, which has its own message.
    m = extract(load("stored.zip"), out.path / "s2");
    EXPECT_EQ(m.rfind("cannot create archive parent directory: ", 0), 0u) << m;
}

TEST_F(Extract, NeverWritesThroughLinks)
{
    TempDir out;
    auto victim = out.path / "victim.txt";
    modtest::write_file(victim, "keep me");
    // An existing link at an entry's own path.
    auto s1 = out.path / "s1";
    std::filesystem::create_directories(s1);
    std::filesystem::create_symlink(victim, s1 / "a.txt");
    EXPECT_EQ(extract(load("stored.zip"), s1), "cannot extract archive entry: a.txt");
    // The target's content is checked as well as the error, since a write through the link could
    // happen before the failure is reported.
    EXPECT_EQ(modtest::read_file(victim), "keep me");
    // A link in place of a parent folder.
    auto s2 = out.path / "s2";
    // Shared by the three link cases below, and it must stay empty throughout; the last line of
    // the test confirms that.
    auto elsewhere = out.path / "elsewhere";
    std::filesystem::create_directories(s2);
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, s2 / "b");
    std::string m = extract(load("stored.zip"), s2);
    EXPECT_EQ(m.rfind("cannot create archive parent directory: ", 0), 0u) << m;
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "c.txt"));
    // A link in place of a directory entry.
    auto s3 = out.path / "s3";
    std::filesystem::create_directories(s3);
    // Even a link to a real, writable directory does not count as the directory the archive asks
    // for.
    std::filesystem::create_directory_symlink(elsewhere, s3 / "dir");
    m = extract(load("good.zip"), s3);
    EXPECT_EQ(m.rfind("cannot create archive directory: ", 0), 0u) << m;
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "file.txt"));
    // The target folder itself a link.
    std::filesystem::create_directory_symlink(elsewhere, out.path / "s4");
    m = extract(load("stored.zip"), out.path / "s4");
    EXPECT_EQ(m.rfind("cannot create staging directory: ", 0), 0u) << m;
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(Extract, RefusesUnsafeEntriesHandedIn)
{
    // Entries that did not come from parse_zip are checked again.
    TempDir out;
    std::vector<uint8_t> a = load("stored.zip");
    std::vector<ZipEntry> entries;
    ASSERT_TRUE(parse_zip(a, entries, nullptr));
    // Only the parsed entry is changed; the archive bytes keep the original name. Extraction must
    // therefore check the name it is handed.
    entries[0].name = "../escape.txt";
    std::string error;
    EXPECT_FALSE(extract_zip(a, entries, out.path / "stage", &error));
    EXPECT_EQ(error, "unsafe ZIP path: ../escape.txt");
    // From the stage folder, "../escape.txt" would land beside it, directly in the temporary
    // folder.
    EXPECT_FALSE(std::filesystem::exists(out.path / "escape.txt"));
}

} // namespace

namespace {

// A stored archive of the named empty entries.
std::vector<uint8_t> stored_zip(const std::vector<std::string> &names)
{
    TempDir tmp;
    std::vector<std::pair<std::string, std::string>> entries;
    // Names go in as given, including duplicates and unsafe ones, and each entry holds the single
    // byte "x".
    for (const std::string &n : names)
        entries.push_back({n, "x"});
    modtest::write_stored_zip(tmp.path / "a.zip", entries, vmod_crc32_compute);
    return modtest::read_bytes(tmp.path / "a.zip");
}

} // namespace

TEST(ZipNames, DuplicatesFoldCaseAndNormalisation)
{
    // Names that are one file where case or the form of accents does not count.
    const struct {
        const char *first, *second;
        bool duplicate;
    } cases[] = {
        {"Readme.txt", "README.TXT", true},      {"\xC3\xA9.png", "\xC3\x89.png", true}, // é, É
        {"\xC3\xA9.png", "e\xCC\x81.png", true},                                         // é composed, decomposed
        {"\xC3\x89.png", "e\xCC\x81.png", true},                                         // É, é decomposed
        {"dir/\xC3\x85", "DIR/A\xCC\x8A", true}, // Å in another form and case, in a folder
        {"\xCE\xA3.txt", "\xCF\x83.txt", true},  // Greek capital and small sigma
        {"\xC3\xA9.png", "e.png", false},        {"a.txt", "b.txt", false},
        {"\xC3\xA9/x", "\xC3\xA9/y", false},
    };
    for (const auto &c : cases) {
        // Order matters: the second name is the one refused, and the message shows it as written,
        // not in its folded form.
        std::string error = parse_error(stored_zip({c.first, c.second}));
        if (c.duplicate)
            EXPECT_EQ(error, std::string("duplicate ZIP path: ") + c.second) << c.first;
        else
            EXPECT_EQ(error, "ok") << c.first << " " << c.second;
    }
}

TEST(ZipNames, MessagesSealTheNames)
{
    // Valid printable text passes unchanged, control and direction characters become <U+XXXX>, and
    // bytes that are not UTF-8 become <xHH>. The 300-letter name is cut to 160 letters plus "...",
    // 163 characters in all. The literal with C2 9B is split so that the hex escape does not
    // swallow the digits "31".
    const struct {
        std::string name, shown;
    } cases[] = {
        {"evil\xE2\x80\xAEtxt.exe", "evil<U+202E>txt.exe"},
        {"bell\x07\x1b[2J", "bell<U+0007><U+001B>[2J"},
        {"del\x7f", "del<U+007F>"},
        {"c1\xC2\x9B"
         "31m",
         "c1<U+009B>31m"},
        {"bad\xC3", "bad<xC3>"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {std::string(300, 'n'), std::string(160, 'n') + "..."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vorel::mods::sealed_name(c.name), c.shown) << c.shown;
    // A refused name reaches the message sealed.
    EXPECT_EQ(parse_error(stored_zip({"ok.txt", "evil\xE2\x80\xAEtxt.exe"})), "unsafe ZIP path: evil<U+202E>txt.exe");
}
