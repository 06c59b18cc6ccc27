// Text helpers shared by the launcher's model, binding stores and screens.
//
// Every setter that stores a text in a fixed field goes through launcher_text_copy, so a
// cut never splits a UTF-8 character and the field always ends with a zero byte.
#pragma once

#include <stddef.h>

// Copies src into dst (dst_size bytes) and returns the number of bytes stored (without
// the terminator). A text longer than dst_size - 1 bytes is cut at the last UTF-8
// character boundary that fits; a null src stores the empty text. Does nothing and
// returns 0 when dst is null or dst_size is 0.
size_t launcher_text_copy(char *dst, size_t dst_size, const char *src);

// Forces the last byte of a fixed text field to zero (for rows filled by a host or
// provider that may have filled the whole field).
inline void launcher_text_seal(char *field, size_t field_size) {
  if (field && field_size) field[field_size - 1] = '\0';
}

// The language of the launcher's visible texts: "en".
const char *launcher_i18n_language(void);
// Every visible text of the screens passes through here; in this build it is the
// identity: the same text, "" for null.
const char *launcher_i18n_text(const char *text);
