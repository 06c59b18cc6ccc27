// JSON line-command helpers (see json_command.h).
#include "diagnostics/json_command.h"

#include <ctype.h>
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr size_t kQuoteWork = 512;  // work buffer of quoted messages and summaries
constexpr size_t kErrReply = 600;

const char *skip_blanks(const char *p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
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
    for (const char *p = v + 1; *p && *p != '"'; ++p) {
        char ch = *p;
        if (ch == '\\' && p[1]) {
            ++p;
            ch = *p == 'n' ? '\n' : *p;
        }
        if (n + 1 < size)
            buffer[n++] = ch;
    }
    buffer[n] = '\0';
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
    buffer[pos++] = '"';
    for (const unsigned char *p = (const unsigned char *)text; *p && pos + 8 <= size; ++p) {
        unsigned char ch = *p;
        if (ch == '"' || ch == '\\') {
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
        total += (i ? 1 : 0) + strlen("{\"name\":\"") + strlen(row.name ? row.name : "") +
                 strlen("\",\"summary\":") + strlen(quoted) + 1;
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
