// The commit's HD-pack snapshot: identity digest, walk limits, the strict IPS applier, the
// original image rules and the published descriptor.
#include "mesen_fixture.h"
#include "platform/pl_digest.h"

#include <cstdio>

namespace fs = std::filesystem;
using namespace pelnor;
using namespace modtest;

namespace {

// Builds a whole patch file: the "PATCH" mark, the records in the order given, then "EOF". The
// tail is put after the EOF mark, which is where the optional three-byte image size goes. With no
// records and no tail the result is 8 bytes long.
std::vector<uint8_t> ips(const std::vector<std::vector<uint8_t>> &records, const std::vector<uint8_t> &tail = {})
{
    std::vector<uint8_t> out = {'P', 'A', 'T', 'C', 'H'};
    for (const auto &r : records)
        out.insert(out.end(), r.begin(), r.end());
    out.insert(out.end(), {'E', 'O', 'F'});
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// A data record: 3-byte offset, 2-byte length, the bytes.
std::vector<uint8_t> rec(uint32_t offset, std::vector<uint8_t> data)
{
    // The bracketed list is built before the insertion begins, so data.size() is still the payload
    // length and not payload plus header. For rec(47, {1, 2}) the result is 00 00 2F, 00 02, 01
    // 02. Offsets are cut to 24 bits.
    data.insert(data.begin(), {(uint8_t)(offset >> 16), (uint8_t)(offset >> 8), (uint8_t)offset,
                               (uint8_t)(data.size() >> 8), (uint8_t)data.size()});
    return data;
}

// A run record: offset, length 0, 2-byte count, fill byte.
std::vector<uint8_t> run(uint32_t offset, uint16_t count, uint8_t fill)
{
    // The zero length is what tells a run from a data record. For example run(40, 8, 7) gives 00
    // 00 28, 00 00, 00 08, 07 and fills offsets 40 to 47 with 7.
    return {(uint8_t)(offset >> 16),
            (uint8_t)(offset >> 8),
            (uint8_t)offset,
            0,
            0,
            (uint8_t)(count >> 8),
            (uint8_t)count,
            fill};
}

// Used as the tail of ips(): be24(48) gives 00 00 30, the size the patched image is declared to
// have.
std::vector<uint8_t> be24(uint32_t v) { return {(uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v}; }

// An iNES image: header (trainer flag in byte 6 when asked) and `body` bytes 0, 1, 2, ...
std::vector<uint8_t> ines(size_t body, bool trainer = false)
{
    // The flag alone adds no trainer bytes; they have to be counted in `body`. So ines(512, true)
    // is 16 + 512 = 528 bytes, all of them header and trainer.
    std::vector<uint8_t> image = {'N', 'E', 'S', 0x1A, 1, 0, (uint8_t)(trainer ? 4 : 0), 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Body byte i sits at file offset 16 + i and wraps after 255, so an untouched byte is easy to
    // foretell: offset 18 holds 2, offset 47 holds 31.
    for (size_t i = 0; i < body; i++)
        image.push_back((uint8_t)i);
    return image;
}

std::string text(const std::vector<uint8_t> &b) { return std::string(b.begin(), b.end()); }

// Each test changes the package, the plan or the ROM file and calls snap() again; the outcome is
// read from rt.hd_pack and the error text. Changes last until the test undoes them, so the order
// of steps inside a test matters.
class HdSnapshot : public ModRuntimeTest {
protected:
    // Borrowed from the runtime. A test that opens the catalog again has to fetch it again, as
    // ImportedMesenPack does.
    Package *package = nullptr;
    Validation plan;
    fs::path rom;

    // A package pack "hd/pack" with hires.txt, and a plan holding its HD-pack entry.
    void SetUp() override
    {
        ModRuntimeTest::SetUp();
        const fs::path base = install_manifest(dir.path, "demo.pack", "1.0",
                                               manifest_head() + feature_section("hd") +
                                                   "\n[[hd_pack]]\nfeature = \"hd\"\ndirectory = \"hd/pack\"\n");
        // DigestAndDescriptor hashes this same text in its Python script, so the two have to be
        // changed together.
        write_file(base / "hd/pack/hires.txt", "<ver>106\n");
        open_catalog();
        package = selected_package(rt, "demo.pack");
        // A fatal failure in SetUp keeps the test body from running, so the tests can use
        // `package` without checking it.
        ASSERT_NE(package, nullptr);
        // Another plugin's entry for the same package and feature comes first, so the snapshot has
        // to pick its entry by plugin id and not take the first one. Tests reach the HD-pack entry
        // as plugins[1].
        plan.plugins.push_back({"demo.other", "demo.pack", "hd", nullptr});
        plan.plugins.push_back({"pelnor.hd-pack", "demo.pack", "hd", nullptr});
        rom = dir.path / "game.nes";
        write_file(rom, text(ines(32)));
    }
    fs::path pack_dir() { return package->path / "hd/pack"; }
    // Sets a patch (written into the package) and its declared CRC of the patched file.
    void use_patch(const std::vector<uint8_t> &patch, const std::string &crc = "")
    {
        // An empty crc declares no checksum, and then a well-formed patch is accepted whatever
        // image it gives.
        write_file(package->path / "hd/p.ips", text(patch));
        package->hd_packs[0].patch = "hd/p.ips";
        package->hd_packs[0].patched_rom_crc32 = crc;
    }
    bool snap(std::string &error) { return snapshot_hd_pack(rt, plan, rom.string(), &error); }
    std::string digest_hex()
    {
        // 20 digest bytes make 40 hex digits, plus the closing NUL.
        char hex[41];
        pl_hex_lower(rt.hd_pack.sha1, 20, hex);
        return hex;
    }
};

} // namespace

// The identity digest, computed independently by Python's hashlib over the same texts.
TEST_F(HdSnapshot, DigestAndDescriptor)
{
    std::string error;
    ASSERT_TRUE(snap(error)) << error;
    // Every part is followed by a NUL byte, so that moving a character from one part to its
    // neighbour changes the digest. A file enters as its name and the hex SHA-1 of its contents,
    // not as raw bytes.
    ASSERT_TRUE(run_python(dir.path, "import hashlib\nh=lambda b: hashlib.sha1(b).hexdigest()\n"
                                     "parts=[b'demo.pack',b'1.0',b'hd',b'zorvan-4-usa',b'2bc67aa8',b'hd/pack',b'',"
                                     "b'hires.txt',h(b'<ver>106\\n').encode()]\n"
                                     "open(" +
                                         quoted(dir.path / "digest") +
                                         ",'w').write(h(b''.join(p+b'\\0' for p in parts)))\n"));
    EXPECT_EQ(digest_hex(), read_file(dir.path / "digest"));
    EXPECT_EQ(rt.hd_pack_key, "demo.pack:1.0:hd");
    EXPECT_EQ(rt.hd_pack_directory, pack_dir().string());
    // The descriptor points into the runtime's own string, so that string has to stay unchanged
    // for as long as the descriptor is in use.
    EXPECT_EQ(rt.hd_pack.directory, rt.hd_pack_directory.c_str());
    EXPECT_EQ(rt.hd_pack.provider, nullptr);
    // This pack declares no patch, so there are no images to publish: both pointers are null and
    // the size is 0.
    EXPECT_EQ(rt.hd_pack.overlay, nullptr);
    EXPECT_EQ(rt.hd_pack.original, nullptr);
    EXPECT_EQ(rt.hd_pack.overlay_size, 0u);
    rt.has_commit = true;
    EXPECT_EQ(nes_mod_hd_pack(), &rt.hd_pack);

    // One file byte, the target and the version each change the digest.
    const std::string first = digest_hex();
    // The name and the length stay the same; one digit differs, so it is the contents that change
    // the digest.
    write_file(pack_dir() / "hires.txt", "<ver>107\n");
    ASSERT_TRUE(snap(error)) << error;
    const std::string byte_changed = digest_hex();
    EXPECT_NE(byte_changed, first);
    rt.target_crc32 = "2bc67aa9";
    ASSERT_TRUE(snap(error)) << error;
    // Compared with byte_changed and not with `first`, because hires.txt keeps its new text from
    // here on. The CRC is put back before the version is changed, so each comparison covers one
    // difference.
    EXPECT_NE(digest_hex(), byte_changed);
    rt.target_crc32 = "2bc67aa8";
    package->version = "1.1";
    ASSERT_TRUE(snap(error)) << error;
    EXPECT_NE(digest_hex(), byte_changed);
    EXPECT_EQ(rt.hd_pack_key, "demo.pack:1.1:hd");
    package->version = "1.0";
    ASSERT_TRUE(snap(error)) << error;
    // With version and CRC back to their old values the digest is the same again, so nothing of
    // the snapshots in between has leaked into it.
    EXPECT_EQ(digest_hex(), byte_changed);
}

TEST_F(HdSnapshot, PlanWithoutPackAndPackWithoutDescriptor)
{
    std::string error = "untouched";
    Validation none;
    // A plan without a pelnor.hd-pack entry is no error: the call succeeds and the descriptor
    // stays empty.
    none.plugins.push_back({"demo.other", "demo.pack", "hd", nullptr});
    EXPECT_TRUE(snapshot_hd_pack(rt, none, rom.string(), &error));
    EXPECT_EQ(rt.hd_pack.directory, nullptr);
    // The package is there, but its one hd_pack section belongs to feature "hd". A package that is
    // not installed, tried next, ends in the same message.
    plan.plugins[1].feature_id = "other";
    EXPECT_FALSE(snap(error));
    EXPECT_EQ(error, "HD pack feature has no asset descriptor");
    plan.plugins[1] = {"pelnor.hd-pack", "gone.pack", "hd", nullptr};
    EXPECT_FALSE(snap(error));
    EXPECT_EQ(error, "HD pack feature has no asset descriptor");
}

TEST_F(HdSnapshot, WalkLimits)
{
    const char *ordinary = "HD pack assets must be ordinary files and directories";
    std::string error;
    // hires.txt plus 4095 entries: 4096 in all.
    for (int i = 0; i < 4094; i++)
        write_file(pack_dir() / "many" / std::to_string(i), "");
    // The folder "many" counts as an entry too: hires.txt, the folder and 4094 files make 4096.
    // The extra file below is number 4097.
    ASSERT_TRUE(snap(error)) << error;
    write_file(pack_dir() / "many/extra", "");
    EXPECT_FALSE(snap(error));
    EXPECT_EQ(error, ordinary);
    // All refusals of the walk share one message, so each case has to clear away its files or the
    // next one could fail for the wrong reason.
    fs::remove_all(pack_dir() / "many");

    // A file below eight nested folders is still taken; a ninth folder is too deep.
    write_file(pack_dir() / "1/2/3/4/5/6/7/8/f", "x");
    ASSERT_TRUE(snap(error)) << error;
    write_file(pack_dir() / "1/2/3/4/5/6/7/8/9/f", "x");
    EXPECT_FALSE(snap(error));
    EXPECT_EQ(error, ordinary);
    fs::remove_all(pack_dir() / "1");

    // The link leads to a regular file of the same pack and is refused all the same.
    fs::create_symlink("hires.txt", pack_dir() / "link.txt");
    EXPECT_FALSE(snap(error));
    EXPECT_EQ(error, ordinary);
    fs::remove(pack_dir() / "link.txt");

    // The successful snapshots above filled the descriptor, so it is emptied by hand; otherwise
    // the null check at the end could not tell whether the failure published something.
    rt.hd_pack = NESModHdPack{};
    fs::remove(pack_dir() / "hires.txt");
    EXPECT_FALSE(snap(error));
    EXPECT_EQ(error, "HD pack directory must contain hires.txt");
    EXPECT_EQ(rt.hd_pack.directory, nullptr); // nothing published by the failures
}

// A pack directory path of 511 bytes is taken, 512 refused.
TEST_F(HdSnapshot, DirectoryPathLength)
{
    const std::string base = package->path.string() + "/";
    for (size_t length : {511u, 512u}) {
        size_t left = length - base.size();
        std::string relative;
        // Splits the path into names of at most 101 bytes, well below the usual limit for one
        // name. If 451 bytes are left, four rounds of 101 leave 47 for the last name. The loop
        // stops with 1 to 101 bytes left, so that name is never empty.
        for (; left > 101; left -= 101)
            relative += std::string(100, 'd') + "/";
        relative += std::string(left, 'e');
        ASSERT_EQ(base.size() + relative.size(), length);
        // The limit is for the folder alone: with a 511-byte folder the path of hires.txt is 521
        // bytes long and the pack is still taken.
        write_file(package->path / relative / "hires.txt", "<ver>1\n");
        package->hd_packs[0].directory = relative;
        std::string error;
        EXPECT_EQ(snap(error), length == 511) << length;
        if (length == 512) {
            EXPECT_EQ(error, "HD pack directory path is too long for the renderer");
        }
    }
}

// The strict IPS applier over a 48-byte image (16-byte header + 32 bytes).
TEST(ModIps, StrictApplier)
{
    // The edges follow from the 48 bytes. One byte at 47 ends at 48 and fits, two end at 49; a run
    // of 8 at 40 fits, 9 do not. A tail after EOF has to be exactly three bytes and state 48. The
    // truncated record promises 4 bytes and holds 2.
    const struct Case {
        const char *name;
        std::vector<uint8_t> patch;
        bool ok;
    } cases[] = {
        {"eof_only", ips({}), true},
        {"eof_size", ips({}, be24(48)), true},
        {"eof_other_size", ips({}, be24(47)), false},
        {"eof_two_bytes", ips({}, {0, 48}), false},
        {"eof_four_bytes", ips({}, {0, 0, 48, 0}), false},
        {"record_at_0", ips({rec(0, {1})}), false},
        {"record_at_15", ips({rec(15, {1})}), false},
        {"record_at_16", ips({rec(16, {1})}), true},
        {"last_byte", ips({rec(47, {1})}), true},
        {"past_end", ips({rec(47, {1, 2})}), false},
        {"run_to_end", ips({run(40, 8, 7)}), true},
        {"run_past_end", ips({run(40, 9, 7)}), false},
        {"run_count_0", ips({run(40, 0, 7)}), false},
        {"truncated_record", {'P', 'A', 'T', 'C', 'H', 0, 0, 20, 0, 4, 1, 2}, false},
        {"no_eof", {'P', 'A', 'T', 'C', 'H', 0, 0, 20, 0, 1, 9}, false},
        {"seven_bytes", {'P', 'A', 'T', 'C', 'H', 'E', 'O'}, false},
        {"not_ips", {'p', 'a', 't', 'c', 'h', 'E', 'O', 'F'}, false},
    };
    for (const Case &c : cases) {
        // A fresh image for each case, since an accepted patch changes it in place.
        std::vector<uint8_t> image = ines(32);
        // The last argument is the first offset a record may write to; 16 keeps the header out of
        // reach, so offset 15 fails and 16 passes.
        EXPECT_EQ(ips_apply(image, c.patch.data(), c.patch.size(), 16), c.ok) << c.name;
        EXPECT_EQ(image.size(), 48u) << c.name;
    }
    std::vector<uint8_t> image = ines(32);
    // The patch is built twice, once for its bytes and once for its size. Both temporaries live
    // until the whole expression ends, so the pointer stays valid during the call.
    ASSERT_TRUE(ips_apply(image, ips({rec(16, {0xAA, 0xBB}), run(46, 2, 0xCC)}).data(),
                          ips({rec(16, {0xAA, 0xBB}), run(46, 2, 0xCC)}).size(), 16));
    EXPECT_EQ(image[16], 0xAA);
    EXPECT_EQ(image[17], 0xBB);
    // Still the original body byte, so the two-byte record wrote no further than offset 17.
    EXPECT_EQ(image[18], 2);
    EXPECT_EQ(image[46], 0xCC);
    EXPECT_EQ(image[47], 0xCC);
}

TEST_F(HdSnapshot, PatchedImages)
{
    std::vector<uint8_t> patched = ines(32);
    patched[47] = 0x55;
    char crc[9];
    // The declared CRC covers the 32 bytes after the header, not the whole file.
    std::snprintf(crc, sizeof crc, "%08x", (unsigned)pl_crc32(patched.data() + 16, 32));
    use_patch(ips({rec(47, {0x55})}, be24(48)), crc);
    std::string error;
    ASSERT_TRUE(snap(error)) << error;
    ASSERT_EQ(rt.hd_pack.overlay_size, 32u);
    // Both published images leave out the 16-byte header: file offset 47 is index 31, which holds
    // 0x55 in the overlay and 31 in the original.
    EXPECT_EQ(std::vector<uint8_t>(rt.hd_pack.overlay, rt.hd_pack.overlay + 32),
              std::vector<uint8_t>(patched.begin() + 16, patched.end()));
    const std::vector<uint8_t> original = ines(32);
    EXPECT_EQ(std::vector<uint8_t>(rt.hd_pack.original, rt.hd_pack.original + 32),
              std::vector<uint8_t>(original.begin() + 16, original.end()));

    // With a trainer the patchable part starts at 16 + 512 = 528. An image of 16 + 511 = 527 bytes
    // is therefore one short, and a record at 527 is refused although the 616-byte file holds that
    // offset.
    const struct Case {
        const char *name;
        std::vector<uint8_t> patch;
        std::string crc;
        std::vector<uint8_t> image; // empty: no file
        std::string error;
    } cases[] = {
        {"crc_differs", ips({rec(47, {0x55})}), "00000000", ines(32), "HD overlay does not match its declared CRC32"},
        {"past_end", ips({rec(47, {1, 2})}), "", ines(32), "Invalid or incompatible HD pack IPS patch"},
        {"in_header", ips({rec(0, {1})}), "", ines(32), "Invalid or incompatible HD pack IPS patch"},
        {"trainer_527", ips({}), "", ines(511, true), "The original image has a truncated trainer"},
        {"trainer_skips_528", ips({rec(527, {1})}), "", ines(600, true), "Invalid or incompatible HD pack IPS patch"},
        {"no_image", ips({}), "", {}, "HD overlay requires the verified original iNES image"},
        {"not_ines", ips({}), "", std::vector<uint8_t>(48, 'x'),
         "HD overlay requires the verified original iNES image"},
        {"header_only_short",
         ips({}),
         "",
         {'N', 'E', 'S', 0x1A},
         "HD overlay requires the verified original iNES image"},
    };
    for (const Case &c : cases) {
        use_patch(c.patch, c.crc);
        if (c.image.empty())
            fs::remove(rom);
        else
            write_file(rom, text(c.image));
        EXPECT_FALSE(snap(error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    // A trainer image of 528 bytes is taken; its images are empty.
    use_patch(ips({}), "");
    write_file(rom, text(ines(512, true)));
    ASSERT_TRUE(snap(error)) << error;
    // 528 bytes less header and trainer leave nothing, so the pointer is null and the 32-byte
    // overlay published earlier in this test is gone.
    EXPECT_EQ(rt.hd_pack.overlay, nullptr);

    // A declared CRC without a patch.
    package->hd_packs[0].patch.clear();
    package->hd_packs[0].patched_rom_crc32 = "01234567";
    // The ROM is the one just accepted, so the refusal comes from the CRC that has no patch to go
    // with it.
    EXPECT_FALSE(snap(error));
    EXPECT_EQ(error, "The selected Mesen pack is missing its required IPS patch");
}

// A Mesen pack in the plan: re-checked, its patch applied to the revision its hires.txt names,
// or its supported ROMs compared when it has no patch.
TEST_F(HdSnapshot, ImportedMesenPack)
{
    install_manifest(dir.path, "demo.pack", "1.0", mesen_manifest());
    open_catalog();
    package = selected_package(rt, "demo.pack");
    // Taken over all 48 bytes with the header, unlike the CRC32 of a patched image, which starts
    // after it.
    const std::string rom_sha = sha1_hex(ines(32));
    write_tree(dir.path / "dl",
               {{"hires.txt", "<ver>1\n<patch>fix.ips," + rom_sha + "\n"}, {"fix.ips", text(ips({rec(20, {9})}))}});
    rt.selections["demo.pack"].resources["hd-source"] = (dir.path / "dl").string();
    std::string error;
    ASSERT_TRUE(snap(error)) << error;
    ASSERT_EQ(rt.hd_pack.overlay_size, 32u);
    // The patch writes 9 at file offset 20, which is index 20 - 16 = 4 once the header is left
    // out.
    EXPECT_EQ(rt.hd_pack.overlay[4], 9);
    EXPECT_EQ(rt.hd_pack.original[4], 4);
    // The published folder lies two levels below "imports", so the renderer is given the imported
    // copy and not the download folder.
    EXPECT_EQ(fs::path(rt.hd_pack_directory).parent_path().parent_path(), dir.path / "imports");

    // One more body byte gives another SHA-1, so the ROM is no longer the revision named on the
    // patch line.
    write_file(rom, text(ines(33)));
    EXPECT_FALSE(snap(error));
    EXPECT_EQ(error, "The selected Mesen pack requires a different original ROM revision");

    // Without a patch: the supported ROM list decides.
    write_tree(dir.path / "dl2", {{"hires.txt", "<ver>1\n<supportedRom>" + rom_sha + "\n"}});
    rt.selections["demo.pack"].resources["hd-source"] = (dir.path / "dl2").string();
    // The record of the earlier import is cleared along with the change of source, so that the new
    // folder is the one looked at.
    rt.selections["demo.pack"].imported.clear();
    EXPECT_FALSE(snap(error));
    EXPECT_EQ(error, "The selected Mesen pack does not support this original ROM revision");
    // The refusal above came from the 33-byte ROM still in place; with the 32-byte one back the
    // same pack is accepted.
    write_file(rom, text(ines(32)));
    ASSERT_TRUE(snap(error)) << error;
    EXPECT_EQ(rt.hd_pack.overlay, nullptr);

    // A download that does not import fails with the pack's label.
    rt.selections["demo.pack"].resources["hd-source"] = (dir.path / "missing").string();
    rt.selections["demo.pack"].imported.clear();
    EXPECT_FALSE(snap(error));
    EXPECT_EQ(error, "Mesen pack: cannot open " + (dir.path / "missing").string());
}
