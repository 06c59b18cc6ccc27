// Replay segment checker (runtime/rez_replay_check.h).
#include "runtime/rez_replay_check.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hw_machine.h"
#include "core/rez_state_hash.h"
#include "platform/pl_file.h"
#include "runtime/game_rez.h"
#include "runtime/rez_frame.h"
#include "runtime/rez_mod.h"
#include "runtime/rez_run.h"
#include "runtime/rez_session.h"
#include "runtime/rez_state.h"
#include "runtime/rez_width.h"
#include "platform/pl_fail.h"

namespace {

// The shift works out to 268,435,456 bytes (256 MiB). It bounds only the text; the checkpoint
// beside it is read under REZ_STATE_FILE_LIMIT.
constexpr uint64_t kSegmentLimit = 256ull << 20; // largest segment text read

// Reads a whole file (at most limit bytes) into a malloc'ed buffer with a terminator.
int read_whole(const char *path, uint64_t limit, uint8_t **out, size_t *length, char *msg, size_t msg_size)
{
    // Each failure becomes a message that names the path, and callers treat a zero result as
    // failure. The default case takes every remaining result code, so a new one would still be
    // reported as a read error.
    switch (pl_file_read_whole(path, 1, limit, out, length)) {
    case PL_FILE_READ_OK:
        return 1;
    case PL_FILE_READ_NO_FILE:
        return pl_fail(msg, msg_size, "cannot open %s", path);
    case PL_FILE_READ_TOO_LARGE:
        return pl_fail(msg, msg_size, "cannot read %s (too large or not a file)", path);
    default:
        return pl_fail(msg, msg_size, "cannot read %s", path);
    }
}

// One line of text: [begin, end) without its line feed; *next is past the line feed.
bool next_line(const char *text, size_t length, size_t *pos, char *line, size_t line_size, bool *cut)
{
    // The end is tested before reading, so text that ends in a line feed yields no extra empty
    // line, while a last line without one is still handed out.
    if (*pos >= length)
        return false;
    const char *start = text + *pos;
    const char *nl = (const char *)std::memchr(start, '\n', length - *pos);
    size_t n = nl ? (size_t)(nl - start) : length - *pos;
    *pos += n + (nl ? 1 : 0);
    // A NUL byte inside a line would end it early for every reader below: such a line is cut.
    *cut = n >= line_size || std::memchr(start, 0, n) != nullptr;
    // An overlong line is shortened to fit with its terminator, but *pos has already moved past
    // the whole of it. The next call therefore starts at a real line start, and the caller learns
    // of the loss only through *cut.
    if (n >= line_size)
        n = line_size - 1;
    std::memcpy(line, start, n);
    line[n] = 0;
    return true;
}

// Matches a whole keyword: the word must be followed by a space or the end, so "VIDEO 1 2 3 4"
// matches "VIDEO" but "VIDEOS 1" does not. Reading line[n] stays in bounds because the n
// characters before it have just compared equal.
bool starts(const char *line, const char *word)
{
    size_t n = std::strlen(word);
    return std::strncmp(line, word, n) == 0 && (line[n] == ' ' || line[n] == 0);
}

// Whole-line numeric readers: every field present and nothing left over.
bool read_u32(const char *text, uint32_t *out)
{
    unsigned long long v = 0;
    int used = 0;
    // The scan itself accepts a minus sign and wraps, so "-18446744073709551615" would read as 1;
    // the check on the first character stops that. text[used] catches leftovers such as "12x", and
    // the 64-bit value lets 4294967296 be refused instead of truncated.
    if (std::sscanf(text, "%llu%n", &v, &used) != 1 || text[used] != 0 || v > 0xFFFFFFFFull || text[0] == '-')
        return false;
    *out = (uint32_t)v;
    return true;
}

// "0" or "1".
bool flag(const char *text, uint8_t *out)
{
    // An empty string fails on its first character, so text[1] is read only when there is a digit
    // before it.
    if ((text[0] != '0' && text[0] != '1') || text[1] != 0)
        return false;
    *out = (uint8_t)(text[0] - '0');
    return true;
}

// A frame line is readable only in the exact form the writer gives it: the values read back
// and printed again must give the line itself (no sign, no short or lower-case fields, nothing
// extra).
bool canonical(const char *line, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Callers scan a line first and then pass the values with the writer's print format. For example
// "P 7 00ff 01" scans well, but prints again as "P 7 00FF 01" and is refused. The format here must
// therefore change together with the writer's.
bool canonical(const char *line, const char *format, ...)
{
    char again[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(again, sizeof again, format, args);
    va_end(args);
    // Output that was truncated to the buffer counts as different, so a partial text is never
    // compared as if it were whole.
    return n > 0 && (size_t)n < sizeof again && std::strcmp(again, line) == 0;
}

} // namespace

// Reads the header line by line up to BEGIN and stores the offset of the first frame line in
// *body, which may be null. The record is reset first and filled as lines are read, so after a
// failure it can hold some of the values and must not be used.
int rez_replay_read_header(const char *text, size_t length, rez_replay_header *out, size_t *body, char *msg,
                           size_t msg_size)
{
    if (!text || !out)
        return pl_fail(msg, msg_size, "no segment text");
    *out = rez_replay_header{};
    size_t pos = 0;
    char line[2100];
    bool cut = false;
    if (!next_line(text, length, &pos, line, sizeof line, &cut) || cut || std::strcmp(line, "CYCREPLAY 2") != 0)
        return pl_fail(msg, msg_size, "not a replay segment (no \"CYCREPLAY 2\" line)");
    // One bit per required line, all six of which must be set when BEGIN arrives. The other
    // keywords may be absent and then leave their fields at the defaults. Repeating a line is
    // accepted, and for the value lines the last one wins.
    enum { SEG = 1, FIRST = 2, WHY = 4, REGION = 8, NATIVE = 16, VIDEO = 32 };
    unsigned seen = 0;
    while (next_line(text, length, &pos, line, sizeof line, &cut)) {
        if (cut)
            return pl_fail(msg, msg_size, "the segment header holds an overlong line or a NUL byte");
        if (std::strcmp(line, "BEGIN") == 0) {
            if ((seen & (SEG | FIRST | WHY | REGION | NATIVE | VIDEO)) != (SEG | FIRST | WHY | REGION | NATIVE | VIDEO))
                return pl_fail(msg, msg_size, "the segment header lacks a required line");
            if (body)
                *body = pos;
            return 1;
        }
        // v points behind the first space, or at the terminator when the line has no space. It is
        // never null, so the branches below can compare or scan it directly, and a bare keyword
        // reads as an empty value.
        const char *v = std::strchr(line, ' ');
        v = v ? v + 1 : line + std::strlen(line);
        if (starts(line, "SEGMENT")) {
            if (!read_u32(v, &out->segment))
                return pl_fail(msg, msg_size, "unreadable header line: %s", line);
            seen |= SEG;
        } else if (starts(line, "FIRST_FRAME")) {
            if (!read_u32(v, &out->first_frame))
                return pl_fail(msg, msg_size, "unreadable header line: %s", line);
            seen |= FIRST;
        } else if (starts(line, "WHY")) {
            std::snprintf(out->why, sizeof out->why, "%s", v);
            seen |= WHY;
        } else if (starts(line, "SESSION")) {
            std::snprintf(out->session, sizeof out->session, "%s", v);
        } else if (starts(line, "PROGRAM")) {
            // The scan starts at prg, not at the line start, so used counts from prg as well and
            // the leftover test must index prg[used].
            int used = 0;
            // "PROGRAM <name> prg=%08X cart=%08X"; the name may be empty.
            const char *prg = std::strstr(line, " prg=");
            if (!prg ||
                std::sscanf(prg, " prg=%8" SCNx32 " cart=%8" SCNx32 "%n", &out->prg_hash, &out->cart_hash, &used) !=
                    2 ||
                prg[used] != 0)
                return pl_fail(msg, msg_size, "unreadable header line: %s", line);
            // The name is whatever lies between v and " prg=", shortened to the field's size less
            // its terminator.
            size_t n = (size_t)(prg - v) < sizeof out->program ? (size_t)(prg - v) : sizeof out->program - 1;
            // With a single space, as in "PROGRAM prg=...", the match begins at that space, one
            // byte before v. The difference would then wrap to a huge size_t and choose the
            // maximum length, so the empty name is set here explicitly.
            if (prg < v)
                n = 0;
            std::memcpy(out->program, v, n);
            out->program[n] = 0;
        } else if (starts(line, "REGION")) {
            if (std::strcmp(v, "pal") != 0 && std::strcmp(v, "ntsc") != 0)
                return pl_fail(msg, msg_size, "unreadable header line: %s", line);
            out->pal = std::strcmp(v, "pal") == 0;
            seen |= REGION;
        } else if (starts(line, "FDS")) {
            if (!flag(v, &out->fds))
                return pl_fail(msg, msg_size, "unreadable header line: %s", line);
        } else if (starts(line, "EXTRA_SCANLINES")) {
            if (!read_u32(v, &out->extra_scanlines))
                return pl_fail(msg, msg_size, "unreadable header line: %s", line);
        } else if (starts(line, "NATIVE")) {
            if (std::strcmp(v, "0") != 0 && std::strcmp(v, "1") != 0)
                return pl_fail(msg, msg_size, "unreadable header line: %s", line);
            out->native = v[0] == '1';
            seen |= NATIVE;
        } else if (starts(line, "POLICY")) {
            int used = 0;
            // The scan alone would take fewer than eight digits, so the length is checked
            // separately: "0000001F" is accepted and "1F" is not.
            if (std::strlen(v) != 8 || std::sscanf(v, "%8" SCNx32 "%n", &out->policy, &used) != 1 || v[used] != 0)
                return pl_fail(msg, msg_size, "unreadable header line: %s", line);
        } else if (starts(line, "MODS")) {
            if (!flag(v, &out->mods))
                return pl_fail(msg, msg_size, "unreadable header line: %s", line);
        } else if (starts(line, "VIDEO")) {
            int used = 0;
            if (std::sscanf(v, "%d %d %d %d%n", &out->video[0], &out->video[1], &out->video[2], &out->video[3],
                            &used) != 4 ||
                v[used] != 0)
                return pl_fail(msg, msg_size, "unreadable header line: %s", line);
            seen |= VIDEO;
        } else if (starts(line, "VIEW_MODE")) {
            int used = 0;
            if (std::sscanf(v, "%d%n", &out->view_mode, &used) != 1 || v[used] != 0)
                return pl_fail(msg, msg_size, "unreadable header line: %s", line);
            // The flag keeps a recorded view mode of 0 apart from a segment without the line; the
            // checker sets the mode only in the first case.
            out->has_view_mode = 1;
        } else if (starts(line, "OPTION")) {
            // Options are only counted; their text is neither parsed nor kept.
            out->option_count++;
        } else if (starts(line, "HLE")) {
            // Carries nothing the checker needs, but must be the writer's line.
            int a = 0, b = 0, used = 0;
            if (std::sscanf(v, "auto_swap=%d fast_load=%d%n", &a, &b, &used) != 2 || v[used] != 0)
                return pl_fail(msg, msg_size, "unreadable header line: %s", line);
        } else {
            return pl_fail(msg, msg_size, "unreadable header line: %s", line);
        }
    }
    // Reached when the text runs out first, for instance in a segment whose writing stopped inside
    // the header.
    return pl_fail(msg, msg_size, "the segment header has no BEGIN line");
}

// Loads the segment text and its ".state" side file as a pair. On success the caller owns both
// buffers and releases them with std::free. On failure nothing stays allocated and the output
// pointers are left untouched, because they are assigned only after both reads succeeded.
int rez_replay_read_segment(const char *path, char **text, size_t *text_length, uint8_t **checkpoint,
                            size_t *checkpoint_size, char *msg, size_t msg_size)
{
    if (!path || !text || !text_length || !checkpoint || !checkpoint_size)
        return pl_fail(msg, msg_size, "no segment path");
    uint8_t *t = nullptr;
    size_t tn = 0;
    if (!read_whole(path, kSegmentLimit, &t, &tn, msg, msg_size))
        return 0;
    char state_path[1500];
    int w = std::snprintf(state_path, sizeof state_path, "%s.state", path);
    // snprintf returns the length it wanted to write, so a result of 1500 or more means
    // truncation. With the six characters of ".state" and the terminator, a path of up to 1493
    // characters fits.
    if (w < 0 || (size_t)w >= sizeof state_path) {
        std::free(t);
        return pl_fail(msg, msg_size, "segment path too long");
    }
    uint8_t *c = nullptr;
    size_t cn = 0;
    if (!read_whole(state_path, REZ_STATE_FILE_LIMIT, &c, &cn, msg, msg_size)) {
        std::free(t);
        return 0;
    }
    *text = (char *)t;
    *text_length = tn;
    *checkpoint = c;
    *checkpoint_size = cn;
    return 1;
}

// Restores the checkpoint and re-runs the recorded frames, comparing each H line with the
// machine's own. A return of 1 means the text could be walked, not that it matched: the verdict is
// in out->mismatches. The running machine is replaced by the segment's state and settings, and
// nothing is put back on return, so a caller that needs its earlier state must save it first.
int rez_replay_check_segment(const char *path, rez_replay_check_result *out, char *msg, size_t msg_size)
{
    if (!out)
        return pl_fail(msg, msg_size, "no result record");
    *out = rez_replay_check_result{};
    char *text = nullptr;
    uint8_t *checkpoint = nullptr;
    size_t length = 0, checkpoint_size = 0;
    if (!rez_replay_read_segment(path, &text, &length, &checkpoint, &checkpoint_size, msg, msg_size))
        return 0;
    // Frees both buffers on every return below, including the many error returns inside the line
    // loop. The text has to live that long because lines are copied out of it one at a time.
    struct owned {
        char *t;
        uint8_t *c;
        ~owned()
        {
            std::free(t);
            std::free(c);
        }
    } hold{text, checkpoint};

    rez_replay_header h;
    size_t pos = 0;
    if (!rez_replay_read_header(text, length, &h, &pos, msg, msg_size))
        return 0;
    // Only the program that recorded a segment re-runs it: another one's translated code and
    // cartridge give other frames.
    const char *own = rez_native_program_name ? rez_native_program_name : "";
    if (std::strcmp(h.program, own) != 0 || h.prg_hash != rez_native_prg_hash || h.cart_hash != rez_native_cart_hash)
        return pl_fail(
            msg, msg_size,
            "the segment was recorded by another program (\"%s\" prg=%08X cart=%08X; this is \"%s\" prg=%08X "
            "cart=%08X)",
            h.program, h.prg_hash, h.cart_hash, own, rez_native_prg_hash, rez_native_cart_hash);
    // The region is only compared, not switched, so the machine must already run in the segment's
    // region when this is called.
    if ((h.pal ? 1 : 0) != rez_region())
        return pl_fail(msg, msg_size, "the segment was recorded in the %s region; the machine runs %s",
                       h.pal ? "pal" : "ntsc", rez_region() == 1 ? "pal" : "ntsc");
    // The setter is called only when the count differs, so a machine that already has the right
    // number cannot fail here.
    if (h.extra_scanlines != rez_extra_scanlines() && !rez_set_extra_scanlines(h.extra_scanlines))
        return pl_fail(msg, msg_size, "the machine cannot run %u extra scanlines", h.extra_scanlines);
    rez_run_native = h.native;
    rez_video_restore(h.video[0], h.video[1], h.video[2], h.video[3]);
    const rez_host_extras_table *x = rez_session_extras();
    // Both the table and its entry are optional. Without them the recorded view mode is skipped
    // and the check goes on.
    if (h.has_view_mode && x && x->set_view_mode)
        x->set_view_mode(x->user, h.view_mode);
    char load_msg[256] = "";
    if (!rez_state_load(checkpoint, checkpoint_size, load_msg, sizeof load_msg))
        return pl_fail(msg, msg_size, "%s", load_msg);
    if (rez_ring_frame != h.first_frame)
        return pl_fail(msg, msg_size, "the checkpoint holds frame %u, the segment begins at frame %u", rez_ring_frame,
                       h.first_frame);

    char line[512];
    bool cut = false;
    bool pending = false; // an I line was read and its frame has not run yet
    uint32_t pending_frame = 0;
    // The coming frame's input as the lines give it: game words hold until the next E line, the
    // Zapper is set only in a frame with a Z line, the ports get what they got when recorded.
    rez_frame_input step{};
    // These two fields are set once and stay the same for every frame of the segment.
    step.session = 1;
    step.ports_given = 3;
    while (next_line(text, length, &pos, line, sizeof line, &cut)) {
        // A last line without its line feed was only partly written. It ends the walk with cut_off
        // set, and the test comes before the overlong and format checks so that such a tail is not
        // reported as a malformed segment. Frames checked before it still count.
        if (pos == length && text[length - 1] != '\n') {
            out->cut_off = 1;
            break;
        }
        if (cut)
            return pl_fail(msg, msg_size, "overlong line or NUL byte in the segment");
        if (!line[0])
            continue;
        char kind = line[0];
        if (line[1] != ' ' && line[1] != 0)
            return pl_fail(msg, msg_size, "unknown line: %s", line);
        unsigned frame = 0;
        int used = 0;
        switch (kind) {
        case 'P': {
            unsigned address = 0, value = 0;
            if (std::sscanf(line, "P %u %4x %2x%n", &frame, &address, &value, &used) != 3 || line[used] ||
                address > 0xFFFF || value > 0xFF || !canonical(line, "P %u %04X %02X", frame, address, value))
                return pl_fail(msg, msg_size, "unreadable event: %s", line);
            // The write goes to the machine at once instead of into step, so it takes effect
            // before the coming frame, which runs only when its H line is reached.
            rez_mod_poke((uint16_t)address, (uint8_t)value);
            out->events++;
            break;
        }
        case 'D':
            // A drive change cannot be reproduced here, and ignoring it would let later frames
            // differ for no visible reason, so the check stops.
            return pl_fail(msg, msg_size, "the segment changes the disk drive, which this program lacks: %s", line);
        case 'Z': {
            int zx = 0, zy = 0, zt = 0;
            if (std::sscanf(line, "Z %u %d %d %d%n", &frame, &zx, &zy, &zt, &used) != 4 || line[used] ||
                !canonical(line, "Z %u %d %d %d", frame, zx, zy, zt))
                return pl_fail(msg, msg_size, "unreadable Zapper line: %s", line);
            // The line must belong to the frame about to run. The counter is compared before
            // anything is stored, so a missing or repeated frame shows up here and not as a
            // puzzling hash mismatch.
            if (frame != rez_ring_frame)
                return pl_fail(msg, msg_size, "Zapper line for frame %u where the machine is at frame %u", frame,
                               rez_ring_frame);
            step.zapper_given = 1;
            step.zapper_x = zx;
            step.zapper_y = zy;
            step.zapper_trigger = zt;
            break;
        }
        case 'E': {
            uint32_t words[4] = {};
            if (std::sscanf(line, "E %u %8" SCNx32 " %8" SCNx32 " %8" SCNx32 " %8" SCNx32 "%n", &frame, &words[0],
                            &words[1], &words[2], &words[3], &used) != 5 ||
                line[used] ||
                !canonical(line, "E %u %08" PRIX32 " %08" PRIX32 " %08" PRIX32 " %08" PRIX32, frame, words[0], words[1],
                           words[2], words[3]))
                return pl_fail(msg, msg_size, "unreadable game-input line: %s", line);
            if (frame != rez_ring_frame)
                return pl_fail(msg, msg_size, "game-input line for frame %u where the machine is at frame %u", frame,
                               rez_ring_frame);
            // The words stay in step after the frame has run, so a frame without an E line gets
            // the same ones again.
            for (int i = 0; i < 4; i++)
                step.game[i] = words[i];
            break;
        }
        case 'I': {
            unsigned b[8] = {};
            if (std::sscanf(line, "I %u %2x %2x %2x %2x %2x %2x %2x %2x%n", &frame, &b[0], &b[1], &b[2], &b[3], &b[4],
                            &b[5], &b[6], &b[7], &used) != 9 ||
                line[used] ||
                !canonical(line, "I %u %02X %02X %02X %02X %02X %02X %02X %02X", frame, b[0], b[1], b[2], b[3], b[4],
                           b[5], b[6], b[7]))
                return pl_fail(msg, msg_size, "unreadable input line: %s", line);
            if (pending)
                return pl_fail(msg, msg_size, "frame %u has no hash line", pending_frame);
            if (frame != rez_ring_frame)
                return pl_fail(msg, msg_size, "input for frame %u where the machine is at frame %u", frame,
                               rez_ring_frame);
            step.frame = frame;
            // The eight bytes are in the order pads (b[0], b[1]), the four players' logical bytes
            // (b[2] to b[5]), ports (b[6], b[7]). In "I 7 01 00 02 00 00 00 03 00" the pads get 01
            // 00, player one's logical byte is 02 and the ports get 03 00.
            for (int i = 0; i < 4; i++)
                step.logical[i] = (uint8_t)b[2 + i];
            step.pads[0] = (uint8_t)b[0];
            step.pads[1] = (uint8_t)b[1];
            step.ports[0] = (uint8_t)b[6];
            step.ports[1] = (uint8_t)b[7];
            pending = true;
            pending_frame = frame;
            break;
        }
        case 'H': {
            unsigned long long mem = 0, hwh = 0, cycles = 0;
            unsigned reg[6] = {};
            if (std::sscanf(line, "H %u %16llx %16llx %4x %2x %2x %2x %2x %2x %llu%n", &frame, &mem, &hwh, &reg[0],
                            &reg[1], &reg[2], &reg[3], &reg[4], &reg[5], &cycles, &used) != 10 ||
                line[used] ||
                !canonical(line, "H %u %016llX %016llX %04X %02X %02X %02X %02X %02X %llu", frame, mem, hwh, reg[0],
                           reg[1], reg[2], reg[3], reg[4], reg[5], cycles))
                return pl_fail(msg, msg_size, "unreadable hash line: %s", line);
            if (!pending || frame != pending_frame)
                return pl_fail(msg, msg_size, "hash line without its input line: %s", line);
            pending = false;
            rez_frame_step(&step);
            // The Zapper is handed over only for frames that have a Z line, so the mark is removed
            // once used. The position fields keep their old values but no longer count as given.
            step.zapper_given = 0;
            out->frames++;
            cpu_regs r{};
            rez_cpu_state(&r);
            char actual[200];
            // The frame number is taken from the line itself, so a difference can only come from
            // the hashes, registers or cycle count. This format must stay the same as the one
            // given to canonical above, or every frame would mismatch.
            std::snprintf(actual, sizeof actual, "H %u %016llX %016llX %04X %02X %02X %02X %02X %02X %llu", frame,
                          (unsigned long long)rez_mem_state_hash(), (unsigned long long)rez_hw_state_hash(), r.pc, r.a,
                          r.x, r.y, r.s, r.p, (unsigned long long)rez_cycle_count());
            out->hashes++;
            // Comparing text is enough, because the line has already been shown to be in exactly
            // this printed form.
            if (std::strcmp(actual, line) != 0) {
                // Only the first mismatch is kept in full, since later frames run on from a
                // machine that has already diverged. The walk continues all the same, so
                // mismatches gives the total out of hashes.
                if (!out->mismatches) {
                    out->first_mismatch = frame;
                    std::snprintf(out->expected, sizeof out->expected, "%.199s", line);
                    std::snprintf(out->actual, sizeof out->actual, "%s", actual);
                }
                out->mismatches++;
            }
            break;
        }
        case 'G':
            out->gaps++;
            break;
        case 'S':
            break; // a checkpoint line of the writer; the checkpoint came from the side file
        default:
            return pl_fail(msg, msg_size, "unknown line: %s", line);
        }
    }
    return 1;
}
