// The engine's widescreen plugin.
#include "runtime/rez_widescreen.h"

#include <cstdio>
#include <cstring>

#include "runtime/rez_session_mods.h"
#include "runtime/rez_width.h"

namespace {

// Static storage zeroes this and s_registered before any constructor runs, so the registration
// object below cannot meet them uninitialised.
rez_widescreen_hook s_hook; // zero until the game registers
bool s_registered;

struct engine_widescreen_registration {
    engine_widescreen_registration() { register_engine_widescreen(); }
};
engine_widescreen_registration s_registration;

} // namespace

int rez_widescreen_register(const rez_widescreen_hook *hook)
{
    // Only the callback is required; a null context is stored and handed back unchanged.
    if (!hook || !hook->callback)
        return 0;
    s_hook = *hook;
    return 1;
}

int rez_widescreen_mode(const char *aspect)
{
    if (aspect) {
        if (std::strcmp(aspect, "16-9") == 0)
            return REZ_VIDEO_16_9;
        if (std::strcmp(aspect, "21-9") == 0)
            return REZ_VIDEO_21_9;
        if (std::strcmp(aspect, "32-9") == 0)
            return REZ_VIDEO_32_9;
    }
    return REZ_VIDEO_FIT;
}

void widescreen_reset()
{
    // The width goes first, so before the window is ready a hook that reads rez_video_width
    // already sees 256; afterwards the change may still be pending.
    rez_video_set_mode(REZ_VIDEO_STOCK);
    if (s_hook.callback)
        s_hook.callback(s_hook.context, 0, nullptr);
}

void widescreen_activate()
{
    char aspect[16];
    nes_mod_option_value("pelnor.widescreen", "widescreen", "aspect", aspect, sizeof aspect);
    // Keeps the text terminated within its 16 bytes before strcmp reads it.
    aspect[sizeof aspect - 1] = '\0';
    rez_widescreen_on(aspect);
}

void rez_widescreen_on(const char *aspect)
{
    rez_video_set_mode(rez_widescreen_mode(aspect));
    // While widescreen is on the hook gets "" in place of a null aspect, so null only accompanies
    // off.
    if (s_hook.callback)
        s_hook.callback(s_hook.context, 1, aspect ? aspect : "");
    else
        std::fprintf(stderr, "[Mods] Widescreen is on but this program registered no widescreen hook\n");
}

void register_engine_widescreen()
{
    if (s_registered)
        return;
    // Set before the two registrations, so a refused one is reported once and not retried by later
    // calls.
    s_registered = true;
    const int reset_ok = nes_mod_register_reset_callback(widescreen_reset);
    const int plugin_ok = nes_mod_register_activation_plugin("pelnor.widescreen", widescreen_activate);
    if (!reset_ok || !plugin_ok)
        std::fprintf(stderr, "[Mods] Failed to register the engine Widescreen plugin\n");
}

void rez_widescreen_reset_for_tests() { s_hook = rez_widescreen_hook{}; }
