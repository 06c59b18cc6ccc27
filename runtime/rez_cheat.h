// Cheats: one-time pokes and per-frame holds on RAM bytes ($0000-$1FFF and the cartridge RAM
// range $6000-$DFFF), optionally only while a condition on another byte holds. Commands are
// text lines, parsed by rez_cheat_parse, then either applied at once (control port) or
// scheduled at a frame (input scripts). Every write goes through the mod interface
// (rez_mod_poke), so translated RAM code learns of it.
//
// Frame thread only; nothing is locked. The hold table and the schedule are process-wide and
// are NOT part of save states (a loaded state keeps the current holds).
//
// Grammar, one command per line (keywords and hex digits in any case; "$", "0x" or "0X" may
// prefix any number; a command ends at the end of the text, a newline, a carriage return or "#"):
//   POKE addr[-addr] value [IF addr cmp byte]
//   HOLD | HOLD_MAX | HOLD_MIN addr[-addr] value [IF addr cmp byte]
//   UNHOLD addr[-addr]
//   UNHOLD ALL
// with cmp one of == != < <= > >= & (some bit in common) !& (no bit in common).
#pragma once

#include <cstddef>
#include <cstdint>

enum rez_cheat_kind : int32_t {
    REZ_CHEAT_POKE = 0,     // write once
    REZ_CHEAT_HOLD = 1,     // write every frame
    REZ_CHEAT_HOLD_MAX = 2, // every frame, lower the byte to value when above it
    REZ_CHEAT_HOLD_MIN = 3, // every frame, raise the byte to value when below it
    REZ_CHEAT_UNHOLD = 4,   // drop the holds over the range (cutting overlapping ones)
    REZ_CHEAT_CLEAR = 5,    // drop every hold (UNHOLD ALL)
};

enum rez_cheat_compare : int32_t {
    REZ_CHEAT_EQ = 0,   // ==
    REZ_CHEAT_NE = 1,   // !=
    REZ_CHEAT_LT = 2,   // <
    REZ_CHEAT_LE = 3,   // <=
    REZ_CHEAT_GT = 4,   // >
    REZ_CHEAT_GE = 5,   // >=
    REZ_CHEAT_ANY = 6,  // & : some bit in common
    REZ_CHEAT_NONE = 7, // !& : no bit in common
};

// One parsed command.
struct rez_cheat_command {
    int32_t kind;          // rez_cheat_kind
    uint16_t first;        // first address of the range
    uint16_t last;         // last address, >= first ($FFFF for UNHOLD ALL)
    uint8_t value;         // byte written / bound of hold_max and hold_min
    uint8_t has_condition; // 1: applied only while the condition holds
    int32_t compare;       // rez_cheat_compare; the byte at cond_address is the left side
    uint16_t cond_address; // address whose byte is compared
    uint8_t cond_value;    // right side of the comparison
};

enum : unsigned { REZ_CHEAT_HOLDS_MAX = 256 }; // holds kept at once

// Called with (address, value) after every byte a cheat changed; null (default) for none.
// The replay recorder installs it.
extern void (*rez_cheat_change_hook)(uint16_t address, uint8_t value);

// Parses one command line. Returns 1 with *out filled (zeroed first), or 0 with a message in msg
// ("unknown cheat command", "cheat: bad address", ...); nothing is applied either way.
int rez_cheat_parse(const char *text, rez_cheat_command *out, char *msg, size_t msg_size);

// Schedules a command for a frame. Events stay sorted by frame, equal frames in insertion order,
// and a new event is never placed before events already applied (an earlier frame than the
// current position runs at the next rez_cheat_frame). Returns 0 only when the schedule cannot
// grow (the event is dropped).
int rez_cheat_schedule(uint32_t frame, const rez_cheat_command *command);

// Applies a command at once: pokes write now (when their condition holds), holds replace the
// holds over their range, unholds cut them, clear empties the table. A full hold table drops the
// new hold with a "cheat: more than 256 holds" line on standard error. Returns 1 (0 for null).
int rez_cheat_apply_now(const rez_cheat_command *command);

// The per-frame call, before the frame is emulated: applies the scheduled events due at or
// before frame, then every hold whose condition holds, in table order.
void rez_cheat_frame(uint32_t frame);

// Moves over the scheduled events before frame without writing anything: holds, unholds and
// clears rebuild the hold table, pokes are passed over. Returns the new position (the index of
// the first event not yet taken).
size_t rez_cheat_seek(uint32_t frame);

// Number of active holds (0..REZ_CHEAT_HOLDS_MAX).
int rez_cheat_hold_count();

// Writes the active holds as text ("hold 0300-0300 7F, hold_max 0040-0040 05 if 0020 & 80") into
// buffer (always terminated when size > 0); items that no longer fit are left out. Returns the
// length written.
int rez_cheat_describe(char *buffer, size_t size);

// Frees the schedule (position 0) and drops every hold. The change hook is kept.
void rez_cheat_reset();
