// Imports of Mesen HD-pack downloads: what is found in ZIP files and directories, what is
// refused, what is published under imports/, the hires.txt reader and the provider registry.
#include "mesen_fixture.h"
#include "platform/pl_digest.h"

#include <sys/stat.h>
#include <sys/types.h>

namespace fs = std::filesystem;
using namespace pelnor;
using namespace modtest;

namespace {

// The smallest pack description the tests need: it starts with <ver> and declares no patch. Its 32
// bytes matter in BadDownloadsLeaveNothingBehind, where 100 is added to the size in one byte.
const char *const k_hires = "<ver>106\n<scale>2\n<tile>0,1,2,3\n";

// Fixture with one installed package, demo.pack, whose first HD pack is fetched under the resource
// id hd-source. A test writes a download below work/, calls choose() and then looks at the status,
// at the selection and cache in rt, and at what lies under imports/.
class MesenImport : public ModRuntimeTest {
protected:
    // Points to the package of the last opened catalog. install() looks it up again each time it
    // opens the catalog; a pointer kept from before must not be used.
    const Package *package = nullptr;

    // The extra lines are keys for the HD pack section, such as require_patch. A test may call
    // this again to replace the manifest with other keys.
    void install(const std::string &extra = "")
    {
        install_manifest(dir.path, "demo.pack", "1.0", mesen_manifest(extra));
        open_catalog();
        package = selected_package(rt, "demo.pack");
        // ASSERT leaves only this function, which must return void for it. When it fails during
        // SetUp, GoogleTest does not run the test body.
        ASSERT_NE(package, nullptr);
    }
    void SetUp() override
    {
        ModRuntimeTest::SetUp();
        install();
    }
    // Chooses the download and checks it (re-checked unless told otherwise).
    CheckResult choose(const fs::path &download, bool recheck = true)
    {
        return choose_text(download.string(), recheck);
    }
    // Takes the path as raw text so that a test can pass an empty choice or bytes that are not
    // UTF-8.
    CheckResult choose_text(const std::string &download, bool recheck = true)
    {
        PackageSelection &s = rt.selections["demo.pack"];
        // Only a new path drops the recorded import. Choosing the same path again keeps the id,
        // which is what lets SameDownloadTwiceCopiesNothing load an import after its download is
        // gone.
        if (s.resources["hd-source"] != download) {
            s.resources["hd-source"] = download;
            s.imported.erase("hd-source"); // what the launcher's path setter does
        }
        return verify_hd_source(rt, *package, package->hd_packs.at(0), recheck);
    }
    fs::path work(const std::string &name) { return dir.path / "work" / name; }
    // The names inside imports/ (staging directories included).
    std::vector<std::string> imports()
    {
        std::vector<std::string> names;
        // With the error code, a missing imports/ gives an empty list instead of an exception;
        // several tests expect exactly that after a refused download.
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(dir.path / "imports", ec))
            names.push_back(e.path().filename().string());
        // A directory is listed in no fixed order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Use it only after a successful import. Without one the lookup adds an empty id and the path
    // is imports/ itself.
    fs::path imported_dir() { return dir.path / "imports" / rt.selections["demo.pack"].imported["hd-source"]; }
    std::string file_sha1(const fs::path &p) { return sha1_hex(read_bytes(p)); }
};

// SHA-1 of a directory download: every file in path order as "path:sha1\0".
std::string tree_id(const std::vector<std::pair<std::string, std::string>> &sorted_files)
{
    // The files must come in sorted already; nothing is sorted here, and another order gives
    // another id.
    std::string identity;
    for (const auto &[name, content] : sorted_files) {
        identity += name + ":" + sha1_hex(content.data(), content.size());
        // The zero byte is added as a character, because += with "\0" would append an empty
        // string. It marks where one entry ends and the next begins, and the hash below gets the
        // length, so the zeros count.
        identity.push_back('\0');
    }
    return sha1_hex(identity.data(), identity.size());
}

} // namespace

TEST_F(MesenImport, HiresChosenDirectlyImportsItsDirectory)
{
    // Listed in path order, as tree_id() needs: art/a.png, hires.txt, z.bin.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"art/a.png", "PNGDATA"}, {"hires.txt", k_hires}, {"z.bin", "zz"}};
    write_tree(work("pack"), files);
    CheckResult r = choose(work("pack") / "hires.txt");
    ASSERT_TRUE(r.ok) << r.status;
    EXPECT_EQ(r.status, "Imported and ready");
    const std::string id = tree_id(files);
    EXPECT_EQ(rt.selections["demo.pack"].imported["hd-source"], id);
    EXPECT_EQ(imports(), std::vector<std::string>{id}); // no staging left behind
    EXPECT_EQ(read_file(dir.path / "imports" / id / "pack" / "art/a.png"), "PNGDATA");
    EXPECT_EQ(read_file(dir.path / "imports" / id / "pack" / "hires.txt"), k_hires);
    // The key joins package, the kind hd and the resource. The presence is asserted first because
    // operator[] on the next line would quietly create an empty entry.
    ASSERT_EQ(rt.imported_hd_packs.count("demo.pack:hd:hd-source"), 1u);
    const ImportedHdPack &imported = rt.imported_hd_packs["demo.pack:hd:hd-source"];
    EXPECT_EQ(imported.import_id, id);
    EXPECT_EQ(imported.directory, dir.path / "imports" / id / "pack");
    // The cache key also holds the package version, 1.0, so another version of the package does
    // not find this result.
    ASSERT_EQ(rt.resource_cache.count("hd-source:1.0:demo.pack:hd:hd-source"), 1u);
    EXPECT_TRUE(rt.resource_cache["hd-source:1.0:demo.pack:hd:hd-source"].ok);
}

// Downloads built by Python's zipfile and by Info-ZIP: deflated, stored, with data descriptors
// and with folder entries. The import id is the SHA-1 of the ZIP file.
TEST_F(MesenImport, ZipDownloadsOfEveryMaker)
{
    // The pack sits one folder down, under a name with a space. The folder name is not kept: the
    // tile is expected at pack/img/tile.png.
    write_tree(work("src/Pack Folder"), {{"hires.txt", k_hires}, {"img/tile.png", std::string(5000, 'q')}});
    const struct {
        const char *name;
        int maker; // 0 zipfile deflate, 1 zipfile stored + folders, 2 zip, 3 zip to a pipe
    } makers[] = {{"deflate", 0}, {"stored_folders", 1}, {"infozip", 2}, {"infozip_stream", 3}};
    for (const auto &m : makers) {
        const fs::path zip = work(std::string(m.name) + ".zip");
        bool made = m.maker < 2 ? python_zip(work(""), work("src"), zip, m.maker == 0, m.maker == 1)
                                : infozip(work("src"), zip, m.maker == 3);
        ASSERT_TRUE(made) << m.name;
        CheckResult r = choose(zip);
        ASSERT_TRUE(r.ok) << m.name << ": " << r.status;
        // The id depends on the bytes of the ZIP, not on its contents. The four makers pack the
        // same two files but give four different ids, and so four directories under imports/.
        const std::string id = file_sha1(zip);
        EXPECT_EQ(rt.selections["demo.pack"].imported["hd-source"], id) << m.name;
        EXPECT_EQ(read_file(dir.path / "imports" / id / "pack" / "img/tile.png"), std::string(5000, 'q')) << m.name;
    }
    EXPECT_EQ(imports().size(), 4u);
    // The pipe made Info-ZIP write data descriptors (flag bit 3 of a file's local header).
    auto descriptors = [](const std::vector<uint8_t> &zip) {
        // Looks for the signature of a local file header, PK 3 4, and tests bit 3 (value 8) of the
        // flags at offset 6. The loop stops 8 bytes before the end, so the flag byte is always
        // inside the buffer.
        bool any = false;
        for (size_t i = 0; i + 8 <= zip.size(); i++)
            any = any || (zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 3 && zip[i + 3] == 4 && (zip[i + 6] & 8));
        return any;
    };
    EXPECT_TRUE(descriptors(read_bytes(work("infozip_stream.zip"))));
    EXPECT_FALSE(descriptors(read_bytes(work("infozip.zip"))));
}

TEST_F(MesenImport, TopLevelPackWinsAndSiblingsAreRefused)
{
    // The upper hires.txt makes the whole tree one pack, and extra/hires.txt is copied as an
    // ordinary file of it.
    write_tree(work("top"), {{"hires.txt", k_hires}, {"extra/hires.txt", "<ver>1\n"}, {"a.png", "A"}});
    ASSERT_TRUE(python_zip(work(""), work("top"), work("top.zip")));
    CheckResult r = choose(work("top.zip"));
    ASSERT_TRUE(r.ok) << r.status;
    EXPECT_EQ(read_file(imported_dir() / "pack/hires.txt"), k_hires);
    EXPECT_EQ(read_file(imported_dir() / "pack/extra/hires.txt"), "<ver>1\n");

    // Neither folder contains the other, so there is no upper pack to prefer, and the import must
    // not pick one by chance.
    write_tree(work("siblings"), {{"one/hires.txt", k_hires}, {"two/hires.txt", k_hires}});
    ASSERT_TRUE(python_zip(work(""), work("siblings"), work("siblings.zip")));
    const size_t before = imports().size();
    r = choose(work("siblings.zip"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, "Download contains multiple HD packs; select the desired inner pack ZIP");
    // The earlier import stays on disk, but the refused choice also takes the pack out of the list
    // of usable ones: its key is gone in the next check.
    EXPECT_EQ(imports().size(), before);
    EXPECT_EQ(rt.imported_hd_packs.count("demo.pack:hd:hd-source"), 0u);

    write_tree(work("nothing"), {{"readme.txt", "hello"}});
    ASSERT_TRUE(python_zip(work(""), work("nothing"), work("nothing.zip")));
    EXPECT_EQ(choose(work("nothing.zip")).status, "No Mesen HD pack found in this download");
}

// A ZIP holding a ZIP holding a ZIP holding the pack is imported (three levels); one more level
// is refused. An empty inner ZIP before the pack's ZIP does not disturb it.
TEST_F(MesenImport, NestedZipLevels)
{
    // Built from the inside out: l3 holds the pack, l2/pack.zip holds l3, l1/inner.ZIP holds l2
    // and outer.zip holds l1. The upper-case extension shows that an inner ZIP is recognised
    // without regard to case.
    write_tree(work("l3"), {{"hires.txt", k_hires}});
    ASSERT_TRUE(python_zip(work(""), work("l3"), work("l2/pack.zip")));
    // The name starts with 0 so that it sorts before pack.zip. Python then writes a valid ZIP
    // without entries over the empty file.
    write_tree(work("l2"), {{"0-empty.zip", ""}});
    ASSERT_TRUE(
        run_python(work(""), "import zipfile\nzipfile.ZipFile(" + quoted(work("l2/0-empty.zip")) + ", 'w').close()\n"));
    ASSERT_TRUE(python_zip(work(""), work("l2"), work("l1/inner.ZIP")));
    ASSERT_TRUE(python_zip(work(""), work("l1"), work("outer.zip")));
    CheckResult r = choose(work("outer.zip"));
    ASSERT_TRUE(r.ok) << r.status;
    EXPECT_EQ(read_file(imported_dir() / "pack/hires.txt"), k_hires);

    // Wraps l1 twice, in deeper.zip and in fourth.zip, so the pack is now four ZIPs deep.
    ASSERT_TRUE(python_zip(work(""), work("l1"), work("l0/deeper.zip")));
    ASSERT_TRUE(python_zip(work(""), work("l0"), work("fourth.zip")));
    r = choose(work("fourth.zip"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, "Mesen download has too many nested ZIP levels");
    EXPECT_EQ(imports().size(), 1u);
}

// 3,000 entries outside and 1,097 inside make 4,097 and are refused; 1,096 inside pass.
TEST_F(MesenImport, EntryBudgetOverAllZips)
{
    // The refused size must come first: its check that imports/ is empty would fail after the
    // accepted one.
    for (int inner : {1097, 1096}) {
        const std::string name = "budget" + std::to_string(inner);
        // The outer ZIP has inner.zip and 2,999 small files, which makes 3,000. The inner one has
        // hires.txt and inner - 1 files. With 1,096 the total is 4,096, the most that is allowed,
        // and inner.zip itself counts as one of them.
        ASSERT_TRUE(run_python(work(""), "import zipfile, io\nb=io.BytesIO()\nz=zipfile.ZipFile(b,'w')\n"
                                         "z.writestr('hires.txt','<ver>1\\n')\nfor i in range(" +
                                             std::to_string(inner - 1) +
                                             "):\n    z.writestr('f%05d.bin'%i,'x')\nz.close()\n"
                                             "o=zipfile.ZipFile(" +
                                             quoted(work(name + ".zip")) +
                                             ",'w')\no.writestr('inner.zip',b.getvalue())\nfor i in range(2999):\n"
                                             "    o.writestr('g%05d.dat'%i,'y')\no.close()\n"));
        CheckResult r = choose(work(name + ".zip"));
        if (inner == 1097) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.status, "Nested Mesen download exceeds the total size/file limit");
            EXPECT_TRUE(imports().empty());
        } else {
            EXPECT_TRUE(r.ok) << r.status;
        }
    }
}

// Notices anywhere in the download, numbered in discovery (path) order; names and extensions
// compare with case.
TEST_F(MesenImport, CreatorNotices)
{
    // X.MD and license differ from accepted names only in case and must be left out. One notice
    // lies inside the pack, one in a folder beside it, and the others at the top.
    write_tree(work("dl"), {{"COPYING", "gpl"},
                            {"LICENSE", "mit"},
                            {"X.MD", "no"},
                            {"license", "no"},
                            {"notes.md", "md"},
                            {"pack/hires.txt", k_hires},
                            {"pack/pack-readme.txt", "inside"},
                            {"readme.txt", "txt"},
                            {"sub/credits.txt", "credits"}});
    CheckResult r = choose(work("dl"));
    ASSERT_TRUE(r.ok) << r.status;
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(imported_dir() / "notices"))
        names.push_back(e.path().filename().string());
    // stoi reads the number and stops at the dash, so the order is by value; as text, 10- would
    // come before 2-.
    std::sort(names.begin(), names.end(),
              [](const std::string &a, const std::string &b) { return std::stoi(a) < std::stoi(b); });
    // Folders are dropped from the names, so sub/credits.txt becomes 5-credits.txt; the number
    // keeps equal names from different folders apart. hires.txt is a .txt file but not a notice.
    EXPECT_EQ(names, (std::vector<std::string>{"0-COPYING", "1-LICENSE", "2-notes.md", "3-pack-readme.txt",
                                               "4-readme.txt", "5-credits.txt"}));
    EXPECT_EQ(read_file(imported_dir() / "notices/5-credits.txt"), "credits");
    EXPECT_EQ(read_file(imported_dir() / "pack/pack-readme.txt"), "inside"); // the pack keeps its files
    // Files outside the pack's folder go to notices/ only.
    EXPECT_FALSE(fs::exists(imported_dir() / "pack/LICENSE"));
}

// The hires.txt reader, case by case, on pack directories.
TEST_F(MesenImport, HiresMetadata)
{
    const std::string sha(40, 'c');
    const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF01";
    // A byte-order mark, empty lines and spaces may come before <ver>, but other text may not. A
    // repeated or comma-less <patch> gets one message; a path, file or SHA-1 that does not hold up
    // gets another.
    const struct Case {
        const char *name;
        std::string hires;
        bool ok;
        std::string error;
        std::string patch;
    } cases[] = {
        {"bom", "\xEF\xBB\xBF<ver>106\n", true, "", ""},
        {"blank_then_ver", "\r\n  <ver>100  \r\n", true, "", ""},
        {"no_ver", "<scale>2\n", false, "Selected download is not a Mesen HD pack", ""},
        {"ver_not_at_start", "x<ver>1\n", false, "Selected download is not a Mesen HD pack", ""},
        {"patch", "<ver>1\n<patch>fix.ips, " + upper + "\n", true, "", "fix.ips"},
        {"patch_last_line_without_lf", "<ver>1\n<patch>fix.ips," + sha, true, "", "fix.ips"},
        {"patch_twice", "<ver>1\n<patch>fix.ips," + sha + "\n<patch>fix.ips," + sha + "\n", false,
         "The Mesen pack must declare one valid IPS patch", ""},
        {"patch_no_comma", "<ver>1\n<patch>fix.ips\n", false, "The Mesen pack must declare one valid IPS patch", ""},
        {"patch_climbs", "<ver>1\n<patch>../fix.ips," + sha + "\n", false,
         "The Mesen pack has an invalid or missing IPS patch", ""},
        {"patch_missing", "<ver>1\n<patch>nope.ips," + sha + "\n", false,
         "The Mesen pack has an invalid or missing IPS patch", ""},
        {"patch_directory", "<ver>1\n<patch>sub," + sha + "\n", false,
         "The Mesen pack has an invalid or missing IPS patch", ""},
        {"patch_short_sha", "<ver>1\n<patch>fix.ips," + sha.substr(1) + "\n", false,
         "The Mesen pack has an invalid or missing IPS patch", ""},
        {"no_hires", "", false, "The Mesen pack has no hires.txt", ""},
    };
    for (const Case &c : cases) {
        const fs::path pack = work(std::string("meta_") + c.name);
        // PATCHEOF is the smallest IPS file, the header and the end mark with no records between.
        // The file sub/x is there to make sub a directory, which patch_directory then names as its
        // patch.
        write_tree(pack, {{"fix.ips", "PATCHEOF"}, {"sub/x", "x"}, {"outside.ips", "PATCHEOF"}});
        // This case needs the file to be absent, not empty, since an empty hires.txt is a
        // different fault.
        if (std::string(c.name) != "no_hires")
            write_file(pack / "hires.txt", c.hires);
        ImportedHdPack imported;
        std::string error;
        EXPECT_EQ(mesen_metadata(pack, imported, error), c.ok) << c.name;
        // On success the error must still be empty, which the accepted rows check through their
        // empty text.
        EXPECT_EQ(error, c.error) << c.name;
        if (c.ok) {
            EXPECT_EQ(imported.patch, c.patch) << c.name;
            EXPECT_EQ(imported.directory, pack) << c.name;
        }
    }
    ImportedHdPack imported;
    std::string error;
    // Three ROM lines: one in upper case, one a digit short, one with spaces around it. The first
    // is stored in lower case, the second is dropped without failing the pack, and the third is
    // trimmed; the order of the file is kept.
    write_file(work("roms/hires.txt"), "<ver>1\n<supportedRom>" + upper + "\n<supportedRom>" + sha.substr(1) +
                                           "\n<supportedRom> " + sha + " \n<patch>fix.ips, " + upper + "\n");
    write_file(work("roms/fix.ips"), "PATCHEOF");
    ASSERT_TRUE(mesen_metadata(work("roms"), imported, error)) << error;
    const std::string lowered = "abcdef0123456789abcdef0123456789abcdef01";
    EXPECT_EQ(imported.supported_rom_sha1, (std::vector<std::string>{lowered, sha}));
    EXPECT_EQ(imported.patch_sha1, lowered);
}

TEST_F(MesenImport, LinksAndDepthInDirectoryDownloads)
{
    // Depth 8 (eight directories down) is accepted, depth 9 refused.
    std::string eight = "1/2/3/4/5/6/7/8/";
    // f.png lies in the folder 1/2/3/4/5/6/7/8, so the eighth level still passes; the next tree
    // adds a folder 9.
    write_tree(work("deep8"), {{"hires.txt", k_hires}, {eight + "f.png", "x"}});
    EXPECT_TRUE(choose(work("deep8")).ok);
    write_tree(work("deep9"), {{"hires.txt", k_hires}, {eight + "9/f.png", "x"}});
    // Too many levels, links and special files share this one message, so it is compared three
    // times below.
    const char *unsupported = "Mesen pack has links, unsupported files or too many directory entries";
    EXPECT_EQ(choose(work("deep9")).status, unsupported);

    write_tree(work("linked"), {{"hires.txt", k_hires}, {"a/b.png", "x"}});
    fs::create_symlink("b.png", work("linked/a/c.png")); // even pointing inside
    EXPECT_EQ(choose(work("linked")).status, unsupported);
    // A link as the chosen directory itself has its own message, even though deep8 behind it was
    // accepted.
    fs::create_directory_symlink(work("deep8"), work("dirlink"));
    EXPECT_EQ(choose(work("dirlink")).status, "Mesen input directory must not be a link");
    write_tree(work("fifo"), {{"hires.txt", k_hires}});
    // The file type has to be checked before opening, as opening a FIFO without a writer would
    // wait.
    ASSERT_EQ(mkfifo(work("fifo/pipe").c_str(), 0600), 0);
    EXPECT_EQ(choose(work("fifo")).status, unsupported);
    // CON is a reserved device name on Windows, with an extension too, so the name is refused on
    // other systems as well.
    write_tree(work("unsafe"), {{"hires.txt", k_hires}, {"con.png", "x"}});
    EXPECT_EQ(choose(work("unsafe")).status, "Mesen pack contains an unsafe asset path");
    EXPECT_EQ(imports().size(), 1u); // only deep8
}

TEST_F(MesenImport, SameDownloadTwiceCopiesNothing)
{
    write_tree(work("src"), {{"hires.txt", k_hires}, {"a.png", "A"}});
    ASSERT_TRUE(python_zip(work(""), work("src"), work("pack.zip")));
    ASSERT_TRUE(choose(work("pack.zip")).ok);
    const std::string id = rt.selections["demo.pack"].imported["hd-source"];
    // Mark the published copy; a second import of the same bytes must find it, not copy again.
    write_file(dir.path / "imports" / id / "pack/a.png", "marked");
    // Forgets the selection's import id, the cached result and the loaded pack, so the next check
    // has to go through the download again. Only the files under imports/ remain.
    rt.selections["demo.pack"].imported.clear();
    rt.resource_cache.clear();
    rt.imported_hd_packs.clear();
    // Same bytes under another path, hence the same SHA-1 and the same id.
    fs::copy_file(work("pack.zip"), work("again.zip"));
    ASSERT_TRUE(choose(work("again.zip")).ok);
    EXPECT_EQ(rt.selections["demo.pack"].imported["hd-source"], id);
    EXPECT_EQ(read_file(dir.path / "imports" / id / "pack/a.png"), "marked");
    EXPECT_EQ(imports(), std::vector<std::string>{id});

    // An unforced check of the same path answers from the cache: even a removed download passes.
    fs::remove(work("again.zip"));
    // The path has not changed, so choose() keeps the recorded id that the forced check afterwards
    // depends on.
    EXPECT_TRUE(choose(work("again.zip"), false).ok);
    // Forced, the recorded import is loaded by its id without the download.
    EXPECT_TRUE(choose(work("again.zip"), true).ok);
}

TEST_F(MesenImport, RequiredPatchMissingKeepsTheImport)
{
    // Installs the same package and version again, now with a patch demanded by the manifest.
    install("require_patch = true\n");
    write_tree(work("src"), {{"hires.txt", k_hires}});
    CheckResult r = choose(work("src"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, "The selected Mesen pack is missing its required IPS patch");
    EXPECT_EQ(imports().size(), 1u); // the import itself stays
    // The check fails after the import was published: the files are on disk, but the pack is not
    // offered for use.
    EXPECT_EQ(rt.imported_hd_packs.count("demo.pack:hd:hd-source"), 0u);
    EXPECT_FALSE(rt.resource_cache["hd-source:1.0:demo.pack:hd:hd-source"].ok);

    // Here the pack declares a patch and contains the file. The <patch> line ends without a
    // newline, as it is the last one.
    write_tree(work("patched"),
               {{"hires.txt", std::string(k_hires) + "<patch>p.ips," + std::string(40, 'a')}, {"p.ips", "PATCHEOF"}});
    r = choose(work("patched"));
    EXPECT_TRUE(r.ok) << r.status;
    EXPECT_EQ(rt.imported_hd_packs["demo.pack:hd:hd-source"].patch, "p.ips");
}

TEST_F(MesenImport, BadDownloadsLeaveNothingBehind)
{
    // The bytes 0xff and 0xfe never occur in UTF-8.
    const char *unreadable_name = "/\xff\xfe.zip";
    fs::create_symlink(work("absent.zip"), dir.path / "dangling.zip");
    ASSERT_EQ(mkfifo((dir.path / "pipe.zip").c_str(), 0600), 0);
    const fs::path huge = dir.path / "huge.zip";
    write_file(huge, "PK");
    // 300 MiB without writing the data. The size has to be checked before the content is read, or
    // the whole file would be loaded to refuse it.
    fs::resize_file(huge, 300u << 20); // sparse
    // A stored entry whose declared size is larger than its data.
    write_file(work("liar/hires.txt"), k_hires);
    ASSERT_TRUE(python_zip(work(""), work("liar"), work("liar.zip"), false));
    // PK 1 2 starts a record of the central directory, and the uncompressed size is at offset 24,
    // low byte first. The stored file has 32 bytes; the record then claims 132, which still fits
    // one byte, while the compressed size keeps saying 32.
    std::vector<uint8_t> liar = read_bytes(work("liar.zip"));
    for (size_t i = 0; i + 4 <= liar.size(); i++) // sizes in the central directory record
        if (liar[i] == 'P' && liar[i + 1] == 'K' && liar[i + 2] == 1 && liar[i + 3] == 2)
            liar[i + 24] = (uint8_t)(liar[i + 24] + 100);
    write_file(work("liar.zip"), std::string(liar.begin(), liar.end()));
    const auto liar_time = fs::last_write_time(work("liar.zip"));
    // A symbolic link stored in a ZIP (Unix mode 0120777 in the external attributes).
    ASSERT_TRUE(
        run_python(work(""), "import zipfile\nz=zipfile.ZipFile(" + quoted(work("link.zip")) +
                                 ",'w')\nz.writestr('hires.txt','<ver>1\\n')\ni=zipfile.ZipInfo('art/a.png')\n"
                                 "i.external_attr=0o120777<<16\nz.writestr(i,'../../etc/passwd')\nz.close()\n"));

    const struct {
        std::string path;
        std::string status;
    } cases[] = {
        {"/", "Select one Mesen pack download"},
        {"/hires.txt", "Select one Mesen pack download"},
        {(dir.path / "pipe.zip").string(), "cannot open " + (dir.path / "pipe.zip").string()},
        {(dir.path / "dangling.zip").string(), "cannot open " + (dir.path / "dangling.zip").string()},
        {dir.path.string() + unreadable_name, "Cannot import selected Mesen download: path is not valid UTF-8 text"},
        {huge.string(), "archive is too large"},
        {work("liar.zip").string(), ""},
        {work("link.zip").string(), "unsafe ZIP path: art/a.png"},
    };
    for (const auto &c : cases) {
        CheckResult r = choose_text(c.path);
        EXPECT_FALSE(r.ok) << c.path;
        if (!c.status.empty()) {
            EXPECT_EQ(r.status, c.status) << c.path;
        } else {
            EXPECT_FALSE(r.status.empty());
        }
        // Checked after each row, so a staging directory left by one failure is reported for the
        // download that caused it.
        EXPECT_TRUE(imports().empty()) << c.path;
    }
    EXPECT_EQ(read_bytes(work("liar.zip")), liar); // the download is only read
    EXPECT_EQ(fs::last_write_time(work("liar.zip")), liar_time);
}

TEST_F(MesenImport, ImportsDirectoryThatIsALink)
{
    const fs::path elsewhere = dir.path / "elsewhere";
    fs::create_directories(elsewhere);
    // This call throws if imports/ exists already, so the link has to be made before the first
    // import creates the directory.
    fs::create_directory_symlink(elsewhere, dir.path / "imports");
    write_tree(work("src"), {{"hires.txt", k_hires}});
    EXPECT_EQ(choose(work("src")).status, "Cannot create private Mesen imports directory");
    // Nothing was written through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// Provider registration, then the artwork check of an import.
TEST_F(MesenImport, ArtworkProviders)
{
    // The extra line gives this file another SHA-1 than k_hires, which serves below as a pack with
    // other rules.
    const std::string hires = std::string(k_hires) + "<tile>provider rules\n";
    static std::string sha; // the records keep pointers for the whole process
    // Must come before the records are initialised: they take the pointer of sha, and a later
    // assignment could move the text.
    sha = sha1_hex(hires.data(), hires.size());
    static const NESModHdArtworkProvider good = {"test.art", "zorvan-4-usa", "2bc67aa8", sha.c_str()};
    static const NESModHdArtworkProvider same_id = {"test.art", "zorvan-4-usa", "2bc67aa8", sha.c_str()};
    static const NESModHdArtworkProvider other_rom = {"test.art-other", "zorvan-4-usa", "00000000", sha.c_str()};
    const std::string forty(40, 'a');
    // Each row breaks one field: no id, an id or a CRC in upper case, a CRC of 7 digits, a short
    // SHA-1, an empty game id.
    const struct {
        NESModHdArtworkProvider record;
        int result;
    } refused[] = {
        {{nullptr, "zorvan-4-usa", "2bc67aa8", forty.c_str()}, 0},
        {{"Test.Art", "zorvan-4-usa", "2bc67aa8", forty.c_str()}, 0},
        {{"test.x", "zorvan-4-usa", "2BC67AA8", forty.c_str()}, 0},
        {{"test.x", "zorvan-4-usa", "2bc67aa", forty.c_str()}, 0},
        {{"test.x", "zorvan-4-usa", "2bc67aa8", "abc"}, 0},
        {{"test.x", "", "2bc67aa8", forty.c_str()}, 0},
    };
    for (const auto &c : refused)
        EXPECT_EQ(nes_mod_register_hd_artwork_provider(&c.record), c.result) << (c.record.id ? c.record.id : "null");
    EXPECT_EQ(nes_mod_register_hd_artwork_provider(nullptr), 0);
    EXPECT_EQ(nes_mod_register_hd_artwork_provider(&good), 1);
    // Registering the same record twice succeeds, but another record with the same id is refused
    // even though its fields are equal. The address decides, and the registry keeps the first one.
    EXPECT_EQ(nes_mod_register_hd_artwork_provider(&good), 1);
    EXPECT_EQ(nes_mod_register_hd_artwork_provider(&same_id), 0);
    EXPECT_EQ(registered_hd_artwork_providers().at("test.art"), &good);
    // A record for another ROM may be registered; it fails only when a pack asks for it.
    EXPECT_EQ(nes_mod_register_hd_artwork_provider(&other_rom), 1);

    install("artwork_provider = \"test.art\"\n");
    write_tree(work("match"), {{"hires.txt", hires}});
    CheckResult r = choose(work("match"));
    ASSERT_TRUE(r.ok) << r.status;
    EXPECT_EQ(r.status, "Imported artwork for the original game");
    EXPECT_EQ(rt.imported_hd_packs["demo.pack:hd:hd-source"].provider, &good);

    // Other rules: refused before anything is published.
    write_tree(work("other"), {{"hires.txt", k_hires}});
    EXPECT_EQ(choose(work("other")).status, "The artwork rules do not match the supported pack revision");
    EXPECT_EQ(imports().size(), 1u);

    // This provider exists but its CRC is 00000000, so it gets the same answer as the unknown
    // test.none below.
    install("artwork_provider = \"test.art-other\"\n");
    EXPECT_EQ(choose(work("match")).status, "No native artwork provider is available for this ROM revision");
    install("artwork_provider = \"test.none\"\n");
    EXPECT_EQ(choose(work("match")).status, "No native artwork provider is available for this ROM revision");
}

TEST_F(MesenImport, NothingChosen)
{
    // The empty choice equals the initial one. It gives a prompt, and no failed result is cached.
    CheckResult r = choose_text("");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, "Choose your original Mesen pack download");
    EXPECT_TRUE(rt.resource_cache.empty());
}

TEST_F(MesenImport, CachedImportRefusesBadIds)
{
    ImportedHdPack imported;
    std::string error;
    // An id becomes a directory name under imports/, so it must be 40 lower-case hex digits. Any
    // other form is refused without a message; the second refused id has the right length but
    // upper-case letters.
    EXPECT_FALSE(cached_mesen(rt, "../../etc", imported, error));
    EXPECT_EQ(error, "");
    EXPECT_FALSE(cached_mesen(rt, std::string(40, 'A'), imported, error));
    EXPECT_FALSE(cached_mesen(rt, std::string(40, 'a'), imported, error));
    EXPECT_NE(error, ""); // a well-formed id that was never imported
}

TEST(ModHdPackFlat, DescriptorAndLock)
{
    // state() is shared by the whole process, so it is reset before the checks and again at the
    // end, or later tests would find the commit and the lock.
    Runtime &rt = state();
    rt = Runtime{};
    EXPECT_EQ(nes_mod_hd_pack(), nullptr);
    rt.has_commit = true;
    EXPECT_EQ(nes_mod_hd_pack(), nullptr); // no directory
    rt.hd_pack_directory = "/x";
    // The descriptor holds a plain pointer into hd_pack_directory, so the string must not be
    // changed or replaced while the pointer is in use.
    rt.hd_pack.directory = rt.hd_pack_directory.c_str();
    // The address of the state's own descriptor is returned, not a copy. Asking for it does not
    // lock the pack; only the separate call does.
    EXPECT_EQ(nes_mod_hd_pack(), &rt.hd_pack);
    EXPECT_FALSE(rt.hd_pack_locked);
    nes_mod_lock_hd_pack();
    EXPECT_TRUE(rt.hd_pack_locked);
    rt = Runtime{};
}
