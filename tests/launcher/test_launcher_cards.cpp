// Memory-card files, the blank card image and host-managed cards.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"
#include "launcher_fixture.h"
#include "platform/pl_file.h"

using namespace launcher_test;

namespace {

// The folder is static, so it is made on the first call and shared by all tests in this file.
// Files stay between tests, so use a new name or remove the old file first.
std::string card_dir() {
  static test_support::ScratchFolder folder("launcher_cards");
  const std::string &dir = folder.path;
  return dir;
}

// A missing file gives an empty vector instead of an error, so a size check fails cleanly when the
// file is gone.
std::vector<uint8_t> slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A host card service whose answers the test can change while the model runs. The service holds
// pointers into this object, so it must not be copied or moved and has to outlive the model; the
// tests declare it first for that reason.
struct FakeCards {
  int refuse = 0;
  const char *reason = "";
  int inspect_ok[2] = {1, 1};
  // What inspect returns: 0 means the status was read, anything else that the card could not be
  // inspected.
  int inspect_answer = 0;
  int descriptors[2] = {0, 0};
  LauncherHostCardService svc{};
  FakeCards() {
    svc.card_descriptors = descriptors;
    svc.card_count = 2;
    // The callbacks are plain function pointers and can't capture anything, so they find their
    // object through this pointer.
    svc.user = this;
    svc.switchable = 1;
    svc.set_path = [](void *u, int, const char *, char *msg, size_t n) {
      FakeCards *f = (FakeCards *)u;
      // The reason is written even when the path is accepted. An empty one on refusal makes the
      // launcher supply its own sentence.
      snprintf(msg, n, "%s", f->reason);
      return f->refuse;
    };
    // Answers with values a careless host might give, so the tests can see the launcher tidy them
    // up: ok is 7 instead of 1, more blocks are used (20) than exist (10), and the message fills
    // its whole buffer with no ending NUL.
    svc.inspect = [](void *u, int slot, const char *, LauncherHostCardStatus *st) {
      FakeCards *f = (FakeCards *)u;
      st->ok = f->inspect_ok[slot] ? 7 : 0;
      st->total_blocks = 10;
      st->used_blocks = 20;
      memset(st->message, 'x', sizeof st->message);
      return f->inspect_answer;
    };
  }
};

}  // namespace

// The card is 1024 frames of 128 bytes, 131072 in all. The first 64 frames are the header area and
// the rest is filled with 0xFF.
TEST(LauncherCards, BlankCardBytes) {
  std::string path = card_dir() + "/blank.mcd";
  ASSERT_EQ(vorelui_memcard_format_file(path.c_str()), 0);
  std::vector<uint8_t> c = slurp(path);
  ASSERT_EQ(c.size(), 131072u);
  // The last byte of a frame is the XOR of the 127 before it. Frame 0 holds 'M' and 'C', so 0x7F
  // is 0x4D ^ 0x43 = 0x0E. In frame 1 the two 0xFF bytes cancel and leave 0xA0 at offset 0xFF.
  // Offset 0x2000 is 64 * 128, the first byte after the header area.
  struct B {
    size_t at;
    uint8_t value;
  } bytes[] = {{0, 'M'},     {1, 'C'},      {0x7F, 0x0E},  {0x80, 0xA0},   {0x88, 0xFF},   {0x89, 0xFF},
               {0xFF, 0xA0}, {0x800, 0xFF}, {0x87F, 0x00}, {0x1200, 0x00}, {0x2000, 0xFF}, {131071, 0xFF}};
  for (const B &b : bytes) EXPECT_EQ(c[b.at], b.value) << "offset " << b.at;
  // Frame 63 repeats frame 0 byte for byte, checksum included.
  EXPECT_TRUE(std::equal(c.begin(), c.begin() + 128, c.begin() + 63 * 128));
  for (int frame = 0; frame < 64; frame++) {
    uint8_t x = 0;
    for (int i = 0; i < 127; i++) x ^= c[frame * 128 + i];
    // Frames 36 to 62 are left out, so nothing here says what their last byte must be.
    if (frame <= 35 || frame == 63) {
      EXPECT_EQ(x, c[frame * 128 + 127]) << "frame " << frame;
    }
  }
  // An existing file is never overwritten.
  std::ofstream(path, std::ios::binary) << "keep";
  // The four bytes of "keep" must survive, so formatting has to refuse an existing file before it
  // opens it for writing.
  EXPECT_EQ(vorelui_memcard_format_file(path.c_str()), -1);
  EXPECT_EQ(slurp(path).size(), 4u);
  // A failed write removes the card it created.
  std::string failed = card_dir() + "/failed.mcd";
  pl_file_fault_set(PL_FILE_FAULT_WRITE, 0, 1);
  EXPECT_EQ(vorelui_memcard_format_file(failed.c_str()), -1);
  // The fault is shared by the whole process. Left set, it could break writes in the tests that
  // follow.
  pl_file_fault_clear();
  EXPECT_NE(access(failed.c_str(), F_OK), 0);
}

TEST(LauncherCards, CardFilesKind2) {
  NesGame game;
  game.info.system_name = "PLAYSTATION";
  auto m = init_model(nullptr, &game.info);
  // With no card reader the model shows fixed sample patterns, one per slot. Each bit stands for
  // one block, so 0x25 marks blocks 0, 2 and 5, and 0x09 marks blocks 0 and 3.
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 0x25);
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0x09);
  std::string existing = card_dir() + "/existing.mcd";
  std::ofstream(existing) << "x";
  launcher_model_set_memcard_path(m.get(), 0, "/cards/old.mcd");
  // The target exists, so no card is made and slot 0 keeps its earlier path. That path is set just
  // before, to make an unwanted change visible.
  launcher_model_new_memcard(m.get(), 0, existing.c_str());
  EXPECT_STREQ(m->settings.memcard_path[0], "/cards/old.mcd");
  std::string fresh = card_dir() + "/fresh.mcd";
  launcher_model_new_memcard(m.get(), 1, fresh.c_str());
  // A card just created is known to be empty, so slot 1 now shows 0 blocks instead of its sample
  // pattern.
  EXPECT_EQ(m->memcard_fresh[1], 1);
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0);
  std::string long_path(600, 'p');
  launcher_model_set_memcard_path(m.get(), 0, long_path.c_str());
  EXPECT_STREQ(m->settings.memcard_path[0], "/cards/old.mcd");  // never cut
  launcher_model_set_memcard_path(m.get(), 2, "/x");            // no slot 2
  // With a card reader, its blocks are shown.
  game.info.card_reader_fn = [](const char *, LauncherMemcardInfo *info) {
    info->verdict = 1;
    info->block_used[0] = info->block_used[14] = 1;
    return 1;
  };
  auto r = init_model(nullptr, &game.info);
  launcher_model_set_memcard_path(r.get(), 0, "/cards/a.mcd");
  // The reader marks blocks 0 and 14: 1 + 0x4000 = 0x4001.
  EXPECT_EQ(launcher_model_memcard_blocks_used(r.get(), 0), 0x4001);
  EXPECT_EQ(r->memcard_usable[0], 1);
}

TEST(LauncherCards, HostCardsKind3) {
  FakeCards cards;
  NesGame game;
  game.info.system_name = "SEGA DREAMCAST";
  game.info.host_card_service = &cards.svc;
  auto m = init_model(nullptr, &game.info);
  // Later lines use both slots, so the test stops here if the host cards are not active, and
  // prints the profile it got.
  ASSERT_EQ(launcher_model_host_card_slot_count(m.get()), 2) << m->system_profile->key;
  struct Case {
    int refuse;
    const char *reason;
    int in_game;
    const char *path;
    int create;
    int ok;
    const char *message;
  } cases[] = {
      {0, "", 0, "/vmu/a.bin", 0, 1, ""},
      {1, "", 0, "/vmu/b.bin", 0, 0, "The host rejected this memory card."},
      {1, "Card is locked.", 0, "/vmu/b.bin", 0, 0, "Card is locked."},
      {0, "", 1, "/vmu/b.bin", 0, 0, "Close the game before changing memory cards."},
      {0, "", 0, nullptr, 1, 0, "Creating memory cards is unavailable."},
  };
  // The order of the cases matters. The first is accepted and stores a.bin; every later one is
  // refused and must leave that path in place while it replaces the message. A null path stands
  // for a new card, which this service has no callback to create.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    cards.refuse = c.refuse;
    cards.reason = c.reason;
    m->in_game = (uint8_t)c.in_game;
    EXPECT_EQ(launcher_model_select_card_path(m.get(), 0, c.path ? c.path : "/vmu/new.bin", c.create), c.ok);
    EXPECT_STREQ(m->card_message[0], c.message);
    EXPECT_STREQ(m->settings.memcard_path[0], "/vmu/a.bin");
  }
  // The last cases left a running game and a refusal behind. Both would stop the selections below
  // before they reach what is being tested.
  m->in_game = 0;
  cards.refuse = 0;
  std::string long_path(600, 'v');
  // The length is judged before anything is stored, and the slot gets its own message.
  EXPECT_EQ(launcher_model_select_card_path(m.get(), 1, long_path.c_str(), 0), 0);
  EXPECT_STREQ(m->card_message[1], "The memory-card path is too long.");
  // Switchable service: slot 0 off with a bad status, slot 1 on with a bad status -> 1.
  ASSERT_EQ(launcher_model_select_card_path(m.get(), 1, "/vmu/c.bin", 0), 1);
  // A changed answer is not noticed until the cards are refreshed, because the model keeps the
  // last status it read.
  cards.inspect_ok[0] = cards.inspect_ok[1] = 0;
  launcher_model_refresh_host_cards(m.get());
  EXPECT_EQ(m->host_card_status[1].ok, 0);
  // 20 used blocks are limited to the card's total of 10.
  EXPECT_EQ(m->host_card_status[1].used_blocks, 10);
  // The unterminated message is cut to 159 characters, with a NUL after them.
  EXPECT_EQ(strlen(m->host_card_status[1].message), 159u);
  // Both cards are bad, so slot 0 would be named first. Once it is switched off it is skipped, and
  // slot 1 becomes the blocking one.
  launcher_model_toggle_host_card(m.get(), 0);
  EXPECT_EQ(launcher_model_host_card_enabled(m.get(), 0), 0);
  EXPECT_EQ(launcher_model_host_card_blocking_slot(m.get()), 1);
  // The switched-off slot stays off through the next launcher start.
  LauncherHostSettings saved;
  // Commit copies the model's choices into the settings the host stores, and a second model built
  // from them stands in for the next start.
  launcher_model_commit(m.get(), &saved);
  auto again = init_model(&saved, &game.info);
  EXPECT_EQ(launcher_model_host_card_enabled(again.get(), 0), 0);
  // A card that could not be inspected does not block; in_game never blocks.
  cards.inspect_answer = 1;
  launcher_model_refresh_host_cards(m.get());
  EXPECT_EQ(launcher_model_host_card_blocking_slot(m.get()), -1);
  m->in_game = 1;
  EXPECT_EQ(launcher_model_host_card_blocking_slot(m.get()), -1);
}

// Every refused import must leave the current save as it was and make no backup. An accepted one
// first moves the old save to the .bak file.
TEST(LauncherSaves, ImportMatrixAndClear) {
  std::string save = card_dir() + "/game.sav";
  std::string bak = save + ".bak";
  auto put = [](const std::string &path, size_t size, char fill) {
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
  };
  struct Case {
    const char *what;
    // The save size the game demands; 0 accepts any size except an empty file.
    uint64_t expected;
    std::string source;
    size_t source_size;  // (size_t)-1: no source file
    const char *status;
    bool imported;
  } cases[] = {
      {"onto itself", 0, save, 8, "That file is already the current save.", false},
      {"empty with a size", 8192, card_dir() + "/empty.sav", 0,
       "Save import rejected: 0 bytes; expected 8192 native save bytes.", false},
      {"missing, any size", 0, card_dir() + "/missing.sav", (size_t)-1,
       "Save import rejected: the file is empty or unreadable.", false},
      {"wrong size", 32768, card_dir() + "/short.sav", 100,
       "Save import rejected: 100 bytes; expected 32768 native save bytes.", false},
      {"right size", 32768, card_dir() + "/good.sav", 32768, "Imported 32768 native save bytes.", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an 8-byte save and no backup, so a .bak file found afterwards can only
    // come from this import.
    put(save, 8, 'o');
    unlink(bak.c_str());
    // The comparison is by content, since one side is a std::string. For the import onto itself,
    // unlink gets an empty path and fails without effect; otherwise the save just written would be
    // deleted.
    unlink(c.source.c_str() == save ? "" : c.source.c_str());
    if (c.source != save && c.source_size != (size_t)-1) put(c.source, c.source_size, 'n');
    NesGame game;
    game.info.native_save_path = save.c_str();
    game.info.native_save_size = c.expected;
    auto m = init_model(nullptr, &game.info);
    launcher_model_import_sram(m.get(), c.source.c_str());
    EXPECT_STREQ(m->native_save_status, c.status);
    // Sizes tell the files apart: 8 bytes is the old save, and 32768 the imported one.
    EXPECT_EQ(slurp(save).size(), c.imported ? c.source_size : 8u);
    EXPECT_EQ(access(bak.c_str(), F_OK) == 0, c.imported);
    if (c.imported) {
      // The backup must hold the old 8 bytes, so it has to be made before the new save is put in
      // place.
      EXPECT_EQ(slurp(bak).size(), 8u);
    }
  }
  // Moving the save aside: complete backup first, then the save goes.
  NesGame game;
  game.info.native_save_path = save.c_str();
  auto m = init_model(nullptr, &game.info);
  // 16 bytes for the save and 3 for the older backup, so each size below shows which file is being
  // read.
  put(save, 16, 's');
  put(bak, 3, 'b');
  // The write fails while the new backup is being made. Neither file may be lost, so the old
  // backup can't be opened and emptied first.
  pl_file_fault_set(PL_FILE_FAULT_WRITE, 0, 1);
  launcher_model_clear_sram(m.get());
  pl_file_fault_clear();
  EXPECT_EQ(slurp(save).size(), 16u);  // a failed backup keeps the save
  EXPECT_EQ(slurp(bak).size(), 3u);    // and the older good backup
  launcher_model_clear_sram(m.get());
  EXPECT_NE(access(save.c_str(), F_OK), 0);
  EXPECT_EQ(slurp(bak).size(), 16u);
  unlink(bak.c_str());
  // With the save already moved aside, a second call must not create an empty backup in place of
  // the one just removed.
  launcher_model_clear_sram(m.get());  // no save: nothing, no backup
  EXPECT_NE(access(bak.c_str(), F_OK), 0);
  // \xC3 opens a two-byte UTF-8 sequence and \x28 can't continue it, so the path is not valid
  // UTF-8. The answer is -1, which can't be confused with an empty save of size 0.
  EXPECT_EQ(launcher_native_save_size("/tmp/\xC3\x28"), -1);
}

TEST(LauncherSaves, SolarAndOtherOptions) {
  NesGame game;
  game.info.solar_offered = 1;
  auto m = init_model(nullptr, &game.info);
  // Spaces and tabs around the code are removed. Unlike a card path, a text that is too long is
  // cut, here from 20 digits to 15.
  launcher_model_set_solar_zip(m.get(), "  12345\t ");
  EXPECT_STREQ(m->settings.solar_zip, "12345");
  launcher_model_set_solar_zip(m.get(), "12345678901234567890");
  EXPECT_STREQ(m->settings.solar_zip, "123456789012345");
  // Full sun is held between 300 and 1200, so 100 becomes 300 and 5000 becomes 1200.
  launcher_model_set_solar_full_sun(m.get(), 100);
  EXPECT_EQ(m->settings.solar_full_sun, 300);
  launcher_model_set_solar_full_sun(m.get(), 5000);
  EXPECT_EQ(m->settings.solar_full_sun, 1200);
  launcher_model_set_solar_manual_step(m.get(), -2);
  EXPECT_EQ(m->settings.solar_manual_step, 0);
  // An unknown source number becomes 1, not an error.
  launcher_model_set_solar_source(m.get(), 7);
  EXPECT_EQ(m->settings.solar_source, 1);
  EXPECT_STREQ(launcher_model_audio_device_label(m.get()), "(system default)");
  launcher_model_set_audio_device(m.get(), std::string(200, 'd').c_str());
  EXPECT_EQ(strlen(m->settings.audio_device), 127u);
  NesGame off;
  auto n = init_model(nullptr, &off.info);
  // This game does not offer the solar options, so the setter has to ignore the value.
  launcher_model_set_solar_zip(n.get(), "999");
  EXPECT_STREQ(n->settings.solar_zip, "");
  int before = n->settings.integer_scale;
  launcher_model_toggle_integer_scale(n.get());  // the NES description offers integer scaling
  EXPECT_NE(n->settings.integer_scale, before);
}

namespace {

// A host BIOS check: files whose name holds "good" pass, "regen" need regeneration,
// anything else is refused; the built-in BIOS (empty path) passes when builtin_ok.
struct FakeBios {
  int builtin_ok = 1;
  // Counts the checks made, so a test can tell a request that was dropped early from one that was
  // checked and gave the same result.
  int calls = 0;
};

// The return value says that the check ran, and the verdict is in the structure. A name with
// neither word leaves it untouched, which counts as a refusal. The search is case-sensitive, so an
// upper-case "GOOD" would not pass here.
int fake_bios_verify(void *u, const char *bios, const char *, LauncherBiosCheck *c) {
  FakeBios *f = (FakeBios *)u;
  f->calls++;
  if (!bios[0]) {
    c->ok = f->builtin_ok;
    return 1;
  }
  if (strstr(bios, "good")) c->ok = 1;
  if (strstr(bios, "regen")) c->needs_regen = 1;
  return 1;
}

}  // namespace

TEST(LauncherBios, RequestConfirmRollbackAndPlayBlock) {
  static FakeBios bios;
  NesGame game;
  game.info.bios_needed = 1;
  game.info.bios_verify_fn = fake_bios_verify;
  game.info.bios_verify_user = &bios;
  game.info.paths_kept_by_host = 1;
  game.info.rom_sha256 = nullptr;
  game.info.rom_sha256_count = 0;
  auto m = init_model(nullptr, &game.info);
  EXPECT_EQ(m->bios_ok, 1);  // the built-in BIOS passes
  m->rom_loaded = 1;
  snprintf(m->rom_size_text, sizeof m->rom_size_text, "1 MB");

  launcher_model_request_bios_path(m.get(), "/bios/good.rom");
  EXPECT_STREQ(m->settings.bios_path, "/bios/good.rom");
  // Checks made so far. The same path in other letters must add none, and the first spelling stays
  // stored.
  int calls = bios.calls;
  launcher_model_request_bios_path(m.get(), "/BIOS/GOOD.ROM");  // same path, other case
  EXPECT_EQ(bios.calls, calls);
  EXPECT_STREQ(m->settings.bios_path, "/bios/good.rom");

  // A refused file changes the status text but not the stored path, so the working BIOS stays in
  // use.
  launcher_model_request_bios_path(m.get(), "/bios/junk.rom");
  EXPECT_STREQ(m->bios_status, "That file is not a usable BIOS.");
  EXPECT_STREQ(m->settings.bios_path, "/bios/good.rom");

  // The file is only held as pending until the user answers; the stored path must not change while
  // the question is open.
  launcher_model_request_bios_path(m.get(), "/bios/regen.rom");
  EXPECT_EQ(m->bios_confirm_open, 1);
  EXPECT_STREQ(m->bios_pending_path, "/bios/regen.rom");
  EXPECT_STREQ(m->settings.bios_path, "/bios/good.rom");
  launcher_model_bios_confirm_cancel(m.get());
  EXPECT_EQ(m->bios_confirm_open, 0);
  EXPECT_STREQ(m->bios_pending_path, "");

  // Accepting without a setup flow applies the change, then rolls it back.
  launcher_model_request_bios_path(m.get(), "/bios/regen.rom");
  // The change needs a setup flow to finish it. This game has none, so the previous path is put
  // back and nothing stays pending.
  launcher_model_bios_confirm_accept(m.get());
  EXPECT_STREQ(m->settings.bios_path, "/bios/good.rom");
  EXPECT_EQ(m->bios_change_pending, 0);

  // A stored path that needs regeneration blocks PLAY; the empty path needs no confirmation.
  launcher_model_set_bios_path(m.get(), "/bios/regen.rom");
  EXPECT_EQ(m->bios_needs_regen, 1);
  EXPECT_EQ(launcher_model_bios_blocks_play(m.get()), 1);
  // Switches to the empty path. The fake passes the built-in BIOS, so PLAY is free again without a
  // question.
  launcher_model_bios_play_use_openbios(m.get());
  EXPECT_STREQ(m->settings.bios_path, "");
  EXPECT_EQ(m->bios_confirm_open, 0);
  EXPECT_EQ(launcher_model_bios_blocks_play(m.get()), 0);
  EXPECT_TRUE(launcher_model_can_launch(m.get()));
  // A BIOS path that does not fit once made absolute is refused, never cut.
  std::string long_path = "/" + std::string(600, 'b') + "good";
  // The name ends in "good", so the fake would accept it. The refusal must therefore come from the
  // length, 605 characters, and not from the verdict.
  launcher_model_request_bios_path(m.get(), long_path.c_str());
  EXPECT_STREQ(m->settings.bios_path, "");
  EXPECT_STREQ(m->bios_status, "That file is not a usable BIOS.");
}

// With no verify callback, the model judges the path by the file itself: an existing file passes,
// whatever its content, and a missing one does not.
TEST(LauncherBios, NoCallbacksUseTheFile) {
  NesGame game;
  game.info.bios_needed = 1;
  game.info.paths_kept_by_host = 1;
  auto m = init_model(nullptr, &game.info);
  EXPECT_STREQ(m->bios_status, "Using OpenBIOS.");
  std::string file = card_dir() + "/disksys.rom";
  std::ofstream(file) << "bios";
  launcher_model_request_bios_path(m.get(), file.c_str());
  EXPECT_EQ(m->bios_ok, 1);
  EXPECT_STREQ(m->bios_status, "");
  launcher_model_request_bios_path(m.get(), (card_dir() + "/missing.rom").c_str());
  EXPECT_EQ(m->bios_ok, 0);
  EXPECT_STREQ(m->bios_status, "BIOS file not found.");
  // A FIFO never blocks the check.
  std::string fifo = card_dir() + "/bios.fifo";
  // Opening a FIFO to read waits until something opens it to write, and nothing here does. If the
  // check opened it that way, this test would hang instead of failing.
  mkfifo(fifo.c_str(), 0600);
  launcher_model_request_bios_path(m.get(), fifo.c_str());
  EXPECT_EQ(m->bios_ok, 0);
}

// Restoring the defaults inspects both host cards again: the rows show the defaults' cards.
TEST(LauncherCards, RestoreDefaultsInspectsBothHostCards) {
  FakeCards cards;
  NesGame game;
  game.info.system_name = "SEGA DREAMCAST";
  game.info.host_card_service = &cards.svc;
  // The defaults have to be filled in before init_model, because the model keeps its own copy of
  // them.
  strcpy(game.defaults.memcard_path[0], "/vmu/default_a.bin");
  strcpy(game.defaults.memcard_path[1], "/vmu/default_b.bin");
  LauncherHostSettings s = nes_settings();  // no card paths: nothing inspected at init
  auto m = init_model(&s, &game.info);
  ASSERT_EQ(launcher_model_host_card_slot_count(m.get()), 2);
  EXPECT_EQ(m->host_card_status_valid[0], 0);
  EXPECT_EQ(m->host_card_status_valid[1], 0);
  // Makes the two cards answer differently, so a status stored in the wrong slot shows up.
  cards.inspect_ok[1] = 0;
  // The request opens the question, and the restore that follows must close it as well as apply
  // the defaults.
  launcher_model_request_restore_defaults(m.get());
  launcher_model_restore_defaults(m.get());
  EXPECT_EQ(m->restore_defaults_prompt, 0);
  EXPECT_STREQ(m->settings.memcard_path[0], "/vmu/default_a.bin");
  ASSERT_EQ(m->host_card_status_valid[0], 1);
  ASSERT_EQ(m->host_card_status_valid[1], 1);
  EXPECT_EQ(m->host_card_status[0].ok, 1);
  EXPECT_EQ(m->host_card_status[1].ok, 0);
  EXPECT_EQ(m->host_card_status[1].used_blocks, 10);
  // Slot 0 is good and slot 1 is bad, so the fresh statuses alone decide which slot blocks.
  EXPECT_EQ(launcher_model_host_card_blocking_slot(m.get()), 1);
  // Defaults without card paths leave both rows uninspected, even over a running game.
  m->in_game = 1;
  game.defaults.memcard_path[0][0] = game.defaults.memcard_path[1][0] = '\0';
  // Clearing the game's defaults does not reach the copy inside the model, so it is replaced here
  // too.
  m->defaults = game.defaults;
  launcher_model_restore_defaults(m.get());
  // The earlier statuses belong to cards that are no longer selected, so both must be marked
  // invalid and not left showing.
  EXPECT_EQ(m->host_card_status_valid[0], 0);
  EXPECT_EQ(m->host_card_status_valid[1], 0);
}
