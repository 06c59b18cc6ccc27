// Unicode text services the system's file names need: the key under which two names are the same
// name on a file system that ignores case and Unicode normalisation (Windows' NTFS ignores case,
// others the difference between composed and decomposed forms). Implemented with ICU
// (pl_text.cpp) and with the system's own calls on Windows (pl_text_win.cpp).
#pragma once
#include <stddef.h>

// Writes the name key of text[0 .. length) (well-formed UTF-8) into out: the canonical composition
// (NFC) of its full case folding, so that "É", "é" and "e" + U+0301 give one key. Returns the
// key's length (out gets a NUL), or 0 for an empty, malformed or too long text or a key that
// does not fit out_size. Any thread.
size_t pl_text_name_key(const char *text, size_t length, char *out, size_t out_size);
