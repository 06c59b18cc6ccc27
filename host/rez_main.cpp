// The program's entry and host_main (see host/rez_main.h).
#include "host/rez_main.h"

#include <cstdio>
#include <cstring>

#include "host/rez_accessors.h"
#include "host/rez_cmdline.h"
#include "diagnostics/rez_diagnostics.h"
#include "host/rez_start.h"
#include "host/rez_path_report.h"
#include "host/window/rez_window.h"
#include "launcher/launcher_api.h"
#include "runtime/rez_session.h"
#include "platform/pl_os.h"

namespace {

void path_line_to_log(const char *text) { rez_diagnostics_note("%s", text); }

// A window run is a person's: its execution-path report goes to the diagnostics log, and to
// standard output only when PELNOR_PATH_REPORT is "1" (headless runs print it, for the tools
// that read them).
void quiet_path_report(const host_run_options &options)
{
    char asked[8] = "";
    bool printed = options.headless || (pl_os_env("PELNOR_PATH_REPORT", asked, sizeof asked) && !strcmp(asked, "1"));
    rez_path_report_to(printed ? nullptr : path_line_to_log);
}

} // namespace

int host_main(int argc, char **argv)
{
    static host_run_options options;
    host_run_options_defaults(&options);
    host_state_requests_clear();
    // --launcher, --no-launcher and --skip-launcher are the launcher's own options: taken out
    // before the host's parser sees the words.
    int launcher_option = vorel_launcher_parse_cli_args(&argc, argv);
    rez_sdl_launcher_option = (uint8_t)(launcher_option > 0 ? launcher_option : 0);
    const char *program = argc > 0 && argv[0] ? argv[0] : "";
    if (argc >= 2) {
        int parsed = host_parse_command_line(argc, argv, &options);
        if (parsed == HOST_PARSE_HELP) {
            host_print_help(stdout, program);
            return 0;
        }
        if (parsed != HOST_PARSE_OK)
            return 2;
    }
    if (argc < 2)
        rez_host_set_saves_enabled(1);

    if (options.mods_root && options.headless) {
        char msg[512] = "";
        if (!rez_session_mods_init(options.mods_root, msg, sizeof msg)) {
            rez_diagnostics_error("%s\n", msg);
            return 2;
        }
    }
    quiet_path_report(options);
    return host_start_and_run(&options, program);
}

int rez_program_main(int argc, char **argv)
{
    pl_os_main_args(&argc, &argv);
    rez_diagnostics_startup();
    int code = host_main(argc, argv);
    rez_path_report_print(stdout, "exit");
    rez_diagnostics_exit(code);
    return code;
}
