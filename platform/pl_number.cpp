// Whole numbers from text (see platform/pl_number.h).
#include "platform/pl_number.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/pl_os.h"

int pl_number_parse(const char *text, int base, long long lo, long long hi, long long *out)
{
    if (!text || !*text || !out)
        return 0;
    // strtoll skips leading blanks; a person's value with blanks around it is not a number here.
    const char first = text[0];
    if (first == ' ' || (first >= '\t' && first <= '\r'))
        return 0;
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text, &end, base);
    if (errno != 0 || end == text || *end != 0 || v < lo || v > hi)
        return 0;
    *out = v;
    return 1;
}

int pl_number_env(const char *name, int base, long long lo, long long hi, long long *value)
{
    char text[128];
    if (!name || !value || !pl_os_env(name, text, sizeof text) || !text[0])
        return 0;
    if (pl_number_parse(text, base, lo, hi, value))
        return 1;
    std::fprintf(stderr, "%s=%s is not a whole number from %lld to %lld; using %lld\n", name, text, lo, hi, *value);
    return 0;
}
