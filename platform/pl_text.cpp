// Name keys through ICU (see pl_text.h).
#ifndef _WIN32
#include "platform/pl_text.h"

#include <string.h>

#include <string>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

size_t pl_text_name_key(const char *text, size_t length, char *out, size_t out_size)
{
    if (!text || length == 0 || length > 65536 || !out || out_size == 0)
        return 0;
    // From here on a refusal leaves out as an empty string; arguments refused above leave it
    // untouched.
    out[0] = 0;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !nfc)
        return 0;
    // fromUTF8 replaces malformed bytes with U+FFFD: such a text has no key.
    icu::UnicodeString name = icu::UnicodeString::fromUTF8(icu::StringPiece(text, (int32_t)length));
    // Converting back exposes any replacement: a stray byte 0xFF returns as the three bytes EF BF
    // BD and fails the comparison, while a genuine U+FFFD in the text returns unchanged and
    // passes.
    std::string back;
    name.toUTF8String(back);
    if (back.size() != length || memcmp(back.data(), text, length) != 0)
        return 0;
    name.foldCase(U_FOLD_CASE_DEFAULT);
    icu::UnicodeString key = nfc->normalize(name, status);
    if (U_FAILURE(status))
        return 0;
    std::string bytes;
    key.toUTF8String(bytes);
    // The >= keeps room for the NUL: a 10-byte key needs out_size 11.
    if (bytes.empty() || bytes.size() >= out_size)
        return 0;
    memcpy(out, bytes.data(), bytes.size());
    out[bytes.size()] = 0;
    return bytes.size();
}
#endif // !_WIN32
