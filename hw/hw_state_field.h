// Named field table rows shared by the machine's record tables (sound unit, picture unit).
// A table lists the fields of a stored record in the order its state hash and text dump walk.
#pragma once

#include <cstdint>

#ifndef REZ_STATE_FIELD_DEFINED
#define REZ_STATE_FIELD_DEFINED
struct state_field {
    const char *name; // field name as printed by the text dump
    uint64_t offset;  // byte position in the record
    uint64_t size;    // byte count
};
#endif
