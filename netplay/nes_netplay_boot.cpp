// Boot barrier, capability and boot records, battery blob (see netplay/nes_netplay.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hw_battery.h"
#include "core/hw_machine.h"
#include "core/hw_native_wait.h"
#include "core/rez_trace.h"
#include "hw/apu/hw_apu.h"
#include "net/link/vnet_session.h"
#include "netplay/nes_netplay_identity.h"
#include "netplay/nes_netplay_internal.h"
#include "netplay/nes_netplay_rb.h"
#include "netplay/rez_rb_state.h"
#include "platform/pl_clock.h"
#include "platform/pl_digest.h"
#include "platform/pl_number.h"
#include "platform/pl_os.h"
#include "platform/pl_signal.h"
#include "runtime/game_rez.h"
#include "runtime/rez_session.h"
#include "runtime/rez_session_keys.h"
#include "runtime/rez_width.h"

namespace {

// Brings the peers of an online match to a common start before tick 0. Players send a capability
// record to the host; once it holds one for each occupied seat, it builds a boot record out of the
// session text, the chosen profile, those capabilities and, if wanted, its battery memory.
// nes_netplay_apply_bootstrap checks and applies such a record, on the host before sending as well
// as on receipt. nes_netplay_boot_barrier drives the exchange and starts the rollback driver
// afterwards. Progress lives in g_netplay, and rez_net_boot must reset trace, input and saved
// state before entering the barrier.
const uint8_t k_caps_magic[8] = {'N', 'E', 'S', 'C', 'A', 'P', '3', 0};
const uint8_t k_boot_magic[8] = {'N', 'E', 'S', 'B', 'O', 'O', 'T', '2'};

// Owned here and reused by the next rez_net_sram call, so a returned pointer must be neither freed
// nor kept across calls.
uint8_t *s_sram = nullptr;
size_t s_sram_capacity = 0;
nes_netplay_leave_poll_fn s_leave_poll = nullptr;

uint32_t rd32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void rom_binary(uint8_t out[32])
{
    // Zeros stand for "no usable hash": a text that is not 64 characters long, or holds one bad
    // pair, gives 32 zero bytes instead of a half-filled result.
    std::memset(out, 0, 32);
    const char *hex = nes_netplay_identity_rom_sha256();
    if (std::strlen(hex) != 64)
        return;
    for (int i = 0; i < 32; i++) {
        const char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
        char *end = nullptr;
        const unsigned long v = std::strtoul(pair, &end, 16);
        // strtoul accepts a leading sign or space, so "+5" would be consumed in full and read as
        // 5; such pairs have to be turned away separately.
        if (end != pair + 2 || pair[0] == '-' || pair[0] == '+' || pair[0] == ' ') {
            std::memset(out, 0, 32);
            return;
        }
        out[i] = (uint8_t)v;
    }
}

int fail(const char *token)
{
    // A null token keeps the error that was set earlier. The result is -1 in either case, so
    // callers can return this call directly.
    if (token)
        nes_netplay_set_error(token);
    return -1;
}

// The local player count a seat's record claims (upper 24 bits of word 24).
uint32_t record_players(const nes_netplay_caps &c) { return c.revision_players >> 8; }

int check_caps(const uint8_t *record, size_t size)
{
    if (!record || size != NES_NET_CAPS_SIZE)
        return 0;
    nes_netplay_caps c;
    // Copying into a local struct avoids reading fields through a byte pointer that may not be
    // aligned for them.
    std::memcpy(&c, record, sizeof c);
    if (std::memcmp(c.magic, k_caps_magic, 8) != 0)
        return 0;
    const uint32_t players = record_players(c);
    // The low byte is the record revision and the rest the player count: 0x201 is revision 1 with
    // 2 players, while 0x401 claims 4 and is refused.
    if ((c.revision_players & 0xff) != 1 || players < 1 || players > 3)
        return 0;
    if (!nes_netplay_profile_compatible(nes_netplay_local_cycle_profile(), nes_netplay_local_qualified_profiles(),
                                        c.qualified_profiles))
        return 0;
    static const uint8_t zero[32] = {};
    uint8_t rom[32];
    rom_binary(rom);
    // Both hashes must equal the local ones, so peers need the same build and the same ROM. An
    // all-zero build hash is refused even when both sides carry it, since it identifies nothing.
    if (std::memcmp(c.build_sha256, nes_netplay_identity_build_sha256(), 32) != 0 ||
        std::memcmp(c.rom_sha256, rom, 32) != 0 || std::memcmp(c.build_sha256, zero, 32) == 0)
        return 0;
    return 1;
}

// The session text with a non-"single" seats line read as "auto", for the reference check.
void reference_of_bootstrap_text(const char *text, char out[NES_NET_REFERENCE_SIZE])
{
    char copy[520];
    std::snprintf(copy, sizeof copy, "%.519s", text);
    // The leading newline keeps the search from matching "seats=" inside another line. It also
    // means that a seats entry on the very first line is left as it is.
    char *line = std::strstr(copy, "\nseats=");
    if (line) {
        char *value = line + 7;
        char *end = std::strchr(value, '\n');
        if (end && !(end - value == 6 && std::strncmp(value, "single", 6) == 0)) {
            // The tail is set aside first because snprintf must not read from the buffer it is
            // writing. "seats=0,1" followed by more lines becomes "seats=auto" followed by the
            // same lines.
            char rest[520];
            std::snprintf(rest, sizeof rest, "%s", end);
            std::snprintf(value, sizeof copy - (size_t)(value - copy), "auto%s", rest);
        }
    }
    nes_netplay_session_reference(copy, out);
}

// Callback for the rollback driver: 0 means that the host's text equals the local description byte
// for byte, 1 means that they differ and a reason was written. A null host text counts as
// different.
int check_text(const char *modset_text_host, char *reason, int reason_size)
{
    char own[512];
    const size_t n = nes_netplay_session_describe(own, sizeof own);
    if (n >= 1 && n <= 511 && modset_text_host && std::strcmp(own, modset_text_host) == 0)
        return 0;
    if (reason && reason_size > 0)
        std::snprintf(reason, (size_t)reason_size, "session configuration differs from the host's");
    return 1;
}

// Refuses with 1 whatever it is given, because the session text is put into force by
// nes_netplay_apply_bootstrap before the driver starts.
int adopt_never(const char *, char *text_out, int text_size)
{
    if (text_out && text_size > 0)
        std::snprintf(text_out, (size_t)text_size, "session configurations are applied at launch, not adopted");
    return 1;
}

// Builds and sends the host's boot record; 0 on success, -1 failed.
int host_build_boot()
{
    nes_netplay_state &m = g_netplay;
    // Fills seat_players from the collected records before anything is built, so an impossible
    // seat layout ends here with its own error token.
    if (!nes_netplay_settle_seats(m.caps, nes_netplay_seat_mask()))
        return fail("logical_seats_unsupported");
    const size_t n = nes_netplay_session_describe(m.session_text, sizeof m.session_text);
    if (n < 1 || n > 511)
        return fail("session_config_size");
    // Starts from the host's own profiles and keeps the bits that each occupied seat also has.
    // With 0b0111 here and 0b0101 from a peer, 0b0101 remains to choose from.
    uint32_t common = nes_netplay_local_qualified_profiles();
    const uint32_t mask = nes_netplay_seat_mask();
    for (int s = 0; s < 4; s++)
        if (mask & (1u << s))
            common &= m.caps[s].qualified_profiles;
    const uint32_t profile = nes_netplay_profile_choose(nes_netplay_local_cycle_profile(), common);
    if (!profile)
        return fail("common_profile_unavailable");
    const uint8_t *blob = nullptr;
    size_t blob_size = 0;
    if (m.battery_sync) {
        blob = rez_net_sram(&blob_size);
        if (!blob)
            return fail("bootstrap_storage");
    }
    // The terminating zero is sent as part of the text, and the receiving side insists on finding
    // it there.
    const size_t text_length = n + 1;
    if (text_length > NES_NET_BOOT_TEXT_MAX)
        return fail("bootstrap_storage");
    const size_t total = NES_NET_BOOT_HEADER_SIZE + text_length + blob_size;
    // The barrier may come here again when the transfer could not be started, so the record of the
    // previous attempt is released first. The size stays 0 until the new block exists, which keeps
    // pointer and size consistent.
    std::free(m.boot_record);
    m.boot_record = (uint8_t *)std::calloc(1, total);
    m.boot_record_size = 0;
    if (!m.boot_record)
        return -1;
    m.boot_record_size = total;
    nes_netplay_bootstrap head{};
    std::memcpy(head.magic, k_boot_magic, 8);
    // The version states the input layout: 3 for bundled local players, 2 for one player per seat.
    // The receiver compares it with its own mode.
    head.version = nes_netplay_bundled_inputs() ? 3 : 2;
    head.seats = (uint32_t)m.seats;
    head.seat_mask = mask;
    head.profile = profile;
    head.text_length = (uint32_t)text_length;
    head.blob_length = (uint32_t)blob_size;
    nes_netplay_profile_identity(m.session_text, profile, head.identity);
    std::memcpy(head.caps, m.caps, sizeof head.caps);
    std::memcpy(m.boot_record, &head, sizeof head);
    std::memcpy(m.boot_record + NES_NET_BOOT_HEADER_SIZE, m.session_text, text_length);
    if (blob_size)
        std::memcpy(m.boot_record + NES_NET_BOOT_HEADER_SIZE + text_length, blob, blob_size);
    // The host runs its own record through the same checks as a peer does, so a record that it
    // cannot apply itself is not sent.
    if (!nes_netplay_apply_bootstrap(m.boot_record, m.boot_record_size))
        return fail("host_profile_refused");
    // boot_sent stays 0 if the transfer is not accepted. The function still returns 0, and the
    // barrier builds and offers the record again on its next pass.
    if (vnet_session_state_begin(m.session, NES_NET_XFER_BOOT, 0, m.boot_record, (uint32_t)m.boot_record_size) == 0)
        m.boot_sent = 1;
    return 0;
}

} // namespace

// The barrier calls this function on each pass of its wait, and a nonzero answer ends the wait.
// Null means that there is nothing to ask.
void nes_netplay_set_leave_poll(nes_netplay_leave_poll_fn poll) { s_leave_poll = poll; }

// ---- Battery ----

const uint8_t *rez_net_sram(size_t *out_size)
{
    // Set to 0 up front, so each failing return leaves a size of 0 beside the null pointer.
    if (out_size)
        *out_size = 0;
    const uint64_t a = rez_nvram_size(0), b = rez_nvram_size(1);
    // The blob is two little-endian 32-bit sizes followed by both memories. Sizes of 8192 and 0
    // give 8200 bytes, beginning 00 20 00 00 00 00 00 00.
    const size_t need = 8 + (size_t)a + (size_t)b;
    if (need > s_sram_capacity) {
        // The result goes to a temporary because a failed realloc leaves the old block allocated;
        // assigning null to s_sram would lose it. The buffer grows but never shrinks.
        uint8_t *grown = (uint8_t *)std::realloc(s_sram, need);
        if (!grown)
            return nullptr;
        s_sram = grown;
        s_sram_capacity = need;
    }
    for (int i = 0; i < 4; i++) {
        s_sram[i] = (uint8_t)(a >> (8 * i));
        s_sram[4 + i] = (uint8_t)(b >> (8 * i));
    }
    if ((a && !rez_nvram_export(0, s_sram + 8, a)) || (b && !rez_nvram_export(1, s_sram + 8 + a, b)))
        return nullptr;
    if (out_size)
        *out_size = need;
    return s_sram;
}

// Takes the layout written by rez_net_sram. Both stored sizes must equal those of the local
// cartridge and add up to the exact blob size before a byte is imported.
int rez_net_sram_load(const uint8_t *blob, size_t size)
{
    if (!blob || size < 8)
        return 0;
    const uint32_t a = rd32(blob), b = rd32(blob + 4);
    if (a != rez_nvram_size(0) || b != rez_nvram_size(1) || size != 8 + (size_t)a + (size_t)b)
        return 0;
    if (a && !rez_nvram_import(0, blob + 8, a))
        return 0;
    if (b && !rez_nvram_import(1, blob + 8 + a, b))
        return 0;
    return 1;
}

// ---- Records ----

void nes_netplay_build_caps(nes_netplay_caps *out)
{
    nes_netplay_caps c{};
    std::memcpy(c.magic, k_caps_magic, 8);
    c.compiled_arch = 2;
    c.cpu_features = pl_os_cpu_features() & 0xffu;
    const uint32_t cycle = nes_netplay_local_cycle_profile();
    // Bit 1 is set unconditionally and the others follow the tests below, so a build that passes
    // all three reports 1 + 2 + 8 + 16 = 27. check_caps does not look at this field; it shows up
    // in the NET_HOST_CAPS log line.
    uint32_t backends = 1;
    if (rez_native_prg_hash != 0)
        backends |= 2;
    if (rez_apu_operation_available() && nes_netplay_apu_profile(cycle))
        backends |= 8;
    if (rez_native_wait_available())
        backends |= 16;
    c.backends = backends;
    c.qualified_profiles = nes_netplay_local_qualified_profiles();
    // A local count outside 1..3 is reported as 1, which keeps the record within what check_caps
    // accepts.
    const int players = g_netplay.local_players >= 1 && g_netplay.local_players <= 3 ? g_netplay.local_players : 1;
    c.revision_players = 1u | (uint32_t)players << 8;
    c.cores = pl_os_processor_count();
    std::memcpy(c.build_sha256, nes_netplay_identity_build_sha256(), 32);
    rom_binary(c.rom_sha256);
    *out = c;
}

int nes_netplay_caps_acceptable(const uint8_t *record, size_t size) { return check_caps(record, size); }

// Recomputes seat_players from the capability records. The host calls it before choosing a
// profile, and applying a boot record calls it again with the table inside that record, so all
// peers settle on the same counts.
int nes_netplay_settle_seats(const nes_netplay_caps table[4], uint32_t seat_mask)
{
    nes_netplay_state &m = g_netplay;
    if (m.seats < 2 || m.seats > 4)
        return 0;
    if (!m.spectator && (m.slot < 0 || m.slot >= m.seats))
        return 0;
    std::memset(m.seat_players, 0, sizeof m.seat_players);
    uint32_t sum = 0;
    for (int s = 0; s < m.seats && s < 4; s++) {
        if (!(seat_mask & (1u << s)))
            continue;
        const uint32_t players = record_players(table[s]);
        if (players < 1 || players > 3 || (s == 0 && players > 2))
            return 0;
        // The whole match holds at most two players: seats claiming 1 and 1 pass, 2 and 1 are
        // refused. Unoccupied seats are skipped and keep a count of 0.
        sum += players;
        if (sum > 2)
            return 0;
        m.seat_players[s] = (uint8_t)players;
    }
    if (m.spectator)
        return 1;
    // A playing peer must find its own seat settled at exactly the number of players it has
    // locally; otherwise its input would not fit the layout the others expect.
    return m.seat_players[m.slot] == (uint32_t)m.local_players;
}

// Checks the record against itself and against this peer, then applies it. The checks down to the
// session reference change little besides seat_players; from nes_netplay_session_apply on, the
// running configuration changes, so a later refusal does not restore what was there before.
// Returns 1 on success, 0 on refusal.
int nes_netplay_apply_bootstrap(const uint8_t *record, size_t size)
{
    nes_netplay_state &m = g_netplay;
    if (!record || size < NES_NET_BOOT_HEADER_SIZE)
        return 0;
    nes_netplay_bootstrap head;
    std::memcpy(&head, record, sizeof head);
    if (std::memcmp(head.magic, k_boot_magic, 8) != 0 || (head.version != 2 && head.version != 3) ||
        head.seats != (uint32_t)m.seats)
        return 0;
    const uint32_t local_q = nes_netplay_local_qualified_profiles();
    if (!nes_netplay_profile_compatible(head.profile, local_q, local_q))
        return 0;
    if (head.seat_mask != nes_netplay_seat_mask())
        return 0;
    const uint32_t n = head.text_length, blob = head.blob_length;
    // The minimum of 2 is one character plus the terminating zero. Header, text and blob must fill
    // the record exactly: a text of 100 and a blob of 8200 need 8300 bytes after the header.
    if (n < 2 || n > NES_NET_BOOT_TEXT_MAX || blob > size || size - NES_NET_BOOT_HEADER_SIZE != (size_t)n + blob)
        return 0;
    const char *text = (const char *)record + NES_NET_BOOT_HEADER_SIZE;
    // Exactly one zero byte, at the very end, lets the string functions below run on the record
    // without leaving the text or stopping short.
    if (text[n - 1] != 0 || std::memchr(text, 0, n - 1) != nullptr)
        return 0;
    uint8_t identity[32];
    // The identity is recomputed from text and profile, so a record whose parts do not belong
    // together is refused before anything is applied.
    nes_netplay_profile_identity(text, head.profile, identity);
    if (std::memcmp(identity, head.identity, 32) != 0)
        return 0;
    for (int s = 0; s < 4; s++) {
        if (!(head.seat_mask & (1u << s)))
            continue;
        const nes_netplay_caps &c = head.caps[s];
        // Peers repeat the check on each occupied seat, so a player also verifies the records of
        // others that it never received directly.
        if (!check_caps((const uint8_t *)&c, sizeof c) ||
            !nes_netplay_profile_compatible(head.profile, local_q, c.qualified_profiles))
            return 0;
        std::fprintf(stderr,
                     "NET_HOST_CAPS seat=%d compiled_arch=%u cpu_features=%08x backends=%x qualified_profiles=%x "
                     "cores=%u local_players=%u\n",
                     s, c.compiled_arch, c.cpu_features, c.backends, c.qualified_profiles, c.cores, record_players(c));
    }
    if (!nes_netplay_settle_seats(head.caps, head.seat_mask))
        return 0;
    // A peer that was given a reference at launch accepts no other configuration. The seats line
    // is normalized first, because the host's concrete seat list may differ from the "auto" the
    // reference was made with.
    if (m.expected_reference[0]) {
        char ref[NES_NET_REFERENCE_SIZE];
        reference_of_bootstrap_text(text, ref);
        if (std::strcmp(ref, m.expected_reference) != 0)
            return 0;
    }
    char msg[160] = "";
    if (!nes_netplay_session_apply(text, msg, sizeof msg)) {
        std::fprintf(stderr, "nes_netplay: host configuration unavailable: %s\n", msg);
        return 0;
    }
    // Read after the session text has been applied, so the version is compared with the bundling
    // setting in force from here on.
    const int bundled = nes_netplay_bundled_inputs();
    if (bundled ? head.version != 3 : head.version != 2)
        return 0;
    // Without bundling, a row carries the word of a single player, so a seat with two has no place
    // for the second.
    if (!bundled)
        for (int s = 0; s < 4; s++)
            if (m.seat_players[s] > 1)
                return 0;
    if (!m.spectator) {
        const int count = bundled ? m.local_players : 1;
        // The local players take consecutive indices from input_player, and these must stay within
        // 0 and 1. Starting at 1 with two players would need index 2 and is refused.
        if (m.input_player < 0 || m.input_player + count > 2) {
            nes_netplay_set_error("local_bindings_unsupported");
            return 0;
        }
    }
    if (g_netplay_settings.required_players) {
        int sum = 0;
        for (int s = 0; s < m.seats && s < 4; s++)
            sum += bundled ? m.seat_players[s] : 1;
        // With a required count, each seat must be occupied as well: three seats need the mask
        // 0b111.
        if (sum != g_netplay_settings.required_players || head.seat_mask != (1u << m.seats) - 1) {
            nes_netplay_set_error("profile_player_count");
            return 0;
        }
    }
    if (m.spectator && g_netplay_settings.require_caps) {
        nes_netplay_set_error("capabilities_spectator_unqualified");
        return 0;
    }
    char now[512];
    const size_t described = nes_netplay_session_describe(now, sizeof now);
    // Applying may succeed and still lead to a different configuration. Describing it again and
    // comparing with the host's text catches that before the match starts.
    if (described < 1 || described > 511 || std::strcmp(now, text) != 0)
        return 0;
    std::memcpy(m.session_text, now, described + 1);
    const char *local_only = nes_netplay_mod_services()->local_only_reason();
    if (local_only)
        std::fprintf(stderr,
                     "nes_netplay: '%s' asked for local play while activating; it stays on in this session (its plugin "
                     "should call nes_mod_register_local_only_plugin to be left out online)\n",
                     local_only);
    // The blob follows directly after the text's zero byte. It is loaded once the configuration
    // has been confirmed, since it overwrites the local battery memory.
    if (blob > 0 && !rez_net_sram_load((const uint8_t *)text + n, blob))
        return 0;
    const uint32_t base = head.profile & ~NES_PROFILE_WAIT;
    const bool apu = base == nes_netplay_apu_profile(nes_netplay_local_cycle_profile());
    // Selected in both directions: passing 0 as well makes the machine follow the agreed profile
    // instead of an earlier selection.
    if (!rez_apu_operation_select(apu))
        return 0;
    if (!rez_native_wait_select((head.profile & NES_PROFILE_WAIT) ? 1 : 0))
        return 0;
    char ref[NES_NET_REFERENCE_SIZE];
    nes_netplay_session_reference(text, ref);
    char hex[65];
    pl_hex_lower(head.identity, 32, hex);
    std::fprintf(stderr, "NET_PROFILE_SEALED profile=%s revision=1 input=%u reference=%s exact_build=1 identity=%s\n",
                 nes_netplay_profile_contract(head.profile), bundled ? 3u : 2u, ref, hex);
    return 1;
}

// The host leaves tick 0 (sends the boot record) only once it has heard every spectator the
// launch names, or once the spectator wait (NES_NET_SPECTATOR_WAIT_MS, 10 s) has run out: a
// spectator that links a moment after the players would otherwise find the match already past
// tick 0, miss the boot record and give up.
static bool spectators_settled()
{
    nes_netplay_state &m = g_netplay;
    // spectator_wait is 0 before the first check, 1 while waiting and 2 once decided. State 2 is
    // final, so a spectator who drops out afterwards does not reopen the wait.
    if (m.expect_spectators <= 0 || m.spectator_wait == 2)
        return true;
    const uint32_t now = nes_netplay_now_ms();
    if (m.spectator_wait == 0) {
        long long wait = 10000;
        // A limit of 0 ends the wait in this same call, since 0 ms elapsed already reaches it.
        pl_number_env("NES_NET_SPECTATOR_WAIT_MS", 0, 0, 60000, &wait);
        m.spectator_wait_limit = (uint32_t)wait;
        m.spectator_wait = 1;
        m.spectator_wait_ms = now;
        std::fprintf(stderr, "nes_netplay: waiting up to %u ms for %d spectator(s) before tick 0\n",
                     m.spectator_wait_limit, m.expect_spectators);
    }
    const int heard = vnet_session_observers_heard(m.session);
    if (heard >= m.expect_spectators) {
        std::fprintf(stderr, "nes_netplay: %d of %d spectator(s) linked after %u ms\n", heard, m.expect_spectators,
                     now - m.spectator_wait_ms);
        m.spectator_wait = 2;
        return true;
    }
    // The unsigned difference stays right when the millisecond counter wraps: from 4294967290 to
    // 10 is 16 ms.
    if (now - m.spectator_wait_ms >= m.spectator_wait_limit) {
        std::fprintf(
            stderr,
            "nes_netplay: spectator wait ran out after %u ms with %d of %d linked — starting without the rest\n",
            now - m.spectator_wait_ms, heard, m.expect_spectators);
        m.spectator_wait = 2;
        return true;
    }
    return false;
}

// Polls about once a millisecond until a boot record has been applied, then starts the rollback
// driver. Returns 0 when that worked or no match is active, and -1 when the match cannot start. It
// blocks its caller for the whole wait.
int nes_netplay_boot_barrier()
{
    nes_netplay_state &m = g_netplay;
    const uint32_t start = nes_netplay_now_ms();
    // 0 waits without a limit (a stop request still ends the wait); at most an hour.
    long long wait = 30000;
    pl_number_env("NES_NET_CONNECT_TIMEOUT_MS", 0, 0, 3600000, &wait);
    // Counted from entry, so it covers the spectator wait too: with 30 s here, a spectator wait
    // set to 60 s never runs to its end.
    const uint32_t timeout = (uint32_t)wait;
    if (!m.active || !m.session)
        return 0;
    // -1 means undecided: battery memory is then synchronized if this cartridge has either of the
    // two memories.
    if (m.battery_sync == -1)
        m.battery_sync = (rez_nvram_size(0) != 0 || rez_nvram_size(1) != 0) ? 1 : 0;
    for (;;) {
        vnet_session_pump(m.session);
        if (vnet_session_is_running(m.session)) {
            if (m.boot_applied)
                break;
            if (!m.caps_built) {
                nes_netplay_build_caps(&m.own_caps);
                m.caps_built = 1;
                // The own record must pass the test it will meet on the other side, so an unfit
                // peer stops here with a clear token.
                if (nes_netplay_local_cycle_profile() == 0 ||
                    !check_caps((const uint8_t *)&m.own_caps, sizeof m.own_caps))
                    return fail("host_capability_unqualified");
                if (!m.spectator) {
                    m.caps[m.slot] = m.own_caps;
                    m.caps_held |= 1u << m.slot;
                    if (m.slot != 0 &&
                        vnet_session_state_begin(m.session, NES_NET_XFER_CAPS, 0, &m.own_caps, NES_NET_CAPS_SIZE) == 0)
                        m.caps_sent = 1;
                }
            } else if (!m.spectator && m.slot != 0 && !m.caps_sent) {
                // Reached on later passes when the first attempt was not accepted; it repeats
                // until the transfer has been started.
                if (vnet_session_state_begin(m.session, NES_NET_XFER_CAPS, 0, &m.own_caps, NES_NET_CAPS_SIZE) == 0)
                    m.caps_sent = 1;
            }
            int from = -1;
            uint8_t kind = 0, flag = 0;
            const uint8_t *data = nullptr;
            uint32_t size = 0;
            bool leave = false;
            while (vnet_session_state_take_ready_from(m.session, &from, &kind, &flag, &data, &size) == 1) {
                if (kind == NES_NET_XFER_CAPS) {
                    // A transfer that carries this player's own seat is finished and dropped, as
                    // its record is already in the table.
                    if (from == m.slot && !m.spectator) {
                        vnet_session_state_finish_from(m.session, from, 0);
                        continue;
                    }
                    const bool host = !m.spectator && m.slot == 0;
                    // Capabilities are meant for the host alone. The range of from is tested
                    // before it is used as a shift count and as an index into caps.
                    if (!host || from < 0 || from >= m.seats || !(nes_netplay_seat_mask() & (1u << from)) ||
                        !check_caps(data, size))
                        return fail("peer_capability_mismatch");
                    std::memcpy(&m.caps[from], data, sizeof m.caps[from]);
                    m.caps_held |= 1u << from;
                    vnet_session_state_finish_from(m.session, from, 0);
                } else if (kind == NES_NET_XFER_BOOT) {
                    if (!nes_netplay_apply_bootstrap(data, size)) {
                        // Some refusals set a more precise token while applying; the general one
                        // is used when none is there.
                        if (!m.last_error[0])
                            nes_netplay_set_error("bootstrap_profile_mismatch");
                        return -1;
                    }
                    vnet_session_state_finish_from(m.session, from, 0);
                    m.boot_applied = 1;
                    leave = true;
                    break;
                } else {
                    return fail("unexpected_bootstrap_blob");
                }
            }
            if (leave)
                break;
            // spectators_settled stands last so that its clock starts when the records of all
            // occupied seats are in, not while players are still connecting.
            if (!m.spectator && m.slot == 0 && !m.boot_sent &&
                (m.caps_held & nes_netplay_seat_mask()) == nes_netplay_seat_mask() && spectators_settled()) {
                if (host_build_boot() != 0)
                    return -1;
            }
        }
        // The exits below sit outside the running branch, so they also work while no connection
        // has come up yet.
        if (s_leave_poll && s_leave_poll())
            return fail("left_before_boot");
        // Ctrl+C or a polite kill of a run without a window ends the wait as leaving does.
        if (pl_signal_stop_requested()) {
            std::fprintf(stderr, "nes_netplay: %s while waiting for the peers — leaving the match\n",
                         pl_signal_stop_name());
            return fail("left_before_boot");
        }
        if (timeout && nes_netplay_now_ms() - start > timeout) {
            std::fprintf(stderr, "nes_netplay: peers not connected after %u ms — returning to the lobby\n", timeout);
            return fail("connect_timeout");
        }
        pl_clock_sleep_ms(1);
    }
    // The driver gets the agreed text and both callbacks before it starts.
    nes_netplay_rb_set_modset(m.session_text, check_text, adopt_never);
    if (!nes_netplay_rb_start())
        return fail("driver_start");
    std::fprintf(stderr, "nes_netplay: boot barrier passed after %u ms (sram=%s)\n", nes_netplay_now_ms() - start,
                 m.battery_sync ? "host-authoritative" : "none");
    return 0;
}

int rez_net_boot()
{
    if (!g_netplay.active)
        return 0;
    // Trace hash and cycle count restart from zero, so values from whatever ran before do not
    // carry over into the match.
    rez_trace_enabled = 0;
    rez_trace_hash = 0;
    rez_trace_cycle = 0;
    rez_audio_enable(rez_session_audio_rate(48000));
    rez_video_apply_pending();
    const uint8_t bytes[4] = {0, 0, 0, 0};
    const uint32_t words[4] = {0, 0, 0, 0};
    // Clears the logical and game input, so a button held before the match does not reach its
    // first tick.
    rez_session_logical_input(bytes, 4);
    rez_session_game_input(words, 4);
    nes_rb_state_invalidate();
    return nes_netplay_boot_barrier() == 0 ? 0 : -1;
}
