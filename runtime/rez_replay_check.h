// Replay segment checker: re-runs one recorded segment (runtime/rez_replay.h) from its
// checkpoint with its recorded inputs and compares every frame's hash line.
//
// A segment is the text file "<session>-NNNNNN.cycreplay" (header "CYCREPLAY 2" ... "BEGIN",
// then the per-frame lines) with its checkpoint, a save-state image, in the side file
// "<segment>.state". The caller loads the cartridge the segment was recorded with and powers
// the machine on first, in the region the header names (rez_replay_read_header tells it);
// the checker then replaces the machine with the checkpoint and, for every frame, applies the
// recorded events (cheat writes), the Zapper, the game-input words and the controller bytes,
// runs the frame as the window loop does (rez_session_frame_begin, rez_run_frame,
// rez_session_frame_end) and compares the frame's "H" line with the one recorded.
//
// Thread that runs frames; the machine, the session's input and the presented width are
// changed. Messages follow the runtime's rule (written only when msg and msg_size are given).
#pragma once

#include <cstddef>
#include <cstdint>

// The header of a segment.
struct rez_replay_header {
    uint32_t segment;         // SEGMENT
    uint32_t first_frame;     // FIRST_FRAME
    char why[64];             // WHY text
    char session[1300];       // SESSION base path
    char program[64];         // PROGRAM name ("" for none)
    uint32_t prg_hash;        // PROGRAM prg=
    uint32_t cart_hash;       // PROGRAM cart=
    uint8_t pal;              // REGION pal
    uint8_t fds;              // FDS
    uint32_t extra_scanlines; // EXTRA_SCANLINES
    uint8_t native;           // NATIVE
    uint32_t policy;          // POLICY
    uint8_t mods;             // MODS
    int32_t video[4];         // VIDEO mode, width, drawable width, drawable height
    uint8_t has_view_mode;    // a VIEW_MODE line was present
    int32_t view_mode;        // VIEW_MODE
    uint32_t option_count;    // OPTION lines
};

// What re-running a segment found.
struct rez_replay_check_result {
    uint32_t frames;         // frames re-run (I lines)
    uint32_t hashes;         // H lines compared
    uint32_t mismatches;     // H lines that differ
    uint32_t first_mismatch; // frame of the first differing H line (valid when mismatches > 0)
    uint32_t events;         // P lines applied
    uint32_t gaps;           // G lines (frames the writer could not record)
    uint8_t cut_off;         // 1: the text ends inside a line (its writing stopped there); that line is not used
    char expected[200];      // first differing H line as recorded (no line feed)
    char actual[200];        // and as re-run
};

// Parses the header at the start of text (length bytes). Returns 1 with *out filled and
// *body set to the offset just after the "BEGIN" line; 0 with a message when the text is
// not a "CYCREPLAY 2" header or a required line (SEGMENT, FIRST_FRAME, WHY, REGION,
// NATIVE, VIDEO, BEGIN) is missing or unreadable.
int rez_replay_read_header(const char *text, size_t length, rez_replay_header *out, size_t *body, char *msg,
                           size_t msg_size);

// Reads a segment file and its ".state" checkpoint. Returns 1 with the file's text (NUL
// terminated, malloc'ed, *text_length bytes before the terminator) and the checkpoint
// (malloc'ed); the caller frees both with free. 0 with a message otherwise.
int rez_replay_read_segment(const char *path, char **text, size_t *text_length, uint8_t **checkpoint,
                            size_t *checkpoint_size, char *msg, size_t msg_size);

// Re-runs the segment at path on the loaded cartridge. Returns 1 when the checkpoint loaded
// and every line could be applied (then *out tells how many H lines matched); 0 with a
// message when the files cannot be read, the header is unreadable, the checkpoint is refused
// (the loader's message), the region differs from the running machine's, a frame line is
// malformed, or a frame number does not follow on. A segment whose writing stopped (a full disk,
// a killed program) ends inside its last line: that line is left out, the frames before it are
// checked, and out->cut_off tells.
int rez_replay_check_segment(const char *path, rez_replay_check_result *out, char *msg, size_t msg_size);
