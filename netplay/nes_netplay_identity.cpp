// Session keys, session reference, build and ROM identity, machine profiles (see
// netplay/nes_netplay_identity.h).
#include "netplay/nes_netplay_identity.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hw_machine.h"
#include "core/hw_native_wait.h"
#include "hw/apu/hw_apu.h"
#include "hw/ppu/hw_ppu.h"
#include "netplay/nes_netplay_internal.h"
#include "platform/pl_digest.h"
#include "platform/pl_file.h"
#include "platform/pl_os.h"
#include "runtime/rez_session_keys.h"
#include "runtime/rez_width.h"

namespace {

// Works out what this peer tells another before a match and decides whether the other peer's
// answer fits. Each session key pairs a describe function, which writes the local value as text,
// with an apply function, which returns 1 to accept an incoming value or 0 to refuse it. Most keys
// only compare the two texts, while "timing" and "vw" change the running machine. The build digest
// is computed once on demand into s_id, whereas the ROM digest waits for a caller to supply the
// image. The profile functions work on bit masks and turn them into contract names.
const char k_version[] = "0.2.0";

// The build half and the ROM half are filled independently, so either may be present without the
// other. A fingerprint of 0 means the matching digest was never obtained. rom_hex holds 64 digits
// and a terminator.
struct identity {
    int filled;
    int hashed; // the executable was read
    uint8_t build[32];
    char version[96];
    uint32_t build_fp;
    char rom_hex[65];
    uint32_t content_fp;
};
identity s_id;

// The width a match replaced, put back by the "vw" restore.
int s_vw_mode = -1;
// Meaningful only while s_vw_mode is 0 or more; a mode of -1 says that no width has been saved.
int s_vw_width = 0;

// Streams the file through SHA-256 in 64 KiB pieces. An open or read failure returns 0 with out
// untouched; an empty file still succeeds and yields the digest of no bytes.
int hash_file(const char *path, uint8_t out[32])
{
    const int fd = pl_file_open_read(path, 1);
    if (fd < 0)
        return 0;
    pl_sha256_ctx ctx;
    pl_sha256_init(&ctx);
    // Static to keep 64 KiB off the stack. The function is therefore not reentrant and relies on
    // the main-thread rule.
    static uint8_t buffer[1 << 16];
    for (;;) {
        const long long n = pl_file_read(fd, buffer, sizeof buffer);
        if (n < 0) {
            pl_file_close(fd);
            return 0;
        }
        if (n == 0)
            break;
        pl_sha256_update(&ctx, buffer, (size_t)n);
    }
    pl_file_close(fd);
    pl_sha256_final(&ctx, out);
    return 1;
}

void fill_identity()
{
    if (s_id.filled)
        return;
    // Set before the work, so a failed hash is not retried and later queries keep giving the same
    // answer.
    s_id.filled = 1;
    char path[4096];
    if (pl_os_exe_path(path, sizeof path) && hash_file(path, s_id.build)) {
        s_id.hashed = 1;
        s_id.build_fp = nes_netplay_fingerprint(s_id.build);
        // The first six digest bytes become twelve hex digits, so "0.2.0" turns into an
        // 18-character string that differs between builds.
        std::snprintf(s_id.version, sizeof s_id.version, "%.18s+%02x%02x%02x%02x%02x%02x", k_version, s_id.build[0],
                      s_id.build[1], s_id.build[2], s_id.build[3], s_id.build[4], s_id.build[5]);
    } else {
        // A failed read leaves zeros and a build fingerprint of 0, which no real digest can
        // produce because the fold turns 0 into 1.
        std::memset(s_id.build, 0, sizeof s_id.build);
        s_id.build_fp = 0;
        std::snprintf(s_id.version, sizeof s_id.version, "%s+unhashed", k_version);
    }
}

// ---- Keys ----

void input_describe(char *value, size_t size)
{
    // Without bundled inputs and with the LLE implementation this gives "2:03ff:cycle-lle-c2".
    // input_apply compares the whole text, so a difference in any field refuses the match.
    std::snprintf(value, size, "%u:03ff:%s", nes_netplay_bundled_inputs() ? 3u : 2u,
                  nes_netplay_cycle_contract(rez_ppu_implementation()));
}

int input_apply(const char *value)
{
    char own[96];
    input_describe(own, sizeof own);
    return value && std::strcmp(value, own) == 0;
}

void seats_describe(char *value, size_t size)
{
    if (!nes_netplay_bundled_inputs()) {
        std::snprintf(value, size, "single");
        return;
    }
    // A first entry of 0 means the boot barrier has not settled the player counts yet, so there
    // are no numbers to list.
    if (g_netplay.seat_players[0] == 0) {
        std::snprintf(value, size, "auto");
        return;
    }
    // A seat count outside 1..4 falls back to 2, which keeps the loop inside the four entries of
    // seat_players.
    const int seats = g_netplay.seats >= 1 && g_netplay.seats <= 4 ? g_netplay.seats : 2;
    size_t used = 0;
    value[0] = 0;
    for (int i = 0; i < seats && used < size; i++) {
        const int n =
            std::snprintf(value + used, size - used, "%s%u", i ? "," : "", (unsigned)g_netplay.seat_players[i]);
        if (n < 0)
            break;
        // snprintf returns the length it wanted, so used can pass size when the text is cut. The
        // loop condition then stops before size - used could wrap. Two seats with 2 and 1 players
        // give "2,1".
        used += (size_t)n;
    }
}

int seats_apply(const char *value)
{
    char own[96];
    seats_describe(own, sizeof own);
    return value && std::strcmp(value, own) == 0;
}

// Turns a missing callback or an empty identity into "none", so two peers without mods compare
// equal.
void mods_value(void (*identity_fn)(char *, size_t), char *value, size_t size)
{
    char text[80] = "";
    if (identity_fn)
        identity_fn(text, sizeof text);
    std::snprintf(value, size, "%s", text[0] ? text : "none");
}

void mods_describe(char *value, size_t size)
{
    mods_value(nes_netplay_mod_services()->committed_identity, value, size);
}
void mods_offer(char *value, size_t size) { mods_value(nes_netplay_mod_services()->offer_identity, value, size); }

// Compares against the committed identity, not the offered one. A mismatch also sets an error
// token, which the other apply functions here do not do.
int mods_apply(const char *value)
{
    char own[96];
    mods_describe(own, sizeof own);
    if (value && std::strcmp(value, own) == 0)
        return 1;
    std::fprintf(stderr,
                 "nes_netplay: this peer's mods differ from the host's (host %.16s, here %.16s); match the host's "
                 "mods in the lobby\n",
                 value ? value : "", own);
    nes_netplay_set_error("mod_set_mismatch");
    return 0;
}

void mods_restore()
{
    const nes_netplay_mod_ops *mods = nes_netplay_mod_services();
    if (!mods->end_temporary)
        return;
    char before[96], after[96];
    // The identity has to be read before the temporary selection ends, because the comparison
    // afterwards decides whether the user is told of a change.
    mods_value(mods->offer_identity, before, sizeof before);
    mods->end_temporary();
    mods_value(mods->offer_identity, after, sizeof after);
    if (std::strcmp(before, after) != 0)
        std::fprintf(stderr,
                     "nes_netplay: the host's mods end with the match; this peer's own selection is back (%.16s)\n",
                     after);
}

void timing_describe(char *value, size_t size)
{
    std::snprintf(value, size, "%d:%u", (int)rez_region(), (unsigned)rez_extra_scanlines());
}

int timing_apply(const char *value)
{
    int region = 0;
    unsigned lines = 0;
    // Catches trailing text: "0:10" converts two fields and passes, while "0:10x" converts three
    // and is refused.
    char extra = 0;
    if (!value || std::sscanf(value, "%d:%u%c", &region, &lines, &extra) != 2)
        return 0;
    // The region can only be matched, never adopted. The extra scanline count is taken over from
    // the peer, up to 262.
    if (region != (int)rez_region() || lines > 262)
        return 0;
    return rez_set_extra_scanlines(lines) ? 1 : 0;
}

void vw_describe(char *value, size_t size) { std::snprintf(value, size, "%d", rez_video_width()); }

int vw_apply(const char *value)
{
    if (!value || !value[0])
        return 0;
    char *end = nullptr;
    const long width = std::strtol(value, &end, 10);
    // strtol would accept a leading blank or sign, so those are refused by hand. The width must be
    // even and within 256..864: "256" passes, "257" and "256x" do not.
    if (*end || value[0] == '-' || value[0] == '+' || value[0] == ' ' || width < 256 || width > 864 || (width & 1))
        return 0;
    // Saved on the first apply only. A second apply before the restore would otherwise record the
    // match's width as the user's own.
    if (s_vw_mode < 0) {
        s_vw_mode = rez_video_mode();
        s_vw_width = rez_video_width();
    }
    rez_video_request_width((int)width);
    rez_video_apply_pending();
    return 1;
}

void vw_restore()
{
    if (s_vw_mode < 0)
        return;
    // A nonzero mode is restored as a mode; mode 0 is restored through the saved width.
    if (s_vw_mode != 0)
        rez_video_set_mode(s_vw_mode);
    else
        rez_video_request_width(s_vw_width);
    rez_video_apply_pending();
    // Clearing the saved mode makes a repeated restore do nothing and lets the next match save
    // afresh.
    s_vw_mode = -1;
    s_vw_width = 0;
}

const char k_b64url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

} // namespace

void nes_netplay_register_input_contract()
{
    nes_netplay_session_register("input", input_describe, input_apply, nullptr);
    nes_netplay_session_register("seats", seats_describe, seats_apply, nullptr);
    nes_netplay_session_register("mods", mods_describe, mods_apply, mods_restore);
    nes_netplay_session_set_offer("mods", mods_offer);
}

void nes_runner_register_session_keys()
{
    nes_netplay_register_input_contract();
    if (!nes_netplay_session_has("timing"))
        nes_netplay_session_register("timing", timing_describe, timing_apply, nullptr);
    if (!nes_netplay_session_has("vw"))
        nes_netplay_session_register("vw", vw_describe, vw_apply, vw_restore);
}

void nes_sha256(const void *data, size_t length, uint8_t out[32]) { pl_sha256(data, length, out); }

int nes_netplay_session_reference(const char *text, char *out)
{
    uint8_t digest[32];
    nes_sha256(text ? text : "", text ? std::strlen(text) : 0, digest);
    std::memcpy(out, "sha256:", 7);
    int o = 7;
    // Fewer than six bits wait between bytes, so the older bits shifted off the top of acc have
    // already been written out.
    uint32_t acc = 0;
    int bits = 0;
    for (int i = 0; i < 32; i++) {
        acc = acc << 8 | digest[i];
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out[o++] = k_b64url[(acc >> bits) & 63];
        }
    }
    // 32 bytes are 256 bits: 42 full characters and four bits over. Those four are padded with two
    // zero bits into the 43rd character, and no "=" is added.
    if (bits > 0)
        out[o++] = k_b64url[(acc << (6 - bits)) & 63];
    out[o] = 0;
    return o;
}

// Folds eight 32-bit words into one. Zero is kept out of the results because the fingerprint
// fields use it for "not identified".
uint32_t nes_netplay_fingerprint(const uint8_t digest[32])
{
    uint32_t fp = 0;
    for (int i = 0; i < 8; i++)
        fp ^= (uint32_t)digest[4 * i] << 24 | (uint32_t)digest[4 * i + 1] << 16 | (uint32_t)digest[4 * i + 2] << 8 |
              digest[4 * i + 3];
    return fp ? fp : 1;
}

const char *nes_netplay_identity_game_version()
{
    fill_identity();
    return s_id.version;
}

uint32_t nes_netplay_identity_build_fp()
{
    fill_identity();
    return s_id.build_fp;
}

const uint8_t *nes_netplay_identity_build_sha256()
{
    fill_identity();
    return s_id.build;
}

// Null or empty data returns early and keeps whatever ROM identity was set before.
void nes_netplay_identity_set_rom(const void *data, size_t length)
{
    if (!data || length == 0)
        return;
    uint8_t digest[32];
    nes_sha256(data, length, digest);
    pl_hex_lower(digest, 32, s_id.rom_hex);
    s_id.content_fp = nes_netplay_fingerprint(digest);
}

int nes_netplay_identity_set_rom_file(const char *path)
{
    if (!path || !path[0])
        return 0;
    uint8_t *data = nullptr;
    size_t size = 0;
    // Accepts at most 2^31 - 1 bytes. The buffer belongs to this function after a successful read
    // and is freed on both paths below.
    if (pl_file_read_whole(path, 1, ((uint64_t)1 << 31) - 1, &data, &size) != PL_FILE_READ_OK)
        return 0;
    if (size == 0) {
        std::free(data);
        return 0;
    }
    nes_netplay_identity_set_rom(data, size);
    std::free(data);
    return 1;
}

const char *nes_netplay_identity_rom_sha256() { return s_id.rom_hex; }
uint32_t nes_netplay_identity_content_fp() { return s_id.content_fp; }

uint32_t nes_netplay_cycle_profile(const char *name)
{
    if (!name)
        return 0;
    if (!std::strcmp(name, "LLE"))
        return NES_PROFILE_LLE;
    if (!std::strcmp(name, "HLE"))
        return NES_PROFILE_HLE;
    if (!std::strcmp(name, "FRAME"))
        return NES_PROFILE_FRAME;
    if (!std::strcmp(name, "NATIVE"))
        return NES_PROFILE_NATIVE;
    return 0;
}

// The result replaces the base bit and is not added to it. Legacy, unknown or combined masks give
// 0.
uint32_t nes_netplay_apu_profile(uint32_t profile)
{
    switch (profile) {
    case NES_PROFILE_LLE:
        return NES_PROFILE_LLE_APU;
    case NES_PROFILE_HLE:
        return NES_PROFILE_HLE_APU;
    case NES_PROFILE_FRAME:
        return NES_PROFILE_FRAME_APU;
    case NES_PROFILE_NATIVE:
        return NES_PROFILE_NATIVE_APU;
    default:
        return 0;
    }
}

const char *nes_netplay_cycle_contract(const char *name)
{
    switch (nes_netplay_cycle_profile(name)) {
    case NES_PROFILE_LLE:
        return "cycle-lle-c2";
    case NES_PROFILE_HLE:
        return "cycle-hle-c2";
    case NES_PROFILE_FRAME:
        return "cycle-frame-c1";
    case NES_PROFILE_NATIVE:
        return "cycle-native-c1";
    default:
        return "cycle-unsupported";
    }
}

// Each key is a sum of profile bits: 144 is 16 (LLE with APU) plus 128 (wait), hence
// "cycle-lle-apu1-wait1-c2". A new combination needs its own row, or it reports
// "cycle-unsupported".
const char *nes_netplay_profile_contract(uint32_t profile)
{
    static const struct {
        uint32_t profile;
        const char *name;
    } k_rows[] = {
        {1, "cycle-lle-c2"},
        {2, "legacy-c1"},
        {4, "cycle-hle-c2"},
        {8, "cycle-frame-c1"},
        {16, "cycle-lle-apu1-c2"},
        {32, "cycle-hle-apu1-c2"},
        {64, "cycle-frame-apu1-c1"},
        {129, "cycle-lle-wait1-c2"},
        {132, "cycle-hle-wait1-c2"},
        {136, "cycle-frame-wait1-c1"},
        {144, "cycle-lle-apu1-wait1-c2"},
        {160, "cycle-hle-apu1-wait1-c2"},
        {192, "cycle-frame-apu1-wait1-c1"},
        {256, "cycle-native-c1"},
        {384, "cycle-native-wait1-c1"},
        {512, "cycle-native-apu1-c1"},
        {640, "cycle-native-apu1-wait1-c1"},
    };
    for (const auto &row : k_rows)
        if (row.profile == profile)
            return row.name;
    return "cycle-unsupported";
}

int nes_netplay_profile_compatible(uint32_t profile, uint32_t local_qualified, uint32_t remote_qualified)
{
    // With the wait bit removed exactly one bit must remain. 144 leaves 16 and passes; 5 leaves
    // two bits and 128 leaves none, so both fail.
    const uint32_t base = profile & ~NES_PROFILE_WAIT;
    if (base == 0 || (base & (base - 1)) != 0)
        return 0;
    // Bits from 1024 up name no profile, and 130 is legacy plus wait, which has no contract row
    // either.
    if (profile >= 1024 || profile == 130)
        return 0;
    return (profile & local_qualified) == profile && (profile & remote_qualified) == profile;
}

uint32_t nes_netplay_profile_choose(uint32_t base, uint32_t common)
{
    if (base == NES_PROFILE_LEGACY)
        return common & NES_PROFILE_LEGACY;
    if (base != NES_PROFILE_LLE && base != NES_PROFILE_HLE && base != NES_PROFILE_FRAME && base != NES_PROFILE_NATIVE)
        return 0;
    if (!(common & base))
        return 0;
    uint32_t chosen = base;
    // With base 1 and common 145 (1 + 16 + 128), sound is 16, so it replaces the base and the wait
    // bit makes the result 144.
    const uint32_t sound = nes_netplay_apu_profile(base);
    if (sound && (common & sound))
        chosen = sound;
    if (common & NES_PROFILE_WAIT)
        chosen |= NES_PROFILE_WAIT;
    return chosen;
}

void nes_netplay_profile_identity(const char *text, uint32_t profile, uint8_t out[32])
{
    // Layout: 8 tag bytes, 4 profile bytes, then the 32-byte digest of the text. The profile is
    // written low byte first by shifts, so peers of either byte order hash the same message.
    uint8_t message[44];
    std::memcpy(message, "NESPROF1", 8);
    for (int i = 0; i < 4; i++)
        message[8 + i] = (uint8_t)(profile >> (8 * i));
    nes_sha256(text ? text : "", text ? std::strlen(text) : 0, message + 12);
    nes_sha256(message, sizeof message, out);
}

uint32_t nes_netplay_local_cycle_profile() { return nes_netplay_cycle_profile(rez_ppu_implementation()); }

uint32_t nes_netplay_local_qualified_profiles()
{
    const uint32_t cycle = nes_netplay_local_cycle_profile();
    uint32_t q = cycle;
    // An unsupported implementation has cycle 0 and gains no APU bit here. LLE with both features
    // gives 1 + 16 + 128 = 145.
    if (rez_apu_operation_available())
        q |= nes_netplay_apu_profile(cycle);
    if (rez_native_wait_available())
        q |= NES_PROFILE_WAIT;
    return q;
}

void nes_netplay_identity_reset_for_tests()
{
    s_id = identity{};
    s_vw_mode = -1;
    s_vw_width = 0;
}
