// Co-op switches and queries (see game/zv4_coop.h).
#include "game/zv4_coop.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "runtime/rez_mod.h"

namespace {

struct test_poke_row {
    uint32_t frame;
    uint16_t address;
    uint8_t seat;
    uint8_t value;
};

int s_on;
int s_roster;
int s_view;
int s_wait_both;
test_poke_row s_test_pokes[64];
int s_test_poke_count;

// One field of digits in the given base, ended by ':' or the text's end.
bool field(const char *&p, int base, unsigned long max, unsigned long *out)
{
    const char *start = p;
    unsigned long value = 0;
    while (*p && *p != ':') {
        const int c = (unsigned char)*p;
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && std::isxdigit(c))
            digit = std::tolower(c) - 'a' + 10;
        else
            return false;
        value = value * (unsigned long)base + (unsigned long)digit;
        if (value > max)
            return false;
        p++;
    }
    if (p == start)
        return false;
    *out = value;
    return true;
}

} // namespace

void zv4_coop_set(int on, int roster)
{
    s_on = on ? 1 : 0;
    s_roster = roster ? 1 : 0;
}

int zv4_coop_enabled() { return s_on; }

int zv4_coop_seat() { return 0; }

int zv4_coop_live(int seat) { return s_on && (seat == 0 || seat == 1) ? 1 : 0; }

int zv4_coop_read(int seat, uint16_t address)
{
    if (seat < 0 || seat > 1 || address > 0x07FF)
        return 0;
    return rez_mod_peek(address);
}

int zv4_coop_write(int seat, uint16_t address, uint8_t value)
{
    if (seat < 0 || seat > 1 || address > 0x07FF)
        return 0;
    return rez_mod_poke(address, value);
}

int zv4_coop_view_mode() { return s_view; }

int zv4_coop_independent() { return s_on && s_view != 0 ? 1 : 0; }

void zv4_coop_view_set(int mode)
{
    if (mode >= 0 && mode <= 3)
        s_view = mode;
}

int zv4_coop_wait_both() { return s_wait_both; }

int zv4_coop_wait_set(int flag)
{
    s_wait_both = flag ? 1 : 0;
    return s_wait_both;
}

int zv4_coop_test_poke(const char *text)
{
    if (!text || s_test_poke_count >= 64)
        return 0;
    const char *p = text;
    unsigned long frame = 0, seat = 0, address = 0, value = 0;
    if (!field(p, 10, 0xFFFFFFFFul, &frame) || *p++ != ':' || !field(p, 10, 1, &seat) || *p++ != ':' ||
        !field(p, 16, 0x07FF, &address) || *p++ != ':' || !field(p, 16, 0xFF, &value) || *p)
        return 0;
    s_test_pokes[s_test_poke_count++] = test_poke_row{(uint32_t)frame, (uint16_t)address, (uint8_t)seat, (uint8_t)value};
    return 1;
}

int zv4_coop_test_poke_count() { return s_test_poke_count; }

void zv4_coop_input(uint8_t *) {}

int zv4_coop_json(char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return 0;
    return std::snprintf(
        buffer, size,
        "\"coop\":{\"on\":%d,\"ready\":%u,\"anchor\":%u,\"menu\":%u,\"pauser\":%u,\"world\":%llu,"
        "\"updates\":[%llu,%llu],\"failed\":%llu,\"dead\":[%u,%u],\"retry\":%u,\"lives\":%u,"
        "\"inventory\":[%u,%u,%u,%d,%d,%d,%d,%d,%d,%u],\"source\":[%u,%u,%u,%llu,%llu],\"wait\":[%u,%u],"
        "\"transport\":[%u,%u,%u,%u,%u],\"withdrawals\":[%llu,%llu],\"rejoins\":[%llu,%llu],"
        "\"players\":[[%d,%d,%d,%d,%d,%d],[%d,%d,%d,%d,%d,%d]]}",
        s_on, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull, 0ull, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0, 0, 0, 0, 0, 0, 0u, 0u, 0u,
        0u, 0ull, 0ull, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull, 0ull, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

void zv4_coop_power() {}

void zv4_coop_end() {}

void zv4_coop_register() {}
