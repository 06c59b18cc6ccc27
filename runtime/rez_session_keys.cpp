// Netplay session-key registry and the "nes-session/1" text.
#include "runtime/rez_session_keys.h"
#include "platform/pl_fail.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char kHeader[] = "nes-session/1\n";
constexpr size_t kHeaderLength = sizeof kHeader - 1; // 14
// The longest line the registry can produce is 31 + 1 + 95 = 127 characters, name, "=" and value,
// so it fits within this limit.
constexpr size_t kLineLimit = 159;                   // characters of a line that are read

// One registry slot. describe and apply are non-null in every registered slot, while offer and
// restore may be null and are tested before use.
struct session_key {
    char name[NES_NETPLAY_SESSION_NAME_SIZE];
    nes_netplay_session_value_fn offer;
    nes_netplay_session_value_fn describe;
    nes_netplay_session_apply_fn apply;
    nes_netplay_session_restore_fn restore;
    // 1 once apply accepted a value during the latest nes_netplay_session_apply that got past the
    // header check.
    uint32_t settled;
};

session_key s_keys[NES_NETPLAY_SESSION_MAX_KEYS];
int s_key_count;
nes_netplay_session_finalize_fn s_finalize;

session_key *find(const char *name)
{
    if (!name)
        return nullptr;
    for (int i = 0; i < s_key_count; i++)
        if (std::strcmp(s_keys[i].name, name) == 0)
            return &s_keys[i];
    return nullptr;
}

// Appends text at *length (counting what does not fit), keeping the buffer terminated.
void append(char *buffer, size_t size, size_t *length, const char *text)
{
    const size_t n = std::strlen(text);
    // size - 1 cannot wrap, because describe rejects size 0 first. With size 16 and *length 14, a
    // 5-character text has room for 1: one character is copied and *length becomes 19, which tells
    // the caller of the cut.
    if (*length < size - 1) {
        const size_t room = size - 1 - *length;
        const size_t copy = n < room ? n : room;
        std::memcpy(buffer + *length, text, copy);
        buffer[*length + copy] = '\0';
    }
    *length += n;
}

size_t describe(char *buffer, size_t size, bool offers)
{
    if (!buffer || size < 1)
        return 0;
    buffer[0] = '\0';
    size_t length = 0;
    append(buffer, size, &length, kHeader);
    // A length equal to size already means a cut, since the terminator takes one byte. From there
    // on no further callbacks are asked.
    for (int i = 0; i < s_key_count && length < size; i++) {
        const session_key &key = s_keys[i];
        char value[NES_NETPLAY_SESSION_VALUE_SIZE];
        // Zeroed so that a callback that writes nothing yields an empty value; the last byte is
        // forced to zero after the call in case it filled the whole buffer.
        std::memset(value, 0, sizeof value);
        nes_netplay_session_value_fn fn = (offers && key.offer) ? key.offer : key.describe;
        fn(value, sizeof value);
        value[sizeof value - 1] = '\0';
        append(buffer, size, &length, key.name);
        append(buffer, size, &length, "=");
        append(buffer, size, &length, value);
        append(buffer, size, &length, "\n");
    }
    return length;
}

void convert(const char *text, char *buffer, size_t size, char from, char to)
{
    if (!buffer || size < 1)
        return;
    size_t i = 0;
    if (text) {
        // One character is exchanged for one, so positions and length stay the same:
        // "nes-session/1\na=1\n" becomes "nes-session/1;a=1;" and converts back exactly as long as
        // no value contains ";".
        for (; i < size - 1 && text[i]; i++)
            buffer[i] = text[i] == from ? to : text[i];
    }
    buffer[i] = '\0';
}

} // namespace

int nes_netplay_session_register(const char *name, nes_netplay_session_value_fn describe_fn,
                                 nes_netplay_session_apply_fn apply, nes_netplay_session_restore_fn restore)
{
    if (!name || !*name || std::strlen(name) >= NES_NETPLAY_SESSION_NAME_SIZE || !describe_fn || !apply)
        return 0;
    // An existing key keeps its slot and therefore its place in the text, along with its offer and
    // settled mark. This also works when the table is full.
    if (session_key *key = find(name)) {
        key->describe = describe_fn;
        key->apply = apply;
        key->restore = restore;
        return 1;
    }
    if (s_key_count >= NES_NETPLAY_SESSION_MAX_KEYS)
        return 0;
    session_key &key = s_keys[s_key_count++];
    key = session_key{};
    // The length check above guarantees at most 31 characters, so the terminator fits too.
    std::memcpy(key.name, name, std::strlen(name) + 1);
    key.describe = describe_fn;
    key.apply = apply;
    key.restore = restore;
    return 1;
}

int nes_netplay_session_set_offer(const char *name, nes_netplay_session_value_fn offer)
{
    session_key *key = find(name);
    if (!key)
        return 0;
    key->offer = offer;
    return 1;
}

int nes_netplay_session_has(const char *name) { return find(name) ? 1 : 0; }

void nes_netplay_session_set_finalize(nes_netplay_session_finalize_fn finalize) { s_finalize = finalize; }

size_t nes_netplay_session_describe(char *buffer, size_t size) { return describe(buffer, size, false); }

size_t nes_netplay_session_describe_offer(char *buffer, size_t size) { return describe(buffer, size, true); }

int nes_netplay_session_apply(const char *text, char *msg, size_t msg_size)
{
    if (msg && msg_size > 0)
        msg[0] = '\0';
    // The compared header includes its newline, so a text that starts with "nes-session/10" is
    // refused.
    if (!text || std::strncmp(text, kHeader, kHeaderLength) != 0)
        return pl_fail(msg, msg_size, "not a nes-session/1 configuration");
    // Cleared only after the header passed, so a text of another kind leaves the marks of the
    // previous apply alone.
    for (int i = 0; i < s_key_count; i++)
        s_keys[i].settled = 0;
    const char *p = text + kHeaderLength;
    while (*p) {
        char line[kLineLimit + 1];
        size_t n = 0;
        while (p[n] && p[n] != '\n' && n < kLineLimit)
            n++;
        std::memcpy(line, p, n);
        line[n] = '\0';
        if (p[n] == '\n')
            p += n + 1;
        else if (p[n] == '\0')
            p += n;
        else
            p += n + 1; // a longer line: one more character is skipped, the rest is the next line
        // Empty lines are skipped, not treated as malformed.
        if (n == 0)
            continue;
        // Splits at the first "=", so "a=b=c" gives the name "a" and the value "b=c". The value
        // may also be empty.
        char *equals = std::strchr(line, '=');
        if (!equals)
            return pl_fail(msg, msg_size, "malformed line '%s'", line);
        *equals = '\0';
        const char *value = equals + 1;
        session_key *key = find(line);
        if (!key)
            return pl_fail(msg, msg_size, "unknown session key '%s'", line);
        // value points into the local line buffer, which the next line overwrites, so an apply
        // callback must copy whatever it wants to keep. A key that appears twice is applied twice,
        // in text order.
        if (!key->apply(value))
            return pl_fail(msg, msg_size, "cannot apply %s=%s", line, value);
        key->settled = 1;
    }
    // Each registered key must have appeared in the text, so both machines need the same set of
    // keys. The first one missing, in registration order, is named.
    for (int i = 0; i < s_key_count; i++)
        if (!s_keys[i].settled)
            return pl_fail(msg, msg_size, "host did not settle '%s'", s_keys[i].name);
    if (s_finalize)
        s_finalize();
    return 1;
}

void nes_netplay_session_restore()
{
    // Does not look at settled, so restore also runs for keys that were never applied; each
    // callback must cope with that. The settled marks stay as they are.
    for (int i = 0; i < s_key_count; i++)
        if (s_keys[i].restore)
            s_keys[i].restore();
}

int nes_netplay_session_settled(const char *name)
{
    const session_key *key = find(name);
    return key && key->settled ? 1 : 0;
}

void nes_netplay_session_to_wire(const char *text, char *buffer, size_t size)
{
    convert(text, buffer, size, '\n', ';');
}

void nes_netplay_session_from_wire(const char *text, char *buffer, size_t size)
{
    convert(text, buffer, size, ';', '\n');
}

void nes_netplay_session_reset_for_tests()
{
    // Clears every slot, not just the used ones, so no old callback or name survives.
    for (session_key &key : s_keys)
        key = session_key{};
    s_key_count = 0;
    s_finalize = nullptr;
}
