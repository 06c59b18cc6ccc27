// The window program's hand-off to the launcher (see rez_launcher_handoff.h).
#include "host/window/rez_launcher_handoff.h"

#include <SDL.h>
#include <string.h>

#include "diagnostics/rez_diagnostics.h"
#include "host/rez_diagnostics_provider.h"
#include "host/window/rez_settings.h"
#include "host/window/rez_shader.h"
#include "hw/hw_fds.h"
#include "netplay/nes_host_lobby.h"
#include "runtime/rez_session.h"
#include "netplay/rez_net.h"
#include "ui/rez_ui_launcher.h"

namespace {

// Both sizes are deduced from the arrays, so a size that differs between the two records stops the
// build instead of cutting text.
template <size_t N, size_t M>
void copy_text(char (&dst)[N], const char (&src)[M])
{
    static_assert(N == M, "the two records hold the same text sizes");
    memcpy(dst, src, N);
    // A source filled to its last byte would arrive without a terminator; this caps the text at N
    // - 1 characters, 39 for a 40-byte device field.
    dst[N - 1] = 0;
}

// Goes by way of a full settings record because profiles apply to rez_bindings, not to the
// bridge's record. The defaults must come first: a profile text that does not parse leaves its
// binding as it was, so the default stays.
void host_defaults(rez_ui_settings *out, const rez_controller_profile *profile)
{
    static RezSettings base; // a scratch record (large), main thread only
    rez_settings_default(&base);
    if (profile)
        rez_bindings_profile(&base.bindings, profile);
    rez_settings_to_ui(&base, out);
}

// The text goes in as an argument, so a percent sign in it is not taken for a format.
void host_note(const char *text) { rez_diagnostics_note("%s", text); }
// SDL allocates this string and may return null; it has to be released with SDL_free, which
// host_free_text offers to the bridge.
char *host_base_path(void) { return SDL_GetBasePath(); }
void host_free_text(void *text) { SDL_free(text); }

} // namespace

void rez_settings_to_ui(const RezSettings *s, rez_ui_settings *u)
{
    // Fields without an assignment below read as zero. A field that rez_settings_from_ui copies
    // back must therefore be filled here too, or a launcher run would reset that setting to zero.
    memset(u, 0, sizeof *u);
    u->window_scale = s->window_scale;
    u->fullscreen = s->fullscreen;
    u->integer_scale = s->integer_scale;
    u->linear_filter = s->linear_filter;
    u->sharp_filter = s->sharp_filter;
    copy_text(u->shader, s->shader);
    u->vsync = s->vsync;
    u->audio_enabled = s->audio_enabled;
    u->volume = s->volume;
    u->skip_launcher = s->skip_launcher;
    u->rewind_enabled = s->rewind_enabled;
    u->rewind_depth = s->rewind_depth;
    u->rewind_interval = s->rewind_interval;
    copy_text(u->player_name, s->player_name);
    u->zapper_mouse = s->zapper_mouse;
    u->zapper_crosshair = s->zapper_crosshair;
    u->hd_pack_enabled = s->hd_pack_enabled;
    copy_text(u->hd_pack_dir, s->hd_pack_dir);
    copy_text(u->fds_bios, s->fds_bios);
    const rez_bindings &b = s->bindings;
    // Each key and pad pair is split into two parallel arrays: player 2's Start, buttons[1][3],
    // becomes button_key[1][3] and button_pad[1][3]. The limits are the bridge's constants and
    // must stay within the array sizes of rez_bindings.
    for (int p = 0; p < REZ_UI_PLAYERS; p++) {
        u->source[p] = b.source[p];
        copy_text(u->device[p], b.device[p]);
        u->dead_zone[p] = b.dead_zone[p];
        for (int i = 0; i < REZ_UI_PAD_BUTTONS; i++) {
            u->button_key[p][i] = b.buttons[p][i].key;
            u->button_pad[p][i] = b.buttons[p][i].pad;
        }
        for (int i = 0; i < REZ_UI_GAME_BUTTONS; i++) {
            u->game_key[p][i] = b.game_buttons[p][i].key;
            u->game_pad[p][i] = b.game_buttons[p][i].pad;
        }
    }
    for (int k = 0; k < REZ_UI_SHORTCUTS; k++) {
        u->shortcut_key[k] = b.shortcuts[k].key;
        u->shortcut_pad[k] = b.shortcuts[k].pad;
    }
}

// Writes field by field with no clearing, so what is not assigned here keeps its value;
// bindings.shortcut_mask, for one, survives a launcher run this way.
void rez_settings_from_ui(const rez_ui_settings *u, RezSettings *s)
{
    s->window_scale = u->window_scale;
    s->fullscreen = u->fullscreen;
    s->integer_scale = u->integer_scale;
    s->linear_filter = u->linear_filter;
    s->sharp_filter = u->sharp_filter;
    copy_text(s->shader, u->shader);
    s->vsync = u->vsync;
    s->audio_enabled = u->audio_enabled;
    s->volume = u->volume;
    s->skip_launcher = u->skip_launcher;
    s->rewind_enabled = u->rewind_enabled;
    s->rewind_depth = u->rewind_depth;
    s->rewind_interval = u->rewind_interval;
    copy_text(s->player_name, u->player_name);
    s->zapper_mouse = u->zapper_mouse;
    s->zapper_crosshair = u->zapper_crosshair;
    s->hd_pack_enabled = u->hd_pack_enabled;
    copy_text(s->hd_pack_dir, u->hd_pack_dir);
    copy_text(s->fds_bios, u->fds_bios);
    rez_bindings &b = s->bindings;
    for (int p = 0; p < REZ_UI_PLAYERS; p++) {
        b.source[p] = u->source[p];
        copy_text(b.device[p], u->device[p]);
        b.dead_zone[p] = u->dead_zone[p];
        for (int i = 0; i < REZ_UI_PAD_BUTTONS; i++) {
            b.buttons[p][i].key = u->button_key[p][i];
            b.buttons[p][i].pad = u->button_pad[p][i];
        }
        for (int i = 0; i < REZ_UI_GAME_BUTTONS; i++) {
            b.game_buttons[p][i].key = u->game_key[p][i];
            b.game_buttons[p][i].pad = u->game_pad[p][i];
        }
    }
    for (int k = 0; k < REZ_UI_SHORTCUTS; k++) {
        b.shortcuts[k].key = u->shortcut_key[k];
        b.shortcuts[k].pad = u->shortcut_pad[k];
    }
}

#if REZ_HAVE_LAUNCHER
int rez_launcher_available(void) { return 1; }
#else
int rez_launcher_available(void) { return 0; }
#endif

int32_t rez_launcher_run(RezSettings *settings, const char *settings_path, const rez_host_extras_table *extras,
                         const char **rom_path, int disk, const char *disk_bios_path)
{
    // Zeroed first, so that run_window and preserve_sdl stay null in a build without the launcher
    // window.
    rez_ui_launcher_host host = {};
    host.defaults = host_defaults;
    host.shortcut_label = rez_shortcut_label;
    host.game_button_label = rez_game_button_label;
    host.shader_available = rez_shader_available;
    host.wrap_provider = rez_diagnostics_provider;
    host.note = host_note;
    host.base_path = host_base_path;
    host.free_text = host_free_text;
    host.lobby_init = nes_host_lobby_init;
    host.lobby_returned = nes_host_lobby_returned;
    host.config_from_launch = nes_host_lobby_config_from_launch;
    host.set_pending_config = nes_netplay_set_pending_config;
#if REZ_HAVE_LAUNCHER
    host.run_window = vorel_launcher_run_window;
    host.preserve_sdl = vorel_launcher_set_preserve_sdl;
#endif
    // Set before rez_ui_launcher is called, as that call has no parameter for these services.
    rez_ui_launcher_set_host(&host);

    rez_ui_bios_lookup lookup = {disk_bios_path ? disk_bios_path : "", "", 0, rez_fds_bios_expected()};
    static rez_ui_settings edited; // large; main thread only
    rez_settings_to_ui(settings, &edited);
    int32_t result =
        rez_ui_launcher(&edited, settings_path, extras, rom_path, disk, &lookup, rez_session_mods_provider());
    // Does not depend on the result, so edits also reach settings after a close; a caller that may
    // need the old values has to copy them before the run.
    rez_settings_from_ui(&edited, settings);
    return result;
}
