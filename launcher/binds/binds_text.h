// Text helpers shared by the binding stores and the bridge (internal to launcher/binds).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// Reads the next line of (text, size) from *pos the way a 256-byte line buffer does: at
// most 255 bytes, up to and including a line feed; a longer line arrives in pieces. The
// piece is copied into out (256 bytes) and ends at its first zero byte. 0 at the end.
int binds_next_piece(const char *text, size_t size, size_t *pos, char out[256]);

// Removes trailing white space (CR and LF included) in place and returns the text after
// any leading white space.
char *binds_trim(char *s);

// Lower-cases ASCII letters in place.
void binds_lower(char *s);

// The key's name for the binding files: SDL's scancode name, or "None" for 0, for a code
// outside 1..511 and for a code SDL has no name for.
const char *binds_scancode_name(int32_t code);

// A binding label (32 bytes): "(unbound)" for 0, "Mouse1".."Mouse5" for 513..517, else
// SDL's scancode name cut to 31 bytes, "(unbound)" when SDL has none.
void binds_code_label(int32_t code, char out[32]);

// Extra spellings binds_name_to_code accepts (combined with |).
enum {
  BINDS_NAMES_MOUSE = 1,   // "mouse1".."mouse5" for 513..517
  BINDS_NAMES_ALT = 2,     // "lalt" 226, "ralt" 230
  BINDS_NAMES_CLICKS = 4,  // "lmb" 513, "mmb" 514, "rmb" 515
};

// A key name as the binding files spell it -> scancode: empty 0; SDL's lookup (case
// ignored); else the aliases "enter"/"return" 40, "tab" 43, "space" 44, "lshift" 225,
// "rshift" 229, "lctrl" 224, "rctrl" 228, "backslash" 49, "escape"/"esc" 41,
// "backspace" 42 (the first 31 characters, lower-cased), plus those of `names`
// (BINDS_NAMES_*; 1 keeps meaning the mouse buttons). Anything else, "None" included, gives 0.
int32_t binds_name_to_code(const char *name, int names);

// Upper bound on the size of a binding file we read (a larger one counts as unreadable).
enum { BINDS_FILE_LIMIT = 4 * 1024 * 1024 };

// Reads the binding file at path whole. 1: read into *out; 0: there is no file (ENOENT);
// -1: something is there that cannot be read (a folder, no permission, larger than
// BINDS_FILE_LIMIT, a read error). Stores never replace a file in the -1 state.
int binds_read_file(const char *path, std::string *out);

// Replaces the binding file at path with text, atomically (pl_file_replace) and only when
// binds_read_file does not answer -1 for it, so a file we could not read is never replaced
// by our idea of it. 1 when written.
int binds_write_file(const char *path, const std::string &text);
