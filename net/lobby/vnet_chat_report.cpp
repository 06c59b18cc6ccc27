/*
 * Builds the one-line JSON text of a chat report in the caller's buffer. Every piece goes through
 * a small writer that remembers the first overflow, so the builder appends without checking and
 * looks at the result once at the end. Values and message ids are escaped before they are
 * appended.
 */
#include "net/lobby/vnet_chat_report.h"

#include <stdio.h>
#include <string.h>

#include "net/lobby/vnet_json_escape.h"

namespace {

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
    // A piece is written whole or not at all, with room kept for the NUL. Once ok is 0 later
    // pieces are ignored too, so a short one cannot slip in after a gap.
    if (w->len + n + 1 > w->size) {
        w->ok = 0;
        return;
    }
    memcpy(w->out + w->len, text, n);
    w->len += n;
    w->out[w->len] = '\0';
}

void put_raw(writer *w, const char *text) { put(w, text, strlen(text)); }

void put_member(writer *w, const char *name, const char *value, size_t cut, size_t limit, int comma)
{
    char escaped[1024];
    if (!value)
        value = "";
    size_t n = strlen(value);
    if (n > cut) { // cut at a character boundary at or before `cut` bytes
        n = cut;
        // Steps back over UTF-8 continuation bytes. If a two-byte character starts at byte 499,
        // the cut at 500 moves to 499 and the character is left out whole.
        while (n > 0 && ((unsigned char)value[n] & 0xC0) == 0x80)
            --n;
    }
    size_t e = vnet_json_escape_utf8(value, n, escaped, limit, 1);
    put_raw(w, "\"");
    put_raw(w, name);
    put_raw(w, "\":\"");
    put(w, escaped, e);
    put_raw(w, comma ? "\"," : "\"");
}

} // namespace

size_t vnet_chat_report_build(char *out, size_t out_size, const char *const *ids, int count, const char *reason,
                              const char *note, const vnet_chat_report_context *context)
{
    if (!out || out_size < 64 || !ids || count <= 0)
        return 0;
    out[0] = '\0';
    vnet_chat_report_context empty{};
    const vnet_chat_report_context &c = context ? *context : empty;
    writer w{out, out_size, 0, 1};
    put_raw(&w, "{\"op\":\"chat_report\",\"v\":1,");
    // (size_t)-1 means no cut before escaping; only the note has one.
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
        size_t e = vnet_json_escape_utf8(ids[i], strlen(ids[i]), escaped, 95, 1);
        if (kept > 0)
            put_raw(&w, ",");
        put_raw(&w, "\"");
        put(&w, escaped, e);
        put_raw(&w, "\"");
        ++kept;
    }
    if (kept == 0)
        return 0;
    put_raw(&w, "]}");
    if (!w.ok) {
        out[0] = '\0';
        return 0;
    }
    return w.len;
}
