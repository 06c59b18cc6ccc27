// The save-state browser and the rewind history: an in-game panel with two pages, twelve save
// slots with thumbnails (the slots page) and the recent history of machine states (the rewind
// page), plus the live thumbnail of the current picture.
//
// Slot files. Slot i (0..11) of a base path "dir/name.ext" is "dir/name.slot%02d.ext" (i + 1;
// a base without extension gets ".slot%02d" appended) holding exactly the bytes the host's
// save_state produced (1 byte to 64 MiB), and beside it the thumbnail "<state path>.thumb",
// exactly 82,964 bytes: the SHA-1 of the whole state file, then 192 x 108 pixels (rows top
// to bottom, each a 32-bit ARGB value stored little-endian). Both are written atomically (a
// temporary file renamed over the target). Slot files are outside input: a state file goes
// to the host's restore_state (the machine's checked loader); a thumbnail that is not exactly
// that size or whose digest differs from the state file's only drops the picture.
//
// Rewind. While the browser is closed and play is offline, every `interval` frames the host's
// save_state is stored in a snapshot ring under the frame number; the history keeps at most
// `depth` entries and 128 MiB of states (a single state above 64 MiB is refused).
//
// Every user-visible outcome sets the status line and writes "[rez states] f=<frame> <text>"
// on standard output. Nothing here belongs in a save state. Main thread only; the functions
// do nothing before rez_state_ui_init or after rez_state_ui_shutdown unless said otherwise.
#pragma once

#include <stddef.h>
#include <stdint.h>

union SDL_Event;
struct SDL_Renderer;
struct rez_ui_host;

enum : int {
    REZ_STATE_UI_SLOTS = 12,
    REZ_STATE_UI_THUMB_W = 192,
    REZ_STATE_UI_THUMB_H = 108,
    REZ_STATE_UI_THUMB_PIXELS = REZ_STATE_UI_THUMB_W * REZ_STATE_UI_THUMB_H,
    REZ_STATE_UI_DIGEST = 20,
    REZ_STATE_UI_THUMB_FILE = REZ_STATE_UI_DIGEST + REZ_STATE_UI_THUMB_PIXELS * 4, // 82,964 bytes
    REZ_STATE_UI_MESSAGE_SIZE = 256,
};
static_assert(REZ_STATE_UI_THUMB_FILE == 82964, "thumbnail file size");

inline constexpr uint64_t REZ_STATE_UI_STATE_MAX = 64ull << 20;    // largest state file / snapshot
inline constexpr uint64_t REZ_STATE_UI_HISTORY_MAX = 128ull << 20; // bytes of states the history keeps
inline constexpr uint32_t REZ_STATE_UI_BACKGROUND = 0xFF111722u;   // thumbnail background

// Pages of rez_state_ui_open and modes of rez_state_ui_mode.
enum : int { REZ_STATE_UI_PAGE_SLOTS = 0, REZ_STATE_UI_PAGE_REWIND = 1 };
enum : int { REZ_STATE_UI_CLOSED = 0, REZ_STATE_UI_MODE_SLOTS = 1, REZ_STATE_UI_MODE_REWIND = 2 };

// ---- Lifetime ---------------------------------------------------------------------------------

// Copies host (null: no services), keeps renderer (may be null: no thumbnail textures) and the
// slot base (host->quick_slot_path), creates the rewind ring with the configured depth, and
// loads the browser's font when Dear ImGui is built in and a context is current.
void rez_state_ui_init(SDL_Renderer *renderer, const rez_ui_host *host);
// Clears the history, destroys the ring and every texture, forgets the host, the live
// thumbnail, the mode, the renderer and the font. Safe to call twice.
void rez_state_ui_shutdown(void);

// ---- Browser --------------------------------------------------------------------------------

// Opens page (REZ_STATE_UI_PAGE_*). 1 when the call opened or (same page already open) closed
// the browser; 0 when save states are unavailable (status says so).
int rez_state_ui_open(int page);
// Closes with "Closed without loading a state" (nothing when already closed).
void rez_state_ui_close(void);
int rez_state_ui_is_open(void);
int rez_state_ui_mode(void); // REZ_STATE_UI_CLOSED / _MODE_SLOTS / _MODE_REWIND
// Keyboard and controller input while open (see the hint lines); ignored when closed.
void rez_state_ui_event(const SDL_Event *event);
// Draws the open browser inside the current Dear ImGui frame (nothing without Dear ImGui).
void rez_state_ui_render(void);
// Updates the live thumbnail from a width x height ARGB picture (rows of width pixels).
// Nothing for null pixels or a size that is not positive.
void rez_state_ui_picture(const uint32_t *pixels, int width, int height);
// The browser's members of the control port's state answer, e.g.
// "state_panel":"closed","state_slot":1,"rewind_count":0,"rewind_frame":-1,"rewind_enabled":true
// Returns the length the text needs (snprintf); out is always terminated when size > 0.
int rez_state_ui_status(char *out, size_t size);

// Slot actions on the selected slot (what S / Return do on the slots page). 1 on success.
// A save whose state file was written but not its picture file still succeeds; the status
// line then reads "State saved without its picture: ..." with the reason.
int rez_state_ui_save_selected(void);
int rez_state_ui_load_selected(void);
// Moves the selection on the current page by step (slots: clamped to 0..11; rewind: the
// history cursor, clamped to the history).
void rez_state_ui_move(int step);
int rez_state_ui_selected(void);            // 0..11
void rez_state_ui_select(int slot);         // clamped to 0..11
int rez_state_ui_columns(void);             // grid columns (the Up/Down step), 1..4
void rez_state_ui_set_columns(int columns); // clamped to 1..4 (the renderer sets it from its width)
const char *rez_state_ui_message(void);     // the status line ("" when none)

// Slot i as last scanned: 1 when its state file exists; its time text and thumbnail pixels
// (null when not valid) through the outputs (each may be null). 0 for a bad index.
int rez_state_ui_slot(int slot, const char **time_text, const uint32_t **thumb);
// The live thumbnail's pixels, or null while it was never set.
const uint32_t *rez_state_ui_live(void);

// Slot file paths: the state file of slot (0..11) for a base path; 0 when it does not fit.
int rez_state_ui_slot_path(const char *base, int slot, char *out, size_t size);

// Checks a thumbnail file's bytes against its state file's bytes and copies the pixels (host
// order ARGB) into pixels (REZ_STATE_UI_THUMB_PIXELS words) when the thumbnail is exactly
// 82,964 bytes and its digest is the state's SHA-1. 1 valid, 0 otherwise (pixels untouched).
int rez_state_ui_thumb_parse(const uint8_t *state, size_t state_size, const uint8_t *thumb, size_t thumb_size,
                             uint32_t *pixels);
// Builds a thumbnail file (REZ_STATE_UI_THUMB_FILE bytes into out) for a state and pixels.
void rez_state_ui_thumb_build(const uint8_t *state, size_t state_size, const uint32_t *pixels, uint8_t *out);
// Scales a picture into a 192 x 108 thumbnail on the REZ_STATE_UI_BACKGROUND colour (what
// rez_state_ui_picture does). 0 (out untouched) for null pixels or a size that is not positive.
int rez_state_ui_scale(const uint32_t *pixels, int width, int height, uint32_t *out);

// ---- Rewind ---------------------------------------------------------------------------------

// enabled as a flag; depth clamped to 4..240, interval to 1..60 (0 or below: 1). The same
// three values again change nothing; otherwise the history is cleared, the values stored and
// the ring (when one exists) made again with depth slots. Allowed before init.
void rez_state_ui_configure(int enabled, int depth, int interval);
void rez_state_ui_reset(void); // clears the history
// Nonzero when a capture is due at this frame: rewind on, a ring, browser closed, the host's
// state services present and consenting, and no capture yet, the counter gone back, or at
// least `interval` frames since the last capture.
int rez_state_ui_capture_due(long frame);
// Takes the capture when due (clears the history during online play or when the counter went
// back). Failures set the status line; the first of a run of failures writes its line, the
// rest are counted and reported with the next success.
void rez_state_ui_frame(long frame);
// Resumes at the history entry under the cursor (what Return does on the rewind page). 1 when
// the state was restored.
int rez_state_ui_commit_rewind(void);
size_t rez_state_ui_history_count(void);
long rez_state_ui_history_frame(size_t index); // oldest first; -1 for a bad index
int rez_state_ui_cursor(void);
int rez_state_ui_rewind_depth(void);
int rez_state_ui_rewind_interval(void);
int rez_state_ui_rewind_enabled(void);
// The caption of a moment in the rewind strip: "%s%.1fs" with "> " on the chosen one and its
// age; with moments closer together than a tenth of a second (interval frames of
// frame_seconds each), two decimals, so that neighbours never read alike.
void rez_state_ui_rewind_caption(char *out, size_t size, int chosen, double age_seconds, int interval,
                                 double frame_seconds);
