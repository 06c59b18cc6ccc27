// An in-memory card service for the Memory Card Manager tests: card files are entries of a
// map, each slot holds a draft, every command is logged, and failures, null views and
// malformed reports are scripted by fields.
#pragma once

#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "launcher/screens/cards/card_manager.h"

namespace card_fake {

// Keeps card files, slot drafts and scripted failures in plain fields that a test reads and writes
// directly, and exposes them through a VorelCardApi table. The table's callbacks receive the
// Service as their handle: execute changes the drafts and the files map, and view rebuilds a
// slot's report from its draft on each call. Opening copies a file's saves into a slot, edits
// touch only that draft, and the two save operations copy it back. Each accepted change to a draft
// raises its slot's revision, which a copy command must quote for its source. A test has to point
// cur() at its Service before create runs.
struct Save {
  std::string file, title;
  uint32_t blocks = 1;
  uint32_t frames = 1;
};

// The path is an owned copy, so an entry stays readable after the command's own strings are gone;
// a null path is logged as empty.
struct Logged {
  int32_t op, slot, target, confirmed;
  uint64_t value, revision;
  std::string path;
};

// execute leaves valid and structure_ok alone, so a test that wants a damaged card sets them here
// and view reports them.
struct Slot {
  std::string path;
  bool loaded = false, writable = true, dirty = false, valid = true, structure_ok = true;
  uint64_t revision = 1;
  std::vector<Save> saves;
};

struct Service {
  std::map<std::string, std::vector<Save>> files;  // card files
  std::map<std::string, bool> read_only;           // card files that cannot be written
  Slot slots[2];
  std::vector<Logged> log;
  // Looked up before the operation runs, so a scripted refusal leaves slots and files as they
  // were.
  std::map<int32_t, std::string> fail;  // op -> refusal text
  bool fill_error = false;              // a refusal fills the whole buffer, no NUL
  bool view_null[2] = {false, false};
  bool null_saves_with_count = false;  // saves null, save_count 5
  uint32_t frame_count_override = 0;   // reported icon_frame_count when nonzero
  uint16_t extra_mask = 0;             // extra used_mask bits
  bool null_texts = false;             // save texts and card path reported null
  std::string backup[2];
  int created = 0, destroyed = 0;
  bool refuse_create = false;
  // Built on view.
  VorelCardInfo info[2] = {};
  // Backing store of the saves pointer that view hands out, one vector per slot so that viewing
  // one slot leaves the other's rows in place.
  std::vector<VorelCardSaveInfo> infos[2];
  std::vector<std::string> keep;

  // The lambdas capture nothing, which lets them convert to plain function pointers; state comes
  // in through the handle instead. destroy only counts, since the test owns the Service.
  VorelCardApi table() {
    VorelCardApi a{};
    a.version = 1;
    a.create = [] { return cur()->refuse_create ? (void *)nullptr : (cur()->created++, (void *)cur()); };
    a.destroy = [](void *s) { ((Service *)s)->destroyed++; };
    a.view = [](void *s, int32_t slot) { return ((Service *)s)->view(slot); };
    a.execute = [](void *s, const VorelCardCommand *c, char *e, size_t n) { return ((Service *)s)->execute(c, e, n); };
    a.backup_folder = [](void *s, int32_t w) { return ((Service *)s)->backup[w & 1].c_str(); };
    return a;
  }

  // Returns a reference to the static pointer so that a test can assign to it. It starts null and
  // create dereferences it, because create has no argument that could carry the Service.
  static Service *&cur() {
    static Service *s = nullptr;
    return s;
  }

  // The report points into the slot's own strings and into infos, so it holds until the next view
  // of this slot or the next change to its saves. The slot is used as an index without masking and
  // must be 0 or 1.
  const VorelCardInfo *view(int32_t slot) {
    if (view_null[slot]) return nullptr;
    Slot &s = slots[slot];
    infos[slot].clear();
    for (const Save &sv : s.saves) {
      VorelCardSaveInfo i;
      memset(&i, 0, sizeof i);
      i.file_name = null_texts ? nullptr : sv.file.c_str();
      i.title = null_texts ? nullptr : sv.title.c_str();
      i.region = null_texts ? nullptr : "Europe";
      i.game_id = null_texts ? nullptr : "SLES-01234";
      i.raw_title = null_texts ? nullptr : sv.title.c_str();
      i.size = 8192ull * sv.blocks;
      i.block_count = sv.blocks;
      i.icon_frame_count = frame_count_override ? frame_count_override : sv.frames;
      // Fills all three frames whatever count is reported. The shift of 3 per frame makes them
      // differ: pixel 17 is row 1, column 1, so its sum is 2 in frame 0 (coloured) and 5 in frame
      // 1 (zero).
      for (int f = 0; f < 3; f++)
        for (int p = 0; p < 256; p++)
          i.icon_frames[f][p] = ((p / 16 + p % 16 + f * 3) % 5 == 0) ? 0 : 0xFF000000u | (0x3050C0u + 0x201008u * f);
      infos[slot].push_back(i);
    }
    VorelCardInfo &o = info[slot];
    o = VorelCardInfo{};
    o.path = null_texts ? nullptr : s.path.c_str();
    o.loaded = s.loaded;
    o.valid = s.valid;
    o.structure_ok = s.structure_ok;
    o.writable = s.writable;
    o.dirty = s.dirty;
    // Blocks are handed out from bit 0 upwards in save order. Saves of 2, 1 and 1 blocks give mask
    // 0x000F and 11 free; the limit of 15 keeps free_blocks from going below zero.
    uint16_t mask = 0;
    int used = 0;
    for (const Save &sv : s.saves)
      for (uint32_t b = 0; b < sv.blocks && used < 15; b++) mask |= (uint16_t)(1u << used++);
    // The extra bits do not lower free_blocks, so a test can make the mask and the free count
    // disagree.
    o.used_mask = (uint16_t)(mask | extra_mask);
    o.free_blocks = 15 - used;
    o.revision = s.revision;
    o.save_count = null_saves_with_count ? 5 : infos[slot].size();
    o.saves = null_saves_with_count ? nullptr : infos[slot].data();
    return &o;
  }

  // Returns 0, the failure answer of execute, so a case can refuse and leave in one statement.
  int32_t refuse(const char *text, char *e, size_t n) {
    if (fill_error)
      memset(e, 'x', n);
    else
      snprintf(e, n, "%s", text);
    return 0;
  }

  int32_t execute(const VorelCardCommand *c, char *e, size_t n) {
    // Logged before any check, so refused commands are counted too.
    log.push_back({c->op, c->slot, c->target, c->confirmed, c->value, c->revision, c->path ? c->path : ""});
    auto f = fail.find(c->op);
    if (f != fail.end()) return refuse(f->second.c_str(), e, n);
    Slot &s = slots[c->slot & 1];
    std::string path = c->path ? c->path : "";
    switch (c->op) {
      case VOREL_CARD_OP_OPEN: {
        // find, unlike the index operator, does not create an entry for a missing file, and the
        // refusal comes before the slot is touched.
        auto it = files.find(path);
        if (it == files.end()) return refuse(("Cannot open " + path).c_str(), e, n);
        s.path = path;
        s.saves = it->second;
        s.loaded = true;
        s.dirty = false;
        // A path that was never listed in read_only reads as false and is therefore writable.
        s.writable = !read_only[path];
        s.revision++;
        return 1;
      }
      case VOREL_CARD_OP_DISCARD:
        s.saves = files[s.path];
        s.dirty = false;
        s.revision++;
        return 1;
      case VOREL_CARD_OP_COPY_SAVE: {
        // Only the source's revision is compared; the target may have changed since the command
        // was built.
        if (c->revision != s.revision) return refuse("Source draft changed", e, n);
        if (c->value >= s.saves.size()) return refuse("No such save", e, n);
        Slot &t = slots[c->target & 1];
        t.saves.push_back(s.saves[c->value]);
        t.dirty = true;
        t.revision++;
        return 1;
      }
      case VOREL_CARD_OP_DELETE_SAVE:
        if (c->value >= s.saves.size()) return refuse("No such save", e, n);
        // The range check above guarantees that the iterator names an existing save.
        s.saves.erase(s.saves.begin() + (long)c->value);
        s.dirty = true;
        s.revision++;
        return 1;
      case VOREL_CARD_OP_IMPORT_SAVE:
        // The two texts are enough: blocks and frames take their defaults of 1.
        s.saves.push_back({"BESLES-IMPORT", "Imported save"});
        s.dirty = true;
        s.revision++;
        return 1;
      case VOREL_CARD_OP_EXPORT_SAVE:
        // Nothing changes here, so the log is the only trace of an export.
        return 1;
      case VOREL_CARD_OP_SAVE:
        if (!s.writable) return refuse("The card file is read-only", e, n);
        files[s.path] = s.saves;
        s.dirty = false;
        s.revision++;
        return 1;
      case VOREL_CARD_OP_SAVE_AS:
        files[path] = s.saves;
        // The slot moves to the new path, so a later plain save goes there.
        s.path = path;
        s.writable = true;
        s.dirty = false;
        s.revision++;
        return 1;
      case VOREL_CARD_OP_SET_PRIMARY_BACKUP:
      case VOREL_CARD_OP_SET_SECONDARY_BACKUP:
        // The index relies on the two operation values being consecutive with the primary first,
        // giving 0 and 1.
        backup[c->op - VOREL_CARD_OP_SET_PRIMARY_BACKUP] = path;
        return 1;
    }
    return refuse("Unknown operation", e, n);
  }

  size_t count(int32_t op) const {
    size_t k = 0;
    for (const Logged &l : log) k += l.op == op ? 1 : 0;
    return k;
  }
};

// Two cards with saves and icons (card 2 read-only).
inline void two_cards(Service &svc) {
  // Uses 2 + 1 + 1 = 4 blocks, and the saves have 3, 2 and 1 icon frames, so each frame count is
  // covered.
  svc.files["/cards/one.mcd"] = {{"BESLES-00001GAME", "Quest of the Seven Stars", 2, 3},
                                 {"BESLES-00002SAVE", "Racing Deluxe - Cup", 1, 2},
                                 {"BESLES-00003DATA", "Puzzle Tower", 1, 1}};
  svc.files["/cards/two.mcd"] = {{"BASLUS-00010RPG", "Chronicle of Ash", 3, 2}};
  svc.read_only["/cards/two.mcd"] = true;
}

}  // namespace card_fake
