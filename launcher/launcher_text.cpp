#include "launcher/launcher_text.h"

#include <string.h>

size_t launcher_text_copy(char *dst, size_t dst_size, const char *src) {
  if (!dst || dst_size == 0) return 0;
  if (!src) {
    dst[0] = '\0';
    return 0;
  }
  size_t len = strnlen(src, dst_size);
  if (len >= dst_size) {
    // Too long: keep at most dst_size - 1 bytes, then step back over continuation bytes
    // (10xxxxxx) so the cut lands before the lead byte of a character that no longer fits.
    len = dst_size - 1;
    size_t cut = len;
    while (cut > 0 && (static_cast<unsigned char>(src[cut]) & 0xC0) == 0x80) cut--;
    len = cut;
  }
  memmove(dst, src, len);
  dst[len] = '\0';
  return len;
}

const char *launcher_i18n_language(void) { return "en"; }

const char *launcher_i18n_text(const char *text) { return text ? text : ""; }
