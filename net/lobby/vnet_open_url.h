// Opens a web page in the user's browser (the Discord sign-in). Only http:// and https://
// addresses are handed on, and only as one argument to the desktop's link handler: no shell
// ever sees the text.
#pragma once

// 1 when the platform started the handler for the URL; 0 when the URL was refused (null, or
// not beginning with "http://" or "https://", compared case-sensitively) or could not be
// opened, in which case the URL is logged for the user to visit by hand. Any thread.
int vnet_open_url(const char *url);

// Test hook: replaces the platform call by fn(url, context) (its result is the platform's
// answer) until called with a null fn.
void vnet_open_url_set_hook(int (*fn)(const char *url, void *context), void *context);
