// The host's one place of calls into services that other modules provide (session glue, width
// modes, picture composition, mod counters, save states, cheats, RAM-code capture, path report,
// AccuracyCoin driver). Every call goes to its provider. Where a subsystem is not part of this
// build, its null provider gives the least behaviour (no game extras: no options, callbacks or
// own picture; an empty mod catalog that opens for any folder; no replay recorder), so the host's
// own modules do not change when the real one lands.
// Internal to the host's start sequence and headless runner. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// --- Session glue and the game's extras -------------------------------------------------------
// The game's option at argv[*index]: 1 taken (value consumed, *index advanced; *needs_value set
// when its value is missing), 0 not a game option.
int host_link_take_option(int argc, char **argv, int *index, int *needs_value);
void host_link_print_options(FILE *out);
int host_link_mods_init(const char *root, char *msg, size_t msg_size);
int host_link_mods_start(const char *rom_path, int online, char *msg, size_t msg_size);
int host_link_session_start();
void host_link_frame_begin();
void host_link_frame_end();
void host_link_logical_input(const uint8_t *pads, size_t count);
void host_link_game_input(const uint32_t *words, size_t count);
void host_link_input(uint8_t *pads2);
int host_link_audio_rate(int default_rate);
// Hands one block of the frame's samples to the game's audio mix (nothing without one).
void host_link_audio_mix(int16_t *samples, size_t count);
void host_link_state_loaded();
// The game's view-mode setter: 1 accepted, 0 refused or not offered.
int host_link_set_view_mode(int mode);
// The picture to present: the game's own when it offers one of 1..8192 by 1..8192 pixels, else
// the standard composition. Null when nothing can be presented.
const uint32_t *host_link_present(int *width, int *height);
int host_link_video_restore(int mode, int width, int drawable_w, int drawable_h);
void host_link_video_window_resized(int width, int height);
int host_link_video_width();
int host_link_video_mode();
// Composition counters: composed, pillarboxed, native.
void host_link_render_stats(uint64_t out[3]);
// Isolated-call counters: calls, scopes, cycles, failed.
void host_link_mod_stats(uint64_t out[4]);

// --- Save states ----------------------------------------------------------------------------
typedef uint64_t (*host_link_state_save_fn)(uint8_t *buffer, uint64_t capacity);
typedef int (*host_link_state_load_fn)(const uint8_t *bytes, uint32_t size, int apply);
void host_link_state_set_host(host_link_state_save_fn save, host_link_state_load_fn load);
int host_link_state_save_file(const char *path, char *msg, size_t msg_size);
int host_link_state_load_file(const char *path, char *msg, size_t msg_size);

// --- Cheats ---------------------------------------------------------------------------------
// Parses a cheat command line and schedules it from frame on. 1, or 0 with a message.
int host_link_cheat_schedule(long frame, const char *line, char *msg, size_t msg_size);
void host_link_cheat_frame(long frame);
void host_link_cheat_seek(long frame);

// --- RAM code capture -------------------------------------------------------------------------
void host_link_capture_start();
// Merges the capture log at path with this run's captures and rewrites it: the instruction
// variants written, or a negative value when capture is off or the file cannot be written (the
// old file is then left as it was).
long long host_link_capture_write(const char *path, const char *program);
// RAM instructions that ran on the interpreter (no view) since power-on.
uint64_t host_link_capture_missed();
// Writes the RAM view list. 1, or 0 when the file cannot be written.
int host_link_ram_view_list(const char *path);

// --- Execution-path report ----------------------------------------------------------------------
void host_link_path_report(FILE *out, const char *tag);
void host_link_path_fallback(const char *text);

// --- AccuracyCoin driver --------------------------------------------------------------------------
// Whether the driver is part of this build.
int host_link_acccoin_available();
void host_link_acccoin_init();
uint8_t host_link_acccoin_tick(const uint8_t *ram);
int host_link_acccoin_done();
int host_link_acccoin_timed_out();
void host_link_spam_init(const uint8_t *prg, uint32_t prg_size, int page, int row, uint32_t seed,
                         int dpad);
uint8_t host_link_spam_tick(const uint8_t *ram, FILE *out);
void host_link_spam_summary(FILE *out);
// Prints the report; 1 when every test passed (or was skipped), 0 when one failed or did not run.
int host_link_acccoin_report(FILE *out, const uint8_t *prg, uint32_t prg_size, const uint8_t *ram);
