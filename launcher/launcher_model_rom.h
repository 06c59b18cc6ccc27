// The picked game image: identification and verdicts, loading a picked file, the disc set,
// the BIOS status and the test that enables PLAY. Included by launcher_model.h.
//
// Everything runs on the launcher's UI thread; a null model answers the neutral value.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct LauncherModel;

// Verdict codes of the loaded image (LauncherModel::rom_verdict).
enum {
  LAUNCHER_VERDICT_NONE = 0,        // nothing identified
  LAUNCHER_VERDICT_VERIFIED = 1,    // the image the build was made from
  LAUNCHER_VERDICT_UNCHECKED = 2,   // nothing to compare against
  LAUNCHER_VERDICT_WRONG = 3,       // a known, different dump
  LAUNCHER_VERDICT_UNKNOWN = 4,     // matches no known dump
  LAUNCHER_VERDICT_ARCHIVE = 5,     // an archive picked instead of the image inside it
  LAUNCHER_VERDICT_UNREADABLE = 6,  // the file could not be read
};

// Loads the image at path (null or "" unloads): reads it whole (regular files only, below
// 2 GiB), identifies it, matches it against the disc set, tells the host and re-checks the
// BIOS. Failures set verdict 6 with their sentence in rom_verdict_note; the path is kept.
void launcher_model_set_rom(LauncherModel *model, const char *path);

// 1 when the description gives any expected fingerprint or an accepted known dump.
int launcher_model_rom_has_fingerprint(const LauncherModel *model);
// Writes the verdict's headline ("ROM verified", ...); returns the formatted length.
int launcher_model_rom_headline(const LauncherModel *model, char *buffer, size_t size);
// Writes the multi-line report (title and headline, file, digests, requirement, note);
// returns its length (0 and nothing written for a null buffer or size 0).
int launcher_model_rom_report(const LauncherModel *model, char *buffer, size_t size);

// Disc set accessors (neutral values for a bad index).
int launcher_model_disc_count(const LauncherModel *model);
int launcher_model_disc_selected(const LauncherModel *model);
int launcher_model_disc_number(const LauncherModel *model, int index);
const char *launcher_model_disc_label(LauncherModel *model, int index);
const char *launcher_model_disc_path(const LauncherModel *model, int index);
int launcher_model_disc_ready(const LauncherModel *model, int index);
int launcher_model_discs_ready_count(const LauncherModel *model);
// Selects disc index and loads its file; ignored for a bad index or the selected disc.
void launcher_model_select_disc(LauncherModel *model, int index);
// Sets the file of disc index (null: ""); reloads when it is the selected disc.
void launcher_model_set_disc_path(LauncherModel *model, int index, const char *path);
// The file-name part of disc index's suggested path, or "".
const char *launcher_model_disc_suggested_name(const LauncherModel *model, int index);
// Fills the files of the other discs from the first ready disc's path by renumbering its
// "disc N" / "cd N" part (with or without the blank); returns how many discs were filled.
int launcher_model_autofill_sibling_discs(LauncherModel *model);
// 1 when the disc check read a serial that belongs to this build's disc.
int launcher_model_disc_serial_ok(const LauncherModel *model);
// 1 when the loaded disc was refused because its serial belongs to another disc.
int launcher_model_disc_serial_refused(const LauncherModel *model);
// 1 when the setup's disc prepare ran for the loaded image and the check refused it.
int launcher_model_disc_refused_by_setup(const LauncherModel *model);
// Writes the disc note (a serial mismatch, else the host's note on online use) into buffer
// and returns it ("" for a null buffer or size 0); *warning (when given) is 1 for a mismatch.
const char *launcher_model_disc_note(const LauncherModel *model, char *buffer, size_t size, int *warning);
// 1 when the serial-mismatch note is new, and once more on the next call; else 0.
int launcher_model_disc_note_reveal(LauncherModel *model);
// Selects start-from entry index (a save state also selects its disc) and clears the replay
// recording choice; any other index selects nothing. Returns index unchanged.
int launcher_model_select_start(LauncherModel *model, int index);

// Checks the BIOS again (the host's verify or check callback, else the file's presence).
void launcher_model_refresh_bios_status(LauncherModel *model);
// 1 when a BIOS is required, not built in and the last check failed.
int launcher_model_bios_missing(const LauncherModel *model);
// 1 when a missing or stale BIOS is what keeps PLAY off (the footer opens the BIOS prompt).
int launcher_model_bios_blocks_play(const LauncherModel *model);

// 1 when PLAY may be pressed: an image of known size is loaded and verified where the
// description expects a fingerprint, the patch choice is complete, the BIOS passed, no
// prepare job runs, and the online room, Transfer Paks and host cards allow it. Reads the
// model only (and asks the online tables); no file access.
int launcher_model_can_launch(const LauncherModel *model);

// ---- N64 accessory paks (every operation finds no ports for a profile without paks) ----

// Host API: the host's pak-kind table (one 32-bit kind per port, at least 4) and the
// offered-kinds mask (bit 0x1 Transfer Pak, 0x2 Rumble Pak; 1 when table is null). Returns 1.
int vorel_launcher_set_n64_pak_options(int options, int32_t *table);
int launcher_model_n64_pak_options(void);
// Number of pak ports, 0..4.
int launcher_model_pak_ports(const LauncherModel *model);
// Pak kind of a port: 0 none, 1 Transfer Pak, 2 Rumble Pak.
int launcher_model_n64_pak_kind(const LauncherModel *model, int port);
void launcher_model_set_n64_pak_kind(LauncherModel *model, int port, int kind);
int launcher_model_tpak_enabled(const LauncherModel *model, int port);
void launcher_model_toggle_tpak(LauncherModel *model, int port);
// Choose the Game Boy cartridge (save) of a port; a file the host refuses leaves the port
// unchanged with the reason in tpak_message.
void launcher_model_set_tpak_rom(LauncherModel *model, int port, const char *path);
void launcher_model_set_tpak_save(LauncherModel *model, int port, const char *path);
void launcher_model_clear_tpak(LauncherModel *model, int port);
// 1 when path is a regular file that opens and yields a first byte.
int launcher_model_tpak_file_readable(const char *path);
// Checks the readability of every Transfer Pak port's files again.
void launcher_model_refresh_tpak_files(LauncherModel *model);
// The first port whose Transfer Pak files block PLAY, or -1.
int launcher_model_tpak_blocking_port(const LauncherModel *model);
// The first host card slot whose card blocks PLAY, or -1.
int launcher_model_host_card_blocking_slot(const LauncherModel *model);

// ---- ROM patch and the MSU-1 patch ----

// Stores the patch file (offered only; at most 511 bytes, a longer path is refused), switches
// the patch on for a non-empty path and forgets any prepared result.
void launcher_model_set_rom_patch(LauncherModel *model, const char *path);
// Switches the patch off and clears the path, the preparation texts and the prepared result.
void launcher_model_clear_rom_patch(LauncherModel *model);
// Flips the switch when a patch file is set; else "Select a patch file first.".
void launcher_model_toggle_rom_patch(LauncherModel *model);
// Applies the patch to the verified ROM and publishes the result in the cache folder under
// "<rom sha1>-<patch sha1><ext>". 1 when the game may start with the current patch state; 0
// with rom_patch_status set. A failure leaves the previous cache file and no temporary file.
int launcher_model_prepare_rom_patch(LauncherModel *model);
// The cache file name for a source file name and the two SHA-1 texts; 0 when too long.
int launcher_rom_patch_cache_name(const char *cache_dir, const char *source_path, const char *rom_sha1,
                                  const char *patch_sha1, char *out, size_t out_size);
// Applies the host's MSU-1 IPS patch to the loaded ROM, writes "<name>.msu1<ext>" beside it
// and loads that file (offer pending only).
void launcher_model_apply_msu1_patch(LauncherModel *model);
void launcher_model_skip_msu1_patch(LauncherModel *model);

// ---- Prepare jobs and the launch request ----
//
// One job slot per process, run on a worker thread and polled by the UI thread once per
// frame. A job belongs to the launcher session that started it: a model of a later session
// never takes an earlier session's result, and a slot is never restarted while a worker
// still writes it.

enum {
  LAUNCHER_JOB_PREPARE_DISC = 0,
  LAUNCHER_JOB_REBUILD = 1,
  LAUNCHER_JOB_TOOLCHAIN = 2,
  LAUNCHER_JOB_PGO = 3,
  LAUNCHER_JOB_FMV_TIMING = 4,
  LAUNCHER_JOB_BIOS_PREPARE = 5,
  LAUNCHER_JOB_MOD_IMPORT = 6,
};

void launcher_model_start_prepare_disc(LauncherModel *model, const char *path);
void launcher_model_start_rebuild(LauncherModel *model);
void launcher_model_start_toolchain(LauncherModel *model, int mode, const char *arg);
void launcher_model_request_pgo_optimize(LauncherModel *model);
void launcher_model_pgo_confirm_cancel(LauncherModel *model);
void launcher_model_pgo_confirm_accept(LauncherModel *model);
void launcher_model_request_fmv_timing_optimize(LauncherModel *model);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel *model);
void launcher_model_fmv_timing_confirm_accept(LauncherModel *model);
void launcher_model_begin_bios_prepare(LauncherModel *model);
// Queues a content import through the mod provider (started by the main loop).
void launcher_model_import_mod_resource(LauncherModel *model, const char *mod_key, const char *option_key,
                                        const char *resource_key, const char *source_path);
void launcher_model_start_pending_mod_import(LauncherModel *model);
// Once per UI frame: takes progress and, when the job is done, its result.
void launcher_model_poll_prepare_disc(LauncherModel *model);
// 1 when setup_error is new, and once more on the next call; else 0.
int launcher_model_setup_error_reveal(LauncherModel *model);

// Launch request: idle -> requested -> announced -> due (two frames, so the screens can
// show "Launching..." before the launch gate's blocking work).
void launcher_model_launch_request(LauncherModel *model);
int launcher_model_launch_announced(const LauncherModel *model);
// 1 once, when the launch should run now.
int launcher_model_launch_due(LauncherModel *model);
void launcher_model_launch_finish(LauncherModel *model, int ok);

// Replaces target with a copy of source, keeping the old target as "<target>.bak"; never
// leaves a partial target or a partial backup. 1/0.
int lm_import_file_atomic(const char *source, const char *target);
// 1 when the loaded disc may be used online (always 1 for cartridges); 0 without online play.
int launcher_model_netplay_disc_ok(const LauncherModel *model);

// ---- Game-password sidecar ----

// Refreshes password_text from the binary sidecar record or the first line of the text file.
void launcher_model_password_reload(LauncherModel *model);
// Stores a typed password (twelve digits 1..8; blanks, tabs, line ends and '-' allowed) as
// the sidecar record or the text file's line, replacing the file in one step; then reloads.
// A rejected text or an unwritable file changes nothing.
void launcher_model_password_commit(LauncherModel *model, const char *text);

// ---- Memory cards (card files of kind 2) and host cards (kind 3) ----

int launcher_model_memcard_slot_count(const LauncherModel *model, int count);
void launcher_model_toggle_memcard(LauncherModel *model, int slot);
// Sets a slot's card file and reads its used blocks (kind 3: through the host's service).
// A path of 512 characters or more is refused: a cut path names another file.
void launcher_model_set_memcard_path(LauncherModel *model, int slot, const char *path);
// Creates a blank card at path and selects it; a failed creation keeps the old path.
void launcher_model_new_memcard(LauncherModel *model, int slot, const char *path);
uint16_t launcher_model_memcard_blocks_used(const LauncherModel *model, int slot);
// Writes a blank 128 KiB PlayStation card image, created exclusively; 0, or -1 on failure
// (a file this call created is removed again).
int vorelui_memcard_format_file(const char *path);
int launcher_model_host_card_slot_count(const LauncherModel *model);
int launcher_model_host_card_has_switch(const LauncherModel *model);
int launcher_model_host_card_enabled(const LauncherModel *model, int slot);
void launcher_model_toggle_host_card(LauncherModel *model, int slot);
// Hands a card path (or a new card) to the host's service; 1 when accepted, else 0 with the
// reason in card_message.
int launcher_model_select_card_path(LauncherModel *model, int slot, const char *path, int create);
void launcher_model_refresh_host_cards(LauncherModel *model);

// ---- Native saves and per-console options ----

// The file's size in bytes, or -1 (null, empty, invalid or unopenable path).
int launcher_native_save_size(const char *path);
// The host's native save path for the chosen ROM (its callback, else the fixed path); may be null.
const char *launcher_model_native_save_path(const LauncherModel *model);
// Replaces the native save with a copy of source (the old save kept as "<save>.bak"); the
// outcome is the sentence in native_save_status and one line on standard error.
void launcher_model_import_sram(LauncherModel *model, const char *source_path);
// Moves the native save aside as "<save>.bak" (written in one step); the save is deleted
// only after the backup is complete.
void launcher_model_clear_sram(LauncherModel *model);
void launcher_model_set_audio_device(LauncherModel *model, const char *name);
const char *launcher_model_audio_device_label(const LauncherModel *model);
void launcher_model_toggle_msu1(LauncherModel *model);
void launcher_model_set_msu1_dir(LauncherModel *model, const char *dir);
void launcher_model_set_solar_zip(LauncherModel *model, const char *text);
void launcher_model_set_solar_country(LauncherModel *model, const char *text);
void launcher_model_set_solar_source(LauncherModel *model, int source);
void launcher_model_set_solar_manual_step(LauncherModel *model, int step);
void launcher_model_set_solar_full_sun(LauncherModel *model, int level);
void launcher_model_toggle_integer_scale(LauncherModel *model);
void launcher_model_toggle_hdpack(LauncherModel *model);
void launcher_model_set_hdpack_dir(LauncherModel *model, const char *dir);

// ---- BIOS change and the setup flow ----

int launcher_model_bios_applies(const LauncherModel *model);
int launcher_model_bundled_bios_offered(const LauncherModel *model);
int launcher_model_setup_bios_blocks_generate(const LauncherModel *model);
int launcher_model_setup_media_confirm_only(const LauncherModel *model);
int launcher_model_setup_needs_bios_regen(const LauncherModel *model);
int launcher_model_bios_prepare_available(const LauncherModel *model);
const char *launcher_model_bios_prepare_title(const LauncherModel *model);
const char *launcher_model_bios_prepare_note(const LauncherModel *model);
const char *launcher_model_bios_prepare_button(const LauncherModel *model);
// The sentence that keeps the BIOS regeneration from starting, or null.
const char *launcher_model_setup_bios_regen_blocker(const LauncherModel *model);
int launcher_model_can_start_bios_regen(const LauncherModel *model);
int launcher_model_can_finish_setup(const LauncherModel *model);
void launcher_model_finish_setup(LauncherModel *model);
int launcher_model_can_open_mods(const LauncherModel *model);
int launcher_model_can_advance_toolchain(const LauncherModel *model);
// Asks for a new BIOS path: the empty path and accepted files are stored at once, a file
// that needs the game regenerated waits for confirmation, an unusable file is refused.
// A path that does not fit its field once made absolute is refused, never cut.
void launcher_model_request_bios_path(LauncherModel *model, const char *path);
void launcher_model_set_bios_path(LauncherModel *model, const char *path);
void launcher_model_bios_confirm_accept(LauncherModel *model);
void launcher_model_bios_confirm_cancel(LauncherModel *model);
void launcher_model_bios_play_prompt(LauncherModel *model);
void launcher_model_bios_play_use_openbios(LauncherModel *model);
void launcher_model_bios_play_cancel(LauncherModel *model);
void launcher_model_bios_play_generate(LauncherModel *model);
void launcher_model_setup_start_bios_regen(LauncherModel *model);
void launcher_model_start_ensure_toolchain(LauncherModel *model);
void launcher_model_skip_toolchain_update(LauncherModel *model);
