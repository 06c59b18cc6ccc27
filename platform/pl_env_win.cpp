// The environment lookup of pl_env.h on Windows: the wide environment block, as UTF-8.
#ifdef _WIN32
#include "platform/pl_env.h"
#include "platform/pl_win.h"

#include <stdio.h>

#include <string>

long pl_env_lookup(const char *name, char *out, size_t out_size)
{
    if (out && out_size > 0)
        out[0] = 0;
    std::wstring wname;
    if (!name || !*name || !pl_win_wide(name, wname))
        return -1;
    SetLastError(ERROR_SUCCESS);
    DWORD need = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (need == 0)
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? -1 : 0;
    std::wstring value(need, L'\0');
    DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(), need);
    if (n >= need)
        return -1; // changed between the two calls
    std::string text;
    if (n > 0 && !pl_win_utf8(value.c_str(), n, text))
        return -1;
    if (out && out_size > 0)
        snprintf(out, out_size, "%s", text.c_str());
    return (long)text.size();
}
#endif
