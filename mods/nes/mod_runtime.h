// Flat interface of the NES mod runtime: what built-in code (the game's enhancement mods, the
// session glue, the host, the launcher and the netplay layer) calls. Every function has a plain
// name and plain argument types. Texts are NUL-terminated byte strings (UTF-8 where they name
// files); yes/no results are int 1 or 0. Ids and texts passed in are copied, so callers keep
// ownership of their strings.
//
// Threads: registration runs single-threaded before main (static constructors, in any order);
// everything else runs on the main thread. Nothing takes a lock. Nothing throws.
//
// While the runtime is not initialised (the catalog was not opened successfully) every query
// answers with nothing found.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*nes_mod_callback)(void);

struct VorelLauncherCModProvider;

// An HD artwork provider that built-in code registers. The registrant owns the record and keeps
// it alive for the whole process; the runtime keeps only its address and reads the four texts.
typedef struct NESModHdArtworkProvider {
    const char *id;         // provider id (a valid mod id), named by a pack's artwork_provider
    const char *game_id;    // the game it serves (a valid mod id)
    const char *rom_crc32;  // CRC-32 of the game's ROM, 8 lower-case hex digits
    const char *hires_sha1; // SHA-1 of the one hires.txt it implements, 40 lower-case hex digits
} NESModHdArtworkProvider;

// The committed HD pack (read-only, owned by the runtime; valid until the next commit).
typedef struct NESModHdPack {
    const char *directory;                   // pack directory; null while none is committed
    uint8_t sha1[20];                        // identity digest of the committed pack
    const NESModHdArtworkProvider *provider; // matching provider, or null
    const uint8_t *overlay;                  // patched image without header/trainer, or null
    const uint8_t *original;                 // unpatched image without header/trainer, or null
    uint32_t overlay_size;                   // bytes of overlay (and of original)
} NESModHdPack;

// One package row handed to the netplay host: 384 bytes, zero-filled, each field a
// NUL-terminated text.
typedef struct nes_mod_row {
    char id[96];        // package id
    char version[32];   // version text
    char name[64];      // display name (the id when the manifest has none), cut to 63 bytes
    char features[192]; // plan rows: enabled feature ids joined by ","; installed rows: empty
} nes_mod_row;

// ---- Start-up and commit -------------------------------------------------------------------

// Opens the mod catalog: `root` (UTF-8; null means "mods") holds packages/, imports/ and
// state.toml; `game_id` and `target_crc32` (8 lower-case hex digits: the CRC-32 of the game's
// image after its 16-byte header) name the game the catalog serves. Scans the packages, reads
// the selection, switches off features whose files are unusable and validates once. Start-up
// may run again; each run starts from an empty runtime. 1 on success; 0 on failure, with the
// reason in nes_mod_runtime_last_error_c (empty for an invalid game id or target).
int nes_mod_runtime_initialize_c(const char *root, const char *game_id, const char *target_crc32);

// Local commit at play start: checks that the cartridge image (null or "": no check) is the
// catalog's target, validates the selection, records the owner files and the HD pack, writes
// state.toml and makes the plan the one that activation runs. 1 on success (also while the
// catalog is not open: nothing to commit); 0 with the reason in nes_mod_runtime_last_error_c,
// and then nothing is committed.
int nes_mod_runtime_commit_c(const char *rom_path);
// Online commit: the same, but features that use a local-only plugin are left out for this
// session (see nes_mod_runtime_left_out_c) and nothing is written.
int nes_mod_runtime_commit_netplay_c(const char *rom_path);

// ---- Online mod set ------------------------------------------------------------------------
// Texts go into caller buffers cut to the size and always terminated; nothing is written for a
// null buffer or size 0.

// The canonical mod-set text of the current selection ("(none)\n" without an enabled feature,
// or while the catalog is not open). Returns its whole length without the NUL, also when the
// buffer was too small.
uint32_t nes_mod_runtime_effective_set_c(char *buf, uint32_t size);
// Compares a host's mod-set text with this peer's: 0 the same; 1 a package is missing; 2 a
// version is missing; 3 unreadable, a feature, option or value unavailable here, or merely
// different. The reason goes to the buffer ("" for 0).
int nes_mod_runtime_check_set_c(const char *host_set, char *reason, uint32_t size);
// Adopts a host's mod-set text for the current online session (the user's own selection is
// kept and comes back with nes_mod_runtime_end_temporary_c). Results as the check; on any
// failure the selection is exactly as before. Writes no file.
int nes_mod_runtime_adopt_set_c(const char *host_set, char *reason, uint32_t size);
// Ends a temporary selection (adopted or with features left out): the user's own selection
// comes back, with the owner-file paths chosen meanwhile. Nothing while none is in force.
void nes_mod_runtime_end_temporary_c(void);
// Fills up to `max` rows for the packages with enabled features (id order); returns the count.
int nes_mod_runtime_plan_rows_c(nes_mod_row *rows, int max);
// Fills up to `max` rows, one per installed version (id, then version order); returns the count.
int nes_mod_runtime_installed_rows_c(nes_mod_row *rows, int max);
// Whether the package is installed: -1 not in the catalog (or null id); with a null or empty
// version 1; else 1 when that version is installed, 0 when not. `name` gets the display name
// of its lowest version (cleared first).
int nes_mod_runtime_have_package_c(const char *id, const char *version, char *name, uint32_t size);

// ---- Mod-set identity and package transfer -------------------------------------------------

// The identity of the mod-set text of the last commit: 64 lower-case hex digits of a SHA-256
// over the text and the files of every package it names. Returns 64, or 0 with "" unless the
// catalog is open and a commit has succeeded.
unsigned nes_mod_runtime_committed_identity_c(char *buf, unsigned size);
// The identity of the current selection's mod-set text: 64, or 0 with "" while the catalog is
// not open.
unsigned nes_mod_runtime_offer_identity_c(char *buf, unsigned size);
// The canonical mod-set text of the last commit ("(none)\n" when it enabled nothing); returns
// its whole length. 0 with "" unless the catalog is open and a commit has succeeded.
unsigned nes_mod_runtime_committed_set_c(char *buf, unsigned size);

// Packs an installed package version into a stored ZIP archive (its files in component order,
// links refused): 1 with *blob a block of *blob_size bytes that the caller releases with
// nes_mod_runtime_free_blob_c and the archive's SHA-256 (64 hex digits) in `digest` (when given:
// at least 65 bytes). 0 with no blob and the reason in `error`. Every buffer is emptied first.
// `context` is not read (the lobby's hooks carry one).
int nes_mod_runtime_export_package_c(const char *id, const char *version, void **blob, int *blob_size, char *digest,
                                     unsigned digest_size, char *error, unsigned error_size, void *context);
// Installs a received package archive (the caller's bytes) when the SHA-256 of the bytes is
// `expected_digest` (hex digits in either case), replacing an installed copy of that version
// whose files differ; the installed version becomes the one chosen for the package. 1 with id
// and version in their buffers; 0 with the reason in `error` and nothing installed. Every
// buffer is emptied first. `context` is not read.
int nes_mod_runtime_install_blob_c(const void *data, unsigned size, const char *expected_digest, char *id,
                                   unsigned id_size, char *version, unsigned version_size, char *error,
                                   unsigned error_size, void *context);

// ---- Registration (before main) ------------------------------------------------------------

// Registers a trusted plugin id with its activation function. 0 when either is null, the id is
// not a valid mod id, or the id is already registered with another function (the first one is
// kept); registering the same pair again is accepted. 1 otherwise.
int nes_mod_register_activation_plugin(const char *plugin_id, nes_mod_callback activate);

// Registers a callback that runs before every activation pass, in registration order. 0 for
// null; 1 when appended or already registered (it is kept once).
int nes_mod_register_reset_callback(nes_mod_callback callback);

// Marks a plugin as for local play only: an online session leaves out the features that use it
// and names `reason` ("local play only" when null or empty; a later call replaces it). 0 for a
// null or invalid id, else 1.
int nes_mod_register_local_only_plugin(const char *plugin_id, const char *reason);

// ---- Local-only marks ----------------------------------------------------------------------

// Adds (flag non-zero, once) or removes (flag zero) a text naming something active in this
// session that is for local play only. A null or empty text does nothing. Every activation
// pass starts with no marks.
void nes_mod_set_local_only(const char *text, int flag);

// The smallest marked text in byte order, or null when nothing is marked. The pointer stays
// valid until the marks change.
const char *nes_mod_local_only_reason(void);

// ---- Queries of the current selection ------------------------------------------------------

// 1 when the runtime is initialised, the package is installed (its version in use) and
// declares the feature; says nothing about whether it is enabled.
int nes_mod_feature_present(const char *package_id, const char *feature_id);

// 1 when the feature is present and enabled in the current selection (the manifest default
// while the user never decided), which after a commit is also the committed one. Creates the
// feature's selection entry.
int nes_mod_feature_selected(const char *package_id, const char *feature_id);

// Copies the option's value (the stored one, else the manifest default) with its NUL into
// `buffer` when it fits in `size` bytes: 1. Otherwise 0; the buffer then holds "" (nothing is
// written for a null buffer or size 0). 0 for null ids and unknown packages, features or
// options. Creates the feature's selection entry.
int nes_mod_option_value(const char *package_id, const char *feature_id, const char *option_id, char *buffer,
                         uint32_t size);

// The option's value as a signed 32-bit integer (decimal, optional sign, blanks around
// allowed), or `fallback` when the lookup fails, the text is no integer or it does not fit.
int nes_mod_get_option_int(const char *package_id, const char *feature_id, const char *option_id, int fallback);

// 1 when changing the feature needs a restart (it was locked, or it touches the locked HD
// pack); 0 for null ids and otherwise.
int nes_mod_feature_requires_restart(const char *package_id, const char *feature_id);

// Marks the feature as needing a restart to change (until the next start-up). Null ids and
// repeats do nothing.
void nes_mod_lock_feature(const char *package_id, const char *feature_id);

// ---- Activation and status -----------------------------------------------------------------

// Empties the local-only marks, runs every reset callback, then the activation function of
// each plugin of the committed plan in plan order. Does nothing while not initialised.
void nes_mod_runtime_activate_plugins_c(void);

// Text of the last failure ("" when none); valid until the next call that changes it.
const char *nes_mod_runtime_last_error_c(void);

// The features left out of the current online session with their reasons ("" offline).
const char *nes_mod_runtime_left_out_c(void);

// The launcher's mod provider table once the runtime is initialised, else null.
const struct VorelLauncherCModProvider *nes_mod_runtime_launcher_provider_c(void);

// Releases a buffer this interface handed out (package files, package blobs). Null is ignored.
void nes_mod_runtime_free_blob_c(void *blob);

// Accepts any cartridge image path (or null) and returns 1; nothing changes.
int nes_mod_runtime_retarget_c(const char *rom_path);

// ---- Package files -------------------------------------------------------------------------

// Reads a file of a package of the committed plan: `relative_path` inside the package's
// version directory, every component an existing non-link object, the file at most 64 MiB.
// On success 1, *data a buffer the caller releases with nes_mod_runtime_free_blob_c and *size
// its length. Otherwise 0 with *data null and *size 0 (when given); a refused path or a failed
// read leaves the reason in nes_mod_runtime_last_error_c.
int nes_mod_read_package_file(const char *package_id, const char *relative_path, void **data, int32_t *size);

// ---- Owner files -----------------------------------------------------------------------------

// The path of the verified owner file that the last commit recorded for
// (package, feature, resource); owned by the runtime and valid until the next commit begins.
// Null for a null argument, before the runtime is initialised or has committed, or when the
// key is not recorded.
const char *nes_mod_external_rom_path(const char *package_id, const char *feature_id, const char *resource_id);

// Checks the owner file chosen for the resource now (reading it whole) and returns its path for
// an online session. The text stays valid until the same key is asked again or the process
// ends. Null for a null argument, an uninitialised runtime, a package that is not installed or
// does not support this game, an unknown feature or resource, or no chosen path; a file that
// fails its check leaves "<label>: <status>" in nes_mod_runtime_last_error_c.
const char *nes_mod_netplay_external_rom_path(const char *package_id, const char *feature_id, const char *resource_id);

// Counts the features of the package (enabled or not) that lack a verified required owner file,
// using cached results where the files are unchanged. Their ids, joined by ",", are copied into
// `buffer` when the list and its NUL fit in `capacity` bytes; otherwise the buffer holds "".
// Nothing is written for a null buffer or capacity 0. 0 for a null id, an uninitialised
// runtime or a package that is not installed.
int nes_mod_runtime_missing_files_c(const char *package_id, char *buffer, uint32_t capacity);

// ---- HD packs ----------------------------------------------------------------------------------

// Registers a native artwork provider (the record stays the caller's and must live until exit).
// 1 when registered or when this very record already holds its id; 0 for null texts, invalid
// ids, a rom_crc32 that is not 8 or a hires_sha1 that is not 40 lower-case hex digits, or an
// id that another record holds (the first stays).
int nes_mod_register_hd_artwork_provider(const NESModHdArtworkProvider *provider);

// The HD pack of the committed plan (read-only, owned by the runtime, valid until the next
// commit), or null when nothing is committed or the plan has no HD pack.
const NESModHdPack *nes_mod_hd_pack(void);

// Freezes the committed HD pack until the next start-up: features that would change it then
// need a restart and a commit that would change it is refused.
void nes_mod_lock_hd_pack(void);

#ifdef __cplusplus
}
#endif
