// Internal header of the chat feature (rez_chat*.cpp): its process-wide state. Not for use
// outside those files.
#pragma once

#include "host/window/rez_chat.h"

#include <stdint.h>

struct rez_chat_panel {
    uint8_t show;   // default 1
    uint8_t right;  // 0 left (default), 1 right
    uint8_t top;    // 0 bottom (default), 1 top
    int32_t lines;  // 1..16, default 8
    uint32_t ms;    // line duration, 500..600000, default 20000
    int32_t scale;  // 0 automatic (default), 1..8
    int32_t offset; // percent of the overlay height, 0..80, default 3
};

struct rez_chat_line {
    char user[32];
    char text[256];
    uint32_t color;    // 0xRRGGBB
    uint32_t start;    // ms of the tick counter
    uint32_t duration; // ms
};

struct rez_chat_banner {
    char text[96];
    uint32_t color;
    uint32_t start;
    uint32_t duration; // 0: no banner
};

struct rez_chat_poll {
    char title[32];
    char options[REZ_CHAT_POLL_OPTIONS][24];
    uint32_t votes[REZ_CHAT_POLL_OPTIONS];
    int32_t count;  // 0: no poll
    int32_t winner; // -1 none
    int32_t y;      // percent of the overlay height, 0..90
    uint8_t countdown;
    uint32_t start;
    uint32_t duration;
};

enum rez_chat_pad_mode : uint8_t { CHAT_PAD_PRESS, CHAT_PAD_TAP, CHAT_PAD_BLOCK, CHAT_PAD_INVERT };
enum rez_chat_ram_op : uint8_t { CHAT_RAM_SET, CHAT_RAM_ADD, CHAT_RAM_OR, CHAT_RAM_AND };

struct rez_chat_pad_slot {
    uint8_t active;
    uint8_t mode;    // rez_chat_pad_mode
    uint8_t buttons; // NES controller mask
    uint32_t frames; // frames left
    char label[40];
};

struct rez_chat_ram_slot {
    uint8_t active;
    uint16_t address;
    uint8_t op;         // rez_chat_ram_op
    int32_t value;      // -255..255
    int32_t min, max;   // 0..255, add only
    uint32_t frames;    // frames left
    uint32_t period;    // at least 1
    uint32_t counter;   // frames run so far
    int32_t if_address; // -1 none
    int32_t if_value;   // compared as 8 bits
    char label[40];
};

struct rez_chat_state {
    uint8_t enabled;
    rez_chat_panel panel;
    rez_chat_line lines[REZ_CHAT_LINES];
    int32_t next; // ring index of the next line
    int32_t held; // lines held, at most 48
    rez_chat_banner banner;
    rez_chat_poll poll;
    rez_chat_pad_slot pad[REZ_CHAT_PAD_SLOTS];
    rez_chat_ram_slot ram[REZ_CHAT_RAM_SLOTS];
};

extern rez_chat_state g_chat;

// The millisecond clock (SDL ticks, or the tests' clock).
uint32_t chat_now(void);
// Whether something that started at start and lasts duration ms is still running at now.
inline bool chat_running(uint32_t start, uint32_t duration, uint32_t now) { return (uint32_t)(now - start) < duration; }
// Alpha of something running at now: 255, or fading over its last second; 0 when over.
inline int chat_alpha(uint32_t start, uint32_t duration, uint32_t now)
{
    const uint32_t elapsed = now - start;
    if (elapsed >= duration)
        return 0;
    const uint32_t left = duration - elapsed;
    return left >= 1000 ? 255 : (int)(left * 255 / 1000);
}
