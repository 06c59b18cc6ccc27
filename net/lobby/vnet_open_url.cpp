#include "net/lobby/vnet_open_url.h"

#include <stdio.h>
#include <string.h>

#include "platform/pl_os.h"

namespace {

int (*g_hook)(const char *url, void *context) = nullptr;
void *g_hook_context = nullptr;

} // namespace

void vnet_open_url_set_hook(int (*fn)(const char *url, void *context), void *context)
{
    g_hook = fn;
    g_hook_context = fn ? context : nullptr;
}

int vnet_open_url(const char *url)
{
    if (!url || (strncmp(url, "http://", 7) != 0 && strncmp(url, "https://", 8) != 0)) {
        fprintf(stderr, "vnet_account: refusing to open a non-http(s) URL\n");
        return 0;
    }
    int opened = g_hook ? g_hook(url, g_hook_context) : pl_os_open_url(url);
    if (opened)
        return 1;
    // The query of a sign-in address carries its one-time code: it stays out of the log (the
    // launcher shows the whole address to the player).
    const char *query = strchr(url, '?');
    if (query)
        fprintf(stderr,
                "vnet_account: could not launch a browser; visit:\n  %.*s (the rest of the address is "
                "shown in the launcher)\n",
                (int)(query - url), url);
    else
        fprintf(stderr, "vnet_account: could not launch a browser; visit:\n  %s\n", url);
    return 0;
}
