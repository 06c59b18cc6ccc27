// Input-device mapper (see input_map.h).
#include "diagnostics/input_map.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Turns device and key snapshots into per-player masks of held console buttons, and keeps each
// player tied to a pad across changes of the device list. Each update replaces the snapshot and
// then runs reconnect, which matches stored pad texts to the listed devices. Sampling, rest checks
// and capture read only that snapshot, so their answers change only after a new update. Assign and
// configure build a proposed copy of all players, show it to the change callback and commit only
// when it is accepted; restore validates and commits directly.
struct input_map {
    uint32_t player_count; // 1..8
    uint32_t bindings;     // console buttons per player, 1..24
    input_map_change_fn change;
    void *user;
    input_map_player players[INPUT_MAP_MAX_PLAYERS];
    input_map_device devices[INPUT_MAP_MAX_DEVICES];
    uint64_t device_count;                     // 0..8
    int32_t assigned[INPUT_MAP_MAX_PLAYERS];   // assigned device id per player
    // The entry in assigned means something only while this is nonzero: zeroed memory leaves 0
    // there, which could also be a real device id.
    uint32_t connected[INPUT_MAP_MAX_PLAYERS]; // the assigned pad is present
    uint8_t keys[INPUT_MAP_KEYS];              // nonzero = pressed, by scancode
    uint8_t capture[INPUT_MAP_MAX_PLAYERS];    // 0 idle, 1 waiting for release, 2 for a press
    uint32_t gameplay_blocked;
};

namespace {

// The gap between the two limits lets a slightly off-centre stick count as resting, while only a
// firm push is captured. A reading of 12000 is neither at rest nor a capture.
constexpr int32_t kRestLimit = 7999;
constexpr int32_t kCaptureAxis = 20000;

enum : uint8_t { kCaptureIdle = 0, kCaptureRelease = 1, kCapturePress = 2 };

// Looks for the NUL within the field only, so unterminated input is never read past its end. The
// strcmp and "%s" uses elsewhere depend on this check having passed.
template <size_t N>
bool terminated(const char (&field)[N])
{
    return memchr(field, '\0', N) != nullptr;
}

template <size_t N>
void copy_text(char (&field)[N], const char *text)
{
    snprintf(field, N, "%s", text ? text : "");
}

bool valid_code(uint32_t code) { return !((code >= 33 && code <= 99) || (code >= 112 && code <= 999)); }

bool valid_player(const input_map *map, uint32_t player) { return map && player < map->player_count; }

bool pad_mode(const input_map_player &p) { return (p.mode & INPUT_MAP_MODE_PAD) != 0; }

const input_map_device *find_device(const input_map *map, int32_t id)
{
    for (uint64_t i = 0; i < map->device_count; ++i)
        if (map->devices[i].id == id)
            return &map->devices[i];
    return nullptr;
}

// Whether a stored pad identity names this device: the location text when one is stored,
// else the identity text.
bool same_device(const input_map_player &p, const input_map_device &d)
{
    if (p.device_location[0])
        return strcmp(p.device_location, d.location) == 0;
    return strcmp(p.device_identity, d.identity) == 0;
}

void label_from_device(input_map_player &p, const input_map_device &d)
{
    copy_text(p.label, d.name[0] ? d.name : "Gamepad");
}

// The connected pad of a player, or null.
const input_map_device *player_pad(const input_map *map, uint32_t player)
{
    if (!map->connected[player] || map->device_count == 0)
        return nullptr;
    return find_device(map, map->assigned[player]);
}

bool device_at_rest(const input_map_device &d)
{
    if (d.buttons != 0)
        return false;
    for (uint32_t a = 0; a < INPUT_MAP_AXES; ++a)
        if (d.axes[a] < -kRestLimit || d.axes[a] > kRestLimit)
            return false;
    return true;
}

// Checks only the first bindings entries of the key and code arrays. Entries beyond them may hold
// anything, which is harmless because sampling stops at the same count.
bool record_valid(const input_map *map, const input_map_player &r)
{
    if (r.mode > 3 || r.dead_zone > 100)
        return false;
    if (!terminated(r.device_identity) || !terminated(r.device_location) || !terminated(r.label))
        return false;
    for (uint32_t b = 0; b < map->bindings; ++b)
        if (r.keys[b] >= INPUT_MAP_KEYS || !valid_code(r.pad_bindings[b]))
            return false;
    return true;
}

// Runs after each change of devices or stored records. Players are handled in index order, so when
// two disconnected players store the same texts, the lower index claims a single matching pad and
// the other finds it taken.
void reconnect(input_map *map)
{
    for (uint32_t i = 0; i < map->player_count; ++i) {
        input_map_player &p = map->players[i];
        if (!pad_mode(p)) {
            map->connected[i] = 0;
            continue;
        }
        // The id alone is not enough, since it may now belong to another device; the stored texts
        // must match as well for the link to survive.
        if (map->connected[i]) {
            const input_map_device *d = find_device(map, map->assigned[i]);
            if (d && same_device(p, *d))
                continue;
        }
        map->connected[i] = 0;
        map->capture[i] = kCaptureIdle;
        if (!p.device_location[0] && !p.device_identity[0])
            continue;
        const input_map_device *match = nullptr;
        int matches = 0;
        for (uint64_t k = 0; k < map->device_count; ++k) {
            const input_map_device &d = map->devices[k];
            bool taken = false;
            // All other players are checked, including later ones, so a pad still linked to a
            // higher index is not taken by a lower one.
            for (uint32_t j = 0; j < map->player_count; ++j)
                if (j != i && map->connected[j] && map->assigned[j] == d.id)
                    taken = true;
            if (taken || !same_device(p, d))
                continue;
            match = &d;
            ++matches;
        }
        // Only a unique match is linked. With two free pads carrying the same texts, matches is 2
        // and the player stays disconnected rather than getting an arbitrary one.
        if (matches != 1)
            continue;
        map->connected[i] = 1;
        map->assigned[i] = match->id;
        if (!p.custom_label)
            label_from_device(p, *match);
    }
}

bool accepted(const input_map *map, const input_map_player *proposed)
{
    return !map->change || map->change(map->user, proposed, map->player_count) != 0;
}

} // namespace

input_map *input_map_create(uint32_t players, uint32_t bindings, input_map_change_fn callback, void *user)
{
    if (players < 1 || players > INPUT_MAP_MAX_PLAYERS || bindings < 1 || bindings > INPUT_MAP_MAX_BINDINGS)
        return nullptr;
    // Zeroed memory is already a valid start state: mode 0, code 0 for unbound, no pad linked and
    // capture idle. Only the dead zone needs a nonzero default.
    input_map *map = (input_map *)calloc(1, sizeof(input_map));
    if (!map)
        return nullptr;
    map->player_count = players;
    map->bindings = bindings;
    map->change = callback;
    map->user = user;
    for (input_map_player &p : map->players)
        p.dead_zone = INPUT_MAP_DEFAULT_DEAD_ZONE;
    return map;
}

void input_map_destroy(input_map *map) { free(map); }

void input_map_update(input_map *map, const input_map_device *devices, size_t count, const uint8_t *key_states,
                      size_t key_state_size)
{
    if (!map)
        return;
    memset(map->devices, 0, sizeof map->devices);
    map->device_count = 0;
    for (size_t i = 0; devices && i < count && map->device_count < INPUT_MAP_MAX_DEVICES; ++i) {
        const input_map_device &d = devices[i];
        if (!terminated(d.name) || !terminated(d.identity) || !terminated(d.location))
            continue;
        // Searches only the records already copied, so the first of several with the same id wins.
        // Skipped records do not use up one of the 8 places.
        if (find_device(map, d.id))
            continue;
        map->devices[map->device_count++] = d;
    }
    // Clearing first means that keys beyond a short key_states array read as released instead of
    // keeping their state from the previous update.
    memset(map->keys, 0, sizeof map->keys);
    if (key_states)
        memcpy(map->keys, key_states, key_state_size < INPUT_MAP_KEYS ? key_state_size : INPUT_MAP_KEYS);
    reconnect(map);
}

size_t input_map_devices(const input_map *map, input_map_device *out, size_t max)
{
    if (!map || !out)
        return 0;
    size_t n = map->device_count < max ? (size_t)map->device_count : max;
    memcpy(out, map->devices, n * sizeof(input_map_device));
    return n;
}

int input_map_device_label(const input_map *map, int32_t device_id, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = '\0';
    if (!map)
        return 0;
    const input_map_device *d = find_device(map, device_id);
    if (!d)
        return 0;
    unsigned same = 0, position = 0;
    // Counts devices with the same raw name and notes where this one falls. For the names A, B, A,
    // the third device gets same 2 and position 2, so its label is "A (2)".
    for (uint64_t i = 0; i < map->device_count; ++i) {
        if (strcmp(map->devices[i].name, d->name) != 0)
            continue;
        ++same;
        if (&map->devices[i] == d)
            position = same;
    }
    const char *name = d->name[0] ? d->name : "Gamepad";
    if (same > 1)
        snprintf(buffer, size, "%s (%u)", name, position);
    else
        snprintf(buffer, size, "%s", name);
    return 1;
}

int input_map_assign(input_map *map, uint32_t player, uint32_t mode, int32_t device_id)
{
    if (!valid_player(map, player) || mode > 3)
        return 0;
    // All edits go into this copy, so a missing device or a refusal by the callback leaves the
    // mapper as it was.
    input_map_player proposed[INPUT_MAP_MAX_PLAYERS];
    memcpy(proposed, map->players, sizeof proposed);
    input_map_player &p = proposed[player];
    const input_map_device *d = nullptr;
    if (mode & INPUT_MAP_MODE_PAD) {
        d = find_device(map, device_id);
        if (!d)
            return 0;
        p.mode = mode;
        // Takes the pad away from its current holder only. A disconnected player that merely
        // stores the same texts keeps them.
        for (uint32_t j = 0; j < map->player_count; ++j) {
            if (j == player || !map->connected[j] || map->assigned[j] != device_id)
                continue;
            proposed[j].mode &= ~INPUT_MAP_MODE_PAD;
            proposed[j].device_identity[0] = '\0';
            proposed[j].device_location[0] = '\0';
            proposed[j].label[0] = '\0';
        }
        // Must be decided before the new texts are copied below, because it compares the pad
        // stored so far with the chosen one.
        bool keep_label = p.custom_label && same_device(p, *d);
        if (!keep_label) {
            label_from_device(p, *d);
            p.custom_label = 0;
        }
        copy_text(p.device_identity, d->identity);
        copy_text(p.device_location, d->location);
    } else {
        p.mode = mode;
        p.device_identity[0] = '\0';
        p.device_location[0] = '\0';
        p.label[0] = '\0';
    }
    if (!accepted(map, proposed))
        return 0;
    memcpy(map->players, proposed, sizeof proposed);
    // Drops the link of a player who just lost the pad, so that two players never stay linked to
    // the same device.
    for (uint32_t j = 0; j < map->player_count; ++j)
        if (!pad_mode(map->players[j]))
            map->connected[j] = 0;
    if (d) {
        map->connected[player] = 1;
        map->assigned[player] = device_id;
    } else {
        map->connected[player] = 0;
    }
    map->capture[player] = kCaptureIdle;
    return 1;
}

int input_map_configure(input_map *map, uint32_t player, const input_map_player *record)
{
    if (!valid_player(map, player) || !record || !record_valid(map, *record))
        return 0;
    input_map_player proposed[INPUT_MAP_MAX_PLAYERS];
    memcpy(proposed, map->players, sizeof proposed);
    proposed[player] = *record;
    if (!accepted(map, proposed))
        return 0;
    // This refers to the live record, so the comparison has to come before the record is
    // overwritten.
    const input_map_player &old = map->players[player];
    bool same_pad = strcmp(old.device_identity, record->device_identity) == 0 &&
                    strcmp(old.device_location, record->device_location) == 0 && pad_mode(*record);
    map->players[player] = *record;
    if (!same_pad)
        map->connected[player] = 0;
    map->capture[player] = kCaptureIdle;
    reconnect(map);
    return 1;
}

int input_map_get_player(const input_map *map, uint32_t player, input_map_player *out)
{
    if (!valid_player(map, player) || !out)
        return 0;
    *out = map->players[player];
    return 1;
}

int input_map_restore(input_map *map, const input_map_player *records, uint32_t count)
{
    if (!map || !records || count != map->player_count)
        return 0;
    for (uint32_t i = 0; i < count; ++i)
        if (!record_valid(map, records[i]))
            return 0;
    memcpy(map->players, records, count * sizeof(input_map_player));
    // Zero is kCaptureIdle, so this cancels each capture. Clearing connected as well makes
    // reconnect match all pads afresh from the restored texts.
    memset(map->capture, 0, sizeof map->capture);
    memset(map->connected, 0, sizeof map->connected);
    reconnect(map);
    return 1;
}

int input_map_connected(const input_map *map, uint32_t player)
{
    if (!valid_player(map, player))
        return 0;
    if (map->players[player].mode & INPUT_MAP_MODE_KEYBOARD)
        return 1;
    return pad_mode(map->players[player]) && map->connected[player] ? 1 : 0;
}

const char *input_map_player_label(const input_map *map, uint32_t player)
{
    if (!valid_player(map, player))
        return "None";
    const input_map_player &p = map->players[player];
    if (!pad_mode(p))
        return (p.mode & INPUT_MAP_MODE_KEYBOARD) ? "Keyboard" : "None";
    if (p.label[0])
        return p.label;
    return map->connected[player] ? "Gamepad" : "Disconnected gamepad";
}

int input_map_binding_held(const input_map_device *device, uint32_t code, int32_t threshold)
{
    // Code 0 has to leave here, because code - 1 would wrap around and give an invalid shift
    // count.
    if (!device || code == 0)
        return 0;
    if (code <= 32)
        return (device->buttons >> (code - 1)) & 1u;
    // Code 105 gives axis (105 - 100) / 2 = 2 and, being odd, its positive direction; 104 is the
    // negative direction of the same axis.
    if (code >= INPUT_MAP_AXIS_CODE && code < INPUT_MAP_AXIS_CODE + 2 * INPUT_MAP_AXES) {
        uint32_t axis = (code - INPUT_MAP_AXIS_CODE) / 2;
        int32_t value = device->axes[axis];
        if (code & 1u)
            return value > threshold ? 1 : 0;
        return value < -threshold ? 1 : 0;
    }
    // The strict comparison keeps code 1000 out: its mask would be 0, and the test below would
    // then report it as held. Code 1005 gives mask 5, so buttons 1 and 3 must both be down.
    if (code > INPUT_MAP_COMBO_CODE) {
        uint32_t mask = code - INPUT_MAP_COMBO_CODE;
        return (device->buttons & mask) == mask ? 1 : 0;
    }
    return 0;
}

uint32_t input_map_sample(const input_map *map, uint32_t player)
{
    if (!valid_player(map, player) || map->gameplay_blocked)
        return 0;
    const input_map_player &p = map->players[player];
    const input_map_device *pad = player_pad(map, player);
    // The default of 25 percent gives 25 * 32767 / 100 = 8191 after integer division. At 100
    // percent the threshold is 32767, which no positive reading can exceed.
    int32_t threshold = (int32_t)(p.dead_zone * 32767u / 100u);
    uint32_t held = 0;
    for (uint32_t c = 0; c < map->bindings; ++c) {
        bool on = false;
        if ((p.mode & INPUT_MAP_MODE_KEYBOARD) && p.keys[c] != 0 && p.keys[c] < INPUT_MAP_KEYS && map->keys[p.keys[c]])
            on = true;
        if (!on && pad_mode(p) && pad && input_map_binding_held(pad, p.pad_bindings[c], threshold))
            on = true;
        // At most 24 bindings are allowed, so the shift always fits in the 32-bit mask.
        if (on)
            held |= 1u << c;
    }
    return held;
}

void input_map_gameplay_blocked(input_map *map, int flag)
{
    if (map)
        map->gameplay_blocked = flag ? 1 : 0;
}

int input_map_at_rest(const input_map *map, uint32_t player)
{
    if (!valid_player(map, player))
        return 1;
    const input_map_device *pad = player_pad(map, player);
    return !pad || device_at_rest(*pad) ? 1 : 0;
}

int input_map_capture_begin(input_map *map, uint32_t player)
{
    if (!valid_player(map, player))
        return 0;
    map->capture[player] = kCaptureRelease;
    return 1;
}

uint32_t input_map_capture_poll(input_map *map, uint32_t player)
{
    if (!valid_player(map, player))
        return 0;
    uint8_t &state = map->capture[player];
    if (state == kCaptureIdle)
        return 0;
    const input_map_device *pad = player_pad(map, player);
    // Waiting for rest keeps the press that opened the capture from being taken as the new
    // binding. This call returns 0 even when it moves on, so a result comes from a later poll at
    // the earliest.
    if (state == kCaptureRelease) {
        if (pad && !device_at_rest(*pad))
            return 0;
        state = kCapturePress;
        return 0;
    }
    if (!pad)
        return 0;
    // Buttons are tested before axes, so a button wins when both are active in the same snapshot.
    for (uint32_t n = 1; n <= 32; ++n) {
        if ((pad->buttons >> (n - 1)) & 1u) {
            state = kCaptureIdle;
            return n;
        }
    }
    for (uint32_t a = 0; a < INPUT_MAP_AXES; ++a) {
        int32_t v = pad->axes[a];
        if (v < -kCaptureAxis || v > kCaptureAxis) {
            state = kCaptureIdle;
            // Mirrors the decoding in input_map_binding_held: axis 2 at 25000 gives 100 + 4 + 1 =
            // 105, and at -25000 it gives 104.
            return INPUT_MAP_AXIS_CODE + 2 * a + (v > 0 ? 1 : 0);
        }
    }
    return 0;
}
