// Room state from server messages: seat and spectator rows with each member's offered mods,
// the room's match settings, mod package arrays, the room list and the users online. The
// readers never fail: what they cannot read keeps its default, and every array and element
// stops at its bound.
#include <stdio.h>
#include <string.h>

#include "net/lobby/vnet_lobby_internal.h"

// Runs parallel to c->rooms: entry i belongs to rooms[i], and lobby_read_lists writes both under
// the same index. It holds -1 when the server gave no host_rtt_ms. Entries from room_count on are
// left over from an earlier list.
int g_lobby_host_rtt[VNET_LOBBY_MAX_ROOMS];

namespace {

// Byte limits per JSON element. Seat, user and room elements over their limit are cut and still
// read; offer and settings objects over theirs are ignored as a whole.
constexpr size_t k_seat_element = 4607;
constexpr size_t k_offer_object = 4159;
constexpr size_t k_caps_object = 4607;
constexpr size_t k_pkg_element = 1024; // elements this long or longer are skipped
constexpr size_t k_user_element = 511;
constexpr size_t k_room_element = 1023;
constexpr size_t k_ruleset_caps = 511;

// Span of an element cut to limit bytes; *cut set when it was longer.
lj_span cut_span(lj_span element, size_t limit, int *cut)
{
    // Has to be taken before the clamp below, which would hide that the element was too long.
    // Callers that don't care pass null.
    if (cut)
        *cut = element.n > limit;
    if (element.n > limit)
        element.n = limit;
    return element;
}

// Compares whole entries, byte for byte. With the list "a.pak,b.pak", item "b.pak" of length 5
// matches the second entry, while "b.pa" of length 4 matches none. The item needs no terminator,
// so a slice of another list can be passed. Empty entries never match.
int in_comma_list(const char *list, const char *item, size_t item_len)
{
    const char *p = list;
    while (*p) {
        const char *comma = strchr(p, ',');
        size_t n = comma ? (size_t)(comma - p) : strlen(p);
        if (n == item_len && n > 0 && memcmp(p, item, n) == 0)
            return 1;
        if (!comma)
            break;
        p = comma + 1;
    }
    return 0;
}

} // namespace

// Leaves valid at 0 and input_delay at 6, so a cleared struct can be told from a parsed one.
// Rollback is 0 here but defaults to 1 once an object is parsed.
void lobby_caps_clear(vnet_match_caps *caps)
{
    memset(caps, 0, sizeof *caps);
    caps->input_delay = 6;
}

// Returns the number of rows filled, 0 for a missing or non-array member. rows must have room for
// VNET_LOBBY_MAX_PKGS entries; those past the returned count are not touched.
int parse_mod_pkg_array(lj_span text, const char *name, vnet_mod_pkg *rows)
{
    lj_span array;
    if (!rows || !lj_member(text, name, &array) || array.n == 0 || array.p[0] != '[')
        return 0;
    int kept = 0;
    size_t pos = 0;
    lj_span element;
    while (kept < VNET_LOBBY_MAX_PKGS && lj_array_next(array, &pos, &element)) {
        if (element.p[0] != '{')
            break; // anything but an object ends the array
        if (element.n >= k_pkg_element)
            continue;
        vnet_mod_pkg row;
        memset(&row, 0, sizeof row);
        lj_get_str(element, "id", row.id, sizeof row.id);
        lj_get_str(element, "ver", row.ver, sizeof row.ver);
        lj_get_str(element, "n", row.n, sizeof row.n);
        lj_get_str(element, "f", row.f, sizeof row.f);
        lj_get_str(element, "nf", row.nf, sizeof row.nf);
        // A package needs both id and version. One without them does not advance kept, so the next
        // good element takes its place and the rows stay without gaps.
        if (row.id[0] && row.ver[0])
            rows[kept++] = row;
    }
    return kept;
}

// Empties the buffer first, so a failed call leaves "" and not old text. An empty object "{}"
// counts as absent. Nothing is cut: with a capacity of 64, an object of 63 bytes is copied and one
// of 64 fails.
int json_extract_object(const char *text, const char *name, char *buffer, size_t capacity)
{
    if (!buffer || capacity == 0)
        return 0;
    buffer[0] = '\0';
    lj_span v;
    if (!text || !name || !lj_member(lj_text(text), name, &v) || v.p[0] != '{' || v.n <= 2 || v.n > capacity - 1)
        return 0;
    memcpy(buffer, v.p, v.n);
    buffer[v.n] = '\0';
    return 1;
}

// Clears everything first, so a key missing from the object gets its default and not the value of
// earlier settings. The built-in keys are read next, then the codec hook may change any of them,
// and valid is set last.
void parse_match_caps_object(lj_span object, vnet_match_caps *caps)
{
    if (!caps)
        return;
    lobby_caps_clear(caps);
    caps->mod_plan_count = parse_mod_pkg_array(object, "mod_plan", caps->mod_plan);
    lj_get_str(object, "mod_set", caps->mod_set, sizeof caps->mod_set);
    lj_get_str(object, "mod_cosmetic_allow", caps->mod_cosmetic_allow, sizeof caps->mod_cosmetic_allow);
    // An absent key keeps the 6 set by lobby_caps_clear. A given value is forced into 2..20: 0 and
    // 1 become 2, 7 stays, 25 becomes 20.
    if (lj_member(object, "input_delay", nullptr)) {
        int d = lj_get_int(object, "input_delay", 6);
        caps->input_delay = d <= 1 ? 2 : d > 20 ? 20 : d;
    }
    // 0 stays 0, a negative value becomes 0, 1 is raised to 2 and anything over 16 becomes 16, so
    // the result is 0 or 2..16.
    int p = lj_get_int(object, "input_prediction", 0);
    caps->input_prediction = p < 0 ? 0 : p == 1 ? 2 : p > 16 ? 16 : p;
    caps->session_variant = lj_get_int(object, "session_variant", 0);
    caps->force_turn = lj_get_bool(object, "force_turn", 0);
    caps->force_input_relay = lj_get_bool(object, "force_input_relay", 0);
    // One buffer serves both keys in turn, so each comparison must come before the next read. Only
    // the exact words "host" and "ice" set the flags.
    char relay[12];
    lj_get_str(object, "relay", relay, sizeof relay);
    caps->relay_host = strcmp(relay, "host") == 0;
    lj_get_str(object, "relay_via", relay, sizeof relay);
    caps->relay_via_ice = strcmp(relay, "ice") == 0;
    caps->rollback = lj_get_bool(object, "rollback", 1);
    const vnet_lobby_caps_codec &codec = vnet_lobby_prefs_state()->codec;
    if (codec.caps_parse) {
        // The span points into a larger message and has no terminator, so the hook gets a
        // terminated copy. The buffer is static: a hook that parses another settings object from
        // inside caps_parse would overwrite the text it is reading.
        static char text[k_caps_object + 1];
        size_t n = object.n < k_caps_object ? object.n : k_caps_object;
        memcpy(text, object.p, n);
        text[n] = '\0';
        codec.caps_parse(text, caps, codec.context);
    }
    caps->valid = 1;
}

// A message whose match_caps is missing, not an object or too long leaves the room's current
// settings as they were.
void ingest_match_caps_from_json(const char *text, size_t length)
{
    lj_span v;
    if (!lj_member(lj_span{text, length}, "match_caps", &v) || v.p[0] != '{' || v.n > k_caps_object)
        return;
    parse_match_caps_object(v, &vnet_lobby_state()->caps);
}

// Appends rows to c->members from index on and returns the next free index, or index unchanged
// when there is no such array. offered and offered_count use the same index as members, so the
// three must be filled together.
int parse_seat_array(lj_span message, const char *name, int spectator, int index)
{
    vnet_lobby_client *c = vnet_lobby_state();
    lj_span array;
    if (index >= VNET_LOBBY_MAX_MEMBERS || !lj_member(message, name, &array) || array.p[0] != '[')
        return index;
    size_t pos = 0;
    lj_span element;
    while (index < VNET_LOBBY_MAX_MEMBERS && lj_array_next(array, &pos, &element)) {
        if (element.p[0] != '{')
            continue;
        int cut = 0;
        lj_span row = cut_span(element, k_seat_element, &cut);
        vnet_lobby_member &m = c->members[index];
        memset(&m, 0, sizeof m);
        // A row without a slot gets its table position. Spectators continue the numbering: after
        // two seats, the first spectator without a slot gets 2.
        m.slot = lj_get_int(row, "slot", index);
        lj_get_str(row, "player_id", m.player_id, sizeof m.player_id);
        lj_get_str(row, "path", m.path, sizeof m.path);
        m.path_fresh = lj_get_bool(row, "path_fresh", 0);
        // The entry is reused from message to message, so without this reset a row without an
        // offer would inherit the packages of whoever stood there before.
        c->offered_count[index] = 0;
        // A cut row may have lost part of its package list, and a partial list would look like a
        // complete offer. Its count therefore stays 0.
        if (!cut) {
            lj_span offer;
            if (lj_member(row, "mod_offer", &offer) && offer.p[0] == '{' && offer.n <= k_offer_object)
                c->offered_count[index] = parse_mod_pkg_array(offer, "pkgs", c->offered[index]);
        } else {
            fprintf(stderr, "vnet_lobby: slot %d row did not fit; treating its mod set as unknown\n", index);
        }
        lj_get_str(row, "display_name", m.display_name, sizeof m.display_name);
        m.ready = lj_get_bool(row, "ready", 0);
        lj_get_str(row, "country", m.country, sizeof m.country);
        m.spectator = spectator;
        // Our own row also updates the local state. The check for an empty own id keeps a row
        // without player_id from being taken for ours.
        if (c->player_id[0] && strcmp(m.player_id, c->player_id) == 0) {
            c->local_ready = m.ready;
            c->join.local_slot = m.slot;
            c->join.local_spectator = spectator;
        }
        ++index;
    }
    return index;
}

// Rebuilds the member table and returns the number of rows, seats and spectators together. The
// spectator settings use their present values as defaults, so a message that omits them changes
// nothing. local_slot is not reset here and keeps its value when our row is missing.
int parse_slots_array(const char *text, size_t length)
{
    vnet_lobby_client *c = vnet_lobby_state();
    lj_span message{text, length};
    c->member_count = 0;
    c->local_ready = 0;
    c->join.local_spectator = 0;
    c->join.allow_spectators = lj_get_bool(message, "allow_spectators", c->join.allow_spectators);
    c->join.max_spectators = lj_get_int(message, "max_spectators", c->join.max_spectators);
    c->join.spectator_count = lj_get_int(message, "spectator_count", c->join.spectator_count);
    c->join.spectator_relay_base = lj_get_int(message, "spectator_relay_base", c->join.spectator_relay_base);
    // Keeps a base learnt earlier; 64 applies only while none above 0 is known.
    int base_default = c->join.spectator_slot_base > 0 ? c->join.spectator_slot_base : 64;
    c->join.spectator_slot_base = lj_get_int(message, "spectator_slot_base", base_default);
    // Seats must go first: the spectators are appended at the index this returns, so seats fill
    // the front of the table.
    int seats = parse_seat_array(message, "slots", 0, 0);
    c->member_count = parse_seat_array(message, "spectators", 1, seats);
    return c->member_count;
}

// Replaces both lists. Each count is zeroed before its array is looked up, so a message without
// "players" or "lobbies" empties that list.
void lobby_read_lists(const char *text, size_t length)
{
    vnet_lobby_client *c = vnet_lobby_state();
    lj_span message{text, length};
    lj_span array, element;
    size_t pos = 0;
    c->user_count = 0;
    if (lj_member(message, "players", &array) && array.p[0] == '[') {
        while (c->user_count < VNET_LOBBY_MAX_USERS && lj_array_next(array, &pos, &element)) {
            if (element.p[0] != '{')
                continue;
            lj_span e = cut_span(element, k_user_element, nullptr);
            vnet_lobby_online_user &u = c->users[c->user_count];
            memset(&u, 0, sizeof u);
            lj_get_str(e, "display_name", u.display_name, sizeof u.display_name);
            lj_get_str(e, "country", u.country, sizeof u.country);
            lj_get_str(e, "lobby_id", u.lobby_id, sizeof u.lobby_id);
            lj_get_str(e, "lobby_name", u.lobby_name, sizeof u.lobby_name);
            u.hosting = lj_get_bool(e, "hosting", 0);
            lj_get_str(e, "tag", u.tag, sizeof u.tag);
            lj_get_str(e, "account", u.account, sizeof u.account);
            lj_get_str(e, "game_name", u.game_name, sizeof u.game_name);
            // An entry counts only with a display name, and its game must match ours unless either
            // side has none. A rejected entry is overwritten by the next one because the count has
            // not moved.
            if (u.display_name[0] && (!c->game_name[0] || !u.game_name[0] || strcmp(u.game_name, c->game_name) == 0))
                c->user_count++;
        }
    }
    c->room_count = 0;
    if (!lj_member(message, "lobbies", &array) || array.p[0] != '[')
        return;
    char override_version[32];
    int has_override = lobby_version_override(override_version, sizeof override_version);
    const char *own_version = vnet_lobby_game_version();
    // Strict means only rooms of exactly our version are listed. With own version "1.4" a "1.3"
    // room is hidden; with "1.4+x", or with any override present, it is shown. The override's text
    // is not compared here.
    int strict = !has_override && !strchr(own_version, '+');
    // The cursor still stands where the players array stopped and has to restart for the new
    // array.
    pos = 0;
    while (c->room_count < VNET_LOBBY_MAX_ROOMS && lj_array_next(array, &pos, &element)) {
        if (element.p[0] != '{')
            continue;
        lj_span e = cut_span(element, k_room_element, nullptr);
        vnet_lobby_room &r = c->rooms[c->room_count];
        memset(&r, 0, sizeof r);
        lj_get_str(e, "lobby_id", r.lobby_id, sizeof r.lobby_id);
        lj_get_str(e, "name", r.name, sizeof r.name);
        lj_get_str(e, "game_name", r.game_name, sizeof r.game_name);
        lj_get_str(e, "game_version", r.game_version, sizeof r.game_version);
        // Has to happen before the version check, so that a room without a version is compared as
        // "dev".
        if (!r.game_version[0])
            lobby_copy(r.game_version, sizeof r.game_version, "dev");
        // Stricter than for users: once our game name is set, a room that names no game is
        // dropped.
        if (c->game_name[0] && strcmp(r.game_name, c->game_name) != 0)
            continue;
        if (strict && strcmp(r.game_version, own_version) != 0)
            continue;
        r.player_count = lj_get_int(e, "player_count", 0);
        r.max_slots = lj_get_int(e, "max_slots", 2);
        r.has_password = lj_get_bool(e, "has_password", 0);
        lj_get_str(e, "host_country", r.host_country, sizeof r.host_country);
        r.allow_spectators = lj_get_bool(e, "allow_spectators", 0);
        r.max_spectators = lj_get_int(e, "max_spectators", 0);
        r.spectator_count = lj_get_int(e, "spectator_count", 0);
        // Must use the index before it is incremented, or the time would belong to the next room.
        g_lobby_host_rtt[c->room_count] = lj_get_int(e, "host_rtt_ms", -1);
        c->room_count++;
    }
}

// Fills out with at most max rulesets and returns how many. One without an id is not counted, and
// the next element overwrites it.
int lobby_read_rulesets(const char *text, size_t length, vnet_automatch_ruleset *out, int max)
{
    lj_span array, element;
    if (!out || max <= 0 || !lj_member(lj_span{text, length}, "rulesets", &array) || array.p[0] != '[')
        return 0;
    int count = 0;
    size_t pos = 0;
    while (count < max && lj_array_next(array, &pos, &element)) {
        if (element.p[0] != '{')
            continue;
        lj_span e = cut_span(element, k_room_element, nullptr);
        vnet_automatch_ruleset &r = out[count];
        memset(&r, 0, sizeof r);
        lobby_caps_clear(&r.caps);
        lj_get_str(e, "id", r.id, sizeof r.id);
        lj_get_str(e, "label", r.label, sizeof r.label);
        lj_get_str(e, "caps_summary", r.caps_summary, sizeof r.caps_summary);
        lj_get_str(e, "game_version", r.game_version, sizeof r.game_version);
        lj_span caps;
        // A ruleset whose settings are missing or too long is still listed, with the cleared
        // defaults and valid at 0.
        if (lj_member(e, "match_caps", &caps) && caps.p[0] == '{' && caps.n <= k_ruleset_caps)
            parse_match_caps_object(caps, &r.caps);
        if (r.id[0])
            ++count;
    }
    return count;
}

// Counts the planned files that a member's offer names in its nf list, and writes them to out as
// "id/file" joined by ";". For plan "m" with files "a,b,c" and an offered nf of "b,c" the result
// is 2 and "m/b;m/c". A null out gives just the count.
int member_files_missing_count(int index, char *out, size_t capacity)
{
    if (out && capacity)
        out[0] = '\0';
    if (index < 0 || index >= VNET_LOBBY_MAX_MEMBERS)
        return 0;
    const vnet_lobby_client *c = vnet_lobby_state();
    int count = 0;
    for (int p = 0; p < c->caps.mod_plan_count && p < VNET_LOBBY_MAX_PKGS; ++p) {
        const vnet_mod_pkg &plan = c->caps.mod_plan[p];
        const vnet_mod_pkg *offered = nullptr;
        for (int o = 0; o < c->offered_count[index] && o < VNET_LOBBY_MAX_PKGS; ++o)
            if (strcmp(c->offered[index][o].id, plan.id) == 0) {
                offered = &c->offered[index][o];
                break;
            }
        // A planned package that the member did not offer adds nothing here; only files of
        // packages found on both sides are counted.
        if (!offered || !offered->nf[0])
            continue;
        const char *f = plan.f;
        while (*f) {
            const char *comma = strchr(f, ',');
            size_t n = comma ? (size_t)(comma - f) : strlen(f);
            if (n > 0 && in_comma_list(offered->nf, f, n)) {
                ++count;
                if (out && capacity) {
                    // The terminator always lies within capacity, so capacity - used is at least
                    // 1. When out is full the text is cut, but the count goes on.
                    size_t used = strlen(out);
                    snprintf(out + used, capacity - used, "%s%s/%.*s", used ? ";" : "", plan.id, (int)n, f);
                }
            }
            if (!comma)
                break;
            f = comma + 1;
        }
    }
    return count;
}
