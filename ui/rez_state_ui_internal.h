// Shared by the save-state browser's files (rez_state_ui.cpp, imgui/rez_state_ui_draw.cpp):
// its file-level state. Not for use outside the browser.
#pragma once

#include "ui/rez_state_ui.h"
#include "ui/rez_ui_host.h"

#include <deque>
#include <memory>
#include <stdint.h>

struct SDL_Texture;
struct rbe_snap_ring;

namespace rez_state_ui_detail {

// A 192 x 108 picture, its texture (made on first display) and whether it holds a picture.
struct Thumb {
    uint32_t pixels[REZ_STATE_UI_THUMB_PIXELS];
    SDL_Texture *texture;
    bool valid;
};

struct Slot {
    bool exists;        // the state file is a regular file
    char time_text[32]; // "%Y-%m-%d %H:%M" of its last write
    Thumb thumb;
};

struct RewindEntry {
    uint32_t tick; // ring key (the frame number)
    long frame;
    uint64_t size;                // bytes of the serialised state
    std::unique_ptr<Thumb> thumb; // copied from the live thumbnail
};

struct State {
    int mode;     // REZ_STATE_UI_CLOSED / _MODE_SLOTS / _MODE_REWIND
    int selected; // 0..11
    bool scroll_selection;
    int columns; // 1..4, initially 4
    bool have_host;
    rez_ui_host host;
    SDL_Renderer *renderer;
    void *font; // ImFont *, or null
    char slot_base[1200];
    char message[REZ_STATE_UI_MESSAGE_SIZE];
    Thumb live;
    Slot slots[REZ_STATE_UI_SLOTS];
    // Rewind.
    bool enabled;
    int depth;
    int interval;
    long last_capture;
    int cursor;
    rbe_snap_ring *ring;
    std::deque<RewindEntry> history;
    uint32_t capture_failures; // failed captures since the last success (one line, then counted)
};

State &state();

// Loads the browser font into the current ImGui context (null without one or without the file).
void *load_font(void);
// Destroys a thumbnail's texture (nothing without one).
void drop_texture(Thumb *thumb);

} // namespace rez_state_ui_detail
