// Chat word filter: masks blocked words with asterisks in UTF-8 text shown in the lobby
// (chat lines, player names). It sees through case, accents, Greek and Cyrillic capitals,
// full-width forms and look-alike digits and signs. VNET_CHAT_FILTER set to a value beginning
// with 0, f, F, n or N switches it off. Main thread (the word table is filled on first use).
#pragma once
#include <stddef.h>

// Masks blocked words in buffer (UTF-8, NUL-terminated within size) in place. Returns the
// number of words masked; the buffer is rewritten only when that is above 0, with every
// masked character one "*" and any malformed UTF-8 sequence U+FFFD (cut at the buffer's end).
// A text of more than 1,024 characters passes unchanged with 0.
int vnet_chat_filter_apply(char *buffer, size_t size);
// Copies at most size - 1 bytes of source (null: empty) into dest, terminates it and applies
// the filter; returns its count (0 for a null or zero-sized destination).
int vnet_chat_filter_copy(const char *source, char *dest, size_t size);
// 1 when the filter is switched on and at least one word is loaded.
int vnet_chat_filter_enabled(void);
// Number of entries loaded.
int vnet_chat_filter_word_count(void);

// Test hook: reloads the table from words (the built-in list's form; null: the built-in list)
// and reads VNET_CHAT_FILTER again.
void vnet_chat_filter_set_words(const char *words);
// The fold of one code point as the filter compares it (for tests of the fold table).
unsigned vnet_chat_filter_fold(unsigned code_point);
