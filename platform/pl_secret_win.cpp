// The user's secret store on Windows: the user-scope data protection of the system. The sealed
// form is the protected blob itself, so nothing is kept outside the caller's file.
#ifdef _WIN32
#include "platform/pl_secret.h"
#include "platform/pl_env.h"
#include "platform/pl_win.h"

#include <dpapi.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>

int pl_secret_is_sealed(const void *data, size_t len)
{
    // A protected blob begins with its version word 1, which no text does (text holds no NUL
    // byte), followed by the provider's identifier, which differs between the system and its
    // reimplementations: the identifier is left for the system's own check when unsealing.
    static const unsigned char head[] = {0x01, 0x00, 0x00, 0x00};
    return data && len >= 20 && memcmp(data, head, sizeof head) == 0;
}

int pl_secret_seal(const char *label, const char *text, char *sealed, size_t sealed_size, size_t *sealed_len)
{
    if (sealed_len)
        *sealed_len = 0;
    if (!text || !sealed || strlen(text) > 1024)
        return PL_SECRET_FAILED;
    std::wstring wlabel;
    if (!pl_win_wide(label ? label : "secret", wlabel))
        wlabel.clear();
    DATA_BLOB in{(DWORD)strlen(text), (BYTE *)text};
    DATA_BLOB out{0, nullptr};
    if (!CryptProtectData(&in, wlabel.c_str(), nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return PL_SECRET_FAILED;
    int r = PL_SECRET_FAILED;
    if (out.cbData <= sealed_size) {
        memcpy(sealed, out.pbData, out.cbData);
        if (sealed_len)
            *sealed_len = out.cbData;
        r = PL_SECRET_OK;
    }
    LocalFree(out.pbData);
    return r;
}

int pl_secret_unseal(const void *sealed, size_t sealed_len, char *out, size_t out_size)
{
    if (out && out_size > 0)
        out[0] = 0;
    if (!pl_secret_is_sealed(sealed, sealed_len) || sealed_len > PL_SECRET_SEALED_MAX)
        return PL_SECRET_BAD_FORM;
    if (!out || out_size == 0)
        return PL_SECRET_FAILED;
    DATA_BLOB in{(DWORD)sealed_len, (BYTE *)sealed};
    DATA_BLOB plain{0, nullptr};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &plain))
        return PL_SECRET_FAILED;
    int r = PL_SECRET_FAILED;
    if (plain.cbData < out_size && !memchr(plain.pbData, 0, plain.cbData)) {
        memcpy(out, plain.pbData, plain.cbData);
        out[plain.cbData] = 0;
        r = PL_SECRET_OK;
    }
    SecureZeroMemory(plain.pbData, plain.cbData);
    LocalFree(plain.pbData);
    return r;
}

int pl_secret_forget(const void *sealed, size_t sealed_len)
{
    return pl_secret_is_sealed(sealed, sealed_len) ? PL_SECRET_OK : PL_SECRET_BAD_FORM;
}

int pl_secret_user_folder(const char *program, char *out, size_t out_size)
{
    if (out && out_size > 0)
        out[0] = 0;
    if (!program || !program[0] || !out)
        return 0;
    long length = pl_env_lookup("APPDATA", nullptr, 0);
    if (length < 0)
        return 0;
    std::string utf8((size_t)length + 1, '\0');
    pl_env_lookup("APPDATA", utf8.data(), utf8.size());
    utf8.resize(strlen(utf8.c_str()));
    utf8 += "\\";
    utf8 += program;
    if (utf8.size() + 1 > out_size)
        return 0;
    memcpy(out, utf8.c_str(), utf8.size() + 1);
    return 1;
}

int pl_secret_make_private_folder(const char *path)
{
    if (!path || !path[0])
        return 0;
    std::string folder(path);
    size_t cut = folder.find_last_of("\\/");
    if (cut == std::string::npos || cut == 0)
        return 1;
    folder.resize(cut);
    // The user's profile folders are private to the user already; make the missing levels.
    for (size_t i = 1; i <= folder.size(); ++i) {
        if (i == folder.size() || folder[i] == '\\' || folder[i] == '/') {
            std::wstring w;
            if (!pl_win_wide(folder.substr(0, i).c_str(), w))
                return 0;
            if (!CreateDirectoryW(w.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                continue; // a drive root or a level we may not create but that exists
        }
    }
    std::wstring w;
    if (!pl_win_wide(folder.c_str(), w))
        return 0;
    DWORD a = GetFileAttributesW(w.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

int pl_secret_file_open_to_others(const char *path)
{
    std::wstring w;
    if (!path || !pl_win_wide(path, w) || GetFileAttributesW(w.c_str()) == INVALID_FILE_ATTRIBUTES)
        return -1;
    return 0;
}

int pl_secret_file_make_private(const char *path) { return pl_secret_file_open_to_others(path) == 0; }

#endif // _WIN32
