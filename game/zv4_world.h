// The game's terrain decoder and the world audit.
//
// The widescreen, compositor and co-op mods draw terrain the game never put into its
// nametables, so they decode it themselves from the level data in the PRG copy
// (game/zv4_host.h): stage s's tables lie in 8 KiB bank 32 + s (room table $B500, block map
// $A900, metatiles $A500, attributes $A400, tiles $A000), with the stage rules of the game's RAM
// (stage 2's per-screen palette at $0670, stage 4's removed blocks at $0680, the screen lists of
// bank 63 at $E566 while $F0 is 4). The audit ("--world-audit FILE") proves the decoder against
// the picture unit: once per frame it decodes every background pixel of the emulated picture
// that it can and writes one CSV line; the first frame with mismatches prints up to 12 of them
// to standard error.
//
// Main thread (the thread that runs the game). The audit file stays open for the run.
#pragma once

#include <cstdint>

// Decodes the 8 x 8 tile at (x, y) of screen 0..47 of the current stage: out[0] the tile number
// (0 where a block was removed), out[1] the palette 0..3, out[2] the metatile. 1 decoded; 0 for a
// null out, a stage above 15, x or y above 255, a screen above 47, no PRG copy or a room above 47.
int zv4_world_tile(int screen, int x, int y, uint8_t out[3]);
// The class (high nibble, $00..$F0) of the metatile at world (x, y); -1 for x outside 0..$2FFF,
// y above 239, a stage above 15, no PRG copy or a room above 47.
int zv4_world_class(int x, int y);
// Opens (or restarts) the audit file and writes its header; 1 when the file is open.
int zv4_world_audit_file(const char *path);
// Whether an audit file is open.
int zv4_world_audit_open();
// Audits one frame: native is the emulated background picture (256 x 240 ARGB).
void zv4_world_audit(const uint32_t *native);
// Has the frame composed while an audit is open (the compositor, kept installed by the open
// audit, hands the composed frame's background picture to zv4_world_audit); nothing without an
// open audit. Called once per frame, after the frame ended.
void zv4_world_audit_frame();
// Closes the audit file (tests).
void zv4_world_audit_close();
