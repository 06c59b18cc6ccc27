// The save-state browser's slots, live thumbnail, input and status, and the rewind history
// (see rez_state_ui.h). Drawing is in imgui/rez_state_ui_draw.cpp.
#include "ui/rez_state_ui.h"

#include "diagnostics/atomic_file.h"
#include "platform/pl_digest.h"
#include "platform/pl_file.h"
#include "platform/pl_os.h"
#include "platform/rbe_snap_ring.h"
#include "ui/rez_state_ui_internal.h"

#include <SDL.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace rez_state_ui_detail {

// The single shared record behind the slot browser, live thumbnail, status line and rewind
// history; the functions below reach it through this call. Because it is built on first use,
// settings such as rez_state_ui_configure can be applied before rez_state_ui_init has run.
State &state()
{
    static State s = [] {
        State v{};
        v.columns = 4;
        v.enabled = true;
        v.depth = 100;
        v.interval = 4;
        // -1 means that nothing has been captured yet, which makes the next eligible frame due at
        // once.
        v.last_capture = -1;
        return v;
    }();
    return s;
}

// Clearing the pointer lets this run repeatedly on the same thumbnail. The pixels and the valid
// flag stay, so only the GPU copy is lost.
void drop_texture(Thumb *thumb)
{
    if (thumb && thumb->texture) {
        SDL_DestroyTexture(thumb->texture);
        thumb->texture = nullptr;
    }
}

#if !REZ_UI_HAVE_IMGUI
// Lets rez_state_ui_init call load_font in a build without ImGui too; the font then simply stays
// null.
void *load_font(void) { return nullptr; }
#endif

} // namespace rez_state_ui_detail

using namespace rez_state_ui_detail;

namespace {

constexpr int kDepthMin = 4, kDepthMax = 240;
constexpr int kIntervalMax = 60;

long frame_now()
{
    State &s = state();
    return s.have_host && s.host.frames_done ? (long)s.host.frames_done() : 0;
}

void log_line(const char *text)
{
    printf("[rez states] f=%ld %s\n", frame_now(), text);
    // Flushed per line so the log is current even when stdout is a buffered pipe or file.
    fflush(stdout);
}

// The status line; every change is also written as a line.
void set_message(const char *text)
{
    State &s = state();
    snprintf(s.message, sizeof s.message, "%s", text ? text : "");
    log_line(s.message);
}

// The common gate for opening, saving, loading, capturing and rewinding. Both state callbacks must
// be present. The states_available callback is optional, and a host that leaves it out counts as
// permanently available.
bool available()
{
    State &s = state();
    if (!s.have_host || !s.host.save_state || !s.host.restore_state)
        return false;
    return !s.host.states_available || s.host.states_available();
}

// Empties the history list and the snapshot ring together, since each entry's tick is the key to
// its image in the ring. Textures are released first, while the entries still hold their pointers.
// Resetting last_capture makes the next frame due immediately.
void clear_history()
{
    State &s = state();
    for (RewindEntry &e : s.history)
        drop_texture(e.thumb.get());
    s.history.clear();
    if (s.ring)
        rbe_snap_ring_clear(s.ring);
    s.last_capture = -1;
    s.cursor = 0;
}

// Creates every missing folder above path. 1, or 0 when one cannot be made.
int make_parent_folders(const char *path)
{
    char folder[sizeof state().slot_base + 32];
    size_t n = strlen(path);
    if (n >= sizeof folder)
        return 0;
    memcpy(folder, path, n + 1);
    // The last separator marks where the file name begins, so only what precedes it is treated as
    // folders. With no separator, or only one at index 0, there is nothing to create.
    size_t end = 0;
    for (size_t i = 0; i < n; i++)
        if (folder[i] == '/' || folder[i] == '\\')
            end = i;
    if (end == 0)
        return 1;
    // The path is cut at each separator in turn, tested and then restored. For "a/b/c.sav" this
    // checks "a" and then "a/b", so a parent exists before its child is made. Starting at 1 skips
    // a leading root separator.
    for (size_t i = 1; i <= end; i++) {
        if (folder[i] != '/' && folder[i] != '\\')
            continue;
        char keep = folder[i];
        folder[i] = 0;
        // In "C:/saves/x.sav" the first cut yields "C:", which names a drive and cannot be
        // created, so it counts as present.
        bool drive = i == 2 && folder[1] == ':';
        bool made = drive || pl_os_is_dir(folder) || pl_os_mkdir(folder, nullptr);
        folder[i] = keep;
        if (!made)
            return 0;
    }
    return 1;
}

// Folders are made first because the store needs its target folder. Nonzero only when both steps
// succeed.
int store_file(const char *path, const void *data, size_t size)
{
    return make_parent_folders(path) && vorel_atomic_file_store(path, data, size);
}

// The state file of slot i, or 0 when the base is empty or the path does not fit.
int slot_path(int slot, char *out, size_t size) { return rez_state_ui_slot_path(state().slot_base, slot, out, size); }

// The picture's name is the whole state file name plus ".thumb", so "game.slot01.sav" is paired
// with "game.slot01.sav.thumb".
int thumb_path(int slot, char *out, size_t size)
{
    char path[sizeof state().slot_base + 32];
    if (!slot_path(slot, path, sizeof path))
        return 0;
    int n = snprintf(out, size, "%s.thumb", path);
    return n > 0 && (size_t)n < size;
}

// Reads a whole state file of 1 byte to 64 MiB (free the result); null otherwise.
uint8_t *read_state(const char *path, size_t *size)
{
    uint8_t *data = nullptr;
    *size = 0;
    if (pl_file_read_whole(path, 1, REZ_STATE_UI_STATE_MAX, &data, size) != PL_FILE_READ_OK || *size == 0) {
        free(data);
        *size = 0;
        return nullptr;
    }
    return data;
}

// Rebuilds one slot from disk. The slot is emptied first, so every early return leaves it showing
// as empty rather than with old data, and the old texture goes because the pixels may change.
void scan_slot(int i)
{
    State &s = state();
    Slot &slot = s.slots[i];
    drop_texture(&slot.thumb);
    slot.exists = false;
    slot.time_text[0] = 0;
    slot.thumb.valid = false;
    char path[sizeof s.slot_base + 32], thumb[sizeof s.slot_base + 40];
    if (!slot_path(i, path, sizeof path) || !thumb_path(i, thumb, sizeof thumb))
        return;
    int64_t written = 0;
    // The modification time doubles as the existence test. A file that is present but unreadable
    // therefore still shows as an occupied slot, only without a picture.
    if (!pl_os_file_mtime(path, &written))
        return;
    slot.exists = true;
    pl_os_local_time_text(written, "%Y-%m-%d %H:%M", slot.time_text, sizeof slot.time_text);
    size_t state_size = 0, thumb_size = 0;
    uint8_t *state_bytes = read_state(path, &state_size);
    uint8_t *thumb_bytes = nullptr;
    // The state bytes are needed here only to check that the picture belongs to them. Without a
    // readable state the picture file is not even opened.
    if (state_bytes &&
        pl_file_read_whole(thumb, 1, REZ_STATE_UI_THUMB_FILE, &thumb_bytes, &thumb_size) == PL_FILE_READ_OK)
        slot.thumb.valid =
            rez_state_ui_thumb_parse(state_bytes, state_size, thumb_bytes, thumb_size, slot.thumb.pixels) != 0;
    free(thumb_bytes);
    free(state_bytes);
}

void scan_slots()
{
    for (int i = 0; i < REZ_STATE_UI_SLOTS; i++)
        scan_slot(i);
}

// A failed capture does not advance last_capture, so it is retried on the next frame. To keep that
// from flooding the log, only the first failure in a run is logged; later ones just refresh the
// status line.
void note_capture_failure(const char *text)
{
    State &s = state();
    if (s.capture_failures++ == 0) {
        set_message(text);
        return;
    }
    snprintf(s.message, sizeof s.message, "%s", text);
}

// Ends a run of failures: reports how many there were and resets the count, so that the next
// failure is logged again. Does nothing after an ordinary capture.
void note_capture_success()
{
    State &s = state();
    if (s.capture_failures == 0)
        return;
    char line[96];
    snprintf(line, sizeof line, "Rewind snapshots taken again after %u failed captures", s.capture_failures);
    s.capture_failures = 0;
    set_message(line);
}

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

} // namespace

// ---- Slot files ----------------------------------------------------------------------------

int rez_state_ui_slot_path(const char *base, int slot, char *out, size_t size)
{
    // The output is emptied before the arguments are checked, so a caller with a usable buffer
    // gets an empty string on failure instead of leftovers.
    if (!out || !size)
        return 0;
    out[0] = 0;
    if (!base || !base[0] || slot < 0 || slot >= REZ_STATE_UI_SLOTS)
        return 0;
    size_t n = strlen(base);
    // The extension is searched for only after the last separator, so a dot in a folder name is
    // not mistaken for one.
    size_t name = 0;
    for (size_t i = 0; i < n; i++)
        if (base[i] == '/' || base[i] == '\\')
            name = i + 1;
    size_t ext = n;
    // Stopping at name + 1 keeps a leading dot as part of the name: ".sav" has no extension and
    // becomes ".sav.slot01". An ordinary "saves/game.sav" splits before its last dot.
    for (size_t i = n; i > name + 1; i--)
        if (base[i - 1] == '.') {
            ext = i - 1;
            break;
        }
    // Slots count from 0 in the code and from 1 on disk: base "saves/game.sav" with slot 0 gives
    // "saves/game.slot01.sav".
    int w = snprintf(out, size, "%.*s.slot%02d%s", (int)ext, base, slot + 1, base + ext);
    if (w < 0 || (size_t)w >= size) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

// The picture file is a SHA-1 digest of its state followed by the pixels. A digest mismatch
// rejects a picture left over from an earlier save in the same slot. On failure pixels is left
// untouched.
int rez_state_ui_thumb_parse(const uint8_t *state_bytes, size_t state_size, const uint8_t *thumb, size_t thumb_size,
                             uint32_t *pixels)
{
    if (!state_bytes || !state_size || !thumb || thumb_size != (size_t)REZ_STATE_UI_THUMB_FILE || !pixels)
        return 0;
    uint8_t digest[REZ_STATE_UI_DIGEST];
    pl_sha1(state_bytes, state_size, digest);
    if (memcmp(digest, thumb, sizeof digest) != 0)
        return 0;
    const uint8_t *p = thumb + REZ_STATE_UI_DIGEST;
    // Pixels are stored low byte first whatever the machine's byte order: the bytes 11 22 33 FF
    // become 0xFF332211.
    for (int i = 0; i < REZ_STATE_UI_THUMB_PIXELS; i++, p += 4)
        pixels[i] = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    return 1;
}

// The inverse of rez_state_ui_thumb_parse; both must keep the same layout. The caller supplies
// REZ_STATE_UI_THUMB_FILE bytes at out.
void rez_state_ui_thumb_build(const uint8_t *state_bytes, size_t state_size, const uint32_t *pixels, uint8_t *out)
{
    if (!out || !pixels)
        return;
    pl_sha1(state_bytes ? (const void *)state_bytes : "", state_bytes ? state_size : 0, out);
    uint8_t *p = out + REZ_STATE_UI_DIGEST;
    for (int i = 0; i < REZ_STATE_UI_THUMB_PIXELS; i++, p += 4) {
        uint32_t v = pixels[i];
        p[0] = (uint8_t)v;
        p[1] = (uint8_t)(v >> 8);
        p[2] = (uint8_t)(v >> 16);
        p[3] = (uint8_t)(v >> 24);
    }
}

// Fits a picture into the thumbnail by nearest-pixel sampling, keeping its proportions and
// centring it. Bad arguments return 0 before out is written, which rez_state_ui_picture relies on,
// as it scales straight into the live thumbnail.
int rez_state_ui_scale(const uint32_t *pixels, int width, int height, uint32_t *out)
{
    if (!pixels || !out || width <= 0 || height <= 0)
        return 0;
    // The whole thumbnail is filled first, so whatever the picture does not cover shows as
    // background bars.
    for (int i = 0; i < REZ_STATE_UI_THUMB_PIXELS; i++)
        out[i] = REZ_STATE_UI_BACKGROUND;
    double sy = (double)REZ_STATE_UI_THUMB_H / height, sx = (double)REZ_STATE_UI_THUMB_W / width;
    // The smaller factor makes both sides fit. A picture proportionally wider than the thumbnail
    // is limited by sx and leaves bars above and below.
    double scale = sy < sx ? sy : sx;
    int dw = (int)(width * scale), dh = (int)(height * scale);
    // An extremely thin picture can truncate to zero here; at least one pixel per side keeps the
    // divisions below valid.
    if (dw < 1)
        dw = 1;
    if (dh < 1)
        dh = 1;
    if (dw > REZ_STATE_UI_THUMB_W)
        dw = REZ_STATE_UI_THUMB_W;
    if (dh > REZ_STATE_UI_THUMB_H)
        dh = REZ_STATE_UI_THUMB_H;
    int left = (REZ_STATE_UI_THUMB_W - dw) / 2, top = (REZ_STATE_UI_THUMB_H - dh) / 2;
    for (int r = 0; r < dh; r++) {
        // With a height of 720 and dh of 90, row 3 reads source row 24. The 64-bit product cannot
        // overflow for large pictures, and r < dh keeps the row below height.
        const uint32_t *src = pixels + (size_t)((int64_t)r * height / dh) * (size_t)width;
        uint32_t *dst = out + (size_t)(top + r) * REZ_STATE_UI_THUMB_W + left;
        for (int c = 0; c < dw; c++)
            dst[c] = src[(int64_t)c * width / dw] | 0xFF000000u;
    }
    return 1;
}

// ---- Lifetime --------------------------------------------------------------------------------

void rez_state_ui_init(SDL_Renderer *renderer, const rez_ui_host *host)
{
    State &s = state();
    s.have_host = host != nullptr;
    s.host = host ? *host : rez_ui_host{};
    s.renderer = renderer;
    snprintf(s.slot_base, sizeof s.slot_base, "%s", host && host->quick_slot_path ? host->quick_slot_path : "");
    if (!s.ring)
        s.ring = rbe_snap_ring_create((uint32_t)s.depth);
    s.font = load_font();
}

// Must run while the renderer still exists: SDL frees a renderer's textures along with it, and the
// pointers held here would then dangle. The rewind settings survive, so a later init creates a
// ring of the same depth.
void rez_state_ui_shutdown(void)
{
    State &s = state();
    clear_history();
    rbe_snap_ring_destroy(s.ring);
    s.ring = nullptr;
    for (Slot &slot : s.slots) {
        drop_texture(&slot.thumb);
        slot = Slot{};
    }
    drop_texture(&s.live);
    s.live.valid = false;
    s.have_host = false;
    s.host = rez_ui_host{};
    s.mode = REZ_STATE_UI_CLOSED;
    s.renderer = nullptr;
    s.font = nullptr;
    s.capture_failures = 0;
}

// ---- Browser -----------------------------------------------------------------------------------

int rez_state_ui_open(int page)
{
    State &s = state();
    if (!available()) {
        set_message("Save states and rewind are unavailable during online play");
        return 0;
    }
    int want = page == REZ_STATE_UI_PAGE_REWIND ? REZ_STATE_UI_MODE_REWIND : REZ_STATE_UI_MODE_SLOTS;
    if (s.mode == want) {
        rez_state_ui_close();
        return 1;
    }
    s.mode = want;
    s.scroll_selection = true;
    if (want == REZ_STATE_UI_MODE_SLOTS) {
        // Slots are read from disk on each opening, so files changed since the last visit show
        // correctly.
        scan_slots();
        set_message("Save-state browser opened");
    } else {
        // Rewind starts at the newest snapshot, which is the last entry.
        s.cursor = s.history.empty() ? 0 : (int)s.history.size() - 1;
        set_message("Rewind opened");
    }
    return 1;
}

void rez_state_ui_close(void)
{
    State &s = state();
    if (s.mode == REZ_STATE_UI_CLOSED)
        return;
    s.mode = REZ_STATE_UI_CLOSED;
    set_message("Closed without loading a state");
}

int rez_state_ui_is_open(void) { return state().mode != REZ_STATE_UI_CLOSED; }
int rez_state_ui_mode(void) { return state().mode; }

// Takes a fresh state from the host, writes it to the selected slot, then the picture, then
// rescans the slot. The return value tells only whether the state itself was stored.
int rez_state_ui_save_selected(void)
{
    State &s = state();
    if (!available()) {
        set_message("Save states are unavailable during online play");
        return 0;
    }
    uint8_t *image = nullptr;
    size_t size = 0;
    char error[REZ_STATE_UI_MESSAGE_SIZE] = "";
    // The image is released on failure too, in case the host allocated it before giving up. The
    // error text starts empty so that a host which writes none gets the general message.
    if (!s.host.save_state(&image, &size, error, sizeof error)) {
        free(image);
        set_message(error[0] ? error : "Could not write this save slot");
        return 0;
    }
    char path[sizeof s.slot_base + 32], thumb[sizeof s.slot_base + 40];
    // The tests run left to right, so nothing touches the disk until the image is within limits
    // and both paths fit.
    if (!image || size == 0 || size > REZ_STATE_UI_STATE_MAX || !slot_path(s.selected, path, sizeof path) ||
        !thumb_path(s.selected, thumb, sizeof thumb) || !store_file(path, image, size)) {
        free(image);
        set_message("Could not write this save slot");
        return 0;
    }
    // The state is saved either way; a picture that could not be written only shows as empty
    // (an older picture file beside it no longer matches), and the status line says so.
    const char *done = "State saved";
    // The picture comes from the last frame given to rez_state_ui_picture. It carries the digest
    // of the image just written, which ties the two files together.
    if (s.live.valid) {
        uint8_t *file = (uint8_t *)malloc(REZ_STATE_UI_THUMB_FILE);
        if (!file) {
            done = "State saved without its picture: out of memory";
        } else {
            rez_state_ui_thumb_build(image, size, s.live.pixels, file);
            // Cleared first so that an ENOSPC left by an earlier call is not reported as this
            // write's failure.
            errno = 0;
            if (!store_file(thumb, file, REZ_STATE_UI_THUMB_FILE))
                done = errno == ENOSPC ? "State saved without its picture: the disk is full"
                                       : "State saved without its picture: the picture file could not be written";
            free(file);
        }
    }
    free(image);
    // Reading the slot back from disk refreshes its time and picture from what was really written.
    scan_slot(s.selected);
    set_message(done);
    return 1;
}

// Loads the selected slot into the host. On any failure the browser stays open and the rewind
// history is kept.
int rez_state_ui_load_selected(void)
{
    State &s = state();
    if (!available()) {
        set_message("Save states are unavailable during online play");
        return 0;
    }
    char path[sizeof s.slot_base + 32];
    size_t size = 0;
    uint8_t *image = slot_path(s.selected, path, sizeof path) ? read_state(path, &size) : nullptr;
    if (!image) {
        set_message("No readable state in this slot");
        return 0;
    }
    char error[REZ_STATE_UI_MESSAGE_SIZE] = "";
    int ok = s.host.restore_state(image, size, error, sizeof error);
    free(image);
    if (!ok) {
        set_message(error[0] ? error : "No readable state in this slot");
        return 0;
    }
    // The snapshots lead up to the moment before the load, so they no longer describe the past of
    // the running state.
    clear_history();
    // Closed directly rather than through rez_state_ui_close, whose message would say that no
    // state was loaded.
    s.mode = REZ_STATE_UI_CLOSED;
    set_message("State loaded");
    return 1;
}

// Moves the rewind cursor or the slot selection, whichever page is open. Both stop at the ends
// instead of wrapping: with slot index 2 selected and a step of -4, the selection lands on 0.
void rez_state_ui_move(int step)
{
    State &s = state();
    if (s.mode == REZ_STATE_UI_MODE_REWIND) {
        if (s.history.empty())
            return;
        s.cursor = clampi(s.cursor + step, 0, (int)s.history.size() - 1);
        return;
    }
    s.selected = clampi(s.selected + step, 0, REZ_STATE_UI_SLOTS - 1);
    s.scroll_selection = true;
}

int rez_state_ui_selected(void) { return state().selected; }
void rez_state_ui_select(int slot) { state().selected = clampi(slot, 0, REZ_STATE_UI_SLOTS - 1); }
int rez_state_ui_columns(void) { return state().columns; }
void rez_state_ui_set_columns(int columns) { state().columns = clampi(columns, 1, 4); }
const char *rez_state_ui_message(void) { return state().message; }

// The returned pointers refer to the shared state, so their contents change when the slot is
// scanned again. An empty slot gives an empty time text and a null picture.
int rez_state_ui_slot(int slot, const char **time_text, const uint32_t **thumb)
{
    if (slot < 0 || slot >= REZ_STATE_UI_SLOTS)
        return 0;
    const Slot &s = state().slots[slot];
    if (time_text)
        *time_text = s.time_text;
    if (thumb)
        *thumb = s.thumb.valid ? s.thumb.pixels : nullptr;
    return s.exists ? 1 : 0;
}

const uint32_t *rez_state_ui_live(void) { return state().live.valid ? state().live.pixels : nullptr; }

void rez_state_ui_picture(const uint32_t *pixels, int width, int height)
{
    State &s = state();
    if (rez_state_ui_scale(pixels, width, height, s.live.pixels)) {
        // The texture was made from the previous pixels, so it is dropped once new ones are in
        // place. A rejected picture leaves the old thumbnail and its texture as they were.
        drop_texture(&s.live);
        s.live.valid = true;
    }
}

// Keys and controller buttons are first reduced to one action and then carried out, so both
// devices behave alike. Nothing is handled while the panel is closed.
void rez_state_ui_event(const SDL_Event *event)
{
    State &s = state();
    if (!event || s.mode == REZ_STATE_UI_CLOSED)
        return;
    enum { NONE, CLOSE, SAVE, ACCEPT, LEFT, RIGHT, UP, DOWN } what = NONE;
    if (event->type == SDL_KEYDOWN) {
        SDL_Scancode code = event->key.keysym.scancode;
        bool arrow = code == SDL_SCANCODE_LEFT || code == SDL_SCANCODE_RIGHT || code == SDL_SCANCODE_UP ||
                     code == SDL_SCANCODE_DOWN;
        // Holding an arrow keeps moving, but holding Return or S must not load or save over and
        // over.
        if (event->key.repeat && !arrow)
            return;
        switch (code) {
        case SDL_SCANCODE_ESCAPE:
        case SDL_SCANCODE_BACKSPACE:
            what = CLOSE;
            break;
        case SDL_SCANCODE_S:
            what = SAVE;
            break;
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_SPACE:
        case SDL_SCANCODE_KP_ENTER:
            what = ACCEPT;
            break;
        case SDL_SCANCODE_LEFT:
            what = LEFT;
            break;
        case SDL_SCANCODE_RIGHT:
            what = RIGHT;
            break;
        case SDL_SCANCODE_UP:
            what = UP;
            break;
        case SDL_SCANCODE_DOWN:
            what = DOWN;
            break;
        default:
            break;
        }
    } else if (event->type == SDL_CONTROLLERBUTTONDOWN) {
        switch (event->cbutton.button) {
        case SDL_CONTROLLER_BUTTON_A:
            what = ACCEPT;
            break;
        case SDL_CONTROLLER_BUTTON_B:
            what = CLOSE;
            break;
        case SDL_CONTROLLER_BUTTON_X:
            what = SAVE;
            break;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
            what = LEFT;
            break;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
            what = RIGHT;
            break;
        case SDL_CONTROLLER_BUTTON_DPAD_UP:
            what = UP;
            break;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
            what = DOWN;
            break;
        default:
            break;
        }
    }
    // Decides what an action means: accept loads a slot or commits the rewind, and up and down
    // step a grid row or a single history entry. Save has no effect on the rewind page.
    bool slots = s.mode == REZ_STATE_UI_MODE_SLOTS;
    switch (what) {
    case CLOSE:
        rez_state_ui_close();
        break;
    case SAVE:
        if (slots)
            rez_state_ui_save_selected();
        break;
    case ACCEPT:
        if (slots)
            rez_state_ui_load_selected();
        else
            rez_state_ui_commit_rewind();
        break;
    case LEFT:
        rez_state_ui_move(-1);
        break;
    case RIGHT:
        rez_state_ui_move(1);
        break;
    case UP:
        rez_state_ui_move(slots ? -s.columns : -1);
        break;
    case DOWN:
        rez_state_ui_move(slots ? s.columns : 1);
        break;
    case NONE:
        break;
    }
}

// Writes JSON members without the enclosing braces, for the caller to embed. The slot number is
// 1-based, and rewind_frame is -1 unless the rewind page is open with history. The result is the
// full length needed, so a null out can be used to measure.
int rez_state_ui_status(char *out, size_t size)
{
    State &s = state();
    const char *panel = s.mode == REZ_STATE_UI_MODE_SLOTS    ? "states"
                        : s.mode == REZ_STATE_UI_MODE_REWIND ? "rewind"
                                                             : "closed";
    long frame = -1;
    if (s.mode == REZ_STATE_UI_MODE_REWIND && !s.history.empty())
        frame = s.history[(size_t)clampi(s.cursor, 0, (int)s.history.size() - 1)].frame;
    if (!out)
        size = 0;
    return snprintf(size ? out : nullptr, size,
                    "\"state_panel\":\"%s\",\"state_slot\":%d,\"rewind_count\":%zu,\"rewind_frame\":%ld,"
                    "\"rewind_enabled\":%s",
                    panel, s.selected + 1, s.history.size(), frame, s.enabled ? "true" : "false");
}

// ---- Rewind --------------------------------------------------------------------------------------

void rez_state_ui_configure(int enabled, int depth, int interval)
{
    State &s = state();
    bool on = enabled != 0;
    depth = clampi(depth, kDepthMin, kDepthMax);
    interval = clampi(interval, 1, kIntervalMax);
    if (on == s.enabled && depth == s.depth && interval == s.interval)
        return;
    clear_history();
    s.enabled = on;
    s.depth = depth;
    s.interval = interval;
    // The ring gets its capacity when created, so a new depth needs a new ring. Before init there
    // is none yet, and the stored depth is used later.
    if (s.ring) {
        rbe_snap_ring_destroy(s.ring);
        s.ring = rbe_snap_ring_create((uint32_t)depth);
    }
}

void rez_state_ui_reset(void) { clear_history(); }

// With an interval of 4 and a last capture at frame 100, frame 103 is not due and 104 is. A frame
// below 100 is due as well, because the counter has gone back. An open panel blocks captures, so
// the list stays still while the user browses it.
int rez_state_ui_capture_due(long frame)
{
    State &s = state();
    if (!s.enabled || !s.ring || s.mode != REZ_STATE_UI_CLOSED || !available())
        return 0;
    return s.last_capture < 0 || s.last_capture > frame || frame - s.last_capture >= s.interval;
}

// Call once per frame: it takes a snapshot when one is due and stores it with a copy of the live
// thumbnail. Each history entry has its image in the ring under the same tick.
void rez_state_ui_frame(long frame)
{
    State &s = state();
    if (!available()) {
        // Snapshots from before an unavailable period are discarded. The test avoids clearing
        // again on every frame of that period.
        if (!s.history.empty() || s.last_capture >= 0)
            clear_history();
        return;
    }
    if (!rez_state_ui_capture_due(frame))
        return;
    // The frame counter went backwards, so the stored entries lie in its future and would break
    // the ascending order.
    if (s.last_capture > frame)
        clear_history();
    uint8_t *image = nullptr;
    size_t size = 0;
    char error[REZ_STATE_UI_MESSAGE_SIZE] = "";
    if (!s.host.save_state(&image, &size, error, sizeof error)) {
        free(image);
        note_capture_failure(error[0] ? error : "Rewind snapshot failed");
        return;
    }
    if (!image || size == 0 || size > REZ_STATE_UI_STATE_MAX) {
        free(image);
        note_capture_failure("Rewind snapshot exceeds the memory limit");
        return;
    }
    // The total includes the new snapshot, so room is made before it is stored.
    uint64_t total = size;
    for (const RewindEntry &e : s.history)
        total += e.size;
    // The oldest entries go first, until both the memory and the count limit hold. At depth 100
    // with 100 entries one is dropped, and the push below brings the count back to 100.
    while (!s.history.empty() && (total > REZ_STATE_UI_HISTORY_MAX || s.history.size() >= (size_t)s.depth)) {
        RewindEntry &old = s.history.front();
        rbe_snap_ring_drop_tick(s.ring, old.tick);
        drop_texture(old.thumb.get());
        // The size is subtracted before pop_front, which ends the life of the entry that old
        // refers to.
        total -= old.size;
        s.history.pop_front();
    }
    std::unique_ptr<Thumb> thumb(new (std::nothrow) Thumb);
    // The ring owns the buffer from here on, also when it refuses it.
    if (!thumb || !rbe_snap_ring_store(s.ring, (uint32_t)frame, image, size)) {
        // Without a thumbnail the store call was skipped, so the image still belongs to this
        // function.
        if (!thumb)
            free(image);
        note_capture_failure("Could not retain rewind snapshot");
        return;
    }
    // Only pixels are copied from the live thumbnail. Sharing its texture would let two owners
    // destroy the same one.
    thumb->texture = nullptr;
    thumb->valid = s.live.valid;
    if (s.live.valid)
        memcpy(thumb->pixels, s.live.pixels, sizeof thumb->pixels);
    s.history.push_back(RewindEntry{(uint32_t)frame, frame, size, std::move(thumb)});
    s.last_capture = frame;
    if (s.cursor >= (int)s.history.size())
        s.cursor = (int)s.history.size() - 1;
    note_capture_success();
}

// Restores the snapshot under the cursor and makes it the newest entry. History and mode change
// only after the host has accepted the image, so a failed attempt leaves the page open with its
// entries intact.
int rez_state_ui_commit_rewind(void)
{
    State &s = state();
    if (!available() || s.history.empty())
        return 0;
    size_t index = (size_t)clampi(s.cursor, 0, (int)s.history.size() - 1);
    const RewindEntry &entry = s.history[index];
    size_t size = 0;
    // The image still belongs to the ring, so it is not freed here and must be restored before the
    // ring is trimmed.
    const void *image = rbe_snap_ring_peek(s.ring, entry.tick, &size);
    if (!image) {
        set_message("History entry unavailable");
        return 0;
    }
    char error[REZ_STATE_UI_MESSAGE_SIZE] = "";
    if (!s.host.restore_state((const uint8_t *)image, size, error, sizeof error)) {
        set_message(error[0] ? error : "History entry unavailable");
        return 0;
    }
    uint32_t tick = entry.tick;
    long frame = entry.frame;
    // Play branches off from here, so later snapshots no longer apply. With frames 100, 104, 108
    // and 112 and the cursor at 1, the last two are dropped from both ring and list.
    rbe_snap_ring_drop_after(s.ring, tick);
    while (s.history.size() > index + 1) {
        drop_texture(s.history.back().thumb.get());
        s.history.pop_back();
    }
    // Counts the interval from the restored snapshot: after returning to frame 104 with an
    // interval of 4, the next capture is due at 108.
    s.last_capture = frame;
    s.cursor = (int)index;
    s.mode = REZ_STATE_UI_CLOSED;
    set_message("Resumed from rewind");
    return 1;
}

size_t rez_state_ui_history_count(void) { return state().history.size(); }

long rez_state_ui_history_frame(size_t index)
{
    const State &s = state();
    return index < s.history.size() ? s.history[index].frame : -1;
}

int rez_state_ui_cursor(void) { return state().cursor; }
int rez_state_ui_rewind_depth(void) { return state().depth; }
int rez_state_ui_rewind_interval(void) { return state().interval; }
int rez_state_ui_rewind_enabled(void) { return state().enabled ? 1 : 0; }

void rez_state_ui_rewind_caption(char *out, size_t size, int chosen, double age_seconds, int interval,
                                 double frame_seconds)
{
    if (!out || size == 0)
        return;
    // Neighbouring snapshots less than 0.1 s apart would often show the same text with one
    // decimal. An interval of 4 at 1/60 s is about 0.067 s and gets two decimals; an interval of
    // 10 is about 0.167 s and gets one.
    const bool close = (double)(interval > 0 ? interval : 1) * frame_seconds < 0.1;
    snprintf(out, size, close ? "%s%.2fs" : "%s%.1fs", chosen ? "> " : "", age_seconds);
}
