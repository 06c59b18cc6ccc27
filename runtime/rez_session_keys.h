// Netplay session keys: the settings that two machines in a match must share (the game's timing
// options, the presented width its mods rely on, the input contract), each a name plus
// callbacks, and the versioned text "nes-session/1" that carries their values from the host to
// the other seats.
//
// The text: the line "nes-session/1", then one line "<name>=<value>" per key in registration
// order. Values are at most 95 characters without newlines or ";". Its wire form (one line of
// a start message) has every newline replaced by ";".
//
// The registry is a fixed table of 12 keys, never shrinking: registering an existing name
// replaces its callbacks in place. Main thread only.
#pragma once

#include <cstddef>

enum : int {
    NES_NETPLAY_SESSION_MAX_KEYS = 12,
    NES_NETPLAY_SESSION_NAME_SIZE = 32,  // names are 1..31 characters
    NES_NETPLAY_SESSION_VALUE_SIZE = 96, // value buffers handed to describe and offer
};

// Writes the key's value (the local one for describe, the one a host proposes for offer) into
// a buffer of `size` bytes (96), terminated.
typedef void (*nes_netplay_session_value_fn)(char *value, size_t size);
// Applies a value received from the host; nonzero when applied.
typedef int (*nes_netplay_session_apply_fn)(const char *value);
// Puts the local setting back after the match.
typedef void (*nes_netplay_session_restore_fn)(void);
// Runs after a fully successful apply.
typedef void (*nes_netplay_session_finalize_fn)(void);

// Registers a key, or gives an existing one the new describe, apply and restore (its offer
// stays). Returns 0 for a null or empty name, a name of 32 or more characters, a null describe
// or apply, or a new name when 12 keys exist; else 1. restore may be null. The name is copied.
int nes_netplay_session_register(const char *name, nes_netplay_session_value_fn describe,
                                 nes_netplay_session_apply_fn apply, nes_netplay_session_restore_fn restore);
// Sets (or with null removes) the offer of a registered key; 0 for an unknown name.
int nes_netplay_session_set_offer(const char *name, nes_netplay_session_value_fn offer);
// Whether a key of that exact name is registered.
int nes_netplay_session_has(const char *name);
// Sets (null removes) the callback run after a fully successful apply.
void nes_netplay_session_set_finalize(nes_netplay_session_finalize_fn finalize);

// Writes the text from every key's describe (describe_offer: its offer where it has one).
// Returns 0 for a null buffer or a size below 1; otherwise the characters the whole text needs
// (a result of size or more means it was cut). The buffer is always terminated.
size_t nes_netplay_session_describe(char *buffer, size_t size);
size_t nes_netplay_session_describe_offer(char *buffer, size_t size);

// Applies a received text: every line's value goes to its key's apply. Returns 1 when every key
// was applied (the finalize callback then runs); else 0 with the reason in msg:
// "not a nes-session/1 configuration", "malformed line '<line>'", "unknown session key
// '<name>'", "cannot apply <name>=<value>", "host did not settle '<name>'". Keys applied before
// a failure stay applied (nes_netplay_session_restore puts them back).
int nes_netplay_session_apply(const char *text, char *msg, size_t msg_size);
// Calls every key's restore in registration order.
void nes_netplay_session_restore();
// Whether the key was applied during the last nes_netplay_session_apply.
int nes_netplay_session_settled(const char *name);

// Converts the text to its wire form and back, copying at most size - 1 characters and
// terminating the result; a null text gives an empty result; nothing is written for a null
// buffer or a size below 1.
void nes_netplay_session_to_wire(const char *text, char *buffer, size_t size);
void nes_netplay_session_from_wire(const char *text, char *buffer, size_t size);

// Empties the registry and removes the finalize callback. For tests only.
void nes_netplay_session_reset_for_tests();
