/*
 * Handles one code point per pass: decode it, build its whole output in piece, then copy that
 * piece only if all of it fits.
 */
#include "net/lobby/vnet_json_escape.h"

#include <stdio.h>
#include <string.h>

#include "platform/pl_utf8.h"

size_t vnet_json_escape_utf8(const char *text, size_t length, char *out, size_t limit, int controls_as_escapes)
{
    size_t o = 0;
    for (size_t i = 0; text && out && i < length;) {
        size_t used = 0;
        int32_t cp = pl_utf8_decode(text + i, length - i, &used);
        // A decode that reports no bytes used still moves on by one, so the loop ends on malformed
        // input.
        i += used ? used : 1;
        char piece[8];
        size_t n;
        if (cp < 0) {
            n = pl_utf8_encode(PL_UTF8_REPLACEMENT, piece, sizeof piece);
        } else if (cp == '"' || cp == '\\') {
            piece[0] = '\\';
            piece[1] = (char)cp;
            n = 2;
        } else if (cp == '\n' || cp == '\r' || cp == '\t') {
            piece[0] = '\\';
            piece[1] = cp == '\n' ? 'n' : cp == '\r' ? 'r' : 't';
            n = 2;
        } else if (cp < 0x20) {
            if (!controls_as_escapes)
                continue;
            // Six characters and the NUL, seven bytes, fit in piece.
            n = (size_t)snprintf(piece, sizeof piece, "\\u%04x", (unsigned)cp);
        } else {
            n = pl_utf8_encode((uint32_t)cp, piece, sizeof piece);
        }
        // Stopping here, not skipping, keeps a shorter later character from following a gap.
        if (o + n > limit)
            break;
        memcpy(out + o, piece, n);
        o += n;
    }
    return o;
}
