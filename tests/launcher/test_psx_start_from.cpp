// The PlayStation start-from list: state and replay names, the replay header rules, the
// codegen token, the scan of a synthetic saves tree and the environment hand-off.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "binds_fixture.h"
#include "launcher/launcher_model.h"
#include "launcher/psx_start_from.h"
#include "launcher_fixture.h"

using binds_test::TempDir;

namespace {

// Writes the low byte first whatever the host's byte order: 0x0A0B0C0D becomes 0D 0C 0B 0A.
void put32(std::vector<uint8_t> *b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One tagged block of a replay. Setting length makes the stored size disagree with the data, to
// build a damaged file.
struct Chunk {
  uint32_t tag;
  std::vector<uint8_t> data;
  int32_t length = -1;  // -1: the data's size
};

// A replay file: header, chunks (padded), frames x 12 bytes; fields overridable.
std::vector<uint8_t> replay(const std::vector<Chunk> &chunks, uint32_t frames = 2, uint32_t version = 3,
                            int extra_size = 0) {
  // The chunk area is built first because the header has to state its size.
  std::vector<uint8_t> area;
  for (const Chunk &c : chunks) {
    put32(&area, c.tag);
    // The stored length leaves out the padding that follows, so a reader has to round it up to 4
    // to find the next chunk.
    put32(&area, c.length < 0 ? static_cast<uint32_t>(c.data.size()) : static_cast<uint32_t>(c.length));
    area.insert(area.end(), c.data.begin(), c.data.end());
    while (area.size() % 4) area.push_back(0);
  }
  // Eight bytes and five 32-bit fields make a header of 28 bytes, which the thumbnail offset
  // further down counts on.
  std::vector<uint8_t> out = {'P', 'S', 'X', 'R', 'T', 'I', '3', 0};
  put32(&out, version);
  put32(&out, 12);
  put32(&out, frames);
  put32(&out, 0);
  put32(&out, static_cast<uint32_t>(area.size()));
  out.insert(out.end(), area.begin(), area.end());
  // The frames are zero bytes. With one empty chunk and two frames the file has 28 + 8 + 24 = 60
  // bytes, and extra_size breaks that sum without touching the header.
  out.resize(out.size() + frames * 12 + extra_size);
  return out;
}

// Copies the characters without the closing NUL, so the chunk length is the text length.
std::vector<uint8_t> text(const char *s) { return std::vector<uint8_t>(s, s + strlen(s)); }

// The whole file is in memory here, so both sizes passed are the same.
bool reads(const std::vector<uint8_t> &file, PsxReplayInfo *info) {
  return psx_start_read_replay(file.data(), file.size(), file.size(), info);
}

TEST(PsxStartFrom, StateNames) {
  // The hash is one to eight hex digits. A name without a disc part gives disc 0, while a written
  // "disc0" is refused, so 0 can only mean that none was named.
  struct Case {
    const char *name;
    bool ok;
    uint32_t hash;
    int disc, slot;
  } cases[] = {
      {"state_1A2B3C4D_slot07.pst", true, 0x1A2B3C4D, 0, 7},
      {"state_1A2B3C4D_disc2_slot07.pst", true, 0x1A2B3C4D, 2, 7},
      {"state_1A2B3C4D_disc0_slot07.pst", false, 0, 0, 0},
      {"state_1A2B3C4D_slot12.pst", true, 0x1A2B3C4D, 0, 12},  // listed only up to 11
      {"state_1A2B3C4D_slot07.pst.bak", false, 0, 0, 0},
      {"state_1A2B3C4D_slot07.pstx", false, 0, 0, 0},
      {"state_123456789_slot07.pst", false, 0, 0, 0},
      {"state__slot07.pst", false, 0, 0, 0},
  };
  for (const auto &c : cases) {
    uint32_t h = 0;
    // Starting at -1 shows that an expected disc of 0 was really written by the call.
    int d = -1, s = -1;
    EXPECT_EQ(psx_start_state_name(c.name, &h, &d, &s), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(h, c.hash) << c.name;
      EXPECT_EQ(d, c.disc) << c.name;
      EXPECT_EQ(s, c.slot) << c.name;
    }
  }
}

TEST(PsxStartFrom, ReplayNames) {
  // The number after the time may be 1 to 99 without a leading zero. Date and time need their full
  // eight and six digits and the closing Z, and the part before "-boot-" must be present and free
  // of blanks.
  struct Case {
    const char *name;
    bool ok;
  } cases[] = {{"game_1-boot-20260101-120000Z.psxrpl", true},     {"game_1-boot-20260101-120000Z-1.psxrpl", true},
               {"game_1-boot-20260101-120000Z-99.psxrpl", true},  {"game_1-boot-20260101-120000Z-0.psxrpl", false},
               {"game_1-boot-20260101-120000Z-01.psxrpl", false}, {"game_1-boot-20260101-120000Z-100.psxrpl", false},
               {"game 1-boot-20260101-120000Z.psxrpl", false},    {"-boot-20260101-120000Z.psxrpl", false},
               {"game-boot-2026010-120000Z.psxrpl", false},       {"game-boot-20260101-120000.psxrpl", false}};
  for (const auto &c : cases) EXPECT_EQ(psx_start_replay_name(c.name), c.ok) << c.name;
}

TEST(PsxStartFrom, ReplayRules) {
  // One record serves all the reads below, so a title or thumbnail left over from the previous
  // file would be noticed.
  PsxReplayInfo info;
  Chunk power{0x306, {}};
  Chunk state{0x301, {1, 2, 3, 4}};
  // A replay needs exactly one start chunk, either 0x306 for power-on or 0x301 for a state.
  ASSERT_TRUE(reads(replay({power}), &info));
  EXPECT_EQ(info.from_power_on, 1);
  EXPECT_EQ(info.frames, 2);
  EXPECT_FALSE(reads(replay({power, state}), &info));                   // two start chunks
  EXPECT_FALSE(reads(replay({}), &info));                               // none (and an empty area)
  EXPECT_FALSE(reads(replay({power}, 2, 2), &info));                    // version 2
  EXPECT_FALSE(reads(replay({power}, 2, 3, 1), &info));                 // size does not add up
  EXPECT_FALSE(reads(replay({power, Chunk{0x999, {}}}), &info));        // unknown tag, top bit clear
  EXPECT_FALSE(reads(replay({power, Chunk{0x80000120u, {}}}), &info));  // other 0x800001xx
  // An unknown tag with the top bit set is skipped. Its single data byte is followed by three of
  // padding, so the next chunk is found only when the length is rounded up.
  EXPECT_TRUE(reads(replay({power, Chunk{0x80000777u, {9}}, Chunk{0x80000110u, {}}}), &info));
  // The area has 16 bytes, two bare chunk heads, but the second one claims 400 bytes of data.
  EXPECT_FALSE(reads(replay({power, Chunk{0x80000777u, {}, 400}}), &info));  // past the area
  // A replay without any frames is refused.
  EXPECT_FALSE(reads(replay({power}, 0), &info));
  // Titles: 96 bytes kept, 97 bytes or a control character ignored, UTF-8 kept.
  std::string t96(96, 'a'), t97(97, 'a');
  ASSERT_TRUE(reads(replay({state, Chunk{0x80000305u, text(t96.c_str())}}), &info));
  EXPECT_EQ(std::string(info.title), t96);
  // The file stays valid when its title is unusable. The title comes back empty, not cut to 96
  // bytes and not left over from the read before.
  ASSERT_TRUE(reads(replay({state, Chunk{0x80000305u, text(t97.c_str())}}), &info));
  EXPECT_STREQ(info.title, "");
  ASSERT_TRUE(reads(replay({state, Chunk{0x80000305u, text("a\tb")}}), &info));
  EXPECT_STREQ(info.title, "");
  ASSERT_TRUE(reads(replay({state, Chunk{0x80000305u, text("Caf\xC3\xA9")}}), &info));
  EXPECT_STREQ(info.title, "Caf\xC3\xA9");
  // Thumbnail only with the exact length; codegen from the metadata.
  std::vector<uint8_t> thumb = {2, 0, 1, 0};
  // Width 2 and height 1 as 16-bit values, then 2 x 1 x 4 = 8 bytes of pixels, 12 bytes in all.
  thumb.resize(4 + 8);
  ASSERT_TRUE(
      reads(replay({state, Chunk{0x80000304u, thumb}, Chunk{0x80000308u, text("x=1\ncodegen=0x1f2e\n")}}), &info));
  // 28 bytes of header, 12 for the state chunk (8 of head, 4 of data), then 8 of head and 4 of
  // dimensions: offset 52 is where the pixels begin.
  EXPECT_EQ(info.thumb_offset, 28u + 12 + 12);
  EXPECT_EQ(info.thumb_width, 2u);
  EXPECT_EQ(info.has_codegen, 1);
  EXPECT_EQ(info.codegen, 0x1f2eu);
  // One byte too many drops the thumbnail but not the replay, and the offset returns to 0.
  thumb.push_back(0);
  ASSERT_TRUE(reads(replay({state, Chunk{0x80000304u, thumb}}), &info));
  EXPECT_EQ(info.thumb_offset, 0u);
}

TEST(PsxStartFrom, CodegenToken) {
  uint32_t v = 0;
  // 38 is the length of the whole text with its line end.
  EXPECT_TRUE(psx_start_codegen_in_text("#define PSX_OVERLAY_CODEGEN_HASH 0x1f\n", 38, &v));
  EXPECT_EQ(v, 0x1fu);
  // The first value is not accepted and the search goes on to the next token. A tab may separate
  // name and value, and the hex digits need no 0x.
  const char two[] = "PSX_OVERLAY_CODEGEN_HASH 5\nPSX_OVERLAY_CODEGEN_HASH\tabc\n";
  EXPECT_TRUE(psx_start_codegen_in_text(two, sizeof two - 1, &v));
  EXPECT_EQ(v, 0xabcu);
  // A longer name that merely starts with the token does not count.
  const char none[] = "PSX_OVERLAY_CODEGEN_HASH 5\nPSX_OVERLAY_CODEGEN_HASHx 123\n";
  EXPECT_FALSE(psx_start_codegen_in_text(none, sizeof none - 1, &v));
  // The token starts at offset 2040 of a 2,068-byte text and is not found: only the front part of
  // a text is searched.
  std::string far = std::string(2040, ' ') + "PSX_OVERLAY_CODEGEN_HASH 123";
  EXPECT_FALSE(psx_start_codegen_in_text(far.data(), far.size(), &v));
}

// Building the string from a range keeps zero bytes, which a C string would end at.
void write_bytes(const std::string &path, const std::vector<uint8_t> &b) {
  binds_test::write_text(path, std::string(b.begin(), b.end()));
}

// Sets explicit file times, so the order of the list does not depend on how fast the files are
// written.
void set_time(const std::string &path, long seconds) {
  struct timeval tv[2] = {{seconds, 0}, {seconds, 0}};
  utimes(path.c_str(), tv);
}

// Four fixed bytes at the start, the codegen value at offset 16, zeros up to 64 bytes.
std::vector<uint8_t> state_bytes(uint32_t codegen) {
  std::vector<uint8_t> b = {0x42, 0x58, 0x53, 0x50};
  b.resize(16);
  put32(&b, codegen);
  b.resize(64);
  return b;
}

TEST(PsxStartFrom, ScanOfASavesTree) {
  TempDir dir;
  std::string saves = dir.file("saves"), root = dir.path;
  mkdir(saves.c_str(), 0755);
  mkdir((saves + "/scph1001").c_str(), 0755);
  mkdir((saves + "/openbios").c_str(), 0755);
  mkdir((saves + "/replays").c_str(), 0755);
  mkdir((root + "/include").c_str(), 0755);
  // The scan finds the codegen of the current build in this file below the root folder.
  binds_test::write_text(root + "/include/overlay_codegen_hash", "PSX_OVERLAY_CODEGEN_HASH 0xabc\n");
  // 30 states of game AAAA (slots 0..11, discs 1..3), newest at t=2000; two of another game.
  int n = 0;
  for (int disc = 1; disc <= 3; ++disc)
    for (int slot = 0; slot < 10; ++slot, ++n) {
      char name[64];
      snprintf(name, sizeof name, "state_AAAA_disc%d_slot%02d.pst", disc, slot);
      std::string p = saves + "/scph1001/" + name;
      // Odd n match the codegen in the include folder and even n do not. The times run from 1000
      // to 1029.
      write_bytes(p, state_bytes(n % 2 ? 0xabc : 0xdef));
      set_time(p, 1000 + n);
    }
  set_time(saves + "/scph1001/state_AAAA_disc3_slot09.pst", 2000);
  set_time(saves + "/scph1001/state_AAAA_disc3_slot08.pst", 2000);  // equal times: path order
  // The newest state decides which game and which folder are shown. This state has another hash
  // and the next one lies in another folder, so both end up in hidden_states.
  write_bytes(saves + "/scph1001/state_BBBB_slot01.pst", state_bytes(1));
  write_bytes(saves + "/openbios/state_AAAA_slot01.pst", state_bytes(1));
  set_time(saves + "/scph1001/state_BBBB_slot01.pst", 10);
  set_time(saves + "/openbios/state_AAAA_slot01.pst", 10);
  // Written last with the current time, it would be the newest state if its first bytes were
  // accepted. It is left out of the list and of the counts.
  binds_test::write_text(saves + "/scph1001/state_AAAA_slot03.pst", "nope-not-a-state-magic-here-at-all!!");
  // A thumbnail for the newest state.
  std::vector<uint8_t> th = {0x50, 0x53, 0x54, 0x48};
  put32(&th, 2);
  put32(&th, 2);
  // 12 bytes of head and 2 x 2 x 4 = 16 bytes of pixels.
  th.resize(12 + 16);
  write_bytes(saves + "/scph1001/state_AAAA_disc3_slot08.thumb", th);
  // Replays: one good (titled), one broken, one with a bad name.
  write_bytes(saves + "/replays/game-boot-20260101-120000Z.psxrpl",
              replay({Chunk{0x301, {}}, Chunk{0x80000305u, text("Boss rush")}}));
  // Neither this replay, with its version 2, nor the one with the "-0" name counts as dropped.
  write_bytes(saves + "/replays/game-boot-20260101-120001Z.psxrpl", replay({}, 2, 2));
  write_bytes(saves + "/replays/game-boot-20260101-120002Z-0.psxrpl", replay({Chunk{0x306, {}}}));
  LauncherStartEntry rows[48];
  PsxStartSummary sum;
  int count = psx_start_scan(saves.c_str(), root.c_str(), rows, 48, &sum);
  // 24 states and one replay. The other 6 of the 30 states are reported as dropped.
  ASSERT_EQ(count, 25);
  EXPECT_EQ(sum.codegen_found, 1u);
  EXPECT_EQ(sum.hidden_states, 2);
  EXPECT_EQ(sum.states_dropped, 6);
  EXPECT_EQ(sum.replays_dropped, 0);
  EXPECT_EQ(rows[0].time, 2000);
  EXPECT_NE(std::string(rows[0].path).find("disc3_slot08"), std::string::npos);
  EXPECT_NE(std::string(rows[1].path).find("disc3_slot09"), std::string::npos);
  // Labels count from 1, so the file of slot 08 reads "Slot 9".
  EXPECT_STREQ(rows[0].label, "Slot 9");
  EXPECT_EQ(rows[0].disc, 3);
  EXPECT_EQ(rows[0].thumbnail_width, 2u);
  EXPECT_EQ(rows[1].thumbnail_path[0], 0);
  EXPECT_EQ(rows[0].codegen_match, 2);  // n = 28: even, written by 0xdef
  // Replays follow the states whatever their time: this file is far newer than t=2000 and still
  // comes last.
  EXPECT_EQ(rows[24].kind, 2);
  EXPECT_STREQ(rows[24].label, "Boss rush");
  EXPECT_EQ(rows[24].slot, -1);
  // Without a saves folder the list is empty, but the codegen is still looked up from the root.
  EXPECT_EQ(psx_start_scan("", root.c_str(), rows, 48, &sum), 0);
  EXPECT_EQ(sum.codegen_found, 1u);
  // The caller's row limit cuts the list, and the summary may be null.
  EXPECT_EQ(psx_start_scan(saves.c_str(), root.c_str(), rows, 3, nullptr), 3);
}

TEST(PsxStartFrom, HandOffInAChildProcess) {
  // The hand-off changes environment variables, so it runs in a child process. The child starts
  // with a PSX_REPLAY_FILE of its own, and the flag for disabled tests lets it run the test below,
  // which ordinary runs leave out.
  std::string cmd = "PSX_REPLAY_FILE=theirs '" + binds_test::self_exe() +
                    "' --gtest_filter=PsxStartFromChild.* --gtest_also_run_disabled_tests 2>&1";
  std::string out = binds_test::command_output(cmd);
  EXPECT_NE(out.find("set:3|"), std::string::npos) << out;
  EXPECT_NE(out.find("after:(unset)|theirs"), std::string::npos) << out;
  // The printed text alone is not enough, as the child has an expectation of its own that must
  // hold.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(PsxStartFromChild, DISABLED_AppliesAndRemovesOnlyItsOwn) {
  LauncherHostSettings s = launcher_test::nes_settings();
  launcher_test::NesGame game;
  auto m = launcher_test::init_model(&s, &game.info);
  m->start_from_offered = 1;
  LauncherStartEntry e;
  memset(&e, 0, sizeof e);
  e.kind = 1;
  e.slot = 3;
  launcher_model_set_start_entries(m.get(), &e, 1, nullptr);
  // Row 0 is the slot entry set just above, so this selection is what the hand-off exports.
  m->start_selected = 0;
  PsxStartVars vars;
  // With 1 as the second argument the selected slot is not handed over. The calls of
  // psx_start_from_apply below pass 0 and do export it.
  psx_start_from_vars(m.get(), 1, &vars);
  EXPECT_STREQ(vars.slot_value, "");
  psx_start_from_apply(m.get(), 0);
  const char *slot = getenv("PSX_LOAD_SLOT");
  printf("set:%s|\n", slot ? slot : "(unset)");
  // With nothing selected, the variable set by the previous call is removed. PSX_REPLAY_FILE came
  // from the parent and must survive.
  m->start_selected = -1;
  psx_start_from_apply(m.get(), 0);
  slot = getenv("PSX_LOAD_SLOT");
  const char *replay = getenv("PSX_REPLAY_FILE");
  printf("after:%s|%s\n", slot ? slot : "(unset)", replay ? replay : "(unset)");
}

}  // namespace
