/*
 * Converts the two-seat room record to lines of text and back, and changes the room file under a
 * lock so that several processes can share it. Writing passes through format_room to a replace of
 * the whole file; reading passes through vnet_lan_lobby_parse, which works on its own copy of the
 * bytes. Join, kick and the two setters hand a small change function to read_change_write, which
 * keeps the lock from the read to the write. The one thing that outlives a call is the owner lock,
 * held through the descriptor the caller keeps.
 */
#include "netplay/lan/vnet_lan_lobby.h"

#include "netplay/lan/vnet_lan_internal.h"
#include "platform/pl_file.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

// ---- text helpers shared by the LAN modules ----

void vnet_lan_copy_line(char *dst, size_t cap, const char *src)
{
    if (!dst || cap == 0)
        return;
    size_t n = 0;
    if (src) {
        // n + 1 < cap keeps the last byte for the terminator: with cap 4, "abcdef" becomes "abc".
        for (; src[n] && n + 1 < cap; n++)
            dst[n] = (src[n] == '\r' || src[n] == '\n') ? ' ' : src[n];
    }
    dst[n] = 0;
}

void vnet_lan_copy_cut(char *dst, size_t cap, const char *src, size_t keep)
{
    if (!dst || cap == 0)
        return;
    // A keep that does not fit is lowered, so the terminator below stays inside dst.
    if (keep >= cap)
        keep = cap - 1;
    size_t n = 0;
    if (src)
        for (; src[n] && n < keep; n++)
            dst[n] = src[n];
    dst[n] = 0;
}

int vnet_lan_parse_whole_int(const char *text, int32_t *out)
{
    if (!text)
        return 0;
    const char *p = text;
    int negative = 0;
    // The comparison also steps over the sign; a second sign then fails the digit check.
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return 0;
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (*p - '0');
        // The bound is one above INT32_MAX so that the digits of "-2147483648" get through; the
        // range check after the sign is applied turns away a positive 2147483648. Stopping here
        // also keeps a long run of digits from overflowing v.
        if (v > (long long)INT32_MAX + 1)
            return 0;
    }
    if (*p)
        return 0;
    if (negative)
        v = -v;
    if (v > INT32_MAX || v < INT32_MIN)
        return 0;
    if (out)
        *out = (int32_t)v;
    return 1;
}

int32_t vnet_lan_leading_int(const char *text)
{
    if (!text)
        return 0;
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    int negative = 0;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        // Once v passes the bound, further digits are skipped rather than added, so v cannot
        // overflow: "99999999999" stops at 9999999999 and is then clamped to INT32_MAX.
        if (v <= (long long)INT32_MAX + 1)
            v = v * 10 + (*p - '0');
    }
    if (negative)
        v = -v;
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return (int32_t)v;
}

uint32_t vnet_lan_leading_u32(const char *text)
{
    if (!text)
        return 0;
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p == '+')
        p++;
    // Unsigned arithmetic wraps, which is the cut to 32 bits: "4294967297" gives 1. A minus sign
    // is not a digit here, so "-5" gives 0.
    uint32_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        v = v * 10u + (uint32_t)(*p - '0');
    return v;
}

int vnet_lan_split_lines(char *buf, size_t size, char **lines, int max_lines)
{
    if (!buf)
        return 0;
    buf[size] = 0;
    int count = 0;
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        while (end < size && buf[end] != '\n')
            end++;
        // Cuts back over the CRs but not past the line's start, so a line of CRs alone becomes an
        // empty line and still counts.
        size_t cut = end;
        while (cut > start && buf[cut - 1] == '\r')
            cut--;
        buf[cut] = 0;
        if (count < max_lines && lines)
            lines[count] = buf + start;
        count++;
        // Steps over the LF. For "a\nb\n" (size 4) the starts are 0 and 2; the next would be 4,
        // which ends the loop with a count of 2.
        start = end + 1;
    }
    return count;
}

int32_t vnet_lan_clamp_delay(int32_t frames) { return frames < 2 ? 2 : frames > 20 ? 20 : frames; }

// A value below 2 jumps to 4, the default, not to the nearest bound: 0 and 1 give 4, 2 stays 2, 30
// gives 16.
int32_t vnet_lan_write_prediction(int32_t frames) { return frames < 2 ? 4 : frames > 16 ? 16 : frames; }

// ---- the lobby file ----

namespace {

const char k_magic1[] = "VNET_LAN_LOBBY_1";
const char k_magic2[] = "VNET_LAN_LOBBY_2";
const char k_magic3[] = "VNET_LAN_LOBBY_3";
constexpr uint64_t k_file_limit = 1u << 20; // no room file comes near this
constexpr int k_lock_wait_ms = 2000;

// A fixed text field as one file line: cut at the field's end, CR and LF as spaces.
std::string field_line(const char *field, size_t field_size)
{
    // strnlen stops at the array's end, so a field with no terminator is still read within its
    // bounds.
    std::string out(field, strnlen(field, field_size));
    for (char &c : out)
        if (c == '\r' || c == '\n')
            c = ' ';
    return out;
}

// The order of these lines is the file format: vnet_lan_lobby_parse picks fields by line index,
// from the title at 1 to the mod set at 15. A field put in between would shift every later one.
std::string format_room(const vnet_lan_lobby_room &r)
{
    std::string s;
    auto text = [&s](const char *field, size_t size) {
        s += field_line(field, size);
        s += '\n';
    };
    auto number = [&s](long long v) {
        s += std::to_string(v);
        s += '\n';
    };
    s += k_magic3;
    s += '\n';
    text(r.title, sizeof r.title);
    text(r.game, sizeof r.game);
    text(r.version, sizeof r.version);
    text(r.endpoint, sizeof r.endpoint);
    text(r.host_name, sizeof r.host_name);
    text(r.guest_name, sizeof r.guest_name);
    text(r.password, sizeof r.password);
    number(r.started ? 1 : 0);
    number(r.host_slot == 1 ? 1 : 0);
    number(vnet_lan_clamp_delay(r.input_delay));
    number(r.rollback ? 1 : 0);
    number(vnet_lan_write_prediction(r.input_prediction));
    number(r.session_id);
    number(r.session_variant);
    text(r.mod_set, sizeof r.mod_set);
    return s;
}

// Takes no lock itself, so callers hold the file_lock first. The output is version 3 whatever was
// read, so changing a version 1 file upgrades it, with delay 2 and prediction 4 from the parser's
// defaults.
int write_room(const char *path, const vnet_lan_lobby_room &room)
{
    std::string text = format_room(room);
    return pl_file_replace_ex(path, text.data(), text.size(), PL_FILE_REPLACE_PRIVATE | PL_FILE_REPLACE_NO_SYNC)
               ? VNET_LAN_LOBBY_OK
               : VNET_LAN_LOBBY_FAILED;
}

// Holds the advisory lock beside the file for the life of the object.
struct file_lock {
    int fd;
    explicit file_lock(const char *path, int wait_ms = k_lock_wait_ms) : fd(-1)
    {
        // The lock lies on a separate name because the room file is replaced by a rename; a lock
        // on the room file itself would stay with the old file. A null or empty path leaves fd at
        // -1, so held() is false.
        if (path && *path)
            fd = pl_file_lock((std::string(path) + ".lock").c_str(), wait_ms);
    }
    ~file_lock() { pl_file_unlock(fd); }
    bool held() const { return fd >= 0; }
};

bool identity_present(const vnet_lan_lobby_room &r) { return r.game[0] && r.version[0] && r.endpoint[0]; }

// Reads (with the filters), lets change check and change the room, and writes it back, all
// under the lock. change returns 0 to write, else the code to return without writing.
template <typename Change>
int read_change_write(const char *path, const char *game, const char *version, Change change)
{
    if (!path || !*path)
        return VNET_LAN_LOBBY_FAILED;
    file_lock lock(path);
    if (!lock.held())
        return VNET_LAN_LOBBY_FAILED;
    vnet_lan_lobby_room room;
    // The read takes no lock, so it can run under the one held here.
    int r = vnet_lan_lobby_read(path, game, version, &room);
    if (r == 0)
        r = change(room);
    // A failed read or a refused change leaves the file as it was; only the local record may have
    // been altered.
    return r != 0 ? r : write_room(path, room);
}

} // namespace

int vnet_lan_lobby_parse(const char *data, size_t size, const char *game, const char *version,
                         vnet_lan_lobby_room *room)
{
    if (!room || (!data && size))
        return VNET_LAN_LOBBY_FAILED;
    // Splitting writes NULs into the buffer, so it works on a copy; the string also provides the
    // byte at buf[size] that the splitter needs.
    std::string buf(data ? data : "", size);
    char *lines[16] = {};
    int n = vnet_lan_split_lines(buf.data(), size, lines, 16);
    // Ten lines are the magic and the nine fields up to the host slot, which is all of version 1.
    // The check comes before lines[0] to lines[9] are used.
    if (n < 10)
        return VNET_LAN_LOBBY_FAILED;

    // Filled here and copied out only on success, so a failure leaves the caller's record
    // untouched. Zeroing gives older or shorter files a session id and variant of 0 and an empty
    // mod set.
    vnet_lan_lobby_room r;
    memset(&r, 0, sizeof r);
    char magic[32];
    char started[16];
    char slot[16];
    vnet_lan_copy_cut(magic, sizeof magic, lines[0], 31);
    vnet_lan_copy_cut(r.title, sizeof r.title, lines[1], 95);
    vnet_lan_copy_cut(r.game, sizeof r.game, lines[2], 63);
    vnet_lan_copy_cut(r.version, sizeof r.version, lines[3], 31);
    vnet_lan_copy_cut(r.endpoint, sizeof r.endpoint, lines[4], 63);
    vnet_lan_copy_cut(r.host_name, sizeof r.host_name, lines[5], 63);
    vnet_lan_copy_cut(r.guest_name, sizeof r.guest_name, lines[6], 63);
    vnet_lan_copy_cut(r.password, sizeof r.password, lines[7], 63);
    vnet_lan_copy_cut(started, sizeof started, lines[8], 15);
    vnet_lan_copy_cut(slot, sizeof slot, lines[9], 15);
    // Defaults for what versions 1 and 2 do not carry; later lines overwrite them.
    r.input_delay = 2;
    r.rollback = 0;
    r.input_prediction = 4;

    const bool v2 = strcmp(magic, k_magic2) == 0;
    const bool v3 = strcmp(magic, k_magic3) == 0;
    char number[32];
    if (v2 || v3) {
        if (n < 11)
            return VNET_LAN_LOBBY_FAILED;
        vnet_lan_copy_cut(number, sizeof number, lines[10], 31);
        r.input_delay = vnet_lan_clamp_delay(vnet_lan_leading_int(number));
    }
    if (v3) {
        if (n < 13)
            return VNET_LAN_LOBBY_FAILED;
        vnet_lan_copy_cut(number, sizeof number, lines[11], 31);
        r.rollback = vnet_lan_leading_int(number) != 0;
        vnet_lan_copy_cut(number, sizeof number, lines[12], 31);
        int32_t p = vnet_lan_leading_int(number);
        // Unlike the writer, the reader takes a value below 2 to 2, not 4.
        r.input_prediction = p < 2 ? 2 : p > 16 ? 16 : p;
        // The last three lines are optional: a version 3 file of 13 lines is accepted.
        if (n >= 14) {
            vnet_lan_copy_cut(number, sizeof number, lines[13], 31);
            r.session_id = vnet_lan_leading_u32(number);
        }
        if (n >= 15) {
            vnet_lan_copy_cut(number, sizeof number, lines[14], 31);
            r.session_variant = vnet_lan_leading_int(number);
        }
        if (n >= 16)
            vnet_lan_copy_cut(r.mod_set, sizeof r.mod_set, lines[15], 511);
    }

    // Judged after the line counts, so a foreign file of fewer than ten lines gives FAILED rather
    // than FOREIGN.
    if (!v2 && !v3 && strcmp(magic, k_magic1) != 0)
        return VNET_LAN_LOBBY_FOREIGN;
    if (!r.endpoint[0])
        return VNET_LAN_LOBBY_FOREIGN;
    // Compares with the field as cut to 63 bytes, so a longer filter never matches.
    if (game && *game && strcmp(game, r.game) != 0)
        return VNET_LAN_LOBBY_FOREIGN;
    if (version && *version && strcmp(version, r.version) != 0)
        return VNET_LAN_LOBBY_FOREIGN;
    r.started = strcmp(started, "1") == 0;
    r.host_slot = strcmp(slot, "1") == 0;
    *room = r;
    return VNET_LAN_LOBBY_OK;
}

int vnet_lan_lobby_read(const char *path, const char *game, const char *version, vnet_lan_lobby_room *room)
{
    if (!path || !*path || !room)
        return VNET_LAN_LOBBY_FAILED;
    uint8_t *data = nullptr;
    size_t size = 0;
    if (pl_file_read_whole(path, 1, k_file_limit, &data, &size) != PL_FILE_READ_OK)
        return VNET_LAN_LOBBY_FAILED;
    int r = vnet_lan_lobby_parse((const char *)data, size, game, version, room);
    // The parsed record holds its own copies of the text, so the bytes can go before returning.
    free(data);
    return r;
}

int vnet_lan_lobby_publish(const char *path, const vnet_lan_lobby_room *room)
{
    if (!path || !*path || !room)
        return VNET_LAN_LOBBY_FAILED;
    vnet_lan_lobby_room copy = *room;
    // Fields are read only up to their own ends.
    copy.game[sizeof copy.game - 1] = 0;
    copy.version[sizeof copy.version - 1] = 0;
    copy.endpoint[sizeof copy.endpoint - 1] = 0;
    if (!identity_present(copy))
        return VNET_LAN_LOBBY_FOREIGN;
    // Replaces the file without reading it, so the record passed in must already carry the current
    // guest name, or a guest who joined through the file is lost.
    file_lock lock(path);
    if (!lock.held())
        return VNET_LAN_LOBBY_FAILED;
    return write_room(path, copy);
}

int vnet_lan_lobby_own(const char *path)
{
    if (!path || !*path)
        return -1;
    return pl_file_lock((std::string(path) + ".owner").c_str(), k_lock_wait_ms);
}

void vnet_lan_lobby_disown(int fd) { pl_file_unlock(fd); }

int vnet_lan_lobby_drop_ownerless(const char *path)
{
    if (!path || !*path)
        return -1;
    // A writer at work is a live owner: the check does not wait for it.
    file_lock lock(path, 0);
    if (!lock.held())
        return errno == EWOULDBLOCK ? 0 : -1;
    // Only a two-seat room of this format is checked (a four-seat room's file may lie at the
    // same path); no owner lock file is made for a room never published.
    vnet_lan_lobby_room room;
    if (vnet_lan_lobby_read(path, nullptr, nullptr, &room) != 0)
        return 0;
    int owner = pl_file_lock((std::string(path) + ".owner").c_str(), 0);
    // A lock held elsewhere means the host is alive, so the room stays; other errors leave the
    // question open and give -1.
    if (owner < 0)
        return errno == EWOULDBLOCK ? 0 : -1;
    int removed = pl_file_unlink(path) ? 1 : -1;
    // Released only after the removal, so a host waiting in vnet_lan_lobby_own gets the lock once
    // the old file has been dealt with.
    pl_file_unlock(owner);
    return removed;
}

int vnet_lan_lobby_join(const char *path, const char *game, const char *version, const char *password,
                        const char *player_name, vnet_lan_lobby_room *room_out)
{
    vnet_lan_lobby_room seated;
    int r = read_change_write(path, game, version, [&](vnet_lan_lobby_room &room) {
        // The password is checked before the seat, so a wrong one gives PASSWORD even when the
        // room is full. Both checks run under the lock: of two guests joining at once, the second
        // sees the first one's name and gets FULL.
        if (strcmp(password ? password : "", room.password) != 0)
            return (int)VNET_LAN_LOBBY_PASSWORD;
        if (room.guest_name[0])
            return (int)VNET_LAN_LOBBY_FULL;
        // An empty name would leave the seat looking free, hence the fallback.
        vnet_lan_copy_line(room.guest_name, sizeof room.guest_name,
                           player_name && *player_name ? player_name : "Player");
        room.started = 0;
        seated = room;
        return 0;
    });
    // The caller's record is filled only once the file has been written.
    if (r == 0 && room_out)
        *room_out = seated;
    return r;
}

int vnet_lan_lobby_leave(const char *path, int remove_file)
{
    if (!path || !*path)
        return VNET_LAN_LOBBY_FAILED;
    if (remove_file) {
        // Without the lock, the removal could fall between another process's read and write, and
        // that write would bring the file back.
        file_lock lock(path);
        if (!lock.held())
            return VNET_LAN_LOBBY_FAILED;
        return pl_file_unlink(path) ? VNET_LAN_LOBBY_OK : VNET_LAN_LOBBY_FAILED;
    }
    return vnet_lan_lobby_kick(path);
}

int vnet_lan_lobby_kick(const char *path)
{
    // No filters, so a room of any game or version is accepted. Kicking from an empty seat also
    // succeeds.
    return read_change_write(path, nullptr, nullptr, [](vnet_lan_lobby_room &room) {
        room.guest_name[0] = 0;
        room.started = 0;
        return 0;
    });
}

int vnet_lan_lobby_set_started(const char *path, int started)
{
    return read_change_write(path, nullptr, nullptr, [started](vnet_lan_lobby_room &room) {
        room.started = started ? 1 : 0;
        return 0;
    });
}

int vnet_lan_lobby_set_host_slot(const char *path, int slot)
{
    return read_change_write(path, nullptr, nullptr, [slot](vnet_lan_lobby_room &room) {
        room.started = 0;
        // Any slot other than 1 becomes 0, so 2 and -1 both give seat 0.
        room.host_slot = slot == 1 ? 1 : 0;
        return 0;
    });
}
