// Same-machine LAN lobby file and the LAN room record.
//
// A two-seat LAN room is described by one fixed record. The host keeps it in memory, sends it
// to a Direct IP guest (vnet_lan_direct.h) and writes it to a small text file; a second copy of
// the game on the same machine lists the room from that file and joins it by writing its player
// name into the file, without network traffic.
//
// File format, version 3 (LF-ended text lines; CR or LF inside a text field is written as a
// space): "VNET_LAN_LOBBY_3", title, game, version, endpoint, host name, guest name, password,
// started ("1"/"0"), host slot is 1 ("1"/"0"), input delay (2..20), rollback ("1"/"0"), input
// prediction (below 2 written as 4, above 16 as 16), session id (unsigned), session variant,
// mod-set text. Version 1 files ("VNET_LAN_LOBBY_1") end after the host slot line, version 2
// files ("VNET_LAN_LOBBY_2") after the delay line; both are still read.
//
// Every operation opens, reads or writes and closes the file within the call. Rewrites go to a
// temporary name that is renamed over the file (a reader sees the old or the new room whole,
// never a mix), the file is readable by its owner only (it holds the room password), and every
// read-modify-write and rewrite holds an advisory lock on the file "<path>.lock" beside it, so
// two processes changing the room at once never lose one change. Readers take no lock. The
// host also holds "<path>.owner" while the room exists, so that a reader can tell a room whose
// host's program ended from a live one.
//
// Results: 0 success; -1 unreadable, unwritable or truncated file, bad arguments, or the lock
// could not be had; -2 the seat is taken; -3 the password does not match; -4 not a room of this
// format, another game or version, or a room without endpoint or identity.
//
// Thread use: any thread; each call is complete in itself.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The LAN room record. Strings are NUL-terminated inside their fixed fields.
struct vnet_lan_lobby_room {
    char title[96];           // room title
    char game[64];            // game name (must match the reader's)
    char version[32];         // game version (must match the reader's)
    char endpoint[64];        // Direct IP endpoint of the host: dotted IPv4 address ":" port
    char host_name[64];       // host player name
    char guest_name[64];      // guest player name; empty = seat free
    char password[64];        // room password; empty = none
    int32_t started;          // 1 once the host started a match
    int32_t host_slot;        // the host's seat, 0 or 1 (the guest has the other)
    int32_t input_delay;      // frames, 2..20
    int32_t rollback;         // 1 rollback, 0 delay-based
    int32_t input_prediction; // frames, 2..16
    uint32_t session_id;      // session id of the current match
    int32_t session_variant;  // variant id
    char mod_set[512];        // the host's mod-set text ("(plan-too-large)" when it did not fit)
};
static_assert(sizeof(vnet_lan_lobby_room) == 988, "the LAN room record is 988 bytes");

enum {
    VNET_LAN_LOBBY_OK = 0,
    VNET_LAN_LOBBY_FAILED = -1,   // unreadable, unwritable, truncated, bad arguments, no lock
    VNET_LAN_LOBBY_FULL = -2,     // a guest is seated
    VNET_LAN_LOBBY_PASSWORD = -3, // the password does not match
    VNET_LAN_LOBBY_FOREIGN = -4,  // not this format, another game or version, no endpoint
};

// The file name used beside the program when the caller names no other.
inline constexpr const char VNET_LAN_LOBBY_FILE_NAME[] = "netplay_lan_lobby.txt";

// Normalised room values as every writer puts them on the wire or in the file.
int32_t vnet_lan_clamp_delay(int32_t frames);      // 2..20
int32_t vnet_lan_write_prediction(int32_t frames); // below 2 gives 4, above 16 gives 16

// Writes the room as a version 3 file (started, host slot and rollback as 0/1, delay 2..20,
// prediction as above). 0; -4 when the game, version or endpoint is empty; -1 when path or room
// is null or the file cannot be written.
int vnet_lan_lobby_publish(const char *path, const vnet_lan_lobby_room *room);

// Reads the file into *room (untouched on failure). game and version may be null or empty (no
// filter); otherwise the file's must equal them (-4). 0 or a result code.
int vnet_lan_lobby_read(const char *path, const char *game, const char *version, vnet_lan_lobby_room *room);

// Seats a guest: reads with the game and version filters, checks the password (null = empty;
// -3 when it differs), refuses a seated room (-2), writes player_name ("Player" when null or
// empty) as the guest name with started cleared, and copies the new record to room_out when
// given. 0 or a result code.
int vnet_lan_lobby_join(const char *path, const char *game, const char *version, const char *password,
                        const char *player_name, vnet_lan_lobby_room *room_out);

// With remove_file nonzero removes the file (0, or -1 when it cannot be removed); otherwise
// clears the guest name and the started flag. 0 or a result code.
int vnet_lan_lobby_leave(const char *path, int remove_file);

// Clears the guest name and the started flag. 0 or a result code.
int vnet_lan_lobby_kick(const char *path);

// Sets the started flag (0/1). 0 or a result code.
int vnet_lan_lobby_set_started(const char *path, int started);

// Clears started and sets the host slot to 1 when slot is 1, else 0. 0 or a result code.
int vnet_lan_lobby_set_host_slot(const char *path, int slot);

// The room's owner. The host holds an exclusive advisory lock on "<path>.owner" for as long as
// its room is in the file; the system ends the lock with the host's process, however that
// ends. vnet_lan_lobby_own takes it (waiting briefly for a reader's check) and returns the
// descriptor that holds it, or -1; vnet_lan_lobby_disown releases it (-1 is ignored).
int vnet_lan_lobby_own(const char *path);
void vnet_lan_lobby_disown(int fd);

// Removes a room whose owner is gone: when the file holds a room of this format (any game) and
// no process holds its owner lock, the file is removed (under the file's lock). Never waits: a file being written
// counts as owned. 1 the file was removed; 0 an owner holds it, or there is no file; -1 the owner could not be asked
// (the file stays).
int vnet_lan_lobby_drop_ownerless(const char *path);

// Parses a lobby file's bytes (the reading half of vnet_lan_lobby_read, for callers that hold
// the bytes and for the fuzz target). data need not be terminated. 0 or a result code.
int vnet_lan_lobby_parse(const char *data, size_t size, const char *game, const char *version,
                         vnet_lan_lobby_room *room);
