// What two peers must share to play together: the session keys the netplay glue registers
// ("input", "seats", "mods", and the runner's "timing" and "vw"), the session reference (a
// fixed-length name of a whole "nes-session/1" text), the identity of this build and of the
// cartridge image, and the machine profiles with their contract names.
//
// Identity is process-wide and filled on first use. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int {
    NES_NET_REFERENCE_LENGTH = 50, // "sha256:" + 43 base64url characters
    NES_NET_REFERENCE_SIZE = 51,
};

// Profile bits.
enum : uint32_t {
    NES_PROFILE_LLE = 1,
    NES_PROFILE_LEGACY = 2,
    NES_PROFILE_HLE = 4,
    NES_PROFILE_FRAME = 8,
    NES_PROFILE_LLE_APU = 16,
    NES_PROFILE_HLE_APU = 32,
    NES_PROFILE_FRAME_APU = 64,
    NES_PROFILE_WAIT = 128,
    NES_PROFILE_NATIVE = 256,
    NES_PROFILE_NATIVE_APU = 512,
};

// Registers "input", "seats" and "mods" (again: new functions, the offer kept), then "timing"
// and "vw" only when no key of that name exists yet.
void nes_runner_register_session_keys();
// Registers "input", "seats" and "mods" and installs the "mods" offer.
void nes_netplay_register_input_contract();

// Writes "sha256:" + base64url(SHA-256(text)) into out (at least 51 bytes); returns 50.
int nes_netplay_session_reference(const char *text, char *out);
// SHA-256 of a byte range.
void nes_sha256(const void *data, size_t length, uint8_t out[32]);

const char *nes_netplay_identity_game_version();
uint32_t nes_netplay_identity_build_fp();
const uint8_t *nes_netplay_identity_build_sha256();
// Reads and hashes the cartridge image file: 1, or 0 (nothing changed).
int nes_netplay_identity_set_rom_file(const char *path);
void nes_netplay_identity_set_rom(const void *data, size_t length);
const char *nes_netplay_identity_rom_sha256(); // 64 hex digits, "" before identification
uint32_t nes_netplay_identity_content_fp();    // 0 before identification
// The 32-bit fold of a digest (big-endian words combined by xor; 0 becomes 1).
uint32_t nes_netplay_fingerprint(const uint8_t digest[32]);

uint32_t nes_netplay_cycle_profile(const char *ppu_name);
uint32_t nes_netplay_apu_profile(uint32_t profile);
const char *nes_netplay_cycle_contract(const char *ppu_name);
const char *nes_netplay_profile_contract(uint32_t profile);
int nes_netplay_profile_compatible(uint32_t profile, uint32_t local_qualified, uint32_t remote_qualified);
uint32_t nes_netplay_profile_choose(uint32_t base, uint32_t common);
void nes_netplay_profile_identity(const char *text, uint32_t profile, uint8_t out[32]);
// This peer's cycle profile and qualified profiles.
uint32_t nes_netplay_local_cycle_profile();
uint32_t nes_netplay_local_qualified_profiles();

// Tests: forgets the identity (the next query hashes the executable again) and the ROM digest,
// and the remembered width.
void nes_netplay_identity_reset_for_tests();
