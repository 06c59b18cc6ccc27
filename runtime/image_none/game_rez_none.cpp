// The empty image of the interpreter-only host: no program name, nothing translated, no hook
// sites, no RAM views. Every lookup finds nothing, so the interpreter runs every instruction.
#include "runtime/game_rez.h"

const rez_view_row VIEWS[REZ_NATIVE_VIEW_ROWS] = {};
const rez_view_row PROFILE_VIEWS[REZ_NATIVE_VIEW_ROWS] = {};
const rez_view_row CHECKED_VIEWS[REZ_NATIVE_VIEW_ROWS] = {};
const rez_view_row CHECKED_PROFILE_VIEWS[REZ_NATIVE_VIEW_ROWS] = {};
const rez_cross_entry CROSS[REZ_NATIVE_CROSS_ENTRIES] = {};
const uint8_t PRG_CODE_BYTES[REZ_NATIVE_CODE_BYTES] = {};
const uint64_t PRG_GUARD_HASH[REZ_NATIVE_WINDOWS] = {};

const char *const rez_native_program_name = nullptr;
const char *const rez_native_display_name = nullptr;
const uint32_t rez_native_prg_hash = 0;
const uint32_t rez_native_cart_hash = 0;
const uint8_t rez_native_console = 0;
const uint32_t rez_native_fds_bios_crc32 = 0;
const char *const rez_native_fds_image_path = nullptr;
const char *const rez_native_mod_game_id = nullptr;
const char *const rez_native_mod_target_crc32 = nullptr;
const rez_native_hook_site rez_native_hook_sites[1] = {};
const uint32_t rez_native_hook_site_count = 0;
const rez_native_ram_view rez_native_ram_views[1] = {};
const uint32_t rez_native_ram_view_count = 0;
