// The environment reader (see pl_env.h): the rules of precedence, the number rules and, on
// systems other than Windows, the lookup itself (Windows: pl_env_win.cpp).
#include "platform/pl_env.h"
#include "platform/pl_os.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Bounds prefix, key and terminator together: entry_name cuts a name longer than 95 characters,
// and the cut name is what gets looked up.
constexpr size_t kNameBytes = 96;
constexpr size_t kValueBytes = 1024;

void clear(char *out, size_t out_size)
{
    if (out && out_size > 0)
        out[0] = 0;
}

// The name of entry i: the entry followed by the key. False for a skipped entry.
bool entry_name(const pl_env_names &names, size_t i, char *name, size_t name_size)
{
    const char *entry = names.entries ? names.entries[i] : nullptr;
    if (!entry || !entry[0])
        return false;
    snprintf(name, name_size, "%s%s", entry, names.key ? names.key : "");
    return true;
}

// strtol base 10 over the whole text; after the number only blanks (spaces, tabs) when
// trailing_blanks, else nothing. False when the text is no number or out of long's range.
bool whole_number(const char *text, bool trailing_blanks, long *out)
{
    char *end = nullptr;
    // strtol reports overflow through errno but does not reset it on success, so an old error
    // would otherwise reject a good number.
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || errno)
        return false;
    while (trailing_blanks && (*end == ' ' || *end == '\t'))
        end++;
    if (*end)
        return false;
    *out = v;
    return true;
}

long clamp(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

} // namespace

#ifndef _WIN32
long pl_env_lookup(const char *name, char *out, size_t out_size)
{
    clear(out, out_size);
    if (!name || !*name)
        return -1;
    const char *value = getenv(name);
    if (!value)
        return -1;
    size_t length = strlen(value);
    if (out && out_size > 0)
        snprintf(out, out_size, "%s", value);
    // This is the full length even when out received a cut copy, so a caller detects the cut by
    // comparing it with out_size.
    return (long)length;
}
#endif

int pl_env_is_set(const char *name) { return pl_env_lookup(name, nullptr, 0) >= 0; }

int pl_os_env(const char *name, char *out, size_t out_size)
{
    if (!out || out_size == 0) {
        return 0;
    }
    long length = pl_env_lookup(name, out, out_size);
    // A length equal to out_size is already too long, since the terminator needs a byte: with
    // out_size 8, seven characters pass and eight do not. The UTF-8 check comes last because it
    // reads length bytes of out, which must first be known to fit.
    if (length <= 0 || (size_t)length >= out_size || !pl_os_utf8_valid(out, (size_t)length)) {
        clear(out, out_size);
        return 0;
    }
    return 1;
}

int pl_env_pick(const pl_env_names &names, char *out, size_t out_size, char *name_out, size_t name_size)
{
    clear(out, out_size);
    clear(name_out, name_size);
    char name[kNameBytes];
    for (size_t i = 0; i < names.count; ++i) {
        if (!entry_name(names, i, name, sizeof name))
            continue;
        // Written before the lookup, so name_out holds the last name tried even when none is
        // taken.
        if (name_out && name_size > 0)
            snprintf(name_out, name_size, "%s", name);
        long length = pl_env_lookup(name, out, out_size);
        // An empty value ends the search only under PL_ENV_FIRST_SET. The index counts skipped
        // entries too, so it can be used directly on names.entries.
        if (length > 0 || (length == 0 && names.rule == PL_ENV_FIRST_SET))
            return (int)i;
    }
    clear(out, out_size);
    return -1;
}

// With the range 0 to 10 and fallback 5, "12" gives 5 under PL_ENV_IN_RANGE but 10 under
// PL_ENV_CLAMPED, while "12abc" gives 5 under both and 10 under PL_ENV_LEADING. Null text gives
// the fallback under each rule.
long pl_env_number_of(const char *text, const pl_env_setting &setting)
{
    long v = 0;
    switch (setting.rule) {
    case PL_ENV_IN_RANGE:
        if (!text || !text[0] || !whole_number(text, false, &v) || v < setting.lo || v > setting.hi)
            return setting.fallback;
        return v;
    case PL_ENV_CLAMPED:
        if (!text || !whole_number(text, true, &v))
            return setting.fallback;
        return clamp(v, setting.lo, setting.hi);
    case PL_ENV_SWITCH:
        if (!text || !whole_number(text, true, &v))
            return setting.fallback;
        return v != 0;
    case PL_ENV_LEADING:
        if (!text)
            return setting.fallback;
        // Empty text counts as 0 and is then clamped, so with lo = 1 it gives 1 and not the
        // fallback.
        return clamp(text[0] ? atoi(text) : 0, setting.lo, setting.hi);
    }
    return setting.fallback;
}

long pl_env_setting_read(const pl_env_names &names, const pl_env_setting &setting)
{
    // Works on a copy, so the caller's names keep their key and can serve the next row of a table.
    pl_env_names keyed = names;
    keyed.key = setting.key;
    char value[kValueBytes];
    int taken = pl_env_pick(keyed, value, sizeof value, nullptr, 0);
    // Null stands for "no name taken", as distinct from a variable taken with an empty value,
    // which PL_ENV_LEADING reads as 0.
    return pl_env_number_of(taken >= 0 ? value : nullptr, setting);
}
