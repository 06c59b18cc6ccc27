// Console profiles: the constant table of the twenty consoles the launcher serves.
//
// Everything that differs between consoles and that a host does not describe itself
// lives in one row of `LauncherSystemProfile`. launcher_model_init chooses a row by the
// game description's `system_name` and stores a pointer to it in the model; every other
// reader goes through that pointer. No operation changes a row.
#pragma once

#include <stdint.h>

struct LauncherModel;
struct LauncherGameInfo;
struct LauncherDiscCheck;

// One pad button of a profile.
struct LauncherProfileButton {
  const char *label;
  int64_t id;  // 0 .. count-1 in table order
};

// One controller type a profile offers.
struct LauncherPadModeInfo {
  int32_t mode;  // mode id stored in the settings' pad_mode
  const char *label;
  int64_t button_count;  // buttons of this controller type
};

// Memory-card kinds (card_kind).
enum {
  LAUNCHER_CARD_NONE = 0,
  LAUNCHER_CARD_NATIVE_SAVE = 1,
  LAUNCHER_CARD_FILES = 2,
  LAUNCHER_CARD_HOST = 3,
};

struct LauncherSystemProfile {
  const char *key = nullptr;                       // console key ("nes", "psx", ...)
  const char *display_name = nullptr;              // console display name
  const char *family_key = nullptr;                // console family key, or null
  const char *media_word = nullptr;                // "ROM", "Disc", ...
  const LauncherProfileButton *buttons = nullptr;  // button_count rows
  int32_t button_count = 0;                        // at most 24
  const char *pad_picture = nullptr;               // file in the assets folder; empty or null: none
  const char *pad_picture_analog = nullptr;        // PlayStation row
  const char *pad_picture_digital = nullptr;       // PlayStation row
  int32_t player_limit = 0;                        // the model's player count never exceeds it
  int32_t switch_a = 0;                            // not read by the launcher
  int32_t binding_slots = 0;                       // 0, 1 or 2
  int32_t switch_b = 0;                            // not read by the launcher
  const LauncherPadModeInfo *pad_modes = nullptr;  // pad_mode_count controller types, or null
  int32_t pad_mode_count = 0;
  int32_t map_all_order_offered = 0;
  const int32_t *button_order = nullptr;  // eight button indices (N64, SNES rows), or null
  int32_t button_order_counts[2] = {};    // companions of button_order
  int32_t tpak_ports = 0;                 // Transfer Paks apply (N64)
  int32_t dashboard_tabbed = 0;           // memory-card tabs on the dashboard (PlayStation)
  int32_t card_kind = 0;                  // LAUNCHER_CARD_*
  int32_t card_slots = 0;                 // 1, or 2 for the PlayStation row
  // Used-blocks hook consulted before the sample mask; null in every row.
  int (*card_blocks_hook)(const LauncherModel *model, int slot, uint16_t *mask) = nullptr;
  int32_t switches[16] = {};     // per-console switches, not read by the launcher
  int32_t ws_cells_offered = 0;  // widescreen cell count offered (Genesis)
  int32_t disc_based = 0;        // images are discs checked by the disc flow
  int (*disc_verifier)(LauncherModel *model, LauncherDiscCheck *check) = nullptr;  // null in every row
  int32_t verdict_by_serial = 0;                   // the verdict block shows the disc identity
  uint32_t hotkey_mask = 0;                        // bit per hotkey the hotkeys panel shows
  const char *const *dashboard_panels = nullptr;   // null-terminated panel ids
  const char *const *settings_panels = nullptr;    // null-terminated panel ids
  const char *const *controller_panels = nullptr;  // null-terminated panel ids
  const char *const *screen_kinds = nullptr;       // screen_kind_count names, or null
  int32_t screen_kind_count = 0;
  const char *const *rom_patterns = nullptr;  // rom_pattern_count file patterns
  int64_t rom_pattern_count = 0;
  const char *rom_file_label = nullptr;          // picker description of the ROM type
  const char *const *renderer_labels = nullptr;  // null-terminated, or null
  int32_t audio_switch = 0;                      // read by the audio controls
  const char *brand_picture = nullptr;           // empty when none
  const char *wordmark_picture = nullptr;        // or null
};

extern const LauncherSystemProfile kSystemProfileSaturn;
extern const LauncherSystemProfile kSystemProfile_smsgg;
extern const LauncherSystemProfile kSystemProfile3do;
extern const LauncherSystemProfile kSystemProfileCdi;
extern const LauncherSystemProfile kSystemProfile_vb;
extern const LauncherSystemProfile kSystemProfileDreamcastBios;
extern const LauncherSystemProfile kSystemProfileDreamcast;
extern const LauncherSystemProfile kSystemProfile3ds;
extern const LauncherSystemProfile kSystemProfileNds;
extern const LauncherSystemProfile kSystemProfileGbc;
extern const LauncherSystemProfile kSystemProfileGb;
extern const LauncherSystemProfile kSystemProfileGenesis;
extern const LauncherSystemProfile kSystemProfileNes;
extern const LauncherSystemProfile kSystemProfileN64;
extern const LauncherSystemProfile kSystemProfileGba;
extern const LauncherSystemProfile kSystemProfileVita;
extern const LauncherSystemProfile kSystemProfilePsp;
extern const LauncherSystemProfile kSystemProfilePs2;
extern const LauncherSystemProfile kSystemProfilePsx;
extern const LauncherSystemProfile kSystemProfileSnes;

// The twenty rows in table order (for listing; count LAUNCHER_PROFILE_COUNT).
enum { LAUNCHER_PROFILE_COUNT = 20 };
extern const LauncherSystemProfile *const kSystemProfiles[LAUNCHER_PROFILE_COUNT];

// Chooses the row for a game description: its system_name compared with the known
// console names (whole text, ASCII case ignored); without a match the PlayStation row
// when the description offers pad modes, window sizes, renderers, a BIOS or
// supersampling, else the SNES row. A null description gives the SNES row. Never null.
const LauncherSystemProfile *launcher_profile_choose(const LauncherGameInfo *game);

// Whole-text equality without regard to ASCII case; null equals nothing.
int launcher_text_equal_nocase(const char *a, const char *b);
