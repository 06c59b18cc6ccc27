// The presented width: how wide the game's picture is shown (always 240 lines high), derived
// from a chosen width mode, a game override, an explicit request or the window's shape.
//
// Widths are always even and within 256..864; a width given from outside is clamped to that
// range and then rounded down to even. Before the window is ready a new width takes effect at
// once; afterwards it waits, pending, until the window loop's frame boundary
// (rez_video_apply_pending), so that no frame is composed at two widths. The headless runner
// never marks a window ready. Not part of save states (replays restore it with
// rez_video_restore).
//
// Main thread only; process-wide state.
#pragma once

// Width modes.
enum : int {
    REZ_VIDEO_STOCK = 0, // 256
    REZ_VIDEO_16_9 = 1,  // 426
    REZ_VIDEO_21_9 = 2,  // 560
    REZ_VIDEO_32_9 = 3,  // 854
    REZ_VIDEO_FIT = 4,   // from the drawable's aspect ratio
};
enum : int {
    REZ_VIDEO_MIN_WIDTH = 256,
    REZ_VIDEO_MAX_WIDTH = 864,
};

// Sets the mode (ignored above 4 or below 0) and applies the target width: the override when
// one is set, else the mode's width.
void rez_video_set_mode(int mode);
// The current mode (default 0).
int rez_video_mode();
// The width of a mode under the recorded drawable size (256 for an unknown mode).
int rez_video_mode_width(int mode);
// Sets the mode to stock, removes the override and applies the clamped width. Returns the
// presented width from before the call.
int rez_video_request_width(int width);
// Negative: ignored. 0: removes the override and applies the mode's width. Otherwise stores
// the clamped width as the override and applies it.
void rez_video_override_width(int width);
// The presented width (default 256).
int rez_video_width();
// (width - 256) / 2: the left edge of the native picture when it is centred.
int rez_video_native_x0();
// Called by the window program once its window exists; widths then wait for the frame boundary.
void rez_video_window_ready();
// Records the drawable size; with an override it applies the override again, in the fit mode
// the newly computed fit width.
void rez_video_window_resized(int width, int height);
// The recorded drawable size (0 until known); either pointer may be null.
void rez_video_drawable_size(int *width, int *height);
// Puts back what a replay recorded: mode, presented width and drawable size, at once (no
// pending change, whatever the window or the override). Returns 0 (nothing changed) unless the
// width is even and within 256..864, the mode 0..4, both sizes non-negative, and both zero or
// both nonzero; else 1.
int rez_video_restore(int mode, int width, int drawable_width, int drawable_height);
// At a frame boundary: when a change is pending, clears it and, when the pending width differs
// from the presented one, makes it the presented width and returns 1; otherwise 0.
int rez_video_apply_pending();

// Puts every value back to its default (stock, no override, 256, no window). For tests only.
void rez_video_reset_for_tests();
