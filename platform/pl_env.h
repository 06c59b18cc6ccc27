// The one reader of the process environment: every variable the program reads is read here,
// and the other folders never call getenv (or SDL's, or the system's) themselves. A value comes
// back as UTF-8 text in the caller's buffer.
//
// Names with a fallback are looked up in a list, first name first. Two rules of precedence are
// in use, and each reader says which it keeps:
// - PL_ENV_FIRST_VALUE: the first name whose value is not empty wins; an empty one is passed
//   over (the scheduler's "RBE_RB_" then "PSX_RB_", the launcher's boot-timing pair);
// - PL_ENV_FIRST_SET: the first name that is set wins, even when its value is empty (the
//   rollback driver's prefix then "VNET_RB_": a prefixed variable set to "" counts as empty).
// A list may be prefixes with a key after each ("NES_RB_" + "PREDICTION"), or whole names.
//
// Settings records: a table of rows, each a key with its rule for reading the text as a number,
// its default and its range, fills one record's fields in table order (pl_env_read_record).
//
// Reading is safe from any thread while nobody changes the environment (pl_os_set_env).
#pragma once

#include <stddef.h>

// Looks name up. Returns -1 when it is not set, else the length in bytes of its value (0 for
// a variable set to the empty text). out (when out_size > 0) receives the value, cut to
// out_size - 1 bytes when longer, always terminated. On Windows the value is the wide
// environment block's, as UTF-8.
long pl_env_lookup(const char *name, char *out, size_t out_size);

// 1 when name is set at all (also to the empty text), else 0.
int pl_env_is_set(const char *name);

// Reads name into out. A variable that is unset, empty, longer than out_size - 1 bytes or not
// valid UTF-8 counts as unset: the result is 0 and out is emptied (when out_size > 0). Returns 1
// when out holds the value.
// (platform/pl_os.h includes this header.)
int pl_os_env(const char *name, char *out, size_t out_size);

// ---- Names in order of precedence --------------------------------------------------------

enum pl_env_rule {
    PL_ENV_FIRST_VALUE, // the first name with a value that is not empty
    PL_ENV_FIRST_SET,   // the first name that is set; an empty value stops the search
};

// The names a lookup tries: each of `count` entries followed by key (null: the entries are
// whole names), in order. A null or empty entry is skipped.
struct pl_env_names {
    const char *const *entries;
    size_t count;
    const char *key;
    pl_env_rule rule;
};

// Looks the names up in order under their rule. Returns the index of the entry that was taken,
// with its value in out as pl_env_lookup writes it, or -1 when none was (out emptied). name_out
// (may be null) receives the name looked up last: the one taken, or the last one tried.
int pl_env_pick(const pl_env_names &names, char *out, size_t out_size, char *name_out, size_t name_size);

// ---- Numbers -----------------------------------------------------------------------------

// How the text of a setting becomes its number (text null: the variable was not taken).
enum pl_env_number {
    // A whole decimal number (blanks before it, nothing after it) within [lo, hi]; anything
    // else, the empty text included, gives the default.
    PL_ENV_IN_RANGE,
    // A whole decimal number (blanks before and after it allowed) clamped into [lo, hi]; no
    // number gives the default.
    PL_ENV_CLAMPED,
    // A whole decimal number (blanks before and after it allowed): 1 when it is not 0, else 0;
    // no number gives the default.
    PL_ENV_SWITCH,
    // The leading number as atoi reads it (0 when there is none, the empty text included),
    // kept within [lo, hi]; an unset variable gives the default.
    PL_ENV_LEADING,
};

// One setting: the key after the names' prefixes, its rule, default and range.
struct pl_env_setting {
    const char *key;
    pl_env_number rule;
    long fallback;
    long lo;
    long hi;
};

// The number that text gives under the setting's rule (see pl_env_number).
long pl_env_number_of(const char *text, const pl_env_setting &setting);

// Reads one setting under the names (whose key is replaced by the setting's).
long pl_env_setting_read(const pl_env_names &names, const pl_env_setting &setting);

// A row of a settings table: the setting and the field of record R it fills.
template <class R, class F>
struct pl_env_row {
    pl_env_setting setting;
    F R::*field;
};

// Fills every row's field of *record from the environment, in table order.
template <class R, class F, size_t N>
void pl_env_read_record(const pl_env_names &names, const pl_env_row<R, F> (&rows)[N], R *record)
{
    for (const pl_env_row<R, F> &row : rows)
        record->*row.field = static_cast<F>(pl_env_setting_read(names, row.setting));
}
