// The PlayStation start-from list: recent save states and recorded replays a PlayStation
// host can start the game from instead of power-on. Finds the files, reads just enough of
// each to describe it (slot, disc, time, thumbnail, whether the current translated code made
// it), orders them, and hands the player's choice to the game process through the
// environment variables PSX_LOAD_SLOT and PSX_REPLAY_FILE.
//
// Files that cannot be read, names that do not match and files that break a format rule are
// skipped silently; a scan never fails as a whole. UI thread only (the environment hand-off
// too); the model's start_from_offered gate is off in this program, so nothing here runs for
// the NES game.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct LauncherModel;
struct LauncherStartEntry;

// What a scan found beside its entries (the model keeps it as its 16-byte context).
struct PsxStartSummary {
  uint32_t codegen_found;   // 1 when the current codegen hash was found
  int32_t hidden_states;    // states of another game or BIOS folder (not listed)
  int32_t states_dropped;   // states beyond the 24 newest
  int32_t replays_dropped;  // replays beyond the 24 newest
};
static_assert(sizeof(PsxStartSummary) == 16, "the model keeps the summary as 16 bytes");

// The environment hand-off: an empty value means the variable is not wanted.
struct PsxStartVars {
  const char *slot_name;  // "PSX_LOAD_SLOT"
  char slot_value[520];
  const char *replay_name;  // "PSX_REPLAY_FILE"
  char replay_value[520];
};

// One replay header as the list reads it.
struct PsxReplayInfo {
  int32_t frames;
  int32_t from_power_on;  // 1: the start chunk is power-on
  int32_t has_codegen;    // a "codegen=" line was found in the metadata chunk
  uint32_t codegen;
  char title[97];         // empty when absent or unusable
  uint32_t thumb_offset;  // byte offset of the pixels in the file; 0 without a thumbnail
  uint32_t thumb_width, thumb_height;
};

// The hash that follows "PSX_OVERLAY_CODEGEN_HASH" and blanks in the first 2,047 bytes of text
// (hexadecimal, optional "0x"; separator and number must take more than 2 characters).
bool psx_start_codegen_in_text(const char *text, size_t size, uint32_t *out);
// Looks in root/overlay_toolchain/overlay_codegen_hash, root/include/overlay_codegen_hash,
// then root/overlay_codegen_hash.h; the first that yields a hash wins.
bool psx_start_codegen_hash(const char *root, uint32_t *out);
// A save-state file name: "state_<hash>_disc<d>_slot<nn>.pst" (disc 1 or more) or
// "state_<hash>_slot<nn>.pst" (disc 0). The slot is returned as written (the scan lists 0..11).
bool psx_start_state_name(const char *name, uint32_t *hash, int *disc, int *slot);
// A replay file name: prefix (letters, digits, "_"), "-boot-", YYYYMMDD-HHMMSSZ, optional
// "-1".."-99", ".psxrpl".
bool psx_start_replay_name(const char *name);
// The replay header and chunk area: head holds the file's first head_size bytes (at least
// the header and the chunk area), file_size the whole file's size. true when every rule holds.
bool psx_start_read_replay(const uint8_t *head, size_t head_size, uint64_t file_size, PsxReplayInfo *info);

// Scans saves (states under saves/scph1001 and saves/openbios, replays under saves/replays)
// into at most max entries; returns the count. summary may be null.
int psx_start_scan(const char *saves, const char *root, LauncherStartEntry *entries, int max, PsxStartSummary *summary);
// With the model's start_from_offered set: scans (saves, or root/saves) into the model.
void psx_start_from_load(LauncherModel *model, const char *root, const char *saves);
// The hand-off for the model's selection, without touching the environment (suppress: both
// values empty).
void psx_start_from_vars(const LauncherModel *model, int suppress, PsxStartVars *out);
// Applies the hand-off: a non-empty value is set (and remembered as ours); an empty one removes
// the variable only when this module set it. Variables set by someone else stay.
void psx_start_from_apply(const LauncherModel *model, int suppress);
