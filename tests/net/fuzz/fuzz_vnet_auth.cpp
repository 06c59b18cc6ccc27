// libFuzzer target over what the account client reads from outside: the sign-in server's
// responses (status, body, the members the jobs take, the redacted log form), account files and
// lobby URLs. The first byte picks the reader.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "net/lobby/vnet_auth_internal.h"
#include "net/lobby/vnet_lobby_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t which = data[0] % 4;
    ++data;
    --size;
    std::string text(reinterpret_cast<const char *>(data), size); // NUL-terminated copy
    switch (which) {
    case 0: {
        char body[VNET_AUTH_RESPONSE_MAX + 1];
        int status = auth_parse_response(reinterpret_cast<const char *>(data), size, body, sizeof body);
        if (status >= -4 && strlen(body) >= sizeof body)
            __builtin_trap();
        char out[1024];
        for (const char *name :
             {"session", "handle", "discord_username", "netplay_secret", "player_id", "nonce", "url", "code"})
            vnet_lobby_json_get_str(body, name, out, sizeof out);
        char shown[96];
        auth_log_error_member(body, shown, sizeof shown);
        // A refusal needs its status and the code in a JSON text.
        if (auth_account_refused(status, body) &&
            ((status != 401 && status != 403 && status != 404) ||
             (!strstr(body, "\"unknown_account\"") && !strstr(body, "\"revoked\""))))
            __builtin_trap();
        break;
    }
    case 1: {
        char shown[96];
        size_t n = auth_log_error_member(text.c_str(), shown, sizeof shown);
        if (n >= sizeof shown || strlen(shown) != n)
            __builtin_trap();
        for (size_t i = 0; i < n; ++i)
            if ((unsigned char)shown[i] < 0x20 || shown[i] == 0x7F)
                __builtin_trap();
        break;
    }
    case 2: {
        char id[64], secret[96];
        int form = auth_parse_account(data, size, id, sizeof id, secret, sizeof secret);
        if (form != AUTH_FILE_PLAIN && (id[0] || secret[0]))
            __builtin_trap();
        break;
    }
    default: {
        char host[192];
        int port = 0;
        auth_parse_url(text.c_str(), host, sizeof host, &port);
        if (port < 1 || port > 65535)
            __builtin_trap();
        break;
    }
    }
    return 0;
}
