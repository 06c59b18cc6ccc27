// JSON line-command helpers (see json_command.h).
#include "diagnostics/json_command.h"

#include "platform/pl_utf8.h"
#include "platform/pl_digest.h"

#include <ctype.h>
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr size_t kQuoteWork = 512; // work buffer of quoted messages and summaries
constexpr size_t kErrReply = 600;

const char *skip_blanks(const char *p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

// The four hexadecimal digits after "\\u" at p (p points at the backslash); -1 when they are
// not four hexadecimal digits.
long read_u4(const char *p)
{
    if (p[0] != '\\' || p[1] != 'u')
        return -1;
    long value = 0;
    for (int i = 2; i < 6; ++i) {
        int d = pl_hex_digit(p[i]);
        if (d < 0)
            return -1;
        value = value * 16 + d;
    }
    return value;
}

int refuse(char *msg, size_t msg_size, const char *text)
{
    if (msg && msg_size)
        snprintf(msg, msg_size, "%s", text);
    return 0;
}

// Reads the escape at p (p[0] is the backslash, p[1] is not NUL): stores its code point and
// returns how many bytes it took, or 0 for an escape JSON does not have, "\\u0000", a
// malformed "\\u" escape or a surrogate that is not one half of a pair (reason in msg).
int read_escape(const char *p, uint32_t *code, char *msg, size_t msg_size)
{
    switch (p[1]) {
    case '"':
        *code = '"';
        return 2;
    case '\\':
        *code = '\\';
        return 2;
    case '/':
        *code = '/';
        return 2;
    case 'b':
        *code = '\b';
        return 2;
    case 'f':
        *code = '\f';
        return 2;
    case 'n':
        *code = '\n';
        return 2;
    case 'r':
        *code = '\r';
        return 2;
    case 't':
        *code = '\t';
        return 2;
    case 'u':
        break;
    default:
        return refuse(msg, msg_size,
                      "a string holds an escape JSON does not have (\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\uXXXX)");
    }
    long first = read_u4(p);
    if (first < 0)
        return refuse(msg, msg_size, "a string holds a \\u escape without four hexadecimal digits");
    if (first == 0)
        return refuse(msg, msg_size, "a string holds \\u0000, which no text may contain");
    if (first >= 0xDC00 && first <= 0xDFFF)
        return refuse(msg, msg_size, "a string holds a low surrogate escape without its high half");
    if (first < 0xD800 || first > 0xDBFF) {
        *code = (uint32_t)first;
        return 6;
    }
    long second = read_u4(p + 6);
    if (second < 0xDC00 || second > 0xDFFF)
        return refuse(msg, msg_size, "a string holds a high surrogate escape without its low half");
    *code = 0x10000u + (((uint32_t)first - 0xD800u) << 10) + ((uint32_t)second - 0xDC00u);
    return 12;
}

} // namespace

const char *vorel_json_value(const char *line, const char *key)
{
    if (!line || !key)
        return nullptr;
    size_t key_length = strlen(key);
    const char *p = strchr(line, '"');
    while (p) {
        const char *after = p + 1;
        if (strncmp(after, key, key_length) == 0 && after[key_length] == '"') {
            const char *q = skip_blanks(after + key_length + 1);
            if (*q == ':')
                return skip_blanks(q + 1);
        }
        p = strchr(after, '"');
    }
    return nullptr;
}

int vorel_json_str(const char *line, const char *key, char *buffer, size_t size)
{
    const char *v = vorel_json_value(line, key);
    if (!v || *v != '"' || !buffer || size == 0)
        return 0;
    size_t n = 0;
    bool full = false; // once a character does not fit, the rest is read but not stored
    const char *p = v + 1;
    while (*p && *p != '"') {
        char piece[4];
        size_t length = 0;
        if (*p == '\\' && p[1]) {
            uint32_t code = 0;
            int used = read_escape(p, &code, nullptr, 0);
            if (used <= 0) {
                buffer[0] = '\0';
                return 0;
            }
            length = pl_utf8_encode(code, piece, sizeof piece);
            p += used;
        } else if ((unsigned char)*p >= 0x80) {
            // A well-formed UTF-8 character is stored whole or not at all; other bytes one by one.
            size_t avail = 1;
            while (avail < sizeof piece && p[avail])
                ++avail;
            size_t used = 0;
            if (pl_utf8_decode(p, avail, &used) < 0)
                used = 1;
            memcpy(piece, p, used);
            length = used;
            p += used;
        } else {
            piece[0] = *p; // a backslash at the very end of the line is kept as it is
            length = 1;
            ++p;
        }
        if (!full && n + length < size) {
            memcpy(buffer + n, piece, length);
            n += length;
        } else {
            full = true;
        }
    }
    buffer[n] = '\0';
    return 1;
}

int vorel_json_strings_check(const char *line, char *msg, size_t msg_size)
{
    if (msg && msg_size)
        msg[0] = '\0';
    if (!line)
        return 1;
    // Every backslash of the line is read, inside a string or not (outside one JSON has none),
    // so whatever quote a value is found at, its escapes were checked here.
    for (const char *p = line; *p; ++p) {
        if (*p != '\\' || !p[1])
            continue;
        uint32_t code = 0;
        int used = read_escape(p, &code, msg, msg_size);
        if (used <= 0)
            return 0;
        p += used - 1;
    }
    return 1;
}

int vorel_json_long(const char *line, const char *key, int32_t *out)
{
    const char *v = vorel_json_value(line, key);
    if (!v || !out)
        return 0;
    if (*v == '"')
        ++v;
    char *end = nullptr;
    int saved = errno;
    errno = 0;
    long long n = strtoll(v, &end, 0);
    errno = saved;
    if (end == v)
        return 0;
    if (n > INT32_MAX)
        n = INT32_MAX;
    if (n < INT32_MIN)
        n = INT32_MIN;
    *out = (int32_t)n;
    return 1;
}

int vorel_json_bool(const char *line, const char *key, unsigned char *out)
{
    const char *v = vorel_json_value(line, key);
    if (!v || !out)
        return 0;
    if (strncmp(v, "true", 4) == 0 || *v == '1') {
        *out = 1;
        return 1;
    }
    if (strncmp(v, "false", 5) == 0 || *v == '0') {
        *out = 0;
        return 1;
    }
    return 0;
}

void vorel_json_quote(const char *text, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return;
    if (size < 3) {
        buffer[0] = '\0';
        return;
    }
    if (!text)
        text = "";
    size_t pos = 0;
    const size_t length = strlen(text);
    buffer[pos++] = '"';
    for (size_t i = 0; i < length && pos + 8 <= size; ++i) {
        unsigned char ch = (unsigned char)text[i];
        if (ch >= 0x80) {
            // A well-formed character is copied whole; each malformed sequence (bytes that are
            // not UTF-8, as a file name may hold) becomes U+FFFD, so the reply stays UTF-8.
            size_t used = 0;
            if (pl_utf8_decode(text + i, length - i, &used) < 0) {
                memcpy(buffer + pos, "\\ufffd", 6);
                pos += 6;
            } else {
                memcpy(buffer + pos, text + i, used);
                pos += used;
            }
            i += used - 1;
        } else if (ch == '"' || ch == '\\') {
            buffer[pos++] = '\\';
            buffer[pos++] = (char)ch;
        } else if (ch == '\n') {
            buffer[pos++] = '\\';
            buffer[pos++] = 'n';
        } else if (ch < 32) {
            snprintf(buffer + pos, size - pos, "\\u%04x", (unsigned)ch);
            pos += 6;
        } else {
            buffer[pos++] = (char)ch;
        }
    }
    buffer[pos++] = '"';
    buffer[pos] = '\0';
}

int vorel_json_request(char *line, char *command, size_t command_size, int32_t *id)
{
    if (!line)
        return 0;
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\r'))
        line[--n] = '\0';
    if (n == 0)
        return 0;
    if (command && command_size > 0) {
        if (!vorel_json_str(line, "cmd", command, command_size))
            snprintf(command, command_size, "%s", line);
    }
    if (id) {
        *id = 0;
        int32_t value;
        if (vorel_json_long(line, "id", &value))
            *id = value;
    }
    return 1;
}

char *vorel_json_ok(int32_t id, const char *extra)
{
    size_t extra_length = extra ? strlen(extra) : 0;
    size_t size = extra_length + 64;
    char *text = (char *)malloc(size);
    if (!text)
        return nullptr;
    snprintf(text, size, "{\"id\":%" PRId32 ",\"ok\":true%s%s}", id, extra_length ? "," : "",
             extra_length ? extra : "");
    return text;
}

char *vorel_json_err(int32_t id, const char *message)
{
    char quoted[kQuoteWork];
    vorel_json_quote(message, quoted, sizeof quoted);
    char *text = (char *)malloc(kErrReply);
    if (!text)
        return nullptr;
    snprintf(text, kErrReply, "{\"id\":%" PRId32 ",\"ok\":false,\"err\":%s}", id, quoted);
    return text;
}

int vorel_json_register(vorel_json_table *table, const char *name, const char *summary, vorel_json_handler handler)
{
    if (!table || !name || !handler || !table->rows || table->count < 0 || table->count >= table->capacity)
        return 0;
    vorel_json_command &row = table->rows[table->count];
    row.name = name;
    row.summary = summary ? summary : "";
    row.handler = handler;
    table->count += 1;
    return 1;
}

const vorel_json_command *vorel_json_find(const vorel_json_table *table, const char *name)
{
    if (!table || !name || !table->rows || table->count <= 0)
        return nullptr;
    for (int32_t i = 0; i < table->count; ++i)
        if (table->rows[i].name && strcmp(table->rows[i].name, name) == 0)
            return &table->rows[i];
    return nullptr;
}

char *vorel_json_help_fields(const vorel_json_table *table)
{
    static const char head[] = "\"commands\":[";
    int32_t rows = (table && table->rows && table->count > 0) ? table->count : 0;
    // The exact length: every summary is quoted once to measure it, and again to write it,
    // so control characters (six bytes each once escaped) can never overrun the buffer.
    size_t total = sizeof head - 1 + 1; // head and "]"
    char quoted[kQuoteWork];
    for (int32_t i = 0; i < rows; ++i) {
        const vorel_json_command &row = table->rows[i];
        vorel_json_quote(row.summary, quoted, sizeof quoted);
        total += (i ? 1 : 0) + strlen("{\"name\":\"") + strlen(row.name ? row.name : "") + strlen("\",\"summary\":") +
                 strlen(quoted) + 1;
    }
    char *text = (char *)malloc(total + 1);
    if (!text)
        return nullptr;
    size_t pos = 0;
    auto put = [&](const char *s) {
        size_t n = strlen(s);
        memcpy(text + pos, s, n);
        pos += n;
    };
    put(head);
    for (int32_t i = 0; i < rows; ++i) {
        const vorel_json_command &row = table->rows[i];
        vorel_json_quote(row.summary, quoted, sizeof quoted);
        if (i)
            put(",");
        put("{\"name\":\"");
        put(row.name ? row.name : "");
        put("\",\"summary\":");
        put(quoted);
        put("}");
    }
    put("]");
    text[pos] = '\0';
    return text;
}
