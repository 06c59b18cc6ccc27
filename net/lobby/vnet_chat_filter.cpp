/*
 * Masks listed words in UTF-8 text by comparing folded code points. The word list is parsed once
 * into a table, on first use or when the test hook replaces it, and its entries go through the
 * same fold as the text, so both sides compare alike. For each text, apply decodes into two
 * parallel arrays: the originals decide word boundaries and receive the asterisks, and the folded
 * copy is what entries are matched against. The table and both arrays are shared static state, so
 * calls must not overlap.
 */
#include "net/lobby/vnet_chat_filter.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "platform/pl_os.h"
#include "platform/pl_utf8.h"

namespace {

#include "net/lobby/vnet_chat_words.inc"

// Entries past this number are not loaded, and code points of an entry past k_word_len are
// dropped.
constexpr int k_max_words = 1024;
constexpr int k_word_len = 32;
constexpr int k_max_text = 1024;

struct word_entry {
    uint32_t cp[k_word_len]; // folded code points
    int len;                 // 1..32
    int anywhere;            // 1: matches inside words too
};

word_entry g_words[k_max_words];
int g_word_count = 0;
int g_loaded = 0;
int g_disabled = 0;
// Only the pointer is kept, and it is read only inside load_words.
const char *g_source = nullptr; // null: the built-in list

uint32_t g_orig[k_max_text];
uint32_t g_folded[k_max_text];

// Digits and signs used in place of letters, so that "5h0p" folds to "shop".
uint32_t fold_sign(uint32_t c)
{
    switch (c) {
    case '!':
    case '1':
        return 'i';
    case '$':
    case '5':
        return 's';
    case '+':
    case '7':
        return 't';
    case '0':
        return 'o';
    case '3':
        return 'e';
    case '4':
    case '@':
        return 'a';
    default:
        return c;
    }
}

struct fold_range {
    uint32_t first, last;
    char letter;
};
const fold_range k_latin_ext_a[] = {
    {0x100, 0x105, 'a'}, {0x106, 0x10D, 'c'}, {0x10E, 0x111, 'd'}, {0x112, 0x11B, 'e'}, {0x11C, 0x123, 'g'},
    {0x124, 0x127, 'h'}, {0x128, 0x131, 'i'}, {0x132, 0x135, 'j'}, {0x136, 0x138, 'k'}, {0x139, 0x142, 'l'},
    {0x143, 0x14B, 'n'}, {0x14C, 0x153, 'o'}, {0x154, 0x159, 'r'}, {0x15A, 0x161, 's'}, {0x162, 0x167, 't'},
    {0x168, 0x173, 'u'}, {0x174, 0x175, 'w'}, {0x176, 0x178, 'y'}, {0x179, 0x17E, 'z'}, {0x17F, 0x17F, 's'},
};
// One letter for each code point from U+00C0 to U+00FF. The "/" marks the multiplication and
// division signs, which are no letters and stay as they are.
const char k_latin1[] = "aaaaaaaceeeeiiiidnooooo/ouuuuytsaaaaaaaceeeeiiiidnooooo/ouuuuyty";

uint32_t fold(uint32_t c)
{
    // In all three ranges (Latin, Greek, Cyrillic) the small letter lies 32 above the capital, for
    // example U+0410 to U+0430.
    if ((c >= 'A' && c <= 'Z') || (c >= 0x391 && c <= 0x3A9) || (c >= 0x410 && c <= 0x42F))
        return c + 32;
    if (c == '|')
        return 'l';
    // Must follow the "|" case, which lies in this range. Small ASCII letters leave here
    // unchanged.
    if (c >= '[' && c <= 0x7F)
        return c;
    if (c >= 0x21 && c <= 0x40)
        return fold_sign(c);
    if (c >= 0xC0 && c <= 0xFF) {
        char l = k_latin1[c - 0xC0];
        return l == '/' ? c : (uint32_t)(unsigned char)l;
    }
    if (c >= 0x100 && c <= 0x17F) {
        for (const fold_range &r : k_latin_ext_a)
            if (c >= r.first && c <= r.last)
                return (uint32_t)(unsigned char)r.letter;
        return c;
    }
    switch (c) {
    case 0x386:
    case 0x3AC:
        return 0x3B1; // alpha
    case 0x388:
    case 0x3AD:
        return 0x3B5; // epsilon
    case 0x389:
    case 0x3AE:
        return 0x3B7; // eta
    case 0x38A:
    case 0x3AF:
        return 0x3B9; // iota
    case 0x38C:
    case 0x3CC:
        return 0x3BF; // omicron
    case 0x38E:
    case 0x3CD:
        return 0x3C5; // upsilon
    case 0x38F:
    case 0x3CE:
        return 0x3C9; // omega
    case 0x3C2:
        return 0x3C3; // final sigma
    case 0x401:
    case 0x451:
        return 0x435; // yo
    case 0x404:
        return 0x454;
    case 0x406:
        return 0x456;
    case 0x407:
        return 0x457;
    case 0x490:
        return 0x491;
    case 0x20AC:
        return 'e';
    default:
        break;
    }
    // Full-width forms lie 0xFEE0 above their ASCII twins: U+FF11 becomes "1" and then folds to
    // "i".
    if (c >= 0xFF01 && c <= 0xFF20)
        return fold_sign(c - 0xFEE0);
    if (c >= 0xFF21 && c <= 0xFF3A)
        return c - 0xFF21 + 'a';
    if (c >= 0xFF3B && c <= 0xFF5E) {
        uint32_t a = c - 0xFEE0;
        return a == '|' ? 'l' : a;
    }
    return c;
}

// Takes a folded code point: signs that stand for letters have already become letters, so "$" can
// start a match while "#" cannot.
int is_separator(uint32_t f)
{
    return f < 0x61 || (f >= 0x7B && f <= 0x7F) || f == 0xA0 || f == 0xA1 || f == 0xB7 || f == 0xBF ||
           (f >= 0x2000 && f <= 0x206F) || (f >= 0x3000 && f <= 0x303F) || (f >= 0xFF00 && f <= 0xFF0F);
}

// Takes an original code point, so a digit beside a word is a boundary even when it folds to a
// letter. Letters outside ASCII, such as U+00E9, are not boundaries.
int is_boundary(uint32_t c)
{
    if (c < 0x80)
        return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    return c == 0xA0 || c == 0xA1 || c == 0xB7 || c == 0xBF || (c >= 0x2000 && c <= 0x206F) ||
           (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF0F);
}

// Signs that may stand between the letters of a spaced-out word.
int is_gap(uint32_t f)
{
    return f == ' ' || f == 0xA0 || f == 0x2019 || f == '\'' || f == '*' || f == ',' || f == '-' || f == '.' ||
           f == '_';
}

void load_words()
{
    g_loaded = 1;
    g_word_count = 0;
    char env[64];
    g_disabled = pl_os_env("VNET_CHAT_FILTER", env, sizeof env) && strchr("0fFnN", env[0]);
    const char *p = g_source ? g_source : k_words_text;
    // One entry a line; a leading "~" lets it match inside words. Blanks and carriage returns are
    // dropped.
    while (*p && g_word_count < k_max_words) {
        const char *eol = strchr(p, '\n');
        size_t n = eol ? (size_t)(eol - p) : strlen(p);
        word_entry &w = g_words[g_word_count];
        memset(&w, 0, sizeof w);
        size_t i = 0;
        if (n > 0 && p[0] == '~') {
            w.anywhere = 1;
            i = 1;
        }
        while (i < n) {
            size_t used = 0;
            int32_t cp = pl_utf8_decode(p + i, n - i, &used);
            if (cp < 0) {
                i += 1; // a byte that starts no well-formed sequence is skipped
                continue;
            }
            i += used;
            if (cp == '\r' || cp == ' ')
                continue;
            if (w.len < k_word_len)
                w.cp[w.len++] = fold((uint32_t)cp);
        }
        // A line that gave no code points does not advance the count, so the next line clears and
        // reuses its slot. Every stored entry therefore has a valid cp[0].
        if (w.len > 0)
            g_word_count++;
        p += n + (eol ? 1 : 0);
    }
}

void ensure_loaded()
{
    if (!g_loaded)
        load_words();
}

// The end of the entry's match at position i, or 0 when it does not match there.
int match_at(const word_entry &w, int i, int n)
{
    // An asterisk written over an earlier match also counts as a boundary here.
    if (!w.anywhere && i > 0 && !is_boundary(g_orig[i - 1]))
        return 0;
    int j = i;
    for (int k = 0; k < w.len; ++k) {
        // Entries of three letters or fewer get no gaps, since they would match across ordinary
        // neighbouring words. A longer entry "abcd" matches "a-b c.d".
        if (k > 0 && w.len > 3)
            while (j < n && is_gap(g_folded[j]))
                ++j;
        if (j >= n || g_folded[j] != w.cp[k])
            return 0;
        ++j;
        // Repeats are swallowed unless the entry itself has the same letter next, which must still
        // find one. For "hello" in "heelllo" the second e is swallowed, the first l takes one sign
        // and the second l takes the other two.
        if (!(k + 1 < w.len && w.cp[k + 1] == w.cp[k]))
            while (j < n && g_folded[j] == w.cp[k])
                ++j;
    }
    if (!w.anywhere && j < n && !is_boundary(g_orig[j]))
        return 0;
    return j;
}

} // namespace

unsigned vnet_chat_filter_fold(unsigned code_point) { return fold(code_point); }

void vnet_chat_filter_set_words(const char *words)
{
    g_source = words;
    load_words();
}

int vnet_chat_filter_word_count(void)
{
    ensure_loaded();
    return g_word_count;
}

int vnet_chat_filter_enabled(void)
{
    ensure_loaded();
    return !g_disabled && g_word_count > 0;
}

int vnet_chat_filter_apply(char *buffer, size_t size)
{
    ensure_loaded();
    if (!buffer || size == 0 || g_disabled || g_word_count == 0)
        return 0;
    size_t len = strnlen(buffer, size);
    if (len == 0)
        return 0;
    int n = 0;
    for (size_t i = 0; i < len;) {
        if (n == k_max_text)
            return 0; // more than 1,024 characters: passed as it is
        size_t used = 0;
        int32_t cp = pl_utf8_decode(buffer + i, len - i, &used);
        g_orig[n] = cp < 0 ? PL_UTF8_REPLACEMENT : (uint32_t)cp;
        g_folded[n] = fold(g_orig[n]);
        ++n;
        // Moves at least one byte even when the decoder reports none used, so the loop ends.
        i += used ? used : 1;
    }
    int count = 0;
    for (int i = 0; i < n;) {
        if (is_separator(g_folded[i])) {
            ++i;
            continue;
        }
        // The longest match wins whatever the list order. A match ends after i, so 0 can mean
        // none.
        int best = 0;
        for (int w = 0; w < g_word_count; ++w) {
            if (g_words[w].cp[0] != g_folded[i])
                continue;
            int end = match_at(g_words[w], i, n);
            if (end > best)
                best = end;
        }
        if (best > i) {
            // The gaps inside the match are masked too.
            for (int k = i; k < best; ++k)
                g_orig[k] = '*';
            ++count;
            i = best;
        } else {
            ++i;
        }
    }
    if (count > 0) {
        size_t o = 0;
        for (int i = 0; i < n; ++i) {
            char enc[4];
            size_t e = pl_utf8_encode(g_orig[i], enc, sizeof enc);
            // U+FFFD takes three bytes and may replace a single bad one, so the text can grow; it
            // is cut before a character that would leave no room for the NUL.
            if (o + e + 1 > size)
                break;
            memcpy(buffer + o, enc, e);
            o += e;
        }
        buffer[o] = '\0';
    }
    return count;
}

int vnet_chat_filter_copy(const char *source, char *dest, size_t size)
{
    if (!dest || size == 0)
        return 0;
    if (!source)
        source = "";
    size_t n = strnlen(source, size - 1);
    memcpy(dest, source, n);
    dest[n] = '\0';
    return vnet_chat_filter_apply(dest, size);
}
