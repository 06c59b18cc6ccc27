// Per-frame netplay: local players, input staging, admission and publishing (see
// netplay/nes_netplay.h and netplay/rez_net.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/hw_machine.h"
#include "hw/apu/hw_apu.h"
#include "hw/ppu/hw_ppu.h"
#include "net/link/vnet_session.h"
#include "net/rollback/vnet_sched.h"
#include "netplay/nes_netplay_internal.h"
#include "netplay/nes_netplay_rb.h"
#include "netplay/rez_rb_state.h"
#include "platform/pl_clock.h"
#include "platform/pl_file.h"
#include "platform/pl_os.h"
#include "runtime/rez_session.h"

namespace {

// Carries controller input from the host program through the rollback driver and back into the
// machine, one tick at a time. An admit call stages the local pads and polls the driver, which
// reads them through nes_netplay_sample_local. The agreed words come back through
// nes_netplay_publish_values; rez_net_input feeds them to the machine and rez_net_finish closes
// the tick, so the calls run in that order. A player's word has ten bits: the pad in the low
// eight, two extra bits above. Settings that shape the input are frozen after the first published
// tick.
uint16_t s_published[4];
// 1 while the published tick is a replay; rez_net_finish still needs it to file the tick's cost.
int s_replay = 0;
// Clock value at the last admission; 0 means that no tick has been admitted yet.
uint64_t s_tick_start = 0;
// Sorted by strictly rising tick, which the binary search in nes_netplay_sample_local depends on.
std::vector<nes_netplay_test_row> s_test_rows;

// NES_NET_TEST_PAD: seed and start tick, read at every staging (cheap).
int test_pad(uint32_t *seed, uint32_t *start)
{
    char v[64];
    if (!pl_os_env("NES_NET_TEST_PAD", v, sizeof v))
        return 0;
    char *end = nullptr;
    const unsigned long s = std::strtoul(v, &end, 10);
    if (end == v)
        return 0;
    *seed = (uint32_t)s;
    *start = 90;
    // "7:120" gives seed 7 from tick 120; "7" and "7:" keep the start at 90. Text that does not
    // begin with a number turns the test pad off.
    if (*end == ':') {
        char *end2 = nullptr;
        const unsigned long t = std::strtoul(end + 1, &end2, 10);
        if (end2 != end + 1)
            *start = (uint32_t)t;
    }
    return 1;
}

uint32_t sim_tick() { return nes_netplay_rb_sim_tick(); }

// Lets a test run end by itself after a set number of ticks. An unset, zero or negative value
// means no limit.
int match_ticks_reached()
{
    char v[32];
    if (!pl_os_env("NES_NET_MATCH_TICKS", v, sizeof v))
        return 0;
    const long n = std::strtol(v, nullptr, 10);
    return n > 0 && nes_netplay_active() && sim_tick() >= (uint32_t)n;
}

// Runs for each admitted tick: saved-state data is marked stale before the machine moves on, and
// the clock is read for the cost that rez_net_finish reports.
int admitted(int r)
{
    nes_rb_state_invalidate();
    s_tick_start = pl_clock_now();
    return r;
}

// 0 tells the host program not to run a tick now; otherwise the driver's 1 or 2 is passed on. The
// tick limit is tested first, so a stop it requests is seen by the check right below.
int admit()
{
    if (match_ticks_reached())
        nes_netplay_request_quiesce();
    if (nes_netplay_quiesced() || g_netplay.return_requested)
        return 0;
    const int r = nes_netplay_poll_admit();
    if (r == 0)
        return 0;
    return admitted(r);
}

// Replaces the real pad while NES_NET_TEST_PAD is set and hands it through unchanged otherwise.
uint8_t test_pad_byte(uint8_t pad)
{
    uint32_t seed, start;
    if (!test_pad(&seed, &start))
        return pad;
    return nes_netplay_test_pad(seed, start, sim_tick());
}

int settled_seat_count(int seat)
{
    if (seat < 0 || seat >= g_netplay.seats || seat >= 4)
        return 0;
    return nes_netplay_bundled_inputs() ? g_netplay.seat_players[seat] : 1;
}

} // namespace

// ---- Test input ----

uint8_t nes_netplay_test_pad(uint32_t seed, uint32_t start, uint32_t t)
{
    if (t < start)
        return 0;
    // The result depends on the arguments alone, so a given seed yields the same presses in each
    // run. Seed 0 holds 0x10 for the first six ticks, and all seeds are idle from there up to 60
    // ticks after the start.
    const uint32_t d = t - start;
    if (seed == 0 && d <= 5)
        return 0x10;
    if (d < 60)
        return 0;
    int v = ((d + 17 * seed) % 180 > 150 ? 1 : 0) + ((d + 11 * seed) % 51 < 13 ? -127 : 1);
    // The conversion wraps modulo 256, so -127 becomes 0x81. Seed 1 at d = 91: the first term is
    // 0, 102 % 51 = 0 picks -127, and 98 % 80 = 18 adds 0x40, giving 0xC1.
    uint8_t b = (uint8_t)v;
    if (!((d + 7 * seed) % 80 > 64))
        b = (uint8_t)(b + 0x40);
    return b;
}

// Returns the number of rows, or -1 with bad_line set to the offending line, counted from 1 with
// blank and comment lines included. Rows parsed before the error have already been written.
int nes_netplay_parse_test_input(const char *text, size_t length, nes_netplay_test_row *rows, int capacity,
                                 int *bad_line)
{
    int count = 0;
    int line_no = 0;
    size_t at = 0;
    bool have_last = false;
    uint32_t last = 0;
    if (bad_line)
        *bad_line = 0;
    while (at < length) {
        size_t end = at;
        while (end < length && text[end] != '\n')
            end++;
        line_no++;
        const size_t n = end - at;
        const char *line = text + at;
        at = end < length ? end + 1 : end;
        if (n == 0 || line[0] == '\r' || line[0] == '#')
            continue;
        // At most 127 characters leave room for the zero byte in buf. Blank and comment lines were
        // skipped above and do not use up capacity.
        if (n > 127 || count >= capacity || count >= NES_NET_TEST_ROWS_MAX) {
            if (bad_line)
                *bad_line = line_no;
            return -1;
        }
        char buf[128];
        std::memcpy(buf, line, n);
        buf[n] = 0;
        unsigned tick = 0, v[6] = {0, 0, 0, 0, 0, 0};
        char trailing = 0;
        const int items =
            std::sscanf(buf, "%u %x %x %x %x %x %x %c", &tick, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &trailing);
        // A row is a tick plus one to three pairs of hexadecimal pad and extra bits. "120 41 1"
        // has 3 items and stores 0x141 for the first player; "120 41" has 2 and is refused. Pairs
        // that are left out stay 0.
        bool ok = items == 3 || items == 5 || items == 7;
        for (int p = 0; ok && p < 3; p++)
            if (v[2 * p] > 0xff || v[2 * p + 1] > 3)
                ok = false;
        if (ok && have_last && tick <= last)
            ok = false;
        if (!ok) {
            if (bad_line)
                *bad_line = line_no;
            return -1;
        }
        nes_netplay_test_row &row = rows[count++];
        row.tick = tick;
        for (int p = 0; p < 3; p++)
            row.word[p] = (uint16_t)(v[2 * p] | v[2 * p + 1] << 8);
        have_last = true;
        last = tick;
    }
    return count;
}

int nes_netplay_load_test_input()
{
    // Cleared first, so a file that fails to load does not leave the rows of an earlier one
    // active. Without the variable this counts as success.
    s_test_rows.clear();
    char path[4096];
    if (!pl_os_env("NES_NET_TEST_INPUT", path, sizeof path))
        return 1;
    uint8_t *data = nullptr;
    size_t size = 0;
    if (pl_file_read_whole(path, 1, 1u << 24, &data, &size) != PL_FILE_READ_OK) {
        std::fprintf(stderr, "nes_netplay: cannot read the test input %s\n", path);
        return 0;
    }
    std::vector<nes_netplay_test_row> rows(NES_NET_TEST_ROWS_MAX);
    int bad = 0;
    const int n = nes_netplay_parse_test_input((const char *)data, size, rows.data(), (int)rows.size(), &bad);
    std::free(data);
    if (n < 0) {
        std::fprintf(stderr, "nes_netplay: test input %s: bad line %d\n", path, bad);
        return 0;
    }
    rows.resize((size_t)n);
    s_test_rows = std::move(rows);
    return 1;
}

void nes_netplay_sample_local(uint32_t tick, vnet_input_row *out, void *)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    out->tick = tick;
    out->valid = 1;
    const int bundled = nes_netplay_bundled_inputs();
    out->length = bundled ? 4 : 2;
    uint32_t value = 0;
    // Spectators still produce a valid row, but it carries no buttons.
    if (g_netplay.spectator) {
        value = 0;
    } else if (!s_test_rows.empty()) {
        // The last row at or below the tick.
        size_t lo = 0, hi = s_test_rows.size();
        // Finds the first row above the tick; the one before it applies. With rows at 0, 60 and
        // 120, tick 75 ends at lo = 2 and uses the row for 60. Before the first row the input is
        // 0.
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (s_test_rows[mid].tick <= tick)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo > 0) {
            const nes_netplay_test_row &row = s_test_rows[lo - 1];
            // Ten bits per player, the first lowest: 0x041 and 0x101 combine to 0x40441.
            value = bundled ? (uint32_t)row.word[0] | (uint32_t)row.word[1] << 10 | (uint32_t)row.word[2] << 20
                            : row.word[0];
        }
    } else {
        value = g_netplay.staged_input;
    }
    if (bundled) {
        const int n = g_netplay.local_players >= 1 && g_netplay.local_players <= 3 ? g_netplay.local_players : 1;
        // Cuts off players beyond the local count: two players keep 20 bits, mask 0xFFFFF.
        value &= (1u << (10 * n)) - 1;
        for (int i = 0; i < 4; i++)
            out->bytes[i] = (uint8_t)(value >> (8 * i));
    } else {
        out->bytes[0] = (uint8_t)value;
        out->bytes[1] = (uint8_t)(value >> 8);
    }
}

// ---- Settings ----

static int published_once() { return g_netplay.active && g_netplay.published_any; }

// Ignored once a tick has been published, because the row layout may not change in the middle of a
// match. It changes the setting, not the count of a match already active.
void nes_netplay_set_local_players(int n)
{
    if (published_once() || n < 1 || n > 3)
        return;
    g_netplay_settings.local_players = n;
}

int nes_netplay_local_player_count()
{
    return g_netplay.active ? g_netplay.local_players : g_netplay_settings.local_players;
}

int nes_netplay_enable_local_seats(int on)
{
    if (!published_once())
        g_netplay_settings.bundled = on ? 1 : 0;
    // Returns the argument even when the change was ignored; nes_netplay_bundled_inputs tells what
    // is in force.
    return on;
}

int nes_netplay_bundled_inputs() { return g_netplay_settings.bundled; }

void nes_netplay_set_input_player(int index)
{
    // A negative index passes even after publishing: it drops the override and leaves the index of
    // the active match alone.
    if (index >= 0 && published_once())
        return;
    if (index >= 0 && index <= 3) {
        g_netplay_settings.input_player_override = index;
        if (g_netplay.active)
            g_netplay.input_player = index;
    } else {
        g_netplay_settings.input_player_override = -1;
    }
}

void nes_netplay_require_capabilities(int on) { g_netplay_settings.require_caps = on ? 1 : 0; }
void nes_netplay_require_player_count(int n) { g_netplay_settings.required_players = n > 0 ? n : 0; }

int nes_netplay_peer_player_count(int seat) { return settled_seat_count(seat); }

int nes_netplay_logical_player_count()
{
    if (g_netplay.seats <= 0)
        return 0;
    if (!nes_netplay_bundled_inputs())
        return g_netplay.seats;
    int sum = 0;
    for (int s = 0; s < g_netplay.seats && s < 4; s++)
        sum += g_netplay.seat_players[s];
    return sum;
}

uint32_t nes_netplay_local_seat_mask()
{
    if (!g_netplay.active || g_netplay.spectator || g_netplay.slot < 0 || g_netplay.slot >= g_netplay.seats)
        return 0;
    int first = 0;
    // Players are numbered seat by seat, so the ones on lower seats come first. On seat 1, with
    // one player on each seat, first is 1 and the mask is 0b10.
    for (int s = 0; s < g_netplay.slot; s++)
        first += settled_seat_count(s);
    const int n = settled_seat_count(g_netplay.slot);
    if (n == 0 || first + n > 4)
        return 0;
    return ((1u << n) - 1) << first;
}

int nes_netplay_seat_point_enter(const char *package, const char *feature, int players)
{
    const nes_netplay_mod_ops *mods = nes_netplay_mod_services();
    if (!mods->feature_selected(package, feature)) {
        std::fprintf(stderr, "[netplay] turn on %s / %s in Mods before opening or joining a room\n",
                     package ? package : "", feature ? feature : "");
        return 0;
    }
    char env[16];
    // An index given in the environment wins over the option. Otherwise "device2" selects index 1,
    // and other values fall back to this peer's seat number.
    if (!pl_os_env("NES_NET_INPUT_PLAYER", env, sizeof env)) {
        char value[16] = "";
        if (!mods->option_value(package, feature, "online-input", value, sizeof value) || !value[0])
            std::snprintf(value, sizeof value, "seat");
        if (std::strncmp(value, "device", 6) == 0 && value[6] >= '1' && value[6] <= '4' && value[7] == 0)
            nes_netplay_set_input_player(value[6] - '1');
        else
            nes_netplay_set_input_player(nes_netplay_local_slot());
    }
    // Both requirements are enforced when the boot record is applied, so they must be in place
    // before that; nes_netplay_seat_point_leave lifts them again.
    nes_netplay_require_capabilities(1);
    nes_netplay_require_player_count(players);
    return 1;
}

void nes_netplay_seat_point_leave()
{
    nes_netplay_require_capabilities(0);
    nes_netplay_require_player_count(0);
    nes_netplay_set_input_player(-1);
}

// ---- Staging and admission ----

void nes_netplay_stage_local(uint32_t word) { g_netplay.staged_input = word & 0x3ffu; }

// Packs the words in the layout that nes_netplay_sample_local masks and sends, ten bits per
// player. A count below 1 stages no input.
void nes_netplay_stage_local_players(const uint32_t words[3])
{
    const int n = g_netplay.local_players;
    uint32_t staged = 0;
    for (int i = 0; i < n && i < 3; i++)
        staged |= (words[i] & 0x3ffu) << (10 * i);
    g_netplay.staged_input = n < 1 ? 0 : staged;
}

// 1 without an active match, so the program runs freely; during a match 1 or 2 from the driver, or
// 0 for no tick now. A lost peer is noticed here and turned into a request to return to the lobby.
int nes_netplay_poll_admit()
{
    if (!g_netplay.active || !g_netplay.session)
        return 1;
    vnet_session_pump(g_netplay.session);
    const int r = nes_netplay_rb_poll_admit();
    if (r == 1 || r == 2)
        return r;
    // Silence does not count as a lost peer while the match is draining or has quiesced.
    if (nes_netplay_rb_draining() || nes_netplay_rb_quiesced() || !vnet_session_is_running(g_netplay.session) ||
        !vnet_session_peer_disconnected(g_netplay.session, 1500))
        return 0;
    vnet_session_stats stats{};
    vnet_session_get_stats(g_netplay.session, &stats);
    // Silent at its address while datagrams of the session came from another one that never
    // proved to be the peer's: the peer's address changed.
    int followed = 0;
    const bool bye = vnet_session_peer_disconnected(g_netplay.session, 0) != 0;
    const bool moved = !bye && vnet_session_peer_moved(g_netplay.session, &followed) && !followed;
    std::fprintf(stderr, "nes_netplay: peer gone (%s; packets_rx=%u state_busy=%d) — returning to the lobby\n",
                 bye     ? "BYE"
                 : moved ? "silent 1.5 s at its address, while the session's datagrams came from another address"
                         : "silent 1.5 s",
                 stats.valid_rx, vnet_session_state_busy(g_netplay.session));
    // A return that was already requested keeps its original reason.
    if (!g_netplay.return_requested)
        nes_netplay_request_return_to_lobby(moved ? "peer_address_changed" : "peer_disconnected");
    return 0;
}

void nes_netplay_publish_values(uint32_t, const uint16_t *values, int count, int replay)
{
    // Cleared first, so entries beyond count read as released instead of keeping the previous
    // tick's buttons.
    std::memset(s_published, 0, sizeof s_published);
    for (int i = 0; i < count && i < 4; i++)
        s_published[i] = values[i];
    s_replay = replay ? 1 : 0;
    // Replayed ticks do not need to be shown, so their picture is marked unobserved; their sound
    // is too, unless the session has audio consumers.
    rez_audio_output_unobserved(2, s_replay && !rez_session_audio_consumers());
    rez_picture_unobserved(2, s_replay);
}

void nes_netplay_clear_published()
{
    std::memset(s_published, 0, sizeof s_published);
    s_replay = 0;
}

void nes_netplay_published(uint16_t values[4], int *replay)
{
    if (values)
        std::memcpy(values, s_published, sizeof s_published);
    if (replay)
        *replay = s_replay;
}

void nes_netplay_frame_end()
{
    if (!g_netplay.active || !g_netplay.tick_published)
        return;
    // Reset before finishing, so a second call for the same tick does nothing.
    g_netplay.tick_published = 0;
    nes_netplay_rb_finish_frame();
}

// ---- The host program's calls ----

int rez_net_leaving() { return nes_netplay_quiesced() || g_netplay.return_requested ? 1 : 0; }

int rez_net_admit_players(const uint8_t pads[4], const uint32_t extras[4], int neutral)
{
    const int i0 = nes_netplay_input_player();
    const int bundled = nes_netplay_bundled_inputs();
    int n = bundled ? nes_netplay_local_player_count() : 1;
    uint32_t rows[3] = {0, 0, 0};
    // A bundled peer without local players stages nothing but still polls, since the match has to
    // go on.
    if (bundled && n <= 0) {
        g_netplay.staged_input = 0;
        return admit();
    }
    for (int k = 1; k <= n && k <= 3; k++) {
        // Local players read consecutive pads: with i0 = 1 and two players, pads 1 and 2. An index
        // outside 0..3, or neutral equal to 1, leaves that word at 0.
        const int j = i0 + k - 1;
        if (j < 0 || j > 3 || neutral == 1)
            continue;
        uint8_t pad = pads ? pads[j] : 0;
        // The generated test pad stands in for the first local player; the second and third keep
        // their real pads.
        if (k == 1)
            pad = test_pad_byte(pad);
        rows[k - 1] = pad | ((extras ? extras[j] : 0) & 3u) << 8;
    }
    if (bundled)
        nes_netplay_stage_local_players(rows);
    else
        nes_netplay_stage_local(rows[0]);
    return admit();
}

int rez_net_admit(uint8_t pad)
{
    nes_netplay_stage_local(test_pad_byte(pad));
    return admit();
}

int rez_net_admit_game(uint8_t pad, uint32_t extra)
{
    nes_netplay_stage_local(test_pad_byte(pad) | (extra & 3u) << 8);
    return admit();
}

int rez_net_replaying() { return s_replay; }

uint32_t rez_net_paced_ms() { return vnet_sched_take_paced_ms(); }

// Splits each published word: 0x141 becomes pad byte 0x41 and extra bits 1. The session receives
// four players, the machine's controllers the first two. A null out2 skips the copy.
void rez_net_input(uint8_t out2[2])
{
    uint8_t bytes[4];
    uint32_t words[4];
    for (int i = 0; i < 4; i++) {
        bytes[i] = (uint8_t)s_published[i];
        words[i] = (s_published[i] >> 8) & 3u;
    }
    rez_session_game_input(words, 4);
    rez_session_logical_input(bytes, 4);
    uint8_t pads[2] = {bytes[0], bytes[1]};
    rez_session_input(pads);
    rez_set_controller(0, pads[0]);
    rez_set_controller(1, pads[1]);
    if (out2) {
        out2[0] = pads[0];
        out2[1] = pads[1];
    }
}

void rez_net_finish()
{
    // The machine has run since admission, so state data taken before that is stale again.
    nes_rb_state_invalidate();
    const uint64_t us = s_tick_start ? pl_clock_ticks_to_us(pl_clock_now() - s_tick_start) : 0;
    // The cost, in microseconds since admission, is reported before the frame is closed and is
    // filed by whether the tick was a replay.
    nes_netplay_rb_note_tick_cost(s_replay, us);
    nes_netplay_frame_end();
}
