// The game's netplay session values "timing" and "vw": the host's offer from the command-line
// options and the committed mod selection, and their registration before main.
#include "game/zv4_net.h"

#include "core/hw_machine.h"
#include "game/zv4_coop.h"
#include "game/zv4_host.h"
#include "mods/nes/mod_runtime.h"
#include "netplay/nes_netplay_identity.h"
#include "runtime/rez_session.h"
#include "runtime/rez_session_keys.h"
#include "runtime/rez_width.h"

#include <cstdio>
#include <cstring>

namespace {

// An option of the committed selection, or its default when it is missing.
bool option_is(const char *package, const char *feature, const char *option, const char *fallback, const char *value)
{
    char buffer[32];
    // A missing option is compared as its fallback, so a call whose fallback equals value yields
    // true when the option is absent.
    if (!nes_mod_option_value(package, feature, option, buffer, sizeof buffer))
        std::snprintf(buffer, sizeof buffer, "%s", fallback);
    return std::strcmp(buffer, value) == 0;
}

uint32_t selected(const char *package, const char *feature)
{
    return nes_mod_feature_selected(package, feature) ? 1 : 0;
}

const char *const k_coop = "zorvan-4-usa.coop";
const char *const k_brakka = "zorvan-4-usa.character.brakka";

} // namespace

zv4_settings *zv4net::offer(zv4_settings *out)
{
    // Without host settings, or with session mods disabled, out keeps what zv4_host_settings left
    // in it and the mod selection is not consulted.
    if (!zv4_host_settings(out) || !rez_session_mods_enabled())
        return out;
    auto given = [](const char *name) { return zv4_net_option_given(name) != 0; };
    if (!given("--coop"))
        out->coop = selected(k_coop, "coop");
    // Unlike the other fields this one is assigned in both cases: a given option takes the host's
    // view preference, otherwise a selection other than "shared" counts as independent.
    out->independent_view = given("--coop-view") ? (zv4_host_view_preference() != 0 ? 1 : 0)
                                                 : (option_is(k_coop, "coop", "coop-view", "shared", "shared") ? 0 : 1);
    if (!given("--coop-roster"))
        out->roster = option_is(k_coop, "coop", "player-one", "zorvan", "brakka") ? 1 : 0;
    if (!given("--brakka"))
        out->brak_on = selected(k_brakka, "brakka");
    if (!given("--brak-mode"))
        out->brak_mode = option_is(k_brakka, "brakka", "mode", "brakka", "brakka") ? 1 : 0;
    if (!given("--brak-start"))
        out->brak_start = option_is(k_brakka, "brakka", "start", "brakka", "brakka") ? 1 : 0;
    if (!given("--weapon-cycle"))
        out->weapons = selected("zorvan-4-usa.enhancement.weapons", "weapons");
    if (!given("--wide"))
        out->wide = selected("pelnor.widescreen", "widescreen");
    if (!given("--no-flicker"))
        out->no_flicker = selected("zorvan-4-usa.enhancement.noflicker", "noflicker");
    if (!given("--slowdown-reduction"))
        out->extra_lines = selected("zorvan-4-usa.enhancement.slowdown", "slowdown") ? 262 : 0;
    if (!given("--coop-wait"))
        out->wait_both = option_is(k_coop, "coop", "wait-for-both", "either", "both") ? 1 : 0;
    // Co-op needs this character switched on, so this comes after both fields are settled and
    // overrides even a given --brakka.
    if (out->coop)
        out->brak_on = 1;
    return out;
}

void zv4net::timing_get(char *value, size_t size)
{
    std::snprintf(value, size, "%d:%u", (int)rez_region(), (unsigned)rez_extra_scanlines());
}

void zv4net::timing_offer(char *value, size_t size)
{
    // Zero-filled first, because offer can return early and the field printed below must still
    // have a value.
    zv4_settings settings{};
    offer(&settings);
    std::snprintf(value, size, "%d:%d", (int)rez_region(), (int)settings.extra_lines);
}

void zv4net::width_get(char *value, size_t size)
{
    std::snprintf(value, size, "%d", zv4_coop_independent() ? 256 : rez_video_width());
}

void zv4net::width_offer(char *value, size_t size)
{
    zv4_settings settings{};
    offer(&settings);
    const int width = rez_video_width();
    // Independent views win over widescreen. With widescreen offered, a presented width of 256
    // becomes 426, while one already wider, such as 400, is kept as it is.
    std::snprintf(value, size, "%d", settings.independent_view ? 256 : settings.wide && width <= 256 ? 426 : width);
}

void register_zv4_net()
{
    // The runner's keys go first so that the game's "timing" and "vw" registrations can take their
    // place. Each offer is attached after its key has been registered.
    nes_runner_register_session_keys();
    nes_netplay_session_register("timing", zv4net::timing_get, zv4net::timing_apply, nullptr);
    nes_netplay_session_set_offer("timing", zv4net::timing_offer);
    nes_netplay_session_register("vw", zv4net::width_get, zv4net::width_apply, nullptr);
    nes_netplay_session_set_offer("vw", zv4net::width_offer);
}

namespace {

struct Registration {
    // The constructor of this static object runs during static initialization, which is what gets
    // the keys registered before main without a call from elsewhere. Its order relative to static
    // objects in other source files is not defined by the language.
    Registration() { register_zv4_net(); }
} s_registration;

} // namespace
