// The table of services the window hands to the in-game menus, and the window routines
// the frame loop, the menus and the control-port commands share that need no window: the
// window size for a display, the mapping of a window point to the light gun, and the
// virtual-controller script of --virtual-pad.
//
// Main thread only.
#pragma once

#include "host/window/rez_input.h"

#include <stddef.h>
#include <stdint.h>

#include "ui/rez_ui_host.h"

// Window size for a picture of pic_w x pic_h at a scale, fitted into a display's usable
// area. usable_w or usable_h of 0 or less (or have_bounds 0) leaves scale x picture. The
// usable height is reduced by 48 pixels; the scale is lowered while the size does not fit;
// when even scale 1 does not fit, the picture is shrunk proportionally.
void rez_window_fit(int32_t scale, int pic_w, int pic_h, int have_bounds, int usable_w, int usable_h, int *out_w,
                    int *out_h);

// Maps a point in the picture's logical coordinates (lx, ly) of a pic_w x pic_h picture
// to the light gun. origin is the native picture's origin inside a wider picture (ignored
// for pictures 256 or narrower). aim outputs (may be null): the truncated point inside the
// picture, else -1, -1. NES point: -1, -1 outside 0..255 x 0..239.
void rez_window_zapper_point(float lx, float ly, int pic_w, int pic_h, int origin, int *nes_x, int *nes_y, int *aim_x,
                             int *aim_y);

// One step of the virtual-controller script.
struct rez_vpad_step {
    int32_t frame;
    uint32_t buttons;             // bit b for SDL controller button b (21 buttons)
    int16_t axes[REZ_INPUT_AXES]; // SDL axis order
};

// The script: steps in file order.
struct rez_vpad_script {
    rez_vpad_step *steps; // owned
    int32_t count;
    int32_t capacity; // grows to 32, then doubles
    int32_t next;     // next step to apply
};

// Reads a script text (lines "FRAME TOKEN..."; "#" comments; "-" releases everything).
// name is the file name used in messages. 1 with the steps in script; 0 when a token does
// not parse ("<name>: unknown controller input <token>" in msg) or memory runs out, with
// script emptied.
int rez_vpad_parse(const char *text, size_t length, const char *name, rez_vpad_script *script, char *msg,
                   size_t msg_size);

// Reads a script file; "cannot read <path>" in msg when it cannot be read. As rez_vpad_parse.
int rez_vpad_load(const char *path, rez_vpad_script *script, char *msg, size_t msg_size);

// Frees the steps and empties the script.
void rez_vpad_free(rez_vpad_script *script);

// The steps due at frame (frame >= step's frame) from script->next on: returns the index
// of the last due step and advances next past it, or -1 when none is due.
int32_t rez_vpad_due(rez_vpad_script *script, int64_t frame);
