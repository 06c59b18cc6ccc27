// JSON reading and writing of the lobby client. Members are found at the object's own level
// with strings and escapes honoured, so a name or text holding braces, quotes or a member's
// name cannot shift what is read.
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/lobby/vnet_json_escape.h"
#include "net/lobby/vnet_lobby_internal.h"
#include "platform/pl_utf8.h"

namespace {

const char *skip_ws(const char *p, const char *end)
{
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
        ++p;
    return p;
}

// After the closing quote of the string starting at p (which is '"'); null when unterminated.
const char *scan_string(const char *p, const char *end)
{
    for (++p; p < end; ++p) {
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string and an escaped backslash does not hide the real closing quote.
        if (*p == '\\') {
            ++p;
            continue;
        }
        if (*p == '"')
            return p + 1;
    }
    return nullptr;
}

// After the value starting at p; null when it is cut off or empty.
const char *skip_value(const char *p, const char *end)
{
    if (p >= end)
        return nullptr;
    if (*p == '"')
        return scan_string(p, end);
    if (*p == '{' || *p == '[') {
        // Braces and brackets share one counter and need not match in kind. The first character is
        // an opener, so depth is at least 1 before a closer can lower it: {"a":[1,2]} runs 1, 2,
        // 1, 0.
        size_t depth = 0;
        while (p < end) {
            char c = *p;
            if (c == '"') {
                // Strings are jumped whole, so brackets inside them never reach the counter.
                p = scan_string(p, end);
                if (!p)
                    return nullptr;
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if (c == '}' || c == ']') {
                if (--depth == 0)
                    return p + 1;
            }
            ++p;
        }
        return nullptr;
    }
    const char *start = p;
    // A bare value is not checked, only delimited. strchr also finds the terminating NUL of its
    // set, so a NUL byte ends the value too.
    while (p < end && !strchr(",}] \t\r\n", *p))
        ++p;
    return p > start ? p : nullptr;
}

// Reads exactly four hex digits in either case; out is written only on success.
int hex4(const char *p, const char *end, uint32_t *out)
{
    if (end - p < 4)
        return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        char c = p[i];
        v <<= 4;
        if (c >= '0' && c <= '9')
            v |= (uint32_t)(c - '0');
        else if (c >= 'a' && c <= 'f')
            v |= (uint32_t)(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            v |= (uint32_t)(c - 'A' + 10);
        else
            return 0;
    }
    *out = v;
    return 1;
}

// Decodes the string value at p (a '"') into out, cut at a character boundary to fit
// capacity with its NUL. Returns 1, or 0 when p holds no complete string.
int decode_string(const char *p, const char *end, char *out, size_t capacity)
{
    // Finding the closing quote first means that a cut-off string fails before out is touched. The
    // caller must pass a capacity of at least 1, because the NUL is stored unconditionally at the
    // end.
    const char *close = scan_string(p, end);
    if (!close)
        return 0;
    end = close - 1; // the closing quote
    size_t o = 0;
    for (++p; p < end;) {
        uint32_t cp;
        if (*p == '\\' && p + 1 < end) {
            char e = p[1];
            p += 2;
            switch (e) {
            case 'n':
                cp = '\n';
                break;
            case 'r':
                cp = '\r';
                break;
            case 't':
                cp = '\t';
                break;
            case 'b':
                cp = '\b';
                break;
            case 'f':
                cp = '\f';
                break;
            case 'u': {
                uint32_t u = 0;
                // On bad digits p stays just after the u, so the characters that follow are
                // decoded as ordinary text behind the replacement character.
                if (!hex4(p, end, &u)) {
                    cp = PL_UTF8_REPLACEMENT;
                    break;
                }
                p += 4;
                cp = u;
                if (u >= 0xD800 && u <= 0xDBFF) {
                    uint32_t lo = 0;
                    if (end - p >= 6 && p[0] == '\\' && p[1] == 'u' && hex4(p + 2, end, &lo) && lo >= 0xDC00 &&
                        lo <= 0xDFFF) {
                        // Joins a surrogate pair: D83D and DE00 give 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600.
                        cp = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                        p += 6;
                    } else {
                        // Only the unpaired high half is replaced. What follows it has not been
                        // consumed and is decoded on its own in the next round.
                        cp = PL_UTF8_REPLACEMENT;
                    }
                } else if (u >= 0xDC00 && u <= 0xDFFF) {
                    cp = PL_UTF8_REPLACEMENT;
                }
                break;
            }
            default:
                cp = (unsigned char)e;
                break; // \" \\ \/ and any other: the character itself
            }
        } else {
            size_t used = 0;
            int32_t d = pl_utf8_decode(p, (size_t)(end - p), &used);
            cp = d < 0 ? PL_UTF8_REPLACEMENT : (uint32_t)d;
            // Steps at least one byte, so undecodable input cannot stall the loop.
            p += used ? used : 1;
        }
        char enc[4];
        size_t n = pl_utf8_encode(cp, enc, sizeof enc);
        // A character is stored whole or not at all, with one byte kept for the NUL. Cutting still
        // counts as success, so callers are not told of it.
        if (o + n + 1 > capacity)
            break;
        memcpy(out + o, enc, n);
        o += n;
    }
    out[o] = '\0';
    return 1;
}

int key_equals(const char *p, const char *end, const char *name)
{
    char key[128];
    if (!decode_string(p, end, key, sizeof key))
        return 0;
    return strcmp(key, name) == 0;
}

} // namespace

// Null text becomes an empty span, in which lj_member finds nothing. The span only points at the
// text, which must outlive it.
lj_span lj_text(const char *text) { return lj_span{text ? text : "", text ? strlen(text) : 0}; }

// Walks key and value pairs, skipping each value whole so that nested members are not seen. The
// first of duplicate names wins. The result is the raw value inside the object's own text, quotes
// included, and value may be null to test presence only. Malformed input met before the name ends
// the search with 0.
int lj_member(lj_span object, const char *name, lj_span *value)
{
    if (!object.p || !name)
        return 0;
    const char *p = object.p, *end = object.p + object.n;
    p = skip_ws(p, end);
    if (p < end && *p == '{')
        ++p;
    for (int guard = 0; p < end; ++guard) {
        p = skip_ws(p, end);
        if (p >= end || *p == '}')
            return 0;
        if (*p == ',') {
            ++p;
            continue;
        }
        if (*p != '"')
            return 0;
        const char *key = p;
        const char *key_end = scan_string(p, end);
        if (!key_end)
            return 0;
        p = skip_ws(key_end, end);
        if (p >= end || *p != ':')
            return 0;
        p = skip_ws(p + 1, end);
        // The value is measured before the key is compared, so a member whose value is cut off is
        // never returned.
        const char *v_end = skip_value(p, end);
        if (!v_end)
            return 0;
        if (key_equals(key, key_end, name)) {
            if (value)
                *value = lj_span{p, (size_t)(v_end - p)};
            return 1;
        }
        p = v_end;
    }
    return 0;
}

// Start with *pos at 0; afterwards it holds the offset just past the last element. For [10,20] the
// calls yield 10 with pos 3, then 20 with pos 6, then 0. The same array span must be passed each
// time.
int lj_array_next(lj_span array, size_t *pos, lj_span *element)
{
    if (!array.p || !pos || array.n == 0)
        return 0;
    const char *end = array.p + array.n;
    const char *p = array.p + *pos;
    if (*pos == 0) {
        p = skip_ws(p, end);
        if (p >= end || *p != '[')
            return 0;
        ++p;
    }
    p = skip_ws(p, end);
    while (p < end && *p == ',')
        p = skip_ws(p + 1, end);
    if (p >= end || *p == ']')
        return 0;
    const char *v_end = skip_value(p, end);
    if (!v_end)
        return 0;
    if (element)
        *element = lj_span{p, (size_t)(v_end - p)};
    *pos = (size_t)(v_end - array.p);
    return 1;
}

// The fallback covers only a member that cannot be found. One that is present but not a number
// gives 0, and a fraction is dropped, so 12.7 reads as 12.
int lj_get_int(lj_span object, const char *name, int fallback)
{
    lj_span v;
    if (!lj_member(object, name, &v))
        return fallback;
    // strtoll needs a terminated text and the span has none, hence the copy.
    char digits[32];
    size_t n = v.n < sizeof digits - 1 ? v.n : sizeof digits - 1;
    memcpy(digits, v.p, n);
    digits[n] = '\0';
    if (!(digits[0] == '-' || (digits[0] >= '0' && digits[0] <= '9')))
        return 0;
    long long x = strtoll(digits, nullptr, 10); // saturates on overflow
    if (x > INT_MAX)
        return INT_MAX;
    if (x < INT_MIN)
        return INT_MIN;
    return (int)x;
}

// Unlike lj_get_int, a present value of another kind, such as 1 or "true" in quotes, also gives
// the fallback.
int lj_get_bool(lj_span object, const char *name, int fallback)
{
    lj_span v;
    if (!lj_member(object, name, &v))
        return fallback;
    if (v.n == 4 && memcmp(v.p, "true", 4) == 0)
        return 1;
    if (v.n == 5 && memcmp(v.p, "false", 5) == 0)
        return 0;
    return fallback;
}

// Returns 1 for a decoded string, -1 for a missing member with out emptied, and 0 for a value that
// is no string, with out left as it was. Callers that need a defined text in the last case must
// set out beforehand.
int lj_get_str(lj_span object, const char *name, char *out, size_t capacity)
{
    lj_span v;
    if (!lj_member(object, name, &v)) {
        if (out && capacity)
            out[0] = '\0';
        return -1;
    }
    if (v.n == 0 || v.p[0] != '"' || !out || capacity == 0)
        return 0;
    return decode_string(v.p, v.p + v.n, out, capacity);
}

void lj_read_str(lj_span object, const char *name, char *out, size_t capacity)
{
    lj_get_str(object, name, out, capacity);
}

int vnet_lobby_json_get_int(const char *json, const char *name, int fallback)
{
    if (!json || !name)
        return fallback;
    return lj_get_int(lj_text(json), name, fallback);
}

int vnet_lobby_json_get_bool(const char *json, const char *name, int fallback)
{
    if (!json || !name)
        return fallback;
    return lj_get_bool(lj_text(json), name, fallback);
}

const char *vnet_lobby_json_get_str(const char *json, const char *name, char *out, size_t capacity)
{
    if (!out || capacity == 0)
        return nullptr;
    // Emptied here because lj_get_str leaves out alone when the value is not a string.
    out[0] = '\0';
    if (!json || !name)
        return nullptr;
    return lj_get_str(lj_text(json), name, out, capacity) == 1 ? out : nullptr;
}

size_t vnet_lobby_json_escape(const char *text, char *out, size_t capacity)
{
    if (!text || !out || capacity == 0)
        return 0;
    // One byte is held back for the NUL; the returned length does not count it.
    size_t n = vnet_json_escape_utf8(text, strlen(text), out, capacity - 1, 0);
    out[n] = '\0';
    return n;
}

// Appends all of text or nothing. The first overflow clears ok and later writes do nothing, so a
// caller can build a whole message and test ok once. With size 8 and len 5, two more characters
// fit and three do not.
void lj_put(lj_writer *w, const char *text)
{
    if (!w->ok)
        return;
    size_t n = strlen(text);
    if (w->len + n + 1 > w->size) {
        w->ok = 0;
        return;
    }
    memcpy(w->out + w->len, text, n + 1);
    w->len += n;
}

void lj_putf(lj_writer *w, const char *format, ...)
{
    if (!w->ok)
        return;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(w->out + w->len, w->size - w->len, format, ap);
    va_end(ap);
    if (n < 0 || w->len + (size_t)n + 1 > w->size) {
        w->ok = 0;
        // vsnprintf may have left a cut piece behind; this restores the text as it was before the
        // call.
        w->out[w->len] = '\0';
        return;
    }
    w->len += (size_t)n;
}

// The bound limits the escaped bytes, not the source text, and is itself held to 4096.
void lj_put_str(lj_writer *w, const char *text, size_t bound)
{
    char escaped[4097];
    size_t cap = bound + 1 < sizeof escaped ? bound + 1 : sizeof escaped;
    vnet_lobby_json_escape(text ? text : "", escaped, cap);
    lj_put(w, "\"");
    lj_put(w, escaped);
    lj_put(w, "\"");
}

// The name is written unescaped, so it must need no escaping.
void lj_put_member_str(lj_writer *w, const char *name, const char *text, size_t bound, int comma)
{
    lj_putf(w, "%s\"%s\":", comma ? "," : "", name);
    lj_put_str(w, text, bound);
}
