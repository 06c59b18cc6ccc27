// Replay front end (runtime/rez_replay.h): the recorder record, segment opening with its
// header and checkpoint, the per-frame lines, the Mods permission and the cost report.
#include "runtime/rez_replay.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/hw_machine.h"
#include "core/rez_state_hash.h"
#include "diagnostics/session_c.h"
#include "diagnostics/rez_diagnostics.h"
#include "hw/hw_fds.h"
#include "platform/pl_clock.h"
#include "platform/pl_file.h"
#include "platform/pl_os.h"
#include "runtime/game_rez.h"
#include "runtime/rez_cheat.h"
#include "runtime/rez_run.h"
#include "runtime/rez_session.h"
#include "runtime/rez_session_mods.h"
#include "runtime/rez_state.h"
#include "runtime/rez_width.h"

namespace {

// Records play as segments, each a header and a machine checkpoint followed by text lines of input
// and state hashes. rez_replay_init sets up the shared record S; then rez_replay_frame_begin runs
// before each frame and rez_replay_frame_end after it. The begin call decides whether the current
// segment can go on or a new one must open, then writes pending events and the input. The end call
// writes the hashes and notes where the next frame must start. A failed write stops recording, and
// later begin calls try again with a new session. rez_replay_shutdown closes the session and
// reports the cost.
constexpr const char *kPackage = "pelnor.developer.replay";
constexpr const char *kFeature = "replay-capture";
constexpr const char *kPlugin = "pelnor.replay-capture";

constexpr uint32_t kDefaultSegmentFrames = 600;
constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kDefaultHistory = 256 * kMiB;
// When the buffer is full, the next frame begin opens a new segment, whose checkpoint takes the
// place of the lost events.
constexpr uint64_t kEventLimit = 262144; // buffered event bytes before overflow
constexpr size_t kEventMax = 96;         // one event, terminator included
constexpr size_t kHeaderBytes = 6144;
constexpr size_t kFolderMax = 1100;
constexpr uint64_t kCheckpointBound = 16777216;
// With the overhead below, the largest checkpoint accepted is 8388607 - 1352 = 8387255 bytes.
constexpr uint64_t kQueueLimit = 8388607; // largest checkpoint job the writer queue takes
constexpr uint64_t kCheckpointOverhead = 1352;

constexpr char kExtension[] = ".cycreplay";
// The files of a segment beside the segment itself: the checkpoint and the two sidecars.
constexpr const char *kSegmentFiles[] = {".state", ".config.ini", ".mods.toml"};
// The name of the file a retry writes to see whether the folder takes a segment again (its
// temporaries are "<name>.tmp-<process id>-0").
constexpr char kWriteTest[] = ".replay-write-test";

// Indexed by the reason given to open_segment and written to the WHY line of the header. A new
// reason also needs the upper limit in rez_replay_why_name raised.
const char *const WHY_NAME[] = {
    "",
    "start",
    "segment length",
    "frames skipped or machine replaced",
    "save state loaded",
    "settings changed",
    "recording resumed",
};

// The recorder record (zeroed whole by rez_replay_init).
struct recorder {
    uint8_t enabled;             // recording was asked for
    // Set together with retry, it means waiting for the next try; without retry,
    // rez_replay_frame_begin gives up for the rest of the run.
    uint8_t stopped;             // stopped for good after a writer or checkpoint failure
    uint8_t started;             // the diagnostics session exists
    uint8_t suspended;           // paused by rez_replay_suspend
    uint8_t waiting;             // the Mods feature forbids recording now
    vorel_diag_session *session; // owned
    char base[1300];             // folder "/" session name
    char name[200];              // session name
    char folder[kFolderMax];     // the prepared replay folder
    char program[64];            // at most 63 characters
    char segment_path[1400];     // "/" separators; "" when unknown
    uint32_t segment_frames;     // default 600
    uint64_t history_bytes;      // default 256 MiB
    uint8_t segment_open;
    // Both expected values are set by rez_replay_frame_end and checked at the next begin. A
    // skipped frame shows in the first, a machine that was swapped or moved on between frames in
    // the second.
    uint32_t expected_frame;                                    // the frame the next one must be to continue
    uint64_t expected_cycles;                                   // the cycle count it must start with
    // Copies of the revision counters. Only inequality is tested, so a counter that wraps does no
    // harm.
    uint32_t mark_loads, mark_settings, mark_mods, mark_policy; // at segment start
    uint32_t policy;                                            // the current policy word
    int32_t mark_mode, mark_width, mark_draw_w, mark_draw_h;    // picture at segment start
    // rewrite forces a Z line at the start of a segment, so that the segment does not depend on an
    // earlier one for the position.
    uint8_t zapper_known, zapper_rewrite;
    int32_t zapper_x, zapper_y, zapper_trigger;
    char *events; // kEventLimit + 1 bytes, owned
    uint64_t event_length;
    uint8_t event_overflow;
    uint8_t frame_begun;
    uint32_t frame;                                // the frame whose input lines were written
    uint64_t t_begin, t_end, t_open, t_open_worst; // performance-counter ticks
    uint64_t frames_ended, segments_opened;
    uint8_t retry;             // stopped by a failed write: a new session is tried now and then
    uint32_t retry_frame;      // the frame of the next try
    uint8_t resumed;           // the session was made again after a failed write
    uint32_t resumed_frame;    // the frame its first segment began
    uint32_t restarts;         // sessions made again (their names differ by this number)
    uint64_t checkpoint_bytes; // the last checkpoint's size (0 before the first)
};

recorder S;
// This and the next statics live outside S, so a value set before rez_replay_init survives the
// clearing.
char s_config_path[kFolderMax];
const rez_replay_host *s_host = nullptr; // the host program's services; null: none offered
// Permission as last worked out by rez_replay_mods_applied. It starts at 1, so recording is
// allowed if that is never called.
int32_t s_mod_allows = 1;
int32_t s_plan_has_feature;
uint32_t s_settings_revision;

void copy_text(char *out, size_t size, const char *text)
{
    if (!size)
        return;
    std::snprintf(out, size, "%s", text ? text : "");
}

// A diagnostics note (the log only).
void note(const char *text) { rez_diagnostics_note("%s", text); }

// A number taken from an environment text only when the whole text is a decimal number
// within lo..hi; otherwise the value is left as it was.
void env_number(const char *name, uint64_t lo, uint64_t hi, uint64_t *value)
{
    char text[64];
    if (!vorel_diag_getenv(name, text, sizeof text) || !text[0])
        return;
    uint64_t n = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9')
            return;
        n = n * 10 + (uint64_t)(*p - '0');
        if (n > hi)
            return;
    }
    if (n >= lo && n <= hi)
        *value = n;
}

// Every byte outside ASCII letters and digits becomes a dash, so the name can go into a file name.
// A multibyte character turns into several dashes.
void program_name(const char *name, char *out)
{
    if (!name || !name[0]) {
        copy_text(out, 64, "game");
        return;
    }
    size_t n = 0;
    for (const char *p = name; *p && n < 63; p++, n++) {
        unsigned char c = (unsigned char)*p;
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        out[n] = keep ? (char)c : '-';
    }
    out[n] = 0;
}

// Frames between two tries to record again after a failed write (two seconds).
constexpr uint32_t kRetryFrames = 120;

// Stops recording for good (once): the segment counts as closed.
void stop(const char *reason)
{
    if (S.stopped)
        return;
    S.stopped = 1;
    S.segment_open = 0;
    rez_diagnostics_error("[replay] recording stopped: %s\n", reason);
}

// Whether recording goes on; a session that stopped recording stops the recorder. A failed
// write (a full disk, say) is tried again later with a new session; the line is said once per
// failure, not for each try that fails as well.
bool check_writer()
{
    // A live session is not enough: stop may have been called for another reason, such as a failed
    // checkpoint.
    if (vorel_diag_session_recording(S.session))
        return !S.stopped;
    if (!S.stopped) {
        const char *e = vorel_diag_session_error(S.session);
        char reason[300];
        std::snprintf(reason, sizeof reason, "%s", e && e[0] ? e : "the replay session stopped");
        // Both flags set means that a new session failed before it was confirmed. Then only a note
        // is logged, so a disk that stays full does not repeat the error every 120 frames.
        const bool was_trying = S.retry && S.resumed;
        S.retry = 1;
        // Counted from the current frame: a failure at frame 1000 is tried again from frame 1120.
        S.retry_frame = rez_ring_frame + kRetryFrames;
        if (was_trying) {
            S.stopped = 1;
            S.segment_open = 0;
            S.resumed = 0;
            note("[replay] the write failed again; recording is tried again later");
        } else {
            char line[400];
            std::snprintf(line, sizeof line, "%s (recording resumes with a new segment once a write succeeds)", reason);
            stop(line);
        }
    }
    return false;
}

void ev_append(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ev_append(const char *format, ...)
{
    // The hooks can fire at moments when nothing is being recorded. Such changes need no line, as
    // the checkpoint of the next segment contains their effect.
    if (!S.segment_open || !S.events || S.event_overflow)
        return;
    char line[kEventMax];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0 || (size_t)n >= sizeof line)
        return; // longer than 95 characters: dropped
    // The buffer has one byte more than the limit, so the terminator fits even when the text
    // reaches the limit exactly. After an overflow, further events are ignored until a new segment
    // clears the flag.
    if (S.event_length + (uint64_t)n > kEventLimit) {
        S.event_overflow = 1;
        return;
    }
    std::memcpy(S.events + S.event_length, line, (size_t)n + 1);
    S.event_length += (uint64_t)n;
}

// Written as frame, address and value. The line waits in the buffer until the next frame begin.
void on_cheat(uint16_t address, uint8_t value) { ev_append("P %u %04X %02X\n", rez_ring_frame, address, value); }

void on_drive(int inserted, uint32_t side)
{
    if (inserted)
        ev_append("D %u I %u\n", rez_ring_frame, side);
    else
        ev_append("D %u E\n", rez_ring_frame);
}

// Called when a session starts and when a segment opens. The picture marks are taken separately in
// open_segment_impl.
void remember_marks()
{
    S.mark_loads = rez_state_load_count;
    S.mark_settings = rez_host_settings_revision();
    S.mark_mods = rez_session_mods_revision();
    S.mark_policy = S.policy;
}

// Appends one header line when it fits into what is left; a line that does not fit is dropped.
struct header_text {
    char *text;
    size_t length;
    void line(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        char one[2100];
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(one, sizeof one, format, args);
        va_end(args);
        // A line is taken whole or not at all. The extra byte keeps room for the terminator, so
        // text stays a valid string after every call.
        if (n < 0 || (size_t)n >= sizeof one || length + (size_t)n + 1 > kHeaderBytes)
            return;
        std::memcpy(text + length, one, (size_t)n + 1);
        length += (size_t)n;
    }
};

// Reads the live settings, so it must run at the moment of the checkpoint. BEGIN closes the
// header; like any line it needs room in the 6144 bytes.
void build_header(header_text *h, int why, uint32_t frame)
{
    int mode = rez_video_mode(), width = rez_video_width(), dw = 0, dh = 0;
    rez_video_drawable_size(&dw, &dh);
    h->line("CYCREPLAY 2\n");
    h->line("SEGMENT %u\n", vorel_diag_session_next_segment(S.session));
    h->line("SESSION %s\n", S.base);
    h->line("FIRST_FRAME %u\n", frame);
    h->line("WHY %s\n", rez_replay_why_name(why));
    h->line("PROGRAM %s prg=%08X cart=%08X\n", rez_native_program_name ? rez_native_program_name : "",
            rez_native_prg_hash, rez_native_cart_hash);
    h->line("REGION %s\n", rez_region() == 1 ? "pal" : "ntsc");
    h->line("FDS %d\n", rez_is_fds() ? 1 : 0);
    h->line("EXTRA_SCANLINES %u\n", (unsigned)rez_extra_scanlines());
    h->line("NATIVE %d\n", rez_run_native ? 1 : 0);
    // The host table and its entries are optional, and the line is left out when the host gives no
    // plan.
    const uint8_t *plan = s_host && s_host->hle_plan ? s_host->hle_plan() : nullptr;
    if (rez_is_fds() && plan)
        h->line("HLE auto_swap=%d fast_load=%d\n", plan[0], plan[1]);
    h->line("POLICY %08X\n", S.policy);
    h->line("MODS %d\n", rez_session_mods_enabled() ? 1 : 0);
    h->line("VIDEO %d %d %d %d\n", mode, width, dw, dh);
    const rez_host_extras_table *x = rez_session_extras();
    if (x && x->view_mode)
        h->line("VIEW_MODE %d\n", x->view_mode(x->user));
    char options[2048];
    size_t n = rez_session_taken_options(options, sizeof options);
    // The options are used only if they fit with a terminator; otherwise the header goes without
    // them.
    if (n < sizeof options) {
        options[n] = 0;
        // Each option line on its own, so a full header drops whole lines.
        for (char *p = options; *p;) {
            // A last line without a newline is not written.
            char *end = std::strchr(p, '\n');
            if (!end)
                break;
            *end = 0;
            h->line("%s\n", p);
            p = end + 1;
        }
    }
    h->line("BEGIN\n");
}

bool open_segment_impl(int why, uint32_t frame)
{
    // The old segment is ended before the state is saved, so a failure below leaves no segment
    // open.
    if (S.segment_open)
        vorel_diag_session_end(S.session);
    S.segment_open = 0;

    uint8_t *image = nullptr;
    size_t size = 0;
    char msg[256] = "";
    // The checkpoint comes before the header and the lines, because everything recorded later is
    // relative to this state.
    if (!rez_state_save(&image, &size, msg, sizeof msg)) {
        char reason[320];
        std::snprintf(reason, sizeof reason, "cannot serialize the machine checkpoint: %s", msg);
        stop(reason);
        return false;
    }
    // Checked here because the writer would not take a larger job. A machine state does not shrink
    // by waiting, so this stop sets no retry.
    if ((uint64_t)size + kCheckpointOverhead > kQueueLimit) {
        std::free(image);
        stop("the machine checkpoint is larger than the bounded writer queue allows");
        return false;
    }
    char mods_state[kFolderMax + 32];
    mods_state[0] = 0;
    char exe[kFolderMax];
    if (rez_session_mods_enabled() && pl_os_exe_folder(exe, sizeof exe))
        std::snprintf(mods_state, sizeof mods_state, "%s/mods/state.toml", exe);
    const char *config = s_config_path;
    // A path set by rez_replay_set_config_path wins; the host's settings path is asked for only
    // when that is empty.
    if (!config[0] && s_host && s_host->settings_path && s_host->settings_path())
        config = s_host->settings_path();
    VorelReplaySidecar sidecars[2] = {{config, kSegmentFiles[1]}, {mods_state, kSegmentFiles[2]}};
    // Kept so that record_again can test for the disk space a new segment will need.
    S.checkpoint_bytes = size;
    char *text = (char *)std::malloc(kHeaderBytes);
    if (!text) {
        std::free(image);
        stop("out of memory");
        return false;
    }
    text[0] = 0;
    header_text h{text, 0};
    build_header(&h, why, frame);
    // The header must be begun before the checkpoint is added. Both buffers are freed right after
    // these calls, so the session may not rely on the pointers later.
    bool ok = vorel_diag_session_begin(S.session, text, sidecars, 2, nullptr, 0) &&
              vorel_diag_session_snapshot_raw(S.session, image, size);
    std::free(image);
    std::free(text);
    if (!ok) {
        stop("the replay session refused a write");
        return false;
    }
    // The writer works in the background, so accepted calls do not prove that it is still
    // recording.
    if (!check_writer())
        return false;
    if (!vorel_diag_session_segment_path(S.session, S.segment_path, sizeof S.segment_path))
        S.segment_path[0] = 0;
    S.segment_open = 1;
    S.mark_mode = rez_video_mode();
    S.mark_width = rez_video_width();
    rez_video_drawable_size(&S.mark_draw_w, &S.mark_draw_h);
    // Events still waiting took effect before the checkpoint was saved. Writing them into the new
    // segment would apply them twice.
    S.event_length = 0;
    if (S.events)
        S.events[0] = 0;
    S.event_overflow = 0;
    S.zapper_known = 0;
    S.zapper_rewrite = 1;
    // The marks are taken last, so changes up to this point do not trigger another segment on the
    // next frame.
    remember_marks();
    return true;
}

// Opens a segment with the cost counted.
bool open_segment(int why, uint32_t frame)
{
    uint64_t t0 = pl_clock_now();
    // Time is added for failed tries too, while segments_opened counts only successes.
    bool ok = open_segment_impl(why, frame);
    uint64_t d = pl_clock_now() - t0;
    S.segments_opened += ok ? 1 : 0;
    S.t_open += d;
    if (d > S.t_open_worst)
        S.t_open_worst = d;
    return ok;
}

// The id of the process that recorded a segment, from its name
// "<program>-replay-<date>-<time>-<pid>[-<n>]-NNNNNN.cycreplay"; 0 for a name of another form.
unsigned long segment_pid(const std::string &name)
{
    // The last match is used, since the program name may itself contain "-replay-".
    size_t at = name.rfind("-replay-");
    if (at == std::string::npos)
        return 0;
    const char *p = name.c_str() + at + 8;
    // start_recorder writes "session" when no local time is available. From
    // "game-replay-session-1234-000001.cycreplay" the result is 1234.
    if (std::strncmp(p, "session-", 8) == 0) {
        p += 8;
    } else {
        // Eight digits of date and six of time, each followed by a dash.
        for (int digits : {8, 6}) {
            for (int i = 0; i < digits; i++, p++)
                if (*p < '0' || *p > '9')
                    return 0;
            if (*p++ != '-')
                return 0;
        }
    }
    unsigned long pid = 0;
    const char *start = p;
    for (; *p >= '0' && *p <= '9' && p - start < 10; p++)
        pid = pid * 10 + (unsigned long)(*p - '0');
    // At least one digit and a dash after it are required, so a damaged name gives 0 and its file
    // is left alone.
    return p > start && *p == '-' ? pid : 0;
}

// Removes what runs that ended before their first segment was written (killed just after the
// recording began) left in folder: their empty segments with the checkpoint and sidecar files
// beside them. Segments of running processes and every segment with content stay.
void remove_abandoned(const char *folder)
{
    namespace fs = std::filesystem;
    auto utf8 = [](const fs::path &p) {
        const std::u8string u = p.u8string();
        return std::string(reinterpret_cast<const char *>(u.data()), u.size());
    };
    // Paths are collected first and deleted after the loop, so the folder does not change while it
    // is being listed.
    std::vector<std::string> empty;
    std::error_code ec;
    const fs::path where(std::u8string(reinterpret_cast<const char8_t *>(folder)));
    for (fs::directory_iterator it(where, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = utf8(it->path().filename());
        const size_t n = sizeof kExtension - 1;
        if (name.size() <= n || name.compare(name.size() - n, n, kExtension) != 0)
            continue;
        std::error_code e;
        // symlink_status does not follow links, so a link is not a regular file here and is
        // skipped.
        const fs::file_status st = fs::symlink_status(it->path(), e);
        if (e || !fs::is_regular_file(st) || fs::file_size(it->path(), e) != 0 || e)
            continue;
        const unsigned long pid = segment_pid(name);
        // All three must hold. An empty segment of a running process may simply not have been
        // written yet, and a name without an id gives no way to tell.
        if (pid && pid != pl_os_pid() && pl_os_process_gone(pid))
            empty.push_back(utf8(it->path()));
    }
    for (const std::string &segment : empty) {
        pl_file_unlink(segment.c_str());
        for (const char *suffix : kSegmentFiles) {
            const std::string file = segment + suffix;
            pl_file_unlink(file.c_str());
            // Interrupted writes of the side files can leave temporaries under their names, so
            // these are cleared as well.
            pl_file_remove_stale_temporaries(file.c_str());
        }
    }
    if (!empty.empty()) {
        char line[200];
        std::snprintf(line, sizeof line, "[replay] removed %zu empty segments that ended runs left", empty.size());
        note(line);
    }
}

// Whether the folder takes a file of bytes bytes now (after a full disk, say): a test file is
// written, forced to the disk and removed again; nothing stays either way.
bool write_test(const char *folder, uint64_t bytes)
{
    char name[kFolderMax + 64], temporary[kFolderMax + 96];
    std::snprintf(name, sizeof name, "%s/%s", folder, kWriteTest);
    std::snprintf(temporary, sizeof temporary, "%s.tmp-%lu-0", name, pl_os_pid());
    // Clears what an earlier test left behind if its process ended halfway.
    pl_file_remove_stale_temporaries(name);
    int fd = pl_file_open_write(temporary, PL_FILE_TRUNCATE);
    if (fd < 0)
        return false;
    static const char zeros[65536] = {};
    bool ok = true;
    // Writes blocks of 64 KiB and a shorter last one. For 1120256 bytes that is 17 full blocks and
    // one of 6144. Real data is needed, as only writing shows whether the space is there.
    for (uint64_t done = 0; ok && done < bytes; done += sizeof zeros)
        ok = pl_file_write_all(fd, zeros, (size_t)(bytes - done < sizeof zeros ? bytes - done : sizeof zeros)) != 0;
    ok = ok && pl_file_sync(fd);
    // The close is on the left so that it runs even after a failed write; the file is then deleted
    // in either case.
    ok = pl_file_close(fd) && ok;
    pl_file_unlink(temporary);
    return ok;
}

// The first usable folder: PELNOR_REPLAY_DIR, PELNOR_DIAGNOSTICS_DIR, "diagnostics" beside
// the executable, then the user's data folder for "pelnor/diagnostics".
bool choose_folder(char *out, size_t size)
{
    char given[1300];
    if (vorel_diag_getenv("PELNOR_REPLAY_DIR", given, sizeof given))
        return vorel_diag_prepare_folder(given, out, size);
    if (vorel_diag_getenv("PELNOR_DIAGNOSTICS_DIR", given, sizeof given) && vorel_diag_prepare_folder(given, out, size))
        return true;
    char exe[1300];
    if (pl_os_exe_folder(exe, sizeof exe)) {
        size_t n = std::strlen(exe);
        // Trailing separators go, so that the joined path has a single slash.
        while (n > 0 && (exe[n - 1] == '/' || exe[n - 1] == '\\'))
            exe[--n] = 0;
        char folder[1300];
        int w = std::snprintf(folder, sizeof folder, "%s/diagnostics", exe);
        if (w > 0 && (size_t)w < sizeof folder && vorel_diag_prepare_folder(folder, out, size))
            return true;
    }
    // The user's data folder, as the window library names it per user.
    char base[1100], folder[1300];
    // HOME is looked at only when neither variable gives a value. A value that leads to an
    // unusable folder ends the search.
    if (pl_os_env("APPDATA", base, sizeof base) || pl_os_env("XDG_DATA_HOME", base, sizeof base)) {
        std::snprintf(folder, sizeof folder, "%s/pelnor/diagnostics", base);
        return vorel_diag_prepare_folder(folder, out, size);
    }
    if (pl_os_env("HOME", base, sizeof base)) {
        std::snprintf(folder, sizeof folder, "%s/.local/share/pelnor/diagnostics", base);
        return vorel_diag_prepare_folder(folder, out, size);
    }
    return false;
}

// With again set it runs for record_again: failures stay silent and leave enabled on, so that
// later tries are possible. A first start that fails turns recording off for the run.
int start_recorder(bool again = false)
{
    if (!choose_folder(S.folder, sizeof S.folder)) {
        if (again)
            return 0;
        rez_diagnostics_error("[replay] no writable diagnostics folder; replay recording is off\n");
        S.enabled = 0;
        return 0;
    }
    // Only at the first start; a retry follows in the same run and has nothing new to clear.
    if (!again)
        remove_abandoned(S.folder);
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm *local = std::localtime(&now);
    if (!local || !std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", local))
        copy_text(stamp, sizeof stamp, "session");
    // The restart number keeps names apart even when two sessions begin within the same second.
    if (again)
        std::snprintf(S.name, sizeof S.name, "%s-replay-%s-%ld-%u", S.program, stamp, (long)pl_os_pid(), S.restarts);
    else
        std::snprintf(S.name, sizeof S.name, "%s-replay-%s-%ld", S.program, stamp, (long)pl_os_pid());
    std::snprintf(S.base, sizeof S.base, "%s/%s", S.folder, S.name);

    vorel_diag_session_options o;
    vorel_diag_session_streaming_profile(&o, S.folder, S.name);
    o.extension = ".cycreplay";
    o.segment_frames = S.segment_frames;
    // 360 segments of 600 frames are 216000 frames, one hour at 60 frames a second. A shorter
    // segment length shortens this span.
    o.max_segments = 360;
    o.segment_bytes = kCheckpointBound;
    o.history_bytes = S.history_bytes;
    // One byte above the limit for the terminator that ev_append writes.
    S.events = (char *)std::malloc(kEventLimit + 1);
    if (S.events)
        S.events[0] = 0;
    S.session = S.events ? vorel_diag_session_create(&o) : nullptr;
    if (!S.events || !S.session || !vorel_diag_session_recording(S.session)) {
        const char *reason = "out of memory";
        if (S.events) {
            // The error text is fetched and logged before the session is destroyed, since it may
            // belong to the session.
            const char *e = S.session ? vorel_diag_session_error(S.session) : nullptr;
            reason = e && e[0] ? e : "unknown error";
        }
        if (!again)
            rez_diagnostics_error("[replay] could not start the replay session: %s\n", reason);
        vorel_diag_session_destroy(S.session);
        S.session = nullptr;
        std::free(S.events);
        S.events = nullptr;
        if (!again)
            S.enabled = 0;
        return 0;
    }
    S.started = 1;
    // The hooks are set only once the session and the buffer exist. rez_replay_shutdown removes
    // them.
    rez_cheat_change_hook = on_cheat;
    rez_fds_change_hook = on_drive;
    remember_marks();
    if (again)
        return 1; // said once the new session has written
    char line[1700];
    std::snprintf(line, sizeof line,
                  "[replay] recording to %s-NNNNNN.cycreplay (background writer; one hour or %u MiB of "
                  "checkpoints; attach every segment and sidecar, or ask for one bug-report file: TCP "
                  "replay_report)",
                  S.base, (unsigned)(S.history_bytes / kMiB));
    std::printf("%s\n", line);
    std::fflush(stdout);
    note(line);
    return 1;
}

// After a failed write: the stopped session goes and a new one is made; its first segment
// ("recording resumed") is confirmed a few frames later. False when the session could not be
// made (the next try comes later).
bool record_again()
{
    const char *e = vorel_diag_session_destroy(S.session);
    (void)e; // the failure was said when recording stopped
    S.session = nullptr;
    // start_recorder allocates a new buffer, so the old one has to go first or it would leak.
    std::free(S.events);
    S.events = nullptr;
    S.started = 0;
    S.segment_open = 0;
    // Raised before the name is built, so that even the first new session differs from the
    // original.
    S.restarts++;
    // A segment start needs room for its header, its checkpoint and its sidecars.
    const uint64_t room = (S.checkpoint_bytes ? S.checkpoint_bytes : kMiB) + kHeaderBytes + 65536;
    if (!write_test(S.folder, room) || !start_recorder(true)) {
        // stopped is still set here, so rez_replay_frame_begin comes back once this frame is
        // reached.
        S.retry_frame = rez_ring_frame + kRetryFrames;
        return false;
    }
    // resumed stays on until rez_replay_frame_end confirms that the writer works. Until then
    // another failure counts as a failed try.
    S.stopped = 0;
    S.resumed = 1;
    S.resumed_frame = rez_ring_frame;
    return true;
}

// The reset callback clears the flag and the plugin callback sets it again if the plan contains
// it. rez_replay_mods_applied has to run after both.
void replay_plan_reset() { s_plan_has_feature = 0; }
void replay_plan_activate() { s_plan_has_feature = 1; }

// Registers during static initialization, before main, so no start-up code has to call it.
struct registrar {
    registrar() { register_replay_capture(); }
} s_registrar;

// A count of zero gives 0.0, so a run without frames can still be reported.
double per(uint64_t ticks, uint64_t count, double unit) { return count ? (double)ticks * unit / (double)count : 0.0; }

} // namespace

const char *rez_replay_why_name(int why)
{
    // Valid reasons are 1 to 6; 0 means that no segment is needed and has no name.
    if (why < 1 || why > 6)
        return "";
    return WHY_NAME[why];
}

void rez_replay_set_host(const rez_replay_host *host) { s_host = host; }

void rez_replay_set_config_path(const char *path) { copy_text(s_config_path, sizeof s_config_path, path); }

int rez_replay_init(const char *name)
{
    char off[1300];
    if (vorel_diag_getenv("PELNOR_REPLAY_RECORD", off, sizeof off) && off[0] == '0') {
        note("[replay] recording off (PELNOR_REPLAY_RECORD=0)");
        return 0;
    }
    // Clears everything, including a policy set earlier, so rez_replay_set_policy belongs after
    // this call.
    std::memset(&S, 0, sizeof S);
    S.segment_frames = kDefaultSegmentFrames;
    S.history_bytes = kDefaultHistory;
    uint64_t mib = kDefaultHistory / kMiB;
    // An unusable text leaves the default of 256 MiB. The setting can only lower it, down to 2.
    env_number("PELNOR_REPLAY_HISTORY_MIB", 2, 256, &mib);
    S.history_bytes = mib * kMiB;
    uint64_t frames = kDefaultSegmentFrames;
    env_number("PELNOR_REPLAY_SEGMENT_FRAMES", 2, 600, &frames);
    S.segment_frames = (uint32_t)frames;
    program_name(name, S.program);
    S.enabled = 1;
    if (s_mod_allows == 1)
        return start_recorder();
    // Returns 0 but keeps enabled on, so rez_replay_frame_begin can start the recorder once Mods
    // allow it.
    S.waiting = 1;
    note("[replay] recording off (Mods: Replay capture is disabled; enable it in Mods to record)");
    return 0;
}

// Takes effect at the next frame begin, where a value different from the mark opens a new segment.
void rez_replay_set_policy(int policy) { S.policy = (uint32_t)policy; }

void rez_replay_frame_begin(const uint8_t *pads_after_chat, const uint8_t *logical, const uint8_t *ports)
{
    if (!S.enabled)
        return;
    uint64_t t0 = pl_clock_now();
    // Cleared first, so that an early return below makes rez_replay_frame_end write no line for
    // this frame.
    S.frame_begun = 0;
    // The conditions run in order: record_again is reached only when a retry is wanted and its
    // frame has come.
    if (S.stopped && (!S.retry || rez_ring_frame < S.retry_frame || !record_again()))
        return;
    // waiting makes sure that the segment is closed and the message given only once, however many
    // frames follow.
    if (s_mod_allows == 0) {
        if (!S.waiting) {
            S.waiting = 1;
            if (S.started) {
                if (S.segment_open)
                    vorel_diag_session_end(S.session);
                S.segment_open = 0;
                char line[160];
                std::snprintf(line, sizeof line,
                              "[replay] recording stopped (Mods: Replay capture disabled); segment %u closed",
                              vorel_diag_session_segment(S.session));
                std::fprintf(stderr, "%s\n", line);
                note(line);
            }
        }
        S.t_begin += pl_clock_now() - t0;
        return;
    }
    // Reached when Mods did not allow recording at start-up and now do.
    if (!S.started && !start_recorder())
        return;
    if (!check_writer())
        return;

    int draw_w = 0, draw_h = 0;
    rez_video_drawable_size(&draw_w, &draw_h);
    uint32_t frame = rez_ring_frame;
    int why = 0;
    // The tests run from the strongest reason to the weakest, and only one is written. Pauses come
    // first because no segment is open then and the comparisons below would have nothing to
    // compare with.
    if (S.resumed && !S.segment_open) {
        why = REZ_REPLAY_WHY_RESUMED;
    } else if (S.waiting) {
        S.waiting = 0;
        // A segment number of 0 means that this session has not written a segment, so this is a
        // start and not a resumption.
        bool resumed = vorel_diag_session_segment(S.session) != 0;
        why = resumed ? REZ_REPLAY_WHY_RESUMED : REZ_REPLAY_WHY_START;
        char line[96];
        std::snprintf(line, sizeof line, "[replay] recording %s (Mods: Replay capture enabled)",
                      resumed ? "resumed" : "started");
        std::fprintf(stderr, "%s\n", line);
        note(line);
        if (S.suspended) {
            S.suspended = 0;
            why = REZ_REPLAY_WHY_RESUMED;
        }
    } else if (S.suspended) {
        S.suspended = 0;
        why = REZ_REPLAY_WHY_RESUMED;
    } else if (!S.segment_open) {
        why = REZ_REPLAY_WHY_START;
    } else if (vorel_diag_session_needs_segment(S.session, 0, 0)) {
        why = REZ_REPLAY_WHY_LENGTH;
    } else if (rez_state_load_count != S.mark_loads) {
        why = REZ_REPLAY_WHY_STATE;
    } else if (rez_host_settings_revision() != S.mark_settings || rez_session_mods_revision() != S.mark_mods ||
               S.policy != S.mark_policy || rez_video_mode() != S.mark_mode || rez_video_width() != S.mark_width ||
               draw_w != S.mark_draw_w || draw_h != S.mark_draw_h) {
        why = REZ_REPLAY_WHY_SETTINGS;
    } else if (frame != S.expected_frame || rez_cycle_count() != S.expected_cycles) {
        why = REZ_REPLAY_WHY_SKIPPED;
    }
    bool ok = true;
    if (why)
        ok = open_segment(why, frame);
    // Events were lost, so the segment can no longer be followed. A new checkpoint makes the
    // recording complete again. A segment opened just above has already cleared the flag.
    if (ok && S.event_overflow)
        ok = open_segment(REZ_REPLAY_WHY_SETTINGS, frame);
    // Events go out before this frame's input, since they took effect before the frame runs.
    if (ok && S.event_length > 0) {
        if (!vorel_diag_session_line(S.session, S.events)) {
            check_writer();
            ok = false;
        }
        S.event_length = 0;
        S.events[0] = 0;
    }
    if (ok) {
        char text[512];
        size_t n = 0;
        zapper_status z{};
        rez_zapper_state(&z);
        // Written only on a change or at the start of a segment, and only if a port has the
        // device. A reader keeps the last values in between.
        if (z.port && (S.zapper_rewrite || !S.zapper_known || z.x != S.zapper_x || z.y != S.zapper_y ||
                       (int32_t)z.trigger != S.zapper_trigger)) {
            n += (size_t)std::snprintf(text + n, sizeof text - n, "Z %u %d %d %d\n", frame, z.x, z.y, (int)z.trigger);
            S.zapper_known = 1;
            S.zapper_x = z.x;
            S.zapper_y = z.y;
            S.zapper_trigger = z.trigger;
        }
        n += (size_t)std::snprintf(text + n, sizeof text - n, "E %u %08X %08X %08X %08X\n", frame,
                                   nes_input_game_buttons(1), nes_input_game_buttons(2), nes_input_game_buttons(3),
                                   nes_input_game_buttons(4));
        // A null array is recorded as zeros, so the line has its eight bytes in any case.
        uint8_t c[2] = {0, 0}, l[4] = {0, 0, 0, 0}, p[2] = {0, 0};
        if (pads_after_chat)
            std::memcpy(c, pads_after_chat, 2);
        if (logical)
            std::memcpy(l, logical, 4);
        if (ports)
            std::memcpy(p, ports, 2);
        std::snprintf(text + n, sizeof text - n, "I %u %02X %02X %02X %02X %02X %02X %02X %02X\n", frame, c[0], c[1],
                      l[0], l[1], l[2], l[3], p[0], p[1]);
        if (vorel_diag_session_line(S.session, text)) {
            // Cleared only after the write succeeded, so a refused Z line is not lost.
            S.zapper_rewrite = 0;
            S.frame_begun = 1;
            S.frame = frame;
        } else {
            check_writer();
        }
    }
    S.t_begin += pl_clock_now() - t0;
}

void rez_replay_frame_end()
{
    if (!S.enabled)
        return;
    uint64_t t0 = pl_clock_now();
    bool counted = S.frame_begun != 0;
    if (S.frame_begun && !S.stopped && S.segment_open) {
        S.frame_begun = 0;
        cpu_regs r{};
        rez_cpu_state(&r);
        char line[200];
        // Uses the frame number kept at begin, so the line matches its input even if the ring
        // counter has moved on. Then come the memory and hardware hashes, the registers and the
        // cycle count.
        std::snprintf(line, sizeof line, "H %u %016llX %016llX %04X %02X %02X %02X %02X %02X %llu\n", S.frame,
                      (unsigned long long)rez_mem_state_hash(), (unsigned long long)rez_hw_state_hash(), r.pc, r.a, r.x,
                      r.y, r.s, r.p, (unsigned long long)rez_cycle_count());
        if (vorel_diag_session_line(S.session, line)) {
            vorel_diag_session_completed_frame(S.session);
            // If the next begin finds other values, the run was interrupted and a new segment
            // opens.
            S.expected_frame = S.frame + 1;
            S.expected_cycles = rez_cycle_count();
            // Half a second after a new session began its writer has written (it flushes
            // every 100 ms): recording is back.
            if (S.resumed && S.frame >= S.resumed_frame + 30 && check_writer()) {
                S.resumed = 0;
                S.retry = 0;
                char said[1600];
                std::snprintf(said, sizeof said, "[replay] recording resumed with a new segment: %s", S.segment_path);
                std::fprintf(stderr, "%s\n", said);
                note(said);
            }
        } else {
            check_writer();
        }
    }
    if (counted)
        S.frames_ended++;
    S.t_end += pl_clock_now() - t0;
}

void rez_replay_suspend(const char *reason)
{
    // A second call while already paused does nothing, so the first reason is the one logged.
    if (!S.enabled || S.stopped || S.suspended)
        return;
    if (S.segment_open)
        vorel_diag_session_end(S.session);
    S.segment_open = 0;
    // The next rez_replay_frame_begin that gets through ends the pause, so the caller must leave
    // that call out while the pause lasts.
    S.suspended = 1;
    char line[300];
    std::snprintf(line, sizeof line, "[replay] recording paused: %s (it resumes with a new segment afterwards)",
                  reason ? reason : "unsupported mode");
    std::fprintf(stderr, "%s\n", line);
    note(line);
}

bool rez_replay_report(const uint32_t *argb, int width, int height, const char *text, char *path_out, size_t path_size)
{
    return rez_replay_report_to(nullptr, argb, width, height, text, path_out, path_size);
}

bool rez_replay_report_to(const char *target, const uint32_t *argb, int width, int height, const char *text,
                          char *path_out, size_t path_size)
{
    // Emptied first, so the caller finds an empty path after any failure.
    if (path_out && path_size)
        path_out[0] = 0;
    // Needs a session that still records, but not an open segment, so a report is possible during
    // a pause.
    if (!S.started || !S.session || !vorel_diag_session_recording(S.session))
        return false;
    uint8_t *image = nullptr;
    size_t size = 0;
    // A state that cannot be saved does not prevent the report; it is then made without a
    // checkpoint.
    if (!rez_state_save(&image, &size, nullptr, 0)) {
        image = nullptr;
        size = 0;
    }
    bool ok =
        vorel_diag_session_report_to(S.session, image, size, argb, width > 0 ? (uint32_t)width : 0,
                                     height > 0 ? (uint32_t)height : 0, text ? text : "", target, path_out, path_size);
    std::free(image);
    return ok;
}

void rez_replay_shutdown()
{
    if (!S.started)
        return;
    S.started = 0;
    // A hook is removed only if it is still ours, so one installed later by other code stays.
    if (rez_cheat_change_hook == on_cheat)
        rez_cheat_change_hook = nullptr;
    if (rez_fds_change_hook == on_drive)
        rez_fds_change_hook = nullptr;
    if (S.segment_open)
        vorel_diag_session_end(S.session);
    S.segment_open = 0;
    // Read before the session is destroyed, which the summary line comes after.
    uint32_t last = vorel_diag_session_segment(S.session);
    const char *e = vorel_diag_session_destroy(S.session);
    char error[512];
    copy_text(error, sizeof error, e);
    S.session = nullptr;

    // Converts ticks to microseconds: a clock of 10 MHz gives 0.1 per tick.
    double us = 1000000.0 / (double)pl_clock_frequency();
    uint64_t frames = S.frames_ended;
    char line[512];
    // Checkpoint time is contained in the begin time, so it is not added to the total again.
    std::snprintf(line, sizeof line,
                  "[replay] %llu frames in %llu segments (last %u); recording cost per frame: %.1f us total (begin "
                  "%.1f, hashes %.1f; checkpoints are %.1f of begin); %llu checkpoints, mean %.2f ms, worst %.2f ms",
                  (unsigned long long)frames, (unsigned long long)S.segments_opened, last,
                  per(S.t_begin + S.t_end, frames, us), per(S.t_begin, frames, us), per(S.t_end, frames, us),
                  per(S.t_open, frames, us), (unsigned long long)S.segments_opened,
                  per(S.t_open, S.segments_opened, us / 1000.0), (double)S.t_open_worst * us / 1000.0);
    std::printf("%s\n", line);
    std::fflush(stdout);
    note(line);
    // If recording had already stopped, the error has been reported then and is not repeated.
    if (e && !S.stopped) {
        rez_diagnostics_error("[replay] %s; the last frames may be missing\n", error);
    }
    std::free(S.events);
    S.events = nullptr;
    S.enabled = 0;
}

// False also during a pause and while Mods forbid recording, even though the session still exists.
bool rez_replay_active() { return S.segment_open && !S.stopped && !S.suspended && !S.waiting; }

const char *rez_replay_path() { return S.segment_open ? S.segment_path : ""; }

int rez_replay_mods_applied()
{
    // Only a Replay capture feature that is present but not in the active plan forbids recording.
    // With Mods off or without the feature it is allowed.
    if (rez_session_mods_enabled() && nes_mod_feature_present(kPackage, kFeature))
        s_mod_allows = s_plan_has_feature != 0 ? 1 : 0;
    else
        s_mod_allows = 1;
    return s_mod_allows;
}

void register_replay_capture()
{
    // Zero before any constructor runs, so the call from the static registrar works, and further
    // calls register nothing twice.
    static bool registered;
    if (registered)
        return;
    registered = true;
    nes_mod_register_reset_callback(replay_plan_reset);
    nes_mod_register_activation_plugin(kPlugin, replay_plan_activate);
}

uint32_t rez_host_settings_revision() { return s_settings_revision; }
// Call after a change that affects play. The next frame begin sees the new number and opens a
// segment with a fresh header.
void rez_host_settings_changed() { s_settings_revision++; }
