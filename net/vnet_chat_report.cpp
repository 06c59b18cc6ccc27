/*
 * Builds a chat report as a single JSON object in the caller's buffer. Text values pass through
 * escape and every byte is appended by put, which records the first overflow in the shared writer
 * and ignores all later appends. The builder can therefore write straight through and test for
 * success once at the end.
 */
#include "net/vnet_chat_report.h"

#include <stdio.h>
#include <string.h>

#include "platform/pl_utf8.h"

namespace {

// len excludes the terminator, and ok never returns to 1 once an append has failed.
struct writer {
    char *out;
    size_t size;
    size_t len;
    int ok;
};

void put(writer *w, const char *text, size_t n)
{
    if (!w->ok)
        return;
    // The extra 1 is the terminator: with size 64 and len 60, three more bytes fit and four do
    // not. A piece that does not fit is left out whole.
    if (w->len + n + 1 > w->size) {
        w->ok = 0;
        return;
    }
    memcpy(w->out + w->len, text, n);
    w->len += n;
    w->out[w->len] = '\0';
}

void put_raw(writer *w, const char *text)
{
    put(w, text, strlen(text));
}

// Escapes text[0 .. length) character by character into out (at most limit bytes): quotes
// and backslashes escaped, \n \r \t, other control bytes as \u00XX; malformed UTF-8 becomes
// U+FFFD. Stops before the first character that would not fit.
size_t escape(const char *text, size_t length, char *out, size_t limit)
{
    size_t o = 0;
    for (size_t i = 0; text && i < length;) {
        size_t used = 0;
        int32_t cp = pl_utf8_decode(text + i, length - i, &used);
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
            n = (size_t)snprintf(piece, sizeof piece, "\\u%04x", (unsigned)cp);
        } else {
            n = pl_utf8_encode((uint32_t)cp, piece, sizeof piece);
        }
        if (o + n > limit)
            break;
        memcpy(out + o, piece, n);
        o += n;
        // Advancing by at least one byte keeps malformed input from looping forever.
        i += used ? used : 1;
    }
    return o;
}

// cut counts raw bytes and limit escaped ones, and limit must not exceed the local buffer. 500
// quotes grow to 1000 bytes and fit in 1023, but control bytes take six each, so only 170 of them
// do. name is written unescaped.
void put_member(writer *w, const char *name, const char *value, size_t cut, size_t limit, int comma)
{
    char escaped[1024];
    if (!value)
        value = "";
    size_t n = strlen(value);
    if (n > cut) { // cut at a character boundary at or before `cut` bytes
        n = cut;
        // value[n] is the first byte dropped; while it is a continuation byte, the cut would split
        // a character. A two-byte character at 499 and 500 moves the cut back to 499.
        while (n > 0 && ((unsigned char)value[n] & 0xC0) == 0x80)
            --n;
    }
    size_t e = escape(value, n, escaped, limit);
    put_raw(w, "\"");
    put_raw(w, name);
    put_raw(w, "\":\"");
    put(w, escaped, e);
    put_raw(w, comma ? "\"," : "\"");
}

} // namespace

size_t vnet_chat_report_build(char *out, size_t out_size, const char *const *ids, int count,
                              const char *reason, const char *note, const vnet_chat_report_context *context)
{
    if (!out || out_size < 64 || !ids || count <= 0)
        return 0;
    out[0] = '\0';
    vnet_chat_report_context empty{};
    const vnet_chat_report_context &c = context ? *context : empty;
    writer w{out, out_size, 0, 1};
    put_raw(&w, "{\"op\":\"chat_report\",\"v\":1,");
    // The cut of (size_t)-1 is larger than any length, so only the escaped limit applies.
    put_member(&w, "reason", reason && reason[0] ? reason : "other", (size_t)-1, 1023, 1);
    put_member(&w, "note", note, 500, 1023, 1);
    put_member(&w, "game", c.game, (size_t)-1, 1023, 1);
    put_member(&w, "game_version", c.game_version, (size_t)-1, 1023, 1);
    put_member(&w, "platform", c.platform, (size_t)-1, 1023, 1);
    put_member(&w, "server", c.server, (size_t)-1, 1023, 1);
    put_member(&w, "lobby", c.lobby, (size_t)-1, 1023, 1);
    put_member(&w, "scope", c.scope, (size_t)-1, 1023, 1);
    put_raw(&w, "\"mids\":[");
    int kept = 0;
    // Null and empty ids are skipped without using up one of the 16 places.
    for (int i = 0; i < count && kept < 16; ++i) {
        if (!ids[i] || !ids[i][0])
            continue;
        char escaped[96];
        size_t e = escape(ids[i], strlen(ids[i]), escaped, 95);
        if (kept > 0)
            put_raw(&w, ",");
        put_raw(&w, "\"");
        put(&w, escaped, e);
        put_raw(&w, "\"");
        ++kept;
    }
    // A report that names no message is refused.
    if (kept == 0)
        return 0;
    put_raw(&w, "]}");
    if (!w.ok) {
        out[0] = '\0';
        return 0;
    }
    return w.len;
}
