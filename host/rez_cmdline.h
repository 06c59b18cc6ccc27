// The host program's command line: the run's option record, the parser and the usage text.
//
// The command line has three layers: the host's own options (a fixed set of them is forwarded to
// the window program), the cartridge image path (the first word that is not an option), and the
// game's options, taken through the session glue. host_parse_command_line fills one
// host_run_options record per call of host_main; the record then lives for the whole run and is
// read by the start sequence (host/rez_start.h) and the headless runner (host/rez_headless.h).
//
// Besides the record the parser sets a few process-wide values directly: rez_ram_init
// (core/hw_machine.h), rez_run_native (runtime/rez_run.h), host_replay_exact, the timed state
// saves, the disk-event list (host/rez_accessors.h) and whether battery saves are enabled
// (rez_host_saves_enabled). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "hw/hw_fds.h"

// The run's options. Texts are borrowed from argv (or from the window's launcher for rom_path).
struct host_run_options {
    const char *rom_path;           // first non-option word; none: null
    uint8_t headless;               // any headless (H) option given
    int32_t spam_page, spam_row;    // --spam PAGE ROW; -1, 0
    uint32_t spam_seed;             // --spam-seed; 1
    uint8_t spam_dpad;              // cleared by --spam-no-dpad; 1
    const char *input_path;         // --input / --window-input
    const char *datach_save_path;   // --datach-save-file
    const char *barcode_digits;     // --barcode
    int32_t barcode_frame;          // --barcode-frame; 0
    uint32_t barcode_module_cycles; // --barcode-module-cycles; 1000
    const char *save_path;          // --save-file
    int32_t align;                  // --align; 0 (checked at power-on)
    int32_t scale;                  // --scale; 0 (window scale)
    int32_t frames;                 // --frames; 600: the frame number at which the run stops
    uint8_t frames_given;           // --frames was given
    int32_t zapper_port;            // --zapper-port 0..2; -1 not given
    const char *zapper_input_path;  // --zapper-input
    int32_t region;                 // --region: 0 NTSC, 1 PAL, -1 not given
    int32_t extra_scanlines;        // --extra-scanlines 0..262; -1 not given
    uint8_t acccoin;                // --acccoin
    const char *hash_out_path;      // --hash-out
    int32_t trace_frame;            // --trace-frame; -1
    const char *trace_out_path;     // --trace-out
    const char *screenshot_path;    // --screenshot
    int32_t shot_every;             // --shot-every; 0
    int32_t state_frame;            // --state-frame; -1
    const char *state_out_path;     // --state-out
    const char *wav_path;           // --wav-out
    int32_t console;                // --console: 0 board default, 1 NES, 2 Famicom
    uint8_t console_given;          // --console was given (else the image's console variant)
    int32_t mem_frame;              // --mem-frame; -1
    const char *mem_out_path;       // --mem-out
    const char *frame_log_path;     // --frame-log
    uint8_t frame_log_observer;     // --frame-log-at mesen: 1; vblank: 0 (default)
    int32_t frame_log_first;        // --frame-log-frames FIRST; 0
    int32_t frame_log_last;         // --frame-log-frames LAST; -1 no end
    int32_t ring_first, ring_last;  // --ring-frames (checked, no effect); 0, -1
    const char *fds_bios_path;      // --fds-bios
    rez_fds_options fds_options;    // --fds-* switches (rez_fds_default_options first)
    uint8_t no_save;                // --no-save
    uint8_t realtime;               // --realtime
    const char *present_out_path;   // --present-out
    int32_t present_every;          // --present-every; 0
    int32_t present_width;          // --present-size W; 0
    int32_t present_height;         // --present-size H; 0
    int32_t replay_view;            // --replay-view; -1
    int32_t replay_video[4];        // --replay-video MODE,WIDTH,DW,DH; mode -1 not given
    const char *load_state_path;    // --load-state
    const char *mods_root;          // --mods-root
    const char *miss_log_path;      // --miss-log
    const char *capture_log_path;   // --capture-log
    const char *ram_view_list_path; // --ram-view-list
    const char *config_path;        // --config (the window's settings file; also forwarded)
    int32_t shortcut_request;       // --desktop-shortcut 1, --steam-shortcut 2; 0
};

// One timed state save (--save-state FRAME:FILE): after frame `frame` the state goes to `path`.
struct host_state_request {
    int32_t frame;    // not negative
    const char *path; // borrowed from argv
};

// Fills the record with its defaults (the table above; console from the linked image).
void host_run_options_defaults(host_run_options *options);

// Results of host_parse_command_line.
enum host_parse_result : int {
    HOST_PARSE_OK = 0,    // go on with the run
    HOST_PARSE_ERROR = 2, // one line went to standard error; the run ends with exit code 2
    HOST_PARSE_HELP = 3,  // --help or -h: the caller prints the usage text to standard output, exit code 0
};

// Parses argv[1..argc-1] into options (which must hold the defaults) and the process-wide values
// listed at the top. Every refused value, an unknown word, a game option without its value and a
// shortcut request print one line to standard error and give HOST_PARSE_ERROR; the first error
// ends the parse. Window options go to rez_sdl_option (host/rez_window.h) as they are read.
// "--help" or "-h" (where no option takes it as its value) ends the parse with HOST_PARSE_HELP.
// Does not print the usage text (see host_print_usage).
int host_parse_command_line(int argc, char **argv, host_run_options *options);

// The file name of the program path (argv[0]) without its folders, for the lines that name the
// program ("zorvan4" when the path is null or empty).
const char *host_program_name(const char *program);

// Writes the help text of --help: what the program is and where its files go, the options in
// groups (playing, files and outputs, online, diagnostics), then the usage text.
void host_print_help(FILE *out, const char *program);

// The line that points a person to the help text after a refused command line.
void host_print_help_pointer(FILE *out, const char *program);

// Writes the usage text with `program` for its "%s", then the game's options.
void host_print_usage(FILE *out, const char *program);

// --replay-exact was given: replays drive the run exactly (view mode and geometry may be set).
extern uint8_t host_replay_exact;

// The timed state saves, in command-line order. Valid until host_state_requests_clear.
size_t host_state_request_count();
const host_state_request *host_state_request_at(size_t index);
void host_state_requests_clear();
