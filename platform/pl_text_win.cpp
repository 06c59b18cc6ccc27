// Name keys through the system's normalisation and case mapping (see pl_text.h).
#ifdef _WIN32
#include "platform/pl_text.h"
#include "platform/pl_win.h"

#include <string.h>

#include <vector>

size_t pl_text_name_key(const char *text, size_t length, char *out, size_t out_size)
{
    if (!text || length == 0 || length > 65536 || !out || out_size == 0)
        return 0;
    out[0] = 0;
    // With no output buffer this call just measures. MB_ERR_INVALID_CHARS makes malformed UTF-8
    // fail with 0, so such text gets no key instead of one built from replacement characters.
    int wide_len = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, (int)length, nullptr, 0);
    if (wide_len <= 0)
        return 0;
    std::vector<wchar_t> wide((size_t)wide_len);
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, (int)length, wide.data(), wide_len);
    // Case first (the invariant upper case the file system compares by), then composition.
    std::vector<wchar_t> upper((size_t)wide_len * 3 + 8);
    // Both spellings of é meet here: U+00E9 becomes U+00C9, and "e" + U+0301 becomes "E" + U+0301,
    // which the composition below turns into U+00C9 as well.
    int upper_len = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), wide_len, upper.data(),
                                  (int)upper.size(), nullptr, nullptr, 0);
    if (upper_len <= 0)
        return 0;
    // The measuring call returns an estimate that may be too large; the length to use is the one
    // the second call returns.
    int nfc_len = NormalizeString(NormalizationC, upper.data(), upper_len, nullptr, 0);
    if (nfc_len <= 0)
        return 0;
    std::vector<wchar_t> nfc((size_t)nfc_len);
    nfc_len = NormalizeString(NormalizationC, upper.data(), upper_len, nfc.data(), nfc_len);
    if (nfc_len <= 0)
        return 0;
    int bytes = WideCharToMultiByte(CP_UTF8, 0, nfc.data(), nfc_len, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0 || (size_t)bytes >= out_size)
        return 0;
    WideCharToMultiByte(CP_UTF8, 0, nfc.data(), nfc_len, out, bytes, nullptr, nullptr);
    out[bytes] = 0;
    return (size_t)bytes;
}
#endif // _WIN32
