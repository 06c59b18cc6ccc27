// Chat effects and the chat overlay.
//
// An outside chat bridge (for a live stream's chat) drives the game through nine control-port
// commands: chat lines, a banner and a poll drawn over the picture, input effects on player 1's
// controller and RAM effects applied frame by frame, and a routine of the program run as a
// committed call. The feature is the built-in mod "pelnor.twitch-chat": until the mod runtime
// activates it only chat_config, chat_clear and chat_state work ("Enable Twitch chat and effects
// in Mods first"), and while a netplay session runs the commands that change the game refuse
// ("chat game effects are unavailable during online play") and running effects are dropped.
//
// Texts taken from requests are cut to their field and every byte outside 32..126 becomes "?".
// All state is process-wide in fixed tables; only the overlay's pixel buffer and texture are
// allocated. Main thread only: commands run inside rez_tcp_poll, rez_chat_frame before the
// machine's frame, rez_chat_draw during presentation.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct SDL_Renderer;

// Limits of the tables and texts (characters include the terminating NUL).
inline constexpr int REZ_CHAT_LINES = 48;     // ring of chat lines
inline constexpr int REZ_CHAT_PAD_SLOTS = 8;  // input effect slots
inline constexpr int REZ_CHAT_RAM_SLOTS = 16; // RAM effect slots
inline constexpr int REZ_CHAT_POLL_OPTIONS = 5;
inline constexpr uint32_t REZ_CHAT_MAX_FRAMES = 36000; // longest effect, in frames

// --- Mod runtime plugin ---------------------------------------------------------------------

// Registers chat_reset as a reset callback and chat_activate as the activation plugin
// "pelnor.twitch-chat" with the mod runtime. Runs before main from a static constructor;
// calling it again does nothing.
void register_twitch_chat();
// Enables the feature (the mod runtime calls it when the plugin is selected).
void chat_activate();
// Disables the feature and clears the banner, the chat lines, the poll and every effect slot
// (the mod runtime calls it before every activation pass). Panel settings stay.
void chat_reset();
// Whether the feature is enabled.
int rez_chat_enabled();

// --- Control port ---------------------------------------------------------------------------

// Registers chat, chat_banner, chat_poll, chat_pad, chat_ram, chat_call, chat_config,
// chat_clear and chat_state with rez_tcp_register, in that order. The window calls it once at
// start-up after its own commands; a second call registers nothing.
void rez_chat_register_tcp();

// --- Per frame ------------------------------------------------------------------------------

// Called by the window once per frame that it runs, with player 1's controller byte (bit 7 A
// .. bit 0 Right) as evaluated from the bindings. Applies the RAM effects through the mod
// interface and returns the byte with the input effects applied. When the feature is disabled
// or a netplay session runs, every effect slot is cleared and the byte is returned unchanged.
uint8_t rez_chat_frame(uint8_t pad);

// Draws the overlay (chat panel, effect labels, poll, banner) over the whole output of the
// renderer, after the game picture and before the in-game menus. Draws nothing when nothing is
// running, the feature is disabled, or the overlay would be under 64 pixels in either
// direction; skips the frame when its buffer or texture cannot be made. The renderer's logical
// size and integer-scale setting are kept.
void rez_chat_draw(SDL_Renderer *renderer);

// Releases the overlay's pixel buffer and texture (the window calls it before it destroys its
// renderer). Drawing again makes them anew.
void rez_chat_release();

// --- Overlay, for the window and tests ------------------------------------------------------

// The overlay geometry for an output of out_w x out_h pixels: the pixel scale (the panel's
// setting, or (out_h + 180) / 360 at least 1 when it is 0) and the overlay size (output / scale).
// 1 when the overlay is at least 64 x 64, else 0 (nothing is drawn).
int rez_chat_overlay_size(int out_w, int out_h, int *scale, int *width, int *height);

// Whether anything would be drawn at time now_ms (SDL ticks).
int rez_chat_visible(uint32_t now_ms);

// Clears pixels (width x height ARGB words, rows of width) to transparent and draws the overlay
// for time now_ms into it, with straight alpha. Nothing when pixels is null or a size is below 1.
void rez_chat_render(uint32_t *pixels, int width, int height, uint32_t now_ms);

// The 8 x 8 glyph of character c (one byte per row from the top, bit 0 the leftmost pixel);
// characters outside 32..126 give the glyph of "?".
const uint8_t *rez_chat_glyph(int c);

// --- Tests ----------------------------------------------------------------------------------

// Replaces the millisecond clock (SDL's tick counter) by a function; null restores it.
void rez_chat_set_clock_for_tests(uint32_t (*now_ms)(void));
// Puts the panel settings back to their defaults and clears everything, as at start.
void rez_chat_reset_for_tests();
