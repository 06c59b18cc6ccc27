// Input-device mapper: binding codes, device updates and reconnection, labels, assignment,
// configuration and restore checks, sampling and binding capture. Devices are plain records
// made by the tests, as the host makes them from its platform's pads.
#include "diagnostics/input_map.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Lets a unique_ptr own the C handle, so the map is freed even when an ASSERT macro leaves a test
// early. unique_ptr doesn't call the deleter for a null pointer, so a refused create needs no
// special handling.
struct MapDeleter {
    void operator()(input_map *m) const { input_map_destroy(m); }
};
using MapPtr = std::unique_ptr<input_map, MapDeleter>;

// Builds one host record. The zero fill leaves every button up and every axis centred, and
// snprintf cuts long texts and always terminates them. A test that needs an unterminated text
// therefore has to overwrite the array afterwards.
input_map_device dev(int32_t id, const char *name, const char *identity = "", const char *location = "")
{
    input_map_device d;
    memset(&d, 0, sizeof d);
    d.id = id;
    snprintf(d.name, sizeof d.name, "%s", name);
    snprintf(d.identity, sizeof d.identity, "%s", identity);
    snprintf(d.location, sizeof d.location, "%s", location);
    return d;
}

// Passes the complete device list of one frame. A pad that is absent from the vector counts as
// unplugged, so callers must repeat the pads that stay. The default arguments stand for a frame
// without any key states.
void update(input_map *m, const std::vector<input_map_device> &devices, const uint8_t *keys = nullptr, size_t n = 0)
{
    input_map_update(m, devices.data(), devices.size(), keys, n);
}

// Returns a copy of the stored settings, so a change to it reaches the map only through configure
// or restore. The copy starts as 0xAB bytes, so a field the getter left unwritten would show up as
// garbage. EXPECT is used because gtest's ASSERT macros can't be used in a function that returns a
// value.
input_map_player player(input_map *m, uint32_t index)
{
    input_map_player p;
    memset(&p, 0xAB, sizeof p);
    EXPECT_EQ(input_map_get_player(m, index, &p), 1);
    return p;
}

// Folds the return value and the text into one string: a leading "!" means the call returned 0. An
// unknown id must give exactly "!", which needs a terminator written at the start of the buffer,
// since the buffer is pre-filled with 'Z'. The size may not exceed the 64 bytes of the local
// buffer.
std::string label_of(input_map *m, int32_t id, size_t size = 64)
{
    char buf[64];
    memset(buf, 'Z', sizeof buf);
    int ok = input_map_device_label(m, id, buf, size);
    return (ok ? "" : "!") + std::string(buf);
}

} // namespace

// Pins the code layout: 0 is unbound, 1 to 32 are single buttons, 100 + 2 * axis is the negative
// direction and one more the positive, and 1000 + mask needs every button in the mask. Codes in
// the gaps, such as 33, 99, 112 and 999, are never held.
TEST(InputMap, BindingCodesFollowTheirTable)
{
    input_map_device d = dev(1, "Pad");
    d.buttons = (1u << 0) | (1u << 2) | (1u << 31); // buttons 1, 3 and 32
    // The values sit on both sides of the threshold 16383 used below. The comparison is strict:
    // 16384 on axis 0 holds code 101, while 16383 on axis 2 doesn't hold 105. Axes 4 and 5 carry
    // the extremes of int16_t.
    d.axes[0] = 16384;
    d.axes[1] = -16384;
    d.axes[2] = 16383;
    d.axes[3] = -16383;
    d.axes[4] = 32767;
    d.axes[5] = -32768;
    // The combination rows subtract 1000 to get the mask: 1005 gives 5, bits 0 and 2, which are
    // both down, while 1007 also needs bit 1, which is up. Code 1000 has an empty mask and counts
    // as not held, although no button is missing. At threshold 32767 only -32768 can still pass,
    // so 110 is held and 109 isn't.
    struct Case {
        uint32_t code;
        int32_t threshold;
        int held;
    } cases[] = {
        {0, 0, 0},
        {1, 0, 1},
        {2, 0, 0},
        {3, 0, 1},
        {32, 0, 1},
        {31, 0, 0},
        {33, 0, 0},
        {50, 0, 0},
        {99, 0, 0},
        {101, 16383, 1},
        {100, 16383, 0},
        {102, 16383, 1},
        {103, 16383, 0},
        {105, 16383, 0},
        {104, 16383, 0},
        {106, 16383, 0},
        {107, 16383, 0},
        {109, 32766, 1},
        {109, 32767, 0},
        {110, 32767, 1},
        {111, 32767, 0},
        {112, 0, 0},
        {999, 0, 0},
        {1000, 0, 0},
        {1001, 0, 1},
        {1002, 0, 0},
        {1005, 0, 1} /* buttons 1+3 */,
        {1007, 0, 0} /* 1+2+3 */,
        {1000 + 0x80000005u, 0, 1} /* 1+3+32 */,
        {0xFFFFFFFFu, 0, 0},
    };
    for (const Case &k : cases)
        EXPECT_EQ(input_map_binding_held(&d, k.code, k.threshold), k.held) << k.code << " @" << k.threshold;
    // A missing device holds nothing, whatever the code.
    EXPECT_EQ(input_map_binding_held(nullptr, 1, 0), 0);

    // Host threshold 16383: 16384 holds the positive direction, 16383 does not.
    input_map_device e = dev(2, "Pad");
    struct Edge {
        int16_t value;
        uint32_t code;
        int held;
    } edges[] = {{16384, 101, 1}, {16383, 101, 0}, {-16384, 100, 1}, {-16383, 100, 0}, {0, 100, 0}, {0, 101, 0}};
    for (const Edge &k : edges) {
        e.axes[0] = k.value;
        EXPECT_EQ(input_map_binding_held(&e, k.code, INPUT_MAP_HOST_THRESHOLD), k.held) << k.value << " " << k.code;
    }
}

// Accepts 1 to 8 players and 1 to 24 bindings, and tests both ends and the values just outside
// them. The rest covers null maps and player indexes out of range, which must give a neutral
// answer instead of failing.
TEST(InputMap, CreateChecksCountsAndNullMapsFailQuietly)
{
    struct Case {
        uint32_t players, bindings;
        bool ok;
    } cases[] = {{1, 1, true}, {8, 24, true}, {0, 8, false}, {9, 8, false}, {2, 0, false}, {2, 25, false}};
    for (const Case &k : cases) {
        MapPtr m(input_map_create(k.players, k.bindings, nullptr, nullptr));
        EXPECT_EQ(m != nullptr, k.ok) << k.players << "x" << k.bindings;
    }
    // With two players, index 2 used below is the first invalid one.
    MapPtr m(input_map_create(2, 8, nullptr, nullptr));
    ASSERT_TRUE(m);
    // A new player starts with a dead zone of 25 percent and with neither keyboard nor pad
    // enabled.
    input_map_player p = player(m.get(), 1);
    EXPECT_EQ(p.dead_zone, 25u);
    EXPECT_EQ(p.mode, 0u);
    EXPECT_STREQ(input_map_player_label(m.get(), 0), "None");

    input_map_player out;
    EXPECT_EQ(input_map_get_player(m.get(), 2, &out), 0);
    EXPECT_EQ(input_map_get_player(nullptr, 0, &out), 0);
    EXPECT_STREQ(input_map_player_label(m.get(), 2), "None");
    EXPECT_STREQ(input_map_player_label(nullptr, 0), "None");
    // Rest is the one query here that answers 1 for a bad index or a null map: where there is no
    // pad, nothing can be held down.
    EXPECT_EQ(input_map_at_rest(m.get(), 7), 1);
    EXPECT_EQ(input_map_at_rest(nullptr, 0), 1);
    EXPECT_EQ(input_map_sample(m.get(), 2), 0u);
    EXPECT_EQ(input_map_connected(m.get(), 2), 0);
    EXPECT_EQ(input_map_capture_begin(m.get(), 2), 0);
    EXPECT_EQ(input_map_capture_poll(nullptr, 0), 0u);
    EXPECT_EQ(input_map_assign(m.get(), 2, 1, 0), 0);
    // The record was read from this same map and is valid, so the index alone is the reason for
    // the refusal.
    EXPECT_EQ(input_map_configure(m.get(), 2, &p), 0);
    EXPECT_EQ(input_map_restore(nullptr, &p, 1), 0);
    input_map_device devs[1];
    EXPECT_EQ(input_map_devices(nullptr, devs, 1), 0u);
    // These calls return nothing, so the check is simply that they come back without a crash.
    input_map_update(nullptr, nullptr, 0, nullptr, 0);
    input_map_gameplay_blocked(nullptr, 1);
    input_map_destroy(nullptr);
}

// Checks which records survive an update: unterminated texts and repeated ids are dropped, the
// order of the list is kept, and what is left is cut at eight.
TEST(InputMap, UpdateSkipsBadRecordsAndKeepsAtMostEight)
{
    MapPtr m(input_map_create(1, 8, nullptr, nullptr));
    ASSERT_TRUE(m);
    std::vector<input_map_device> list;
    list.push_back(dev(1, "A"));
    input_map_device bad_name = dev(2, "B");
    // Filling the whole array leaves no terminator, which makes the record invalid. The same is
    // done to the identity and the location below, each in a record whose other texts are good.
    memset(bad_name.name, 'x', sizeof bad_name.name);
    list.push_back(bad_name);
    input_map_device bad_identity = dev(3, "C");
    memset(bad_identity.identity, 'x', sizeof bad_identity.identity);
    list.push_back(bad_identity);
    input_map_device bad_location = dev(4, "D");
    memset(bad_location.location, 'x', sizeof bad_location.location);
    list.push_back(bad_location);
    // For a repeated id the first record wins, so the name checked below stays "A".
    list.push_back(dev(1, "duplicate id"));
    // Ten more good records, but id 1 already holds a slot, so only 10 to 16 fit. They land in
    // slots 1 to 7, hence the 9 + i below.
    for (int i = 10; i < 20; ++i)
        list.push_back(dev(i, "More"));
    update(m.get(), list);
    input_map_device out[12];
    ASSERT_EQ(input_map_devices(m.get(), out, 12), 8u);
    EXPECT_EQ(out[0].id, 1);
    EXPECT_STREQ(out[0].name, "A");
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(out[i].id, 9 + i);
    // A smaller output array limits the copy, and the result is the number copied, not the number
    // known.
    EXPECT_EQ(input_map_devices(m.get(), out, 3), 3u);
    // An update replaces the list instead of adding to it, so an empty one removes every device.
    update(m.get(), {});
    EXPECT_EQ(input_map_devices(m.get(), out, 12), 0u);
}

// Numbers are given only where a name is shared, and they follow the position in the list, not the
// id: id 7 comes before id 6 and so becomes "Pad (2)". Empty names are treated as "Gamepad" before
// they are counted, which is why ids 3 and 4 are numbered too.
TEST(InputMap, DeviceLabelsNumberSharedNames)
{
    MapPtr m(input_map_create(1, 8, nullptr, nullptr));
    ASSERT_TRUE(m);
    update(m.get(), {dev(5, "Pad"), dev(9, "Stick"), dev(7, "Pad"), dev(3, ""), dev(4, ""), dev(6, "Pad")});
    // A short buffer cuts the text but the call still succeeds: size 3 leaves room for "St" and
    // the terminator. Only the unknown id 42 returns 0, with an empty text.
    struct Case {
        int32_t id;
        size_t size;
        std::string expected; // "!" first: the call returned 0
    } cases[] = {
        {5, 64, "Pad (1)"},     {7, 64, "Pad (2)"}, {6, 64, "Pad (3)"}, {9, 64, "Stick"}, {3, 64, "Gamepad (1)"},
        {4, 64, "Gamepad (2)"}, {9, 3, "St"},       {7, 5, "Pad "},     {42, 64, "!"},
    };
    for (const Case &k : cases)
        EXPECT_EQ(label_of(m.get(), k.id, k.size), k.expected) << k.id;
    // With size 0 there isn't even room for a terminator, so the buffer must stay untouched.
    char keep[4] = "abc";
    EXPECT_EQ(input_map_device_label(m.get(), 5, keep, 0), 0);
    EXPECT_STREQ(keep, "abc");
    EXPECT_EQ(input_map_device_label(m.get(), 5, nullptr, 10), 0);
}

// The mode is a pair of bits, 1 for keyboard and 2 for pad, so 3 is both and 4 is invalid. A pad
// belongs to at most one player: assigning it takes it from its former owner, along with the texts
// stored there.
TEST(InputMap, AssignMovesAPadAndKeepsCustomLabels)
{
    MapPtr m(input_map_create(3, 8, nullptr, nullptr));
    ASSERT_TRUE(m);
    update(m.get(), {dev(1, "Pad One", "guid-a", "usb-1"), dev(2, "", "guid-b", "")});
    EXPECT_EQ(input_map_assign(m.get(), 0, 4, 1), 0);  // bad mode
    EXPECT_EQ(input_map_assign(m.get(), 0, 2, 99), 0); // not in the list
    // Assigning copies the pad's identity and location into the player's record. These are what a
    // later reconnection compares, because the id can change.
    ASSERT_EQ(input_map_assign(m.get(), 0, 3, 1), 1);
    EXPECT_EQ(input_map_connected(m.get(), 0), 1);
    EXPECT_STREQ(input_map_player_label(m.get(), 0), "Pad One");
    input_map_player p0 = player(m.get(), 0);
    EXPECT_STREQ(p0.device_identity, "guid-a");
    EXPECT_STREQ(p0.device_location, "usb-1");

    // An unnamed pad is labelled "Gamepad".
    ASSERT_EQ(input_map_assign(m.get(), 1, 2, 2), 1);
    EXPECT_STREQ(input_map_player_label(m.get(), 1), "Gamepad");

    // Player 2 takes player 0's pad: player 0 keeps its keyboard bit only.
    ASSERT_EQ(input_map_assign(m.get(), 2, 2, 1), 1);
    p0 = player(m.get(), 0);
    EXPECT_EQ(p0.mode, 1u);
    EXPECT_STREQ(p0.device_identity, "");
    EXPECT_STREQ(p0.device_location, "");
    EXPECT_STREQ(p0.label, "");
    EXPECT_STREQ(input_map_player_label(m.get(), 0), "Keyboard");
    EXPECT_EQ(input_map_connected(m.get(), 0), 1); // keyboard mode
    EXPECT_EQ(input_map_connected(m.get(), 2), 1);

    // A custom label survives re-assigning the same pad, not another one.
    input_map_player p2 = player(m.get(), 2);
    snprintf(p2.label, sizeof p2.label, "%s", "Left hand");
    // The flag, not the text, marks the label as the user's own. Assigning the same pad again
    // keeps it, while another pad clears the flag and brings its own label.
    p2.custom_label = 1;
    ASSERT_EQ(input_map_configure(m.get(), 2, &p2), 1);
    EXPECT_STREQ(input_map_player_label(m.get(), 2), "Left hand");
    ASSERT_EQ(input_map_assign(m.get(), 2, 2, 1), 1);
    EXPECT_STREQ(input_map_player_label(m.get(), 2), "Left hand");
    ASSERT_EQ(input_map_assign(m.get(), 2, 2, 2), 1);
    EXPECT_STREQ(input_map_player_label(m.get(), 2), "Gamepad");
    EXPECT_EQ(player(m.get(), 2).custom_label, 0u);
    // Player 1 lost pad 2 to player 2.
    EXPECT_STREQ(input_map_player_label(m.get(), 1), "None");

    // Modes 0 and 1 clear the pad texts.
    ASSERT_EQ(input_map_assign(m.get(), 2, 0, 0), 1);
    input_map_player cleared = player(m.get(), 2);
    EXPECT_EQ(cleared.mode, 0u);
    EXPECT_STREQ(cleared.device_identity, "");
    EXPECT_STREQ(cleared.label, "");
    EXPECT_EQ(input_map_connected(m.get(), 2), 0);
}

namespace {

// Records what the change callback was shown and holds the answer it gives, so a test can refuse
// or allow a change.
struct Veto {
    int calls = 0;
    int answer = 1;
    uint32_t seen_count = 0;
    input_map_player seen[INPUT_MAP_MAX_PLAYERS];
};

// Copies the proposal, since the tests look at it after the call that made it has returned. The
// count must fit the seen array.
int veto_change(void *user, const input_map_player *proposed, uint32_t count)
{
    Veto *v = (Veto *)user;
    v->calls++;
    v->seen_count = count;
    memcpy(v->seen, proposed, count * sizeof *proposed);
    return v->answer;
}

} // namespace

// The callback is asked before a change is stored. It receives the records of all players with the
// change already applied, and an answer of 0 leaves the map as it was.
TEST(InputMap, ChangeCallbackSeesProposalsAndCanRefuse)
{
    // The map keeps a pointer to this object, so it is declared first and destroyed after the map.
    Veto v;
    MapPtr m(input_map_create(2, 4, veto_change, &v));
    ASSERT_TRUE(m);
    update(m.get(), {dev(1, "Pad", "guid", "")});
    v.answer = 0;
    // The one call shows both players with the new mode and label at index 1, yet the stored
    // record still has mode 0 and no pad is connected.
    EXPECT_EQ(input_map_assign(m.get(), 1, 2, 1), 0);
    EXPECT_EQ(v.calls, 1);
    EXPECT_EQ(v.seen_count, 2u);
    EXPECT_EQ(v.seen[1].mode, 2u);
    EXPECT_STREQ(v.seen[1].label, "Pad");
    EXPECT_EQ(player(m.get(), 1).mode, 0u);
    EXPECT_EQ(input_map_connected(m.get(), 1), 0);

    input_map_player p = player(m.get(), 0);
    p.dead_zone = 50;
    EXPECT_EQ(input_map_configure(m.get(), 0, &p), 0);
    EXPECT_EQ(v.seen[0].dead_zone, 50u);
    EXPECT_EQ(player(m.get(), 0).dead_zone, 25u);

    v.answer = 1;
    // The same record that was refused above is now accepted, so only the callback's answer made
    // the difference.
    EXPECT_EQ(input_map_configure(m.get(), 0, &p), 1);
    EXPECT_EQ(player(m.get(), 0).dead_zone, 50u);

    // Restore does not ask.
    int before = v.calls;
    // These records come from the map itself and are valid, so restore succeeds, and the unchanged
    // call count shows that the callback was left out.
    input_map_player both[2] = {player(m.get(), 0), player(m.get(), 1)};
    EXPECT_EQ(input_map_restore(m.get(), both, 2), 1);
    EXPECT_EQ(v.calls, before);
}

// Each row spoils one field of a valid record and expects configure and restore to give the same
// verdict on it.
TEST(InputMap, ConfigureAndRestoreRefuseBadRecords)
{
    MapPtr m(input_map_create(2, 4, nullptr, nullptr));
    ASSERT_TRUE(m);
    input_map_player good = player(m.get(), 0);
    // Valid edge values: the empty combination 1000, a button combination, the last axis code 111,
    // the last button 32 and the last key 511.
    good.pad_bindings[0] = 1000;
    good.pad_bindings[1] = 1001;
    good.pad_bindings[2] = 111;
    good.pad_bindings[3] = 32;
    good.keys[0] = 511;
    // Entries past the console's button count are not checked.
    good.pad_bindings[4] = 50;
    good.keys[5] = 9999;
    // The lambdas capture nothing, so they convert to plain function pointers. Rows that return 1
    // mark the inside of a limit, such as dead zone 100 next to 101.
    struct Case {
        const char *what;
        void (*spoil)(input_map_player &);
        int ok;
    } cases[] = {
        {"good", [](input_map_player &) {}, 1},
        {"mode 4", [](input_map_player &p) { p.mode = 4; }, 0},
        {"dead zone 101", [](input_map_player &p) { p.dead_zone = 101; }, 0},
        {"dead zone 100", [](input_map_player &p) { p.dead_zone = 100; }, 1},
        {"key 512", [](input_map_player &p) { p.keys[1] = 512; }, 0},
        {"code 33", [](input_map_player &p) { p.pad_bindings[0] = 33; }, 0},
        {"code 99", [](input_map_player &p) { p.pad_bindings[3] = 99; }, 0},
        {"code 112", [](input_map_player &p) { p.pad_bindings[0] = 112; }, 0},
        {"code 999", [](input_map_player &p) { p.pad_bindings[0] = 999; }, 0},
        {"code 100", [](input_map_player &p) { p.pad_bindings[0] = 100; }, 1},
        {"label unterminated", [](input_map_player &p) { memset(p.label, 'x', sizeof p.label); }, 0},
        {"identity unterminated", [](input_map_player &p) { memset(p.device_identity, 'x', sizeof p.device_identity); },
         0},
        {"location unterminated", [](input_map_player &p) { memset(p.device_location, 'x', sizeof p.device_location); },
         0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Starts again from the good record, so changes from one row don't carry over into the
        // next.
        input_map_player r = good;
        k.spoil(r);
        input_map_player before = player(m.get(), 1);
        EXPECT_EQ(input_map_configure(m.get(), 1, &r), k.ok);
        input_map_player after = player(m.get(), 1);
        if (k.ok) {
            // An accepted record comes back byte for byte, including the out-of-range values in
            // the entries past the button count.
            EXPECT_EQ(memcmp(&after, &r, sizeof r), 0);
        } else {
            // A refused record must change nothing at all, so the whole record is compared.
            EXPECT_EQ(memcmp(&after, &before, sizeof r), 0);
        }
        // The spoiled record is second, behind a good one, so a bad record anywhere in the set
        // must refuse the whole restore.
        input_map_player pair[2] = {good, r};
        input_map_player p0 = player(m.get(), 0);
        EXPECT_EQ(input_map_restore(m.get(), pair, 2), k.ok);
        if (!k.ok) {
            input_map_player still = player(m.get(), 0);
            EXPECT_EQ(memcmp(&still, &p0, sizeof p0), 0);
        }
    }
    EXPECT_EQ(input_map_configure(m.get(), 0, nullptr), 0);
    input_map_player one[1] = {good};
    EXPECT_EQ(input_map_restore(m.get(), one, 1), 0); // count must equal the player count
}

// A player's pad is recognised by its stored identity and location, and only when exactly one
// device fits.
TEST(InputMap, PadsReconnectByTheirStoredIdentity)
{
    MapPtr m(input_map_create(2, 8, nullptr, nullptr));
    ASSERT_TRUE(m);
    update(m.get(), {dev(10, "Pad", "guid-x", "port-1")});
    ASSERT_EQ(input_map_assign(m.get(), 0, 2, 10), 1);

    // The steps run in order on one map, so each starts from the state the last one left. Keeping
    // id 12 isn't enough once its location differs, while a new id at port-1 is accepted. The
    // label is taken from the device on reconnection and otherwise stays, so "Pad Renamed"
    // outlives the step with two candidates.
    struct Step {
        const char *what;
        std::vector<input_map_device> devices;
        int connected;
        const char *label;
    } steps[] = {
        {"unplugged", {}, 0, "Pad"},
        {"another pad only", {dev(11, "Other", "guid-y", "port-2")}, 0, "Pad"},
        {"same location, new id", {dev(12, "Pad", "guid-x", "port-1")}, 1, "Pad"},
        {"id kept, other location", {dev(12, "Pad", "guid-x", "port-9")}, 0, "Pad"},
        // Location is compared first: the same identity at another port is not this pad.
        {"identity only matches", {dev(13, "Pad", "guid-x", "port-3")}, 0, "Pad"},
        {"back at its port, renamed", {dev(14, "Pad Renamed", "guid-x", "port-1")}, 1, "Pad Renamed"},
        {"two candidates at the same location",
         {dev(20, "Pad", "guid-x", "port-1"), dev(21, "Pad", "guid-x", "port-1")},
         0,
         "Pad Renamed"},
        {"one of them left", {dev(21, "Pad", "guid-x", "port-1")}, 1, "Pad"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        update(m.get(), s.devices);
        EXPECT_EQ(input_map_connected(m.get(), 0), s.connected);
        EXPECT_STREQ(input_map_player_label(m.get(), 0), s.label);
        EXPECT_EQ(player(m.get(), 0).mode, 2u); // settings survive unplugging
    }
}

// Without a location the identity is all there is to compare, so identical pads need a further
// rule: a pad held by another player is no candidate, and the match must be the only one left.
TEST(InputMap, IdenticalPadsReconnectOnlyWhenExactlyOneIsFree)
{
    MapPtr m(input_map_create(2, 8, nullptr, nullptr));
    ASSERT_TRUE(m);
    // Two identical pads without a location: told apart by nothing but their ids.
    update(m.get(), {dev(1, "Twin", "guid-t", ""), dev(2, "Twin", "guid-t", "")});
    ASSERT_EQ(input_map_assign(m.get(), 0, 2, 1), 1);
    ASSERT_EQ(input_map_assign(m.get(), 1, 2, 2), 1);
    EXPECT_EQ(input_map_connected(m.get(), 0), 1);
    EXPECT_EQ(input_map_connected(m.get(), 1), 1);
    // Player 0's pad is unplugged and comes back with a new id while player 1 holds pad 2.
    update(m.get(), {dev(2, "Twin", "guid-t", "")});
    EXPECT_EQ(input_map_connected(m.get(), 0), 0);
    EXPECT_EQ(input_map_connected(m.get(), 1), 1);
    update(m.get(), {dev(2, "Twin", "guid-t", ""), dev(3, "Twin", "guid-t", "")});
    EXPECT_EQ(input_map_connected(m.get(), 0), 1); // pad 2 is taken, pad 3 is the only free one
    EXPECT_EQ(input_map_connected(m.get(), 1), 1);
    // Both vanish and both come back: the first player sees two free candidates and waits.
    update(m.get(), {});
    update(m.get(), {dev(4, "Twin", "guid-t", ""), dev(5, "Twin", "guid-t", "")});
    EXPECT_EQ(input_map_connected(m.get(), 0), 0);
    // Player 0 took neither pad, so both are still free when player 1 is matched, and that match
    // is ambiguous as well.
    EXPECT_EQ(input_map_connected(m.get(), 1), 0);
    EXPECT_STREQ(input_map_player_label(m.get(), 0), "Twin"); // the stored label stays
}

TEST(InputMap, RestoreReconnectsAndConfigureKeepsAnUnchangedPad)
{
    MapPtr m(input_map_create(2, 4, nullptr, nullptr));
    ASSERT_TRUE(m);
    update(m.get(), {dev(7, "Pad", "guid-r", "loc-r")});
    input_map_player saved[2];
    // Zeroed records have terminated texts and unbound codes, so restore accepts them with only
    // the fields below filled in.
    memset(saved, 0, sizeof saved);
    saved[0].mode = 2;
    saved[0].dead_zone = 25;
    snprintf(saved[0].device_identity, sizeof saved[0].device_identity, "guid-r");
    snprintf(saved[0].device_location, sizeof saved[0].device_location, "loc-r");
    saved[1].mode = 2;
    snprintf(saved[1].device_identity, sizeof saved[1].device_identity, "guid-r");
    snprintf(saved[1].device_location, sizeof saved[1].device_location, "loc-r");
    // Both records describe the same pad. Player 0 gets it, and player 1 finds no free match.
    // Neither record has a stored label: player 0 takes the device's name, and player 1 falls back
    // to "Disconnected gamepad".
    ASSERT_EQ(input_map_restore(m.get(), saved, 2), 1);
    EXPECT_EQ(input_map_connected(m.get(), 0), 1);
    EXPECT_EQ(input_map_connected(m.get(), 1), 0); // the only match is player 0's
    EXPECT_STREQ(input_map_player_label(m.get(), 0), "Pad");
    EXPECT_STREQ(input_map_player_label(m.get(), 1), "Disconnected gamepad");

    input_map_player p = player(m.get(), 0);
    // Only a binding changes, so configure must keep the connected pad instead of dropping it.
    p.pad_bindings[0] = 1;
    ASSERT_EQ(input_map_configure(m.get(), 0, &p), 1);
    EXPECT_EQ(input_map_connected(m.get(), 0), 1);
    // Without the pad bit the player gives its pad up, even though the record passed in still
    // names it.
    p.mode = 1;
    ASSERT_EQ(input_map_configure(m.get(), 0, &p), 1);
    EXPECT_EQ(input_map_connected(m.get(), 0), 1); // keyboard
    EXPECT_STREQ(input_map_player_label(m.get(), 0), "Keyboard");
    // Player 0 left pad mode: player 1's stored pad is free now and found at the next update.
    update(m.get(), {dev(7, "Pad", "guid-r", "loc-r")});
    EXPECT_STREQ(input_map_player_label(m.get(), 1), "Pad");
}

// Each bit of a sample is one binding, set by its key or its pad code. The dead zone percentage
// becomes the axis threshold: 25 percent of 32767 cuts to 8191, so 8191 is ignored and 8192
// counts.
TEST(InputMap, SamplingCombinesKeysAndPadWithTheDeadZone)
{
    MapPtr m(input_map_create(2, 6, nullptr, nullptr));
    ASSERT_TRUE(m);
    input_map_device pad = dev(1, "Pad", "g", "");
    update(m.get(), {pad});
    ASSERT_EQ(input_map_assign(m.get(), 0, 3, 1), 1);
    input_map_player p = player(m.get(), 0);
    p.keys[0] = 30;
    p.keys[1] = 511;
    p.pad_bindings[2] = 2;    // button 2
    p.pad_bindings[3] = 101;  // axis 0 positive
    p.pad_bindings[4] = 1006; // buttons 2 and 3 together
    p.pad_bindings[5] = 1000; // empty combination: never
    ASSERT_EQ(input_map_configure(m.get(), 0, &p), 1);

    uint8_t keys[INPUT_MAP_KEYS] = {};
    // Buttons 6u are buttons 2 and 3, which hold code 2 in slot 2 and code 1006 in slot 4, hence
    // two result bits. With only 511 key states given, key 511 is past the end and counts as up.
    struct Case {
        const char *what;
        uint32_t dead_zone;
        uint32_t buttons;
        int16_t axis0;
        int key30, key511;
        size_t key_size;
        uint32_t expected;
    } cases[] = {
        {"nothing", 25, 0, 0, 0, 0, 512, 0},
        {"key 30", 25, 0, 0, 1, 0, 512, 1u << 0},
        {"key 511", 25, 0, 0, 0, 1, 512, 1u << 1},
        {"key 511 beyond the given states", 25, 0, 0, 0, 1, 511, 0},
        {"button 2", 25, 2u, 0, 0, 0, 512, 1u << 2},
        {"buttons 2 and 3", 25, 6u, 0, 0, 0, 512, (1u << 2) | (1u << 4)},
        {"axis inside the dead zone", 25, 0, 8191, 0, 0, 512, 0},
        {"axis beyond 25 percent", 25, 0, 8192, 0, 0, 512, 1u << 3},
        {"dead zone 0: any movement", 0, 0, 1, 0, 0, 512, 1u << 3},
        {"dead zone 0: rest is not held", 0, 0, 0, 0, 0, 512, 0},
        {"dead zone 100: never positive", 100, 0, 32767, 0, 0, 512, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        p.dead_zone = k.dead_zone;
        ASSERT_EQ(input_map_configure(m.get(), 0, &p), 1);
        pad.buttons = k.buttons;
        pad.axes[0] = k.axis0;
        // Both keys are written for each row, so a key pressed in one row doesn't stay down in the
        // next.
        keys[30] = (uint8_t)k.key30;
        keys[511] = (uint8_t)k.key511;
        // Sampling reads the state of the last update, so the new buttons, axis and keys have no
        // effect before this call.
        update(m.get(), {pad}, keys, k.key_size);
        EXPECT_EQ(input_map_sample(m.get(), 0), k.expected);
    }
    // Dead zone 100, negative direction: only -32768 counts.
    p.dead_zone = 100;
    p.pad_bindings[3] = 100;
    ASSERT_EQ(input_map_configure(m.get(), 0, &p), 1);
    pad.buttons = 0;
    pad.axes[0] = -32767;
    update(m.get(), {pad});
    EXPECT_EQ(input_map_sample(m.get(), 0), 0u);
    pad.axes[0] = -32768;
    update(m.get(), {pad});
    EXPECT_EQ(input_map_sample(m.get(), 0), 1u << 3);

    input_map_gameplay_blocked(m.get(), 1);
    EXPECT_EQ(input_map_sample(m.get(), 0), 0u);
    // Blocking only hides the result: the axis shows up again without another update.
    input_map_gameplay_blocked(m.get(), 0);
    EXPECT_EQ(input_map_sample(m.get(), 0), 1u << 3);

    // Keyboard-only: the pad is ignored; pad-only: the keys are ignored.
    keys[30] = 1;
    update(m.get(), {pad}, keys, sizeof keys);
    p.mode = 1;
    ASSERT_EQ(input_map_configure(m.get(), 0, &p), 1);
    // The axis is still at -32768, but without the pad bit only key 30 is seen. Player 1 was never
    // given a mode, so the same key does nothing for it.
    EXPECT_EQ(input_map_sample(m.get(), 0), 1u << 0);
    EXPECT_EQ(input_map_sample(m.get(), 1), 0u);
}

// An axis counts as at rest strictly inside 8000, so 7999 passes and 8000 doesn't, in both
// directions. Any single button breaks rest, and a missing pad is at rest.
TEST(InputMap, AtRestAllowsSmallAxisNoise)
{
    MapPtr m(input_map_create(1, 4, nullptr, nullptr));
    ASSERT_TRUE(m);
    input_map_device pad = dev(1, "Pad", "g", "");
    EXPECT_EQ(input_map_at_rest(m.get(), 0), 1); // no pad
    update(m.get(), {pad});
    ASSERT_EQ(input_map_assign(m.get(), 0, 2, 1), 1);
    struct Case {
        int axis;
        int16_t value;
        uint32_t buttons;
        int rest;
    } cases[] = {{0, 7999, 0, 1},  {5, -7999, 0, 1},    {2, 8000, 0, 0},
                 {3, -8000, 0, 0}, {0, 0, 1u << 31, 0}, {0, 0, 0, 1}};
    for (const Case &k : cases) {
        input_map_device d = pad;
        d.axes[k.axis] = k.value;
        d.buttons = k.buttons;
        update(m.get(), {d});
        EXPECT_EQ(input_map_at_rest(m.get(), 0), k.rest) << k.axis << " " << k.value;
    }
    update(m.get(), {});
    EXPECT_EQ(input_map_at_rest(m.get(), 0), 1); // pad gone
}

// A capture goes through two waits: first until the pad is at rest, then until a control is
// pressed. Without the first, the button that opened the capture could be taken as the answer. A
// result ends the capture.
TEST(InputMap, CaptureWaitsForRestThenTakesTheFirstControl)
{
    MapPtr m(input_map_create(1, 4, nullptr, nullptr));
    ASSERT_TRUE(m);
    input_map_device pad = dev(1, "Pad", "g", "");
    pad.buttons = 1u << 4; // button 5 held when the capture begins
    update(m.get(), {pad});
    ASSERT_EQ(input_map_assign(m.get(), 0, 2, 1), 1);
    EXPECT_EQ(input_map_capture_poll(m.get(), 0), 0u); // idle
    ASSERT_EQ(input_map_capture_begin(m.get(), 0), 1);
    // The frames run in order. 5000 is within the rest band, so it ends the first wait. 19999 is
    // outside that band but still too little to capture. Bits 6 and 2 together give code 3, the
    // lowest held button, and the last frame gets 0 because the capture has ended.
    struct Frame {
        uint32_t buttons;
        int axis;
        int16_t value;
        uint32_t expected;
    } frames[] = {
        {1u << 4, 0, 0, 0}, // still held: waiting for release
        {1u << 4, 0, 0, 0},
        {0, 1, 5000, 0},                  // released (noise inside the rest band): now waiting
        {0, 1, 19999, 0},                 // not far enough for a capture
        {(1u << 6) | (1u << 2), 0, 0, 3}, // lowest held button wins
        {1u << 0, 0, 0, 0},               // capture over: idle again
    };
    for (const Frame &f : frames) {
        pad.buttons = f.buttons;
        memset(pad.axes, 0, sizeof pad.axes);
        pad.axes[f.axis] = f.value;
        update(m.get(), {pad});
        EXPECT_EQ(input_map_capture_poll(m.get(), 0), f.expected) << f.buttons << " " << f.value;
    }

    // An axis must go strictly beyond 20000, so 20001 is taken and 20000 isn't. The result uses
    // the binding codes: axis 5 positive is 100 + 2 * 5 + 1 = 111, axis 3 negative is 100 + 2 * 3
    // = 106.
    struct Axis {
        int axis;
        int16_t value;
        uint32_t expected;
    } axes[] = {{0, 20001, 101}, {0, -20001, 100}, {5, 32767, 111}, {3, -32768, 106}, {2, 20000, 0}};
    for (const Axis &a : axes) {
        pad.buttons = 0;
        memset(pad.axes, 0, sizeof pad.axes);
        // The pad must be seen at rest first, because the deflection from the previous row would
        // keep the new capture in its first wait.
        update(m.get(), {pad});
        ASSERT_EQ(input_map_capture_begin(m.get(), 0), 1);
        EXPECT_EQ(input_map_capture_poll(m.get(), 0), 0u); // at rest: moves to waiting
        pad.axes[a.axis] = a.value;
        update(m.get(), {pad});
        EXPECT_EQ(input_map_capture_poll(m.get(), 0), a.expected) << a.axis << " " << a.value;
    }
}

TEST(InputMap, CaptureWaitsForAMissingPadAndIsCancelledByChanges)
{
    MapPtr m(input_map_create(1, 4, nullptr, nullptr));
    ASSERT_TRUE(m);
    input_map_device pad = dev(1, "Pad", "g", "");
    update(m.get(), {pad});
    ASSERT_EQ(input_map_assign(m.get(), 0, 2, 1), 1);
    ASSERT_EQ(input_map_capture_begin(m.get(), 0), 1);
    EXPECT_EQ(input_map_capture_poll(m.get(), 0), 0u); // at rest: waiting for a press
    // Same pad, still connected: a press is captured.
    pad.buttons = 1u << 1;
    update(m.get(), {pad});
    EXPECT_EQ(input_map_capture_poll(m.get(), 0), 2u);

    // A pad that goes away cancels the capture (reconnection clears it).
    pad.buttons = 0;
    update(m.get(), {pad});
    ASSERT_EQ(input_map_capture_begin(m.get(), 0), 1);
    EXPECT_EQ(input_map_capture_poll(m.get(), 0), 0u);
    // The pad comes back in the next update with a button down. The zero that follows shows that
    // the capture doesn't resume after the gap.
    update(m.get(), {});
    pad.buttons = 1u;
    update(m.get(), {pad});
    EXPECT_EQ(input_map_capture_poll(m.get(), 0), 0u);

    // Assign, configure and restore cancel a capture in progress.
    pad.buttons = 0;
    update(m.get(), {pad});
    // Each change writes back what is already there: the same pad or the same record. It is the
    // call itself that cancels, not a difference in the settings.
    struct Cancel {
        const char *what;
        int (*change)(input_map *);
    } cancels[] = {
        {"assign", [](input_map *map) { return input_map_assign(map, 0, 2, 1); }},
        {"configure",
         [](input_map *map) {
             input_map_player p;
             input_map_get_player(map, 0, &p);
             return input_map_configure(map, 0, &p);
         }},
        {"restore",
         [](input_map *map) {
             input_map_player p;
             input_map_get_player(map, 0, &p);
             return input_map_restore(map, &p, 1);
         }},
    };
    for (const Cancel &c : cancels) {
        SCOPED_TRACE(c.what);
        // The previous row leaves button 1 down. Without this release the capture would never get
        // past its first wait, and the row would not test a cancel during the second.
        pad.buttons = 0;
        update(m.get(), {pad});
        ASSERT_EQ(input_map_capture_begin(m.get(), 0), 1);
        EXPECT_EQ(input_map_capture_poll(m.get(), 0), 0u);
        ASSERT_EQ(c.change(m.get()), 1);
        pad.buttons = 1u;
        update(m.get(), {pad});
        // The pad is connected and its button is down, so the zero below comes from the cancelled
        // capture and not from a lost pad.
        EXPECT_EQ(input_map_connected(m.get(), 0), 1);
        EXPECT_EQ(input_map_capture_poll(m.get(), 0), 0u);
    }

    // A player without a pad passes the release wait but never captures.
    MapPtr k(input_map_create(1, 4, nullptr, nullptr));
    ASSERT_TRUE(k);
    ASSERT_EQ(input_map_assign(k.get(), 0, 1, 0), 1);
    ASSERT_EQ(input_map_capture_begin(k.get(), 0), 1);
    // With no pad the first poll counts as at rest and moves on. The second then has no control to
    // look at and still returns 0.
    EXPECT_EQ(input_map_capture_poll(k.get(), 0), 0u);
    EXPECT_EQ(input_map_capture_poll(k.get(), 0), 0u);
}
