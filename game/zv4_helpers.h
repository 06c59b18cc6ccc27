// Shared helper platforms under co-op. Weapons 1 and 2 put out a helper in object slot 4 that
// a player can stand on or ride, and object slots 1 to 3 can hold balloon helpers (type 6). Each
// seat's helpers live in its own personal bytes, so the game only ever sees the resident's; this
// module runs the game's own floor and contact routines again, in isolated runs with the other
// seat's objects swapped in, and writes what they decided into the seats' stored bytes.
//
// Everything runs on the thread that runs the game, from the co-op hooks and steps. The recorded
// contact lives for one check and its commit inside one frame: it is not part of a save state.
#pragma once

#include <cstddef>
#include <cstdint>

// A contact of a rider with the owner's slot-4 helper, recorded by the contact check and written
// into the seats by the commit.
struct zv4_helpers_contact {
    uint32_t flag;      // a contact was recorded (0/1)
    uint32_t owner;     // the seat whose slot-4 helper was touched
    uint32_t rider;     // the seat that touched it
    uint32_t weapon;    // the owner's weapon, 1 or 2
    uint8_t helper[30]; // object 4's 30 attributes ($0304 + 24k) after the contact routine
    uint8_t energy;     // the owner's energy byte $B0 + weapon after it
    uint8_t player[30]; // object 0's 30 attributes ($0300 + 24k): the rider's player
    uint8_t bytes[24];  // $30..$47 after it: the rider's player bytes
};
static_assert(offsetof(zv4_helpers_contact, helper) == 16 && offsetof(zv4_helpers_contact, energy) == 46 &&
                  offsetof(zv4_helpers_contact, player) == 47 && offsetof(zv4_helpers_contact, bytes) == 77,
              "contact record fields in order");

// The floor check hook "zv4.coop.balloon-floor" ($F7D8): lets the player stand on the other
// seat's balloon helpers. Non-zero when it produced the check's result itself (the game's routine
// is skipped); 0 lets the game's check run.
int zv4_helpers_floor(uint16_t address);
// The partner step's contact test, called inside its isolated run after the partner's world step
// (the resident is the partner, the possible rider the anchor): clears the record, then 1 when
// nothing is to be tested or the check ran, 0 when a routine call failed (the step fails).
int zv4_helpers_private_contact();
// The live run's contact test while the game processes object 4 (the anchor's helper, the other
// seat the possible rider): runs the check in its own isolated run, commits what it recorded and
// appends the run's sound requests to the live ring. 1 done or nothing to do, 0 failed (the
// caller counts it; nothing is written).
int zv4_helpers_shared_contact();
// Writes a recorded contact into the seats when flag is non-zero (object 4 and the energy byte
// into the owner, object 0 and $30..$47 into the rider; RAM too for the resident), then clears the
// record. Called after the partner step's scope closed (flag = its result) and by the shared
// contact.
void zv4_helpers_commit(int flag);
// The recorded contact (read-only, for tests and logs).
const zv4_helpers_contact *zv4_helpers_pending();
