// The netplay host's readers and writers of texts that come from other copies of the game:
// mod-set texts in their wire and line forms, the plan rows of a LAN room's mod set, and the
// same-machine four-seat room file. Pure functions over bytes (the fuzz target drives them).
#include <stdio.h>
#include <string.h>

#include "netplay/vorel_netplay_host_internal.h"

namespace {

// Stores at most cap - 1 bytes and then a terminator, so a longer text is cut, not refused. cap
// must be at least 1, since cap - 1 would wrap at 0. src needs no terminator of its own because
// len bounds the read.
void copy_cut(char *dst, size_t cap, const char *src, size_t len)
{
    if (len > cap - 1)
        len = cap - 1;
    memcpy(dst, src, len);
    dst[len] = 0;
}

} // namespace

// Splits at ";" or newline and ends each kept entry with a newline. Empty entries vanish, so
// "a;;b" becomes two lines and returns 4. A null wire is an empty set (0); a missing buffer or a
// text that does not fit gives -1.
int32_t vorel_netplay_mod_set_from_wire(const char *wire, char *out, size_t out_size)
{
    if (!out || out_size == 0)
        return -1;
    out[0] = 0;
    if (!wire)
        return 0;
    size_t o = 0;
    const char *p = wire;
    while (*p) {
        size_t n = strcspn(p, ";\n");
        if (n > 0) {
            // The new length with its newline may be at most 1022, and the buffer needs one more
            // byte for the terminator. An overflow empties out, so a caller sees no partial set.
            if (o + n + 1 > 1022 || o + n + 2 > out_size) {
                out[0] = 0;
                return -1;
            }
            memcpy(out + o, p, n);
            o += n;
            out[o++] = '\n';
            out[o] = 0;
        }
        p += n;
        if (*p)
            p++;
    }
    return (int32_t)o;
}

void nph_wire_join(const char *text, char *out, size_t out_size)
{
    size_t o = 0;
    bool pending = false;
    for (const char *p = text; *p && o + 1 < out_size; p++) {
        if (*p == '\n' || *p == '\r') {
            // A separator is only noted here and written before the next ordinary character.
            // Leading and trailing line ends therefore leave no ";", and a CR LF pair or blank
            // lines give just one.
            pending = o > 0;
            continue;
        }
        if (pending) {
            // Needs room for the ";", the character after it and the terminator, so a cut text
            // does not end in a separator.
            if (o + 2 >= out_size)
                break;
            out[o++] = ';';
            pending = false;
        }
        out[o++] = *p;
    }
    out[o] = 0;
}

void nph_caps_from_lan_room(const vnet_lan_lobby_room &r, vnet_match_caps *caps)
{
    memset(caps, 0, sizeof *caps);
    caps->valid = 1;
    caps->input_delay = r.input_delay;
    caps->rollback = r.rollback;
    caps->input_prediction = r.input_prediction;
    caps->session_variant = r.session_variant;
    size_t set_len = strnlen(r.mod_set, sizeof r.mod_set - 1);
    copy_cut(caps->mod_set, sizeof caps->mod_set, r.mod_set, set_len);
    // Entries "id@version/source ...": a row with id, version, name = id and the source up to
    // the first space; other entries are skipped.
    const char *p = caps->mod_set;
    while (*p && caps->mod_plan_count < VNET_LOBBY_MAX_PKGS) {
        size_t n = strcspn(p, ";");
        const char *at = (const char *)memchr(p, '@', n);
        const char *slash = at ? (const char *)memchr(at, '/', n - (size_t)(at - p)) : nullptr;
        if (at && slash && at > p && (size_t)(at - p) <= 95 && (size_t)(slash - at - 1) <= 31) {
            vnet_mod_pkg &row = caps->mod_plan[caps->mod_plan_count++];
            copy_cut(row.id, sizeof row.id, p, (size_t)(at - p));
            copy_cut(row.ver, sizeof row.ver, at + 1, (size_t)(slash - at - 1));
            copy_cut(row.n, sizeof row.n, row.id, strlen(row.id));
            size_t rest = n - (size_t)(slash + 1 - p);
            size_t src = 0;
            while (src < rest && slash[1 + src] != ' ')
                src++;
            copy_cut(row.f, sizeof row.f, slash + 1, src);
        }
        p += n;
        if (*p)
            p++;
    }
}

int nph_room4_file_lines(const char *data, size_t size, char lines[6][128])
{
    int n = 0;
    const char *p = data, *end = data + size;
    // A last line without a newline still counts, while a newline at the very end adds no empty
    // line.
    while (n < 6 && p < end) {
        const char *nl = (const char *)memchr(p, '\n', (size_t)(end - p));
        size_t len = (size_t)((nl ? nl : end) - p);
        if (len && p[len - 1] == '\r')
            len--;
        copy_cut(lines[n], 128, p, len);
        n++;
        p = nl ? nl + 1 : end;
    }
    return n;
}

int nph_room4_file_row(const char *data, size_t size, const char *game, const char *version,
                       VorelLauncherCNetplayRoom *row)
{
    char lines[6][128];
    int n = nph_room4_file_lines(data, size, lines);
    if (n < 6 || strcmp(lines[0], NPH_ROOM4_FILE_MAGIC) != 0 || strcmp(lines[2], game) != 0 ||
        strcmp(lines[3], version) != 0 || !lines[1][0])
        return 0;
    int occ = 0, seats = 0, pw = 0;
    char extra;
    // The extra %c catches anything after the third number: "1 4 0" converts 3 items and passes,
    // "1 4 0 x" converts 4 and is refused. row is still untouched on each refusal.
    if (sscanf(lines[5], "%d %d %d%c", &occ, &seats, &pw, &extra) != 3 || seats < 2 || seats > 4 || occ < 1 ||
        occ > seats)
        return 0;
    memset(row, 0, sizeof *row);
    snprintf(row->id, sizeof row->id, "lr4:%.35s", lines[1]);
    snprintf(row->name, sizeof row->name, "LAN - %.57s", lines[4]);
    copy_cut(row->game, sizeof row->game, lines[2], strlen(lines[2]));
    copy_cut(row->version, sizeof row->version, lines[3], strlen(lines[3]));
    row->players = occ;
    row->seats = seats;
    row->has_password = pw != 0;
    row->latency_ms = -1;
    return 1;
}
