// libFuzzer target over the game mods' save-state sections: every section whose id begins with
// "zv4." gets the input (after a first byte that switches the features on or off). What a
// section's validator takes, its setter must take, and its getter must then give the same bytes
// back; what the validator refuses, the setter must refuse without changing the section. The
// switch byte: bit 0 weapon cycling, bit 1 co-op, bit 2 the co-op roster, bit 3 the exit rule,
// bit 4 the rival character, bit 5 its traits (else the reskin), bit 6 widescreen, bit 7 no
// flicker.
//
// The same body, up to its first NUL, is also a received session value for the parsers of
// "timing" and "vw": each result must be the one an independent reading of the text gives, and a
// refused "timing" must leave the extra scanlines as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/zv4_brak.h"
#include "game/zv4_coop.h"
#include "core/hw_machine.h"
#include "game/zv4_host.h"
#include "game/zv4_hud.h"
#include "game/zv4_net.h"
#include "game/zv4_wide.h"
#include "runtime/rez_mod_state.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

std::vector<uint8_t> section_bytes(nes_mod_savestate_get_fn get)
{
    static std::vector<uint8_t> buffer(NES_MOD_SAVESTATE_MAX_BYTES);
    const int32_t n = get(buffer.data(), (uint32_t)buffer.size());
    check(n >= 0 && (uint32_t)n <= NES_MOD_SAVESTATE_MAX_BYTES);
    return std::vector<uint8_t>(buffer.begin(), buffer.begin() + n);
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// "vw": a whole decimal number (leading zeros allowed), even, 256..864.
bool width_taken(const std::string &text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const size_t first = text.find_first_not_of('0');
    if (first == std::string::npos || text.size() - first > 3)
        return false;
    const int width = std::atoi(text.c_str() + first);
    return width >= 256 && width <= 864 && width % 2 == 0;
}

// "timing" as "%1d:%3u%c" reads it giving two items: blanks, one digit, ":", blanks, a field of
// at most three characters (an optional sign and at least one digit) and the end of the text.
// The region digit and the count go to *region and *lines.
bool timing_read(const std::string &text, int *region, unsigned *lines)
{
    size_t at = 0;
    while (at < text.size() && blank(text[at]))
        at++;
    if (at + 1 >= text.size() || !digit(text[at]) || text[at + 1] != ':')
        return false;
    *region = text[at] - '0';
    at += 2;
    while (at < text.size() && blank(text[at]))
        at++;
    const size_t field = at;
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        at++;
    unsigned value = 0;
    const size_t digits = at;
    while (at < text.size() && at - field < 3 && digit(text[at]))
        value = value * 10 + (unsigned)(text[at++] - '0');
    if (at == digits || at != text.size())
        return false;
    *lines = negative ? 0u - value : value;
    return true;
}

void check_session_values(const uint8_t *body, size_t length)
{
    const std::string text((const char *)body, strnlen((const char *)body, length));
    check(zv4net::width_apply(text.c_str()) == (width_taken(text) ? 1 : 0));
    const unsigned before = rez_extra_scanlines();
    int region = -1;
    unsigned lines = 0;
    const bool expected = timing_read(text, &region, &lines) && region == (int)rez_region() &&
                          (lines == 0 || (lines == 262 && rez_extra_scanlines_supported()));
    check(zv4net::timing_apply(text.c_str()) == (expected ? 1 : 0));
    check(rez_extra_scanlines() == (expected ? lines : before));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int registered = (zv4_hud_register(), zv4_brak_register(), zv4_coop_register(), zv4_wide_register(),
                                   zv4_controls_register_section());
    (void)registered;
    if (size == 0)
        return 0;
    zv4_controls_set(data[0] & 1);
    zv4_coop_set(data[0] >> 1 & 1, data[0] >> 2 & 1);
    zv4_coop_wait_set(data[0] >> 3 & 1);
    zv4_brak_set(data[0] >> 4 & 1, data[0] >> 5 & 1, 1);
    zv4_wide_set(data[0] >> 6 & 1, "16-9");
    zv4_no_flicker_set(data[0] >> 7 & 1);
    const uint8_t *body = data + 1;
    const uint32_t length = (uint32_t)(size - 1);
    check_session_values(body, length);
    for (int i = 0; i < nes_mod_savestate_hook_count(); i++) {
        const char *id = nes_mod_savestate_hook_id_at(i);
        if (std::strncmp(id, "zv4.", 4) != 0)
            continue;
        nes_mod_savestate_get_fn get = nes_mod_savestate_hook_get_at(i);
        nes_mod_savestate_validate_fn valid = nes_mod_savestate_hook_validate_at(i);
        nes_mod_savestate_set_fn set = nes_mod_savestate_hook_find_set(id);
        check(get && valid && set);
        const std::vector<uint8_t> before = section_bytes(get);
        const int taken = valid(length ? body : nullptr, length);
        const int applied = set(length ? body : nullptr, length);
        check(taken == applied);
        const std::vector<uint8_t> after = section_bytes(get);
        if (!taken)
            check(after == before);
        else if (length)
            check(after.size() == length && std::memcmp(after.data(), body, length) == 0);
    }
    return 0;
}
