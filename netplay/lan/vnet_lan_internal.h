// Text helpers shared by the LAN room modules (lobby file, beacon, Direct IP, four-seat room).
// Not part of their outer surface.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Copies src (null = empty) into dst[cap], cut to cap - 1 bytes, with CR and LF turned into
// spaces so that the text stays on one line. Always terminates (cap > 0).
void vnet_lan_copy_line(char *dst, size_t cap, const char *src);

// 1 when text (not null) is a whole decimal number, optional sign, nothing else, that fits an
// int32_t; its value in *out.
int vnet_lan_parse_whole_int(const char *text, int32_t *out);

// The leading decimal number of text (atoi-like; null or no digits: 0), clamped to int32_t.
int32_t vnet_lan_leading_int(const char *text);
// The leading unsigned decimal number of text (null or no digits: 0), cut to 32 bits.
uint32_t vnet_lan_leading_u32(const char *text);

// Splits buf[0..size) in place into lines at LF: each LF becomes a NUL, trailing CRs of each
// line are cut, and up to max_lines line starts go into lines[]. buf must have room for a NUL
// at buf[size], which is written. A NUL byte inside a line ends that line's text. Returns the
// number of lines (a final LF starts no new line; more than max_lines are counted but not
// stored).
int vnet_lan_split_lines(char *buf, size_t size, char **lines, int max_lines);

// Copies at most keep characters of src (null = empty) into dst[cap] (keep < cap), terminated.
void vnet_lan_copy_cut(char *dst, size_t cap, const char *src, size_t keep);
