// The Memory Card Manager over an in-memory card service: commands and the refresh of the two
// drafts, the unsaved-changes guard, copies to an empty slot, the prompts' refusals, the file
// dialog queue and its failure sentence, text fitting, icon animation, malformed service
// reports, and the window drawn in ImGui frames.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "card_fake.h"
#include "launcher/launcher_model.h"
#include "launcher/screens/cards/card_manager.h"
#include "launcher/screens/pickers/builtin_picker.h"
#include "platform/pl_dialog.h"
#include "screens/screens_fixture.h"

namespace {

namespace cm = card_manager_ui;
using screens_test::ImGuiHarness;
using screens_test::ModelCase;

// The scripted dialog: the path it answers ("" = nothing chosen) and the code asked after.
std::string g_answer;
// Read together with an empty `g_answer`: zero means the user cancelled, any other value means the
// dialog failed with that code.
int g_code = 0;
// The descriptions handed to the scripted dialog, in call order. `CardCase` empties the list so
// that nothing carries over from an earlier case.
std::vector<cardpicker::Dialog> g_shown;

// Follows the dialog contract the manager relies on: 0 with the buffer untouched when nothing is
// chosen, 1 with a terminated path otherwise. `snprintf` cuts a path longer than the buffer
// instead of running past it.
int scripted_dialog(const cardpicker::Dialog &d, char *buffer, size_t size) {
  g_shown.push_back(d);
  if (g_answer.empty()) return 0;
  snprintf(buffer, size, "%s", g_answer.c_str());
  return 1;
}
int scripted_code(void) { return g_code; }

// Time for the icon animation, moved by hand so that the chosen frame does not depend on how fast
// the test runs. It has an effect only after `cm::set_clock(fake_clock)`.
double g_now = 0;
double fake_clock(void) { return g_now; }

// Setup for one manager test: the fake service with two cards, the model that points at its table,
// and the two card paths. Construction opens nothing, so a test can still script failures or add
// files in `svc` before `open()`. The model and the fake's current pointer refer to members of
// this object, so it must stay where it was built.
struct CardCase {
  card_fake::Service svc;
  VorelCardApi api{};
  ModelCase mc{"PLAYSTATION"};
  // An empty path leaves that slot without a card after `open()`, which is how the copy to an
  // empty slot is set up.
  explicit CardCase(const char *card1 = "/cards/one.mcd", const char *card2 = "/cards/two.mcd") {
    card_fake::Service::cur() = &svc;
    card_fake::two_cards(svc);
    api = svc.table();
    mc->card_api = &api;
    snprintf(mc->settings.memcard_path[0], sizeof mc->settings.memcard_path[0], "%s", card1);
    snprintf(mc->settings.memcard_path[1], sizeof mc->settings.memcard_path[1], "%s", card2);
    // The script lives in globals that outlast a case, so an answer or code left by the previous
    // test would otherwise decide this one's dialogs.
    g_answer.clear();
    g_code = 0;
    g_shown.clear();
    cm::set_dialog(scripted_dialog, scripted_code);
  }
  void open() { cm::open_manager(mc.get()); }
  // The manager's state is global, so it is shut down first, while `svc`, `api` and the
  // current-service pointer are still valid for the destroy call. The dialog and clock hooks are
  // then put back for later tests. A test may already have called `cm::shutdown()`, so this can be
  // the second call.
  ~CardCase() {
    cm::shutdown();
    cm::set_dialog(nullptr, nullptr);
    cm::set_clock(nullptr);
    card_fake::Service::cur() = nullptr;
  }
};

// The texts the manager drew in the last frame (its "text." probes), one per line.
std::string drawn_manager(ImGuiHarness &ui, LauncherModel *m) {
  ui.frame([&] { cm::draw(m); });
  std::string text;
  // `rfind` with position 0 matches only at the start, so this is a prefix test. "text.one.mcd"
  // passes and gives "one.mcd"; a button probe such as "card.Import" is left out.
  for (const auto &p : screens_test::probed())
    if (p.first.rfind("text.", 0) == 0) text += p.first.substr(5) + "\n";
  return text;
}

bool has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

}  // namespace

// Relies on the fake's standard pair: card 1 is writable with three saves, card 2 is read-only
// with one.
TEST(CardManager, OpeningReadsBothCardsAndDrawsThePanes) {
  ImGuiHarness ui(1280, 860);
  CardCase c;
  c.open();
  ASSERT_TRUE(cm::open);
  // Both slots share a single service, so opening two cards creates one, not two.
  EXPECT_EQ(c.svc.created, 1);
  EXPECT_EQ(cm::cards[0].card.saves.size(), 3u);
  EXPECT_EQ(cm::cards[1].card.saves.size(), 1u);
  EXPECT_TRUE(cm::cards[1].read_only);
  // -1 stands for no selection; other values are indexes into the card's saves.
  EXPECT_EQ(cm::cards[0].selected, -1);
  std::string text = drawn_manager(ui, c.mc.get());
  // Card 1's three saves take 4 of the 15 blocks, which gives the 11 free blocks in the expected
  // line.
  for (const char *part : {"Memory Card 1", "Memory Card 2", "one.mcd", "two.mcd", "Valid card | 11 / 15 blocks free",
                           "Quest of the Seven Stars", "BESLES-00002SAVE", "Disk file is read-only: use Save Card As.",
                           "Drag or copy saves between card drafts."})
    EXPECT_TRUE(has(text, part)) << part << "\n" << text;
  // Nothing selected: the selection's buttons are off, Import is on for a sound card; a
  // clean or read-only card cannot be saved in place.
  for (const char *off : {"card.off.Export", "card.off.Delete", "card.off.Details", "card.off.Save Card"})
    EXPECT_TRUE(ui.has(off)) << off;
  EXPECT_TRUE(ui.has("card.Import"));
  // Save Card As writes to another file, so neither an unchanged draft nor a read-only file turns
  // it off.
  EXPECT_TRUE(ui.has("card.Save Card As"));
}

// Two degrees of failure: without a service the window does not open at all, while one bad card
// file leaves the window open with the other slot loaded.
TEST(CardManager, CreationFailureAndUnopenableFiles) {
  {
    CardCase c;
    // Has to be set before `open()`, because the service is created there.
    c.svc.refuse_create = true;
    c.open();
    EXPECT_FALSE(cm::open);
    EXPECT_EQ(cm::notice, "Cannot create card service");
  }
  {
    CardCase c("/cards/one.mcd", "/cards/missing.mcd");
    c.open();
    ASSERT_TRUE(cm::open);
    EXPECT_TRUE(cm::cards[0].loaded);
    EXPECT_FALSE(cm::cards[1].loaded);
    // The reason is kept with the slot, along with the path that failed, while the notice is the
    // shared status line. Here both carry the same text.
    EXPECT_EQ(cm::cards[1].reason, "Cannot open /cards/missing.mcd");
    EXPECT_EQ(cm::cards[1].path, std::filesystem::path("/cards/missing.mcd"));
    EXPECT_EQ(cm::notice, "Cannot open /cards/missing.mcd");
  }
}

TEST(CardManager, RejectedCommandLeavesBothPanesAndShowsTheServiceText) {
  CardCase c;
  c.open();
  // Failures are scripted per operation, so the two opens above still succeed and only the copy is
  // refused with this text.
  c.svc.fail[VOREL_CARD_OP_COPY_SAVE] = "Card 2 is full";
  cm::cards[0].selected = 1;
  uint64_t rev0 = cm::cards[0].revision, rev1 = cm::cards[1].revision;
  // `copy_selected` turns the refusal into the notice. A direct `cm::command` throws it instead,
  // as the tests of error texts further down rely on.
  cm::copy_selected(c.mc.get(), 0);
  EXPECT_EQ(cm::notice, "Card 2 is full");
  EXPECT_EQ(cm::cards[0].revision, rev0);
  EXPECT_EQ(cm::cards[1].revision, rev1);
  EXPECT_EQ(cm::cards[1].card.saves.size(), 1u);
  EXPECT_EQ(cm::cards[0].selected, 1);
}

// The selection is a bare index checked against the new count, not tied to a particular save. With
// 2 selected, a delete leaves two saves and 2 < 2 fails, so it becomes -1; an import leaves four
// and 2 < 4 keeps it. With 1 selected, deleting save 0 keeps 1, which now names the save that was
// at index 2.
TEST(CardManager, SelectionSurvivesOnlyBelowTheNewSaveCount) {
  struct Case {
    int32_t selected;
    int32_t op;
    uint64_t index;
    int32_t expect;
  } cases[] = {
      {2, VOREL_CARD_OP_DELETE_SAVE, 0, -1},  // three saves become two: index 2 is gone
      {1, VOREL_CARD_OP_DELETE_SAVE, 0, 1},   // a selection below the new count survives
      {0, VOREL_CARD_OP_DELETE_SAVE, 2, 0},
      {2, VOREL_CARD_OP_IMPORT_SAVE, 0, 2},  // four saves: kept
  };
  for (const Case &k : cases) {
    CardCase c;
    c.open();
    cm::cards[0].selected = k.selected;
    // The third argument is the save index for a delete. An import needs the path instead, so the
    // path is filled in only for that operation.
    cm::command(k.op, 0, k.index, 0, k.op == VOREL_CARD_OP_IMPORT_SAVE ? "/saves/a.mcs" : "", true);
    EXPECT_EQ(cm::cards[0].selected, k.expect) << k.selected << " op " << k.op;
  }
}

TEST(CardManager, NullViewKeepsThatSlotsCopy) {
  CardCase c;
  c.open();
  c.svc.view_null[1] = true;
  c.svc.slots[1].saves.clear();  // the service's state moves on, the copy must not
  // A command on one slot refreshes the copies of both, so this delete on card 1 is what brings
  // card 2's null view into play. Card 1 goes from three saves to two; card 2 keeps its single old
  // one.
  cm::command(VOREL_CARD_OP_DELETE_SAVE, 0, 0, 0, "", true);
  EXPECT_EQ(cm::cards[0].card.saves.size(), 2u);
  EXPECT_EQ(cm::cards[1].card.saves.size(), 1u);
  EXPECT_EQ(cm::cards[1].card.saves[0].title, "Chronicle of Ash");
}

TEST(CardManager, OpenCardOnDirtySlotAsksAndKeepEditingCancels) {
  ImGuiHarness ui(1280, 860);
  CardCase c;
  // The fake opens only files it knows, so the third card is registered before it is asked for.
  c.svc.files["/cards/three.mcd"] = {};
  c.open();
  cm::command(VOREL_CARD_OP_DELETE_SAVE, 0, 0, 0, "", true);
  ASSERT_TRUE(cm::cards[0].dirty);
  size_t opens = c.svc.count(VOREL_CARD_OP_OPEN);
  // `request_open` returns the completion a file dialog would call; calling it with a path skips
  // the dialog. On a dirty slot it only raises the guard, so the count of OPEN commands must not
  // move.
  cm::request_open(0, nullptr)("/cards/three.mcd");
  EXPECT_EQ(cm::guard.kind, cm::open_card);
  EXPECT_EQ(c.svc.count(VOREL_CARD_OP_OPEN), opens);
  std::string text = drawn_manager(ui, c.mc.get());
  EXPECT_TRUE(has(text, "Memory Card 1 has unsaved changes.")) << text;
  EXPECT_TRUE(ui.has("card.Keep Editing"));
  EXPECT_TRUE(ui.has("card.Save and Continue"));  // card 1 is writable
  cm::keep_editing();
  // Another frame runs before the checks, so a guard that drawing raised again or left on screen
  // would show up here.
  drawn_manager(ui, c.mc.get());
  EXPECT_EQ(cm::guard.kind, cm::none);
  EXPECT_FALSE(cm::guard.shown);
  EXPECT_EQ(c.svc.count(VOREL_CARD_OP_OPEN), opens);
  EXPECT_EQ(cm::cards[0].path, std::filesystem::path("/cards/one.mcd"));
  // A clean slot opens at once, and Refresh of a clean slot re-reads its file.
  cm::request_open(1, nullptr)("/cards/three.mcd");
  EXPECT_EQ(cm::cards[1].path, std::filesystem::path("/cards/three.mcd"));
  cm::request_refresh(1);
  // Refresh has no operation of its own: it sends OPEN with the path the slot already has.
  EXPECT_EQ(c.svc.log.back().op, VOREL_CARD_OP_OPEN);
  EXPECT_EQ(c.svc.log.back().path, "/cards/three.mcd");
}

TEST(CardManager, ReadOnlyCardCannotSaveAndContinue) {
  ImGuiHarness ui(1280, 860);
  CardCase c;
  c.open();
  // Read-only concerns the file, not the draft, so the import is accepted and makes card 2 dirty.
  // That gives the guard something to ask about.
  cm::command(VOREL_CARD_OP_IMPORT_SAVE, 1, 0, 0, "/saves/a.mcs", false);
  cm::guard = cm::Guard{cm::close_manager, 0, {}, nullptr, false};
  // The guard starts at slot 0. Card 1 is clean, so it is passed over and the guard stops at slot
  // 1, the first dirty one.
  cm::continue_guard();
  EXPECT_EQ(cm::guard.slot, 1);
  drawn_manager(ui, c.mc.get());
  EXPECT_TRUE(ui.has("card.off.Save and Continue"));
  EXPECT_TRUE(ui.has("card.off.Save Card"));  // pane 2's Save Card: read-only
}

TEST(CardManager, ClosingWithBothDraftsDirtyAsksCardOneThenCardTwo) {
  CardCase c;
  c.open();
  cm::command(VOREL_CARD_OP_DELETE_SAVE, 0, 0, 0, "", true);
  cm::command(VOREL_CARD_OP_IMPORT_SAVE, 1, 0, 0, "/saves/a.mcs", false);
  cm::open = false;  // the window was closed; the launcher's close reopens it
  ASSERT_TRUE(cm::unsaved());
  // Holding the quit reopens the window so that the question can be seen, then starts with the
  // lowest dirty slot. `exit_ready` stays false until no dirty slot is left.
  cm::hold_quit(c.mc.get());
  EXPECT_TRUE(cm::open);
  EXPECT_EQ(cm::guard.kind, cm::quit_launcher);
  EXPECT_EQ(cm::guard.slot, 0);
  EXPECT_FALSE(cm::exit_ready);
  // Save and Continue on card 1: card 2 is asked next.
  ASSERT_TRUE(cm::save_now(0, {}));
  // The save left card 1 clean, so the guard moves on from slot 0 to slot 1. Card 2 is still
  // undecided, so the launcher may not exit yet.
  cm::continue_guard();
  EXPECT_EQ(cm::guard.slot, 1);
  EXPECT_FALSE(cm::exit_ready);
  EXPECT_EQ(cm::notice, "Memory Card 1 saved. Backups verified.");
  // Keep Editing: nothing closes.
  cm::keep_editing();
  EXPECT_FALSE(cm::exit_ready);
  EXPECT_TRUE(cm::open);
  // Again, and Discard Changes on card 2 lets the window close.
  cm::hold_quit(c.mc.get());
  // Card 1 was saved in the first round and stays clean, so the new guard goes straight to card 2
  // instead of starting over.
  EXPECT_EQ(cm::guard.slot, 1);
  cm::discard_changes();
  // Set because this guard holds back the launcher's quit. A guard of kind `close_manager` closes
  // the window in the same way but leaves `exit_ready` false.
  EXPECT_TRUE(cm::exit_ready);
  EXPECT_FALSE(cm::open);
  EXPECT_EQ(cm::guard.kind, cm::none);
  EXPECT_FALSE(cm::unsaved());
}

TEST(CardManager, CopyToAnEmptySlotOpensACardFirst) {
  // Runs the same steps with the dialog cancelled and answered, because the waiting copy must be
  // dropped in one case and sent in the other.
  for (bool cancel : {true, false}) {
    CardCase c("/cards/one.mcd", "");
    c.open();
    ASSERT_FALSE(cm::cards[1].loaded);
    // The cancel case expects an empty notice at the end, so anything said while opening is
    // dropped first.
    cm::notice.clear();
    cm::cards[0].selected = 1;
    uint64_t at_copy = cm::cards[0].revision;
    cm::copy_selected(c.mc.get(), 0);
    // With no target card the copy is not sent. It waits in the completion of an Open Card request
    // until a dialog has run.
    ASSERT_TRUE(cm::picker.pending);
    EXPECT_EQ(cm::picker.request.kind, cardpicker::OpenCard);
    EXPECT_EQ(c.svc.count(VOREL_CARD_OP_COPY_SAVE), 0u);
    // The draft changes between Copy and the dialog: the copy still names the save by the
    // revision recorded at Copy.
    cm::command(VOREL_CARD_OP_IMPORT_SAVE, 0, 0, 0, "/saves/a.mcs", false);
    g_answer = cancel ? "" : "/cards/two.mcd";
    cm::run_pending_dialog();
    EXPECT_FALSE(cm::picker.pending);
    if (cancel) {
      EXPECT_EQ(c.svc.count(VOREL_CARD_OP_COPY_SAVE), 0u);
      // Both OPEN commands come from opening the manager; the cancelled dialog adds none.
      EXPECT_EQ(c.svc.count(VOREL_CARD_OP_OPEN), 2u);
      EXPECT_TRUE(cm::notice.empty()) << cm::notice;
      continue;
    }
    ASSERT_EQ(c.svc.count(VOREL_CARD_OP_COPY_SAVE), 1u);
    const card_fake::Logged &copy = c.svc.log.back();
    EXPECT_EQ(copy.op, VOREL_CARD_OP_COPY_SAVE);
    EXPECT_EQ(copy.slot, 0);
    EXPECT_EQ(copy.target, 1);
    EXPECT_EQ(copy.value, 1u);
    // The import raised the draft's revision after Copy was pressed. Sending the current revision
    // instead would let index 1 name a save other than the one the user picked.
    EXPECT_EQ(copy.revision, at_copy);
    // Opening the card and copying into it are separate commands, so card 2 stays open although
    // the copy after it is refused.
    EXPECT_EQ(cm::cards[1].path, std::filesystem::path("/cards/two.mcd"));
    // The fake refuses a stale revision: the refusal text shows.
    EXPECT_EQ(cm::notice, "Source draft changed");
  }
}

// With both slots loaded no dialog is needed and the copy is sent at once with a matching
// revision. Card 2 goes from one save to two in its draft only, hence the dirty mark.
TEST(CardManager, CopyWithCurrentRevisionLandsInTheOtherDraft) {
  CardCase c;
  c.open();
  cm::cards[0].selected = 0;
  cm::copy_selected(c.mc.get(), 0);
  EXPECT_EQ(cm::notice, "Save copied to the other card draft. Use Save Card to write it.");
  EXPECT_EQ(cm::cards[1].card.saves.size(), 2u);
  EXPECT_TRUE(cm::cards[1].dirty);
}

// Each prompt records the draft's revision when it opens, and confirming compares it with the
// current one. On a mismatch nothing is sent to the service, because the index or contents the
// user agreed to may no longer be the same.
TEST(CardManager, PromptsRefuseAChangedDraft) {
  CardCase c;
  c.open();
  // Delete prompt opened, then the draft changes through the other pane's copy.
  cm::delete_prompt = cm::DeletePrompt{true, true, 1, 0, cm::cards[1].revision, "BASLUS-00010RPG", "Chronicle of Ash"};
  cm::cards[0].selected = 0;
  // The copy lands in card 2's draft and changes its revision, which makes the prompt opened for
  // that card stale.
  cm::copy_selected(c.mc.get(), 0);
  cm::confirm_delete();
  EXPECT_EQ(cm::notice, "Save selection changed; select it again");
  EXPECT_EQ(c.svc.count(VOREL_CARD_OP_DELETE_SAVE), 0u);
  EXPECT_FALSE(cm::delete_prompt.open);
  // Save prompt, then an import changes the draft.
  cm::save_prompt = cm::SavePrompt{true, true, 0, cm::cards[0].revision, {}};
  cm::command(VOREL_CARD_OP_IMPORT_SAVE, 0, 0, 0, "/saves/a.mcs", false);
  cm::confirm_save();
  EXPECT_EQ(cm::notice, "Draft changed after confirmation was opened; review and save again.");
  EXPECT_EQ(c.svc.count(VOREL_CARD_OP_SAVE), 0u);
  // Unchanged drafts go through.
  cm::delete_prompt = cm::DeletePrompt{true, true, 0, 0, cm::cards[0].revision, "", ""};
  cm::confirm_delete();
  EXPECT_EQ(cm::notice, "Save removed from the draft. Use Save Card to write changes.");
  // The answered prompt is passed on to the service as the confirmed flag of the delete.
  EXPECT_EQ(c.svc.log.back().confirmed, 1);
  // The delete just changed the revision, so the new prompt has to record the current one; the
  // value used for the delete would be refused.
  cm::save_prompt = cm::SavePrompt{true, true, 0, cm::cards[0].revision, {}};
  cm::confirm_save();
  EXPECT_EQ(cm::notice, "Memory Card 1 saved. Backups verified.");
}

TEST(CardManager, DialogQueueAndFailureSentence) {
  CardCase c;
  c.open();
  int called = 0;
  // `pick` only queues the request. The dialog and its completion run later, in
  // `run_pending_dialog`.
  cm::pick(cardpicker::ImportSave, "/cards", [&](const std::filesystem::path &) { called++; });
  try {
    // This completion adds 100, so a mix-up of the two requests would show in the call count.
    cm::pick(cardpicker::OpenCard, "/x", [&](const std::filesystem::path &) { called += 100; });
    ADD_FAILURE() << "second request accepted";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "A file selection is already pending");
  }
  // The refused request must not overwrite the first one, which stays pending for the table below.
  EXPECT_EQ(cm::picker.request.kind, cardpicker::ImportSave);
  // Answer and code are judged together: an empty answer with code 1234 is a failure and gets a
  // sentence, an empty answer with 0 is a quiet cancel, and a path calls the completion once.
  struct Case {
    const char *answer;
    int code;
    int called;
    const char *notice;
  } cases[] = {
      {"", 1234, 0, "The Windows file dialog failed (code 1234). No card was changed."},
      {"", 0, 0, ""},  // cancelled: nothing called, nothing said
      {"/saves/b.mcs", 0, 1, ""},
  };
  for (const Case &k : cases) {
    called = 0;
    cm::notice.clear();
    // The first round uses the request still pending from above; queueing another would throw.
    // Each round consumes its request, so the later ones queue their own.
    if (!cm::picker.pending)
      cm::pick(cardpicker::ImportSave, "/cards", [&](const std::filesystem::path &) { called++; });
    g_answer = k.answer;
    g_code = k.code;
    cm::run_pending_dialog();
    EXPECT_EQ(called, k.called) << k.code;
    EXPECT_EQ(cm::notice, k.notice);
    EXPECT_FALSE(cm::picker.pending);
  }
  // A completion that throws puts its text into the status line.
  cm::pick(cardpicker::ImportSave, "/cards",
           [](const std::filesystem::path &) { throw std::runtime_error("bad file"); });
  g_answer = "/saves/c.mcs";
  cm::run_pending_dialog();
  EXPECT_EQ(cm::notice, "bad file");
}

TEST(CardManager, DialogsDescribeTheirKind) {
  // `mkdtemp` replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char dir_template[] = "/tmp/card_dialog_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir_template));
  std::string dir = dir_template;
  // A start path that is an existing directory becomes the folder with no file name, which is why
  // a real directory is made. Otherwise the parent is the folder and the whole path is the name:
  // "/saves/x.mcs" gives "/saves" and "/saves/x.mcs". An empty start leaves both empty.
  struct Case {
    cardpicker::Kind kind;
    std::string start;
    bool save;
    const char *title, *filter, *ext, *folder, *name;
  } cases[] = {
      {cardpicker::OpenCard, dir, false, "Open Card", "PS1 memory cards", "mcd", dir.c_str(), ""},
      {cardpicker::SaveCardAs, dir + "/card.mcd", true, "Save Card As", "PS1 memory cards", "mcd", dir.c_str(), ""},
      {cardpicker::ExportSave, "/saves/x.mcs", true, "Export PS1 save", "PS1 single saves", "mcs", "/saves",
       "/saves/x.mcs"},
      {cardpicker::ImportSave, "", false, "Import PS1 save", "PS1 single saves", "mcs", "", ""},
  };
  for (const Case &k : cases) {
    cardpicker::Dialog d = cardpicker::describe({k.kind, k.start});
    EXPECT_EQ(d.save, k.save) << k.title;
    EXPECT_STREQ(d.title, k.title);
    EXPECT_STREQ(d.filter_name, k.filter);
    EXPECT_STREQ(d.default_extension, k.ext);
    EXPECT_EQ(d.folder, k.folder) << k.title;
    // The expected name is built here because a table entry holding `c_str()` of the temporary sum
    // would dangle once the table is initialized.
    if (k.kind == cardpicker::SaveCardAs)
      EXPECT_EQ(d.file_name, dir + "/card.mcd");
    else
      EXPECT_EQ(d.file_name, k.name) << k.title;
  }
  EXPECT_EQ(cardpicker::describe({cardpicker::OpenCard, ""}).patterns,
            (std::vector<std::string>{"*.mcd", "*.mcr", "*.mc", "*.srm"}));
  // `rmdir` removes only an empty directory, which holds because describing a dialog creates no
  // files.
  rmdir(dir.c_str());
}

TEST(CardManager, ExportAndImportCompletions) {
  CardCase c;
  c.open();
  cm::cards[0].selected = 2;
  uint64_t rev = cm::cards[0].revision;
  cm::request_export(0);
  ASSERT_TRUE(cm::picker.pending);
  EXPECT_EQ(cm::picker.request.kind, cardpicker::ExportSave);
  // The suggested file takes the folder of the card and the id of the selected save, index 2, with
  // the extension for single saves.
  EXPECT_EQ(cm::picker.request.start, std::filesystem::path("/cards/BESLES-00003DATA.mcs"));
  g_answer = "/out/puzzle.mcs";
  cm::run_pending_dialog();
  // Refers to an entry inside the log, so it is read before the next command adds another.
  const card_fake::Logged &e = c.svc.log.back();
  EXPECT_EQ(e.op, VOREL_CARD_OP_EXPORT_SAVE);
  EXPECT_EQ(e.value, 2u);
  EXPECT_EQ(e.revision, rev);
  EXPECT_EQ(e.path, "/out/puzzle.mcs");
  EXPECT_EQ(cm::notice, "MCS exported. No card changed and no backup created.");
  // `request_import(1)` sends nothing yet; it returns the completion that imports into card 2 once
  // a path is known.
  cm::pick(cardpicker::ImportSave, "/cards", cm::request_import(1));
  g_answer = "/in/x.mcs";
  cm::run_pending_dialog();
  EXPECT_EQ(cm::notice, "Save imported into the draft. Use Save Card to write changes.");
  EXPECT_EQ(cm::cards[1].card.saves.size(), 2u);
  // Save As and Continue under a close guard saves to the new file and closes.
  cm::guard = cm::Guard{cm::close_manager, 1, {}, nullptr, false};
  // Card 2 is read-only, but Save As goes to another file, so it can still settle the unsaved
  // draft. With card 2 clean, the completion carries the guard on and the window closes.
  cm::pick(cardpicker::SaveCardAs, cm::cards[1].path, cm::dialogs(1));
  g_answer = "/cards/two-copy.mcd";
  cm::run_pending_dialog();
  EXPECT_EQ(c.svc.log.back().op, VOREL_CARD_OP_SAVE_AS);
  EXPECT_EQ(cm::notice, "Memory Card 2 saved. Backups verified.");
  EXPECT_FALSE(cm::open);
}

// Without a desktop dialog the manager's dialogs open the built-in browser (drawn inside the
// manager's window) instead of doing nothing; a failed desktop dialog says so and opens it too.
TEST(CardManager, DialogsFallBackToTheBuiltInBrowser) {
  ImGuiHarness ui(1280, 860);
  CardCase c;
  c.open();
  cm::set_dialog(nullptr, nullptr);  // the platform's dialogs: none in this test program
  // Removes the platform's dialog backend as well. With the test hooks cleared above, no desktop
  // dialog is left and the request goes to the built-in browser.
  pl_dialog_set_backend(nullptr);
  cm::pick(cardpicker::ImportSave, "/cards", cm::request_import(1));
  cm::run_pending_dialog();
  // `run_pending_dialog` returns without a result here. The completion waits in the browser until
  // `builtin_picker_finish` delivers a path or null.
  ASSERT_TRUE(g_picker.open);
  EXPECT_EQ(g_picker.kind, 0);
  EXPECT_STREQ(g_picker.title, "Import PS1 save");
  // The extra "*" lets card files with unusual names be chosen, and the filter label says so.
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.mcs", "*"}));
  EXPECT_EQ(g_picker.filter_label, "PS1 single saves (.mcs (other filenames also shown))");
  // The browser is drawn inside the manager's window, which stays open.
  for (int i = 0; i < 3; i++) ui.frame([&] { cm::draw(c.mc.get()); });
  EXPECT_TRUE(ui.has("picker_folder"));
  EXPECT_TRUE(ui.has("picker_name"));
  EXPECT_TRUE(cm::open);
  builtin_picker_finish("/in/x.mcs");
  EXPECT_EQ(c.svc.log.back().op, VOREL_CARD_OP_IMPORT_SAVE);
  EXPECT_EQ(c.svc.log.back().path, "/in/x.mcs");
  EXPECT_EQ(cm::notice, "Save imported into the draft. Use Save Card to write changes.");
  EXPECT_TRUE(cm::open);
  // A save name typed without an extension gets the kind's; a cancel calls nothing.
  cm::guard = cm::Guard{cm::close_manager, 1, {}, nullptr, false};
  cm::pick(cardpicker::SaveCardAs, cm::cards[1].path, cm::dialogs(1));
  cm::run_pending_dialog();
  ASSERT_TRUE(g_picker.open);
  // Kind 1 is a save and kind 0, above, an open. Only the save gets an extension added: "two-copy"
  // becomes "two-copy.mcd".
  EXPECT_EQ(g_picker.kind, 1);
  builtin_picker_finish("/cards/two-copy");
  EXPECT_EQ(c.svc.log.back().op, VOREL_CARD_OP_SAVE_AS);
  EXPECT_EQ(c.svc.log.back().path, "/cards/two-copy.mcd");
  size_t logged = c.svc.log.size();
  // Save As under the close guard has just closed the manager, so it is opened again by hand for
  // the remaining requests.
  cm::open = true;
  cm::pick(cardpicker::OpenCard, "/cards", cm::request_open(0, nullptr));
  cm::run_pending_dialog();
  // A null path is the browser's cancel, so the completion is not called and the log keeps its
  // length.
  builtin_picker_finish(nullptr);
  EXPECT_EQ(c.svc.log.size(), logged);
  // A desktop dialog that fails: its sentence, then the built-in browser with the same request.
  cm::set_dialog(scripted_dialog, scripted_code);
  g_answer = "";
  g_code = 7;
  cm::pick(cardpicker::ExportSave, "/saves/x.mcs", [](const std::filesystem::path &) {});
  cm::run_pending_dialog();
  EXPECT_EQ(cm::notice, "The Windows file dialog failed (code 7). No card was changed.");
  EXPECT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Export PS1 save");
  // The browser's state is global; finishing it here keeps it from staying open into a later test.
  builtin_picker_finish(nullptr);
}

TEST(CardManager, FitCutsAtCharacterBoundaries) {
  // One unit per code point (continuation bytes are free).
  auto measure = [](const char *t) {
    float w = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 gives 0x80 for them.
    // Only the first byte of a character adds its 10 units.
    for (const unsigned char *p = (const unsigned char *)t; *p; p++) w += (*p & 0xC0) != 0x80 ? 10.0f : 0.0f;
    return w;
  };
  // Text that fits is returned whole: "short" measures 50 of 50. Otherwise the 30 units of "..."
  // are set aside first, so width 100 leaves 70, seven characters, and gives "Quest o...". With
  // width 20 not even the dots fit, yet they are still returned.
  struct Case {
    const char *text;
    float width;
    const char *expect;
  } cases[] = {
      {"short", 50, "short"},
      {"Quest of the Stars", 100, "Quest o..."},
      {"\xC3\xA9t\xC3\xA9 \xE3\x81\x82\xE3\x81\x84\xE3\x81\x86", 60, "\xC3\xA9t\xC3\xA9..."},
      {"\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86\xE3\x81\x88\xE3\x81\x8A\xE3\x81\x8B", 50, "\xE3\x81\x82\xE3\x81\x84..."},
      {"abcdef", 20, "..."},
      {"", 0, ""},
  };
  for (const Case &k : cases) EXPECT_EQ(cm::fit(k.text, k.width, measure), k.expect) << k.text;
}

TEST(CardManager, IconsAnimateByTheClock) {
  // How long a frame is shown depends on their number: with two frames the change falls between
  // 0.31 and 0.33, with three between 0.21 and 0.23. After the last frame it wraps, so 0.67 with
  // three frames is frame 0 again. A count of zero or a negative time gives frame 0, so no index
  // is out of range.
  struct Case {
    size_t frames;
    double t;
    int expect;
  } cases[] = {{1, 5.0, 0},  {2, 0.31, 0}, {2, 0.33, 1}, {2, 0.65, 0}, {3, 0.21, 0},
               {3, 0.23, 1}, {3, 0.45, 2}, {3, 0.67, 0}, {0, 1.0, 0},  {2, -1.0, 0}};
  for (const Case &k : cases) EXPECT_EQ(cm::icon_frame(k.frames, k.t), k.expect) << k.frames << " " << k.t;
  // Drawn: the icon pixels of the frame the injected clock selects.
  ImGuiHarness ui(1280, 860);
  CardCase c;
  c.open();
  cm::set_clock(fake_clock);
  g_now = 0.23;  // three-frame save: frame 1
  EXPECT_NO_FATAL_FAILURE(drawn_manager(ui, c.mc.get()));
}

TEST(CardManager, MalformedServiceReports) {
  // `script` spoils the fake's reports and `check` looks at the manager's copies. Both are plain
  // function pointers, so the lambdas capture nothing and work on the argument and the globals.
  struct Case {
    const char *name;
    void (*script)(card_fake::Service &);
    void (*check)(const card_fake::Service &);
  } cases[] = {
      {"icon frame count 7", [](card_fake::Service &s) { s.frame_count_override = 7; },
       [](const card_fake::Service &) {
         // A reported count of 7 is cut to 3 before the frames are copied, so no frame past the
         // third is read.
         for (const cardview::Save &sv : cm::cards[0].card.saves) EXPECT_EQ(sv.icon_frames.size(), 3u);
       }},
      {"count with null saves", [](card_fake::Service &s) { s.null_saves_with_count = true; },
       [](const card_fake::Service &) { EXPECT_TRUE(cm::cards[0].card.saves.empty()); }},
      {"mask bit 15", [](card_fake::Service &s) { s.extra_mask = 0x8000; },
       [](const card_fake::Service &) {
         // The card has 15 blocks, bits 0 to 14 of the mask. Bit 15 names no block, so the count
         // must stay at the 4 blocks really used and nothing may be written past the array.
         int used = 0;
         for (bool b : cm::cards[0].card.block_used) used += b;
         EXPECT_EQ(used, 4);
       }},
      {"null texts", [](card_fake::Service &s) { s.null_texts = true; },
       [](const card_fake::Service &) {
         // An assertion, because the lines below index the first save.
         ASSERT_EQ(cm::cards[0].card.saves.size(), 3u);
         EXPECT_EQ(cm::cards[0].card.saves[0].title, "");
         EXPECT_EQ(cm::cards[0].card.saves[0].game_id, "");
         EXPECT_TRUE(cm::cards[0].path.empty());
       }},
  };
  for (const Case &k : cases) {
    ImGuiHarness ui(1280, 860);
    CardCase c;
    // The script runs before `open()`, since the reports are read while the cards are opened.
    k.script(c.svc);
    c.open();
    // Adds the case's name to failures reported from inside the check, which does not know which
    // row it belongs to.
    SCOPED_TRACE(k.name);
    k.check(c.svc);
    drawn_manager(ui, c.mc.get());  // and it draws
  }
}

TEST(CardManager, UnterminatedErrorAndUnconvertiblePaths) {
  CardCase c;
  c.open();
  c.svc.fail[VOREL_CARD_OP_DELETE_SAVE] = "";
  c.svc.fill_error = true;
  try {
    cm::command(VOREL_CARD_OP_DELETE_SAVE, 0, 0, 0, "", true);
    ADD_FAILURE() << "refusal not reported";
  } catch (const std::runtime_error &e) {
    // The fake fills the error buffer without a terminator. The manager has to end the text
    // itself, leaving 1023 characters and the terminating zero.
    EXPECT_EQ(strlen(e.what()), 1023u);
  }
  size_t sent = c.svc.log.size();
  try {
    // The bytes FF and FE never occur in valid UTF-8. The conversion fails before the service is
    // called, which the unchanged log length below confirms.
    cm::command(VOREL_CARD_OP_OPEN, 0, 0, 0, std::filesystem::path(std::string("/cards/\xFF\xFEname.mcd")), false);
    ADD_FAILURE() << "invalid path sent";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "The path cannot be converted to UTF-8.");
  }
  EXPECT_EQ(c.svc.log.size(), sent);
  cm::shutdown();
  try {
    // After `shutdown` there is no service to call, so a command has to throw instead of using the
    // destroyed one.
    cm::command(VOREL_CARD_OP_OPEN, 0, 0, 0, "/cards/one.mcd", false);
    ADD_FAILURE() << "no service accepted";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "No card service");
  }
  // Counted before the destructor of `CardCase` calls `shutdown` again.
  EXPECT_EQ(c.svc.destroyed, 1);
}

TEST(CardManager, BackupFolderCompletionAndClose) {
  ImGuiHarness ui(1280, 860);
  CardCase c;
  c.svc.backup[0] = "/backups/a";
  c.open();
  // The operation takes the folder in the path argument and changes the second backup entry; the
  // first one was set before opening.
  cm::command(VOREL_CARD_OP_SET_SECONDARY_BACKUP, 0, 0, 0, "/backups/b", false);
  EXPECT_EQ(c.svc.backup[1], "/backups/b");
  // The close button with clean drafts closes the window and keeps the service.
  cm::guard = cm::Guard{cm::close_manager, 0, {}, nullptr, false};
  // With both drafts clean the guard finds no slot to stop at and closes the window at once,
  // without a question.
  cm::continue_guard();
  EXPECT_FALSE(cm::open);
  EXPECT_FALSE(cm::exit_ready);
  EXPECT_EQ(c.svc.destroyed, 0);
  // Drawing a closed manager must be harmless and put no text on screen, even though its service
  // is still alive.
  std::string text = drawn_manager(ui, c.mc.get());
  EXPECT_TRUE(text.empty());
}
