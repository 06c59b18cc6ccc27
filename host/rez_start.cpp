// The start sequence, the cartridge checks and the shut-down (see host/rez_start.h).
#include "host/rez_start.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hw_battery.h"
#include "core/hw_cart.h"
#include "core/hw_cart_desc.h"
#include "core/hw_machine.h"
#include "host/rez_accessors.h"
#include "host/rez_battery.h"
#include "host/rez_cmdline.h"
#include "diagnostics/rez_diagnostics.h"
#include "host/rez_headless.h"
#include "host/rez_outputs.h"
#include "host/rez_host_state.h"
#include "host/rez_path_report.h"
#include "runtime/rez_session.h"
#include "netplay/rez_net.h"
#include "runtime/rez_state.h"
#include "runtime/rez_width.h"
#include "host/window/rez_window.h"
#include "netplay/nes_host_lobby.h"
#include "host/selftest/nes_host_lobby_selftest.h"
#include "netplay/nes_netplay.h"
#include "ui/rez_ui_launcher.h"
#include "platform/pl_os.h"
#include "hw/ppu/hw_ppu.h"
#include "platform/pl_file.h"
#include "platform/pl_number.h"
#include "platform/pl_signal.h"
#include "runtime/game_rez.h"
#include "runtime/rez_run.h"

namespace {

const char k_box_title[] = "Cannot start game";

// A start failure: the line on standard error (and the log), the box in window runs.
int start_failure(const host_run_options &o, const char *line, const char *box)
{
    rez_diagnostics_error("%s", line);
    if (box && !o.headless)
        rez_sdl_error_box(k_box_title, box);
    return 2;
}

} // namespace

namespace {

// Why a cartridge file could not be read, from pl_file_read_whole's result and errno.
const char *cartridge_read_fault(int read, int err)
{
    if (read == PL_FILE_READ_TOO_LARGE)
        return "the file is larger than 2 GiB";
    if (read == PL_FILE_READ_NO_FILE)
        return err == ENOENT                   ? "no such file"
               : err == EACCES || err == EPERM ? "permission denied"
                                               : "not a readable regular file";
    return "the file could not be read";
}

} // namespace

int host_cartridge_readable(const char *path, char *why, size_t why_size)
{
    const int fd = path && *path ? pl_file_open_read(path, 1) : -1;
    if (fd >= 0) {
        pl_file_close(fd);
        return 1;
    }
    if (why && why_size)
        std::snprintf(why, why_size, "%s", cartridge_read_fault(PL_FILE_READ_NO_FILE, path && *path ? errno : ENOENT));
    return 0;
}

int host_read_file(const char *path, uint8_t **data, size_t *size)
{
    return pl_file_read_whole(path, 1, ((uint64_t)1 << 31) - 1, data, size) == PL_FILE_READ_OK;
}

namespace {

// start_once's answer when the window program goes back to the launcher's online screens.
constexpr int k_start_over = -1;

// An online match that the launcher made pending ended or could not start: the launcher
// reopens on its online screens with the outcome.
int back_to_launcher(const char *net_error)
{
    rez_ui_net_returned(net_error);
    rez_sdl_force_launcher = 1;
    return k_start_over;
}

// One pass of the start sequence: its arguments and what its stages find out and hand on.
struct start_pass {
    start_pass(host_run_options &options, const char *argv0_, int round_, char *net_error_)
        : o(options), argv0(argv0_), round(round_), net_error(net_error_)
    {
    }
    host_run_options &o;
    const char *argv0;
    int round;                 // > 0: lobby self-test round `round` before the netplay preparation
    char *net_error;           // 96 bytes: the netplay error text of the run
    nes_cart_desc desc{};      // the cartridge image's description (read_cartridge)
    char default_save[1024]{}; // the battery save's default path, when chosen
    const char *cart_save = nullptr;
    const char *datach_save = nullptr;
    bool launcher_match = false; // the launcher made a match pending
    nes_netplay_config net_config{};
    bool online = false;
};

// A stage's answer when the pass goes on to the next stage; any other answer ends the pass.
constexpr int k_next_stage = -2;

// Signals, outputs, the display and the launcher: nothing is opened before every output is
// known to replace only a regular file that is not the cartridge image.
int check_outputs(start_pass &p)
{
    host_run_options &o = p.o;
    // A write past the file-size limit fails and is reported instead of killing the run. A closed
    // terminal ends a window run like closing its window (SDL turns Ctrl+C and kill into a quit);
    // a headless run ends its frame on all three and writes its outputs and saves.
    pl_signal_ignore_size_limit();
    pl_signal_watch(o.headless ? PL_STOP_HANGUP | PL_STOP_INTERRUPT | PL_STOP_TERMINATE : PL_STOP_HANGUP);
    // The window reads, and may rewrite, its settings file at prelaunch.
    if (!host_outputs_check(&o))
        return 2;
    // A window run needs a display: without one, or with one that cannot be opened (SDL would
    // fall back to drawing off screen), it says so at once, before the launcher or any window
    // (and its software renderer) is made.
    char no_display[160];
    if (!o.headless && (!pl_os_display_available(no_display, sizeof no_display) ||
                        !rez_sdl_display_usable(no_display, sizeof no_display))) {
        rez_diagnostics_error("cannot show a window (%s); to run without one, give a headless option such as "
                              "--frames N\n",
                              no_display);
        return 2;
    }
    if (!o.headless) {
        int16_t disk_mode = -1;
        const char *bios = nullptr;
        int result = rez_sdl_prelaunch(&o.rom_path, o.fds_bios_path, &disk_mode, &bios);
        if (result != 0)
            return result == 1 ? 0 : 2;
    }
    if (!o.rom_path) {
        host_print_usage(stderr, p.argv0);
        host_print_help_pointer(stderr, p.argv0);
        return 2;
    }
    return k_next_stage;
}

// The cartridge image.
int read_cartridge(start_pass &p)
{
    const host_run_options &o = p.o;
    rez_diagnostics_note("reading selected ROM");
    uint8_t *image = nullptr;
    size_t image_size = 0;
    char load_msg[256] = "";
    const int read = pl_file_read_whole(o.rom_path, 1, ((uint64_t)1 << 31) - 1, &image, &image_size);
    if (read != PL_FILE_READ_OK)
        std::snprintf(load_msg, sizeof load_msg, "%s", cartridge_read_fault(read, errno));
    if (read != PL_FILE_READ_OK || !nes_cart_image_msg(image, image_size, &p.desc, load_msg, sizeof load_msg) ||
        !rez_load_ines_msg(image, image_size, load_msg, sizeof load_msg)) {
        std::free(image);
        rez_diagnostics_note("cartridge refused: %s", load_msg);
        // The fixed first words, then the reason.
        char line[400], box[560];
        std::snprintf(line, sizeof line, "cannot load selected ROM (invalid or unsupported cartridge): %s\n", load_msg);
        std::snprintf(box, sizeof box,
                      "Cannot read the selected ROM, or its cartridge format is unsupported (%s). "
                      "Select the original ROM again in the launcher.",
                      load_msg);
        return start_failure(o, line, box);
    }
    std::free(image);
    return k_next_stage;
}

// The image the translated code was made from.
int check_compiled_image(start_pass &p)
{
    const host_run_options &o = p.o;
    if (!rez_native_program_name)
        return k_next_stage;
    const uint32_t hash = rez_prg_hash();
    if (hash != rez_native_prg_hash && rez_game_image_accepted(hash)) {
        if (rez_run_native) {
            rez_run_native = 0;
            rez_diagnostics_note("image %08X accepted; not the compiled image, running the cycle interpreter", hash);
            std::fprintf(stderr,
                         "accepted image %08X is not the image this build compiled; running on the "
                         "cycle-accurate interpreter\n",
                         hash);
            char text[160];
            std::snprintf(text, sizeof text, "alternate image %08X (compiled %08X): the whole run is interpreted", hash,
                          rez_native_prg_hash);
            rez_path_report_fallback("%s", text);
        }
        return k_next_stage;
    }
    if (!nes_cart_desc_matches(&p.desc, o.region == 1, rez_native_cart_hash))
        return start_failure(o,
                             "Cartridge metadata differs from the compiled program; regenerate native code\n"
                             "This cartridge is not the one this program was made for (another game, or another "
                             "revision or header of it): start the program with the original cartridge image.\n",
                             "The ROM cartridge metadata differs from this build. Select the matching "
                             "original ROM in the launcher.");
    if (hash != rez_native_prg_hash) {
        char line[256];
        std::snprintf(line, sizeof line,
                      "PRG ROM does not match the ROM '%s' was recompiled from (hash %08X, expected %08X)\n",
                      rez_native_program_name, hash, rez_native_prg_hash);
        return start_failure(o, line,
                             "The selected ROM's program data differs from this build. Select the "
                             "matching original ROM in the launcher.");
    }
    return k_next_stage;
}

// The battery save path.
int choose_save_path(start_pass &p)
{
    const host_run_options &o = p.o;
    if (o.save_path || o.headless || !rez_host_saves_enabled()) {
        p.cart_save = o.save_path;
    } else if (rez_nvram_size(0) != 0) {
        // A program folder that cannot take the saves folder (read-only, full) plays on
        // without a battery save file.
        if (save_default_path(o.rom_path, p.default_save, sizeof p.default_save))
            p.cart_save = p.default_save;
        else
            std::fprintf(stderr,
                         "cannot create the cartridge save folder beside the program (%s): the battery save "
                         "of this run will not be kept\n",
                         pl_file_error_cause(errno));
    }
    if (o.no_save)
        p.cart_save = nullptr;
    p.datach_save = o.datach_save_path;
    return k_next_stage;
}

// A lobby self-test round agrees a match through the netplay host first.
int selftest_round(start_pass &p)
{
    if (p.round <= 0)
        return k_next_stage;
    nes_netplay_config selftest_config;
    if (!nes_host_lobby_init(rez_native_display_name, p.o.rom_path))
        return 2;
    int rc = nes_host_lobby_selftest_room(p.round, &selftest_config);
    if (rc != 0) {
        std::fprintf(stderr, "[lobby-selftest] round %d failed: %d\n", p.round, rc);
        std::snprintf(p.net_error, 96, "selftest_%d", -rc);
        return 2;
    }
    nes_netplay_set_pending_config(&selftest_config);
    return k_next_stage;
}

// Netplay preparation.
int prepare_netplay(start_pass &p)
{
    const host_run_options &o = p.o;
    p.launcher_match = nes_netplay_pending() != 0;
    rez_net_prepare(&p.net_config);
    p.online = p.net_config.enabled != 0;
    if (p.online && (o.acccoin || o.spam_page >= 0 || o.input_path || o.zapper_input_path || o.load_state_path ||
                     o.barcode_digits || disk_event_count() > 0 || o.zapper_port > 0)) {
        std::fputs("[cycle netplay] input scripts, load states, disk games and light guns are unavailable online\n",
                   stderr);
        return 2;
    }
    return k_next_stage;
}

// Save files: a guest's battery contents come from the host at the boot barrier.
int load_saves(start_pass &p)
{
    const host_run_options &o = p.o;
    if (p.online && rez_net_guest()) {
        p.cart_save = nullptr;
        p.datach_save = nullptr;
    }
    if ((p.cart_save && !save_paths_distinct(p.cart_save, o.rom_path)) ||
        (p.datach_save && !save_paths_distinct(p.datach_save, o.rom_path))) {
        std::fputs("save files must be different from the ROM image\n", stderr);
        return 2;
    }
    if (p.cart_save && p.datach_save && !save_paths_distinct(p.cart_save, p.datach_save)) {
        std::fputs("cartridge and Datach saves must use different files\n", stderr);
        return 2;
    }
    char refused[1200];
    if (!host_output_allowed("save file", p.cart_save, nullptr, refused, sizeof refused) ||
        !host_output_allowed("save file", p.datach_save, nullptr, refused, sizeof refused)) {
        std::fprintf(stderr, "%s\n", refused);
        return 2;
    }
    if (!save_load(p.cart_save, 0) || !save_load(p.datach_save, 1))
        return 2;
    host_output_own(HOST_OWN_BATTERY, p.cart_save);
    host_output_own(HOST_OWN_DATACH, p.datach_save);
    return k_next_stage;
}

int scan_barcode(start_pass &p)
{
    const host_run_options &o = p.o;
    if (o.barcode_digits && (o.barcode_frame < 0 || !rez_scan_barcode(o.barcode_digits, o.barcode_module_cycles))) {
        std::fputs("barcode requires Datach, 8/12/13 digits with valid checksum, and a positive module duration\n",
                   stderr);
        return 2;
    }
    return k_next_stage;
}

int start_mods(start_pass &p)
{
    char msg[512] = "";
    if (!rez_session_mods_start(p.o.rom_path, p.online, msg, sizeof msg)) {
        rez_diagnostics_error("%s\n", msg);
        if (!p.o.headless)
            rez_sdl_error_box("Mods", msg);
        return 2;
    }
    return k_next_stage;
}

// The machine.
int power_on(start_pass &p)
{
    const host_run_options &o = p.o;
    const int pal = o.region == 1;
    rez_set_console(o.console_given ? o.console : rez_native_console);
    if (!rez_set_region(pal ? 1 : 0)) {
        std::fputs("PAL timing is not supported for FDS\n", stderr);
        return 2;
    }
    const int align_max = pal ? 4 : 3;
    if (o.align < 0 || o.align > align_max) {
        std::fprintf(stderr, "--align: 0..%d for this region\n", align_max);
        return 2;
    }
    std::printf("ppu: implementation=%s (build-fixed)\n", rez_ppu_implementation());
    rez_power_on((unsigned)o.align);
    if (o.zapper_port >= 0)
        rez_zapper_attach((unsigned)o.zapper_port);
    rez_diagnostics_note("machine powered on mapper=%u native_prg_hash=%08X actual_prg_hash=%08X",
                         (unsigned)hw_cart.mapper, rez_native_prg_hash, rez_prg_hash());
    rez_run_power_on();
    static const rez_state_host state_host = {
        .save = host_state_save, .load = host_state_load, .frame = host_state_frame};
    rez_state_set_host(&state_host);
    if (o.present_width > 0 && o.present_height > 0)
        rez_video_window_resized(o.present_width, o.present_height);
    return k_next_stage;
}

// The session.
int start_session(start_pass &p)
{
    if (!rez_session_start())
        return 2;
    if (p.o.extra_scanlines >= 0 && !rez_set_extra_scanlines((unsigned)p.o.extra_scanlines)) {
        std::fputs("--extra-scanlines requires an MMC1, UxROM or MMC3 cartridge\n", stderr);
        return 2;
    }
    return k_next_stage;
}

int start_netplay(start_pass &p)
{
    if (rez_net_start(&p.net_config, p.o.rom_path) != 0) {
        std::fprintf(stderr, "[cycle netplay] start refused: %.95s\n", nes_netplay_last_error());
        std::snprintf(p.net_error, 96, "%.95s", nes_netplay_last_error());
        rez_net_shutdown();
        if (!p.o.headless && p.launcher_match && p.round == 0)
            return back_to_launcher(p.net_error);
        return 2;
    }
    return k_next_stage;
}

// Presentation.
int prepare_presentation(start_pass &p)
{
    const host_run_options &o = p.o;
    rez_diagnostics_note("initializing game presentation");
    if (o.replay_view >= 0 && (!host_replay_exact || !rez_session_set_view_mode(o.replay_view))) {
        std::fputs("--replay-view: unavailable view mode\n", stderr);
        return 2;
    }
    if (o.replay_video[0] >= 0 && (!host_replay_exact || !rez_video_restore(o.replay_video[0], o.replay_video[1],
                                                                            o.replay_video[2], o.replay_video[3]))) {
        std::fputs("--replay-video: invalid geometry\n", stderr);
        return 2;
    }
    rez_diagnostics_note("game presentation ready");
    rez_path_report_print(stdout, "startup");
    return k_next_stage;
}

// A window run's input script.
int load_window_script(start_pass &p)
{
    if (p.o.headless || !p.o.input_path)
        return k_next_stage;
    if (!load_input(p.o.input_path))
        return 2;
    rez_host_window_script_loaded();
    return k_next_stage;
}

// The start sequence in order; the first stage that answers ends the pass with that answer.
constexpr int (*k_start_stages[])(start_pass &p) = {
    check_outputs,   read_cartridge, check_compiled_image, choose_save_path,   selftest_round,
    prepare_netplay, load_saves,     scan_barcode,         start_mods,         power_on,
    start_session,   start_netplay,  prepare_presentation, load_window_script,
};

// The run: headless, or the window.
int run_game(start_pass &p)
{
    host_run_options &o = p.o;
    if (o.headless)
        return host_headless_run(&o);
    rez_sdl_present_out(o.present_out_path, o.present_every);
    rez_sdl_image_path(o.rom_path);
    const char *title = rez_native_display_name   ? rez_native_display_name
                        : rez_native_program_name ? rez_native_program_name
                                                  : o.rom_path;
    return rez_sdl_main(title, o.scale);
}

// Shut-down after a run: every battery save that can be written is written; any failure gives
// exit code 2. Answers the pass's exit code, or k_start_over.
int shut_down(start_pass &p, int code)
{
    const host_run_options &o = p.o;
    if (p.cart_save && !save_write(p.cart_save, 0))
        code = 2;
    if (p.datach_save && !save_write(p.datach_save, 1))
        code = 2;
    std::snprintf(p.net_error, 96, "%.95s", nes_netplay_last_error());
    rez_net_shutdown();
    if (!o.headless && code == 3) {
        // The window loop ended because an online match ended: a match the launcher made
        // pending goes back to its online screens (the room stays open), unless the program was
        // asked to quit (a signal), which ends it as it does offline.
        const bool quit = rez_sdl_quit_asked() != 0;
        if (p.launcher_match && p.round == 0 && !quit)
            return back_to_launcher(p.net_error);
        code = p.net_error[0] && !quit ? 2 : 0;
    } else if (o.headless && p.net_error[0] && code == 0) {
        code = 2;
    }
    if (p.net_error[0])
        std::fprintf(stderr, "[cycle netplay] match ended: %s\n", p.net_error);
    return code;
}

// One pass of the start sequence. round > 0 runs lobby self-test round `round` before the
// netplay preparation. net_error receives the netplay error text of the run (96 bytes).
int start_once(host_run_options *options, const char *argv0, int round, char *net_error)
{
    net_error[0] = 0;
    start_pass p(*options, argv0, round, net_error);
    for (auto stage : k_start_stages) {
        const int answer = stage(p);
        if (answer != k_next_stage)
            return answer;
    }
    return shut_down(p, run_game(p));
}

} // namespace

int host_start_and_run(host_run_options *options, const char *argv0)
{
    // Lobby self-test rounds: headless runs, and window runs with NES_LOBBY_SELFTEST_WINDOW=1.
    char env[16];
    bool window_selftest = pl_os_env("NES_LOBBY_SELFTEST_WINDOW", env, sizeof env) && std::strcmp(env, "1") == 0;
    static const nes_host_lobby_services services = {rez_sdl_net_name_store, rez_sdl_net_name_load, nullptr};
    nes_host_lobby_set_services(&services);
    // A match asks the mod runtime for the set it carries, adopts and ends.
    nes_netplay_set_mod_ops(nes_host_lobby_match_mod_ops());
    bool selftest = nes_host_lobby_selftest_role() != 0 && (options->headless || window_selftest);
    char net_error[96];
    if (!selftest) {
        int code;
        while ((code = start_once(options, argv0, 0, net_error)) == k_start_over) {
        }
        return code;
    }
    long long rounds = 1;
    pl_number_env("NES_LOBBY_SELFTEST_ROUNDS", 10, 1, 1000000, &rounds);
    for (int round = 1;; round++) {
        int code = start_once(options, argv0, round, net_error);
        nes_host_lobby_returned(nullptr, net_error);
        nes_host_lobby_selftest_report(round);
        if (net_error[0] || code != 0) {
            nes_host_lobby_shutdown();
            return code ? code : 2;
        }
        if (round < rounds)
            continue;
        // NES_LOBBY_SELFTEST_LINGER_MS keeps the room open a while for the others' reports.
        long long linger = 0;
        if (pl_number_env("NES_LOBBY_SELFTEST_LINGER_MS", 10, 0, 600000, &linger))
            nes_host_lobby_selftest_linger((int)linger);
        nes_host_lobby_shutdown();
        if (pl_os_env("NES_LOBBY_SELFTEST_THEN_OFFLINE", env, sizeof env) && env[0] != '0') {
            std::fputs("[lobby-selftest] starting fresh offline in the same process\n", stderr);
            while ((code = start_once(options, argv0, 0, net_error)) == k_start_over) {
            }
            return code;
        }
        return code;
    }
}
