// Cheats: parser, hold table, schedule.
#include "runtime/rez_cheat.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/rez_mod.h"
#include "platform/pl_digest.h"
#include "platform/pl_fail.h"

// Turns cheat text into command records, keeps a table of active holds and a frame-sorted
// schedule, and writes the resulting bytes to RAM. Commands reach take() from rez_cheat_apply_now,
// rez_cheat_frame or rez_cheat_seek; it either edits the hold table or writes a poke. Each
// rez_cheat_frame call first takes the due events and then writes the holds through write_range.
// The hold table and the schedule are shared static state, which lasts until rez_cheat_reset.
void (*rez_cheat_change_hook)(uint16_t address, uint8_t value) = nullptr;

namespace {

// Holds its own copy of the command. Rows are moved by realloc and memmove, so the struct must
// stay trivially copyable.
struct scheduled_event {
    uint32_t frame;
    rez_cheat_command command;
};

enum : size_t { SCHEDULE_INITIAL = 64 };

rez_cheat_command s_holds[REZ_CHEAT_HOLDS_MAX];
unsigned s_hold_count = 0;

scheduled_event *s_events = nullptr;
size_t s_event_count = 0;
size_t s_event_capacity = 0;
// Events below this index have been applied or passed over; they stay in the array until
// rez_cheat_reset. It never exceeds s_event_count.
size_t s_position = 0; // first event not yet taken

// Indexed by rez_cheat_kind 0 to 3, so the order must follow the enum. UNHOLD and CLEAR are never
// stored as holds and need no name.
const char *const KIND_NAMES[4] = {"poke", "hold", "hold_max", "hold_min"};
// Indexed by rez_cheat_compare, in enum order.
const char *const COMPARE_TEXTS[8] = {"==", "!=", "<", "<=", ">", ">=", "&", "!&"};

// ---- parsing ----

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_word(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

void skip_blanks(const char *&p)
{
    while (is_blank(*p))
        p++;
}

// A word of letters, digits and "_" at p, compared case-insensitively over its whole length.
size_t word_length(const char *p)
{
    size_t n = 0;
    while (is_word(p[n]))
        n++;
    return n;
}
// Only the text is folded to upper case, so word must be given in capitals. The length test keeps
// "HOLD" from matching the start of "HOLD_MAX".
bool word_is(const char *p, size_t n, const char *word)
{
    if (std::strlen(word) != n)
        return false;
    for (size_t i = 0; i < n; i++) {
        char c = p[i];
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
        if (c != word[i])
            return false;
    }
    return true;
}

// A hexadecimal number with an optional "$", "0x" or "0X" prefix, at most max. Moves p past it.
bool parse_hex(const char *&p, uint32_t max, uint32_t *out)
{
    // Works on a copy, so a failed parse leaves p where it was.
    const char *q = p;
    if (*q == '$')
        q++;
    else if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X') && pl_hex_digit(q[2]) >= 0)
        q += 2;
    if (pl_hex_digit(*q) < 0)
        return false;
    uint32_t value = 0;
    for (int d; (d = pl_hex_digit(*q)) >= 0; q++) {
        value = value * 16 + (uint32_t)d;
        // Checking after every digit keeps the value small however long the number is: with max
        // FFFF, "10000" fails at its fifth digit, long before 32 bits could overflow. Leading
        // zeros do no harm.
        if (value > max)
            return false;
    }
    p = q;
    *out = value;
    return true;
}

bool at_end(const char *&p)
{
    skip_blanks(p);
    return *p == 0 || *p == '\n' || *p == '\r' || *p == '#';
}

// The comparison operators, two-character ones first.
bool parse_compare(const char *&p, int32_t *out)
{
    static const struct {
        const char *text;
        int32_t code;
    } OPERATORS[] = {
        {"==", REZ_CHEAT_EQ}, {"!=", REZ_CHEAT_NE}, {"<=", REZ_CHEAT_LE}, {">=", REZ_CHEAT_GE},
        {"<", REZ_CHEAT_LT},  {">", REZ_CHEAT_GT},  {"&", REZ_CHEAT_ANY}, {"!&", REZ_CHEAT_NONE},
    };
    // Operators match by prefix, so "<=" must come before "<", which would otherwise match and
    // leave "=" in front of the byte. "!&" can stand last because no other entry is a prefix of
    // it.
    for (const auto &op : OPERATORS) {
        size_t n = std::strlen(op.text);
        if (std::strncmp(p, op.text, n) == 0) {
            p += n;
            *out = op.code;
            return true;
        }
    }
    return false;
}

// ---- applying ----

bool condition_holds(const rez_cheat_command &c)
{
    if (!c.has_condition)
        return true;
    uint8_t left = 0;
    // An address that cannot be read makes the condition false, whatever the operator.
    if (!rez_mod_peek_ok(c.cond_address, &left))
        return false;
    const uint8_t right = c.cond_value;
    switch (c.compare) {
    case REZ_CHEAT_EQ:
        return left == right;
    case REZ_CHEAT_NE:
        return left != right;
    case REZ_CHEAT_LT:
        return left < right;
    case REZ_CHEAT_LE:
        return left <= right;
    case REZ_CHEAT_GT:
        return left > right;
    case REZ_CHEAT_GE:
        return left >= right;
    case REZ_CHEAT_ANY:
        return (left & right) != 0;
    case REZ_CHEAT_NONE:
        return (left & right) == 0;
    default:
        return false;
    }
}

void write_range(const rez_cheat_command &c)
{
    // The counter is wider than the addresses; a 16-bit one would wrap and never pass a last of
    // $FFFF.
    for (uint32_t a = c.first; a <= c.last; a++) {
        uint8_t current = 0;
        // An unreadable address is skipped and the rest of the range still handled.
        if (!rez_mod_peek_ok((uint16_t)a, &current))
            continue;
        // Writes only when the byte would change. With value 05, HOLD_MAX turns 09 into 05 and
        // leaves 03 alone, while HOLD_MIN turns 03 into 05 and leaves 09 alone.
        bool write;
        if (c.kind == REZ_CHEAT_HOLD_MAX)
            write = c.value < current;
        else if (c.kind == REZ_CHEAT_HOLD_MIN)
            write = c.value > current;
        else
            write = c.value != current;
        // The hook is called only after the poke succeeded, so it hears of real changes only.
        if (write && rez_mod_poke((uint16_t)a, c.value) && rez_cheat_change_hook)
            rez_cheat_change_hook((uint16_t)a, c.value);
    }
}

// Cuts every hold overlapping [first, last]; the parts outside the range stay in the place of
// the hold they came from. Pieces that would make more than REZ_CHEAT_HOLDS_MAX holds are dropped
// (whole holds outside the range are always kept).
void unhold(uint16_t first, uint16_t last)
{
    auto outside = [&](const rez_cheat_command &h) { return h.last < first || h.first > last; };
    unsigned whole = 0;
    for (unsigned i = 0; i < s_hold_count; i++)
        whole += outside(s_holds[i]) ? 1u : 0u;
    // Room for the untouched holds is set aside first, so kept cannot overflow. With 255 of them
    // and a 256th hold $0300-$030F cut at $0305, one piece is left: $0300-$0304 stays and
    // $0306-$030F is dropped.
    unsigned pieces_left = REZ_CHEAT_HOLDS_MAX - whole;
    rez_cheat_command kept[REZ_CHEAT_HOLDS_MAX];
    unsigned count = 0;
    for (unsigned i = 0; i < s_hold_count; i++) {
        const rez_cheat_command &h = s_holds[i];
        if (outside(h)) {
            kept[count++] = h;
            continue;
        }
        if (h.first < first && pieces_left) {
            rez_cheat_command below = h;
            // Cannot wrap below zero, since h.first < first means first is at least 1; the upper
            // piece is guarded the same way.
            below.last = (uint16_t)(first - 1);
            kept[count++] = below;
            pieces_left--;
        }
        if (h.last > last && pieces_left) {
            rez_cheat_command above = h;
            above.first = (uint16_t)(last + 1);
            kept[count++] = above;
            pieces_left--;
        }
    }
    std::memcpy(s_holds, kept, sizeof(rez_cheat_command) * count);
    s_hold_count = count;
}

// One command; pokes only when write_pokes is set.
void take(const rez_cheat_command &c, bool write_pokes)
{
    switch (c.kind) {
    case REZ_CHEAT_UNHOLD:
        unhold(c.first, c.last);
        break;
    case REZ_CHEAT_CLEAR:
        s_hold_count = 0;
        break;
    case REZ_CHEAT_HOLD:
    case REZ_CHEAT_HOLD_MAX:
    case REZ_CHEAT_HOLD_MIN:
        // Clearing the range first keeps holds from overlapping, so no two fight over a byte. HOLD
        // 0305 inside a hold 0300-030F leaves 0300-0304 and 0306-030F, with the new hold at the
        // end of the table.
        unhold(c.first, c.last);
        if (s_hold_count == REZ_CHEAT_HOLDS_MAX) {
            std::fprintf(stderr, "cheat: more than %d holds; $%04X ignored\n", (int)REZ_CHEAT_HOLDS_MAX, c.first);
            break;
        }
        s_holds[s_hold_count++] = c;
        break;
    case REZ_CHEAT_POKE:
        // A poke's condition is tested once, here; a hold is stored untested and its condition is
        // read again every frame.
        if (write_pokes && condition_holds(c))
            write_range(c);
        break;
    default:
        break;
    }
}

} // namespace

int rez_cheat_parse(const char *text, rez_cheat_command *out, char *msg, size_t msg_size)
{
    if (msg && msg_size)
        msg[0] = 0;
    if (!out)
        return pl_fail(msg, msg_size, "cheat: no command record");
    std::memset(out, 0, sizeof *out);
    if (!text)
        return pl_fail(msg, msg_size, "unknown cheat command");
    const char *p = text;
    skip_blanks(p);
    size_t n = word_length(p);
    int32_t kind;
    if (word_is(p, n, "POKE"))
        kind = REZ_CHEAT_POKE;
    else if (word_is(p, n, "HOLD_MAX"))
        kind = REZ_CHEAT_HOLD_MAX;
    else if (word_is(p, n, "HOLD_MIN"))
        kind = REZ_CHEAT_HOLD_MIN;
    else if (word_is(p, n, "HOLD"))
        kind = REZ_CHEAT_HOLD;
    else if (word_is(p, n, "UNHOLD"))
        kind = REZ_CHEAT_UNHOLD;
    else
        return pl_fail(msg, msg_size, "unknown cheat command");
    p += n;
    skip_blanks(p);

    // Filled locally and copied to *out only on success, so a failed parse leaves *out zeroed.
    rez_cheat_command c{};
    c.kind = kind;
    // Must be tested before the address, because "A" is also a hex digit. The whole-word match
    // still lets "UNHOLD A" mean address $000A.
    if (kind == REZ_CHEAT_UNHOLD && word_is(p, word_length(p), "ALL")) {
        p += 3;
        if (!at_end(p))
            return pl_fail(msg, msg_size, "cheat: trailing text");
        c.kind = REZ_CHEAT_CLEAR;
        c.first = 0;
        c.last = 0xFFFF;
        *out = c;
        return 1;
    }

    uint32_t first = 0, last = 0;
    if (!parse_hex(p, 0xFFFF, &first))
        return pl_fail(msg, msg_size, "cheat: bad address");
    last = first;
    // The dash must follow the first address directly; blanks are accepted only after it.
    if (*p == '-') {
        p++;
        skip_blanks(p);
        if (!parse_hex(p, 0xFFFF, &last) || last < first)
            return pl_fail(msg, msg_size, "cheat: bad address range");
    }
    // The whole range must lie in one of the two areas. $1F00-$6010 starts and ends in RAM but is
    // refused, because last is above $1FFF while first is below $6000.
    if (last > 0x1FFF && (first < 0x6000 || last > 0xDFFF))
        return pl_fail(msg, msg_size, "cheat: $%04lX-$%04lX is not RAM ($0000-$1FFF, $6000-$DFFF)",
                       (unsigned long)first, (unsigned long)last);
    c.first = (uint16_t)first;
    c.last = (uint16_t)last;

    if (kind != REZ_CHEAT_UNHOLD) {
        skip_blanks(p);
        uint32_t value = 0;
        if (!parse_hex(p, 0xFF, &value))
            return pl_fail(msg, msg_size, "cheat: bad byte value");
        c.value = (uint8_t)value;

        skip_blanks(p);
        if (word_is(p, word_length(p), "IF")) {
            p += 2;
            skip_blanks(p);
            uint32_t address = 0;
            // Any 16-bit address is accepted here, unlike the target range; condition_holds finds
            // out later whether it can be read.
            if (!parse_hex(p, 0xFFFF, &address))
                return pl_fail(msg, msg_size, "cheat: bad IF address");
            skip_blanks(p);
            int32_t compare = 0;
            if (!parse_compare(p, &compare))
                return pl_fail(msg, msg_size, "cheat: IF needs == != < <= > >= & !&");
            skip_blanks(p);
            uint32_t byte = 0;
            if (!parse_hex(p, 0xFF, &byte))
                return pl_fail(msg, msg_size, "cheat: bad IF byte");
            c.has_condition = 1;
            c.compare = compare;
            c.cond_address = (uint16_t)address;
            c.cond_value = (uint8_t)byte;
        }
    }
    if (!at_end(p))
        return pl_fail(msg, msg_size, "cheat: trailing text");
    *out = c;
    return 1;
}

int rez_cheat_schedule(uint32_t frame, const rez_cheat_command *command)
{
    if (!command)
        return 0;
    if (s_event_count == s_event_capacity) {
        size_t capacity = s_event_capacity ? s_event_capacity * 2 : (size_t)SCHEDULE_INITIAL;
        // Refuses a doubling that wrapped or a byte size that would not fit in size_t.
        if (capacity < s_event_capacity || capacity > SIZE_MAX / sizeof(scheduled_event))
            return 0;
        // The result goes to a separate pointer, so the old schedule survives a failed realloc.
        void *grown = std::realloc(s_events, capacity * sizeof(scheduled_event));
        if (!grown)
            return 0;
        s_events = (scheduled_event *)grown;
        s_event_capacity = capacity;
    }
    // After every event of the same or an earlier frame, never before the position.
    size_t at = s_event_count;
    // The strict comparison puts a new event behind those of the same frame: with frames 10, 20,
    // 20, 30, another 20 goes to index 3. Stopping at s_position keeps a late event from landing
    // among those already taken.
    while (at > s_position && s_events[at - 1].frame > frame)
        at--;
    std::memmove(s_events + at + 1, s_events + at, (s_event_count - at) * sizeof(scheduled_event));
    s_events[at].frame = frame;
    s_events[at].command = *command;
    s_event_count++;
    return 1;
}

int rez_cheat_apply_now(const rez_cheat_command *command)
{
    if (!command)
        return 0;
    take(*command, true);
    return 1;
}

void rez_cheat_frame(uint32_t frame)
{
    // Events come before holds, so a hold due this frame already writes in it, and an active hold
    // overrides a poke to the same byte.
    while (s_position < s_event_count && s_events[s_position].frame <= frame) {
        take(s_events[s_position].command, true);
        s_position++;
    }
    // Conditions are read as the loop runs, so a byte written by one hold can decide the condition
    // of a later one.
    for (unsigned i = 0; i < s_hold_count; i++)
        if (condition_holds(s_holds[i]))
            write_range(s_holds[i]);
}

size_t rez_cheat_seek(uint32_t frame)
{
    // Strictly before frame: after a seek to 100, an event at 90 is passed and one at 100 still
    // waits for rez_cheat_frame. The position only moves forward.
    while (s_position < s_event_count && s_events[s_position].frame < frame) {
        take(s_events[s_position].command, false);
        s_position++;
    }
    return s_position;
}

int rez_cheat_hold_count() { return (int)s_hold_count; }

int rez_cheat_describe(char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    size_t used = 0;
    // An item takes at most 23 characters with its separator and its condition 14 more, so 48 free
    // bytes fit both and the terminator, and used stays below size.
    for (unsigned i = 0; i < s_hold_count && size - used >= 48; i++) {
        const rez_cheat_command &h = s_holds[i];
        const char *name = (h.kind >= 0 && h.kind < 4) ? KIND_NAMES[h.kind] : "?";
        int n = std::snprintf(buffer + used, size - used, "%s%s %04X-%04X %02X", i ? ", " : "", name, h.first, h.last,
                              h.value);
        if (n < 0)
            break;
        used += (size_t)n;
        if (h.has_condition && size - used >= 24) {
            const char *cmp = (h.compare >= 0 && h.compare < 8) ? COMPARE_TEXTS[h.compare] : "?";
            n = std::snprintf(buffer + used, size - used, " if %04X %s %02X", h.cond_address, cmp, h.cond_value);
            if (n < 0)
                break;
            used += (size_t)n;
        }
    }
    return (int)used;
}

void rez_cheat_reset()
{
    std::free(s_events);
    s_events = nullptr;
    s_event_count = 0;
    s_event_capacity = 0;
    s_position = 0;
    s_hold_count = 0;
}
