// Puts the window program into a program executable: before main runs, the window's calls
// are installed in the start sequence, so a run without a headless or capture option opens
// the window.
#include "host/rez_start.h"
#include "host/rez_window.h"

namespace {

void force_launcher() { rez_sdl_force_launcher = 1; }

struct WindowInstall {
    WindowInstall()
    {
        const rez_host_window calls{
            .option = rez_sdl_option,
            .prelaunch = rez_sdl_prelaunch,
            .error_box = rez_sdl_error_box,
            .present_out = rez_sdl_present_out,
            .image_path = rez_sdl_image_path,
            .main = rez_sdl_main,
            .force_launcher = force_launcher,
        };
        rez_host_set_window(&calls);
    }
};

const WindowInstall s_window_install;

} // namespace
