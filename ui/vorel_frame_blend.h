// The frame blend: each presented 32-bit picture averaged with the previous emulated picture,
// in place, which smooths effects that alternate between frames. One state per picture stream,
// used from one thread. Pictures are rows of 32-bit pixels (all four bytes treated alike) with
// a row pitch in bytes of at least 4 x width.
#pragma once

struct VorelFrameBlend;

// A new empty state, or null when memory runs out. Free it with vorel_frame_blend_destroy.
VorelFrameBlend *vorel_frame_blend_create();
void vorel_frame_blend_destroy(VorelFrameBlend *state); // null: nothing
// Forgets the stored picture: the next apply only stores.
void vorel_frame_blend_reset(VorelFrameBlend *state);
// Blends the picture with the stored previous input and stores this input. 1 when blended; 0
// when only stored (first picture, after a reset or a size change) and for bad arguments (null
// state or pixels, a size below 1, a short pitch, a byte size that overflows) or no memory,
// which leave the picture untouched.
int vorel_frame_blend_apply(VorelFrameBlend *state, void *pixels, int width, int height, int pitch);
// Blends with the stored picture without replacing it (presenting again between emulated
// frames). A size change forgets the stored picture and stores nothing. Same result as apply.
int vorel_frame_blend_apply_holding(VorelFrameBlend *state, void *pixels, int width, int height, int pitch);
