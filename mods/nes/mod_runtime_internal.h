// Internal header of the NES mod runtime (shared by the mods/nes/mod_runtime_*.cpp sources and
// their tests): the one process-wide `Runtime`, the records it holds, the process-wide
// registries, the catalog and its lookups, the manifest reader with its value forms, and the
// path and file-reading rules. The flat interface for the rest of the program is
// mods/nes/mod_runtime.h.
//
// Strings are byte strings (UTF-8 where they come from files). Every ordered map and set is
// ordered by byte-wise comparison of its keys. Ids of packages, features, plugins and artwork
// providers obey `valid_id`. Main thread only; nothing here takes a lock or throws.
#pragma once

#include "mods/nes/mod_runtime.h"
#include "mods/package/runtime.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace pelnor {

using Callback = void (*)();

// ---- Records ---------------------------------------------------------------------------------

struct Target {
    std::string game_id;   // e.g. "zorvan-4-usa"
    std::string rom_crc32; // 8 lower-case hex digits
};

struct PluginRef {
    std::string id;          // trusted plugin id
    std::string when_option; // with when_value: applies only while that option has that value
    std::string when_value;  // both empty: always
};

struct Feature {
    std::string id, name, description;
    std::string group = "General";
    std::string exclusive_group;               // empty or a valid id
    std::vector<std::string> exclusive_groups; // valid ids
    std::vector<std::string> requires_;        // "package/feature" (`requires` is a keyword)
    std::string migrate_from_option;           // empty or "package/feature/option"
    bool default_enabled = false;
    bool experimental = false;
    bool camera_controls = false;
    std::vector<PluginRef> plugins; // manifest order
};

// An option of a feature: feature, id, label, description, group, type (0 boolean, 1 choice,
// 2 integer), default text ("false"), min (0), max (1), step (1), choices (value, label).
// The option record and its value check are shared with the mod-package library.
using Option = VorelMod::Option;
using OptionType = VorelMod::OptionType;
using OptionChoice = VorelMod::OptionChoice;

// An owner-ROM file the player must supply.
struct ExternalRom {
    std::string feature, id, label, description;
    std::string format;                       // "raw", "nes" or "n64"
    std::string identity;                     // not empty
    std::vector<std::string> normalized_sha1; // accepted SHA-1 texts, 40 lower-case hex digits
    int64_t size = 0;                         // bytes, > 0
    bool required = true;
    bool shared = false; // entries with one id share the one file chosen for it
};

struct HdPack {
    std::string feature;
    std::string directory;         // package-relative; empty for "mesen"
    std::string patch;             // empty or package-relative
    std::string patched_rom_crc32; // empty or 8 lower-case hex digits
    std::string source;            // empty or "mesen"
    std::string resource_id;       // valid id for "mesen", else empty
    std::string label, description;
    std::string artwork_provider; // "mesen" only; empty or a valid id
    bool require_patch = false;
};

// One installed version of a package, as read from its manifest.toml.
struct Package {
    int32_t format_version = 0; // 1 in every package read successfully
    std::string id, version, name, author, description, license;
    std::filesystem::path path; // <root>/packages/<id>/<version>; set by scan
    std::vector<Target> targets;
    std::vector<Feature> features; // manifest order
    std::vector<Option> options;   // manifest order
    std::vector<ExternalRom> external_roms;
    std::vector<HdPack> hd_packs;
};

struct FeatureSelection {
    bool enabled = false;
    bool explicit_ = false;                    // the user or the selection file decided (`explicit` is a keyword)
    std::map<std::string, std::string> values; // option id -> value text
};

struct PackageSelection {
    std::string version; // empty: not chosen yet (filled by package_selection)
    std::map<std::string, FeatureSelection> features;
    std::map<std::string, std::string> resources; // resource id -> chosen file path
    std::map<std::string, std::string> imported;  // resource id -> import id (40 hex digits)
};

struct Diagnostic {
    std::string package_id, feature_id;
    std::string related_package_id, related_feature_id; // other party; empty when none
    std::string code;                                   // "dependency", "exclusive-group:...", "plugin:...", ...
    std::string message;                                // for the user
};

struct ResolvedPlugin {
    std::string plugin_id, package_id, feature_id;
    Callback activate = nullptr; // may be null
};

struct Validation {
    bool ok = true; // nothing blocks the plan
    std::vector<Diagnostic> diagnostics;
    std::vector<ResolvedPlugin> plugins; // activation order
};

struct ResourceCache {
    std::filesystem::path path; // the file that was checked
    uint64_t size = 0;          // bytes, when checked
    int64_t write_time = 0;     // when checked
    bool ok = false;
    std::string status = "Not selected";
    bool valid = false; // holds a result
};

struct ImportedHdPack {
    std::filesystem::path directory;
    std::string patch;      // file name of its IPS patch
    std::string patch_sha1; // 40 hex digits
    std::vector<std::string> supported_rom_sha1;
    std::string import_id; // 40 hex digits
    const NESModHdArtworkProvider *provider = nullptr;
};

// The mod runtime's one process-wide state. Start-up replaces it wholesale.
// A folder under <root>/packages that the scan skipped: it cannot be read, or its manifest is
// broken or names another id or version than the folder does.
struct CatalogProblem {
    std::filesystem::path path; // the skipped folder (or <root>/packages itself)
    std::string subject;        // the path below the mods root, "/"-separated ("packages/a/1.0")
    std::string reason;         // in words: "its manifest names version 1.1", the reader's message
    std::string id_folder;      // the package folder's name; empty for <root>/packages itself
    std::string version_folder; // the version folder's name; empty for a whole package folder
    bool removable = false;     // the Mods page offers to remove the folder
};

struct Runtime {
    std::filesystem::path root;                                    // the mods root: packages/, imports/, state.toml
    std::string game_id;                                           // "zorvan-4-usa"
    std::string target_crc32;                                      // 8 lower-case hex digits
    std::map<std::string, std::map<std::string, Package>> catalog; // id -> version -> package
    std::map<std::string, PackageSelection> selections;
    Validation validation; // latest validation of selections
    Validation committed;  // the plan in force
    std::map<std::string, std::string> external_rom_paths;
    std::map<std::string, std::string> netplay_external_rom_paths;
    std::string hd_pack_directory;
    std::vector<uint8_t> hd_pack_bytes; // patched image data
    std::vector<uint8_t> hd_pack_extra; // unpatched image data
    NESModHdPack hd_pack{};
    std::string hd_pack_key; // "package:version:feature"
    bool hd_pack_locked = false;
    std::set<std::pair<std::string, std::string>> locked_features; // (package id, feature id)
    std::map<std::string, ResourceCache> resource_cache;
    std::map<std::string, ImportedHdPack> imported_hd_packs; // "package:feature:resource"
    std::string last_error;
    bool initialized = false; // the catalog was opened successfully
    bool has_commit = false;  // a commit has succeeded since start-up
    std::string committed_set;
    std::string left_out;
    std::map<std::string, std::string> package_digests; // emptied by every scan
    bool temporary = false;
    std::map<std::string, PackageSelection> saved_selections;
    // Features that an online commit left out while `temporary` is set: validation never
    // switches them back on for a feature that requires them. Emptied with `temporary`.
    std::set<std::pair<std::string, std::string>> left_out_features;
    std::vector<CatalogProblem> catalog_problems; // folders the latest scan skipped, in scan order
};

// The single instance, built empty on first use.
Runtime &state();

// ---- Registries (built on first use, destroyed at exit) ------------------------------------

struct RegisteredPlugin {
    Callback activate = nullptr; // never null once registered
};

std::map<std::string, RegisteredPlugin> &registered_plugins();
std::vector<Callback> &reset_callbacks();                 // registration order, no duplicates
std::map<std::string, std::string> &local_only_plugins(); // plugin id -> reason
std::map<std::string, const NESModHdArtworkProvider *> &registered_hd_artwork_providers();
std::set<std::string> &local_only_features();

// Runs an activation pass (see nes_mod_runtime_activate_plugins_c).
void mod_runtime_activate_plugins();
// The launcher's provider table (constant data), whether or not the runtime is initialised.
const VorelLauncherCModProvider *mod_runtime_launcher_provider();
// Accepts any image path; returns true and changes nothing.
bool mod_runtime_retarget_image(const char *path, std::string *error);

// ---- Catalog and lookups -------------------------------------------------------------------

// 1..96 bytes of a-z 0-9 "-" "." "_", neither first nor last byte ".".
bool valid_id(const std::string &id);
// Whether the text is exactly `count` characters of 0-9 a-f.
bool lower_hex(const std::string &text, size_t count);

// Rebuilds `catalog` from <root>/packages (created when missing). A folder that cannot be read
// or does not match its manifest is skipped and listed in `catalog_problems`, with one warning
// per process that names it; so is a <root>/packages that is no folder or cannot be listed
// (the catalog is then empty). Returns true; `error` is left alone.
bool scan(Runtime &runtime, std::string &error);

// The first feature of the package with that id; the first option whose feature and id both
// match. Null when there is none.
Feature *find_feature(Package &package, const std::string &feature_id);
const Feature *find_feature(const Package &package, const std::string &feature_id);
Option *find_option(Package &package, const std::string &feature_id, const std::string &option_id);
const Option *find_option(const Package &package, const std::string &feature_id, const std::string &option_id);
// The version in use: the selected version when installed, else the greatest version text in
// byte order. Null when the package is not installed.
Package *selected_package(Runtime &runtime, const std::string &package_id);
// Whether a target of the package names the runtime's game id and target CRC-32 exactly.
bool target_matches(const Package &package, const Runtime &runtime);
// Whether a feature of a package in use lists `requires` entries.
bool catalog_has_requirements(Runtime &runtime);
// The version in use of every installed package, in id order (the two are the same list).
std::vector<Package *> catalog_packages(Runtime &runtime);
std::vector<Package *> selected_packages(Runtime &runtime);
// Every feature of those packages: packages in id order, features in manifest order.
std::vector<std::pair<Package *, Feature *>> selected_features(Runtime &runtime);
// The package's selection (its version filled in when empty); the feature's enabled state (the
// manifest default while not explicit); the option's stored value, else its default. These
// three create selection entries as a side effect.
PackageSelection &package_selection(Runtime &runtime, const Package &package);
bool feature_enabled(Runtime &runtime, const Package &package, const Feature &feature);
std::string option_value(Runtime &runtime, const Package &package, const Feature &feature, const Option &option);

// ---- Manifest and value forms ----------------------------------------------------------------

// Value forms shared with the mod-package library: trim (isspace blanks), parse_int (whole
// decimal signed 64-bit, optional sign), parse_bool ("true"/"false"), parse_string (quoted,
// escapes \" \\ \n \r \t), validate_option_value (label + reason on refusal).
using VorelMod::parse_bool;
using VorelMod::parse_int;
using VorelMod::parse_string;
using VorelMod::trim;
using VorelMod::validate_option_value;

// A one-line array of one or more quoted strings; false for anything else ("[]", a trailing
// comma, nesting). The list is cleared once the brackets are found.
bool parse_string_array(const std::string &text, std::vector<std::string> &list);
// The "/"-separated parts of `text` when there are exactly `count` and each is a valid id,
// else an empty list.
std::vector<std::string> reference_parts(const std::string &text, size_t count);

// Reads manifest.toml bytes fed in pieces of any size (lines split at line feeds); finish()
// runs the end-of-file checks. Both return false once the manifest has failed, with the one
// message in `error`; the package is then partly filled and must be discarded.
struct ManifestReader {
    explicit ManifestReader(Package &p) : package(p) {}
    bool feed(const char *data, size_t size);
    bool finish();

    Package &package;
    int section = 0;               // the section the next keys apply to
    std::string pending[4];        // open [[plugin]]: feature, id, when_option, when_value
    VorelMod::ManifestLines lines; // the line grammar, shared with the package runtime's reader
    bool failed = false;
    std::string error;
};

// Reads a manifest.toml into a fresh `package` (everything but `path`). On failure returns
// false with the message in `error` when given; the record is then partly filled.
bool read_manifest(const std::filesystem::path &path, Package &package, std::string *error);

// ---- Paths and file reading ----------------------------------------------------------------

constexpr uint64_t k_read_file_limit = 268435456;   // read_file: 256 MiB
constexpr uint64_t k_package_file_limit = 67108864; // a package file for built-in code: 64 MiB
constexpr size_t k_archive_name_limit = 512;        // bytes of an archive entry name

// Not empty, no ":" or "\", no leading "/", no "." or ".." component.
bool package_relative_path(const std::string &text);
// Resolves `relative` inside the package one component at a time, refusing a missing object or
// a link anywhere. On failure false with label + reason in `error` when given.
bool package_file_path(const Package &package, const std::string &relative, std::filesystem::path &out,
                       std::string *error, const std::string &label);
bool hd_asset_path(const Package &package, const std::string &relative, std::filesystem::path &out, std::string *error);
// True when the object itself is a link or reparse point, or when its status cannot be read
// (the reason in `error`).
bool hd_path_is_link(const std::filesystem::path &path, std::error_code &error);
// Whether a name written into or imported from an archive is safe on every system.
bool safe_archive_name(const std::string &name);
// The UTF-8 text of a path in generic form ("/" separators).
std::string generic_path_text(const std::filesystem::path &path);
// The whole regular file, at most 256 MiB. False with one message in `error`.
bool read_file(const std::filesystem::path &path, std::vector<uint8_t> &bytes, std::string &error);

// ---- Owner files ---------------------------------------------------------------------------

// What a check of an owner file or an HD-pack download answers.
struct CheckResult {
    bool ok = false;
    std::string status; // text shown to the player
};

// SHA-1 of the bytes as 40 lower-case hex digits.
std::string sha1_hex(const void *data, size_t size);
std::string sha1_hex(const std::vector<uint8_t> &bytes);
// "package:feature:resource": keys owner-file paths and imported HD packs.
std::string external_rom_key(const std::string &package_id, const std::string &feature_id,
                             const std::string &resource_id);

// Whether the file chosen for `rom` (an owner file of `package`) is the one the manifest
// describes, after normalising it for its format. Unforced, a cached result is answered without
// reading the file while its path, size and write time are unchanged; forced, the file is
// always read again. Every result from the size comparison on is cached.
CheckResult verify_external_rom(Runtime &runtime, const Package &package, const ExternalRom &rom, bool force);

// Checks (forced) the owner files of every (package, feature) of the plan and, when all pass,
// replaces `external_rom_paths` with their keys and paths. On failure false with
// "<label>: <status>" in `error`; `external_rom_paths` is left unchanged.
bool snapshot_committed_external_rom_paths(Runtime &runtime, const Validation &validation, std::string &error);

// ---- Mesen HD-pack import ----------------------------------------------------------------------

constexpr uint64_t k_mesen_max_entries = 4096;    // per scanned tree, and over all ZIPs of an import
constexpr uint64_t k_mesen_max_bytes = 268435456; // 256 MiB, likewise
constexpr int k_mesen_max_depth = 8;              // of an entry below a scanned directory
constexpr int k_mesen_max_zip_depth = 3;          // a ZIP found at this depth is refused

// What the ZIP files expanded during one import have used so far.
struct MesenBudget {
    uint64_t bytes = 0; // expanded sizes of every entry
    uint64_t files = 0; // entries
    uint64_t inner = 0; // inner ZIP directories made so far (names them "nested-<n>")
};

// Reads the text of a hires.txt into `imported` (`directory` is left alone; patch,
// patch_sha1 and supported_rom_sha1 are replaced). `patch_file_ok` answers whether a declared
// patch name resolves to a regular file inside the pack. False with the refusal in `error`.
bool read_hires(const std::string &text, ImportedHdPack &imported,
                bool (*patch_file_ok)(const std::string &name, void *user), void *user, std::string &error);
// Reads <directory>/hires.txt with read_hires, checking patch files inside `directory`.
bool mesen_metadata(const std::filesystem::path &directory, ImportedHdPack &imported, std::string &error);
// The refusals of a pack walk. `unsafe` null: names are not checked.
struct PackWalkTexts {
    const char *unsupported;    // a link, another file type, an entry too deep, too many entries
    const char *unsafe;         // a relative path that safe_archive_name refuses
    const char *too_large;      // an unreadable size or more than 256 MiB of files
    const char *cannot_inspect; // followed by the system's text
};
// Walks `directory` without following links and lists its regular files relative to it,
// sorted component by component. Refuses links and reparse points, types other than file and
// directory, entries deeper than 8 (those directly inside have depth 0), a 4097th entry and
// more than 256 MiB of files.
bool walk_pack(const std::filesystem::path &directory, const PackWalkTexts &texts,
               std::vector<std::filesystem::path> &files, std::string &error);
// Lists the regular files below `directory` (relative, sorted component by component), refusing
// links, other file types, entries deeper than 8, more than 4096 entries, unsafe names and more
// than 256 MiB in all.
bool mesen_files(const std::filesystem::path &directory, std::vector<std::filesystem::path> &files, std::string &error);
// Parses a ZIP, charges it to the budget and extracts it into `target` (which may exist).
bool extract_mesen_zip(const std::vector<uint8_t> &bytes, const std::filesystem::path &target, MesenBudget &budget,
                       std::string &error);
// Finds the pack directories (holding hires.txt) and creator notices below `directory`,
// expanding inner ZIP files into new directories of `staging` while no pack was found.
bool discover_mesen(const std::filesystem::path &directory, const std::filesystem::path &staging, MesenBudget &budget,
                    int depth, std::vector<std::filesystem::path> &packs, std::vector<std::filesystem::path> &notices,
                    std::string &error);
// Loads the published import `import_id` from <root>/imports. False without a message for an id
// that is not 40 lower-case hex digits.
bool cached_mesen(Runtime &runtime, const std::string &import_id, ImportedHdPack &imported, std::string &error);
// Matches the pack's artwork provider (when it names one) against the import's hires.txt.
bool verify_mesen_artwork(Runtime &runtime, const HdPack &pack, ImportedHdPack &imported, std::string &error);
// Verifies (importing when needed) the download chosen for a "mesen" HD pack and records the
// import in the selection and in `imported_hd_packs`. Without `recheck` a cached result for the
// same chosen path is answered.
CheckResult verify_hd_source(Runtime &runtime, const Package &package, const HdPack &pack, bool recheck);

// ---- HD pack snapshot -------------------------------------------------------------------------

// Applies an IPS patch to `image` in place (the image never grows). Refuses a patch of 7 bytes
// or fewer, a missing "PATCH" or "EOF", incomplete records, repeat count 0, records starting
// before `skip` or reaching past the end, and anything after "EOF" but a 3-byte big-endian
// length equal to the image size. On refusal the image may be partly patched.
bool ips_apply(std::vector<uint8_t> &image, const uint8_t *patch, size_t patch_size, size_t skip);

// Freezes the HD pack of the plan (the first "pelnor.hd-pack" entry) into `hd_pack_directory`,
// `hd_pack_bytes`, `hd_pack_extra`, `hd_pack_key` and `hd_pack`. True at once when the plan has
// none. On failure false with one message in `error` and nothing published.
bool snapshot_hd_pack(Runtime &runtime, const Validation &validation, const std::string &rom_path, std::string *error);

// ---- Validation and plugin plan ------------------------------------------------------------

using FeaturePair = std::pair<std::string, std::string>; // (package id, feature id)

// Examines the whole selection: requirements (switching required features on when all
// resolve), resources, target, exclusive groups and plugins. Never fails as a call; every
// problem is a diagnostic. Creates selection entries as feature_enabled does.
Validation validate(Runtime &runtime);
// Stores validate() of the process-wide runtime in its `validation`.
void refresh_validation();
// Resolves the requirements of `node` depth first for the enabled feature `origin` (named in
// diagnostics); appends resolved features to `order` (each after what it requires). False with
// one diagnostic on a missing requirement, a left-out one, a cycle or a chain above 64.
bool requirement_order(Runtime &runtime, const FeaturePair &node, const FeaturePair &origin,
                       std::set<FeaturePair> &visiting, std::set<FeaturePair> &done, std::vector<FeaturePair> &order,
                       std::vector<Diagnostic> &diagnostics);
// Whether every HD pack and owner file the feature needs passes its check (`force`: examine
// the files again instead of trusting a cached verdict). Failures become diagnostics when
// `diagnostics` is given.
bool feature_resources_valid(Runtime &runtime, const Package &package, const Feature &feature, bool force,
                             std::vector<Diagnostic> *diagnostics);

// ---- Selection file and start-up -------------------------------------------------------------

constexpr uint64_t k_state_file_limit = 67108864; // state.toml: 64 MiB

// The quoted form used in state.toml (tab, LF, CR, quote and backslash escaped).
using VorelMod::quote_toml;
// Reads the text of a state.toml into `selections` (lines it does not understand are skipped;
// LF or CR LF line ends).
void read_state_text(const std::string &text, std::map<std::string, PackageSelection> &selections);
// The text of state.toml for `selections` (LF line ends).
std::string state_text(const std::map<std::string, PackageSelection> &selections);
// Writes <root>/state.toml through a temporary name of its own (durable replacement; two copies
// of the program may write at once). A state.toml that is not a regular file (a folder, FIFO,
// link) is never written over. False with the message in `error`; the old file is then
// untouched.
// `cause` (may be null) receives the system's error number of a failure to create or write
// the file (EROFS for a read-only folder, ENOSPC for a full one), 0 for the other failures.
bool write_state_file(const Runtime &runtime, std::string &error, int *cause = nullptr);
// Whether a system error number says that the mods folder cannot take files at all (read-only,
// full, over quota, no permission): the selection then holds for the run in memory.
bool folder_cannot_be_written(int cause);
// What <root>/state.toml is when a commit may not replace it ("is a link, not a regular file",
// "is a FIFO, not a regular file", ...), or "" when it is a regular file or absent.
std::string state_file_unwritable(const std::filesystem::path &root);
// Says once per process, file and `what` (unless the start-up said it) that the selection
// stays in memory because <root>/state.toml `what`.
void state_file_kept_in_memory(const std::filesystem::path &root, const std::string &what);
// The start-up: a fresh runtime, the identity check, the scan, state.toml, migrations,
// unusable features switched off, one validation. False with the message in `error` (when
// given).
bool mod_runtime_initialize(const std::filesystem::path &root, const std::string &game_id,
                            const std::string &target_crc32, std::string *error);

// ---- Commit ----------------------------------------------------------------------------------

// Commits the selection for the cartridge image (empty: no image check); `save` makes it the
// local commit that writes state.toml, else the online commit that leaves out local-only
// features. True when nothing is initialised. False with the message in last_error and
// `error` (when given).
bool mod_runtime_commit_plan(const std::string &rom_path, std::string *error, bool save);
bool mod_runtime_commit(const std::string &rom_path, std::string *error);
// Switches one feature off for the current online session (keeping the user's own selection
// in saved_selections) and names it with `reason` in `left_out`.
void leave_out(Runtime &runtime, const Package &package, const Feature &feature, const std::string &reason);
// The provider's commit slots: 1/0 with last_error emptied or holding the message.
int provider_commit(void *user, const char *rom_path);
int provider_commit_netplay(void *user, const char *rom_path);

// ---- Package installation and removal ------------------------------------------------------

// Whether a version text can be one directory name on every system: not empty, "." or "..",
// no "/", "\\" or ":", and a safe archive name (no control byte, device name, trailing point or
// blank).
bool version_directory_name(const std::string &version);
// Installs a ".nesmod" archive into <root>/packages/<id>/<version> through an exclusive
// <root>/.staging-<n> directory; with `replace` an installed version whose files differ from
// the archive's is moved to <root>/.replaced-<n> first and restored when publishing fails (one
// "[Mods] " line names it), and one with the same files stays as it is. Does not rescan. False with the
// message in `error`; nothing is left half-installed. The caller holds the root's RootLock.
bool install_archive(Runtime &runtime, const std::filesystem::path &archive, std::string &id, std::string &version,
                     std::string &error, bool replace);
// Removes what an interrupted installation, removal or transfer left directly under the root:
// staging, removing, incoming and importing directories; a backup goes back in place when its
// version is missing. Runs only while no other copy of the program holds the root's lock (then
// it leaves everything for a later start, with one "[Mods] " line).
void clean_mods_root(const std::filesystem::path &root);

// The advisory lock of a mods root, "<root>/.lock" (pl_file_lock): every copy of the program
// that shares the root holds it around what changes the root (install, removal, the write of
// state.toml, the start-up clean-up), so that one copy never removes what another is building.
// Locks between threads of one process too: never nest two. Released when the record ends.
struct RootLock {
    int fd = -1;       // the descriptor holding the lock; -1 when not held
    bool busy = false; // another holder kept it for the whole wait
    RootLock(const std::filesystem::path &root, int timeout_ms);
    ~RootLock();
    RootLock(const RootLock &) = delete;
    RootLock &operator=(const RootLock &) = delete;
};
inline constexpr int k_root_lock_wait_ms = 15000; // wait of an install, removal or commit
// The failure text of an operation that found the root locked all through its wait.
inline constexpr const char *k_root_busy = "another copy of the program is changing the mods folder; try again";
// The provider's install and remove slots: 1/0 with last_error emptied or holding the message.
// A removal renames the version folder to <root>/.removing-<n> in one step and then deletes
// that: a removal killed part-way leaves the version whole or gone, never half there (the
// start-up clean-up finishes the deletion).
int provider_install(void *user, const char *archive_path);
int provider_remove(void *user, const char *package_id, const char *version);

// ---- Online mod set --------------------------------------------------------------------------

// One line of a host's mod-set text.
struct SetLine {
    std::string package_id, version, feature_id;
    std::vector<std::pair<std::string, std::string>> options; // (option id, value), line order
};

// The canonical mod-set text of the selection ("(none)\n" without an enabled feature).
std::string effective_set_text(Runtime &runtime);
// Reads a host's text; false when any line is unreadable.
bool parse_set(const std::string &text, std::vector<SetLine> &lines);
// 0 when every line can be reproduced here, else 1 (package missing), 2 (version missing) or 3
// with the reason.
int honourable(Runtime &runtime, const std::vector<SetLine> &lines, std::string &reason);
// Gives the user's own selection back (with the resource paths chosen meanwhile).
void end_temporary(Runtime &runtime);

// ---- Mod-set identity and package transfer ---------------------------------------------------

// Lists the regular files below a package version directory (relative, sorted component by
// component). A directory that cannot be opened holds none (1). 0 with the message in `error`
// for a walk error ("cannot walk the package: ...") or a link anywhere below it ("unsafe path
// in package: <name>").
int package_files(const std::filesystem::path &directory, std::vector<std::filesystem::path> &files,
                  std::string &error);
// The digest (64 hex digits) of the files below a version directory: for each file in
// package_files order its "/"-separated name, LF, its decimal size, LF and its bytes. "" when
// the files cannot be listed or read.
std::string directory_digest(const std::filesystem::path &directory);
// The package digest of an installed version (64 hex digits, "" when its files cannot be
// listed or read), stored in `package_digests` either way.
std::string package_digest(Runtime &runtime, const Package &package);
// The identity (64 hex digits) of a mod-set text.
std::string set_identity(Runtime &runtime, const std::string &text);

} // namespace pelnor
