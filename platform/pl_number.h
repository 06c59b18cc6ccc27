// Whole numbers read from text a person wrote (command-line values, environment values): the
// whole text must be the number, within the range the reader gives. Any thread.
#pragma once

// Reads text as one integer in `base` (10; 16; or 0 for the usual prefixes: "0x" hexadecimal, a
// leading "0" octal), an optional sign first, nothing before or after it, within [lo, hi].
// 1 with *out set; 0 (out untouched) for null or empty text, other characters, or a value out
// of the range.
int pl_number_parse(const char *text, int base, long long lo, long long hi, long long *out);

// The environment variable `name` read as pl_number_parse reads text. Unset or empty: 0, *value
// untouched. A number in range: 1 with *value set. Anything else: one line on standard error
// naming the variable, its value, the range and the value used (*value, untouched), and 0.
int pl_number_env(const char *name, int base, long long lo, long long hi, long long *value);
