// Identification of picked images, loading them into the model, the remembered ROM and the
// test that enables PLAY.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/machine_support.h"
#include "tests/support/scratch_folder.h"
#include "launcher/launcher_digest.h"
#include "launcher/launcher_files.h"
#include "launcher/launcher_model_internal.h"
#include "launcher_fixture.h"
#include "platform/pl_digest.h"

using namespace launcher_test;

namespace {

// The folder object is a function-local static, so it is created at the first call and shared by
// the tests of this process. Files written by one test stay visible to later ones, which is why
// tests use distinct names or unlink a path before relying on its absence.
std::string temp_dir() {
  static test_support::ScratchFolder folder("launcher_rom");
  const std::string &dir = folder.path;
  return dir;
}

// The temporary stream is destroyed at the end of its statement, which flushes and closes the file
// before the path is returned. An existing file of the same name is replaced.
std::string write_file(const std::string &name, const std::vector<uint8_t> &bytes) {
  std::string path = temp_dir() + "/" + name;
  std::ofstream(path, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
  return path;
}

// A path that does not open yields an empty vector rather than an error, so callers that depend on
// the content have to check the size themselves.
std::vector<uint8_t> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string hex(const uint8_t *d, size_t n) {
  std::string s;
  // Room for two hex digits and the terminator that snprintf adds.
  char b[3];
  for (size_t i = 0; i < n; i++) {
    snprintf(b, sizeof b, "%02x", d[i]);
    s += b;
  }
  return s;
}

// Writes the script to one fixed name, so a second call replaces the first script, and returns
// what Python prints to standard output. The exit status is dropped: a script that fails shows up
// as empty or short output, or as a missing file the script should have made.
std::string run_python(const std::string &script) {
  std::string path = temp_dir() + "/script.py";
  std::ofstream(path) << script;
  std::string cmd = std::string(REZ_PYTHON) + " " + path;
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  return out;
}

// Builds a 16-byte iNES header followed by prg_size patterned bytes. Header byte 4 counts whole
// 16384-byte units, so 16384 gives 1 while 1024 and 1520 give 0. Payload byte i is i * 7 + fill
// cut to eight bits: with fill 9, byte 16 is 16 * 7 + 9 = 121. Different fills therefore give
// images with different digests.
std::vector<uint8_t> ines(size_t prg_size, uint8_t fill) {
  std::vector<uint8_t> d(16 + prg_size, fill);
  d[0] = 'N', d[1] = 'E', d[2] = 'S', d[3] = 0x1A, d[4] = (uint8_t)(prg_size / 16384);
  for (int i = 5; i < 16; i++) d[i] = 0;
  for (size_t i = 16; i < d.size(); i++) d[i] = (uint8_t)(i * 7 + fill);
  return d;
}

// A model for a description that expects exactly these SHA-256 bytes.
struct Expect {
  // The description points at this array instead of holding a copy, so an Expect has to outlive
  // the models made from it, and a copied Expect would still point into the original.
  uint8_t digest[32];
  NesGame game;
  // The caller passes the region the launcher is expected to hash, which for an iNES image starts
  // after the 16-byte header, not the whole file.
  Expect(const uint8_t *region, size_t size) {
    pl_sha256(region, size, digest);
    game.info.rom_sha256 = digest;
    game.rom_cache = temp_dir() + "/rom.cfg";
    // Borrows the string's buffer. A test that assigns a new name to rom_cache must set this
    // pointer again, because the assignment can move or change the buffer.
    game.info.rom_cache_path = game.rom_cache.c_str();
  }
};

std::string note(const LauncherModel &m) { return m.rom_verdict_note; }

}  // namespace

// Checks the digest functions against well-known test values before other tests lean on
// fingerprints. The longer message has 56 bytes, which leaves no room for the padding and the
// 8-byte length in the first 64-byte block, so it exercises the path that needs a second block.
TEST(LauncherDigest, PublishedVectors) {
  EXPECT_EQ(vorelui_crc32_compute("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(vorelui_crc32_compute("", 0), 0u);
  uint8_t d1[20], d2[32];
  // Forty hex digits for a 20-byte digest, plus the terminator.
  char text[41];
  vorelui_sha1_compute("abc", 3, d1);
  vorelui_sha1_hex(d1, text);
  EXPECT_STREQ(text, "a9993e364706816aba3e25717850c26c9cd0d89d");
  const char *two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  vorelui_sha1_compute(two, strlen(two), d1);
  EXPECT_EQ(hex(d1, 20), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  vorelui_sha256_compute("abc", 3, d2);
  EXPECT_EQ(hex(d2, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  vorelui_sha256_compute(two, strlen(two), d2);
  EXPECT_EQ(hex(d2, 32), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// Pins down which part of an image is fingerprinted. An iNES header is dropped only when data
// follows it, a headerless image whose size leaves 512 over a multiple of 1024 loses its first 512
// bytes, and the 3DS profile drops nothing even from an image that starts like iNES.
TEST(LauncherRomId, HashedRegionTable) {
  struct Case {
    const char *what;
    std::vector<uint8_t> data;
    const char *profile;
    // Number of leading bytes left out of the fingerprint.
    size_t skip;
  };
  // Exactly a header and no payload. Skipping 16 bytes would leave nothing to hash, so this image
  // is hashed whole; the next one adds a single byte and crosses that limit.
  std::vector<uint8_t> nes16 = {'N', 'E', 'S', 0x1A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::vector<uint8_t> nes17 = nes16;
  nes17.push_back(0x42);
  // 16 + 1520 = 1536 bytes, so both the iNES rule and the 512-byte rule could apply. The header
  // rule has to win, and the two must not add up.
  std::vector<uint8_t> nes_1536 = ines(1520, 3);  // 1536 % 1024 == 512
  // 2560 bytes without the iNES mark: 2560 % 1024 is 512, so the first 512 bytes are dropped and
  // 2048 are hashed.
  std::vector<uint8_t> copier(1024 * 2 + 512, 0x11);
  const Case cases[] = {
      {"16-byte iNES hashed whole", nes16, "NINTENDO ENTERTAINMENT SYSTEM", 0},
      {"17-byte iNES from byte 16", nes17, "NINTENDO ENTERTAINMENT SYSTEM", 16},
      {"iNES of 1024n+512 loses only its header", nes_1536, "NINTENDO ENTERTAINMENT SYSTEM", 16},
      {"headerless 1024n+512 loses 512", copier, "NINTENDO ENTERTAINMENT SYSTEM", 512},
      {"3ds keeps everything", nes_1536, "NINTENDO 3DS", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    NesGame game;
    game.info.system_name = c.profile;
    auto m = init_model(nullptr, &game.info);
    lm_identify_rom(m.get(), c.data.data(), c.data.size());
    uint8_t want[32];
    pl_sha256(c.data.data() + c.skip, c.data.size() - c.skip, want);
    EXPECT_EQ(m->rom_sha256_text, hex(want, 32));
    char crc[9];
    // The CRC text is eight upper-case digits with leading zeros, unlike the SHA-256 text, which
    // is compared in lower case.
    snprintf(crc, sizeof crc, "%08X", pl_crc32(c.data.data() + c.skip, c.data.size() - c.skip));
    EXPECT_STREQ(m->rom_crc32_text, crc);
  }
}

// Shows how the expected digest and the table of known dumps combine into one verdict: 1 for a
// match, 2 when there is nothing to hold the image against, 3 for a recognised dump that is not
// the wanted one, and 4 for an image that matches nothing although something was expected.
TEST(LauncherRomId, VerdictRules) {
  std::vector<uint8_t> rom = ines(16384, 9);
  // A zeroed model without a description, used just to learn the image's own fingerprints. The
  // rows below are built from them, so they match without digests being written into the test.
  LauncherModel probe;
  memset(&probe, 0, sizeof probe);
  probe.title = "T";
  lm_identify_rom(&probe, rom.data(), rom.size());
  std::string sha256 = probe.rom_sha256_text, sha1 = probe.rom_sha1_text, crc = probe.rom_crc32_text;
  // A row with an upper-case SHA-1 must still match the lower-case text, so the comparison has to
  // ignore case.
  std::string upper_sha1 = sha1;
  for (char &ch : upper_sha1) ch = (char)toupper(ch);
  // Seven of the eight digits. A lenient comparison of partial text could take this for the
  // image's CRC.
  std::string short_crc = crc.substr(1);

  struct Case {
    const char *what;
    // A row holds a name, SHA-256, SHA-1, CRC-32, the accepted flag and a note. An empty digest
    // string means that digest is not given and must not count as a match.
    std::vector<LauncherKnownDump> rows;
    bool expect_sha256;  // the description expects this image's SHA-256
    int verdict;
    const char *dump_name;
  };
  // The Beta rows show what turns a known dump into a wrong one. With an accepted row beside it
  // the verdict is 3, because another dump is required. With no accepted row and no expected
  // digest it stays 2, and with the expected digest met it is 1; the dump name is reported in all
  // three. In the Bad and Good case both rows match, and the accepted one supplies the name
  // although it comes second.
  const Case cases[] = {
      {"nothing to compare", {}, false, 2, ""},
      {"expected digest met", {}, true, 1, ""},
      {"second matching row accepted wins",
       {{"Bad", sha256.c_str(), "", "", 0, nullptr}, {"Good", "", upper_sha1.c_str(), "", 1, nullptr}},
       false,
       1,
       "Good"},
      {"expected met beats a not-accepted row", {{"Beta", "", "", crc.c_str(), 0, nullptr}}, true, 1, "Beta"},
      {"known other dump is wrong",
       {{"Beta", "", "", crc.c_str(), 0, nullptr}, {"Final", "00", "", "", 1, nullptr}},
       false,
       3,
       "Beta"},
      {"matching row, nothing accepted, nothing expected",
       {{"Beta", "", "", crc.c_str(), 0, nullptr}},
       false,
       2,
       "Beta"},
      {"empty row never matches", {{"Empty", "", "", "", 1, nullptr}}, false, 4, ""},
      {"short CRC never matches", {{"Short", "", "", short_crc.c_str(), 1, nullptr}}, false, 4, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // With expect_sha256 false the digest covers three bytes, but it plays no part: the next two
    // lines set the count to 0 and the pointer to null, so the description expects no digest at
    // all.
    Expect e(rom.data() + 16, c.expect_sha256 ? rom.size() - 16 : 3);
    e.game.info.rom_sha256_count = c.expect_sha256 ? 1 : 0;
    if (!c.expect_sha256) e.game.info.rom_sha256 = nullptr;
    // The rows borrow their text from the strings declared above the table, which stay alive and
    // unchanged for the whole loop.
    e.game.info.known_dumps = c.rows.empty() ? nullptr : c.rows.data();
    e.game.info.known_dump_count = (int32_t)c.rows.size();
    auto m = init_model(nullptr, &e.game.info);
    lm_identify_rom(m.get(), rom.data(), rom.size());
    EXPECT_EQ(m->rom_verdict, c.verdict);
    EXPECT_STREQ(m->rom_dump_name, c.dump_name);
    if (c.verdict == 2) {
      EXPECT_STREQ(m->rom_verdict_note, "");
    }
  }
  // With neither an expected digest nor known dumps the model must report that it has no
  // fingerprint to check against.
  NesGame bare;
  bare.info.rom_sha256 = nullptr;
  bare.info.rom_sha256_count = 0;
  auto m = init_model(nullptr, &bare.info);
  EXPECT_EQ(launcher_model_rom_has_fingerprint(m.get()), 0);
}

// The note for a wrong dump is put together in a fixed order: the dump that was recognised, the
// accepted dump with its digest as the table gives it, the note of the recognised row, and last
// the game's own note.
TEST(LauncherRomId, WrongDumpNoteAndReport) {
  std::vector<uint8_t> rom = ines(16384, 4);
  LauncherModel probe;
  memset(&probe, 0, sizeof probe);
  lm_identify_rom(&probe, rom.data(), rom.size());
  // Rev A carries the image's real digest but is not accepted; Rev B is accepted but its digest
  // cannot match. That pair is what leads to verdict 3.
  LauncherKnownDump rows[2] = {{"Rev A", probe.rom_sha256_text, "", "", 0, "Rev A crashes."},
                               {"Rev B", "ab", "", "", 1, nullptr}};
  NesGame game;
  game.info.rom_sha256 = nullptr;
  game.info.rom_sha256_count = 0;
  game.info.known_dumps = rows;
  game.info.known_dump_count = 2;
  game.info.rom_note = "See the manual.";
  auto m = init_model(nullptr, &game.info);
  lm_identify_rom(m.get(), rom.data(), rom.size());
  EXPECT_EQ(m->rom_verdict, 3);
  EXPECT_EQ(note(*m), "This is Rev A. Zorvan 4 needs Rev B (SHA-256 ab). Rev A crashes. See the manual.");
}

TEST(LauncherRomId, DescriberAndArchiveKinds) {
  NesGame game;  // expects kNesSha256, which nothing matches
  // The callback is a lambda without captures, so it converts to a plain function pointer. It
  // returns 1 for a non-empty image, which makes the launcher add the text to the note.
  game.info.rom_describe_fn = [](void *, const uint8_t *, size_t size, char *text, int n) {
    memset(text, 'x', (size_t)n);  // no terminator: the launcher must seal it
    return (int)(size > 0);
  };
  auto m = init_model(nullptr, &game.info);
  std::vector<uint8_t> rom = ines(1024, 1);
  lm_identify_rom(m.get(), rom.data(), rom.size());
  EXPECT_EQ(m->rom_verdict, 4);
  // Searching backwards from position 0 can match just at the start, so this is a test for the
  // beginning of the note. The end is left open because it depends on how much of the text fits.
  EXPECT_EQ(note(*m).rfind("This file matches no known dump. xxx", 0), 0u);
  EXPECT_NE(note(*m).find("Zorvan 4 needs the ROM it was built from (SHA-256 0102030405"), std::string::npos);

  // Each head is nothing but the signature, so recognition must work from these first bytes
  // without a complete archive behind them.
  struct Arch {
    std::vector<uint8_t> head;
    const char *kind;
  } archives[] = {{{'P', 'K', 5, 6}, "ZIP"},
                  {{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}, "7-Zip"},
                  {{'R', 'a', 'r', '!', 0x1A, 0x07}, "RAR"},
                  {{0x1F, 0x8B}, "gzip"}};
  for (const Arch &a : archives) {
    SCOPED_TRACE(a.kind);
    auto n = init_model(nullptr, &game.info);
    lm_identify_rom(n.get(), a.head.data(), a.head.size());
    EXPECT_EQ(n->rom_verdict, 5);
    EXPECT_EQ(note(*n), std::string("This is a ") + a.kind +
                            " archive, not a ROM. Extract it first, then select the ROM file that "
                            "was inside.");
  }
  // Three bytes are one short of a ZIP signature. The image must be treated as an unknown ROM,
  // verdict 4, without reading past its end.
  std::vector<uint8_t> pk_short = {'P', 'K', 3};
  auto n = init_model(nullptr, &game.info);
  lm_identify_rom(n.get(), pk_short.data(), pk_short.size());
  EXPECT_EQ(n->rom_verdict, 4);
}

// Uses a real archive and goes through the file loader, where the test above hands bytes directly
// to the identification. An archive with an entry begins with a different signature from the PK 5
// 6 used there, so both forms are covered.
TEST(LauncherRomLoad, PythonZipGivesArchiveVerdict) {
  std::string zip = temp_dir() + "/game.zip";
  // The doubled backslash leaves \x1a for Python to interpret inside its bytes literal.
  run_python("import zipfile\nwith zipfile.ZipFile('" + zip +
             "', 'w') as z:\n    z.writestr('game.nes', b'NES\\x1a' + bytes(100))\n");
  NesGame game;
  auto m = init_model(nullptr, &game.info);
  launcher_model_set_rom(m.get(), zip.c_str());
  EXPECT_EQ(m->rom_verdict, 5);
  EXPECT_EQ(note(*m).rfind("This is a ZIP archive, not a ROM.", 0), 0u);
  EXPECT_FALSE(launcher_model_can_launch(m.get()));
}

TEST(LauncherRomLoad, StandInCartridgeVerifiesAndChangedByteDoesNot) {
  std::vector<uint8_t> rom = read_file(REZ_STANDIN_ROM);
  // Stops here if the file is missing or too short, because rom.size() - 16 is unsigned and would
  // wrap to a huge length in the next line.
  ASSERT_GT(rom.size(), 16u) << "the stand-in cartridge was not built";
  Expect e(rom.data() + 16, rom.size() - 16);
  auto m = init_model(nullptr, &e.game.info);
  std::string good = write_file("standin.nes", rom);
  // Both loads go through the same model, so the second one also proves that an earlier verified
  // state does not survive a new selection.
  launcher_model_set_rom(m.get(), good.c_str());
  EXPECT_EQ(m->rom_verdict, 1);
  EXPECT_TRUE(launcher_model_rom_verified(m.get()));
  EXPECT_TRUE(launcher_model_can_launch(m.get()));
  EXPECT_STREQ(m->rom_file_name, "standin.nes");
  char headline[64];
  launcher_model_rom_headline(m.get(), headline, sizeof headline);
  EXPECT_STREQ(headline, "ROM verified");

  // Flips one bit at payload offset 100. The header is left alone because a change there would not
  // alter the hashed region.
  rom[16 + 100] ^= 0x01;
  std::string bad = write_file("changed.nes", rom);
  launcher_model_set_rom(m.get(), bad.c_str());
  EXPECT_EQ(m->rom_verdict, 4);
  EXPECT_NE(note(*m).find("needs the ROM it was built from (SHA-256 " + hex(e.digest, 32) + ")"), std::string::npos);
  EXPECT_FALSE(launcher_model_can_launch(m.get()));
  char report[2048];
  int n = launcher_model_rom_report(m.get(), report, sizeof report);
  // The return value is the length of the text without its terminator.
  EXPECT_EQ((size_t)n, strlen(report));
  EXPECT_NE(std::string(report).find("Zorvan 4: ROM not recognized\nFile: " + bad + "\nSHA-256: "), std::string::npos);
  EXPECT_NE(std::string(report).find("\nRequired: the ROM it was built from"), std::string::npos);
}

// Paths that cannot give an image must end in verdict 6 with a sentence for the user. Two reasons
// are told apart from a plain failure to open: an empty file, and a file whose size is known but
// whose content is not read.
TEST(LauncherRomLoad, BadFilesGetTheirSentence) {
  std::string dir = temp_dir();
  std::string empty = write_file("empty.nes", {});
  std::string fifo = dir + "/fifo.nes";
  // Opening a pipe for reading normally blocks until a writer appears. None ever does here, so a
  // loader that opened it that way would hang the test.
  mkfifo(fifo.c_str(), 0600);
  std::string sparse = dir + "/sparse.nes";
  {
    int fd = open(sparse.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Sets the length without writing data. The size text follows from it: 5000000000 / 1048576 is
    // 4768.37 MB, and eight times that is 38146.97, shown as 38146 Mbit with the fraction cut off.
    ASSERT_EQ(ftruncate(fd, 5000000000LL), 0);
    close(fd);
  }
  // One path component of 604 characters, more than the 255 bytes that common file systems allow
  // for a name.
  std::string long_path = dir + "/" + std::string(600, 'a') + ".nes";
  // 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot complete. The next line puts three bytes
  // under that name so that the refusal is tied to the name and not to an absent file.
  std::string bad_utf8 = dir + "/\xC3\x28.nes";
  write_file("\xC3\x28.nes", {1, 2, 3});
  const char *opened = "This file could not be opened. It may have been moved or deleted.";
  struct Case {
    std::string path;
    const char *sentence;
    const char *size_text;
  } cases[] = {
      {empty, "This file is empty.", "--"},
      {dir, opened, "--"},
      {fifo, opened, "--"},
      {dir + "/missing.nes", opened, "--"},
      {sparse, "This file could not be read.", "4768.37 MB (38146 Mbit)"},
      {long_path, opened, "--"},
      {bad_utf8, opened, "--"},
  };
  NesGame game;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path.substr(0, 80));
    auto m = init_model(nullptr, &game.info);
    launcher_model_set_rom(m.get(), c.path.c_str());
    EXPECT_EQ(m->rom_verdict, 6);
    EXPECT_STREQ(m->rom_verdict_note, c.sentence);
    EXPECT_STREQ(m->rom_size_text, c.size_text);
    // The loaded flag is set even for a file that failed, so it says that a selection is shown,
    // not that it is usable. The verdict is what keeps PLAY disabled.
    EXPECT_EQ(m->rom_loaded, 1);
    EXPECT_FALSE(launcher_model_can_launch(m.get()));
    char report[2048];
    launcher_model_rom_report(m.get(), report, sizeof report);
    // No bytes were identified, so the report must not offer a digest.
    EXPECT_EQ(std::string(report).find("SHA-256:"), std::string::npos);
  }
  unlink(sparse.c_str());
}

// With a host reader installed the launcher takes the bytes from the callback and returns them
// through the free callback. The path given does not need to exist.
TEST(LauncherRomLoad, HostReaderCallbacks) {
  struct Host {
    int frees = 0;
    int answer = 1;
    bool fill_error = false;
    uint8_t bytes[32] = {'N', 'E', 'S', 0x1A};
  };
  static Host host;
  NesGame game;
  game.info.rom_read_user = &host;
  // Hands out a pointer into the host object and sets it on failure too, with size 0. That is why
  // the free callback is expected after failed reads as well.
  game.info.rom_read_fn = [](void *u, const char *, uint8_t **data, size_t *size, char *error, int n) {
    Host *h = (Host *)u;
    *data = h->bytes;
    *size = h->answer ? sizeof h->bytes : 0;
    if (h->fill_error) memset(error, 'e', (size_t)n);  // unterminated
    return h->answer;
  };
  // Just counts, since the bytes belong to the static host object and not to the heap.
  game.info.rom_free_fn = [](void *u, uint8_t *) { ((Host *)u)->frees++; };
  auto m = init_model(nullptr, &game.info);
  launcher_model_set_rom(m.get(), "/nowhere/game.nes");
  // The bytes arrived and were identified, but they do not meet the digest that the fixture
  // expects.
  EXPECT_EQ(m->rom_verdict, 4);
  EXPECT_EQ(host.frees, 1);
  // A failure that leaves the error text untouched gets the launcher's default sentence.
  host.answer = 0;
  launcher_model_set_rom(m.get(), "/nowhere/game.nes");
  EXPECT_STREQ(m->rom_verdict_note, "This file could not be read.");
  host.fill_error = true;
  launcher_model_set_rom(m.get(), "/nowhere/game.nes");
  // The callback filled the whole error buffer without a terminator, so the note has to be cut to
  // 1023 characters and closed by the launcher.
  EXPECT_EQ(strlen(m->rom_verdict_note), 1023u);
  // One free for each of the three loads, including the two that failed.
  EXPECT_EQ(host.frees, 3);
}

// The image meets the expected digest, so the refusal is caused by the callback alone. After the
// callback returns 0 the verdict becomes 6, and the host is called once more with a null path.
TEST(LauncherRomLoad, RomSelectedCallbackRefusal) {
  static int calls_with_null = 0;
  std::vector<uint8_t> rom = ines(1024, 2);
  Expect e(rom.data() + 16, rom.size() - 16);
  e.game.info.rom_selected_fn = [](const char *path) {
    if (!path) calls_with_null++;
    return 0;
  };
  auto m = init_model(nullptr, &e.game.info);
  std::string path = write_file("sel.nes", rom);
  // Reset after the model is set up, so the count covers just the calls made by the selection
  // below.
  calls_with_null = 0;
  launcher_model_set_rom(m.get(), path.c_str());
  EXPECT_EQ(m->rom_verdict, 6);
  EXPECT_STREQ(m->rom_verdict_note, "The selected file could not be read again.");
  EXPECT_EQ(calls_with_null, 1);
}

// The remembered ROM: a commit in one process, an init in a fresh one.
TEST(LauncherRomCache, CommitThenFreshProcessLoadsIt) {
  std::vector<uint8_t> rom = ines(16384, 5);
  std::string path = write_file("remembered.nes", rom);
  Expect e(rom.data() + 16, rom.size() - 16);
  e.game.rom_cache = temp_dir() + "/cache_a.cfg";
  // The assignment above replaced the string, so the borrowed pointer has to be taken again.
  e.game.info.rom_cache_path = e.game.rom_cache.c_str();
  // Removes any earlier file, so what is read back below can come only from this commit.
  unlink(e.game.rom_cache.c_str());
  {
    auto m = init_model(nullptr, &e.game.info);
    launcher_model_set_rom(m.get(), path.c_str());
    LauncherHostSettings out;
    launcher_model_commit(m.get(), &out);
  }
  std::vector<uint8_t> cfg = read_file(e.game.rom_cache);
  EXPECT_EQ(std::string(cfg.begin(), cfg.end()), path + "\n");
  // The child gets a copy of the address space, so the pointers inside the description stay valid
  // there, while the model it builds has to find the path in the cache file.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A zeroed model on the heap, built without the fixture's helper.
    LauncherModel *m = (LauncherModel *)calloc(1, sizeof(LauncherModel));
    launcher_model_init(m, nullptr, &e.game.info, nullptr);
    int ok =
        m->rom_loaded && strcmp(m->rom_path, path.c_str()) == 0 && m->rom_verdict == 1 && launcher_model_can_launch(m);
    // Ends the child without running static destructors, exit handlers or the rest of the test
    // run. The exit code is its one message to the parent.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // A host that keeps the paths: nothing is written.
  e.game.info.paths_kept_by_host = 1;
  // The file from the first part must be gone, otherwise the check for its absence would fail
  // whatever the commit does.
  unlink(e.game.rom_cache.c_str());
  auto m = init_model(nullptr, &e.game.info);
  launcher_model_set_rom(m.get(), path.c_str());
  launcher_model_commit(m.get(), nullptr);
  EXPECT_NE(access(e.game.rom_cache.c_str(), F_OK), 0);
  // An unverified image is not remembered either.
  e.game.info.paths_kept_by_host = 0;
  auto n = init_model(nullptr, &e.game.info);
  // Byte 20 lies in the payload, four bytes after the header, so the digest changes and the image
  // no longer verifies.
  rom[20] ^= 1;
  std::string other = write_file("other.nes", rom);
  launcher_model_set_rom(n.get(), other.c_str());
  launcher_model_commit(n.get(), nullptr);
  EXPECT_NE(access(e.game.rom_cache.c_str(), F_OK), 0);
}

// A cartridge the host names that does not open is shown as it is, unreadable and with the
// reason, and never replaced by the remembered one.
TEST(LauncherRomCache, NamedCartridgeThatDoesNotOpenIsShownNotReplaced) {
  std::vector<uint8_t> rom = ines(16384, 5);
  std::string path = write_file("kept.nes", rom);
  Expect e(rom.data() + 16, rom.size() - 16);
  std::string line = path + "\n";
  // The cache names a good cartridge, so falling back to it would be possible and would be noticed
  // by the path check below.
  e.game.rom_cache = write_file("cache_named.cfg", std::vector<uint8_t>(line.begin(), line.end()));
  e.game.info.rom_cache_path = e.game.rom_cache.c_str();
  const std::string missing = temp_dir() + "/missing.nes";
  unlink(missing.c_str());
  auto m = init_model(nullptr, &e.game.info, missing.c_str());
  EXPECT_STREQ(m->rom_path, missing.c_str());
  EXPECT_EQ(m->rom_verdict, LAUNCHER_VERDICT_UNREADABLE);
  EXPECT_STREQ(m->rom_verdict_note, "This file could not be opened. It may have been moved or deleted.");
  EXPECT_FALSE(launcher_model_can_launch(m.get()));
  // Without a named cartridge the remembered one is loaded as before.
  auto r = init_model(nullptr, &e.game.info);
  EXPECT_STREQ(r->rom_path, path.c_str());
  EXPECT_EQ(r->rom_verdict, LAUNCHER_VERDICT_VERIFIED);
}

// What a remembered-path file says for a start without the launcher: a cartridge that opens,
// one that is gone, or none.
TEST(LauncherRomCache, RememberedCartridgeOpensIsGoneOrIsNone) {
  // Result 1 means the remembered cartridge opens, 2 that it is named but gone, and 0 that none is
  // remembered. The path is handed back for 1 and 2, so a caller can still name the lost file.
  std::string rom = write_file("there.nes", ines(1024, 8));
  const std::string gone = temp_dir() + "/gone_for_good.nes";
  unlink(gone.c_str());
  auto text_file = [](const char *name, const std::string &text) {
    return write_file(name, std::vector<uint8_t>(text.begin(), text.end()));
  };
  const std::string nothing = temp_dir() + "/no_cache_here.cfg";
  unlink(nothing.c_str());
  const struct {
    std::string file;  // the remembered-path file
    int result;
    std::string path;
  } cases[] = {
      {text_file("cache_there.cfg", rom + "\n"), 1, rom},
      {text_file("cache_gone.cfg", gone + "\r\n"), 2, gone},
      {write_file("cache_empty.cfg", {}), 0, ""},
      {nothing, 0, ""},
  };
  for (const auto &c : cases) {
    // Starts with text in the buffer, so the cases with result 0 prove that it is cleared.
    char out[1024] = "x";
    EXPECT_EQ(vorel_launcher_remembered_rom(c.file.c_str(), out, sizeof out), c.result) << c.file;
    EXPECT_EQ(std::string(out), c.path) << c.file;
  }
  char small[8] = "x";
  // The same file gave 1 with a large buffer. In 8 bytes the path does not fit, and the answer is
  // 0 with an empty string, not a shortened path that could name another file.
  EXPECT_EQ(vorel_launcher_remembered_rom(cases[0].file.c_str(), small, sizeof small), 0);
  EXPECT_STREQ(small, "");
}

TEST(LauncherRomCache, BadRememberedPathsLoadNothing) {
  std::string dir = temp_dir();
  std::string fifo = dir + "/cache_fifo.nes";
  mkfifo(fifo.c_str(), 0600);
  // Longer than the 1024-byte buffer that receives the name below.
  std::string long_line = dir + "/" + std::string(1100, 'b');
  const std::string lines[] = {fifo + "\n", dir + "\r\n", dir + "/gone.nes\n", long_line + "\n", "\n"};
  for (const std::string &line : lines) {
    SCOPED_TRACE(line.substr(0, 60));
    NesGame game;
    game.rom_cache = write_file("cache_b.cfg", std::vector<uint8_t>(line.begin(), line.end()));
    game.info.rom_cache_path = game.rom_cache.c_str();
    char out[1024] = "x";
    // This call answers 0 for a file that is gone, where vorel_launcher_remembered_rom answers 2.
    // It takes no buffer size, so the caller must supply enough room.
    EXPECT_EQ(lm_try_cached_rom_name(game.rom_cache.c_str(), out), 0);
    EXPECT_STREQ(out, "");
    auto m = init_model(nullptr, &game.info);
    // A bad remembered path leaves the model empty. This differs from choosing a bad file by hand,
    // which is shown as loaded with verdict 6.
    EXPECT_EQ(m->rom_loaded, 0);
  }
  // A "\r\n" line naming a real file is taken without its line end.
  std::string rom = write_file("crlf.nes", ines(1024, 8));
  std::string line = rom + "\r\n";
  std::string cfg = write_file("cache_c.cfg", std::vector<uint8_t>(line.begin(), line.end()));
  char out[1024];
  EXPECT_EQ(lm_try_cached_rom_name(cfg.c_str(), out), 1);
  EXPECT_EQ(std::string(out), rom);
}

// A path key is the path in lower case, with forward slashes and without its extension, and the
// return value is its length. A stem is the same for the file name alone.
TEST(LauncherRomFiles, PathKeyStemAndCandidates) {
  char key[512], stem[128], out[64];
  EXPECT_EQ(lm_path_key("C:\\Games\\Game (Disc 2).CUE", key), strlen("c:/games/game (disc 2)"));
  EXPECT_STREQ(key, "c:/games/game (disc 2)");
  // Neither dot starts an extension here: one belongs to a folder and the other is the first
  // character of the name.
  lm_path_key("/a.b/.hidden", key);
  EXPECT_STREQ(key, "/a.b/.hidden");
  // 512 characters leave no place for the terminator in a 512-byte key, and that is answered with
  // length 0.
  EXPECT_EQ(lm_path_key(std::string(512, 'a').c_str(), key), 0u);
  lm_path_stem("/x/Game (Disc 2).bin", stem);
  EXPECT_STREQ(stem, "game (disc 2)");
  // Compares just the last path component and ignores case.
  EXPECT_EQ(lm_same_cache_name("/a/ROM.cfg", "rom.CFG"), 1);
  EXPECT_EQ(lm_same_cache_name("", "rom.cfg"), 0);
  // The folder is put in front of a bare file name only. A name with a slash or a drive colon is
  // taken as it stands, and so is a name when no folder is given.
  struct C {
    const char *dir, *name, *want;
  } cases[] = {{"/exe", "rom.cfg", "/exe/rom.cfg"},
               {"/exe", "sub/rom.cfg", "sub/rom.cfg"},
               {"/exe", "C:rom", "C:rom"},
               {nullptr, "rom.cfg", "rom.cfg"}};
  for (const C &c : cases) {
    ASSERT_EQ(lm_cache_candidate_path(c.dir, c.name, out, sizeof out), 1);
    EXPECT_STREQ(out, c.want);
  }
  // "/exe/" and 80 characters make 85, too many for the 64-byte buffer, so the call fails instead
  // of cutting the path.
  EXPECT_EQ(lm_cache_candidate_path("/exe", std::string(80, 'n').c_str(), out, sizeof out), 0);
}

TEST(LauncherRomFiles, DiscListFallsBackToImagePath) {
  std::string dir = temp_dir();
  std::string a = write_file("Game (Disc 1).cue", {1});
  // A path of more than 4000 characters that names no file. The host must still receive it whole,
  // which a copy through a short fixed buffer would not allow.
  std::string b = dir + "/" + std::string(4000, 'z') + ".cue";
  LauncherDiscEntry discs[2] = {{1, nullptr, a.c_str()}, {2, nullptr, b.c_str()}};
  struct Told {
    std::vector<std::string> paths;
  };
  static Told told;
  NesGame game;
  game.info.discs = discs;
  game.info.disc_count = 2;
  game.info.paths_kept_by_host = 1;
  // Copies the strings during the call, so the test does not depend on how long the launcher's
  // pointers stay valid.
  game.info.remember_discs_fn = [](void *, const char *const *p, int n, const char *) { told.paths.assign(p, p + n); };
  auto m = init_model(nullptr, &game.info);
  EXPECT_EQ(lm_persist_setup_sidecars(m.get()), 1);
  ASSERT_EQ(told.paths.size(), 2u);
  EXPECT_EQ(told.paths[1], b);
}

// Sets the model's state by hand and loads no file, so each row shows how single conditions decide
// whether PLAY is enabled. The cartridge rows depend on the ROM verdict; the PLAYSTATION rows
// leave it at 0 and depend on the disc verdict, where 2 is accepted and 3 refused.
TEST(LauncherCanLaunch, Matrix) {
  struct Case {
    const char *what;
    const char *system;
    bool expect_digest;
    int verdict;
    // The text "--" stands for an unknown size and blocks the launch even when the verdict is 1.
    const char *size_text;
    int patch_offered, patch_on;
    const char *patch_path;
    int disc_verdict;
    int bios_required, bios_ok, job;
    bool want;
  };
  const Case cases[] = {
      {"NES verified", "NINTENDO ENTERTAINMENT SYSTEM", true, 1, "0.02 MB (0 Mbit)", 0, 0, "", 0, 0, 0, 0, true},
      {"unknown size", "NINTENDO ENTERTAINMENT SYSTEM", true, 1, "--", 0, 0, "", 0, 0, 0, 0, false},
      {"NES not recognized", "NINTENDO ENTERTAINMENT SYSTEM", true, 4, "1 MB", 0, 0, "", 0, 0, 0, 0, false},
      {"no fingerprint, unverified", "NINTENDO ENTERTAINMENT SYSTEM", false, 2, "1 MB", 0, 0, "", 0, 0, 0, 0, true},
      {"patch on without file", "NINTENDO ENTERTAINMENT SYSTEM", true, 1, "1 MB", 1, 1, "", 0, 0, 0, 0, false},
      {"patch off without file", "NINTENDO ENTERTAINMENT SYSTEM", true, 1, "1 MB", 1, 0, "", 0, 0, 0, 0, true},
      {"disc verdict 2", "PLAYSTATION", true, 0, "1 MB", 0, 0, "", 2, 0, 0, 0, true},
      {"disc refused", "PLAYSTATION", true, 0, "1 MB", 0, 0, "", 3, 0, 0, 0, false},
      {"BIOS failed", "NINTENDO ENTERTAINMENT SYSTEM", true, 1, "1 MB", 0, 0, "", 0, 1, 0, 0, false},
      {"job running", "NINTENDO ENTERTAINMENT SYSTEM", true, 1, "1 MB", 0, 0, "", 0, 0, 0, 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    NesGame game;
    game.info.system_name = c.system;
    if (!c.expect_digest) {
      game.info.rom_sha256 = nullptr;
      game.info.rom_sha256_count = 0;
    }
    game.info.rom_patch_offered = c.patch_offered;
    auto m = init_model(nullptr, &game.info);
    // These fields are written after the model is set up, because they replace what the setup left
    // there.
    m->rom_loaded = 1;
    m->rom_verdict = c.verdict;
    snprintf(m->rom_size_text, sizeof m->rom_size_text, "%s", c.size_text);
    m->settings.rom_patch_enabled = c.patch_on;
    snprintf(m->settings.rom_patch_path, sizeof m->settings.rom_patch_path, "%s", c.patch_path);
    m->disc_verdict = c.disc_verdict;
    m->bios_required = (uint8_t)c.bios_required;
    m->bios_ok = (uint8_t)c.bios_ok;
    m->job_running = (uint8_t)c.job;
    EXPECT_EQ(launcher_model_can_launch(m.get()) != 0, c.want);
  }
  EXPECT_EQ(launcher_model_can_launch(nullptr), 0);
}

// The model is otherwise ready to launch: no digest is expected, verdict 2 is enough and the size
// is known. In a lobby the room's gate therefore decides alone, and its change is seen at the next
// query without any refresh.
TEST(LauncherCanLaunch, RoomGateAndHostCards) {
  NesGame game;
  game.info.rom_sha256 = nullptr;
  game.info.rom_sha256_count = 0;
  // Static, so that the lambda below can read it without a capture and still convert to a function
  // pointer.
  static int gate_answer = 0;
  LauncherRoomCartridges room{};
  room.launch_gate = [](void *, LauncherModel *) { return gate_answer; };
  game.info.room_cartridges = &room;
  game.netplay.in_lobby_answer = 1;
  auto m = init_model(nullptr, &game.info);
  m->rom_loaded = 1;
  m->rom_verdict = 2;
  snprintf(m->rom_size_text, sizeof m->rom_size_text, "1 MB");
  EXPECT_FALSE(launcher_model_can_launch(m.get()));
  gate_answer = 1;
  EXPECT_TRUE(launcher_model_can_launch(m.get()));
  game.netplay.in_lobby_answer = 0;
  EXPECT_TRUE(launcher_model_can_launch(m.get()));
}

TEST(LauncherPaks, NesHasNoPortsAndTransferPakBlocks) {
  NesGame game;
  auto m = init_model(nullptr, &game.info);
  EXPECT_EQ(launcher_model_pak_ports(m.get()), 0);
  EXPECT_EQ(launcher_model_n64_pak_kind(m.get(), 0), 0);
  // The result is a port number, so 0 is a valid port and -1 means that no port blocks.
  EXPECT_EQ(launcher_model_tpak_blocking_port(m.get()), -1);

  NesGame n64;
  n64.info.system_name = "NINTENDO 64";
  n64.info.players = 4;
  n64.info.pak_port_count = 1;
  n64.info.tpak_offered = 1;
  auto p = init_model(nullptr, &n64.info);
  ASSERT_GT(launcher_model_pak_ports(p.get()), 0);
  std::string cart = write_file("gb.gb", {1, 2, 3});
  // Choosing a cartridge switches the port to kind 1 by itself. It then blocks until a save is
  // chosen too.
  launcher_model_set_tpak_rom(p.get(), 0, cart.c_str());
  EXPECT_EQ(launcher_model_n64_pak_kind(p.get(), 0), 1);
  EXPECT_EQ(launcher_model_tpak_blocking_port(p.get()), 0);  // no save chosen
  std::string save = write_file("gb.sav", {9});
  launcher_model_set_tpak_save(p.get(), 0, save.c_str());
  EXPECT_EQ(launcher_model_tpak_blocking_port(p.get()), -1);
  launcher_model_set_n64_pak_kind(p.get(), 0, 0);
  // Choosing kind 0 again resets the port's transfer state to -1.
  EXPECT_EQ(p->settings.tpak_state[0], -1);
}

TEST(LauncherBios, StatusFlow) {
  struct Host {
    int builtin_ok = 0;
    int path_ok = 1;
  };
  static Host host;
  NesGame game;
  game.info.bios_needed = 1;
  game.info.bios_label = "Famicom Disk System BIOS";
  game.info.bios_verify_user = &host;
  // An empty path asks the host for its built-in BIOS and a non-empty one for that file, so the
  // two answers can be set apart. The return value 1 is the same in both cases; the result is
  // carried by c->ok.
  game.info.bios_verify_fn = [](void *u, const char *bios, const char *, LauncherBiosCheck *c) {
    Host *h = (Host *)u;
    if (!bios[0]) {
      c->ok = h->builtin_ok;
      return 1;
    }
    c->ok = h->path_ok;
    memset(c->message, 'm', sizeof c->message);  // unterminated
    return 1;
  };
  auto m = init_model(nullptr, &game.info);
  EXPECT_EQ(m->bios_ok, 0);
  EXPECT_EQ(launcher_model_bios_missing(m.get()), 1);
  // Writing the path changes no status. The refresh below has to run before bios_ok reflects it.
  snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/bios/disksys.rom");
  launcher_model_refresh_bios_status(m.get());
  EXPECT_EQ(m->bios_ok, 1);
  // The message came without a terminator and is cut to 159 characters.
  EXPECT_EQ(strlen(m->bios_status), 159u);
  host.path_ok = 0;
  launcher_model_refresh_bios_status(m.get());
  EXPECT_EQ(m->bios_ok, 0);
  NesGame plain;
  auto n = init_model(nullptr, &plain.info);
  EXPECT_EQ(n->bios_ok, 1);  // no BIOS required
}

// Every public test image: the launcher's three fingerprints of the region after the header
// equal Python's hashlib and zlib over the same bytes.
TEST(LauncherRomId, TestRomsMatchPython) {
  std::string dir = REZ_TESTROMS_DIR;
  if (access(dir.c_str(), F_OK) != 0) REZ_TESTROM_MISSING("no test images at " << dir);
  // The script repeats the region rule in Python: 16 bytes off for iNES, otherwise 512 off when
  // the size leaves 512 over a multiple of 1024. It prints five columns per image: path, SHA-256,
  // SHA-1 and CRC-32 of the region, then the SHA-256 of the whole file.
  std::string out = run_python(
      "import hashlib, zlib, os, sys\n"
      "root = '" +
      dir +
      "'\n"
      "for base, _, files in sorted(os.walk(root)):\n"
      "    for f in sorted(files):\n"
      "        if not f.lower().endswith('.nes'): continue\n"
      "        p = os.path.join(base, f)\n"
      "        d = open(p, 'rb').read()\n"
      "        r = d\n"
      "        if len(d) > 16 and d[:4] == b'NES\\x1a': r = d[16:]\n"
      "        elif len(d) > 16 and len(d) % 1024 == 512: r = d[512:]\n"
      "        print(p, hashlib.sha256(r).hexdigest(), hashlib.sha1(r).hexdigest(),\n"
      "              '%08X' % zlib.crc32(r), hashlib.sha256(d).hexdigest())\n");
  std::istringstream lines(out);
  std::string path, sha256, sha1, crc, whole;
  int count = 0;
  NesGame game;
  // One model serves all images, so text left over from the previous image would show up as a
  // mismatch.
  auto m = init_model(nullptr, &game.info);
  // Columns are split at white space, so the image paths must not contain any.
  while (lines >> path >> sha256 >> sha1 >> crc >> whole) {
    SCOPED_TRACE(path);
    std::vector<uint8_t> data = read_file(path);
    lm_identify_rom(m.get(), data.data(), data.size());
    EXPECT_EQ(m->rom_sha256_text, sha256);
    EXPECT_EQ(m->rom_sha1_text, sha1);
    EXPECT_EQ(m->rom_crc32_text, crc);
    // The README states a digest of the complete file, header included. It is therefore checked
    // against a hash of all the bytes and the fifth column, not against the model's text.
    if (path.find("AccuracyCoin.nes") != std::string::npos) {
      uint8_t d[32];
      vorelui_sha256_compute(data.data(), data.size(), d);
      std::vector<uint8_t> readme = read_file(dir + "/README.md");
      std::string text(readme.begin(), readme.end());
      size_t at = text.find("SHA-256 of this copy: ");
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(hex(d, 32), text.substr(at + strlen("SHA-256 of this copy: "), 64));
      EXPECT_EQ(hex(d, 32), whole);
    }
    count++;
  }
  // Without this check a failed script or a folder without images would pass, since the loop would
  // not run at all.
  EXPECT_GT(count, 0);
  printf("fingerprints of %d test images agree with Python\n", count);
}
