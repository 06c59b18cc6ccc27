// The IPS, IPS32 and BPS appliers against patches made by an independent writer (Python,
// written from the public format descriptions) and a table of damaged patches.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "launcher/ips_patch.h"
#include "platform/pl_digest.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads raw bytes without skipping whitespace. A file that cannot be opened gives an empty result
// and no error, so callers check the size where that matters.
Bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The fixed seed makes every run use the same data. The target changes one byte in every 997, has
// a stretch of 0xFF for an RLE record and grows by 3000 bytes. runs() stops a stretch at 0xFFFF
// bytes because IPS stores lengths in 16 bits. bps() writes only the two read actions, so the copy
// actions are covered by the hand-made patches further down. The third file has its change above
// 16 MiB, out of reach of a three-byte IPS offset.
const char kWriter[] = R"PY(
import struct, sys, zlib, random
out = sys.argv[1]
rnd = random.Random(7)
src = bytes(rnd.randrange(256) for _ in range(70000))
tgt = bytearray(src)
for i in range(0, 70000, 997):
    tgt[i] ^= 0x5A
tgt[100:110] = b'\xff' * 10
tgt += bytes(rnd.randrange(256) for _ in range(3000))
tgt = bytes(tgt)
open(out + '/src.bin', 'wb').write(src)
open(out + '/tgt.bin', 'wb').write(tgt)

def runs(a, b):
    i = 0
    while i < len(b):
        if i < len(a) and a[i] == b[i]:
            i += 1
            continue
        j = i
        while j < len(b) and not (j < len(a) and a[j] == b[j]) and j - i < 0xFFFF:
            j += 1
        yield i, b[i:j]
        i = j

def ips(a, b, wide):
    p = bytearray(b'IPS32' if wide else b'PATCH')
    for off, data in runs(a, b):
        if len(set(data)) == 1 and len(data) > 3:
            p += off.to_bytes(4 if wide else 3, 'big') + b'\0\0' + len(data).to_bytes(2, 'big') + data[:1]
        else:
            p += off.to_bytes(4 if wide else 3, 'big') + len(data).to_bytes(2, 'big') + data
    p += b'EEOF' if wide else b'EOF'
    return bytes(p)

def num(n):
    o = bytearray()
    while True:
        x = n & 0x7f
        n >>= 7
        if n == 0:
            o.append(0x80 | x)
            return bytes(o)
        o.append(x)
        n -= 1

def bps(a, b):
    p = bytearray(b'BPS1') + num(len(a)) + num(len(b)) + num(3) + b'abc'
    i = 0
    while i < len(b):
        if i < len(a) and a[i] == b[i]:
            j = i
            while j < len(b) and j < len(a) and a[j] == b[j]:
                j += 1
            p += num(((j - i - 1) << 2) | 0)
        else:
            j = i
            while j < len(b) and not (j < len(a) and a[j] == b[j]):
                j += 1
            p += num(((j - i - 1) << 2) | 1) + b[i:j]
        i = j
    p += struct.pack('<I', zlib.crc32(a)) + struct.pack('<I', zlib.crc32(b))
    p += struct.pack('<I', zlib.crc32(bytes(p)))
    return bytes(p)

open(out + '/p.ips', 'wb').write(ips(src, tgt, False))
high = bytes(17 * 1024 * 1024 + 8)
high_t = bytearray(high); high_t[17 * 1024 * 1024 + 2] = 0x77
open(out + '/p32.ips', 'wb').write(ips(high, bytes(high_t), True))
open(out + '/p.bps', 'wb').write(bps(src, tgt))
)PY";

// Runs the applier and takes over its output buffer, which is copied before it is freed. On
// failure the result is left as it was, and the output pointer must still be null, so that a
// caller has nothing to free.
int apply(const Bytes &src, const Bytes &patch, Bytes *result) {
  uint8_t *out = nullptr;
  size_t size = 0;
  int ok = rom_patch_apply(src.data(), src.size(), patch.data(), patch.size(), &out, &size);
  if (ok && result) result->assign(out, out + size);
  if (!ok) {
    EXPECT_EQ(out, nullptr);
  }
  free(out);
  return ok;
}

// Writes a BPS number: seven bits a byte, lowest first, with the high bit marking the last byte.
// 127 becomes FF and 128 becomes 00 80.
Bytes num(uint64_t n) {
  Bytes o;
  while (true) {
    uint8_t x = n & 0x7f;
    n >>= 7;
    if (n == 0) {
      o.push_back(0x80 | x);
      return o;
    }
    o.push_back(x);
    // The decrement gives each value exactly one encoding, and a reader has to add it back. n is
    // not 0 here, so it cannot wrap.
    n--;
  }
}

// Lowest byte first: 0x12345678 is stored as 78 56 34 12.
void put32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
}

// A BPS patch from a body of actions, with correct or given CRCs.
Bytes bps(const Bytes &src, uint64_t src_size, uint64_t dst_size, const Bytes &actions, const Bytes &target) {
  Bytes p = {'B', 'P', 'S', '1'};
  // The sizes are arguments of their own, so a test can state one that differs from the real data.
  // The third number is the metadata length, here 0.
  for (uint64_t v : {src_size, dst_size, (uint64_t)0}) {
    Bytes n = num(v);
    p.insert(p.end(), n.begin(), n.end());
  }
  p.insert(p.end(), actions.begin(), actions.end());
  put32(p, pl_crc32(src.data(), src.size()));
  put32(p, pl_crc32(target.data(), target.size()));
  // This CRC covers everything before it, including the other two CRCs, so it has to come last. It
  // is computed before put32 appends anything.
  put32(p, pl_crc32(p.data(), p.size()));
  return p;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes o;
  for (const Bytes &p : parts) o.insert(o.end(), p.begin(), p.end());
  return o;
}

}  // namespace

TEST(LauncherPatch, IndependentWriterRoundTrips) {
  char tmpl[] = "/tmp/launcher_patch_XXXXXX";
  // mkdtemp writes the chosen name into its argument, so the template must be a writable array.
  std::string dir = mkdtemp(tmpl);
  std::string script = dir + "/writer.py";
  std::ofstream(script) << kWriter;
  ASSERT_EQ(system((std::string(REZ_PYTHON) + " " + script + " " + dir).c_str()), 0);
  Bytes src = read_file(dir + "/src.bin"), tgt = read_file(dir + "/tgt.bin");
  // Guards against a failed read: two empty files would compare as equal.
  ASSERT_EQ(src.size(), 70000u);
  for (const char *name : {"/p.ips", "/p.bps"}) {
    SCOPED_TRACE(name);
    Bytes patch = read_file(dir + name), out;
    ASSERT_EQ(apply(src, patch, &out), 1);
    EXPECT_TRUE(out == tgt);
  }
  // The script does not save this source, so the same zero bytes are built again here. The changed
  // offset is 0x1100002, stored in IPS32 as 01 10 00 02.
  Bytes high(17 * 1024 * 1024 + 8, 0), out;
  ASSERT_EQ(apply(high, read_file(dir + "/p32.ips"), &out), 1);
  ASSERT_EQ(out.size(), high.size());
  EXPECT_EQ(out[17 * 1024 * 1024 + 2], 0x77);
  system(("rm -rf " + dir).c_str());
}

TEST(LauncherPatch, IpsEdgeCases) {
  Bytes src = {1, 2, 3, 4};
  struct Case {
    const char *what;
    // After the header, a record is a three-byte offset, a two-byte length and the data. Offset 6
    // with the byte 9 makes 4 source bytes grow to 7, with zeros at 4 and 5. Length 0 means RLE: a
    // two-byte count and one byte to repeat. The bytes 45 4F 46 spell EOF, so a record at that
    // offset ends the patch. IPS32 offsets take four bytes, and 0x10000000 plus one byte is just
    // over 256 MiB.
    Bytes patch;
    int ok;
    Bytes want;
  } cases[] = {
      {"record past the end grows with zeros",
       cat({{'P', 'A', 'T', 'C', 'H'}, {0, 0, 6, 0, 1, 9}, {'E', 'O', 'F'}}),
       1,
       {1, 2, 3, 4, 0, 0, 9}},
      {"RLE run of 3",
       cat({{'P', 'A', 'T', 'C', 'H'}, {0, 0, 1, 0, 0, 0, 3, 0xFF}, {'E', 'O', 'F'}}),
       1,
       {1, 0xFF, 0xFF, 0xFF}},
      {"RLE run 0 changes nothing",
       cat({{'P', 'A', 'T', 'C', 'H'}, {0, 0, 1, 0, 0, 0, 0, 0xFF}, {'E', 'O', 'F'}}),
       1,
       {1, 2, 3, 4}},
      {"no EOF after the last record", cat({{'P', 'A', 'T', 'C', 'H'}, {0, 0, 0, 0, 1, 7}}), 1, {7, 2, 3, 4}},
      {"cut record", cat({{'P', 'A', 'T', 'C', 'H'}, {0, 0, 0, 0, 5, 7, 7}}), 0, {}},
      {"offset 0x454F46 reads as the end marker",
       cat({{'P', 'A', 'T', 'C', 'H'}, {0x45, 0x4F, 0x46, 0, 1, 7}}),
       1,
       {1, 2, 3, 4}},
      {"trailing bytes after EOF ignored", cat({{'P', 'A', 'T', 'C', 'H'}, {'E', 'O', 'F', 1, 2}}), 1, {1, 2, 3, 4}},
      {"unknown header", {'P', 'A', 'T', 'C', 'X', 0, 0, 0}, 0, {}},
      {"4 bytes", {'P', 'A', 'T', 'C'}, 0, {}},
      {"IPS32 offset near 4 GiB refused", cat({{'I', 'P', 'S', '3', '2'}, {0xFF, 0xFF, 0xFF, 0xF0, 0, 1, 1}}), 0, {}},
      {"IPS32 result above 256 MiB refused", cat({{'I', 'P', 'S', '3', '2'}, {0x10, 0, 0, 0, 0, 1, 1}}), 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out;
    EXPECT_EQ(apply(src, c.patch, &out), c.ok);
    if (c.ok) {
      EXPECT_TRUE(out == c.want);
    }
  }
  // The codes are 1 for IPS, 2 for IPS32, 3 for BPS and 0 for unknown. Four bytes are enough to
  // recognise BPS, whose header is one byte shorter than the other two.
  EXPECT_EQ(ips_detect_format((const uint8_t *)"BPS1", 4), 3);
  EXPECT_EQ(ips_detect_format((const uint8_t *)"PATCH", 5), 1);
  EXPECT_EQ(ips_detect_format((const uint8_t *)"IPS32", 5), 2);
  EXPECT_EQ(ips_detect_format((const uint8_t *)"PAT", 3), 0);
}

TEST(LauncherPatch, BpsEdgeCases) {
  Bytes src = {10, 20, 30, 40};
  // Target read of one byte, then a target copy with offset 0 repeats it three times.
  Bytes repeat_actions = cat({num((0 << 2) | 1), {5}, num((2 << 2) | 3), num(0)});
  Bytes repeat_target = {5, 5, 5, 5};
  Bytes good = bps(src, 4, 4, repeat_actions, repeat_target);
  Bytes damaged = good;
  // Byte 6 follows the four header bytes and two one-byte sizes, so it is the metadata length,
  // which changes from 0 to 1. The patch CRC no longer matches either.
  damaged[6] ^= 1;
  // The CRCs are computed with the extra byte included, so only the leftover data can cause the
  // refusal.
  Bytes trailing = bps(src, 4, 4, cat({repeat_actions, {0}}), repeat_target);
  // A target copy as the first action has nothing to read, since no output exists yet.
  Bytes copy_before_output = bps(src, 4, 4, cat({num((3 << 2) | 3), num(0)}), repeat_target);
  // The lowest bit of a copy offset is its sign, so 2 means one forward. Four bytes from position
  // 1 would need source byte 4, and the source ends at 3.
  Bytes source_copy_past = bps(src, 4, 4, cat({num((3 << 2) | 2), num(2)}), {30, 40, 0, 0});
  Bytes eleven = {'B', 'P', 'S', '1'};
  // None of these bytes has the end mark, so the number runs on. Ten bytes of seven bits already
  // exceed 64 bits, and the reader has to stop before its shift goes too far.
  for (int i = 0; i < 11; i++) eleven.push_back(0x7F);
  eleven.push_back(0x80);
  Bytes eleven_p = eleven;
  put32(eleven_p, pl_crc32(src.data(), src.size()));
  put32(eleven_p, 0);
  // The source and patch CRCs are right, so a checksum cannot be the reason for the refusal.
  put32(eleven_p, pl_crc32(eleven_p.data(), eleven_p.size()));
  // The size is the same and one byte differs, so only the source CRC can tell it apart.
  Bytes wrong_src = {10, 20, 30, 41};
  struct Case {
    const char *what;
    Bytes source;
    Bytes patch;
    int ok;
  } cases[] = {
      {"target copy repeats", src, good, 1},
      {"wrong source size", src, bps(src, 5, 4, repeat_actions, repeat_target), 0},
      {"wrong source CRC", wrong_src, good, 0},
      {"damaged byte", src, damaged, 0},
      {"trailing byte before the footer", src, trailing, 0},
      {"target size 2^60", src, bps(src, 4, 1ull << 60, repeat_actions, repeat_target), 0},
      {"copy before any output", src, copy_before_output, 0},
      {"source copy past the source", src, source_copy_past, 0},
      {"11-byte number", src, eleven_p, 0},
      {"18 bytes", src, Bytes(good.begin(), good.begin() + 18), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out;
    EXPECT_EQ(apply(c.source, c.patch, &out), c.ok);
    if (c.ok) {
      EXPECT_TRUE(out == repeat_target);
    }
  }
}

// ---- Preparing the patched ROM in the model ----

#include "launcher_fixture.h"
#include "platform/pl_file.h"

namespace {

// The game info and the model hold pointers into the other members, such as the digest and the
// cache path. The model is declared last so that it is destroyed first, while those members still
// exist.
struct PatchFixture {
  std::string dir;
  launcher_test::NesGame game;
  uint8_t digest[32];
  Bytes rom;
  std::string rom_path, patch_path, cache_dir;
  std::unique_ptr<LauncherModel> m;

  PatchFixture() {
    char tmpl[] = "/tmp/launcher_prep_XXXXXX";
    dir = mkdtemp(tmpl);
    rom.assign(16 + 1024, 0x33);
    rom[0] = 'N', rom[1] = 'E', rom[2] = 'S', rom[3] = 0x1A;
    // The digest leaves out the 16-byte iNES header and covers only the 1024 bytes after it.
    pl_sha256(rom.data() + 16, rom.size() - 16, digest);
    game.info.rom_sha256 = digest;
    game.info.rom_patch_offered = 1;
    rom_path = dir + "/game.nes";
    std::ofstream(rom_path, std::ios::binary).write((const char *)rom.data(), (std::streamsize)rom.size());
    // One record that puts AB CD at offset 20. IPS offsets count from the start of the file, so
    // this is the fifth byte after the header, and the size stays the same.
    Bytes ips = {'P', 'A', 'T', 'C', 'H', 0, 0, 20, 0, 2, 0xAB, 0xCD, 'E', 'O', 'F'};
    patch_path = dir + "/fix.ips";
    std::ofstream(patch_path, std::ios::binary).write((const char *)ips.data(), (std::streamsize)ips.size());
    cache_dir = dir + "/cache";
    mkdir(cache_dir.c_str(), 0700);
    game.rom_cache = dir + "/rom.cfg";
    game.info.rom_cache_path = game.rom_cache.c_str();
    m = launcher_test::init_model(nullptr, &game.info);
    m->rom_patch_cache_dir = cache_dir.c_str();
    // Choosing the ROM comes last, because the file and its digest must be in place before it can
    // be verified.
    launcher_model_set_rom(m.get(), rom_path.c_str());
  }
  ~PatchFixture() { system(("rm -rf " + dir).c_str()); }
  int files_in_cache() {
    // The -A option also counts hidden files, so a leftover temporary file is noticed even if its
    // name starts with a dot. A failed command gives -1, which no expected count matches.
    std::string cmd = "ls -A " + cache_dir + " | wc -l";
    FILE *p = popen(cmd.c_str(), "r");
    int n = -1;
    if (p) {
      if (fscanf(p, "%d", &n) != 1) n = -1;
      pclose(p);
    }
    return n;
  }
};

}  // namespace

TEST(LauncherPatchPrepare, PublishesUnderTheDigestName) {
  PatchFixture f;
  ASSERT_EQ(f.m->rom_verdict, 1);
  // With the patch off there is nothing to do, and that counts as success with no patched path
  // set.
  EXPECT_EQ(launcher_model_prepare_rom_patch(f.m.get()), 1);  // switched off
  EXPECT_STREQ(f.m->patched_rom_path, "");
  launcher_model_set_rom_patch(f.m.get(), f.patch_path.c_str());
  EXPECT_EQ(f.m->settings.rom_patch_enabled, 1);
  ASSERT_EQ(launcher_model_prepare_rom_patch(f.m.get()), 1) << f.m->rom_patch_status;
  EXPECT_STREQ(f.m->rom_patch_status, "Patch prepared and checksum-verified.");
  std::string cache = f.m->patched_rom_path;
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(cache.rfind(f.cache_dir + "/" + f.m->rom_sha1_text + "-", 0), 0u);
  EXPECT_EQ(cache.substr(cache.size() - 4), ".nes");
  EXPECT_STREQ(launcher_model_effective_rom_path(f.m.get()), cache.c_str());
  Bytes out = read_file(cache);
  ASSERT_EQ(out.size(), f.rom.size());
  EXPECT_EQ(out[20], 0xAB);
  EXPECT_EQ(out[21], 0xCD);
  char crc[9];
  // Eight digits with leading zeros, plus the terminator: 0x1a2b gives 00001a2b.
  snprintf(crc, sizeof crc, "%08x", pl_crc32(out.data(), out.size()));
  EXPECT_STREQ(f.m->settings.rom_patch_crc, crc);
  EXPECT_EQ(f.files_in_cache(), 1);

  // A failed publish keeps the old cache file and leaves no temporary file.
  Bytes before = read_file(cache);
  // The patch is already prepared, yet the second call goes through publishing again. The fault
  // must be cleared afterwards, or it could reach later file operations.
  pl_file_fault_set(PL_FILE_FAULT_RENAME, 0, 1);
  EXPECT_EQ(launcher_model_prepare_rom_patch(f.m.get()), 0);
  pl_file_fault_clear();
  EXPECT_STREQ(f.m->rom_patch_status, "Could not publish the patched-ROM cache.");
  EXPECT_TRUE(read_file(cache) == before);
  EXPECT_EQ(f.files_in_cache(), 1);
  // This fails one step earlier, while the data is being written, and so has a different message.
  pl_file_fault_set(PL_FILE_FAULT_WRITE, 0, 1);
  EXPECT_EQ(launcher_model_prepare_rom_patch(f.m.get()), 0);
  pl_file_fault_clear();
  EXPECT_STREQ(f.m->rom_patch_status, "Could not write the patched-ROM cache.");
  EXPECT_EQ(f.files_in_cache(), 1);
}

TEST(LauncherPatchPrepare, Refusals) {
  PatchFixture f;
  launcher_model_toggle_rom_patch(f.m.get());
  EXPECT_STREQ(f.m->rom_patch_status, "Select a patch file first.");
  EXPECT_EQ(f.m->settings.rom_patch_enabled, 0);
  // A double negative: launching must still be possible, because the refused switch leaves the
  // patch off.
  EXPECT_FALSE(launcher_model_can_launch(f.m.get()) == 0);

  std::string bad = f.dir + "/bad.ips";
  // The length is given because the text holds zero bytes, which would otherwise end it after
  // PATCH.
  std::ofstream(bad) << std::string("PATCH\x00\x00", 7);  // the header and a cut record
  struct stat st;
  ASSERT_EQ(stat(bad.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 7);  // the zero bytes written too
  // Choosing a patch does not check its contents. A bad one is only found when it is prepared.
  launcher_model_set_rom_patch(f.m.get(), bad.c_str());
  EXPECT_EQ(launcher_model_prepare_rom_patch(f.m.get()), 0);
  EXPECT_STREQ(f.m->rom_patch_status, "Patch rejected: wrong source, invalid data, or checksum failure.");

  launcher_model_set_rom_patch(f.m.get(), (f.dir + "/missing.ips").c_str());
  EXPECT_EQ(launcher_model_prepare_rom_patch(f.m.get()), 0);
  EXPECT_STREQ(f.m->rom_patch_status, "Could not read the source ROM or patch file.");

  f.game.info.rom_patch_expected_sha1 = "0000000000000000000000000000000000000000";
  // A second model, so that the expected SHA-1 is already in the info when it is set up.
  auto n = launcher_test::init_model(nullptr, &f.game.info);
  n->rom_patch_cache_dir = f.cache_dir.c_str();
  launcher_model_set_rom(n.get(), f.rom_path.c_str());
  launcher_model_set_rom_patch(n.get(), f.patch_path.c_str());
  EXPECT_EQ(launcher_model_prepare_rom_patch(n.get()), 0);
  EXPECT_STREQ(n->rom_patch_status, "This executable was built for a different patch release.");
  // The earlier problem is left in place from here on, so the messages also fix the order of the
  // checks: the ROM verdict first, then the cache folder, then the expected release.
  n->rom_patch_cache_dir = nullptr;
  EXPECT_EQ(launcher_model_prepare_rom_patch(n.get()), 0);
  EXPECT_STREQ(n->rom_patch_status, "Patch file or cache directory is unavailable.");
  n->rom_verdict = 4;
  EXPECT_EQ(launcher_model_prepare_rom_patch(n.get()), 0);
  EXPECT_STREQ(n->rom_patch_status, "The source ROM must verify before applying a patch.");
  launcher_model_clear_rom_patch(n.get());
  EXPECT_EQ(n->settings.rom_patch_enabled, 0);
  EXPECT_STREQ(n->settings.rom_patch_path, "");
}

TEST(LauncherPatchPrepare, CacheNameRule) {
  // Both digests have 40 characters, the length of a SHA-1 in hex.
  const char *rom = "0123456789012345678901234567890123456789";
  const char *pat = "abcdefabcdefabcdefabcdefabcdefabcdefabcd";
  char out[512];
  struct Case {
    const char *dir, *source, *ext;
  } cases[] = {
      {"/c", "/x/game.nes", ".nes"},
      {"/c/", "/x/game.abcdefghijk", ".abcdefghijk"},  // 12 bytes with the dot: kept
      {"/c", "/x/game.abcdefghijkl", ".rom"},          // 13 bytes: ".rom"
      {"/c", "/x.dir/game", ".rom"},                   // the dot is only in the folder
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    ASSERT_EQ(launcher_rom_patch_cache_name(c.dir, c.source, rom, pat, out, sizeof out), 1);
    // The folder is given with and without a final slash, and the result must have exactly one.
    EXPECT_EQ(std::string(out), std::string("/c/") + rom + "-" + pat + c.ext);
  }
  // The full name needs 480 + 1 + 40 + 1 + 40 + 4 = 566 characters and the buffer holds 512. The
  // call must fail, because a shortened name could point to another file.
  std::string long_dir(480, 'd');
  EXPECT_EQ(launcher_rom_patch_cache_name(long_dir.c_str(), "/x/g.nes", rom, pat, out, sizeof out), 0);
}
