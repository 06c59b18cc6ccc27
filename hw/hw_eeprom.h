// Two-wire serial EEPROMs of the Bandai boards (X24C01, 128 bytes; 24C02, 256 bytes), modelled at
// the level of their clock and data lines so that a game's own bit-banging works.
//
// The chip state is an `hw_eeprom_state` record inside `hw_cart` (core/hw_cart.h), so save states
// carry it; its data bytes are battery memory. A page write lands EEPROM_WRITE_CYCLES CPU cycles
// after the STOP that ends it; until then the chip ignores its lines. Emulation thread only.
#pragma once

#include "core/hw_cart.h"

#include <cstdint>

enum : uint32_t { EEPROM_WRITE_CYCLES = 8949 }; // about 5 ms of CPU time

// Presents the line levels to one chip at CPU cycle `cycle`: scl is the clock line, sda the data
// line as the bus carries it (0 or 1). Afterwards e.eeprom_out says whether the chip pulls the data
// line low. A chip of size 0 (absent) is never stepped by the boards; garbage sequences leave a
// chip idle (state 0) until the next START.
void eeprom_step(hw_eeprom_state &e, int scl, int sda, uint64_t cycle);
// Lands a pending page write whose commit cycle is due at `cycle`; nothing otherwise.
void eeprom_land_due(hw_eeprom_state &e, uint64_t cycle);
