// The engine's widescreen plugin: the engine side of the built-in mod package
// "pelnor.widescreen" (feature "widescreen", option "aspect"). Registered with the mod runtime
// before main; an activation pass turns the selected aspect into a presented width mode
// (runtime/rez_width.h) and tells the game, through the one hook it registered, that widescreen
// went on or off. The game's own mods then draw the extra playfield.
//
// Main thread (registration also from static start-up code).
#pragma once

// The game's widescreen hook. on: 1 widescreen went on with the aspect text, 0 off (aspect null).
struct rez_widescreen_hook {
    void (*callback)(void *context, int on, const char *aspect);
    void *context;
};

// Copies the game's hook (replacing an earlier one) and returns 1; 0 with nothing stored for a
// null record or a null callback.
int rez_widescreen_register(const rez_widescreen_hook *hook);

// The width mode of an aspect text: "16-9" 1, "21-9" 2, "32-9" 3; any other text, an empty one
// or null 4 (fit).
int rez_widescreen_mode(const char *aspect);

// Registers widescreen_reset as a reset callback and widescreen_activate as the activation
// plugin "pelnor.widescreen" with the mod runtime; prints "[Mods] Failed to register the
// engine Widescreen plugin" when either is refused. Runs from a static constructor; later
// calls do nothing (the session's catalog start calls it too, so that the plugin is present
// whenever the mod runtime is).
void register_engine_widescreen();

// Run by the mod runtime before every activation pass: stock width, and the hook (if any) is
// told widescreen is off.
void widescreen_reset();
// Run when the committed plan holds "pelnor.widescreen": reads the committed aspect (empty
// when there is none or it does not fit 15 characters), sets its width mode and tells the
// hook (or prints "[Mods] Widescreen is on but this program registered no widescreen hook").
void widescreen_activate();

// What activation does with an aspect text: sets its width mode and tells the hook (or prints
// the missing-hook line). widescreen_activate calls it with the committed aspect.
void rez_widescreen_on(const char *aspect);

// Forgets the registered hook. For tests only.
void rez_widescreen_reset_for_tests();
