// The "First-run setup" wizard of other consoles' profiles (draw_setup_wizard_modal is in
// library_screens.h): the portable build toolchain page, then the BIOS, game image or
// disc set and prepare steps. The rules the window applies are here so tests can read them.
// UI thread only. Layout probe names: "setup.<button label>" / "setup.off.<button label>",
// "setup.heading.<text>", "setup.track_warning".
#pragma once

struct LauncherModel;

enum SetupPlatform { SETUP_GENERIC = 0, SETUP_PLAYSTATION = 1, SETUP_GBA = 2, SETUP_SNES = 3 };

// The platform kind of a platform label: substring tests with ASCII case ignored, first
// match wins ("PLAYSTATION", "PSX", "PS1"; "GAME BOY ADVANCE", "GBA"; "SUPER NINTENDO",
// "SNES"); null or anything else is generic.
int setup_platform_kind(const char *label);
// True when a PlayStation image path names a track image (".bin" or ".img" after its last
// dot, ASCII case ignored).
bool setup_track_image(const char *path);
// "Find other discs" is enabled: at least one disc ready and not every disc.
bool setup_find_discs_enabled(const LauncherModel *model);
// The hover text of the disabled finish button (the first that applies), or null.
const char *setup_finish_hover(const LauncherModel *model);
// The hover text of the disabled prepare button for a prepare using the chosen image, or null
// when the button is enabled. Texts may be in a process-wide buffer.
const char *setup_prepare_hover(const LauncherModel *model);

// The addresses the wizard links to (settings; null keeps the current one): the toolchain
// project's source page with its label, its releases page, and the disc dump tool's project.
void setup_wizard_set_links(const char *source_label, const char *source_url, const char *releases_url,
                            const char *dump_tool_url);
