// The one JSON string escaper of the lobby library (requests and the chat report).
#pragma once
#include <stddef.h>

// Writes text[0 .. length) as the inside of a JSON string into out, at most limit bytes (no
// NUL is written): a backslash before quotes and backslashes, \n \r \t for line feed, carriage
// return and tab; other control characters as \u00XX when controls_as_escapes is set, else
// dropped; malformed UTF-8 becomes U+FFFD. Stops before the first character (or escape) that
// would pass limit, so no character and no escape is ever split. Returns the bytes written.
size_t vnet_json_escape_utf8(const char *text, size_t length, char *out, size_t limit, int controls_as_escapes);
