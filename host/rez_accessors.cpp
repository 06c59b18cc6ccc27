// Host accessors, disk actions and the disk-event list (see host/rez_accessors.h).
#include "host/rez_accessors.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/hw_machine.h"
#include "host/rez_headless.h"

namespace {

// One disk event of --fds-event or a DISK_ line.
struct host_disk_event {
    // Frame at which the event falls due; the list is sorted by it.
    int32_t frame;
    char kind;    // 'E' eject, 'I' insert, 'S' select, 'A' disk action
    int32_t side; // -1 none
};

// Events in frame order. s_event_next is the index of the first one that has not run yet, so
// running events moves the index and leaves the list as it is.
std::vector<host_disk_event> s_events;
size_t s_event_next;

rez_disk_action s_disk_action;
uint8_t s_disk_action_ready;
// Side that an insert event without a side uses; -1 until one is chosen or ejected.
int32_t s_disk_selected = -1;
// The drive callbacks get no frame number, so the entry points store it here before they call the
// helper, for the callbacks' log lines.
long s_disk_frame;

// These bytes are not written in this file and leave it only as const pointers, so they stay 0.
uint8_t s_hle_plan[2];
uint8_t s_hle_req[2];
const char s_hle_text[] = "";

uint8_t s_window_scripted_input;
int s_saves_enabled = 1;

// Codes outside 0 to 4 read as "none", so the table is never indexed out of range.
const char *action_name(int code)
{
    static const char *names[] = {"none", "peek", "swap", "next side", "insert"};
    return code >= 0 && code < 5 ? names[code] : "none";
}

// Drive callback for the helper. The side is read before the eject, since an empty drive no longer
// reports one, and is remembered as the selected side. On failure the selection stays.
int dd_eject(void *)
{
    int side = rez_fds_side();
    if (!rez_fds_eject())
        return 0;
    s_disk_selected = side;
    std::printf("[rez disk] f=%ld eject side %d (disk action)\n", s_disk_frame, side);
    std::fflush(stdout);
    return 1;
}

// Counterpart of dd_eject: the selection changes only after the drive has accepted the side.
int dd_insert(void *, int side)
{
    if (!rez_fds_insert(side))
        return 0;
    s_disk_selected = side;
    std::printf("[rez disk] f=%ld insert side %u (disk action)\n", s_disk_frame, (unsigned)side);
    std::fflush(stdout);
    return 1;
}

// The loop stops at the end of the shorter word, and the last comparison is true only if both
// ended: "eject" does not match "ejected". The casts are needed because toupper is undefined for
// negative char values.
bool same_word(const char *a, const char *b)
{
    for (; *a && *b; a++, b++)
        if (std::toupper((unsigned char)*a) != std::toupper((unsigned char)*b))
            return false;
    return *a == *b;
}

} // namespace

// --- Input script driving a window run ------------------------------------------------------

int rez_host_window_replay(long frame, uint8_t *pads, size_t length)
{
    // Without a driving script this returns before any step is applied, so the disk events are not
    // run from here either.
    if (!s_window_scripted_input)
        return 0;
    // The steps have to be applied before the pads are copied, or the window would get the
    // previous frame's buttons.
    host_input_apply(frame);
    const host_input_state *state = host_input_current();
    size_t n = length < 4 ? length : 4;
    for (size_t i = 0; i < n; i++)
        pads[i] = state->held[i];
    disk_tick(frame);
    return 1;
}

// Applies no steps itself; it reads what the last host_input_apply left. Words the script did not
// set keep the caller's value.
void rez_host_window_game_input(uint32_t *words, size_t count)
{
    const host_input_state *state = host_input_current();
    size_t n = count < 4 ? count : 4;
    for (size_t i = 0; i < n; i++)
        if (state->game_set[i])
            words[i] = state->game[i];
}

void rez_host_window_script_loaded() { s_window_scripted_input = 1; }

// --- Disk actions ----------------------------------------------------------------------------

rez_disk_action *rez_host_disk_action()
{
    // Set up on first use, so callers need no init call. The callbacks ignore their user pointer,
    // hence null.
    if (!s_disk_action_ready) {
        rez_disk_drive_callbacks drive = {.user = nullptr, .eject = dd_eject, .insert = dd_insert};
        rez_disk_action_init(&s_disk_action, &drive);
        s_disk_action_ready = 1;
    }
    return &s_disk_action;
}

// The time argument is unused; the frame number is the clock. The toast is fetched after the
// press, so the line shows the side and target that result from it.
int rez_host_disk_press(double, long frame)
{
    s_disk_frame = frame;
    rez_disk_action *action = rez_host_disk_action();
    int code = rez_disk_action_press(action, (uint32_t)frame);
    rez_disk_toast toast;
    rez_disk_action_toast(action, (uint32_t)frame, &toast);
    std::printf("[rez disk] f=%ld disk action: %s (side %d, target %d)\n", frame, action_name(code), toast.side,
                toast.target);
    std::fflush(stdout);
    return code;
}

int rez_host_disk_choose(double, long frame, int choice)
{
    s_disk_frame = frame;
    return rez_disk_action_choose(rez_host_disk_action(), choice);
}

int rez_host_disk_frame(double, long frame)
{
    // Tested first, so that no helper state is set up for a program without a disk.
    if (!rez_is_fds())
        return 0;
    s_disk_frame = frame;
    return rez_disk_action_frame(rez_host_disk_action(), (uint32_t)frame);
}

// Direct eject, not through the helper. The helper's action is cancelled first, and stays
// cancelled even if the eject then fails.
int rez_host_disk_eject(long frame)
{
    rez_disk_action_cancel(rez_host_disk_action());
    int side = rez_fds_side();
    if (!rez_fds_eject())
        return 0;
    s_disk_selected = side;
    std::printf("[rez disk] f=%ld eject side %d\n", frame, side);
    return 1;
}

// As with the eject, the helper's action is cancelled before the drive is asked. The side is not
// checked here; rez_fds_insert decides.
int rez_host_disk_insert(long frame, int side)
{
    rez_disk_action_cancel(rez_host_disk_action());
    if (!rez_fds_insert(side))
        return 0;
    s_disk_selected = side;
    std::printf("[rez disk] f=%ld insert side %u\n", frame, (unsigned)side);
    return 1;
}

int rez_host_disk_selected() { return s_disk_selected; }

int rez_host_disk_select(int side)
{
    int count = rez_is_fds() ? rez_fds_side_count() : 0;
    // The unsigned comparison also rejects negative sides: -1 becomes a huge number. With a count
    // of 0 nothing is stored.
    if ((unsigned)side < (unsigned)count)
        s_disk_selected = side;
    return count;
}

void rez_host_disk_ejected() {}
const char *rez_host_disk_save_status() { return ""; }
void rez_host_disk_restore(int side) { s_disk_selected = side; }

// --- Disk loader status --------------------------------------------------------------------------

const uint8_t *rez_host_hle_plan() { return s_hle_plan; }
const uint8_t *rez_host_hle_request() { return s_hle_req; }
const char *rez_host_hle_text() { return s_hle_text; }
const char *rez_host_hle_toggle() { return s_hle_text; }
void rez_host_hle_user_set() {}

// --- Frame timing and saves ------------------------------------------------------------------

double rez_host_frame_seconds() { return rez_frame_seconds(); }
// Reports an unpaced frame only if the fast-load byte is set and a disk load is in progress.
int rez_host_frame_unpaced() { return s_hle_plan[1] && rez_fds_hle_loading() ? 1 : 0; }
void rez_host_frame_done() {}
int rez_host_saves_enabled() { return s_saves_enabled; }
void rez_host_set_saves_enabled(int enabled) { s_saves_enabled = enabled ? 1 : 0; }

// --- Disk-event list ---------------------------------------------------------------------------

int parse_side(const char *text)
{
    if (!text || !*text)
        return -1;
    size_t n = std::strlen(text);
    if (n == 2 && text[0] >= '1' && text[0] <= '9') {
        char c = (char)std::toupper((unsigned char)text[1]);
        // Two sides per disk: "2B" gives (2 - 1) * 2 + 1 = 3. Other second characters fall through
        // to the decimal case, so "12" is side 12.
        if (c == 'A' || c == 'B')
            return (text[0] - '1') * 2 + (c == 'B');
    }
    if (n == 1) {
        char c = (char)std::toupper((unsigned char)text[0]);
        if (c == 'A')
            return 0;
        if (c == 'B')
            return 1;
    }
    // At most three digits, so value cannot exceed 999 and the multiplication cannot overflow.
    if (n > 3)
        return -1;
    int value = 0;
    for (size_t i = 0; i < n; i++) {
        if (!std::isdigit((unsigned char)text[i]))
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value <= 255 ? value : -1;
}

int add_disk_event(long frame, const char *action, const char *argument)
{
    if (!action)
        return 0;
    // An empty argument counts as none, so the checks below need only test for null.
    if (argument && !*argument)
        argument = nullptr;
    host_disk_event event = {.frame = (int32_t)frame, .kind = 0, .side = -1};
    // The short words match in any letter case, the DISK_ names only in capitals.
    if (same_word(action, "eject") || !std::strcmp(action, "DISK_EJECT"))
        event.kind = 'E';
    else if (same_word(action, "insert") || !std::strcmp(action, "DISK_INSERT"))
        event.kind = 'I';
    else if (same_word(action, "select") || !std::strcmp(action, "DISK_SELECT"))
        event.kind = 'S';
    else if (same_word(action, "action") || !std::strcmp(action, "DISK_ACTION"))
        event.kind = 'A';
    else
        return 0;
    // An action takes no side and a select must have one; for eject and insert it is optional.
    if (event.kind == 'A' && argument)
        return 0;
    if (event.kind == 'S' && !argument)
        return 0;
    if (argument) {
        event.side = parse_side(argument);
        if (event.side < 0)
            return 0;
    }
    // Inserting may throw when memory runs out; the caller gets 0 instead of an exception.
    try {
        size_t at = s_events.size();
        // Searches from the end and stops at the first event that is not later, which keeps equal
        // frames in insertion order: with 10, 20, 20 in the list, a new 20 goes last and a 15 goes
        // to index 1.
        while (at > 0 && s_events[at - 1].frame > event.frame)
            at--;
        s_events.insert(s_events.begin() + (long)at, event);
    } catch (...) {
        return 0;
    }
    return 1;
}

void disk_tick(long frame)
{
    // Runs overdue events too, so none is lost when frames are skipped. The index moves on before
    // the event runs, so each event runs once, and the printed frame is the current one, not the
    // one requested.
    while (s_event_next < s_events.size() && s_events[s_event_next].frame <= frame) {
        const host_disk_event &e = s_events[s_event_next++];
        if (e.kind == 'E') {
            int side = rez_fds_side();
            int ok = rez_fds_eject();
            if (ok)
                s_disk_selected = side;
            std::printf("[rez disk] f=%ld eject%s\n", frame, ok ? "" : " (drive already empty)");
        } else if (e.kind == 'I') {
            // An insert without a side puts back the selected one, normally the side ejected last.
            int side = e.side >= 0 ? e.side : s_disk_selected;
            int ok = rez_fds_insert(side);
            std::printf("[rez disk] f=%ld insert side %u%s\n", frame, (unsigned)side,
                        ok ? "" : " (refused: drive not empty or no such side)");
        } else if (e.kind == 'S') {
            // A negative current side means an empty drive. e.side needs no lower check, because
            // add_disk_event refuses a select without a valid side.
            int ok = rez_fds_side() < 0 && e.side < rez_fds_side_count();
            if (ok)
                s_disk_selected = e.side;
            std::printf("[rez disk] f=%ld select side %d%s\n", frame, e.side,
                        ok ? "" : " (refused: drive not empty or no such side)");
        } else {
            // Converts the frame to milliseconds at the NTSC rate of 60.0988 frames per second:
            // frame 601 is about 10000 ms.
            rez_host_disk_press(frame * 1000 / 60.0988, frame);
        }
    }
}

void disk_events_skip_before(long frame)
{
    // Strictly before: an event at exactly this frame still runs with the next disk_tick.
    while (s_event_next < s_events.size() && s_events[s_event_next].frame < frame)
        s_event_next++;
}

size_t disk_event_count() { return s_events.size(); }

void disk_events_clear()
{
    s_events.clear();
    // The index must go back with the list, or the first events added afterwards would be passed
    // over.
    s_event_next = 0;
}
