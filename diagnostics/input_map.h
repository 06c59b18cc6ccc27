// Input-device mapper: from game pads and the keyboard to the players of an emulated console.
//
// The owner samples the platform's devices into plain input_map_device records and hands
// them over with input_map_update; the mapper itself calls no platform interface. Per player
// it keeps a mode (keyboard, game pad or both), a dead zone, one binding code per console
// button for the pad, one key per console button for the keyboard, and the identity of the
// assigned pad. It re-finds a player's pad after the device list changes, labels players and
// devices for menus, turns bindings into a mask of held console buttons, and captures a new
// binding (wait for the pad to rest, then take the first control that moves).
//
// Binding codes (unsigned 32-bit), shared by stored bindings, capture results and
// input_map_binding_held:
//   0              unbound, never held
//   1..32          pad button n (bit n - 1 of the device's button mask)
//   100..111       axis direction: axis (code - 100) / 2; even code negative, odd positive
//   1000           empty combination: accepted when stored, never held
//   1001 and up    button combination: mask = code - 1000, bit i = button i + 1, held when
//                  every button of the mask is held
//   33..99, 112..999 are invalid: never held, refused when stored.
//
// All state is in one fixed-size record allocated by input_map_create; nothing is allocated
// afterwards. One thread calls every operation. A null mapper or a player index at or above
// the player count is a failure: 0, null or "None" (and 1 for input_map_at_rest).
#pragma once

#include <stddef.h>
#include <stdint.h>

inline constexpr uint32_t INPUT_MAP_MAX_PLAYERS = 8;
inline constexpr uint32_t INPUT_MAP_MAX_BINDINGS = 24;
inline constexpr uint32_t INPUT_MAP_MAX_DEVICES = 8;
inline constexpr uint32_t INPUT_MAP_AXES = 6;
inline constexpr uint32_t INPUT_MAP_KEYS = 512;         // scancodes 0..511
inline constexpr uint32_t INPUT_MAP_MODE_KEYBOARD = 1u; // mode bit 0
inline constexpr uint32_t INPUT_MAP_MODE_PAD = 2u;      // mode bit 1
inline constexpr uint32_t INPUT_MAP_DEFAULT_DEAD_ZONE = 25;
inline constexpr int32_t INPUT_MAP_HOST_THRESHOLD = 16383; // axis threshold the host passes
inline constexpr uint32_t INPUT_MAP_AXIS_CODE = 100;       // first axis-direction code
inline constexpr uint32_t INPUT_MAP_COMBO_CODE = 1000;     // empty combination

// One device's state, filled by the owner and copied whole by input_map_update.
struct input_map_device {
    int32_t id;         // the platform's id of the open device; unique within one list
    uint32_t buttons;   // held buttons, bit n - 1 for button n
    char name[64];      // display name, NUL-terminated, may be empty
    char identity[40];  // short identifying text; compared when no location is stored
    char location[128]; // longer identifying text; compared first when one is stored
    int16_t axes[6];    // axis positions -32768..32767
};
static_assert(sizeof(input_map_device) == 252, "input_map_device layout");

// One player's settings: what is stored, restored and shown to the change callback.
struct input_map_player {
    uint32_t mode;             // bit 0 keyboard, bit 1 pad; 0..3
    uint32_t dead_zone;        // percent 0..100, default 25
    uint32_t pad_bindings[24]; // binding code per console button
    uint16_t keys[24];         // scancode per console button, 0 = none, at most 511
    char device_identity[40];  // identity text of the assigned pad
    char device_location[128]; // location text of the assigned pad
    char label[64];            // what menus show for the player's pad
    uint32_t custom_label;     // the owner chose the label; kept when the same pad returns
};
static_assert(sizeof(input_map_player) == 388, "input_map_player layout");

// Consulted by input_map_assign and input_map_configure with the proposed records of every
// player; nonzero accepts, zero refuses (nothing changes).
typedef int (*input_map_change_fn)(void *user, const input_map_player *proposed, uint32_t player_count);

struct input_map;

// Creates a mapper for players (1..8) with bindings console buttons each (1..24); every
// player starts with mode 0, dead zone 25 and nothing bound. callback may be null. Null on
// bad counts or when out of memory. Free it with input_map_destroy.
input_map *input_map_create(uint32_t players, uint32_t bindings, input_map_change_fn callback, void *user);
void input_map_destroy(input_map *map);

// Replaces the device list (records whose texts are not terminated within their fields, or
// whose id repeats an earlier record's, are skipped; at most 8 are kept) and the key states
// (key_state_size bytes indexed by scancode, nonzero = pressed; at most 512 are used; null
// clears them), then re-finds every pad player's device.
void input_map_update(input_map *map, const input_map_device *devices, size_t count, const uint8_t *key_states,
                      size_t key_state_size);
// Copies up to max device records of the current list into out; returns how many.
size_t input_map_devices(const input_map *map, input_map_device *out, size_t max);
// A device's menu label: its name ("Gamepad" when empty), followed by " (n)" when several
// devices share the name, n its 1-based position among them. 0 for a null buffer or size 0
// (nothing written) or an unknown id ("" written).
int input_map_device_label(const input_map *map, int32_t device_id, char *buffer, size_t size);

// Sets a player's mode (0..3) and, for pad modes, its pad (which must be in the list; a
// player using that pad loses pad mode and its pad texts). Keyboard-only and none clear the
// pad texts. Cancels a capture in progress. 1 / 0 (refused: nothing changes).
int input_map_assign(input_map *map, uint32_t player, uint32_t mode, int32_t device_id);
// Replaces one player's settings after the same checks as input_map_restore. The player
// stays connected only when its pad texts are unchanged and it keeps pad mode; then every
// pad is re-found. Cancels a capture in progress. 1 / 0.
int input_map_configure(input_map *map, uint32_t player, const input_map_player *record);
// Copies one player's settings. 1 / 0.
int input_map_get_player(const input_map *map, uint32_t player, input_map_player *out);
// Replaces every player's settings (count must equal the player count). Each record needs
// mode <= 3, dead zone <= 100, terminated texts and, for each console button, a key <= 511
// and a valid binding code; any failure changes nothing. Not shown to the change callback.
// Cancels captures and re-finds every pad. 1 / 0.
int input_map_restore(input_map *map, const input_map_player *records, uint32_t count);

// 1 when the player has keyboard mode or its assigned pad is present.
int input_map_connected(const input_map *map, uint32_t player);
// "None", "Keyboard", the pad label, "Gamepad" or "Disconnected gamepad". The text belongs to
// the mapper and stays valid until the next change of that player.
const char *input_map_player_label(const input_map *map, uint32_t player);

// The binding-code test on one device with the given axis threshold (the host passes
// 16383): 1 held / 0 not held, invalid code or null device.
int input_map_binding_held(const input_map_device *device, uint32_t code, int32_t threshold);
// Held console buttons of a player, bit c for button c (keyboard keys and pad bindings, the
// pad's axes against dead zone x 32767 / 100). 0 while gameplay is blocked.
uint32_t input_map_sample(const input_map *map, uint32_t player);
// While flag is set every sample is 0 (for menus that take the input).
void input_map_gameplay_blocked(input_map *map, int flag);
// 1 when the player's pad holds no button and every axis lies within -7999..7999, or when
// it has no pad present.
int input_map_at_rest(const input_map *map, uint32_t player);

// Starts capturing a binding for the player. 1 / 0.
int input_map_capture_begin(input_map *map, uint32_t player);
// Call repeatedly after input_map_capture_begin: 0 while waiting (first for the pad to rest,
// then for a press); then the captured binding code, once: the lowest held button n gives
// n; otherwise the first axis beyond +-20000 gives 100 + 2 x axis (+1 when positive).
uint32_t input_map_capture_poll(input_map *map, uint32_t player);
