// The player's moderation list: other players ignored (their chat is hidden) or blocked
// (hidden everywhere, and the matchmaker is asked not to pair them), keyed by the lobby
// server's opaque account id. The last known name is kept only as a readable label and is
// never matched on.
//
// One process-wide table of at most VOREL_MODERATION_MAX entries in insertion order, kept in
// "moderation.ini" in the folder given to vorel_moderation_load; every change is saved at
// once (serialised to memory, then the file is replaced in one step). UI thread only: the
// table is not locked.
#pragma once

#include <stddef.h>

enum {
  VOREL_MODERATION_MAX = 512,        // entries held at most
  VOREL_MODERATION_ID_SIZE = 40,     // account id buffer: at most 39 characters
  VOREL_MODERATION_LABEL_SIZE = 64,  // label buffer: at most 63 bytes
  VOREL_MODERATION_IGNORED = 1,      // their chat is hidden
  VOREL_MODERATION_BLOCKED = 2,      // hidden everywhere, never matched
};

// Empties the table, remembers "<dir>/moderation.ini" (dir null or empty: ".") and reads it.
// A missing file is an empty list. The list counts as loaded (so changes are saved) unless a
// file exists there that cannot be read (not a regular file, unreadable, larger than 4 MiB):
// then the table stays empty and saves are refused, so the file is never overwritten with
// less than it holds. Lines the reader does not understand are skipped.
void vorel_moderation_load(const char *dir);

// Empties the table and forgets the path: nothing is saved until the next load.
void vorel_moderation_unload(void);

// Writes the file. 0 on success; -1 when nothing was loaded yet or the file cannot be
// written (the old file is then untouched and the table keeps its entries).
int vorel_moderation_save(void);

// 0 none, 1 ignored, 2 blocked; 0 for a null or empty id. Ids compare exactly.
int vorel_moderation_level(const char *account_id);
// 1 when the id is ignored or blocked.
int vorel_moderation_is_ignored(const char *account_id);
// 1 when the id is blocked.
int vorel_moderation_is_blocked(const char *account_id);

// Sets, changes (level 1 or 2) or removes (level 0) the entry of an id, then saves.
// The id is cut to 39 characters; an id that is then empty, holds a control byte, "=" or "["
// anywhere, starts with "#" or ";", or has blanks at either end is refused (it could not be
// read back as the same id), as is a level outside 0..2. In the label, control bytes become
// blanks, then the label is trimmed and cut to 63 bytes (never inside a UTF-8 sequence); an
// empty label keeps the entry's old one. Removing moves the last entry into the freed place.
// A new id when the table is full is dropped. Returns 1 when the table changed, else 0
// (whether the save succeeded is vorel_moderation_save's business: the table keeps the
// change either way).
int vorel_moderation_set(const char *account_id, const char *label, int level);

// Number of entries.
int vorel_moderation_count(void);

// Copies entry index (each buffer optional, cut to its size and terminated; out_level may be
// null). 1, or 0 for an index outside 0..count-1 (buffers emptied).
int vorel_moderation_get(int index, char *id, size_t id_size, char *label, size_t label_size, int *out_level);

// The blocked ids joined by ";" in table order. Returns the length of the whole joined text.
// With a buffer and size, the buffer is set to "" and then ids are appended while each, with
// its separator and the terminator, fits; after the first that does not fit none is written.
size_t vorel_moderation_blocked_list(char *buffer, size_t size);
