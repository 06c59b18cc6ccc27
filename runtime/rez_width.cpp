// Presented width modes and the pending rule.
#include "runtime/rez_width.h"

#include <cmath>

namespace {

int s_mode;                        // 0..4
// Stored after clamping, so a set override is at least 256 and 0 is free to mean none.
int s_override;                    // 0 none
int s_width = REZ_VIDEO_MIN_WIDTH; // presented
int s_pending = REZ_VIDEO_MIN_WIDTH;
bool s_pending_set;
bool s_window_ready;
int s_drawable_width;
int s_drawable_height;

// Both limits are even, so clearing the low bit last cannot leave the range: 863 becomes 862, and
// 257 becomes 256.
int clamp_outside(int width)
{
    if (width < REZ_VIDEO_MIN_WIDTH)
        width = REZ_VIDEO_MIN_WIDTH;
    if (width > REZ_VIDEO_MAX_WIDTH)
        width = REZ_VIDEO_MAX_WIDTH;
    return width & ~1;
}

int fit_width()
{
    // Covers the time before a drawable size is recorded and keeps the division below from a zero
    // height.
    if (s_drawable_width <= 0 || s_drawable_height <= 0)
        return REZ_VIDEO_MIN_WIDTH;
    const double aspect = (double)s_drawable_width / (double)s_drawable_height;
    if (aspect < 16.0 / 15.0)
        return REZ_VIDEO_MIN_WIDTH;
    if (aspect > 32.0 / 9.0)
        return 854;
    // Rounds to the nearest even width for 240 lines by rounding half the width: 1920x1080 gives
    // 213.33, then 213, so 426; 2560x1080 gives 284.44, so 568.
    const int width = 2 * (int)std::trunc(aspect * 240.0 * 0.5 + 0.5);
    if (width < REZ_VIDEO_MIN_WIDTH)
        return REZ_VIDEO_MIN_WIDTH;
    if (width > REZ_VIDEO_MAX_WIDTH)
        return REZ_VIDEO_MAX_WIDTH;
    return width;
}

// Each width change by mode, request, override or resize ends here; only rez_video_restore
// bypasses the wait for the frame boundary.
void apply(int target)
{
    if (!s_window_ready) {
        s_width = target;
        s_pending = target;
        s_pending_set = false;
        return;
    }
    s_pending = target;
    // A later target replaces an earlier one, and returning to the presented width cancels the
    // change: with 256 shown and 426 pending, a target of 256 leaves nothing pending.
    s_pending_set = target != s_width;
}

} // namespace

int rez_video_mode_width(int mode)
{
    switch (mode) {
    case REZ_VIDEO_16_9:
        return 426;
    case REZ_VIDEO_21_9:
        return 560;
    case REZ_VIDEO_32_9:
        return 854;
    case REZ_VIDEO_FIT:
        return fit_width();
    default:
        return REZ_VIDEO_MIN_WIDTH;
    }
}

void rez_video_set_mode(int mode)
{
    if (mode < 0 || mode > REZ_VIDEO_FIT)
        return;
    s_mode = mode;
    // The mode is remembered even while an override wins, so removing the override later falls
    // back to it.
    apply(s_override ? s_override : rez_video_mode_width(mode));
}

int rez_video_mode() { return s_mode; }

int rez_video_request_width(int width)
{
    // Read before apply, which overwrites s_width at once while no window is ready.
    const int before = s_width;
    s_mode = REZ_VIDEO_STOCK;
    s_override = 0;
    apply(clamp_outside(width));
    return before;
}

void rez_video_override_width(int width)
{
    if (width < 0)
        return;
    if (width == 0) {
        s_override = 0;
        apply(rez_video_mode_width(s_mode));
        return;
    }
    s_override = clamp_outside(width);
    apply(s_override);
}

int rez_video_width() { return s_width; }

// A width of 426 gives 85, and 256 gives 0.
int rez_video_native_x0() { return (s_width - REZ_VIDEO_MIN_WIDTH) / 2; }

void rez_video_window_ready() { s_window_ready = true; }

void rez_video_window_resized(int width, int height)
{
    s_drawable_width = width;
    s_drawable_height = height;
    // The fixed modes do not depend on the drawable, so a resize leaves their width alone.
    if (s_override)
        apply(s_override);
    else if (s_mode == REZ_VIDEO_FIT)
        apply(fit_width());
}

void rez_video_drawable_size(int *width, int *height)
{
    if (width)
        *width = s_drawable_width;
    if (height)
        *height = s_drawable_height;
}

int rez_video_restore(int mode, int width, int drawable_width, int drawable_height)
{
    // Every check comes before the first store, so a refused call changes nothing.
    if (width < REZ_VIDEO_MIN_WIDTH || width > REZ_VIDEO_MAX_WIDTH || (width & 1))
        return 0;
    if (mode < 0 || mode > REZ_VIDEO_FIT)
        return 0;
    if (drawable_width < 0 || drawable_height < 0)
        return 0;
    if ((drawable_width == 0) != (drawable_height == 0))
        return 0;
    s_mode = mode;
    s_drawable_width = drawable_width;
    s_drawable_height = drawable_height;
    // Drops a change still waiting, which would otherwise replace the restored width at the next
    // frame boundary.
    s_pending_set = false;
    s_pending = width;
    s_width = width;
    return 1;
}

int rez_video_apply_pending()
{
    if (!s_pending_set)
        return 0;
    s_pending_set = false;
    if (s_pending == s_width)
        return 0;
    s_width = s_pending;
    return 1;
}

void rez_video_reset_for_tests()
{
    s_mode = REZ_VIDEO_STOCK;
    s_override = 0;
    s_width = REZ_VIDEO_MIN_WIDTH;
    s_pending = REZ_VIDEO_MIN_WIDTH;
    s_pending_set = false;
    s_window_ready = false;
    s_drawable_width = 0;
    s_drawable_height = 0;
}
